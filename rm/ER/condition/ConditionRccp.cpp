// The condition class: its definitions, define, undefine and set with every check, the
// dynamic attributes MonitorStatus and EventOccurred, the query action and the start of
// the class. A define or a set of a registration attribute asks the DIZ daemon first
// whether the registration would be taken (validate only); a set on a condition in use
// registers it again at once.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <CException.h>
#include <cu_expr.h>
#include <rmf.h>

#include "ConditionRccp.h"
#include "RIruMessages.h"
#include "cond_internal.h"
#include "ERAuditLog.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int {
    kTraceDefine = 310,
    kTraceUndefine = 311,
    kTraceSet = 312,
    kTraceStart = 313,
    kTraceQuery = 314,
    kTraceNotice = 315,
};

// The codes below go to riruError as its first argument and the message number as its second, so
// one code serves several texts: kBadValue goes out with message 30, 31, 76, 109 or 110 depending
// on the check that failed.
constexpr int kInvalid = 0x18000;
constexpr int kRepeated = 0x18004;
constexpr int kWrongType = 0x18005;
constexpr int kRequired = 0x18006;
constexpr int kNoResource = 0x10008;
constexpr int kBadValue = 0x1000f;
constexpr int kBadAction = 0x1000e;
constexpr int kNameInvalid = 275;
constexpr int kNameExists = 272;

// The attribute tables store the addresses of these variables as defaults, not copies, so they
// need static storage. A condition defined without ManagementScope gets 1 in its row, which is
// COND_SCOPE_LOCAL.
zt_uint32_t g_one = 1;
zt_uint32_t g_zero = 0;
zt_int32_t g_scope = 1;

