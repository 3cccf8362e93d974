/* The group services client interface (libgr_sv_r, threaded; libgr_sv, unthreaded): the
 * types, codes and calls with which a process talks to its node's group services daemon.
 *
 * A process becomes a client with gr_sv_setup, then joins groups as a provider
 * (gr_sv_join) or watches them as a subscriber (gr_sv_subscribe); each membership is
 * named by a token. Every call returns at once with a gr_sv_rc_t; what the daemon
 * decides later arrives as a notification, which gr_sv_dispatch decodes into one of the
 * records below and passes to the callback the client gave for it. A process may wait
 * for its descriptor to become readable before it dispatches.
 *
 * Ownership: the records a callback receives, and everything they point to, belong to
 * the library. Membership lists, state values, messages, leave and expel information,
 * special data and address lists stay valid until the next notification for the same
 * token (or until its record is freed); a delayed error's rebuilt request and copied
 * flag text are freed when the callback returns. A callback that keeps data copies it.
 * Request records are the caller's: the library copies what it sends and keeps only the
 * callbacks and the batch control.
 *
 * Threads: with libgr_sv_r calls may come from any thread, and callbacks run on the
 * thread that called gr_sv_dispatch (those of one group one at a time, in the daemon's
 * order). libgr_sv is for one thread.
 *
 * These records hold pointers and are laid out by the compiler: they never cross the
 * daemon's socket as they are, and their sizes differ between 32- and 64-bit builds.
 */
#ifndef ZT_GR_SV_H
#define ZT_GR_SV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZT_EXPORT
/* Marks a name that a shared library exports. */
#define ZT_EXPORT __attribute__((visibility("default")))
#endif

/* A notification's and a request's type also stand at -1 for none (the object library's
 * waiting outputs): in C++ such an enumeration holds -1 only with int beneath it. */
#ifdef __cplusplus
#define GR_SV_INT_ENUM : int
#else
#define GR_SV_INT_ENUM
#endif

/* ---- Scalars ------------------------------------------------------------------------ */

/* A membership token (provider or subscriber): never negative when valid. */
typedef int gr_sv_token_t;
/* The connected socket to the daemon, as gr_sv_setup hands it out. */
typedef int gr_sv_descriptor_t;
/* A protocol time limit in seconds. */
typedef uint16_t gr_sv_time_limit_t;
/* A group name: a zero-terminated text of at most 32 characters (16 for clients built
 * against interface version 1). */
typedef char *gr_sv_group_name_t;

/* ---- Return codes ------------------------------------------------------------------- */

/* Codes marked "daemon" are not produced by the library's own checks; they can still
 * reach a client as a delayed error's gs_delayed_return_code. */
typedef enum gr_sv_rc {
    GR_SV_OK = 0,
    GR_SV_OK_SO_FAR = 0,
    GR_SV_NOT_OK = 1,                    /* not written, not stored, connection lost, no data yet */
    GR_SV_EXISTS = 2,                    /* already set up, or another setup is running */
    GR_SV_NO_INIT = 3,                   /* no successful gr_sv_setup yet */
    GR_SV_NAME_TOO_LONG = 4,
    GR_SV_NO_MEMORY = 5,
    GR_SV_NOT_A_MEMBER = 6,
    GR_SV_BAD_CLIENT_TOKEN = 7,          /* daemon */
    GR_SV_BAD_MEMBER_TOKEN = 8,
    GR_SV_BAD_PARAMETER = 9,
    GR_SV_UNKNOWN_GROUP = 10,            /* daemon */
    GR_SV_INVALID_GROUP = 11,            /* a reserved group; an attribute change naming a group */
    GR_SV_NO_SOURCE_GROUP_PROVIDER = 12, /* daemon */
    GR_SV_BAD_GROUP_ATTRIBUTES = 13,
    GR_SV_WRONG_OLD_STATE = 14,          /* daemon */
    GR_SV_DUPLICATE_INSTANCE_NUMBER = 15, /* daemon */
    GR_SV_COLLIDE = 16,                  /* a request of the same provider is still pending */
    GR_SV_SOCK_CREATE_FAILED = 17,
    GR_SV_SOCK_INIT_FAILED = 18,
    GR_SV_CONNECT_FAILED = 19,
    GR_SV_VOTE_NOT_EXPECTED = 20,
    GR_SV_NOT_SUPPORTED = 21,
    GR_SV_INVALID_SOURCE_GROUP = 22,
    GR_SV_UNKNOWN_PROVIDER = 23,         /* daemon */
    GR_SV_INVALID_DEACTIVATE_PHASE = 24,
    GR_SV_PROVIDER_APPEARS_TWICE = 25,
    GR_SV_BACKLEVEL_PROVIDERS = 26,
    GR_SV_NULL_ADAPTER_INFO = 27,        /* daemon */
    GR_SV_ADAPTER_INFO_NOT_FOUND = 28,
    GR_SV_ADAPTER_INFO_NOT_SENT = 29,    /* internal: the adapter table has not arrived */
    GR_SV_NOT_ADAPTER_GROUP = 30         /* daemon */
} gr_sv_rc_t;

