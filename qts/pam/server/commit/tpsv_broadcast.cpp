// The mayors of a commit and the leader's count of their answers, and the relay of the
// other broadcast kinds into this adapter's subnet. A mayor takes no decision of its own
// on a COMMIT_BROADCAST: it passes the COMMIT on (its own group changes when the COMMIT
// it sent itself comes back), answers at once and collects its subnet's COMMIT_ACKs.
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
#include <tpsv_adapter_exchange.h>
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

namespace {

// The id of this adapter's subnet broadcast address (its own instance word).
GSid_t subnet_broadcast_id(const server_state &s)
{
    return {SUBNET_OF_ID(s.my_id) | s.broadcast_mask, s.my_id.instance};
}

bool on_my_subnet(const server_state &s, const GSid_t &id)
{
    return SUBNET_OF_ID(id) == SUBNET_OF_ID(s.my_id);
}

} // namespace

bool use_subnet_broadcast(const GSid_array &group, int len)
{
    const server_state &s = am_group[CurAdap];
    const int64_t room = (static_cast<int64_t>(s.mtu_size) - 126) / 4 * 4;
    return s.broadcast_capable == Hb_True && len < room && group.last_id + 1 >= 16;
}

void handle_commit_broadcast_3p(const GSid_t &from_id, const GSid_t &from_group, GSid_array &group,
                                const timeval *grace, version_t vers)
{
    server_state &s = am_group[CurAdap];
    print_imsg(509, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    static char body[TPSV_COMMIT_BODY_MAX];
    const int len = static_cast<int>(build_commit_body(body, group, grace));
    s.grace_interval_saved = grace != nullptr ? *grace : timeval{0, 0};

    copy_GSid_array(group, s.commit_broadcast_group);
    s.commit_broadcast_leader_id = from_id;
    s.commit_broadcast_leader_gid = from_group;
    s.commit_broadcast_leader_gstatus = other_gstatus;
    print_imsg(554, progname, CurAdap);
    print_group(group);

    const bool broadcast = use_subnet_broadcast(group, len);
    print_imsg(broadcast ? 547 : 548, progname, CurAdap);
    s.CommitVersion = vers;
    int n = 0;
    for (int i = 0; i <= group.last_id; ++i) {
        const GSid_t &member = group.id[i];
        if (!on_my_subnet(s, member))
            continue;
        s.commit_rec[n++] = {member, 0, 0, 1};
        print_imsg(549, progname, CurAdap, print_GSid(member));
        if (!broadcast)
            GSsend(s.my_id, from_group, member, from_group, COMMIT, body, len, other_gstatus, vers);
    }
    s.commit_num_recvd = 0;
    s.commit_num_sent = n;
    GET_TIME_OF_DAY(s.Tcommitack);
    if (broadcast) {
        const GSid_t to = subnet_broadcast_id(s);
        print_imsg(550, progname, CurAdap, print_addr(to.address));
        GSsend(s.my_id, from_group, to, from_group, COMMIT, body, len, other_gstatus, vers);
    }
    print_imsg(529, progname, CurAdap, print_GSid(from_id));
    GSsend(s.my_id, s.my_gid, from_id, from_group, COMMIT_BROADCAST_ACK, nullptr, 0, s.my_gstatus, vers);
}

namespace {

void count_commit_broadcast_answer(const GSid_t &from_id, bool ack)
{
    server_state &s = am_group[CurAdap];
    print_imsg(ack ? 511 : 510, progname, CurAdap, print_GSid(from_id));
    if (!timer_is_set(s.Tcommitbroadcastack)) {
        print_imsg(533, progname, CurAdap);
        return;
    }
    tpsv_commit::collect_answer(s.commit_broadcast_rec, s.commit_broadcast_num_sent, s.commit_broadcast_num_recvd,
                                s.Tcommitbroadcastack, from_id, ack, {ack ? 521 : 520, ack ? 527 : 526, 531});
}

} // namespace

void handle_commit_broadcast_ack_3p(const GSid_t &from_id, const GSid_t & /*from_group*/)
{
    count_commit_broadcast_answer(from_id, true);
}

void handle_commit_broadcast_nak_3p(const GSid_t &from_id, const GSid_t & /*from_group*/)
{
    count_commit_broadcast_answer(from_id, false);
}

bool handle_broadcast_message_3p(int kind, const GSid_t & /*from_id*/, const GSid_t &from_group, const char *body,
                                 int len)
{
    server_state &s = am_group[CurAdap];
    int out_kind = 0, out_len = 0;
    switch (kind) {
    case GROUP_CONNECTIVITY_BROADCAST:
        if (!read_group_connectivity_length(body, len, out_len))
            return false;
        out_kind = GROUP_CONNECTIVITY;
        break;
    case PING_BROADCAST:
        if (len < TPSV_PING_BODY_SIZE)
            return false;
        out_kind = PING;
        out_len = TPSV_PING_BODY_SIZE;
        break;
    case ADAPTER_CONFIGURATION_BROADCAST:
        out_len = sizeof_adapter_configuration_msg(body, len);
        if (out_len < 0 || out_len > len)
            return false;
        if (OLDER_VERSION(s.CurrentVersion, Dallowin))
            return true; // an old group gets no configuration exchange
        out_kind = ADAPTER_CONFIGURATION;
        break;
    default:
        return true;
    }
    if (use_subnet_broadcast(s.my_group, out_len)) {
        GSsend(s.my_id, s.my_gid, subnet_broadcast_id(s), from_group, out_kind, body, out_len, other_gstatus, version);
        return true;
    }
    for (int i = 0; i <= s.my_group.last_id; ++i)
        if (on_my_subnet(s, s.my_group.id[i]))
            GSsend(s.my_id, s.my_gid, s.my_group.id[i], from_group, out_kind, body, out_len, other_gstatus, version);
    return true;
}
