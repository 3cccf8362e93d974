// The first phase of the commit: the leader's PTC and its re-sends, the member's
// decision to follow a leader, and the leader's count of the answers. ptc_rec holds one
// record per prospective member in the order of my_new_group, which is priority order,
// so the group built from the answers is sorted without a sort.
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
#include <tpsv_connectivity.h>
#include <tpsv_nct.h>
#include <tpsv_nim_control.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>

#include <string.h>

#include "tpsv_commit_internal.h"
#include <tpsv_timers.h>

namespace {

using tpsv_commit::answered;

void cancel_death_in_family_timer(server_state &s)
{
    s.death_in_family_retry_cnt = 0;
    if (s.death_in_family_timer_id != 0) {
        daemon_timer_p->unschedule(s.death_in_family_timer_id);
        s.death_in_family_timer_id = 0;
    }
}

// A PTC to one member: the flag byte says whether it was in our last stable group.
void send_ptc_to(server_state &s, const GSid_t &member, char *body, size_t len)
{
    set_ptc_prev_stable(body, s.my_new_config, adapter_is_in_GSid_array(s.last_stable_group, member));
    GSsend(s.my_new_id, s.my_new_gid, member, s.my_new_gid, PTC, body, static_cast<int>(len), s.my_gstatus,
           s.NewVersion);
}

} // namespace

void retune_for_version(version_t from, version_t to)
{
    server_state &s = am_group[CurAdap];
    print_imsg(729, progname, CurAdap, static_cast<long>(from.major), static_cast<long>(from.minor),
               static_cast<long>(to.major), static_cast<long>(to.minor));
    if (OLDER_VERSION(to, Dallowin)) {
        // An old group speaks only the daemon-wide tunables.
        if (new_ts_tunables.sensitivity != -1) {
            s.FIBRILLATE = new_ts_tunables.sensitivity;
            adjust_per_offset_retry_limits(CurAdap);
        }
        if (new_ts_tunables.frequency != -1 && new_ts_tunables.frequency != s.Thbeat_send_interval.tv_sec) {
            s.Thbeat_send_interval.tv_sec = new_ts_tunables.frequency;
            adjust_per_offset_time_intervals(CurAdap);
        }
        print_per_offset_tunables(CurAdap);
    } else {
        per_offset_tunables(0, CurAdap);
    }
    adjust_daemonwide_time_intervals();
    print_daemonwide_time_intervals();
}

// ---- the leader's side -----------------------------------------------------------

void send_ptc()
{
    server_state &s = am_group[CurAdap];
    timer_off(s.Tcommitack);
    timer_off(s.Tcommitbroadcastack);
    timer_off(s.Tunstable);
    timer_off(s.Tproclaim);
    nim_stop_monitor(s.myself.address);
    timer_off(s.Thbeat_rcv[0]);
    timer_off(s.Thbeat_rcv[1]);
    timer_off(s.Tnodeconnectivity);
    timer_off(s.Tgroupconnectivity);

    s.ptc_num_recvd = 0;
    s.ptc_num_sent = s.my_new_group.last_id + 1;
    print_imsg(672, progname, CurAdap);
    print_group(s.my_new_group);
    s.committing_leader = 1;
    cancel_death_in_family_timer(s);

    static char body[TPSV_PTC_BODY_MAX];
    const size_t len = build_ptc_body(body, s.my_new_config, false);
    for (int i = 0; i < s.ptc_num_sent; ++i) {
        const GSid_t member = s.my_new_group.id[i];
        s.ptc_rec[i] = {member, 0, 0, 1};
        s.CommitBcastVersion = version;
        if (SAME(member, s.my_new_id)) {
            s.ptc_rec[i].acked = 1;
            print_imsg(674, progname, CurAdap);
            ++s.ptc_num_recvd;
            s.waiting_GSid = s.my_new_id;
            s.waiting_GSgid = s.my_new_gid;
        } else {
            send_ptc_to(s, member, body, len);
        }
    }
    GET_TIME_OF_DAY(s.Tptcack);
    timer_off(s.Tunstable);
    print_imsg(675, progname, CurAdap, static_cast<long>(s.ptc_num_sent), static_cast<long>(s.ptc_num_recvd));
    if (s.ptc_num_recvd == s.ptc_num_sent) {
        // The extra count keeps a late answer from starting a second commit.
        ++s.ptc_num_recvd;
        commit_group();
    }
}

