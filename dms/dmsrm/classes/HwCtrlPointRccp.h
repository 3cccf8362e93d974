// The hardware control points, class "QOR.HwCtrlPoint": one resource per (Name,
// PowerMethod) that a node's hardware control names, made and removed by the domain
// server as nodes come and go (clients cannot define or undefine them). Each loads the
// plug-in of its method and, every "PollingInterval" seconds, asks it for the power
// status of its nodes, which it stores in the nodes' "PowerStatus".
//
// Threads: the polls run on the class's scheduler (the scheduling seam), one at a time,
// each plug-in call on a thread of its own; node lists change on the threads of the node
// class's requests. A control point's node list and its polling state are guarded by its
// mutex; the poll copies the list into the request under the mutex and calls the plug-in
// without it. A pending poll holds a reference of the resource (reserve), so a resource
// removed meanwhile lives until its poll has ended.
#ifndef DMSRM_HWCTRLPOINTRCCP_H
#define DMSRM_HWCTRLPOINTRCCP_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dmsrm_class.h"
#include "dmsrm_sched.h"
#include "hwctl_plugin.h"

namespace dmsrm {

enum : int {
    HWCP_RESOURCE_HANDLE = 0,
    HWCP_VARIETY = 1,
    HWCP_NAME = 2,
    HWCP_NODE_IDS = 3,
    HWCP_POWER_METHOD = 4,
    HWCP_POLLING_INTERVAL = 5,
};
constexpr zt_uint32_t kDefaultPollingInterval = 300;

const rmsk::ClassValues &hwCtrlPointValues();

class HwCtrlPointRcp;

// The power status an answer of "query" gives a node: 1 for exactly "on", 0 for exactly
// "off", 127 for an error, no text or any other text.
zt_uint32_t powerStatusOf(const hwcp_node_t &node);
// Frees a request's name and node records with what the plug-in put there.
void freeHwcpRequest(hwcp_t *request);

// A (function, argument) pair that another class stores here and nothing calls.
struct CallbackSlot {
    void (*function)(void *) = nullptr;
    void *argument = nullptr;
};

class HwCtrlPointRccp final : public DmsRccp {
public:
    // The tables, the scheduler, the plug-in "palvatron" preloaded, one resource per row.
    HwCtrlPointRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    // Stops the scheduler (pending polls are dropped) before the resources go.
    ~HwCtrlPointRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;

    // Makes sure the control point (name, method) exists and lists hostname: 0, or -1
    // with *err. Throws the tables' exceptions, RMOperError "new HwCtrlPointRcp".
    int createOrUpdateHwCtrlPointRsrc(const char *name, const char *method, const char *hostname, cu_error_t **err);
    // Takes hostname off that control point and removes the point when no node is left:
    // 0 (also when there is no such point), or -1 with *err.
    int removeNodeFromHwCtrlPoint(const char *name, const char *method, const char *hostname, cu_error_t **err);
    // The control point (name, method), reserved (the caller unreserves), or null; *err
    // set when the look-up failed.
    HwCtrlPointRcp *hwCtrlPointExists(const char *name, const char *method, cu_error_t **err);

    Scheduler *scheduler() { return itsScheduler; }
    CallbackSlot &partitionDeleted() { return itsPartitionDeleted; }
    CallbackSlot &consoleListChange() { return itsConsoleListChange; }
    CallbackSlot &consoleList() { return itsConsoleList; }

private:
    Scheduler *itsScheduler;
    std::mutex itsMembers; // serialises making and removing control points
    CallbackSlot itsPartitionDeleted, itsConsoleListChange, itsConsoleList;
};

class HwCtrlPointRcp final : public DmsRcp {
public:
    // Reads the polling interval and the power method, loads the method's plug-in and
    // schedules the first poll (holding a reference for it).
    HwCtrlPointRcp(const zt_resource_handle_t *handle, HwCtrlPointRccp *rccp);
    // The plug-in's cleanup (on a thread of its own) and the library closed.
    ~HwCtrlPointRcp();

    // 0, or 1 when the name cannot be stored; a name already listed stays once.
    int addNodeToList(const char *hostname);
    // Removes the first entry equal to hostname; always 0.
    int removeNodeFromList(const char *hostname);
    std::vector<std::string> nodeList();
    bool nodeListEmpty();

    // A copy of a string attribute (the caller frees it), or null (an id above 16, a
    // field without a value, a read that failed).
    char *getCurStrAttrValue(int id);
    // "PollingInterval" from the row; 300 when it cannot be read.
    zt_uint32_t getPollingIntervalAttrValue();
    zt_uint32_t pollingInterval() const { return itsInterval.load(); }
    void setPollingInterval(zt_uint32_t seconds) { itsInterval.store(seconds); }

    // The next poll, due one interval from now, when the resource is not deleted, its
    // interval is not 0 and it has a plug-in; otherwise the scheduler's reference is
    // released (the resource may be gone afterwards).
    void schedulePowerStatusUpdates();
    // The scheduled operation "powerStatusUpdate" (the resource as argument).
    static void powerStatusUpdate(void *rcp);

    const Plugin &plugin() const { return itsPlugin; }
    HwCtrlPointRccp *getHwRccp() { return static_cast<HwCtrlPointRccp *>(getRccp()); }

    // A "PollingInterval" of 1 to 29 becomes 30.
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override;
    // A new "PollingInterval" becomes the interval; from 0 polling starts (one pending
    // poll at most: one still pending is removed and added again one new interval from
    // now).
    void setWritten(const rm_attribute_value_t *values, unsigned int count) override;

private:
    void poll();
    // One poll's request, the plug-in's "query" and the statuses stored.
    void pollNodes();

    Plugin itsPlugin;
    std::vector<std::string> itsNodes;
    std::atomic<zt_uint32_t> itsInterval;
    pthread_mutex_t itsMutex;
    void *itsPending;   // the pending poll's handle, null while none is pending
    bool itsPolling;    // a poll is pending or running (the scheduler's reference is held)
    time_t itsDue;      // the pending poll's due second; a poll that runs before it ends
};

} // namespace dmsrm

#endif
