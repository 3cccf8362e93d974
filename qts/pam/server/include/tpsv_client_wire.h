// The records of the client socket. A client sends requests: a daemon packet header of
// 76 bytes (kind 131-152, len, the sender's pid in the origin words) and a body. The
// daemon sends replies and events: a 103-byte header, the body at the unaligned offset
// 103, and one meaningless byte after it, 104 + L bytes in all. Integers are in host
// order, addresses as the in_addr word. Every layout is fixed here and asserted; code
// reads and writes the unaligned parts with memcpy, never through a misaligned pointer.
//
// Reply and event header (client_packet):
//    0 kind  i32          4 leader_id  GSid_t     12 group_id  GSid_t
//   20 group_status i32  24 subscription_name char[32]   56 value i32
//   60 ffdc_id char[43]  103 message (L bytes)   103 + L  one byte, no meaning
//
// Request header (the fields a request uses of the daemon packet's header):
//    8 kind  i32   12 len  i32 (body bytes; the argument for 133-136 and 141)
//   64 pid   i32   68 sfd  i32 (the daemon writes the connection's descriptor)
//   72 extra3 i32 (the daemon writes the frame's length)   76 body
#ifndef TPSV_CLIENT_WIRE_H
#define TPSV_CLIENT_WIRE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <tpsv_ids.h>
#include <tpsv_nct.h>
#include <tpsv_types.h>

enum Hb_Client_Request {
    HB_GET_CONFIG_INFO = 131,
    HB_GET_ADAPTER_GROUP = 132,
    HB_NODE_MAY_BE_DOWN = 133,
    HB_NODE_IS_DOWN = 134,
    HB_ADAPTER_MAY_BE_DOWN = 135,
    HB_ADAPTER_IS_DOWN = 136,
    HB_ENABLE_ADAPTER = 137,
    HB_DISABLE_ADAPTER = 138,
    HB_SUBSCRIBE = 139,
    HB_UNSUBSCRIBE = 140,
    HB_GET_ROUTE = 141,
    HB_IFCONFIG_DOWN = 142,
    HB_IFCONFIG_UP = 143,
    HB_CONFIGURE_ADAPTER = 144,
    HB_UNCONFIGURE_ADAPTER = 145,
    HB_ADAPTER_GRACE_REQ = 146,
    HB_SIMULATE_DEATH = 147,
    HB_SWAP_ADAPTERS = 148,
    HB_DISCARD_STALE_MESSAGES = 149,
    HB_DONT_DISCARD_STALE_MESSAGES = 150,
    HB_DAEMON_ROUTING_REQUEST = 151,
    HB_SEND_CONFIG_INFO = 152,
    MONITOR_LAST_MESSAGE = 152
};

enum Hb_Client_Reply {
    HB_CONFIGURATION_INFO = 0,
    HB_ADAPTER_GROUP = 1,
    HB_ADAPTER_DEATH = 2,
    HB_ADAPTER_JOIN = 3,
    HB_ADAPTER_NEW_GROUP = 4,
    HB_NODE_DEATH = 5,
    HB_NODE_JOIN = 6,
    HB_NODE_NEW_GROUP = 7,
    HB_ROUTE = 8,
    HB_CONFIGURATION_UPDATE = 9,
    HB_CONFIG_ADAPTER = 10,
    HB_ADAPTER_GRACE = 11,
    HB_FFDC_ID = 12
};

enum Hb_Request_Status {
    HB_REQUEST_SUCCESSFUL = 0,
    HB_NO_SUCH_NETWORK = 1,
    HB_TRY_AGAIN = 2, // defined, never sent
    HB_ADAPTER_ENABLED = 3,
    HB_ADAPTER_NOT_CONFIG = 4,
    HB_INVALID_SERVICE_ADDRESS = 5,
    HB_SAME_ADDRESS = 6,
    HB_NOT_SUPPORTED = 7,
    HB_GRACE_FAILED = 8,
    HB_GRACE_TIME_OUT = 9
};

enum Hb_Subscription_Type {
    Hb_Node_Subscription = 0,
    Hb_All_Nodes_Subscription = 1,
    Hb_Adapter_Subscription = 2,
    Hb_All_Adapters_Subscription = 3,
    Hb_Empty_Subscription = 4, // refused
    Hb_Network_Subscription = 5
};

// The event bits of a subscription are Hb_Events (tpsv_types.h).

constexpr int HB_NAME_SIZE = 32;
constexpr int HB_FFDC_ID_SIZE = 43;

// ---- replies and events ---------------------------------------------------------------

struct client_packet {
    int32_t kind;
    GSid_t leader_id;
    GSid_t group_id;
    int32_t group_status;
    char subscription_name[HB_NAME_SIZE];
    int32_t value;
    char ffdc_id[HB_FFDC_ID_SIZE];
    char message[1]; // the body, L bytes; the record is allocated for 104 + L
} __attribute__((packed));
static_assert(offsetof(client_packet, leader_id) == 4 && offsetof(client_packet, group_id) == 12 &&
              offsetof(client_packet, group_status) == 20 && offsetof(client_packet, subscription_name) == 24 &&
              offsetof(client_packet, value) == 56 && offsetof(client_packet, ffdc_id) == 60 &&
              offsetof(client_packet, message) == 103 && sizeof(client_packet) == 104);

