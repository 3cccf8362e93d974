// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_packet.h>
#include <tpsv_rules.h>
#include <tpsv_types.h>

struct ccst_node;
class Timer;

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

// Sends an HB_FFDC_ID event with the failure identifier to every configuration
// subscription of the client service.
void send_FFDC_id_messages(char (*ffdc_id)[43]);

// ---- the monitored adapter table (client service) -----------------------------------

struct mon_interest_entry;
// One adapter of the table: its current address, interface name, the clients'
// interests in it, its global adapter number and its own position.
struct mon_adapter_entry {
    uint32_t address;
    char type[8];
    mon_interest_entry *first_interest;
    uint16_t adapter_number;
    uint16_t dense_index;
};

// The position of the entry holding address, or of adapter_number; 65535 when none.
uint16_t mon_adapters_index_by_address(uint32_t address);
uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number);
// The entry at a position (a reference into the table).
mon_adapter_entry &mon_adapters_entry(uint16_t index);
// The entry at index carries a new address (re-indexed).
void mon_adapters_modify_address(uint16_t index, uint32_t address);
// Two entries exchange their addresses (re-indexed); nothing else moves.
void mon_adapters_swap_address(uint16_t a, uint16_t b);
// The first network offset in use whose node records hold the address; 16 when none.
int address_to_network_offset(uint32_t address);
// Re-evaluates the clients' subscriptions after adapters changed address.
void update_monitoring();
// Tells the subscribed clients of an adapter event (1 death, 2 join, 4 new group) of
// network CurAdap for the listed adapters.
void send_adapter_mon_messages(int event, GSid_array *list);
// A client request (kinds 131 to 152) in the record it arrived in.
void handle_monitor(packet_str *packet);
// The name of a client request kind into buffer (40 bytes); returns buffer.
char *get_mon_msg_type(char *buffer, int kind);

// ---- the packet transport, the membership state and the timers ---------------------

// Sends one daemon packet (the body, len bytes, may be null with len 0).
Hb_Rc GSsend(const GSid_t &from_id, const GSid_t &from_group, const GSid_t &to_id, const GSid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers);
// The sends of one broadcast request of a kind to the members of dest; for COMMIT one
// COMMIT_BROADCAST per subnet mayor and the COMMIT to this adapter itself.
void GSbroadcast(const GSid_t &from_id, const GSid_t &from_group, const GSid_array &dest, int kind,
                 const char *body, int len, Hb_Group_Status status);
// The main thread's input step: a packet for the dispatcher (the caller releases it
// with ccst_free), or null.
packet_str *GSread(Hb_Boolean wait);
// How long the dispatch loop may wait before a timer falls due (0.5 s to 5 s).
timeval get_wait_interval();
// 1 when the packet comes with another configuration instance and is to be dropped.
int check_diff_mach_inst(packet_str *packet);
// The packet was sent to the subnet broadcast address of the offset's adapter.
bool is_broadcast_packet(const packet_str *packet, int offset);
// The packet is this daemon's own, back on that offset.
bool is_packet_from_myself(const packet_str *packet, int offset);
// The refresh phases.
bool is_in_quiescent_state();
bool is_in_refresh_grace_period_fctn();
// The configuration id in force, the one a refresh brings in, and the realm (0 WOLQ,
// 1 MIRVA, 2 CLUSTER).
extern uint32_t machinesId;
extern uint32_t machinesIdTmp;
extern int tsRealm;
// Restarts the membership of CurAdap as a group of one (init_group and the rest).
void initialize_state(InitReason reason);
// dead_list and joined_list (and the flags) from two member lists, by address.
void figure_out_who_changed(const GSid_array &old_group, const GSid_array &new_group);
extern int someone_died;
extern int someone_joined;
extern GSid_array dead_list;
extern GSid_array joined_list;
// The change code and member list handed to the adapter notifications.
extern int GSMonch;
extern GSid_array GSMondetail;
// Set once any group was committed stable; the largest last_id committed so far.
extern int beenStable;
extern int maxGroupMember;
// A simulated node death runs, or waits for the next commit.
extern int hbSimDeath;
extern int delaySimDeath;
// The node-unstable period (daemon-wide).
extern timeval Tnode_unstable;
// The daemon's timer queue.
extern Timer *daemon_timer_p;
// Stops the heartbeating of the offset's module and clears its heartbeat record.
void disable_heartbeat_info(int offset);

