/* The resource manager API library (libresmgrapi): a resource manager's side of the DIZ
 * daemon's protocol.
 *
 * A resource manager process calls rm_init once with its name, its class key and the
 * method table of its resource manager control point (RMCP). The library then listens
 * for the DIZ daemon (resmond) on a socket of its own, invites it, reads its commands and
 * turns each into a call of one method of the manager's tables, on a thread the manager
 * lends it through the DispatchRequests service. The manager answers through the
 * response object that comes with each call, from any thread and at any time. At the
 * end it calls rm_quiesce and then rm_term, repeating rm_term every few milliseconds
 * while it answers RM_ERR_NOT_QUIESCED.
 *
 * Objects and tokens. The library represents what the daemon can address as control
 * points: one RMCP per process, one resource class control point (RCCP) per class of the
 * manager, one resource control point (RCP) per bound resource. Each has two tokens: the
 * library's (rm_lib_token_t, handed to the manager by rm_init, in bind requests and in
 * the bind data) and the manager's own (rm_object_handle_t, given to rm_init and to the
 * bind responses), which the library passes back as the first argument of every method
 * of that object. A library token stays valid until the object is destroyed: the RMCP
 * and the RCCPs by rm_term, an RCP when its last session unbinds it.
 *
 * Method tables. Each table is a sequence of slots of the host's pointer size: a
 * callback slot is a flags word (rm_method_flags_t, padded to the slot) followed by the
 * manager's function; a service slot holds a function of the library that the manager
 * calls. A manager starts from a default table (rm_get_default_*_methods) and
 * overwrites the callbacks it serves. The library copies the tables it is given.
 * Methods return nothing; the manager answers through the response object. Methods of
 * a matched pair (Bind/Unbind, Start/Stop monitoring, Enable/Disable notification) are
 * either both overridden or both left at their defaults, else RM_ERR_METHOD_PAIR.
 *
 * Results and errors. Every rm_ function and every library service returns an int
 * error id, 0 for success, and leaves a cu_error_t (cu_error.h) as the calling thread's
 * current error: cleared on success, describing the failure otherwise. Read it with
 * cu_get_error_1 and cu_get_errmsg_1; release what those return with cu_rel_error_1 and
 * cu_rel_errmsg_1. The texts are catalog "zt_rm.cat", set 1; library error 0x1000000 + k
 * is message 21 + k (2610-(899 + k)), except 0x100001d, message 51 (2610-929). The
 * common errors 0x10000 to 0x10015 are what managers put into their responses (through
 * rm_get_common_error); 0x10000 + k is message k + 1 (2610-(800 + k)), except 0x10015,
 * which is message 7 like 0x10006. A failed call leaves its out parameters untouched.
 *
 * Threads. Every function and service may be called from any thread at once. The
 * library's own threads run with signals 1 to 30 blocked except SIGILL, SIGTRAP,
 * SIGABRT, SIGBUS, SIGFPE, SIGKILL, SIGSEGV, SIGPIPE and SIGSTKFLT. Methods are called
 * on threads inside DispatchRequests, never with a library lock held; a method whose
 * flags word has rm_no_interleave runs alone on its object, and work on one object
 * starts in the order it arrived.
 *
 * Layouts. The records below have this host's layout (pointers of 8 bytes); their sizes
 * are asserted at the end. The wire forms are the library's own and never these.
 */
#ifndef RM_API_H
#define RM_API_H

#include <time.h>

#include <cu_error.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The message set ------------------------------------------------------------------ */

/* Message n (1 to 52) of set 1 has entry n of cu_mesgtbl_zt_rm_set (inside the library)
 * as its default text, used when the catalog cannot be opened. */
#define RM_MSG_CATALOG "zt_rm.cat"
#define RM_MSG_SET 1
#define RM_MSG_COUNT 53

/* Library errors (message in brackets). */
#define RM_ERR_INITIALIZED 0x1000001      /* [22] rm_init while initialised */
#define RM_ERR_NOT_INITIALIZED 0x1000002  /* [23] a call before rm_init or after rm_term */
#define RM_ERR_AUTHORITY 0x1000003        /* [24] rm_init with an effective user other than 0 */
#define RM_ERR_LOCKED 0x1000004           /* [25] another process holds the manager's lock */
#define RM_ERR_QUIESCED 0x1000005         /* [26] a call after the quiesce completed */
#define RM_ERR_NOT_QUIESCED 0x1000006     /* [27] rm_term before the quiesce completed */
#define RM_ERR_INTERNAL 0x1000007         /* [28] internal error (line, file, version) */
#define RM_ERR_CDB_VERSION 0x1000008      /* [29] the daemon uses another class database */
#define RM_ERR_NAME_TOO_LONG 0x1000009    /* [30] GetResourceClassName's buffer is too small */
#define RM_ERR_CDB 0x100000a              /* [31] the class database cannot be loaded */
#define RM_ERR_PARAMETER 0x100000b        /* [32] a null or out-of-range argument */
#define RM_ERR_TOKEN 0x100000c            /* [33] not a library token of the right kind */
#define RM_ERR_RM_NAME 0x100000d          /* [34] no such manager in the class database */
#define RM_ERR_RSP_OBJECT 0x100000e       /* [35] not a live response object */
#define RM_ERR_DESCRIPTOR_GIVEN 0x100000f /* [36] never returned */
#define RM_ERR_DESCRIPTOR 0x1000010       /* [37] never returned */
#define RM_ERR_NO_CONNECTION 0x1000011    /* [38] no connection to the daemon */
#define RM_ERR_SYSCALL 0x1000012          /* [39] a system call failed (call, errno) */
#define RM_ERR_NOT_REQUESTED 0x1000013    /* [40] object or attribute not asked for */
#define RM_ERR_TOO_MUCH_DATA 0x1000014    /* [41] more entries than the request asked for */
#define RM_ERR_NO_RESPONSE 0x1000015      /* [42] nothing added before sending */
#define RM_ERR_RSP_METHOD 0x1000016       /* [43] response function of another kind */
#define RM_ERR_OBJECT_HANDLE 0x1000017    /* [44] not the object's own handle */
#define RM_ERR_NOT_MONITORED 0x1000018    /* [45] dynamic attribute not monitored */
#define RM_ERR_NOT_ENABLED 0x1000019      /* [46] persistent attribute not enabled */
#define RM_ERR_METHOD_PAIR 0x100001a      /* [47] one method of a matched pair overridden */
#define RM_ERR_VALUE_POINTER 0x100001b    /* [48] a pointer in a value is not valid */
#define RM_ERR_SD_SUBTYPE 0x100001c       /* [49] structured data holds a forbidden type */
#define RM_ERR_LOCALE_CATEGORY 0x100001d  /* [51] not a locale category */

