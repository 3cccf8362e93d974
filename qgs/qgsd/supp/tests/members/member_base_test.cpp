// The member base and the provider records: the serial counter and its seed, the
// group's own provider and a provider re-learned from another daemon, a member's
// positions, status and error lines, its deferred deletion, a member destroyed while a
// list still holds it, and what a provider leaves behind when it goes early (its delayed
// votes, its proxy agent's list and its requestors' pointers).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_delayed_vote.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_member.h>
#include <grsv_node_table.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_vote.h>

#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

// Exercises the member base class and its provider subclass directly, without a running daemon:
// identity, list positions, status bits, and what destruction has to undo. A fixture supplies a
// fixed clock, a node identity and one group. The tests then build members by hand, drive them
// through the group's lists or the job queues, and check return values together with captured
// trace text. The serial counter and the job queues are global, so tests set or restore the
// counter and compare queue sizes with a count taken beforehand. Deletion order is the recurring
// subject: a member must have left at least one of its two lists before it is destroyed, and jobs
// or pointers that refer to it must go with it.
constexpr NodeNum kMe = 1;

// The base alone, with the defaults of every operation a derived member may keep; it
// counts its own destruction.
class Plain : public SVSuppMember {
public:
    Plain(unsigned short node, SGroup *group, int *gone = nullptr)
        : SVSuppMember(0, new SMemberName("plain"), node, nullptr, gkSubscriberMember, group, nullptr), gone(gone)
    {
    }
    // The override requires a virtual base destructor, so a deferred deletion that holds only a
    // base pointer is counted here too.
    ~Plain() override
    {
        if (gone != nullptr)
            ++*gone;
    }
    void SupplicantFailed(Boolean) override {}
    Boolean NodeFailed(Boolean, Boolean) override { return gkFALSE; }
    void SendMessage(SSuppNotice *) override {}
    // The table of error lines searches for this "[plain " prefix, so changing the format here
    // breaks those rows.
    void WriteId(TraceStream &ts) override { ts << "[plain " << providerId << "]"; }
    // Opens the base's deferred deletion to the tests, which call it from outside the class.
    void deleteLater() { DeleteLater(); }
    // Sets the base's field behind GetProtocol(), so that ClearLastProtocol can be tested without
    // running a protocol.
    void setLastRequest(SVProtocol *p) { lastRequest = p; }

private:
    // Borrowed and possibly null. The counter has to outlive the member, since the destructor
    // writes to it.
    int *gone;
};

class MemberBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
    }
    // Runs leftover jobs while the group still exists, because the fixture's members are destroyed
    // only after TearDown. A job left queued would otherwise run in a later test, against objects
    // already gone.
    void TearDown() override { DelayedJob::dispatchAll(); }
    grsvtest::TestGroup made{"g1", nullptr, {kMe, 4}};
};

// ---- serials

