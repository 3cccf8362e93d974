// The bytes of grsvd's daemon-to-daemon group messages, apart from the protocols that
// fill and consume them: plain records in, bytes out, and back. SDaemonMessage gathers
// the records from a group and a protocol; the tests and the fuzz target use this layer
// directly. Integers are in the writer's byte order; every item after a variable-length
// one starts on a 4-byte boundary; readers check each length and count against the bytes
// that remain, with arithmetic that cannot wrap.
#ifndef GRSV_DAEMON_WIRE_H
#define GRSV_DAEMON_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include <grsv_daemon_message.h>
#include <grsv_provider.h>

// The message level this daemon writes.
constexpr uint16_t kSuppWireLevel = 10;
constexpr size_t kWireHeaderBytes = sizeof(SRequestHeader2);
constexpr size_t kWireJoinRequestBytes = sizeof(supp_join_request_msg2);
constexpr size_t kWireBcastFixedBytes = sizeof(supp_protocol_bcast2);
// A vote's sections start at 48; the 4 bytes after its fixed fields are spare, so that a
// vote without sections is 52 bytes long.
constexpr size_t kWireVoteSectionsAt = 48;
constexpr size_t kWireVoteFixedBytes = 52;
// A refusal's providers start at 188; its length carries spare bytes (see WireRefusalSize).
constexpr size_t kWireRefusalProvidersAt = 188;

// The routing bits of mMGInfo.
enum ESuppMGinfo : uint16_t {
    kSuppMsgGoingToGL = 1,
    kSuppMsgIsBcast = 16,
    kSuppMsgBcastType2 = 32,
    kSuppMsgBcastType3 = 64,
};

// The vote's contents bits.
enum EVoteMsgContents : uint32_t {
    kVoteHasNormal = 1,
    kVoteHasStateValue = 2,
    kVoteHasPBM = 4,
    kVoteHasFailures = 8,
};

struct SWireHeader {
    uint16_t mgInfo = 0;
    uint16_t version = kSuppWireLevel;
    uint16_t type = 0;
    uint16_t length = 0; // the writers fill it
    uint16_t request = 0;
    uint16_t node = 0;
    uint32_t sequence = 0; // low 16 bits significant
    uint32_t stateLevel = 0;
    SProviderId proposer;
};

// A counted byte string. A reader's points into the message it read.
struct SWireValue {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
};

using SWireAttributes = std::array<uint8_t, sizeof(InternalAttributes2)>;

struct SWireJoinRequest {
    SWireHeader header;
    SWireAttributes attributes{};
};

