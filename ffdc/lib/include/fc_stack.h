/* The error stack file: a fixed-size ring of incident records in the stack directory,
 * shared by the processes of one failure data environment.
 *
 *   offset 0   int32  version word (0 = version 1; 8, 16 ... 56 are later versions)
 *   offset 4   20-byte control header (fc_estack_v1_header_t)
 *   offset 24  records, each an int32 length L and L bytes
 *
 * All integers are 32-bit in the byte order of the writing machine. A record holds, in
 * order: int32 record version (0), its identifier (43 bytes, zero when none), the
 * associated identifier (43 bytes), int32 time stamp (seconds), process name (text),
 * int32 process, parent and kernel thread id, source file, version and product (texts),
 * int32 line, message catalog (text), int32 set and number, default message (text),
 * int32 argument count, the arguments (int32 kind, then for a string kind at most 64
 * characters and a NUL, else the 8 value bytes), and the detail text. Texts end in a
 * NUL; a record that reached 1024 bytes (length word included) is cut there.
 *
 * Reading: lock the whole file, validate the header, start at earliest_rec and read
 * record after record until the position after one equals write_pos; a length word of
 * 0, or the end of the file, continues once at records_start (only when has_wrapped).
 */
#ifndef FC_STACK_H
#define FC_STACK_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FFDC_STACK_VERSION_1 0
#define FC_STACK_RECORDS_START 24
#define FC_STACK_SIZE 16384     /* size of a new stack file when space allows */
#define FC_STACK_MIN_SIZE 8192  /* smallest stack file */
#define FC_STACK_REC_MAX 1024   /* a record with its length word */
#define FC_STACK_ARG_TEXT_MAX 64 /* characters kept of a text argument */

/* Bytes 4-23 of a stack file. */
typedef struct fc_estack_v1_header {
    zt_int32_t records_start; /* 24 */
    zt_int32_t write_pos;     /* where the next record goes */
    zt_int32_t earliest_rec;  /* the oldest record kept */
    zt_int32_t file_size;     /* 8192 .. 16384 */
    zt_uint8_t has_wrapped;   /* 0, then 1 for ever once a record did not fit */
    zt_uint8_t pad[3];        /* zero */
} fc_estack_v1_header_t;

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(fc_estack_v1_header_t) == 20, "stack header is 20 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(fc_estack_v1_header_t, write_pos) == 4, "write_pos");
ZT_STATIC_ASSERT(__builtin_offsetof(fc_estack_v1_header_t, earliest_rec) == 8, "earliest");
ZT_STATIC_ASSERT(__builtin_offsetof(fc_estack_v1_header_t, file_size) == 12, "file_size");
ZT_STATIC_ASSERT(__builtin_offsetof(fc_estack_v1_header_t, has_wrapped) == 16, "wrapped");

#endif /* FC_STACK_H */
