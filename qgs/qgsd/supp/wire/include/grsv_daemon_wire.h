// The bytes of grsvd's daemon group messages, apart from the group and the protocols that
// fill and use them: plain records in, bytes out, and back. SDaemonMessage
// (grsv_daemon_message.h) lays its messages out through this layer, in place in their
// containers; the tests and the fuzz target use it directly.
//
// A message is a 28-byte header in one of two layouts and a body by type. Every integer
// is little-endian (a big-endian sender is not supported), written and read field by
// field at the offsets the records below pin down; nothing is cast onto a payload. Every
// item after one of variable length starts at the next multiple of 4, and every byte the
// writer does not set is zero. The writers write only the new layout (message level 10:
// 8-byte provider ids, 148-byte attribute blocks); the readers read both, level 1 (and
// 0, taken as 1) being the old one (6-byte ids, 52-byte attribute blocks, widened as they
// are read). Sizes are summed in 32 bits against the largest container payload; a
// message that would pass it is never written.
//
// The readers take exactly the bytes received: false when the header's mLength is not
// their number, when a block, count or value does not fit what is left (a count is
// compared with the bytes left divided by the entry size, never multiplied first), or
// when a count is negative. Values point into the bytes read.
#ifndef GRSV_DAEMON_WIRE_H
#define GRSV_DAEMON_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include <grsv_group_attributes.h>
#include <grsv_provider.h>

// This daemon's own message level, the level of every message it writes.
constexpr uint16_t ourSuppVersion = 10;
constexpr uint16_t kSuppWireLevel = ourSuppVersion;
// The message level of the old layout.
constexpr uint16_t kSuppOldLayoutLevel = 1;
// The largest daemon message: a broadcast-layer container's payload.
constexpr size_t kMaxDaemonMessageBytes = 10224;

// The routing bits of mMGInfo.
enum ESuppMGinfo : uint16_t {
    kSuppMsgGoingToGL = 1,
    kSuppMsgIsBcast = 16,
    kSuppMsgBcastType2 = 32,
    kSuppMsgBcastType3 = 64,
    kSuppMsgBcastType4 = 128,
};

// The sections of a vote submission.
enum EVoteMsgContents : uint32_t {
    kVoteHasNormal = 1,
    kVoteHasStateValue = 2,
    kVoteHasPBM = 4,
    kVoteHasFailures = 8,
};

// The sections of a protocol broadcast, in the order they follow its fixed part.
enum ESuppBcastContents : uint32_t {
    kBcastHasMembership = 1,
    kBcastHasStateValue = 2,
    kBcastHasPBM = 4,
    kBcastHasSourceState = 8,
    kBcastHasExpelInfo = 16,
    kBcastHasLeaveInfo = 32,
    kBcastHasFailureInfo = 64,
    kBcastHasAnnouncementInfo = 128,
    kBcastHasChangeAttrInfo = 256,
};

// ---- the message records (layouts; the cursors read and write their fields one by one)

// The provider id without levels of the old layout.
struct InternalProviderId1 {
    int16_t pId_instance_number;
    int16_t pId_node_number;
    uint16_t pId_serial_number;
};
static_assert(sizeof(InternalProviderId1) == 6);

// The first six fields of either header.
struct SRequestMsgHeader {
    uint16_t mMGInfo;  // routing bits (ESuppMGinfo)
    uint16_t mVersion; // message level: selects the layout
    uint16_t mType;    // SDaemonMessage::ESDaemonMsgType
    uint16_t mLength;  // the payload's length, header included
    uint16_t mRequest; // ESSuppRequestTypes
    uint16_t mNode;    // the sending daemon
};
static_assert(sizeof(SRequestMsgHeader) == 12);

struct qgs_protocol_token {
    uint32_t sequence_number; // low 16 bits significant
    uint32_t group_state_level;
};
static_assert(sizeof(qgs_protocol_token) == 8);

// The old-layout header: a 6-byte proposer and 2 bytes of padding.
struct SRequestHeader1 {
    uint16_t mMGInfo, mVersion, mType, mLength, mRequest, mNode;
    uint32_t sequence_number;
    uint32_t group_state_level;
    InternalProviderId1 proposer;
    uint16_t pad;
};
static_assert(sizeof(SRequestHeader1) == 28);
static_assert(offsetof(SRequestHeader1, proposer) == 20);

