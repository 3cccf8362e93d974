/* Base header of the cluster infrastructure: the data type codes and the client form
 * of values that every library, daemon and protocol shares.
 *
 * A value is always a type code (zt_data_type_t) kept beside an 8-byte zt_value_t;
 * scalars sit in the value itself, everything else is a separate block it points to.
 * The composite blocks below are laid out exactly as they travel between components
 * (fixed-width fields, every zt_value_t on an 8-byte boundary); the assertions at the
 * end of this header pin those layouts down.
 */
#ifndef ZT_H
#define ZT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a name that a shared library exports; everything else stays hidden. */
#define ZT_EXPORT __attribute__((visibility("default")))

typedef char zt_char_t;
typedef int8_t zt_int8_t;
typedef uint8_t zt_uint8_t;
typedef int16_t zt_int16_t;
typedef uint16_t zt_uint16_t;
typedef int32_t zt_int32_t;
typedef uint32_t zt_uint32_t;
typedef int64_t zt_int64_t;
typedef uint64_t zt_uint64_t;
typedef float zt_float32_t;
typedef double zt_float64_t;

typedef zt_uint16_t zt_resource_class_id_t;

/* Data type codes; the same numbers go on the wire. Codes above ZT_DATA_TYPE_MAX are
 * not data types: test `type <= ZT_DATA_TYPE_MAX` before indexing the tables below. */
typedef enum zt_data_type {
    ZT_UNKNOWN = 0,
    ZT_NONE = 1,
    ZT_INT32 = 2,
    ZT_UINT32 = 3,
    ZT_INT64 = 4,
    ZT_UINT64 = 5,
    ZT_FLOAT32 = 6,
    ZT_FLOAT64 = 7,
    ZT_CHAR_PTR = 8,
    ZT_BINARY_PTR = 9,
    ZT_RSRC_HANDLE_PTR = 10,
    ZT_SD_PTR = 11,
    ZT_SBS_PTR = 12,
    ZT_INT32_ARRAY = 13,
    ZT_UINT32_ARRAY = 14,
    ZT_INT64_ARRAY = 15,
    ZT_UINT64_ARRAY = 16,
    ZT_FLOAT32_ARRAY = 17,
    ZT_FLOAT64_ARRAY = 18,
    ZT_CHAR_PTR_ARRAY = 19,
    ZT_BINARY_PTR_ARRAY = 20,
    ZT_RSRC_HANDLE_PTR_ARRAY = 21,
    ZT_SD_PTR_ARRAY = 22
} zt_data_type_t;

#define ZT_DATA_TYPE_MAX 22
#define ZT_DATA_TYPE_COUNT 23

/* A counted byte string: 4 + length bytes. The one-byte array only names the start of
 * the data; allocate 4 + length (at least sizeof) bytes. */
typedef struct zt_binary {
    zt_uint32_t length;
    zt_uint8_t data[1];
} zt_binary_t;

/* Field data types of a structured byte string. */
typedef enum zt_sbs_field_data_type {
    ZT_SF_INT32 = 0,
    ZT_SF_FLOAT32 = 1,
    ZT_SF_STRING = 2,
    ZT_SF_BINARY = 3
} zt_sbs_field_data_type_t;

/* One field of a structured byte string; field_data runs for field_length bytes. */
typedef struct zt_sbs_field {
    zt_int16_t field_length;
    zt_int8_t field_dtype; /* a zt_sbs_field_data_type_t */
    zt_int8_t field_sn;
    zt_uint8_t field_data[1];
} zt_sbs_field_t;

/* A structured byte string: `length` bytes of fields follow the length word (negative
 * is invalid). The whole value is 4 + length bytes, copied as one block. */
typedef struct zt_sbs {
    zt_int32_t length;
    zt_uint8_t fields[1];
} zt_sbs_t;

/* The 16-byte resource identifier and the 20-byte resource handle. */
typedef struct zt_resource_id {
    zt_uint32_t id1;
    zt_uint32_t id2;
    zt_uint32_t id3;
    zt_uint32_t id4;
} zt_resource_id_t;

typedef struct zt_resource_handle {
    zt_uint32_t header; /* class id bits 0-12, flags 13-15, location 16-31 */
    zt_resource_id_t id;
} zt_resource_handle_t;

struct zt_structured_data;
struct zt_array;

typedef zt_char_t *zt_char_ptr_t;
typedef zt_binary_t *zt_binary_ptr_t;
typedef zt_resource_handle_t *zt_resource_handle_ptr_t;
typedef struct zt_structured_data *zt_sd_ptr_t;
typedef zt_sbs_t *zt_sbs_ptr_t;
typedef struct zt_array *zt_array_ptr_t;