RMPersAttrDef classAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x32},
    {const_cast<char *>("ResourceType"), ZT_UINT32, nullptr, &g_zero, 0, 0x30},
};
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
};
// The rows stand in the order of the COND_ATTR_ ids, because persResAttrs[id] is read with the id
// as the index: for the name in the "required" fault and for the data type when a set loads stored
// values. A new attribute needs its row at the position of its id.
RMPersAttrDef persResAttrs[COND_ATTR_COUNT] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_zero, 0, 0x32},
    {const_cast<char *>("ResourceClass"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("DynamicAttribute"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventExpression"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("EventDescription"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x09},
    {const_cast<char *>("RearmExpression"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("RearmDescription"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x09},
    {const_cast<char *>("SelectionString"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("ImmediateEvaluate"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("Severity"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("NodeNames"), ZT_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("ManagementScope"), ZT_INT32, nullptr, &g_scope, 0, 0x0b},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
// Indexed by the COND_DYN_ ids in reportDynAttributeValues, which takes the data type of the
// answer from here, so the order of the rows has to follow those ids.
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("MonitorStatus"), ZT_SD_PTR, nullptr, kestiv_rmf::DIZ_STATE, 1},
    {const_cast<char *>("EventOccurred"), ZT_SD_PTR, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// The counts 2, 3 and 3 repeat by hand the lengths of classAttrs, dynClassAttrs and dynResAttrs,
// and must change together with those tables.
const rmsk::ClassValues kValues = {
    "QOR.Condition", classAttrs, 2, persResAttrs, COND_ATTR_COUNT, dynClassAttrs, 3, dynResAttrs, 3,
    2, COND_DYN_CONFIG_CHANGED, false, false,
    {{kInvalid, 1}, {0x10005, 5}, {kRepeated, 6}, {kWrongType, 7}, {kNoResource, 4}},
};

// The registration attributes, which a set checks with the DIZ daemon.
bool isRegistrationAttr(int id)
{
    // ManagementScope is not among them: a set of the scope alone skips the daemon's check, yet
    // still leads to a new registration in step 5 of setAttributeValues.
    return id == COND_ATTR_RESOURCE_CLASS || id == COND_ATTR_EVENT_EXPRESSION || id == COND_ATTR_REARM_EXPRESSION ||
           id == COND_ATTR_SELECTION_STRING || id == COND_ATTR_NODE_NAMES;
}




zt_uint32_t countOf(const zt_array_t *a)
{
    // A null array counts as empty, so callers treat an absent NodeNames value and one without
    // elements alike.
    return a ? a->element_count : 0;
}


// The resolver of dynamicAttributeOf: keeps the first name it is asked about and refuses
// it, which ends the compilation there.
int keepFirstName(void *arg, char *name, unsigned int length, unsigned int, cu_validate_data_t *)
{
    auto *kept = static_cast<std::string *>(arg);
    // Once a name is kept, a further call changes nothing. The name comes with a length, so
    // exactly that many characters are copied and no terminator is relied on.
    if (kept->empty()) {
        std::string n(name, length);
        // The part from '@' on is cut off: "PercentBusy@P" is kept as "PercentBusy", and a name
        // without '@' is kept whole.
        const size_t at = n.find('@');
        *kept = at == std::string::npos ? n : n.substr(0, at);
    }
    // A non-zero result is the refusal that stops the compiler.
    return 1;
}

} // namespace

CondAssociations::~CondAssociations() = default;

const rmsk::ClassValues &conditionValues()
{
    return kValues;
}

// Runs the expression compiler only for the call it makes to keepFirstName: "PercentBusy > 90"
// gives "PercentBusy". A null expression, or one in which the compiler asks about no name before
// it stops, gives an empty string.
std::string dynamicAttributeOf(const char *expression)
{
    std::string kept;
    if (!expression)
        return kept;
    void *compiled = nullptr;
    // The result is ignored because a failure is the expected outcome: the resolver refuses the
    // first name. The compiled form is still freed below for an expression that compiles without
    // asking for a name.
    cu_comp_expr_1(expression, CU_EXPR_AT_IN_NAMES, keepFirstName, &kept, &compiled);
    if (compiled)
        cu_free_expr_1(compiled, 0);
    // The provoked failure would otherwise remain the thread's current error, and a later
    // cu_get_error_1 could pick it up as the reason for something else.
    cu_set_no_error_1();
    return kept;
}

// ---- the class ----

ConditionRccp::ConditionRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp, CondDIZ *diz, CondScheduler *scheduler)
    : rmsk::Rccp(&kValues, rmcp), itsDestroyed(0), itsStarted(0), itsEnded(0), itsDIZ(diz ? diz : &libraryDIZ()),
      itsSessions(itsDIZ), itsAudit(nullptr), itsTexts(dynamic_cast<RIruTexts *>(rmcp)), itsScheduler(scheduler),
      itsOwnScheduler(false), itsRetryDelay(5), itsRetryPending(false)
{
    CondInitMutex(&itsMutex);
    try {
        loadResources();
        // Each condition keeps its own copy of its scope, from its row.
        RMBaseTable *table = getTable();
        // The metadata is needed for the row count alone and is freed before the loop. Without
        // metadata the count is 0 and no scope is copied.
        RMTableMetadata *meta = table->getMetadata(0);
        const int rows = meta ? meta->number_of_rows : 0;
        table->freeMetadata(meta);
        for (int i = 0; i < rows; ++i) {
            // Both outputs start out as null and 0, and hold frees the handle that the table hands
            // out at the end of each round. A row whose handle finds no ConditionRcp is passed
            // over.
            zt_value_t h, scope;
            h.ptr_rsrc_handle = nullptr;
            scope.val_uint64 = 0;
            table->getFieldsByIndexV(i, 2, "ResourceHandle", &h, "ManagementScope", &scope);
            std::unique_ptr<zt_resource_handle_t, void (*)(void *)> hold(h.ptr_rsrc_handle, free);
            if (auto *c = dynamic_cast<ConditionRcp *>(findRcpByHandle(h.ptr_rsrc_handle)))
                c->setItsManagementScope(scope.val_int32);
        }
        itsAudit = new ERAuditLog;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the mutex
        // initialised above has to be destroyed here before the exception goes on.
        pthread_mutex_destroy(&itsMutex);
        throw;
    }
}

// The order matters. The sessions are ended under the class mutex, the mutex is released, and the
// loop then waits until itsEnded has caught up with itsStarted. Only after that do the audit log,
// the tickets and the mutex go, since a dispatch thread may still be using them until it returns.
// A thread counted in itsStarted must therefore count itself in itsEnded, or the destructor does
// not come back.
ConditionRccp::~ConditionRccp()
{
    itsDestroyed.store(1);
    releaseScheduler();
    CondLock();
    itsSessions.endAllSessions();
    CondUnlock();
    // Every dispatch thread returns once its session has ended, and counts itself.
    while (itsEnded.load() != itsStarted.load())
        sleep(1);
    delete itsAudit;
    itsAudit = nullptr;
    for (auto &t : itsTickets)
        free(t.second);
    pthread_mutex_destroy(&itsMutex);
}

// defineResource casts the object it gets from addResource to ConditionRcp without a check, so
// this factory has to keep returning that type.
rmsk::Rcp *ConditionRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new ConditionRcp(handle, this);
}

// Null when the association class is not found or does not implement CondAssociations, since a
// dynamic_cast of null is null. Callers have to test for it, as undefineResources does.
CondAssociations *ConditionRccp::associations()
{
    return dynamic_cast<CondAssociations *>(getSkRmcp()->findRccpByName("QOR.Association"));
}

// Finds or makes the one ticket of a handle. The key is the raw bytes of the handle, so two
// handles share a ticket exactly when they are equal byte for byte. The map keeps ownership and
// the destructor frees the tickets, so callers must not free what they get. The map has its own
// lock, separate from the class mutex.
CondTicket *ConditionRccp::ticketOf(const zt_resource_handle_t *handle)
{
    const std::string key(reinterpret_cast<const char *>(handle), sizeof *handle);
    std::lock_guard<std::mutex> hold(itsTicketLock);
    // A new key starts with a null pointer, held by reference so that the assignment below fills
    // the map entry itself. If malloc fails the entry stays null, and the next call for the same
    // handle tries again.
    CondTicket *&t = itsTickets[key];
    if (!t) {
        auto *n = static_cast<CondTicket *>(malloc(sizeof(CondTicket)));
        if (!n)
            throw kestiv_base::CNoMemory();
        n->rccp = this;
        n->handle = *handle;
        t = n;
    }
    return t;
}

void ConditionRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    // Define and undefine take the same mutex, so the set of resources cannot change through them
    // during the enumeration.
    ClassHold hold(this);
    rmsk::Rccp::enumerateResources(response);
}

void ConditionRccp::connectionChanged(rm_conn_changed_t) {}

void ConditionRccp::processConnectionChange(rm_conn_changed_t state)
{
    rmsk::traceText(kTraceNotice, "processConnectionChange %d", static_cast<int>(state));
}

int ConditionRccp::makeAuditRecord(zt_structured_data_t *record)
{
    // Without an audit log the record is dropped and 0 returned, which lets callers skip the test
    // for a log.
    return itsAudit ? itsAudit->addAuditRecord(record) : 0;
}

// Opens the local session, which validateDIZregSyntax uses for its checks and the audit log for
// its records. A session that does not open is not an error of the start: the method returns 0 all
// the same, and the class runs on without that session.
int ConditionRccp::StartUp()
{
    ClassHold hold(this);
    mc_sess_hndl_t *slot = startSession(COND_SCOPE_LOCAL);
    // The status decides, not the slot: startSession returns the slot after a failed start too,
    // with a handle of 0.
    const bool open = getSessStatus(COND_SCOPE_LOCAL) == COND_SESS_OPEN;
    rmsk::traceText(kTraceStart, "StartUp: local session %s", open ? "open" : "not open");
    if (open) {
        // The log is given its session before the two calls that define its audit entries.
        itsAudit->setSession(*slot);
        itsAudit->defineAuditSS();
        itsAudit->defineAuditTP();
        assignEventCBthread(COND_SCOPE_LOCAL);
    }
    // The active associations' conditions are registered by the daemon once its dispatch
    // threads serve requests (regAssoActiveRes).
    return 0;
}

// Returns null for a usable name, else a new error that the caller owns. Null, "" and "   " get
// message 74, and a name with a double quote gets 76. Leading blanks are accepted: for " a" the
// loop returns at the 'a'. The cast to unsigned char is needed because isspace is undefined for
// negative values.
cu_error_t *conditionNameFault(const char *name)
{
    if (!name)
        return riruError(kNameInvalid, 74);
    if (strchr(name, '"'))
        return riruError(kNameInvalid, 76, name);
    for (const char *p = name; *p; ++p)
        if (!isspace(static_cast<unsigned char>(*p)))
            return nullptr;
    return riruError(kNameInvalid, 74);
}

// The checks of a single value that define and set share. The name check comes in as a function
// because it needs the table, which lets this function work without a class object. Attributes
// without a rule of their own pass with null.
cu_error_t *conditionValueFault(const rm_attribute_value_t &v, const std::function<cu_error_t *(const char *)> &nameCheck)
{
    switch (v.rm_attribute_id) {
    case COND_ATTR_NAME: return nameCheck(v.rm_value.ptr_char);
    // ImmediateEvaluate takes 0 or 1 and Severity 0 to 2. Both are unsigned, so an upper bound is
    // enough.
    case COND_ATTR_IMMEDIATE_EVALUATE: return v.rm_value.val_uint32 >= 2 ? riruError(kBadValue, 30) : nullptr;
    case COND_ATTR_SEVERITY: return v.rm_value.val_uint32 >= 3 ? riruError(kBadValue, 31) : nullptr;
    case COND_ATTR_MANAGEMENT_SCOPE: {
        const zt_int32_t s = v.rm_value.val_int32;
        // The scopes are option bits, but a condition has exactly one of them: 3, which would be
        // local and peer together, is refused.
        return s != 1 && s != 2 && s != 4 ? riruError(kBadValue, 109) : nullptr;
    }
    default: return nullptr;
    }
}

cu_error_t *conditionDefineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                                 const std::function<cu_error_t *(const char *)> &nameCheck, CondDefineSeen &seen)
{
    seen = CondDefineSeen{};
    for (unsigned int i = 0; i < count; ++i) {
        const rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        if (cu_error_t *e = rmsk::defineValueFault(kValues, catalog(), v, seen.given))
            return e;
        if (cu_error_t *e = conditionValueFault(v, nameCheck))
            return e;
        // A NodeIDs value given by the caller has to begin with this node's id. Only the first
        // element is compared, and an empty or null array is refused as well.
        if (id == COND_ATTR_NODEIDS &&
            (countOf(v.rm_value.ptr_array) == 0 || v.rm_value.ptr_array->elements[0].val_uint64 != nodeId))
            return riruError(kBadValue, 110);
        // The id serves as an index without a range check of its own, so defineValueFault above
        // must have refused unknown ids. Marking comes after the checks, so that a value does not
        // meet its own mark in seen.given.
        seen.given[id] = true;
        seen.byId[id] = &v;
    }
    if (seen.given[COND_ATTR_MANAGEMENT_SCOPE])
        seen.scope = seen.byId[COND_ATTR_MANAGEMENT_SCOPE]->rm_value.val_int32;
    // Tested after the loop because NodeNames and ManagementScope may come in either order. An
    // empty NodeNames array passes with the local scope.
    if (seen.scope == COND_SCOPE_LOCAL && seen.given[COND_ATTR_NODE_NAMES] &&
        countOf(seen.byId[COND_ATTR_NODE_NAMES]->rm_value.ptr_array) >= 1)
        return riruError(kBadValue, 76, "NodeNames");
    // The first attribute missing in this order is the one reported: a request with only a Name is
    // told about ResourceClass, not about EventExpression.
    for (int id : {COND_ATTR_NAME, COND_ATTR_RESOURCE_CLASS, COND_ATTR_EVENT_EXPRESSION})
        if (!seen.given[id])
            return riruError(kRequired, 11, persResAttrs[id].pName);
    return nullptr;
}

// Looks at the form of the name first and asks the table only for a well-formed one. The result
// and *error agree: 0 with null, otherwise a code with an error that the caller releases. The
// table look-up may throw, which define and set turn into an error themselves.
int ConditionRccp::validateResourceName(const char *name, cu_error_t **error)
{
    if ((*error = conditionNameFault(name)) != nullptr)
        return kNameInvalid;
    if (countNamed(name) > 0) {
        *error = riruError(kNameExists, 24, name);
        return kNameExists;
    }
    return 0;
}

int ConditionRccp::validateCondRH(zt_resource_handle_t *handle)
{
    return findRcpByHandle(handle) ? 0 : kNoResource;
}

// Asks the DIZ daemon for a registration with MC_REG_OPTS_NO_REG, so that the expressions and the
// selection are examined but nothing is registered. There are three outcomes: 0; refused with
// *error set; and refused with *error null, when the local session is not open. Callers have to
// tell the last two apart.
int ConditionRccp::validateDIZregSyntax(const char *className, const char *selection, const char *eventExpr,
                                        const char *rearmExpr, const zt_array_t *nodeNames, cu_error_t **error)
{
    *error = nullptr;
    ClassHold hold(this);
    mc_sess_hndl_t *slot = getSessHndl(COND_SCOPE_LOCAL);
    if (getSessStatus(COND_SCOPE_LOCAL) != COND_SESS_OPEN || !slot)
        return COND_RC_CHECK_REFUSED; // no check made
    char *sel = strdup(selection ? selection : "");
    if (!sel)
        throw kestiv_base::CNoMemory();
    // Ownership is taken only after buildRegSelStr has run, so the block freed is the one sel
    // points to by then.
    std::unique_ptr<char, void (*)(void *)> own(nullptr, free);
    buildRegSelStr(sel, nodeNames);
    own.reset(sel);
    mc_reg_rsp_t *rsp = nullptr;
    // An empty selection or rearm expression is passed as null, while a null class name or event
    // expression is passed as "". The callback gets a null argument instead of a ticket, as no
    // registration comes of this call.
    const int rc = itsDIZ->regEvent(*slot, &rsp, MC_REG_OPTS_NO_REG, const_cast<char *>(className ? className : ""),
                                    *sel ? sel : nullptr, nullptr, 0, const_cast<char *>(eventExpr ? eventExpr : ""),
                                    rearmExpr && *rearmExpr ? const_cast<char *>(rearmExpr) : nullptr, cond_event_cb,
                                    nullptr);
    // A failure of the call itself, with the reason in the thread's current error. If the call
    // succeeds, the daemon's verdict is in the response and is examined below.
    if (rc != 0) {
        cu_error_t *lib = nullptr;
        cu_get_error_1(&lib);
        *error = riruError(COND_RC_DIZ_ERROR, 37, errorText(lib).c_str());
        cu_rel_error_1(lib);
        return COND_RC_CHECK_REFUSED;
    }
    // Under the no-registration option, 0x30026 is the code taken as acceptance. Anything else is
    // a refusal, 0 included, and a missing response counts as code 1, so it refuses too.
    const zt_uint32_t code = rsp ? rsp->mc_error.mc_errnum : 1;
    if (code == 0x30026) {
        itsDIZ->freeResponse(rsp);
        return 0;
    }
    *error = riruError(COND_RC_DIZ_ERROR, 37, trimmedText(rsp ? rsp->mc_error.mc_error_msg : nullptr).c_str());
    itsDIZ->freeResponse(rsp);
    return COND_RC_CHECK_REFUSED;
}

void ConditionRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                   rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    // Held from the check of the name until the row is added, so that two defines of one name
    // cannot both find it free.
    ClassHold hold(this);
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    CondDefineSeen seen;
    cu_error_t *fault = nullptr;
    try {
        fault = conditionDefineFault(values, count, nodeId,
                                     [this](const char *name) {
                                         cu_error_t *e = nullptr;
                                         validateResourceName(name, &e);
                                         return e;
                                     },
                                     seen);
        if (!fault) {
            auto text = [&](int id) { return seen.given[id] ? seen.byId[id]->rm_value.ptr_char : nullptr; };
            // Only fault decides here and the return value is dropped. With the local session not
            // open, the check returns a refusal without an error and the define goes on, whereas
            // setAttributeValues refuses in that case.
            validateDIZregSyntax(text(COND_ATTR_RESOURCE_CLASS), text(COND_ATTR_SELECTION_STRING),
                                 text(COND_ATTR_EVENT_EXPRESSION), text(COND_ATTR_REARM_EXPRESSION),
                                 seen.given[COND_ATTR_NODE_NAMES] ? seen.byId[COND_ATTR_NODE_NAMES]->rm_value.ptr_array
                                                                 : nullptr,
                                 &fault);
        }
    } catch (const std::exception &e) {
        // An error already made is released before the exception's error takes its place.
        if (fault)
            cu_rel_error_1(fault);
        fault = RMMapExceptionToError(e); // a look-up in the table failed
    }
    if (fault) {
        refuseDefine(response, fault);
        return;
    }
    // The row: the new handle, the given values, then what define adds.
    const std::string dynamic = dynamicAttributeOf(seen.byId[COND_ATTR_EVENT_EXPRESSION]->rm_value.ptr_char);
    const bool *given = seen.given;
    const int scope = seen.scope;
    zt_resource_handle_t handle{};
    std::vector<rm_attribute_value_t> added;
    added.push_back({COND_ATTR_VARIETY, ZT_UINT32, {}});
    // A DynamicAttribute given in the request wins; otherwise it is derived from the event
    // expression. The value points into the string dynamic, which must outlive the call of
    // addResource.
    if (!given[COND_ATTR_DYNAMIC_ATTRIBUTE]) {
        added.push_back({COND_ATTR_DYNAMIC_ATTRIBUTE, ZT_CHAR_PTR, {}});
        added.back().rm_value.ptr_char = const_cast<char *>(dynamic.c_str());
    }
    // Declared outside the try block so that both the failure path and the normal path can free
    // it. It stays null when the request brought its own NodeIDs, and freeing null does nothing.
    zt_array_t *ownIds = nullptr;
    try {
        if (!given[COND_ATTR_NODEIDS]) {
            ownIds = RMMakeArrayImm(ZT_UINT64, 1, nodeId);
            added.push_back({COND_ATTR_NODEIDS, ZT_UINT64_ARRAY, {}});
            added.back().rm_value.ptr_array = ownIds;
        }
        rmsk::Rcp *rcp = addResource(values, count, added.data(), static_cast<unsigned int>(added.size()), &handle);
        // The object starts with the local scope, so the requested one is copied into it to match
        // the row.
        static_cast<ConditionRcp *>(rcp)->setItsManagementScope(scope);
    } catch (const std::exception &e) {
        free(ownIds);
        refuseDefine(response, RMMapExceptionToError(e));
        return;
    }
    free(ownIds);
    answerDefined(response, &handle);
}

void ConditionRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                      zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    // The association class's lock first, then the class mutex: the order of every path
    // that holds both.
    RMRccp *assocClass = getSkRmcp()->findRccpByName("QOR.Association");
    // Held through a pointer so that it can be released before the response is completed, and not
    // only at the end of the method. It stays null when there is no association class.
    std::unique_ptr<lockRccp> assocLock(assocClass ? new lockRccp(assocClass) : nullptr);
    CondAssociations *assoc = associations();
    // Collects the removed handles that were still bound. They are flushed at the very end, when
    // both locks are gone and the request has been answered.
    rmsk::UndefinedHandles kept(this);
    bool removed = false;
    {
        ClassHold hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            auto *rcp = dynamic_cast<ConditionRcp *>(findRcpByHandle(&handles[i]));
            if (!rcp) {
                // Each handle is answered separately, and a failure goes on to the next one: of
                // three handles with an unknown second, the first and third are still undefined.
                ErrHold e(riruError(kNoResource, 4));
                response->undefineResourcesResponse(&handles[i], e.e);
                continue;
            }
            cu_error_t *e = nullptr;
            if (rcp->undefineThisFromTable(&e) != 0) {
                ErrHold held(e);
                response->undefineResourcesResponse(&handles[i], e);
                continue;
            }
            // Has to be asked before deleteRcp, after which rcp must not be used.
            if (rcp->isBoundTo())
                kept.add(&handles[i]);
            if (assoc)
                assoc->deleteRHfromTable(1, &handles[i]);
            rcp->deleteRcp();
            removed = true;
            response->undefineResourcesResponse(&handles[i], nullptr);
        }
    }
    assocLock.reset();
    response->responseComplete();
    if (removed) {
        // The index of "ResourceUndefined" in dynClassAttrs. It is reported once per request,
        // however many conditions were removed.
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    kept.flush();
}

// ---- the resource ----

ConditionRcp::ConditionRcp(const zt_resource_handle_t *handle, ConditionRccp *rccp)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsStatus(0), itsNodeList(nullptr), itsEvent{}, itsAssocCount(0),
      itsMonitorCount(0), itsScope(COND_SCOPE_LOCAL), itsRegId(0), itsRegistered(0), itsErrEvent(0)
{
    CondInitMutex(&itsMutex);
    try {
        itsNodeList = new NodeList;
    } catch (...) {
        // As in the class's constructor, a throw means that no destructor runs, so the mutex is
        // destroyed here.
        pthread_mutex_destroy(&itsMutex);
        throw;
    }
    initEventOccur();
}

ConditionRcp::~ConditionRcp()
{
    delete itsNodeList;
    freeEventOccur();
    pthread_mutex_destroy(&itsMutex);
}

void ConditionRcp::freeAttrs(rm_attribute_value_t *attrs, unsigned int count)
{
    rmsk::Rccp::freeAttrs(attrs, count);
}

int ConditionRcp::getPersResourceAttrsFromTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    return readAttrs(attrs, count, error);
}

