// Deaths, dissolves, refusals and grace requests: the small packets that change a
// member's state at once. A death always restarts the commit, and the crown prince that
// hears of its leader's death takes the group over under its own id, so a group never
// waits for a dead leader.
#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_client.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_refusals.h>
#include <tpsv_timers.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include <string.h>

death_listener &tpsv_death_listener()
{
    static death_listener l;
    return l;
}

namespace {

// The commit that a death or a grace request starts, through the commit's slot.
void start_commit()
{
    if (void (*send)() = tpsv_death_listener().sendPtc)
        send();
}

// An error line of a refused DEATH_IN_FAMILY or DISSOLVE_GROUP, limited per sender.
void refused_line(int message, const GSid_t &from_id)
{
    long left_out = 0;
    if (!tpsv_refusal_may_log(TPSV_REFUSED_PROTOCOL, from_id.address ^ static_cast<uint32_t>(message) << 24, left_out))
        return;
    print_error(message == 97 ? "handle_dissolve_3p" : "handle_death_3p", message, progname, CurAdap);
    tpsv_refusal_left_out("handle_death_3p", left_out);
}

} // namespace

void send_bad_message(const GSid_t &to_id, const GSid_t &to_group, version_t vers)
{
    const server_state &s = am_group[CurAdap];
    GSsend(s.my_id, s.my_gid, to_id, to_group, BAD_MESSAGE, nullptr, 0, s.my_gstatus, vers);
}

void notify_leader_of_node_death_3p(const GSid_t &dead, int retry)
{
    server_state &s = am_group[CurAdap];
    fc_eid_t eid = {};
    const char *fid = "---";
    if (retry == 0 && !SAME(dead, s.my_id)) {
        char address[16] = {};
        strncpy(address, print_addr(dead.address), sizeof address - 1);
        int node = lookup_node_number(dead.address);
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_DEATH_TR, FFDC_TRACE, &eid, nullptr, 2, 15, address, 4,
                     &node);
        fid = eid;
    }
    const death_in_family_body body = {dead.address, dead.instance};
    GSid_t to;
    if (!SAME(dead, s.my_leader)) {
        if (retry == 0)
            print_imsg(573, progname, CurAdap, print_GSid(dead));
        print_imsg(565, progname, CurAdap, print_GSid(s.my_leader), fid);
        to = s.my_leader;
    } else {
        s.leader_died = 1;
        print_imsg(574, progname, CurAdap, print_GSid(s.my_leader), print_GSid(s.my_crown_prince), fid);
        to = s.my_crown_prince;
    }
    GSsend(s.my_id, s.my_gid, to, s.my_gid, DEATH_IN_FAMILY, reinterpret_cast<const char *>(&body), sizeof body,
           s.my_gstatus, s.CurrentVersion);
}

