// The commit phase through process_message_3p: a member taking the committed group
// (ids, neighbours, leader, stability, grace, heartbeats, the client notifications), the
// answers to COMMITs that are not awaited, the pending configuration taken at the commit
// (addresses, types, monitored adapters and their interests), and the mayors: the relay
// of the COMMIT into a subnet, the counts of COMMIT_ACKs and COMMIT_BROADCAST_ACKs, the
// re-sends and the relay of the other broadcast kinds.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_messaging.h>
#include <tpsv_nct.h>

#include <algorithm>
#include <memory>

#include "client_records.h"
#include "proto_net.h"

namespace {

using namespace tpsvtest;
using tpsv_doubles::calls;

// Order counts as well as content: {A, C} and {C, A} differ. The sizes are compared first, because
// the three-iterator std::equal would otherwise read past the end of a shorter y.
bool same_lists(const std::vector<GSid_t> &x, const std::vector<GSid_t> &y)
{
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const GSid_t &a, const GSid_t &b) {
               return SAME(a, b);
           });
}

// last_id is the index of the last id, not a count: a group of one has last_id 0 and yields one
// element, and -1 yields an empty vector.
std::vector<GSid_t> members(const GSid_array &a)
{
    return std::vector<GSid_t>(a.id, a.id + a.last_id + 1);
}

