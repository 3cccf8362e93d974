// The master's sockets, the receive loop with its three checks (version, address,
// extended) and the replies. A local sender's credentials come with each datagram
// (SO_PASSCRED), so what only root may ask is decided by who sent it, not by a file.
// Remote requests are served only through a loaded security module.
#include "master.h"

#include <arpa/inet.h>
#include <syslog.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace svcm {

namespace {

bool local_only(int base) { return base == CHILD_DIED || (base >= ADD_SUBSYS && base <= CLOSE_TCP); }

// The security module, loaded once an internet socket opens.
void need_security()
{
    if (svc_security_method() != 0)
        return;
    if (svc_load_security(1) != 0) {
        svc_trace("no security module at %s: remote requests are refused", SVC_SECMOD_PATH);
        syslog(LOG_DAEMON | LOG_WARNING, "no security module at %s: remote requests are refused",
               SVC_SECMOD_PATH);
    }
}

// A refused remote request: logged with the sender, answered with code.
void refuse_remote(int code, const char *why)
{
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &M.retaddr.in.sin_addr, host, sizeof host);
    svc_trace("request from %s:%d refused: %s", host, ntohs(M.retaddr.in.sin_port), why);
    syslog(LOG_DAEMON | LOG_WARNING, "request from %s refused: %s", host, why);
    send_code(code);
    if (M.retwhich == kConn && M.tunout >= 0) {
        // A close with unread bytes would reset the connection before the requester
        // reads the answer: the rest is read until it closes (for a moment at most).
        shutdown(M.tunout, SHUT_WR);
        char sink[4096];
        struct pollfd p = {M.tunout, POLLIN, 0};
        for (int i = 0; i < 20 && poll(&p, 1, 10) >= 0; ++i) {
            if ((p.revents & POLLIN) == 0)
                continue;
            if (recv(M.tunout, sink, sizeof sink, MSG_DONTWAIT) <= 0)
                break;
        }
    }
}

std::string sender_path()
{
    if (M.retaddr.sa.sa_family != AF_UNIX || M.retaddrlen <= offsetof(sockaddr_un, sun_path))
        return "";
    size_t max = std::min<size_t>(M.retaddrlen - offsetof(sockaddr_un, sun_path), sizeof M.retaddr.un.sun_path);
    return std::string(M.retaddr.un.sun_path, strnlen(M.retaddr.un.sun_path, max));
}

bool under_unix_dir(const std::string &p)
{
    return p.compare(0, strlen(SVC_UNIX_DIR), SVC_UNIX_DIR) == 0 && p.find("/..") == std::string::npos &&
           p.size() > strlen(SVC_UNIX_DIR);
}

