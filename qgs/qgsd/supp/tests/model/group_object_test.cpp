// The group object: its member lists (growth, stable compaction, what a removal tells the
// target groups, the last provider's removal), the group a client's first join and a
// first subscription make, what its destruction takes with it and undoes, and the stops
// it keeps for what no daemon does. The meta groups are the real ones; the name server
// is this daemon, so a lookup is answered at the next dispatch.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <grsv_group_adapt_mbr.h>
#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_ns.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

using grsvtest::Client;
using grsvtest::TestGroup;

constexpr NodeNum kMe = 1;

// A provider of another node that counts the slots its group tells it and its own end.
struct Recorder : SProvider {
    Recorder(SGroup *g, NodeNum node, uint16_t instance) : SProvider(node, instance, 1, g, 0, 0, 4, 4) {}
    ~Recorder() override { ++ended; }
    Boolean SetGroupListPosition(int position) override
    {
        told.push_back(position);
        return SProvider::SetGroupListPosition(position);
    }
    std::vector<int> told;
    static int ended;
};
int Recorder::ended = 0;

// A target group that records what its source group tells it.
struct Target : SGroup {
    explicit Target(const char *name) : SGroup(nullptr, std::make_unique<SGroupName>(name).get(), gkFALSE) {}
    void SourceProvidersGone(NodeNum node, SVSuppIndex left) override { gone.emplace_back(node, left); }
    void SourceGroupCompleted() override { ++completed; }
    std::vector<std::pair<NodeNum, SVSuppIndex>> gone;
    int completed = 0;
};

// A group that records whether it was asked to drop its attributes.
struct Discarding : SGroup {
    Discarding() : SGroup(std::make_unique<SGroupAttributes>(0, 1, 1, 1, 3, 0, 0, "g1", nullptr, 1, 84, 2).get(),
                          std::make_unique<SGroupName>("g1").get(), gkTRUE)
    {
    }
    void DiscardOldAttributes(Boolean useRunningJoin) override
    {
        discards.push_back(useRunningJoin != 0);
        SGroup::DiscardOldAttributes(useRunningJoin);
    }
    std::vector<bool> discards;
};

// A protocol that holds a sticky container, as a proposal submitted to the leader does.
struct Sticky : SVProtocol {
    explicit Sticky(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr)
    {
        stickyContainer = new PBContainer(16);
    }
};

std::vector<std::string> lines;
void observe(const SGroup *g, const std::string &what)
{
    lines.push_back(what + " " + g->Name());
}

int cancels()
{
    int n = 0;
    for (const pbs_double::Call &c : pbs_double::calls())
        n += c.what == "pbs_cancel_sticky_submit" ? 1 : 0;
    return n;
}

class GroupObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 3);
        grsvtest::registry();
        pbs_double::reset();
        lines.clear();
        SGroup::callbackObserver = observe;
        Recorder::ended = 0;
    }
    void TearDown() override
    {
        SGroup::callbackObserver = nullptr;
        DelayedJob::dispatchAll();
        pbs_double::reset();
    }
};

// ---- the member lists

TEST_F(GroupObject, ABatchGrowsTheProviderListOnceForAllItsJoiners)
{
    struct Row {
        int joiners, slots;
    } rows[] = {{3, 128}, {68, 194}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.joiners);
        TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        for (uint16_t i = 0; i < 62; ++i)
            g.member(2, i);
        ASSERT_EQ(64, g->providerListSlots);
        std::vector<SProvider *> joiners;
        for (int i = 0; i < r.joiners; ++i)
            joiners.push_back(new SProvider(3, static_cast<uint16_t>(i), 1, g.get(), 1, 0, 4, 4));
        std::string out = grsvtest::traced([&] {
            for (int i = 0; i < r.joiners; ++i)
                EXPECT_EQ(63 + i, g->AppendRealProvider(joiners[static_cast<size_t>(i)], gkFALSE, gkTRUE, r.joiners - i));
        });
        EXPECT_EQ(r.slots, g->providerListSlots);
        size_t grown = 0;
        for (size_t at = 0; (at = out.find("expanding provider array, from", at)) != std::string::npos; ++at)
            ++grown;
        EXPECT_EQ(1u, grown) << out;
        EXPECT_NE(std::string::npos, out.find("expanding provider array, from 64 to " + std::to_string(r.slots))) << out;
        for (int i = 0; i < r.joiners; ++i)
            EXPECT_EQ(62 + i, joiners[static_cast<size_t>(i)]->GetGroupListPosition());
        EXPECT_EQ(62 + r.joiners, g->nodeTable->NumberOfMembers());
    }
}

