// Doubles of the pings and of the death report to the leader: each notes its call.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void send_pings()
{
    tpsv_doubles::note("send_pings %d", CurAdap);
}

void notify_leader_of_node_death_3p(const GSid_t &dead, int retry)
{
    tpsv_doubles::note("notify_leader_of_node_death_3p 0x%08x %d", dead.address, retry);
}