// The new-layout header.
struct SRequestHeader2 {
    uint16_t mMGInfo, mVersion, mType, mLength, mRequest, mNode;
    uint32_t sequence_number;
    uint32_t group_state_level;
    InternalProviderId2 proposer;
};
static_assert(sizeof(SRequestHeader2) == 28);
static_assert(offsetof(SRequestHeader2, mLength) == 6);
static_assert(offsetof(SRequestHeader2, mNode) == 10);
static_assert(offsetof(SRequestHeader2, sequence_number) == 12);
static_assert(offsetof(SRequestHeader2, proposer) == 20);

// Phases and time limit of a request (phase number 0) or of a broadcast.
struct SRequestControlInfo {
    uint16_t gs_num_phases; // 1 one phase, 2 N phases
    uint16_t gs_phase_number;
    uint16_t timeLimit; // seconds
};
static_assert(sizeof(SRequestControlInfo) == 6);

struct supp_join_request_msg2 {
    SRequestHeader2 rHeader;
    InternalAttributes2 gAttributes;
};
static_assert(sizeof(supp_join_request_msg2) == 176);
static_assert(offsetof(supp_join_request_msg2, gAttributes) == 28);

struct supp_join_request_msg1 {
    SRequestHeader1 rHeader;
    InternalAttributes1 gAttributes;
};
static_assert(sizeof(supp_join_request_msg1) == 80);

struct SMsgLeaveArray2 {
    uint32_t failureReason;
    uint32_t leaveCode;
    InternalProviderId2 provider;
};
static_assert(sizeof(SMsgLeaveArray2) == 16);

// A leave request; its length carries 28 spare bytes.
struct supp_leave_request_msg2 {
    SRequestHeader2 rHeader;
    SRequestControlInfo rControl;
    uint32_t leaveCount; // 1
    SMsgLeaveArray2 leaveArray;
    uint8_t spare[28];
};
static_assert(sizeof(supp_leave_request_msg2) == 84);
static_assert(offsetof(supp_leave_request_msg2, leaveCount) == 36);
static_assert(offsetof(supp_leave_request_msg2, leaveArray) + offsetof(SMsgLeaveArray2, leaveCode) == 44);
static_assert(offsetof(supp_leave_request_msg2, leaveArray) + offsetof(SMsgLeaveArray2, provider) == 48);

// The fixed part of an expel request; the ids follow at 48, then, aligned, the flag.
struct supp_expel_request_msg2 {
    SRequestHeader2 rHeader;
    SRequestControlInfo rControl;
    uint32_t deactivatePhase;
    int32_t flagLength;
    int32_t provCount;
};
static_assert(sizeof(supp_expel_request_msg2) == 48);
static_assert(offsetof(supp_expel_request_msg2, deactivatePhase) == 36);
static_assert(offsetof(supp_expel_request_msg2, flagLength) == 40);
static_assert(offsetof(supp_expel_request_msg2, provCount) == 44);

// A failing-provider request: the count at 28, then 12-byte entries (the old layout's id
// is 6 bytes and 2 of padding).
struct supp_provider_failure2 {
    uint32_t reason; // ESuppFailureReasons bits
    InternalProviderId2 provider;
};
static_assert(sizeof(supp_provider_failure2) == 12);
struct supp_failing_providers_msg2 {
    SRequestHeader2 rHeader;
    int32_t numFailures;
};
static_assert(sizeof(supp_failing_providers_msg2) == 32);

// A state, source-state or provider-message request: the value at 36.
struct supp_state_msg2 {
    SRequestHeader2 rHeader;
    SRequestControlInfo rControl;
    uint32_t length;
};
static_assert(offsetof(supp_state_msg2, length) == 36);
static_assert(sizeof(supp_state_msg2) == 40);

struct supp_announcement_msg2 {
    SRequestHeader2 rHeader;
    int32_t reason; // the responsiveness result found for the proposer
};
static_assert(sizeof(supp_announcement_msg2) == 32);

// An attribute-change request: the block at 34, not a multiple of 4; 30 spare bytes.
struct supp_change_attr_msg2 {
    SRequestHeader2 rHeader;
    SRequestControlInfo rControl;
    InternalAttributes2 attrInfo;
    uint8_t spare[30];
};
static_assert(sizeof(supp_change_attr_msg2) == 212);
static_assert(offsetof(supp_change_attr_msg2, attrInfo) == 34);