TEST_F(MemberBase, SerialsComeFromOneEvenCounterSeededByNodeAndIncarnation)
{
    // Both values are global to the process, so they are put back at the end. The checks in
    // between are EXPECTs, which let a failing run reach the restore.
    const unsigned short saved = providerIdSerialCounter, savedWraps = providerIdSerialWraps;
    std::string out = grsvtest::traced([] { SeedProviderIdSerialCounter(NodeId(3, 5)); });
    // The three seeds fit (node + 1) * incarnation, rounded up to even: 4 * 5 = 20, 3 * 3 = 9
    // gives 10, and 1 * 7 = 7 gives 8. Adding one to the node keeps node 0 from seeding the
    // counter with 0.
    EXPECT_EQ(20, providerIdSerialCounter);
    EXPECT_NE(std::string::npos, out.find("Provider serial counter initialized to [20]")) << out;
    // An odd product is made even: node 2, incarnation 3.
    SeedProviderIdSerialCounter(NodeId(2, 3));
    EXPECT_EQ(10, providerIdSerialCounter);
    SeedProviderIdSerialCounter(NodeId(0, 7));
    EXPECT_EQ(8, providerIdSerialCounter);

    // The counter stays even and moves on by 2 for each id; the level only decides whether the
    // serial handed out has its low bit set. With the counter at 22, level 2 gets 23 and leaves
    // 24, and level 0 then gets 24 itself. Both parities draw from one sequence, so two levels
    // never share a serial before a wrap. From 65534 the counter goes to 2, which keeps serials 0
    // and 1 out of use.
    const struct {
        const char *why;
        unsigned short counter; // before; 0 keeps what the row before left
        unsigned short level;
        unsigned short serial;
        unsigned short after;
        unsigned short wraps; // counted since the first row
    } rows[] = {
        {"the seed to a level-1 client", 20, 1, 20, 22, 0},
        {"the next, of level 2: odd", 0, 2, 23, 24, 0},
        {"level 0 is below the expel level", 0, 0, 24, 26, 0},
        {"the counter's last even value", 65534, 1, 65534, 2, 1},
        {"after the wrap: 2, never 0", 0, 1, 2, 4, 1},
        {"the last value at level 2", 65534, 2, 65535, 2, 2},
        {"after the second wrap: 3, never 1", 0, 2, 3, 4, 2},
    };
    providerIdSerialWraps = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // Zero can mean "keep" because the counter itself skips 0 when it wraps. Rows with 0
        // therefore depend on the row before them, and reordering the table changes their expected
        // values.
        if (r.counter != 0)
            providerIdSerialCounter = r.counter;
        EXPECT_EQ(r.serial, GetNextProviderIdSerialNumber(r.level));
        EXPECT_EQ(r.after, providerIdSerialCounter);
        EXPECT_EQ(r.wraps, providerIdSerialWraps);
    }
    // The id a client's join builds draws from the same counter.
    providerIdSerialCounter = 20;
    // The third argument is the level here: level 1 takes 20 and moves the counter to 22, then
    // level 2 takes 22 with the low bit set, 23.
    EXPECT_EQ(20, SProviderId(kMe, 3, 1, 10).serial);
    EXPECT_EQ(23, SProviderId(kMe, 4, 2, 10).serial);
    providerIdSerialCounter = saved;
    providerIdSerialWraps = savedWraps;
}

TEST_F(MemberBase, AClientsJoinTakesTheNextSerialAndTheClientsIdentity)
{
    // With a known start the join's serial is predictable: 40 with the low bit set is 41, and the
    // counter moves on to 42.
    providerIdSerialCounter = 40;
    grsvtest::Client client;
    SClientJoin join;
    join.groupName = "g1";
    join.instance = 2;
    SProvider *p = client.supplicant->HandleJoin(join);
    ASSERT_NE(nullptr, p);
    // The client's init gives level 10: odd.
    EXPECT_EQ(41, p->GetProviderId()->serial);
    EXPECT_EQ(42, providerIdSerialCounter);
    // The test process plays the client itself, so the pid recorded for the provider is its own.
    EXPECT_EQ(getpid(), p->pid);
    EXPECT_EQ(client.supplicant, p->GetSupplicant());
    EXPECT_EQ(p, client.supplicant->MemberAt(2));
    EXPECT_TRUE(p->IsLocalMember());
    // The queued join goes, then its joiner, which leaves its client's slot.
    WalkQueue(*made->protocolManager, kUnsentQueue, [](SVProtocol *q) {
        q->DisownProtocol();
        delete q;
        return false;
    });
    delete p;
    EXPECT_EQ(nullptr, client.supplicant->MemberAt(2));
}

// ---- the three kinds of provider