TEST_F(GroupObject, RemovalsKeepTheOrderAndTellOnlyThoseThatMove)
{
    TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_LEAVES, 1, "g1"));
    std::vector<Recorder *> r; // A B C D E
    for (uint16_t i = 0; i < 5; ++i) {
        r.push_back(new Recorder(g.get(), 2, i));
        g->AppendRealProvider(r.back(), gkFALSE, gkFALSE, 0);
    }
    for (Recorder *p : r)
        p->told.clear();
    EXPECT_EQ(4, g->RemoveRealProvider(r[1], gkFALSE));
    EXPECT_EQ(3, g->RemoveRealProvider(r[3], gkTRUE));
    EXPECT_EQ((std::vector<SProvider *>{r[0], r[2], r[4]}), g->ProvidersInOrder());
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(g->providerList[slot], (std::vector<Recorder *>{r[0], r[2], r[4]})[static_cast<size_t>(slot)]);
    EXPECT_EQ(nullptr, g->providerList[3]);
    EXPECT_TRUE(r[0]->told.empty());
    EXPECT_EQ(std::vector<int>{1}, r[2]->told);
    EXPECT_EQ(std::vector<int>{2}, r[4]->told);
    EXPECT_EQ(-1, r[1]->GetGroupListPosition());
    EXPECT_EQ(nullptr, r[1]->GetGroup());
    EXPECT_EQ(3, g->nodeTable->NumberProviders(2));
    delete r[1];
    delete r[3];
}

TEST_F(GroupObject, ANodesLastProviderGoneTellsTheTargetGroups)
{
    TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_LEAVES, 1, "g1"));
    Target t1("t1"), t2("t2");
    for (Target *t : {&t1, &t2}) {
        g->targetGroups[g->FindTargetOpenSlot()] = t;
        ++g->numberTargetGroups;
        t->sourceGroup = g.get();
        t->sourceGroupSpecified = gkTRUE;
    }
    SProvider *two = g.member(2, 1), *threeA = g.member(3, 1), *threeB = g.member(3, 2);
    struct Step {
        SProvider *gone;
        Boolean last;
        std::vector<std::pair<NodeNum, SVSuppIndex>> told;
        int completed;
    } steps[] = {
        {threeA, gkFALSE, {}, 0},       // node 3 keeps a provider
        {two, gkFALSE, {{2, 0}}, 0},   // node 2's only one
        {threeB, gkTRUE, {{3, 0}}, 1}, // the batch's end
    };
    for (const Step &s : steps) {
        for (Target *t : {&t1, &t2}) {
            t->gone.clear();
            t->completed = 0;
        }
        g->RemoveRealProvider(s.gone, s.last);
        for (Target *t : {&t1, &t2}) {
            EXPECT_EQ(s.told, t->gone) << t->Name();
            EXPECT_EQ(s.completed, t->completed) << t->Name();
        }
        delete s.gone;
    }
    // The target groups go first: each leaves its source group's slots.
}

TEST_F(GroupObject, TheLastProviderGoneLeavesAnEmptyStateAndTheGroup)
{
    Discarding g;
    const uint8_t value[] = {1, 2, 3};
    delete g.stateValue;
    g.stateValue = new SStateValue(value, 3);
    Client client;
    auto *local = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 4, 4), &g);
    g.AppendRealProvider(local, gkTRUE, gkFALSE, 0);
    auto *remote = new SProvider(2, 1, 1, &g, 0, 0, 4, 4);
    EXPECT_EQ(1, g.NumLocalProviders());
    // A remote provider leaves by reference with no local slot: the local list stays.
    EXPECT_EQ(-1, remote->GetGroupLocalListPosition());
    EXPECT_EQ(1, g.RemoveRealProvider(remote, gkTRUE));
    EXPECT_EQ(1, g.NumLocalProviders());
    EXPECT_EQ(local, g.providerLocalList[local->GetGroupLocalListPosition()]);
    EXPECT_TRUE(g.discards.empty());
    EXPECT_EQ(3, g.GetCurrStateSize());
    EXPECT_EQ(0, g.RemoveRealProvider(local, gkTRUE));
    EXPECT_EQ(0, g.NumLocalProviders());
    EXPECT_EQ(std::vector<bool>{false}, g.discards);
    ASSERT_NE(nullptr, g.stateValue);
    EXPECT_EQ(0, g.GetCurrStateSize());
    EXPECT_EQ(nullptr, g.attributes) << "the leader drops them";
    delete remote;
    delete local;
}

