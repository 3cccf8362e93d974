// The group's small questions and its timer jobs: protocol tokens, batching, whether a
// group takes subscriptions or is primed, the priming count, node map bits (a node
// beyond the map's words included), what the built-in groups answer instead, and the
// passes and delayed joins as the dispatcher runs them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_adapt_mbr.h>
#include <grsv_group_attributes.h>
#include <grsv_group_host_mbr.h>
#include <grsv_group_jobs.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_protocol_token.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;
using grsvtest::TestGroup;

using GroupQueries = grsvtest::OnThePbsDouble;

// Each row commits one token and compares it with another through both overloads, pointer and
// value, which must agree. Equality needs sequence and level alike: committed 7/3 against asked
// 7/4 fails on the level, against 8/3 on the sequence.
TEST_F(GroupQueries, ProtocolTokensComparePlainlyBothFields)
{
    // The sequence is 16 bits wide, so 0xFFFF is its largest value and 0 follows it on
    // wrap-around. The last two rows pin down that neither fact gets special treatment: 0xFFFF
    // against 0 is unequal, 0xFFFF against itself equal.
    struct Row {
        const char *why;
        unsigned short committedSeq;
        int committedLevel;
        unsigned short askedSeq;
        int askedLevel;
        bool equal;
    } rows[] = {
        {"the same sequence and level", 7, 3, 7, 3, true},
        {"another level", 7, 3, 7, 4, false},
        {"another sequence", 7, 3, 8, 3, false},
        {"0xFFFF is no wild card, nor next to 0", 0xFFFF, 3, 0, 3, false},
        {"0xFFFF compares like any other", 0xFFFF, 3, 0xFFFF, 3, true},
    };
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        g->CommitProtocolToken(SProtocolToken(r.committedSeq, r.committedLevel));
        EXPECT_EQ(r.committedSeq, g->protocolToken.GetSequence()) << "committed as given";
        EXPECT_EQ(r.committedLevel, g->protocolToken.GetLevel());
        const SProtocolToken asked(r.askedSeq, r.askedLevel);
        EXPECT_EQ(r.equal, g->CompareProtocolTokens(&asked) != 0) << "by pointer";
        EXPECT_EQ(r.equal, g->CompareProtocolTokens(asked) != 0) << "by value";
    }
    // The cast names the pointer overload. A null token has to answer "not equal" rather than be
    // read.
    EXPECT_FALSE(g->CompareProtocolTokens(static_cast<const SProtocolToken *>(nullptr)));
}

