/* mccli_utils: the command-line layer that every DIZ resource command (resquery,
 * resaction, reschange, resstart, resremove, resstop, resreset, resdefine, resrefresh)
 * is built on, linked statically into each.
 *
 * Two phases. While a command checks its command line (phase 1) a failure prints a plain
 * catalog message on standard error; once it processes operands against the DIZ daemon
 * (phase 2) each failure prints one line
 *     ERROR D operand D exit-code D function D error-number D message
 * (D the output delimiter, "::" by default), so that a script tells which operand failed
 * and why. The exit code of a command is the highest one set during its run
 * (mccli_get_exitcode): 0 success, 1 a DIZ error shown with its own message, 2 no memory,
 * 3 an unrecognized flag, 4 an unrecognized operand, 5 bad input or a DIZ error with a
 * message of this catalog, 6 no resources found (or an undefined one under -i).
 *
 * Messages come from catalog "mccli.cat" (set 1 the layer's, sets 14 to 22 the usage
 * texts of the commands), with built-in default texts; every text's first insert is the
 * program name. A catalog text is filled only where its conversions match those of the
 * default text; at the first one that does not, the rest is copied as it stands.
 *
 * State. The layer keeps process-wide state (output contexts, phase, program name,
 * current operand, quoting, exit code, delimiter, the definition cache of the session):
 * one thread uses it at a time. Routines that return int give 0 on success and -1 after
 * they reported the failure themselves (message, ERROR line, exit code), unless said;
 * on failure they leave nothing allocated and their out parameters unwritten.
 *
 * Ownership. Lists, values and structured data handed out are the caller's, released
 * with the free routine named beside each; definitions (mc_qdef_* records, mc_action_t)
 * belong to the cache and stay valid until the session ends (mccli_end_session) or, for
 * the kind asked again with descriptions, until that call.
 */
#ifndef MCCLI_UTILS_H
#define MCCLI_UTILS_H

#include <stdarg.h>
#include <stdio.h>

#include <mc_api.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Messages --------------------------------------------------------------------------- */

#define MCCLI_CATALOG "mccli.cat"
#define MCCLI_MSG_SET 1
/* The usage text of each command: message 1 of its own set. */
#define MCCLI_SET_RESQUERY 14
#define MCCLI_SET_RESDEFINE 15
#define MCCLI_SET_RESCHANGE 16
#define MCCLI_SET_RESREMOVE 17
#define MCCLI_SET_RESACTION 18
#define MCCLI_SET_RESSTART 19
#define MCCLI_SET_RESSTOP 20
#define MCCLI_SET_RESRESET 21
#define MCCLI_SET_RESREFRESH 22

/* Catalog numbers of set 1 (the visible 2612 numbers differ from 24 on). */
enum {
    MCCLI_MSG_FLAG = 1,              /* 2612-001 prog, flag */
    MCCLI_MSG_OPERAND = 2,           /* 2612-002 prog, operand */
    MCCLI_MSG_HANDLE_SYNTAX = 4,     /* 2612-004 prog, text */
    MCCLI_MSG_CLASS = 10,            /* 2612-010 prog, class */
    MCCLI_MSG_VALUE = 14,            /* 2612-014 prog, attribute, value */
    MCCLI_MSG_NO_ACTION = 16,        /* 2612-016 prog */
    MCCLI_MSG_ATTR_NAME = 18,        /* 2612-018 prog, name */
    MCCLI_MSG_HANDLE = 21,           /* 2612-021 prog, handle text */
    MCCLI_MSG_SESSION = 22,          /* 2612-022 prog, contact */
    MCCLI_MSG_NO_RESOURCES = 24,     /* 2612-023 prog */
    MCCLI_MSG_AUTHENTICATE = 25,     /* 2612-024 prog */
    MCCLI_MSG_AUTHORIZE = 26,        /* 2612-025 prog */
    MCCLI_MSG_NO_MEMORY = 34,        /* 2612-033 prog */
    MCCLI_MSG_WILDCARD = 35,         /* 2612-034 prog, wildcard and the rest of the list */
    MCCLI_MSG_EMPTY_ATTR = 36,       /* 2612-035 prog, operand */
    MCCLI_MSG_ATTR_NO_VALUE = 37,    /* 2612-036 prog, operand */
    MCCLI_MSG_EMPTY_OPTION = 38,     /* 2612-037 prog, operand */
    MCCLI_MSG_OPTION_NO_VALUE = 39,  /* 2612-038 prog, operand */
    MCCLI_MSG_QUOTE = 40,            /* 2612-039 prog, text */
    MCCLI_MSG_BINARY = 41,           /* 2612-040 prog, text */
    MCCLI_MSG_SD = 42,               /* 2612-361 prog, text */
    MCCLI_MSG_ARRAY = 43,            /* 2612-362 prog, text */
    MCCLI_MSG_ARG_NAME = 44,         /* 2612-363 prog, argument, class */
    MCCLI_MSG_ACTION_NAME = 45,      /* 2612-364 prog, class */
    MCCLI_MSG_INPUT_NAME = 46,       /* 2612-365 prog, input, action, class */
    MCCLI_MSG_TYPE_NAME = 47,        /* 2612-366 prog, text */
    MCCLI_MSG_COUNT = 48
};

