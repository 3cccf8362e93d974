// The domain records' node tables: start-up, request 261 (a new version of a table,
// the management domain switched on and off), node numbers that survive a reload, the
// node identifier chains, the name and group name trees, and the domain status lines.
#include "resmond_dcfg.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_client.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_pools.h"
#include "resmond_rm.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/peer/resmond_dcfg");

namespace {

constexpr int kSyscallMessage = 35; // 2610-202
constexpr int kDamagedMessage = 137; // 2610-218
constexpr uint16_t kFound = 0x02, kChanged = 0x04, kKeyChanged = 0x08;
constexpr uint32_t kModes = RSM_PEER_DOMAIN | RSM_MGMT_DOMAIN | RSM_MANAGED_NODE;
constexpr unsigned kSuffixDigits = 10; // a process number

enum : int { SR = 0, DD = 1, MN = 2 };

// The table file of each reload code, and where its new version goes.
struct TableRow {
    int domain;
    uint32_t type;
    bool groups;     // the record's node group slot
    bool needs_dd;
    const char *path; // under /var/zt/cfg, or the cluster's cfg when null
};
const TableRow kTables[4] = {
    {DD, RSM_TABLE_MANAGED, false, true, "/var/zt/cfg/ztdiz.mntbl"},
    {DD, RSM_TABLE_GROUPS, true, true, "/var/zt/cfg/ztdiz.ngntbl"},
    {MN, RSM_TABLE_MCP, false, false, "/var/zt/cfg/ztdiz.mcptbl"},
    {SR, RSM_TABLE_PEER, false, false, nullptr},
};

std::string table_path(const TableRow &row)
{
    return row.path != nullptr ? std::string(row.path) : rsm_cluster_path("cfg/ztdiz.srcntbl");
}

bool valid_suffix(const char *s)
{
    const size_t n = s != nullptr ? strlen(s) : 0;
    if (n == 0 || n > kSuffixDigits)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

bool in_table(const rsm_cfgt *t, const rsm_node_entry *e)
{
    return t != nullptr && t->entries != nullptr && e >= t->entries && e < t->entries + t->count;
}

// Every chain of the node identifier table without the table's entries.
void unhash_table(const rsm_cfgt *t)
{
    if (node_ID_hash_table == nullptr || t == nullptr)
        return;
    for (rsm_node_id_bucket &b : node_ID_hash_table->bucket) {
        rsm_node_entry *head = nullptr, *tail = nullptr;
        for (rsm_node_entry *e = b.head, *next; e != nullptr; e = next) {
            next = e->hash_next;
            if (in_table(t, e))
                continue;
            e->hash_next = nullptr;
            (tail != nullptr ? tail->hash_next : head) = e;
            tail = e;
        }
        b.head = head;
        b.tail = tail;
    }
}

void free_node_tab(domain_info_t *d)
{
    free(d->node_tab);
    d->node_tab = nullptr;
    d->node_tab_size = 0;
}

void forget_dd_number()
{
    resmond_flags &= ~RSM_DM_NODE_KNOWN;
    node_number_DD = 0;
}

// The local identity the table gives this node.
void own_number(domain_info_t *d, bool known_before)
{
    const uint32_t low = static_cast<uint32_t>(node_ID), high = static_cast<uint32_t>(node_ID >> 32);
    if (d->domain_index == DD) {
        const uint32_t n = get_node_num_from_ID(d, low, high);
        if (n < RSM_NO_NODE) {
            resmond_flags |= RSM_DM_NODE_KNOWN;
            node_number_DD = n;
            // This node joins its own management domain: the registrations reach it.
            if (!known_before)
                RSM_CALL(observation, cmdu_reg_to_new_nodes, DD, n);
        }
    } else if (d->domain_index == SR) {
        const uint32_t n = get_node_num_from_ID(d, low, high);
        node_number_SR = n < RSM_NO_NODE ? n : 0;
        snprintf(str_node_number_SR, sizeof str_node_number_SR, "%u", node_number_SR);
    }
}

void place(domain_info_t *d, rsm_node_entry *e)
{
    d->node_tab[e->node_number] = e;
    add_node_to_ID_hash(e);
}

void free_groups(domain_info_t *d)
{
    rst_clean(&d->node_group_tree);
}

// A group's members resolved through the record's node names.
void resolve(domain_info_t *d, rsm_ngnb *b)
{
    if (rsm_trc(TRC_DCFG, 3))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "Node Group Name: %s\n", b->name);
    for (uint32_t k = 0; k < b->count; ++k) {
        rsm_node_name_cb key = {b->members[k].name, nullptr};
        void *found = &key;
        b->members[k].entry = rst_find(&d->node_name_tree, &found) ? static_cast<rsm_node_name_cb *>(found)->entry
                                                                    : nullptr;
        if (rsm_trc(TRC_DCFG, 3))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "\tNode Name: %s  Node ID 0x%016llx\n", b->members[k].name,
                               static_cast<unsigned long long>(b->members[k].entry != nullptr
                                                                   ? b->members[k].entry->node_ID
                                                                   : 0));
    }
}

