// dispatch_harness: the dispatcher's loop over scripted jobs, sockets and children, on
// the settable clock (stage only, /usr/lib/zt-test/). What the dispatcher traces and
// what the script's handlers see go to standard output as trace lines (the harness's
// own begin "harness: "); the loop ends the process as on a normal stop (exit 5).
//
//   dispatch_harness timer          a job due in 3 s, nothing ready
//   dispatch_harness output-first   a socket both readable and writable
//   dispatch_harness high-fd        descriptors 1000 and 1500 (needs 1501 open files)
//   dispatch_harness children       a child without a record and one with, both ended
//   dispatch_harness reopened old|new  a registered descriptor closed while another holds
//                                   its file, its number opened again and registered, a
//                                   byte waiting on the old file or the new; one pass
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <cu_clock.h>
#include <cu_test_clock.h>

#include <grsv_children.h>
#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_svc_socket.h>
#include <grsv_trace.h>

namespace {

void say(const std::string &what)
{
    _traceStream << TRACE_FYI << "harness: " << what.c_str() << endl;
}

std::string clock_text()
{
    timeval now;
    GET_TIME_OF_DAY(now);
    char b[48];
    snprintf(b, sizeof b, "%ld.%06ld", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
    return b;
}

// Runs f when due, then deletes itself.
class Scripted : public DelayedJob {
public:
    Scripted(const char *name, unsigned long s, unsigned long us, void (*f)()) : DelayedJob(name, s, us, 0), run(f) {}
    void main() override { run(); }

private:
    void (*run)();
};

// Says what it was called for; reading or writing ends the loop when asked to.
class Probe : public QgsTSocket {
public:
    Probe(int fd, bool stop_on_input) : QgsTSocket(fd), stop(stop_on_input) {}
    void HandleOutput() override
    {
        say("HandleOutput " + std::to_string(socketFd));
        DeregisterForWrite();
    }
    void HandleInput() override
    {
        char b[64];
        const ssize_t n = read(static_cast<int>(socketFd), b, sizeof b);
        say("HandleInput " + std::to_string(socketFd) + " read " + std::to_string(n));
        if (stop)
            SVCSocket::StopNormal();
    }

private:
    bool stop;
};

class Child : public TSigChildren {
public:
    explicit Child(pid_t pid) : TSigChildren(pid) {}
    void HandleStatus(int status, void *) override
    {
        say("HandleStatus " + std::to_string(GetPid()) + " " + std::to_string(status));
    }
};

void timer()
{
    int p[2];
    pipe(p); // watched, never ready
    new Probe(p[0], true);
    say("start " + clock_text());
    new Scripted("Due3s", 3, 0, [] {
        say("job ran at " + clock_text());
        SVCSocket::StopNormal();
    });
}

void output_first()
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    write(sv[1], "x", 1); // readable, and writable with an empty buffer
    Probe *p = new Probe(sv[0], true);
    p->RegisterForWrite();
}

void high_fd()
{
    int p[2];
    pipe(p);
    for (int fd : {1000, 1500})
        if (dup2(p[0], fd) != fd)
            say("dup2 " + std::to_string(fd) + " failed: " + strerror(errno));
    write(p[1], "y", 1);
    new Probe(1000, true);
    Probe *high = new Probe(1500, false);
    if (!high->Registered()) {
        // Refused: its owner closes it instead of leaving it open and unwatched.
        say("1500 refused, closed");
        delete high;
        close(1500);
    }
}

void reopened(bool on_new)
{
    int a[2], b[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, a);
    const int held = dup(a[0]); // as a child before its exec holds the daemon's descriptors
    Probe *old = new Probe(a[0], false); // closed under its object, which keeps its slot
    close(a[0]);
    socketpair(AF_UNIX, SOCK_STREAM, 0, b);
    // Not blocking: an input served for the old file's readiness reads nothing (-1).
    fcntl(b[0], F_SETFL, fcntl(b[0], F_GETFL) | O_NONBLOCK);
    say("reopened " + std::to_string(b[0]) + (b[0] == a[0] ? " on the same number" : " elsewhere") + ", held " +
        std::to_string(held));
    write(on_new ? b[1] : a[1], "x", 1);
    new Probe(b[0], false); // takes the slot over
    delete old;             // holds no slot now: gives nothing back
    new Scripted("Stop", 0, 0, [] { SVCSocket::StopNormal(); }); // after the first wait
}

void on_sigchld(int)
{
    if (gDispatchControl != nullptr)
        gDispatchControl->SigChildArrived();
}

void children()
{
    struct sigaction sa = {};
    sa.sa_handler = on_sigchld;
    sigaction(SIGCHLD, &sa, nullptr);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        pids[i] = fork();
        if (pids[i] == 0)
            _exit(i == 0 ? 3 : 7);
    }
    new Child(pids[1]);
    // Both have ended (and signalled) before the loop starts; neither is reaped yet.
    for (pid_t pid : pids) {
        siginfo_t info;
        // The other child's SIGCHLD may interrupt the wait (the handler does not restart).
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    say("unknown " + std::to_string(pids[0]) + " known " + std::to_string(pids[1]));
    new Scripted("Stop", 0, 0, [] { SVCSocket::StopNormal(); });
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    // As the daemon starts: a failure data environment for its records, the trace
    // silent at exit.
    daemon_name = "dispatch_harness";
    fc_init_1(FC_LOG);
    atexit(traceStreamExitRoutine);
    tpsv_test_clock::set(1766900000, 0);
    _traceStream.SetGlobalTraceLevel(TraceLevel(0x61F | TRACE_DEBUG.level));
    DispatchControl::InitDispatchControl();
    if (what == "timer")
        timer();
    else if (what == "output-first")
        output_first();
    else if (what == "high-fd")
        high_fd();
    else if (what == "children")
        children();
    else if (what == "reopened" && argc > 2)
        reopened(std::string(argv[2]) == "new");
    else {
        fprintf(stderr, "usage: dispatch_harness timer|output-first|high-fd|children|reopened old|new\n");
        return 2;
    }
    gDispatchControl->Dispatcher();
}
