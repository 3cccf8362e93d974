// The versioned-update messages that the peers of an object set exchange inside their
// group's protocols: the 20-byte header every provider message starts with, the chunk of
// a data message (updates, type 1, and a manager's own types), the error message (type 2)
// that carries one node's cu_error_t, and the 12-byte group state. Numbers are in the
// sender's byte order (peers are one build), offsets count from the header's first byte,
// and one provider message is at most 2048 bytes.
//
// Every reader here takes bytes from another node: each length, count and offset is
// checked against the bytes received before use (never by arithmetic that can wrap), and
// a message that breaks the layout is refused by an RMOperError (EBADMSG), which the
// protocol treats as this node's failure. The functions keep no state of their own;
// Reassembly belongs to one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <cu_error.h>

namespace rmfg {

constexpr uint32_t kMsgMax = 2048;    // one provider message, and each object buffer
constexpr uint32_t kHeaderSize = 20;  // RMvuMsgHdr
constexpr uint32_t kChunkHead = 28;   // RMvuSendMsg before its data
constexpr uint32_t kChunkData = kMsgMax - kChunkHead; // 2020
constexpr uint32_t kErrorHead = 44;   // the error message before its arguments
constexpr uint32_t kArgSize = 12;     // one argument entry
constexpr uint32_t kGroupStateSize = 12;
constexpr uint32_t kTotalMax = 64u << 20; // the largest data message a node reassembles
constexpr uint32_t kNoNode = 0xFFFFFFFFu;   // "no node" in an error message's offset 20

enum : uint16_t { kTypeUpdates = 1, kTypeError = 2 };

// RMvuMsgHdr:  0 u8 0 | 1 u8 1 | 2 u16 type | 4 u32 length (whole provider message)
//              8 u32 sender's node number | 12 u64 sender's node id
struct __attribute__((packed)) MsgHeader {
    uint8_t zero;
    uint8_t one;
    uint16_t type;
    uint32_t length;
    uint32_t nodeNumber;
    uint64_t nodeId;
};
static_assert(sizeof(MsgHeader) == kHeaderSize, "header is 20 bytes");
static_assert(offsetof(MsgHeader, type) == 2 && offsetof(MsgHeader, length) == 4, "type, length");
static_assert(offsetof(MsgHeader, nodeNumber) == 8 && offsetof(MsgHeader, nodeId) == 12, "sender");

// RMvuSendMsg: 0 header (length = data size + 28) | 20 u32 total size | 24 u32 offset of
//              this chunk's data | 28 the data, 1 to 2020 bytes
struct __attribute__((packed)) ChunkHead {
    MsgHeader header;
    uint32_t totalSize;
    uint32_t offset;
};
static_assert(sizeof(ChunkHead) == kChunkHead, "chunk head is 28 bytes");
static_assert(offsetof(ChunkHead, totalSize) == 20 && offsetof(ChunkHead, offset) == 24, "chunk fields");

// The error message: 0 header | 20 u32 node whose message failed (-1: none) | 24 u32
// error id | 28 i32 message set | 32 i32 message number | 36 u16 FFDC id offset | 38 u16
// catalog offset | 40 u16 default message offset | 42 u16 argument count | 44 the
// arguments, 12 bytes each | then the present strings with their zero bytes: FFDC id,
// catalog, default message, string arguments in order. An offset of 0 is "none".
struct __attribute__((packed)) ErrorHead {
    MsgHeader header;
    uint32_t failedNode;
    uint32_t errorId;
    int32_t msgSet;
    int32_t msgNum;
    uint16_t ffdcOffset;
    uint16_t catalogOffset;
    uint16_t defaultOffset;
    uint16_t argCount;
};
static_assert(sizeof(ErrorHead) == kErrorHead, "error head is 44 bytes");
static_assert(offsetof(ErrorHead, failedNode) == 20 && offsetof(ErrorHead, errorId) == 24, "error ids");
static_assert(offsetof(ErrorHead, msgSet) == 28 && offsetof(ErrorHead, msgNum) == 32, "message");
static_assert(offsetof(ErrorHead, ffdcOffset) == 36 && offsetof(ErrorHead, argCount) == 42, "offsets");

// One argument: 0 u32 type | 4 the value, 8 bytes: int (types 0) in the first four,
// long and pointer (1, 6) and long long (2) in all eight, a double (3), a string (5) as
// the u32 offset of its text (0: null) in the first four; bytes not named are zero.
struct __attribute__((packed)) ErrorArg {
    uint32_t type;
    uint8_t value[8];
};
static_assert(sizeof(ErrorArg) == kArgSize && offsetof(ErrorArg, value) == 4, "argument entry");

// RMvuGrpState: 0 u16 12 | 2 u16 0 | 4 u64 the object set's version.
struct __attribute__((packed)) GroupState {
    uint16_t length;
    uint16_t zero;
    uint64_t version;
};
static_assert(sizeof(GroupState) == kGroupStateSize && offsetof(GroupState, version) == 4, "group state");

// The sender of a message, as its header names it.
struct Sender {
    uint32_t nodeNumber;
    uint64_t nodeId;
};

// What one provider message is, once its header was checked: the bytes are usable only
// when there are at least 20 and the header's length equals their number.
struct Message {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint16_t type = 0;
    Sender sender{};
};
// Reads the header of a provider message of length bytes. False (out untouched) when
// there are fewer than 20 or the header's length is another.
bool readMessage(const void *bytes, uint32_t length, Message *out);

// A group state value for version.
GroupState groupState(uint64_t version);
// The version of a group state value; false unless it is 12 bytes long.
bool readGroupState(const void *bytes, int32_t length, uint64_t *version);

// Builds the next chunk of data (size bytes) into buf (2048 bytes): the first chunk
// when first is set (header filled with type and the sender, offset 0), else the one
// after the chunk buf holds. Returns the chunk's length, header included; 0 when nothing
// remains (so 0 at once for size 0). The data must stay as it was between the calls.
uint32_t buildSendMsg(uint8_t *buf, uint16_t type, bool first, const void *data, uint32_t size,
                    const Sender &me);

// A data message put together from its chunks (accumulateMsg). A chunk is taken only
// when it is at least 28 bytes, its offset is 0 (a new message: total at most 64 MiB,
// the earlier one dropped) or the bytes gathered so far of a message begun by the same
// sender and type, and offset plus size stays within the total; anything else throws
// RMOperError ("RMVerUpdGbl::accumulateMsg", EBADMSG) and leaves the message as it was.
// A buffer that cannot be had throws RMOperError ("RMVerUpdGbl::accumulateMsg",
// "malloc").
class Reassembly {
public:
    // Adds the chunk; true when the message is whole.
    bool accumulateMsg(const Message &chunk);
    // A whole message's data, kept until the next first chunk or reset.
    bool whole() const { return itsActive && itsGathered == itsTotal; }
    bool active() const { return itsActive; }
    uint32_t gathered() const { return itsGathered; }
    uint32_t total() const { return itsTotal; }
    uint16_t type() const { return itsType; }
    const Sender &sender() const { return itsSender; }
    std::vector<uint8_t> &data() { return itsData; }
    void reset();

private:
    std::vector<uint8_t> itsData;
    bool itsActive = false;
    uint32_t itsTotal = 0;
    uint32_t itsGathered = 0;
    uint16_t itsType = 0;
    Sender itsSender{};
};

// Builds the error message of err into buf (2048 bytes), naming failedNode at offset 20
// (kNoNode: none); returns its length. A message that would pass 2048 bytes keeps every
// number and argument entry and cuts its strings, the default message first, then the
// string arguments from the last, then the catalog name and the FFDC id (each at a
// character's boundary and before a conversion the cut would split; one cut to nothing
// becomes absent). More arguments than fit (167) are dropped from the end.
uint32_t buildErrorMsg(uint8_t *buf, uint32_t failedNode, const cu_error_t *err, const Sender &me);

// A new error object (the caller releases it) from an error message whose header was
// checked (readMessage): strings copied, arguments rebuilt in their types (an argument
// count of 0 gives no arguments). A message that breaks the layout (too short for its
// arguments, an offset outside the string area, a string without its zero byte) throws
// RMOperError ("RMVerUpdGbl::convertMsgToError", EBADMSG); exhausted memory throws it
// naming "malloc" or "strdup".
cu_error_t *convertMsgToError(const Message &msg);

// The node number at offset 20 of an error message (kNoNode when none).
uint32_t failedNodeOf(const Message &msg);

} // namespace rmfg
