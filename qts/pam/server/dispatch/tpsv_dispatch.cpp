// Packet dispatch: the acceptance checks, then one of three tables of handlers chosen by
// the network's commit flags. Every body this file takes apart is measured against the
// packet's len first, and len against the bytes that arrived: what does not fit is
// dropped and counted in numInvalidMesg, so no peer's packet reaches a handler (or an
// assertion) with a count that its bytes do not back.
#include <tpsv_check.h>
#include <tpsv_client.h>
#include <tpsv_death.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_proclaim.h>
#include <tpsv_assert.h>
#include <tpsv_bodies.h>
#include <cu_clock.h>
#include <tpsv_commit.h>
#include <tpsv_config_records.h>
#include <tpsv_connectivity.h>
#include <tpsv_dispatch.h>
#include <tpsv_adapter_exchange.h>
#include <tpsv_client_grace.h>
#include <tpsv_simdeath.h>
#include <tpsv_routing.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_nim_control.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_lookup.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_request.h>
#include <tpsv_refusals.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>

#include <string.h>

#include <algorithm>

#include <tpsv_timers.h>


namespace {

// Client requests share the kind field: 131 to 152.
constexpr int kFirstClientRequest = 131;
constexpr int kLastClientRequest = 152;

// The packet in hand, as the handlers' argument preparation sees it.
struct Incoming {
    packet_str *packet;
    GSid_t from_id, from_group, to_id, to_group;
    char *body;
    int len;
    int kind;
    version_t vers;
};

// A table entry: false means the body did not hold what it claims (dropped, counted).
using Handler = bool (*)(Incoming &);

bool is_version_1_0(version_t v)
{
    return v.major == 1 && v.minor == 0;
}

// Sorts the ids of a body's leading array in place by priority value (a 1.0 sender
// does not keep them in order). The array must lie inside the body.
bool resort_ids_in_place(char *body, int len)
{
    int end = 0;
    if (!id_array_fits(body, len, end))
        return false;
    const int n = (end - 4) / 8;
    static GSid_t ids[TPSV_MAX_GROUP];
    memcpy(ids, body + 4, sizeof(GSid_t) * static_cast<size_t>(n));
    std::sort(ids, ids + n, [](const GSid_t &a, const GSid_t &b) { return compare_priority(a, b) < 0; });
    memcpy(body + 4, ids, sizeof(GSid_t) * static_cast<size_t>(n));
    return true;
}

// ---- the entries of the tables ---------------------------------------------------

bool ignored(Incoming &)
{
    return true;
}

bool unknown(Incoming &in)
{
    long left_out = 0;
    if (tpsv_refusal_may_log(TPSV_REFUSED_PACKET, in.from_id.address, left_out)) {
        print_error("process_message_3p", 104, progname, CurAdap, static_cast<long>(in.kind));
        tpsv_refusal_left_out("process_message_3p", left_out);
    }
    return true;
}

bool on_ptc_nak(Incoming &in)
{
    handle_ptc_nak_3p(in.from_id);
    return true;
}

bool on_ptc_ack(Incoming &in)
{
    handle_ptc_ack_3p(in.from_id, in.vers);
    return true;
}

bool on_commit_nak(Incoming &in)
{
    handle_commit_nak_3p(in.from_id, in.from_group);
    return true;
}

bool on_commit_ack(Incoming &in)
{
    handle_commit_ack_3p(in.from_id, in.from_group);
    return true;
}

bool on_commit_broadcast_nak(Incoming &in)
{
    handle_commit_broadcast_nak_3p(in.from_id, in.from_group);
    return true;
}

bool on_commit_broadcast_ack(Incoming &in)
{
    handle_commit_broadcast_ack_3p(in.from_id, in.from_group);
    return true;
}

bool on_dissolve(Incoming &in)
{
    handle_dissolve_3p(in.from_id, in.from_group);
    return true;
}

// The join handler measures the body itself; only the re-sort for a 1.0 sender (normal
// table) reads it here.
bool on_join_resorted(Incoming &in)
{
    if (is_version_1_0(in.vers) && !resort_ids_in_place(in.body, in.len))
        return false;
    handle_join_3p(in.from_id, in.from_group, in.len, in.body, in.vers);
    return true;
}

bool on_join(Incoming &in)
{
    handle_join_3p(in.from_id, in.from_group, in.len, in.body, in.vers);
    return true;
}

bool on_heartbeat(Incoming &in)
{
    handle_heartbeat(in.from_id, in.from_group, in.packet);
    return true;
}

bool on_death(Incoming &in)
{
    handle_death_3p(in.body, in.len, in.from_id, in.from_group);
    return true;
}

bool on_bad_message(Incoming &in)
{
    handle_bad_message_3p(in.from_id, in.from_group);
    return true;
}

bool on_ptc(Incoming &in)
{
    if (in.len == 0) {
        handle_ptc_3p(in.from_id, in.to_id, in.from_group, in.to_group, nullptr, 0, in.vers);
        return true;
    }
    static config_array probe;
    int flag = 0;
    if (!read_ptc_body(in.body, in.len, probe, flag))
        return false;
    handle_ptc_3p(in.from_id, in.to_id, in.from_group, in.to_group, in.body, in.len, in.vers);
    return true;
}

bool on_proclaim(Incoming &in)
{
    int end = 0;
    if (!id_array_fits(in.body, in.len, end))
        return false;
    if (in.len > end) {
        if (in.len - end < static_cast<int>(sizeof(external_ccst_node)))
            return false;
        ccst_node node;
        memset(&node, 0, sizeof node);
        node_t_external_to_internal(&node, reinterpret_cast<const external_ccst_node *>(in.body + end));
        handle_proclaim(in.from_id, in.from_group, &node, in.vers);
    } else {
        handle_proclaim(in.from_id, in.from_group, nullptr, in.vers);
    }
    return true;
}

bool on_node_connectivity(Incoming &in)
{
    static GSid_array reachable;
    int end = 0;
    if (!read_id_array(in.body, in.len, reachable, end))
        return false;
    handle_node_connectivity(in.from_id, in.from_group, reachable);
    return true;
}

bool on_group_connectivity(Incoming &in)
{
    handle_group_connectivity(reinterpret_cast<group_connections *>(in.body), in.len, in.from_group);
    return true;
}

// COMMIT and COMMIT_BROADCAST: the member list (re-sorted for a 1.0 sender), copied,
// and the first GRACE_INTERVAL section after it. A commit names at least its leader.
template <void (*H)(const GSid_t &, const GSid_t &, GSid_array &, const timeval *, version_t)>
bool on_commit_kind(Incoming &in)
{
    static GSid_array group;
    int end = 0;
    if (is_version_1_0(in.vers) && !resort_ids_in_place(in.body, in.len))
        return false;
    if (!read_id_array(in.body, in.len, group, end) || group.last_id < 0)
        return false;
    aux_search found;
    if (!find_aux_sections(in.body, in.len, end, found))
        return false;
    H(in.from_id, in.from_group, group, found.grace_found ? &found.grace : nullptr, in.vers);
    return true;
}

bool on_ping(Incoming &in)
{
    GSid_t id, gid;
    if (!read_ping_ids(in.body, in.len, id, gid))
        return false;
    handle_ping(id, gid);
    return true;
}

bool on_grace_request(Incoming &in)
{
    aux_search found;
    if (!find_aux_sections(in.body, in.len, 0, found))
        return false;
    if (found.grace_found) {
        handle_grace_request(in.from_id, in.from_group, found.grace);
        return true;
    }
    uint32_t w[4] = {0, 0, 0, 0};
    memcpy(w, in.body, static_cast<size_t>(std::min(in.len, static_cast<int>(sizeof w))));
    print_error("process_message_3p", 225, progname, CurAdap, print_GSid(in.from_id), w[0], w[1], w[2], w[3]);
    return true;
}

bool on_broadcast(Incoming &in)
{
    return handle_broadcast_message_3p(in.kind, in.from_id, in.from_group, in.body, in.len);
}

// The node of the adapter that sent the packet, by its configured address (requestor,
// which the sender fills): -1 unless that adapter is the one from_id names.
int sending_node(const Incoming &in)
{
    const node_t *rec = lookup_node_t_by_address(CurAdap, in.packet->requestor);
    if (rec == nullptr || rec->defined != in.packet->requestor ||
        (in.from_id.address != rec->defined && in.from_id.address != rec->address))
        return -1;
    return rec->number;
}

bool on_adapter_configuration(Incoming &in)
{
    handle_adapter_configuration_msg(in.body, in.len, sending_node(in));
    return true;
}

bool on_daemon_routing(Incoming &in)
{
    send_daemon_routing_message(in.body, in.len, CurAdap, in.from_id);
    return true;
}

bool on_not_neighbor(Incoming &in)
{
    handle_not_neighbor(in.from_id);
    return true;
}

// ---- the three tables ------------------------------------------------------------

struct Row {
    Handler normal;
    Handler leader;  // committing_leader
    Handler member;  // committing_client
};

constexpr int kKinds = GROUP_CONNECTIVITY_FORWARD + 1;

// Indexed by kind; kind 0 and every kind past the table take the last row's handling.
constexpr Row kTable[kKinds] = {
    /* 0 */ {unknown, ignored, ignored},
    /* PTC_NAK 1 */ {ignored, on_ptc_nak, ignored},
    /* PTC_ACK 2 */ {ignored, on_ptc_ack, ignored},
    /* COMMIT_NAK 3 */ {on_commit_nak, on_commit_nak, on_commit_nak},
    /* COMMIT_ACK 4 */ {on_commit_ack, on_commit_ack, on_commit_ack},
    /* COMMIT_BROADCAST_NAK 5 */ {on_commit_broadcast_nak, on_commit_broadcast_nak, on_commit_broadcast_nak},
    /* COMMIT_BROADCAST_ACK 6 */ {on_commit_broadcast_ack, on_commit_broadcast_ack, on_commit_broadcast_ack},
    /* DISSOLVE_GROUP 7 */ {on_dissolve, ignored, ignored},
    /* JOIN_REQUEST 8 */ {on_join_resorted, on_join, on_join},
    /* NEW_GROUP 9 */ {unknown, ignored, ignored},
    /* HEART_BEAT 10 */ {on_heartbeat, ignored, ignored},
    /* DEATH_IN_FAMILY 11 */ {on_death, ignored, ignored},
    /* BAD_MESSAGE 12 */ {on_bad_message, ignored, ignored},
    /* PTC 13 */ {on_ptc, ignored, on_ptc},
    /* GROUP_PROCLAIM 14 */ {on_proclaim, ignored, ignored},
    /* NODE_CONNECTIVITY 15 */ {on_node_connectivity, ignored, ignored},
    /* GROUP_CONNECTIVITY 16 */ {on_group_connectivity, on_group_connectivity, on_group_connectivity},
    /* GROUP_CONNECTIVITY_BROADCAST 17 */ {on_broadcast, ignored, ignored},
    /* COMMIT 18 */ {on_commit_kind<handle_commit_3p>, on_commit_kind<handle_commit_3p>, on_commit_kind<handle_commit_3p>},
    /* COMMIT_BROADCAST 19 */
    {on_commit_kind<handle_commit_broadcast_3p>, on_commit_kind<handle_commit_broadcast_3p>,
     on_commit_kind<handle_commit_broadcast_3p>},
    /* REFRESH_PROPAGATION 20 */ {unknown, ignored, ignored},
    /* PING 21 */ {on_ping, on_ping, on_ping},
    /* PING_BROADCAST 22 */ {on_broadcast, on_broadcast, on_broadcast},
    /* PING_ACK 23 */ {ignored, ignored, ignored},
    /* GRACE_REQUEST 24 */ {on_grace_request, on_grace_request, on_grace_request},
    /* GRACE_REQUEST_ACK 25 */ {unknown, ignored, ignored},
    /* GRACE_REQUEST_NAK 26 */ {unknown, ignored, ignored},
    /* ADAPTER_CONFIGURATION 27 */ {on_adapter_configuration, ignored, ignored},
    /* ADAPTER_CONFIGURATION_BROADCAST 28 */ {on_broadcast, ignored, ignored},
    /* DAEMON_ROUTING_MESSAGE 29 */ {on_daemon_routing, on_daemon_routing, on_daemon_routing},
    /* DAEMON_ROUTING_PRM_MESSAGE 30 */ {unknown, ignored, ignored},
    /* NOT_YOUR_NEIGHBOR 31 */ {on_not_neighbor, ignored, ignored},
    /* GROUP_CONNECTIVITY_FORWARD 32 */ {unknown, ignored, ignored},
};

Handler handler_for(const server_state &s, int kind)
{
    const Row &row = kTable[kind > 0 && kind < kKinds ? kind : 0];
    if (s.committing_client)
        return row.member;
    if (s.committing_leader)
        return row.leader;
    return row.normal;
}

void drop_invalid(const Incoming &in, const char *why)
{
    ++numInvalidMesg;
    long left_out = 0;
    if (!tpsv_refusal_may_log(TPSV_REFUSED_BODY, in.from_id.address, left_out))
        return;
    char name[40];
    ccst_printf("process_message_3p", "Dropped a %s from %s: %s (len %d)\n", get_daemon_msg_type(name, in.kind),
                print_GSid(in.from_id), why, in.len);
    tpsv_refusal_left_out("process_message_3p", left_out);
}

// Checks 6 to 11 of a daemon packet; false when it is to be dropped.
bool accepted(Incoming &in)
{
    packet_str *p = in.packet;
    server_state &s = am_group[CurAdap];
    char name[40];

    const uint32_t id = p->origin.server.machinesId;
    const bool refreshing = is_in_quiescent_state() || is_in_grace_period();
    if (!(id == 0 || id == machinesId || (refreshing && id == machinesIdTmp))) {
        print_imsg(706, progname, CurAdap, get_daemon_msg_type(name, in.kind), print_GSid(in.from_id),
                   print_GSgid(in.from_group));
        return false;
    }
    cleanup_refresh_proc();
    if (in.kind != HEART_BEAT && check_diff_mach_inst(p) != 0)
        return false;
    if (refresh_quiesce_must_ignore_message(in.kind) != 0)
        return false;
    if (lookup_node_number(in.from_id.address) == -1 &&
        (p->requestor == 0 || lookup_node_number(p->requestor) == -1))
        return false;

    const bool mine = is_packet_from_myself(p, CurAdap);
    if (is_broadcast_packet(p, CurAdap)) {
        if (p->origin.server.fromOffset == CurAdap && !mine)
            ++s.incoming_bcasts_cnt;
    } else if (!mine && in.kind != PING_ACK) {
        ++s.incoming_unicasts_cnt;
    }
    return true;
}

} // namespace

