// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>

#include <tpsv_ids.h>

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

// --- for module control and module events ---

// The daemon packet (76-byte header and body), defined with the packet layer.
struct packet_str;

// Processes one received packet completely; never keeps or frees it.
void process_message_3p(packet_str *packet);
// Checks a received packet's signature: 1 accepts, 0 rejects; delay receives the
// seconds between the time of day and the packet's send time when computed.
int secMesgAuthent(packet_str *packet, int &delay);
// Whether outgoing packets are being signed (0 in the unsigned mode).
int secIsEncrypting();
// 1 when the packet comes from a daemon of another configuration instance (the caller
// drops it); it reports that itself.
int check_diff_mach_inst(packet_str *packet);
// Reports the death of the adapter dead to the group leader; retry 0 for the first
// report.
void notify_leader_of_node_death_3p(GSid_t dead, int retry);
// Sends the body as a daemon packet of the kind to every adapter of dest.
Hb_Rc GSbroadcast(GSid_t from_id, GSid_t from_group, GSid_array dest, int kind, char *body, int len,
                  Hb_Group_Status status);
// Sends a heartbeat to the neighbour of the current network when it is due.
void send_heartbeat();
// Tells the offset's module to stop heartbeating and clears its heartbeat record.
void disable_heartbeat_info(int offset);
// The grace period runs.
bool is_in_grace_period();
// The soft disabling of the local adapter (the module stays open), and its enabling.
void handle_disable_adapter(short offset);
void handle_enable_adapter(short offset);
// The first network offset in use whose adapterByAddr holds the address; 16 for none.
int address_to_network_offset(unsigned long address);
// The network's base name (up to its last "_") into out, which it returns.
char *get_net_basename(const char *name, char *out);
// The interface name of the monitored-adapter entry at index (null when none).
const char *mon_adapters_interface_name(uint16_t index);
// The descriptor of the daemon's UDP socket (-1 when there is none).
int tpsv_udp_socket();

#endif
