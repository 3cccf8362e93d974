// The managed nodes (see ManagedNodeRccp.h): define, undefine and set with their
// rollbacks over the DIZ daemon's managed-node table and the hardware control resource,
// the node limit, the look-ups other classes use, "Status" and "PowerStatus".
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <RMValue.h>

#include "DmsCtrlRccp.h"
#include "ManagedNodeRccp.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

#define STR(name) {const_cast<char *>(name), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b}
// A row's position in this table is the attribute's id: "Hostname" is 2, "Name" 8, "UniversalId"
// 20, "Mode" 33. kHwIds and nodeMaySet() use such positions as bare numbers, so a row put in the
// middle shifts what they mean without any complaint from the compiler.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Hostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    STR("InstallAdapterMacaddr"),
    STR("HWType"),
    STR("HWModel"),
    STR("HWSerialNum"),
    STR("LParID"),
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    STR("ConsolePortNum"),
    STR("ConsoleServerName"),
    STR("HWControlPoint"),
    STR("HWControlNodeId"),
    STR("InstallOSName"),
    STR("InstallDistributionVersion"),
    STR("InstallDistributionName"),
    STR("InstallKernelVersion"),
    STR("InstallDiskType"),
    STR("InstallDisk"),
    STR("InstallMethod"),
    {const_cast<char *>("UniversalId"), ZT_UINT64, nullptr, nullptr, 0, 0x0a},
    STR("ConsoleMethod"),
    STR("ConsoleServerNumber"),
    STR("PowerMethod"),
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    STR("LastCFMUpdateTime"),
    {const_cast<char *>("AllowManageRequest"), ZT_UINT32, nullptr, nullptr, 0, 0x0b},
    STR("ManagementServer"),
    STR("InstallPkgArchitecture"),
    STR("InstallNYLVersion"),
    STR("InstallAdapterType"),
    STR("InstallAdapterSpeed"),
    STR("InstallAdapterDuplex"),
    STR("Mode"),
    STR("NYLVersion"),
    {const_cast<char *>("UpdatenodeFailed"), ZT_INT32, nullptr, nullptr, 0, 0x0b},
    STR("UserComment"),
    STR("ConsoleSerialDevice"),
};
#undef STR
// Catches a row added without its id, or an id without its row: 38 rows need MN_LAST to be 37. It
// compares counts only, so two swapped rows pass and values would be stored under the wrong names.
static_assert(sizeof(persResAttrs) / sizeof(persResAttrs[0]) == MN_LAST + 1);

// ManagedNodeRcp::dynamicValue answers "Status" and "PowerStatus" itself and hands other ids, such
// as the one for "ConfigChanged", on to DmsRcp.
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("Status"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("PowerStatus"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// The persistent count follows MN_LAST, but the counts of the two dynamic tables are written by
// hand: a row added to dynResAttrs needs the second 3 raised with it.
const rmsk::ClassValues kValues = {
    "QOR.ManagedNode", classVariety, 1, persResAttrs, MN_LAST + 1, classDynAttrs, 3, dynResAttrs, 3,
    kClassConfigChanged, MN_DYN_CONFIG_CHANGED, true, false, kCommonErrors,
};

// The 13 attributes copied to the node's hardware control resource, in id order.
constexpr int kHwIds[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 21, 22, 23};

// Used by plan() to decide whether a set must also reach the hardware control resource. "Hostname"
// (2) is in the list, but plan() handles it before asking here, because a hostname given unchanged
// needs no hardware update.
bool isHwId(int id)
{
    for (int h : kHwIds)
        if (h == id)
            return true;
    return false;
}

// Number of managed nodes, compared with the limit on each define. The constructor adds the rows
// found in the table, createResource() adds one, undefineResources() takes one off, and the
// destructor sets it to zero so that a class made later starts its count afresh.
std::atomic<zt_uint32_t> g_numNodes{0};
// The live class, for the power-status callback (which the hardware control class may
// call from a poll thread while this class goes).
std::atomic<ManagedNodeRccp *> g_live{nullptr};

// The registered argument is ignored on purpose: the class is taken from g_live, so a call that
// arrives after the destructor has cleared it finds null and does nothing.
void powerStatusChangeCBStub(void *, const std::vector<std::string> &hostnames)
{
    if (ManagedNodeRccp *cls = g_live.load())
        cls->PowerStatusChangeCB(hostnames);
}

// Tells whether a value is held through a pointer, which can be null for "no value". Numbers must
// not be tested that way: a ZT_UINT32 of 0 is a real value. Callers test ptr_char for all these
// types, as the pointers share one union.
bool isPointer(zt_data_type_t t)
{
    return t == ZT_CHAR_PTR || t == ZT_RSRC_HANDLE_PTR || t == ZT_UINT64_ARRAY || t == ZT_BINARY_PTR ||
           t == ZT_SD_PTR || t == ZT_CHAR_PTR_ARRAY;
}

// Selects by the bound resource handle and not by hostname, so the row is found even if its
// "Hostname" has been changed.
void deleteRow(RMBaseTable *table, const zt_resource_handle_t *handle)
{
    table->deleteRows("ResourceHandle == $RH", handle);
}

// The node groups, told of every node added, removed or changed (none before the class
// is made at start).
NodeGroupRccp *groupsOf(RMRmcp *rmcp)
{
    // Gives null both when the class is not registered and when it is of another type, so callers
    // test the result before they use it.
    return dynamic_cast<NodeGroupRccp *>(rmcp->findRccpByName("QOR.NodeGroup"));
}

// The error for a failed hardware step whose earlier steps could be taken back. Where the rollback
// failed too, callers use 257/8 instead, which tells that the stores may no longer agree.
cu_error_t *hwError()
{
    return pkg_error(256, 7, currentOperation(), nullptr);
}

} // namespace

const rmsk::ClassValues &managedNodeValues()
{
    return kValues;
}

zt_uint32_t numNodesInDomain()
{
    return g_numNodes.load();
}

// The filter for data a node sends about itself, by position in persResAttrs. Among those refused
// are "Hostname" (2), "Name" (8), "NodeIDs" (24), "AllowManageRequest" (26) and "Mode" (33). Ids 3
// to 7 are also in kHwIds, so node data taken by syncData() can still lead to an update of the
// hardware control resource.
bool nodeMaySet(int id)
{
    return (id >= 3 && id <= 7) || (id >= 13 && id <= 20) || id == 25 || (id >= 28 && id <= 32) ||
           (id >= 34 && id <= 37);
}

ManagedNodeRccp::ManagedNodeRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : DmsRccp(&kValues, rmcp), itsDmsCtrl(dynamic_cast<DmsCtrlRccp *>(getRmcp()->findRccpByName("QOR.DmsCtrl")))
{
    // A negative limit means no limit, which is also what nodeLimit() gives when no "QOR.DmsCtrl"
    // class was found. Zero is a real limit and refuses every define.
    const int limit = nodeLimit();
    if (limit < 0)
        dmsrminfo_trace("No limit on the number of nodes allowed in the domain.\n");
    else
        dmsrminfo_trace("Number of nodes allowed in the domain: %d.\n", limit);
    loadResources();
    // Every stored node is loaded, also beyond a limit lowered since: refusing to start
    // would stop every class of the daemon. New defines are refused while it is exceeded.
    RMTableMetadata *meta = getTable()->getMetadata(0);
    const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
    getTable()->freeMetadata(meta);
    g_numNodes.fetch_add(static_cast<zt_uint32_t>(rows));
    // Traces the rows beyond the limit. With a limit of 5 and 7 rows it visits rows 5 and 6;
    // without a limit it starts at the row count and so does not run.
    for (int i = limit < 0 ? rows : limit; i < rows; ++i) {
        // The pointer is cleared first, so a row without a hostname traces as an empty string and
        // free() gets null, which it accepts.
        zt_value_t host;
        host.ptr_char = nullptr;
        getTable()->getFieldByIndex(i, "Hostname", &host);
        dmsrminfo_trace("Number of nodes in the domain exceeded the maximum                 limit of %d. Node %s "
                        "not added to the Management Domain.\n",
                        limit, host.ptr_char ? host.ptr_char : "");
        free(host.ptr_char);
    }
    if (limit >= 0 && rows > limit)
        cu_rel_error_1(pkg_error(267, 31, "ManagedNodeRccp::ManagedNodeRccp", nullptr, static_cast<long>(limit)));
    notification().clearAll();
    monitoring().clearAll();
    // The hardware interface has to exist before the next call, which uses it to bring each stored
    // node's hardware control resource up to date. An exception from there ends the construction.
    itsHw = std::make_unique<NodeHwCtrlIface>(getRmcp());
    initializeNodeHwCtrlResources();
    itsDiz = std::make_unique<NodeDIZIface>(this);
    itsDdiz = std::make_shared<DdizSession>();
    itsScheduler = makeScheduler();
    initializeDistributedDIZInfo(this);
    // Published before the callback is registered: a power change reported right after
    // registration already finds the class through g_live.
    g_live.store(this);
    itsHw->setPowerStatusChangeCB(powerStatusChangeCBStub, this);
}

ManagedNodeRccp::~ManagedNodeRccp()
{
    // Clears g_live only if it still points at this object, so a class made in the meantime keeps
    // its callbacks. A local copy is needed because a failed exchange overwrites the expected
    // value.
    ManagedNodeRccp *self = this;
    g_live.compare_exchange_strong(self, nullptr);
    if (itsDdiz)
        endDistributedSession();
    g_numNodes.store(0);
}

rmsk::Rcp *ManagedNodeRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new ManagedNodeRcp(handle, this);
}

