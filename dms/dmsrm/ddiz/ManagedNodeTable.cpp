// The DIZ daemon's managed-node table, the distributed session's start and its callback
// thread (see DistributedDIZ.h).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <RMExceptions.h>

#include "DistributedDIZ.h"
#include "ManagedNodeRccp.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_sched.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// One update cycle at a time in the whole daemon.
std::mutex g_tableLock;

// The lists as the library takes them (pointers into the list, valid while it lives).
struct CLists {
    std::vector<const char *> names, addresses;
    explicit CLists(const HostIdList *ids)
    {
        if (!ids)
            return;
        for (const std::string &n : ids->names)
            names.push_back(n.c_str());
        for (const std::string &a : ids->addresses)
            addresses.push_back(a.c_str());
    }
};

// The thread's current error (after a failed library call) as an error trace record.
void traceCurrentError(const char *function, unsigned int line)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    if (!err)
        return;
    rmsk::traceError(391, function, line, __FILE__, err);
    cu_rel_error_1(err);
}

} // namespace

TableCycle::TableCycle(di_table_op_t kind) : itsLock(g_tableLock)
{
    itsRc = di_init_table_1(kind, &itsHandle);
    if (itsRc != 0)
        itsHandle = nullptr;
}

TableCycle::~TableCycle()
{
    if (itsHandle)
        di_free_table_1(itsHandle);
}

int TableCycle::refresh()
{
    const int rc = di_refresh_table_1(itsHandle);
    return rc == DI_NO_ENTRIES ? 0 : rc;
}

