// The protocol timers as the commit and dispatch code handles them: a timer holds the
// time its period began and is off while its seconds hold TPSV_TIMER_OFF; it has
// expired once the current time is strictly later than its start plus its interval.
#ifndef TPSV_PROTO_TIME_H
#define TPSV_PROTO_TIME_H

#include <sys/time.h>

#include <tpsv_clock.h>
#include <tpsv_timer.h>
#include <tpsv_types.h>

inline bool timer_is_running(const timeval &t)
{
    return t.tv_sec != TPSV_TIMER_OFF;
}

// Off: only the seconds are written.
inline void timer_stop(timeval &t)
{
    t.tv_sec = TPSV_TIMER_OFF;
}

// Its period begins now (the time of day).
inline void timer_start(timeval &t)
{
    GET_TIME_OF_DAY(t);
}

// now strictly later than start + interval.
inline bool timer_expired(const timeval &now, const timeval &start, const timeval &interval)
{
    return Timer_is_sooner(Timer_add_time(start, interval), now);
}

#endif
