// The heartbeat records: the latest HEART_BEAT of each network, which the heartbeating
// thread (tpsv_rsock.h) and the network's module repeat between the main thread's own
// heartbeats.
#ifndef TPSV_HEARTBEAT_INFO_H
#define TPSV_HEARTBEAT_INFO_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include <tpsv_packet_format.h>
#include <tpsv_types.h>

// The latest HEART_BEAT of a network, which the heartbeating thread repeats. The main
// thread rewrites msg only under lock, with pseudo_lock set; the heartbeating thread
// takes a copy with heartbeat_info_copy, which skips a record being rewritten, so no
// half-written packet is ever sent. msg holds the header, at most 24 bytes of body and,
// in realm mode, the signature before the body (up to 128 bytes with the key types
// there are: a signed heartbeat with its grace body passes 100 bytes).
constexpr int TPSV_HB_UNSIGNED_MAX = 100;
constexpr int TPSV_HB_RECORD_SIZE = TPSV_HB_UNSIGNED_MAX + 128;
struct heartbeat_info {
    std::atomic<int> is_valid;
    std::atomic<int> pseudo_lock;
    std::atomic<uint32_t> num_sent;
    std::atomic<uint32_t> num_errors;
    std::atomic<uint32_t> num_passes;
    std::atomic<uint32_t> num_sent_between_main_thread;
    char msg[TPSV_HB_RECORD_SIZE];
    std::mutex lock;
};
extern heartbeat_info heartbeat_info_array[TPSV_MAX_OFFSETS];

void initialize_heartbeat_info_array();
// Records a HEART_BEAT that the main thread sends on the network (a packet of another
// kind, over 100 bytes without its signature or with a signature over 128 bytes is an
// internal error). When its group, version or origin
// differs from the stored one, or none is stored, it replaces the record (valid on IP
// networks only) and the module of its sending adapter repeats it from now on.
void fill_heartbeat_info(int offset, const packet_str *packet);
// Stops the repetition on the network: its module stops heartbeating and the record is
// no longer valid. Without an offset: every network in use, and all 16 records.
void disable_heartbeat_info(int offset);
void disable_heartbeat_info();
void main_thread_sending_a_heartbeat(int offset);
// For the heartbeating thread: copies a valid record that is not being rewritten into
// out (TPSV_HB_RECORD_SIZE bytes) and its size; false otherwise.
bool heartbeat_info_copy(int offset, char *out, int *size);

#endif
