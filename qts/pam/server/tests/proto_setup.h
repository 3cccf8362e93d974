// One network of the protocol for the tests, the fuzz target and the test node program:
// offset 0 (or another) in use, a node record per adapter (node n + 1 for the n-th
// address) filed in the indexes, this daemon's adapter among them, the monitored
// adapter table of the doubles, the intervals and limits the protocol starts with, the
// settable clock, and the group of one that initialize_state makes.
#ifndef TPSV_PROTO_SETUP_H
#define TPSV_PROTO_SETUP_H

#include <tpsv_dispatch.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "doubles.h"
#include "tpsv_test_clock.h"

namespace tpsvtest {

// The address word of a dotted address (network byte order); 0 for a bad text.
inline uint32_t ip(const char *dotted)
{
    in_addr a;
    return inet_pton(AF_INET, dotted, &a) == 1 ? a.s_addr : 0;
}

constexpr int64_t kEpoch = 1700000000; // the settable clock's start
constexpr unsigned kMaskbits = 8;       // /24

inline GSid_t id_of(const char *dotted, uint32_t seconds = kEpoch)
{
    return {ip(dotted), build_adapter_instance_number(seconds, kMaskbits)};
}

inline void setup_network(const std::vector<const char *> &addresses, int self, int offset = 0)
{
    tpsv_test_clock::set(kEpoch);
    tpsv_doubles::calls().reset();
    numInvalidMesg = 0;
    CurAdap = offset;
    const int n = static_cast<int>(addresses.size());
    am_group.allocate_entry(offset, n);
    server_state &s = am_group[offset];
    s.in_use = 1;
    s.adapterByAddr = Hash_init("adapterByAddr", n);
    s.adapterByNode = Hash_init("adapterByNode", n);
    for (int i = 0; i < n; ++i) {
        node_t *rec = i == self ? &s.myself : &s.all_nodes.node[++s.all_nodes.last_node];
        memset(rec, 0, sizeof *rec);
        rec->number = i + 1;
        strcpy(rec->type, "en0");
        rec->defined = rec->address = ip(addresses[i]);
        Hash_insert(rec->defined, s.adapterByAddr, rec);
        Hash_insert(static_cast<uint32_t>(rec->number), s.adapterByNode, rec);
        mon_adapter_entry m{rec->address, "en0", nullptr, static_cast<uint16_t>(16 * rec->number + offset),
                            static_cast<uint16_t>(i)};
        tpsv_doubles::calls().mon_table.push_back(m);
    }
    my_node_number = static_cast<uint16_t>(self + 1);
    s.maskbits = kMaskbits;
    s.subnet_mask = ip("255.255.255.0");
    s.broadcast_mask = ip("0.0.0.255");
    s.mtu_size = 1500;
    s.broadcast_capable = Hb_True;
    s.hb_direction = EDownStream;
    for (timeval *t : {&s.Thbeat_send_interval, &s.Tproclaim_interval, &s.Tproclaim_interval_saved})
        *t = {1, 0};
    s.Thbeat_rcv_interval = s.Tptcack_interval = s.Tcommitack_interval = s.Tcommitbroadcastack_interval = {2, 0};
    s.Tcommit_interval = {5, 0};
    s.FIBRILLATE = 8;
    s.MAX_PTC_RETRY = s.MAX_COMMIT_RETRY = s.MAX_ACK_RETRY = 7;
    adapter_enabled[offset] = 1;
    adapter_control[offset] = 1;
    initialize_state(Init);
    tpsv_doubles::calls().reset_keep_table();
}

inline void teardown_networks()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o))
            continue;
        server_state &s = am_group[o];
        for (H_table_str **t : {&s.adapterByAddr, &s.adapterByNode})
            if (*t != nullptr) {
                Hash_free(*t);
                *t = nullptr;
            }
        am_group.deallocate_entry(o);
        adapter_enabled[o] = adapter_control[o] = 0;
    }
    CurAdap = 0;
    my_node_number = 65535;
    tpsv_doubles::calls().reset();
}

} // namespace tpsvtest

#endif
