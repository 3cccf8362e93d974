// The domain server's scheduling seam: every timed piece of work of the daemon (the power
// status polls, the retries of later classes) is added to a Scheduler, which a class makes
// at its construction with makeScheduler. The daemon's is the framework's RMSchedule (its
// own thread, the wall clock); a test installs a factory of its own, whose schedulers run
// what is due when the test moves their clock. Due times are absolute times of day, as
// getCurrentTime gives them, so that the clock the work is measured on and the one it is
// scheduled on are always the same one.
#ifndef DMSRM_SCHED_H
#define DMSRM_SCHED_H

#include <time.h>

namespace dmsrm {

class Scheduler {
public:
    virtual ~Scheduler();
    // Adds a call of function(arg) once at due, or every period milliseconds (the first
    // one period from now); returns the operation's handle. The name is copied; function
    // and argument stay the caller's while the operation is scheduled. Throws the
    // framework's exceptions (RMOperError, RMNoFunction, RMInvalidPeriod).
    virtual void *addAt(const char *name, void (*function)(void *), void *arg, const timespec &due) = 0;
    virtual void *addEvery(const char *name, void (*function)(void *), void *arg, unsigned int periodMs) = 0;
    // Removes an operation; an unknown handle is ignored. A call that runs goes on.
    virtual void remove(void *handle) = 0;
    // The time of day the due times are taken on.
    virtual timespec now() = 0;
};

// A new scheduler for a class (the caller deletes it, which stops it and frees every
// operation it still holds): the installed factory's, else the framework's RMSchedule.
Scheduler *makeScheduler();

// Schedulers made from now on come from factory (null: the framework's again); the time
// of getCurrentTime is then nowOf's. Set before the classes are made and never while one
// is being made.
using SchedulerFactory = Scheduler *(*)();
void setSchedulerFactory(SchedulerFactory factory, timespec (*nowOf)());

} // namespace dmsrm

// The current time of day in seconds and nanoseconds (gettimeofday's microseconds times
// 1000; an installed factory's clock instead): callers add an interval to its seconds to
// form the due time of an operation.
void getCurrentTime(timespec *now);

#endif
