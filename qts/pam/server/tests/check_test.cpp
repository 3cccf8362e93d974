// The periodic protocol check on the settable clock, one pass every second as the dispatch
// loop runs it: which networks it looks at, where a pass ends early, the member's PTC_ACK
// re-sends and their limit, becoming stable, the quiesced singleton, the self-disable and
// quarantine of an adapter that looks broken, and the daemon-wide timers. Packets are read
// back through the Python reading; the later parts are the doubles.
#include <gtest/gtest.h>

#include <tpsv_check.h>
#include <cu_clock.h>
#include <tpsv_nim_control.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_security.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_startup.h>

#include <functional>

#include "client_records.h"
#include "nct_test_net.h"
#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

constexpr int64_t T = 1700000000;

int noted(const std::string &prefix)
{
    int n = 0;
    for (const std::string &e : tpsv_doubles::calls().events)
        n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

class Check : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(T);
        forget_time_of_day();
        mon_adapters_init(2 * TPSV_MAX_OFFSETS);
        timer_off(TreadSecAgain);
        timer_off(Tnodereachability);
        timer_off(Tcompute_resources);
        timer_off(Tnode_unstable);
        timer_off(Tdefault_node_unstable);
        timer_off(TauthFailure);
        nodeMembershipStatus = 0;
        // The node connectivity table of the three nodes, as start-up makes it (a case
        // that starts afresh calls SetUp again).
        nct_test::make_socket_file();
        delete nct;
        nct = new Hb_nct(nct_test::bitmap_of({1, 2, 3}), TPSV_MAX_OFFSETS);
    }
    void TearDown() override
    {
        delete nct;
        nct = nullptr;
        reset_world();
    }

    // A network at offset o of 10.0.o.1 (this node, 1) and 10.0.o.2, 10.0.o.3, made a
    // group of one.
    server_state &net(int o)
    {
        const std::string a = "10.0." + std::to_string(o) + ".";
        const std::string b = a + "2", c = a + "3";
        server_state &s = make_network(o, (a + "1").c_str(), 24, {{b.c_str(), 2}, {c.c_str(), 3}});
        // This node's adapter in the client service's table, as the configuration files it.
        mon_adapters_fill(16 + o, s.myself.address, nullptr, "eth0");
        const int saved = CurAdap;
        CurAdap = o;
        initialize_state(Init);
        CurAdap = saved;
        return s;
    }

    // The dispatch loop's batch: the clock moves s seconds, then one pass.
    static void pass(double s = 1)
    {
        tpsv_test_clock::advance_us(static_cast<int64_t>(s * 1000000));
        GET_TIME_OF_DAY(Tcurtime);
        check_state_3p();
    }
    // Passes every second for s seconds.
    static void run_for(int s)
    {
        for (int i = 0; i < s; ++i)
            pass();
    }
    static timeval now()
    {
        timeval t;
        GET_TIME_OF_DAY(t);
        return t;
    }
};

TEST_F(Check, ANetworkOutOfTheDaemonsControlIsSkippedWhole)
{
    server_state &s = net(3);
    adapter_control[3] = 0;
    s.waiting = 1;
    s.Tjoin = now();
    const timeval sent = s.Thbeat_send[EDownStream];
    TreadSecAgain = now();
    run_for(static_cast<int>(s.Tjoin_interval.tv_sec) + 121);
    EXPECT_EQ(s.waiting, 1u);
    EXPECT_TRUE(timer_is_set(s.Tjoin));
    EXPECT_EQ(s.Thbeat_send[EDownStream].tv_sec, sent.tv_sec) << "not even the send marks";
    EXPECT_EQ(noted("secStatusAgain"), 1) << "the pass went on past it";
    EXPECT_EQ(CurAdap, 0);
}

