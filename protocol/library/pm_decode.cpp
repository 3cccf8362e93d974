// From received protocol values to client values, in place: the layouts agree here, so
// a client value is the message's own bytes with each anchor replaced by a pointer.
// Each value is first checked whole (check_value), then placed; since the pieces of one
// value are disjoint and lie after the fixed parts whose slots are rewritten, placing
// cannot change anything that was checked. Freeing releases only what lies outside the
// message: the strings that a converter had to allocate.
#include "pm_internal.h"

#include <cstddef>
#include <cstdlib>

extern "C" {
// The first constant is tested before building in place, and all five decide whether building
// without allocation can be promised.
const int zt_pmsg_value_compat = 1;
const int zt_pmsg_binary_compat = 1;
const int zt_pmsg_sbs_compat = 1;
const int zt_pmsg_sd_compat = 1;
const int zt_pmsg_array_compat = 1;
}

// What the five constants promise: every client layout is its protocol layout, a client
// pointer included (it fills the 8-byte slot that an anchor fills).
static_assert(sizeof(zt_value_t) == sizeof(zt_pmsg_value_t));
// Types with a variable tail are compared by where the tail starts, since their sizes say nothing
// about it.
static_assert(offsetof(zt_binary_t, data) == offsetof(zt_pmsg_binary_t, data));
static_assert(offsetof(zt_sbs_t, fields) == offsetof(zt_pmsg_sbs_t, fields));
static_assert(sizeof(zt_sbs_field_t) == sizeof(zt_pmsg_sbs_field_t));
static_assert(sizeof(zt_structured_data_element_t) == sizeof(zt_pmsg_sd_elem_t));
static_assert(offsetof(zt_structured_data_element_t, value) == offsetof(zt_pmsg_sd_elem_t, value));
static_assert(offsetof(zt_structured_data_t, elements) == offsetof(zt_pmsg_sd_t, elements));
static_assert(offsetof(zt_array_t, elements) == offsetof(zt_pmsg_array_t, elements));

