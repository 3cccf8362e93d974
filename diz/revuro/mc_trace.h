// The library's trace component "_MCA": its 13 categories, the gating rules every trace
// point applies to its category's level, the record identifiers, and the formatters
// that write the detailed records. A trace point whose category is off costs one byte
// load and a compare: the levels are read with a relaxed atomic load, without a lock,
// while the trace library rewrites them under its own.
//
// Item conventions of the records: a string is its characters and the NUL (a null
// string is one NUL byte); a pointer is the 8 bytes of its value; integers, handles and
// enumerated values are 4 bytes; a resource handle is its 20 bytes; a record or element
// is all of its bytes (its size on this host).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include <tr_trace.h>

#include <mc_api.h>

#define IMC_TR_COMPONENT "_MCA"

enum imc_tr_category {
    IMC_TR_ERRORS = 0,
    IMC_TR_INFO = 1,
    IMC_TR_API = 2,
    IMC_TR_CALLBACKS = 3,
    IMC_TR_RESPONSES = 4,
    IMC_TR_RSPPTRS = 5,
    IMC_TR_PROTOCOL = 6,
    IMC_TR_APITOPROTO = 7,
    IMC_TR_PROTOTORSP = 8,
    IMC_TR_COMMPATH = 9,
    IMC_TR_THREAD = 10,
    IMC_TR_THREADCTRL = 11,
    IMC_TR_RAWPROTOCOL = 12,
    IMC_TR_CATEGORY_COUNT = 13
};

extern "C" {
// One level per category, kept current by the trace library once the component is
// registered; 0 until then.
ZT_EXPORT extern tr_detail_level_t imc_trace_detail_levels[IMC_TR_CATEGORY_COUNT];
// Guards the registration: pthread_once(&imc_trace_register_once_ctrl,
// imc_trace_register_component), as the session start does first.
ZT_EXPORT extern pthread_once_t imc_trace_register_once_ctrl;
// Registers "_MCA" with the trace library (its result ignored: tracing never changes
// what the library does).
void imc_trace_register_component(void);
}

// ---- Gating ----------------------------------------------------------------------------

inline tr_detail_level_t imc_tr_level(imc_tr_category category)
{
    return __atomic_load_n(&imc_trace_detail_levels[category], __ATOMIC_RELAXED);
}
// Exact values: "API" and "Callbacks" act on 1, 4 and 8 only.
inline bool imc_tr_api_on(tr_detail_level_t level) { return level == 1 || level == 4 || level == 8; }
// Exact values: "Protocol" and "RawProtocol" act on 1 and 8 only.
inline bool imc_tr_protocol_on(tr_detail_level_t level) { return level == 1 || level == 8; }
// Non-zero: every other category, and the connection's opening and closing.
inline bool imc_tr_on(tr_detail_level_t level) { return level != 0; }
// Thresholds: each vectored write and read of "CommPath" above 7; the security warning
// of "Errors" above 3.
inline bool imc_tr_commpath_io_on(tr_detail_level_t level) { return level > 7; }
inline bool imc_tr_security_warning_on(tr_detail_level_t level) { return level > 3; }

// ---- Record identifiers ----------------------------------------------------------------
// A traced API function owns E (entry), E+1 (entry data), E+2 (exit), E+3 (exit data); a
// command family owns 16 from the E of its _bp variant: _bp E, _ap E+4, _bc E+8, _ac E+12.
// A callback trace point owns C (before, the callback), C+1 (before, in full), C+2 (after).
enum imc_tr_id : zt_uint32_t {
    // Errors and completions.
    IMC_TR_SESS_ERROR_HANDLE = 0, // data: the session handle, before IMC_TR_SESS_ERROR
    IMC_TR_SESS_ERROR = 1,        // error record: an error stored in a session
    IMC_TR_SET_ERROR = 2,         // error record: the thread's current error was set
    IMC_TR_PKG_ERROR = 3,         // error record: an error packaged into a slot
    IMC_TR_NO_ERROR = 4,          // data: file, version text, line of a success
    IMC_TR_SECURITY_WARNING = 798,

    // Single API functions.
    IMC_TR_START_SESSION_1 = 5,
    IMC_TR_END_SESSION_1 = 9,
    IMC_TR_GET_DESCRIPTOR_1 = 13,
    IMC_TR_FREE_DESCRIPTOR_1 = 17,
    IMC_TR_DISPATCH_1 = 21,
    IMC_TR_START_CMD_GRP_1 = 25,
    IMC_TR_CANCEL_CMD_GRP_1 = 29,
    IMC_TR_SEND_CMD_GRP_1 = 33,
    IMC_TR_SEND_CMD_GRP_WAIT_1 = 37,
    IMC_TR_FREE_RESPONSE_1 = 41,
    IMC_TR_START_SESSION_2 = 799,
    IMC_TR_SESSION_STATUS_2 = 926,

