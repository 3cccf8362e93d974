// The second phase: a member (and the leader itself) takes the committed group into
// use, and the mayor of a subnet counts its members' COMMIT_ACKs. Acceptance looks at
// the leader of the carried group, not at the sender, so a COMMIT passed on by a mayor
// is taken like one from the leader; the answer goes to whoever sent it.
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
#include <tpsv_heartbeat_info.h>
#include <tpsv_adapter_exchange.h>
#include <tpsv_client_grace.h>
#include <tpsv_simdeath.h>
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

#include "tpsv_commit_internal.h"
#include <tpsv_timers.h>

namespace {

void send_commit_ack(server_state &s, const GSid_t &to, const GSid_t &to_group, version_t vers)
{
    GSsend(s.my_id, s.my_gid, to, to_group, COMMIT_ACK, nullptr, 0, s.my_gstatus, vers);
}

// The reachability grace a COMMIT of an unstable group brings: kept when the running
// one ends later.
void take_grace(server_state &s, const timeval &grace)
{
    const timeval end = Timer_add_time(Tcurtime, grace);
    if (!timer_is_set(s.Treach_grace) ||
        Timer_is_sooner(Timer_add_time(s.Treach_grace, s.Treach_grace_interval), end)) {
        s.Treach_grace = Tcurtime;
        s.Treach_grace_interval = grace;
        print_time("Handling COMMIT. Starting time of current grace interval\t", s.Treach_grace);
        print_time("Length of current grace interval\t", s.Treach_grace_interval);
    }
    if (timer_is_set(s.TifUnstableSetNCT)) {
        s.TifUnstableSetNCT = Timer_add_time(s.Treach_grace, s.Treach_grace_interval);
        print_time("New value of TifUnstableSetNCT\t", s.TifUnstableSetNCT);
    }
    if (!timer_is_set(s.Tcommitbroadcastack) && !timer_is_set(s.Tcommitack))
        grace_req_satisfied();
}

void become_leader_or_member(server_state &s, const GSid_t &old_gid)
{
    if (SAME(s.my_id, s.my_leader)) {
        s.i_am_the_leader = 1;
        print_imsg(542, progname, CurAdap, print_GSid(s.my_leader), print_GSid(s.my_crown_prince),
                   print_GSid(s.my_id));
        if (s.my_gstatus == Hb_Group_Stable) {
            s.Tproclaim_interval = s.Tproclaim_interval_saved;
        } else {
            timeval now;
            GET_TIME_OF_DAY(now);
            if (!timer_is_set(s.Tunstable) || Timer_is_sooner(s.Tunstable, now)) {
                s.Tunstable = now;
                print_imsg(543, progname, CurAdap);
            }
        }
        GET_TIME_OF_DAY(s.Tproclaim);
        return;
    }
    s.i_am_the_leader = 0;
    print_imsg(542, progname, CurAdap, print_GSid(s.my_leader), print_GSid(s.my_crown_prince), print_GSid(s.my_id));
    timer_off(s.Tunstable);
    print_imsg(544, progname, CurAdap, print_GSgid(old_gid));
    if (s.my_gstatus == Hb_Group_Stable)
        nct_delete_amg(old_gid);
}

// One adapter notification with its change code and a copy of the list.
void notify_clients(int code, const GSid_array &list)
{
    GSMonch = code;
    copy_GSid_array(list, GSMondetail);
    send_adapter_mon_messages(code, &GSMondetail);
    GSMonch = 0;
}

void start_heartbeating(server_state &s)
{
    s.Thbeat_send[0] = {0, 0};
    s.Thbeat_send[1] = {0, 0};
    disable_heartbeat_info(CurAdap);
    send_heartbeat();
    if (s.my_group.last_id > 0)
        nim_start_monitor(s.myself.address);
    s.Thbeat_rcv[0] = Tcurtime;
    s.Thbeat_rcv[1] = Tcurtime;
    s.missing_heartbeats[0] = 0;
    s.missing_heartbeats[1] = 0;
}

void restart_adapter_configuration(server_state &s)
{
    s.adapter_configuration_serial_number = 0;
    GET_TIME_OF_DAY(s.Tadapterconfiguration);
    offer_adapter_configuration(s);
}

void take_group(server_state &s, const GSid_t &from_id, const GSid_t &from_group, GSid_array &new_group,
                const timeval *grace, version_t vers, const GSid_t &L)
{
    print_imsg(506, progname, CurAdap, print_GSid(L), print_GSgid(from_group));
    const bool stable = other_gstatus == Hb_Group_Stable;
    print_imsg(540, progname, CurAdap, stable ? "Stable" : "Unstable");
    if (!stable && grace != nullptr)
        take_grace(s, *grace);
    s.waiting = 0;
    clear_GSid(s.waiting_GSid);
    clear_GSgid(s.waiting_GSgid);

    if (apply_pending_configuration() != 0)
        update_monitoring();

    const GSid_t old_gid = s.my_gid;
    s.my_gid = from_group;
    copy_GSid_array(new_group, s.my_group);
    if (s.my_group.last_id > maxGroupMember)
        maxGroupMember = s.my_group.last_id;

    s.CurrentVersion = vers;
    if (!SAME_VERSION(s.CurrentVersion, s.PreviousVersion)) {
        retune_for_version(s.PreviousVersion, s.CurrentVersion);
        s.PreviousVersion = s.CurrentVersion;
    }
    if (stable) {
        beenStable = 1;
        copy_GSid_array(s.my_group, s.last_stable_group);
        timer_off(s.Tunstable_saved);
        if (!timer_is_set(s.Tstable)) {
            s.Tstable = Tcurtime;
            print_time("Stable Time\t", s.Tstable);
        }
    }
    s.my_gstatus = other_gstatus;
    s.my_leader = L;
    neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
    calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
    print_imsg(541, progname, CurAdap, print_GSid(s.my_neighbor[EUpStream]), print_GSid(s.my_id),
               print_GSid(s.my_neighbor[EDownStream]));
    neighbor(s.my_group, s.my_leader, s.my_crown_prince);

    figure_out_who_changed(s.last_group, s.my_group);
    s.incoming_bcasts_cnt = 0;
    s.incoming_unicasts_cnt = 0;
    if (s.my_group.last_id > 0)
        s.adapter_maybe_down = 0;
    copy_GSid_array(s.my_group, s.last_group);

    become_leader_or_member(s, old_gid);
    s.committing_client = 0;
    s.committing_leader = 0;
    start_heartbeating(s);
    s.just_committed = 1;
    s.changed = 1;
    timer_off(s.Tjoin);
    timer_off(s.Tcommit);
    timer_off(s.Tptcack);
    set_node_connections();
    if (s.my_gstatus == Hb_Group_Stable)
        timer_off(s.TifUnstableSetNCT);
    s.acks_sent = 0;

    print_imsg(528, progname, CurAdap, print_GSid(from_id));
    send_commit_ack(s, from_id, from_group, vers);

    if (someone_died) {
        clear_died_because_removed_flag(dead_list);
        notify_clients(1, dead_list);
    }
    if (someone_joined)
        notify_clients(2, joined_list);
    notify_clients(4, new_group);

    if (handle_config_entries_not_in_group() == 1)
        update_monitoring();
    copy_config_array(s.my_new_config, s.my_config);

    if (s.enable_config != 0 && s.my_gstatus == Hb_Group_Stable && !OLDER_VERSION(s.CurrentVersion, Dallowin))
        restart_adapter_configuration(s);
    if (delaySimDeath) {
        delaySimDeath = 0;
        execute_delayed_simulate_death();
    }
    if (!hbSimDeath && !delaySimDeath && timer_is_set(Tnode_unstable) &&
        !after_time(Tcurtime, Tnode_unstable, Tnode_unstable_interval))
        GET_TIME_OF_DAY(Tnode_unstable);
}

} // namespace

