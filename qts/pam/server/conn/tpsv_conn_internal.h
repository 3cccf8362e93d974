// What the connectivity code shares inside its folder: the current time, the arming of
// the reachability timer after an update, and the drop of a malformed body.
#ifndef TPSV_CONN_INTERNAL_H
#define TPSV_CONN_INTERNAL_H

#include <sys/time.h>

#include <cu_clock.h>
#include <tpsv_timers.h>

namespace tpsv_conn {

inline timeval now()
{
    timeval t;
    GET_TIME_OF_DAY(t);
    return t;
}

// After an ended update: the reachability is recomputed after its interval, unless a
// grace period runs; always re-armed when restart is set, else only when off.
void arm_reachability(bool restart);

// A received packet that does not hold what it claims: dropped and counted.
void drop_invalid(const char *what, int len);

} // namespace tpsv_conn

#endif