namespace zt::pmsg {

namespace {

// Both ranges are half open, so neighbours do not overlap: 8 bytes at 100 and an extent at 108 are
// disjoint. The addresses are compared as integers because they may belong to unrelated objects.
bool overlaps(const unsigned char *p, uint64_t n, const Extent &e)
{
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(e.data);
    return a < b + e.length && b < a + n;
}

uint64_t element_size(uint32_t t)
{
    return t == ZT_SD_PTR ? sizeof(zt_pmsg_sd_elem_t) : sizeof(zt_pmsg_value_t);
}

// The slot and data type of element i of received structured data or an array.
unsigned char *element_slot(uint32_t t, unsigned char *data, uint32_t i)
{
    // Array slots follow the 8-byte head directly, so slot 2 is at 8 + 16 = 24; an element of
    // structured data has its type and spare word before the slot, hence the extra 8.
    return data + 8 + uint64_t{i} * element_size(t) + (t == ZT_SD_PTR ? 8 : 0);
}
uint32_t element_data_type(uint32_t t, const unsigned char *data, uint32_t i)
{
    // Structured data states a type for each element, while an array's own type fixes it for all.
    return t == ZT_SD_PTR ? ld32(data + 8 + uint64_t{i} * sizeof(zt_pmsg_sd_elem_t)) : element_type(t);
}

} // namespace

// Checks a value and everything nested in it without writing to the message. A non-null cursor
// makes the pieces of one container follow each other, dest is the slot that placing will
// overwrite, and packed gathers the rounded size the data would take if strings grew by mult.
// After a failure packed may hold a partial sum.
int check_value(uint32_t t, bool nested, const unsigned char *slot, Msg m, uint64_t mult,
                const unsigned char *dest, uint64_t *cursor, uint64_t *packed)
{
    if (int rc = check_type(t, nested))
        return rc;
    if (!is_pointer(t))
        return ZT_PMSG_OK;
    Extent e{};
    if (int rc = anchored(slot, m.base, m.length, &e))
        return rc;
    // Each piece must start at or after the end of the previous one; gaps are allowed. In an array
    // of two strings the cursor starts at 24; a first string at 24 with length 8 moves it to 32,
    // and a second one at 24 is then refused.
    if (cursor != nullptr) {
        uint32_t off = ld32(slot);
        if (off < *cursor)
            return ZT_PMSG_NO_ROOM;
        *cursor = uint64_t{off} + e.length;
    }
    // Writing the 8-byte client pointer over the value's own data would destroy what was just
    // checked.
    if (dest != nullptr && overlaps(dest, 8, e))
        return ZT_PMSG_NO_ROOM;
    if (nested && refused_in_sd(t))
        return ZT_PMSG_NOT_IN_SD;
    // The counts, lengths and element slots below are read without further bounds checks, so this
    // has to come first.
    if (int rc = check_fixed_part(t, e))
        return rc;
    switch (t) {
    case ZT_CHAR_PTR: {
        uint32_t n;
        // The length excludes the terminator, which is added once and not multiplied: 10
        // characters with mult 1 give 11, rounded to 16.
        if (int rc = string_length(e, &n))
            return rc;
        *packed += round8(n * mult + 1);
        return ZT_PMSG_OK;
    }
    case ZT_BINARY_PTR:
    case ZT_SBS_PTR:
        *packed += round8(4 + uint64_t{ld32(e.data)});
        return ZT_PMSG_OK;
    case ZT_RSRC_HANDLE_PTR:
        *packed += 24;
        return ZT_PMSG_OK;
    default:
        break;
    }
    uint32_t n = ld32(e.data);
    uint64_t fixed = 8 + n * element_size(t);
    *packed += fixed;
    bool sd = t == ZT_SD_PTR;
    if (!sd && !is_pointer(element_type(t)))
        return ZT_PMSG_OK; // numeric slots hold nothing to check
    // Starting behind the fixed part keeps nested data off the element slots, which placing
    // rewrites.
    uint64_t inner = fixed;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char *s = element_slot(t, e.data, i);
        // The extent takes the role of the message, so nested anchors count from the container's
        // first byte and cannot leave it. The slot is also the destination, because elements are
        // placed in place even when the outer value is not.
        if (int rc = check_value(element_data_type(t, e.data, i), sd, s, Msg{e.data, e.length}, mult,
                                 s, &inner, packed))
            return rc;
    }
    return ZT_PMSG_OK;
}

