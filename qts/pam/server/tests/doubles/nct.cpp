// Doubles of the node connectivity table's creation and settings.
#include <tpsv_forward.h>

#include "doubles.h"

// Each function here only notes its call, and no table is created or kept, so tests can check just
// the calls made.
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

void nct_keep_warm()
{
    tpsv_doubles::note("nct_keep_warm");
}

void nct_set_src_routing_enabled(const int *flags)
{
    // Only the first flag is noted, so flags must point to at least one int.
    tpsv_doubles::note("nct_set_src_routing_enabled %d", flags[0]);
}
