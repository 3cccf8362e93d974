// Internals of the daemon start-up library shared between its files (and its white-box
// tests and fuzz target): the start-up profile, the failure detail, the controller
// communication state and the reply text streams' entry points. Everything here has
// hidden visibility, so a library that links the start-up code exports only dae_*.
#pragma once

#include <dae.h>
#include <svcctl.h>

#include <sys/types.h>

// The version string each source file puts into a failure detail.
#define DAE_FILE_VERSION "1.1"

// ---- Start-up profile ---------------------------------------------------------------

// Option bits of one parent kind.
enum : unsigned char {
    DAE_OPT_PSALLOC = 0x01,
    DAE_OPT_LOWPS = 0x02,
    DAE_OPT_LOWPS_RESTART = 0x04,
    DAE_OPT_ZOMBIES = 0x08,
    DAE_OPT_ZOMBIES_RESTART = 0x10,
    DAE_OPT_EXCLUSIVE = 0x20,
    DAE_OPT_KEEP_FILES = 0x40,
};

struct dae_kind_opts {
    int psalloc;
    int psalloc_a, psalloc_b; // recorded, not used on this platform
    void (*lowps)(int);
    void (*child_exit)(int);
    const char *excl_path; // the caller's pointer, not a copy
    char excl_id;
    unsigned char opts;
};

// Controller communication modes.
enum { DAE_MODE_SIG = 0, DAE_MODE_MSQ = 1, DAE_MODE_SOCK = 2 };

struct dae_profile {
    int allowed; // mask of allowed parent kinds
    // The communication choice; a setter replaces all of it but `block`.
    int mode;
    int normal_sig, forced_sig;
    void (*sig_normal)(int);
    void (*sig_forced)(int);
    void (*cancel)(int); // SIGTERM, every mode
    int restart;
    void (*stop_normal)();
    void (*stop_forced)();
    void (*trace_begin)(int);
    void (*trace_end)();
    void (*refresh)();
    void (*long_status)();
    int (*other_req)(int, int, int, char *, int);
    key_t key;
    long mtype;
    int wanted_fd;
    int *ret; // where the descriptor or queue id goes
    int block;
    dae_kind_opts kind[3];
};

extern dae_profile dae_prof__INTERNAL__;
// 0 before dae_init, the daemon's pid after success, -1 after a failure.
extern pid_t dae_pid__INTERNAL__;

// True in the process whose dae_init succeeded.
bool dae_is_daemon__INTERNAL__();

// ---- Failure detail ----------------------------------------------------------------

void dae_detail_init__INTERNAL__(dae_error_detail_t *detail, const char *routine);
void dae_detail_errno__INTERNAL__(const char *call, int err, const char *file, const char *version, int line);
void dae_detail_error__INTERNAL__(const char *text, const char *file, const char *version, int line);
int dae_detail_is_set__INTERNAL__();

// Records a failed call with errno, or a failure name, at the line of the check.
#define DAE_FAIL_CALL(call) dae_detail_errno__INTERNAL__(call, errno, __FILE__, DAE_FILE_VERSION, __LINE__)
#define DAE_FAIL_CALL_ERR(call, err) dae_detail_errno__INTERNAL__(call, err, __FILE__, DAE_FILE_VERSION, __LINE__)
#define DAE_FAIL(name) dae_detail_error__INTERNAL__(name, __FILE__, DAE_FILE_VERSION, __LINE__)

// ---- Steps of dae_init shared with the other files ---------------------------------

int dae_set_psalloc__INTERNAL__(int policy, int a, int b);   // 0, 12 or 13
int dae_exclusive__INTERNAL__(const char *path, char id);     // 0, 15, 16 or 17
int dae_SVC_init__INTERNAL__(int *ret);                       // 0 or 11

// ---- Controller requests -----------------------------------------------------------

// The socket or queue id, -1 until set up.
extern int dae_SVC_d__INTERNAL__;
// Usable length of the request buffer: 160, or 2000 with an other-request handler. A
// request packet is at most this less 4 bytes (156 or 1996).
extern int dae_SVC_reqbuf_len__INTERNAL__;

// Decodes and serves one request of n bytes as it was read; pkt has room for one more
// byte (the NUL after extended data).
void dae_SVC_dispatch__INTERNAL__(char *pkt, size_t n);

// Every reply packet leaves through this (svcsrpy; the fuzz target puts a checker here).
extern int (*dae_reply_send__INTERNAL__)(const struct svchdr *hdr, char *reply, int length, int cont);

// ---- Reply text streams -------------------------------------------------------------

void dae_output_init__INTERNAL__();
// Before a handler: the streams answer the request whose header is hdr; the status
// stream only for a long status.
void dae_output_open__INTERNAL__(const struct svchdr *hdr, bool with_status);
// After it: everything still held is sent; *error (when given) receives the error
// text, or null when there is none. The text lives until the next open.
void dae_output_close__INTERNAL__(const char **error);
