// The daemon-to-daemon group message of grsvd as the group protocols use it: its builders,
// readers and broadcast contents (a stand-in: the message layer replaces it). A message is
// a 28-byte header and a body in the sender's byte order; in a protocol broadcast each
// block starts on a 4-byte boundary. Readers take every block and count from inside the
// message's own length: a message that does not fit is dropped and counted, never trusted.
#ifndef GRSV_DAEMON_MESSAGE_H
#define GRSV_DAEMON_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <grsv_group_attributes.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>

class SGroup;
class SVProtocol;
struct SWireHeader;

// The contents bits of a protocol broadcast: which blocks follow its fixed part, in
// this order.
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

// The header every daemon message opens with (offsets in the static_asserts).
struct SRequestHeader2 {
    uint16_t mMGInfo;  // routing bits
    uint16_t mVersion; // message level
    uint16_t mType;    // SDaemonMessage::ESDaemonMsgType
    uint16_t mLength;  // whole message, header included
    uint16_t mRequest; // ESSuppRequestTypes
    uint16_t mNode;    // sending daemon
    uint32_t sequence_number; // protocol token: sequence in the low 16 bits
    uint32_t group_state_level;
    InternalProviderId2 proposer;
};
static_assert(sizeof(SRequestHeader2) == 28);
static_assert(offsetof(SRequestHeader2, mLength) == 6);
static_assert(offsetof(SRequestHeader2, sequence_number) == 12);
static_assert(offsetof(SRequestHeader2, proposer) == 20);

// Phases and time limit of a request or broadcast (6 bytes, padded to 8).
struct SRequestControlInfo {
    uint16_t gs_num_phases; // 1 one phase, 2 N phases
    uint16_t gs_phase_number;
    uint16_t timeLimit;     // seconds
    uint16_t pad;
};
static_assert(sizeof(SRequestControlInfo) == 8);

// A join request: the header and the attributes the joiner asks for.
struct supp_join_request_msg2 {
    SRequestHeader2 rHeader;
    InternalAttributes2 gAttributes;
};
static_assert(sizeof(supp_join_request_msg2) == 176);
static_assert(offsetof(supp_join_request_msg2, gAttributes) == 28);

// An attribute change request: the header, the proposed attributes, the phases and the
// time limit of the change.
struct supp_change_attr_request_msg2 {
    SRequestHeader2 rHeader;
    InternalAttributes2 gAttributes;
    uint16_t numPhases;
    uint16_t timeLimit; // seconds
};
static_assert(sizeof(supp_change_attr_request_msg2) == 180);
static_assert(offsetof(supp_change_attr_request_msg2, numPhases) == 176);

// A responsiveness announcement request: the header (its proposer the announced
// provider) and the new result.
struct supp_announcement_request_msg2 {
    SRequestHeader2 rHeader;
    int32_t responseRC; // non-zero: the client answers
};
static_assert(sizeof(supp_announcement_request_msg2) == 32);

// The fixed part of a protocol broadcast; the blocks of bcastContents follow at 52.
struct supp_protocol_bcast2 {
    SRequestHeader2 bHeader;
    SRequestControlInfo bControl;
    uint32_t summaryCode;
    int32_t currentDefault; // SVote::ESuppVoteValue
    uint32_t protocolState; // SVProtocol state bits
    uint32_t bcastContents; // ESuppBcastContents
};
static_assert(sizeof(supp_protocol_bcast2) == 52);
static_assert(offsetof(supp_protocol_bcast2, summaryCode) == 36);
static_assert(offsetof(supp_protocol_bcast2, bcastContents) == 48);

// The fixed part of the membership block: the attributes, then currCount current and
// newCount changing daemon-form ids, then, aligned, the current state value (u32 length
// and bytes).
struct SMsgMemberList2 {
    InternalAttributes2 gAttributes;
    int32_t currCount;
    int32_t newCount;
};
static_assert(sizeof(SMsgMemberList2) == 156);

// The biggest message one broadcast may carry (what the broadcast layer accepts).
constexpr size_t kMaxDaemonMessageBytes = 10240;

