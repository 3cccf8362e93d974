/* Code-set conversion between one named code set and UTF-8, in either direction, for
 * whole NUL-terminated strings (cu_iconv_str_1) or as a stream of buffers
 * (cu_iconv_buf_1), through the system's iconv.
 *
 * The conversion loses nothing the code set can carry: bytes that the code set rejects
 * or cannot reproduce travel through UTF-8 as a byte escape (U+FFFF, a header with the
 * code set index and the byte count, then one character per byte) and come back byte for
 * byte; a character the code set lacks is written as the text <U+XXXX> (four to eight
 * uppercase hexadecimal digits), which turns back into the character on the way back.
 * Text that needs no conversion is copied without calling iconv.
 *
 * Threads: without CU_ICONV_NO_LOCK a converter may be shared; every use of it holds its
 * mutex, so conversions on one converter run one at a time. With CU_ICONV_NO_LOCK the
 * caller lets one thread at a time use it. A failing threads-library call ends the
 * process through an assertion.
 */
#ifndef CU_ICONV_H
#define CU_ICONV_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of cu_iconv_open_1; a value above 31 is refused. */
#define CU_ICONV_FROM_UTF8 0x01  /* UTF-8 to the code set; clear: the code set to UTF-8 */
#define CU_ICONV_NO_LOCK 0x02    /* no mutex: the caller serialises */
#define CU_ICONV_NO_EXT_ESC 0x04 /* a missing character or a <U+..> text is invalid (24) */
#define CU_ICONV_PASS_UTF8 0x08  /* the code set is "UTF-8" and text is copied unchanged */
#define CU_ICONV_COUNTERS 0x10   /* keep the 37 counters */

/* Code set flags (cui_codeset_flags). */
#define CU_CODESET_IS_UTF8 0x01
#define CU_CODESET_ASCII_COMPATIBLE 0x02 /* 7-bit text needs no conversion */

/* Result codes. */
#define CU_ICONV_OK 0
#define CU_ICONV_NO_MEMORY 15
#define CU_ICONV_AGAIN 16       /* mutex or iconv descriptor temporarily unavailable */
#define CU_ICONV_INVALID 17     /* invalid argument or unexpected failure */
#define CU_ICONV_UNSUPPORTED 18 /* iconv does not convert this code set */
#define CU_ICONV_INCOMPLETE 19  /* the string ends inside a character */
#define CU_ICONV_NO_ROOM 20     /* the output does not fit */
#define CU_ICONV_ILLEGAL 24     /* the input holds an invalid sequence */

/* The converter. The caller reads the multipliers to size output: nominal is the output
 * bytes per input byte that usually suffice, maximum the most that can be needed. */
typedef struct cu_iconv {
    void *cui_serial_p;                 /* the converter's mutex, null with CU_ICONV_NO_LOCK */
    zt_uint32_t cui_refcnt;             /* references */
    zt_uint16_t cui_iconv_flags;        /* the options given to cu_iconv_open_1 */
    zt_uint16_t cui_codeset_flags;      /* CU_CODESET_* of the code set, 0 if not known */
    zt_uint16_t cui_nominal_multiplier; /* output bytes per input byte, first try */
    zt_uint16_t cui_maximum_multiplier; /* output bytes per input byte, at most */
    void *cui_conv_state_p;             /* private */
} cu_iconv;
typedef cu_iconv *cu_iconv_t;

/* Counters kept with CU_ICONV_COUNTERS, by index. */
enum cu_iconv_counter_index {
    CU_CNTR_NDX_C2T, CU_CNTR_NDX_C2T_LOOP,
    CU_CNTR_NDX_C2U, CU_CNTR_NDX_C2U_LOOP, CU_CNTR_NDX_C2U_ICONV, CU_CNTR_NDX_C2U_ESC_BYTE,
    CU_CNTR_NDX_C2U_ESC_UTF8_INVALID_CHAR, CU_CNTR_NDX_C2U_RTRIP, CU_CNTR_NDX_C2U_RTRIP_ICONV,
    CU_CNTR_NDX_C2U_RTRIP_OK, CU_CNTR_NDX_C2U_RTRIP_LOOP, CU_CNTR_NDX_C2U_RTRIP_ESC_BYTE,
    CU_CNTR_NDX_C2U_RTRIP_FWD_CHAR_ICONV, CU_CNTR_NDX_C2U_RTRIP_BWD_CHAR_ICONV,
    CU_CNTR_NDX_C2U_RTRIP_ESC_CHAR,
    CU_CNTR_NDX_U2T, CU_CNTR_NDX_U2T_LOOP, CU_CNTR_NDX_U2T_RESTORE_EXT_ESC,
    CU_CNTR_NDX_T2C, CU_CNTR_NDX_T2C_LOOP,
    CU_CNTR_NDX_T2U, CU_CNTR_NDX_T2U_LOOP, CU_CNTR_NDX_T2U_EXT_ESC,
    CU_CNTR_NDX_U2C, CU_CNTR_NDX_U2C_LOOP, CU_CNTR_NDX_U2C_ICONV, CU_CNTR_NDX_U2C_EXT_ESC_BYTE,
    CU_CNTR_NDX_U2C_RTRIP, CU_CNTR_NDX_U2C_RTRIP_ICONV, CU_CNTR_NDX_U2C_RTRIP_OK,
    CU_CNTR_NDX_U2C_RTRIP_LOOP, CU_CNTR_NDX_U2C_RTRIP_FWD_CHAR_ICONV,
    CU_CNTR_NDX_U2C_RTRIP_BWD_CHAR_ICONV, CU_CNTR_NDX_U2C_RTRIP_EXT_ESC_CHAR,
    CU_CNTR_NDX_U2C_EXT_ESC_ICONV, CU_CNTR_NDX_U2C_EXT_ESC_ESC, CU_CNTR_NDX_U2C_RESTORE_ESC,
    CU_CNTR_NDX_COUNT /* 37 */
};