namespace {

// The first comparison guards the unsigned subtraction against wrapping. With base 1000 and length
// 100, 1099 is inside and 1100 outside; with length 0 every address is outside.
bool outside(const void *p, Msg m)
{
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(m.base);
    return a < b || a - b >= m.length;
}

// Writes the client pointer of a checked value into `dest` (which is `slot` in place).
// `top` is the whole message, against which anything allocated on the way is released
// again on a failure.
int place_value(cu_iconv_t conv, uint32_t t, unsigned char *dest, const unsigned char *slot,
                Msg m, bool in_place, Msg top)
{
    if (!is_pointer(t)) {
        // A value in place already has its final bytes; otherwise source and destination may
        // overlap, hence memmove.
        if (!in_place)
            memmove(dest, slot, 8);
        return ZT_PMSG_OK;
    }
    Extent e{};
    // The result is ignored because check_value has already accepted this same anchor; place_value
    // must not be called without that check.
    anchored(slot, m.base, m.length, &e);
    void *ptr = e.data;
    if (t == ZT_CHAR_PTR) {
        if (conv != nullptr) {
            uint32_t n = 0;
            string_length(e, &n);
            char *o = nullptr;
            // The terminator is converted along with the text, so the result is terminated too.
            unsigned int in_length = n + 1, out_length = 0;
            // In place: a string that needs no conversion, or whose conversion fits, stays
            // in the message; only a longer one is allocated.
            int rc = cu_iconv_str_1(conv, 1, reinterpret_cast<char *>(e.data), &in_length, &o,
                                    &out_length);
            if (rc == CU_ICONV_NO_MEMORY)
                return ZT_PMSG_NO_MEMORY;
            if (rc != CU_ICONV_OK)
                return iconv_result(rc, ZT_PMSG_FAILED);
            // May point into the message or to allocated memory; free_value later tells them apart
            // by address alone.
            ptr = o;
        }
    } else if (t == ZT_SD_PTR || (is_array(t) && is_pointer(element_type(t)))) {
        uint32_t n = ld32(e.data);
        for (uint32_t i = 0; i < n; ++i) {
            unsigned char *s = element_slot(t, e.data, i);
            uint32_t et = element_data_type(t, e.data, i);
            // Elements are finished before the container's pointer is written. If element i fails,
            // it has released its own nested strings, so only the i elements before it are undone
            // here, measured against the whole message so that strings still lying in it are not
            // freed.
            if (int rc = place_value(conv, et, s, s, Msg{e.data, e.length}, true, top)) {
                Records done = t == ZT_SD_PTR ? sd_elements(e.data) : array_elements(e.data, t);
                uint32_t ignored;
                free_records(t == ZT_SD_PTR, done, i, top, &ignored);
                return rc;
            }
        }
    }
    // Written last, so a value that failed still has its anchor in its own slot.
    stptr(dest, ptr);
    return ZT_PMSG_OK;
}

int client_records(cu_iconv_t conv, bool nested, const Records &rec, uint32_t count,
                   const unsigned char *slots, uint32_t slot_stride, uint32_t slot_offset, Msg m,
                   uint32_t *done)
{
    *done = 0;
    // In place means that records and slots agree in start, stride and offset; sharing the buffer
    // in another arrangement does not count.
    bool in_place = rec.first == slots && rec.stride == slot_stride && rec.value_offset == slot_offset;
    if (in_place && !zt_pmsg_value_compat)
        return ZT_PMSG_IN_PLACE;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t t = rec.type(i);
        unsigned char *dest = rec.value(i);
        const unsigned char *slot = slots + uint64_t{i} * slot_stride + slot_offset;
        uint64_t packed = 0;
        // No cursor is passed, so separate values may lie in any order in the message; the packed
        // size is not used here.
        int rc = check_value(t, nested, slot, m, 1, dest, nullptr, &packed);
        if (rc == ZT_PMSG_OK)
            rc = place_value(conv, t, dest, slot, m, in_place, m);
        // The values before i stay placed, and done tells the caller how many to release with
        // zt_pmsg_free_client_values_1.
        if (rc != ZT_PMSG_OK) {
            *done = i;
            return rc;
        }
    }
    *done = count;
    return ZT_PMSG_OK;
}

int free_value(bool nested, uint32_t t, unsigned char *value, Msg m)
{
    if (int rc = check_type(t, nested))
        return rc;
    if (nested && refused_in_sd(t))
        return ZT_PMSG_NOT_IN_SD;
    // Placing never allocates for these types, so there is nothing to release, wherever the
    // pointer leads.
    if (!is_pointer(t) || t == ZT_RSRC_HANDLE_PTR || t == ZT_SBS_PTR)
        return ZT_PMSG_OK;
    unsigned char *p = ldptr<unsigned char>(value);
    if (p == nullptr)
        return ZT_PMSG_OK;
    uint32_t done;
    // Nested values go first, because the container's count and slots must still be readable to
    // find them.
    if (t == ZT_SD_PTR) {
        if (int rc = free_records(true, sd_elements(p), ld32(p), m, &done))
            return rc;
    } else if (is_array(t) && is_pointer(element_type(t))) {
        if (int rc = free_records(false, array_elements(p, t), ld32(p), m, &done))
            return rc;
    }
    // Only memory outside the message is freed, and its slot is cleared so that a repeated call
    // finds null; a pointer into the message stays as it is.
    if (outside(p, m)) {
        free(p);
        stptr(value, nullptr);
    }
    return ZT_PMSG_OK;
}

} // namespace

// Stops at the first record that is refused; done then gives its index, and the records before it
// have been released.
int free_records(bool nested, const Records &r, uint32_t count, Msg m, uint32_t *done)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (int rc = free_value(nested, r.type(i), r.value(i), m)) {
            *done = i;
            return rc;
        }
    }
    *done = count;
    return ZT_PMSG_OK;
}

} // namespace zt::pmsg

using namespace zt::pmsg;

