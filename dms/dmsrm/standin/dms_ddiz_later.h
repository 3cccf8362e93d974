// Stand-in of the distributed DIZ node tables, not built yet: the writers of the DIZ
// daemon's managed-node and node-group tables that the managed-node and node-group
// classes call. Each succeeds with a trace record, or fails on demand: a root-owned
// regular file /var/zt/IW/run/mc/QOR.DomainRM/ddiz.fail (not writable by group or others)
// naming the operation on a line of its own makes every call of it fail (the tests' rollback
// rows). A failure returns -1, or an error object made for the operation where the
// caller takes one.
#ifndef DMSRM_DMS_DDIZ_LATER_H
#define DMSRM_DMS_DDIZ_LATER_H

#include <cu_error.h>
#include <zt.h>

namespace dmsrm {

class ManagedNodeRccp;

constexpr const char kDdizFailFile[] = "/var/zt/IW/run/mc/QOR.DomainRM/ddiz.fail";

// The operations of updateDIZNodeInfo.
enum DdizNodeOp : int { kDdizNodeAdd = 1, kDdizNodeDelete = 2, kDdizNodeUpdate = 3 };

// The managed-node table: 0, or -1.
int addNodeRESMOND(ManagedNodeRccp *cls, const char *hostname);
int removeNodeRESMOND(ManagedNodeRccp *cls, const char *hostname);
int updateNodeRESMOND(ManagedNodeRccp *cls, const char *oldHostname, zt_uint64_t oldNodeId,
                      const char *newHostname, zt_uint64_t newNodeId);
int updateDIZNodeInfo(ManagedNodeRccp *cls, int operation, zt_uint64_t nodeId, const char *hostname);
// The node-group table (by group name): 0, or -1.
int addNodeGroupRESMOND(const char *name);
int removeNodeGroupRESMOND(const char *name);
int updateNodeGroupRESMOND(const char *name, const char *newName);
int sendAllNodeGroupsRESMOND();
// The distributed session's start: nothing here.
void initializeDistributedDIZInfo(ManagedNodeRccp *cls);

// Whether op is named in the failure file (read at each call).
bool ddizFails(const char *op);

} // namespace dmsrm

#endif
