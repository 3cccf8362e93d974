/* libauthclient: one request to the local authentication daemon and its reply.
 *
 * Each request uses a new UNIX-domain stream socket, optionally bound first to a unique
 * name in CAS_CLIENT_DIR (the daemon's host-based service requires one and tells the
 * asking user from the connection), connected to CAS_SERVER_SOCKET, used for one frame
 * each way and then closed with its name removed. The daemon is accepted only when the
 * process at the other end runs as root. The encoding is that of ztcas.h and
 * ztcas_hba.h, which this library also exports.
 *
 * Results and error objects as in ztcas.h. Any number of threads may send at once: each
 * uses its own socket, and bound names carry the process id, the kernel thread id and
 * the time-stamp counter.
 */
#ifndef ZTCAS_CLIENT_H
#define ZTCAS_CLIENT_H

#include <ztcas.h>
#include <ztcas_hba.h>
#include <ztcas_sock.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends request from a socket bound in the client directory and fills *reply (cleared
 * first). A reply whose header result is 100, 101 or 109 gives that code (2651-013,
 * 2651-012, 2651-024); any other header result is a success of the call, and the
 * service's own result is in the body. On failure *reply holds no body. The reply's body
 * belongs to the caller: release it with cas__release_xdata. 4 with 2651-005 when either
 * envelope is missing; 10 with 2651-006 naming "connect()" when no daemon listens, and
 * naming "SO_PEERCRED" (EACCES) when the listener does not run as root; 102 when the
 * daemon does not answer in time. */
ZT_EXPORT int cas_send_request_uds_bind(cas_xdata_t request, cas_xdata_t reply);
/* The same without binding the client socket. */
ZT_EXPORT int cas_send_request_uds(cas_xdata_t request, cas_xdata_t reply);

/* Binds sock to a new unique name in the client directory (a name in use is retried
 * with a new counter value): 0, or 10 with 2651-006 naming "bind()". */
ZT_EXPORT int cas__bind_unix_socket(int sock);
/* Connects sock to the daemon and waits (at most 15 seconds) for the connection; the
 * peer must run as root. 0, 10 or 102. */
ZT_EXPORT int cas__connect_to_unix_server(int sock);
/* Removes the socket's bound file, if any, and closes it; a negative socket gives 0. 10
 * with 2651-006 naming "getsockname()" when its address cannot be read (nothing is then
 * removed; the socket is closed all the same). */
ZT_EXPORT int cas__cleanup_socket(int sock);

#ifdef __cplusplus
}
#endif

#endif /* ZTCAS_CLIENT_H */