int ConditionRcp::setPersResourceAttrsToTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error)
{
    return writeAttrs(attrs, count, error);
}

// Ends a registration by force, whatever the count of its users, then deletes the row. An error
// from unregDIZ is released and does not stop the deletion. An exception gives 1 with *error set,
// and undefineResources then leaves the object in place.
int ConditionRcp::undefineThisFromTable(cu_error_t **error)
{
    try {
        if (getRegCnt() > 0) {
            cu_error_t *e = nullptr;
            unregDIZ(&e, COND_REG_OPTS_FORCE | COND_REG_OPTS_LOG);
            if (e)
                cu_rel_error_1(e);
        }
        itsRccp->getTable()->deleteRows("ResourceHandle == $RH", getResourceHandle());
    } catch (const std::exception &e) {
        *error = RMMapExceptionToError(e);
        return 1;
    }
    return 0;
}

void ConditionRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    ClassHold hold(itsRccp);
    // Checked only after the class mutex is held. An undefine works under the same mutex, so the
    // condition cannot disappear between this check and the read.
    if (refuseIfDeleted(response, ids, count))
        return;
    rmsk::Rcp::getAttributeValues(response, ids, count);
}

// Works in two halves: steps 1 to 3 only check, and steps 4 and 5 write and act. Later checks
// still run after an earlier fault, so one request can report several. Attributes are named in the
// response only when something went wrong with them; a set that succeeds is answered by
// responseComplete alone.
void ConditionRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                      unsigned int count)
{
    rmsk::traceText(kTraceSet, "setAttributeValues %u values", count);
    ClassHold hold(itsRccp);
    if (refuseIfDeleted(response, values, count))
        return;
    const rmsk::ClassValues &cv = kValues;
    bool failed = false;
    std::vector<bool> seen(COND_ATTR_COUNT, false);
    bool given[COND_ATTR_COUNT] = {};
    const rm_attribute_value_t *byId[COND_ATTR_COUNT] = {};
    std::vector<rm_attribute_value_t> write, notify;
    auto answer = [&](int id, cu_error_t *e) {
        response->attributeIdResponse(id, e);
        failed = true;
    };
    // 1. Each value alone, in request order; every one is checked.
    for (unsigned int i = 0; i < count; ++i) {
        rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        const char *name = nullptr;
        if (const rmsk::ErrorCode *fault = rmsk::setFault(persResAttrs, COND_ATTR_COUNT, cv.errors, v, seen, &name)) {
            ErrHold e(riruError(fault->code, fault->message, name ? name : ""));
            answer(id, e.e);
            continue;
        }
        cu_error_t *e = nullptr;
        try {
            e = conditionValueFault(v, [this](const char *name) {
                cu_error_t *n = nullptr;
                itsRccp->validateResourceName(name, &n);
                return n;
            });
        } catch (const std::exception &x) {
            e = RMMapExceptionToError(x);
        }
        if (e) {
            ErrHold held(e);
            answer(id, e);
            continue;
        }
        // given and byId are filled only for values that passed, so the later steps do not look at
        // a faulty one. byId points into the request's own array.
        given[id] = true;
        byId[id] = &v;
        write.push_back(v);
        if (notification().test(id))
            notify.push_back(v);
    }
    bool registration = false;
    for (int id = 0; id < COND_ATTR_COUNT; ++id)
        registration = registration || (given[id] && isRegistrationAttr(id));

    // 2. Scope 1 takes no node names, given or stored.
    int scope = itsScope;
    // The rule concerns a pair of attributes, so changing either one calls for the other. With
    // NodeNames {"n1"} stored under scope 4, a set of ManagementScope to 1 alone reads the stored
    // names, finds one and is refused. When both are given, both are answered with the fault.
    if (given[COND_ATTR_NODE_NAMES] || given[COND_ATTR_MANAGEMENT_SCOPE]) {
        if (given[COND_ATTR_MANAGEMENT_SCOPE])
            scope = byId[COND_ATTR_MANAGEMENT_SCOPE]->rm_value.val_int32;
        rm_attribute_value_t stored{COND_ATTR_NODE_NAMES, ZT_CHAR_PTR_ARRAY, {}};
        const zt_array_t *nodes = nullptr;
        bool readable = true;
        if (given[COND_ATTR_NODE_NAMES]) {
            nodes = byId[COND_ATTR_NODE_NAMES]->rm_value.ptr_array;
        } else {
            cu_error_t *e = nullptr;
            if (getPersResourceAttrsFromTable(&stored, 1, &e) != 0) {
                ErrHold held(e);
                answer(COND_ATTR_MANAGEMENT_SCOPE, e);
                readable = false;
            }
            nodes = stored.rm_value.ptr_array;
        }
        if (readable && scope == COND_SCOPE_LOCAL && countOf(nodes) >= 1) {
            for (int id : {COND_ATTR_NODE_NAMES, COND_ATTR_MANAGEMENT_SCOPE}) {
                if (!given[id])
                    continue;
                ErrHold e(riruError(kBadValue, 76, "NodeNames"));
                answer(id, e.e);
            }
        }
        // stored was filled from the table only if NodeNames was not given; otherwise nodes is the
        // caller's array and must not be freed here.
        if (!given[COND_ATTR_NODE_NAMES])
            freeAttrs(&stored, 1);
    }

    // 3. The registration attributes, given or stored, checked by the DIZ daemon.
    std::string dynamic;
    if (registration) {
        const int regIds[] = {COND_ATTR_RESOURCE_CLASS, COND_ATTR_SELECTION_STRING, COND_ATTR_EVENT_EXPRESSION,
                              COND_ATTR_REARM_EXPRESSION, COND_ATTR_NODE_NAMES};
        // Five entries match regIds. At most four get used, because registration is true only if
        // at least one of the five was given.
        rm_attribute_value_t stored[5];
        unsigned int missing = 0;
        for (int id : regIds)
            if (!given[id])
                stored[missing++] = {id, persResAttrs[id].dataType, {}};
        cu_error_t *e = nullptr;
        auto answerRegistration = [&](cu_error_t *err) {
            for (int id : regIds)
                if (given[id])
                    answer(id, err);
        };
        // The daemon judges the combination, so the attributes not given are read from the row: a
        // new RearmExpression is checked with the stored class, selection, event expression and
        // node names.
        if (missing > 0 && getPersResourceAttrsFromTable(stored, missing, &e) != 0) {
            ErrHold held(e);
            answerRegistration(e);
        } else {
            auto valueOf = [&](int id) -> zt_value_t {
                if (given[id])
                    return byId[id]->rm_value;
                for (unsigned int k = 0; k < missing; ++k)
                    if (stored[k].rm_attribute_id == id)
                        return stored[k].rm_value;
                return zt_value_t{};
            };
            int rc = 0;
            try {
                rc = itsRccp->validateDIZregSyntax(valueOf(COND_ATTR_RESOURCE_CLASS).ptr_char,
                                                   valueOf(COND_ATTR_SELECTION_STRING).ptr_char,
                                                   valueOf(COND_ATTR_EVENT_EXPRESSION).ptr_char,
                                                   valueOf(COND_ATTR_REARM_EXPRESSION).ptr_char,
                                                   valueOf(COND_ATTR_NODE_NAMES).ptr_array, &e);
            } catch (const std::exception &x) {
                rc = 1;
                e = RMMapExceptionToError(x);
            }
            if (rc != 0) {
                // Without the local session nothing could be checked: the set is refused
                // with the text of the session start that failed, and writes nothing.
                if (!e)
                    e = riruError(COND_RC_DIZ_ERROR, 37, itsRccp->localStartError().c_str());
                ErrHold held(e);
                answerRegistration(e);
            } else if (given[COND_ATTR_EVENT_EXPRESSION] && !given[COND_ATTR_DYNAMIC_ATTRIBUTE]) {
                // A new event expression may watch another attribute, so DynamicAttribute is
                // rewritten with it unless the caller set it. write and notify keep a pointer into
                // dynamic, which is why that string is declared outside this block and not changed
                // again.
                dynamic = dynamicAttributeOf(byId[COND_ATTR_EVENT_EXPRESSION]->rm_value.ptr_char);
                rm_attribute_value_t d{COND_ATTR_DYNAMIC_ATTRIBUTE, ZT_CHAR_PTR, {}};
                d.rm_value.ptr_char = const_cast<char *>(dynamic.c_str());
                write.push_back(d);
                if (notification().test(COND_ATTR_DYNAMIC_ATTRIBUTE))
                    notify.push_back(d);
            }
            // Freed only after the check, since valueOf hands out pointers into these values.
            freeAttrs(stored, missing);
        }
    }

    // 4. Nothing written after any fault.
    if (failed || write.empty()) {
        response->responseComplete();
        return;
    }
    cu_error_t *e = nullptr;
    // One call writes the given values and the derived DynamicAttribute together. If it fails,
    // each attribute in write is answered with the same error.
    if (setPersResourceAttrsToTable(write.data(), static_cast<unsigned int>(write.size()), &e) != 0) {
        ErrHold held(e);
        for (const rm_attribute_value_t &w : write)
            response->attributeIdResponse(w.rm_attribute_id, e);
        response->responseComplete();
        return;
    }

    // 5. What the condition is registered with changed: the last event goes, and a
    // condition in use is registered again at once.
    if (registration || given[COND_ATTR_NODE_NAMES] || given[COND_ATTR_MANAGEMENT_SCOPE]) {
        // The resource mutex guards the stored event, which reportDynAttributeValues reads under
        // the same lock. Emptying and initialising happen in one hold, so no reader meets a
        // half-freed event.
        CondLock();
        freeEventOccur();
        initEventOccur();
        CondUnlock();
        if (getRegCnt() > 0) {
            cu_error_t *r = nullptr;
            // The old registration has to end before itsScope changes, because itsRegId belongs to
            // the session of the old scope. The new scope is set between the two calls so that
            // regDIZ works with it. Errors of either call are released: the row is already
            // written, and the set is answered as done.
            unregDIZ(&r, COND_REG_OPTS_FORCE | COND_REG_OPTS_LOG);
            if (r)
                cu_rel_error_1(r);
            CondLock();
            // The entries came from the registration just ended, and its nodes need not be those
            // of the new one.
            itsNodeList->cleanNodeList();
            CondUnlock();
            if (given[COND_ATTR_MANAGEMENT_SCOPE])
                itsScope = scope;
            r = nullptr;
            regDIZ(&r, COND_REG_OPTS_FORCE | COND_REG_OPTS_LOG);
            if (r)
                cu_rel_error_1(r);
        }
        // Covers a condition that is not registered at the moment; for one in use it repeats the
        // value set above.
        if (given[COND_ATTR_MANAGEMENT_SCOPE])
            itsScope = scope;
    }
    response->responseComplete();
    if (!notify.empty())
        notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned int>(notify.size()));
    if (monitoring().test(COND_DYN_CONFIG_CHANGED)) {
        markConfigChanged();
        int id = COND_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

void ConditionRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (action == 0) {
        queryEventStatus(response, action, input);
        return;
    }
    // Action 0, the event query, is the only one served.
    ErrHold e(riruError(kBadAction, 71, action, "QOR.Condition"));
    response->actionErrorResponse(action, e.e);
    response->responseComplete();
}

