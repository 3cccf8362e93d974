// Doubles of the refresh: is_executing_refresh answers calls().executing_refresh; the
// died-because-removed mark is cleared as the real routine does.
#include <tpsv_forward.h>

#include "doubles.h"

bool is_executing_refresh()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.executing_refresh;
}

void clear_died_because_removed_flag(GSid_array &list)
{
    for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i)
        list.id[i].instance &= ~0x08000000u;
    tpsv_doubles::note("clear_died_because_removed_flag");
}
