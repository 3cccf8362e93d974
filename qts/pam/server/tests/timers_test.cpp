// The protocol's timers: time-value arithmetic; the intervals of a network from its
// heartbeat frequency and size and the retry limits from its sensitivity (values worked
// out by hand from the rules); the daemon-wide intervals; the dispatch loop's wait; and
// steps of the time of day on the settable clock, back and forward, which must never
// make a running timer fall due early or late.
#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_timers.h>

#include <zt_log_listener.h>

#include <tpsv_errlog.h>
#include <tpsv_startup.h>

#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// The time of day that the tests set the clock to. A running timer holds the moment it was
// started, so kNow - 8 stands for one that has run for 8 s.
constexpr int64_t kNow = 1700000000;

class Timers : public ::testing::Test {
protected:
    void SetUp() override { reset_world(); }
    void TearDown() override
    {
        reset_world();
        // The tunables, the sensitivity and the intervals worked out from them are globals that
        // the tests overwrite, so they are put back for the next test. The sensitivity comes
        // before the call that sets the intervals: the starting 79 s of a simulated death are 8 x
        // 8 + 15.
        new_ts_tunables = current_ts_tunables;
        Tunstable_interval_global = TPSV_TIMER_OFF;
        FIBRILLATE = 8;
        init_daemonwide_time_intervals();
        delete daemon_timer_p;
        // Must be null afterwards: the next TearDown() deletes it again, which does nothing on
        // null, and ClockSteps::SetUp() assigns a new timer without deleting an old one.
        daemon_timer_p = nullptr;
    }
};

timeval tv(long s, long us = 0)
{
    return {static_cast<time_t>(s), static_cast<suseconds_t>(us)};
}

std::string text(const timeval &t)
{
    // The microseconds are padded to six digits, so half a second is "0.500000" and times compare
    // exactly as strings, without rounding.
    char b[32];
    snprintf(b, sizeof b, "%ld.%06ld", static_cast<long>(t.tv_sec), static_cast<long>(t.tv_usec));
    return b;
}

