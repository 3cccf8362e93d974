// The DIZ daemon's node-group table (see DistributedDIZ.h): each group's name and its
// expanded member list.
#include <string>
#include <vector>

#include "DistributedDIZ.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"

namespace dmsrm {

namespace {

std::vector<const char *> pointers(const Names &members)
{
    std::vector<const char *> p;
    for (const std::string &m : members)
        p.push_back(m.c_str());
    return p;
}

} // namespace

int NodeGroupRccp::sendAllNodeGroupsRESMOND()
{
    const std::vector<GroupRow> rows = allGroups();
    TableCycle cycle(DI_TABLE_SET);
    if (cycle.rc() != 0) {
        dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_init_table err rc %d", cycle.rc());
        return cycle.rc();
    }
    for (const GroupRow &row : rows) {
        std::vector<const char *> m = pointers(row.expanded);
        const int rc = di_ngn_table_entry_1(cycle.handle(), row.name.c_str(), m.empty() ? nullptr : m.data(),
                                            static_cast<zt_uint32_t>(m.size()));
        if (rc != 0)
            dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_ngn_table_entry err rc %d", rc);
    }
    const int rc = cycle.refresh();
    if (rc != 0)
        dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_refresh_table err rc %d", rc);
    return rc;
}

Names NodeGroupRccp::getExpMemList(const char *name)
{
    GroupRow row;
    if (!name || !groupByName(name, &row))
        return {};
    return row.expanded;
}

int NodeGroupRccp::updateDIZNGInfo(di_table_op_t kind, const char *name, const Names &members)
{
    TableCycle cycle(kind);
    if (cycle.rc() != 0) {
        dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_init_table err rc %d", cycle.rc());
        return cycle.rc();
    }
    std::vector<const char *> m = pointers(members);
    int rc = di_ngn_table_entry_1(cycle.handle(), name, m.empty() ? nullptr : m.data(),
                                  static_cast<zt_uint32_t>(m.size()));
    if (rc == DI_KEY_NOT_FOUND && kind == DI_TABLE_DELETE)
        return 0; // no entry to remove (an earlier write failed): what was asked holds
    if (rc != 0) {
        dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_ngn_table_entry err rc %d", rc);
        return rc;
    }
    rc = cycle.refresh();
    if (rc != 0)
        dmsrminfo_trace("sendAllNodeGroupsRESMOND::di_refresh_table err rc %d", rc);
    return rc;
}

int NodeGroupRccp::addNodeGroupRESMOND(const char *name)
{
    return updateDIZNGInfo(DI_TABLE_ADD, name, getExpMemList(name));
}

int NodeGroupRccp::removeNodeGroupRESMOND(const char *name)
{
    return updateDIZNGInfo(DI_TABLE_DELETE, name, {});
}

int NodeGroupRccp::updateNodeGroupRESMOND(const char *oldName, const char *newName)
{
    const Names members = getExpMemList(newName ? newName : oldName);
    if (!newName)
        return updateDIZNGInfo(DI_TABLE_MODIFY, oldName, members);
    if (const int rc = updateDIZNGInfo(DI_TABLE_DELETE, oldName, {}))
        return rc;
    return updateDIZNGInfo(DI_TABLE_ADD, newName, members);
}

} // namespace dmsrm
