// Double of the grace-period test: answers what the test set (no grace period).
#include <tpsv_forward.h>

#include "doubles.h"

bool is_in_grace_period()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.grace_answer;
}
