// The framework's handling of its own changes (resources defined, undefined and
// changed, class attributes changed) in each phase of a cycle: the outcome operations
// of the class and resource objects, the resource object made at a definition's commit
// and deleted at an undefinition's, the table caches dropped once per commit, the
// tables' change monitors fed with the values a resource had before its first change of
// the cycle, and the notifications to the DIZ daemon. An apply fails on any exception;
// at commit and abort each step stands alone: what it throws is traced as an error and
// reported to the control point's asyncError as a warning, and the cycle goes on.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <RMAttrDefs.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMRmcp.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMVerUpd.h>
#include <cu_rsrc_hndl.h>

#include "rmf_internal.h"
#include "rmf_verupd_internal.h"

namespace kestiv_rmf {

namespace {

constexpr zt_uint32_t kClass = 255;
constexpr zt_uint32_t kFirstUser = 2; // the framework record's elements before the caller's
constexpr zt_int32_t kNone = 0xffff;

void freePointer(zt_data_type_t type, zt_value_t *v)
{
    if (cu_dtc_has(type, CU_DTC_POINTER) && v->ptr_char) {
        free(v->ptr_char);
        v->ptr_char = nullptr;
    }
}

} // namespace

// ---- The private record's lists ----------------------------------------------------------

RMVuObjectInfo *getObjectInfo(RMVerData *data, zt_uint32_t objectId)
{
    for (zt_uint32_t i = 0; data && i < data->numObjects; ++i)
        if (data->pObjInfo[i].id == objectId)
            return &data->pObjInfo[i];
    return nullptr;
}

RMVuObjectInfo *getObjectInfo(RMVerData *data, const char *className)
{
    for (zt_uint32_t i = 0; data && className && i < data->numObjects; ++i) {
        RMVuObjectInfo &o = data->pObjInfo[i];
        if (o.type == kClass && strcmp(static_cast<RMClassDef *>(o.pData)->pClassName, className) == 0)
            return &o;
    }
    return nullptr;
}

RMVuObjectInfo *getObjectInfo(RMVerData *data, unsigned short classId)
{
    for (zt_uint32_t i = 0; data && i < data->numObjects; ++i)
        if (data->pObjInfo[i].type == kClass && data->pObjInfo[i].classId == classId)
            return &data->pObjInfo[i];
    return nullptr;
}

RMVuClassInfo *findClassInfo(RMVerData *data, unsigned short classId)
{
    for (RMVuClassInfo *c = data->pClassInfo; c; c = c->pNext)
        if (c->classId == classId)
            return c;
    return nullptr;
}

void freeClassInfo(RMVerData *data)
{
    while (RMVuClassInfo *c = data->pClassInfo) {
        data->pClassInfo = c->pNext;
        free(c->ppAttrNames);
        free(c->pAttrTypes);
        free(c);
    }
}

RMVuSavedValues *findSavedValues(RMVerData *data, zt_resource_handle_t *handle)
{
    for (RMVuSavedValues *s = data->pSavedValues; s && handle; s = s->pNext)
        if (cu_rsrcs_are_same_1(&s->handle, handle))
            return s;
    return nullptr;
}

namespace {

void releaseSaved(RMVuSavedValues *s, const RMVuClassInfo *c)
{
    for (zt_uint32_t i = 0; c && i < c->numAttrs; ++i)
        freePointer(c->pAttrTypes[i], &s->pValues[i]);
    free(s);
}

} // namespace

void freeSavedValues(RMVerData *data, zt_resource_handle_t *handle)
{
    if (!handle)
        return;
    const RMVuClassInfo *c = findClassInfo(data, cu_get_resource_class_id_1(handle));
    if (!c)
        return;
    for (RMVuSavedValues **p = &data->pSavedValues; *p; p = &(*p)->pNext)
        if (cu_rsrcs_are_same_1(&(*p)->handle, handle)) {
            RMVuSavedValues *s = *p;
            *p = s->pNext;
            releaseSaved(s, c);
            return;
        }
}

void freeAllSavedValues(RMVerData *data)
{
    while (RMVuSavedValues *s = data->pSavedValues) {
        data->pSavedValues = s->pNext;
        releaseSaved(s, findClassInfo(data, cu_get_resource_class_id_1(&s->handle)));
    }
}

void invalidateCache(RMVerData *data, RMRccp *rccp)
{
    auto *table = dynamic_cast<RMCachedTable *>(rccp->getResourceTable());
    if (!table)
        return;
    for (zt_uint32_t i = 0; i < data->numCachedTables; ++i)
        if (data->ppCachedTables[i] == table)
            return;
    if (data->numCachedTables == data->maxCachedTables) {
        const zt_uint32_t room = data->maxCachedTables ? data->maxCachedTables * 2 : 16;
        auto **grown = static_cast<RMCachedTable **>(realloc(data->ppCachedTables, room * sizeof(RMCachedTable *)));
        if (!grown)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
        data->ppCachedTables = grown;
        data->maxCachedTables = room;
    }
    table->invalidateCache(1);
    data->ppCachedTables[data->numCachedTables++] = table;
}

void saveOriginalValues(RMVerData *data, zt_resource_handle_t *handle, RMBaseTable *table, char **names,
                        zt_uint32_t count)
{
    const unsigned short classId = cu_get_resource_class_id_1(handle);
    RMVuClassInfo *c = findClassInfo(data, classId);
    if (!c) {
        char **monitored = nullptr;
        zt_data_type_t *types = nullptr;
        unsigned int n = 0;
        table->getCMAttrNames(&monitored, &types, &n);
        if (n == 0) {
            free(monitored);
            free(types);
            return;
        }
        c = static_cast<RMVuClassInfo *>(calloc(1, sizeof *c));
        if (!c) {
            free(monitored);
            free(types);
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
        }
        *c = RMVuClassInfo{data->pClassInfo, classId, n, monitored, types};
        data->pClassInfo = c;
    }
    bool touched = false;
    for (zt_uint32_t i = 0; i < count && !touched; ++i)
        for (zt_uint32_t k = 0; k < c->numAttrs && !touched; ++k)
            touched = names[i] && strcmp(names[i], c->ppAttrNames[k]) == 0;
    if (!touched || findSavedValues(data, handle))
        return; // the first change of a cycle keeps the oldest values
    const size_t head = (sizeof(RMVuSavedValues) + alignof(zt_value_t) - 1) / alignof(zt_value_t) * alignof(zt_value_t);
    auto *s = static_cast<RMVuSavedValues *>(calloc(1, head + c->numAttrs * sizeof(zt_value_t)));
    if (!s)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    s->handle = *handle;
    s->pValues = reinterpret_cast<zt_value_t *>(reinterpret_cast<char *>(s) + head);
    std::vector<zt_value_t *> places(c->numAttrs);
    for (zt_uint32_t k = 0; k < c->numAttrs; ++k)
        places[k] = &s->pValues[k];
    try {
        zt_value_t key;
        key.ptr_rsrc_handle = handle;
        // The library changes only the temporary copy: the table still holds the
        // committed values.
        table->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, c->ppAttrNames, places.data(), c->numAttrs);
    } catch (...) {
        releaseSaved(s, c);
        throw;
    }
    s->pNext = data->pSavedValues;
    data->pSavedValues = s;
}

