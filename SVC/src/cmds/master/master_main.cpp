// svcmaster: the service controller's master daemon. One thread: it waits on its
// sockets, serves one request at a time and answers it. The signal handlers only set
// flags; the signals stay blocked except inside the loop's wait (ppoll), so a child's
// death, the cancel alarm and termination are all handled by the loop, between
// requests, in arrival order.
#include "master.h"
#include "procs.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace svcm {

Master M;

namespace {

volatile sig_atomic_t got_chld = 0, got_term = 0;

void on_chld(int) { got_chld = 1; }
void on_term(int) { got_term = 1; }

// Removes a directory and what it holds, following no symbolic link.
void remove_tree(const char *path)
{
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return;
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    for (const std::string &n : names) {
        if (unlinkat(dirfd(d), n.c_str(), 0) != 0 && errno == EISDIR)
            remove_tree((std::string(path) + "/" + n).c_str());
    }
    closedir(d);
    rmdir(path);
}

// Makes a root-owned directory of that mode (a link or a file there goes first).
void make_dir(const char *path, mode_t mode)
{
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(path);
    if (mkdir(path, mode) != 0 && errno != EEXIST)
        return;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (chown(path, 0, 0) != 0) {
        }
        chmod(path, mode);
    }
}

void dispatch()
{
    Request &r = M.req;
    if (decode_request(M.buf, M.len, r) != 0) {
        send_code(-9002);
        return;
    }
    switch (r.base) {
    case START:
        serve_start();
        break;
    case STOP:
        serve_stop();
        break;
    case STATUS:
        status_report();
        if (M.alflag && !M.Bflag && !M.tcp_child)
            write_active_list_logged();
        break;
    case REQUEST:
    case START_AND_REQUEST:
        serve_request();
        break;
    case CHILD_DIED:
        serve_child_died(r.svrpid, r.stat);
        break;
    case ADD_SUBSYS:
        add_one_subsys(r.name);
        break;
    case DELETE_SUBSYS:
        delete_subsys(r.name);
        break;
    case OPEN_UDP:
        if (M.rflag)
            open_inet_slot(kUdp);
        break;
    case CLOSE_UDP:
        close_slot(kUdp);
        break;
    case OPEN_TCP:
        if (M.Rflag)
            open_inet_slot(kTcp);
        break;
    case CLOSE_TCP:
        close_slot(kTcp);
        break;
    default:
        send_code(-9002);
        break;
    }
}

[[noreturn]] void startup_fail(int code)
{
    SVCM_LOG("svcmaster", code, errno);
    exit(1);
}

} // namespace

void log_code(const std::string &name, int code, int err, const char *file, int line)
{
    svcelog(name.c_str(), 0, code, err, file, line);
}

void log_line(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    svc_trace("%s", text);
    // One line whatever a name or path holds.
    for (char *c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20)
            *c = '?';
    syslog(LOG_DAEMON | LOG_WARNING, "%s", text);
}

void audit(const char *what, int result, const std::string &text)
{
    svc_auditlog(what, result, text.c_str(), static_cast<int>(text.size()));
}

namespace {

sigset_t changed_signals; // those set_disposition moved off their default

// Every signal to its default: the master's own start, whatever its parent left.
void reset_all_signals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < 64; ++s)
        if (s != SIGKILL && s != SIGSTOP && s != SIGTRAP)
            sigaction(s, &dfl, nullptr);
    sigemptyset(&changed_signals);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Whether descriptors 0-2 are the null device, 0 read-only and 1 and 2 write-only: then
// a child whose standard files are the null device keeps them as they are.
bool null_std_descriptors()
{
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        const int mode = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3) || mode < 0 ||
            (mode & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY))
            return false;
    }
    return true;
}

} // namespace

void set_disposition(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    sigaction(sig, &sa, nullptr);
    if (handler == SIG_DFL)
        sigdelset(&changed_signals, sig);
    else
        sigaddset(&changed_signals, sig);
}

void reset_signals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < 64; ++s)
        if (sigismember(&changed_signals, s) == 1)
            sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void terminate_master()
{
    close_all_slots();
    set_disposition(SIGALRM, SIG_IGN);
    set_disposition(SIGTERM, SIG_IGN);
    set_disposition(SIGCHLD, SIG_DFL);
    int wait = 0;
    for (Active &e : M.active) {
        kill(e.pid, SIGTERM);
        if (!e.sun.empty())
            unlink(e.sun.c_str());
        wait = std::max(wait, static_cast<int>(e.subsys->def.waittime));
    }
    // The wait time is the most the instances get; it ends early once all are gone.
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        int st;
        while (waitpid(-1, &st, WNOHANG) > 0) {
        }
        bool any = false;
        for (Active &e : M.active)
            any = any || !process_gone(e.pid, e.starttime);
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (!any || t.tv_sec - t0.tv_sec >= wait)
            break;
        usleep(20000);
    }
    for (Active &e : M.active) {
        if (!process_gone(e.pid, e.starttime)) {
            kill(-e.pid, SIGKILL);
            kill(e.pid, SIGKILL);
        }
    }
    M.active.clear();
    M.table.clear();
    if (!M.Bflag) {
        if (M.watchd > 0)
            kill(M.watchd, SIGTERM);
        remove_tree(kAdmDir);
    }
    unlock_svcmaster();
    remove_tree(SVC_UNIX_DIR);
    exit(0);
}

} // namespace svcm

