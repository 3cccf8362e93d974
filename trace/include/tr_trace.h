/* The trace library: one memory-mapped circular trace file per process.
 *
 * A program registers its components, each with up to 255 categories whose detail
 * levels (0 off to 255) the library keeps current in an array owned by the caller; the
 * caller tests a level with one byte load and calls a record writer when it is high
 * enough. Levels come from each category's minimum and default and from trace
 * specifications ("component:category=level,...", both parts POSIX extended regular
 * expressions matched case-insensitively anywhere in the names), given in
 * ZT_TR_TRACE_LEVELS or through tr_set_trace_levels_1. Tracing is on while a file name is
 * set (ZT_TR_FILENAME or tr_set_filename_1) and some registered component has a nonzero
 * level; the file's size is ZT_TR_SIZE or tr_set_size_1 (65536 bytes unless set).
 *
 * Every function may be called from any thread. One process-wide lock serialises the
 * set-up and control functions and the claiming of record space; the record writers
 * fill their records after releasing it, so threads write records side by side.
 * Set-up, control and query functions return 0 and clear the calling thread's current
 * error (cu_set_no_error_1) on success, and on failure return an error number and leave
 * an error object of catalog "zt_tr.cat", set 1, as the thread's current error. The record
 * writers return the same numbers bare and never touch error objects.
 *
 * Error numbers: 1 bad category count, 2 component name missing, 3 category list null,
 * 4 level array null, 5 category name missing, 6 category id too big, 7 default level too
 * big, 8 minimum level too big, 9 mutex failure, 10-13 specification syntax, 14 no
 * memory, 15-16 specification pattern, 17 bad file name, 18 open failed, 19 status
 * failed or refused file system, 20 not a regular file, 21 mmap failed, 22 resize
 * failed, 23 clearing failed, 25 tracing not active (tr_get_size_1), 26 component not
 * registered, 27 null or empty string, 29 too many data blocks, 30 null data block,
 * 31 bad data block length, 32 msync failed, 33 null or empty format, 34 bad string
 * count, 35 no space for the file, 36 not a trace file, 37 bad query handle.
 *
 * After fork the child traces nothing until it sets a file name of its own, and programs
 * it runs do not inherit the parent's file through ZT_TR_FILENAME.
 */
#ifndef TR_TRACE_H
#define TR_TRACE_H

#include <stdarg.h>

#include <cu_error.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One category's detail level, 0 (off) to 255. */
typedef unsigned char tr_detail_level_t;

/* A category of a component, given at registration and copied by the library. */
typedef struct tr_category_description {
    zt_uint32_t category_id;             /* slot in the levels array; < category count */
    char *category_name;                 /* matched by specifications; not null or empty */
    zt_uint32_t default_level_of_detail; /* given when a specification names no level; <= 255 */
    zt_uint32_t minimum_level_of_detail; /* the level the category always has at least; <= 255 */
} tr_category_description_t;

/* An open query of a trace file's header; opaque. */
typedef struct tr_query_handle *tr_query_handle_t;

/* ---- Set-up and control ------------------------------------------------------------- */

/* Sets the trace file name (at most 4095 characters, used as given); null or empty turns
 * tracing off. A change releases the current file (written back) and, when tracing is
 * wanted, maps the new one; that start's error is returned (the name stays set, so a
 * later call retries). No symbolic link is followed in any component of the name. A new
 * file is made exclusively with mode 0600; an existing one is used only when it is a
 * regular file that the effective user owns and neither group nor others may write
 * (else 18, or 20 for a file that is not regular). Every block of the file is reserved
 * when it is set up (35 when the file system has no room). The file is not inherited by
 * programs the process runs. */
ZT_EXPORT int tr_set_filename_1(const char *name);
ZT_EXPORT int __tr_set_filename_1(const char *name);

/* Copies the current file name (possibly empty) into buffer, which must hold 4096
 * bytes. Returns 0. */
ZT_EXPORT int tr_get_filename_1(char *buffer);

/* Sets the wanted file size in bytes (rounded up to whole pages when the file is made);
 * a mapped file is released and started again at once with the new size, and that
 * start's error is returned. */
