// The event response class: its definitions, define, undefine and the class rules of set,
// the validation of the actions, the start of the command queue, and the way an event
// becomes command runs. Every check stops at the first fault, which is the answer.
#include <ctype.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include <CException.h>
#include <rmf.h>

#include "ERCommandQ.h"
#include "Event.h"
#include "EventResponseRccp.h"
#include "RIruMessages.h"
#include "RunCommand.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int {
    kTraceDefine = 240,
    kTraceUndefine = 241,
    kTraceValidate = 242,
    kTraceQueue = 243,
    kTraceRun = 244,
    kTraceStart = 245,
};

// Error numbers and messages of the class.
constexpr int kInvalid = 0x18000;
constexpr int kWrongType = 0x18005;
constexpr int kRequired = 0x18006;
constexpr int kNoResource = 0x10008;
constexpr int kBadNodeList = 0x1000f;

// The registry's form of the action fields.
struct ActionsDef {
    zt_uint32_t number_of_fields;
    sr_typed_field_struct_t fields[ER_ACT_FIELDS];
};
static_assert(offsetof(ActionsDef, fields) == offsetof(sr_sd_def_struct_t, fields), "sd definition layout");

ActionsDef actions_sd_pa = {ER_ACT_FIELDS,
                            {{ZT_CHAR_PTR, const_cast<char *>("ActionName")},
                             {ZT_UINT32_ARRAY, const_cast<char *>("WeekDay")},
                             {ZT_UINT32_ARRAY, const_cast<char *>("StartTime")},
                             {ZT_UINT32_ARRAY, const_cast<char *>("EndTime")},
                             {ZT_CHAR_PTR, const_cast<char *>("Command")},
                             {ZT_UINT32, const_cast<char *>("EventType")},
                             {ZT_UINT32, const_cast<char *>("CheckReturnCode")},
                             {ZT_INT32, const_cast<char *>("ReturnCode")},
                             {ZT_UINT32, const_cast<char *>("StandardOutFlag")},
                             {ZT_CHAR_PTR_ARRAY, const_cast<char *>("EnvList")},
                             {ZT_INT32, const_cast<char *>("UndefResFlag")}}};

zt_uint32_t g_one = 1;
zt_uint32_t g_zero = 0;

RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
    {const_cast<char *>("ResourceType"), ZT_UINT32, nullptr, &g_zero, 0, 0x21},
};
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x30},
    {const_cast<char *>("Actions"), ZT_SD_PTR_ARRAY, reinterpret_cast<sr_sd_def_struct_t *>(&actions_sd_pa), nullptr,
     0, 0x09},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// "Name" must be given; "ResourceHandle" and "Variety" may not be.
const bool kRequiredAtDefine[] = {false, true, false, false, false};
const bool kInvalidAtDefine[] = {true, false, true, false, false};

const rmsk::ClassValues kValues = {
    "QOR.EventResponse",
    persClassAttrs, 2,
    persResAttrs, 5,
    dynClassAttrs, 3,
    dynResAttrs, 1,
    2, 0,
    false, true,
    {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 4}},
};



const zt_array_t *arrayField(const zt_structured_data_t *sd, zt_uint32_t field)
{
    return sd->elements[field].value.ptr_array;
}

zt_uint32_t countOf(const zt_array_t *a)
{
    return a ? a->element_count : 0;
}

zt_uint32_t u32At(const zt_array_t *a, zt_uint32_t i)
{
    return a->elements[i].val_uint32;
}

} // namespace

ERAssociationLink::~ERAssociationLink() = default;

bool actionsEmpty(const zt_array_t *a)
{
    return !a || a->element_count == 0 ||
           (a->element_count == 1 && (!a->elements[0].ptr_sd || a->elements[0].ptr_sd->element_count == 0));
}

const rmsk::ClassValues &eventResponseValues()
{
    return kValues;
}

// ---- matching ----

