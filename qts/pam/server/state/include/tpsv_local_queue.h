// The per-network local queues: the packets that the daemon addressed to one of its own
// adapters, each with the bytes it was built with, so that the reader checks them as it
// checks packets from outside. Each queue hangs off its network's server_state
// (receive_buffer_queue). Main thread only.
#ifndef TPSV_LOCAL_QUEUE_H
#define TPSV_LOCAL_QUEUE_H

#include <tpsv_types.h>

struct packet_str;

// Packets waiting in each network's local queue; always the queue's length.
extern int numberOfInserts[TPSV_MAX_OFFSETS];

// Creates the network's queue when it has none (an allocated network only: unused
// offsets share one placeholder record).
void local_queue_create(int offset);
// Appends a packet of size bytes (the queue owns it from now on). The network must have
// a queue.
void local_queue_insert(int offset, packet_str *packet, int size);
// Takes the oldest packet (the caller owns it, ccst_free) and its size; null when empty.
packet_str *local_queue_take(int offset, int *size);
// Sets every offset's count from the queue its network holds now: the queues travel with
// the networks when they change offset, the counts stay by offset.
void local_queue_recount();
// Frees every packet still in the offset's receive_buffer_queue, destroys the queue and
// sets the field to null; nothing when there is no queue.
void local_queue_delete(int offset);

#endif
