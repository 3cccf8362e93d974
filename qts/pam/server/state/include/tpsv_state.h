// The per-network protocol state: one server_state record per network offset 0 to 15,
// held by the table am_group, and the offset in hand, CurAdap. Every field the protocol
// uses is declared here, in protocol order; what each step does with them is the
// business of the code that owns the step. Only the main thread touches the records.
#ifndef TPSV_STATE_H
#define TPSV_STATE_H

#include <sys/time.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_ids.h>
#include <tpsv_queue.h>
#include <tpsv_timer.h>
#include <tpsv_types.h>

// The node record of one adapter of a network (struct ccst_node).
struct ccst_node {
    int number;         // node number
    char type[16];      // interface name
    char name[18];      // address text, at most 17 characters
    uint32_t defined;   // configured address (network byte order)
    uint32_t address;   // address in use; UNKNOWN_IP_ADDR marks a removed local adapter
    char devName[15];   // device name (non-IP networks)
    void *objectPointer; // what other parts attach to the record
};
typedef ccst_node node_t;

// A node record as proclaims carry it, 112 bytes (integers in the sender's byte order):
//   0 number i32   4 type[16]   20 name[64] (at most 17 characters, the rest zero)
//   84 defined u32   88 address u32 (network byte order)   92 devName[15]   107 zero
//   108 a word of the sender's own; this daemon sends 0 and reads nothing from it
struct external_ccst_node {
    int32_t number;
    char type[16];
    char name[64];
    uint32_t defined;
    uint32_t address;
    char devName[15];
    char pad;
    uint32_t objectPointer;
};
static_assert(sizeof(external_ccst_node) == 112 && offsetof(external_ccst_node, name) == 20 &&
              offsetof(external_ccst_node, defined) == 84 && offsetof(external_ccst_node, devName) == 92 &&
              offsetof(external_ccst_node, objectPointer) == 108);

// The record's wire form, zero-filled around the fields; and back (the text fields cut
// to the receiver's own sizes and terminated; objectPointer is left as it was).
void node_t_internal_to_external(const node_t *in, external_ccst_node *out);
void node_t_external_to_internal(node_t *out, const external_ccst_node *in);

struct node_array {
    int last_node; // -1 when empty
    node_t *node;
};
typedef node_array node_array_t;

// One addressee of a PTC, COMMIT or COMMIT_BROADCAST and its answers.
struct rec_struct {
    GSid_t id;
    int noacked;
    int acked;
    int num_sent;
};

// One pending client grace request of a network (newest first in graceList).
struct GraceReq {
    timeval endOfGrace;
    timeval graceInterval;
    pid_t client_pid;
    int socket; // the client connection's descriptor
    GraceReq *next;
    int request_sent;
    int request_sent_limit;
};
typedef GraceReq GraceReq_t;

struct server_state {
    // Versions
    version_t CurrentVersion;
    version_t PreviousVersion;

    // This node on the network and the network's node records
    node_t myself;
    node_array all_nodes;
    H_table_str *adapterByAddr;
    H_table_str *adapterByNode;
    H_table_str *pingListByAddr;
    int enable_config;
    config_array my_config;
    config_array my_new_config;

    // Ids, neighbours and leadership
    GSid_t my_id;
    GSid_t my_gid;
    GSid_t my_neighbor[2]; // by Direction_t
    GSid_t my_leader;
    GSid_t my_crown_prince;
    int received_messages;
    int last_ping; // not used
    pid_t libnetmon_util_pid; // no prober is started: stays 0
    int disable_ping;
    Hb_Group_Status my_gstatus;
    int missing_heartbeats[2];
    GSid_array my_group;
    Direction_t hb_direction;

    // Adapter properties
    Hb_Boolean broadcast_capable;
    uint32_t subnet_mask;    // network byte order
    uint32_t broadcast_mask; // network byte order
    uint32_t mtu_size;
    unsigned int maskbits;
    int nonIpFlag;
    Hb_Boolean adapter_not_configured;
    Hb_Boolean is_adapter_down;
    Hb_Boolean is_adapter_quiesced;

    // Proclaim and service lists
    GSid_array proclaim_list;
    GSid_array service_list;
    H_table_str *origLocalProcTbl;
    H_table_str *origNonLocalProcTbl;
    H_table_str *localProcTbl;
    H_table_str *nonLocalProcTbl;
    int proclaim_cycle;

    // Timers: the time a period began; off when tv_sec is TPSV_TIMER_OFF
    timeval Thbeat_send[2];
    timeval Thbeat_rcv[2];
    timeval Tunstable;
    timeval Tunstable_saved;
    timeval Tstable;
    timeval TifUnstableSetNCT;
    timeval Tjoin;
    timeval Tjoin_batch;
    timeval Tptcack;
    timeval Tcommitack;
    timeval Tcommitbroadcastack;
    timeval Tcommit;
    timeval Tproclaim;
    timeval Tnodeconnectivity;
    timeval Tgroupconnectivity;
    timeval Tgrace_request[2];
    timeval Tgrace[2];
    timeval Treach_grace;
    timeval Treach_grace_interval;
    timeval Tgrace_resend;
    timeval Tgrace_resend_interval;
    timeval Tping;
    timeval Tnetmon;
    timeval Tadapterconfiguration;
    timeval Tunstable_quarantine;
    timeval TnonIPconnected;

