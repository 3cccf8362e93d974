// The hardware control points (see HwCtrlPointRccp.h): made and removed as nodes name
// them, each polling its plug-in for its nodes' power status.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include <RMValue.h>

#include "HwCtrlPointRccp.h"
#include "NodeHwCtrlRccp.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("PowerMethod"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("PollingInterval"), ZT_UINT32, nullptr, nullptr, 0, 0x0b},
};

const rmsk::ClassValues kValues = {
    "QOR.HwCtrlPoint", classVariety, 1, persResAttrs, 6, classDynAttrs, 3, resConfigChanged, 1,
    kClassConfigChanged, 0, true, false, kCommonErrors,
};

constexpr zt_uint32_t kMinPollingInterval = 30;

// Closes a result table of a select however the scope ends.
struct Selected {
    RMTree *tree;
    RMBaseTable *table;
    ~Selected()
    {
        if (table)
            tree->closeTable(table);
    }
};

void freeRequest(hwcp_t *request)
{
    hwcp_node_t *n = request->nodes;
    while (n) {
        hwcp_node_t *next = n->next;
        free(n->hostname);
        free(n->nodeid);
        free(n->result);
        if (n->error)
            cu_rel_error_1(n->error);
        free(n);
        n = next;
    }
    free(request->name);
    request->name = nullptr;
    request->nodes = nullptr;
}

// The status a poll's answer for one node gives.
zt_uint32_t statusOf(const hwcp_node_t &node)
{
    if (node.error || !node.result)
        return kPowerUnknown;
    if (strcmp(node.result, "on") == 0)
        return kPowerOn;
    if (strcmp(node.result, "off") == 0)
        return kPowerOff;
    return kPowerUnknown;
}

} // namespace

const rmsk::ClassValues &hwCtrlPointValues()
{
    return kValues;
}

zt_uint32_t powerStatusOf(const hwcp_node_t &node)
{
    return statusOf(node);
}

void freeHwcpRequest(hwcp_t *request)
{
    freeRequest(request);
}

HwCtrlPointRccp::HwCtrlPointRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : DmsRccp(&kValues, rmcp), itsScheduler(makeScheduler())
{
    preloadPalvatron();
    loadResources();
    notification().clearAll();
    monitoring().clearAll();
}

HwCtrlPointRccp::~HwCtrlPointRccp()
{
    delete itsScheduler;
    itsScheduler = nullptr;
}

rmsk::Rcp *HwCtrlPointRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new HwCtrlPointRcp(handle, this);
}

HwCtrlPointRcp *HwCtrlPointRccp::hwCtrlPointExists(const char *name, const char *method, cu_error_t **err)
{
    *err = nullptr;
    try {
        char *names[] = {const_cast<char *>("Name"), const_cast<char *>("PowerMethod"),
                         const_cast<char *>("ResourceHandle")};
        // Both values bound through conversions: a name is never read as selection text.
        Selected sel{getSkRmcp()->getTree(), getTable()->select(names, 3, "Name==$S && PowerMethod==$S",
                                                                name ? name : "", method ? method : "")};
        RMTableMetadata *meta = sel.table->getMetadata(0);
        const int rows = meta ? static_cast<int>(meta->number_of_rows) : 0;
        sel.table->freeMetadata(meta);
        if (rows < 1)
            return nullptr;
        zt_value_t h;
        h.ptr_rsrc_handle = nullptr;
        sel.table->getFieldByIndex(0, "ResourceHandle", &h);
        std::unique_ptr<zt_resource_handle_t, decltype(&free)> handle(h.ptr_rsrc_handle, free);
        return handle ? static_cast<HwCtrlPointRcp *>(findAndReserveRcp(handle.get())) : nullptr;
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return nullptr;
    }
}

