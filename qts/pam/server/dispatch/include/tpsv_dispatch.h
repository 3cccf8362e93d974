// The spine of tpsvd after start-up: the dispatch loop, which alternates a batch of
// received packets with one pass of the periodic protocol check, and process_message_3p,
// the one door through which every daemon packet and client request reaches its handler.
// A daemon packet passes the acceptance checks (its length, network, configuration id
// and instance, refresh quiescence, a known sender), and then one of three tables picks
// its handler: the member's while this daemon takes part in a commit, the leader's while
// it leads one, else the normal table. Main thread only.
#ifndef TPSV_DISPATCH_H
#define TPSV_DISPATCH_H

#include <tpsv_packet.h>
#include <tpsv_types.h>

// Processes one packet completely; the caller keeps it and releases it afterwards.
// size is the number of bytes at packet that arrived (header and body); a packet whose
// len does not fit them, or a body that does not hold what it claims, is dropped and
// counted in numInvalidMesg (tpsv_globals.h). The one-argument form is for records built
// in memory, whose whole body area is valid.
void process_message_3p(packet_str *packet, int size);
void process_message_3p(packet_str *packet);

// A packet from another daemon as a module received it (length bytes; the module
// control's slot, tpsv_nim_listener): its length checked against what arrived, its
// sender against the configuration, its signature, then matched to a network and handed
// to process_message_3p; refused packets are counted in numInvalidMesg, the refusal lines
// limited per kind and source. The packet is freed.
struct nim_adap_addr_union_t;
void take_module_packet(nim_adap_addr_union_t *addr, int length, void *packet);

// One batch of the loop: at most 100 reads (GSread with waiting) until the deadline of
// now + the wait interval (1 s at most), each packet read processed; then one periodic
// check. The last packet stays allocated through the check; *held carries it into the
// next batch, which releases it first.
void dispatch_batch_3p(packet_str **held);

// Starts the module of every network in use, then runs batches forever (it does not
// return; it is not declared so, as the start-up tests' probe brings one that does).
void dispatch_loop_3p();

// What the dispatch loop runs once before its first batch: a module per network in use,
// the adapter report (message 582), the simulated death at start-up, the signing timer.
void dispatch_loop_start_3p();

// The next packet for the dispatch loop, or null. With wait set: a packet from the
// fullest local queue first (CurAdap becomes its network), else it waits up to the
// protocol's wait interval for the other threads and serves one thing: exit signals end
// the daemon, other signals make it return null, then one message per module, one
// client request (returned, its Treceive set) or a new client connection. With wait
// clear it does not wait and leaves the local queues alone. A local queue over both
// 6 x N and 500 packets is dumped and ends the daemon. Packets that do not fit their
// bytes (tpsv_packet_fits) are dropped and counted. *size (when given) receives the
// packet's bytes. The caller frees the packet (ccst_free).
packet_str *GSread(Hb_Boolean wait, int *size = nullptr);

// Processes (process_message_3p) and frees every packet of CurAdap's local queue;
// returns how many.
int GSdrainqueue();

// Overload dumps: the local queues (then the daemon ends as a failed internal check),
// and the daemon socket's queue (its receive thread ends the daemon after it).
[[noreturn]] void printMessageQueues();
void printRsockMessageQueues();

// Set by the SIGHUP handler; GSread runs the refresh it asks for on the main thread.
extern volatile int tpsv_hangup_pending;

// The client whose request GSread returned last, when packet is that request (asked
// once: a second call answers null); null for any other packet (one from a peer, a
// local queue, a test): a request is matched to a client only by the connection it
// came on. Main thread.
struct mon_client_entry;
mon_client_entry *client_of_request(const packet_str *packet);

// The clients' requests (tpsv_client_dispatch.cpp):
// One client request of client (the entry of the connection it came on; null refuses
// it), as received: a record of frame bytes, at least the 76-byte header. The pid it
// names must be the process bound to the connection (the first request binds its
// peer). The caller keeps the record.
struct mon_client_entry;
void handle_monitor(mon_client_entry *client, packet_str *packet, int frame);
// Requests that change the cluster (kinds 133-138, 142-148, 151, 152), refused unless the
// connection's peer is root.
bool request_needs_root(int kind);

#endif
