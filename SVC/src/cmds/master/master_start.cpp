// Starting subsystems: the master forks a child that sets itself up from the definition
// (process group, priority, user and groups, standard files, communication channel,
// arguments and environment) and executes the program. A set-up failure travels back as
// a 4-byte code through a close-on-exec pipe, so end-of-file on the pipe means the exec
// succeeded.
#include "master.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "procs.h"
#include "words.h"
#include "zt_safefile.h"

namespace svcm {

namespace {

constexpr size_t kMaxArgs = 295, kMaxEnv = 251;
constexpr unsigned kOpenGuard = 15; // seconds for each standard file's open

[[noreturn]] void fail(int code)
{
    int32_t c = code;
    ssize_t w = write(3, &c, sizeof c);
    (void)w;
    _exit(255);
}

void nothing(int) {}

// Opens one standard file as the subsystem's user onto descriptor target, guarded by
// an alarm (a FIFO without its other end would block) and tried once more without
// blocking; no symbolic link is followed.
bool open_std(const char *path, int flags, int target)
{
    const mode_t mode = 0777 & ~S_IWOTH; // never writable by others
    const char *p = *path ? path : "/dev/null";
    struct sigaction sa = {};
    sa.sa_handler = nothing;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kOpenGuard);
    int fd = zt::open_no_symlinks(p, flags, mode);
    alarm(0);
    if (fd < 0) {
        alarm(kOpenGuard);
        fd = zt::open_no_symlinks(p, flags | O_NONBLOCK, mode);
        alarm(0);
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        return false;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
    return true;
}

// Who a subsystem runs as. Looked up in the master before the fork: the name service
// and its modules stay loaded there, where each child would load them again.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user, home;
    std::vector<gid_t> groups; // the user's groups, its own group among them
};

bool lookup_user(uid_t uid, RunAs &out)
{
    struct passwd pw, *pwr = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &pwr) != 0 || pwr == nullptr)
        return false;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    out.user = pw.pw_name;
    out.home = pw.pw_dir ? pw.pw_dir : "/";
    // No more than a process may hold: the first ones, as initgroups keeps them.
    const int most = static_cast<int>(std::clamp(sysconf(_SC_NGROUPS_MAX), 1L, 65536L));
    int n = std::min(32, most);
    for (;;) {
        out.groups.resize(static_cast<size_t>(n));
        const int asked = n;
        if (getgrouplist(out.user.c_str(), out.gid, out.groups.data(), &n) >= 0)
            break;
        if (asked == most) { // the buffer holds the first most groups
            n = most;
            break;
        }
        if (n <= asked) // a name service that cannot say how many
            return false;
        n = std::min(n, most);
    }
    out.groups.resize(static_cast<size_t>(n));
    return true;
}

// The child's side of a start; never returns.
[[noreturn]] void child_setup(int fd, Active &e, const RunAs &who)
{
    const svc_subsys_def &d = e.subsys->def;
    setpgid(0, 0);
    for (int i = 0; i < kSlots; ++i)
        if (M.slot[i].open)
            close(M.slot[i].sock_id);
    if (fd != 3) {
        dup3(fd, 3, O_CLOEXEC);
        close(fd);
    }
    close_range(4, 255, 0);
    reset_signals();

    if (d.priority != 0) {
        errno = 0;
        int now = getpriority(PRIO_PROCESS, 0);
        if (d.priority != now + 20)
            setpriority(PRIO_PROCESS, 0, d.priority - 20);
    }
    if (d.contact == 3) {
        svc_sockaddr a = {};
        a.un.sun_family = AF_UNIX;
        put_text(a.un.sun_path, e.sun);
        int s = svc_setup_socket(&a, SOCK_DGRAM, 8192, 0);
        if (s < 0 || dup2(s, 0) != 0)
            fail(-9057);
        close(s);
    }
    if (!M.Bflag && write_active_file(e, getpid()) != 0)
        fail(-9130);
    // The user's groups only: none of the master's stays with the subsystem.
    if (setresgid(who.gid, who.gid, who.gid) != 0 || setgroups(who.groups.size(), who.groups.data()) != 0 ||
        setresuid(who.uid, who.uid, who.uid) != 0)
        fail(-9012);
    if (d.contact != 3 && !open_std(d.standin, O_RDONLY | O_CREAT, 0))
        fail(-9046);
    if (!open_std(d.standout, O_WRONLY | O_CREAT | O_TRUNC, 1))
        fail(-9047);
    if (!open_std(d.standerr, O_WRONLY | O_CREAT | O_TRUNC, 2))
        fail(-9048);
    signal(SIGALRM, SIG_DFL);

    int queue = -1;
    if (d.contact == 1) {
        // The queue is the subsystem's own: only it (and the master, root) reaches it.
        queue = msgget(d.svrkey, IPC_CREAT | IPC_EXCL | 0600);
        if (queue < 0 && errno == EEXIST) {
            int old = msgget(d.svrkey, 0);
            if (old >= 0)
                msgctl(old, IPC_RMID, nullptr);
            queue = msgget(d.svrkey, IPC_CREAT | IPC_EXCL | 0600);
        }
        if (queue < 0)
            fail(-9033);
    }
    std::vector<std::string> args = {std::string(d.path, strnlen(d.path, sizeof d.path))};
    parse_argenv(std::string_view(d.cmdargs, strnlen(d.cmdargs, sizeof d.cmdargs)), args, kMaxArgs);
    parse_argenv(e.args, args, kMaxArgs);
    std::vector<std::string> env;
    parse_argenv(e.env, env, kMaxEnv);
    env.push_back("USER=" + who.user);
    env.push_back("LOGNAME=" + who.user);
    env.push_back("HOME=" + who.home);
    // A search path of system directories only: never one the user may write.
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    std::vector<char *> av, ev;
    for (std::string &a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    for (std::string &v : env)
        ev.push_back(v.data());
    ev.push_back(nullptr);
    if (chdir(who.home.c_str()) != 0 && chdir("/") != 0) {
    }
    execve(av[0], av.data(), ev.data());
    if (queue >= 0)
        msgctl(queue, IPC_RMID, nullptr);
    fail(-9015);
}

// A socket path under /dev/.SVC-unix that nobody holds now.
std::string new_socket_path()
{
    char path[sizeof(sockaddr_un::sun_path)];
    struct stat st;
    do
        svc_get_sun_path(path, 1);
    while (lstat(path, &st) == 0);
    return path;
}

void reply_start(int result, const std::string &name)
{
    strtreply s = {};
    s.pid = result;
    put_text(s.subsysname, name);
    send_reply(&s, sizeof s);
}

} // namespace

