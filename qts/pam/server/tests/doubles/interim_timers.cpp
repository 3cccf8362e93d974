// Stand-ins for the protocol timers and refresh flags that arrive with the start-up and
// transport code: the daemon-wide timers as plain variables, the grace-period tests on
// them, and refresh phases a test sets. Goes when that code lands.
#include <tpsv_interim.h>

#include "doubles.h"

timeval Tzero_interval = {0, 0};
timeval Tping_interval = {10, 0};
timeval Tgrace_period_interval = {0, 0};
timeval Tnode_grace_period_interval = {0, 0};
timeval Tsimdeath_interval = {0, 0};
timeval Tunstable_quarantine_interval = {120, 0};
timeval TreadSecAgain_interval = {120, 0};
timeval Tcompute_resources_interval = {60, 0};
timeval Tnode_unstable = TPSV_OFF_TIME;
timeval Tdefault_node_unstable = TPSV_OFF_TIME;
timeval Tgrace_period = TPSV_OFF_TIME;
timeval Tnode_grace_period = TPSV_OFF_TIME;
timeval Tsimdeath = TPSV_OFF_TIME;
timeval Tnodereachability = TPSV_OFF_TIME;
timeval Tcompute_resources = TPSV_OFF_TIME;
timeval TreadSecAgain = TPSV_OFF_TIME;

bool is_in_grace_period()
{
    return timer_is_set(Tgrace_period);
}

bool is_in_node_grace_period()
{
    return timer_is_set(Tnode_grace_period);
}

int interim_refresh_grace = 0;

int is_in_refresh_grace_period_fctn()
{
    return interim_refresh_grace;
}
