// Node-record lookups through a network's indexes, and close_files.
#include <tpsv_assert.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_state.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

// The record filed under key in one of an offset's indexes; null when the offset is not
// in use or the key is absent. A network in use always has its indexes: a missing one
// is a broken state.
node_t *find(int offset, H_table_str *server_state::*index, uint32_t key)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS)
        return nullptr;
    server_state &s = am_group[offset];
    if (s.in_use == 0)
        return nullptr;
    TPSV_ASSERT(s.*index != nullptr);
    return static_cast<node_t *>(Hash_search(key, s.*index));
}

} // namespace

uint32_t lookup_defined_addr(int offset, uint32_t address)
{
    const node_t *n = find(offset, &server_state::adapterByAddr, address);
    return n != nullptr ? n->defined : UNKNOWN_IP_ADDR;
}

uint32_t lookup_defined_addr(uint32_t address)
{
    return lookup_defined_addr(CurAdap, address);
}

int16_t lookup_node_number(int offset, uint32_t address)
{
    const node_t *n = find(offset, &server_state::adapterByAddr, address);
    return n != nullptr ? static_cast<int16_t>(n->number) : int16_t(-1);
}

int16_t lookup_node_number(uint32_t address)
{
    return lookup_node_number(CurAdap, address);
}

uint32_t lookup_adapter_address(int node, int offset)
{
    const node_t *n = find(offset, &server_state::adapterByNode, static_cast<uint32_t>(node));
    return n != nullptr ? n->address : UNKNOWN_IP_ADDR;
}

int address_to_network_offset(uint32_t address)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (find(o, &server_state::adapterByAddr, address) != nullptr)
            return o;
    return TPSV_MAX_OFFSETS;
}

uint16_t lookup_my_node_number()
{
    return my_node_number;
}

uint16_t lookup_adapter_index_by_local_interface(const char *name)
{
    for (int offset = 0; offset < TPSV_MAX_OFFSETS; ++offset) {
        const server_state &s = am_group[offset];
        if (s.in_use != 0 && strncmp(s.myself.type, name, 8) == 0)
            return mon_adapters_index_by_address(s.myself.address);
    }
    return 65535;
}

void close_files(int first)
{
    errno = 0;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit == -1 && errno != 0) {
        print_imsg(738, progname, static_cast<long>(CurAdap), __FILE_NAME__, static_cast<long>(__LINE__),
                   "sysconf(_SC_OPEN_MAX)", -1L);
        return;
    }
    if (limit == -1)
        limit = 32767;
    if (first < 0)
        first = 0;
    // One call where the kernel has it; no descriptor can lie above the limit anyway.
    if (close_range(static_cast<unsigned>(first), ~0u, 0) == 0)
        return;
    for (long fd = first; fd < limit; ++fd)
        close(static_cast<int>(fd));
}
