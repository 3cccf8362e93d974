// The text syntax of values on the command line: one converter per data type that reads
// from a cursor and leaves it after the value, the lists that operands carry, the values
// and structured data built from them with the class definitions, and the formatting of
// values back into the same syntax. Everything a conversion builds is one allocation per
// string, binary, handle, structured data or array, released by one recursive routine.
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mccli_internal.h"

namespace {

// Indexed by the data type's number, so the order must follow the enumeration. Both directions use
// it: mccli_get_data_type searches it and mccli_get_type_name reads from it.
const char *const kTypeNames[ZT_DATA_TYPE_COUNT] = {
    "ZT_UNKNOWN",         "ZT_NONE",         "ZT_INT32",          "ZT_UINT32",          "ZT_INT64",
    "ZT_UINT64",          "ZT_FLOAT32",      "ZT_FLOAT64",        "ZT_CHAR_PTR",        "ZT_BINARY_PTR",
    "ZT_RSRC_HANDLE_PTR", "ZT_SD_PTR",       "ZT_SBS_PTR",        "ZT_INT32_ARRAY",     "ZT_UINT32_ARRAY",
    "ZT_INT64_ARRAY",     "ZT_UINT64_ARRAY", "ZT_FLOAT32_ARRAY",  "ZT_FLOAT64_ARRAY",   "ZT_CHAR_PTR_ARRAY",
    "ZT_BINARY_PTR_ARRAY", "ZT_RSRC_HANDLE_PTR_ARRAY", "ZT_SD_PTR_ARRAY"};

const char *prog() { return mccli_get_progname(); }

// Only the space counts as a blank; a tab or newline stays and is judged by whoever reads next.
void skip_blanks(const char *&p)
{
    while (*p == ' ')
        ++p;
}

// This test and the next rest on the enumeration keeping its numeric types, and its array types,
// in unbroken runs.
bool numeric(zt_data_type_t t) { return t >= ZT_INT32 && t <= ZT_FLOAT64; }

bool is_array(zt_data_type_t t) { return t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY; }

// Indexes a table without a check, so the type must already be known to be in range.
zt_data_type_t base_of(zt_data_type_t t) { return static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]); }

// A number in C syntax starts here: digits, optionally after one sign (strtoll would also
// skip tabs and newlines, which are no blanks here).
bool number_starts(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    return *p >= '0' && *p <= '9';
}

// Beyond plain digits this admits what strtof and strtod also read: a leading point followed by a
// digit, and inf or nan in either case.
bool float_starts(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    return (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9') || strncasecmp(p, "inf", 3) == 0 ||
           strncasecmp(p, "nan", 3) == 0;
}

// Three results: 0 with the cursor moved is a number, 0 with the cursor unmoved means none was
// there, and MCCLI_RANGE is a number too large for the type. Nothing is printed here; element and
// converted turn the last two into messages that show the whole value.
int to_number(zt_value_t *v, const char **cursor, zt_data_type_t type)
{
    const char *p = *cursor;
    skip_blanks(p);
    const bool is_float = type == ZT_FLOAT32 || type == ZT_FLOAT64;
    if (!(is_float ? float_starts(p) : number_starts(p))) {
        *v = zt_value_t{};
        return 0; // no number: 0, the cursor where it was
    }
    // Remembered because strtoull accepts a sign and wraps: "-1" would come back as
    // 18446744073709551615 without an error. "-0" is still allowed below.
    const bool negative = *p == '-';
    char *end = nullptr;
    errno = 0;
    switch (type) {
    case ZT_INT32:
    case ZT_INT64: {
        // Base 0 follows C notation, so "0x10" is 16 and "010" is 8.
        const long long x = strtoll(p, &end, 0);
        if (errno == ERANGE || (type == ZT_INT32 && (x < INT32_MIN || x > INT32_MAX)))
            return MCCLI_RANGE;
        if (type == ZT_INT32)
            v->val_int32 = static_cast<zt_int32_t>(x);
        else
            v->val_int64 = x;
        break;
    }
    case ZT_UINT32:
    case ZT_UINT64: {
        const unsigned long long x = strtoull(p, &end, 0);
        if (errno == ERANGE || (negative && x != 0) || (type == ZT_UINT32 && x > UINT32_MAX))
            return MCCLI_RANGE;
        if (type == ZT_UINT32)
            v->val_uint32 = static_cast<zt_uint32_t>(x);
        else
            v->val_uint64 = x;
        break;
    }
    case ZT_FLOAT32: {
        const float x = strtof(p, &end);
        // ERANGE is also set for results too small to hold, and those are kept. Only an overflow
        // is refused; a written "inf" sets no error and passes.
        if (errno == ERANGE && isinf(x))
            return MCCLI_RANGE;
        v->val_float32 = x;
        break;
    }
    default: {
        const double x = strtod(p, &end);
        if (errno == ERANGE && isinf(x))
            return MCCLI_RANGE;
        v->val_float64 = x;
        break;
    }
    }
    // Blanks after the number belong to it, so in "{12 , 3}" the cursor stands on the comma when
    // the array routine looks.
    p = end;
    skip_blanks(p);
    *cursor = p;
    return 0;
}

// Escapes of a string: \" \' \\ \n \t give the character; any other escape keeps both
// characters; a backslash at the very end is dropped.
std::string unescape(const char *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 == n)
            break;
        const char c = s[++i];
        switch (c) {
        case '"':
        case '\'':
        case '\\': out += c; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        // An unknown escape such as \d keeps its backslash, so text that uses backslashes for its
        // own purposes comes through unchanged.
        default:
            out += '\\';
            out += c;
        }
    }
    return out;
}