/* The built-in default text of message n of set 1 (null where the set has none), and of
 * the usage text of a usage set (14 to 22; null for any other). */
const char *mccli_default_text(int number);
const char *mccli_usage_text(int set);

/* ---- Process-wide output state ---------------------------------------------------------- */

/* Each stores its argument (strings are copied). */
void mccli_set_progname(const char *name);
void mccli_set_operand(const char *text);    /* also forgets the operand's class */
/* The class of the current operand, once known: the class insert of 2612-010 when the
 * daemon answers 0x30002 (empty when none is set). */
void mccli_set_operand_class(const char *class_name);
void mccli_set_phase(int phase);
void mccli_set_output_delimiter(const char *text);
void mccli_set_quotestrings(int flag);
/* Bit 0: do not report that no resources were found, and take an undefined resource
 * (0x40001) silently with exit code 6. */
#define MCCLI_SUPPRESS_NO_RSRC 0x1
void mccli_suppress_error_messages(int bits);

const char *mccli_get_progname(void);
int mccli_get_phase(void);
const char *mccli_get_output_delimiter(void);
int mccli_get_suppressed_messages(void);

/* Raises the exit code to code when code is higher; returns code. */
int mccli_set_exitcode(int code);
int mccli_get_exitcode(void);

/* The output context stack: 1 inside an array, 2 inside structured data; never popped
 * below the base context 0. A push beyond the fourth entry is ignored. */
void mccli_push_output_type(int type);
void mccli_pop_output_type(void);

/* Sets the quoting flag from ZT_CLI_QUOTE_STRING (on only for the value "1"). */
void mccli_init_quoting(void);

/* ---- Message output --------------------------------------------------------------------- */

/* The text of message (set, number) of "mccli.cat", or dflt; never null. The catalog is
 * opened at the first call and kept for the process. */
const char *mccli_fetch_message(int set, int number, const char *dflt);
/* The message formatted with the inserts, to standard output or standard error. */
void mccli_output_message(int set, int number, const char *dflt, ...);
void mccli_output_err_message(int set, int number, const char *dflt, ...);
void mccli_output_err_message_v(int set, int number, const char *dflt, va_list ap);
/* The message, the system's text of errnum and a newline on standard error, the whole
 * line cut to 127 characters at a character boundary. */
void mccli_output_sys_message(int set, int number, const char *dflt, int errnum, ...);
/* Writes one output string: in double quotes (inner quotes and backslashes escaped)
 * when quoting is on, or when inside an array it holds "," or "}", inside structured
 * data "," or "]"; an inner newline becomes the two characters \n, a final one is
 * dropped. A null text writes nothing. */
void mccli_output_string(FILE *stream, const char *text);

/* An ERROR line with a ready text; raises the exit code to exitcode. */
void mccli_phase2_errmsg(int exitcode, const char *function, long long errnum, const char *text);
/* An ERROR line with a catalog message (formatted into 4096 bytes, cut safely). */
void mccli_phase2_errnum(int exitcode, const char *function, long long errnum, int set, int number,
                         const char *dflt, ...);

/* ---- Error reports (each returns -1 unless said) ---------------------------------------- */

/* A failing call of the DIZ client library: function is its name without the version
 * suffix, rc its result; reads and releases the calling thread's error object. */
int doDIZError(const char *function, int rc);
/* An error response of the DIZ daemon: its error number and message (may be null). */
int doDIZRspError(zt_uint32_t errnum, const char *function, const char *text);

