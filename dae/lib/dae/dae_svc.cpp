// Controller requests inside a daemon: the choice of signals, the master's message
// queue or its datagram socket, the set-up dae_init runs under the master, and
// dae_SVC_req, which reads one request, hands it to the daemon's handler by action and
// answers the requester directly (the return header says where). A request is obeyed
// only from the controller's own sockets; the master sends from "/dev/SVC".
#include "dae_int.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>

// Setters called before start-up record a choice in the shared profile, and
// dae_SVC_init__INTERNAL__ later turns it into signal actions, an open queue or a moved socket,
// leaving the id in dae_SVC_d__INTERNAL__. From then on dae_SVC_req reads one packet into the
// static buffer, and the dispatcher splits it into the static return header and subsystem request,
// which the serving functions and SVC_reply read. Those statics stay in use until the final reply
// is out, so requests must be served one at a time. Init must run before the first read, since it
// also sets the buffer length.
static_assert(sizeof(sockaddr_un) == 110, "the controller's local addresses are 110 bytes");

// Queue id or socket descriptor, depending on P.mode; -1 in signal mode.
int dae_SVC_d__INTERNAL__ = -1;
int dae_SVC_reqbuf_len__INTERNAL__ = 160;
// A pointer rather than a direct call, so that the fuzz target can check reply packets instead of
// sending them.
int (*dae_reply_send__INTERNAL__)(const struct svchdr *, char *, int, int) = svcsrpy;

namespace {

dae_profile &P = dae_prof__INTERNAL__;

constexpr int kReqLen = sizeof(svcreq);                        // 156
constexpr int kBufMax = 2000;                                  // with an other-request handler
constexpr int kRcNotSupported = -9129, kRcNotUnderstood = -9087; // controller codes
constexpr int kRcBadAddress = -9032;

// The request buffer: a queue message's type word, then the packet as read, room for
// the extended data of the longest request the buffer takes and the NUL behind it.
struct {
    // msgrcv stores the type word here and the text right behind it, while recvfrom is given pkt
    // directly, so the request starts at pkt[0] in both modes. The longest read is 1996 bytes, and
    // pkt has 1997, which leaves pkt[n] free for the NUL.
    long mtype;
    char pkt[kBufMax - 4 + 1];
} SVC_reqbuf;

// The request being served: its return header and its subsystem request.
svchdr SVC_hdr;
subreq SVC_sub;

// Clears the communication choice; only the blocking flag survives a setter.
void clear_choice()
{
    const int block = P.block;
    P.mode = DAE_MODE_SIG;
    P.normal_sig = P.forced_sig = 0;
    P.sig_normal = P.sig_forced = P.cancel = nullptr;
    P.restart = 0;
    P.stop_normal = P.stop_forced = nullptr;
    P.trace_begin = nullptr;
    P.trace_end = P.refresh = P.long_status = nullptr;
    P.other_req = nullptr;
    P.key = 0;
    P.mtype = 0;
    // Negative means no particular descriptor is wanted; SVC_init_sock then takes the lowest free
    // one from 3.
    P.wanted_fd = -1;
    P.ret = nullptr;
    P.block = block;
}

// A template because the queue and socket tables are separate types with the same member names.
// The pointers are copied, so the caller's table need not outlive the setter; a null table leaves
// the slots null as clear_choice set them.
template <typename Table> void take_table(const Table *t)
{
    if (t == nullptr)
        return;
    P.stop_normal = t->dae_stop_normal;
    P.stop_forced = t->dae_stop_forced;
    P.cancel = t->dae_stop_cancel;
    P.trace_begin = t->dae_trace_begin;
    P.trace_end = t->dae_trace_end;
    P.refresh = t->dae_refresh;
    P.long_status = t->dae_long_status;
    P.other_req = t->dae_other_req;
}

// Returns 0, or 11, the code dae_init documents for controller communication; the set-up functions
// pass it on unchanged.
int sig_action(int sig, void (*handler)(int), const sigset_t &mask, int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_mask = mask;
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, nullptr) != 0) {
        DAE_FAIL_CALL("sigaction");
        return 11;
    }
    return 0;
}