// A quoted string ends at its matching quote and ignores terms; an unquoted one runs to a
// character of terms, or to the end of the text when terms is null or empty. Leading blanks are
// not skipped, so a blank before a quote makes the string an unquoted one.
int to_string(zt_value_t *v, const char **cursor, const char *terms)
{
    const char *start = *cursor, *p = start;
    const char *from, *to;
    if (*p == '"' || *p == '\'') {
        const char q = *p++;
        from = p;
        // A backslash escapes the character after it, so that "a\\" ends after the pair.
        while (*p && *p != q)
            p += p[0] == '\\' && p[1] != '\0' ? 2 : 1;
        // The loop stopped at the end of the text, so the closing quote is missing; the message
        // shows the text from the opening quote on.
        if (*p != q) {
            mccli_error_line(5, MCCLI_MSG_QUOTE, prog(), start);
            return -1;
        }
        to = p++;
    } else {
        from = p;
        // A backslash does not shield a terminator here, so a\,b in a list ends at the comma; such
        // text has to be quoted.
        while (*p && !(terms != nullptr && *terms && strchr(terms, *p) != nullptr))
            ++p;
        to = p;
    }
    const std::string s = unescape(from, static_cast<size_t>(to - from));
    // The size is taken after the escapes were resolved, with one byte for the terminator that
    // memcpy brings along from c_str().
    char *copy = static_cast<char *>(malloc(s.size() + 1));
    if (copy == nullptr)
        return mccli_nomem_error();
    memcpy(copy, s.c_str(), s.size() + 1);
    skip_blanks(p);
    v->ptr_char = copy;
    *cursor = p;
    return 0;
}

int hex_digit(char c)
{
    static const char digits[] = "0123456789abcdef";
    // The test for '\0' matters: strchr also finds the terminator of digits, which would make the
    // end of the text a digit of value 16.
    const char *at = c != '\0' ? strchr(digits, tolower(static_cast<unsigned char>(c))) : nullptr;
    return at != nullptr ? static_cast<int>(at - digits) : -1;
}

int to_binary(zt_value_t *v, const char **cursor)
{
    const char *start = *cursor, *p = start;
    skip_blanks(p);
    if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) {
        mccli_error_line(5, MCCLI_MSG_BINARY, prog(), start);
        return -1;
    }
    p += 2;
    size_t digits = 0;
    while (hex_digit(p[digits]) >= 0)
        ++digits;
    // Two digits make a byte, so an odd count is refused. "0x" alone passes and gives a binary of
    // length 0.
    if (digits % 2 != 0) {
        mccli_error_line(5, MCCLI_MSG_BINARY, prog(), start);
        return -1;
    }
    const size_t n = digits / 2;
    // A short binary can need less than the structure's own size, so at least the full structure
    // is allocated.
    auto *b = static_cast<zt_binary_t *>(malloc(std::max(sizeof(zt_binary_t), sizeof(zt_uint32_t) + n)));
    if (b == nullptr)
        return mccli_nomem_error();
    b->length = static_cast<zt_uint32_t>(n);
    // "0x0aff" gives length 2 and the bytes 0 * 16 + 10 = 10 and 15 * 16 + 15 = 255.
    for (size_t i = 0; i < n; ++i)
        b->data[i] = static_cast<zt_uint8_t>(hex_digit(p[2 * i]) * 16 + hex_digit(p[2 * i + 1]));
    p += digits;
    skip_blanks(p);
    v->ptr_binary = b;
    *cursor = p;
    return 0;
}

int to_handle(zt_value_t *v, const char **cursor)
{
    const char *p = *cursor;
    skip_blanks(p);
    // Parsed into a local first, so a syntax error, which the parser reports itself, leaves
    // nothing to release.
    zt_resource_handle_t h;
    if (mccli_parse_rh_ret(&p, &h) != 0)
        return -1;
    auto *copy = static_cast<zt_resource_handle_t *>(malloc(sizeof h));
    if (copy == nullptr)
        return mccli_nomem_error();
    *copy = h;
    skip_blanks(p);
    v->ptr_rsrc_handle = copy;
    *cursor = p;
    return 0;
}

// Converts one element of an array or of structured data: a number must be there.
int element(zt_value_t *v, const char **cursor, zt_data_type_t type, const char *terms, const mc_qdef_sd_rsp_t *sd)
{
    const char *before = *cursor;
    const int rc = mccli_string_to_value(v, cursor, type, terms, sd);
    // An unmoved cursor means to_number found nothing, as for the second element of "{1,,2}".
    // Other types report their own syntax errors and never come back as 1.
    if (rc == 0 && numeric(type) && *cursor == before)
        return 1; // no number: the caller's syntax error
    return rc;
}

