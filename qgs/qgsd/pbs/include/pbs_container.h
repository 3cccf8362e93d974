// The group broadcast layer's message and its holder. Every message one grsvd sends to
// another is a 16-byte head (the 14-byte PBMessageHeader, the upper layer's type, the
// sender's code level) and a payload, in one buffer that a reference-counted PBContainer
// owns; caches, pending slots, jobs and send tracking share the container, each holding
// one reference, and the last release frees it.
//
// Byte layout of the head (offsets from the start of the message):
//    0  u16 domain.nodeNum        2  u16 domain.nodeIncarnation
//    4  u16 group.groupNum        6  u16 group.groupIncarnation
//    8  u16 sequenceNumber       10  u16 lowWaterMark
//   12  u8  ackFlag: bits 7-6 byte order (0 big, 0x80 little), bits 5-0 EPBAckFlag
//   13  u8  messageType (EPBMessageType)
//   14  u8  mgMessageHeader (the upper layer's type of the payload)
//   15  u8  daemonReleaseLevel (the sender's numeric code level)
//   16  payload
// Every multi-byte field, of the head and of the payload, is little-endian whatever the
// mark of byte 12 says: a sender writes little-endian and marks it so, a receiver keeps
// the mark as it came and converts nothing. The fields are read and written byte by
// byte, so nothing depends on this host's order. One thread.
#ifndef PBS_CONTAINER_H
#define PBS_CONTAINER_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_codelevel.h>
#include <grsv_values.h>

class TraceStream;

typedef NodeId DomainId;

inline constexpr unsigned kPBHeaderLength = 16;
inline constexpr unsigned kPBPayloadLength = 10224; // a message is at most 10240 bytes
inline constexpr NodeNum kWildCardDomainId = 0xFFFF;

enum EPBEndianType : uint8_t { PB_BIG_ENDIAN = 0, PB_LITTLE_ENDIAN = 128 };

enum EPBAckFlag : uint8_t {
    kUnusedAckType = 0,
    kType1 = 1,
    kResponseRequired = 2,
    kNoAck = 3,
    kAckRequired = 4,
    kNackableBroadcast = 5,
    kSticky = 6,
    kSend = 7,
};

enum EPBMessageType : uint8_t {
    kAck = 0,
    kGimeMessage = 1,
    kMetagroupBroadcast = 2,
    kSupplicantBroadcast = 3,
    kMetagroupMessage = 4,
    kSupplicantMessage = 5,
    kNack = 6,
    kPing = 7,
    kPingResponse = 8,
    kRecover = 9,
    kSelectiveARQ = 10,
    kSolicitRecover = 11,
};

enum EPBNackReasonCodes : uint32_t {
    kPBNameServerNack = 0,
    kPBUnknownDomain = 1,
    kPBUnknownGroup = 2,
    kPBUnknownMessageType = 3,
    kPBNotGroupLeader = 4,
    kPBUnknownACKFlag = 5,
    kPBYoureNotInMyGroup = 6,
    kPBImAPotatoe = 7,
    kPBImBacklevel = 8,
    kPBYouAreBacklevel = 9,
};

// Why a group leader waits for acknowledgements.
enum EPBAckReason : int { kNotExpectingAcks = 0, kType4Broadcast = 1, kAckHack = 2, kInternalSync = 3 };
// Which nodes a broadcast goes to.
enum EPBToWhom : int { kToAllNodes = 0, kToMissingACKs = 1, kToUnsyncedNodes = 2 };
// The meta-group layer's choice between pbs_send and pbs_submit; this layer never reads it.
enum EPBReliability : int { kReliable = 0, kBestEffort = 1 };

// The trace names ("ACK", ..., "SOLICIT-RECOVER"; null for another value), of the NACK
// reasons ("NameServerNack", ...; null for another value) and of the ack reasons (the
// enumerator names; null for another value).
const char *pbMessageTypeName(unsigned type);
const char *pbNackReasonName(uint32_t reason);
const char *pbAckReasonName(int reason);
// "MessageType=<n>" for an unknown type, else the name.
TraceStream &operator<<(TraceStream &ts, EPBMessageType type);
// The enumerator name, or "UNKNOWN(<n>)".
TraceStream &operator<<(TraceStream &ts, EPBAckReason reason);
// "type-<n>".
TraceStream &operator<<(TraceStream &ts, EPBAckFlag flag);

// Byte 12 of the head: byte order and acknowledgement mode.
struct PBEndianAckFlag {
    uint8_t value;

    EPBEndianType getEndianType() const { return static_cast<EPBEndianType>(value & 0xC0); }
    void setEndianType(EPBEndianType e) { value = static_cast<uint8_t>((value & 0x3F) | (e & 0xC0)); }
    EPBAckFlag getAckFlag() const { return static_cast<EPBAckFlag>(value & 0x3F); }
    void setAckFlag(EPBAckFlag f) { value = static_cast<uint8_t>((value & 0xC0) | (f & 0x3F)); }
    operator EPBEndianType() const { return getEndianType(); }
    operator EPBAckFlag() const { return getAckFlag(); }
    PBEndianAckFlag &operator=(EPBAckFlag f)
    {
        setAckFlag(f);
        return *this;
    }
    bool operator==(EPBAckFlag f) const { return getAckFlag() == f; }
    bool operator!=(EPBAckFlag f) const { return getAckFlag() != f; }
};
static_assert(sizeof(PBEndianAckFlag) == 1);

