// One network of the protocol for the tests, the fuzz target and the test node program,
// on the world of tpsv_net_fixture.h: offset 0 (or another) filed as the configuration
// code files it, node n + 1 for the n-th address, this daemon's adapter among them, the
// monitored adapter table (the real one), a node connectivity table, the settable clock,
// and the group of one that initialize_state makes. The packets the daemon sends are read back from the capturing
// module send and from the local queue, with their header and body.
#ifndef TPSV_PROTO_SETUP_H
#define TPSV_PROTO_SETUP_H

#include <cu_clock.h>
#include <tpsv_comm.h>
#include <tpsv_connectivity.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_membership.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_rules.h>
#include <tpsv_safequeue.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "doubles.h"
#include "tpsv_net_fixture.h"
#include "cu_test_clock.h"

namespace tpsvtest {

constexpr int64_t kEpoch = 1700000000; // the settable clock's start
constexpr unsigned kMaskbits = 8;       // /24

inline void teardown_networks()
{
    delete nct;
    nct = nullptr;
    nct_update_started = 0;
    reset_world();
    auto &c = tpsv_doubles::calls();
    c.read_advance_us = 0;
    my_node_number = 65535;
}

// The file the connectivity table's segment keys are made from (the daemon's socket
// file): one of this process's own, so that every test process has keys of its own.
inline void make_key_file()
{
    static char path[] = "/tmp/tpsv_proto.XXXXXX";
    static bool made = false;
    if (!made) {
        const int fd = mkstemp(path);
        if (fd >= 0) {
            close(fd);
            atexit([] { unlink(path); });
        }
        made = true;
    }
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", path);
}

inline void setup_network(const std::vector<const char *> &addresses, int self, int offset = 0)
{
    teardown_networks();
    tpsv_test_clock::set(kEpoch);
    forget_time_of_day();
    std::vector<Peer> peers;
    for (int i = 0; i < static_cast<int>(addresses.size()); ++i)
        if (i != self)
            peers.push_back({addresses[i], i + 1});
    server_state &s = make_network(offset, addresses[self], 24, peers, self + 1);
    my_node_number = static_cast<uint16_t>(self + 1);
    // The real monitored adapter table, one entry per address in their order.
    mon_adapters_init(static_cast<int>(addresses.size()));
    for (int i = 0; i < static_cast<int>(addresses.size()); ++i) {
        node_t *rec = static_cast<node_t *>(Hash_search(ip(addresses[i]), s.adapterByAddr));
        strcpy(rec->type, "en0");
        mon_adapters_fill(16 * rec->number + offset, rec->address, nullptr, "en0");
    }
    s.mtu_size = 1500;
    s.broadcast_capable = Hb_True;
    // The node connectivity table of these nodes, which a commit writes the group into.
    node_bitmap nodes;
    clear_bitmap(nodes);
    for (int i = 0; i < static_cast<int>(addresses.size()); ++i)
        add_node_to_bitmap(i + 1, nodes);
    make_key_file();
    nct = new Hb_nct(nodes, offset + 1);
    CurAdap = offset;
    initialize_state(Init);
    tpsv_doubles::clear();
}

// A packet the daemon sent: its header fields and its body as they went out.
struct Wire {
    GSid_t from_id, from_group, to_id, to_group;
    int kind;
    std::vector<uint8_t> body;
    Hb_Group_Status status;
    version_t vers;
    std::vector<uint8_t> bytes; // the whole packet
};

inline Wire wire_of(const void *data, size_t size)
{
    Wire w{};
    packet_str h;
    memcpy(&h, data, TPSV_PACKET_HEADER_SIZE);
    w.from_id = h.from_id;
    w.from_group = h.from_group;
    w.to_id = h.to_id;
    w.to_group = h.to_group;
    w.kind = h.kind;
    w.status = static_cast<Hb_Group_Status>(h.status);
    w.vers = h.vers;
    const auto *b = static_cast<const uint8_t *>(data);
    const size_t len = h.len > 0 ? static_cast<size_t>(h.len) : 0;
    w.body.assign(b + TPSV_PACKET_HEADER_SIZE, b + TPSV_PACKET_HEADER_SIZE + len);
    w.bytes.assign(b, b + size);
    return w;
}

// What went to the modules (every packet but those to this daemon's own adapters).
inline std::vector<Wire> sent_packets()
{
    std::vector<Wire> v;
    for (const auto &s : tpsv_doubles::calls().nim_send_msg)
        v.push_back(wire_of(s.bytes.data(), s.bytes.size()));
    return v;
}

inline std::vector<Wire> sent_of(int kind)
{
    std::vector<Wire> v;
    for (const Wire &w : sent_packets())
        if (w.kind == kind)
            v.push_back(w);
    return v;
}

// Takes what waits on an offset's local queue (packets to this daemon's own adapter).
inline std::vector<Wire> take_local(int offset = 0)
{
    std::vector<Wire> v;
    int size = 0;
    while (packet_str *p = local_queue_take(offset, &size)) {
        v.push_back(wire_of(p, static_cast<size_t>(size)));
        ccst_free(p);
    }
    return v;
}

// Every packet of a kind this daemon sent: to the modules, and onto the local queue of
// the offset (to its own adapter; the queue is emptied).
inline std::vector<Wire> outgoing_of(int kind, int offset = 0)
{
    std::vector<Wire> v = sent_of(kind);
    for (Wire &w : take_local(offset))
        if (w.kind == kind)
            v.push_back(std::move(w));
    return v;
}

// The grace period of a refresh, running or not.
inline void set_grace_period_running(bool on)
{
    if (on) {
        GET_TIME_OF_DAY(Tgrace_period);
        Tgrace_period_interval = {3600, 0};
    } else {
        timer_off(Tgrace_period);
    }
}

// One batch of the dispatch loop whose reads never wait: GSread waits on the real
// monotonic clock while the test's clock stands, so the main thread's wake-ups are
// counted up beforehand (each read then only looks at the modules) and the rest taken
// back afterwards.
inline void batch_without_waiting(packet_str **held)
{
    for (int i = 0; i < 200; ++i)
        selectCounter.incrementCount();
    dispatch_batch_3p(held);
    while (selectCounter.count() > 0)
        selectCounter.decrementCount();
}

} // namespace tpsvtest

#endif
