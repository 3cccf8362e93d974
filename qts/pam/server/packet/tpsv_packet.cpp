// The receive-side rules of daemon packets: whether bytes can be a packet at all, the
// configuration check that keeps daemons of different configuration instances apart
// (and makes them refresh), and the classification of a packet as a broadcast or as one
// of the daemon's own.
#include <tpsv_assert.h>
#include <tpsv_end.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_request.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <string.h>


tpsv_wire_time to_wire_time(const timeval &t)
{
    tpsv_wire_time w;
    w.tv_sec = static_cast<int32_t>(static_cast<uint32_t>(t.tv_sec));
    w.tv_usec = static_cast<int32_t>(t.tv_usec);
    return w;
}

timeval from_wire_time(const tpsv_wire_time &t)
{
    timeval r;
    r.tv_sec = t.tv_sec;
    r.tv_usec = t.tv_usec;
    return r;
}

// The instance number that every outgoing packet carries: while quiescing the packets
// that peers judge the configuration by carry "any instance", which makes a peer of
// another instance refresh.
namespace {
uint32_t force_machinesInst = 0;
}

void set_force_machinesInst(uint32_t value)
{
    force_machinesInst = value;
}

uint32_t get_outgoing_msg_instance_number(int kind)
{
    TPSV_ASSERT(kind >= PTC_NAK && kind <= GROUP_CONNECTIVITY_FORWARD);
    if (force_machinesInst != 0)
        return force_machinesInst;
    if (is_in_quiesce_state) {
        switch (kind) {
        case HEART_BEAT: case GROUP_PROCLAIM: case NODE_CONNECTIVITY: case GROUP_CONNECTIVITY:
        case REFRESH_PROPAGATION: {
            char name[40];
            ccst_printf("get_outgoing_msg_instance_number", "Sending message type %s with seq no %d\n",
                        get_daemon_msg_type(name, kind), kind);
            return 0x7FFFFFFFu;
        }
        default:
            break;
        }
    }
    return machinesInst;
}

bool tpsv_packet_fits(const void *bytes, size_t size)
{
    if (bytes == nullptr || size < static_cast<size_t>(TPSV_PACKET_HEADER_SIZE) ||
        size > static_cast<size_t>(TPSV_PACKET_SIZE))
        return false;
    int32_t len;
    memcpy(&len, static_cast<const char *>(bytes) + offsetof(packet_str, len), sizeof len);
    return len >= 0 && len <= TPSV_PACKET_MESSAGE_SIZE &&
           static_cast<size_t>(len) <= size - static_cast<size_t>(TPSV_PACKET_HEADER_SIZE);
}

namespace {

bool valid_offset(int o)
{
    return o >= 0 && o < TPSV_MAX_OFFSETS;
}

// Tells the sender of another instance to refresh: REFRESH_PROPAGATION, empty, with
// "any instance" forced, from the network the packet came by when it is known.
void answer_other_instance(const packet_str *p)
{
    const int saved = CurAdap;
    const int from_offset = p->origin.server.fromOffset;
    if (!valid_offset(CurAdap) && !OLDER_VERSION(p->vers, Bostrane_version) && valid_offset(from_offset) &&
        adapter_enabled[from_offset])
        CurAdap = from_offset;
    set_force_machinesInst(TPSV_ANY_INSTANCE);
    if (valid_offset(CurAdap)) {
        const server_state &s = am_group[CurAdap];
        GSsend(s.my_id, s.my_gid, p->from_id, p->from_group, REFRESH_PROPAGATION, nullptr, 0, s.my_gstatus,
               s.CurrentVersion);
    } else {
        GSsend(p->to_id, p->to_group, p->from_id, p->from_group, REFRESH_PROPAGATION, nullptr, 0, Hb_Group_Unstable,
               version);
    }
    set_force_machinesInst(0);
    CurAdap = saved;
}

} // namespace

int check_diff_mach_inst(packet_str *p)
{
    const packet_origin_server &o = p->origin.server;
    if (o.machinesId == 0)
        return 0;
    if (o.machinesId != machinesId) {
        // Another configuration's packets pass, except those of the configuration that
        // a refresh is bringing in, while it is being brought in.
        if (!(is_in_quiescent_state() || is_in_grace_period()) || o.machinesId != machinesIdTmp)
            return 0;
    }
    if (o.machinesInst == machinesInst)
        return 0;

    const bool refreshing = is_in_quiescent_state() || is_in_refresh_grace_period_fctn();
    const long cur = CurAdap;
    if (!refreshing) {
        char kind[40];
        print_imsg(705, progname, cur, get_daemon_msg_type(kind, p->kind), print_GSid(p->from_id));
        print_imsg(707, progname, cur, static_cast<long>(machinesInst), static_cast<long>(o.machinesInst));
    }
    if (tsRealm == TS_REALM_WOLQ || tsRealm == TS_REALM_CLUSTER) {
        if (!refreshing) {
            timeval now;
            GET_TIME_OF_DAY(now);
            if (!timer_is_set(Trefresh) || after_time(now, Trefresh, Trefresh_interval)) {
                print_imsg(708, progname, cur);
                cleanup_refresh_proc();
                start_refresh_request();
                // Also after a failed fork: the next try waits its interval.
                Trefresh = now;
            }
        }
        if (o.machinesInst != TPSV_ANY_INSTANCE)
            answer_other_instance(p);
        return 1;
    }
    if (tsRealm == TS_REALM_MIRVA) {
        if ((beenStable == 0 || maxGroupMember == 0) && p->status == Hb_Group_Stable && machinesInst > o.machinesInst) {
            const char *sender = print_GSid(p->from_id);
            print_imsg(742, progname, cur, static_cast<long>(machinesInst), static_cast<long>(o.machinesInst), sender);
            const int theirs = static_cast<int>(o.machinesInst), mine = static_cast<int>(machinesInst);
            char who[50];
            copy_to_field(who, sizeof who, sender);
            fc_eid_t eid;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_DIFF_INST_NUM_ER, FFDC_ERROR, &eid, nullptr, 3, 4, &theirs,
                         4, &mine, 50, who);
            tpsv_exit(-2);
        }
        return 1;
    }
    return 1;
}

bool is_broadcast_packet(const packet_str *p, int offset)
{
    const server_state &s = am_group[offset];
    const uint32_t to = ADDRESS_OF_ID(p->to_id);
    return to != ADDRESS_OF_ID(s.my_id) && (to & BCAST_MASK_OF_ID(p->to_id)) == s.broadcast_mask &&
           SUBNET_OF_ID(p->to_id) == SUBNET_OF_ID(s.my_id);
}

bool is_packet_from_myself(const packet_str *p, int offset)
{
    const server_state &s = am_group[offset];
    const uint32_t mine = ADDRESS_OF_ID(s.my_id);
    return ADDRESS_OF_ID(p->from_id) == mine && (ADDRESS_OF_ID(p->to_id) == mine || is_broadcast_packet(p, offset));
}
