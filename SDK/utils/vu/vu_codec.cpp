// Values in update buffers: the sizing rule, packing, and bounded decoding.
//
// Values are packed back to back; the sizing rule may reserve more than the packed
// bytes (an empty string packs as 4 bytes but is sized 8), so every length field counts
// by the rule, the slack is zero, and readers step by the lengths rather than by what
// they decoded. Decoding checks every count and length against the bytes left before
// touching them; strings, binaries and handles point into the buffer, arrays and
// structured data are allocated.
#include <errno.h>
#include <string.h>

#include <cu_rsrc_hndl.h>

#include "vu_internal.h"

namespace zt::vu {

namespace {

// Decoded strings of length zero point here, because pack_string writes no terminator for them and
// so leaves no byte in the buffer to point at.
char empty_text[] = "";

// This test and scalar8 are shared by sizing, packing and decoding, so moving a type between them
// changes all three together.
bool scalar4(uint32_t t)
{
    return t == ZT_INT32 || t == ZT_UINT32 || t == ZT_FLOAT32;
}

bool scalar8(uint32_t t)
{
    return t == ZT_INT64 || t == ZT_UINT64 || t == ZT_FLOAT64;
}

// Counts the length word plus the text and its terminator rounded up to 4: "abcd" gives 4 + 8 =
// 12. A null string is the length word alone, which is also all that pack_string writes for it.
uint64_t string_size(const char *s)
{
    return s ? 4 + round_up4(static_cast<uint64_t>(strlen(s)) + 1) : 4;
}

// A 5-byte binary gives 13 & ~3 = 12, just what pack_binary writes; a 4-byte one also gives 12
// although it packs into 8, which is slack. Widening before the addition keeps a length near the
// 32-bit limit from wrapping.
uint64_t binary_size(const zt_binary_t *b)
{
    return b ? ((static_cast<uint64_t>(b->length) + 8) & ~uint64_t{3}) : 4;
}

void pack_string(Writer &w, const char *s)
{
    const size_t n = s ? strlen(s) : 0;
    w.put32(static_cast<uint32_t>(n));
    // Null and empty strings leave the same single zero word, so the reader cannot tell them apart
    // and decodes both as an empty string.
    if (n > 0) {
        w.put(s, n + 1);
        w.pad4();
    }
}

void pack_binary(Writer &w, const zt_binary_t *b)
{
    if (!b) {
        w.put32(0);
        return;
    }
    // The data must follow its length word directly: unpack_value hands out a zt_binary_t pointer
    // aimed at this word.
    w.put32(b->length);
    w.put(b->data, b->length);
    w.pad4();
}

void pack_handle(Writer &w, const zt_resource_handle_t *h)
{
    // A null handle is replaced by the invalid handle, so a handle takes the same space either way
    // and value_size can count it without looking at the pointer.
    w.put(h ? h : cu_ptr_invld_rsrc_hndl_1, sizeof(zt_resource_handle_t));
}

// Always returns false, so a check can report and leave in one statement. Callers pass EINVAL for
// malformed input and -1 for a failed allocation; in_sd only picks the routine name reported.
bool fail(DecodeError &err, int code, bool in_sd)
{
    err.code = code;
    err.routine = in_sd ? "unpack_sd" : "unpack_values";
    return false;
}

} // namespace

// Recurses with value_size over the elements. *nested is only ever set, never cleared, so the
// caller must start it at false. Once it is set the total is incomplete, because a nested element
// adds nothing, not even its type word.
uint64_t sd_size(const zt_structured_data_t *sd, bool *nested)
{
    if (!sd || sd->element_count == 0)
        return 4;
    uint64_t n = 4;
    for (uint32_t i = 0; i < sd->element_count; ++i) {
        const zt_structured_data_element_t &e = sd->elements[i];
        if (e.data_type == ZT_SD_PTR || e.data_type == ZT_SD_PTR_ARRAY)
            *nested = true;
        else
            n += 4 + value_size(e.data_type, e.value, nested);
    }
    return n;
}

// Must count at least what pack_value writes for the same type and value; a change to either one
// has to be matched in the other.
uint64_t value_size(zt_data_type_t type, const zt_value_t &v, bool *nested)
{
    if (scalar4(type))
        return 4;
    if (scalar8(type))
        return 8;
    const zt_array_t *a = v.ptr_array;
    switch (type) {
    case ZT_CHAR_PTR:
        return string_size(v.ptr_char);
    case ZT_BINARY_PTR:
        return binary_size(v.ptr_binary);
    case ZT_RSRC_HANDLE_PTR:
        return 20;
    case ZT_SD_PTR:
        return sd_size(v.ptr_sd, nested);
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_FLOAT32_ARRAY:
        return a ? 4 + 4 * static_cast<uint64_t>(a->element_count) : 4;
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT64_ARRAY:
        return a ? 4 + 8 * static_cast<uint64_t>(a->element_count) : 4;
    case ZT_RSRC_HANDLE_PTR_ARRAY:
        return a ? 4 + 20 * static_cast<uint64_t>(a->element_count) : 4;
    case ZT_CHAR_PTR_ARRAY:
    case ZT_BINARY_PTR_ARRAY:
    case ZT_SD_PTR_ARRAY: {
        if (!a)
            return 4;
        uint64_t n = 4;
        for (uint32_t i = 0; i < a->element_count; ++i) {
            const zt_value_t &e = a->elements[i];
            // A null element costs only its length word. A binary element is charged 4 on top of
            // binary_size, so 5 bytes of data count as 4 + 12 = 16 but pack into 12.
            if (type == ZT_CHAR_PTR_ARRAY)
                n += 4 + (e.ptr_char ? round_up4(static_cast<uint64_t>(strlen(e.ptr_char)) + 1) : 0);
            else if (type == ZT_BINARY_PTR_ARRAY)
                n += 4 + (e.ptr_binary ? binary_size(e.ptr_binary) : 0);
            else
                n += sd_size(e.ptr_sd, nested);
        }
        return n;
    }
    // Other types have no size; pack_value writes nothing for them and unpack_value reads nothing,
    // so the three stay in step.
    default:
        return 0;
    }
}

// Writes a count, then a type word and a value per element. Nesting is not tested here; sd_size
// reports it through *nested, so a caller that refuses nesting must look at that flag before
// packing.
void pack_sd(Writer &w, const zt_structured_data_t *sd)
{
    if (!sd) {
        w.put32(0);
        return;
    }
    w.put32(sd->element_count);
    for (uint32_t i = 0; i < sd->element_count; ++i) {
        const zt_structured_data_element_t &e = sd->elements[i];
        w.put32(static_cast<uint32_t>(e.data_type));
        pack_value(w, e.data_type, e.value);
    }
}

void pack_value(Writer &w, zt_data_type_t type, const zt_value_t &v)
{
    if (scalar4(type)) {
        w.put(&v, 4);
        return;
    }
    if (scalar8(type)) {
        w.put(&v, 8);
        return;
    }
    const zt_array_t *a = v.ptr_array;
    switch (type) {
    case ZT_CHAR_PTR:
        pack_string(w, v.ptr_char);
        return;
    case ZT_BINARY_PTR:
        pack_binary(w, v.ptr_binary);
        return;
    case ZT_RSRC_HANDLE_PTR:
        pack_handle(w, v.ptr_rsrc_handle);
        return;
    case ZT_SD_PTR:
        pack_sd(w, v.ptr_sd);
        return;
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT64_ARRAY:
    case ZT_CHAR_PTR_ARRAY:
    case ZT_BINARY_PTR_ARRAY:
    case ZT_RSRC_HANDLE_PTR_ARRAY:
    case ZT_SD_PTR_ARRAY: {
        // A null array is written like an empty one, and decodes as an allocated array with no
        // elements.
        if (!a) {
            w.put32(0);
            return;
        }
        w.put32(a->element_count);
        // Maps the array type to its element type, so each element is packed by the same code as a
        // single value.
        const auto base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (uint32_t i = 0; i < a->element_count; ++i)
            pack_value(w, base, a->elements[i]);
        return;
    }
    default:
        return;
    }
}

// ---- Decoding ----------------------------------------------------------------------

bool unpack_sd(Reader &r, zt_structured_data_t **out, Owned &owned, DecodeError &err)
{
    *out = nullptr;
    uint32_t count;
    if (!r.get32(count))
        return fail(err, EINVAL, true);
    // Each element needs at least its 4-byte type.
    if (count > r.left() / 4)
        return fail(err, EINVAL, true);
    // Room for one element is kept even when the count is zero. The multiplication is bounded,
    // since the count was just limited by the bytes that remain.
    const size_t bytes = offsetof(zt_structured_data_t, elements) +
                         sizeof(zt_structured_data_element_t) * (count ? count : 1);
    // The block belongs to owned, so the failure paths below free nothing themselves; *out stays
    // null until every element has decoded.
    auto *sd = static_cast<zt_structured_data_t *>(owned.alloc(bytes));
    if (!sd)
        return fail(err, -1, true);
    sd->element_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type;
        if (!r.get32(type) || type > ZT_DATA_TYPE_MAX)
            return fail(err, EINVAL, true);
        sd->elements[i].data_type = static_cast<zt_data_type_t>(type);
        if (!unpack_value(r, type, sd->elements[i].value, owned, err, true))
            return false;
    }
    *out = sd;
    return true;
}

