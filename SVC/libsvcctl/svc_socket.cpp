// Addresses, sockets and the packet transports: local datagram sockets under
// /dev/.SVC-unix, UDP from a reserved port, and TCP with a 12-byte frame header in
// front of every packet. Every wait is bounded by its caller's time-out and every read
// by the caller's buffer.
#include "svc_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

// Both ends are tried: 1023 first, then downwards to 512, so 512 ports in all. Binding below 1024
// is a privileged act, hence the separate permission result in bind_reserved.
constexpr int kReservedLow = 512, kReservedHigh = 1023;

std::mutex port_mutex;
// Guarded by port_mutex. The value comes straight from the services lookup and goes straight into
// sin_port, so no htons may be added on the way.
int cached_port = -1; // network order, once found

// The monotonic clock keeps a deadline true when somebody sets the system time during a wait.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is readable (or writable); false on time-out or failure (errno says).
// deadline_ms < 0 waits without limit.
int wait_fd(int fd, short events, int64_t deadline_ms)
{
    // The time left is worked out again on each pass, so a stream of signals cannot lengthen the
    // wait. A deadline already passed gives 0 without polling, even if data is there.
    for (;;) {
        int t = -1;
        if (deadline_ms >= 0) {
            int64_t left = deadline_ms - now_ms();
            if (left <= 0)
                return 0;
            // poll takes an int, so a large 64-bit remainder is capped, here at 1 << 30 ms or
            // about 12 days.
            t = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, t);
        if (r < 0 && errno == EINTR)
            continue;
        // A positive result can also mean an error or hang-up on fd; the caller learns which from
        // its own read or from SO_ERROR.
        return r < 0 ? -1 : r;
    }
}

// Resolves this host's name once per process and remembers the outcome, failure included, so a
// later call never repeats the lookup. On false, out is left as it was.
bool own_ipv4(struct in_addr *out)
{
    static std::mutex m;
    static bool done = false, found = false;
    static struct in_addr own;
    std::lock_guard<std::mutex> g(m);
    if (!done) {
        done = true;
        char name[256] = "";
        struct addrinfo hints = {}, *res = nullptr;
        hints.ai_family = AF_INET;
        // The last byte of name is kept out of gethostname's reach and stays 0, so a cut-off name
        // is still terminated.
        if (gethostname(name, sizeof name - 1) == 0 && getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
            own = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
            found = true;
        }
        if (res)
            freeaddrinfo(res);
    }
    if (found)
        *out = own;
    return found;
}

// On success in->sin_port holds the port that was free: with 1023 and 1022 in use it ends as 1021.
// A full range gives -9028, a lack of privilege -9018.
int bind_reserved(int fd, struct sockaddr_in *in)
{
    bool denied = false;
    for (int port = kReservedHigh; port >= kReservedLow; --port) {
        in->sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<struct sockaddr *>(in), sizeof *in) == 0)
            return 0;
        // A refusal for lack of privilege would meet the lower ports too, so the search ends here.
        if (errno == EACCES || errno == EPERM) {
            denied = true;
            break;
        }
        if (errno != EADDRINUSE)
            return -9053;
    }
    return denied ? -9018 : -9028;
}

} // namespace