void ConditionRcp::queryEventStatus(RMActionResponse *response, int actionId, zt_structured_data_t *)
{
    int result = COND_RC_NOT_REGISTERED;
    mc_registration_id_t id = 0;
    mc_sess_hndl_t session = 0;
    bool registered = false;
    {
        ClassHold hold(itsRccp);
        // The id and the session handle are copied while the mutex is held, since a set or an
        // undefine could change them as soon as it is released.
        if (isRegistered()) {
            registered = true;
            id = itsRegId;
            mc_sess_hndl_t *slot = itsRccp->getSessHndl(itsScope);
            session = slot ? *slot : 0;
        }
    }
    // The query runs without the class mutex: its events come through the callback on the
    // dispatch thread, which needs none, before the answer.
    if (registered) {
        mc_query_event_rsp_t *rsp = nullptr;
        if (itsRccp->getDIZ()->queryEvent(session, &rsp, id) != 0) {
            result = COND_RC_QUERY_FAILED;
        } else {
            // A code from the daemon's response is passed on as it is. A missing response counts
            // as a failed query.
            result = rsp ? static_cast<int>(rsp->mc_error.mc_errnum) : COND_RC_QUERY_FAILED;
            itsRccp->getDIZ()->freeResponse(rsp);
        }
    }
    rmsk::traceText(kTraceQuery, "queryEventStatus: %d", result);
    // The outcome travels as a single ZT_INT32 in an ordinary action response, also when the
    // condition is not registered or the query failed.
    zt_structured_data_t out{};
    out.element_count = 1;
    out.elements[0].data_type = ZT_INT32;
    out.elements[0].value.val_int32 = result;
    response->actionResponse(actionId, &out);
    response->responseComplete();
}

void ConditionRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                                unsigned int count)
{
    std::vector<int> collected;
    bool eventOccurred = false;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        if (id < 0 || id > COND_DYN_EVENT_OCCURRED) {
            ErrHold e(riruError(kInvalid, 1));
            response->attributeValueErrorResponse(id, e.e);
            continue;
        }
        // Must come before the report below, because reportDynAttributeValues passes over
        // attributes that are not marked as monitored.
        monitoring().set(id);
        collected.push_back(id);
        eventOccurred = eventOccurred || id == COND_DYN_EVENT_OCCURRED;
    }
    if (!collected.empty())
        reportDynAttributeValues(collected.data(), static_cast<unsigned int>(collected.size()), response);
    response->responseComplete();
    // The registration after the answer: the DIZ daemon waits for the answer, and the class
    // mutex may be held by a registration that waits for the DIZ daemon (a condition that
    // watches the conditions' EventOccurred).
    if (eventOccurred) {
        cu_error_t *e = nullptr;
        regDIZ(&e, COND_REG_OPTS_LOG | COND_REG_OPTS_EVENT_MON);
        if (e)
            cu_rel_error_1(e);
    }
}

void ConditionRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    bool eventOccurred = false;
    for (unsigned int i = 0; i < count; ++i) {
        if (ids[i] < 0 || ids[i] > COND_DYN_EVENT_OCCURRED) {
            ErrHold e(riruError(kInvalid, 1));
            response->attributeIdResponse(ids[i], e.e);
            continue;
        }
        // The mark is cleared first and the registration given up after the answer, the same order
        // as in startMonitoringResourceAttrs.
        monitoring().clear(ids[i]);
        eventOccurred = eventOccurred || ids[i] == COND_DYN_EVENT_OCCURRED;
        response->attributeIdResponse(ids[i], nullptr);
    }
    response->responseComplete();
    if (eventOccurred) {
        cu_error_t *e = nullptr;
        unregDIZ(&e, COND_REG_OPTS_LOG | COND_REG_OPTS_EVENT_MON);
        if (e)
            cu_rel_error_1(e);
    }
}