int HwCtrlPointRccp::createOrUpdateHwCtrlPointRsrc(const char *name, const char *method, const char *hostname,
                                                   cu_error_t **err)
{
    // One change of the control points at a time: two nodes naming a new point at once
    // make one.
    std::lock_guard<std::mutex> members(itsMembers);

    HwCtrlPointRcp *rcp = hwCtrlPointExists(name, method, err);
    if (*err)
        return -1;
    if (rcp) {
        const int rc = rcp->addNodeToList(hostname);
        rcp->unreserve();
        if (rc != 0) {
            *err = pkg_common_error(0x10001, "createOrUpdateHwCtrlPointRsrc", nullptr);
            return -1;
        }
        return 0;
    }
    zt_resource_handle_t handle{};
    makeResourceHandles(0, 1, 1, &handle);
    std::unique_ptr<zt_array_t, decltype(&free)> nodes(
        RMMakeArrayImm(ZT_UINT64, 1, static_cast<zt_uint64_t>(getRmcp()->getNodeId())), free);
    zt_value_t h, variety, n, ids, m, interval;
    h.ptr_rsrc_handle = &handle;
    variety.val_uint64 = 0;
    variety.val_uint32 = 1;
    n.ptr_char = const_cast<char *>(name);
    ids.ptr_array = nodes.get();
    m.ptr_char = const_cast<char *>(method);
    interval.val_uint64 = 0;
    interval.val_uint32 = kDefaultPollingInterval;
    getTable()->addRowV(6, "ResourceHandle", &h, ZT_RSRC_HANDLE_PTR, "Variety", &variety, ZT_UINT32, "Name", &n,
                        ZT_CHAR_PTR, "NodeIDs", &ids, ZT_UINT64_ARRAY, "PowerMethod", &m, ZT_CHAR_PTR,
                        "PollingInterval", &interval, ZT_UINT32);
    HwCtrlPointRcp *made = nullptr;
    try {
        made = new HwCtrlPointRcp(&handle, this);
    } catch (const std::bad_alloc &) {
        throw RMOperError("HwCtrlPointRccp::createOrUpdateHwCtrlPointRsrc", __LINE__, __FILE__,
                          "new HwCtrlPointRcp", 0);
    }
    made->setPollingInterval(kDefaultPollingInterval);
    made->addNodeToList(hostname);
    int id = kResourceDefined;
    reportDynAttributeValues(&id, 1, nullptr);
    return 0;
}