void process_message_3p(packet_str *p, int size)
{
    timeval started;
    GET_TIME_OF_DAY(started);
    // Not even the header may be read before it is known to have arrived.
    if (size < TPSV_PACKET_HEADER_SIZE) {
        ++numInvalidMesg;
        ccst_printf("process_message_3p", "Dropped a packet of %d bytes: shorter than its header\n", size);
        return;
    }
    Incoming in{p,         p->from_id, p->from_group, p->to_id, p->to_group, p->message,
                p->len,    p->kind,    p->vers};
    // A client request is one only as it came from its connection (GSread says which);
    // the same kind from a peer or a local queue is refused: its words name no client.
    if (in.kind >= kFirstClientRequest && in.kind <= kLastClientRequest) {
        mon_client_entry *client = client_of_request(p);
        if (client == nullptr) {
            drop_invalid(in, "a client request that came from no client connection");
            return;
        }
        char name[40];
        print_imsg(583, progname, CurAdap, get_mon_msg_type(name, in.kind));
        handle_monitor(client, p, size);
        return;
    }
    if (in.len < 0 || in.len > TPSV_PACKET_MESSAGE_SIZE || in.len > size - TPSV_PACKET_HEADER_SIZE) {
        drop_invalid(in, "length beyond the bytes received");
        return;
    }

    char name[40];
    print_imsg(584, progname, CurAdap, get_daemon_msg_type(name, in.kind));
    if (p->status != Hb_Group_Stable && p->status != Hb_Group_Unstable) {
        drop_invalid(in, "group status outside 0..1");
        return;
    }
    other_gstatus = static_cast<Hb_Group_Status>(p->status);

    if (CurAdap < 0 || CurAdap >= TPSV_MAX_OFFSETS || (adapter_enabled[CurAdap] == 0 && in.kind != PING)) {
        CurAdap = 0;
        return;
    }
    server_state &s = am_group[CurAdap];
    if (adapter_enabled[CurAdap] != 0) {
        const int d = s.hb_direction == EUpStream ? EUpStream : EDownStream;
        GET_TIME_OF_DAY(Tcurtime);
        if (after_time(Tcurtime, s.Thbeat_send[d], s.Thbeat_send_interval))
            s.Thbeat_send[d] = Tcurtime;
    }
    if (!accepted(in))
        return;

    if (!handler_for(s, in.kind)(in)) {
        drop_invalid(in, "body does not hold what it claims");
        return;
    }

    timeval done;
    GET_TIME_OF_DAY(done);
    const timeval took = Timer_subtract_time(done, started);
    const server_state &now = am_group[CurAdap];
    if (Timer_is_sooner(now.Thbeat_send_interval, took))
        print_imsg(792, progname, CurAdap, static_cast<long>(took.tv_sec), static_cast<long>(took.tv_usec),
                   get_daemon_msg_type(name, in.kind));
}

