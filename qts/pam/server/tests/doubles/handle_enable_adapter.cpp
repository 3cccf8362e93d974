// Double of the local adapter's enabling: records the offset and leaves
// calls().enable_answer in adapter_enabled (1, as the real one does when it succeeds).
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void handle_enable_adapter(int offset)
{
    tpsv_doubles::note("handle_enable_adapter %d", offset);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.handle_enable_adapter.push_back(offset);
    adapter_enabled[offset] = c.enable_answer;
}
