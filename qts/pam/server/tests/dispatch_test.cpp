// Packet dispatch through process_message_3p: which handler each kind reaches in each
// commit state (the table of the protocol, row by row), the acceptance checks before it
// (network offset, disabled adapter, configuration id, instance, quiescence, unknown
// sender), the traffic counters, the re-sort of a 1.0 sender's ids, and the batches of
// the dispatch loop. Handlers of later parts are the recording doubles; the commit
// handlers are the real ones and show themselves by their messages.
#include <gtest/gtest.h>

#include <tpsv_commit.h>
#include <tpsv_dispatch.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_refresh.h>
#include <tpsv_safequeue.h>
#include <tpsv_timer.h>
#include <tpsv_timers.h>

#include <algorithm>

#include "proto_net.h"

namespace {

using namespace tpsvtest;
using tpsv_doubles::calls;

enum State { Normal, Leader, Member };

const char *state_name(State s)
{
    return s == Normal ? "normal" : s == Leader ? "committing leader" : "committing member";
}

class Dispatch : public ProtoNet {
protected:
    void SetUp() override
    {
        build({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0);
        A = me();
        B = id_of("10.0.0.2");
        C = id_of("10.0.0.3");
        Bg = id_of("10.0.0.2", kEpoch - 5);
    }

    // Calls of handlers, without the acceptance checks' own.
    std::vector<std::string> handler_calls()
    {
        std::vector<std::string> v;
        for (const auto &c : calls().handled)
            if (c.name != "check_diff_mach_inst" && c.name != "refresh_quiesce_must_ignore_message")
                v.push_back(c.name);
        return v;
    }

    void set_state(State st)
    {
        net().committing_client = st == Member;
        net().committing_leader = st == Leader;
        // A row's PTC leaves a leader to wait for: each row starts without one.
        net().waiting_GSid = net().waiting_GSgid = {};
    }

    GSid_t A, B, C, Bg;
};

// What a packet of each kind must reach in each state. call: a double that must be
// called; log: text that must be written; sent: a kind that must go out. None of the
// three: nothing may happen, not even error 104.
struct Row {
    int kind;
    State state;
    const char *call;
    const char *log;
    int sent;
};

TEST_F(Dispatch, EachKindReachesItsHandlerInEachCommitState)
{
    // The current group, so that a NOT_YOUR_NEIGHBOR comes from a member.
    net().my_group.last_id = -1;
    for (const GSid_t &m : {A, B, C})
        add_id_to_GSid_array(net().my_group, m);

    const auto body_of = [&](int kind) -> std::vector<uint8_t> {
        switch (kind) {
        case JOIN_REQUEST:
        case COMMIT:
        case COMMIT_BROADCAST:
            return Bytes().ids({B}).b;
        case DEATH_IN_FAMILY:
            return Bytes().id(C).b;
        case GROUP_PROCLAIM:
        case PING:
        case PING_BROADCAST:
            return Bytes().ids({B, Bg}).b;
        case NODE_CONNECTIVITY:
            return Bytes().ids(std::vector<GSid_t>(17, Bg)).b;
        case GROUP_CONNECTIVITY:
        case GROUP_CONNECTIVITY_BROADCAST:
            // serial, msg_len (the whole body), no entries, the leader, a group other
            // than the sender's (a relayed message, read even while committing)
            return Bytes().word(1).word(28).word(0).id(B).id(C).b;
        case GRACE_REQUEST:
            return Bytes().grace(30, 0).b;
        case ADAPTER_CONFIGURATION:
        case ADAPTER_CONFIGURATION_BROADCAST:
            return Bytes().id(Bg).word(1).word(static_cast<uint32_t>(-1)).b; // no entries: 16 bytes
        case DAEMON_ROUTING_MESSAGE:
            // port 5999, ttl 1, version 1, node 9 (no route), a 1-byte message
            return Bytes().word(5999).word(1).word(1).zeros(40).word(1).word(9).word(1).zeros(1).b;
        default:
            return {};
        }
    };

    const Row rows[] = {
        {PTC_NAK, Normal, nullptr, nullptr, 0},
        {PTC_NAK, Member, nullptr, nullptr, 0},
        {PTC_NAK, Leader, nullptr, "Received a PTC NAK response", 0},
        {PTC_ACK, Normal, nullptr, nullptr, 0},
        {PTC_ACK, Leader, nullptr, "Received a PTC ACK response", 0},
        {COMMIT_NAK, Member, nullptr, "Received a COMMIT NAK response", 0},
        {COMMIT_ACK, Normal, nullptr, "Received a COMMIT ACK response", 0},
        {COMMIT_ACK, Leader, nullptr, "Received a COMMIT ACK response", 0},
        {COMMIT_BROADCAST_NAK, Leader, nullptr, "Received a COMMIT BROADCAST NAK response", 0},
        {COMMIT_BROADCAST_ACK, Member, nullptr, "Received a COMMIT BROADCAST ACK response", 0},
        {DISSOLVE_GROUP, Normal, "handle_dissolve_3p", nullptr, 0},
        {DISSOLVE_GROUP, Leader, nullptr, nullptr, 0},
        {DISSOLVE_GROUP, Member, nullptr, nullptr, 0},
        {JOIN_REQUEST, Normal, "handle_join_3p", nullptr, 0},
        {JOIN_REQUEST, Leader, "handle_join_3p", nullptr, 0},
        {JOIN_REQUEST, Member, "handle_join_3p", nullptr, 0},
        {NEW_GROUP, Normal, nullptr, "2523-103 Received an unknown message type, message = 9.", 0},
        {NEW_GROUP, Member, nullptr, nullptr, 0},
        {HEART_BEAT, Normal, "handle_heartbeat", nullptr, 0},
        {HEART_BEAT, Leader, nullptr, nullptr, 0},
        {DEATH_IN_FAMILY, Normal, "handle_death_3p", nullptr, 0},
        {DEATH_IN_FAMILY, Member, nullptr, nullptr, 0},
        {BAD_MESSAGE, Normal, "handle_bad_message_3p", nullptr, 0},
        {BAD_MESSAGE, Leader, nullptr, nullptr, 0},
        {PTC, Normal, nullptr, "Received a PTC request", 0},
        {PTC, Leader, nullptr, nullptr, 0},
        {PTC, Member, nullptr, "Received a PTC request", 0},
        {GROUP_PROCLAIM, Normal, "handle_proclaim", nullptr, 0},
        {GROUP_PROCLAIM, Member, nullptr, nullptr, 0},
        {NODE_CONNECTIVITY, Normal, nullptr, "2523-063 Node is not in my group", 0},
        {NODE_CONNECTIVITY, Leader, nullptr, nullptr, 0},
        {GROUP_CONNECTIVITY, Member, nullptr, "Received a GROUP CONNECTIVITY message(1)", 0},
        {GROUP_CONNECTIVITY_BROADCAST, Normal, nullptr, nullptr, GROUP_CONNECTIVITY},
        {GROUP_CONNECTIVITY_BROADCAST, Leader, nullptr, nullptr, 0},
        {COMMIT, Normal, nullptr, "Received an unexpected COMMIT", 0},
        {COMMIT, Member, nullptr, "Received a COMMIT from Wrong Leader", 0},
        {COMMIT_BROADCAST, Leader, nullptr, "Received a COMMIT BROADCAST request", 0},
        {REFRESH_PROPAGATION, Normal, nullptr, "message = 20.", 0},
        {REFRESH_PROPAGATION, Leader, nullptr, nullptr, 0},
        {PING, Leader, "handle_ping", nullptr, 0},
        {PING_BROADCAST, Member, nullptr, nullptr, PING},
        {PING_ACK, Normal, nullptr, nullptr, 0},
        {GRACE_REQUEST, Member, "handle_grace_request", nullptr, 0},
        {GRACE_REQUEST_ACK, Normal, nullptr, "message = 25.", 0},
        {GRACE_REQUEST_NAK, Member, nullptr, nullptr, 0},
        {ADAPTER_CONFIGURATION, Normal, "handle_adapter_configuration_msg", nullptr, 0},
        {ADAPTER_CONFIGURATION, Leader, nullptr, nullptr, 0},
        {ADAPTER_CONFIGURATION_BROADCAST, Normal, nullptr, nullptr, ADAPTER_CONFIGURATION},
        {ADAPTER_CONFIGURATION_BROADCAST, Member, nullptr, nullptr, 0},
        {DAEMON_ROUTING_MESSAGE, Member, "send_daemon_routing_message", nullptr, 0},
        {DAEMON_ROUTING_PRM_MESSAGE, Normal, nullptr, "message = 30.", 0},
        {DAEMON_ROUTING_PRM_MESSAGE, Leader, nullptr, nullptr, 0},
        {NOT_YOUR_NEIGHBOR, Normal, "notify_leader_of_node_death_3p", "Received NOT_YOU_NEIGHBOR message", 0},
        {NOT_YOUR_NEIGHBOR, Member, nullptr, nullptr, 0},
        {GROUP_CONNECTIVITY_FORWARD, Normal, nullptr, "message = 32.", 0},
        {0, Normal, nullptr, "message = 0.", 0},
        {33, Normal, nullptr, "message = 33.", 0},
        {130, Leader, nullptr, nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(r.kind) + " while " + state_name(r.state));
        set_state(r.state);
        tpsv_doubles::clear();
        tpsv_refusal_reset(); // each row may log its refusal, whatever the rows before did
        take_local();
        err.clear();
        Packet pk(r.kind, B, Bg, A, Bg, body_of(r.kind));
        process(pk);
        const auto got = handler_calls();
        const std::string log = err.text();
        if (r.call != nullptr) {
            EXPECT_NE(std::find(got.begin(), got.end(), r.call), got.end()) << r.call;
        }
        if (r.log != nullptr) {
            EXPECT_NE(log.find(r.log), std::string::npos) << log;
        }
        if (r.sent != 0) {
            EXPECT_FALSE(sent_of(r.sent).empty());
        }
        if (r.call == nullptr && r.log == nullptr && r.sent == 0) {
            EXPECT_TRUE(got.empty()) << got.front();
            EXPECT_TRUE(sent_packets().empty());
            EXPECT_TRUE(take_local().empty());
            EXPECT_EQ(log.find("2523-103"), std::string::npos) << log;
        }
        EXPECT_EQ(numInvalidMesg, 0u);
    }
}

TEST_F(Dispatch, APacketForAnOffsetOutsideTheNetworksIsDroppedAndTheOffsetReset)
{
    for (int offset : {16, -1, 99}) {
        Packet pk(DISSOLVE_GROUP, B, Bg, A, Bg);
        CurAdap = offset;
        process_message_3p(pk.get());
        EXPECT_EQ(CurAdap, 0);
        EXPECT_TRUE(handler_calls().empty()) << offset;
    }
}

TEST_F(Dispatch, ADisabledAdapterAnswersPingsOnly)
{
    adapter_enabled[0] = 0;
    struct {
        int kind;
        bool handled;
    } rows[] = {{PING, true}, {DISSOLVE_GROUP, false}, {HEART_BEAT, false}, {COMMIT, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        tpsv_doubles::clear();
        // The pinger's id and group travel in the body (offsets 4 and 12), not the header.
        Packet pk(r.kind, C, C, A, Bg, Bytes().ids({B, Bg}).b);
        process(pk);
        if (r.handled) {
            const auto pings = calls().named("handle_ping");
            ASSERT_EQ(pings.size(), 1u);
            EXPECT_TRUE(SAME(pings[0].a, B));
            EXPECT_TRUE(SAME(pings[0].b, Bg));
        } else {
            EXPECT_TRUE(handler_calls().empty());
            EXPECT_EQ(CurAdap, 0);
        }
    }
}

TEST_F(Dispatch, TheConfigurationIdDecidesWhichPacketsAreTaken)
{
    machinesId = 7;
    machinesIdTmp = 9;
    struct {
        uint32_t id;
        bool quiescing, grace, taken;
        const char *why;
    } rows[] = {
        {0, false, false, true, "no id: taken whatever the local one"},
        {7, false, false, true, "the id in force"},
        {9, false, false, false, "the refresh's id outside a refresh"},
        {9, true, false, true, "the refresh's id while quiescing"},
        {9, false, true, true, "the refresh's id in the grace period"},
        {8, true, true, false, "another id"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        tpsv_doubles::clear();
        is_in_quiesce_state = r.quiescing;
        set_grace_period_running(r.grace);
        err.clear();
        Packet pk(DISSOLVE_GROUP, B, Bg, A, Bg);
        pk->origin.server.machinesId = r.id;
        process(pk);
        EXPECT_EQ(calls().count("handle_dissolve_3p"), r.taken ? 1 : 0);
        EXPECT_EQ(err.has("with a different Config ID, message ignored"), !r.taken);
    }
}

TEST_F(Dispatch, AnotherInstanceStopsEveryKindButTheHeartbeat)
{
    // Realm MIRVA and an unstable sender: the instance check drops the packet, quietly
    // but for its messages (a stable one could end the daemon).
    tsRealm = 1;
    machinesId = 7;
    machinesInst = 5;
    for (int kind : {HEART_BEAT, DISSOLVE_GROUP}) {
        Packet pk(kind, B, Bg, A, Bg);
        pk->origin.server.machinesId = 7;
        pk->origin.server.machinesInst = 3;
        err.clear();
        process(pk);
        const bool heartbeat = kind == HEART_BEAT;
        EXPECT_EQ(calls().count("handle_heartbeat"), 1);
        EXPECT_EQ(calls().count("handle_dissolve_3p"), 0);
        // The heartbeat does not even meet the check.
        EXPECT_EQ(err.has("with a different Instance number: ignored."), !heartbeat) << kind;
    }
}

TEST_F(Dispatch, AKindIgnoredWhileQuiescingReachesNoHandler)
{
    // Joins, proclaims and connectivity would build on the configuration being left;
    // the commit's, death and heartbeat traffic goes on.
    struct {
        int kind;
        const char *handler; // null: ignored
    } rows[] = {{JOIN_REQUEST, nullptr},       {GROUP_PROCLAIM, nullptr},
                {NODE_CONNECTIVITY, nullptr},  {GROUP_CONNECTIVITY, nullptr},
                {DISSOLVE_GROUP, "handle_dissolve_3p"}, {HEART_BEAT, "handle_heartbeat"}};
    is_in_quiesce_state = 1;
    for (const auto &r : rows) {
        tpsv_doubles::clear();
        Packet pk(r.kind, B, Bg, A, Bg, Bytes().ids({B}).b);
        process(pk);
        const auto got = handler_calls();
        if (r.handler == nullptr)
            EXPECT_TRUE(got.empty()) << r.kind << ": " << (got.empty() ? "" : got[0]);
        else
            EXPECT_EQ(std::count(got.begin(), got.end(), r.handler), 1) << r.kind;
    }
    is_in_quiesce_state = 0;
    tpsv_doubles::clear();
    Packet pk(JOIN_REQUEST, B, Bg, A, Bg, Bytes().ids({B}).b);
    process(pk);
    EXPECT_EQ(calls().count("handle_join_3p"), 1) << "outside quiescence nothing is ignored";
}

TEST_F(Dispatch, ASenderOutsideTheNodeTableNeedsAKnownRequestor)
{
    const GSid_t stranger = id_of("10.0.0.77");
    struct {
        uint32_t requestor;
        bool taken;
    } rows[] = {{0, false}, {ip("10.0.9.9"), false}, {ip("10.0.0.3"), true}};
    for (const auto &r : rows) {
        tpsv_doubles::clear();
        Packet pk(DISSOLVE_GROUP, stranger, Bg, A, Bg);
        pk->requestor = r.requestor;
        process(pk);
        EXPECT_EQ(calls().count("handle_dissolve_3p"), r.taken ? 1 : 0) << r.requestor;
    }
}

TEST_F(Dispatch, TrafficCountersTellBroadcastsFromUnicasts)
{
    const GSid_t subnet_broadcast = {ip("10.0.0.255"), A.instance};
    struct {
        GSid_t from, to;
        int kind, from_offset;
        unsigned bcasts, unicasts;
        const char *why;
    } rows[] = {
        {B, subnet_broadcast, HEART_BEAT, 0, 1, 0, "a broadcast of this network"},
        {B, subnet_broadcast, HEART_BEAT, 3, 0, 0, "a broadcast sent from another network"},
        {A, subnet_broadcast, HEART_BEAT, 0, 0, 0, "our own broadcast back"},
        {B, A, HEART_BEAT, 0, 0, 1, "a unicast"},
        {B, A, PING_ACK, 0, 0, 0, "a PING_ACK never counts"},
        {A, A, HEART_BEAT, 0, 0, 0, "our own packet to ourselves"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        net().incoming_bcasts_cnt = net().incoming_unicasts_cnt = 0;
        Packet pk(r.kind, r.from, Bg, r.to, Bg);
        pk->origin.server.fromOffset = r.from_offset;
        process(pk);
        EXPECT_EQ(net().incoming_bcasts_cnt, r.bcasts);
        EXPECT_EQ(net().incoming_unicasts_cnt, r.unicasts);
    }
}

TEST_F(Dispatch, AOneZeroSendersIdsAreSortedBeforeTheNormalTableOnly)
{
    const version_t v10 = {1, 0};
    struct {
        State state;
        bool sorted;
    } rows[] = {{Normal, true}, {Leader, false}, {Member, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(state_name(r.state));
        set_state(r.state);
        tpsv_doubles::clear();
        Packet pk(JOIN_REQUEST, B, Bg, A, Bg, Bytes().ids({C, A, B}).b, v10);
        process(pk);
        const auto joins = calls().named("handle_join_3p");
        ASSERT_EQ(joins.size(), 1u);
        const std::vector<uint8_t> want = r.sorted ? Bytes().ids({A, B, C}).b : Bytes().ids({C, A, B}).b;
        EXPECT_EQ(joins[0].bytes, want);
    }
    // A 1.6 sender's order is its own.
    set_state(Normal);
    tpsv_doubles::clear();
    Packet pk(JOIN_REQUEST, B, Bg, A, Bg, Bytes().ids({C, A}).b);
    process(pk);
    EXPECT_EQ(calls().named("handle_join_3p").at(0).bytes, Bytes().ids({C, A}).b);
}

TEST_F(Dispatch, APtcWithoutBodyIsAnsweredAndLeavesThePendingConfiguration)
{
    const config_array before = net().my_new_config;
    Packet pk(PTC, C, C, A, C); // C's group outranks ours
    process(pk);
    const auto acks = sent_of(PTC_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(SAME(acks[0].to_id, C));
    EXPECT_EQ(memcmp(&before, &net().my_new_config, config_array_used_size(before)), 0);
    EXPECT_FALSE(err.has("asymmetric"));
}

TEST_F(Dispatch, ACommitsGraceComesFromItsSectionOnly)
{
    net().committing_client = 1;
    struct {
        std::vector<uint8_t> body;
        bool grace;
    } rows[] = {
        {Bytes().ids({A, C}).b, false},
        {Bytes().ids({A, C}).grace(30, 0).b, true},
        {Bytes().ids({A, C}).word(7).word(12).word(0).grace(30, 0).b, true}, // another section first
        {Bytes().ids({A, C}).word(7).word(4).grace(30, 0).b, false},         // a len below 8 ends the search
    };
    for (const auto &r : rows) {
        err.clear();
        Packet pk(COMMIT, C, C, A, C, r.body);
        process(pk);
        EXPECT_EQ(err.has("Length of grace interval request in COMMIT message"), r.grace);
        EXPECT_EQ(numInvalidMesg, 0u);
    }
}

// The reads of a batch: GSread's looks at the modules, one per wake-up of the main
// thread.
int reads_of_a_batch(packet_str **held)
{
    const auto before = calls().events.size();
    batch_without_waiting(held);
    int reads = 0;
    for (size_t i = before; i < calls().events.size(); ++i)
        reads += calls().events[i] == "nim_check_incoming_packets";
    return reads;
}

TEST_F(Dispatch, ABatchEndsAfterAHundredReadsOrAtItsDeadline)
{
    struct {
        bool enabled;
        int64_t step_us;
        const char *why;
    } rows[] = {
        {false, 0, "a hundred empty reads while no time passes"},
        {false, 100000, "the default wait of 5 s: the deadline is 1 s away"},
        {true, 100000, "the wait until the network's first timer"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        tpsv_doubles::clear();
        adapter_enabled[0] = r.enabled;
        calls().read_advance_us = r.step_us;
        // The batch's deadline: now + the wait, at most 1 s.
        const int64_t wait = std::min<int64_t>(time_us(get_wait_interval()), 1000000);
        packet_str *held = nullptr;
        const int reads = reads_of_a_batch(&held);
        EXPECT_EQ(reads, r.step_us == 0 ? 100 : static_cast<int>((wait + r.step_us - 1) / r.step_us)) << wait;
        EXPECT_EQ(calls().count("check_state_3p"), 1);
    }
}

TEST_F(Dispatch, TheLastPacketOfABatchIsHeldThroughTheCheckAndFreedNext)
{
    const int before = memchunks.load();
    const server_state &s = net();
    // A packet to this daemon's own adapter waits on the local queue.
    GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, DISSOLVE_GROUP, nullptr, 0, Hb_Group_Unstable, version);
    EXPECT_GT(memchunks.load(), before);
    packet_str *held = nullptr;
    reads_of_a_batch(&held);
    EXPECT_EQ(calls().count("handle_dissolve_3p"), 1);
    EXPECT_EQ(held, nullptr); // later reads found nothing and freed it
    EXPECT_EQ(memchunks.load(), before);
}

TEST_F(Dispatch, ATimerThatFallsDueWhileABatchReadsIsSeenByThatBatchsCheck)
{
    // An idle daemon's last read waits until its earliest timer falls due (here each
    // read takes 0.3 s): the node reachability, 1 s after the table changed, must be
    // computed by the check of the batch in which its interval passed, not a batch later.
    calls().read_advance_us = 300000;
    GET_TIME_OF_DAY(Tnodereachability);
    const int64_t due = time_us(Tnodereachability) + time_us(Tnodereachability_interval);
    for (int batch = 0;; ++batch) {
        ASSERT_LT(batch, 10);
        packet_str *held = nullptr;
        batch_without_waiting(&held);
        ccst_free(held);
        timeval now;
        GET_TIME_OF_DAY(now);
        if (time_us(now) > due) {
            EXPECT_EQ(Tnodereachability.tv_sec, TPSV_TIMER_OFF) << "batch " << batch;
            break;
        }
        EXPECT_NE(Tnodereachability.tv_sec, TPSV_TIMER_OFF) << "batch " << batch;
    }
}

TEST_F(Dispatch, StartingTheLoopOpensAModulePerNetworkInUse)
{
    net().myself.address = ip("10.0.0.1");
    ASSERT_EQ(daemon_timer_p, nullptr);
    daemon_timer_p = new Timer(10);
    dispatch_loop_start_3p();
    const auto starts = calls().named("nim_control_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].n, 0);
    EXPECT_EQ(adapter_enabled[0], 0); // enabled when the module reports it open
    EXPECT_EQ(net().my_group.last_id, -1);
    EXPECT_EQ(net().Tping.tv_sec, TPSV_TIMER_OFF);
    EXPECT_TRUE(err.has("Adapter 0 is Disabled."));
    EXPECT_EQ(calls().count("execute_simulate_death"), 1); // not realm MIRVA
    // The signing timer has run once and stands again a minute ahead.
    ASSERT_EQ(daemon_timer_p->entries(), 1);
    timeval now, until;
    GET_TIME_OF_DAY(now);
    daemon_timer_p->time_until_next_event(now, &until);
    EXPECT_EQ(until.tv_sec, 60);
    delete daemon_timer_p;
    daemon_timer_p = nullptr;
}

} // namespace