void process_message_3p(packet_str *p)
{
    process_message_3p(p, TPSV_PACKET_SIZE);
}

void dispatch_loop_start_3p()
{
    for (CurAdap = 0; CurAdap < TPSV_MAX_OFFSETS; ++CurAdap) {
        server_state &s = am_group[CurAdap];
        clear_GSid_array(s.my_group);
        clear_GSid_array(s.last_group);
        timer_off(s.Tping);
        if (s.in_use != 0 && s.myself.address != UNKNOWN_IP_ADDR) {
            nim_control_start(CurAdap);
            adapter_enabled[CurAdap] = 0;
        }
    }
    for (CurAdap = 0; CurAdap < TPSV_MAX_OFFSETS; ++CurAdap)
        print_imsg(582, progname, CurAdap, static_cast<long>(CurAdap),
                   adapter_enabled[CurAdap] != 0 ? "Enabled" : "Disabled");
    CurAdap = 0;
    important_client_died = 0;
    if (tsRealm != 1)
        execute_simulate_death();
    nim_security_refresh_hb_timer_fct(nullptr);
}

void dispatch_batch_3p(packet_str **held)
{
    const timeval wait = get_wait_interval();
    timeval now;
    GET_TIME_OF_DAY(now);
    const timeval one_second = {1, 0};
    const timeval deadline = Timer_add_time(now, Timer_is_sooner(wait, one_second) ? wait : one_second);
    for (int iterations = 0;;) {
        ccst_free(*held);
        *held = nullptr;
        GET_TIME_OF_DAY(Tcurtime);
        int size = 0;
        *held = GSread(Hb_True, &size);
        if (*held != nullptr)
            process_message_3p(*held, size);
        GET_TIME_OF_DAY(now);
        if (++iterations >= 100 || !Timer_is_sooner(now, deadline))
            break;
    }
    // The check judges its timers by the time of its own pass: the last read may have
    // waited until the earliest timer fell due, and by the time from before that wait
    // the timer would wait one more batch (half a second at least) to be seen expired.
    GET_TIME_OF_DAY(Tcurtime);
    check_state_3p();
    nct_publish_pending(); // routes a held semaphore kept from their readers
}