TEST_F(GroupObject, SubscribersAndLocalProvidersTakeTheLowestEmptySlot)
{
    TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
    std::vector<std::unique_ptr<SSubscriber>> s;
    for (uint16_t i = 0; i < 3; ++i) {
        s.push_back(std::make_unique<SSubscriber>(kMe, i));
        s.back()->AddToGroup(g.get());
    }
    g->UnsubscribeFromTheGroup(1, s[1]->GetNodeListPosition());
    EXPECT_EQ(nullptr, s[1]->GetGroup());
    s.push_back(std::make_unique<SSubscriber>(kMe, 9));
    s.back()->AddToGroup(g.get());
    EXPECT_EQ(1, s.back()->GetGroupListPosition());
    for (uint16_t i = 10; i < 15; ++i) {
        s.push_back(std::make_unique<SSubscriber>(kMe, i));
        s.back()->AddToGroup(g.get());
    }
    EXPECT_EQ(8, g->NumLocalSubscribers());
    EXPECT_EQ(8, g->subscriberLocalListSlots);
    // All 8 full: the ninth takes slot 8 of a 16-slot list.
    s.push_back(std::make_unique<SSubscriber>(kMe, 20));
    s.back()->AddToGroup(g.get());
    EXPECT_EQ(16, g->subscriberLocalListSlots);
    EXPECT_EQ(s.back().get(), g->subscriberLocalList[8]);
    EXPECT_EQ(8, s.back()->GetGroupListPosition());
    EXPECT_EQ(9, g->nodeTable->NumberMembers(kMe));
    EXPECT_EQ(0, g->nodeTable->NumberProviders(kMe));
    // Local providers alike: 8 slots, then 16.
    Client client;
    for (uint16_t i = 0; i < 9; ++i) {
        auto *p = new SProvider(client.supplicant, SProviderId(kMe, static_cast<uint16_t>(30 + i), 1, 4, 4), g.get());
        g->AppendRealProvider(p, gkTRUE, gkFALSE, 0);
        EXPECT_EQ(i, p->GetGroupLocalListPosition());
    }
    EXPECT_EQ(16, g->providerLocalListSlots);
    // The group's own lists go before the subscribers (their records are the test's).
    for (SVSuppIndex i = 0; i < g->subscriberLocalListSlots; ++i)
        if (SSubscriber *x = g->subscriberLocalList[i])
            g->RemoveSubscriber(i, x->GetNodeListPosition());
    grsvtest::releaseMembers(g.get());
}

// ---- the group a client's first join makes, and a first subscription

