// dae_init and its option setters: who started the process (the controller master,
// inetd or anything else), detaching, the session, signals, descriptors, working
// directory and umask, the controller communication and the exclusive lock, in that
// order. Each step stops the call at its first failure with a code and the detail.
#include "dae_int.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

dae_profile dae_prof__INTERNAL__;
pid_t dae_pid__INTERNAL__;

bool dae_is_daemon__INTERNAL__() { return dae_pid__INTERNAL__ > 0 && dae_pid__INTERNAL__ == getpid(); }

namespace {

dae_profile &P = dae_prof__INTERNAL__;

// Applies fn to the options of every kind whose bit is in mask, while options are open.
template <typename Fn> void for_kinds(dae_parent_t mask, Fn fn)
{
    if (dae_pid__INTERNAL__ != 0)
        return;
    for (int k = 0; k < 3; ++k)
        if (mask & (1 << k))
            fn(P.kind[k]);
}

void zombie_killer(int)
{
    const int saved = errno;
    for (;;) {
        const pid_t p = waitpid(-1, nullptr, WNOHANG);
        if (p > 0 || (p < 0 && errno == EINTR))
            continue;
        break;
    }
    errno = saved;
}

extern "C" void dae_pause_for_debugger_handler(int) {}

int set_action(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, nullptr) != 0) {
        DAE_FAIL_CALL("sigaction");
        return 7;
    }
    return 0;
}

// ---- Parent check ---------------------------------------------------------------------

// 1 when descriptors 0, 1 and 2 are one IPv4 socket (inetd's way), 0 when not, -1 on a
// failure of getsockname.
int is_parent_inetd()
{
    sockaddr_in first = {};
    for (int fd = 0; fd <= 2; ++fd) {
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            if (errno == EBADF || errno == ENOTSOCK)
                return 0;
            DAE_FAIL_CALL("getsockname");
            return -1;
        }
        if (a.sin_family != AF_INET)
            return 0;
        if (fd == 0)
            first = a;
        else if (a.sin_addr.s_addr != first.sin_addr.s_addr || a.sin_port != first.sin_port)
            return 0;
    }
    return 1;
}

// 1 when the parent is the controller master, 0 when not, -1 when its record cannot
// be read. The master runs as root, is a child of process 1, leads its own session
// and process group and has no terminal.
int is_parent_SVC()
{
    const pid_t ppid = getppid();
    dae_procinfo_t pi;
    if (dae_getprocs(ppid, &pi) != 1)
        return -1;
    if (pi.pi_state != 4 && pi.pi_state != 3) {
        DAE_FAIL("DAE_EM_PPROCENTRYSTATE");
        return -1;
    }
    if (pi.pi_pid != ppid) {
        DAE_FAIL("DAE_EM_PPROCENTRYPID");
        return -1;
    }
    return strcmp(pi.pi_comm, "svcmaster") == 0 && pi.pi_uid == 0 && pi.pi_ppid == 1 && pi.pi_pgrp == pi.pi_pid &&
           pi.pi_sid == pi.pi_pgrp && pi.pi_ttyp == 0;
}

int verify_parent(int *kind)
{
    if (P.allowed == 0 || (P.allowed & ~7) != 0) {
        DAE_FAIL("DAE_EM_PINVALID");
        return 2;
    }
    int r = is_parent_inetd();
    if (r < 0)
        return 4;
    if (r == 1) {
        if (!(P.allowed & DAE_MASK_INETD)) {
            DAE_FAIL("DAE_EM_PWRONG_INETD");
            return 3;
        }
        *kind = DAE_PARENT_INETD;
        return 0;
    }
    r = is_parent_SVC();
    if (r < 0)
        return 4;
    if (r == 1) {
        if (!(P.allowed & DAE_MASK_SVC)) {
            DAE_FAIL("DAE_EM_PWRONG_SVC");
            return 3;
        }
        *kind = DAE_PARENT_SVC;
        return 0;
    }
    if (!(P.allowed & DAE_MASK_OTHER)) {
        DAE_FAIL("DAE_EM_PWRONG_OTHER");
        return 3;
    }
    *kind = DAE_PARENT_OTHER;
    return 0;
}

// ---- The steps ------------------------------------------------------------------------

int ignore_terminal_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
        if (int r = set_action(sig, SIG_IGN, 0))
            return r;
    return 0;
}

