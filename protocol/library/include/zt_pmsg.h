/* The protocol message library: values in their protocol form, the locale-information
 * block, and the byte-order conversion of DIZ command groups and responses.
 *
 * A value travels as an 8-byte slot (zt_pmsg_value.h): a scalar in place, or an anchor
 * {offset, length} to variable data further on in the same message. Builders append
 * that data at a "next free offset" that they advance; readers check every anchor,
 * count and length against the message before they touch a byte.
 *
 * Every function returns 0 or one code of the table below and reports how far it came
 * through its out parameters. Nothing is logged, no error object is set, and no function
 * keeps state between calls: any number of threads may call them at once on different
 * messages (a converter handle may be shared as cu_iconv.h allows).
 *
 * Record arrays: the *_values_1 functions work on `count` records that start at `first`,
 * `stride` bytes apart, each holding a value at `value_offset` and, unless `type` gives
 * one data type for all records (non-zero), its zt_data_type_t at `type_offset`. One
 * client value alone is one record (stride 8, both offsets 0). No record needs to be
 * aligned. `nested` non-zero means the records are the elements of structured data.
 */
#ifndef ZT_PMSG_H
#define ZT_PMSG_H

#include <cu_iconv.h>
#include <zt.h>
#include <zt_pmsg_value.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define ZT_PMSG_OK 0
#define ZT_PMSG_BAD_DATA_TYPE 1   /* a type outside 1 to 22; type 0 to a single-value call */
#define ZT_PMSG_NULL_POINTER 2    /* null pointer to build; anchor offset -1 or length 0 to read */
#define ZT_PMSG_NEGATIVE_SBS 3    /* a structured byte string of negative length */
#define ZT_PMSG_NOT_IN_SD 4       /* a type that structured data may not hold (see below) */
#define ZT_PMSG_NO_ROOM 5         /* the message is too small; data outside the message */
#define ZT_PMSG_NO_MEMORY 6       /* no memory; a packed block too small */
#define ZT_PMSG_IN_PLACE 7        /* an in-place client build with differing layouts */
#define ZT_PMSG_INVALID_STRING 8  /* a string ends inside a character of its code set */
#define ZT_PMSG_FAILED 9          /* other conversion failures, unknown commands */
#define ZT_PMSG_BAD_CATEGORY 10   /* a locale category not in the block */
#define ZT_PMSG_NO_LOCALE_NAME 11 /* a locale name missing or empty */
#define ZT_PMSG_BAD_ITEM 12       /* a language-information item not in the block */
#define ZT_PMSG_NO_ITEM_VALUE 13  /* a language-information value missing or empty */
#define ZT_PMSG_BLOCK_TOO_SMALL 14 /* the locale-information block is too small */
#define ZT_PMSG_BAD_BYTE_ORDER 15 /* the byte-order bits of a prefix are neither 1 nor 2 */
#define ZT_PMSG_BAD_PROTOCOL 16   /* a message whose protocol type is not 1 */

/* ---- Protocol values ----------------------------------------------------------------
 *
 * Per data type, the variable data that an anchor points at (always a multiple of 8
 * bytes, padding zero): a string in the message's code set with its NUL; a binary as
 * zt_pmsg_binary_t; a resource handle as its 20 bytes and 4 zero bytes; a structured
 * byte string as the client holds it; structured data as zt_pmsg_sd_t and then its
 * elements' data, their anchors counting from the structured data's first byte; an
 * array as zt_pmsg_array_t and then its elements' data, anchors counting from the
 * array's first byte. ZT_NONE is a zero slot.
 *
 * Inside structured data ZT_NONE, ZT_SD_PTR, ZT_SBS_PTR, ZT_SD_PTR_ARRAY and types
 * outside 1 to 22 are refused with 4; array elements are not "inside structured data",
 * so an array of structured data may hold any of those elements that structured data
 * may. */

/* Whether the client form of a value equals its protocol form here (1: yes). On this
 * system all five are 1, so client values read from a message point into it. */
ZT_EXPORT extern const int zt_pmsg_value_compat;
ZT_EXPORT extern const int zt_pmsg_binary_compat;
ZT_EXPORT extern const int zt_pmsg_sbs_compat;
ZT_EXPORT extern const int zt_pmsg_sd_compat;
ZT_EXPORT extern const int zt_pmsg_array_compat;

/* Sizes the variable data that `count` client records need in a message, with strings
 * counted as `multiplier` bytes per character (a converter's cui_nominal_multiplier; 0
 * counts as 1) plus their NUL. *size receives the total and *done the number of records
 * sized; on an error *done is the failing record's index and *size the total before it.
 * Returns 0, 1, 2, 3, 4, or 5 when the total exceeds what a message can hold. */