class FirstJoin : public GroupObject {
protected:
    void SetUp() override
    {
        GroupObject::SetUp();
        // This daemon the name server of a domain of nodes 1 to 3.
        ns = ns_as_name_server(DomainId(kMe, 3), 3);
    }
    void TearDown() override
    {
        DelayedJob::dispatchAll();
        ns_end_name_server(ns);
        GroupObject::TearDown();
    }
    // The meta groups' display, one line of the named group.
    static std::string displayed(const char *name)
    {
        const std::string out = grsvtest::traced([] { MGGroup::DisplayAll(); });
        const size_t at = out.find(std::string(" ") + name + ":");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    // The group goes as the meta-group layer would make it go: its members first.
    static void end(SGroup *g)
    {
        MGGroup *mg = g->metaGroup;
        grsvtest::releaseMembers(g);
        delete g;
        delete mg;
    }
    NsMGGroup *ns = nullptr;
};

TEST_F(FirstJoin, MakesTheGroupWithTheJoinsAttributesAndAsksAsAProvider)
{
    Client client;
    SClientJoin request;
    request.groupName = "g7";
    request.batch = GR_SV_BATCH_JOINS;
    request.instance = 4;
    request.serial = 1;
    request.clientLevel = 3;
    const int groups = SGroup::fgNumberGroups, held = SSuppControl::gSSuppControl->NumberOfGroups();
    SProvider *provider = client.supplicant->HandleJoin(request);
    ASSERT_NE(nullptr, provider);
    SGroup *g = SSuppControl::gSSuppControl->FindGroup(SGroupName("g7"));
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(groups + 1, SGroup::fgNumberGroups);
    EXPECT_EQ(held + 1, SSuppControl::gSSuppControl->NumberOfGroups());
    EXPECT_STREQ("SGroup_1", g->GetClassName());
    EXPECT_EQ(kProvider, g->creationType);
    ASSERT_NE(nullptr, g->attributes);
    const SGroupAttributes asked(GR_SV_BATCH_JOINS, 1, 1, 1, 3, 0, 0, "g7", nullptr, 1, 84, 3);
    String reason;
    EXPECT_TRUE(g->attributes->CompareAttributes(asked, reason)) << reason.GetText();
    EXPECT_TRUE(g->protocolToken == SProtocolToken(SequenceNum(1), 1));
    ASSERT_EQ(1, g->protocolManager->NumUnsent());
    SVProtocol *join = g->protocolManager->Unsent(0);
    EXPECT_EQ(kProtJoin, join->GetType());
    EXPECT_TRUE(join->GetProtocolToken() == g->protocolToken);
    EXPECT_EQ(SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming, g->groupState);
    EXPECT_FALSE(g->AreWePrimed());
    EXPECT_EQ(g, provider->GetGroup());
    ASSERT_NE(nullptr, g->metaGroup);
    EXPECT_EQ(-1, g->GetGLNodeNumber()) << "no leader before the insertion";
    // The lookup waits for the next dispatch.
    EXPECT_EQ(" g7: outstandingLookup ELookup(1):kProvider", displayed("g7"));
    EXPECT_TRUE(client.notices().empty());
    DelayedJob::dispatchAll();
    EXPECT_EQ(" g7: 1", displayed("g7"));
    EXPECT_EQ(kMe, g->GetGLNodeNumber());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SelfInsertedCallback(1,1) g7"), lines.end());
    // Led here alone, its join runs at the next pass: the joiner hears its approval.
    DelayedJob::dispatchAll();
    const auto notices = client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeApproved, grsvtest::u16(notices[0], 0));
    EXPECT_EQ(1, g->NumProviders());
    EXPECT_EQ(1, g->NumLocalProviders());
    end(g);
    EXPECT_EQ(groups, SGroup::fgNumberGroups);
    EXPECT_EQ(nullptr, SSuppControl::gSSuppControl->FindGroup(SGroupName("g7")));
}

TEST_F(FirstJoin, AJoinOfABuiltInAdapterGroupIsRefusedThere)
{
    // Made as a subscription makes it, on a daemon without a topology connection (no
    // network found: its insertion fails at the next pass).
    const SGroupName name("enMembership");
    std::unique_ptr<SGroupAttributes> attributes(SGroupAdaptMbr::ConstructAttributes(&name));
    SGroupAdaptMbr adapters(nullptr, nullptr, &name, attributes.get());
    Client client;
    SClientJoin request;
    request.groupName = "enMembership";
    request.instance = 4;
    request.clientLevel = 3;
    ASSERT_NE(nullptr, client.supplicant->HandleJoin(request));
    EXPECT_EQ(&adapters, SSuppControl::gSSuppControl->FindGroup(SGroupName("enMembership")));
    DelayedJob::dispatchAll();
    const auto notices = client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeDelayedError, grsvtest::u16(notices[0], 0));
    EXPECT_EQ(uint32_t(GR_SV_INVALID_GROUP), grsvtest::u32(notices[0], 16));
    EXPECT_EQ(nullptr, MGGroup::lookup("enMembership")) << "a built-in group has no meta group";
    EXPECT_EQ(0, adapters.NumProviders());
    EXPECT_TRUE(client.supplicant->Providers().empty());
}

