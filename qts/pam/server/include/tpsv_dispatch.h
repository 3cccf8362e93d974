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

#endif
