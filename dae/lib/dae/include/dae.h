/* The daemon start-up library: what every daemon of the system calls to start under
 * the service controller master, under inetd or under any other parent, to hold its
 * exclusive lock, to read the master's requests and to answer them.
 *
 * A daemon records its options with the dae_init_* setters, then calls dae_init once,
 * early in main and before it starts threads. Under the master it then calls
 * dae_SVC_req whenever its controller socket is readable; the handler that runs for a
 * request writes text for the requester through the status, informational and error
 * streams below, and the library packs that text into reply packets.
 *
 * Threads: all state is process-wide and unlocked. dae_init and the setters belong to
 * the single thread of a starting daemon; dae_SVC_req, the handlers and the stream
 * writers to one thread at a time. Nothing here is async-signal-safe.
 *
 * errno: every routine leaves errno as it found it. */
#ifndef DAE_H
#define DAE_H

#include <stdarg.h>
#include <sys/types.h>

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parent kinds ----------------------------------------------------------------- */

/* A parent kind, and as a mask the bit 1 << kind of each kind it stands for. */
typedef int dae_parent_t;
#define DAE_PARENT_SVC 0   /* the controller master */
#define DAE_PARENT_INETD 1 /* inetd: descriptors 0, 1 and 2 on one IPv4 socket */
#define DAE_PARENT_OTHER 2 /* anything else (a shell, a script) */
#define DAE_MASK_SVC (1 << DAE_PARENT_SVC)
#define DAE_MASK_INETD (1 << DAE_PARENT_INETD)
#define DAE_MASK_OTHER (1 << DAE_PARENT_OTHER)

/* Paging-space allocation policies; 0-2 are accepted and change nothing here. */
typedef enum dae_psalloc {
    DAE_A_DONT_CARE = 0,
    DAE_A_LATE_TRY = 1,
    DAE_A_EARLY_TRY = 2,
    DAE_A_LATE = 3,
    DAE_A_EARLY = 4,
    DAE_A_INVALID = 5
} dae_psalloc_t;

/* The failure detail that dae_init fills when it is given one. Each text is cut to its
 * field and NUL-terminated; dae_fileline 0 means that nothing failed. dae_error_string
 * is a failure name ("DAE_EM_EXCLBUSY") or "<call> failed: <strerror text>". */
typedef struct dae_error_detail {
    char dae_routine[20];      /* "dae_init" */
    char dae_error_string[80];
    char dae_filename[20];     /* base name of the source file that saw the failure */
    char dae_fileversion[10];  /* that file's version */
    int dae_fileline;
} dae_error_detail_t;

/* One process as dae_getprocs reads it from /proc. */
typedef struct dae_procinfo {
    long pi_pid;
    long pi_ppid;
    long pi_sid;
    long pi_pgrp;
    long pi_uid;           /* real user id */
    int pi_state;          /* 4 running or sleeping, 3 stopped, 2 zombie, 0 other */
    unsigned long pi_flags; /* the kernel's process flags word */
    long pi_ttyp;          /* controlling terminal number, 0 for none */
    char pi_comm[40];      /* command name, at most 15 characters */
} dae_procinfo_t;

/* ---- Start-up options (each ignored once dae_init has been called) ----------------- */

/* For the kinds in mask: the paging-space policy, checked by dae_init (3 and 4: code
 * 12, above 4: code 13); the two integers are kept and not used. */
ZT_EXPORT void dae_init_psalloc(dae_parent_t mask, dae_psalloc_t policy, int a, int b);
/* Recorded only: this platform has no low-paging-space signal. */
ZT_EXPORT void dae_init_lowps(dae_parent_t mask, void (*handler)(int), int restart);
/* SIGCHLD reaps every exited child (SA_RESTART when restart is not 0). */
ZT_EXPORT void dae_init_prevent_zombies(dae_parent_t mask, int restart);
/* Take the system-wide exclusive lock of path (which must exist) and id as the last
 * step; the path is kept, not copied. A second instance fails with code 17. */
ZT_EXPORT void dae_init_exclusive(dae_parent_t mask, const char *path, char id);
/* Inherited descriptors are not closed. */
ZT_EXPORT void dae_init_keep_files_open(dae_parent_t mask);

/* ---- Start-up ---------------------------------------------------------------------- */

/* Starts the daemon. *mask holds the allowed parent kinds and receives the bit of the
 * actual one (0 until success); detail may be null. Under a parent other than the
 * master and inetd the process detaches: the caller's process exits 0 and dae_init
 * returns in a child that waits until it has been handed to a new parent. It then
 * leads a session of its own, has "/" as working directory, umask 022 and descriptors
 * 0-2 open (on "/dev/null" where they were not), and, unless keep-files-open was
 * chosen, no other inherited descriptor (the master's and inetd's 0-2 stay).
 * Returns 0 or a failure code:
 *   1 called before; 2 mask 0 or above 7; 3 parent kind not allowed; 4 parent kind
 *   undecidable; 5 pipe or fork; 6 session; 7 sigaction; 8 sysconf; 9 standard
 *   descriptors; 10 chdir; 11 controller communication; 12, 13 paging-space policy;
 *   15 exclusive lock without path or id; 16 the lock cannot be set up; 17 another
 *   process holds the lock.
 * A failed dae_init leaves the process half set up and cannot be repeated. */
ZT_EXPORT int dae_init(dae_parent_t *mask, dae_error_detail_t *detail);

