// The signals. handle_signals sets a flag per signal and writes one byte to a
// non-blocking pipe (the self-pipe); the pipe's reader, watched by the dispatcher, runs
// what the flags ask for in the dispatcher's cycle. Only SIGCHLD's flag of the
// dispatcher and these flags are touched in signal context.
#include <grsv_signals.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <grsv_dispatch.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_svc_socket.h>

// The signals set_handled_signals may install a handler for. The table is searched by value: a 0
// is an empty place that is skipped, and -1 ends the list.
int handled_signals[65] = {0,  SIGINT, 0, 0, 0, 0, 0, 0, 0, 0, SIGUSR1, 0, SIGUSR2, SIGPIPE, 0, SIGTERM, 0, SIGCHLD,
                           0,  0,      0, 0, 0, 0, 0, 0, 0, 0, 0,       0, 0,       0,       0, 0,       0, 0,
                           0,  0,      0, 0, 0, 0, 0, 0, 0, 0, 0,       0, 0,       0,       0, 0,       0, 0,
                           0,  0,      0, 0, 0, 0, 0, 0, 0, 0, -1};
int n_handled = 64;
// Signals given back their default action, which for these seven ends the process with a core
// dump. The -1 ends the list.
int fulldump_signals[8] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, -1};

static_assert(SIGINT == 2 && SIGUSR1 == 10 && SIGUSR2 == 12 && SIGPIPE == 13 && SIGTERM == 15 && SIGCHLD == 17,
              "the signal table is laid out by these numbers");

