/* The protocol form of values: how a value is laid out inside a protocol message.
 *
 * A protocol slot is 8 bytes: a numeric value in place (the 4-byte types in its first
 * four bytes), or an anchor {offset, length} that points at the value's variable data
 * further on in the same message. An offset counts from a base the enclosing structure
 * defines: the message's data area at the top level, the first byte of the structured
 * data or array that holds the slot inside one. An offset of all ones is a null pointer.
 *
 * These are plain layouts with no functions: the expression library evaluates values in
 * this form in place, and the protocol message library builds and reads them. All
 * integers are in the byte order of the message's sender.
 */
#ifndef ZT_PMSG_VALUE_H
#define ZT_PMSG_VALUE_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef zt_uint32_t zt_pmsg_len_t;
typedef zt_uint32_t zt_pmsg_off_t;
typedef zt_uint32_t zt_pmsg_cnt_t;
typedef zt_uint32_t zt_pmsg_enum_t;

/* The offset that stands for a null pointer. */
#define ZT_PMSG_NULL_OFFSET ((zt_pmsg_off_t)0xFFFFFFFFu)

/* Where a value's variable data lies: `length` is its whole extent, padding and the
 * nested data of structured data and arrays included. */
typedef struct zt_pmsg_value_anchor {
    zt_pmsg_off_t offset;
    zt_pmsg_len_t length;
} zt_pmsg_value_anchor_t;

/* One protocol slot. */
typedef union zt_pmsg_value {
    zt_int32_t val_int32;
    zt_uint32_t val_uint32;
    zt_int64_t val_int64;
    zt_uint64_t val_uint64;
    zt_float32_t val_float32;
    zt_float64_t val_float64;
    zt_pmsg_value_anchor_t val_anchor;
} zt_pmsg_value_t;

/* A binary: the length word, the bytes, zero bytes up to a multiple of 8. */
typedef struct zt_pmsg_binary {
    zt_pmsg_len_t length;
    zt_uint8_t data[1];
} zt_pmsg_binary_t;

/* One field of a structured byte string, and the string itself (padded to 8). */
typedef struct zt_pmsg_sbs_field {
    zt_int16_t field_length;
    zt_int8_t field_dtype;
    zt_int8_t field_sn;
    zt_uint8_t field_data[1];
} zt_pmsg_sbs_field_t;

typedef struct zt_pmsg_sbs {
    zt_int32_t length;
    zt_uint8_t fields[1];
} zt_pmsg_sbs_t;

/* Structured data: count, spare word, 16-byte elements; the anchors of the elements
 * count from the first byte of this structured data. */
typedef struct zt_pmsg_sd_elem {
    zt_pmsg_enum_t data_type;
    zt_uint32_t spare;
    zt_pmsg_value_t value;
} zt_pmsg_sd_elem_t;

typedef struct zt_pmsg_sd {
    zt_pmsg_cnt_t element_count;
    zt_uint32_t spare;
    zt_pmsg_sd_elem_t elements[1];
} zt_pmsg_sd_t;

/* An array: count, spare word, one slot per element; the anchors of the elements count
 * from the first byte of this array. */
typedef struct zt_pmsg_array {
    zt_pmsg_cnt_t element_count;
    zt_uint32_t spare;
    zt_pmsg_value_t elements[1];
} zt_pmsg_array_t;

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(zt_pmsg_value_anchor_t) == 8, "anchor is 8 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_value_anchor_t, length) == 4, "anchor length at 4");
ZT_STATIC_ASSERT(sizeof(zt_pmsg_value_t) == 8, "protocol slot is 8 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_binary_t, data) == 4, "binary data at 4");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_sbs_field_t, field_data) == 4, "sbs field data at 4");
ZT_STATIC_ASSERT(sizeof(zt_pmsg_sd_elem_t) == 16, "sd element is 16 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_sd_elem_t, value) == 8, "sd element value at 8");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_sd_t, elements) == 8, "sd elements at 8");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_array_t, elements) == 8, "array elements at 8");

#endif /* ZT_PMSG_VALUE_H */
