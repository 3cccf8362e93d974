// Starting subsystems: the master forks a child that sets itself up from the definition
// (process group, priority, user and groups, standard files, communication channel,
// arguments and environment) and executes the program. A set-up failure travels back as
// a 4-byte code through a close-on-exec pipe, so end-of-file on the pipe means the exec
// succeeded. The child shares the master's memory until its exec (the master waits
// meanwhile), so that a start costs no copy of the master's page tables: everything the
// child needs from the heap is made before it, and it changes nothing the master keeps.
#include "master.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "procs.h"
#include "words.h"
#include "zt_safefile.h"

namespace svcm {

namespace {

constexpr size_t kMaxArgs = 295, kMaxEnv = 251;
constexpr unsigned kOpenGuard = 15; // seconds for each standard file's open

// The child's report of a failed set-up, written whole in one write (well below
// PIPE_BUF) just before it exits: the parent reads it up to the end of the pipe.
struct SetupReport {
    int32_t code;
    int32_t err;
    char cause[240];
};

[[noreturn]] void fail(int code, int err = 0, const char *format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void fail(int code, int err, const char *format, ...)
{
    SetupReport r = {};
    r.code = code;
    r.err = err;
    size_t len = offsetof(SetupReport, cause);
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(r.cause, sizeof r.cause, format, ap);
        va_end(ap);
        len += std::min(static_cast<size_t>(std::max(n, 0)), sizeof r.cause - 1) + 1;
    }
    ssize_t w = write(3, &r, len);
    (void)w;
    _exit(255);
}

void nothing(int) {}

// A disposition of the child's own: the master's record of the signals it moved off
// their default stays as it is.
void child_disposition(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    sigaction(sig, &sa, nullptr);
}

bool alarm_handler_set = false; // in a child, once an open needed the alarm

// Opens again, with flags, the file that at (an O_PATH descriptor) names: the same
// file whatever happens to its name meanwhile. An open that may wait (a FIFO without its
// other end, a device) is guarded by the alarm, and tried once more without blocking
// when that fails; a regular file's or a memory device's (/dev/null) never waits.
int reopen(int at, const char *path, int flags, const struct stat &st)
{
    const bool may_wait = !S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && major(st.st_rdev) == 1);
    if (may_wait && !alarm_handler_set) {
        child_disposition(SIGALRM, nothing);
        alarm_handler_set = true;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", at);
    if (may_wait)
        alarm(kOpenGuard);
    int fd = open(self, flags | O_CLOEXEC);
    if (may_wait)
        alarm(0);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by its name, never blocking, and only when it is the file checked.
        fd = zt::open_no_symlinks(path, flags | O_NONBLOCK);
        struct stat now;
        if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            close(fd);
            errno = EAGAIN;
            return -1;
        }
    } else if (fd < 0 && may_wait) {
        fd = open(self, flags | O_CLOEXEC | O_NONBLOCK);
    } else {
        return fd;
    }
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens one standard file as the subsystem's user onto descriptor target, following no
// symbolic link. A file that exists is used only when nobody but the user or root can
// have made or changed it: a device (only root makes those), or a regular file or FIFO
// owned by the user or root that neither group nor others may write. Otherwise another
// user could have placed it there first (in /tmp, say) to read what the subsystem
// writes, or to feed it. It is checked before it is opened for use (through a path-only
// descriptor), so a FIFO planted there cannot block the start either. A missing file is
// created exclusively, writable by its owner only. False, and why in cause, when it
// cannot be used.
bool open_std(const char *path, int flags, int target, const RunAs &who, std::string &cause)
{
    const mode_t mode = 0777 & ~(S_IWGRP | S_IWOTH);
    const char *p = *path ? path : "/dev/null";
    // The master's own descriptor there is the null device, open as this one would be.
    if (M.null_std && target <= 2 && strcmp(p, "/dev/null") == 0 &&
        (flags & O_ACCMODE) == (target == 0 ? O_RDONLY : O_WRONLY))
        return true;
    const bool create = flags & O_CREAT, truncate = flags & O_TRUNC;
    const int base = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    auto refuse = [&](const char *why, int err) {
        char text[200];
        snprintf(text, sizeof text, "%s: %s", p, why ? why : strerror(err));
        cause = text;
        errno = err;
        return false;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = -1;
        const int at = zt::open_no_symlinks(p, O_PATH);
        if (at < 0 && errno == ENOENT && create) {
            // A new regular file: its open never blocks.
            fd = zt::open_no_symlinks(p, base | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST)
                continue; // made meanwhile: checked as any that exists
            if (fd < 0)
                return refuse(errno == ELOOP ? "a symbolic link on the way (not followed)" : nullptr, errno);
        } else if (at < 0) {
            return refuse(errno == ELOOP ? "a symbolic link on the way (not followed)" : nullptr, errno);
        }
        if (fd < 0) {
            struct stat st;
            const char *why = nullptr;
            int err = EPERM;
            char text[120];
            if (fstat(at, &st) != 0) {
                why = strerror(err = errno);
            } else if (S_ISLNK(st.st_mode)) {
                why = "a symbolic link (not followed)";
            } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                // A device: only root makes those.
            } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
                why = "neither a file, a FIFO nor a device";
            } else if ((st.st_uid != who.uid && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
                snprintf(text, sizeof text, "made by another user: owned by user %u, mode %04o",
                         static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
                why = text;
            }
            if (why == nullptr && (fd = reopen(at, p, base, st)) < 0)
                why = strerror(err = errno);
            close(at);
            if (why != nullptr)
                return refuse(why, err);
            if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
                const int e = errno;
                close(fd);
                return refuse(nullptr, e);
            }
        }
        if (fd != target) {
            dup2(fd, target);
            close(fd);
        } else {
            fcntl(fd, F_SETFD, 0);
        }
        return true;
    }
    return refuse("keeps being made and removed", EAGAIN);
}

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
    out.known = true;
    return true;
}

