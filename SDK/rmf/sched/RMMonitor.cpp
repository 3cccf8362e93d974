// The dynamic attribute monitor: one thread walks the entries (object, kind, period, ids)
// and has each due one report all its ids in one call. Due times count on the monotonic
// clock from the end of the previous report. A report never runs on the entry itself: an
// inline one gets a copy of the ids taken under the mutex and runs with the mutex
// released while the entry is marked busy; a reporter thread gets a copy of the whole
// entry. An entry holds one reservation of its resource object from its first id until
// it is freed, and it is freed only when no report of it runs, so a report never reaches
// a freed object.
#include <RMMonitor.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMTrace.h>

#include "rmf_internal.h"
#include "rmf_sched_clock.h"

namespace kestiv_rmf {

namespace {

constexpr long kNsPerSec = 1000000000L;
constexpr long long kDueSlackNs = 200000;       // due up to 200 microseconds early
constexpr long long kLongestWaitNs = 604800LL * kNsPerSec; // seven days
constexpr long long kReapNs = 10000000;         // a retired entry is looked at every 10 ms
constexpr zt_uint32_t kFirstRoom = 8;

// The arguments of the four operations (Info level 2): period, id, use-thread.
constexpr unsigned int kTrAddRcp = 910, kTrAddRccp = 911, kTrRemoveRcp = 912, kTrRemoveRccp = 913;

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

timespec plusSeconds(timespec t, int seconds)
{
    t.tv_sec += seconds;
    return t;
}

struct RMMonitorEntry {
    RMMonitorEntry *pNext;
    zt_uint32_t isClass;
    void *pObject;
    int period;
    timespec due; // monotonic
    RMUpdThread *pUpdThread;
    zt_uint32_t useThread;
    zt_uint32_t numIds;
    zt_uint32_t maxIds;
    int *ids;     // a separate allocation: an entry never moves, as a report may be running
    bool busy;    // an inline report of it runs with the mutex released
    bool dead;    // its last id went while busy: freed once the report ended
    bool waited;  // the remover waits for the report's end and frees it itself
};

// What a reporter thread reports: the object and a copy of the ids.
struct Snapshot {
    zt_uint32_t isClass;
    void *pObject;
    zt_uint32_t numIds;
    int ids[1];
};

Snapshot *snapshotOf(const RMMonitorEntry *e)
{
    const size_t n = e->numIds ? e->numIds : 1;
    auto *s = static_cast<Snapshot *>(malloc(sizeof(Snapshot) + (n - 1) * sizeof(int)));
    if (!s)
        return nullptr;
    s->isClass = e->isClass;
    s->pObject = e->pObject;
    s->numIds = e->numIds;
    memcpy(s->ids, e->ids, e->numIds * sizeof(int));
    return s;
}

void report(zt_uint32_t isClass, void *object, int *ids, zt_uint32_t n)
{
    if (isClass) {
        static_cast<RMRccp *>(object)->reportDynAttributeValues(ids, n, nullptr);
        return;
    }
    RMRcp *rcp = static_cast<RMRcp *>(object);
    if (!rcp->isDeleted())
        rcp->reportDynAttributeValues(ids, n, nullptr);
}

void traceException(int line, const std::exception &e)
{
    cu_error_t *err = RMMapExceptionToError(e);
    if (pRmfTrace && err != cu_internal_error)
        pRmfTrace->recordError(RM_TRACE_ERRORS, 1, rmfi::RMF_TRACE_ID_OTHER, "RMMonitor::run()",
                               static_cast<unsigned int>(line), RMF_FILE, &err);
    cu_rel_error_1(err);
}

void traceUnknown(int line)
{
    RMOperError e("RMMonitor::run", line, RMF_FILE, "reportDynAttributeValues", 0);
    traceException(line, e);
}

// Waits until a started thread has left run (it is never cancelled inside a report).
void joinThread(kestiv_base::CRunnable *r)
{
    try {
        r->join(nullptr);
    } catch (const std::exception &) {
    }
}

// Gives the entry's reservation back, waits for its reporter thread and frees it; called
// without the monitor's mutex (the last reservation takes the class's list lock).
void release(RMMonitorEntry *e)
{
    if (e->pUpdThread) {
        joinThread(e->pUpdThread);
        delete e->pUpdThread;
    }
    if (!e->isClass)
        static_cast<RMRcp *>(e->pObject)->unreserve();
    free(e->ids);
    free(e);
}

} // namespace

struct RMMonitor::RMMonitorData {
    RMMonitorEntry *pEntries = nullptr;
    RMMonitorEntry *pRetired = nullptr; // unlinked, their reporter thread still to end
    pthread_cond_t cond;                // the list changed, or the monitor stops (monotonic)
    pthread_cond_t ended;               // an inline report ended
    pthread_mutex_t mutex;
    pthread_t threadId = 0;
    bool started = false;
    bool stopping = false;
    rmfsched::Clock *clock = nullptr;
};

RMMonitor::RMMonitor() : kestiv_base::CRunnable(0, 0, 1, 1), pItsData(nullptr)
{
    RMMonitorData *d = new (std::nothrow) RMMonitorData;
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

// The thread is asked to end and waited for (never cancelled inside a report); then every
// reporter thread is waited for before its entry's reservation goes.
RMMonitor::~RMMonitor()
{
    RMMonitorData *d = pItsData;
    if (!d)
        return;
    if (d->started) {
        pthread_mutex_lock(&d->mutex);
        d->stopping = true;
        pthread_cond_signal(&d->cond);
        pthread_mutex_unlock(&d->mutex);
        joinThread(this);
    }
    for (RMMonitorEntry *list : {d->pEntries, d->pRetired})
        for (RMMonitorEntry *e = list; e;) {
            RMMonitorEntry *next = e->pNext;
            release(e);
            e = next;
        }
    pthread_cond_destroy(&d->ended);
    pthread_cond_destroy(&d->cond);
    pthread_mutex_destroy(&d->mutex);
    delete d;
    pItsData = nullptr;
}

void RMMonitor::mutexLock()
{
    if (int rc = pthread_mutex_lock(&pItsData->mutex); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_mutex_lock", rc);
}

void RMMonitor::mutexUnlock()
{
    if (int rc = pthread_mutex_unlock(&pItsData->mutex); rc != 0)
        rmfi::traceNonFatal(__func__, __LINE__, RMF_FILE, "pthread_mutex_unlock", rc);
}

void RMMonitor::addRcpAttribute(RMRcp *rcp, int period, int id, zt_uint32_t useThread)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultUint32(RM_TRACE_INFO, 2, kTrAddRcp, 3, static_cast<zt_uint32_t>(period),
                                    static_cast<zt_uint32_t>(id), useThread);
    addAttribute(rcp, 0, period, id, useThread);
}

void RMMonitor::addRccpAttribute(RMRccp *rccp, int period, int id, zt_uint32_t useThread)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultUint32(RM_TRACE_INFO, 2, kTrAddRccp, 3, static_cast<zt_uint32_t>(period),
                                    static_cast<zt_uint32_t>(id), useThread);
    addAttribute(rccp, 1, period, id, useThread);
}

void RMMonitor::removeRcpAttribute(RMRcp *rcp, int id)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordUint32(RM_TRACE_INFO, 2, kTrRemoveRcp, static_cast<zt_uint32_t>(id));
    removeAttribute(rcp, id);
}

