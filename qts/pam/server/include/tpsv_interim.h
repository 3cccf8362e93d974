// Calls of the group-rule and commit code that the protocol makes before that code is
// here: the declarations as it will bring them. Temporary; goes when it lands, with the
// doubles that stand in for it in tests. The client service's are its own headers'.
#ifndef TPSV_INTERIM_H
#define TPSV_INTERIM_H

#include <stdint.h>
#include <sys/types.h>

#include <tpsv_client.h>
#include <tpsv_ids.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_types.h>

// ---- group rules and the commit ----------------------------------------------------------
bool higher_priority(const GSid_t &a, const GSid_t &b);
void new_group(const GSid_t &id, const GSid_t &gid, GSid_t &new_id, GSid_t &new_gid);
bool merge_groups(const GSid_array &local, const GSid_array &other, GSid_array &merged, const GSid_t &my_id,
                  const GSid_t &my_new_id, const GSid_array &discard);
void regroup_after_death(const GSid_t &old_id, const GSid_t &old_gid, const GSid_t &new_id, const GSid_t &new_gid,
                         const GSid_t &dead, GSid_array &result);
void send_ptc();
int re_send_ptc();
void commit_group();
int re_send_commit();
int re_send_commit_broadcast();

#endif