/* ---- Enumerations ------------------------------------------------------------------- */

/* Batching of joins and leaves; GR_SV_DEACTIVATE_ON_FAILURE may be added to one of the
 * first four, any other bit is invalid. */
typedef enum gr_sv_batch_ctrl {
    GR_SV_NO_BATCHING = 0,
    GR_SV_BATCH_JOINS = 1,
    GR_SV_BATCH_LEAVES = 2,
    GR_SV_BATCH_BOTH = 3,
    GR_SV_DEACTIVATE_ON_FAILURE = 4
} gr_sv_batch_ctrl_t;

typedef enum gr_sv_num_phases {
    GR_SV_1_PHASE = 1,
    GR_SV_N_PHASE = 2
} gr_sv_num_phases_t;

typedef enum gr_sv_merge_ctrl {
    GR_SV_DISSOLVE_MERGE = 0,
    GR_SV_FIRST_MERGE_TYPE = 0,
    GR_SV_LARGER_MERGE = 1,
    GR_SV_SMALLER_MERGE = 2,
    GR_SV_DONTCARE_MERGE = 3,
    GR_SV_LAST_MERGE_TYPE = 3
} gr_sv_merge_ctrl_t;

/* Bits; only 1 and 2 exist (4 or more is invalid), and signalling is refused. */
typedef enum gr_sv_socket_ctrl {
    GR_SV_SOCKET_NO_SIGNAL = 0,
    GR_SV_SOCKET_SIGNAL = 1,
    GR_SV_ENABLE_ADAPTER_INFO = 2
} gr_sv_socket_ctrl_t;

typedef enum gr_sv_dispatch_flag {
    GR_SV_NON_BLOCKING = 0,
    GR_SV_BLOCKING = 1
} gr_sv_dispatch_flag_t;

/* Counter responsiveness is refused by gr_sv_setup. */
typedef enum gr_sv_responsiveness_type {
    GR_SV_NO_RESPONSIVENESS = 0,
    GR_SV_PING_RESPONSIVENESS = 1,
    GR_SV_COUNTER_RESPONSIVENESS = 2
} gr_sv_responsiveness_type_t;

typedef enum gr_sv_callback_rc {
    GR_SV_CALLBACK_NOT_OK = 0,
    GR_SV_CALLBACK_OK = 1
} gr_sv_callback_rc_t;

/* Bits. */
typedef enum gr_sv_leave_reasons {
    GR_SV_VOLUNTARY_LEAVE = 1,
    GR_SV_PROVIDER_FAILURE = 2,
    GR_SV_HOST_FAILURE = 4,
    GR_SV_PROVIDER_EXPELLED = 8,
    GR_SV_SOURCE_PROVIDER_LEAVE = 16,
    GR_SV_PROVIDER_SAID_GOODBYE = 32
} gr_sv_leave_reasons_t;

typedef enum gr_sv_query_type {
    GR_SV_QUERY_ALL = 0,
    GR_SV_QUERY_GROUP = 1
} gr_sv_query_type_t;

/* What a subscription notification carries (bits). */
typedef enum gr_sv_subscription_type {
    GR_SV_SUBSCRIPTION_STATE = 1,
    GR_SV_SUBSCRIPTION_DELTA_JOIN = 2,
    GR_SV_SUBSCRIPTION_DELTA_LEAVE = 4,
    GR_SV_SUBSCRIPTION_MEMBERSHIP = 8,
    GR_SV_SUBSCRIPTION_SPECIAL_DATA = 64,
    GR_SV_SUBSCRIPTION_DISSOLVED = 128,
    GR_SV_SUBSCRIPTION_GS_HAS_DIED = 256
} gr_sv_subscription_type_t;

/* The kinds of special blocks (bits). */
typedef enum gr_sv_subscription_special_type {
    GR_SV_ADAPTER_DEATH_ARRAY = 1,
    GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY = 2,
    GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY = 4
} gr_sv_subscription_special_type_t;

