// Frames on the daemon's stream socket: a 4-byte big-endian length and the payload. Both
// directions run against one deadline for the whole frame, waiting with poll between
// non-blocking calls, so a peer that stops reading or writing holds a thread for at most
// the bound; and a receiver takes no memory for a length the format does not allow.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the socket is ready for `events` or the deadline passes: 0 ready, 1 time
// out, else a result code with its error set.
int wait_for(int sock, short events, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return 1;
        pollfd p = {sock, short(events | POLLPRI), 0};
        const int n = poll(&p, 1, left > INT32_MAX ? INT32_MAX : int(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return socket_error("poll()", errno);
        }
        if (n == 0)
            continue; // the loop sees the deadline
        if (p.revents & POLLNVAL)
            return socket_error("poll()", EBADF);
        if ((p.revents & POLLPRI) || !(p.revents & (events | POLLERR | POLLHUP)))
            return raise(CAS_S_SOCKET, M_FD_MISMATCH);
        if (!(p.revents & events) && events == POLLOUT)
            return raise(CAS_S_SOCKET, M_FD_MISMATCH); // hung up: nothing can be written
        return 0; // readable, or an error or end that the read reports
    }
}

// Reads exactly n bytes before the deadline.
int read_exactly(int sock, unsigned char *to, size_t n, int64_t deadline)
{
    size_t got = 0;
    while (got < n) {
        const int rc = wait_for(sock, POLLIN, deadline);
        if (rc == 1)
            return raise(CAS_S_TIMEOUT, M_TIMEOUT);
        if (rc != 0)
            return rc;
        const ssize_t r = recv(sock, to + got, n - got, MSG_DONTWAIT);
        if (r == 0)
            return raise(CAS_S_SOCKET, M_EOF);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return socket_error("recv()", errno);
        }
        got += size_t(r);
    }
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int cas__send_data(int sock, sec_buffer_t payload)
{
    if (payload == nullptr || payload->length < 0 || (payload->length > 0 && payload->value == nullptr))
        return raise(CAS_S_ARGS, M_BAD_ARG, "cas__send_data");
    const int64_t deadline = now_ms() + io_timeout_ms;
    unsigned char length[4];
    store_be32(length, uint32_t(payload->length));
    iovec parts[2] = {{length, sizeof length}, {payload->value, size_t(payload->length)}};
    const size_t total = sizeof length + size_t(payload->length);
    size_t sent = 0;
    while (sent < total) {
        const int rc = wait_for(sock, POLLOUT, deadline);
        if (rc == 1)
            return sent == 0 ? raise(CAS_S_TIMEOUT, M_TIMEOUT)
                             : raise(CAS_S_SOCKET, M_SHORT_SEND, int(total), int(sent));
        if (rc != 0)
            return rc;
        // The iovecs stand for what is still to go.
        iovec rest[2];
        int count = 0;
        size_t skip = sent;
        for (const iovec &v : parts) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            rest[count++] = {static_cast<char *>(v.iov_base) + skip, v.iov_len - skip};
            skip = 0;
        }
        msghdr msg = {};
        msg.msg_iov = rest;
        msg.msg_iovlen = size_t(count);
        const ssize_t w = sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return socket_error("send()", errno);
        }
        sent += size_t(w);
    }
    return 0;
}

ZT_EXPORT int cas__receive_data(int sock, sec_buffer_t payload)
{
    if (payload == nullptr)
        return raise(CAS_S_ARGS, M_BAD_ARG, "cas__receive_data");
    payload->length = 0;
    payload->value = nullptr;
    const int64_t deadline = now_ms() + io_timeout_ms;
    unsigned char head[4];
    int rc = read_exactly(sock, head, sizeof head, deadline);
    if (rc != 0)
        return rc;
    const uint32_t n = load_be32(head);
    if (n == 0)
        return 0;
    if (n > CAS_MAX_PAYLOAD)
        return raise_naming(CAS_S_ARGS, M_TRUNCATED, "cas__receive_data");
    auto *body = static_cast<unsigned char *>(malloc(n));
    if (body == nullptr)
        return raise(CAS_S_MEMORY, M_MEMORY, __FILE_NAME__, __LINE__);
    rc = read_exactly(sock, body, n, deadline);
    if (rc != 0) {
        cas__safe_free(body, n);
        return rc;
    }
    payload->length = int32_t(n);
    payload->value = body;
    return 0;
}

} // extern "C"
