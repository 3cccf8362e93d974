// Group connectivity: the leader's message of what its table knows of its members'
// nodes, its receipt, and its relaying into the other networks' groups. A sequence
// number per AMG ends repeated messages, the duplicate cache relays each (group,
// serial) once, and only the lowest- and highest-numbered common nodes relay into a
// group. The message is built in a work area for 520 entries and packed into the
// packet body; one that cannot fit is logged and not sent.
#include <tpsv_connectivity.h>

#include <string.h>

#include <vector>

#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_timers.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include "tpsv_conn_internal.h"

using namespace tpsv_conn;

// Builds, sends, relays and applies the messages in which a group leader tells what its table
// holds of its members' networks. The sender walks its group, collects the entries in
// gcm_send_area and broadcasts their packed form. The receiver checks the body, drops repeats,
// relays the body and only then changes its own table through nct. Both sides work on the network
// in CurAdap, which has to be set before the call. The table update may already have been opened
// by a node connectivity message, and the two share nct_update_started to tell.
gcm_work gcm_send_area;

namespace {

char packed_body[TPSV_PACKET_MESSAGE_SIZE];

void debug_entries(const char *body)
{
    if (!print_debug_flag)
        return;
    // Copied out with memcpy because body is a plain byte buffer with no promised alignment for a
    // 32-bit read.
    int32_t count;
    memcpy(&count, body + 8, 4);
    int at = GCM_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        gcm_entry e;
        const int size = gcm_read_entry(body, at, e);
        print_imsg(641, progname, static_cast<long>(CurAdap), static_cast<long>(e.adapter_index), print_GSid(e.group_id));
        print_imsg(642);
        const auto *raw = reinterpret_cast<const unsigned char *>(body + at + GCM_PACKED_HEAD_SIZE);
        // A packed entry keeps a count in the last byte of its head, just before raw, and each
        // counted item takes two bytes: a count of 3 prints 6 bytes.
        const int bytes = e.packed ? 2 * raw[-1] : MAX_GCM_NODE_ENTRIES;
        for (int b = 0; b < bytes; ++b)
            print_imsg(643, static_cast<long>(raw[b]));
        print_imsg(612);
        at += size;
    }
}

// What this daemon knows of its own adapter k, against which an entry about this node
// is checked (the self check of a received entry).
bool own_state_matches(int k, const GSid_t &e)
{
    const server_state &s = am_group[k];
    if (!adapter_enabled[k])
        return e.address == DISABLED_IP_ADDR;
    // last_id is the index of the last member, so a value above 0 means at least two members. A
    // group of one is recorded under the disabled address, which is why the last return expects
    // that.
    if (s.my_group.last_id > 0)
        return SAME(e, s.my_gid);
    return e.address == DISABLED_IP_ADDR;
}

// Stricter than own_state_matches: the instance has to agree as well, and an enabled adapter must
// be in a stable group. With an own instance of 7, a disabled entry of instance 6 passes the first
// check, so it can be applied, but fails this one, so it does not count as a receipt.
bool own_state_ok(int k, const GSid_t &e)
{
    const server_state &s = am_group[k];
    const GSid_t disabled = {DISABLED_IP_ADDR, s.my_gid.instance};
    if (!adapter_enabled[k])
        return s.myself.address != UNKNOWN_IP_ADDR && SAME(e, disabled);
    if (s.my_gstatus != Hb_Group_Stable)
        return false;
    return SAME(e, s.my_gid) || (s.my_group.last_id == 0 && SAME(e, disabled));
}

} // namespace

