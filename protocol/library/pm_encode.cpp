// From client values to their protocol form: sizing the variable data, then building
// the slots and appending the data at the message's next free offset. Structured data
// and arrays are built as nested record arrays whose anchors count from their own first
// byte, so one recursive walk serves every level.
#include "pm_internal.h"

#include <cstdlib>

namespace zt::pmsg {
namespace {

// Declared ahead because size_value and size_records call each other, one level deeper for each
// container.
int size_records(uint64_t mult, bool nested, const Records &r, uint32_t count, uint64_t *total,
                 uint32_t *done);

// The variable data that one client value needs.
int size_value(uint64_t mult, bool nested, uint32_t t, const unsigned char *slot, uint64_t *size)
{
    *size = 0;
    if (int rc = check_type(t, nested))
        return rc;
    if (!is_pointer(t))
        return ZT_PMSG_OK;
    const unsigned char *p = ldptr<const unsigned char>(slot);
    // A null pointer is an error for every pointer type; absent structured data is handled
    // earlier, by the exported functions for it.
    if (p == nullptr)
        return ZT_PMSG_NULL_POINTER;
    switch (t) {
    // Each byte may grow to mult bytes, and the terminator is added once: "abc" with mult 3 needs
    // 10 bytes, rounded to 16.
    case ZT_CHAR_PTR:
        *size = round8(strlen(reinterpret_cast<const char *>(p)) * mult + 1);
        return ZT_PMSG_OK;
    case ZT_BINARY_PTR:
        *size = round8(4 + uint64_t{ld32(p)});
        return ZT_PMSG_OK;
    // The handle's 20 bytes, two 16-bit and four 32-bit fields, rounded up to a multiple of 8.
    case ZT_RSRC_HANDLE_PTR:
        *size = 24;
        return ZT_PMSG_OK;
    case ZT_SBS_PTR: {
        // The length is signed here, and it is tested before nesting, so a negative one is
        // reported as such even inside structured data.
        int32_t n = static_cast<int32_t>(ld32(p));
        if (n < 0)
            return ZT_PMSG_NEGATIVE_SBS;
        if (nested)
            return ZT_PMSG_NOT_IN_SD;
        *size = round8(4 + uint64_t(n));
        return ZT_PMSG_OK;
    }
    default:
        break;
    }
    if (nested && refused_in_sd(t))
        return ZT_PMSG_NOT_IN_SD;
    uint32_t n = ld32(p), done;
    uint64_t inner = 0;
    // The const is cast away only because Records takes a mutable pointer; sizing does not write
    // to the client's data.
    Records elements = t == ZT_SD_PTR ? sd_elements(const_cast<unsigned char *>(p))
                                      : array_elements(const_cast<unsigned char *>(p), t);
    // Fixed part and nested sizes are both multiples of 8, so the sum needs no rounding. An array
    // of "ab" and "abcdefgh" with mult 1 takes 8 + 16 for the fixed part, then 8 and 16 for the
    // strings: 48 bytes.
    uint64_t each = t == ZT_SD_PTR ? sizeof(zt_pmsg_sd_elem_t) : sizeof(zt_pmsg_value_t);
    if (int rc = size_records(mult, t == ZT_SD_PTR, elements, n, &inner, &done))
        return rc;
    *size = 8 + each * n + inner;
    return ZT_PMSG_OK;
}

int size_records(uint64_t mult, bool nested, const Records &r, uint32_t count, uint64_t *total,
                 uint32_t *done)
{
    // Adds to total without clearing it, so the caller must start it at 0.
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t s;
        int rc = size_value(mult, nested, r.type(i), r.value(i), &s);
        // Nothing larger than a message can be built; stop before the sum could wrap.
        if (rc == ZT_PMSG_OK && *total + s > UINT32_MAX)
            rc = ZT_PMSG_NO_ROOM;
        // The total keeps the sizes of the records before i, matching the count in done.
        if (rc != ZT_PMSG_OK) {
            *done = i;
            return rc;
        }
        *total += s;
    }
    *done = count;
    return ZT_PMSG_OK;
}

// The message being built: `next` is the next free offset from `base`, `size` the room.
struct Out {
    // Anchors count from here: the message at the top level, the container's first byte for nested
    // data.
    unsigned char *base;
    uint32_t size;
    // Never above size while values are built, so that size - next, the room left, cannot wrap.
    uint32_t next;
};

int build_records(cu_iconv_t conv, bool nested, const Records &in, uint32_t count,
                  unsigned char *slots, uint32_t slot_stride, uint32_t slot_offset, Out &out,
                  uint32_t *done);

// Writes the fixed part of structured data or an array at `at`: the count and spare word
// of the client's, and each element's type and spare word with a zero slot, so that no
// client pointer ever lands in a message.
void copy_fixed_part(uint32_t t, unsigned char *at, const unsigned char *p, uint32_t n)
{
    // The caller must have checked the room for the head and all n elements. The zeros also remain
    // in the slots that are not reached when building stops early.
    st32(at, n);
    st32(at + 4, ld32(p + 4));
    if (t == ZT_SD_PTR) {
        for (uint64_t i = 0; i < n; ++i) {
            unsigned char *e = at + 8 + i * sizeof(zt_pmsg_sd_elem_t);
            const unsigned char *c = p + 8 + i * sizeof(zt_pmsg_sd_elem_t);
            memcpy(e, c, 8);
            memset(e + 8, 0, 8);
        }
    } else {
        memset(at + 8, 0, uint64_t{n} * sizeof(zt_pmsg_value_t));
    }
}

int build_value(cu_iconv_t conv, bool nested, uint32_t t, const unsigned char *value,
                unsigned char *slot, Out &out)
{
    if (int rc = check_type(t, nested))
        return rc;
    if (!is_pointer(t)) {
        // A value of this type has no content, so whatever bytes the client left in it are kept
        // out of the message.
        if (t == ZT_NONE)
            memset(slot, 0, 8);
        else
            memmove(slot, value, 8);
        // Only the slot was filled; a value without a pointer takes no variable data and leaves
        // next alone.
        return ZT_PMSG_OK;
    }
    // Read before the slot is written, so value and slot may be the same 8 bytes.
    const unsigned char *p = ldptr<const unsigned char>(value);
    if (p == nullptr)
        return ZT_PMSG_NULL_POINTER;

    uint32_t start = out.next;
    // Cannot wrap, because build_records refuses a next beyond size and each value checks its
    // extent before moving next.
    uint32_t room = out.size - start;
    unsigned char *at = out.base + start;
    uint64_t used; // bytes written from `at`, nested data included
    switch (t) {
    case ZT_CHAR_PTR:
        if (conv != nullptr) {
            char *o = reinterpret_cast<char *>(at);
            // The converter writes straight into the free space: out_length goes in as the room
            // and comes back as the number of bytes written.
            unsigned int in_length = 0, out_length = room;
            int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(reinterpret_cast<const char *>(p)),
                                    &in_length, &o, &out_length);
            if (rc != CU_ICONV_OK)
                return iconv_result(rc, ZT_PMSG_NO_ROOM);
            used = out_length;
        } else {
            used = strlen(reinterpret_cast<const char *>(p)) + 1;
            if (used > room)
                return ZT_PMSG_NO_ROOM;
            memcpy(at, p, used);
        }
        break;
    case ZT_BINARY_PTR:
    case ZT_SBS_PTR: {
        uint32_t n = ld32(p);
        if (t == ZT_SBS_PTR) {
            if (static_cast<int32_t>(n) < 0)
                return ZT_PMSG_NEGATIVE_SBS;
            if (nested)
                return ZT_PMSG_NOT_IN_SD;
        }
        // Summed in 64 bits, because in 32 bits a length of 0xFFFFFFFE plus 4 would wrap to 2 and
        // pass the test below.
        used = 4 + uint64_t{n};
        if (used > room)
            return ZT_PMSG_NO_ROOM;
        memcpy(at, p, used);
        break;
    }
    case ZT_RSRC_HANDLE_PTR:
        used = sizeof(zt_resource_handle_t);
        if (used > room)
            return ZT_PMSG_NO_ROOM;
        memcpy(at, p, used);
        break;
    default: { // structured data and arrays
        if (nested && refused_in_sd(t))
            return ZT_PMSG_NOT_IN_SD;
        uint32_t n = ld32(p);
        bool sd = t == ZT_SD_PTR;
        // The fixed part must fit as a whole before copy_fixed_part writes it; the nested data is
        // checked piece by piece as it is appended.
        uint64_t fixed = 8 + uint64_t{n} * (sd ? sizeof(zt_pmsg_sd_elem_t) : sizeof(zt_pmsg_value_t));
        if (fixed > room)
            return ZT_PMSG_NO_ROOM;
        copy_fixed_part(t, at, p, n);
        // Nested data is appended behind the fixed part and counted from the container's start.
        // For an array of "ab" and "abcdefgh" at offset 96, the inner anchors are 24 with length 8
        // and 32 with length 16; inner.next ends at 48, so the outer anchor is 96 with length 48.
        Out inner{at, room, static_cast<uint32_t>(fixed)};
        uint32_t done;
        Records elements = sd ? sd_elements(const_cast<unsigned char *>(p))
                              : array_elements(const_cast<unsigned char *>(p), t);
        // Both calls start behind the 8-byte head; in structured data the slot lies another 8
        // bytes into each element, after its type.
        int rc = sd ? build_records(conv, true, elements, n, at + 8, sizeof(zt_pmsg_sd_elem_t), 8,
                                    inner, &done)
                    : build_records(conv, false, elements, n, at + 8, sizeof(zt_pmsg_value_t), 0,
                                    inner, &done);
        // out.next has not moved yet, so the partly built container stays in unclaimed space and
        // the next value may overwrite it.
        if (rc != ZT_PMSG_OK)
            return rc;
        used = inner.next;
        break;
    }
    }
    uint64_t extent = round8(used);
    // Needed in addition to the earlier checks, because rounding can exceed the room: 13 bytes fit
    // into 14, but their extent of 16 does not.
    if (extent > room)
        return ZT_PMSG_NO_ROOM;
    // The padding belongs to the anchored extent, so it is cleared to keep old buffer contents out
    // of the message.
    memset(at + used, 0, extent - used);
    st32(slot, start);
    st32(slot + 4, static_cast<uint32_t>(extent));
    // Advancing by a multiple of 8 keeps later data aligned relative to base if the first free
    // offset was.
    out.next = static_cast<uint32_t>(start + extent);
    return ZT_PMSG_OK;
}