typedef enum gr_sv_adapter_death {
    GR_SV_ADAPTER_DEAD = 1,
    GR_SV_ADAPTER_REMOVED = 2
} gr_sv_adapter_death_t;

typedef enum gr_sv_vote_value {
    GR_SV_NULL_VOTE = 0,
    GR_SV_VOTE_APPROVE = 1,
    GR_SV_VOTE_CONTINUE = 2,
    GR_SV_VOTE_REJECT = 3
} gr_sv_vote_value_t;

/* The reserved types carry the failure identifier, the node number and limits and the
 * adapter table; the library absorbs them and calls no callback. */
typedef enum gr_sv_notification_type GR_SV_INT_ENUM {
    GR_SV_RESPONSIVENESS_NOTIFICATION = 0,
    GR_SV_QUERY_NOTIFICATION = 1,
    GR_SV_DELAYED_ERROR_NOTIFICATION = 2,
    GR_SV_N_PHASE_NOTIFICATION = 3,
    GR_SV_APPROVED_NOTIFICATION = 4,
    GR_SV_REJECTED_NOTIFICATION = 5,
    GR_SV_ANNOUNCEMENT_NOTIFICATION = 6,
    GR_SV_SUBSCRIPTION_NOTIFICATION = 7,
    GR_SV_MERGE_NOTIFICATION = 8,
    GR_SV_NOTIFICATION_RESERVED_1 = 99,
    GR_SV_NOTIFICATION_RESERVED_2 = 100,
    GR_SV_NOTIFICATION_RESERVED_3 = 101,
    GR_SV_NOTIFICATION_RESERVED_4 = 102
} gr_sv_notification_type_t;

/* The kind of a protocol (or of the request that failed). */
typedef enum gr_sv_request GR_SV_INT_ENUM {
    GR_SV_RESPONSIVENESS = 0,
    GR_SV_JOIN = 1,
    GR_SV_FAILURE_LEAVE = 2,
    GR_SV_LEAVE = 3,
    GR_SV_EXPEL = 4,
    GR_SV_STATE_VALUE_CHANGE = 5,
    GR_SV_PROVIDER_MESSAGE = 6,
    GR_SV_CAST_OUT = 7,
    GR_SV_SOURCE_STATE_REFLECTION = 8,
    GR_SV_MERGE = 9,
    GR_SV_SUBSCRIPTION = 10,
    GR_SV_GROUP_ATTRIBUTE_CHANGE = 11,
    MAX_REQUEST = 11,
    GR_SV_REQ_RESERVED_1 = 99,
    GR_SV_REQ_RESERVED_2 = 100,
    GR_SV_REQ_RESERVED_3 = 101,
    GR_SV_REQ_RESERVED_4 = 102
} gr_sv_request_t;

/* How a protocol's vote went (bits). */
typedef enum gr_sv_summary_code {
    GR_SV_EXPLICIT_APPROVE = 1,
    GR_SV_MIN_SUMMARY_CODE = 1,
    GR_SV_EXPLICIT_REJECT = 2,
    GR_SV_DEFAULT_APPROVE = 4,
    GR_SV_DEFAULT_REJECT = 8,
    GR_SV_TIME_LIMIT_EXCEEDED = 16,
    GR_SV_PROVIDER_FAILED = 32,
    GR_SV_RESPONSIVENESS_NO_RESPONSE = 64,
    GR_SV_RESPONSIVENESS_RESPONSE = 128,
    GR_SV_GROUP_DISSOLVED = 256,
    GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY = 512,
    GR_SV_DEACTIVATE_UNSUCCESSFUL = 1024,
    GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED = 2048,
    GR_SV_GROUP_ATTRIBUTES_CHANGED = 4096,
    GR_SV_MAX_SUMMARY_CODE = 4096
} gr_sv_summary_code_t;

