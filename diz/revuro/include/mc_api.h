/* The DIZ client library (libmonclient): sessions to the DIZ daemon, command groups, and
 * every DIZ command as a family of four functions.
 *
 * Sessions and handles. A program opens a session with mc_start_session_2 (or _1) and
 * gets a session handle; it may collect commands in a command group (mc_start_cmd_grp_1)
 * and send them as one message. Handles are 32-bit values (an index in bits 8-31, a
 * sequence byte in bits 0-7); 0xFFFFFF00 names no object. A session handle used after
 * the session ended is refused (4, then 5), a group's after the group was sent or
 * cancelled (8); but the sequence byte has 256 values, so a handle kept past 255
 * further handles of its slot names the new session or group. Drop handles when they
 * end.
 *
 * The four variants of a command. Each command family F is offered as
 *   F_bp  run on a session; returns when every response is in; responses by pointer;
 *   F_ap  appended to a command group; responses stored by pointer when the group
 *         completes;
 *   F_bc  run on a session; the caller's callback is called once per response;
 *   F_ac  appended to a command group; one callback call per response, as the
 *         responses arrive after the group is sent (inside mc_dispatch_1).
 * After the session or command-group handle come the two delivery arguments: for _bp and
 * _ap the response pointer and, for families that answer with an array, the count
 * pointer; for _bc and _ac the callback and the caller's argument (void *). A callback
 * receives the session handle, one response record and that argument, and returns
 * nothing. The command's own arguments follow.
 *
 * Results and errors. Every function returns 0 or an error number N of the library's
 * message set ("zt_mc.cat", set 1, message N, numbered 2610-6NN) and leaves the matching
 * cu_error_t as the calling thread's current error (read it with cu_get_error_1 and
 * cu_get_errmsg_1); a successful call clears it. A failure found before a command is
 * handed over leaves the response and count pointers untouched. Errors common to all
 * command functions: 5 bad session handle, 8 bad command-group handle, 3 session
 * interrupted, 4 session ended, 18 no memory, 24 command too large, 36 a string not
 * valid in the current locale, 20 null callback, 21 null response pointer, 22 null count
 * pointer, 26 command not allowed in an ordered command group, 27 an ordered group's
 * command aimed elsewhere, 1 internal or malformed response. Routines the library offers
 * but does not support return 33 ("2610-633 <routine>() is not a supported routine.")
 * and do nothing else: they check no handle and write no response.
 *
 * Ownership. Response records, arrays of them and event records belong to the caller,
 * with everything they point to, until passed to mc_free_response_1 (one call frees a
 * whole array). Input arguments are only read during the call, except the caller's
 * callback arguments, which must stay valid as long as the command or registration may
 * call back.
 *
 * Threads. Every function may be called from any number of threads at once. Callbacks
 * run on the thread that waits for its command group or on a thread inside
 * mc_dispatch_1, never with a library lock held; callbacks for one resource of one
 * command group never overlap.
 *
 * Layouts. The records below are the client forms, with this host's pointers (8 bytes);
 * the size of each is asserted at the end of this header. The wire forms are separate.
 */
#ifndef MC_API_H
#define MC_API_H

#include <sys/time.h>
#include <time.h>

#include <cu_error.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The message set ---------------------------------------------------------------- */

/* Error N (1 to 49) is message N of set 1, with entry N of cu_mesgtbl_zt_mc_set as its
 * default text (used when the catalog cannot be opened); entry 0 is reserved, and
 * cu_badid_zt_mc_set serves every number outside the table. */