// The fixed part of a vote submission; the sections from restOfVote.
struct supp_vote_submission_fixed2 {
    SRequestHeader2 rHeader;
    uint32_t numberProviders;
    int32_t submittedVote;
    int32_t defaultProposed;
    uint32_t voteContents;
    uint32_t numberFailures;
    uint32_t restOfVote[1];
};
static_assert(sizeof(supp_vote_submission_fixed2) == 52);
static_assert(offsetof(supp_vote_submission_fixed2, restOfVote) == 48);

// The group information of a join refusal and of prime group information.
struct supp_prime_group_info_msg2 {
    SRequestHeader2 rHeader;
    int32_t whyRefused;
    int32_t goodAttributes;
    InternalAttributes2 gAttributes;
    int32_t count;
    InternalProviderId2 providers[1];
};
static_assert(offsetof(supp_prime_group_info_msg2, gAttributes) == 36);
static_assert(offsetof(supp_prime_group_info_msg2, count) == 184);
static_assert(offsetof(supp_prime_group_info_msg2, providers) == 188);

// The fixed part of a protocol broadcast; the sections from restOfBcast.
struct supp_protocol_bcast2 {
    SRequestHeader2 bHeader;
    SRequestControlInfo bControl;
    uint32_t summaryCode;
    int32_t currentDefault; // SVote::ESuppVoteValue
    uint32_t protocolState; // SVProtocol state bits
    uint32_t bcastContents; // ESuppBcastContents
    uint32_t restOfBcast[1];
};
static_assert(sizeof(supp_protocol_bcast2) == 56);
static_assert(offsetof(supp_protocol_bcast2, summaryCode) == 36);
static_assert(offsetof(supp_protocol_bcast2, bcastContents) == 48);
static_assert(offsetof(supp_protocol_bcast2, restOfBcast) == 52);

// The fixed part of the membership section: the attributes, then currCount current and
// newCount changing ids, then, aligned, the group's state value.
struct SMsgMemberList2 {
    InternalAttributes2 gAttributes;
    int32_t currCount;
    int32_t newCount;
};
static_assert(sizeof(SMsgMemberList2) == 156);

// ---- the records this layer reads and writes

constexpr size_t kWireHeaderBytes = sizeof(SRequestHeader2);
constexpr size_t kWireJoinRequestBytes = sizeof(supp_join_request_msg2);
constexpr size_t kWireLeaveRequestBytes = sizeof(supp_leave_request_msg2);
constexpr size_t kWireChangeAttrRequestBytes = sizeof(supp_change_attr_msg2);
constexpr size_t kWireAnnouncementRequestBytes = sizeof(supp_announcement_msg2);
constexpr size_t kWireBcastFixedBytes = sizeof(supp_protocol_bcast2);
constexpr size_t kWireBcastSectionsAt = offsetof(supp_protocol_bcast2, restOfBcast);
constexpr size_t kWireVoteFixedBytes = sizeof(supp_vote_submission_fixed2);
constexpr size_t kWireVoteSectionsAt = offsetof(supp_vote_submission_fixed2, restOfVote);
constexpr size_t kWireRefusalProvidersAt = offsetof(supp_prime_group_info_msg2, providers);

struct SWireHeader {
    uint16_t mgInfo = 0;
    uint16_t version = kSuppWireLevel; // as received (0 stays 0); the writers write 10
    uint16_t type = 0;
    uint16_t length = 0; // the writers fill it
    uint16_t request = 0;
    uint16_t node = 0;
    uint32_t sequence = 0; // low 16 bits significant
    uint32_t stateLevel = 0;
    SProviderId proposer; // an old layout's widened
};

// The layout a message level selects: the level itself, with 0 taken as 1.
inline uint16_t WireLevel(uint16_t version)
{
    return version == 0 ? kSuppOldLayoutLevel : version;
}
inline bool WireOldLayout(uint16_t version)
{
    return WireLevel(version) == kSuppOldLayoutLevel;
}
// The level SGroupAttributes reads an attribute block of the message at.
inline unsigned short WireAttributesLevel(const SWireHeader &h)
{
    return WireOldLayout(h.version) ? SGroupAttributes::kOldLayoutLevel : 2;
}

// A counted byte string. A reader's points into the message it read.
struct SWireValue {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
};