/* Common errors, for the manager's responses (message n + 1 for 0x10000 + n). */
#define RM_CERR_NO_SERVICE 0x10000       /* 2610-800 service not available */
#define RM_CERR_NO_MEMORY 0x10001        /* 2610-801 */
#define RM_CERR_NOT_CONTROLLED 0x10002   /* 2610-802 the RCP does not control it */
#define RM_CERR_ABORT_JOIN 0x10003       /* 2610-803 */
#define RM_CERR_RSRC_LIMIT 0x10004       /* 2610-804 */
#define RM_CERR_READ_ONLY 0x10005        /* 2610-805 */
#define RM_CERR_ATTR_ID 0x10006          /* 2610-806 */
#define RM_CERR_CLASS_ID 0x10007         /* 2610-807 */
#define RM_CERR_HANDLE 0x10008           /* 2610-808 */
#define RM_CERR_CLASS_NAME 0x10009       /* 2610-809 */
#define RM_CERR_NO_RESOURCE 0x1000a      /* 2610-810 */
#define RM_CERR_RCP_UNKNOWN 0x1000b      /* 2610-811 */
#define RM_CERR_NO_DEFINE 0x1000c        /* 2610-812 */
#define RM_CERR_NO_UNDEFINE 0x1000d      /* 2610-813 */
#define RM_CERR_NO_ACTION 0x1000e        /* 2610-814 */
#define RM_CERR_BAD_DATA 0x1000f         /* 2610-815 */
#define RM_CERR_NO_CONTROL 0x10010       /* 2610-816 */
#define RM_CERR_CONSTRAINT 0x10011       /* 2610-817 */
#define RM_CERR_UNDEFINED 0x10012        /* 2610-818 */
#define RM_CERR_PRIOR_FAILED 0x10013     /* 2610-819 an earlier command of the group failed */
#define RM_CERR_DATA_TYPE 0x10014        /* 2610-820 */
#define RM_CERR_ATTR_ID_2 0x10015        /* 2610-806 again */

/* One entry of the common error table. */
typedef struct rm_common_error {
    zt_int32_t rm_error_id;
    const char *rm_msg_cat;     /* "zt_rm.cat" */
    zt_int32_t rm_msg_set;      /* 1 */
    zt_int32_t rm_msg_num;
    const char *rm_msg_default; /* the default text of rm_msg_num */
} rm_common_error_t;

/* ---- Tokens, identifiers and options -------------------------------------------------- */

typedef void *rm_lib_token_t;     /* the library's object (RMCP, RCCP, RCP) */
typedef void *rm_object_handle_t; /* the manager's own token for an object */

/* The same types as mc_api.h's (a header may include both). */
typedef zt_uint16_t diz_resource_class_id_t;
typedef zt_uint32_t diz_log_entry_type_t;

/* Every enumeration is a 32-bit integer with named values. */
typedef zt_uint32_t rm_conn_changed_t;
enum { RM_DIZ_DISCONNECTED = 0, RM_DIZ_CONNECTED = 1, RM_DIZ_RECOVERY_COMPLETE = 2 };

typedef zt_uint32_t rm_async_error_level_t;
enum { RM_ASYNC_ERROR_WARNING = 0, RM_ASYNC_ERROR_SEVERE = 1, RM_ASYNC_INFORMATION = 2 };

typedef zt_uint32_t rm_offline_opts_t;
enum { RM_OFFLINE_NO_OPT = 0, RM_OFFLINE_FAILED = 1 };

/* REMOVE + ADD (3): report both directions. */
typedef zt_uint32_t rm_match_set_monitor_opts_t;
enum { RM_MATCH_SET_REMOVE = 1, RM_MATCH_SET_ADD = 2 };

typedef zt_uint32_t rm_match_set_change_type_t;
enum {
    RM_MATCH_SET_CHANGE_REMOVE = 0,
    RM_MATCH_SET_CHANGE_ADD_ATTR_CHG = 1,
    RM_MATCH_SET_CHANGE_ADD_NEW_RSRC = 2
};

typedef zt_uint32_t rm_get_locale_type_t;
enum { RM_LOCALE_CATEGORY = 0, RM_LANGINFO_ITEM = 1 };

