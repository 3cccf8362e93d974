// The two listening sockets of the daemon's clients: clsrv, which every local user may
// reach and whose failure ends the daemon, and the TCP socket of the "diz" port, which
// comes and goes with requests 259 and 260 and whose failures only turn remote clients
// off. A port held by another process (the "diz" port is not a privileged one: any user
// may hold it while the daemon is down) is named with its holders in the default log and
// tried again after 1, 2, 4, 8, 16 and then every 30 seconds until it is free or the
// listener is closed, so that remote clients come back once the port is let go.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <cu_port_holders.h>

#include "resmond_client.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_sched.h"
#include "resmond_stream.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/client/resmond_cci_server");

int daemon_server_socket = -1;
int ss_bind_attempts;

namespace {

constexpr int kAcceptMessage = 35; // 2610-202
constexpr double kFirstRetry = 1, kLongestRetry = 30;

// The socket a pending retry is for: a retry of a socket closed (or replaced) meanwhile
// does nothing.
uint32_t socket_generation = 0;
double next_retry = kFirstRetry;

void give_up(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    if (daemon_server_socket >= 0)
        close(daemon_server_socket);
    daemon_server_socket = -1;
    socket_generation += 1;
    resmond_flags &= ~RSM_REMOTE_CLIENTS;
}

void retry_bind(uintptr_t generation, uintptr_t)
{
    if (generation == socket_generation)
        cci_make_Internet_server(1);
}

// The port of the listener and who holds it, for the line of a bind it could not make.
void log_held(int error)
{
    const int port = ntohs(static_cast<uint16_t>(daemon_port_number));
    const std::string holders = cu_port_holders("tcp", port);
    const std::string text = std::string(strerror(error)) + ": TCP port " + std::to_string(port) + " of diz, " +
                             (holders.empty() ? "no holder this daemon can see" : "held by " + holders) +
                             "; tried again";
    LOG_ERR(kAcceptMessage, "bind", error, text.c_str());
}

// accept's failures other than "nothing there" are logged; the socket stays in service.
int accept_one(int listener, sockaddr *addr, socklen_t *len)
{
    const int fd = accept4(listener, addr, len, SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR && e != ECONNABORTED)
            LOG_ERR(kAcceptMessage, "accept", e, strerror(e));
    }
    return fd;
}

} // namespace

void cci_make_Unix_server()
{
    const std::string path = rsm_cluster_path("soc/mc/clsrv");
    make_Unix_server(path.c_str(), cci_accept_Unix_conn, 0666);
}

void cci_make_Internet_server(int retry)
{
    if (retry) {
        if (daemon_server_socket < 0)
            return;
    } else {
        if (daemon_server_socket >= 0)
            return;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            give_up("socket", errno);
            return;
        }
        daemon_server_socket = fd;
        socket_generation += 1;
        next_retry = kFirstRetry;
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            give_up("setsockopt", errno);
            return;
        }
        ss_bind_attempts = 0;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = static_cast<in_port_t>(daemon_port_number);
    ss_bind_attempts += 1;
    if (bind(daemon_server_socket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int e = errno;
        if (e == EADDRINUSE) {
            log_held(e);
            if (rsm_trc(TRC_CCI))
                tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: port in use after %d tries, again in %g s\n",
                                   ss_bind_attempts, next_retry);
            sched_action(retry_bind, socket_generation, next_retry);
            next_retry = std::min(next_retry * 2, kLongestRetry);
            return;
        }
        give_up("bind", e);
        return;
    }
    int on = 1;
    if (ioctl(daemon_server_socket, FIONBIO, &on) != 0) {
        give_up("ioctl", errno);
        return;
    }
    if (listen(daemon_server_socket, 128) != 0) {
        give_up("listen", errno);
        return;
    }
    rsm_watch_read(daemon_server_socket, cci_accept_Internet_conn, static_cast<uint32_t>(daemon_server_socket));
    if (rsm_trc(TRC_CCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: TCP server on fd %d\n", daemon_server_socket);
}

void cci_rm_Internet_server()
{
    if (daemon_server_socket >= 0) {
        if (FD_ISSET(daemon_server_socket, &read_select_mask) &&
            soc_call_tbl[daemon_server_socket].handler == cci_accept_Internet_conn)
            free_read_select(daemon_server_socket);
        close(daemon_server_socket);
        if (rsm_trc(TRC_CCI))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: TCP server fd %d closed\n", daemon_server_socket);
    }
    daemon_server_socket = -1;
    socket_generation += 1;
    resmond_flags &= ~RSM_REMOTE_CLIENTS;
}

void cci_accept_Unix_conn(uint32_t listener)
{
    const int fd = accept_one(static_cast<int>(listener), nullptr, nullptr);
    if (fd < 0)
        return;
    ucred cred = {};
    socklen_t len = sizeof cred;
    // Without credentials the client counts as nobody's: it meets the user bound.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        cred.uid = static_cast<uid_t>(-1);
    if (common_accept(fd, 'U', 0, static_cast<uint32_t>(cred.uid)) != nullptr)
        cci_arm_handshake_sweep();
}

void cci_accept_Internet_conn(uint32_t listener)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    const int fd = accept_one(static_cast<int>(listener), reinterpret_cast<sockaddr *>(&a), &len);
    if (fd < 0)
        return;
    if (common_accept(fd, 'I', a.sin_addr.s_addr, RSM_NONE) != nullptr)
        cci_arm_handshake_sweep();
}