int re_send_ptc()
{
    server_state &s = am_group[CurAdap];
    GET_TIME_OF_DAY(s.Tptcack);
    static char body[TPSV_PTC_BODY_MAX];
    const size_t len = build_ptc_body(body, s.my_new_config, false);
    static GSid_array resent;
    clear_GSid_array(resent);
    bool sent = false, first_resend = false;
    int answers = 0;
    for (int i = 0; i < s.ptc_num_sent; ++i) {
        rec_struct &r = s.ptc_rec[i];
        if (!answered(r) && r.num_sent < s.MAX_PTC_RETRY) {
            send_ptc_to(s, r.id, body, len);
            if (r.num_sent == 1)
                first_resend = true;
            if (!is_in_grace_period())
                ++r.num_sent;
            sent = true;
            add_id_to_GSid_array(resent, r.id);
        }
        if (answered(r))
            ++answers;
    }
    if (!sent) {
        timer_off(s.Tptcack);
        return 0;
    }
    GET_TIME_OF_DAY(s.Tptcack);
    print_imsg(673, progname, CurAdap);
    print_group_and_HW_address(resent);
    if (answers > 1) {
        // Someone besides the leader answered: the local adapter receives.
        s.received_messages = 1;
    } else if (first_resend) {
        ccst_printf("re_send_ptc", "Adapter may be down; sending ping\n");
        s.received_messages = 0;
        send_pings();
    }
    return 1;
}

void build_group()
{
    server_state &s = am_group[CurAdap];
    clear_GSid_array(s.my_group);
    for (int i = 0; i < s.ptc_num_sent; ++i) {
        const rec_struct &r = s.ptc_rec[i];
        if (r.acked == 0) {
            print_imsg(677, progname, CurAdap, static_cast<long>(i + 1), print_GSid(r.id));
        } else {
            print_imsg(676, progname, CurAdap, static_cast<long>(i + 1), print_GSid(r.id));
            add_id_to_GSid_array(s.my_group, r.id);
        }
    }
    print_imsg(678, progname, CurAdap, print_GSgid(s.my_gid));
    if (s.my_gstatus == Hb_Group_Stable)
        nct_delete_amg(s.my_gid);
    s.my_id = s.my_new_id;
    s.my_gid = s.my_new_gid;
}

void commit_group()
{
    server_state &s = am_group[CurAdap];
    timer_off(s.Tptcack);
    s.leader_died = 0;
    for (int j = 0; j <= s.my_new_config.last_node && j < TPSV_MAX_CONFIG; ++j) {
        const config_entry &e = s.my_new_config.node[j];
        for (int k = 0; k <= s.all_nodes.last_node; ++k) {
            node_t &n = s.all_nodes.node[k];
            if (n.defined != e.defined)
                continue;
            memset(n.type, 0, sizeof n.type);
            memcpy(n.type, e.type, sizeof e.type);
            // A node record is filed under its current address: an address that moves
            // is taken in with its index when the commit is applied, not here.
            if (n.address != e.address)
                ccst_printf("commit_group", "node %d carries 0x%x, the configuration 0x%x: left to the commit\n",
                            n.number, n.address, e.address);
            break;
        }
    }
    copy_config_array(s.my_new_config, s.my_config);
    build_group();
    if (s.my_gstatus == Hb_Group_Stable && timer_is_set(s.Treach_grace) &&
        after_time(Tcurtime, s.Treach_grace, s.Treach_grace_interval))
        s.my_gstatus = Hb_Group_Unstable;
    static char body[TPSV_COMMIT_BODY_MAX];
    const size_t len = build_commit_body(body, s.my_group, nullptr);
    GSbroadcast(s.my_id, s.my_gid, s.my_group, COMMIT, body, static_cast<int>(len), s.my_gstatus);
}