// mark_and_copy, refused when a number a node keeps is one the new table gives another
// node: the new table goes and the current one stays unmarked.
bool carry_numbers(domain_info_t *d, const char *path, uint32_t *found, uint32_t *changed)
{
    mark_and_copy(d, found, changed);
    if (dcfg_numbers_unique(d->new_cfgt))
        return true;
    for (uint32_t i = 0; i < d->cfgt->count; ++i)
        d->cfgt->entries[i].flags &= ~(kFound | kChanged);
    dcfg_free_table(d->new_cfgt);
    d->new_cfgt = nullptr;
    LOG_ERR(kDamagedMessage, 5, 0, path);
    return false;
}

// A reload of the code: 0, or the DCFG answer.
int reload(int code, const char *suffix)
{
    const TableRow &row = kTables[code];
    domain_info_t *d = &cluster_domain_info[row.domain];
    if (row.needs_dd && !(resmond_flags & RSM_MGMT_DOMAIN))
        return DCFG_NOT_DD;
    // The suffix names a file: only a process number may, so that no request text can
    // point the daemon at another path.
    if (!valid_suffix(suffix))
        return DCFG_EMPTY;
    rsm_cfgt **current = row.groups ? &d->ngn_cfgt : &d->cfgt;
    rsm_cfgt **incoming = row.groups ? &d->new_ngn_cfgt : &d->new_cfgt;
    if (*current != nullptr && *incoming != nullptr)
        return DCFG_BUSY;
    const std::string path = table_path(row);
    const std::string fresh = path + "." + suffix;
    const bool had = *current != nullptr;
    if (const int rc = dcfg_cache_table(fresh.c_str(), row.type, had ? incoming : current))
        return rc;
    if (had) {
        switch (code) {
        case 0: {
            uint32_t found = 0, changed = 0;
            if (!carry_numbers(d, fresh.c_str(), &found, &changed))
                return DCFG_DAMAGED;
            if (found != d->cfgt->count || changed != 0)
                RSM_CALL(peer, pci_rm_DM_nodes_addrs, row.domain);
            clean_common(d);
            break;
        }
        case 1:
            free_groups(d);
            dcfg_free_table(d->ngn_cfgt);
            d->ngn_cfgt = d->new_ngn_cfgt;
            d->new_ngn_cfgt = nullptr;
            break;
        case 2: {
            uint32_t found = 0, changed = 0;
            if (!carry_numbers(d, fresh.c_str(), &found, &changed))
                return DCFG_DAMAGED;
            if (found != d->cfgt->count)
                RSM_CALL(peer, pci_rm_DM_nodes_addrs, row.domain);
            clean_common(d);
            break;
        }
        default: {
            uint32_t found = 0, changed = 0;
            if (!carry_numbers(d, fresh.c_str(), &found, &changed))
                return DCFG_DAMAGED;
            if (found != d->cfgt->count) {
                // A node that leaves while its peer daemon is up or owes a recovery
                // refuses the update.
                bool refused = false;
                for (uint32_t i = 0; i < d->cfgt->count; ++i) {
                    const rsm_node_entry &e = d->cfgt->entries[i];
                    if (!(e.flags & kFound) && (e.node_status & (NODE_UP | NODE_RECOVERY_PENDING)))
                        refused = true;
                }
                for (uint32_t i = 0; i < d->cfgt->count; ++i) {
                    rsm_node_entry &e = d->cfgt->entries[i];
                    if (e.flags & kFound) {
                        e.flags &= ~kFound;
                    } else if (!refused) {
                        // The node's resources leave every registration while the current
                        // table still names it.
                        remove_node_from_class_nlm(0, 0x1FFF, e.node_number);
                        RSM_CALL(observation, reg_remove_node_rh_from_event_rsrc_list, SR, e.node_number, e.node_ID);
                    }
                }
                RSM_CALL(client, mcp_complete_response_queue);
                if (refused) {
                    dcfg_free_table(d->new_cfgt);
                    d->new_cfgt = nullptr;
                    return DCFG_BUSY;
                }
            }
            clean_common(d);
            break;
        }
        }
    }
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        const int e = errno;
        LOG_ERR(kSyscallMessage, "rename", e, strerror(e));
    }
    switch (code) {
    case 0:
        map_node_IDs(d);
        map_node_names(d);
        remap_node_group_names(d);
        RSM_CALL(peer, pci_init_prm_DM);
        RSM_CALL(observation, cmdu_redo_reg_select, DD);
        break;
    case 1:
        map_node_group_names(d);
        RSM_CALL(observation, cmdu_redo_reg_select, DD);
        break;
    case 2:
        map_node_IDs(d);
        RSM_CALL(peer, pci_init_prm_DM);
        if (d->cfgt != nullptr && d->cfgt->count > 0)
            resmond_flags |= RSM_MANAGED_NODE;
        else
            resmond_flags &= ~RSM_MANAGED_NODE;
        break;
    default:
        map_node_IDs(d);
        map_node_names(d);
        assign_nodes_to_nlms(d);
        cci_check_sessions();
        RSM_CALL(observation, cmdu_redo_reg_select, SR);
        break;
    }
    return 0;
}

