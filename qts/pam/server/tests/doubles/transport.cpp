// Stand-ins of the packet transport, the membership state's start and the timers'
// tunables: GSsend captures every packet; GSbroadcast records the request and, for a
// COMMIT, makes the sends and the leader's bookkeeping that the real broadcast makes
// (one COMMIT_BROADCAST per subnet mayor, the first member of each subnet in list order,
// then the COMMIT to this adapter); GSread hands out what the test queued;
// initialize_state makes the singleton group.
#include <tpsv_commit.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>

#include <string.h>

#include "../../commit/tpsv_proto_time.h"
#include "doubles.h"
#include "tpsv_test_clock.h"

using tpsv_doubles::calls;
using tpsv_doubles::record;

uint32_t machinesId = 0;
uint32_t machinesIdTmp = 0;
int tsRealm = 2;
int someone_died = 0;
int someone_joined = 0;
GSid_array dead_list;
GSid_array joined_list;
int GSMonch = 0;
GSid_array GSMondetail;
int beenStable = 0;
int maxGroupMember = 0;
int hbSimDeath = 0;
int delaySimDeath = 0;
timeval Tnode_unstable = {TPSV_TIMER_OFF, 0};
ts_tunables new_ts_tunables = {-1, -1, {}, {}, -1, -1, 0, 0, -1};

namespace {
Timer the_timer(10);
} // namespace
Timer *daemon_timer_p = &the_timer;

Hb_Rc GSsend(const GSid_t &from_id, const GSid_t &from_group, const GSid_t &to_id, const GSid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers)
{
    tpsv_doubles::Sent s{from_id, from_group, to_id, to_group, kind, {}, status, vers, CurAdap, 0, machinesId};
    if (body != nullptr && len > 0)
        s.body.assign(reinterpret_cast<const uint8_t *>(body), reinterpret_cast<const uint8_t *>(body) + len);
    if (CurAdap >= 0 && CurAdap < TPSV_MAX_OFFSETS)
        s.requestor = am_group[CurAdap].myself.defined;
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.sent.push_back(std::move(s));
    return Hb_Success;
}

void GSbroadcast(const GSid_t &from_id, const GSid_t &from_group, const GSid_array &dest, int kind,
                 const char *body, int len, Hb_Group_Status status)
{
    {
        tpsv_doubles::Broadcast b{from_id, from_group, {}, kind, {}, status};
        copy_GSid_array(dest, b.dest);
        if (body != nullptr && len > 0)
            b.body.assign(reinterpret_cast<const uint8_t *>(body), reinterpret_cast<const uint8_t *>(body) + len);
        auto &c = calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.broadcasts.push_back(std::move(b));
    }
    if (kind != 18 || !calls().broadcast_sends)
        return;
    server_state &s = am_group[CurAdap];
    copy_GSid_array(dest, s.commit_broadcast_group);
    s.commit_broadcast_leader_id = from_id;
    s.commit_broadcast_leader_gid = from_group;
    s.commit_broadcast_leader_gstatus = status;
    int mayors = 0;
    for (int i = 0; i <= dest.last_id; ++i) {
        bool first = true;
        for (int j = 0; j < i; ++j)
            if (SUBNET_OF_ID(dest.id[j]) == SUBNET_OF_ID(dest.id[i]))
                first = false;
        if (!first)
            continue;
        s.commit_broadcast_rec[mayors++] = {dest.id[i], 0, 0, 1};
        GSsend(from_id, from_group, dest.id[i], from_group, 19, body, len, status, s.NewVersion);
    }
    s.commit_broadcast_num_sent = mayors;
    s.commit_broadcast_num_recvd = 0;
    timer_start(s.Tcommitbroadcastack);
    GSsend(from_id, from_group, s.my_id, from_group, 18, body, len, status, s.CommitBcastVersion);
}

