// The joiner list of the join protocol, over provider records the test makes and one group, no
// sockets: how waiting joins merge (capacity, the same node and instance twice, the
// broadcast's byte cap), how failed joiners leave a queued join, and that an emptied join
// is left for its holder to delete (the sanitizer and valgrind runs see a second delete).
#include <gtest/gtest.h>

#include <limits.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_provider.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

struct SJoinProtocolTestAccess {
    static SVSuppIndex slots(const SJoinProtocol &j) { return j.changingMemberSlots; }
    static SVSuppIndex localCount(const SJoinProtocol &j) { return j.localChangingCount; }
    static SVSuppIndex removed(const SJoinProtocol &j) { return j.changingProvidersRemoved; }
    static Boolean batching(const SJoinProtocol &j) { return j.batchingAllowed; }
    static const SuppArrayEntry &entry(const SJoinProtocol &j, int i) { return j.changingMembers[i]; }
    static bool grow(SJoinProtocol &j, SVSuppIndex needed) { return j.growChangingMembers(needed); }
    static void fakeCounts(SJoinProtocol &j, SVSuppIndex count, SVSuppIndex slots)
    {
        j.changingCount = count;
        j.changingMemberSlots = slots;
    }
};
using Access = SJoinProtocolTestAccess;

namespace {

// This daemon's node in these tests: its providers are local.
constexpr NodeNum kMe = 1;

struct Who {
    NodeNum node;
    uint16_t instance;
};

class JoinBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
    }
    void TearDown() override
    {
        // What the joins did not delete (node failures delete their joiners' records).
        for (SProvider *p : pool)
            delete p;
    }

    SProvider *provider(Who w)
    {
        SProvider *p = new SProvider(w.node, w.instance, 0, &group, 1, 0, 2, 2);
        pool.push_back(p);
        nodeOf[p] = w.node;
        return p;
    }
    // The records a node failure deleted leave the pool (by the node they were made
    // with: a deleted record is not read again).
    void forgetNode(NodeNum node)
    {
        std::erase_if(pool, [&](SProvider *p) { return nodeOf[p] == node; });
    }

    // A queued join of these joiners, the first its requester (built as at the leader).
    std::unique_ptr<SJoinProtocol> join(const std::vector<Who> &joiners)
    {
        auto j = std::make_unique<SJoinProtocol>(provider(joiners.at(0)), &group, 0);
        for (size_t i = 1; i < joiners.size(); ++i)
            j->AppendChangingMember(provider(joiners[i]));
        return j;
    }
    std::unique_ptr<SJoinProtocol> joinOf(int count, NodeNum node, uint16_t firstInstance)
    {
        std::vector<Who> w;
        for (int i = 0; i < count; ++i)
            w.push_back({node, uint16_t(firstInstance + i)});
        return join(w);
    }

    grsvtest::TestGroup made{"g1", new SGroupAttributes(GR_SV_BATCH_JOINS, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0,
                                                        "g1", nullptr, 1, SGroupAttributes::kFlatSize, 1)};
    SGroup &group = *made;
    std::vector<SProvider *> pool;
    std::map<SProvider *, NodeNum> nodeOf;
};

// The joiners as "node.instance" words, in entry order.
std::string order(SJoinProtocol &j)
{
    std::string out;
    for (int i = 0; i < j.NumChangingMembers(); ++i) {
        const SProviderId *id = Access::entry(j, i).provider->GetProviderId();
        out += (out.empty() ? "" : " ") + std::to_string(id->node) + "." + std::to_string(id->instance);
    }
    return out;
}

TEST_F(JoinBatch, CapacityGrowsByOneStepOrToTheNeedPlusAStep)
{
    // Hand numbers: 32 held in 32 slots take 1 -> 32 + 32 = 64; 30 held in 32 slots take
    // 40 -> 70 >= 64, so 70 + 32 = 102; 1 held in 32 take 1 -> no growth.
    struct Row {
        int held, other;
        SVSuppIndex slotsBefore, slotsAfter;
    } rows[] = {
        {32, 1, 32, 64},
        {30, 40, 32, 102},
        {1, 1, 32, 32},
        {33, 64, 64, 129},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("held " + std::to_string(r.held) + " + " + std::to_string(r.other));
        auto held = joinOf(r.held, 2, 1);
        auto other = joinOf(r.other, 3, 1);
        ASSERT_EQ(r.slotsBefore, Access::slots(*held));
        ASSERT_TRUE(held->BatchTogether(other.get()));
        EXPECT_EQ(r.slotsAfter, Access::slots(*held));
        EXPECT_EQ(r.held + r.other, held->NumChangingMembers());
        // Entries kept their order across the copy: the first and last of each side.
        SProviderId first(2, 1, 0), lastHeld(2, uint16_t(r.held), 0), lastOther(3, uint16_t(r.other), 0);
        EXPECT_NE(nullptr, held->FindJoiner(&first));
        EXPECT_NE(nullptr, held->FindJoiner(&lastHeld));
        EXPECT_NE(nullptr, held->FindJoiner(&lastOther));
        EXPECT_EQ(held->FindJoiner(&first), held->GetProvider()) << "the requester stays";
    }
}

