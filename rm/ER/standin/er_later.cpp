// The audit record writer's stand-in (see er_later.h): every record goes to the trace.
#include <stdio.h>

#include <string>

#include <rm_skeleton.h>

#include "er_later.h"

namespace riru {

namespace {

enum : unsigned int { kTraceRecord = 290, kTraceNotice = 291 };

// One field's text in a traced record.
std::string fieldText(const zt_structured_data_element_t &e)
{
    char b[64];
    switch (e.data_type) {
    case ZT_INT32: snprintf(b, sizeof b, "%d", e.value.val_int32); return b;
    case ZT_UINT32: snprintf(b, sizeof b, "%u", e.value.val_uint32); return b;
    case ZT_INT64: snprintf(b, sizeof b, "%lld", static_cast<long long>(e.value.val_int64)); return b;
    case ZT_CHAR_PTR: return std::string("\"") + (e.value.ptr_char ? e.value.ptr_char : "") + "\"";
    default: snprintf(b, sizeof b, "(type %d)", static_cast<int>(e.data_type)); return b;
    }
}

} // namespace

ERAuditLog::ERAuditLog() : itsSession(0) {}

int ERAuditLog::defineAuditSS()
{
    rmsk::traceText(kTraceNotice, "defineAuditSS on session 0x%x", itsSession.load());
    return 0;
}

int ERAuditLog::defineAuditTP()
{
    rmsk::traceText(kTraceNotice, "defineAuditTP on session 0x%x", itsSession.load());
    return 0;
}

int ERAuditLog::addAuditRecord(zt_structured_data_t *input)
{
    if (!input)
        return 0;
    // "record T C: f1 f2 ...": the template, the category, then the template's fields.
    std::string text = "record";
    if (input->element_count >= 3 && input->elements[2].data_type == ZT_UINT32 &&
        input->elements[1].data_type == ZT_UINT32)
        text += " " + std::to_string(input->elements[2].value.val_uint32) + " " +
                std::to_string(input->elements[1].value.val_uint32) + ":";
    for (zt_uint32_t i = 4; i < input->element_count; ++i)
        text += " " + fieldText(input->elements[i]);
    rmsk::traceText(kTraceRecord, "%s", text.c_str());
    return 0;
}

} // namespace riru
