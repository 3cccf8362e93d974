/* What the authentication daemon and its client library share besides the encoding: the
 * socket and run directories with their checks, and the trace component "_SEC".
 *
 * Directories are checked with lstat and never followed: a symbolic link or other file
 * where a directory belongs is removed, and modes are set with fchmod on a descriptor
 * opened without following links, relative to a parent that was itself reached without
 * any link. Results and error objects as in ztcas.h (105 for the directories).
 */
#ifndef ZTCAS_SOCK_H
#define ZTCAS_SOCK_H

#include <sys/types.h>

#include <ztcas.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAS_SOCKET_PARENT "/var/zt/IW/soc"                 /* must exist */
#define CAS_SOCKET_DIR "/var/zt/IW/soc/ztcas"              /* the daemon's, 0755 */
#define CAS_CLIENT_DIR "/var/zt/IW/soc/ztcas/client"       /* the clients' bound names, 01777 */
#define CAS_SERVER_DIR "/var/zt/IW/soc/ztcas/server"       /* the daemon's socket, 0755 */
#define CAS_SERVER_SOCKET "/var/zt/IW/soc/ztcas/server/.quarvelintodmasprek"
#define CAS_RUN_PARENT "/var/zt/IW/run"                    /* must exist */
#define CAS_RUN_DIR "/var/zt/IW/run/ztcas"                 /* 0750, the daemon's cwd */

#define CAS_CLIENT_DIR_MODE 01777
#define CAS_DAEMON_DIR_MODE 0755
#define CAS_RUN_DIR_MODE 0750

/* ---- Directories ------------------------------------------------------------------- */

/* Checks and repairs the client, daemon and server directories under CAS_SOCKET_PARENT:
 * a missing one is made, one that is not a directory is removed and made, and an existing
 * one gets its mode (and root as owner) back. 105 with 2651-020 when the parent is not a
 * directory, 2651-019 when a directory cannot be made, 2651-017 when its mode cannot be
 * set. Called by the daemon at start, before any other thread exists. */
ZT_EXPORT int cas__check_socket_directories(void);

/* Makes the directory path (its parent must exist, reached without symbolic links) and
 * sets its mode explicitly, so the file-creation mask does not narrow it: 0, or 105 with
 * 2651-019 or 2651-017. */
ZT_EXPORT int cas__create_directory(const char *path, mode_t mode);

/* Checks and repairs CAS_RUN_DIR (0750 set again on every call) and makes it the current
 * directory: 105 with 2651-020 (no CAS_RUN_PARENT), 2651-019, 2651-017 or 2651-023. */
ZT_EXPORT int cas__check_current_directory(void);

/* ---- Trace ------------------------------------------------------------------------- */

/* Settings the daemon takes from its configuration: tracing on when trace is not 0, the
 * file's size in bytes (1 to 4095 count as 4096), its name, and a level specification
 * (none by default). Set them before cas__setup_trace. */
ZT_EXPORT extern int trace;
ZT_EXPORT extern int tracesize;
ZT_EXPORT extern char *tracefile;
ZT_EXPORT extern char *tracelevel;

/* The levels of the component's categories, kept current by the trace library. */
#define CAS_TR_ERRORS 0
#define CAS_TR_API 1
#define CAS_TR_INFO 2
#define CAS_TR_PERF 3
ZT_EXPORT extern unsigned char cas__trace_detail_levels[4];

/* Registers "_SEC" (categories Errors, API, Info and Perf, default and minimum level 0)
 * once per process, keeping the caller's current error object. Returns the trace
 * library's result. Any thread. */
ZT_EXPORT int cas__trace_register_ztcas(void);
/* Registers the component and applies the four settings above (their failures are read
 * and discarded). Returns the result of the last call to the trace library. */
ZT_EXPORT int cas__setup_trace(void);

#ifdef __cplusplus
}
#endif

#endif /* ZTCAS_SOCK_H */