// An attribute block as it came: 148 bytes, or in the old layout its first 52.
using SWireAttributes = std::array<uint8_t, sizeof(InternalAttributes2)>;

struct SWireJoinRequest {
    SWireHeader header;
    SWireAttributes attributes{};
};

struct SWireLeaveRequest {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
    uint32_t leaveCount = 1;
    uint32_t failureReason = 1; // kSuppFailureVoluntary
    uint32_t leaveCode = 0;
    SProviderId provider; // the header's proposer
};

// A state value (type 5), provider message (6) or source state (7) request.
struct SWireStateRequest {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
    SWireValue value;
};

// The group information of a join refusal and of prime group information.
struct SWireRefusal {
    SWireHeader header;
    int32_t whyRefused = 0;
    bool goodAttributes = false; // false: the block is written as 0x30 bytes
    SWireAttributes attributes{};
    std::vector<SProviderId> providers;
    SWireValue stateValue;
};

struct SWireVote {
    SWireHeader header;
    uint32_t numberProviders = 0;
    int32_t submittedVote = 0;
    int32_t defaultProposed = 0;
    uint32_t contents = kVoteHasNormal;
    SWireValue stateValue, pbm;
    // A provider whose vote is a failure (12 bytes: the failure vote value, the id).
    struct Failure {
        int32_t vote;
        SProviderId id;
    };
    std::vector<Failure> failures;
};

// One failed member of a failure section or request: its reason, a code (0 in a
// section) and its id.
struct SWireFailure {
    int32_t reason = 0;
    int32_t code = 0;
    SProviderId id;
};

// A failing-provider request (type 3, and type 4, which a reader takes as 3).
struct SWireFailureRequest {
    SWireHeader header;
    std::vector<SWireFailure> failures;
};
constexpr size_t kWireFailureRequestEntryBytes = sizeof(supp_provider_failure2);

// The failure (and leave) section: an i32 count, then 16 bytes a member: reason, code,
// id (the old layout's 6 bytes and 2 of padding).
constexpr size_t kWireFailureEntryBytes = sizeof(SMsgLeaveArray2);
// The section's size, or kMaxDaemonMessageBytes + 1 when it cannot fit a message.
size_t WireFailureBlockSize(size_t count);
// The section at out (room bytes); the position after it, or null when it does not fit.
uint8_t *WriteWireFailureBlock(const std::vector<SWireFailure> &failures, uint8_t *out, size_t room);
// Reads a section of 8-byte ids (6-byte with idBytes 6) from the length bytes at data:
// false when the count is negative or its entries do not fit; *used is its size.
bool ReadWireFailureBlock(const uint8_t *data, size_t length, std::vector<SWireFailure> *out, size_t *used,
                          size_t idBytes = SProviderId::kDaemonSize);

// A protocol broadcast and its sections.
struct SWireBcast {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t phaseNumber = 1;
    uint16_t timeLimit = 0;
    uint32_t summaryCode = 0;
    int32_t currentDefault = 0;
    uint32_t protocolState = 0;
    uint32_t contents = 0;
    // kBcastHasMembership
    SWireAttributes attributes{};
    std::vector<SProviderId> current, changing;
    SWireValue currentState;
    // the single-value sections
    SWireValue proposedState, pbm, sourceState;
    // kBcastHasExpelInfo (grsv_expel_wire.h)
    uint32_t expelPhase = 0;
    std::vector<SProviderId> expelled;
    SWireValue expelFlag;
    // kBcastHasLeaveInfo and kBcastHasFailureInfo
    std::vector<SWireFailure> leaves, failures;
    // kBcastHasAnnouncementInfo
    std::vector<SProviderId> announced;
    // kBcastHasChangeAttrInfo: the proposed attributes' block
    SWireAttributes changeAttributes{};
};

// The sections a broadcast may never carry together: expel with leave, membership with
// expel or leave, the attributes with anything else.
bool WireBcastContentsLegal(uint32_t contents);

struct SWireChangeAttrRequest {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
    SWireAttributes attributes{};
};
struct SWireAnnouncementRequest {
    SWireHeader header;
    int32_t responseRC = 0;
};

