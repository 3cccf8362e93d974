// Node sets and node names: the three forms a set of nodes takes in the daemon (range
// lists in commands, bit maps in classes and registrations, and a single node kept in
// place), the table that finds a node by its 64-bit identifier, the names of nodes, and
// the selection text sent to a resource manager, where node names become identifiers.
// Main thread only. Node numbers are u16; 65535 is no node.
#ifndef RESMOND_NODES_H
#define RESMOND_NODES_H

#include <stdint.h>

#include <cu_expr.h>
#include <zt.h>

#include "resmond_blocks.h"
#include "resmond_domain.h"

struct rsrc_class_ctrl_t;
struct rsm_pattr_def;

constexpr uint16_t RSM_NO_NODE = 65535;
extern const char Unknown_Node_Name[]; // "Unknown_Node_Name"

// ---- Node bit maps: node n is bit n % 32 of word n / 32. A null map is empty.
struct rsm_node_map {
    uint32_t words;
    uint32_t nodes;
    uint32_t bits[];
};

// Adds the node (below 65535, else an internal error), growing the map to the word it
// needs: 1 when added, 0 when it was there.
int add_node_to_nlm(rsm_node_map **map, uint32_t node);
// Removes the node when present; the map is freed with its last node. Nodes beyond the
// map and absent maps are ignored.
void remove_node_from_nlm(rsm_node_map **map, uint32_t node);
// 1 when the node is in the map (which must exist, else an internal error), else 0.
int check_node_in_nlm(const rsm_node_map *map, uint32_t node);

// ---- The two node sets of an event registration: selector 1, the nodes it was sent
// to; selector 2, the nodes that reported an error. While a set holds one node, that
// node is kept in place and the selector's flag bit is set.
struct rsm_reg_nlms {
    uint16_t flags;              // the registration's flag word
    union {
        rsm_node_map *map;
        uint16_t node;
    } set[2];
};
constexpr uint16_t RSM_REG_ONE_NODE_1 = 0x1;
constexpr uint16_t RSM_REG_ONE_NODE_2 = 0x2;

// 1 when added, 0 when present. A null registration or a selector other than 1 and 2 is
// an internal error.
int add_node_to_reg_nlm(rsm_reg_nlms *reg, uint32_t node, int selector);
void remove_node_from_reg_nlm(rsm_reg_nlms *reg, uint32_t node, int selector);

// ---- The node maps of the classes: domain 0 the peer domain's, any other the
// management domain's. Class 0x1FFF means every class; any other must exist.
constexpr uint16_t RSM_ALL_CLASSES = 0x1FFF;
void add_node_to_class_nlm(int domain, uint32_t class_id, uint32_t node);
void remove_node_from_class_nlm(int domain, uint32_t class_id, uint32_t node);
// Adds every node of the record's node table to the maps of every class for the
// record's domain; nothing until the class database is loaded.
void assign_nodes_to_nlms(const domain_info_t *record);
// The node of the class's management domain map to send a command to: the lowest whose
// managed node entry is up, else the highest of the map (which must hold a node).
uint32_t find_first_node_in_map_DD(uint32_t class_id);

// ---- A command's target nodes (rsm_ctb trk_target_node, a range list or, with
// TRK_ONE_NODE, one node in place).
// Compares the command's targets with `next`: *dropped the nodes only in the command's,
// *added those only in `next`, each a new list or null when empty (both null when the two
// are the same). The caller frees them.
void get_diff_node_lists(const rsm_ctb *command, const rsm_node_ranges *next, rsm_node_ranges **dropped,
                         rsm_node_ranges **added);
// Removes the node from the command's targets: 1 when it was one, 0 when not, -1 when the
// command has no list. A list left with one range of one node becomes a single node.
int remove_node_from_node_list(rsm_ctb *command, uint32_t node);
// A new range list of count ranges (resmond_malloc).
rsm_node_ranges *alloc_node_ranges(uint32_t count);