int to_sd(zt_value_t *v, const char **cursor, const mc_qdef_sd_rsp_t *sd)
{
    const char *start = *cursor, *p = start;
    skip_blanks(p);
    if (*p != '[') {
        mccli_error_line(5, MCCLI_MSG_SD, prog(), start);
        return -1;
    }
    ++p;
    // Without a definition the element types are unknown, so only "[]" can be read, and it gives a
    // null pointer instead of an allocation.
    const zt_uint32_t n = sd != nullptr ? sd->mc_element_count : 0;
    if (n == 0) {
        skip_blanks(p);
        if (*p != ']') {
            mccli_error_line(5, MCCLI_MSG_SD, prog(), start);
            return -1;
        }
        ++p;
        skip_blanks(p);
        v->ptr_sd = nullptr;
        *cursor = p;
        return 0;
    }
    // The elements in the order of their indexes.
    std::vector<const mc_sd_element_t *> order;
    // The definition may list its elements in another order than their indexes, while the text
    // gives its values by index.
    for (zt_uint32_t i = 0; i < n; ++i)
        order.push_back(&sd->mc_sd_elements[i]);
    std::stable_sort(order.begin(), order.end(), [](const mc_sd_element_t *a, const mc_sd_element_t *b) {
        return a->mc_element_index < b->mc_element_index;
    });
    // Eight bytes precede the elements and each element takes sixteen. Zeroed memory matters,
    // since a release after a failure must find null in a value that was not built.
    auto *out = static_cast<zt_structured_data_t *>(calloc(1, 8 + 16 * size_t(n)));
    if (out == nullptr)
        return mccli_nomem_error();
    for (zt_uint32_t i = 0; i < n; ++i) {
        zt_structured_data_element_t &e = out->elements[i];
        e.data_type = order[i]->mc_element_data_type <= ZT_DATA_TYPE_MAX ? order[i]->mc_element_data_type : ZT_UNKNOWN;
        // Structured data holds no structured data: such an element takes only "[]".
        const int rc = element(&e.value, &p, e.data_type, ",]", nullptr);
        // Raised before the result is judged, so that a value already built is released even when
        // only the separator after it is wrong; a failed one is still null.
        out->element_count = i + 1;
        // This also checks the number of elements: with two defined, "[1]" fails because a comma
        // is wanted after the first, and "[1,2,3]" because ']' is wanted after the second.
        const char want = i + 1 < n ? ',' : ']';
        if (rc != 0 || *p != want) {
            // A failed conversion reported itself; a number out of range is the value's.
            if (rc != -1 && rc != MCCLI_RANGE)
                mccli_error_line(5, MCCLI_MSG_SD, prog(), start);
            mccli_free_sd_value(out);
            return rc == MCCLI_RANGE ? MCCLI_RANGE : -1;
        }
        ++p;
    }
    skip_blanks(p);
    v->ptr_sd = out;
    *cursor = p;
    return 0;
}

int to_array(zt_value_t *v, const char **cursor, zt_data_type_t type, const mc_qdef_sd_rsp_t *sd)
{
    const char *start = *cursor, *p = start;
    skip_blanks(p);
    if (*p != '{') {
        mccli_error_line(5, MCCLI_MSG_ARRAY, prog(), start);
        return -1;
    }
    ++p;
    const zt_data_type_t base = base_of(type);
    zt_uint32_t room = 8;
    auto *out = static_cast<zt_array_t *>(calloc(1, 8 + 8 * size_t(room)));
    if (out == nullptr)
        return mccli_nomem_error();
    out->element_count = 0;
    // Looks ahead with a second pointer, so "{ }" is an empty array while in "{ a}" the blank
    // still reaches the element's converter.
    const char *q = p;
    skip_blanks(q);
    if (*q == '}') {
        p = q + 1;
    } else {
        for (;;) {
            // Checked before each element is converted, so there is a slot for it: the ninth
            // element doubles the room from 8 to 16.
            if (out->element_count == room) {
                room *= 2;
                auto *grown = static_cast<zt_array_t *>(realloc(out, 8 + 8 * size_t(room)));
                // A failed realloc leaves the old block in place, so it and the elements converted
                // so far are released here.
                if (grown == nullptr) {
                    zt_value_t all;
                    all.ptr_array = out;
                    mccli_free_value(&all, type);
                    return mccli_nomem_error();
                }
                out = grown;
            }
            zt_value_t &e = out->elements[out->element_count];
            e = zt_value_t{};
            const int rc = element(&e, &p, base, ",}", sd);
            // Counted only when converted, so the release below covers exactly the values that
            // exist. A string with a wrong separator after it has been counted and is released
            // too.
            if (rc == 0)
                ++out->element_count;
            if (rc != 0 || (*p != ',' && *p != '}')) {
                // A failed conversion reported itself; a number out of range is the value's.
                if (rc != -1 && rc != MCCLI_RANGE)
                    mccli_error_line(5, MCCLI_MSG_ARRAY, prog(), start);
                zt_value_t all;
                all.ptr_array = out;
                mccli_free_value(&all, type);
                return rc == MCCLI_RANGE ? MCCLI_RANGE : -1;
            }
            // The separator is consumed either way. After a comma another element must follow:
            // "{1,}" is an error for numbers, while for strings it gives an empty last element.
            if (*p++ == '}')
                break;
        }
    }
    skip_blanks(p);
    v->ptr_array = out;
    *cursor = p;
    return 0;
}

