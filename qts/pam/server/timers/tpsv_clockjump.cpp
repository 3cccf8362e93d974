// Steps of the time of day. The protocol's timers hold times of day; a step would make
// them fall due early (forward) or late (back). Each check compares how far the time of
// day moved with how far the monotonic clock did: the difference is the step, and every
// running timer is moved by it, so that it still falls due one interval after it began.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <stdio.h>
#include <time.h>

namespace {

bool first_check = true;
timeval Tcurrent_tod;  // the time of day at the previous check
timeval Tcurrent_mono; // the monotonic time then

// Every protocol timer that a step moves, by one rule.
template <class Move> void for_each_timer(Move move)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        server_state &s = am_group[o];
        if (!am_group.is_entry_allocated(o) || !s.in_use || s.myself.address == UNKNOWN_IP_ADDR)
            continue;
        for (int d = 0; d < 2; ++d) {
            move(s.Thbeat_send[d]);
            ccst_printf("adjust_timers", "BEFORE Thbeat_rcv[%d]    %ld\n", d, static_cast<long>(s.Thbeat_rcv[d].tv_sec));
            move(s.Thbeat_rcv[d]);
            ccst_printf("adjust_timers", "Thbeat_rcv[%d] to        %ld\n", d, static_cast<long>(s.Thbeat_rcv[d].tv_sec));
            move(s.Tgrace_request[d]);
            move(s.Tgrace[d]);
        }
        for (timeval *t : {&s.Tunstable, &s.Tstable, &s.TifUnstableSetNCT, &s.Tjoin, &s.Tjoin_batch, &s.Tptcack,
                           &s.Tcommitack, &s.Tcommitbroadcastack, &s.Tcommit, &s.Tproclaim, &s.Tnodeconnectivity,
                           &s.Tgroupconnectivity, &s.Treach_grace, &s.Tgrace_resend, &s.Tping, &s.Tnetmon,
                           &s.Tadapterconfiguration, &s.Tunstable_quarantine, &s.TnonIPconnected})
            move(*t);
        for (GraceReq *g = s.graceList; g != nullptr; g = g->next)
            move(g->endOfGrace);
    }
    for (timeval *t : {&Trefresh, &Tnode_unstable, &Tdefault_node_unstable, &Tgrace_period, &Tnode_grace_period,
                       &Tgrace_resend, &Tsimdeath, &Tnodereachability, &Trefresh_quiesce, &Trefresh_propagate,
                       &Tcompute_resources})
        move(*t);
}

} // namespace

void adjust_timers_for_backward_time_of_day(const timeval &amount)
{
    for_each_timer([&](timeval &t) {
        if (timer_is_set(t))
            t = subtract_time(t, amount);
    });
}

void adjust_timers_for_forward_time_of_day(const timeval &amount)
{
    for_each_timer([&](timeval &t) {
        if (timer_is_set(t))
            t = add_time(t, amount);
    });
}

void forget_time_of_day()
{
    first_check = true;
}

void verify_time_of_day_change()
{
    timeval tod, mono;
    GET_TIME_OF_DAY(tod);
    tpsv_monotonic_time(mono);
    if (first_check) {
        first_check = false;
        Tcurrent_tod = tod;
        Tcurrent_mono = mono;
        return;
    }
    const int64_t step = (time_us(tod) - time_us(Tcurrent_tod)) - (time_us(mono) - time_us(Tcurrent_mono));
    if (step <= -1000000) {
        const timeval amount = time_from_us(-step);
        tm t;
        const time_t was = Tcurrent_tod.tv_sec;
        localtime_r(&was, &t);
        char text[16];
        snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        print_imsg(768, progname, static_cast<long>(CurAdap), text);
        adjust_timers_for_backward_time_of_day(amount);
        if (daemon_timer_p != nullptr)
            daemon_timer_p->readjust_backward(amount);
    } else if (step >= 1000000) {
        const timeval amount = time_from_us(step);
        ccst_printf("verify_time_of_day_change", "Time-of-day was moved forward by %ld.%06ld seconds.\n",
                    static_cast<long>(amount.tv_sec), static_cast<long>(amount.tv_usec));
        adjust_timers_for_forward_time_of_day(amount);
        if (daemon_timer_p != nullptr)
            daemon_timer_p->readjust_forward(amount);
    }
    Tcurrent_tod = tod;
    Tcurrent_mono = mono;
}
