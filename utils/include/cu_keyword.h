/* Keyword file reader: typed values out of a line-oriented text file in one call.
 *
 * The caller names lines, by the keyword that starts a line or by a line number, and for
 * each line the word positions, data types and destinations of the values it wants.
 */
#ifndef CU_KEYWORD_H
#define CU_KEYWORD_H

#include <stdint.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Line keys are passed as pointer-width arguments: a keyword is a `const char *`, a line
 * number 1 to 49 is CU_KW_LINE(n), and CU_KW_END ends the list early (the call then
 * returns -1). On the 32-bit platform an int and a pointer were the same argument; here
 * a bare int would leave the upper half of the argument undefined, so the cast is
 * required. */
#define CU_KW_LINE(n) ((const char *)(uintptr_t)(n))
#define CU_KW_END ((const char *)0)
#define CU_KW_MAX_LINE 49

/* Reads `spec_count` line specifications from the file `path`. Each specification is,
 * in this order:
 *   const char *key      a keyword (the whole first word of the line) or CU_KW_LINE(n);
 *   int field_count      the number of field specifications that follow;
 *   per field: int position (word number: 1 is the first word after the keyword, or the
 *              first word of a numbered line), int type (a zt_data_type_t), for
 *              ZT_CHAR_PTR only an int buffer size, then the destination pointer.
 * Stored forms: ZT_INT32 int32_t (strtol rules: base from the text, clamped to 32 bits),
 * ZT_UINT32 uint32_t (strtoul rules, clamped to 32 bits), ZT_INT64 int64_t and
 * ZT_UINT64 uint64_t (the 64-bit conversions), ZT_FLOAT32 float, ZT_FLOAT64 double
 * (strtod), ZT_CHAR_PTR at most size - 1 characters of the word and a NUL.
 *
 * Numbered lines count from the start of the file; a number not above the lines already
 * read continues in the last line read, where the previous specification stopped.
 * Keyword lines are searched from the line after the last one read.
 *
 * Returns 0 when every specification was served, and also when the file cannot be
 * opened (nothing is stored then); -1 when a line or field is missing, a value is not
 * followed by white space (also at the end of a line), or a type is not supported.
 * Values stored before a failure stay stored. A line of more than 510 characters (it
 * does not fit the 511-byte buffer with its newline) ends the file for the reader; a
 * last line without a newline is read.
 * Allocates nothing, sets no error object, closes the file on every path; thread-safe. */
ZT_EXPORT int cu_get_keyword_info_1(const char *path, int spec_count, ...);

#ifdef __cplusplus
}
#endif

#endif /* CU_KEYWORD_H */
