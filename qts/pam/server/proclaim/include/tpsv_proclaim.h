// Adapter discovery: the proclaim targets of a network and their upkeep, the reaction to
// a received GROUP_PROCLAIM (address bookkeeping, a restarted member, the JOIN_REQUEST a
// leader sends to a group above its own), the JOIN_REQUEST body, the preparation of a
// local adapter that has no interface yet for pinging, and the networks whose local
// adapters share a subnet. Everything here runs on the main thread and works on the
// record of CurAdap unless an offset is passed.
#ifndef TPSV_PROCLAIM_H
#define TPSV_PROCLAIM_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_state.h>

// ---- proclaim targets ---------------------------------------------------------------

// Rebuilds the offset's proclaim_list and its five tables from its configuration: every
// other configured adapter (its defined address with the placeholder instance) goes to
// proclaim_list; one on the own subnet into pingListByAddr and, unless it carries the
// own defined address, the two local tables; one on another subnet into the non-local
// tables only when its address word is below the own defined one; service addresses
// of an IP network into the local (with the ping table) or the non-local tables by
// subnet. The tables are made on first use and emptied afterwards; their values point
// into proclaim_list and service_list.
void initialize_proclaim(int offset);
inline void initialize_proclaim()
{
    initialize_proclaim(CurAdap);
}
// initialize_proclaim, then every member of the offset's group leaves the current
// tables (the local one, else the non-local one).
void update_proclaim(int offset);

// Marks with disable_ping both networks of each pair of IP networks in use whose local
// adapters (known address, non-zero mask) lie on one subnet (message 713). Callers clear
// disable_ping everywhere first.
void initialize_disable_ping();

// For CurAdap's local adapter that has no interface: re-reads the local interfaces and,
// when one carries the adapter's address, takes its name (IP), broadcast capability,
// mask, host bits and MTU, clears adapter_not_configured, gives the adapter an id of its
// own when it has none yet and rebuilds the proclaim targets: 1. Else sets
// adapter_not_configured: 0.
int prepare_disabled_adapter_for_pings();

// ---- received proclaims -------------------------------------------------------------


// 1 when the sender, of another group, is a member of the own group restarted under a
// new instance (message 894); when that member is the upstream neighbour (and not this
// adapter) the leader is told of its death. Else 0.
int handle_proclaim_from_bounced_adapter(const GSid_t &from_id, uint32_t member_address, const GSid_t &from_group);

// A GROUP_PROCLAIM from from_id (group from_group) with the sender's adapter record
// (null when the body had none) and the packet's version: ignored from this adapter, while
// a join is outstanding and from members; the record's addresses are reconciled with the
// node records and the client service's table; a leader without an open join batch hearing
// a group of higher priority sends it one JOIN_REQUEST and waits (Tjoin, waiting).
void handle_proclaim(const GSid_t &from_id, const GSid_t &from_group, ccst_node *node, version_t vers);

// ---- JOIN_REQUEST body --------------------------------------------------------------
//
//   0                  last_id L of the joining group (i32)
//   4                  L + 1 ids, 8 bytes each (address word, instance word)
//   4 + 8(L+1)         last_node C of its configuration (i32)   } only when the proclaim
//   8 + 8(L+1)         C + 1 config_entry, 20 bytes each         } carried a record
// At most 1025 ids and 64 entries: 8204 + 1284 bytes, within a packet's 9488.

constexpr size_t TPSV_JOIN_BODY_MAX = sizeof(GSid_array) + sizeof(config_array);
static_assert(TPSV_JOIN_BODY_MAX == 9488);

// Writes the body of group (and of config when not null) into out, which must hold
// TPSV_JOIN_BODY_MAX bytes; returns its length.
size_t build_join_request_body(char *out, const GSid_array &group, const config_array *config);

// Reads a received body of len bytes: a member list of 1 to 1025 ids, then, when bytes
// follow it, a configuration of at most 64 entries, all inside len (bytes after the
// configuration are not looked at). config is empty (last_node -1) when absent. False for
// a body that does not hold what it claims; group and config are then unspecified.
bool read_join_request_body(const char *body, int len, GSid_array &group, config_array &config);

// ---- shared by the proclaim and join handlers ----------------------------------------

// The priority order of two address words: the fourth octet most significant, as every
// daemon of the cluster compares configured addresses.
uint32_t address_priority(uint32_t address_word);

// On a serial network of type "rs232": the four proclaim tables keep only the sender's
// entry (each pair emptied, and given the entry back when the original table had it).
void keep_only_sender_in_proclaim_tables(uint32_t sender_address);

#endif