TEST_F(JoinBatch, SameNodeAndInstanceIsNotMergedAndLeavesTheHeldJoinAsItWas)
{
    // The duplicate is the other's second joiner: its first must not stay behind in the
    // held join. Serial numbers differ: node and instance alone decide.
    auto held = join({{kMe, 1}, {2, 7}, {kMe, 2}});
    const SVSuppIndex slots = Access::slots(*held), local = Access::localCount(*held);
    auto other = join({{3, 1}, {2, 7}});
    std::string out = grsvtest::traced([&] { EXPECT_FALSE(held->BatchTogether(other.get())); });
    EXPECT_NE(std::string::npos, out.find("Same instances are found from two join requests, Prov1=")) << out;
    EXPECT_EQ(3, held->NumChangingMembers());
    EXPECT_EQ(slots, Access::slots(*held));
    EXPECT_EQ(local, Access::localCount(*held));
    SProviderId stray(3, 1, 0);
    EXPECT_EQ(nullptr, held->FindJoiner(&stray));
    EXPECT_EQ("1.1 2.7 1.2", order(*held));

    // The other is never offered again, even to a join it does not collide with.
    EXPECT_FALSE(Access::batching(*other));
    auto third = join({{4, 1}});
    EXPECT_FALSE(third->BatchTogether(other.get()));
    EXPECT_EQ(1, third->NumChangingMembers());

    // A duplicate inside the other itself is caught too.
    auto self = join({{5, 1}, {5, 1}});
    EXPECT_FALSE(third->BatchTogether(self.get()));
    EXPECT_EQ(1, third->NumChangingMembers());
}

TEST_F(JoinBatch, LocalJoinersAreCountedAcrossTheMerge)
{
    auto held = join({{2, 1}});
    auto other = join({{kMe, 4}, {3, 1}, {kMe, 5}});
    ASSERT_TRUE(held->BatchTogether(other.get()));
    EXPECT_EQ(4, held->NumChangingMembers());
    EXPECT_EQ(2, Access::localCount(*held));
    EXPECT_EQ("2.1 1.4 3.1 1.5", order(*held));
}

TEST_F(JoinBatch, AJoinThatMayNotBatchIsNeverMerged)
{
    delete group.attributes;
    group.attributes = new SGroupAttributes(GR_SV_NO_BATCHING, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr,
                                            1, SGroupAttributes::kFlatSize, 1);
    auto held = join({{2, 1}});
    auto other = join({{3, 1}});
    EXPECT_FALSE(held->BatchTogether(other.get()));
    EXPECT_FALSE(other->BatchTogether(held.get()));
    EXPECT_EQ(1, held->NumChangingMembers());
}

TEST_F(JoinBatch, AMergeWhoseBroadcastWouldPassTheCapIsRefused)
{
    // The first broadcast: 56 fixed + 156 membership + 8 per current and changing id + 4
    // for the empty state value = 216 + 8 * ids; a container's 10224 bytes hold 1251 ids.
    struct Row {
        int providers;
        bool merged;
    } rows[] = {{1249, true}, {1250, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.providers) + " providers + 2 joiners");
        // The group's providers, of another node.
        while (group.NumProviders() < r.providers)
            made.member(5, static_cast<uint16_t>(group.NumProviders() + 1));
        auto held = join({{2, 1}});
        auto other = join({{3, 1}});
        EXPECT_EQ(r.merged, bool(held->BatchTogether(other.get())));
        EXPECT_EQ(r.merged ? 2 : 1, held->NumChangingMembers());
        EXPECT_EQ(32, Access::slots(*held));
    }
}