zt_uint32_t getCBLength(zt_uint32_t count, zt_structured_data_t *sd, zt_uint32_t first)
{
    zt_uint32_t bytes = count * static_cast<zt_uint32_t>(sizeof(rm_attribute_value_t));
    if (sd && sd->element_count > first)
        bytes += static_cast<zt_uint32_t>(offsetof(zt_structured_data_t, elements) +
                                          (sd->element_count - first) * sizeof(zt_structured_data_element_t));
    return bytes;
}

void buildCBParms(void *buffer, char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                  RMPersAttrDefs *defs, zt_uint32_t defCount, zt_structured_data_t *sd, zt_uint32_t first,
                  rm_attribute_value_t **attributes, zt_structured_data_t **userData)
{
    auto *list = static_cast<rm_attribute_value_t *>(buffer);
    for (zt_uint32_t i = 0; i < count; ++i) {
        list[i].rm_attribute_id = RMlookupPersAttrId(defs, defCount, names[i]);
        list[i].rm_data_type = types[i];
        list[i].rm_value = *values[i];
    }
    *attributes = list;
    *userData = nullptr;
    if (sd && sd->element_count > first) {
        auto *u = reinterpret_cast<zt_structured_data_t *>(list + count);
        u->element_count = sd->element_count - first;
        for (zt_uint32_t i = 0; i < u->element_count; ++i)
            u->elements[i] = sd->elements[first + i];
        *userData = u;
    }
}

} // namespace kestiv_rmf