// On success r stands just past the bytes this value used. in_sd says the value is an element of
// structured data, which makes the structured types an error and names unpack_sd in failures.
bool unpack_value(Reader &r, uint32_t type, zt_value_t &out, Owned &owned, DecodeError &err,
                  bool in_sd)
{
    // Clearing first leaves the bytes beyond a 4-byte scalar at zero, and gives a defined value to
    // types that carry no data.
    out = zt_value_t{};
    if (scalar4(type))
        return r.get(&out, 4) || fail(err, EINVAL, in_sd);
    if (scalar8(type))
        return r.get(&out, 8) || fail(err, EINVAL, in_sd);
    switch (type) {
    case ZT_CHAR_PTR: {
        uint32_t n;
        if (!r.get32(n))
            return fail(err, EINVAL, in_sd);
        if (n == 0) {
            out.ptr_char = empty_text;
            return true;
        }
        // A length of 5 needs 6 bytes with its terminator, so room is 8. The sum is done in 64
        // bits because n + 1 could wrap in 32.
        const uint64_t room = round_up4(static_cast<uint64_t>(n) + 1);
        // The order matters: only after room is known to fit may the byte at n be read. Requiring
        // zero there lets users treat the pointer as a C string.
        if (room > r.left() || r.here()[n] != 0)
            return fail(err, EINVAL, in_sd);
        out.ptr_char = const_cast<char *>(reinterpret_cast<const char *>(r.here()));
        r.skip(room);
        return true;
    }
    case ZT_BINARY_PTR: {
        // Taken before the length is read, because the resulting zt_binary_t starts at the length
        // word and not at the data.
        const uint8_t *at = r.here();
        uint32_t m;
        if (!r.get32(m))
            return fail(err, EINVAL, in_sd);
        const uint64_t room = round_up4(static_cast<uint64_t>(m));
        if (room > r.left())
            return fail(err, EINVAL, in_sd);
        out.ptr_binary = reinterpret_cast<zt_binary_t *>(const_cast<uint8_t *>(at));
        r.skip(room);
        return true;
    }
    case ZT_RSRC_HANDLE_PTR:
        if (r.left() < sizeof(zt_resource_handle_t))
            return fail(err, EINVAL, in_sd);
        out.ptr_rsrc_handle =
            reinterpret_cast<zt_resource_handle_t *>(const_cast<uint8_t *>(r.here()));
        r.skip(sizeof(zt_resource_handle_t));
        return true;
    case ZT_SD_PTR:
        // Structured data never nests: refusing it also bounds the recursion.
        if (in_sd)
            return fail(err, EINVAL, true);
        return unpack_sd(r, &out.ptr_sd, owned, err);
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT64_ARRAY:
    case ZT_CHAR_PTR_ARRAY:
    case ZT_BINARY_PTR_ARRAY:
    case ZT_RSRC_HANDLE_PTR_ARRAY:
    case ZT_SD_PTR_ARRAY: {
        if (type == ZT_SD_PTR_ARRAY && in_sd)
            return fail(err, EINVAL, true);
        uint32_t count;
        if (!r.get32(count))
            return fail(err, EINVAL, in_sd);
        // Every element takes at least 4 bytes.
        if (count > r.left() / 4)
            return fail(err, EINVAL, in_sd);
        // The count check above also bounds this size. It is only a lower limit for wider
        // elements, whose own reads still check the bytes left.
        const size_t bytes = offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (count ? count : 1);
        auto *a = static_cast<zt_array_t *>(owned.alloc(bytes));
        if (!a)
            return fail(err, -1, in_sd);
        a->element_count = count;
        const uint32_t base = static_cast<uint32_t>(cu_dtc_base_types_1[type]);
        for (uint32_t i = 0; i < count; ++i) {
            // Structured elements go straight to unpack_sd; this is reached only with in_sd false,
            // since the array type was refused above otherwise.
            if (base == ZT_SD_PTR) {
                if (!unpack_sd(r, &a->elements[i].ptr_sd, owned, err))
                    return false;
            } else if (!unpack_value(r, base, a->elements[i], owned, err, in_sd)) {
                return false;
            }
        }
        out.ptr_array = a;
        return true;
    }
    default:
        return true;
    }
}

} // namespace zt::vu
