// The daemon's communication objects and its end: the set-up at start-up (local queues,
// daemon socket, client listener, connectivity table, key area, signal thread, heartbeat
// records) and their take-down; the heartbeat records that the heartbeating thread
// repeats; and the one exit path that every stop goes through. (The per-network local
// queues that carry the packets the daemon sends itself are tpsv_local_queue.h's.)
#ifndef TPSV_COMM_H
#define TPSV_COMM_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include <tpsv_local_queue.h>
#include <tpsv_packet.h>
#include <tpsv_types.h>

// ---- set-up ---------------------------------------------------------------------------

// Start-up (once, before the dispatch loop): a local queue for every network, the daemon
// socket on HB_SOCKET, the client listener, the connectivity table, the key area, the
// descriptor wait object, the signal thread (exit status 8 when it cannot be started)
// and cleared heartbeat records.
void initialize_communications();
// A network added by a refresh: its local queue and counters.
void initialize_communications(int offset);
// Destroys the connectivity table, the daemon socket and the client listener.
void terminate_communications();
// The lowest offset of a non-IP network (16 when none): the networks below it are the
// connectivity table's IP networks, which it is told when update is set.
int initialize_nonIP_communications(int update);
void destroy_nonIP_communications();

// ---- heartbeat records ------------------------------------------------------------------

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

// ---- the end ------------------------------------------------------------------------------

// The exit path; never returns. Unless HB_DONT_DISABLE_ADAPTERS_ON_EXIT is "YES" it
// disables every enabled local adapter (message 895) and waits a second; then it closes
// the communication objects and the security component, stops the log thread and the
// signal thread and records TS_STOP_ST with the reason: "Signal SIGINT", "Signal
// SIGQUIT", "Signal SIGTERM" (status 2, 3, 15), "SVC" (64) or "Internal <status>". The
// process ends with the status when it is 0 or less, else with -1. A second caller
// waits for the first to end the process.
[[noreturn]] void exit_signal_handler(int status);

#endif