ZT_EXPORT int tr_set_size_1(unsigned int size);
ZT_EXPORT int __tr_set_size_1(unsigned int size);

/* Stores the mapped file's length in *size and returns 0; without a mapped file stores
 * the requested size and returns 25 (with its error object). */
ZT_EXPORT int tr_get_size_1(int *size);

/* Writes the mapped file back to disk synchronously; 0, or 32 when msync fails. */
ZT_EXPORT int tr_flush_1(void);

/* Ends tracing in the process: releases the file (written back), zeroes every
 * registered component's levels and forgets the components, the remembered
 * specifications and the file name. The next call initialises afresh from the
 * environment. Returns 0, or the mutex's error code; creates no error object. Runs by
 * itself at process exit. */
ZT_EXPORT int tr_term(void);
ZT_EXPORT int __tr_term(void);

/* ---- Components and levels ---------------------------------------------------------- */

/* Registers component `name` (its first four characters count) with `count` (1 to 255)
 * categories. The library zeroes levels[0..count-1], gives every category its minimum,
 * applies every remembered specification, and writes the array from then on under its
 * lock; the caller reads it without one. levels must stay valid until the component is
 * removed or tr_term runs. A name may be registered twice (two independent components).
 * Invalid arguments (errors 1-8) create nothing and leave levels untouched; when the
 * registration succeeds but the trace file cannot be started, the component stays
 * registered and the file error is returned. */
ZT_EXPORT int tr_register_component_1(const char *name, tr_detail_level_t *levels,
                                      tr_category_description_t *categories,
                                      unsigned int count);
ZT_EXPORT int __tr_register_component_1(const char *name, tr_detail_level_t *levels,
                                        tr_category_description_t *categories,
                                        unsigned int count);

/* Removes the newest component whose name matches name over its first four characters
 * (a longer name matches on those four, a shorter one must end where the component's
 * does), zeroing its levels; releases the file when tracing is no longer wanted.
 * Returns 0, 2, 9 or 26. */
ZT_EXPORT int tr_unregister_component_1(const char *name);
ZT_EXPORT int __tr_unregister_component_1(const char *name);

/* Parses a trace specification, applies it to every registered component, remembers it
 * for components registered later, and starts the file when tracing is now wanted.
 * A specification with an error (10-16) changes no level and is not remembered; null or
 * empty changes nothing. A level above 255 counts as 255. A specification longer than
 * 4096 characters is refused with 10 (at offset 4096), and one whose patterns would
 * expand beyond 16384 atoms through their repetition counts with 15 or 16. */
ZT_EXPORT int tr_set_trace_levels_1(const char *specification);
ZT_EXPORT int __tr_set_trace_levels_1(const char *specification);

/* ---- Record writers ----------------------------------------------------------------- */
/* Each writes one record for `component` (its first four bytes are stored; it need not
 * be registered) and returns 0, also when no file is mapped (then nothing is written) and
 * when the record does not fit in the file's largest record (half its data area). Other
 * results: 2 null or empty component, 9 mutex failure, and the per-writer numbers named.
 * They allocate no memory. */

/* A record holding only the trace id. */
ZT_EXPORT int tr_record_id_1(const char *component, zt_uint32_t trace_id);

/* count (1 to 32, else 34) non-empty strings (else 27); strings that no longer fit are
 * dropped from the first that does not. */
ZT_EXPORT int tr_record_strings_1(const char *component, zt_uint32_t trace_id,
                                  unsigned int count, ...);
ZT_EXPORT int tr_record_strings_v_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, va_list strings);
/* One string, stored with trace id 0xFFFFFFFF. */
ZT_EXPORT int tr_record_string_1(const char *component, const char *string);

/* A printf-formatted text (null or empty format: 33), at most 1023 characters and cut
 * to the largest record. The printf forms store trace id 0xFFFFFFFF. */
ZT_EXPORT int tr_record_fmt_string_1(const char *component, zt_uint32_t trace_id,
                                     const char *format, ...)
    __attribute__((format(printf, 3, 4)));
