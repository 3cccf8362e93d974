// The periodic protocol check. Each network's timers are examined in protocol order; an
// expired timer first lets the packets already queued for its network through (they may
// answer what the timer waits for) and is tested again before it acts. A pass that
// re-initialises a network or gives up a join stops there, so the protocol state it leaves
// is looked at afresh on the next pass.
#include <tpsv_adapter_control.h>
#include <tpsv_dispatch.h>
#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <tpsv_check.h>
#include <cu_clock.h>
#include <tpsv_connectivity.h>
#include <tpsv_death.h>
#include <tpsv_errlog.h>
#include <tpsv_adapter_exchange.h>
#include <tpsv_client_grace.h>
#include <tpsv_nim_control.h>
#include <tpsv_simdeath.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_mem.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>
#include <tpsv_svc.h>

#include <string.h>

namespace {

// Drives the protocol by comparing stored start times with the shared clock reading Tcurtime.
// check_state_3p walks CurAdap over the network slots, check_network takes each through its
// timers, and the totals gathered in a Tally decide part of what check_daemon_wide does
// afterwards. Callees find their network through the global CurAdap, so calls that may move it are
// wrapped in a save and restore. An unset start time means the timer is off, and repeating work is
// re-armed by storing Tcurtime. Next moves on to the following network even when the current one
// was left half way, while End returns from check_state_3p at once.
enum class Pass { Next, End };

// What the per-network pass tells the daemon-wide part.
struct Tally {
    // Counts networks that got past the disabled-adapter stage, even if they fail a later check in
    // the same pass. Zero tells check_daemon_wide that no network reached read_SVC.
    int enabled = 0;
    // One unstable network is enough to set this, and it stays set for the pass, which keeps
    // Tnode_unstable from being started.
    bool enabled_unstable = false;
};

bool expired(const timeval &start, const timeval &interval)
{
    // An unset timer never counts as expired, so callers need no test of their own first. After
    // drain they do test again, because a handler may have switched the timer off.
    return timer_is_set(start) && after_time(Tcurtime, start, interval);
}

// The packets already queued for the network; the handlers may move CurAdap.
void drain()
{
    // GSdrainqueue picks its queue by CurAdap. The restore keeps the index in step with the
    // caller's reference s, which stays bound to the network it began with.
    const int saved = CurAdap;
    GSdrainqueue();
    CurAdap = saved;
}

// The adapter is taken out of the protocol for a quarantine: it looked broken.
void self_disable(server_state &s, int tmpl, int message)
{
    char name[10] = {};
    // Copies the smaller of the two sizes so neither array is overrun. A full copy leaves no NUL,
    // which is why the length 10 is passed along with the name below.
    memcpy(name, s.myself.type, sizeof name < sizeof s.myself.type ? sizeof name : sizeof s.myself.type);
    int offset = CurAdap;
    char address[16] = {};
    strncpy(address, print_addr(s.myself.address), sizeof address - 1);
    fc_eid_t eid = {};
    print_errlog(__FILE_NAME__, __LINE__, "1.1", tmpl, tmpl == TS_UNS_SIN_TR ? FFDC_TRACE : FFDC_STATE, &eid,
                 nullptr, 3, 10, name, 4, &offset, 15, address);
    const int saved = CurAdap;
    handle_disable_adapter(CurAdap);
    CurAdap = saved;
    // check_network skips a network whose control flag is 0 before it gets to probe_disabled, so
    // without this 1 the quarantine started below would never be served.
    adapter_control[CurAdap] = 1;
    nim_close_open(s.myself.address);
    s.Tunstable_quarantine = Tcurtime;
    print_imsg(message, progname, CurAdap, static_cast<int>(Tunstable_quarantine_interval.tv_sec));
}

// A disabled adapter: probed until traffic shows it works, then enabled. False unless it
// came back and the pass goes on with it as an enabled adapter.
bool probe_disabled(server_state &s)
{
    // Runs on each pass that finds the adapter disabled, so no grace request is left to be sent
    // again on a network that is out of the protocol.
    timer_off(s.Tgrace_resend);
    cleanup_graceList(CurAdap);
    // The quarantine comes before any probing: until its interval has passed nothing is sent and
    // received traffic is not looked at.
    if (timer_is_set(s.Tunstable_quarantine)) {
        if (!after_time(Tcurtime, s.Tunstable_quarantine, Tunstable_quarantine_interval))
            return false;
        // 65535 is the index that stands for no entry, so it must be ruled out before it is used
        // to fetch one.
        const uint16_t index = mon_adapters_index_by_address(s.myself.address);
        TPSV_ASSERT(index != 65535);
        char name[9] = {};
        memcpy(name, mon_adapters_entry(index).type, 8);
        nim_open_disconnected(name, CurAdap);
        // Cleared before the pings go out, so that only traffic arriving after the quarantine can
        // bring the adapter back. With Tping set and the quarantine timer off, later passes go to
        // the traffic test below.
        s.received_messages = 0;
        send_pings();
        s.Tping = Tcurtime;
        timer_off(s.Tunstable_quarantine);
        return false;
    }
    if (s.received_messages < 1) {
        // First probe of an IP adapter that is not configured. Tping is started even when the
        // preparation fails, so the next attempt comes one ping interval later and not on the very
        // next pass.
        if (s.nonIpFlag == 0 && s.adapter_not_configured != Hb_False && !timer_is_set(s.Tping)) {
            if (prepare_disabled_adapter_for_pings() != 0) {
                s.received_messages = 0;
                send_pings();
            }
            s.Tping = Tcurtime;
        }
        if (!expired(s.Tping, Tping_interval))
            return false;
        // The order of the tests matters: the preparation is called only for an IP adapter that is
        // not configured, and others are pinged directly. If it returns 0 no ping is sent, but the
        // interval still starts over.
        if (s.nonIpFlag != 0 || s.adapter_not_configured == Hb_False || prepare_disabled_adapter_for_pings() != 0)
            send_pings();
        s.Tping = Tcurtime;
        return false;
    }
    print_imsg(691, progname, CurAdap);
    const int saved = CurAdap;
    handle_enable_adapter(CurAdap);
    CurAdap = saved;
    // Enabling may not succeed, so the result is read back from adapter_enabled. Clearing the
    // count then demands fresh traffic before another try.
    if (adapter_enabled[CurAdap] == 0) {
        s.received_messages = 0;
        return false;
    }
    return true;
}

// A stable leader alone in its group checks, every ping interval, that its adapter still
// carries its address and hears more than broadcasts. False ends the network's pass.
bool singleton_self_check(server_state &s)
{
    // Opens the first window for a group that has just become a singleton: the count starts at
    // zero and the verdict waits for one ping interval.
    if (!timer_is_set(s.Tping)) {
        s.received_messages = 0;
        s.Tping = Tcurtime;
        send_pings();
    }
    if (!expired(s.Tping, Tping_interval))
        return true;
    get_adapter_information();
    set_adapter_information_one_offset(CurAdap);
    // Reading the adapter information again may have disabled the adapter. It then goes into
    // quarantine, and probe_disabled takes over on later passes.
    if (adapter_enabled[CurAdap] == 0) {
        s.Tunstable_quarantine = Tcurtime;
        print_imsg(752, progname, CurAdap, static_cast<int>(Tunstable_quarantine_interval.tv_sec));
        return false;
    }
    if (s.nonIpFlag == 0) {
        if (s.is_adapter_quiesced != Hb_False) {
            // Counts ping intervals spent quiesced. Counts 1 to 35 end the network's pass here
            // without a ping; at 36 message 859 is printed once and the check goes on as for a
            // normal adapter, as it does for higher counts.
            const int count = ++s.adapter_quiesce_grace_period_cnt;
            if (count <= 35) {
                if (count == 1)
                    print_imsg(858, progname, CurAdap);
                s.Tping = Tcurtime;
                return false;
            }
            if (count == 36)
                print_imsg(859, progname, CurAdap);
        } else if (s.adapter_quiesce_grace_period_cnt != 0) {
            s.adapter_quiesce_grace_period_cnt = 0;
            print_imsg(860, progname, CurAdap);
            s.received_messages = 1;
        }
    }
    s.received_messages = 0;
    s.Tping = Tcurtime;
    send_pings();
    // Judged only after at least 15 broadcasts and when other nodes are configured, since a lone
    // node has nobody to send it a unicast.
    if (s.incoming_bcasts_cnt > 14 && s.all_nodes.last_node >= 0) {
        ccst_printf("check_state_3p", "Self-death -- incoming msgs:   bcast: %d unicast: %d\n",
                    static_cast<int>(s.incoming_bcasts_cnt), static_cast<int>(s.incoming_unicasts_cnt));
        // Takes two strikes: the first finding of broadcasts without a unicast only sets
        // adapter_maybe_down, and a later one disables the adapter. The unstable-singleton check
        // in check_network uses the same flag, so a strike from either counts for the other.
        if (s.incoming_unicasts_cnt == 0) {
            if (s.adapter_maybe_down != 0) {
                s.adapter_maybe_down = 0;
                self_disable(s, TS_LOC_DOWN_ST, 751);
                return false;
            }
            s.adapter_maybe_down = 1;
        }
        s.incoming_bcasts_cnt = 0;
        s.incoming_unicasts_cnt = 0;
    }
    return true;
}

// The tail of the client grace requests is sent again, or times out.
void resend_grace_request(server_state &s)
{
    if (s.graceList == nullptr) {
        timer_off(s.Tgrace_resend);
        return;
    }
    // The list is singly linked, so the walk remembers the predecessor of the tail; it is needed
    // to unlink the tail on a time-out.
    GraceReq *before = nullptr;
    GraceReq *tail = s.graceList;
    while (tail->next != nullptr) {
        before = tail;
        tail = tail->next;
    }
    // The old count is compared after being raised: with a limit of 3, counts 0, 1 and 2 are sent
    // again and a count of 3 times out.
    const int sent = tail->request_sent++;
    if (sent >= tail->request_sent_limit) {
        // The client may have gone meanwhile. Then nobody is notified, but the request is still
        // unlinked and freed.
        if (mon_client_entry *client = find_client_entry(tail->client_pid, tail->socket))
            grace_notification(client, HB_GRACE_TIME_OUT);
        ccst_free(tail);
        if (before != nullptr) {
            before->next = nullptr;
            // Due at once: the new tail is handled on the next pass.
            s.Tgrace_resend = subtract_time(Tcurtime, s.Tgrace_resend_interval);
        } else {
            timer_off(s.Tgrace_resend);
            s.graceList = nullptr;
        }
        return;
    }
    // The end of the grace moves on by the interval just spent waiting, so a late answer does not
    // shorten the grace.
    tail->endOfGrace = add_time(tail->endOfGrace, s.Tgrace_resend_interval);
    const grace_interval_aux body = {{GRACE_INTERVAL, sizeof(grace_interval_aux)},
                                     to_wire_time(tail->graceInterval)};
    GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, GRACE_REQUEST, reinterpret_cast<const char *>(&body),
           sizeof body, s.my_gstatus, s.CurrentVersion);
    s.Tgrace_resend = Tcurtime;
}