// The batch value is a set of independent bits: 1 batches joins, 2 batches failures, 4 allows
// deactivation on failure. So 3 (1 + 2) turns on the first two and 7 all three, while 4 alone
// batches nothing.
TEST_F(GroupQueries, BatchControlBitsAndTheAttributesPairs)
{
    struct Row {
        uint16_t batch;
        bool joins, failures, deactivate;
    } rows[] = {
        {0, false, false, false},
        {1, true, false, false},
        {2, false, true, false},
        {3, true, true, false},
        {4, false, false, true},
        {7, true, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("batch control " + std::to_string(r.batch));
        // The numbers differ on purpose for the checks below: 3 join phases, 2 reflection phases,
        // default vote 1, limits 11 and 12. A getter that reads a neighbouring field then gives a
        // visibly wrong number. The object is handed to the test group and not deleted here.
        auto *a = new SGroupAttributes(r.batch, 3, 2, 1, 0, 11, 12, "g1", "src", 1, SGroupAttributes::kFlatSize, 1);
        TestGroup g("g1", a);
        EXPECT_EQ(r.joins, g->BatchingJoins() != 0);
        EXPECT_EQ(r.failures, g->BatchingFailures() != 0);
        EXPECT_EQ(r.deactivate, g->DeactOnFailureAllowed() != 0);
        // Joins and failures share their phases and their time limit.
        const SGroupAttributes *at = g->attributes;
        // One constructor argument, 3, answers for both join and failure phases, and one, 11, for
        // both time limits; the reflection phase keeps its own pair, 2 and 12.
        EXPECT_EQ(3, at->GetJoinPhases());
        EXPECT_EQ(3, at->GetFailurePhases());
        EXPECT_EQ(11, at->GetJoinTimeLimit());
        EXPECT_EQ(11, at->GetFailureTimeLimit());
        EXPECT_EQ(2, at->GetReflectionPhases());
        EXPECT_EQ(12, at->GetReflectionTimeLimit());
        EXPECT_EQ(1, at->GetDefaultVote());
        EXPECT_TRUE(at->IsSourceGroupGiven());
    }
}

TEST_F(GroupQueries, SubscriptionsAndPrimingFollowTheStateBits)
{
    using S = SGroup::ESGroupStates;
    // The rows bear out two rules. Subscriptions are refused unless the group is insert pending,
    // needs priming, or is inserted with at least one provider. Primed means that neither the
    // needs-priming nor the not-inserted bit is set, so a group with no bits at all counts as
    // primed, although it is not inserted and takes no subscriptions.
    struct Row {
        const char *why;
        uint32_t state;
        bool withProvider;
        bool invalid; // for subscriptions
        bool primed;
    } rows[] = {
        {"insert pending, no providers", S::kGroupInsertPending, false, false, true},
        {"needs priming, no providers", S::kGroupInserted | S::kGroupNeedsPriming, false, false, false},
        {"not inserted, with a provider", S::kGroupNotInserted, true, true, false},
        {"not inserted, priming not needed", S::kGroupNotInserted | S::kGroupIdle, false, true, false},
        {"inserted and primed, no providers", S::kGroupInserted | S::kGroupIdle, false, true, true},
        {"inserted and primed, with a provider", S::kGroupInserted | S::kGroupIdle, true, false, true},
        {"nothing set at all, no providers", S::kGroupNoStateNoneAtAll, false, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"));
        if (r.withProvider)
            g.member(2, 9);
        // Assigned whole, not or-ed in, and after the provider was added, so that the row's bits
        // are the only ones set, whatever the set-up left there.
        g->groupState = r.state;
        EXPECT_EQ(r.invalid, g->GroupInvalidForSubscriptions() != 0);
        EXPECT_EQ(r.primed, g->AreWePrimed() != 0);
        EXPECT_EQ((r.state & S::kGroupInsertPending) != 0, g->AreWeInsertPending() != 0);
        EXPECT_EQ((r.state & S::kGroupInserted) != 0, g->AreWeInserted() != 0);
    }
}

// NodeWantsToBePrimed answers the count after adding one; NodesHaveBeenPrimed answers the count
// and sets it back to zero. Hence 1, 2, 3, then 3 taken, then 0 on the second taking, and 1 for
// the next request.
TEST_F(GroupQueries, PrimingRequestsAreCountedThenTakenInOneStep)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"));
    EXPECT_EQ(1, g->NodeWantsToBePrimed(4));
    EXPECT_EQ(2, g->NodeWantsToBePrimed(4)) << "the node is not looked at: the same node counts again";
    EXPECT_EQ(3, g->NodeWantsToBePrimed(9));
    EXPECT_EQ(3, g->NodesHaveBeenPrimed());
    EXPECT_EQ(0, g->NodesHaveBeenPrimed());
    EXPECT_EQ(1, g->NodeWantsToBePrimed(2)) << "counting starts again";
}

TEST_F(GroupQueries, NodeMapBitsAndANodeBeyondTheWords)
{
    // A node's word is node / 32 and its bit node % 32: node 33 is word 1, mask 2, and node 63 is
    // word 1, top bit. With 64 nodes the words are 0 and 1, so node 64, which would need word 2,
    // is the first one beyond.
    struct Row {
        uint32_t node;
        uint32_t word;
        uint32_t mask; // the bit in that word; 0: beyond the map
    } rows[] = {
        {0, 0, 1u}, {1, 0, 2u}, {31, 0, 0x80000000u}, {32, 1, 1u}, {33, 1, 2u}, {63, 1, 0x80000000u},
        {64, 2, 0}, {5000, 156, 0}, {0xFFFF, 2047, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("node " + std::to_string(r.node));
        SNodeMap map(64);
        ASSERT_EQ(2u, map.Words());
        std::string out = grsvtest::traced([&] { map.SetBit(r.node); });
        // A node inside the map is set and cleared without any trace; mask 0 sends the row to the
        // second half, where each operation must trace and leave both words as they were.
        if (r.mask != 0) {
            EXPECT_EQ(r.mask, map.Word(r.word));
            // 1 - word picks the other word only because the map has exactly two, which the
            // assertion above makes sure of.
            EXPECT_EQ(0u, map.Word(1 - r.word)) << "the other word untouched";
            EXPECT_TRUE(map.IsSet(r.node));
            EXPECT_TRUE(map.NodeSet(r.node));
            EXPECT_TRUE(out.empty()) << out;
            map.ClearBit(r.node);
            EXPECT_FALSE(map.IsSet(r.node));
            EXPECT_EQ(0u, map.Word(r.word));
            continue;
        }
        EXPECT_NE(std::string::npos, out.find("SNodeMap::SetBit: node [" + std::to_string(r.node) + "] beyond"))
            << out;
        EXPECT_EQ(0u, map.Word(0));
        EXPECT_EQ(0u, map.Word(1));
        EXPECT_EQ(2u, map.Words()) << "nothing grows";
        out = grsvtest::traced([&] { EXPECT_FALSE(map.IsSet(r.node)); });
        EXPECT_NE(std::string::npos, out.find("SNodeMap::IsSet")) << out;
        out = grsvtest::traced([&] { map.ClearBit(r.node); });
        EXPECT_NE(std::string::npos, out.find("SNodeMap::ClearBit")) << out;
        // Counts the nodes set, not the room for them: the map has place for 64 and still answers
        // 0.
        EXPECT_EQ(0, map.NumberNodes());
    }
    // Node 33 set leaves node 1 (the same bit of word 0) clear.
    SNodeMap map(64);
    map.SetBit(33);
    EXPECT_TRUE(map.IsSet(33));
    EXPECT_FALSE(map.IsSet(1));
}

// A vote opens with every node of the table owing one, and each registered vote takes its node
// off: 3 after StartVote, 2 once node 2 has voted. Before StartVote nothing is owed.
TEST_F(GroupQueries, NodeTableCountsAsTheGroupReportsThem)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe, 2, 5});
    EXPECT_EQ(3, g->NumNodesInGroup());
    EXPECT_EQ(3, g->NumValidNodesInGroup());
    EXPECT_EQ(0, g->NumNodesNeedingToVote()) << "no vote running";
    EXPECT_TRUE(g->nodeTable->NodeInTable(5));
    EXPECT_FALSE(g->nodeTable->NodeInTable(3));
    g->nodeTable->StartVote();
    EXPECT_EQ(3, g->NumNodesNeedingToVote());
    g->nodeTable->RegisterVote(2);
    EXPECT_EQ(2, g->NumNodesNeedingToVote());
    TraceStream &ts = _traceStream;
    // Both writers append to a trace line that is already open, so the pieces join into one line
    // to search for. Each node number is followed by a blank, hence "[1 5 ]".
    std::string out = grsvtest::traced([&] {
        ts << TRACE_FYI << "voted";
        g->WriteNodesThatHaveVoted(ts);
        ts << " not voted";
        g->WriteNodesThatHaveNotVoted(ts);
        ts << endl;
    });
    EXPECT_NE(std::string::npos, out.find("voted[2 ] not voted[1 5 ]")) << out;
    // A provider on node 5 is counted in that node's entry and in the group, but not among the
    // local members, since node 5 is not this daemon's.
    SProvider *p = g.member(5, 3);
    EXPECT_EQ(1, g->nodeTable->Entry(5)->NumberProviders());
    EXPECT_EQ(1, g->nodeTable->Entry(5)->NumberMembers());
    EXPECT_FALSE(g->nodeTable->Entry(5)->IsNodeDeleted());
    EXPECT_EQ(p, g->FindProvider(p->GetProviderId()));
    EXPECT_EQ(1, g->NumProviders());
    EXPECT_EQ(0, g->NumLocalMembers());
}

