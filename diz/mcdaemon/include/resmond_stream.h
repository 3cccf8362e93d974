// The byte-stream reader and writer of every client and resource manager connection.
// Every message starts with its u32 total length and an 8-byte prefix; the reader asks
// for the prefix first and then for exactly the rest, so it never reads into the next
// message. The writer gathers a chain's pieces into writev calls of up to 1024 pieces
// and resumes a partial write inside the piece where it stopped.
#ifndef RESMOND_STREAM_H
#define RESMOND_STREAM_H

#include <stdint.h>

#include <zt.h>

#include "resmond_xcb.h"

// The largest message a client or a resource manager may send.
constexpr uint32_t RSM_STREAM_MAX = 64u << 20;
constexpr int RSM_STREAM_UNCONVERTIBLE = -2;
constexpr int RSM_STREAM_OVER_BUDGET = -3;
// What a buffer grows to at once for a declared length: beyond it, only as bytes come.
constexpr uint32_t RSM_STREAM_EAGER = 64u << 10;

// Asked before a reader's buffer grows by `more` bytes: false refuses the growth.
struct rsm_stream_budget {
    bool (*grow)(void *owner, uint32_t more);
    void *owner;
};

// Reads toward one whole message into *buffer (512 bytes made when null), *held counting
// the bytes it holds. The buffer grows for the declared length at once up to
// RSM_STREAM_EAGER, beyond that by doubling as the bytes fill it, so that a sender holds
// what it sent, never what it declared. conversion, when given, receives whether the
// message is in the other byte order (it is then converted when whole).
// Returns 1 when a whole message is held (the caller resets *held after using it), 0 when
// more input is needed, -1 when the stream ended or broke; a length word below 8 or above
// max_length is -1 before anything is allocated for it; RSM_STREAM_UNCONVERTIBLE (-2)
// when a whole message of the other byte order could not be converted (its offsets or
// codes are wrong: the caller treats it as malformed); RSM_STREAM_OVER_BUDGET (-3) when
// the budget, when given, refused a growth. kind and label name the message in the
// message trace.
int read_stream_soc(int fd, char **buffer, uint32_t *buffer_size, uint32_t *held, int *conversion,
                    int kind, uint32_t label, uint32_t max_length, const rsm_stream_budget *budget = nullptr);

// Writes the queued chains in order: 0 when the queue is empty, 1 when the descriptor
// takes no more now, -1 when the connection is broken. A written chain leaves the queue
// and is freed, unless it is to be kept. Another failure is fatal.
int write_stream_soc(int fd, rsm_xcb_queue *queue, uint32_t label);

// Creates a listening UNIX-domain stream socket at path with the given mode and watches
// it for reading with handler (argument: its descriptor). Failures are fatal.
void make_Unix_server(const char *path, void (*handler)(uint32_t), unsigned mode);

struct rsm_ced;
// 0 when the handle names a known class (and, in management domain scope, a known node),
// else 0x3002C with, when ced is given, the error detail of message 2610-350 in the
// command's locale. *class_id gets the handle's class id in every case.
int check_resource_handle(const zt_resource_handle_t *handle, uint16_t *class_id, rsm_ced **ced,
                          const struct rsm_ctb *command);

#endif
