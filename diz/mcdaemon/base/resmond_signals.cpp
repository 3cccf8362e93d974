// The three caught signals. They stay blocked in every thread; the loop's wait watches a
// signal descriptor for them, and right after the wait each one that came is taken as its
// handler would take it (so no handler ever interrupts the daemon's own code, and the
// wait needs no change of the signal mask around it: two system calls a wait fewer). A
// handler sets a flag and writes to the signal pipe once per batch of signals. The
// handlers stay installed for a signal that a thread with them unblocked would take.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_start.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_signals");

int dsig_pfds[2] = {-1, -1};
volatile sig_atomic_t caught_alrm, caught_term, caught_chld;
volatile uint32_t signal_count, signal_caught_count;
sigset_t signal_mask;

namespace {

void caught(volatile sig_atomic_t *flag)
{
    const int saved = errno;
    *flag = 1;
    signal_count = signal_count + 1;
    const uint32_t before = signal_caught_count;
    signal_caught_count = before + 1;
    if (before == 0) {
        const uint32_t word = signal_count;
        const ssize_t n = write(dsig_pfds[1], &word, sizeof word);
        if (n != static_cast<ssize_t>(sizeof word))
            LOG_ASSERT(static_cast<uint32_t>(n), static_cast<uint32_t>(errno), "write");
    }
    errno = saved;
}

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

} // namespace

void catch_alrm(int) { caught(&caught_alrm); }
void catch_term(int) { caught(&caught_term); }
void catch_chld(int) { caught(&caught_chld); }

void dsig_read(uint32_t)
{
    signal_caught_count = signal_caught_count - 1;
    if (signal_caught_count > 0)
        return;
    char buf[256];
    for (;;) {
        const ssize_t n = read(dsig_pfds[0], buf, sizeof buf);
        if (n > 0) {
            if (rsm_trc(TRC_SCHED))
                tr_record_values_32_1(RSM_TRACE_COMPONENT, 3, 1, static_cast<int>(n / 4));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        LOG_ASSERT(static_cast<uint32_t>(n), static_cast<uint32_t>(errno), "read");
    }
}

void rsm_install_signals()
{
    if (pipe(dsig_pfds) != 0)
        fail("pipe", errno);
    if (dsig_pfds[0] >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(dsig_pfds[0]), RSM_FD_LIMIT, "signal pipe");
    for (int fd : dsig_pfds) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
            fail("fcntl", errno);
    }
    rsm_watch_read(dsig_pfds[0], dsig_read, 0);

    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    if (sigaction(SIGPIPE, &ign, nullptr) != 0)
        fail("sigaction", errno);
    sigemptyset(&signal_mask);
    sigaddset(&signal_mask, SIGALRM);
    sigaddset(&signal_mask, SIGTERM);
    sigaddset(&signal_mask, SIGCHLD);
    const struct {
        int sig;
        void (*handler)(int);
        int extra;
    } table[] = {{SIGALRM, catch_alrm, 0}, {SIGTERM, catch_term, 0}, {SIGCHLD, catch_chld, SA_NOCLDSTOP}};
    for (const auto &t : table) {
        struct sigaction sa = {};
        sa.sa_handler = t.handler;
        sa.sa_mask = signal_mask;
        sa.sa_flags = SA_RESTART | t.extra;
        if (sigaction(t.sig, &sa, nullptr) != 0)
            fail("sigaction", errno);
    }
    if (int e = pthread_sigmask(SIG_SETMASK, &signal_mask, nullptr))
        fail("pthread_sigmask", e);
    const int old = rsm_loop_signal_fd();
    const int fd = signalfd(-1, &signal_mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        fail("signalfd", errno);
    rsm_loop_signal_source(fd);
    if (old >= 0)
        close(old);
}

bool rsm_take_signals()
{
    const int fd = rsm_loop_signal_fd();
    if (fd < 0)
        return false;
    bool any = false;
    signalfd_siginfo info[8];
    for (;;) {
        const ssize_t n = read(fd, info, sizeof info);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return any;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof info[0]; ++i) {
            any = true;
            switch (info[i].ssi_signo) {
            case SIGALRM: catch_alrm(SIGALRM); break;
            case SIGTERM: catch_term(SIGTERM); break;
            case SIGCHLD: catch_chld(SIGCHLD); break;
            default: break;
            }
        }
        if (static_cast<size_t>(n) < sizeof info)
            return any;
    }
}
