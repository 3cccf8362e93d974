// The resource control point: the counted lifetime, the flag bits, the attribute reads
// by the resource's handle, changes through the class's versioned-update object (an
// aggregate's NodeIDs re-forms its constituents) and the notifications.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include <RMAttrDefs.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMMonitor.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMVerUpd.h>
#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>

#include "rmf_control_internal.h"
#include "rmf_internal.h"

namespace kestiv_rmf {

namespace {

constexpr zt_uint32_t kDeleted = 0x80000000u;

class Hold {
public:
    explicit Hold(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Hold() { pthread_mutex_unlock(m_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    pthread_mutex_t *m_;
};

void release(cu_error_t *&err)
{
    if (err)
        cu_rel_error_1(err);
    err = nullptr;
}

} // namespace

struct RMRcp::RMRcpData {
    void *token = nullptr;
    RMRccp *rccp = nullptr;
    RMRmcp *rmcp = nullptr;
    rm_RCP_methods_t *methods = nullptr;
    pthread_mutex_t lock;
    pthread_mutex_t countLock;
    zt_resource_handle_t handle{};
    zt_uint32_t itsProperties = 0;
    zt_int32_t useCount = 1;
    zt_uint32_t variety = 0;
    rmfi::FlagBits flags;
};

namespace {

unsigned int varietyFrom(RMRccp *rccp, rm_attribute_value_t *values, unsigned int count)
{
    unsigned int variety = 1;
    RMClassDef *def = rccp->getClassDef();
    if (!def)
        return variety;
    RMPersAttrDefs *vdef = RMlookupPersAttrDef(def->pPersResAttrs, def->persResAttrCount, varietyAttrName);
    if (!vdef)
        return variety;
    const int vid = static_cast<int>(vdef - def->pPersResAttrs);
    if (count == 0) {
        if (vdef->pDefaultValue && vdef->numDefaults > 0)
            memcpy(&variety, vdef->pDefaultValue, sizeof variety);
    } else if (values && values[0].rm_attribute_id == vid) {
        variety = values[0].rm_value.val_uint32;
    }
    return variety;
}

} // namespace

// A class built by name has no Variety attribute: its resources get variety 1.
RMRcp::RMRcp(const zt_resource_handle_t *handle, RMRccp *rccp, rm_attribute_value_t *values, unsigned int count)
    : RMRcp(handle, rccp, varietyFrom(rccp, values, count))
{
}

RMRcp::RMRcp(const zt_resource_handle_t *handle, RMRccp *rccp, unsigned int variety) : pItsData(nullptr)
{
    if (rmfi::infoAt(2) && handle)
        rmfi::infoData(2, 557, handle, sizeof *handle);
    else
        rmfi::info(1, 556);
    RMRcpData *d = new (std::nothrow) RMRcpData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    int locks = 0;
    try {
        d->variety = variety;
        RMInitMutex(&d->lock);
        ++locks;
        RMInitMutex(&d->countLock);
        ++locks;
        d->methods = rccp->getRcpMethods();
        d->rccp = rccp;
        d->rmcp = rccp->getRmcp();
        if (handle)
            d->handle = *handle;
        pItsData = d;
        rccp->addRcp(this);
    } catch (...) {
        pItsData = nullptr;
        if (locks > 1)
            pthread_mutex_destroy(&d->countLock);
        if (locks > 0)
            pthread_mutex_destroy(&d->lock);
        delete d;
        throw;
    }
    rmfi::info(1, 558);
}

RMRcp::~RMRcp()
{
    RMRcpData *d = pItsData;
    if (!d)
        return;
    if (rmfi::infoAt(2))
        rmfi::infoData(2, 560, &d->handle, sizeof d->handle);
    else
        rmfi::info(1, 559);
    d->rccp->removeRcp(this);
    pthread_mutex_destroy(&d->countLock);
    pthread_mutex_destroy(&d->lock);
    delete d;
    pItsData = nullptr;
    rmfi::info(1, 561);
}

void RMRcp::setResourceVariety(unsigned int variety)
{
    pItsData->variety = variety;
}
unsigned int RMRcp::getResourceVariety()
{
    return pItsData->variety;
}

// ---- lifetime ----

void RMRcp::reserve()
{
    Hold h(&pItsData->countLock);
    ++pItsData->useCount;
}

void RMRcp::unreserve()
{
    RMRcpData *d = pItsData;
    pthread_mutex_lock(&d->countLock);
    const int was = d->useCount--;
    if (was != 1) {
        pthread_mutex_unlock(&d->countLock);
        return;
    }
    if (!(d->itsProperties & kDeleted)) {
        // A holder returned a reservation it never had: going on would free an object
        // its creator still uses.
        fprintf(stderr, "RMRcp::unreserve: use count of a resource object not marked deleted fell to 0\n");
        abort();
    }
    pthread_mutex_unlock(&d->countLock);
    // Lock order: the class's list lock before the count lock. Between the two holds
    // another thread may have found and reserved the object through the list.
    pthread_mutex_t *list = &rmfi::record(d->rccp)->listLock;
    pthread_mutex_lock(list);
    pthread_mutex_lock(&d->countLock);
    const bool last = d->useCount == 0;
    pthread_mutex_unlock(&d->countLock);
    if (last)
        delete this;
    pthread_mutex_unlock(list);
}

void RMRcp::deleteRcp()
{
    {
        Hold h(&pItsData->countLock);
        pItsData->itsProperties |= kDeleted;
    }
    unreserve();
}

int RMRcp::isDeleted()
{
    return (pItsData->itsProperties & kDeleted) != 0;
}

RMRccp *RMRcp::getRccp()
{
    return pItsData->rccp;
}
RMRmcp *RMRcp::getRmcp()
{
    return pItsData->rmcp;
}
zt_resource_handle_t *RMRcp::getResourceHandle()
{
    return &pItsData->handle;
}
void *RMRcp::getLibraryToken()
{
    return pItsData->token;
}
void RMRcp::setLibraryToken(void *token)
{
    pItsData->token = token;
}
int RMRcp::isBoundTo()
{
    return pItsData->token != nullptr;
}
int RMRcp::lock()
{
    return pthread_mutex_lock(&pItsData->lock);
}
int RMRcp::trylock()
{
    return pthread_mutex_trylock(&pItsData->lock);
}
int RMRcp::unlock()
{
    return pthread_mutex_unlock(&pItsData->lock);
}
void RMRcp::setMonitoringFlag(int id)
{
    pItsData->flags.set(true, id);
}
int RMRcp::testMonitoringFlag(int id)
{
    return pItsData->flags.test(true, id);
}
void RMRcp::clearMonitoringFlag(int id)
{
    pItsData->flags.clear(true, id);
}
void RMRcp::setNotificationFlag(int id)
{
    pItsData->flags.set(false, id);
}
int RMRcp::testNotificationFlag(int id)
{
    return pItsData->flags.test(false, id);
}
void RMRcp::clearNotificationFlag(int id)
{
    pItsData->flags.clear(false, id);
}

// ---- attribute reads ----

namespace {

zt_value_t keyOf(zt_resource_handle_t *handle)
{
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    return key;
}

} // namespace

void RMRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getRccp()->getClassDef();
    RMBaseTable *table = getRccp()->getResourceTable();
    std::vector<int> collected; // distinct ids in first-seen order
    std::vector<bool> answerLater(count, false);
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (!def || !table)
            err = rmfi::commonError(0x10000);
        else if (ids[i] < 0 || static_cast<unsigned int>(ids[i]) >= def->persResAttrCount)
            err = rmfi::commonError(0x10006);
        if (err) {
            response->attributeValueErrorResponse(ids[i], err);
            release(err);
            continue;
        }
        answerLater[i] = true;
        if (std::find(collected.begin(), collected.end(), ids[i]) == collected.end())
            collected.push_back(ids[i]);
    }
    if (!collected.empty()) {
        std::vector<char *> names;
        std::vector<zt_value_t> values(collected.size());
        std::vector<zt_value_t *> places;
        for (size_t k = 0; k < collected.size(); ++k) {
            names.push_back(def->pPersResAttrs[collected[k]].pName);
            values[k].val_uint64 = 0;
            places.push_back(&values[k]);
        }
        cu_error_t *err = nullptr;
        try {
            table->getFieldsByKey(keyOf(getResourceHandle()), ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                  static_cast<unsigned int>(names.size()));
        } catch (...) {
            err = rmfi::mapCurrentException();
        }
        for (unsigned int i = 0; i < count; ++i) {
            if (!answerLater[i])
                continue;
            const size_t k = std::find(collected.begin(), collected.end(), ids[i]) - collected.begin();
            if (err) {
                response->attributeValueErrorResponse(ids[i], err);
            } else {
                rm_attribute_value_t v;
                v.rm_attribute_id = ids[i];
                v.rm_data_type = def->pPersResAttrs[ids[i]].dataType;
                v.rm_value = values[k];
                response->attributeValueResponse(&v, 1);
            }
        }
        if (!err)
            for (size_t k = 0; k < collected.size(); ++k)
                rmfi::freeValue(def->pPersResAttrs[collected[k]].dataType, &values[k]);
        release(err);
    }
    response->responseComplete();
}

void RMRcp::validateSetResourceParms(rm_attribute_value_t *, cu_error_t **, unsigned int) {}

void RMRcp::validateSetResourceParmsCommon(RMClassDef *def, rm_attribute_value_t *values, cu_error_t **errs,
                                           unsigned int count)
{
    if (def)
        rmfi::validateValues(def->pPersResAttrs, def->persResAttrCount, values, errs, count);
}

// ---- attribute changes ----

namespace {

// The values of a new constituent, in attribute id order; frees what it read or made.
struct ConstituentRow {
    RMClassDef *def;
    std::vector<rm_attribute_value_t> values;
    std::vector<bool> owned;
    explicit ConstituentRow(RMClassDef *d) : def(d), values(d->persResAttrCount), owned(d->persResAttrCount, false)
    {
        for (unsigned int i = 0; i < d->persResAttrCount; ++i) {
            values[i].rm_attribute_id = static_cast<int>(i);
            values[i].rm_data_type = d->pPersResAttrs[i].dataType;
            values[i].rm_value.val_uint64 = 0;
        }
    }
    ~ConstituentRow()
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (owned[i])
                rmfi::freeValue(values[i].rm_data_type, &values[i].rm_value);
    }
    ConstituentRow(const ConstituentRow &) = delete;
    ConstituentRow &operator=(const ConstituentRow &) = delete;
};

} // namespace

void RMRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values, unsigned int count)
{
    RMRccp *rccp = getRccp();
    std::vector<cu_error_t *> errs(count, nullptr);
    cu_error_t *requestErr = nullptr;
    bool failed = false;
    RMClassDef *def = rccp->getClassDef();
    RMVerUpd *vu = rccp->getVerUpd();
    RMBaseTable *table = rccp->getResourceTable();
    if (!def || !vu) {
        requestErr = rmfi::commonError(0x10000);
        failed = true;
    } else {
        validateSetResourceParmsCommon(def, values, errs.data(), count);
        validateSetResourceParms(values, errs.data(), count);
        failed = std::any_of(errs.begin(), errs.end(), [](cu_error_t *e) { return e != nullptr; });
    }
    RMBaseTable *result = nullptr;
    if (!failed) {
        try {
            const short aggId = rmfi::record(rccp)->ids[rmfi::AGGREGATE];
            const short nodesId = rmfi::record(rccp)->ids[rmfi::NODE_IDS];
            int nodesAt = -1;
            for (unsigned int i = 0; i < count; ++i)
                if (nodesId >= 0 && values[i].rm_attribute_id == nodesId) {
                    nodesAt = static_cast<int>(i);
                    break;
                }
            const unsigned int objectId = rccp->getObjectId();
            zt_resource_handle_t *handle = getResourceHandle();
            if (aggId >= 0 && cu_rsrc_is_fixed_1(handle) && nodesAt >= 0) {
                errs[nodesAt] = rmfi::commonError(0x10005);
                failed = true;
            } else if (aggId >= 0 && !cu_rsrc_is_fixed_1(handle)) {
                if (!table)
                    throw RMOperError(__func__, __LINE__, RMF_FILE, "getResourceTable", EINVAL);
                // The change carried over to the constituents: the given values but NodeIDs.
                std::vector<rm_attribute_value_t> others;
                for (unsigned int i = 0; i < count; ++i)
                    if (static_cast<int>(i) != nodesAt)
                        others.push_back(values[i]);
                bool haveList = nodesAt >= 0;
                std::vector<zt_uint64_t> wanted;
                if (haveList && values[nodesAt].rm_value.ptr_array) {
                    zt_array_t *a = values[nodesAt].rm_value.ptr_array;
                    for (zt_uint32_t k = 0; k < a->element_count; ++k)
                        wanted.push_back(a->elements[k].val_uint64);
                }
                char selection[] = "AggregateResource == $RH";
                result = table->select(rmfi::handleColumn, 1, selection, handle);
                RMTableMetadata *md = result->getMetadata(0);
                try {
                    for (int r = 0; r < md->number_of_rows; ++r) {
                        zt_value_t v;
                        v.ptr_rsrc_handle = nullptr;
                        result->getFieldsByIndexV(r, 1, rhAttrName, &v);
                        zt_resource_handle_t constituent = *v.ptr_rsrc_handle;
                        free(v.ptr_rsrc_handle);
                        const zt_uint64_t node = cu_get_resource_node_id_1(&constituent);
                        bool keep = true;
                        if (haveList) {
                            auto it = std::find(wanted.begin(), wanted.end(), node);
                            if (it != wanted.end())
                                wanted.erase(it);
                            else
                                keep = false;
                        }
                        if (!keep)
                            vu->delResource(objectId, &constituent, nullptr);
                        else if (!others.empty())
                            vu->chgResource(objectId, &constituent, others.data(),
                                            static_cast<zt_uint32_t>(others.size()), nullptr);
                    }
                } catch (...) {
                    result->freeMetadata(md);
                    throw;
                }
                result->freeMetadata(md);
                RMBaseTable *r = result;
                result = nullptr;
                table->getTree()->closeTable(r);
                const short handleId = rmfi::record(rccp)->ids[rmfi::HANDLE];
                const short typeId = rmfi::record(rccp)->ids[rmfi::TYPE];
                for (zt_uint64_t node : wanted) {
                    ConstituentRow row(def);
                    std::vector<char *> names;
                    std::vector<zt_value_t *> places;
                    for (unsigned int i = 0; i < def->persResAttrCount; ++i) {
                        const int id = static_cast<int>(i);
                        if (id == nodesId || id == handleId || id == aggId || id == typeId)
                            continue;
                        bool given = false;
                        for (unsigned int j = 0; j < count; ++j)
                            if (values[j].rm_attribute_id == id)
                                given = true;
                        if (given)
                            continue;
                        names.push_back(def->pPersResAttrs[i].pName);
                        places.push_back(&row.values[i].rm_value);
                        row.owned[i] = true;
                    }
                    if (!names.empty())
                        table->getFieldsByKey(keyOf(handle), ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                              static_cast<unsigned int>(names.size()));
                    for (unsigned int j = 0; j < count; ++j) {
                        const int id = values[j].rm_attribute_id;
                        if (id == nodesId || id == handleId || id == aggId || id == typeId)
                            continue;
                        row.values[id].rm_value = values[j].rm_value;
                    }
                    if (typeId >= 0)
                        row.values[typeId].rm_value.val_uint64 = 0;
                    zt_array_t *one = static_cast<zt_array_t *>(calloc(1, sizeof(zt_array_t)));
                    if (!one)
                        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
                    one->element_count = 1;
                    one->elements[0].val_uint64 = node;
                    row.values[nodesId].rm_value.ptr_array = one;
                    row.owned[nodesId] = true;
                    row.values[aggId].rm_value.ptr_rsrc_handle = handle;
                    zt_resource_handle_t made = rmfi::fixedHandleOn(rccp, node);
                    if (handleId >= 0)
                        row.values[handleId].rm_value.ptr_rsrc_handle = &made;
                    vu->addResource(objectId, &made, row.values.data(), def->persResAttrCount, nullptr);
                }
            }
            if (!failed) {
                vu->chgResource(objectId, handle, values, count, nullptr);
                vu->doUpdates();
            }
        } catch (...) {
            requestErr = rmfi::mapCurrentException();
            failed = true;
            if (result) {
                try {
                    table->getTree()->closeTable(result);
                } catch (...) {
                }
            }
        }
    }
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        if (!failed) {
            response->attributeIdResponse(id, nullptr);
        } else if (errs[i]) {
            response->attributeIdResponse(id, errs[i]);
        } else if (requestErr) {
            response->attributeIdResponse(id, requestErr);
        } else {
            cu_error_t *e = nullptr;
            const char *name = "";
            if (def && id >= 0 && static_cast<unsigned int>(id) < def->persResAttrCount)
                name = def->pPersResAttrs[id].pName;
            RMPkgCommonError(0x18026, nullptr, &e, name);
            response->attributeIdResponse(id, e);
            release(e);
        }
        release(errs[i]);
    }
    response->responseComplete();
    release(requestErr);
}

