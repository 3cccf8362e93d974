// Condition monitoring: one DIZ event registration per condition in use, counted by its
// two kinds of use (active associations, clients monitoring "EventOccurred"), made on the
// session of the condition's scope; the events that arrive for it (node error list,
// last event, audit records, propagation to the associations) and the monitoring status.
// The first use registers, the last one unregisters; further uses only count.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include <CException.h>
#include <rmf.h>

#include "ConditionRccp.h"
#include "Event.h"
#include "RIruMessages.h"
#include "cond_internal.h"
#include "ERAuditLog.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int { kTraceReg = 320, kTraceEvent = 321, kTraceLog = 322 };

// Given back by useCondition, and put into the caller's error, when a handle leads to no
// condition.
constexpr int kNoResource = 0x10008;
// Stands in for a resource name the event did not bring, and for a row text that could not be
// read, so that records and propagated events carry a printable name.
constexpr const char kUnknown[] = "Unknown_Resource_Name";






// Returns a malloc'ed copy that the caller releases with free. Null stays null, so an absent text
// remains distinct from an empty one; running out of memory throws instead of returning null.
char *copyOf(const char *s)
{
    if (!s)
        return nullptr;
    char *c = strdup(s);
    if (!c)
        throw kestiv_base::CNoMemory();
    return c;
}

// Sorts the error events in cond_event_cb. The numbers listed here put the event's node on the
// condition's node error list; other errors mark the whole condition as in error.
bool isDownError(zt_uint32_t n)
{
    switch (n) {
    case 0x40003:
    case 0x40004:
    case 0x4000A:
    case 0x4000B:
    case 0x4000C:
    case 0x4000D:
    case 0x40011: return true;
    default: return false;
    }
}

zt_int64_t nowMicroseconds()
{
    struct timeval t;
    gettimeofday(&t, nullptr);
    // The cast comes before the multiplication so that the product is formed in 64 bits:
    // 1700000000 s and 250 us give 1700000000000250.
    return static_cast<zt_int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// An audit record being built: the four common elements, then the template's fields.
class AuditRecord {
public:
    // The order of the add calls is the record's layout: the time is elements[0], the category
    // elements[1], the template number elements[2]. Template fields follow from elements[4], in
    // the order text and i64 are called.
    AuditRecord(zt_uint32_t category, zt_uint32_t templateId, zt_uint32_t fourth)
    {
        add(ZT_INT64).val_int64 = nowMicroseconds();
        add(ZT_UINT32).val_uint32 = category;
        add(ZT_UINT32).val_uint32 = templateId;
        add(ZT_UINT32).val_uint32 = fourth;
    }
    void text(const char *s)
    {
        // The text is copied, so the caller's string may go away afterwards; null becomes an empty
        // text. The element gets no pointer yet, because a later push_back can move the strings;
        // sd() fills the pointers in once all texts are there.
        itsTexts.push_back(s ? s : "");
        add(ZT_CHAR_PTR);
    }
    void i64(zt_int64_t v) { add(ZT_INT64).val_int64 = v; }
    // The structured data (valid while the record lives).
    zt_structured_data_t *sd()
    {
        const size_t n = itsElements.size();
        // The block is the header up to the element array plus n elements, zeroed first. Calling
        // sd() again rebuilds it, so a pointer from an earlier call must not be used after that.
        itsBlock.assign(offsetof(zt_structured_data_t, elements) + n * sizeof(zt_structured_data_element_t), 0);
        auto *sd = reinterpret_cast<zt_structured_data_t *>(itsBlock.data());
        sd->element_count = static_cast<zt_uint32_t>(n);
        // Counts the texts apart from the elements, since numbers may stand between them. In
        // packEventLog's record elements 4 and 5 take texts 0 and 1, element 6 is the event time,
        // and element 7 takes text 2.
        size_t t = 0;
        for (size_t i = 0; i < n; ++i) {
            sd->elements[i] = itsElements[i];
            if (sd->elements[i].data_type == ZT_CHAR_PTR)
                sd->elements[i].value.ptr_char = const_cast<char *>(itsTexts[t++].c_str());
        }
        return sd;
    }

private:
    // The reference returned holds until the next add, which may move the elements; the callers
    // assign through it at once.
    zt_value_t &add(zt_data_type_t type)
    {
        zt_structured_data_element_t e{};
        e.data_type = type;
        itsElements.push_back(e);
        return itsElements.back().value;
    }
    std::vector<zt_structured_data_element_t> itsElements;
    std::vector<std::string> itsTexts;
    std::vector<unsigned char> itsBlock;
};

// Display names through the local session; empty when they cannot be had.
std::string classDisplayName(ConditionRccp *c, mc_sess_hndl_t *slot, const char *className)
{
    std::string name;
    if (!slot || c->getSessStatus(COND_SCOPE_LOCAL) != COND_SESS_OPEN || !className)
        return name;
    mc_qdef_rsrc_class_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    // A result of 0 says that the call ran, not that the class was found: the class's own error is
    // in the response's mc_errnum. The name is copied before the response is freed, and a failed
    // call hands out nothing to free.
    if (c->getDIZ()->qdefClass(*slot, &rsp, &count, MC_QDEF_OPTS_NONE, const_cast<char *>(className)) == 0) {
        if (count > 0 && rsp && rsp[0].mc_error.mc_errnum == 0 && rsp[0].mc_display_name)
            name = rsp[0].mc_display_name;
        c->getDIZ()->freeResponse(rsp);
    }
    return name;
}

std::string dattrDisplayName(ConditionRccp *c, mc_sess_hndl_t *slot, const char *className, const char *attr)
{
    std::string name;
    if (!slot || c->getSessStatus(COND_SCOPE_LOCAL) != COND_SESS_OPEN || !className || !attr)
        return name;
    mc_qdef_dattr_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    char *names[] = {const_cast<char *>(attr)};
    if (c->getDIZ()->qdefDattr(*slot, &rsp, &count, MC_QDEF_OPTS_NONE, const_cast<char *>(className), names, 1) ==
        0) {
        if (count > 0 && rsp && rsp[0].mc_error.mc_errnum == 0 && rsp[0].mc_display_name)
            name = rsp[0].mc_display_name;
        c->getDIZ()->freeResponse(rsp);
    }
    return name;
}

// Whether the class has a persistent attribute of that name (asked on the local session).
bool isPattrExisted(ConditionRccp *c, const char *className, const char *attr)
{
    mc_sess_hndl_t *slot = c->getSessHndl(COND_SCOPE_LOCAL);
    if (!slot || c->getSessStatus(COND_SCOPE_LOCAL) != COND_SESS_OPEN || !className)
        return false;
    mc_qdef_pattr_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    char *names[] = {const_cast<char *>(attr)};
    // A closed session, a failed call and an error in the answer all count as "no such attribute",
    // so regDIZ_I then registers without asking for it.
    bool has = false;
    if (c->getDIZ()->qdefPattr(*slot, &rsp, &count, MC_QDEF_OPTS_NODSCRP, const_cast<char *>(className), names, 1) ==
        0) {
        has = count > 0 && rsp && rsp[0].mc_error.mc_errnum == 0;
        c->getDIZ()->freeResponse(rsp);
    }
    return has;
}

} // namespace

