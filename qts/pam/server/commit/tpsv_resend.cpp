// The commit's second chances: the mayor re-sends the COMMIT to members of its subnet
// that did not answer, the leader re-sends the COMMIT_BROADCAST to mayors that did not,
// picking another member of that subnet as mayor when it has one and taking the job
// itself on the last try for its own subnet. Re-sends made while the grace period runs
// use up no retries.
#include <tpsv_client.h>
#include <tpsv_death.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_proclaim.h>
#include <tpsv_bodies.h>
#include <cu_clock.h>
#include <tpsv_commit.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>

#include "tpsv_commit_internal.h"
#include <tpsv_timers.h>

using tpsv_commit::answered;

namespace {

// The end of a re-send: nobody left means the wait is over and the grace requests that
// the reachability grace covers are answered (0); else the wait starts again (1).
int resend_result(timeval &timer, const GSid_array &resent)
{
    if (resent.last_id < 0) {
        timer_off(timer);
        grace_req_satisfied();
        return 0;
    }
    GET_TIME_OF_DAY(timer);
    return 1;
}

} // namespace

int re_send_commit()
{
    server_state &s = am_group[CurAdap];
    timeval grace = {0, 0};
    const timeval *with = nullptr;
    const bool saved = s.grace_interval_saved.tv_sec != 0 || s.grace_interval_saved.tv_usec != 0;
    if (saved && Timer_is_sooner(s.Tcommitack_interval, s.grace_interval_saved)) {
        grace = Timer_subtract_time(s.grace_interval_saved, s.Tcommitack_interval);
        with = &grace;
    }
    static char body[TPSV_COMMIT_BODY_MAX];
    const int len = static_cast<int>(build_commit_body(body, s.commit_broadcast_group, with));
    static GSid_array resent;
    clear_GSid_array(resent);
    for (int i = 0; i < s.commit_num_sent; ++i) {
        rec_struct &r = s.commit_rec[i];
        if (answered(r) || r.num_sent >= s.MAX_COMMIT_RETRY)
            continue;
        GSsend(s.my_id, s.commit_broadcast_leader_gid, r.id, s.commit_broadcast_leader_gid, COMMIT, body, len,
               s.commit_broadcast_leader_gstatus, s.CommitVersion);
        if (!is_in_grace_period())
            ++r.num_sent;
        add_id_to_GSid_array(resent, r.id);
    }
    if (resend_result(s.Tcommitack, resent) == 0)
        return 0;
    print_imsg(679, progname, CurAdap);
    print_group_and_HW_address(resent);
    return 1;
}

namespace {

// The first member of the committed group on the mayor's subnet that is not the mayor;
// the mayor itself when it is alone there.
GSid_t next_mayor(const server_state &s, const GSid_t &mayor)
{
    const uint32_t subnet = SUBNET_OF_ID(mayor);
    for (int i = 0; i <= s.commit_broadcast_group.last_id; ++i) {
        const GSid_t &m = s.commit_broadcast_group.id[i];
        if (SUBNET_OF_ID(m) == subnet && !SAME(m, mayor))
            return m;
    }
    return mayor;
}

} // namespace

int re_send_commit_broadcast()
{
    server_state &s = am_group[CurAdap];
    timeval grace = {0, 0};
    const timeval *with = nullptr;
    if (timer_is_set(s.Treach_grace) && !after_time(Tcurtime, s.Treach_grace, s.Treach_grace_interval)) {
        if (!Timer_is_sooner(Tcurtime, s.Treach_grace)) {
            grace = Timer_subtract_time(s.Treach_grace_interval, Timer_subtract_time(Tcurtime, s.Treach_grace));
            with = &grace;
        }
    } else {
        timer_off(s.Treach_grace);
    }
    static char body[TPSV_COMMIT_BODY_MAX];
    const int len = static_cast<int>(build_commit_body(body, s.commit_broadcast_group, with));
    static GSid_array silent, resent;
    clear_GSid_array(silent);
    clear_GSid_array(resent);
    for (int i = 0; i < s.commit_broadcast_num_sent; ++i) {
        rec_struct &r = s.commit_broadcast_rec[i];
        if (answered(r) || r.num_sent >= s.MAX_COMMIT_RETRY)
            continue;
        add_id_to_GSid_array(silent, r.id);
        r.id = next_mayor(s, r.id);
        if (r.num_sent == s.MAX_COMMIT_RETRY - 1 && SUBNET_OF_ID(r.id) == SUBNET_OF_ID(s.my_id))
            r.id = s.my_id;
        GSsend(s.my_id, s.my_gid, r.id, s.my_gid, COMMIT_BROADCAST, body, len, s.my_gstatus, s.CommitBcastVersion);
        if (!is_in_grace_period())
            ++r.num_sent;
        add_id_to_GSid_array(resent, r.id);
    }
    if (resend_result(s.Tcommitbroadcastack, resent) == 0)
        return 0;
    print_imsg(680, progname, CurAdap);
    print_group(silent);
    print_imsg(681, progname, CurAdap);
    print_group(resent);
    return 1;
}