void handle_commit_3p(const GSid_t &from_id, const GSid_t &from_group, GSid_array &new_group, const timeval *grace,
                      version_t vers)
{
    server_state &s = am_group[CurAdap];
    if (grace != nullptr)
        print_time("Length of grace interval request in COMMIT message", *grace);
    GSid_t L;
    leader(new_group, L);
    const bool committing = s.committing_client || s.committing_leader;
    if (SAME(L, s.waiting_GSid) && SAME(from_group, s.waiting_GSgid) && id_is_in_GSid_array(new_group, s.my_id) &&
        committing) {
        take_group(s, from_id, from_group, new_group, grace, vers, L);
        return;
    }
    if (SAME(from_group, s.my_gid))
        send_commit_ack(s, from_id, from_group, vers); // the group in force, answered again
    if (!committing)
        print_imsg(545, progname, CurAdap);
    else if (!SAME(L, s.waiting_GSid) || !SAME(from_group, s.waiting_GSgid))
        print_imsg(546, progname, CurAdap, print_GSid(L), print_GSid(s.waiting_GSid));
}

namespace {

void count_commit_answer(const GSid_t &from_id, const GSid_t &from_group, bool ack)
{
    server_state &s = am_group[CurAdap];
    print_imsg(ack ? 508 : 507, progname, CurAdap, print_GSid(from_id));
    // The answer names the group the member took. A mayor's own copy of a COMMIT sent by
    // subnet broadcast comes back through the network, after a quick member's answer at
    // times: the group it collects for counts as well as the one in force.
    if (!timer_is_set(s.Tcommitack) ||
        !(SAME(from_group, s.my_gid) || SAME(from_group, s.commit_broadcast_leader_gid))) {
        print_imsg(532, progname, CurAdap);
        return;
    }
    tpsv_commit::collect_answer(s.commit_rec, s.commit_num_sent, s.commit_num_recvd, s.Tcommitack, from_id, ack,
                                {ack ? 519 : 518, ack ? 525 : 524, 530});
}

} // namespace

void handle_commit_ack_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    count_commit_answer(from_id, from_group, true);
}

void handle_commit_nak_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    count_commit_answer(from_id, from_group, false);
}
