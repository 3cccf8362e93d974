// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <atomic>

#include <tpsv_ids.h>
#include <tpsv_types.h>

struct packet_str;
struct client_packet;
struct mon_client_entry;

// Sends an HB_FFDC_ID event with the failure identifier to every configuration
// subscription of the client service.
void send_FFDC_id_messages(char (*ffdc_id)[43]);

// The position in the monitored adapter table of the entry holding address, or 65535.
uint16_t mon_adapters_index_by_address(uint32_t address);

// --- for the configuration code ---

// Puts the records of a failed refresh reading back to the configuration in force.
void undo_initialize_refresh();
// The module definition tables: made at start-up (16 entries each); the new ones
// emptied before a reading and filled by it; the new ones taken into use.
void nim_tables_create();
void nim_tables_clear_new();
void new_nim_adapter_add_entry(const char *name, const char *path, const char *para);
void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name);
void nim_tables_take_new();
// The monitored adapter table: made empty for size adapters; an adapter appended; the
// interface name field (8 bytes) of the entry at index, null for none. The monitored
// node table: a node of the configuration.
void mon_adapters_init(int size);
void mon_adapters_fill(int adapter_number, uint32_t address, const char *name, const char *interface_name);
char *mon_adapters_type(uint16_t index);
void mon_nodes_mark_configured(int node);
// Moves the local adapter of a network from its boot address to a service address (1
// done, 0 not).
int fake_boot_to_service(int offset, uint32_t service_address);

// --- for the controller requests and the status report ---

// The controller's refresh request.
void daemon_refresh_handler();
// The connected clients in list order: command name and process id.
struct tpsv_client_brief {
    std::string command;
    long pid;
};
std::vector<tpsv_client_brief> mon_clients_brief();
// The counters of the open module of a local adapter address (packets sent, ICMP sent,
// received, ICMP received, send errors, no-buffer errors, dropped, missed heartbeats in
// the current group, in all) and its process id; false when none is open for it.
bool nim_statistics_by_address(uint32_t address, long long counters[9], long *pid);

// ---- start-up: the controller, the configuration, the interfaces ---------------------

// The forced-down handling of local service addresses (realm MIRVA).
void force_down_implementation();
// Empties the client subscription tables (CurAdap becomes 0).
void initialize_monitoring();
// The daemon's main loop; does not return in operation.
void dispatch_loop_3p();
// One daemon packet of size bytes, dispatched by kind.
void process_message_3p(packet_str *packet, int size);
// The refresh entry point of a SIGHUP (the daemon runs without the controller); called
// on the main thread.
void refresh_handler(int sig);

// ---- communication objects -------------------------------------------------------------

// The client listening socket (Lsock) and the descriptor wait object.
void create_Lsock();
void delete_Lsock(); // nothing when there is none
void create_Select();
// Starts accepting client connections.
void Lsock_Listen();
// Accepts one client connection when one is waiting.
void accept_client_connection();
// Serves the first client connection with input: false when none had any; else true
// with *packet the request received (its owner the caller), or null when the receive
// failed (the connection reported it; at end of file message 712 and the client entry
// deleted).
bool receive_client_request(packet_str **packet);
// The client reply through the client's connection (which frees record after sending);
// the connection's Error when the send fails.
Hb_Rc mon_client_send(mon_client_entry *client, client_packet *record, int length);
Hb_Rc mon_client_error(mon_client_entry *client);

// ---- membership and client events --------------------------------------------------------

// Reports an adapter event (Hb_Death, Hb_Join, Hb_New_Group) of CurAdap's adapters in
// the list to the subscribed clients.
void send_adapter_mon_messages(int kind, GSid_array *list);
// Releases a network's client grace requests (their clients are told).
void cleanup_graceList(int offset);
// The monitored-adapter entry at index: its current address, its interface name (8
// bytes) and its adapter number. False for an index not in use.
bool mon_adapters_retrieve(uint16_t index, uint32_t *address, char *type, uint16_t *adapter_number);
// Disables the local adapter of a network as an operator request would, and takes a
// disabled one into use again.
void handle_disable_adapter(int offset);
// Enables the offset's local adapter (CurAdap may change).
void handle_enable_adapter(int offset);

// ---- the dispatch ---------------------------------------------------------------------

// The group status carried by the packet in hand.
extern Hb_Group_Status other_gstatus;

// ---- the client service --------------------------------------------------------------

// Tells the subscribed clients of a node event (Hb_Death, Hb_Join, Hb_New_Group) for the
// flagged nodes (2049 flags) with the failure identifier (null: none).
void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43]);

// ---- the network interface modules ------------------------------------------------------

// Opens the module controller of interface name that is not connected (when there is
// one) for the offset; false when none was found.
bool nim_open_disconnected(const char *interface_name, int offset);
// Closes the module controller that has the address open, if any.
void nim_close_open(uint32_t address);

// Answers a client's grace request with status (an Hb_Request_Status).
void grace_notification(mon_client_entry *client, int status);

// ---- simulated node death ---------------------------------------------------------------

void stop_simulate_death();
void execute_delayed_simulate_death();

// ---- refresh ----------------------------------------------------------------------------

void do_refresh();
void check_refresh_propagate_msgs();
void reset_refresh_grace_period();

// ---- adapter configuration exchange -----------------------------------------------------

// Sends the network's configuration to the other networks' groups.
void send_adapter_configuration(const config_array &config, const GSid_t &gid, uint32_t serial_number);

#endif