// Loads a table at start-up into an empty slot.
int init_table(domain_info_t *d, int code)
{
    rsm_cfgt **slot = kTables[code].groups ? &d->ngn_cfgt : &d->cfgt;
    if (*slot != nullptr)
        LOG_ASSERT(code, 0, "dcfg: table slot filled at start");
    return dcfg_cache_table(table_path(kTables[code]).c_str(), kTables[code].type, slot);
}

void dump_cached_table(int domain)
{
    if (domain < 0 || domain > 2)
        return;
    const domain_info_t &d = cluster_domain_info[domain];
    dcfg_dump_table(d.cfgt);
    dcfg_dump_table(d.ngn_cfgt);
}

int node_count(int domain)
{
    if (domain < 0 || domain > 2)
        return 0;
    const domain_info_t &d = cluster_domain_info[domain];
    int n = 0;
    for (uint32_t i = 0; i < d.node_tab_size; ++i)
        n += d.node_tab[i] != nullptr && (d.node_tab[i]->node_status & NODE_UP) ? 1 : 0;
    return n;
}

void status_nodes(int domain, uint32_t own)
{
    if (domain < 0 || domain > 2)
        return;
    const domain_info_t &d = cluster_domain_info[domain];
    for (uint32_t n = 0; n < d.node_tab_size; ++n)
        if (const rsm_node_entry *e = d.node_tab[n])
            rsm_domain_status_line(domain, own, n, e->node_ID, e->node_status & NODE_UP,
                                   e->node_status & NODE_BACKLEVEL, get_node_name_from_number(domain, n));
}

} // namespace

void dcfg_dump_table(const rsm_cfgt *t)
{
    if (t == nullptr)
        return;
    tr_record_printf_1(RSM_TRACE_COMPONENT, "dcfg: table type %u seq %u, %u entries, %u bytes\n", t->table_type,
                       t->seq_no, t->count, t->size);
    for (uint32_t i = 0; i < t->count; ++i) {
        if (t->groups != nullptr) {
            const rsm_group_entry &g = t->groups[i];
            tr_record_printf_1(RSM_TRACE_COMPONENT, "  group %s seq %u, %u members\n", g.name, g.seq_no, g.count);
            continue;
        }
        const rsm_node_entry &e = t->entries[i];
        tr_record_printf_1(RSM_TRACE_COMPONENT, "  node %04u 0x%016llx %s status 0x%02x level %u flags 0x%02x seq %u\n",
                           e.node_number, static_cast<unsigned long long>(e.node_ID),
                           e.names_count > 0 ? e.node_names[0] : e.mn_name != nullptr ? e.mn_name : "-",
                           e.node_status, e.node_flevel, e.flags, e.seq_no);
    }
}