namespace {

// A new empty array (its one slot unused); throws kestiv_base::CNoMemory.
zt_array_t *emptyArray()
{
    auto *a = static_cast<zt_array_t *>(calloc(1, sizeof(zt_array_t)));
    if (!a)
        throw kestiv_base::CNoMemory();
    return a;
}

// A new structured data of n elements (zeroed); throws kestiv_base::CNoMemory.
zt_structured_data_t *newSd(zt_uint32_t n)
{
    // The size is the part before the elements plus n elements, with room for one even when n is
    // 0, so that elements[0] exists in the block. calloc leaves the elements zeroed.
    auto *sd = static_cast<zt_structured_data_t *>(
        calloc(1, offsetof(zt_structured_data_t, elements) + sizeof(zt_structured_data_element_t) * (n ? n : 1)));
    if (!sd)
        throw kestiv_base::CNoMemory();
    sd->element_count = n;
    return sd;
}

// Value types EventOccurred does not carry: they become an empty string.
bool carried(zt_data_type_t t)
{
    switch (t) {
    case ZT_NONE:
    case ZT_BINARY_PTR:
    case ZT_RSRC_HANDLE_PTR:
    case ZT_SD_PTR:
    case ZT_SBS_PTR: return false;
    // Relies on the order of the type values: ZT_BINARY_PTR_ARRAY and everything numbered above it
    // is left out.
    default: return !(t >= ZT_BINARY_PTR_ARRAY);
    }
}

const char *orEmpty(const char *s)
{
    return s ? s : "";
}

} // namespace

