// The operation scheduler: one thread that runs a manager's operations once at a
// wall-clock time or every so many milliseconds, one after another. Periodic due times
// count on the monotonic clock, so that a step of the wall clock neither stalls them
// nor makes them catch up; a once operation keeps its wall-clock time, compared with
// the wall clock at every pass, and while one is scheduled no wait lasts more than a
// second, so that a step of the wall clock is noticed.
#include <RMSchedule.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <cxxabi.h>

#include <atomic>
#include <utility>
#include <exception>
#include <new>
#include <typeinfo>

#include <RMExceptions.h>
#include <RMTrace.h>

#include "rmf_internal.h"
#include "rmf_sched_clock.h"

namespace rmfsched {

namespace {

class SystemClock final : public Clock {
public:
    timespec wall() override
    {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }
    timespec mono() override
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }
    int wait(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec &until) override
    {
        return pthread_cond_timedwait(cond, mutex, &until);
    }
};

std::atomic<Clock *> installed{nullptr};

} // namespace

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

void initTimedSync(const char *function, pthread_mutex_t *mutex, pthread_cond_t *timed, pthread_cond_t *plain)
{
    if (int rc = pthread_mutex_init(mutex, nullptr); rc != 0)
        throw kestiv_rmf::RMOperError(function, __LINE__, RMF_FILE, "pthread_mutex_init", rc);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(timed, &ca);
    if (rc == 0) {
        rc = pthread_cond_init(plain, nullptr);
        if (rc != 0)
            pthread_cond_destroy(timed);
    }
    pthread_condattr_destroy(&ca);
    if (rc != 0) {
        pthread_mutex_destroy(mutex);
        throw kestiv_rmf::RMOperError(function, __LINE__, RMF_FILE, "pthread_cond_init", rc);
    }
}

void setClock(Clock *clock)
{
    installed.store(clock);
}

Clock &currentClock()
{
    Clock *c = installed.load();
    return c ? *c : systemClock();
}

} // namespace rmfsched

