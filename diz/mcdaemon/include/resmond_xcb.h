// The message buffer chain: the daemon's unit of output, one message as a list of pieces
// written with one writev, so that a message of many values leaves without being copied.
// A piece either owns its buffer (size above 0) or points at memory of its owner. Chains
// wait on {head, tail} queues linked through their first pointer.
#ifndef RESMOND_XCB_H
#define RESMOND_XCB_H

#include <stddef.h>
#include <stdint.h>

// Kinds of chain.
enum rsm_xcb_kind : uint8_t {
    XCB_CMDLIST = 0,
    XCB_MCMDLIST = 1,
    XCB_CLIENT_CMD = 4,
    XCB_CLIENT_RSP = 5,
    XCB_FROM_PEER = 6,
    XCB_ALL_PEERS = 7,
    XCB_TO_PEER = 8,
    XCB_PEER_RSP = 9,
    XCB_RM_RSP = 10,
    XCB_RM_CMD = 11,
};

// Flags of a chain.
constexpr uint8_t XCB_RECORDED = 0x1; // already in the message trace
constexpr uint8_t XCB_KEEP = 0x2;     // kept after writing, to be queued again

struct rsm_xcb_piece {
    uint32_t size;  // bytes of the buffer the chain owns, 0 when the piece points elsewhere
    void *addr;
    uint32_t len;   // bytes of the piece's data
};

struct rsm_xcb {
    uint32_t tag;      // XCB0
    rsm_xcb *next;     // in an output queue
    void *owner;       // command tracking block or send message block
    uint32_t total;    // message length
    uint32_t written;  // bytes of it already written
    uint8_t kind;
    uint8_t flags;
    uint16_t used;     // pieces in use
    uint16_t allocated;
    rsm_xcb_piece pieces[];
};

struct rsm_xcb_queue {
    rsm_xcb *head;
    rsm_xcb *tail;
};

constexpr unsigned XCB_MAX_PIECES = 32767;      // of one chain: its counts are 16-bit
constexpr uint32_t XCB_SIZE_NONE = 1;           // the piece gets no buffer
constexpr uint32_t XCB_SIZE_END = 0;            // the remaining pieces get none
constexpr uint32_t XCB_SIZE_REPEAT = 0xFFFFFFFF; // the last size for every remaining piece

// A new zero-filled chain of count pieces (1 to 32767, else an internal error), appended
// to queue when one is given. The variable arguments (uint32_t) are the buffer size of
// each piece in order: above 1 a buffer of that size, XCB_SIZE_NONE none, XCB_SIZE_END
// none for this and the rest, XCB_SIZE_REPEAT the last size given (512 when it was below
// 2) for this and the rest.
rsm_xcb *alloc_xcb(rsm_xcb_queue *queue, unsigned count, ...);
// Grows the chain to (allocated + more + 4) pieces; returns its new address (a chain on a
// queue must be taken off first).
rsm_xcb *realloc_xcb(rsm_xcb *chain, unsigned more);
// Frees the chain and every buffer it owns; counts it by kind.
void free_xcb(rsm_xcb *chain);
// Appends a chain to a queue.
void rsm_xcb_enqueue(rsm_xcb_queue *queue, rsm_xcb *chain);

#endif
