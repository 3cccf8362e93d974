// The name-server messages: the type words, every body's byte layout, the payload size of
// each type, and the checks a received message passes before any handler reads it. The
// one place the name server's wire format is fixed.
//
// A name-server message is a broadcast-layer container of type 3 (broadcast in the name
// server's meta group) or 5 (to one node) whose payload opens with a u32 type word (an
// ASCII letter); the body follows. Each layout below is written from the payload start, the
// type word included, so its offsets are the wire's. Fields are in the sender's host order
// (little-endian here) and nothing is converted; the bodies are copied out of the payload,
// never read in place, so no alignment is assumed. A fixed-size message carries 4 bytes
// after its body that nobody reads (the in-memory pair is 8 bytes on the 32-bit platform),
// counted in its size: the sizes are those of kNsPayloadSize, never a sizeof.
//
// Group-0 containers of type 2 are the meta-group messages of the name server's own meta
// group (insert phase 1, commit, delete, takeover phase 2), in the meta group's layouts.
#ifndef GRSV_NS_MESSAGES_H
#define GRSV_NS_MESSAGES_H

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include <pbs_container.h>
#include <grsv_values.h>

class TraceStream;
struct FFDCID;

namespace NsMsg {
// The type word of a name-server payload.
enum ENsMsgType : uint32_t {
    kLookup = 'L',
    kLookupResponse = 'R',
    kUpdate = 'U',
    kDelete = 'D',
    kProclaim = 'P',
    kGrovel = 'G',
    kMyLeaderIs = 'M',
    kAbort = 'A',
    kInsertPhase1 = 'I', // only as an abort's broadcastType, never as a word
    kDumpStateV1 = 'S',
    kDieDomainDie = 'X',
    kDumpState = 's',
    kTakeOverPhase1 = 'T',
    kTakeOverPhase2 = 'O', // travels as a meta-group message, never as a word
    kTakeOverCommit = 'C',
};
} // namespace NsMsg

// "NsMsg::ENsMsgType(71):kGrovel"; another value "...:Undefined ".
TraceStream &operator<<(TraceStream &ts, NsMsg::ENsMsgType t);

// A failure identifier: 42 characters and the NUL.
inline constexpr unsigned kFFDCIDSize = 43;
// A sender below this code level carries no failure identifier.
inline constexpr uint8_t kFFDCLevel = 5;

#pragma pack(push, 1)

// The identities as they travel: node or group number, then incarnation (u16 each).
struct NsWireId {
    uint16_t num;
    uint16_t inc;
};
static_assert(sizeof(NsWireId) == 4);

//  0 u32 word ('L' or 'R')  4 i32 lookupType  8 u16 GL  10 gid  14 two unused  16 u32 rc
// 20 name, NUL, then 11 bytes unused: name length + 32.
struct NsLookupMsg {
    uint32_t nsMsgType;
    int32_t lookupType;
    uint16_t GL;
    NsWireId gid;
    uint8_t pad[2];
    uint32_t rc;
};
static_assert(offsetof(NsLookupMsg, lookupType) == 4 && offsetof(NsLookupMsg, GL) == 8);
static_assert(offsetof(NsLookupMsg, gid) == 10 && offsetof(NsLookupMsg, rc) == 16);
static_assert(sizeof(NsLookupMsg) == 20); // the name's offset

//  0 word  4 gid  8 u16 seqNum  10 name, NUL, 5 unused: name length + 16.
struct NsUpdateMsg {
    uint32_t nsMsgType;
    NsWireId gid;
    uint16_t seqNum;
};
static_assert(offsetof(NsUpdateMsg, gid) == 4 && offsetof(NsUpdateMsg, seqNum) == 8 && sizeof(NsUpdateMsg) == 10);

//  0 word  4 gid  8 name, NUL, 5 unused: name length + 14.
struct NsDeleteMsg {
    uint32_t nsMsgType;
    NsWireId gid;
};
static_assert(offsetof(NsDeleteMsg, gid) == 4 && sizeof(NsDeleteMsg) == 8);