bool actionMatches(const zt_structured_data_t *action, const struct timeval *eventTime, mc_event_flags_t flags)
{
    if (!action || action->element_count != ER_ACT_FIELDS)
        return false;
    const zt_structured_data_element_t *f = action->elements;
    if (f[ER_ACT_UNDEFRES].data_type != ZT_INT32 || f[ER_ACT_EVENTTYPE].data_type != ZT_UINT32 ||
        f[ER_ACT_WEEKDAY].data_type != ZT_UINT32_ARRAY || f[ER_ACT_STARTTIME].data_type != ZT_UINT32_ARRAY ||
        f[ER_ACT_ENDTIME].data_type != ZT_UINT32_ARRAY)
        return false;
    if (f[ER_ACT_UNDEFRES].value.val_int32 == 0 && (flags & MC_EVENT_UNASSIGN_UNDEF))
        return false;
    const zt_uint32_t type = f[ER_ACT_EVENTTYPE].value.val_uint32;
    if ((flags & MC_EVENT_RE_ARM) ? !(type & 2) : !(type & 1))
        return false;
    const zt_array_t *days = arrayField(action, ER_ACT_WEEKDAY);
    const zt_array_t *starts = arrayField(action, ER_ACT_STARTTIME);
    const zt_array_t *ends = arrayField(action, ER_ACT_ENDTIME);
    const zt_uint32_t windows = countOf(days);
    if (windows == 0)
        return true;
    const time_t seconds = eventTime->tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return false;
    const zt_uint32_t day = static_cast<zt_uint32_t>(local.tm_wday);
    const zt_uint32_t t = static_cast<zt_uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    for (zt_uint32_t j = 0; j < windows; ++j) {
        if (j >= countOf(starts) || j >= countOf(ends))
            break;
        const zt_uint32_t mask = u32At(days, j), start = u32At(starts, j), end = u32At(ends, j);
        if (mask != 0 && !(mask & (1u << day)))
            continue;
        if ((start <= t && t < end) || (start == 0 && end == 0))
            return true;
    }
    return false;
}

cu_error_t *defineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId, bool *given,
                        const std::function<cu_error_t *(const char *name)> &nameCheck)
{
    for (int id = 0; id < 5; ++id)
        given[id] = false;
    cu_error_t *fault = nullptr;
    for (unsigned int i = 0; i < count && !fault; ++i) {
        const int id = values[i].rm_attribute_id;
        if (id < 0 || id >= 5)
            return riruError(kInvalid, 1);
        const RMPersAttrDef &d = persResAttrs[id];
        if (given[id])
            return riruError(kInvalid, 6, d.pName);
        given[id] = true;
        if (values[i].rm_data_type != d.dataType)
            return riruError(kWrongType, 7, d.pName);
        if (kInvalidAtDefine[id])
            return riruError(kInvalid, 3, d.pName);
        if (id == ER_ATTR_ACTIONS && !actionsEmpty(values[i].rm_value.ptr_array)) {
            validateActionsValue(&values[i], &fault);
        } else if (id == ER_ATTR_NODEIDS) {
            const zt_array_t *ids = values[i].rm_value.ptr_array;
            if (countOf(ids) == 0 || ids->elements[0].val_uint64 != nodeId)
                fault = riruError(kBadNodeList, 110);
        } else if (id == ER_ATTR_NAME) {
            fault = nameCheck(values[i].rm_value.ptr_char);
        }
    }
    for (int id = 0; !fault && id < 5; ++id)
        if (kRequiredAtDefine[id] && !given[id])
            fault = riruError(kRequired, 11, persResAttrs[id].pName);
    return fault;
}

// ---- the class ----

EventResponseRccp::EventResponseRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp), itsConditionSink(nullptr), itsQueue(nullptr), itsWorkers{}, itsWorkerIds{},
      itsDestroyed(0), itsThreadsDone(0)
{
    loadResources();
}

EventResponseRccp::~EventResponseRccp()
{
    itsDestroyed.store(1);
    // The workers go first: a run in progress uses the class's objects. The control
    // point forgets them when it stops its callback threads.
    for (ERThread *w : itsWorkers)
        if (w)
            w->syncStop();
    delete itsQueue;
    itsQueue = nullptr;
}

rmsk::Rcp *EventResponseRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new EventResponseRcp(handle, this);
}

