// Stand-ins of the monitored adapter table as the protocol changes it (a small table the
// test fills, calls().mon_table, positions being indexes), and of the client service's
// request handling. The adapter events are in client_events.cpp.
#include <tpsv_forward.h>
#include <tpsv_packet.h>
#include <tpsv_state.h>

#include <string.h>

#include "doubles.h"

using tpsv_doubles::calls;
using tpsv_doubles::record;

uint16_t mon_adapters_index_by_address(uint32_t address)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.mon_adapters_index_by_address.push_back(address);
    // As the real table: the entry entered last for an address answers.
    for (size_t i = c.mon_table.size(); i-- > 0;)
        if (c.mon_table[i].address == address)
            return static_cast<uint16_t>(i);
    return c.mon_index_answer;
}

uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    for (size_t i = 0; i < c.mon_table.size(); ++i)
        if (c.mon_table[i].adapter_number == adapter_number)
            return static_cast<uint16_t>(i);
    return 65535;
}

mon_adapter_entry &mon_adapters_entry(uint16_t index)
{
    return calls().mon_table.at(index);
}

void mon_adapters_modify_address(uint16_t index, uint32_t address)
{
    calls().mon_table.at(index).address = address;
    record({"mon_adapters_modify_address", {address, 0}, {}, index});
}

void mon_adapters_swap_address(uint16_t a, uint16_t b)
{
    auto &t = calls().mon_table;
    std::swap(t.at(a).address, t.at(b).address);
    record({"mon_adapters_swap_address", {}, {}, a * 65536 + b});
}

void update_monitoring()
{
    record({"update_monitoring"});
}

void handle_monitor(packet_str *packet)
{
    record({"handle_monitor", {}, {}, packet->kind});
}

char *get_mon_msg_type(char *buffer, int kind)
{
    snprintf(buffer, 40, "client request %d", kind);
    return buffer;
}