void RMMonitor::removeRccpAttribute(RMRccp *rccp, int id)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordUint32(RM_TRACE_INFO, 2, kTrRemoveRccp, static_cast<zt_uint32_t>(id));
    removeAttribute(rccp, id);
}

void RMMonitor::addAttribute(void *object, zt_uint32_t isClass, int period, int id, zt_uint32_t useThread)
{
    RMMonitorData *d = pItsData;
    // A period below one second would have the thread report without pause.
    if (period < 1)
        period = 1;
    {
        lockMonitor hold(this);
        RMMonitorEntry *e = d->pEntries;
        while (e && (e->pObject != object || e->isClass != isClass || e->period != period || e->dead))
            e = e->pNext;
        if (e) {
            if (e->numIds == e->maxIds) {
                void *more = realloc(e->ids, 2 * sizeof(int) * e->maxIds);
                if (!more)
                    throw RMOperError("RMMonitor::addAttribute", __LINE__, RMF_FILE, "malloc", ENOMEM);
                e->ids = static_cast<int *>(more);
                e->maxIds *= 2;
            }
            e->ids[e->numIds++] = id;
        } else {
            e = static_cast<RMMonitorEntry *>(calloc(1, sizeof(RMMonitorEntry)));
            int *ids = static_cast<int *>(malloc(kFirstRoom * sizeof(int)));
            if (!e || !ids) {
                free(e);
                free(ids);
                throw RMOperError("RMMonitor::addAttribute", __LINE__, RMF_FILE, "malloc", ENOMEM);
            }
            e->isClass = isClass;
            e->pObject = object;
            e->period = period;
            e->due = plusSeconds(d->clock->mono(), period);
            e->useThread = useThread;
            e->numIds = 1;
            e->maxIds = kFirstRoom;
            e->ids = ids;
            ids[0] = id;
            if (!isClass)
                static_cast<RMRcp *>(object)->reserve();
            e->pNext = d->pEntries;
            d->pEntries = e;
        }
    }
    if (int rc = pthread_cond_signal(&d->cond); rc != 0)
        throw RMOperError("RMMonitor::addAttribute", __LINE__, RMF_FILE, "pthread_cond_signal", rc);
}