int EventResponseRccp::StartUp(ERAssociationLink *association)
{
    if (!itsQueue) {
        itsQueue = new ERCommandQ;
        for (int i = 0; i < 4; ++i) {
            ERThread *w = new ERThread;
            try {
                itsWorkerIds[i] = w->start(static_cast<ERQueueOwner *>(this));
                getSkRmcp()->startCallbackThread(nullptr, w);
            } catch (...) {
                delete w;
                throw;
            }
            itsWorkers[i] = w;
        }
    }
    itsConditionSink = dynamic_cast<ERAuditSink *>(getSkRmcp()->findRccpByName("QOR.Condition"));
    rmsk::traceText(kTraceStart, "StartUp: queue and 4 workers; condition class %s",
                    itsConditionSink ? "found" : "missing");
    return association ? association->StartUp() : 0;
}

int EventResponseRccp::ValidateERRH(zt_resource_handle_t *handle)
{
    return findRcpByHandle(handle) ? 0 : 1;
}

cu_error_t *nameFault(const char *name)
{
    if (!name)
        return riruError(kInvalid, 75);
    if (strchr(name, '"'))
        return riruError(kInvalid, 76, name);
    for (const char *p = name; *p; ++p)
        if (!isspace(static_cast<unsigned char>(*p)))
            return nullptr;
    return riruError(kInvalid, 75);
}

int EventResponseRccp::validateResourceName(const char *name, cu_error_t **error)
{
    if ((*error = nameFault(name)) != nullptr)
        return kInvalid;
    if (countNamed(name) > 0) {
        *error = riruError(kInvalid, 12, name);
        return 1;
    }
    return 0;
}

int EventResponseRccp::ValidateActions(rm_attribute_value_t *value, const char *caller, cu_error_t **error)
{
    rmsk::traceText(kTraceValidate, "ValidateActions from %s", caller ? caller : "");
    validateActionsValue(value, error);
    if (*error)
        rmsk::traceError(kTraceValidate, "ValidateActions", __LINE__, __FILE__, *error);
    return 0;
}