namespace rmfi {

using namespace kestiv_rmf;

namespace {

// The parameter block of one notification: the attribute list and the user data.
struct CBParms {
    std::vector<zt_uint64_t> block; // 8-aligned
    rm_attribute_value_t *attrs = nullptr;
    zt_structured_data_t *userData = nullptr;
    zt_uint32_t count = 0;
    CBParms(const VuChange &c, RMPersAttrDefs *defs, zt_uint32_t defCount)
        : block((getCBLength(c.count, c.sd, kFirstUser) + 7) / 8 + 1), count(c.count)
    {
        buildCBParms(block.data(), c.names, c.values, c.types, c.count, defs, defCount, c.sd, kFirstUser, &attrs,
                     &userData);
    }
};

// A reservation of a resource object for the scope (null: none found).
class Reserved {
public:
    Reserved(RMRccp *rccp, zt_resource_handle_t *handle) : rcp_(rccp->findAndReserveRcp(handle)) {}
    ~Reserved()
    {
        if (rcp_)
            rcp_->unreserve();
    }
    Reserved(const Reserved &) = delete;
    Reserved &operator=(const Reserved &) = delete;
    RMRcp *get() const { return rcp_; }

private:
    RMRcp *rcp_;
};

// One step of a commit or abort: what it throws is traced and reported as a warning,
// and the caller goes on with its next step.
template <class Step> bool step(RMVerData *data, const char *what, Step run)
{
    try {
        run();
        return true;
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        if (pRmfTrace)
            pRmfTrace->recordError(RM_TRACE_ERRORS, 1, RMF_TRACE_ID_OTHER, what, __LINE__, RMF_FILE, &err);
        if (data->pRmcp)
            data->pRmcp->asyncError(RM_ASYNC_ERROR_WARNING, err ? err->cu_error_id : 0, err);
        if (err)
            cu_rel_error_1(err);
    } catch (...) {
        RMInternalError e(what, __LINE__, RMF_FILE, 45);
        cu_error_t *err = RMMapExceptionToError(e);
        if (data->pRmcp)
            data->pRmcp->asyncError(RM_ASYNC_ERROR_WARNING, err ? err->cu_error_id : 0, err);
        if (err)
            cu_rel_error_1(err);
    }
    return false;
}

// The value 0 or 1 in a dynamic attribute's declared numeric type.
zt_value_t flagValue(zt_data_type_t type, int v)
{
    zt_value_t out{};
    switch (type) {
    case ZT_INT64:
    case ZT_UINT64:
        out.val_uint64 = static_cast<zt_uint64_t>(v);
        break;
    case ZT_FLOAT32:
        out.val_float32 = static_cast<float>(v);
        break;
    case ZT_FLOAT64:
        out.val_float64 = v;
        break;
    default:
        out.val_int32 = v;
    }
    return out;
}

// The changed column names as a string array, in column order.
struct NameArray {
    std::vector<zt_uint64_t> block;
    zt_array_t *array;
    NameArray(char **names, zt_uint32_t count) : block(2 + count)
    {
        array = reinterpret_cast<zt_array_t *>(block.data());
        array->element_count = count;
        for (zt_uint32_t i = 0; i < count; ++i)
            array->elements[i].ptr_char = names[i];
    }
};

// The "ConfigChanged" and "ChangedAttributes" notifications of an object whose
// monitoring bits ask for them; config is the value "ConfigChanged" reports.
template <class Obj>
void dynamicChanges(Obj *o, RMDynAttrDefs *defs, zt_uint32_t defCount, zt_int32_t configId, zt_int32_t changedId,
                    int config, const VuChange &c)
{
    if (configId != kNone && configId < static_cast<zt_int32_t>(defCount) && o->testMonitoringFlag(configId)) {
        rm_attribute_value_t v{configId, defs[configId].dataType, flagValue(defs[configId].dataType, config)};
        if constexpr (std::is_same_v<Obj, RMRcp>)
            o->notifyDynamicResourceAttrsModified(&v, 1);
        else
            o->notifyDynamicClassAttrsModified(&v, 1);
    }
    if (changedId != kNone && changedId < static_cast<zt_int32_t>(defCount) && o->testMonitoringFlag(changedId)) {
        NameArray names(c.names, c.count);
        rm_attribute_value_t v{changedId, defs[changedId].dataType, {}};
        v.rm_value.ptr_array = names.array;
        if constexpr (std::is_same_v<Obj, RMRcp>)
            o->notifyDynamicResourceAttrsModified(&v, 1);
        else
            o->notifyDynamicClassAttrsModified(&v, 1);
    }
}

// The attribute values a defined resource's object is made with: the needed ones but
// the handle, in id order, from the change or else from the committed row.
struct NeededValues {
    std::vector<rm_attribute_value_t> values;
    std::vector<bool> read;
    ~NeededValues()
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (read[i])
                freePointer(values[i].rm_data_type, &values[i].rm_value);
    }
};

void collectNeeded(NeededValues &out, RMClassDef *def, const RMVuObjectInfo *info, RMBaseTable *table,
                   zt_resource_handle_t *handle, const CBParms &p)
{
    if (!def->pReqdRcpAttrs)
        return;
    std::vector<char *> names;
    std::vector<size_t> at;
    for (zt_uint32_t id = 0; id < def->persResAttrCount; ++id) {
        if (!(def->pReqdRcpAttrs[id / 8] & (1u << (id % 8))) || static_cast<zt_int32_t>(id) == info->resHandleAttrId)
            continue;
        rm_attribute_value_t v{static_cast<zt_int32_t>(id), def->pPersResAttrs[id].dataType, {}};
        bool given = false;
        for (zt_uint32_t i = 0; i < p.count && !given; ++i)
            if (p.attrs[i].rm_attribute_id == static_cast<zt_int32_t>(id)) {
                v = p.attrs[i];
                given = true;
            }
        out.values.push_back(v);
        out.read.push_back(false);
        if (!given) {
            names.push_back(def->pPersResAttrs[id].pName);
            at.push_back(out.values.size() - 1);
        }
    }
    if (names.empty())
        return;
    if (!table)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "getResourceTable", EINVAL);
    std::vector<zt_value_t> got(names.size());
    std::vector<zt_value_t *> places(names.size());
    for (size_t k = 0; k < names.size(); ++k)
        places[k] = &got[k];
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    table->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names.data(), places.data(),
                          static_cast<unsigned int>(names.size()));
    for (size_t k = 0; k < names.size(); ++k) {
        out.values[at[k]].rm_value = got[k];
        out.read[at[k]] = true;
    }
}