// Asked anew on each define, not kept from the start, so createResource() works with what the
// control class gives at that moment.
int ManagedNodeRccp::nodeLimit()
{
    return itsDmsCtrl ? itsDmsCtrl->getMaxNumNodesInDomain() : -1;
}

// Copies the 13 hardware attributes of every stored node to its hardware control resource. One
// failure throws out of the constructor instead of leaving some nodes out of step.
void ManagedNodeRccp::initializeNodeHwCtrlResources()
{
    // The nodes are gathered first and worked on afterwards, so the attribute reads and hardware
    // updates do not run inside the enumeration.
    std::vector<ManagedNodeRcp *> all;
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            static_cast<std::vector<ManagedNodeRcp *> *>(arg)->push_back(static_cast<ManagedNodeRcp *>(rcp));
            return 1;
        },
        &all);
    for (ManagedNodeRcp *rcp : all) {
        rm_attribute_value_t attrs[13];
        for (int i = 0; i < 13; ++i)
            attrs[i].rm_attribute_id = kHwIds[i];
        cu_error_t *err = nullptr;
        if (rcp->readAttrs(attrs, 13, &err) != 0) {
            rmsk::traceError(370, "initializeNodeHwCtrlResources", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
            throw RMOperError("ManagedNodeRccp::initializeNodeHwCtrlResource", __LINE__, __FILE__, "readAttrs", 0);
        }
        // Fields without a value are left out: the hardware control row keeps its own.
        std::vector<rm_attribute_value_t> given;
        for (const rm_attribute_value_t &a : attrs)
            if (!isPointer(a.rm_data_type) || a.rm_value.ptr_char)
                given.push_back(a);
        // The data is built from the values just read, so those are released only after the update
        // has used them.
        std::vector<rm_attribute_value_t> data =
            itsHw->createNodeHwCtrlData(given.data(), static_cast<unsigned int>(given.size()), kFromManagedNode);
        // Relies on kHwIds starting with 2, the id of "Hostname": attrs[0] is the hostname only as
        // long as that order stands.
        const char *host = attrs[0].rm_value.ptr_char;
        // The -2 is a marker of this function for "no data could be built". It lets the attributes
        // be freed once, before either exception is thrown, and still tells the two failures
        // apart.
        const int rc = data.empty() ? -2 : itsHw->createOrUpdateNodeHwCtrlRsrc(host, data);
        rmsk::Rccp::freeAttrs(attrs, 13);
        if (rc == -2)
            throw RMOperError("ManagedNodeRccp::initializeNodeHwCtrlResource", __LINE__, __FILE__,
                              "createNodeHwCtrlData", 0);
        if (rc != 0)
            throw RMOperError("ManagedNodeRccp::initializeNodeHwCtrlResource", __LINE__, __FILE__,
                              "createOrUpdateNodeHwCtrlRsrc", 0);
    }
}

