// The configuration records: the adapter information tables that hold every adapter of
// the machines list per network offset (the configuration in force, the one before a
// refresh, and the new one re-filed under the old offsets), the per-network node records
// and their two indexes, the copies a refresh keeps of them, the values a reading of the
// machines list fills, and the mapping between old and new offsets by which a network is
// known across a refresh (by its name alone). Main thread only; nothing here locks.
#ifndef TPSV_CONFIG_RECORDS_H
#define TPSV_CONFIG_RECORDS_H

#include <stdint.h>

#include <tpsv_hash.h>
#include <tpsv_ids.h>
#include <tpsv_state.h>
#include <tpsv_types.h>

// ---- adapter records ----------------------------------------------------------------

// A refresh's verdict on one adapter.
enum adapter_config_t_flag {
    REFR_NOT_FOUND = 0, // no record, or one to be ignored
    REFR_SAME = 1,
    REFR_DELETED = 2,
    REFR_ADDED = 3,
    REFR_MAYBE_SLID = 4, // interface name changed here; resolved by the classification
    REFR_SLID = 5,
    REFR_REPLACED = 6 // another interface (or, in a migration refresh, address) took its place
};

// Whether the adapter was a group member when the refresh began.
enum adapter_config_t_adapter_in_grp {
    ADDR_NOT_IN_GROUP = 0,
    DEFINED_IN_GROUP = 1, // member, running under its configured address
    CONFIG_IN_GROUP = 2   // member, running under another address
};

// One configured adapter (a memory record; it never travels).
struct adapter_config_t {
    uint32_t addr;    // network byte order
    char type[8];     // interface name from the list; "---" when it gave none
    char name[64];    // the address field as written (or the resolved host name)
    char devName[15]; // device name of a non-IP network; empty on IP
    adapter_config_t_flag flag;
    int change_flag; // the refresh changes the address
    int16_t slid_from_offset;
    int16_t slid_to_offset;
    adapter_config_t_adapter_in_grp adapter_in_grp;
    int slid_src_flag;
    int slid_to_new_network;
    int from_in_group;
    int to_in_group;
    int slid_to_new_adapter;
    int16_t node_number;
};

// The most records an offset holds (the reader refuses more).
constexpr int TPSV_MAX_ADAPTERS_PER_OFFSET = 1025;

// One adapter information table: per offset, the records in insertion order and an
// index of them by node number (made at the first insertion).
struct adapter_info_array_t {
    int is_initialized;
    adapter_config_t *ptr_array[TPSV_MAX_OFFSETS][TPSV_MAX_ADAPTERS_PER_OFFSET];
    int last_used[TPSV_MAX_OFFSETS]; // -1: none
    H_table_str *hash[TPSV_MAX_OFFSETS];
};

// A new record (counted allocation): flag REFR_NOT_FOUND, empty texts, every mark 0.
adapter_config_t *alloc_new_adapter_config_t();
// After a refresh: flag REFR_SAME and every mark and slide field back to 0.
void reset_adapter_config_t(adapter_config_t *rec);
void adapter_config_t_copy(const adapter_config_t *src, adapter_config_t *dst);
// rec is null or REFR_NOT_FOUND.
bool no_adapter_info_entry(const adapter_config_t *rec);
bool is_adapter_in_group(const adapter_config_t *rec);
// The old adapter behind the record leaves its network (deleted, replaced, or slid
// away without being the slide's source).
bool adapter_config_t_is_adapter_deleted(const adapter_config_t *rec);

// ---- adapter information tables -------------------------------------------------------

// A new table, not initialised (release with adapter_info_array_t_delete, then ccst_free).
adapter_info_array_t *alloc_new_adapter_info_array_t();
// Empties the table (deleting what it held) and marks it initialised.
void adapter_info_array_t_init(adapter_info_array_t *t);
// Frees every record and index of an initialised table; it is then uninitialised.
void adapter_info_array_t_delete(adapter_info_array_t *t);
// Appends rec (which the table then owns) at offset under node. A second record of a
// node at one offset is appended too and the index points at the newer one. More than
// TPSV_MAX_ADAPTERS_PER_OFFSET records at an offset are an internal error.
void adapter_info_array_t_insert(adapter_info_array_t *t, adapter_config_t *rec, int offset, int node);
// A new record of the values (flag REFR_SAME) appended at offset; devName may be null.
adapter_config_t *fill_and_insert_adapter_config_t(adapter_info_array_t *t, int offset, int node, uint32_t addr,
                                                   const char *type, const char *name, const char *devName);
// The node's record at offset (a new one when it has none) becomes a whole copy of src.
adapter_config_t *fill_and_insert_adapter_config_t_from_copy(adapter_info_array_t *t, int offset,
                                                             const adapter_config_t *src);
// Every record of src at src_offset copied into dst at dst_offset, in order.
void adapter_info_array_t_copy_offset(const adapter_info_array_t *src, int src_offset, adapter_info_array_t *dst,
                                      int dst_offset);
