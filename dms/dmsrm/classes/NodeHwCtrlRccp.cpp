// The nodes' hardware control (see NodeHwCtrlRccp.h): defines, undefines, the control
// point each complete node is listed by, its power status, and the class action
// "PowerAction".
#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <RMValue.h>

#include "HwCtrlPointRccp.h"
#include "NodeHwCtrlRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

#define STR(name, props) {const_cast<char *>(name), ZT_CHAR_PTR, nullptr, nullptr, 0, props}
// The position in this table is the attribute id: createResource indexes it with the ids it is
// given, and readHwData reads rows 3 to 10. "PowerMethod", for example, is id 6. A row put in the
// middle would shift the ids after it and break the NHC_ constants and the map in
// NodeHwCtrlIface.cpp.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    STR("Name", 0x32),
    STR("Hostname", 0x07),
    STR("HWControlPoint", 0x0b),
    STR("HWControlNodeId", 0x0b),
    STR("PowerMethod", 0x0b),
    STR("HWType", 0x0b),
    STR("HWModel", 0x0b),
    STR("HWSerialNum", 0x0b),
    STR("LParID", 0x0b),
    STR("ConsoleServerName", 0x0b),
    STR("ConsoleServerNumber", 0x0b),
    STR("ConsoleMethod", 0x0b),
    STR("ConsolePortNum", 0x0b),
    STR("InstallAdapterMacaddr", 0x0b),
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
#undef STR
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("PowerStatus"), ZT_UINT32, nullptr, DIZ_STATE, 1},
};

// The counts 17 and 2 are written by hand and have to grow with the two tables above;
// createResource repeats the 17 for its duplicate check.
const rmsk::ClassValues kValues = {
    "QOR.NodeHwCtrl", classVariety, 1, persResAttrs, 17, classDynAttrs, 3, dynResAttrs, 2,
    kClassConfigChanged, NHC_DYN_CONFIG_CHANGED, true, false, kCommonErrors,
};

// Counted on the name as the client gave it, before it is resolved: 1024 characters still pass,
// 1025 do not.
constexpr size_t kMaxHostname = 1024;
constexpr int kPowerActionId = 0;

// The hardware-control data of a node: attributes 3 to 10, "" for a field without value.
struct HwData {
    // Indexed by attribute id minus 3, the order in which readHwData fills it, so "PowerMethod"
    // (id 6) lies in v[3].
    std::string v[8];
    const std::string &host() const { return v[NHC_HOSTNAME - 3]; }
    const std::string &point() const { return v[NHC_HW_CONTROL_POINT - 3]; }
    const std::string &nodeId() const { return v[NHC_HW_CONTROL_NODE_ID - 3]; }
    const std::string &method() const { return v[NHC_POWER_METHOD - 3]; }
    // A control point, its method, and the node's identity there (its id, or model,
    // serial number and partition together).
    bool complete() const
    {
        // Example: point, method, model and serial number without a partition are not complete;
        // adding either the partition or a node id makes them so. Nodes that are not complete stay
        // defined but are not listed at a control point.
        return !point().empty() && !method().empty() &&
               (!nodeId().empty() || (!v[NHC_HW_MODEL - 3].empty() && !v[NHC_HW_SERIAL_NUM - 3].empty() &&
                                      !v[NHC_LPAR_ID - 3].empty()));
    }
};

// Throws the table's exceptions.
HwData readHwData(RMBaseTable *table, zt_resource_handle_t *handle)
{
    char *names[8];
    zt_value_t values[8];
    zt_value_t *ptrs[8];
    // The places start as null, so a field for which the table delivers nothing ends up as "" and
    // the accessors of HwData need no null checks.
    for (int i = 0; i < 8; ++i) {
        names[i] = persResAttrs[3 + i].pName;
        values[i].ptr_char = nullptr;
        ptrs[i] = &values[i];
    }
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    // Reads the stored row, not an object's memory. Callers therefore see the state before or
    // after a change depending on which side of the table write they call it, which is what follow
    // is built on.
    table->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, ptrs, 8);
    HwData d;
    for (int i = 0; i < 8; ++i) {
        if (values[i].ptr_char)
            d.v[i] = values[i].ptr_char;
        // The table hands out allocated strings; after the copy into HwData they are released
        // here, and free accepts the null of an empty field.
        free(values[i].ptr_char);
    }
    return d;
}

void deleteRow(RMBaseTable *table, zt_resource_handle_t *handle)
{
    table->deleteRows("ResourceHandle == $RH", handle);
}

// One control point's share of a PowerAction, run on a thread of its own.
struct Group {
    // The group keeps this reference from its creation until the Release object in powerAction
    // gives it back, so the control point and its plug-in stay in existence while the thread uses
    // them.
    HwCtrlPointRcp *point = nullptr; // reserved
    hwcp_t request{};
    // Address of the link that the next node record goes into. Appending through it keeps the
    // hosts in request order without walking the list.
    hwcp_node_t **tail = nullptr;
    // What the thread needs.
    RMActionResponse *response = nullptr;
    pthread_mutex_t *answers = nullptr;
    const char *code = nullptr;
    int action = 0;
};

