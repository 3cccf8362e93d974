// Signal classes, the signal thread and the fault handler. The signal thread only notes
// what arrived; the main thread reads the notes at a safe point, swapping the two sets
// under the lock so the thread never writes the set being read.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_safequeue.h>
#include <tpsv_signals.h>
#include <tpsv_threads.h>
#include <tpsv_tunable.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tpsv_log_internal.h>

// Sorts signals into classes, blocks the ones that can wait, and lets one thread collect them with
// sigwait. That thread sets a bit in the current set and raises a flag under the lock;
// handle_caught_signals later takes the set, logs it and returns the stop signal, if one came.
// signal_init must run before the threads start, since they inherit its mask and it empties both
// sets. Fault signals go another way: with the handler installed, the faulting thread writes a
// note and then sleeps for good.
int signal_handling_tab[64];
sigset_t sighndl_masks[6];
sigset_t daemonSignalMasks[2];
sigset_t *daemonSignalMask = &daemonSignalMasks[0];
std::atomic<int> i_got_signals{0};
pthread_mutex_t sig_thread_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t signalHandlerThreadId;

namespace {

// Classes: 1 cannot be caught or blocked, 2 marks faults for the dump handler, 3 is blocked but
// not waited for, 4 asks the daemon to stop, 5 is logged and otherwise dropped, 0 is left
// unblocked with the action it has.
int class_of(int sig)
{
    switch (sig) {
    case SIGKILL: case SIGSTOP:
        return 1;
    case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE: case SIGSEGV: case SIGSTKFLT:
        return 2;
    case SIGHUP:
        return 3;
    case SIGINT: case SIGQUIT: case SIGTERM:
        return 4;
    case SIGUSR1: case SIGUSR2: case SIGPIPE: case SIGALRM: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGURG: case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGWINCH: case SIGIO:
    case SIGPWR:
        return 5;
    default: // SIGCHLD, SIGCONT, SIGSYS, 32-63
        return 0;
    }
}

// The signal thread's other set is the one that is not current.
sigset_t *other(sigset_t *s)
{
    return s == &daemonSignalMasks[0] ? &daemonSignalMasks[1] : &daemonSignalMasks[0];
}

} // namespace

void signal_init()
{
    for (sigset_t &m : sighndl_masks)
        sigemptyset(&m);
    signal_handling_tab[0] = 0;
    for (int sig = 1; sig < 64; ++sig) {
        signal_handling_tab[sig] = class_of(sig);
        sigaddset(&sighndl_masks[signal_handling_tab[sig]], sig);
    }
    // Without the variable the faults keep the action they had; with it the handler holds the
    // process for a debugger.
    if (getenv("HA_NIM_NO_CORE") != nullptr) {
        struct sigaction sa = {};
        sa.sa_handler = sig_sync_dump_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        for (int sig = 1; sig < 64; ++sig)
            if (signal_handling_tab[sig] == 2)
                sigaction(sig, &sa, nullptr);
    }
    thread_set_defl_mask();
    pthread_mutex_lock(&sig_thread_lock);
    sigemptyset(&daemonSignalMasks[0]);
    sigemptyset(&daemonSignalMasks[1]);
    daemonSignalMask = &daemonSignalMasks[0];
    i_got_signals.store(0);
    pthread_mutex_unlock(&sig_thread_lock);
}

void thread_set_defl_mask()
{
    // One call: between an unblock of everything and a block of the classes, a stop
    // signal could reach this thread with its default action and end the process.
    sigset_t blocked;
    // Classes 0 and 2 stay out of the mask: a fault raised by an instruction while its signal is
    // blocked kills the process at once, without running a handler.
    sigemptyset(&blocked);
    for (int sig = 1; sig < 64; ++sig) {
        const int c = class_of(sig);
        if (c == 3 || c == 4 || c == 5)
            sigaddset(&blocked, sig);
    }
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
}

void *signalHandlerThread(void *)
{
    thread_set_defl_mask();
    tpsv_note_thread_kind(TPSV_THREAD_SIGNAL);
    thread_tunable_init(TPSV_THREAD_SIGNAL);
    sigset_t wait;
    sigemptyset(&wait);
    for (int sig = 1; sig < 64; ++sig) {
        const int c = class_of(sig);
        if (c == 4 || c == 5)
            sigaddset(&wait, sig);
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&wait, &sig) != 0)
            continue;
        pthread_mutex_lock(&sig_thread_lock);
        // Flag and bit change under one lock, so the main thread cannot clear the flag of a signal
        // it has not taken. A signal that comes twice before the swap leaves one bit.
        i_got_signals.store(1, std::memory_order_release);
        sigaddset(daemonSignalMask, sig);
        pthread_mutex_unlock(&sig_thread_lock);
        selectCounter.incrementCount();
    }
    return nullptr;
}

void start_signal_thread()
{
    tpsv_start_thread("Signal handler thread", signalHandlerThread, 32768, false, &signalHandlerThreadId);
}

