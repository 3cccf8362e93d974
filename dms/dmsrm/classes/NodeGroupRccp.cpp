// The node groups (see NodeGroupRccp.h): expansion, cycles, define, undefine, set, the
// member actions and the managed-node events.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <RMExceptions.h>
#include <RMValue.h>
#include <sr_api.h>

#include "ManagedNodeRccp.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// The table below takes this variable's address as the ValidateNodes default, so it has to exist
// for as long as the table is in use. With 0, host names in a member list are accepted without
// being looked up.
zt_uint32_t g_defValidateNodes = 0;

// The methods below index this array by attribute id (persResAttrs[id]), so the order of the
// entries must follow the NG_ ids. An entry put in the middle would shift the name and data type
// of those after it.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("ValidateNodes"), ZT_UINT32, nullptr, &g_defValidateNodes, 0, 0x2b},
    {const_cast<char *>("MemberList"), ZT_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("SelectStr"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("ExpMemberList"), ZT_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x31},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("MembershipChanged"), ZT_SD_PTR, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// The counts stand beside the arrays they describe. A new persistent attribute has to move
// NG_LAST, and a new dynamic one has to change the count after dynResAttrs.
const rmsk::ClassValues kValues = {
    "QOR.NodeGroup", classVariety, 1, persResAttrs, NG_LAST + 1, classDynAttrs, 3, dynResAttrs, 2,
    kClassConfigChanged, NG_DYN_CONFIG_CHANGED, true, false, kCommonErrors,
};

constexpr int kGetMembers = 0, kAddMembers = 1, kRemMembers = 2;

// A string array over the names' own texts (valid while names lives and is unchanged).
std::vector<unsigned char> arrayOf(const Names &names)
{
    // Room for 8 bytes of count and padding, then one value per name. An empty list still gets one
    // slot, so the buffer covers the one-element form of the array. With 8-byte values, three
    // names take 8 + 3 * 8 = 32 bytes.
    std::vector<unsigned char> buf(8 + sizeof(zt_value_t) * (names.empty() ? 1 : names.size()));
    auto *a = reinterpret_cast<zt_array_t *>(buf.data());
    a->element_count = static_cast<zt_uint32_t>(names.size());
    a->pad = 0;
    for (size_t i = 0; i < names.size(); ++i)
        a->elements[i].ptr_char = const_cast<char *>(names[i].c_str());
    return buf;
}

// Copies the texts, so the result stays valid after the array is freed. A null array gives an
// empty list, and null entries are dropped, so the result can be shorter than element_count.
Names namesOf(const zt_array_t *a)
{
    Names v;
    for (zt_uint32_t i = 0; a && i < a->element_count; ++i)
        if (a->elements[i].ptr_char)
            v.emplace_back(a->elements[i].ptr_char);
    return v;
}

// The order ties three places together: kRowTypes below and the indexes v[0] to v[5] in rowAt. A
// column added here needs its type and its index there, and the literal 6 changed in rowAt and
// groupByName.
char *kRowColumns[] = {const_cast<char *>("ResourceHandle"), const_cast<char *>("Name"),
                       const_cast<char *>("ValidateNodes"),  const_cast<char *>("MemberList"),
                       const_cast<char *>("SelectStr"),      const_cast<char *>("ExpMemberList")};
const zt_data_type_t kRowTypes[] = {ZT_RSRC_HANDLE_PTR, ZT_CHAR_PTR, ZT_UINT32, ZT_CHAR_PTR_ARRAY, ZT_CHAR_PTR,
                                    ZT_CHAR_PTR_ARRAY};

// Throws the table's exceptions.
GroupRow rowAt(RMBaseTable *table, int index)
{
    zt_value_t v[6];
    zt_value_t *ptrs[6];
    for (int i = 0; i < 6; ++i) {
        // Cleared first, so that a pointer column that isn't filled in reads as null and becomes
        // an empty string or list below.
        v[i].val_uint64 = 0;
        ptrs[i] = &v[i];
    }
    table->getFieldsByIndex(index, kRowColumns, ptrs, 6);
    GroupRow r;
    if (v[0].ptr_rsrc_handle)
        r.handle = *v[0].ptr_rsrc_handle;
    r.name = v[1].ptr_char ? v[1].ptr_char : "";
    r.validate = v[2].val_uint32;
    r.members = namesOf(v[3].ptr_array);
    r.select = v[4].ptr_char ? v[4].ptr_char : "";
    r.expanded = namesOf(v[5].ptr_array);
    // Everything in r is a copy by now, so the table's values can be released. The type tells
    // freeValue which member of the union holds the value.
    for (int i = 0; i < 6; ++i)
        rmsk::Rccp::freeValue(kRowTypes[i], v[i]);
    return r;
}

int rowCount(RMBaseTable *table)
{
    // The metadata has to be given back after the count is taken. Missing metadata counts as zero
    // rows.
    RMTableMetadata *meta = table->getMetadata(0);
    const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
    table->freeMetadata(meta);
    return rows;
}

cu_error_t *failedSelection()
{
    // The exception is raised only to be caught and turned into a cu_error_t, so a refused
    // selection is reported in the same form as one that failed in the table code. The last return
    // covers the case where nothing is thrown.
    try {
        RMMapErrorToException("validateSelectStr", __LINE__, __FILE__, "select", SR_ILLEGAL_SELECTION_STRING);
    } catch (const std::exception &e) {
        return RMMapExceptionToError(e);
    }
    return pkg_common_error(0x10001, "validateSelectStr", nullptr);
}

// An action input of one string array: 0, or the error (266 with message 28 or 29).
cu_error_t *memberInput(const zt_structured_data_t *input, const char *action)
{
    // A null input is tested before its count is read, and the count before elements[0] is
    // touched. Callers may read elements[0] as a string array only after a null return.
    if (!input || input->element_count != 1)
        return pkg_error(266, 28, "invokeAction", nullptr, action);
    if (input->elements[0].data_type != ZT_CHAR_PTR_ARRAY)
        return pkg_error(266, 29, "invokeAction", nullptr, action);
    return nullptr;
}

} // namespace

