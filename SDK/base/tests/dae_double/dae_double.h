/* Controls of the test double of the daemon start-up library (dae_double.cpp), which
 * implements the part of the library's interface (<dae.h>) that the daemon base uses,
 * for the unit tests of its dispatch. */
#ifndef DAE_DOUBLE_H
#define DAE_DOUBLE_H

#include <dae.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Controls of the double ---- */

/* What dae_init saw and did. */
struct dae_double_state {
    int keep_open_masks;     /* the masks given to dae_init_keep_files_open, or-ed */
    int allowed_mask;        /* *mask at dae_init */
    int init_calls;
    int fail_with;           /* nonzero: dae_init returns it and fills the detail */
    int peer;                /* the test's end of the controller socket */
    int requests;            /* requests dispatched */
    int no_socket;           /* nonzero: started as by a parent other than the master */
};
extern struct dae_double_state dae_double;

/* Forgets everything (a new daemon may call dae_init again). */
void dae_double_reset(void);

/* A request as the double's controller sends it: action, parm1, parm2 and the data
 * after them. The reply (read with dae_double_reply) is the result code, then the
 * informational text the handler printed. */
void dae_double_send(int action, int parm1, int parm2, const char *data);
/* 0 and the reply, or -1 when none came within the time. */
int dae_double_reply(int *code, char *text, int size, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