/* One value of any data type; the type code always travels beside it. */
typedef union zt_value {
    zt_int32_t val_int32;
    zt_uint32_t val_uint32;
    zt_int64_t val_int64;
    zt_uint64_t val_uint64;
    zt_float32_t val_float32;
    zt_float64_t val_float64;
    zt_char_ptr_t ptr_char;
    zt_binary_ptr_t ptr_binary;
    zt_resource_handle_ptr_t ptr_rsrc_handle;
    zt_sd_ptr_t ptr_sd;
    zt_sbs_ptr_t ptr_sbs;
    zt_array_ptr_t ptr_array;
} zt_value_t;

/* One element of structured data: 16 bytes. Elements never nest structured data. */
typedef struct zt_structured_data_element {
    zt_data_type_t data_type;
    zt_uint32_t pad;
    zt_value_t value;
} zt_structured_data_element_t;

/* Structured data: 8 + 16 * element_count bytes. */
typedef struct zt_structured_data {
    zt_uint32_t element_count;
    zt_uint32_t pad;
    zt_structured_data_element_t elements[1];
} zt_structured_data_t;

/* An array: 8 + 8 * element_count bytes; every element is a full zt_value_t slot of the
 * element type that cu_dtc_base_types_1 gives for the array type. */
typedef struct zt_array {
    zt_uint32_t element_count;
    zt_uint32_t pad;
    zt_value_t elements[1];
} zt_array_t;

/* Classification bits of cu_dtc_table_1 (low byte of each entry). */
#define CU_DTC_POINTER 0x04 /* the value points to a separate block */
#define CU_DTC_FLAT 0x08    /* that block holds no pointers of its own */
#define CU_DTC_ARRAY 0x10   /* an array type; element type in cu_dtc_base_types_1 */
#define CU_DTC_NUMERIC 0x20 /* a numeric scalar held in the value itself */

/* Classification of each type code; index only after checking type <= 22. */
ZT_EXPORT extern const zt_uint16_t cu_dtc_table_1[ZT_DATA_TYPE_COUNT];
/* Element type of each array type code (code - 11), 0 for every other code. */
ZT_EXPORT extern const zt_int32_t cu_dtc_base_types_1[ZT_DATA_TYPE_COUNT];

/* Shared empty values for callers that need a valid empty value instead of null.
 * They are constant: never write or free them. */
ZT_EXPORT extern const zt_char_t *cu_ptr_empty_char_1;
ZT_EXPORT extern const zt_binary_t *cu_ptr_empty_binary_1;
ZT_EXPORT extern const zt_sbs_t *cu_ptr_empty_sbs_1;
ZT_EXPORT extern const zt_structured_data_t *cu_ptr_empty_sd_1;
ZT_EXPORT extern const zt_array_t *cu_ptr_empty_array_1;
/* The invalid resource handle: header 0xFFFF3FFF, id words 0. */
ZT_EXPORT extern const zt_resource_handle_t *cu_ptr_invld_rsrc_hndl_1;

/* 64-bit limits used for overflow checks and open range bounds. */
ZT_EXPORT extern const zt_int64_t cu_int64_max;
ZT_EXPORT extern const zt_int64_t cu_int64_min;
ZT_EXPORT extern const zt_uint64_t cu_uint64_max;

/* True when `type` is a data type code whose classification has all of `bits`. */
static inline int cu_dtc_has(zt_uint32_t type, zt_uint16_t bits)
{
    return type <= ZT_DATA_TYPE_MAX && (cu_dtc_table_1[type] & bits) == bits;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZT_STATIC_ASSERT static_assert
#else
#define ZT_STATIC_ASSERT _Static_assert
#endif

ZT_STATIC_ASSERT(sizeof(zt_value_t) == 8, "zt_value_t is 8 bytes");
ZT_STATIC_ASSERT(sizeof(zt_data_type_t) == 4, "type codes are 32 bits");
ZT_STATIC_ASSERT(sizeof(zt_binary_t) == 8, "declared size of zt_binary_t");
ZT_STATIC_ASSERT(sizeof(zt_resource_id_t) == 16, "resource id is 16 bytes");
ZT_STATIC_ASSERT(sizeof(zt_resource_handle_t) == 20, "resource handle is 20 bytes");
ZT_STATIC_ASSERT(sizeof(zt_structured_data_element_t) == 16, "sd element is 16 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_structured_data_element_t, value) == 8, "sd value offset");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_structured_data_t, elements) == 8, "sd elements offset");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_array_t, elements) == 8, "array elements offset");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_sbs_field_t, field_data) == 4, "sbs field data offset");

#endif /* ZT_H */
