// The IDENT (RFC 1413) client: asks the peer host's port 113 who owns one TCP connection.
// No entry point calls it; the whole query (connect, send, reply) is bounded in time, so
// a peer that never answers cannot hold the caller. The reply names its port pair, which
// must be the pair asked about, and a user id is taken only whole: an id holding a
// character no user name has is refused rather than cut short into another user's name.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>
#include <cu_host.h>

#include "um_internal.h"

namespace {

constexpr in_port_t kIdentPort = 113;

int refused()
{
    return um__raise(SEC_S_AUTHENT_ERR, UM_MSG_AUTHENT);
}

bool blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

bool alnum(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Characters of a portable user name.
bool name_char(char ch)
{
    return alnum(ch) || ch == '.' || ch == '_' || ch == '-';
}

// The clock is monotonic, so setting the system time during a query neither shortens nor stretches
// its deadline.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits for the events until the deadline: true when they came.
bool wait_for(int fd, short events, long long deadline)
{
    for (;;) {
        // The time left is worked out anew on each pass, so a poll cut short by a signal resumes
        // with the remainder: with 4000 of 10000 ms gone, the next poll gets 6000.
        const long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, events, 0};
        const int n = poll(&p, 1, int(left));
        // A hang-up or a socket error counts as ready too; the caller's next getsockopt or recv
        // then learns what happened instead of waiting for an event that cannot come.
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Owns the descriptor, so each return of the query closes it. Copying is disabled because two
// owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The reply's port pair: two decimal numbers apart by a comma, blanks around them.
bool ports_match(const char *text, size_t n, unsigned peer_port, unsigned local_port)
{
    const std::string s(text, n);
    unsigned a = 0, b = 0;
    int used = 0;
    // The %n count must cover the whole text, since two matched numbers alone would let trailing
    // characters through: "6193, 23 " reads 9 of 9, while "6193, 23x" stops at 8 of 9 and is
    // refused. A NUL inside the text ends the scan early and is refused as well.
    if (sscanf(s.c_str(), " %u , %u %n", &a, &b, &used) != 2 || size_t(used) != n)
        return false;
    return a == peer_port && b == local_port;
}

} // namespace

// Moves p over the line field by field: "6193, 23 : USERID : UNIX : alice", asked with peer port
// 6193 and local port 23, yields "alice". The line need not end in a NUL, so each step is bounded
// by end. On failure *user is null.
int um__parse_ident_reply(const char *line, size_t length, unsigned peer_port,
                          unsigned local_port, char **user)
{
    *user = nullptr;
    const char *end = line + length;
    const char *colon = static_cast<const char *>(memchr(line, ':', length));
    if (colon == nullptr || !ports_match(line, size_t(colon - line), peer_port, local_port))
        return refused();
    const char *p = colon + 1;
    while (p < end && blank(*p))
        ++p;
    static const char kUserid[] = "USERID";
    if (size_t(end - p) < sizeof kUserid - 1 || memcmp(p, kUserid, sizeof kUserid - 1) != 0)
        return refused();
    p += sizeof kUserid - 1;
    while (p < end && blank(*p))
        ++p;
    // Only blanks may stand between the keyword and its colon, so "USERIDS :" is refused although
    // its first six letters match.
    if (p == end || *p != ':')
        return refused();
    // The operating-system field runs to the next ":".
    const char *os_end = static_cast<const char *>(memchr(p + 1, ':', size_t(end - p - 1)));
    if (os_end == nullptr)
        return refused();
    p = os_end + 1;
    while (p < end && blank(*p))
        ++p;
    const char *id = p;
    while (p < end && name_char(*p))
        ++p;
    const char *id_end = p;
    while (p < end && blank(*p))
        ++p;
    // The id must not be empty, must start with a letter or digit, and may be followed by blanks
    // only. For "john smith" the scan stops after "john", the blanks are skipped and p rests on
    // "s", short of end, so the reply is refused.
    if (id == id_end || !alnum(*id) || p != end)
        return refused();
    *user = strndup(id, size_t(id_end - id));
    return *user != nullptr ? 0 : um__no_memory();
}

extern "C" ZT_EXPORT int sec__query_remote_ident(const struct sockaddr_in *local,
                                                 const struct sockaddr_in *peer, char **user)
{
    um__trace_register();
    if (local == nullptr || peer == nullptr || user == nullptr)
        return um__bad_args("sec__query_remote_ident()");
    *user = nullptr;
    // The connect and each wait for reply bytes share this one deadline, so a slow step uses up
    // the time of the later ones.
    const long long deadline = now_ms() + UM_IDENT_SECONDS * 1000LL;
    // Non-blocking, because the waiting is left to wait_for; a blocking connect or recv would not
    // heed the deadline.
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0)
        return um__socket_failure(nullptr, errno);
    // From the connection's own address, so the peer's service sees the pair it knows.
    struct sockaddr_in from = *local;
    // Port 0 lets the kernel pick a free port for the query, as the connection itself holds the
    // original one.
    from.sin_port = 0;
    if (bind(s.fd(), reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0)
        return um__socket_failure(nullptr, errno);
    struct sockaddr_in to = *peer;
    to.sin_port = htons(kIdentPort);
    if (connect(s.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS || !wait_for(s.fd(), POLLOUT, deadline))
            return refused();
        // The wait also ends when the connect has failed, so SO_ERROR has to be read to tell
        // success from failure.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return refused();
    }
    const unsigned peer_port = ntohs(peer->sin_port);
    const unsigned local_port = ntohs(local->sin_port);
    char query[32];
    // The peer's port goes first because the service reads the pair from its own side. The longest
    // query, "65535 , 65535" with CR LF, has 15 characters and fits the array.
    const int qn = snprintf(query, sizeof query, "%u , %u\r\n", peer_port, local_port);
    if (send(s.fd(), query, size_t(qn), MSG_NOSIGNAL) != qn)
        return um__socket_failure(nullptr, errno);
    std::string line;
    bool ended = false;
    // Only CR or LF sets ended. A NUL, a closed connection, a spent deadline or UM_IDENT_MAX
    // characters without an end leave it false, so a truncated line is not parsed as if it were
    // whole.
    while (line.size() < UM_IDENT_MAX && !ended) {
        char ch;
        const ssize_t n = recv(s.fd(), &ch, 1, 0);
        if (n == 1) {
            if (ch == '\r' || ch == '\n' || ch == '\0') {
                ended = ch != '\0';
                break;
            }
            line.push_back(ch);
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN || !wait_for(s.fd(), POLLIN, deadline)) {
            break;
        }
    }
    if (!ended)
        return refused();
    char *id = nullptr;
    int rc = um__parse_ident_reply(line.data(), line.size(), peer_port, local_port, &id);
    if (rc != 0)
        return rc;
    struct hostent *he = nullptr;
    if (cu_gethostbyaddr_1(&peer->sin_addr, sizeof peer->sin_addr, AF_INET, &he) != 0 ||
        he == nullptr || he->h_name == nullptr || he->h_name[0] == '\0') {
        free(id);
        return um__raise(SEC_S_HOST_ERR, UM_MSG_HOST);
    }
    // The host part comes from the address look-up, not from the reply; the reply supplies just
    // the part before the "@", and name_char admits no "@" there.
    const std::string name = std::string(id) + "@" + he->h_name;
    free(id);
    *user = strdup(name.c_str());
    return *user != nullptr ? 0 : um__no_memory();
}

int mpm__auth_on_inet(zt_uint32_t *minor, mpm_ctx_token_s *c)
{
    struct sockaddr_storage own = {}, peer = {};
    socklen_t olen = sizeof own, plen = sizeof peer;
    if (getsockname(c->unix_pac.socket, reinterpret_cast<sockaddr *>(&own), &olen) != 0 ||
        getpeername(c->unix_pac.socket, reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
        return um__socket_failure(minor, errno);
    if (own.ss_family != AF_INET || peer.ss_family != AF_INET)
        return um__socket_failure(minor, EAFNOSUPPORT);
    char *user = nullptr;
    const int rc = sec__query_remote_ident(reinterpret_cast<const sockaddr_in *>(&own),
                                           reinterpret_cast<const sockaddr_in *>(&peer), &user);
    if (rc != 0)
        return rc;
    // The old name is freed only after the query has succeeded, so a failure leaves the context's
    // user as it was.
    free(c->unix_pac.user.name);
    c->unix_pac.user.name = user;
    c->unix_pac.user.unix_id = -1;
    return 0;
}
