// The daemon-wide grace periods. The grace period holds the protocol still around a
// refresh; every change to it, or to the node grace period after it, moves the next node
// reachability computation so that it follows the period's end.
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_client.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_log.h>
#include <tpsv_state.h>

namespace {

timeval now()
{
    timeval t;
    GET_TIME_OF_DAY(t);
    return t;
}

} // namespace

grace_listener &tpsv_grace_listener()
{
    static grace_listener l;
    return l;
}

void set_grace_period(const timeval &interval)
{
    print_imsg(724, progname, CurAdap, static_cast<long>(interval.tv_sec));
    const timeval t = now();
    if (!is_in_grace_period()) {
        Tgrace_period_interval = interval;
        Tgrace_period = t;
    } else {
        Tgrace_period_interval = add_time(Tgrace_period_interval, interval);
    }
    Tnodereachability = add_time(t, Tgrace_period_interval);
}

bool has_grace_period_expired()
{
    return after_time(Tcurtime, Tgrace_period, Tgrace_period_interval);
}

void deactivate_grace_period()
{
    if (!is_in_grace_period())
        return;
    print_imsg(725, progname, CurAdap);
    const timeval t = now();
    if (!has_grace_period_expired())
        Tnodereachability = t;
    timer_off(Tgrace_period);
    // Deaths and joins held back by the grace get a full unstable period.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        server_state &s = am_group[o];
        if (adapter_enabled[o] != 0 && s.i_am_the_leader != 0 && s.my_gstatus == Hb_Group_Unstable)
            s.Tunstable = t;
    }
    if (is_in_refresh_grace_period_fctn() && tpsv_grace_listener().refreshGraceOver != nullptr)
        tpsv_grace_listener().refreshGraceOver();
}

void set_node_grace_period(const timeval &interval)
{
    print_imsg(726, progname, CurAdap, static_cast<long>(interval.tv_sec));
    const timeval t = now();
    Tnode_grace_period_interval = interval;
    Tnode_grace_period = t;
    Tnodereachability = add_time(t, interval);
}

bool has_node_grace_period_expired()
{
    return after_time(Tcurtime, Tnode_grace_period, Tnode_grace_period_interval);
}

void deactivate_node_grace_period()
{
    if (!is_in_node_grace_period())
        return;
    print_imsg(727, progname, CurAdap);
    if (!has_node_grace_period_expired())
        Tnodereachability = now();
    timer_off(Tnode_grace_period);
}

