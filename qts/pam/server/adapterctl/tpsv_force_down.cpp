// The start-up reconciliation of realm MIRVA: the adapters the machines list configured
// against the interfaces that really carry the addresses. Adapters without an interface
// name get one, adapters found on each other's boot addresses swap, an interface on a
// service address of this node becomes the service adapter, and one on another node's
// service address is moved to an unused boot offset and disabled there.
#include <tpsv_forced_down.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_print.h>
#include <tpsv_state.h>


namespace {

constexpr int kMaxLocalServices = 32;
constexpr char kNoName[] = "---";

struct force_down_network {
    char network_base_netname[48];
    int initial_offset;
    int last_offset;
    int cascading_offsets[TPSV_MAX_OFFSETS];
    int invalid_addresses[TPSV_MAX_OFFSETS];
    int num_cascading;
    int unused_address[TPSV_MAX_OFFSETS];
};

std::vector<force_down_network> fd_basename_networks;
std::vector<mon_adapter_entry> fd_saved_mon_adapters_local;

bool has_local_adapter(int o)
{
    return am_group[o].in_use && am_group[o].myself.address != UNKNOWN_IP_ADDR;
}

mon_adapter_entry *local_entry(int o)
{
    const uint16_t i = mon_adapters_index_by_adap_no(static_cast<uint16_t>(my_node_number * 16 + o));
    return i == HB_NO_ADAPTER_INDEX ? nullptr : &mon_adapters_entry(i);
}

int base_of(const char *netname_of_offset)
{
    char base[sizeof force_down_network::network_base_netname + 16];
    get_net_basename(netname_of_offset, base);
    for (size_t b = 0; b < fd_basename_networks.size(); ++b)
        if (strncmp(fd_basename_networks[b].network_base_netname, base,
                    sizeof force_down_network::network_base_netname) == 0)
            return static_cast<int>(b);
    return -1;
}

void init_fd_basename_networks()
{
    fd_basename_networks.clear();
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group[o].in_use || am_group[o].nonIpFlag != 0)
            continue;
        const int b = base_of(netname[o]);
        if (b >= 0) {
            fd_basename_networks[static_cast<size_t>(b)].last_offset = o;
            continue;
        }
        force_down_network n{};
        char base[sizeof n.network_base_netname + 16];
        get_net_basename(netname[o], base);
        memcpy(n.network_base_netname, base, strnlen(base, sizeof n.network_base_netname - 1));
        n.initial_offset = n.last_offset = o;
        for (int &u : n.unused_address)
            u = 1;
        fd_basename_networks.push_back(n);
    }
}

void fd_save_copy_of_mon_adapters_local()
{
    fd_saved_mon_adapters_local.assign(TPSV_MAX_OFFSETS, mon_adapter_entry{});
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        mon_adapter_entry &saved = fd_saved_mon_adapters_local[static_cast<size_t>(o)];
        if (const mon_adapter_entry *e = has_local_adapter(o) ? local_entry(o) : nullptr) {
            saved = *e;
        } else {
            saved.adapter_number = 65535;
            saved.dense_index = 65535;
        }
    }
}

void queue(force_down_network &n, int o, int invalid)
{
    n.cascading_offsets[n.num_cascading] = o;
    n.invalid_addresses[n.num_cascading] = invalid;
    ++n.num_cascading;
}

bool same_name(const char *a, const char *b)
{
    return strncmp(a, b, 8) == 0;
}

// The key of the offset's own node record moves from its current address to address.
bool rekey_own_record(int o, uint32_t address)
{
    server_state &s = am_group[o];
    auto *rec = static_cast<node_t *>(Hash_search(s.myself.address, s.adapterByAddr));
    if (rec == nullptr) {
        print_error("force_down_implementation", 263, progname, CurAdap, print_addr(s.myself.address), __FILE_NAME__,
                    __LINE__, "1.1");
        return false;
    }
    if (rec->address != rec->defined)
        Hash_delete(rec->address, s.adapterByAddr);
    rec->address = address;
    Hash_insert(address, s.adapterByAddr, rec);
    print_imsg(759, progname, static_cast<long>(o), print_addr(s.myself.defined), print_addr(address));
    return true;
}

void fd_half_swap(int o, int from)
{
    mon_adapter_entry *e = local_entry(o);
    TPSV_ASSERT(e != nullptr);
    mon_adapters.replace_entry(fd_saved_mon_adapters_local[static_cast<size_t>(from)], e->dense_index, 0);
    print_imsg(866, progname, static_cast<long>(o), "half-swap", static_cast<int>(e->adapter_number),
               print_addr(e->address), from);
}

void fd_boot_to_service(int o, uint32_t address)
{
    const uint16_t i = mon_adapters_index_by_address(am_group[o].myself.address);
    if (i == HB_NO_ADAPTER_INDEX) {
        print_error("fd_boot_to_service", 263, progname, static_cast<long>(o), print_addr(am_group[o].myself.address),
                    __FILE_NAME__, __LINE__, "1.1");
        return;
    }
    mon_adapters_modify_address(i, address);
    print_imsg(866, progname, static_cast<long>(o), "Boot-to-Service",
               static_cast<int>(mon_adapters_entry(i).adapter_number), print_addr(address), o);
    rekey_own_record(o, address);
}

