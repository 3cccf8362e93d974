// The records of the group services client protocol, both directions, shared by the
// daemon and the client libraries. Every message is a 4-byte header {u16 type, u16 body
// length} and a body; requests (types 1 to 13) go to the daemon, notifications (0 to 8,
// 99 to 102) to the client. Integers are in the host's order, records keep natural
// alignment, names are 32-byte fields padded with zeros.
//
// Each record is a value type with its layout beside it (offsets and size as constants,
// tied by static_assert to the alignment rule) and is read and written only field by
// field through the cursor (gs_wire_cursor.h), never by casting a buffer. Readers take a
// record's whole length as its layout gives it, unset bytes included, and check every
// length and count against the bytes left before using it; variable parts are views
// into the body. Writers zero every byte the layout leaves unset.
//
// take(Reader &, T &) reads one record at the reader's place; put(Writer &, const T &)
// writes one; body_size(const T &) is the length put writes. encode() and decode() do a
// whole body.
#ifndef GS_CLIENT_WIRE_H
#define GS_CLIENT_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <gr_sv.h>
#include <gs_wire_cursor.h>

namespace qgs_wire {

// ---- Code tables -------------------------------------------------------------------

// Request types (the header's type from a client).
enum qgs_msg_type : uint16_t {
    QGS_FIRST_MSG = 0, // bound, never sent
    QGS_INIT_MSG = 1,
    QGS_JOIN_MSG = 2,
    QGS_CHANGE_STATE_MSG = 3,
    QGS_PROVIDER_MSG_MSG = 4,
    QGS_LEAVE_MSG = 5,
    QGS_EXPEL_MSG = 6,
    QGS_MERGE_MSG = 7, // no body defined; never sent by the library
    QGS_SUBSCRIBE_MSG = 8,
    QGS_UNSUBSCRIBE_MSG = 9,
    QGS_VOTE_MSG = 10,
    QGS_RESPONSIVENESS_MSG = 11,
    QGS_CHANGE_ATTRIBUTES_MSG = 12,
    QGS_GOODBYE_MSG = 13,
    QGS_LAST_MSG = 14, // bound, never sent
};

// One request type: its name and body length (the least one for a record with
// variable parts).
struct RequestKind {
    qgs_msg_type type;
    const char *name;
    uint16_t length;
    bool variable;
};
// The request types 1 to 13; null for any other.
const RequestKind *request_kind(uint16_t type);

// The daemon's notice kinds (0 to 12: responsiveness, query, delayed error, n-phase,
// approved, rejected, announcement, subscription, merge, FFDC, node number and limits,
// adapter information, delta adapter information) and protocol kinds (0 to 11 as on the
// wire, 12 node number and limits, 13 adapter information, 14 delta adapter
// information, 15 internal) to their wire values and back; -1 where there is none.
int notice_wire_type(int kind);
int notice_kind(uint32_t wire);
int protocol_wire_type(int kind);
int protocol_kind(uint32_t wire);

// The ids of tagged fields (one bit each).
enum field_id : uint32_t {
    QGS_PROTOCOL_TOKEN_FIELD = 1,
    QGS_PHASE_INFO_FIELD = 2,
    QGS_PROPOSING_PROVIDER_FIELD = 4,
    QGS_WHATS_CHANGED_FIELD = 8,
    QGS_CURRENT_PROVIDERS_FIELD = 16,
    QGS_CHANGING_PROVIDERS_FIELD = 32,
    QGS_LEAVE_INFO_FIELD = 64,
    QGS_EXPEL_INFO_FIELD = 128,
    QGS_CURRENT_GROUP_STATE_FIELD = 256,
    QGS_PROPOSED_GROUP_STATE_FIELD = 512,
    QGS_SOURCE_GROUP_STATE_FIELD = 1024,
    QGS_PROVIDER_MESSAGE_FIELD = 2048,
    QGS_SUBSCRIPTION_SPECIAL_FIELD = 4096,
    QGS_NEW_ATTRIBUTES_FIELD = 8192,
    QGS_CURRENT_ADAPTER_ALIAS_INFO = 16384,
    QGS_CHANGING_ADAPTER_ALIAS_INFO = 32768,
    QGS_LOWEST_GROUP_LEVEL_FIELD = 65536,
};
constexpr uint32_t QGS_MIN_FIELD_ID = 1;
constexpr uint32_t QGS_MAX_FIELD_ID = 65536;
// The order fields stand in a protocol notification and in a subscription notification.
constexpr field_id kProtocolFieldOrder[] = {
    QGS_PROTOCOL_TOKEN_FIELD,      QGS_LOWEST_GROUP_LEVEL_FIELD,   QGS_PHASE_INFO_FIELD,
    QGS_PROPOSING_PROVIDER_FIELD,  QGS_WHATS_CHANGED_FIELD,        QGS_CURRENT_PROVIDERS_FIELD,
    QGS_CHANGING_PROVIDERS_FIELD,  QGS_LEAVE_INFO_FIELD,           QGS_EXPEL_INFO_FIELD,
    QGS_CURRENT_GROUP_STATE_FIELD, QGS_PROPOSED_GROUP_STATE_FIELD, QGS_SOURCE_GROUP_STATE_FIELD,
    QGS_PROVIDER_MESSAGE_FIELD,    QGS_NEW_ATTRIBUTES_FIELD,
};
constexpr field_id kSubscriptionFieldOrder[] = {
    QGS_CURRENT_GROUP_STATE_FIELD,  QGS_CURRENT_PROVIDERS_FIELD, QGS_CHANGING_PROVIDERS_FIELD,
    QGS_SUBSCRIPTION_SPECIAL_FIELD, QGS_LEAVE_INFO_FIELD,        QGS_CURRENT_ADAPTER_ALIAS_INFO,
    QGS_CHANGING_ADAPTER_ALIAS_INFO,
};

// What a group name field holds, and the record mark that the attributes' length field
// carries (the attribute record's size in the 32-bit builds it was defined for; never
// a sizeof here, where the record holds 64-bit pointers).
constexpr size_t kNameSize = 32;
constexpr int16_t kAttributesRecordMark = 40;
// Most bytes of an expel flag, entries of an adapter package: what a writer refuses to
// send, a reader refuses to take.
constexpr size_t kMaxExpelFlag = 256;
constexpr size_t kMaxAdapterEntries = 500;

// ---- Shared records ----------------------------------------------------------------

struct msg_hdr {
    static constexpr size_t kTypeOffset = 0, kLengthOffset = 2, kSize = 4;
    uint16_t type = 0;
    uint16_t length = 0; // body bytes after the header
};

// A provider's identity in a group: the instance number, then the node number. Read as
// one word the node number is the high half; the word is computed, never read through
// a union.
struct provider {
    static constexpr size_t kInstanceOffset = 0, kNodeOffset = 2, kSize = 4;
    uint16_t instance = 0;
    uint16_t node = 0;
    uint32_t word() const { return uint32_t(node) << 16 | instance; }
    static provider of_word(uint32_t w) { return provider{uint16_t(w & 0xFFFF), uint16_t(w >> 16)}; }
    bool operator==(const provider &) const = default;
};

struct protocol_token {
    static constexpr size_t kSequenceOffset = 0, kLevelOffset = 4, kSize = 8;
    uint32_t sequence_number = 0; // the daemon keeps the low 16 bits
    uint32_t group_state_level = 0;
    bool operator==(const protocol_token &) const = default;
};

struct lowest_group_level {
    static constexpr size_t kDaemonOffset = 0, kClientOffset = 2, kSize = 4;
    uint16_t lowest_daemon_level = 0;
    uint16_t lowest_client_level = 0;
    bool operator==(const lowest_group_level &) const = default;
};

struct limits {
    static constexpr size_t kMessageOffset = 0, kStateOffset = 4, kNameOffset = 8, kSize = 12;
    int32_t max_provider_message_length = 2048;
    int32_t max_state_value_length = 256;
    int32_t max_group_name_length = 32;
    bool operator==(const limits &) const = default;
};

// Group attributes on the wire (qgs_gattr).
struct gattr {
    static constexpr size_t kVersionOffset = 0, kLengthOffset = 2, kSuppVersionOffset = 4, kBatchOffset = 6,
                            kPhasesOffset = 8, kReflPhasesOffset = 10, kVoteOffset = 12, kMergeOffset = 14,
                            kTimeLimitOffset = 16, kReflTimeLimitOffset = 18, kGroupNameOffset = 20,
                            kSourceNameOffset = 52, kSize = 84;
    int16_t qgs_version = 0;
    int16_t length = kAttributesRecordMark;
    int16_t supp_version = 0;
    uint16_t batch_control = 0;
    uint16_t num_phases = 0;
    uint16_t src_refl_num_phases = 0;
    uint16_t default_vote = 0;
    uint16_t merge_ctrl = 0;
    uint16_t time_limit = 0;
    uint16_t src_refl_time_limit = 0;
    std::string group_name;   // at most 32 bytes
    std::string src_grp_name; // empty: no source group (the field all zero)
    bool operator==(const gattr &) const = default;
};

// Responsiveness settings in transfer form; the counter location is always sent as 0
// and not read.
struct responsiveness_transfer {
    static constexpr size_t kTypeOffset = 0, kIntervalOffset = 4, kTimeLimitOffset = 8, kCounterLocationOffset = 12,
                            kCounterLengthOffset = 16, kSize = 20;
    uint32_t type = 0; // gr_sv_responsiveness_type_t
    uint32_t interval = 0;
    uint16_t response_time_limit = 0;
    uint32_t counter_length = 0;
    bool operator==(const responsiveness_transfer &) const = default;
};

// One adapter of the adapter table (AdapterInfo).
struct adapter_info {
    static constexpr size_t kAddressOffset = 0, kNodeOffset = 4, kConfiguredOffset = 6, kAdaptersOffset = 8,
                            kInterfaceOffset = 10, kInterfaceSize = 16, kNameIndexOffset = 28,
                            kTypeIndexOffset = 32, kSize = 36;
    uint32_t ip_addr = 0;
    int16_t node_number = 0;
    int16_t configured = 0;
    int16_t number_of_adapters_in_node = 0;
    std::string interface_name; // at most 15 bytes: its zero is inside the field
    int32_t hb_network_name_index = 0;
    int32_t hb_network_type_index = 0;
    bool operator==(const adapter_info &) const = default;
};

// ---- Requests ----------------------------------------------------------------------

// Setup (type 1): the fixed part, the deactivate script (deactivate_script_len bytes,
// its zero included; none: 0), then the working directory (supp_cwd_len bytes) and one
// zero; nine more bytes end the body. A script that does not end at its only zero, or a
// directory with a zero among its bytes, is refused both ways.
struct init_msg {
    static constexpr size_t kPidOffset = 0, kResponsivenessOffset = 4, kScriptLengthOffset = 24,
                            kSuppVersionOffset = 28, kEuidOffset = 32, kEgidOffset = 36, kCwdLengthOffset = 40,
                            kSockCtrlOffset = 44, kFixedSize = 48, kTrailerSize = 10, kLeastSize = 58;
    int32_t pid = 0;
    responsiveness_transfer responsiveness;
    int32_t supp_version = 0;
    uint32_t supp_euid = 0;
    uint32_t supp_egid = 0;
    uint32_t sock_ctrl = 0; // gr_sv_socket_ctrl_t
    Bytes deactivate_script;  // the path and its one zero, as sent
    Bytes cwd;                // no zero among its bytes
};

// Join (type 2).
struct join_msg {
    static constexpr size_t kTokenOffset = 0, kAttrOffset = 4, kInstanceOffset = 88, kNameOffset = 90, kSize = 124;
    int32_t provider_token = 0;
    gattr grp_attr;
    int16_t provider_instance = 0;
    std::string provider_name; // at most 32 bytes
};

// The head of every provider request (qgs_protocol_hdr).
struct protocol_hdr {
    static constexpr size_t kTokenOffset = 0, kProtocolTokenOffset = 4, kProviderOffset = 12, kSize = 16;
    int32_t provider_token = 0;
    protocol_token token; // the group's protocol token as the client last learned it
    provider prov;        // the client's identity in the group
};

// The fixed part of state changes, messages, leaves and expels.
struct proposal_fixed {
    static constexpr size_t kHeadOffset = 0, kPhasesOffset = 16, kTimeLimitOffset = 20, kSize = 24;
    protocol_hdr head;
    uint32_t num_phases = 0; // gr_sv_num_phases_t
    uint16_t time_limit = 0;
};

// State change (type 3): four unset bytes end the body.
struct state_msg {
    static constexpr size_t kSizeOffset = 24, kStateOffset = 28, kLeastSize = 32;
    proposal_fixed fixed;
    Bytes state;
};

// Provider message (type 4).
struct message_msg {
    static constexpr size_t kLengthOffset = 24, kMessageOffset = 28, kLeastSize = 28;
    proposal_fixed fixed;
    Bytes message;
};

// Leave (type 5).
struct leave_msg {
    static constexpr size_t kCodeOffset = 24, kSize = 28;
    proposal_fixed fixed;
    uint32_t leave_code = 0;
};

// Expel (type 6): the providers, then the flag's length and bytes (no zero); four unset
// bytes end the body.
struct expel_msg {
    static constexpr size_t kPhaseOffset = 24, kCountOffset = 28, kProvidersOffset = 32, kLeastSize = 40;
    proposal_fixed fixed;
    int32_t deactivate_phase = 0;
    std::vector<provider> providers;
    Bytes flag; // at most 256 bytes; empty: no flag
};

// Subscribe (type 8).
struct subscribe_msg {
    static constexpr size_t kTokenOffset = 0, kCtrlOffset = 4, kNameOffset = 8, kSize = 40;
    int32_t subscriber_token = 0;
    uint32_t subscription_ctrl = 0; // gr_sv_subscription_ctrl_t
    std::string group_name;
};

// Unsubscribe (type 9).
struct unsubscribe_msg {
    static constexpr size_t kTokenOffset = 0, kSize = 4;
    int32_t subscriber_token = 0;
};

// Vote (type 10): the state value, then at once (no alignment) the message.
struct vote_msg {
    static constexpr size_t kTokenOffset = 0, kProtocolTokenOffset = 4, kProviderOffset = 12, kVoteOffset = 16,
                            kDefaultVoteOffset = 20, kStateSizeOffset = 24, kStateOffset = 28, kLeastSize = 32;
    int32_t provider_token = 0;
    protocol_token token;
    provider prov; // sent, not read by the daemon
    uint32_t vote_value = 0;
    uint32_t default_vote_value = 0;
    Bytes state;   // empty: none
    Bytes message; // empty: none
};

// Answer to a responsiveness check (type 11).
struct responsiveness_msg {
    static constexpr size_t kRcOffset = 0, kTokenOffset = 4, kSize = 12;
    uint32_t responsive_rc = 0; // gr_sv_callback_rc_t
    protocol_token token;       // the check's
};

// Attribute change (type 12): the names of the attributes are empty; the back-level
// providers are two zero words (a count and a 32-bit pointer's place), not read.
struct change_attributes_msg {
    static constexpr size_t kHeadOffset = 0, kPhasesOffset = 16, kTimeLimitOffset = 20, kValidReflOffset = 22,
                            kAttrOffset = 24, kBacklevelOffset = 108, kBacklevelSize = 8, kSize = 116;
    protocol_hdr head;
    uint32_t num_phases = 0;
    uint16_t time_limit = 0;
    int16_t valid_src_ref_given = 0;
    gattr grp_attr;
};

// Goodbye (type 13).
struct goodbye_msg {
    static constexpr size_t kTokenOffset = 0, kSize = 4;
    int32_t provider_token = 0;
};

// ---- Notifications -----------------------------------------------------------------
// Every body starts with the notification type (u32) equal to the header's; writers set
// it from the record's kind, readers keep what they find.

// Responsiveness check (type 0).
struct responsiveness_request {
    static constexpr size_t kTypeOffset = 0, kTransferOffset = 4, kTokenOffset = 24, kSize = 32;
    uint32_t notification_type = GR_SV_RESPONSIVENESS_NOTIFICATION;
    responsiveness_transfer transfer;
    protocol_token token; // of this check
};

// Delayed error (type 2): the failing request's body follows, as the client sent it.
struct delayed_error_hdr {
    static constexpr size_t kTypeOffset = 0, kRequestTokenOffset = 4, kProtocolTypeOffset = 8, kRcOffset = 12,
                            kRequestOffset = 16;
    uint32_t notification_type = GR_SV_DELAYED_ERROR_NOTIFICATION;
    int32_t request_token = 0;
    uint32_t protocol_type = 0; // gr_sv_request_t
    int32_t delayed_error_rc = 0; // gr_sv_rc_t
    Bytes request;
};

// The head of a protocol notification (types 3, 4 and 5); its first 20 bytes are the
// notification head common to them.
struct proposal_msg_hdr {
    static constexpr size_t kTypeOffset = 0, kProviderTokenOffset = 4, kProtocolTypeOffset = 8,
                            kSummaryOffset = 12, kTimeLimitOffset = 16, kPresentOffset = 20, kCachedOffset = 24,
                            kNotificationHdrSize = 20, kSize = 28;
    uint32_t notification_type = GR_SV_N_PHASE_NOTIFICATION;
    int32_t provider_token = 0; // set per member just before sending
    uint32_t protocol_type = 0; // gr_sv_request_t
    uint32_t summary_code = 0;  // gr_sv_summary_code_t bits
    uint16_t time_limit = 0;
    uint32_t present_fields = 0;
    uint32_t use_cached_fields = 0;
};

// Announcement (type 6).
struct announcement_hdr {
    static constexpr size_t kTypeOffset = 0, kProviderTokenOffset = 4, kSummaryOffset = 8, kCountOffset = 12,
                            kProvidersOffset = 16;
    uint32_t notification_type = GR_SV_ANNOUNCEMENT_NOTIFICATION;
    int32_t provider_token = 0;
    uint32_t summary_code = 0;
    std::vector<provider> providers;
};

// The head of a subscription notification (type 7).
struct subscription_notification_hdr {
    static constexpr size_t kTypeOffset = 0, kSubscriberTokenOffset = 4, kSubscriptionTypeOffset = 8, kSize = 12;
    uint32_t notification_type = GR_SV_SUBSCRIPTION_NOTIFICATION;
    int32_t subscriber_token = 0;
    uint32_t subscription_type = 0; // gr_sv_subscription_type_t bits
};

// Failure identifier (type 99): 43 bytes of text; three unset bytes end the body.
struct ffdc_notification_hdr {
    static constexpr size_t kTypeOffset = 0, kIdLengthOffset = 4, kIdOffset = 6, kIdSize = 43, kSize = 52;
    uint32_t notification_type = GR_SV_NOTIFICATION_RESERVED_1;
    int16_t ffdc_id_len = int16_t(kIdSize);
    std::string ffdc_id; // at most 43 bytes
};

// Node number and limits (type 100).
struct nodenum_and_limits_notification_hdr {
    static constexpr size_t kTypeOffset = 0, kNodeOffset = 4, kLimitsOffset = 8, kSize = 20;
    uint32_t notification_type = GR_SV_NOTIFICATION_RESERVED_2;
    int16_t node_number = 0;
    limits lim;
};

// One package of the adapter table (type 101): package 1 carries the heartbeat network
// names (48-byte slots) and types (16-byte slots), every later one adapter entries (the
// head's last four fields then unset).
struct adapter_info_notification_hdr {
    static constexpr size_t kTypeOffset = 0, kAdaptersOffset = 4, kNodesOffset = 8, kNewAdaptersOffset = 12,
                            kPackagesOffset = 16, kPackageOffset = 20, kEntriesOffset = 24, kConfigIdOffset = 28,
                            kNamesOffset = 32, kTypesOffset = 36, kNameLengthOffset = 40, kTypeLengthOffset = 44,
                            kSize = 48, kNameSlot = 48, kTypeSlot = 16;
    uint32_t notification_type = GR_SV_NOTIFICATION_RESERVED_3;
    int32_t number_of_configured_adapters = 0;
    int32_t number_of_configured_nodes = 0;
    int32_t new_number_of_configured_adapters = 0;
    int32_t number_of_packages = 0;
    int32_t package_number = 0;
    int32_t number_of_entries = 0; // entries in this package
    int32_t adapter_config_id = 0;
    // Package 1 only: a writer sets the counts from the lists. Each text is shorter than
    // its slot (its zero in the slot); the daemon's slots are 48 and 16 bytes.
    std::vector<std::string> network_names;
    std::vector<std::string> network_types;
    int32_t hb_network_name_len = int32_t(kNameSlot);
    int32_t hb_network_type_len = int32_t(kTypeSlot);
    // Every later package: the writer sets number_of_entries from the list.
    std::vector<adapter_info> entries;
};

// ---- Tagged fields -----------------------------------------------------------------

// The head of one field: the value's length follows it.
struct msg_field {
    static constexpr size_t kIdOffset = 0, kLengthOffset = 4, kSize = 8;
    uint32_t id = 0;
    int32_t length = 0;
};

struct phase_info {
    static constexpr size_t kPhasesOffset = 0, kPhaseOffset = 2, kSize = 4;
    uint16_t num_phases = 0;
    uint16_t phase_number = 0;
    bool operator==(const phase_info &) const = default;
};

struct leave_info {
    static constexpr size_t kReasonOffset = 0, kCodeOffset = 4, kSize = 8;
    uint32_t voluntary_or_failure = 0; // gr_sv_leave_reasons_t bits
    uint32_t voluntary_leave_code = 0;
    bool operator==(const leave_info &) const = default;
};

struct expel_info {
    static constexpr size_t kPhaseOffset = 0, kFlagLengthOffset = 4, kFlagOffset = 8;
    uint32_t deactivate_phase = 0;
    Bytes flag;
};

// The special-data field of a subscription (its alias word always 0).
struct special_data_transfer {
    static constexpr size_t kLengthOffset = 0, kFlagOffset = 4, kAliasOffset = 8, kSize = 12;
    int32_t gs_length = 0; // special blocks that follow
    uint32_t gs_flag = 0;  // gr_sv_subscription_special_type_t bits of them
    bool operator==(const special_data_transfer &) const = default;
};

// An alias block: its length counts four unset bytes after the entries.
struct special_block_transfer {
    static constexpr size_t kFlagOffset = 0, kNextOffset = 4, kEntriesCountOffset = 8, kEntryLengthOffset = 12,
                            kEntriesOffset = 16, kTrailerSize = 4;
    uint32_t gs_special_flag = 0; // 2 current, 4 changing
    int32_t gs_special_num_entries = 0;
    int32_t gs_special_length = 0; // bytes per entry
    Bytes entries;                 // num_entries x length bytes
};

// The fields of a protocol notification; written in their order (kProtocolFieldOrder),
// each present or not.
struct proposal_fields {
    std::optional<protocol_token> token;
    std::optional<lowest_group_level> lowest_level;
    std::optional<phase_info> phase;
    std::optional<provider> proposer;
    std::optional<uint32_t> whats_changed; // gr_sv_updates_t bits
    std::optional<std::vector<provider>> current_providers;
    std::optional<std::vector<provider>> changing_providers;
    std::optional<std::vector<leave_info>> leave;
    std::optional<expel_info> expel;
    std::optional<Bytes> current_state;
    std::optional<Bytes> proposed_state;
    std::optional<Bytes> source_state;
    std::optional<Bytes> provider_message;
    std::optional<gattr> new_attributes;
    // The OR of the ids present.
    uint32_t present() const;
};

// A protocol notification (types 3, 4 and 5). The writer sets present_fields from the
// fields; the reader walks the fields by their values' sizes and stops at an unknown
// id, leaving it in stopped_at (0 when the walk reached the body's end).
struct proposal_notification {
    proposal_msg_hdr head;
    proposal_fields fields;
    uint32_t stopped_at = 0;
};

// A protocol notification read as a client reads one: each field's value inside its
// length word and the body, the walk moving by the length word; an unknown id stops the
// walk (stopped_at) with the fields before it kept; anything that does not read
// refuses the whole notification.
bool take_by_lengths(Reader &r, proposal_notification &o);

// The fields of a subscription notification; each is padded to a multiple of 4 and
// written in their order (kSubscriptionFieldOrder).
struct subscription_fields {
    std::optional<Bytes> state;
    std::optional<std::vector<provider>> membership;
    std::optional<std::vector<provider>> changing;
    std::optional<special_data_transfer> special;
    std::optional<std::vector<leave_info>> adapter_deaths;
    std::optional<special_block_transfer> current_aliases;
    std::optional<special_block_transfer> changing_aliases;
};

// A subscription notification (type 7); the reader moves from field to field by each
// one's length word, refuses a field head that does not stand at a multiple of 4 from
// the body's start, and stops at an unknown id (stopped_at).
struct subscription_notification {
    subscription_notification_hdr head;
    subscription_fields fields;
    uint32_t stopped_at = 0;
};

// ---- Reading and writing -----------------------------------------------------------

#define QGS_WIRE_RECORD(T)                                                                                             \
    bool take(Reader &r, T &out);                                                                                      \
    bool put(Writer &w, const T &in);                                                                                  \
    size_t body_size(const T &in);

QGS_WIRE_RECORD(msg_hdr)
QGS_WIRE_RECORD(provider)
QGS_WIRE_RECORD(protocol_token)
QGS_WIRE_RECORD(lowest_group_level)
QGS_WIRE_RECORD(limits)
QGS_WIRE_RECORD(gattr)
QGS_WIRE_RECORD(responsiveness_transfer)
QGS_WIRE_RECORD(adapter_info)
QGS_WIRE_RECORD(init_msg)
QGS_WIRE_RECORD(join_msg)
QGS_WIRE_RECORD(protocol_hdr)
QGS_WIRE_RECORD(proposal_fixed)
QGS_WIRE_RECORD(state_msg)
QGS_WIRE_RECORD(message_msg)
QGS_WIRE_RECORD(leave_msg)
QGS_WIRE_RECORD(expel_msg)
QGS_WIRE_RECORD(subscribe_msg)
QGS_WIRE_RECORD(unsubscribe_msg)
QGS_WIRE_RECORD(vote_msg)
QGS_WIRE_RECORD(responsiveness_msg)
QGS_WIRE_RECORD(change_attributes_msg)
QGS_WIRE_RECORD(goodbye_msg)
QGS_WIRE_RECORD(responsiveness_request)
QGS_WIRE_RECORD(delayed_error_hdr)
QGS_WIRE_RECORD(proposal_msg_hdr)
QGS_WIRE_RECORD(announcement_hdr)
QGS_WIRE_RECORD(subscription_notification_hdr)
QGS_WIRE_RECORD(ffdc_notification_hdr)
QGS_WIRE_RECORD(nodenum_and_limits_notification_hdr)
QGS_WIRE_RECORD(adapter_info_notification_hdr)
QGS_WIRE_RECORD(msg_field)
QGS_WIRE_RECORD(phase_info)
QGS_WIRE_RECORD(leave_info)
QGS_WIRE_RECORD(special_data_transfer)
QGS_WIRE_RECORD(proposal_notification)
QGS_WIRE_RECORD(subscription_notification)
#undef QGS_WIRE_RECORD

// The body of one record, exactly body_size bytes; none when it does not fit a body
// (or breaks its own limits: a name too long, a flag over 256 bytes).
template <class Record>
std::optional<std::vector<uint8_t>> encode(const Record &in)
{
    const size_t size = body_size(in);
    if (size > kMaxBody)
        return std::nullopt;
    std::vector<uint8_t> body(size);
    Writer w(body.data(), body.size());
    if (!put(w, in) || w.offset() != body.size())
        return std::nullopt;
    return body;
}

// One record from the start of a body; bytes after it are left to the caller (left()).
template <class Record>
bool decode(Bytes body, Record &out, size_t *left = nullptr)
{
    Reader r(body);
    if (!take(r, out))
        return false;
    if (left)
        *left = r.left();
    return true;
}

} // namespace qgs_wire

#endif
