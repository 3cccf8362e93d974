// The adapter configuration exchange: each group's current adapter addresses offered to
// the groups of the other networks. For each pair of networks only the lowest-numbered
// node on both forwards, a cache of the last 100 bodies seen keeps each body to one
// handling, and a receiver takes over the current address of an adapter that is not a
// member of its own group on that network. Main thread only.
#ifndef TPSV_ADAPTER_EXCHANGE_H
#define TPSV_ADAPTER_EXCHANGE_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>

struct server_state;

// The body of ADAPTER_CONFIGURATION: 0 gid (address, instance words), 8 serial_number u32,
// 12 config.last_node i32 (-1 to 63), 16 the last_node + 1 config entries of 20 bytes;
// 36 + 20 x last_node bytes travel.
struct adapter_configuration_hdr {
    GSid_t gid;
    uint32_t serial_number;
    config_array config;
};
constexpr int TPSV_ADAPTER_CONFIGURATION_HDR_SIZE = 1296;
static_assert(sizeof(adapter_configuration_hdr) == TPSV_ADAPTER_CONFIGURATION_HDR_SIZE &&
              offsetof(adapter_configuration_hdr, serial_number) == 8 &&
              offsetof(adapter_configuration_hdr, config) == 12);

// The seen-body cache: a ring of 100 (group id, serial number, times seen).
constexpr int MAX_ACM_ID_CACHE = 100;
struct acm_id_entry {
    GSid_t gid;
    uint32_t serial_number;
    int count;
};
extern acm_id_entry acm_id_array[MAX_ACM_ID_CACHE];
extern int acm_id_next_entry;

// Fills hdr with the used part of config, the group id and the serial number.
void build_adapter_configuration_msg(adapter_configuration_hdr *hdr, const config_array &config, const GSid_t &gid,
                                     uint32_t serial_number);
// The length of the body at hdr as its header names it; -1 when the len bytes do not
// hold the header or that length, or it names no configuration of -1 to 63 as last entry.
int sizeof_adapter_configuration_msg(const char *hdr, int len);
// True when (gid, serial number) is in the cache (its count goes up, message 744); the
// pair is recorded either way.
bool have_we_seen_this_adapter_configuration_msg(const adapter_configuration_hdr &hdr);
// Records the body in the cache and forwards it from CurAdap's network to the other
// networks' groups whose nodes are not on CurAdap's, unless a lower-numbered node sits on
// both networks.
void send_adapter_configuration_msg(adapter_configuration_hdr *hdr);
// A received body of len bytes from node sender (the node whose configured adapter sent
// it, -1 when that is not known): refused (counted in numInvalidMesg) when malformed,
// else applied once and forwarded. An entry's address is taken only on a network whose
// addresses are taken over, inside its subnet, when no configured adapter has it, and
// only from the node the adapter belongs to.
void handle_adapter_configuration_msg(char *body, int len, int sender);
// Whether the address of the offset's adapter was told only by a configuration exchange
// (it then counts for no packet that changes a group); address_confirmed forgets that,
// once the protocol itself has shown the address to be the adapter's.
bool address_learned_by_exchange(int offset, uint32_t address);
void address_confirmed(int offset, uint32_t address);
// Offers the network's own configuration (my_config, my_gid and its serial number) to
// the other networks.
void offer_adapter_configuration(const server_state &s);

#endif
