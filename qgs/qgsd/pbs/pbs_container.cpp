// The broadcast message holder and the trace form of its head. The buffer is one byte
// array with room after the payload for the reliable messaging library's trailer; the
// container dies with its last reference.
#include <pbs_container.h>

#include <new>

#include <grsv_trace.h>

// The difference between this count and the next is the number of containers alive.
long PBContainer::numberOfPBContainersConstructed = 0;
long PBContainer::numberOfPBContainersDestructed = 0;
// Read when a container is built, so a change affects only containers constructed later.
unsigned PBContainer::trailerRoom = 140; // the signing build's, the larger

namespace {

// Larger payloads are refused before the sum could wrap.
constexpr unsigned kLargestPayload = 1u << 30;

// Indexed by the message type's value, so the names must stay in the order of the type numbers.
const char *const kTypeNames[] = {"ACK",  "GIME",     "MG-BCAST", "SUPP-BCAST", "MG-MSG", "SUPP-MSG",
                                  "NACK", "PING",     "PING-RSP", "RECOVER",    "ARQ",    "SOLICIT-RECOVER"};
const char *const kNackNames[] = {"NameServerNack",    "UnknownDomain",  "UnknownGroup",   "UnknownMessageType",
                                  "NotGroupLeader",    "UnknownACKFlag", "YoureNotInMyGroup", "ImAPotatoe",
                                  "kPBImBacklevel",    "kPBYouAreBacklevel"};
// pbAckReasonName checks against a literal 4, which has to grow with this table.
const char *const kAckReasonNames[] = {"kNotExpectingAcks", "kType4Broadcast", "kAckHack", "kInternalSync"};

} // namespace

// Null for a type outside the table; the stream operator then prints the number instead.
const char *pbMessageTypeName(unsigned type)
{
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : nullptr;
}

const char *pbNackReasonName(uint32_t reason)
{
    return reason < sizeof kNackNames / sizeof kNackNames[0] ? kNackNames[reason] : nullptr;
}

const char *pbAckReasonName(int reason)
{
    return reason >= 0 && reason < 4 ? kAckReasonNames[reason] : nullptr;
}

TraceStream &operator<<(TraceStream &ts, EPBMessageType type)
{
    if (const char *name = pbMessageTypeName(type))
        return ts << name;
    return ts << "MessageType=" << static_cast<unsigned>(type);
}

TraceStream &operator<<(TraceStream &ts, EPBAckReason reason)
{
    if (const char *name = pbAckReasonName(reason))
        return ts << name;
    return ts << "UNKNOWN(" << static_cast<int>(reason) << ")";
}

TraceStream &operator<<(TraceStream &ts, EPBAckFlag flag)
{
    return ts << "type-" << static_cast<unsigned>(flag);
}

// The group number sits in the two bytes at offset 4 of the header and its incarnation in the two
// at offset 6.
GroupId PBMessageHeader::group() const
{
    GroupId g;
    g.groupNum = get16(4);
    g.groupIncarnation = get16(6);
    return g;
}

// The new container starts with one reference, which belongs to its creator. The original length
// is kept as capacity, the limit for a later TakeReceived.
PBContainer::PBContainer(unsigned length)
    : message(nullptr), payloadLength(length), endianType(PB_LITTLE_ENDIAN), refcount(1), capacity(length)
{
    codeLevel = gCodeLevel;
    // A payload above the limit and a failed allocation both leave message null, and the assertion
    // below catches either.
    if (length <= kLargestPayload)
        message = reinterpret_cast<PBMessageBuffer *>(new (std::nothrow) uint8_t[length + kPBHeaderLength + trailerRoom]);
    HA_ASSERT(message != 0);
    // Only the mark is set of byte 12: the sender fills bytes 0 to 14.
    message->pbMessageHeader.ackFlag.value = PB_LITTLE_ENDIAN;
    message->daemonReleaseLevel = static_cast<uint8_t>(codeLevel.GetCodeLevel());
    ++numberOfPBContainersConstructed;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Container at " << static_cast<const void *>(this)
                 << " allocated, refcount = 1" << endl;
}

PBContainer::~PBContainer()
{
    // Deletion is meant to come from DecrementReferenceCount; a direct delete with references left
    // fails here.
    HA_ASSERT(refcount == 0);
    ++numberOfPBContainersDestructed;
    // The cast restores the type the buffer was allocated as, which delete[] requires.
    delete[] reinterpret_cast<uint8_t *>(message);
    message = nullptr;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Container at " << static_cast<const void *>(this) << " deleted"
                 << endl;
}

