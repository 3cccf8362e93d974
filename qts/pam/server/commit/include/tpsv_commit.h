// The three-phase commit of a network's adapter group. The leader proposes the new
// membership and its adapter configuration with a PTC to every prospective member,
// counts the PTC_ACKs, then commits: a COMMIT_BROADCAST goes to one mayor per subnet of
// the new group, each mayor passes the COMMIT to the members of its subnet and answers
// for them, and every member takes the group into use (ids, neighbours, heartbeats,
// timers, the pending configuration) and answers COMMIT_ACK. Missing answers are asked
// for again by the re-senders, which the periodic check calls on their timers.
//
// Everything works on the record of CurAdap (and must not change it), on the main
// thread only. The handlers are called by the packet dispatch with bodies it has
// already measured against their length.
#ifndef TPSV_COMMIT_H
#define TPSV_COMMIT_H

#include <sys/time.h>

#include <tpsv_ids.h>

// ---- the leader's and the mayor's senders ----------------------------------------

// Starts a PTC exchange for my_new_group (PTC to every member, the leader marking
// itself answered); a leader alone commits at once.
void send_ptc();
// Re-sends the PTC to the members that have not answered and have retries left
// (re-sends in the grace period use none). 1 when it sent anything, else 0.
int re_send_ptc();
// Ends the PTC phase: my_group from the answers, then the commit broadcast.
void commit_group();
// my_group from the acknowledged entries of ptc_rec, in their order; the new ids.
void build_group();
// At a mayor: re-sends the COMMIT to the members of its subnet that have not answered.
int re_send_commit();
// At the leader: re-sends the COMMIT_BROADCAST to mayors that have not answered,
// picking another member of the same subnet as mayor where there is one.
int re_send_commit_broadcast();
// Stops every protocol in progress on every enabled network in use; the groups in
// force stay as they are.
void cancel_protocols();
// A NOT_YOUR_NEIGHBOR: the sender, when a member and not this adapter, is reported dead
// to the leader. Ignored during a commit.
void handle_not_neighbor(const GSid_t &from_id);

// ---- PTC handling ----------------------------------------------------------------

// A received PTC. new_config is the body (len bytes) or null when it has none. A
// proposal with more entries than this network can hold is discarded and counted.
void handle_ptc_3p(const GSid_t &from_id, const GSid_t &to_id, const GSid_t &from_group, const GSid_t &to_group,
                   const char *new_config, int len, version_t vers);
// A received PTC_ACK / PTC_NAK at the leader.
void handle_ptc_ack_3p(const GSid_t &from_id, version_t vers);
void handle_ptc_nak_3p(const GSid_t &from_id);

// ---- COMMIT handling -------------------------------------------------------------

// A received COMMIT: new_group is a copy the caller owns (not empty), grace the first
// GRACE_INTERVAL of the body or null.
void handle_commit_3p(const GSid_t &from_id, const GSid_t &from_group, GSid_array &new_group, const timeval *grace,
                      version_t vers);
// A COMMIT_ACK / COMMIT_NAK at the mayor that collects its subnet's answers.
void handle_commit_ack_3p(const GSid_t &from_id, const GSid_t &from_group);
void handle_commit_nak_3p(const GSid_t &from_id, const GSid_t &from_group);

// First step of taking a commit: the pending configuration is applied to the node
// records and the monitored adapters, last_group follows moved addresses, and my_config
// becomes my_new_config. 1 when the monitored adapters changed (clients to be told).
int apply_pending_configuration();
// Last step: every entry of my_new_config whose address is not a member of my_group is
// dropped, a moved address first returned to its configured one. 1 when an address was
// returned.
int handle_config_entries_not_in_group();

// Moves the network to another protocol version (message 729 and its tunables again).
void retune_for_version(version_t from, version_t to);

// ---- COMMIT_BROADCAST and the other relayed kinds --------------------------------

// At a mayor: passes the COMMIT to the members of its subnet (one subnet broadcast
// when the rule allows) and answers COMMIT_BROADCAST_ACK at once.
void handle_commit_broadcast_3p(const GSid_t &from_id, const GSid_t &from_group, GSid_array &group,
                                const timeval *grace, version_t vers);
// A COMMIT_BROADCAST_ACK / _NAK at the leader.
void handle_commit_broadcast_ack_3p(const GSid_t &from_id, const GSid_t &from_group);
void handle_commit_broadcast_nak_3p(const GSid_t &from_id, const GSid_t &from_group);
// Relays a GROUP_CONNECTIVITY_BROADCAST, PING_BROADCAST or
// ADAPTER_CONFIGURATION_BROADCAST to the members of this adapter's subnet in the group
// in force, as the plain kind. False when the body does not hold the length it names
// (nothing is sent); other kinds send nothing.
bool handle_broadcast_message_3p(int kind, const GSid_t &from_id, const GSid_t &from_group, const char *body,
                                 int len);

// Whether a relay of len body bytes to group goes as one subnet broadcast: the adapter
// carries broadcast, the body is shorter than (mtu - 126) rounded down to 4, and the
// group has 16 members or more.
bool use_subnet_broadcast(const GSid_array &group, int len);

#endif
