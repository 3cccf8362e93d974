// The class control point of a skeleton class: its two registry tables, the standard class
// requests answered from them, and the notification and monitoring of class attributes.
// Every id is checked against the definitions before anything else is done with it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rm_skeleton.h>

#include "sk_internal.h"

using namespace kestiv_rmf;

namespace rmsk {

namespace {

enum : unsigned int {
    kTraceEnum = 120,
    kTraceValidate = 121,
    kTraceClassGet = 122,
    kTraceClassSet = 123,
    kTraceError = 124,
    kTraceLoad = 125,
};

constexpr const char kHandleColumn[] = "ResourceHandle";

using detail::Owned;

} // namespace

void Rccp::freeValue(zt_data_type_t type, zt_value_t &value)
{
    if (cu_dtc_has(type, CU_DTC_POINTER) && value.ptr_char) {
        free(value.ptr_char);
        value.ptr_char = nullptr;
    }
}

void Rccp::freeAttrs(rm_attribute_value_t *attrs, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        if (attrs[i].rm_attribute_id != 0)
            freeValue(attrs[i].rm_data_type, attrs[i].rm_value);
}

int Rccp::rowsOf(RMTable *result)
{
    RMTree *tree = itsRmcp->getTree();
    int rows = 0;
    try {
        RMTableMetadata *meta = result->getMetadata(0);
        rows = meta ? meta->number_of_rows : 0;
        result->freeMetadata(meta);
    } catch (...) {
        tree->closeTable(result);
        throw;
    }
    tree->closeTable(result);
    return rows;
}

int Rccp::countNamed(const char *name)
{
    char *names[] = {const_cast<char *>("Name")};
    return rowsOf(itsResourceTable->select(names, 1, "Name==$S", name));
}

void Rccp::refuseDefine(RMDefineResourceResponse *response, cu_error_t *fault)
{
    zt_resource_handle_t none{};
    traceError(kTraceError, "defineResource", __LINE__, __FILE__, fault);
    response->defineResourceResponse(&none, fault);
    cu_rel_error_1(fault);
}

void Rccp::answerDefined(RMDefineResourceResponse *response, zt_resource_handle_t *handle)
{
    response->defineResourceResponse(handle, nullptr);
    int defined = 0;
    reportDynAttributeValues(&defined, 1, nullptr);
}

Rcp *Rccp::addResource(const rm_attribute_value_t *values, unsigned int count, const rm_attribute_value_t *added,
                       unsigned int addedCount, zt_resource_handle_t *handle)
{
    makeResourceHandles(0, 1, 1, handle);
    std::vector<char *> names;
    std::vector<zt_value_t> row;
    std::vector<zt_data_type_t> types;
    auto add = [&](int id, zt_value_t v) {
        names.push_back(itsValues->persResAttrs[id].pName);
        row.push_back(v);
        types.push_back(itsValues->persResAttrs[id].dataType);
    };
    zt_value_t h;
    h.ptr_rsrc_handle = handle;
    add(0, h);
    for (unsigned int i = 0; i < count; ++i)
        add(values[i].rm_attribute_id, values[i].rm_value);
    for (unsigned int i = 0; i < addedCount; ++i)
        add(added[i].rm_attribute_id, added[i].rm_value);
    std::vector<zt_value_t *> places;
    for (zt_value_t &x : row)
        places.push_back(&x);
    Rcp *rcp = makeRcp(handle);
    try {
        itsResourceTable->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
    } catch (...) {
        rcp->deleteRcp();
        throw;
    }
    return rcp;
}

void UndefinedHandles::add(const zt_resource_handle_t *handle)
{
    itsHandles.push_back(*handle);
    if (itsHandles.size() >= 16)
        flush();
}

void UndefinedHandles::flush()
{
    if (itsHandles.empty())
        return;
    std::vector<zt_resource_handle_t *> ptrs;
    for (zt_resource_handle_t &h : itsHandles)
        ptrs.push_back(&h);
    itsRccp->notifyResourcesUndefined(ptrs.data(), static_cast<unsigned int>(ptrs.size()));
    itsHandles.clear();
}

Rccp::Rccp(const ClassValues *values, Rmcp *rmcp)
    : RMRccp(values->className, RM_OBJECT_BASIC, rmcp), itsValues(values), itsRmcp(rmcp), itsClassTable(nullptr),
      itsResourceTable(nullptr), itsNotification(values->persClassCount), itsMonitoring(values->dynClassCount)
{
    if (values->tableLock) {
        if (int rc = pthread_rwlock_init(&itsTableLock, nullptr); rc != 0)
            throw RMOperError(__func__, __LINE__, __FILE__, "pthread_rwlock_init", rc);
    }
    RMTree *tree = rmcp->getTree();
    if (!tree)
        throw RMTreeMissing(__func__, __LINE__, __FILE__);
    tree->mountTree();
    try {
        const std::string classPath = tablePath(values->className, "Class");
        const std::string resPath = tablePath(values->className, "Resources");
        itsClassTable = RMCreateClassTable(tree, classPath.c_str(), values->persClassAttrs, values->persClassCount,
                                           "Variety");
        std::string select;
        if (values->nodeSelect && strcmp(rmcp->getClusterName(), "IW") != 0) {
            char text[64];
            snprintf(text, sizeof text, "NodeIDs==0x%016llx", static_cast<unsigned long long>(rmcp->getNodeId()));
            select = text;
        }
        if (values->persResCount > 0)
            itsResourceTable = RMCreateResourceTable(tree, resPath.c_str(), values->persResAttrs,
                                                     values->persResCount, kHandleColumn,
                                                     select.empty() ? nullptr : select.c_str());
    } catch (...) {
        if (itsClassTable)
            tree->closeTable(itsClassTable);
        itsClassTable = nullptr;
        tree->unmountTree();
        if (values->tableLock)
            pthread_rwlock_destroy(&itsTableLock);
        throw;
    }
    tree->unmountTree();
    setResourceTable(itsResourceTable);
    itsNotification.clearAll();
    itsMonitoring.clearAll();
}

Rccp::~Rccp()
{
    setResourceTable(nullptr);
    if (RMTree *tree = itsRmcp->getTree()) {
        for (RMBaseTable *t : {itsResourceTable, itsClassTable}) {
            if (!t)
                continue;
            try {
                tree->closeTable(t);
            } catch (...) {
            }
        }
    }
    itsResourceTable = itsClassTable = nullptr;
    if (itsValues->tableLock)
        pthread_rwlock_destroy(&itsTableLock);
}

void Rccp::loadResources()
{
    if (!itsResourceTable)
        return;
    RMTableMetadata *meta = itsResourceTable->getMetadata(0);
    try {
        const int rows = meta ? meta->number_of_rows : 0;
        for (int i = 0; i < rows; ++i) {
            zt_value_t h;
            h.ptr_rsrc_handle = nullptr;
            itsResourceTable->getFieldsByIndexV(i, 1, kHandleColumn, &h);
            if (h.ptr_rsrc_handle) {
                try {
                    makeRcp(h.ptr_rsrc_handle);
                } catch (...) {
                    free(h.ptr_rsrc_handle);
                    throw;
                }
                free(h.ptr_rsrc_handle);
            }
        }
        traceText(kTraceLoad, "%s: %d resources", itsValues->className, rows);
    } catch (...) {
        itsResourceTable->freeMetadata(meta);
        throw;
    }
    itsResourceTable->freeMetadata(meta);
}

void Rccp::rdLockTable()
{
    if (itsValues->tableLock)
        pthread_rwlock_rdlock(&itsTableLock);
}

void Rccp::wrLockTable()
{
    if (itsValues->tableLock)
        pthread_rwlock_wrlock(&itsTableLock);
}

void Rccp::unlockTable()
{
    if (itsValues->tableLock)
        pthread_rwlock_unlock(&itsTableLock);
}

cu_error_t *Rccp::errorOf(const ErrorCode &which, const char *name)
{
    return makeError(catalog(), which.code, which.message, name ? name : "");
}

namespace {

// Answers every handle of a table's rows; the caller completes.
void answerRows(RMBaseTable *table, RMEnumResourcesResponse *response)
{
    RMTableMetadata *meta = table->getMetadata(0);
    try {
        const int rows = meta ? meta->number_of_rows : 0;
        for (int i = 0; i < rows; ++i) {
            zt_value_t h;
            h.ptr_rsrc_handle = nullptr;
            table->getFieldsByIndexV(i, 1, kHandleColumn, &h);
            if (h.ptr_rsrc_handle) {
                response->enumResourcesResponse(h.ptr_rsrc_handle);
                free(h.ptr_rsrc_handle);
            }
        }
    } catch (...) {
        table->freeMetadata(meta);
        throw;
    }
    table->freeMetadata(meta);
}

void completeWith(RMEnumResourcesResponse *response, const std::exception &e)
{
    Owned err(RMMapExceptionToError(e));
    traceError(kTraceError, "enumerateResources", __LINE__, __FILE__, err.e);
    response->responseCompleteError(err.e);
}

} // namespace

void Rccp::enumerateResources(RMEnumResourcesResponse *response)
{
    traceText(kTraceEnum, "enumerateResources %s", itsValues->className);
    try {
        TableReadLock hold(this);
        answerRows(itsResourceTable, response);
    } catch (const std::exception &e) {
        completeWith(response, e);
        return;
    }
    response->responseComplete();
}

void Rccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *select)
{
    traceText(kTraceEnum, "enumerateSelectResources %s %s", itsValues->className, select ? select : "");
    RMBaseTable *result = nullptr;
    RMTree *tree = itsRmcp->getTree();
    try {
        // The client's text goes to the registry as written: a "$" in it would be taken
        // for one of the table's own markers, so it is refused.
        if (select && strchr(select, '$'))
            throw RMOperError(__func__, __LINE__, __FILE__, "sr_select", 552);
        char *names[] = {const_cast<char *>(kHandleColumn)};
        result = itsResourceTable->select(names, 1, select ? select : "");
        answerRows(result, response);
        tree->closeTable(result);
        result = nullptr;
    } catch (const std::exception &e) {
        if (result) {
            try {
                tree->closeTable(result);
            } catch (...) {
            }
        }
        completeWith(response, e);
        return;
    }
    response->responseComplete();
}