const rmsk::ClassValues &nodeGroupValues()
{
    return kValues;
}

// Keeps the first position of a name: adding a, b, a gives a, b. The expansion relies on this for
// its order.
void addUnique(Names &list, const std::string &name)
{
    for (const std::string &s : list)
        if (s == name)
            return;
    list.push_back(name);
}

// Compares each pair once, so the cost grows with the square of the length. Names match by exact
// text: "+g" and "g" differ.
bool hasDuplicates(const Names &list)
{
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[i] == list[j])
                return true;
    return false;
}

// Pairs each entry of now with at most one unpaired entry of before, so repeated names are counted
// and not merged. From a, b, b to b, c: the first b is paired, c is added, and a and the second b
// are removed. A mere change of order gives two empty lists and false.
bool getDifference(const Names &before, const Names &now, Names *added, Names *removed)
{
    std::vector<bool> paired(before.size(), false);
    added->clear();
    removed->clear();
    for (const std::string &n : now) {
        bool found = false;
        for (size_t i = 0; i < before.size() && !found; ++i)
            if (!paired[i] && before[i] == n)
                paired[i] = found = true;
        if (!found)
            added->push_back(n);
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!paired[i])
            removed->push_back(before[i]);
    return !added->empty() || !removed->empty();
}

// A member that starts with "+" names another group, as "+g1" does for g1. Other members are host
// names.
bool GroupRow::containsGroup() const
{
    for (const std::string &m : members)
        if (!m.empty() && m[0] == '+')
            return true;
    return false;
}

NodeGroupRccp::NodeGroupRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : DmsRccp(&kValues, rmcp)
{
    // The resources are loaded first because the update looks up each group's object by its
    // handle. Both report flags are false, so stored expansions are brought up to date without
    // configuration or membership reports, and the groups are sent on only after that.
    loadResources();
    notification().clearAll();
    monitoring().clearAll();
    updateExpMemListAll(false, false, nullptr);
    sendAllNodeGroupsRESMOND();
}

rmsk::Rcp *NodeGroupRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new NodeGroupRcp(handle, this);
}