#define MC_MSG_CATALOG "zt_mc.cat"
#define MC_MSG_SET 1
#define MC_MSG_COUNT 50
ZT_EXPORT extern const char *const cu_mesgtbl_zt_mc_set[MC_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_zt_mc_set[];

/* ---- Handles, identifiers, contact points --------------------------------------------- */

typedef zt_uint32_t mc_sess_hndl_t;
typedef zt_uint32_t mc_cmdgrp_hndl_t;
/* An event registration: registration-group id in the high 16 bits, member id in the low
 * 16; valid only while its registration exists (ids are reused). */
typedef zt_uint32_t mc_registration_id_t;

typedef zt_int32_t diz_attribute_id_t;
typedef zt_uint16_t diz_resource_class_id_t;
typedef zt_int32_t diz_action_id_t;
typedef zt_int32_t diz_error_id_t;

typedef zt_uint32_t zt_contact_type_t;
enum {
    ZT_CONTACT_IP = 0,      /* TCP to the host named in IP_point.name, port IP_point.port */
    ZT_CONTACT_ENV_VAR = 1, /* the host in ZT_CONTACT, else the local daemon */
    ZT_CONTACT_LOCAL = 2    /* the local daemon over its local socket */
};

typedef struct zt_IP_contact_point {
    zt_int32_t port;
    zt_char_t *name;
} zt_IP_contact_point_t;

typedef union zt_contact_point {
    zt_IP_contact_point_t IP_point;
} zt_contact_point_t;

typedef struct zt_contact {
    zt_contact_type_t type;
    zt_contact_point_t point;
} zt_contact_t;

/* ---- Options and enumerations --------------------------------------------------------- */
/* Every option word and enumeration is a 32-bit integer with named values: a value
 * outside the names (from a caller or in a response) is carried as it is. */

/* Session options: one scope bit at most, and PRIVATE alone or with LOCAL_SCOPE. */
typedef zt_uint32_t mc_session_opts_t;
enum {
    MC_SESSION_OPTS_NONE = 0,
    MC_SESSION_OPTS_LOCAL_SCOPE = 1,
    MC_SESSION_OPTS_SR_SCOPE = 2,
    MC_SESSION_OPTS_DM_SCOPE = 4,
    MC_SESSION_OPTS_PRIVATE = 8,
    MC_SESSION_OPTS_SR_LOCAL_SCOPE = 16,
    MC_SESSION_OPTS_DM_LOCAL_SCOPE = 32,
    MC_SESSION_OPTS_SR_DM_SCOPE = 64,
    MC_SESSION_OPTS_DM_SR_SCOPE = 128,
    MC_SESSION_OPTS_SR_DM_LOCAL_SCOPE = 256,
    MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE = 512
};

/* The most a session holds of what the daemon sent that no caller has been handed yet:
 * the responses and events waiting for a waiting thread or mc_dispatch_1, the responses
 * a command collects for its _bp or _ap caller until its group completes, and the events
 * waiting for a callback on another thread, counted with the library's record of each
 * (64 MiB). A
 * response or event that would take it past this ends the session: it fails with error
 * 25 (the session is unusable), which mc_dispatch_1 and the session's other calls then
 * return, and mc_session_status_2 reports MC_SESS_STATUS_INTRPT. Besides it the reader
 * holds at most one batch of responses in hand (64 MiB, or one larger response). */
#define MC_SESS_UNREAD_MAX (64u * 1024u * 1024u)

/* The longest a session start waits for the daemon's answers to its handshake, in
 * seconds; past it the start fails with error 2 (no daemon could be reached), as it does
 * when the daemon goes away. The daemon itself closes a connection whose handshake is not
 * done within 20 seconds. */
#define MC_SESS_START_TIMEOUT 60

typedef zt_uint32_t mc_sess_status_t;
enum {
    MC_SESS_STATUS_NONE = 0,
    MC_SESS_STATUS_INTRPT = 1,
    MC_SESS_STATUS_INTRPT_CHANGED_SCOPE = 2
};

typedef zt_uint32_t mc_dispatch_opts_t;
enum {
    MC_DISPATCH_OPTS_WAIT = 0,  /* wait for one element, process it, return */
    MC_DISPATCH_OPTS_ASSIGN = 1 /* keep dispatching until the session has stopped */
};

/* NO_INTERLEAVE and STOP_ON_ERROR each imply ORDERED; any other bit is refused (16). */
typedef zt_uint32_t mc_cmd_grp_opts_t;
enum {
    MC_CMD_GRP_OPTS_NONE = 0,
    MC_CMD_GRP_OPTS_ORDERED = 1,
    MC_CMD_GRP_OPTS_NO_INTERLEAVE = 2,
    MC_CMD_GRP_OPTS_STOP_ON_ERROR = 4
};

/* Registration options; sent to the daemon unchecked. */
typedef zt_uint32_t mc_reg_opts_t;
enum {
    MC_REG_OPTS_NONE = 0,
    MC_REG_OPTS_NO_REG = 1,
    MC_REG_OPTS_IMMED_EVAL = 2,
    MC_REG_OPTS_REARM_EVENT = 4,
    MC_REG_OPTS_KEEP_REG = 8
};

typedef zt_uint32_t mc_event_flags_t;
enum {
    MC_EVENT_RE_ARM = 1,
    MC_EVENT_EXPR_FALSE = 2,
    MC_EVENT_IMMED_EVAL = 4,
    MC_EVENT_REFRESH = 8,
    MC_EVENT_MISSING_PATTR = 16,
    MC_EVENT_UNASSIGN = 32,
    MC_EVENT_UNASSIGN_UNDEF = 64,
    MC_EVENT_UNASSIGN_NO_MATCH = 128,
    MC_EVENT_UNASSIGN_NO_GROUP = 256,
    MC_EVENT_QUERY_EVENT = 512,
    MC_EVENT_ASSIGN_RESOURCE = 1024,
    MC_EVENT_ASSIGN_NEW_RESOURCE = 2048
};

/* Definition queries: NODSCRP asks for definitions without their descriptive texts. */
typedef zt_uint32_t mc_qdef_opts_t;
enum { MC_QDEF_OPTS_NONE = 0, MC_QDEF_OPTS_NODSCRP = 1 };

typedef zt_uint32_t mc_offline_opts_t;
enum { MC_OFFLINE_OPTS_NONE = 0, MC_OFFLINE_OPTS_FAILED = 1 };

typedef zt_uint32_t mc_integrity_check_opts_t;
enum { MC_CHK_OPTS_NONE = 0, MC_CHK_OPTS_FIX = 1 };

typedef zt_uint32_t mc_check_flags_t;
enum { MC_CHECK_FIXED = 1 };

typedef zt_uint32_t diz_integrity_check_type_t;
enum {
    DIZ_QUICK_INTEGRITY_CHECK = 0,
    DIZ_THOROUGH_INTEGRITY_CHECK = 1
};

typedef zt_uint32_t diz_severity_t;
enum {
    DIZ_SEVERITY_INFORMATION = 0,
    DIZ_SEVERITY_WARNING = 1,
    DIZ_SEVERITY_ERROR = 2
};

typedef zt_uint32_t mc_rsrc_class_props_t;
enum {
    MC_RSRC_CLASS_RESERVED = 1,
    MC_RSRC_CLASS_HAS_RSRC_INSTS = 2,
    MC_RSRC_CLASS_HAS_CTRL_INTERFACE = 4,
    MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE = 8,
    MC_RSRC_CLASS_INVOKE_PHASE0 = 16,
    MC_RSRC_CLASS_INVOKE_PHASE1 = 32,
    MC_RSRC_CLASS_PERFMON_SUPPORTED = 64,
    MC_RSRC_CLASS_HAS_CONSTRAINTS = 128,
    MC_RSRC_CLASS_DIZ_ELECTS_COORD = 256,
    MC_RSRC_CLASS_MTYPE_SUBDIVIDED = 8192,
    MC_RSRC_CLASS_MTYPE_CENTRALIZED = 16384,
    MC_RSRC_CLASS_MTYPE_GLOBALIZED = 32768
};

typedef zt_uint32_t mc_pattr_props_t;
enum {
    MC_RSRC_PATTR_READ_ONLY = 1,
    MC_RSRC_PATTR_REQD_FOR_DEFINE = 2,
    MC_RSRC_PATTR_INVAL_FOR_DEFINE = 4,
    MC_RSRC_PATTR_OPTION_FOR_DEFINE = 8,
    MC_RSRC_PATTR_SELECTABLE = 16,
    MC_RSRC_PATTR_PUBLIC = 32
};

typedef zt_uint32_t mc_dattr_props_t;
enum { MC_RSRC_DATTR_PUBLIC = 32 };

typedef zt_uint32_t mc_action_props_t;
enum { MC_RSRC_ACTION_LONG_RUNNING = 1, MC_RSRC_ACTION_PUBLIC = 2 };

typedef zt_uint32_t mc_error_props_t;
enum { MC_RSRC_ERROR_PUBLIC = 1 };

typedef zt_uint32_t diz_variable_type_t;
enum {
    DIZ_COUNTER = 0,
    DIZ_QUANTITY = 1,
    DIZ_STATE = 2,
    DIZ_QUANTUM = 3
};

/* Which structured-data definitions a definition query asks for. */
typedef zt_uint32_t mc_sd_usage_t;
enum {
    MC_SD_USAGE_PATTR_RSRC_CLASS = 0,
    MC_SD_USAGE_PATTR_RESOURCE = 1,
    MC_SD_USAGE_DATTR_RSRC_CLASS = 2,
    MC_SD_USAGE_DATTR_RESOURCE = 3,
    MC_SD_USAGE_RSRC_ACTION_INPUT = 4,
    MC_SD_USAGE_RSRC_ACTION_RESPONSE = 5,
    MC_SD_USAGE_CLASS_ACTION_INPUT = 6,
    MC_SD_USAGE_CLASS_ACTION_RESPONSE = 7,
    MC_SD_USAGE_ERROR_INPUT = 8,
    MC_SD_USAGE_DEFINE_ARG = 9,
    MC_SD_USAGE_UNDEFINE_ARG = 10,
    MC_SD_USAGE_ONLINE_ARG = 11,
    MC_SD_USAGE_OFFLINE_ARG = 12,
    MC_SD_USAGE_RESET_ARG = 13
};

/* Which valid-value definitions a definition query asks for. */
typedef zt_uint32_t mc_vv_usage_t;
enum {
    MC_VV_USAGE_PATTR_RSRC_CLASS = 0,
    MC_VV_USAGE_PATTR_RESOURCE = 1,
    MC_VV_USAGE_DATTR_RSRC_CLASS = 2,
    MC_VV_USAGE_DATTR_RESOURCE = 3,
    MC_VV_USAGE_RSRC_ACTION_INPUT = 4,
    MC_VV_USAGE_CLASS_ACTION_INPUT = 5,
    MC_VV_USAGE_ERROR_INPUT = 6,
    MC_VV_USAGE_DEFINE_ARG = 7,
    MC_VV_USAGE_UNDEFINE_ARG = 8,
    MC_VV_USAGE_ONLINE_ARG = 9,
    MC_VV_USAGE_OFFLINE_ARG = 10,
    MC_VV_USAGE_RESET_ARG = 11
};

typedef zt_uint32_t mc_action_type_t;
enum {
    MC_ACTION_TYPE_RESOURCE = 0,
    MC_ACTION_TYPE_CLASS = 1
};

typedef zt_uint32_t diz_log_entry_type_t;
enum {
    DIZ_CTRL_LOG_ONLINE_REQUEST = 0,
    DIZ_CTRL_LOG_OFFLINE_REQUEST = 1,
    DIZ_CTRL_LOG_CONSTRAINT_ADV_REQUEST = 2,
    DIZ_CTRL_LOG_TRANSITION_ONLINE = 3,
    DIZ_CTRL_LOG_TRANSITION_ONLINE_PENDING = 4,
    DIZ_CTRL_LOG_TRANSITION_OFFLINE_PENDING = 5,
    DIZ_CTRL_LOG_TRANSITION_OFFLINE = 6,
    DIZ_CTRL_LOG_TRANSITION_FAILED_OFFLINE = 7,
    DIZ_CTRL_LOG_TRANSITION_FAILED_ONLINE = 8
};

typedef zt_uint32_t diz_constraint_type_t;
enum {
    DIZ_CONST_HARD_DEPENDS_ON = 0,
    DIZ_CONST_SOFT_DEPENDS_ON = 1,
    DIZ_CONST_HARD_DEPENDS_ON_COLOCATED = 2,
    DIZ_CONST_SOFT_DEPENDS_ON_COLOCATED = 3
};

typedef zt_uint32_t diz_equivalency_policy_t;
enum {
    DIZ_EQU_DEFAULT_POLICY = 0,
    DIZ_EQU_PREFERRED_HOME_POLICY = 1
};

typedef zt_uint32_t diz_equivalency_modifiers_t;
enum { DIZ_EQU_AUTO_RETURN_HOME = 1, DIZ_EQU_SERIAL = 2 };

/* ---- Shared client records ------------------------------------------------------------ */

/* The error at the head of every response and event record: mc_errnum 0 for success;
 * the failure identifier, the message text (inserts applied, in the client code set)
 * and its arguments, each null when absent. */
typedef struct mc_errnum {
    zt_uint32_t mc_errnum;
    zt_char_t *mc_ffdc_id;
    zt_char_t *mc_error_msg;
    cu_error_arg_t *mc_args;
    zt_uint32_t mc_arg_count;
} mc_errnum_t;

/* An attribute value: by name or identifier, its data type and value. */
typedef struct mc_attribute {
    zt_char_t *mc_at_name;
    diz_attribute_id_t mc_at_id;
    zt_data_type_t mc_at_dtype;
    zt_value_t mc_at_value;
} mc_attribute_t;

/* An attribute that could not be set, with the reason. */
typedef struct mc_error_attr {
    mc_errnum_t mc_error;
    zt_char_t *mc_at_name;
} mc_error_attr_t;

typedef struct mc_rsrc_mgr {
    zt_char_t *mc_mgr_name;
    zt_uint32_t mc_first_key;
    zt_uint32_t mc_last_key;
} mc_rsrc_mgr_t;

typedef struct mc_variety {
    zt_uint32_t mc_first_variety;
    zt_uint32_t mc_last_variety;
} mc_variety_t;

typedef struct mc_sbs_field {
    zt_char_t *mc_field_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_description;
    zt_sbs_field_data_type_t mc_field_data_type;
    zt_value_t mc_min_value;
    zt_value_t mc_max_value;
    zt_int8_t mc_SBS_serial_number;
} mc_sbs_field_t;

typedef struct mc_sd_element {
    zt_char_t *mc_element_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_description;
    zt_data_type_t mc_element_data_type;
    zt_uint32_t mc_element_index;
} mc_sd_element_t;

typedef struct mc_valid_value {
    zt_value_t mc_low_value;
    zt_value_t mc_high_value;
    zt_char_t *mc_label;
    zt_uint32_t mc_sd_element_index;
    zt_data_type_t mc_sd_element_data_type;
} mc_valid_value_t;

typedef struct mc_action {
    mc_action_props_t mc_properties;
    zt_char_t *mc_action_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_description;
    zt_char_t *mc_confirm_prompt;
    diz_action_id_t mc_action_id;
    mc_variety_t *mc_variety_list;
    zt_uint32_t mc_variety_count;
    zt_uint32_t mc_timeout;
    zt_uint32_t mc_permissions;
} mc_action_t;

typedef struct mc_error_injection {
    mc_error_props_t mc_properties;
    zt_char_t *mc_error_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_description;
    diz_error_id_t mc_error_id;
    mc_variety_t *mc_variety_list;
    zt_uint32_t mc_variety_count;
    zt_uint32_t mc_permissions;
} mc_error_injection_t;

typedef struct mc_control_log_entry {
    mc_errnum_t mc_log_error;
    diz_log_entry_type_t mc_log_entry_type;
    time_t mc_log_timestamp;
} mc_control_log_entry_t;

/* A constraint between resources: 80 bytes, the first supporting resource inside them,
 * the other sup_rsrc_count - 1 handles following. */
typedef struct diz_constraint {
    zt_int32_t constraint_id;
    zt_resource_handle_t constraint_handle;
    diz_constraint_type_t type;
    zt_resource_handle_t cur_resource;
    diz_equivalency_policy_t equ_policy;
    diz_equivalency_modifiers_t equ_modifiers;
    zt_uint32_t sup_rsrc_count;
    zt_resource_handle_t sup_rsrc_list[1];
} diz_constraint_t;

/* ---- Response and event records ------------------------------------------------------- */

typedef struct mc_reg_rsp {
    mc_errnum_t mc_error;
    mc_registration_id_t mc_registration_id;
} mc_reg_rsp_t;

typedef struct mc_unreg_rsp {
    mc_errnum_t mc_error;
    mc_registration_id_t mc_registration_id;
} mc_unreg_rsp_t;

typedef struct mc_query_event_rsp {
    mc_errnum_t mc_error;
    mc_registration_id_t mc_registration_id;
    zt_uint32_t mc_event_count; /* events sent in answer, all delivered before this */
} mc_query_event_rsp_t;

/* An event of a version-2 registration; mc_node_name null unless the daemon names one. */
typedef struct mc_event_2 {
    mc_errnum_t mc_error;
    mc_event_flags_t mc_event_flags;
    struct timeval mc_timestamp;
    zt_resource_handle_t mc_rsrc_hndl;
    mc_attribute_t *mc_attrs;
    zt_uint32_t mc_attr_count;
    zt_char_t *mc_node_name;
} mc_event_2_t;

/* An event of a version-1 registration. */
typedef struct mc_event_1 {
    mc_errnum_t mc_error;
    mc_event_flags_t mc_event_flags;
    struct timeval mc_timestamp;
    zt_resource_handle_t mc_rsrc_hndl;
    mc_attribute_t *mc_attrs;
    zt_uint32_t mc_attr_count;
} mc_event_1_t;

typedef struct mc_class_event {
    mc_errnum_t mc_error;
    mc_event_flags_t mc_event_flags;
    struct timeval mc_timestamp;
    zt_char_t *mc_class_name;
    mc_attribute_t *mc_attrs;
    zt_uint32_t mc_attr_count;
} mc_class_event_t;

typedef struct mc_enumerate_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    zt_resource_handle_t *mc_rsrc_handles; /* null when the count is 0 */
    zt_uint32_t mc_rsrc_handle_count;
} mc_enumerate_rsp_t;