    // Command families (E of the _bp variant).
    IMC_TR_REG_EVENT_SELECT_1 = 45,
    IMC_TR_REG_EVENT_HANDLE_1 = 61,
    IMC_TR_REG_CLASS_EVENT_1 = 77,
    IMC_TR_UNREG_EVENT_1 = 93,
    IMC_TR_ENUMERATE_RESOURCES_1 = 109,
    IMC_TR_QUERY_P_SELECT_1 = 125,
    IMC_TR_QUERY_D_SELECT_1 = 141,
    IMC_TR_QUERY_P_HANDLE_1 = 157,
    IMC_TR_QUERY_D_HANDLE_1 = 173,
    IMC_TR_CLASS_QUERY_P_1 = 189,
    IMC_TR_CLASS_QUERY_D_1 = 205,
    IMC_TR_QDEF_RESOURCE_CLASS_1 = 221,
    IMC_TR_QDEF_P_ATTRIBUTE_1 = 237,
    IMC_TR_QDEF_D_ATTRIBUTE_1 = 253,
    IMC_TR_QDEF_SBS_1 = 269,
    IMC_TR_QDEF_SD_1 = 285,
    IMC_TR_QDEF_VALID_VALUES_1 = 301,
    IMC_TR_QDEF_ACTIONS_1 = 317,
    IMC_TR_QDEF_ERR_INJECT_1 = 333,
    IMC_TR_QDEF_DEPENDENCIES_1 = 349,
    IMC_TR_DEFINE_RESOURCE_1 = 365,
    IMC_TR_UNDEFINE_RESOURCE_1 = 381,
    IMC_TR_REFRESH_CONFIG_1 = 397,
    IMC_TR_DO_INTEGRITY_CHECK_1 = 413,
    IMC_TR_SET_SELECT_1 = 429,
    IMC_TR_SET_HANDLE_1 = 445,
    IMC_TR_CLASS_SET_1 = 461,
    IMC_TR_INVOKE_ACTION_1 = 477,
    IMC_TR_INVOKE_CLASS_ACTION_1 = 493,
    IMC_TR_ONLINE_1 = 509,
    IMC_TR_OFFLINE_1 = 525,
    IMC_TR_RESET_1 = 541,
    IMC_TR_VALIDATE_RSRC_HNDL_1 = 557,
    IMC_TR_GET_CONTROL_LOG_1 = 573,
    IMC_TR_REG_EVENT_SELECT_2 = 804,
    IMC_TR_REG_EVENT_HANDLE_2 = 820,
    IMC_TR_ONLINE_2 = 840,
    IMC_TR_OFFLINE_2 = 857,
    IMC_TR_QUERY_EVENT_2 = 874,
    IMC_TR_RESET_2 = 894,
    IMC_TR_INVOKE_CLASS_ACTION_2 = 910,

    // Callbacks (C).
    IMC_TR_CB_REG = 589, // registration responses, every register family
    IMC_TR_CB_EVENT_1 = 592,
    IMC_TR_CB_CLASS_EVENT = 595,
    IMC_TR_CB_UNREG = 598,
    IMC_TR_CB_ENUMERATE = 601,
    IMC_TR_CB_QUERY = 604, // the four resource queries
    IMC_TR_CB_CLASS_QUERY = 607,
    IMC_TR_CB_QDEF_RSRC_CLASS = 610,
    IMC_TR_CB_QDEF_PATTR = 613,
    IMC_TR_CB_QDEF_DATTR = 616,
    IMC_TR_CB_QDEF_SD = 622,
    IMC_TR_CB_QDEF_VALID_VALUES = 625,
    IMC_TR_CB_QDEF_ACTIONS = 628,
    IMC_TR_CB_VALIDATE_RSRC_HNDL = 637,
    IMC_TR_CB_DEFINE_RESOURCE = 640,
    IMC_TR_CB_UNDEFINE_RESOURCE = 643,
    IMC_TR_CB_REFRESH_CONFIG = 646,
    IMC_TR_CB_SET = 652, // by selection and by handle
    IMC_TR_CB_CLASS_SET = 655,
    IMC_TR_CB_INVOKE_ACTION = 658,
    IMC_TR_CB_INVOKE_CLASS_ACTION_1 = 661,
    IMC_TR_CB_ONLINE_2 = 664,
    IMC_TR_CB_OFFLINE_2 = 667,
    IMC_TR_CB_RESET_2 = 670,
    IMC_TR_CB_EVENT_2 = 836,
    IMC_TR_CB_QUERY_EVENT = 890,
    IMC_TR_CB_INVOKE_CLASS_ACTION_2 = 931,