// Returns copies, so callers may write to the table while they walk the result. An exception is
// traced and not passed on; the rows read before it are still returned, so an empty result doesn't
// prove that there are no groups.
std::vector<GroupRow> NodeGroupRccp::allGroups()
{
    std::vector<GroupRow> rows;
    try {
        const int n = rowCount(getTable());
        for (int i = 0; i < n; ++i)
            rows.push_back(rowAt(getTable(), i));
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(380, "allGroups", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    return rows;
}

// True only when exactly one row has the name; no row, several rows and a failed selection all
// give false. *row is filled in only on success.
bool NodeGroupRccp::groupByName(const std::string &name, GroupRow *row)
{
    RMTree *tree = getSkRmcp()->getTree();
    RMBaseTable *sel = nullptr;
    try {
        sel = getTable()->select(kRowColumns, 6, "Name==$S", name.c_str());
        const bool one = rowCount(sel) == 1;
        if (one)
            *row = rowAt(sel, 0);
        // The selection is a table of its own and must be closed on the normal path and on the
        // error path. sel stays null if select itself threw, hence the test in the handler.
        tree->closeTable(sel);
        return one;
    } catch (const std::exception &e) {
        if (sel)
            tree->closeTable(sel);
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(381, "groupByName", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return false;
    }
}

bool NodeGroupRccp::ngExist(const std::string &name)
{
    for (const GroupRow &g : allGroups())
        if (g.name == name)
            return true;
    return false;
}

// Looks only for direct membership, the entry "+name" in another group's own list. That is enough
// to find out whether a rename or removal would leave a dangling entry, as a group nested more
// deeply is still listed directly by its nearest outer group. The group's own row is passed over.
bool NodeGroupRccp::isMemberofOtherNG(const std::string &name)
{
    const std::string entry = "+" + name;
    for (const GroupRow &g : allGroups())
        if (g.name != name)
            for (const std::string &m : g.members)
                if (m == entry)
                    return true;
    return false;
}

// Fills out with the host names that the selection picks from the managed nodes. An empty
// selection or a missing managed-node class is a success with no names. On failure the caller owns
// *err if it passed err; otherwise the error is traced and released here.
bool NodeGroupRccp::selectStrMembers(const std::string &select, Names *out, cu_error_t **err)
{
    out->clear();
    auto *nodes = dynamic_cast<ManagedNodeRccp *>(getRmcp()->findRccpByName("QOR.ManagedNode"));
    if (!nodes || select.empty())
        return true;
    // The administrator's text is the selection itself: a "$" would read arguments.
    if (select.find('$') != std::string::npos) {
        if (err)
            *err = failedSelection();
        return false;
    }
    RMTree *tree = getSkRmcp()->getTree();
    RMBaseTable *sel = nullptr;
    try {
        char *names[] = {const_cast<char *>("Hostname")};
        // A lone "*" isn't handed over as the expression; it becomes the argument of a comparison
        // on Hostname. Other text is passed as the whole expression, which is why "$" was refused
        // above.
        sel = select == "*" ? nodes->getTable()->select(names, 1, "Hostname?=$S", "*")
                            : nodes->getTable()->select(names, 1, select.c_str());
        const int n = rowCount(sel);
        for (int i = 0; i < n; ++i) {
            zt_value_t h;
            h.ptr_char = nullptr;
            sel->getFieldByIndex(i, "Hostname", &h);
            if (h.ptr_char)
                out->emplace_back(h.ptr_char);
            // The value belongs to the caller of getFieldByIndex and is freed once its text has
            // been copied.
            free(h.ptr_char);
        }
        tree->closeTable(sel);
        return true;
    } catch (const std::exception &e) {
        if (sel)
            tree->closeTable(sel);
        cu_error_t *e2 = RMMapExceptionToError(e);
        if (err)
            *err = e2;
        else {
            rmsk::traceError(382, "selectStrMembers", __LINE__, __FILE__, e2);
            cu_rel_error_1(e2);
        }
        return false;
    }
}

// Tests the text by running it against the managed nodes and dropping the result, so a selection
// that matches no node is still valid. Empty text and "*" need no run.
cu_error_t *NodeGroupRccp::validateSelectStr(const std::string &select)
{
    if (select.empty() || select == "*")
        return nullptr;
    Names ignored;
    cu_error_t *err = nullptr;
    if (!selectStrMembers(select, &ignored, &err))
        return err ? err : failedSelection();
    return nullptr;
}

// A group's selection's nodes into nodes: evaluated now, or as last stored.
bool NodeGroupRccp::addSelected(const GroupRow &row, bool evaluate, Names &nodes)
{
    // A group without a selection adds nothing, so evaluate has no effect on it.
    if (row.select.empty())
        return true;
    Names picked;
    if (evaluate) {
        if (!selectStrMembers(row.select, &picked))
            return false;
    } else {
        // The stored expansion can stand for the selection's result because a group may not have
        // both a member list and a selection.
        picked = row.expanded;
    }
    for (const std::string &h : picked)
        addUnique(nodes, h);
    return true;
}

// Takes one level only: "+" entries go to groups without the sign, host names to nodes. name may
// refer to an element of groups, so it must not be used after the first addUnique, which can move
// the vector's storage.
bool NodeGroupRccp::addMembersOf(const std::string &name, bool evaluate, Names &groups, Names &nodes)
{
    GroupRow row;
    if (!groupByName(name, &row))
        return false;
    for (const std::string &m : row.members) {
        if (!m.empty() && m[0] == '+')
            addUnique(groups, m.substr(1));
        else
            addUnique(nodes, m);
    }
    return addSelected(row, evaluate, nodes);
}

// Walks the group depth first and appends host names to nodes. With A = n1, +B, n2 and B = n3, n1,
// expanding A gives n1, n3, n2: B's names come in where +B stands, and the second n1 is dropped.
// False means that some group on the way couldn't be read, and nodes is then incomplete.
bool NodeGroupRccp::expandInto(const std::string &name, bool evaluate, Names &seen, Names &nodes)
{
    for (const std::string &g : seen)
        if (g == name)
            return true; // each group once: a listed group's members are there already
    // Entered before the members are walked, so that a cycle in stored lists ends here instead of
    // recursing forever.
    seen.push_back(name);
    GroupRow row;
    if (!groupByName(name, &row))
        return false;
    // Nested groups in place, in list order: the members come out as the lists read.
    for (const std::string &m : row.members) {
        if (!m.empty() && m[0] == '+') {
            // Nested groups are expanded with evaluate false: a nested selection is taken as last
            // stored and not run again. Stored selection results therefore have to be current
            // before the groups that contain them are expanded.
            if (!expandInto(m.substr(1), false, seen, nodes))
                return false;
        } else {
            addUnique(nodes, m);
        }
    }
    return addSelected(row, evaluate, nodes);
}

// Only the name of group is used; its lists are read again from the table, so the row has to be
// stored already. *out is left alone on failure.
bool NodeGroupRccp::expand(const GroupRow &group, bool evaluate, Names *out)
{
    Names seen, nodes;
    if (!expandInto(group.name, evaluate, seen, nodes))
        return false;
    *out = nodes;
    return true;
}

// Tells whether group can be reached from member: 1 for a cycle, 0 for none, -1 with *err set when
// a group on the way can't be read. For group A and member B, where B holds +C and C holds +A,
// groups grows from B to B, C and then B, C, A, and the result is 1. A group made a member of
// itself is found at once, as member is the first entry.
int NodeGroupRccp::checkForCyclicDep(const std::string &group, const std::string &member, cu_error_t **err)
{
    Names groups{member}, nodes;
    // The list grows while it is walked, so the size is read anew each time and the index is used
    // instead of an iterator. addUnique keeps a group from being queued twice, which ends the loop
    // even on a cycle.
    for (size_t i = 0; i < groups.size(); ++i)
        if (!addMembersOf(groups[i], false, groups, nodes)) {
            *err = pkg_error(265, 25, "checkForCyclicDep", nullptr, "checkForCyclicDep");
            return -1;
        }
    for (const std::string &g : groups)
        if (g == group)
            return 1;
    return 0;
}

// Stops at the first bad member and returns -1 with *err set. Group entries are checked for
// existence and cycles whatever validate is; host names are looked up only when it is 1.
int NodeGroupRccp::validateMembers(const Names &members, zt_uint32_t validate, const std::string &group,
                                   cu_error_t **err)
{
    auto *nodes = dynamic_cast<ManagedNodeRccp *>(getRmcp()->findRccpByName("QOR.ManagedNode"));
    for (const std::string &m : members) {
        if (!m.empty() && m[0] == '+') {
            const std::string name = m.substr(1);
            // Existence comes before the cycle check, which would otherwise report an absent group
            // as a failed read and not as an unknown member.
            if (!ngExist(name)) {
                *err = pkg_error(261, 56, currentOperation(), nullptr, name.c_str());
                return -1;
            }
            const int cycle = checkForCyclicDep(group, name, err);
            if (cycle < 0)
                return -1;
            if (cycle == 1) {
                *err = pkg_error(261, 23, currentOperation(), nullptr, name.c_str());
                return -1;
            }
            if (validate == 1) {
                GroupRow row;
                if (!groupByName(name, &row)) {
                    *err = pkg_error(265, 25, currentOperation(), nullptr, "isValidateMembersSet");
                    return -1;
                }
                // A group that validates its nodes may contain only groups that do the same, or
                // unchecked host names would come in through the nested list.
                if (row.validate != 1) {
                    *err = pkg_error(261, 24, currentOperation(), nullptr, name.c_str());
                    return -1;
                }
            }
        } else if (validate == 1) {
            // Without the managed-node class a host name counts as unknown, so a validating group
            // refuses it.
            const int exists = nodes ? nodes->hostnameExists(m.c_str(), err) : 0;
            if (exists < 0)
                return -1;
            if (exists == 0) {
                *err = pkg_error(261, 22, currentOperation(), nullptr, m.c_str());
                return -1;
            }
        }
    }
    return 0;
}

// The object comes back reserved, so a caller that gets a non-null result must call unreserve on
// it.
NodeGroupRcp *NodeGroupRccp::rcpOf(const zt_resource_handle_t &handle)
{
    return static_cast<NodeGroupRcp *>(findAndReserveRcp(const_cast<zt_resource_handle_t *>(&handle)));
}

// Updates one kind of group: those with a selection, or those that list another group. A group of
// plain host names fits neither, since its expansion depends on nothing but its own list. skip
// names a group that the caller has already updated; null skips none.
void NodeGroupRccp::recompute(bool selections, bool reportConfig, bool reportMembership, const char *skip)
{
    for (const GroupRow &g : allGroups()) {
        if ((selections ? g.select.empty() : !g.containsGroup()) || (skip && g.name == skip))
            continue;
        if (NodeGroupRcp *rcp = rcpOf(g.handle)) {
            rcp->updateExpMemList(reportConfig, reportMembership);
            rcp->unreserve();
        }
    }
}

void NodeGroupRccp::updateExpMemListAllSlctStrNG(bool reportConfig, bool reportMembership, const char *skip)
{
    recompute(true, reportConfig, reportMembership, skip);
}

void NodeGroupRccp::updateExpMemListAllmemListNG(bool reportConfig, bool reportMembership, const char *skip)
{
    recompute(false, reportConfig, reportMembership, skip);
}

// Selections go first because groups that nest them read their stored results. One pass over the
// nesting groups is then enough in whatever order they come, as expandInto follows the member
// lists themselves and not the stored expansions of groups in between.
void NodeGroupRccp::updateExpMemListAll(bool reportConfig, bool reportMembership, const char *skip)
{
    updateExpMemListAllSlctStrNG(reportConfig, reportMembership, skip);
    updateExpMemListAllmemListNG(reportConfig, reportMembership, skip);
}

// Checks the attributes one at a time and stops at the first error, then checks how they fit
// together, and only then creates anything. The whole request gets a single answer, from one of
// the answerDefine calls.
void NodeGroupRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                   rm_attribute_value_t *values, unsigned int count)
{
    Operation op("defineResource");
    cu_error_t *err = nullptr;
    bool seen[NG_LAST + 1] = {};
    std::string name;
    Names members;
    std::string select;
    zt_uint32_t validate = 0;
    std::vector<rm_attribute_value_t> row;
    for (unsigned int i = 0; i < count && !err; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        if (id < 0 || id > NG_LAST)
            err = pkg_common_error(0x10006, "defineResource", nullptr);
        else if (seen[id])
            err = pkg_error(0x18004, 2, "defineResource", nullptr, persResAttrs[id].pName);
        else if (v.rm_data_type != persResAttrs[id].dataType)
            err = pkg_common_error(0x10014, "defineResource", nullptr);
        else if (id == NG_RESOURCE_HANDLE || id == NG_VARIETY || id == NG_EXP_MEMBER_LIST)
            err = pkg_error(0x10006, 1, "defineResource", nullptr, persResAttrs[id].pName);
        else if (id == NG_NAME && ngExist(v.rm_value.ptr_char ? v.rm_value.ptr_char : ""))
            err = pkg_error(259, 13, "defineResource", nullptr, v.rm_value.ptr_char ? v.rm_value.ptr_char : "");
        else if (id == NG_VALIDATE_NODES && v.rm_value.val_uint32 > 1)
            err = pkg_error(260, 14, "defineResource", nullptr);
        else if (id == NG_MEMBER_LIST && hasDuplicates(namesOf(v.rm_value.ptr_array)))
            err = pkg_error(261, 15, "defineResource", nullptr);
        else if (id == NG_SELECT_STR)
            err = validateSelectStr(v.rm_value.ptr_char ? v.rm_value.ptr_char : "");
        // The range is tested again apart from err, so seen is never indexed outside its bounds,
        // even if no error object came back for a bad id.
        if (err || id < 0 || id > NG_LAST)
            break;
        seen[id] = true;
        if (id == NG_NAME)
            name = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
        if (id == NG_MEMBER_LIST)
            members = namesOf(v.rm_value.ptr_array);
        if (id == NG_SELECT_STR)
            select = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
        if (id == NG_VALIDATE_NODES)
            validate = v.rm_value.val_uint32;
        // A shallow copy: strings and arrays still belong to the caller's values, which must stay
        // valid until the row is added.
        row.push_back(v);
    }
    bool addValidate = false;
    // These rules need several attributes at once, and the attributes may come in any order, so
    // they wait until the loop is done. An empty list or an empty selection counts as not given.
    if (!err) {
        if (!members.empty() && !select.empty())
            err = pkg_error(0x18000, 17, "defineResource", nullptr);
        else if (!members.empty())
            validateMembers(members, validate, name, &err);
        else if (!select.empty() && !seen[NG_VALIDATE_NODES])
            addValidate = true;
        else if (!select.empty() && validate == 0)
            err = pkg_error(0x18000, 53, "defineResource", nullptr);
    }
    if (!err && !seen[NG_NAME])
        err = pkg_error(0x18006, 5, "defineResource", nullptr, "Name");
    if (err) {
        answerDefine(response, nullptr, err);
        return;
    }
    zt_resource_handle_t handle{};
    try {
        makeResourceHandles(0, 1, 1, &handle);
        std::vector<char *> names;
        // Sized in advance for the given attributes plus the four that may be added here:
        // ResourceHandle, ValidateNodes, Variety and NodeIDs. add writes by index and doesn't grow
        // the vector, so a fifth one needs more room.
        std::vector<zt_value_t> vals(row.size() + 4);
        std::vector<zt_data_type_t> types;
        auto add = [&](const char *n, zt_value_t v, zt_data_type_t t) {
            vals[names.size()] = v;
            names.push_back(const_cast<char *>(n));
            types.push_back(t);
        };
        zt_value_t v;
        v.ptr_rsrc_handle = &handle;
        add("ResourceHandle", v, ZT_RSRC_HANDLE_PTR);
        for (const rm_attribute_value_t &r : row)
            add(persResAttrs[r.rm_attribute_id].pName, r.rm_value, r.rm_data_type);
        // One value of 1 serves both ValidateNodes and Variety.
        v.val_uint64 = 0;
        v.val_uint32 = 1;
        if (addValidate)
            add("ValidateNodes", v, ZT_UINT32);
        add("Variety", v, ZT_UINT32);
        // The row only points at this array, so it has to outlive addRow; the pointer frees it on
        // each way out. It is stored only if the caller gave no NodeIDs.
        std::unique_ptr<zt_array_t, decltype(&free)> nodes(
            RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
        if (!seen[NG_NODE_IDS]) {
            v.ptr_array = nodes.get();
            add("NodeIDs", v, ZT_UINT64_ARRAY);
        }
        NodeGroupRcp *rcp = nullptr;
        try {
            // The object is made before the row, and a failed addRow takes it back with deleteRcp,
            // so no object is left for a group that was not stored.
            rcp = new NodeGroupRcp(&handle, this);
        } catch (const std::bad_alloc &) {
            throw RMOperError("NodeGroupRccp::DefineResource", __LINE__, __FILE__, "new NodeGroupRcp", 0);
        }
        std::vector<zt_value_t *> ptrs;
        for (size_t i = 0; i < names.size(); ++i)
            ptrs.push_back(&vals[i]);
        try {
            getTable()->addRow(names.data(), ptrs.data(), types.data(), static_cast<unsigned int>(names.size()));
        } catch (...) {
            rcp->deleteRcp();
            throw;
        }
        // Must follow addRow, since expand finds the group by name in the table. If the expansion
        // fails, ExpMemberList isn't written here and the definition still succeeds.
        GroupRow self;
        self.name = name;
        Names expanded;
        if (expand(self, true, &expanded)) {
            std::vector<unsigned char> a = arrayOf(expanded);
            zt_value_t key, list;
            key.ptr_rsrc_handle = &handle;
            list.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
            getTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "ExpMemberList", &list, ZT_CHAR_PTR_ARRAY);
        }
    } catch (const std::exception &e) {
        answerDefine(response, nullptr, RMMapExceptionToError(e));
        return;
    }
    addNodeGroupRESMOND(name.c_str());
    answerDefine(response, &handle, nullptr);
}

// Handles are answered one by one, and an error on one doesn't stop the others. The order matters
// when groups are nested: if A holds +B, the handles A, B remove both, while B, A refuse B and
// remove A.
void NodeGroupRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                      zt_resource_handle_t *handles, unsigned int count)
{
    Operation op("undefineResources");
    UndefineAnswers answers(this, response);
    for (unsigned int i = 0; i < count; ++i) {
        auto *rcp = static_cast<NodeGroupRcp *>(findAndReserveRcp(&handles[i]));
        if (!rcp) {
            answers.missing(&handles[i]);
            continue;
        }
        // Read before the deletion, because the name is still needed afterwards for
        // removeNodeGroupRESMOND.
        GroupRow row;
        cu_error_t *err = nullptr;
        if (!rcp->readRow(&row))
            err = pkg_common_error(0x10008, "undefineResource", nullptr);
        else if (isMemberofOtherNG(row.name))
            err = pkg_error(264, 19, "undefineResource", nullptr);
        if (!err) {
            try {
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
            } catch (const std::exception &e) {
                err = RMMapExceptionToError(e);
            }
        }
        if (err) {
            answers.failed(&handles[i], err, rcp);
            continue;
        }
        // Reached only when the row is gone. The reserved object is handed to answers here as in
        // the failure branch; this method doesn't unreserve it.
        removeNodeGroupRESMOND(row.name.c_str());
        answers.removed(&handles[i], rcp);
    }
    answers.complete();
}

// A new node can match selections that already exist, so those are run again, followed by the
// groups that nest them.
void NodeGroupRccp::nodeAddCB()
{
    updateExpMemListAll(true, true, nullptr);
}

void NodeGroupRccp::nodeAttrChangeCB()
{
    updateExpMemListAll(true, true, nullptr);
}

// A null newHostname means that the node was removed. Groups with a selection are evaluated again,
// and validating groups have their lists rewritten. A group with host names and ValidateNodes 0
// keeps the old name, as it may list names that aren't managed nodes.
void NodeGroupRccp::nodeDelOrChangeCB(const char *oldHostname, const char *newHostname)
{
    const std::string old = oldHostname ? oldHostname : "";
    for (const GroupRow &g : allGroups()) {
        NodeGroupRcp *rcp = rcpOf(g.handle);
        if (!rcp)
            continue;
        if (g.members.empty()) {
            if (!g.select.empty())
                rcp->updateExpMemList(true, true);
        } else if (g.validate == 1) {
            Names now;
            bool changed = false;
            for (const std::string &m : g.members) {
                // The new name takes the old one's place in the list. With n1, n2 and n1 renamed
                // to n9 the result is n9, n2; when n1 is removed it is n2.
                if (m == old) {
                    changed = true;
                    if (newHostname)
                        now.emplace_back(newHostname);
                } else {
                    now.push_back(m);
                }
            }
            // A new name writes the list back in any case, as a removal only when it
            // dropped an entry.
            if (newHostname || changed) {
                std::vector<unsigned char> a = arrayOf(now);
                zt_value_t key, list;
                key.ptr_rsrc_handle = rcp->getResourceHandle();
                list.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
                try {
                    // The list has to be stored before updateExpMemList, which reads the row again
                    // from the table. That call gets reportConfig false because the change is
                    // reported just below, once, whether or not the expansion changed.
                    getTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "MemberList", &list, ZT_CHAR_PTR_ARRAY);
                    rcp->notifyList(NG_MEMBER_LIST, now);
                    rcp->updateExpMemList(false, true);
                    rcp->reportConfigChange();
                } catch (const std::exception &e) {
                    cu_error_t *err = RMMapExceptionToError(e);
                    rmsk::traceError(383, "nodeDelOrChangeCB", __LINE__, __FILE__, err);
                    cu_rel_error_1(err);
                }
            }
        }
        // Each path that got a reserved object ends here, including those that changed nothing and
        // the one whose write failed.
        rcp->unreserve();
    }
    // Groups that nest others come last, when the selections and member lists they depend on have
    // been rewritten.
    updateExpMemListAllmemListNG(true, true, nullptr);
}