// ---- the selection ----

int buildRegSelStr(char *&selection, const zt_array_t *nodeNames)
{
    // selection is null or a malloc'ed string. It is freed and replaced when a node clause is
    // added, and left as it was on the other ways out.
    if (!nodeNames)
        return 0;
    std::string names;
    bool any = false;
    for (zt_uint32_t i = 0; i < nodeNames->element_count; ++i) {
        const char *n = nodeNames->elements[i].ptr_char;
        if (!n)
            continue;
        // A "*" anywhere in the list cancels the restriction, including the names collected before
        // it: {"n1", "*"} leaves the selection unchanged.
        if (strcmp(n, "*") == 0)
            return 0; // every node
        // The expression language reads a string's \" and \\ as the characters.
        std::string quoted = "\"";
        for (const char *p = n; *p; ++p) {
            if (*p == '"' || *p == '\\')
                quoted += '\\';
            quoted += *p;
        }
        quoted += '"';
        names += (any ? "," : "") + quoted;
        any = true;
    }
    // A list that is empty or holds nothing but null entries restricts nothing, rather than
    // selecting from an empty set of nodes.
    if (!any)
        return 0;
    std::string clause = "NodeNameList |< {" + names + "}";
    // The parentheses keep the condition's own selection whole under the &&. Nodes n1 and n2 with
    // the selection A || B give NodeNameList |< {"n1","n2"}&&(A || B).
    if (selection && *selection)
        clause += std::string("&&(") + selection + ")";
    char *made = copyOf(clause.c_str());
    free(selection);
    selection = made;
    return 0;
}

// ---- the association class's entry points ----

int ConditionRccp::useCondition(zt_resource_handle_t *handle, cu_error_t **error, bool take)
{
    // The reservation is held across the registration work and given back on both ways out. A
    // handle that finds nothing and one that finds some other kind of object fail alike in the
    // cast.
    RMRcp *found = findAndReserveRcp(handle);
    auto *c = dynamic_cast<ConditionRcp *>(found);
    if (!c) {
        if (found)
            found->unreserve();
        if (error)
            *error = riruError(kNoResource, 25);
        return kNoResource;
    }
    // With the log option a failed registration or unregistration is written as an audit record
    // and its error is released there. The caller therefore gets 0 with no error, while a release
    // of a use that was not counted still returns its own code.
    const CondRegOpt_t options = COND_REG_OPTS_LOG | COND_REG_OPTS_ASSOC;
    const int rc = take ? c->regDIZ(error, options) : c->unregDIZ(error, options);
    c->unreserve();
    return rc;
}

int ConditionRccp::regCondRcp(zt_resource_handle_t *handle, cu_error_t **error)
{
    return useCondition(handle, error, true);
}

int ConditionRccp::unregCondRcp(zt_resource_handle_t *handle, cu_error_t **error)
{
    return useCondition(handle, error, false);
}

// ---- audit records ----

