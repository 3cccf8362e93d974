/* libsvcctl: the service controller library. Programs talk to the controller master
 * through it (requests to subsystems, status, start, stop, telling the master about
 * changed definitions); subsystems answer requests with svcrrqs and svcsrpy; the master
 * takes its single-instance lock, writes its trace and loads the security module
 * through it. Packets are in svcpkt.h, the subsystem objects in svcobj.h.
 *
 * Conventions: every operation returns 0 (or a positive count, pid or length) on
 * success and a negative controller code (-9001 .. -9155) on failure; -1 stands for a
 * failure of the object store. Nothing is printed except by the print modes, by svcerr
 * and the svc_print_ routines, and the informational lines (CONTINUED packets) of a
 * request, which go to standard output.
 *
 * Threads: the library keeps process-wide state (the plain forms' connection handles,
 * the svcrrqs buffer, the message buffer, the trace settings, the security table);
 * threads use the _r forms with their own buffers and handles, one handle each. */
#ifndef SVCCTL_H
#define SVCCTL_H

#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <svcpkt.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Paths ------------------------------------------------------------------------ */

#define SVC_MASTER_PATH "/dev/SVC"                  /* the master's local socket */
#define SVC_UNIX_DIR "/dev/.SVC-unix/"              /* reply, subsystem and tunnel sockets */
#define SVC_TUNNEL_PATH "/dev/.SVC-unix/SVCtunnel"  /* the master's tunnel socket */
#define SVC_WATCHD_PATH "/dev/.SVC-unix/SVCWATCHD"  /* the watch daemon's socket */
#define SVC_LOCK_KEY_PATH "/sbin/svcmaster"         /* ftok path of the master lock */
#define SVC_LOCK_KEY_ID 98                          /* ftok id ('b') */
#define SVC_SECMOD_PATH "/usr/lib/libsvcsec.so"     /* the security module, loaded only from here */
#define SVC_CATALOG "svc.cat"

/* ---- Messages --------------------------------------------------------------------- */

/* Room the caller's buffer of every _r message routine must have; longer catalog
 * texts are cut to fit. */
#define SVC_MSGMAX 2048

/* svcerr kinds. */
#define SVC_KIND_SVC 9000 /* the controller message of the code */
#define SVC_KIND_VMQ 5000 /* the object store's text of the code */
#define SVC_KIND_ANY 1000 /* any other kind: the code's message or the fallback text */

/* The message of code (-9155 <= code <= -9001), from set 3 of "svc.cat" or the built-in
 * text: *text points into the library's buffer. 0, or -1 for a code without text. */
ZT_EXPORT int svc_err_msg(int code, char **text);
ZT_EXPORT int svc_err_msg_r(int code, char *buffer);

/* A catalog message or dflt when the catalog or the message is missing; the plain form
 * returns the library's buffer, the _r form copies into buffer and returns 0. */
ZT_EXPORT char *svc_get_msg(int set, int number, const char *dflt);
ZT_EXPORT int svc_get_msg_r(int set, int number, const char *dflt, char *buffer);

/* The text of a state code ("active", ...; "" for 0, 4 and 13; "unknown status" for
 * codes outside 0-15). The plain form returns the library's buffer. */
ZT_EXPORT char *svcstattxt(int state);
ZT_EXPORT char *svcstattxt_r(int state, char *buffer);

/* Shows a message: kind SVC_KIND_SVC, SVC_KIND_VMQ or any other (see above), with the
 * message's %1$s, %2$s and %3$s replaced by t1, t2 and t3 (null ones as ""). The
 * fallback text, used when the code has no message, is data from a subsystem or peer:
 * it is shown as it stands (only its doubled percent signs halved), never as a format.
 * mode 1 prints to standard output, any other mode logs (daemon, warning). */
ZT_EXPORT void svcerr(int kind, int code, int mode, const char *t1, const char *t2,
                      const char *t3, const char *fallback);

/* The message with %1$s .. %3$s replaced (null arguments as ""), "%%" as "%"; any
 * other conversion is copied as it stands. Writes at most size bytes with the NUL. */
ZT_EXPORT void svc_fill_msg(const char *msg, const char *t1, const char *t2, const char *t3,
                            char *out, size_t size);

/* ---- Process-wide settings -------------------------------------------------------- */

ZT_EXPORT extern short svcflag_R;          /* TCP mode for remote requests */
ZT_EXPORT extern char svcargusername[30];  /* user name of extended requests */
ZT_EXPORT extern char svcarguserpass[30];  /* its password (else SVC_PASSWORD) */

/* ---- Sockets and addresses -------------------------------------------------------- */

/* An address of either family the controller uses. */
typedef union svc_sockaddr {
    struct sockaddr sa;
    struct sockaddr_un un;
    struct sockaddr_in in;
} svc_sockaddr;

