// What the configuration code writes into the client service's tables at start-up and
// refresh: the monitored adapter table made and filled, and the configured nodes. Kept
// apart from the tables' own code so that a program that only reads the configuration
// (the machines-list fuzz target) can put its stand-ins in their place.
#include <tpsv_mon_adapters.h>
#include <tpsv_refresh_config.h>

void mon_adapters_init(int size)
{
    mon_adapters.empty_mon_adapters();
    mon_adapters.init_mon_adapters(size);
    total_adapters = size;
}

void mon_adapters_fill(int adapter_number, uint32_t address, const char *name, const char *interface_name)
{
    mon_adapters.fill_mon_adapter_entry_t(adapter_number, address, name, interface_name);
}

char *mon_adapters_type(uint16_t index)
{
    return index < mon_adapters.size_of_mon_adapters() ? mon_adapters[index].type : nullptr;
}

void mon_nodes_mark_configured(int node)
{
    if (node >= 0 && node < TPSV_MAX_NODES)
        mon_nodes[node].defined = Hb_True;
}
