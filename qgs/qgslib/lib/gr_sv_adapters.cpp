// The node number, the daemon's limits and the adapter table the daemon reports after
// setup, and the queries answered from them.
#include <algorithm>
#include <memory>

#include "gr_sv_int.h"

namespace grsv {

// Together with the flag and the limits below, this is written and read under node_number_lock. It
// stays -1 until the daemon's notification arrives.
int gs_local_node_number = -1;
int got_nodenum_and_limits = 0;
// Defaults in the order message length, state value length, group name length. They stand until
// the daemon sends its own values.
gr_sv_limits qgsd_limits = {2048, 256, 32};
// Guarded by adapter_info_lock. It turns to GR_SV_OK when the first complete table is installed
// and stays so while a later one is collected, so queries go on using the installed table
// meanwhile.
gr_sv_rc_t got_adapter_info = GR_SV_ADAPTER_INFO_NOT_SENT;

namespace {

int number_of_configured_nodes = 0;
// Highest configuration id accepted so far. Starting at -1 lets an id of 0 open the first
// collection.
int existing_config_id = -1;
std::vector<qgs_wire::adapter_info> ip_node_table; // installed, sorted by address
std::vector<qgs_wire::adapter_info> tmp_ip_table;  // being collected
std::vector<std::string> hb_network_names, hb_network_types;
// Interned interface names: never freed, so the pointers handed out stay valid.
std::vector<std::unique_ptr<std::string>> name_tbl;

// Returns one lasting copy per distinct name. The vector holds pointers to the strings, so growing
// it moves the pointers but not the text a caller may still be reading.
const char *intern(const std::string &name)
{
    // A write lock even for a lookup, because a miss appends. Searching and appending under one
    // hold keeps two threads from adding the same name twice.
    WrHold h(locks.name_table_lock);
    for (const auto &n : name_tbl)
        if (*n == name)
            return n->c_str();
    name_tbl.push_back(std::make_unique<std::string>(name));
    return name_tbl.back()->c_str();
}

// Under the adapter lock.
const qgs_wire::adapter_info *find(uint32_t addr)
{
    // Depends on the table being sorted by ip_addr as an unsigned number. With addresses 10, 20,
    // 30, a search for 20 stops at index 1 and matches; a search for 25 stops at 30, which
    // differs, so the result is null. An empty table also gives null.
    auto it = std::lower_bound(ip_node_table.begin(), ip_node_table.end(), addr,
                               [](const qgs_wire::adapter_info &a, uint32_t v) { return a.ip_addr < v; });
    return it != ip_node_table.end() && it->ip_addr == addr ? &*it : nullptr;
}

// Under the adapter lock (read).
gr_sv_rc_t search_all_adapter_info(bool full, uint32_t addr, gr_sv_adapter_info *r)
{
    const qgs_wire::adapter_info *e = find(addr);
    // An entry that exists but is not marked configured is treated as if the address were unknown.
    if (!e || e->configured != 1) {
        GRSV_TRACE(9, e ? "search_all_adapter_info():configured !=kTRUE\n" : "search_all_adapter_info():i<0\n");
        // A miss overwrites the result fields with -1 and null, so a caller that reuses its struct
        // does not see the previous answer. Without full, the member id and network fields are
        // left untouched.
        r->node_number = -1;
        r->interface_name = nullptr;
        if (full) {
            r->gs_member_id._gs_provider_info._gs_instance_number = -1;
            r->gs_member_id._gs_provider_info._gs_node_number = -1;
            r->hb_network_name = nullptr;
            r->hb_network_type = nullptr;
        }
        return GR_SV_ADAPTER_INFO_NOT_FOUND;
    }
    r->node_number = e->node_number;
    r->interface_name = const_cast<char *>(intern(e->interface_name));
    if (!full)
        return GR_SV_OK;
    RdHold h(locks.network_name_type_lock);
    // The entry carries indexes into the name lists sent in package 1. Both are range-checked,
    // negatives included, before the cast to size_t.
    if (e->hb_network_name_index >= 0 && size_t(e->hb_network_name_index) < hb_network_names.size() &&
        e->hb_network_type_index >= 0 && size_t(e->hb_network_type_index) < hb_network_types.size()) {
        r->hb_network_name = hb_network_names[size_t(e->hb_network_name_index)].data();
        r->hb_network_type = hb_network_types[size_t(e->hb_network_type_index)].data();
        return GR_SV_OK;
    }
    return GR_SV_ADAPTER_INFO_NOT_FOUND;
}

// The address of member m in subscriber record s: the same position in its IP list as in
// its membership list. The caller holds the record's lock.
gr_sv_rc_t get_ip_addr_from_grp_info(const grp_info &s, const gr_sv_provider_t &m, uint32_t *addr)
{
    const auto &list = s.current_providers.v;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].gs_provider_id == m.gs_provider_id) {
            // The two lists may differ in length. A member found at index 2 when only two
            // addresses are held has no address, and is reported like a member that is absent.
            if (i >= s.current_ip.v.size())
                return GR_SV_NOT_A_MEMBER;
            *addr = s.current_ip.v[i].ip4;
            return GR_SV_OK;
        }
    return GR_SV_NOT_A_MEMBER;
}

} // namespace

