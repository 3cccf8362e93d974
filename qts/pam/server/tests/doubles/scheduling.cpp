// Doubles of the fixed-priority and pinning calls. The range check and the default
// answer as the real ones do (1 to 80, default 30); the others record.
#include <tpsv_forward.h>
#include <tpsv_tunable.h>

#include "doubles.h"

int tpsv_sched_chk_fixed_prio_val(int priority)
{
    return priority < 1 ? -1 : priority > 80 ? 1 : 0;
}

void tpsv_sched_get_fixed_prio(int *default_priority, int *min, int *max)
{
    if (default_priority != nullptr)
        *default_priority = 30;
    if (min != nullptr)
        *min = 1;
    if (max != nullptr)
        *max = 80;
}

int tpsv_sched_setprio(int priority)
{
    tpsv_doubles::note("tpsv_sched_setprio %d", priority);
    return 0;
}

void tpsv_pinning(int flags)
{
    tpsv_doubles::note("tpsv_pinning %d", flags);
}
