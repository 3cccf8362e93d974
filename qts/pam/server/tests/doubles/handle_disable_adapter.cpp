// Double of the local adapter's disabling: records the offset and clears
// adapter_enabled as the real one does.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void handle_disable_adapter(short offset)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.handle_disable_adapter.push_back(offset);
    adapter_enabled[offset] = 0;
}