namespace {
void unlockOnCancel(void *m)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}
} // namespace

void RMMonitor::removeAttribute(void *object, int id)
{
    RMMonitorData *d = pItsData;
    RMMonitorEntry *gone = nullptr;
    mutexLock();
    pthread_cleanup_push(unlockOnCancel, &d->mutex);
    for (RMMonitorEntry **p = &d->pEntries; *p; p = &(*p)->pNext) {
        RMMonitorEntry *e = *p;
        if (e->pObject != object || e->dead)
            continue;
        zt_uint32_t at = 0;
        while (at < e->numIds && e->ids[at] != id)
            ++at;
        if (at == e->numIds)
            continue;
        memmove(e->ids + at, e->ids + at + 1, (e->numIds - at - 1) * sizeof(int));
        if (--e->numIds > 0)
            break;
        if (e->busy && pthread_equal(pthread_self(), d->threadId)) {
            e->dead = true; // the report removing its own entry: freed when it returns
            break;
        }
        if (e->busy) {
            e->dead = true;
            e->waited = true;
            while (e->busy)
                pthread_cond_wait(&d->ended, &d->mutex);
            // Unlinked by none but this thread; the list may have changed meanwhile.
            for (p = &d->pEntries; *p != e; p = &(*p)->pNext) {
            }
        }
        *p = e->pNext;
        RMUpdThread *t = e->pUpdThread;
        if (t && t->getRunning() && pthread_equal(pthread_self(), t->getThreadId())) {
            // Its own reporter removes it: the monitor thread frees it once the report ended.
            e->pNext = d->pRetired;
            d->pRetired = e;
            pthread_cond_signal(&d->cond);
        } else {
            gone = e;
        }
        break;
    }
    pthread_cleanup_pop(0);
    mutexUnlock();
    if (gone)
        release(gone);
}

