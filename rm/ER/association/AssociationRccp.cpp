// The association class: define, undefine and set with every check, the class action that
// switches associations on and off, the removal of the associations of an undefined
// condition or response, the registration of the active ones at start, and the event
// records of a condition's event. A change of an association's activity or condition moves
// its counted use of a condition at once (the new one registered before the old one goes).
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <CException.h>
#include <rmf.h>

#include "AssociationRccp.h"
#include "Event.h"
#include "RIruMessages.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

// Progress lines and errors of one operation are traced under the same number; StartUp and
// registerActiveRes share kTraceStart.
enum : unsigned int {
    kTraceDefine = 340,
    kTraceUndefine = 341,
    kTraceSet = 342,
    kTraceAction = 343,
    kTraceStart = 344,
    kTracePropagate = 345,
};

// A code alone does not tell the cause. riruError pairs it with a message number, and kBadValue
// for instance goes out with 25, 26, 32 or 110, depending on the attribute refused.
constexpr int kInvalid = 0x18000;
constexpr int kRepeated = 0x18004;
constexpr int kWrongType = 0x18005;
constexpr int kRequired = 0x18006;
constexpr int kNoResource = 0x10008;
constexpr int kBadValue = 0x1000f;
constexpr int kBadAction = 0x1000e;
constexpr int kNoCondition = 512;
constexpr int kNoResponse = 513;
constexpr int kNotUnique = 514;
constexpr int kBadInput = 515;
constexpr int kUnreadable = 546;
constexpr const char kNoResponseText[] = "The EventResponseRccp control point cannot be obtained.";

// These need static storage because the attribute table below keeps their addresses.
zt_uint32_t g_one = 1;
zt_uint32_t g_zero = 0;

// The rows must stay in the order of the ASSOC_ATTR_ ids, since the code indexes the table by id
// to get an attribute's name and data type.
RMPersAttrDef persResAttrs[ASSOC_ATTR_COUNT] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x32},
    {const_cast<char *>("ActiveFlag"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("ConditionHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventResponseHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
// ConfigChanged is entry 0, which is why the code tests monitoring bit 0 and reports id 0 for it.
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// The class attributes are the condition class's (the same definitions).
const rmsk::ClassValues kValues = {
    "QOR.Association", conditionValues().persClassAttrs, 2, persResAttrs, ASSOC_ATTR_COUNT,
    conditionValues().dynClassAttrs, 3, dynResAttrs, 1,
    2, 0, false, false,
    {{kInvalid, 1}, {0x10005, 5}, {kRepeated, 6}, {kWrongType, 7}, {kNoResource, 4}},
};


// The error of a missing response class: a text of no catalog.
cu_error_t *noResponseError()
{
    cu_error_t *e = nullptr;
    cu_pkg_error_1(&e, kNoResponse, nullptr, nullptr, 0, 0, kNoResponseText);
    return e;
}

// A null array counts as empty, so callers can compare lengths without testing the pointer first.
zt_uint32_t countOf(const zt_array_t *a)
{
    return a ? a->element_count : 0;
}

} // namespace

const rmsk::ClassValues &associationValues()
{
    return kValues;
}

// Returns the first fault in the order of the values, or null when all pass. The lookups come in
// as functions, so the check itself needs neither class object. On success seen.byId points into
// the caller's values and is valid only as long as they are.
cu_error_t *associationDefineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                                   const std::function<bool(zt_resource_handle_t *)> &isCondition,
                                   const std::function<bool(zt_resource_handle_t *)> &isResponse, AssocDefineSeen &seen)
{
    // Starting from a clean record keeps values of an earlier call from counting as given in this
    // one.
    seen = AssocDefineSeen{};
    for (unsigned int i = 0; i < count; ++i) {
        const rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        // This check has to come first: the id is used further down as an index into given and
        // byId with no range test of its own.
        if (cu_error_t *e = rmsk::defineValueFault(kValues, catalog(), v, seen.given))
            return e;
        if (id == ASSOC_ATTR_ACTIVE_FLAG && v.rm_value.val_uint32 > 1)
            return riruError(kBadValue, 32);
        if (id == ASSOC_ATTR_CONDITION_HANDLE && (!v.rm_value.ptr_rsrc_handle || !isCondition(v.rm_value.ptr_rsrc_handle)))
            return riruError(kBadValue, 25);
        if (id == ASSOC_ATTR_EVENT_RESPONSE_HANDLE &&
            (!v.rm_value.ptr_rsrc_handle || !isResponse(v.rm_value.ptr_rsrc_handle)))
            return riruError(kBadValue, 26);
        // Only the first element is compared. On node 7 the lists {7} and {7, 9} pass, while {9,
        // 7} and an empty or null list are refused. Leaving NodeIDs out is allowed, and
        // defineResource then fills it in.
        if (id == ASSOC_ATTR_NODEIDS &&
            (countOf(v.rm_value.ptr_array) == 0 || v.rm_value.ptr_array->elements[0].val_uint64 != nodeId))
            return riruError(kBadValue, 110);
        // A value is recorded only after it passed its checks, so the callers may use byId without
        // testing the handles for null again.
        seen.given[id] = true;
        seen.byId[id] = &v;
    }
    // The condition is looked at first, so when both handles are missing the error names
    // ConditionHandle.
    for (int id : {ASSOC_ATTR_CONDITION_HANDLE, ASSOC_ATTR_EVENT_RESPONSE_HANDLE})
        if (!seen.given[id])
            return riruError(kRequired, 11, persResAttrs[id].pName);
    return nullptr;
}

// The input is two parallel arrays, handles in element 0 and flags in element 1; further elements
// are ignored. Null arrays count as empty, so two of them pass and the action then has nothing to
// do.
cu_error_t *activeFlagsInputFault(const zt_structured_data_t *input)
{
    if (!input || input->element_count < 2)
        return riruError(kBadInput, 72);
    const zt_structured_data_element_t *e = input->elements;
    // The types must be known before the values are read as array pointers in the length check
    // below.
    if (e[0].data_type != ZT_RSRC_HANDLE_PTR_ARRAY || e[1].data_type != ZT_INT32_ARRAY)
        return riruError(kBadInput, 73);
    if (countOf(e[0].value.ptr_array) != countOf(e[1].value.ptr_array))
        return riruError(kBadInput, 72);
    return nullptr;
}

// ---- the class ----

AssociationRccp::AssociationRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : rmsk::Rccp(&kValues, rmcp)
{
    loadResources();
}

rmsk::Rcp *AssociationRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new AssociationRcp(handle, this);
}

