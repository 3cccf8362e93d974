// libFuzzer target over the bodies of daemon routing and of the adapter configuration
// exchange as a peer sends them, through process_message_3p: the first byte picks the
// kind (bits 0-1: DAEMON_ROUTING_MESSAGE, DAEMON_ROUTING_PRM_MESSAGE,
// ADAPTER_CONFIGURATION, ADAPTER_CONFIGURATION_BROADCAST) and whether a second network
// is there to forward to (bit 2); the rest is the body, in a packet from a member of the
// group. The world starts afresh for every input on the settable clock, with routes to
// every node through 10.0.0.2 and the capturing module send.
#include <tpsv_adapter_exchange.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_state.h>

#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "proto_setup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unshare(CLONE_NEWIPC); // the connectivity table's segments stay out of the host's namespace when it may
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > static_cast<size_t>(TPSV_PACKET_MESSAGE_SIZE))
        return 0;
    static const int kinds[] = {DAEMON_ROUTING_MESSAGE, DAEMON_ROUTING_PRM_MESSAGE, ADAPTER_CONFIGURATION,
                                ADAPTER_CONFIGURATION_BROADCAST};
    print_info_level = -1;
    tpsvtest::setup_network({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0);
    server_state &s = am_group[0];
    s.enable_config = 1;
    s.CurrentVersion = Elstrav_version;
    const GSid_t B = tpsvtest::id_of("10.0.0.2", 102);
    s.my_group = tpsvtest::group_of({s.my_id, B, tpsvtest::id_of("10.0.0.3", 103)});
    if ((data[0] & 4) != 0) {
        server_state &t = tpsvtest::make_network(1, "10.0.1.1", 24, {{"10.0.1.4", 4}, {"10.0.1.2", 2}}, 1);
        CurAdap = 1;
        initialize_state(Init);
        t.CurrentVersion = Elstrav_version;
        t.my_group = tpsvtest::group_of({t.my_id, tpsvtest::id_of("10.0.1.4", 104), tpsvtest::id_of("10.0.1.2", 112)});
    }
    auto &routes = tpsv_doubles::calls().routes;
    routes.clear();
    routes[1] = {HB_LOOPBACK_MARK};
    for (int n = 2; n <= 6; ++n)
        routes[n] = n == 2 ? std::vector<uint32_t>{tpsvtest::ip("10.0.0.2")}
                           : std::vector<uint32_t>{tpsvtest::ip("10.0.0.2"), tpsvtest::ip("10.0.5.1") + (n << 24)};
    const size_t len = size - 1;
    // A block of exactly the header and the body received, so that a read past it is caught.
    auto *p = static_cast<packet_str *>(malloc(TPSV_PACKET_HEADER_SIZE + len));
    memset(p, 0, TPSV_PACKET_HEADER_SIZE);
    p->kind = kinds[data[0] & 3];
    p->len = static_cast<int32_t>(len);
    p->vers = Elstrav_version;
    p->from_id = B;
    p->from_group = s.my_gid;
    p->to_id = s.my_id;
    p->to_group = s.my_gid;
    p->status = Hb_Group_Stable;
    memcpy(p->message, data + 1, len);
    CurAdap = 0;
    const unsigned before = numInvalidMesg;
    process_message_3p(p, static_cast<int>(TPSV_PACKET_HEADER_SIZE + len));
    if (numInvalidMesg > before + 64)
        __builtin_trap(); // at most one count per entry of a body
    free(p);
    routes.clear();
    tpsvtest::teardown_networks();
    return 0;
}
