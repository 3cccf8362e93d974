// Deaths and grace requests at handler level: who a death report goes to and when it
// writes an error-log entry, the leader's and the crown prince's regroup after a
// DEATH_IN_FAMILY (with an open batch of joins), and which GRACE_REQUESTs a leader grants.
// Priority is the configured address, fourth octet most significant: 10.0.0.4 leads,
// 10.0.0.3 is its crown prince.
#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_proclaim.h>

#include <ffdc.h>
#include <zt_log_listener.h>

#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// The test clock is set to this second, so timer values written as T minus some seconds have a
// known age: a Tstable of T - 30 is exactly 30 seconds old.
constexpr int64_t T = 1700000000;

// A test calls net() before it uses A to D or gD, since net() fills them in. The table-driven
// tests call it once per case, so no case sees the state another one left.
class Deaths : public ::testing::Test {
public:
    GSid_t A, B, C, D, gD;

protected:
    // This daemon is node me (1 to 4) of 10.0.0.1 to 10.0.0.4, in the stable group
    // {A, B, C, D} that D leads under gD (C its crown prince); each adapter is in the
    // client service's table.
    server_state &net(int me)
    {
        reset_world();
        tpsv_test_clock::set(T);
        static const char *addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        std::vector<Peer> peers;
        for (int n = 1; n <= 4; ++n)
            if (n != me)
                peers.push_back({addresses[n - 1], n});
        server_state &s = make_network(0, addresses[me - 1], 24, peers, me);
        s.enable_config = 1;
        mon_adapters_init(4);
        for (int n = 1; n <= 4; ++n)
            mon_adapters_fill(16 * n, ip(addresses[n - 1]), nullptr, "eth0");
        CurAdap = 0;
        my_node_number = static_cast<uint16_t>(me);
        initialize_state(Init);
        GSid_t *mine[] = {&A, &B, &C, &D};
        for (int n = 1; n <= 4; ++n)
            *mine[n - 1] = n == me ? s.my_id : id_of(addresses[n - 1], 100 + n);
        // The group id has D's address but instance 204, so an expectation on gD cannot be met by
        // D's adapter id, whose instance is 104 when D is a peer.
        gD = id_of("10.0.0.4", 204);
        s.my_group = group_of({A, B, C, D});
        s.my_gid = gD;
        s.my_leader = D;
        s.my_crown_prince = C;
        s.i_am_the_leader = me == 4 ? 1 : 0;
        s.my_gstatus = Hb_Group_Stable;
        s.CurrentVersion = {1, 6};
        GET_TIME_OF_DAY(Tcurtime);
        // Clearing the recorded calls comes last, so that whatever the setup sent or noted is not
        // counted as the handler's doing.
        tpsv_doubles::clear();
        return s;
    }
    void TearDown() override
    {
        reset_world();
        my_node_number = 65535;
    }

    // Decodes every recorded nim_send_msg and keeps the packets of one kind. The decoded fields
    // are strings, hence the comparison with the kind's decimal text.
    static std::vector<std::map<std::string, std::string>> sent_of(int kind)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto &p : decode_sent(tpsv_doubles::calls().nim_send_msg))
            if (p.at("kind") == std::to_string(kind))
                out.push_back(p);
        return out;
    }
    static int noted(const std::string &prefix)
    {
        int n = 0;
        for (const std::string &e : tpsv_doubles::calls().events)
            n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    static std::string text(const GSid_t &id)
    {
        char b[40];
        snprintf(b, sizeof b, "%s:0x%08x", dotted(id.address).c_str(), id.instance);
        return b;
    }
    // last_id is the index of the last entry, not a count, so the loop includes it and an array
    // with last_id -1 holds nothing.
    static bool holds(const GSid_array &g, const GSid_t &id)
    {
        for (int i = 0; i <= g.last_id; ++i)
            if (SAME(g.id[i], id))
                return true;
        return false;
    }
    // Hands the handler a report as if it came from that sender and group. The buffer is always
    // the full 8 bytes; a smaller len only changes the length the handler is told.
    static void death(const GSid_t &from, const GSid_t &group, const GSid_t &dead, int len = 8)
    {
        const death_in_family_body b = {dead.address, dead.instance};
        handle_death_3p(reinterpret_cast<const char *>(&b), len, from, group);
    }
};