typedef struct mc_query_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
    mc_attribute_t *mc_attrs;
    zt_uint32_t mc_attr_count;
} mc_query_rsp_t;

typedef struct mc_class_query_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    mc_attribute_t *mc_attrs;
    zt_uint32_t mc_attr_count;
} mc_class_query_rsp_t;

typedef struct mc_qdef_rsrc_class_rsp {
    mc_errnum_t mc_error;
    mc_rsrc_class_props_t mc_properties;
    zt_char_t *mc_class_name;
    diz_resource_class_id_t mc_class_id;
    zt_char_t *mc_display_name;
    zt_char_t *mc_description;
    zt_char_t *mc_locator;
    zt_uint32_t mc_class_pattr_count;
    zt_uint32_t mc_class_dattr_count;
    zt_uint32_t mc_pattr_count;
    zt_uint32_t mc_dattr_count;
    zt_uint32_t mc_action_count;
    zt_uint32_t mc_class_action_count;
    zt_uint32_t mc_error_count;
    mc_rsrc_mgr_t *mc_rsrc_mgrs;
    zt_uint32_t mc_rsrc_mgr_count;
} mc_qdef_rsrc_class_rsp_t;

typedef struct mc_qdef_pattr_rsp {
    mc_errnum_t mc_error;
    mc_pattr_props_t mc_properties;
    zt_char_t *mc_program_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_group_name;
    zt_char_t *mc_description;
    diz_attribute_id_t mc_attribute_id;
    zt_uint32_t mc_group_id;
    zt_data_type_t mc_data_type;
    mc_variety_t *mc_variety_list;
    zt_uint32_t mc_variety_count;
    zt_value_t mc_default_value; /* of type mc_data_type */
} mc_qdef_pattr_rsp_t;

typedef struct mc_qdef_dattr_rsp {
    mc_errnum_t mc_error;
    mc_dattr_props_t mc_properties;
    zt_char_t *mc_program_name;
    zt_char_t *mc_display_name;
    zt_char_t *mc_group_name;
    zt_char_t *mc_description;
    diz_attribute_id_t mc_attribute_id;
    zt_uint32_t mc_group_id;
    zt_data_type_t mc_data_type;
    diz_variable_type_t mc_variable_type;
    mc_variety_t *mc_variety_list;
    zt_uint32_t mc_variety_count;
    zt_value_t mc_init_value;
    zt_value_t mc_min_value; /* zero unless mc_data_type is a numeric scalar */
    zt_value_t mc_max_value;
    zt_char_t *mc_expression;
    zt_char_t *mc_expression_description;
    zt_char_t *mc_rearm_expression;
    zt_char_t *mc_rearm_description;
    zt_char_t *mc_TKV_name;
} mc_qdef_dattr_rsp_t;

typedef struct mc_qdef_sbs_rsp {
    mc_errnum_t mc_error;
    mc_sbs_field_t *mc_sbs_fields;
    zt_uint32_t mc_field_count;
    diz_attribute_id_t mc_attribute_id;
} mc_qdef_sbs_rsp_t;

typedef struct mc_qdef_sd_rsp {
    mc_errnum_t mc_error;
    mc_sd_element_t *mc_sd_elements;
    zt_uint32_t mc_element_count;
    zt_uint32_t mc_id;
    zt_char_t *mc_program_name;
    mc_sd_usage_t mc_usage;
} mc_qdef_sd_rsp_t;

typedef struct mc_qdef_valid_vals_rsp {
    mc_errnum_t mc_error;
    mc_valid_value_t *mc_valid_values;
    zt_uint32_t mc_count;
    zt_uint32_t mc_id;
    mc_vv_usage_t mc_usage;
    zt_data_type_t mc_data_type;
    zt_char_t *mc_action_name;
    mc_action_type_t mc_action_type;
} mc_qdef_valid_vals_rsp_t;

typedef struct mc_qdef_actions_rsp {
    mc_errnum_t mc_error;
    mc_action_t *mc_actions;
    zt_uint32_t mc_action_count;
    diz_resource_class_id_t mc_class_id;
} mc_qdef_actions_rsp_t;

typedef struct mc_qdef_err_inject_rsp {
    mc_errnum_t mc_error;
    mc_error_injection_t *mc_error_injection;
    zt_uint32_t mc_error_injection_count;
    diz_resource_class_id_t mc_class_id;
} mc_qdef_err_inject_rsp_t;

typedef struct mc_qdef_rsrc_deps_rsp {
    mc_errnum_t mc_error;
    diz_resource_class_id_t *mc_class_ids;
    zt_uint32_t mc_id_count;
    diz_resource_class_id_t mc_class_id;
} mc_qdef_rsrc_deps_rsp_t;

/* The outcome for one resource: handle validation, online, offline, reset. */
typedef struct mc_rsrc_hndl_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
} mc_rsrc_hndl_rsp_t;

typedef struct mc_define_rsrc_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    zt_resource_handle_t mc_rsrc_hndl; /* the new resource */
} mc_define_rsrc_rsp_t;

typedef struct mc_undefine_rsrc_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    zt_resource_handle_t mc_rsrc_hndl;
} mc_undefine_rsrc_rsp_t;

typedef struct mc_class_name_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
} mc_class_name_rsp_t;

typedef struct mc_integrity_chk_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    mc_check_flags_t mc_check_flags;
    diz_severity_t mc_check_severity;
} mc_integrity_chk_rsp_t;

/* A set on one resource; mc_error_attrs lists the attributes that were not set. */
typedef struct mc_set_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
    mc_error_attr_t *mc_error_attrs;
    zt_uint32_t mc_attr_count;
} mc_set_rsp_t;

typedef struct mc_class_set_rsp {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    mc_error_attr_t *mc_error_attrs;
    zt_uint32_t mc_attr_count;
} mc_class_set_rsp_t;