// The class is looked up by name on each call and the result can be null, when no such class is
// found or it is of another type. Callers have to test for that.
ConditionRccp *AssociationRccp::conditionClass()
{
    return dynamic_cast<ConditionRccp *>(getSkRmcp()->findRccpByName("QOR.Condition"));
}

EventResponseRccp *AssociationRccp::responseClass()
{
    return dynamic_cast<EventResponseRccp *>(getSkRmcp()->findRccpByName("QOR.EventResponse"));
}

void AssociationRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    // The lock is held until the base class has finished. defineResource and undefineResources
    // take the same one, so they cannot change the set of associations during the enumeration.
    lockRccp hold(this);
    rmsk::Rccp::enumerateResources(response);
}

void AssociationRccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *select)
{
    lockRccp hold(this);
    rmsk::Rccp::enumerateSelectResources(response, select);
}

// Starting is left to the condition class, whose result is passed on. Without that class the error
// is only traced and 512 is returned.
int AssociationRccp::StartUp()
{
    if (ConditionRccp *c = conditionClass())
        return c->StartUp();
    ErrHold e(riruError(kNoCondition, 27));
    rmsk::traceError(kTraceStart, "StartUp", __LINE__, __FILE__, e.e);
    return kNoCondition;
}

// The lookup ignores ActiveFlag, so an inactive association blocks a second one for the same pair
// just as an active one does. With a null error the return code is the only sign. Exceptions of
// the select pass through; defineResource and setAttributeValues catch them and turn them into
// errors.
int AssociationRccp::validateAssoUnique(const zt_resource_handle_t *conditionHandle,
                                        const zt_resource_handle_t *responseHandle, cu_error_t **error)
{
    char *names[] = {const_cast<char *>("Name")};
    RMTable *result = getTable()->select(names, 1, "ConditionHandle==$RH && EventResponseHandle==$RH",
                                         conditionHandle, responseHandle);
    if (rowsOf(result) > 0) {
        if (error)
            *error = riruError(kNotUnique, 33);
        return kNotUnique;
    }
    return 0;
}

// Asks for the loaded object and not for a table row. As with validateCondRH, 0 means the handle
// is valid.
int AssociationRccp::validateAssoRH(zt_resource_handle_t *handle)
{
    return findRcpByHandle(handle) ? 0 : kNoResource;
}

void AssociationRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                     rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    lockRccp hold(this);
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    AssocDefineSeen seen;
    cu_error_t *fault = nullptr;
    ConditionRccp *conditions = conditionClass();
    EventResponseRccp *responses = responseClass();
    // A missing class is a fault before any value is looked at, since the handle checks below call
    // into both classes.
    if (!conditions)
        fault = riruError(kNoCondition, 27);
    else if (!responses)
        fault = noResponseError();
    try {
        if (!fault)
            fault = associationDefineFault(
                values, count, nodeId, [&](zt_resource_handle_t *h) { return conditions->validateCondRH(h) == 0; },
                [&](zt_resource_handle_t *h) { return responses->ValidateERRH(h) == 0; }, seen);
        // Both byId entries are set at this point, because associationDefineFault returns null
        // only when the two handles were given and accepted.
        if (!fault)
            validateAssoUnique(seen.byId[ASSOC_ATTR_CONDITION_HANDLE]->rm_value.ptr_rsrc_handle,
                               seen.byId[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]->rm_value.ptr_rsrc_handle, &fault);
    } catch (const std::exception &e) {
        // The exception replaces an error that may already have been built, so that one is
        // released first.
        if (fault)
            cu_rel_error_1(fault);
        fault = RMMapExceptionToError(e);
    }
    if (fault) {
        refuseDefine(response, fault);
        return;
    }
    const bool *given = seen.given;
    const rm_attribute_value_t *const *byId = seen.byId;
    zt_resource_handle_t handle{};
    std::vector<rm_attribute_value_t> added;
    // Variety is added here with the value 1, next to what the caller gave.
    added.push_back({ASSOC_ATTR_VARIETY, ZT_UINT32, {}});
    added.back().rm_value.val_uint32 = 1;
    zt_array_t *ownIds = nullptr;
    AssociationRcp *rcp = nullptr;
    try {
        // Without NodeIDs from the caller the association gets a list with this node's id as its
        // one element. The array belongs to this method and is freed on both ways out, after
        // addResource has returned or thrown.
        if (!given[ASSOC_ATTR_NODEIDS]) {
            ownIds = RMMakeArrayImm(ZT_UINT64, 1, nodeId);
            added.push_back({ASSOC_ATTR_NODEIDS, ZT_UINT64_ARRAY, {}});
            added.back().rm_value.ptr_array = ownIds;
        }
        // The resource is added before any use of the condition is counted, so a failure here
        // leaves no registration to take back.
        rcp = static_cast<AssociationRcp *>(
            addResource(values, count, added.data(), static_cast<unsigned int>(added.size()), &handle));
    } catch (const std::exception &e) {
        free(ownIds);
        refuseDefine(response, RMMapExceptionToError(e));
        return;
    }
    free(ownIds);
    // Only an association defined as active counts as a use of its condition. When ActiveFlag is
    // left out or is 0, the new object keeps its initial status of 0.
    if (given[ASSOC_ATTR_ACTIVE_FLAG] && byId[ASSOC_ATTR_ACTIVE_FLAG]->rm_value.val_uint32 == 1) {
        cu_error_t *e = nullptr;
        conditions->regCondRcp(byId[ASSOC_ATTR_CONDITION_HANDLE]->rm_value.ptr_rsrc_handle, &e);
        if (e)
            cu_rel_error_1(e);
        rcp->setRegStatusOn();
    }
    answerDefined(response, &handle);
}

void AssociationRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                        zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    // Declared outside the locked block because it is needed after it: handles are gathered under
    // the lock and flushed at the very end, once the response is complete.
    rmsk::UndefinedHandles kept(this);
    bool removed = false;
    {
        lockRccp hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            // Each handle gets its own answer. An unknown one is refused and the loop goes on, so
            // one bad handle does not stop the others.
            auto *rcp = dynamic_cast<AssociationRcp *>(findRcpByHandle(&handles[i]));
            if (!rcp) {
                ErrHold e(riruError(kNoResource, 4));
                response->undefineResourcesResponse(&handles[i], e.e);
                continue;
            }
            cu_error_t *e = nullptr;
            // The row goes before the object. If giving back the condition or deleting the row
            // fails, the object stays and the handle is answered with the error.
            if (rcp->undefineThisFromTable(&e) != 0) {
                // A null error is how success is answered below, so a failure that brought none is
                // given one here.
                if (!e)
                    e = riruError(kNoCondition, 27);
                ErrHold held(e);
                response->undefineResourcesResponse(&handles[i], e);
                continue;
            }
            // Asked before deleteRcp, after which rcp is not touched again.
            if (rcp->isBoundTo())
                kept.add(&handles[i]);
            rcp->deleteRcp();
            removed = true;
            response->undefineResourcesResponse(&handles[i], nullptr);
        }
    }
    response->responseComplete();
    // Dynamic class attribute 1 is reported once for the call, however many handles were removed,
    // and not at all if none was.
    if (removed) {
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    kept.flush();
}

void AssociationRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    // Action 0 is the only one known. Both branches leave the completion of the response to the
    // end of this method, so setActiveFlags can return early without completing it itself.
    if (action == 0) {
        setActiveFlags(response, action, input);
    } else {
        ErrHold e(riruError(kBadAction, 71, action, "QOR.Association"));
        response->actionErrorResponse(action, e.e);
    }
    response->responseComplete();
}

