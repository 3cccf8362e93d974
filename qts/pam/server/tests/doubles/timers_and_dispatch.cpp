// Doubles of the daemon-wide state the connectivity code reads from the timers and the
// dispatch: the reachability timer, the grace periods (answers set by the test), the
// status of the packet in hand and the count of malformed packets.
#include <tpsv_forward.h>

#include "doubles.h"

timeval Tnodereachability = {TPSV_TIMER_OFF, 0};
Hb_Group_Status other_gstatus = Hb_Group_Stable;
std::atomic<unsigned> numInvalidMesg{0};

bool is_in_grace_period()
{
    return tpsv_doubles::calls().in_grace_period;
}

bool is_in_node_grace_period()
{
    return tpsv_doubles::calls().in_node_grace_period;
}