typedef zt_uint32_t rm_dispatch_opts_t;
enum {
    RM_DISPATCH_ASSIGN_THREAD = 0, /* keep the thread until the library has quiesced */
    RM_DISPATCH_WAIT = 1           /* run at most one ready work item and return */
};

/* Action identifiers of no class. */
typedef zt_uint32_t rm_class_independent_actions_t;
enum { RM_EXECUTE_COMMAND = 65536 };

/* The flags word of a callback slot. */
typedef struct rm_method_flags {
    zt_uint32_t rm_no_interleave : 1; /* the method's work runs alone on its object */
    zt_uint32_t rm_reserved_bits : 15;
    zt_uint32_t : 16; /* 0 */
} rm_method_flags_t;

/* ---- Data records --------------------------------------------------------------------- */

/* An attribute value; pointer values belong to whoever made the record. */
typedef struct rm_attribute_value {
    zt_int32_t rm_attribute_id;
    zt_data_type_t rm_data_type;
    zt_value_t rm_value;
} rm_attribute_value_t;

/* One class of a bind request: its identifier and the library's RCCP for it. */
typedef struct rm_bind_RCCP_data {
    diz_resource_class_id_t rm_class_id;
    rm_lib_token_t rm_lib_token;
} rm_bind_RCCP_data_t;

/* One resource of a bind request: its handle (inside the request, valid until the
 * response completes) and the library's new RCP for it. */
typedef struct rm_bind_RCP_data {
    zt_resource_handle_t *p_resource_handle;
    rm_lib_token_t rm_lib_token;
} rm_bind_RCP_data_t;

typedef struct rm_monitoring_data {
    zt_int32_t rm_attribute_id;
    zt_int32_t rm_reporting_interval; /* seconds */
} rm_monitoring_data_t;

/* A change of a match set: the number the library gave with StartMonitoringMatchSet. */
typedef struct rm_match_set_change {
    zt_uint64_t rm_match_set_id;
    rm_match_set_change_type_t rm_change_type;
} rm_match_set_change_t;

typedef struct rm_control_log_entry {
    diz_log_entry_type_t rm_log_entry_type;
    cu_error_t rm_error_block;
    time_t rm_timestamp;
} rm_control_log_entry_t;

/* The client's security information of a command: its length and bytes (0 and null
 * when the command carries none); valid until the response completes. */
typedef struct rm_client_security_info {
    zt_uint32_t rm_length;
    void *rm_data;
} rm_client_security_info_t;

/* ---- Response objects ----------------------------------------------------------------- */
/* Each method call that wants an answer comes with a response object: data_p (the
 * library's, never to be changed) and the functions through which the manager answers,
 * each taking the object itself first and returning 0 or an error id (the thread's
 * current error set as above). An object is answered from one thread at a time. It
 * ends with exactly one completing call: ResponseComplete, ResponseCompleteError,
 * SimpleResponse, DefineResourceResponse, GetAclResponse or RedirectResponse; after it
 * the object must not be used again. Before that the manager may add entries in any
 * number of calls and, for integrity checks and actions, send what it has so far with
 * SendResponse. Error objects given to these functions stay the manager's: the library
 * copies what it sends. Common failures: RM_ERR_PARAMETER for a null object,
 * RM_ERR_RSP_OBJECT for an object whose data_p is not live, RM_ERR_RSP_METHOD for a
 * function of another kind of response; a failed call changes nothing of the response.
 * RedirectResponse(node) completes the response telling the daemon that the node with
 * that identifier serves the object (refused with RM_ERR_RSP_METHOD for the responses
 * of disable notification, stop monitoring and stop match set). GetClientLocale(type,
 * item, out) stores in *out the client's locale name of category `item`
 * (RM_LOCALE_CATEGORY) or its langinfo value of `item` (RM_LANGINFO_ITEM), or null when
 * the work carries no locale; the text belongs to the library and lives as long as the
 * response. GetClientSecurityInfo(out) stores in *out the command's client security
 * information, valid as long as the response. */

typedef struct rm_bind_RCCP_response rm_bind_RCCP_response_t;
typedef struct rm_bind_RCP_response rm_bind_RCP_response_t;
typedef struct rm_unbind_RCCP_response rm_unbind_RCCP_response_t;
typedef struct rm_unbind_RCP_response rm_unbind_RCP_response_t;
typedef struct rm_enum_resources_response rm_enum_resources_response_t;
typedef struct rm_validate_handles_response rm_validate_handles_response_t;
typedef struct rm_define_resource_response rm_define_resource_response_t;
typedef struct rm_undefine_resources_response rm_undefine_resources_response_t;
typedef struct rm_simple_response rm_simple_response_t;
typedef struct rm_get_acl_response rm_get_acl_response_t;
typedef struct rm_integrity_check_response rm_integrity_check_response_t;
typedef struct rm_attribute_value_response rm_attribute_value_response_t;
typedef struct rm_attribute_id_response rm_attribute_id_response_t;
typedef struct rm_action_response rm_action_response_t;
typedef struct rm_get_control_log_response rm_get_control_log_response_t;

typedef struct rm_RMCP_methods rm_RMCP_methods_t;
typedef struct rm_RCCP_methods rm_RCCP_methods_t;
typedef struct rm_RCP_methods rm_RCP_methods_t;

