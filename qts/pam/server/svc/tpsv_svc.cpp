// The daemon's contact with the system resource controller: its start through the
// start-up library with the table of request handlers, the handlers themselves and the
// poll of the controller socket. Requests are served only from the main thread's
// poll, so a handler sees the protocol state between two steps; a watch thread of its
// own wakes the main loop when one arrives, so that it waits for no heartbeat or check.
#include <cu_clock.h>
#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_svc.h>
#include <tpsv_safequeue.h>
#include <tpsv_signals.h>
#include <tpsv_threads.h>
#include <tpsv_tunable.h>

#include <dae.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

void svc_stop()
{
    exit_signal_handler(64);
}

void svc_traceon(int long_trace)
{
    print_info_level = long_trace != 0 ? 2 : 1;
}

void svc_traceoff()
{
    print_info_level = 0;
}

void svc_long_status()
{
    svc_status(1);
}

int svc_other_req(int action, int parm1, int parm2, char *data, int length)
{
    (void)parm1;
    (void)parm2;
    (void)data;
    (void)length;
    // The key-value report is the daemon's one request above 255; any other (the group
    // services' requests among them) is not its own, and a non-zero result makes the
    // library answer that the subsystem does not support it.
    if (action != 999)
        return 1;
    svc_status(0);
    tpsv_status_flush();
    return 0;
}

int SVC_socket = -1;

namespace {

// The watch thread counts selectCounter up once for a request it sees, then waits until
// the main thread has looked at the socket again (read_SVC), so that a request not yet
// read wakes the loop once and not for ever.
std::mutex watch_lock;
std::condition_variable watch_rearmed;
bool watch_pending = false;

void *svc_watch_thread(void *)
{
    thread_set_defl_mask();
    thread_tunable_init(TPSV_THREAD_OTHER);
    for (;;) {
        pollfd p = {SVC_socket, POLLIN, 0};
        const int n = poll(&p, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p.revents & POLLNVAL) != 0)
            return nullptr; // the heartbeat and the periodic check still poll it
        {
            std::lock_guard<std::mutex> hold(watch_lock);
            watch_pending = true;
        }
        selectCounter.incrementCount();
        std::unique_lock<std::mutex> hold(watch_lock);
        watch_rearmed.wait(hold, [] { return !watch_pending; });
    }
}

} // namespace

void read_SVC()
{
    if (SVC_socket < 0)
        return;
    static bool watching = false;
    if (!watching) {
        watching = true;
        pthread_t tid;
        tpsv_start_thread("Controller watch thread", svc_watch_thread, 32768, false, &tid, nullptr, "read_SVC");
    }
    pollfd p = {SVC_socket, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
        dae_SVC_req();
    std::lock_guard<std::mutex> hold(watch_lock);
    if (watch_pending) {
        watch_pending = false;
        watch_rearmed.notify_one();
    }
}
