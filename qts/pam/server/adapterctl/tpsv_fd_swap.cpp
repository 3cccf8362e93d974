// The swap on enable of a forced-down adapter: the monitored adapters follow the
// interface that really carries the enabled adapter's address.
#include <tpsv_adapter_control.h>
#include <tpsv_forced_down.h>

#include <string.h>

#include <algorithm>

#include <tpsv_adapters.h>
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

namespace {

void internal_error(uint32_t address, int line)
{
    print_error("fd_swap_on_enable", 263, progname, CurAdap, print_addr(address), __FILE_NAME__, line, "1.1");
}

// Whether the interface name (eth1, or a labelled alias of it, eth1:1) is the monitored
// adapter's interface type (8 characters, not always terminated).
bool same_interface(const char *name, const char *type)
{
    const size_t n = strcspn(name, ":");
    if (n >= 8)
        return strncmp(name, type, 8) == 0;
    return strncmp(name, type, n) == 0 && (type[n] == '\0' || type[n] == ':');
}

} // namespace

const char *get_configured_adapter_name_by_addr(uint32_t address)
{
    for (const adapter_info &a : all_adapters)
        if (a.name[0] != '\0' && a.alias_address == address)
            return a.name;
    return nullptr;
}

void fd_swap_on_enable(int offset)
{
    const uint32_t address = am_group[offset].myself.address;
    const char *name = get_configured_adapter_name_by_addr(address);
    if (name == nullptr)
        return;
    const uint16_t k = mon_adapters_index_by_address(address);
    if (k == HB_NO_ADAPTER_INDEX) {
        internal_error(address, __LINE__);
        return;
    }
    const mon_adapter_entry &ke = mon_adapters_entry(k);
    char k_name[9] = {};
    memcpy(k_name, ke.type, 8);
    print_imsg(867, progname, CurAdap, offset, print_addr(address), name, k_name);
    // An address on a labelled alias is on the interface itself: nothing to swap.
    if (same_interface(name, ke.type))
        return;
    char base[sizeof ke.type + 1] = {};
    memcpy(base, name, std::min(strcspn(name, ":"), sizeof ke.type));
    const uint16_t j = lookup_adapter_index_by_local_interface(base);
    if (j == HB_NO_ADAPTER_INDEX) {
        internal_error(address, __LINE__);
        return;
    }
    const mon_adapter_entry &je = mon_adapters_entry(j);
    const int p = address_to_network_offset(je.address);
    if (p < 0 || p >= TPSV_MAX_OFFSETS) {
        internal_error(je.address, __LINE__); // on no network: the adapter's own address
        return;
    }
    if (adapter_control[p] == 1) {
        internal_error(am_group[p].myself.address, __LINE__);
        return;
    }
    print_imsg(868, progname, CurAdap, static_cast<int>(je.adapter_number), name, static_cast<int>(ke.adapter_number),
               k_name);
    swap_adapters(j, k);
}