void process_nodenum_and_limits_notification(int node, const qgs_wire::limits &l)
{
    // One hold covers node, limits and flag, so a reader that sees the flag set also sees the
    // values that came with it.
    WrHold h(locks.node_number_lock);
    gs_local_node_number = node;
    qgsd_limits = gr_sv_limits{l.max_provider_message_length, l.max_state_value_length, l.max_group_name_length};
    got_nodenum_and_limits = 1;
    GRSV_TRACE(9, "local_node_number:[%d]\n", node);
}

// Builds the table from a numbered series of packages. With three packages, 1 brings only the
// network names, 2 adds entries to tmp_ip_table, and 3 adds its entries, then sorts and installs
// the whole. Lookups use ip_node_table, so they do not see a half-collected table.
gr_sv_rc_t process_adapter_info_notification(const qgs_wire::adapter_info_notification_hdr &p)
{
    WrHold h(locks.adapter_info_lock);
    GRSV_TRACE(8, "process_adapter_info begins pkgnum=%d\n", p.package_number);
    if (p.package_number == 1) {
        WrHold n(locks.network_name_type_lock);
        hb_network_names = p.network_names;
        hb_network_types = p.network_types;
        return GR_SV_OK;
    }
    number_of_configured_nodes = p.number_of_configured_nodes;
    GRSV_TRACE(9, "existing_config_id[%d],receiving_config_id[%d].\n", existing_config_id, p.adapter_config_id);
    try {
        // A higher id drops whatever was collected and starts afresh; packages repeating that id
        // append to it. For ids 5, 5, 6 the third package discards the entries of the first two if
        // they were not yet installed.
        if (p.adapter_config_id > existing_config_id) {
            tmp_ip_table.clear();
            // The announced count only guides the first allocation; a hostile count is not.
            if (p.number_of_configured_adapters > 0)
                tmp_ip_table.reserve(std::min<size_t>(size_t(p.number_of_configured_adapters), 4096));
            // Set only after the reserve has succeeded. If that throws, the id is still the old
            // one and the next package with the new id starts the collection again.
            existing_config_id = p.adapter_config_id;
        }
        GRSV_TRACE(9, "number_of_entries[%d],ip_node_array_size[%d].\n", p.number_of_entries,
                   int(tmp_ip_table.size()));
        tmp_ip_table.insert(tmp_ip_table.end(), p.entries.begin(), p.entries.end());
    } catch (const std::bad_alloc &) {
        return GR_SV_NO_MEMORY;
    }
    GRSV_TRACE(9, "number_of_configured_nodes:[%d]\n", number_of_configured_nodes);
    if (p.package_number == p.number_of_packages) {
        GRSV_TRACE(8, "last package data finished. do qsort.\n");
        // The sort is what makes the binary search in find() valid. Being stable, it keeps entries
        // with equal addresses in arrival order, and find() returns the first of them.
        std::stable_sort(tmp_ip_table.begin(), tmp_ip_table.end(),
                         [](const auto &a, const auto &b) { return a.ip_addr < b.ip_addr; });
        ip_node_table.swap(tmp_ip_table);
        // After the swap this holds the previous table. Swapping with an empty temporary releases
        // its storage, which clear() would keep.
        std::vector<qgs_wire::adapter_info>().swap(tmp_ip_table);
        got_adapter_info = GR_SV_OK;
    }
    GRSV_TRACE(8, "process_adapter_info ends\n");
    return GR_SV_OK;
}

void reset_adapter_state()
{
    WrHold h(locks.adapter_info_lock);
    got_adapter_info = GR_SV_ADAPTER_INFO_NOT_SENT;
    number_of_configured_nodes = 0;
    std::vector<qgs_wire::adapter_info>().swap(ip_node_table);
    std::vector<qgs_wire::adapter_info>().swap(tmp_ip_table);
    // Back to -1 so that a fresh series is accepted even if its id is lower than the last one
    // seen.
    existing_config_id = -1;
    // Taken inside the adapter lock, the same order as in the lookup and the notification. Taking
    // them the other way round elsewhere could deadlock.
    WrHold n(locks.network_name_type_lock);
    hb_network_names.clear();
    hb_network_types.clear();
}

