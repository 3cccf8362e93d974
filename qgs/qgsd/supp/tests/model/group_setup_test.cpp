// The group's attributes, proposals and driver passes on one group of the fixture: what a
// group without attributes takes, the first differing field a join is refused for, when
// the attributes are dropped, the target slots' growth, a proposal made while the
// insertion is pending, the future-request check, a replacement naming another group,
// the coalescing of pass requests into one job of the dispatcher, and a group whose source
// group this daemon lacks, left out of its meta group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;

SGroupAttributes *attributes(unsigned short timeLimit = 0, const char *name = "g1")
{
    return new SGroupAttributes(GR_SV_BATCH_BOTH, 2, 1, SVote::kSuppVoteApprove, 0, timeLimit, 0, name, nullptr, 1,
                                SGroupAttributes::kFlatSize, 1);
}

class Plain : public SVProtocol {
public:
    Plain(ESVProtocolType t, SGroup *g) : SVProtocol(t, g, nullptr, nullptr) {}
};

// The group a target's subscription made for a source group no daemon here served goes,
// with the subscription it holds: the daemon lacks the source group again.
void dropMadeSource(const char *name)
{
    SGroup *made = SSuppControl::gSSuppControl->FindGroup(SGroupName(name));
    ASSERT_NE(nullptr, made);
    grsvtest::endMadeGroup(made);
}

class GroupSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
    }
};

TEST_F(GroupSetup, AttributesTakenComparedAndDropped)
{
    // A group without attributes takes the first join's.
    grsvtest::TestGroup bare{"g1"};
    ASSERT_EQ(nullptr, bare->attributes);
    const std::unique_ptr<SGroupAttributes> first(attributes());
    String reason;
    std::string out = grsvtest::traced([&] { EXPECT_TRUE(bare->CompareAttributes(first.get(), reason)); });
    EXPECT_NE(std::string::npos, out.find("Latching attributes in CompareAttributes(*_sGA).")) << out;
    ASSERT_NE(nullptr, bare->attributes);
    EXPECT_NE(first.get(), bare->attributes) << "a copy";
    // The next joiner is compared with them: the first differing field names the refusal.
    const struct {
        SGroupAttributes *offered;
        bool same;
        const char *reason;
    } rows[] = {
        {attributes(), true, "same"},
        {attributes(30), false, "joinTimeLimit"},
        {attributes(0, "g2"), false, "groupName"},
    };
    for (const auto &row : rows) {
        String why;
        EXPECT_EQ(row.same, bare->CompareAttributes(row.offered, why) != 0) << row.reason;
        EXPECT_STREQ(row.reason, why.GetText());
        // The message form answers the same.
        std::vector<uint8_t> flat(SGroupAttributes::kFlatSize + 8);
        row.offered->Flatten(flat.data());
        String whyFlat;
        EXPECT_EQ(row.same, bare->CompareAttributes(flat.data(), whyFlat, ourSuppVersion) != 0) << row.reason;
        EXPECT_STREQ(row.reason, whyFlat.GetText());
        delete row.offered;
    }

    // The last provider gone: off the leader, a join still in sent keeps them; the leader
    // drops them.
    for (const Boolean leader : {gkFALSE, gkTRUE}) {
        SCOPED_TRACE(leader ? "leader" : "not leader");
        grsvtest::TestGroup g{"g1", attributes()};
        g->groupLeader = leader;
        auto *joiner = new SProvider(2, 9, 1, g.get(), 1, 0, 4, 4);
        auto *join = new SJoinProtocol(joiner, g.get(), gkFALSE);
        g->protocolManager->SaveSentProtocol(join);
        g->DiscardOldAttributes(gkFALSE);
        EXPECT_EQ(!leader, g->attributes != nullptr);
        delete g->protocolManager;
        g->protocolManager = nullptr;
        delete joiner;
    }
}

TEST_F(GroupSetup, AReplacementKeepsTheGroupsOwnNames)
{
    grsvtest::TestGroup g{"g1", attributes()};
    SGroupAttributes *other = attributes(45, "elsewhere");
    const std::string out = grsvtest::traced([&] { g->ReplaceGroupAttributes(other); });
    ASSERT_EQ(other, g->attributes) << "taken over";
    EXPECT_TRUE(g->attributes->MatchGroupName("g1"));
    EXPECT_EQ(45, g->attributes->jfTimeLimit) << "the rest is the new set's";
    EXPECT_NE(std::string::npos, out.find("TRACE_WARNING")) << out;
    EXPECT_NE(std::string::npos, out.find("Replacing attributes upon request of the providers.")) << out;
}