void map_node_IDs(domain_info_t *d)
{
    const bool known_before = resmond_flags & RSM_DM_NODE_KNOWN;
    if (d->domain_index == DD)
        forget_dd_number();
    alloc_node_ID_hash_table();
    rsm_cfgt *t = d->cfgt;
    if (t == nullptr || t->count == 0) {
        free_node_tab(d);
        return;
    }
    uint32_t highest = 0;
    for (uint32_t i = 0; i < t->count; ++i)
        highest = t->entries[i].node_number > highest ? t->entries[i].node_number : highest;
    const uint32_t size = (highest > t->count ? highest : t->count) + 1;
    free(d->node_tab);
    d->node_tab = static_cast<rsm_node_entry **>(resmond_malloc_clear(sizeof(rsm_node_entry *) * size));
    d->node_tab_size = size;
    for (uint32_t i = 0; i < t->count; ++i) {
        rsm_node_entry *e = &t->entries[i];
        if (e->node_number == 0)
            continue;
        if (d->node_tab[e->node_number] != nullptr) // the loader refuses such tables
            LOG_ASSERT(e->node_number, d->domain_index, "map_node_IDs: node number used twice");
        place(d, e);
    }
    uint32_t next = 1;
    for (uint32_t i = 0; i < t->count; ++i) {
        rsm_node_entry *e = &t->entries[i];
        if (e->node_number != 0)
            continue;
        while (d->node_tab[next] != nullptr)
            ++next;
        e->node_number = static_cast<uint16_t>(next);
        place(d, e);
    }
    own_number(d, known_before);
    if (rsm_trc(TRC_DCFG, 3))
        dcfg_dump_table(t);
}

void map_node_names(domain_info_t *d)
{
    const rsm_cfgt *t = d->cfgt;
    if (t == nullptr)
        return;
    if (t->table_type != RSM_TABLE_MANAGED && t->table_type != RSM_TABLE_PEER)
        LOG_ASSERT(t->table_type, d->domain_index, "map_node_names: table type");
    for (uint32_t i = 0; i < t->count; ++i) {
        rsm_node_entry *e = &t->entries[i];
        for (uint32_t k = 0; k < e->names_count; ++k) {
            auto *cb = static_cast<rsm_node_name_cb *>(alloc_element(RSM_POOL_NNB));
            cb->name = e->node_names[k];
            cb->entry = e;
            void *object = cb;
            if (!rst_insert(&d->node_name_tree, &object)) // the first entry of a name keeps it
                free_element(RSM_POOL_NNB, cb);
        }
    }
}

void map_node_group_names(domain_info_t *d)
{
    free_groups(d);
    const rsm_cfgt *t = d->ngn_cfgt;
    if (t == nullptr)
        return;
    for (uint32_t i = 0; i < t->count; ++i) {
        const rsm_group_entry &g = t->groups[i];
        auto *b = static_cast<rsm_ngnb *>(
            resmond_malloc_clear(sizeof(rsm_ngnb) + sizeof(rsm_ngnb_member) * g.count));
        b->tag = kTagNGNB;
        b->name = g.name;
        b->count = g.count;
        for (uint32_t k = 0; k < g.count; ++k)
            b->members[k].name = g.members[k];
        resolve(d, b);
        void *object = b;
        if (!rst_insert(&d->node_group_tree, &object))
            free(b);
    }
}

void remap_node_group_names(domain_info_t *d)
{
    void **blocks = nullptr;
    uint32_t count = 0;
    rst_array(&d->node_group_tree, &blocks, &count);
    for (uint32_t i = 0; i < count; ++i)
        resolve(d, static_cast<rsm_ngnb *>(blocks[i]));
    free(blocks);
}