// The library's default answer (2610-814), given through the response: handed to the
// library's default on its record, the response object would never end.
void RMRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *)
{
    cu_error_t *err = rmfi::commonError(0x1000E);
    response->actionErrorResponse(action, err);
    response->responseComplete();
    release(err);
}

// ---- persistent resource attribute notification ----

void RMRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getRccp()->getClassDef();
    std::vector<int> collected;
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (!def)
            err = rmfi::commonError(0x10000);
        else if (ids[i] < 0 || static_cast<unsigned int>(ids[i]) >= def->persResAttrCount)
            err = rmfi::commonError(0x10006);
        else if (!testNotificationFlag(ids[i])) {
            setNotificationFlag(ids[i]);
            collected.push_back(ids[i]);
        }
        if (err) {
            response->attributeValueErrorResponse(ids[i], err);
            release(err);
        }
    }
    if (!collected.empty()) {
        try {
            reportPersAttributeValues(collected.data(), static_cast<unsigned int>(collected.size()), response);
        } catch (...) {
        }
    }
    response->responseComplete();
}

void RMRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getRccp()->getClassDef();
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (!def)
            err = rmfi::commonError(0x10000);
        else if (ids[i] < 0 || static_cast<unsigned int>(ids[i]) >= def->persResAttrCount)
            err = rmfi::commonError(0x10006);
        else
            clearNotificationFlag(ids[i]);
        response->attributeIdResponse(ids[i], err);
        release(err);
    }
    response->responseComplete();
}