// The pointers are shared constants, so they must not be written through. mccli_free_value knows
// their addresses and leaves them alone, which lets them stand beside allocated values.
const zt_value_t empty_value(zt_data_type_t t)
{
    zt_value_t v{};
    switch (t) {
    case ZT_CHAR_PTR: v.ptr_char = const_cast<zt_char_t *>(cu_ptr_empty_char_1); break;
    case ZT_BINARY_PTR: v.ptr_binary = const_cast<zt_binary_t *>(cu_ptr_empty_binary_1); break;
    case ZT_RSRC_HANDLE_PTR: v.ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(cu_ptr_invld_rsrc_hndl_1); break;
    case ZT_SD_PTR: v.ptr_sd = const_cast<zt_structured_data_t *>(cu_ptr_empty_sd_1); break;
    case ZT_SBS_PTR: v.ptr_sbs = const_cast<zt_sbs_t *>(cu_ptr_empty_sbs_1); break;
    default:
        if (is_array(t))
            v.ptr_array = const_cast<zt_array_t *>(cu_ptr_empty_array_1);
    }
    return v;
}

// A numeric value must be a number all through: no number, text after it or a number out
// of range is message 14. Other types leave the text after them to their caller.
int converted(int rc, zt_data_type_t type, const char *text, const char *after, const char *name, bool whole)
{
    // "12abc" as an integer stops at "abc" and is refused. For a type that is not numeric, text
    // left over is an error only when whole is set, as build_attrs does and mccli_build_sd does
    // not.
    if (rc == MCCLI_RANGE || (rc == 0 && numeric(type) && (after == text || *after != '\0')) ||
        (rc == 0 && whole && *after != '\0')) {
        mccli_error_line(5, MCCLI_MSG_VALUE, prog(), name, text);
        return -1;
    }
    // A result of -1 passes through without a second message, since the converter reported it
    // already.
    return rc;
}

// Turns name and text pairs into attributes, entry i from strings 2i and 2i + 1. A bad pair does
// not stop the loop, so one run reports the trouble of several pairs; if one failed the whole list
// is released and attrs is left untouched.
int build_attrs(mc_sess_hndl_t sess, const char *class_name, bool cls, char *const *list, zt_uint32_t strings,
                mc_attribute_t **attrs)
{
    const zt_uint32_t pairs = strings / 2;
    // At least one entry is asked for, so a null result means lack of memory and not an empty
    // list.
    auto *out = static_cast<mc_attribute_t *>(calloc(std::max<zt_uint32_t>(pairs, 1), sizeof(mc_attribute_t)));
    if (out == nullptr)
        return mccli_nomem_error();
    bool failed = false;
    for (zt_uint32_t i = 0; i < pairs; ++i) {
        const char *name = list[2 * i], *text = list[2 * i + 1];
        const mc_qdef_pattr_rsp_t *def = cls ? mccli_get_p_cls_attr_def(sess, class_name, 0, name)
                                             : mccli_get_p_res_attr_def(sess, class_name, 0, name);
        if (def == nullptr) {
            failed = true;
            continue;
        }
        // Only structured data needs a second definition, the one that names the element types.
        const mc_qdef_sd_rsp_t *sd = nullptr;
        if (def->mc_data_type == ZT_SD_PTR || def->mc_data_type == ZT_SD_PTR_ARRAY) {
            const mc_sd_usage_t use = cls ? MC_SD_USAGE_PATTR_RSRC_CLASS : MC_SD_USAGE_PATTR_RESOURCE;
            if (mccli_get_sd_def(sess, class_name, use, 0, def->mc_program_name, &sd) != 0) {
                failed = true;
                continue;
            }
        }
        mc_attribute_t &a = out[i];
        // Borrowed from the class definition, not copied: the attributes can be used only while
        // that definition exists, and mccli_free_value_list does not release the name.
        a.mc_at_name = def->mc_program_name;
        a.mc_at_id = def->mc_attribute_id;
        a.mc_at_dtype = def->mc_data_type <= ZT_DATA_TYPE_MAX ? def->mc_data_type : ZT_UNKNOWN;
        const char *cursor = text;
        int rc = mccli_string_to_value(&a.mc_at_value, &cursor, a.mc_at_dtype, nullptr, sd);
        if (converted(rc, a.mc_at_dtype, text, cursor, name, true) != 0) {
            // With rc 0 a value was built but text followed it, so it is released here. The entry
            // is then blanked, which keeps the release of the whole list from touching it again.
            if (rc == 0)
                mccli_free_value(&a.mc_at_value, a.mc_at_dtype);
            a.mc_at_value = zt_value_t{};
            a.mc_at_dtype = ZT_UNKNOWN;
            failed = true;
        }
    }
    if (failed) {
        mccli_free_value_list(out, pairs);
        return -1;
    }
    *attrs = out;
    return 0;
}