extern "C" {

// Nonzero sends requests that name a host over TCP and makes even this machine's own name count as
// remote; see open_requester.
ZT_EXPORT short svcflag_R = 0;
ZT_EXPORT char svcargusername[30] = "";
ZT_EXPORT char svcarguserpass[30] = "";

// Selects by which: 0 is the master's path, -1 the tunnel's, any other value a fresh random name.
// The buffer must have the size of sun_path, since the bound passed to snprintf is that size and
// not the caller's.
ZT_EXPORT void svc_get_sun_path(char *buffer, int which)
{
    if (buffer == nullptr)
        return;
    if (which == 0) {
        strcpy(buffer, SVC_MASTER_PATH);
    } else if (which == -1) {
        strcpy(buffer, SVC_TUNNEL_PATH);
    } else {
        static const char set[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
            for (unsigned char &c : rnd)
                c = static_cast<unsigned char>(random());
        char tail[7];
        // sizeof set counts the closing NUL, so the divisor is 62: a byte of 200 gives index 14,
        // the letter 'o'.
        for (int i = 0; i < 6; ++i)
            tail[i] = set[rnd[i] % (sizeof set - 1)];
        tail[6] = '\0';
        snprintf(buffer, sizeof(((struct sockaddr_un *)nullptr)->sun_path), "%sSVC%s", SVC_UNIX_DIR, tail);
    }
}

ZT_EXPORT void svcafunixsockaddr(struct sockaddr_un *addr, int which)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    svc_get_sun_path(addr->sun_path, which);
}

ZT_EXPORT int svcgetport(svc_sockaddr *addr)
{
    std::lock_guard<std::mutex> g(port_mutex);
    if (cached_port < 0) {
        struct servent se, *res = nullptr;
        char buf[2048];
        // The result points into buf on this stack, so just the port number is kept. A failed
        // lookup is not remembered and the next call tries again.
        if (getservbyname_r("src", "udp", &se, buf, sizeof buf, &res) != 0 || res == nullptr)
            return -9055;
        cached_port = res->s_port;
    }
    addr->in.sin_port = static_cast<in_port_t>(cached_port);
    return 0;
}

// Returns 1 for the local master (no host given), 0 for an IPv4 address with the service port, or
// a negative code. Callers must therefore test for below zero, not for nonzero.
ZT_EXPORT int svcsockaddr(svc_sockaddr *addr, const char *host)
{
    memset(addr, 0, sizeof *addr);
    if (host == nullptr || *host == '\0') {
        svcafunixsockaddr(&addr->un, 0);
        return 1;
    }
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr)
        return -9054;
    addr->in = *reinterpret_cast<struct sockaddr_in *>(res->ai_addr);
    freeaddrinfo(res);
    addr->in.sin_family = AF_INET;
    // The port has to be set after the address is copied in, because that copy replaces the whole
    // structure.
    int r = svcgetport(addr);
    return r < 0 ? r : 0;
}

// For a local address the length is the path plus 3: two bytes of family and the closing NUL.
ZT_EXPORT int svc_what_sockaddr_size(const svc_sockaddr *addr)
{
    if (addr->sa.sa_family == AF_UNIX)
        return static_cast<int>(strnlen(addr->un.sun_path, sizeof addr->un.sun_path)) + 3;
    return static_cast<int>(sizeof(struct sockaddr_in));
}

// addr is both input and output: it brings the family and the address wanted, and for IPv4 it
// returns with the port really bound. The result is the descriptor or a negative code, with errno
// still telling why the step failed.
ZT_EXPORT int svc_setup_socket(svc_sockaddr *addr, int type, int rcvbuf, int sndbuf)
{
    const int family = addr->sa.sa_family;
    if (family != AF_UNIX && family != AF_INET)
        return -9122;
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return family == AF_UNIX ? -9122 : -9053;
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (sndbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    int r = 0;
    // Only a datagram socket with no port chosen searches the reserved range; a TCP socket with
    // port 0 takes whatever port the kernel gives it in bind.
    if (family == AF_INET && type == SOCK_DGRAM && addr->in.sin_port == 0) {
        r = bind_reserved(fd, &addr->in);
    } else {
        socklen_t len = family == AF_UNIX ? sizeof addr->un : sizeof addr->in;
        if (bind(fd, &addr->sa, len) != 0)
            r = (errno == EACCES || errno == EPERM) ? (family == AF_INET ? -9018 : -9019) : -9053;
    }
    if (r == 0 && family == AF_INET) {
        socklen_t len = sizeof addr->in;
        getsockname(fd, &addr->sa, &len);
    }
    if (r != 0) {
        // close may change errno, and svc_setup_unique_socket depends on it to recognise a name
        // already in use.
        int e = errno;
        close(fd);
        errno = e;
        return r;
    }
    return fd;
}

// Tries up to 64 random names, moving on only when the name is taken; other failures return at
// once. The bound path comes back in addr, and the caller must unlink it, as closing the
// descriptor leaves the file.
ZT_EXPORT int svc_setup_unique_socket(svc_sockaddr *addr, int type, int rcvbuf, int sndbuf)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        memset(addr, 0, sizeof *addr);
        svcafunixsockaddr(&addr->un, 1);
        int fd = svc_setup_socket(addr, type, rcvbuf, sndbuf);
        if (fd >= 0 || errno != EADDRINUSE)
            return fd;
    }
    return -9053;
}

} // extern "C"

