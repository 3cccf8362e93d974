// Double of the local adapter's enabling: records the offset and sets adapter_enabled
// as the real one does.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void handle_enable_adapter(int offset)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.handle_enable_adapter.push_back(offset);
    adapter_enabled[offset] = 1;
}
