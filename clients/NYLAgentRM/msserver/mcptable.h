// The management control point table upkeep of "QOR.ManagementServer": the DIZ daemon's
// table of the servers that manage this node (/var/zt/cfg/ztdiz.mcptbl, written through
// libdomtables), one entry per stored server whose node id is not this node's: its node
// id, its host name as key token (the name its key has in the trusted host list), the
// name it knows this node by ("LocalHostname") and its IPv4 addresses as a look-up gives
// them. A server whose name does not resolve gets no entry (the library refuses an entry
// without an address); the others' are written.
//
// Threads: the process has one table handle at a time, so every table write runs under
// one process-wide mutex (ddizMutex), and the delayed rebuilds and deletions run one after
// another on the upkeep's own scheduler thread.
#ifndef NYLAGENTRM_MCPTABLE_H
#define NYLAGENTRM_MCPTABLE_H

#include <functional>
#include <string>
#include <vector>

#include <RMSchedule.h>
#include <di_api.h>
#include <rm_skeleton.h>

namespace nylagent {

// The names and IPv4 addresses of one host, at most 20 of each.
struct HostIdList {
    std::vector<std::string> hostNames; // the canonical name first; only host name texts
    std::vector<std::string> ipAddrs;   // dotted form, each once
    int nodeCount() const { return static_cast<int>(hostNames.size()); }
    int addrCount() const { return static_cast<int>(ipAddrs.size()); }
};
constexpr unsigned int kMaxHostIds = 20;

// Looks host up (getaddrinfo, IPv4): 0 with the list filled, -1 with it empty when the
// name does not resolve or is not a host name text. Reentrant.
int getNameAndIpAddrList(const char *host, HostIdList &list);

// One table operation (DI_TABLE_SET or DI_TABLE_DELETE) for one server under ddizMutex:
// the entry of nodeId with host's addresses, key token host and managed node name
// nodeName (no host: the key alone, as a deletion needs). With table null a table is
// opened, refreshed and freed here; otherwise the entry joins the caller's table. 0 when
// the entry was written (and, opened here, the table refreshed), else the library's code.
int notifyDDIZ(di_table_op_t operation, zt_uint64_t nodeId, const char *host, const char *nodeName,
               di_table_handle_t table);

// One stored server as the table needs it: "MgmtSvrNodeID", "Hostname", "LocalHostname".
struct McpServer {
    zt_uint64_t nodeId;
    std::string host;
    std::string localHost;
};
// The stored servers: false when they cannot be read.
using McpLister = std::function<bool(std::vector<McpServer> &)>;
// The servers of a class's resource table (every row).
bool readStoredServers(rmsk::Rccp *rccp, std::vector<McpServer> &servers);

// The upkeep of one class: rebuilds from the stored servers, at once or delaySeconds
// later, and delayed deletions of one server's entry. Failures are only traced: the
// resources are not affected. Destroying it ends its thread (a running operation first
// finishes; one not yet due is dropped).
class McpTable {
public:
    // The class's own table's servers.
    McpTable(rmsk::Rccp *rccp, zt_uint64_t localNodeId, unsigned int delaySeconds = 20);
    McpTable(McpLister lister, zt_uint64_t localNodeId, unsigned int delaySeconds = 20);
    ~McpTable() = default;
    McpTable(const McpTable &) = delete;
    McpTable &operator=(const McpTable &) = delete;

    // _SetDDIZTable2AllManagementServerResourcesCB: the table becomes the stored servers'
    // entries (not refreshed when no resource is stored). The number of entries written,
    // or -1 when no table could be had or the resources could not be read.
    int rebuild();
    // SetDDIZTable2AllManagementServerResources: a rebuild delaySeconds from now.
    void scheduleRebuild();
    // scheduleDDIZInfoDelete: nodeId's entry deleted delaySeconds from now.
    void scheduleDelete(zt_uint64_t nodeId);

private:
    struct timespec dueTime() const;
    static void rebuildCB(void *arg);
    static void deleteDDIZCB(void *arg);

    McpLister itsLister;
    zt_uint64_t itsNodeId;
    unsigned int itsDelay;
    kestiv_rmf::RMSchedule deleteDDIZInfoScheduler; // last: its thread ends first
};

// The class's upkeep, one per class object: made by the class start, which rebuilds the
// table at once; ended by the class's destructor before its tables close (a running
// operation first finishes). The schedules of a class without one do nothing.
void mcpClassStart(rmsk::Rccp *rccp, zt_uint64_t localNodeId);
void mcpClassEnd(rmsk::Rccp *rccp);
// SetDDIZTable2AllManagementServerResources and scheduleDDIZInfoDelete of the class.
void mcpScheduleRebuild(rmsk::Rccp *rccp);
void mcpScheduleDelete(rmsk::Rccp *rccp, zt_uint64_t nodeId);

} // namespace nylagent

#endif
