// The resource control point of a skeleton class: its values are read from and written to
// its row of the class's resource table (the row keyed by its handle), never kept in the
// object; it keeps only its sets and the pending ConfigChanged value.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <rm_skeleton.h>

#include "sk_internal.h"

using namespace kestiv_rmf;

namespace rmsk {

namespace {

enum : unsigned int { kTraceGet = 130, kTraceSet = 131, kTraceError = 132 };

using detail::Owned;

} // namespace

Rcp::Rcp(const zt_resource_handle_t *handle, Rccp *rccp)
    : RMRcp(handle, rccp, 1), itsRccp(rccp), itsNotification(rccp->values().persResCount),
      itsMonitoring(rccp->values().dynResCount), itsConfigChanged(0)
{
}

Rcp::~Rcp() = default;

cu_error_t *Rcp::checkSetValue(rm_attribute_value_t *)
{
    return nullptr;
}

void Rcp::setWritten(const rm_attribute_value_t *, unsigned int) {}

bool Rcp::dynamicValue(int id, zt_value_t *value)
{
    if (id != itsRccp->values().resConfigChanged)
        return false;
    value->val_uint64 = 0;
    value->val_uint32 = itsConfigChanged.load();
    return true;
}

bool Rcp::refuseIfDeleted(RMAttributeValueResponse *response, const int *ids, unsigned int count)
{
    if (!isDeleted())
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        Owned err(itsRccp->errorOf(itsRccp->values().errors.noResource));
        response->attributeValueErrorResponse(ids[i], err.e);
    }
    response->responseComplete();
    return true;
}

bool Rcp::refuseIfDeleted(RMAttributeIdResponse *response, const rm_attribute_value_t *values, unsigned int count)
{
    if (!isDeleted())
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        Owned err(itsRccp->errorOf(itsRccp->values().errors.noResource));
        response->attributeIdResponse(values[i].rm_attribute_id, err.e);
    }
    response->responseComplete();
    return true;
}

int Rcp::readAttrs(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    const ClassValues &cv = itsRccp->values();
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = attrs[i].rm_attribute_id;
        attrs[i].rm_data_type = cv.persResAttrs[id].dataType;
        attrs[i].rm_value.val_uint64 = 0;
        if (id == 0) {
            attrs[i].rm_value.ptr_rsrc_handle = getResourceHandle();
            continue;
        }
        names.push_back(cv.persResAttrs[id].pName);
        places.push_back(&attrs[i].rm_value);
    }
    if (names.empty())
        return 0;
    zt_value_t key;
    key.ptr_rsrc_handle = getResourceHandle();
    try {
        itsRccp->getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                            static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        Rccp::freeAttrs(attrs, count);
        for (unsigned int i = 0; i < count; ++i)
            attrs[i].rm_value.val_uint64 = 0;
        if (error)
            *error = RMMapExceptionToError(e);
        return 1;
    }
    return 0;
}

int Rcp::writeAttrs(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    const ClassValues &cv = itsRccp->values();
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    for (unsigned int i = 0; i < count; ++i) {
        if (attrs[i].rm_attribute_id == 0)
            continue;
        names.push_back(cv.persResAttrs[attrs[i].rm_attribute_id].pName);
        places.push_back(&attrs[i].rm_value);
        types.push_back(attrs[i].rm_data_type);
    }
    if (names.empty())
        return 0;
    zt_value_t key;
    key.ptr_rsrc_handle = getResourceHandle();
    try {
        itsRccp->getTable()->setFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(), types.data(),
                                            static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        if (error)
            *error = RMMapExceptionToError(e);
        return 1;
    }
    return 0;
}

void Rcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    const ClassValues &cv = itsRccp->values();
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        traceText(kTraceGet, "getAttributeValues id %d", id);
        if (id < 0 || static_cast<unsigned int>(id) >= cv.persResCount) {
            Owned err(itsRccp->errorOf(cv.errors.invalidId));
            response->attributeValueErrorResponse(id, err.e);
            continue;
        }
        if (std::find(taken.begin(), taken.end(), id) == taken.end())
            taken.push_back(id);
    }
    if (!taken.empty()) {
        std::vector<char *> names;
        std::vector<zt_value_t> values(taken.size());
        std::vector<zt_value_t *> places;
        for (size_t i = 0; i < taken.size(); ++i) {
            names.push_back(cv.persResAttrs[taken[i]].pName);
            values[i].val_uint64 = 0;
            places.push_back(&values[i]);
        }
        zt_value_t key;
        key.ptr_rsrc_handle = getResourceHandle();
        try {
            itsRccp->getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                                static_cast<unsigned int>(names.size()));
            for (unsigned int i = 0; i < count; ++i) {
                const auto at = std::find(taken.begin(), taken.end(), ids[i]);
                if (at == taken.end())
                    continue;
                const size_t k = static_cast<size_t>(at - taken.begin());
                rm_attribute_value_t v{ids[i], cv.persResAttrs[ids[i]].dataType, values[k]};
                response->attributeValueResponse(&v, 1);
            }
        } catch (const std::exception &e) {
            Owned err(RMMapExceptionToError(e));
            for (int id : taken)
                response->attributeValueErrorResponse(id, err.e);
        }
        detail::freeValues(cv.persResAttrs, taken, values);
    }
    response->responseComplete();
}

void Rcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values, unsigned int count)
{
    const ClassValues &cv = itsRccp->values();
    std::vector<bool> seen(cv.persResCount, false);
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    std::vector<int> accepted;
    std::vector<rm_attribute_value_t> written_values;
    std::vector<rm_attribute_value_t> notify;
    bool written = false;
    {
        TableWriteLock hold(itsRccp);
        for (unsigned int i = 0; i < count; ++i) {
            rm_attribute_value_t &v = values[i];
            const int id = v.rm_attribute_id;
            traceText(kTraceSet, "setAttributeValues id %d", id);
            const char *name = nullptr;
            const ErrorCode *fault = setFault(cv.persResAttrs, cv.persResCount, cv.errors, v, seen, &name);
            cu_error_t *err = nullptr;
            try {
                err = fault ? itsRccp->errorOf(*fault, name) : checkSetValue(&v);
            } catch (const std::exception &e) {
                err = RMMapExceptionToError(e); // a class rule's look-up failed
            }
            if (err) {
                Owned hold(err);
                response->attributeIdResponse(id, err);
                continue;
            }
            names.push_back(cv.persResAttrs[id].pName);
            places.push_back(&v.rm_value);
            types.push_back(v.rm_data_type);
            accepted.push_back(id);
            written_values.push_back(v);
            if (itsNotification.test(id))
                notify.push_back(v);
        }
        if (!names.empty()) {
            zt_value_t key;
            key.ptr_rsrc_handle = getResourceHandle();
            try {
                itsRccp->getTable()->setFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                                    types.data(), static_cast<unsigned int>(names.size()));
                written = true;
            } catch (const std::exception &e) {
                Owned err(RMMapExceptionToError(e));
                traceError(kTraceError, "setAttributeValues", __LINE__, __FILE__, err.e);
                for (int id : accepted)
                    response->attributeIdResponse(id, err.e);
                notify.clear();
            }
        }
        if (written)
            setWritten(written_values.data(), static_cast<unsigned int>(written_values.size()));
    }
    response->responseComplete();
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    if (written && cv.resConfigChanged >= 0 && itsMonitoring.test(cv.resConfigChanged)) {
        itsConfigChanged.store(1);
        int id = cv.resConfigChanged;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

void Rcp::enablePersResourceAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    detail::enableIds(
        itsNotification, itsRccp->values().persResCount, ids, count, response,
        [this] { return itsRccp->errorOf(itsRccp->values().errors.invalidId); },
        [&](int *collected, unsigned int n) { reportPersAttributeValues(collected, n, response); });
}

void Rcp::disablePersResourceAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    detail::disableIds(itsNotification, itsRccp->values().persResCount, ids, count, response,
                       [this] { return itsRccp->errorOf(itsRccp->values().errors.invalidId); });
}

void Rcp::reportPersAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    const ClassValues &cv = itsRccp->values();
    const std::vector<int> taken = detail::takenIds(ids, count, cv.persResCount, &itsNotification);
    if (taken.empty())
        return;
    // The handle is the object's own; every other value comes from the row in one read.
    std::vector<char *> names;
    std::vector<size_t> readAt;
    std::vector<zt_value_t> values(taken.size());
    std::vector<zt_value_t *> places;
    for (size_t i = 0; i < taken.size(); ++i) {
        values[i].val_uint64 = 0;
        if (strcmp(cv.persResAttrs[taken[i]].pName, "ResourceHandle") == 0) {
            values[i].ptr_rsrc_handle = getResourceHandle();
            continue;
        }
        names.push_back(cv.persResAttrs[taken[i]].pName);
        places.push_back(&values[i]);
        readAt.push_back(i);
    }
    if (!names.empty()) {
        zt_value_t key;
        key.ptr_rsrc_handle = getResourceHandle();
        try {
            itsRccp->getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                                                static_cast<unsigned int>(names.size()));
        } catch (const std::exception &e) {
            Owned err(RMMapExceptionToError(e));
            traceError(kTraceError, "reportPersAttributeValues", __LINE__, __FILE__, err.e);
            for (size_t i : readAt)
                Rccp::freeValue(cv.persResAttrs[taken[i]].dataType, values[i]);
            return;
        }
    }
    std::vector<rm_attribute_value_t> out;
    for (size_t i = 0; i < taken.size(); ++i)
        out.push_back({taken[i], cv.persResAttrs[taken[i]].dataType, values[i]});
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyPersistentResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
    for (size_t i : readAt)
        Rccp::freeValue(cv.persResAttrs[taken[i]].dataType, values[i]);
}

void Rcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                       unsigned int count)
{
    detail::startIds(
        itsMonitoring, itsRccp->values().dynResCount, items, count, response,
        [this] { return itsRccp->errorOf(itsRccp->values().errors.invalidId); },
        [&](int *collected, unsigned int n) { reportDynAttributeValues(collected, n, response); });
}

void Rcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    detail::stopIds(itsMonitoring, itsRccp->values().dynResCount, ids, count, response,
                    [this] { return itsRccp->errorOf(itsRccp->values().errors.invalidId); },
                    "stopMonitoringResourceAttrs");
}

void Rcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    const ClassValues &cv = itsRccp->values();
    std::vector<rm_attribute_value_t> out;
    for (int id : detail::takenIds(ids, count, cv.dynResCount, &itsMonitoring)) {
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = cv.dynResAttrs[id].dataType;
        if (dynamicValue(id, &v.rm_value))
            out.push_back(v);
    }
    itsConfigChanged.store(0);
    if (out.empty())
        return;
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
}

} // namespace rmsk