// Builds the current values of the requested attributes and sends them either as the answer to
// response or, when response is null, as a change notification. Ids that are out of range,
// repeated or not monitored are skipped without an error. If nothing is left, nothing is sent, and
// completing the response remains the caller's task.
void ConditionRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    // Held until the values have been sent: they point at strings of the node list and of
    // itsEvent, which a change under this mutex could free.
    ResourceHold hold(this);
    std::vector<rm_attribute_value_t> out;
    // Holds only the blocks made here, the structures and arrays. The strings inside them belong
    // to the node list or the event and must not be freed with them.
    std::vector<void *> owned; // blocks to free after the report
    bool seen[3] = {};
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id > COND_DYN_EVENT_OCCURRED || seen[id] || !monitoring().test(id))
            continue;
        seen[id] = true;
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = dynResAttrs[id].dataType;
        if (id == COND_DYN_CONFIG_CHANGED) {
            v.rm_value.val_uint32 = takeConfigChanged();
        } else if (id == COND_DYN_MONITOR_STATUS) {
            // MonitorStatus is the status followed by two parallel arrays: the code at position i
            // belongs to the node name at position i.
            zt_structured_data_t *sd = newSd(3);
            owned.push_back(sd);
            int n = 0;
            zt_array_t *names = nullptr, *codes = nullptr;
            itsNodeList->getNamesCodes(n, names, codes);
            // An empty node list leaves both pointers null, and the value is given arrays with no
            // elements instead.
            if (!names) {
                names = emptyArray();
                codes = emptyArray();
            }
            owned.push_back(names);
            owned.push_back(codes);
            sd->elements[0].data_type = ZT_INT32;
            sd->elements[0].value.val_int32 = itsStatus.load();
            sd->elements[1].data_type = ZT_CHAR_PTR_ARRAY;
            sd->elements[1].value.ptr_array = names;
            sd->elements[2].data_type = ZT_INT32_ARRAY;
            sd->elements[2].value.ptr_array = codes;
            v.rm_value.ptr_sd = sd;
        } else {
            const zt_uint32_t extra = itsEvent.value ? itsEvent.value->element_count : 0;
            // EventOccurred has ten fixed elements, 0 to 9, followed by the event's own values. An
            // event with two values gives 12 elements, the values at 10 and 11.
            zt_structured_data_t *sd = newSd(10 + extra);
            owned.push_back(sd);
            zt_structured_data_element_t *f = sd->elements;
            auto i32 = [&](int k, zt_int32_t x) {
                f[k].data_type = ZT_INT32;
                f[k].value.val_int32 = x;
            };
            auto i64 = [&](int k, zt_int64_t x) {
                f[k].data_type = ZT_INT64;
                f[k].value.val_int64 = x;
            };
            auto str = [&](int k, const char *x) {
                f[k].data_type = ZT_CHAR_PTR;
                f[k].value.ptr_char = const_cast<char *>(orEmpty(x));
            };
            i32(0, itsEvent.occurred);
            i32(1, itsEvent.errNum);
            str(2, itsEvent.errMsg);
            i32(3, itsEvent.eventFlags);
            i64(4, itsEvent.timeSec);
            i64(5, itsEvent.timeUsec);
            f[6].data_type = ZT_RSRC_HANDLE_PTR;
            // Before an event has supplied a handle, the library's invalid handle stands in, so
            // the element does not hold a null pointer.
            f[6].value.ptr_rsrc_handle = itsEvent.rsrcHandle
                                             ? itsEvent.rsrcHandle
                                             : const_cast<zt_resource_handle_t *>(cu_ptr_invld_rsrc_hndl_1);
            i32(7, itsEvent.dataType);
            str(8, itsEvent.rsrcName);
            str(9, itsEvent.nodeName);
            for (zt_uint32_t k = 0; k < extra; ++k) {
                const zt_structured_data_element_t &e = itsEvent.value->elements[k];
                // The element is copied shallowly and still points into itsEvent. A type that is
                // not carried becomes an empty string at the same index, which keeps the values
                // after it in their places.
                if (carried(e.data_type))
                    f[10 + k] = e;
                else
                    str(10 + static_cast<int>(k), "");
            }
            v.rm_value.ptr_sd = sd;
        }
        out.push_back(v);
    }
    if (!out.empty()) {
        if (response)
            response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
        else
            notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
    }
    for (void *p : owned)
        free(p);
}

} // namespace riru
