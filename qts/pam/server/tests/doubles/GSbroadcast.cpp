// Double of the group broadcast: records the kind.
#include <tpsv_forward.h>

#include "doubles.h"

Hb_Rc GSbroadcast(GSid_t, GSid_t, GSid_array, int kind, char *, int, Hb_Group_Status)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.GSbroadcast.push_back(kind);
    return Hb_Success;
}