// Takes over err and releases it once it is answered, so callers must not touch it afterwards. It
// locks the answers mutex itself and must not be called with that mutex held.
void answerError(RMActionResponse *response, pthread_mutex_t *answers, int action, cu_error_t *err)
{
    pthread_mutex_lock(answers);
    response->actionErrorResponse(action, err);
    pthread_mutex_unlock(answers);
    cu_rel_error_1(err);
}

// Passes the whole node list to the plug-in in one call and then turns each record into an answer,
// either its error or host name, code and text. It also runs directly on the caller's thread when
// no thread could be started.
void *actionThread(void *arg)
{
    Group *g = static_cast<Group *>(arg);
    const Plugin &plugin = g->point->plugin();
    // Without a plug-in one error is answered for the group as a whole, and the node records are
    // not looked at.
    if (!plugin.loaded()) {
        answerError(g->response, g->answers, g->action, pkg_error(0x18000, 66, "ActionThread", nullptr));
        return nullptr;
    }
    plugin.action(const_cast<char *>(g->code), &g->request);
    for (hwcp_node_t *n = g->request.nodes; n; n = n->next) {
        // The threads of the groups answer one response object: one answer at a time.
        pthread_mutex_lock(g->answers);
        if (n->error) {
            g->response->actionErrorResponse(g->action, n->error);
        } else {
            // The buffer is used as a structure, hence the alignment. It lives on the stack, so
            // answering a node needs no allocation that could fail inside the thread.
            alignas(zt_structured_data_t) unsigned char
                buf[sizeof(zt_structured_data_t) + 2 * sizeof(zt_structured_data_element_t)];
            auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
            // Cleared first because the 32-bit code fills just a part of its value union; the
            // remaining bytes would otherwise be stack garbage.
            memset(buf, 0, sizeof(buf));
            sd->element_count = 3;
            sd->elements[0].data_type = ZT_CHAR_PTR;
            sd->elements[0].value.ptr_char = n->hostname;
            sd->elements[1].data_type = ZT_UINT32;
            // The code travels as unsigned: a plug-in result of -1 reaches the client as
            // 4294967295.
            sd->elements[1].value.val_uint32 = static_cast<zt_uint32_t>(n->rc);
            sd->elements[2].data_type = ZT_CHAR_PTR;
            // The element is declared as a string, so a node without result text answers "" and
            // not a null pointer.
            sd->elements[2].value.ptr_char = n->result ? n->result : const_cast<char *>("");
            g->response->actionResponse(g->action, sd);
            g->response->sendResponse();
        }
        pthread_mutex_unlock(g->answers);
        // Freed only now because the answer above points at this text without copying it. The null
        // that follows keeps a later cleanup of the request from freeing it again.
        free(n->result);
        n->result = nullptr;
    }
    return nullptr;
}

// Action codes a client may not run: the logging and tracing ones open a file the
// hardware library names from the client-settable node identity; connect and disconnect
// are the plug-in's own.
bool refusedCode(const char *code)
{
    static const char *const refused[] = {"connect", "disconnect", "set_logfile", "set_trace"};
    for (const char *r : refused)
        if (strcmp(code, r) == 0)
            return true;
    return false;
}

} // namespace

const rmsk::ClassValues &nodeHwCtrlValues()
{
    return kValues;
}

NodeHwCtrlRccp::NodeHwCtrlRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : DmsRccp(&kValues, rmcp), itsCallback(nullptr), itsCallbackArg(nullptr)
{
    pthread_mutex_init(&itsResolver, nullptr);
    pthread_mutex_init(&itsCallbackMutex, nullptr);
    pthread_mutex_init(&itsAnswers, nullptr);
    // Has to come first: the enumeration below walks the resource objects, which must have been
    // loaded from the table by then.
    loadResources();
    notification().clearAll();
    monitoring().clearAll();
    // Every stored node registered with its control point again; a node whose point
    // cannot be had goes.
    std::vector<NodeHwCtrlRcp *> all;
    // The objects are collected before they are checked, because the loop below may delete some of
    // them, and that must not happen while the enumeration is walking them.
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            static_cast<std::vector<NodeHwCtrlRcp *> *>(arg)->push_back(static_cast<NodeHwCtrlRcp *>(rcp));
            return 1;
        },
        &all);
    for (NodeHwCtrlRcp *rcp : all) {
        cu_error_t *err = nullptr;
        // A node with incomplete data returns 0 here and stays, unlisted. Just the failures, an
        // unreadable row or a control point that cannot be made, lead to the removal of row and
        // object.
        if (checkForHwCtrlInfo(rcp, &err) != 0 || err) {
            rmsk::traceError(350, "NodeHwCtrlRccp", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
            deleteRow(getTable(), rcp->getResourceHandle());
            rcp->deleteRcp();
        }
    }
}

