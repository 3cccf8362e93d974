// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

class Timer;
struct client_packet;
struct mon_client_entry;
struct Hb_Source_Route;

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

// The hardware address of the id's IPv4 address as text ("[a:b:c:d:e:f]" or
// "[arp entry not found]"), in a static buffer the next call overwrites.
char *get_hardware_address(GSid_t *id);

// ---- the packet layer and the membership state -----------------------------------------

// Hands client_packet_header_size + length bytes of record to the client's connection,
// which frees it; on a failed send the connection's Error.
Hb_Rc GSsendpack(client_packet *record, mon_client_entry *client, int length);
// The nodes reachable now, one flag per node; the node membership's status.
extern Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];
extern Hb_Group_Status nodeMembershipStatus;
// A simulated node death runs, or waits for the next commit.
extern int hbSimDeath;
extern int delaySimDeath;
// The node-unstable period and the node reachability timer (daemon-wide).
extern timeval Tnode_unstable;
extern timeval Tnodereachability;
// The daemon's timer queue.
extern Timer *daemon_timer_p;
// Restarts the membership of network CurAdap after its adapter was enabled again
// (initialize_state with the reason ReEnabled).
void tpsv_initialize_state_reenabled();
// Stops the heartbeating of the offset's module and clears its heartbeat record.
void disable_heartbeat_info(int offset);
// The highest-priority member of a group that is not empty.
void leader(const GSid_array &group, GSid_t &result);

// ---- protocol, connectivity and routes -------------------------------------------------

// Pings the ping list of network CurAdap.
void send_pings();
// Reports the death of an adapter to its group leader (retry 0 for the first report).
void notify_leader_of_node_death_3p(const GSid_t &dead, int retry);
// The source route from node from to node to: true with route and its hop count.
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops);
// This node's adapter of the offset is disabled, for the connectivity table.
void set_disabled_local_adapter_in_nct(int offset);
// Recomputes node reachability and tells the clients of its changes.
void compute_node_reachability();
// This node's connectivity report to its leader, the leader's to its group (CurAdap).
void send_node_connectivity();
void send_group_connectivity();

// ---- modules, adapters and refresh -----------------------------------------------------

// Opens the not-connected module of the interface name for the offset, if there is one.
void nim_open_disconnected_by_interface(const char *name, int offset);
// The open module of the address (if any) forgets its delayed disabling and, with
// close_module, is closed.
void nim_cancel_disable_and_close(uint32_t address, int close_module);
// Closes the open module of the address, if any.
void nim_close_open_by_address(uint32_t address);
// Closes and reopens the modules of the network's other adapters.
void nim_close_and_reopen_others_same_net(int net);
// Re-reads the local interfaces; takes the offset's adapter information into use.
void get_adapter_information();
void set_adapter_information_one_offset(int offset);
// A configuration refresh is being applied.
bool is_executing_refresh();
// Clears the died-because-removed mark on every id of the list.
void clear_died_because_removed_flag(GSid_array &list);

// ---- grace, simulated death, forced-down addresses, routing ----------------------------

void fd_swap_on_enable(int offset);
void handle_adapter_grace(mon_client_entry *client, short offset, int seconds);
void handle_simulate_death(mon_client_entry *client, int seconds);
void execute_simulate_death();
// A client's routing request: body of len bytes, which the handler measures itself.
void handle_daemon_routing_request(char *body, int len);

#endif
