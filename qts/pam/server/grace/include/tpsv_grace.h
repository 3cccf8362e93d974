// Pings and grace periods. Pings let a non-IP network's local adapter find out whether
// it can talk to anybody (every daemon answers a PING with PING_ACK). The grace period
// is a daemon-wide window around a configuration refresh in which the protocol holds
// still; the node grace period after it keeps node reachability from being recomputed.
// And the clients' grace requests that a committed reachability grace covers are
// answered here. Main thread.
#ifndef TPSV_GRACE_H
#define TPSV_GRACE_H

#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// Pings every entry of CurAdap's ping list (never the own address), only on a non-IP
// network whose pinging is not disabled.
void send_pings();
// One PING to a ping-list entry (a GSid_t *); always 0.
int send_ping(void *entry);
// Answers a PING with PING_ACK; the send's result.
Hb_Rc handle_ping(const GSid_t &from_id, const GSid_t &from_group);

// What the grace periods tell the layers above them, each slot filled at start-up by the
// layer that hears it (tpsv_register_layers, tpsv_startup.h): the end of the grace period
// also ends a refresh's grace (the refresh driver's). An empty slot hears nothing.
struct grace_listener {
    void (*refreshGraceOver)() = nullptr;
};
grace_listener &tpsv_grace_listener();

// Opens the grace period for interval, or lengthens a running one by it (its start
// stays); node reachability is recomputed once it ends.
void set_grace_period(const timeval &interval);
// Ends a running grace period: ended early, reachability is recomputed at once; every
// enabled, unstable group this daemon leads gets a full unstable period from now.
void deactivate_grace_period();
// Tcurtime is past the end of the grace period / the node grace period.
bool has_grace_period_expired();
// Opens (or restarts) the node grace period for interval.
void set_node_grace_period(const timeval &interval);
void deactivate_node_grace_period();
bool has_node_grace_period_expired();

// Answers and releases every client grace request of CurAdap whose end the network's
// reachability grace covers (every one while none runs).
void grace_req_satisfied();

#endif