TEST_F(FirstJoin, ASubscriptionMakesAGroupWithoutAttributes)
{
    const SGroupName name("g2");
    auto *g = new SGroup(static_cast<SSubscribeProtocol *>(nullptr), new SSubscriber(kMe, 0), &name);
    EXPECT_STREQ("SGroup_2", g->GetClassName());
    EXPECT_EQ(nullptr, g->GetGroupName());
    EXPECT_EQ(nullptr, g->attributes);
    EXPECT_EQ(kSubscriber, g->creationType);
    EXPECT_EQ(1, g->NumLocalSubscribers());
    ASSERT_NE(nullptr, g->metaGroup);
    EXPECT_EQ(kSubscriber, g->metaGroup->MGData.lastLookup);
    EXPECT_EQ(" g2: outstandingLookup ELookup(2):kSubscriber", displayed("g2"));
    EXPECT_EQ(g, SSuppControl::gSSuppControl->FindGroup(name));
    EXPECT_TRUE(g->MatchName(name));
    DelayedJob::dispatchAll(); // the lookup's answer, before its meta group goes
    SSubscriber *s = g->subscriberLocalList[0];
    g->RemoveSubscriber(0, s->GetNodeListPosition());
    delete s;
    end(g);
}

// ---- destruction

TEST_F(GroupObject, ADeletedGroupTakesItsRemoteProvidersAndUndoesItsLinks)
{
    const SGroupName name("s1");
    auto *g = new SGroup(nullptr, &name, gkFALSE);
    g->EstablishProtocolManager();
    Target t1("t1"), t2("t2");
    for (Target *t : {&t1, &t2}) {
        g->targetGroups[g->FindTargetOpenSlot()] = t;
        ++g->numberTargetGroups;
        t->sourceGroup = g;
        t->sourceGroupSpecified = gkTRUE;
        t->sourceGroupExists = gkTRUE;
    }
    ++g->numberTargetGroups; // one more counted than held
    // Remote providers with a gap between them.
    std::vector<Recorder *> r;
    for (uint16_t i = 0; i < 3; ++i) {
        r.push_back(new Recorder(g, static_cast<NodeNum>(2 + i), i));
        g->AppendRealProvider(r.back(), gkFALSE, gkFALSE, 0);
    }
    g->RemoveRealProvider(r[1], gkFALSE);
    delete r[1];
    EXPECT_EQ(1, Recorder::ended);
    g->protocolManager->SaveUnsentProtocol(new Sticky(g));
    const int groups = SGroup::fgNumberGroups;
    const std::string out = grsvtest::traced([&] { delete g; });
    EXPECT_EQ(groups - 1, SGroup::fgNumberGroups);
    EXPECT_EQ(nullptr, SSuppControl::gSSuppControl->FindGroup(name));
    EXPECT_EQ(3, Recorder::ended) << "the two still listed went with the group";
    EXPECT_NE(std::string::npos, out.find("Number of remote providers in group being destructed: 2")) << out;
    EXPECT_NE(std::string::npos, out.find("Group destructor called with target groups remaining.")) << out;
    EXPECT_NE(std::string::npos, out.find("Miscounted target groups: 1")) << out;
    for (Target *t : {&t1, &t2}) {
        EXPECT_EQ(nullptr, t->sourceGroup);
        EXPECT_FALSE(t->sourceGroupExists);
    }
    EXPECT_EQ(0, cancels()) << "no meta group, no sticky submit to cancel";
}

TEST_F(GroupObject, AStickyContainerIsCancelledOnlyWhileTheMetaGroupIsThere)
{
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "meta group detached first" : "meta group bound");
        pbs_double::reset();
        const SGroupName name("g1");
        auto *g = new SGroup(nullptr, &name, gkFALSE);
        g->EstablishProtocolManager();
        MGGroup *mg = grsvtest::layMetaGroup(g, {kMe, 2});
        EXPECT_EQ(kMe, g->GetGLNodeNumber());
        g->protocolManager->SaveUnsentProtocol(new Sticky(g));
        if (detached) {
            delete mg; // detaches the group object
            EXPECT_EQ(-1, g->GetGLNodeNumber());
            delete g;
        } else {
            delete g; // unbinds itself from the meta group
            EXPECT_EQ(nullptr, mg->supData);
            delete mg;
        }
        EXPECT_EQ(detached ? 0 : 1, cancels());
    }
}

