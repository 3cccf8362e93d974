// rmf-area: monitor
// The dynamic attribute monitor: a thread that has the manager report sampled dynamic
// attributes periodically. Each entry is one resource or class object and a period in
// seconds with the attribute ids to report; when it is due, the object's
// reportDynAttributeValues gets all its ids in one call (without a response), on the
// monitor's thread or, when asked, on a reporter thread of the entry's own. A class
// object creates its monitor when one of its dynamic attributes is sampled; its start
// and stop of monitoring add and remove the attributes.
#ifndef KESTIV_RMF_RMMONITOR_H
#define KESTIV_RMF_RMMONITOR_H

#include <CRunnable.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRcp;
class RMRccp;

class ZT_EXPORT RMMonitor : public kestiv_base::CRunnable {
public:
    // Starts the monitor thread; failures as RMSchedule's constructor.
    RMMonitor();
    // Stops the thread and every reporter thread, frees the entries.
    ~RMMonitor();

    // Virtual operations after the base's, in slot order: monitor attribute id of the
    // object every period seconds (useThread nonzero: report on a reporter thread), or
    // stop monitoring it. A resource marked deleted is not reported.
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

// An entry's reporter thread: run(entry) reports the entry's ids once.
class ZT_EXPORT RMUpdThread : public kestiv_base::CRunnable {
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