// The address check: true when the request may go on (a refusal is answered here).
bool address_ok()
{
    const int base = M.req.base;
    if (M.retaddr.sa.sa_family == AF_INET) {
        // Local-only codes, with or without the extended bit, never from the network.
        if (local_only(base))
            return false;
        if (svc_security_method() == 0) {
            refuse_remote(-9137, "no security module is loaded");
            return false;
        }
        if (M.retwhich == kConn)
            return true;
        if (ntohs(M.retaddr.in.sin_port) >= 1024) {
            send_code(-9018);
            return false;
        }
        char host[NI_MAXHOST];
        if (getnameinfo(&M.retaddr.sa, sizeof M.retaddr.in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
            send_code(-9026);
            return false;
        }
        if (ruserok(host, 1, "root", "root") != 0) {
            send_code(-9027);
            return false;
        }
        return true;
    }
    if (M.retaddr.sa.sa_family != AF_UNIX)
        return false;
    const std::string path = sender_path();
    if (base == CHILD_DIED) {
        if ((path != SVC_MASTER_PATH && path != SVC_WATCHD_PATH) || !M.peer_root) {
            send_code(-9032);
            return false;
        }
        return true;
    }
    if (!under_unix_dir(path)) {
        if (path != SVC_MASTER_PATH)
            send_code(-9032);
        return false;
    }
    if (base >= ADD_SUBSYS && base <= CLOSE_TCP)
        return true;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (st.st_uid != 0 && st.st_gid != 0) {
        send_code(-9019);
        return false;
    }
    return S_ISSOCK(st.st_mode);
}

// The extended check: true when the request may go on; sets M.requid.
bool extended_ok()
{
    const Request &r = M.req;
    if (M.xflag && !r.extended) {
        send_code(-9141);
        return false;
    }
    M.requid = 0;
    if (M.retwhich != kConn || !r.extended)
        return true;
    if (r.base > START_AND_REQUEST) {
        send_code(-9002);
        return false;
    }
    uid_t uid;
    if (r.xuname.empty() || r.xupass.empty() || authenticate(r.xuname, r.xupass, &uid) != 0) {
        svc_trace("extended request of user '%s' refused", r.xuname.c_str());
        send_code(-9135);
        return false;
    }
    M.requid = uid;
    return true;
}

// Reads one datagram with its sender and, on the local socket, the sender's
// credentials: its length, or -1.
ssize_t read_datagram(int slot)
{
    struct iovec iov = {M.buf, sizeof M.buf};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct msghdr mh = {};
    mh.msg_name = &M.retaddr;
    mh.msg_namelen = sizeof M.retaddr;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(M.slot[slot].sock_id, &mh, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    M.retaddrlen = mh.msg_namelen;
    M.has_reply_src = false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            M.reply_src = info.ipi_addr;
            M.has_reply_src = true;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            struct ucred cred;
            memcpy(&cred, CMSG_DATA(c), sizeof cred);
            M.peer_root = cred.uid == 0;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors nobody asked for are closed at once.
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
        }
    }
    return n;
}

// Accepts a TCP connection into slot 3 and reads its request: its length, or -1 when
// there is nothing to serve (a refusal already answered).
ssize_t read_tcp()
{
    socklen_t al = sizeof M.retaddr;
    int fd = accept4(M.slot[kTcp].sock_id, &M.retaddr.sa, &al, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EINTR && errno != EAGAIN)
            SVCM_LOG("svcmaster", -9053, errno);
        return -1;
    }
    M.retaddrlen = al;
    struct sockaddr_un none = {};
    none.sun_family = AF_INET; // no socket file to remove when it closes
    M.slot[kConn] = svc_socket{fd, 1, none, 0, 1};
    M.retwhich = kConn;
    M.tunout = fd;
    if (svc_security_method() == 0) {
        // The request is read first, so that the requester is done writing and gets
        // the answer rather than a reset connection.
        svcrecvtcppkt(fd, M.buf, sizeof M.buf, 3);
        refuse_remote(-9137, "no security module is loaded");
        return -1;
    }
    int s = svc_security_setup(fd);
    if (s < 0)
        return -1; // refused by the module: no answer
    if (s > 0)
        return 1;  // unread: the zeroed buffer fails the version check
    ssize_t n = svcrecvtcppkt(fd, M.buf, sizeof M.buf, 3);
    if (n == -9137) {
        refuse_remote(-9137, "another security method");
        return -1;
    }
    if (n < 0) {
        SVCM_LOG("svcmaster", -9053, errno);
        return -1;
    }
    return n;
}