// A network with n configured adapters in all (the own one and n - 1 others).
server_state &network_of(int o, int n)
{
    std::vector<std::string> addresses;
    // The number is spread over two bytes to stay in range: i = 130 gives 10.o.0.131 and i = 250
    // gives 10.o.1.1. The own address, 10.o.9.1, would be met first at i = 2250.
    for (int i = 2; i <= n; ++i)
        addresses.push_back("10." + std::to_string(o) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    // Filled in a second loop because growing the first vector moves its strings, and a c_str()
    // taken before that could dangle. The first peer is node 2.
    std::vector<Peer> peers;
    for (size_t i = 0; i < addresses.size(); ++i)
        peers.push_back({addresses[i].c_str(), static_cast<int>(i) + 2});
    return make_network(o, ("10." + std::to_string(o) + ".9.1").c_str(), 16, peers);
}

TEST_F(Timers, TimeValuesAddSubtractAndCompareWithCarries)
{
    const struct {
        // A difference that would be negative is expected as zero, as for 5 - 6. Equal times are
        // not sooner than each other, and 1.999999 + 0.000001 has to carry into the seconds.
        timeval a, b;
        const char *sum, *difference;
        bool a_sooner;
    } cases[] = {
        {tv(10, 0), tv(9, 500000), "19.500000", "0.500000", false},
        {tv(5, 0), tv(6, 0), "11.000000", "0.000000", true},
        {tv(1, 999999), tv(0, 1), "2.000000", "1.999998", false},
        {tv(3, 200000), tv(3, 200001), "6.400001", "0.000000", true},
        {tv(7, 0), tv(7, 0), "14.000000", "0.000000", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text(add_time(c.a, c.b)), c.sum);
        EXPECT_EQ(text(subtract_time(c.a, c.b)), c.difference);
        EXPECT_EQ(sooner(c.a, c.b), c.a_sooner);
        timeval in_place = c.a;
        add_time(&in_place, &c.b);
        EXPECT_EQ(text(in_place), c.sum);
    }
    // Due strictly after start + interval.
    EXPECT_FALSE(after_time(tv(12, 0), tv(10, 0), tv(2, 0)));
    EXPECT_TRUE(after_time(tv(12, 1), tv(10, 0), tv(2, 0)));
    // 9.6 + 1.3 = 10.9, so at 11.0 the interval is over; comparing whole seconds alone could not
    // tell.
    EXPECT_TRUE(after_time(tv(11, 0), tv(9, 600000), tv(1, 300000)));
}

// Every timer that the dispatch wait looks at, off.
void all_off(server_state &s)
{
    // Pointers, because timer_off() has to change the timers themselves and not copies.
    for (timeval *t : {&s.Thbeat_rcv[0], &s.Thbeat_rcv[1], &s.Tunstable, &s.TifUnstableSetNCT, &s.Tjoin,
                       &s.Tjoin_batch, &s.Tptcack, &s.Tcommitbroadcastack, &s.Tcommitack, &s.Tcommit, &s.Tproclaim,
                       &s.Tnodeconnectivity, &s.Tgroupconnectivity, &s.Tgrace_resend, &s.Tnetmon})
        timer_off(*t);
    // These three belong to the daemon and not to a network, but the wait looks at them too.
    timer_off(Tnodereachability);
    timer_off(TreadSecAgain);
    timer_off(Tsimdeath);
}

TEST_F(Timers, ANetworksIntervalsFollowItsFrequencyAndSize)
{
    // Expected by hand: H the frequency, N the adapters, U = 10H + 3(N / 64).
    const struct {
        // -1 means not set. The value of the network itself wins over the one for all networks, so
        // 5 with 3 gives H = 3, and with neither H is 1.
        int frequency, per_offset, adapters;
        // When set, this takes the place of U as the unstable interval: 33 instead of 26 or 16.
        long global;
        // Receive, batch and ack are 2H, join and node connectivity 10H. In the rows with a
        // frequency, "if unstable" is 2 x unstable + 20, so 2 x 26 + 20 = 72, and the default is
        // 10H. Without one these two stay at 40 and 5, even where the unstable interval is 33. N /
        // 64 is a whole division: 130 gives 2, and 2 gives 0.
        long rcv, unstable, ifunstable, join, batch, ack, commit, proclaim, nodeconn, groupconn, adapconf, nonip, dflt;
    } cases[] = {
        {-1, -1, 130, TPSV_TIMER_OFF, 2, 16, 40, 10, 2, 2, 5, 5, 10, 20, 30, 5, 5},
        {2, -1, 130, TPSV_TIMER_OFF, 4, 26, 72, 20, 4, 4, 10, 10, 20, 40, 60, 10, 20},
        {1, -1, 2, TPSV_TIMER_OFF, 2, 10, 40, 10, 2, 2, 5, 5, 10, 20, 30, 5, 10},
        {5, 3, 2, TPSV_TIMER_OFF, 6, 30, 80, 30, 6, 6, 15, 15, 30, 60, 90, 15, 30},
        {2, -1, 130, 33, 4, 33, 86, 20, 4, 4, 10, 10, 20, 40, 60, 10, 20},
        {-1, -1, 130, 33, 2, 33, 40, 10, 2, 2, 5, 5, 10, 20, 30, 5, 5},
    };
    for (const auto &c : cases) {
        // The network has to be made anew after the reset, and all three inputs are written in
        // each round, so no value carries over from the row before.
        reset_world();
        server_state &s = network_of(0, c.adapters);
        new_ts_tunables.frequency = c.frequency;
        new_ts_tunables.per_offset_frequency[0] = c.per_offset;
        Tunstable_interval_global = c.global;
        per_offset_tunables(0, 0);
        const long want_send = c.per_offset != -1 ? c.per_offset : c.frequency != -1 ? c.frequency : 1;
        EXPECT_EQ(s.Thbeat_send_interval.tv_sec, want_send);
        const struct {
            const timeval &got;
            long want;
            const char *name;
        } rows[] = {
            {s.Thbeat_rcv_interval, c.rcv, "receive"},
            {s.Tunstable_interval, c.unstable, "unstable"},
            {s.TifUnstableSetNCT_interval, c.ifunstable, "if unstable set NCT"},
            {s.Tjoin_interval, c.join, "join"},
            {s.Tjoin_batch_interval, c.batch, "batch"},
            {s.Tptcack_interval, c.ack, "PTC ack"},
            {s.Tcommitack_interval, c.ack, "commit ack"},
            {s.Tcommitbroadcastack_interval, c.ack, "commit broadcast ack"},
            {s.Tcommit_interval, c.commit, "commit"},
            {s.Tproclaim_interval, c.proclaim, "proclaim"},
            {s.Tproclaim_interval_saved, c.proclaim, "proclaim saved"},
            {s.Tnodeconnectivity_interval, c.nodeconn, "node connectivity"},
            {s.Tgroupconnectivity_interval, c.groupconn, "group connectivity"},
            {s.Tadapterconfiguration_interval, c.adapconf, "adapter configuration"},
            {s.TnonIPconnected_interval, c.nonip, "non-IP"},
            {s.Tdefault_interval, c.dflt, "default"},
        };
        // The three ack intervals share one expected column, and the saved proclaim interval must
        // equal the current one.
        for (const auto &r : rows) {
            EXPECT_EQ(r.got.tv_sec, r.want) << r.name << " at frequency " << c.frequency << ", " << c.adapters;
            EXPECT_EQ(r.got.tv_usec, 0) << r.name;
        }
    }
}

TEST_F(Timers, RetryLimitsFollowTheSensitivity)
{
    const struct {
        int daemon, all, per_offset;
        // The limit comes from the network's own value, else from the one for all networks, else
        // from the daemon's. Retries are one less: 6 gives 5.
        int fibrillate, retries;
    } cases[] = {{8, 4, -1, 4, 3}, {8, 4, 6, 6, 5}, {8, -1, -1, 8, 7}, {3, -1, -1, 3, 2}};
    for (const auto &c : cases) {
        reset_world();
        server_state &s = network_of(0, 2);
        FIBRILLATE = c.daemon;
        new_ts_tunables.sensitivity = c.all;
        new_ts_tunables.per_offset_sensitivity[0] = c.per_offset;
        per_offset_tunables(1, 0);
        EXPECT_EQ(s.FIBRILLATE, c.fibrillate);
        EXPECT_EQ(s.MAX_PTC_RETRY, c.retries);
        EXPECT_EQ(s.MAX_COMMIT_RETRY, c.retries);
        EXPECT_EQ(s.MAX_ACK_RETRY, c.retries);
    }
}

TEST_F(Timers, DaemonWideIntervalsFollowTheFastestAndSlowestNetworks)
{
    init_daemonwide_time_intervals();
    EXPECT_EQ(Tsimdeath_interval.tv_sec, 79);
    // Receive interval times sensitivity: 2 x 8.
    EXPECT_EQ(slowest_adapter_death_interval_sec, 16);
    // Without networks: the starting values stay.
    adjust_daemonwide_time_intervals();
    EXPECT_EQ(Tnodereachability_interval.tv_sec, 1);
    EXPECT_EQ(Trefresh_quiesce_interval.tv_sec, 20);
    EXPECT_EQ(Trefresh_propagate_interval.tv_sec, 5);
    EXPECT_EQ(Tnode_unstable_interval.tv_sec, 10);
    EXPECT_EQ(Tdefault_node_unstable_interval.tv_sec, 50);

    // Network 0: H 1, F 8 (receive 2: death 16); network 3: H 3, F 4 (receive 6: 24).
    server_state &a = network_of(0, 2);
    server_state &b = network_of(3, 2);
    new_ts_tunables.per_offset_frequency[3] = 3;
    new_ts_tunables.per_offset_sensitivity[3] = 4;
    per_offset_tunables(0, 0);
    per_offset_tunables(0, 3);
    strcpy(new_netname[0], "net0");
    strcpy(new_netname[3], "net3");
    adjust_daemonwide_time_intervals();
    // This follows the fastest network, whose H is 1, and so stays as it was. Those that follow
    // the slowest, H = 3, are three times their starting values: 20 to 60, 10 to 30 and 50 to 150.
    EXPECT_EQ(Tnodereachability_interval.tv_sec, 1);
    EXPECT_EQ(Trefresh_quiesce_interval.tv_sec, 60);
    EXPECT_EQ(Trefresh_propagate_interval.tv_sec, 5);
    EXPECT_EQ(Tnode_unstable_interval.tv_sec, 30);
    EXPECT_EQ(Tdefault_node_unstable_interval.tv_sec, 150);
    EXPECT_EQ(slowest_adapter_death_interval_sec, 24);
    // A simulated death: the largest H x (8F + 15): 1 x 79 and 3 x 47.
    timeval period;
    simulate_death_period(&period);
    EXPECT_EQ(text(period), "141.000000");
    // A network not in use no longer counts, which leaves 1 x (8 x 8 + 15) = 79.
    b.in_use = 0;
    simulate_death_period(&period);
    EXPECT_EQ(text(period), "79.000000");
    a.in_use = 0;
    // With no network left the daemon's own sensitivity is used, at H = 1: 8 x 2 + 15 = 31.
    FIBRILLATE = 2;
    simulate_death_period(&period);
    EXPECT_EQ(text(period), "31.000000");
}

TEST_F(Timers, TheDispatchWaitRunsToTheEarliestTimerBetweenHalfASecondAndTheDefault)
{
    tpsv_test_clock::set(kNow);
    const struct {
        const char *why;
        // Starts the one timer of the case, or changes the state that decides whether the timer
        // counts. With the intervals of a network of two, join runs 10 s, receive 2 s, proclaim 5
        // s and unstable 10 s, so a join started 8 s ago leaves 2 s.
        void (*arm)(server_state &);
        const char *wait;
    } cases[] = {
        {"nothing runs", [](server_state &) {}, "5.000000"},
        {"a join answer due in 2 s", [](server_state &s) { s.Tjoin = tv(kNow - 8); }, "2.000000"},
        {"due in 0.7 s", [](server_state &s) { s.Tjoin = tv(kNow - 10, 700000); }, "0.700000"},
        {"overdue", [](server_state &s) { s.Tjoin = tv(kNow - 20); }, "0.500000"},
        {"after the default", [](server_state &s) { s.Tjoin = tv(kNow); }, "5.000000"},
        {"a disabled network's timers", [](server_state &s) {
             // The same join timer gives 2 s above; disabling the network must hide it.
             s.Tjoin = tv(kNow - 8);
             adapter_enabled[0] = 0;
         }, "5.000000"},
        {"the receive timer in the grace period", [](server_state &s) {
             // 1 s is left, as the next case shows, but a running grace period keeps the receive
             // timer out of the wait.
             s.Thbeat_rcv[0] = tv(kNow - 1);
             Tgrace_period = tv(kNow);
         }, "5.000000"},
        {"the receive timer", [](server_state &s) { s.Thbeat_rcv[0] = tv(kNow - 1); }, "1.000000"},
        {"a proclaim of a member", [](server_state &s) {
             // 5 - 2 = 3 s are left, which count for the leader alone.
             s.Tproclaim = tv(kNow - 2);
             s.i_am_the_leader = 0;
         }, "5.000000"},
        {"a proclaim of the leader", [](server_state &s) { s.Tproclaim = tv(kNow - 2); }, "3.000000"},
        {"a stable group's unstable timer", [](server_state &s) {
             // 10 - 8 = 2 s are left, which count only while the group is unstable.
             s.Tunstable = tv(kNow - 8);
             s.my_gstatus = Hb_Group_Stable;
         }, "5.000000"},
        {"an unstable group's", [](server_state &s) { s.Tunstable = tv(kNow - 8); }, "2.000000"},
        {"node reachability", [](server_state &) { Tnodereachability = tv(kNow, 300000); }, "1.300000"},
        {"a timed action", [](server_state &) {
             // An action is scheduled for a moment and not for an interval after a start, so no
             // interval is added here.
             daemon_timer_p->schedule(nullptr, nullptr, tv(kNow + 1, 200000));
         }, "1.200000"},
    };
    for (const auto &c : cases) {
        reset_world();
        tpsv_test_clock::set(kNow);
        delete daemon_timer_p;
        daemon_timer_p = new Timer(10);
        // The upper bound of the wait, seen in the cases where nothing is due within 5 s.
        daemon_timer_p->set_default_time(tv(5));
        server_state &s = network_of(0, 2);
        all_off(s); // then the one timer of the case
        // Leader and unstable are the states in which the proclaim and unstable timers count. They
        // are set before arm(), because some cases take them back.
        s.i_am_the_leader = 1;
        s.my_gstatus = Hb_Group_Unstable;
        c.arm(s);
        EXPECT_EQ(text(get_wait_interval()), c.wait) << c.why;
    }
}

TEST_F(Timers, AnOverdueTimerIsReportedByItsMessage)
{
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        tpsv_test_clock::set(kNow);
        server_state &s = network_of(0, 2);
        all_off(s);
        // Long past the 5 s of the commit interval, so it is reported and the wait falls to its
        // lower bound. The join timer has just started and must not be named.
        s.Tcommit = tv(kNow - 60);
        s.Tjoin = tv(kNow);
        // The result of the wait leaves the function as its status, 0 for the expected value, and
        // is checked outside.
        return text(get_wait_interval()) == "0.500000" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string log = service_log(logs.path);
    EXPECT_NE(log.find("tpsvd[0]: Adapter Membership Commit interval has expired."), std::string::npos);
    EXPECT_EQ(log.find("Join interval has expired"), std::string::npos);
}

// The clock steps: a receive timer with a 5 s interval, started 2 s before the step.
class ClockSteps : public Timers {
protected:
    void SetUp() override
    {
        Timers::SetUp();
        tpsv_test_clock::set(kNow);
        server_state &s = network_of(0, 2);
        s.Thbeat_rcv_interval = tv(5);
        s.Thbeat_rcv[0] = tv(kNow - 2);
        // Kept off to show that a correction does not turn a timer that is off into one that is
        // running.
        timer_off(s.Thbeat_rcv[1]);
        server_state &unaddressed = network_of(1, 2);
        // Gives this network a running timer but no known address, the case in which the
        // correction must pass it by.
        unaddressed.myself.address = UNKNOWN_IP_ADDR;
        unaddressed.Tjoin = tv(kNow - 2);
        Tnodereachability = tv(kNow - 1);
        daemon_timer_p = new Timer(10);
        daemon_timer_p->schedule(nullptr, nullptr, tv(kNow + 10));
        verify_time_of_day_change(); // the first check only takes the clocks
    }

    // Seconds from now until the receive timer is due, and until the timed action.
    static double due_in()
    {
        timeval now;
        GET_TIME_OF_DAY(now);
        const server_state &s = am_group[0];
        // Worked out in signed microseconds, because subtract_time() stops at zero and an overdue
        // timer has to show as negative here.
        return static_cast<double>(time_us(add_time(s.Thbeat_rcv[0], s.Thbeat_rcv_interval)) - time_us(now)) / 1e6;
    }
    static double action_in()
    {
        timeval now, until;
        GET_TIME_OF_DAY(now);
        // Unlike due_in(), this gives 0 and nothing negative once the action is overdue.
        daemon_timer_p->time_until_next_event(now, &until);
        return static_cast<double>(time_us(until)) / 1e6;
    }
};

TEST_F(ClockSteps, ABackwardStepMovesRunningTimersBackByTheStep)
{
    // Moves the time of day alone, while advance_us() lets time pass. The start goes from kNow - 2
    // to kNow - 32 and the clock reads kNow - 30, so 3 s of the 5 are still left.
    tpsv_test_clock::step_wall_us(-30 * 1000000LL);
    verify_time_of_day_change();
    EXPECT_DOUBLE_EQ(due_in(), 3.0) << "still due 5 s after it started";
    EXPECT_DOUBLE_EQ(action_in(), 10.0);
    EXPECT_FALSE(timer_is_set(am_group[0].Thbeat_rcv[1])) << "off stays off";
    EXPECT_EQ(am_group[1].Tjoin.tv_sec, kNow - 2) << "a network without an address keeps its timers";
    EXPECT_EQ(Tnodereachability.tv_sec, kNow - 31);
    // It falls due after its interval, not before.
    timeval now;
    // 2.9 of the remaining 3 s pass, then 0.2 more, so the two checks lie 0.1 s on either side of
    // the moment it falls due.
    tpsv_test_clock::advance_us(2900000);
    GET_TIME_OF_DAY(now);
    EXPECT_FALSE(after_time(now, am_group[0].Thbeat_rcv[0], am_group[0].Thbeat_rcv_interval));
    tpsv_test_clock::advance_us(200000);
    GET_TIME_OF_DAY(now);
    EXPECT_TRUE(after_time(now, am_group[0].Thbeat_rcv[0], am_group[0].Thbeat_rcv_interval));
}

TEST_F(ClockSteps, TheStepIsMeasuredAgainstTheTimeThatPassed)
{
    // 10 s pass, and the clock is set back 30 s: the step is 30 s, not the 20 s by which
    // the time of day is earlier than at the last check.
    tpsv_test_clock::advance_us(10 * 1000000LL);
    // Moving the start by 20 s would leave the timer 3 s to run. Moved by 30 s it is at kNow - 32,
    // due at kNow - 27, and the clock reads kNow - 20: 7 s overdue.
    tpsv_test_clock::step_wall_us(-30 * 1000000LL);
    verify_time_of_day_change();
    EXPECT_DOUBLE_EQ(due_in(), -7.0) << "started 12 s ago";
    EXPECT_DOUBLE_EQ(action_in(), 0.0) << "due at the 10th second: overdue";
}

TEST_F(ClockSteps, StepsUnderASecondChangeNothing)
{
    // Three steps of 0.8 s make 2.4 s together, more than a second, but each check takes the
    // clocks anew and so sees 0.8 s.
    for (int i = 0; i < 3; ++i) {
        tpsv_test_clock::step_wall_us(-800000);
        verify_time_of_day_change();
    }
    EXPECT_EQ(am_group[0].Thbeat_rcv[0].tv_sec, kNow - 2) << "each check compares with the one before";
    tpsv_test_clock::step_wall_us(900000);
    verify_time_of_day_change();
    EXPECT_EQ(am_group[0].Thbeat_rcv[0].tv_sec, kNow - 2);
}

TEST_F(ClockSteps, AForwardStepExpiresNothingEarly)
{
    // Without a correction the timer would seem to have run for 32 s of its 5 and expire at once.
    // Its start moves to kNow + 28 instead, with the clock at kNow + 30.
    tpsv_test_clock::step_wall_us(30 * 1000000LL);
    verify_time_of_day_change();
    EXPECT_DOUBLE_EQ(due_in(), 3.0);
    EXPECT_DOUBLE_EQ(action_in(), 10.0);
    EXPECT_FALSE(timer_is_set(am_group[0].Thbeat_rcv[1]));
    timeval now;
    GET_TIME_OF_DAY(now);
    EXPECT_FALSE(after_time(now, am_group[0].Thbeat_rcv[0], am_group[0].Thbeat_rcv_interval));
    EXPECT_EQ(Tnodereachability.tv_sec, kNow + 29);
}

TEST_F(ClockSteps, ABackwardStepIsReportedWithTheTimeOfDayItCameFrom)
{
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        // No time passes between the last check and the step, so the time reported has to be that
        // of kNow itself.
        tpsv_test_clock::step_wall_us(-30 * 1000000LL);
        verify_time_of_day_change();
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The local time of the clock before the step, by the system's own date.
    FILE *p = popen(("date -d @" + std::to_string(kNow) + " +%H:%M:%S").c_str(), "r");
    // Both sides use the local time zone, so the test does not depend on which one is set. The
    // eight characters of the time, the newline and the terminator fit.
    char was[16] = "";
    ASSERT_NE(fgets(was, sizeof was, p), nullptr);
    pclose(p);
    // fgets() keeps the newline, which would break the search for the time followed by a full
    // stop. If there is none, this overwrites the terminator with itself.
    was[strcspn(was, "\n")] = '\0';
    EXPECT_NE(service_log(logs.path).find(std::string("tpsvd[0]: Time-of-day was moved backwards. It was ") + was + "."),
              std::string::npos)
        << service_log(logs.path);
}

TEST(MainThread, APassMoreThanEightSecondsAfterTheLastIsLate)
{
    // Made before the passes run, so that it is there when the late one is recorded.
    ZtLogListener listener;
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        fc_init_1(FC_LOG);
        strcpy(service_name, "tpsv");
        tpsv_test_clock::set(kNow);
        // The first pass has none before it to compare with and just sets the starting point.
        verify_main_thread_blocked();
        tpsv_test_clock::advance_us(8000000);
        verify_main_thread_blocked(); // exactly 8 s: not late
        // An hour back on the time of day and 1 s of real time: the delay is measured as 1 s, so
        // this pass is on time and becomes the new starting point.
        tpsv_test_clock::step_wall_us(-3600 * 1000000LL);
        tpsv_test_clock::advance_us(1000000);
        verify_main_thread_blocked(); // a step of the time of day is no delay
        // One microsecond over the limit, counted from the pass just before.
        tpsv_test_clock::advance_us(8000001);
        verify_main_thread_blocked();
        return 0;
    });
    EXPECT_EQ(status, 0);
    const std::string user = user_log(logs.path);
    EXPECT_EQ(user.find("2523-121 Late in sending Heartbeat by 8.000000"), std::string::npos) << user;
    EXPECT_NE(user.find("2523-121 Late in sending Heartbeat by 8.000001 seconds."), std::string::npos) << user;
    // Counts the records that carry both texts. There must be exactly one, since one of the four
    // passes is late; the record gives whole seconds where the message gives microseconds.
    size_t late = 0;
    for (const std::string &r : listener.drain())
        late += r.find("TS_LATEHB_PE") != std::string::npos && r.find("number of seconds 8") != std::string::npos;
    EXPECT_EQ(late, 1u);
}

} // namespace
