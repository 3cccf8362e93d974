// The meta-group messages: how each one sits in a broadcast-layer container (head bytes
// 13 to 15, then the payload), their builders and the checks receivers apply. The one
// place the meta-group wire format is fixed.
//
//   head  0-12 broadcast header (4-7 the group id), 13 EPBMessageType, 14 MGLayer::EMGMessageType,
//         15 the sender's code level
//   insert phase 1   u16 M, u16 N, M u16 old nodes (leader's list order), N u16 new nodes
//                    (strictly ascending), in group 0 also N u16 incarnations
//   delete (4 and 9) u16 leader after the delete, u16 N, N u16 nodes ascending
//   group dump       u32 83, u32 node id, 4 bytes not read, u16 R, R records of 24 bytes
//                    (u32 group id, 17 bytes name with its NUL, u8 amIGL, u16 seqNum)
//
// Every u16 is little-endian, written and read byte by byte. A received message is read
// only inside its payloadLength; a failed check traces and returns false, never ends the
// daemon. Fatal assertions guard containers this daemon built. One thread.
#ifndef GRSV_MG_MESSAGES_H
#define GRSV_MG_MESSAGES_H

#include <stdint.h>

#include <grsv_meta_group.h>

namespace MGWire {
constexpr unsigned kP1Counts = 4;     // M, N
constexpr unsigned kDeleteHead = 4;   // leader, N
constexpr unsigned kDumpHead = 14;    // name-server head (12), R
constexpr unsigned kDumpCountAt = 12; // R
constexpr unsigned kDumpRecord = 24;
// Inside one record.
constexpr unsigned kRecGroupId = 0, kRecName = 4, kRecNameSize = 17, kRecAmIGL = 21, kRecSeqNum = 22;
} // namespace MGWire


// "MGLayer::EMGMessageType(" n "):" then "MGLayer::kInsertRequest" ... or "Undefined ".
TraceStream &operator<<(TraceStream &ts, MGLayer::EMGMessageType t);
std::ostream &operator<<(std::ostream &os, MGLayer::EMGMessageType t);
// True for 0 to 9.
Boolean sanityCheck(MGLayer::EMGMessageType t);
// False (traced) for a null container or one without a buffer; for a null buffer.
Boolean sanityCheck(const PBContainer *c);
Boolean sanityCheck(const PBMessageBuffer *b);
// Byte 14 of a container that passes sanityCheck (else the daemon ends).
MGLayer::EMGMessageType mgMessageType(const PBContainer *c);
// Byte 13, for reading and overwriting.
uint8_t *pbMessageTypeByte(PBContainer *c);

// Payload sizes (16-bit arithmetic, as on the wire).
uint16_t MGInsertBcastP1MessageSize(const GroupId &group, uint16_t m, uint16_t n);
uint16_t MGDeleteMessageSize(uint16_t n);
uint16_t MGGroupDumpMessageSize(uint16_t r);

// A zero-filled container of that payload with bytes 13 and 14 set, one reference the
// caller owns (released after sending). An allocation failure ends the daemon.
PBContainer *MGCreateMessage(uint16_t size, MGLayer::EMGMessageType mgType, EPBMessageType pbType);

// The messages without payload.
PBContainer *MGInsertRequestBuild();
PBContainer *MGInsertCommitBuild();
PBContainer *MGInsertAbortMGBuild();
PBContainer *MGDeleteRequestBuild();
PBContainer *MGDeleteDoneBuild();
PBContainer *MGIAmNotGLBuild();
// The leader's insert phase 1 of the group: empties its insertion list, makes the new
// nodes' entries (removeOnAbort set, known to the broadcast layer), settles their insert
// requests in the per-node table (group 0: writes their incarnations instead).
PBContainer *MGInsertBcastP1Build(MGGroup *group);
// The leader's delete of the group's deletion list: empties it, tells the group object,
// marks voluntary leavers removeOnAbort and sets protocolInProgress (metagroupProtocol,
// kAckedDelete with a voluntary leaver). In group 0 each node leaves every meta group.
PBContainer *MGDeleteBuild(MGGroup *group);
// Every dumpable meta group of this daemon; bytes 0 to 11 are the name server's to fill.
// A group whose name passes 16 characters is left out, traced.
PBContainer *MGGroupDumpBuild();

// The checks: sizes from the message's own counts against payloadLength, byte 13.
Boolean MGTestMessageLengthAndType(const PBContainer *c, uint16_t length, EPBMessageType pbType);
Boolean MGInsertBcastP1SanityCheck(const PBContainer *c);
Boolean MGDeleteSanityCheck(const PBContainer *c);
// Also refuses a record whose name has no NUL within its 17 bytes.
Boolean MGGroupDumpSanityCheck(const PBContainer *c);
Boolean MGInsertRequestSanityCheck(const PBContainer *c);
Boolean MGInsertCommitSanityCheck(const PBContainer *c);
Boolean MGInsertAbortMGSanityCheck(const PBContainer *c);
Boolean MGDeleteRequestSanityCheck(const PBContainer *c);
Boolean MGDeleteDoneSanityCheck(const PBContainer *c);
Boolean MGIAmNotGLSanityCheck(const PBContainer *c);

// The incarnation a group-0 insert phase 1 lists for this daemon's node, or
// SequenceNum::NaN when it lists none. The container must pass the phase-1 check.
SequenceNum MGMyIncarnation(const PBContainer *c);

// The name server's delete of a node: it leaves every meta group of this daemon. The
// group-0 delete builder calls it for each deleted node.
void MGDealWithCrashedNode(NodeNum node);

// Readers of a checked message (offsets inside the payload).
struct MGInsertP1View {
    uint16_t m, n;
    uint16_t oldNode(uint16_t i) const;
    uint16_t newNode(uint16_t i) const;
    uint16_t incarnation(uint16_t i) const; // group 0 only
    const PBContainer *c;
};
// Null-safe: false (nothing read) when the phase-1 check fails.
Boolean MGReadInsertP1(const PBContainer *c, MGInsertP1View &v);
struct MGDeleteView {
    uint16_t leader, n;
    uint16_t node(uint16_t i) const;
    const PBContainer *c;
};
Boolean MGReadDelete(const PBContainer *c, MGDeleteView &v);

// One group-dump record in place.
class MGGroupDump {
public:
    explicit MGGroupDump(const uint8_t *record) : r(record) {}
    GroupId groupId() const;
    const char *name() const; // NUL within the record (the check saw to it)
    Boolean amIGL() const;
    SequenceNum seqNum() const;

private:
    const uint8_t *r;
};

#endif