void PBContainer::IncrementReferenceCount()
{
    ++refcount;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Container at " << static_cast<const void *>(this)
                 << ", ++refcount = " << refcount << endl;
}

void PBContainer::DecrementReferenceCount()
{
    --refcount;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Container at " << static_cast<const void *>(this)
                 << ", --refcount = " << refcount << endl;
    // The trace line comes first because the object may be gone after this. Callers must not touch
    // the container again unless they hold another reference.
    if (refcount == 0)
        delete this;
}

bool PBContainer::payloadU32(unsigned offset, uint32_t *out) const
{
    // Testing the offset first keeps the subtraction from wrapping, which a sum of offset and 4
    // could do. With a payload of 6 bytes, offset 2 is accepted and 3 is refused.
    if (offset > payloadLength || payloadLength - offset < 4)
        return false;
    const uint8_t *p = PayloadAddr() + offset;
    uint32_t v = 0;
    // The lowest byte comes first whatever the host's byte order or the address's alignment: bytes
    // 1, 2, 0, 0 give 513.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << 8 * i;
    *out = v;
    return true;
}

void PBContainer::setPayloadU32(unsigned offset, uint32_t v)
{
    // A write outside the payload is a caller's error and asserts, whereas payloadU32 reports a
    // short payload with false.
    HA_ASSERT(offset <= payloadLength && payloadLength - offset >= 4);
    uint8_t *p = PayloadAddr() + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> 8 * i);
}

uint16_t PBContainer::payloadU16(unsigned offset) const
{
    HA_ASSERT(offset <= payloadLength && payloadLength - offset >= 2);
    const uint8_t *p = PayloadAddr() + offset;
    // Bytes 1 and 2 in that order give 2 * 256 + 1 = 513.
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

void PBContainer::setPayloadU16(unsigned offset, uint16_t v)
{
    HA_ASSERT(offset <= payloadLength && payloadLength - offset >= 2);
    uint8_t *p = PayloadAddr() + offset;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool PBContainer::TakeReceived(unsigned length)
{
    // length covers header and payload. The first test keeps the subtraction from wrapping, and
    // the second refuses more payload than the buffer was built for. A refusal leaves the
    // container unchanged.
    if (length < kPBHeaderLength || length - kPBHeaderLength > capacity)
        return false;
    payloadLength = length - kPBHeaderLength;
    DecodeEndianness();
    return true;
}

TraceStream &operator<<(TraceStream &ts, const PBContainer *c)
{
    ts << "Container at " << static_cast<const void *>(c);
    // A null pointer can be traced; only the address is printed then.
    if (c == nullptr || c->message == nullptr)
        return ts;
    const PBMessageBuffer *m = c->message;
    const PBMessageHeader &h = m->pbMessageHeader;
    ts << " (D=" << h.domain() << " G=" << h.group() << " HWM=" << h.sequenceNumber()
       << " LWM=" << h.lowWaterMark();
    // The acknowledgement type is left out when the header marks it as unused.
    if (h.ackFlag.getAckFlag() != kUnusedAckType)
        ts << " Type-" << h.ackFlag.getAckFlag();
    const unsigned order = h.ackFlag.getEndianType();
    if (order == PB_BIG_ENDIAN)
        ts << " BigEndian";
    else if (order != PB_LITTLE_ENDIAN)
        ts << " Endian-" << order;
    ts << " " << h.type() << " DRL=" << static_cast<unsigned>(m->daemonReleaseLevel);
    // The meta-group message type is printed only for the two meta-group kinds.
    if (h.messageType == kMetagroupBroadcast || h.messageType == kMetagroupMessage) {
        ts << " MGMsgType=" << static_cast<unsigned>(m->mgMessageHeader);
    } else if (h.messageType == kNack) {
        // The reason is read only when the payload holds it.
        uint32_t reason = 0;
        // A NACK whose payload is shorter than four bytes is traced without a reason; an unknown
        // reason is shown as its number.
        if (c->payloadU32(0, &reason)) {
            if (const char *name = pbNackReasonName(reason))
                ts << "(" << name << ")";
            else
                ts << "(NackReason=" << reason << ")";
        }
    }
    if (c->payloadLength != 0)
        ts << " plLen=" << c->payloadLength;
    return ts << ")";
}