/* An action's results: mc_count pointers to structured data (a null entry for a null
 * result). */
typedef struct mc_action_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
    zt_structured_data_t **mc_data;
    zt_uint32_t mc_count;
} mc_action_rsp_t;

typedef struct mc_class_action_rsp_1 {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    zt_structured_data_t **mc_data;
    zt_uint32_t mc_count;
} mc_class_action_rsp_1_t;

typedef struct mc_class_action_rsp_2 {
    mc_errnum_t mc_error;
    zt_char_t *mc_class_name;
    zt_structured_data_t **mc_data;
    zt_uint32_t mc_count;
    zt_char_t *mc_node_name; /* null unless the daemon runs protocol version 17 */
} mc_class_action_rsp_2_t;

typedef struct mc_control_log_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
    mc_control_log_entry_t *mc_log;
    zt_uint32_t mc_entry_count;
} mc_control_log_rsp_t;

typedef struct mc_constraint_rsp {
    mc_errnum_t mc_error;
    zt_resource_handle_t mc_rsrc_hndl;
    diz_constraint_t *mc_constraints;
    zt_uint32_t mc_constraint_count;
} mc_constraint_rsp_t;

/* ---- Callbacks ------------------------------------------------------------------------ */
/* Each is called with the session that ran the command (also for the _ac variants), one
 * record, which the callback then owns (mc_free_response_1), and the caller's argument. */

/* A sent command group is complete: result 0, 10 (session ended) or 11 (interrupted). */
typedef void (*mc_complete_cb_t)(mc_sess_hndl_t sess, int result, void *arg);

typedef void (*mc_reg_cb_t)(mc_sess_hndl_t, mc_reg_rsp_t *, void *);
typedef void (*mc_unreg_cb_t)(mc_sess_hndl_t, mc_unreg_rsp_t *, void *);
typedef void (*mc_query_event_cb_t)(mc_sess_hndl_t, mc_query_event_rsp_t *, void *);
typedef void (*mc_event_cb_2_t)(mc_sess_hndl_t, mc_event_2_t *, void *);
typedef void (*mc_event_cb_1_t)(mc_sess_hndl_t, mc_event_1_t *, void *);
typedef void (*mc_class_event_cb_t)(mc_sess_hndl_t, mc_class_event_t *, void *);
typedef void (*mc_enumerate_cb_t)(mc_sess_hndl_t, mc_enumerate_rsp_t *, void *);
typedef void (*mc_query_cb_t)(mc_sess_hndl_t, mc_query_rsp_t *, void *);
typedef void (*mc_class_query_cb_t)(mc_sess_hndl_t, mc_class_query_rsp_t *, void *);
typedef void (*mc_qdef_rsrc_class_cb_t)(mc_sess_hndl_t, mc_qdef_rsrc_class_rsp_t *, void *);
typedef void (*mc_qdef_pattr_cb_t)(mc_sess_hndl_t, mc_qdef_pattr_rsp_t *, void *);
typedef void (*mc_qdef_dattr_cb_t)(mc_sess_hndl_t, mc_qdef_dattr_rsp_t *, void *);
typedef void (*mc_qdef_sbs_cb_t)(mc_sess_hndl_t, mc_qdef_sbs_rsp_t *, void *);
typedef void (*mc_qdef_sd_cb_t)(mc_sess_hndl_t, mc_qdef_sd_rsp_t *, void *);
typedef void (*mc_qdef_valid_vals_cb_t)(mc_sess_hndl_t, mc_qdef_valid_vals_rsp_t *, void *);
typedef void (*mc_qdef_actions_cb_t)(mc_sess_hndl_t, mc_qdef_actions_rsp_t *, void *);
typedef void (*mc_qdef_err_inject_cb_t)(mc_sess_hndl_t, mc_qdef_err_inject_rsp_t *, void *);
typedef void (*mc_qdef_rsrc_deps_cb_t)(mc_sess_hndl_t, mc_qdef_rsrc_deps_rsp_t *, void *);
typedef void (*mc_val_rsrc_hndl_cb_t)(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
typedef void (*mc_def_rsrc_cb_t)(mc_sess_hndl_t, mc_define_rsrc_rsp_t *, void *);
typedef void (*mc_undef_rsrc_cb_t)(mc_sess_hndl_t, mc_undefine_rsrc_rsp_t *, void *);
typedef void (*mc_refresh_cfg_cb_t)(mc_sess_hndl_t, mc_class_name_rsp_t *, void *);
typedef void (*mc_integrity_chk_cb_t)(mc_sess_hndl_t, mc_integrity_chk_rsp_t *, void *);
typedef void (*mc_set_cb_t)(mc_sess_hndl_t, mc_set_rsp_t *, void *);
typedef void (*mc_class_set_cb_t)(mc_sess_hndl_t, mc_class_set_rsp_t *, void *);
typedef void (*mc_action_cb_t)(mc_sess_hndl_t, mc_action_rsp_t *, void *);
typedef void (*mc_class_action_cb_1_t)(mc_sess_hndl_t, mc_class_action_rsp_1_t *, void *);
typedef void (*mc_class_action_cb_2_t)(mc_sess_hndl_t, mc_class_action_rsp_2_t *, void *);
typedef mc_val_rsrc_hndl_cb_t mc_online_cb_t;
typedef mc_val_rsrc_hndl_cb_t mc_offline_cb_t;
typedef mc_val_rsrc_hndl_cb_t mc_reset_cb_t;
typedef void (*mc_get_control_log_cb_t)(mc_sess_hndl_t, mc_control_log_rsp_t *, void *);
typedef mc_val_rsrc_hndl_cb_t mc_advisory_cb_t;
typedef mc_val_rsrc_hndl_cb_t mc_inject_error_cb_t;
typedef void (*mc_enum_constraints_cb_t)(mc_sess_hndl_t, mc_constraint_rsp_t *, void *);
typedef mc_val_rsrc_hndl_cb_t mc_define_constraint_cb_t;
typedef mc_val_rsrc_hndl_cb_t mc_undefine_constraint_cb_t;

/* ---- Sessions ------------------------------------------------------------------------- */

/* Starts a session with the first reachable of `count` contact points (ZT_CONTACT_LOCAL,
 * ZT_CONTACT_ENV_VAR, or ZT_CONTACT_IP: TCP to the service "diz" on the named host) and
 * runs the handshake with the daemon; on success stores the new handle in *sess.
 * Version 2 checks the options first: two scope bits give 44, PRIVATE with one scope
 * other than LOCAL_SCOPE gives 45; version 1 takes only bit 0 of the options and
 * checks none. Other errors: 2 no daemon reachable or the handshake broke, 37 to 41
 * security failures, 43 a scope the daemon refuses. A failure leaves nothing behind and
 * *sess unwritten. The session stays until mc_end_session_1, which the program must
 * call. Only the handshake authenticates: afterwards nothing is signed or sealed, so a
 * TCP session's commands and values travel in the clear and unauthenticated. */
ZT_EXPORT int mc_start_session_2(zt_contact_t *contacts, zt_uint32_t count,
                                 mc_session_opts_t options, mc_sess_hndl_t *sess);
ZT_EXPORT int mc_start_session_1(zt_contact_t *contacts, zt_uint32_t count,
                                 mc_session_opts_t options, mc_sess_hndl_t *sess);

/* Stores in *status MC_SESS_STATUS_INTRPT when the session has stopped: its connection
 * was lost, or the session failed (a malformed response, no memory, MC_SESS_UNREAD_MAX
 * passed; its calls return that error); else 0. A handle that names no session gives 5
 * with *status 0. */
ZT_EXPORT int mc_session_status_2(mc_sess_hndl_t sess, mc_sess_status_t *status);

/* Ends a session: its handle stops working at once, its descriptor is closed, its
 * threads are stopped and joined, and commands still outstanding get no more responses;
 * the session's memory goes with the last thread still working on it. Error 5 for a
 * handle that names no session (also a second call). */
ZT_EXPORT int mc_end_session_1(mc_sess_hndl_t sess);

/* Stores in *fd a descriptor that is readable exactly while work waits for
 * mc_dispatch_1 and no thread dispatches, or once the session has stopped; the program
 * selects on it and never reads it. Errors: 17 the session has one already, 6 no
 * descriptor left, 3 and 4 and the session's stored error for an unusable session. The
 * descriptor belongs to the library: release it with mc_free_descriptor_1 (ending the
 * session releases it too). */
ZT_EXPORT int mc_get_descriptor_1(mc_sess_hndl_t sess, int *fd);
/* Closes the session's descriptor; 7 when fd is not the one mc_get_descriptor_1 gave. */
ZT_EXPORT int mc_free_descriptor_1(mc_sess_hndl_t sess, int fd);

/* Lends the calling thread to the session: runs the callbacks of command groups sent
 * without waiting, event callbacks and completion callbacks. MC_DISPATCH_OPTS_WAIT
 * waits for one element and processes it (0), or, on a session that has failed, drops it
 * and returns the session's error; MC_DISPATCH_OPTS_ASSIGN keeps going until the
 * session has stopped with nothing left, and returns the session's error. Errors: 16 bad
 * option, 5 bad handle, the session's error once it has stopped. */
ZT_EXPORT int mc_dispatch_1(mc_sess_hndl_t sess, mc_dispatch_opts_t option);

/* ---- Command groups ------------------------------------------------------------------- */

/* Starts an empty command group on a session and stores its handle in *cmdgrp. In an
 * ordered group (ORDERED, implied by NO_INTERLEAVE and STOP_ON_ERROR) every command must
 * aim at the same class and select string or the same resource (26, 27 when appending).
 * Errors: 16 bad option bits, 13 the session holds 65535 groups. The handle is valid
 * until the group is sent or cancelled. */
ZT_EXPORT int mc_start_cmd_grp_1(mc_sess_hndl_t sess, mc_cmd_grp_opts_t options,
                                 mc_cmdgrp_hndl_t *cmdgrp);
/* Sends a group without waiting; `complete` is called inside mc_dispatch_1 once every
 * response has been delivered, with 0, or 10 or 11 when the session ended or was
 * interrupted first. A session that failed calls no completion callback: mc_dispatch_1
 * returns its error instead. Errors: 20 without a callback (the group stays usable), 9
 * for an empty group; after any other outcome the handle is spent. */
ZT_EXPORT int mc_send_cmd_grp_1(mc_cmdgrp_hndl_t cmdgrp, mc_complete_cb_t complete, void *arg);
/* Sends a group and waits until every response has been delivered (the group's
 * callbacks run on this thread). Errors: 9 empty group, 10 the session ended and 11 it
 * was interrupted before all responses came, 34 from inside an event callback on a group
 * that unregisters or queries events (it would wait for itself). */
ZT_EXPORT int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t cmdgrp);
/* Discards a group that was not sent, with its commands. */
ZT_EXPORT int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t cmdgrp);