TEST_F(MemberBase, TheGroupsOwnAndARelearnedProviderHaveNoClient)
{
    SProvider *own = made->qgsProvider;
    ASSERT_NE(nullptr, own);
    const SProviderId &id = *own->GetProviderId();
    // The group's own provider has a constant identity, with 0xFFFF for node and instance. Its
    // serial 0 is one the counter never hands out, so no drawn id equals it.
    EXPECT_EQ(0xFFFF, id.node);
    EXPECT_EQ(0xFFFF, id.instance);
    EXPECT_EQ(0, id.serial);
    EXPECT_TRUE(id == SProvider::gGroupServicesProviderId);
    ASSERT_NE(nullptr, own->GetName());
    EXPECT_STREQ("QGS Provider", own->GetName()->GetText());
    EXPECT_EQ(-1, own->GetMemberToken());
    EXPECT_EQ(nullptr, own->GetSupplicant());
    EXPECT_TRUE(own->SourceGroupDone());
    EXPECT_FALSE(own->IsLocalMember());
    EXPECT_TRUE(own->deactivate.empty());

    // Named by another daemon's message, of this node: local, yet no client's.
    SProvider *again = nullptr;
    std::string out = grsvtest::traced([&] { again = new SProvider(kMe, 9, 7, made.get(), gkTRUE, gkFALSE, 3, 10); });
    EXPECT_NE(std::string::npos, out.find("Being primed with a local provider instance[")) << out;
    // Being local follows from the node number alone, so a local provider may still have no
    // client. Code that needs the client must test GetSupplicant() and not rely on
    // IsLocalMember().
    EXPECT_TRUE(again->IsLocalMember());
    EXPECT_EQ(nullptr, again->GetSupplicant());
    EXPECT_EQ(0, again->GetMemberToken());
    // No client process is known, so pid and uid hold -1 and there is no deactivate script to run.
    EXPECT_EQ(-1, again->pid);
    EXPECT_EQ(static_cast<uid_t>(-1), again->uid);
    EXPECT_TRUE(again->deactivate.empty());
    EXPECT_EQ(7, again->GetProviderId()->serial) << "no serial drawn";
    EXPECT_EQ(-1, again->deactivateScriptExitCode);
    delete again;
    // Another node's: not local, and quiet.
    out = grsvtest::traced([&] { again = new SProvider(4, 9, 7, made.get(), gkTRUE, gkFALSE, 3, 10); });
    EXPECT_EQ(std::string::npos, out.find("Being primed")) << out;
    EXPECT_FALSE(again->IsLocalMember());
    delete again;
}

// ---- the base