ZT_EXPORT int zt_pmsg_size_conv_protocol_values_1(zt_uint16_t multiplier, int nested,
                                                  zt_data_type_t type, zt_uint32_t count,
                                                  const void *first, zt_uint32_t stride,
                                                  zt_uint32_t value_offset,
                                                  zt_uint32_t type_offset, zt_uint32_t *size,
                                                  zt_uint32_t *done);
/* One value of data type `type` (0: 1, or 4 when nested). */
ZT_EXPORT int zt_pmsg_size_conv_protocol_value_1(zt_uint16_t multiplier, int nested,
                                                 zt_data_type_t type, const zt_value_t *value,
                                                 zt_uint32_t *size);
/* One structured data value; a null pointer needs 0. */
ZT_EXPORT int zt_pmsg_size_conv_protocol_sd_1(zt_uint16_t multiplier,
                                              const zt_structured_data_t *sd, zt_uint32_t *size);

/* Builds the protocol form of `count` client records: slot i (at slots + i * slot_stride
 * + slot_offset) receives the scalar or the anchor, the variable data is written at
 * `base` + *next_free and *next_free moves past it. `size` is the room from `base`.
 * Strings are converted with `conv` (client code set to the message's), or copied when
 * it is null. On return, also after an error, *next_free is the end of the data of the
 * records done and *done their number (the failing record's index); the failing record
 * may have left bytes behind *next_free and in its slot. Returns 0, 1 to 5, 8, or 9 (a
 * next free offset beyond `size`, any other converter failure). */
ZT_EXPORT int zt_pmsg_build_conv_protocol_values_1(cu_iconv_t conv, int nested,
                                                   zt_data_type_t type, zt_uint32_t count,
                                                   const void *first, zt_uint32_t stride,
                                                   zt_uint32_t value_offset,
                                                   zt_uint32_t type_offset, void *slots,
                                                   zt_uint32_t slot_stride,
                                                   zt_uint32_t slot_offset, void *base,
                                                   zt_uint32_t size, zt_uint32_t *next_free,
                                                   zt_uint32_t *done);
/* One value of data type `type` into `slot` (0: 1, or 4 when nested). */
ZT_EXPORT int zt_pmsg_build_conv_protocol_value_1(cu_iconv_t conv, int nested,
                                                  zt_data_type_t type, const zt_value_t *value,
                                                  zt_pmsg_value_t *slot, void *base,
                                                  zt_uint32_t size, zt_uint32_t *next_free);
/* One structured data value; a null pointer writes the anchor {0xFFFFFFFF, 0}. */
ZT_EXPORT int zt_pmsg_build_conv_protocol_sd_1(cu_iconv_t conv, const zt_structured_data_t *sd,
                                               zt_pmsg_value_t *slot, void *base,
                                               zt_uint32_t size, zt_uint32_t *next_free);

/* Turns `count` protocol slots of a received message (host byte order) into client
 * records. `base` and `length` are the bytes that the slots' anchors count from; every
 * anchor, count and length is checked against them. With records and slots the same
 * memory (same first address, stride and value offset) the build is in place. The type
 * of a record comes from `type`, or from the client record at `type_offset`.
 *
 * Client pointers point into the message (structured data and arrays have their slots
 * turned into client values in place, inside the message), except strings that `conv`
 * (message code set to the client's) had to convert, which are newly allocated. So the
 * message must be writable and outlive the values; a message can be built into client
 * values once. Release the values with zt_pmsg_free_client_values_1 over the same
 * message, which frees only what lies outside it.
 *
 * Each value is checked whole before anything is written: its pieces must lie inside
 * its anchored extent, after the fixed part of the structured data or array that holds
 * them, without overlapping one another or the slot that receives the value. (Values of
 * different slots are not checked against each other: a message whose values share
 * bytes yields values that share them.)
 *
 * On return *done is the number of records built; on an error it is the failing
 * record's index: that record's client value is not written, what was allocated for it
 * is freed, and only the records before it may be freed. A value refused by the check
 * leaves the message as it was; a converter failure may leave its inner slots changed.
 * Returns 0, 1, 2, 3, 4, 5 (anchored data outside the message or shorter than what it
 * holds, a string without its NUL, overlapping pieces), 6, 7, 8 or 9. */
ZT_EXPORT int zt_pmsg_build_conv_client_values_1(cu_iconv_t conv, int nested,
                                                 zt_data_type_t type, zt_uint32_t count,
                                                 void *first, zt_uint32_t stride,
                                                 zt_uint32_t value_offset, const void *slots,
                                                 zt_uint32_t slot_stride,
                                                 zt_uint32_t slot_offset,
                                                 zt_uint32_t type_offset, void *base,
                                                 zt_uint32_t length, zt_uint32_t *done);