// The group information of a join refusal.
struct SWireRefusal {
    SWireHeader header;
    int32_t whyRefused = 0;
    bool goodAttributes = false; // false: the attributes are written as 0x30 bytes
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

// One failed member of a failure block or request: its reason, a code (0 in a block)
// and its daemon-form id.
struct SWireFailure {
    int32_t reason = 0;
    int32_t code = 0;
    SProviderId id;
};

// A failing-provider request to the leader: the header, an i32 count, then per member an
// i32 reason and its daemon-form id (12 bytes).
struct SWireFailureRequest {
    SWireHeader header;
    std::vector<SWireFailure> failures;
};
constexpr size_t kWireFailureRequestEntryBytes = 12;

// The failure block of a broadcast: an i32 count, then per member i32 reason, i32 code
// and the daemon-form id (16 bytes, each at a 4-byte place).
constexpr size_t kWireFailureEntryBytes = 16;
// The block's size, or kMaxDaemonMessageBytes + 1 when it cannot fit a message.
size_t WireFailureBlockSize(size_t count);
// Writes the block at out; the position after it.
uint8_t *WriteWireFailureBlock(const std::vector<SWireFailure> &failures, uint8_t *out);
// Reads a block from the length bytes at data: false when the count is negative or its
// entries do not fit; *used is the block's size.
bool ReadWireFailureBlock(const uint8_t *data, size_t length, std::vector<SWireFailure> *out, size_t *used);
size_t WriteWireFailureRequest(const SWireFailureRequest &r, std::vector<uint8_t> *out);
bool ReadWireFailureRequest(const uint8_t *data, size_t length, SWireFailureRequest *out);
// The protocol's failure block entries, through its FillLeaveInfo (daemon form); false
// when it does not write count entries.
bool WireFailuresOf(SVProtocol *protocol, int count, std::vector<SWireFailure> *out);
// The 28-byte header at out, with length as its mLength (the request writers' own).
void WriteWireHeaderAt(const SWireHeader &h, size_t length, uint8_t *out);

// A protocol broadcast and the blocks this daemon reads and writes: membership, proposed
// state value, provider message, source state, expel, failure, announcement, attributes.
// The leave block is refused by both sides.
struct SWireBcast {
    static constexpr uint32_t kKnownContents = kBcastHasMembership | kBcastHasStateValue | kBcastHasPBM |
                                               kBcastHasSourceState | kBcastHasExpelInfo | kBcastHasFailureInfo |
                                               kBcastHasAnnouncementInfo | kBcastHasChangeAttrInfo;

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
    // the single-value blocks
    SWireValue proposedState, pbm, sourceState;
    // kBcastHasExpelInfo (grsv_expel_wire.h)
    uint32_t expelPhase = 0;
    std::vector<SProviderId> expelled;
    SWireValue expelFlag;
    // kBcastHasFailureInfo
    std::vector<SWireFailure> failures;
    // kBcastHasAnnouncementInfo
    std::vector<SProviderId> announced;
    // kBcastHasChangeAttrInfo: the proposed attributes' flat form
    SWireAttributes changeAttributes{};
};

// The requests of the attribute change and of the responsiveness announcement
// (grsv_attr_wire.cpp).
struct SWireChangeAttrRequest {
    SWireHeader header;
    SWireAttributes attributes{};
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
};
struct SWireAnnouncementRequest {
    SWireHeader header;
    int32_t responseRC = 0;
};
size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, std::vector<uint8_t> *out);
size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, std::vector<uint8_t> *out);
bool ReadWireChangeAttrRequest(const uint8_t *data, size_t length, SWireChangeAttrRequest *out);
bool ReadWireAnnouncementRequest(const uint8_t *data, size_t length, SWireAnnouncementRequest *out);
// The 28-byte header at out (which has room for it) with the message length given.
void WriteWireHeader(uint8_t *out, const SWireHeader &h, size_t length);

// The message's size; 0 when it would pass kMaxDaemonMessageBytes (or, for a broadcast,
// asks for a block this layer does not write).
size_t WireBcastSize(const SWireBcast &b);
size_t WireVoteSize(const SWireVote &v);
size_t WireRefusalSize(const SWireRefusal &r);

// The writers replace out with the whole message (its header's length set) and return
// its size, or 0 (out empty) when the size function says 0.
size_t WriteWireJoinRequest(const SWireJoinRequest &j, std::vector<uint8_t> *out);
size_t WriteWireRefusal(const SWireRefusal &r, std::vector<uint8_t> *out);
size_t WriteWireVote(const SWireVote &v, std::vector<uint8_t> *out);
size_t WriteWireBcast(const SWireBcast &b, std::vector<uint8_t> *out);

// The readers take length bytes at data; false when anything does not fit, a count is
// negative or the header's mLength is not length. The values point into data.
bool ReadWireHeader(const uint8_t *data, size_t length, SWireHeader *out);
bool ReadWireJoinRequest(const uint8_t *data, size_t length, SWireJoinRequest *out);
bool ReadWireRefusal(const uint8_t *data, size_t length, SWireRefusal *out);
bool ReadWireVote(const uint8_t *data, size_t length, SWireVote *out);
bool ReadWireBcast(const uint8_t *data, size_t length, SWireBcast *out);

#endif