int build_records(cu_iconv_t conv, bool nested, const Records &in, uint32_t count,
                  unsigned char *slots, uint32_t slot_stride, uint32_t slot_offset, Out &out,
                  uint32_t *done)
{
    *done = 0;
    // A start beyond the end is a caller's mistake and not a lack of room, so it has its own code;
    // it is tested even when count is 0.
    if (out.next > out.size)
        return ZT_PMSG_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char *slot = slots + uint64_t{i} * slot_stride + slot_offset;
        // The values before i stay complete in the message and out.next lies behind them, so done
        // and next agree.
        if (int rc = build_value(conv, nested, in.type(i), in.value(i), slot, out)) {
            *done = i;
            return rc;
        }
    }
    *done = count;
    return ZT_PMSG_OK;
}

// A multiplier of 0 counts as 1; otherwise strings would be sized for their terminator alone.
uint64_t multiplier(zt_uint16_t m) { return m == 0 ? 1 : m; }

} // namespace
} // namespace zt::pmsg

using namespace zt::pmsg;

extern "C" {

ZT_EXPORT int zt_pmsg_size_conv_protocol_values_1(zt_uint16_t mult, int nested, zt_data_type_t type,
                                                  zt_uint32_t count, const void *first,
                                                  zt_uint32_t stride, zt_uint32_t value_offset,
                                                  zt_uint32_t type_offset, zt_uint32_t *size,
                                                  zt_uint32_t *done)
{
    uint64_t total = 0;
    // size_records keeps the total within 32 bits, so the narrowing below loses nothing. After a
    // failure the size covers the records before the failing one.
    int rc = size_records(multiplier(mult), nested != 0,
                          records(first, stride, value_offset, type_offset, type), count, &total,
                          done);
    *size = static_cast<zt_uint32_t>(total);
    return rc;
}

ZT_EXPORT int zt_pmsg_size_conv_protocol_value_1(zt_uint16_t mult, int nested, zt_data_type_t type,
                                                 const zt_value_t *value, zt_uint32_t *size)
{
    *size = 0;
    // There is no type field beside a single value that could supply the type, so ZT_UNKNOWN is
    // refused.
    if (type == ZT_UNKNOWN)
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    zt_uint32_t done;
    return zt_pmsg_size_conv_protocol_values_1(mult, nested, type, 1, value, 8, 0, 0, size, &done);
}

ZT_EXPORT int zt_pmsg_size_conv_protocol_sd_1(zt_uint16_t mult, const zt_structured_data_t *sd,
                                              zt_uint32_t *size)
{
    *size = 0;
    // Absent structured data needs no variable data, which agrees with the null anchor that
    // zt_pmsg_build_conv_protocol_sd_1 writes for it.
    if (sd == nullptr)
        return ZT_PMSG_OK;
    // The pointer is wrapped in a local value so that the single-value function can read it from a
    // slot.
    zt_value_t v;
    v.ptr_sd = const_cast<zt_structured_data_t *>(sd);
    return zt_pmsg_size_conv_protocol_value_1(mult, 0, ZT_SD_PTR, &v, size);
}

ZT_EXPORT int zt_pmsg_build_conv_protocol_values_1(cu_iconv_t conv, int nested, zt_data_type_t type,
                                                   zt_uint32_t count, const void *first,
                                                   zt_uint32_t stride, zt_uint32_t value_offset,
                                                   zt_uint32_t type_offset, void *slots,
                                                   zt_uint32_t slot_stride, zt_uint32_t slot_offset,
                                                   void *base, zt_uint32_t size,
                                                   zt_uint32_t *next_free, zt_uint32_t *done)
{
    // The free offset comes in through next_free and goes back even after a failure, then pointing
    // behind the last value that was completed.
    Out out{static_cast<unsigned char *>(base), size, *next_free};
    int rc = build_records(conv, nested != 0, records(first, stride, value_offset, type_offset, type),
                           count, static_cast<unsigned char *>(slots), slot_stride, slot_offset, out,
                           done);
    *next_free = out.next;
    return rc;
}

ZT_EXPORT int zt_pmsg_build_conv_protocol_value_1(cu_iconv_t conv, int nested, zt_data_type_t type,
                                                  const zt_value_t *value, zt_pmsg_value_t *slot,
                                                  void *base, zt_uint32_t size,
                                                  zt_uint32_t *next_free)
{
    if (type == ZT_UNKNOWN)
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    zt_uint32_t done;
    // Value and slot are each passed as one 8-byte record at offset 0; done is dropped, as the
    // return code says enough for a single value.
    return zt_pmsg_build_conv_protocol_values_1(conv, nested, type, 1, value, 8, 0, 0, slot, 8, 0,
                                                base, size, next_free, &done);
}

ZT_EXPORT int zt_pmsg_build_conv_protocol_sd_1(cu_iconv_t conv, const zt_structured_data_t *sd,
                                               zt_pmsg_value_t *slot, void *base, zt_uint32_t size,
                                               zt_uint32_t *next_free)
{
    // The null offset is what zt_pmsg_build_conv_client_sd_1 turns back into a null pointer;
    // next_free stays unchanged, since nothing is appended.
    if (sd == nullptr) {
        st32(&slot->val_anchor.offset, ZT_PMSG_NULL_OFFSET);
        st32(&slot->val_anchor.length, 0);
        return ZT_PMSG_OK;
    }
    zt_value_t v;
    v.ptr_sd = const_cast<zt_structured_data_t *>(sd);
    return zt_pmsg_build_conv_protocol_value_1(conv, 0, ZT_SD_PTR, &v, slot, base, size, next_free);
}

} // extern "C"
