// The node groups, class "QOR.NodeGroup": named sets of managed nodes, given as a member
// list (host names, and "+" with the name of a nested group) or as a selection over the
// managed nodes ("*" all of them). Each group's expanded list ("ExpMemberList": every host
// name once, first seen first) is kept current as groups and managed nodes change, each
// change reported as "MembershipChanged" and sent to the DIZ daemon's node-group table.
#ifndef DMSRM_NODEGROUPRCCP_H
#define DMSRM_NODEGROUPRCCP_H

#include <pthread.h>

#include <string>
#include <vector>

#include <di_api.h>

#include "dmsrm_class.h"

namespace dmsrm {

enum : int {
    NG_RESOURCE_HANDLE = 0,
    NG_VARIETY = 1,
    NG_NAME = 2,
    NG_VALIDATE_NODES = 3,
    NG_MEMBER_LIST = 4,
    NG_SELECT_STR = 5,
    NG_EXP_MEMBER_LIST = 6,
    NG_NODE_IDS = 7,
    NG_LAST = 7,
};
constexpr int NG_DYN_CONFIG_CHANGED = 0, NG_DYN_MEMBERSHIP_CHANGED = 1;

using Names = std::vector<std::string>;

const rmsk::ClassValues &nodeGroupValues();

// Pairs each entry of now with the first unpaired equal entry of before: the unpaired
// entries of now are added, those of before removed (both in order). Whether any.
bool getDifference(const Names &before, const Names &now, Names *added, Names *removed);
// Appends name unless it is listed.
void addUnique(Names &list, const std::string &name);
bool hasDuplicates(const Names &list);

// One group's row.
struct GroupRow {
    zt_resource_handle_t handle{};
    std::string name;
    zt_uint32_t validate = 0;
    Names members;
    std::string select;
    Names expanded;
    bool containsGroup() const;
};

class NodeGroupRcp;

class NodeGroupRccp final : public DmsRccp {
public:
    // Every stored group's expanded list recomputed (without reports), the table sent.
    NodeGroupRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    // The managed-node class's events.
    void nodeAddCB();
    void nodeAttrChangeCB();
    void nodeDelOrChangeCB(const char *oldHostname, const char *newHostname);

    // The rows of the table in row order; the row of a name when exactly one matches.
    std::vector<GroupRow> allGroups();
    bool groupByName(const std::string &name, GroupRow *row);
    bool ngExist(const std::string &name);
    bool isMemberofOtherNG(const std::string &name);
    // 0 or -1 with *err (the first failing member).
    int validateMembers(const Names &members, zt_uint32_t validate, const std::string &group, cu_error_t **err);
    // Null, or the error of a selection the managed-node table cannot run.
    cu_error_t *validateSelectStr(const std::string &select);
    // 1 when adding member to group makes a cycle, 0 when not, -1 with *err.
    int checkForCyclicDep(const std::string &group, const std::string &member, cu_error_t **err);
    // The host names a selection picks, in the managed-node table's order; false when the
    // selection fails (*err set when err is given).
    bool selectStrMembers(const std::string &select, Names *out, cu_error_t **err = nullptr);
    // A group's expansion: its members in list order, a nested group's in its place, each
    // host name once; false when a group row is not found once or a selection fails.
    bool expand(const GroupRow &group, bool evaluate, Names *out);

    // The DIZ daemon's node-group table (ddiz/NodeGroupTable.cpp), each 0 or the failing
    // code: the whole table; a group's entry added, removed, or (a new name given) moved
    // or (none) its members replaced; one update cycle of one entry.
    int sendAllNodeGroupsRESMOND();
    int addNodeGroupRESMOND(const char *name);
    int removeNodeGroupRESMOND(const char *name);
    int updateNodeGroupRESMOND(const char *oldName, const char *newName);
    int updateDIZNGInfo(di_table_op_t kind, const char *name, const Names &members);
    // The stored "ExpMemberList" of the one group of the name; none unless exactly one.
    Names getExpMemList(const char *name);

    void updateExpMemListAll(bool reportConfig, bool reportMembership, const char *skip);
    void updateExpMemListAllSlctStrNG(bool reportConfig, bool reportMembership, const char *skip);
    void updateExpMemListAllmemListNG(bool reportConfig, bool reportMembership, const char *skip);

private:
    bool addMembersOf(const std::string &name, bool evaluate, Names &groups, Names &nodes);
    bool expandInto(const std::string &name, bool evaluate, Names &seen, Names &nodes);
    bool addSelected(const GroupRow &row, bool evaluate, Names &nodes);
    NodeGroupRcp *rcpOf(const zt_resource_handle_t &handle);
    // Recomputes the selection groups (selections) or the groups with nested groups.
    void recompute(bool selections, bool reportConfig, bool reportMembership, const char *skip);
};

class NodeGroupRcp final : public DmsRcp {
public:
    NodeGroupRcp(const zt_resource_handle_t *handle, NodeGroupRccp *rccp);
    ~NodeGroupRcp();

    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;
    void reportDynAttributeValues(int *ids, unsigned int count, kestiv_rmf::RMAttributeValueResponse *response) override;
    bool dynamicValue(int id, zt_value_t *value) override;

    bool readRow(GroupRow *row);
    // Recomputes "ExpMemberList" and, when it changed, stores, notifies and reports it.
    void updateExpMemList(bool reportConfig, bool reportMembership);
    void reportConfigChange();
    void reportMembershipChange(const Names &added, const Names &removed, const Names &current);
    void notifyList(int id, const Names &list);

    NodeGroupRccp *getGroupRccp() { return static_cast<NodeGroupRccp *>(getRccp()); }

private:
    void addMembers(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input, bool add);
    // The pending report's lists and the values built from them, under itsReport.
    pthread_mutex_t itsReport;
    Names itsAdded, itsRemoved, itsCurrent;
    std::vector<unsigned char> itsSd;
    std::vector<std::vector<unsigned char>> itsArrays;
    std::vector<std::string> itsStrings;
};

} // namespace dmsrm

#endif
