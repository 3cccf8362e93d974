// Doubles of the simulated node death's end and delayed start.
#include <tpsv_forward.h>

#include "doubles.h"

void stop_simulate_death()
{
    tpsv_doubles::note("stop_simulate_death");
}

void execute_delayed_simulate_death()
{
    tpsv_doubles::record({"execute_delayed_simulate_death"}); // recorded and noted
}

int important_client_died = 0;
