// The sampling of the daemon's resource use that the watchdogs and the periodic check
// log, and the watch on the main thread's passes.
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_resource_use.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <errno.h>
#include <sys/resource.h>

// Samples the process's page faults and processor time, and reports when the main thread comes
// round too late. Each sample is compared with the one the caller kept: the difference goes to one
// structure and the new sample replaces the old, so successive calls measure adjoining spans. The
// check of the main thread compares its own call times and, on a gap past the limit, logs the
// heartbeat thread's figures and takes a sample into the two global structures.
tpsv_resource_use resource_use_total = {};
tpsv_resource_use resource_use_delta = {};
tpsv_atomic_time Tlast_hb_thread_run;
tpsv_atomic_time Tmax_hb_thread_not_run;

namespace {

long long us_of(const timeval &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

// Expects us >= 0: 2500000 gives {2, 500000}, while a negative value would give a negative
// tv_usec, so differences are clamped to 0 before they come here.
timeval tv_of(long long us)
{
    timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

} // namespace

void collect_tpsv_resource_use(tpsv_resource_use *last, tpsv_resource_use *delta, int print_total, int print_delta)
{
    rusage use;
    if (getrusage(RUSAGE_SELF, &use) != 0) {
        const int e = errno;
        print_imsg(739, progname, static_cast<long>(CurAdap), __FILE_NAME__, static_cast<long>(__LINE__), "getrusage",
                   -1L, static_cast<long>(e));
        *delta = {};
        // last keeps its old sample, so the next successful call covers the whole span since then.
        return;
    }
    tpsv_resource_use now;
    GET_TIME_OF_DAY(now.last_update);
    now.majflt = use.ru_majflt;
    now.cpu_time = tv_of(us_of(use.ru_utime) + us_of(use.ru_stime));

    *delta = {};
    // A zeroed last means no earlier sample: delta stays zero and only the total can be printed.
    if (last->last_update.tv_sec >= 1) {
        // A clock set back gives no elapsed time and no message; the counts still tell.
        const long long elapsed = us_of(now.last_update) - us_of(last->last_update);
        delta->last_update = tv_of(elapsed > 0 ? elapsed : 0);
        delta->majflt = now.majflt > last->majflt ? now.majflt - last->majflt : 0;
        const long long cpu = us_of(now.cpu_time) - us_of(last->cpu_time);
        delta->cpu_time = tv_of(cpu > 0 ? cpu : 0);
        if (print_delta && elapsed >= 0)
            print_imsg(853, progname, static_cast<long>(CurAdap), elapsed / 1e6, us_of(delta->cpu_time) / 1e6,
                       static_cast<int>(delta->majflt));
    }
    *last = now;
    if (print_total)
        print_imsg(854, progname, static_cast<long>(CurAdap), us_of(now.cpu_time) / 1e6, static_cast<int>(now.majflt));
}

void verify_main_thread_blocked()
{
    // Measured on the monotonic clock: a step of the time of day is no late pass.
    static bool first = true;
    static timeval previous;
    timeval now;
    tpsv_monotonic_time(now);
    // The first call has nothing to measure against and only sets the start.
    if (first) {
        first = false;
        previous = now;
        return;
    }
    constexpr timeval kLate = {8, 0};
    if (after_time(now, previous, kLate)) {
        const timeval late = subtract_time(now, previous);
        const long cur = CurAdap;
        print_error("verify_main_thread_blocked", 122, progname, cur, static_cast<long>(late.tv_sec),
                    static_cast<long>(late.tv_usec));
        timeval tod;
        GET_TIME_OF_DAY(tod);
        const timeval since = subtract_time(tod, Tlast_hb_thread_run.load());
        const timeval longest = Tmax_hb_thread_not_run.load();
        print_imsg(791, progname, cur, static_cast<long>(since.tv_sec), static_cast<long>(since.tv_usec / 1000),
                   static_cast<long>(longest.tv_sec), static_cast<long>(longest.tv_usec / 1000));
        // Start both heartbeat figures afresh, so the next report covers only the time after this
        // one.
        Tmax_hb_thread_not_run.store({0, 0});
        Tlast_hb_thread_run.store(tod);
        const int seconds = static_cast<int>(late.tv_sec);
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_LATEHB_PE, FFDC_PERF, &eid, nullptr, 1, 4, &seconds);
        collect_tpsv_resource_use(&resource_use_total, &resource_use_delta, 1, 1);
    }
    // Moved on at each pass, late or not, so a gap is measured between two successive calls and
    // reported once.
    previous = now;
}
