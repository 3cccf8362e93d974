// The dispatch loop's wait: the time until the earliest running timer of any network,
// of the daemon or of the timed actions falls due, bounded below so that a loop of
// overdue timers still lets packets in, and above so that the periodic check runs.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

namespace {

struct Earliest {
    timeval now;
    timeval at = TPSV_OFF_TIME;
    bool any = false;

    // A running timer falls due at start + interval; an overdue one is reported (message
    // 0: none) on the offset in CurAdap.
    void consider(const timeval &start, const timeval &interval, int message)
    {
        if (!timer_is_set(start))
            return;
        const timeval due = add_time(start, interval);
        if (message != 0 && sooner(due, now))
            print_imsg(message, progname, static_cast<long>(CurAdap));
        if (!any || sooner(due, at)) {
            at = due;
            any = true;
        }
    }
};

} // namespace

timeval get_wait_interval()
{
    verify_time_of_day_change();
    Earliest e;
    GET_TIME_OF_DAY(e.now);

    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o))
            continue;
        CurAdap = o;
        const server_state &s = am_group[o];
        e.consider(s.Tnetmon, Tnetmon_interval, 0);
        if (!adapter_enabled[o])
            continue;
        if (!is_in_quiescent_state() && !is_in_grace_period())
            e.consider(s.Thbeat_rcv[0], s.Thbeat_rcv_interval, 629);
        if (s.my_gstatus != Hb_Group_Stable) {
            e.consider(s.Tunstable, s.Tunstable_interval, 630);
            e.consider(s.TifUnstableSetNCT, s.TifUnstableSetNCT_interval, 0);
        }
        e.consider(s.Tjoin, s.Tjoin_interval, 631);
        e.consider(s.Tjoin_batch, s.Tjoin_batch_interval, 632);
        e.consider(s.Tptcack, s.Tptcack_interval, 633);
        e.consider(s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval, 634);
        e.consider(s.Tcommitack, s.Tcommitack_interval, 635);
        e.consider(s.Tcommit, s.Tcommit_interval, 636);
        if (s.i_am_the_leader)
            e.consider(s.Tproclaim, s.Tproclaim_interval, 637);
        e.consider(s.Tnodeconnectivity, s.Tnodeconnectivity_interval, 638);
        e.consider(s.Tgroupconnectivity, s.Tgroupconnectivity_interval, 639);
        e.consider(s.Tgrace_resend, s.Tgrace_resend_interval, 0);
    }
    CurAdap = saved;

    e.consider(Tnodereachability, Tnodereachability_interval, 640);
    e.consider(TreadSecAgain, TreadSecAgain_interval, 773);
    e.consider(Tsimdeath, Tsimdeath_interval, 0);
    if (daemon_timer_p != nullptr) {
        timeval until;
        daemon_timer_p->time_until_next_event(e.now, &until);
        e.consider(e.now, until, 0);
    }
    e.consider(e.now, Tdefault_interval, 0);

    timeval wait = subtract_time(e.at, e.now);
    constexpr timeval kLeast = {0, 500000};
    if (sooner(wait, kLeast))
        wait = kLeast;
    if (print_debug_flag)
        print_time("\t\t\twait_time", wait);
    return wait;
}
