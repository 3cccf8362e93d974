// Doubles of the interval set-up that follows the tunables.
#include <tpsv_forward.h>

#include "doubles.h"

void init_daemonwide_time_intervals()
{
    tpsv_doubles::record("init_daemonwide_time_intervals");
}

void adjust_daemonwide_time_intervals()
{
    tpsv_doubles::record("adjust_daemonwide_time_intervals");
}

void per_offset_tunables(int refresh, int offset)
{
    tpsv_doubles::record("per_offset_tunables %d %d", refresh, offset);
}
