// Sending daemon packets. GSsend builds each packet whole in a block of its final size
// (header, body, room for the signature), so the module gets exactly the bytes of the
// datagram; a packet for one of the daemon's own adapters skips the network and waits
// in that network's local queue, unsigned, and so does our copy of a broadcast to our
// own subnet. The broadcasts are built from single sends.
#include <tpsv_assert.h>
#include <tpsv_errlog.h>
#include <tpsv_heartbeat_info.h>
#include <tpsv_local_queue.h>
#include <tpsv_nim_control.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <arpa/inet.h>
#include <string.h>

// PROCbroadcast sends to nonlocal targets once in this many proclaim cycles while the group is not
// stable; zero or less means on each of its cycles.
int cycle_mod = 4;
queue_str *client_messages = nullptr;

namespace {

// CurAdap can hold a value that names no network, so GSsend tests it here before using it as an
// index.
bool valid_offset(int o)
{
    return o >= 0 && o < TPSV_MAX_OFFSETS;
}

// The allocation test has to come first, since am_group[o] may be read only for an allocated
// entry.
bool in_use(int o)
{
    return am_group.is_entry_allocated(o) && am_group[o].in_use;
}

// A refused packet is the record of a failed internal check, but the daemon goes on
// (without the pause of a check that ends it).
Hb_Rc refuse(const char *what, int line)
{
    ccst_printf("GSsend", "Packet refused: %s\n", what);
    char detail[40];
    copy_to_field(detail, sizeof detail, RUNDIR);
    fc_eid_t eid;
    // line is the caller's __LINE__, so the error log points at the check in GSsend that refused
    // the packet, not at this helper. The detail field is passed with its full 40 bytes.
    print_errlog(__FILE_NAME__, line, "1.1", TS_ASSERT_EM, FFDC_ERROR, &eid, nullptr, 1, 40, detail);
    return Hb_Failure;
}

constexpr uint32_t kLoopbackMark = 0x7F000001u;

} // namespace

