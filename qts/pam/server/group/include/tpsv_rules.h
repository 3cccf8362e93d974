// The group rules of a network: the group of one, the ring and the leader, and beyond a
// group of one the merge and regroup rules. Every daemon must reach the same answer from
// the same member list, so these are plain functions of the list. Priority is the adapter's
// defined address with its fourth octet most significant (10.0.0.2 above 10.0.1.1),
// then the newer instance; members are kept in ascending priority, the leader last. The
// rules work on the record of CurAdap unless an offset is passed. Main thread only.
#ifndef TPSV_RULES_H
#define TPSV_RULES_H

#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_state.h>

enum InitReason { Init = 1, ReEnabled = 2, Dissolve = 4 };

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

// Whether the adapter configured at record's defined address on the offset is a member
// of group under its current address; that address goes to address.
bool is_node_t_in_group(const GSid_array &group, const node_t *record, int offset, uint32_t &address);

// The priority value of an id on an offset: its defined address, fourth octet most
// significant; UNKNOWN_IP_ADDR's value (above every real adapter) when the address has
// no node record there.
uint32_t priority_value(int offset, const GSid_t &id);

// a above b: a higher priority value, or the same value and a newer instance.
bool higher_priority(const GSid_t &a, const GSid_t &b);
// The same, or a and b the very same id.
bool higher_or_same_priority(const GSid_t &a, const GSid_t &b);
// -1, 0 or 1 by priority value alone (the instance takes no part).
int compare_priority(const GSid_t &a, const GSid_t &b);

// Sorts a member list by priority value on the offset. A member without a node record
// there is an internal error.
void group_resort(int offset, GSid_array &list);

// Ids for a new group: new_gid takes gid's address and an instance made now, waiting a
// second at a time until that instance differs from gid's; new_id = id.
void new_group(const GSid_t &id, const GSid_t &gid, GSid_t &new_id, GSid_t &new_gid);

// The member list of two groups joined, in priority order when both inputs are: members
// of equal priority value in both are dropped (message 72), the first local member equal
// to my_id is replaced by my_new_id, members with an unknown priority value are skipped,
// and then every member of discard is taken out. An empty local list is an internal
// error. Returns false, leaving merged untouched, when the result would pass 1025 ids.
bool merge_groups(const GSid_array &local, const GSid_array &other, GSid_array &merged, const GSid_t &my_id,
                  const GSid_t &my_new_id, const GSid_array &discard);

// The member list after dead died: my_group (my_new_group while a join batch is open)
// without dead (both words), with old_id replaced by new_id. An empty my_group is an
// internal error; messages 71 and 73 tell of an old_id or a dead not met.
void regroup_after_death(const GSid_t &old_id, const GSid_t &old_gid, const GSid_t &new_id, const GSid_t &new_gid,
                         const GSid_t &dead, GSid_array &result);

#endif
