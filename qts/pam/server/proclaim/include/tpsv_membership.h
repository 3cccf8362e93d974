// The adapter membership of a network: its (re)initialisation to the own adapter alone
// (the rules that make a group of one are tpsv_rules.h's), and the comparison of an old
// and a new group that tells which adapters died and which joined.
// Everything works on the network in CurAdap, on the main thread.
#ifndef TPSV_MEMBERSHIP_H
#define TPSV_MEMBERSHIP_H

#include <tpsv_adapters.h>
#include <tpsv_globals.h>
#include <tpsv_ids.h>
#include <tpsv_rules.h>
#include <tpsv_types.h>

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

#endif