int ConditionRccp::packLog(ConditionRcp *condition, unsigned int templateId, const char *conditionName,
                           const char *resourceName, const char *errorMessage, const char *nodeName)
{
    std::string name = conditionName ? conditionName : "";
    // Callers that have not read the row pass a null name and it is looked up here. If the row
    // cannot be read, the record is still written, with an empty name.
    if (!conditionName && condition) {
        rm_attribute_value_t a{COND_ATTR_NAME, ZT_CHAR_PTR, {}};
        cu_error_t *e = nullptr;
        if (condition->getPersResourceAttrsFromTable(&a, 1, &e) == 0) {
            name = a.rm_value.ptr_char ? a.rm_value.ptr_char : "";
            ConditionRcp::freeAttrs(&a, 1);
        } else if (e) {
            cu_rel_error_1(e);
        }
    }
    // The templates for something gone wrong get category 1: a failed registration (2) or
    // unregistration (4), an error event (32), and a session lost or not to be had (36). The
    // others keep 0.
    zt_uint32_t category = 0;
    switch (templateId) {
    case 2:
    case 4:
    case 32:
    case 36: category = 1; break;
    default: break;
    }
    AuditRecord r(category, templateId, 1);
    // The number and order of the texts belong to each template, so a new template needs its own
    // case unless the condition name alone is enough. Template 34 is the one here that starts with
    // the resource name.
    switch (templateId) {
    case 2:
    case 4:
        r.text(name.c_str());
        r.text(errorMessage);
        break;
    case 32:
        r.text(name.c_str());
        r.text(nodeName);
        r.text(errorMessage);
        break;
    case 33:
        r.text(name.c_str());
        r.text(nodeName);
        break;
    case 34:
        r.text(resourceName);
        r.text(name.c_str());
        r.text(nodeName);
        break;
    default: // 1, 3, 20, 36
        r.text(name.c_str());
        break;
    }
    rmsk::traceText(kTraceLog, "packLog template %u", templateId);
    // The result is not looked at: a record that cannot be written changes nothing for the
    // registration or event being handled.
    makeAuditRecord(r.sd());
    return 0;
}

int ConditionRccp::packEventLog(struct timeval eventTime, mc_event_flags_t flags, const char *conditionName,
                                const char *resourceName, const char *nodeName)
{
    const bool rearm = (flags & MC_EVENT_RE_ARM) != 0;
    std::string type;
    // The event type is the message text converted to UTF-8, number 92 for a rearm event and 91
    // otherwise. Without a text source, or when the conversion gives nothing, the English word
    // below is used.
    if (itsTexts) {
        char *sys = nullptr;
        itsTexts->getSysMsg(rearm ? 92 : 91, &sys);
        char *utf8 = nullptr;
        if (sys && itsTexts->convSysToUtf8(sys, &utf8) == 0 && utf8)
            type = utf8;
        free(utf8);
    }
    if (type.empty())
        type = rearm ? "Rearm" : "Event";
    // An event with a node name uses template 31, which ends with that name as an extra text; one
    // without uses template 5 and ends at the resource name.
    AuditRecord r(0, nodeName ? 31 : 5, 3);
    r.text(type.c_str());
    r.text(conditionName);
    r.i64(static_cast<zt_int64_t>(eventTime.tv_sec) * 1000000 + eventTime.tv_usec);
    r.text(resourceName);
    if (nodeName)
        r.text(nodeName);
    makeAuditRecord(r.sd());
    return 0;
}

// ---- registration ----

int ConditionRcp::computeStatus()
{
    const int assoc = itsAssocCount.load(), mon = itsMonitorCount.load();
    // An error event makes a condition count as down even while its registration stands. The down
    // bits are set just for the kinds of use that have a count: two associations, no monitors and
    // no registration give ASSOC and ASSOC_DOWN, but not EVENT_MON_DOWN.
    const bool down = !isRegistered() || itsErrEvent.load() != 0;
    int s = 0;
    if (assoc > 0)
        s |= COND_STATUS_ASSOC;
    if (mon > 0)
        s |= COND_STATUS_EVENT_MON;
    if (itsNodeList->getErrCount() > 0)
        s |= COND_STATUS_NODE_ERRORS;
    if (assoc > 0 && down)
        s |= COND_STATUS_ASSOC_DOWN;
    if (mon > 0 && down)
        s |= COND_STATUS_EVENT_MON_DOWN;
    return s;
}

