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
struct ccst_node;

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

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

// The daemon's UDP socket (Rsock) with its heartbeating thread, on port.
void create_Rsock(int port);
void delete_Rsock(); // nothing when there is none
// Packets waiting on the daemon socket; takes one (the caller owns it).
int Rsock_elementsReceived();
Hb_Rc Rsock_receive(packet_str **packet, int *length);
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

// ---- security --------------------------------------------------------------------------

// The shared key area for clients (exit status 8 when it cannot be made).
void secInitSharedMem();
// The bytes a signature adds to a packet under the key type in use (0 unsigned).
int secSigOverhead();
// Signs a packet in place (room for secSigOverhead more bytes after its body).
void secMesgEncryption(packet_str *packet);
void secEnd();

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
// Disables the local adapter of a network as an operator request would, and takes a
// disabled one into use again.
void handle_disable_adapter(int offset);
void handle_enable_adapter(int offset);

// ---- for module events -----------------------------------------------------------------

// Checks a received packet's signature: 1 accepts, 0 rejects; delay receives the
// seconds between the time of day and the packet's send time when computed.
int secMesgAuthent(packet_str *packet, int &delay);
// Whether outgoing packets are being signed (0 in the unsigned mode).
int secIsEncrypting();
// (notify_leader_of_node_death_3p and send_heartbeat: with the membership handlers below.)
// The network's base name (up to its last "_") into out, which it returns.
char *get_net_basename(const char *name, char *out);
// The descriptor of the daemon's UDP socket (-1 when there is none).
int tpsv_udp_socket();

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

// The position of the entry of adapter_number; 65535 when none (by address: above).
uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number);
// The entry at a position (a reference into the table).
mon_adapter_entry &mon_adapters_entry(uint16_t index);
// The entry at index carries a new address (re-indexed).
void mon_adapters_modify_address(uint16_t index, uint32_t address);
// Two entries exchange their addresses (re-indexed); nothing else moves.
void mon_adapters_swap_address(uint16_t a, uint16_t b);
// Re-evaluates the clients' subscriptions after adapters changed address.
void update_monitoring();
// A client request (kinds 131 to 152) in the record it arrived in.
void handle_monitor(packet_str *packet);
// The name of a client request kind into buffer (40 bytes); returns buffer.
char *get_mon_msg_type(char *buffer, int kind);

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
// Reports the death of an adapter to the leader (retry 0 for the first report).
void notify_leader_of_node_death_3p(const GSid_t &dead, int retry);
// Sends the heartbeat to the network's neighbour when it is due.
void send_heartbeat();
// Pings the ping list of CurAdap.
void send_pings();
// Answers the client grace requests the reachability grace covers.
void grace_req_satisfied();
// The periodic protocol check, after every batch of the dispatch loop.
void check_state_3p();

// ---- refresh -------------------------------------------------------------------------

// 1 when a packet of that kind is dropped while the refresh quiesces.
int refresh_quiesce_must_ignore_message(int kind);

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

// ---- the machines list ------------------------------------------------------------------

// Every node with an adapter line in the machines list just read; the networks it
// defines (17 once the limit of 16 was hit).
extern node_bitmap refresh_nodes_map;
extern int defined_offsets;

// ---- the client service --------------------------------------------------------------

// Tells the subscribed clients of a node event (Hb_Death, Hb_Join, Hb_New_Group) for the
// flagged nodes (2049 flags) with the failure identifier (null: none).
void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43]);

#endif
