// Short waits without a wake-up, shared by the DIZ client library, the resource manager
// library and the DIZ daemon: a thread about to block first polls, for as long as such
// waits have lately lasted, either a word that whoever queues for it moves on under the
// queue's lock, or the descriptors it is about to block on. The word only says "look
// again"; what is queued is read under the lock as before, so a missed or early change
// costs a look, never an item. A descriptor found ready is read by the same blocking call
// as before, which then returns at once.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define CU_ON_VALGRIND() RUNNING_ON_VALGRIND
#else
#define CU_ON_VALGRIND() 0
#endif

namespace cu_spin {

inline timespec now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

inline long ns_since(const timespec &from)
{
    const timespec t = now();
    return (t.tv_sec - from.tv_sec) * 1000000000L + (t.tv_nsec - from.tv_nsec);
}

namespace detail {
inline bool may_spin_here()
{
    cpu_set_t set;
    return !CU_ON_VALGRIND() && sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}
// Decided as the program or the library is loaded, before any of its threads runs: read
// thereafter without a lock or a guard (a thread that polls a socket holds none).
inline const bool may_spin_at_load = may_spin_here();
} // namespace detail

// Whether this process polls at all: not on a single processor (the awaited thread could
// not run meanwhile) nor under valgrind (one thread at a time).
inline bool may_spin() { return detail::may_spin_at_load; }

// Queue's lock held: the word moves on after something was queued.
inline void hint_bump(uint32_t *hint) { __atomic_fetch_add(hint, 1u, __ATOMIC_RELEASE); }
inline uint32_t hint_read(const uint32_t *hint) { return __atomic_load_n(hint, __ATOMIC_ACQUIRE); }

// A wait polls only while such waits have been short: twice their average and at most
// `cap_ns`, so that long waits block at once and spend no processor.
inline long poll_budget(long avg_ns, long cap_ns)
{
    if (!may_spin() || avg_ns > cap_ns)
        return 0;
    return 2 * avg_ns < cap_ns ? 2 * avg_ns : cap_ns;
}

// Each wait, polled or blocked, moves the average; one long wait weighs no more than a
// few.
inline void wait_noted(long *avg_ns, const timespec &began, long cap_ns)
{
    long took = ns_since(began);
    if (took > 100 * cap_ns)
        took = 100 * cap_ns;
    *avg_ns += (took - *avg_ns) / 4;
}

// No lock held: polls until the word differs from `seen` or `budget_ns` is spent; true
// when it moved. Not a cancellation point.
inline bool spin_until_moved(const uint32_t *hint, uint32_t seen, long budget_ns)
{
    if (budget_ns <= 0)
        return false;
    const timespec start = now();
    do {
        // The clock is read once every few microseconds of polling.
        for (int i = 0; i < 64; ++i) {
            if (hint_read(hint) != seen)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (ns_since(start) < budget_ns);
    return hint_read(hint) != seen;
}

namespace detail {
inline bool poll_fds_ready_here(pollfd *fds, nfds_t count, long budget_ns)
{
    const timespec start = now();
    do {
        if (poll(fds, count, 0) != 0)
            return true;
        // A few tenths of a microsecond between two calls, so that the poll does not take
        // the processor's whole share of the kernel's locks from the peer writing.
        for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (ns_since(start) < budget_ns);
    return false;
}
} // namespace detail

// Polls the descriptors (poll with no timeout, a pause between) until one is ready or
// `budget_ns` is spent: true when one is ready, hung up, in error, or the poll was
// interrupted by a signal or failed, so that the blocking call the caller makes next
// returns at once and sees it as it would have. False when the budget ran out: that
// call blocks. Not a cancellation point: a thread cancelled meanwhile is cancelled at
// that blocking call, at most `budget_ns` later.
inline bool poll_fds_ready(pollfd *fds, nfds_t count, long budget_ns)
{
    if (budget_ns <= 0)
        return false;
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    const bool ready = detail::poll_fds_ready_here(fds, count, budget_ns);
    pthread_setcancelstate(cancel_state, nullptr);
    return ready;
}

// One descriptor about to be read: polled for `budget_ns` as above.
inline bool poll_readable(int fd, long budget_ns)
{
    pollfd p{fd, POLLIN, 0};
    return poll_fds_ready(&p, 1, budget_ns);
}

} // namespace cu_spin