/* Frees a response array, a single response record or an event record that the library
 * handed out, with everything it points to; may be called from any thread. Error 12 when
 * the pointer is null, is not such a record or was freed already (nothing is touched
 * then, not even the memory it points to), and when the record's block proves broken
 * inside (it is freed all the same). */
ZT_EXPORT int mc_free_response_1(void *response);

/* ---- Event registration --------------------------------------------------------------- */
/* Registers an event expression (with an optional re-arm expression) on the resources of
 * a class that match a select string, on one resource, or on a class itself. The
 * response (mc_reg_rsp_t, one record) carries the registration id; a refusal by the
 * daemon is reported in its mc_error, not as the result. From then on event_cb is
 * called inside mc_dispatch_1 with one event record per event notification (events of
 * one resource one after another, in arrival order), possibly before the registration
 * response has reached the caller; event_arg must stay valid until the registration
 * is gone. return_attrs names the attributes whose values the events carry (count
 * entries, each may be null). A null event_cb is 20. Not allowed in an ordered command
 * group (26). Version 2 delivers mc_event_2_t, version 1 mc_event_1_t; both build the
 * same command. */
ZT_EXPORT int mc_reg_event_select_bp_2(mc_sess_hndl_t sess, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_2_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_2_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_bc_2(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_2_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_2_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_1_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_1_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_1_t event_cb,
                                       void *event_arg);
ZT_EXPORT int mc_reg_event_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_char_t *class_name,
                                       zt_char_t *select, zt_char_t **return_attrs,
                                       zt_uint32_t attr_count, zt_char_t *expression,
                                       zt_char_t *rearm_expression, mc_event_cb_1_t event_cb,
                                       void *event_arg);

ZT_EXPORT int mc_reg_event_handle_bp_2(mc_sess_hndl_t sess, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_2_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_2_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_bc_2(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_2_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_2_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_1_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_1_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_1_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_event_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg,
                                       mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl,
                                       zt_char_t **return_attrs, zt_uint32_t attr_count,
                                       zt_char_t *expression, zt_char_t *rearm_expression,
                                       mc_event_cb_1_t event_cb, void *event_arg);

ZT_EXPORT int mc_reg_class_event_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response,
                                      mc_reg_opts_t options, zt_char_t *class_name,
                                      zt_char_t **return_attrs, zt_uint32_t attr_count,
                                      zt_char_t *expression, zt_char_t *rearm_expression,
                                      mc_class_event_cb_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_class_event_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response,
                                      mc_reg_opts_t options, zt_char_t *class_name,
                                      zt_char_t **return_attrs, zt_uint32_t attr_count,
                                      zt_char_t *expression, zt_char_t *rearm_expression,
                                      mc_class_event_cb_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_class_event_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg,
                                      mc_reg_opts_t options, zt_char_t *class_name,
                                      zt_char_t **return_attrs, zt_uint32_t attr_count,
                                      zt_char_t *expression, zt_char_t *rearm_expression,
                                      mc_class_event_cb_t event_cb, void *event_arg);
ZT_EXPORT int mc_reg_class_event_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg,
                                      mc_reg_opts_t options, zt_char_t *class_name,
                                      zt_char_t **return_attrs, zt_uint32_t attr_count,
                                      zt_char_t *expression, zt_char_t *rearm_expression,
                                      mc_class_event_cb_t event_cb, void *event_arg);

/* Ends a registration (mc_unreg_rsp_t). A successful response reaches the caller only
 * after every running event callback of the registration has returned; queued events
 * are dropped. Error 15 for an id that names no registration of the session (or one
 * whose registration response has not been processed), 46 while a query event is
 * active for it. */
ZT_EXPORT int mc_unreg_event_bp_1(mc_sess_hndl_t sess, mc_unreg_rsp_t **response,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_unreg_event_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_unreg_rsp_t **response,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_unreg_event_bc_1(mc_sess_hndl_t sess, mc_unreg_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_unreg_event_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_unreg_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id);

/* Asks for the events that answer a registration now (mc_query_event_rsp_t): they go to
 * the registration's event callback, marked MC_EVENT_QUERY_EVENT, and the response,
 * counting them, comes after the last. Errors 15 and 46 as for unregistering, 49 for a
 * class-event registration. */
ZT_EXPORT int mc_query_event_bp_2(mc_sess_hndl_t sess, mc_query_event_rsp_t **response,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_query_event_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_query_event_rsp_t **response,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_query_event_bc_2(mc_sess_hndl_t sess, mc_query_event_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id);
ZT_EXPORT int mc_query_event_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_query_event_cb_t callback,
                                  void *arg, mc_registration_id_t reg_id);

/* ---- Enumeration and queries ---------------------------------------------------------- */

/* Lists the resource handles of a class that match a select string: one
 * mc_enumerate_rsp_t per response, an array and a count for the pointer variants. Not
 * allowed in an ordered command group (26). */
ZT_EXPORT int mc_enumerate_resources_bp_1(mc_sess_hndl_t sess, mc_enumerate_rsp_t **response,
                                          zt_uint32_t *count, zt_char_t *class_name,
                                          zt_char_t *select);
ZT_EXPORT int mc_enumerate_resources_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_enumerate_rsp_t **response,
                                          zt_uint32_t *count, zt_char_t *class_name,
                                          zt_char_t *select);
ZT_EXPORT int mc_enumerate_resources_bc_1(mc_sess_hndl_t sess, mc_enumerate_cb_t callback,
                                          void *arg, zt_char_t *class_name, zt_char_t *select);
ZT_EXPORT int mc_enumerate_resources_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_enumerate_cb_t callback,
                                          void *arg, zt_char_t *class_name, zt_char_t *select);

/* Persistent (p) or dynamic (d) attribute values of the resources of a class that match
 * a select string: one mc_query_rsp_t per resource, an array and a count. The names
 * (attr_count entries, each may be null) choose the attributes. Only the persistent
 * query may join an ordered command group. */
ZT_EXPORT int mc_query_p_select_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_select_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_select_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_select_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select,
                                     zt_char_t **attr_names, zt_uint32_t attr_count);

/* The same for one resource given by its handle: one mc_query_rsp_t, whose mc_rsrc_hndl
 * is the daemon's. */
ZT_EXPORT int mc_query_p_handle_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_handle_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_p_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_handle_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_handle_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);
ZT_EXPORT int mc_query_d_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names,
                                     zt_uint32_t attr_count);

