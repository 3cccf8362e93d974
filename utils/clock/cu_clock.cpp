// The two clocks; one relaxed load decides between the system and a test's clock.
// Waits (tpsv_sleep, tpsv_select, tpsv_epoll_wait) pass on whichever clock is in force.
#include <cu_clock.h>

#include "cu_clock_seam.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <time.h>

namespace tpsv_clock_seam {
// The test clock's set stores true here last, with release order, and the readers load it with
// acquire, so a thread that sees true also sees the times stored before it.
std::atomic<bool> fake{false};
std::atomic<int64_t> wall_us{0};
std::atomic<int64_t> mono_us{0};
} // namespace tpsv_clock_seam

namespace {

// Splits a microsecond count into whole seconds and the rest: 2500000 gives tv_sec 2 and tv_usec
// 500000.
void from_us(int64_t us, timeval &tv)
{
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
}

} // namespace

void GET_TIME_OF_DAY(timeval &tv)
{
    if (tpsv_clock_seam::fake.load(std::memory_order_acquire)) {
        from_us(tpsv_clock_seam::wall_us.load(), tv);
        return;
    }
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        fprintf(stderr, "gettimer: %s\n", strerror(errno));
        return;
    }
    tv = now;
}

void tpsv_monotonic_time(timeval &tv)
{
    if (tpsv_clock_seam::fake.load(std::memory_order_acquire)) {
        from_us(tpsv_clock_seam::mono_us.load(), tv);
        return;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv.tv_sec = ts.tv_sec;
    // Nanoseconds are cut, not rounded: 1999 becomes 1 microsecond, so tv_usec stays below
    // 1000000.
    tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

void tpsv_sleep(unsigned seconds)
{
    if (tpsv_clock_seam::fake.load(std::memory_order_acquire)) {
        // Widened before multiplying: 5000 seconds are 5000000000 microseconds, which would wrap
        // in a 32-bit unsigned.
        const int64_t us = static_cast<int64_t>(seconds) * 1000000;
        tpsv_clock_seam::wall_us.fetch_add(us);
        tpsv_clock_seam::mono_us.fetch_add(us);
        return;
    }
    timespec left = {static_cast<time_t>(seconds), 0};
    // nanosleep writes the unslept time back into left, so a retry after a signal waits only for
    // the remainder; another error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int tpsv_select(int nfds, fd_set *read, fd_set *write, fd_set *except, timeval *limit)
{
    if (!tpsv_clock_seam::fake.load(std::memory_order_acquire))
        return select(nfds, read, write, except, limit);
    // select overwrites the sets it is given, so they are copied first for the second call, which
    // may have to wait.
    fd_set sets[3];
    fd_set *given[3] = {read, write, except};
    for (int i = 0; i < 3; ++i)
        if (given[i] != nullptr)
            sets[i] = *given[i];
    timeval now = {0, 0};
    const int rc = select(nfds, read, write, except, &now);
    // Ready descriptors or an error (-1) go straight back, with both clocks and the limit
    // unchanged.
    if (rc != 0)
        return rc;
    if (limit == nullptr) {
        // The look that found nothing cleared the sets; without the copies the real wait would
        // watch no descriptors.
        for (int i = 0; i < 3; ++i)
            if (given[i] != nullptr)
                *given[i] = sets[i];
        return select(nfds, read, write, except, nullptr);
    }
    const int64_t us = static_cast<int64_t>(limit->tv_sec) * 1000000 + limit->tv_usec;
    tpsv_clock_seam::wall_us.fetch_add(us);
    tpsv_clock_seam::mono_us.fetch_add(us);
    *limit = timeval{0, 0};
    return 0;
}

int tpsv_epoll_wait(int epfd, epoll_event *events, int max, timeval *limit)
{
    if (!tpsv_clock_seam::fake.load(std::memory_order_acquire)) {
        if (limit == nullptr)
            return epoll_wait(epfd, events, max, -1);
        // To the microsecond, as select's limit: a limit rounded to milliseconds would
        // wake before a job is due and spin until it is.
        const timespec t = {limit->tv_sec, static_cast<long>(limit->tv_usec) * 1000};
        return epoll_pwait2(epfd, events, max, &t, nullptr);
    }
    const int rc = epoll_wait(epfd, events, max, 0);
    if (rc != 0)
        return rc;
    // The kernel keeps the interest list across calls, so unlike tpsv_select nothing needs
    // restoring before the real wait.
    if (limit == nullptr)
        return epoll_wait(epfd, events, max, -1);
    const int64_t us = static_cast<int64_t>(limit->tv_sec) * 1000000 + limit->tv_usec;
    tpsv_clock_seam::wall_us.fetch_add(us);
    tpsv_clock_seam::mono_us.fetch_add(us);
    *limit = timeval{0, 0};
    return 0;
}