// The header's low half comes first, the order mccli_parse_rh_ret reads: header 0x00020001 starts
// "0x0001 0x0002".
void put_handle(const zt_resource_handle_t *h, FILE *f)
{
    fprintf(f, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h->header & 0xffffu, h->header >> 16, h->id.id1, h->id.id2,
            h->id.id3, h->id.id4);
}

} // namespace

extern "C" {

// Returns 0, -1 for an error already reported, or MCCLI_RANGE, which the caller has to report. The
// cursor moves only on success. The caller owns the value and releases it with mccli_free_value
// under the same type. terms matters only to strings, sd only to structured data and arrays.
int mccli_string_to_value(zt_value_t *value, const char **cursor, zt_data_type_t type, const char *terms,
                          const mc_qdef_sd_rsp_t *sd)
{
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT32:
    case ZT_FLOAT64: return to_number(value, cursor, type);
    case ZT_CHAR_PTR: return to_string(value, cursor, terms);
    case ZT_BINARY_PTR: return to_binary(value, cursor);
    case ZT_RSRC_HANDLE_PTR: return to_handle(value, cursor);
    case ZT_SD_PTR: return to_sd(value, cursor, sd);
    default:
        if (is_array(type))
            return to_array(value, cursor, type, sd);
        return 0; // ZT_SBS_PTR, ZT_UNKNOWN, ZT_NONE: nothing is read
    }
}

void mccli_free_value(zt_value_t *value, zt_data_type_t type)
{
    // The range test must come first, as the type indexes the table; types without a pointer own
    // nothing.
    if (type > ZT_DATA_TYPE_MAX || !(cu_dtc_table_1[type] & CU_DTC_POINTER))
        return;
    // The pointer members share storage, so this one stands for whichever the type uses. The
    // shared empty constants are recognized by address and must not reach free.
    void *p = value->ptr_char;
    if (p == nullptr || p == cu_ptr_empty_char_1 || p == cu_ptr_empty_binary_1 || p == cu_ptr_invld_rsrc_hndl_1 ||
        p == cu_ptr_empty_array_1 || p == cu_ptr_empty_sd_1 || p == cu_ptr_empty_sbs_1)
        return;
    if (type == ZT_SD_PTR) {
        zt_structured_data_t *sd = value->ptr_sd;
        // Each element of structured data carries its own type; array elements do not, so below
        // theirs is derived from the array's.
        for (zt_uint32_t i = 0; i < sd->element_count; ++i)
            mccli_free_value(&sd->elements[i].value, sd->elements[i].data_type);
    } else if (is_array(type)) {
        zt_array_t *a = value->ptr_array;
        const zt_data_type_t base = base_of(type);
        for (zt_uint32_t i = 0; i < a->element_count; ++i)
            mccli_free_value(&a->elements[i], base);
    }
    free(p);
    value->ptr_char = nullptr;
}

// Text after the handle is not reported, because the cursor stays local; a caller that has to know
// uses mccli_parse_rh_ret.
int mccli_parse_rh(const char *text, zt_resource_handle_t *handle)
{
    const char *p = text;
    return mccli_parse_rh_ret(&p, handle);
}

int mccli_parse_rh_ret(const char **cursor, zt_resource_handle_t *handle)
{
    const char *text = *cursor, *p = text;
    unsigned long long n[6];
    for (int i = 0; i < 6; ++i) {
        skip_blanks(p);
        // A digit is required because strtoull by itself would take a sign or skip other white
        // space.
        if (!(*p >= '0' && *p <= '9'))
            return mccli_bad_rsrc_handle_syntax(text);
        char *end = nullptr;
        errno = 0;
        n[i] = strtoull(p, &end, 0);
        // The first two numbers are 16 bits wide, the other four 32 bits.
        if (errno == ERANGE || n[i] > (i < 2 ? 0xffffull : 0xffffffffull))
            return mccli_bad_rsrc_handle_syntax(text);
        p = end;
    }
    // Written only after all six numbers were accepted, so a failure leaves the caller's handle as
    // it was. 0x0001 and 0x0002 give header 0x00020001.
    handle->header = static_cast<zt_uint32_t>(n[0] | (n[1] << 16));
    handle->id.id1 = static_cast<zt_uint32_t>(n[2]);
    handle->id.id2 = static_cast<zt_uint32_t>(n[3]);
    handle->id.id3 = static_cast<zt_uint32_t>(n[4]);
    handle->id.id4 = static_cast<zt_uint32_t>(n[5]);
    *cursor = p;
    return 0;
}

int mccli_get_data_type(const char *name)
{
    if (name == nullptr)
        return -1;
    std::string n = name;
    // The parentheses are optional: "(ZT_INT32)" and "ZT_INT32" both give 2. ZT_UNKNOWN is a valid
    // name with number 0, so a caller must test for less than 0.
    if (n.size() >= 2 && n.front() == '(' && n.back() == ')')
        n = n.substr(1, n.size() - 2);
    for (int i = 0; i < ZT_DATA_TYPE_COUNT; ++i)
        if (n == kTypeNames[i])
            return i;
    return -1;
}

const char *mccli_get_type_name(zt_uint32_t type)
{
    return type <= ZT_DATA_TYPE_MAX ? kTypeNames[type] : kTypeNames[ZT_UNKNOWN];
}

