// Double of the death report to the leader: records the id, the retry flag and CurAdap,
// and notes the call.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void notify_leader_of_node_death_3p(GSid_t dead, int retry)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.notify_leader_of_node_death_3p.emplace_back(dead, retry);
        c.notify_leader_offset.push_back(CurAdap);
    }
    tpsv_doubles::note("notify_leader_of_node_death_3p 0x%08x %d", dead.address, retry);
}
