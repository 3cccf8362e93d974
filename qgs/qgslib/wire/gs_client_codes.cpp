// The code tables of the client protocol: the request types with their body lengths, and
// the daemon's notice and protocol kinds against the wire values the client interface
// names (the kinds are dense, the wire values have a reserved block from 99).
#include <gs_client_wire.h>

namespace qgs_wire {

namespace {

// Indexed by type - 1.
constexpr RequestKind kRequests[] = {
    {QGS_INIT_MSG, "QGS_INIT_MSG", init_msg::kLeastSize, true},
    {QGS_JOIN_MSG, "QGS_JOIN_MSG", join_msg::kSize, false},
    {QGS_CHANGE_STATE_MSG, "QGS_CHANGE_STATE_MSG", state_msg::kLeastSize, true},
    {QGS_PROVIDER_MSG_MSG, "QGS_PROVIDER_MSG_MSG", message_msg::kLeastSize, true},
    {QGS_LEAVE_MSG, "QGS_LEAVE_MSG", leave_msg::kSize, false},
    {QGS_EXPEL_MSG, "QGS_EXPEL_MSG", expel_msg::kLeastSize, true},
    {QGS_MERGE_MSG, "QGS_MERGE_MSG", 0, true},
    {QGS_SUBSCRIBE_MSG, "QGS_SUBSCRIBE_MSG", subscribe_msg::kSize, false},
    {QGS_UNSUBSCRIBE_MSG, "QGS_UNSUBSCRIBE_MSG", unsubscribe_msg::kSize, false},
    {QGS_VOTE_MSG, "QGS_VOTE_MSG", vote_msg::kLeastSize, true},
    {QGS_RESPONSIVENESS_MSG, "QGS_RESPONSIVENESS_MSG", responsiveness_msg::kSize, false},
    {QGS_CHANGE_ATTRIBUTES_MSG, "QGS_CHANGE_ATTRIBUTES_MSG", change_attributes_msg::kSize, false},
    {QGS_GOODBYE_MSG, "QGS_GOODBYE_MSG", goodbye_msg::kSize, false},
};
static_assert(sizeof kRequests / sizeof kRequests[0] == QGS_LAST_MSG - QGS_INIT_MSG);

// Indexed by the daemon's kind.
constexpr int kNoticeWire[] = {
    GR_SV_RESPONSIVENESS_NOTIFICATION, GR_SV_QUERY_NOTIFICATION,     GR_SV_DELAYED_ERROR_NOTIFICATION,
    GR_SV_N_PHASE_NOTIFICATION,        GR_SV_APPROVED_NOTIFICATION,  GR_SV_REJECTED_NOTIFICATION,
    GR_SV_ANNOUNCEMENT_NOTIFICATION,   GR_SV_SUBSCRIPTION_NOTIFICATION, GR_SV_MERGE_NOTIFICATION,
    GR_SV_NOTIFICATION_RESERVED_1, // failure identifier
    GR_SV_NOTIFICATION_RESERVED_2, // node number and limits
    GR_SV_NOTIFICATION_RESERVED_3, // adapter information
    GR_SV_NOTIFICATION_RESERVED_4, // delta adapter information (never sent)
};
constexpr int kProtocolWire[] = {
    GR_SV_RESPONSIVENESS,  GR_SV_JOIN,   GR_SV_FAILURE_LEAVE,   GR_SV_LEAVE,
    GR_SV_EXPEL,           GR_SV_STATE_VALUE_CHANGE,           GR_SV_PROVIDER_MESSAGE,
    GR_SV_CAST_OUT,        GR_SV_SOURCE_STATE_REFLECTION,      GR_SV_MERGE,
    GR_SV_SUBSCRIPTION,    GR_SV_GROUP_ATTRIBUTE_CHANGE,
    GR_SV_REQ_RESERVED_2, // node number and limits
    GR_SV_REQ_RESERVED_3, // adapter information
    GR_SV_REQ_RESERVED_4, // delta adapter information
    GR_SV_REQ_RESERVED_1, // internal
};
constexpr int kNoticeKinds = int(sizeof kNoticeWire / sizeof kNoticeWire[0]);
constexpr int kProtocolKinds = int(sizeof kProtocolWire / sizeof kProtocolWire[0]);
static_assert(kNoticeKinds == 13 && kProtocolKinds == 16);

template <size_t N>
int index_of(const int (&table)[N], uint32_t wire)
{
    for (size_t i = 0; i < N; ++i)
        if (uint32_t(table[i]) == wire)
            return int(i);
    return -1;
}

} // namespace

const RequestKind *request_kind(uint16_t type)
{
    return type >= QGS_INIT_MSG && type < QGS_LAST_MSG ? &kRequests[type - QGS_INIT_MSG] : nullptr;
}

int notice_wire_type(int kind) { return kind >= 0 && kind < kNoticeKinds ? kNoticeWire[kind] : -1; }
int notice_kind(uint32_t wire) { return index_of(kNoticeWire, wire); }
int protocol_wire_type(int kind) { return kind >= 0 && kind < kProtocolKinds ? kProtocolWire[kind] : -1; }
int protocol_kind(uint32_t wire) { return index_of(kProtocolWire, wire); }

} // namespace qgs_wire