//  0 word  4 domainId  8 u16 seqNum (highWaterMark)  10 two unused  12 i32 domainSize
// 16 ffdc_id (43 with its NUL)  59 one unused  60 four unused: 64.
struct NsProclaimMsgWithFFDC {
    uint32_t nsMsgType;
    NsWireId domainId;
    uint16_t seqNum;
    uint8_t pad[2];
    int32_t domainSize;
    char ffdc_id[kFFDCIDSize];
    uint8_t pad2[1];
    uint8_t unused[4];
};
static_assert(offsetof(NsProclaimMsgWithFFDC, domainId) == 4 && offsetof(NsProclaimMsgWithFFDC, seqNum) == 8);
static_assert(offsetof(NsProclaimMsgWithFFDC, domainSize) == 12 && offsetof(NsProclaimMsgWithFFDC, ffdc_id) == 16);
static_assert(sizeof(NsProclaimMsgWithFFDC) == 64);

//  0 word  4 u16 incarnationNumber  6 four unused: 10.
struct NsGrovelMsg {
    uint32_t nsMsgType;
    uint16_t incarnationNumber;
    uint8_t unused[4];
};
static_assert(offsetof(NsGrovelMsg, incarnationNumber) == 4 && sizeof(NsGrovelMsg) == 10);

//  0 word  4 domainId  8 u16 myIncarnationNumber  10 u16 seqNum  12 four unused: 16.
struct NsMyLeaderIsMsg {
    uint32_t nsMsgType;
    NsWireId domainId;
    uint16_t myIncarnationNumber;
    uint16_t seqNum;
    uint8_t unused[4];
};
static_assert(offsetof(NsMyLeaderIsMsg, domainId) == 4 && offsetof(NsMyLeaderIsMsg, myIncarnationNumber) == 8);
static_assert(offsetof(NsMyLeaderIsMsg, seqNum) == 10 && sizeof(NsMyLeaderIsMsg) == 16);

//  0 word  4 u32 broadcastType ('I' or 'T')  8 four unused: 12.
struct NsAbortMsg {
    uint32_t nsMsgType;
    uint32_t broadcastType;
    uint8_t unused[4];
};
static_assert(offsetof(NsAbortMsg, broadcastType) == 4 && sizeof(NsAbortMsg) == 12);

//  0 word  4 sender  8 newDomainId  12 four unused: 16.
struct NsTakeOverPhase1Msg {
    uint32_t nsMsgType;
    NsWireId sender;
    NsWireId newDomainId;
    uint8_t unused[4];
};
static_assert(offsetof(NsTakeOverPhase1Msg, sender) == 4 && offsetof(NsTakeOverPhase1Msg, newDomainId) == 8);
static_assert(sizeof(NsTakeOverPhase1Msg) == 16);

//  0 word  4 sender (not filled)  8 four unused: 12. The head's domain names the new domain.
struct NsTakeOverCommitMsg {
    uint32_t nsMsgType;
    NsWireId sender;
    uint8_t unused[4];
};
static_assert(offsetof(NsTakeOverCommitMsg, sender) == 4 && sizeof(NsTakeOverCommitMsg) == 12);

//  0 word  4 one unused  5 ffdc_id (43)  48 four unused: 52.
struct NsDieDomainDieMsgWithFFDC {
    uint32_t nsMsgType;
    uint8_t base[1];
    char ffdc_id[kFFDCIDSize];
    uint8_t unused[4];
};
static_assert(offsetof(NsDieDomainDieMsgWithFFDC, ffdc_id) == 5 && sizeof(NsDieDomainDieMsgWithFFDC) == 52);

//  0 word 'S'  4 sender  8 four unused  12 u16 records  14 records of 24 (the meta group's
// group dump; its byte 14 stays 7): 14 + 24 R.
struct NsDumpStateV1Msg {
    uint32_t nsMsgType;
    NsWireId sender;
    uint8_t unused[4];
    uint16_t numberOfRecords;
};
static_assert(offsetof(NsDumpStateV1Msg, sender) == 4 && offsetof(NsDumpStateV1Msg, numberOfRecords) == 12);
static_assert(sizeof(NsDumpStateV1Msg) == 14);

// The current dump, offsets from the body (payload offset 4): 0 u16 numberOfGroups
// 2 u16 firstGroupOffset (8, or 0 with no group)  4 u16 version (0)  6 u16 reserved, then
// entries of 12 bytes from 8 and the names, NUL-terminated, in entry order, without gaps:
// 4 + 8 + 12 n + the names.
struct NsDumpStateHeader {
    uint16_t numberOfGroups;
    uint16_t firstGroupOffset;
    uint16_t version;
    uint16_t reserved;
};
static_assert(offsetof(NsDumpStateHeader, firstGroupOffset) == 2 && sizeof(NsDumpStateHeader) == 8);

