// Simulated node death: for a computed period the daemon disables every adapter and
// closes their modules, so that the other nodes see this node die and come back. Asked by
// a client (HB_SIMULATE_DEATH), started when an important client goes away and at
// start-up, delayed while a refresh quiesces, a grace period runs or a network commits.
// Main thread only.
#ifndef TPSV_SIMDEATH_H
#define TPSV_SIMDEATH_H

#include <sys/time.h>

struct mon_client_entry;

// HB_SIMULATE_DEATH: -1 ends a running simulated death; seconds >= 0 (the time the
// client has been away) starts one for the period less those seconds, or ends it when
// they exceed the period. Other negative values are ignored. The client becomes
// important (its going away starts a simulated death).
void handle_simulate_death(mon_client_entry *client, int seconds);
// Starts one for period (delayed 0, which records it) or for the period recorded
// (delayed 1); delayed instead while it cannot start now.
void execute_simulate_death(const timeval *period, int delayed);
// Starts one for the full period.
void execute_simulate_death();
// Starts the one that had to wait.
void execute_delayed_simulate_death();
// Ends it: the modules of the adapters under the daemon's control are opened again.
void stop_simulate_death();

// An important client died (the simulated death's start-up check reads it).
extern int important_client_died;

#endif