void AssociationRccp::setActiveFlags(RMActionResponse *response, int actionId, zt_structured_data_t *input)
{
    rmsk::traceText(kTraceAction, "setActiveFlags");
    lockRccp hold(this);
    // After this check both arrays have the same length, so one index serves handles and flags.
    if (cu_error_t *fault = activeFlagsInputFault(input)) {
        ErrHold e(fault);
        response->actionErrorResponse(actionId, fault);
        return;
    }
    const zt_array_t *handles = input->elements[0].value.ptr_array;
    const zt_array_t *flags = input->elements[1].value.ptr_array;
    // Uses of conditions are gathered here and changed only after the loop, so that all
    // registrations of the call can run ahead of all releases.
    std::vector<zt_resource_handle_t> toRegister, toUnregister;
    for (zt_uint32_t k = 0; k < countOf(handles); ++k) {
        zt_resource_handle_t *h = handles->elements[k].ptr_rsrc_handle;
        auto *rcp = h ? dynamic_cast<AssociationRcp *>(findRcpByHandle(h)) : nullptr;
        if (!rcp) {
            // A null entry in the array is answered with the invalid handle constant, since there
            // is no handle to send back.
            zt_resource_handle_t unknown = h ? *h : *cu_ptr_invld_rsrc_hndl_1;
            // The structure ends in a variable number of elements, so its size is the offset of
            // the first one plus two elements. The vector owns the memory and frees it when this
            // round ends.
            std::vector<unsigned char> block(offsetof(zt_structured_data_t, elements) +
                                             2 * sizeof(zt_structured_data_element_t));
            auto *sd = reinterpret_cast<zt_structured_data_t *>(block.data());
            sd->element_count = 2;
            // An unknown handle is answered with the number 1 followed by the handle. Handles that
            // are found get no answer of their own, not even when reading or writing their row
            // fails, which is only traced.
            sd->elements[0].data_type = ZT_INT32;
            sd->elements[0].value.val_int32 = 1;
            sd->elements[1].data_type = ZT_RSRC_HANDLE_PTR;
            sd->elements[1].value.ptr_rsrc_handle = &unknown;
            response->actionResponse(actionId, sd);
            continue;
        }
        const zt_uint32_t flag = storedActiveFlag(flags->elements[k].val_int32);
        rm_attribute_value_t now[2] = {{ASSOC_ATTR_ACTIVE_FLAG, ZT_UINT32, {}},
                                       {ASSOC_ATTR_CONDITION_HANDLE, ZT_RSRC_HANDLE_PTR, {}}};
        cu_error_t *e = nullptr;
        if (rcp->getPersResourceAttrsFromTable(now, 2, &e) != 0) {
            ErrHold held(e);
            rmsk::traceError(kTraceAction, "setActiveFlags", __LINE__, __FILE__, e);
            continue;
        }
        const zt_uint32_t stored = now[0].rm_value.val_uint32;
        // The handle is copied by value because freeAttrs, called next, releases the one that was
        // read. A row without a condition yields the invalid handle constant.
        const zt_resource_handle_t condition =
            now[1].rm_value.ptr_rsrc_handle ? *now[1].rm_value.ptr_rsrc_handle : *cu_ptr_invld_rsrc_hndl_1;
        ConditionRcp::freeAttrs(now, 2);
        // An association already in the wanted state is left alone: no write, no registration, no
        // notification. If the same handle comes twice with flag 1, the first round stores 1 and
        // the second stops here, so the condition is counted once.
        if (flag == stored)
            continue;
        (flag ? toRegister : toUnregister).push_back(condition);
        rm_attribute_value_t written{ASSOC_ATTR_ACTIVE_FLAG, ZT_UINT32, {}};
        written.rm_value.val_uint32 = flag;
        if (rcp->setPersResourceAttrsToTable(&written, 1, &e) != 0) {
            ErrHold held(e);
            rmsk::traceError(kTraceAction, "setActiveFlags", __LINE__, __FILE__, e);
            continue;
        }
        if (flag)
            rcp->setRegStatusOn();
        else
            rcp->setRegStatusOff();
        // Reached only after the row was written, so clients are not told of a change that was not
        // stored.
        rcp->reportConfigChanged(&written, 1);
    }
    ConditionRccp *conditions = conditionClass();
    // Registrations run first so that a condition does not drop to zero uses in between. If one
    // association of a condition is switched off and another on, a count of 1 goes to 2 and back
    // to 1, and not through 0.
    for (std::vector<zt_resource_handle_t> *list : {&toRegister, &toUnregister}) {
        for (zt_resource_handle_t &h : *list) {
            if (!conditions)
                break;
            cu_error_t *e = nullptr;
            if (list == &toRegister)
                conditions->regCondRcp(&h, &e);
            else
                conditions->unregCondRcp(&h, &e);
            if (e)
                cu_rel_error_1(e);
        }
    }
}

