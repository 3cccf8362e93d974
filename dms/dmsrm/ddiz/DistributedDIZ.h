// The DIZ daemon's tables of the management domain and the managed-node class's
// distributed session. This server writes two tables of the local DIZ daemon through
// libdomtables: the managed nodes (node id, host name, its names and addresses) and the
// node groups (name, expanded members); the writers are members of ManagedNodeRccp and
// NodeGroupRccp (ddiz/ManagedNodeTable.cpp, ddiz/NodeGroupTable.cpp). At start, and again
// 20 s after any failure, initializeDistributedDIZInfo marks the daemon distributed, sends
// both tables, opens a session in management-domain scope, starts its DIZCBThread and
// registers for the nodes' management-server events.
//
// Threads: the library allows one open table update per process, and updates come from
// the dispatch threads (defines, sets, actions), the callback thread (events) and the
// scheduler thread (the start's retry). Each update cycle, from di_init_table_1 to
// di_free_table_1, holds one daemon-wide lock (TableCycle), so one waits for another
// instead of failing with the library's busy code. The session handle is guarded by
// DdizSession's lock.
#ifndef DMSRM_DISTRIBUTEDDIZ_H
#define DMSRM_DISTRIBUTEDDIZ_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <RMRmcp.h>
#include <di_api.h>
#include <mc_api.h>

namespace dmsrm {

class ManagedNodeRccp;

// One update cycle: the daemon-wide lock taken, di_init_table_1 of the kind. rc() is
// its code (0: opened); the destructor frees an opened handle, then lets the next one go.
class TableCycle {
public:
    explicit TableCycle(di_table_op_t kind);
    ~TableCycle();
    TableCycle(const TableCycle &) = delete;
    TableCycle &operator=(const TableCycle &) = delete;
    int rc() const { return itsRc; }
    di_table_handle_t handle() const { return itsHandle; }
    // di_refresh_table_1, 8 (nothing to send) taken as 0.
    int refresh();

private:
    std::unique_lock<std::mutex> itsLock;
    di_table_handle_t itsHandle = nullptr;
    int itsRc;
};

// What the managed-node class, its scheduler's start and its callback thread share: the
// session (when open), whether the class is going (nothing is opened or
// scheduled any more then), and whether a callback thread still runs.
struct DdizSession {
    std::mutex lock; // session, threads
    std::condition_variable ended;
    mc_sess_hndl_t session = 0;
    bool open = false; // session holds one
    int threads = 0;
    std::atomic<bool> closing{false};
    std::mutex schedLock; // the class's scheduler pointer while an attempt is added
};

// The start of the distributed domain (argument: the managed-node class; null does
// nothing); also the operation the class's scheduler runs 20 s after a failed start.
void initializeDistributedDIZInfo(void *cls);

// Dispatches the distributed session's callbacks until it ends. Ended by this process
// (4): the thread ends. Lost: it ends the session and schedules a new start.
class DIZCBThread final : public kestiv_rmf::RMRunnable {
public:
    DIZCBThread();
    DIZCBThread(ManagedNodeRccp *cls, std::shared_ptr<DdizSession> state);
    ~DIZCBThread() override;
    // arg: the session handle's address (unused: the handle is read under the state's lock).
    void *run(void *arg) override;

private:
    ManagedNodeRccp *itsClass;
    std::shared_ptr<DdizSession> itsState;
};

} // namespace dmsrm

#endif