// ---- sizes: 0 when the message would pass kMaxDaemonMessageBytes (or, for a
// broadcast, its sections are not a legal combination)
size_t WireJoinRequestSize(const SWireJoinRequest &j);
size_t WireLeaveRequestSize(const SWireLeaveRequest &l);
size_t WireStateRequestSize(const SWireStateRequest &s);
size_t WireHeaderOnlySize(const SWireHeader &h);
size_t WireVoteSize(const SWireVote &v);
size_t WireRefusalSize(const SWireRefusal &r);
size_t WireBcastSize(const SWireBcast &b);
size_t WireFailureRequestSize(const SWireFailureRequest &r);
size_t WireChangeAttrRequestSize(const SWireChangeAttrRequest &c);
// A broadcast with the membership section of ids current and changing ids and a state
// value of stateLength bytes, and a source state of sourceLength bytes unless that is
// negative; the group information of providers ids and the state value. 0 past the
// largest message: a join that would make either is refused.
size_t WireMembershipBcastSize(size_t ids, uint32_t stateLength, long sourceLength);
size_t WireGroupInfoSize(size_t providers, uint32_t stateLength);
size_t WireAnnouncementRequestSize(const SWireAnnouncementRequest &a);

// ---- writers: in place into room bytes at out (zero-filled by the caller), the header's
// mLength the message's size; the size, or 0 when it does not fit room or the size
// function says 0. The vector forms replace out with the whole message (empty for 0).
size_t WriteWireJoinRequest(const SWireJoinRequest &j, uint8_t *out, size_t room);
size_t WriteWireLeaveRequest(const SWireLeaveRequest &l, uint8_t *out, size_t room);
size_t WriteWireStateRequest(const SWireStateRequest &s, uint8_t *out, size_t room);
// A message of the header alone (the prime request).
size_t WriteWireHeaderOnly(const SWireHeader &h, uint8_t *out, size_t room);
size_t WriteWireVote(const SWireVote &v, uint8_t *out, size_t room);
size_t WriteWireRefusal(const SWireRefusal &r, uint8_t *out, size_t room);
size_t WriteWireBcast(const SWireBcast &b, uint8_t *out, size_t room);
size_t WriteWireFailureRequest(const SWireFailureRequest &r, uint8_t *out, size_t room);
size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, uint8_t *out, size_t room);
size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, uint8_t *out, size_t room);
size_t WriteWireJoinRequest(const SWireJoinRequest &j, std::vector<uint8_t> *out);
size_t WriteWireLeaveRequest(const SWireLeaveRequest &l, std::vector<uint8_t> *out);
size_t WriteWireStateRequest(const SWireStateRequest &s, std::vector<uint8_t> *out);
size_t WriteWireVote(const SWireVote &v, std::vector<uint8_t> *out);
size_t WriteWireRefusal(const SWireRefusal &r, std::vector<uint8_t> *out);
size_t WriteWireBcast(const SWireBcast &b, std::vector<uint8_t> *out);
size_t WriteWireFailureRequest(const SWireFailureRequest &r, std::vector<uint8_t> *out);
size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, std::vector<uint8_t> *out);
size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, std::vector<uint8_t> *out);
// The 28-byte header at out (which has room for it), its mLength as given; the header's
// own routing bits then changed in place.
void WriteWireHeader(uint8_t *out, const SWireHeader &h, size_t length);
void WriteWireMGInfo(uint8_t *out, uint16_t mgInfo);

// ---- readers (each also checks the header's type)
bool ReadWireHeader(const uint8_t *data, size_t length, SWireHeader *out);
bool ReadWireJoinRequest(const uint8_t *data, size_t length, SWireJoinRequest *out);
bool ReadWireLeaveRequest(const uint8_t *data, size_t length, SWireLeaveRequest *out);
bool ReadWireStateRequest(const uint8_t *data, size_t length, SWireStateRequest *out);
bool ReadWireRefusal(const uint8_t *data, size_t length, SWireRefusal *out);
bool ReadWireVote(const uint8_t *data, size_t length, SWireVote *out);
bool ReadWireBcast(const uint8_t *data, size_t length, SWireBcast *out);
bool ReadWireFailureRequest(const uint8_t *data, size_t length, SWireFailureRequest *out);
bool ReadWireChangeAttrRequest(const uint8_t *data, size_t length, SWireChangeAttrRequest *out);
bool ReadWireAnnouncementRequest(const uint8_t *data, size_t length, SWireAnnouncementRequest *out);

#endif