/* What a protocol notification says has changed (bits). */
typedef enum gr_sv_updates {
    GR_SV_NO_CHANGE = 0,
    GR_SV_PROPOSED_MEMBERSHIP = 1,
    GR_SV_ONGOING_MEMBERSHIP = 2,
    GR_SV_PROPOSED_STATE_VALUE = 4,
    GR_SV_ONGOING_STATE_VALUE = 8,
    GR_SV_UPDATED_PROVIDER_MESSAGE = 16,
    GR_SV_UPDATED_MEMBERSHIP = 32,
    GR_SV_REJECTED_MEMBERSHIP = 64,
    GR_SV_UPDATED_STATE_VALUE = 128,
    GR_SV_REFLECTED_SOURCE_STATE_VALUE = 256,
    GR_SV_EXPEL_INFORMATION = 512,
    GR_SV_PROPOSED_GROUP_ATTRIBUTES = 1024,
    GR_SV_ONGOING_GROUP_ATTRIBUTES = 2048,
    GR_SV_UPDATED_GROUP_ATTRIBUTES = 4096,
    GR_SV_REJECTED_GROUP_ATTRIBUTES = 8192,
    GR_SV_CURRENT_STATE_VALUE = 16384
} gr_sv_updates_t;

/* What a subscription asks for (bits). */
typedef enum gr_sv_subscription_ctrl {
    GR_SV_SUBSCRIBE_STATE = 1,
    GR_SV_SUBSCRIBE_DELTA_JOINS = 2,
    GR_SV_SUBSCRIBE_DELTA_LEAVES = 4,
    GR_SV_SUBSCRIBE_DELTAS_ONLY = 6,
    GR_SV_SUBSCRIBE_MEMBERSHIP = 8,
    GR_SV_SUBSCRIBE_ALL_MEMBERSHIP = 14,
    GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP = 15,
    GR_SV_SUBSCRIBE_ADAPTER_INFO = 16,
    GR_SV_SUBSCRIBE_SPECIAL_DATA = 64
} gr_sv_subscription_ctrl_t;

/* ---- Identities and values ---------------------------------------------------------- */

/* A group member across the cluster. Two providers are the same when their
 * gs_provider_id words are equal. */
typedef union gr_sv_provider {
    struct {
        int16_t _gs_instance_number;
        int16_t _gs_node_number;
    } _gs_provider_info;
    int32_t gs_provider_id;
} gr_sv_provider_t;

typedef struct gr_sv_state_value {
    int32_t gs_length; /* bytes */
    char *gs_state;
} gr_sv_state_value_t;

typedef struct gr_sv_group_state {
    int16_t gs_version;
    gr_sv_state_value_t gs_group_state_value;
} gr_sv_group_state_t;

typedef struct gr_sv_provider_message {
    int32_t gs_length; /* bytes */
    char *gs_message;
} gr_sv_provider_message_t;

typedef struct gr_sv_membership {
    uint32_t gs_count;
    gr_sv_provider_t *gs_providers; /* gs_count entries */
} gr_sv_membership_t;

typedef struct gr_sv_expel_info {
    int32_t gs_deactivate_phase;
    int32_t gs_expel_flag_length;
    char *gs_expel_flag; /* not zero-terminated: gs_expel_flag_length bytes */
} gr_sv_expel_info_t;

typedef struct gr_sv_leave_info {
    uint32_t gs_voluntary_or_failure; /* gr_sv_leave_reasons_t bits */
    uint32_t gs_voluntary_leave_code;
} gr_sv_leave_info_t;

typedef struct gr_sv_leave_array {
    uint32_t gs_count;
    gr_sv_leave_info_t *gs_leave_codes; /* gs_count entries */
} gr_sv_leave_array_t;

typedef struct gr_sv_phase_info {
    uint16_t gs_num_phases;
    uint16_t gs_phase_number;
} gr_sv_phase_info_t;

/* A group's attributes. gs_sizeof_group_attributes is a record mark, not this record's
 * size: set it to 40 (what gr_sv_copy_group_attributes and the object library set). */
typedef struct gr_sv_group_attributes {
    int16_t gs_version;
    int16_t gs_sizeof_group_attributes;
    int16_t gs_client_version;
    gr_sv_batch_ctrl_t gs_batch_control;
    gr_sv_num_phases_t gs_num_phases;                   /* joins and failures */
    gr_sv_num_phases_t gs_source_reflection_num_phases;
    gr_sv_vote_value_t gs_group_default_vote;
    gr_sv_merge_ctrl_t gs_merge_control;
    gr_sv_time_limit_t gs_time_limit;                   /* joins and failures */
    gr_sv_time_limit_t gs_source_reflection_time_limit;
    gr_sv_group_name_t gs_group_name;
    gr_sv_group_name_t gs_source_group_name; /* none or empty: no source group */
} gr_sv_group_attributes_t;

/* Responsiveness checking as a client asks for it; the counter fields belong to
 * counter responsiveness, which is refused. */