int cancel_on_sigterm()
{
    sigset_t empty;
    sigemptyset(&empty);
    return sig_action(SIGTERM, P.cancel ? P.cancel : SIG_DFL, empty, P.restart ? SA_RESTART : 0);
}

// Stands in for a missing stop handler in signal mode. _exit is async-signal-safe, whereas exit
// would run atexit handlers and flush stdio from within a signal handler.
void exit_handler(int) { _exit(0); }

// ---- Set-up of each mode --------------------------------------------------------------

int SVC_init_sig()
{
    // The cast turns a negative number into a huge one, so a single comparison refuses both -1 and
    // 31. Zero passes and means that no signal is used for that stop.
    if (static_cast<unsigned>(P.normal_sig) > 30 || static_cast<unsigned>(P.forced_sig) > 30) {
        DAE_FAIL("DAE_EM_SVC_SIG");
        return 11;
    }
    // Both stop signals are blocked while either handler runs, so a forced stop cannot interrupt a
    // normal one halfway, or the reverse.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {P.normal_sig, P.forced_sig})
        if (sig != 0)
            sigaddset(&mask, sig);
    const int flags = P.restart ? SA_RESTART : 0;
    struct Stop {
        int sig;
        void (*handler)(int);
        bool normal;
    };
    // A signal can have just one action, so slots that share a number must agree on the handler.
    // With both stops on SIGTERM, the normal, forced and cancel handlers must be the same pointer,
    // as dae_init_term_sig arranges; a differing one gives 11. A handler given for signal 0 is
    // refused too, as it could not be called.
    for (const Stop &s : {Stop{P.normal_sig, P.sig_normal, true}, Stop{P.forced_sig, P.sig_forced, false}}) {
        bool ok = true;
        if (s.sig == 0)
            ok = s.handler == nullptr;
        else if (s.sig == SIGTERM)
            ok = s.handler == P.cancel;
        else if (s.normal && s.sig == P.forced_sig)
            ok = s.handler == P.sig_forced;
        if (!ok) {
            DAE_FAIL("DAE_EM_SVC_SIG");
            return 11;
        }
        if (s.sig != 0)
            if (int r = sig_action(s.sig, s.handler ? s.handler : exit_handler, mask, flags))
                return r;
    }
    // Runs after the loop, so where a stop signal is SIGTERM this call has the last word on its
    // action.
    return sig_action(SIGTERM, P.cancel ? P.cancel : SIG_DFL, mask, flags);
}

// Four bytes of the length are not used for the packet: 160 leaves 156, exactly one request
// without extended data, and 2000 leaves 1996, so up to 1840 bytes of extended data.
void init_reqbuf() { dae_SVC_reqbuf_len__INTERNAL__ = P.other_req != nullptr ? kBufMax : 160; }

int SVC_init_msq()
{
    if (geteuid() != 0 && getegid() != 0) {
        DAE_FAIL("DAE_EM_SVC_MSQ_PERM");
        return 11;
    }
    init_reqbuf();
    // Without IPC_CREAT the queue must exist already; 0660 is then just the access asked for.
    const int q = msgget(P.key, 0660);
    if (q < 0) {
        DAE_FAIL_CALL("msgget");
        return 11;
    }
    // A queue carries no sender: nobody but the master (root) and the daemon's own
    // user and group may put requests on it.
    msqid_ds ds = {};
    // IPC_SET also writes owner, group and size limit, so the present values are fetched first and
    // the mode alone is changed: 0666 becomes 0660.
    if (msgctl(q, IPC_STAT, &ds) != 0) {
        DAE_FAIL_CALL("msgctl");
        return 11;
    }
    if (ds.msg_perm.mode & 0007) {
        ds.msg_perm.mode &= ~0007;
        if (msgctl(q, IPC_SET, &ds) != 0) {
            DAE_FAIL_CALL("msgctl");
            return 11;
        }
    }
    dae_SVC_d__INTERNAL__ = q;
    return cancel_on_sigterm();
}