void RMRcp::reportPersAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    RMClassDef *def = getRccp()->getClassDef();
    RMBaseTable *table = getRccp()->getResourceTable();
    if (!def || !table)
        return;
    std::vector<int> wanted;
    for (unsigned int i = 0; i < count; ++i)
        if (testNotificationFlag(ids[i]))
            wanted.push_back(ids[i]);
    rmfi::reportPersistent(
        def->pPersResAttrs, def->persResAttrCount, wanted,
        [&](char **names, zt_value_t **places, unsigned int n) {
            table->getFieldsByKey(keyOf(getResourceHandle()), ZT_RSRC_HANDLE_PTR, names, places, n);
        },
        response,
        [this](rm_attribute_value_t *values, unsigned int n) { notifyPersistentResourceAttrsModified(values, n); });
}

// ---- dynamic resource attribute monitoring ----

void RMRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                         unsigned int count)
{
    RMClassDef *def = getRccp()->getClassDef();
    RMMonitor *monitor = getRccp()->getMonitor();
    rmfi::startMonitoringAttrs(this, def ? def->pDynResAttrs : nullptr, def ? def->dynResAttrCount : 0, response,
                               items, count, [&](int interval, int id) {
                                   if (monitor)
                                       monitor->addRcpAttribute(this, interval, id, 0);
                               });
}