class SDaemonMessage : public GSTopObject {
public:
    enum ESDaemonMsgType : uint16_t {
        kJoinRequestMsg = 0,
        kLeaveRequestMsg = 1,
        kExpelRequestMsg = 2,
        kFailingProviderMsg = 3,
        kVoteSubmissionMsg = 10,
        kAnnouncementRequestMsg = 11,
        kJoinRefusalMsg = 12,
        kPrimeGroupInfoMsg = 13,
        kFirstPhaseBcastMsg = 14,
        kNPhaseBcastMsg = 15,
        kApprovedBcastMsg = 16,
        kRejectedBcastMsg = 17,
        kOnePhaseBcastMsg = 18,
        kWeAreGroupLeaderMsg = 19,
        kMetaGroupInsertMsg = 20,
        kMetaGroupDeleteMsg = 21,
        kChangeAttrRequestMsg = 22,
    };

    // An outgoing message for a protocol; the proposer's id goes into the header.
    SDaemonMessage(ESDaemonMsgType type, SGroup *group, SVProtocol *protocol, const SProtocolToken &token,
                   SVSuppMember *proposer);
    // An outgoing message with only the group (the join refusal).
    explicit SDaemonMessage(SGroup *group);
    // An incoming one: false (and the group's count of dropped messages up) when the
    // header does not fit the length bytes at data or its mLength disagrees with length.
    static bool Read(SGroup *group, const uint8_t *data, size_t length, SDaemonMessage **out);
    ~SDaemonMessage();

    // The create operations lay out the message and return its size in bytes; 0 when it
    // would exceed kMaxDaemonMessageBytes.
    int CreateJoinRequest(const SGroupAttributes *attributes);
    int CreateChangeAttrRequest(const SGroupAttributes *attributes, uint16_t phases, uint16_t timeLimit);
    int CreateAnnouncementRequest(int result);
    int CreateFailureRequest(int count, const ESuppFailureReasons *reasons, const SProviderId *ids);
    int CreateExpelRequest(int count, uint16_t phases, uint16_t timeLimit, int reason, const SProviderId *ids,
                           uint16_t deactivatePhase, const STSuppNames *deactivateFlag);
    // A join refusal (kJoinRefusalMsg) for the joiner with the protocol's error.
    int RefuseJoinRequest(const SProviderId *joiner, const SProtocolToken &token, ESVProtocolErrors error);
    // A daemon's merged vote on the protocol's running phase (kVoteSubmissionMsg): the
    // header, then the vote's flat form (SVote::Flatten).
    int CreateVoteSubmission(const SVote &vote);
    // typeOrRequest is the protocol type; the header carries the request type for it.
    int CreateProtocolBcast(int typeOrRequest, uint32_t contents, uint32_t protocolState, int memberCount,
                            int announcementCount, int deactivateFlagLength);

    // The group leader's handlers of requests.
    void HandleJoinRequest();
    void HandleExpelRequest();
    // A daemon's failing-provider request: each named provider of the sender's node fails.
    void HandleFailureRequest();
    void HandleAnnouncementRequest();
    // An attribute change of another daemon's provider: the leader's own copy, handed to
    // that provider's record.
    void HandleChangeAttrRequest();

    // Readers of a received broadcast. Each returns false (the message then dropped and
    // counted) when a block or count does not fit the bytes left.
    // The empty protocol of a first-phase or one-phase broadcast, with its phases, time
    // limit, state, summary code and token from the broadcast; null when unreadable.
    SVProtocol *UpdateProtocol();
    bool HandleFirstPhaseBroadcast();
    bool UpdateProtocolMembership(SVProtocol *protocol);
    // The position after the flat attributes, or null.
    const uint8_t *UpdateProtocolAttributes(SVProtocol *protocol);
    bool UpdateProtocolFailures(SVProtocol *protocol);
    bool UpdateProtocolExpel(SVProtocol *protocol);
    bool UpdateProtocolResponsiveness(SVProtocol *protocol);
    bool UpdateProtocolTimeOut(SVProtocol *protocol);
    bool UpdateProtocolSourceState(SVProtocol *protocol);

    ESDaemonMsgType GetType() const { return type; }
    const uint8_t *GetBytes() const;
    int GetLength() const;

    // The next message of the group's queue it waits in (the queues link their own).
    SDaemonMessage *nextMessage = nullptr;

private:
    // The header of a message this daemon writes for the protocol.
    struct SWireHeader header(uint16_t mgInfo, uint16_t request) const;

    ESDaemonMsgType type = kJoinRequestMsg;
    SGroup *group = nullptr;       // not owned

    SVProtocol *protocol = nullptr; // not owned
    SProtocolToken token;
    SProviderId proposerId;
    std::vector<uint8_t> bytes;
};

#endif
