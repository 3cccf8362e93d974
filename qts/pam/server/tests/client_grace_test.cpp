// Clients' grace requests and simulated node death through their request handlers, on the
// settable clock with the capturing module send and clients whose connections keep what
// they are sent: the answers, the GRACE_REQUEST to the leader (read back by the Python
// reading of the formats), the period a death lasts and what it disables, closes and
// opens again.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_client_grace.h>
#include <tpsv_client_wire.h>
#include <tpsv_simdeath.h>
#include <tpsv_startup.h>

#include "client_records.h"
#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

constexpr int64_t T = 1700000000;

class ClientGrace : public ::testing::Test {
protected:
    // reset_world comes first as it would undo the settings below. The clock is set before the
    // network is initialised, so that its timers start from T.
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(T);
        my_node_number = 1;
        make_network(0, "10.0.0.1", 24, {{"10.0.0.3", 3}}, 1);
        CurAdap = 0;
        initialize_state(Init);
        server_state &s = am_group[0];
        s.CurrentVersion = Elstrav_version;
        s.my_leader = id_of("10.0.0.3", 0x33);
        client = tpsvrec::new_client();
        client->client_pid = 4242;
        tpsv_test_clock::set(T); // the set-up's pauses moved it on
        tpsv_doubles::clear();
    }
    void TearDown() override
    {
        // Pending requests go first, since dropping them sends their client an answer and the
        // client must still exist.
        cleanup_graceList(0);
        delete_client_entry(client);
        // Comes after the client is deleted, because deleting a client marked important starts a
        // simulated death and with it this timer.
        timer_off(Tsimdeath);
        reset_world();
    }
    // The HB_ADAPTER_GRACE answers the client got: their values.
    std::vector<int> answers()
    {
        // taken() hands over the records and empties the store, so a second call returns just what
        // came in between.
        std::vector<int> v;
        for (const tpsvrec::Record &r : tpsvrec::taken())
            if (r.client == client && r.kind == HB_ADAPTER_GRACE)
                v.push_back(r.value);
        return v;
    }
    mon_client_entry *client = nullptr;
};

TEST_F(ClientGrace, RequestsAnsweredAtOnce)
{
    struct Case {
        const char *why;
        short offset;
        bool enabled;
        version_t vers;
        bool reach_grace;
        int answer;
    };
    const Case cases[] = {
        {"no such network", 16, true, Elstrav_version, false, HB_NO_SUCH_NETWORK},
        {"a negative offset", -1, true, Elstrav_version, false, HB_NO_SUCH_NETWORK},
        {"a group at 1.1", 0, true, {1, 1}, false, HB_NOT_SUPPORTED},
        {"the adapter disabled", 0, false, Elstrav_version, false, HB_REQUEST_SUCCESSFUL},
        {"within the reachability grace", 0, true, Elstrav_version, true, HB_REQUEST_SUCCESSFUL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = am_group[0];
        // Set for every case, also those with a bad offset, so that nothing carries over from the
        // case before.
        adapter_enabled[0] = c.enabled ? 1 : 0;
        s.CurrentVersion = c.vers;
        if (c.reach_grace) {
            s.Treach_grace = {T - 5, 0};
            s.Treach_grace_interval = {60, 0}; // until T + 55; the request ends at T + 28
        } else {
            timer_off(s.Treach_grace);
        }
        tpsv_doubles::clear();
        // A value other than the network asked for: had it been 0, a handler that left CurAdap
        // changed would go unnoticed.
        CurAdap = 3;
        handle_adapter_grace(client, c.offset, 30);
        EXPECT_EQ(answers(), std::vector<int>{c.answer});
        // An immediate answer leaves nothing behind: no message to the leader and no pending
        // entry.
        EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg.empty());
        EXPECT_EQ(s.graceList, nullptr);
        EXPECT_EQ(CurAdap, 3);
    }
}