void ConditionRcp::updateMonitorStatus(int flags)
{
    ResourceHold hold(this);
    // With the last use gone the node errors mean nothing any more. The list is emptied before the
    // status is computed, so that the node error bit clears in the same step.
    if (itsAssocCount.load() == 0 && itsMonitorCount.load() == 0)
        itsNodeList->cleanNodeList();
    const int now = computeStatus();
    const int before = itsStatus.exchange(now);
    // COND_STATUS_REPORT forces a report when the bits stay equal: a second failing node lengthens
    // the list but leaves the status number as it was. Nothing is sent unless the attribute is
    // being monitored.
    if ((now != before || (flags & COND_STATUS_REPORT)) && monitoring().test(COND_DYN_MONITOR_STATUS)) {
        int id = COND_DYN_MONITOR_STATUS;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

int ConditionRcp::regDIZ(cu_error_t **error, CondRegOpt_t options)
{
    // Held over both counting and registering, so that two first uses arriving together cannot
    // both go on to register.
    ClassHold hold(itsRccp);
    if (isDeleted())
        return 0;
    // COND_REG_OPTS_FORCE registers on the existing counts without adding a use.
    if (!(options & COND_REG_OPTS_FORCE)) {
        bool first = false;
        // fetch_add gives the count before the addition, so 0 marks the first use of that kind.
        // This updates the status even when the other kind already holds the registration: one
        // monitor and a new association change the status, then return at the count of 2.
        if ((options & COND_REG_OPTS_ASSOC) && itsAssocCount.fetch_add(1) == 0)
            first = true;
        if ((options & COND_REG_OPTS_EVENT_MON) && itsMonitorCount.fetch_add(1) == 0)
            first = true;
        if (first)
            updateMonitorStatus(0);
        if (getRegCnt() > 1)
            return 0; // registered already, or its registration was tried
    }
    ConditionRccp *c = itsRccp;
    mc_sess_hndl_t *slot = c->getSessHndl(itsScope);
    bool started = false;
    const int status = c->getSessStatus(itsScope);
    // A session is started when the scope has none or an earlier start was refused. The use stays
    // counted if the start is refused again, which is what lets regAdjust register the condition
    // later.
    if (status == COND_SESS_NONE || status == COND_SESS_UNSUPPORTED) {
        slot = c->startSession(itsScope);
        const int now = c->getSessStatus(itsScope);
        if (now == COND_SESS_UNSUPPORTED) {
            if (options & COND_REG_OPTS_LOG)
                c->packLog(this, 36, nullptr, nullptr, nullptr, nullptr);
            updateMonitorStatus(0);
            return 0; // unregistered until a session comes
        }
        // Set just when this call opened the session. Starting a dispatch thread for a session
        // that was open already would give it a second one.
        started = now == COND_SESS_OPEN;
    }
    if (started) {
        // Audit records travel over the local session, so the audit log is told of a new one
        // before the subsystem and templates are defined over it.
        if (itsScope == COND_SCOPE_LOCAL) {
            c->getAuditLog()->setSession(*slot);
            c->getAuditLog()->defineAuditSS();
            c->getAuditLog()->defineAuditTP();
        }
        c->assignEventCBthread(itsScope);
    }
    // Gives regDIZ_I a place for its error when the caller passed none; whatever is left in it is
    // released below.
    cu_error_t *local = nullptr;
    cu_error_t **err = error ? error : &local;
    *err = nullptr;
    const int rc = regDIZ_I(slot, err);
    // With the log option the error ends in the audit record and *error is null again on return;
    // without it the error is passed to the caller. Either way the result is 0 and the use remains
    // counted.
    if (options & COND_REG_OPTS_LOG) {
        if (rc != 0) {
            const std::string text = errorText(*err);
            c->packLog(this, 2, nullptr, nullptr, *err ? text.c_str() : nullptr, nullptr);
            if (*err)
                cu_rel_error_1(*err);
            *err = nullptr;
        } else {
            c->packLog(this, 1, nullptr, nullptr, nullptr, nullptr);
        }
    }
    if (local)
        cu_rel_error_1(local);
    updateMonitorStatus(0);
    return 0;
}

int ConditionRcp::regDIZ_I(mc_sess_hndl_t *slot, cu_error_t **error)
{
    // A fresh registration starts without the error mark of earlier events, so the status shows
    // the outcome of this attempt.
    unsetErrEvent();
    // The code below reads these by position, 0 to 4, so the order here must match it.
    rm_attribute_value_t a[5] = {{COND_ATTR_RESOURCE_CLASS, ZT_CHAR_PTR, {}},
                                 {COND_ATTR_SELECTION_STRING, ZT_CHAR_PTR, {}},
                                 {COND_ATTR_EVENT_EXPRESSION, ZT_CHAR_PTR, {}},
                                 {COND_ATTR_REARM_EXPRESSION, ZT_CHAR_PTR, {}},
                                 {COND_ATTR_NODE_NAMES, ZT_CHAR_PTR_ARRAY, {}}};
    cu_error_t *e = nullptr;
    if (getPersResourceAttrsFromTable(a, 5, &e) != 0) {
        itsRegistered.store(0);
        if (error)
            *error = e;
        else if (e)
            cu_rel_error_1(e);
        return COND_RC_ROW_UNREADABLE;
    }
    // Releases the row on every way out, exceptions included. className, rearm and the event
    // expression point into the row, so it has to outlive the regEvent call.
    struct Free {
        rm_attribute_value_t *a;
        ~Free() { ConditionRcp::freeAttrs(a, 5); }
    } freeRow{a};
    char *className = a[0].rm_value.ptr_char;
    // Copied out of the row because buildRegSelStr may free and replace it. An empty selection is
    // treated as none.
    char *selection = a[1].rm_value.ptr_char && *a[1].rm_value.ptr_char ? copyOf(a[1].rm_value.ptr_char) : nullptr;
    buildRegSelStr(selection, a[4].rm_value.ptr_array);
    std::unique_ptr<char, void (*)(void *)> ownSelection(selection, free);
    char *rearm = a[3].rm_value.ptr_char && *a[3].rm_value.ptr_char ? a[3].rm_value.ptr_char : nullptr;
    const mc_reg_opts_t options = MC_REG_OPTS_IMMED_EVAL | (rearm ? MC_REG_OPTS_REARM_EVENT : 0);
    // The attributes come back with each event behind the expression's own, which is why
    // cond_event_cb looks for them from index 1. Those the class lacks are not requested.
    std::vector<char *> returned;
    if (isPattrExisted(itsRccp, className, "Name"))
        returned.push_back(const_cast<char *>("Name"));
    if (isPattrExisted(itsRccp, className, "NodeNameList"))
        returned.push_back(const_cast<char *>("NodeNameList"));
    mc_reg_rsp_t *rsp = nullptr;
    // The callback gets a ticket holding the class and the resource handle, not the condition
    // itself. It looks the condition up at each event, so an event that arrives after the
    // condition is undefined finds nothing.
    const int rc = itsRccp->getDIZ()->regEvent(
        slot ? *slot : 0, &rsp, options, className ? className : const_cast<char *>(""),
        selection && *selection ? selection : nullptr, returned.empty() ? nullptr : returned.data(),
        static_cast<zt_uint32_t>(returned.size()), a[2].rm_value.ptr_char ? a[2].rm_value.ptr_char : const_cast<char *>(""),
        rearm, cond_event_cb, itsRccp->ticketOf(getResourceHandle()));
    // Three failures end here: the call did not run, it gave no response, or the response carries
    // an error. The text comes from the thread's current error in the first case and from the
    // response in the last.
    if (rc != 0 || !rsp || rsp->mc_error.mc_errnum != 0) {
        const std::string text = rc != 0 ? currentErrorText() : rsp ? trimmedText(rsp->mc_error.mc_error_msg) : "";
        rmsk::traceText(kTraceReg, "regDIZ_I: %d %s", rc, text.c_str());
        itsRegId = 0;
        itsRegistered.store(0);
        if (error)
            *error = riruError(COND_RC_DIZ_ERROR, 37, text.c_str());
        itsRccp->getDIZ()->freeResponse(rsp);
        return COND_RC_DIZ_ERROR;
    }
    itsRegId = rsp->mc_registration_id;
    itsRegistered.store(1);
    rmsk::traceText(kTraceReg, "regDIZ_I: registration 0x%x", itsRegId);
    itsRccp->getDIZ()->freeResponse(rsp);
    return 0;
}

int ConditionRcp::unregDIZ(cu_error_t **error, CondRegOpt_t options)
{
    ClassHold hold(itsRccp);
    if (isDeleted())
        return 0;
    // COND_REG_OPTS_FORCE ends the registration and leaves the counts alone. Otherwise all checks
    // come before the first subtraction, so a refused release lowers neither count.
    if (!(options & COND_REG_OPTS_FORCE)) {
        if (getRegCnt() < 1)
            return COND_RC_NOT_COUNTED;
        if ((options & COND_REG_OPTS_ASSOC) && itsAssocCount.load() < 1)
            return COND_RC_NOT_COUNTED;
        if ((options & COND_REG_OPTS_EVENT_MON) && itsMonitorCount.load() < 1)
            return COND_RC_NOT_COUNTED;
        bool last = false;
        // fetch_sub gives the count before the subtraction, so 1 marks the last use of that kind.
        if ((options & COND_REG_OPTS_ASSOC) && itsAssocCount.fetch_sub(1) == 1)
            last = true;
        if ((options & COND_REG_OPTS_EVENT_MON) && itsMonitorCount.fetch_sub(1) == 1)
            last = true;
        if (last)
            updateMonitorStatus(0);
        if (getRegCnt() > 0)
            return 0; // the registration stays
    }
    // A condition in use may have no registration, after a failed attempt or a lost session. Then
    // there is nothing to end and no record to write.
    if (isRegistered()) {
        cu_error_t *local = nullptr;
        cu_error_t **err = error ? error : &local;
        *err = nullptr;
        const int rc = unregDIZ_I(itsRccp->getSessHndl(itsScope), err);
        if (options & COND_REG_OPTS_LOG) {
            if (rc != 0) {
                const std::string text = errorText(*err);
                itsRccp->packLog(this, 4, nullptr, nullptr, *err ? text.c_str() : nullptr, nullptr);
                if (*err)
                    cu_rel_error_1(*err);
                *err = nullptr;
            } else {
                itsRccp->packLog(this, 3, nullptr, nullptr, nullptr, nullptr);
            }
        }
        if (local)
            cu_rel_error_1(local);
    }
    updateMonitorStatus(0);
    return 0;
}

int ConditionRcp::unregDIZ_I(mc_sess_hndl_t *slot, cu_error_t **error)
{
    if (!isRegistered())
        return 0;
    mc_unreg_rsp_t *rsp = nullptr;
    const int rc = itsRccp->getDIZ()->unregEvent(slot ? *slot : 0, &rsp, itsRegId);
    // Cleared before the answer is examined: even when the unregistration fails, the condition
    // counts as unregistered, and a later use makes a new registration.
    itsRegId = 0;
    itsRegistered.store(0);
    unsetErrEvent();
    if (rc != 0 || !rsp || rsp->mc_error.mc_errnum != 0) {
        const std::string text = rc != 0 ? currentErrorText() : rsp ? trimmedText(rsp->mc_error.mc_error_msg) : "";
        rmsk::traceText(kTraceReg, "unregDIZ_I: %d %s", rc, text.c_str());
        if (error)
            *error = riruError(COND_RC_DIZ_ERROR, 37, text.c_str());
        itsRccp->getDIZ()->freeResponse(rsp);
        return COND_RC_UNREG_FAILED;
    }
    itsRccp->getDIZ()->freeResponse(rsp);
    return 0;
}

int ConditionRcp::regAdjust()
{
    // regAdjustAll calls this for each condition, so the ones not in use and those still
    // registered must pass through untouched.
    if (isDeleted() || getRegCnt() == 0 || isRegistered())
        return 0;
    ConditionRccp *c = itsRccp;
    mc_sess_hndl_t *slot = c->getSessHndl(itsScope);
    bool started = false;
    // The session of the condition's own scope may be gone too. The first condition of a scope to
    // get here opens it and starts its dispatch thread; those after it find it open.
    if (c->getSessStatus(itsScope) != COND_SESS_OPEN) {
        slot = c->startSession(itsScope);
        started = c->getSessStatus(itsScope) == COND_SESS_OPEN;
    }
    if (!slot || c->getSessStatus(itsScope) != COND_SESS_OPEN) {
        // Not an error for the caller: the condition keeps its counts and is tried again at the
        // next adjustment.
        rmsk::traceText(kTraceReg, "session is invalid ");
        return 0;
    }
    if (started)
        c->assignEventCBthread(itsScope);
    cu_error_t *e = nullptr;
    if (regDIZ_I(slot, &e) != 0) {
        const std::string text = errorText(e);
        c->packLog(this, 2, nullptr, nullptr, e ? text.c_str() : nullptr, nullptr);
        if (e)
            cu_rel_error_1(e);
    } else {
        // A registration made again is recorded with template 20, which tells it apart from a
        // first one (template 1).
        c->packLog(this, 20, nullptr, nullptr, nullptr, nullptr);
    }
    updateMonitorStatus(0);
    return 0;
}

int ConditionRcp::rptSessLost(int scope)
{
    if (isDeleted() || itsScope != scope || getRegCnt() == 0)
        return 0;
    // The record needs the local session, so it is left out when that one is not open.
    if (itsRccp->getSessStatus(COND_SCOPE_LOCAL) == COND_SESS_OPEN)
        itsRccp->packLog(this, 36, nullptr, nullptr, nullptr, nullptr);
    // The registration went with its session, so no unregister call is made. Clearing the flag is
    // also what makes regAdjust take this condition up again.
    itsRegistered.store(0);
    itsRegId = 0;
    updateMonitorStatus(0);
    return 0;
}

// ---- the last event ----

void ConditionRcp::initEventOccur()
{
    // Overwrites the pointers without freeing them, so freeEventOccur has to run first when an
    // event is stored.
    itsEvent = EventOccur{};
}

void ConditionRcp::freeEventOccur()
{
    free(itsEvent.errMsg);
    free(itsEvent.rsrcHandle);
    free(itsEvent.rsrcName);
    free(itsEvent.nodeName);
    RIruFreeSD(itsEvent.value);
    itsEvent.errMsg = itsEvent.rsrcName = itsEvent.nodeName = nullptr;
    itsEvent.rsrcHandle = nullptr;
    itsEvent.value = nullptr;
}

void ConditionRcp::updateEventOccur(const EventOccurIn &in)
{
    // The pointers in "in" belong to the event, which the callback frees afterwards; everything
    // kept is therefore copied. The hold keeps lastEvent from reading a half-filled record.
    ResourceHold hold(this);
    freeEventOccur();
    initEventOccur();
    itsEvent.occurred = 1;
    itsEvent.recordFlags = in.recordFlags;
    itsEvent.errNum = in.errNum;
    itsEvent.eventFlags = static_cast<zt_int32_t>(in.eventFlags);
    itsEvent.timeSec = in.timeSec;
    itsEvent.timeUsec = in.timeUsec;
    itsEvent.nodeName = copyOf(in.nodeName);
    // Flag 1 marks an error event, which keeps its message but no resource or value. Flag 2 marks
    // a resource that no longer matches the selection: handle and name are kept, the value is not.
    if (in.recordFlags & 1) {
        itsEvent.errMsg = copyOf(in.errMsg);
    } else {
        if (in.rsrcHandle) {
            itsEvent.rsrcHandle = static_cast<zt_resource_handle_t *>(malloc(sizeof(zt_resource_handle_t)));
            if (!itsEvent.rsrcHandle)
                throw kestiv_base::CNoMemory();
            *itsEvent.rsrcHandle = *in.rsrcHandle;
        }
        itsEvent.rsrcName = copyOf(in.rsrcName);
        if (!(in.recordFlags & 2) && in.attrs && in.attrCount > 0) {
            itsEvent.dataType = static_cast<zt_int32_t>(in.attrs[0].mc_at_dtype);
            zt_value_t v = in.attrs[0].mc_at_value;
            itsEvent.value = RIruCtValueToSD(in.attrs[0].mc_at_dtype, &v);
        }
    }
    // Sent last, when the new record is complete.
    if (monitoring().test(COND_DYN_EVENT_OCCURRED)) {
        int id = COND_DYN_EVENT_OCCURRED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

EventOccur ConditionRcp::lastEvent()
{
    ResourceHold hold(this);
    // This copies the pointers too, so each one is replaced below by a copy of its own. The caller
    // releases the result with freeEventOccurCopy.
    EventOccur e = itsEvent;
    e.errMsg = copyOf(itsEvent.errMsg);
    e.rsrcName = copyOf(itsEvent.rsrcName);
    e.nodeName = copyOf(itsEvent.nodeName);
    e.rsrcHandle = nullptr;
    if (itsEvent.rsrcHandle) {
        e.rsrcHandle = static_cast<zt_resource_handle_t *>(malloc(sizeof(zt_resource_handle_t)));
        if (e.rsrcHandle)
            *e.rsrcHandle = *itsEvent.rsrcHandle;
    }
    e.value = nullptr;
    // An absent value and one without elements both come back as null.
    if (itsEvent.value && itsEvent.value->element_count > 0) {
        zt_value_t v;
        v.ptr_sd = itsEvent.value;
        e.value = RIruCtValueToSD(ZT_SD_PTR, &v);
    }
    return e;
}

void ConditionRcp::freeEventOccurCopy(EventOccur &e)
{
    free(e.errMsg);
    free(e.rsrcHandle);
    free(e.rsrcName);
    free(e.nodeName);
    RIruFreeSD(e.value);
    // Cleared so that no released pointer stays behind in the caller's copy.
    e = EventOccur{};
}

// ---- events ----

void cond_event_cb(mc_sess_hndl_t, mc_event_2_t *event, void *arg)
{
    auto *ticket = static_cast<CondTicket *>(arg);
    if (!ticket || !event)
        return;
    ConditionRccp *c = ticket->rccp;
    CondDIZ *diz = c->getDIZ();
    RMRcp *found = c->findAndReserveRcp(&ticket->handle);
    auto *cond = dynamic_cast<ConditionRcp *>(found);
    if (!cond || c->isDestroyed()) {
        // The condition was undefined meanwhile: the event goes unread.
        if (found)
            found->unreserve();
        diz->freeResponse(event);
        return;
    }
    try {
        const char *node = event->mc_node_name;
        const zt_uint32_t errnum = event->mc_error.mc_errnum;
        zt_int32_t recordFlags = 0;
        bool resumed = false, rearm = false, trueEvent = false, gone = false, noMatch = false, noGroup = false,
             query = false;
        if (errnum != 0) {
            recordFlags |= 1;
            if (isDownError(errnum)) {
                // The lock joins the look-up and the addition, so a node enters the list once. The
                // status is reported after the lock is released, and just for a node that was new.
                cond->CondLock();
                bool added = false;
                if (!cond->getItsMonitorErrNodes()->isNodeNameExisted(node)) {
                    cond->getItsMonitorErrNodes()->addNodeName(node, 1);
                    added = true;
                }
                cond->CondUnlock();
                if (added)
                    cond->updateMonitorStatus(COND_STATUS_REPORT);
            } else {
                // Such an error is not tied to a node: the condition counts as down until an event
                // without an error, a new registration or an unregistration clears the mark.
                cond->setErrEvent();
                cond->updateMonitorStatus(0);
            }
        } else {
            cond->unsetErrEvent();
            cond->CondLock();
            // A result of 0 means the node was on the list, so this event shows that it is back:
            // the shorter list is reported and a template 33 record follows.
            const bool wasDown = node && cond->getItsMonitorErrNodes()->removeNodeName(node) == 0;
            cond->CondUnlock();
            if (wasDown) {
                cond->updateMonitorStatus(COND_STATUS_REPORT);
                resumed = true;
            } else {
                cond->updateMonitorStatus(0);
            }
            const mc_event_flags_t f = event->mc_event_flags;
            rearm = (f & MC_EVENT_RE_ARM) != 0;
            trueEvent = !(f & MC_EVENT_EXPR_FALSE);
            resumed = resumed || (f & MC_EVENT_REFRESH);
            gone = (f & MC_EVENT_UNASSIGN) != 0;
            noMatch = (f & MC_EVENT_UNASSIGN_NO_MATCH) != 0;
            noGroup = (f & MC_EVENT_UNASSIGN_NO_GROUP) != 0;
            query = (f & MC_EVENT_QUERY_EVENT) != 0;
            if (noMatch)
                recordFlags |= 2;
        }
        const char *rsrcName = kUnknown;
        const zt_array_t *nodeNames = nullptr;
        if (!noMatch && event->mc_attrs) {
            const mc_attribute_t *a = event->mc_attrs;
            // Index 0 is the expression's attribute; at most two requested ones follow. If the
            // class has no "Name", the node list moves up to index 1, where the name test fails
            // and the array test picks it up.
            for (zt_uint32_t i = 1; i < event->mc_attr_count && i < 3; ++i) {
                const char *n = a[i].mc_at_name ? a[i].mc_at_name : "";
                if (i == 1 && strcmp(n, "Name") == 0 && a[i].mc_at_dtype == ZT_CHAR_PTR && a[i].mc_at_value.ptr_char)
                    rsrcName = a[i].mc_at_value.ptr_char;
                else if (a[i].mc_at_dtype == ZT_CHAR_PTR_ARRAY)
                    nodeNames = a[i].mc_at_value.ptr_array;
            }
        }
        EventOccurIn in{recordFlags,
                        static_cast<zt_int32_t>(errnum),
                        event->mc_error.mc_error_msg,
                        event->mc_event_flags,
                        static_cast<zt_int64_t>(event->mc_timestamp.tv_sec),
                        static_cast<zt_int64_t>(event->mc_timestamp.tv_usec),
                        &event->mc_rsrc_hndl,
                        rsrcName,
                        node,
                        event->mc_attrs,
                        event->mc_attr_count};
        // Done for every kind of event, errors and query answers included; the branches below are
        // narrower.
        cond->updateEventOccur(in);
        rmsk::traceText(kTraceEvent, "cond_event_cb error 0x%x flags 0x%x node %s", errnum, event->mc_event_flags,
                        node ? node : "");
        if (errnum != 0) {
            const std::string text = trimmedText(event->mc_error.mc_error_msg);
            // An error event ends with this record: it is not propagated to the associations.
            c->packLog(cond, 32, nullptr, nullptr, text.c_str(), node);
        } else if (!query) {
            // Read anew for each event, so a change to the name, severity or expressions shows
            // without registering again. If the read fails, the event is still handled, with the
            // unknown name and severity 3.
            rm_attribute_value_t row[5] = {{COND_ATTR_NAME, ZT_CHAR_PTR, {}},
                                           {COND_ATTR_SEVERITY, ZT_UINT32, {}},
                                           {COND_ATTR_RESOURCE_CLASS, ZT_CHAR_PTR, {}},
                                           {COND_ATTR_EVENT_EXPRESSION, ZT_CHAR_PTR, {}},
                                           {COND_ATTR_REARM_EXPRESSION, ZT_CHAR_PTR, {}}};
            cu_error_t *e = nullptr;
            const bool readable = cond->getPersResourceAttrsFromTable(row, 5, &e) == 0;
            if (e)
                cu_rel_error_1(e);
            auto text = [&](int k) -> const char * {
                return readable && row[k].rm_value.ptr_char ? row[k].rm_value.ptr_char : kUnknown;
            };
            const char *name = text(0);
            const zt_uint32_t severity = readable ? row[1].rm_value.val_uint32 : 3;
            if (resumed)
                c->packLog(cond, 33, name, nullptr, nullptr, node);
            // An event whose expression is false, or that came because the resource left the
            // selection or the group, is not recorded as an event and runs no responses. It can
            // still leave the records for a returned node (33) or an unassigned resource (34).
            const bool fires = trueEvent && !noMatch && !noGroup;
            if (fires)
                c->packEventLog(event->mc_timestamp, event->mc_event_flags, name, rsrcName, node);
            if (gone)
                c->packLog(cond, 34, name, rsrcName, nullptr, node);
            if (fires) {
                mc_sess_hndl_t *local = c->getSessHndl(COND_SCOPE_LOCAL);
                const std::string classDisplay = classDisplayName(c, local, text(2));
                const char *attrName = event->mc_attr_count > 0 && event->mc_attrs ? event->mc_attrs[0].mc_at_name
                                                                                    : nullptr;
                const std::string attrDisplay = dattrDisplayName(c, local, text(2), attrName);
                // The info borrows its pointers from the event, the row and the local strings, so
                // they hold just for the propagateEvent call. A rearm event carries the rearm
                // expression in place of the event expression.
                CondEventInfo info{cond->getResourceHandle(),
                                   name,
                                   node,
                                   nodeNames,
                                   severity,
                                   &event->mc_rsrc_hndl,
                                   rsrcName,
                                   classDisplay.empty() ? nullptr : classDisplay.c_str(),
                                   text(2),
                                   attrDisplay.empty() ? nullptr : attrDisplay.c_str(),
                                   event->mc_timestamp,
                                   event->mc_event_flags,
                                   rearm ? text(4) : text(3),
                                   event->mc_attrs,
                                   event->mc_attr_count};
                if (CondAssociations *assoc = c->associations()) {
                    assoc->propagateEvent(&info);
                } else {
                    cu_error_t *missing = riruError(274, 28);
                    rmsk::traceError(kTraceEvent, "cond_event_cb", __LINE__, __FILE__, missing);
                    cu_rel_error_1(missing);
                }
            }
            // Must stay after the propagation, since name and the other row texts point into this
            // row.
            if (readable)
                ConditionRcp::freeAttrs(row, 5);
        }
    } catch (const std::exception &x) {
        // An event that cannot be handled is dropped; the dispatch thread goes on.
        cu_error_t *e = RMMapExceptionToError(x);
        rmsk::traceError(kTraceEvent, "cond_event_cb", __LINE__, __FILE__, e);
        cu_rel_error_1(e);
    }
    // Reached after a handled exception as well, so the reservation and the event are given back
    // either way.
    cond->unreserve();
    diz->freeResponse(event);
}

} // namespace riru