/* 1 in the process whose dae_init succeeded, else 0 (also in its forked children). */
ZT_EXPORT int dae_process_is_the_daemon(void);

/* Waits until the process gets SIGCONT, then puts the SIGCONT action back. For
 * daemons started with DAE_DEBUG=stop, so that a debugger can attach. */
ZT_EXPORT void dae_pause_for_debugger(void);

/* Reads process pid from /proc into *info: 1, or -1 (inside dae_init with the failure
 * recorded in its detail). */
ZT_EXPORT int dae_getprocs(pid_t pid, dae_procinfo_t *info);

/* ---- Controller communication (chosen before dae_init) ---------------------------- */

/* Stop handlers of signal communication. */
typedef struct dae_req_sig {
    void (*dae_stop_normal)(int sig);
    void (*dae_stop_forced)(int sig);
    void (*dae_stop_cancel)(int sig);
} dae_req_sig_t;

/* Request handlers of queue and socket communication; a null slot is a request the
 * daemon does not support (a null stop slot ends the process with status 0). The
 * cancel slot is installed as the SIGTERM handler. dae_other_req gets codes 256 and
 * above with parm1, parm2 and the request's extended data (NUL-terminated, count
 * without that NUL; null and 0 when none) and returns 0 when it handled the request. */
typedef struct dae_req_msq {
    void (*dae_stop_normal)(void);
    void (*dae_stop_forced)(void);
    void (*dae_stop_cancel)(int sig);
    void (*dae_trace_begin)(int long_trace);
    void (*dae_trace_end)(void);
    void (*dae_refresh)(void);
    void (*dae_long_status)(void);
    int (*dae_other_req)(int action, int parm1, int parm2, char *data, int length);
} dae_req_msq_t;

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

/* Each setter replaces the earlier choice whole (only the blocking flag stays); the
 * tables are copied. Without a setter a daemon gets signal mode with no handlers. */

/* Signals only: normal and forced stop signals (at most 30; 0 for none), their
 * handlers (null: _exit(0)) and SIGTERM's cancel handler (null: default action). */
ZT_EXPORT void dae_init_SVC_sig(int normal_sig, int forced_sig, dae_req_sig_t *table, int restart);
/* SIGTERM for both stops, handler in every slot. */
ZT_EXPORT void dae_init_term_sig(void (*handler)(int), int restart);
/* The master's System V queue of key, receiving messages of type mtype; *qid gets the
 * queue id (-1 when the parent is not the master). */
ZT_EXPORT void dae_init_SVC_msq(int *qid, key_t key, long mtype, dae_req_msq_t *table, int restart);
/* The master's datagram socket, handed over as descriptor 0 and moved to *fd (read now;
 * negative: the lowest free from 3; 0-2 refused); *fd gets the descriptor (-1 when the
 * parent is not the master). The socket is non-blocking and close-on-exec. */
ZT_EXPORT void dae_init_SVC_sock(int *fd, dae_req_sock_t *table, int restart);
/* The socket stays blocking. */
ZT_EXPORT void dae_init_SVC_sock_block(void);

/* Reads one pending request (never waits, unless the socket was left blocking) and
 * calls its handler; the answer goes straight to the requester. Only requests sent
 * from the controller's own sockets are obeyed; any other sender gets -9032 and is
 * logged (daemon, warning). Does nothing in a process other than the daemon. */
ZT_EXPORT void dae_SVC_req(void);

/* ---- Reply text streams (while a handler runs) ------------------------------------- */

/* Each returns the length of the text taken, or -1 when no request (for the status
 * forms: no long-status request) is being served, formatting fails, or the text is
 * refused. Texts are data: a '%' in a puts text or a formatted value stays a '%'.
 * Status lines: 64 columns after a margin of up to 29; informational lines: 137
 * columns, printed by the requesting command as they arrive; error lines: 136 columns,
 * returned with the final reply (the request then fails with -1), at most 137
 * characters in all. Longer lines are cut, in a multibyte locale only between whole
 * characters (an invalid character met at a cut refuses the text). The printf forms
 * format at most 4095 characters. */
ZT_EXPORT int dae_status_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
ZT_EXPORT int dae_status_vprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
ZT_EXPORT int dae_status_puts(const char *text);
/* Margin text at column (cut to 29; negative: the present margin) for the following
 * status lines; it may not contain '%', and with column 0 only newlines. */
ZT_EXPORT int dae_margin_printf(int column, const char *format, ...) __attribute__((format(printf, 2, 3)));
ZT_EXPORT int dae_margin_vprintf(int column, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));
ZT_EXPORT int dae_margin_puts(int column, const char *text);
ZT_EXPORT int dae_inform_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
ZT_EXPORT int dae_inform_vprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
ZT_EXPORT int dae_inform_puts(const char *text);
ZT_EXPORT int dae_error_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
ZT_EXPORT int dae_error_vprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
ZT_EXPORT int dae_error_puts(const char *text);
/* Sends what the stream holds now. */
ZT_EXPORT int dae_status_flush(void);
ZT_EXPORT int dae_inform_flush(void);

/* In a long-status handler: puts the controller's own short status of this daemon
 * (asked by process id) at the head of the listing. 0, also when the controller does
 * not answer; -1 when no long-status request is being served. */
ZT_EXPORT int dae_status_short(void);

/* The daemon's subsystem name as the controller knows it: a new string (free it), or
 * null (not the daemon, no answer, no entry). */
ZT_EXPORT char *dae_subsysname(void);

#ifdef __cplusplus
}
#endif

#endif
