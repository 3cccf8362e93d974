// The daemon's communication objects and its end: the set-up at start-up (local queues,
// daemon socket, client listener, connectivity table, key area, signal thread, heartbeat
// records) and their take-down, and the one exit path that every stop goes through. (The
// per-network local queues that carry the packets the daemon sends itself are
// tpsv_local_queue.h's, the heartbeat records that the heartbeating thread repeats
// tpsv_heartbeat_info.h's.)
#ifndef TPSV_COMM_H
#define TPSV_COMM_H

#include <pthread.h>
#include <stdint.h>

#include <ffdc.h>

#include <tpsv_heartbeat_info.h>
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

// ---- the end ------------------------------------------------------------------------------

// The exit path; never returns. Unless HB_DONT_DISABLE_ADAPTERS_ON_EXIT is "YES" it
// disables every enabled local adapter (message 895) and waits a second; then it closes
// the communication objects and the security component, stops the log thread and the
// signal thread and records TS_STOP_ST with the reason: "Signal SIGINT", "Signal
// SIGQUIT", "Signal SIGTERM" (status 2, 3, 15), "SVC" (64) or "Internal <status>". The
// process ends with the status when it is 0 or less, else with -1. A second caller
// waits for the first to end the process.
[[noreturn]] void exit_signal_handler(int status);
// The failure identifier of the TS_START_ST entry (pm_main's), which TS_STOP_ST follows
// from.
extern fc_eid_t startFFDCid;

#endif
