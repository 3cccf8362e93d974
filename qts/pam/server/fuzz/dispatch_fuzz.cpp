// libFuzzer target over process_message_3p: every packet kind a peer can send, with its
// body, through the acceptance checks and the three dispatch tables into the group
// rules and the commit handlers. The first byte picks the state the packet meets (the
// commit flags, a disabled adapter, an offset out of range, a refresh quiescing); the rest is the packet as
// received, in a block of exactly its size so that a read past it is caught. The network
// starts afresh for every input, on the settable clock; the later parts are the doubles.
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_refresh.h>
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
    if (size < 1)
        return 0;
    print_info_level = -1; // the informational lines are not what is tried here
    tpsvtest::setup_network({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0);
    server_state &s = am_group[0];
    s.enable_config = 1;
    const uint8_t how = data[0];
    s.committing_leader = (how & 1) != 0;
    s.committing_client = (how & 2) != 0;
    adapter_enabled[0] = (how & 4) != 0 ? 0 : 1;
    s.i_am_the_leader = (how & 8) != 0;
    const size_t received = size - 1 > sizeof(packet_str) ? sizeof(packet_str) : size - 1;
    // At least a header's room, so that a short packet is still a valid pointer.
    void *block = malloc(received < TPSV_PACKET_HEADER_SIZE ? TPSV_PACKET_HEADER_SIZE : received);
    memset(block, 0, received < TPSV_PACKET_HEADER_SIZE ? TPSV_PACKET_HEADER_SIZE : received);
    memcpy(block, data + 1, received);
    CurAdap = (how & 16) != 0 ? 16 : 0;
    is_in_quiesce_state = (how & 32) != 0 ? 1 : 0;
    process_message_3p(static_cast<packet_str *>(block), static_cast<int>(received));
    free(block);
    is_in_quiesce_state = 0;
    tpsvtest::teardown_networks();
    return 0;
}