    // Protocol messages: items socket, address, bytes.
    IMC_TR_SEND_HEADER = 676,      // first 32 bytes of a command-group message (level 1)
    IMC_TR_SEND_HEADER_ALL = 677,  // the whole header (level 8)
    IMC_TR_SEND_COMMAND = 678,     // first 32 bytes of each command
    IMC_TR_SEND_COMMAND_ALL = 679, // the whole command
    IMC_TR_RECV_HEADER = 680,      // converted 32-byte header
    IMC_TR_RECV_REST = 681,        // converted rest of the message
    IMC_TR_RECV_RESPONSE = 682,    // first 56 bytes of a response after conversion
    IMC_TR_RECV_RESPONSE_ALL = 683,
    IMC_TR_RAW_PREFIX = 935,       // 8-byte message prefix as read
    IMC_TR_RAW_HEADER = 936,       // first 32 bytes before conversion
    IMC_TR_RAW_REST = 937,
    IMC_TR_RAW_RESPONSE = 938,     // first 56 bytes of a response before conversion
    IMC_TR_RAW_RESPONSE_ALL = 939,

    // Responses.
    IMC_TR_BUILT_COMMAND = 684,  // "APItoProto": the built protocol command
    IMC_TR_BUILT_RECORD = 685,   // "PrototoRsp": protocol response, client record
    IMC_TR_RSP_POINTER = 784,    // "RspPtrs": type name, caller's variable, pointer
    IMC_TR_RSP_ARRAY = 785,      // "RspPtrs": ... and the count variable, the count

    // Communication path.
    IMC_TR_LOCAL_SECURE = 686,
    IMC_TR_LOCAL_CONNECT = 687,
    IMC_TR_CONNECT_CLEANUP = 688,
    IMC_TR_LOCAL_CONNECT_EINTR = 689,
    IMC_TR_LOCAL_CONNECT_FAILED = 690,
    IMC_TR_LOCAL_CONNECTED = 691,
    IMC_TR_TCP_SOCKET = 692,
    IMC_TR_TCP_CONNECT = 693,
    IMC_TR_TCP_CONNECT_EINTR = 695,
    IMC_TR_TCP_CONNECT_FAILED = 696,
    IMC_TR_TCP_CONNECTED = 697,
    IMC_TR_CLOSE = 698,
    IMC_TR_CLOSED = 699,
    IMC_TR_WRITEV = 700,
    IMC_TR_WRITEV_EINTR = 701,
    IMC_TR_WRITEV_GONE = 702,
    IMC_TR_WRITEV_FAILED = 703,
    IMC_TR_WRITTEN = 704,
    IMC_TR_READV = 705,
    IMC_TR_READV_EINTR = 706,
    IMC_TR_READV_GONE = 707,
    IMC_TR_READV_FAILED = 708,
    IMC_TR_READ = 709,
    IMC_TR_SHUTDOWN = 796,
    IMC_TR_SHUT_DOWN = 797,

    // Threads ("Thread", then "ThreadCtrl").
    IMC_TR_READER_START = 710,
    IMC_TR_READER_END = 711,
    IMC_TR_WRITER_START = 712,
    IMC_TR_WRITER_END = 713,
    IMC_TR_API_CANCEL_CLEANUP = 716,
    IMC_TR_THREAD_CREATE = 786,
    IMC_TR_THREAD_CREATED = 787,
    IMC_TR_THREAD_CANCEL = 788,
    IMC_TR_THREAD_CANCELLED = 789,
    IMC_TR_IO_CANCEL_POINT = 790,
    IMC_TR_IO_CANCEL_POINT_DONE = 791,
    IMC_TR_THREAD_JOIN = 792,
    IMC_TR_THREAD_JOINED = 793,
    IMC_TR_THREADS_WAIT = 794,
    IMC_TR_THREADS_WAITED = 795,