// ---- the resource ----

NodeGroupRcp::NodeGroupRcp(const zt_resource_handle_t *handle, NodeGroupRccp *rccp) : DmsRcp(handle, rccp)
{
    // A default mutex, which the thread holding it must not lock again. reportMembershipChange
    // therefore lets go of it before it calls reportDynAttributeValues, which locks it too.
    pthread_mutex_init(&itsReport, nullptr);
}

NodeGroupRcp::~NodeGroupRcp()
{
    pthread_mutex_destroy(&itsReport);
}

// Reads the stored state anew on each call. On failure the error is traced and released, and *row
// is left as it was.
bool NodeGroupRcp::readRow(GroupRow *row)
{
    rm_attribute_value_t a[6];
    // The positions here are the indexes used on a below, so the two have to change together.
    const int ids[] = {NG_RESOURCE_HANDLE, NG_NAME, NG_VALIDATE_NODES, NG_MEMBER_LIST, NG_SELECT_STR,
                       NG_EXP_MEMBER_LIST};
    for (int i = 0; i < 6; ++i)
        a[i].rm_attribute_id = ids[i];
    cu_error_t *err = nullptr;
    if (readAttrs(a, 6, &err) != 0) {
        rmsk::traceError(384, "readRow", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return false;
    }
    row->handle = *getResourceHandle();
    row->name = a[1].rm_value.ptr_char ? a[1].rm_value.ptr_char : "";
    row->validate = a[2].rm_value.val_uint32;
    row->members = namesOf(a[3].rm_value.ptr_array);
    row->select = a[4].rm_value.ptr_char ? a[4].rm_value.ptr_char : "";
    row->expanded = namesOf(a[5].rm_value.ptr_array);
    // Only after the copies above, since the values hold the strings and arrays they were taken
    // from.
    rmsk::Rccp::freeAttrs(a, 6);
    return true;
}

// Does nothing unless notification is on for the attribute. The array points at the texts in list
// and lives only for the duration of the call.
void NodeGroupRcp::notifyList(int id, const Names &list)
{
    if (!notification().test(id))
        return;
    std::vector<unsigned char> a = arrayOf(list);
    rm_attribute_value_t v;
    v.rm_attribute_id = id;
    v.rm_data_type = ZT_CHAR_PTR_ARRAY;
    v.rm_value.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
    notifyPersistentResourceAttrsModified(&v, 1);
}

void NodeGroupRcp::reportConfigChange()
{
    if (!monitoring().test(NG_DYN_CONFIG_CHANGED))
        return;
    markConfigChanged();
    int id = NG_DYN_CONFIG_CHANGED;
    reportDynAttributeValues(&id, 1, nullptr);
}

// dynamicValue is given nothing but an id, so the three lists reach it through members of this
// object.
void NodeGroupRcp::reportMembershipChange(const Names &added, const Names &removed, const Names &current)
{
    if (!monitoring().test(NG_DYN_MEMBERSHIP_CHANGED))
        return;
    pthread_mutex_lock(&itsReport);
    itsAdded = added;
    itsRemoved = removed;
    itsCurrent = current;
    pthread_mutex_unlock(&itsReport);
    int id = NG_DYN_MEMBERSHIP_CHANGED;
    reportDynAttributeValues(&id, 1, nullptr);
    pthread_mutex_lock(&itsReport);
    // Emptied after the report, so that a later read of the attribute gives counts of 0 and empty
    // lists instead of repeating an old change.
    itsAdded.clear();
    itsRemoved.clear();
    itsCurrent.clear();
    pthread_mutex_unlock(&itsReport);
}

void NodeGroupRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    // The structured data dynamicValue builds lives in this object until the report is
    // sent: one report at a time.
    pthread_mutex_lock(&itsReport);
    DmsRcp::reportDynAttributeValues(ids, count, response);
    pthread_mutex_unlock(&itsReport);
}