/* The attribute values of a resource class itself: one mc_class_query_rsp_t. */
ZT_EXPORT int mc_class_query_p_bp_1(mc_sess_hndl_t sess, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_p_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_p_bc_1(mc_sess_hndl_t sess, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_p_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_cb_t callback,
                                    void *arg, zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_d_bp_1(mc_sess_hndl_t sess, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_d_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_d_bc_1(mc_sess_hndl_t sess, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);
ZT_EXPORT int mc_class_query_d_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_cb_t callback,
                                    void *arg, zt_char_t *class_name, zt_char_t **attr_names,
                                    zt_uint32_t attr_count);

/* ---- Definition queries --------------------------------------------------------------- */
/* Each answers with an array of records and a count (one record per definition). A null
 * name array with a count of 0 asks for every definition; the options, the selector and
 * the names reach the daemon unchecked. None may join an ordered command group. */

/* The definition of a resource class (mc_qdef_rsrc_class_rsp_t). */
ZT_EXPORT int mc_qdef_resource_class_bp_1(mc_sess_hndl_t sess,
                                          mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count,
                                          mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_resource_class_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count,
                                          mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_resource_class_bc_1(mc_sess_hndl_t sess, mc_qdef_rsrc_class_cb_t callback,
                                          void *arg, mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_resource_class_ac_1(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_qdef_rsrc_class_cb_t callback, void *arg,
                                          mc_qdef_opts_t options, zt_char_t *class_name);

/* Persistent and dynamic attribute definitions of the class's own attributes
 * (qry_class_attrs non-zero) or of its resources'. */
ZT_EXPORT int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t sess, mc_qdef_pattr_rsp_t **response,
                                       zt_uint32_t *count, mc_qdef_opts_t options,
                                       zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_p_attribute_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_pattr_rsp_t **response,
                                       zt_uint32_t *count, mc_qdef_opts_t options,
                                       zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_p_attribute_bc_1(mc_sess_hndl_t sess, mc_qdef_pattr_cb_t callback,
                                       void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                       zt_int32_t qry_class_attrs, zt_char_t **attr_names,
                                       zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_p_attribute_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_pattr_cb_t callback,
                                       void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                       zt_int32_t qry_class_attrs, zt_char_t **attr_names,
                                       zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t sess, mc_qdef_dattr_rsp_t **response,
                                       zt_uint32_t *count, mc_qdef_opts_t options,
                                       zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_d_attribute_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_dattr_rsp_t **response,
                                       zt_uint32_t *count, mc_qdef_opts_t options,
                                       zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_d_attribute_bc_1(mc_sess_hndl_t sess, mc_qdef_dattr_cb_t callback,
                                       void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                       zt_int32_t qry_class_attrs, zt_char_t **attr_names,
                                       zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_d_attribute_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_dattr_cb_t callback,
                                       void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                       zt_int32_t qry_class_attrs, zt_char_t **attr_names,
                                       zt_uint32_t attr_count);

/* Structured-data definitions for the given use (mc_qdef_sd_rsp_t). */
ZT_EXPORT int mc_qdef_sd_bp_1(mc_sess_hndl_t sess, mc_qdef_sd_rsp_t **response,
                              zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name,
                              mc_sd_usage_t sd_use, zt_char_t **attr_names,
                              zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sd_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sd_rsp_t **response,
                              zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name,
                              mc_sd_usage_t sd_use, zt_char_t **attr_names,
                              zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sd_bc_1(mc_sess_hndl_t sess, mc_qdef_sd_cb_t callback, void *arg,
                              mc_qdef_opts_t options, zt_char_t *class_name, mc_sd_usage_t sd_use,
                              zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sd_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sd_cb_t callback, void *arg,
                              mc_qdef_opts_t options, zt_char_t *class_name, mc_sd_usage_t sd_use,
                              zt_char_t **attr_names, zt_uint32_t attr_count);

/* Valid-value definitions for the given use (mc_qdef_valid_vals_rsp_t). */
ZT_EXPORT int mc_qdef_valid_values_bp_1(mc_sess_hndl_t sess, mc_qdef_valid_vals_rsp_t **response,
                                        zt_uint32_t *count, mc_qdef_opts_t options,
                                        zt_char_t *class_name, mc_vv_usage_t vv_use,
                                        zt_char_t **names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_valid_values_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                        mc_qdef_valid_vals_rsp_t **response, zt_uint32_t *count,
                                        mc_qdef_opts_t options, zt_char_t *class_name,
                                        mc_vv_usage_t vv_use, zt_char_t **names,
                                        zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_valid_values_bc_1(mc_sess_hndl_t sess, mc_qdef_valid_vals_cb_t callback,
                                        void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                        mc_vv_usage_t vv_use, zt_char_t **names,
                                        zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_valid_values_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_valid_vals_cb_t callback,
                                        void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                        mc_vv_usage_t vv_use, zt_char_t **names,
                                        zt_uint32_t attr_count);

/* Action definitions of the class (qry_class_actions non-zero) or of its resources
 * (mc_qdef_actions_rsp_t). */
ZT_EXPORT int mc_qdef_actions_bp_1(mc_sess_hndl_t sess, mc_qdef_actions_rsp_t **response,
                                   zt_uint32_t *count, mc_qdef_opts_t options,
                                   zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count);
ZT_EXPORT int mc_qdef_actions_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_actions_rsp_t **response,
                                   zt_uint32_t *count, mc_qdef_opts_t options,
                                   zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count);
ZT_EXPORT int mc_qdef_actions_bc_1(mc_sess_hndl_t sess, mc_qdef_actions_cb_t callback, void *arg,
                                   mc_qdef_opts_t options, zt_char_t *class_name,
                                   zt_int32_t qry_class_actions, zt_char_t **action_names,
                                   zt_uint32_t action_count);
ZT_EXPORT int mc_qdef_actions_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_actions_cb_t callback,
                                   void *arg, mc_qdef_opts_t options, zt_char_t *class_name,
                                   zt_int32_t qry_class_actions, zt_char_t **action_names,
                                   zt_uint32_t action_count);

/* Not supported (33): structured byte string, error injection and dependency
 * definitions. Their response pointers and counts are left untouched. */
ZT_EXPORT int mc_qdef_sbs_bp_1(mc_sess_hndl_t sess, mc_qdef_sbs_rsp_t **response,
                               zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name,
                               zt_int32_t selector, zt_char_t **attr_names,
                               zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sbs_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sbs_rsp_t **response,
                               zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name,
                               zt_int32_t selector, zt_char_t **attr_names,
                               zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sbs_bc_1(mc_sess_hndl_t sess, mc_qdef_sbs_cb_t callback, void *arg,
                               mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t selector,
                               zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_sbs_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sbs_cb_t callback, void *arg,
                               mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t selector,
                               zt_char_t **attr_names, zt_uint32_t attr_count);
ZT_EXPORT int mc_qdef_err_inject_bp_1(mc_sess_hndl_t sess, mc_qdef_err_inject_rsp_t **response,
                                      zt_uint32_t *count, mc_qdef_opts_t options,
                                      zt_char_t *class_name);
ZT_EXPORT int mc_qdef_err_inject_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                      mc_qdef_err_inject_rsp_t **response, zt_uint32_t *count,
                                      mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_err_inject_bc_1(mc_sess_hndl_t sess, mc_qdef_err_inject_cb_t callback,
                                      void *arg, mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_err_inject_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_err_inject_cb_t callback,
                                      void *arg, mc_qdef_opts_t options, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_dependencies_bp_1(mc_sess_hndl_t sess, mc_qdef_rsrc_deps_rsp_t **response,
                                        zt_uint32_t *count, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_dependencies_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                        mc_qdef_rsrc_deps_rsp_t **response, zt_uint32_t *count,
                                        zt_char_t *class_name);
ZT_EXPORT int mc_qdef_dependencies_bc_1(mc_sess_hndl_t sess, mc_qdef_rsrc_deps_cb_t callback,
                                        void *arg, zt_char_t *class_name);
ZT_EXPORT int mc_qdef_dependencies_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_rsrc_deps_cb_t callback,
                                        void *arg, zt_char_t *class_name);

/* ---- Handles, define, undefine, refresh ----------------------------------------------- */

/* Asks whether handles still name resources: one mc_rsrc_hndl_rsp_t per handle, an
 * array and a count. Error 23 for a count of 0 (before the handle is checked). */
ZT_EXPORT int mc_validate_rsrc_hndl_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                                         zt_uint32_t *count, zt_resource_handle_t *rsrc_hndls,
                                         zt_uint32_t hndl_count);
ZT_EXPORT int mc_validate_rsrc_hndl_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                                         zt_uint32_t *count, zt_resource_handle_t *rsrc_hndls,
                                         zt_uint32_t hndl_count);
ZT_EXPORT int mc_validate_rsrc_hndl_bc_1(mc_sess_hndl_t sess, mc_val_rsrc_hndl_cb_t callback,
                                         void *arg, zt_resource_handle_t *rsrc_hndls,
                                         zt_uint32_t hndl_count);
ZT_EXPORT int mc_validate_rsrc_hndl_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_val_rsrc_hndl_cb_t callback,
                                         void *arg, zt_resource_handle_t *rsrc_hndls,
                                         zt_uint32_t hndl_count);

/* Creates a resource of a class from persistent attribute values, with optional
 * structured data for its resource manager (data, may be null): one
 * mc_define_rsrc_rsp_t carrying the new handle. Errors 28 to 31 for a bad value,
 * naming the attribute, or "data". */
ZT_EXPORT int mc_define_resource_bp_1(mc_sess_hndl_t sess, mc_define_rsrc_rsp_t **response,
                                      zt_char_t *class_name, mc_attribute_t *attributes,
                                      zt_uint32_t attr_count, zt_structured_data_t *data);
ZT_EXPORT int mc_define_resource_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_define_rsrc_rsp_t **response,
                                      zt_char_t *class_name, mc_attribute_t *attributes,
                                      zt_uint32_t attr_count, zt_structured_data_t *data);
ZT_EXPORT int mc_define_resource_bc_1(mc_sess_hndl_t sess, mc_def_rsrc_cb_t callback, void *arg,
                                      zt_char_t *class_name, mc_attribute_t *attributes,
                                      zt_uint32_t attr_count, zt_structured_data_t *data);
ZT_EXPORT int mc_define_resource_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_def_rsrc_cb_t callback,
                                      void *arg, zt_char_t *class_name, mc_attribute_t *attributes,
                                      zt_uint32_t attr_count, zt_structured_data_t *data);

/* Removes the resource a handle names (mc_undefine_rsrc_rsp_t). */
ZT_EXPORT int mc_undefine_resource_bp_1(mc_sess_hndl_t sess, mc_undefine_rsrc_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                        mc_undefine_rsrc_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_undefine_resource_bc_1(mc_sess_hndl_t sess, mc_undef_rsrc_cb_t callback,
                                        void *arg, zt_resource_handle_t rsrc_hndl,
                                        zt_structured_data_t *data);
ZT_EXPORT int mc_undefine_resource_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_undef_rsrc_cb_t callback,
                                        void *arg, zt_resource_handle_t rsrc_hndl,
                                        zt_structured_data_t *data);

/* Has the resource managers of a class refresh their configuration: one
 * mc_class_name_rsp_t per response, an array and a count. */
ZT_EXPORT int mc_refresh_config_bp_1(mc_sess_hndl_t sess, mc_class_name_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name);
ZT_EXPORT int mc_refresh_config_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_name_rsp_t **response,
                                     zt_uint32_t *count, zt_char_t *class_name);