void Rccp::validateResourceHandles(RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                   unsigned int count)
{
    traceText(kTraceValidate, "validateResourceHandles %u", count);
    {
        TableReadLock hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            if (findRcpByHandle(&handles[i])) {
                response->validateResourceHandlesResponse(&handles[i], nullptr);
                continue;
            }
            Owned err(errorOf(itsValues->errors.noResource));
            traceError(kTraceValidate, "validateResourceHandles", __LINE__, __FILE__, err.e);
            response->validateResourceHandlesResponse(&handles[i], err.e);
        }
    }
    response->responseComplete();
}

void Rccp::refreshConfig(RMSimpleResponse *response)
{
    response->simpleResponse(nullptr);
}

void Rccp::coordinatorElected(RMSimpleResponse *response)
{
    response->simpleResponse(nullptr);
}

void Rccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    const unsigned int defs = itsValues->persClassCount;
    std::vector<bool> seen(defs, false);
    std::vector<int> accepted;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        traceText(kTraceClassGet, "getClassAttributeValues id %d", id);
        if (id < 0 || static_cast<unsigned int>(id) >= defs) {
            Owned err(errorOf(itsValues->errors.invalidId));
            response->attributeValueErrorResponse(id, err.e);
            continue;
        }
        if (seen[static_cast<size_t>(id)]) {
            Owned err(errorOf(itsValues->errors.repeated, itsValues->persClassAttrs[id].pName));
            response->attributeValueErrorResponse(id, err.e);
            continue;
        }
        seen[static_cast<size_t>(id)] = true;
        accepted.push_back(id);
    }
    if (!accepted.empty()) {
        std::vector<char *> names;
        std::vector<zt_value_t> values(accepted.size());
        std::vector<zt_value_t *> places;
        for (size_t i = 0; i < accepted.size(); ++i) {
            names.push_back(itsValues->persClassAttrs[accepted[i]].pName);
            values[i].val_uint64 = 0;
            places.push_back(&values[i]);
        }
        try {
            itsClassTable->getFieldsByIndex(0, names.data(), places.data(), static_cast<unsigned int>(names.size()));
            for (size_t i = 0; i < accepted.size(); ++i) {
                rm_attribute_value_t v{accepted[i], itsValues->persClassAttrs[accepted[i]].dataType, values[i]};
                response->attributeValueResponse(&v, 1);
            }
        } catch (const std::exception &e) {
            Owned err(RMMapExceptionToError(e));
            for (int id : accepted)
                response->attributeValueErrorResponse(id, err.e);
        }
        detail::freeValues(itsValues->persClassAttrs, accepted, values);
    }
    response->responseComplete();
}

void Rccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values, unsigned int count)
{
    const unsigned int defs = itsValues->persClassCount;
    std::vector<bool> seen(defs, false);
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    std::vector<int> accepted;
    std::vector<rm_attribute_value_t> notify;
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        traceText(kTraceClassSet, "setClassAttributeValues id %d", id);
        const char *name = nullptr;
        const ErrorCode *fault = setFault(itsValues->persClassAttrs, defs, itsValues->errors, v, seen, &name);
        if (fault) {
            Owned err(errorOf(*fault, name));
            response->attributeIdResponse(id, err.e);
            continue;
        }
        names.push_back(itsValues->persClassAttrs[id].pName);
        places.push_back(&v.rm_value);
        types.push_back(v.rm_data_type);
        accepted.push_back(id);
        if (itsNotification.test(id))
            notify.push_back(v);
    }
    bool written = false;
    if (!names.empty()) {
        try {
            itsClassTable->setFieldsByIndex(0, names.data(), places.data(), types.data(),
                                            static_cast<unsigned int>(names.size()));
            written = true;
        } catch (const std::exception &e) {
            Owned err(RMMapExceptionToError(e));
            for (int id : accepted)
                response->attributeIdResponse(id, err.e);
            notify.clear();
        }
    }
    response->responseComplete();
    if (!notify.empty())
        notifyPersistentClassAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    if (written && itsValues->classConfigChanged >= 0 && itsMonitoring.test(itsValues->classConfigChanged)) {
        int id = itsValues->classConfigChanged;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

void Rccp::enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    detail::enableIds(
        itsNotification, itsValues->persClassCount, ids, count, response,
        [this] { return errorOf(itsValues->errors.invalidId); },
        [&](int *collected, unsigned int n) { reportPersAttributeValues(collected, n, response); });
}

