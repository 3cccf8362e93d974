// Double of the monitored adapter table's lookup: records the address and answers the
// position of the entry that mon_adapters_fill gave it, else its position in
// calls().mon_table when the test filled that (65535 when it is not there), else what the
// test set (65535 by default).
#include <tpsv_forward.h>

#include "doubles.h"

uint16_t mon_adapters_index_by_address(uint32_t address)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.mon_adapters_index_by_address.push_back(address);
    for (size_t i = 0; i < c.mon_adapters.size(); ++i)
        if (c.mon_adapters[i].address == address)
            return static_cast<uint16_t>(i);
    if (c.mon_table.empty())
        return c.mon_index_answer;
    for (size_t i = 0; i < c.mon_table.size(); ++i)
        if (c.mon_table[i].address == address)
            return static_cast<uint16_t>(i);
    return 65535;
}
