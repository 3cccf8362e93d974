// Calls of the group-rule, commit and client-service code that this branch makes before
// that code is on main: the declarations as it will bring them. Temporary; goes when it
// lands, with the doubles that stand in for it in tests.
#ifndef TPSV_INTERIM_H
#define TPSV_INTERIM_H

#include <stdint.h>
#include <sys/types.h>

#include <tpsv_ids.h>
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

// ---- the client service -----------------------------------------------------------------
struct mon_interest_entry;
struct mon_adapter_entry {
    uint32_t address;
    char type[8];
    mon_interest_entry *first_interest;
    uint16_t adapter_number;
    uint16_t dense_index;
};
uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number);
mon_adapter_entry &mon_adapters_entry(uint16_t index);
void mon_adapters_modify_address(uint16_t index, uint32_t address);
void mon_adapters_swap_address(uint16_t a, uint16_t b);
void update_monitoring();
struct mon_client_entry {
    pid_t client_pid;
    void *Csock;
    Hb_Boolean graceReq;
    Hb_Boolean important_client;
    mon_client_entry *next_client;
    mon_client_entry *previous_client;
    void *first_subscription;
    char client_comm[256];
};
mon_client_entry *find_client_entry(int pid, int sfd);
enum Hb_Request_Status { HB_REQUEST_SUCCESSFUL = 0, HB_GRACE_FAILED = 8, HB_GRACE_TIME_OUT = 9 };

#endif
