/* Error objects and message texts of the cluster utility library.
 *
 * A failing library function returns an integer code and leaves a cu_error_t behind:
 * as the calling thread's current error (cu_set_error_1) or handed to its caller
 * (cu_pkg_error_1). The caller reads it (cu_get_error_1), has its message text made
 * (cu_get_errmsg_1) and releases both (cu_rel_errmsg_1, cu_rel_error_1).
 *
 * Every function here may be called from any number of threads at once. An object may
 * be shared between threads; its two reference counts are kept under its own mutex.
 *
 * On this 64-bit host the layouts map as follows: the int32 and uint32 fields stay 32
 * bits; pointers are the host's 64 bits, so cu_error_t itself has the host's natural
 * layout (it never leaves the process). cu_error_arg_t keeps its fixed 12-byte record
 * with the 8-byte value at offset 4, because other components copy arrays of it into
 * packets: a pointer still fits the 8 bytes, and cu_arg_long holds the host's long.
 */
#ifndef CU_ERROR_H
#define CU_ERROR_H

#include <stdarg.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of message arguments; the numbers travel in packets. */
typedef enum cu_error_arg_type {
    CU_ERROR_ARG_INT = 0,       /* cu_arg_int, read as int */
    CU_ERROR_ARG_LONG = 1,      /* cu_arg_long, read as long */
    CU_ERROR_ARG_LONG_LONG = 2, /* cu_arg_long_long, read as a 64-bit integer */
    CU_ERROR_ARG_DOUBLE = 3,    /* cu_arg_double, read as double */
    CU_ERROR_ARG_RESERVED = 4,  /* never valid: building and formatting fail on it */
    CU_ERROR_ARG_CHAR_STR = 5,  /* cu_arg_char_str, read as char pointer */
    CU_ERROR_ARG_VOID_PTR = 6   /* cu_arg_void_ptr, read as void pointer */
} cu_error_arg_type_t;

typedef union cu_error_arg_value {
    zt_int32_t cu_arg_int;
    long cu_arg_long;
    zt_int64_t cu_arg_long_long;
    double cu_arg_double;
    char *cu_arg_char_str;
    void *cu_arg_void_ptr;
} cu_error_arg_value_t;

/* One message argument: 32-bit kind at byte 0, 8-byte value at byte 4, 12 bytes. */
typedef struct __attribute__((packed, aligned(4))) cu_error_arg {
    cu_error_arg_type_t cu_arg_type;
    cu_error_arg_value_t cu_arg_value;
} cu_error_arg_t;

/* The public error object. Only objects made by this library may be passed to it. */
typedef struct cu_error {
    zt_int32_t cu_error_id;   /* 0 no error, -1 internal failure */
    char *cu_ffdc_id;         /* failure identifier text, or null */
    char *cu_msg_cat;         /* message catalog file name, or null */
    zt_int32_t cu_msg_set;    /* message set in that catalog */
    zt_int32_t cu_msg_num;    /* message number within the set */
    char *cu_msg_default;     /* printf-style default format, or null */
    zt_uint32_t cu_arg_cnt;   /* entries in cu_args */
    cu_error_arg_t *cu_args;  /* arguments in position order, or null */
} cu_error_t;

/* The two permanent objects: "no error" (number 0) and "internal failure" (-1). They
 * are never freed; releasing or duplicating them changes nothing. */
ZT_EXPORT extern cu_error_t *const cu_no_error;
ZT_EXPORT extern cu_error_t *const cu_internal_error;

/* The fixed text returned whenever a message text cannot be made; never freed. */
ZT_EXPORT extern const char cu_internal_errmsg[];

/* Makes a new error object the calling thread's current error. The default format's
 * conversions decide which variable arguments are read; strings are copied. Returns
 * errnum, or -1 when the object cannot be made (cu_internal_error becomes current) or
 * the thread has no error slot (nothing changes). A null default format fails. */
ZT_EXPORT int cu_set_error_1(int errnum, const char *ffdc_id, const char *catalog,
                             int set, int msgnum, const char *default_fmt, ...);
ZT_EXPORT int cu_vset_error_1(int errnum, const char *ffdc_id, const char *catalog,
                              int set, int msgnum, const char *default_fmt, va_list ap);

/* Makes err (null: cu_no_error) the current error, taking a thread reference on it.
 * Returns err's number, or -1 when the thread has no slot. */