void commitDefined(RMVerData *data, RMRccp *rccp, RMClassDef *def, const RMVuObjectInfo *info,
                   zt_resource_handle_t *handle, const VuChange &c)
{
    // Steps 1 to 4 go together: the first that fails skips the others but the monitors
    // and the report still run.
    step(data, "commitDefined", [&] {
        invalidateCache(data, rccp);
        CBParms p(c, def->pPersResAttrs, def->persResAttrCount);
        {
            NeededValues needed;
            collectNeeded(needed, def, info, rccp->getResourceTable(), handle, p);
            rccp->createRCP(handle, needed.values.data(), static_cast<unsigned int>(needed.values.size()));
        }
        rccp->newResourceCommitted(handle, p.attrs, p.count, p.userData);
    });
    if (!rccp->isBoundTo())
        return;
    step(data, "procCMAddRow", [&] {
        if (RMBaseTable *t = rccp->getResourceTable())
            t->procCMAddRow(c.names, c.values, c.count);
    });
    step(data, "reportDynAttributeValues", [&] {
        if (info->classResDefinedId != kNone) {
            int id = info->classResDefinedId;
            rccp->reportDynAttributeValues(&id, 1, nullptr);
        }
    });
}

void commitUndefined(RMVerData *data, RMRccp *rccp, const RMVuObjectInfo *info, zt_resource_handle_t *handle,
                     zt_structured_data_t *userData)
{
    step(data, "invalidateCache", [&] { invalidateCache(data, rccp); });
    step(data, "deleteRcp", [&] {
        Reserved rcp(rccp, handle);
        if (rcp.get())
            rcp.get()->deleteRcp();
    });
    step(data, "delResourceCommitted", [&] { rccp->delResourceCommitted(handle, userData); });
    if (!rccp->isBoundTo())
        return;
    step(data, "notifyResourcesUndefined", [&] {
        zt_resource_handle_t *one = handle;
        rccp->notifyResourcesUndefined(&one, 1);
    });
    step(data, "reportDynAttributeValues", [&] {
        if (info->classResUndefinedId != kNone) {
            int id = info->classResUndefinedId;
            rccp->reportDynAttributeValues(&id, 1, nullptr);
        }
    });
}