int mccli_parse_nodename_list(const char *text, char ***list, zt_uint32_t *count)
{
    // One slot more than there are commas is an upper bound, "a,b,c" needing 3; a comma within
    // quotes merely leaves a slot spare.
    zt_uint32_t slots = 1;
    for (const char *p = text; *p; ++p)
        slots += *p == ',';
    auto **out = static_cast<char **>(calloc(slots, sizeof(char *)));
    if (out == nullptr)
        return mccli_nomem_error();
    zt_uint32_t n = 0;
    const char *p = text;
    for (;;) {
        const char *piece = p;
        skip_blanks(p);
        zt_value_t v{};
        // A blank ends a name as well as a comma does, so "a , b" gives "a" and "b" without
        // trailing blanks.
        if (n == slots || mccli_string_to_value(&v, &p, ZT_CHAR_PTR, ", ", nullptr) != 0) {
            mccli_free_nodename_list(out, n);
            if (n == slots)
                mccli_error_line(5, MCCLI_MSG_ARRAY, prog(), piece);
            return -1;
        }
        skip_blanks(p);
        // An empty name is refused, which covers "a,,b", a trailing comma and an empty text; so is
        // anything but a comma after a name, as in "a b".
        if (v.ptr_char[0] == '\0' || (*p != ',' && *p != '\0')) {
            free(v.ptr_char);
            mccli_free_nodename_list(out, n);
            mccli_error_line(5, MCCLI_MSG_ARRAY, prog(), piece);
            return -1;
        }
        // The list takes over the string. Each name is its own allocation, which is why
        // mccli_free_nodename_list frees them one by one.
        out[n++] = v.ptr_char;
        if (*p == '\0')
            break;
        ++p;
    }
    *list = out;
    *count = n;
    return 0;
}

void mccli_free_nodename_list(char **list, zt_uint32_t count)
{
    if (list == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i)
        free(list[i]);
    free(list);
}

// Splits "A::1::B::2" into A, 1, B, 2. When second is given, an empty name starts the second list:
// "A::1::::X::y" gives A, 1 and X, y. The counts are of strings, not pairs, as the build routines
// expect.
int mccli_parse_name_value_list(const char *text, const char *separator, char ***list, zt_uint32_t *count,
                                char ***second, zt_uint32_t *second_count)
{
    const std::string t = text != nullptr ? text : "";
    const std::string sep = separator != nullptr && *separator ? separator : "::";
    std::vector<std::string> lists[2];
    int which = 0;
    size_t at = 0;
    while (at < t.size()) {
        const size_t next = t.find(sep, at);
        const size_t end = next == std::string::npos ? t.size() : next;
        std::string piece = t.substr(at, end - at);
        // An even count means a name is due. An empty piece in a value's place is kept as an empty
        // value, so in "A::::B::2" A is empty and B is 2.
        if (lists[which].size() % 2 == 0 && piece.empty()) {
            if (second != nullptr && which == 0) {
                which = 1;
            } else {
                mccli_plain_error(5, which == 1 ? MCCLI_MSG_EMPTY_OPTION : MCCLI_MSG_EMPTY_ATTR, prog(), t.c_str());
                return -1;
            }
        } else {
            lists[which].push_back(std::move(piece));
        }
        if (next == std::string::npos)
            break;
        // A separator at the end yields no further piece: "A::1::" is complete, while "A::" leaves
        // one string and fails the parity test below.
        at = next + sep.size();
    }
    if (lists[0].size() % 2 != 0) {
        mccli_plain_error(5, MCCLI_MSG_ATTR_NO_VALUE, prog(), t.c_str());
        return -1;
    }
    if (lists[1].size() % 2 != 0) {
        mccli_plain_error(5, MCCLI_MSG_OPTION_NO_VALUE, prog(), t.c_str());
        return -1;
    }
    char **first = mccli_pack(lists[0]);
    char **other = mccli_pack(lists[1]);
    // Null from mccli_pack means failure only when there was something to pack; the outputs are
    // set after both lists succeeded.
    if ((first == nullptr && !lists[0].empty()) || (other == nullptr && !lists[1].empty())) {
        free(first);
        free(other);
        return mccli_nomem_error();
    }
    *list = first;
    *count = static_cast<zt_uint32_t>(lists[0].size());
    if (second != nullptr) {
        *second = other;
        if (second_count != nullptr)
            *second_count = static_cast<zt_uint32_t>(lists[1].size());
    }
    return 0;
}

int mccli_build_res_attr_values(mc_sess_hndl_t sess, const char *class_name, char *const *list, zt_uint32_t strings,
                                mc_attribute_t **attrs)
{
    return build_attrs(sess, class_name, false, list, strings, attrs);
}

int mccli_build_cls_attr_values(mc_sess_hndl_t sess, const char *class_name, char *const *list, zt_uint32_t strings,
                                mc_attribute_t **attrs)
{
    return build_attrs(sess, class_name, true, list, strings, attrs);
}