    // Formatters (their identifiers run from 717 to 783, and these).
    IMC_TR_FMT_CONTACT_IP = 717,
    IMC_TR_FMT_CONTACT_ENV_VAR = 718,
    IMC_TR_FMT_CONTACT_LOCAL = 719,
    IMC_TR_FMT_CONTACT_OTHER = 720,
    IMC_TR_FMT_SESSION_OPTIONS_2 = 803,
    IMC_TR_FMT_EVENT_2 = 839,
    IMC_TR_FMT_NODE_NAMES = 856,
    IMC_TR_FMT_OFFLINE_OPTIONS = 873,
    IMC_TR_FMT_QUERY_EVENT_RSP = 893,
    IMC_TR_FMT_SESS_STATUS = 930,
    IMC_TR_FMT_CLASS_ACTION_RSP_2 = 934,
};

// Offsets of the variants within a family's 16 identifiers.
constexpr zt_uint32_t IMC_TR_BP = 0, IMC_TR_AP = 4, IMC_TR_BC = 8, IMC_TR_AC = 12;

// ---- Writing records -------------------------------------------------------------------

// One item of a data record. The bytes must live until the record is written: items made
// from temporaries within the call that writes the record do.
struct imc_tr_item {
    const void *ptr;
    int len;
};
template <class T> inline imc_tr_item imc_tr_value(const T &value) { return {&value, int(sizeof value)}; }
inline imc_tr_item imc_tr_string(const char *s)
{
    return s != nullptr ? imc_tr_item{s, int(strlen(s) + 1)} : imc_tr_item{"", 1};
}
// Lengths beyond the trace library's limit are refused there (the record not written).
inline imc_tr_item imc_tr_bytes(const void *p, size_t n) { return {p, n < 0x7FFFFFFF ? int(n) : 0x7FFFFFFF}; }

void imc_tr_id(zt_uint32_t id);
// A data record of up to 16 items (more are dropped).
void imc_tr_data(zt_uint32_t id, const imc_tr_item *items, size_t count);
inline void imc_tr_data(zt_uint32_t id, std::initializer_list<imc_tr_item> items)
{
    imc_tr_data(id, items.begin(), items.size());
}

// The entry and exit trace points of an API function with identifiers from e: level 1
// writes the identifier record, levels 4 and 8 the data record of the items. Each reads
// the "API" level when it runs and returns it, so that the caller formats its arguments
// when it is 8. Items are built only when the level asks for them.
template <class Items> inline tr_detail_level_t imc_tr_api_entry(zt_uint32_t e, Items &&items)
{
    const tr_detail_level_t level = imc_tr_level(IMC_TR_API);
    if (level == 1)
        imc_tr_id(e);
    else if (level == 4 || level == 8)
        items(e + 1);
    return level;
}
template <class Items> inline tr_detail_level_t imc_tr_api_exit(zt_uint32_t e, Items &&items)
{
    const tr_detail_level_t level = imc_tr_level(IMC_TR_API);
    if (level == 1)
        imc_tr_id(e + 2);
    else if (level == 4 || level == 8)
        items(e + 3);
    return level;
}

// ---- Formatters ------------------------------------------------------------------------
// Called only from trace points that tested their category; none tests a level.

