/* First failure data capture: the public interface of libfaildata.
 *
 * A process sets up its failure data environment once (fc_init_1); its children
 * inherit it through FFDCSTACK, FFDCORIG, FFDCPID, FFDCADDR and FFDCPNAME. Every
 * process of the tree records incidents into the one error stack file
 * (fc_push_stack_1) and failures of wider interest into the system log
 * (fc_log_error_1); each record is named by a 42-character failure identifier.
 *
 * Every fc_*_1 routine here returns an FC code (fc_codes.h) and leaves the calling
 * thread's current error object describing the outcome (catalog "ffdc.cat", set 1):
 * set by cu_set_error_1 for a non-zero code, cleared by cu_set_no_error_1 for 0. -1 is
 * returned when no error object could be made. Read it with cu_get_error_1 and
 * release it with cu_rel_error_1. All routines may be called from several threads;
 * the environment routines change the process environment (putenv) and must not race
 * with other code reading or changing it.
 */
#ifndef FFDC_H
#define FFDC_H

#include <nl_types.h>
#include <stdarg.h>
#include <sys/types.h>

#include <fc_codes.h>
#include <fc_utils.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Messages --------------------------------------------------------------------- */

/* The built-in default texts of set 1, indexed by message number (entry 0 reserved),
 * and the text for a number outside the table. Constant; never free them. */
ZT_EXPORT extern const char *const fc_mesgtbl_fc_lib[FC_LIB_MSG_COUNT];
ZT_EXPORT extern const char fc_badid_fc_lib[];

/* ---- Environment ------------------------------------------------------------------ */

/* Option codes of fc_init_1. */
#define FC_LOG 0           /* only what system-log identifiers need */
#define FC_STACK_CREAT 1   /* a new environment with an error stack of its own */
#define FC_STACK_INHERIT 2 /* take over the environment of an ancestor */

/* fc_init_main_1 for the calling process, no name, not display-only. */
ZT_EXPORT int fc_init_1(int option_code);

/* Sets up the environment of process pid_to_use. proc_name (may be null or empty)
 * names the process; its last path component is used, else the command name of the
 * process. FC_STACK_CREAT falls back to inheriting when an environment exists.
 * display_only = 1 prints each NAME=value line to standard output instead of putting
 * it into the environment. Returns FC_SUCCESS, FC_INHERIT_SUCCESS (with message 17),
 * FC_STACK_DISABLED (FFDCSDISABLE present: only the log part was set), or
 * FC_UNKNOWN_OPTION, FC_INHERIT_INV, FC_ENV_EXIST, FC_NO_FC_ENVIR, FC_ENV_FAILED,
 * FC_ENV_CORRUPT, FC_NO_MEMORY, FC_DIR_ACCESS, FC_STACK_EXIST, FC_UNEXPECTED.
 * Variables put before a failure stay set. */
ZT_EXPORT int fc_init_main_1(int option_code, const char *proc_name, pid_t pid_to_use,
                             int display_only);

/* fc_test_stack_main_1 for the calling process. */
ZT_EXPORT int fc_test_stack_1(void);

/* FC_SUCCESS when process pid_to_check owns a usable environment, FC_NO_FC_ENVIR when
 * there is none (or only the log part, or one not taken over by that process),
 * FC_ENV_CORRUPT when the variables are inconsistent. */
ZT_EXPORT int fc_test_stack_main_1(pid_t pid_to_check);

/* ---- Error stack writer ----------------------------------------------------------- */

/* Records one incident into the error stack of the calling process's environment,
 * creating the stack file with the first record. fid (may be null) receives the new
 * identifier, or an empty text when none could be made; it is left unchanged when no
 * record was made. assoc_fid: the identifier this incident follows from (may be null).
 * resource is only tested for presence. detail_data is a text; detail_file names a
 * file that is copied into the dump directory (ignored when detail_data is given).
 * msg_catalog, msg_set and msg_number name the description's catalog message;
 * default_msg is its default text, a format whose conversions take the variable
 * arguments (%1$s ... as for cu_set_error_1). A record holds at most 1024 bytes.
 * Codes 26..37 and 44 report a record that was made; the others report that none was.
 * Threads of the process are serialised on the stack file by a mutex, processes by
 * the whole-file lock. */
ZT_EXPORT int fc_push_stack_1(fc_eid_t *fid, const char *assoc_fid, const char *resource,
                              const char *lpp_name, const char *source_file,
                              const char *version, int line_pos, void *reserved,
                              const char *detail_data, const char *detail_file,
                              const char *msg_catalog, int msg_set, int msg_number,
                              const char *default_msg, ...);

/* fc_push_stack_1 on behalf of the parent process (the script that ran the push
 * command): the environment must be owned by the parent. */
ZT_EXPORT int fc_push_stack_cmd_1(fc_eid_t *fid, const char *assoc_fid,
                                  const char *resource, const char *lpp_name,
                                  const char *source_file, const char *version,
                                  int line_pos, void *reserved, const char *detail_data,
                                  const char *detail_file, const char *msg_catalog,
                                  int msg_set, int msg_number, const char *default_msg,
                                  ...);

/* ---- System-log records ----------------------------------------------------------- */

/* Event types of fc_log_error_1 and their syslog priorities. */
#define FFDC_EMERG 0 /* LOG_EMERG */
#define FFDC_ERROR 1 /* LOG_ERR */
#define FFDC_STATE 2 /* LOG_NOTICE */
#define FFDC_PERF 3  /* LOG_WARNING */
#define FFDC_TRACE 4 /* LOG_INFO */
#define FFDC_RECOV 5 /* LOG_DEBUG */
#define FFDC_DEBUG 6 /* LOG_DEBUG */

