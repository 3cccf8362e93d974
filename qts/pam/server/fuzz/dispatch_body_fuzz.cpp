// libFuzzer target over the bodies peers send, as the daemon takes them: each packet has
// a header that passes process_message_3p's acceptance checks (our configuration and
// instance, a configured sender, our network), so that every input reaches the handler
// of its kind with a body of the fuzzer's making. Built twice: the membership kinds
// (proclaim, join, heartbeat, deaths, dissolve, bad message, grace request, pings), and
// with TPSV_FUZZ_CONNECTIVITY the node and group connectivity kinds.
//
//   byte 0: the kind (an index into the target's kinds)
//   byte 1: bit 0 this daemon leads the group of three, else it is the crown prince;
//           bits 1-2 the sender: 0 and 1 the other members, 2 the stranger 10.0.0.1
//           (below our leader), 3 the stranger 10.0.0.5 (above it), each the leader of
//           a group of its own; bit 3 a commit runs;
//           bit 4 a 1.0 sender; bit 5 the packet says unstable; bit 6 our group is
//           unstable; bit 7 the clock then runs on through a few periodic checks
//   the rest: the body (len is its size)
//
// Per input the network and the protocol state are made afresh (initialize_state) on the
// settable clock, with the capturing module send. Whatever the daemon sends must itself
// be a well-formed packet.
#include <tpsv_check.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>

#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "proto_setup.h"

