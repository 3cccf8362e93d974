// Module events inside one process, against the recording doubles and on the settable
// clock: which packets reach the dispatcher and on which network, the delayed disabling
// of the local adapter, the open responses, the liveness answers, the ports of sent
// packets, the controller's settings from the environment and its log names, and the
// module definition tables.
#include <gtest/gtest.h>

#include <tpsv_security.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <ffdc.h>
#include <tpsv_dispatch.h>
#include <cu_clock.h>
#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_nim_control.h>
#include <tpsv_nim_tables.h>
#include <tpsv_packet.h>
#include <tpsv_membership.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_membership.h>
#include <tpsv_state.h>
#include <cu_test_clock.h>
#include <tpsv_timer.h>

#include "../nim/tpsv_nim_internal.h"
#include "doubles.h"
#include "nim_sender.h"
#include "tpsv_test_util.h"

namespace {

uint32_t ip(const char *s)
{
    in_addr a{};
    inet_pton(AF_INET, s, &a);
    return a.s_addr;
}

// Instance words with 8 host bits: every network of the fixture is a /24.
constexpr uint32_t kInstance = (8u << 27) | 1234u;

// Ids built here share one instance word, so two of them differ only by address.
GSid_t id(const char *s) { return {ip(s), kInstance}; }

// Offsets 0 and 1: two adapters of this node on 10.0.0.0/24; offset 2 on 10.0.5.0/24.
// Each knows one other node: 10.0.0.7 and 10.0.5.7.
void configure_network(int o, const char *mine, const char *other)
{
    // am_group outlives a test and SetUp may run many times within one, so the entry is allocated
    // only once and its fields are then overwritten.
    if (!am_group.is_entry_allocated(o))
        am_group.allocate_entry(o, 2);
    server_state &s = am_group[o];
    s.in_use = 1;
    s.myself.defined = s.myself.address = ip(mine);
    snprintf(s.myself.type, sizeof s.myself.type, "eth%d", o);
    if (s.adapterByAddr == nullptr)
        s.adapterByAddr = Hash_init("adapterByAddr", 0);
    // The table is created once and emptied on later runs. Without this the addresses inserted by
    // an earlier run would still be found.
    Hash_clean(s.adapterByAddr);
    // The table holds pointers into am_group itself, so a lookup by address yields the live entry
    // whose fields are set here.
    Hash_insert(s.myself.defined, s.adapterByAddr, &s.myself);
    // last_node is the index of the last entry, not a count: 0 means one node. In the same way
    // my_group.last_id is 1 for the two members below, and a test sets -1 for an empty group.
    s.all_nodes.last_node = 0;
    s.all_nodes.node[0].number = 2;
    s.all_nodes.node[0].defined = s.all_nodes.node[0].address = ip(other);
    Hash_insert(ip(other), s.adapterByAddr, &s.all_nodes.node[0]);
    s.my_id = id(mine);
    s.my_gid = s.my_id;
    s.broadcast_mask = BCAST_MASK_OF_ID(s.my_id);
    s.my_group.last_id = 1;
    s.my_group.id[0] = s.my_id;
    s.my_group.id[1] = id(other);
    // In a group of two the other member is the neighbour on both sides.
    s.my_neighbor[EUpStream] = s.my_neighbor[EDownStream] = id(other);
    s.Thbeat_send_interval = {1, 0};
    // Together with FIBRILLATE this gives the 2 s x 4 = 8 s for which a down adapter is forgiven.
    // The same 2 s pace the retries of a death report.
    s.Thbeat_rcv_interval = {2, 0};
    s.FIBRILLATE = 4;
    s.MAX_PTC_RETRY = 3;
    s.adapter_quiesce_grace_period_cnt = 0;
    s.nonIpFlag = 0;
    // Tests switch these flags off one by one; setting them here is what undoes that for the next
    // case.
    adapter_enabled[o] = adapter_control[o] = send_receive_enabled[o] = 1;
    snprintf(netname[o], sizeof netname[o], "net_%d", o);
    local_queue_create(o); // what the daemon sends itself waits there
}

// Holds the three configured networks and one controller on offset 2. A test calls a handler or a
// controller method directly, then reads the result from the controller's fields, its send queue,
// the global counters or the calls recorded by tpsv_doubles. Time moves only through advance(), so
// timer results do not depend on how fast the test runs.
class NimEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fc_init_1(FC_LOG);
        // The queue is shared by the tests of this suite. Events are not run by a thread of their
        // own but inside execute_events, which advance() calls.
        daemon_timer_p = new Timer(10);
        snprintf(progname, sizeof progname, "tpsvd");
        snprintf(group_name, sizeof group_name, "tpsv");
        // SentPacketsGoToTheirPorts expects this port for a heartbeat.
        HB_SOCKET = 4890;
    }

    // Besides gtest, the table-driven tests call this at the top of a case, without a TearDown in
    // between. It must therefore reset whatever a case changes, and a new global touched by a case
    // needs a line here or its own restore in the test.
    void SetUp() override
    {
        // Comes first so that everything set up below already sees the fixed time, which the tests
        // expect as arrival time and as the start of a failure series.
        tpsv_test_clock::set(1700000000);
        configure_network(0, "10.0.0.1", "10.0.0.7");
        configure_network(1, "10.0.0.2", "10.0.0.7");
        configure_network(2, "10.0.5.1", "10.0.5.7");
        // The list belongs to the lasting am_group entry, so it is emptied before the address is
        // added; otherwise repeated runs would pile up copies.
        clear_GSid_array(am_group[2].service_list); // node 7's service address, taken over
        add_id_to_GSid_array(am_group[2].service_list, {ip("10.0.5.107"), 7});
        am_group[2].enable_config = 1;
        hbSimDeath = 0;
        numInvalidMesg = 0;
        numAuthFailure = 0;
        // TPSV_TIMER_OFF in the seconds marks that no series of refused signatures is open.
        TauthFailure = {TPSV_TIMER_OFF, 0};
        auto &c = tpsv_doubles::calls();
        // The recorded calls and answers are wiped before the two answers are set; in the other
        // order the wipe would come after them. The defaults are an accepted signature and
        // unsigned mode.
        tpsv_doubles::clear();
        c.authent_answer = 1;
        c.encrypting_answer = 0;
        // On a repeated run the old controller is still there. Its state is changed before the
        // assignment below, because that assignment destroys it, and only after the new one has
        // been built: for a moment both exist.
        if (ctl)
            ctl->state = NIM_STATE_DEL_OBJECT; // a table's next case
        ctl = std::make_unique<NIM_control>();
        // Offset and address are set by hand instead of through init() and run(), so the fixture's
        // controller works without a module process.
        ctl->network_offset = 2;
        ctl->current_address = ip("10.0.5.1");
    }

    void TearDown() override
    {
        // The controller goes while the settable clock is still in force; the system clock returns
        // last, for tests outside this fixture.
        ctl->state = NIM_STATE_DEL_OBJECT;
        ctl.reset();
        tpsv_test_clock::use_system();
    }

    // Runs the timer queue after moving the clock on.
    static void advance(int seconds)
    {
        // The cast comes before the multiplication, so the product in microseconds is computed in
        // 64 bits; in a 32-bit int it would overflow from 2148 seconds on.
        tpsv_test_clock::advance_us(int64_t(seconds) * 1000000);
        timeval now;
        GET_TIME_OF_DAY(now);
        // Events that have come due run inside this call, so their effects can be checked as soon
        // as advance() returns.
        daemon_timer_p->execute_events(now);
    }

    std::unique_ptr<NIM_control> ctl;
};