ZT_EXPORT int cu_pset_error_1(cu_error_t *err);

/* Makes cu_no_error current; always returns 0. */
ZT_EXPORT int cu_set_no_error_1(void);

/* Stores a new caller reference to the current error in *out (cu_internal_error when
 * the thread has no slot); release it with cu_rel_error_1. */
ZT_EXPORT void cu_get_error_1(cu_error_t **out);

/* Packages a new error object for the caller without touching the current error.
 * *out receives it with one caller reference (cu_internal_error on failure).
 * Returns errnum, or -1. */
ZT_EXPORT int cu_pkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                             const char *catalog, int set, int msgnum,
                             const char *default_fmt, ...);
ZT_EXPORT int cu_vpkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                              const char *catalog, int set, int msgnum,
                              const char *default_fmt, va_list ap);
/* As cu_pkg_error_1, but the object borrows the three strings and the argument array
 * as given: they are never freed by the library and must outlive the object. */
ZT_EXPORT int cu_apkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                              const char *catalog, int set, int msgnum,
                              const char *default_fmt, cu_error_arg_t *args,
                              unsigned int count);
/* As cu_apkg_error_1, but the object owns what it is given: the three strings (from
 * malloc, or null) are freed with free() and the argument array with
 * cu_rel_error_args_1 (array and strings from malloc) at its last release. When the
 * object cannot be made (-1, *out = cu_internal_error) they are freed at once. */
ZT_EXPORT int cu_apkg_owned_error_1(cu_error_t **out, int errnum, char *ffdc_id, char *catalog,
                                    int set, int msgnum, char *default_fmt,
                                    cu_error_arg_t *args, unsigned int count);
/* As cu_apkg_owned_error_1, but with copies of the three strings and of the argument
 * array and its strings, so the caller keeps what it passed. */
ZT_EXPORT int cu_apkg_copied_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                                     const char *catalog, int set, int msgnum,
                                     const char *default_fmt, const cu_error_arg_t *args,
                                     unsigned int count);
/* Stores cu_no_error in *out; returns 0. */
ZT_EXPORT int cu_pkg_no_error_1(cu_error_t **out);

/* Stores err itself (null: cu_no_error) with one more caller reference in *out. */
ZT_EXPORT void cu_dup_error_1(cu_error_t *err, cu_error_t **out);
/* Releases one caller reference; the object is freed when no thread and no caller
 * holds it any more. Null and the permanent objects are ignored. */
ZT_EXPORT void cu_rel_error_1(cu_error_t *err);

/* Builds the argument list of a printf-style format from a variable argument list.
 * On success (0) *args is a new array of *count entries (null and 0 when the format
 * takes no arguments), with every string copied; free it with cu_rel_error_args_1.
 * Returns -1 on an invalid format or exhausted memory, leaving nothing allocated. */
ZT_EXPORT int cu_set_error_args_1(const char *format, va_list ap, cu_error_arg_t **args,
                                  unsigned int *count);
/* Frees an argument array and its strings; a null array is ignored. */
ZT_EXPORT void cu_rel_error_args_1(cu_error_arg_t *args, unsigned int count);

/* The message text of err: its catalog message, or its default format, filled with its
 * arguments. *msg receives a new string (at most 8191 characters) or
 * cu_internal_errmsg; release it with cu_rel_errmsg_1. */
ZT_EXPORT void cu_get_errmsg_1(cu_error_t *err, char **msg);
/* Formats a format with an argument array the same way. */
ZT_EXPORT void cu_fmt_errmsg_1(const char *format, const cu_error_arg_t *args,
                               unsigned int count, char **msg);
/* Formats a format with typed values (their types decide the argument kinds). */
ZT_EXPORT void cu_fmt_msg_1(const char *format, const zt_structured_data_element_t *values,
                            unsigned int count, char **msg);
/* Frees a message text unless it is cu_internal_errmsg. */
ZT_EXPORT void cu_rel_errmsg_1(char *msg);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(cu_error_arg_value_t) == 8, "argument value is 8 bytes");
ZT_STATIC_ASSERT(sizeof(cu_error_arg_t) == 12, "argument record is 12 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(cu_error_arg_t, cu_arg_value) == 4, "value at byte 4");

#endif /* CU_ERROR_H */
