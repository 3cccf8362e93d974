// The three domain records (peer domain, management domain's managed nodes, management
// control points) and the node entries of their cached node tables, as the node sets
// and the lookups by node read them. The domain configuration area loads the tables and
// fills the records; start-up gives each record its index, token base and two trees.
// These are in-memory structures of the daemon: native layouts with pointers.
#ifndef RESMOND_DOMAIN_H
#define RESMOND_DOMAIN_H

#include <stdint.h>

#include "resmond_tree.h"

// Table types of the node tables.
enum rsm_table_type : uint32_t {
    RSM_TABLE_MANAGED = 1, // managed nodes (DD)
    RSM_TABLE_GROUPS = 2,  // node group names (DD)
    RSM_TABLE_MCP = 3,     // management control points (MN)
    RSM_TABLE_PEER = 4,    // peer-domain nodes (SR)
};

// node_status bits.
constexpr uint16_t NODE_UP = 0x01;
constexpr uint16_t NODE_WENT_DOWN = 0x02;
constexpr uint16_t NODE_RECOVERY_PENDING = 0x04;
constexpr uint16_t NODE_REMOVING = 0x08;
constexpr uint16_t NODE_BACKLEVEL = 0x10;
constexpr uint16_t NODE_IN_PRM = 0x20;

// One node of a node table of type 1, 3 or 4; the fields a type does not have stay empty.
struct rsm_node_entry {
    uint64_t node_ID;
    rsm_node_entry *hash_next;   // the node identifier table's chain
    uint32_t table_type;
    uint16_t node_number;        // 0: none given (the daemon chooses)
    uint16_t node_status;
    uint16_t node_flevel;
    uint16_t flags;
    uint16_t names_count;        // types 1 and 4
    uint16_t ip_count;           // types 1 and 3
    uint32_t seq_no;
    const char *key_token;       // types 1 and 3
    const char *mn_name;         // type 3: this node's name as the management server knows it
    const char *const *node_names; // types 1 and 4
    const uint32_t *IP_addrs;    // types 1 and 3, network order
};

// One group of the node group table (type 2): its name and its members' names.
struct rsm_group_entry {
    const char *name;
    const char *const *members;
    uint32_t seq_no;
    uint16_t count;
    uint16_t flags;
};

// A cached node table (CFGT): its entries and where they came from.
struct rsm_cfgt {
    uint32_t tag;
    uint32_t table_type;
    uint32_t seq_no;
    uint32_t count;
    rsm_node_entry *entries;     // types 1, 3, 4
    void *data;                  // everything the entries point into
    rsm_group_entry *groups;     // type 2
    uint32_t size;               // bytes of the copied areas
};
constexpr uint32_t kTagCFGT = 0x43464754;

// A node name of a domain and its entry (pool 7), in the record's node name tree.
struct rsm_node_name_cb {
    const char *name;
    rsm_node_entry *entry;
};

// A node group and its members (NGNB), in the record's node group tree (by name).
struct rsm_ngnb_member {
    const char *name;
    rsm_node_entry *entry;       // null when no node has the name
};
struct rsm_ngnb {
    uint32_t tag;                // 0x4E474E42
    const char *name;
    uint32_t count;
    rsm_ngnb_member members[];
};
constexpr uint32_t kTagNGNB = 0x4E474E42;

// A domain record.
struct domain_info_t {
    rsm_cfgt *cfgt;              // the current node table, or null
    rsm_cfgt *new_cfgt;          // a table being taken in
    rsm_cfgt *ngn_cfgt;          // the node group table (DD)
    rsm_cfgt *new_ngn_cfgt;
    rsm_node_entry **node_tab;   // by node number
    uint32_t node_tab_size;      // highest node number + 1; 0 without a table
    uint32_t domain_index;       // 0 SR, 1 DD, 2 MN
    uint32_t token_base;         // 0, 0x10000000, 0x20000000
    uint32_t peer_count;
    rsm_tree node_name_tree;     // rsm_node_name_cb by name (kind 2)
    rsm_tree node_group_tree;    // rsm_ngnb by name (kind 3)
};

extern domain_info_t cluster_domain_info[3];

// Start-up (init_misc): each record's index, token base and empty trees.
void rsm_init_domain_records();

#endif
