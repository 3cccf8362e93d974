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
struct mon_client_entry;

// --- for the configuration code ---

// The module definition tables: made at start-up (16 entries each); the new ones
// emptied before a reading and filled by it; the new ones taken into use.
void nim_tables_create();
void nim_tables_clear_new();
void new_nim_adapter_add_entry(const char *name, const char *path, const char *para);
void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name);
void nim_tables_take_new();

// --- for the controller requests and the status report ---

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

// ---- communication objects -------------------------------------------------------------


// ---- membership and client events --------------------------------------------------------

// Releases a network's client grace requests (their clients are told).
void cleanup_graceList(int offset);

// ---- protocol, connectivity and routes (the client service's calls) ---------------------

// The source route from node from to node to: true with route and its hop count.
struct Hb_Source_Route;
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops);
// Opens the not-connected module of the interface name for the offset, if there is one.
void nim_open_disconnected_by_interface(const char *name, int offset);
// The open module of the address (if any) forgets its delayed disabling and, with
// close_module, is closed.
void nim_cancel_disable_and_close(uint32_t address, int close_module);
// Closes the open module of the address, if any.
void nim_close_open_by_address(uint32_t address);
// Grace, simulated death, forced-down addresses, routing.
void fd_swap_on_enable(int offset);
void handle_adapter_grace(mon_client_entry *client, short offset, int seconds);
void handle_simulate_death(mon_client_entry *client, int seconds);
void execute_simulate_death();
// A client's routing request: body of len bytes, which the handler measures itself.
void handle_daemon_routing_request(char *body, int len);

// ---- the dispatch ---------------------------------------------------------------------

// The group status carried by the packet in hand.
extern Hb_Group_Status other_gstatus;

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


// ---- adapter configuration exchange -----------------------------------------------------

// Sends the network's configuration to the other networks' groups.
void send_adapter_configuration(const config_array &config, const GSid_t &gid, uint32_t serial_number);

// ---- routing, configuration exchange ---------------------------------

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

#endif