void handle_death_3p(const char *body, int len, const GSid_t &from_id, const GSid_t &from_group)
{
    server_state &s = am_group[CurAdap];
    if (body == nullptr || len < static_cast<int>(sizeof(death_in_family_body))) {
        numInvalidMesg += 1;
        ccst_printf("handle_death_3p", "Dropped a DEATH_IN_FAMILY from %s: %d bytes\n", print_GSid(from_id), len);
        return;
    }
    print_imsg(513, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    // Only a member of the group reports a death in it.
    if (!SAME(from_group, s.my_gid) || !adapter_is_in_GSid_array(s.my_group, from_id)) {
        refused_line(95, from_id);
        return;
    }
    death_in_family_body b;
    memcpy(&b, body, sizeof b);
    const GSid_t dead = {b.address, b.instance};
    // This adapter is alive whatever a peer reports of it; regrouping without itself would
    // leave the group without its leader.
    if (SAME(dead, s.my_id)) {
        ccst_printf("handle_death_3p", "Report of this adapter's own death from %s ignored\n", print_GSid(from_id));
        return;
    }
    if (s.i_am_the_leader == 0) {
        if (!SAME(dead, s.my_leader)) {
            refused_line(96, from_id);
            return;
        }
        print_imsg(556, progname, CurAdap);
        s.leader_died = 1;
        s.i_am_the_leader = 1;
        s.my_gid = s.my_id;
    }
    const GSid_t old_id = s.my_id;
    const GSid_t old_gid = s.my_gid;
    new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
    static GSid_array result;
    regroup_after_death(old_id, old_gid, s.my_new_id, s.my_new_gid, dead, result);
    copy_GSid_array(result, s.my_new_group);
    if (!timer_is_set(s.Tjoin_batch))
        s.NewVersion = s.CurrentVersion;
    else
        timer_off(s.Tjoin_batch);
    start_commit();
}

void handle_dissolve_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    server_state &s = am_group[CurAdap];
    print_imsg(688, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    if (!SAME(from_group, s.my_gid) || !adapter_is_in_GSid_array(s.my_group, from_id)) {
        refused_line(97, from_id);
        send_bad_message(from_id, from_group, s.CurrentVersion);
        return;
    }
    print_imsg(689, progname, CurAdap);
    s.re_initialize = 1;
}

void handle_bad_message_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    server_state &s = am_group[CurAdap];
    print_imsg(514, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    if (s.waiting == 0)
        return;
    s.waiting = 0;
    if (timer_is_set(s.Tjoin)) {
        print_imsg(557, progname, CurAdap);
        timer_off(s.Tjoin);
    }
    if (s.i_am_the_leader == 0)
        return;
    s.Tproclaim = {0, 0};
    if (s.my_gstatus == Hb_Group_Unstable) {
        timeval now;
        GET_TIME_OF_DAY(now);
        if (!timer_is_set(s.Tunstable) || sooner(s.Tunstable, now))
            s.Tunstable = now;
    }
}

void handle_grace_request(const GSid_t &from_id, const GSid_t &from_group, const timeval &interval)
{
    server_state &s = am_group[CurAdap];
    if (interval.tv_sec < 0 || interval.tv_usec < 0 || interval.tv_usec >= 1000000) {
        numInvalidMesg += 1;
        ccst_printf("handle_grace_request", "Dropped a GRACE_REQUEST from %s: interval %ld.%06ld\n",
                    print_GSid(from_id), static_cast<long>(interval.tv_sec), static_cast<long>(interval.tv_usec));
        return;
    }
    // Only the leader commits, and only for its own members.
    if (s.i_am_the_leader == 0 || !SAME(from_group, s.my_gid)) {
        ccst_printf("handle_grace_request", "GRACE_REQUEST from %s in group %s ignored: not my member\n",
                    print_GSid(from_id), print_GSgid(from_group));
        return;
    }
    GET_TIME_OF_DAY(Tcurtime);
    if (!timer_is_set(s.Treach_grace) && s.my_gstatus == Hb_Group_Stable &&
        after_time(Tcurtime, s.Tstable, s.Tunstable_interval)) {
        const timeval end = add_time(Tcurtime, interval);
        s.Treach_grace = Tcurtime;
        s.Treach_grace_interval = interval;
        s.my_gstatus = Hb_Group_Unstable;
        new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
        copy_GSid_array(s.my_group, s.my_new_group);
        print_time("GL Accepted a grace interval request:", interval);
        print_time("GL Curtime", Tcurtime);
        start_commit();
        // After the commit starts: send_ptc stops the unstable timer, and the commit keeps
        // one set later than now, so the group stays unstable until the grace ends.
        s.Tunstable = subtract_time(end, s.Tunstable_interval);
        return;
    }
    print_time("GL Ignored a grace interval request:", interval);
    print_time("GL Curtime:", Tcurtime);
    print_time("GL Time when group last became stable:", s.Tstable);
    print_time("GL Starting time of current grace interval:", s.Treach_grace);
    print_time("GL Length of current grace interval:", s.Treach_grace_interval);
}

void lookfor_heartbeat_3p()
{
    server_state &s = am_group[CurAdap];
    s.Thbeat_rcv[EUpStream] = Tcurtime;
    s.Thbeat_rcv[EDownStream] = Tcurtime;
}