namespace kestiv_rmf {

namespace {

constexpr zt_uint16_t kOnce = 1, kPeriodic = 2;
constexpr zt_uint16_t kRunning = 1, kRemove = 2;
constexpr long kNsPerSec = 1000000000L;
constexpr long kDueSlackNs = 20000;          // due up to 20 microseconds early
constexpr time_t kLongestWait = 604800;      // seven days
constexpr long kOnceCheckNs = kNsPerSec;     // a once operation is looked at every second

// The scheduler's trace records (Info; the exception on Errors), each with the
// operation's name.
constexpr unsigned int kTrCall = 900, kTrReturned = 901, kTrThrew = 902, kTrRemoved = 903;

// RMCallback's type information lives in the library as every exported class's does;
// its one virtual operation is pure, so nothing else would make it.
[[gnu::used]] const std::type_info *const callbackType = &typeid(RMCallback);

struct Op {
    Op *pNext;
    char *pName;
    void (*pFunction)(void *);
    RMCallback *pCallback;
    void *pArg;
    zt_uint16_t type;
    zt_uint16_t flags;
    zt_uint32_t period;
    timespec due; // once: wall clock; periodic: monotonic clock
};

timespec addMs(timespec t, zt_uint32_t ms)
{
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= kNsPerSec) {
        t.tv_nsec -= kNsPerSec;
        ++t.tv_sec;
    }
    return t;
}

long long toNs(const timespec &t)
{
    return static_cast<long long>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

timespec fromNs(long long ns)
{
    timespec t;
    t.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    t.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return t;
}

bool isDue(const timespec &due, const timespec &now)
{
    return toNs(due) - toNs(now) <= kDueSlackNs;
}

void traceName(unsigned int id, const char *name)
{
    rmfi::infoText(1, id, name);
}

} // namespace

struct RMSchedule::RMScheduleData {
    Op *pOperations = nullptr;
    pthread_cond_t cond;     // an operation was added (monotonic clock)
    pthread_cond_t ended;    // a call returned (removeOperation waits for it)
    pthread_mutex_t mutex;
    pthread_t threadId = 0;
    bool started = false;
    bool held = false;       // the scheduler thread holds the mutex (its cancellation)
    Op *running = nullptr;   // the operation being called, null between calls
    rmfsched::Clock *clock = nullptr;
};

RMCallback::~RMCallback() = default;

RMSchedule::RMSchedule() : kestiv_base::CRunnable(0, 0, 1, 1), pItsData(nullptr)
{
    RMScheduleData *d = new (std::nothrow) RMScheduleData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    d->clock = &rmfsched::currentClock();
    try {
        rmfsched::initTimedSync(__func__, &d->mutex, &d->cond, &d->ended);
    } catch (...) {
        delete d;
        throw;
    }
    pItsData = d;
    try {
        d->threadId = start(nullptr);
        d->started = true;
    } catch (const std::exception &e) {
        pthread_cond_destroy(&d->ended);
        pthread_cond_destroy(&d->cond);
        pthread_mutex_destroy(&d->mutex);
        delete d;
        pItsData = nullptr;
        RMMapException(__func__, __LINE__, RMF_FILE, "CRunnable::start", e);
    }
}

RMSchedule::~RMSchedule()
{
    RMScheduleData *d = pItsData;
    if (!d)
        return;
    if (d->started)
        syncStop();
    for (Op *op = d->pOperations; op;) {
        Op *next = op->pNext;
        free(op);
        op = next;
    }
    pthread_cond_destroy(&d->ended);
    pthread_cond_destroy(&d->cond);
    pthread_mutex_destroy(&d->mutex);
    delete d;
    pItsData = nullptr;
}

void RMSchedule::mutexLock()
{
    if (int rc = pthread_mutex_lock(&pItsData->mutex); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_mutex_lock", rc);
}

void RMSchedule::mutexUnlock()
{
    if (int rc = pthread_mutex_unlock(&pItsData->mutex); rc != 0)
        rmfi::traceNonFatal(__func__, __LINE__, RMF_FILE, "pthread_mutex_unlock", rc);
}

namespace {

// Allocates the record with its name behind it; the caller holds the mutex.
Op *makeOp(const char *name, void (*function)(void *), RMCallback *callback, void *arg, zt_uint16_t type,
           zt_uint32_t period, const timespec &due)
{
    const size_t n = strlen(name) + 1;
    Op *op = static_cast<Op *>(malloc(sizeof(Op) + n));
    if (!op)
        return nullptr;
    op->pNext = nullptr;
    op->pName = reinterpret_cast<char *>(op + 1);
    memcpy(op->pName, name, n);
    op->pFunction = function;
    op->pCallback = callback;
    op->pArg = arg;
    op->type = type;
    op->flags = 0;
    op->period = period;
    op->due = due;
    return op;
}

} // namespace

namespace {

// What the four adding operations share, their arguments checked: a once operation
// when time is given, else a periodic one.
void *addOp(pthread_mutex_t *mutex, pthread_cond_t *cond, Op **list, rmfsched::Clock *clock, const char *name,
            void (*function)(void *), RMCallback *callback, void *arg, const timespec *time, zt_uint32_t period)
{
    if (int rc = pthread_mutex_lock(mutex); rc != 0)
        throw RMOperError("RMSchedule::addOperation", __LINE__, RMF_FILE, "pthread_mutex_lock", rc);
    const timespec due = time ? *time : addMs(clock->mono(), period);
    Op *op = makeOp(name, function, callback, arg, time ? kOnce : kPeriodic, time ? 0 : period, due);
    if (!op) {
        pthread_mutex_unlock(mutex);
        throw RMOperError("RMSchedule::addOperation", __LINE__, RMF_FILE, "malloc", 0);
    }
    op->pNext = *list;
    *list = op;
    if (int rc = pthread_cond_signal(cond); rc != 0) {
        pthread_mutex_unlock(mutex);
        throw RMOperError("RMSchedule::addOperation", __LINE__, RMF_FILE, "pthread_cond_signal", rc);
    }
    pthread_mutex_unlock(mutex);
    return op;
}

} // namespace

void *RMSchedule::addOperation(const char *name, void (*function)(void *), void *arg, struct timespec *time)
{
    if (!function)
        throw RMNoFunction(__func__, __LINE__, RMF_FILE);
    if (!name)
        throw RMNoOperationName(__func__, __LINE__, RMF_FILE);
    timespec when = time ? *time : pItsData->clock->wall();
    return addOp(&pItsData->mutex, &pItsData->cond, &pItsData->pOperations, pItsData->clock, name, function,
                 nullptr, arg, &when, 0);
}

void *RMSchedule::addOperation(const char *name, void (*function)(void *), void *arg, zt_uint32_t period)
{
    if (period == 0)
        throw RMInvalidPeriod(__func__, 0, __LINE__, RMF_FILE);
    if (!name)
        throw RMNoOperationName(__func__, __LINE__, RMF_FILE);
    if (!function)
        throw RMNoFunction(__func__, __LINE__, RMF_FILE);
    return addOp(&pItsData->mutex, &pItsData->cond, &pItsData->pOperations, pItsData->clock, name, function,
                 nullptr, arg, nullptr, period);
}

void *RMSchedule::addOperation(const char *name, RMCallback *callback, void *arg, struct timespec *time)
{
    if (!callback)
        throw RMNoFunction(__func__, __LINE__, RMF_FILE);
    if (!name)
        throw RMNoOperationName(__func__, __LINE__, RMF_FILE);
    timespec when = time ? *time : pItsData->clock->wall();
    return addOp(&pItsData->mutex, &pItsData->cond, &pItsData->pOperations, pItsData->clock, name, nullptr,
                 callback, arg, &when, 0);
}

void *RMSchedule::addOperation(const char *name, RMCallback *callback, void *arg, zt_uint32_t period)
{
    if (period == 0)
        throw RMInvalidPeriod(__func__, 0, __LINE__, RMF_FILE);
    if (!name)
        throw RMNoOperationName(__func__, __LINE__, RMF_FILE);
    if (!callback)
        throw RMNoFunction(__func__, __LINE__, RMF_FILE);
    return addOp(&pItsData->mutex, &pItsData->cond, &pItsData->pOperations, pItsData->clock, name, nullptr,
                 callback, arg, nullptr, period);
}

namespace {
void unlockOnCancel(void *m)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}
} // namespace

void RMSchedule::removeOperation(void *handle)
{
    RMScheduleData *d = pItsData;
    mutexLock();
    pthread_cleanup_push(unlockOnCancel, &d->mutex);
    for (Op **p = &d->pOperations; *p; p = &(*p)->pNext) {
        Op *op = *p;
        if (op != handle)
            continue;
        traceName(kTrRemoved, op->pName);
        if (op->flags & kRunning) {
            op->flags |= kRemove;
            // From another thread: back once the call has ended, so that the caller may
            // free what the operation uses. The scheduler frees the record.
            if (!pthread_equal(pthread_self(), d->threadId))
                while (d->running == op)
                    pthread_cond_wait(&d->ended, &d->mutex);
        } else {
            *p = op->pNext;
            free(op);
        }
        break;
    }
    pthread_cleanup_pop(0);
    mutexUnlock();
}

namespace {
// A cancelled scheduler thread gives the mutex back when it holds it.
void releaseIfHeld(void *data)
{
    auto *pair = static_cast<std::pair<pthread_mutex_t *, bool *> *>(data);
    if (*pair->second) {
        *pair->second = false;
        pthread_mutex_unlock(pair->first);
    }
}
} // namespace

void *RMSchedule::run(void *)
{
    RMScheduleData *d = pItsData;
    rmfsched::Clock &clock = *d->clock;
    std::pair<pthread_mutex_t *, bool *> hold{&d->mutex, &d->held};
    mutexLock();
    d->held = true;
    pthread_cleanup_push(releaseIfHeld, &hold);
    for (;;) {
        timespec wall = clock.wall(), mono = clock.mono();
        for (Op *op = d->pOperations; op; op = op->pNext) {
            if (op->flags & kRemove)
                continue;
            if (!isDue(op->due, op->type == kOnce ? wall : mono))
                continue;
            op->flags |= kRunning;
            d->running = op;
            d->held = false;
            mutexUnlock();
            traceName(kTrCall, op->pName);
            try {
                if (op->pFunction)
                    op->pFunction(op->pArg);
                else
                    op->pCallback->callback(op->pArg);
            } catch (abi::__forced_unwind &) {
                throw; // cancelled: the scheduler is being deleted
            } catch (const std::exception &e) {
                if (pRmfTrace)
                    pRmfTrace->recordString(RM_TRACE_ERRORS, 1, kTrThrew, 2, op->pName, e.what());
            } catch (...) {
                if (pRmfTrace)
                    pRmfTrace->recordString(RM_TRACE_ERRORS, 1, kTrThrew, 2, op->pName, "unknown exception");
            }
            traceName(kTrReturned, op->pName);
            mutexLock();
            d->held = true;
            op->flags &= static_cast<zt_uint16_t>(~kRunning);
            d->running = nullptr;
            pthread_cond_broadcast(&d->ended);
            if (op->type == kOnce)
                op->flags |= kRemove;
            else
                op->due = addMs(op->due, op->period); // from the previous due time
            wall = clock.wall();
            mono = clock.mono();
        }

        long long wake = toNs(mono) + static_cast<long long>(kLongestWait) * kNsPerSec;
        bool once = false;
        for (Op **p = &d->pOperations; *p;) {
            Op *op = *p;
            if (op->flags & kRemove) {
                *p = op->pNext;
                free(op);
                continue;
            }
            long long due = op->type == kOnce ? toNs(mono) + (toNs(op->due) - toNs(wall)) : toNs(op->due);
            once = once || op->type == kOnce;
            if (due < wake)
                wake = due;
            p = &op->pNext;
        }
        if (once && wake > toNs(mono) + kOnceCheckNs)
            wake = toNs(mono) + kOnceCheckNs;
        if (wake <= toNs(mono))
            continue;
        pthread_testcancel(); // also where a clock's wait is no cancellation point
        const int rc = clock.wait(&d->cond, &d->mutex, fromNs(wake));
        if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) {
            d->held = false;
            mutexUnlock();
            throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_cond_timedwait", rc);
        }
    }
    pthread_cleanup_pop(1);
    return nullptr;
}

} // namespace kestiv_rmf