// Starts from the defined elements with empty values, then lays the given pairs over them. A name
// picks a defined element; a type name in parentheses, or any name when untyped is set, appends an
// element of that type. Nothing is handed out unless all pairs were converted.
int mccli_build_sd(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, const char *action,
                   int untyped, char *const *list, zt_uint32_t strings, zt_structured_data_t **sd)
{
    // Action input is defined per action, so the action's name goes into the lookup and into the
    // message about an unknown name.
    const bool input = usage == MC_SD_USAGE_RSRC_ACTION_INPUT || usage == MC_SD_USAGE_CLASS_ACTION_INPUT;
    const mc_qdef_sd_rsp_t *def = nullptr;
    if (!untyped && mccli_get_sd_def(sess, class_name, usage, 0, input ? action : nullptr, &def) != 0)
        return -1;
    const zt_uint32_t defined = def != nullptr ? def->mc_element_count : 0, pairs = strings / 2;
    // Each pair appends at most one element, so this is room enough for every case and the array
    // never has to grow.
    const size_t room = std::max<size_t>(size_t(defined) + pairs, 1);
    auto *out = static_cast<zt_structured_data_t *>(calloc(1, 8 + 16 * room));
    if (out == nullptr)
        return mccli_nomem_error();
    // The defined elements at their indexes, each with an empty value.
    out->element_count = defined;
    for (zt_uint32_t i = 0; i < defined; ++i) {
        const mc_sd_element_t &e = def->mc_sd_elements[i];
        // An index beyond the defined count would fall outside the elements set up here, so it is
        // passed over.
        if (e.mc_element_index >= defined)
            continue;
        zt_structured_data_element_t &slot = out->elements[e.mc_element_index];
        slot.data_type = e.mc_element_data_type <= ZT_DATA_TYPE_MAX ? e.mc_element_data_type : ZT_UNKNOWN;
        slot.value = empty_value(slot.data_type);
    }
    for (zt_uint32_t i = 0; i < pairs; ++i) {
        const char *name = list[2 * i], *text = list[2 * i + 1];
        zt_structured_data_element_t *slot = nullptr;
        if (untyped || name[0] == '(') {
            const int t = mccli_get_data_type(name);
            if (t < 0) {
                mccli_error_line(5, MCCLI_MSG_TYPE_NAME, prog(), name);
                mccli_free_sd_value(out);
                return -1;
            }
            // With three elements defined, the first appended one is element 3. Its value is blank
            // from the start, so a release on failure can pass over it.
            slot = &out->elements[out->element_count++];
            slot->data_type = static_cast<zt_data_type_t>(t);
            slot->value = zt_value_t{};
        } else {
            for (zt_uint32_t e = 0; e < defined && slot == nullptr; ++e)
                if (def->mc_sd_elements[e].mc_element_name != nullptr &&
                    strcmp(def->mc_sd_elements[e].mc_element_name, name) == 0 &&
                    def->mc_sd_elements[e].mc_element_index < defined)
                    slot = &out->elements[def->mc_sd_elements[e].mc_element_index];
            if (slot == nullptr) {
                if (input)
                    mccli_error_line(5, MCCLI_MSG_INPUT_NAME, prog(), name, action != nullptr ? action : "",
                                     class_name);
                else
                    mccli_error_line(5, MCCLI_MSG_ARG_NAME, prog(), name, class_name);
                mccli_free_sd_value(out);
                return -1;
            }
        }
        zt_value_t v{};
        const char *cursor = text;
        // No definition is passed on, so structured data given here can only be "[]".
        const int rc = mccli_string_to_value(&v, &cursor, slot->data_type, nullptr, nullptr);
        if (converted(rc, slot->data_type, text, cursor, name, false) != 0) {
            if (rc == 0)
                mccli_free_value(&v, slot->data_type);
            mccli_free_sd_value(out);
            return -1;
        }
        // Released only after the new value was converted, so on failure the slot still holds a
        // valid one. When a name is given twice the last text wins; an empty constant is left
        // alone by the release.
        mccli_free_value(&slot->value, slot->data_type);
        slot->value = v;
    }
    *sd = out;
    return 0;
}

int mccli_build_sd_value(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, const char *action,
                         char *const *list, zt_uint32_t strings, zt_structured_data_t **sd)
{
    return mccli_build_sd(sess, class_name, usage, action, 0, list, strings, sd);
}

void mccli_free_value_list(mc_attribute_t *attrs, zt_uint32_t count)
{
    if (attrs == nullptr)
        return;
    // Releases the values and the list itself; the names belong to the class definitions.
    for (zt_uint32_t i = 0; i < count; ++i)
        mccli_free_value(&attrs[i].mc_at_value, attrs[i].mc_at_dtype);
    free(attrs);
}

void mccli_free_sd_value(zt_structured_data_t *sd)
{
    // Wrapped as a value so that the recursive release does the work, including its tests for null
    // and for the shared empty constant.
    zt_value_t v;
    v.ptr_sd = sd;
    mccli_free_value(&v, ZT_SD_PTR);
}

void mccli_format_rh(const zt_resource_handle_t *handle, FILE *stream)
{
    // The null form carries its own quotes; a real handle is printed without any.
    if (handle == nullptr)
        fputs("\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\"", stream);
    else
        put_handle(handle, stream);
}

