// Short waits without a wake-up, shared by the DIZ client library, the resource manager
// library and the DIZ daemon: a thread about to block first polls, for as long as such
// waits have lately lasted, either a word that whoever queues for it moves on under the
// queue's lock, or the descriptors it is about to block on. The word only says "look
// again"; what is queued is read under the lock as before, so a missed or early change
// costs a look, never an item. A descriptor found ready is read by the same blocking call
// as before, which then returns at once.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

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

// Polling takes a processor from whatever else would run on it, the awaited thread
// first: a thread polls only with processors to spare. The gate admits one polling
// thread a process at a time (the cap on the processor polling may use), and only while
// the processors this process may run on had, over the last sample, at least three idle
// (one for the poller, one for the thread it waits for, one for the rest of the path)
// counting this process's own polling as idle; under load it admits none. The idle
// time is sampled from /proc/stat every kSampleNs by whichever thread comes to the gate
// first after that; the three processes of a query's path each count the others'
// polling as load, so that a process polls only beside idle processors left over.
namespace gate {

constexpr long kSampleNs = 50 * 1000 * 1000;
constexpr int kMaxPollers = 1;
constexpr int kIdleMilli = 3000; // idle processors needed, thousandths

struct State {
    int pollers = 0;            // threads polling now
    int most = 0;               // the most polling at once since the start (tests read it)
    long own_ns = 0;            // this process's polling since its start
    long sampled_at = 0;        // monotonic ns of the last sample, 0 before the first
    long idle_ticks = 0;        // idle and iowait of the allowed processors then
    long own_then = 0;          // own_ns then
    int idle_milli = 0;         // idle processors over the last sample, thousandths
    int sampling = 0;           // a thread is sampling
};
inline State state;

inline long mono_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// The idle and iowait ticks, summed over the processors this process may run on; -1
// when /proc/stat cannot be read.
inline long idle_ticks_now()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    // Opened for each sample (every kSampleNs), so that a library holds no descriptor of
    // its caller's between its calls.
    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[8192]; // the processors' lines come first
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    long idle = 0;
    for (char *line = buf; line != nullptr && *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        if (strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
            char *p = line + 3;
            const long cpu = strtol(p, &p, 10);
            long f[5] = {};
            for (long &v : f)
                v = strtol(p, &p, 10);
            if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set))
                idle += f[3] + f[4];
        }
        line = next;
    }
    return idle;
}

// The one sampling thread: the idle processors since the last sample.
inline void sample(long now)
{
    const long ticks = idle_ticks_now();
    const long own = __atomic_load_n(&state.own_ns, __ATOMIC_RELAXED);
    const long since = now - state.sampled_at;
    if (ticks >= 0 && state.sampled_at != 0 && since > 0) {
        static const long hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
        const double idle_ns = double(ticks - state.idle_ticks) * (1e9 / double(hz)) + double(own - state.own_then);
        __atomic_store_n(&state.idle_milli, int(idle_ns * 1000.0 / double(since)), __ATOMIC_RELAXED);
    }
    if (ticks >= 0) {
        state.idle_ticks = ticks;
        state.own_then = own;
    }
    __atomic_store_n(&state.sampled_at, now, __ATOMIC_RELEASE);
}

// Idle processors over the last sample, in thousandths (tests read it).
inline int idle_milli() { return __atomic_load_n(&state.idle_milli, __ATOMIC_RELAXED); }
inline int pollers() { return __atomic_load_n(&state.pollers, __ATOMIC_RELAXED); }

// True when the caller may poll now: it then calls leave() with the time it polled.
inline bool enter()
{
    const long now = mono_ns();
    if (now - __atomic_load_n(&state.sampled_at, __ATOMIC_ACQUIRE) >= kSampleNs &&
        __atomic_exchange_n(&state.sampling, 1, __ATOMIC_ACQ_REL) == 0) {
        // The file's calls are cancellation points; the polling waits are none.
        int cancel_state;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
        if (now - state.sampled_at >= kSampleNs)
            sample(now);
        __atomic_store_n(&state.sampling, 0, __ATOMIC_RELEASE);
        pthread_setcancelstate(cancel_state, nullptr);
    }
    if (idle_milli() < kIdleMilli)
        return false;
    int n = __atomic_load_n(&state.pollers, __ATOMIC_RELAXED);
    do {
        if (n >= kMaxPollers)
            return false;
    } while (!__atomic_compare_exchange_n(&state.pollers, &n, n + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    for (int most = __atomic_load_n(&state.most, __ATOMIC_RELAXED);
         most < n + 1 && !__atomic_compare_exchange_n(&state.most, &most, n + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED);) {
    }
    return true;
}

inline void leave(long polled_ns)
{
    __atomic_fetch_add(&state.own_ns, polled_ns, __ATOMIC_RELAXED);
    __atomic_fetch_sub(&state.pollers, 1, __ATOMIC_ACQ_REL);
}

} // namespace gate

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

// No lock held: polls, when the gate admits it, until the word differs from `seen` or
// `budget_ns` is spent; true when it moved. Not a cancellation point.
inline bool spin_until_moved(const uint32_t *hint, uint32_t seen, long budget_ns)
{
    if (budget_ns <= 0 || !gate::enter())
        return false;
    const timespec start = now();
    bool moved = false;
    do {
        // The clock is read once every few microseconds of polling.
        for (int i = 0; i < 64 && !moved; ++i) {
            moved = hint_read(hint) != seen;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (!moved && ns_since(start) < budget_ns);
    gate::leave(ns_since(start));
    return moved || hint_read(hint) != seen;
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

// Polls the descriptors (poll with no timeout, a pause between), when the gate admits
// it, until one is ready or `budget_ns` is spent: true when one is ready, hung up, in error, or the poll was
// interrupted by a signal or failed, so that the blocking call the caller makes next
// returns at once and sees it as it would have. False when the budget ran out: that
// call blocks. Not a cancellation point: a thread cancelled meanwhile is cancelled at
// that blocking call, at most `budget_ns` later.
inline bool poll_fds_ready(pollfd *fds, nfds_t count, long budget_ns)
{
    if (budget_ns <= 0 || !gate::enter())
        return false;
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    const timespec start = now();
    const bool ready = detail::poll_fds_ready_here(fds, count, budget_ns);
    gate::leave(ns_since(start));
    pthread_setcancelstate(cancel_state, nullptr);
    return ready;
}

// One descriptor about to be read: polled for `budget_ns` as above.
inline bool poll_readable(int fd, long budget_ns)
{
    pollfd p{fd, POLLIN, 0};
    return poll_fds_ready(&p, 1, budget_ns);
}

// A reader's wait for input on its stream socket `fd`, once a poll (poll_readable) found
// none: blocked in poll, not in the read. A thread asleep in a read of a Unix stream is
// also woken whenever the peer takes what this process wrote (room to write again), and
// sleeps again at once: a second wake-up every query, since each answer follows a
// command just taken. A poll for input alone is not woken for room. The reader is
// stopped, not cancelled: in poll in every build, the sanitizers' too, for input on
// `fd` or for its stop descriptor `stop_fd` (readable once the reader is to leave; -1
// for none). 1: input, the end or an error is there; 0: stopped; 2: `wake_fd` (-1 for
// none) is readable, input or not, its count left for the caller to take; -1: poll
// failed (errno). A signal's interruption waits again. A cancellation point.
inline int await_input_or_stop(int fd, int stop_fd, int wake_fd = -1)
{
    pollfd p[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int r = poll(p, 3, -1);
        if (r > 0)
            return p[1].revents != 0 ? 0 : p[2].revents != 0 ? 2 : 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

} // namespace cu_spin