typedef struct gr_sv_responsiveness {
    gr_sv_responsiveness_type_t gs_responsiveness_type;
    uint32_t gs_responsiveness_interval; /* seconds between checks */
    gr_sv_time_limit_t gs_responsiveness_response_time_limit;
    void *gs_counter_location;
    uint32_t gs_counter_length;
} gr_sv_responsiveness_t;

typedef struct gr_sv_special_block {
    uint32_t gs_special_flag; /* gr_sv_subscription_special_type_t */
    struct gr_sv_special_block *gs_next_special_block; /* none after the last */
    int32_t gs_special_num_entries;
    int32_t gs_special_length; /* bytes per entry */
    void *gs_special;
} gr_sv_special_block_t;

typedef struct gr_sv_special_data {
    int32_t gs_length; /* number of blocks */
    uint32_t gs_flag;  /* gr_sv_subscription_special_type_t bits of the blocks */
    gr_sv_special_block_t *gs_special_data;
} gr_sv_special_data_t;

/* The daemon's limits; 2048, 256 and 32 until it has reported them. */
typedef struct gr_sv_limits {
    int32_t max_provider_message_length;
    int32_t max_state_value_length;
    int32_t max_group_name_length;
} gr_sv_limits;

/* An adapter address; the library reads and writes only ip4. */
typedef union gr_sv_ip_addr {
    uint32_t ip4;
    unsigned char ip6[16];
} gr_sv_ip_addr;

/* An adapter interface name as the daemon reports it (zero-terminated within). */
typedef char gr_sv_adapter_interface_name_t[16];

/* One adapter. The texts belong to the library: interface names stay valid for the life
 * of the process, network names and types and the group name for the connection. */
typedef struct gr_sv_adapter_info {
    gr_sv_ip_addr ip_addr;
    int16_t node_number;
    char *interface_name;
    gr_sv_provider_t gs_member_id;
    char *gs_group_name;
    char *hb_network_name;
    char *hb_network_type;
    void *__reserved_1__;
    void *__reserved_2__;
} gr_sv_adapter_info;

/* Entry i is the address of the provider at position i of the membership list that it
 * accompanies. */
typedef struct gr_sv_adapter_ip_membership {
    uint32_t gs_count;
    gr_sv_ip_addr *gs_ip_members;
} gr_sv_adapter_ip_membership_t;

/* The query records are declared but never filled: queries do nothing. */
typedef union gr_sv_group_info {
    struct {
        gr_sv_state_value_t *_gs_info_state;
        gr_sv_provider_t *_gs_info_providers;
    } _gs_group_data;
    gr_sv_group_name_t gs_groups;
} gr_sv_group_info_t;

typedef struct gr_sv_query_info {
    gr_sv_query_type_t gs_query_type;
    gr_sv_rc_t gs_query_return_code;
    int32_t gs_number_of_groups;
    gr_sv_group_info_t *gs_group_info;
} gr_sv_query_info_t;

/* ---- Notifications (built by gr_sv_dispatch; each begins with its type) --------------- */

/* A pointer is none when the notification carries no such field. */
typedef struct gr_sv_proposal {
    gr_sv_phase_info_t gs_phase_info;
    gr_sv_provider_t gs_proposed_by;
    gr_sv_updates_t gs_whats_changed;
    gr_sv_membership_t *gs_current_providers;
    gr_sv_membership_t *gs_changing_providers;
    gr_sv_leave_array_t *gs_leave_info;
    gr_sv_expel_info_t *gs_expel_info;
    gr_sv_state_value_t *gs_current_state_value;
    gr_sv_state_value_t *gs_proposed_state_value;
    gr_sv_state_value_t *gs_source_state_value;
    gr_sv_provider_message_t *gs_provider_message;
    gr_sv_group_attributes_t *gs_new_group_attributes;
} gr_sv_proposal_t;

typedef struct gr_sv_responsiveness_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_responsiveness_t gs_responsiveness_information;
} gr_sv_responsiveness_notification_t;

typedef struct gr_sv_query_notification {
    gr_sv_notification_type_t gs_notification_type;
    uint32_t gs_number_of_queries;
    gr_sv_query_info_t *gs_query_info;
} gr_sv_query_notification_t;

typedef struct gr_sv_n_phase_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_provider_token;
    gr_sv_request_t gs_protocol_type;
    gr_sv_summary_code_t gs_summary_code;
    gr_sv_time_limit_t gs_time_limit;
    gr_sv_proposal_t *gs_proposal;
} gr_sv_n_phase_notification_t;