namespace {

#ifdef TPSV_FUZZ_CONNECTIVITY
constexpr int kKinds[] = {NODE_CONNECTIVITY, GROUP_CONNECTIVITY, GROUP_CONNECTIVITY_BROADCAST};
#else
constexpr int kKinds[] = {GROUP_PROCLAIM, JOIN_REQUEST,  HEART_BEAT, NOT_YOUR_NEIGHBOR, DEATH_IN_FAMILY, DISSOLVE_GROUP,
                          BAD_MESSAGE,    GRACE_REQUEST, PING,       PING_ACK,          PING_BROADCAST};
#endif
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// 10.0.0.4 leads 10.0.0.3 (the crown prince) and 10.0.0.2 (the fourth octet ranks);
// 10.0.0.1 and 10.0.0.5 are configured, each alone in a group. The instances are fixed
// so that the seeds can name them; this daemon's own is the one initialize_state gives
// it (a second after the clock's start).
const char *const kAddresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
constexpr int kLow = 0, kMember = 1, kPrince = 2, kLeader = 3, kHigh = 4;
int me = 0;

GSid_t adapter(int index)
{
    if (index == me)
        return am_group[0].my_id;
    return {tpsvtest::ip(kAddresses[index]), build_adapter_instance_number(1699999900 + index, tpsvtest::kMaskbits)};
}

GSid_t group_led_by(int index)
{
    return {tpsvtest::ip(kAddresses[index]), build_adapter_instance_number(1699999990 - index, tpsvtest::kMaskbits)};
}
const GSid_t kOurGroup = group_led_by(kLeader);

// This daemon's place in a stable (or unstable) group of three, as a commit leaves it.
void join_group(bool leads, bool unstable)
{
    server_state &s = am_group[0];
    s.my_gid = kOurGroup;
    clear_GSid_array(s.my_group);
    s.my_config.last_node = 2;
    for (int i = kMember; i <= kLeader; ++i) {
        add_id_to_GSid_array(s.my_group, adapter(i));
        config_entry &e = s.my_config.node[i - kMember];
        memset(&e, 0, sizeof e);
        memcpy(e.type, "en0", 4);
        e.adapter = static_cast<uint16_t>(TPSV_MAX_OFFSETS * (i + 1));
        e.defined = e.address = tpsvtest::ip(kAddresses[i]);
    }
    copy_config_array(s.my_config, s.my_new_config);
    copy_GSid_array(s.my_group, s.last_group);
    copy_GSid_array(s.my_group, s.last_stable_group);
    s.my_leader = adapter(kLeader);
    s.my_crown_prince = adapter(kPrince);
    s.i_am_the_leader = leads ? 1 : 0;
    s.my_neighbor[EUpStream] = adapter(leads ? kMember : kLeader);
    s.my_neighbor[EDownStream] = adapter(leads ? kPrince : kMember);
    s.my_gstatus = unstable ? Hb_Group_Unstable : Hb_Group_Stable;
    s.enable_config = 1;
    nct->start_update();
    for (int i = kMember; i <= kLeader; ++i)
        nct->modify_node(i + 1, Hb_aid(kOurGroup), 0);
    nct->modify_node(kLow + 1, Hb_aid(group_led_by(kLow)), 0);
    nct->modify_node(kHigh + 1, Hb_aid(group_led_by(kHigh)), 0);
    nct->end_update();
}

// Every packet the daemon sent must be one a peer can take: the whole header, a len
// inside 0..9488 that the bytes hold.
void check_sent()
{
    for (const auto &sent : tpsv_doubles::calls().nim_send_msg)
        if (!tpsv_packet_fits(sent.bytes.data(), sent.bytes.size()))
            __builtin_trap();
}

// What the daemon queued for its own adapter, processed as GSread hands it on (bounded:
// an answer to oneself may queue another).
void deliver_local()
{
    int size = 0;
    for (int n = 0; n < 32; ++n) {
        packet_str *p = local_queue_take(0, &size);
        if (p == nullptr)
            return;
        if (!tpsv_packet_fits(p, static_cast<size_t>(size)))
            __builtin_trap();
        CurAdap = 0;
        process_message_3p(p, size);
        ccst_free(p);
    }
    while (packet_str *p = local_queue_take(0, &size))
        ccst_free(p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unshare(CLONE_NEWIPC); // the connectivity table's segments stay out of the host's namespace when it may
    print_info_level = -1; // the informational lines are not what is tried here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 2 + TPSV_PACKET_MESSAGE_SIZE)
        return 0;
    const int kind = kKinds[data[0] % kKindCount];
    const uint8_t how = data[1];
    const bool leads = (how & 1) != 0;
    me = leads ? kLeader : kPrince;
    tpsvtest::setup_network({kAddresses[0], kAddresses[1], kAddresses[2], kAddresses[3], kAddresses[4]}, me);
    join_group(leads, (how & 64) != 0);
    server_state &s = am_group[0];

    const int sender = (how >> 1) & 3;
    const int senders[4] = {kMember, leads ? kPrince : kLeader, kLow, kHigh};
    const GSid_t from = adapter(senders[sender]);
    const GSid_t from_group = sender < 2 ? kOurGroup : group_led_by(senders[sender]);
    if ((how & 8) != 0) {
        if (leads)
            s.committing_leader = 1;
        else
            s.committing_client = 1;
    }

    const int len = static_cast<int>(size - 2);
    const size_t bytes = TPSV_PACKET_HEADER_SIZE + static_cast<size_t>(len);
    // A block of exactly the datagram's size: a read past the body is caught.
    auto *p = static_cast<packet_str *>(malloc(bytes));
    memset(p, 0, TPSV_PACKET_HEADER_SIZE);
    p->kind = kind;
    p->len = len;
    p->vers = (how & 16) != 0 ? version_t{1, 0} : version;
    p->from_id = from;
    p->from_group = from_group;
    p->to_id = s.my_id;
    p->to_group = kOurGroup;
    p->requestor = from.address;
    p->status = (how & 32) != 0 ? Hb_Group_Unstable : Hb_Group_Stable;
    p->origin.server.machinesId = machinesId;
    p->origin.server.fromOffset = 0;
    p->origin.server.machinesInst = machinesInst;
    memcpy(p->message, data + 2, static_cast<size_t>(len));

    const unsigned before = numInvalidMesg;
    CurAdap = 0;
    process_message_3p(p, static_cast<int>(bytes));
    free(p);
    if (numInvalidMesg > before + 1)
        __builtin_trap(); // one packet is refused once at most
    CurAdap = 0;
    deliver_local();
    if ((how & 128) != 0)
        for (int tick = 0; tick < 4; ++tick) {
            tpsv_test_clock::advance_us(1100000);
            GET_TIME_OF_DAY(Tcurtime);
            CurAdap = 0;
            check_state_3p();
            deliver_local();
        }
    check_sent();
    CurAdap = 0;
    tpsvtest::teardown_networks();
    return 0;
}