// Adds bits to a descriptor's status flags (kind 0) or descriptor flags (kind 1).
int set_file_flags(int fd, int kind, int bits)
{
    if (kind != 0 && kind != 1) {
        DAE_FAIL("DAE_EM_FLAGSET");
        return 11;
    }
    const int get = kind == 0 ? F_GETFL : F_GETFD, set = kind == 0 ? F_SETFL : F_SETFD;
    // The present flags are read and the new bits ORed in, because F_SETFL and F_SETFD replace the
    // whole set.
    const int flags = fcntl(fd, get);
    if (flags < 0 || fcntl(fd, set, flags | bits) < 0) {
        DAE_FAIL_CALL("fcntl");
        return 11;
    }
    return 0;
}

int SVC_init_sock()
{
    if (geteuid() != 0 && getegid() != 0) {
        DAE_FAIL("DAE_EM_SVC_SOCK_PERM");
        return 11;
    }
    init_reqbuf();
    sockaddr_un own = {};
    socklen_t len = sizeof own;
    // The address is not used; the call fails when descriptor 0 is not a socket, and that ends the
    // set-up before anything is moved.
    if (getsockname(0, reinterpret_cast<sockaddr *>(&own), &len) != 0) {
        DAE_FAIL_CALL("getsockname");
        return 11;
    }
    if (P.wanted_fd >= 0 && P.wanted_fd <= 2) {
        DAE_FAIL("DAE_EM_SVC_SOCK_FD");
        return 11;
    }
    // F_DUPFD returns the lowest free descriptor at or above the number given. If 7 is wanted but
    // taken, the result may be 8; the comparison below then closes the copy and fails instead of
    // handing over another number.
    const int fd = fcntl(0, F_DUPFD, P.wanted_fd < 0 ? 3 : P.wanted_fd);
    if (fd < 0) {
        DAE_FAIL_CALL("fcntl");
        return 11;
    }
    if (P.wanted_fd >= 0 && fd != P.wanted_fd) {
        close(fd);
        DAE_FAIL("DAE_EM_SVC_SOCK_DUP");
        return 11;
    }
    if (close(0) != 0) {
        // Saved because the close of the copy may overwrite errno before the failure is recorded.
        const int e = errno;
        close(fd);
        DAE_FAIL_CALL_ERR("close", e);
        return 11;
    }
    // O_NONBLOCK belongs to the open socket itself, but close-on-exec belongs to the descriptor,
    // and F_DUPFD leaves it clear on the copy, so it has to be set here.
    int r = P.block ? 0 : set_file_flags(fd, 0, O_NONBLOCK);
    if (r == 0)
        r = set_file_flags(fd, 1, FD_CLOEXEC);
    if (r != 0) {
        close(fd);
        return r;
    }
    dae_SVC_d__INTERNAL__ = fd;
    return cancel_on_sigterm();
}

// ---- Serving a request ----------------------------------------------------------------

// The final reply: return code, object type, the request's object name and a message.
void SVC_reply(int rtncode, int objtype, const char *msg)
{
    // Zeroed first, so that the unused bytes go out as zeros and the object name, copied to at
    // most one byte less than its field, stays terminated.
    svcrep rep;
    memset(&rep, 0, sizeof rep);
    rep.svrreply.rtncode = static_cast<int16_t>(rtncode);
    rep.svrreply.objtype = static_cast<int16_t>(objtype);
    memcpy(rep.svrreply.objname, SVC_sub.objname, strnlen(SVC_sub.objname, sizeof rep.svrreply.objname - 1));
    // A null message counts as empty and still sends its NUL. A text of 5 characters gives a
    // length of sizeof rep - 250; a longer text is cut to 255 characters.
    const size_t n = msg != nullptr ? strnlen(msg, sizeof rep.svrreply.rtnmsg - 1) : 0;
    memcpy(rep.svrreply.rtnmsg, msg != nullptr ? msg : "", n);
    // The packet less its 256-byte message field, plus the message and its NUL.
    const int length = static_cast<int>(sizeof rep - sizeof rep.svrreply.rtnmsg + n + 1);
    dae_reply_send__INTERNAL__(&SVC_hdr, reinterpret_cast<char *>(&rep), length, END);
}