// One datagram and its expected end. bytes and len are separate so that a header can disagree with
// what really arrived, and source is separate from the header's from so that a packet can claim
// another sender.
struct PacketSpec {
    const char *why;
    int bytes;        // size of the packet record
    int len;          // the header's len field
    GSid_t to, from;
    int kind;
    int from_offset;
    const char *source; // the datagram's source
    int offset;         // where it is dispatched, -1 nowhere
    int invalid;        // numInvalidMesg after it
};

std::vector<char> make_packet(const PacketSpec &p)
{
    // The body is filled with a visible byte, so a lost or overwritten part shows in the
    // comparison with what was dispatched.
    std::vector<char> b(static_cast<size_t>(p.bytes), 'b');
    const int32_t kind = p.kind, len = p.len, from_offset = p.from_offset;
    // A record too short for the 76-byte header gets no fields at all; the 75-byte case is sent as
    // plain filler.
    if (p.bytes >= 76) {
        memset(b.data(), 0, 76);
        // The fields are copied to fixed byte positions in host order: kind at 8, len at 12, the
        // 8-byte sender id at 20, the destination id at 36 and the sender's offset at 68. Changing
        // the packet header means changing these positions, and those that single tests write on
        // top.
        memcpy(&b[8], &kind, 4);
        memcpy(&b[12], &len, 4);
        memcpy(&b[20], &p.from, 8);
        memcpy(&b[36], &p.to, 8);
        memcpy(&b[68], &from_offset, 4);
    }
    return b;
}

void deliver(NIM_control *c, const std::vector<char> &bytes, const char *source)
{
    void *buf = nullptr;
    if (!bytes.empty()) {
        // The buffer comes from cpp_malloc because the handler takes it over and has to release
        // it; the test that compares memchunks before and after relies on this. For an empty
        // packet the handler gets a null buffer and size 0.
        cpp_malloc(&buf, static_cast<int>(bytes.size()), "test");
        memcpy(buf, bytes.data(), bytes.size());
    }
    nim_adap_addr_union_t a = tpsvtest::nim_sender(ip(source));
    nim_handlers_daemon h(c);
    h.incoming_msg(NIM_PROTOCOL_VERSION, &a, static_cast<int>(bytes.size()), buf);
}

