// Source and target groups, this daemon the name server of a small domain: the join check
// by the joiner's node, the links both ways and what undoes them, the readiness check,
// and the target's own subscription to its source: none, waiting, settled at once (and
// freed), and outlived by it when the target goes first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>

#include "grsv_ns_fixture_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;

SGroupAttributes *targetOf(const char *name, const char *source)
{
    return grsvtest::attributesOf(0, 1, name, source);
}

class SourceTarget : public grsvtest::OnANameServer {
protected:
    static SGroup *found(const char *name) { return SSuppControl::gSSuppControl->FindGroup(SGroupName(name)); }
    // The source group primed with a provider of node 2: what waited is settled.
    static void prime(SGroup *source)
    {
        source->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
        new SProvider(2, 3, 1, source, 0, 0, 4, 4);
        source->FulfillWaitingSubscribers(gkTRUE);
    }
};

// A joiner passes exactly when the source group has a provider on the joiner's node: the
// local provider count for this node, the source's node table for another.
TEST_F(SourceTarget, AJoinerNeedsASourceProviderOnItsOwnNode)
{
    struct Row {
        const char *why;
        std::vector<NodeNum> sourceProviders;
        NodeNum joiner;
        bool namesSource;
        bool passes;
    } rows[] = {
        {"a local joiner, the source with a local provider", {kMe}, kMe, true, true},
        {"a local joiner, the source only with node 2's", {2}, kMe, true, false},
        {"a joiner of node 2, the source with node 2's", {kMe, 2}, 2, true, true},
        {"a joiner of node 3, the source with node 2's and ours", {kMe, 2}, 3, true, false},
        {"a local joiner, the source without providers", {}, kMe, true, false},
        {"no source named", {}, kMe, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup source("s1", grsvtest::attributesOf(0, 1, "s1"));
        uint16_t instance = 3;
        for (NodeNum n : r.sourceProviders)
            source.member(n, instance++);
        grsvtest::TestGroup target("t1", targetOf("t1", r.namesSource ? "s1" : nullptr));
        ASSERT_EQ(r.namesSource ? source.get() : nullptr, target->sourceGroup);
        const SProviderId joiner(r.joiner, 9, 1, 4, 4);
        EXPECT_EQ(r.passes, target->SourceTargetJoinCheck(&joiner) != 0);
    }
}

// The links: one entry per target however often inserted, a removal of what is not there
// changes nothing, and either side going unlinks the other; the target then looks its
// source up again (and, not finding it, refuses joiners).
TEST_F(SourceTarget, TheLinksAreKeptAndUndoneFromBothSides)
{
    auto *source = new grsvtest::TestGroup("s1", grsvtest::attributesOf(0, 1, "s1"));
    auto *t1 = new grsvtest::TestGroup("t1", targetOf("t1", "s1"));
    grsvtest::TestGroup t2("t2", targetOf("t2", "s1"));
    grsvtest::TestGroup stranger("x1");
    EXPECT_EQ(2, (*source)->numberTargetGroups) << "each target's set-up inserted it";
    std::string out = grsvtest::traced([&] { (*source)->InsertTargetGroup(t1->get()); });
    EXPECT_EQ(2, (*source)->numberTargetGroups);
    EXPECT_NE(std::string::npos, out.find("} is already inserted as a target group.")) << out;
    out = grsvtest::traced([&] { EXPECT_EQ(2, (*source)->RemoveTargetGroup(stranger.get())); });
    EXPECT_NE(std::string::npos, out.find("Could not find target group to remove:x1")) << out;

    delete t1; // the source forgets it
    EXPECT_EQ(1, (*source)->numberTargetGroups);
    EXPECT_GE((*source)->FindTargetGroupSlot(t2.get()), 0);

    delete source; // the target forgets it, and still names it
    EXPECT_EQ(nullptr, t2->sourceGroup);
    EXPECT_FALSE(t2->sourceGroupExists);
    EXPECT_TRUE(t2->sourceGroupSpecified);
    const SProviderId joiner(kMe, 9, 1, 4, 4);
    out = grsvtest::traced([&] { EXPECT_FALSE(t2->SourceTargetJoinCheck(&joiner)); });
    EXPECT_NE(std::string::npos, out.find("WEIRD: Looking for source group, but it doesn't exist!  Our group is:t2"))
        << out;
    // Looked up again, not found: its subscription made the source group here.
    SGroup *made = found("s1");
    ASSERT_NE(nullptr, made);
    ASSERT_NE(nullptr, t2->qgsProvider->GetProtocol()) << "it waits";
    grsvtest::traced([&] { prime(made); });
    EXPECT_EQ(made, t2->sourceGroup) << "linked when it ended";
    EXPECT_TRUE(t2->sourceGroupExists);
    EXPECT_EQ(1, made->numberTargetGroups);
    EXPECT_EQ(nullptr, t2->qgsProvider->GetProtocol());
    end(made);
    EXPECT_EQ(nullptr, t2->sourceGroup);
}

// Each check asked replaces the one before it; none asked is not ready.
TEST_F(SourceTarget, TheLastReadinessCheckAskedDecides)
{
    constexpr int kInserted = SGroup::kGroupCheckInserted, kPrimed = SGroup::kGroupCheckPrimed,
                  kPending = SGroup::kGroupCheckInsertPending, kExists = SGroup::kGroupCheckExists;
    const uint32_t primed = SGroup::kGroupInserted | SGroup::kGroupIdle,
                   needsPriming = SGroup::kGroupInserted | SGroup::kGroupNeedsPriming,
                   pending = SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming;
    struct Row {
        const char *why;
        uint32_t sourceState;
        int checks;
        bool ready;
    } rows[] = {
        {"inserted and primed asked of a primed source", primed, kInserted | kPrimed, true},
        {"inserted and primed asked of one still needing priming", needsPriming, kInserted | kPrimed, false},
        {"inserted alone of one still needing priming", needsPriming, kInserted, true},
        {"insert pending of a pending one", pending, kPending, true},
        {"insert pending of a primed one", primed, kPending, false},
        {"exists and insert pending: the latter decides", primed, kExists | kPending, false},
        {"exists alone", needsPriming, kExists, true},
        {"nothing asked", primed, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup source("s1", grsvtest::attributesOf(0, 1, "s1"));
        grsvtest::TestGroup target("t1", targetOf("t1", "s1"));
        source->groupState = r.sourceState;
        EXPECT_EQ(r.ready, target->SourceGroupReadyForGL(r.checks) != 0);
    }
    grsvtest::TestGroup plain("g1", grsvtest::attributesOf(0, 1, "g1"));
    EXPECT_TRUE(plain->SourceGroupReadyForGL(0)) << "no source named";
}

// The target's set-up subscribes to a source it lacks or that is not yet inserted; one
// settled inside its constructor is freed there (valgrind's twin sees a leak otherwise),
// one that waits is what the target hears from when the source is primed.
TEST_F(SourceTarget, TheSetUpSubscribesWhereTheSourceIsNotReady)
{
    enum Given { kPrimed, kNeedsPriming, kNotServed, kAdapterGroupMissing, kBuiltIn };
    struct Row {
        const char *why;
        Given given;
        const char *source;
        int made;      // subscriptions made by the set-up
        bool waits;    // and still waiting when it returned
        const char *traced;
    } rows[] = {
        {"a primed source: linked, no subscription", kPrimed, "s1", 0, false, "] is inserted or insert pending."},
        {"a source still to be primed: linked, and one waits", kNeedsPriming, "s1", 1, true,
         "Must get the source-group [s1] inserted."},
        {"a source not served: it is made, and one waits", kNotServed, "s1", 1, true,
         "does not exist!  Try to create it."},
        {"an adapter group, which takes no target: refused at once, and freed", kAdapterGroupMissing, "enMembership", 1,
         false, "Source-group is *NOT* ready to support us.  Its name []"},
        {"a built-in group (the registry's HostMembership): neither linked nor subscribed to", kBuiltIn,
         "HostMembership", 0, false, "Source group [HostMembership] is a built-in group: it serves no target group."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::unique_ptr<grsvtest::TestGroup> served;
        if (r.given == kPrimed || r.given == kNeedsPriming) {
            served = std::make_unique<grsvtest::TestGroup>(r.source, grsvtest::attributesOf(0, 1, r.source));
            if (r.given == kNeedsPriming)
                (*served)->groupState = SGroup::kGroupInserted | SGroup::kGroupNeedsPriming;
        }
        const long made = SSubscribeProtocol::numberOfSSubscribeProtocolsConstructed;
        const long gone = SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed;
        std::unique_ptr<grsvtest::TestGroup> target;
        std::string out = grsvtest::traced(
            [&] { target = std::make_unique<grsvtest::TestGroup>("t1", targetOf("t1", r.source)); });
        EXPECT_NE(std::string::npos, out.find(r.traced)) << out;
        EXPECT_EQ(made + r.made, SSubscribeProtocol::numberOfSSubscribeProtocolsConstructed);
        EXPECT_EQ(gone + (r.made - (r.waits ? 1 : 0)), SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed);
        EXPECT_EQ(r.waits, (*target)->qgsProvider->GetProtocol() != nullptr);
        if (r.given == kBuiltIn) {
            EXPECT_EQ(nullptr, (*target)->sourceGroup);
        }
        if (!r.waits)
            continue;
        SGroup *source = served ? served->get() : found(r.source);
        ASSERT_NE(nullptr, source);
        EXPECT_EQ(served ? source : nullptr, (*target)->sourceGroup) << "linked at once only when found";
        out = grsvtest::traced([&] { prime(source); });
        EXPECT_NE(std::string::npos, out.find("Source-group is ready to support us.  Its name [s1]")) << out;
        EXPECT_EQ(source, (*target)->sourceGroup);
        EXPECT_EQ(1, source->numberTargetGroups);
        EXPECT_EQ(nullptr, (*target)->qgsProvider->GetProtocol());
        DelayedJob::dispatchAll();
        EXPECT_EQ(gone + 1, SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed) << "the queue freed it";
        target.reset();
        EXPECT_EQ(0, source->numberTargetGroups);
        if (!served)
            end(source);
    }
}

// A target that goes while its subscription waits at the source leaves the subscription
// naming nothing of it: settled later, it tells nobody (valgrind's twin would see a read
// of the freed target or of its own provider).
TEST_F(SourceTarget, ATargetGoneBeforeItsSubscriptionEndsIsNotTold)
{
    for (bool servedHere : {true, false}) {
        SCOPED_TRACE(servedHere ? "the source still to be primed" : "the source made for it");
        std::unique_ptr<grsvtest::TestGroup> served;
        if (servedHere) {
            served = std::make_unique<grsvtest::TestGroup>("s1", grsvtest::attributesOf(0, 1, "s1"));
            (*served)->groupState = SGroup::kGroupInserted | SGroup::kGroupNeedsPriming;
        }
        auto *target = new grsvtest::TestGroup("t1", targetOf("t1", "s1"));
        auto *waiting = static_cast<SSubscribeProtocol *>((*target)->qgsProvider->GetProtocol());
        ASSERT_NE(nullptr, waiting);
        SGroup *source = served ? served->get() : found("s1");
        ASSERT_NE(nullptr, source);
        const long gone = SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed;
        delete target;
        EXPECT_EQ(0, source->numberTargetGroups);
        EXPECT_EQ(nullptr, waiting->GetSubscriber()) << "disowned";
        EXPECT_EQ(nullptr, waiting->GetProposer());
        const std::string out = grsvtest::traced([&] { prime(source); });
        EXPECT_EQ(std::string::npos, out.find("Source-group is")) << out;
        DelayedJob::dispatchAll();
        EXPECT_EQ(gone + 1, SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed);
        EXPECT_EQ(0, source->numberTargetGroups);
        if (!served)
            end(source);
    }
}

} // namespace
