// Names of the client interface's codes for trace lines. A value without a name is
// formatted into the table's one static buffer, which the next such value overwrites.
#include <stdio.h>

#include "gscl.h"

namespace kestiv_gscl {

namespace {

// Turns numeric codes of the client interface into text for trace lines. Codes that run from 0
// without gaps sit in plain string arrays read by position through indexed, while bit masks and
// negative codes sit in Named tables searched by lookup. Both helpers return nullptr for a value
// they do not hold, and the public function then picks the fallback: a fixed string, or the number
// formatted into a thread-local buffer. The functions take no lock, since the tables are constant
// and each thread formats into its own buffers. The kestiv_gscl_V1 functions at the end forward to
// the same code.
struct Named {
    int value;
    const char *name;
};

// Compares the whole value and does not split it into bits, so a combination has a name only when
// its sum is listed. In summary_names 24 (8+16) is found, but 48 (16+32) is not and yields
// nullptr.
template <size_t N> const char *lookup(const Named (&table)[N], int value)
{
    for (const Named &n : table)
        if (n.value == value)
            return n.name;
    return nullptr;
}

// A value without a name, formatted into its table's own static buffer.
const char *formatted(char (&buf)[64], const char *fmt, int value)
{
    // The format must consume exactly one int. snprintf cuts the text to 63 characters and a
    // terminator, so a longer format loses its tail but cannot overrun the buffer.
    snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// The position is the code, so a name may only be added at the end or where the enumeration has
// the same number. GR_SV_NAME_TOO_LONG is fifth and answers for 4; the last entry answers for 22,
// and 23 falls through to the formatted text.
const char *const rc_names[] = {
    "GR_SV_OK", "GR_SV_NOT_OK", "GR_SV_EXISTS", "GR_SV_NO_INIT", "GR_SV_NAME_TOO_LONG",
    "GR_SV_NO_MEMORY", "GR_SV_NOT_A_MEMBER", "GR_SV_BAD_CLIENT_TOKEN", "GR_SV_BAD_MEMBER_TOKEN",
    "GR_SV_BAD_PARAMETER", "GR_SV_UNKNOWN_GROUP", "GR_SV_INVALID_GROUP",
    "GR_SV_NO_SOURCE_GROUP_PROVIDER", "GR_SV_BAD_GROUP_ATTRIBUTES", "GR_SV_WRONG_OLD_STATE",
    "GR_SV_DUPLICATE_INSTANCE_NUMBER", "GR_SV_COLLIDE", "GR_SV_SOCK_CREATE_FAILED",
    "GR_SV_SOCK_INIT_FAILED", "GR_SV_CONNECT_FAILED", "GR_SV_VOTE_NOT_EXPECTED",
    "GR_SV_NOT_SUPPORTED", "GR_SV_INVALID_SOURCE_GROUP"};

// Read by position from 0 to 8; dropping or swapping an entry would silently mislabel the ones
// behind it.
const char *const notification_names[] = {
    "GR_SV_RESPONSIVENESS_NOTIFICATION", "GR_SV_QUERY_NOTIFICATION",
    "GR_SV_DELAYED_ERROR_NOTIFICATION", "GR_SV_N_PHASE_NOTIFICATION",
    "GR_SV_APPROVED_NOTIFICATION", "GR_SV_REJECTED_NOTIFICATION",
    "GR_SV_ANNOUNCEMENT_NOTIFICATION", "GR_SV_SUBSCRIPTION_NOTIFICATION",
    "GR_SV_MERGE_NOTIFICATION"};

// Also read by position, 0 to 11, so the order must follow the numbers of gr_sv_request_t.
const char *const request_names[] = {
    "GR_SV_RESPONSIVENESS", "GR_SV_JOIN", "GR_SV_FAILURE_LEAVE", "GR_SV_LEAVE", "GR_SV_EXPEL",
    "GR_SV_STATE_VALUE_CHANGE", "GR_SV_PROVIDER_MESSAGE", "GR_SV_CAST_OUT",
    "GR_SV_SOURCE_STATE_REFLECTION", "GR_SV_MERGE", "GR_SV_SUBSCRIPTION",
    "GR_SV_GROUP_ATTRIBUTE_CHANGE"};

// Single bits and the sums expected with them: 20 is 4+16, and 56 is 8+16+32. A new combination
// needs its own row, otherwise it is traced as a hex number.
const Named summary_names[] = {
    {0, "0"},
    {1, "GR_SV_EXPLICIT_APPROVE"},
    {2, "GR_SV_EXPLICIT_REJECT"},
    {4, "GR_SV_DEFAULT_APPROVE"},
    {8, "GR_SV_DEFAULT_REJECT"},
    {16, "GR_SV_TIME_LIMIT_EXCEEDED"},
    {20, "GR_SV_DEFAULT_APPROVE|GR_SV_TIME_LIMIT_EXCEEDED"},
    {24, "GR_SV_DEFAULT_REJECT|GR_SV_TIME_LIMIT_EXCEEDED"},
    {32, "GR_SV_PROVIDER_FAILED"},
    {36, "GR_SV_DEFAULT_APPROVE|GR_SV_PROVIDER_FAILED"},
    {40, "GR_SV_DEFAULT_REJECT|GR_SV_PROVIDER_FAILED"},
    {56, "GR_SV_DEFAULT_REJECT|GR_SV_TIME_LIMIT_EXCEEDED|GR_SV_PROVIDER_FAILED"},
    {64, "GR_SV_RESPONSIVENESS_NO_RESPONSE"},
    {128, "GR_SV_RESPONSIVENESS_RESPONSE"},
    {256, "GR_SV_GROUP_DISSOLVED"},
    {260, "GR_SV_DEFAULT_APPROVE|GR_SV_DISSOLVED"},
    {264, "GR_SV_DEFAULT_REJECT|GR_SV_DISSOLVED"},
    {512, "GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY"},
    {516, "GR_SV_DEFAULT_APPROVE|GR_SV_DIED_HORRIBLY"},
    {520, "GR_SV_DEFAULT_REJECT|GR_SV_DIED_HORRIBLY"},
};

// Rows are sums of request bits, for example 22 = 2+4+16 and 30 = 14+16. The value 8 has no row of
// its own, so alone it is traced as subscribe_ctrl[0x8].
const Named subscription_ctrl_names[] = {
    {0, "0"},
    {1, "GR_SV_SUBSCRIBE_STATE"},
    {2, "GR_SV_SUBSCRIBE_DELTA_JOINS"},
    {3, "GR_SV_SUBSCRIBE_STATE|_DELTA_JOINS"},
    {4, "GR_SV_SUBSCRIBE_DELTA_LEAVES"},
    {5, "GR_SV_SUBSCRIBE_STATE|_DELTA_LEAVES"},
    {6, "GR_SV_SUBSCRIBE_DELTAS_ONLY"},
    {7, "GR_SV_SUBSCRIBE_STATE|_DELTAS_ONLY"},
    {14, "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP"},
    {15, "GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP"},
    {16, "GR_SV_SUBSCRIBE_ADAPTER_INFO"},
    {22, "GR_SV_SUBSCRIBE_DELTAS_ONLY|_ADAPTER_INFO"},
    {30, "GR_SV_SUBSCRIBE_ALL_MEMBERSHIP|_ADAPTER_INFO"},
    {64, "GR_SV_SUBSCRIBE_SPECIAL_DATA"},
};

// Same scheme for what a notice carries: 73 is 1+8+64. A sum left out, such as 12 (4+8), is traced
// as subscription_type[0xc].
const Named subscription_type_names[] = {
    {0, "0"},
    {1, "GR_SV_SUBSCRIPTION_STATE"},
    {2, "GR_SV_SUBSCRIPTION_DELTA_JOIN"},
    {3, "GR_SV_SUBSCRIPTION_STATE|_DELTA_JOIN"},
    {4, "GR_SV_SUBSCRIPTION_DELTA_LEAVE"},
    {5, "GR_SV_SUBSCRIPTION_STATE|_DELTA_LEAVE"},
    {6, "GR_SV_SUBSCRIPTION_DELTA_JOIN|_DELTA_LEAVE"},
    {7, "GR_SV_SUBSCRIPTION_STATE|_DELTA_JOIN|_DELTA_LEAVE"},
    {8, "GR_SV_SUBSCRIPTION_MEMBERSHIP"},
    {9, "GR_SV_SUBSCRIPTION_STATE|_MEMBERSHIP"},
    {10, "GR_SV_SUBSCRIPTION_DELTA_JOIN|_MEMBERSHIP"},
    {11, "GR_SV_SUBSCRIPTION_STATE|_DELTA_JOIN|_MEMBERSHIP"},
    {14, "GR_SV_SUBSCRIPTION_DELTA_JOIN|_DELTA_LEAVE|_MEMBERSHIP"},
    {64, "GR_SV_SUBSCRIPTION_SPECIAL_DATA"},
    {65, "GR_SV_SUBSCRIPTION_STATE|_SPECIAL_DATA"},
    {66, "GR_SV_SUBSCRIPTION_DELTA_JOIN|_SPECIAL_DATA"},
    {67, "GR_SV_SUBSCRIPTION_STATE|_DELTA_JOIN|_SPECIAL_DATA"},
    {68, "GR_SV_SUBSCRIPTION_DELTA_LEAVE|_SPECIAL_DATA"},
    {72, "GR_SV_SUBSCRIPTION_MEMBERSHIP|_SPECIAL_DATA"},
    {73, "GR_SV_SUBSCRIPTION_MEMBERSHIP|_STATE|_SPECIAL_DATA"},
    {128, "GR_SV_SUBSCRIPTION_DISSOLVED"},
    {256, "GR_SV_SUBSCRIPTION_GS_HAS_DIED"},
};

// The error codes are negative, which rules out reading by position. There is no row for -1, so it
// gets the fallback GS_WAITFOR_ERROR.
const Named wait_rc_names[] = {
    {0, "GS_PROTOCOL_NOT_REQUESTED"}, {1, "GS_NOTIFICATION_PENDING"},
    {2, "GS_NOTIFICATION_RECEIVED"},  {-2, "GS_WAITFOR_EPERM"},
    {-3, "GS_WAITFOR_EINVAL"},        {-4, "GS_WAITFOR_EDEADLK"},
    {-5, "GS_WAITFOR_EFAULT"},
};

template <size_t N> const char *indexed(const char *const (&names)[N], int value)
{
    // The sign is tested before the cast to size_t. N comes from the array itself, so a name
    // appended to a table widens the accepted range without a change here.
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : nullptr;
}

} // namespace

const char *gscl_rc_name(gr_sv_rc_t rc)
{
    // The returned pointer stays usable until this thread asks for another unnamed rc. Two unnamed
    // codes passed to one print call would both show the code formatted last, so copy the first
    // text if both are needed.
    static thread_local char other[64];
    const char *known = indexed(rc_names, rc);
    return known ? known : formatted(other, "Unknown rc_code[%d]", rc);
}

const char *gscl_num_phase_name(gr_sv_num_phases_t n)
{
    // Anything other than the two known phase counts gets a fixed string, so the number itself
    // does not reach the trace.
    return n == GR_SV_1_PHASE ? "GR_SV_1_PHASE" : n == GR_SV_N_PHASE ? "GR_SV_N_PHASE" : "UNKNOWN_PHASE";
}

const char *gscl_vote_value_name(gr_sv_vote_value_t v)
{
    static const char *const names[] = {"GR_SV_NULL_VOTE", "GR_SV_VOTE_APPROVE",
                                        "GR_SV_VOTE_CONTINUE", "GR_SV_VOTE_REJECT"};
    // The fallback here is a literal, so this result never changes under the caller, whatever
    // value comes in.
    const char *known = indexed(names, v);
    return known ? known : "UNKNWON_VOTE";
}

const char *gscl_notification_type_name(gr_sv_notification_type_t t)
{
    // A buffer apart from the one in gscl_rc_name, so an unnamed rc and an unnamed notification
    // type can appear in the same trace line.
    static thread_local char other[64];
    const char *known = indexed(notification_names, t);
    return known ? known : formatted(other, "Unknown notification type[%d]", t);
}

const char *gscl_request_type_name(gr_sv_request_t t)
{
    static thread_local char other[64];
    const char *known = indexed(request_names, t);
    return known ? known : formatted(other, "unknown notification type[%d]", t);
}

const char *gscl_GSClientTypeName(GSClientType t)
{
    return t == GS_PROVIDER ? "GS_PROVIDER" : t == GS_SUBSCRIBER ? "GS_SUBSCRIBER" : "GS_UNKNCLIENT";
}

const char *gscl_GSClientStateName(GSClientState s)
{
    static const char *const names[] = {"GS_IAM_IDLE", "GS_IAM_JOINING", "GS_IAM_JOINED",
                                        "GS_IAM_SUBSCRIBING", "GS_IAM_SUBSCRIBED"};
    // Position 0 is GS_IAM_IDLE, the state a GSxClientData starts in; the array must keep the
    // order of GSClientState.
    const char *known = indexed(names, s);
    return known ? known : "Unknown client state";
}

const char *gscl_GSWaitForRCName(GSWaitForRC rc)
{
    // Goes through the pair table because of the negative codes: -4 gives GS_WAITFOR_EDEADLK.
    const char *known = lookup(wait_rc_names, rc);
    return known ? known : "GS_WAITFOR_ERROR";
}

const char *gscl_summary_code_name(gr_sv_summary_code_t c)
{
    static thread_local char other[64];
    const char *known = lookup(summary_names, c);
    // Unnamed sums are shown in hex so that the bits can be read off: 48 becomes Summary
    // code[0x30].
    return known ? known : formatted(other, "Summary code[0x%x]", c);
}
// This and the next function give the same text as gscl_summary_code_name and share its buffer, so
// mixing the three in one trace line does not give separate storage.
const char *gscl_summary_code_names(gr_sv_summary_code_t c) { return gscl_summary_code_name(c); }
const char *gscl_summary_a_code_name(gr_sv_summary_code_t c) { return gscl_summary_code_name(c); }

const char *gscl_subscription_ctrl_name(gr_sv_subscription_ctrl_t c)
{
    static thread_local char other[64];
    const char *known = lookup(subscription_ctrl_names, c);
    return known ? known : formatted(other, "subscribe_ctrl[0x%x]", c);
}

const char *gscl_subscription_type_name(gr_sv_subscription_type_t t)
{
    static thread_local char other[64];
    const char *known = lookup(subscription_type_names, t);
    return known ? known : formatted(other, "subscription_type[0x%x]", t);
}
// Returns the whole combination's name in one string, just as the singular form does, and uses
// that form's buffer.
const char *gscl_subscription_type_names(gr_sv_subscription_type_t t)
{
    return gscl_subscription_type_name(t);
}
const char *gscl_subscription_a_type_name(gr_sv_subscription_type_t t)
{
    return gscl_subscription_type_name(t);
}

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 {
namespace k = kestiv_gscl;
// The k:: prefix is what makes these wrappers forward; for an rc the bare name would find the
// wrapper itself and recurse without end. The fallback buffers are those of kestiv_gscl, so calls
// through either namespace overwrite the same text.
const char *gscl_rc_name(gr_sv_rc_t rc) { return k::gscl_rc_name(rc); }
const char *gscl_num_phase_name(gr_sv_num_phases_t n) { return k::gscl_num_phase_name(n); }
const char *gscl_vote_value_name(gr_sv_vote_value_t v) { return k::gscl_vote_value_name(v); }
const char *gscl_notification_type_name(gr_sv_notification_type_t t) { return k::gscl_notification_type_name(t); }
const char *gscl_request_type_name(gr_sv_request_t t) { return k::gscl_request_type_name(t); }
const char *gscl_GSClientTypeName(k::GSClientType t) { return k::gscl_GSClientTypeName(t); }
const char *gscl_GSClientStateName(k::GSClientState s) { return k::gscl_GSClientStateName(s); }
const char *gscl_GSWaitForRCName(k::GSWaitForRC rc) { return k::gscl_GSWaitForRCName(rc); }
const char *gscl_summary_code_name(gr_sv_summary_code_t c) { return k::gscl_summary_code_name(c); }
const char *gscl_summary_code_names(gr_sv_summary_code_t c) { return k::gscl_summary_code_names(c); }
const char *gscl_summary_a_code_name(gr_sv_summary_code_t c) { return k::gscl_summary_a_code_name(c); }
const char *gscl_subscription_ctrl_name(gr_sv_subscription_ctrl_t c) { return k::gscl_subscription_ctrl_name(c); }
const char *gscl_subscription_type_name(gr_sv_subscription_type_t t) { return k::gscl_subscription_type_name(t); }
const char *gscl_subscription_type_names(gr_sv_subscription_type_t t) { return k::gscl_subscription_type_names(t); }
const char *gscl_subscription_a_type_name(gr_sv_subscription_type_t t) { return k::gscl_subscription_a_type_name(t); }
} // namespace kestiv_gscl_V1
