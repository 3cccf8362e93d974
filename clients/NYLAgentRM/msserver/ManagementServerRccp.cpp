// The management server class: define checks, the set rule, undefine and the class
// actions over the skeleton's tables.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <rm_pkgerr.h>

#include "ACLFile.h"
#include "ManagementServerRccp.h"
#include "NYLAgentRMMessages.h"
#include "mcptable.h"

using namespace kestiv_rmf;

namespace nylagent {

const char *const msTypeNames[2] = {"DKT", "NYL"};

namespace {

constexpr unsigned int kTrace = 1;

zt_uint32_t g_one = 1;
RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Hostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("ManagerType"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("LocalHostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("MgmtSvrNodeID"), ZT_UINT64, nullptr, nullptr, 0, 0x2a},
};
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
};

// Errors: 2652-000 for an id outside the definitions, 2652-022 for a read-only one,
// 2652-002 for a repeated one, 2652-006 for another data type, 2652-015 for a handle
// without a resource.
const rmsk::ClassValues kValues = {
    "QOR.ManagementServer", persClassAttrs, 1, persResAttrs, MS_ATTR_COUNT, dynClassAttrs, 3, dynResAttrs, 1, 2, 0,
    true, false,
    {{0x18000, 1}, {0x10005, 23}, {0x18004, 3}, {0x10014, 7}, {0x10008, 16}},
};

const char *textOf(const rm_attribute_value_t &v)
{
    return v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
}

// The firmware check: this platform has no partition firmware, so the first check ends
// the periodic one.
void rtasCallBack(void *arg)
{
    rmsk::traceText(kTrace, "%s called: no partition firmware on this platform", "_RTASCallBack");
    static_cast<ManagementServerRccp *>(arg)->_setRTASPollingInterval(0);
}

struct Mutex {
    explicit Mutex(pthread_mutex_t *m) : m(m) { pthread_mutex_lock(m); }
    ~Mutex() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};

} // namespace

const rmsk::ClassValues &managementServerValues()
{
    return kValues;
}

bool validHostName(const char *name)
{
    if (!name)
        return false;
    const size_t n = strlen(name);
    if (n < 1 || n > 255)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

cu_error_t *msDefineFault(const rm_attribute_value_t *values, unsigned int count, int *type)
{
    bool given[MS_ATTR_COUNT] = {};
    *type = -1;
    for (unsigned int i = 0; i < count; ++i) {
        const rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        if (id < 0 || id >= MS_ATTR_COUNT)
            return pkg_common_error(0x10006, "defineResource", nullptr);
        const char *name = persResAttrs[id].pName;
        if (given[id])
            return pkg_error(0x18004, 3, "defineResource", nullptr, name);
        given[id] = true;
        if (v.rm_data_type != persResAttrs[id].dataType)
            return pkg_common_error(0x10014, "defineResource", nullptr);
        if (id == MS_ATTR_RESOURCE_HANDLE || id == MS_ATTR_NAME || id == MS_ATTR_VARIETY)
            return pkg_error(0x10006, 2, "defineResource", nullptr, name);
        if ((id == MS_ATTR_HOSTNAME || id == MS_ATTR_LOCAL_HOSTNAME) && !validHostName(v.rm_value.ptr_char))
            return pkg_error(0x18000, 7, "defineResource", nullptr, textOf(v), name);
        if (id == MS_ATTR_MANAGER_TYPE) {
            const char *t = textOf(v);
            if (strcmp(t, "NYL") == 0)
                *type = NYL_TYPE;
            else if (strcmp(t, "DKT") == 0)
                *type = DKT_TYPE;
            else
                return pkg_error(0x18000, 7, "defineResource", nullptr, t, name);
        }
    }
    for (int id : {MS_ATTR_HOSTNAME, MS_ATTR_MANAGER_TYPE})
        if (!given[id])
            return pkg_error(0x18006, 6, "defineResource", nullptr, persResAttrs[id].pName);
    return nullptr;
}

bool refreshInputValid(const zt_structured_data_t *input)
{
    return input && input->element_count == 2 && input->elements[0].data_type == ZT_CHAR_PTR &&
           input->elements[0].value.ptr_char && input->elements[0].value.ptr_char[0] &&
           input->elements[1].data_type == ZT_INT32 && input->elements[1].value.val_int32 == 0;
}

int updateACLFileEntries(const char *host, int operation, const std::vector<std::string> &classes,
                         const zt_uint64_t *nodeId)
{
    if (!host || !*host) {
        rmsk::traceText(kTrace, "Empty or NULL hostname passed\n");
        return 1;
    }
    // It becomes an identity of the file, which holds 128 characters: a longer one would be
    // written cut, naming another host.
    if (!validHostName(host) || strlen(host) + 5 > sizeof(StanzaEntry{}.HostName) - 1)
        return 1;
    char node[32] = "", rootNode[40] = "", hostComment[320], hostReadComment[320], nodeComment[160];
    const std::string rootHost = std::string("root@") + host;
    snprintf(hostComment, sizeof hostComment, "grant root on %s r/w access. Required for NYL to function - do not disable",
             host);
    snprintf(hostReadComment, sizeof hostReadComment, "everyone else on %s has read-only access", host);
    if (nodeId) {
        snprintf(node, sizeof node, "0x%016llx", static_cast<unsigned long long>(*nodeId));
        snprintf(rootNode, sizeof rootNode, "root@0x%016llx", static_cast<unsigned long long>(*nodeId));
        snprintf(nodeComment, sizeof nodeComment,
                 "grant root on node %s r/w access. Required for NYL to function - do not disable", node);
        rmsk::traceText(kTrace, "granting acces to NodeIDs %s and %s", rootNode, node);
    }
    std::vector<StanzaEntry> entries;
    std::vector<const char *> ids;
    auto entry = [&](const char *id, ACLFile::PermissionLevel level, const char *comment) {
        entries.emplace_back();
        entries.back().init(id, ACLFile::BOTH, level, comment);
        ids.push_back(id);
    };
    if (nodeId) {
        entry(rootNode, ACLFile::READ_WRITE, nodeComment);
        entry(node, ACLFile::READ, nodeComment);
    }
    entry(rootHost.c_str(), ACLFile::READ_WRITE, hostComment);
    entry(host, ACLFile::READ, hostReadComment);
    ACLFile acl;
    int rc = 0;
    for (const std::string &c : classes) {
        if (operation == 1) {
            rmsk::traceText(kTrace, "Removing access from host [%s] to class [%s]", host, c.c_str());
            rc |= acl.DeleteEntries(c.c_str(), ids.data(), static_cast<int>(ids.size()));
        } else {
            rmsk::traceText(kTrace, "Granting access from host [%s] to class [%s]", host, c.c_str());
            rc |= acl.AddOrUpdateEntries(c.c_str(), entries.data(), static_cast<int>(entries.size()));
        }
    }
    if (operation == 1)
        rc |= acl.DeleteEntries("OTHER", ids.data(), 1);
    const int refreshed = refreshdiz();
    if (refreshed != 0)
        rmsk::traceText(kTrace, "Error refreshing ztdiz : refreshdiz() returned %d", refreshed);
    return rc;
}

ManagementServerRccp::ManagementServerRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp)
{
    pthread_mutex_init(&_registry_mutex, nullptr);
    pthread_mutex_init(&_RTASPollingInterval_mutex, nullptr);
    loadResources();
    rmsk::traceText(kTrace, "%s called", "_initObj");
    _NodeID = rmcp->getNodeId();
    rmsk::traceText(kTrace, "setting _NodeID to 0x%016llx", static_cast<unsigned long long>(_NodeID));
    mcpClassStart(this, _NodeID);
    _setRTASPollingInterval(DefRTASPollingInterval);
    rtasCallBack(this);
}

ManagementServerRccp::~ManagementServerRccp()
{
    mcpClassEnd(this);
    // No firmware check may start on a class being destroyed; the scheduler's thread ends
    // with its member, before the mutexes, which are never destroyed for that reason.
    void *callback = nullptr;
    {
        Mutex hold(&_RTASPollingInterval_mutex);
        callback = _callback;
        _callback = nullptr;
    }
    if (callback)
        _scheduler.removeOperation(callback); // waits for a running check, which needs the mutex
}

rmsk::Rcp *ManagementServerRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new ManagementServerRcp(handle, this);
}