// The first row the selection picks (its one value bound), its node reserved, or null.
template <typename V>
ManagedNodeRcp *ManagedNodeRccp::firstRcp(const char *selection, V value)
{
    RMTree *tree = getSkRmcp()->getTree();
    // Declared outside the try block so that the handler can close the selected table if a step
    // after the select throws.
    RMBaseTable *sel = nullptr;
    try {
        char *names[] = {const_cast<char *>("ResourceHandle")};
        sel = getTable()->select(names, 1, selection, value);
        ManagedNodeRcp *found = nullptr;
        RMTableMetadata *meta = sel->getMetadata(0);
        const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
        sel->freeMetadata(meta);
        if (rows > 0) {
            zt_value_t h;
            h.ptr_rsrc_handle = nullptr;
            sel->getFieldByIndex(0, "ResourceHandle", &h);
            // The handle read from the table is a copy owned here; it is needed only until the
            // resource is found and reserved, and is freed on both paths.
            if (h.ptr_rsrc_handle)
                found = static_cast<ManagedNodeRcp *>(findAndReserveRcp(h.ptr_rsrc_handle));
            free(h.ptr_rsrc_handle);
        }
        tree->closeTable(sel);
        return found;
    } catch (const std::exception &e) {
        if (sel)
            tree->closeTable(sel);
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(371, "getFirstRcpMatchSlctStr", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return nullptr;
    }
}

// Null and empty names are answered without a table search. A node returned is reserved and has to
// be given back with unreserve().
ManagedNodeRcp *ManagedNodeRccp::getRcpByHostname(const char *hostname)
{
    if (!hostname || !*hostname)
        return nullptr;
    dmsrminfo_trace("getFirstRcpMatchSlctStr: Select String Hostname==\"%s\"", hostname);
    return firstRcp("Hostname==$S", hostname);
}

// Zero stands for "no id yet" and many nodes may hold it, so it matches none of them; otherwise
// the first such node would be taken for the one asked for.
ManagedNodeRcp *ManagedNodeRccp::getRcpByUniversalId(zt_uint64_t id)
{
    if (id == 0)
        return nullptr;
    dmsrminfo_trace("getFirstRcpMatchSlctStr: Select String UniversalId==0x%016llx",
                    static_cast<unsigned long long>(id));
    return firstRcp("UniversalId==$UL", id);
}

// Returns 1 if a node has the name, 0 if none has, and -1 with an error for an empty name. A null
// name gives 0, so callers that must refuse a missing hostname pass "" in its place. The
// reservation made by the look-up is given back here.
int ManagedNodeRccp::hostnameExists(const char *hostname, cu_error_t **err)
{
    if (!hostname)
        return 0;
    if (!*hostname) {
        *err = pkg_error(0x18000, 35, currentOperation(), nullptr);
        return -1;
    }
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return 0;
    rcp->unreserve();
    return 1;
}

// An id of zero gives 0, through getRcpByUniversalId(), so any number of nodes can be without an
// id.
int ManagedNodeRccp::universalIdExists(zt_uint64_t id)
{
    ManagedNodeRcp *rcp = getRcpByUniversalId(id);
    if (!rcp)
        return 0;
    rcp->unreserve();
    return 1;
}

// Checks all values first, then adds the attributes the class sets itself, and only then writes. A
// refusal during the checks therefore leaves nothing to take back. Returns 0 with the new handle
// filled in, or -1 with the error; exceptions are left to the callers, which turn them into
// errors.
int ManagedNodeRccp::createResource(rm_attribute_value_t *values, unsigned int count, zt_resource_handle_t *handle,
                                    cu_error_t **err)
{
    *err = nullptr;
    const int limit = nodeLimit();
    // The limit is the highest count allowed: with a limit of 5 the fifth node is accepted, as the
    // count is then 4, and the sixth is refused.
    if (limit >= 0 && g_numNodes.load() >= static_cast<zt_uint32_t>(limit)) {
        *err = pkg_error(267, 31, "defineResource", nullptr, static_cast<long>(limit));
        return -1;
    }
    bool seen[MN_LAST + 1] = {};
    const char *hostname = nullptr;
    // Three parallel lists, one entry per column for addRow(). The places hold addresses, not
    // values, so the request's values and the locals used below must stay alive and unmoved until
    // addResourceData() returns.
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    names.push_back(persResAttrs[MN_RESOURCE_HANDLE].pName);
    zt_value_t handleValue;
    // Only the address is noted here. The handle itself is filled in by makeResourceHandles()
    // further down, still before the row is written.
    handleValue.ptr_rsrc_handle = handle;
    places.push_back(&handleValue);
    types.push_back(ZT_RSRC_HANDLE_PTR);
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        // The range check has to come first, because the id is then used as an index into seen and
        // persResAttrs.
        if (id < 0 || id > MN_LAST) {
            *err = pkg_common_error(0x10006, "defineResource", nullptr);
            return -1;
        }
        if (seen[id]) {
            *err = pkg_error(0x18004, 2, "defineResource", nullptr, persResAttrs[id].pName);
            return -1;
        }
        if (v.rm_data_type != persResAttrs[id].dataType) {
            *err = pkg_common_error(0x10014, "defineResource", nullptr);
            return -1;
        }
        // These three are set by the class: the handle is generated, "Variety" is 1 and "Name"
        // copies "Hostname". Accepting them would put the same column into the row twice.
        if (id == MN_RESOURCE_HANDLE || id == MN_VARIETY || id == MN_NAME) {
            *err = pkg_error(0x10006, 1, "defineResource", nullptr, persResAttrs[id].pName);
            return -1;
        }
        if (id == MN_HOSTNAME) {
            // A null hostname is turned into "" so that hostnameExists() refuses it; passed as
            // null it would count as a free name.
            const int exists = hostnameExists(v.rm_value.ptr_char ? v.rm_value.ptr_char : "", err);
            if (exists < 0)
                return -1;
            if (exists == 1) {
                *err = pkg_error(0x18000, 6, "defineResource", nullptr, v.rm_value.ptr_char);
                return -1;
            }
            hostname = v.rm_value.ptr_char;
        }
        if (id == MN_UNIVERSAL_ID && v.rm_value.val_uint64 != 0 && universalIdExists(v.rm_value.val_uint64)) {
            *err = pkg_error(0x18000, 32, "defineResource", nullptr);
            return -1;
        }
        if (id == MN_ALLOW_MANAGE_REQUEST && v.rm_value.val_uint32 > 1) {
            *err = pkg_error(267, 55, "defineResource", nullptr);
            return -1;
        }
        seen[id] = true;
        names.push_back(persResAttrs[id].pName);
        places.push_back(&v.rm_value);
        types.push_back(v.rm_data_type);
    }
    // The hostname is the one attribute a request must contain, as it becomes "Name" as well and
    // is the key for the RESMOND and hardware steps.
    if (!seen[MN_HOSTNAME]) {
        *err = pkg_error(0x18006, 5, "defineResource", nullptr, "Hostname");
        return -1;
    }
    makeResourceHandles(0, 1, 1, handle);
    zt_value_t variety, nodeIds, name, mode;
    // Clears the whole union before the 32-bit member is set, so no stray bytes remain in the
    // upper half.
    variety.val_uint64 = 0;
    variety.val_uint32 = 1;
    names.push_back(persResAttrs[MN_VARIETY].pName);
    places.push_back(&variety);
    types.push_back(ZT_UINT32);
    // The row only borrows this array through nodeIds, so its owner sits outside the block below
    // and frees it when the function ends.
    std::unique_ptr<zt_array_t, decltype(&free)> nodes(
        RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
    // Defaults are added only for what the request left out: "NodeIDs" becomes this server's node
    // id and "Mode" becomes "PreManaged".
    if (!seen[MN_NODE_IDS]) {
        nodeIds.ptr_array = nodes.get();
        names.push_back(persResAttrs[MN_NODE_IDS].pName);
        places.push_back(&nodeIds);
        types.push_back(ZT_UINT64_ARRAY);
    }
    name.ptr_char = const_cast<char *>(hostname);
    names.push_back(persResAttrs[MN_NAME].pName);
    places.push_back(&name);
    types.push_back(ZT_CHAR_PTR);
    if (!seen[MN_MODE]) {
        mode.ptr_char = const_cast<char *>("PreManaged");
        names.push_back(persResAttrs[MN_MODE].pName);
        places.push_back(&mode);
        types.push_back(ZT_CHAR_PTR);
    }
    ManagedNodeRcp *rcp = nullptr;
    try {
        // The object is made before the row is written, so running out of memory here leaves the
        // table untouched. If a later step reports failure, deleteRcp() takes the object away
        // again.
        rcp = new ManagedNodeRcp(handle, this);
    } catch (const std::bad_alloc &) {
        throw RMOperError("ManagedNodeRccp::DefineResource", __LINE__, __FILE__, "new ManagedNodeRcp", 0);
    }
    if (addResourceData(hostname, values, count, names, places, types, handle, err) != 0) {
        rcp->deleteRcp();
        return -1;
    }
    // Reached only when row, RESMOND entry and hardware resource are in place, so a refused define
    // changes neither the count nor the node groups.
    g_numNodes.fetch_add(1);
    if (NodeGroupRccp *groups = groupsOf(getRmcp()))
        groups->nodeAddCB();
    int id = kResourceDefined;
    reportDynAttributeValues(&id, 1, nullptr);
    return 0;
}

// Writes the new node in three steps: table row, RESMOND entry, hardware control resource. A step
// that returns a failure undoes those before it, the latest first. The error is 257/8 if taking
// the RESMOND entry back fails as well, and 256/7 if that rollback worked.
int ManagedNodeRccp::addResourceData(const char *hostname, rm_attribute_value_t *values, unsigned int count,
                                     std::vector<char *> &names, std::vector<zt_value_t *> &places,
                                     std::vector<zt_data_type_t> &types, const zt_resource_handle_t *handle,
                                     cu_error_t **err)
{
    try {
        getTable()->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
    if (addNodeRESMOND(hostname) != 0) {
        *err = pkg_error(269, 36, "addResourceData", nullptr);
        deleteRow(getTable(), handle);
        return -1;
    }
    std::vector<rm_attribute_value_t> data = itsHw->createNodeHwCtrlData(values, count, kFromManagedNode);
    // Empty data counts as a failure like a refused update, since the node would otherwise exist
    // without its hardware resource.
    if (data.empty() || itsHw->createOrUpdateNodeHwCtrlRsrc(hostname, data) != 0) {
        if (removeNodeRESMOND(hostname) != 0)
            *err = pkg_error(257, 8, "addResourceData", nullptr);
        else
            *err = pkg_error(256, 7, "addResourceData", nullptr);
        deleteRow(getTable(), handle);
        return -1;
    }
    return 0;
}

void ManagedNodeRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                     rm_attribute_value_t *values, unsigned int count)
{
    Operation op("defineResource");
    zt_resource_handle_t handle{};
    cu_error_t *err = nullptr;
    try {
        // The return value is not needed: each refusal also sets err, which decides the answer
        // below. An exception replaces err only if none was set before.
        createResource(values, count, &handle, &err);
    } catch (const std::exception &e) {
        if (!err)
            err = RMMapExceptionToError(e);
    }
    // createResource reported "ResourceDefined" already.
    if (err)
        answerDefine(response, nullptr, err);
    else
        response->defineResourceResponse(&handle, nullptr);
}

// Takes a node out of RESMOND, the table and the hardware control class, in that order. All
// attributes are read beforehand, since they are the only source for putting the row back. Returns
// 0, or -1 with an error after restoring what it could.
int ManagedNodeRccp::removeResourceData(ManagedNodeRcp *rcp, cu_error_t **err)
{
    std::unique_ptr<char, decltype(&free)> host(rcp->getHostName(), free);
    dmsrminfo_trace("Removing node %s", host ? host.get() : "");
    rm_attribute_value_t kept[MN_LAST + 1];
    for (int i = 0; i <= MN_LAST; ++i)
        kept[i].rm_attribute_id = i;
    if (rcp->readAttrs(kept, MN_LAST + 1, err) != 0)
        return -1;
    // Frees the attributes on every way out of the function, which matters because the failure
    // path at the end still writes them back.
    struct Free {
        rm_attribute_value_t *a;
        ~Free() { rmsk::Rccp::freeAttrs(a, MN_LAST + 1); }
    } freeKept{kept};

    cu_error_t *readErr = nullptr;
    // The data itself is not used. The read shows whether the hardware control resource can be
    // reached, before anything has been removed that would have to be restored.
    std::vector<rm_attribute_value_t> hw = itsHw->getNodeHwCtrlAttrData(host.get(), &readErr);
    struct FreeHw {
        std::vector<rm_attribute_value_t> &d;
        ~FreeHw() { NodeHwCtrlIface::freeNodeHwCtrlAttrData(d); }
    } freeHw{hw};
    if (readErr) {
        rmsk::traceError(373, "removeResourceData", __LINE__, __FILE__, readErr);
        cu_rel_error_1(readErr);
        *err = hwError();
        return -1;
    }
    if (removeNodeRESMOND(host.get()) != 0) {
        *err = pkg_error(269, 36, currentOperation(), nullptr);
        return -1;
    }
    // The row goes only once the steps before it succeeded: a row deleted beside a failed
    // step would leave the object, the table entry and the hardware resource behind.
    try {
        deleteRow(getTable(), rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        if (addNodeRESMOND(host.get()) != 0) {
            cu_rel_error_1(*err);
            *err = pkg_error(257, 8, currentOperation(), nullptr);
        }
        return -1;
    }
    // The last step, so its failure means rebuilding the other two. The row goes back with its old
    // "ResourceHandle" among the kept values, which keeps the node's identity.
    if (itsHw->removeNodeHwCtrlRsrc(host.get()) != 0) {
        std::vector<char *> names;
        std::vector<zt_value_t *> places;
        std::vector<zt_data_type_t> types;
        for (rm_attribute_value_t &a : kept) {
            // Pointer values that were null are left out, so those columns come back as unset.
            // Numbers go back even when they are zero.
            if (isPointer(a.rm_data_type) && !a.rm_value.ptr_char)
                continue;
            names.push_back(persResAttrs[a.rm_attribute_id].pName);
            places.push_back(&a.rm_value);
            types.push_back(a.rm_data_type);
        }
        bool restored = true;
        try {
            getTable()->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
        } catch (const std::exception &) {
            restored = false;
        }
        // addNodeRESMOND() stands first in the condition so that it runs even if the row could not
        // be restored. Either failure gives the 257/8 error.
        if (addNodeRESMOND(host.get()) != 0 || !restored)
            *err = pkg_error(257, 8, currentOperation(), nullptr);
        else
            *err = hwError();
        return -1;
    }
    return 0;
}

void ManagedNodeRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                        zt_resource_handle_t *handles, unsigned int count)
{
    Operation op("undefineResources");
    UndefineAnswers answers(this, response);
    // Each handle is handled on its own: an unknown or failed one is noted in answers and the loop
    // goes on with the next.
    for (unsigned int i = 0; i < count; ++i) {
        auto *rcp = static_cast<ManagedNodeRcp *>(findAndReserveRcp(&handles[i]));
        if (!rcp) {
            answers.missing(&handles[i]);
            continue;
        }
        cu_error_t *err = nullptr;
        int rc = -1;
        // Hostname, server and id are copied now because their row is gone after
        // removeResourceData(), while the node groups and the node itself still have to be told.
        std::string host, server;
        if (char *h = rcp->getHostName()) {
            host = h;
            free(h);
        }
        if (char *m = rcp->stringAttr(MN_MANAGEMENT_SERVER)) {
            server = m;
            free(m);
        }
        const zt_uint64_t universalId = rcp->getHostUniversalId();
        try {
            rc = removeResourceData(rcp, &err);
        } catch (const std::exception &e) {
            if (!err)
                err = RMMapExceptionToError(e);
        }
        if (rc != 0 || err) {
            if (!err)
                err = pkg_common_error(0x10001, "undefineResource", nullptr);
            answers.failed(&handles[i], err, rcp);
            continue;
        }
        g_numNodes.fetch_sub(1);
        if (NodeGroupRccp *groups = groupsOf(getRmcp()))
            groups->nodeDelOrChangeCB(host.c_str(), nullptr);
        // A managed node is told to forget this server; the undefine stands either way.
        if (universalId != 0 && itsDiz->removeMgmtSvrInfo(host.c_str(), server.empty() ? nullptr : server.c_str()) != 0)
            cu_rel_error_1(pkg_error(267, 52, "undefineResources", nullptr, host.c_str()));
        answers.removed(&handles[i], rcp);
    }
    answers.complete();
}

void ManagedNodeRccp::setHeartbeat(const char *hostname, zt_uint32_t value)
{
    if (!hostname) {
        dmsrminfo_trace("setHeartbeat: hostname NULL");
        return;
    }
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp) {
        dmsrminfo_trace("setHeartbeat: hostname %s not a ManagedNode resource", hostname);
        return;
    }
    rcp->setHeartbeat(value);
    rcp->unreserve();
}