void send_group_connectivity()
{
    server_state &s = am_group[CurAdap];
    s.Tgroupconnectivity = now();
    // The wait grows by one second a send. From 4 seconds with a limit of 10 it becomes 5, 6 and
    // so on up to 10, and then stays there.
    if (sooner(s.TcurrentGroupconnectivity_interval, s.Tgroupconnectivity_interval))
        s.TcurrentGroupconnectivity_interval.tv_sec += 1;
    gcm_work &w = gcm_send_area;
    // The serial number is used up here, even if the message turns out too long and is not sent.
    gcm_start(w, s.group_connectivity_sn++, s.my_id, s.my_gid);
    bool full = false;
    for (int i = 0; i <= s.my_group.last_id && !full; ++i) {
        const int node = get_node_number(s.my_group.id[i], CurAdap);
        if (node == CCST_INVALID_NODE_NUMBER)
            continue;
        for (int k = 0; k < TPSV_MAX_OFFSETS; ++k) {
            Hb_aid amg;
            nct->node_adapter_number_to_amg(node, k, amg);
            // Nothing is told of a network on which this daemon's own group is still changing.
            if (adapter_enabled[k] && am_group[k].my_gstatus == Hb_Group_Unstable)
                continue;
            // Of the other networks only disabled adapters are told. A member's real group there
            // is left out, since that group's leader tells it on its own network.
            if (k != CurAdap && amg.amg_id.address != DISABLED_IP_ADDR)
                continue;
            if (amg.amg_id.address == UNKNOWN_IP_ADDR)
                continue;
            // A refusal means the work area is full. Both loops end, and the entries collected so
            // far are still packed and sent.
            if (!gcm_add_node(w, amg.amg_id, k, node)) {
                full = true;
                break;
            }
        }
    }
    if (full)
        ccst_printf("send_group_connectivity", "More than %d groups: the rest is left out\n", MAX_GROUPS_ACCESSIBLE);
    const int len = gcm_pack(w, packed_body, TPSV_PACKET_MESSAGE_SIZE);
    if (len > TPSV_PACKET_MESSAGE_SIZE) {
        ccst_printf("send_group_connectivity", "Group connectivity of %d groups takes %d bytes, more than %d: not sent\n",
                    w.msg.group_count, len, TPSV_PACKET_MESSAGE_SIZE);
        return;
    }
    debug_entries(packed_body);
    GSbroadcast(s.my_id, s.my_gid, s.my_group, GROUP_CONNECTIVITY, packed_body, len, s.my_gstatus);
}

// Brings the timers in line with the adapter's present role. A leader goes back to the 4-second
// interval, but while its timer runs the serial number carries on: receivers ignore a number that
// is not above the one they have stored.
void increase_GCM_send_freq()
{
    server_state &s = am_group[CurAdap];
    if (s.my_gstatus == Hb_Group_Unstable) {
        timer_off(s.Tnodeconnectivity);
        timer_off(s.Tgroupconnectivity);
    } else if (!s.i_am_the_leader) {
        timer_off(s.Tgroupconnectivity);
    } else {
        s.TcurrentGroupconnectivity_interval = {4, 0};
        if (!timer_is_set(s.Tgroupconnectivity)) {
            s.Tgroupconnectivity = now();
            s.group_connectivity_sn = 1;
        }
    }
}

// True when the entry names at least one node that the table already places in this daemon's own
// group on that network. A disabled adapter or a group missing from the table gives false.
bool common_nodes_in_AMG(const gcm_entry &entry)
{
    const int k = entry.adapter_index;
    Hb_node_list mine(TPSV_MAX_NODES);
    if (!adapter_enabled[k] || !nct->amg_to_nodes(Hb_aid(am_group[k].my_gid), mine))
        return false;
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (bit_isset(entry.nodes, n) && mine.is_set(static_cast<unsigned>(n)))
            return true;
    return false;
}

