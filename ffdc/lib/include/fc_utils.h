/* Utility routines of first failure data capture: debug tracing, file utilities,
 * failure identifiers and the catalog path.
 *
 * These are exported by libfaildata and also compiled into the commands that do not
 * link it. Unless a comment says otherwise a routine takes the debug switch
 * (debug_active: 1 traces into debug_file, anything else does not) and the debug file
 * name as its first two arguments and returns FFDC_SUCCESS (0) or a negative FFDC
 * status code (fc_codes.h); the INV_PARAMn code of a bad argument is given with each
 * routine. None of them touches the error objects. All may be called from several
 * threads at once; the debug file is shared under a process mutex and a file lock.
 */
#ifndef FC_UTILS_H
#define FC_UTILS_H

#include <stddef.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <fc_codes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes of names handed through these routines. */
#define FC_PATH_BUF 4095      /* file names: at most 4094 characters and a NUL */
#define FC_NAME_SLOT 256      /* one slot of a file name list: 255 characters and a NUL */
#define FC_IPADDR_SLOT 46     /* one slot of an address list: dotted text and a NUL */
#define FC_IPADDR_SLOTS 20    /* slots of every address list (920 bytes) */
#define FC_ADDR_FIELD_LEN 24  /* the address field of an identifier */
#define FC_ADDR_ENV_LEN 25    /* FFDCADDR: the address field and its type character */

/* ---- Catalog path ----------------------------------------------------------------- */

/* Writes "/usr/lib/nls/msg/<locale>/<catstring>" into dstring and returns dstring. The
 * locale is the value of LC_MESSAGES, else of LANG, else "C"; an empty value stays
 * empty, a value holding "/" or equal to ".." is replaced by "C" so that the
 * environment cannot move the catalog out of that tree. dstring must hold
 * FC_PATH_BUF + 1 bytes; a longer path is cut. No debug arguments. */
ZT_EXPORT char *fc_get_msgcat_name(char *dstring, const char *catstring);

/* ---- Debug tracing ---------------------------------------------------------------- */

#define FC_DEBUG_EXISTS 1  /* fc_is_debug_file_set: FFDCDEBUG names an existing file */
#define FC_DEBUG_CREATE 2  /* ... names a file to create */
#define FC_DEBUG_UNSET 3   /* ... FFDCDEBUG is not set */

/* No debug arguments. trace_filename (FC_PATH_BUF bytes) receives the value of
 * FFDCDEBUG (empty when unset). Returns FC_DEBUG_EXISTS, FC_DEBUG_CREATE or
 * FC_DEBUG_UNSET; FFDC_INV_PARAM1 for a null buffer; FFDC_NAME_LONG for a value of more
 * than 4094 characters (tracing stays off rather than using a cut name);
 * FFDC_IS_DIR for a directory; FFDC_DIR_ACCESS, FFDC_DIR_MISSING, FFDC_NAME_LONG,
 * FFDC_LINK_LOOP, FFDC_DIR_STALE or FFDC_FAILURE when the name cannot be examined. */
ZT_EXPORT int fc_is_debug_file_set(char *trace_filename);

/* No debug arguments. Creates the debug file (16384 bytes, fewer down to 8192 when the
 * file system is nearly full; mode 0640 before the umask). Returns the result of
 * fc_allocate_file: 0 when the file is ready (also when it existed). */
ZT_EXPORT int fc_create_debug_file(const char *debug_file);

/* No debug arguments. Appends one entry (routine name, process, thread and the
 * printf-formatted message, at most 255 characters of it) to the debug file. The file
 * is used only when it is a regular file of the effective user that neither group nor
 * others may write, reached without a symbolic link anywhere in its path
 * (FFDC_FILE_ACCESS, FFDC_LINK_LOOP otherwise); its lock is waited for a few seconds at
 * most (FFDC_LOCK). Returns 0, FFDC_INV_PARAM1..3 for a null file, routine or format,
 * FFDC_FILE_CORRUPT when the file's control line is unusable (the file is then left
 * untouched) or another negative code; callers ignore the result. */