void mark_and_copy(domain_info_t *d, uint32_t *found, uint32_t *changed)
{
    *found = 0;
    *changed = 0;
    rsm_cfgt *t = d->new_cfgt;
    if (t == nullptr || t->count == 0) {
        *found = 0xFFFFFFFF;
        return;
    }
    for (uint32_t i = 0; i < t->count; ++i) {
        rsm_node_entry &e = t->entries[i];
        rsm_node_entry *old =
            get_nodeID_info_from_ID(d, static_cast<uint32_t>(e.node_ID), static_cast<uint32_t>(e.node_ID >> 32));
        if (old == nullptr)
            continue;
        e.node_number = old->node_number;
        e.node_status = old->node_status;
        e.node_flevel = old->node_flevel;
        old->flags |= kFound;
        *found += 1;
        if (t->table_type == RSM_TABLE_PEER || e.seq_no <= old->seq_no)
            continue;
        old->flags |= kChanged;
        e.flags |= kChanged;
        *changed += 1;
        const char *a = e.key_token != nullptr ? e.key_token : "", *b = old->key_token != nullptr ? old->key_token : "";
        if (strcmp(a, b) != 0)
            e.flags |= kKeyChanged;
    }
}

void clean_common(domain_info_t *d)
{
    rst_clean(&d->node_name_tree);
    unhash_table(d->cfgt);
    free_node_tab(d);
    dcfg_free_table(d->cfgt);
    d->cfgt = d->new_cfgt;
    d->new_cfgt = nullptr;
}

void dcfg_clear_record(domain_info_t *d)
{
    free_groups(d);
    rst_clean(&d->node_name_tree);
    unhash_table(d->cfgt);
    free_node_tab(d);
    for (rsm_cfgt **slot : {&d->cfgt, &d->new_cfgt, &d->ngn_cfgt, &d->new_ngn_cfgt}) {
        dcfg_free_table(*slot);
        *slot = nullptr;
    }
    if (d->domain_index == DD)
        forget_dd_number();
}

void dcfg_init_sr_domain()
{
    domain_info_t *d = &cluster_domain_info[SR];
    const int rc = init_table(d, 3);
    if (rc == 0) {
        map_node_IDs(d);
        map_node_names(d);
    } else if (rc != DCFG_MISSING) {
        resmond_flags &= ~RSM_PEER_DOMAIN;
    }
}

void dcfg_init_dd_domain()
{
    domain_info_t *d = &cluster_domain_info[DD];
    const int rc = init_table(d, 0);
    if (rc == 0) {
        map_node_IDs(d);
        map_node_names(d);
        if (init_table(d, 1) == 0)
            map_node_group_names(d);
    } else if (rc != DCFG_MISSING) {
        resmond_flags &= ~RSM_MGMT_DOMAIN;
    }
}

void dcfg_init_mn_domain()
{
    domain_info_t *d = &cluster_domain_info[MN];
    resmond_flags &= ~RSM_MANAGED_NODE;
    if (init_table(d, 2) == 0) {
        map_node_IDs(d);
        if (d->cfgt->count > 0)
            resmond_flags |= RSM_MANAGED_NODE;
    }
}

int dcfg_request(int code, int detail, const char *suffix)
{
    if (rsm_trc(TRC_DCFG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "dcfg: request %d, %d, %s\n", code, detail,
                           suffix != nullptr ? suffix : "no suffix");
    const uint32_t modes = resmond_flags & kModes;
    int rc = DCFG_OK;
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
        rc = reload(code, suffix);
        break;
    case 4:
        resmond_flags |= RSM_MGMT_DOMAIN;
        cci_check_sessions();
        break;
    case 5: {
        const domain_info_t &d = cluster_domain_info[DD];
        if (!(resmond_flags & RSM_MGMT_DOMAIN))
            rc = DCFG_NOT_DD;
        else if (d.node_tab_size != 0 || (d.ngn_cfgt != nullptr && d.ngn_cfgt->count > 0))
            rc = DCFG_BUSY;
        else {
            resmond_flags &= ~RSM_MGMT_DOMAIN;
            cci_check_sessions();
        }
        break;
    }
    case 8:
        break;
    default:
        rc = DCFG_EMPTY;
        break;
    }
    if ((resmond_flags & kModes) != modes)
        diz_send_clcfg_status();
    return rc;
}

void resmond_register_peer_domain()
{
    rsm_register_domain({dcfg_init_sr_domain, dcfg_init_dd_domain, dcfg_init_mn_domain, dcfg_request,
                         dump_cached_table, node_count, status_nodes});
}