// Brings the counted uses and the status of the objects in line with the stored rows. A single
// registration that fails is traced and does not stop the rest; the method still returns 0.
int AssociationRccp::registerActiveRes()
{
    lockRccp hold(this);
    ConditionRccp *conditions = conditionClass();
    if (!conditions) {
        ErrHold e(riruError(kNoCondition, 27));
        rmsk::traceError(kTraceStart, "registerActiveRes", __LINE__, __FILE__, e.e);
        return kNoCondition;
    }
    RMBaseTable *table = getTable();
    RMTableMetadata *meta = table->getMetadata(0);
    // Missing metadata is taken as an empty table.
    const int rows = meta ? meta->number_of_rows : 0;
    table->freeMetadata(meta);
    int active = 0;
    for (int i = 0; i < rows; ++i) {
        zt_value_t h, flag, condition;
        // The pointers are cleared before the read, so the holders below have either a handle to
        // free or null.
        h.ptr_rsrc_handle = nullptr;
        flag.val_uint64 = 0;
        condition.ptr_rsrc_handle = nullptr;
        table->getFieldsByIndexV(i, 3, "ResourceHandle", &h, "ActiveFlag", &flag, "ConditionHandle", &condition);
        // The handles read from the row are freed with free at the end of each round, and also
        // when the throw below leaves the loop.
        std::unique_ptr<zt_resource_handle_t, void (*)(void *)> holdH(h.ptr_rsrc_handle, free);
        std::unique_ptr<zt_resource_handle_t, void (*)(void *)> holdC(condition.ptr_rsrc_handle, free);
        auto *rcp = dynamic_cast<AssociationRcp *>(findRcpByHandle(h.ptr_rsrc_handle));
        // A stored row without a loaded object means table and objects disagree, and registration
        // stops with an exception.
        if (!rcp)
            throw RMOperError(__func__, __LINE__, __FILE__, "findRcpByHandle", kNoResource);
        if (flag.val_uint32 == 1 && condition.ptr_rsrc_handle) {
            cu_error_t *e = nullptr;
            // When registration fails, only the status in memory goes to 0 and the row keeps
            // ActiveFlag 1. With 5 rows, 3 of them flagged and one failing, the trace below says
            // "2 of 5 active".
            if (conditions->regCondRcp(condition.ptr_rsrc_handle, &e) == 0) {
                rcp->setRegStatusOn();
                ++active;
            } else {
                rcp->setRegStatusOff();
                rmsk::traceError(kTraceStart, "registerActiveRes", __LINE__, __FILE__, e);
            }
            if (e)
                cu_rel_error_1(e);
        } else {
            rcp->setRegStatusOff();
        }
    }
    rmsk::traceText(kTraceStart, "registerActiveRes: %d of %d active", active, rows);
    return 0;
}

