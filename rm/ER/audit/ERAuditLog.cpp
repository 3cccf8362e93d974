// The audit record writer (see ERAuditLog.h). The templates are one table: each names its
// format message and its fields, and each field its type and display and description
// messages; every text is the built-in default of the daemon's catalog. Only the
// templates missing from the audit log are defined, so a restart over a log that holds
// some of them completes the set.
#include "ERAuditLog.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <cu_error.h>
#include <rm_skeleton.h>

#include "RIruMessages.h"

namespace riru {

namespace {

enum : unsigned int { kTraceAudit = 290, kTraceAuditError = 291 };

constexpr const char *kSubsystem = "RIRU";
// Must equal the number of rows in templates(): defineAuditTP reads row id - 1 for each id from 1
// to this value, so a larger value would read past the end of the table, and a smaller one would
// leave the last rows undefined.
constexpr zt_uint32_t kTemplates = 36;
// The DIZ daemon's answer to a query that selects nothing (2610-407).
constexpr zt_uint32_t kNoResources = 0x40008;

// These values index kFieldDefs, so both lists must keep the same order; kFields comes last and
// sizes the table.
enum Field { fCond, fTime, fType, fRsrc, fErr, fResp, fCmd, fRc, fExp, fOut, fStdErr, fNode, kFields };

struct FieldDef {
    // The display and description numbers are message numbers, resolved with text() when a
    // template is defined.
    const char *name;
    zt_data_type_t type;
    zt_uint32_t display, description;
};

const FieldDef kFieldDefs[kFields] = {
    {"ConditionName", ZT_CHAR_PTR, 53, 54},     {"EventTime", ZT_INT64, 51, 52},
    {"EventType", ZT_CHAR_PTR, 49, 50},         {"ResourceName", ZT_CHAR_PTR, 55, 56},
    {"ErrorMsg", ZT_CHAR_PTR, 57, 58},          {"EventResponseName", ZT_CHAR_PTR, 59, 60},
    {"Command", ZT_CHAR_PTR, 61, 62},           {"RetCode", ZT_INT32, 63, 64},
    {"ExpCode", ZT_INT32, 69, 70},              {"StdOut", ZT_CHAR_PTR, 65, 66},
    {"StdErr", ZT_CHAR_PTR, 67, 68},            {"Node", ZT_CHAR_PTR, 107, 108},
};

struct TemplateDef {
    zt_uint32_t message;
    std::vector<Field> fields;
};

// Templates 1 to 36 in order.
const std::vector<TemplateDef> &templates()
{
    // The three lists shared by the rows about a command. Each extends the one before: done adds
    // the return code, mismatch the expected code as well.
    static const std::vector<Field> run = {fType, fCond, fTime, fCmd, fResp};
    static const std::vector<Field> done = {fType, fCond, fTime, fCmd, fResp, fRc};
    static const std::vector<Field> mismatch = {fType, fCond, fTime, fCmd, fResp, fRc, fExp};
    // Takes the list by value, so the shared list it extends stays unchanged for the rows that
    // follow.
    auto with = [](std::vector<Field> f, std::initializer_list<Field> more) {
        f.insert(f.end(), more);
        return f;
    };
    // A row's position is its template id: the first row is template 1. Inserting or moving a row
    // would renumber the later ones, while a log that already holds those ids would keep the old
    // definitions. Rows may share a message and differ only in fields: 8, 11, 12 and 13 all use
    // message 46, without output, with StdOut, with StdErr and with both.
    static const std::vector<TemplateDef> t = {
        {85, {fCond}},
        {86, {fCond, fErr}},
        {87, {fCond}},
        {88, {fCond, fErr}},
        {43, {fType, fCond, fTime, fRsrc}},
        {79, {fCond, fErr}},
        {45, run},
        {46, done},
        {47, done},
        {48, mismatch},
        {46, with(done, {fOut})},
        {46, with(done, {fStdErr})},
        {46, with(done, {fOut, fStdErr})},
        {47, with(done, {fOut})},
        {47, with(done, {fStdErr})},
        {47, with(done, {fOut, fStdErr})},
        {48, with(mismatch, {fOut})},
        {48, with(mismatch, {fStdErr})},
        {48, with(mismatch, {fOut, fStdErr})},
        {89, {fCond}},
        {90, {fCond}},
        {82, {fCond}},
        {83, {fRsrc, fCond}},
        {84, {fCond}},
        {96, {fCond, fNode}},
        {97, {fCond, fNode, fErr}},
        {98, {fCond, fNode}},
        {99, {fCond, fNode, fErr}},
        {100, {fCond, fNode}},
        {101, {fCond, fNode}},
        {102, {fType, fCond, fTime, fRsrc, fNode}},
        {103, {fCond, fNode, fErr}},
        {104, {fCond, fNode}},
        {105, {fRsrc, fCond, fNode}},
        {106, {fCond, fNode}},
        {111, {fCond}},
    };
    return t;
}

// A number outside the catalog, or one with a null entry, yields the bad-id text, so the result
// can be passed on without a check of the number.
const char *text(zt_uint32_t n)
{
    return n < kCatalogCount && cu_mesgtbl_RIru_set[n] ? cu_mesgtbl_RIru_set[n] : cu_badid_RIru_set;
}

// The attribute borrows the name and whatever the value points to; nothing is copied, so both must
// outlive the call that uses them.
mc_attribute_t attr(const char *name, zt_data_type_t type, zt_value_t value)
{
    mc_attribute_t a{};
    a.mc_at_name = const_cast<char *>(name);
    a.mc_at_dtype = type;
    a.mc_at_value = value;
    return a;
}

mc_attribute_t attrStr(const char *name, const char *s)
{
    zt_value_t v;
    v.ptr_char = const_cast<char *>(s);
    return attr(name, ZT_CHAR_PTR, v);
}

mc_attribute_t attrU32(const char *name, zt_uint32_t u)
{
    zt_value_t v;
    // Clears the whole 64-bit member first, so that no part of it is left indeterminate when only
    // 32 bits are set.
    v.val_uint64 = 0;
    v.val_uint32 = u;
    return attr(name, ZT_UINT32, v);
}

void setStr(zt_structured_data_element_t &e, const char *s)
{
    e.data_type = ZT_CHAR_PTR;
    e.value.ptr_char = const_cast<char *>(s);
}

void setU32(zt_structured_data_element_t &e, zt_uint32_t u)
{
    e.data_type = ZT_UINT32;
    e.value.val_uint64 = 0;
    e.value.val_uint32 = u;
}

// Structured data of n elements in a buffer of its own.
zt_structured_data_t *sdIn(std::vector<unsigned char> &buf, zt_uint32_t n)
{
    // The structure itself already has room for one element, so n = 7 adds six more; the test on n
    // keeps 0 from wrapping around. The returned pointer leads into buf, which must neither be
    // resized nor destroyed while it is in use.
    buf.assign(sizeof(zt_structured_data_t) + (n ? n - 1 : 0) * sizeof(zt_structured_data_element_t), 0);
    auto *sd = reinterpret_cast<zt_structured_data_t *>(buf.data());
    sd->element_count = n;
    return sd;
}

// Receives the outcome of the AddRecord action that addAuditRecord starts. A refused record is
// only traced here, since addAuditRecord's return value does not carry it. The response is freed
// on both paths.
void addAuditRecord_cb(mc_sess_hndl_t, mc_action_rsp_t *response, void *)
{
    if (response->mc_error.mc_errnum != 0)
        ERAuditLog::traceErrorMsg("addAuditRecord_cb", response->mc_error.mc_error_msg
                                                           ? response->mc_error.mc_error_msg
                                                           : "Error in addAuditRecord_cb");
    mc_free_response_1(response);
}

} // namespace

ERAuditLog::ERAuditLog() : itsSession(0), itsSSDefined(0), itsTPDefined(0), itsHandleKnown(0), itsHandle{} {}

void ERAuditLog::traceErrorMsg(const char *function, const char *message)
{
    rmsk::traceText(kTraceAuditError, "%s: %s", function ? function : "no funcname",
                    message ? message : "no errormsg in cumsg");
}

// Counts the resources of cls that match select, adding up all responses, and stores the first
// handle found. Returns 0, or 1 after tracing the error. No match is a success with a count of 0,
// so callers must test both; first may be null.
int ERAuditLog::enumerateResources(const char *cls, const char *select, zt_resource_handle_t *first, int *count)
{
    *count = 0;
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (mc_enumerate_resources_bp_1(itsSession.load(), &rsp, &n, const_cast<char *>(cls),
                                    const_cast<char *>(select)) != 0) {
        traceErrorMsg("enumerateResources-mc_enumerate_resources_bp", currentErrorText().c_str());
        return 1;
    }
    int rc = 0;
    for (zt_uint32_t i = 0; rsp && i < n; ++i) {
        if (rsp[i].mc_error.mc_errnum != 0) {
            traceErrorMsg("enumerateResources-mc_enumerate_resources_bp", rsp[i].mc_error.mc_error_msg);
            rc = 1;
            // Leaves the loop rather than the function, so that the response array is still freed
            // below.
            break;
        }
        // The count is still 0 until a response brings handles, so responses with 0, 2 and 1
        // handles give the first handle of the second one and a count of 3.
        if (*count == 0 && rsp[i].mc_rsrc_handle_count > 0 && first)
            *first = rsp[i].mc_rsrc_handles[0];
        *count += static_cast<int>(rsp[i].mc_rsrc_handle_count);
    }
    if (rsp)
        mc_free_response_1(rsp);
    // Drops a partial count after an error, though a handle may already have been stored in first;
    // it is meaningful only with a return of 0 and a count above 0.
    if (rc != 0)
        *count = 0;
    return rc;
}

int ERAuditLog::mcdefineTP(mc_attribute_t *attributes, unsigned count)
{
    mc_define_rsrc_rsp_t *rsp = nullptr;
    if (mc_define_resource_bp_1(itsSession.load(), &rsp, const_cast<char *>("QOR.AuditLogTemplate"), attributes,
                                count, nullptr) != 0) {
        traceErrorMsg("mcdefineTP-mc_define_resource_bp", currentErrorText().c_str());
        return 1;
    }
    int rc = 0;
    // A call that succeeds can still carry a refusal in its response, and a missing response
    // counts as a failure too.
    if (rsp == nullptr || rsp->mc_error.mc_errnum != 0) {
        traceErrorMsg("mcdefineTP-mc_define_resource_bp", rsp ? rsp->mc_error.mc_error_msg : "no response");
        rc = 1;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return rc;
}

// Makes sure the audit log resource exists, defining it only when the query finds none. The flag
// is set on success alone, so a failed call can be repeated and a later one returns at once.
int ERAuditLog::defineAuditSS()
{
    if (itsSSDefined.load())
        return 0;
    zt_resource_handle_t h;
    int count = 0;
    if (enumerateResources("QOR.AuditLog", "Name == \"RIRU\"", &h, &count) != 0)
        return 1;
    if (count == 0) {
        mc_attribute_t attrs[] = {attrStr("Name", kSubsystem), attrStr("MessageCatalog", kCatalogName),
                                  attrU32("MessageSet", 1), attrU32("DescriptionId", 38)};
        mc_define_rsrc_rsp_t *rsp = nullptr;
        if (mc_define_resource_bp_1(itsSession.load(), &rsp, const_cast<char *>("QOR.AuditLog"), attrs, 4,
                                    nullptr) != 0) {
            traceErrorMsg("defineAuditSS-mc_define_resource_bp", currentErrorText().c_str());
            return 1;
        }
        // Kept in a variable because the response it is read from is freed before the result is
        // needed.
        const bool refused = rsp == nullptr || rsp->mc_error.mc_errnum != 0;
        if (refused)
            traceErrorMsg("defineAuditSS-mc_define_resource_bp", rsp ? rsp->mc_error.mc_error_msg : "no response");
        if (rsp)
            mc_free_response_1(rsp);
        if (refused)
            return 1;
    }
    itsSSDefined.store(1);
    return 0;
}

int ERAuditLog::defineAuditTP()
{
    if (itsTPDefined.load())
        return 0;
    // Which templates exist: their TemplateId, in one query.
    char select[96];
    snprintf(select, sizeof select, "Subsystem == \"RIRU\" && TemplateId <= %u", kTemplates);
    char *names[] = {const_cast<char *>("TemplateId")};
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (mc_query_p_select_bp_1(itsSession.load(), &rsp, &n, const_cast<char *>("QOR.AuditLogTemplate"), select, names,
                               1) != 0) {
        traceErrorMsg("defineAuditTP-mc_query_p_select_bp", currentErrorText().c_str());
        return 1;
    }
    std::set<zt_uint32_t> present;
    bool failed = false;
    for (zt_uint32_t i = 0; rsp && i < n; ++i) {
        // An empty selection is no failure: with a log that has no templates yet, the set stays
        // empty and all 36 are defined.
        if (rsp[i].mc_error.mc_errnum == kNoResources)
            continue;
        if (rsp[i].mc_error.mc_errnum != 0) {
            traceErrorMsg("defineAuditTP-mc_query_p_select_bp", rsp[i].mc_error.mc_error_msg);
            // Goes on so that every error is traced, but nothing is defined afterwards: with an
            // incomplete set, templates that exist would be defined again.
            failed = true;
            continue;
        }
        for (zt_uint32_t k = 0; k < rsp[i].mc_attr_count; ++k)
            if (rsp[i].mc_attrs[k].mc_at_dtype == ZT_UINT32)
                present.insert(rsp[i].mc_attrs[k].mc_at_value.val_uint32);
    }
    if (rsp)
        mc_free_response_1(rsp);
    if (failed)
        return 1;

    // Counts the templates known to exist, found or newly defined. With 30 present and 5 of the
    // other 6 accepted it ends at 35: the function returns 1, the flag stays 0, and the next call
    // queries again and tries just the missing one.
    unsigned defined = 0;
    const std::vector<TemplateDef> &all = templates();
    for (zt_uint32_t id = 1; id <= kTemplates; ++id) {
        if (present.count(id)) {
            ++defined;
            continue;
        }
        const TemplateDef &t = all[id - 1];
        // One buffer per field, sized up front. The array holds pointers into them, so they have
        // to live until mcdefineTP has returned.
        std::vector<std::vector<unsigned char>> bufs(t.fields.size());
        std::vector<unsigned char> arrayBuf(sizeof(zt_array_t) + t.fields.size() * sizeof(zt_value_t), 0);
        auto *arr = reinterpret_cast<zt_array_t *>(arrayBuf.data());
        arr->element_count = static_cast<zt_uint32_t>(t.fields.size());
        for (size_t k = 0; k < t.fields.size(); ++k) {
            const FieldDef &f = kFieldDefs[t.fields[k]];
            zt_structured_data_t *sd = sdIn(bufs[k], 7);
            // Seven elements in fixed order: name, type, display number and text, description
            // number and text, and 0. For fRc these are "RetCode", ZT_INT32, 63, its text, 64, its
            // text, 0.
            setStr(sd->elements[0], f.name);
            setU32(sd->elements[1], f.type);
            setU32(sd->elements[2], f.display);
            setStr(sd->elements[3], text(f.display));
            setU32(sd->elements[4], f.description);
            setStr(sd->elements[5], text(f.description));
            setU32(sd->elements[6], 0);
            arr->elements[k].ptr_sd = sd;
        }
        zt_value_t defs;
        defs.ptr_array = arr;
        mc_attribute_t attrs[] = {attrU32("TemplateId", id), attrStr("Subsystem", kSubsystem),
                                  attr("FieldDefinitions", ZT_SD_PTR_ARRAY, defs), attrU32("FormatMessageId", t.message),
                                  attrStr("FormatMessageText", text(t.message))};
        // A refused template does not stop the loop; the remaining ones are still tried.
        if (mcdefineTP(attrs, 5) == 0)
            ++defined;
    }
    if (defined != kTemplates)
        return 1;
    itsTPDefined.store(1);
    return 0;
}

// Returns 0 on every path, including a null input or an unknown handle; failures show up only in
// the trace.
int ERAuditLog::addAuditRecord(zt_structured_data_t *input)
{
    if (!input)
        return 0;
    zt_resource_handle_t h;
    {
        // Guards the lookup and the copy of itsHandle, so that no thread reads the handle while
        // another fills it in. The action itself is started after the lock is released, using the
        // local copy.
        std::lock_guard<std::mutex> hold(itsHandleLock);
        if (!itsHandleKnown.load()) {
            int count = 0;
            // The flag is set only when a handle was found, so after a failure the next record
            // repeats the lookup.
            if (enumerateResources("QOR.AuditLog", "Name == \"RIRU\"", &itsHandle, &count) == 0 && count > 0)
                itsHandleKnown.store(1);
        }
        if (!itsHandleKnown.load()) {
            traceErrorMsg("addAuditRecord-mc_invoke_action_bc", "Cannot get RIRU resource handle");
            return 0;
        }
        h = itsHandle;
    }
    if (mc_invoke_action_bc_1(itsSession.load(), addAuditRecord_cb, nullptr, h, const_cast<char *>("AddRecord"),
                              input) != 0)
        traceErrorMsg("addAuditRecord-mc_invoke_action_bc", currentErrorText().c_str());
    return 0;
}

} // namespace riru
