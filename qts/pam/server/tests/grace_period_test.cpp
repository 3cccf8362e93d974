// The daemon-wide grace periods on the settable clock: opening, lengthening, ending early
// or at expiry, and where each moves the next node reachability computation. Expected
// times are worked by hand from the clock's start T.
#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_membership.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_state.h>

#include <string>

#include "doubles.h"
#include "cu_test_clock.h"

namespace {

// Drives the grace period functions through chosen moments and checks the global timers they leave
// behind. The fixture starts a test at T with the timers off; pass() then moves the test clock and
// the daemon's copy of the time together. Starting a period sets its start, its interval and the
// next reachability computation, and ending it may pull that computation forward to the present.
// Calls into the refresh code are seen through the event log of the test doubles.
constexpr int64_t T = 1700000000;

// Counts how often the doubles logged this name since SetUp last cleared the log.
int noted(const char *name)
{
    int n = 0;
    for (const std::string &e : tpsv_doubles::calls().events)
        n += e == name ? 1 : 0;
    return n;
}

class Grace : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsv_test_clock::set(T);
        // Tcurtime does not follow the clock by itself, so it is refreshed after the clock is set;
        // the other order would leave it at the old time.
        GET_TIME_OF_DAY(Tcurtime);
        timer_off(Tgrace_period);
        timer_off(Tnode_grace_period);
        timer_off(Tnodereachability);
        is_in_refresh_grace_period = 0;
        tpsv_doubles::calls().events.clear();
    }
    void TearDown() override
    {
        // The groups and adapter flags are globals that outlive the fixture, so all offsets are
        // cleared, whichever a test used.
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (am_group.is_entry_allocated(o))
                am_group.deallocate_entry(o);
            adapter_enabled[o] = 0;
        }
        tpsv_test_clock::use_system();
    }
    // s seconds pass.
    static void pass(int64_t s)
    {
        tpsv_test_clock::advance_us(s * 1000000);
        GET_TIME_OF_DAY(Tcurtime);
    }
};

// The second call at T + 10 keeps the start and adds its length, 30 + 20 = 50. Reachability is
// counted from the moment of the call with the whole interval, so it lands on T + 60, later than
// the period's own end at T + 50.
TEST_F(Grace, ARunningGracePeriodGrowsFromItsFirstStart)
{
    set_grace_period({30, 0});
    EXPECT_EQ(Tgrace_period.tv_sec, T);
    EXPECT_EQ(Tgrace_period_interval.tv_sec, 30);
    EXPECT_EQ(Tnodereachability.tv_sec, T + 30);
    pass(10);
    set_grace_period({20, 0});
    EXPECT_EQ(Tgrace_period.tv_sec, T);
    EXPECT_EQ(Tgrace_period_interval.tv_sec, 50);
    EXPECT_EQ(Tnodereachability.tv_sec, T + 10 + 50);
}

TEST_F(Grace, EndingEarlyMovesReachabilityToNowEndingAtExpiryDoesNot)
{
    struct Case {
        const char *why;
        int64_t after;        // seconds after the start of a 30 s period
        int64_t reachability; // Tnodereachability afterwards, from T
    };
    const Case cases[] = {
        {"ended early: reachability now", 12, 12},
        {"ended after its end: reachability where the period put it", 40, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The fixture is set up once per test, not per case, so this call puts the clock, timers
        // and event log back for each round.
        SetUp();
        set_grace_period({30, 0});
        pass(c.after);
        deactivate_grace_period();
        EXPECT_FALSE(is_in_grace_period());
        EXPECT_EQ(Tnodereachability.tv_sec, T + c.reachability);
        tpsv_test_clock::set(T);
    }
}

TEST_F(Grace, EndingGivesTheUnstableGroupsThisDaemonLeadsAFullPeriod)
{
    // Offsets 1 and 2 lead unstable groups, 2 with its adapter disabled; 3 leads a stable
    // one; 4 is an unstable member.
    const struct {
        int offset, enabled, leader;
        Hb_Group_Status status;
        bool restarted;
    } nets[] = {{1, 1, 1, Hb_Group_Unstable, true},
                {2, 0, 1, Hb_Group_Unstable, false},
                {3, 1, 1, Hb_Group_Stable, false},
                {4, 1, 0, Hb_Group_Unstable, false}};
    for (const auto &n : nets) {
        am_group.allocate_entry(n.offset, 0);
        server_state &s = am_group[n.offset];
        s.in_use = 1;
        adapter_enabled[n.offset] = n.enabled;
        s.i_am_the_leader = n.leader;
        s.my_gstatus = n.status;
        // A start before T lets an untouched timer, T - 5, be told from one restarted when the
        // period ends at T + 7.
        s.Tunstable = {T - 5, 0};
    }
    set_grace_period({30, 0});
    pass(7);
    deactivate_grace_period();
    for (const auto &n : nets)
        EXPECT_EQ(am_group[n.offset].Tunstable.tv_sec, n.restarted ? T + 7 : T - 5) << "offset " << n.offset;
    EXPECT_EQ(noted("reset_refresh_grace_period"), 0);
}

TEST_F(Grace, EndingAlsoEndsTheRefreshGracePeriodAndNothingWhenNoneRuns)
{
    // With no period running the call must leave the reachability timer off rather than set it to
    // now.
    deactivate_grace_period();
    EXPECT_EQ(Tnodereachability.tv_sec, TPSV_TIMER_OFF);
    set_grace_period({30, 0});
    is_in_refresh_grace_period = 1;
    deactivate_grace_period();
    EXPECT_EQ(noted("reset_refresh_grace_period"), 1);
    // The period has already ended, so a second call must not reach the refresh code again and the
    // count stays at 1.
    deactivate_grace_period();
    EXPECT_EQ(noted("reset_refresh_grace_period"), 1);
}

// The second start at T + 10 replaces the first: 20 s from there ends at T + 30, where growing
// would have given 50 s. Expiry needs the clock to be past the end, so T + 30 is still inside and
// T + 31 is not.
TEST_F(Grace, TheNodeGracePeriodRestartsRatherThanGrows)
{
    set_node_grace_period({30, 0});
    pass(10);
    set_node_grace_period({20, 0});
    EXPECT_EQ(Tnode_grace_period.tv_sec, T + 10);
    EXPECT_EQ(Tnode_grace_period_interval.tv_sec, 20);
    EXPECT_EQ(Tnodereachability.tv_sec, T + 30);
    pass(20);
    EXPECT_FALSE(has_node_grace_period_expired()); // exactly at its end
    pass(1);
    EXPECT_TRUE(has_node_grace_period_expired());
    deactivate_node_grace_period();
    EXPECT_FALSE(is_in_node_grace_period());
    // Ended after its end, the period leaves reachability at T + 30 instead of moving it to the
    // current T + 31.
    EXPECT_EQ(Tnodereachability.tv_sec, T + 30);
    set_node_grace_period({20, 0});
    pass(3);
    deactivate_node_grace_period();
    // This period began at T + 31 and would have run to T + 51; ended 3 s in, it brings
    // reachability forward to T + 34.
    EXPECT_EQ(Tnodereachability.tv_sec, T + 31 + 3);
}

} // namespace