NodeHwCtrlRccp::~NodeHwCtrlRccp()
{
    pthread_mutex_destroy(&itsResolver);
    pthread_mutex_destroy(&itsCallbackMutex);
    pthread_mutex_destroy(&itsAnswers);
}

rmsk::Rcp *NodeHwCtrlRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new NodeHwCtrlRcp(handle, this);
}

// Looked up anew on each call, and null when the class is not there. The callers differ in what
// they make of that: checkForHwCtrlInfo fails, detach and follow do nothing, powerAction answers
// an error for the host.
HwCtrlPointRccp *NodeHwCtrlRccp::hwCtrlPoints()
{
    return dynamic_cast<HwCtrlPointRccp *>(getRmcp()->findRccpByName("QOR.HwCtrlPoint"));
}

// The node comes back reserved and the caller has to unreserve it. The error is dropped, so null
// means either no such node or a failed lookup; use hostnameExists where the difference matters.
NodeHwCtrlRcp *NodeHwCtrlRccp::getRcpByHostname(const char *hostname)
{
    cu_error_t *err = nullptr;
    NodeHwCtrlRcp *rcp = lookUp(hostname, &err);
    if (err)
        cu_rel_error_1(err);
    return rcp;
}

NodeHwCtrlRcp *NodeHwCtrlRccp::lookUp(const char *hostname, cu_error_t **err)
{
    RMTree *tree = getSkRmcp()->getTree();
    // Declared outside the try so that the handler can close the selection when a later step
    // throws; it is still null when the select itself threw.
    RMBaseTable *sel = nullptr;
    try {
        char *names[] = {const_cast<char *>("ResourceHandle")};
        // The name bound through a conversion, compared exactly.
        sel = getTable()->select(names, 1, "Hostname==$S", hostname);
        RMTableMetadata *meta = sel->getMetadata(0);
        const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
        sel->freeMetadata(meta);
        NodeHwCtrlRcp *found = nullptr;
        // Ends at the first row whose handle leads to a resource object, which is returned
        // reserved. Rows without an object are passed over, so null with no error means that no
        // usable node has this name.
        for (int i = 0; i < rows && !found; ++i) {
            zt_value_t h;
            // Set to null before the read, so both the test and the free below are valid when the
            // field has no value.
            h.ptr_rsrc_handle = nullptr;
            sel->getFieldByIndex(i, "ResourceHandle", &h);
            if (h.ptr_rsrc_handle)
                found = static_cast<NodeHwCtrlRcp *>(findAndReserveRcp(h.ptr_rsrc_handle));
            free(h.ptr_rsrc_handle);
        }
        tree->closeTable(sel);
        return found;
    } catch (const std::exception &e) {
        if (sel)
            tree->closeTable(sel);
        *err = RMMapExceptionToError(e);
        return nullptr;
    }
}

// Returns the node reserved, to be unreserved by the caller. Null with *err null means there is no
// such node, null with *err set means the lookup failed, and a null or empty name counts as a
// failure. Callers that do not care pass a null err.
NodeHwCtrlRcp *NodeHwCtrlRccp::hostnameExists(const char *hostname, cu_error_t **err)
{
    cu_error_t *local = nullptr;
    cu_error_t **out = err ? err : &local;
    *out = nullptr;
    NodeHwCtrlRcp *rcp = nullptr;
    if (!hostname || !*hostname)
        *out = pkg_error(0x18000, 35, "hostnameExists", nullptr);
    else
        rcp = lookUp(hostname, out);
    // Set only when the caller passed no err; an error meant for the caller is not released here.
    if (local)
        cu_rel_error_1(local);
    return rcp;
}

// Gives 127 for an unknown host name and for a failed lookup as well, so this value does not prove
// that the node exists. A known node that is at no control point gives 128.
zt_uint32_t NodeHwCtrlRccp::getPowerStatus(const char *hostname)
{
    NodeHwCtrlRcp *rcp = hostnameExists(hostname, nullptr);
    if (!rcp)
        return kPowerUnknown;
    const zt_uint32_t status = rcp->getPowerStatus();
    rcp->unreserve();
    return status;
}