// Kind 1 selects the associations of a condition, other kinds those of a response, and only kind 2
// gives the counted uses back. The handle is the one of the undefined condition or response, not
// of an association.
int AssociationRccp::deleteRHfromTable(int kind, zt_resource_handle_t *handle)
{
    lockRccp hold(this);
    ConditionRccp *conditions = conditionClass();
    RMTree *tree = getSkRmcp()->getTree();
    char *names[] = {const_cast<char *>("ResourceHandle"), const_cast<char *>("ConditionHandle")};
    RMTable *result =
        getTable()->select(names, 2, kind == 1 ? "ConditionHandle == $RH" : "EventResponseHandle == $RH", handle);
    rmsk::UndefinedHandles kept(this);
    bool removed = false;
    // The selected result has to be closed on every way out, so exceptions are caught, the result
    // is closed and the exception goes on.
    try {
        RMTableMetadata *meta = result->getMetadata(0);
        const int rows = meta ? meta->number_of_rows : 0;
        result->freeMetadata(meta);
        for (int i = 0; i < rows; ++i) {
            zt_value_t h, condition;
            h.ptr_rsrc_handle = condition.ptr_rsrc_handle = nullptr;
            result->getFieldsByIndexV(i, 2, "ResourceHandle", &h, "ConditionHandle", &condition);
            std::unique_ptr<zt_resource_handle_t, void (*)(void *)> holdH(h.ptr_rsrc_handle, free);
            std::unique_ptr<zt_resource_handle_t, void (*)(void *)> holdC(condition.ptr_rsrc_handle, free);
            auto *rcp = dynamic_cast<AssociationRcp *>(findRcpByHandle(h.ptr_rsrc_handle));
            // An undefined condition takes its uses with it; a response's associations give
            // theirs back.
            if (kind == 2 && rcp && rcp->getItsRegStatus() == 1 && conditions && condition.ptr_rsrc_handle) {
                // For example, a response with three registered associations on a condition
                // counted 5 times leaves that condition at 2.
                cu_error_t *e = nullptr;
                conditions->unregCondRcp(condition.ptr_rsrc_handle, &e);
                if (e)
                    cu_rel_error_1(e);
                rcp->setRegStatusOff();
            }
            // The row is deleted even when no object was found for it; the object is dealt with
            // separately below.
            getTable()->deleteRows("ResourceHandle == $RH", h.ptr_rsrc_handle);
            removed = true;
            if (rcp) {
                if (rcp->isBoundTo())
                    kept.add(h.ptr_rsrc_handle);
                rcp->deleteRcp();
            }
        }
    } catch (...) {
        tree->closeTable(result);
        throw;
    }
    tree->closeTable(result);
    if (removed) {
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    kept.flush();
    return 0;
}

// Queues one event record for each active association of the condition. A condition with three
// associations, one of them inactive, gives two records, each with its own response handle.
// Without a response class or info nothing happens.
void AssociationRccp::propagateEvent(const CondEventInfo *info)
{
    EventResponseRccp *responses = responseClass();
    if (!responses || !info)
        return;
    RIruTexts *texts = dynamic_cast<RIruTexts *>(getSkRmcp());
    RMTree *tree = getSkRmcp()->getTree();
    char *names[] = {const_cast<char *>("EventResponseHandle")};
    RMTable *result =
        getTable()->select(names, 1, "(ConditionHandle == $RH) && (ActiveFlag == 1)", info->conditionHandle);
    try {
        RMTableMetadata *meta = result->getMetadata(0);
        const int rows = meta ? meta->number_of_rows : 0;
        result->freeMetadata(meta);
        // Only the first attribute of the event goes into the record. With no attributes the
        // record gets a null name, the type ZT_NONE and the zeroed value below.
        const mc_attribute_t *first = info->attrCount > 0 ? info->attrs : nullptr;
        zt_value_t none;
        none.val_uint64 = 0;
        for (int i = 0; i < rows; ++i) {
            zt_value_t r;
            r.ptr_rsrc_handle = nullptr;
            result->getFieldsByIndexV(i, 1, "EventResponseHandle", &r);
            std::unique_ptr<zt_resource_handle_t, void (*)(void *)> holdR(r.ptr_rsrc_handle, free);
            // A row without a response handle has nowhere to send the event and is passed over.
            if (!r.ptr_rsrc_handle)
                continue;
            // A new object is made for each row, since each is handed to QueueEvent by itself. The
            // response handle read from the row is freed at the end of the round, right after
            // that.
            Event *event = new Event(info->conditionHandle, info->conditionName, info->nodeName, info->nodeNames,
                                     info->severity, info->resourceHandle, info->resourceName,
                                     info->classDisplayName, info->className, &info->eventTime, info->eventFlags,
                                     info->expression, info->attrDisplayName, first ? first->mc_at_name : nullptr,
                                     first ? first->mc_at_dtype : ZT_NONE, first ? &first->mc_at_value : &none,
                                     r.ptr_rsrc_handle, texts);
            rmsk::traceText(kTracePropagate, "propagateEvent %s: record %d", info->conditionName, i);
            responses->QueueEvent(event);
        }
    } catch (...) {
        tree->closeTable(result);
        throw;
    }
    tree->closeTable(result);
}

// ---- the resource ----

AssociationRcp::AssociationRcp(const zt_resource_handle_t *handle, AssociationRccp *rccp)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsRegStatus(0)
{
}

// Returns 0 when the attributes were read. The values can hold handles, which the callers then
// release with ConditionRcp::freeAttrs.
int AssociationRcp::getPersResourceAttrsFromTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    return readAttrs(attrs, count, error);
}

int AssociationRcp::setPersResourceAttrsToTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    return writeAttrs(attrs, count, error);
}

// Gives back the counted use of the condition, then deletes the row. It returns 0 on success and
// otherwise sets an error in most cases; undefineResources supplies one if it is missing. The
// object itself is left to the caller.
int AssociationRcp::undefineThisFromTable(cu_error_t **error)
{
    try {
        // Status 1 means this association holds a counted use. With status 0 there is nothing to
        // give back and the row is deleted straight away.
        if (getItsRegStatus() == 1) {
            ConditionRccp *conditions = itsRccp->conditionClass();
            if (!conditions) {
                *error = riruError(kNoCondition, 27);
                return kNoCondition;
            }
            rm_attribute_value_t c{ASSOC_ATTR_CONDITION_HANDLE, ZT_RSRC_HANDLE_PTR, {}};
            // The condition is known only from the row, so it has to be read before the row goes.
            // If that fails, neither the registration nor the row has been touched.
            if (getPersResourceAttrsFromTable(&c, 1, error) != 0)
                return kUnreadable;
            cu_error_t *e = nullptr;
            if (c.rm_value.ptr_rsrc_handle)
                conditions->unregCondRcp(c.rm_value.ptr_rsrc_handle, &e);
            // An error from giving back the use is released here and the deletion goes on.
            if (e)
                cu_rel_error_1(e);
            ConditionRcp::freeAttrs(&c, 1);
            // The status goes off before the deletion, so if deleteRows throws and the undefine is
            // repeated, the use is not given back a second time.
            setRegStatusOff();
        }
        itsRccp->getTable()->deleteRows("ResourceHandle == $RH", getResourceHandle());
    } catch (const std::exception &e) {
        *error = RMMapExceptionToError(e);
        return 1;
    }
    return 0;
}

