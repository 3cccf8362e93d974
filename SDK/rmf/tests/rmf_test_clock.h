// The framework's settable clock for tests of its timed threads (the scheduler, the
// monitor): both clocks stand still until the test moves them. The thread's wait returns
// at once when its time has come and otherwise sleeps 1 ms for real (a signal wakes it
// sooner); `settle` waits until the thread, after whatever the test did before, sleeps
// again at the clock's current time, that is, until everything due has run. (A wait
// begins after a whole pass over the thread's list, under its mutex, so a wait that
// begins after settle was called follows a pass that saw every addition made before.)
#pragma once

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "rmf_sched_clock.h"

namespace rmftest {

inline constexpr long long kNs = 1000000000LL;

inline long long ns(const timespec &t)
{
    return static_cast<long long>(t.tv_sec) * kNs + t.tv_nsec;
}
inline timespec ts(long long n)
{
    timespec t;
    t.tv_sec = static_cast<time_t>(n / kNs);
    t.tv_nsec = static_cast<long>(n % kNs);
    return t;
}

class TestClock : public rmfsched::Clock {
public:
    timespec wall() override
    {
        std::lock_guard<std::mutex> g(m_);
        return ts(wall_);
    }
    timespec mono() override
    {
        std::lock_guard<std::mutex> g(m_);
        return ts(mono_);
    }
    int wait(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec &until) override
    {
        {
            std::lock_guard<std::mutex> g(m_);
            if (ns(until) <= mono_) {
                idle_ = false;
                return ETIMEDOUT;
            }
            idle_ = true;
            idleAt_ = mono_;
            idleEpoch_ = epoch_;
            lastWaitUntil_ = ns(until);
        }
        timespec real;
        clock_gettime(CLOCK_MONOTONIC, &real);
        real = ts(ns(real) + 1000000);
        // Not a cancellation point here: the scheduler is stopped at its own
        // (pthread_testcancel before each wait), as the sanitizers unwind it best.
        int state;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        pthread_cond_timedwait(cond, mutex, &real);
        pthread_setcancelstate(state, nullptr);
        return 0;
    }
    void advanceMs(long long ms)
    {
        std::lock_guard<std::mutex> g(m_);
        wall_ += ms * 1000000;
        mono_ += ms * 1000000;
    }
    void stepWallMs(long long ms)
    {
        std::lock_guard<std::mutex> g(m_);
        wall_ += ms * 1000000;
    }
    // True once the scheduler sleeps at the current time (at most 20 s of real time).
    bool settle()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            ++epoch_;
        }
        for (int i = 0; i < 20000; ++i) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (idle_ && idleAt_ == mono_ && idleEpoch_ == epoch_)
                    return true;
            }
            usleep(1000);
        }
        return false;
    }
    long long wallNs()
    {
        std::lock_guard<std::mutex> g(m_);
        return wall_;
    }
    long long monoNs()
    {
        std::lock_guard<std::mutex> g(m_);
        return mono_;
    }
    long long lastWaitUntil()
    {
        std::lock_guard<std::mutex> g(m_);
        return lastWaitUntil_;
    }

private:
    std::mutex m_;
    long long wall_ = 1700000000LL * kNs;
    long long mono_ = 5000LL * kNs;
    bool idle_ = false;
    long long idleAt_ = -1;
    long long epoch_ = 0, idleEpoch_ = -1;
    long long lastWaitUntil_ = 0;
};

} // namespace rmftest