    // Intervals (relative times)
    timeval Tproclaim_interval;
    timeval Tgrace_interval[2];
    timeval Thbeat_send_interval;
    timeval Thbeat_rcv_interval;
    timeval Tunstable_interval;
    timeval TifUnstableSetNCT_interval;
    timeval Tjoin_interval;
    timeval Tjoin_batch_interval;
    timeval Tptcack_interval;
    timeval Tcommitack_interval;
    timeval Tcommitbroadcastack_interval;
    timeval Tcommit_interval;
    timeval Tnodeconnectivity_interval;
    timeval Tgroupconnectivity_interval;
    timeval TcurrentGroupconnectivity_interval;
    timeval Tproclaim_interval_saved;
    timeval Tadapterconfiguration_interval;
    timeval TnonIPconnected_interval;
    timeval Tdefault_interval;

    // Retry limits and timers
    int FIBRILLATE;
    int MAX_PTC_RETRY;
    int MAX_COMMIT_RETRY;
    int MAX_ACK_RETRY;
    timer_id_t death_in_family_timer_id; // 0: none
    int death_in_family_retry_cnt;
    uint32_t node_connectivity_sn;
    uint32_t group_connectivity_sn;

    // State flags, bit 0 first
    unsigned int waiting : 1;
    unsigned int i_am_the_leader : 1;
    unsigned int leader_died : 1;
    unsigned int re_initialize : 1;
    unsigned int changed : 1;
    unsigned int committing_client : 1;
    unsigned int committing_leader : 1;
    unsigned int just_committed : 1;

    // Commit bookkeeping
    GSid_t waiting_GSid;
    GSid_t waiting_GSgid;
    GSid_array last_group;
    int acks_sent;
    queue_str *receive_buffer_queue;
    GraceReq *graceList;
    rec_struct ptc_rec[TPSV_MAX_GROUP];
    int ptc_num_sent;
    int ptc_num_recvd;
    rec_struct commit_rec[TPSV_MAX_GROUP];
    int commit_num_sent;
    int commit_num_recvd;
    version_t CommitVersion;
    timeval grace_interval_saved;
    GSid_array commit_broadcast_group;
    GSid_t commit_broadcast_leader_id;
    GSid_t commit_broadcast_leader_gid;
    Hb_Group_Status commit_broadcast_leader_gstatus;
    rec_struct commit_broadcast_rec[TPSV_MAX_GROUP];
    int commit_broadcast_num_sent;
    int commit_broadcast_num_recvd;
    version_t CommitBcastVersion;
    GSid_array my_new_group;
    GSid_t my_new_id;
    GSid_t my_new_gid;
    version_t NewVersion;
    GSid_array last_stable_group;
    version_t forwardVersion;

    // Refresh and housekeeping
    int in_use;
    int must_resort;
    int must_initialize;
    int must_issue_local_join;
    int must_init_self_up;
    int i_am_new_leader;
    int saved_adapter_force_disable;
    int saved_adapter_control;
    int saved_adapter_enabled;
    int saved_send_receive_enabled;
    int saved_broadcast_enabled;
    NetmonStatus lastNetmonStatus;
    uint32_t adapter_configuration_serial_number;
    int adapter_maybe_down;
    unsigned int incoming_bcasts_cnt;
    unsigned int incoming_unicasts_cnt;
    int was_up_before_simulate_death;
    int adapter_quiesce_grace_period_cnt;
};

// A move of a record from one offset to another; a list ends at from_offset -1.
struct server_state_offset_pair {
    int from_offset;
    int to_offset;
};

// The records of the 16 offsets. Unallocated offsets share one zeroed placeholder whose
// in_use is 0. The table owns what it allocates and lives as long as the daemon.
class server_state_group {
public:
    server_state_group();
    ~server_state_group() = default; // frees nothing: the table lives for the process

    // The record of an offset 0 to 15 (or the placeholder); other offsets are an
    // internal error.
    server_state &operator[](int offset);

    // Gives the offset a new record with room for n node records (in_use stays 0). The
    // offset must point at the placeholder.
    void allocate_entry(int offset, int n);
    // Frees the offset's record and its tables; the offset must be allocated.
    void deallocate_entry(int offset);
    bool is_entry_allocated(int offset) const;
    // Moves records between offsets (a permutation after a refresh renumbered the
    // networks); at most 16 pairs, each from_offset once, each to_offset free after the
    // moves out.
    void offset_move(const server_state_offset_pair *pairs);

    // The placeholder itself (for tests and dumps).
    const server_state *placeholder() const { return am_group_dummy; }

protected:
    void init_entry(server_state &record, int n);
    void deinit_entry(int offset);

private:
    int is_initialized;
    server_state *am_group_dummy;
    server_state *am_group_ptr[TPSV_MAX_OFFSETS];
};

// The table of the 16 records (the offset in hand, CurAdap, is in tpsv_globals.h).
extern server_state_group am_group;

#endif