// The bytes before the body, and the bytes a record of body length L is sent as
// (client_packet_header_size + L, the header size counting the one byte after the body).
constexpr int CLIENT_PACKET_BODY_OFFSET = 103;
constexpr int CLIENT_PACKET_HEADER_SIZE = 104;
extern int client_packet_header_size; // 104, set at start-up
// The largest body the daemon builds: the configuration of a full adapter table.
constexpr int CLIENT_PACKET_MAX_BODY = 525588;

// ---- bodies ---------------------------------------------------------------------------

// Node flags: 2049 i32, 1 for a node in the set.
constexpr int HB_NODE_FLAGS_SIZE = 4 * TPSV_MAX_NODES;
static_assert(HB_NODE_FLAGS_SIZE == 8196);

// A route (the connectivity table's record): the first `value` addresses are the hops
// from this node to the one asked.
static_assert(sizeof(Hb_Source_Route) == 44);

// One adapter of the configuration record.
struct Hb_Adapter {
    uint32_t Hb_ip_address; // current address
    int16_t Hb_network;     // network offset carrying it, 16 for none
    char Hb_adapter_type[8]; // interface name, NUL-terminated
    uint16_t Hb_adapter_num; // node x 16 + network offset
};
static_assert(sizeof(Hb_Adapter) == 16 && offsetof(Hb_Adapter, Hb_network) == 4 &&
              offsetof(Hb_Adapter, Hb_adapter_type) == 6 && offsetof(Hb_Adapter, Hb_adapter_num) == 14);

struct Hb_Network {
    char Hb_network_name[48];
    char Hb_network_type[16];
};
static_assert(sizeof(Hb_Network) == 64 && offsetof(Hb_Network, Hb_network_type) == 48);

// The configuration record in its compact form, as it travels: this header, N
// Hb_Adapter records, then 16 Hb_Network records (20 + 16 N + 1024 bytes).
struct Hb_Configuration_header {
    int16_t Hb_local_node_number; // 65535 (-1) when unknown
    int16_t pad;
    int32_t Hb_max_nodes;          // 2049
    int32_t Hb_adapters_per_node;  // 16
    int32_t Hb_num_adapters;       // N
    int32_t Hb_num_networks;       // 16
};
static_assert(sizeof(Hb_Configuration_header) == 20 && offsetof(Hb_Configuration_header, Hb_max_nodes) == 4 &&
              offsetof(Hb_Configuration_header, Hb_num_adapters) == 12 &&
              offsetof(Hb_Configuration_header, Hb_num_networks) == 16);
constexpr int HB_MAX_ADAPTERS = TPSV_MAX_NODES * 16; // 32784 adapter slots
inline constexpr int hb_configuration_size(int adapters)
{
    return static_cast<int>(sizeof(Hb_Configuration_header)) + 16 * adapters + 16 * 64;
}
static_assert(hb_configuration_size(HB_MAX_ADAPTERS) == CLIENT_PACKET_MAX_BODY);

// The body of HB_SUBSCRIBE. Bit sets: number n is bit 7 - (n mod 8) of byte n / 8.
constexpr int HB_ADAPTER_LIST_SIZE = 4098; // adapters 0 to 32783
constexpr int HB_NODE_LIST_SIZE = 257;     // nodes 0 to 2048, the list's first bytes
struct Hb_Subscription_Group {
    int32_t Hb_subscription_type; // Hb_Subscription_Type
    int32_t Hb_cursor;            // the client library's; not used here
    uint32_t Hb_events;           // Hb_Events bits
    char Hb_name[HB_NAME_SIZE];
    int32_t Hb_num_adapters;      // the client library's count; not used here
    unsigned char Hb_adapter_list[HB_ADAPTER_LIST_SIZE]; // or Hb_node_list
    char pad[2];
};
static_assert(sizeof(Hb_Subscription_Group) == 4148 && offsetof(Hb_Subscription_Group, Hb_events) == 8 &&
              offsetof(Hb_Subscription_Group, Hb_name) == 12 &&
              offsetof(Hb_Subscription_Group, Hb_num_adapters) == 44 &&
              offsetof(Hb_Subscription_Group, Hb_adapter_list) == 48);

inline bool hb_bit_is_set(const unsigned char *bits, int n)
{
    return (bits[n / 8] & (0x80u >> (n % 8))) != 0;
}

// ---- requests -------------------------------------------------------------------------

constexpr int HB_REQUEST_KIND = 8;
constexpr int HB_REQUEST_LEN = 12;
constexpr int HB_REQUEST_PID = 64;
constexpr int HB_REQUEST_SFD = 68;
constexpr int HB_REQUEST_FRAME = 72; // extra3: the frame's length, written on receipt
constexpr int HB_REQUEST_BODY = TPSV_PACKET_HEADER_SIZE;

inline int32_t request_word(const void *record, int offset)
{
    int32_t v;
    memcpy(&v, static_cast<const char *>(record) + offset, 4);
    return v;
}
inline void set_request_word(void *record, int offset, int32_t v)
{
    memcpy(static_cast<char *>(record) + offset, &v, 4);
}

#endif