int HwCtrlPointRccp::removeNodeFromHwCtrlPoint(const char *name, const char *method, const char *hostname,
                                               cu_error_t **err)
{
    std::lock_guard<std::mutex> members(itsMembers);

    HwCtrlPointRcp *rcp = hwCtrlPointExists(name, method, err);
    if (*err)
        return -1;
    if (!rcp)
        return 0;
    rcp->removeNodeFromList(hostname);
    if (!rcp->nodeListEmpty()) {
        rcp->unreserve();
        return 0;
    }
    try {
        getTable()->deleteRows("ResourceHandle == $RH", rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        rcp->unreserve();
        return -1;
    }
    resourceRemoved(rcp); // a pending poll's reference keeps it until that poll ends
    return 0;
}

HwCtrlPointRcp::HwCtrlPointRcp(const zt_resource_handle_t *handle, HwCtrlPointRccp *rccp)
    : DmsRcp(handle, rccp), itsInterval(kDefaultPollingInterval), itsPending(nullptr), itsPolling(false), itsDue(0)
{
    pthread_mutex_init(&itsMutex, nullptr);
    itsInterval.store(getPollingIntervalAttrValue());
    if (char *method = getCurStrAttrValue(HWCP_POWER_METHOD)) {
        if (*method)
            loadPlugin(method, &itsPlugin);
        free(method);
    }
    reserve(); // the scheduler's reference
    pthread_mutex_lock(&itsMutex);
    itsPolling = true;
    pthread_mutex_unlock(&itsMutex);
    schedulePowerStatusUpdates();
}

HwCtrlPointRcp::~HwCtrlPointRcp()
{
    unloadPlugin(&itsPlugin);
    pthread_mutex_destroy(&itsMutex);
}

int HwCtrlPointRcp::addNodeToList(const char *hostname)
{
    pthread_mutex_lock(&itsMutex);
    int rc = 0;
    try {
        if (std::find(itsNodes.begin(), itsNodes.end(), hostname) == itsNodes.end())
            itsNodes.emplace_back(hostname);
    } catch (const std::bad_alloc &) {
        rc = 1;
    }
    pthread_mutex_unlock(&itsMutex);
    return rc;
}

int HwCtrlPointRcp::removeNodeFromList(const char *hostname)
{
    pthread_mutex_lock(&itsMutex);
    auto it = std::find(itsNodes.begin(), itsNodes.end(), hostname);
    if (it != itsNodes.end())
        itsNodes.erase(it);
    pthread_mutex_unlock(&itsMutex);
    return 0;
}

std::vector<std::string> HwCtrlPointRcp::nodeList()
{
    pthread_mutex_lock(&itsMutex);
    std::vector<std::string> copy;
    try {
        copy = itsNodes;
    } catch (const std::bad_alloc &) {
    }
    pthread_mutex_unlock(&itsMutex);
    return copy;
}

bool HwCtrlPointRcp::nodeListEmpty()
{
    pthread_mutex_lock(&itsMutex);
    const bool empty = itsNodes.empty();
    pthread_mutex_unlock(&itsMutex);
    return empty;
}

char *HwCtrlPointRcp::getCurStrAttrValue(int id)
{
    return id > 16 ? nullptr : stringAttr(id);
}

zt_uint32_t HwCtrlPointRcp::getPollingIntervalAttrValue()
{
    try {
        zt_value_t key, v;
        key.ptr_rsrc_handle = getResourceHandle();
        v.val_uint64 = kDefaultPollingInterval;
        getRccp()->getTable()->getFieldByKey(key, ZT_RSRC_HANDLE_PTR, "PollingInterval", &v);
        return v.val_uint32;
    } catch (const std::exception &) {
        return kDefaultPollingInterval;
    }
}

void HwCtrlPointRcp::schedulePowerStatusUpdates()
{
    pthread_mutex_lock(&itsMutex);
    const zt_uint32_t interval = itsInterval.load();
    if (!isDeleted() && interval != 0 && itsPlugin.loaded()) {
        timespec due;
        getCurrentTime(&due);
        due.tv_sec += interval;
        try {
            itsPending = getHwRccp()->scheduler()->addAt("powerStatusUpdate", powerStatusUpdate, this, due);
            itsDue = due.tv_sec;
            pthread_mutex_unlock(&itsMutex);
            return;
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(340, "schedulePowerStatusUpdates", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
    }
    itsPending = nullptr;
    itsPolling = false;
    pthread_mutex_unlock(&itsMutex);
    unreserve(); // polling ends; the resource may be gone now
}

void HwCtrlPointRcp::powerStatusUpdate(void *arg)
{
    static_cast<HwCtrlPointRcp *>(arg)->poll();
}

void HwCtrlPointRcp::poll()
{
    timespec now;
    getCurrentTime(&now);
    pthread_mutex_lock(&itsMutex);
    if (now.tv_sec < itsDue) {
        // A poll moved by a change of the interval that had already begun to run when it
        // was removed: the one at the new due time is pending, this one ends here.
        pthread_mutex_unlock(&itsMutex);
        return;
    }
    itsPending = nullptr;
    pthread_mutex_unlock(&itsMutex);

    if (!isDeleted() && itsInterval.load() != 0 && itsPlugin.loaded())
        pollNodes();
    schedulePowerStatusUpdates();
}

void HwCtrlPointRcp::pollNodes()
{
    auto *nodes = dynamic_cast<NodeHwCtrlRccp *>(getRmcp()->findRccpByName("QOR.NodeHwCtrl"));
    const std::vector<std::string> hosts = nodeList();
    if (!nodes || hosts.empty())
        return;
    hwcp_t request{};
    request.name = getCurStrAttrValue(HWCP_NAME);
    if (!request.name) {
        dmsrminfo_trace("POWERSTATUSUPDATE: Could not allocate space for hwcp_t.");
        return;
    }
    hwcp_node_t **tail = &request.nodes;
    for (const std::string &host : hosts) {
        cu_error_t *err = nullptr;
        NodeHwCtrlRcp *node = nodes->hostnameExists(host.c_str(), &err);
        if (err)
            cu_rel_error_1(err);
        if (!node)
            continue;
        auto *rec = static_cast<hwcp_node_t *>(calloc(1, sizeof(hwcp_node_t)));
        if (rec) {
            rec->hostname = node->getHostName();
            rec->nodeid = node->getCurStrAttrValue(NHC_HW_CONTROL_NODE_ID);
        }
        node->unreserve();
        if (!rec || !rec->hostname) {
            if (rec) {
                free(rec->nodeid);
                free(rec);
            }
            dmsrminfo_trace("POWERSTATUSUPDATE: Could not allocate space for hwcp_t.");
            freeRequest(&request);
            return;
        }
        *tail = rec;
        tail = &rec->next;
    }
    if (!request.nodes) {
        freeRequest(&request);
        return;
    }
    hc_action_t action = itsPlugin.action;
    onOwnThread([&] { return action(const_cast<char *>("query"), &request); });

    std::vector<std::string> changed;
    for (hwcp_node_t *n = request.nodes; n; n = n->next) {
        NodeHwCtrlRcp *node = nodes->hostnameExists(n->hostname, nullptr);
        if (!node)
            continue;
        if (n->error) {
            char *text = nullptr;
            cu_get_errmsg_1(n->error, &text);
            dmsrminfo_trace("POWERSTATUSUPDATE: Error polling node: %s, %s.", n->hostname, text ? text : "");
            cu_rel_errmsg_1(text);
        }
        if (node->updatePowerStatus(statusOf(*n)))
            changed.emplace_back(n->hostname);
        node->unreserve();
    }
    if (!changed.empty())
        nodes->powerStatusChanged(changed);
    freeRequest(&request);
}

cu_error_t *HwCtrlPointRcp::checkSetValue(rm_attribute_value_t *value)
{
    if (value->rm_attribute_id == HWCP_POLLING_INTERVAL && value->rm_value.val_uint32 > 0 &&
        value->rm_value.val_uint32 < kMinPollingInterval)
        value->rm_value.val_uint32 = kMinPollingInterval;
    return nullptr;
}

void HwCtrlPointRcp::setWritten(const rm_attribute_value_t *values, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        if (values[i].rm_attribute_id != HWCP_POLLING_INTERVAL)
            continue;
        const zt_uint32_t seconds = values[i].rm_value.val_uint32;
        pthread_mutex_lock(&itsMutex);
        const zt_uint32_t before = itsInterval.exchange(seconds);
        bool start = false;
        if (before == 0 && seconds != 0) {
            if (!itsPolling) {
                itsPolling = true;
                start = true;
            } else if (itsPending) {
                // The stopping poll still pending moves to one new interval from now: one
                // pending poll, not a second beside it.
                timespec due;
                getCurrentTime(&due);
                due.tv_sec += seconds;
                try {
                    Scheduler *sched = getHwRccp()->scheduler();
                    sched->remove(itsPending);
                    itsPending = sched->addAt("powerStatusUpdate", powerStatusUpdate, this, due);
                    itsDue = due.tv_sec;
                } catch (const std::exception &e) {
                    cu_error_t *err = RMMapExceptionToError(e);
                    rmsk::traceError(341, "setAttributeValues", __LINE__, __FILE__, err);
                    cu_rel_error_1(err);
                }
            }
            // A poll running now schedules the next one with the new interval.
        }
        pthread_mutex_unlock(&itsMutex);
        if (start) {
            reserve();
            schedulePowerStatusUpdates();
        }
    }
}

} // namespace dmsrm
