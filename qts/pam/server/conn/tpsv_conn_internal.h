// What the connectivity code shares inside its folder: protocol timer tests on the time
// values of the per-network records (a timer is off while its seconds are
// TPSV_TIMER_OFF) and the arming of the reachability timer after an update.
#ifndef TPSV_CONN_INTERNAL_H
#define TPSV_CONN_INTERNAL_H

#include <sys/time.h>

#include <tpsv_clock.h>
#include <tpsv_timer.h>
#include <tpsv_types.h>

namespace tpsv_conn {

inline bool armed(const timeval &t)
{
    return t.tv_sec != TPSV_TIMER_OFF;
}
inline void disarm(timeval &t)
{
    t.tv_sec = TPSV_TIMER_OFF;
    t.tv_usec = 0;
}
inline timeval now()
{
    timeval t;
    GET_TIME_OF_DAY(t);
    return t;
}
// The period begun at start has run out by now (strictly later than start + interval).
inline bool expired(const timeval &now, const timeval &start, const timeval &interval)
{
    return Timer_is_sooner(Timer_add_time(start, interval), now);
}

// After an ended update: the reachability is recomputed after its interval, unless a
// grace period runs; always re-armed when restart is set, else only when off.
void arm_reachability(bool restart);

// A received packet that does not hold what it claims: dropped and counted.
void drop_invalid(const char *what, int len);

} // namespace tpsv_conn

#endif