/* One value of data type `type` (0: 1, or 4 when nested); `value` may be `slot`. */
ZT_EXPORT int zt_pmsg_build_conv_client_value_1(cu_iconv_t conv, int nested,
                                                zt_data_type_t type, zt_value_t *value,
                                                const zt_pmsg_value_t *slot, void *base,
                                                zt_uint32_t length);
/* One structured data value; an anchor offset of 0xFFFFFFFF gives a null pointer. */
ZT_EXPORT int zt_pmsg_build_conv_client_sd_1(cu_iconv_t conv, zt_structured_data_t **sd,
                                             const zt_pmsg_value_t *slot, void *base,
                                             zt_uint32_t length);

/* Builds one client value whose data lies whole in one newly allocated block (the value
 * points at its start; inner pointers point inside it), strings converted with `conv`.
 * The message is only read. The caller frees the value with one free() of its pointer.
 * Scalars are copied. Returns 0, 1, 2, 3, 4, 5, 6, 8 or 9 (strings that outgrow even the
 * converter's largest multiplier); on an error no block is left allocated and *value is
 * untouched. */
ZT_EXPORT int zt_pmsg_build_conv_packed_client_value_1(cu_iconv_t conv, int nested,
                                                       zt_data_type_t type, zt_value_t *value,
                                                       const zt_pmsg_value_t *slot,
                                                       const void *base, zt_uint32_t length);
/* The same for structured data; an anchor offset of 0xFFFFFFFF gives a null pointer. */
ZT_EXPORT int zt_pmsg_build_conv_packed_client_sd_1(cu_iconv_t conv, zt_structured_data_t **sd,
                                                    const zt_pmsg_value_t *slot,
                                                    const void *base, zt_uint32_t length);

/* 1 when client values can be built from messages without any allocation: every layout
 * is compatible and `strings_converted` is 0; else 0. */
ZT_EXPORT int zt_pmsg_client_values_built_conv_without_alloc_1(int strings_converted);

/* Frees what zt_pmsg_build_conv_client_values_1 allocated for `count` records built from
 * the message at `base` (`length` bytes): blocks outside the message are freed and their
 * pointers set to null, blocks inside it are left alone. Type checks as for building;
 * *done is the number of records done. Returns 0, 1 or 4. */
ZT_EXPORT int zt_pmsg_free_client_values_1(int nested, zt_data_type_t type, zt_uint32_t count,
                                           void *first, zt_uint32_t stride,
                                           zt_uint32_t value_offset, zt_uint32_t type_offset,
                                           const void *base, zt_uint32_t length,
                                           zt_uint32_t *done);
ZT_EXPORT int zt_pmsg_free_client_value_1(int nested, zt_data_type_t type, zt_value_t *value,
                                          const void *base, zt_uint32_t length);
/* Frees one structured data value and sets *sd to null; a null *sd is left alone. */
ZT_EXPORT int zt_pmsg_free_client_sd_1(zt_structured_data_t **sd, const void *base,
                                       zt_uint32_t length);

/* ---- The locale-information block ---------------------------------------------------
 *
 * Offsets count from the block's start; the NUL-terminated strings follow the header in
 * the order given, category names first. Categories are LC_COLLATE, LC_CTYPE,
 * LC_MESSAGES, LC_MONETARY, LC_NUMERIC and LC_TIME (locale.h), the one item RADIXCHAR
 * (langinfo.h). */
typedef struct zt_pmsg_locale_info {
    zt_uint32_t locale_info_length; /* the whole block, as given to the builder */
    zt_uint8_t locale_info_version; /* 0 */
    zt_uint8_t spare[3];
    zt_uint32_t lc_collate;
    zt_uint32_t lc_ctype;
    zt_uint32_t lc_messages;
    zt_uint32_t lc_monetary;
    zt_uint32_t lc_numeric;
    zt_uint32_t lc_time;
    zt_uint32_t nl_radixchar;
} zt_pmsg_locale_info_t;

/* The size of the block for these names and values: 36 plus every string with its NUL,
 * rounded up to 8 (identifiers are not looked at). Returns 0; 11 for a null or empty
 * name, with *cat_count its index and *item_count 0; 13 for a null or empty value, with
 * *item_count its index. */
ZT_EXPORT int zt_pmsg_size_protocol_locale_info_1(int *cat_count, const int *cat_ids,
                                                  char *const *cat_names, int *item_count,
                                                  const int *item_ids,
                                                  char *const *item_values, zt_uint32_t *size);
