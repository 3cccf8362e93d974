// The prepare-to-commit phase, through process_message_3p where a packet comes in: a
// member's decision to follow a leader and its PTC_ACKs, the symmetry check, the bound on
// a proposed configuration, and the leader's PTCs, their re-sends on the settable clock
// and its count of the answers, up to the commit.
#include <gtest/gtest.h>

#include <tpsv_commit.h>
#include <tpsv_timers.h>

#include "proto_net.h"

namespace {

using namespace tpsvtest;
using tpsv_doubles::calls;

class Ptc : public ProtoNet {
protected:
    // This daemon is 10.0.0.2 (node 2) between 10.0.0.1 and 10.0.0.3.
    void SetUp() override
    {
        build({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 1);
        B = me();
        A = id_of("10.0.0.1");
        C = id_of("10.0.0.3");
        Cg = id_of("10.0.0.3", kEpoch - 30);
        Ag = id_of("10.0.0.1", kEpoch - 30);
    }

    // A PTC body of a configuration of n entries and, when flag >= 0, the section.
    static std::vector<uint8_t> ptc_body(int n, int flag)
    {
        Bytes b;
        b.word(static_cast<uint32_t>(n - 1));
        for (int i = 0; i < n; ++i)
            b.entry("en0", static_cast<uint16_t>(16 * (i + 1)), 0, ip(("10.0.0." + std::to_string(i + 1)).c_str()),
                    ip(("10.0.0." + std::to_string(i + 1)).c_str()));
        if (flag >= 0)
            b.word(2).word(12).word(static_cast<uint32_t>(flag));
        return b.b;
    }

    void ptc_from(const GSid_t &from, const GSid_t &group, const GSid_t &to, const std::vector<uint8_t> &body,
                  version_t vers = {1, 6})
    {
        Packet pk(PTC, from, group, to, group, body, vers);
        process(pk);
    }

    GSid_t A, B, C, Ag, Cg;
};

TEST_F(Ptc, AMemberFollowsAHigherGroupAndAcknowledges)
{
    server_state &s = net();
    ptc_from(C, Cg, B, ptc_body(3, 0));
    const auto acks = sent_of(PTC_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(SAME(acks[0].to_id, C));
    EXPECT_TRUE(SAME(acks[0].to_group, Cg));
    EXPECT_TRUE(SAME(acks[0].from_id, B));
    EXPECT_TRUE(SAME(acks[0].from_group, s.my_gid));
    EXPECT_TRUE(acks[0].body.empty());
    EXPECT_TRUE(SAME_VERSION(acks[0].vers, (version_t{1, 6})));
    EXPECT_EQ(acks[0].status, s.my_gstatus);
    EXPECT_TRUE(s.committing_client && s.waiting);
    EXPECT_TRUE(SAME(s.waiting_GSid, C) && SAME(s.waiting_GSgid, Cg));
    EXPECT_EQ(s.my_new_config.last_node, 2); // the proposal is pending
    EXPECT_NE(s.Tcommit.tv_sec, TPSV_TIMER_OFF);
    for (const timeval *t : {&s.Tjoin, &s.Tunstable, &s.Tproclaim, &s.Thbeat_rcv[0], &s.Thbeat_rcv[1],
                             &s.Tnodeconnectivity, &s.Tgroupconnectivity, &s.Tcommitack})
        EXPECT_EQ(t->tv_sec, TPSV_TIMER_OFF);
    EXPECT_EQ(calls().count("nim_stop_monitor"), 1);
}

TEST_F(Ptc, WhoIsFollowed)
{
    server_state &s = net();
    struct {
        GSid_t from, group;
        bool to_me, leader_died, followed;
        const char *logged;
        const char *why;
    } rows[] = {
        {C, Cg, true, false, true, nullptr, "a higher group, to me"},
        {A, Ag, true, false, false, "PTC message not from group of higher priority", "a lower group"},
        {A, Ag, true, true, true, nullptr, "a lower group once the leader died"},
        {C, Cg, false, false, false, "PTC message for", "to another instance of me"},
        {A, Ag, false, true, false, "2523-083 Leader died and originator is not the crown prince",
         "not to me, not the crown prince, leader died"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        initialize_state(Init);
        tpsv_doubles::clear();
        err.clear();
        s.my_crown_prince = id_of("10.0.0.9");
        s.leader_died = r.leader_died;
        ptc_from(r.from, r.group, r.to_me ? s.my_id : id_of("10.0.0.2", 5), {});
        EXPECT_EQ(sent_of(PTC_ACK).size(), r.followed ? 1u : 0u);
        EXPECT_EQ(static_cast<bool>(s.committing_client), r.followed);
        EXPECT_EQ(s.leader_died, 0u);
        if (r.logged != nullptr) {
            EXPECT_TRUE(err.has(r.logged)) << err.text();
        }
    }
    // The crown prince is followed even from a lower group to another instance of me.
    initialize_state(Init);
    tpsv_doubles::clear();
    s.my_crown_prince = id_of("10.0.0.1", 77);
    ptc_from(A, Ag, id_of("10.0.0.2", 5), {});
    EXPECT_EQ(sent_of(PTC_ACK).size(), 1u);
}

TEST_F(Ptc, APtcDisagreeingWithOurLastStableGroupIsRefused)
{
    server_state &s = net();
    struct {
        bool sender_in_our_stable_group;
        int flag; // what the sender says of us; -1: no section
        bool followed;
    } rows[] = {{true, 1, true}, {false, 0, true}, {true, 0, false}, {false, 1, false}, {true, -1, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.sender_in_our_stable_group) + "/" + std::to_string(r.flag));
        initialize_state(Init);
        tpsv_doubles::clear();
        err.clear();
        clear_GSid_array(s.last_stable_group);
        if (r.sender_in_our_stable_group)
            add_id_to_GSid_array(s.last_stable_group, id_of("10.0.0.3", 1)); // by address
        s.my_gstatus = Hb_Group_Unstable;
        s.Tunstable = {kEpoch + 100, 0};
        s.Tunstable_saved = {kEpoch + 50, 0};
        const config_array before = s.my_new_config;
        ptc_from(C, Cg, s.my_id, ptc_body(3, r.flag));
        EXPECT_EQ(sent_packets().size(), r.followed ? 1u : 0u);
        EXPECT_EQ(static_cast<bool>(s.committing_client), r.followed);
        if (!r.followed) {
            EXPECT_TRUE(err.has("PTC message rejected: asymmetric. Sender in our group? " +
                                std::to_string(r.sender_in_our_stable_group ? 1 : 0) +
                                ". Our adapter in sender's group? " + std::to_string(r.flag) + "."));
            EXPECT_EQ(s.Tunstable.tv_sec, kEpoch + 50); // the saved unstable period comes back
            EXPECT_EQ(s.Tunstable_saved.tv_sec, TPSV_TIMER_OFF);
            EXPECT_EQ(s.my_new_config.last_node, before.last_node);
        }
    }
}

TEST_F(Ptc, TheAcknowledgementsOfOneGroupAreBoundedAndANewGroupStartsAgain)
{
    server_state &s = net();
    s.MAX_ACK_RETRY = 3;
    for (int i = 1; i <= 4; ++i)
        ptc_from(C, Cg, B, {});
    EXPECT_EQ(sent_of(PTC_ACK).size(), 3u);
    EXPECT_EQ(err.count("PTC_ACK retry in response to PTC Message."), 2);
    EXPECT_EQ(err.count("2523-082 ACK retry count exhausted, no ACK sent."), 1);
    EXPECT_EQ(s.acks_sent, 3);
    // The fourth still quiesces the group.
    s.Tproclaim = {kEpoch, 0};
    ptc_from(C, Cg, B, {});
    EXPECT_EQ(s.Tproclaim.tv_sec, TPSV_TIMER_OFF);
    // A PTC of another prospective group passes the decision and counts afresh.
    const GSid_t Cg2 = id_of("10.0.0.3", kEpoch + 9);
    ptc_from(C, Cg2, B, {});
    EXPECT_EQ(sent_of(PTC_ACK).size(), 4u);
    EXPECT_EQ(s.acks_sent, 1);
}

TEST_F(Ptc, AProposalBeyondThisNetworkIsDiscardedAndCounted)
{
    server_state &s = net();
    // Two other adapters: at most 2 + 2 entries may be proposed.
    for (int n : {4, 5}) {
        initialize_state(Init);
        tpsv_doubles::clear();
        numInvalidMesg = 0;
        ptc_from(C, Cg, s.my_id, ptc_body(n, 0));
        const bool fits = n <= 4;
        EXPECT_EQ(numInvalidMesg, fits ? 0u : 1u) << n;
        EXPECT_EQ(sent_of(PTC_ACK).size(), fits ? 1u : 0u) << n;
        EXPECT_EQ(static_cast<bool>(s.committing_client), fits) << n;
    }
}

TEST_F(Ptc, APtcFromMyselfOrDuringAJoinBatchIsNotAnswered)
{
    server_state &s = net();
    s.i_am_the_leader = 1;
    ptc_from(B, s.my_gid, B, {});
    EXPECT_TRUE(err.has("Received a PTC from myself, ignoring."));
    s.Tjoin_batch = {kEpoch, 0};
    ptc_from(C, Cg, B, {});
    EXPECT_TRUE(sent_packets().empty());
    EXPECT_FALSE(s.committing_client);
}

TEST_F(Ptc, AnotherVersionRetunesTheNetwork)
{
    server_state &s = net();
    const ts_tunables saved = new_ts_tunables;
    new_ts_tunables.sensitivity = 4;
    new_ts_tunables.per_offset_sensitivity[0] = 6;
    ptc_from(C, Cg, B, {}, {1, 1});
    EXPECT_TRUE(err.has("Changing to a different version. Used to be: 1.6. Now: 1.1."));
    // A group older than 1.2 speaks only the daemon-wide tunables.
    EXPECT_EQ(s.FIBRILLATE, 4);
    EXPECT_EQ(s.MAX_ACK_RETRY, 3);
    EXPECT_TRUE(SAME_VERSION(s.PreviousVersion, (version_t{1, 1})));
    ptc_from(C, Cg, B, {}, {1, 6});
    EXPECT_TRUE(err.has("Changing to a different version. Used to be: 1.1. Now: 1.6."));
    EXPECT_EQ(s.FIBRILLATE, 6); // the network's own
    EXPECT_EQ(s.MAX_ACK_RETRY, 5);
    new_ts_tunables = saved;
}

// The leader's side: this daemon is 10.0.0.3 and proposes {1, 2, 3}.
class Leading : public Ptc {
protected:
    void SetUp() override
    {
        build({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 2);
        C = me();
        A = id_of("10.0.0.1");
        B = id_of("10.0.0.2");
        server_state &s = net();
        new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
        clear_GSid_array(s.my_new_group);
        for (const GSid_t &m : {A, B, s.my_new_id})
            add_id_to_GSid_array(s.my_new_group, m);
    }

    void answer(int kind, const GSid_t &from, version_t vers = {1, 6})
    {
        Packet pk(kind, from, {}, net().my_new_id, net().my_new_gid, {}, vers);
        process(pk);
    }
};

TEST_F(Leading, APtcGoesToEveryOtherMemberAndTheAnswersCommit)
{
    server_state &s = net();
    clear_GSid_array(s.last_stable_group);
    add_id_to_GSid_array(s.last_stable_group, A);
    send_ptc();
    const auto ptcs = sent_of(PTC);
    ASSERT_EQ(ptcs.size(), 2u);
    EXPECT_TRUE(SAME(ptcs[0].to_id, A) && SAME(ptcs[1].to_id, B));
    // The flag byte after the configuration says who was in our last stable group.
    const size_t flag_at = 4 + 20 * static_cast<size_t>(s.my_new_config.last_node + 1) + 8;
    EXPECT_EQ(ptcs[0].body.at(flag_at), 1);
    EXPECT_EQ(ptcs[1].body.at(flag_at), 0);
    EXPECT_TRUE(s.committing_leader);
    EXPECT_EQ(s.ptc_num_sent, 3);
    EXPECT_EQ(s.ptc_num_recvd, 1); // the leader itself

    answer(PTC_ACK, A, {1, 4});
    answer(PTC_ACK, A, {1, 2}); // a duplicate neither counts nor lowers the version
    EXPECT_TRUE(err.has("This is a Duplicate PTC ACK request."));
    EXPECT_EQ(s.ptc_num_recvd, 2);
    EXPECT_TRUE(SAME_VERSION(s.CommitBcastVersion, (version_t{1, 4})));
    answer(PTC_NAK, B);
    EXPECT_EQ(s.ptc_num_recvd, 4); // the final answer, and the guard against a second commit
    EXPECT_EQ(err.count("Received the final PTC response, committing group."), 1);
    ASSERT_EQ(sent_of(COMMIT_BROADCAST).size(), 1u);
    // B said no: the group is A and the leader, under the new ids.
    EXPECT_EQ(s.my_group.last_id, 1);
    EXPECT_TRUE(SAME(s.my_group.id[0], A));
    EXPECT_TRUE(SAME(s.my_group.id[1], s.my_new_id));
    EXPECT_TRUE(SAME(s.my_gid, s.my_new_gid));
    EXPECT_TRUE(err.has("NAKed - removing."));
    answer(PTC_ACK, B);
    EXPECT_EQ(sent_of(COMMIT_BROADCAST).size(), 1u);
}

TEST_F(Leading, AnAnswerOutsideAPtcRoundIsRefused)
{
    server_state &s = net();
    struct {
        bool leader, committing, ptc_timer;
        const char *error;
    } rows[] = {
        {false, true, true, "2523-089 PTC ACK ignored, I am not the group leader."},
        {true, false, true, "2523-090 PTC ACK ignored, I am not committing."},
        {true, true, false, "2523-091 PTC ACK ignored, no longer in PTC mode."},
    };
    for (const auto &r : rows) {
        err.clear();
        s.i_am_the_leader = r.leader;
        s.committing_leader = r.committing;
        s.Tptcack.tv_sec = r.ptc_timer ? kEpoch : TPSV_TIMER_OFF;
        s.ptc_num_recvd = 0;
        handle_ptc_ack_3p(A, version);
        EXPECT_TRUE(err.has(r.error)) << err.text();
        EXPECT_EQ(s.ptc_num_recvd, 0);
    }
}

TEST_F(Leading, ALeaderAloneCommitsInsideSendPtc)
{
    server_state &s = net();
    clear_GSid_array(s.my_new_group);
    add_id_to_GSid_array(s.my_new_group, s.my_new_id);
    send_ptc();
    EXPECT_TRUE(sent_of(PTC).empty());
    EXPECT_EQ(s.ptc_num_sent, 1);
    EXPECT_EQ(s.ptc_num_recvd, s.ptc_num_sent + 1);
    // The commit went to this adapter alone: as its subnet's mayor and as the member.
    std::vector<int> kinds;
    for (const Wire &w : take_local())
        kinds.push_back(w.kind);
    EXPECT_EQ(kinds, (std::vector<int>{COMMIT_BROADCAST, COMMIT}));
    EXPECT_TRUE(sent_packets().empty());
    EXPECT_EQ(s.Tptcack.tv_sec, TPSV_TIMER_OFF);
}

TEST_F(Leading, ASilentMemberGetsSevenPtcsThenTheLeaderCommitsWithoutIt)
{
    server_state &s = net();
    ASSERT_EQ(s.MAX_PTC_RETRY, 7); // FIBRILLATE 8
    send_ptc();
    answer(PTC_ACK, A);
    const auto ptcs_to_b = [&] {
        int n = 0;
        for (const auto &p : sent_of(PTC))
            n += SAME(p.to_id, B);
        return n;
    };
    // Twice the grace period first: its re-sends use up no retries.
    set_grace_period_running(true);
    for (int i = 0; i < 2; ++i) {
        tpsv_test_clock::advance_us(2100000);
        packet_str *held = nullptr;
        batch_without_waiting(&held);
        ccst_free(held);
    }
    EXPECT_EQ(ptcs_to_b(), 3);
    EXPECT_EQ(s.ptc_rec[1].num_sent, 1);
    set_grace_period_running(false);
    for (int i = 0; i < 20 && sent_of(COMMIT_BROADCAST).empty(); ++i) {
        tpsv_test_clock::advance_us(2100000);
        packet_str *held = nullptr;
        batch_without_waiting(&held);
        ccst_free(held);
    }
    EXPECT_EQ(ptcs_to_b(), 3 + 6);
    EXPECT_EQ(err.count("2523-098 PTC ACK time has expired, committing group."), 1);
    EXPECT_EQ(s.Tptcack.tv_sec, TPSV_TIMER_OFF);
    ASSERT_EQ(sent_of(COMMIT_BROADCAST).size(), 1u);
    EXPECT_EQ(s.my_group.last_id, 1);
    EXPECT_FALSE(adapter_is_in_GSid_array(s.my_group, B));
    // Only the leader answered when B got its first re-send: the local adapter may be down.
    EXPECT_EQ(calls().count("send_pings"), 0); // A had answered by then
}

TEST_F(Leading, ARoundWhereOnlyTheLeaderAnsweredPings)
{
    server_state &s = net();
    send_ptc();
    s.received_messages = 1;
    EXPECT_EQ(re_send_ptc(), 1);
    EXPECT_EQ(calls().count("send_pings"), 1);
    EXPECT_EQ(s.received_messages, 0);
    EXPECT_TRUE(err.has("Re-sending PTC to non-responding members in new membership:"));
    // Once someone besides the leader answered, the adapter evidently receives.
    answer(PTC_ACK, A);
    EXPECT_EQ(re_send_ptc(), 1);
    EXPECT_EQ(calls().count("send_pings"), 1);
    EXPECT_EQ(s.received_messages, 1);
}

TEST_F(Leading, CancellingLeavesTheGroupInForce)
{
    server_state &s = net();
    send_ptc();
    const GSid_t id = s.my_id, gid = s.my_gid;
    const int last = s.my_group.last_id;
    am_group.allocate_entry(1, 0); // in use but not enabled: left alone
    am_group[1].in_use = 1;
    am_group[1].committing_client = 1;
    cancel_protocols();
    EXPECT_FALSE(s.committing_leader);
    EXPECT_EQ(s.Tptcack.tv_sec, TPSV_TIMER_OFF);
    EXPECT_EQ(s.ptc_num_sent, 0);
    EXPECT_TRUE(SAME(s.my_id, id) && SAME(s.my_gid, gid));
    EXPECT_EQ(s.my_group.last_id, last);
    EXPECT_TRUE(am_group[1].committing_client);
}

TEST_F(Leading, NotYourNeighbourFromAStrangerOrDuringACommitDoesNothing)
{
    server_state &s = net();
    clear_GSid_array(s.my_group);
    for (const GSid_t &m : {A, B, s.my_id})
        add_id_to_GSid_array(s.my_group, m);
    handle_not_neighbor(id_of("10.0.0.9"));
    handle_not_neighbor(s.my_id); // myself: logged, not reported
    s.committing_client = 1;
    handle_not_neighbor(A);
    EXPECT_EQ(calls().count("notify_leader_of_node_death_3p"), 0);
    s.committing_client = 0;
    handle_not_neighbor(id_of("10.0.0.1", 99)); // by address
    const auto deaths = calls().named("notify_leader_of_node_death_3p");
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_TRUE(SAME(deaths[0].a, A)); // the member as the group knows it
    EXPECT_EQ(deaths[0].n, 0);
}

} // namespace
