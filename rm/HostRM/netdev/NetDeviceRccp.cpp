// The network device classes: the harvest that keeps one resource per interface of the
// class's prefix, and the counters of each. Within a harvest each object's flags go from
// "not seen" to "created" or "found"; the scan that follows undefines the objects left at
// "not seen" and resets the flags. The scan works on a list of the objects taken (and
// reserved) under the class's list lock, so that undefining one never runs under it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <RMValue.h>
#include <rm_pkgerr.h>
#include <sysstat.h>

#include "NetDeviceRccp.h"

using namespace kestiv_rmf;

namespace hostrm {

namespace {

enum : unsigned int {
    kTraceHarvest = 320,
    kTraceMonitor = 321,
    kTraceReport = 322,
    kTraceError = 323,
};

constexpr unsigned int kUndefineBatch = 16;

zt_uint32_t g_one = 1;
char g_family[] = "Network";

RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
    {const_cast<char *>("DeviceFamily"), ZT_CHAR_PTR, nullptr, g_family, 0, 0x21},
};
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
};
RMDynAttrDef dynResAttrs[NETDEV_DYN_COUNT] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 0},
    {const_cast<char *>("RecErrorRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("RecDropRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("XmitDropRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("XmitErrorRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("XmitOverflowRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("RecByteRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("RecPacketRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("XmitByteRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("XmitPacketRate"), ZT_INT64, nullptr, DIZ_COUNTER, 1},
    {const_cast<char *>("RecErrors"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("RecDrops"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("XmitDrops"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("XmitErrors"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("XmitOverflows"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("RecBytes"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("RecPackets"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("XmitBytes"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
    {const_cast<char *>("XmitPackets"), ZT_INT64, nullptr, DIZ_QUANTITY, 1},
};

const rmsk::ErrorTable kErrors = {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 3}};

#define DEVICE_CLASS(name)                                                                                          \
    {                                                                                                               \
        name, persClassAttrs, 2, persResAttrs, 4, classEvents, 3, dynResAttrs, NETDEV_DYN_COUNT, 2,                \
            NETDEV_DYN_CONFIG_CHANGED, true, false, kErrors                                                         \
    }
const rmsk::ClassValues kClasses[] = {
    DEVICE_CLASS("QOR.ATMDevice"),
    DEVICE_CLASS("QOR.EthernetDevice"),
    DEVICE_CLASS("QOR.FDDIDevice"),
    DEVICE_CLASS("QOR.TokenRingDevice"),
};
#undef DEVICE_CLASS

bool sampled(int id)
{
    return dynResAttrs[id].varType == DIZ_COUNTER || dynResAttrs[id].varType == DIZ_QUANTITY;
}

// The counter of a dynamic id (1..18: the rate and the total of ids k and k + 9 are one
// counter) in a record.
zt_int64_t counterOf(int id, mt_nddstat *r)
{
    const int k = id > 9 ? id - 9 : id;
    switch (k) {
    case 1: return mt_get_nddstat_ierrors(r);
    case 2: return mt_get_nddstat_ipackets_drop(r);
    case 3: return mt_get_nddstat_opackets_drop(r);
    case 4: return mt_get_nddstat_oerrors(r);
    case 5: return mt_get_nddstat_xmitque_ovf(r);
    case 6: return mt_get_nddstat_ibytes(r);
    case 7: return mt_get_nddstat_ipackets(r);
    case 8: return mt_get_nddstat_obytes(r);
    default: return mt_get_nddstat_opackets(r);
    }
}

// The objects of a class, each reserved until the list goes.
struct Held {
    std::vector<RMRcp *> rcps;
    explicit Held(RMRccp *rccp)
    {
        rccp->enumerateRcps(
            [](void *arg, RMRcp *rcp, int) {
                rcp->reserve();
                static_cast<std::vector<RMRcp *> *>(arg)->push_back(rcp);
                return 1;
            },
            &rcps);
    }
    ~Held()
    {
        for (RMRcp *r : rcps)
            r->unreserve();
    }
};

} // namespace

const rmsk::ClassValues *deviceValues(const char *className)
{
    for (const rmsk::ClassValues &v : kClasses) {
        if (className && strcmp(v.className, className) == 0)
            return &v;
    }
    return nullptr;
}

// ---- the class ----

NetDeviceRccp::NetDeviceRccp(const char *className, rm_object_type, rmsk::Rmcp *rmcp, const char *resourceTable,
                             const char *classTable, const char *prefix)
    : rmsk::Rccp(deviceValues(className), rmcp), itsServices(servicesOf(rmcp)), itsResourcePath(resourceTable),
      itsClassPath(classTable), itsMonitor(nullptr), itsPrefix(std::string(prefix).substr(0, 7))
{
    RMTableMetadata *meta = getTable()->getMetadata(0);
    try {
        const int rows = meta ? meta->number_of_rows : 0;
        for (int i = 0; i < rows; ++i) {
            zt_value_t h, n;
            h.ptr_rsrc_handle = nullptr;
            n.ptr_char = nullptr;
            getTable()->getFieldsByIndexV(i, 2, "ResourceHandle", &h, "Name", &n);
            char *sys = nullptr;
            const int rc = itsServices->convUtf8ToSys(n.ptr_char ? n.ptr_char : "", &sys);
            // Without a converter the stored name (an interface name, ASCII) is taken as it is.
            std::string name = rc == 0 && sys ? sys : rc == 17 && n.ptr_char ? n.ptr_char : "";
            free(sys);
            free(n.ptr_char);
            if (rc != 0 && rc != 17) {
                free(h.ptr_rsrc_handle);
                throw RMOperError("NetDeviceRccp::NetDeviceRccp", __LINE__, __FILE__, "convUtf8ToSys", rc);
            }
            if (h.ptr_rsrc_handle) {
                try {
                    new NetDeviceRcp(h.ptr_rsrc_handle, this, name.c_str());
                } catch (...) {
                    free(h.ptr_rsrc_handle);
                    throw;
                }
                free(h.ptr_rsrc_handle);
            }
        }
    } catch (...) {
        getTable()->freeMetadata(meta);
        throw;
    }
    getTable()->freeMetadata(meta);
    doHarvest();
    itsMonitor = new RMMonitor();
}

NetDeviceRccp::~NetDeviceRccp()
{
    deleteExact(itsMonitor);
    itsMonitor = nullptr;
}

rmsk::Rcp *NetDeviceRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new NetDeviceRcp(handle, this, "");
}

void NetDeviceRccp::refreshConfig(RMSimpleResponse *response)
{
    try {
        doHarvest();
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceError, "refreshConfig", __LINE__, __FILE__, err);
        response->simpleResponse(err);
        cu_rel_error_1(err);
        return;
    }
    response->simpleResponse(nullptr);
}

NetDeviceRcp *NetDeviceRccp::findRcpByName(const char *name)
{
    Held all(this);
    for (RMRcp *r : all.rcps) {
        auto *d = static_cast<NetDeviceRcp *>(r);
        if (d->getName() == name)
            return d;
    }
    return nullptr;
}

void NetDeviceRccp::processDevice(const char *name, zt_uint64_t handle, int *created)
{
    if (strncmp(name, itsPrefix.c_str(), itsPrefix.size()) != 0)
        return;
    NetDeviceRcp *found = findRcpByName(name);
    if (found) {
        found->setHarvestFlags(NetDeviceRcp::kFound);
        found->setKernelHandle(handle);
        return;
    }
    char *utf8 = nullptr;
    const int rc = itsServices->convSysToUtf8(name, &utf8);
    const std::string stored = rc == 0 && utf8 ? utf8 : name;
    free(utf8);
    zt_resource_handle_t h;
    makeResourceHandles(0, 1, 1, &h);
    auto *rcp = new NetDeviceRcp(&h, this, name);
    zt_uint64_t nodeId = getRmcp()->getNodeId();
    zt_array_t *nodes = nullptr;
    try {
        nodes = RMMakeArray(ZT_UINT64, 1, &nodeId);
        zt_value_t v[4];
        v[0].ptr_rsrc_handle = &h;
        v[1].ptr_char = const_cast<char *>(stored.c_str());
        v[2].val_uint64 = 0;
        v[2].val_uint32 = 1;
        v[3].ptr_array = nodes;
        char *names[4] = {persResAttrs[1].pName, persResAttrs[0].pName, persResAttrs[2].pName, persResAttrs[3].pName};
        zt_value_t *places[4] = {&v[0], &v[1], &v[2], &v[3]};
        zt_data_type_t types[4] = {ZT_RSRC_HANDLE_PTR, ZT_CHAR_PTR, ZT_UINT32, ZT_UINT64_ARRAY};
        getTable()->addRow(names, places, types, 4);
    } catch (...) {
        free(nodes);
        rcp->deleteRcp();
        throw;
    }
    free(nodes);
    rmsk::traceText(kTraceHarvest, "%s: %s is new", values().className, name);
    rcp->setHarvestFlags(NetDeviceRcp::kCreated);
    rcp->setKernelHandle(handle);
    ++*created;
}

void NetDeviceRccp::doHarvest()
{
    int count = 0;
    if (int rc = mt_get_num_nddstats(&count); rc != 0)
        throw RMOperError("NetDeviceRccp::doHarvest", __LINE__, __FILE__, "get_num_nddstats", rc);
    std::vector<mt_nddstat> records;
    int seen = 0;
    for (;;) {
        const int capacity = count + 5;
        try {
            records.assign(static_cast<size_t>(capacity), mt_nddstat{});
        } catch (const std::bad_alloc &) {
            throw RMOperError("NetDeviceRccp::doHarvest", __LINE__, __FILE__, "malloc",
                              capacity * mt_get_nddstat_size());
        }
        if (int rc = mt_get_nddstats(records.data(), capacity, &seen); rc != 0)
            throw RMOperError("NetDeviceRccp::doHarvest", __LINE__, __FILE__, "get_nddstats", rc);
        if (seen < capacity)
            break;
        count = seen; // lines were added meanwhile: again with room for all
    }
    int created = 0, removed = 0;
    for (int i = 0; i < seen; ++i)
        processDevice(mt_get_nddstat_name(records.data(), i), mt_get_nddstat_handle(records.data(), i), &created);

    // The scan: the objects left unseen are undefined, the bound ones announced in batches.
    std::vector<zt_resource_handle_t> batch;
    auto announce = [&] {
        if (batch.empty())
            return;
        std::vector<zt_resource_handle_t *> ptrs;
        for (zt_resource_handle_t &h : batch)
            ptrs.push_back(&h);
        notifyResourcesUndefined(ptrs.data(), static_cast<unsigned int>(ptrs.size()));
        batch.clear();
    };
    {
        Held all(this);
        for (RMRcp *r : all.rcps) {
            auto *d = static_cast<NetDeviceRcp *>(r);
            if (d->getHarvestFlags() == NetDeviceRcp::kNotSeen) {
                zt_resource_handle_t h = *d->getResourceHandle();
                getTable()->deleteRows("ResourceHandle == $RH", &h);
                if (d->isBoundTo()) {
                    if (batch.size() == kUndefineBatch)
                        announce();
                    batch.push_back(h);
                }
                rmsk::traceText(kTraceHarvest, "%s: %s is gone", values().className, d->getName().c_str());
                d->leaveMonitor();
                d->deleteRcp();
                ++removed;
            }
            d->setHarvestFlags(NetDeviceRcp::kNotSeen);
        }
    }
    announce();
    rmsk::traceText(kTraceHarvest, "%s: %d lines, %d resources made, %d removed", values().className, seen, created,
                    removed);
    if (created > 0) {
        int id = 0;
        reportDynAttributeValues(&id, 1, nullptr);
    }
    if (removed > 0) {
        int id = 1;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

// ---- the resource ----

NetDeviceRcp::NetDeviceRcp(const zt_resource_handle_t *handle, NetDeviceRccp *rccp, const char *systemName)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsFlags(kNotSeen), itsName(systemName ? systemName : ""),
      itsKernelHandle(0)
{
}

void NetDeviceRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                                unsigned int count)
{
    std::vector<int> collected;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        if (id < 0 || id >= NETDEV_DYN_COUNT) {
            cu_error_t *err = itsRccp->errorOf(kErrors.invalidId);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (sampled(id)) {
            try {
                itsRccp->getMonitor()->addRcpAttribute(this, items[i].rm_reporting_interval, id, 0);
            } catch (const std::exception &e) {
                cu_error_t *err = RMMapExceptionToError(e);
                rmsk::traceError(kTraceMonitor, "addRcpAttribute", __LINE__, __FILE__, err);
                response->attributeValueErrorResponse(id, err);
                cu_rel_error_1(err);
                continue;
            }
        }
        monitoring().set(id);
        collected.push_back(id);
    }
    if (!collected.empty()) {
        // Every id started gets its value or an error: a device whose interface is gone
        // (or not yet found) has no counters, and the start of their monitoring is
        // answered 0x1000a (no such resource) and undone.
        std::vector<int> answered;
        report(collected.data(), static_cast<unsigned int>(collected.size()), response, &answered);
        for (int id : collected) {
            if (std::find(answered.begin(), answered.end(), id) != answered.end())
                continue;
            cu_error_t *err = pkg_common_error(0x1000a, "startMonitoringResourceAttrs", nullptr);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            if (sampled(id))
                itsRccp->getMonitor()->removeRcpAttribute(this, id);
            monitoring().clear(id);
        }
    }
    response->responseComplete();
}

void NetDeviceRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= NETDEV_DYN_COUNT) {
            cu_error_t *err = itsRccp->errorOf(kErrors.invalidId);
            rmsk::traceError(kTraceMonitor, "stopMonitoringResourceAttrs", __LINE__, __FILE__, err);
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (monitoring().test(id)) {
            if (sampled(id))
                itsRccp->getMonitor()->removeRcpAttribute(this, id);
            monitoring().clear(id);
        }
        response->attributeIdResponse(id, nullptr);
    }
    response->responseComplete();
}

NetDeviceRcp::~NetDeviceRcp()
{
    leaveMonitor();
}

void NetDeviceRcp::leaveMonitor()
{
    RMMonitor *m = itsRccp->getMonitor();
    for (int id = 1; id < NETDEV_DYN_COUNT; ++id) {
        if (!monitoring().test(id))
            continue;
        try {
            if (m)
                m->removeRcpAttribute(this, id);
        } catch (...) {
        }
        monitoring().clear(id);
    }
}

void NetDeviceRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    report(ids, count, response, nullptr);
}

void NetDeviceRcp::report(int *ids, unsigned int count, RMAttributeValueResponse *response,
                          std::vector<int> *answered)
{
    mt_nddstat record;
    bool fetched = false, have = false;
    std::vector<rm_attribute_value_t> out;
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= NETDEV_DYN_COUNT || !monitoring().test(id))
            continue;
        bool seen = false;
        for (int t : taken)
            seen = seen || t == id;
        if (seen)
            continue;
        taken.push_back(id);
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = dynResAttrs[id].dataType;
        v.rm_value.val_uint64 = 0;
        if (id == NETDEV_DYN_CONFIG_CHANGED) {
            v.rm_value.val_uint32 = takePendingConfigChanged();
            out.push_back(v);
            continue;
        }
        if (!fetched) {
            fetched = true;
            const zt_uint64_t handle = getKernelHandle();
            if (handle != 0) {
                // A cleared record: a name left empty means the interface's line is gone.
                memset(&record, 0, sizeof record);
                const int rc = mt_get_nddstat(&record, handle);
                if (rc != 0)
                    rmsk::traceText(kTraceReport, "%s: mt_get_nddstat %d", itsName.c_str(), rc);
                have = rc == 0 && record.name[0] != '\0';
            }
        }
        if (!have)
            continue;
        v.rm_value.val_int64 = counterOf(id, &record);
        out.push_back(v);
    }
    if (answered) {
        for (const rm_attribute_value_t &v : out)
            answered->push_back(v.rm_attribute_id);
    }
    if (out.empty())
        return;
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
}

} // namespace hostrm
