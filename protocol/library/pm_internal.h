// Shared by the value and byte-order code of the protocol message library: unaligned
// loads and stores, the data-type classes, and the record-array walker. Message bytes
// and client records are never assumed aligned, so every access goes through memcpy
// (which compiles to a plain move).
#ifndef PM_INTERNAL_H
#define PM_INTERNAL_H

#include <zt_pmsg.h>

#include <cstdint>
#include <cstddef>
#include <cstring>

namespace zt::pmsg {

inline uint16_t ld16(const void *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t ld32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint64_t ld64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void st16(void *p, uint16_t v) { memcpy(p, &v, 2); }
inline void st32(void *p, uint32_t v) { memcpy(p, &v, 4); }
inline void st64(void *p, uint64_t v) { memcpy(p, &v, 8); }

template <typename T> T *ldptr(const void *p)
{
    T *v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void stptr(void *p, const void *v) { memcpy(p, &v, sizeof v); }

inline uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// A client pointer fills the whole 8-byte slot here, exactly as an anchor does.
static_assert(sizeof(void *) == sizeof(zt_pmsg_value_t));

// Classes of a data type from the utility library's table; callers check 1..22 first.
inline bool valid_type(uint32_t t) { return t >= ZT_NONE && t <= ZT_DATA_TYPE_MAX; }
inline bool is_pointer(uint32_t t) { return (cu_dtc_table_1[t] & CU_DTC_POINTER) != 0; }
inline bool is_array(uint32_t t) { return (cu_dtc_table_1[t] & CU_DTC_ARRAY) != 0; }
inline bool is_flat(uint32_t t) { return (cu_dtc_table_1[t] & CU_DTC_FLAT) != 0; }
inline bool is_numeric(uint32_t t) { return (cu_dtc_table_1[t] & CU_DTC_NUMERIC) != 0; }
inline uint32_t element_type(uint32_t t) { return static_cast<uint32_t>(cu_dtc_base_types_1[t]); }

// The type check that every value walk starts with: 0, or the code for a type outside
// 1..22 (4 inside structured data) and for ZT_NONE inside structured data. The types that
// may not stand inside structured data are refused where their data is looked at.
inline int check_type(uint32_t t, bool nested)
{
    if (!valid_type(t))
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    if (nested && t == ZT_NONE)
        return ZT_PMSG_NOT_IN_SD;
    return ZT_PMSG_OK;
}

inline bool refused_in_sd(uint32_t t)
{
    return t == ZT_SD_PTR || t == ZT_SBS_PTR || t == ZT_SD_PTR_ARRAY;
}

// Records of values at fixed offsets (see the header); the types come from one type for
// all or from each record.
struct Records {
    unsigned char *first;
    uint32_t stride;
    uint32_t value_offset;
    uint32_t type_offset;
    uint32_t type_for_all;

    unsigned char *value(uint32_t i) const { return first + uint64_t{i} * stride + value_offset; }
    uint32_t type(uint32_t i) const
    {
        return type_for_all != 0 ? type_for_all : ld32(first + uint64_t{i} * stride + type_offset);
    }
};

inline Records records(const void *first, uint32_t stride, uint32_t value_offset,
                       uint32_t type_offset, uint32_t type)
{
    return {static_cast<unsigned char *>(const_cast<void *>(first)), stride, value_offset,
            type_offset, type};
}

// The elements of structured data and of arrays as record arrays.
inline Records sd_elements(unsigned char *sd)
{
    return {sd + 8, sizeof(zt_pmsg_sd_elem_t), 8, 0, 0};
}
inline Records array_elements(unsigned char *array, uint32_t array_type)
{
    return {array + 8, sizeof(zt_pmsg_value_t), 0, 0, element_type(array_type)};
}

// Where anchored data of a received message lies: the anchor checked against the bytes
// it counts from. Offsets and lengths are added in 64 bits, so nothing wraps.
struct Extent {
    unsigned char *data;
    uint32_t length;
};

inline int anchored(const unsigned char *slot, const void *base, uint32_t length, Extent *out)
{
    uint32_t off = ld32(slot), len = ld32(slot + 4);
    if (off == ZT_PMSG_NULL_OFFSET || len == 0)
        return ZT_PMSG_NULL_POINTER;
    if (uint64_t{off} + len > length)
        return ZT_PMSG_NO_ROOM;
    out->data = static_cast<unsigned char *>(const_cast<void *>(base)) + off;
    out->length = len;
    return ZT_PMSG_OK;
}

// The fixed part of received structured data, an array, a binary or a structured byte
// string must lie within its anchored extent; 0 or 5 (3 for a negative string length).
inline int check_fixed_part(uint32_t t, const Extent &e)
{
    uint64_t need;
    switch (t) {
    case ZT_RSRC_HANDLE_PTR:
        need = sizeof(zt_resource_handle_t);
        break;
    case ZT_BINARY_PTR:
    case ZT_SBS_PTR:
        if (e.length < 4)
            return ZT_PMSG_NO_ROOM;
        if (t == ZT_SBS_PTR && static_cast<int32_t>(ld32(e.data)) < 0)
            return ZT_PMSG_NEGATIVE_SBS;
        need = 4 + uint64_t{ld32(e.data)};
        break;
    case ZT_SD_PTR:
        if (e.length < 8)
            return ZT_PMSG_NO_ROOM;
        need = 8 + uint64_t{ld32(e.data)} * sizeof(zt_pmsg_sd_elem_t);
        break;
    default:
        if (!is_array(t))
            return ZT_PMSG_OK;
        if (e.length < 8)
            return ZT_PMSG_NO_ROOM;
        need = 8 + uint64_t{ld32(e.data)} * sizeof(zt_pmsg_value_t);
        break;
    }
    return need <= e.length ? ZT_PMSG_OK : ZT_PMSG_NO_ROOM;
}

// A received string's length without its NUL, which must lie within the extent.
inline int string_length(const Extent &e, uint32_t *n)
{
    const void *nul = memchr(e.data, 0, e.length);
    if (nul == nullptr)
        return ZT_PMSG_NO_ROOM;
    *n = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - e.data);
    return ZT_PMSG_OK;
}


// A received message, or the anchored extent of a value inside one: the bytes that
// anchors count from.
struct Msg {
    unsigned char *base;
    uint32_t length;
};

// Checks one received value before any client value is built from it: data types,
// anchors, fixed parts, string terminators, and that the pieces nested in structured
// data or an array lie after its fixed part without overlapping one another (so that the
// in-place build, which writes pointers into those fixed parts, cannot change a piece
// that was checked). `dest`, the address that will receive the client pointer, must lie
// outside the value's data (null: no such address). `cursor`, for nested values, is the
// parent-relative offset before which a piece may not start; it moves past the piece.
// *packed grows by the value's packed client size with strings at `mult` bytes a
// character.
int check_value(uint32_t t, bool nested, const unsigned char *slot, Msg m, uint64_t mult,
                const unsigned char *dest, uint64_t *cursor, uint64_t *packed);

// Frees what a client build allocated for `count` records: blocks outside `m`.
int free_records(bool nested, const Records &r, uint32_t count, Msg m, uint32_t *done);

// Maps a result of cu_iconv_str_1 to the library's code; `no_room` is the code for a
// full output.
inline int iconv_result(int rc, int no_room)
{
    switch (rc) {
    case CU_ICONV_OK:
        return ZT_PMSG_OK;
    case CU_ICONV_INCOMPLETE:
        return ZT_PMSG_INVALID_STRING;
    case CU_ICONV_NO_ROOM:
        return no_room;
    default:
        return ZT_PMSG_FAILED;
    }
}

} // namespace zt::pmsg

#endif // PM_INTERNAL_H
