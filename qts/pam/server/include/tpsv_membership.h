// The adapter membership of a network: its (re)initialisation to the own adapter alone,
// the rules that make a group of one (leader, neighbours, the group's ids), and the
// comparison of an old and a new group that tells which adapters died and which joined.
// Everything works on the network in CurAdap, on the main thread.
#ifndef TPSV_MEMBERSHIP_H
#define TPSV_MEMBERSHIP_H

#include <tpsv_adapters.h>
#include <tpsv_globals.h>
#include <tpsv_ids.h>
#include <tpsv_types.h>

enum InitReason { Init = 1, ReEnabled = 2, Dissolve = 4 };

// The results of the last group comparison.
extern GSid_array dead_list;
extern GSid_array joined_list;
extern int someone_died;
extern int someone_joined;
// The adapter event being reported to clients (Hb_Death, Hb_Join, Hb_New_Group; 0
// between reports) and its adapters.
extern int GSMonch;
extern GSid_array GSMondetail;
// A simulated node death waits for the next commit (hbSimDeath, maxGroupMember and
// beenStable are tpsv_globals.h's).
extern int delaySimDeath;

// The local interfaces as last read (all_adapters) are tpsv_adapters.h's.

// Makes the network in CurAdap a group of the own adapter alone, unstable, leader of
// itself, with a proclaim due at once and every heartbeat timer started now; reports the
// change to clients (joins on ReEnabled, deaths against the group last reported, the new
// group). Init and ReEnabled give the adapter a new instance, Dissolve keeps it; all
// give the group a new id. Pauses one second (the instance is a time in seconds). A
// network's first initialisation whose local address is not among the local interfaces
// is an internal error (message 2).
void initialize_state(InitReason reason);

// Compares old and new by address: fills dead_list (in old, not in new) and joined_list
// (in new, not in old) and the two flags, moves joined adapters out of the current
// proclaim tables and puts dead ones back into the table they came from, and logs both
// sets of nodes (messages 694, 695).
void figure_out_who_changed(const GSid_array &old_group, const GSid_array &new_group);

// The group of one of init_group: my_id (a new instance unless Dissolve), my_gid (new),
// my_group = {my_id}, and the configuration arrays of the own adapter (empty without
// address takeover on another node than 0).
void init_group(InitReason reason);

// Group rules on a list in ascending priority (leader last). An empty list is an
// internal error (message 70). The result is written only when me is in the list.
// The member below me (the last when me is first; me in a group of one).
void neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result);
// The member above me (the first when me is last).
void calc_neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result);
// The last member.
void leader(const GSid_array &group, GSid_t &result);

// Clears the died-because-removed mark (bit 27 of the instance word) of every id.
void clear_died_because_removed_flag(GSid_array &list);

#endif
