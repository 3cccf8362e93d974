// libauthclient's request: a new socket per request, bound (optionally) to a name that no
// other thread of any process can be using, connected without blocking past a bound, and
// trusted only when the kernel says the listener runs as root.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cu_sys_info.h>
#include <ztcas_client.h>
#include <ztsec.h>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

constexpr int kConnectSeconds = 15;

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The result of a cleanup must not hide the failure that led to it.
void cleanup_keeping_error(int sock)
{
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    cas__cleanup_socket(sock);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

int send_request(cas_xdata_t request, cas_xdata_t reply, bool bind_first)
{
    if (request == nullptr || reply == nullptr)
        return raise(CAS_S_ARGS, M_BAD_ARG, "cas_send_request_uds_bind");
    memset(reply, 0, sizeof *reply);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return socket_error("socket()", errno);
    sec_buffer_desc packed = {0, nullptr}, received = {0, nullptr};
    int rc = bind_first ? cas__bind_unix_socket(sock) : 0;
    if (rc == 0)
        rc = cas__connect_to_unix_server(sock);
    if (rc == 0)
        rc = cas__marshal_xdata(request, &packed);
    if (rc == 0)
        rc = cas__send_data(sock, &packed);
    if (rc == 0)
        rc = cas__receive_data(sock, &received);
    if (rc == 0)
        rc = cas__unmarshal_xdata(&received, reply);
    if (rc == 0) {
        const cas_header_desc &h = reply->header;
        if (h.hdr_rcode == CAS_S_NO_SERVICE)
            rc = raise(CAS_S_NO_SERVICE, M_NO_SERVICE, h.hdr_service);
        else if (h.hdr_rcode == CAS_S_NO_REQUEST)
            rc = raise(CAS_S_NO_REQUEST, M_NO_REQUEST, h.hdr_msgtype, h.hdr_service);
        else if (h.hdr_rcode == CAS_S_BUSY)
            rc = raise(CAS_S_BUSY, M_BUSY);
    }
    cas__safe_free(received.value, size_t(received.length));
    sec_release_buffer(&packed);
    if (rc == 0) {
        rc = cas__cleanup_socket(sock);
    } else {
        cleanup_keeping_error(sock);
        cas__release_xdata(reply);
    }
    return rc;
}

} // namespace

extern "C" {

ZT_EXPORT int cas_send_request_uds_bind(cas_xdata_t request, cas_xdata_t reply)
{
    return send_request(request, reply, true);
}

ZT_EXPORT int cas_send_request_uds(cas_xdata_t request, cas_xdata_t reply)
{
    return send_request(request, reply, false);
}

ZT_EXPORT int cas__bind_unix_socket(int sock)
{
    // A name in use (another process's, or a planted file) is passed over; the counter
    // moves on between tries, so a clash cannot repeat for long.
    for (int attempt = 0;; ++attempt) {
        sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        zt_uint32_t ctr[2];
        cu_get_ctr_1(ctr);
        unsigned long long counter;
        memcpy(&counter, ctr, sizeof counter); // the two words read as one native number
        const int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s%x%x%016llx",
                               CAS_CLIENT_DIR, "cas", unsigned(getpid()), unsigned(gettid()),
                               counter);
        if (n < 0 || size_t(n) >= sizeof addr.sun_path)
            return socket_error("bind()", ENAMETOOLONG);
        if (bind(sock, reinterpret_cast<sockaddr *>(&addr), socklen_t(n + 2)) == 0)
            return 0;
        if (errno != EADDRINUSE || attempt == 1000)
            return socket_error("bind()", errno);
    }
}

ZT_EXPORT int cas__connect_to_unix_server(int sock)
{
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return socket_error("fcntl()", errno);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, CAS_SERVER_SOCKET);
    const int64_t deadline = now_ms() + kConnectSeconds * 1000;
    // A listener whose backlog is full says EAGAIN rather than waiting: try again until
    // the bound, as a blocking connect would have waited.
    while (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno == EINPROGRESS)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || now_ms() >= deadline)
            return socket_error("connect()", errno);
        usleep(10000);
    }
    for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return raise(CAS_S_TIMEOUT, M_TIMEOUT);
        pollfd p = {sock, POLLIN | POLLOUT | POLLPRI, 0};
        const int n = poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return socket_error("select()", errno);
        if (n == 0)
            continue;
        if ((p.revents & POLLPRI) || !(p.revents & (POLLIN | POLLOUT)))
            return raise(CAS_S_SOCKET, M_FD_MISMATCH);
        break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return socket_error("getsockopt()", errno);
    if (error != 0)
        return socket_error("connect()", error);
    // Only the daemon, which runs as root, may learn what this process asks.
    ucred peer;
    length = sizeof peer;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return socket_error("getsockopt()", errno);
    if (peer.uid != 0)
        return socket_error("SO_PEERCRED", EACCES);
    if (fcntl(sock, F_SETFL, flags) != 0)
        return socket_error("fcntl()", errno);
    return 0;
}

ZT_EXPORT int cas__cleanup_socket(int sock)
{
    if (sock < 0)
        return 0;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    int rc = 0;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        rc = socket_error("getsockname()", errno);
    } else if (addr.sun_family == AF_UNIX && length > sizeof(sa_family_t) &&
               addr.sun_path[0] != '\0') {
        addr.sun_path[sizeof addr.sun_path - 1] = '\0';
        unlink(addr.sun_path);
    }
    close(sock);
    return rc;
}

} // extern "C"