/* Kind 1. BindRCCPResponse binds the class of `rccp` for the daemon: on its first bind
 * the manager's token and its two method tables (null: the defaults; copied) become the
 * class's for good; later binds keep them. BindRCCPErrorResponse refuses the class.
 * RM_ERR_TOKEN for an object that is not an RCCP, RM_ERR_NOT_REQUESTED for a class this
 * request did not ask for, RM_ERR_METHOD_PAIR for tables that break a matched pair. */
struct rm_bind_RCCP_response {
    void *data_p;
    int (*BindRCCPResponse)(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                            rm_object_handle_t rm_token, rm_RCCP_methods_t *rccp_methods,
                            rm_RCP_methods_t *rcp_methods);
    int (*BindRCCPErrorResponse)(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                                 cu_error_t *error);
    int (*ResponseComplete)(rm_bind_RCCP_response_t *rsp);
};

/* Kind 2. BindRCPResponse gives the resource of `rcp` the manager's token (on its first
 * bind); BindRCPErrorResponse refuses it (the RCP is then destroyed unless another
 * session has it bound). Checks as for kind 1, for RCPs. */
struct rm_bind_RCP_response {
    void *data_p;
    int (*BindRCPResponse)(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp,
                           rm_object_handle_t rm_token);
    int (*BindRCPErrorResponse)(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp,
                                cu_error_t *error);
    int (*ResponseComplete)(rm_bind_RCP_response_t *rsp);
};

/* Kind 3: the class of `rccp` is unbound (error: null for success). */
struct rm_unbind_RCCP_response {
    void *data_p;
    int (*UnbindRCCPResponse)(rm_unbind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                              cu_error_t *error);
    int (*ResponseComplete)(rm_unbind_RCCP_response_t *rsp);
};

/* Kind 4: the resource of `rcp` is unbound; its RCP is destroyed when no session is left. */
struct rm_unbind_RCP_response {
    void *data_p;
    int (*UnbindRCPResponse)(rm_unbind_RCP_response_t *rsp, rm_lib_token_t rcp,
                             cu_error_t *error);
    int (*ResponseComplete)(rm_unbind_RCP_response_t *rsp);
};

/* Kind 5 (enumerations and match set starts): one handle per call; ResponseCompleteError
 * replaces what was added to the current packet by the error (null: an empty list) and
 * completes. */