ZT_EXPORT int tr_record_vfmt_string_1(const char *component, zt_uint32_t trace_id,
                                      const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
ZT_EXPORT int tr_record_printf_1(const char *component, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
ZT_EXPORT int tr_record_vprintf_1(const char *component, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

/* count (at most 16, else 29) data blocks given as pairs (const void *address, int
 * length); a null address gives 30, a length below 1 or above 1048576 gives 31, and
 * then nothing is written. Blocks that no longer fit are dropped from the first that
 * does not. A count below 1 writes a record holding only the count. */
ZT_EXPORT int tr_record_data_1(const char *component, zt_uint32_t trace_id, int count, ...);
ZT_EXPORT int tr_record_data_v_1(const char *component, zt_uint32_t trace_id, int count,
                                 va_list blocks);

/* count values of 32 bits (passed as int or unsigned int) or of 64 bits (passed as
 * zt_int64_t or zt_uint64_t); the count is cut to what fits. */
ZT_EXPORT int tr_record_values_32_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, ...);
ZT_EXPORT int tr_record_values_32_v_1(const char *component, zt_uint32_t trace_id,
                                      unsigned int count, va_list values);
ZT_EXPORT int tr_record_values_64_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, ...);
ZT_EXPORT int tr_record_values_64_v_1(const char *component, zt_uint32_t trace_id,
                                      unsigned int count, va_list values);

/* One or two values; the signed and unsigned forms make the same record. */
ZT_EXPORT int tr_record_int32_1(const char *component, zt_uint32_t trace_id, zt_int32_t v);
ZT_EXPORT int tr_record_uint32_1(const char *component, zt_uint32_t trace_id, zt_uint32_t v);
ZT_EXPORT int tr_record_int32_2_1(const char *component, zt_uint32_t trace_id, zt_int32_t v1,
                                  zt_int32_t v2);
ZT_EXPORT int tr_record_uint32_2_1(const char *component, zt_uint32_t trace_id,
                                   zt_uint32_t v1, zt_uint32_t v2);
ZT_EXPORT int tr_record_int64_1(const char *component, zt_uint32_t trace_id, zt_int64_t v);
ZT_EXPORT int tr_record_uint64_1(const char *component, zt_uint32_t trace_id, zt_uint64_t v);
ZT_EXPORT int tr_record_int64_2_1(const char *component, zt_uint32_t trace_id, zt_int64_t v1,
                                  zt_int64_t v2);
ZT_EXPORT int tr_record_uint64_2_1(const char *component, zt_uint32_t trace_id,
                                   zt_uint64_t v1, zt_uint64_t v2);

/* An error object with the caller's function name, line and source file. The object is
 * *error when error and *error are not null; otherwise the thread's current error. An
 * error number of 0 writes nothing. When error is not null but *error is, *error
 * receives a new reference to the current error, which the caller releases with
 * cu_rel_error_1. */
ZT_EXPORT int tr_record_error_1(const char *component, zt_uint32_t trace_id,
                                const char *function, int line, const char *file,
                                cu_error_t **error);

/* ---- Queries of a trace file's header ----------------------------------------------- */
/* They use no state of the library and never start tracing. A handle may be used by one
 * thread at a time; a closed or unknown handle gives 37 without being read. */

/* Opens path read-only and maps its first page. 0 and a new handle in *handle, or an
 * error number (14, 17-21, 36 for a file smaller than one page) with *handle unchanged. */
ZT_EXPORT int tr_open_query_1(const char *path, tr_query_handle_t *handle);
/* Releases a handle; 0 or 37. */
ZT_EXPORT int tr_close_query_1(tr_query_handle_t handle);
/* The header's process id: 0 or 37. */
ZT_EXPORT int tr_query_pid_1(tr_query_handle_t handle, int *pid);
/* A new copy of the header's program name (at most 31 characters), which the caller
 * frees with free: 0, 14 or 37. */
ZT_EXPORT int tr_query_prog_1(tr_query_handle_t handle, char **program);
/* The header's platform code (2 for files of this library): 0 or 37. */
ZT_EXPORT int tr_query_platform_1(tr_query_handle_t handle, int *platform);

#ifdef __cplusplus
}
#endif

#endif /* TR_TRACE_H */