void dump_adapter_table()
{
    // Leaves before taking the lock or walking the table when the output would not be shown.
    if (!gr_sv_debugging(9))
        return;
    RdHold h(locks.adapter_info_lock);
    for (const auto &e : ip_node_table)
        gr_sv_debug(9, "IP=%x, node=%d, numAdapters=%d, if_name=%s, configured=%d\n", e.ip_addr, e.node_number,
                    e.number_of_adapters_in_node, e.interface_name.c_str(), e.configured);
}

} // namespace grsv

using namespace grsv;

extern "C" {

gr_sv_rc_t gr_sv_get_node_number(int *node_number)
{
    if (!node_number)
        return GR_SV_NOT_OK;
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    RdHold h(locks.node_number_lock);
    // Until the notification has arrived, the caller's variable is left unchanged.
    if (!got_nodenum_and_limits)
        return GR_SV_NOT_OK;
    *node_number = gs_local_node_number;
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_get_limits(gr_sv_limits *limits)
{
    if (!limits)
        return GR_SV_NOT_OK;
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    RdHold h(locks.node_number_lock);
    *limits = qgsd_limits;
    // The limits are copied out in either case. Before the notification the caller gets 2048, 256
    // and 32 together with GR_SV_NOT_OK.
    return got_nodenum_and_limits ? GR_SV_OK : GR_SV_NOT_OK;
}

gr_sv_rc_t gr_sv_get_adapter_info_by_addr(gr_sv_ip_addr *address, gr_sv_adapter_info *info)
{
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (!address || !info)
        return GR_SV_NOT_OK;
    RdHold h(locks.adapter_info_lock);
    if (got_adapter_info != GR_SV_OK)
        return GR_SV_NOT_OK;
    // Only programs compiled for version 10 or later have the member id and network name fields
    // written.
    return search_all_adapter_info(gr_sv_compiled_version >= 10, address->ip4, info);
}

gr_sv_rc_t gr_sv_get_adapter_info(gr_sv_adapter_info *info)
{
    if (!info)
        return GR_SV_NOT_OK;
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    // The caller's struct is both input and output: its ip_addr is the key, and the other fields
    // receive the answer.
    gr_sv_ip_addr a = info->ip_addr;
    return gr_sv_get_adapter_info_by_addr(&a, info);
}

// Goes from member to address through the group's record, then from address to adapter through the
// table. The member id and group name are filled in early, so they may be set even when an error
// is returned.
gr_sv_rc_t gr_sv_get_adapter_info_by_id(gr_sv_token_t t, gr_sv_provider_t *member, gr_sv_adapter_info *info)
{
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (!member || !info)
        return GR_SV_NOT_OK;
    info->gs_member_id = *member;
    uint32_t addr = 0;
    {
        RecordLock r(t, false);
        grp_info *g = r.g;
        if (!g)
            return GR_SV_BAD_MEMBER_TOKEN;
        info->gs_group_name = g->group_name;
        if (!(g->grp_flags & grp_AdapterInfo))
            return GR_SV_NOT_OK;
        {
            // Tested before the member search, so a table that has not arrived is reported as
            // GR_SV_NOT_OK whether or not the member exists.
            RdHold h(locks.adapter_info_lock);
            if (got_adapter_info != GR_SV_OK)
                return GR_SV_NOT_OK;
        }
        if (const gr_sv_rc_t rc = get_ip_addr_from_grp_info(*g, *member, &addr); rc != GR_SV_OK)
            return rc;
    }
    // The record lock is released by now and only the address is carried over. If a reset emptied
    // the table in between, the search simply reports GR_SV_ADAPTER_INFO_NOT_FOUND.
    RdHold h(locks.adapter_info_lock);
    const gr_sv_rc_t rc = search_all_adapter_info(true, addr, info);
    if (rc == GR_SV_OK)
        GRSV_TRACE(9, " leave gr_sv_get_adapter_info_by_group_id().\n");
    return rc;
}

gr_sv_rc_t gr_sv_get_ipaddr_by_id(gr_sv_token_t t, gr_sv_provider_t *member, gr_sv_ip_addr *address)
{
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NO_INIT;
    }
    if (!member || !address)
        return GR_SV_NOT_OK;
    RecordLock r(t, false);
    grp_info *g = r.g;
    if (!g)
        return GR_SV_BAD_MEMBER_TOKEN;
    if (!(g->grp_flags & grp_AdapterInfo))
        return GR_SV_NOT_OK;
    uint32_t addr = 0;
    // The address comes from the group record alone, so this works without the adapter table. The
    // caller's struct is written only on success.
    if (const gr_sv_rc_t rc = get_ip_addr_from_grp_info(*g, *member, &addr); rc != GR_SV_OK)
        return rc;
    address->ip4 = addr;
    GRSV_TRACE(9, "gr_sv_get_ipaddr_by_group_id():_id.node=%d,_id.instance=%d,ip=%u\n",
               member->_gs_provider_info._gs_node_number, member->_gs_provider_info._gs_instance_number, addr);
    return GR_SV_OK;
}

} // extern "C"