int mccli_flag_error(const char *flag);         /* 2612-001, exit 3, always plain */
int mccli_operand_error(const char *operand);   /* 2612-002, exit 4, always plain */
int mccli_nomem_error(void);                    /* 2612-033, exit 2 */
int mccli_noactionname_error(void);             /* 2612-016, exit 5 */
int mccli_undactionname_error(const char *cls); /* 2612-364, exit 5 */
int mccli_bad_rsrc_handle_syntax(const char *text); /* 2612-004, exit 5 */
int mccli_bad_rsrc_handle(const char *text);    /* 2612-021, exit 5 */
int mccli_inv_attr_name(const char *name);      /* 2612-018, exit 5 */
void mccli_class_not_defined(const char *cls);  /* 2612-010, exit 5 */
void mccli_no_rsrc_found(void);                 /* 2612-023, exit 6 */

/* ---- Class definitions ------------------------------------------------------------------ */

/* One class of the cache; its definitions are loaded as they are first needed. */
typedef struct mccli_class mccli_class_t;

/* Attribute kinds. */
#define MCCLI_ATTR_PERSISTENT 1
#define MCCLI_ATTR_DYNAMIC 2

/* Flags of the attribute list expansion. */
#define MCCLI_EXPAND_WILDCARDS 0x1 /* the list holds wildcards */
#define MCCLI_EXPAND_NO_QUANTUM 0x2 /* wildcards leave out dynamic DIZ_QUANTUM attributes */

int mccli_load_class_info_i(mc_sess_hndl_t sess);
/* The class record, or null after 2612-010 (or a failing class query). */
mccli_class_t *mccli_get_class_defs_by_name_i(mc_sess_hndl_t sess, const char *class_name);
mccli_class_t *mccli_get_class_defs_by_id_i(mc_sess_hndl_t sess, zt_uint16_t class_id);
/* The class name of an identifier (owned by the cache), or null after 2612-010. */
const char *mccli_get_class_name(mc_sess_hndl_t sess, zt_uint16_t class_id);
/* The record's class definition. */
const mc_qdef_rsrc_class_rsp_t *mccli_class_def(const mccli_class_t *cls);

int mccli_load_res_attr_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions);
int mccli_load_cls_attr_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions);
int mccli_load_res_action_defs(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions);
int mccli_load_cls_action_defs_i(mc_sess_hndl_t sess, mccli_class_t *cls, int descriptions);

/* The kind of a resource (or class) attribute, or -1 after 2612-018. */
int mccli_get_attr_type(mc_sess_hndl_t sess, const char *class_name, const char *name);
int mccli_get_class_attr_type(mc_sess_hndl_t sess, const char *class_name, const char *name);
/* The kind and, in *def, the definition (mc_qdef_pattr_rsp_t for 1, mc_qdef_dattr_rsp_t
 * for 2); -1 after 2612-018. */
int mccli_get_attr_def(mc_sess_hndl_t sess, const char *class_name, const char *name, int descriptions,
                       const void **def);
int mccli_get_class_attr_def(mc_sess_hndl_t sess, const char *class_name, const char *name,
                             int descriptions, const void **def);
/* The persistent definition only; null after an ERROR line 2612-018 (in any phase). */
const mc_qdef_pattr_rsp_t *mccli_get_p_res_attr_def(mc_sess_hndl_t sess, const char *class_name,
                                                    int descriptions, const char *name);
const mc_qdef_pattr_rsp_t *mccli_get_p_cls_attr_def(mc_sess_hndl_t sess, const char *class_name,
                                                    int descriptions, const char *name);
/* 1 when name is a persistent or dynamic attribute of the resources (of the class). */
int isValidResAttrName(mc_sess_hndl_t sess, mccli_class_t *cls, const char *name);
int isValidClsAttrName(mc_sess_hndl_t sess, mccli_class_t *cls, const char *name);
/* The action's definition, or null after 2612-364. */
const mc_action_t *mccli_get_resource_action_def(mc_sess_hndl_t sess, const char *class_name,
                                                 const char *action, int descriptions);
const mc_action_t *mccli_get_class_action_def(mc_sess_hndl_t sess, const char *class_name,
                                              const char *action, int descriptions);
/* A structured-data definition into *def: for usages 0 to 7 the one of that program
 * name (none: *def null, no error), for 9 to 13 the first of the usage. */
int mccli_get_sd_def(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, int descriptions,
                     const char *program_name, const mc_qdef_sd_rsp_t **def);
/* A valid-value definition: for usages 0 to 5 and 8 to 11 the one of that identifier
 * (none: *def untouched), for usage 7 the whole list (*def and *count). */
