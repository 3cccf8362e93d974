// The small requests that change a member's state directly: the report of a dead
// adapter to the group leader (DEATH_IN_FAMILY) and the leader's regroup, with the
// crown prince's takeover when the leader itself died; DISSOLVE_GROUP; BAD_MESSAGE, the
// answer to a refused request; GRACE_REQUEST, a member's request for a reachability
// grace; and the restamping of the heartbeat receive marks. Main thread; CurAdap.
#ifndef TPSV_DEATH_H
#define TPSV_DEATH_H

#include <sys/time.h>

#include <tpsv_ids.h>

// DEATH_IN_FAMILY body: the dead adapter's id.
struct death_in_family_body {
    uint32_t address;
    uint32_t instance;
};
static_assert(sizeof(death_in_family_body) == 8);

// What a death or a grace request starts in the layer above, its slot filled at start-up
// by that layer (tpsv_register_layers, tpsv_startup.h): the PTC of the new group (the
// three-phase commit's send_ptc). An empty slot starts nothing.
struct death_listener {
    void (*sendPtc)() = nullptr;
};
death_listener &tpsv_death_listener();

// Reports the death of dead to my_leader, or to my_crown_prince when dead is the leader
// (leader_died is then set). A first report (retry 0) of another adapter records the
// error-log entry TS_DEATH_TR and names its failure identifier; repetitions write none.
void notify_leader_of_node_death_3p(const GSid_t &dead, int retry);

// A DEATH_IN_FAMILY with its body of len bytes (at least the 8-byte id, else dropped and
// counted in numInvalidMesg). From a member of the group, at the leader, or at the crown
// prince naming the leader (which takes over under its own id): the group without the
// dead adapter (with the joiners of an open batch, which it closes) goes out as a PTC.
void handle_death_3p(const char *body, int len, const GSid_t &from_id, const GSid_t &from_group);

// A DISSOLVE_GROUP: from a member the network is re-initialised at the next periodic
// check (re_initialize); from anyone else it is answered with BAD_MESSAGE.
void handle_dissolve_3p(const GSid_t &from_id, const GSid_t &from_group);

// A BAD_MESSAGE: a JOIN_REQUEST outstanding is given up (waiting, Tjoin), and a leader
// proclaims again at once.
void handle_bad_message_3p(const GSid_t &from_id, const GSid_t &from_group);

// A GRACE_REQUEST for interval: granted when no reachability grace runs and the group has
// been stable for longer than Tunstable_interval; the group then turns unstable until the
// grace ends and is committed again under a new group id.
void handle_grace_request(const GSid_t &from_id, const GSid_t &from_group, const timeval &interval);

// Sends BAD_MESSAGE (no body) from my_id/my_gid to the sender with my_gstatus.
void send_bad_message(const GSid_t &to_id, const GSid_t &to_group, version_t vers);

// Both Thbeat_rcv entries become Tcurtime.
void lookfor_heartbeat_3p();

#endif
