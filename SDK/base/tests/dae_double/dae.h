/* A test double of the daemon start-up library, for the unit tests of the daemon base's
 * dispatch: the part of the library's interface that the daemon base uses, with the
 * same types and signatures, and a few controls for the tests (dae_double_*). */
#ifndef DAE_H
#define DAE_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int dae_parent_t;

typedef struct dae_error_detail {
    char dae_routine[20];
    char dae_error_string[80];
    char dae_filename[20];
    char dae_fileversion[10];
    int dae_fileline;
} dae_error_detail_t;

typedef struct dae_req_sock {
    void (*dae_stop_normal)(void);
    void (*dae_stop_forced)(void);
    void (*dae_stop_cancel)(int sig);
    void (*dae_trace_begin)(int long_trace);
    void (*dae_trace_end)(void);
    void (*dae_refresh)(void);
    void (*dae_long_status)(void);
    int (*dae_other_req)(int action, int parm1, int parm2, char *data, int length);
} dae_req_sock_t;

void dae_init_keep_files_open(dae_parent_t mask);
void dae_init_SVC_sock(int *fd, dae_req_sock_t *table, int restart);
int dae_init(dae_parent_t *mask, dae_error_detail_t *detail);
void dae_SVC_req(void);
void dae_pause_for_debugger(void);
int dae_inform_vprintf(const char *format, va_list ap);
int dae_status_short(void);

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
