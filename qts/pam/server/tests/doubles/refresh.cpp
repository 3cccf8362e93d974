// Doubles of the refresh driver's calls and of its quiescence filter (it answers what
// the test set).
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

int refresh_quiesce_must_ignore_message(int kind)
{
    tpsv_doubles::record({"refresh_quiesce_must_ignore_message", {}, {}, kind});
    return tpsv_doubles::calls().quiesce_ignore_answer;
}