// What the child executes, made by the master before the child exists.
struct ChildExec {
    std::vector<std::string> args, env;
    std::vector<char *> av, ev;
};

ChildExec exec_vectors(const Active &e, const RunAs &who)
{
    const svc_subsys_def &d = e.subsys->def;
    ChildExec x;
    x.args = {std::string(d.path, strnlen(d.path, sizeof d.path))};
    parse_argenv(std::string_view(d.cmdargs, strnlen(d.cmdargs, sizeof d.cmdargs)), x.args, kMaxArgs);
    parse_argenv(e.args, x.args, kMaxArgs);
    parse_argenv(e.env, x.env, kMaxEnv);
    x.env.push_back("USER=" + who.user);
    x.env.push_back("LOGNAME=" + who.user);
    x.env.push_back("HOME=" + who.home);
    // A search path of system directories only: never one the user may write.
    x.env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    for (std::string &a : x.args)
        x.av.push_back(a.data());
    x.av.push_back(nullptr);
    for (std::string &v : x.env)
        x.ev.push_back(v.data());
    x.ev.push_back(nullptr);
    return x;
}

// A failure to report with its cause, whose text is given back to the heap first: the
// heap is the master's, and the child's exit runs no destructor.
[[noreturn]] void fail_cause(int code, const char *what, std::string &cause)
{
    const int err = errno;
    char text[240];
    snprintf(text, sizeof text, "%s", cause.c_str());
    std::string().swap(cause);
    fail(code, err, "%s %s", what, text);
}

// The child's side of a start; never returns.
[[noreturn]] void child_setup(int fd, const Active &e, const RunAs &who, const ChildExec &x)
{
    const svc_subsys_def &d = e.subsys->def;
    alarm_handler_set = false;
    setpgid(0, 0);
    // The master's sockets at 3 and above go with the pipe's move and the range closed
    // below; the pipe's old descriptor too. Every descriptor past 3 is closed, not only
    // those up to 255: the program inherits none of the master's.
    for (int i = 0; i < kSlots; ++i)
        if (M.slot[i].open && M.slot[i].sock_id < 3)
            close(M.slot[i].sock_id);
    if (fd != 3) {
        dup3(fd, 3, O_CLOEXEC);
        if (fd < 3)
            close(fd);
    }
    close_range(4, ~0U, 0);
    reset_signals();

    if (d.priority != 0 && d.priority != M.nice + 20)
        setpriority(PRIO_PROCESS, 0, d.priority - 20);
    if (d.contact == 3) {
        svc_sockaddr a = {};
        a.un.sun_family = AF_UNIX;
        put_text(a.un.sun_path, e.sun);
        int s = svc_setup_socket(&a, SOCK_DGRAM, 8192, 0);
        if (s < 0 || dup2(s, 0) != 0)
            fail(-9057, errno, "its socket %s: %s", e.sun.c_str(), strerror(errno));
        close(s);
    }
    if (!M.Bflag && write_active_file(e, getpid()) != 0)
        fail(-9130, errno, "its file in %s: %s", kAdmDir, strerror(errno));
    // The user's groups only: none of the master's stays with the subsystem. The calls
    // themselves, for this process alone: the library's would act for the master's threads.
    if (syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
        syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
        syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0)
        fail(-9012, errno, "user %u: %s", static_cast<unsigned>(who.uid), strerror(errno));
    std::string cause;
    if (d.contact != 3 && !open_std(d.standin, O_RDONLY | O_CREAT, 0, who, cause))
        fail_cause(-9046, "standard input", cause);
    if (!open_std(d.standout, O_WRONLY | O_CREAT | O_TRUNC, 1, who, cause))
        fail_cause(-9047, "standard output", cause);
    if (!open_std(d.standerr, O_WRONLY | O_CREAT | O_TRUNC, 2, who, cause))
        fail_cause(-9048, "standard error", cause);
    if (alarm_handler_set)
        child_disposition(SIGALRM, SIG_DFL);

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
            fail(-9033, errno, "message queue of key %d: %s", d.svrkey, strerror(errno));
    }
    const char *dir = who.home.c_str();
    if (chdir(dir) != 0 && chdir(dir = "/") != 0) {
    }
    const char *program = x.av[0];
    execve(program, x.av.data(), x.ev.data());
    const int err = errno;
    if (queue >= 0)
        msgctl(queue, IPC_RMID, nullptr);
    // Said where the subsystem's own messages go, and to the master for its log.
    char where[300] = "";
    if (program[0] != '/')
        snprintf(where, sizeof where, " (a relative path, taken from %s)", dir);
    dprintf(2, "svcmaster: %s cannot be executed%s: %s\n", program, where, strerror(err));
    fail(-9015, err, "program %s%s: %s", program, where, strerror(err));
}

