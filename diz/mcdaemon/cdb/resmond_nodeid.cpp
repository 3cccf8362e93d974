// Nodes by identifier and by number: the node identifier table (1024 chains by bits 3
// to 12 of the identifier's low word, which spread the identifiers that installations
// draw at random), the domain records with their name trees, and the names a client is
// given for node identifiers.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_pools.h"
#include "resmond_tag.h"

// Finds nodes by 64-bit identifier or by number in one of three domains and supplies names for
// them. The domains share one identifier table, whose chains run through the entries' own
// hash_next; a lookup therefore also compares the entry's table type with that of the domain's
// configuration and finds nothing where no configuration is loaded. Lookups by number go to the
// domain's node_tab instead. Where no name is known, the name functions give Unknown_Node_Name and
// not null, so their results can be measured and copied without a test.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_nodeid");

const char Unknown_Node_Name[] = "Unknown_Node_Name";
rsm_node_id_table *node_ID_hash_table;
domain_info_t cluster_domain_info[3];

namespace {

constexpr uint32_t kTagNIHT = rsm_tag("NIHT");
constexpr uint32_t kShift = 3, kMaskLow = 0x1FF8;
constexpr uint32_t kTokenBase[3] = {0, 0x10000000, 0x20000000};
static_assert(sizeof(rsm_node_name_cb) <= RSM_NODE_NAME_SIZE);
static_assert(offsetof(rsm_ngnb, name) == sizeof(void *), "the group tree's key is the block's second word");

// Needs the table to exist. A low word of 0x12345678 masks to 0x1678, and shifted by 3 gives
// bucket 719.
rsm_node_id_bucket &bucket_of(uint32_t low) { return node_ID_hash_table->bucket[(low & kMaskLow) >> kShift]; }

} // namespace

// Sets only the indexes, token bases and empty trees; the configuration and node_tab are left as
// they are. The trees have to be empty when it runs, as it starts them anew.
void rsm_init_domain_records()
{
    for (uint32_t i = 0; i < 3; ++i) {
        domain_info_t &d = cluster_domain_info[i];
        d.domain_index = i;
        d.token_base = kTokenBase[i];
        rst_init(&d.node_name_tree, RST_NAME);
        rst_init(&d.node_group_tree, RST_NAME2);
    }
}

// Creates the table at the first call and returns the same one afterwards. The cleared memory is
// what makes the chains empty.
rsm_node_id_table *alloc_node_ID_hash_table()
{
    if (node_ID_hash_table == nullptr) {
        node_ID_hash_table = static_cast<rsm_node_id_table *>(resmond_malloc_clear(sizeof(rsm_node_id_table)));
        node_ID_hash_table->tag = kTagNIHT;
        node_ID_hash_table->shift = kShift;
        node_ID_hash_table->mask_low = kMaskLow;
        node_ID_hash_table->mask_high = 0;
    }
    return node_ID_hash_table;
}

// Appends at the tail, so a chain keeps the order of insertion. An entry must not be added twice:
// one that is already the tail would be linked to itself, and a search passing it would not end.
// Its node_ID must also stay unchanged while it is linked, since that chose the chain.
void add_node_to_ID_hash(rsm_node_entry *entry)
{
    alloc_node_ID_hash_table();
    rsm_node_id_bucket &b = bucket_of(static_cast<uint32_t>(entry->node_ID));
    entry->hash_next = nullptr;
    if (b.tail != nullptr)
        b.tail->hash_next = entry;
    else
        b.head = entry;
    b.tail = entry;
}

rsm_node_entry *get_nodeID_info_from_ID(const domain_info_t *record, uint32_t low, uint32_t high)
{
    if (record == nullptr || record->cfgt == nullptr || node_ID_hash_table == nullptr)
        return nullptr;
    const uint64_t id = uint64_t{high} << 32 | low;
    // The chain depends on the low word alone: 0x8 and 0x100000008 share bucket 1, and the
    // comparison of all 64 bits tells them apart. The table type separates entries of different
    // domains that carry the same identifier.
    for (rsm_node_entry *e = bucket_of(low).head; e != nullptr; e = e->hash_next)
        if (e->node_ID == id && e->table_type == record->cfgt->table_type)
            return e;
    return nullptr;
}