TEST_F(Deaths, AReportGoesToTheLeaderOrItsCrownPrinceAndOnlyTheFirstIsLogged)
{
    struct Case {
        const char *why;
        int dead;  // 1 A, 4 D (the leader)
        int retry;
        bool logged;
    };
    const Case cases[] = {
        {"a member, first report", 1, 0, true},
        {"a member, repeated", 1, 1, false},
        {"the leader, first report", 4, 0, true},
        {"the leader, repeated", 4, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(2);
        ZtLogListener errlog;
        ASSERT_EQ(fc_init_1(FC_LOG), 0);
        // Discards what the log held up to here, so that the later drain returns only the records
        // of the notification.
        errlog.drain();
        // Read only after net(2), which assigns A and D anew for this case.
        const GSid_t dead = c.dead == 1 ? A : D;
        notify_leader_of_node_death_3p(dead, c.retry);
        const auto records = errlog.drain();
        size_t entries = 0;
        for (const std::string &r : records)
            entries += r.find("TS_DEATH_TR") != std::string::npos ? 1 : 0;
        EXPECT_EQ(entries, c.logged ? 1u : 0u);
        const auto sent = sent_of(DEATH_IN_FAMILY);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].at("dead"), text(dead));
        EXPECT_EQ(sent[0].at("to"), text(c.dead == 4 ? C : D));
        EXPECT_EQ(sent[0].at("to_group"), text(gD));
        EXPECT_EQ(sent[0].at("from"), text(B));
        // The state is fresh in each case, so for the repeated report too it is this very call
        // that sets the flag.
        EXPECT_EQ(s.leader_died, c.dead == 4 ? 1u : 0u);
    }
}

TEST_F(Deaths, TheCrownPrinceTakesOverWhenTheLeaderDies)
{
    server_state &s = net(3);
    death(B, gD, D);
    EXPECT_EQ(s.i_am_the_leader, 1u);
    EXPECT_EQ(s.leader_died, 1u);
    EXPECT_TRUE(SAME(s.my_gid, s.my_id)) << "the group goes on under the new leader's id";
    EXPECT_FALSE(sent_of(PTC).empty()); // the proposal went out
    // Index 2 means three members: A, B and this adapter. The last is looked up below by
    // my_new_id, the id under which the new group lists it.
    EXPECT_EQ(s.my_new_group.last_id, 2);
    EXPECT_FALSE(holds(s.my_new_group, D));
    EXPECT_TRUE(holds(s.my_new_group, A));
    EXPECT_TRUE(holds(s.my_new_group, B));
    EXPECT_TRUE(holds(s.my_new_group, s.my_new_id));
    EXPECT_TRUE(SAME_VERSION(s.NewVersion, s.CurrentVersion));
}

TEST_F(Deaths, ALeadersRegroupDuringAnOpenJoinBatchTakesTheJoinersAndClosesIt)
{
    server_state &s = net(4);
    // A joins the group {B, C, D} (ids only, from a lower group): the batch window opens.
    s.my_group = group_of({B, C, D});
    // A join body with one id: the index of the last id (0), then its address and instance, 4
    // bytes each, 12 in all.
    char body[12] = {};
    const int32_t last = 0;
    memcpy(body, &last, 4);
    memcpy(body + 4, &A.address, 4);
    memcpy(body + 8, &A.instance, 4);
    const GSid_t gA = id_of("10.0.0.1", 201);
    // The joiner's version 1.5 is below the group's 1.6, so the version expected at the end can
    // only come from the batch and not from CurrentVersion.
    handle_join_3p(A, gA, 12, body, {1, 5});
    // Without an open batch that already holds A, the checks after the death would prove nothing
    // about closing it, so the test stops here if there is none.
    ASSERT_TRUE(timer_is_set(s.Tjoin_batch));
    ASSERT_TRUE(holds(s.my_new_group, A));
    death(C, gD, B);
    EXPECT_FALSE(timer_is_set(s.Tjoin_batch));
    EXPECT_FALSE(sent_of(PTC).empty()); // the proposal went out
    EXPECT_TRUE(holds(s.my_new_group, A)) << "the joiner stays";
    EXPECT_FALSE(holds(s.my_new_group, B)) << "the dead member goes";
    EXPECT_TRUE(holds(s.my_new_group, C));
    EXPECT_TRUE(SAME_VERSION(s.NewVersion, version_t{1, 5})) << "the batch's version is kept";
}