int mccli_get_vv_def(mc_sess_hndl_t sess, const char *class_name, mc_vv_usage_t usage, int descriptions,
                     zt_uint32_t id, const mc_qdef_valid_vals_rsp_t **def, zt_uint32_t *count);

/* Releases the whole cache (mccli_end_session does). */
void mccli_release_class_info(void);

/* ---- Attribute-name lists --------------------------------------------------------------- */

/* Cuts text at every separator (empty pieces dropped) into a list in one allocation
 * (free()); *wildcard 1 when an entry begins with "*". A wildcard must be "*", or "*"
 * with one of p, d, b and optionally a number in C syntax; else 2612-034 (plain, exit 5)
 * naming the text from it to the end. Empty text gives an empty list (*names null). */
int mccli_parse_name_list(const char *text, const char *separator, char ***names, zt_uint32_t *count,
                          int *wildcard);
/* A copy in one allocation (free()); null with count 0, or after 2612-033. */
char **mccli_copy_name_list(char *const *names, zt_uint32_t count);
int mccli_is_name_in_list(char *const *names, zt_uint32_t count, const char *name);
mc_attribute_t *mccli_get_attr_value_from_list(const char *name, mc_attribute_t *attrs, zt_uint32_t count);
/* The list checked and expanded (flags MCCLI_EXPAND_*), a new list (free()). */
int mccli_expand_res_attr_list(mc_sess_hndl_t sess, const char *class_name, int flags, char *const *names,
                               zt_uint32_t count, char ***out, zt_uint32_t *out_count);
int mccli_expand_cls_attr_list(mc_sess_hndl_t sess, const char *class_name, int flags, char *const *names,
                               zt_uint32_t count, char ***out, zt_uint32_t *out_count);

/* ---- Text syntax of values -------------------------------------------------------------- */

/* A number outside its type's range: mccli_string_to_value reported nothing, the caller
 * names the value (2612-014). */
#define MCCLI_RANGE (-2)

/* Converts the text at *cursor into a value of type (owning its memory: release with
 * mccli_free_value), moving the cursor past it and the blanks after it. terms: the
 * characters that end an unquoted string (null or empty: the end of the text); sd: the
 * structured-data definition of ZT_SD_PTR values and of ZT_SD_PTR_ARRAY elements, or
 * null. A number that is not there gives 0 and leaves the cursor; 0, -1 after an ERROR
 * line (2612-039, -040, -361, -362, -004) or MCCLI_RANGE. */
int mccli_string_to_value(zt_value_t *value, const char **cursor, zt_data_type_t type, const char *terms,
                          const mc_qdef_sd_rsp_t *sd);
/* Releases what a value owns (shared empty values and null pointers excepted). */
void mccli_free_value(zt_value_t *value, zt_data_type_t type);

/* The six numbers of a handle's text form; trailing text is not examined. -1 after
 * 2612-004 naming the whole text. The _ret form moves *cursor past the sixth number. */
int mccli_parse_rh(const char *text, zt_resource_handle_t *handle);
int mccli_parse_rh_ret(const char **cursor, zt_resource_handle_t *handle);

/* The code of a type name, bare or in parentheses, or -1; the name of a code
 * ("ZT_UNKNOWN" above 22). */
int mccli_get_data_type(const char *name);
const char *mccli_get_type_name(zt_uint32_t type);

/* Comma-separated node names (each may be quoted); -1 after an ERROR line 2612-362.
 * Release with mccli_free_nodename_list. */
int mccli_parse_nodename_list(const char *text, char ***list, zt_uint32_t *count);
void mccli_free_nodename_list(char **list, zt_uint32_t count);

/* Names and values alternating, cut at every separator; with second non-null an empty
 * name field starts the second list (command arguments). Each list is one allocation
 * (free()), null when empty. Plain messages 2612-035 to -038 (exit 5) on bad text. */
int mccli_parse_name_value_list(const char *text, const char *separator, char ***list, zt_uint32_t *count,
                                char ***second, zt_uint32_t *second_count);

/* Attribute values for setting persistent attributes of resources (of the class) from a
 * name-value list of `strings` strings; release with mccli_free_value_list. */
int mccli_build_res_attr_values(mc_sess_hndl_t sess, const char *class_name, char *const *list,
                                zt_uint32_t strings, mc_attribute_t **attrs);
int mccli_build_cls_attr_values(mc_sess_hndl_t sess, const char *class_name, char *const *list,
                                zt_uint32_t strings, mc_attribute_t **attrs);