// The node's record at offset, or null (also when the offset has no index yet).
adapter_config_t *get_adapter_config_t_by_node(const adapter_info_array_t *t, int offset, int node);
// Iteration in insertion order: the first sets cursor to 1; each returns null at the end.
adapter_config_t *get_first_adapter_config_t(const adapter_info_array_t *t, int offset, int &cursor);
adapter_config_t *get_next_adapter_config_t(const adapter_info_array_t *t, int offset, int &cursor);
// Records in the whole table; at one offset; at the fullest offset.
void total_in_adapter_config_t(const adapter_info_array_t *t, int &total);
int entries_in_one_offset(const adapter_info_array_t *t, int offset);
int max_entries_in_adapter_config_t(const adapter_info_array_t *t);
// The record in current_configuration of the node that offset's adapterByAddr files
// under address; null when the index has no such address.
adapter_config_t *address_to_adapter_config_t(int offset, uint32_t address);

// The three tables (allocated and initialised at start-up): the new configuration (the
// one in force between refreshes), the one in force before a refresh (its merged table
// during it), and the new one re-filed under the old offsets.
extern adapter_info_array_t *current_configuration;
extern adapter_info_array_t *new_configuration;
extern adapter_info_array_t *new_config_old_offset;

// Tests of the local adapter on current_configuration: it has a record at the offset
// and was a group member; it has an enabled adapter there after the refresh.
bool refr_is_local_adapter_in_group(int offset);
bool is_there_local_enabled_adapter_after_refresh(int offset);

// ---- node records -----------------------------------------------------------------------

// number, defined = address = addr, the interface name, at most 17 characters of the
// name, the device name when given (node is written whole).
void fill_new_node_t(node_t *node, int number, uint32_t addr, const char *type, const char *name,
                     const char *devName);
// dst gets room for capacity records (its old array freed) and a copy of src's records
// and last_node. capacity must be at least src.last_node + 1.
void copy_node_array_t(const node_array *src, node_array *dst, int capacity);
// The first record whose defined address (or number) matches, or null.
node_t *node_array_search(node_array *arr, uint32_t address);
node_t *node_array_search_by_node(node_array *arr, int node);
// Removes the first record whose defined address matches, closing the gap.
void node_array_search_and_remove(node_array *arr, uint32_t address);

// The two indexes of an offset's node records (adapterByAddr, adapterByNode).
void init_node_t_hash_queues(int offset);   // makes whichever is missing
void delete_node_t_hash_queues(int offset); // frees both
// Files node under its address, also under its defined address when that differs, and
// under its number.
void node_t_hash_queues_insert(node_t *node, int offset);
// Both indexes made again from all_nodes (in order) and myself (last).
void node_t_hash_queues_rebuild(int offset);
node_t *lookup_node_t_by_node(int offset, int node);
node_t *lookup_node_t_by_address(int offset, uint32_t address);

// The copies a refresh keeps of each old offset's node records (null: none saved).
extern node_array *new_all_nodes[TPSV_MAX_OFFSETS];
extern node_t new_myself[TPSV_MAX_OFFSETS];
// The saved copy of a node's record during a refresh (the local node: new_myself); a
// node with no saved record is an internal error.
node_t *get_saved_node_t(int offset, int node);

// ---- the new configuration's values ------------------------------------------------------

// Filled by the machines-list reader, per offset (an empty name: no network there; the
// name itself is new_netname of tpsv_globals.h).
extern char new_nettype[TPSV_MAX_OFFSETS][16];
extern char new_netparameters[TPSV_MAX_OFFSETS][64];
extern char new_nim_pathname[TPSV_MAX_OFFSETS][128];
extern int new_net_src_routing_enabled[TPSV_MAX_OFFSETS];
// Service addresses per network: ids of {address, node number}.
extern GSid_array new_service_list[TPSV_MAX_OFFSETS];
// Every node with an adapter line in the list read.
extern node_bitmap refresh_nodes_map;

// ---- offsets across a refresh ------------------------------------------------------------

// Per new offset the old offset of the same network (-1: added); per old offset the new
// one (-1: removed); per old offset whether the refresh has removed it.
extern int old_offsets[TPSV_MAX_OFFSETS];
extern int new_offsets[TPSV_MAX_OFFSETS];
extern int is_original_network_deleted[TPSV_MAX_OFFSETS];

// Maps each new network to the first old offset of the same name (and back).
void fill_old_offsets();
bool is_old_network_deleted(int old_offset);
bool was_old_network_defined(int old_offset);
bool is_new_network_added(int new_offset);
int old_offset_of_new_network(int new_offset);
int new_offset_of_old_network(int old_offset);
// True also for a removed network: callers test removal first.
bool has_old_network_slid(int old_offset);
// The networks' base names (up to the last '_') are equal.
bool same_base_net_name(const char *a, const char *b);
// The records of every network that stays, copied into new_config_old_offset under its
// old offset.
void fill_new_config_old_offsets();

// The network's base name, the name up to (not including) its last '_' (the whole name
// when it has none), into out (room for the name), which it returns. Networks of one
// base name are rings of one base network.
char *get_net_basename(const char *name, char *out);

#endif
