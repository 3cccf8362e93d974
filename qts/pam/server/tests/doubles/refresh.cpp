// Doubles of the refresh driver's calls.
#include <tpsv_forward.h>

#include "doubles.h"

void reset_refresh_grace_period()
{
    tpsv_doubles::note("reset_refresh_grace_period");
}

void do_refresh()
{
    tpsv_doubles::note("do_refresh");
}

void check_refresh_propagate_msgs()
{
    tpsv_doubles::note("check_refresh_propagate_msgs");
}