// What the built-in groups answer instead of an ordinary group.
TEST_F(GroupQueries, TheBuiltInGroupsAnswerForThemselves)
{
    grsvtest::registry();
    // The host group is looked up by name, not made here, and the downcast rests on that name
    // belonging to a host-membership group.
    auto *host = static_cast<SGroupHostMbr *>(SSuppControl::gSSuppControl->FindGroup(SGroupName("HostMembership")));
    ASSERT_NE(nullptr, host);
    const SGroupName name("enMembership");
    // Declared before the group that is given the raw pointer. Locals are destroyed in reverse
    // order, so the attributes outlive the group.
    std::unique_ptr<SGroupAttributes> attributes(SGroupAdaptMbr::ConstructAttributes(&name));
    SGroupAdaptMbr adapters(nullptr, nullptr, &name, attributes.get());
    TestGroup plain("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe, 2});
    // Node tables holding three daemons.
    grsvtest::setNodes(*host, {kMe, 2, 5});
    grsvtest::setNodes(adapters, {kMe, 2, 5});
    // Of the plain group, but in none of its lists.
    SProvider stranger(2, 9, 1, nullptr, 0, 0, 4, 4);
    stranger.SetGroup(plain.get());

    struct Row {
        const char *why;
        SGroup *group;
        unsigned short nodes, validNodes;
        bool leader, batchesJoins, batchesFailures, strangerJoins;
        int slots;
    } rows[] = {
        {"an ordinary group not leading", plain.get(), 2, 2, false, false, false, true, 32},
        {"an adapter group", &adapters, 1, 1, true, true, true, false, 128},
        {"the host-membership group", host, 1, 1, true, true, true, false, 128},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Only the ordinary group has its leader flag cleared. The built-in groups are expected to
        // lead without the test setting anything on them.
        plain->groupLeader = gkFALSE;
        EXPECT_EQ(r.nodes, r.group->NumNodesInGroup());
        EXPECT_EQ(r.validNodes, r.group->NumValidNodesInGroup());
        EXPECT_EQ(r.leader, r.group->AmIGroupLeader() != 0);
        EXPECT_EQ(r.batchesJoins, r.group->BatchingJoins() != 0);
        EXPECT_EQ(r.batchesFailures, r.group->BatchingFailures() != 0);
        EXPECT_EQ(r.strangerJoins, r.group->JoinsAllowed(&stranger) != 0);
        EXPECT_TRUE(r.group->JoinsAllowed(r.group->qgsProvider)) << "its own provider always";
        if (r.group != plain.get()) {
            EXPECT_FALSE(r.group->UseInserteeMap());
        }
        // The slot count is read from the protocol manager, so a group that has none yet gets one
        // first. An ordinary group has 32 slots, the built-in ones 128.
        if (r.group->protocolManager == nullptr)
            r.group->EstablishProtocolManager();
        ASSERT_NE(nullptr, r.group->protocolManager);
        EXPECT_EQ(r.slots, r.group->protocolManager->protocolArraySlots);
        ASSERT_NE(nullptr, r.group->attributes);
        EXPECT_EQ(r.group->attributes->DeactOnFailureAllowed() != 0, r.group->DeactOnFailureAllowed() != 0)
            << "as their attributes say";
    }
    // Neither built-in group sends a local notice: each answers its provider count.
    EXPECT_EQ(0, adapters.SendLocalNotification(nullptr));
    EXPECT_EQ(host->numberProviders, host->SendLocalNotification(nullptr));
    EXPECT_FALSE(host->DoesGroupHandleAliases());
    EXPECT_EQ(0, host->AliasEntrySizeInBytes());
    EXPECT_EQ(0, plain->AliasEntrySizeInWords());
    // The host group was not made by this test, so the nodes put into its table are taken out
    // again at the end.
    grsvtest::setNodes(*host, {});
    grsvtest::setNodes(adapters, {});
}

TEST_F(GroupQueries, ABaseGroupHasNoAliasEntriesToFill)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"));
    char where[16];
    // The call runs in a child process, which is expected to die with this message on its error
    // output; the test itself carries on.
    EXPECT_DEATH(g->FillAliasInfo(where, 0, 0), "Cannot call base class SGroup::FillAliasInfo");
}

