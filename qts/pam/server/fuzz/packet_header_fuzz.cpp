// libFuzzer target over what the daemon does with the header of a packet it received:
// the fit of its bytes, the configuration check (which may answer the sender, request a
// refresh or, in realm MIRVA, end the daemon), the broadcast and own-packet tests, and
// the reading of it from a local queue. The first input byte sets the refresh state and
// realm; the rest is the packet. Per input the network is initialised afresh on the
// settable clock, with the capturing module send (the doubles); a refresh is never due
// and MIRVA's end never applies (the daemon has been stable), so no input forks or exits.
#include <tpsv_comm.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>
#include <cu_test_clock.h>

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "doubles.h"

namespace {

constexpr int64_t kNow = 1700000000;

uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    print_info_level = -1; // no informational lines per input
    am_group.allocate_entry(0, 1);
    server_state &s = am_group[0];
    s.in_use = 1;
    s.myself.number = 1;
    s.myself.defined = s.myself.address = ip("10.0.0.1");
    s.maskbits = 8;
    s.adapterByAddr = Hash_init("adapterByAddr", 0);
    s.adapterByNode = Hash_init("adapterByNode", 0);
    node_t &peer = s.all_nodes.node[0];
    peer.number = 2;
    peer.defined = peer.address = ip("10.0.0.2");
    s.all_nodes.last_node = 0;
    Hash_insert(s.myself.address, s.adapterByAddr, &s.myself);
    Hash_insert(peer.address, s.adapterByAddr, &peer);
    Hash_insert(1, s.adapterByNode, &s.myself);
    Hash_insert(2, s.adapterByNode, &peer);
    adapter_enabled[0] = adapter_control[0] = 1;
    all_adapters[0] = {"eth0", s.myself.address, s.myself.address, htonl(0xFFFFFF00u), 1500, Hb_True, 0};
    init_per_offset_time_intervals(0);
    init_per_offset_retry_limits(0);
    local_queue_create(0);
    machinesId = 10;
    machinesIdTmp = 11;
    machinesInst = 5;
    beenStable = 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_up_once();
    if (size == 0)
        return 0;
    tpsv_test_clock::set(kNow);
    forget_time_of_day();
    tpsv_doubles::clear();
    CurAdap = 0;
    initialize_state(Init);
    maxGroupMember = 1;

    const uint8_t state = data[0];
    tsRealm = state & 3;
    is_in_quiesce_state = (state >> 2) & 1;
    is_in_refresh_grace_period = (state >> 3) & 1;
    if ((state >> 4) & 1)
        Tgrace_period = {kNow, 0};
    else
        timer_off(Tgrace_period);
    Trefresh = {kNow, 0}; // asked just now: nothing is forked
    CurAdap = (state >> 5) & 1 ? TPSV_MAX_OFFSETS : 0;
    const uint8_t *bytes = data + 1;
    const size_t n = size - 1;

    if (tpsv_packet_fits(bytes, n)) {
        static packet_str p;
        memset(&p, 0, sizeof p);
        memcpy(&p, bytes, n);
        check_diff_mach_inst(&p);
        CurAdap = 0;
        is_broadcast_packet(&p, 0);
        is_packet_from_myself(&p, 0);
    }
    CurAdap = 0;
    // The same bytes as a packet of a local queue, followed by one the daemon built:
    // the reader drops the first when it does not fit and always returns a packet.
    void *copy = nullptr;
    cpp_malloc(&copy, static_cast<int>(n > 0 ? n : 1), "fuzz packet");
    if (n > 0)
        memcpy(copy, bytes, n);
    local_queue_insert(0, static_cast<packet_str *>(copy), static_cast<int>(n));
    const server_state &s = am_group[0];
    GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, PTC_ACK, nullptr, 0, Hb_Group_Stable, version);
    for (int i = 0; i < 2 && numberOfInserts[0] > 0; ++i) {
        int got = 0;
        packet_str *p = GSread(Hb_True, &got);
        if (p != nullptr && !tpsv_packet_fits(p, static_cast<size_t>(got)))
            __builtin_trap(); // the reader let a misfit through
        ccst_free(p);
    }
    return 0;
}