int ManagedNodeRccp::sendAllManagedNodesRESMOND()
{
    struct Entry {
        zt_uint64_t id;
        std::string host;
        HostIdList ids;
    };
    // The rows read and their names resolved before the cycle starts, so that the update
    // lock is never held across the table's own locks or a name look-up.
    std::vector<Entry> entries;
    int rows = 0;
    try {
        RMTableMetadata *meta = getTable()->getMetadata(0);
        rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
        getTable()->freeMetadata(meta);
        for (int i = 0; i < rows; ++i) {
            zt_value_t host, id;
            host.ptr_char = nullptr;
            id.val_uint64 = 0;
            getTable()->getFieldByIndex(i, "Hostname", &host);
            getTable()->getFieldByIndex(i, "UniversalId", &id);
            Entry e{id.val_uint64, host.ptr_char ? host.ptr_char : "", {}};
            free(host.ptr_char);
            if (e.id == 0)
                continue;
            NodeDIZIface::getNameAndIpAddrList(e.host.c_str(), &e.ids);
            if (e.ids.names.empty() || e.ids.addresses.empty()) {
                dmsrminfo_trace("sendAllManagedNodesRESMOND::Invalid Hostname or IpAddr");
                continue;
            }
            entries.push_back(std::move(e));
        }
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(392, "sendAllManagedNodesRESMOND", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return -1;
    }
    if (rows == 0)
        return 0;
    TableCycle cycle(DI_TABLE_SET);
    if (cycle.rc() != 0) {
        dmsrminfo_trace("sendAllManagedNodesRESMOND::di_init_table node err rc %d", cycle.rc());
        return cycle.rc();
    }
    for (const Entry &e : entries) {
        CLists l(&e.ids);
        const int rc = di_mn_table_entry_1(cycle.handle(), e.id, e.host.c_str(), l.names.data(),
                                           static_cast<zt_uint32_t>(l.names.size()), l.addresses.data(),
                                           static_cast<zt_uint32_t>(l.addresses.size()));
        if (rc != 0)
            dmsrminfo_trace("sendAllManagedNodesRESMOND::di_mn_table_entry node err rc %d", rc);
    }
    const int rc = cycle.refresh();
    if (rc != 0)
        dmsrminfo_trace("sendAllManagedNodesRESMOND::di_refresh_table node err                        rc %d", rc);
    else // the library writes nothing when nothing changed: the send shows here alone
        dmsrminfo_trace("sendAllManagedNodesRESMOND: %zu nodes sent", entries.size());
    return rc;
}

int ManagedNodeRccp::updateDIZNodeInfo(di_table_op_t kind, zt_uint64_t id, const char *hostname,
                                       const HostIdList *ids)
{
    TableCycle cycle(kind);
    if (cycle.rc() != 0) {
        dmsrminfo_trace("updateDIZNodeInfo::di_init_table err rc %d", cycle.rc());
        traceCurrentError("updateDIZNodeInfo", __LINE__);
        return cycle.rc();
    }
    CLists l(ids);
    int rc = di_mn_table_entry_1(cycle.handle(), id, hostname ? hostname : "", l.names.data(),
                                 static_cast<zt_uint32_t>(l.names.size()), l.addresses.data(),
                                 static_cast<zt_uint32_t>(l.addresses.size()));
    if (rc == DI_KEY_NOT_FOUND && kind == DI_TABLE_DELETE) {
        // A node whose host name gave no address never had an entry: what the delete asks
        // for holds already (else such a node could never be undefined).
        dmsrminfo_trace("updateDIZNodeInfo: no entry of node 0x%016llx", static_cast<unsigned long long>(id));
        return 0;
    }
    if (rc != 0) {
        dmsrminfo_trace("updateDIZNodeInfo::di_mn_table_entry err rc %d", rc);
        traceCurrentError("updateDIZNodeInfo", __LINE__);
        return rc;
    }
    rc = cycle.refresh();
    if (rc != 0) {
        dmsrminfo_trace("updateDIZNodeInfo::di_refresh_table err rc %d", rc);
        traceCurrentError("updateDIZNodeInfo", __LINE__);
    }
    return rc;
}

namespace {

// Adds the entry of id under host when the host has names and addresses (else 0, traced
// as function's).
int addUnder(ManagedNodeRccp *cls, const char *function, zt_uint64_t id, const char *host)
{
    HostIdList ids;
    NodeDIZIface::getNameAndIpAddrList(host, &ids);
    if (ids.names.empty() || ids.addresses.empty()) {
        dmsrminfo_trace("%s::Invalid Hostname or IpAddr", function);
        return 0;
    }
    return cls->updateDIZNodeInfo(DI_TABLE_ADD, id, host, &ids);
}

} // namespace

int ManagedNodeRccp::addNodeRESMOND(const char *hostname)
{
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return -1;
    const zt_uint64_t id = rcp->getHostUniversalId();
    rcp->unreserve();
    if (id == 0)
        return 0;
    return addUnder(this, "addNodeRESMOND", id, hostname);
}

int ManagedNodeRccp::removeNodeRESMOND(const char *hostname)
{
    dmsrminfo_trace("removeNodeRESMOND::Removing node %s", hostname ? hostname : "");
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return 0;
    const zt_uint64_t id = rcp->getHostUniversalId();
    rcp->unreserve();
    dmsrminfo_trace("removeNodeRESMOND::Removing node %ld", static_cast<long>(id));
    if (id == 0)
        return 0;
    return updateDIZNodeInfo(DI_TABLE_DELETE, id, nullptr, nullptr);
}

int ManagedNodeRccp::updateNodeRESMOND(const char *oldHostname, zt_uint64_t oldId, const char *newHostname,
                                       zt_uint64_t newId)
{
    if (oldId == newId) {
        if (!newHostname || (oldHostname && strcmp(oldHostname, newHostname) == 0) || oldId == 0)
            return 0;
        if (const int rc = updateDIZNodeInfo(DI_TABLE_DELETE, oldId, nullptr, nullptr))
            return rc;
        return addUnder(this, "updateNodeRESMOND", oldId, newHostname);
    }
    if (oldId != 0)
        if (const int rc = updateDIZNodeInfo(DI_TABLE_DELETE, oldId, nullptr, nullptr))
            return rc;
    if (newId == 0)
        return 0;
    return addUnder(this, "updateNodeRESMOND", newId, newHostname ? newHostname : oldHostname);
}

void ManagedNodeRccp::scheduleDDIZUpdate()
{
    std::lock_guard<std::mutex> g(itsDdiz->schedLock);
    if (itsDdiz->closing.load() || !itsScheduler)
        return;
    timespec due;
    getCurrentTime(&due);
    due.tv_sec += 20;
    try {
        itsScheduled = itsScheduler->addAt("InitDDIZInfo", initializeDistributedDIZInfo, this, due);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(393, "scheduleDDIZUpdate", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
}

int ManagedNodeRccp::createDIZCBThread(mc_sess_hndl_t session)
{
    DIZCBThread *thread = new DIZCBThread(this, itsDdiz);
    {
        std::lock_guard<std::mutex> g(itsDdiz->lock);
        ++itsDdiz->threads;
    }
    try {
        thread->start(&itsDdiz->session);
    } catch (const std::exception &e) {
        {
            std::lock_guard<std::mutex> g(itsDdiz->lock);
            --itsDdiz->threads;
        }
        delete thread;
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(394, "createDIZCBThread", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return -1;
    }
    try {
        getRmcp()->startCallbackThread(nullptr, thread);
    } catch (const std::exception &e) {
        // All 256 slots hold live threads: this one is not kept. Ending the session ends
        // its dispatch (the caller clears the handle).
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(394, "createDIZCBThread", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        NodeDIZIface::endSession(session);
        try {
            void *result = nullptr;
            thread->join(&result);
        } catch (const std::exception &) {
        }
        delete thread;
        return -1;
    }
    return 0;
}

void ManagedNodeRccp::endDistributedSession()
{
    itsDdiz->closing.store(true);
    Scheduler *s = nullptr;
    {
        std::lock_guard<std::mutex> g(itsDdiz->schedLock);
        s = itsScheduler;
        itsScheduler = nullptr;
    }
    delete s; // an attempt that runs ends first
    std::unique_lock<std::mutex> g(itsDdiz->lock);
    const bool open = itsDdiz->open;
    const mc_sess_hndl_t session = itsDdiz->session;
    itsDdiz->open = false;
    g.unlock();
    if (open)
        NodeDIZIface::endSession(session);
    // The callback thread uses this class until it ends.
    g.lock();
    if (!itsDdiz->ended.wait_for(g, std::chrono::seconds(10), [this] { return itsDdiz->threads == 0; }))
        dmsrminfo_trace("endDistributedSession: the DIZ callback thread did not end");
}

void initializeDistributedDIZInfo(void *arg)
{
    auto *cls = static_cast<ManagedNodeRccp *>(arg);
    if (!cls)
        return;
    DdizSession &state = cls->ddizState();
    if (state.closing.load())
        return;
    const int dd = di_set_dd_1();
    if (dd != 0) {
        dmsrminfo_trace("Unable to set DIZ subsystem as a distinguished daemon. Return code is %d.", dd);
        cls->scheduleDDIZUpdate();
        return;
    }
    if (cls->sendAllManagedNodesRESMOND() != 0) {
        cls->scheduleDDIZUpdate();
        return;
    }
    mc_sess_hndl_t session = 0;
    if (NodeDIZIface::startDistributedSession(nullptr, &session) != 0) {
        traceCurrentError("initializeDistributedDIZInfo", __LINE__);
        cls->scheduleDDIZUpdate();
        return;
    }
    {
        std::lock_guard<std::mutex> g(state.lock);
        if (state.closing.load()) {
            NodeDIZIface::endSession(session);
            return;
        }
        state.session = session;
        state.open = true;
    }
    // Clears the handle and ends the session unless the callback thread took it over.
    auto drop = [&] {
        bool mine = false;
        {
            std::lock_guard<std::mutex> g(state.lock);
            if (state.open && state.session == session) {
                state.open = false;
                mine = true;
            }
        }
        if (mine)
            NodeDIZIface::endSession(session);
        cls->scheduleDDIZUpdate();
    };
    if (cls->createDIZCBThread(session) != 0) {
        drop();
        return;
    }
    if (cls->getDIZIface().regForMgmtSvrConfigChngEvnt(session, ManagedNodeRccp::mgmtSvrCfgChngEvntCB, cls) != 0) {
        traceCurrentError("NodeDIZIface::initializeDistributedDIZInfo", __LINE__);
        // A session without the events would never change a node's "Status" again: it
        // goes, and the whole start is tried again.
        drop();
        return;
    }
    if (auto *groups = dynamic_cast<NodeGroupRccp *>(cls->getRmcp()->findRccpByName("QOR.NodeGroup")))
        groups->sendAllNodeGroupsRESMOND();
}

DIZCBThread::DIZCBThread() : RMRunnable(0, 0, 1, 0), itsClass(nullptr) {}

DIZCBThread::DIZCBThread(ManagedNodeRccp *cls, std::shared_ptr<DdizSession> state)
    : RMRunnable(0, 0, 1, 0), itsClass(cls), itsState(std::move(state))
{
}

DIZCBThread::~DIZCBThread()
{
    syncStop();
}

void *DIZCBThread::run(void *)
{
    dmsrminfo_trace("DIZCBThread Thread Id %ld\n", static_cast<long>(pthread_self()));
    dmsrminfo_trace("DIZCBThread Process Id %ld\n", static_cast<long>(getpid()));
    if (!itsState)
        return nullptr;
    mc_sess_hndl_t session = 0;
    bool open = false;
    {
        std::lock_guard<std::mutex> g(itsState->lock);
        session = itsState->session;
        open = itsState->open;
    }
    const int rc = open ? mc_dispatch_1(session, MC_DISPATCH_OPTS_ASSIGN) : 4;
    if (rc != 4 && itsClass) {
        dmsrminfo_trace("DIZCBThread: dispatch ended with %d", rc);
        bool mine = false;
        {
            std::lock_guard<std::mutex> g(itsState->lock);
            if (!itsState->closing.load() && itsState->open && itsState->session == session) {
                itsState->open = false;
                mine = true;
            }
        }
        if (mine) {
            NodeDIZIface::endSession(session);
            itsClass->scheduleDDIZUpdate();
        }
    }
    std::lock_guard<std::mutex> g(itsState->lock);
    --itsState->threads;
    itsState->ended.notify_all();
    return nullptr;
}

} // namespace dmsrm