void cancel_protocols()
{
    for (int offset = 0; offset < TPSV_MAX_OFFSETS; ++offset) {
        server_state &s = am_group[offset];
        if (s.in_use == 0 || adapter_enabled[offset] == 0)
            continue;
        for (timeval *t : {&s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack, &s.Tcommit})
            timer_off(*t);
        cancel_death_in_family_timer(s);
        s.waiting = 0;
        s.leader_died = 0;
        s.committing_client = 0;
        s.committing_leader = 0;
        s.acks_sent = 0;
        s.ptc_num_sent = 0;
        s.ptc_num_recvd = 0;
        s.commit_num_sent = 0;
        s.commit_num_recvd = 0;
    }
}

void handle_not_neighbor(const GSid_t &from_id)
{
    server_state &s = am_group[CurAdap];
    if (s.committing_client || s.committing_leader)
        return;
    GSid_t member = from_id;
    if (!locate_adapter_in_GSid_array(s.my_group, member))
        return;
    print_imsg(892, progname, CurAdap, print_GSid(member));
    if (member.address != s.my_id.address)
        notify_leader_of_node_death_3p(member, 0);
}

// ---- the member's side -----------------------------------------------------------

void handle_ptc_3p(const GSid_t &from_id, const GSid_t &to_id, const GSid_t &from_group, const GSid_t &to_group,
                   const char *new_config, int len, version_t vers)
{
    server_state &s = am_group[CurAdap];
    print_imsg(503, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    if (s.i_am_the_leader && SAME(from_id, to_id)) {
        print_imsg(534, progname, CurAdap);
        return;
    }
    if (timer_is_set(s.Tjoin_batch))
        return;

    // A proposal this network cannot hold is discarded whole, before it moves anything.
    static config_array proposed;
    int theirs = -1;
    if (new_config != nullptr) {
        if (!read_ptc_body(new_config, len, proposed, theirs) ||
            proposed.last_node > s.all_nodes.last_node + 2) {
            ++numInvalidMesg;
            ccst_printf("handle_ptc_3p", "PTC from %s proposes %d entries for %d adapters: discarded\n",
                        print_GSid(from_id), proposed.last_node + 1, s.all_nodes.last_node + 2);
            return;
        }
    }

    if (!SAME_VERSION(vers, s.PreviousVersion))
        retune_for_version(s.PreviousVersion, vers);
    s.PreviousVersion = vers;

    const bool from_crown_prince = from_id.address == s.my_crown_prince.address;
    const bool for_me = SAME(to_id, s.my_id);
    const bool from_above = higher_or_same_priority(from_group, s.my_gid);
    if (!((for_me && (from_above || s.leader_died)) || from_crown_prince)) {
        if (!for_me) {
            print_imsg(537, progname, CurAdap, print_GSid(to_id), print_GSgid(to_group));
            print_imsg(538, progname, CurAdap, print_GSid(s.my_id), print_GSgid(s.my_gid));
        }
        if (!from_above) {
            print_imsg(539, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
            print_imsg(538, progname, CurAdap, print_GSid(s.my_id), print_GSgid(s.my_gid));
        }
        if (s.leader_died && !from_crown_prince) {
            print_error("handle_ptc_3p", 84, progname, CurAdap);
            print_error("handle_ptc_3p", 85, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
            print_error("handle_ptc_3p", 86, progname, CurAdap, print_GSid(s.my_crown_prince));
        }
        s.leader_died = 0;
        return;
    }

    timer_off(s.Tcommitack);
    if (s.committing_client && !SAME(from_group, s.waiting_GSgid))
        s.acks_sent = 0; // another prospective group starts a new count
    s.committing_client = 1;
    s.waiting = 1;
    s.waiting_GSid = from_id;
    s.waiting_GSgid = from_group;

    if (new_config != nullptr) {
        const long ours = adapter_is_in_GSid_array(s.last_stable_group, from_id) ? 1 : 0;
        if (theirs != -1 && ours != theirs) {
            print_imsg(889, progname, CurAdap, ours, theirs);
            s.committing_client = 0;
            s.waiting = 0;
            timer_off(s.Tjoin);
            if (s.my_gstatus == Hb_Group_Unstable && timer_is_set(s.Tunstable_saved)) {
                s.Tunstable = s.Tunstable_saved;
                timer_off(s.Tunstable_saved);
            }
            return;
        }
        copy_config_array(proposed, s.my_new_config);
    }

    if (s.acks_sent < s.MAX_ACK_RETRY) {
        GSsend(s.my_id, s.my_gid, s.waiting_GSid, s.waiting_GSgid, PTC_ACK, nullptr, 0, s.my_gstatus, version);
        if (s.acks_sent != 0)
            print_imsg(535, progname, CurAdap);
        ++s.acks_sent;
        print_imsg(536, progname, CurAdap, print_GSid(s.waiting_GSid), static_cast<long>(s.acks_sent));
        GET_TIME_OF_DAY(s.Tcommit);
    } else {
        print_error("handle_ptc_3p", 83, progname, CurAdap);
    }
    for (timeval *t : {&s.Tjoin, &s.Tunstable, &s.Tproclaim, &s.Thbeat_rcv[1], &s.Thbeat_rcv[0]})
        timer_off(*t);
    nim_stop_monitor(s.myself.address);
    timer_off(s.Tnodeconnectivity);
    timer_off(s.Tgroupconnectivity);
    cancel_death_in_family_timer(s);
    s.leader_died = 0;
}

namespace {

// The leader's count of one answer; ack selects which flag an answer sets.
void count_ptc_answer(const GSid_t &from_id, bool ack, version_t vers)
{
    server_state &s = am_group[CurAdap];
    const char *fn = ack ? "handle_ptc_ack_3p" : "handle_ptc_nak_3p";
    print_imsg(ack ? 505 : 504, progname, CurAdap, print_GSid(from_id));
    if (!s.i_am_the_leader) {
        print_error(fn, ack ? 90 : 87, progname, CurAdap);
        return;
    }
    if (!s.committing_leader) {
        print_error(fn, ack ? 91 : 88, progname, CurAdap);
        return;
    }
    if (!timer_is_set(s.Tptcack)) {
        print_error(fn, ack ? 92 : 89, progname, CurAdap);
        return;
    }
    const tpsv_commit::Answer a =
        tpsv_commit::mark_answer(s.ptc_rec, s.ptc_num_sent, from_id, ack, s.ptc_num_recvd, ack ? 517 : 516);
    if (a == tpsv_commit::Answer::Counted && ack)
        s.CommitBcastVersion = vmin(vers, s.CommitBcastVersion);
    if (a == tpsv_commit::Answer::Stranger)
        print_imsg(ack ? 523 : 522, progname, CurAdap);
    if (s.ptc_num_recvd == s.ptc_num_sent) {
        ++s.ptc_num_recvd;
        print_imsg(670, progname, CurAdap);
        commit_group();
    }
}

} // namespace

void handle_ptc_ack_3p(const GSid_t &from_id, version_t vers)
{
    count_ptc_answer(from_id, true, vers);
}

void handle_ptc_nak_3p(const GSid_t &from_id)
{
    count_ptc_answer(from_id, false, version);
}

tpsv_commit::Answer tpsv_commit::mark_answer(rec_struct *records, int count, const GSid_t &id, bool ack, int &received,
                                             int duplicate_msg)
{
    Answer result = Answer::Stranger;
    for (int i = 0; i < count; ++i) {
        rec_struct &r = records[i];
        if (!SAME(r.id, id))
            continue;
        int &flag = ack ? r.acked : r.noacked;
        if (flag == 0) {
            flag = 1;
            ++received;
            return Answer::Counted;
        }
        print_imsg(duplicate_msg, progname, CurAdap);
        result = Answer::Duplicate;
    }
    return result;
}

void tpsv_commit::collect_answer(rec_struct *records, int count, int &received, timeval &wait, const GSid_t &id,
                                 bool ack, const AnswerMessages &msgs)
{
    if (mark_answer(records, count, id, ack, received, msgs.duplicate) == Answer::Stranger)
        print_imsg(msgs.stranger, progname, CurAdap);
    if (received == count) {
        timer_off(wait);
        print_imsg(msgs.final_answer, progname, CurAdap);
        if (ack)
            grace_req_satisfied();
    }
}
