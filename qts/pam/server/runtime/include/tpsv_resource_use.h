// The daemon's resource use, sampled by the watchdogs, the periodic check and start-up,
// and the watch on the main thread's passes with the heartbeating thread's last run.
#ifndef TPSV_RESOURCE_USE_H
#define TPSV_RESOURCE_USE_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

// The daemon's resource use: time of the sample (seconds below 1: no sample), major page
// faults, processor time (user and system).
struct tpsv_resource_use {
    timeval last_update;
    long majflt;
    timeval cpu_time;
};

// Samples the use into *last, the change since the sample there into *delta (zero when
// *last held none, the clock went back or a count went down), logging the change (853)
// and the totals (854) when asked. A failed getrusage logs 739 and zeroes *delta.
void collect_tpsv_resource_use(tpsv_resource_use *last, tpsv_resource_use *delta, int print_total, int print_delta);

// The resource use since start-up and its last change.
extern tpsv_resource_use resource_use_total;
extern tpsv_resource_use resource_use_delta;
// A time value that two threads read and write whole: microseconds in one atomic word.
class tpsv_atomic_time {
public:
    timeval load() const
    {
        const int64_t us = us_.load(std::memory_order_relaxed);
        return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    }
    void store(const timeval &t)
    {
        us_.store(static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec, std::memory_order_relaxed);
    }

private:
    std::atomic<int64_t> us_{0};
};
// When the heartbeating thread last ran, and the longest it did not. Both threads write
// them: the heartbeating thread as it runs, the main thread's late-pass report resets.
extern tpsv_atomic_time Tlast_hb_thread_run;
extern tpsv_atomic_time Tmax_hb_thread_not_run;

// Called on each pass of the periodic check: a pass more than 8 seconds after the
// previous one is reported (messages 122 and 791, TS_LATEHB_PE) with a resource sample.
void verify_main_thread_blocked();

#endif