void validateActionsValue(const rm_attribute_value_t *value, cu_error_t **error)
{
    *error = nullptr;
    auto fault = [&](cu_error_t *e) { *error = e; };
    const zt_array_t *a = value->rm_data_type == ZT_SD_PTR_ARRAY ? value->rm_value.ptr_array : nullptr;
    if (countOf(a) == 0)
        return fault(riruError(kInvalid, 13));
    for (zt_uint32_t i = 0; i < a->element_count; ++i) {
        const int n = static_cast<int>(i);
        const zt_structured_data_t *sd = a->elements[i].ptr_sd;
        const zt_uint32_t fields = sd ? sd->element_count : 0;
        if (fields > ER_ACT_FIELDS)
            return fault(riruError(kInvalid, 14, n));
        if (fields < ER_ACT_FIELDS)
            return fault(riruError(kInvalid, 15, n));
        const zt_structured_data_element_t *f = sd->elements;
        auto typed = [&](zt_uint32_t field, zt_data_type_t type, const char *name) {
            return f[field].data_type == type ? nullptr : riruError(kInvalid, 16, n, name);
        };
        if (cu_error_t *e = typed(ER_ACT_NAME, ZT_CHAR_PTR, "ActionName"))
            return fault(e);
        const char *actionName = f[ER_ACT_NAME].value.ptr_char ? f[ER_ACT_NAME].value.ptr_char : "";
        for (zt_uint32_t j = 0; j < i; ++j) {
            const zt_structured_data_t *earlier = a->elements[j].ptr_sd;
            const char *other = earlier->elements[ER_ACT_NAME].value.ptr_char;
            if (strcmp(other ? other : "", actionName) == 0)
                return fault(riruError(kInvalid, 18, actionName, n));
        }
        if (cu_error_t *e = typed(ER_ACT_WEEKDAY, ZT_UINT32_ARRAY, "WeekDay"))
            return fault(e);
        const zt_array_t *days = arrayField(sd, ER_ACT_WEEKDAY);
        for (zt_uint32_t k = 0; k < countOf(days); ++k)
            if (u32At(days, k) > 127)
                return fault(riruError(kInvalid, 21, n, "WeekDay", static_cast<int>(k), static_cast<int>(u32At(days, k))));
        if (cu_error_t *e = typed(ER_ACT_STARTTIME, ZT_UINT32_ARRAY, "StartTime"))
            return fault(e);
        const zt_array_t *starts = arrayField(sd, ER_ACT_STARTTIME);
        for (zt_uint32_t k = 0; k < countOf(starts); ++k)
            if (u32At(starts, k) > 86400)
                return fault(
                    riruError(kInvalid, 21, n, "StartTime", static_cast<int>(k), static_cast<int>(u32At(starts, k))));
        if (countOf(days) != countOf(starts))
            return fault(riruError(kInvalid, 19, n));
        if (cu_error_t *e = typed(ER_ACT_ENDTIME, ZT_UINT32_ARRAY, "EndTime"))
            return fault(e);
        const zt_array_t *ends = arrayField(sd, ER_ACT_ENDTIME);
        // The counts first: the elements are compared pairwise.
        if (countOf(starts) != countOf(ends))
            return fault(riruError(kInvalid, 20, n));
        for (zt_uint32_t k = 0; k < countOf(ends); ++k) {
            if (u32At(ends, k) > 86400)
                return fault(riruError(kInvalid, 21, n, "EndTime", static_cast<int>(k), static_cast<int>(u32At(ends, k))));
            if (u32At(ends, k) < u32At(starts, k))
                return fault(riruError(kInvalid, 23, n, static_cast<int>(k), static_cast<int>(k)));
        }
        if (cu_error_t *e = typed(ER_ACT_COMMAND, ZT_CHAR_PTR, "Command"))
            return fault(e);
        if (cu_error_t *e = typed(ER_ACT_EVENTTYPE, ZT_UINT32, "EventType"))
            return fault(e);
        const zt_uint32_t type = f[ER_ACT_EVENTTYPE].value.val_uint32;
        if (type == 0 || type > 3)
            return fault(riruError(kInvalid, 22, n, "EventType", static_cast<int>(type)));
        if (cu_error_t *e = typed(ER_ACT_CHECKRC, ZT_UINT32, "CheckReturnCode"))
            return fault(e);
        if (f[ER_ACT_CHECKRC].value.val_uint32 > 1)
            return fault(
                riruError(kInvalid, 22, n, "CheckReturnCode", static_cast<int>(f[ER_ACT_CHECKRC].value.val_uint32)));
        if (cu_error_t *e = typed(ER_ACT_RETURNCODE, ZT_INT32, "ReturnCode"))
            return fault(e);
        if (cu_error_t *e = typed(ER_ACT_STDOUT, ZT_UINT32, "StandardOutFlag"))
            return fault(e);
        if (f[ER_ACT_STDOUT].value.val_uint32 > 1)
            return fault(
                riruError(kInvalid, 22, n, "StandardOutFlag", static_cast<int>(f[ER_ACT_STDOUT].value.val_uint32)));
        if (cu_error_t *e = typed(ER_ACT_ENVLIST, ZT_CHAR_PTR_ARRAY, "EnvList"))
            return fault(e);
        if (cu_error_t *e = typed(ER_ACT_UNDEFRES, ZT_INT32, "UndefResFlag"))
            return fault(e);
    }
}

void EventResponseRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                       rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    rmsk::TableWriteLock hold(this);
    bool given[5] = {};
    cu_error_t *fault = nullptr;
    try {
        fault = defineFault(values, count, nodeId, given, [this](const char *name) {
            cu_error_t *e = nullptr;
            validateResourceName(name, &e);
            return e;
        });
    } catch (const std::exception &e) {
        fault = RMMapExceptionToError(e); // the name's look-up in the table failed
    }
    if (fault) {
        refuseDefine(response, fault);
        return;
    }
    // The row: the new handle first, the given values, then NodeIDs when it was not given.
    zt_resource_handle_t handle{};
    std::vector<char *> names;
    std::vector<zt_value_t> row;
    std::vector<zt_data_type_t> types;
    zt_array_t *ownIds = nullptr;
    rmsk::Rcp *rcp = nullptr;
    try {
        makeResourceHandles(0, 1, 1, &handle);
        zt_value_t v;
        v.ptr_rsrc_handle = &handle;
        names.push_back(persResAttrs[ER_ATTR_RESOURCE_HANDLE].pName);
        row.push_back(v);
        types.push_back(ZT_RSRC_HANDLE_PTR);
        for (unsigned int i = 0; i < count; ++i) {
            names.push_back(persResAttrs[values[i].rm_attribute_id].pName);
            row.push_back(values[i].rm_value);
            types.push_back(values[i].rm_data_type);
        }
        if (!given[ER_ATTR_NODEIDS]) {
            ownIds = RMMakeArrayImm(ZT_UINT64, 1, nodeId);
            v.ptr_array = ownIds;
            names.push_back(persResAttrs[ER_ATTR_NODEIDS].pName);
            row.push_back(v);
            types.push_back(ZT_UINT64_ARRAY);
        }
        rcp = makeRcp(&handle);
        std::vector<zt_value_t *> places;
        for (zt_value_t &x : row)
            places.push_back(&x);
        getTable()->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        if (rcp)
            rcp->deleteRcp();
        free(ownIds);
        refuseDefine(response, RMMapExceptionToError(e));
        return;
    }
    free(ownIds);
    answerDefined(response, &handle);
}

void EventResponseRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                          zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    auto *association = dynamic_cast<ERAssociationLink *>(getSkRmcp()->findRccpByName("QOR.Association"));
    const unsigned int batch = count > 3 ? count : 16;
    std::vector<zt_resource_handle_t *> kept;
    bool removed = false;
    {
        rmsk::TableWriteLock hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            RMRcp *rcp = findRcpByHandle(&handles[i]);
            if (!rcp) {
                cu_error_t *e = riruError(kNoResource, 4);
                response->undefineResourcesResponse(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            try {
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
                response->undefineResourcesResponse(&handles[i], nullptr);
                removed = true;
                if (rcp->isBoundTo())
                    kept.push_back(&handles[i]);
                if (association)
                    association->deleteRHfromTable(2, &handles[i]);
                rcp->deleteRcp();
            } catch (const std::exception &e) {
                cu_error_t *mapped = RMMapExceptionToError(e);
                response->undefineResourcesResponse(&handles[i], mapped);
                cu_rel_error_1(mapped);
            }
            if (kept.size() >= batch) {
                notifyResourcesUndefined(kept.data(), static_cast<unsigned int>(kept.size()));
                kept.clear();
            }
        }
    }
    response->responseComplete();
    if (removed) {
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    if (!kept.empty())
        notifyResourcesUndefined(kept.data(), static_cast<unsigned int>(kept.size()));
}

int EventResponseRccp::QueueEvent(Event *event)
{
    rmsk::traceText(kTraceQueue, "QueueEvent %s", event->getConditionName());
    RMRcp *found = findAndReserveRcp(const_cast<zt_resource_handle_t *>(event->getEventResponseRH()));
    auto *rcp = dynamic_cast<EventResponseRcp *>(found);
    if (!rcp) {
        cu_error_t *e = riruError(kNoResource, 4);
        rmsk::traceError(kTraceQueue, "QueueEvent", __LINE__, __FILE__, e);
        cu_rel_error_1(e);
        if (found)
            found->unreserve();
        delete event;
        return 0;
    }
    // The queue's own use of the event while its runs are made: a run that ends before the
    // next is queued must not take the event with it.
    event->incCommands();
    int queued = 0;
    RMTable *result = nullptr;
    try {
        char *names[] = {const_cast<char *>("Name")};
        result = getTable()->select(names, 1, "ResourceHandle == $RH", event->getEventResponseRH());
        RMTableMetadata *meta = result->getMetadata(0);
        const int rows = meta ? meta->number_of_rows : 0;
        result->freeMetadata(meta);
        if (rows > 0) {
            zt_value_t name;
            name.ptr_char = nullptr;
            result->getFieldsByIndexV(0, 1, "Name", &name);
            event->setEventResponseName(name.ptr_char, getSkRmcp());
            free(name.ptr_char);
            rcp->RunCommands(event, &queued);
        } else {
            cu_error_t *e = riruError(kNoResource, 4);
            rmsk::traceError(kTraceQueue, "QueueEvent", __LINE__, __FILE__, e);
            cu_rel_error_1(e);
        }
    } catch (const std::exception &e) {
        cu_error_t *mapped = RMMapExceptionToError(e);
        rmsk::traceError(kTraceQueue, "QueueEvent", __LINE__, __FILE__, mapped);
        cu_rel_error_1(mapped);
    }
    if (result)
        getSkRmcp()->getTree()->closeTable(result);
    if (event->decCommands() == 0) {
        rmsk::traceText(kTraceQueue, "QueueEvent: no run, event deleted");
        delete event;
    }
    rcp->unreserve();
    return 0;
}

// ---- the resource ----

EventResponseRcp::EventResponseRcp(const zt_resource_handle_t *handle, EventResponseRccp *rccp)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp)
{
}