using namespace svcm;

namespace {

// Said before the descriptors close: a master started by hand with a wrong command line
// tells its starter instead of running with options it did not ask for.
[[noreturn]] void refuse_command_line()
{
    fputs("usage: svcmaster [-r] [-R] [-B] [-x] [-l lines] [-d trace_file] [-b store_trace_file]\n", stderr);
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    set_svc_trace_header("svcmaster");
    opterr = 0;
    int c;
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0)
            refuse_command_line();
    while ((c = getopt(argc, argv, "+rRBxl:d:b:")) != -1) {
        switch (c) {
        case 'r':
            M.rflag = true;
            break;
        case 'R':
            M.Rflag = true;
            break;
        case 'B':
            M.Bflag = true;
            break;
        case 'x':
            M.xflag = true;
            break;
        case 'l':
            set_svc_trace_loglines(atoi(optarg));
            break;
        case 'd':
            set_svc_trace_file(optarg);
            break;
        case 'b':
            putenv(const_cast<char *>("VMQERR=1"));
            set_svcdb_trace_file(optarg);
            break;
        default: // an unknown letter or a missing value
            refuse_command_line();
        }
    }
    if (optind < argc) // the master takes no operand
        refuse_command_line();

    // 1. A clean process: no inherited descriptors or signal dispositions.
    for (int fd = 0; fd < 256; ++fd)
        close(fd);
    reset_all_signals();
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_WRONLY);
    open("/dev/null", O_WRONLY);
    M.null_std = null_std_descriptors();
    setpgid(0, 0);
    errno = 0;
    M.nice = getpriority(PRIO_PROCESS, 0);
    // Sockets and files for root and the system group only.
    umask(007);
    openlog("svcmaster", LOG_CONS | LOG_NOWAIT, LOG_DAEMON);

    // 2. One master per host.
    if (lock_svcmaster(0) != 0) {
        closelog();
        openlog("svcmaster", LOG_CONS | LOG_NDELAY | LOG_NOWAIT, LOG_DAEMON);
        svcerr(SVC_KIND_SVC, -9037, 0, nullptr, nullptr, nullptr, nullptr);
        svc_trace("a master is already active");
        return 1;
    }

    // 3. The subsystem table.
    if (build_table() != 0)
        return 1;

    // 4. Signals: flags for the loop; the rest ignored. They stay blocked but in the wait.
    set_disposition(SIGCHLD, on_chld);
    set_disposition(SIGTERM, on_term);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGALRM})
        set_disposition(s, SIG_IGN);
    sigset_t blocked, waitmask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitmask);
    sigdelset(&waitmask, SIGCHLD);
    sigdelset(&waitmask, SIGTERM);

    // 5. The local socket. The master is marked ready only once its socket directory is
    // in place (below): a requester's socket made there earlier would go with the
    // directory's renewal.
    if (int r = open_local_slot(); r < 0)
        startup_fail(r);

    // 7. Take over what an earlier master left running.
    if (!M.Bflag) {
        make_dir(kAdmDir, 0660);
        restart_from_active_list();
    }
    // 8. A fresh socket directory unless taken-over instances have sockets in it.
    if (M.active.empty())
        remove_tree(SVC_UNIX_DIR);
    make_dir(SVC_UNIX_DIR, 0770);

    // 6. The internet sockets (after the socket directory, which the tunnel needs).
    if (M.rflag && open_inet_slot(kUdp) < 0)
        svc_trace("the UDP socket could not be opened");
    if (M.Rflag) {
        if (open_inet_slot(kTcp) < 0)
            svc_trace("the TCP socket could not be opened");
        unlink(SVC_TUNNEL_PATH);
        svc_sockaddr t = {};
        svcafunixsockaddr(&t.un, -1);
        int fd = svc_setup_socket(&t, SOCK_DGRAM, kRecvBuf, kSendBuf);
        if (fd < 0)
            startup_fail(fd);
        M.slot[kTunnel] = svc_socket{fd, 1, t.un, 0, 0};
    }
    lock_svcmaster(1);
    svc_trace("ready: %zu definitions, %zu instances taken over", M.table.size(), M.active.size());

    for (;;) {
        if (got_term)
            terminate_master();
        if (got_chld) {
            got_chld = 0;
            reap_children();
        }
        if (!M.deaths.empty()) {
            auto [pid, status] = M.deaths.front();
            M.deaths.pop_front();
            serve_child_died(pid, status);
            continue;
        }
        cancel_due();
        if (!receive_request(cancel_wait_ms(), &waitmask))
            continue;
        dispatch();
        if (M.tcp_child) {
            // Its tunnel's socket file and the connection (through the module) go with it.
            close_slot(kTunnel);
            close_slot(kConn);
            _exit(0);
        }
    }
}
