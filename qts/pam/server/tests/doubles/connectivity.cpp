// Double of the connectivity table's route for clients: routes come from
// calls().routes.
#include <tpsv_client.h>
#include <tpsv_client_wire.h>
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
            route.address[hops++] = a;
    return true;
}