/* An open controller socket. `stream` is 1 for a TCP connection. */
struct svc_socket {
    int sock_id;
    int open;
    struct sockaddr_un sun;
    int secure;
    int stream;
};

/* Fills a local address: which 0 "/dev/SVC", -1 the tunnel, anything else a new
 * random path "/dev/.SVC-unix/SVCXXXXXX" (a candidate only: svc_setup_unique_socket
 * binds one that nobody else holds). */
ZT_EXPORT void svc_get_sun_path(char *buffer, int which);
ZT_EXPORT void svcafunixsockaddr(struct sockaddr_un *addr, int which);

/* The target of a request to host: 1 and "/dev/SVC" for no host, 0 and the host's IPv4
 * address with the "src" port, -9054 unknown host, -9055 no "src" service. */
ZT_EXPORT int svcsockaddr(svc_sockaddr *addr, const char *host);
/* Sets the port of the "src" service (udp) in addr; 0, or -9055. Looked up once. */
ZT_EXPORT int svcgetport(svc_sockaddr *addr);
/* The length of an address as the socket calls want it. */
ZT_EXPORT int svc_what_sockaddr_size(const svc_sockaddr *addr);

/* Creates a socket of addr's family and type (SOCK_DGRAM or SOCK_STREAM), sets positive
 * buffer sizes and binds addr. An IPv4 datagram socket with port 0 gets a reserved port
 * (below 1024); for IPv4 the bound address is read back into addr. Returns the
 * descriptor (close-on-exec), or -9122, -9018, -9019, -9028, -9053. */
ZT_EXPORT int svc_setup_socket(svc_sockaddr *addr, int type, int rcvbuf, int sndbuf);
/* A local socket bound at a new unique path under "/dev/.SVC-unix/", which addr
 * receives; as svc_setup_socket otherwise. */
ZT_EXPORT int svc_setup_unique_socket(svc_sockaddr *addr, int type, int rcvbuf, int sndbuf);

/* Opens the requester's side of one exchange with host (null or "": this host) and
 * stores the target in addr: a TCP connection in TCP mode, a UDP socket on a reserved
 * port for another host, else a local socket (the master must be active: -9001). A
 * TCP connection of a handle marked secure loads the security module first, unless
 * one is loaded (svc_load_security with flag 0), and then connects and does its I/O
 * through it; with no module it connects plainly and its frames carry method id 0. */
ZT_EXPORT int svcsockset(struct svc_socket *handle, svc_sockaddr *addr, const char *host,
                         int rcvbuf, int sndbuf);
/* Closes an open handle and removes its local socket file. */
ZT_EXPORT void svc_close_socket(struct svc_socket *handle);

/* One datagram; the length sent, or -9053. */
ZT_EXPORT int svcsendpkt(int sock, const void *data, int len, int flags, const svc_sockaddr *to,
                         int tolen);
/* Waits at most timeout seconds (0: forever) and receives one datagram; its length,
 * -9053 for a failed wait, -9056 for a time-out or a failed receive. from and fromlen
 * may be null. */
ZT_EXPORT int svcrecvpkt(int sock, void *buf, int size, int flags, svc_sockaddr *from,
                         socklen_t *fromlen, int timeout);
/* A framed packet on a TCP connection; the length, or -9053. */
ZT_EXPORT int svcsendtcppkt(int sock, const void *data, int len);
/* Reads one framed packet within timeout seconds: its length; -9056 time-out or short
 * body; -9137 a frame of another security method; -9053 a frame that is not 12 bytes
 * long, a packet larger than size, or a failed read. */
ZT_EXPORT int svcrecvtcppkt(int sock, void *buf, int size, int timeout);

/* ---- Client operations ------------------------------------------------------------ */

/* The holder of a status-report sequence (svcsbuf_r). */
struct svc_sbuf;

/* Sends a request (reqlen bytes, at most 2000: else -9123) to a subsystem by name or pid
 * and reads the replies into reply (at most *replen bytes each). *typerequest NEWREQUEST
 * starts a sequence; the call returns with *typerequest the last packet's continuation:
 * STATUS_CONTINUED leaves *handle open for the next call, anything else ends it. The
 * CONTINUED packets' messages are printed on the way. A 2-byte error reply returns its
 * code with the subsystem name (or pid) in the reply's objname. */
ZT_EXPORT int svcsrqt_r(const char *host, const char *subsysname, pid_t pid, short reqlen,
                        const char *req, short *replen, char *reply, int startflag,
                        int *typerequest, struct svc_socket **handle);
ZT_EXPORT int svcsrqt(const char *host, const char *subsysname, pid_t pid, short reqlen,
                      const char *req, short *replen, char *reply, int startflag,
                      int *typerequest);

/* Short status from the master: one packet per call, as svcsrqt_r. */
ZT_EXPORT int svcstat_r(const char *host, const char *subsysname, pid_t pid, short *replen,
                        char *reply, int *typerequest, struct svc_socket **handle);
