// rmf-area: sched
// The operation scheduler: a thread that runs a manager's named operations, once at an
// absolute wall-clock time or every so many milliseconds, one after another on its own
// thread. An operation is a plain function or an RMCallback object, each with one
// argument. Operations are added and removed from any thread; a removal while the
// operation runs takes effect when the call returns (removeOperation does not wait).
#ifndef KESTIV_RMF_RMSCHEDULE_H
#define KESTIV_RMF_RMSCHEDULE_H

#include <time.h>

#include <CRunnable.h>
#include <zt.h>

namespace kestiv_rmf {

// A manager's callback object; callback runs on the scheduler thread.
class ZT_EXPORT RMCallback {
public:
    virtual void callback(void *arg) = 0;

protected:
    ~RMCallback();
};

class ZT_EXPORT RMSchedule : public kestiv_base::CRunnable {
public:
    // Starts the scheduler thread (default stack, guard page, asynchronous signals
    // blocked). RMOperError ("malloc", "pthread_mutex_init", "pthread_cond_init",
    // "CRunnable::start"); nothing is left behind then.
    RMSchedule();
    // Stops the thread and waits for it, then frees every operation.
    ~RMSchedule();
    void *run(void *arg) override;

    // Adds an operation running once at *time, or every period milliseconds (first one
    // period from now), and returns its handle. The name is copied; function, callback
    // object and argument stay the caller's while scheduled. RMNoFunction (no function
    // or object), RMNoOperationName (no name), RMInvalidPeriod (period 0).
    void *addOperation(const char *name, void (*function)(void *), void *arg,
                       struct timespec *time);
    void *addOperation(const char *name, void (*function)(void *), void *arg,
                       zt_uint32_t period);
    void *addOperation(const char *name, RMCallback *callback, void *arg,
                       struct timespec *time);
    void *addOperation(const char *name, RMCallback *callback, void *arg, zt_uint32_t period);
    // Removes the operation of that handle; an unknown handle is ignored.
    void removeOperation(void *handle);

private:
    // The scheduler's mutex: a failing lock throws RMOperError ("pthread_mutex_lock"),
    // a failing unlock is traced.
    void mutexLock();
    void mutexUnlock();
    struct RMScheduleData;
    RMScheduleData *pItsData;
};

} // namespace kestiv_rmf

#endif