ZT_EXPORT int mc_refresh_config_bc_1(mc_sess_hndl_t sess, mc_refresh_cfg_cb_t callback, void *arg,
                                     zt_char_t *class_name);
ZT_EXPORT int mc_refresh_config_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_refresh_cfg_cb_t callback,
                                     void *arg, zt_char_t *class_name);

/* Not supported (33). */
ZT_EXPORT int mc_do_integrity_check_bp_1(mc_sess_hndl_t sess, mc_integrity_chk_rsp_t **response,
                                         zt_uint32_t *count, mc_integrity_check_opts_t options,
                                         diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name);
ZT_EXPORT int mc_do_integrity_check_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                         mc_integrity_chk_rsp_t **response, zt_uint32_t *count,
                                         mc_integrity_check_opts_t options,
                                         diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name);
ZT_EXPORT int mc_do_integrity_check_bc_1(mc_sess_hndl_t sess, mc_integrity_chk_cb_t callback,
                                         void *arg, mc_integrity_check_opts_t options,
                                         diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name);
ZT_EXPORT int mc_do_integrity_check_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_integrity_chk_cb_t callback,
                                         void *arg, mc_integrity_check_opts_t options,
                                         diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name);

/* ---- Setting attribute values --------------------------------------------------------- */
/* Each record's mc_at_value must hold a value of its mc_at_dtype (errors 28 to 31 name the
 * attribute); mc_at_name may be null. The responses list the attributes not set. */

/* On every resource of a class that a select string chooses: mc_set_rsp_t per resource,
 * an array and a count. */
ZT_EXPORT int mc_set_select_bp_1(mc_sess_hndl_t sess, mc_set_rsp_t **response, zt_uint32_t *count,
                                 zt_char_t *class_name, zt_char_t *select,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count);
ZT_EXPORT int mc_set_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_rsp_t **response,
                                 zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count);
ZT_EXPORT int mc_set_select_bc_1(mc_sess_hndl_t sess, mc_set_cb_t callback, void *arg,
                                 zt_char_t *class_name, zt_char_t *select,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count);
ZT_EXPORT int mc_set_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_cb_t callback, void *arg,
                                 zt_char_t *class_name, zt_char_t *select,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count);

/* On one resource: one mc_set_rsp_t. */
ZT_EXPORT int mc_set_handle_bp_1(mc_sess_hndl_t sess, mc_set_rsp_t **response,
                                 zt_resource_handle_t rsrc_hndl, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count);
ZT_EXPORT int mc_set_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_rsp_t **response,
                                 zt_resource_handle_t rsrc_hndl, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count);
ZT_EXPORT int mc_set_handle_bc_1(mc_sess_hndl_t sess, mc_set_cb_t callback, void *arg,
                                 zt_resource_handle_t rsrc_hndl, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count);
ZT_EXPORT int mc_set_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_cb_t callback, void *arg,
                                 zt_resource_handle_t rsrc_hndl, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count);

/* On a resource class itself: one mc_class_set_rsp_t. Not allowed in an ordered group. */
ZT_EXPORT int mc_class_set_bp_1(mc_sess_hndl_t sess, mc_class_set_rsp_t **response,
                                zt_char_t *class_name, mc_attribute_t *attributes,
                                zt_uint32_t attr_count);
ZT_EXPORT int mc_class_set_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_set_rsp_t **response,
                                zt_char_t *class_name, mc_attribute_t *attributes,
                                zt_uint32_t attr_count);
ZT_EXPORT int mc_class_set_bc_1(mc_sess_hndl_t sess, mc_class_set_cb_t callback, void *arg,
                                zt_char_t *class_name, mc_attribute_t *attributes,
                                zt_uint32_t attr_count);
ZT_EXPORT int mc_class_set_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_set_cb_t callback, void *arg,
                                zt_char_t *class_name, mc_attribute_t *attributes,
                                zt_uint32_t attr_count);

/* ---- Actions -------------------------------------------------------------------------- */
/* An action's input (may be null) and each of its results are structured data; every
 * family answers with an array of records and a count. */

/* Runs an action on one resource (mc_action_rsp_t). */
ZT_EXPORT int mc_invoke_action_bp_1(mc_sess_hndl_t sess, mc_action_rsp_t **response,
                                    zt_uint32_t *count, zt_resource_handle_t rsrc_hndl,
                                    zt_char_t *action_name, zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_action_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_action_rsp_t **response,
                                    zt_uint32_t *count, zt_resource_handle_t rsrc_hndl,
                                    zt_char_t *action_name, zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_action_bc_1(mc_sess_hndl_t sess, mc_action_cb_t callback, void *arg,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_action_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_action_cb_t callback, void *arg,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input);

/* Runs a class action, optionally on named nodes (version 2, mc_class_action_rsp_2_t,
 * which adds the node name); version 1 sends no nodes (mc_class_action_rsp_1_t). Each
 * version works only on a session of its own API version (else 42); node names on a
 * protocol 16 daemon give 48. Not allowed in an ordered command group. */
ZT_EXPORT int mc_invoke_class_action_bp_2(mc_sess_hndl_t sess,
                                          mc_class_action_rsp_2_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_char_t **node_names, zt_uint32_t node_count,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_ap_2(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_class_action_rsp_2_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_char_t **node_names, zt_uint32_t node_count,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_bc_2(mc_sess_hndl_t sess, mc_class_action_cb_2_t callback,
                                          void *arg, zt_char_t *class_name, zt_char_t *action_name,
                                          zt_char_t **node_names, zt_uint32_t node_count,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_ac_2(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_class_action_cb_2_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_char_t **node_names, zt_uint32_t node_count,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_bp_1(mc_sess_hndl_t sess,
                                          mc_class_action_rsp_1_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_ap_1(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_class_action_rsp_1_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_bc_1(mc_sess_hndl_t sess, mc_class_action_cb_1_t callback,
                                          void *arg, zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input);
ZT_EXPORT int mc_invoke_class_action_ac_1(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_class_action_cb_1_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input);

/* ---- Online, offline, reset ----------------------------------------------------------- */
/* Version 2 asks the resource's manager to bring it online (optionally on named nodes),
 * take it offline (MC_OFFLINE_OPTS_FAILED: as failed) or reset it, with optional
 * structured data for the manager: one mc_rsrc_hndl_rsp_t. It needs a session started
 * with mc_start_session_2 (else 42) and a daemon at protocol version 17 (else 47).
 * Version 1 is not supported (33, its message naming the function with its suffix). */
ZT_EXPORT int mc_online_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                             zt_resource_handle_t rsrc_hndl, zt_char_t **node_names,
                             zt_uint32_t node_count, zt_structured_data_t *data);
ZT_EXPORT int mc_online_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                             zt_resource_handle_t rsrc_hndl, zt_char_t **node_names,
                             zt_uint32_t node_count, zt_structured_data_t *data);
ZT_EXPORT int mc_online_bc_2(mc_sess_hndl_t sess, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_char_t **node_names,
                             zt_uint32_t node_count, zt_structured_data_t *data);
ZT_EXPORT int mc_online_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_char_t **node_names,
                             zt_uint32_t node_count, zt_structured_data_t *data);
ZT_EXPORT int mc_offline_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                              mc_offline_opts_t options, zt_resource_handle_t rsrc_hndl,
                              zt_structured_data_t *data);
ZT_EXPORT int mc_offline_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                              mc_offline_opts_t options, zt_resource_handle_t rsrc_hndl,
                              zt_structured_data_t *data);
ZT_EXPORT int mc_offline_bc_2(mc_sess_hndl_t sess, mc_offline_cb_t callback, void *arg,
                              mc_offline_opts_t options, zt_resource_handle_t rsrc_hndl,
                              zt_structured_data_t *data);
ZT_EXPORT int mc_offline_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_offline_cb_t callback, void *arg,
                              mc_offline_opts_t options, zt_resource_handle_t rsrc_hndl,
                              zt_structured_data_t *data);
ZT_EXPORT int mc_reset_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_bc_2(mc_sess_hndl_t sess, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);

ZT_EXPORT int mc_online_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                             zt_resource_handle_t rsrc_hndl, zt_int32_t traced_only,
                             zt_structured_data_t *data);
ZT_EXPORT int mc_online_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                             zt_resource_handle_t rsrc_hndl, zt_int32_t traced_only,
                             zt_structured_data_t *data);
