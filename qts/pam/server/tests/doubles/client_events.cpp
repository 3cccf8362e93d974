// Doubles of the client service's adapter events, its adapter table and the disabling
// of an adapter: each records what it was given; the table answers calls().mon_entries.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include <string.h>

#include "doubles.h"

void send_adapter_mon_messages(int kind, GSid_array *list)
{
    std::vector<GSid_t> ids(list->id, list->id + (list->last_id + 1 > 0 ? list->last_id + 1 : 0));
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.send_adapter_mon_messages.emplace_back(kind, ids);
    }
    tpsv_doubles::note("send_adapter_mon_messages %d %d", kind, list->last_id + 1);
}

bool mon_adapters_retrieve(uint16_t index, uint32_t *address, char *type, uint16_t *adapter_number)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    const auto it = c.mon_entries.find(index);
    if (it == c.mon_entries.end())
        return false;
    *address = it->second.address;
    memset(type, 0, 8);
    strncpy(type, it->second.type.c_str(), 7);
    *adapter_number = it->second.adapter_number;
    return true;
}

void handle_disable_adapter(int offset)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.handle_disable_adapter.push_back(offset);
    }
    tpsv_doubles::note("handle_disable_adapter %d", offset);
}