void forward_message(const GSid_t &, const GSid_t &, const char *body, int len)
{
    const server_state &cur = am_group[CurAdap];
    const int m = am_group[CurAdap].myself.number;
    std::vector<bool> in_group(TPSV_MAX_NODES, false), sent(TPSV_MAX_NODES, false);
    // Marks the nodes that the sender's network already reaches, so that they are not sent a
    // second copy below.
    for (int i = 0; i <= cur.my_group.last_id; ++i) {
        const int n = get_node_number(cur.my_group.id[i], CurAdap);
        if (n == CCST_INVALID_NODE_NUMBER)
            print_error("forward_message", 67, progname, static_cast<long>(CurAdap), print_GSid(cur.my_group.id[i]));
        else
            in_group[n] = true;
    }
    static GSid_array destinations;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (o == CurAdap || !adapter_enabled[o])
            continue;
        const server_state &s = am_group[o];
        clear_GSid_array(destinations);
        bool lower = false, higher = false;
        for (int i = 0; i <= s.my_group.last_id; ++i) {
            const int n = get_node_number(s.my_group.id[i], o);
            if (n == CCST_INVALID_NODE_NUMBER) {
                print_error("forward_message", 68, progname, static_cast<long>(CurAdap), print_GSid(s.my_group.id[i]),
                            static_cast<long>(o));
                continue;
            }
            lower |= in_group[n] && n < m;
            higher |= in_group[n] && n > m;
            // With nodes 1, 3, 5, 7 here and 3, 5, 7, 9 on network o, node 5 finds 3 below and 7
            // above and stays silent, while 3 and 7 each relay to 9. Destinations gathered before
            // this was known must be cleared, or they would still be sent to.
            if (lower && higher) { // a common node on either side of this one relays
                clear_GSid_array(destinations);
                break;
            }
            // A node reached through an earlier network in this call is left out, so one daemon
            // sends it a single copy even if they share several networks.
            if (!in_group[n] && !sent[n])
                add_id_to_GSid_array(destinations, s.my_group.id[i]);
        }
        if (GSid_array_is_empty(destinations))
            continue;
        am_group[CurAdap].forwardVersion = s.CurrentVersion;
        for (int i = 0; i <= destinations.last_id; ++i)
            sent[get_node_number(destinations.id[i], o)] = true;
        GSbroadcast(s.my_id, s.my_gid, destinations, GROUP_CONNECTIVITY_FORWARD, body, len, other_gstatus);
    }
}