TEST_F(MemberBase, PositionsStatusAndTheirErrorLines)
{
    // Each row runs one scenario and pushes its checks to got in order. Vectors of different
    // length compare unequal, so a scenario that skips a check fails as well.
    const struct {
        const char *why;
        // A plain function pointer, so the lambdas capture nothing and receive the group and both
        // outputs as arguments.
        void (*step)(SGroup *g, std::string &out, std::vector<bool> &got);
        std::vector<bool> expected;
        const char *trace; // null: no error line
    } rows[] = {
        {"a new member: status 1 only, no position",
         [](SGroup *g, std::string &, std::vector<bool> &got) {
             Plain m(4, g);
             // Passing a group to the constructor only stores the pointer. The member is in no
             // list until a position is set, so both positions start at -1.
             got = {m.GetMemberStatus() == kMemberNotIn, m.GetGroupListPosition() == -1,
                    m.GetNodeListPosition() == -1, !m.IsMemberFailed(), !m.MemberInsertedOnNode()};
         },
         {true, true, true, true, true}, nullptr},
        {"leaving the group at 5 returns 5, status 1 without 2",
         [](SGroup *g, std::string &out, std::vector<bool> &got) {
             Plain m(4, g);
             // The status is first turned to "in" alone, so that finding exactly kMemberNotIn
             // afterwards proves that leaving changes both bits.
             m.SetMemberStatus(kMemberIn);
             m.ClearMemberStatus(kMemberNotIn);
             out = grsvtest::traced([&] {
                 got.push_back(m.SetGroupListPosition(5) != 0);
                 // The return value is the position held until now. The caller needs it to find
                 // the list slot, since the member has already forgotten both group and position.
                 got.push_back(m.RemoveFromGroup() == 5);
             });
             got.push_back(m.GetMemberStatus() == kMemberNotIn);
             got.push_back(m.GetGroup() == nullptr && m.GetGroupListPosition() == -1);
         },
         {true, true, true, true}, nullptr},
        {"a second group is refused, the first kept",
         [](SGroup *g, std::string &out, std::vector<bool> &got) {
             Plain m(4, g);
             // This group is destroyed before m is. Since the addition was refused, m keeps no
             // pointer to it.
             grsvtest::TestGroup other("g2");
             out = grsvtest::traced([&] { got.push_back(m.AddToGroup(other.get()) == 0); });
             got.push_back(m.GetGroup() == g);
         },
         {true, true}, "adding to group, but already in group!  Current group name: "},
        {"no group: no list position",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(4, nullptr);
             out = grsvtest::traced([&] { got.push_back(m.SetGroupListPosition(3) == 0); });
             got.push_back(m.GetGroupListPosition() == -1);
         },
         {true, true}, " trying to set group list position but sGroup == NULL"},
        {"node 0xFFFF has no node position until it enters node 4",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(0xFFFF, nullptr);
             out = grsvtest::traced([&] {
                 // The same call fails and then succeeds around AddToNode: 0xFFFF stands for no
                 // node, and a position has no meaning without one. The trace prints that value as
                 // -1.
                 got.push_back(m.SetNodeListPosition(2) == 0);
                 got.push_back(m.AddToNode(4) != 0);
                 got.push_back(m.SetNodeListPosition(2) != 0);
             });
             got.push_back(m.GetNodeNumber() == 4 && m.GetNodeListPosition() == 2);
             got.push_back(m.RemoveFromNode() == 2);
             got.push_back(m.GetNodeNumber() == 0xFFFF && m.GetNodeListPosition() == -1);
             // The optional second argument sets the position in the same call as the node.
             m.AddToNode(4, 1);
             got.push_back(m.GetNodeListPosition() == 1);
             // Leaves the node before m goes out of scope, so the destructor finds no position
             // still set.
             m.RemoveFromNode();
         },
         {true, true, true, true, true, true, true}, " trying to set node list position but nodeNum == -1"},
        {"a second node is refused",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(4, nullptr);
             out = grsvtest::traced([&] { got.push_back(m.AddToNode(5) == 0); });
             got.push_back(m.GetNodeNumber() == 4);
         },
         {true, true}, " adding to node, but already in node!  Current node number: 4 new node: 5"},
        {"leaving no node",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(0xFFFF, nullptr);
             out = grsvtest::traced([&] { got.push_back(m.RemoveFromNode() == -1); });
         },
         {true}, " member removed from node, but node pointer is -1!"},
        {"a member cannot vote: the vote deleted, the reference cleared",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(4, nullptr);
             SProtocolToken token(1, 1);
             SVote *vote = new SVote(token, SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0,
                                     nullptr);
             // The vote is passed by reference and consumed even though it is refused, so the
             // caller must not delete it or use it afterwards.
             out = grsvtest::traced([&] { m.RegisterVote(vote, 1); });
             got.push_back(vote == nullptr);
         },
         {true}, "ERROR: Non-voting member is trying to vote.  Not good news."},
        {"a delayed vote is left to the caller",
         [](SGroup *, std::string &out, std::vector<bool> &got) {
             Plain m(4, nullptr);
             SProtocolToken token(1, 1);
             SVote *vote = new SVote(token, SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0,
                                     nullptr);
             // Ownership differs from RegisterVote: the refused vote stays with the caller, who
             // has to delete it. A provider's own version takes the vote over and clears the
             // reference.
             out = grsvtest::traced([&] { m.RegisterDelayedVote(vote); });
             got.push_back(vote != nullptr);
             delete vote;
         },
         {true}, "ERROR: Non-voting member is trying to delayed vote.  Not good news."},
        {"a member's voting protocol stays unset",
         [](SGroup *g, std::string &out, std::vector<bool> &got) {
             Plain m(4, g);
             SVProtocol p(kProtFailureLeave, g, nullptr, nullptr);
             out = grsvtest::traced([&] { m.SetVotingProtocol(&p); });
             got.push_back(m.GetVotingProtocol() == nullptr);
         },
         {true}, "ERROR: Non-voting member is being set up in voting protocl.  Not good news."},
        {"another protocol leaves the last request",
         [](SGroup *g, std::string &, std::vector<bool> &got) {
             Plain m(4, g);
             SVProtocol mine(kProtFailureLeave, g, nullptr, nullptr), other(kProtFailureLeave, g, nullptr, nullptr);
             m.setLastRequest(&mine);
             // Only a matching protocol clears the pointer, so the end of some other protocol
             // cannot wipe out a member's current request. The matching call below also leaves m
             // without a pointer to a protocol destroyed before it.
             m.ClearLastProtocol(&other);
             got.push_back(m.GetProtocol() == &mine);
             m.ClearLastProtocol(&mine);
             got.push_back(m.GetProtocol() == nullptr);
         },
         {true, true}, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        std::string out;
        std::vector<bool> got;
        r.step(made.get(), out, got);
        EXPECT_EQ(r.expected, got);
        if (r.trace != nullptr) {
            EXPECT_NE(std::string::npos, out.find(r.trace)) << out;
            // Three separate searches: the message, its error category and the member's own prefix
            // must all appear in the captured text.
            EXPECT_NE(std::string::npos, out.find("TRACE_ERROR")) << out;
            EXPECT_NE(std::string::npos, out.find("[plain ")) << "the line starts with the member: " << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find("TRACE_ERROR")) << out;
        }
    }
}