TEST_F(NimEvents, IncomingPacketsTheirNetworkOrTheirEnd)
{
    // This broadcast address belongs to offsets 0 and 1 alike, so the address cannot decide
    // between them and the header's from_offset has to.
    const GSid_t bcast = id("10.0.0.255");
    const PacketSpec cases[] = {
        {"to my adapter on offset 2", 84, 8, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", 2, 0},
        {"the header alone", 76, 0, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", 2, 0},
        {"75 bytes: shorter than a header", 75, 0, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", -1, 1},
        {"9565 bytes: longer than a packet", 9565, 8, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", -1, 1},
        {"len passes the bytes that came", 84, 9, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", -1, 1},
        {"negative len", 84, -1, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", -1, 1},
        {"the largest packet", 9564, 9488, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", 2, 0},
        {"broadcast of a shared subnet goes to its fromOffset 1", 84, 8, bcast, id("10.0.0.7"), HEART_BEAT, 1,
         "10.0.0.7", 1, 0},
        {"... or 0", 84, 8, bcast, id("10.0.0.7"), HEART_BEAT, 0, "10.0.0.7", 0, 0},
        {"the echo of my own ping", 84, 8, id("10.0.5.7"), id("10.0.5.1"), PING_ACK, 2, "10.0.5.7", 2, 0},
        {"from my own address", 84, 8, id("10.0.5.1"), id("10.0.5.1"), DEATH_IN_FAMILY, 2, "10.0.5.1", -1, 1},
        {"... claiming a peer", 84, 8, id("10.0.5.1"), id("10.0.5.7"), DEATH_IN_FAMILY, 2, "10.0.5.1", -1, 1},
        {"... from my address on another network", 84, 8, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.0.1",
         -1, 1},
        {"my own broadcast back from the network", 84, 8, id("10.0.5.255"), id("10.0.5.1"), GROUP_PROCLAIM, 2,
         "10.0.5.1", -1, 0},
        {"a client request", 84, 8, id("10.0.5.1"), id("10.0.5.7"), 138, 2, "10.0.5.7", -1, 1},
        {"a kind past the daemon's", 84, 8, id("10.0.5.1"), id("10.0.5.7"), 33, 2, "10.0.5.7", -1, 1},
        {"kind 0", 84, 8, id("10.0.5.1"), id("10.0.5.7"), 0, 2, "10.0.5.7", -1, 1},
        {"addressed to no adapter of mine", 84, 8, id("10.0.9.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", -1, 0},
        {"... from a sender no network knows, unsigned", 84, 8, id("10.0.9.1"), id("10.0.9.7"), HEART_BEAT, 2,
         "10.0.9.7", -1, 1},
        {"a sender no network knows, unsigned", 84, 8, id("10.0.5.1"), id("10.0.5.7"), DEATH_IN_FAMILY, 2,
         "10.0.5.99", -1, 1},
        {"a sender of another network only", 84, 8, id("10.0.5.1"), id("10.0.0.7"), DEATH_IN_FAMILY, 2, "10.0.0.7",
         -1, 1},
        {"a service address of the network, unsigned", 84, 8, id("10.0.5.1"), id("10.0.5.107"), GROUP_PROCLAIM, 2,
         "10.0.5.107", 2, 0},
    };
    for (const PacketSpec &p : cases) {
        SCOPED_TRACE(p.why);
        SetUp();
        // Read after SetUp, whose own allocations would otherwise count as a leak of the packet.
        const int chunks = memchunks.load();
        const std::vector<char> bytes = make_packet(p);
        deliver(ctl.get(), bytes, p.source);
        auto &c = tpsv_doubles::calls();
        // Two kinds of end share -1: a packet dropped and counted as invalid, and one dropped
        // silently, such as the daemon's own broadcast coming back. Only the check of
        // numInvalidMesg below tells them apart.
        if (p.offset < 0) {
            EXPECT_TRUE(c.process_message_3p.empty());
        } else {
            ASSERT_EQ(1u, c.process_message_3p.size());
            EXPECT_EQ(p.offset, c.process_message_3p_offset[0]);
            const std::string &got = c.process_message_3p_bytes[0];
            // The dispatched size follows the header's len, not a fixed record: 76 + 8 = 84 for
            // the usual case, 76 for the header alone, 76 + 9488 = 9564 for the largest.
            ASSERT_EQ(size_t(76 + p.len), got.size());
            // The first 8 bytes are left out because the arrival time is written over them;
            // everything after them must come through untouched.
            EXPECT_EQ(0, memcmp(got.data() + 8, bytes.data() + 8, got.size() - 8)) << "the packet was changed";
            uint32_t arrival;
            memcpy(&arrival, got.data(), 4);
            EXPECT_EQ(1700000000u, arrival) << "Treceive is the arrival time";
        }
        EXPECT_EQ(unsigned(p.invalid), numInvalidMesg);
        // Checked for dropped and dispatched packets alike, since both paths have to give the
        // buffer back.
        EXPECT_EQ(chunks, memchunks.load()) << "the packet buffer was not released";
    }
}

// Where no address is taken over, a service address is no adapter's.
TEST_F(NimEvents, AServiceAddressIsASenderOnlyWhereAddressesAreTakenOver)
{
    const PacketSpec p{"", 84, 8, id("10.0.5.1"), id("10.0.5.107"), GROUP_PROCLAIM, 2, "10.0.5.107", -1, 1};
    // The only difference from the last case of the table above, where the same packet is
    // dispatched to offset 2.
    am_group[2].enable_config = 0;
    deliver(ctl.get(), make_packet(p), p.source);
    EXPECT_TRUE(tpsv_doubles::calls().process_message_3p.empty());
    EXPECT_EQ(1u, numInvalidMesg);
}

// A stable group's packet of an older configuration instance ends a daemon of the
// MIRVA realm that was never stable: unsigned, only a configured adapter may say so.
TEST_F(NimEvents, AnotherInstanceEndsTheDaemonOnlyFromAConfiguredSender)
{
    tsRealm = TS_REALM_MIRVA;
    // The packet below carries the same id 77 but instance 3 against 5 here, so it speaks for the
    // same configuration at an older instance.
    machinesId = 77;
    machinesInst = 5;
    beenStable = 0;
    // Neither the destination nor the claimed sender lies on a configured network. The two
    // deliveries differ only in the datagram's source, so that alone decides the outcome.
    PacketSpec p = {"", 84, 8, id("10.0.9.1"), id("10.0.9.7"), HEART_BEAT, 2, "10.0.9.99", -1, 1};
    std::vector<char> bytes = make_packet(p);
    const uint32_t their_id = 77, their_inst = 3;
    const int32_t stable = Hb_Group_Stable;
    // These positions are written after make_packet has zeroed the header: group state at 60,
    // configuration id at 64, instance at 72.
    memcpy(&bytes[60], &stable, 4);
    memcpy(&bytes[64], &their_id, 4);
    memcpy(&bytes[72], &their_inst, 4);

    deliver(ctl.get(), bytes, "10.0.9.99");
    EXPECT_EQ(1u, numInvalidMesg) << "an unknown sender is dropped";
    // EXPECT_EXIT runs the delivery in a child process, so the test program survives the exit. The
    // predicate accepts whatever status the child ends with, but a delivery that simply returns
    // fails the check.
    EXPECT_EXIT(deliver(ctl.get(), bytes, "10.0.5.7"), [](int) { return true; }, "")
        << "a configured node's word still counts";
    // SetUp does not touch the realm, so it is put back here for the tests that follow.
    tsRealm = 0;
}

// Signed, a sender still must be configured, and that is known before its signature is
// checked: a packet from anyone else costs no verification. Refused signatures form one
// series of lines.
TEST_F(NimEvents, SignedModeRefusesUnlistedSendersUncheckedAndRefusalsFormOneSeries)
{
    // Signing is on and the double would refuse a signature. Had the stranger's packet been
    // verified, the refusal would have opened a series, so a TauthFailure still off proves that
    // the check was never reached.
    tpsv_doubles::calls().encrypting_answer = 1;
    tpsv_doubles::calls().authent_answer = 0;
    const PacketSpec stranger = {"", 84, 8, id("10.0.5.1"), id("10.0.5.99"), DEATH_IN_FAMILY, 2, "10.0.5.99", -1, 1};
    deliver(ctl.get(), make_packet(stranger), stranger.source);
    EXPECT_EQ(TPSV_TIMER_OFF, TauthFailure.tv_sec) << "no signature was checked";
    EXPECT_EQ(1u, numInvalidMesg);
    // The fixed refusal has to go before the configured node's packet, which is expected to be
    // dispatched.
    tpsv_doubles::calls().authent_answer.reset();
    numInvalidMesg = 0;

    const PacketSpec p = {"", 84, 8, id("10.0.5.1"), id("10.0.5.7"), DEATH_IN_FAMILY, 2, "10.0.5.7", 2, 0};
    deliver(ctl.get(), make_packet(p), p.source);
    EXPECT_EQ(1u, tpsv_doubles::calls().process_message_3p.size());

    tpsv_doubles::calls().authent_answer = 0;
    deliver(ctl.get(), make_packet(p), p.source);
    // The packet that opens the series is not counted in it: numAuthFailure stays 0 here and
    // becomes 1 with the second refusal three seconds later, while the start time keeps its first
    // value. numInvalidMesg counts both refusals, hence 2.
    EXPECT_EQ(1700000000, TauthFailure.tv_sec) << "the first failure opens a series";
    EXPECT_EQ(0, numAuthFailure);
    advance(3);
    deliver(ctl.get(), make_packet(p), p.source);
    EXPECT_EQ(1700000000, TauthFailure.tv_sec);
    EXPECT_EQ(1, numAuthFailure);
    EXPECT_EQ(2u, numInvalidMesg);
    EXPECT_EQ(1u, tpsv_doubles::calls().process_message_3p.size());
}

// Signed, a packet seen before within the window is a replay: dropped and counted. A
// heartbeat is repeated as it was signed and is taken each time; a packet signed anew
// is another packet.
TEST_F(NimEvents, SignedAReplayIsRefusedAHeartbeatIsNot)
{
    tpsv_doubles::calls().encrypting_answer = 1;
    tpsv_doubles::calls().authent_answer = 1;
    // SetUp does not clear the signatures seen so far, so they are cleared here; otherwise the
    // first packet could already count as a repeat.
    tpsv_seen_signatures_reset();
    struct Case {
        const char *why;
        int kind;
        uint32_t reserved;
        size_t delivered; // dispatched so far
        unsigned invalid;
    };
    // The cases build on one another, without a SetUp between them, so order matters and the
    // counts are running totals. The repeated dissolve leaves 1 dispatched and raises invalid to
    // 1; the one signed anew makes 2; the two heartbeats make 3 and 4 with invalid still 1.
    const Case cases[] = {
        {"a DISSOLVE_GROUP", DISSOLVE_GROUP, 100, 1, 0},
        {"... again", DISSOLVE_GROUP, 100, 1, 1},
        {"... signed a second later", DISSOLVE_GROUP, 101, 2, 1},
        {"a heartbeat", HEART_BEAT, 100, 3, 1},
        {"... repeated", HEART_BEAT, 100, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        PacketSpec p = {"", 84, 8, id("10.0.5.1"), id("10.0.5.7"), c.kind, 2, "10.0.5.7", 2, 0};
        std::vector<char> bytes = make_packet(p);
        const int32_t signed_mark[2] = {5, 0x1234}; // key version 5, a compatible tag
        memcpy(&bytes[0], signed_mark, 8);
        // Only this word differs between the first and the third dissolve (100 and 101), which is
        // enough to make it another packet. The clock stands still throughout, so no packet leaves
        // the replay window during the test.
        memcpy(&bytes[56], &c.reserved, 4);
        deliver(ctl.get(), bytes, p.source);
        EXPECT_EQ(tpsv_doubles::calls().process_message_3p.size(), c.delivered);
        EXPECT_EQ(numInvalidMesg, c.invalid);
    }
}

TEST_F(NimEvents, NotReceivingWhileSimulatingDeathOrQuiescing)
{
    const PacketSpec p = {"", 84, 8, id("10.0.5.1"), id("10.0.5.7"), HEART_BEAT, 2, "10.0.5.7", 2, 0};
    // The grace cases mark the edge: a count of 35 still holds packets back, 36 lets them through.
    // The last case shows that the grace period holds back only an enabled adapter: count 5 with
    // the adapter disabled is delivered.
    struct {
        const char *why;
        int sim, send_receive, grace, enabled;
        bool delivered;
    } cases[] = {
        {"simulated death", 1, 1, 0, 1, false},   {"not enabled to send and receive", 0, 0, 0, 1, false},
        {"quiesce grace 1", 0, 1, 1, 1, false},   {"quiesce grace 35", 0, 1, 35, 1, false},
        {"quiesce grace 36", 0, 1, 36, 1, true},  {"grace, adapter disabled", 0, 1, 5, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        // The switches are set after SetUp, which resets the same ones.
        hbSimDeath = c.sim;
        send_receive_enabled[2] = c.send_receive;
        am_group[2].adapter_quiesce_grace_period_cnt = c.grace;
        adapter_enabled[2] = c.enabled;
        deliver(ctl.get(), make_packet(p), p.source);
        EXPECT_EQ(c.delivered ? 1u : 0u, tpsv_doubles::calls().process_message_3p.size());
    }
}

TEST_F(NimEvents, AdapterDownIsForgivenUntilRcvIntervalTimesSensitivity)
{
    nim_handlers_daemon h(ctl.get());
    ctl->state = NIM_STATE_OPEN;
    nim_adapter_status_t down{}, up{};
    down.state = HA_NIM_ADAPTER_IS_DOWN;
    up.state = HA_NIM_ADAPTER_IS_UP;
    // Asks the doubles anew each time, so one name serves before and after the clock moves.
    const auto calls = [] { return tpsv_doubles::disabled_offsets(); };

    h.adapter_status(NIM_PROTOCOL_VERSION, &down); // 2 s x 4: disabled after 8 s
    advance(7);
    EXPECT_TRUE(calls().empty());
    // The up status arrives at 7 s, one second before the limit. The next 10 s pass the old
    // deadline, so a disabling that was still pending would show.
    h.adapter_status(NIM_PROTOCOL_VERSION, &up);
    advance(10);
    EXPECT_TRUE(calls().empty()) << "an up status cancels the disabling";

    h.adapter_status(NIM_PROTOCOL_VERSION, &down);
    // Nine seconds, not eight: an event runs only once the clock has passed its time. The second
    // down status starts a full wait of its own.
    advance(9);
    EXPECT_EQ(std::vector<int>{2}, calls());
    // The disabling leaves the control flag as it was.
    EXPECT_EQ(1, adapter_control[2]);
}

TEST_F(NimEvents, AdapterDownWhileHeartbeatingDisablesAtOnce)
{
    struct {
        const char *why;
        int last_id;
        bool disable_call;
    } cases[] = {{"a group", 1, true}, {"an empty group: only the flag", -1, false}};
    // The clock is never moved in this test, so whatever is seen happened inside adapter_status
    // itself, without the 8 s of grace. With last_id -1 the group has no members: no disable call
    // is recorded and adapter_enabled is cleared directly.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        am_group[2].my_group.last_id = c.last_id;
        ctl->state = NIM_STATE_HEARTBEATING;
        ctl->is_heartbeating = 1;
        nim_adapter_status_t down{};
        down.state = HA_NIM_ADAPTER_IF_FLAG_DOWN;
        nim_handlers_daemon(ctl.get()).adapter_status(NIM_PROTOCOL_VERSION, &down);
        EXPECT_EQ(NIM_STATE_OPEN, ctl->state);
        EXPECT_EQ(c.disable_call, !tpsv_doubles::disabled_offsets().empty());
        if (!c.disable_call) {
            EXPECT_EQ(0, adapter_enabled[2]);
        }
    }
}

TEST_F(NimEvents, OpenResponsesOpenOrRetryInTenSeconds)
{
    // Any status other than HA_NIM_OPEN_OK leads to a retry, also one that is not among the named
    // codes, as 77 shows.
    const struct {
        uint32_t status;
        nim_control_state_t state;
        bool retry;
    } cases[] = {
        {HA_NIM_OPEN_OK, NIM_STATE_OPEN, false},
        {HA_NIM_ADDRESS_MISSING, NIM_STATE_NOT_CONNECTED, true},
        {HA_NIM_CANNOT_BIND_UDS, NIM_STATE_NOT_CONNECTED, true},
        {HA_NIM_CANNOT_BIND_SOC, NIM_STATE_NOT_CONNECTED, true},
        {HA_NIM_SYSCALL_ERROR, NIM_STATE_NOT_CONNECTED, true},
        {HA_NIM_NETMON_ERROR, NIM_STATE_NOT_CONNECTED, true},
        {77, NIM_STATE_NOT_CONNECTED, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        SetUp();
        // The response is acted on only in this state; the last part of the test sends a failure
        // to a controller already open and expects no change.
        ctl->state = NIM_STATE_WAIT_OPEN;
        nim_open_response_data_t d{};
        d.status = c.status;
        nim_adap_addr_union_t a{};
        nim_handlers_daemon(ctl.get()).open_response(NIM_PROTOCOL_VERSION, &d, &a);
        EXPECT_EQ(c.state, ctl->state);
        EXPECT_EQ(c.retry, ctl->is_retrying_open != 0);
        // A timer id of 0 means that no timer is set. Exactly one of the two timers must run: the
        // retry after a failure, the liveness cycle after a success.
        EXPECT_EQ(c.retry, ctl->open_retry_timer_id != 0);
        EXPECT_EQ(!c.retry, ctl->are_you_alive_timer_id != 0) << "the liveness cycle starts on success";
    }
    // A response in another state changes nothing.
    SetUp();
    ctl->state = NIM_STATE_OPEN;
    nim_open_response_data_t d{};
    d.status = HA_NIM_SYSCALL_ERROR;
    nim_adap_addr_union_t a{};
    nim_handlers_daemon(ctl.get()).open_response(NIM_PROTOCOL_VERSION, &d, &a);
    EXPECT_EQ(NIM_STATE_OPEN, ctl->state);
    EXPECT_EQ(0, ctl->is_retrying_open);
}

TEST_F(NimEvents, HundredAnswersClearTheDeadCounter)
{
    // A count left from earlier deaths. It must survive 99 answers and fall to 0 with the
    // hundredth, so a module that keeps dying after a few answers does not get its count cleared.
    ctl->dead_counter = 2;
    nim_statistics_t st{};
    nim_vendor_info_t v{};
    nim_handlers_daemon h(ctl.get());
    for (int i = 1; i <= 100; ++i) {
        st.packets_sent = static_cast<uint64_t>(i);
        h.i_am_alive(NIM_PROTOCOL_VERSION, &st, &v);
        if (i == 99) {
            EXPECT_EQ(2, ctl->dead_counter);
        }
    }
    EXPECT_EQ(0, ctl->dead_counter);
    EXPECT_EQ(100u, ctl->get_statistics().packets_sent);
}

// The module's counters reach the status report with its answers: a module that has
// counted nothing yet is asked again after a second, one whose packets flow at the
// period (15 s by default), so the report never shows no traffic while heartbeats go.
// (A timer runs once the clock is past its time: each step below passes one.)
TEST_F(NimEvents, AModuleWithNothingCountedIsAskedAgainAfterASecond)
{
    ctl->state = NIM_STATE_WAIT_OPEN;
    nim_open_response_data_t open{};
    open.status = HA_NIM_OPEN_OK;
    nim_adap_addr_union_t a{};
    nim_handlers_daemon h(ctl.get());
    h.open_response(NIM_PROTOCOL_VERSION, &open, &a);
    // The steps of 14 and 2 seconds at the end lie on both sides of 15, so the test stops here if
    // the period is another, for instance through the environment.
    ASSERT_EQ(15, ctl->are_you_alive_period.tv_sec);
    advance(2);
    EXPECT_EQ(1, ctl->waiting_alive_response) << "a fresh module was not asked after a second";
    nim_statistics_t st{};
    nim_vendor_info_t v{};
    h.i_am_alive(NIM_PROTOCOL_VERSION, &st, &v);
    advance(2);
    EXPECT_EQ(1, ctl->waiting_alive_response) << "nothing counted yet: not asked again after a second";
    st.packets_rcvd = 3;
    // An answer clears waiting_alive_response and sets the next question by the counters it
    // brings. With 3 packets received the next one is due after 15 s: not yet at 14, asked by 16.
    h.i_am_alive(NIM_PROTOCOL_VERSION, &st, &v);
    advance(14);
    EXPECT_EQ(0, ctl->waiting_alive_response) << "asked before the period once packets flow";
    advance(2);
    EXPECT_EQ(1, ctl->waiting_alive_response) << "not asked at the period";
    EXPECT_EQ(3u, ctl->get_statistics().packets_rcvd);
}

TEST_F(NimEvents, NeighbourDeathIsReportedThenRetriedThenTheGroupDissolved)
{
    ctl->state = NIM_STATE_HEARTBEATING;
    ctl->is_monitoring = 1;
    nim_adapter_status_t dead{};
    dead.state = HA_NIM_ADAPTER_IS_DOWN;
    nim_adap_addr_union_t a{};
    nim_handlers_daemon(ctl.get()).remote_adapter_status(NIM_PROTOCOL_VERSION, &a, &dead);
    auto &c = tpsv_doubles::calls();
    ASSERT_EQ(1u, c.notify_leader_of_node_death_3p.size());
    EXPECT_EQ(ip("10.0.5.7"), c.notify_leader_of_node_death_3p[0].first.address);
    EXPECT_EQ(0, c.notify_leader_of_node_death_3p[0].second);
    EXPECT_EQ(2, c.notify_leader_offset[0]);
    // Drops what the report itself may have sent, so that the kinds collected below come from the
    // retries and the dissolving.
    c.nim_send_msg.clear();
    // Retries every receive interval (2 s) while the count stays within MAX_PTC_RETRY (3).
    for (int i = 0; i < 4; ++i)
        advance(3);
    // The first report and two repeats make three, though the clock passes four intervals: once
    // the retries are used up the group is dissolved and reporting ends. The first report carries
    // 0 in its second value, the last one 1.
    ASSERT_EQ(3u, c.notify_leader_of_node_death_3p.size());
    EXPECT_EQ(1, c.notify_leader_of_node_death_3p[2].second);
    // The dissolve goes to the other member through its module.
    std::vector<int> kinds;
    for (const tpsv_doubles::Sent &sent : c.nim_send_msg) {
        int32_t kind;
        memcpy(&kind, sent.bytes.data() + 8, 4);
        kinds.push_back(kind);
    }
    EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), int(DISSOLVE_GROUP)));
    EXPECT_EQ(1, am_group[2].re_initialize);
    // The count starts over, so a later death gets its full number of retries.
    EXPECT_EQ(0, am_group[2].death_in_family_retry_cnt);
}

TEST_F(NimEvents, SentPacketsGoToTheirPorts)
{
    ctl->state = NIM_STATE_OPEN;
    // An acknowledged ping goes to port 7, a relayed message to the port it carries, and a
    // heartbeat to HB_SOCKET. The relayed message is sent without its header, so 84 - 76 = 8 bytes
    // remain; the others go out whole.
    struct {
        int kind;
        uint16_t carried; // the port a relayed message carries
        uint16_t port;
        int bytes; // of the packet record sent
    } cases[] = {{PING_ACK, 0, 7, 84}, {DAEMON_ROUTING_PRM_MESSAGE, 6001, 6001, 8}, {HEART_BEAT, 0, 4890, 84}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<char> p(84, 'p');
        const int32_t kind = c.kind, len = 8;
        memcpy(&p[8], &kind, 4);
        memcpy(&p[12], &len, 4);
        memcpy(&p[44], &c.carried, 2);
        ctl->send_msg(84, p.data(), ip("10.0.5.7"));
        NIM_message *m;
        // Takes the message off the queue and hands it to the test, which deletes it below.
        // Leaving it queued would make the next case read the wrong message.
        ctl->get_packet(&m, 0);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(m->bytes());
        EXPECT_EQ(HA_NIM_SEND_MSG, b[4]);
        // The message's data starts at byte 24. The port follows at 6 in network order, high byte
        // first: 4890 is 0x131a, so 0x13 and then 0x1a. The address is at 8, also in network
        // order, and the byte count at 20 in host order.
        EXPECT_EQ(c.port, (b[24 + 6] << 8) | b[24 + 7]);
        EXPECT_EQ(0, memcmp(b + 24 + 8, "\x0a\x00\x05\x07", 4));
        int32_t sent;
        memcpy(&sent, b + 24 + 20, 4);
        EXPECT_EQ(c.bytes, sent);
        delete m;
    }
    ctl->state = NIM_STATE_NOT_CONNECTED;
    std::vector<char> p(84, 0);
    ctl->send_msg(84, p.data(), ip("10.0.5.7"));
    EXPECT_EQ(0, ctl->packets_to_nim->numElements()) << "not sent before the module is open";
}

TEST(NimControlSettings, EnvironmentValuesAndLogNames)
{
    struct {
        // A value counts only if the whole string is a positive number. Empty, zero, negative and
        // "7x" fall back to 15 and 3; "7" is taken for both settings.
        const char *value;
        int period, threshold;
    } cases[] = {{nullptr, 15, 3}, {"", 15, 3}, {"0", 15, 3}, {"-4", 15, 3}, {"7x", 15, 3}, {"7", 7, 7}};
    for (const auto &c : cases) {
        if (c.value == nullptr) {
            unsetenv("HA_NIM_ARE_YOU_ALIVE_PERIOD");
            unsetenv("HA_NIM_DEAD_COUNTER_THRESHOLD");
        } else {
            setenv("HA_NIM_ARE_YOU_ALIVE_PERIOD", c.value, 1);
            setenv("HA_NIM_DEAD_COUNTER_THRESHOLD", c.value, 1);
        }
        // The constructor reads the environment, so the variables have to be set before this line.
        NIM_control n;
        EXPECT_EQ(c.period, n.are_you_alive_period.tv_sec) << (c.value ? c.value : "unset");
        EXPECT_EQ(c.threshold, n.dead_counter_threshold) << (c.value ? c.value : "unset");
    }
    unsetenv("HA_NIM_ARE_YOU_ALIVE_PERIOD");
    unsetenv("HA_NIM_DEAD_COUNTER_THRESHOLD");

    // Offset 3 is not used by the fixture, so the names and paths set here do not disturb its
    // networks.
    configure_network(3, "10.0.7.1", "10.0.7.2");
    snprintf(group_name, sizeof group_name, "tpsv");
    NIM_control a, b;
    // Controllers on the same interface must not share a log: the first gets the plain name, the
    // next .1 and the third .2, with the domain from qvname appended after the number.
    a.init(3);
    b.init(3);
    EXPECT_STREQ("nim.tpsv.eth3", a.logfile_name);
    EXPECT_STREQ("nim.tpsv.eth3.1", b.logfile_name);
    snprintf(qvname, sizeof qvname, "dom");
    NIM_control d;
    d.init(3);
    EXPECT_STREQ("nim.tpsv.eth3.2.dom", d.logfile_name);
    qvname[0] = '\0';
    // With nothing set in nim_pathname for the offset, init() falls back to the default program.
    EXPECT_STREQ(NIM_DEFAULT_IP_PROGRAM, d.pathname);
    snprintf(nim_pathname[3], sizeof nim_pathname[3], "/usr/lib/zt-test/nimstub");
    snprintf(netparameters[3], sizeof netparameters[3], " garbage ");
    NIM_control e;
    // init() copies the path and the parameters as they stand then; the parameters keep their
    // outer blanks.
    e.init(3);
    EXPECT_STREQ("/usr/lib/zt-test/nimstub", e.pathname);
    EXPECT_STREQ(" garbage ", e.parameters);
    // These are globals, emptied so that a later init() on offset 3 gets the default again.
    nim_pathname[3][0] = netparameters[3][0] = '\0';
}

TEST(NimTables, FirstMatchFullTableAndComparison)
{
    // Room for two entries. The same name may be added twice and fills both places, the first one
    // answering lookups, so the third entry is dropped without an error. A lookup needs the whole
    // name: "i" does not find "ip".
    nim_adapter t(2), u(2);
    t.add_entry("ip", "/usr/sbin/kestiv/bin/ifmod_ip", "-x");
    t.add_entry("ip", "/second", "");
    t.add_entry("third", "/dropped", ""); // full
    char path[128], para[64];
    ASSERT_EQ(1, t.get_by_name("ip", path, para));
    EXPECT_STREQ("/usr/sbin/kestiv/bin/ifmod_ip", path);
    EXPECT_STREQ("-x", para);
    EXPECT_EQ(0, t.get_by_name("third", path, para));
    EXPECT_EQ(0, t.get_by_name("i", path, para));
    EXPECT_TRUE(t != u);
    u = t;
    EXPECT_TRUE(t == u);
    u.clear();
    EXPECT_EQ(0, u.num_entries);

    nim_local_adapter l(4);
    l.add_entry("eth0", "ip");
    // Only the stored name is cut, to "averylo". The name asked for is compared as given, so the
    // long form no longer finds its own entry.
    l.add_entry("averylonginterfacename", "long");
    char name[64];
    ASSERT_EQ(1, l.get_by_interface_name("eth0", name));
    EXPECT_STREQ("ip", name);
    EXPECT_EQ(1, l.get_by_interface_name("averylo", name)) << "interface names keep 7 characters";
    EXPECT_EQ(0, l.get_by_interface_name("averylonginterfacename", name));
}

} // namespace

namespace {

// The message types waiting on a controller's send queue, in order (taken off it).
std::vector<int> queued_types(NIM_control &c)
{
    // The queue is emptied and its messages deleted, so a second call shows only what was sent
    // since the first. The test below depends on that when it checks one operation after another.
    std::vector<int> types;
    while (c.packets_to_nim->numElements() > 0) {
        NIM_message *m;
        c.get_packet(&m, 0);
        types.push_back(static_cast<int>(m->get_message_type()));
        delete m;
    }
    return types;
}

TEST_F(NimEvents, OperationsOnEveryController)
{
    // Offsets 0 and 1 are rings of one base network ("net"); offset 2 is another.
    snprintf(netname[0], sizeof netname[0], "net_a");
    snprintf(netname[1], sizeof netname[1], "net_b");
    snprintf(netname[2], sizeof netname[2], "other");
    // The functions under test take no controller; they reach c0, c1 and the fixture's ctl because
    // those exist. That is why c0 and c1 need offset, address and state before the first call.
    NIM_control c0, c1;
    for (auto [c, o] : {std::pair<NIM_control *, int>{&c0, 0}, {&c1, 1}}) {
        c->network_offset = o;
        c->current_address = am_group[o].myself.address;
        c->state = NIM_STATE_OPEN;
    }
    ctl->state = NIM_STATE_OPEN;
    EXPECT_EQ(&c1, find_open_nim_control_by_address(ip("10.0.0.2")));
    EXPECT_EQ(nullptr, find_disc_nim_control_by_interface("eth1"));

    nim_close_and_reopen_others_same_net(0);
    EXPECT_EQ(NIM_STATE_OPEN, c0.state);
    EXPECT_EQ(NIM_STATE_WAIT_OPEN, c1.state);
    EXPECT_EQ(1, c1.is_restarting);
    // The order counts: the module must close its old socket before it is told to open again.
    EXPECT_EQ((std::vector<int>{HA_NIM_CLOSE, HA_NIM_OPEN}), queued_types(c1));
    EXPECT_TRUE(queued_types(c0).empty());
    EXPECT_TRUE(queued_types(*ctl).empty()) << "another base network was reopened";

    // c1 is still waiting for its open response after the restart above, so it is passed over,
    // while c0 moves on to heartbeating.
    nim_resume_monitoring();
    EXPECT_EQ(std::vector<int>{HA_NIM_MONITOR_HB}, queued_types(c0));
    EXPECT_TRUE(queued_types(c1).empty()) << "a module not open was told to monitor";
    EXPECT_EQ(NIM_STATE_HEARTBEATING, c0.state);
    dms_start_nims();
    EXPECT_EQ(std::vector<int>{HA_NIM_DMS_START}, queued_types(c0));
    nim_stop_monitoring();
    EXPECT_EQ(std::vector<int>{HA_NIM_STOP_MONITOR}, queued_types(c0));
    EXPECT_EQ(NIM_STATE_HEARTBEATING, c0.state) << "stopping the watch keeps the state";
    // Both are destroyed when the body ends, before TearDown runs, so their state is changed here.
    for (NIM_control *c : {&c0, &c1})
        c->state = NIM_STATE_DEL_OBJECT;
    c1.open_response_timer_id = 0; // cancelled with the controller
}

TEST_F(NimEvents, TheThirtyThirdControllerIsGivenUpLikeAFailedFork)
{
    std::vector<std::unique_ptr<NIM_control>> more;
    // The fixture's controller already holds a place, so the refusal comes before 32 more have
    // been added. The bound of 40 only keeps the loop from running on if no refusal comes.
    while (more.size() < 40) {
        more.push_back(std::make_unique<NIM_control>());
        if (!more.back()->is_in_table())
            break;
    }
    NIM_control &last = *more.back();
    ASSERT_FALSE(last.is_in_table()) << "the table took more than 32";
    last.network_offset = 2;
    setenv("HB_SOCKETDIR", "/tmp", 1);
    last.run();
    // For a controller without a place in the table, 1 stands for "no process", the value kept
    // after the two restarts below as well. It must not be taken for a real child's id.
    EXPECT_EQ(1, last.pid) << "a process was made";
    EXPECT_EQ(NIM_STATE_NOT_CONNECTED, last.state);
    for (int death = 1; death <= 3; ++death) {
        SCOPED_TRACE(death);
        last.check_dead_nim(); // counts as ended, unreported; restarts while below 3
        EXPECT_EQ(death, last.dead_counter);
        // Deaths 1 and 2 restart the controller, which fails again in the same way and waits with
        // pid 1. Death 3 reaches the default threshold: the controller is given up, its pid
        // becomes 0 and the adapter on offset 2 is disabled, once.
        EXPECT_EQ(death < 3 ? NIM_STATE_WAIT_OPEN : NIM_STATE_DEL_OBJECT, last.state);
        EXPECT_EQ(death < 3 ? 1 : 0, last.pid);
    }
    EXPECT_EQ(std::vector<int>{2}, tpsv_doubles::disabled_offsets());
    unsetenv("HB_SOCKETDIR");
    for (auto &c : more)
        c->state = NIM_STATE_DEL_OBJECT;
}

} // namespace

namespace {

TEST(NimDeadModule, CoreAndLogAreKeptUnderTheModulesName)
{
    // files and links are laid out in an empty directory, and expected is its full, sorted content
    // afterwards. A plain core is preferred to a numbered one; without it core.12.34 is taken,
    // while core.x does not fit the pattern and stays. A symbolic link is not renamed, nor is the
    // file it points to.
    struct Case {
        const char *why;
        std::vector<std::string> files, links; // made before
        std::vector<std::string> expected;     // there after
    } cases[] = {
        {"core", {"core", "core.1.2"}, {}, {"core.1.2", "core.nim.tpsv.eth0"}},
        {"no core: the first core.<n>.<n>", {"core.x", "core.12.34"}, {}, {"core.nim.tpsv.eth0", "core.x"}},
        {"a link named core is left", {"target"}, {"core"}, {"core", "target"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        tpsvtest::TempDir work;
        for (const std::string &f : c.files)
            tpsvtest::write_file(work.path + "/" + f, "x");
        for (const std::string &l : c.links)
            ASSERT_EQ(0, symlink("target", (work.path + "/" + l).c_str()));
        // The working directory belongs to the whole process, so the change is made in a child and
        // the test program stays where it was.
        const int status = tpsvtest::in_child([&] {
            if (chdir(work.path.c_str()) != 0)
                return 1;
            save_core("nim.tpsv.eth0");
            return 0;
        });
        EXPECT_EQ(0, status);
        std::vector<std::string> got = work.files();
        // A directory lists its files in no fixed order, and the comparison is of ordered lists.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(c.expected, got);
    }
    tpsvtest::TempDir logs;
    tpsvtest::write_file(logs.path + "/nim.tpsv.eth0", "log");
    setenv("HB_LOGDIR", logs.path.c_str(), 1);
    save_module_log("nim.tpsv.eth0");
    // A name with a path in it must leave no trace here: the directory ends up with the one saved
    // log, whose original name is gone.
    save_module_log("../escape");
    unsetenv("HB_LOGDIR");
    EXPECT_EQ(std::vector<std::string>{"nim.tpsv.eth0.saved"}, logs.files());
}

} // namespace
