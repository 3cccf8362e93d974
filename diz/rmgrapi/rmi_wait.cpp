// Short waits without a wake-up (rmi_wait.h).
#include "rmi_wait.h"

#include <sched.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define RMI_ON_VALGRIND() RUNNING_ON_VALGRIND
#else
#define RMI_ON_VALGRIND() 0
#endif

namespace {

long ns_since(const timespec &from)
{
    const timespec now = rmi_now();
    return (now.tv_sec - from.tv_sec) * 1000000000L + (now.tv_nsec - from.tv_nsec);
}

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool may_spin_now()
{
    cpu_set_t set;
    return !RMI_ON_VALGRIND() && sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

} // namespace

bool rmi_may_spin(void)
{
    static const bool may = may_spin_now();
    return may;
}

timespec rmi_now(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long rmi_poll_budget(const rmi_wait_stats *w)
{
    if (!rmi_may_spin() || w->avg_ns > RMI_SPIN_NS)
        return 0;
    const long twice = 2 * w->avg_ns;
    return twice < RMI_SPIN_NS ? twice : RMI_SPIN_NS;
}

void rmi_wait_noted(rmi_wait_stats *w, const timespec &began)
{
    long took = ns_since(began);
    if (took > 100 * RMI_SPIN_NS)
        took = 100 * RMI_SPIN_NS; // one long wait weighs no more than a few
    w->avg_ns += (took - w->avg_ns) / 4;
}

bool rmi_spin_until_moved(const uint32_t *hint, uint32_t seen, long budget)
{
    if (budget <= 0)
        return false;
    const timespec start = rmi_now();
    do {
        // The clock is read once every few microseconds of polling.
        for (int i = 0; i < 64; ++i) {
            if (rmi_hint_read(hint) != seen)
                return true;
            relax();
        }
    } while (ns_since(start) < budget);
    return rmi_hint_read(hint) != seen;
}