TEST_F(Check, AnExpiredJoinWaitEndsThePassAtItsNetwork)
{
    server_state &two = net(2);
    server_state &three = net(3);
    for (server_state *s : {&two, &three}) {
        s->waiting = 1;
        s->waiting_GSid = id_of("10.0.9.9", 1);
        s->Tjoin = now();
    }
    three.Tjoin = add_time(three.Tjoin, {0, 500000}); // falls due in the same pass
    TreadSecAgain = now();
    Stderr err;
    // Both waits and the security re-read fall due together.
    pass(static_cast<double>(std::max(two.Tjoin_interval.tv_sec, TreadSecAgain_interval.tv_sec)) + 1);
    EXPECT_EQ(two.waiting, 0u);
    EXPECT_FALSE(timer_is_set(two.Tjoin));
    EXPECT_EQ(two.Tproclaim.tv_sec, Tcurtime.tv_sec) << "the next proclaim one interval on";
    EXPECT_EQ(three.waiting, 1u) << "left for the next pass";
    EXPECT_EQ(noted("secStatusAgain"), 0) << "as are the daemon-wide timers";
    EXPECT_EQ(err.count("2523-097 JOIN time has expired. PROCLAIM message was sent by (10.0.9.9:"), 1);
    pass(0.01);
    EXPECT_EQ(three.waiting, 0u);
    EXPECT_EQ(noted("secStatusAgain"), 0) << "offset 3 ended that pass";
    pass(0.01);
    EXPECT_EQ(noted("secStatusAgain"), 1);
    run_for(3);
    EXPECT_EQ(noted("secStatusAgain"), 1) << "once";
}

TEST_F(Check, AMemberResendsItsAckUntilTheLimitThenStartsAfresh)
{
    server_state &s = net(0);
    ASSERT_EQ(s.FIBRILLATE, 8);
    ASSERT_EQ(s.MAX_ACK_RETRY, 7);
    const GSid_t leader = id_of("10.0.0.3", 5), gid = id_of("10.0.0.3", 6);
    const GSid_t my_id = s.my_id, my_gid = s.my_gid;
    s.committing_client = 1;
    s.i_am_the_leader = 0;
    s.waiting_GSid = leader;
    s.waiting_GSgid = gid;
    s.acks_sent = 6;
    s.Tcommit = now();
    Stderr err;
    pass(static_cast<double>(s.Tcommit_interval.tv_sec) + 0.5);
    EXPECT_EQ(s.acks_sent, 7);
    EXPECT_TRUE(err.has("Re-sending PTC ACK to (10.0.0.3:0x40000005)")) << err.text();
    EXPECT_TRUE(err.has("Total ACKs sent = 7."));
    auto sent = decode_sent(tpsv_doubles::calls().nim_send_msg);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("kind"), "2");
    EXPECT_EQ(sent[0].at("len"), "0");
    EXPECT_EQ(sent[0].at("to"), "10.0.0.3:0x40000005");
    EXPECT_EQ(sent[0].at("to_group"), "10.0.0.3:0x40000006");
    EXPECT_EQ(s.Tcommit.tv_sec, Tcurtime.tv_sec);
    // The next expiry gives up: messages 102 and 103, a group of one again, no ack.
    tpsv_doubles::clear();
    pass(static_cast<double>(s.Tcommit_interval.tv_sec) + 0.5);
    EXPECT_TRUE(err.has("2523-101 PTC ACK retry count exhausted."));
    EXPECT_TRUE(err.has("2523-102 COMMIT time has expired, re-initializing."));
    EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg.empty());
    EXPECT_EQ(s.committing_client, 0u);
    EXPECT_EQ(s.my_group.last_id, 0);
    EXPECT_EQ(s.my_id.instance, my_id.instance) << "a dissolve keeps the instance";
    EXPECT_NE(s.my_gid.instance, my_gid.instance);
}

TEST_F(Check, ResendsInTheGracePeriodUseNoRetry)
{
    server_state &s = net(0);
    s.committing_client = 1;
    s.i_am_the_leader = 0;
    s.waiting_GSid = id_of("10.0.0.3", 5);
    s.waiting_GSgid = id_of("10.0.0.3", 6);
    s.acks_sent = 6;
    s.Tcommit = now();
    Tgrace_period = now();
    Tgrace_period_interval = {3600, 0};
    for (int i = 0; i < 3; ++i)
        pass(static_cast<double>(s.Tcommit_interval.tv_sec) + 0.5);
    // The acks go, and the count stays one below the limit.
    EXPECT_EQ(s.acks_sent, 6);
    EXPECT_EQ(s.committing_client, 1u);
    EXPECT_EQ(decode_sent(tpsv_doubles::calls().nim_send_msg).size(), 3u);
}