void commitChanged(RMVerData *data, RMRccp *rccp, RMClassDef *def, const RMVuObjectInfo *info,
                   zt_resource_handle_t *handle, const VuChange &c)
{
    step(data, "invalidateCache", [&] { invalidateCache(data, rccp); });
    Reserved rcp(rccp, handle);
    CBParms p(c, def->pPersResAttrs, def->persResAttrCount);
    if (RMRcp *o = rcp.get())
        step(data, "chgResourceCommitted", [&] { o->chgResourceCommitted(p.attrs, p.count, p.userData); });
    step(data, "procCMChangeByKey", [&] {
        RMBaseTable *t = rccp->getResourceTable();
        const RMVuClassInfo *ci = findClassInfo(data, cu_get_resource_class_id_1(handle));
        const RMVuSavedValues *saved = findSavedValues(data, handle);
        if (t && ci && saved) {
            zt_value_t key;
            key.ptr_rsrc_handle = handle;
            t->procCMChangeByKey(key, ZT_RSRC_HANDLE_PTR, ci->ppAttrNames, saved->pValues, ci->numAttrs);
            // The committed row is the cycle's last: a later change of the same resource
            // in this commit would report the same difference again.
            freeSavedValues(data, handle);
        }
    });
    RMRcp *o = rcp.get();
    if (!o || !o->isBoundTo())
        return;
    step(data, "notifyResourceChanges", [&] {
        std::vector<rm_attribute_value_t> noted;
        for (zt_uint32_t i = 0; i < p.count; ++i)
            if (o->testNotificationFlag(p.attrs[i].rm_attribute_id))
                noted.push_back(p.attrs[i]);
        if (!noted.empty())
            o->notifyPersistentResourceAttrsModified(noted.data(), static_cast<unsigned int>(noted.size()));
        dynamicChanges(o, def->pDynResAttrs, def->dynResAttrCount, info->resConfigChangedId, info->resChangedAttrsId,
                       1, c);
    });
}

void commitClassChanged(RMVerData *data, RMRccp *rccp, RMClassDef *def, const VuChange &c)
{
    step(data, "invalidateCache", [&] {
        if (RMBaseTable *t = rccp->getClassTable())
            t->getTree()->invalidateCache(t->getTableName());
    });
    CBParms p(c, def->pPersClassAttrs, def->persClassAttrCount);
    step(data, "chgClassCommitted", [&] { rccp->chgClassCommitted(p.attrs, p.count, p.userData); });
    const RMVuObjectInfo *info = getObjectInfo(data, def->pClassName);
    if (!info)
        return;
    step(data, "notifyClassChanges", [&] {
        std::vector<rm_attribute_value_t> noted;
        for (zt_uint32_t i = 0; i < p.count; ++i)
            if (rccp->testNotificationFlag(p.attrs[i].rm_attribute_id))
                noted.push_back(p.attrs[i]);
        if (!noted.empty())
            rccp->notifyPersistentClassAttrsModified(noted.data(), static_cast<unsigned int>(noted.size()));
        dynamicChanges(rccp, def->pDynClassAttrs, def->dynClassAttrCount, info->classConfigChangedId,
                       info->classChangedAttrsId, 0, c);
    });
}

} // namespace

