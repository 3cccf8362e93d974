// The audit log template class: its definitions, the insert count of a format text, the
// field checks that fill a subsystem's field table, and define and undefine. A template
// is checked whole before anything of it is kept: a field that fails takes the fields
// before it out of the subsystem's table again, so a refused define leaves no trace.
#include <ctype.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <rmf.h>

#include "AuditLogTemplateRccp.h"
#include "AuditRMMessages.h"

using namespace kestiv_rmf;

namespace auditrm {

namespace {

enum : unsigned int { kTraceDefine = 500, kTraceUndefine = 501, kTraceLoad = 502 };

// Stands in for sr_sd_def_struct_t with room for all FD_ELEMENTS entries. The attribute table
// reaches it through a reinterpret_cast, so the array must start at the same offset in both
// structs, which the assertion below checks.
struct FieldDefinitionsDef {
    zt_uint32_t number_of_fields;
    sr_typed_field_struct_t fields[FD_ELEMENTS];
};
static_assert(offsetof(FieldDefinitionsDef, fields) == offsetof(sr_sd_def_struct_t, fields), "sd definition layout");
FieldDefinitionsDef FieldDefinitions_sd_pc = {FD_ELEMENTS,
                                              {{ZT_CHAR_PTR, const_cast<char *>("Name")},
                                               {ZT_UINT32, const_cast<char *>("Datatype")},
                                               {ZT_UINT32, const_cast<char *>("DisplayNameMsgId")},
                                               {ZT_CHAR_PTR, const_cast<char *>("DisplayName")},
                                               {ZT_UINT32, const_cast<char *>("DescriptionMsgId")},
                                               {ZT_CHAR_PTR, const_cast<char *>("Description")},
                                               {ZT_UINT32, const_cast<char *>("Properties")}}};
// The required type of each element of a field definition, indexed by the FD_ ids. It must keep
// the order of FieldDefinitions_sd_pc, because the template's constructor compares a definition
// with it element by element.
const zt_data_type_t kDefinitionTypes[FD_ELEMENTS] = {ZT_CHAR_PTR, ZT_UINT32,   ZT_UINT32, ZT_CHAR_PTR,
                                                      ZT_UINT32,   ZT_CHAR_PTR, ZT_UINT32};

// Indexed by the TP_ ids, so an entry can't move without its id. makeRcp takes its column names
// from here, and the two bool lists below run parallel to it.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x30},
    {const_cast<char *>("TemplateId"), ZT_UINT32, nullptr, nullptr, 0, 0x26},
    {const_cast<char *>("Subsystem"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x26},
    {const_cast<char *>("FieldDefinitions"), ZT_SD_PTR_ARRAY,
     reinterpret_cast<sr_sd_def_struct_t *>(&FieldDefinitions_sd_pc), nullptr, 0, 0x27},
    {const_cast<char *>("FormatMessageId"), ZT_UINT32, nullptr, nullptr, 0, 0x26},
    {const_cast<char *>("FormatMessageText"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x26},
    {const_cast<char *>("InsertCount"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
};
static_assert(sizeof persResAttrs / sizeof persResAttrs[0] == TP_ATTRS, "one definition per attribute id");

// AuditLogTemplateReqdAttrList and AuditLogTemplateInvAttrList.
const bool AuditLogTemplateReqdAttrList[TP_ATTRS] = {false, false, true, true, true, true, true, false, false};
// True marks what a caller may not supply: the handle, the variety and the insert count, which
// defineResource works out itself. NodeIDs is false in both lists, so it is optional.
const bool AuditLogTemplateInvAttrList[TP_ATTRS] = {true, true, false, false, false, false, false, true, false};

const rmsk::ClassValues kValues = {
    "QOR.AuditLogTemplate",
    classPersAttrs, 1,
    persResAttrs, TP_ATTRS,
    classDynAttrs, 3,
    resourceDynAttrs, 1, // ConfigChanged, the first of the subsystems' own
    2, 0,
    false, false,
    {{kErrInvalid, 1}, {kErrReadOnly, 5}, {kErrRepeated, 6}, {kErrWrongType, 7}, {kErrNoResource, 4}},
};

// Digits at p: their value (capped) and the first character after them.
const char *digits(const char *p, long *value)
{
    // The value stops growing once it reaches 1000000, while the loop still skips the remaining
    // digits. 12345678 yields 1234567: no overflow, and still far above the 65535 limit that
    // position() applies.
    long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        if (v < 1000000)
            v = v * 10 + (*p - '0');
        ++p;
    }
    *value = v;
    return p;
}

// One block: the structured data with its strings after it, the two texts replaced
// (a definition of another shape is copied as it is).
zt_structured_data_t *copyDefinition(const zt_structured_data_t *sd, const std::string &display,
                                     const std::string &description)
{
    // The FD_ indexes mean something only in a definition of exactly FD_ELEMENTS elements, so the
    // two texts are replaced only there.
    const bool replace = sd->element_count == FD_ELEMENTS;
    auto textOf = [&](zt_uint32_t i) -> std::string {
        if (replace && i == FD_DISPLAY_NAME)
            return display;
        if (replace && i == FD_DESCRIPTION)
            return description;
        return sd->elements[i].value.ptr_char ? sd->elements[i].value.ptr_char : "";
    };
    // 8 bytes for the count and its padding, then 16 per element, with space for at least one.
    // Seven elements give 8 + 112 = 120, and the first string starts at byte 120.
    const size_t head = 8 + size_t{16} * std::max<zt_uint32_t>(sd->element_count, 1);
    size_t size = head;
    for (zt_uint32_t i = 0; i < sd->element_count; ++i)
        if (sd->elements[i].data_type == ZT_CHAR_PTR)
            size += textOf(i).size() + 1;
    auto *out = static_cast<zt_structured_data_t *>(calloc(1, size));
    out->element_count = sd->element_count;
    char *strings = reinterpret_cast<char *>(out) + head;
    for (zt_uint32_t i = 0; i < sd->element_count; ++i) {
        // Copies the type and value as they stand; only a ZT_CHAR_PTR value is then redirected to
        // the block's own string area. A value of another pointer type still points to the
        // source's data.
        out->elements[i] = sd->elements[i];
        if (sd->elements[i].data_type != ZT_CHAR_PTR)
            continue;
        // Must give the same text as in the sizing loop above, since the block has exactly that
        // many bytes. A null string was counted as one byte and becomes an empty string here.
        const std::string t = textOf(i);
        memcpy(strings, t.c_str(), t.size() + 1);
        out->elements[i].value.ptr_char = strings;
        strings += t.size() + 1;
    }
    return out;
}

// The definitions with each display name and description in a language (the stored
// text as the default, the empty string when that is missing too).
struct TranslatedDefinitions {
    // Owned by this object together with the definitions it points to. Each definition is a single
    // block with its strings inside, so one free per entry is enough.
    zt_array_t *array = nullptr;
    ~TranslatedDefinitions()
    {
        for (zt_uint32_t k = 0; array && k < array->element_count; ++k)
            free(array->elements[k].ptr_sd);
        free(array);
    }
    void make(const zt_array_t *defs, AuditLogRcp *ss, int language)
    {
        array = static_cast<zt_array_t *>(calloc(1, 8 + size_t{8} * std::max<zt_uint32_t>(defs->element_count, 1)));
        array->element_count = defs->element_count;
        for (zt_uint32_t k = 0; k < defs->element_count; ++k) {
            const zt_structured_data_t *sd = defs->elements[k].ptr_sd;
            // A null entry stays null in the copy, because calloc has cleared the array; the
            // destructor's free accepts it.
            if (!sd)
                continue;
            const zt_structured_data_element_t *e = sd->elements;
            auto text = [&](zt_uint32_t idAt, zt_uint32_t textAt) {
                // The indexes could lie past the end of a shorter definition. The empty result
                // does no harm, as copyDefinition ignores both texts for such a shape.
                if (sd->element_count != FD_ELEMENTS)
                    return std::string();
                const char *stored =
                    e[textAt].data_type == ZT_CHAR_PTR && e[textAt].value.ptr_char ? e[textAt].value.ptr_char : "";
                return e[idAt].data_type == ZT_UINT32
                           ? ss->getMessage(language, static_cast<int>(e[idAt].value.val_uint32), stored)
                           : std::string(stored);
            };
            array->elements[k].ptr_sd =
                copyDefinition(sd, text(FD_DISPLAY_NAME_ID, FD_DISPLAY_NAME), text(FD_DESCRIPTION_ID, FD_DESCRIPTION));
        }
    }
};

} // namespace

const rmsk::ClassValues &auditLogTemplateValues()
{
    return kValues;
}

// Returns how many arguments the format needs, or -1 when it is null or not accepted. "%d of %s"
// gives 2, "%*d" gives 2 because the width takes an argument as well, "%%" gives 0, and a lone '%'
// at the end gives -1.
int countInserts(const char *format)
{
    if (!format)
        return -1;
    int plain = 0;
    long highest = 0;
    bool positional = false, unpositioned = false;
    // A position (digits then '$') at p: taken when present.
    auto position = [&](const char *&p) -> int {
        long v;
        const char *q = digits(p, &v);
        // Digits without a '$' are a width, not a position. p is left where it was, so in "%5d"
        // the width loop reads the 5 again.
        if (q == p || *q != '$')
            return 0;
        if (v < 1 || v > 65535)
            return -1;
        p = q + 1;
        positional = true;
        highest = std::max(highest, v);
        return 1;
    };
    // A '*' width or precision, with its own position or without.
    auto star = [&](const char *&p) -> bool {
        ++p;
        const int pos = position(p);
        if (pos < 0)
            return false;
        if (pos == 0) {
            // Digits here had no '$' after them, as in "%*5d", which is neither a position nor a
            // valid width.
            if (isdigit(static_cast<unsigned char>(*p)))
                return false;
            unpositioned = true;
            ++plain;
        }
        return true;
    };
    for (const char *p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        // The position has to be tried before flags and width, since it comes directly after the
        // '%'. In "%2$-5s" it takes "2$" and leaves "-5s" for the steps below.
        const int pos = position(p);
        if (pos < 0)
            return -1;
        if (pos == 0) {
            unpositioned = true;
            ++plain;
        }
        // The test of *p is needed because strchr also finds the terminating zero, and the loop
        // would run past the end of the text.
        while (*p && strchr(" #'+-0", *p))
            ++p;
        // The width, then after a '.' the precision: digits, or a '*'.
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                // Without a '.' there is no precision. A '.' with no digits after it is accepted,
                // as in "%.f".
                if (*p != '.')
                    break;
                ++p;
            }
            if (*p == '*') {
                if (!star(p))
                    return -1;
            } else {
                while (isdigit(static_cast<unsigned char>(*p)))
                    ++p;
            }
        }
        // The doubled modifiers are tested first; otherwise one 'h' of "%hhd" would be left over
        // and refused as a conversion.
        if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l'))
            p += 2;
        else if (*p == 'h' || *p == 'l' || *p == 'L')
            ++p;
        // Only what the message formatter prints: no 'n' (it writes memory), no wide or
        // hexadecimal-float conversions.
        if (*p == '\0' || !strchr("diouxXeEfgGcspt", *p))
            return -1;
        ++p;
    }
    // The two styles can't be mixed in one format: "%1$s %d" is refused.
    if (positional && unpositioned)
        return -1;
    // Positions may repeat, so the highest one counts rather than the number of conversions: "%1$s
    // %1$s" needs one argument, "%3$s" needs three.
    return positional ? static_cast<int>(highest) : plain;
}

// ---- the template ----

AuditLogTemplateRcp::AuditLogTemplateRcp(const zt_resource_handle_t *handle, AuditLogTemplateRccp *rccp,
                                         AuditLogRcp *ss, zt_uint32_t templateId, zt_uint32_t formatMessageId,
                                         const char *formatText, zt_uint32_t insertCount, const zt_array_t *defs)
    : rmsk::Rcp(handle, rccp), itsSubsystem(ss), itsTemplateId(templateId), itsFormatMessageId(formatMessageId),
      itsFormatText(formatText ? formatText : ""), itsInsertCount(insertCount)
{
    static const char kWhere[] = "AuditLogTemplateRcp::AuditLogTemplateRcp";
    // The six output types that precede the template's own; the loop appends one per field, so
    // field i has index 6 + i.
    itsOutput = {ZT_INT64, ZT_CHAR_PTR, ZT_INT64, ZT_UINT32, ZT_UINT32, ZT_CHAR_PTR};
    const zt_uint32_t n = defs ? defs->element_count : 0;
    try {
        for (zt_uint32_t i = 0; i < n; ++i) {
            const zt_structured_data_t *sd = defs->elements[i].ptr_sd;
            // The count is checked before any element is indexed, and the types below before any
            // value is read, because the values are unions that only the type tells how to read.
            if (!sd || sd->element_count != FD_ELEMENTS)
                throw InvFieldDefCnt(kWhere, __LINE__, __FILE__);
            for (zt_uint32_t k = 0; k < FD_ELEMENTS; ++k)
                if (sd->elements[k].data_type != kDefinitionTypes[k])
                    throw InvFieldDefType(kWhere, __LINE__, __FILE__);
            const zt_structured_data_element_t *e = sd->elements;
            const char *name = e[FD_NAME].value.ptr_char;
            if (!name || !*name)
                throw InvFieldName(kWhere, __LINE__, __FILE__, static_cast<unsigned int>(i));
            const auto type = static_cast<zt_data_type_t>(e[FD_DATATYPE].value.val_uint32);
            if (!storableType(type))
                throw InvFieldType(kWhere, __LINE__, __FILE__, name);
            const zt_uint32_t props = e[FD_PROPERTIES].value.val_uint32;
            // Only 0 and 1 are accepted; 1 changes the output type below.
            if (props >= 2)
                throw InvFieldProp(kWhere, __LINE__, __FILE__, name);
            const int position = ss->addField(name, type, e[FD_DESCRIPTION_ID].value.val_uint32,
                                              e[FD_DISPLAY_NAME_ID].value.val_uint32, props);
            // Entry i is the position of field i in the subsystem's table. The cleanup below,
            // defineResource and undefineResources use this map to take the fields out again.
            itsFieldMap.push_back(static_cast<zt_uint16_t>(position));
            itsShape.types.push_back(type);
            // The stored type stays as defined; only the output type changes. A ZT_UINT32 field
            // with property 1 goes out as ZT_CHAR_PTR, while a ZT_INT64 field with property 1
            // stays ZT_INT64.
            itsOutput.push_back(props == 1 && (type == ZT_INT32 || type == ZT_UINT32) ? ZT_CHAR_PTR : type);
        }
    } catch (...) {
        for (zt_uint16_t position : itsFieldMap)
            ss->removeField(position);
        // The new expression fails with this exception, so the caller's pointer is never set. In
        // defineResource t is therefore still null, and the fields aren't removed a second time.
        throw;
    }
    // The variable map: each field's position gives its record slot; the common fields
    // their own slots, "Subsystem" the subsystem's name as a constant.
    const size_t capacity = static_cast<size_t>(std::max(ss->fieldCapacity(), ss->fieldCount()));
    itsVariables.assign(capacity, cu_variable_override_t{0, 0, nullptr});
    // Tells a filled entry from an untouched one, which the variable entry alone can't do reliably
    // because its default id is 0.
    itsMapped.assign(capacity, false);
    for (size_t i = 0; i < itsFieldMap.size(); ++i) {
        // If a template's two fields have positions 7 and 9 in the subsystem, entry 7 gets slot
        // kCommonSlots and entry 9 gets kCommonSlots + 1.
        itsVariables[itsFieldMap[i]].mapped_id = static_cast<zt_int32_t>(kCommonSlots + i);
        itsMapped[itsFieldMap[i]] = true;
    }
    const int common[][2] = {{FIELD_TIME, kSlotTime},
                             {FIELD_SEQ, kSlotSeq},
                             {FIELD_CATEGORY, kSlotCategory},
                             {FIELD_TEMPLATE, kSlotTemplate}};
    for (const auto &c : common) {
        itsVariables[static_cast<size_t>(c[0])] = {c[1], 0, nullptr};
        itsMapped[static_cast<size_t>(c[0])] = true;
    }
    // Keeps a pointer to the name's characters, not a copy, so the name has to stay in place for
    // as long as the map is used.
    itsVariables[FIELD_SUBSYSTEM] = {-1, 0, ss->name().c_str()};
    itsMapped[FIELD_SUBSYSTEM] = true;
}

AuditLogTemplateRcp::~AuditLogTemplateRcp() = default;

// Returns 1 when this template maps every flagged position below limit, otherwise 0. Positions
// past the end of the vector count as not flagged.
int AuditLogTemplateRcp::checkFieldCompat(const std::vector<bool> &positions, int limit) const
{
    // The map was sized when the template was built. A limit beyond that size is refused even if
    // no position is flagged, since the template knows nothing of those positions.
    if (limit > static_cast<int>(itsVariables.size()))
        return 0;
    for (int i = 0; i < limit && i < static_cast<int>(positions.size()); ++i)
        if (positions[static_cast<size_t>(i)] && !itsMapped[static_cast<size_t>(i)])
            return 0;
    return 1;
}

void AuditLogTemplateRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    auto *cls = static_cast<AuditLogTemplateRccp *>(getSkRccp())->auditLog();
    const int language = cls ? cls->clientLanguage(response) : 0;
    // Declared before watch so that it is destroyed after it: the translated array must remain
    // valid while the base class gives its answers.
    std::unique_ptr<TranslatedDefinitions> made;
    // The base class answers to this wrapper instead of the client's response. The function sees
    // each value on its way and swaps in translated field definitions; other attributes pass
    // unchanged.
    ValueAnswers watch(response, [&](rm_attribute_value_t &v) {
        if (v.rm_attribute_id != TP_FIELD_DEFINITIONS || v.rm_data_type != ZT_SD_PTR_ARRAY || !v.rm_value.ptr_array)
            return;
        made = std::make_unique<TranslatedDefinitions>();
        made->make(v.rm_value.ptr_array, itsSubsystem, language);
        v.rm_value.ptr_array = made->array;
    });
    rmsk::Rcp::getAttributeValues(&watch, ids, count);
}

