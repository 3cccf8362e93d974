// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include <tpsv_ids.h>
#include <tpsv_types.h>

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

// ---- the packet transport, timers and dispatch (used by the connectivity messages) ----

// Sends one daemon packet of kind from from_id in from_group to to_id in to_group.
Hb_Rc GSsend(const GSid_t &from_id, const GSgid_t &from_group, const GSid_t &to_id, const GSgid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers);
// The sends of one broadcast request of a kind to the members of list on CurAdap.
void GSbroadcast(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, int kind, const char *body,
                 int len, Hb_Group_Status status);
// Armed when the node connectivity table changed; the reachability is recomputed after
// Tnodereachability_interval.
extern timeval Tnodereachability;
// The daemon's grace period / node grace period runs.
bool is_in_grace_period();
bool is_in_node_grace_period();
// The group status carried by the packet in hand.
extern Hb_Group_Status other_gstatus;
// Packets dropped as malformed since start-up.
extern std::atomic<unsigned> numInvalidMesg;

// ---- the machines list ------------------------------------------------------------------

// Every node with an adapter line in the machines list just read; the networks it
// defines (17 once the limit of 16 was hit).
extern node_bitmap refresh_nodes_map;
extern int defined_offsets;

// ---- the client service --------------------------------------------------------------

// Tells the subscribed clients of a node event (Hb_Death, Hb_Join, Hb_New_Group) for the
// flagged nodes (2049 flags) with the failure identifier (null: none).
void send_node_mon_messages(int event, Hb_Boolean *nodes, char *ffdc_id);

#endif
