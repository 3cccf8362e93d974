// Networks of numbered nodes for the programs that need a filed configuration but none
// of the test doubles (the connectivity fuzz target, the table benchmark): node n of
// network k has the address 10.k.(n / 256).(n % 256) and is filed in both indexes.
#ifndef TPSV_NODE_GRID_H
#define TPSV_NODE_GRID_H

#include <arpa/inet.h>
#include <stdint.h>

#include <tpsv_hash.h>
#include <tpsv_state.h>

namespace tpsvgrid {

inline uint32_t addr(int node, int net)
{
    return htonl((10u << 24) | (static_cast<uint32_t>(net) << 16) | static_cast<uint32_t>(node));
}

// Offsets 0 to nets - 1 in use, each with the records of nodes 0 to nodes - 1.
inline void make_networks(int nets, int nodes)
{
    for (int o = 0; o < nets; ++o) {
        am_group.allocate_entry(o, nodes);
        server_state &s = am_group[o];
        s.in_use = 1;
        s.adapterByAddr = Hash_init("adapterByAddr", nodes);
        s.adapterByNode = Hash_init("adapterByNode", nodes);
        for (int n = 0; n < nodes; ++n) {
            node_t &r = s.all_nodes.node[n];
            r.number = n;
            r.defined = r.address = addr(n, o);
            Hash_insert(r.address, s.adapterByAddr, &r);
            Hash_insert(static_cast<uint32_t>(n), s.adapterByNode, &r);
        }
        s.all_nodes.last_node = nodes - 1;
    }
}

} // namespace tpsvgrid

#endif