// Takes the network at CurAdap through its timers in a fixed order. Steps that call handlers can
// change the state tested further down, which is why adapter_enabled and the timers are read
// afresh after them. An early return also skips the log of a changed group and the reset of
// just_committed, which then wait for a later pass.
Pass check_network(Tally &tally)
{
    server_state &s = am_group[CurAdap];

    // Stands before the adapter_control test, so a disabled adapter's connectivity is withdrawn
    // even on a network that the rest of the pass skips.
    if (s.in_use != 0 && adapter_enabled[CurAdap] == 0 && expired(s.Treach_grace, s.Treach_grace_interval)) {
        timer_off(s.Treach_grace);
        set_disabled_local_adapter_in_nct(CurAdap);
        clear_GSid_array(s.last_stable_group);
        // Started only when not already running, so several networks going down one after another
        // do not keep pushing the computation back.
        if (!is_in_grace_period() && !is_in_node_grace_period() && !timer_is_set(Tnodereachability))
            Tnodereachability = Tcurtime;
    }
    if (adapter_control[CurAdap] == 0)
        return Pass::Next;
    if (adapter_enabled[CurAdap] == 0 && !probe_disabled(s))
        return Pass::Next;

    ++tally.enabled;
    if (s.my_gstatus == Hb_Group_Unstable)
        tally.enabled_unstable = true;
    // A last_id above 0 means the group has other members, so self-probing stops. It also makes
    // singleton_self_check open a new window once the group shrinks to one again.
    if (s.my_group.last_id != 0)
        timer_off(s.Tping);

    if (s.i_am_the_leader != 0 && s.committing_leader == 0 && s.my_group.last_id == 0 &&
        s.my_gstatus == Hb_Group_Stable && !singleton_self_check(s))
        return Pass::Next;

    s.Thbeat_send[EUpStream] = Tcurtime;
    s.Thbeat_send[EDownStream] = Tcurtime;
    read_SVC();
    if (s.re_initialize != 0) {
        print_imsg(693, progname, CurAdap);
        initialize_state(Dissolve);
        return Pass::End;
    }
    // Silence from a neighbour is not held against it during a refresh or a grace period, when
    // heartbeats may be late.
    if (is_in_quiescent_state() == 0 && !is_in_grace_period())
        lookfor_heartbeat_3p();
    // The calls above may have disabled the adapter, and the commit timers below must not act for
    // it.
    if (adapter_enabled[CurAdap] == 0)
        return Pass::Next;

    if (expired(s.Tjoin, s.Tjoin_interval)) {
        drain();
        // The join is given up only outside a grace period. A leader of an unstable group then
        // restarts its wait for stability, and proclaiming starts over so that another group can
        // be found.
        if (!is_in_grace_period() && timer_is_set(s.Tjoin)) {
            print_error("check_state_3p", 98, progname, CurAdap, print_GSid(s.waiting_GSid));
            timer_off(s.Tjoin);
            s.waiting = 0;
            if (s.i_am_the_leader != 0 && s.my_gstatus == Hb_Group_Unstable)
                s.Tunstable = Tcurtime;
            s.Tproclaim = Tcurtime;
            return Pass::End;
        }
        // Still set here only during a grace period: the wait starts again in full.
        if (timer_is_set(s.Tjoin))
            s.Tjoin = Tcurtime;
    }
    if (expired(s.Tjoin_batch, s.Tjoin_batch_interval)) {
        timer_off(s.Tjoin_batch);
        send_ptc();
    }
    if (expired(s.Tptcack, s.Tptcack_interval)) {
        drain();
        // A result of 0 means the retries are used up, and the group is then committed without
        // waiting longer for missing answers. If the drain brought the last answer, the timer is
        // off and nothing is sent.
        if (timer_is_set(s.Tptcack) && re_send_ptc() == 0) {
            print_error("check_state_3p", 99, progname, CurAdap);
            commit_group();
        }
    }
    if (expired(s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval)) {
        drain();
        if (timer_is_set(s.Tcommitbroadcastack) && re_send_commit_broadcast() == 0) {
            print_error("check_state_3p", 100, progname, CurAdap);
            // Only a daemon that is leading the commit dissolves its group here; for others the
            // error is logged and the pass goes on.
            if (s.committing_leader != 0) {
                print_imsg(693, progname, CurAdap);
                initialize_state(Dissolve);
                return Pass::End;
            }
        }
    }
    if (expired(s.Tcommitack, s.Tcommitack_interval)) {
        drain();
        if (timer_is_set(s.Tcommitack) && re_send_commit() == 0)
            print_error("check_state_3p", 101, progname, CurAdap);
    }
    if (expired(s.Tcommit, s.Tcommit_interval)) {
        drain();
        if (timer_is_set(s.Tcommit)) {
            if (s.acks_sent >= s.MAX_ACK_RETRY) {
                print_error("check_state_3p", 102, progname, CurAdap);
                print_error("check_state_3p", 103, progname, CurAdap);
                initialize_state(Dissolve);
                return Pass::End;
            }
            GSsend(s.my_id, s.my_gid, s.waiting_GSid, s.waiting_GSgid, PTC_ACK, nullptr, 0, s.my_gstatus, version);
            // Acknowledgements repeated in a grace period are not counted, so a long grace cannot
            // use up MAX_ACK_RETRY and dissolve the group.
            if (!is_in_grace_period())
                ++s.acks_sent;
            GSid_t to = s.waiting_GSid;
            print_imsg(575, progname, CurAdap, print_GSid(s.waiting_GSid), get_hardware_address(&to),
                       static_cast<long>(s.acks_sent));
            s.Tcommit = Tcurtime;
        }
    }

    if (expired(s.Treach_grace, s.Treach_grace_interval)) {
        timer_off(s.Treach_grace);
    } else if (timer_is_set(s.Treach_grace) && s.i_am_the_leader != 0 && timer_is_set(s.Tunstable)) {
        // The group cannot become stable before the reachability grace ends.
        const timeval grace_end = add_time(s.Treach_grace, s.Treach_grace_interval);
        // Example: a grace started at 100 for 60 s ends at 160. A Tunstable of 110 with a 20 s
        // interval would end at 130, so it is moved to 140 and also ends at 160.
        if (sooner(add_time(s.Tunstable, s.Tunstable_interval), grace_end))
            s.Tunstable = subtract_time(grace_end, s.Tunstable_interval);
    }
    // A group that has reached full size need not wait for Tunstable: with all_nodes.last_node at
    // 3, a last_id of 4 makes it stable at once.
    if (s.i_am_the_leader != 0 && s.committing_leader == 0 && s.my_gstatus == Hb_Group_Unstable &&
        !timer_is_set(s.Treach_grace) &&
        (s.my_group.last_id == s.all_nodes.last_node + 1 || expired(s.Tunstable, s.Tunstable_interval))) {
        print_imsg(576, progname, CurAdap);
        s.my_gstatus = Hb_Group_Stable;
        s.Tstable = Tcurtime;
        new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
        // A running join batch means my_new_group is being gathered, so it is not overwritten with
        // the present members. The new status travels to them in the commit round that send_ptc
        // starts.
        if (!timer_is_set(s.Tjoin_batch))
            copy_GSid_array(s.my_group, s.my_new_group);
        send_ptc();
        timer_off(s.Tunstable);
    }
    if (expired(s.TifUnstableSetNCT, s.TifUnstableSetNCT_interval)) {
        // Re-armed before the early returns below, so the check repeats at its interval whichever
        // way this block is left.
        s.TifUnstableSetNCT = Tcurtime;
        if (is_in_grace_period())
            return Pass::Next;
        set_node_connections_unstable();
        if (s.my_group.last_id == 0 && s.committing_leader == 0 && s.committing_client == 0) {
            // The first expiry as an unstable singleton sets the flag; the next one that still
            // finds it set puts the adapter into quarantine.
            if (s.adapter_maybe_down != 0) {
                s.adapter_maybe_down = 0;
                self_disable(s, TS_UNS_SIN_TR, 750);
                return Pass::Next;
            }
            s.adapter_maybe_down = 1;
        }
    }
    // A leader waiting to join another group, or in the middle of a commit, does not proclaim, as
    // its own group is about to change.
    if (timer_is_set(s.Tproclaim) && s.i_am_the_leader != 0 && s.waiting == 0 && s.committing_leader == 0 &&
        after_time(Tcurtime, s.Tproclaim, s.Tproclaim_interval)) {
        s.Tproclaim = Tcurtime;
        print_imsg(577, progname, CurAdap);
        PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, s.nonLocalProcTbl, 0);
    }
    if (s.just_committed == 0 && expired(s.Tnodeconnectivity, s.Tnodeconnectivity_interval)) {
        print_imsg(578, progname, CurAdap);
        send_node_connectivity();
    }
    if (s.i_am_the_leader != 0 && s.just_committed == 0 &&
        expired(s.Tgroupconnectivity, s.TcurrentGroupconnectivity_interval)) {
        // GSread without waiting leaves the local queues alone, so this network's queue is emptied
        // first and the other sources after it. The report then rests on the latest news.
        drain();
        const int saved = CurAdap;
        int size = 0;
        while (packet_str *p = GSread(Hb_False, &size)) {
            process_message_3p(p, size);
            ccst_free(p);
        }
        CurAdap = saved;
        print_imsg(579, progname, CurAdap);
        send_group_connectivity();
    }
    if (expired(s.Tgrace_resend, s.Tgrace_resend_interval))
        resend_grace_request(s);
    if (s.enable_config != 0 && s.committing_leader == 0 && s.committing_client == 0 &&
        s.my_gstatus == Hb_Group_Stable && expired(s.Tadapterconfiguration, s.Tadapterconfiguration_interval)) {
        // Raised before the offer, so each offer is made under a new number.
        ++s.adapter_configuration_serial_number;
        s.Tadapterconfiguration = Tcurtime;
        offer_adapter_configuration(s);
    }
    if (s.changed != 0) {
        print_imsg(581, progname, CurAdap, print_GSgid(s.my_gid),
                   s.my_gstatus == Hb_Group_Stable ? "Stable" : "Unstable", print_GSid(s.my_leader),
                   print_GSid(s.my_crown_prince), print_GSid(s.my_neighbor[EUpStream]),
                   print_GSid(s.my_neighbor[EDownStream]), print_GSid(s.my_id));
        s.changed = 0;
    }
    // Cleared last, so a flag set by a commit holds back both connectivity reports for the rest of
    // the pass that finds it.
    s.just_committed = 0;
    return Pass::Next;
}

