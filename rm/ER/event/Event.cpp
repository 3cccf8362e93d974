// The event record and its environment. Every entry is formatted once into a string of its
// exact length; the list grows by doubling and always ends in a null entry, so it can be
// handed to the command runner as it is.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <CException.h>
#include <rm_skeleton.h>

#include "Event.h"
#include "RIruMessages.h"

namespace riru {

namespace {

enum : unsigned int { kTraceEvent = 210 };

// The constructor adds at most 21 entries, and 37 slots hold 36 strings and the closing null. So
// 15 more strings fit before add has to double the list.
constexpr zt_int32_t kInitialCapacity = 37;

// Indexed directly by the data type code, so the order must follow the numeric codes. The names
// reach commands in RIRU_DATA_TYPE and RIRU_SD_DATA_TYPES.
const char *const kTypeNames[ZT_DATA_TYPE_COUNT] = {
    "ZT_UNKNOWN",        "ZT_NONE",           "ZT_INT32",           "ZT_UINT32",
    "ZT_INT64",          "ZT_UINT64",         "ZT_FLOAT32",         "ZT_FLOAT64",
    "ZT_CHAR_PTR",       "ZT_BINARY_PTR",     "ZT_RSRC_HANDLE_PTR", "ZT_SD_PTR",
    "ZT_SBS_PTR",        "ZT_INT32_ARRAY",    "ZT_UINT32_ARRAY",    "ZT_INT64_ARRAY",
    "ZT_UINT64_ARRAY",   "ZT_FLOAT32_ARRAY",  "ZT_FLOAT64_ARRAY",   "ZT_CHAR_PTR_ARRAY",
    "ZT_BINARY_PTR_ARRAY", "ZT_RSRC_HANDLE_PTR_ARRAY", "ZT_SD_PTR_ARRAY"};

// Gives a block from strdup that the owner releases with free. A null counts as an empty string,
// so the result is never null: lack of memory throws instead.
char *copyText(const char *s)
{
    char *d = strdup(s ? s : "");
    if (!d)
        throw kestiv_base::CNoMemory();
    return d;
}

// The attribute lets the compiler check each call's arguments against its format string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return "";
    // vsnprintf returns the full length without the terminator, even when it had to cut the text.
    // A length of 255 still fits the 256 bytes, while 256 needs the second pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // One byte more than the text, since vsnprintf writes a terminator too; the resize afterwards
    // drops it again.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started afresh for the second
    // pass.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Six words, the header split into its low half and then its high half: a header of 0x00160002
// begins the text with "0x0002 0x0016".
std::string handleSix(const zt_resource_handle_t &h)
{
    return format("0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header & 0xffffu, h.header >> 16, h.id.id1,
                  h.id.id2, h.id.id3, h.id.id4);
}

// Five words, the header kept whole: 0x00160002 is written as it stands. Only the elements of
// handle arrays take this form; single handles go through handleSix, so the two texts are not
// interchangeable.
std::string handleFive(const zt_resource_handle_t &h)
{
    return format("0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4);
}

// The bytes in groups of four, each "0x" and its hexadecimal digits, joined by blanks; the
// last group holds the one to three bytes left.
std::string hexGroups(const zt_binary_t *b)
{
    std::string s;
    // Five bytes 01 02 03 04 05 give "0x01020304 0x05". The bytes are written in memory order, so
    // the text does not depend on the machine's byte order.
    for (zt_uint32_t at = 0; at < b->length; at += 4) {
        if (at)
            s += ' ';
        s += "0x";
        for (zt_uint32_t k = at; k < at + 4 && k < b->length; ++k)
            s += format("%02x", b->data[k]);
    }
    return s;
}

// Covers the plain numbers only; any other type gives an empty text. Floating-point values get six
// decimals, so 1.5 becomes "1.500000".
std::string scalarText(zt_data_type_t type, const zt_value_t &v)
{
    switch (type) {
    case ZT_INT32: return format("%d", v.val_int32);
    case ZT_UINT32: return format("%u", v.val_uint32);
    case ZT_INT64: return format("%lld", static_cast<long long>(v.val_int64));
    case ZT_UINT64: return format("%llu", static_cast<unsigned long long>(v.val_uint64));
    case ZT_FLOAT32: return format("%f", static_cast<double>(v.val_float32));
    case ZT_FLOAT64: return format("%lf", v.val_float64);
    default: return "";
    }
}

// The elements of a numeric or string array joined by commas within braces, strings
// between double quotes.
std::string arrayText(zt_data_type_t type, const zt_array_t *a)
{
    std::string s = "{";
    // The table maps an array type to the type of its elements, which chooses between quoting and
    // scalarText.
    const zt_data_type_t base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
    // A null array is treated like an empty one and gives "{}". The integers 1 and -2 give
    // "{1,-2}".
    for (zt_uint32_t i = 0; a && i < a->element_count; ++i) {
        if (i)
            s += ',';
        if (base == ZT_CHAR_PTR)
            s += std::string("\"") + (a->elements[i].ptr_char ? a->elements[i].ptr_char : "") + "\"";
        else
            s += scalarText(base, a->elements[i]);
    }
    return s + "}";
}

// One field's text inside a structured data value.
std::string fieldText(const zt_structured_data_element_t &e)
{
    const zt_value_t &v = e.value;
    switch (e.data_type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT32:
    case ZT_FLOAT64:
        return scalarText(e.data_type, v);
    case ZT_CHAR_PTR:
        // Quoted here, unlike a string that is the whole value in valueText, because a comma
        // inside it would otherwise look like the start of the next field.
        return std::string("\"") + (v.ptr_char ? v.ptr_char : "") + "\"";
    case ZT_BINARY_PTR:
        return v.ptr_binary ? hexGroups(v.ptr_binary) : "";
    case ZT_RSRC_HANDLE_PTR:
        return v.ptr_rsrc_handle ? handleSix(*v.ptr_rsrc_handle) : "";
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_FLOAT64_ARRAY:
    case ZT_CHAR_PTR_ARRAY:
        return arrayText(e.data_type, v.ptr_array);
    case ZT_BINARY_PTR_ARRAY: {
        std::string s = "{";
        for (zt_uint32_t i = 0; v.ptr_array && i < v.ptr_array->element_count; ++i) {
            if (i)
                s += ',';
            // A null element adds no text but keeps its comma, so positions still count: with the
            // middle one of three null the result looks like "{0x01,,0x02}".
            if (v.ptr_array->elements[i].ptr_binary)
                s += hexGroups(v.ptr_array->elements[i].ptr_binary);
        }
        return s + "}";
    }
    case ZT_RSRC_HANDLE_PTR_ARRAY: {
        std::string s = "{";
        for (zt_uint32_t i = 0; v.ptr_array && i < v.ptr_array->element_count; ++i) {
            if (i)
                s += ',';
            if (v.ptr_array->elements[i].ptr_rsrc_handle)
                s += handleFive(*v.ptr_array->elements[i].ptr_rsrc_handle);
        }
        return s + "}";
    }
    case ZT_SD_PTR_ARRAY:
        // Nested structured data is not expanded; only the braces mark the field's place.
        return "{}";
    default: // ZT_UNKNOWN, ZT_NONE, ZT_SBS_PTR, structured data in structured data
        return "";
    }
}

} // namespace

const char *dataTypeName(zt_data_type_t type)
{
    // The cast turns a negative code into a large number, so the single comparison rejects both
    // ends of the range before the table is indexed.
    return static_cast<unsigned int>(type) <= ZT_DATA_TYPE_MAX ? kTypeNames[type] : nullptr;
}

// On false, out is left untouched and the constructor writes no RIRU_VALUE at all. Only binary and
// handle values treat a null pointer as having no value: a null string gives an empty text, null
// structured data "[]" and a null array "{}", each with true.
bool valueText(zt_data_type_t type, const zt_value_t &v, std::string &out)
{
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT32:
    case ZT_FLOAT64:
        out = scalarText(type, v);
        return true;
    case ZT_CHAR_PTR:
        out = v.ptr_char ? v.ptr_char : "";
        return true;
    case ZT_BINARY_PTR:
        if (!v.ptr_binary || v.ptr_binary->length == 0)
            return false;
        out = hexGroups(v.ptr_binary);
        return true;
    case ZT_RSRC_HANDLE_PTR:
        if (!v.ptr_rsrc_handle)
            return false;
        out = handleSix(*v.ptr_rsrc_handle);
        return true;
    case ZT_SD_PTR: {
        // Square brackets set structured data apart from the braces of arrays: an integer 1 and a
        // string a give [1,"a"].
        out = "[";
        for (zt_uint32_t i = 0; v.ptr_sd && i < v.ptr_sd->element_count; ++i) {
            if (i)
                out += ',';
            out += fieldText(v.ptr_sd->elements[i]);
        }
        out += "]";
        return true;
    }
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_FLOAT64_ARRAY:
    case ZT_CHAR_PTR_ARRAY:
        out = arrayText(type, v.ptr_array);
        return true;
    default:
        return false;
    }
}

// conditionHandle, eventResponseHandle and eventTime are dereferenced in the initializer list and
// must not be null. That list also sets every owned pointer to null and the count to 0, which lets
// release run after a failure at any later step.
Event::Event(const zt_resource_handle_t *conditionHandle, const char *conditionName, const char *nodeName,
             const zt_array_t *nodeNames, zt_uint32_t severity, const zt_resource_handle_t *resourceHandle,
             const char *resourceName, const char *classDisplayName, const char *className,
             const struct timeval *eventTime, mc_event_flags_t eventFlags, const char *expression,
             const char *attrDisplayName, const char *attrName, zt_data_type_t dataType, const zt_value_t *value,
             const zt_resource_handle_t *eventResponseHandle, RIruTexts *messages)
    : itsConditionHandle(*conditionHandle), itsEventResponseHandle(*eventResponseHandle),
      itsConditionName(nullptr), itsEventResponseName(nullptr), itsNodeName(nullptr), itsEventTime(*eventTime),
      itsEventFlags(eventFlags), itsEventType(nullptr), itsEnvList(nullptr), itsEnvCount(0),
      itsEnvCapacity(kInitialCapacity), itsCommandCount(0)
{
    try {
        itsConditionName = copyText(conditionName);
        itsNodeName = copyText(nodeName);
        itsEnvList = static_cast<char **>(calloc(static_cast<size_t>(itsEnvCapacity), sizeof(char *)));
        if (!itsEnvList)
            throw kestiv_base::CNoMemory();

        // Passes a fresh copy to add, which owns it from then on, even when add throws.
        auto entry = [this](const std::string &text) { add(copyText(text.c_str())); };
        entry("RIRU_COND_HANDLE=" + handleSix(itsConditionHandle));
        entry(std::string("RIRU_COND_NAME=") + itsConditionName);
        entry(std::string("RIRU_NODE_NAME=") + itsNodeName);
        // Node names are joined without quotes, as in {n1,n2}; no array gives "{}".
        std::string list = "{";
        for (zt_uint32_t i = 0; nodeNames && i < nodeNames->element_count; ++i) {
            if (i)
                list += ',';
            list += nodeNames->elements[i].ptr_char ? nodeNames->elements[i].ptr_char : "";
        }
        entry("RIRU_NODE_NAMELIST=" + list + "}");
        // Severities 0 to 2 have catalog texts 93 to 95, so 2 reads message 95. A higher one has
        // no text and is written as its number.
        if (severity <= 2) {
            char *name = nullptr;
            // The result code is not looked at: name starts as null, and a null becomes an empty
            // text. The text is not freed here, in contrast to the result of convSysToUtf8 below.
            messages->getSysMsg(93 + static_cast<int>(severity), &name);
            entry(std::string("RIRU_COND_SEVERITY=") + (name ? name : ""));
        } else {
            entry(format("RIRU_COND_SEVERITY=%u", severity));
        }
        // Everything above 2 is folded into 3: a severity of 7 gives RIRU_COND_SEVERITY=7 but
        // RIRU_COND_SEVERITYID=3.
        entry(format("RIRU_COND_SEVERITYID=%u", severity <= 2 ? severity : 3u));
        entry("RIRU_ER_HANDLE=" + handleSix(itsEventResponseHandle));
        // Without a resource handle the entry is still written, with all six words zero, so
        // commands find the variable in every event.
        entry("RIRU_RSRC_HANDLE=" + (resourceHandle ? handleSix(*resourceHandle) : handleSix(zt_resource_handle_t{})));
        // The blanks go into the event's copy: the caller's event data stay as DIZ gave them.
        std::string name = resourceName ? resourceName : "";
        for (char &c : name)
            if (c == '"')
                c = ' ';
        entry("RIRU_RSRC_NAME=" + name);
        entry(std::string("RIRU_RSRC_CLASS_NAME=") + (classDisplayName ? classDisplayName : ""));
        entry(std::string("RIRU_RSRC_CLASS_PNAME=") + (className ? className : ""));
        // Seconds as the 64-bit number they are (the same text as a 32-bit one before 2038).
        entry(format("RIRU_TIME=%lld,%lld", static_cast<long long>(itsEventTime.tv_sec),
                     static_cast<long long>(itsEventTime.tv_usec)));
        const bool rearm = (eventFlags & MC_EVENT_RE_ARM) != 0;
        char *typeText = nullptr;
        messages->getSysMsg(rearm ? 92 : 91, &typeText);
        entry(std::string("RIRU_TYPE=") + (typeText ? typeText : ""));
        char *utf8 = nullptr;
        // RIRU_TYPE keeps the catalog text as it came, while itsEventType holds its UTF-8 form. On
        // success the event takes over the converted block and later releases it with free.
        if (messages->convSysToUtf8(typeText ? typeText : "", &utf8) == 0 && utf8) {
            itsEventType = utf8;
        } else {
            // A failed conversion may still have set a buffer; free also accepts the null it
            // started from.
            free(utf8);
            itsEventType = copyText(" ");
        }
        entry(rearm ? "RIRU_TYPEID=1" : "RIRU_TYPEID=0");
        // The order decides when both flags are set: a newly assigned resource gives 1 before the
        // unassigned flag is considered.
        const char *rsrcType = (eventFlags & MC_EVENT_ASSIGN_NEW_RESOURCE) ? "RIRU_RSRC_TYPE=1"
                               : (eventFlags & MC_EVENT_UNASSIGN_UNDEF) ? "RIRU_RSRC_TYPE=2"
                                                                        : "RIRU_RSRC_TYPE=0";
        entry(rsrcType);
        entry(std::string("RIRU_EXPR=") + (expression ? expression : ""));
        entry(std::string("RIRU_ATTR_NAME=") + (attrDisplayName ? attrDisplayName : ""));
        entry(std::string("RIRU_ATTR_PNAME=") + (attrName ? attrName : ""));
        // The entry is left out for these two types and for codes without a name, so a command
        // cannot count on the variable being set.
        if (dataType != ZT_NONE && dataType != ZT_SBS_PTR && dataTypeName(dataType))
            entry(std::string("RIRU_DATA_TYPE=") + dataTypeName(dataType));
        std::string text;
        // Stands in for a null value pointer: a ZT_INT32 then gives "RIRU_VALUE=0", and a handle
        // gives no entry.
        const zt_value_t none{};
        if (valueText(dataType, value ? *value : none, text))
            entry("RIRU_VALUE=" + text);
        // The types follow the order of the fields in RIRU_VALUE: [1,"a"] goes with
        // "ZT_INT32,ZT_CHAR_PTR". A code without a name leaves an empty place, so the positions
        // still agree.
        if (dataType == ZT_SD_PTR) {
            std::string types;
            const zt_structured_data_t *sd = value ? value->ptr_sd : nullptr;
            for (zt_uint32_t i = 0; sd && i < sd->element_count; ++i) {
                if (i)
                    types += ',';
                const char *n = dataTypeName(sd->elements[i].data_type);
                types += n ? n : "";
            }
            entry("RIRU_SD_DATA_TYPES=" + types);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was built so
        // far has to be freed here.
        release();
        throw;
    }
    rmsk::traceText(kTraceEvent, "Event %s %s: %d entries", itsConditionName, itsNodeName, itsEnvCount);
}

Event::~Event()
{
    release();
}

// Shared by the destructor and the constructor's failure path, so it must cope with a half-built
// event: names may be null and the list may not exist yet. Resetting the members makes a second
// call harmless.
void Event::release()
{
    free(itsConditionName);
    free(itsEventResponseName);
    free(itsNodeName);
    free(itsEventType);
    for (zt_int32_t i = 0; itsEnvList && i < itsEnvCount; ++i)
        free(itsEnvList[i]);
    free(itsEnvList);
    itsConditionName = itsEventResponseName = itsNodeName = itsEventType = nullptr;
    itsEnvList = nullptr;
    itsEnvCount = 0;
}

// Takes ownership of owned in every case. A growth may move the list, so a pointer got earlier
// from getEnvList must not be used after an entry has been added.
void Event::add(char *owned)
{
    // One slot is reserved for the closing null: with 36 strings in 37 slots, the next string
    // first grows the list to 74.
    if (itsEnvCount + 1 == itsEnvCapacity) {
        const zt_int32_t grown = itsEnvCapacity * 2;
        char **list = static_cast<char **>(realloc(itsEnvList, static_cast<size_t>(grown) * sizeof(char *)));
        if (!list) {
            // When realloc fails the old list stays valid and is still the event's, so only the
            // new string needs freeing.
            free(owned);
            throw kestiv_base::CNoMemory();
        }
        for (zt_int32_t i = itsEnvCapacity; i < grown; ++i)
            list[i] = nullptr;
        itsEnvList = list;
        itsEnvCapacity = grown;
    }
    itsEnvList[itsEnvCount++] = owned;
    itsEnvList[itsEnvCount] = nullptr;
}

int Event::addToEnvList(const char *entry)
{
    if (!entry || !*entry)
        return 0;
    add(copyText(entry));
    return 0;
}

void Event::setEventResponseName(const char *name, void *)
{
    // Copied before the old name is freed, so name may be the event's own current name, and a
    // failed copy leaves the old one in place.
    char *copy = copyText(name);
    free(itsEventResponseName);
    itsEventResponseName = copy;
    add(copyText((std::string("RIRU_ER_NAME=") + itsEventResponseName).c_str()));
}

// ---- RIruCtValueToSD ----

namespace {

} // namespace

// One pass adds up the sizes and a second copies. Both must treat a null string as empty, or the
// block would be too small. A null array gives an empty array, not a null.
zt_array_t *RIruCopyStrings(const zt_array_t *a)
{
    const zt_uint32_t n = a ? a->element_count : 0;
    // Room for at least one element is kept even when the array is empty.
    size_t bytes = offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (n ? n : 1);
    for (zt_uint32_t i = 0; i < n; ++i)
        bytes += strlen(a->elements[i].ptr_char ? a->elements[i].ptr_char : "") + 1;
    auto *out = static_cast<zt_array_t *>(calloc(1, bytes));
    if (!out)
        throw kestiv_base::CNoMemory();
    out->element_count = n;
    // The strings start right behind the last element slot. The copied pointers lead into the same
    // block, so they must not be freed one by one.
    char *at = reinterpret_cast<char *>(out) + offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (n ? n : 1);
    for (zt_uint32_t i = 0; i < n; ++i) {
        const char *s = a->elements[i].ptr_char ? a->elements[i].ptr_char : "";
        const size_t len = strlen(s) + 1;
        memcpy(at, s, len);
        out->elements[i].ptr_char = at;
        at += len;
    }
    return out;
}

namespace {

// Numeric elements hold their numbers in the value itself, so a plain memory copy is complete.
// Arrays of pointers must not come here, as the copy would share the caller's data.
zt_array_t *copyNumericArray(const zt_array_t *a)
{
    const zt_uint32_t n = a ? a->element_count : 0;
    const size_t bytes = offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (n ? n : 1);
    auto *out = static_cast<zt_array_t *>(calloc(1, bytes));
    if (!out)
        throw kestiv_base::CNoMemory();
    out->element_count = n;
    if (n)
        memcpy(out->elements, a->elements, sizeof(zt_value_t) * n);
    return out;
}

void copyElement(zt_structured_data_element_t &to, zt_data_type_t type, const zt_value_t &v, bool inside)
{
    to.data_type = type;
    to.pad = 0;
    // Cleared first, so types that are not copied end up with a null pointer that RIruFreeSD can
    // pass to free.
    to.value.val_uint64 = 0;
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        to.value = v;
        break;
    case ZT_CHAR_PTR:
        to.value.ptr_char = copyText(v.ptr_char);
        break;
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_FLOAT64_ARRAY:
        to.value.ptr_array = copyNumericArray(v.ptr_array);
        break;
    case ZT_CHAR_PTR_ARRAY:
        to.value.ptr_array = RIruCopyStrings(v.ptr_array);
        break;
    case ZT_RSRC_HANDLE_PTR:
        // A handle becomes its text, inside structured data and (by the same rule) alone.
        (void)inside;
        // The type changes together with the value; otherwise a reader would take the text for a
        // handle structure.
        to.data_type = ZT_CHAR_PTR;
        to.value.ptr_char = copyText(v.ptr_rsrc_handle ? handleSix(*v.ptr_rsrc_handle).c_str() : "");
        break;
    default: // ZT_UNKNOWN, ZT_NONE, binary, ZT_SBS_PTR, structured data, the other arrays
        break;
    }
}

} // namespace

zt_structured_data_t *RIruCtValueToSD(zt_data_type_t type, zt_value_t *value)
{
    const zt_structured_data_t *in = type == ZT_SD_PTR && value ? value->ptr_sd : nullptr;
    // Null structured data gives a result with no elements; any other type gives exactly one, even
    // when value is null.
    const zt_uint32_t n = type == ZT_SD_PTR ? (in ? in->element_count : 0) : 1;
    const size_t bytes = offsetof(zt_structured_data_t, elements) + sizeof(zt_structured_data_element_t) * (n ? n : 1);
    auto *sd = static_cast<zt_structured_data_t *>(calloc(1, bytes));
    if (!sd)
        throw kestiv_base::CNoMemory();
    try {
        if (type == ZT_SD_PTR) {
            for (zt_uint32_t i = 0; i < n; ++i) {
                const zt_structured_data_element_t &e = in->elements[i];
                // Structured data inside structured data keeps its type, with no value.
                copyElement(sd->elements[i], e.data_type, e.value, true);
                // Raised only after the element is complete, so that on a throw RIruFreeSD
                // releases exactly the finished elements.
                sd->element_count = i + 1;
            }
        } else {
            const zt_value_t none{};
            copyElement(sd->elements[0], type, value ? *value : none, false);
            sd->element_count = 1;
        }
    } catch (...) {
        RIruFreeSD(sd);
        throw;
    }
    sd->element_count = n;
    return sd;
}

// Meant only for results of RIruCtValueToSD, where each pointer value is a single block of its
// own. Structured data built otherwise may point to memory that is shared or nested.
void RIruFreeSD(zt_structured_data_t *sd)
{
    if (!sd)
        return;
    for (zt_uint32_t i = 0; i < sd->element_count; ++i) {
        zt_structured_data_element_t &e = sd->elements[i];
        // ptr_char stands for whichever pointer the union holds, strings and arrays alike. Numbers
        // are skipped, since their bits are not an address.
        if (cu_dtc_has(e.data_type, CU_DTC_POINTER))
            free(e.value.ptr_char);
    }
    free(sd);
}

} // namespace riru