/* Conditions noted about a caller's arguments (error_flags of the routines below);
 * they only choose the return code, the record is made anyway. */
#define FC_EF_NO_RESOURCE 0x0001u
#define FC_EF_NO_SOURCE_FILE 0x0002u
#define FC_EF_NO_VERSION 0x0004u
#define FC_EF_NO_PRODUCT 0x0008u
#define FC_EF_NO_LINE 0x0010u
#define FC_EF_NO_SYSLOG_MSG 0x0020u
#define FC_EF_UNKNOWN_EVENT 0x0040u
#define FC_EF_NO_DETAILS 0x0080u
#define FC_EF_DETAIL_LEN 0x0100u
#define FC_EF_NO_EID_PTR 0x0200u
#define FC_EF_NO_EID 0x0400u
#define FC_EF_BOTH_DETAILS 0x0800u
#define FC_EF_COPY_FAILED 0x1000u
#define FC_EF_NO_DEFAULT_MSG 0x2000u
#define FC_EF_NO_CATALOG 0x4000u
#define FC_EF_NO_SET 0x8000u
#define FC_EF_NO_NUMBER 0x10000u
#define FC_EF_TRUNCATED 0x20000u

/* Writes one record to the system log (facility LOG_DAEMON, identity `resource`,
 * priority from in_event) and returns its new identifier (location selector) in fid
 * (may be null: then it is not returned). Needs FFDCADDR (fc_init_1 with FC_LOG at
 * least). in_lpp, in_src_file, in_sid_lvl and in_line_pos give product, source file,
 * version and line; template_id is shown in the text only; detail_data/detail_len are
 * only tested for presence; detail_file is copied into the dump directory. bsdmsg is
 * a printf format filled with the variable arguments (the record's message part; may
 * be null). The record is always written; codes 26..37 report what was missing. */
ZT_EXPORT int fc_log_error_1(fc_eid_t *fid, const char *assoc_fid, const char *resource,
                             const char *in_lpp, const char *in_src_file,
                             const char *in_sid_lvl, int in_line_pos, void *reserved,
                             int in_event, zt_uint32_t template_id,
                             const void *detail_data, int detail_len,
                             const char *detail_file, const char *bsdmsg, ...)
    __attribute__((format(printf, 14, 15)));

/* Stores the syslog priority of event_type in *bsd_pri (LOG_DEBUG for an unknown
 * type, which also sets FC_EF_UNKNOWN_EVENT in *error_flags when track_errors is 1 and
 * error_flags is not null). Returns 0, or FFDC_INV_PARAM2 for a null bsd_pri. */
ZT_EXPORT int fc_determine_bsd_priority(int event_type, int *bsd_pri, int track_errors,
                                        unsigned int *error_flags);

/* Writes the 46-character location text of a record ("product,file,version,line",
 * the file's last path component, substitutes for missing values, padded with blanks,
 * cut to 45 characters and ">" when longer) and a NUL into buffer (47 bytes). Values
 * are missing when error_flags says so or when they are null or empty (a line below
 * 1). Returns 46. */
ZT_EXPORT int fc_make_file_info_msg(char *buffer, const char *lpp_name,
                                    const char *detecting_file, const char *sid_level,
                                    int line_pos, unsigned int error_flags);

/* Error template of fc_mk_syslog_msg_1. */
typedef enum fc_err_detail_type {
    FC_ERROR_DETAIL_HEX = 0,
    FC_ERROR_DETAIL_DEC = 1,
    FC_ERROR_DETAIL_ALPHA = 2
} fc_err_detail_type_t;

typedef struct fc_err_detail {
    int length;                       /* bytes of detail data this field takes */
    int set_number;                   /* catalog set of the field's label */
    int msg_number;                   /* catalog number of the label */
    const char *default_msg;          /* default label */
    fc_err_detail_type_t detail_type; /* how the value is shown */
} fc_err_detail_t;

typedef struct fc_err_tbl {
    zt_uint32_t error_id;
    const char *error_label;
    int desc_set_number;
    int desc_msg_number;
    const char *desc_default_msg;
    int number_detail;
    const fc_err_detail_t *error_detail; /* number_detail entries */
} fc_err_tbl_t;

/* Builds the text of a template-described record into msgbuf (at most msgbufsize and
 * at most 946 bytes, NUL included): the label, the description, then for each detail
 * field its label and value, each on its own line, labels and description looked up
 * in catd (may be (nl_catd)-1). Texts are copied as data, never used as formats. A
 * field is shown only when its value lies wholly within the detail data; an alpha
 * value ends at its NUL or at the end of its field. Does nothing for a null template
 * or buffer or a size below 1. */
ZT_EXPORT void fc_mk_syslog_msg_1(const fc_err_tbl_t *etblp, const void *detail_data,
                                  int detail_data_len, char *msgbuf, int msgbufsize,
                                  nl_catd catd);

/* ---- Identifier display ----------------------------------------------------------- */

/* fc_display_fid_main_1 to standard error. */
ZT_EXPORT int fc_display_fid_1(const char *fid);

/* Prints the identifier in message 2615-000 of the catalog (default "2615-000 %1$s\n")
 * to standard error when writeto_stderr is 1, else to standard output. Returns
 * FC_SUCCESS, or FC_EID_INV for a null id or one that is not 42 characters (nothing
 * printed). */
ZT_EXPORT int fc_display_fid_main_1(const char *fid, int writeto_stderr);

#ifdef __cplusplus
}
#endif

#endif /* FFDC_H */
