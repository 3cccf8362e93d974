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

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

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

// The daemon's UDP socket (Rsock) with its heartbeating thread, on port.
void create_Rsock(int port);
void delete_Rsock(); // nothing when there is none
// Packets waiting on the daemon socket; takes one (the caller owns it).
int Rsock_elementsReceived();
Hb_Rc Rsock_receive(packet_str **packet, int *length);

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
// Releases a network's client grace requests (their clients are told).
void cleanup_graceList(int offset);

// ---- protocol, connectivity and routes (the client service's calls) ---------------------

// Pings the ping list of network CurAdap.
void send_pings();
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
// Takes the offset's adapter information into use.
void set_adapter_information_one_offset(int offset);
// Grace, simulated death, forced-down addresses, routing.
void fd_swap_on_enable(int offset);
void handle_adapter_grace(mon_client_entry *client, short offset, int seconds);
void handle_simulate_death(mon_client_entry *client, int seconds);
void execute_simulate_death();
// A client's routing request: body of len bytes, which the handler measures itself.
void handle_daemon_routing_request(char *body, int len);

// ---- for module events -----------------------------------------------------------------

// Checks a received packet's signature: 1 accepts, 0 rejects; delay receives the
// seconds between the time of day and the packet's send time when computed.
int secMesgAuthent(packet_str *packet, int &delay);
// Whether outgoing packets are being signed (0 in the unsigned mode).
int secIsEncrypting();
// Reports the death of the adapter dead to the group leader; retry 0 for the first
// report.
void notify_leader_of_node_death_3p(GSid_t dead, int retry);
// Sends a heartbeat to the neighbour of the current network when it is due.
void send_heartbeat();
// The network's base name (up to its last "_") into out, which it returns.
char *get_net_basename(const char *name, char *out);
// The descriptor of the daemon's UDP socket (-1 when there is none).
int tpsv_udp_socket();

// ---- the dispatch ---------------------------------------------------------------------

// The group status carried by the packet in hand.
extern Hb_Group_Status other_gstatus;

// ---- the machines list ------------------------------------------------------------------

// Every node with an adapter line in the machines list just read; the networks it
// defines (17 once the limit of 16 was hit).
extern node_bitmap refresh_nodes_map;
extern int defined_offsets;

#endif