// Fixture for an ordinary member. Tests set the waiting state with await(), feed one packet with
// commit(), then read the network's server_state, the recorded packets and the events the
// observer's connection kept. Nothing of the earlier prepare phase is run, so a test that wants
// its COMMIT accepted has to call await() first.
class Commit : public ProtoNet {
protected:
    // This daemon is 10.0.0.2 between 10.0.0.1 and the leader 10.0.0.3.
    void SetUp() override
    {
        // The second argument is the index of this daemon's own address in the list, here
        // 10.0.0.2. The ids below can only be taken once the network is built.
        build({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 1);
        B = me();
        A = id_of("10.0.0.1");
        C = id_of("10.0.0.3");
        // The group id has the leader's address but an instance of its own, so a test can tell the
        // group C proposes from the group this daemon is in.
        Cg = id_of("10.0.0.3", kEpoch + 60);
        // Subscribing comes last, on the finished network. The observer throws away the records
        // that the subscription itself causes, so notifications() later holds only what the test's
        // own packets brought about.
        observer = std::make_unique<tpsvrec::AdapterObserver>();
    }
    // Destroying the observer deletes its client entry, so no subscription from one test is left
    // in the global client list for the next.
    void TearDown() override { observer.reset(); }

    // The state after a PTC_ACK to C's prospective group.
    void await(const GSid_t &leader, const GSid_t &group)
    {
        // Writes directly what the prepare phase would have left. The leader and the group are
        // both recorded, and a COMMIT is measured against them; setting committing_client alone
        // would not say whose COMMIT is due.
        server_state &s = net();
        s.committing_client = 1;
        s.waiting = 1;
        s.waiting_GSid = leader;
        s.waiting_GSgid = group;
    }

    // from is the sender and may differ from the leader named by group, as when a mayor passes the
    // COMMIT on. A negative grace_sec leaves the grace section out of the body; 0 would still
    // append one, of zero length in time.
    void commit(const GSid_t &from, const GSid_t &group, const std::vector<GSid_t> &list,
                Hb_Group_Status status = Hb_Group_Stable, int grace_sec = -1, int kind = COMMIT)
    {
        Bytes b;
        b.ids(list);
        if (grace_sec >= 0)
            b.grace(grace_sec, 0);
        // The packet is addressed to this daemon's current id but carries the new group as both
        // sending and receiving group, since the receiver is being told of a group it has not
        // entered yet.
        Packet pk(kind, from, group, net().my_id, group, b.b, {1, 6}, status);
        process(pk);
    }

    // The adapter events a subscribed client got: (kind, ids).
    std::vector<std::pair<int, std::vector<GSid_t>>> notifications() { return observer->adapter_events(); }

    GSid_t A, B, C, Cg;
    std::unique_ptr<tpsvrec::AdapterObserver> observer;
};

// The group the node connectivity table holds for a node of offset 0.
Hb_aid table_group(int node)
{
    // A node without a group gives a default Hb_aid, which compares unequal to the groups the
    // tests look for, so a missing entry fails the comparison instead of passing on a stale value.
    Hb_aid g;
    return nct->node_adapter_number_to_amg(node, 0, g) ? g : Hb_aid();
}

// The group a commit leaves, as the table held it.
void put_in_table(const GSid_t &gid, int node)
{
    // The change has to stand between start_update and end_update. The closing check shows that
    // the group is really in the table, without which a later "it is gone" would prove nothing; a
    // failing ASSERT here ends only this helper, not the calling test.
    nct->start_update();
    nct->modify_node(node, Hb_aid(gid), 0);
    nct->end_update();
    ASSERT_TRUE(nct->validate_amg(Hb_aid(gid)));
}

// The whole effect of one accepted COMMIT, from server_state and timers through the node table to
// the answer and the client events.
TEST_F(Commit, AMemberTakesTheCommittedGroup)
{
    server_state &s = net();
    const GSid_t old_gid = s.my_gid;
    // Without the old group in the table beforehand, the check at the end that it was removed
    // would pass even if the commit removed nothing.
    put_in_table(old_gid, my_node_number);
    clear_GSid_array(s.last_group); // as the singleton's commit left it
    add_id_to_GSid_array(s.last_group, s.my_id);
    await(C, Cg);
    commit(C, Cg, {A, s.my_id, C});
    EXPECT_TRUE(same_lists(members(s.my_group), {A, s.my_id, C}));
    EXPECT_TRUE(SAME(s.my_gid, Cg));
    EXPECT_TRUE(SAME(s.my_leader, C));
    EXPECT_TRUE(SAME(s.my_crown_prince, s.my_id)); // just below the leader
    EXPECT_TRUE(SAME(s.my_neighbor[EDownStream], A));
    EXPECT_TRUE(SAME(s.my_neighbor[EUpStream], C));
    EXPECT_FALSE(s.i_am_the_leader || s.committing_client || s.waiting);
    EXPECT_TRUE(s.just_committed && s.changed);
    EXPECT_EQ(s.my_gstatus, Hb_Group_Stable);
    EXPECT_TRUE(same_lists(members(s.last_stable_group), {A, s.my_id, C}));
    EXPECT_EQ(beenStable, 1);
    EXPECT_EQ(s.waiting_GSid.address, 0u);
    for (const timeval *t : {&s.Tjoin, &s.Tcommit, &s.Tptcack, &s.Tunstable})
        EXPECT_EQ(t->tv_sec, TPSV_TIMER_OFF);
    EXPECT_EQ(s.Thbeat_send[0].tv_sec, 0);
    EXPECT_EQ(calls().count("nim_start_monitor"), 1);
    EXPECT_EQ(calls().count("send_heartbeat"), 1);
    // The committed group is in the node connectivity table for every member's node; the
    // group left behind is gone from it: it was stable.
    for (int node : {1, 2, 3})
        EXPECT_TRUE(table_group(node) == Hb_aid(Cg)) << node;
    EXPECT_FALSE(nct->validate_amg(Hb_aid(old_gid)));

    // One answer only, to the sender of the COMMIT, and already sent in the name of the new group:
    // from_group is Cg, not the group this daemon had when the packet came in.
    const auto acks = sent_of(COMMIT_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(SAME(acks[0].to_id, C) && SAME(acks[0].to_group, Cg) && SAME(acks[0].from_group, Cg));
    // A and C joined; the new group is always told.
    const auto told = notifications();
    // Two events and not three, as there is no death to report. The order is fixed too: the join
    // (2) comes before the new group (4), and the new group lists all members, this daemon
    // included.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, 2);
    EXPECT_TRUE(same_lists(told[0].second, {A, C}));
    EXPECT_EQ(told[1].first, 4);
    EXPECT_TRUE(same_lists(told[1].second, {A, s.my_id, C}));
}

// The counterpart of the test above: the new group is entered, but what depends on stability stays
// as it was, both last_stable_group and the old group's place in the node table.
TEST_F(Commit, AnUnstableCommitKeepsTheLastStableGroupAndTheNodeTable)
{
    server_state &s = net();
    const GSid_t old_gid = s.my_gid;
    put_in_table(old_gid, my_node_number);
    clear_GSid_array(s.last_stable_group);
    add_id_to_GSid_array(s.last_stable_group, A);
    await(C, Cg);
    commit(C, Cg, {s.my_id, C}, Hb_Group_Unstable);
    EXPECT_EQ(s.my_gstatus, Hb_Group_Unstable);
    EXPECT_TRUE(same_lists(members(s.last_stable_group), {A}));
    EXPECT_TRUE(nct->validate_amg(Hb_aid(old_gid)));
    EXPECT_TRUE(err.has("Deleting group"));
}

TEST_F(Commit, AMayorsCommitIsTakenAndAnsweredToTheMayor)
{
    await(C, Cg);
    commit(A, Cg, {A, net().my_id, C});
    const auto acks = sent_of(COMMIT_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(SAME(acks[0].to_id, A));
    EXPECT_TRUE(SAME(net().my_leader, C));
}

// A COMMIT nobody waits for must not change the group. The one case that still gets an answer is a
// COMMIT for the group already in force; answering it costs nothing, since this daemon is in that
// group.
TEST_F(Commit, CommitsThatAreNotAwaited)
{
    server_state &s = net();
    struct {
        bool committing;
        bool of_group_in_force;
        bool acked;
        const char *logged;
        const char *why;
    } rows[] = {
        {false, true, true, "Received an unexpected COMMIT, not a committing client or leader.",
         "the group in force again"},
        {false, false, false, "Received an unexpected COMMIT", "another group, not committing"},
        {true, false, false, "Received a COMMIT from Wrong Leader", "another leader than the awaited one"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // Each row starts from a fresh group of one. The group id is read after the reset, because
        // it is the value that must survive this row's COMMIT.
        initialize_state(Init);
        tpsv_doubles::clear();
        err.clear();
        const GSid_t gid = s.my_gid;
        if (r.committing)
            await(A, id_of("10.0.0.1", 3));
        commit(C, r.of_group_in_force ? gid : Cg, {s.my_id, C});
        EXPECT_EQ(sent_of(COMMIT_ACK).size(), r.acked ? 1u : 0u);
        EXPECT_TRUE(err.has(r.logged));
        EXPECT_TRUE(SAME(s.my_gid, gid));
        // last_id 0 means one member: the two-member list in the packet was not taken.
        EXPECT_EQ(s.my_group.last_id, 0);
    }
    // Awaited, but this adapter is not in the group: nothing at all.
    initialize_state(Init);
    // Cleared again because the assertions below are about absence; a packet or log line left from
    // the rows above would make them fail wrongly.
    tpsv_doubles::clear();
    err.clear();
    await(C, Cg);
    commit(C, Cg, {A, C});
    EXPECT_TRUE(sent_packets().empty());
    // The wait goes on: a COMMIT that leaves this adapter out does not use up the state set by
    // await().
    EXPECT_TRUE(s.committing_client);
    EXPECT_FALSE(err.has("COMMIT from Wrong Leader") || err.has("unexpected COMMIT"));
}

// The leader goes through the same COMMIT handling as its members, with itself as the awaited
// leader. Stability decides the timers: an unstable group arms Tunstable and keeps the short
// proclaim interval, a stable one returns to the saved interval.
TEST_F(Commit, TheLeaderTakingItsOwnCommitProclaims)
{
    server_state &s = net();
    for (Hb_Group_Status status : {Hb_Group_Unstable, Hb_Group_Stable}) {
        initialize_state(Init);
        tpsv_doubles::clear();
        err.clear();
        timer_off(s.Tunstable); // the group of one's own has run out
        s.committing_leader = 1;
        s.waiting_GSid = s.my_id;
        s.waiting_GSgid = s.my_gid;
        // The interval in use is half a second and the saved one 5 s, so the seconds field alone
        // tells them apart afterwards: 0 means the short one was kept, 5 means the saved one was
        // restored.
        s.Tproclaim_interval = {0, 500000};
        s.Tproclaim_interval_saved = {5, 0};
        commit(s.my_id, s.my_gid, {A, s.my_id}, status);
        EXPECT_TRUE(s.i_am_the_leader);
        EXPECT_NE(s.Tproclaim.tv_sec, TPSV_TIMER_OFF);
        if (status == Hb_Group_Unstable) {
            EXPECT_NE(s.Tunstable.tv_sec, TPSV_TIMER_OFF);
            EXPECT_TRUE(err.has("Setting T-unstable timer; trying to become STABLE."));
            EXPECT_EQ(s.Tproclaim_interval.tv_sec, 0);
        } else {
            EXPECT_EQ(s.Tproclaim_interval.tv_sec, 5);
        }
    }
}

// A commit that contains only this daemon starts no monitoring and leaves adapter_maybe_down set.
// The flag is raised beforehand so that clearing it would be noticed.
TEST_F(Commit, AGroupOfOneWatchesNobody)
{
    server_state &s = net();
    s.adapter_maybe_down = 1;
    s.committing_leader = 1;
    s.waiting_GSid = s.my_id;
    s.waiting_GSgid = s.my_gid;
    commit(s.my_id, s.my_gid, {s.my_id});
    EXPECT_EQ(calls().count("nim_start_monitor"), 0);
    EXPECT_EQ(s.adapter_maybe_down, 1);
}

// The running grace began 10 s ago and lasts 60 s, so it ends 50 s from now. An offer of 30 s
// would end sooner and is ignored; one of 60 s ends 10 s later and replaces both the start and the
// length.
TEST_F(Commit, AnUnstableCommitsGraceIsTakenWhenItEndsLater)
{
    server_state &s = net();
    struct {
        int grace_sec;
        bool replaced;
    } rows[] = {{30, false}, {60, true}};
    for (const auto &r : rows) {
        initialize_state(Init);
        tpsv_doubles::clear();
        timeval now;
        GET_TIME_OF_DAY(now);
        // The daemon's idea of the current time is set to the same reading the expectations use,
        // so the start of a replaced grace can be compared to the second.
        Tcurtime = now;
        s.Treach_grace = {now.tv_sec - 10, 0}; // 60 s that began 10 s ago
        s.Treach_grace_interval = {60, 0};
        await(C, Cg);
        commit(C, Cg, {s.my_id, C}, Hb_Group_Unstable, r.grace_sec);
        EXPECT_EQ(s.Treach_grace.tv_sec, r.replaced ? now.tv_sec : now.tv_sec - 10) << r.grace_sec;
        EXPECT_EQ(s.Treach_grace_interval.tv_sec, r.replaced ? r.grace_sec : 60);
        EXPECT_EQ(calls().count("grace_req_satisfied"), 1); // not collecting answers
    }
    // A stable commit's grace is not taken.
    initialize_state(Init);
    // The timer is off before the commit, so a grace wrongly taken from a stable COMMIT would show
    // as an armed timer.
    s.Treach_grace.tv_sec = TPSV_TIMER_OFF;
    await(C, Cg);
    commit(C, Cg, {s.my_id, C}, Hb_Group_Stable, 30);
    EXPECT_EQ(s.Treach_grace.tv_sec, TPSV_TIMER_OFF);
}

// ---- the pending configuration -------------------------------------------------

class Configuration : public Commit {
protected:
    // Writes my_new_config as if the leader's configuration had arrived. last_node is the index of
    // the last entry, so three entries give 2 and none gives -1. Entries beyond it keep whatever
    // was there and must not be read.
    void propose(const std::vector<config_entry> &entries)
    {
        server_state &s = net();
        s.my_new_config.last_node = static_cast<int32_t>(entries.size()) - 1;
        std::copy(entries.begin(), entries.end(), s.my_new_config.node);
    }
    // defined is the address by which the node is looked up, address the one its adapter is to
    // carry now; equal values mean the adapter has not moved. The entry is zeroed first, so a
    // short type is padded with zeros, while one that fills the field has no terminator.
    static config_entry entry(const char *type, uint16_t adapter, const char *defined, const char *address)
    {
        config_entry e = {};
        memcpy(e.type, type, std::min(strlen(type), sizeof e.type));
        e.adapter = adapter;
        e.defined = ip(defined);
        e.address = ip(address);
        return e;
    }
    // Nodes are filed under their defined address and, after a move, under the current one as
    // well, so either address finds the same node_t. An address nobody holds gives null.
    node_t *node(const char *defined) { return static_cast<node_t *>(Hash_search(ip(defined), net().adapterByAddr)); }
    // The number has to be in the monitored adapter table already. In these tests it is 16 times
    // the node plus the network offset: node 3 on network 0 is 48, node 1 on network 1 is 17.
    mon_adapter_entry &monitored(uint16_t adapter_number)
    {
        return mon_adapters_entry(mon_adapters_index_by_adap_no(adapter_number));
    }
};

TEST_F(Configuration, AnAdapterThatOnlyMovedIsNeitherDeathNorJoin)
{
    server_state &s = net();
    clear_GSid_array(s.last_group);
    for (const GSid_t &m : {A, s.my_id, C})
        add_id_to_GSid_array(s.last_group, m);
    // Node 1's adapter now carries 10.0.0.101.
    propose({entry("en0", 16, "10.0.0.1", "10.0.0.101"), entry("en0", 32, "10.0.0.2", "10.0.0.2"),
             entry("en0", 48, "10.0.0.3", "10.0.0.3")});
    // Only the address changes; the instance stays that of the member known before.
    const GSid_t moved = {ip("10.0.0.101"), A.instance};
    await(C, Cg);
    commit(C, Cg, {moved, s.my_id, C});
    const auto told = notifications();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, 4);
    EXPECT_EQ(node("10.0.0.101"), node("10.0.0.1")); // filed under both
    EXPECT_EQ(node("10.0.0.1")->address, ip("10.0.0.101"));
    EXPECT_EQ(monitored(16).address, ip("10.0.0.101"));
    EXPECT_EQ(calls().count("update_monitoring"), 1);
    EXPECT_TRUE(err.has("IPAT address change: 10.0.0.1 (10.0.0.1) -> 10.0.0.101."));
}

TEST_F(Configuration, EntriesTakeTypesAndAddressesAndTheInterestsFollow)
{
    server_state &s = net();
    // Node 1 also has an adapter on network 1 (adapter number 17) at 10.0.9.1: the table
    // made again with it, and a client whose interests in every adapter are real entries.
    observer.reset();
    mon_adapters_init(4);
    mon_adapters_fill(16, ip("10.0.0.1"), nullptr, "en0");
    mon_adapters_fill(32, ip("10.0.0.2"), nullptr, "en0");
    mon_adapters_fill(48, ip("10.0.0.3"), nullptr, "en0");
    mon_adapters_fill(17, ip("10.0.9.1"), nullptr, "en1");
    observer = std::make_unique<tpsvrec::AdapterObserver>();
    // A client that subscribed to adapters 16 and 17 one by one: an interest on each entry.
    mon_client_entry *client = tpsvrec::new_client();
    Hb_Subscription_Group g = {};
    g.Hb_subscription_type = Hb_Adapter_Subscription;
    g.Hb_events = Hb_All_Events;
    strcpy(g.Hb_name, "interests");
    // Adapter n is bit n % 8, counted from the high end, of byte n / 8: 16 sets 0x80 and 17 sets
    // 0x40, both in byte 2.
    for (int n : {16, 17})
        g.Hb_adapter_list[n / 8] |= static_cast<unsigned char>(0x80u >> (n % 8));
    handle_subscribe(client, g);
    // Deletes the client on every way out of the test, including the early return of a failed
    // ASSERT below.
    struct Leave {
        mon_client_entry *c;
        ~Leave() { delete_client_entry(c); }
    } leave{client};
    // The positions are looked up once, before anything is applied. The checks at the end use
    // these same positions to see that addresses and interests moved between entries while the
    // entries themselves stayed.
    const uint16_t pos16 = mon_adapters_index_by_adap_no(16), pos17 = mon_adapters_index_by_adap_no(17);
    mon_interest_entry *const interest16 = mon_adapters_entry(pos16).first_interest;
    mon_interest_entry *const interest17 = mon_adapters_entry(pos17).first_interest;
    ASSERT_NE(interest16, nullptr);
    ASSERT_NE(interest17, nullptr);
    // Two different interests are needed here, or an exchange of them could not be seen.
    ASSERT_NE(interest16, interest17);
    auto table = [](uint16_t pos) -> mon_adapter_entry & { return mon_adapters_entry(pos); };
    // The rows build on each other. The second changes the type, and the third repeats that type
    // so that only the address is new. The expected value is what apply_pending_configuration
    // returns: 1 when something changed, 0 when the entry says what is known already.
    struct {
        config_entry e;
        int update;
        const char *why;
    } rows[] = {
        {entry("en0", 16, "10.0.0.1", "10.0.0.1"), 0, "as it is: nothing"},
        {entry("tr0xyzzy", 16, "10.0.0.1", "10.0.0.1"), 1, "a new type (8 characters in the table)"},
        {entry("tr0xyzzy", 17, "10.0.0.1", "10.0.0.1"), 1, "the address is adapter 17's now"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        propose({r.e});
        EXPECT_EQ(apply_pending_configuration(), r.update);
    }
    EXPECT_STREQ(node("10.0.0.1")->type, "tr0xyzzy");
    // Compared by length, as a type of 8 characters need not be followed by a terminator in the
    // table.
    EXPECT_EQ(memcmp(table(pos16).type, "tr0xyzzy", 8), 0);
    // The two entries exchanged addresses and interests; each kept its place.
    EXPECT_EQ(table(pos17).address, ip("10.0.0.1"));
    EXPECT_EQ(table(pos16).address, ip("10.0.9.1"));
    EXPECT_EQ(table(pos17).first_interest, interest16);
    EXPECT_EQ(table(pos16).first_interest, interest17);
    EXPECT_EQ(table(pos16).dense_index, pos16);
    EXPECT_EQ(table(pos17).dense_index, pos17);
    // Only the used part of the two arrays is compared, because what lies behind last_node is not
    // part of a configuration.
    EXPECT_EQ(memcmp(&s.my_config, &s.my_new_config, config_array_used_size(s.my_new_config)), 0);
}

// What a peer says about this daemon's own adapter is refused in each form tried here: a new
// address for it, its address given to another node, and its adapter number given to another node.
TEST_F(Configuration, ThisNodesOwnAdapterNeverMovesOnAPeersWord)
{
    server_state &s = net();
    propose({entry("en0", 32, "10.0.0.2", "10.0.0.77")});
    EXPECT_EQ(apply_pending_configuration(), 0);
    EXPECT_EQ(s.myself.address, ip("10.0.0.2"));
    // The entry is still recorded in my_config, but with the real address in place of the proposed
    // 10.0.0.77.
    EXPECT_EQ(s.my_config.node[0].address, ip("10.0.0.2"));
    EXPECT_TRUE(err.has("Remote configration on my adapter rejected"));
    // Nor does it give up its address to another node, nor its adapter number.
    const uint16_t mine = mon_adapters_index_by_address(ip("10.0.0.2"));
    // The first entry moves node 1 onto this daemon's address. The second gives node 1 this
    // daemon's adapter number with no move, and the third does so together with a move to
    // 10.0.0.9. After each one, node 1 must still be at its defined address.
    for (const config_entry &e : {entry("en0", 16, "10.0.0.1", "10.0.0.2"), entry("en0", 32, "10.0.0.1", "10.0.0.1"),
                                  entry("en0", 32, "10.0.0.1", "10.0.0.9")}) {
        propose({e});
        EXPECT_EQ(apply_pending_configuration(), 0);
        EXPECT_EQ(s.myself.address, ip("10.0.0.2"));
        EXPECT_EQ(node("10.0.0.1")->address, ip("10.0.0.1"));
        EXPECT_EQ(mon_adapters_index_by_address(ip("10.0.0.2")), mine);
    }
    // A group of one afterwards still finds its own adapter.
    init_group(Dissolve);
    // With configuration exchange enabled the new group of one holds exactly one entry, its own,
    // hence index 0; otherwise the array is empty, hence -1.
    EXPECT_EQ(s.my_config.last_node, s.enable_config != 0 ? 0 : -1);
}

TEST_F(Configuration, TwoNodesClaimingOneAddress)
{
    // Node 3 holds 10.0.0.50; the leader says node 1 has it now.
    node_t *three = node("10.0.0.3");
    // A move lives in three places that have to agree: the node's address, the hash by address and
    // the monitored adapter table. All three are set by hand here, and all three are checked after
    // the clash.
    three->address = ip("10.0.0.50");
    Hash_insert(three->address, net().adapterByAddr, three);
    mon_adapters_modify_address(mon_adapters_index_by_adap_no(48), ip("10.0.0.50"));
    propose({entry("en0", 16, "10.0.0.1", "10.0.0.50")});
    EXPECT_EQ(apply_pending_configuration(), 1);
    // Node 3 is not mentioned in the proposal, yet it loses the contested address and falls back
    // to its defined one. Otherwise two nodes would carry 10.0.0.50.
    EXPECT_EQ(three->address, ip("10.0.0.3"));
    EXPECT_EQ(monitored(48).address, ip("10.0.0.3"));
    EXPECT_EQ(node("10.0.0.1")->address, ip("10.0.0.50"));
    EXPECT_EQ(node("10.0.0.50"), node("10.0.0.1"));
    EXPECT_EQ(monitored(16).address, ip("10.0.0.50"));
    EXPECT_TRUE(err.has("Nodes 1 and 3 clash for adapter"));
}

TEST_F(Configuration, AnEntryThatCannotBeAppliedIsSkippedAndTheRestTaken)
{
    // The first entry names a defined address that no node has, the second an adapter number that
    // is not in the table. The third is good and stands last on purpose of the check: stopping at
    // a bad entry would leave the type unchanged.
    propose({entry("en0", 16, "10.0.0.99", "10.0.0.98"), entry("en0", 999, "10.0.0.1", "10.0.0.1"),
             entry("fddi", 48, "10.0.0.3", "10.0.0.3")});
    EXPECT_EQ(apply_pending_configuration(), 1);
    EXPECT_EQ(err.count(", skipped"), 2);
    EXPECT_STREQ(node("10.0.0.3")->type, "fddi");
}

TEST_F(Configuration, EntriesOutsideTheGroupAreDroppedAndMovedAddressesReturned)
{
    server_state &s = net();
    node_t *one = node("10.0.0.1");
    one->address = ip("10.0.0.101");
    Hash_insert(one->address, s.adapterByAddr, one);
    mon_adapters_modify_address(mon_adapters_index_by_adap_no(16), ip("10.0.0.101"));
    clear_GSid_array(s.my_group);
    add_id_to_GSid_array(s.my_group, s.my_id);
    // The two entries to be dropped stand side by side. Once the first is removed, the second
    // slides into its place at index 0, so a pass that then moved on to index 1 would miss it.
    propose({entry("en0", 16, "10.0.0.1", "10.0.0.101"), entry("en0", 48, "10.0.0.3", "10.0.0.3"),
             entry("en0", 32, "10.0.0.2", "10.0.0.2")});
    EXPECT_EQ(handle_config_entries_not_in_group(), 1);
    ASSERT_EQ(s.my_new_config.last_node, 0); // two neighbours in a row, both gone
    EXPECT_EQ(s.my_new_config.node[0].defined, ip("10.0.0.2"));
    EXPECT_EQ(one->address, ip("10.0.0.1"));
    EXPECT_EQ(Hash_search(ip("10.0.0.101"), s.adapterByAddr), nullptr);
    EXPECT_EQ(monitored(16).address, ip("10.0.0.1"));
}

// ---- the mayors ----------------------------------------------------------------

class Mayor : public ProtoNet {
protected:
    // This daemon is 10.0.0.2, a mayor; its subnet holds 10.0.0.1 too, the others
    // are on 10.0.1.0/24, the leader 10.0.1.14 last.
    void SetUp() override
    {
        names = {"10.0.0.1", "10.0.0.2"};
        for (int i = 1; i <= 14; ++i)
            names.push_back("10.0.1." + std::to_string(i));
        // The pointers refer to the strings in names, so names has to be complete before they are
        // taken: a later push_back could move the strings and leave the pointers dangling.
        std::vector<const char *> addresses;
        for (const std::string &n : names)
            addresses.push_back(n.c_str());
        build(addresses, 1);
        // The own id is taken from me() because its instance is the one the running network has;
        // all is in ascending address order, as the groups in these tests are.
        for (const std::string &n : names)
            all.push_back(n == "10.0.0.2" ? me() : id_of(n.c_str()));
        L = all.back();
        Lg = id_of("10.0.1.14", kEpoch + 60);
    }

    // Hands this daemon the leader's COMMIT_BROADCAST for group, which makes it relay the COMMIT
    // into its subnet. Each call starts a new round of counting answers.
    void broadcast_from_leader(const std::vector<GSid_t> &group, int grace_sec = -1)
    {
        Bytes b;
        b.ids(group);
        if (grace_sec >= 0)
            b.grace(grace_sec, 0);
        Packet pk(COMMIT_BROADCAST, L, Lg, net().my_id, Lg, b.b, {1, 6}, Hb_Group_Stable);
        process(pk);
    }

    std::vector<std::string> names;
    std::vector<GSid_t> all;
    GSid_t L, Lg;
};

TEST_F(Mayor, TheCommitGoesIntoTheSubnetByBroadcastFromSixteenMembers)
{
    const GSid_t bcast = {ip("10.0.0.255"), me().instance};
    std::vector<GSid_t> fifteen(all.begin(), all.end());
    fifteen.erase(fifteen.begin() + 5);
    struct {
        std::vector<GSid_t> group;
        uint32_t mtu;
        Hb_Boolean capable;
        int grace;
        bool broadcast;
        const char *why;
    } rows[] = {
        {all, 1500, Hb_True, -1, true, "16 members, MTU 1500"},
        {fifteen, 1500, Hb_True, -1, false, "15 members"},
        {all, 1500, Hb_False, -1, false, "no broadcast on this network"},
        {all, 258, Hb_True, -1, false, "a body of 4 + 8 x 16 = 132 is not below 258 - 126"},
        {all, 261, Hb_True, -1, false, "nor below 135 rounded down to 132"},
        {all, 262, Hb_True, -1, true, "but below 136"},
        {all, 270, Hb_True, 30, false, "the grace section makes it 148, not below 144"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        tpsv_doubles::clear();
        // Packets to this daemon itself wait in a separate local queue, which clear() on the line
        // before does not stand in for; both are emptied so that a row sees only its own.
        take_local();
        net().mtu_size = r.mtu;
        net().broadcast_capable = r.capable;
        broadcast_from_leader(r.group, r.grace);
        const auto commits = outgoing_of(COMMIT);
        std::vector<GSid_t> to;
        for (const auto &c : commits)
            to.push_back(c.to_id);
        // By broadcast: one datagram, and the mayor's own copy in its local queue (a
        // datagram from its own address it would refuse).
        EXPECT_TRUE(
            same_lists(to, r.broadcast ? std::vector<GSid_t>{bcast, bcast} : std::vector<GSid_t>{all[0], me()}));
        for (const auto &c : commits) {
            EXPECT_EQ(c.body.size(), 8 * r.group.size() + 4 + (r.grace >= 0 ? 16 : 0));
            EXPECT_TRUE(SAME(c.from_group, Lg) && SAME(c.to_group, Lg));
        }
        // The mayor counts its subnet, itself included, and answers the leader at once.
        EXPECT_EQ(net().commit_num_sent, 2);
        EXPECT_NE(net().Tcommitack.tv_sec, TPSV_TIMER_OFF);
        const auto acks = sent_of(COMMIT_BROADCAST_ACK);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(SAME(acks[0].to_id, L) && SAME(acks[0].to_group, Lg));
        EXPECT_EQ(net().grace_interval_saved.tv_sec, r.grace >= 0 ? r.grace : 0);
    }
}

TEST_F(Mayor, TheMayorCountsItsSubnetsAnswers)
{
    server_state &s = net();
    broadcast_from_leader(all);
    s.my_gid = Lg; // the answers come in the group this mayor took since
    struct {
        int kind;
        GSid_t from, group;
        int recvd;
        bool armed;
        const char *logged;
    } rows[] = {
        {COMMIT_ACK, all[0], id_of("10.0.0.1", 4), 0, true, "COMMIT response is not for this group"},
        {COMMIT_ACK, all[0], Lg, 1, true, nullptr},
        {COMMIT_ACK, all[0], Lg, 1, true, "This is a Duplicate COMMIT ACK response."},
        {COMMIT_ACK, all[7], Lg, 1, true, "COMMIT ACK response is from outside the committing group."},
        {COMMIT_NAK, me(), Lg, 2, false, "Received the final COMMIT response."},
    };
    for (const auto &r : rows) {
        err.clear();
        Packet pk(r.kind, r.from, r.group, me(), Lg);
        process(pk);
        EXPECT_EQ(s.commit_num_recvd, r.recvd);
        EXPECT_EQ(s.Tcommitack.tv_sec != TPSV_TIMER_OFF, r.armed);
        if (r.logged != nullptr) {
            EXPECT_TRUE(err.has(r.logged)) << err.text();
        }
    }
    EXPECT_EQ(calls().count("grace_req_satisfied"), 0); // the final answer was a NAK
    // With an ACK last, the pending grace requests are answered.
    broadcast_from_leader(all);
    // The second broadcast began a fresh count, so the member whose answer was a duplicate a
    // moment ago is counted again.
    for (const GSid_t &m : {all[0], me()}) {
        Packet pk(COMMIT_ACK, m, Lg, me(), Lg);
        process(pk);
    }
    EXPECT_EQ(calls().count("grace_req_satisfied"), 1);
}

// A member's answer may come before the mayor has taken the group (its own copy of a
// broadcast COMMIT comes back through the network): it counts all the same.
TEST_F(Mayor, AnAnswerBeforeTheMayorTookTheGroupCounts)
{
    server_state &s = net();
    broadcast_from_leader(all);
    // Makes sure the test is about the early case: were the group taken already, the answer below
    // would be an ordinary one.
    ASSERT_FALSE(SAME(s.my_gid, Lg));
    Packet early(COMMIT_ACK, all[0], Lg, me(), Lg);
    process(early);
    EXPECT_EQ(s.commit_num_recvd, 1);
}

TEST_F(Mayor, TheMayorReSendsTheCommitWithWhatIsLeftOfTheGrace)
{
    server_state &s = net();
    broadcast_from_leader(all, 5);
    tpsv_doubles::clear();
    take_local();
    EXPECT_EQ(re_send_commit(), 1);
    auto commits = outgoing_of(COMMIT);
    ASSERT_EQ(commits.size(), 2u);
    // 5 s saved less the 2 s of the COMMIT_ACK wait.
    const std::vector<uint8_t> tail(commits[0].body.end() - 16, commits[0].body.end());
    EXPECT_EQ(tail, Bytes().grace(3, 0).b);
    // A saved grace no longer than the wait: no section.
    s.grace_interval_saved = {2, 0};
    tpsv_doubles::clear();
    re_send_commit();
    commits = outgoing_of(COMMIT);
    EXPECT_EQ(commits.at(0).body.size(), 8u * all.size() + 4);
    // Everyone answered: the wait ends and the grace requests are answered.
    for (int i = 0; i < s.commit_num_sent; ++i)
        s.commit_rec[i].acked = 1;
    tpsv_doubles::clear();
    // Returns 0 once no answer is outstanding, against 1 above while a re-send was still needed.
    EXPECT_EQ(re_send_commit(), 0);
    EXPECT_EQ(s.Tcommitack.tv_sec, TPSV_TIMER_OFF);
    EXPECT_EQ(calls().count("grace_req_satisfied"), 1);
}

TEST_F(Mayor, OtherBroadcastKindsAreRelayedAsTheirPlainKind)
{
    server_state &s = net();
    clear_GSid_array(s.my_group);
    for (const GSid_t &m : {all[0], me(), all[5]})
        add_id_to_GSid_array(s.my_group, m);
    // Bodies are cut to what the kind needs, not passed on as received. The PING arrives with 20
    // bytes of ids and 12 of padding and leaves with 20. In the connectivity rows the second word
    // is the length: 12 fits into the 20 bytes present, 21 does not, and the message is dropped
    // and counted as invalid.
    struct {
        int kind;
        std::vector<uint8_t> body;
        int sent_kind;
        size_t sent_len;
        bool dropped;
        const char *why;
    } rows[] = {
        {PING_BROADCAST, Bytes().ids({L, Lg}).zeros(12).b, PING, 20, false, "a PING is always 20 bytes"},
        {GROUP_CONNECTIVITY_BROADCAST, Bytes().word(3).word(12).word(0).zeros(8).b, GROUP_CONNECTIVITY, 12, false,
         "the length the body names"},
        {GROUP_CONNECTIVITY_BROADCAST, Bytes().word(3).word(21).word(0).zeros(8).b, 0, 0, true,
         "a length beyond the body"},
        {ADAPTER_CONFIGURATION_BROADCAST, Bytes().id(Lg).word(1).word(0).entry("en0", 16, 0, 1, 1).b,
         ADAPTER_CONFIGURATION, 36, false, "one entry"},
        {PING_BROADCAST, Bytes().zeros(16).b, 0, 0, true, "a PING body too short"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        tpsv_doubles::clear();
        numInvalidMesg = 0;
        Packet pk(r.kind, L, Lg, me(), Lg, r.body);
        process(pk);
        EXPECT_EQ(numInvalidMesg, r.dropped ? 1u : 0u);
        if (r.dropped) {
            EXPECT_TRUE(sent_packets().empty());
            continue;
        }
        // One to each member of this subnet, the relay included (on its local queue).
        std::vector<Wire> out = sent_packets();
        for (const Wire &w : take_local())
            out.push_back(w);
        ASSERT_EQ(out.size(), 2u);
        for (const auto &p : out) {
            EXPECT_EQ(p.kind, r.sent_kind);
            EXPECT_EQ(p.body.size(), r.sent_len);
            EXPECT_TRUE(SAME(p.to_group, Lg) && SAME(p.from_id, me()));
            EXPECT_TRUE(SAME_VERSION(p.vers, version));
        }
    }
    // A group still at 1.1 gets no configuration exchange; an unknown kind nothing.
    s.CurrentVersion = {1, 1};
    tpsv_doubles::clear();
    // The body is a configuration with last index -1, so without entries. The temporary Bytes
    // lives until the end of the full expression, which keeps the pointer valid for the call. True
    // is returned although nothing is sent.
    EXPECT_TRUE(handle_broadcast_message_3p(ADAPTER_CONFIGURATION_BROADCAST, L, Lg, reinterpret_cast<const char *>(
                                                Bytes().id(Lg).word(1).word(static_cast<uint32_t>(-1)).b.data()),
                                            16));
    EXPECT_TRUE(handle_broadcast_message_3p(HEART_BEAT, L, Lg, nullptr, 0));
    EXPECT_TRUE(sent_packets().empty());
}

// ---- the leader's count of the mayors and its re-sends ------------------------

class LeaderOfSubnets : public Mayor {
protected:
    // This daemon is the leader 10.0.1.14 now; its subnet has 14 members.
    void SetUp() override
    {
        names = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "10.0.1.2", "10.0.1.14"};
        std::vector<const char *> addresses;
        for (const std::string &n : names)
            addresses.push_back(n.c_str());
        build(addresses, 5);
        for (const std::string &n : names)
            all.push_back(n == "10.0.1.14" ? me() : id_of(n.c_str()));
        server_state &s = net();
        s.committing_leader = 1;
        GSid_array group;
        clear_GSid_array(group);
        for (const GSid_t &m : all)
            add_id_to_GSid_array(group, m);
        // The commit broadcast: mayors 10.0.0.1 and 10.0.1.1, the first of each subnet.
        const std::vector<uint8_t> body = Bytes().ids(all).b;
        GSbroadcast(s.my_id, s.my_gid, group, COMMIT, reinterpret_cast<const char *>(body.data()),
                    static_cast<int>(body.size()), s.my_gstatus);
        tpsv_doubles::clear();
        take_local(); // the leader's COMMIT to itself
    }
};

TEST_F(LeaderOfSubnets, TheMayorsAnswersAreCountedWhateverTheirGroup)
{
    server_state &s = net();
    ASSERT_EQ(s.commit_broadcast_num_sent, 2);
    // The sender's group has instance 99, unlike the leader's group. A mayor may answer before it
    // has entered the new group, so its own group must not decide whether the answer counts.
    Packet first(COMMIT_BROADCAST_ACK, all[0], id_of("10.0.0.1", 99), me(), s.my_gid);
    process(first);
    EXPECT_EQ(s.commit_broadcast_num_recvd, 1);
    Packet stranger(COMMIT_BROADCAST_ACK, all[2], s.my_gid, me(), s.my_gid);
    process(stranger);
    EXPECT_TRUE(err.has("COMMIT BROADCAST ACK from outside the committing group."));
    Packet last(COMMIT_BROADCAST_ACK, all[3], s.my_gid, me(), s.my_gid);
    process(last);
    EXPECT_EQ(s.Tcommitbroadcastack.tv_sec, TPSV_TIMER_OFF);
    EXPECT_EQ(calls().count("grace_req_satisfied"), 1);
    // The same mayor's answer that counted before is refused now, because the last awaited answer
    // has switched the timer off.
    Packet late(COMMIT_BROADCAST_ACK, all[0], s.my_gid, me(), s.my_gid);
    process(late);
    EXPECT_TRUE(err.has("COMMIT BROADCAST response is not for this group or we are not accepting responses"));
}

TEST_F(LeaderOfSubnets, AReSendPicksTheNextMayorAndFinallyTheLeaderItself)
{
    server_state &s = net();
    // Only the far subnet (10.0.0.0/24, three members) stays silent.
    s.commit_broadcast_rec[1].acked = 1;
    std::vector<GSid_t> mayors;
    // The bound of 8 only keeps the test from running forever if the retries did not end by
    // themselves; the loop is expected to leave through the 0 after six re-sends.
    for (int round = 0; round < 8; ++round) {
        tpsv_doubles::clear();
        take_local();
        if (re_send_commit_broadcast() == 0)
            break;
        const auto sent = outgoing_of(COMMIT_BROADCAST);
        ASSERT_EQ(sent.size(), 1u);
        mayors.push_back(sent[0].to_id);
    }
    // The first other member of the subnet each time; retries end at MAX_COMMIT_RETRY.
    ASSERT_EQ(mayors.size(), 6u);
    EXPECT_TRUE(SAME(mayors[0], all[1]));
    EXPECT_TRUE(SAME(mayors[1], all[0]));
    EXPECT_TRUE(SAME(mayors[2], all[1]));
    EXPECT_EQ(s.Tcommitbroadcastack.tv_sec, TPSV_TIMER_OFF);

    // On the last try for the leader's own subnet, the leader is the mayor.
    s.commit_broadcast_rec[1] = {all[3], 0, 0, s.MAX_COMMIT_RETRY - 1};
    tpsv_doubles::clear();
    take_local();
    EXPECT_EQ(re_send_commit_broadcast(), 1);
    const auto sent = outgoing_of(COMMIT_BROADCAST);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SAME(sent[0].to_id, me()));
}

TEST_F(LeaderOfSubnets, AReSendCarriesTheGraceThatRemains)
{
    server_state &s = net();
    timeval now;
    GET_TIME_OF_DAY(now);
    Tcurtime = now;
    // The remainder is start plus length minus now. Begun 10 s ago with 60 s, 50 s are left; begun
    // 70 s ago, it ended 10 s ago, so the section is left out and the timer is switched off.
    struct {
        long started, length;
        int remains; // -1: no section
        bool stays_armed;
    } rows[] = {
        {now.tv_sec - 10, 60, 50, true},
        {now.tv_sec + 5, 60, -1, true},  // begins later: no section yet
        {now.tv_sec - 70, 60, -1, false}, // over: stopped
    };
    for (const auto &r : rows) {
        tpsv_doubles::clear();
        // The count of tries is set back for each row, so that the retry limit is not reached
        // while the grace is being tested.
        s.commit_broadcast_rec[0].num_sent = 1;
        s.Treach_grace = {r.started, 0};
        s.Treach_grace_interval = {r.length, 0};
        re_send_commit_broadcast();
        const auto sent = sent_of(COMMIT_BROADCAST);
        ASSERT_FALSE(sent.empty());
        // Six members give 8 x 6 + 4 = 52 bytes; with the grace section the body is 68 bytes long.
        const size_t bare = 8 * all.size() + 4;
        if (r.remains < 0) {
            EXPECT_EQ(sent[0].body.size(), bare);
        } else {
            ASSERT_EQ(sent[0].body.size(), bare + 16);
            EXPECT_EQ(std::vector<uint8_t>(sent[0].body.begin() + bare, sent[0].body.end()),
                      Bytes().grace(r.remains, 0).b);
        }
        EXPECT_EQ(s.Treach_grace.tv_sec != TPSV_TIMER_OFF, r.stays_armed);
    }
}

} // namespace