// Reports "PowerStatus" for each managed node named; hostnames that are not managed nodes are
// passed over. The report carries just the id, and dynamicValue() asks the hardware interface for
// the value when it is read.
void ManagedNodeRccp::PowerStatusChangeCB(const std::vector<std::string> &hostnames)
{
    for (const std::string &h : hostnames) {
        ManagedNodeRcp *rcp = getRcpByHostname(h.c_str());
        if (!rcp)
            continue;
        int id = MN_DYN_POWER_STATUS;
        rcp->reportDynAttributeValues(&id, 1, nullptr);
        rcp->unreserve();
    }
}

// The event is freed here after the handler returns, even if no class was given. mgmtSvrEvent()
// works on strings inside the event and must not keep pointers to them.
void ManagedNodeRccp::mgmtSvrCfgChngEvntCB(mc_sess_hndl_t, mc_event_2_t *event, void *cls)
{
    if (event && cls)
        static_cast<ManagedNodeRccp *>(cls)->mgmtSvrEvent(event);
    if (event)
        mc_free_response_1(event);
}

// Turns an event into a "Status" for the node: 1 for an event without error that is not an
// unassign, 0 for error 0x40011, and kStatusUnknown when the resource was unassigned. In that last
// case, if the server is named, the node is also put back to "PreManaged". Other errors are only
// traced.
void ManagedNodeRccp::mgmtSvrEvent(const mc_event_2_t *event)
{
    dmsrminfo_trace("mgmtSvrCfgChngEvntCB entered");
    const char *node = event->mc_node_name;
    if (node)
        dmsrminfo_trace("mgmtSvrCfgChngEvntCB: Event on host %s", node);
    else
        dmsrminfo_trace("mgmtSvrCfgChngEvntCB: Event with NULL mc_node_name");
    const zt_uint32_t errnum = event->mc_error.mc_errnum;
    const bool unassigned = (event->mc_event_flags & MC_EVENT_UNASSIGN) != 0 || errnum == 0x40002;
    if (errnum == 0 && !(event->mc_event_flags & MC_EVENT_UNASSIGN))
        setHeartbeat(node, 1);
    if (errnum != 0) {
        // The error number is traced whole and in two halves: 0x40011 appears as 262161, then 4
        // and 17.
        dmsrminfo_trace("mgmtSvrCfgChngEvntCB: Error Event errnum %d, %d %d", static_cast<int>(errnum),
                        static_cast<int>(errnum >> 16), static_cast<int>(errnum & 0xffff));
        if (errnum == 0x40011)
            setHeartbeat(node, 0);
    }
    if (unassigned) {
        dmsrminfo_trace("mgmtSvrCfgChngEvntCB: Resource undefined");
        setHeartbeat(node, kStatusUnknown);
        const char *server = nullptr;
        // Type and name are both checked before the union is read as a string. If the attribute
        // occurs more than once, the last one counts.
        for (zt_uint32_t i = 0; i < event->mc_attr_count && event->mc_attrs; ++i) {
            const mc_attribute_t &a = event->mc_attrs[i];
            if (a.mc_at_name && strcmp(a.mc_at_name, "Hostname") == 0 && a.mc_at_dtype == ZT_CHAR_PTR)
                server = a.mc_at_value.ptr_char;
        }
        if (server) {
            dmsrminfo_trace("mgmtSvrCfgChngEvntCB: MgmtSvrName %s", server);
            rsrcUndefCB(node, server);
        } else {
            dmsrminfo_trace("mgmtSvrCfgChngEvntCB: MgmtSvrName not known");
        }
    }
    dmsrminfo_trace("mgmtSvrCfgChngEvntCB leaving");
}