void handle_group_connectivity(const char *body, int len, const GSid_t &from_group)
{
    // Must come first: the code below trusts the header's group_count and msg_len and walks the
    // entries without comparing against len again.
    if (!gcm_check(body, len)) {
        drop_invalid("handle_group_connectivity", len);
        return;
    }
    group_connections head;
    memcpy(&head, body, GCM_HEADER_SIZE);
    const GSid_t leader = head.group_leader, gid = head.group_id;
    // A relayed message arrives from a group other than the one it describes. It can change the
    // table, but it is no receipt for this node's reports, so own stays -1.
    const bool forwarded = !SAME(from_group, gid);
    server_state &cur = am_group[CurAdap];
    if (!forwarded && (cur.committing_client || cur.committing_leader))
        return;
    bool seen_me[TPSV_MAX_OFFSETS] = {}, ok[TPSV_MAX_OFFSETS] = {};
    int own = -1;
    for (int o = 0; o < TPSV_MAX_OFFSETS && !forwarded; ++o)
        if (SAME(am_group[o].my_gid, gid)) {
            own = o;
            break;
        }
    print_imsg(607, progname, static_cast<long>(CurAdap), static_cast<long>(head.serial_number), print_GSid(leader),
               print_GSid(gid));
    uint32_t stored;
    // With 7 stored, serial 7 is dropped and 8 goes on. A group that the table does not know yet
    // has no stored number and passes.
    if (nct->validate_amg(Hb_aid(gid)) && nct->get_amg_sequence_number(Hb_aid(gid), stored) &&
        stored >= head.serial_number)
        return;
    if (!have_we_seen_this_GCM(gid, head.serial_number))
        forward_message(leader, gid, body, head.msg_len);
    debug_entries(body);

    int at = GCM_HEADER_SIZE;
    static gcm_entry e;
    for (int i = 0; i < head.group_count; ++i) {
        at += gcm_read_entry(body, at, e);
        const int k = e.adapter_index;
        if (adapter_enabled[k] && am_group[k].my_gstatus == Hb_Group_Unstable)
            continue;
        if (e.group_id.address == DISABLED_IP_ADDR)
            print_imsg(609, progname, static_cast<long>(CurAdap), static_cast<long>(k));
        else
            print_imsg(608, progname, static_cast<long>(CurAdap), static_cast<long>(k), print_GSid(e.group_id));
        if (forwarded && common_nodes_in_AMG(e)) {
            print_imsg(612);
            continue;
        }
        const bool has_me = my_node_number < TPSV_MAX_NODES && bit_isset(e.nodes, my_node_number);
        // The entry lists this node under a group it is not in, so it is outdated and skipped
        // whole, for the other nodes too. seen_me stays false, which can lead to a new report
        // below.
        if (!own_state_matches(k, e.group_id) && has_me) {
            print_imsg(612);
            continue;
        }
        for (int n = 0; n < TPSV_MAX_NODES; ++n) {
            if (!bit_isset(e.nodes, n))
                continue;
            if (n == my_node_number) {
                seen_me[k] = true;
                ok[k] = own_state_ok(k, e.group_id);
            }
            Hb_aid c;
            if (!nct->node_adapter_number_to_amg(n, k, c)) // a node or network not in the table
                continue;
            if (c == Hb_aid(e.group_id)) {
                print_imsg(610, static_cast<long>(n));
                continue;
            }
            const bool special = e.group_id.address == DISABLED_IP_ADDR || e.group_id.address == UNKNOWN_IP_ADDR;
            // A group id carries an adapter's address, so it is accepted only if that address is
            // configured on network k. The two special addresses belong to no adapter and skip the
            // lookup.
            if (!special && lookup_node_number(k, e.group_id.address) < 0) {
                ccst_printf("handle_group_connectivity", "Got msg with unknown group id %s\n", print_GSid(e.group_id));
                continue;
            }
            // Opened at the first real difference, so a message that only confirms the table
            // starts no update.
            if (!nct_update_started) {
                nct->start_update();
                nct_update_started = 1;
            }
            print_imsg(611, static_cast<long>(n));
            if (!nct->modify_node(n, e.group_id, k))
                ccst_printf("handle_group_connectivity", "Group %s is known on another network than %d\n",
                            print_GSid(e.group_id), k);
        }
        print_imsg(612);
    }

    if (own >= 0) {
        // Judges the networks for which the message did not list this node. Silence is fine for
        // another network where this adapter is in a larger or changing group, and for an adapter
        // with no known address. It is not fine for the own network when stable, a lone adapter
        // elsewhere, or a disabled adapter with an address: those should have been listed.
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (seen_me[o])
                continue;
            const server_state &s = am_group[o];
            if (adapter_enabled[o] && (s.my_gstatus == Hb_Group_Unstable || s.my_group.last_id > 0) && o != own)
                ok[o] = true;
            if (adapter_enabled[o] && s.my_gstatus == Hb_Group_Unstable)
                ok[o] = true;
            if (!adapter_enabled[o] && s.myself.address == UNKNOWN_IP_ADDR)
                ok[o] = true;
        }
        bool all = true;
        for (bool b : ok)
            all &= b;
        // Agreement on every network ends this node's reporting to that leader; one mismatch is
        // enough to send reports again.
        if (all) {
            if (timer_is_set(am_group[own].Tnodeconnectivity)) {
                timer_off(am_group[own].Tnodeconnectivity);
                print_imsg(728, progname, static_cast<long>(own), static_cast<long>(own));
            }
        } else {
            send_due_node_connectivity();
        }
    }
    // Stored only after the entries were handled, so a message refused during a commit can still
    // be accepted when it is repeated.
    nct->set_amg_sequence_number(Hb_aid(gid), head.serial_number);
    // Also ends an update left open by handle_node_connectivity, even if this message changed
    // nothing itself.
    if (nct_update_started) {
        nct->end_update();
        nct_update_started = 0;
        arm_reachability(false);
    }
}

void handle_group_connectivity(group_connections *body, int len, const GSid_t &from_group)
{
    handle_group_connectivity(reinterpret_cast<const char *>(body), len, from_group);
}