extern "C" {
// Option words: nothing for 0, else the value and one string per named bit (its name and
// a blank, or empty when clear). Enumerations: the value and its name.
ZT_EXPORT void imc_trace_session_option_1(mc_session_opts_t option);
ZT_EXPORT void imc_trace_session_options_2(mc_session_opts_t options);
ZT_EXPORT void imc_trace_sess_status(mc_sess_status_t status);
ZT_EXPORT void imc_trace_dispatch_option(mc_dispatch_opts_t option);
ZT_EXPORT void imc_trace_cmd_grp_options(mc_cmd_grp_opts_t options);
ZT_EXPORT void imc_trace_reg_options(mc_reg_opts_t options);
ZT_EXPORT void imc_trace_qdef_options(mc_qdef_opts_t options);
ZT_EXPORT void imc_trace_offline_options(mc_offline_opts_t options);
ZT_EXPORT void imc_trace_integrity_check_options(mc_integrity_check_opts_t options);
ZT_EXPORT void imc_trace_check_flags(mc_check_flags_t flags);
ZT_EXPORT void imc_trace_action_props(mc_action_props_t props);
ZT_EXPORT void imc_trace_error_props(mc_error_props_t props);
ZT_EXPORT void imc_trace_integrity_check_type(diz_integrity_check_type_t type);
ZT_EXPORT void imc_trace_severity(diz_severity_t severity);
ZT_EXPORT void imc_trace_action_type(mc_action_type_t type);
ZT_EXPORT void imc_trace_sd_usage(mc_sd_usage_t usage);
ZT_EXPORT void imc_trace_vv_usage(mc_vv_usage_t usage);

// Names and values.
ZT_EXPORT void imc_trace_class(const zt_char_t *class_name);
ZT_EXPORT void imc_trace_action(const zt_char_t *action_name);
ZT_EXPORT void imc_trace_selection(const zt_char_t *class_name, const zt_char_t *select);
ZT_EXPORT void imc_trace_reg_expr(const zt_char_t *expression, const zt_char_t *rearm);
// Nothing when either is null.
ZT_EXPORT void imc_trace_misc_string(const zt_char_t *label, const zt_char_t *string);
ZT_EXPORT void imc_trace_return_attrs(zt_char_t *const *names, zt_uint32_t count);
ZT_EXPORT void imc_trace_attr_names(zt_char_t *const *names, zt_uint32_t count);
ZT_EXPORT void imc_trace_names(zt_char_t *const *names, zt_uint32_t count);
ZT_EXPORT void imc_trace_node_names(zt_char_t *const *names, zt_uint32_t count);
ZT_EXPORT void imc_trace_rsrc_hndl_array(const zt_resource_handle_t *handles, zt_uint32_t count);
ZT_EXPORT void imc_trace_contact_array(const zt_contact_t *contacts, zt_uint32_t count);
ZT_EXPORT void imc_trace_diz_resource_class_id_t_array(const diz_resource_class_id_t *ids,
                                                       zt_uint32_t count);
ZT_EXPORT void imc_trace_zt_structured_data_t(const zt_structured_data_t *sd);
ZT_EXPORT void imc_trace_zt_structured_data_t_ptr_array(zt_structured_data_t *const *array,
                                                        zt_uint32_t count);

// Response and event records: the pointer and the record, its error's strings when its
// error number is not 0, then its strings and nested arrays.
ZT_EXPORT void imc_trace_mc_errnum_t_strings(const mc_errnum_t *error);
ZT_EXPORT void imc_trace_mc_reg_rsp_t(const mc_reg_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_unreg_rsp_t(const mc_unreg_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_query_event_rsp_t(const mc_query_event_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_rsrc_hndl_rsp_t(const mc_rsrc_hndl_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_event_1_t(const mc_event_1_t *event);
ZT_EXPORT void imc_trace_mc_event_2_t(const mc_event_2_t *event);
ZT_EXPORT void imc_trace_mc_class_event_t(const mc_class_event_t *event);
ZT_EXPORT void imc_trace_mc_enumerate_rsp_t(const mc_enumerate_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_query_rsp_t(const mc_query_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_class_query_rsp_t(const mc_class_query_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_rsrc_class_rsp_t(const mc_qdef_rsrc_class_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_pattr_rsp_t(const mc_qdef_pattr_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_dattr_rsp_t(const mc_qdef_dattr_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_sbs_rsp_t(const mc_qdef_sbs_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_sd_rsp_t(const mc_qdef_sd_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_valid_vals_rsp_t(const mc_qdef_valid_vals_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_actions_rsp_t(const mc_qdef_actions_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_err_inject_rsp_t(const mc_qdef_err_inject_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_qdef_rsrc_deps_rsp_t(const mc_qdef_rsrc_deps_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_define_rsrc_rsp_t(const mc_define_rsrc_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_undefine_rsrc_rsp_t(const mc_undefine_rsrc_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_class_name_rsp_t(const mc_class_name_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_integrity_chk_rsp_t(const mc_integrity_chk_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_set_rsp_t(const mc_set_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_class_set_rsp_t(const mc_class_set_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_action_rsp_t(const mc_action_rsp_t *rsp);
ZT_EXPORT void imc_trace_mc_class_action_rsp_1_t(const mc_class_action_rsp_1_t *rsp);
ZT_EXPORT void imc_trace_mc_class_action_rsp_2_t(const mc_class_action_rsp_2_t *rsp);
ZT_EXPORT void imc_trace_mc_control_log_rsp_t(const mc_control_log_rsp_t *rsp);

// Arrays of elements: per element its address and bytes, then its strings and arrays.
ZT_EXPORT void imc_trace_mc_attribute_t_array(const mc_attribute_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_rsrc_mgr_t_array(const mc_rsrc_mgr_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_sbs_field_t_array(const mc_sbs_field_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_sd_element_t_array(const mc_sd_element_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_valid_value_t_array(const mc_valid_value_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_action_t_array(const mc_action_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_error_injection_t_array(const mc_error_injection_t *array,
                                                    zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_variety_t_array(const mc_variety_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_error_attr_t_array(const mc_error_attr_t *array, zt_uint32_t count);
ZT_EXPORT void imc_trace_mc_control_log_entry_t_array(const mc_control_log_entry_t *array,
                                                      zt_uint32_t count);
}