// The stored "ManagementServer" has precedence; if it is unset or empty, the primary hostname is
// used. syncData() and rsrcUndefCB() share this, so both compare or contact the same server for a
// node.
std::string ManagedNodeRccp::serverNameFor(ManagedNodeRcp *rcp)
{
    std::unique_ptr<char, decltype(&free)> known(rcp->stringAttr(MN_MANAGEMENT_SERVER), free);
    if (known && *known)
        return known.get();
    return NodeDIZIface::getPrimaryHostname(nullptr);
}

// Returns a node to the unmanaged state: its entry leaves the DIZ node information, "UniversalId"
// becomes 0 and "Mode" "PreManaged". An event naming a server other than the node's own changes
// nothing.
void ManagedNodeRccp::rsrcUndefCB(const char *hostname, const char *serverName)
{
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return;
    if (serverName && serverNameFor(rcp) == serverName) {
        cu_error_t *err = nullptr;
        const zt_uint64_t id = rcp->getHostUniversalId();
        if (id != 0) {
            // The entry is deleted by the old id, so this has to happen before the id is
            // overwritten with zero.
            updateDIZNodeInfo(DI_TABLE_DELETE, id, nullptr, nullptr);
            rm_attribute_value_t v{MN_UNIVERSAL_ID, ZT_UINT64, {}};
            v.rm_value.val_uint64 = 0;
            if (rcp->writeAttrs(&v, 1, &err) == 0)
                rcp->attrValChngNotification(v.rm_value, MN_UNIVERSAL_ID);
        }
        rm_attribute_value_t m{MN_MODE, ZT_CHAR_PTR, {}};
        m.rm_value.ptr_char = const_cast<char *>("PreManaged");
        // Skipped if clearing the id failed, so a node that still has its id is not shown as
        // "PreManaged".
        if (!err && rcp->writeAttrs(&m, 1, &err) == 0)
            rcp->attrValChngNotification(m.rm_value, MN_MODE);
        if (err) {
            rmsk::traceError(374, "rsrcUndefCB", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
        if (NodeGroupRccp *groups = groupsOf(getRmcp()))
            groups->nodeAttrChangeCB();
    }
    rcp->unreserve();
}

// ---- the resource ----

struct ManagedNodeRcp::Plan {
    std::string oldHost;
    zt_uint64_t oldId = 0;
    std::string newHost;
    bool hostChanged = false;
    zt_uint64_t newId = 0;
    bool hw = false;
    std::vector<std::pair<int, cu_error_t *>> faults; // (id, error)
    std::vector<rm_attribute_value_t> valid;          // as given
    std::vector<rm_attribute_value_t> written;        // valid ones to write, with "Name"
    std::vector<rm_attribute_value_t> notify;
    ~Plan()
    {
        for (auto &f : faults)
            cu_rel_error_1(f.second);
    }
};

ManagedNodeRcp::ManagedNodeRcp(const zt_resource_handle_t *handle, ManagedNodeRccp *rccp)
    : DmsRcp(handle, rccp), itsStatus(kStatusUnknown)
{
}

// A failed read gives 0, the same as a node without an id, so callers treat both cases alike.
zt_uint64_t ManagedNodeRcp::getHostUniversalId()
{
    rm_attribute_value_t a;
    a.rm_attribute_id = MN_UNIVERSAL_ID;
    cu_error_t *err = nullptr;
    if (readAttrs(&a, 1, &err) != 0) {
        cu_rel_error_1(err);
        return 0;
    }
    return a.rm_value.val_uint64;
}

// The exchange stores the new status and fetches the old one in one step, so an unchanged status
// sends no report. Returns 1 if the status changed, otherwise 0.
int ManagedNodeRcp::setHeartbeat(zt_uint32_t status)
{
    if (itsStatus.exchange(status) == status)
        return 0;
    int id = MN_DYN_STATUS;
    reportDynAttributeValues(&id, 1, nullptr);
    return 1;
}

// "Status" comes from memory, as set by setHeartbeat(), while "PowerStatus" is asked of the
// hardware interface on each read. Both clear the whole union before setting the 32-bit member.
bool ManagedNodeRcp::dynamicValue(int id, zt_value_t *value)
{
    if (id == MN_DYN_STATUS) {
        value->val_uint64 = 0;
        value->val_uint32 = itsStatus.load();
        return true;
    }
    if (id == MN_DYN_POWER_STATUS) {
        std::unique_ptr<char, decltype(&free)> host(getHostName(), free);
        value->val_uint64 = 0;
        value->val_uint32 = host ? getNodeRccp()->getHwCtrlIface().getPowerStatus(host.get()) : kPowerUnknown;
        return true;
    }
    return DmsRcp::dynamicValue(id, value);
}

// For single values a caller has already written with writeAttrs(), which sends no notice from
// here by itself. Subscribers get the new value if this id is watched, and "ConfigChanged" is
// raised separately if that is monitored.
void ManagedNodeRcp::attrValChngNotification(zt_value_t value, int id)
{
    if (notification().test(id)) {
        rm_attribute_value_t v{id, getRccp()->values().persResAttrs[id].dataType, value};
        notifyPersistentResourceAttrsModified(&v, 1);
    }
    if (monitoring().test(MN_DYN_CONFIG_CHANGED)) {
        markConfigChanged();
        int c = MN_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&c, 1, nullptr);
    }
}

// Only action 0 exists. Errors and exceptions become an error answer, so responseComplete() is
// reached exactly once, and syncData() may return early without calling it.
void ManagedNodeRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    Operation op("invokeAction");
    if (action != 0) {
        cu_error_t *err = pkg_common_error(0x1000E, "invokeAction", nullptr);
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
    } else {
        try {
            syncData(response, action, input);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            response->actionErrorResponse(action, err);
            cu_rel_error_1(err);
        }
    }
    response->responseComplete();
}