void RMRcp::startMonitoring(int, unsigned int) {}

void RMRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getRccp()->getClassDef();
    RMMonitor *monitor = getRccp()->getMonitor();
    rmfi::stopMonitoringAttrs(this, def ? def->pDynResAttrs : nullptr, def ? def->dynResAttrCount : 0, response, ids,
                              count, [&](int id) {
                                  if (monitor)
                                      monitor->removeRcpAttribute(this, id);
                              });
}

void RMRcp::stopMonitoring(int) {}
void RMRcp::reportDynAttributeValues(int *, unsigned int, RMAttributeValueResponse *) {}

// ---- control requests: the library's default answer (2610-816), through the response ----

namespace {
void noControl(RMSimpleResponse *response)
{
    cu_error_t *err = rmfi::commonError(0x10010);
    response->simpleResponse(err);
    release(err);
}
} // namespace

void RMRcp::online(RMSimpleResponse *response, zt_uint64_t *, unsigned int, zt_structured_data_t *)
{
    noControl(response);
}
void RMRcp::offline(RMSimpleResponse *response, rm_offline_opts_t, zt_structured_data_t *)
{
    noControl(response);
}
void RMRcp::reset(RMSimpleResponse *response, zt_structured_data_t *)
{
    noControl(response);
}

// The library's defaults of the ACL requests neither answer nor complete, and the
// daemon would wait for ever: a manager that serves none answers "not available".
void RMRcp::getResourceACL(RMGetAclResponse *response)
{
    cu_error_t *err = rmfi::commonError(0x10000);
    response->getAclResponse(nullptr, err);
    release(err);
}
void RMRcp::setResourceACL(RMSimpleResponse *response, zt_binary_t *)
{
    cu_error_t *err = rmfi::commonError(0x10000);
    response->simpleResponse(err);
    release(err);
}
zt_uint64_t RMRcp::getTargetNodeId(RMResourceOps)
{
    return 0;
}
void RMRcp::chgResourceApplied(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRcp::chgResourceCommitted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRcp::chgResourceAborted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}

// ---- notifications ----

int RMRcp::notifyPersistentResourceAttrsModified(rm_attribute_value_t *values, unsigned int count)
{
    rmfi::info(1, 249);
    int rc = -1;
    if (pItsData->token)
        rc = pItsData->methods->NotifyPersistentResourceAttrsModified(this, pItsData->token, values, count);
    if (rmfi::infoAt(1))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 1, 252, 1, rc);
    return rc;
}

int RMRcp::notifyDynamicResourceAttrsModified(rm_attribute_value_t *values, unsigned int count)
{
    rmfi::info(1, 253);
    int rc = -1;
    if (pItsData->token)
        rc = pItsData->methods->NotifyDynamicResourceAttrsModified(this, pItsData->token, values, count);
    if (rmfi::infoAt(1))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 1, 256, 1, rc);
    return rc;
}

} // namespace kestiv_rmf