int NodeHwCtrlRccp::checkForHwCtrlInfo(NodeHwCtrlRcp *rcp, cu_error_t **err)
{
    HwData d;
    try {
        d = readHwData(getTable(), rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
    // Tested before the control point class is looked up, so nodes without complete data can be
    // defined even when that class is not there. Their power status stays at the 128 set by the
    // constructor.
    if (!d.complete() || d.host().empty())
        return 0;
    HwCtrlPointRccp *points = hwCtrlPoints();
    if (!points) {
        *err = pkg_common_error(0x10001, "checkForHwCtrlInfo", nullptr);
        return -1;
    }
    if (points->createOrUpdateHwCtrlPointRsrc(d.point().c_str(), d.method().c_str(), d.host().c_str(), err) != 0)
        return -1;
    rcp->setPowerStatus(kPowerUnknown);
    return 0;
}

// Reads point, method and host name from the stored row, so it has to run before the row is
// deleted.
int NodeHwCtrlRccp::detach(NodeHwCtrlRcp *rcp, cu_error_t **err)
{
    HwData d;
    try {
        d = readHwData(getTable(), rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
    // Weaker than complete(): the point and method alone identify the list, so the removal is also
    // tried for a node whose identity there is missing.
    if (d.point().empty() || d.method().empty())
        return 0;
    HwCtrlPointRccp *points = hwCtrlPoints();
    if (!points)
        return 0;
    return points->removeNodeFromHwCtrlPoint(d.point().c_str(), d.method().c_str(), d.host().c_str(), err);
}

// Checks the whole list, writes the row, makes the object, then registers the node with its
// control point. Each -1 comes with *err set. Exceptions of the table pass through, and both
// callers turn them into an error.
int NodeHwCtrlRccp::createResource(rm_attribute_value_t *values, unsigned int count, zt_resource_handle_t *handle,
                                   cu_error_t **err)
{
    *err = nullptr;
    std::vector<bool> seen(17, false);
    const char *hostname = nullptr;
    bool nodeIds = false;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        // The range check has to precede the others, because id indexes both seen and
        // persResAttrs.
        if (id < 0 || id > NHC_LAST) {
            *err = pkg_common_error(0x10006, "defineResource", nullptr);
            return -1;
        }
        if (seen[id]) {
            *err = pkg_error(0x18004, 2, "defineResource", nullptr, persResAttrs[id].pName);
            return -1;
        }
        seen[id] = true;
        if (values[i].rm_data_type != persResAttrs[id].dataType) {
            *err = pkg_common_error(0x10014, "defineResource", nullptr);
            return -1;
        }
        // These three are set further down by this method itself; accepting them from the caller
        // would also put the same column into the row twice.
        if (id == NHC_RESOURCE_HANDLE || id == NHC_VARIETY || id == NHC_NAME) {
            *err = pkg_error(0x10006, 1, "defineResource", nullptr, persResAttrs[id].pName);
            return -1;
        }
        if (id == NHC_HOSTNAME)
            hostname = values[i].rm_value.ptr_char;
        if (id == NHC_NODE_IDS)
            nodeIds = true;
    }
    // The host name is the key by which the other methods find a node, so it is the one attribute
    // that a definition cannot leave out.
    if (!seen[NHC_HOSTNAME]) {
        *err = pkg_error(0x18006, 5, "defineResource", nullptr, "Hostname");
        return -1;
    }
    makeResourceHandles(0, 1, 1, handle);
    // Default for "NodeIDs": an array with this node's own id. The row values merely point to it,
    // so it is held until the method ends, past addRow.
    std::unique_ptr<zt_array_t, decltype(&free)> nodes(
        RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
    std::vector<char *> names;
    // Sized up front for the given values and the four that can be added. Three given values
    // without "NodeIDs" fill places 0 to 6, which is exactly count + 4.
    std::vector<zt_value_t> vals(count + 4);
    std::vector<zt_data_type_t> types;
    auto add = [&](const char *name, zt_value_t v, zt_data_type_t type) {
        vals[names.size()] = v;
        names.push_back(const_cast<char *>(name));
        types.push_back(type);
    };
    for (unsigned int i = 0; i < count; ++i)
        add(persResAttrs[values[i].rm_attribute_id].pName, values[i].rm_value, values[i].rm_data_type);
    zt_value_t v;
    v.ptr_rsrc_handle = handle;
    add("ResourceHandle", v, ZT_RSRC_HANDLE_PTR);
    // Clears the whole union before its 32-bit part is set, since v still holds the handle pointer
    // from the step before.
    v.val_uint64 = 0;
    v.val_uint32 = 1;
    add("Variety", v, ZT_UINT32);
    if (!nodeIds) {
        v.ptr_array = nodes.get();
        add("NodeIDs", v, ZT_UINT64_ARRAY);
    }
    // "Name" is a copy of the host name; setAttributeValues and updateAttributeValues keep the two
    // equal when the host is renamed.
    v.ptr_char = const_cast<char *>(hostname ? hostname : "");
    add("Name", v, ZT_CHAR_PTR);
    std::vector<zt_value_t *> ptrs;
    for (size_t i = 0; i < names.size(); ++i)
        ptrs.push_back(&vals[i]);
    // The row must be stored before checkForHwCtrlInfo runs, because that method reads its data
    // back from the table through the handle.
    getTable()->addRow(names.data(), ptrs.data(), types.data(), static_cast<unsigned int>(names.size()));

    NodeHwCtrlRcp *rcp = nullptr;
    try {
        rcp = new NodeHwCtrlRcp(handle, this);
    } catch (const std::bad_alloc &) {
        throw RMOperError("NodeHwCtrlRccp::DefineResource", __LINE__, __FILE__, "new NodeHwCtrlRcp", 0);
    }
    // Registration failed: row and object are both taken back, so a refused definition leaves
    // nothing behind. The general error covers a failure that brought none of its own, because
    // callers recognise failure by the error.
    if (checkForHwCtrlInfo(rcp, err) != 0 || *err) {
        deleteRow(getTable(), handle);
        rcp->deleteRcp();
        if (!*err)
            *err = pkg_common_error(0x10001, "defineResource", nullptr);
        return -1;
    }
    // Reported last, after registration, so a definition that is rolled back is not announced.
    int id = kResourceDefined;
    reportDynAttributeValues(&id, 1, nullptr);
    return 0;
}

void NodeHwCtrlRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                    rm_attribute_value_t *values, unsigned int count)
{
    Operation op("defineResource");
    zt_resource_handle_t handle{};
    cu_error_t *err = nullptr;
    try {
        // The return value is not needed: a failure leaves err set, and answerDefine receives it
        // together with the handle.
        createResource(values, count, &handle, &err);
    } catch (const std::exception &e) {
        err = RMMapExceptionToError(e);
    }
    answerDefine(response, &handle, err);
}

// Each handle is settled by itself: an unknown one or a failure is recorded for that handle and
// the loop goes on with the next.
void NodeHwCtrlRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                       zt_resource_handle_t *handles, unsigned int count)
{
    Operation op("undefineResources");
    UndefineAnswers answers(this, response, 16);
    for (unsigned int i = 0; i < count; ++i) {
        auto *rcp = static_cast<NodeHwCtrlRcp *>(findAndReserveRcp(&handles[i]));
        if (!rcp) {
            answers.missing(&handles[i]);
            continue;
        }
        cu_error_t *err = nullptr;
        try {
            // The node leaves its control point as removeNodeHwCtrlRsrc does: a point
            // left without nodes goes instead of polling an empty list.
            if (detach(rcp, &err) == 0)
                deleteRow(getTable(), rcp->getResourceHandle());
        } catch (const std::exception &e) {
            if (!err)
                err = RMMapExceptionToError(e);
        }
        if (err)
            answers.failed(&handles[i], err, rcp);
        else
            answers.removed(&handles[i], rcp);
    }
    answers.complete();
}

// A host name without a node counts as success, so a removal can be repeated. When leaving the
// control point fails, the row is kept and the node stays defined.
int NodeHwCtrlRccp::removeNodeHwCtrlRsrc(const char *hostname, cu_error_t **err)
{
    *err = nullptr;
    NodeHwCtrlRcp *rcp = hostnameExists(hostname, err);
    if (*err)
        return -1;
    if (!rcp)
        return 0;
    try {
        if (detach(rcp, err) != 0) {
            rcp->unreserve();
            return -1;
        }
        deleteRow(getTable(), rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        rcp->unreserve();
        return -1;
    }
    // The failure paths above unreserve the node; here it is handed to resourceRemoved and not
    // used again.
    resourceRemoved(rcp);
    return 0;
}

// The host name decides: a known one has its attributes updated, an unknown one is created from
// the same list. For creation the list itself must contain "Hostname", since the hostname argument
// serves only for the lookup.
int NodeHwCtrlRccp::createOrUpdateNodeHwCtrlRsrc(const char *hostname, rm_attribute_value_t *values,
                                                 unsigned int count, cu_error_t **err)
{
    *err = nullptr;
    NodeHwCtrlRcp *rcp = hostnameExists(hostname, err);
    if (*err)
        return -1;
    if (rcp) {
        const int rc = rcp->updateAttributeValues(values, count, err);
        rcp->unreserve();
        return rc;
    }
    zt_resource_handle_t handle{};
    try {
        return createResource(values, count, &handle, err);
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
}

std::vector<rm_attribute_value_t> NodeHwCtrlRccp::getNodeHwCtrlAttrData(const char *hostname, cu_error_t **err)
{
    *err = nullptr;
    std::vector<rm_attribute_value_t> data;
    NodeHwCtrlRcp *rcp = hostnameExists(hostname, err);
    if (!rcp)
        return data;
    // The thirteen ids run from 3 to 15, host name to install adapter address; "NodeIDs", id 16,
    // is left out. A failed read returns an empty list and not a partly filled one.
    data.resize(13);
    for (int i = 0; i < 13; ++i)
        data[i].rm_attribute_id = NHC_HOSTNAME + i;
    if (rcp->readAttrs(data.data(), 13, err) != 0)
        data.clear();
    rcp->unreserve();
    return data;
}

void NodeHwCtrlRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (action != kPowerActionId) {
        DmsRccp::invokeClassAction(response, action, input);
        return;
    }
    Operation op("invokeClassAction");
    try {
        powerAction(response, action, input);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        response->actionErrorResponse(action, err);
        cu_rel_error_1(err);
    }
    // Sent once for success and failure alike. powerAction returns after joining its threads, so
    // no answer can follow the completion.
    response->responseComplete();
}

// The order of the tests matters: count, type and null are settled before the code string is
// compared. The debug element is optional, and only the value 1 switches it on; 2 or -1 are
// accepted but give 0.
bool NodeHwCtrlRccp::validPowerActionInput(const zt_structured_data_t *input, int *debug)
{
    const bool valid = input && input->element_count >= 2 && input->element_count <= 3 &&
                       input->elements[0].data_type == ZT_CHAR_PTR && input->elements[0].value.ptr_char &&
                       input->elements[1].data_type == ZT_CHAR_PTR_ARRAY &&
                       (input->element_count != 3 || input->elements[2].data_type == ZT_INT32) &&
                       !refusedCode(input->elements[0].value.ptr_char);
    *debug = (valid && input->element_count == 3 && input->elements[2].value.val_int32 == 1) ? 1 : 0;
    return valid;
}

// Works in two passes. The first resolves each host, finds its node and control point, and sorts
// it into a group, answering failures at once. The second runs one thread per group and waits for
// them all, so a slow control point does not hold up the work of the others.
void NodeHwCtrlRccp::powerAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    int debug = 0;
    if (!validPowerActionInput(input, &debug)) {
        answerError(response, &itsAnswers, action, pkg_error(0x18000, 64, "powerAction", nullptr));
        return;
    }
    const char *code = input->elements[0].value.ptr_char;
    const zt_array_t *hosts = input->elements[1].value.ptr_array;
    HwCtrlPointRccp *points = hwCtrlPoints();

    std::vector<std::unique_ptr<Group>> groups;
    // Declared after groups, so it is destroyed before them and still finds them filled. It also
    // covers the exceptions thrown while the groups are being built, when no thread is running
    // yet.
    struct Release {
        std::vector<std::unique_ptr<Group>> &groups;
        ~Release()
        {
            for (auto &g : groups) {
                freeHwcpRequest(&g->request);
                g->point->unreserve();
            }
        }
    } release{groups};

    // A missing host array is treated as an empty one: no groups, no threads, and just the
    // completion sent by invokeClassAction.
    const unsigned int n = hosts ? hosts->element_count : 0;
    for (unsigned int i = 0; i < n; ++i) {
        const char *given = hosts->elements[i].ptr_char ? hosts->elements[i].ptr_char : "";
        if (strlen(given) > kMaxHostname) {
            // Answered, not skipped: every host of the request gets its answer.
            const std::string head(given, kMaxHostname);
            answerError(response, &itsAnswers, action,
                        pkg_error(0x18000, 68, "powerAction", nullptr, head.c_str()));
            continue;
        }
        dmsrminfo_trace("NodeHwCtrlRccp::powerAction: %s on hostname[%u]: %s", code, i, given);
        // The given name remains in use when it cannot be resolved, so a node can still be found
        // under exactly the name it was stored with.
        std::string name = given;
        // These resolver calls return static storage that the next call overwrites. The lock
        // therefore covers the copy of h_name as well as the call.
        pthread_mutex_lock(&itsResolver);
        struct hostent *he = nullptr;
        // A leading letter means a host name, anything else is tried as an IPv4 address. "7node"
        // is neither, so it is looked up in the table as given.
        if ((given[0] >= 'a' && given[0] <= 'z') || (given[0] >= 'A' && given[0] <= 'Z')) {
            he = gethostbyname(given);
        } else {
            in_addr addr{};
            if (inet_pton(AF_INET, given, &addr) == 1)
                he = gethostbyaddr(&addr, sizeof(addr), AF_INET);
        }
        if (he && he->h_name)
            name = he->h_name;
        pthread_mutex_unlock(&itsResolver);

        cu_error_t *err = nullptr;
        NodeHwCtrlRcp *node = hostnameExists(name.c_str(), &err);
        if (!node) {
            answerError(response, &itsAnswers, action,
                        err ? err : pkg_error(0x18000, 68, "powerAction", nullptr, name.c_str()));
            continue;
        }
        HwData d;
        try {
            d = readHwData(getTable(), node->getResourceHandle());
        } catch (const std::exception &e) {
            node->unreserve();
            answerError(response, &itsAnswers, action, RMMapExceptionToError(e));
            continue;
        }
        // Can be given back already here, because d holds copies of the strings.
        node->unreserve();
        // Stricter than complete(): the request passes a node id to the plug-in, so a node
        // identified by model, serial number and partition alone is answered with an error.
        if (d.point().empty() || d.method().empty() || d.nodeId().empty()) {
            answerError(response, &itsAnswers, action, pkg_error(0x18000, 67, "powerAction", nullptr, given));
            continue;
        }
        HwCtrlPointRcp *point = points ? points->hwCtrlPointExists(d.point().c_str(), d.method().c_str(), &err)
                                       : nullptr;
        if (!point) {
            answerError(response, &itsAnswers, action, err ? err : pkg_error(0x18000, 65, "powerAction", nullptr));
            continue;
        }
        // One group per control point resource (a name served by two methods makes two).
        Group *g = nullptr;
        // Example: hosts a and b at one control point and c at another make two groups, the first
        // with the records a and b in that order.
        for (auto &each : groups)
            if (each->point == point)
                g = each.get();
        if (g) {
            point->unreserve(); // the group holds its own reference
        } else {
            groups.push_back(std::make_unique<Group>());
            g = groups.back().get();
            g->point = point;
            g->request.name = strdup(d.point().c_str());
            g->request.debug = debug;
            g->tail = &g->request.nodes;
            g->response = response;
            g->answers = &itsAnswers;
            // Borrowed from the input, not copied. This holds because the threads are joined
            // before powerAction returns.
            g->code = code;
            g->action = action;
            if (!g->request.name)
                throw RMOperError("NodeHwCtrlRccp::powerAction", __LINE__, __FILE__, "malloc", 0);
        }
        // Zeroed, so next, error and result start as null. The record is linked in before its
        // strings are copied, so that the Release object also frees it if a copy fails.
        auto *rec = static_cast<hwcp_node_t *>(calloc(1, sizeof(hwcp_node_t)));
        if (!rec)
            throw RMOperError("NodeHwCtrlRccp::powerAction", __LINE__, __FILE__, "malloc", 0);
        *g->tail = rec;
        g->tail = &rec->next;
        // The name as the client wrote it, not the resolved one, because the answer carries it
        // back and the client must recognise its own entry.
        rec->hostname = strdup(given);
        rec->nodeid = strdup(d.nodeId().c_str());
        if (!rec->hostname || !rec->nodeid)
            throw RMOperError("NodeHwCtrlRccp::powerAction", __LINE__, __FILE__, "malloc", 0);
    }

    std::vector<pthread_t> threads(groups.size());
    std::vector<bool> started(groups.size(), false);
    for (size_t i = 0; i < groups.size(); ++i) {
        // The started flags are needed because a pthread_t has no value for "none"; joining an
        // entry that was never created would be undefined.
        if (pthread_create(&threads[i], nullptr, actionThread, groups[i].get()) == 0)
            started[i] = true;
        else
            actionThread(groups[i].get()); // no thread: its nodes are still answered
    }
    // The threads use the groups, the response and the input, all of which must outlast them, so
    // nothing may return between the start and this loop.
    for (size_t i = 0; i < groups.size(); ++i)
        if (started[i])
            pthread_join(threads[i], nullptr);
}

void NodeHwCtrlRccp::setPowerStatusChangeCB(PowerStatusChangeCB function, void *argument)
{
    // Function and argument change under one lock, so powerStatusChanged cannot pick up a new
    // function with an old argument.
    pthread_mutex_lock(&itsCallbackMutex);
    itsCallback = function;
    itsCallbackArg = argument;
    pthread_mutex_unlock(&itsCallbackMutex);
}

void NodeHwCtrlRccp::powerStatusChanged(const std::vector<std::string> &hostnames)
{
    // The pair is copied and the lock dropped before the call, so the callback may itself call
    // setPowerStatusChangeCB without a deadlock. A call already under way can still use the former
    // pair.
    pthread_mutex_lock(&itsCallbackMutex);
    PowerStatusChangeCB f = itsCallback;
    void *arg = itsCallbackArg;
    pthread_mutex_unlock(&itsCallbackMutex);
    if (f)
        f(arg, hostnames);
}

// Starts at 128, off any control point; registration in checkForHwCtrlInfo or follow moves it to
// 127.
NodeHwCtrlRcp::NodeHwCtrlRcp(const zt_resource_handle_t *handle, NodeHwCtrlRccp *rccp)
    : DmsRcp(handle, rccp), itsPowerStatus(kPowerIncomplete)
{
}

int NodeHwCtrlRcp::updatePowerStatus(zt_uint32_t status)
{
    // The exchange stores the new value and yields the old one in a single step, so when two
    // threads bring the same status just one of them sees a change and reports it. From 127 to 127
    // gives 0 and no event.
    if (itsPowerStatus.exchange(status) == status)
        return 0;
    int id = NHC_DYN_POWER_STATUS;
    reportDynAttributeValues(&id, 1, nullptr);
    return 1;
}

char *NodeHwCtrlRcp::getCurStrAttrValue(int id)
{
    return id > NHC_LAST ? nullptr : stringAttr(id);
}

namespace {

// A node's control point after a change of its data: off the old one when it was
// complete and is not, or moved; onto the new one when it is complete and was not, or
// moved. The power status follows (128 off a point, 127 on one).
void follow(NodeHwCtrlRcp *rcp, const HwData &before, const HwData &after)
{
    NodeHwCtrlRccp *cls = rcp->getNodeRccp();
    HwCtrlPointRccp *points = cls->hwCtrlPoints();
    if (!points)
        return;
    // The same condition under which checkForHwCtrlInfo registers a node, so it tells from the
    // data alone whether the node was listed.
    const bool wasComplete = before.complete() && !before.host().empty();
    const bool isComplete = after.complete() && !after.host().empty();
    // A list is identified by point and method, and the node in it by host name. A changed node
    // id, model or serial number does not move a node that stays complete.
    const bool moved =
        before.host() != after.host() || before.point() != after.point() || before.method() != after.method();
    cu_error_t *err = nullptr;
    // Uses the old values, since the new ones may name another list. Example: when the method
    // changes and the point stays, the node leaves the list of the old method and joins that of
    // the new one.
    if (wasComplete && (!isComplete || moved)) {
        points->removeNodeFromHwCtrlPoint(before.point().c_str(), before.method().c_str(), before.host().c_str(),
                                          &err);
        rcp->updatePowerStatus(kPowerIncomplete);
    }
    // Skipped after a failed removal, which also keeps the first error from being overwritten
    // through the same pointer.
    if (!err && isComplete && (!wasComplete || moved)) {
        if (points->createOrUpdateHwCtrlPointRsrc(after.point().c_str(), after.method().c_str(),
                                                  after.host().c_str(), &err) == 0)
            rcp->updatePowerStatus(kPowerUnknown);
    }
    // The attributes are already stored at this point, so the failure is traced and the change of
    // the data stands.
    if (err) {
        rmsk::traceError(352, "setAttributeValues", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
}

} // namespace

void NodeHwCtrlRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                       unsigned int count)
{
    NodeHwCtrlRccp *cls = getNodeRccp();
    HwData before;
    bool known = true;
    try {
        // Must be read before the set, which overwrites the row. If this fails the set still runs,
        // but the control point is left alone because the old list is not known.
        before = readHwData(cls->getTable(), getResourceHandle());
    } catch (const std::exception &) {
        known = false;
    }
    // The common set (checks, write, answers); the name follows the host name.
    DmsRcp::setAttributeValues(response, values, count);
    if (!known)
        return;
    // Read back from the table, not taken from values, because the common set may have refused
    // some of them.
    HwData after;
    try {
        after = readHwData(cls->getTable(), getResourceHandle());
        if (after.host() != before.host()) {
            zt_value_t key, name;
            key.ptr_rsrc_handle = getResourceHandle();
            name.ptr_char = const_cast<char *>(after.host().c_str());
            cls->getTable()->setFieldByKey(key, ZT_RSRC_HANDLE_PTR, "Name", &name, ZT_CHAR_PTR);
        }
    } catch (const std::exception &e) {
        // The client has had its answers from the common set by now, so an error here can only be
        // traced.
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(351, "setAttributeValues", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return;
    }
    follow(this, before, after);
}

// The counterpart of setAttributeValues for calls from inside the daemon, with an error in place
// of a response. The list is checked completely before anything is written, so one bad attribute
// leaves the row as it was.
int NodeHwCtrlRcp::updateAttributeValues(rm_attribute_value_t *values, unsigned int count, cu_error_t **err)
{
    *err = nullptr;
    NodeHwCtrlRccp *cls = getNodeRccp();
    const rmsk::ClassValues &cv = cls->values();
    std::vector<bool> seen(cv.persResCount, false);
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    const char *newHost = nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        const char *name = nullptr;
        if (const rmsk::ErrorCode *fault = rmsk::setFault(cv.persResAttrs, cv.persResCount, cv.errors, values[i],
                                                          seen, &name)) {
            *err = cls->errorOf(*fault, name);
            return -1;
        }
        const int id = values[i].rm_attribute_id;
        if (id == NHC_HOSTNAME)
            newHost = values[i].rm_value.ptr_char;
        names.push_back(cv.persResAttrs[id].pName);
        places.push_back(&values[i].rm_value);
        types.push_back(values[i].rm_data_type);
    }
    // Declared outside the block because places keeps its address until setFieldsByKey has run.
    zt_value_t name;
    if (newHost) {
        // An empty host name is refused because hostnameExists rejects it too: the node could no
        // longer be found by name.
        if (!*newHost) {
            *err = pkg_error(0x18000, 35, "updateAttributeValues", nullptr);
            return -1;
        }
        name.ptr_char = const_cast<char *>(newHost);
        // Written in the same call as "Hostname", so the two columns change together.
        names.push_back(persResAttrs[NHC_NAME].pName);
        places.push_back(&name);
        types.push_back(ZT_CHAR_PTR);
    }
    if (names.empty())
        return 0;
    HwData before, after;
    try {
        before = readHwData(cls->getTable(), getResourceHandle());
        zt_value_t key;
        key.ptr_rsrc_handle = getResourceHandle();
        cls->getTable()->setFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(), types.data(),
                                        static_cast<unsigned int>(names.size()));
        after = readHwData(cls->getTable(), getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return -1;
    }
    // A control point failure is traced inside follow and does not alter the result: 0 says that
    // the attributes were stored.
    follow(this, before, after);
    return 0;
}

bool NodeHwCtrlRcp::dynamicValue(int id, zt_value_t *value)
{
    if (id == NHC_DYN_POWER_STATUS) {
        // Clears the full width of the union, as the status fills only 32 bits of it.
        value->val_uint64 = 0;
        value->val_uint32 = itsPowerStatus.load();
        return true;
    }
    return DmsRcp::dynamicValue(id, value);
}

} // namespace dmsrm