// Fetches a node's own description through the DIZ interface and stores the part the node may set.
// The input must be exactly one ZT_UINT32 element with the value 0. A refusal sends an error
// answer, then releases the error.
void ManagedNodeRcp::syncData(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    ManagedNodeRccp *cls = getNodeRccp();
    auto refuse = [&](cu_error_t *err) {
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
    };
    if (!input || input->element_count != 1 || input->elements[0].data_type != ZT_UINT32 ||
        input->elements[0].value.val_uint32 != 0)
        return refuse(pkg_error(266, 50, "syncData", nullptr));
    std::unique_ptr<char, decltype(&free)> host(getHostName(), free);
    const std::string server = cls->serverNameFor(this);
    if (!host || !*host || server.empty())
        return refuse(pkg_error(267, 58, "syncData", nullptr));
    // The structure has room for one element, so a buffer of its own size is enough for the
    // request; the answer further down has two elements and reserves space for one more.
    alignas(zt_structured_data_t) unsigned char buf[sizeof(zt_structured_data_t)] = {};
    auto *ask = reinterpret_cast<zt_structured_data_t *>(buf);
    ask->element_count = 1;
    ask->elements[0].data_type = ZT_UINT32;
    ask->elements[0].value.val_uint32 = 1;
    cu_error_t *err = nullptr;
    std::vector<rm_attribute_value_t> data = cls->getDIZIface().syncNodeData(host.get(), server.c_str(), ask, &err);
    if (err)
        return refuse(err);
    if (data.empty())
        return;
    // A node sets only its own description: never its name, console and hardware
    // control settings, its manage permission, this server's name or its mode.
    std::vector<rm_attribute_value_t> taken;
    for (const rm_attribute_value_t &v : data) {
        if (nodeMaySet(v.rm_attribute_id))
            taken.push_back(v);
        else
            dmsrminfo_trace("syncData: attribute %d of node %s not taken from node data", v.rm_attribute_id,
                            host.get());
    }
    // The accepted values are shallow copies that point into data, so freeSyncData() has to wait
    // until the update is done. If nothing was accepted, the count is zero and the update returns
    // 0 without writing.
    const int rc = updateAttributeValues(taken.data(), static_cast<unsigned int>(taken.size()), &err);
    NodeDIZIface::freeSyncData(data);
    if (rc != 0)
        return refuse(err ? err : pkg_common_error(0x10001, "syncData", nullptr));
    std::unique_ptr<char, decltype(&free)> after(getHostName(), free);
    alignas(zt_structured_data_t) unsigned char out[sizeof(zt_structured_data_t) + sizeof(zt_structured_data_element_t)] = {};
    auto *sd = reinterpret_cast<zt_structured_data_t *>(out);
    sd->element_count = 2;
    sd->elements[0].data_type = ZT_UINT32;
    sd->elements[0].value.val_uint32 = 0;
    sd->elements[1].data_type = ZT_CHAR_PTR;
    sd->elements[1].value.ptr_char = after ? after.get() : host.get();
    response->actionResponse(action, sd);
}