bool NodeGroupRcp::dynamicValue(int id, zt_value_t *value)
{
    if (id != NG_DYN_MEMBERSHIP_CHANGED)
        return DmsRcp::dynamicValue(id, value);
    // Called under itsReport (reportDynAttributeValues).
    itsArrays = {arrayOf(itsAdded), arrayOf(itsRemoved), arrayOf(itsCurrent)};
    itsSd.assign(8 + sizeof(zt_structured_data_element_t) * 5, 0);
    auto *sd = reinterpret_cast<zt_structured_data_t *>(itsSd.data());
    // The order is the number added, the number removed, then the added, removed and current
    // names. When n3 joins n1 and n2, the five elements are 1, 0, the list n3, an empty list, and
    // n1, n2, n3.
    sd->element_count = 5;
    sd->elements[0].data_type = ZT_INT32;
    sd->elements[0].value.val_int32 = static_cast<zt_int32_t>(itsAdded.size());
    sd->elements[1].data_type = ZT_INT32;
    sd->elements[1].value.val_int32 = static_cast<zt_int32_t>(itsRemoved.size());
    for (int i = 0; i < 3; ++i) {
        sd->elements[2 + i].data_type = ZT_CHAR_PTR_ARRAY;
        sd->elements[2 + i].value.ptr_array = reinterpret_cast<zt_array_t *>(itsArrays[i].data());
    }
    // Points into itsSd, so the value holds only until the next call rebuilds that buffer.
    value->ptr_sd = sd;
    return true;
}