// The order of steps decides who gets what: routing requests leave first, then packets to our own
// adapters, and only then do the simulated-death and disabled-network checks apply. body is
// copied, so the caller keeps it. Hb_Success does not prove that a datagram left, because
// suppressed sends return it too.
Hb_Rc GSsend(const GSid_t &from_id, const GSgid_t &from_group, const GSid_t &to_id, const GSgid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers)
{
    // A null body makes an empty packet whatever len says, even a negative one, so this must
    // precede the range check.
    if (body == nullptr)
        len = 0;
    if (len < 0 || len > TPSV_PACKET_MESSAGE_SIZE)
        return refuse("len <= 9488", __LINE__);
    if (to_id.instance == 0)
        return refuse("to_id's instance word is not 0", __LINE__);
    const int overhead = secSigOverhead();
    const int size = TPSV_PACKET_HEADER_SIZE + len + overhead;
    void *block;
    cpp_malloc(&block, size, "GSsend");
    // Zeroing gives defined bytes to header fields not set below and to the signature's room,
    // which would otherwise carry old heap contents onto the network.
    memset(block, 0, static_cast<size_t>(size));
    packet_str *p = static_cast<packet_str *>(block);

    timeval now;
    GET_TIME_OF_DAY(now);
    p->kind = kind;
    p->origin.server.machinesId = machinesId;
    p->origin.server.machinesInst = get_outgoing_msg_instance_number(kind);
    p->vers = vers;
    p->len = len;
    p->from_id = from_id;
    p->from_group = from_group;
    p->to_id = to_id;
    p->to_group = to_group;
    p->status = status;
    if (len > 0)
        memcpy(p->message, body, static_cast<size_t>(len));
    // The sending time in seconds, cut to its low 32 bits.
    p->reserved = static_cast<uint32_t>(now.tv_sec);

    if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
        // from_id and to_id name the first hop; only the body travels, unsigned.
        const uint32_t hop = ADDRESS_OF_ID(from_id);
        // The loopback address is accepted in either byte order: on a little-endian host htonl
        // gives 0x0100007F, which differs from the mark.
        if (hop == kLoopbackMark || hop == htonl(INADDR_LOOPBACK)) {
            nim_send_msg_to_loopback(size, p);
        } else {
            // A hop that maps to no valid network sends nothing, yet the caller still gets
            // Hb_Success.
            const int o = address_to_network_offset(hop);
            if (valid_offset(o))
                nim_send_msg(am_group[o].myself.address, size, p, ADDRESS_OF_ID(to_id));
        }
        ccst_free(p);
        return Hb_Success;
    }

    // These values stay when from_id is not the address of an adapter in use. Otherwise the first
    // match supplies both; answer_other_instance reads fromOffset to pick the network for its
    // reply.
    p->origin.server.fromOffset = TPSV_NO_OFFSET;
    p->requestor = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (in_use(o) && ADDRESS_OF_ID(am_group[o].my_id) == ADDRESS_OF_ID(from_id)) {
            p->origin.server.fromOffset = o;
            p->requestor = am_group[o].myself.defined;
            break;
        }

    // This comes before the simulated-death and send_receive_enabled checks, so packets to
    // ourselves are delivered even when network sending is suppressed.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (adapter_enabled[o] && in_use(o) && ADDRESS_OF_ID(to_id) == ADDRESS_OF_ID(am_group[o].my_id)) {
            p->Treceive = to_wire_time(now);
            // The queue now holds the block, so this path must not free p as the others do. The
            // length leaves out the signature's room, which stays unused here.
            local_queue_insert(o, p, TPSV_PACKET_HEADER_SIZE + len);
            print_info_routine("GSsend", "Local Bypass for Adapter = %d being used during send\n", o);
            return Hb_Success;
        }

    // Suppressed sending is reported as success, so callers carry on as if the packet had gone out
    // and been lost.
    if (hbSimDeath || (valid_offset(CurAdap) && !send_receive_enabled[CurAdap])) {
        print_imsg(603, progname, static_cast<long>(CurAdap), static_cast<long>(CurAdap));
        ccst_free(p);
        return Hb_Success;
    }
    // A broadcast to our own subnet is ours too: its copy waits in the local queue, as a
    // packet to our own adapter does, since a datagram from our own address is refused.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        // The last test builds the subnet's broadcast address from our own: with an 8-bit host
        // part, host 3 gives host 255. The test before it keeps out an adapter whose own address
        // equals that value.
        if (adapter_enabled[o] && in_use(o) && ADDRESS_OF_ID(from_id) == ADDRESS_OF_ID(s.my_id) &&
            ADDRESS_OF_ID(to_id) != ADDRESS_OF_ID(s.my_id) &&
            ADDRESS_OF_ID(to_id) == ((ADDRESS_OF_ID(s.my_id) & s.subnet_mask) | s.broadcast_mask)) {
            void *copy;
            // The queue needs a block of its own, because p still goes to the network below and is
            // freed afterwards.
            cpp_malloc(&copy, TPSV_PACKET_HEADER_SIZE + len, "GSsend broadcast copy");
            memcpy(copy, p, static_cast<size_t>(TPSV_PACKET_HEADER_SIZE + len));
            static_cast<packet_str *>(copy)->Treceive = to_wire_time(now);
            local_queue_insert(o, static_cast<packet_str *>(copy), TPSV_PACKET_HEADER_SIZE + len);
            break;
        }
    }
    if (!secMesgEncryption(p)) {
        ccst_free(p);
        return Hb_Failure;
    }
    // Heartbeat details and bookkeeping belong to the current network, so they are skipped when
    // CurAdap names none. Heartbeats delivered locally or suppressed have returned earlier and are
    // not noted.
    if (kind == HEART_BEAT && valid_offset(CurAdap)) {
        fill_heartbeat_info(CurAdap, p);
        main_thread_sending_a_heartbeat(CurAdap);
    }
    // size counts the signature's room, which realm mode fills and counts in len.
    const Hb_Rc rc = nim_send_msg(ADDRESS_OF_ID(from_id), size, p, ADDRESS_OF_ID(to_id));
    ccst_free(p);
    return rc == Hb_Success ? Hb_Success : Hb_Failure;
}

// Picks one relay, the mayor, per subnet: the first listed id of that subnet. Ids on subnets A, B,
// A give last_address 1, with the first and second ids as mayors. An empty list leaves
// last_address at -1, so loops over the result do nothing.
void get_broadcast_list(const GSid_array &list, broadcast_list &out)
{
    out.last_address = -1;
    for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i) {
        const uint32_t subnet = SUBNET_OF_ID(list.id[i]);
        bool known = false;
        for (int k = 0; k <= out.last_address && !known; ++k)
            known = out.subnet[k] == subnet;
        if (known)
            continue;
        ++out.last_address;
        out.subnet[out.last_address] = subnet;
        out.mayor[out.last_address] = list.id[i];
    }
}