void mccli_format_binary(const zt_binary_t *binary, FILE *stream)
{
    // An empty binary prints nothing at all, not even the "0x".
    if (binary == nullptr || binary->length == 0)
        return;
    fputs("0x", stream);
    for (zt_uint32_t i = 0; i < binary->length; ++i)
        fprintf(stream, "%02x", binary->data[i]);
}

void mccli_format_value(zt_value_t value, zt_data_type_t type, FILE *stream)
{
    switch (type) {
    case ZT_INT32: fprintf(stream, "%d", value.val_int32); return;
    case ZT_UINT32: fprintf(stream, "%u", value.val_uint32); return;
    case ZT_INT64: fprintf(stream, "%lld", static_cast<long long>(value.val_int64)); return;
    case ZT_UINT64: fprintf(stream, "%llu", static_cast<unsigned long long>(value.val_uint64)); return;
    // %g keeps six significant digits, so 0.1234567 is printed as 0.123457; this holds for both
    // float types.
    case ZT_FLOAT32: fprintf(stream, "%g", static_cast<double>(value.val_float32)); return;
    case ZT_FLOAT64: fprintf(stream, "%g", value.val_float64); return;
    case ZT_CHAR_PTR: mccli_output_string(stream, value.ptr_char); return;
    case ZT_BINARY_PTR: mccli_format_binary(value.ptr_binary, stream); return;
    case ZT_RSRC_HANDLE_PTR: mccli_format_rh(value.ptr_rsrc_handle, stream); return;
    case ZT_SD_PTR: {
        fputc('[', stream);
        // Tells mccli_output_string which characters force quotes while the elements are printed;
        // the pop then restores the surrounding bracket's rule.
        mccli_push_output_type(2);
        const zt_structured_data_t *sd = value.ptr_sd;
        // Null data prints as "[]". The comma is written before the element's type is looked at,
        // so an element that is not printed still keeps its place.
        for (zt_uint32_t i = 0; sd != nullptr && i < sd->element_count; ++i) {
            if (i > 0)
                fputc(',', stream);
            const zt_data_type_t t = sd->elements[i].data_type;
            // Structured data holds no structured data: such an element is not printed.
            if (t != ZT_SD_PTR)
                mccli_format_value(sd->elements[i].value, t, stream);
        }
        mccli_pop_output_type();
        fputc(']', stream);
        return;
    }
    default:
        if (!is_array(type))
            return;
        fputc('{', stream);
        // As with structured data, but now '}' is the closing character that forces quotes.
        mccli_push_output_type(1);
        const zt_array_t *a = value.ptr_array;
        const zt_data_type_t base = base_of(type);
        for (zt_uint32_t i = 0; a != nullptr && i < a->element_count; ++i) {
            if (i > 0)
                fputc(',', stream);
            mccli_format_value(a->elements[i], base, stream);
        }
        mccli_pop_output_type();
        fputc('}', stream);
    }
}

void mccli_format_attr_value(const mc_attribute_t *attr, FILE *stream)
{
    const zt_data_type_t t = attr->mc_at_dtype;
    const zt_array_t *a = attr->mc_at_value.ptr_array;
    // A NodeList array of one integer is printed without braces, 3 instead of {3}; with two or
    // more elements it takes the usual form.
    if (attr->mc_at_name != nullptr && strcmp(attr->mc_at_name, "NodeList") == 0 &&
        (t == ZT_INT32_ARRAY || t == ZT_UINT32_ARRAY) && a != nullptr && a->element_count == 1) {
        if (t == ZT_INT32_ARRAY)
            fprintf(stream, "%d", a->elements[0].val_int32);
        else
            fprintf(stream, "%u", a->elements[0].val_uint32);
        return;
    }
    mccli_format_value(attr->mc_at_value, t, stream);
}

// Writes each element as delimiter, label, delimiter, value, so with "::" an element Name of value
// 5 gives "::Name::5". No newline is added, and nothing is printed if the definition cannot be
// had.
int mccli_format_sd_by_name(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, const char *action,
                            const char *delimiter, int untyped, FILE *stream, const zt_structured_data_t *sd)
{
    const mc_qdef_sd_rsp_t *def = nullptr;
    if (!untyped && mccli_get_sd_def(sess, class_name, usage, 0, action, &def) != 0)
        return -1;
    const char *d = delimiter != nullptr ? delimiter : "";
    for (zt_uint32_t i = 0; sd != nullptr && i < sd->element_count; ++i) {
        const zt_structured_data_element_t &e = sd->elements[i];
        fputs(d, stream);
        const char *label = nullptr;
        for (zt_uint32_t k = 0; !untyped && def != nullptr && k < def->mc_element_count; ++k)
            if (def->mc_sd_elements[k].mc_element_index == i &&
                def->mc_sd_elements[k].mc_element_data_type == e.data_type)
                label = def->mc_sd_elements[k].mc_element_name;
        if (untyped)
            fputs(mccli_get_type_name(e.data_type), stream);
        else if (label != nullptr)
            fputs(label, stream);
        else
            fprintf(stream, "(%s)", mccli_get_type_name(e.data_type));
        fputs(d, stream);
        // Structured data inside structured data gets its label and both delimiters but no value.
        if (e.data_type != ZT_SD_PTR)
            mccli_format_value(e.value, e.data_type, stream);
    }
    return 0;
}

} // extern "C"