// Computes the expansion from the stored row and writes it only if it differs. Changes to
// MemberList or SelectStr must be in the table before the call. A failed read, expansion or write
// ends it with the stored list kept and nothing reported.
void NodeGroupRcp::updateExpMemList(bool reportConfig, bool reportMembership)
{
    GroupRow row;
    if (!readRow(&row))
        return;
    Names now;
    if (!getGroupRccp()->expand(row, !row.select.empty(), &now)) {
        // The stored list stays; nothing is reported.
        dmsrminfo_trace("updateExpMemList: the expansion of %s failed, ExpMemberList kept", row.name.c_str());
        return;
    }
    Names added, removed;
    // The comparison includes the order. A reordered list is therefore stored and reported too,
    // with nothing in added or removed.
    if (now == row.expanded)
        return;
    // row still holds the list from before the write, which is what the difference needs.
    getDifference(row.expanded, now, &added, &removed);
    std::vector<unsigned char> a = arrayOf(now);
    zt_value_t key, list;
    key.ptr_rsrc_handle = getResourceHandle();
    list.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
    try {
        getRccp()->getTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "ExpMemberList", &list, ZT_CHAR_PTR_ARRAY);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(385, "updateExpMemList", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return;
    }
    // Goes out whatever the two flags say; they govern only the dynamic attributes and the RESMOND
    // update.
    notifyList(NG_EXP_MEMBER_LIST, now);
    if (reportConfig)
        reportConfigChange();
    if (reportMembership) {
        reportMembershipChange(added, removed, now);
        getGroupRccp()->updateNodeGroupRESMOND(row.name.c_str(), nullptr);
    }
}