typedef struct gr_sv_approved_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_provider_token;
    gr_sv_request_t gs_protocol_type;
    gr_sv_summary_code_t gs_summary_code;
    gr_sv_proposal_t *gs_proposal;
} gr_sv_approved_notification_t;

typedef struct gr_sv_rejected_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_provider_token;
    gr_sv_request_t gs_protocol_type;
    gr_sv_summary_code_t gs_summary_code;
    gr_sv_proposal_t *gs_proposal;
} gr_sv_rejected_notification_t;

typedef struct gr_sv_announcement_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_provider_token;
    gr_sv_summary_code_t gs_summary_code;
    gr_sv_membership_t *gs_announcement; /* the providers it is about */
} gr_sv_announcement_notification_t;

typedef struct gr_sv_merge_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_provider_token;
    gr_sv_request_t gs_protocol_type;
    gr_sv_proposal_t *gs_proposal;
    gr_sv_merge_ctrl_t gs_merge_control;
    gr_sv_group_state_t gs_alpha_group_state;
    gr_sv_group_state_t gs_omega_group_state;
} gr_sv_merge_notification_t;

/* The last three fields are written only for clients built against interface version
 * 10 or later; older clients find them untouched. */
typedef struct gr_sv_subscription_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_subscriber_token;
    gr_sv_subscription_type_t gs_subscription_type;
    gr_sv_state_value_t *gs_state_value;
    gr_sv_membership_t *gs_full_membership;
    gr_sv_membership_t *gs_changing_membership;
    gr_sv_special_data_t *gs_subscription_special_data;
    gr_sv_adapter_ip_membership_t *gs_full_ip_membership;
    gr_sv_adapter_ip_membership_t *gs_changing_ip_membership;
    gr_sv_adapter_death_t *gs_reason_flags;
} gr_sv_subscription_notification_t;

struct gr_sv_proposal_info;

/* gs_failing_request is the failed request rebuilt from the daemon's copy. */
typedef struct gr_sv_delayed_error_notification {
    gr_sv_notification_type_t gs_notification_type;
    gr_sv_token_t gs_request_token;
    gr_sv_request_t gs_protocol_type;
    gr_sv_rc_t gs_delayed_return_code;
    struct gr_sv_proposal_info *gs_failing_request;
} gr_sv_delayed_error_notification_t;

/* ---- Callbacks (each takes a pointer to its notification) ---------------------------- */

/* Its result goes back to the daemon as the answer to the check. */
typedef gr_sv_callback_rc_t gr_sv_responsiveness_cb_t(gr_sv_responsiveness_notification_t *);
/* Required at setup: a delayed error for any token. */
typedef void gr_sv_delayed_error_cb_t(gr_sv_delayed_error_notification_t *);
/* Stored; query notifications are not delivered. */
typedef void gr_sv_query_cb_t(gr_sv_query_notification_t *);
typedef void gr_sv_n_phase_cb_t(gr_sv_n_phase_notification_t *);
typedef void gr_sv_approved_cb_t(gr_sv_approved_notification_t *);
typedef void gr_sv_rejected_cb_t(gr_sv_rejected_notification_t *);
/* Also called with the announcement the library makes up when the daemon is lost. */
typedef void gr_sv_announcement_cb_t(gr_sv_announcement_notification_t *);
/* Stored; merge notifications are not delivered. */
typedef void gr_sv_merge_cb_t(gr_sv_merge_notification_t *);
/* Also called with the notification made up when the daemon is lost. */
typedef void gr_sv_subscription_cb_t(gr_sv_subscription_notification_t *);

/* ---- Requests ----------------------------------------------------------------------- */

/* At most 32 characters of the local name are sent. The merge callback is required when
 * gs_merge_control is not GR_SV_DISSOLVE_MERGE. */
typedef struct gr_sv_join_request {
    gr_sv_group_attributes_t *gs_group_attributes;
    int16_t gs_provider_instance;
    char *gs_provider_local_name;
    gr_sv_n_phase_cb_t *gs_n_phase_protocol_callback;
    gr_sv_approved_cb_t *gs_protocol_approved_callback;
    gr_sv_rejected_cb_t *gs_protocol_rejected_callback;
    gr_sv_announcement_cb_t *gs_announcement_callback;
    gr_sv_merge_cb_t *gs_merge_callback;
} gr_sv_join_request_t;

typedef struct gr_sv_state_change_request {
    gr_sv_num_phases_t gs_num_phases;
    gr_sv_time_limit_t gs_time_limit;
    gr_sv_state_value_t gs_new_state;
} gr_sv_state_change_request_t;