void frameworkChange(RMVerUpd *object, RMVerData *data, VuPhase phase, const VuChange &c)
{
    const zt_structured_data_element_t &second = c.sd->elements[1];
    const bool ofClass = c.kind == VuKind::ChgByIndex;
    zt_resource_handle_t *handle = ofClass ? nullptr : second.value.ptr_rsrc_handle;
    if (!ofClass && (second.data_type != ZT_RSRC_HANDLE_PTR || !handle))
        return;
    if (ofClass && (second.data_type != ZT_CHAR_PTR || !second.value.ptr_char))
        return;
    RMRccp *rccp = nullptr;
    if (object->isCurrentCluster() && data->pRmcp)
        rccp = ofClass ? data->pRmcp->findRccpByName(second.value.ptr_char)
                       : data->pRmcp->findRccpById(cu_get_resource_class_id_1(handle));
    RMClassDef *def = rccp ? object->getClassDef(rccp->getResourceClassName()) : nullptr;
    if (!rccp || !def) {
        if (c.kind == VuKind::DeleteRows && phase == VuPhase::Apply)
            freeSavedValues(data, handle);
        return;
    }
    const RMVuObjectInfo *info = getObjectInfo(data, def->pClassName);
    if (!info)
        return;

    switch (c.kind) {
    case VuKind::AddRow: {
        if (phase == VuPhase::Commit) {
            commitDefined(data, rccp, def, info, handle, c);
            return;
        }
        CBParms p(c, def->pPersResAttrs, def->persResAttrCount);
        if (phase == VuPhase::Apply) {
            if (rccp->isBoundTo())
                freeSavedValues(data, handle);
            rccp->newResourceApplied(handle, p.attrs, p.count, p.userData);
        } else {
            step(data, "newResourceAborted", [&] { rccp->newResourceAborted(handle, p.attrs, p.count, p.userData); });
        }
        return;
    }
    case VuKind::DeleteRows: {
        CBParms p(c, def->pPersResAttrs, def->persResAttrCount);
        if (phase == VuPhase::Apply) {
            freeSavedValues(data, handle);
            rccp->delResourceApplied(handle, p.userData);
        } else if (phase == VuPhase::Commit) {
            commitUndefined(data, rccp, info, handle, p.userData);
        } else {
            step(data, "delResourceAborted", [&] { rccp->delResourceAborted(handle, p.userData); });
        }
        return;
    }
    case VuKind::ChgByKey: {
        if (phase == VuPhase::Commit) {
            commitChanged(data, rccp, def, info, handle, c);
            return;
        }
        Reserved rcp(rccp, handle);
        CBParms p(c, def->pPersResAttrs, def->persResAttrCount);
        if (phase == VuPhase::Apply) {
            RMBaseTable *t = rccp->getResourceTable();
            if (rccp->isBoundTo() && t)
                saveOriginalValues(data, handle, t, c.names, c.count);
            if (rcp.get())
                rcp.get()->chgResourceApplied(p.attrs, p.count, p.userData);
        } else if (rcp.get()) {
            step(data, "chgResourceAborted", [&] { rcp.get()->chgResourceAborted(p.attrs, p.count, p.userData); });
        }
        return;
    }
    case VuKind::ChgByIndex: {
        if (phase == VuPhase::Commit) {
            commitClassChanged(data, rccp, def, c);
            return;
        }
        CBParms p(c, def->pPersClassAttrs, def->persClassAttrCount);
        if (phase == VuPhase::Apply)
            rccp->chgClassApplied(p.attrs, p.count, p.userData);
        else
            step(data, "chgClassAborted", [&] { rccp->chgClassAborted(p.attrs, p.count, p.userData); });
        return;
    }
    }
}

void frameworkCycleEnd(RMVerData *data, bool afterCommit)
{
    freeAllSavedValues(data);
    freeClassInfo(data);
    if (afterCommit) {
        free(data->ppCachedTables);
        data->ppCachedTables = nullptr;
        data->numCachedTables = 0;
        data->maxCachedTables = 0;
    }
}

} // namespace rmfi