TEST_F(ClientGrace, AnEnabledAdapterAsksItsLeaderAndWaits)
{
    struct Case {
        const char *why;
        bool reach_grace;
        bool committing;
    };
    const Case cases[] = {
        {"no reachability grace", false, false},
        {"a grace a commit may end", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = am_group[0];
        // The second case would otherwise find the first one's entry still pending. Dropping it
        // produces a HB_GRACE_FAILED answer, which is thrown away here so that the case starts
        // with none.
        cleanup_graceList(0);
        tpsvrec::taken();
        if (c.reach_grace) {
            // This grace runs until T + 60, past the request's end at T + 28, and would be
            // answered at once as in the test above. The commit in progress is what makes the
            // request go to the leader all the same.
            s.Treach_grace = {T, 0};
            s.Treach_grace_interval = {60, 0};
        }
        s.committing_leader = c.committing ? 1 : 0;
        tpsv_doubles::clear();
        handle_adapter_grace(client, 0, 30);
        // No answer yet: the client waits while its entry stays in graceList.
        EXPECT_TRUE(answers().empty());
        const auto out = decode_sent(tpsv_doubles::calls().nim_send_msg);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].at("kind_name"), "GRACE_REQUEST");
        EXPECT_EQ(out[0].at("to"), "10.0.0.3:0x40000033");
        EXPECT_EQ(out[0].at("grace"), "30.000000");
        ASSERT_NE(s.graceList, nullptr);
        // The leader is sent the full 30 seconds, while the local entry ends two seconds earlier,
        // at T + 28.
        EXPECT_EQ(s.graceList->endOfGrace.tv_sec, T + 28);
        EXPECT_EQ(s.graceList->request_sent, 1);
        // One send every 5 seconds makes 6 in a grace of 30 seconds, each allowed MAX_PTC_RETRY
        // times; the limit is thus 6 * MAX_PTC_RETRY.
        EXPECT_EQ(s.graceList->request_sent_limit, s.MAX_PTC_RETRY * 30 / 5);
        EXPECT_EQ(s.Tgrace_resend_interval.tv_sec, 5);
    }
    // A re-initialised network fails what is pending.
    cleanup_graceList(0);
    EXPECT_EQ(answers(), std::vector<int>{HB_GRACE_FAILED});
    EXPECT_EQ(am_group[0].graceList, nullptr);
}

// One network with a heartbeat every second and FIBRILLATE 4: a death lasts 47 s.
class SimulatedDeath : public ClientGrace {
protected:
    void SetUp() override
    {
        // The base set-up resets the world, so the intervals that fix the length of a death can
        // only be set after it.
        ClientGrace::SetUp();
        server_state &s = am_group[0];
        s.Thbeat_send_interval = {1, 0};
        s.FIBRILLATE = 4;
        nodeMembershipStatus = 0;
        timer_off(Tsimdeath);
        tpsv_test_clock::set(T);
    }
};

TEST_F(SimulatedDeath, ARequestStartsADeathForThePeriodLessTheTimeAway)
{
    Stderr err;
    // The client says it has been away 10 seconds already, so 47 - 10 = 37 remain.
    handle_simulate_death(client, 10);
    EXPECT_TRUE(err.has("Started simulating death for 37 seconds")) << err.text();
    EXPECT_EQ(client->important_client, Hb_True);
    EXPECT_EQ(hbSimDeath, 1);
    EXPECT_EQ(Tsimdeath.tv_sec, T);
    EXPECT_EQ(Tsimdeath_interval.tv_sec, 37);
    EXPECT_EQ(nodeMembershipStatus, 1);
    EXPECT_EQ(adapter_enabled[0], 0);
    EXPECT_EQ(adapter_control[0], 1); // taken up again afterwards
    // Remembers that the adapter was enabled when the death began, as adapter_enabled is cleared
    // by it.
    EXPECT_EQ(am_group[0].was_up_before_simulate_death, 1);
    EXPECT_EQ(tpsv_doubles::notes_of("nim_close_open").size(), 1u);
    // A second request while it runs restarts it, disabling and closing nothing again.
    tpsv_doubles::clear();
    tpsv_test_clock::set(T + 5);
    // The new period replaces the old one and may end sooner: 47 - 40 = 7 seconds from T + 5 is T
    // + 12, where the first would have run to T + 37.
    handle_simulate_death(client, 40);
    EXPECT_TRUE(err.has("Started simulating death for 7 seconds"));
    EXPECT_EQ(Tsimdeath.tv_sec, T + 5);
    EXPECT_TRUE(tpsv_doubles::notes_of("nim_close_open").empty());
    // -1 ends it: the module of the adapter under the daemon's control is opened again.
    handle_simulate_death(client, -1);
    EXPECT_TRUE(err.has("Finished simulating death"));
    EXPECT_EQ(hbSimDeath, 0);
    EXPECT_FALSE(timer_is_set(Tsimdeath));
    EXPECT_EQ(tpsv_doubles::notes_of("nim_open_by_address"), std::vector<std::string>{"nim_open_by_address 0x100000a 0"});
}

