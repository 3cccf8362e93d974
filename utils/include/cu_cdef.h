/* Class definition files: checks a compiled class definition file (one class section
 * in the class database format) and returns two facts of its class.
 */
#ifndef CU_CDEF_H
#define CU_CDEF_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers of cu_get_cdef_info_1 (catalog "zt_cu.cat", set 1). */
#define CU_CDEF_NO_MEMORY 3  /* message 1 */
#define CU_CDEF_NOT_FOUND 30 /* message 42 */
#define CU_CDEF_CALL 31      /* message 41: open(), fstat() or read() failed */
#define CU_CDEF_INVALID 32   /* message 43: bad checksum, bad layout or no class section */
#define CU_CDEF_SEVERAL 33   /* message 44: more than one class section */

/* Reads the file at `path` whole, checks its checksum and its section table, and for its
 * one class section stores in *value the section's word at bytes 216-219 and in *kind 0
 * (class flag 0x2000 set), 1 (flag 0x4000 set) or 2 (neither). Returns 0 and clears the
 * current error, or one of the numbers above with the error current and both outputs
 * untouched. Thread safe. */
ZT_EXPORT int cu_get_cdef_info_1(const char *path, zt_int32_t *value, zt_int32_t *kind);

#ifdef __cplusplus
}
#endif

#endif /* CU_CDEF_H */