void Rccp::disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    detail::disableIds(itsNotification, itsValues->persClassCount, ids, count, response,
                       [this] { return errorOf(itsValues->errors.invalidId); });
}

void Rccp::reportPersAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    const std::vector<int> taken = detail::takenIds(ids, count, itsValues->persClassCount, &itsNotification);
    if (taken.empty())
        return;
    std::vector<char *> names;
    std::vector<zt_value_t> values(taken.size());
    std::vector<zt_value_t *> places;
    for (size_t i = 0; i < taken.size(); ++i) {
        names.push_back(itsValues->persClassAttrs[taken[i]].pName);
        values[i].val_uint64 = 0;
        places.push_back(&values[i]);
    }
    try {
        itsClassTable->getFieldsByIndex(0, names.data(), places.data(), static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        Owned err(RMMapExceptionToError(e));
        traceError(kTraceError, "reportPersAttributeValues", __LINE__, __FILE__, err.e);
        detail::freeValues(itsValues->persClassAttrs, taken, values);
        return;
    }
    std::vector<rm_attribute_value_t> out;
    for (size_t i = 0; i < taken.size(); ++i)
        out.push_back({taken[i], itsValues->persClassAttrs[taken[i]].dataType, values[i]});
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyPersistentClassAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
    detail::freeValues(itsValues->persClassAttrs, taken, values);
}

void Rccp::startMonitoringClassAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                     unsigned int count)
{
    detail::startIds(
        itsMonitoring, itsValues->dynClassCount, items, count, response,
        [this] { return errorOf(itsValues->errors.invalidId); },
        [&](int *collected, unsigned int n) { reportDynAttributeValues(collected, n, response); });
}

void Rccp::stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    detail::stopIds(itsMonitoring, itsValues->dynClassCount, ids, count, response,
                    [this] { return errorOf(itsValues->errors.invalidId); }, "stopMonitoringClassAttrs");
}

void Rccp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    std::vector<rm_attribute_value_t> out;
    for (int id : detail::takenIds(ids, count, itsValues->dynClassCount, &itsMonitoring)) {
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = itsValues->dynClassAttrs[id].dataType;
        v.rm_value.val_uint64 = 0;
        v.rm_value.val_int32 = 1;
        out.push_back(v);
    }
    if (out.empty())
        return;
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
}

} // namespace rmsk