TEST_F(SimulatedDeath, RequestsThatStartNothing)
{
    struct Case {
        const char *why;
        int seconds;
        bool quiescing;
        bool important;
        int delayed;
    };
    // Except for -2, each request marks its client important even though no death starts. With 50
    // seconds away, 47 - 50 leaves nothing to simulate. The quiescing case must stay last, because
    // the steps after the loop rely on the flags it leaves set.
    const Case cases[] = {
        {"-2 is ignored", -2, false, false, 0},
        {"-1 with none running", -1, false, true, 0},
        {"away longer than the period", 50, false, true, 0},
        {"a refresh quiescing", 10, true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        client->important_client = Hb_False;
        // The flags are global and the client is shared, so each case puts them back before its
        // request.
        delaySimDeath = 0;
        is_in_quiesce_state = c.quiescing ? 1 : 0;
        adapter_enabled[0] = 1;
        tpsv_doubles::clear();
        Stderr err;
        handle_simulate_death(client, c.seconds);
        EXPECT_EQ(client->important_client == Hb_True, c.important);
        EXPECT_EQ(delaySimDeath, c.delayed);
        EXPECT_EQ(hbSimDeath, 0);
        EXPECT_EQ(adapter_enabled[0], 1);
        EXPECT_FALSE(err.has("Started simulating death"));
        EXPECT_TRUE(tpsv_doubles::notes_of("nim_close_open").empty());
    }
    // Once delayed, a request only marks its client; the delayed start runs later.
    client->important_client = Hb_False;
    // Both is_in_quiesce_state and delaySimDeath are still 1 from the last case, so this request
    // finds a start already delayed.
    handle_simulate_death(client, 10);
    EXPECT_EQ(client->important_client, Hb_True);
    EXPECT_EQ(hbSimDeath, 0);
    // The quiesce and the delay are over before the delayed start is run, so that it can begin the
    // death at once.
    is_in_quiesce_state = 0;
    delaySimDeath = 0;
    Stderr err;
    execute_delayed_simulate_death();
    // Again 47 - 10 = 37: the delayed start takes no argument and uses the time away kept from the
    // request.
    EXPECT_TRUE(err.has("Started simulating death for 37 seconds")) << err.text();
    EXPECT_EQ(hbSimDeath, 1);
    // Ends the death within the test, so that hbSimDeath is not left set for what follows.
    stop_simulate_death();
}

TEST_F(SimulatedDeath, AnImportantClientGoingAwayStartsAFullPeriod)
{
    // A second client, as this one is deleted by the test itself while TearDown deletes the
    // fixture's own.
    mon_client_entry *other = tpsvrec::new_client();
    other->client_pid = 777;
    handle_simulate_death(other, -1); // marks it only
    EXPECT_EQ(hbSimDeath, 0);
    Stderr err;
    delete_client_entry(other);
    // No time away is known for a client that simply goes, so nothing is taken off the 47 seconds.
    EXPECT_TRUE(err.has("Started simulating death for 47 seconds")) << err.text();
    EXPECT_EQ(hbSimDeath, 1);
    stop_simulate_death();
}

} // namespace