// Sorts a request into faults and values to write, changing no stored data. For a client's set
// (internal false) it collects every fault and goes on, so valid attributes still get through. For
// internal updates it stops at the first fault and leaves out strings equal to the stored ones.
void ManagedNodeRcp::plan(rm_attribute_value_t *values, unsigned int count, bool internal, Plan &p)
{
    ManagedNodeRccp *cls = getNodeRccp();
    const rmsk::ClassValues &cv = cls->values();
    {
        std::unique_ptr<char, decltype(&free)> host(getHostName(), free);
        p.oldHost = host ? host.get() : "";
    }
    p.oldId = getHostUniversalId();
    p.newHost = p.oldHost;
    p.newId = p.oldId;
    std::vector<bool> seen(cv.persResCount, false);
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        const char *name = nullptr;
        cu_error_t *err = nullptr;
        if (const rmsk::ErrorCode *fault = rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &name))
            err = cls->errorOf(*fault, name);
        bool skip = false;
        if (!err && internal && v.rm_data_type == ZT_CHAR_PTR) {
            // An update that repeats the known strings therefore ends with nothing to write, and
            // no group or subscriber is told. Only strings are compared; an unchanged number is
            // written again.
            std::unique_ptr<char, decltype(&free)> stored(stringAttr(id), free);
            if (stored && v.rm_value.ptr_char && strcmp(stored.get(), v.rm_value.ptr_char) == 0) {
                dmsrminfo_trace("Not updating id %d, No value change\n", id);
                skip = true;
            }
        }
        if (!err && !skip && id == MN_HOSTNAME) {
            const char *given = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
            // The node's present name is accepted as it is. Without this test a request repeating
            // it would be refused, because hostnameExists() would find the node itself.
            if (p.oldHost != given) {
                const int exists = cls->hostnameExists(given, &err);
                if (exists == 1)
                    err = pkg_error(0x18000, 6, currentOperation(), nullptr, given);
                if (!err) {
                    p.hostChanged = true;
                    p.hw = true;
                    p.newHost = given;
                }
            }
        } else if (!err && !skip && isHwId(id)) {
            p.hw = true;
        } else if (!err && !skip && id == MN_UNIVERSAL_ID) {
            // The node's own id and zero pass without a search: the first would find this very
            // node, and the second means having no id.
            if (v.rm_value.val_uint64 != p.oldId && v.rm_value.val_uint64 != 0 &&
                cls->universalIdExists(v.rm_value.val_uint64))
                err = pkg_error(0x18000, 32, currentOperation(), nullptr);
            else
                p.newId = v.rm_value.val_uint64;
        } else if (!err && !skip && id == MN_ALLOW_MANAGE_REQUEST && v.rm_value.val_uint32 > 1) {
            err = pkg_error(267, 55, currentOperation(), nullptr);
        }
        if (err) {
            p.faults.emplace_back(id, err);
            if (internal)
                return;
            continue;
        }
        if (skip)
            continue;
        p.valid.push_back(v);
        p.written.push_back(v);
        if (notification().test(id))
            p.notify.push_back(v);
        if (id == MN_HOSTNAME && p.hostChanged) {
            // "Name" follows, as given in the request: a later "Name" is a repeat.
            seen[MN_NAME] = true;
            rm_attribute_value_t n = v;
            n.rm_attribute_id = MN_NAME;
            p.written.push_back(n);
            if (notification().test(MN_NAME))
                p.notify.push_back(n);
        }
    }
}

// Writes the planned values to the row, then RESMOND, then the hardware control resource. Old
// values are read first, in the order of p.written, so one writeAttrs() call can put them back.
// Returns 0, or -1 with an error after the rollback.
int ManagedNodeRcp::updateResourceData(Plan &p, rm_attribute_value_t *, unsigned int, cu_error_t **err)
{
    ManagedNodeRccp *cls = getNodeRccp();
    NodeHwCtrlIface &hw = cls->getHwCtrlIface();
    const unsigned int n = static_cast<unsigned int>(p.written.size());
    std::vector<rm_attribute_value_t> kept(n);
    for (unsigned int i = 0; i < n; ++i)
        kept[i].rm_attribute_id = p.written[i].rm_attribute_id;
    if (readAttrs(kept.data(), n, err) != 0)
        return -1;
    struct Free {
        std::vector<rm_attribute_value_t> &k;
        ~Free() { rmsk::Rccp::freeAttrs(k.data(), static_cast<unsigned int>(k.size())); }
    } freeKept{kept};
    // Values read as none are written back as empty ones.
    for (rm_attribute_value_t &k : kept)
        if (k.rm_data_type == ZT_CHAR_PTR && !k.rm_value.ptr_char)
            k.rm_value.ptr_char = strdup("");
    // A trial read whose data is dropped at once: if the hardware resource cannot be read, the
    // request ends before the row is touched.
    if (p.hw) {
        cu_error_t *readErr = nullptr;
        std::vector<rm_attribute_value_t> data = hw.getNodeHwCtrlAttrData(p.oldHost.c_str(), &readErr);
        NodeHwCtrlIface::freeNodeHwCtrlAttrData(data);
        if (readErr) {
            cu_rel_error_1(readErr);
            *err = hwError();
            return -1;
        }
    }
    if (writeAttrs(p.written.data(), n, err) != 0)
        return -1;
    if (cls->updateNodeRESMOND(p.oldHost.c_str(), p.oldId, p.newHost.c_str(), p.newId) != 0) {
        cu_error_t *back = nullptr;
        if (writeAttrs(kept.data(), n, &back) != 0)
            cu_rel_error_1(back);
        *err = pkg_error(269, 36, currentOperation(), nullptr);
        return -1;
    }
    if (p.hw) {
        std::vector<rm_attribute_value_t> data = hw.createNodeHwCtrlData(
            p.valid.data(), static_cast<unsigned int>(p.valid.size()), kFromManagedNode);
        // Addressed by the old hostname, under which the resource is still known; a new name
        // travels inside the data.
        if (hw.createOrUpdateNodeHwCtrlRsrc(p.oldHost.c_str(), data) != 0) {
            cu_error_t *back = nullptr;
            if (writeAttrs(kept.data(), n, &back) != 0)
                cu_rel_error_1(back);
            // The arguments are swapped against the first call, leading from the new name and id
            // back to the old ones.
            if (cls->updateNodeRESMOND(p.newHost.c_str(), p.newId, p.oldHost.c_str(), p.oldId) != 0)
                *err = pkg_error(257, 8, currentOperation(), nullptr);
            else
                *err = hwError();
            return -1;
        }
    }
    return 0;
}

// Groups get both names on a rename, so they can replace the old one. Any other change only tells
// them that some attribute changed.
void ManagedNodeRcp::tellGroups(const Plan &p)
{
    NodeGroupRccp *groups = groupsOf(getRccp()->getRmcp());
    if (!groups)
        return;
    if (p.hostChanged)
        groups->nodeDelOrChangeCB(p.oldHost.c_str(), p.newHost.c_str());
    else
        groups->nodeAttrChangeCB();
}

void ManagedNodeRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                        unsigned int count)
{
    Operation op("setAttributeValues");
    if (refuseIfDeleted(response, values, count))
        return;
    Plan p;
    bool written = false;
    try {
        // Faulty attributes are answered one by one, while the valid ones are written together:
        // either all of them succeed or each gets the same error. A request with one bad and two
        // good values thus still stores the two.
        plan(values, count, false, p);
        for (auto &f : p.faults)
            response->attributeIdResponse(f.first, f.second);
        if (!p.valid.empty()) {
            cu_error_t *err = nullptr;
            if (updateResourceData(p, values, count, &err) != 0) {
                for (const rm_attribute_value_t &v : p.valid)
                    response->attributeIdResponse(v.rm_attribute_id, err);
                cu_rel_error_1(err);
            } else {
                written = true;
            }
        }
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        for (const rm_attribute_value_t &v : p.valid)
            response->attributeIdResponse(v.rm_attribute_id, err);
        cu_rel_error_1(err);
        written = false;
    }
    if (written)
        tellGroups(p);
    // The response is completed before subscribers are notified, and a request that wrote nothing
    // ends here without any notice.
    response->responseComplete();
    if (!written)
        return;
    if (!p.notify.empty())
        notifyPersistentResourceAttrsModified(p.notify.data(), static_cast<unsigned int>(p.notify.size()));
    if (monitoring().test(MN_DYN_CONFIG_CHANGED)) {
        markConfigChanged();
        int id = MN_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

// The set used by this server's own code, with one error instead of an answer per attribute. A
// single fault stops the whole update before anything is written. Returns 0 also when no value
// differs from the stored one, and then sends no notices.
int ManagedNodeRcp::updateAttributeValues(rm_attribute_value_t *values, unsigned int count, cu_error_t **err)
{
    Operation op("updateAttributeValues");
    *err = nullptr;
    Plan p;
    try {
        plan(values, count, true, p);
        if (!p.faults.empty()) {
            *err = p.faults.front().second;
            // The error now belongs to the caller. Emptying the list keeps the plan's destructor
            // from releasing it a second time; plan() stopped at the first fault, so there is no
            // other error to lose.
            p.faults.clear();
            return -1;
        }
        if (p.valid.empty()) {
            dmsrminfo_trace("No Attributes to be updated\n");
            return 0;
        }
        if (updateResourceData(p, values, count, err) != 0)
            return -1;
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
    tellGroups(p);
    if (!p.notify.empty())
        notifyPersistentResourceAttrsModified(p.notify.data(), static_cast<unsigned int>(p.notify.size()));
    if (monitoring().test(MN_DYN_CONFIG_CHANGED)) {
        markConfigChanged();
        int id = MN_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
    return 0;
}

// Finds a node by id or by name. The id comes first, so a node that reports a new hostname is
// still recognized; the name is used when the id is zero or unknown. If the two belong to
// different nodes, both are released and an error is returned. A node returned is reserved for the
// caller.
ManagedNodeRcp *ManagedNodeRccp::hostExists(const char *hostname, zt_uint64_t id, cu_error_t **err)
{
    *err = nullptr;
    ManagedNodeRcp *byId = getRcpByUniversalId(id);
    ManagedNodeRcp *byName = getRcpByHostname(hostname);
    if (!byId)
        return byName;
    if (byName && byName != byId) {
        byName->unreserve();
        byId->unreserve();
        *err = pkg_error(268, 33, "hostExists", nullptr);
        return nullptr;
    }
    // Both look-ups found the same node and reserved it twice; one reservation is given back so
    // that the caller's single unreserve() is enough.
    if (byName)
        byName->unreserve();
    return byId;
}

// Returns 0 for an unknown node, 1 for a known one that does not allow the request, 2 if
// "AllowManageRequest" is 1, and 127 with an error if the look-up or the read failed.
int ManagedNodeRccp::isAllowMngReq(const char *hostname, zt_uint64_t id, cu_error_t **err)
{
    ManagedNodeRcp *rcp = hostExists(hostname, id, err);
    if (*err)
        return 127;
    if (!rcp)
        return 0;
    rm_attribute_value_t v{MN_ALLOW_MANAGE_REQUEST, ZT_UINT32, {}};
    cu_error_t *readErr = nullptr;
    const int rc = rcp->readAttrs(&v, 1, &readErr);
    rcp->unreserve();
    if (rc != 0) {
        *err = readErr;
        return 127;
    }
    return v.rm_value.val_uint32 == 1 ? 2 : 1;
}

// Updates the node if it is known and defines it otherwise. Success is judged by *err alone, so
// the results of both calls are not looked at. Returns this server's node id, or 0 on an error.
zt_uint64_t ManagedNodeRccp::createOrUpdateResourceRetNodeId(const char *hostname, zt_uint64_t id,
                                                             rm_attribute_value_t *values, unsigned int count,
                                                             cu_error_t **err)
{
    *err = nullptr;
    ManagedNodeRcp *rcp = hostExists(hostname, id, err);
    if (*err)
        return 0;
    try {
        if (rcp) {
            rcp->updateAttributeValues(values, count, err);
            rcp->unreserve();
        } else {
            zt_resource_handle_t handle{};
            createResource(values, count, &handle, err);
        }
    } catch (const std::exception &e) {
        if (!*err)
            *err = RMMapExceptionToError(e);
    }
    return *err ? 0 : static_cast<zt_uint64_t>(getRmcp()->getNodeId());
}

// Sets "AllowManageRequest" back to 0. It writes only if the value is 1, so a repeated call causes
// neither a write nor a notice. Errors are traced and not passed on.
void ManagedNodeRccp::resetAllowManageReqAttr(const char *hostname)
{
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return;
    rm_attribute_value_t v{MN_ALLOW_MANAGE_REQUEST, ZT_UINT32, {}};
    cu_error_t *err = nullptr;
    if (rcp->readAttrs(&v, 1, &err) == 0 && v.rm_value.val_uint32 == 1) {
        v.rm_value.val_uint64 = 0;
        if (rcp->writeAttrs(&v, 1, &err) == 0)
            rcp->attrValChngNotification(v.rm_value, MN_ALLOW_MANAGE_REQUEST);
    }
    if (err) {
        rmsk::traceError(375, "resetAllowManageReqAttr", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    rcp->unreserve();
}

// Marks the node as "Managed". The stored mode is compared without regard to case, so "managed" is
// left as it is. The groups are told even if the mode was already right.
void ManagedNodeRccp::reqNodeMgmtSuccCB(const char *hostname)
{
    ManagedNodeRcp *rcp = getRcpByHostname(hostname);
    if (!rcp)
        return;
    std::unique_ptr<char, decltype(&free)> mode(rcp->stringAttr(MN_MODE), free);
    if (!mode || strcasecmp(mode.get(), "Managed") != 0) {
        rm_attribute_value_t m{MN_MODE, ZT_CHAR_PTR, {}};
        m.rm_value.ptr_char = const_cast<char *>("Managed");
        cu_error_t *err = nullptr;
        if (rcp->writeAttrs(&m, 1, &err) == 0)
            rcp->attrValChngNotification(m.rm_value, MN_MODE);
        if (err) {
            rmsk::traceError(376, "reqNodeMgmtSuccCB", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
    }
    rcp->unreserve();
    if (NodeGroupRccp *groups = groupsOf(getRmcp()))
        groups->nodeAttrChangeCB();
}

// Like createOrUpdateResourceRetNodeId(), but returns the node's handle as a copy from malloc(),
// which the caller has to free().
zt_resource_handle_t *ManagedNodeRccp::createOrUpdateResource(const char *hostname, zt_uint64_t id,
                                                              rm_attribute_value_t *values, unsigned int count,
                                                              cu_error_t **err)
{
    *err = nullptr;
    ManagedNodeRcp *rcp = hostExists(hostname, id, err);
    if (*err)
        return nullptr;
    zt_resource_handle_t handle{};
    try {
        if (rcp) {
            // The handle is copied while the node is still reserved, as the object is not used
            // again after unreserve().
            handle = *rcp->getResourceHandle();
            rcp->updateAttributeValues(values, count, err);
            rcp->unreserve();
        } else if (createResource(values, count, &handle, err) != 0) {
            return nullptr;
        }
    } catch (const std::exception &e) {
        if (!*err)
            *err = RMMapExceptionToError(e);
        return nullptr;
    }
    auto *copy = static_cast<zt_resource_handle_t *>(malloc(sizeof(zt_resource_handle_t)));
    if (!copy)
        throw RMOperError("ManagedNodeRccp::createOrUpdateResource", __LINE__, __FILE__, "malloc", 0);
    *copy = handle;
    return copy;
}

} // namespace dmsrm