TEST_F(MemberBase, FailedInAnyWayButLeavingOrBeingExpelled)
{
    const struct {
        int bit;
        bool failed;
    } rows[] = {
        {kMemberSaidGoodbye, true},  {kMemberFailed, true},   {kMemberNodeFailed, true},
        {kMemberBeingCastOut, true}, {kMemberLeaving, false}, {kMemberBeingExpelled, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.bit);
        // A new member for each bit, so that no status carries over from the row before.
        Plain m(4, nullptr);
        m.SetMemberStatus(r.bit);
        EXPECT_EQ(r.failed, m.IsMemberFailed() != 0);
    }
    Plain m(4, nullptr);
    m.MarkAsFailed(0);
    // The result is the bit itself and not a plain 1, so callers should test it for nonzero.
    EXPECT_EQ(kMemberFailed, m.IsMemberProcessFailed()) << "the masked bit";
    // Failing and having told the group are separate states; the second is set only once the
    // failure is being run.
    EXPECT_FALSE(m.WasGroupToldWeFailed());
    m.RunningYourFailure(0);
    EXPECT_TRUE(m.WasGroupToldWeFailed());
}

TEST_F(MemberBase, ADeferredDeletionRunsOnTheNextPassOrGoesWithItsMember)
{
    int gone = 0;
    // Sizes are compared with this starting count, since other jobs may already be queued.
    const uint32_t queued = DelayedJob::lowPriorityQueue().size();
    auto *first = new Plain(4, nullptr, &gone);
    first->deleteLater();
    // A second job would delete the member again after the first had freed it.
    first->deleteLater(); // one job only
    EXPECT_EQ(queued + 1, DelayedJob::lowPriorityQueue().size());
    // Nothing is deleted inside the call, so a member may ask for its own deletion while one of
    // its methods is still running.
    EXPECT_EQ(0, gone);
    DelayedJob::dispatchAll();
    EXPECT_EQ(1, gone);
    EXPECT_EQ(queued, DelayedJob::lowPriorityQueue().size());

    auto *second = new Plain(4, nullptr, &gone);
    second->deleteLater();
    std::string out = grsvtest::traced([&] { delete second; });
    EXPECT_NE(std::string::npos, out.find("This member had a delayed delete, we beat it to the punch.")) << out;
    EXPECT_EQ(queued, DelayedJob::lowPriorityQueue().size()) << "the job went with its member";
    DelayedJob::dispatchAll();
    // One from the deferred deletion and one from the direct delete. A count of 3 would mean the
    // cancelled job had still run on freed memory.
    EXPECT_EQ(2, gone);
}

TEST_F(MemberBase, AMemberDestroyedInItsNodeEntryOnlyLeavesItFirst)
{
    SNodeTable *table = made->nodeTable;
    const int before = table->NumberMembers(4);
    auto *m = new Plain(4, made.get());
    // AddMember also records the slot in the member, while the group position stays -1. That
    // leaves the member in exactly one list, a case its destructor repairs by itself.
    ASSERT_GE(table->AddMember(4, m), 0);
    EXPECT_EQ(before + 1, table->NumberMembers(4));
    // Read now, because the slot number cannot be asked of the member once it is deleted.
    const SVSuppIndex slot = m->GetNodeListPosition();
    std::string out = grsvtest::traced([&] { delete m; });
    EXPECT_NE(std::string::npos, out.find("Deleted member still in group: groupListPosition = -1")) << out;
    EXPECT_NE(std::string::npos, out.find("deleted while in its node entry")) << out;
    EXPECT_EQ(before, table->NumberMembers(4));
    EXPECT_EQ(nullptr, table->Entry(4)->Member(slot));
}