namespace {

// Indexed by the Linux signal number, so [10] is "SIGUSR1" and [17] is "SIGCHLD"; grsv_signal_name
// keeps the index between 1 and 30.
const char *const kSigStrings[31] = {
    "SIG_NONEXIST", "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",    "SIGTRAP",   "SIGABRT", "SIGBUS",
    "SIGFPE",       "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2",   "SIGPIPE",   "SIGALRM", "SIGTERM",
    "SIGSTKFLT",    "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN",   "SIGTTOU", "SIGURG",
    "SIGXCPU",      "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO", "SIGPWR"};

// One flag per signal number, written by handle_signals and cleared by
// grsv_handle_recorded_signals. It is no counter: two SIGUSR1 before one pass are seen as one.
volatile sig_atomic_t recorded[65];
// The pipe's writing end, or -1 until grsv_open_signal_pipe has run; up to then signals are
// recorded without waking a reader.
volatile sig_atomic_t pipeWrite = -1;

// The pipe's reading end: each readiness drains it and runs the recorded signals.
class SignalPipe : public QgsTSocket {
public:
    // The object owns the descriptor it is given and closes it in its destructor.
    explicit SignalPipe(int fd) : QgsTSocket(fd) {}
    ~SignalPipe() override { close(static_cast<int>(socketFd)); }
    void HandleInput() override
    {
        char bytes[64];
        // The bytes are thrown away, as the flags tell which signals came. The loop ends when the
        // empty pipe makes read return -1; on a blocking pipe it would hang here.
        while (read(static_cast<int>(socketFd), bytes, sizeof bytes) > 0) {
        }
        // Must follow the draining. A signal arriving in between then leaves a byte and brings
        // another call; in the other order its byte could be drained after the flags were looked
        // at, and the signal would lie unnoticed.
        grsv_handle_recorded_signals();
    }
    void WriteData(TraceStream &ts) override { ts << "SignalPipe[socketFd: " << socketFd << "]"; }
};

// Starts from the action in force, so its mask and remaining flags are kept while the handler and
// the flags below are set.
void install(int signal, void (*handler)(int))
{
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    action.sa_handler = handler;
    // Without this a handler could fall back to the default action after its first signal.
    action.sa_flags &= ~SA_RESETHAND;
    // The handler takes one int; with SA_SIGINFO set the kernel would call it with the
    // three-argument form.
    action.sa_flags &= ~SA_SIGINFO;
    if (signal == SIGCHLD)
        action.sa_flags |= SA_NOCLDSTOP;
    const int rc = sigaction(signal, &action, nullptr);
    if (rc != 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << "ERROR: [" << rc << "] setting signal handling for signal ["
                     << grsv_signal_name(signal) << " (" << signal << ")]" << endl;
}

bool in_range(int signal)
{
    if (signal >= 0 && signal <= 64)
        return true;
    _traceStream << TRACE_FYI << GRSV_HERE << "In set_handled_signals and given bad value [" << signal << "]" << endl;
    return false;
}

// A stop by signal: its lines, the died mark, exit 9 (whatever stop level it records).
[[noreturn]] void stop_by(int level, const char *name, const char *got, const char *converted)
{
    // Reached through the pipe's reader and not in signal context, so tracing, writing the mark
    // file and exit, which runs the atexit functions, are allowed here.
    _traceStream << TRACE_WARNING << TraceLabel(-1, nullptr) << GRSV_HERE << got << endl;
    SVCSocket::StopByOtherSignal(level, name,
                                 waitingForTpsv ? "Not yet connected to tpsv. Exit immediately." : converted);
    Make_MarkFile_To_Die();
    exit(kExitOnGotFatalSignal);
}

} // namespace

const char *grsv_signal_name(int signal)
{
    // Numbers 31 to 64, the real-time signals among them, have no name in the table and share the
    // text of an invalid one.
    return signal >= 1 && signal <= 30 ? kSigStrings[signal] : "SIG_NONEXIST";
}

// Signal 0 installs the handler for the whole table, another number for its own entry only. A
// number in range that the table lacks, such as 1, installs nothing.
void set_handled_signals(int signal, void (*handler)(int))
{
    if (!in_range(signal))
        return;
    for (int i = signal == 0 ? 1 : 0; i < n_handled && handled_signals[i] != -1; ++i) {
        if (handled_signals[i] == 0 || (signal != 0 && handled_signals[i] != signal))
            continue;
        install(handled_signals[i], handler);
        if (signal != 0)
            break;
    }
    grsv_clear_ffdc_if_exist();
}

void set_fulldump_signals(int signal)
{
    if (!in_range(signal))
        return;
    for (int i = 0; i < 8 && fulldump_signals[i] != -1; ++i) {
        if (signal != 0 && fulldump_signals[i] != signal)
            continue;
        install(fulldump_signals[i], SIG_DFL);
    }
}

// Runs in signal context, possibly in the middle of an allocation or a trace line, so it must keep
// to flags and write(2): no tracing, no memory, no locks.
void handle_signals(int signal)
{
    // The interrupted code may be about to read errno after a failed call of its own, and the
    // write below can change it.
    const int saved = errno;
    if (signal > 0 && signal < 65)
        recorded[signal] = 1;
    if (signal == SIGCHLD && gDispatchControl != nullptr)
        gDispatchControl->SigChildArrived();
    // SIGPIPE sets its flag but wakes nobody; its trace line comes with the next pass another
    // signal causes. That it has a handler is what matters, as its default action would end the
    // process.
    if (signal != SIGPIPE && pipeWrite >= 0) {
        // If the pipe is full the write fails, which does no harm: the unread bytes already make
        // the reader run, and it looks at the flags.
        const char byte = static_cast<char>(signal);
        (void)!write(pipeWrite, &byte, 1);
    }
    errno = saved;
}

void grsv_open_signal_pipe()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot make the signal pipe, errno=" << e << endl;
        return;
    }
    new SignalPipe(fds[0]);
    // Set before the scan below. A signal from here on writes its own byte and an earlier one is
    // found by the scan, so none falls between the two.
    pipeWrite = fds[1];
    for (int s = 1; s < 65; ++s)
        if (recorded[s]) {
            const char byte = static_cast<char>(s);
            (void)!write(fds[1], &byte, 1);
            // One byte is enough, because one wake-up handles every flag that is set.
            break;
        }
}

void grsv_handle_recorded_signals()
{
    // Goes upwards by number, so when both are recorded SIGINT (2) is met before SIGTERM (15) and
    // the forced stop wins; stop_by does not return.
    for (int s = 1; s < 65; ++s) {
        if (!recorded[s])
            continue;
        // Cleared before the signal is acted on, so that one arriving meanwhile sets the flag
        // again and is not lost.
        recorded[s] = 0;
        _traceStream << TRACE_FYI << GRSV_HERE << "Received signal [" << grsv_signal_name(s) << " (" << s << ")]"
                     << endl;
        if (s == SIGINT)
            stop_by(SVCSocket::forceStopRequested, "SIGINT", "Got signal SIGINT; ", "Converted to forced stop");
        if (s == SIGTERM)
            stop_by(SVCSocket::voluntaryStopRequested, "SIGTERM", "Got signal SIGTERM; ", "Converted to normal stop");
        // SIGCHLD: the dispatcher reaps at the end of this cycle. SIGPIPE: nothing.
    }
}

void handle_mem_new_handler()
{
    _traceStream << TRACE_ERROR << TraceLabel(4, nullptr) << GRSV_HERE
                 << "Memory allocation failed. Please check the memory availability." << endl;
    ha_assert("!\"Memory allocation failed\"", __FILE__, __LINE__, __DATE__);
}