int ManagementServerRccp::_getMSCount(const char *host, int type)
{
    char *names[] = {persResAttrs[MS_ATTR_RESOURCE_HANDLE].pName};
    try {
        // The texts go in as values of the selection, never as its text.
        return rowsOf(getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host,
                                         msTypeNames[type == DKT_TYPE ? 0 : 1]));
    } catch (const std::exception &) {
        return -1;
    }
}

void ManagementServerRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                          rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTrace, "%s() called", "defineResource");
    int type = -1;
    if (cu_error_t *fault = msDefineFault(values, count, &type)) {
        refuseDefine(response, fault);
        return;
    }
    const char *host = nullptr;
    for (unsigned int i = 0; i < count; ++i)
        if (values[i].rm_attribute_id == MS_ATTR_HOSTNAME)
            host = values[i].rm_value.ptr_char;
    const int existing = _getMSCount(host, type);
    if (existing > 0) {
        rmsk::traceText(kTrace, "Resource already exists - aborting now");
        refuseDefine(response, pkg_error(4, 8, "defineResource", nullptr));
        return;
    }
    if (existing < 0) {
        rmsk::traceText(kTrace, "Unable to determine if resource exists - aborting now");
        refuseDefine(response, pkg_error(4, 10, "defineResource", nullptr));
        return;
    }
    // A client may not define a console: only the firmware check does, with its record.
    if (type == DKT_TYPE) {
        refuseDefine(response, pkg_error(7, 32, "defineResource", nullptr));
        return;
    }
    // The manage request and key exchange are not built: nothing is granted or stored.
    rmsk::traceText(kTrace, "manage request with %s not available in this build", host);
    refuseDefine(response, pkg_error(7, 26, "defineResource", nullptr, host));
}

void ManagementServerRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                             zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTrace, "%s called", "undefineResources");
    rmsk::UndefinedHandles gone(this);
    bool removed = false;
    {
        rmsk::TableWriteLock hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            RMRcp *rcp = findRcpByHandle(&handles[i]);
            if (!rcp) {
                cu_error_t *e = pkg_common_error(0x10008, "undefineResource", nullptr);
                response->undefineResourcesResponse(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            try {
                getTable()->deleteRows("ResourceHandle==$RH", &handles[i]);
            } catch (const std::exception &ex) {
                cu_error_t *e = RMMapExceptionToError(ex);
                response->undefineResourcesResponse(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            rcp->deleteRcp();
            gone.add(&handles[i]);
            removed = true;
            response->undefineResourcesResponse(&handles[i], nullptr);
        }
    }
    response->responseComplete();
    if (removed) {
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    gone.flush();
}

void ManagementServerRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (action == 0) {
        _RefreshNodeInfo_Action(response, input);
    } else if (action == 1) {
        _SetRTASPollingInterval_Action(response, input);
    } else {
        cu_error_t *e = pkg_common_error(0x1000e, "invokeClassAction", nullptr);
        response->actionErrorResponse(action, e);
        cu_rel_error_1(e);
    }
    response->responseComplete();
}

void ManagementServerRccp::_setRTASPollingInterval(int seconds)
{
    void *old = nullptr;
    {
        Mutex hold(&_RTASPollingInterval_mutex);
        if (seconds < 0 || seconds == _RTASPollingInterval)
            return;
        _RTASPollingInterval = seconds;
        old = _callback;
        _callback = seconds > 0 ? _scheduler.addOperation("_RTASCallBack", rtasCallBack, this,
                                                           static_cast<zt_uint32_t>(seconds) * 1000u)
                                : nullptr;
    }
    // Removed outside the mutex: removing a running check waits for it, and the check
    // itself sets the interval.
    if (old)
        _scheduler.removeOperation(old);
}

int ManagementServerRccp::pollingInterval()
{
    Mutex hold(&_RTASPollingInterval_mutex);
    return _RTASPollingInterval;
}

namespace {

void answerInt(RMActionResponse *response, int action, zt_int32_t value)
{
    std::vector<unsigned char> block(offsetof(zt_structured_data_t, elements) + sizeof(zt_structured_data_element_t));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(block.data());
    sd->element_count = 1;
    sd->elements[0].data_type = ZT_INT32;
    sd->elements[0].value.val_int32 = value;
    response->actionResponse(action, sd);
}

void answerError(RMActionResponse *response, int action, cu_error_t *e)
{
    response->actionErrorResponse(action, e);
    cu_rel_error_1(e);
}

} // namespace

void ManagementServerRccp::_SetRTASPollingInterval_Action(RMActionResponse *response, zt_structured_data_t *input)
{
    if (!pollingInputValid(input))
        return;
    const int value = input->elements[0].value.val_int32;
    if (value < -1) {
        rmsk::traceText(kTrace, "Invalid value %d passed, ignoring", value);
        answerError(response, 1, pkg_error(0x18006, 15, "_SetRTASPollingInterval_Action", nullptr,
                                           "SetRTASPollingInterval"));
        return;
    }
    if (value == 0 || value >= 5)
        _setRTASPollingInterval(value);
    answerInt(response, 1, pollingInterval());
}

void ManagementServerRccp::_RefreshNodeInfo_Action(RMActionResponse *response, zt_structured_data_t *input)
{
    if (!refreshInputValid(input)) {
        answerError(response, 0, pkg_error(0x18006, 15, "_RefreshNodeInfo_Action", nullptr, "RefreshNodeInfo"));
        return;
    }
    const char *host = input->elements[0].value.ptr_char;
    rmsk::traceText(kTrace, "Got %d values, refreshing for hostname [%s] and operation %d",
                    static_cast<int>(input->element_count), host, 0);
    // Every stored server would repeat the exchange, which is not built: each is answered
    // 2652-018, and the action ends with 1 as it does when single servers fail.
    char *names[] = {persResAttrs[MS_ATTR_HOSTNAME].pName};
    std::vector<std::string> hosts;
    try {
        RMTable *rows = strcmp(host, "*") == 0
                            ? getTable()->select(names, 1, "Variety>=0")
                            : getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host, "NYL");
        const int n = rowsOf(rows);
        for (int i = 0; i < n; ++i)
            hosts.push_back(host);
    } catch (const std::exception &) {
        rmsk::traceText(kTrace, "No resources found");
    }
    for (const std::string &h : hosts)
        answerError(response, 0, pkg_error(19, 19, "_RefreshNodeInfo_Action", nullptr, h.c_str(), ""));
    answerInt(response, 0, 1);
}

ManagementServerRcp::ManagementServerRcp(const zt_resource_handle_t *handle, rmsk::Rccp *rccp)
    : rmsk::Rcp(handle, rccp)
{
}

cu_error_t *msSetValueFault(const rm_attribute_value_t &value)
{
    const int id = value.rm_attribute_id;
    if (id == MS_ATTR_HOSTNAME || id == MS_ATTR_MANAGER_TYPE)
        return pkg_error(0x10005, 23, "setAttributeValues", nullptr, persResAttrs[id].pName);
    if (id == MS_ATTR_LOCAL_HOSTNAME && !validHostName(value.rm_value.ptr_char))
        return pkg_error(0x18000, 7, "setAttributeValues", nullptr, textOf(value), persResAttrs[id].pName);
    return nullptr;
}

cu_error_t *ManagementServerRcp::checkSetValue(rm_attribute_value_t *value)
{
    return msSetValueFault(*value);
}

} // namespace nylagent