ZT_EXPORT int svcstat(const char *host, const char *subsysname, pid_t pid, short *replen,
                      char *reply, int *typerequest);

/* The status heading, split into its two parts (each at most SVC_MSGMAX bytes). */
ZT_EXPORT void svcstathdr(char *first, char *second);

/* A status report as text, one packet per call: *text receives a new text (the
 * caller frees it) and its length is returned; 0 and a null text when the sequence
 * has ended; a negative code on failure (print mode 1 shows it; otherwise *text may
 * hold the subsystem's message, to be freed too). */
ZT_EXPORT int svcsbuf_r(const char *host, int objtype, const char *subsysname,
                        const char *subsvrobj, pid_t pid, int parm, int printmode, char **text,
                        int *typerequest, struct svc_sbuf **handle);
ZT_EXPORT int svcsbuf(const char *host, int objtype, const char *subsysname,
                      const char *subsvrobj, pid_t pid, int parm, int printmode, char **text,
                      int *typerequest);

/* Stops subsystems (stoptype NORMAL, FORCED or CANCEL, else -9007); the last reply's
 * result, 0 in print mode once the replies are shown. */
ZT_EXPORT int svcstop(const char *host, const char *subsysname, pid_t pid, int stoptype,
                      short *replen, char *reply, int printmode);

/* Starts subsystems with the given environment and arguments (-9112, -9113 when too
 * long); the last new pid, or 0 in print mode once the replies are shown. */
ZT_EXPORT int svcstrt(const char *host, const char *subsysname, const char *env,
                      const char *args, pid_t pid, int printmode);

/* Tells a running master (else -9001) about a changed definition (ADD_SUBSYS,
 * DELETE_SUBSYS) or asks it to open or close its internet sockets. */
ZT_EXPORT int tellsvc(int action, const char *name);
ZT_EXPORT int svcaddinet(void);
ZT_EXPORT int svcdelinet(void);
ZT_EXPORT int svcaddtcpinet(void);
ZT_EXPORT int svcdeltcpinet(void);

/* ---- Subsystem side --------------------------------------------------------------- */

/* Keeps the return header (first 118 bytes) of a received request: in the library's
 * buffer, or in the caller's; null when an argument is missing. */
ZT_EXPORT struct svchdr *svcrrqs(const char *packet);
ZT_EXPORT struct svchdr *svcrrqs_r(const char *packet, struct svchdr *buffer);

/* Sends one reply packet (length 2, or 118 to 8192: else -9011) to the header's return
 * address, with its continuation set (not for a 2-byte reply): 0, -9032 for a return
 * address that is not a controller socket or IPv4, -9053 when the send fails. */
ZT_EXPORT int svcsrpy(const struct svchdr *hdr, char *reply, int length, int continuation);

/* ---- The master's lock ------------------------------------------------------------ */

/* flag 0: take the single-instance lock (-1 when another master holds it) and remove
 * "/dev/SVC"; flag 1: mark the master ready. 0 on success. */
ZT_EXPORT int lock_svcmaster(int flag);
ZT_EXPORT int unlock_svcmaster(void);
/* 1 when a ready master holds the lock, else 0. */
ZT_EXPORT int is_active_svcmaster(void);
/* The same, asking once more after 10 seconds. */
ZT_EXPORT int active_svcmaster(void);
/* The id of the master's semaphore set (one that root made and no one else may
 * change), or -1 when there is none. */
ZT_EXPORT int svc_master_semid(void);

/* ---- Trace, error log and audit lines -------------------------------------------- */

ZT_EXPORT void svc_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
ZT_EXPORT void set_svc_trace_file(const char *name);
ZT_EXPORT int set_svc_trace_loglines(int lines);
ZT_EXPORT void set_svc_trace_header(const char *text);
ZT_EXPORT void svcelog(const char *subsysname, int value, int code, int err, const char *path,
                       int line);
ZT_EXPORT int svc_auditlog(const char *name, int result, const char *text, int length);

/* ---- The security module ---------------------------------------------------------- */

/* Loads "/usr/lib/libsvcsec.so" (only a regular file owned by root and writable by
 * neither group nor others) and calls its init with flag: 0, or -1 with the table
 * empty and method id 0. */
ZT_EXPORT int svc_load_security(int flag);
/* The loaded module's method id, 0 when none. */
ZT_EXPORT int svc_security_method(void);
/* For an accepted connection: the module's set-up (the descriptor then does its I/O
 * through the module); 0 when no module is loaded. */
ZT_EXPORT int svc_security_setup(int fd);
/* Forgets that fd does its I/O through the module, without calling the module's close:
 * for a process that hands an accepted connection to a child and closes its own copy
 * with close(2). */
ZT_EXPORT void svc_security_release(int fd);

#ifdef __cplusplus
}
#endif

#endif