TEST_F(GroupSetup, AMissingSourceGroupLeavesTheGroupNotInserted)
{
    // The attributes name a source group this daemon does not serve.
    grsvtest::TestGroup g{"g1", new SGroupAttributes(GR_SV_BATCH_BOTH, 2, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1",
                                                    "nosuch", 1, SGroupAttributes::kFlatSize, 1)};
    ASSERT_TRUE(g->sourceGroupSpecified);
    ASSERT_FALSE(g->sourceGroupExists);
    dropMadeSource("nosuch");
    ASSERT_EQ(nullptr, g->qgsProvider->GetProtocol()) << "its subscription went with that group";
    g->groupState = SGroup::kGroupIdle;
    const std::string out = grsvtest::traced([&] { g->EstablishMetaGroup(); });
    EXPECT_EQ(SGroup::kGroupIdle | SGroup::kGroupNotInserted, g->groupState) << "marked, the rest kept";
    EXPECT_EQ(nullptr, g->metaGroup) << "no insertion asked";
    EXPECT_EQ(std::string::npos, out.find("Ready to call MGInsertSelf")) << out;
    EXPECT_NE(nullptr, g->delayedProtocol) << "a pass asked for";
    g->ClearDelayedProtocol(gkTRUE);
}

TEST_F(GroupSetup, AJoinIsQueuedOrRestartsAGroupNotInserted)
{
    const struct {
        uint32_t state;
        bool pass;
        const char *why;
    } rows[] = {
        {SGroup::kGroupInserted | SGroup::kGroupIdle, true, "idle: a pass asked for"},
        {SGroup::kGroupInserted | SGroup::kGroupRunningProtocol, false, "running: taken up after the protocol"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        grsvtest::TestGroup g{"g1", attributes(), {kMe, 2}};
        auto *joiner = new SProvider(kMe, 9, 1, g.get(), 1, 0, 4, 4);
        g->groupState = row.state;
        g->JoinTheGroup(new SJoinProtocol(joiner, g.get(), gkFALSE));
        EXPECT_EQ(1, g->protocolManager->NumUnsent());
        EXPECT_EQ(row.pass, g->delayedProtocol != nullptr);
        EXPECT_EQ(row.state, g->groupState);
        g->ClearDelayedProtocol(gkTRUE);
        grsvtest::releaseMembers(g.get());
        delete joiner;
    }

    // A group whose insertion failed starts again as a provider group under the join's
    // attributes (here naming a source group this daemon lacks: it stays out).
    grsvtest::TestGroup g{"g1", new SGroupAttributes(GR_SV_BATCH_BOTH, 2, 1, SVote::kSuppVoteApprove, 0, 30, 0, "g1",
                                                    "nosuch", 1, SGroupAttributes::kFlatSize, 1)};
    dropMadeSource("nosuch");
    auto *joiner = new SProvider(kMe, 9, 1, g.get(), 1, 0, 4, 4);
    auto *join = new SJoinProtocol(joiner, g.get(), gkFALSE);
    delete g->attributes;
    g->attributes = attributes();
    g->groupLeader = gkTRUE;
    g->creationType = kSubscriber;
    g->groupState = SGroup::kGroupNotInserted | SGroup::kGroupNeedsPriming | SGroup::kGroupIdle;
    g->JoinTheGroup(join);
    EXPECT_EQ(1, g->protocolManager->NumUnsent());
    EXPECT_EQ(SGroup::kGroupInsertPending | SGroup::kGroupNotInserted, g->groupState) << "every other bit cleared";
    EXPECT_FALSE(g->groupLeader);
    EXPECT_EQ(kProvider, g->creationType);
    ASSERT_NE(nullptr, g->attributes);
    EXPECT_EQ(30, g->attributes->jfTimeLimit) << "the join's";
    EXPECT_TRUE(g->sourceGroupSpecified);
    EXPECT_EQ(nullptr, g->metaGroup);
    g->ClearDelayedProtocol(gkTRUE);
    grsvtest::releaseMembers(g.get());
    delete joiner;
    dropMadeSource("nosuch"); // made again when the join's attributes were taken
}

TEST_F(GroupSetup, TargetSlotsGrowByEight)
{
    grsvtest::TestGroup g{"g1", attributes()};
    ASSERT_EQ(8, g->numTargetSlots);
    std::vector<std::unique_ptr<grsvtest::TestGroup>> targets;
    for (int i = 0; i < 9; ++i) {
        targets.push_back(std::make_unique<grsvtest::TestGroup>(("t" + std::to_string(i)).c_str(), attributes()));
        const SGroupIndex slot = g->FindTargetOpenSlot();
        EXPECT_EQ(i, slot);
        g->targetGroups[slot] = targets.back()->get();
        ++g->numberTargetGroups;
        EXPECT_EQ(i < 8 ? 8 : 16, g->numTargetSlots);
    }
    EXPECT_EQ(8, g->FindTargetGroupSlot(targets.back()->get()));
    for (SGroupIndex i = 0; i < g->numTargetSlots; ++i)
        g->targetGroups[i] = nullptr;
    g->numberTargetGroups = 0;
}

TEST_F(GroupSetup, ProposalsAndFutureRequests)
{
    grsvtest::TestGroup g{"g1", attributes()};
    g->groupLeader = gkTRUE;
    // Made while the insertion is pending: queued all the same, with the error its
    // proposer will hear, and a pass asked for.
    g->groupState = SGroup::kGroupInsertPending;
    auto *early = new Plain(kProtLeave, g.get());
    g->SubmitProtocolProposal(early);
    ASSERT_EQ(1, g->protocolManager->NumUnsent());
    EXPECT_EQ(kProtErrHasPendingProtocol, early->GetErrorCondition());
    EXPECT_NE(nullptr, g->delayedProtocol);
    g->ClearDelayedProtocol(gkTRUE);
    delete g->protocolManager->NextProtocol(g->protocolManager->unsentProtocols, &g->protocolManager->unsentPtr,
                                            &g->protocolManager->unsentFree, &g->protocolManager->unsentEntries,
                                            &g->protocolManager->unsentSlots);

    // The running protocol's token is accepted for later only once it is decided.
    g->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
    const SProtocolToken token(7, 9);
    EXPECT_FALSE(g->AcceptFutureRequests(&token)) << "nothing runs";
    auto *running = new Plain(kProtLeave, g.get());
    running->SetProtocolToken(token);
    g->protocolManager->SetExecutingProtocol(running);
    ASSERT_NE(0u, g->groupState & SGroup::kGroupRunningProtocol);
    EXPECT_EQ(0u, g->groupState & SGroup::kGroupIdle);
    EXPECT_FALSE(g->AcceptFutureRequests(&token)) << "not decided yet";
    running->OrState(kPrStatApproved);
    EXPECT_TRUE(g->AcceptFutureRequests(&token));
    const SProtocolToken other(8, 9);
    EXPECT_FALSE(g->AcceptFutureRequests(&other));
    g->protocolManager->ClearExecutingProtocol();
    g->EndedProtocol();
    EXPECT_NE(0u, g->groupState & SGroup::kGroupIdle);
    EXPECT_FALSE(g->AcceptFutureRequests(&token));
}

TEST_F(GroupSetup, PrimingByBroadcastOrByTheReadyJoin)
{
    grsvtest::TestGroup g{"g1", attributes()};
    g->groupLeader = gkTRUE;
    EXPECT_FALSE(g->PrimeThoseWhoNeedIt()) << "nobody asked";
    g->NodeWantsToBePrimed(2);
    g->NodeWantsToBePrimed(3);
    // A join ready to run primes them: nothing is sent, the requests stay counted.
    auto *joiner = new SProvider(2, 9, 1, g.get(), 1, 0, 4, 4);
    g->protocolManager->ShipTheProtocol(new SJoinProtocol(joiner, g.get(), gkFALSE));
    std::string out = grsvtest::traced([&] { EXPECT_FALSE(g->PrimeThoseWhoNeedIt()); });
    EXPECT_NE(std::string::npos, out.find("Handling [2] priming requests via join protocol.")) << out;
    EXPECT_EQ(std::string::npos, out.find("SDaemonMessage::PrimeGroupInfo()"));
    EXPECT_EQ(2u, g->primingRequests);
    delete g->protocolManager->GetNextProtocol();
    // Without one: one priming message for all, the count back to 0.
    out = grsvtest::traced([&] { EXPECT_TRUE(g->PrimeThoseWhoNeedIt()); });
    EXPECT_NE(std::string::npos, out.find("Handling [2] priming requests via priming broadcast.")) << out;
    size_t built = 0;
    for (size_t at = out.find("Entering: SDaemonMessage::PrimeGroupInfo()"); at != std::string::npos;
         at = out.find("Entering: SDaemonMessage::PrimeGroupInfo()", at + 1))
        ++built;
    EXPECT_EQ(1u, built) << out;
    EXPECT_EQ(0u, g->primingRequests);
    delete joiner;
}

TEST_F(GroupSetup, PassRequestsCoalesceIntoOneJob)
{
    grsvtest::TestGroup g{"g1", attributes()};
    const std::string out = grsvtest::traced([&] {
        for (int i = 0; i < 10; ++i)
            g->EstablishDelayedProtocol(0);
        DelayedJob::dispatchAll();
    });
    size_t passes = 0;
    for (size_t at = out.find("Executing event: SDelayedProtocol"); at != std::string::npos;
         at = out.find("Executing event: SDelayedProtocol", at + 1))
        ++passes;
    EXPECT_EQ(1u, passes) << out;
    EXPECT_EQ(nullptr, g->delayedProtocol);
    // A protocol that starts cancels the pass scheduled before it.
    g->EstablishDelayedProtocol(0);
    g->StartingProtocol();
    EXPECT_EQ(nullptr, g->delayedProtocol);
    const std::string none = grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_EQ(std::string::npos, none.find("Executing event: SDelayedProtocol")) << none;
}

} // namespace