struct rm_enum_resources_response {
    void *data_p;
    int (*EnumerateResourcesResponse)(rm_enum_resources_response_t *rsp,
                                      zt_resource_handle_t *handle);
    int (*ResponseCompleteError)(rm_enum_resources_response_t *rsp, cu_error_t *error);
    int (*ResponseComplete)(rm_enum_resources_response_t *rsp);
    int (*RedirectResponse)(rm_enum_resources_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_enum_resources_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* Kind 6: one answer per requested handle (error null: valid). */
struct rm_validate_handles_response {
    void *data_p;
    int (*ValidateResourceHandlesResponse)(rm_validate_handles_response_t *rsp,
                                           zt_resource_handle_t *handle, cu_error_t *error);
    int (*ResponseComplete)(rm_validate_handles_response_t *rsp);
    int (*RedirectResponse)(rm_validate_handles_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_validate_handles_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* Kind 7: the new resource's handle (or null with an error); completes. */
struct rm_define_resource_response {
    void *data_p;
    int (*DefineResourceResponse)(rm_define_resource_response_t *rsp,
                                  zt_resource_handle_t *handle, cu_error_t *error);
    int (*RedirectResponse)(rm_define_resource_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_define_resource_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
    int (*GetClientSecurityInfo)(rm_define_resource_response_t *rsp,
                                 rm_client_security_info_t **info);
};

/* Kind 8: one answer per resource to undefine. */
struct rm_undefine_resources_response {
    void *data_p;
    int (*UndefineResourcesResponse)(rm_undefine_resources_response_t *rsp,
                                     zt_resource_handle_t *handle, cu_error_t *error);
    int (*ResponseComplete)(rm_undefine_resources_response_t *rsp);
    int (*RedirectResponse)(rm_undefine_resources_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_undefine_resources_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
    int (*GetClientSecurityInfo)(rm_undefine_resources_response_t *rsp,
                                 rm_client_security_info_t **info);
};

/* Kind 9: success (null) or the error; completes. */
struct rm_simple_response {
    void *data_p;
    int (*SimpleResponse)(rm_simple_response_t *rsp, cu_error_t *error);
    int (*RedirectResponse)(rm_simple_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_simple_response_t *rsp, rm_get_locale_type_t type, int item,
                           char **text);
};

/* Kind 10: the access list or the error; completes. */
struct rm_get_acl_response {
    void *data_p;
    int (*GetAclResponse)(rm_get_acl_response_t *rsp, zt_binary_t *acl, cu_error_t *error);
    int (*RedirectResponse)(rm_get_acl_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_get_acl_response_t *rsp, rm_get_locale_type_t type, int item,
                           char **text);
};

/* Kind 11: entries of two integers; SendResponse sends the entries so far
 * (RM_ERR_NO_RESPONSE when there are none). */
struct rm_integrity_check_response {
    void *data_p;
    int (*IntegrityCheckResponse)(rm_integrity_check_response_t *rsp, cu_error_t *error,
                                  int value1, int value2);
    int (*SendResponse)(rm_integrity_check_response_t *rsp);
    int (*ResponseComplete)(rm_integrity_check_response_t *rsp);
    int (*RedirectResponse)(rm_integrity_check_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_integrity_check_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* Kind 12 (attribute queries, enabling notification, starting monitoring): one value or
 * one error per requested attribute. Starting monitoring: the value is the attribute's
 * initial value (RM_CERR_ATTR_ID for an attribute of no such index, RM_CERR_DATA_TYPE
 * for a value of another data type). */
struct rm_attribute_value_response {
    void *data_p;
    int (*AttributeValueResponse)(rm_attribute_value_response_t *rsp,
                                  rm_attribute_value_t *value);
    int (*AttributeValueErrorResponse)(rm_attribute_value_response_t *rsp,
                                       zt_int32_t attribute_id, cu_error_t *error);
    int (*ResponseComplete)(rm_attribute_value_response_t *rsp);
    int (*RedirectResponse)(rm_attribute_value_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_attribute_value_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* Kind 13 (setting attributes, disabling notification, stopping monitoring). */
struct rm_attribute_id_response {
    void *data_p;
    int (*AttributeIdResponse)(rm_attribute_id_response_t *rsp, zt_int32_t attribute_id,
                               cu_error_t *error);
    int (*ResponseComplete)(rm_attribute_id_response_t *rsp);
    int (*RedirectResponse)(rm_attribute_id_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_attribute_id_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* Kind 14: entries of an integer and the action's output (or an error). */
struct rm_action_response {
    void *data_p;
    int (*ActionResponse)(rm_action_response_t *rsp, int value, zt_structured_data_t *output);
    int (*ActionErrorResponse)(rm_action_response_t *rsp, int value, cu_error_t *error);
    int (*SendResponse)(rm_action_response_t *rsp);
    int (*ResponseComplete)(rm_action_response_t *rsp);
    int (*RedirectResponse)(rm_action_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_action_response_t *rsp, rm_get_locale_type_t type, int item,
                           char **text);
    int (*GetClientSecurityInfo)(rm_action_response_t *rsp, rm_client_security_info_t **info);
};

/* Kind 15: log entries, at most as many as asked for. */
struct rm_get_control_log_response {
    void *data_p;
    int (*GetControlLogResponse)(rm_get_control_log_response_t *rsp,
                                 rm_control_log_entry_t *entry);
    int (*ResponseComplete)(rm_get_control_log_response_t *rsp);
    int (*RedirectResponse)(rm_get_control_log_response_t *rsp, zt_uint64_t node_id);
    int (*GetClientLocale)(rm_get_control_log_response_t *rsp, rm_get_locale_type_t type,
                           int item, char **text);
};

/* ---- Method tables -------------------------------------------------------------------- */
/* In slot order. tok is the manager's token of the object the method serves; counts are
 * element counts; arrays and strings handed to a method belong to the library and stay
 * valid until its response completes (for methods without a response: until it
 * returns). */

/* The RMCP's table, 13 slots; given to rm_init. */
struct rm_RMCP_methods {
    rm_method_flags_t BindRCCPFlags;
    /* Bind the listed classes: answer each with BindRCCPResponse or BindRCCPErrorResponse,
     * then ResponseComplete. Default: every class refused with RM_CERR_CLASS_ID. */
    void (*BindRCCP)(rm_object_handle_t tok, rm_bind_RCCP_response_t *rsp,
                     rm_bind_RCCP_data_t *classes, unsigned int count);
    rm_method_flags_t UnbindRCCPFlags;
    /* Unbind the classes of the given manager tokens. */
    void (*UnbindRCCP)(rm_object_handle_t tok, rm_unbind_RCCP_response_t *rsp,
                       rm_object_handle_t *rccp_tokens, unsigned int count);
    rm_method_flags_t ConnectionChangedFlags;
    /* The daemon connected (RM_DIZ_CONNECTED) or went away (RM_DIZ_DISCONNECTED). */
    void (*ConnectionChanged)(rm_object_handle_t tok, rm_conn_changed_t state);

    /* Service: lends the calling thread to the library. RM_DISPATCH_ASSIGN_THREAD runs
     * methods until the library has quiesced, then returns RM_ERR_QUIESCED with the
     * thread's error cleared; the last dispatcher to return completes the quiesce.
     * RM_DISPATCH_WAIT runs at most one ready work item and returns 0 (RM_ERR_QUIESCED
     * once the library has ended). RM_ERR_PARAMETER for another option, RM_ERR_TOKEN,
     * RM_ERR_NOT_INITIALIZED, RM_ERR_QUIESCED. */
    int (*DispatchRequests)(rm_lib_token_t lib, rm_dispatch_opts_t option);
    /* Service: the library keeps no descriptor that becomes readable when work waits.
     * While a thread is inside DispatchRequests: 0 and *fd untouched; otherwise
     * RM_CERR_NO_SERVICE. RM_ERR_PARAMETER for a null fd. */
    int (*GetDescriptor)(rm_lib_token_t lib, int *fd);
    /* Service: RM_ERR_NOT_QUIESCED outside the quiescing state; -1 gives
     * RM_CERR_NO_SERVICE, another value 0. */
    int (*FreeDescriptor)(rm_lib_token_t lib, int fd);
    /* Service: the identifier of this manager's class `name` (exact, case-sensitive);
     * RM_CERR_CLASS_NAME when it has none of that name. RM_ERR_PARAMETER for a null
     * name or id; RM_ERR_NOT_INITIALIZED, RM_ERR_TOKEN, RM_ERR_QUIESCED. */
    int (*GetResourceClassId)(rm_lib_token_t lib, const char *name,
                              diz_resource_class_id_t *id);
    /* Service: copies the name of this manager's class `id` with its NUL into buffer;
     * RM_CERR_CLASS_ID for no such class, RM_ERR_NAME_TOO_LONG when the name and its
     * NUL need more than size bytes (buffer untouched). RM_ERR_PARAMETER for a null
     * buffer; RM_ERR_NOT_INITIALIZED, RM_ERR_TOKEN, RM_ERR_QUIESCED. */
    int (*GetResourceClassName)(rm_lib_token_t lib, diz_resource_class_id_t id, char *buffer,
                                unsigned int size);

    rm_method_flags_t AsyncErrorFlags;
    /* A failure outside any call of the manager's (RM_ASYNC_ERROR_WARNING or _SEVERE), or
     * information from the daemon (RM_ASYNC_INFORMATION: error id 0x1000 plus the
     * daemon's mode bits). The error object is the library's and lives until the method
     * returns; it is null, with id 0, for an out-of-memory report. */
    void (*AsyncError)(rm_object_handle_t tok, rm_async_error_level_t level, int error_id,
                       cu_error_t *error);
};

/* A class's table, 59 slots; given with BindRCCPResponse. */
struct rm_RCCP_methods {
    rm_method_flags_t BindRCPFlags;
    void (*BindRCP)(rm_object_handle_t tok, rm_bind_RCP_response_t *rsp,
                    rm_bind_RCP_data_t *resources, unsigned int count);
    rm_method_flags_t UnbindRCPFlags;
    void (*UnbindRCP)(rm_object_handle_t tok, rm_unbind_RCP_response_t *rsp,
                      rm_object_handle_t *rcp_tokens, unsigned int count);
    rm_method_flags_t EnumerateResourcesFlags;
    void (*EnumerateResources)(rm_object_handle_t tok, rm_enum_resources_response_t *rsp);
    rm_method_flags_t EnumerateSelectResourcesFlags;
    void (*EnumerateSelectResources)(rm_object_handle_t tok, rm_enum_resources_response_t *rsp,
                                     const char *selection);
    rm_method_flags_t StartMonitoringMatchSetFlags;
    /* Report the resources matching selection as match set `match_set` (the library's
     * number for it) and its later changes through NotifyMatchSetsChanged. */
    void (*StartMonitoringMatchSet)(rm_object_handle_t tok, rm_enum_resources_response_t *rsp,
                                    zt_uint64_t match_set, rm_match_set_monitor_opts_t options,
                                    const char *selection);
    rm_method_flags_t StopMonitoringMatchSetFlags;
    void (*StopMonitoringMatchSet)(rm_object_handle_t tok, rm_simple_response_t *rsp,
                                   zt_uint64_t match_set);
    rm_method_flags_t ValidateResourceHandlesFlags;
    void (*ValidateResourceHandles)(rm_object_handle_t tok, rm_validate_handles_response_t *rsp,
                                    zt_resource_handle_t *handles, unsigned int count);
    rm_method_flags_t DefineResourceFlags;
    void (*DefineResource)(rm_object_handle_t tok, rm_define_resource_response_t *rsp,
                           zt_structured_data_t *options, rm_attribute_value_t *values,
                           unsigned int count);
    rm_method_flags_t UndefineResourcesFlags;
    void (*UndefineResources)(rm_object_handle_t tok, rm_undefine_resources_response_t *rsp,
                              zt_structured_data_t *options, zt_resource_handle_t *handles,
                              unsigned int count);
    rm_method_flags_t RefreshConfigFlags;
    void (*RefreshConfig)(rm_object_handle_t tok, rm_simple_response_t *rsp);
    rm_method_flags_t PerformIntegrityChecksFlags;
    void (*PerformIntegrityChecks)(rm_object_handle_t tok, rm_integrity_check_response_t *rsp,
                                   int value1, int value2);
    rm_method_flags_t GetClassAttributeValuesFlags;
    void (*GetClassAttributeValues)(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                    zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t SetClassAttributeValuesFlags;
    void (*SetClassAttributeValues)(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                    rm_attribute_value_t *values, unsigned int count);
    rm_method_flags_t InvokeClassActionFlags;
    void (*InvokeClassAction)(rm_object_handle_t tok, rm_action_response_t *rsp,
                              zt_int32_t action_id, zt_structured_data_t *input);
    rm_method_flags_t CoordinatorElectedFlags;
    void (*CoordinatorElected)(rm_object_handle_t tok, rm_simple_response_t *rsp);

    /* Services of the class (tok: the manager's token of the object, lib: the library's);
     * each returns 0 or an error: RM_ERR_TOKEN when lib is not an RCCP of this library,
     * RM_ERR_OBJECT_HANDLE when tok is not its manager token. Nothing is sent while the
     * class is bound to no session (and the result is 0). */
    /* Match sets of `handle` changed. */
    int (*NotifyMatchSetsChanged)(rm_object_handle_t tok, rm_lib_token_t lib,
                                  zt_resource_handle_t *handle, rm_match_set_change_t *changes,
                                  unsigned int count);
    int (*NotifyResourcesUndefined)(rm_object_handle_t tok, rm_lib_token_t lib,
                                    zt_resource_handle_t **handles, unsigned int count);
    /* The resource now lives elsewhere; the two values are passed to the daemon. */
    int (*NotifyResourceMoved)(rm_object_handle_t tok, rm_lib_token_t lib,
                               zt_resource_handle_t *handle, int value1, int value2);
    /* RM_ERR_NOT_ENABLED when an attribute is enabled for no session. */
    int (*NotifyPersistentClassAttrsModified)(rm_object_handle_t tok, rm_lib_token_t lib,
                                              rm_attribute_value_t *values, unsigned int count);
    /* RM_ERR_NOT_MONITORED when an attribute is monitored by no session. */
    int (*NotifyDynamicClassAttrsModified)(rm_object_handle_t tok, rm_lib_token_t lib,
                                           rm_attribute_value_t *values, unsigned int count);
    /* Accepted; nothing is sent (the daemon has no use for it). */
    int (*NotifyNewCoordinator)(rm_object_handle_t tok, rm_lib_token_t lib);

    rm_method_flags_t EnablePersClassAttrsNotificationFlags;
    void (*EnablePersClassAttrsNotification)(rm_object_handle_t tok,
                                             rm_attribute_value_response_t *rsp,
                                             zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t DisablePersClassAttrsNotificationFlags;
    void (*DisablePersClassAttrsNotification)(rm_object_handle_t tok,
                                              rm_attribute_id_response_t *rsp,
                                              zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t StartMonitoringClassAttrsFlags;
    void (*StartMonitoringClassAttrs)(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                      rm_monitoring_data_t *attributes, unsigned int count);
    rm_method_flags_t StopMonitoringClassAttrsFlags;
    void (*StopMonitoringClassAttrs)(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                     zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t MessageReceivedFlags;
    void (*MessageReceived)(rm_object_handle_t tok, int value1, int value2, void *data,
                            unsigned int length);
    /* Service: accepted; nothing is sent. */
    int (*SendMessage)(rm_object_handle_t tok, rm_lib_token_t lib, int value,
                       zt_uint64_t *nodes, unsigned int count, void *data, unsigned int length);
    rm_method_flags_t SendMessageErrorFlags;
    void (*SendMessageError)(rm_object_handle_t tok, int value, void *data, unsigned int length,
                             cu_error_t *error);
    rm_method_flags_t ConnectionChangedFlags;
    /* The first session bound the class (RM_DIZ_CONNECTED), the last one left
     * (RM_DIZ_DISCONNECTED), or the daemon finished its recovery commands for it
     * (RM_DIZ_RECOVERY_COMPLETE). */
    void (*ConnectionChanged)(rm_object_handle_t tok, rm_conn_changed_t state);
    rm_method_flags_t GetClassACLFlags;
    void (*GetClassACL)(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
    rm_method_flags_t SetClassACLFlags;
    void (*SetClassACL)(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl);
    rm_method_flags_t GetNewResourceACLFlags;
    void (*GetNewResourceACL)(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
    rm_method_flags_t SetNewResourceACLFlags;
    void (*SetNewResourceACL)(rm_object_handle_t tok, rm_simple_response_t *rsp,
                              zt_binary_t *acl);
};

/* A resource's table, 30 slots; given with BindRCCPResponse, shared by the class's RCPs. */
struct rm_RCP_methods {
    rm_method_flags_t GetAttributeValuesFlags;
    void (*GetAttributeValues)(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                               zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t SetAttributeValuesFlags;
    void (*SetAttributeValues)(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                               rm_attribute_value_t *values, unsigned int count);
    rm_method_flags_t InvokeActionFlags;
    void (*InvokeAction)(rm_object_handle_t tok, rm_action_response_t *rsp,
                         zt_int32_t action_id, zt_structured_data_t *input);
    rm_method_flags_t InjectErrorFlags;
    void (*InjectError)(rm_object_handle_t tok, rm_simple_response_t *rsp, int error,
                        zt_structured_data_t *options);
    rm_method_flags_t EnablePersResourceAttrsNotificationFlags;
    void (*EnablePersResourceAttrsNotification)(rm_object_handle_t tok,
                                                rm_attribute_value_response_t *rsp,
                                                zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t DisablePersResourceAttrsNotificationFlags;
    void (*DisablePersResourceAttrsNotification)(rm_object_handle_t tok,
                                                 rm_attribute_id_response_t *rsp,
                                                 zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t StartMonitoringResourceAttrsFlags;
    void (*StartMonitoringResourceAttrs)(rm_object_handle_t tok,
                                         rm_attribute_value_response_t *rsp,
                                         rm_monitoring_data_t *attributes, unsigned int count);
    rm_method_flags_t StopMonitoringResourceAttrsFlags;
    void (*StopMonitoringResourceAttrs)(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                        zt_int32_t *attribute_ids, unsigned int count);
    rm_method_flags_t OnlineFlags;
    void (*Online)(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t *nodes,
                   unsigned int count, zt_structured_data_t *options);
    rm_method_flags_t OfflineFlags;
    void (*Offline)(rm_object_handle_t tok, rm_simple_response_t *rsp, rm_offline_opts_t option,
                    zt_structured_data_t *options);
    rm_method_flags_t ResetFlags;
    void (*Reset)(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_structured_data_t *options);
    rm_method_flags_t GetControlLogFlags;
    void (*GetControlLog)(rm_object_handle_t tok, rm_get_control_log_response_t *rsp,
                          unsigned int count);
    /* Services, as the class's: lib is the RCP. */
    int (*NotifyPersistentResourceAttrsModified)(rm_object_handle_t tok, rm_lib_token_t lib,
                                                 rm_attribute_value_t *values,
                                                 unsigned int count);
    int (*NotifyDynamicResourceAttrsModified)(rm_object_handle_t tok, rm_lib_token_t lib,
                                              rm_attribute_value_t *values, unsigned int count);
    rm_method_flags_t GetResourceACLFlags;
    void (*GetResourceACL)(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
    rm_method_flags_t SetResourceACLFlags;
    void (*SetResourceACL)(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl);
};

/* ---- Entry points --------------------------------------------------------------------- */

/* Initialises the library for the resource manager `name`: loads its classes from the
 * class database (/var/zt/<cluster>/cfg/mc.cdb; those mapped to the manager for the low
 * 16 bits of class_key), makes its RMCP and one RCCP per class, takes the lock
 * /var/zt/<cluster>/lck/mc/RM<name> (a POSIX write lock on bytes 0-3, retried for about
 * 4 seconds) and starts the library's threads, which invite the daemon. rm_token is
 * handed back to every RMCP method; methods (copied) serve the RMCP.
 * On success *lib_token is the RMCP, the library token of every later call.
 * Errors: RM_ERR_INITIALIZED (the running library is untouched), RM_ERR_AUTHORITY (not
 * effective user 0), RM_ERR_RM_NAME (null name, or none of that name in the database),
 * RM_ERR_PARAMETER (null methods or lib_token), RM_ERR_INTERNAL (the process has not declared
 * UTF-8 with cu_assume_utf8_1, checked before any file is opened; or the library could
 * not initialise), the cluster library's error for unreadable cluster information,
 * RM_ERR_SYSCALL, RM_ERR_CDB, RM_ERR_METHOD_PAIR, RM_ERR_LOCKED, RM_CERR_NO_MEMORY.
 * A failure leaves nothing behind; after rm_term the library may be started again. */
ZT_EXPORT int rm_init(const char *name, int class_key, rm_object_handle_t rm_token,
                      rm_RMCP_methods_t *methods, rm_lib_token_t *lib_token);

/* Asks the library to stop serving the daemon; returns at once. When the quiesce has
 * completed (every dispatcher has returned), rm_term may release the library. The token
 * is only traced. 0 also when already quiescing; RM_ERR_NOT_INITIALIZED,
 * RM_ERR_QUIESCED (the quiesce has completed). */
ZT_EXPORT int rm_quiesce(rm_lib_token_t lib_token);

/* Releases everything rm_init made (objects, class database, lock) after the quiesce has
 * completed; library tokens are invalid from then on. RM_ERR_NOT_QUIESCED while active
 * or quiescing (call again, every 10 ms or so), RM_ERR_NOT_INITIALIZED. */
ZT_EXPORT int rm_term(rm_lib_token_t lib_token);

/* Fill *methods with the library's default table: every flags word 0, every callback
 * the library's default, every service the library's. RM_ERR_PARAMETER for null. */
ZT_EXPORT int rm_get_default_RMCP_methods(rm_RMCP_methods_t *methods);
ZT_EXPORT int rm_get_default_RCCP_methods(rm_RCCP_methods_t *methods);
ZT_EXPORT int rm_get_default_RCP_methods(rm_RCP_methods_t *methods);

/* The common error table's entry of error_id: for 0x10000 to 0x10015 its own; 0x10016
 * to 0x1003E and everything outside give RM_ERR_PARAMETER's entry. Never fails, never
 * touches the thread's error; the entry is the library's and must not be changed or
 * freed. */
ZT_EXPORT const rm_common_error_t *rm_get_common_error(int error_id);

#ifdef __cplusplus
}
#endif

/* The host layouts (pointers of 8 bytes): every table slot is 8 bytes. */
#define RM_ASSERT_SIZE(type, size) ZT_STATIC_ASSERT(sizeof(type) == (size), #type " size")
RM_ASSERT_SIZE(rm_method_flags_t, 4);
RM_ASSERT_SIZE(rm_common_error_t, 32);
RM_ASSERT_SIZE(rm_attribute_value_t, 16);
RM_ASSERT_SIZE(rm_bind_RCCP_data_t, 16);
RM_ASSERT_SIZE(rm_bind_RCP_data_t, 16);
RM_ASSERT_SIZE(rm_monitoring_data_t, 8);
RM_ASSERT_SIZE(rm_match_set_change_t, 16);
RM_ASSERT_SIZE(rm_control_log_entry_t, 72);
RM_ASSERT_SIZE(rm_client_security_info_t, 16);
RM_ASSERT_SIZE(rm_RMCP_methods_t, 13 * 8);
RM_ASSERT_SIZE(rm_RCCP_methods_t, 59 * 8);
RM_ASSERT_SIZE(rm_RCP_methods_t, 30 * 8);
RM_ASSERT_SIZE(rm_bind_RCCP_response_t, 4 * 8);
RM_ASSERT_SIZE(rm_action_response_t, 8 * 8);
#undef RM_ASSERT_SIZE
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RMCP_methods_t, DispatchRequests) == 6 * 8, "slot 6");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RMCP_methods_t, AsyncError) == 12 * 8, "slot 12");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RCCP_methods_t, NotifyMatchSetsChanged) == 30 * 8, "slot 30");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RCCP_methods_t, SendMessage) == 46 * 8, "slot 46");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RCCP_methods_t, SetNewResourceACL) == 58 * 8, "slot 58");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RCP_methods_t, NotifyPersistentResourceAttrsModified) == 24 * 8,
                 "slot 24");
ZT_STATIC_ASSERT(__builtin_offsetof(rm_RCP_methods_t, SetResourceACL) == 29 * 8, "slot 29");

#endif /* RM_API_H */
