// Doubles of the node connectivity table: its creation and settings, the reports to the
// leader and the group, and the reachability computation.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void create_nct()
{
    tpsv_doubles::note("create_nct");
}

void delete_nct()
{
    tpsv_doubles::note("delete_nct");
}

void nct_set_max_ip_adapters(int count)
{
    tpsv_doubles::note("nct_set_max_ip_adapters %d", count);
}

void nct_set_src_routing_enabled(const int *flags)
{
    tpsv_doubles::note("nct_set_src_routing_enabled %d", flags[0]);
}

void set_disabled_local_adapter_in_nct(int offset)
{
    tpsv_doubles::note("set_disabled_local_adapter_in_nct %d", offset);
}

void set_node_connections_unstable()
{
    tpsv_doubles::note("set_node_connections_unstable %d", CurAdap);
}

void send_node_connectivity()
{
    tpsv_doubles::note("send_node_connectivity %d", CurAdap);
}

void send_group_connectivity()
{
    tpsv_doubles::note("send_group_connectivity %d", CurAdap);
}

void compute_node_reachability()
{
    tpsv_doubles::note("compute_node_reachability");
}