/* One row of the UTF-8 rules: encoding takes the first row whose max_ucs4 is at least the
 * value, decoding the first row whose max_lead_byte is at least the lead byte. */
typedef struct cu_ucs4_utf8_table_elem {
    zt_uint32_t max_ucs4;            /* largest value of the row */
    zt_uint8_t max_lead_byte;        /* largest lead byte of the row */
    zt_uint8_t lead_meta_bits;       /* marker bits of the lead byte */
    zt_uint8_t lead_data_bits_mask;  /* data bits of the lead byte */
    zt_uint8_t lead_num_data_bits;   /* their number (0: the byte cannot lead) */
    zt_uint8_t num_extra_bytes;      /* continuation bytes that follow */
} cu_ucs4_utf8_table_elem_t;

ZT_EXPORT extern const cu_ucs4_utf8_table_elem_t cu_ucs4_utf8_table[7];
ZT_EXPORT extern const int cu_ucs4_utf8_table_elem_cnt; /* 7 */
ZT_EXPORT extern const zt_uint8_t cu_utf8_extra_byte_range_min;      /* 0x80 */
ZT_EXPORT extern const zt_uint8_t cu_utf8_extra_byte_range_max;      /* 0xBF */
ZT_EXPORT extern const zt_uint8_t cu_utf8_extra_byte_meta_bits;      /* 0x80 */
ZT_EXPORT extern const zt_uint8_t cu_utf8_extra_byte_data_bits_mask; /* 0x3F */
ZT_EXPORT extern const zt_uint8_t cu_utf8_extra_byte_num_data_bits;  /* 6 */

/* Opens a converter between code set `codeset` (an exact iconv name, for example
 * "ISO-8859-1" or "GB18030") and UTF-8 with the CU_ICONV_* options. On 0 *out holds it
 * with one reference; release it with cu_iconv_close_1. Returns 15, 16, 17 (options above
 * 31, or CU_ICONV_PASS_UTF8 with a name other than "UTF-8") or 18 with *out untouched. */
ZT_EXPORT int cu_iconv_open_1(const char *codeset, unsigned int options, cu_iconv_t *out);

/* Adds a reference; *out receives the same converter. */
ZT_EXPORT void cu_iconv_dup_1(cu_iconv_t conv, cu_iconv_t *out);

/* Drops a reference; the last one frees the converter. */
ZT_EXPORT void cu_iconv_close_1(cu_iconv_t conv);

/* Converts the NUL-terminated string `in` whole. *in_length is its size with the NUL (0:
 * measured here); the byte before that end must be the NUL, else 17. With *out null the
 * result is a new malloc'd string that the caller frees; otherwise it is written into the
 * caller's *out of *out_length bytes (20 when it does not fit). With `in_place` non-zero
 * the result may be `in` itself (when no conversion is needed, or when it fits in the
 * input, over which it is then copied: `in` must be writable). On 0, *in_length is the
 * input's size, *out the result and *out_length its size with the NUL. Returns 0, 15, 17,
 * 19, 20 or 24; on failure *out and *out_length are untouched and nothing is allocated. */
ZT_EXPORT int cu_iconv_str_1(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length,
                             char **out, unsigned int *out_length);

/* Streaming conversion: converts from *in (*in_left bytes) into *out (*out_left bytes),
 * advancing the pointers and reducing the counts by what was converted. A character or
 * escape cut by the end of the input stays unconsumed and the result is 0: call again
 * with the rest followed by more input; at the end of the stream, convert what is left
 * with cu_iconv_str_1, which takes its input as complete. Returns 0 (a null in or *in
 * does nothing), 17, 20 (the output is full) or 24 (an invalid sequence at *in). */
ZT_EXPORT int cu_iconv_buf_1(cu_iconv_t conv, char **in, unsigned int *in_left, char **out,
                             unsigned int *out_left);

/* With CU_ICONV_COUNTERS: *names receives the static array of the 37 counter names (do
 * not modify or free it), *values a new malloc'd copy of the counters (free it with
 * cu_iconv_rel_cntrs_1), *count 37. Returns 0, 15, or 17 (a null argument, or a converter
 * without counters). */
ZT_EXPORT int cu_iconv_get_cntrs_1(cu_iconv_t conv, char ***names, zt_uint32_t **values,
                                   unsigned int *count);
/* Frees the values of cu_iconv_get_cntrs_1; names and count are not used. */
ZT_EXPORT void cu_iconv_rel_cntrs_1(char **names, zt_uint32_t *values, unsigned int count);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(cu_ucs4_utf8_table_elem_t) == 12, "UTF-8 row is 12 bytes");

#endif /* CU_ICONV_H */