// ---- The node identifier table: 1024 chains of node entries, by bits 3 to 12 of the
// identifier's low word. Made on first use, never freed.
struct rsm_node_id_bucket {
    rsm_node_entry *head;
    rsm_node_entry *tail;
};
struct rsm_node_id_table {
    uint32_t tag;                // NIHT
    uint32_t shift;              // 3
    uint32_t mask_low;           // 0x1FF8
    uint32_t mask_high;          // 0
    rsm_node_id_bucket bucket[1024];
};
extern rsm_node_id_table *node_ID_hash_table;
rsm_node_id_table *alloc_node_ID_hash_table();
// Appends the entry to its chain (the table is made when missing).
void add_node_to_ID_hash(rsm_node_entry *entry);
// The entry of the identifier whose table type is that of the record's current table,
// or null (also without a record or a table). get_node_num_from_ID: its number or 65535.
rsm_node_entry *get_nodeID_info_from_ID(const domain_info_t *record, uint32_t low, uint32_t high);
uint32_t get_node_num_from_ID(const domain_info_t *record, uint32_t low, uint32_t high);
// The node's name in the record's node table: the first node name (types 1 and 4), the
// name the server knows this node by (type 3), else Unknown_Node_Name.
const char *get_node_name_from_number(int domain, uint32_t node);

// ---- Names. 0 when the name is this host's full or short name.
int cmp_local_node_name(const char *name);

// Whose names xlate_node_ID_to_NNL gives: the command's domain record (null: local
// scope) and, on a managed node, the node number of the control point it came from.
struct rsm_nnl_scope {
    const domain_info_t *record;
    uint32_t node;
};
// The node names of a node identifier array (u64 elements), in order, as a protocol array
// value: {u32 count, u32 0, count x {u32 offset from the start, u32 length with the NUL}},
// then the names; its length (a multiple of 8) is returned and *result is a new block.
uint32_t xlate_node_ID_to_NNL(const rsm_nnl_scope *scope, const zt_array_t *ids, void **result);

// ---- The selection a resource manager is sent in place of a client's: a locator part
// naming this node (when the class has a locator), a variety part, then the client's
// expression (turned back into text from its compiled form when `expand` is
// RSM_EXPAND_SELECTION, with node names made identifiers), in parentheses after either
// part. A new text (resmond_malloc). Without an expression only a locator part is
// allowed; anything else, or a failing expansion, is an internal error.
constexpr uint32_t RSM_EXPAND_SELECTION = 0x7FFFFFFF;
char *alloc_select_str_buf(const domain_info_t *record, const void *selection, uint32_t expand,
                           const rsrc_class_ctrl_t *klass, const rsm_pattr_def *locator, uint64_t varieties,
                           uint32_t highest_variety);

// The expansion's callbacks; the argument is an rsm_select_ctx. The compiled selection is
// in the protocol form (cu_comp_expr_1 without CU_EXPR_CLIENT_FORM), as the daemon makes
// them: translate_value reads a string array literal's elements as offsets from it.
struct rsm_select_ctx {
    const domain_info_t *record;
    const rsrc_class_ctrl_t *klass;
};
const char *map_id_to_name(void *ctx, int id, int struct_id, zt_data_type_t type);
int translate_value(void *ctx, const int *ids, int count, zt_data_type_t type, const zt_value_t *literal,
                    zt_data_type_t *new_type, zt_value_t *new_value);
void free_value(void *ctx, zt_data_type_t type, zt_value_t *value);

// ---- Comparators for sorted tables: -1, 0 or 1. The first u16 of each item unsigned;
// the first 32-bit word signed.
int resmond_cmp_uint16(const void *a, const void *b);
int resmond_cmp_attr_id(const void *a, const void *b);
int resmond_cmp_action_id(const void *a, const void *b);
int resmond_cmp_error_id(const void *a, const void *b);

#endif
