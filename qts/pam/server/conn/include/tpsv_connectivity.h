// Node and group connectivity: how the daemons fill their node connectivity tables.
// Every member tells its group leader in NODE_CONNECTIVITY which group each of its
// adapters is in; the leader writes that into its table and repeats to every member, in
// GROUP_CONNECTIVITY, the groups its table knows for the members' nodes; each receiver
// copies that into its own table and relays it once into its other networks' groups.
// After a change the reachability of the nodes is recomputed: node-down and node-up
// error-log entries with a dump file, and the clients' node events. Main thread only.
//
// Both bodies carry integers in the sender's byte order and address words as the
// address bytes in network order (no conversion anywhere, as the daemon packet).
#ifndef TPSV_CONNECTIVITY_H
#define TPSV_CONNECTIVITY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// ---- byte bitmaps: node n is bit 0x80 >> (n mod 8) of byte n / 8 --------------------

inline void bit_set(unsigned char *bytes, int n)
{
    bytes[n / 8] |= static_cast<unsigned char>(0x80 >> (n % 8));
}
inline void bit_clear(unsigned char *bytes, int n)
{
    bytes[n / 8] &= static_cast<unsigned char>(~(0x80 >> (n % 8)));
}
inline bool bit_isset(const unsigned char *bytes, int n)
{
    return (bytes[n / 8] & (0x80 >> (n % 8))) != 0;
}
// The whole byte that holds bit n is 0.
inline bool byte_isclear(const unsigned char *bytes, int n)
{
    return bytes[n / 8] == 0;
}

constexpr int CCST_INVALID_NODE_NUMBER = -1;

// ---- NODE_CONNECTIVITY (kind 15), 140 bytes ---------------------------------------------
//   0 last_id        i32  16
//   4 serial_number  u32  the sender's node_connectivity_sn before its increment
//   8 reserved       u32  0
//  12 + 8k entry k   id   the sender's adapter on network offset k (k = 0-15): its group
//                         id, {DISABLED_IP_ADDR, group instance} or {UNKNOWN_IP_ADDR, 0}
// It is a GSid_array cut after id 16: id 0 is {serial_number, reserved}, id k + 1 is
// entry k.
struct node_connectivity_body {
    int32_t last_id;
    uint32_t serial_number;
    uint32_t reserved;
    GSid_t entry[TPSV_MAX_OFFSETS];
};
static_assert(sizeof(node_connectivity_body) == 140 && offsetof(node_connectivity_body, serial_number) == 4 &&
              offsetof(node_connectivity_body, entry) == 12);
constexpr int NODE_CONNECTIVITY_BODY_SIZE = sizeof(node_connectivity_body);

// ---- GROUP_CONNECTIVITY (kind 16; 17 as sent to a subnet's first adapter) -----------
//   0 serial_number  u32  the leader's group_connectivity_sn before its increment
//   4 msg_len        i32  bytes of the whole body
//   8 group_count    i32  entries, at most 520
//  12 group_leader   id   the sending leader's adapter
//  20 group_id       id   its group, the one the message describes
//  28 entries, one after the other; each begins
//       0 group_id id, 8 adapter_index u8 (0-15), 9 len u8, 10 packed u8, 11 entries u8
//     unpacked (packed 0, len 16, 272 bytes): 12 the 257-byte bitmap of nodes 0-2048, 3 pad
//     packed (packed 1, len bytes: 12 + 2 x entries rounded up to 4): 12 the non-zero
//       bitmap bytes in ascending position, then their positions (0-255), then zeros
// entries counts the non-zero bitmap bytes (one byte: 257 would not fit). Only an entry
// of 1 to 118 such bytes without node 2048 (byte 256, which no position names) is packed.
constexpr int MAX_GROUPS_ACCESSIBLE = 520;
constexpr int MAX_GCM_NODE_ENTRIES = 257;
constexpr int MAX_GCM_NODE_ENTRIES_PACKED = 118;
constexpr int MAX_GCM_ID_CACHE = 520;
constexpr int GCM_HEADER_SIZE = 28;
constexpr int GCM_UNPACKED_ENTRY_SIZE = 272;
constexpr int GCM_PACKED_HEAD_SIZE = 12;

struct group_nodes {
    GSid_t group_id;
    uint8_t adapter_index;
    uint8_t len;
    uint8_t packed;
    uint8_t entries;
    unsigned char nodes[MAX_GCM_NODE_ENTRIES];
    unsigned char pad[3];
};
static_assert(sizeof(group_nodes) == GCM_UNPACKED_ENTRY_SIZE && offsetof(group_nodes, adapter_index) == 8 &&
              offsetof(group_nodes, len) == 9 && offsetof(group_nodes, packed) == 10 &&
              offsetof(group_nodes, entries) == 11 && offsetof(group_nodes, nodes) == 12);

// The whole message unpacked, for 520 entries: 141468 bytes, far more than a packet's
// body; the leader builds it here and packs it into the packet.
struct group_connections {
    uint32_t serial_number;
    int32_t msg_len;
    int32_t group_count;
    GSid_t group_leader;
    GSid_t group_id;
    group_nodes groups[MAX_GROUPS_ACCESSIBLE];
};
static_assert(offsetof(group_connections, msg_len) == 4 && offsetof(group_connections, group_count) == 8 &&
              offsetof(group_connections, group_leader) == 12 && offsetof(group_connections, group_id) == 20 &&
              offsetof(group_connections, groups) == GCM_HEADER_SIZE);