TEST_F(MemberBase, AProviderDestroyedInItsGroupsListOnlyLeavesItFirst)
{
    SProvider *p = made.member(4, 8);
    const int providers = made->numberProviders;
    SNodeTable *table = made->nodeTable;
    // made.member() puts the provider in both lists. Taking it out of the node's entry leaves only
    // the group's list, the mirror of the test above.
    table->RemoveMember(4, p->GetNodeListPosition());
    std::string out = grsvtest::traced([&] { delete p; });
    EXPECT_NE(std::string::npos, out.find("deleted while in its group's list")) << out;
    EXPECT_EQ(providers - 1, made->numberProviders);
    for (SProvider *left : made->ProvidersInOrder())
        EXPECT_NE(p, left) << "the list keeps no pointer to it";
}

TEST_F(MemberBase, AMemberDestroyedInBothListsEndsTheDaemon)
{
    // The statement runs in a child process, so this process and its group stay untouched.
    // EXPECT_DEATH matches only standard error, hence the dup2 that sends the child's standard
    // output there too. The pattern is the asserted condition: one position may still be set at
    // destruction, but not both.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            SProvider *p = made.member(4, 8);
            delete p;
        },
        "\\(groupListPosition == -1\\) \\|\\| \\(nodeListPosition == -1\\)");
}

// ---- what a provider leaves behind

TEST_F(MemberBase, NoJobOrPointerOutlivesAProviderDeletedEarly)
{
    // A delayed vote pending for a provider that goes before the next pass.
    SProvider *voter = made.member(kMe, 5);
    SVProtocol protocol(kProtFailureLeave, made.get(), nullptr, nullptr);
    SVote *vote = new SVote(protocol.GetProtocolToken(), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0,
                            nullptr, 0, nullptr);
    // Both queues are summed, so the check holds whichever priority the vote's job is given.
    const uint32_t queued = DelayedJob::lowPriorityQueue().size() + DelayedJob::highPriorityQueue().size();
    // The pointer is not kept: the job puts itself in a queue and owns the vote from here on. Node
    // 0xFFFF marks the provider's own vote, as opposed to one from a remote node.
    new SDelayedVote(voter, vote, 0, 0xFFFF, 0, nullptr);
    EXPECT_EQ(nullptr, vote);
    EXPECT_EQ(queued + 1, DelayedJob::lowPriorityQueue().size() + DelayedJob::highPriorityQueue().size());
    // Has to come before the delete: a provider still in both the group's and the node's list
    // would fail the destructor's assertion.
    made->RemoveRealProvider(voter, gkTRUE);
    delete voter;
    EXPECT_EQ(queued, DelayedJob::lowPriorityQueue().size() + DelayedJob::highPriorityQueue().size());

    // A proxy agent with two requestors: the agent goes first, then one requestor.
    SProvider *agent = made.member(kMe, 6);
    SProvider *one = made.member(kMe, 7);
    SProvider *two = made.member(kMe, 8);
    // The link has two sides that are set separately: the agent's list and each requestor's
    // pointer back. The test never frees the array it passes in.
    agent->SetRequestors(2, new SProvider *[2]{one, two});
    one->SetProxyAgent(agent);
    two->SetProxyAgent(agent);
    made->RemoveRealProvider(agent, gkTRUE);
    delete agent;
    // The agent's destructor has cleared the pointer in each requestor on its list, so neither is
    // left pointing at freed memory.
    EXPECT_EQ(nullptr, one->ProxyAgent());
    EXPECT_EQ(nullptr, two->ProxyAgent());
    // And the other way: a requestor gone leaves no pointer in its agent's list.
    SProvider *agent2 = made.member(kMe, 9);
    agent2->SetRequestors(2, new SProvider *[2]{one, two});
    one->SetProxyAgent(agent2);
    two->SetProxyAgent(agent2);
    made->RemoveRealProvider(one, gkTRUE);
    delete one;
    // The list is not compacted: the count stays 2 and the slot of the deleted requestor becomes
    // null. Code that walks Requestors() must therefore skip null entries.
    ASSERT_EQ(2, agent2->NumberOfRequestors());
    EXPECT_EQ(nullptr, agent2->Requestors()[0]);
    EXPECT_EQ(two, agent2->Requestors()[1]);
    agent2->SetRequestors(0, nullptr);
    EXPECT_EQ(0, agent2->NumberOfRequestors());
    EXPECT_EQ(nullptr, agent2->Requestors());
    // Runs what is still queued while the local protocol exists; TearDown's own pass comes only
    // after it has been destroyed.
    DelayedJob::dispatchAll();
}

} // namespace
