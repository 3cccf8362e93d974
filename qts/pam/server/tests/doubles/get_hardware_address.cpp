// Double of the hardware-address lookup: records the address, answers "not found".
#include <tpsv_forward.h>

#include "doubles.h"

char *get_hardware_address(GSid_t *id)
{
    static char text[] = "[arp entry not found]";
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.get_hardware_address.push_back(id->address);
    return text;
}
