// The fixture configuration of the client service's tests and of tpsv_client_harness:
// this daemon is node 1 of three nodes on two networks,
//   offset 0 "ring_0" (ip, 10.0.0.0/24): 10.0.0.1 .2 .3, enabled, a stable group of all
//            three whose leader is 10.0.0.3;
//   offset 1 "ring_1" (ip, 10.0.1.0/24): 10.0.1.1 .2 .3, not controlled, no group;
// the monitored adapter table lists them node by node (eth0 and eth1 of node 1, then of
// node 2, then of node 3: adapter numbers 16 17 32 33 48 49), nodes 1 to 3 are defined
// and reachable. Every value is written here by hand, not derived from the code under
// test. reset() puts it back completely (clients, subscriptions, switches, records),
// building the networks as tpsv_net_fixture.h's make_network files them.
#ifndef TPSV_CLIENT_FIXTURE_H
#define TPSV_CLIENT_FIXTURE_H

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_refresh.h>
#include <tpsv_startup.h>
#include <tpsv_state.h>

#include "doubles.h"
#include "tpsv_net_fixture.h"

namespace tpsvfix {

inline uint32_t ip(const char *text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

constexpr int kNodes = 3;
constexpr int kNets = 2;
constexpr int kAdapters = kNodes * kNets;
constexpr uint32_t kInstance = 0x40000123; // maskbits 8 (a /24) in bits 27-31, a time in the rest

// The address of node n (1-3) on network o (0-1).
inline uint32_t adapter_address(int node, int offset)
{
    char text[32];
    snprintf(text, sizeof text, "10.0.%d.%d", offset, node);
    return ip(text);
}

inline GSid_t id_of(int node, int offset)
{
    return {adapter_address(node, offset), kInstance};
}

// The records of network o: this node's adapter (myself, filed in the address index as
// the configuration code files it) and the peers of nodes 2 and 3 in all_nodes.
inline node_t &node_record(int offset, int node)
{
    server_state &s = am_group[offset];
    return node == 1 ? s.myself : s.all_nodes.node[node - 2];
}

// Network 0 enabled, in a group of all three nodes (ascending: .1 .2 .3, leader .3).
inline void group_network_0()
{
    server_state &s = am_group[0];
    s.my_id = id_of(1, 0);
    clear_GSid_array(s.my_group);
    for (int k = 1; k <= kNodes; ++k)
        add_id_to_GSid_array(s.my_group, id_of(k, 0));
    s.my_leader = id_of(3, 0);
    s.my_gid = {adapter_address(3, 0), 0x40000456};
    s.my_gstatus = Hb_Group_Stable;
    s.received_messages = 5;
    adapter_control[0] = 1;
    adapter_enabled[0] = 1;
    send_receive_enabled[0] = 1;
}

inline void reset()
{
    initialize_monitoring(); // deletes every client and its subscriptions
    tpsvtest::reset_world();
    for (int o = 0; o < kNets; ++o) {
        char mine[16], two[16], three[16];
        snprintf(mine, sizeof mine, "10.0.%d.1", o);
        snprintf(two, sizeof two, "10.0.%d.2", o);
        snprintf(three, sizeof three, "10.0.%d.3", o);
        server_state &s = tpsvtest::make_network(o, mine, 24, {{two, 2}, {three, 3}});
        snprintf(s.myself.type, sizeof s.myself.type, "eth%d", o);
        s.my_id = id_of(1, o);
        snprintf(netname[o], sizeof netname[o], "ring_%d", o);
        snprintf(nettype[o], sizeof nettype[o], "ip");
    }
    adapter_control[1] = adapter_enabled[1] = 0; // network 1 not controlled
    group_network_0();
    mon_adapters.empty_mon_adapters();
    mon_adapters.init_mon_adapters(kAdapters);
    for (int node = 1; node <= kNodes; ++node)
        for (int o = 0; o < kNets; ++o) {
            char type[8];
            snprintf(type, sizeof type, "eth%d", o);
            mon_adapters.fill_mon_adapter_entry_t(16 * node + o, adapter_address(node, o), nullptr, type);
        }
    total_adapters = kAdapters;
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        mon_nodes[n].defined = n >= 1 && n <= kNodes ? Hb_True : Hb_False;
        last_reachable_nodes[n] = n >= 1 && n <= kNodes ? Hb_True : Hb_False;
    }
    my_node_number = 1;
    nodeMembershipStatus = Hb_Group_Stable;
    is_executing_refresh = 0;
    CurAdap = 0;
    auto &c = tpsv_doubles::calls();
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.routes.clear();
        c.routes[1] = {adapter_address(1, 0)}; // this node: one hop, itself
    }
    tpsv_doubles::clear();
}

} // namespace tpsvfix

#endif