// After a TCP request was read: the fork that keeps a slow reply from holding the
// master. False when this process has nothing more to do with the request.
bool split_tcp()
{
    const int base = M.req.base;
    if (base == START)
        return true;
    if (base == STOP || base == START_AND_REQUEST) {
        // Served by the master itself (a start must land in its own tables), with a
        // tunnel for the subsystem's replies.
        if (int r = open_tunnel(); r < 0) {
            SVCM_LOG("svcmaster", r, errno);
            send_code(-9014);
            return false;
        }
        return true;
    }
    pid_t pid = fork();
    if (pid < 0) {
        send_code(-9015);
        return false;
    }
    if (pid > 0) {
        // The child owns the connection now: closed here without the module's close.
        svc_security_release(M.slot[kConn].sock_id);
        close(M.slot[kConn].sock_id);
        M.slot[kConn].open = 0;
        M.tunout = -1;
        return false;
    }
    M.tcp_child = true;
    // Plain closes: the master goes on using these. The local socket stays open here,
    // unread: forwarded requests leave from it.
    for (int i : {kUdp, kTcp}) {
        if (M.slot[i].open)
            close(M.slot[i].sock_id);
        M.slot[i].open = 0;
    }
    if (int r = open_tunnel(); r < 0) {
        SVCM_LOG("svcmaster", r, errno);
        _exit(1);
    }
    return true;
}

} // namespace

int open_local_slot()
{
    svc_sockaddr a = {};
    svcafunixsockaddr(&a.un, 0);
    int fd = svc_setup_socket(&a, SOCK_DGRAM, kRecvBuf, kSendBuf);
    if (fd < 0)
        return fd;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    // A requester that stops reading cannot hold the master for long.
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    M.slot[kLocal] = svc_socket{fd, 1, a.un, 0, 0};
    return 0;
}

int open_inet_slot(int kind)
{
    if (M.slot[kind].open)
        return 0;
    svc_sockaddr a = {};
    a.in.sin_family = AF_INET;
    a.in.sin_addr.s_addr = htonl(INADDR_ANY);
    if (int r = svcgetport(&a); r < 0) {
        SVCM_LOG("svcmaster", r, 0);
        return r;
    }
    int fd;
    if (kind == kUdp) {
        fd = svc_setup_socket(&a, SOCK_DGRAM, kRecvBuf, kSendBuf);
        int one = 1;
        if (fd >= 0)
            setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    } else {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRecvBuf, sizeof kRecvBuf);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuf, sizeof kSendBuf);
            if (bind(fd, &a.sa, sizeof a.in) != 0 || listen(fd, 1024) != 0) {
                close(fd);
                fd = -9053;
            }
        } else {
            fd = -9053;
        }
    }
    if (fd < 0) {
        SVCM_LOG("svcmaster", fd, errno);
        return fd;
    }
    struct sockaddr_un none = {};
    none.sun_family = AF_INET;
    M.slot[kind] = svc_socket{fd, 1, none, 0, kind == kTcp};
    need_security();
    return 0;
}

void close_slot(int i)
{
    if (!M.slot[i].open)
        return;
    svc_close_socket(&M.slot[i]);
    if (i == kConn)
        M.tunout = -1;
}

void close_all_slots()
{
    for (int i = 0; i < kSlots; ++i)
        close_slot(i);
}

int open_tunnel()
{
    close_slot(kTunnel);
    svc_sockaddr a;
    int fd = svc_setup_unique_socket(&a, SOCK_DGRAM, kRecvBuf, kSendBuf);
    if (fd < 0)
        return fd;
    M.slot[kTunnel] = svc_socket{fd, 1, a.un, 0, 0};
    return 0;
}

void relay_tunnel()
{
    if (!M.slot[kTunnel].open || M.tunout < 0)
        return;
    const int fd = M.slot[kTunnel].sock_id;
    const int64_t end = now_ms() + kRelayTimeout * 1000;
    std::vector<char> pkt;
    for (;;) {
        int64_t left = std::min<int64_t>(end - now_ms(), kRelayTimeout * 1000);
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        // The packet whole, whatever its length.
        ssize_t n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (n < 0)
            break;
        pkt.assign(static_cast<size_t>(n) + 1, 0);
        n = recv(fd, pkt.data(), pkt.size(), 0);
        if (n < 0 || svcsendtcppkt(M.tunout, pkt.data(), static_cast<int>(n)) < 0)
            break;
        int16_t cont = END;
        if (n >= static_cast<ssize_t>(sizeof(svchdr)))
            memcpy(&cont, pkt.data() + offsetof(svchdr, cont), 2);
        if (cont == END || cont == SVC_END_ALT)
            break;
    }
}