typedef struct gr_sv_message_request {
    gr_sv_num_phases_t gs_num_phases;
    gr_sv_time_limit_t gs_time_limit;
    gr_sv_provider_message_t gs_message;
} gr_sv_message_request_t;

typedef struct gr_sv_leave_request {
    gr_sv_num_phases_t gs_num_phases;
    gr_sv_time_limit_t gs_time_limit;
    uint32_t gs_leave_code;
} gr_sv_leave_request_t;

/* At most 256 characters of the flag are sent, without its zero. */
typedef struct gr_sv_expel_request {
    gr_sv_num_phases_t gs_num_phases;
    gr_sv_time_limit_t gs_time_limit;
    gr_sv_membership_t gs_expel_list;
    int32_t gs_deactivate_phase;
    char *gs_deactivate_flag;
} gr_sv_expel_request_t;

typedef struct gr_sv_subscribe_request {
    gr_sv_subscription_ctrl_t gs_subscription_control;
    gr_sv_group_name_t gs_subscription_group;
    gr_sv_subscription_cb_t *gs_subscription_callback; /* required */
} gr_sv_subscribe_request_t;

/* Names cannot be changed: both names of the attributes must be none or empty. */
typedef struct gr_sv_attribute_change_request {
    gr_sv_num_phases_t gs_num_phases;
    gr_sv_time_limit_t gs_time_limit;
    gr_sv_group_attributes_t *gs_group_attributes;
    gr_sv_membership_t *gs_backlevel_providers;
} gr_sv_attribute_change_request_t;

/* Every request call takes one and reads the member of its kind. */
typedef struct gr_sv_proposal_info {
    union {
        gr_sv_join_request_t _gs_join_request;
        gr_sv_state_change_request_t _gs_state_change_request;
        gr_sv_message_request_t _gs_message_request;
        gr_sv_leave_request_t _gs_leave_request;
        gr_sv_expel_request_t _gs_expel_request;
        gr_sv_subscribe_request_t _gs_subscribe_request;
        gr_sv_attribute_change_request_t _gs_attribute_change_request;
    } _gs_protocol_info;
} gr_sv_proposal_info_t;

/* ---- Versions (one copy per process) ------------------------------------------------ */

/* The interface version this header describes: what a client built with it passes to
 * gr_sv_setup as compiled_version. The library gives each client the records and calls
 * of the version it was compiled against (1 to 10), so an older client keeps working. */
#define GR_SV_INTERFACE_VERSION 10

/* The interface version this library implements: 10. */
ZT_EXPORT extern int gr_sv_library_version;
/* The version the client passed to gr_sv_setup (the one it was compiled against). */
ZT_EXPORT extern int gr_sv_compiled_version;
/* The smaller of the two; everything version-dependent follows it. */
ZT_EXPORT extern int gr_sv_runtime_version;

/* ---- Calls -------------------------------------------------------------------------- */
/* Every call returns at once and never waits for the daemon; a call refused because of
 * the caller also writes one numbered catalog message to standard error. */

/* Connects to the daemon, sends the setup request and waits for the node number and
 * limits (and the adapter table with GR_SV_ENABLE_ADAPTER_INFO). compiled_version is
 * GR_SV_INTERFACE_VERSION; argcount is 7, the number of arguments after it, so that a
 * caller compiled against another form of this call is refused (GR_SV_BAD_PARAMETER).
 * On GR_SV_OK the descriptor is written through descriptor; on failure the socket is
 * closed and the library is not initialized (a failed connection says why on standard
 * error, with the socket's path: GR_SV_CONNECT_FAILED). The delayed-error callback is
 * required, the responsiveness callback with ping responsiveness. The daemon is found
 * through the environment: QGSD_SUPP_SOCK names its socket and GR_SV_SUBSYS its
 * subsystem (grsv); without a subsystem (nor HA_SYSPAR_NAME) the library takes the
 * paths of a configured cluster from the cluster utility, and where there is none it
 * refuses with message 37 (GR_SV_SOCK_INIT_FAILED). */
ZT_EXPORT gr_sv_rc_t gr_sv_setup(int compiled_version, int argcount, gr_sv_descriptor_t *descriptor,
                                 gr_sv_socket_ctrl_t socket_control, gr_sv_responsiveness_t *responsiveness_control,
                                 char *deactivate_script, gr_sv_responsiveness_cb_t *responsiveness_cb,
                                 gr_sv_delayed_error_cb_t *delayed_error_cb, gr_sv_query_cb_t *query_cb);