// The current dump's first 12 payload bytes: the type word 's' and the header.
struct NsDumpStateMsg {
    uint32_t nsMsgType;
    NsDumpStateHeader header;
};
static_assert(offsetof(NsDumpStateMsg, header) == 4 && sizeof(NsDumpStateMsg) == 12);

// One entry: 0 gid  4 u16 seqNum  6 u16 bit 0 IamGL  8 u16 nameOffset  10 u16 nextGroupOffset.
struct NsDumpStateGroup {
    NsWireId groupId;
    uint16_t seqNum;
    uint16_t flags;
    uint16_t nameOffset;
    uint16_t nextGroupOffset;
};
static_assert(offsetof(NsDumpStateGroup, seqNum) == 4 && offsetof(NsDumpStateGroup, nameOffset) == 8);
static_assert(offsetof(NsDumpStateGroup, nextGroupOffset) == 10 && sizeof(NsDumpStateGroup) == 12);

#pragma pack(pop)

inline constexpr unsigned kNsWordSize = 4;
inline constexpr unsigned kNsDumpStateBodyAt = kNsWordSize;

// The payload size of a fixed-size type, the fixed part plus the trailing bytes of a named
// one ("name length +"), or 0 for a word that is no received type (73, 79, any other).
// A dump's minimum is its header (14 old, 12 current): the rest depends on its counts.
unsigned NsPayloadSize(uint32_t word);
// The offset of a named type's name (lookup 20, update 10, delete 8), else 0.
unsigned NsNameOffset(uint32_t word);

// What the checks made of a received container.
enum ENsVerdict : int {
    kNsMessage = 0,   // a name-server message: its word is a received type, its size whole
    kNsMetaGroup = 1, // a group-0 meta-group message (1, 2, 4 or 9) passing its checks
    kNsDropped = 2,   // dropped (traced at level 2, counted)
};
struct NsChecked {
    ENsVerdict verdict;
    uint32_t word;  // kNsMessage
    uint8_t mgType; // kNsMetaGroup
};

// The checks before any handler: byte 15 within 1 to 10 (no level from the wire reaches
// SetCodeLevel's assertion); type 3 or 5 with a payload of its type's size at least, a
// named type's NUL within it, a dump's counts and offsets within it; type 2 with header
// byte 1, 2, 4 or 9 passing the meta group's checks (so MGMyIncarnation never asserts).
// Anything else is traced at level 2 ("Invalid ENsMsgType enum", "Invalid mgMessageHeader ",
// "Invalid pbMessageHeader.messageType ", a short payload...) and counted. Reads only
// inside payloadLength; null-safe.
NsChecked NsCheckIncoming(NodeNum source, const PBContainer *c);
// The messages the checks have dropped since the start.
unsigned long NsDroppedCount();

// A body copied out of a checked container's payload (the type word included); the checks
// saw to it that the payload holds sizeof(T) bytes.
template <typename T> T NsBody(const PBContainer *c)
{
    T body;
    memcpy(&body, c->PayloadAddr(), sizeof body);
    return body;
}

// The name of a checked named message (inside the payload, NUL-terminated).
const char *NsMessageName(const PBContainer *c);

// A failure identifier as a receiver takes it: empty from a sender below level 5 or when
// the 43 bytes hold no NUL. out receives at most 43 bytes with the NUL.
void NsReadFFDC(const char (&field)[kFFDCIDSize], uint8_t senderLevel, char (&out)[kFFDCIDSize]);
// The failure identifier of a checked die or proclaim, read as NsReadFFDC reads it: gkTRUE
// with *ffdc set when there is a non-empty one, else gkFALSE and *ffdc left alone.
Boolean get_FFDC_from_NsDieMsg(const NsDieDomainDieMsgWithFFDC &msg, const PBContainer *c, FFDCID *ffdc);
Boolean get_FFDC_from_NsProclaimMsg(const NsProclaimMsgWithFFDC &msg, const PBContainer *c, FFDCID *ffdc);

// "Id=" node "." incarnation ("Nil" when absent) into buf (at least 100 bytes: at most 99
// characters and the NUL are written); returns buf.
char *getDomainIdString(const NodeId &id, char *buf);

#endif