ZT_EXPORT int mc_online_bc_1(mc_sess_hndl_t sess, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_int32_t traced_only,
                             zt_structured_data_t *data);
ZT_EXPORT int mc_online_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_int32_t traced_only,
                             zt_structured_data_t *data);
ZT_EXPORT int mc_offline_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_offline_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_offline_bc_1(mc_sess_hndl_t sess, mc_offline_cb_t callback, void *arg,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_offline_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_offline_cb_t callback, void *arg,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_bc_1(mc_sess_hndl_t sess, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);
ZT_EXPORT int mc_reset_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data);

/* ---- Not supported: control log, constraints, advisory, error injection ---------------- */
/* Each returns 33 with "2610-633 <name>() is not a supported routine.", the name without
 * its version suffix; no handle is checked, nothing is sent, no response is written and
 * no callback called. Only the control-log functions trace their call. */

ZT_EXPORT int mc_get_control_log_bp_1(mc_sess_hndl_t sess, mc_control_log_rsp_t **response,
                                      zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_get_control_log_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_control_log_rsp_t **response,
                                      zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_get_control_log_bc_1(mc_sess_hndl_t sess, mc_get_control_log_cb_t callback,
                                      void *arg, zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_get_control_log_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_get_control_log_cb_t callback,
                                      void *arg, zt_resource_handle_t rsrc_hndl);

ZT_EXPORT int mc_enum_constraints_bp_1(mc_sess_hndl_t sess, mc_constraint_rsp_t **response,
                                       zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_enum_constraints_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_constraint_rsp_t **response,
                                       zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_enum_constraints_bc_1(mc_sess_hndl_t sess, mc_enum_constraints_cb_t callback,
                                       void *arg, zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_enum_constraints_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_enum_constraints_cb_t callback,
                                       void *arg, zt_resource_handle_t rsrc_hndl);
ZT_EXPORT int mc_define_constraint_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl,
                                        diz_constraint_t *constraint);
ZT_EXPORT int mc_define_constraint_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl,
                                        diz_constraint_t *constraint);
ZT_EXPORT int mc_define_constraint_bc_1(mc_sess_hndl_t sess, mc_define_constraint_cb_t callback,
                                        void *arg, zt_resource_handle_t rsrc_hndl,
                                        diz_constraint_t *constraint);
ZT_EXPORT int mc_define_constraint_ac_1(mc_cmdgrp_hndl_t cmdgrp,
                                        mc_define_constraint_cb_t callback, void *arg,
                                        zt_resource_handle_t rsrc_hndl,
                                        diz_constraint_t *constraint);
ZT_EXPORT int mc_undefine_constraint_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                                          zt_resource_handle_t rsrc_hndl, zt_int32_t constraint);
ZT_EXPORT int mc_undefine_constraint_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                                          zt_resource_handle_t rsrc_hndl, zt_int32_t constraint);
ZT_EXPORT int mc_undefine_constraint_bc_1(mc_sess_hndl_t sess,
                                          mc_undefine_constraint_cb_t callback, void *arg,
                                          zt_resource_handle_t rsrc_hndl, zt_int32_t constraint);
ZT_EXPORT int mc_undefine_constraint_ac_1(mc_cmdgrp_hndl_t cmdgrp,
                                          mc_undefine_constraint_cb_t callback, void *arg,
                                          zt_resource_handle_t rsrc_hndl, zt_int32_t constraint);

ZT_EXPORT int mc_constraint_advisory_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                                          zt_resource_handle_t rsrc_hndl, zt_uint8_t *values,
                                          zt_uint32_t value_count);
ZT_EXPORT int mc_constraint_advisory_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                                          zt_resource_handle_t rsrc_hndl, zt_uint8_t *values,
                                          zt_uint32_t value_count);
ZT_EXPORT int mc_constraint_advisory_bc_1(mc_sess_hndl_t sess, mc_advisory_cb_t callback,
                                          void *arg, zt_resource_handle_t rsrc_hndl,
                                          zt_uint8_t *values, zt_uint32_t value_count);
ZT_EXPORT int mc_constraint_advisory_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_advisory_cb_t callback,
                                          void *arg, zt_resource_handle_t rsrc_hndl,
                                          zt_uint8_t *values, zt_uint32_t value_count);

ZT_EXPORT int mc_inject_error_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response,
                                   zt_resource_handle_t rsrc_hndl, zt_char_t *error_name,
                                   zt_structured_data_t *data);
ZT_EXPORT int mc_inject_error_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                                   zt_resource_handle_t rsrc_hndl, zt_char_t *error_name,
                                   zt_structured_data_t *data);
ZT_EXPORT int mc_inject_error_bc_1(mc_sess_hndl_t sess, mc_inject_error_cb_t callback, void *arg,
                                   zt_resource_handle_t rsrc_hndl, zt_char_t *error_name,
                                   zt_structured_data_t *data);
ZT_EXPORT int mc_inject_error_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_inject_error_cb_t callback,
                                   void *arg, zt_resource_handle_t rsrc_hndl,
                                   zt_char_t *error_name, zt_structured_data_t *data);

#ifdef __cplusplus
}
#endif

/* The client layouts on this host (pointers of 8 bytes); the trace records carry these
 * sizes. */
#define MC_ASSERT_SIZE(type, size) ZT_STATIC_ASSERT(sizeof(type) == (size), #type " size")
MC_ASSERT_SIZE(zt_contact_t, 24);
MC_ASSERT_SIZE(mc_errnum_t, 40);
MC_ASSERT_SIZE(mc_attribute_t, 24);
MC_ASSERT_SIZE(mc_error_attr_t, 48);
MC_ASSERT_SIZE(mc_rsrc_mgr_t, 16);
MC_ASSERT_SIZE(mc_variety_t, 8);
MC_ASSERT_SIZE(mc_sbs_field_t, 56);
MC_ASSERT_SIZE(mc_sd_element_t, 32);
MC_ASSERT_SIZE(mc_valid_value_t, 32);
MC_ASSERT_SIZE(mc_action_t, 72);
MC_ASSERT_SIZE(mc_error_injection_t, 56);
MC_ASSERT_SIZE(mc_control_log_entry_t, 56);
MC_ASSERT_SIZE(diz_constraint_t, 80);
MC_ASSERT_SIZE(mc_reg_rsp_t, 48);
MC_ASSERT_SIZE(mc_unreg_rsp_t, 48);
MC_ASSERT_SIZE(mc_query_event_rsp_t, 48);
MC_ASSERT_SIZE(mc_event_2_t, 112);
MC_ASSERT_SIZE(mc_event_1_t, 104);
MC_ASSERT_SIZE(mc_class_event_t, 88);
MC_ASSERT_SIZE(mc_enumerate_rsp_t, 64);
MC_ASSERT_SIZE(mc_query_rsp_t, 80);
MC_ASSERT_SIZE(mc_class_query_rsp_t, 64);
MC_ASSERT_SIZE(mc_qdef_rsrc_class_rsp_t, 136);
MC_ASSERT_SIZE(mc_qdef_pattr_rsp_t, 120);
MC_ASSERT_SIZE(mc_qdef_dattr_rsp_t, 176);
MC_ASSERT_SIZE(mc_qdef_sbs_rsp_t, 56);
MC_ASSERT_SIZE(mc_qdef_sd_rsp_t, 72);
MC_ASSERT_SIZE(mc_qdef_valid_vals_rsp_t, 80);
MC_ASSERT_SIZE(mc_qdef_actions_rsp_t, 56);
MC_ASSERT_SIZE(mc_qdef_err_inject_rsp_t, 56);
MC_ASSERT_SIZE(mc_qdef_rsrc_deps_rsp_t, 56);
MC_ASSERT_SIZE(mc_rsrc_hndl_rsp_t, 64);
MC_ASSERT_SIZE(mc_define_rsrc_rsp_t, 72);
MC_ASSERT_SIZE(mc_undefine_rsrc_rsp_t, 72);
MC_ASSERT_SIZE(mc_class_name_rsp_t, 48);
MC_ASSERT_SIZE(mc_integrity_chk_rsp_t, 56);
MC_ASSERT_SIZE(mc_set_rsp_t, 80);
MC_ASSERT_SIZE(mc_class_set_rsp_t, 64);
MC_ASSERT_SIZE(mc_action_rsp_t, 80);
MC_ASSERT_SIZE(mc_class_action_rsp_1_t, 64);
MC_ASSERT_SIZE(mc_class_action_rsp_2_t, 72);
MC_ASSERT_SIZE(mc_control_log_rsp_t, 80);
MC_ASSERT_SIZE(mc_constraint_rsp_t, 80);
#undef MC_ASSERT_SIZE
ZT_STATIC_ASSERT(__builtin_offsetof(zt_contact_t, point) == 8, "contact point at byte 8");
ZT_STATIC_ASSERT(__builtin_offsetof(mc_errnum_t, mc_ffdc_id) == 8, "failure id at byte 8");
ZT_STATIC_ASSERT(__builtin_offsetof(mc_attribute_t, mc_at_value) == 16, "value at byte 16");
ZT_STATIC_ASSERT(__builtin_offsetof(diz_constraint_t, sup_rsrc_list) == 60,
                 "first supporting resource at byte 60");

#endif /* MC_API_H */
