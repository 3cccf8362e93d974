// Time-value arithmetic of the protocol timers, on the timer queue's own routines so
// that the daemon and its modules count time the same way; and the daemon-wide timers.
#include <tpsv_timers.h>

bool after_time(const timeval &a, const timeval &b, const timeval &c)
{
    return Timer_is_sooner(Timer_add_time(b, c), a);
}

bool sooner(const timeval &a, const timeval &b)
{
    return Timer_is_sooner(a, b);
}

timeval add_time(const timeval &a, const timeval &b)
{
    return Timer_add_time(a, b);
}

timeval subtract_time(const timeval &a, const timeval &b)
{
    return Timer_subtract_time(a, b);
}

timeval time_from_us(int64_t us)
{
    timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        t.tv_sec -= 1;
    }
    return t;
}

timeval Tnode_unstable = TPSV_OFF_TIME;
timeval Tdefault_node_unstable = TPSV_OFF_TIME;
timeval Tgrace_period = TPSV_OFF_TIME;
timeval Tnode_grace_period = TPSV_OFF_TIME;
timeval Tgrace_resend = TPSV_OFF_TIME;
timeval Tsimdeath = TPSV_OFF_TIME;
timeval Tnodereachability = TPSV_OFF_TIME;
timeval Tcompute_resources = TPSV_OFF_TIME;
timeval TreadSecAgain = TPSV_OFF_TIME;

Timer *daemon_timer_p = nullptr;

bool is_in_grace_period()
{
    return timer_is_set(Tgrace_period);
}

bool is_in_node_grace_period()
{
    return timer_is_set(Tnode_grace_period);
}
