// Daemon routing of a client's message: the body is read against the bytes received, the
// destinations are routed along the connectivity table, grouped by first hop, and sent as
// relays to the daemons on the way or as the final datagram to the destination's port.
// A relay runs as root and sends from the daemons' addresses, so it reaches only the
// reliable messaging layer's ports, comes only from a member of the group it arrived
// in, and reaches this node's own loopback only when a non-IP hop asked for it.
#include <tpsv_routing.h>

#include <stdio.h>
#include <string.h>

#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_messaging.h>
#include <tpsv_nct.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refusals.h>
#include <tpsv_state.h>

namespace {

constexpr uint32_t kMarkWord = 0xDEADBEEFu;

int32_t word_at(const char *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The working record of one destination during a routing pass.
struct Destination {
    bool done;
    int node;
    Hb_Source_Route route;
    uint16_t length;
};

// One pass's state: kept off the stack (2048 destinations, a body of up to ~18 kB).
daemon_routing_hdr g_hdr;
dr_prm_message g_msg;
Destination g_dest[DR_MAX_DEST_NODES];
int g_indexes[DR_MAX_DEST_NODES];
char g_buffer[DR_BODY_FIXED_SIZE + 4 * DR_MAX_DEST_NODES + DR_MAX_PRM_MESSAGE];

GSid_t hop_id(uint32_t hop)
{
    return {hop, kMarkWord};
}

void prepare_and_send_daemon_routing_msg(int count, const int *indexes, uint32_t first_hop)
{
    const int len = pack_daemon_routing_body(g_hdr, count, indexes, g_msg, g_buffer);
    int k = -1;
    for (int o = 0; o < TPSV_MAX_OFFSETS && k < 0; ++o) {
        server_state &s = am_group[o];
        if (s.in_use && s.myself.address != UNKNOWN_IP_ADDR && adapter_enabled[o] &&
            adapter_is_in_GSid_array(s.my_group, hop_id(first_hop)))
            k = o;
    }
    if (k < 0) {
        print_error("prepare_and_send_daemon_routing_msg", 244, progname, CurAdap, print_GSid(hop_id(first_hop)));
        return;
    }
    server_state &s = am_group[k];
    if (OLDER_VERSION(s.CurrentVersion, Dallowin2)) {
        print_imsg(795, progname, CurAdap, print_GSid(hop_id(first_hop)));
        return;
    }
    const int saved = CurAdap;
    CurAdap = k;
    print_imsg(796, progname, CurAdap, print_GSid(hop_id(first_hop)));
    static list_of_nodes chosen;
    chosen.num_nodes = count;
    for (int i = 0; i < count; ++i)
        chosen.list[i] = g_hdr.dest_nodes.list[indexes[i]];
    print_DR_dest_nodes(chosen);
    GSsend(s.my_id, s.my_gid, hop_id(first_hop), s.my_gid, DAEMON_ROUTING_MESSAGE, g_buffer, len, s.my_gstatus,
           s.CurrentVersion);
    CurAdap = saved;
}

void refuse_destination(int node, int port, const char *why)
{
    long left_out = 0;
    if (!tpsv_refusal_may_log(TPSV_REFUSED_RELAY, static_cast<uint32_t>(port) << 16 | static_cast<uint32_t>(node),
                              left_out))
        return;
    print_error("send_daemon_routing_message", 242, progname, CurAdap, node, port);
    if (why != nullptr)
        ccst_printf("send_daemon_routing_message", "(%s)\n", why);
    tpsv_refusal_left_out("send_daemon_routing_message", left_out);
}

void prepare_and_send_daemon_routing_msg_to_prm(int index, uint32_t first_hop)
{
    const int dest = g_hdr.dest_nodes.list[index];
    if (is_non_IP_addr(first_hop, dest)) {
        // A serial hop carries no datagram: the daemon there delivers it.
        prepare_and_send_daemon_routing_msg(1, &index, first_hop);
        return;
    }
    if (dest == static_cast<int>(lookup_my_node_number()) && first_hop != HB_LOOPBACK_MARK) {
        // Only the loopback hop reaches this node itself; a table that says otherwise must
        // not end the daemon on a client's request, nor send our own datagram away.
        refuse_destination(dest, g_hdr.port_number, "no loopback route to this node");
        return;
    }
    print_imsg(797, progname, CurAdap, print_GSid(hop_id(first_hop)), dest);
    const server_state &s0 = am_group[0];
    const GSid_t port_group = {static_cast<uint32_t>(g_hdr.port_number), kMarkWord};
    GSsend(hop_id(first_hop), port_group, hop_id(first_hop), port_group, DAEMON_ROUTING_PRM_MESSAGE, g_msg.msg,
           g_msg.size, s0.my_gstatus, s0.CurrentVersion);
}

// Where a body came from: a local client (root), or a relay that arrived on a network.
struct Origin {
    bool client;
    int arrival; // the network offset of a relay
};

void route_body(const char *body, int len, Origin origin)
{
    int bad = 0;
    const DrBodyError error = read_daemon_routing_body(body, len, g_hdr, g_msg, bad);
    print_imsg(793, progname, CurAdap, len >= 12 ? word_at(body) : 0, len >= 12 ? word_at(body + 4) : 0,
               len >= 12 ? word_at(body + 8) : 0);
    if (error == DrBodyError::num_nodes) {
        print_error("send_daemon_routing_message", 245, progname, CurAdap, bad);
        ++numInvalidMesg;
        return;
    }
    print_DR_dest_nodes(g_hdr.dest_nodes);
    if (error != DrBodyError::none) {
        if (error == DrBodyError::node)
            print_error("send_daemon_routing_message", 246, progname, CurAdap, bad);
        else
            print_error("send_daemon_routing_message", 247, progname, CurAdap, bad);
        ++numInvalidMesg;
        return;
    }
    if (g_hdr.ttl < 1) {
        print_error("send_daemon_routing_message", 241, progname, CurAdap, g_hdr.port_number,
                    g_hdr.dest_nodes.list[0]);
        return;
    }
    --g_hdr.ttl;
    if (g_hdr.daemon_routing_version != DAEMON_ROUTING_VERSION) {
        print_imsg(798, progname, CurAdap, g_hdr.port_number, g_hdr.ttl, g_hdr.daemon_routing_version,
                   DAEMON_ROUTING_VERSION);
        print_DR_dest_nodes(g_hdr.dest_nodes);
        return;
    }
    const int n = g_hdr.dest_nodes.num_nodes;
    const int me = lookup_my_node_number();
    const bool port_refused = !routing_port_allowed(g_hdr.port_number);
    // A relay from an IP network names this node only when forged: its sender would have
    // sent the datagram itself. Over a non-IP hop the daemon here is the last one.
    const bool self_refused =
        !origin.client && !(origin.arrival >= 0 && origin.arrival < TPSV_MAX_OFFSETS && am_group[origin.arrival].nonIpFlag);
    for (int i = 0; i < n; ++i) {
        Destination &d = g_dest[i];
        d.node = g_hdr.dest_nodes.list[i];
        int hops = 0;
        const char *why = port_refused ? "a port the reliable messaging layer does not use"
                          : (self_refused && d.node == me) ? "this node, named by a relay from an IP network"
                                                           : nullptr;
        // A route too long for a source route comes back empty: there is no first hop.
        d.done = why != nullptr || !tpsv_nct_route(me, d.node, d.route, hops) || hops < 1;
        d.length = static_cast<uint16_t>(hops);
        if (d.done)
            refuse_destination(d.node, g_hdr.port_number, why);
    }
    for (int first = 0; first < n; ++first) {
        if (g_dest[first].done)
            continue;
        const uint32_t hop = g_dest[first].route.address[0];
        int count = 0;
        for (int j = first; j < n; ++j)
            if (!g_dest[j].done && g_dest[j].route.address[0] == hop) {
                g_dest[j].done = true;
                g_indexes[count++] = j;
            }
        if (count == 1 && g_dest[first].length < 2)
            prepare_and_send_daemon_routing_msg_to_prm(first, hop);
        else
            prepare_and_send_daemon_routing_msg(count, g_indexes, hop);
    }
}

} // namespace

DrBodyError read_daemon_routing_body(const char *body, int len, daemon_routing_hdr &hdr, dr_prm_message &msg,
                                     int &bad)
{
    bad = 0;
    if (body == nullptr || len < static_cast<int>(sizeof(daemon_routing_fixed))) {
        hdr.dest_nodes.num_nodes = 0;
        return DrBodyError::num_nodes;
    }
    daemon_routing_fixed f;
    memcpy(&f, body, sizeof f);
    hdr.port_number = f.port_number;
    hdr.ttl = f.ttl;
    hdr.daemon_routing_version = f.daemon_routing_version;
    memcpy(hdr.expansion, f.expansion, sizeof hdr.expansion);
    hdr.dest_nodes.num_nodes = 0;
    if (f.num_nodes < 1 || f.num_nodes > DR_MAX_DEST_NODES ||
        daemon_routing_body_size(f.num_nodes, 0) > len) {
        bad = f.num_nodes;
        return DrBodyError::num_nodes;
    }
    hdr.dest_nodes.num_nodes = f.num_nodes;
    memcpy(hdr.dest_nodes.list, body + sizeof f, 4 * static_cast<size_t>(f.num_nodes));
    for (int i = 0; i < f.num_nodes; ++i)
        if (hdr.dest_nodes.list[i] < 0 || hdr.dest_nodes.list[i] > DR_MAX_DEST_NODES) {
            bad = hdr.dest_nodes.list[i];
            return DrBodyError::node;
        }
    const int at = static_cast<int>(sizeof f) + 4 * f.num_nodes;
    msg.size = word_at(body + at);
    if (msg.size < 1 || msg.size > DR_MAX_PRM_MESSAGE || daemon_routing_body_size(f.num_nodes, msg.size) > len) {
        bad = msg.size;
        return DrBodyError::size;
    }
    memcpy(msg.msg, body + at + 4, static_cast<size_t>(msg.size));
    return DrBodyError::none;
}

int pack_daemon_routing_body(const daemon_routing_hdr &hdr, int count, const int *indexes, const dr_prm_message &msg,
                             char *out)
{
    daemon_routing_fixed f;
    f.port_number = hdr.port_number;
    f.ttl = hdr.ttl;
    f.daemon_routing_version = hdr.daemon_routing_version;
    memcpy(f.expansion, hdr.expansion, sizeof f.expansion);
    f.num_nodes = count;
    memcpy(out, &f, sizeof f);
    char *p = out + sizeof f;
    for (int i = 0; i < count; ++i, p += 4)
        memcpy(p, &hdr.dest_nodes.list[indexes[i]], 4);
    memcpy(p, &msg.size, 4);
    memcpy(p + 4, msg.msg, static_cast<size_t>(msg.size));
    return daemon_routing_body_size(count, msg.size);
}

bool routing_port_allowed(int port)
{
    return port >= 1025 && port <= 32767 && port != HB_SOCKET;
}

void handle_daemon_routing_request(char *body, int len)
{
    route_body(body, len, {true, -1});
}

void send_daemon_routing_message(char *body, int len, int arrival, const GSid_t &from)
{
    // A relay comes from the previous hop, a member of the group it arrived in.
    const uint32_t relay_sender = from.address;
    if (arrival < 0 || arrival >= TPSV_MAX_OFFSETS ||
        !adapter_is_in_GSid_array(am_group[arrival].my_group, GSid_t{relay_sender, 0})) {
        ++numInvalidMesg;
        long left_out = 0;
        if (tpsv_refusal_may_log(TPSV_REFUSED_RELAY, relay_sender, left_out)) {
            ccst_printf("send_daemon_routing_message", "Dropped a relay from %s: no member of the group\n",
                        print_addr(relay_sender));
            tpsv_refusal_left_out("send_daemon_routing_message", left_out);
        }
        return;
    }
    route_body(body, len, {false, arrival});
}

bool is_non_IP_addr(uint32_t address, int node)
{
    if (address == HB_LOOPBACK_MARK)
        return false;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group[o].in_use && lookup_adapter_address(node, o) == address)
            return am_group[o].nonIpFlag != 0;
    return false;
}

void print_DR_dest_nodes(const list_of_nodes &list)
{
    char line[12 * 12 + 1];
    int used = 0, on_line = 0;
    line[0] = '\0';
    for (int i = 0; i < list.num_nodes; ++i) {
        used += snprintf(line + used, sizeof line - static_cast<size_t>(used), "%d ", list.list[i]);
        if (++on_line == 12) {
            print_imsg(794, progname, CurAdap, line);
            used = on_line = 0;
            line[0] = '\0';
        }
    }
    if (on_line > 0)
        print_imsg(794, progname, CurAdap, line);
}