void *RMMonitor::run(void *)
{
    RMMonitorData *d = pItsData;
    rmfsched::Clock &clock = *d->clock;
    try {
        lockMonitor hold(this);
        while (!d->stopping) {
            std::vector<RMMonitorEntry *> freed;
            timespec now = clock.mono();
            long long wake = toNs(now) + kLongestWaitNs;
            for (RMMonitorEntry *e = d->pEntries, *next = nullptr; e; e = next) {
                if (toNs(e->due) - toNs(now) <= kDueSlackNs) {
                    if (!e->useThread) {
                        std::vector<int> ids(e->ids, e->ids + e->numIds);
                        e->busy = true;
                        mutexUnlock();
                        try {
                            report(e->isClass, e->pObject, ids.data(), static_cast<zt_uint32_t>(ids.size()));
                        } catch (abi::__forced_unwind &) {
                            throw;
                        } catch (const std::exception &x) {
                            traceException(__LINE__, x);
                        } catch (...) {
                            traceUnknown(__LINE__);
                        }
                        mutexLock();
                        e->busy = false;
                        pthread_cond_broadcast(&d->ended);
                    } else if (!e->pUpdThread || !e->pUpdThread->getRunning()) {
                        // A reporter that is still running is left to end: one report
                        // per entry at a time.
                        // start waits for an ended thread first; a failed start
                        // leaves the object neither running nor to be waited for.
                        Snapshot *s = snapshotOf(e);
                        try {
                            if (!s)
                                throw RMOperError("RMMonitor::run", __LINE__, RMF_FILE, "malloc", ENOMEM);
                            if (!e->pUpdThread)
                                e->pUpdThread = new RMUpdThread();
                            e->pUpdThread->start(s);
                        } catch (const std::exception &x) {
                            free(s);
                            delete e->pUpdThread;
                            e->pUpdThread = nullptr;
                            traceException(__LINE__, x);
                        }
                    }
                    now = clock.mono();
                    e->due = plusSeconds(now, e->period);
                } else if (e->pUpdThread && !e->pUpdThread->getRunning()) {
                    joinThread(e->pUpdThread);
                    delete e->pUpdThread;
                    e->pUpdThread = nullptr;
                }
                next = e->pNext;
                if (e->dead && !e->waited) {
                    RMMonitorEntry **p = &d->pEntries;
                    while (*p != e)
                        p = &(*p)->pNext;
                    *p = e->pNext;
                    freed.push_back(e);
                    continue;
                }
                if (!e->dead && toNs(e->due) < wake)
                    wake = toNs(e->due);
            }
            // Entries whose own reporter removed them, once that report ended.
            for (RMMonitorEntry **p = &d->pRetired; *p;) {
                RMMonitorEntry *e = *p;
                if (e->pUpdThread && e->pUpdThread->getRunning()) {
                    wake = std::min(wake, toNs(now) + kReapNs);
                    p = &e->pNext;
                    continue;
                }
                *p = e->pNext;
                freed.push_back(e);
            }
            if (!freed.empty()) {
                mutexUnlock();
                for (RMMonitorEntry *e : freed)
                    release(e);
                mutexLock();
                continue;
            }
            if (d->stopping)
                break;
            if (wake <= toNs(clock.mono()))
                continue;
            const int rc = clock.wait(&d->cond, &d->mutex, fromNs(wake));
            if (rc != 0 && rc != ETIMEDOUT && rc != EINTR)
                throw RMOperError("RMMonitor::run", __LINE__, RMF_FILE, "pthread_cond_timedwait", rc);
        }
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (const std::exception &x) {
        // A failing system call ends the monitor thread, not the process.
        traceException(__LINE__, x);
    }
    return nullptr;
}

RMUpdThread::RMUpdThread() : kestiv_base::CRunnable(0, 0, 1, 0) {}

// The monitor waits for the thread before it deletes the object.
RMUpdThread::~RMUpdThread() = default;

void *RMUpdThread::run(void *entry)
{
    Snapshot *s = static_cast<Snapshot *>(entry);
    try {
        report(s->isClass, s->pObject, s->ids, s->numIds);
    } catch (abi::__forced_unwind &) {
        free(s);
        throw;
    } catch (const std::exception &x) {
        traceException(__LINE__, x);
    } catch (...) {
        traceUnknown(__LINE__);
    }
    free(s);
    return nullptr;
}

lockMonitor::lockMonitor(RMMonitor *monitor) : pItsMonitor(monitor)
{
    pItsMonitor->mutexLock();
}

lockMonitor::~lockMonitor()
{
    pItsMonitor->mutexUnlock();
}

} // namespace kestiv_rmf