/* Structured data for an action input (usages 4, 6: by the action's name) or command
 * arguments (usages 9 to 13); untyped: every name is a type name. Release with
 * mccli_free_sd_value. */
int mccli_build_sd(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage, const char *action,
                   int untyped, char *const *list, zt_uint32_t strings, zt_structured_data_t **sd);
int mccli_build_sd_value(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage,
                         const char *action, char *const *list, zt_uint32_t strings,
                         zt_structured_data_t **sd);
void mccli_free_value_list(mc_attribute_t *attrs, zt_uint32_t count);
void mccli_free_sd_value(zt_structured_data_t *sd);

/* Output of values (the text syntax above; strings through mccli_output_string). */
void mccli_format_attr_value(const mc_attribute_t *attr, FILE *stream);
void mccli_format_value(zt_value_t value, zt_data_type_t type, FILE *stream);
void mccli_format_rh(const zt_resource_handle_t *handle, FILE *stream);
void mccli_format_binary(const zt_binary_t *binary, FILE *stream);
/* For each element: the delimiter, its label (its defined name, or its type name in
 * parentheses; the bare type name when untyped), the delimiter, its value. -1 after the
 * definition look-up failed. */
int mccli_format_sd_by_name(mc_sess_hndl_t sess, const char *class_name, mc_sd_usage_t usage,
                            const char *action, const char *delimiter, int untyped, FILE *stream,
                            const zt_structured_data_t *sd);

/* ---- Resource operations ---------------------------------------------------------------- */

/* The session on the one contact of ZT_CONTACT (the local daemon when unset), its scope
 * from ZT_MANAGEMENT_SCOPE (1 local, 2 peer domain, 3 management domain, 4 the
 * management domain's local scope; anything else none). */
int mccli_session_options(void);
int mccli_start_session(mc_sess_hndl_t *sess);
/* Releases the definition cache and ends the session. */
int mccli_end_session(mc_sess_hndl_t sess);
/* The handles of the class's resources that match selection (null: all) into one new
 * array (free(); null when none). With none found and -i not given, 2612-023 (exit 6)
 * and -1. */
int mccli_get_rsrc_list(mc_sess_hndl_t sess, const char *class_name, const char *selection,
                        zt_resource_handle_t **handles, zt_uint32_t *count);
/* The named attributes of one resource (of the class): persistent ones first, values
 * living in the responses; release with mccli_free. */
int mccli_query_attr_rh(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, char *const *names,
                        zt_uint32_t count, mc_attribute_t **attrs, zt_uint32_t *attr_count);
int mccli_query_attr_class(mc_sess_hndl_t sess, const char *class_name, char *const *names,
                           zt_uint32_t count, mc_attribute_t **attrs, zt_uint32_t *attr_count);
void mccli_free(mc_attribute_t *attrs);
int mccli_define_resource(mc_sess_hndl_t sess, const char *class_name, mc_attribute_t *attrs,
                          zt_uint32_t count, zt_structured_data_t *args, zt_resource_handle_t *handle);
/* One command group; done[i] becomes 1 for each handle whose undefine succeeded. */
int mccli_undefine_resources(mc_sess_hndl_t sess, const zt_resource_handle_t *handles, zt_uint32_t count,
                             zt_structured_data_t *args, int *done);
/* -1 when any attribute (or the whole request) failed; *done the attributes set. */
int mccli_set_res_attrs(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, mc_attribute_t *attrs,
                        zt_uint32_t count, zt_uint32_t *done);
int mccli_set_cls_attrs(mc_sess_hndl_t sess, const char *class_name, mc_attribute_t *attrs, zt_uint32_t count,
                        zt_uint32_t *done);
/* The responses go to the callback (which frees each) while the call waits. */
int mccli_invoke_action(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, const char *action,
                        zt_structured_data_t *input, mc_action_cb_t callback, void *arg);
int mccli_invoke_class_action(mc_sess_hndl_t sess, const char *class_name, char **nodes, zt_uint32_t node_count,
                              const char *action, zt_structured_data_t *input, mc_class_action_cb_2_t callback,
                              void *arg);
int mccli_online(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, char **nodes, zt_uint32_t node_count,
                 zt_structured_data_t *args);
int mccli_offline(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, mc_offline_opts_t options,
                  zt_structured_data_t *args);
int mccli_reset(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, zt_structured_data_t *args);
int mccli_refresh(mc_sess_hndl_t sess, const char *class_name);

#ifdef __cplusplus
}
#endif

#endif /* MCCLI_UTILS_H */
