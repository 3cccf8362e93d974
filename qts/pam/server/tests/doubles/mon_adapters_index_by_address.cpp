// Double of the monitored adapter table's lookup: records the address, answers what the
// test set (65535 by default).
#include <tpsv_forward.h>

#include "doubles.h"

uint16_t mon_adapters_index_by_address(uint32_t address)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.mon_adapters_index_by_address.push_back(address);
    return c.mon_index_answer;
}