/* Closes the connection and frees every group record without a callback; GR_SV_OK. */
ZT_EXPORT gr_sv_rc_t gr_sv_quit(void);
/* Copies the last failure identifier from the daemon (43 bytes) into buffer; GR_SV_NOT_OK
 * and buffer untouched when none arrived. */
ZT_EXPORT gr_sv_rc_t gr_sv_get_ffdc_id(char *buffer);
/* Reads what the daemon sent and calls the callbacks for it. */
ZT_EXPORT gr_sv_rc_t gr_sv_dispatch(gr_sv_dispatch_flag_t flag);

/* Provider requests: the answer comes as notifications to the join's callbacks, or as a
 * delayed error. gr_sv_join writes the new provider token through provider_token. */
ZT_EXPORT gr_sv_rc_t gr_sv_join(gr_sv_token_t *provider_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_leave(gr_sv_token_t provider_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_expel(gr_sv_token_t provider_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_change_state_value(gr_sv_token_t provider_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_send_message(gr_sv_token_t provider_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_change_attributes(gr_sv_token_t provider_token, gr_sv_proposal_info_t *proposal);
/* A vote in the running protocol; the state value and message may be none. */
ZT_EXPORT gr_sv_rc_t gr_sv_vote(gr_sv_token_t provider_token, gr_sv_vote_value_t vote,
                                gr_sv_state_value_t *proposed_state, gr_sv_provider_message_t *message,
                                gr_sv_vote_value_t default_vote);
/* Leaves the group without a protocol; the token's notifications are dropped after it. */
ZT_EXPORT gr_sv_rc_t gr_sv_goodbye(gr_sv_token_t provider_token);

/* Subscriber requests: gr_sv_subscribe writes the new token through subscriber_token. */
ZT_EXPORT gr_sv_rc_t gr_sv_subscribe(gr_sv_token_t *subscriber_token, gr_sv_proposal_info_t *proposal);
ZT_EXPORT gr_sv_rc_t gr_sv_unsubscribe(gr_sv_token_t subscriber_token);

/* Queries do nothing and return GR_SV_OK. */
ZT_EXPORT gr_sv_rc_t gr_sv_query_group_list(void);
ZT_EXPORT gr_sv_rc_t gr_sv_query_group_info(gr_sv_group_name_t group);

/* Copies every scalar field and duplicates both names into storage the target owns
 * (released with free); both names of the source must be present. */
ZT_EXPORT void gr_sv_copy_group_attributes(gr_sv_group_attributes_t *target, const gr_sv_group_attributes_t *source);

/* Node, limits and adapters, from what the daemon reported at setup. */
ZT_EXPORT gr_sv_rc_t gr_sv_get_node_number(int *node_number);
/* Fills the limits (the defaults while none arrived, then GR_SV_NOT_OK). */
ZT_EXPORT gr_sv_rc_t gr_sv_get_limits(gr_sv_limits *limits);
/* The adapter of info->ip_addr. */
ZT_EXPORT gr_sv_rc_t gr_sv_get_adapter_info(gr_sv_adapter_info *info);
ZT_EXPORT gr_sv_rc_t gr_sv_get_adapter_info_by_addr(gr_sv_ip_addr *address, gr_sv_adapter_info *info);
/* The adapter, or the address, of a member of a subscription to the adapter group. */
ZT_EXPORT gr_sv_rc_t gr_sv_get_adapter_info_by_id(gr_sv_token_t subscriber_token, gr_sv_provider_t *member,
                                                  gr_sv_adapter_info *info);
ZT_EXPORT gr_sv_rc_t gr_sv_get_ipaddr_by_id(gr_sv_token_t subscriber_token, gr_sv_provider_t *member,
                                            gr_sv_ip_addr *address);

/* Debugging output (GR_SVDBGLVL, GR_SVDBGFILE): the level, the file (none: standard
 * error), whether a level is traced (non-zero), a trace line. */
ZT_EXPORT void gr_sv_set_debug_level(int level);
ZT_EXPORT void gr_sv_set_debug_file(const char *path);
ZT_EXPORT int gr_sv_debugging(int level);
ZT_EXPORT void gr_sv_debug(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The name of a protocol type; an unknown one is formatted into a static buffer that the
 * next such call overwrites. */
ZT_EXPORT const char *gr_sv_get_protocol_name(gr_sv_request_t protocol);

#ifdef __cplusplus
}
#endif

#endif
