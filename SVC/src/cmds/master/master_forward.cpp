// Requests for a running subsystem: extended methods first (programs defined to serve
// an action instead of the subsystem), then forwarding behind a return header to the
// instance's socket or queue. The subsystem answers the requester itself; a TCP
// requester gets the answers through the tunnel relay.
#include "master.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "words.h"

namespace svcm {

namespace {

constexpr size_t kMaxMethodWords = 256;
constexpr size_t kLineMax = 255;

int16_t get16(const char *p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

void reply_line(int cont, int code, const std::string &name, const std::string &msg)
{
    svcrep rep = {};
    rep.svchdr.dversion = static_cast<int16_t>(M.req.dversion);
    rep.svchdr.cont = static_cast<int16_t>(cont);
    rep.svrreply.rtncode = static_cast<int16_t>(code);
    rep.svrreply.objtype = SVC_SUBSYS_OBJ;
    put_text(rep.svrreply.objname, name);
    put_text(rep.svrreply.rtnmsg, msg);
    send_reply(&rep, sizeof rep);
}

// Runs one method with its output sent to the requester line by line (unless quiet):
// false when it could not be forked.
bool run_method(const SVCextmeth &m, int action, bool quiet)
{
    const Request &r = M.req;
    std::vector<std::string> words;
    parse_argenv(std::string_view(m.method, strnlen(m.method, sizeof m.method)), words, kMaxMethodWords);
    parse_argenv(std::string_view(m.methargs, strnlen(m.methargs, sizeof m.methargs)), words, kMaxMethodWords);
    if (action == SVC_SUB_CONFIG && !r.xdata.empty())
        parse_argenv(r.xdata, words, kMaxMethodWords);
    if (words.empty())
        return false;
    const std::string user(m.user, strnlen(m.user, sizeof m.user));
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return false;
    }
    if (pid == 0) {
        reset_signals();
        if (!user.empty()) {
            struct passwd *pw = getpwnam(user.c_str());
            if (pw == nullptr)
                _exit(-9135 & 0xff);
            if (setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 || initgroups(pw->pw_name, pw->pw_gid) != 0 ||
                setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
                _exit(-9135 & 0xff);
        }
        for (int i = 0; i < kSlots; ++i)
            if (M.slot[i].open)
                close(M.slot[i].sock_id);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        std::vector<char *> av;
        for (std::string &w : words)
            av.push_back(w.data());
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(1);
    }
    close(p[1]);
    const std::string &name = r.name;
    bool ended = false;
    std::string pending;
    auto emit = [&](const std::string &line) {
        if (!quiet)
            reply_line(CONTINUED, -1, name, line);
    };
    for (;;) {
        // A method that says nothing for a minute is left to itself.
        struct pollfd pf = {p[0], POLLIN, 0};
        int w = poll(&pf, 1, kRelayTimeout * 1000);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        char buf[4096];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos || pending.size() >= kLineMax) {
            size_t cut = nl != std::string::npos && nl <= kLineMax ? nl : kLineMax;
            emit(pending.substr(0, cut));
            pending.erase(0, cut + (cut == nl ? 1 : 0));
        }
    }
    if (!pending.empty())
        emit(pending);
    close(p[0]);
    // A method that closed its output is waited for; one still running is reaped by
    // the loop when it ends.
    int st;
    while (ended && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Runs the extended methods of the request: true when it was answered by them (a
// method ran, or a user was refused), so it is not forwarded.
bool extended_methods()
{
    const Request &r = M.req;
    if (r.reqlen < static_cast<int>(sizeof(subreq)))
        return false;
    const int action = get16(r.req + offsetof(subreq, action)) & ~SVC_EXTENDED;
    const bool quiet = get16(r.req + offsetof(subreq, parm1)) != 0;
    if (svc_vmq_init() != 0)
        return false;
    if (vmq_open_class(&SVCextmeth_CLASS) != 0) {
        svc_vmq_terminate(1);
        return false;
    }
    bool ran = false, refused = false, denied = false;
    uid_t uid;
    if (!r.xuname.empty() && authenticate(r.xuname, r.xupass, &uid) != 0) {
        denied = true;
    } else {
        char crit[128];
        std::vector<SVCextmeth> methods;
        if (svc_crit(crit, sizeof crit, "subsysname", r.name.c_str()) == 0) {
            SVCextmeth m;
            for (void *p = vmq_get_obj(&SVCextmeth_CLASS, crit, &m, 1); p != nullptr && p != VMQ_FAIL;
                 p = vmq_get_obj(&SVCextmeth_CLASS, crit, &m, 0))
                if (m.action == action)
                    methods.push_back(m);
        }
        for (const SVCextmeth &m : methods) {
            if (m.method[0] == '\0')
                continue;
            if (m.user[0] != '\0' && r.xuname != std::string(m.user, strnlen(m.user, sizeof m.user))) {
                refused = true;
                continue;
            }
            ran = run_method(m, action, quiet) || ran;
        }
    }
    vmq_close_class(&SVCextmeth_CLASS);
    svc_vmq_terminate(1);
    if (!ran && !refused && !denied)
        return false;
    // Refused without any method run: answered, and not forwarded either, since the
    // answer ended the requester's sequence.
    reply_line(END, ran ? 0 : -9135, r.name, "");
    return true;
}

int forward()
{
    const Request &r = M.req;
    Active *e = nullptr;
    for (Active &a : M.active) {
        bool match = !r.name.empty() ? def_name(a.subsys->def) == r.name && (r.pid == 0 || a.pid == r.pid)
                                     : r.pid != 0 && a.pid == r.pid;
        if (!match)
            continue;
        if (e != nullptr)
            return -9031;
        e = &a;
        if (r.name.empty())
            break;
    }
    if (e == nullptr)
        return -9036;
    const svc_subsys_def &d = e->subsys->def;
    if (d.contact == 2)
        return -9005;
    // One asked to stop has answered its stop, or will before it reads anything queued
    // behind it, and then ends: a request passed to it now would wait out the
    // requester's time-out.
    if (e->state == kCancelled || e->state == kStopping)
        return -9006;
    if (M.requid != 0 && static_cast<uid_t>(d.uid) != M.requid)
        return -9135;
    svcmqmsg m = {};
    m.mtype = d.svrmtype;
    char *pkt = m.mtext;
    svchdr &h = *reinterpret_cast<svchdr *>(pkt);
    const void *ret = M.retwhich == kConn ? static_cast<const void *>(&M.slot[kTunnel].sun) : &M.retaddr;
    memcpy(h.retaddr, ret, std::min(sizeof h.retaddr, sizeof M.retaddr));
    h.dversion = static_cast<int16_t>(r.dversion);
    h.cont = END;
    memcpy(pkt + sizeof(svchdr), r.req, static_cast<size_t>(r.reqlen));
    if (r.reqlen >= static_cast<int>(offsetof(subreq, action) + 2)) {
        int16_t a = static_cast<int16_t>(get16(pkt + sizeof(svchdr) + offsetof(subreq, action)) & ~SVC_EXTENDED);
        memcpy(pkt + sizeof(svchdr) + offsetof(subreq, action), &a, 2);
    }
    const size_t len = sizeof(svchdr) + static_cast<size_t>(r.reqlen);
    if (d.contact == 1) {
        int q = msgget(d.svrkey, 0);
        int s;
        do
            s = q < 0 ? -1 : msgsnd(q, &m, len, IPC_NOWAIT);
        while (s != 0 && errno == EINTR);
        if (s != 0) {
            SVCM_LOG(def_name(d), -9010, errno);
            return -9004;
        }
        return 0;
    }
    svc_sockaddr to = {};
    to.un.sun_family = AF_UNIX;
    put_text(to.un.sun_path, e->sun);
    if (svcsendpkt(M.slot[kLocal].sock_id, pkt, static_cast<int>(len), 0, &to, svc_what_sockaddr_size(&to)) < 0)
        return -9014;
    return 0;
}

} // namespace

void serve_request()
{
    const Request &r = M.req;
    if (r.base == START_AND_REQUEST && r.pid == 0) {
        bool running = false;
        for (const Active &a : M.active)
            running = running || def_name(a.subsys->def) == r.name;
        if (!running) {
            Subsys *s = find_subsys(r.name);
            int res = s ? start_one(s, "", "", 0) : -9004;
            if (res < 0)
                audit("SVC_Start", 1, r.name);
        }
    }
    if (r.extended && extended_methods())
        return;
    if (int rc = forward(); rc < 0) {
        send_code(rc);
        return;
    }
    if (M.retwhich == kConn)
        relay_tunnel();
}

} // namespace svcm
