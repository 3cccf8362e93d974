// Adapter and group ids, protocol versions, and the fixed-size containers that carry
// them inside daemon packets and the per-network state: GSid_array (ids of a group),
// node_bitmap (a node set) and config_array (an adapter configuration). The containers
// travel as they lie in memory (only their used part, see the copy routines), so their
// layouts are fixed here and checked below.
#ifndef TPSV_IDS_H
#define TPSV_IDS_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_types.h>

// GSid_t, an adapter or group id: hb_client_records.h (tpsv_types.h includes it).
typedef GSid_t GSid;
typedef GSid_t GSgid;
typedef GSid_t GSgid_t;

inline bool SAME(const GSid_t &a, const GSid_t &b)
{
    return a.address == b.address && a.instance == b.instance;
}
inline void COPY_ID(const GSid_t &source, GSid_t &destination)
{
    destination = source;
}
inline uint32_t ADDRESS_OF_ID(const GSid_t &id)
{
    return id.address;
}
inline unsigned MASKBITS_OF_ID(const GSid_t &id)
{
    return id.instance >> 27;
}
// The subnet of the id's address (network byte order) and its host-part mask.
uint32_t SUBNET_OF_ID(const GSid_t &id);
uint32_t BCAST_MASK_OF_ID(const GSid_t &id);

// (seconds AND 0x7FFFFFF) OR (maskbits << 27).
uint32_t build_adapter_instance_number(uint32_t seconds, unsigned maskbits);
// Serial-number comparison of the low 27 bits of two instance words: positive (the
// distance) when a is newer, negative when older, 0 when equal. At exactly half the
// range the numerically smaller one is the newer.
int id_instance_number_compare(uint32_t a, uint32_t b);
// The address word becomes 0; the instance stays.
void clear_GSid(GSid_t &id);
void clear_GSgid(GSid_t &id);

// A protocol version; compared lexicographically, major first.
struct version_t {
    int16_t major;
    int16_t minor;
};
static_assert(sizeof(version_t) == 4);

constexpr version_t Bostrane_version = {1, 1};
constexpr version_t Dallowin = {1, 2};
constexpr version_t Dallowin2 = {1, 4};
constexpr version_t Elstrav_version = {1, 6};

inline bool OLDER_VERSION(version_t a, version_t b)
{
    return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}
inline bool SAME_VERSION(version_t a, version_t b)
{
    return a.major == b.major && a.minor == b.minor;
}
// The older of the two: the version every member can speak.
inline version_t vmin(version_t a, version_t b)
{
    return OLDER_VERSION(b, a) ? b : a;
}

// The ids of a group in ascending priority (the leader last). Wire layout: last_id
// (i32, -1 when empty) and 1025 ids; only last_id + 1 ids travel.
struct GSid_array {
    int32_t last_id;
    GSid_t id[TPSV_MAX_GROUP];
};
typedef GSid_array GSid_array_t;
static_assert(sizeof(GSid_array) == 8204 && offsetof(GSid_array, id) == 4);

// Bytes of the used part: 4 + 8 x (last_id + 1).
inline size_t GSid_array_used_size(const GSid_array &a)
{
    return 4 + 8 * static_cast<size_t>(a.last_id + 1 > 0 ? a.last_id + 1 : 0);
}

// Ids are compared in both words (id_...) or by the address word alone (adapter_...).
void clear_GSid_array(GSid_array &a);
bool GSid_array_is_empty(const GSid_array &a);
// Appends at the end; the caller keeps the order. A full array is an internal error.
void add_id_to_GSid_array(GSid_array &a, const GSid_t &id);
bool id_is_in_GSid_array(const GSid_array &a, const GSid_t &id);
bool adapter_is_in_GSid_array(const GSid_array &a, const GSid_t &id);
// Copies the full id of the first element with id's address into id; false when none.
bool locate_adapter_in_GSid_array(const GSid_array &a, GSid_t &id);
// The first element with old's address takes new's address; new receives the element's
// instance (the element keeps it). False when none.
bool replace_adapter_in_GSid_array(GSid_array &a, const GSid_t &old_id, GSid_t &new_id);
// The first element equal to old becomes new; false when none.
bool replace_id_in_GSid_array(GSid_array &a, const GSid_t &old_id, const GSid_t &new_id);
// Removes the first element with id's address, closing the gap; false when none.
bool remove_node_from_GSid_array(GSid_array &a, const GSid_t &id);
// Copies last_id and the used ids. A last_id outside -1..1024 is an internal error.
void copy_GSid_array(const GSid_array &source, GSid_array &destination);
void copy_GSid_array(const GSid_array *source, GSid_array *destination);

// A set of node numbers 0 to 2048; node n is bit 0x80 >> (n mod 8) of byte n / 8.
struct node_bitmap {
    int32_t first_set; // 2049 when empty
    int32_t last_set;  // -1 when empty
    int32_t num_set;
    unsigned char bitmap[257];
};
typedef node_bitmap node_bitmap_t;
static_assert(sizeof(node_bitmap) == 272 && offsetof(node_bitmap, bitmap) == 12);

// Node numbers outside 0..2048 are never members: the queries answer false and the
// changes leave the set alone.
void clear_bitmap(node_bitmap &set);
bool node_is_in_bitmap(int n, const node_bitmap &set);
bool bitmap_is_empty(const node_bitmap &set);
int first_node_in_bitmap(const node_bitmap &set);
int last_node_in_bitmap(const node_bitmap &set);
// The smallest member above n; 2049 when none, the set is empty or n >= last_set.
int next_node_in_bitmap(const node_bitmap &set, int n);
// The largest member below n; -1 when none, the set is empty or n <= first_set.
int prev_node_in_bitmap(const node_bitmap &set, int n);
void add_node_to_bitmap(int n, node_bitmap &set);
void remove_node_from_bitmap(int n, node_bitmap &set);
// Builds the set from count flags (flag i non-zero puts node i in); count above 2049 is
// taken as 2049. Bytes past the last packed one are left as they were.
void array_to_bitmap(int count, const Hb_Boolean *flags, node_bitmap &set);

// One configured adapter, 20 bytes on the wire.
struct config_entry {
    char type[8];     // adapter type name
    uint16_t adapter; // adapter number
    int16_t network;  // network offset
    uint32_t defined; // configured address (network byte order)
    uint32_t address; // current address
};
typedef config_entry config_entry_t;
static_assert(sizeof(config_entry) == 20 && offsetof(config_entry, adapter) == 8 &&
              offsetof(config_entry, network) == 10 && offsetof(config_entry, defined) == 12 &&
              offsetof(config_entry, address) == 16);

// An adapter configuration: last_node (-1 when empty) and 64 entries; only last_node + 1
// entries travel.
struct config_array {
    int32_t last_node;
    config_entry node[TPSV_MAX_CONFIG];
};
typedef config_array config_array_t;
static_assert(sizeof(config_array) == 4 + 20 * 64 && offsetof(config_array, node) == 4);

inline size_t config_array_used_size(const config_array &a)
{
    return 4 + 20 * static_cast<size_t>(a.last_node + 1 > 0 ? a.last_node + 1 : 0);
}

// Copies last_node and the used entries. A last_node outside -1..63 is an internal error.
void copy_config_array(const config_array &source, config_array &destination);
void copy_config_array(const config_array *source, config_array *destination);
// The first entry whose defined address is address, or null.
config_entry *config_array_search(config_array &a, uint32_t address);
// Removes the first such entry, closing the gap.
void config_array_search_and_remove(config_array &a, uint32_t address);

#endif