// The leader's work area: the message and the true count of non-zero bitmap bytes of
// each entry.
struct gcm_work {
    group_connections msg;
    uint16_t nonzero[MAX_GROUPS_ACCESSIBLE];
};

// Starts a message: no entries, the header's ids and serial number.
void gcm_start(gcm_work &w, uint32_t serial, const GSid_t &leader, const GSid_t &gid);
// Adds node (0-2048) to the entry of (amg, adapter_index), appending it when new. False
// when the entry would be the 521st: the format holds no more.
bool gcm_add_node(gcm_work &w, const GSid_t &amg, int adapter_index, int node);
// The size of entry i once packed (as gcm_pack writes it).
int gcm_entry_size(const gcm_work &w, int i);
// Writes the message, each entry packed where it can be, into out: returns msg_len. When
// that exceeds room nothing is written (the message cannot be sent).
int gcm_pack(const gcm_work &w, char *out, int room);

// One entry as a receiver reads it: a packed entry is put back at its positions.
struct gcm_entry {
    GSid_t group_id;
    int adapter_index;
    bool packed;
    int size; // bytes of the entry in the body
    unsigned char nodes[MAX_GCM_NODE_ENTRIES];
};

// Checks a received body of len bytes before any of it is used: the header within len,
// 28 <= msg_len <= len, group_count 0 to 520, every entry inside msg_len with an
// adapter_index of at most 15, a packed flag of 0 or 1, and a packed entry of the length
// its count gives. False for a malformed body.
bool gcm_check(const char *body, int len);
// The entry at offset (of a checked body); returns its size.
int gcm_read_entry(const char *body, int offset, gcm_entry &out);

// ---- the duplicate cache of received group connectivity messages --------------------

struct gcm_id {
    GSid_t amg_id;
    uint32_t serial_number;
};
struct gcm_id_cache_entry {
    gcm_id message_id;
    int32_t num_times_seen;
};
extern gcm_id_cache_entry gcm_id_array[MAX_GCM_ID_CACHE];
extern int gcm_id_next_entry;

// True when (amg_id, serial) was seen (its entry moves to the newest slot with its count
// raised, message 702); false when it is new (it is recorded).
bool have_we_seen_this_GCM(const GSid_t &amg_id, uint32_t serial);

// ---- the protocol's side --------------------------------------------------------------

// An update of the table opened by a connectivity handler and not yet ended.
extern int nct_update_started;
// (last_reachable_nodes, the node membership the clients know, is start-up's:
// tpsv_startup.h.)
// Per node: the failure identifier of the node-down entry that reported it, or null.
struct ffdc_id {
    char *fid_ptr; // 43 bytes, from cpp_malloc
    int event;
};
extern ffdc_id ffdc_id_array[TPSV_MAX_NODES];

// The node number of the adapter with id's address on network offset;
// CCST_INVALID_NODE_NUMBER when that network holds none.
int get_node_number(const GSid_t &id, int offset);
// This node's adapter of the offset is UNKNOWN_IP_ADDR in the table.
bool no_local_adapter_in_NCT(int offset);

// NODE_CONNECTIVITY of network CurAdap to its leader (a leader sends it to itself).
void send_node_connectivity();
// The same of every enabled network whose group is stable and has no report pending
// (its Tnodeconnectivity off); CurAdap is kept.
void send_due_node_connectivity();
// A received NODE_CONNECTIVITY; reachable is its body as an id array (ids 1 to last_id
// are read; one beyond 16 makes it malformed: dropped and counted).
void handle_node_connectivity(const GSid_t &from_id, const GSid_t &from_group, GSid_array &reachable);
// The group of CurAdap into the table: after a commit, after a refresh, and while it
// stays unstable too long.
void set_node_connections();
void set_current_node_connections();
void set_node_connections_unstable();
// This node's adapter of offset is disabled in the table; the update ends at once.
void set_disabled_local_adapter_in_nct(int offset);
// Recomputes which nodes are reachable; tells the clients and the error log of changes.
void compute_node_reachability();

// The leader's GROUP_CONNECTIVITY of network CurAdap to its group.
void send_group_connectivity();
// A received GROUP_CONNECTIVITY of len bytes (malformed: dropped and counted); the
// body in place, as the dispatch hands it.
void handle_group_connectivity(const char *body, int len, const GSid_t &from_group);
void handle_group_connectivity(group_connections *body, int len, const GSid_t &from_group);
// One of the entry's nodes is in this daemon's own group on the entry's network.
bool common_nodes_in_AMG(const gcm_entry &entry);
// Relays a group connectivity body into the groups of this node's other networks.
void forward_message(const GSid_t &leader_id, const GSid_t &group_id, const char *body, int len);
// Puts CurAdap's group connectivity messages back on their fastest pace.
void increase_GCM_send_freq();

// The group connectivity message of CurAdap as last sent (tests and the status).
extern gcm_work gcm_send_area;

#endif
