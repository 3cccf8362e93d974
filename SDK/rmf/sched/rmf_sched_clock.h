// The scheduler's clocks, which tests replace with one they set: the wall clock once
// operations are due on, the monotonic clock periodic ones count on, and the wait on the
// scheduler's condition variable until a monotonic time. Internal to the framework (not
// exported); the default reads the system's clocks.
#pragma once

#include <pthread.h>
#include <time.h>

namespace rmfsched {

class Clock {
public:
    virtual ~Clock() = default;
    virtual timespec wall() = 0;
    virtual timespec mono() = 0;
    // Waits on cond, whose mutex the caller holds, until the monotonic time until or a
    // signal; the result of pthread_cond_timedwait (0, ETIMEDOUT, EINTR or another).
    // cond was made for CLOCK_MONOTONIC.
    virtual int wait(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec &until) = 0;
};

// The system's clocks.
Clock &systemClock();

// The mutex (default attributes) and the two condition variables of a timed thread (the
// scheduler's, the monitor's): timed for waits until a monotonic time, plain with default
// attributes. Throws RMOperError for function ("pthread_mutex_init",
// "pthread_cond_init"), having destroyed what it made.
void initTimedSync(const char *function, pthread_mutex_t *mutex, pthread_cond_t *timed, pthread_cond_t *plain);

// The clock the schedulers made from now on use; null for the system's. Set it while no
// scheduler is being made.
void setClock(Clock *clock);
Clock &currentClock();

} // namespace rmfsched
