// Double of the monitored table's offset lookup with the real answer: the first offset
// in use whose adapterByAddr holds the address, 16 for none.
#include <tpsv_forward.h>
#include <tpsv_lookup.h>
#include <tpsv_state.h>

int address_to_network_offset(unsigned long address)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o) && am_group[o].in_use && am_group[o].adapterByAddr != nullptr &&
            lookup_defined_addr(o, static_cast<uint32_t>(address)) != UNKNOWN_IP_ADDR)
            return o;
    return TPSV_MAX_OFFSETS;
}
