// Double of the heartbeat stop: records the offset.
#include <tpsv_forward.h>

#include "doubles.h"

void disable_heartbeat_info(int offset)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.disable_heartbeat_info.push_back(offset);
}