namespace svc {

// Chooses the route to the master and opens the requester's socket: addr receives the destination,
// handle the requester's own address and descriptor. The handle is wiped except for secure, and
// open becomes 1 only on success, so svc_close_socket ignores a handle that failed here.
// ask_master_first decides whether the master's state is checked before the local socket is made
// or only if making it fails.
int open_requester(struct svc_socket *handle, svc_sockaddr *addr, const char *host, int rcvbuf, int sndbuf,
                   bool ask_master_first)
{
    if (handle == nullptr || addr == nullptr)
        return -9053;
    const bool secure = handle->secure;
    memset(handle, 0, sizeof *handle);
    handle->sock_id = -1;
    handle->secure = secure;
    bool remote = false;
    if (host != nullptr && *host != '\0') {
        int r = svcsockaddr(addr, host);
        if (r < 0)
            return r;
        struct in_addr own;
        // A host that resolves to this machine's own address uses the local socket, unless
        // svcflag_R is set. When the own address cannot be found, the host is taken as remote.
        remote = svcflag_R || !own_ipv4(&own) || own.s_addr != addr->in.sin_addr.s_addr;
    }
    if (remote) {
        svc_sockaddr mine = {};
        mine.in.sin_family = AF_INET;
        mine.in.sin_addr.s_addr = htonl(INADDR_ANY);
        const int type = svcflag_R ? SOCK_STREAM : SOCK_DGRAM;
        int fd = svc_setup_socket(&mine, type, rcvbuf, sndbuf);
        if (fd < 0)
            return fd;
        if (svcflag_R) {
            int r = 0;
            // Frames carry the module's method id, which a master with a module
            // requires: without one the request goes plain and is refused there.
            if (handle->secure && svc::sec_for_requester()) {
                r = svc::sec_connect(fd, &addr->in);
            } else {
                // A connect bounded like every reply: no hang on an unreachable host.
                int fl = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, fl | O_NONBLOCK);
                if (connect(fd, &addr->sa, sizeof addr->in) != 0) {
                    if (errno == EINPROGRESS) {
                        int w = wait_fd(fd, POLLOUT, now_ms() + svc::kReplyTimeout * 1000);
                        // poll reports the socket writable for a failed connect too, so SO_ERROR
                        // has to tell success from failure. A wait that ends without an event is
                        // recorded as ETIMEDOUT.
                        int soerr = 0;
                        socklen_t sl = sizeof soerr;
                        if (w <= 0)
                            soerr = ETIMEDOUT;
                        else
                            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
                        errno = soerr;
                        r = soerr == 0 ? 0 : -1;
                    } else {
                        r = -1;
                    }
                }
                // errno is kept across the fcntl because the choice between -9136 and -9053 below
                // reads it. Blocking mode must come back as well: svcsendtcppkt treats EAGAIN as a
                // failed send.
                int e = errno;
                fcntl(fd, F_SETFL, fl);
                errno = e;
            }
            if (r != 0) {
                r = errno == ECONNREFUSED ? -9136 : -9053;
                svc::sec_close(fd); // through the module once its connect took it
                return r;
            }
            handle->stream = 1;
        }
        // An IPv4 address is stored in the field made for a local one. The family comes first in
        // both, so svc_close_socket sees AF_INET and unlinks nothing.
        memcpy(&handle->sun, &mine.in, sizeof mine.in);
        handle->sock_id = fd;
        handle->open = 1;
        return fd;
    }
    if (ask_master_first && !active_svcmaster())
        return -9001;
    svc_sockaddr mine;
    int fd = svc_setup_unique_socket(&mine, SOCK_DGRAM, rcvbuf, sndbuf);
    if (fd < 0)
        return !ask_master_first && !active_svcmaster() ? -9001 : fd;
    // addr may still hold the IPv4 address of a host that proved to be this machine; the
    // destination is now the master's local path.
    memset(addr, 0, sizeof *addr);
    svcafunixsockaddr(&addr->un, 0);
    handle->sun = mine.un;
    handle->sock_id = fd;
    handle->open = 1;
    return fd;
}

} // namespace svc