// The caller's process exits 0 at once (its shell goes on); the child returns once it
// has a new parent. That parent is process 1, or the nearest subreaper when there is
// one, so the wait ends when the parent has changed.
int migrate_daemon()
{
    int fds[2];
    if (pipe(fds) != 0) {
        DAE_FAIL_CALL("pipe");
        return 5;
    }
    const pid_t original = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(fds[0]);
        close(fds[1]);
        DAE_FAIL_CALL_ERR("fork", e);
        return 5;
    }
    if (child > 0) {
        close(fds[0]);
        // _exit: the caller's atexit handlers and stdio buffers belong to the child now.
        _exit(0);
    }
    close(fds[1]);
    char c;
    // End of file once the parent has exited and with it closed the write end.
    while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    while (getppid() == original)
        sleep(1);
    return 0;
}

int do_set_psalloc(const dae_kind_opts &k)
{
    if (!(k.opts & DAE_OPT_PSALLOC))
        return 0;
    return dae_set_psalloc__INTERNAL__(k.psalloc, k.psalloc_a, k.psalloc_b);
}

// Whether the process has a controlling terminal: only ENXIO from opening it says no.
bool has_ctty()
{
    char name[L_ctermid];
    if (ctermid(name) == nullptr || name[0] == '\0')
        return false;
    const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno != ENXIO;
}

int create_session()
{
    setsid(); // fails for a group leader (the master makes its children so); checked below
    const pid_t me = getpid();
    if (getsid(0) != me && getpgrp() != me) {
        DAE_FAIL("DAE_EM_SESSION");
        return 6;
    }
    if (!has_ctty())
        return 0;
    char name[L_ctermid];
    if (ctermid(name) != nullptr) {
        const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, TIOCNOTTY);
            close(fd);
        }
    }
    if (has_ctty()) {
        DAE_FAIL("DAE_EM_SESSION");
        return 6;
    }
    return 0;
}

int setup_nonterminal_signals(int kind)
{
    if (int r = set_action(SIGPIPE, SIG_IGN, 0))
        return r;
    if (kind != DAE_PARENT_SVC)
        if (int r = set_action(SIGTERM, P.cancel ? P.cancel : SIG_DFL, P.restart ? SA_RESTART : 0))
            return r;
    const dae_kind_opts &k = P.kind[kind];
    if (k.opts & DAE_OPT_ZOMBIES)
        if (int r = set_action(SIGCHLD, zombie_killer, SA_NOCLDSTOP | (k.opts & DAE_OPT_ZOMBIES_RESTART ? SA_RESTART : 0)))
            return r;
    // Low paging space: no such signal here.
    return 0;
}

int close_files(int kind)
{
    if (P.kind[kind].opts & DAE_OPT_KEEP_FILES)
        return 0;
    errno = 0;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0) {
        if (errno != 0) {
            DAE_FAIL_CALL("sysconf");
            return 8;
        }
        limit = 2000;
    }
    // The master's and inetd's descriptors 0-2 are their channels to the daemon.
    const int first = kind == DAE_PARENT_OTHER ? 0 : 3;
    if (limit <= first)
        return 0;
    if (close_range(first, static_cast<unsigned>(limit - 1), 0) != 0)
        for (long fd = first; fd < limit; ++fd)
            close(static_cast<int>(fd));
    return 0;
}

int null_files()
{
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0)
            continue;
        if (errno != EBADF) {
            DAE_FAIL_CALL("fstat");
            return 9;
        }
        const int n = open("/dev/null", O_RDWR);
        if (n < 0) {
            DAE_FAIL_CALL("open");
            return 9;
        }
        if (n != fd) {
            close(n);
            DAE_FAIL("DAE_EM_DEVNULLFD");
            return 9;
        }
    }
    return 0;
}

int change_dir()
{
    if (chdir("/") != 0) {
        DAE_FAIL_CALL("chdir");
        return 10;
    }
    // Not 0: files a daemon creates are never writable by others unless it asks.
    umask(022);
    return 0;
}