void fd_half_swap_with_boot_to_service(int o, int service, uint32_t address)
{
    fd_saved_mon_adapters_local[static_cast<size_t>(service)].address = address;
    rekey_own_record(service, address);
    fd_half_swap(o, service);
    const mon_adapter_entry *e = local_entry(o);
    TPSV_ASSERT(e != nullptr);
    print_imsg(866, progname, static_cast<long>(o), "Boot-to-Service / Half-swap", static_cast<int>(e->adapter_number),
               print_addr(e->address), service);
}

void fd_assign_interface_name_to_address(int o, int b)
{
    const force_down_network &n = fd_basename_networks[static_cast<size_t>(b)];
    int cursor = 0;
    for (adapter_info *a = get_first_configured_adapter(&cursor); a != nullptr;
         a = get_next_configured_adapter(&cursor)) {
        bool taken = false, candidate = false;
        for (int p = n.initial_offset; p <= n.last_offset && !taken; ++p) {
            if (!has_local_adapter(p) || base_of(netname[p]) != b)
                continue;
            const mon_adapter_entry *e = local_entry(p);
            if (e != nullptr && same_name(e->type, a->name)) {
                print_imsg(864, progname, static_cast<long>(o), p, a->name);
                taken = true;
            } else if (a->alias_address == am_group[p].myself.address) {
                candidate = true;
            }
        }
        if (taken)
            continue;
        int owner = -1;
        if (!candidate && is_a_service_address_for_base_network(a->alias_address, netname[o], owner))
            candidate = true;
        if (!candidate)
            continue;
        mon_adapter_entry *e = local_entry(o);
        TPSV_ASSERT(e != nullptr);
        memset(e->type, 0, sizeof e->type);
        memcpy(e->type, a->name, strnlen(a->name, sizeof e->type - 1));
        print_imsg(865, progname, static_cast<long>(o), e->type, o);
        return;
    }
}

int fd_find_offset_of_boot_addr(uint32_t address)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group[o].in_use && am_group[o].myself.address == address)
            return o;
    return -1;
}

int fd_get_offset_with_unused_address(int b, int o)
{
    force_down_network &n = fd_basename_networks[static_cast<size_t>(b)];
    if (n.unused_address[o]) {
        n.unused_address[o] = 0;
        return o;
    }
    for (int p = n.initial_offset; p <= n.last_offset; ++p)
        if (base_of(netname[p]) == b && has_local_adapter(p) && n.unused_address[p]) {
            n.unused_address[p] = 0;
            return p;
        }
    return -1;
}

void name_missing(int o, uint32_t address, const char *name)
{
    fc_eid_t eid;
    char a[16] = {}, nm[10] = {};
    snprintf(a, sizeof a, "%s", print_addr(address));
    snprintf(nm, sizeof nm, "%s", name);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_FD_INTFC_NAME_ST, FFDC_STATE, &eid, nullptr, 2, 16, a, 10, nm);
    print_error("force_down_implementation", 262, progname, static_cast<long>(o), a, nm, eid);
}

void invalid_address(int o, const char *name, const char *actual, uint32_t boot)
{
    fc_eid_t eid;
    char nm[10] = {}, act[16] = {}, bt[16] = {};
    snprintf(nm, sizeof nm, "%s", name);
    snprintf(act, sizeof act, "%s", actual);
    snprintf(bt, sizeof bt, "%s", print_addr(boot));
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_FD_INVAL_ADDR_ST, FFDC_STATE, &eid, nullptr, 3, 10, nm, 16, act,
                 16, bt);
    print_error("force_down_implementation", 261, progname, static_cast<long>(o), nm, act, bt, eid);
}

void reconcile(int b, int o)
{
    force_down_network &n = fd_basename_networks[static_cast<size_t>(b)];
    server_state &s = am_group[o];
    mon_adapter_entry *e = local_entry(o);
    TPSV_ASSERT(e != nullptr);
    bool assigned = false;
    if (same_name(e->type, kNoName)) {
        fd_assign_interface_name_to_address(o, b);
        assigned = !same_name(e->type, kNoName);
    }
    char name[9] = {};
    memcpy(name, e->type, 8);
    if (!assigned && same_name(name, kNoName)) {
        name_missing(o, s.myself.address, name);
        queue(n, o, 1);
        return;
    }
    if (assigned)
        name_missing(o, s.myself.address, name); // a notice of the name given
    uint32_t services[kMaxLocalServices];
    int count = 0;
    get_list_of_local_service_addresses(netname[o], services, count);
    const adapter_info *a = get_configured_adapter_by_name_and_boot_addr(name, s.myself.address, services, count);
    if (a == nullptr) {
        queue(n, o, 1);
        invalid_address(o, name, "-----", s.myself.address);
        return;
    }
    const uint32_t A = a->alias_address;
    if (A == e->address) {
        n.unused_address[o] = 0;
        print_imsg(861, progname, static_cast<long>(o), name);
        return;
    }
    int owner = -1;
    const bool service = is_a_service_address_for_base_network(A, netname[o], owner) != 0;
    if (service && owner != -1 && owner != my_node_number) {
        queue(n, o, 0);
        print_imsg(862, progname, static_cast<long>(o), o);
        return;
    }
    if (!service) {
        const int from = fd_find_offset_of_boot_addr(A);
        if (from >= 0) {
            fd_half_swap(o, from);
            n.unused_address[from] = 0;
        } else {
            queue(n, o, 1);
            invalid_address(o, name, print_addr(A), s.myself.address);
        }
        return;
    }
    if (o == n.initial_offset)
        fd_boot_to_service(o, A);
    else
        fd_half_swap_with_boot_to_service(o, n.initial_offset, A);
    n.unused_address[n.initial_offset] = 0;
}