void start_delayed_simulated_death()
{
    if (delaySimDeath != 0) {
        // Cleared before the call, so the later calls in the same daemon-wide pass do not start
        // the same death twice.
        delaySimDeath = 0;
        execute_delayed_simulate_death();
    }
}

// The report of authentication failures, at intervals that grow while none come.
void report_authentication_failures()
{
    if (!expired(TauthFailure, TauthFailure_interval))
        return;
    TauthFailure = Tcurtime;
    if (numAuthFailure > 0) {
        print_error("check_state_3p", 239, progname, CurAdap, static_cast<long>(TauthFailure_interval.tv_sec),
                    static_cast<long>(numAuthFailure));
        int seconds = static_cast<int>(TauthFailure_interval.tv_sec);
        int count = numAuthFailure;
        fc_eid_t eid = {};
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECURITY2_ST, FFDC_STATE, &eid, auth_fail_fid, 2, 4, &seconds,
                     4, &count);
        numAuthFailure = 0;
    } else if (TauthFailure_interval.tv_sec > 14399) {
        timer_off(TauthFailure);
    }
    if (!timer_is_set(TauthFailure))
        return;
    // The interval grows after a report as well as after a quiet spell: 60, 300, 900, 3600, 14400,
    // then 86400, where it stays. A value not in the table goes straight to 86400.
    static const long steps[][2] = {{60, 300}, {300, 900}, {900, 3600}, {3600, 14400}, {14400, 86400}};
    long next = 86400;
    for (const auto &step : steps)
        if (TauthFailure_interval.tv_sec == step[0])
            next = step[1];
    TauthFailure_interval = {static_cast<time_t>(next), 0};
}