bool receive_request(int timeout_ms, const sigset_t *waitmask)
{
    close_slot(kTunnel);
    close_slot(kConn);
    M.tunout = -1;
    struct pollfd fds[3];
    int map[3], n = 0;
    for (int i : {kLocal, kUdp, kTcp}) {
        if (M.slot[i].open) {
            fds[n] = {M.slot[i].sock_id, POLLIN, 0};
            map[n++] = i;
        }
    }
    struct timespec ts, *tp = nullptr;
    if (timeout_ms >= 0) {
        ts.tv_sec = timeout_ms / 1000;
        ts.tv_nsec = (timeout_ms % 1000) * 1000000L;
        tp = &ts;
    }
    int r = ppoll(fds, static_cast<nfds_t>(n), tp, waitmask);
    if (r < 0) {
        if (errno != EINTR)
            SVCM_LOG("svcmaster", -9053, errno);
        return false;
    }
    int slot = -1;
    for (int i = 0; i < n && slot < 0; ++i)
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
            slot = map[i];
    if (slot < 0)
        return false;
    memset(M.buf, 0, sizeof M.buf);
    memset(&M.retaddr, 0, sizeof M.retaddr);
    M.peer_root = false;
    M.requid = 0;
    ssize_t len;
    if (slot == kTcp) {
        len = read_tcp();
    } else {
        M.retwhich = slot;
        len = read_datagram(slot);
        if (len < 0)
            SVCM_LOG("svcmaster", -9053, errno);
    }
    if (len <= 0)
        return false;
    M.len = static_cast<size_t>(len);
    decode_header(M.buf, M.len, M.req);
    if (M.retwhich == kConn && !split_tcp())
        return false;
    if (M.req.dversion != SVC_VERSION) {
        svcverrep v = {-9058, SVC_VERSION};
        send_reply(&v, sizeof v);
        return false;
    }
    if (!address_ok())
        return false;
    // The extension's fields are needed by the extended check.
    Request full;
    if (decode_request(M.buf, M.len, full) == 0)
        M.req = full;
    return extended_ok();
}

namespace {

// Sends a datagram to the requester from the given local address.
int send_from(int fd, const void *data, size_t len, struct in_addr from)
{
    struct iovec iov = {const_cast<void *>(data), len};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct in_pktinfo))] = {};
    struct msghdr mh = {};
    mh.msg_name = &M.retaddr.in;
    mh.msg_namelen = sizeof M.retaddr.in;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
    struct in_pktinfo info = {};
    info.ipi_spec_dst = from;
    memcpy(CMSG_DATA(c), &info, sizeof info);
    ssize_t n;
    do {
        n = sendmsg(fd, &mh, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -9053 : static_cast<int>(n);
}

} // namespace

int send_reply(const void *data, size_t len)
{
    int r;
    if (M.retwhich == kConn)
        r = M.tunout >= 0 ? svcsendtcppkt(M.tunout, data, static_cast<int>(len)) : -9053;
    else if (M.retaddr.sa.sa_family == AF_UNIX)
        r = svcsendpkt(M.slot[kLocal].sock_id, data, static_cast<int>(len), 0, &M.retaddr,
                       static_cast<int>(M.retaddrlen));
    else if (!M.slot[M.retwhich].open)
        r = -9053;
    else if (M.retwhich == kUdp && M.has_reply_src)
        r = send_from(M.slot[kUdp].sock_id, data, len, M.reply_src);
    else
        r = svcsendpkt(M.slot[M.retwhich].sock_id, data, static_cast<int>(len), 0, &M.retaddr,
                       sizeof M.retaddr.in);
    if (r < 0) {
        SVCM_LOG("svcmaster", -9053, errno);
        return -9014;
    }
    return 0;
}

int send_code(int code)
{
    int16_t c = static_cast<int16_t>(code);
    return send_reply(&c, sizeof c);
}

} // namespace svcm