// Ten requests for a pass make one job; it runs once, the group forgets it, and the next
// request makes a new one.
TEST_F(GroupQueries, PassRequestsCoalesceIntoOneJob)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    // Jobs left waiting are run first, so that the queue length taken next is a steady baseline
    // for the "one more" and "back to before" checks.
    DelayedJob::dispatchAll();
    const uint32_t before = DelayedJob::lowPriorityQueue().size();
    std::string out = grsvtest::traced([&] {
        for (int i = 0; i < 10; ++i)
            g->EstablishDelayedProtocol(0);
    });
    SDelayedProtocol *pass = g->delayedProtocol;
    ASSERT_NE(nullptr, pass);
    EXPECT_EQ(before + 1, DelayedJob::lowPriorityQueue().size()) << "one job, in the low-priority queue";
    EXPECT_EQ(g.get(), pass->myGroup);
    EXPECT_EQ(0u, pass->waitTime);
    // The first of the ten requests makes the job and the other nine find it there, each tracing
    // so: nine lines, not ten.
    size_t coalesced = 0;
    for (size_t at = out.find("Have a delayed protocol element already."); at != std::string::npos;
         at = out.find("Have a delayed protocol element already.", at + 1))
        ++coalesced;
    EXPECT_EQ(9u, coalesced) << out;
    DelayedJob::dispatchAll();
    // The group's pointer is what marks a pass as already asked for. If it stayed set after the
    // run, later requests would be taken for repeats and no new pass would be queued.
    EXPECT_EQ(nullptr, g->delayedProtocol) << "forgotten when it ran";
    EXPECT_EQ(before, DelayedJob::lowPriorityQueue().size());
    // A pass cancelled before it runs leaves the queue.
    g->EstablishDelayedProtocol(5);
    ASSERT_NE(nullptr, g->delayedProtocol);
    EXPECT_EQ(5u, g->delayedProtocol->waitTime);
    // Cancelling has to do two things: clear the group's pointer and take the job out of the
    // queue. The length is checked without dispatching in between, so the job cannot have left by
    // running.
    g->ClearDelayedProtocol(gkTRUE);
    EXPECT_EQ(nullptr, g->delayedProtocol);
    EXPECT_EQ(before, DelayedJob::lowPriorityQueue().size());
}

