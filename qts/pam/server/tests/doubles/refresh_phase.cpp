// Doubles of the refresh driver's phase test and of its undoing of a failed reading.
#include <tpsv_forward.h>

#include "doubles.h"

int is_in_quiescent_state()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.quiescent;
}

void undo_initialize_refresh()
{
    tpsv_doubles::record("undo_initialize_refresh");
}
