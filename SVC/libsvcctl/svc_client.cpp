// The requester's operations: one request packet from a socket of our own, then reply
// packets read from that same socket, each within 60 seconds, until a 2-byte code, a
// packet whose continuation ends the sequence, or an error. Every received packet is
// read into a zeroed buffer and every field of it is bounded by the bytes received; UDP
// replies count only when they come from the host asked, from a reserved port or the
// controller's own. A local status request's socket is kept for the process's next
// one (binding a socket file and removing it cost more than the request itself).
#include "svc_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// The holder of a status-report sequence.
struct svc_sbuf {
    svc_socket *h = nullptr;
    bool subsystem_asked = false; // the long form, asked of the subsystem itself
    char buf[SVCPKTMAX];
};

namespace {

using namespace svc;

// A local reply socket kept between the status requests of one process: its file
// (which the master checks a requester by) as it was when it was bound.
struct Kept {
    int fd;
    struct sockaddr_un addr;
    dev_t dev;
    ino_t ino;
};

// A connection handle with what only this file needs; callers see the svc_socket.
struct Conn {
    svc_socket s; // first: the caller's handle points here
    svc_sockaddr target;
    // A local socket whose replies come only from the master: it may serve the next
    // request once this one's sequence has ended, when nothing more can arrive on it.
    bool keepable;
    Kept kept;
};
static_assert(offsetof(Conn, s) == 0);

Conn *conn_of(svc_socket *h) { return reinterpret_cast<Conn *>(h); }

Conn *new_conn()
{
    Conn *c = static_cast<Conn *>(calloc(1, sizeof(Conn)));
    if (c != nullptr) {
        c->s.sock_id = -1;
        c->s.secure = svcflag_R ? 1 : 0;
    }
    return c;
}

// The kept sockets, at most a few (one per thread that asks at once). Never freed: the
// exit handler still reads them.
constexpr size_t kMaxKept = 4;
std::mutex kept_mutex;
std::vector<Kept> *kept = nullptr;

void drop(const Kept &k, bool remove_file)
{
    close(k.fd);
    if (remove_file)
        unlink(k.addr.sun_path);
}

// A forked child does not share the parent's sockets: they stay the parent's.
void kept_forget_in_child()
{
    if (kept == nullptr)
        return;
    for (const Kept &k : *kept)
        drop(k, false);
    kept->clear();
}

// Their files go when the process ends normally; a process killed leaves them for the
// master to sweep at its next start, as any requester killed in a request does.
void kept_remove_at_exit()
{
    std::lock_guard<std::mutex> g(kept_mutex);
    if (kept == nullptr)
        return;
    for (const Kept &k : *kept)
        drop(k, true);
    kept->clear();
}

// A kept socket whose file is still the one bound to it (a master that starts afresh
// renews the socket directory, and would not serve a requester without its file).
bool take_kept(Kept &out)
{
    std::lock_guard<std::mutex> g(kept_mutex);
    while (kept != nullptr && !kept->empty()) {
        out = kept->back();
        kept->pop_back();
        struct stat st;
        if (lstat(out.addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == out.dev &&
            st.st_ino == out.ino)
            return true;
        drop(out, false); // the file is gone, or is another socket's now
    }
    return false;
}

void keep(const Kept &k)
{
    std::lock_guard<std::mutex> g(kept_mutex);
    if (kept == nullptr) {
        kept = new (std::nothrow) std::vector<Kept>;
        if (kept == nullptr || pthread_atfork(nullptr, nullptr, kept_forget_in_child) != 0 ||
            atexit(kept_remove_at_exit) != 0) {
            drop(k, true);
            return;
        }
    }
    if (kept->size() >= kMaxKept) {
        drop(k, true);
        return;
    }
    kept->push_back(k);
}

// Ends a connection. clean: its sequence ended as the protocol ends one, so a kept
// socket may serve again; otherwise (a time-out, a broken or abandoned sequence) a
// late packet could still come to it, and it goes.
void end_conn(svc_socket **h, bool clean = false)
{
    if (h == nullptr || *h == nullptr)
        return;
    Conn *c = conn_of(*h);
    if (clean && c->keepable && c->s.open)
        keep(c->kept);
    else
        svc_close_socket(*h);
    free(c);
    *h = nullptr;
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A UDP reply counts when it comes from a reserved port (only root sends from one; a
// subsystem's reply may leave its host by another address than the one we asked) or
// from the controller's own port of the host asked.
bool from_peer(const Conn *c, const svc_sockaddr &from)
{
    if (c->target.sa.sa_family != AF_INET)
        return true; // local replies: only root and its group may reach our socket
    if (from.sa.sa_family != AF_INET)
        return false;
    if (ntohs(from.in.sin_port) < 1024)
        return true;
    return from.in.sin_addr.s_addr == c->target.in.sin_addr.s_addr && from.in.sin_port == c->target.in.sin_port;
}

bool from_master(const svc_sockaddr &from, socklen_t len)
{
    const size_t path = offsetof(struct sockaddr_un, sun_path);
    return from.sa.sa_family == AF_UNIX && len > path &&
           strncmp(from.un.sun_path, SVC_MASTER_PATH, len - path) == 0 &&
           strnlen(from.un.sun_path, len - path) == strlen(SVC_MASTER_PATH);
}

// One reply packet into buf (zeroed first, at most size bytes): its length or a code.
int receive(svc_socket *h, char *buf, int size)
{
    if (size < 0)
        size = 0;
    memset(buf, 0, static_cast<size_t>(size));
    if (h->stream)
        return svcrecvtcppkt(h->sock_id, buf, size, kReplyTimeout);
    Conn *c = conn_of(h);
    const int64_t deadline = now_ms() + kReplyTimeout * 1000;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return -9056;
        // A kept socket waits in the receive itself (its time-out is set on it): one
        // system call per packet.
        if (!c->keepable) {
            struct pollfd p = {h->sock_id, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return -9053;
            if (r == 0)
                return -9056;
        }
        svc_sockaddr from = {};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(h->sock_id, buf, static_cast<size_t>(size), 0, &from.sa, &fl);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -9056;
        if (c->keepable ? from_master(from, fl) : from_peer(c, from))
            return static_cast<int>(n);
        memset(buf, 0, static_cast<size_t>(size)); // not from the one asked: not a reply
    }
}

int send_request(svc_socket *h, const void *pkt, int len)
{
    Conn *c = conn_of(h);
    int r = h->stream ? svcsendtcppkt(h->sock_id, pkt, len)
                      : svcsendpkt(h->sock_id, pkt, len, 0, &c->target, svc_what_sockaddr_size(&c->target));
    return r < 0 ? -9053 : r;
}

// Opens a new connection for a request of up to sndbuf bytes: 0 or a code.
int open_conn(svc_socket **out, const char *host, int sndbuf)
{
    Conn *c = new_conn();
    if (c == nullptr)
        return -9016;
    int r = open_requester(&c->s, &c->target, host, kRecvBuf, sndbuf, false);
    if (r < 0) {
        free(c);
        return r;
    }
    *out = &c->s;
    return 0;
}

// A name field as a message shows it: a group without its 0x01, all as "".
std::string shown_name(const char *name)
{
    std::string n = field(name, SVC_NAMESZ);
    if (!n.empty() && n[0] == SVC_GROUP_PREFIX)
        return n.substr(1);
    return !n.empty() && n[0] == SVC_ALL_NAME ? "" : n;
}

int16_t get16(const char *p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

int32_t get32(const char *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Opens a connection for one exchange and sends its request: 0, or a code with no
// handle left. A local request goes to the master's socket without asking first whether
// a master is active: only when no master takes it is the master's state asked, with
// the wait for a master that is starting, and the request sent once more to it.
int start_exchange(svc_socket **h, const char *host, const void *pkt, int len, int sndbuf)
{
    *h = nullptr;
    int r = open_conn(h, host, sndbuf);
    if (r < 0)
        return r;
    if (send_request(*h, pkt, len) >= 0)
        return 0;
    const bool local = conn_of(*h)->target.sa.sa_family == AF_UNIX;
    r = -9053;
    if (local && !active_svcmaster())
        r = -9001;
    else if (local && send_request(*h, pkt, len) >= 0)
        return 0;
    end_conn(h);
    return r;
}

std::atomic<unsigned> master_exchanges{0};

// The same for a request to the local master whose replies come from it alone: on a
// socket kept from an earlier request of this process when there is one (a master that
// is not there any more refuses the send, and a fresh socket then asks as the first
// one did). A process that asks a second time is one that goes on asking: from then on
// the socket is kept for the next request when the sequence ends. One that asks once
// (a command, a daemon at its start) holds nothing afterwards.
int start_master_exchange(svc_socket **h, const char *host, const void *pkt, int len, int sndbuf)
{
    *h = nullptr;
    if (host != nullptr && *host != '\0')
        return start_exchange(h, host, pkt, len, sndbuf);
    Kept k;
    while (take_kept(k)) {
        Conn *c = new_conn();
        if (c == nullptr) {
            drop(k, true);
            return -9016;
        }
        c->s.sock_id = k.fd;
        c->s.open = 1;
        c->s.sun = k.addr;
        c->keepable = true;
        c->kept = k;
        svcafunixsockaddr(&c->target.un, 0);
        *h = &c->s;
        if (send_request(*h, pkt, len) >= 0)
            return 0;
        end_conn(h); // a kept socket that cannot send any more
    }
    int r = start_exchange(h, host, pkt, len, sndbuf);
    if (r < 0 || master_exchanges.fetch_add(1, std::memory_order_relaxed) == 0)
        return r;
    Conn *c = conn_of(*h);
    struct stat st;
    const struct timeval wait = {kReplyTimeout, 0};
    if (c->s.sun.sun_family == AF_UNIX && lstat(c->s.sun.sun_path, &st) == 0 &&
        setsockopt(c->s.sock_id, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0) {
        c->keepable = true;
        c->kept = Kept{c->s.sock_id, c->s.sun, st.st_dev, st.st_ino};
    }
    return 0;
}

// Reads one reply packet of a sequence: 1 and its length in n for a packet with a
// header, 0 and the code in n for a 2-byte reply, a negative code when none came or
// it is too short for its header. Anything but 1 ends the sequence.
int read_reply(svc_socket **h, char *reply, int size, int *typerequest, int &n)
{
    n = receive(*h, reply, size);
    if (n >= static_cast<int>(sizeof(svchdr)))
        return 1;
    *typerequest = END;
    end_conn(h, n == 2); // a 2-byte code is the whole answer
    if (n == 2) {
        n = get16(reply);
        return 0;
    }
    return n < 0 ? n : -9011;
}

bool extended() { return svcargusername[0] != '\0'; }

void fill_ext(svcextreq &x)
{
    put_field(x.xuname, sizeof x.xuname, svcargusername);
    const char *pass = svcarguserpass[0] ? svcarguserpass : getenv("SVC_PASSWORD");
    put_field(x.xupass, sizeof x.xupass, pass ? pass : "");
}

void fill_demnreq(demnreq &d, int action, pid_t pid, const char *name)
{
    d.action = static_cast<int16_t>(action);
    d.dversion = SVC_VERSION;
    d.pid = static_cast<int32_t>(pid);
    put_name(d.subsysname, name);
}


// Fields of a received svcrep of n bytes (the buffer holds zeros past n).
int16_t rep_cont(const char *p, int n) { return n >= 118 ? get16(p + offsetof(svchdr, cont)) : int16_t(END); }
int16_t rep_rtncode(const char *p, int n)
{
    return n >= 120 ? get16(p + offsetof(svcrep, svrreply.rtncode)) : 0;
}
std::string rep_text(const char *p, int n, size_t off, size_t size)
{
    if (n <= static_cast<int>(off))
        return "";
    return field(p + off, std::min(size, static_cast<size_t>(n) - off));
}

// The reply buffer's objname after a 2-byte error: the name, or the pid in decimal.
void name_error(char *reply, int size, const char *name, pid_t pid)
{
    if (size >= static_cast<int>(sizeof(svchdr)))
        memset(reply + offsetof(svchdr, cont), 0, 2);
    if (size < static_cast<int>(offsetof(svcrep, svrreply.objname) + SVC_NAMESZ))
        return;
    char text[SVC_NAMESZ];
    if (name != nullptr && *name != '\0')
        put_field(text, sizeof text, name);
    else
        snprintf(text, sizeof text, "%d", static_cast<int>(pid));
    memcpy(reply + offsetof(svcrep, svrreply.objname), text, sizeof text);
}

svc_socket *plain_srqt = nullptr, *plain_stat = nullptr;
svc_sbuf *plain_sbuf = nullptr;

} // namespace

namespace svc {

std::string continued_line(const char *pkt, size_t len)
{
    return rep_text(pkt, static_cast<int>(len), offsetof(svcrep, svrreply.rtnmsg), 256) + "\n";
}

std::string format_status(const char *pkt, size_t len)
{
    std::string out;
    if (len < sizeof(svchdr))
        return out;
    const size_t entries = (len - sizeof(svchdr)) / sizeof(statcode);
    char state[SVC_MSGMAX];
    for (size_t i = 0; i < entries; ++i) {
        const char *e = pkt + sizeof(svchdr) + i * sizeof(statcode);
        out += field(e + offsetof(statcode, objname), SVC_NAMESZ);
        out += ' ';
        out += halve_percents(field(e + offsetof(statcode, objtext), 64));
        out += ' ';
        state_text(get16(e + offsetof(statcode, status)), state);
        out += state;
        out += '\n';
    }
    return out;
}

} // namespace svc

extern "C" {

ZT_EXPORT int svcsrqt_r(const char *host, const char *subsysname, pid_t pid, short reqlen, const char *req,
                        short *replen, char *reply, int startflag, int *typerequest, svc_socket **handle)
{
    if (typerequest == nullptr || replen == nullptr || reply == nullptr || handle == nullptr)
        return -9009;
    if (*typerequest == NEWREQUEST) {
        if (reqlen > SVC_REQMAX || reqlen < 0)
            return -9123;
        *handle = nullptr;
        sndreq pkt = {};
        fill_demnreq(pkt.demnreq, (startflag ? START_AND_REQUEST : REQUEST) | (reqlen == 1380 ? SVC_EXTENDED : 0),
                     pid, subsysname);
        pkt.replen = *replen;
        pkt.reqlen = reqlen;
        if (reqlen > 0 && req != nullptr)
            memcpy(pkt.req, req, static_cast<size_t>(reqlen));
        const int len = static_cast<int>(offsetof(sndreq, req)) + reqlen;
        if (int r = start_exchange(handle, host, &pkt, len, len))
            return r;
    } else if (*handle == nullptr || !(*handle)->open) {
        return -9009;
    }
    int n, cont;
    for (;;) {
        int got = read_reply(handle, reply, *replen, typerequest, n);
        if (got == 0)
            name_error(reply, *replen, subsysname, pid);
        if (got <= 0)
            return got < 0 ? got : n;
        cont = rep_cont(reply, n);
        if (cont < END || cont > SVC_END_ALT || cont == NEWREQUEST)
            cont = END; // no continuation a reply may carry: the sequence ends here
        *typerequest = cont;
        if (cont != CONTINUED)
            break;
        std::string line = continued_line(reply, static_cast<size_t>(n));
        fwrite(line.data(), 1, line.size(), stdout);
        fflush(stdout);
    }
    const int16_t rc = rep_rtncode(reply, n);
    *replen = static_cast<short>(n);
    if (rc < 0 || cont != STATUS_CONTINUED)
        end_conn(handle);
    return rc < 0 ? rc : 0;
}

ZT_EXPORT int svcsrqt(const char *host, const char *subsysname, pid_t pid, short reqlen, const char *req,
                      short *replen, char *reply, int startflag, int *typerequest)
{
    if (typerequest != nullptr && *typerequest == NEWREQUEST)
        end_conn(&plain_srqt); // a sequence left unfinished gives way to the new one
    return svcsrqt_r(host, subsysname, pid, reqlen, req, replen, reply, startflag, typerequest, &plain_srqt);
}

ZT_EXPORT int svcstat_r(const char *host, const char *subsysname, pid_t pid, short *replen, char *reply,
                        int *typerequest, svc_socket **handle)
{
    if (typerequest == nullptr || replen == nullptr || reply == nullptr || handle == nullptr)
        return -9009;
    if (*typerequest == NEWREQUEST) {
        *handle = nullptr;
        stopstatx pkt = {};
        fill_demnreq(pkt.demnreq, STATUS | (extended() ? SVC_EXTENDED : 0), pid, subsysname);
        pkt.parm1 = 0;
        pkt.parm2 = *replen;
        int len = static_cast<int>(sizeof(stopstat));
        if (extended()) {
            fill_ext(pkt.extreq);
            len = sizeof pkt;
        }
        if (int r = start_master_exchange(handle, host, &pkt, len, sizeof(stopstatx)))
            return r;
    } else if (*handle == nullptr || !(*handle)->open) {
        return -9009;
    }
    int n;
    int got = read_reply(handle, reply, *replen, typerequest, n);
    if (got <= 0)
        return got < 0 ? got : n;
    *typerequest = rep_cont(reply, n);
    const bool ended = *typerequest == END || *typerequest == SVC_END_ALT;
    if (*typerequest < END || *typerequest > SVC_END_ALT || *typerequest == NEWREQUEST)
        *typerequest = END;
    if (*typerequest != STATUS_CONTINUED)
        end_conn(handle, ended);
    *replen = static_cast<short>(n);
    return 0;
}

ZT_EXPORT int svcstat(const char *host, const char *subsysname, pid_t pid, short *replen, char *reply,
                      int *typerequest)
{
    if (typerequest != nullptr && *typerequest == NEWREQUEST)
        end_conn(&plain_stat);
    return svcstat_r(host, subsysname, pid, replen, reply, typerequest, &plain_stat);
}

ZT_EXPORT void svcstathdr(char *first, char *second)
{
    char msg[SVC_MSGMAX];
    svc_get_msg_r(kCatSetHeading, 1, kStatusHeading, msg);
    const char *colon = strchr(msg, ':');
    std::string a = colon ? std::string(msg, static_cast<size_t>(colon - msg)) : std::string(msg);
    std::string b = colon ? std::string(colon + 1) : std::string();
    if (!a.empty())
        a.pop_back();
    if (first)
        strcpy(first, a.c_str());
    if (second)
        strcpy(second, b.c_str());
}

ZT_EXPORT int svcsbuf_r(const char *host, int objtype, const char *subsysname, const char *subsvrobj, pid_t pid,
                        int parm, int printmode, char **text, int *typerequest, svc_sbuf **handle)
{
    if (text == nullptr || typerequest == nullptr || handle == nullptr)
        return -9009;
    *text = nullptr;
    svc_sbuf *hold;
    if (*typerequest == NEWREQUEST) {
        hold = new (std::nothrow) svc_sbuf;
        if (hold == nullptr) {
            if (printmode == 1)
                svcerr(SVC_KIND_ANY, -9016, 1, subsysname, nullptr, nullptr, nullptr);
            return -9016;
        }
        *handle = hold;
        hold->subsystem_asked = !(objtype == SVC_SUBSYS_OBJ && parm == 0);
    } else if ((hold = *handle) == nullptr) {
        return -9009;
    }
    short replen = SVCPKTMAX;
    int r;
    if (!hold->subsystem_asked) {
        r = svcstat_r(host, subsysname, pid, &replen, hold->buf, typerequest, &hold->h);
    } else {
        subxreq req = {};
        req.subreq.object = static_cast<int16_t>(objtype);
        req.subreq.action = SVC_SUB_STATUS;
        req.subreq.parm1 = static_cast<int16_t>(parm);
        req.subreq.parm2 = SVCPKTMAX;
        put_field(req.subreq.objname, SVC_NAMESZ, objtype == SVC_SUBSYS_OBJ ? subsysname : subsvrobj);
        short reqlen = sizeof(subreq);
        if (extended()) {
            req.subreq.action |= SVC_EXTENDED;
            fill_ext(req.extreq);
            reqlen = sizeof(subxreq);
        }
        r = svcsrqt_r(host, subsysname, pid, reqlen, reinterpret_cast<char *>(&req), &replen, hold->buf, 0,
                      typerequest, &hold->h);
    }
    if (r < 0) {
        std::string name = rep_text(hold->buf, SVCPKTMAX, offsetof(svcrep, svrreply.objname), SVC_NAMESZ);
        if (name.empty() && subsysname != nullptr)
            name = shown_name(subsysname); // a code from the master names nothing
        std::string msg = rep_text(hold->buf, SVCPKTMAX, offsetof(svcrep, svrreply.rtnmsg), 256);
        if (printmode == 1)
            svcerr(SVC_KIND_ANY, r, 1, r == -9054 ? host : name.c_str(), nullptr, nullptr, msg.c_str());
        else if (hold->subsystem_asked)
            *text = strdup(msg.c_str());
        end_conn(&hold->h);
        delete hold;
        *handle = nullptr;
        return r;
    }
    if (*typerequest == END || *typerequest == SVC_END_ALT) {
        end_conn(&hold->h);
        delete hold;
        *handle = nullptr;
        return 0;
    }
    std::string lines = format_status(hold->buf, static_cast<size_t>(replen));
    *text = strdup(lines.c_str());
    if (*text == nullptr)
        return -9016;
    return static_cast<int>(lines.size());
}

ZT_EXPORT int svcsbuf(const char *host, int objtype, const char *subsysname, const char *subsvrobj, pid_t pid,
                      int parm, int printmode, char **text, int *typerequest)
{
    if (typerequest != nullptr && *typerequest == NEWREQUEST && plain_sbuf != nullptr) {
        end_conn(&plain_sbuf->h);
        delete plain_sbuf;
        plain_sbuf = nullptr;
    }
    return svcsbuf_r(host, objtype, subsysname, subsvrobj, pid, parm, printmode, text, typerequest, &plain_sbuf);
}

ZT_EXPORT int svcstop(const char *host, const char *subsysname, pid_t pid, int stoptype, short *replen,
                      char *reply, int printmode)
{
    if (stoptype != NORMAL && stoptype != FORCED && stoptype != CANCEL)
        return -9007;
    if (replen == nullptr || reply == nullptr)
        return -9007;
    stopstatx pkt = {};
    fill_demnreq(pkt.demnreq, STOP | (extended() ? SVC_EXTENDED : 0), pid, subsysname);
    pkt.parm1 = static_cast<int16_t>(stoptype);
    int len = static_cast<int>(sizeof(stopstat));
    if (extended()) {
        fill_ext(pkt.extreq);
        len = sizeof pkt;
    }
    svc_socket *h = nullptr;
    int r = start_exchange(&h, host, &pkt, len, sizeof(stopstatx));
    if (r < 0)
        return r;
    const int size = std::min<int>(*replen, sizeof(svcrep));
    int n = receive(h, reply, size);
    if (n < 2 || get16(reply) < 0) {
        r = n < 0 ? n : n < 2 ? -9011 : get16(reply);
        end_conn(&h);
        return r;
    }
    const int count = get16(reply);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        n = receive(h, reply, size);
        if (n < 0) {
            result = n;
            break;
        }
        const int16_t rc = rep_rtncode(reply, n);
        result = n == 2 ? get16(reply) : rc < 0 ? rc : -9044;
        *replen = static_cast<short>(n);
        if (printmode == 1) {
            std::string name = rep_text(reply, n, offsetof(svcrep, svrreply.objname), SVC_NAMESZ);
            std::string msg = rep_text(reply, n, offsetof(svcrep, svrreply.rtnmsg), 256);
            if (n == 2 && name.empty())
                name = subsysname ? shown_name(subsysname) : "";
            svcerr(SVC_KIND_ANY, result, 1, name.c_str(), nullptr, nullptr, msg.c_str());
            result = 0;
        }
    }
    end_conn(&h);
    return result;
}

ZT_EXPORT int svcstrt(const char *host, const char *subsysname, const char *env, const char *args, pid_t pid,
                      int printmode)
{
    const size_t elen = env ? strlen(env) : 0, alen = args ? strlen(args) : 0;
    if (elen + alen > SVC_STRTTEXTMAX)
        return alen >= SVC_ARGMAX + 2 ? -9112 : -9113;
    startx pkt = {};
    fill_demnreq(pkt.demnreq, START | (extended() ? SVC_EXTENDED : 0), pid, subsysname);
    pkt.envlen = static_cast<int16_t>(elen);
    pkt.parmlen = static_cast<int16_t>(alen);
    pkt.rstrt = 0;
    char *parm = pkt.parm;
    int len = static_cast<int>(offsetof(start, parm));
    if (extended()) {
        // startx: the extension where start has its text, the text after it.
        fill_ext(pkt.extreq);
        len = static_cast<int>(offsetof(startx, parm));
    } else {
        parm = reinterpret_cast<char *>(&pkt) + offsetof(start, parm);
    }
    if (alen)
        memcpy(parm, args, alen);
    if (elen)
        memcpy(parm + alen, env, elen);
    len += static_cast<int>(alen + elen);
    svc_socket *h = nullptr;
    int r = start_exchange(&h, host, &pkt, len, sizeof(startx));
    if (r < 0)
        return r;
    char buf[sizeof(strtreply)];
    int n = receive(h, buf, sizeof buf);
    if (n < 2 || get16(buf) <= 0) {
        r = n < 0 ? n : n < 2 ? -9011 : get16(buf);
        end_conn(&h);
        return r;
    }
    const int count = get16(buf);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        n = receive(h, buf, sizeof buf);
        if (n < 0) {
            result = n;
            break;
        }
        result = n == 2 ? get16(buf) : get32(buf);
        if (printmode == 1) {
            std::string name = n == 2 ? (subsysname ? shown_name(subsysname) : "")
                                      : field(buf + offsetof(strtreply, subsysname),
                                              std::min<size_t>(SVC_NAMESZ, n > 4 ? size_t(n) - 4 : 0));
            if (result <= 0) {
                svcerr(SVC_KIND_ANY, result, 1, name.c_str(), nullptr, nullptr, nullptr);
            } else {
                char pidtext[16];
                snprintf(pidtext, sizeof pidtext, "%d", result);
                svcerr(SVC_KIND_ANY, -9059, 1, name.c_str(), pidtext, nullptr, nullptr);
            }
        }
    }
    end_conn(&h);
    return printmode == 1 ? 0 : result;
}

ZT_EXPORT int tellsvc(int action, const char *name)
{
    if (!is_active_svcmaster())
        return -9001;
    svc_sockaddr mine, to;
    int fd = svc_setup_unique_socket(&mine, SOCK_DGRAM, 0, sizeof(demnreq));
    if (fd < 0)
        return fd;
    demnreq pkt = {};
    fill_demnreq(pkt, action, 0, name);
    memset(&to, 0, sizeof to);
    svcafunixsockaddr(&to.un, 0);
    int r = svcsendpkt(fd, &pkt, sizeof pkt, 0, &to, svc_what_sockaddr_size(&to));
    if (r < 0)
        svcelog(name, 0, -9053, errno, __FILE__, __LINE__);
    close(fd);
    unlink(mine.un.sun_path);
    return r;
}

ZT_EXPORT int svcaddinet(void) { return tellsvc(OPEN_UDP, ""); }
ZT_EXPORT int svcdelinet(void) { return tellsvc(CLOSE_UDP, ""); }
ZT_EXPORT int svcaddtcpinet(void) { return tellsvc(OPEN_TCP, ""); }
ZT_EXPORT int svcdeltcpinet(void) { return tellsvc(CLOSE_TCP, ""); }

} // extern "C"