// A broadcast flag that wants every receiver's acknowledgement.
inline bool pbWantsAcks(EPBAckFlag f)
{
    return f == kResponseRequired || f == kAckRequired || f == kNackableBroadcast;
}

// Bytes 0 to 13 of the head. Assignment copies the 14 bytes as they are (the flag byte
// with its byte-order bits).
struct PBMessageHeader {
    uint8_t ids[12]; // domain, group, sequenceNumber, lowWaterMark
    PBEndianAckFlag ackFlag;
    uint8_t messageType;

    DomainId domain() const { return DomainId(get16(0), get16(2)); }
    void setDomain(const DomainId &d)
    {
        set16(0, d.nodeNum);
        set16(2, d.nodeIncarnation.GetValue());
    }
    GroupId group() const;
    void setGroup(const GroupId &g)
    {
        set16(4, g.groupNum);
        set16(6, g.groupIncarnation.GetValue());
    }
    SequenceNum sequenceNumber() const { return SequenceNum(get16(8)); }
    void setSequenceNumber(SequenceNum s) { set16(8, s.GetValue()); }
    SequenceNum lowWaterMark() const { return SequenceNum(get16(10)); }
    void setLowWaterMark(SequenceNum s) { set16(10, s.GetValue()); }
    EPBMessageType type() const { return static_cast<EPBMessageType>(messageType); }

    uint16_t get16(unsigned offset) const { return static_cast<uint16_t>(ids[offset + 1] << 8 | ids[offset]); }
    void set16(unsigned offset, uint16_t v)
    {
        ids[offset] = static_cast<uint8_t>(v);
        ids[offset + 1] = static_cast<uint8_t>(v >> 8);
    }
};
static_assert(sizeof(PBMessageHeader) == 14);
static_assert(offsetof(PBMessageHeader, ackFlag) == 12);
static_assert(offsetof(PBMessageHeader, messageType) == 13);

// The head of every message; the payload follows it in the same buffer.
struct PBMessageBuffer {
    PBMessageHeader pbMessageHeader;
    uint8_t mgMessageHeader;
    uint8_t daemonReleaseLevel;
};
static_assert(sizeof(PBMessageBuffer) == kPBHeaderLength);
static_assert(offsetof(PBMessageBuffer, mgMessageHeader) == 14);
static_assert(offsetof(PBMessageBuffer, daemonReleaseLevel) == 15);

// A NACK's payload: the reason, then the refused message's 14-byte header as it came;
// bytes 18 and 19 carry nothing.
inline constexpr unsigned kPBNackPayloadLength = 20;

class PBContainer {
public:
    // A buffer of payloadLength + 16 + trailerRoom bytes, not zeroed; marked
    // little-endian, the current code level in byte 15 and codeLevel, one reference.
    // A buffer that cannot be had ends the daemon ("message != 0").
    explicit PBContainer(unsigned payloadLength);
    // Requires the count 0 ("refcount == 0"); frees the buffer.
    virtual ~PBContainer();
    PBContainer(const PBContainer &) = delete;
    PBContainer &operator=(const PBContainer &) = delete;

    void IncrementReferenceCount();
    // The last release destroys the container.
    void DecrementReferenceCount();

    uint8_t *PayloadAddr() const { return reinterpret_cast<uint8_t *>(message) + kPBHeaderLength; }
    PBMessageHeader &header() const { return message->pbMessageHeader; }
    unsigned WireLength() const { return payloadLength + kPBHeaderLength; }
    // endianType := the byte-order bits of byte 12; nothing is converted.
    void DecodeEndianness() { endianType = message->pbMessageHeader.ackFlag.getEndianType(); }

    // A little-endian payload word; false when the payload is too short.
    bool payloadU32(unsigned offset, uint32_t *out) const;
    void setPayloadU32(unsigned offset, uint32_t v);
    uint16_t payloadU16(unsigned offset) const;
    void setPayloadU16(unsigned offset, uint16_t v);

    // A received message of length bytes in the buffer: payloadLength := length - 16 and
    // the byte order recorded. False, changing nothing, for fewer than 16 bytes or more
    // than the buffer's payload capacity allows.
    bool TakeReceived(unsigned length);
    unsigned Capacity() const { return capacity; }

    // The node the layer received the message from, as the reliable messaging library
    // named it (never on the wire): what the upper layers check a sender against.
    // kNoSourceNode for a message this daemon made.
    NodeNum SourceNode() const { return sourceNode; }
    void SetSourceNode(NodeNum node) { sourceNode = node; }
    static constexpr NodeNum kNoSourceNode = 0xFFFF;

    PBMessageBuffer *message;
    unsigned payloadLength;
    CodeLevel codeLevel;
    EPBEndianType endianType;
    int refcount;

    static long numberOfPBContainersConstructed;
    static long numberOfPBContainersDestructed;
    // Bytes kept after every payload for the reliable messaging library's trailer: its
    // largest (140) until the layer's start-up asks the library.
    static unsigned trailerRoom;

private:
    unsigned capacity; // payload bytes the buffer holds
    NodeNum sourceNode = kNoSourceNode;
};

// The message-type byte of the container's head.
inline EPBMessageType pbMessageType(const PBContainer *c)
{
    return c->message->pbMessageHeader.type();
}

// "Container at <address> (D=... G=... HWM=... LWM=... ...)": the message's head as the
// layer's trace lines show it.
TraceStream &operator<<(TraceStream &ts, const PBContainer *c);

#endif