bool subsys_stopped(const Active &e) { return process_gone(e.pid, e.starttime); }

int spawn(Active &e, const std::function<void()> &after_fork)
{
    RunAs who;
    if (!lookup_user(static_cast<uid_t>(e.subsys->def.uid), who)) {
        if (after_fork)
            after_fork(); // what a child failing its set-up would have let it do
        return -9012;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -9034;
    if (e.subsys->def.contact == 3)
        e.sun = new_socket_path();
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return -9015;
    }
    if (pid == 0) {
        close(p[0]);
        child_setup(p[1], e, who);
    }
    close(p[1]);
    if (after_fork)
        after_fork();
    int32_t code = 0;
    size_t got = 0;
    while (got < sizeof code) {
        ssize_t n = read(p[0], reinterpret_cast<char *>(&code) + got, sizeof code - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 || got > 0)
                code = -9034;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(p[0]);
    int result = 0;
    ProcRecord rec;
    if (got == sizeof code || code != 0)
        result = code != 0 ? code : -9034;
    else if (!read_stat(rec, pid))
        result = -9017;
    if (result != 0) {
        if (!M.Bflag)
            unlink(active_file_path(def_name(e.subsys->def), pid).c_str());
        if (!e.sun.empty())
            unlink(e.sun.c_str());
        return result;
    }
    e.pid = pid;
    e.starttime = rec.starttime;
    return 0;
}

int start_one(Subsys *s, const std::string &args, const std::string &env, int rstrt)
{
    const svc_subsys_def &d = s->def;
    if (M.requid != 0 && static_cast<uid_t>(d.uid) != M.requid)
        return -9135;
    if (!d.multi || d.contact == 1) {
        for (const Active &e : M.active) {
            const svc_subsys_def &o = e.subsys->def;
            bool same_name = !d.multi && def_name(o) == def_name(d);
            bool same_queue = d.contact == 1 && o.contact == 1 && o.svrkey == d.svrkey && (!d.multi || !o.multi);
            if (same_name || same_queue) {
                if (subsys_stopped(e))
                    mark_dead(e);
                return -9029;
            }
        }
    }
    Active e;
    e.env = env;
    e.args = args;
    e.subsys = s;
    e.action = rstrt == 1 ? 2 : d.action;
    if (int r = spawn(e); r < 0)
        return r;
    M.active.push_back(e);
    ++s->forked;
    if (!M.Bflag) {
        write_active_list_logged();
        remove_active_file(M.active.back());
    }
    audit("SVC_Start", 0, def_name(d));
    return e.pid;
}

void serve_start()
{
    const Request &r = M.req;
    // Environment words reach a program that may run as root: only root may give them.
    if (!r.env.empty() && !(M.retwhich == kLocal && M.peer_root)) {
        svc_trace("start of %s refused: an environment from a requester that is not local root",
                  shown(r.name).c_str());
        audit("SVC_Start", 1, shown(r.name));
        send_code(-9135);
        return;
    }
    std::vector<Subsys *> list;
    const bool group = !r.name.empty() && r.name[0] == SVC_GROUP_PREFIX;
    if (group) {
        list = group_members(r.name.substr(1));
        if (list.empty()) {
            audit("SVC_Start", 1, shown(r.name));
            send_code(-9004);
            return;
        }
    } else {
        list.push_back(find_subsys(r.name));
    }
    send_code(static_cast<int>(list.size()));
    for (Subsys *s : list) {
        const std::string name = s ? def_name(s->def) : r.name;
        int result = s ? start_one(s, r.args, r.env, r.rstrt) : -9004;
        if (result < 0)
            audit("SVC_Start", 1, name);
        reply_start(result, name);
    }
}

} // namespace svcm
