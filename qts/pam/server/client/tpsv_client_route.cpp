// A client's route question put to the daemon's connectivity table. A member of its own
// so that tests of the client service may answer routes of their choice.
#include <tpsv_client.h>
#include <tpsv_nct.h>

bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops)
{
    uint16_t length = 0;
    if (nct == nullptr || !nct->route(from, to, route, length))
        return false;
    hops = length;
    return true;
}