void AssociationRcp::reportConfigChanged(rm_attribute_value_t *changed, unsigned int count)
{
    // Only attributes with notification switched on are passed on, and with none of them left no
    // notification is sent.
    std::vector<rm_attribute_value_t> notify;
    for (unsigned int i = 0; i < count; ++i)
        if (notification().test(changed[i].rm_attribute_id))
            notify.push_back(changed[i]);
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    // ConfigChanged is marked and reported even when no changed attribute had notification on; the
    // two are independent.
    if (monitoring().test(0)) {
        markConfigChanged();
        int id = 0;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

void AssociationRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    // On true this method leaves without answering, so the answer is up to refuseIfDeleted.
    if (refuseIfDeleted(response, ids, count))
        return;
    rmsk::Rcp::getAttributeValues(response, ids, count);
}

// Works in stages: check all values, read the stored row, check that the pair is unique, write,
// move the registration, then notify. A fault in any stage up to the write ends the request with
// nothing stored.
void AssociationRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                        unsigned int count)
{
    rmsk::traceText(kTraceSet, "setAttributeValues %u values", count);
    lockRccp hold(itsRccp);
    if (refuseIfDeleted(response, values, count))
        return;
    bool failed = false;
    std::vector<bool> seen(ASSOC_ATTR_COUNT, false);
    bool given[ASSOC_ATTR_COUNT] = {};
    const rm_attribute_value_t *byId[ASSOC_ATTR_COUNT] = {};
    std::vector<rm_attribute_value_t> write, notify;
    // Answering a fault also marks the whole request as failed. The loop goes on after it, so one
    // request can report several faults.
    auto answer = [&](int id, cu_error_t *e) {
        response->attributeIdResponse(id, e);
        failed = true;
    };
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        const char *name = nullptr;
        // A refused value skips the rest of the round. The id is used as an index below, so it
        // must have passed this check first.
        if (const rmsk::ErrorCode *fault = rmsk::setFault(persResAttrs, ASSOC_ATTR_COUNT, kValues.errors, v, seen,
                                                          &name)) {
            ErrHold e(riruError(fault->code, fault->message, name ? name : ""));
            answer(id, e.e);
            continue;
        }
        if (id == ASSOC_ATTR_ACTIVE_FLAG && v.rm_value.val_uint32 > 1) {
            ErrHold e(riruError(kBadValue, 32));
            answer(id, e.e);
            continue;
        }
        given[id] = true;
        byId[id] = &v;
        write.push_back(v);
        if (notification().test(id))
            notify.push_back(v);
    }
    ConditionRccp *conditions = itsRccp->conditionClass();
    // The condition class is needed only when the flag or the condition changes; setting just Name
    // passes without it. If it is missing, the fault is answered under ConditionHandle even when
    // only ActiveFlag was given.
    if (given[ASSOC_ATTR_ACTIVE_FLAG] || given[ASSOC_ATTR_CONDITION_HANDLE]) {
        if (!conditions) {
            ErrHold e(riruError(kNoCondition, 27));
            answer(ASSOC_ATTR_CONDITION_HANDLE, e.e);
        } else if (given[ASSOC_ATTR_CONDITION_HANDLE] &&
                   (!byId[ASSOC_ATTR_CONDITION_HANDLE]->rm_value.ptr_rsrc_handle ||
                    conditions->validateCondRH(byId[ASSOC_ATTR_CONDITION_HANDLE]->rm_value.ptr_rsrc_handle) != 0)) {
            ErrHold e(riruError(kBadValue, 25));
            answer(ASSOC_ATTR_CONDITION_HANDLE, e.e);
        }
    }
    if (given[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]) {
        EventResponseRccp *responses = itsRccp->responseClass();
        if (!responses) {
            ErrHold e(noResponseError());
            answer(ASSOC_ATTR_EVENT_RESPONSE_HANDLE, e.e);
        } else if (!byId[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]->rm_value.ptr_rsrc_handle ||
                   responses->ValidateERRH(byId[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]->rm_value.ptr_rsrc_handle) != 0) {
            ErrHold e(riruError(kBadValue, 26));
            answer(ASSOC_ATTR_EVENT_RESPONSE_HANDLE, e.e);
        }
    }
    // One fault discards the good values too: with a valid Name and ActiveFlag 2, ActiveFlag is
    // answered with an error and Name is not stored. A request without values also ends here.
    if (failed || write.empty()) {
        response->responseComplete();
        return;
    }
    // The stored row: the old condition and flag, and the pair the association would have.
    rm_attribute_value_t row[ASSOC_ATTR_COUNT];
    // Each entry sits at the index of its own id, so row can be read by ASSOC_ATTR_ id like the
    // attribute table.
    for (int id = 0; id < ASSOC_ATTR_COUNT; ++id)
        row[id] = {id, persResAttrs[id].dataType, {}};
    cu_error_t *e = nullptr;
    if (getPersResourceAttrsFromTable(row, ASSOC_ATTR_COUNT, &e) != 0) {
        ErrHold held(e);
        for (const rm_attribute_value_t &w : write)
            response->attributeIdResponse(w.rm_attribute_id, e);
        response->responseComplete();
        return;
    }
    // Releases what the read put into row at each return from here on. It is declared after the
    // read has succeeded, so a failed read does not reach it.
    struct FreeRow {
        rm_attribute_value_t *r;
        ~FreeRow() { ConditionRcp::freeAttrs(r, ASSOC_ATTR_COUNT); }
    } freeRow{row};
    // This points into row and newCondition may do so too; both stay valid because row is released
    // only when the method ends.
    const zt_resource_handle_t *oldCondition = row[ASSOC_ATTR_CONDITION_HANDLE].rm_value.ptr_rsrc_handle;
    const zt_resource_handle_t *newCondition =
        given[ASSOC_ATTR_CONDITION_HANDLE] ? byId[ASSOC_ATTR_CONDITION_HANDLE]->rm_value.ptr_rsrc_handle : oldCondition;
    // The pair is checked only when one half of it is given, with the other half taken from the
    // row. Setting just the response to R2 on an association of condition C tests C with R2.
    if (given[ASSOC_ATTR_CONDITION_HANDLE] || given[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]) {
        const zt_resource_handle_t *newResponse = given[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]
                                                      ? byId[ASSOC_ATTR_EVENT_RESPONSE_HANDLE]->rm_value.ptr_rsrc_handle
                                                      : row[ASSOC_ATTR_EVENT_RESPONSE_HANDLE].rm_value.ptr_rsrc_handle;
        cu_error_t *u = nullptr;
        try {
            itsRccp->validateAssoUnique(newCondition, newResponse, &u);
        } catch (const std::exception &x) {
            u = RMMapExceptionToError(x);
        }
        if (u) {
            ErrHold held(u);
            // The conflict belongs to no single value, so each value that would have been written
            // is answered with it.
            for (const rm_attribute_value_t &w : write)
                response->attributeIdResponse(w.rm_attribute_id, u);
            response->responseComplete();
            return;
        }
    }
    // All values go to the table in one call, and the registration is touched only after it
    // succeeded.
    if (setPersResourceAttrsToTable(write.data(), static_cast<unsigned int>(write.size()), &e) != 0) {
        ErrHold held(e);
        for (const rm_attribute_value_t &w : write)
            response->attributeIdResponse(w.rm_attribute_id, e);
        response->responseComplete();
        return;
    }
    // Registration follows the new flag and condition.
    const zt_uint32_t newFlag =
        given[ASSOC_ATTR_ACTIVE_FLAG] ? byId[ASSOC_ATTR_ACTIVE_FLAG]->rm_value.val_uint32
                                      : row[ASSOC_ATTR_ACTIVE_FLAG].rm_value.val_uint32;
    // What counts is the status and not the old flag. If the row says active but registration
    // failed at start, the status is 0, and setting even just Name makes a new attempt below,
    // since newFlag is then 1 from the row.
    const bool wasRegistered = getItsRegStatus() == 1;
    zt_resource_handle_t newHandle = newCondition ? *newCondition : *cu_ptr_invld_rsrc_hndl_1;
    zt_resource_handle_t oldHandle = oldCondition ? *oldCondition : *cu_ptr_invld_rsrc_hndl_1;
    if (conditions) {
        cu_error_t *r = nullptr;
        if (!wasRegistered && newFlag == 1) {
            conditions->regCondRcp(&newHandle, &r);
            setRegStatusOn();
        } else if (wasRegistered && newFlag == 0) {
            // The use was counted for the old condition, so it is given back there, even when the
            // same request also sets a new one.
            conditions->unregCondRcp(&oldHandle, &r);
            setRegStatusOff();
        } else if (wasRegistered && newFlag == 1 && given[ASSOC_ATTR_CONDITION_HANDLE]) {
            // The new condition is registered before the old one is released. If a request changes
            // the response and repeats the same condition, that condition goes from 1 use to 2 and
            // back to 1, and not through 0.
            conditions->regCondRcp(&newHandle, &r);
            // The first error is released before r is used again for the second call.
            if (r)
                cu_rel_error_1(r);
            r = nullptr;
            conditions->unregCondRcp(&oldHandle, &r);
        }
        if (r)
            cu_rel_error_1(r);
    }
    response->responseComplete();
    // Clients are notified after the response is complete, and only of attributes that were
    // written.
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    if (monitoring().test(0)) {
        markConfigChanged();
        int id = 0;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

} // namespace riru