ZT_EXPORT int fc_debug(const char *trace_filename, const char *interface_name,
                       const char *debug_info_fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* The switch decision of every public routine and command: 1 when tracing is on (the
 * file exists, or was created now), else 0. debug_file (FC_PATH_BUF bytes) receives
 * the file name. No debug arguments. */
ZT_EXPORT int fc_debug_start(char *debug_file);

/* ---- File utilities --------------------------------------------------------------- */

/* No debug arguments. Writes `offset` zero bytes at the current position of fildes, in
 * pieces of at most 1024 bytes, retrying interrupted writes. Returns offset, or -1
 * with errno: EBADF for a negative descriptor, EINVAL when fildes cannot seek, EFBIG
 * when the current position plus offset is negative, or the errno of a failed seek or
 * write (bytes written before the failure stay written). */
ZT_EXPORT off_t fclear(int fildes, off_t offset);

/* Tests a name: FFDC_INV_PARAM1 for a null or empty name, FFDC_NAME_LONG for one of
 * more than 4094 characters; its directory part must exist (FFDC_DIR_MISSING, FFDC_DIR_ACCESS); then
 * 0 when the name exists and is not a directory, FFDC_IS_DIR for a directory,
 * FFDC_FILE_MISSING, FFDC_FILE_ACCESS, FFDC_DIR_MISSING, or FFDC_FAILURE. */
ZT_EXPORT int fc_test_for_file(int debug_active, const char *debug_file,
                               const char *check_file);

/* fc_test_for_file for a directory: 0 for a directory, FFDC_NOT_DIR for an existing
 * non-directory, its other results unchanged. */
ZT_EXPORT int fc_test_for_dir(int debug_active, const char *debug_file,
                              const char *check_dir);

/* Chooses the size of a new file in the directory of filename so that 5 percent of the
 * file system stays free: requested_size, or less in steps of two blocks while above
 * min_size. Stores it in *file_size and returns 0; FFDC_NO_SPACE when nothing fits;
 * FFDC_DIR_MISSING, FFDC_DIR_ACCESS, FFDC_DIR_STALE or FFDC_FAILURE when the file
 * system cannot be queried; FFDC_INV_PARAM3 for a null filename, FFDC_INV_PARAM4 for a
 * null file_size. */
ZT_EXPORT int fc_determine_max_fsize(int debug_active, const char *debug_file,
                                     const char *filename, int requested_size,
                                     int min_size, int *file_size);

/* Creates filename exclusively (mode 0640 before the umask, never set-user-id, no write
 * for others), zero-filled to the size fc_determine_max_fsize chooses, with the debug
 * file control line at offset 0. The file is made under no name and appears under its
 * name only whole; its directory is reached without following a symbolic link
 * (FFDC_NO_CREATE for one). Returns 0 and sets *actual_size when it created the file;
 * returns 0 and leaves *actual_size alone when something of that name existed already
 * (a caller that must know presets it). FFDC_NO_SPACE, FFDC_NO_CREATE, FFDC_NO_FILES,
 * FFDC_DIR_* or FFDC_FAILURE otherwise, and then no file is left behind.
 * FFDC_INV_PARAM3 for a null filename; actual_size may be null. */
ZT_EXPORT int fc_allocate_file(int debug_active, const char *debug_file,
                               const char *filename, int requested_size, int min_size,
                               int *actual_size);

/* Copies the caller's detail file into the dump directory under a fresh name
 * (FFDCPNAME, the process id, the date and time), created exclusively with mode 0600.
 * Only a regular file is copied (FFDC_FAILURE for a device or FIFO), as long as it was
 * when the copy began, and only when the copy leaves 5 percent of the dump directory's
 * file system available (FFDC_NO_SPACE otherwise).
 * On success dump_output_file (FC_PATH_BUF bytes) receives the copy's name and 0 is
 * returned; on failure it receives the input name (except for a missing or
 * unreadable input, where it is left unchanged) and the code: the result of
 * fc_test_for_file on the input or of fc_test_for_dir on the dump directory,
 * FFDC_INV_ENV (no FFDCPNAME), FFDC_FILE_EXIST (the name is taken), FFDC_NO_FILES,
 * FFDC_NO_SPACE, FFDC_NO_CREATE, FFDC_IO_ERROR or FFDC_FAILURE. The input file is
 * never changed. FFDC_INV_PARAM3 for a null or empty input, FFDC_INV_PARAM4 for a null
 * output. */
ZT_EXPORT int fc_make_dump_file_copy(int debug_active, const char *debug_file,
                                     const char *dump_input_file, char *dump_output_file);

/* No debug arguments. Cuts descript in place so that a text printed from column
 * `start` ends at the terminal width (COLUMNS when it is a number of 1 or more, else
 * 80); nothing is cut when start exceeds the width. Returns 0, or FFDC_INV_PARAM1 for
 * a null text. */
ZT_EXPORT int fc_truncate_description(char *descript, int start);

/* ---- Failure identifiers ---------------------------------------------------------- */

/* Identifier versions and locations. */
#define FC_EID_VERSION_1 1
#define FC_EID_VERSION_2 2
#define FC_EID_LOC_TEMPLATE 0
#define FC_EID_LOC_STACK 1
#define FC_EID_LOC_SELECTOR 2

/* Writes the base-64 digits of convert (least significant first, at most 6, none for
 * 0) and a NUL into buffer, which holds `length` bytes. Returns 0; -1 with errno EINVAL
 * for a null buffer or when digits and NUL do not fit (buffer[0] is then NUL when
 * length allows). */
ZT_EXPORT int fc_l64a_r(int debug_active, const char *debug_file, zt_uint64_t convert,
                        char *buffer, int length);

/* The value of a base-64 digit string read least significant digit first; 0 for a
 * null or empty string. Reading stops at the first character outside the alphabet. */
ZT_EXPORT zt_uint64_t fc_a64l(int debug_active, const char *debug_file,
                              const char *convert);

/* Copies the 6 characters of an identifier's entry field into selector (no NUL). Does
 * nothing when either pointer is null. */
ZT_EXPORT void fc_selector_substr(int debug_active, const char *debug_file,
                                  const char *fid, char *selector);

/* Lists the IPv4 addresses of the node's interfaces (dotted text), in the kernel's
 * order. findfirst = 1: addr (one FC_IPADDR_SLOT) receives the first address that is
 * not on an up loopback interface, else the first up loopback address, else an empty
 * text; *num_found = 1. findfirst = 0:
 * addr (FC_IPADDR_SLOTS slots of FC_IPADDR_SLOT bytes) receives every address, at most
 * FC_IPADDR_SLOTS, and *num_found their count. num_found may be null. Returns 0 or
 * FFDC_FAILURE when the interfaces cannot be listed; FFDC_INV_PARAM3 for a null addr. */
ZT_EXPORT int fc_obtain_ipaddrs(int debug_active, const char *debug_file, char *addr,
                                int findfirst, int *num_found);

/* The node's address field for FFDCADDR: ip_addr (FC_ADDR_FIELD_LEN + 1 bytes) receives
 * the 24 characters and *ipv6_flag the type character ("." IPv4, "/" IPv6). Returns 0,
 * FFDC_FAILURE, FFDC_INV_PARAM3 (null ip_addr) or FFDC_INV_PARAM4 (null ipv6_flag). */
ZT_EXPORT int fc_get_ipaddr(int debug_active, const char *debug_file, char *ip_addr,
                            char *ipv6_flag);

/* Decodes a 24-character address field with its type character into 4 (".") or 16
 * ("/") bytes at ip_addr. FFDC_INV_PARAM3 for a null, empty or short field (or one
 * with characters outside the alphabet), FFDC_INV_PARAM4 for another type character,
 * FFDC_INV_PARAM5 for a null ip_addr. */
ZT_EXPORT int fc_conv_ipaddr(int debug_active, const char *debug_file,
                             const char *ip64_rep, char ipv6_flag, unsigned char *ip_addr);

/* 0 when ip_addr equals one of the non-empty leading slots of ip_list (at most
 * FC_IPADDR_SLOTS slots), else FFDC_FAILURE; FFDC_INV_PARAM3 for a null or empty
 * address, FFDC_INV_PARAM4 for a null or empty list. */
ZT_EXPORT int fc_test_ipaddr(int debug_active, const char *debug_file, const char *ip_addr,
                             const char *ip_list);

/* Makes a version-1 identifier into ffdcid (43 bytes): location stack (the i-node of
 * stack_file) when stack_file is given, else location template (err_templ_label).
 * Needs FFDCADDR (25 characters). Returns 0 and the seconds of its time in *timestamp
 * (may be null); FFDC_INV_PARAMCOMBO for a stack file with a non-zero template id,
 * FFDC_INV_PARAM3 for an empty stack file name, FFDC_FAILURE otherwise. On failure
 * ffdcid and *timestamp are unchanged. */
ZT_EXPORT int fc_generate_eid(int debug_active, const char *debug_file,
                              const char *stack_file, zt_uint32_t err_templ_label,
                              time_t *timestamp, char *ffdcid);

/* Makes a version-2 identifier: location stack for a stack file, template for a
 * non-zero template id, selector for a facility in 0..184 (LOG_KERN..LOG_LOCAL7, with
 * bsd_priority 0..7); -1 means no selector. Results as fc_generate_eid; a stack file
 * with a template id or a facility is FFDC_INV_PARAMCOMBO. */
ZT_EXPORT int fc_generate_eid_2(int debug_active, const char *debug_file,
                                const char *stack_file, zt_uint32_t err_templ_label,
                                int bsd_facility, int bsd_priority, time_t *timestamp,
                                char *ffdcid);

/* Decodes a version-1 identifier. local_fid (may be null) receives 1 when the address
 * is one of this node's; stack_file (FC_NAME_SLOT bytes) the stack file with the
 * identifier's i-node, looked up in the stack directory for a local stack identifier;
 * ip_addr 4 or 16 bytes; ipv6_flag 0 or 1. Returns 0; FFDC_INV_PARAM2 for an id that
 * is not 42 characters; FFDC_INV_PARAM3..9 for a null version_id, location_mask,
 * stack_file, err_templ_label, timestamp, ip_addr, ipv6_flag; FFDC_UNSUPPORTED for
 * another version; FFDC_INV_FID for an undecodable field; FFDC_FILE_MISSING (other
 * outputs filled) when no stack file carries the i-node; FFDC_FAILURE for a selector
 * identifier. */
ZT_EXPORT int fc_decode_eid(int debug_active, const char *debug_file, const char *ffdcid,
                            int *local_fid, int *version_id, int *location_mask,
                            char *stack_file, zt_uint32_t *err_templ_label,
                            struct timeval *timestamp, unsigned char *ip_addr,
                            int *ipv6_flag);

/* Decodes a version-1 or version-2 identifier as fc_decode_eid; stack_file_list holds
 * stack_file_limit slots of FC_NAME_SLOT bytes for every stack file with the i-node;
 * bsd_facility and bsd_priority (both needed, else FFDC_INV_PARAMCOMBO) receive a
 * selector's LOG_ facility value and priority. */
ZT_EXPORT int fc_decode_eid_2(int debug_active, const char *debug_file,
                              const char *ffdcid, int *local_fid, int *version_id,
                              int *location_mask, char *stack_file_list,
                              int stack_file_limit, zt_uint32_t *err_templ_label,
                              int *bsd_facility, int *bsd_priority,
                              struct timeval *timestamp, unsigned char *ip_addr,
                              int *ipv6_flag);

#ifdef __cplusplus
}
#endif

#endif /* FC_UTILS_H */