extern "C" {

ZT_EXPORT int svcsockset(struct svc_socket *handle, svc_sockaddr *addr, const char *host, int rcvbuf,
                         int sndbuf)
{
    return svc::open_requester(handle, addr, host, rcvbuf, sndbuf, true);
}

// Clearing open makes a second call return at once. A local socket's file outlives its descriptor,
// so it is unlinked here by the path saved in sun.
ZT_EXPORT void svc_close_socket(struct svc_socket *handle)
{
    if (handle == nullptr || !handle->open)
        return;
    if (svc::sec_is_secure(handle->sock_id))
        svc::sec_close(handle->sock_id);
    else
        close(handle->sock_id);
    handle->open = 0;
    if (handle->sun.sun_family == AF_UNIX && handle->sun.sun_path[0] != '\0')
        unlink(handle->sun.sun_path);
}

ZT_EXPORT int svcsendpkt(int sock, const void *data, int len, int flags, const svc_sockaddr *to, int tolen)
{
    if (len < 0)
        return -9053;
    ssize_t n;
    do {
        n = sendto(sock, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to ? &to->sa : nullptr,
                   to ? static_cast<socklen_t>(tolen) : 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -9053 : static_cast<int>(n);
}

// A timeout of 0 or less waits without limit; otherwise it is in seconds. Running out of time and
// a failed receive both give -9056, while a failed wait gives -9053.
ZT_EXPORT int svcrecvpkt(int sock, void *buf, int size, int flags, svc_sockaddr *from, socklen_t *fromlen,
                         int timeout)
{
    if (size < 0)
        return -9053;
    int w = wait_fd(sock, POLLIN, timeout > 0 ? now_ms() + int64_t(timeout) * 1000 : -1);
    if (w < 0)
        return -9053;
    if (w == 0)
        return -9056;
    svc_sockaddr dummy;
    socklen_t dlen = sizeof dummy;
    ssize_t n;
    do {
        n = recvfrom(sock, buf, static_cast<size_t>(size), flags, from ? &from->sa : &dummy.sa,
                     fromlen ? fromlen : &dlen);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -9056 : static_cast<int>(n);
}

// Sends header and body as two runs of writes, repeating until partial writes add up. A 200-byte
// packet puts 212 bytes on the stream, and 200 is returned.
ZT_EXPORT int svcsendtcppkt(int sock, const void *data, int len)
{
    if (len < 0)
        return -9053;
    svctcphdr h = {12, len, svc_security_method()};
    const char *parts[2] = {reinterpret_cast<const char *>(&h), static_cast<const char *>(data)};
    const size_t sizes[2] = {sizeof h, static_cast<size_t>(len)};
    for (int i = 0; i < 2; ++i) {
        size_t done = 0;
        while (done < sizes[i]) {
            ssize_t n = svc::sec_write(sock, parts[i] + done, sizes[i] - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -9053;
            done += static_cast<size_t>(n);
        }
    }
    return len;
}

ZT_EXPORT int svcrecvtcppkt(int sock, void *buf, int size, int timeout)
{
    const int fl = fcntl(sock, F_GETFL);
    if (fl < 0)
        return -9053;
    // Without this a read could block past the deadline when the readiness that poll reported
    // yields no data; now it gives EAGAIN and the loop waits again.
    fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    // One deadline covers header and body together, so a peer sending a byte at a time gains no
    // extra time.
    const int64_t deadline = timeout > 0 ? now_ms() + int64_t(timeout) * 1000 : -1;
    // Reads exactly n bytes by the deadline: 0, -1 time-out, -2 failure or end of stream.
    auto read_all = [&](char *p, size_t n) {
        size_t got = 0;
        while (got < n) {
            int w = wait_fd(sock, POLLIN, deadline);
            if (w == 0)
                return -1;
            if (w < 0)
                return -2;
            ssize_t r = svc::sec_read(sock, p + got, n - got);
            if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (r <= 0)
                return -2;
            got += static_cast<size_t>(r);
        }
        return 0;
    };
    int result;
    svctcphdr h;
    int r = read_all(reinterpret_cast<char *>(&h), sizeof h);
    if (r != 0) {
        result = r == -1 ? -9056 : -9053;
    } else if ((result = svc::check_tcphdr(h, size)) == 0) {
        // check_tcphdr has already held pktlen between 0 and size, which is what keeps this read
        // inside buf.
        r = read_all(static_cast<char *>(buf), static_cast<size_t>(h.pktlen));
        result = r == 0 ? h.pktlen : -9056; // the body did not come complete
    }
    fcntl(sock, F_SETFL, fl);
    return result;
}

} // extern "C"

namespace svc {

// Judges a frame header before any of its body is read. A method differing from the loaded
// module's has its own code, -9137; a wrong header length, or a body that is negative or larger
// than the buffer, gives -9053.
int check_tcphdr(const svctcphdr &h, int size)
{
    if (h.hdrlen != static_cast<int32_t>(sizeof(svctcphdr)))
        return -9053;
    if (h.cryptmeth != svc_security_method())
        return -9137;
    if (h.pktlen < 0 || h.pktlen > size)
        return -9053;
    return 0;
}

} // namespace svc
