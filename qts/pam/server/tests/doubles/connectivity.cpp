// Doubles of the node connectivity table: routes come from calls().routes, the rest
// notes its call.
#include <tpsv_client_wire.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops)
{
    tpsv_doubles::note("tpsv_nct_route %d %d", from, to);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.routes.find(to);
    if (it == c.routes.end() || it->second.empty())
        return false;
    hops = 0;
    for (uint32_t a : it->second)
        if (hops < HB_ROUTE_HOPS)
            route.Hb_hops[hops++] = a;
    return true;
}

void set_disabled_local_adapter_in_nct(int offset)
{
    tpsv_doubles::note("set_disabled_local_adapter_in_nct %d", offset);
}

void compute_node_reachability()
{
    tpsv_doubles::note("compute_node_reachability");
}

void send_node_connectivity()
{
    tpsv_doubles::note("send_node_connectivity %d", CurAdap);
}

void send_group_connectivity()
{
    tpsv_doubles::note("send_group_connectivity %d", CurAdap);
}
