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

struct packet_str;
struct client_packet;
struct mon_client_entry;

// Sends an HB_FFDC_ID event with the failure identifier to every configuration
// subscription of the client service.
void send_FFDC_id_messages(char (*ffdc_id)[43]);

// The position in the monitored adapter table of the entry holding address, or 65535.
uint16_t mon_adapters_index_by_address(uint32_t address);

// The hardware address of the id's IPv4 address as text ("[a:b:c:d:e:f]" or
// "[arp entry not found]"), in a static buffer the next call overwrites.
char *get_hardware_address(GSid_t *id);

// ---- start-up: the controller, the configuration, the interfaces ---------------------

// Registers the controller callbacks and contact with the daemon start-up library and
// initialises it; *svc_socket receives the controller socket (below 0 without one) and
// *started_by_svc 1 when the controller started the daemon. Ends the process itself
// when the library refuses the start. Returns 0.
int daemon_init(int *svc_socket, char **argv, int *started_by_svc);
// Reads the machines list (refresh 0: at start-up) into the configuration being
// applied; 0, or the exit status of start-up.
int read_machines(int refresh);
// The refresh state and configuration tables before the first read.
void initialize_refresh_startup();
// Takes the configuration just read into use: the per-network records and switches.
void incorporate_configuration();
// Reads the local interfaces into all_adapters; matches the configured own adapters
// with them.
void get_adapter_information();
void set_adapter_information();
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

// The resource use of the process: time of day, major page faults, processor time.
struct tpsv_resource_use {
    timeval time;
    long major_faults;
    timeval cpu;
};
// Samples the resource use into *last and the change since the last sample into
// *delta, logging the totals and the change when asked.
void collect_tpsv_resource_use(tpsv_resource_use *last, tpsv_resource_use *delta, int print_total,
                               int print_delta);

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
// The node connectivity table (nct) for the configured nodes and networks.
void create_nct();
void delete_nct(); // nothing when there is none
void nct_set_max_ip_adapters(int count);
void nct_set_src_routing_enabled(const int *flags); // 16 flags
// Lets the table touch its semaphores, so that they stay in memory (nothing while there
// is none).
void nct_keep_warm();

// ---- modules (the network interface modules' controllers) ------------------------------

// Hands length bytes of packet to the module of the local adapter whose current address
// is from_address (a controller OPEN or HEARTBEATING), which sends them to to_address;
// Hb_Failure when no such module is open. The module copies what it needs.
Hb_Rc nim_send_msg(uint32_t from_address, int length, const packet_str *packet, uint32_t to_address);
// A DAEMON_ROUTING_PRM_MESSAGE's body to the local port it names, over the loopback.
void nim_send_msg_to_loopback(int length, const packet_str *packet);
// The module of the adapter with this address starts repeating the heartbeat packet /
// stops heartbeating (nothing when no module is open for it).
void nim_start_hb(uint32_t address, int length, const char *packet);
void nim_stop_hb(uint32_t address);
// Lets every module controller handle one waiting message from its module.
void nim_check_incoming_packets();

// ---- membership and client events --------------------------------------------------------

// Rebuilds the proclaim list and tables of the network in CurAdap.
void initialize_proclaim();
// Marks the networks whose local adapters share a subnet (no pings there).
void initialize_disable_ping();
// Reports an adapter event (Hb_Death, Hb_Join, Hb_New_Group) of CurAdap's adapters in
// the list to the subscribed clients.
void send_adapter_mon_messages(int kind, GSid_array *list);
// Releases a network's client grace requests (their clients are told).
void cleanup_graceList(int offset);
// The monitored-adapter entry at index: its current address, its interface name (8
// bytes) and its adapter number. False for an index not in use.
bool mon_adapters_retrieve(uint16_t index, uint32_t *address, char *type, uint16_t *adapter_number);
// Disables the local adapter of a network as an operator request would.
void handle_disable_adapter(int offset);

#endif