TEST_F(JoinBatch, CancelByIdHandsTheRequestOnAndLeavesAnEmptiedJoinToItsHolder)
{
    auto held = join({{2, 1}, {kMe, 3}, {3, 1}});
    SProvider *requester = held->GetProvider();
    SProvider *next = held->FindJoiner(std::make_unique<SProviderId>(kMe, 3).get());
    const SVSuppIndex local = Access::localCount(*held);
    int left = 99;
    SProviderId failed(2, 1, 0);
    std::string out = grsvtest::traced([&] { EXPECT_EQ(requester, held->CancelJoiner(&failed, &left)); });
    EXPECT_NE(std::string::npos, out.find("Removing provider, but keeping join protocol, process failure[")) << out;
    EXPECT_EQ(2, left);
    EXPECT_EQ(2, held->NumChangingMembers());
    EXPECT_EQ(next, held->GetProvider());
    EXPECT_EQ(next, held->GetProposer());
    EXPECT_EQ(local, Access::localCount(*held)) << "the victim was remote";
    EXPECT_EQ(1, Access::removed(*held));
    EXPECT_EQ("1.3 3.1", order(*held));

    // A local victim in the middle: the local count drops, the requester stays.
    SProviderId localFailed(kMe, 3, 0);
    EXPECT_EQ(next, held->CancelJoiner(&localFailed, &left));
    EXPECT_EQ(1, left);
    EXPECT_EQ(local - 1, Access::localCount(*held));
    SProviderId last(3, 1, 0);
    EXPECT_EQ(held->FindJoiner(&last), held->GetProvider());

    // No such joiner.
    SProviderId none(9, 9, 0);
    EXPECT_EQ(nullptr, held->CancelJoiner(&none, &left));
    EXPECT_EQ(-1, left);

    // The only joiner: reported 0 left, the join still whole; its holder deletes it once.
    EXPECT_NE(nullptr, held->CancelJoiner(&last, &left));
    EXPECT_EQ(0, left);
    EXPECT_EQ(1, held->NumChangingMembers());
    EXPECT_NE(nullptr, held->GetProvider());
    const long destructed = SJoinProtocol::numberOfSJoinProtocolsDestructed;
    held.reset();
    EXPECT_EQ(destructed + 1, SJoinProtocol::numberOfSJoinProtocolsDestructed);
}

TEST_F(JoinBatch, CancelByNodeRemovesEveryJoinerOfTheNodeWhereverItStands)
{
    struct Row {
        const char *why;
        std::vector<Who> joiners;
        int left;
        std::string remaining;
    } rows[] = {
        {"requester and last of three", {{3, 1}, {2, 1}, {3, 2}}, 1, "2.1"},
        {"both in the middle of four", {{2, 1}, {3, 1}, {3, 2}, {4, 1}}, 2, "2.1 4.1"},
        {"the only two", {{3, 1}, {3, 2}}, 0, ""},
        {"none of the node", {{2, 1}}, -1, "2.1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        auto held = join(r.joiners);
        const long destructed = SJoinProtocol::numberOfSJoinProtocolsDestructed;
        int left = 99;
        Boolean needVote = 1;
        SProvider *found = held->CancelJoiner(3, &left, 1, 0, &needVote, kSuppFailureNodeGone);
        forgetNode(3);
        EXPECT_EQ(r.left, left);
        EXPECT_EQ(r.left != -1, found != nullptr);
        EXPECT_EQ(r.remaining, order(*held));
        EXPECT_EQ(destructed, SJoinProtocol::numberOfSJoinProtocolsDestructed) << "never deletes itself";
        if (r.left > 0) {
            EXPECT_EQ(r.left, held->NumChangingMembers());
            SProviderId first(r.joiners[0].node == 3 ? 2 : r.joiners[0].node, 1, 0);
            EXPECT_EQ(held->FindJoiner(&first), held->GetProvider());
            EXPECT_EQ(held->GetProvider(), held->GetProposer());
        }
        if (r.left == 0) {
            EXPECT_EQ(nullptr, held->GetProvider());
            EXPECT_EQ(0, held->NumChangingMembers());
        }
    }
}

TEST_F(JoinBatch, GrowthThatWouldOverflowIsRefusedAndChangesNothing)
{
    auto held = join({{2, 1}});
    ASSERT_EQ(32, Access::slots(*held));
    // Just below the limit the step would pass INT32_MAX: refused, nothing changed.
    EXPECT_FALSE(Access::grow(*held, INT32_MAX - 5));
    EXPECT_FALSE(Access::grow(*held, -1));
    EXPECT_EQ(32, Access::slots(*held));
    EXPECT_EQ(1, held->NumChangingMembers());

    // Counts whose sum passes INT32_MAX are refused before any size is computed; the
    // cap would refuse them too, so take the group's size out of the way.
    auto other = join({{3, 1}});
    Access::fakeCounts(*other, INT32_MAX, 32);
    EXPECT_FALSE(held->BatchTogether(other.get()));
    Access::fakeCounts(*other, 1, 32);
    EXPECT_EQ(1, held->NumChangingMembers());

    // An append at the largest count is refused.
    Access::fakeCounts(*held, INT32_MAX, INT32_MAX);
    EXPECT_EQ(INT32_MAX, held->AppendChangingMember(provider({4, 1})));
    Access::fakeCounts(*held, 1, 32);
    EXPECT_EQ(1, held->NumChangingMembers());
}

} // namespace
