// The values of the group services client interface that the daemon writes into its
// notifications: what-changed bits, summary-code bits and client error codes (a
// stand-in: the client library's public header replaces it, with the same values).
#ifndef GRSV_CLIENT_VALUES_H
#define GRSV_CLIENT_VALUES_H

// What a protocol notification says has changed (a bit set).
enum gr_sv_updates_t : unsigned int {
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
    GR_SV_CURRENT_STATE_VALUE = 16384,
};

// What a subscriber asked to be told (a bit set), and what a subscription notification
// carries.
enum gr_sv_subscription_ctrl_t : unsigned int {
    GR_SV_SUBSCRIBE_STATE = 1,
    GR_SV_SUBSCRIBE_DELTA_JOINS = 2,
    GR_SV_SUBSCRIBE_DELTA_LEAVES = 4,
    GR_SV_SUBSCRIBE_MEMBERSHIP = 8,
    GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP = 15,
};
enum gr_sv_subscription_type_t : unsigned int {
    GR_SV_SUBSCRIPTION_STATE = 1,
    GR_SV_SUBSCRIPTION_MEMBERSHIP = 8,
    GR_SV_SUBSCRIPTION_DISSOLVED = 128,
};

// A protocol's summary code (a bit set): how the vote went.
enum gr_sv_summary_code_t : unsigned int {
    GR_SV_EXPLICIT_APPROVE = 1,
    GR_SV_EXPLICIT_REJECT = 2,
    GR_SV_DEFAULT_APPROVE = 4,
    GR_SV_DEFAULT_REJECT = 8,
    GR_SV_TIME_LIMIT_EXCEEDED = 16,
    GR_SV_PROVIDER_FAILED = 32,
    GR_SV_RESPONSIVENESS_NO_RESPONSE = 64,
    GR_SV_RESPONSIVENESS_RESPONSE = 128,
    GR_SV_DEACTIVATE_UNSUCCESSFUL = 1024,
    GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED = 2048,
};

// The client error codes a delayed-error notification carries for a refused protocol.
enum gr_sv_rc_t : int {
    GR_SV_NOT_OK = 1,
    GR_SV_NAME_TOO_LONG = 4,
    GR_SV_NOT_A_MEMBER = 6,
    GR_SV_UNKNOWN_GROUP = 10,
    GR_SV_INVALID_GROUP = 11,
    GR_SV_NO_SOURCE_GROUP_PROVIDER = 12,
    GR_SV_BAD_GROUP_ATTRIBUTES = 13,
    GR_SV_DUPLICATE_INSTANCE_NUMBER = 15,
    GR_SV_COLLIDE = 16,
    GR_SV_NOT_SUPPORTED = 21,
    GR_SV_UNKNOWN_PROVIDER = 23,
    GR_SV_INVALID_DEACTIVATE_PHASE = 24,
    GR_SV_BACKLEVEL_PROVIDERS = 26,
};

// Why a member left, as a notification's leave information tells the clients.
enum gr_sv_leave_reason_t : int {
    GR_SV_VOLUNTARY_LEAVE = 1,
    GR_SV_PROVIDER_FAILURE = 2,
    GR_SV_HOST_FAILURE = 4,
    GR_SV_PROVIDER_EXPELLED = 8,
    GR_SV_SOURCE_PROVIDER_LEAVE = 16,
    GR_SV_PROVIDER_SAID_GOODBYE = 32,
};

// The attributes' batch control bits.
enum gr_sv_batch_control_t : unsigned short {
    GR_SV_NO_BATCHING = 0,
    GR_SV_BATCH_JOINS = 1,
    GR_SV_BATCH_LEAVES = 2,
    GR_SV_BATCH_BOTH = 3,
    GR_SV_DEACTIVATE_ON_FAILURE = 4,
};

#endif