// An attribute that fails its own check is answered with its error and left out, while the others
// go on to be written together. A conflict between member list and selection, or a failed write,
// refuses all the remaining ones. Attributes that were set get no answer of their own before
// responseComplete.
void NodeGroupRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                      unsigned int count)
{
    Operation op("setAttributeValues");
    if (refuseIfDeleted(response, values, count))
        return;
    NodeGroupRccp *cls = getGroupRccp();
    const rmsk::ClassValues &cv = cls->values();
    GroupRow row;
    if (!readRow(&row)) {
        cu_error_t *err = pkg_common_error(0x10008, "setAttributeValues", nullptr);
        for (unsigned int i = 0; i < count; ++i)
            response->attributeIdResponse(values[i].rm_attribute_id, err);
        cu_rel_error_1(err);
        response->responseComplete();
        return;
    }
    std::vector<bool> seen(cv.persResCount, false);
    std::vector<rm_attribute_value_t> ok, notify;
    bool membersChanged = false, nameWritten = false, memberGiven = false, selectGiven = false;
    Names newMembers;
    std::string newSelect, newName;
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        const char *attr = nullptr;
        cu_error_t *err = nullptr;
        // The general check comes first, and its result decides whether the tests for single
        // attributes run at all. seen is carried from one attribute to the next.
        if (const rmsk::ErrorCode *fault = rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &attr))
            err = cls->errorOf(*fault, attr);
        else if (id == NG_MEMBER_LIST) {
            Names m = namesOf(v.rm_value.ptr_array);
            if (hasDuplicates(m))
                err = pkg_error(261, 15, "setAttributeValues", nullptr);
            else
                cls->validateMembers(m, row.validate, row.name, &err);
            if (!err) {
                membersChanged = memberGiven = true;
                newMembers = m;
            }
        } else if (id == NG_SELECT_STR) {
            const std::string s = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
            // A selection needs ValidateNodes 1, judged by the stored value. Empty text, which
            // removes the selection, is accepted with 0 as well.
            if (row.validate == 0 && !s.empty())
                err = pkg_error(0x18000, 53, "setAttributeValues", nullptr);
            if (!err)
                err = cls->validateSelectStr(s);
            if (!err) {
                membersChanged = selectGiven = true;
                newSelect = s;
            }
        } else if (id == NG_NAME) {
            const std::string n = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
            if (cls->ngExist(n))
                err = pkg_error(259, 13, "setAttributeValues", nullptr, n.c_str());
            else if (cls->isMemberofOtherNG(row.name))
                err = pkg_error(264, 19, "setAttributeValues", nullptr);
            else {
                nameWritten = true;
                newName = n;
            }
        }
        if (err) {
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        ok.push_back(v);
        if (notification().test(id))
            notify.push_back(v);
    }
    // A group has a member list or a selection, not both. To change from one to the other, a
    // request has to clear the old and set the new together: an empty MemberList with a selection
    // passes all three tests, while the selection alone is refused with 27 if members are stored.
    cu_error_t *err = nullptr;
    if (!newMembers.empty() && selectGiven && !newSelect.empty())
        err = pkg_error(0x18000, 17, "setAttributeValues", nullptr);
    else if (!newMembers.empty() && !selectGiven && !row.select.empty())
        err = pkg_error(0x18000, 26, "setAttributeValues", nullptr);
    else if (!newSelect.empty() && !memberGiven && !row.members.empty())
        err = pkg_error(0x18000, 27, "setAttributeValues", nullptr);
    if (!err && !ok.empty()) {
        std::vector<char *> names;
        std::vector<zt_value_t *> places;
        std::vector<zt_data_type_t> types;
        for (rm_attribute_value_t &v : ok) {
            names.push_back(cv.persResAttrs[v.rm_attribute_id].pName);
            // Takes addresses inside ok, which must not grow from here until the write is done.
            places.push_back(&v.rm_value);
            types.push_back(v.rm_data_type);
        }
        zt_value_t key;
        key.ptr_rsrc_handle = getResourceHandle();
        try {
            cls->getTable()->setFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(), types.data(),
                                            static_cast<unsigned int>(names.size()));
        } catch (const std::exception &e) {
            err = RMMapExceptionToError(e);
        }
    }
    if (err) {
        // One error object answers all the attributes that had passed, and is released once after
        // the loop.
        for (const rm_attribute_value_t &v : ok)
            response->attributeIdResponse(v.rm_attribute_id, err);
        cu_rel_error_1(err);
        response->responseComplete();
        return;
    }
    // The caller gets its answer as soon as the row is written; notifications and the updates of
    // dependent groups follow and can't change the result.
    response->responseComplete();
    if (ok.empty())
        return;
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    // The row now has the new name, and the lookups below go by name.
    const std::string current = nameWritten ? newName : row.name;
    if (membersChanged)
        updateExpMemList(false, true);
    reportConfigChange();
    // Groups that contain this one, directly or through others, take over the change. This group
    // is skipped, as it was updated just above.
    if (membersChanged && cls->isMemberofOtherNG(current))
        cls->updateExpMemListAllmemListNG(true, true, current.c_str());
    if (nameWritten) {
        cls->removeNodeGroupRESMOND(row.name.c_str());
        cls->addNodeGroupRESMOND(newName.c_str());
    } else {
        cls->updateNodeGroupRESMOND(current.c_str(), nullptr);
    }
}