struct ChildStart {
    int fd;
    const Active *e;
    const RunAs *who;
    const ChildExec *x;
};

int child_main(void *p)
{
    const ChildStart &c = *static_cast<const ChildStart *>(p);
    child_setup(c.fd, *c.e, *c.who, *c.x);
}

// A child of the master running child_setup: in the master's memory, on a stack of its
// own, the master held until the child's exec or exit. Under the address sanitizer a
// copy of the master instead, since it cannot follow a thread of control onto a stack it
// did not see made. With every signal blocked meanwhile, no handler of the master runs
// in the child before the child has put its dispositions back to their defaults.
pid_t start_child(ChildStart &c)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
#if defined(__SANITIZE_ADDRESS__)
    const pid_t pid = fork();
    if (pid == 0)
        child_main(&c);
#else
    constexpr size_t kStack = 256 * 1024, kGuard = 4096;
    static char *stack = nullptr;
    if (stack == nullptr) {
        void *m = mmap(nullptr, kStack + kGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
        if (m != MAP_FAILED && mprotect(m, kGuard, PROT_NONE) == 0)
            stack = static_cast<char *>(m);
        else if (m != MAP_FAILED)
            munmap(m, kStack + kGuard);
    }
    const pid_t pid = stack == nullptr ? -1
                                       : clone(child_main, stack + kGuard + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
#endif
    const int err = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return pid;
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

bool subsys_stopped(const Active &e)
{
    if (!e.adopted)
        return false;
    if (e.pidfd >= 0) {
        struct pollfd p = {e.pidfd, POLLIN, 0};
        return poll(&p, 1, 0) != 0;
    }
    return process_gone(e.pid, e.starttime);
}

void log_start_failure(const std::string &name, int code, const StartFailure &f)
{
    SVCM_LOG(name, code, f.err);
    if (!f.cause.empty())
        log_line("%s could not be started: %s", name.c_str(), f.cause.c_str());
}

int spawn(Active &e, StartFailure &failure)
{
    failure = StartFailure{};
    if (!e.who.known && !lookup_user(static_cast<uid_t>(e.subsys->def.uid), e.who)) {
        failure.code = -9012;
        failure.cause = "user id " + std::to_string(e.subsys->def.uid) + " is not in the password database";
        return -9012;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return failure.err = errno, failure.code = -9034;
    if (e.subsys->def.contact == 3)
        e.sun = new_socket_path();
    const ChildExec exec = exec_vectors(e, e.who);
    ChildStart start = {p[1], &e, &e.who, &exec};
    const pid_t pid = start_child(start);
    if (pid < 0) {
        failure.err = errno;
        close(p[0]);
        close(p[1]);
        return failure.code = -9015;
    }
    close(p[1]);
    // Nothing until the end of the pipe means the exec went through. The master waits for
    // that first, so that the child, when it shares the master's processor, goes on at
    // once; what the master has to write about the start comes after.
    SetupReport report = {};
    size_t got = 0;
    bool broken = false;
    while (got < sizeof report) {
        ssize_t n = read(p[0], reinterpret_cast<char *>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            broken = true;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(p[0]);
    int result = 0;
    ProcRecord rec;
    if (broken || (got > 0 && got < sizeof report.code)) {
        result = -9034;
    } else if (got >= sizeof report.code) {
        result = report.code != 0 ? report.code : -9034;
        if (got >= offsetof(SetupReport, cause))
            failure.err = report.err;
        if (got > offsetof(SetupReport, cause))
            failure.cause.assign(report.cause, strnlen(report.cause, got - offsetof(SetupReport, cause)));
    } else if (!read_stat(rec, pid)) {
        result = -9017;
    }
    if (result != 0) {
        if (!M.Bflag)
            unlink(active_file_path(def_name(e.subsys->def), pid).c_str());
        if (!e.sun.empty())
            unlink(e.sun.c_str());
        return failure.code = result;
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
    StartFailure why;
    if (int r = spawn(e, why); r < 0) {
        log_start_failure(def_name(d), r, why);
        return r;
    }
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
