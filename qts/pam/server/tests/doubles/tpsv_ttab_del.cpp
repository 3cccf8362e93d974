// Double of the thread table's removal: records the call, reports success.
#include <tpsv_forward.h>
#include <tpsv_tunable.h>

#include "doubles.h"

int tpsv_ttab_del(unsigned long tid, int complain)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.tpsv_ttab_del.emplace_back(tid, complain);
    return 0;
}