// The tunables just read from the machines list (-1: not given).
struct ts_tunables {
    int32_t frequency;
    int32_t sensitivity;
    int32_t per_offset_frequency[TPSV_MAX_OFFSETS];
    int32_t per_offset_sensitivity[TPSV_MAX_OFFSETS];
    int32_t fixed_priority;
    int32_t log_length;
    int32_t pinRequest;
    int32_t enable_ipat;
    int32_t mirva_version;
};
extern ts_tunables new_ts_tunables;
// The network's tunables taken into use again; its retry limits and intervals derived
// from its FIBRILLATE and heartbeat interval; the daemon-wide intervals.
void per_offset_tunables(int refresh, int offset);
void adjust_per_offset_retry_limits(int offset);
void adjust_per_offset_time_intervals(int offset);
void adjust_daemonwide_time_intervals();

// ---- proclaims, joins, heartbeats, deaths, grace and pings ---------------------------

// The handlers of the kinds that the dispatch hands on; a body comes with its length.
void handle_join_3p(const GSid_t &from_id, const GSid_t &from_group, int len, char *body, version_t vers);
void handle_death_3p(const char *body, int len, const GSid_t &from_id, const GSid_t &from_group);
void handle_dissolve_3p(const GSid_t &from_id, const GSid_t &from_group);
void handle_bad_message_3p(const GSid_t &from_id, const GSid_t &from_group);
void handle_grace_request(const GSid_t &from_id, const GSid_t &from_group, const timeval &interval);
Hb_Rc handle_ping(const GSid_t &from_id, const GSid_t &from_group);
int handle_heartbeat(const GSid_t &from_id, const GSid_t &from_group, packet_str *packet);
void handle_proclaim(const GSid_t &from_id, const GSid_t &from_group, ccst_node *node, version_t vers);
// The adapter record that may follow a proclaim's id array, and its conversion.
struct external_ccst_node;
constexpr int TPSV_EXTERNAL_NODE_SIZE = 112;
void node_t_external_to_internal(ccst_node *out, const external_ccst_node *in);
// Reports the death of an adapter to the leader (retry 0 for the first report).
void notify_leader_of_node_death_3p(const GSid_t &dead, int retry);
// Sends the first heartbeat to the network's neighbour when it is due.
void send_heartbeat();
// Pings the ping list of CurAdap.
void send_pings();
// Answers the client grace requests the reachability grace covers.
void grace_req_satisfied();
// The grace period of a refresh runs.
bool is_in_grace_period();
// The periodic protocol check, after every batch of the dispatch loop.
void check_state_3p();

// ---- connectivity --------------------------------------------------------------------

struct group_connections;
void handle_node_connectivity(const GSid_t &from_id, const GSid_t &from_group, GSid_array &reachable);
void handle_group_connectivity(group_connections *body, int len, const GSid_t &from_group);
// Records the committed group in the node connectivity table.
void set_node_connections();
// Removes an adapter membership group from the node connectivity table.
void nct_delete_amg(const GSid_t &gid);

// ---- the network interface modules -------------------------------------------------

// Creates the module controller of an offset and starts it (init, run, open).
void nim_control_start(int offset);
// The open module of the local adapter with that address stops / starts watching the
// upstream neighbour's heartbeats; nothing when none is open.
void nim_stop_monitor(uint32_t local_address);
void nim_start_monitor(uint32_t local_address);
// The signing timer's action; scheduled again by itself.
void nim_security_refresh_hb_timer_fct(void *unused);

// ---- refresh -------------------------------------------------------------------------

// 1 when a packet of that kind is dropped while the refresh quiesces.
int refresh_quiesce_must_ignore_message(int kind);
// Clears the died-because-removed mark on every id of the list.
void clear_died_because_removed_flag(GSid_array &list);

// ---- routing, configuration exchange, simulated death --------------------------------

void send_daemon_routing_message(char *body, int len);
void handle_adapter_configuration_msg(char *body, int len);
// The body of ADAPTER_CONFIGURATION: a group id, a serial number, a configuration.
struct adapter_configuration_hdr;
constexpr int TPSV_ADAPTER_CONFIGURATION_HDR_SIZE = 1296;
void build_adapter_configuration_msg(adapter_configuration_hdr *hdr, const config_array &config, const GSid_t &gid,
                                     uint32_t serial_number);
void send_adapter_configuration_msg(adapter_configuration_hdr *hdr);
// The length of the body at hdr as its header names it; -1 when the len bytes do not
// hold that header (or name a configuration beyond 64 entries).
int sizeof_adapter_configuration_msg(const char *hdr, int len);
// An important client died (the simulated death's start-up check reads it).
extern int important_client_died;
void execute_simulate_death();
void execute_delayed_simulate_death();

// The hardware address of the id's IPv4 address as text ("[a:b:c:d:e:f]" or
// "[arp entry not found]"), in a static buffer the next call overwrites.
char *get_hardware_address(GSid_t *id);

#endif
