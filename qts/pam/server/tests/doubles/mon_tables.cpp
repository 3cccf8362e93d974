// Doubles of the monitored adapter and node tables: what they are given is kept in order
// (mon_adapters_index_by_address finds it there).
#include <tpsv_forward.h>

#include <stdio.h>

#include "doubles.h"

void mon_adapters_init(int size)
{
    tpsv_doubles::note("mon_adapters_init %d", size);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.mon_adapters.clear();
}

void mon_adapters_fill(int adapter_number, uint32_t address, const char *name, const char *interface_name)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    tpsv_doubles::Calls::MonAdapter a{adapter_number, address, name, {}};
    snprintf(a.type, sizeof a.type, "%s", interface_name);
    c.mon_adapters.push_back(a);
}

char *mon_adapters_type(uint16_t index)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return index < c.mon_adapters.size() ? c.mon_adapters[index].type : nullptr;
}

void mon_nodes_mark_configured(int node)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.mon_nodes.push_back(node);
}
