// rmf-area: monitor
// The dynamic attribute monitor: a thread that has the manager report sampled dynamic
// attributes periodically. Each entry is one resource or class object and a period in
// seconds with the attribute ids to report; when it is due, the object's
// reportDynAttributeValues gets all its ids in one call (without a response), on the
// monitor's thread or, when asked, on a reporter thread of the entry's own. A class
// object creates its monitor when one of its dynamic attributes is sampled; its start
// and stop of monitoring add and remove the attributes.
//
// Due times count on the monotonic clock, one period from the end of the entry's last
// report. A report works on a copy of the entry's ids taken under the monitor's mutex
// and runs without it, so a report may add and remove monitored attributes (of its own
// entry too). An entry holds one reservation of its resource object from its first id
// until it goes, and it goes only once no report of it runs: removing the last id from
// another thread waits for a running report, from the report itself it is deferred. A
// resource marked deleted is not reported. Every operation may be called from any
// thread.
#ifndef KESTIV_RMF_RMMONITOR_H
#define KESTIV_RMF_RMMONITOR_H

#include <CRunnable.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRcp;
class RMRccp;

class ZT_EXPORT RMMonitor : public kestiv_base::CRunnable {
public:
    // Starts the monitor thread; throws RMOperError ("malloc", "pthread_mutex_init",
    // "pthread_cond_init", "CRunnable::start").
    RMMonitor();
    // Ends the thread and waits for it and for every reporter thread (a running report
    // is waited for, never cancelled), then gives the entries' reservations back. Not
    // to be called from a report.
    ~RMMonitor();

    // Virtual operations after the base's, in slot order: monitor attribute id of the
    // object every period seconds (useThread nonzero: report on a reporter thread), or
    // stop monitoring it (its first occurrence; an id not monitored is ignored). An id
    // added twice is reported twice. A period below 1 counts as 1. Adding throws
    // RMOperError ("pthread_mutex_lock", "malloc", "pthread_cond_signal").
    void *run(void *arg) override;
    virtual void addRcpAttribute(RMRcp *rcp, int period, int id, zt_uint32_t useThread);
    virtual void addRccpAttribute(RMRccp *rccp, int period, int id, zt_uint32_t useThread);
    virtual void removeRcpAttribute(RMRcp *rcp, int id);
    virtual void removeRccpAttribute(RMRccp *rccp, int id);

    // The monitor's mutex: a failing lock throws RMOperError ("pthread_mutex_lock"), a
    // failing unlock is traced.
    void mutexLock();
    void mutexUnlock();

private:
    void addAttribute(void *object, zt_uint32_t isClass, int period, int id,
                      zt_uint32_t useThread);
    void removeAttribute(void *object, int id);
    struct RMMonitorData;
    RMMonitorData *pItsData;
};

// An entry's reporter thread: run(copy) reports the copied entry's ids once and frees the
// copy; an exception of the report is traced.
class ZT_EXPORT RMUpdThread final : public kestiv_base::CRunnable {
public:
    RMUpdThread();
    ~RMUpdThread();
    void *run(void *entry) override;
};

// Holds a monitor's mutex for a scope.
class ZT_EXPORT lockMonitor {
public:
    explicit lockMonitor(RMMonitor *monitor);
    ~lockMonitor();
    lockMonitor(const lockMonitor &) = delete;
    lockMonitor &operator=(const lockMonitor &) = delete;

private:
    RMMonitor *pItsMonitor;
};

} // namespace kestiv_rmf

#endif