/* Builds the block into `block` of `size` bytes (bytes after the last string are zeroed;
 * offset fields of categories and items not given are not written). Returns 0, or 10
 * (unknown category), 11, 12 (unknown item), 13, 14 (no room; also a size below 36),
 * with the failing category's or item's index in its count. */
ZT_EXPORT int zt_pmsg_build_protocol_locale_info_1(int *cat_count, const int *cat_ids,
                                                   char *const *cat_names, int *item_count,
                                                   const int *item_ids,
                                                   char *const *item_values, void *block,
                                                   zt_uint32_t size);
/* A category's locale name (*out points into the block). The block must be readable for
 * the `locale_info_length` that it states; the name must lie after the header and end
 * within that length. Returns 0, 10 (unknown category), 11 (the name lies outside the
 * block or has no NUL in it) or 14 (a stated length below 36). */
ZT_EXPORT int zt_pmsg_get_locale_1(const void *block, int category, const char **out);
/* The same for a language-information item: 0, 12, 13 or 14. */
ZT_EXPORT int zt_pmsg_get_langinfo_1(const void *block, int item, const char **out);

/* ---- Byte order ---------------------------------------------------------------------
 *
 * A receiver converts a message of the other byte order in place, in this order: the
 * prefix (zt_pmsg_cnv_required_1), the command-group header (zt_pmsg_convert_dizcp_hdr_1,
 * perhaps later offsets with zt_pmsg_convert_dizcp_offsets_1), then each command
 * (zt_pmsg_convert_dizcp_commands_1) or each response (zt_pmsg_convert_dizcp_response_1).
 * Only numeric fields are converted; strings and bytes never. Every offset, count and
 * length is checked against the message's (or command's, or response's) own length
 * word before a byte is touched: data outside gives 5. Any error leaves the message
 * partly converted: discard it. */

/* The 8-byte prefix of every protocol message. */
typedef struct zt_pmsg_header {
    zt_uint32_t zt_pmsg_length;   /* the whole message */
    zt_uint8_t zt_pmsg_version;
    zt_uint8_t zt_pmsg_arch_props; /* bits 0-1: ZT_PMSG_BIG_ENDIAN or ZT_PMSG_LITTLE_ENDIAN */
    zt_uint8_t zt_pmsg_proto_type; /* ZT_PMSG_PROTO_DIZCP */
    zt_uint8_t zt_pmsg_spare;
} zt_pmsg_header_t;

#define ZT_PMSG_BIG_ENDIAN 1
#define ZT_PMSG_LITTLE_ENDIAN 2
#define ZT_PMSG_BYTE_ORDER_MASK 0x03
#define ZT_PMSG_PROTO_DIZCP 1

/* Sets *required to 0, then reads the byte-order bits of the prefix at `message` (8
 * bytes): neither 1 nor 2 is 15. When they differ from this host's, the length word is
 * converted and *required set to 1; convert the rest of the message then. */
ZT_EXPORT int zt_pmsg_cnv_required_1(void *message, int *required);
/* Converts the command-group header (fields at 8 to 24) and `count` command offsets from
 * 28; `count` 0 or less converts as many as the header's command count says. The buffer
 * holds at least 28 + 4 * count bytes and the length word is already converted (it
 * bounds the offsets). Returns 0, 16 (protocol type not 1) or 5. */
ZT_EXPORT int zt_pmsg_convert_dizcp_hdr_1(void *message, int count);
/* Converts `count` 32-bit words at `words` (offsets read after the header). Returns 0. */
ZT_EXPORT int zt_pmsg_convert_dizcp_offsets_1(void *words, int count);
/* Converts every command of a command group whose header is converted; the buffer
 * holds the message's length. Returns 0, 5, or 9 (an unknown command code, a code
 * without a command converter, a value that cannot be converted). */
ZT_EXPORT int zt_pmsg_convert_dizcp_commands_1(void *message);
/* Converts one response (header, error data, body); the buffer holds at least 56 bytes
 * and the length that its first word states. Returns 0, 5 or 9. */
ZT_EXPORT int zt_pmsg_convert_dizcp_response_1(void *response);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(zt_pmsg_locale_info_t) == 36, "locale block header is 36 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_locale_info_t, lc_collate) == 8, "lc_collate at 8");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_locale_info_t, lc_time) == 28, "lc_time at 28");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_locale_info_t, nl_radixchar) == 32, "radix at 32");
ZT_STATIC_ASSERT(sizeof(zt_pmsg_header_t) == 8, "message prefix is 8 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_header_t, zt_pmsg_arch_props) == 5, "byte order at 5");
ZT_STATIC_ASSERT(__builtin_offsetof(zt_pmsg_header_t, zt_pmsg_proto_type) == 6, "protocol at 6");

#endif /* ZT_PMSG_H */
