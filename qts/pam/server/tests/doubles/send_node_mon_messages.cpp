// Double of the client service's node events: records the event, the flagged nodes and
// the failure identifier.
#include <tpsv_forward.h>

#include "doubles.h"

void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43])
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    tpsv_doubles::NodeEvent e{event, {}, ffdc_id != nullptr, ffdc_id != nullptr ? *ffdc_id : ""};
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (nodes[n])
            e.nodes.push_back(n);
    c.node_events.push_back(std::move(e));
}
