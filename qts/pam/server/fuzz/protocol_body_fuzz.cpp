// libFuzzer target over the bodies of the protocol's requests as their handlers read
// them: a proclaim's adapter record, a JOIN_REQUEST, a DEATH_IN_FAMILY and the grace
// record of a HEART_BEAT, from a peer that may or may not be in our group. The first
// input byte chooses the kind (bits 0-1), whether this daemon is the leader of a group of
// three or a member of it (bit 2), whether the sender claims our group (bit 3), and
// whether the body comes as a whole packet through the module's incoming event from
// 10.0.0.30, an address no list names, while 10.0.0.2 is out of the group (bit 4); the
// rest is the body. Per input the world and the protocol state are made afresh on the
// settable clock, with the capturing module send (the doubles).
#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_heartbeat.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_proclaim.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tpsv_net_fixture.h"
#include "nim_sender.h"

using namespace tpsvtest;

namespace {

constexpr int64_t kNow = 1700000000;

// The body as 10.0.0.2's adapter, moved to 10.0.0.30, sends it: the header it fills
// (its configured address as requestor), handed over as the module reports a datagram.
void arrives_from_unlisted(int kind, const GSid_t &from, const GSid_t &group, const server_state &s,
                           const uint8_t *body, int len)
{
    static NIM_control *module = new NIM_control; // one for every input: the table has 32
    static packet_str q;
    memset(&q, 0, TPSV_PACKET_HEADER_SIZE);
    q.kind = kind;
    q.len = len;
    q.vers = {1, 6};
    q.from_id = from;
    q.from_group = group;
    q.to_id = s.my_id;
    q.requestor = ip("10.0.0.2");
    q.status = Hb_Group_Stable;
    memcpy(q.message, body, static_cast<size_t>(len));
    const int size = TPSV_PACKET_HEADER_SIZE + len;
    void *buf = nullptr;
    cpp_malloc(&buf, size, "fuzz packet");
    memcpy(buf, &q, static_cast<size_t>(size));
    nim_adap_addr_union_t source = nim_sender(from.address);
    nim_handlers_daemon(module).incoming_msg(NIM_PROTOCOL_VERSION, &source, size, buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > TPSV_PACKET_MESSAGE_SIZE + 1)
        return 0;
    static bool quiet = false;
    if (!quiet) {
        print_info_level = -1; // no informational lines per input
        quiet = true;
    }
    reset_world();
    tpsv_test_clock::set(kNow);
    const uint8_t state = data[0];
    const bool leader = (state >> 2) & 1;
    // 10.0.0.3 leads 10.0.0.2 and 10.0.0.1 (the fourth octet ranks).
    server_state &s =
        make_network(0, leader ? "10.0.0.3" : "10.0.0.1", 24, {{leader ? "10.0.0.1" : "10.0.0.3", 2}, {"10.0.0.2", 3}});
    s.enable_config = 1;
    mon_adapters_init(3);
    mon_adapters_fill(16, ip("10.0.0.1"), nullptr, "eth0");
    mon_adapters_fill(32, ip("10.0.0.2"), nullptr, "eth0");
    mon_adapters_fill(48, ip("10.0.0.3"), nullptr, "eth0");
    CurAdap = 0;
    my_node_number = 1;
    initialize_state(Init);
    GET_TIME_OF_DAY(Tcurtime);
    const GSid_t peer = {ip("10.0.0.2"), build_adapter_instance_number(102, 8)};
    const GSid_t other = {ip(leader ? "10.0.0.1" : "10.0.0.3"), build_adapter_instance_number(103, 8)};
    const GSid_t gid = {ip("10.0.0.3"), build_adapter_instance_number(203, 8)};
    s.my_group = group_of({s.my_id, peer, other});
    s.my_gid = gid;
    s.my_leader = leader ? s.my_id : other;
    s.my_crown_prince = peer;
    s.i_am_the_leader = leader ? 1 : 0;
    s.my_neighbor[EUpStream] = peer;
    s.my_neighbor[EDownStream] = other;
    s.my_gstatus = Hb_Group_Stable;
    const GSid_t group = (state >> 3) & 1 ? gid : GSid_t{peer.address, build_adapter_instance_number(202, 8)};

    static packet_str p;
    memset(&p, 0, sizeof p);
    const int len = static_cast<int>(size - 1);
    memcpy(p.message, data + 1, size - 1);
    p.len = len;
    p.from_id = peer;
    p.from_group = group;
    p.vers = {1, 6};
    const unsigned before = numInvalidMesg;
    if ((state >> 4) & 1) {
        s.my_group = group_of({s.my_id, other});
        s.my_neighbor[EUpStream] = s.my_neighbor[EDownStream] = s.my_crown_prince = other;
        const GSid_t moved = {ip("10.0.0.30"), peer.instance};
        static const int kinds[] = {GROUP_PROCLAIM, JOIN_REQUEST, DEATH_IN_FAMILY, HEART_BEAT};
        arrives_from_unlisted(kinds[state & 3], moved, (state >> 3) & 1 ? gid : GSid_t{moved.address, group.instance},
                              s, data + 1, len);
    } else {
        switch (state & 3) {
        case 0: {
            ccst_node record;
            memset(&record, 0, sizeof record);
            const bool with_record = len >= static_cast<int>(sizeof(external_ccst_node));
            if (with_record) {
                external_ccst_node wire;
                memcpy(&wire, p.message + len - sizeof wire, sizeof wire);
                node_t_external_to_internal(&record, &wire);
            }
            handle_proclaim(peer, group, with_record ? &record : nullptr, p.vers);
            break;
        }
        case 1:
            handle_join_3p(peer, group, len, p.message, p.vers);
            break;
        case 2:
            handle_death_3p(p.message, len, peer, group);
            break;
        default:
            handle_heartbeat(peer, group, &p);
            break;
        }
    }
    if (numInvalidMesg < before || numInvalidMesg > before + 1)
        __builtin_trap(); // a packet is counted once at most
    CurAdap = 0;
    reset_world();
    my_node_number = 65535;
    return 0;
}