namespace {

// COMMIT: one COMMIT_BROADCAST per subnet, recorded for the acknowledgements, then the
// COMMIT to the leader itself; inside the node reachability grace the body carries the
// grace that remains.
void broadcast_commit(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, const char *body, int len,
                      Hb_Group_Status status)
{
    server_state &s = am_group[CurAdap];
    const timeval now = Tcurtime;
    char *extended = nullptr;
    // There are three cases: a grace that is unset or over is switched off, a running one extends
    // the body, and one whose start lies later than now leaves both timer and body alone.
    if (!timer_is_set(s.Treach_grace) || after_time(now, s.Treach_grace, s.Treach_grace_interval)) {
        timer_off(s.Treach_grace);
    } else if (!sooner(now, s.Treach_grace)) {
        print_imsg(683, progname, static_cast<long>(CurAdap), "Node Reachability Grace Interval",
                   static_cast<long>(s.Treach_grace_interval.tv_sec), static_cast<long>(s.Treach_grace_interval.tv_usec));
        // What is left is the interval minus the time since the start: 60 seconds with 45 elapsed
        // leaves 15.
        const timeval remaining = subtract_time(s.Treach_grace_interval, subtract_time(now, s.Treach_grace));
        const int base = body != nullptr && len > 0 ? len : 0;
        void *block;
        cpp_malloc(&block, base + static_cast<int>(sizeof(grace_interval_aux)), "commit grace");
        extended = static_cast<char *>(block);
        if (base > 0)
            memcpy(extended, body, static_cast<size_t>(base));
        grace_interval_aux aux;
        aux.head.type = GRACE_INTERVAL;
        aux.head.len = sizeof aux;
        aux.remaining = to_wire_time(remaining);
        // The record follows the caller's body directly, at an offset that need not be aligned,
        // hence the copy by bytes. The enlarged len must still pass GSsend's limit.
        memcpy(extended + base, &aux, sizeof aux);
        body = extended;
        len = base + static_cast<int>(sizeof aux);
    }

    static broadcast_list bl; // 16 KB: kept off the stack
    get_broadcast_list(list, bl);
    // The list and the leader's identity are kept in the network's state because the
    // acknowledgements arrive after this call has returned.
    copy_GSid_array(list, s.commit_broadcast_group);
    s.commit_broadcast_leader_id = from_id;
    s.commit_broadcast_leader_gid = group;
    s.commit_broadcast_leader_gstatus = status;
    for (int i = 0; i <= bl.last_address; ++i) {
        s.commit_broadcast_rec[i] = {bl.mayor[i], 0, 0, 1};
        GSsend(from_id, group, bl.mayor[i], group, COMMIT_BROADCAST, body, len, status, s.CommitBcastVersion);
    }
    // This counts subnets, not members: five members on two subnets give 2. Results of GSsend are
    // not looked at, so a failed send is counted as well.
    s.commit_broadcast_num_sent = bl.last_address + 1;
    s.commit_broadcast_num_recvd = 0;
    GET_TIME_OF_DAY(s.Tcommitbroadcastack);
    GSsend(from_id, group, s.my_id, group, COMMIT, body, len, status, s.CommitBcastVersion);
    // Freeing is possible at once, as GSsend copied the body into its own blocks.
    ccst_free(extended);
}

} // namespace

// Maps the requested kind to the kind and version put on the wire, then sends to the mayors or to
// each listed id. Results of the single sends are dropped. CurAdap must name a valid network.
void GSbroadcast(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, int kind, const char *body,
                 int len, Hb_Group_Status status)
{
    const server_state &s = am_group[CurAdap];
    int sent_kind;
    version_t vers;
    bool per_subnet = false;
    switch (kind) {
    case DISSOLVE_GROUP: sent_kind = DISSOLVE_GROUP; vers = s.CurrentVersion; break;
    case GROUP_PROCLAIM: sent_kind = GROUP_PROCLAIM; vers = version; break;
    // Connectivity travels in two stages: one GROUP_CONNECTIVITY_BROADCAST per subnet to its
    // mayor, while GROUP_CONNECTIVITY_FORWARD below goes to the listed ids as plain
    // GROUP_CONNECTIVITY.
    case GROUP_CONNECTIVITY: sent_kind = GROUP_CONNECTIVITY_BROADCAST; vers = s.CurrentVersion; per_subnet = true; break;
    case PING: sent_kind = PING; vers = version; break;
    case ADAPTER_CONFIGURATION:
        // To each target itself, not through a mayor of its subnet: a receiver takes an
        // adapter's address only from the adapter's own node, which a relay would hide.
        sent_kind = ADAPTER_CONFIGURATION;
        vers = s.CurrentVersion;
        break;
    case GROUP_CONNECTIVITY_FORWARD: sent_kind = GROUP_CONNECTIVITY; vers = s.forwardVersion; break;
    case COMMIT:
        broadcast_commit(from_id, group, list, body, len, status);
        return;
    default: {
        char name[40];
        print_error("GSbroadcast", 16, progname, static_cast<long>(CurAdap), get_daemon_msg_type(name, kind));
        return;
    }
    }
    if (per_subnet) {
        static broadcast_list bl;
        get_broadcast_list(list, bl);
        for (int i = 0; i <= bl.last_address; ++i)
            GSsend(from_id, group, bl.mayor[i], group, sent_kind, body, len, status, vers);
    } else {
        for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i)
            GSsend(from_id, group, list.id[i], group, sent_kind, body, len, status, vers);
    }
}