void cascade(int b)
{
    force_down_network &n = fd_basename_networks[static_cast<size_t>(b)];
    for (int i = 0; i < n.num_cascading; ++i) {
        const int q = n.cascading_offsets[i];
        const int to = fd_get_offset_with_unused_address(b, q);
        if (to < 0)
            continue; // no unused boot address left: it stays where it is, enabled
        print_imsg(863, progname, static_cast<long>(q), q, to);
        if (to != q)
            fd_half_swap(q, to);
        if (n.invalid_addresses[i] == 0) {
            adapter_control[to] = 0;
            adapter_enabled[to] = 0;
        }
    }
}

} // namespace

adapter_info *get_first_configured_adapter(int *cursor)
{
    *cursor = 0;
    return get_next_configured_adapter(cursor);
}

adapter_info *get_next_configured_adapter(int *cursor)
{
    int i = *cursor;
    while (i < MAX_ADAPTER_ALIASES && all_adapters[i].name[0] == '\0')
        ++i;
    if (i >= MAX_ADAPTER_ALIASES) {
        *cursor = MAX_ADAPTER_ALIASES;
        return nullptr;
    }
    *cursor = i + 1;
    while (*cursor < MAX_ADAPTER_ALIASES && all_adapters[*cursor].name[0] == '\0')
        ++*cursor;
    return &all_adapters[i];
}

adapter_info *get_configured_adapter_by_name_and_boot_addr(const char *name, uint32_t boot, const uint32_t *services,
                                                           int n)
{
    adapter_info *first = nullptr, *on_subnet = nullptr, *at_boot = nullptr;
    int cursor = 0;
    for (adapter_info *a = get_first_configured_adapter(&cursor); a != nullptr;
         a = get_next_configured_adapter(&cursor)) {
        if (!is_on_interface(a->name, name))
            continue;
        for (int k = 0; k < n; ++k)
            if (a->alias_address == services[k])
                return a;
        if (at_boot == nullptr && a->alias_address == boot)
            at_boot = a;
        if (first == nullptr)
            first = a;
        else if ((a->alias_address & a->subnet_mask) == (boot & a->subnet_mask))
            on_subnet = a;
    }
    if (at_boot != nullptr)
        return at_boot;
    return on_subnet != nullptr ? on_subnet : first;
}

namespace {

// An in-use IP network of net's base name.
bool of_base_network(int o, const char *net)
{
    return am_group[o].in_use && am_group[o].nonIpFlag == 0 && same_base_net_name(netname[o], net);
}

} // namespace

int is_a_service_address_for_base_network(uint32_t address, const char *net, int &node)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!of_base_network(o, net))
            continue;
        const GSid_array &list = am_group[o].service_list;
        for (int i = 0; i <= list.last_id; ++i)
            if (list.id[i].address == address) {
                node = static_cast<int>(list.id[i].instance);
                return 1;
            }
    }
    return 0;
}

void get_list_of_local_service_addresses(const char *net, uint32_t *list, int &count)
{
    count = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS && count < kMaxLocalServices; ++o) {
        if (!of_base_network(o, net))
            continue;
        const GSid_array &s = am_group[o].service_list;
        for (int i = 0; i <= s.last_id && count < kMaxLocalServices; ++i) {
            const int owner = static_cast<int>(s.id[i].instance);
            if (owner == -1 || owner == my_node_number)
                list[count++] = s.id[i].address;
        }
    }
}

void force_down_implementation()
{
    const char *disabled = getenv("HB_FORCED_DOWN_DISABLED");
    if (disabled != nullptr && strcmp(disabled, "YES") == 0)
        return;
    init_fd_basename_networks();
    fd_save_copy_of_mon_adapters_local();
    for (size_t b = 0; b < fd_basename_networks.size(); ++b) {
        const force_down_network &n = fd_basename_networks[b];
        for (int o = n.initial_offset; o <= n.last_offset; ++o)
            if (has_local_adapter(o) && am_group[o].nonIpFlag == 0 && base_of(netname[o]) == static_cast<int>(b))
                reconcile(static_cast<int>(b), o);
        cascade(static_cast<int>(b));
    }
    fd_basename_networks.clear();
    fd_saved_mon_adapters_local.clear();
}