TEST_F(Deaths, ReportsThatChangeNothing)
{
    struct Case {
        const char *why;
        int me;
        int len;
        bool other_group;
        int dead; // 1 A, 3 C, 4 D; 0 this adapter
        bool invalid;
    };
    const Case cases[] = {
        {"a body of 4 bytes", 4, 4, false, 1, true},
        {"from another group", 4, 8, true, 1, false},
        {"at a member, of another member", 2, 8, false, 1, false},
        {"of this adapter itself", 4, 8, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(c.me);
        const GSid_t dead = c.dead == 0 ? s.my_id : c.dead == 1 ? A : c.dead == 3 ? C : D;
        const GSid_array before = s.my_group;
        death(C, c.other_group ? id_of("10.0.0.3", 203) : gD, dead, c.len);
        // Only the short body counts as invalid. The cases after it expect 0 again, which relies
        // on net() resetting the counter.
        EXPECT_EQ(numInvalidMesg, c.invalid ? 1u : 0u);
        EXPECT_TRUE(sent_of(PTC).empty());
        // Compares the whole array, unused slots included, so any write to the group shows.
        EXPECT_EQ(memcmp(&before, &s.my_group, sizeof before), 0);
        EXPECT_TRUE(SAME(s.my_gid, gD));
        EXPECT_EQ(s.i_am_the_leader, c.me == 4 ? 1u : 0u);
    }
}

TEST_F(Deaths, ALeaderGrantsAGraceRequestOnlyOnceStableForTheUnstableInterval)
{
    struct Case {
        const char *why;
        int stable_for;  // seconds since the group became stable
        bool running;    // a reachability grace already runs
        bool from_group; // sent in our group
        bool granted;
    };
    // The interval below is 10 seconds: 30 seconds of stability pass it and 5 do not. The last two
    // rows keep the 30, so that only the running grace or the foreign group can be the reason for
    // the refusal.
    const Case cases[] = {
        {"stable long enough", 30, false, true, true},
        {"just stable", 5, false, true, false},
        {"a grace runs", 30, true, true, false},
        {"another group's member", 30, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(4);
        s.Tunstable_interval = {10, 0};
        s.Tstable = {T - c.stable_for, 0};
        if (c.running) {
            // This grace began 1 second ago and lasts 20, so 19 seconds of it are left when the
            // request arrives.
            s.Treach_grace = {T - 1, 0};
            s.Treach_grace_interval = {20, 0};
        } else {
            timer_off(s.Treach_grace);
        }
        // Taken after the timer is set up, because a refused request must leave the running or
        // switched-off grace as it was.
        const timeval before = s.Treach_grace;
        handle_grace_request(B, c.from_group ? gD : id_of("10.0.0.2", 202), {15, 0});
        EXPECT_EQ(!sent_of(PTC).empty(), c.granted);
        if (c.granted) {
            EXPECT_EQ(s.my_gstatus, Hb_Group_Unstable);
            EXPECT_EQ(s.Treach_grace.tv_sec, Tcurtime.tv_sec) << "the grace starts now";
            EXPECT_EQ(s.Treach_grace_interval.tv_sec, 15);
            // With a grace of 15 and an interval of 10, Tunstable lies 5 seconds ahead; the
            // interval counted from there runs out at 15, together with the grace.
            EXPECT_EQ(s.Tunstable.tv_sec, Tcurtime.tv_sec + 15 - 10) << "unstable until the grace ends";
            EXPECT_EQ(s.my_new_group.last_id, 3) << "the same members under a new group id";
        } else {
            EXPECT_EQ(s.my_gstatus, Hb_Group_Stable);
            EXPECT_EQ(s.Treach_grace.tv_sec, before.tv_sec);
        }
    }
}

} // namespace
