// The messages daemons of different nodes send one another: fixed-width records in this
// daemon's byte order (little-endian, said in every fragment), cut into fragments of at
// most one datagram. Readers check every length and offset against the bytes received.
#ifndef RESMOND_PFMT_H
#define RESMOND_PFMT_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t PFMT_HEADER = 48;
constexpr uint32_t PFMT_DATA_MAX = 4024;              // data and handles of one fragment
constexpr uint32_t PFMT_FRAGMENT_MAX = PFMT_HEADER + PFMT_DATA_MAX;
constexpr uint32_t PFMT_HANDLE_ENTRY = 24;
constexpr uint32_t PFMT_HANDLES_ALONE = 167;          // entries of a fragment with no data
constexpr uint32_t PFMT_SAMI_HANDLES = 200;
constexpr uint8_t PFMT_VERSION = 1, PFMT_LITTLE_ENDIAN = 2, PFMT_TO_ONE = 1, PFMT_TO_ALL = 2;
enum pfmt_kind : uint8_t { PFMT_COMMAND = 1, PFMT_RESPONSES = 2, PFMT_SAMI = 3, PFMT_REJECT = 4 };

struct pfmt_header {
    uint8_t version;
    uint8_t byte_order;
    uint8_t addressing;
    uint8_t kind;
    uint32_t seq;            // of the sending send message block
    uint64_t incarnation;    // of the sending daemon
    uint32_t index;          // of the sending send message block
    uint16_t frag_no;        // 1 for the first
    uint16_t frag_count;
    uint32_t data_len;       // data from offset 48
    uint16_t handle_at;      // from the fragment's start; 0 when none
    uint16_t handle_count;
    uint16_t immed_state;    // command fragments: the receiver sets TRK_IMMED_STATE
    uint8_t unused[14];
};
static_assert(sizeof(pfmt_header) == 48);
static_assert(offsetof(pfmt_header, incarnation) == 8 && offsetof(pfmt_header, index) == 16 &&
              offsetof(pfmt_header, frag_no) == 20 && offsetof(pfmt_header, data_len) == 24 &&
              offsetof(pfmt_header, handle_at) == 28 && offsetof(pfmt_header, immed_state) == 32);

// The peer command's header; the locale, identity, target list and manager command parts
// follow in that order.
struct pfmt_command {
    uint16_t class_id;
    uint16_t flags;          // tracking flags 0x4, 0x8, 0x2000, 0x4000; bits 28-31 as 8-11
    uint8_t kind;
    uint8_t version;         // the client's protocol version
    uint16_t header_len;     // 32
    uint32_t target_count;
    uint32_t four;
    uint32_t locale_len;
    uint32_t identity_len;
    uint32_t target_len;     // 2 x targets rounded up to 8
    uint32_t rm_len;         // a multiple of 8
};
static_assert(sizeof(pfmt_command) == 32);
static_assert(offsetof(pfmt_command, kind) == 4 && offsetof(pfmt_command, target_count) == 8 &&
              offsetof(pfmt_command, locale_len) == 16 && offsetof(pfmt_command, rm_len) == 28);
constexpr uint16_t PFMT_CMD_FLAGS = 0x0004 | 0x0008 | 0x2000 | 0x4000;

// One entry of a command's handle area.
struct pfmt_handle {
    uint32_t header;         // the resource handle, 20 bytes
    uint32_t id[4];
    uint16_t target;
    uint16_t flags;
};
static_assert(sizeof(pfmt_handle) == PFMT_HANDLE_ENTRY);

// The trailer at the end of every response record made for a peer.
struct pfmt_trailer {
    uint32_t index;          // the originating send message block on the receiver
    uint32_t seq;
    uint32_t entry;          // handle list entry answered, else 0
    uint16_t flags;          // 0x1 last for the entry or command, 0x2 node id follows
    uint16_t zero;
    uint64_t node_id;
};
static_assert(sizeof(pfmt_trailer) == 24 && offsetof(pfmt_trailer, node_id) == 16);

// The first fragment's data of a match-set result.
struct pfmt_sami {
    uint32_t status;
    uint32_t index;
    uint32_t seq;
    uint32_t operation;
    uint64_t node_id;
};
static_assert(sizeof(pfmt_sami) == 24 && offsetof(pfmt_sami, node_id) == 16);

// The data of a reject.
struct pfmt_reject {
    uint32_t one;
    uint32_t index;
    uint32_t seq;
    uint16_t class_id;
    uint8_t kind;
    uint8_t zero;
};
static_assert(sizeof(pfmt_reject) == 16);

// What a fragment's header says, checked against the bytes received: 0 when it is one,
// else why not (the message is a bad one).
enum pfmt_check : int {
    PFMT_OK = 0,
    PFMT_SHORT = 1,       // below a header, or above a fragment
    PFMT_FOREIGN = 2,     // version or byte order not ours
    PFMT_NUMBERS = 3,     // fragment number 0 or past the count
    PFMT_DATA = 4,        // data beyond the bytes received
    PFMT_HANDLES = 5,     // handle area outside, before the data's end, or misaligned
};
// entry: bytes of one handle area entry (24 for commands, 20 for match-set results).
int pfmt_check_fragment(const uint8_t *fragment, uint32_t length);

#endif