// Gives -1 when nothing came, 0 when no stop signal was among the arrivals, else the
// highest-numbered one: SIGINT (2) and SIGTERM (15) together give 15.
int handle_caught_signals()
{
    if (i_got_signals.load(std::memory_order_acquire) == 0)
        return -1;
    pthread_mutex_lock(&sig_thread_lock);
    i_got_signals.store(0, std::memory_order_release);
    sigset_t *taken = daemonSignalMask;
    daemonSignalMask = other(taken);
    pthread_mutex_unlock(&sig_thread_lock);
    for (int sig = 1; sig < 64; ++sig)
        if (class_of(sig) == 5 && sigismember(taken, sig))
            print_imsg(737, progname, static_cast<long>(CurAdap), sig);
    int exit_signal = 0;
    for (int sig = 1; sig < 64; ++sig)
        if (class_of(sig) == 4 && sigismember(taken, sig)) {
            print_imsg(737, progname, static_cast<long>(CurAdap), sig);
            exit_signal = sig;
        }
    // Must be empty before the next swap hands this set back to the signal thread, or old signals
    // would be reported again.
    sigemptyset(taken);
    return exit_signal;
}

// ---- the fault handler: only async-signal-safe calls from here on --------------------

namespace {

// A fixed buffer on the stack, since malloc and stdio are not async-signal-safe. Text past 399
// bytes is cut off without notice, and no terminating zero is written: len alone tells the end.
struct Text {
    char buf[400];
    size_t len = 0;
    void s(const char *t)
    {
        while (*t != '\0' && len + 1 < sizeof buf)
            buf[len++] = *t++;
    }
    // Digits are collected from the last to the first, then copied in reverse: n(7, 2) stores '7',
    // '0' and appends "07". The width must not exceed the 24 bytes of d.
    void n(long v, int width = 0)
    {
        char d[24];
        int i = 0;
        const bool neg = v < 0;
        // Negated as unsigned, because -LONG_MIN would overflow a long.
        unsigned long u = neg ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            d[i++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (neg)
            d[i++] = '-';
        while (i < width)
            d[i++] = '0';
        while (i > 0 && len + 1 < sizeof buf)
            buf[len++] = d[--i];
    }
    void add(const Text &o)
    {
        for (size_t i = 0; i < o.len && len + 1 < sizeof buf; ++i)
            buf[len++] = o.buf[i];
    }
    void write_to(int fd) const
    {
        size_t off = 0;
        while (off < len) {
            const ssize_t w = write(fd, buf + off, len - off);
            if (w <= 0)
                return;
            off += static_cast<size_t>(w);
        }
    }
};

// "MM/DD hh:mm:ss:" of the local time, from the offset the logs last saw.
void stamp(Text &t)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = ts.tv_sec + tpsv_log_internal::tz_offset.load(std::memory_order_relaxed);
    // The second modulo keeps the result in 0-86399 for times before 1970: -1 gives 86399, which
    // is 23:59:59 of day -1.
    const long sod = static_cast<long>(((secs % 86400) + 86400) % 86400);
    long long days = (secs - sod) / 86400;
    // Civil date from days since 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Years are counted from 1 March, so the leap day falls last. For 1970-01-01, days is 719468,
    // era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1 and month 1.
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
    const long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
    t.n(month, 2);
    t.s("/");
    t.n(day, 2);
    t.s(" ");
    t.n(sod / 3600, 2);
    t.s(":");
    t.n(sod / 60 % 60, 2);
    t.s(":");
    t.n(sod % 60, 2);
    t.s(":");
}

} // namespace

void sig_sync_dump_handler(int sig)
{
    const int saved = errno;
    const int kind = tpsv_current_thread_kind();
    const char *name = tpsv_ttab_get_thread_name(kind);
    const long tid = static_cast<long>(gettid());
    const long pid = static_cast<long>(getpid());
    Text line;
    line.s("TPSV ");
    line.s(name);
    line.s(" thread ");
    line.n(tid);
    line.s(" (PID=");
    line.n(pid);
    line.s(") got a signal ");
    line.n(sig);
    line.s(".");
    // The working directory is the daemon's own run directory; a left-over file (or a
    // link put in its place) is removed, never followed.
    unlink("TPSV_signal");
    const int fd = open("TPSV_signal", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        Text f = line;
        f.s("\n");
        f.write_to(fd);
        close(fd);
    }
    if (kind != TPSV_THREAD_PRINT) {
        Text t;
        stamp(t);
        t.s(" - (");
        t.n(CurAdap);
        t.s(") - sig_sync_dump_handler() ");
        t.add(line);
        t.s(" Attach gdb to debug or killall -9 tpsvd to kill TPSV.\n");
        t.write_to(STDERR_FILENO);
    }
    errno = saved;
    // Returning would go back to the faulting instruction and raise the same fault again. The
    // other threads run on.
    for (;;)
        sleep(1);
}