// ---- the class ----

AuditLogTemplateRccp::AuditLogTemplateRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : LockedRccp(&kValues, rmcp)
{
    loadResources();
}

AuditLogTemplateRccp::~AuditLogTemplateRccp() = default;

// Null when no class is registered under that name or it has another type, so callers must check
// the result.
AuditLogRccp *AuditLogTemplateRccp::auditLog()
{
    return dynamic_cast<AuditLogRccp *>(getRmcp()->findRccpByName("QOR.AuditLog"));
}

// Rebuilds a template from its table row. The subsystem is looked up by name and must already
// exist, so the audit log class has to be in place before templates are loaded. The insert count
// comes from the row and isn't counted again.
rmsk::Rcp *AuditLogTemplateRccp::makeRcp(zt_resource_handle_t *handle)
{
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    // The order here fixes the indexes of v: 0 subsystem, 1 template id, 2 format message id, 3
    // format text, 4 insert count, 5 field definitions.
    char *names[] = {persResAttrs[TP_SUBSYSTEM].pName,           persResAttrs[TP_TEMPLATE_ID].pName,
                     persResAttrs[TP_FORMAT_MESSAGE_ID].pName,   persResAttrs[TP_FORMAT_MESSAGE_TEXT].pName,
                     persResAttrs[TP_INSERT_COUNT].pName,        persResAttrs[TP_FIELD_DEFINITIONS].pName};
    zt_value_t v[6];
    zt_value_t *places[6];
    for (int i = 0; i < 6; ++i) {
        v[i].val_uint64 = 0;
        places[i] = &v[i];
    }
    getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, places, 6);
    // Frees the two strings and the array on a normal return and also when the lookup or the
    // constructor throws. The template keeps its own copy of the format text.
    struct Free {
        zt_value_t *v;
        ~Free()
        {
            free(v[0].ptr_char);
            free(v[3].ptr_char);
            free(v[5].ptr_array);
        }
    } hold{v};
    AuditLogRccp *cls = auditLog();
    AuditLogRcp *ss = cls ? cls->findSubsystem(v[0].ptr_char) : nullptr;
    if (!ss)
        throw NonExistentSubsystem("AuditLogTemplateRccp::AuditLogTemplateRccp", __LINE__, __FILE__,
                                   v[0].ptr_char ? v[0].ptr_char : "");
    auto *t = new AuditLogTemplateRcp(handle, this, ss, v[1].val_uint32, v[2].val_uint32, v[3].ptr_char,
                                      v[4].val_uint32, v[5].ptr_array);
    // Entered only once the constructor has succeeded, so the index never points to a half-built
    // template.
    ss->setTPIndexEntry(t->templateId(), t);
    rmsk::traceText(kTraceLoad, "template %u of %s", t->templateId(), ss->name().c_str());
    return t;
}

void AuditLogTemplateRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                          rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    zt_resource_handle_t none{};
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    AuditLogRccp *cls = auditLog();
    // Held until the method returns. undefineResources takes the same lock, so the check for a
    // used template id and the entry in the index happen as one step.
    lockRccp hold(this);
    const rm_attribute_value_t *at[TP_ATTRS] = {};
    AuditLogRcp *ss = nullptr;
    int inserts = 0;
    // The checks also produce results: the function sets ss and inserts along the way. Without a
    // fault, the code below reads ss and the required entries of at with no null check.
    cu_error_t *fault = defineFault(
        persResAttrs, TP_ATTRS, AuditLogTemplateInvAttrList, AuditLogTemplateReqdAttrList, values, count, at,
        [&](int id, const zt_value_t &v) -> cu_error_t * {
            if (id == TP_TEMPLATE_ID && v.val_uint32 > 65535)
                return err(kErrTemplateId, 23);
            if (id == TP_SUBSYSTEM && !(ss = cls ? cls->findSubsystem(v.ptr_char) : nullptr))
                return err(8, 15, v.ptr_char ? v.ptr_char : "");
            if (id == TP_FORMAT_MESSAGE_TEXT) {
                // Leading blanks are skipped for the checks only, so a text of nothing but blanks
                // is refused; the template and the row get the text as it was supplied.
                const char *text = skipBlanks(v.ptr_char);
                if (!text || !*text)
                    return err(kErrFormat, 36);
                if ((inserts = countInserts(text)) < 0)
                    return err(kErrFormat, 37);
            }
            if (id == TP_NODE_IDS)
                return nodeIdsFault(v.ptr_array, nodeId);
            return nullptr;
        });
    // With a fault, at may have no entry for the template id, so it must not be read.
    const zt_uint32_t templateId = fault ? 0 : at[TP_TEMPLATE_ID]->rm_value.val_uint32;
    // Ids are unique within a subsystem: the same id may exist in another one.
    if (!fault && ss->templateAt(templateId))
        fault = err(kErrTemplateId, 24);
    zt_resource_handle_t handle{};
    AuditLogTemplateRcp *t = nullptr;
    if (!fault) {
        try {
            makeResourceHandles(0, 1, 1, &handle);
            t = new AuditLogTemplateRcp(&handle, this, ss, templateId, at[TP_FORMAT_MESSAGE_ID]->rm_value.val_uint32,
                                        at[TP_FORMAT_MESSAGE_TEXT]->rm_value.ptr_char, static_cast<zt_uint32_t>(inserts),
                                        at[TP_FIELD_DEFINITIONS]->rm_value.ptr_array);
            ss->setTPIndexEntry(templateId, t);
            zt_value_t x;
            // Clears the whole union before its 32-bit member is set, so no stray bytes remain in
            // the value.
            x.val_uint64 = 0;
            x.val_uint32 = static_cast<zt_uint32_t>(inserts);
            addDefinedRow(getTable(), persResAttrs, TP_RESOURCE_HANDLE, &handle, values, count, {{TP_INSERT_COUNT, x}},
                          TP_NODE_IDS, nodeId);
        } catch (const std::exception &e) {
            // t is set only if the template was built and a later step failed, such as adding the
            // row. Index entry and fields are undone first, because the field map belongs to t and
            // is gone after deleteRcp.
            if (t) {
                ss->setTPIndexEntry(templateId, nullptr);
                for (zt_uint16_t position : t->fieldMap())
                    ss->removeField(position);
                t->deleteRcp();
            }
            fault = RMMapExceptionToError(e);
        }
    }
    if (fault) {
        rmsk::traceError(kTraceDefine, "defineResource", __LINE__, __FILE__, fault);
        // A failed define answers with the zeroed handle. The error is released only after the
        // response has used it.
        response->defineResourceResponse(&none, fault);
        cu_rel_error_1(fault);
        return;
    }
    response->defineResourceResponse(&handle, nullptr);
    int defined = 0;
    reportDynAttributeValues(&defined, 1, nullptr);
}

void AuditLogTemplateRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                             zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    AuditLogRccp *cls = auditLog();
    // Points into the caller's handles array, and holds only the templates that were found and
    // removed.
    std::vector<zt_resource_handle_t *> gone;
    {
        lockRccp hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            auto *t = dynamic_cast<AuditLogTemplateRcp *>(findRcpByHandle(&handles[i]));
            if (!t || !cls) {
                // An unknown handle gets its own error and the loop goes on, so one bad handle
                // doesn't stop the others.
                OwnedError e(err(kErrNoResource, 4));
                response->undefineResourcesResponse(&handles[i], e.e);
                continue;
            }
            AuditLogRcp *ss = t->subsystem();
            {
                // Taken while the class lock is already held; code that needs both locks must keep
                // this order to avoid a deadlock.
                LogWriteLock holdLog(cls);
                // The records go first, while the template is still in the index and its fields
                // are still in the subsystem's table.
                ss->deleteAllRecords(t->templateId());
                for (zt_uint16_t position : t->fieldMap())
                    ss->removeField(position);
                ss->setTPIndexEntry(t->templateId(), nullptr);
            }
            // Outside the log lock, which covers only the records, the fields and the index. An
            // exception is turned into this handle's answer and doesn't end the loop.
            try {
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
                response->undefineResourcesResponse(&handles[i], nullptr);
            } catch (const std::exception &e) {
                OwnedError mapped(RMMapExceptionToError(e));
                response->undefineResourcesResponse(&handles[i], mapped.e);
            }
            // Must come after the last use of t, whose field map and template id are needed above.
            t->deleteRcp();
            gone.push_back(&handles[i]);
        }
    }
    // Called after the inner block has released the class lock.
    undefined(response, gone);
}

} // namespace auditrm