// Runs a handler with the streams open, then replies 0, or -1 with the error text.
// A handler that throws (a C++ daemon's) fails the request rather than the caller.
template <typename Fn> void run_and_reply(bool with_status, Fn fn)
{
    // The order matters: the streams open before the handler can write, closing them yields the
    // collected error text, and the final reply, marked END, goes last. Closing also happens after
    // a throw. Error text alone is enough to turn the result into -1.
    dae_output_open__INTERNAL__(&SVC_hdr, with_status);
    bool ok = true;
    try {
        fn();
    } catch (...) {
        ok = false;
    }
    const char *error = nullptr;
    dae_output_close__INTERNAL__(&error);
    SVC_reply(ok && error == nullptr ? 0 : -1, SVC_SUBSYS_OBJ, error);
}

void SVC_stop()
{
    const int type = SVC_sub.parm1;
    if (type != NORMAL && type != FORCED) {
        SVC_reply(kRcNotUnderstood, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    // The master hears of success before the daemon starts to stop.
    SVC_reply(0, SVC_SUBSYS_OBJ, nullptr);
    // A null slot ends the process through exit, so atexit handlers run here, unlike in signal
    // mode. Whatever the handler throws is swallowed, since the requester already has its answer.
    void (*handler)() = type == NORMAL ? P.stop_normal : P.stop_forced;
    if (handler == nullptr)
        exit(0);
    try {
        handler();
    } catch (...) {
    }
}

void SVC_status()
{
    // parm1 must be 1, the long form; other values get the same answer as a daemon without a
    // status handler.
    if (SVC_sub.parm1 != 1 || P.long_status == nullptr) {
        SVC_reply(kRcNotSupported, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    run_and_reply(true, [] { P.long_status(); });
}

void SVC_trace()
{
    // parm2 switches the trace on (1) or off (0), and parm1 chooses its length: parm2 1 with parm1
    // 1 calls trace_begin(1), while another parm1 calls trace_begin(0).
    const int on = SVC_sub.parm2;
    if (on != 0 && on != 1) {
        SVC_reply(kRcNotUnderstood, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    if ((on == 1 && P.trace_begin == nullptr) || (on == 0 && P.trace_end == nullptr)) {
        SVC_reply(kRcNotSupported, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    const int long_trace = SVC_sub.parm1 == 1 ? 1 : 0;
    run_and_reply(false, [&] {
        if (on == 1)
            P.trace_begin(long_trace);
        else
            P.trace_end();
    });
}

void SVC_refresh()
{
    if (P.refresh == nullptr) {
        SVC_reply(kRcNotSupported, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    run_and_reply(false, [] { P.refresh(); });
}

// Three outcomes: a result of 0 is answered like the other handlers, a throw fails with -1, and a
// nonzero result reports the request as not supported. ext is null and extlen 0 when the packet
// had no extended data.
void SVC_other(char *ext, int extlen)
{
    if (P.other_req == nullptr) {
        SVC_reply(kRcNotSupported, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    dae_output_open__INTERNAL__(&SVC_hdr, false);
    int result = 0;
    bool ok = true;
    try {
        result = P.other_req(SVC_sub.action, SVC_sub.parm1, SVC_sub.parm2, ext, extlen);
    } catch (...) {
        ok = false;
    }
    if (ok && result != 0) {
        // Not the daemon's request after all: its error text is dropped.
        dae_output_close__INTERNAL__(nullptr);
        SVC_reply(kRcNotSupported, SVC_SUBSYS_OBJ, nullptr);
        return;
    }
    const char *error = nullptr;
    dae_output_close__INTERNAL__(&error);
    SVC_reply(ok && error == nullptr ? 0 : -1, SVC_SUBSYS_OBJ, error);
}

// ---- The sender check -----------------------------------------------------------------

// The controller's sockets: the master's "/dev/SVC" and the sockets in its directory,
// which only root can make. The socket file must be one and belong to root.
bool from_controller(const sockaddr_un &from, socklen_t len)
{
    const size_t at = offsetof(sockaddr_un, sun_path);
    // Refuses unnamed senders, whose address ends before the path, and abstract ones, whose path
    // starts with a NUL.
    if (len <= at || from.sun_family != AF_UNIX || from.sun_path[0] == '\0')
        return false;
    // sun_path need not be NUL-terminated, so the search is bounded by both the returned length
    // and the field size.
    const std::string path(from.sun_path, strnlen(from.sun_path, std::min<size_t>(len - at, sizeof from.sun_path)));
    const std::string dir = SVC_UNIX_DIR;
    // Below the directory one plain name is accepted: a further '/' refuses the path, which also
    // keeps out names that climb with "../".
    const bool named = path == SVC_MASTER_PATH ||
                       (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                        path.find('/', dir.size()) == std::string::npos);
    // lstat does not follow a final symbolic link, so a link to a socket fails S_ISSOCK.
    struct stat st;
    return named && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_uid == 0 || st.st_gid == 0);
}

// Tells a sender outside the controller that it is refused, and logs it.
void refuse(const sockaddr_un &from, socklen_t len)
{
    const size_t at = offsetof(sockaddr_un, sun_path);
    std::string who = "an unnamed socket";
    if (len > at && from.sun_family == AF_UNIX && from.sun_path[0] != '\0') {
        who.assign(from.sun_path, strnlen(from.sun_path, std::min<size_t>(len - at, sizeof from.sun_path)));
        // The sender chose this name, so control and non-ASCII bytes become '?' before it reaches
        // the log; a newline in it cannot start a log line of its own. The answer below still uses
        // the unchanged address.
        for (char &c : who)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                c = '?';
        const int16_t code = kRcBadAddress;
        // The answer is the bare two-byte code, not a full reply packet. MSG_DONTWAIT keeps a
        // sender with a full receive queue from holding up the daemon.
        sendto(dae_SVC_d__INTERNAL__, &code, sizeof code, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&from),
               len);
    } else if (len > at && from.sun_family == AF_UNIX) {
        who = "an abstract socket";
    }
    syslog(LOG_DAEMON | LOG_WARNING, "dae_SVC_req: controller request from %s refused (%d): not a controller socket",
           who.c_str(), kRcBadAddress);
}

} // namespace

// pkt must have a writable byte at pkt[n], because extended data is terminated in place. For n =
// 200 the data starts at pkt + 156, extlen is 44 and pkt[200] becomes the NUL.
void dae_SVC_dispatch__INTERNAL__(char *pkt, size_t n)
{
    // Dropped without an answer: a short packet does not hold a complete request.
    if (n < static_cast<size_t>(kReqLen))
        return;
    svcrrqs_r(pkt, &SVC_hdr);
    memcpy(&SVC_sub, pkt + sizeof(svchdr), sizeof SVC_sub);
    char *ext = nullptr;
    int extlen = 0;
    if (n > static_cast<size_t>(kReqLen)) {
        pkt[n] = '\0';
        ext = pkt + kReqLen;
        extlen = static_cast<int>(n - kReqLen);
    }
    const int action = SVC_sub.action;
    const int object = SVC_sub.object;
    const bool known = action == SVC_SUB_STOP || action == SVC_SUB_STATUS || action == SVC_SUB_TRACE ||
                       action == SVC_SUB_REFRESH || action >= 256;
    // The order of the tests decides the code. Action 0, or a known action on something other than
    // a subsystem, is not supported; an unrecognised action is not understood, whatever its
    // object. So action 300 reaches SVC_other for a subsystem object and gets kRcNotSupported for
    // another one.
    if (action == 0 || (known && object != SVC_SUBSYS_OBJ))
        SVC_reply(kRcNotSupported, object, nullptr);
    else if (!known)
        SVC_reply(kRcNotUnderstood, object, nullptr);
    else if (action == SVC_SUB_STOP)
        SVC_stop();
    else if (action == SVC_SUB_STATUS)
        SVC_status();
    else if (action == SVC_SUB_TRACE)
        SVC_trace();
    else if (action == SVC_SUB_REFRESH)
        SVC_refresh();
    else
        SVC_other(ext, extlen);
}

int dae_SVC_init__INTERNAL__(int *ret)
{
    // Reset first, so that signal mode and a set-up that fails early hand -1 to the caller through
    // ret.
    dae_SVC_d__INTERNAL__ = -1;
    int r;
    switch (P.mode) {
    case DAE_MODE_SIG:
        r = SVC_init_sig();
        break;
    case DAE_MODE_MSQ:
        r = SVC_init_msq();
        break;
    case DAE_MODE_SOCK:
        r = SVC_init_sock();
        break;
    default:
        DAE_FAIL("DAE_EM_SVC_COMM");
        r = 11;
        break;
    }
    if (ret != nullptr)
        *ret = dae_SVC_d__INTERNAL__;
    // Signal mode has no requester to write to, so the reply streams are set up for the other two
    // modes alone.
    if (r == 0 && P.mode != DAE_MODE_SIG)
        dae_output_init__INTERNAL__();
    return r;
}

extern "C" {

ZT_EXPORT void dae_init_SVC_sig(int normal_sig, int forced_sig, dae_req_sig_t *table, int restart)
{
    // Once the daemon's process id is set, a late call changes nothing, not even the earlier
    // choice.
    if (dae_pid__INTERNAL__ != 0)
        return;
    clear_choice();
    P.mode = DAE_MODE_SIG;
    P.normal_sig = normal_sig;
    P.forced_sig = forced_sig;
    if (table != nullptr) {
        P.sig_normal = table->dae_stop_normal;
        P.sig_forced = table->dae_stop_forced;
        P.cancel = table->dae_stop_cancel;
    }
    P.restart = restart;
}

ZT_EXPORT void dae_init_term_sig(void (*handler)(int), int restart)
{
    // A local table suffices, since the setter copies the three pointers out before returning.
    dae_req_sig_t t = {handler, handler, handler};
    dae_init_SVC_sig(SIGTERM, SIGTERM, &t, restart);
}

ZT_EXPORT void dae_init_SVC_msq(int *qid, key_t key, long mtype, dae_req_msq_t *table, int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    clear_choice();
    P.mode = DAE_MODE_MSQ;
    P.ret = qid;
    P.key = key;
    P.mtype = mtype;
    take_table(table);
    P.restart = restart;
}

ZT_EXPORT void dae_init_SVC_sock(int *fd, dae_req_sock_t *table, int restart)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    clear_choice();
    P.mode = DAE_MODE_SOCK;
    P.ret = fd;
    // *fd is read at this moment, so the caller must set it beforehand; an uninitialised value
    // would be taken as the wanted descriptor.
    P.wanted_fd = fd != nullptr ? *fd : -1;
    take_table(table);
    P.restart = restart;
}

ZT_EXPORT void dae_init_SVC_sock_block(void)
{
    // May come before or after the socket setter, because clear_choice keeps this flag.
    if (dae_pid__INTERNAL__ == 0)
        P.block = 1;
}

ZT_EXPORT void dae_SVC_req(void)
{
    const int saved = errno;
    dae_detail_init__INTERNAL__(nullptr, "dae_SVC_req");
    if (!dae_is_daemon__INTERNAL__()) {
        errno = saved;
        return;
    }
    // 156 or 1996 bytes, as init_reqbuf chose. A longer datagram is cut by recvfrom, and
    // MSG_NOERROR makes msgrcv cut a longer message instead of failing and leaving it on the
    // queue.
    const size_t room = static_cast<size_t>(dae_SVC_reqbuf_len__INTERNAL__ - 4);
    ssize_t n = 0;
    if (P.mode == DAE_MODE_SOCK) {
        sockaddr_un from = {};
        socklen_t fromlen = sizeof from;
        n = recvfrom(dae_SVC_d__INTERNAL__, SVC_reqbuf.pkt, room, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        // Packets too short to be a request skip the sender check, as the dispatcher would drop
        // them anyway. A refused one gets n = 0 and so is not dispatched.
        if (n >= kReqLen && !from_controller(from, fromlen)) {
            refuse(from, fromlen);
            n = 0;
        }
    } else if (P.mode == DAE_MODE_MSQ) {
        // Neither room nor the returned count includes the type word, so n has the same meaning as
        // after recvfrom.
        n = msgrcv(dae_SVC_d__INTERNAL__, &SVC_reqbuf, room, P.mtype, IPC_NOWAIT | MSG_NOERROR);
    }
    // Covers an empty queue or socket and a failed read (-1) as well as signal mode, where n stays
    // 0.
    if (n > 0)
        dae_SVC_dispatch__INTERNAL__(SVC_reqbuf.pkt, static_cast<size_t>(n));
    errno = saved;
}

} // extern "C"