void check_daemon_wide(const Tally &tally)
{
    // The network loop leaves CurAdap one past the last slot, which must not be used as an index
    // or printed as a network.
    CurAdap = 0;
    const bool simulating = hbSimDeath != 0 || delaySimDeath != 0;
    // The wait starts once no enabled network is unstable. It is not restarted while running, so
    // it counts from the first pass that found this.
    if (!simulating && !tally.enabled_unstable && tally.enabled > 0 && nodeMembershipStatus == 1 &&
        !timer_is_set(Tnode_unstable))
        Tnode_unstable = Tcurtime;
    if (expired(Tnodereachability, Tnodereachability_interval)) {
        print_imsg(580, progname, CurAdap);
        compute_node_reachability();
    }
    if (nodeMembershipStatus == 1 && !simulating && !timer_is_set(Tgrace_period) && !is_in_node_grace_period()) {
        const char *which = expired(Tnode_unstable, Tnode_unstable_interval) ? "Tnode_unstable"
                            : expired(Tdefault_node_unstable, Tdefault_node_unstable_interval)
                                ? "Tdefault_node_unstable"
                                : nullptr;
        if (which != nullptr) {
            print_imsg(857, progname, CurAdap, which);
            // Both timers are stopped whichever one expired, and the status set to 0 closes this
            // block, so the other cannot announce the same change again.
            timer_off(Tnode_unstable);
            timer_off(Tdefault_node_unstable);
            nodeMembershipStatus = 0;
            send_node_mon_messages(4, last_reachable_nodes, nullptr);
        }
    }
    if (expired(Tsimdeath, Tsimdeath_interval))
        stop_simulate_death();
    start_delayed_simulated_death();
    if (expired(TreadSecAgain, TreadSecAgain_interval)) {
        // Switched off before the call, so a timer set again by secStatusAgain is not wiped.
        timer_off(TreadSecAgain);
        secStatusAgain();
    }
    report_authentication_failures();
    if (is_in_quiescent_state() != 0) {
        if (refresh_quiet_period_over() != 0)
            do_refresh();
        // Asked again because do_refresh may have ended the quiescence, and then there is nothing
        // left to propagate.
        if (is_in_quiescent_state() != 0)
            check_refresh_propagate_msgs();
    }
    if (is_in_grace_period() && has_grace_period_expired()) {
        deactivate_grace_period();
        machinesIdTmp = machinesId;
        start_delayed_simulated_death();
    }
    if (is_in_node_grace_period() && has_node_grace_period_expired()) {
        deactivate_node_grace_period();
        start_delayed_simulated_death();
    }
    if (expired(Tcompute_resources, Tcompute_resources_interval)) {
        collect_tpsv_resource_use(&resource_use_total, &resource_use_delta, 0, 0);
        Tcompute_resources = Tcurtime;
    }
    // With no enabled network, no call in check_network reached read_SVC, so the clock and the
    // services are read here. Otherwise timers such as the quarantine would be compared with a
    // stale Tcurtime.
    if (tally.enabled == 0) {
        GET_TIME_OF_DAY(Tcurtime);
        read_SVC();
    }
}

} // namespace

void check_state_3p()
{
    Tally tally;
    verify_time_of_day_change();
    verify_main_thread_blocked();
    main_thread_is_alive = 0;
    if (daemon_timer_p != nullptr) {
        timeval now;
        // These events get a fresh reading of their own, which leaves Tcurtime as it is for the
        // network timers.
        GET_TIME_OF_DAY(now);
        daemon_timer_p->execute_events(now);
    }
    flush_private_log_queue();
    // The loop variable is the global itself: a callee that moved it without a restore would make
    // networks be skipped or repeated. After End it still names the network that stopped the pass.
    for (CurAdap = 0; CurAdap < TPSV_MAX_OFFSETS; ++CurAdap)
        if (check_network(tally) == Pass::End)
            return;
    check_daemon_wide(tally);
}
