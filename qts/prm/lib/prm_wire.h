// The datagram formats of the reliable messaging library: the 16-byte header, the two
// forms of the signature trailer and the dynamic-node trailer. Only MsgType travels in
// network order; the other header fields and the trailers are in the sender's order,
// which MsgType's byte-order mark tells (this host writes 0x0800, little-endian).
#ifndef PRM_WIRE_H
#define PRM_WIRE_H

#include <cstddef>
#include <cstdint>

namespace prm {

//  0 MsgType (network order)  2 Length  4 SrcNode  6 DestNode  8 ConnNbr
// 10 PresumedNxt  12 SeqNbr1  14 SeqNbr2
struct Hdr {
    uint16_t MsgType;
    int16_t Length;
    int16_t SrcNode;
    int16_t DestNode;
    int16_t ConnNbr;
    uint16_t PresumedNxt;
    uint16_t SeqNbr1;
    uint16_t SeqNbr2;
};
static_assert(sizeof(Hdr) == 16, "message header");
static_assert(offsetof(Hdr, PresumedNxt) == 10 && offsetof(Hdr, SeqNbr2) == 14, "header offsets");

constexpr int kHdrSize = 16;

// MsgType: the type in bits 0-3, flags above.
enum : uint16_t {
    kDATA = 1,
    kDATAACK = 2,
    kSYN = 4,
    kSYNACK = 8,
    kRexmit = 0x0010,     // transmit argument only: the retransmission form
    kHB = 0x0040,         // transmit argument only (dynamic nodes): heartbeat
    kHBACK = 0x0080,      // transmit argument only: heartbeat acknowledgement
    kSecExt = 0x0100,     // a signature trailer follows the data
    kDrcMsg = 0x0200,     // a dynamic-node trailer ends the data
    kOrderMask = 0x0C00,  // the sender's byte-order mark
    kOrderMark = 0x0800,  // this host's
    kNoAck = 0x4000,
    kOOB = 0x8000,
};

constexpr int16_t kAnyNode = 0x7FFF;
constexpr int16_t kDrcNodeField = static_cast<int16_t>(0xFFF0);

// Signature trailer header:  0 MsgVer  2 MsgFlag  4 SecKeyVer  8 SecMsgTime
struct SecTrailerHdr {
    uint16_t MsgVer;
    uint16_t MsgFlag;
    uint32_t SecKeyVer;
    uint32_t SecMsgTime;
};
static_assert(sizeof(SecTrailerHdr) == 12, "signature trailer header");

// The short form (MsgVer 1): the header and 8 signature bytes, counted in Length.
struct SecTrailerShort {
    SecTrailerHdr h;
    uint8_t signature[8];
};
static_assert(sizeof(SecTrailerShort) == 20, "short signature trailer");

// The cluster form (MsgVer 2): the header, signLength, then signLength (<= 124)
// signature bytes, not counted in Length: it starts at offset Length.
constexpr int kMaxSignature = 124;
struct SecTrailer {
    SecTrailerHdr h;
    uint32_t signLength;
    uint8_t signature[kMaxSignature];
};
static_assert(sizeof(SecTrailer) == 140, "cluster signature trailer at most");
static_assert(offsetof(SecTrailer, signature) == 16, "signature offset");

constexpr int kMaxTrailer = 140;
constexpr uint16_t kSecVerShort = 1, kSecVerCluster = 2;
constexpr uint16_t kSecFlagSecured = 1;

// Dynamic-node trailer, the last 32 bytes of the Length bytes:
//  0 Version  1 SessionState  2 Spare  4 Flags  6 ClientToken  8 SrcNodeID
// 16 SrcSessId  24 DstSessId
struct DrcTrailer {
    uint8_t Version;
    uint8_t SessionState;
    uint16_t Spare;
    uint16_t Flags;
    uint16_t ClientToken;
    uint64_t SrcNodeID;
    uint64_t SrcSessId;
    uint64_t DstSessId;
};
static_assert(sizeof(DrcTrailer) == 32, "dynamic-node trailer");
static_assert(offsetof(DrcTrailer, SrcNodeID) == 8 && offsetof(DrcTrailer, DstSessId) == 24, "trailer offsets");

constexpr uint16_t kDrcFlagHB = 1, kDrcFlagHBACK = 2;

} // namespace prm

#endif