// Answers errors itself but leaves responseComplete to invokeAction, so an early return here must
// not complete the response. A removal skips the duplicate and membership checks.
void NodeGroupRcp::addMembers(RMActionResponse *response, int action, zt_structured_data_t *input, bool add)
{
    NodeGroupRccp *cls = getGroupRccp();
    const char *what = add ? "AddMembers" : "RemoveMembers";
    cu_error_t *err = memberInput(input, what);
    GroupRow row;
    if (!err && !readRow(&row))
        err = pkg_common_error(0x10008, "invokeAction", nullptr);
    // input may be null or of another shape when err is set, so it is read only without an error.
    Names given = err ? Names{} : namesOf(input->elements[0].value.ptr_array);
    if (!err && add) {
        if (hasDuplicates(given))
            err = pkg_error(261, 15, "invokeAction", nullptr);
        for (const std::string &g : given)
            for (const std::string &m : row.members)
                if (!err && g == m)
                    err = pkg_error(261, 30, "invokeAction", nullptr);
    }
    if (!err && !row.select.empty())
        err = pkg_error(266, 26, "invokeAction", nullptr);
    if (!err && add)
        cls->validateMembers(given, row.validate, row.name, &err);
    if (err) {
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
        return;
    }
    if (given.empty())
        return;
    Names now;
    if (add) {
        now = row.members;
        now.insert(now.end(), given.begin(), given.end());
    } else {
        // Given names that aren't in the list are ignored. Removing n2, n7 from n1, n2, n3 leaves
        // n1, n3; removing n7 alone leaves the size as it was, and the method returns with no
        // write and no report.
        for (const std::string &m : row.members) {
            bool drop = false;
            for (const std::string &g : given)
                drop = drop || g == m;
            if (!drop)
                now.push_back(m);
        }
        if (now.size() == row.members.size())
            return;
    }
    std::vector<unsigned char> a = arrayOf(now);
    zt_value_t key, list;
    key.ptr_rsrc_handle = getResourceHandle();
    list.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
    try {
        cls->getTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "MemberList", &list, ZT_CHAR_PTR_ARRAY);
    } catch (const std::exception &e) {
        err = RMMapExceptionToError(e);
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
        return;
    }
    // Follows the write, as updateExpMemList reads the stored list. The configuration change is
    // reported once, by the explicit call, even if the expansion stays the same.
    notifyList(NG_MEMBER_LIST, now);
    updateExpMemList(false, true);
    reportConfigChange();
    if (cls->isMemberofOtherNG(row.name))
        cls->updateExpMemListAllmemListNG(true, true, row.name.c_str());
}

// Each action ends in the one responseComplete at the bottom, so no branch may return early.
void NodeGroupRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    Operation op("invokeAction");
    if (action == kGetMembers) {
        GroupRow row;
        Names members;
        if (readRow(&row))
            members = row.expanded;
        std::vector<unsigned char> a = arrayOf(members);
        alignas(zt_structured_data_t) unsigned char buf[8 + sizeof(zt_structured_data_element_t)] = {};
        auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
        // With no members the count is 0 and the element filled in below isn't part of the answer.
        sd->element_count = members.empty() ? 0 : 1;
        sd->elements[0].data_type = ZT_CHAR_PTR_ARRAY;
        sd->elements[0].value.ptr_array = reinterpret_cast<zt_array_t *>(a.data());
        response->actionResponse(action, sd);
    } else if (action == kAddMembers || action == kRemMembers) {
        // An exception becomes an error answer here, so that the response is still completed.
        try {
            addMembers(response, action, input, action == kAddMembers);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            response->actionErrorResponse(action, err);
            cu_rel_error_1(err);
        }
    } else {
        cu_error_t *err = pkg_common_error(0x1000E, "invokeAction", nullptr);
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
    }
    response->responseComplete();
}

} // namespace dmsrm
