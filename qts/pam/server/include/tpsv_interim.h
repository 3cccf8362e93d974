// Calls of the start-up, transport, group-rule and commit code that this branch makes
// before that code is on main: the declarations as it will bring them. Temporary; goes
// when it lands, with the doubles that stand in for it in tests.
#ifndef TPSV_INTERIM_H
#define TPSV_INTERIM_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <tpsv_clock.h>
#include <tpsv_hash.h>
#include <tpsv_ids.h>
#include <tpsv_timer.h>
#include <tpsv_types.h>

struct pending_wire_time {
    int32_t tv_sec;
    int32_t tv_usec;
};
union packet_origin {
    struct {
        uint32_t machinesId;
        int32_t fromOffset;
        uint32_t machinesInst;
    } server;
    struct {
        int32_t pid;
        int32_t sfd;
        int32_t extra3;
    } client;
};
struct packet_str {
    pending_wire_time Treceive;
    int32_t kind;
    int32_t len;
    version_t vers;
    GSid_t from_id;
    GSid_t from_group;
    GSid_t to_id;
    GSid_t to_group;
    uint32_t requestor;
    uint32_t reserved;
    int32_t status;
    packet_origin origin;
    char message[TPSV_PACKET_MESSAGE_SIZE];
};
static_assert(sizeof(packet_str) == TPSV_PACKET_SIZE);
constexpr uint32_t TPSV_ANY_INSTANCE = 0x7FFFFFFFu;
// The GRACE_INTERVAL section: {type 1, its length 16, the interval}.
constexpr uint32_t GRACE_INTERVAL_SECTION = 1;
struct grace_interval_section {
    uint32_t type;
    uint32_t len;
    int32_t tv_sec;
    int32_t tv_usec;
};
static_assert(sizeof(grace_interval_section) == 16);

// ---- timers ---------------------------------------------------------------------------
inline bool timer_is_set(const timeval &t)
{
    return t.tv_sec != TPSV_TIMER_OFF;
}
inline void timer_off(timeval &t)
{
    t.tv_sec = TPSV_TIMER_OFF;
    t.tv_usec = 0;
}
constexpr timeval TPSV_OFF_TIME = {TPSV_TIMER_OFF, 0};
inline bool after_time(const timeval &a, const timeval &b, const timeval &c)
{
    return Timer_is_sooner(Timer_add_time(b, c), a);
}
inline bool sooner(const timeval &a, const timeval &b)
{
    return Timer_is_sooner(a, b);
}
inline timeval add_time(const timeval &a, const timeval &b)
{
    return Timer_add_time(a, b);
}
inline timeval subtract_time(const timeval &a, const timeval &b)
{
    return Timer_subtract_time(a, b);
}

extern timeval Tzero_interval;
extern timeval Tping_interval;
extern timeval Tgrace_period_interval;
extern timeval Tnode_grace_period_interval;
extern timeval Tsimdeath_interval;
extern timeval Tunstable_quarantine_interval;
extern timeval TreadSecAgain_interval;
extern timeval Tcompute_resources_interval;
extern timeval Tnode_unstable;
extern timeval Tdefault_node_unstable;
extern timeval Tgrace_period;
extern timeval Tnode_grace_period;
extern timeval Tsimdeath;
extern timeval Tnodereachability;
extern timeval Tcompute_resources;
extern timeval TreadSecAgain;
bool is_in_grace_period();
bool is_in_node_grace_period();
extern Timer *daemon_timer_p;
void verify_time_of_day_change();

// ---- packets and their transport --------------------------------------------------
extern unsigned int numInvalidMesg;
extern Hb_Group_Status other_gstatus;
Hb_Rc GSsend(const GSid_t &from_id, const GSid_t &from_group, const GSid_t &to_id, const GSid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers);
void PROCbroadcast(int kind, H_table_str *local, H_table_str *nonlocal, int force);
packet_str *GSread(Hb_Boolean wait, int *size = nullptr);
int GSdrainqueue();
void process_message_3p(packet_str *packet);

// ---- refresh state ---------------------------------------------------------------------
extern uint32_t machinesId;
extern uint32_t machinesIdTmp;
extern int no_quiesce_mode;
extern timeval Trefresh_quiesce;
int is_in_quiescent_state();
int is_in_refresh_grace_period_fctn();

// ---- membership ------------------------------------------------------------------------
enum InitReason { Init = 1, ReEnabled = 2, Dissolve = 4 };
void initialize_state(InitReason reason);
extern int hbSimDeath;
extern int delaySimDeath;
extern int nodeMembershipStatus;
extern Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];
struct tpsv_resource_use {
    timeval time;
    long major_faults;
    timeval cpu;
};
extern tpsv_resource_use resource_use_total;
extern tpsv_resource_use resource_use_delta;
void collect_tpsv_resource_use(tpsv_resource_use *last, tpsv_resource_use *delta, int print_total,
                               int print_delta);
void verify_main_thread_blocked();
struct adapter_info {
    char name[16];
    uint32_t alias_address;
    uint32_t adapter_address;
    uint32_t subnet_mask;
    uint32_t mtu_size;
    Hb_Boolean broadcast_capable;
    uint32_t flags;
};
constexpr int TPSV_MAX_INTERFACES = 1024;
extern adapter_info all_adapters[TPSV_MAX_INTERFACES];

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