TEST_F(Check, AGroupOfEveryConfiguredAdapterBecomesStableAtTheNextPass)
{
    struct Case {
        const char *why;
        int members; // of the three configured adapters
        bool stable;
    };
    const Case cases[] = {{"all three", 3, true}, {"two of three, Tunstable running", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        server_state &s = net(0);
        std::vector<GSid_t> ids = {id_of("10.0.0.2", 7), s.my_id};
        if (c.members == 3)
            ids.insert(ids.begin(), id_of("10.0.0.3", 8));
        s.my_group = group_of(ids);
        s.Tunstable = now();
        Stderr err;
        pass(0.5);
        EXPECT_EQ(s.my_gstatus, c.stable ? Hb_Group_Stable : Hb_Group_Unstable);
        EXPECT_EQ(err.has("Group becoming Stable."), c.stable);
        EXPECT_EQ(timer_is_set(s.Tunstable), !c.stable);
        if (c.stable) {
            EXPECT_EQ(s.Tstable.tv_sec, Tcurtime.tv_sec);
            EXPECT_EQ(s.my_new_group.last_id, 2) << "the same members";
            EXPECT_NE(s.my_new_gid.instance, s.my_gid.instance) << "under a new group id";
        }
        reset_world();
    }
}

TEST_F(Check, AQuiescedSingletonWaits35PingIntervalsThenIsProbed)
{
    server_state &s = net(0);
    s.my_gstatus = Hb_Group_Stable;
    timer_off(s.TifUnstableSetNCT); // as the commit of a stable group leaves it
    // The adapter's interface is a "dpn" one that is up without a carrier: quiesced.
    ASSERT_EQ(system("ip link add dpn0 type veth peer name dpn1 && ip addr add 10.0.0.1/24 dev dpn0 && "
                     "ip link set dpn0 up"),
              0);
    mon_adapters_fill(16, s.myself.address, nullptr, "dpn0");
    s.is_adapter_quiesced = Hb_True;
    Stderr err;
    const int interval = static_cast<int>(Tping_interval.tv_sec);
    run_for(interval / 2); // Tping starts at the first pass
    // Probes fall due every interval + 1 s: the check wants the clock past the interval.
    for (int k = 1; k <= 35; ++k) {
        run_for(interval + 1);
        ASSERT_EQ(s.adapter_quiesce_grace_period_cnt, k);
    }
    EXPECT_EQ(err.count("Adapter is in a quiesced state. Starting a grace period."), 1);
    EXPECT_EQ(err.count("quiesced state for too long"), 0);
    // Each probe reads the interfaces afresh: the adapter is found on its own interface.
    EXPECT_STREQ(s.myself.type, "dpn0");
    bool found = false;
    for (const adapter_info &a : all_adapters)
        found |= a.alias_address == s.myself.address && strcmp(a.name, "dpn0") == 0;
    EXPECT_TRUE(found);
    run_for(interval + 1);
    EXPECT_EQ(err.count("Adapter is in a quiesced state for too long. Terminating grace period."), 1);
    // Once the carrier is there it is no longer quiesced: the grace ends with its own
    // message.
    ASSERT_EQ(system("ip link set dpn1 up"), 0);
    for (int k = 0; k < 3000 && s.is_adapter_quiesced != Hb_False; ++k) {
        usleep(20000);
        run_for(interval + 1);
    }
    EXPECT_EQ(s.is_adapter_quiesced, Hb_False);
    run_for(interval + 1);
    system("ip link del dpn0");
    EXPECT_EQ(s.adapter_quiesce_grace_period_cnt, 0);
    EXPECT_TRUE(err.has("Adapter quiesce grace period canceled"));
}

TEST_F(Check, ALonelyUnstableAdapterIsQuarantinedAndReopenedAfterIt)
{
    server_state &s = net(0);
    timer_off(s.Tunstable); // it would become stable alone otherwise
    Stderr err;
    const int nct = static_cast<int>(s.TifUnstableSetNCT_interval.tv_sec);
    run_for(nct + 1);
    EXPECT_EQ(s.adapter_maybe_down, 1) << "suspected after one period";
    EXPECT_TRUE(tpsv_doubles::disabled_offsets().empty());
    run_for(nct + 1);
    EXPECT_EQ(tpsv_doubles::disabled_offsets(), std::vector<int>{0});
    EXPECT_EQ(noted("nim_close_open 0x100000a"), 1);
    EXPECT_TRUE(err.has("Adapter too long in an unstable and singleton group. Disabling for 120 seconds."));
    EXPECT_EQ(adapter_control[0], 1);
    EXPECT_TRUE(timer_is_set(s.Tunstable_quarantine));
    adapter_enabled[0] = 0; // as the disabling leaves it
    run_for(119);
    EXPECT_EQ(noted("nim_open_disconnected"), 0);
    run_for(2);
    EXPECT_EQ(noted("nim_open_disconnected eth0 0"), 1);
    EXPECT_FALSE(timer_is_set(s.Tunstable_quarantine));
    EXPECT_TRUE(timer_is_set(s.Tping));
}

TEST_F(Check, ADisabledAdapterThatHearsTrafficIsEnabledAgain)
{
    server_state &s = net(0);
    adapter_enabled[0] = 0;
    mon_adapters_fill(16, s.myself.address, nullptr, "lo");
    // No interface carries the adapter's address: the enabling fails and takes the
    // adapter out of control.
    Stderr err;
    s.received_messages = 2;
    pass();
    EXPECT_EQ(err.count("Request to enable adapter 10.0.0.1."), 1);
    EXPECT_EQ(adapter_enabled[0], 0);
    EXPECT_EQ(adapter_control[0], 0);
    EXPECT_EQ(s.received_messages, 0) << "still disabled: counted afresh";
    // Under control again, on an interface that carries it, traffic enables it.
    ASSERT_EQ(system("ip addr add 10.0.0.1/24 dev lo"), 0);
    adapter_control[0] = 1;
    s.received_messages = 1;
    const timeval before = s.Thbeat_send[EDownStream];
    pass();
    system("ip addr del 10.0.0.1/24 dev lo");
    EXPECT_EQ(err.count("Request to enable adapter 10.0.0.1."), 2);
    EXPECT_EQ(adapter_enabled[0], 1);
    EXPECT_GT(s.Thbeat_send[EDownStream].tv_sec, before.tv_sec) << "then checked as an enabled adapter";
}

TEST_F(Check, NodeMembershipBecomesStableOnceNoNetworkIsUnstable)
{
    server_state &s = net(0);
    tpsvrec::NodeObserver observer;
    nodeMembershipStatus = 1;
    Tdefault_node_unstable = now();
    s.my_gstatus = Hb_Group_Unstable;
    timer_off(s.Tunstable);
    run_for(static_cast<int>(Tnode_unstable_interval.tv_sec) + 2);
    EXPECT_EQ(nodeMembershipStatus, 1) << "an enabled network is unstable";
    EXPECT_FALSE(timer_is_set(Tnode_unstable));
    s.my_gstatus = Hb_Group_Stable;
    pass();
    EXPECT_TRUE(timer_is_set(Tnode_unstable));
    run_for(static_cast<int>(Tnode_unstable_interval.tv_sec) + 1);
    EXPECT_EQ(nodeMembershipStatus, 0);
    const auto events = observer.node_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 4) << "a new group of nodes";
    EXPECT_FALSE(timer_is_set(Tdefault_node_unstable));
}

TEST_F(Check, AuthenticationFailureReportsSpreadOutAndStop)
{
    net(0);
    TauthFailure = now();
    TauthFailure_interval = {60, 0};
    numAuthFailure = 3;
    Stderr err;
    // The reports: after 60 s (3 failures), then at intervals of 300, 900, 3600 and 14400 s
    // without any; the 14400 s one stops the timer.
    const int steps[] = {61, 301, 901, 3601, 14401};
    for (int s : steps)
        pass(s);
    EXPECT_EQ(err.count("2523-238 During the past 60 seconds, daemon has received 3 messages"), 1);
    EXPECT_EQ(numAuthFailure, 0);
    EXPECT_FALSE(timer_is_set(TauthFailure));
}

} // namespace
