// The adapter table that group services clients may ask for: one AdapterInfo per
// configured adapter, sorted by address, with the network names and types met so far
// (in order of first appearance; an index once given stays valid). Built at start-up,
// rebuilt after each topology configuration update and, when it changed, sent again to
// every client with GR_SV_ENABLE_ADAPTER_INFO. It travels in adapter-information notices:
// packet 1 the names and types, then 500 entries a packet.
//
// The records below are wire formats (host byte order, the clients' own): each is
// written field by field at its offset, never as a copy of a C++ object. One thread.
#ifndef PM_ADAPTER_TABLE_H
#define PM_ADAPTER_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

//   0 ip_addr u32 (network byte order)   4 node_number i16   6 configured i16 (1)
//   8 number_of_adapters_in_node i16    10 interface_name char[16]   26 padding 2
//  28 hb_network_name_index i32         32 hb_network_type_index i32          = 36
struct AdapterInfo {
    uint32_t ip_addr;
    int16_t node_number;
    int16_t configured;
    int16_t number_of_adapters_in_node;
    char interface_name[16];
    uint8_t padding[2];
    int32_t hb_network_name_index;
    int32_t hb_network_type_index;
};
static_assert(sizeof(AdapterInfo) == 36, "an adapter's record is 36 bytes");
static_assert(offsetof(AdapterInfo, node_number) == 4 && offsetof(AdapterInfo, configured) == 6 &&
                  offsetof(AdapterInfo, number_of_adapters_in_node) == 8 && offsetof(AdapterInfo, interface_name) == 10 &&
                  offsetof(AdapterInfo, hb_network_name_index) == 28 && offsetof(AdapterInfo, hb_network_type_index) == 32,
              "the adapter record's offsets are the clients'");

inline constexpr int kHbNetworkNameWidth = 48;
inline constexpr int kHbNetworkTypeWidth = 16;
inline constexpr int kHbNetworkTableSlots = 16;
inline constexpr int kAdapterInfoPerPacket = 500;

// The record's 36 bytes at out, field by field.
void PMPutAdapterInfo(uint8_t *out, const AdapterInfo &a);
// The start-up table (the name server learns the number of configured nodes).
void PMGetNodeAndAdapterInfo();
// The rebuild after an update: whether the table changed.
int PMGetNewNodeAdapterInfo();

// What the table holds now.
const std::vector<AdapterInfo> &PMAdapterTable();
int PMAdapterConfigId();
int PMConfiguredAdapters();
// The network names and types met so far.
std::vector<std::string> PMNetworkNames();
std::vector<std::string> PMNetworkTypes();
// How many names and types there are (the first packet's entries).
int PMNetworkNamesAndTypes();

#endif