uint32_t get_node_num_from_ID(const domain_info_t *record, uint32_t low, uint32_t high)
{
    const rsm_node_entry *e = get_nodeID_info_from_ID(record, low, high);
    return e != nullptr ? e->node_number : RSM_NO_NODE;
}

const char *get_node_name_from_number(int domain, uint32_t node)
{
    if (domain < 0 || domain > 2)
        return Unknown_Node_Name;
    const domain_info_t &d = cluster_domain_info[domain];
    if (node >= d.node_tab_size || d.node_tab[node] == nullptr)
        return Unknown_Node_Name;
    const rsm_node_entry *e = d.node_tab[node];
    // The kind of table decides where the name is kept: the first of node_names for managed and
    // peer nodes, mn_name for the others.
    switch (e->table_type) {
    case RSM_TABLE_MANAGED:
    case RSM_TABLE_PEER:
        return e->names_count > 0 && e->node_names[0] != nullptr ? e->node_names[0] : Unknown_Node_Name;
    case RSM_TABLE_MCP:
        return e->mn_name != nullptr ? e->mn_name : Unknown_Node_Name;
    default:
        return Unknown_Node_Name;
    }
}

int cmp_local_node_name(const char *name)
{
    // Stays 1 if there are no local names, so that is no match. Otherwise a nonzero result is the
    // comparison with the last name tried, and its sign says nothing about the names before it.
    int r = 1;
    for (const char *local : local_node_names)
        if (local != nullptr && (r = strcmp(name, local)) == 0)
            return 0;
    return r;
}

// Returns the size of a new block in *result, which passes to the caller. Each identifier gets a
// name, if only the unknown one, so positions in the output match those in ids. A null ids counts
// as empty and still gives a block of 8 bytes.
uint32_t xlate_node_ID_to_NNL(const rsm_nnl_scope *scope, const zt_array_t *ids, void **result)
{
    const domain_info_t *record = scope != nullptr ? scope->record : nullptr;
    const uint32_t count = ids != nullptr ? ids->element_count : 0;
    std::vector<const char *> names(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t id = ids->elements[i].val_uint64;
        const char *name = Unknown_Node_Name;
        // Without a domain only this node's own identifier can be named, by its first local name.
        if (record == nullptr) {
            if (id == node_ID && local_node_names[0] != nullptr)
                name = local_node_names[0];
        } else if (record->cfgt == nullptr) {
            // The domain's table is not loaded (not written yet): no node has a name.
        } else if (record->cfgt->table_type == RSM_TABLE_MCP) {
            // In such a table just the own identifier is resolved, through the entry that has the
            // scope's node number; other identifiers keep the unknown name.
            if (id == node_ID)
                for (uint32_t k = 0; k < record->cfgt->count; ++k) {
                    const rsm_node_entry &e = record->cfgt->entries[k];
                    if (e.node_number == scope->node && e.mn_name != nullptr) {
                        name = e.mn_name;
                        break;
                    }
                }
        } else if (const rsm_node_entry *e =
                       get_nodeID_info_from_ID(record, static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32))) {
            if (e->names_count > 0 && e->node_names[0] != nullptr)
                name = e->node_names[0];
        }
        names[i] = name;
    }
    // {count, 0, count x {offset, length}}, then the names, rounded up to 8.
    uint64_t size = 8 + 8 * uint64_t{count};
    for (const char *n : names)
        size += strlen(n) + 1;
    size = (size + 7) & ~uint64_t{7};
    // The sum is kept in 64 bits so that it cannot wrap before this test; the 32-bit offsets
    // written below depend on its having passed.
    if (size > UINT32_MAX)
        LOG_ASSERT(count, 0, "xlate_node_ID_to_NNL: too long");
    auto *out = static_cast<uint8_t *>(resmond_malloc_clear(static_cast<size_t>(size)));
    memcpy(out, &count, 4);
    uint32_t at = 8 + 8 * count;
    for (uint32_t i = 0; i < count; ++i) {
        // The length includes the terminating null. For the single name "n1" the offset is 16 and
        // the length 3, and 19 bytes round up to a size of 24 with zeros at the end.
        const uint32_t length = static_cast<uint32_t>(strlen(names[i]) + 1);
        memcpy(out + 8 + 8 * i, &at, 4);
        memcpy(out + 12 + 8 * i, &length, 4);
        memcpy(out + at, names[i], length);
        at += length;
    }
    *result = out;
    return static_cast<uint32_t>(size);
}