extern "C" {

ZT_EXPORT int zt_pmsg_build_conv_client_values_1(cu_iconv_t conv, int nested, zt_data_type_t type,
                                                 zt_uint32_t count, void *first, zt_uint32_t stride,
                                                 zt_uint32_t value_offset, const void *slots,
                                                 zt_uint32_t slot_stride, zt_uint32_t slot_offset,
                                                 zt_uint32_t type_offset, void *base,
                                                 zt_uint32_t length, zt_uint32_t *done)
{
    return client_records(conv, nested != 0, records(first, stride, value_offset, type_offset, type),
                          count, static_cast<const unsigned char *>(slots), slot_stride, slot_offset,
                          Msg{static_cast<unsigned char *>(base), length}, done);
}

ZT_EXPORT int zt_pmsg_build_conv_client_value_1(cu_iconv_t conv, int nested, zt_data_type_t type,
                                                zt_value_t *value, const zt_pmsg_value_t *slot,
                                                void *base, zt_uint32_t length)
{
    // A single value has no type field beside it, so its type has to be given by the caller.
    if (type == ZT_UNKNOWN)
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    zt_uint32_t done;
    // Both sides are described as one 8-byte record at offset 0, so passing the same address for
    // value and slot builds in place.
    return zt_pmsg_build_conv_client_values_1(conv, nested, type, 1, value, 8, 0, slot, 8, 0, 0, base,
                                              length, &done);
}

ZT_EXPORT int zt_pmsg_build_conv_client_sd_1(cu_iconv_t conv, zt_structured_data_t **sd,
                                             const zt_pmsg_value_t *slot, void *base,
                                             zt_uint32_t length)
{
    // A null anchor stands for absent structured data and becomes a null pointer, not an error.
    if (ld32(&slot->val_anchor.offset) == ZT_PMSG_NULL_OFFSET) {
        stptr(sd, nullptr);
        return ZT_PMSG_OK;
    }
    return zt_pmsg_build_conv_client_value_1(conv, 0, ZT_SD_PTR, reinterpret_cast<zt_value_t *>(sd),
                                             slot, base, length);
}

ZT_EXPORT int zt_pmsg_client_values_built_conv_without_alloc_1(int strings_converted)
{
    bool compatible = zt_pmsg_value_compat == 1 && zt_pmsg_binary_compat == 1 && zt_pmsg_sbs_compat == 1 &&
                      zt_pmsg_sd_compat == 1 && zt_pmsg_array_compat == 1;
    // Converting strings may allocate for a result longer than its source, so compatible layouts
    // alone are not enough.
    return compatible && strings_converted == 0;
}

ZT_EXPORT int zt_pmsg_free_client_values_1(int nested, zt_data_type_t type, zt_uint32_t count,
                                           void *first, zt_uint32_t stride, zt_uint32_t value_offset,
                                           zt_uint32_t type_offset, const void *base,
                                           zt_uint32_t length, zt_uint32_t *done)
{
    // The cast drops const only to fill Msg; releasing uses the base for address comparison and
    // does not write through it.
    return free_records(nested != 0, records(first, stride, value_offset, type_offset, type), count,
                        Msg{static_cast<unsigned char *>(const_cast<void *>(base)), length}, done);
}

ZT_EXPORT int zt_pmsg_free_client_value_1(int nested, zt_data_type_t type, zt_value_t *value,
                                          const void *base, zt_uint32_t length)
{
    if (type == ZT_UNKNOWN)
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    zt_uint32_t done;
    return zt_pmsg_free_client_values_1(nested, type, 1, value, 8, 0, 0, base, length, &done);
}

ZT_EXPORT int zt_pmsg_free_client_sd_1(zt_structured_data_t **sd, const void *base,
                                       zt_uint32_t length)
{
    if (ldptr<void>(sd) == nullptr)
        return ZT_PMSG_OK;
    int rc = zt_pmsg_free_client_value_1(0, ZT_SD_PTR, reinterpret_cast<zt_value_t *>(sd), base,
                                         length);
    // Structured data that lies in the message keeps its pointer in free_value, so it is cleared
    // here for both cases.
    if (rc == ZT_PMSG_OK)
        stptr(sd, nullptr);
    return rc;
}

} // extern "C"