// The registry's index against a model of its slots: groups made and deleted in a random
// order, several of one name at once (an old group not yet gone beside its successor).
// Each takes the lowest free slot and a look-up finds the first of its name in slot order.
TEST_F(GroupObject, TheRegistryFindsTheFirstGroupOfANameInSlotOrder)
{
    const char *const names[] = {"r0", "r1", "r2", "r3", "r00"};
    std::vector<SGroup *> model; // slots as the registry should hold them; null is free
    const int before = SSuppControl::gSSuppControl->NumberOfGroups();
    unsigned seed = 101;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 600; ++step) {
        const unsigned which = next(5);
        const SGroupName name(names[which], static_cast<unsigned>(strlen(names[which])));
        const int live = static_cast<int>(std::count_if(model.begin(), model.end(), [](SGroup *g) { return g; }));
        if (live == 0 || next(3) != 0) {
            auto *g = new SGroup(nullptr, &name, gkFALSE);
            const auto free = std::find(model.begin(), model.end(), nullptr);
            if (free != model.end())
                *free = g;
            else
                model.push_back(g);
        } else {
            unsigned k = next(static_cast<unsigned>(live));
            for (SGroup *&held : model)
                if (held != nullptr && k-- == 0) {
                    delete held;
                    held = nullptr;
                    break;
                }
        }
        for (const char *n : names) {
            const SGroupName asked(n, static_cast<unsigned>(strlen(n)));
            const auto first = std::find_if(model.begin(), model.end(),
                                            [&](SGroup *g) { return g != nullptr && g->MatchName(asked); });
            ASSERT_EQ(first != model.end() ? *first : nullptr, SSuppControl::gSSuppControl->FindGroup(asked))
                << "step " << step << " name " << n;
        }
        ASSERT_EQ(before + static_cast<int>(std::count_if(model.begin(), model.end(), [](SGroup *g) { return g; })),
                  SSuppControl::gSSuppControl->NumberOfGroups());
    }
    for (SGroup *g : model)
        delete g;
    EXPECT_EQ(nullptr, SSuppControl::gSSuppControl->FindGroup(SGroupName("r0")));
}

TEST(GroupObjectDeathTest, StopsForWhatNoDaemonDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Misuse {
        const char *why;
        std::function<void()> run;
        const char *trace;
    } misuses[] = {
        // The second call is made on what the first left: not dispatched through its
        // table, and past the sanitizer's check of its type, so that the group's own
        // check is what stops it.
        {"deleted twice",
         []() __attribute__((no_sanitize("vptr"))) {
             alignas(SGroup) unsigned char place[sizeof(SGroup)];
             const SGroupName name("g1");
             auto *g = new (place) SGroup(nullptr, &name, gkFALSE);
             g->~SGroup();
             g->SGroup::~SGroup();
         },
         "An object SGroup_3 is being deleted twice at [^ ]*grsv_group\\.cpp\\([0-9]+\\)\\. Msg=~SGroup"},
        {"deleted with a local provider",
         [] {
             const SGroupName name("g1");
             auto *g = new SGroup(nullptr, &name, gkFALSE);
             new SProvider(1, 5, 1, g, 0, 0, 4, 4);
             delete g;
         },
         "SGroup destructor called with local providers remaining\\.(.|\n)*Failed assertion: 0 == numberLocalProviders"},
        {"a provider removed from an empty slot",
         [] {
             const SGroupName name("g1");
             SGroup g(nullptr, &name, gkFALSE);
             g.RemoveRealProvider(3, -1, gkTRUE);
         },
         "Trying to remove from empty provider slot\\."},
    };
    for (const Misuse &m : misuses)
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::fixed_time(0xFFFF);
                gMyNodeId = NodeId(1, 1);
                m.run();
            },
            m.trace)
            << m.why;
}

} // namespace