// Steps 4 to 15 of dae_init, from the parent check to the exclusive lock.
int init_steps(dae_parent_t *mask)
{
    int kind = DAE_PARENT_OTHER;
    if (int r = verify_parent(&kind))
        return r;
    if (mask != nullptr)
        *mask = 1 << kind;
    const dae_kind_opts &k = P.kind[kind];
    int r = ignore_terminal_signals();
    if (r == 0 && kind == DAE_PARENT_OTHER && getppid() != 1)
        r = migrate_daemon();
    if (r == 0)
        r = do_set_psalloc(k);
    if (r == 0)
        r = create_session();
    if (r == 0)
        r = setup_nonterminal_signals(kind);
    if (r == 0)
        r = close_files(kind);
    if (r == 0)
        r = null_files();
    if (r == 0)
        r = change_dir();
    if (r == 0 && kind == DAE_PARENT_SVC)
        r = dae_SVC_init__INTERNAL__(P.ret);
    // The socket set-up moved the master's socket away from descriptor 0.
    if (r == 0)
        r = null_files();
    if (r == 0 && (k.opts & DAE_OPT_EXCLUSIVE))
        r = dae_exclusive__INTERNAL__(k.excl_path, k.excl_id);
    return r;
}

} // namespace

int dae_set_psalloc__INTERNAL__(int policy, int, int)
{
    if (policy == DAE_A_LATE || policy == DAE_A_EARLY) {
        DAE_FAIL("DAE_EM_NOPSALLOC");
        return 12;
    }
    if (policy > DAE_A_EARLY || policy < 0) {
        DAE_FAIL("DAE_EM_AINVALID");
        return 13;
    }
    return 0;
}

extern "C" {

ZT_EXPORT void dae_init_psalloc(dae_parent_t mask, dae_psalloc_t policy, int a, int b)
{
    for_kinds(mask, [&](dae_kind_opts &k) {
        k.psalloc = policy;
        k.psalloc_a = a;
        k.psalloc_b = b;
        k.opts |= DAE_OPT_PSALLOC;
    });
}

ZT_EXPORT void dae_init_lowps(dae_parent_t mask, void (*handler)(int), int restart)
{
    for_kinds(mask, [&](dae_kind_opts &k) {
        k.lowps = handler;
        k.opts = static_cast<unsigned char>((k.opts | DAE_OPT_LOWPS) & ~DAE_OPT_LOWPS_RESTART);
        if (restart)
            k.opts |= DAE_OPT_LOWPS_RESTART;
    });
}

ZT_EXPORT void dae_init_prevent_zombies(dae_parent_t mask, int restart)
{
    for_kinds(mask, [&](dae_kind_opts &k) {
        k.child_exit = zombie_killer;
        k.opts = static_cast<unsigned char>((k.opts | DAE_OPT_ZOMBIES) & ~DAE_OPT_ZOMBIES_RESTART);
        if (restart)
            k.opts |= DAE_OPT_ZOMBIES_RESTART;
    });
}

ZT_EXPORT void dae_init_exclusive(dae_parent_t mask, const char *path, char id)
{
    for_kinds(mask, [&](dae_kind_opts &k) {
        k.excl_path = path;
        k.excl_id = id;
        k.opts |= DAE_OPT_EXCLUSIVE;
    });
}

ZT_EXPORT void dae_init_keep_files_open(dae_parent_t mask)
{
    for_kinds(mask, [](dae_kind_opts &k) { k.opts |= DAE_OPT_KEEP_FILES; });
}

ZT_EXPORT int dae_init(dae_parent_t *mask, dae_error_detail_t *detail)
{
    const int saved = errno;
    if (P.ret != nullptr)
        *P.ret = -1;
    dae_detail_init__INTERNAL__(detail, "dae_init");
    int r;
    if (dae_pid__INTERNAL__ != 0) {
        DAE_FAIL("DAE_EM_NOTAGAIN");
        r = 1;
    } else {
        if (mask != nullptr) {
            P.allowed = *mask;
            *mask = 0;
        }
        r = init_steps(mask);
        dae_pid__INTERNAL__ = r == 0 ? getpid() : -1;
    }
    // The caller's record may not outlive this call.
    dae_detail_init__INTERNAL__(nullptr, "dae_init");
    errno = saved;
    return r;
}

ZT_EXPORT int dae_process_is_the_daemon(void) { return dae_is_daemon__INTERNAL__() ? 1 : 0; }

ZT_EXPORT void dae_pause_for_debugger(void)
{
    const int saved = errno;
    // SIGCONT is held back until sigsuspend, so one sent right away is not lost.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGCONT);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    struct sigaction sa = {}, old_action;
    sa.sa_handler = dae_pause_for_debugger_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGCONT, &sa, &old_action);
    sigset_t wait_mask = old_mask;
    sigdelset(&wait_mask, SIGCONT);
    sigsuspend(&wait_mask);
    sigaction(SIGCONT, &old_action, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
}

} // extern "C"