packet_str *GSread(Hb_Boolean)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    ++c.gsread_calls;
    if (c.read_advance_us != 0)
        tpsv_test_clock::advance_us(c.read_advance_us);
    if (c.read_queue.empty())
        return nullptr;
    packet_str *p = c.read_queue.front();
    c.read_queue.pop_front();
    return p;
}

timeval get_wait_interval()
{
    return calls().wait_interval;
}

int check_diff_mach_inst(packet_str *packet)
{
    record({"check_diff_mach_inst", packet->from_id, {}, packet->kind});
    return calls().diff_mach_inst_answer;
}

bool is_broadcast_packet(const packet_str *packet, int offset)
{
    const server_state &s = am_group[offset];
    const GSid_t &to = packet->to_id;
    return to.address != s.my_id.address && (to.address & BCAST_MASK_OF_ID(to)) == s.broadcast_mask &&
           SUBNET_OF_ID(to) == SUBNET_OF_ID(s.my_id);
}

bool is_packet_from_myself(const packet_str *packet, int offset)
{
    const server_state &s = am_group[offset];
    return packet->from_id.address == s.my_id.address &&
           (packet->to_id.address == s.my_id.address || is_broadcast_packet(packet, offset));
}

bool is_in_quiescent_state()
{
    return calls().quiescing;
}

bool is_in_refresh_grace_period_fctn()
{
    return calls().refresh_grace;
}

void initialize_state(InitReason reason)
{
    record({"initialize_state", {}, {}, reason});
    server_state &s = am_group[CurAdap];
    init_group(reason);
    neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
    calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
    leader(s.my_group, s.my_leader);
    neighbor(s.my_group, s.my_leader, s.my_crown_prince);
    s.i_am_the_leader = SAME(s.my_id, s.my_leader) ? 1 : 0;
    s.leader_died = s.waiting = s.committing_client = s.committing_leader = s.just_committed = 0;
    s.my_gstatus = Hb_Group_Unstable;
    for (timeval *t : {&s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack, &s.Tcommit,
                       &s.Tunstable, &s.Tunstable_saved, &s.Tstable, &s.Treach_grace, &s.TifUnstableSetNCT,
                       &s.Tadapterconfiguration})
        timer_stop(*t);
    s.acks_sent = s.ptc_num_sent = s.ptc_num_recvd = s.commit_num_sent = s.commit_num_recvd = 0;
    s.commit_broadcast_num_sent = s.commit_broadcast_num_recvd = 0;
}

void figure_out_who_changed(const GSid_array &old_group, const GSid_array &new_group)
{
    clear_GSid_array(dead_list);
    clear_GSid_array(joined_list);
    someone_died = someone_joined = 0;
    for (int i = 0; i <= new_group.last_id; ++i)
        if (!adapter_is_in_GSid_array(old_group, new_group.id[i]))
            add_id_to_GSid_array(joined_list, new_group.id[i]);
    for (int i = 0; i <= old_group.last_id; ++i)
        if (!adapter_is_in_GSid_array(new_group, old_group.id[i]))
            add_id_to_GSid_array(dead_list, old_group.id[i]);
    someone_died = dead_list.last_id >= 0;
    someone_joined = joined_list.last_id >= 0;
}

void disable_heartbeat_info(int offset)
{
    record({"disable_heartbeat_info", {}, {}, offset});
}

void per_offset_tunables(int, int offset)
{
    record({"per_offset_tunables", {}, {}, offset});
}

void adjust_per_offset_retry_limits(int offset)
{
    server_state &s = am_group[offset];
    s.MAX_PTC_RETRY = s.MAX_COMMIT_RETRY = s.MAX_ACK_RETRY = s.FIBRILLATE - 1;
    record({"adjust_per_offset_retry_limits", {}, {}, offset});
}

void adjust_per_offset_time_intervals(int offset)
{
    record({"adjust_per_offset_time_intervals", {}, {}, offset});
}

void adjust_daemonwide_time_intervals()
{
    record({"adjust_daemonwide_time_intervals"});
}
