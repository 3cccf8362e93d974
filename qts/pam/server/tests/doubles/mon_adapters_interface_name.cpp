// Double of the monitored table's interface name: answers what the test set.
#include <tpsv_forward.h>

#include "doubles.h"

const char *mon_adapters_interface_name(uint16_t)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.mon_interface_answer.empty() ? nullptr : c.mon_interface_answer.c_str();
}
