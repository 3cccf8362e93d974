// Double of the release of a network's client grace requests.
#include <tpsv_forward.h>

#include "doubles.h"

void cleanup_graceList(int offset)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.cleanup_graceList.push_back(offset);
    }
    tpsv_doubles::note("cleanup_graceList %d", offset);
}