cu_error_t *EventResponseRcp::checkSetValue(rm_attribute_value_t *value)
{
    cu_error_t *e = nullptr;
    if (value->rm_attribute_id == ER_ATTR_NAME)
        itsRccp->validateResourceName(value->rm_value.ptr_char, &e);
    else if (value->rm_attribute_id == ER_ATTR_ACTIONS && !actionsEmpty(value->rm_value.ptr_array))
        itsRccp->ValidateActions(value, "setAttributeValues", &e);
    return e;
}

void EventResponseRcp::RunCommands(Event *event, int *queued)
{
    zt_value_t key, actions;
    key.ptr_rsrc_handle = getResourceHandle();
    actions.ptr_array = nullptr;
    zt_value_t *place = &actions;
    char *names[] = {const_cast<char *>("Actions")};
    itsRccp->getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, &place, 1);
    std::unique_ptr<zt_array_t, void (*)(void *)> hold(actions.ptr_array, free);
    if (actionsEmpty(actions.ptr_array)) {
        rmsk::traceText(kTraceRun, "RunCommands: no actions");
        return;
    }
    for (zt_uint32_t i = 0; i < actions.ptr_array->element_count; ++i) {
        const zt_structured_data_t *a = actions.ptr_array->elements[i].ptr_sd;
        if (!actionMatches(a, event->getEventTimestamp(), *event->getEventFlags()))
            continue;
        const zt_structured_data_element_t *f = a->elements;
        if (f[ER_ACT_COMMAND].data_type != ZT_CHAR_PTR || f[ER_ACT_CHECKRC].data_type != ZT_UINT32 ||
            f[ER_ACT_RETURNCODE].data_type != ZT_INT32 || f[ER_ACT_STDOUT].data_type != ZT_UINT32 ||
            f[ER_ACT_ENVLIST].data_type != ZT_CHAR_PTR_ARRAY)
            continue;
        const zt_uint32_t capture = kestiv_base::CCOMMAND_CAPTURE_STDERR |
                                    (f[ER_ACT_STDOUT].value.val_uint32 == 1 ? zt_uint32_t{kestiv_base::CCOMMAND_CAPTURE_STDOUT} : 0u);
        auto *run = new RunCommand(itsRccp->getConditionRccp(), event->getEventType(), event->getConditionName(),
                                   f[ER_ACT_COMMAND].value.ptr_char, event->getEventResponseName(),
                                   event->getEventTimestamp(), f[ER_ACT_CHECKRC].value.val_uint32,
                                   f[ER_ACT_RETURNCODE].value.val_int32, f[ER_ACT_ENVLIST].value.ptr_array, event,
                                   capture, 512);
        event->incCommands();
        ++*queued;
        rmsk::traceText(kTraceRun, "RunCommands: action %u queued", i);
        itsRccp->getERCommandQ()->AddRunCommand(run);
    }
}

} // namespace riru