// A join that must wait is counted, and at the next pass of the dispatcher the count falls
// and the join enters the queue, a pass asked for it.
TEST_F(GroupQueries, ADelayedJoinJoinsOnTheNextPass)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe, 2});
    // The queue is emptied first because dispatchOne below must meet the delayed join and not some
    // earlier job.
    DelayedJob::dispatchAll();
    g->groupLeader = gkFALSE; // the pass would ship the join: kept here to be seen
    auto *joiner = new SProvider(2, 30, 1, g.get(), 1, 0, 4, 4);
    auto *join = new SJoinProtocol(joiner, g.get(), gkFALSE);
    g->EstablishDelayedJoin(join);
    EXPECT_EQ(1, g->delayedJoins);
    EXPECT_EQ(0, g->protocolManager->NumUnsent()) << "not before the next pass";
    EXPECT_EQ(nullptr, g->delayedProtocol);
    // One job only: the join's arrival asks for a pass, and running everything could run that pass
    // too, leaving no pending pass to see.
    DelayedJob::dispatchOne();
    EXPECT_EQ(0, g->delayedJoins);
    EXPECT_EQ(1, g->protocolManager->NumUnsent());
    EXPECT_NE(nullptr, g->delayedProtocol) << "a pass for it";
    // Takes the join back out of the unsent queue and hands it over; the same pointer shows that
    // the very join that was delayed got queued.
    EXPECT_EQ(join, g->FindAndClearUnsentProtocol(joiner->GetProviderId(), kProtJoin, SGroup::kGroupReturnProtocol));
    // The group lets go of its members before the joiner, which this test made, is deleted.
    grsvtest::releaseMembers(g.get());
    delete joiner;
}

// The adapter group hears its insertion's answer at the next pass, not during its set-up.
TEST_F(GroupQueries, AnAdapterGroupHearsItsInsertionAtTheNextPass)
{
    const SGroupName name("enMembership");
    std::unique_ptr<SGroupAttributes> attributes(SGroupAdaptMbr::ConstructAttributes(&name));
    SGroupAdaptMbr adapters(nullptr, nullptr, &name, attributes.get());
    // Without a topology connection no network is found: the answer is a failure.
    adapters.EstablishDelayedInsertCB(gkTRUE);
    SDelayedAMInsertCB *job = adapters.delayedInsertCB;
    ASSERT_NE(nullptr, job);
    EXPECT_TRUE(job->valid);
    EXPECT_EQ(0u, job->waitTime);
    EXPECT_EQ(&adapters, job->myGroup);
    // A second answer before the first was delivered: success, then failure. Only the failure may
    // reach the group, so the trace below says False. The pending job is read again from the
    // group, not through the earlier pointer, which may no longer be the current one.
    adapters.EstablishDelayedInsertCB(gkFALSE);
    ASSERT_NE(nullptr, adapters.delayedInsertCB);
    EXPECT_FALSE(adapters.delayedInsertCB->valid) << "the later answer replaces the first";
    const std::string out = grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_NE(std::string::npos, out.find("SelfInsertedCallback[HB]: [goodness: False]")) << out;
    // Delivery clears the pending job and, the answer being a failure, leaves the group marked as
    // not inserted.
    EXPECT_EQ(nullptr, adapters.delayedInsertCB);
    EXPECT_NE(0u, adapters.groupState & SGroup::kGroupNotInserted);
}

} // namespace