// Proclaims this adapter to the ids in two tables, either of which may be null. kind applies to
// the local sends; the nonlocal ones go out as GROUP_PROCLAIM. CurAdap must name a valid network.
void PROCbroadcast(int kind, H_table_str *local, H_table_str *nonlocal, int force)
{
    server_state &s = am_group[CurAdap];
    const int local_n = local != nullptr ? Hash_entries(local) : 0;
    const int nonlocal_n = nonlocal != nullptr ? Hash_entries(nonlocal) : 0;
    if (local_n == 0 && nonlocal_n == 0)
        return;
    // Without force, nothing is sent once the group has one member more than all_nodes has
    // entries: last_node 2 means three entries, matched by a group of four with last_id 3.
    if (!force && s.my_group.last_id + 1 == s.all_nodes.last_node + 2)
        return;

    // The proclaimer's id and group as a two-id list head, then (IP) its node record.
    char body[4 + 2 * sizeof(GSid_t) + sizeof(external_ccst_node)];
    // This is the index of the last id, not a count, so 1 announces two ids. They fill bytes 4 to
    // 19, and the node record starts at 20.
    const int32_t last = 1;
    memcpy(body, &last, 4);
    memcpy(body + 4, &s.my_id, sizeof(GSid_t));
    memcpy(body + 12, &s.my_gid, sizeof(GSid_t));
    int len = 20;
    if (s.nonIpFlag == 0) {
        external_ccst_node ext;
        node_t_internal_to_external(&s.myself, &ext);
        memcpy(body + 20, &ext, sizeof ext);
        len += static_cast<int>(sizeof ext);
    }

    // Zero means the nonlocal targets are due. With cycle_mod 4 an unstable group reaches them in
    // cycles 0, 4 and 8; a stable group does so each time.
    int nonlocal_turn;
    if (local_n > 0 && nonlocal_n == 0)
        nonlocal_turn = 1;
    else if (s.my_gstatus == Hb_Group_Stable)
        nonlocal_turn = 0;
    else
        nonlocal_turn = cycle_mod > 0 ? s.proclaim_cycle % cycle_mod : 0;

    const GSgid_t no_group = {0, 0};
    if (local_n > 0) {
        // The room for a broadcast body, rounded down to a multiple of 4: an MTU of 1500 gives
        // 1374, then 1372. A body of that length or more goes out as single sends instead.
        const long limit = (static_cast<long>(s.mtu_size) - 126) & ~3L;
        if (s.broadcast_capable && len < limit) {
            const GSid_t bcast = {(ADDRESS_OF_ID(s.my_id) & s.subnet_mask) | s.broadcast_mask, s.my_id.instance};
            GSsend(s.my_id, s.my_gid, bcast, no_group, kind, body, len, s.my_gstatus, version);
            // A subnet broadcast does not reach nonlocal targets, so node 0's adapter, if listed
            // among them, gets its own copy even in cycles when their turn is not due.
            const uint32_t node0 = lookup_adapter_address(0, CurAdap);
            if (node0 != UNKNOWN_IP_ADDR && nonlocal != nullptr)
                if (const GSid_t *id = static_cast<const GSid_t *>(Hash_search(node0, nonlocal)))
                    GSsend(s.my_id, s.my_gid, *id, no_group, kind, body, len, s.my_gstatus, version);
        } else {
            H_cursor_str c;
            for (void *o = Hash_first(local, &c); o != nullptr; o = Hash_next(local, &c))
                GSsend(s.my_id, s.my_gid, *static_cast<const GSid_t *>(o), no_group, kind, body, len, s.my_gstatus,
                       version);
        }
    }
    if (nonlocal_turn == 0 && nonlocal_n > 0) {
        static GSid_array targets;
        clear_GSid_array(targets);
        H_cursor_str c;
        for (void *o = Hash_first(nonlocal, &c); o != nullptr; o = Hash_next(nonlocal, &c)) {
            // Checked before adding, so the static array cannot be overrun by a table larger than
            // a group.
            TPSV_ASSERT(targets.last_id + 1 < TPSV_MAX_GROUP);
            add_id_to_GSid_array(targets, *static_cast<const GSid_t *>(o));
        }
        GSbroadcast(s.my_id, s.my_gid, targets, GROUP_PROCLAIM, body, len, s.my_gstatus);
    }
    // Calls that returned early do not advance the cycle, so the nonlocal turn counts actual
    // proclaims.
    ++s.proclaim_cycle;
}
