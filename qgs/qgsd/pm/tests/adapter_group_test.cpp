// The adapter membership groups as their subscribers see them: made by a client's
// subscription, fed by the topology client from tpsv_fake.py, their joins, failures and
// alias entries in the subscribers' notices (clients on real sockets). The fake's
// configuration: this is node 1 of nodes 1-3, networks 0 and 1 of type ether (eth0 and
// eth1, 10.0.NET.NODE, adapter numbers 16 NODE + NET), changed where a case says.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_protocol_mgr.h>
#include <pm_adapt_mbr.h>

#include "grsv_supp_client.h"
#include "pm_test_util.h"

using namespace pmtest;
using grsvtest::u16;
using grsvtest::u32;

namespace {

using Strings = std::vector<std::string>;
constexpr int32_t kToken = 23;
// The subscription notice's head: {u16 type, u16 length}, type, token, kinds.
constexpr size_t kSubscriptionHead = 16;
constexpr uint32_t kAliasField = 16384;

using grsvtest::fieldsOf;
using grsvtest::providersIn;

// An alias field's entries as hex, after its kind 2, 0, count and entry size.
Strings aliasesIn(const std::vector<uint8_t> &f, uint32_t *entrySize = nullptr)
{
    Strings out;
    if (f.size() < 16 || u32(f, 0) != 2 || u32(f, 4) != 0)
        return {"bad head"};
    const uint32_t n = u32(f, 8), size = u32(f, 12);
    if (entrySize != nullptr)
        *entrySize = size;
    if (16 + size_t(n) * size + 4 > f.size())
        return {"short"};
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(grsvtest::hexWords(std::vector<uint8_t>(f.begin() + 16 + i * size,
                                                              f.begin() + 16 + (i + 1) * size)));
    return out;
}

class AdapterGroups : public FakeTest {
protected:
    void SetUp() override
    {
        FakeTest::SetUp();
        cmd("set-network 0 ring_0 ether");
        cmd("set-network 1 ring_1 ether");
    }
    // The runtime (the group's flow traced too, this daemon node 1) and the node
    // subscription, in the child.
    void begin()
    {
        runtime();
        _traceStream.SetGlobalTraceLevel(TraceLevel(0x61F | TRACE_DEBUG.level));
        gMyNodeId = NodeId(1, 1);
        PMSubscribeAndWatch();
        ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
        requests();
    }
    // A client's subscription to the group's state and membership.
    static void subscribe(grsvtest::Client &client, const char *name)
    {
        new SSubscriber(client.supplicant, kToken, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 9,
                        SSuppControl::gSSuppControl->FindGroup(SGroupName(name)), new SGroupName(name), nullptr);
    }
    static SGroupAdaptMbr *group(const char *name)
    {
        return dynamic_cast<SGroupAdaptMbr *>(SSuppControl::gSSuppControl->FindGroup(SGroupName(name)));
    }
    // The topology subscriptions made since the last call.
    void subscribed(int n)
    {
        ASSERT_EQ(fake->cmd("wait-requests " + std::to_string(n)), "ok");
        requests();
    }
    // The client's subscription makes the group, which subscribes to its networks (that
    // many) and has its insertion answered; the group.
    SGroupAdaptMbr *madeBy(grsvtest::Client &client, const char *name, int networks)
    {
        subscribe(client, name);
        subscribed(networks);
        SGroupAdaptMbr *g = group(name);
        EXPECT_NE(nullptr, g);
        DelayedJob::dispatchAll();
        return g;
    }
    // An adapter event of subscription name (kind 2 death, 3 join, 4 new group), handled.
    void adapters(int kind, const std::string &ids, const std::string &name)
    {
        cmd("adapters " + std::to_string(kind) + " " + ids + " leader=10.0.0.1 name=" + name);
        next_event();
    }
};

// No network of its type: the insertion fails at the next pass; the waiting subscriber
// hears the group is unknown, and the group stays not inserted.
TEST_F(AdapterGroups, WithoutANetworkOfItsTypeTheSubscriberIsRefused)
{
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client client;
        subscribe(client, "trMembership");
        SGroupAdaptMbr *g = group("trMembership");
        ASSERT_NE(nullptr, g) << "the subscription made it";
        EXPECT_EQ(uint32_t(SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming), g->groupState);
        EXPECT_EQ(128, g->protocolManager->protocolArraySlots);
        EXPECT_TRUE(client.notices().empty());
        const std::string out = grsvtest::traced([] { DelayedJob::dispatchAll(); });
        EXPECT_NE(std::string::npos, out.find("SelfInsertedCallback[HB]: [goodness: False]")) << out;
        EXPECT_EQ(uint32_t(SGroup::kGroupNotInserted), g->groupState);
        EXPECT_EQ(nullptr, g->GetPMAdaptMbr());
        const auto notices = client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeDelayedError, u16(notices[0], 0));
        EXPECT_EQ(uint32_t(GR_SV_UNKNOWN_GROUP), u32(notices[0], 16));
        EXPECT_EQ(10, GR_SV_UNKNOWN_GROUP);
        EXPECT_EQ(0, g->NumProviders());
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// A token network: the subscriber waits for the first report; the first adapter enters
// without a protocol, a later one by a join, one reported again is counted and dropped;
// one removed from the configuration fails with 2048 (the client's reason 2).
TEST_F(AdapterGroups, JoinsDuplicatesAndRemovalOfATokenNetwork)
{
    cmd("set-network 1 ring_1 token_ring");
    for (int node = 1; node <= 4; ++node)
        cmd("set-adapter " + std::to_string(16 * node + 1) + " 10.0.1." + std::to_string(node) + " 1 tr1");
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client client;
        SGroupAdaptMbr *g = madeBy(client, "trMembership", 1);
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(uint32_t(SGroup::kGroupIdle | SGroup::kGroupNeedsPriming), g->groupState);
        EXPECT_TRUE(client.notices().empty()) << "the subscriber awaits the first report";

        const std::string name = "trMembership_token_ring_2_0";
        adapters(4, "10.0.1.3", name);
        EXPECT_EQ((Strings{"3/1"}), providers_of(g)) << "the first adapter enters at once";
        EXPECT_EQ(0, g->numberProtocolProposals) << "without a protocol";
        DelayedJob::dispatchAll();
        auto notices = client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
        auto fields = fieldsOf(notices[0], kSubscriptionHead);
        EXPECT_EQ((Strings{"3.1"}), providersIn(fields[16]));
        EXPECT_EQ(0u, fields.count(kAliasField)) << "the token group keeps no alias";

        adapters(3, "10.0.1.4", name);
        EXPECT_EQ((Strings{"3/1"}), providers_of(g)) << "a joiner until its join runs";
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"3/1", "4/1"}), providers_of(g));
        EXPECT_EQ(1, g->protocolManager->approvedJoins);
        notices = client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0)) << "the join told as a subscription notice";
        EXPECT_NE(0u, u32(notices[0], 12) & GR_SV_SUBSCRIPTION_DELTA_JOIN);
        EXPECT_EQ((Strings{"4.1"}), providersIn(fieldsOf(notices[0], kSubscriptionHead)[32]));

        const std::string again = grsvtest::traced([&] { adapters(3, "10.0.1.4", name); });
        EXPECT_NE(std::string::npos, again.find("Adapter with instance/node [1/4] already in group!")) << again;
        EXPECT_EQ(1, g->ignoredDuplicates);
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"3/1", "4/1"}), providers_of(g));
        EXPECT_TRUE(client.notices().empty());

        // Bit 27 of the incarnation: removed from the configuration.
        adapters(2, "10.0.1.4:0x08000001", name);
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"3/1"}), providers_of(g));
        notices = client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
        EXPECT_EQ(uint32_t(GR_SV_SUBSCRIPTION_DELTA_LEAVE | GR_SV_SUBSCRIPTION_SPECIAL_DATA),
                  u32(notices[0], 12) & (GR_SV_SUBSCRIPTION_DELTA_LEAVE | GR_SV_SUBSCRIPTION_SPECIAL_DATA))
            << "a deconfigured adapter's leave comes with its leave information";
        fields = fieldsOf(notices[0], kSubscriptionHead);
        EXPECT_EQ((Strings{"4.1"}), providersIn(fields[32]));
        ASSERT_EQ(1u, fields.count(64));
        EXPECT_NE(0u, u32(fields[4096], 4) & GR_SV_ADAPTER_DEATH_ARRAY);
        EXPECT_EQ(uint32_t(GR_SV_PROVIDER_FAILURE), u32(fields[64], 4)) << "2048 as the client knows it";
        g->SelfDeletedCallback();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// A first report of two adapters: the first enters at once, the second by a join; the
// waiting subscriber is served the membership first and then hears of the join.
TEST_F(AdapterGroups, TheWaitingSubscriberIsServedBeforeTheJoinsBehindIt)
{
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client client;
        SGroupAdaptMbr *g = madeBy(client, "allAdapterMembership", 2);
        ASSERT_NE(nullptr, g);
        adapters(4, "10.0.0.1:0x101,10.0.0.2:0x102", "allAdapterMembership_ether_11_0");
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"1/1", "2/1"}), providers_of(g));
        const auto notices = client.notices();
        ASSERT_EQ(2u, notices.size());
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
        const auto fields = fieldsOf(notices[0], kSubscriptionHead);
        EXPECT_EQ((Strings{"1.1"}), providersIn(fields.at(16)));
        EXPECT_EQ((Strings{"0a000001"}), aliasesIn(fields.at(kAliasField)));
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[1], 0));
        EXPECT_EQ((Strings{"2.1"}), providersIn(fieldsOf(notices[1], kSubscriptionHead)[32]));
        g->SelfDeletedCallback();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// Addresses of 4 bytes, then 16: every entry is 16 bytes, the short address followed by
// zeros, one per provider in the order of the provider list.
TEST_F(AdapterGroups, AliasEntriesTakeTheLongestAddress)
{
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client first;
        SGroupAdaptMbr *g = madeBy(first, "enMembership", 2);
        ASSERT_NE(nullptr, g);
        adapters(4, "10.0.0.2:0x102", "enMembership_ether_0_0");
        EXPECT_EQ(4, g->AliasEntrySizeInBytes());
        DelayedJob::dispatchAll();
        auto notices = first.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ((Strings{"0a000002"}), aliasesIn(fieldsOf(notices[0], kSubscriptionHead)[kAliasField]));

        // As the topology client would hand a four-word address on.
        const uint32_t words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
        g->MetaGroupInsertDone(3, 7, new PMIPAddr(words, 4));
        DelayedJob::dispatchAll();
        EXPECT_EQ(16, g->AliasEntrySizeInBytes());
        EXPECT_EQ(4, g->AliasEntrySizeInWords());
        EXPECT_EQ((Strings{"2/1", "3/7"}), providers_of(g));
        first.notices();

        grsvtest::Client second;
        subscribe(second, "enMembership");
        notices = second.notices();
        ASSERT_EQ(1u, notices.size()) << "served at once";
        const auto fields = fieldsOf(notices[0], kSubscriptionHead);
        EXPECT_EQ((Strings{"2.1", "3.7"}), providersIn(fields.at(16)));
        uint32_t size = 0;
        EXPECT_EQ((Strings{"0a000002 00000000 00000000 00000000", "11111111 22222222 33333333 44444444"}),
                  aliasesIn(fields.at(kAliasField), &size));
        EXPECT_EQ(16u, size);
        g->SelfDeletedCallback();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// No adapter on any network at start: the subscriber is served, with no provider.
TEST_F(AdapterGroups, NoAdapterAtStartServesTheSubscriberEmpty)
{
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client client;
        SGroupAdaptMbr *g = madeBy(client, "enMembership", 2);
        ASSERT_NE(nullptr, g);
        adapters(4, "", "enMembership_ether_0_0");
        EXPECT_TRUE(client.notices().empty());
        const std::string out = grsvtest::traced([&] { adapters(4, "", "enMembership_ether_0_1"); });
        EXPECT_NE(std::string::npos,
                  out.find("enMembership Null MetaGroupInsertDone() called for AM group.  All adapters dead."))
            << out;
        const auto notices = client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
        EXPECT_EQ((Strings{}), providersIn(fieldsOf(notices[0], kSubscriptionHead)[16]));
        EXPECT_EQ(gkFALSE, g->handlingNullInitialCallback);
        EXPECT_EQ(uint32_t(SGroup::kGroupIdle), g->groupState);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// An adapter the topology client could not place (instance 0xFFFF) is no provider, and
// its death finds none.
TEST_F(AdapterGroups, AnAdapterOfUnknownInstanceIsNoProvider)
{
    cmd("set-adapter 50 10.0.2.3 2 tr2");
    cmd("set-network 2 ring_2 ether");
    const Ran r = isolated([&] {
        setenv("QGSD_ENET_USE_SPECIAL_DATA", "0", 1);
        SGroupAdaptMbr::ResetSpecialData();
        begin();
        grsvtest::Client client;
        SGroupAdaptMbr *g = madeBy(client, "enMembership", 3);
        ASSERT_NE(nullptr, g);
        // Left out of its network's first report (the others' are still to come).
        adapters(4, "10.0.2.3", "enMembership_ether_0_2");
        adapters(4, "", "enMembership_ether_0_1");
        adapters(4, "10.0.0.1,10.0.0.2", "enMembership_ether_0_0");
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"1/0", "2/0"}), providers_of(g));
        const int joins = g->protocolManager->approvedJoins;
        client.notices();
        std::string out = grsvtest::traced([&] {
            adapters(3, "10.0.2.3", "enMembership_ether_0_2");
            DelayedJob::dispatchAll();
        });
        EXPECT_NE(std::string::npos, out.find("Adapter of unknown instance on node [3]")) << out;
        EXPECT_EQ((Strings{"1/0", "2/0"}), providers_of(g));
        EXPECT_EQ(joins, g->protocolManager->approvedJoins);
        out = grsvtest::traced([&] {
            adapters(2, "10.0.2.3", "enMembership_ether_0_2");
            DelayedJob::dispatchAll();
        });
        EXPECT_NE(std::string::npos, out.find("Cannot find provider in our group to match provider id")) << out;
        EXPECT_EQ((Strings{"1/0", "2/0"}), providers_of(g));
        EXPECT_TRUE(client.notices().empty());
        g->SelfDeletedCallback();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// QGSD_ENET_USE_SPECIAL_DATA decides whether "enMembership" keeps aliases (a value that
// is no number whole clears them); "allAdapterMembership" keeps them whatever it says.
TEST_F(AdapterGroups, TheEnvironmentSwitchesOnlyEnMembershipsAliases)
{
    const struct {
        const char *value; // null: unset
        bool enAliases;
    } rows[] = {{nullptr, true}, {"1", true}, {"0", false}, {"1x", false}, {"", false}, {"7", true}};
    for (const auto &row : rows) {
        const Ran r = isolated([&] {
            if (row.value != nullptr)
                setenv("QGSD_ENET_USE_SPECIAL_DATA", row.value, 1);
            else
                unsetenv("QGSD_ENET_USE_SPECIAL_DATA");
            SGroupAdaptMbr::ResetSpecialData();
            begin();
            grsvtest::Client en, all;
            subscribe(en, "enMembership");
            subscribed(2);
            subscribe(all, "allAdapterMembership");
            subscribed(2);
            DelayedJob::dispatchAll();
            adapters(4, "10.0.0.2:0x102", "enMembership_ether_0_0");
            adapters(4, "10.0.0.2:0x102", "allAdapterMembership_ether_11_0");
            DelayedJob::dispatchAll();
            const auto enNotices = en.notices(), allNotices = all.notices();
            ASSERT_EQ(1u, enNotices.size());
            ASSERT_EQ(1u, allNotices.size());
            EXPECT_EQ(row.enAliases ? 1u : 0u, fieldsOf(enNotices[0], kSubscriptionHead).count(kAliasField));
            const auto allFields = fieldsOf(allNotices[0], kSubscriptionHead);
            ASSERT_EQ(1u, allFields.count(kAliasField));
            EXPECT_EQ((Strings{"0a000002"}), aliasesIn(allFields.at(kAliasField)));
            group("enMembership")->SelfDeletedCallback();
            group("allAdapterMembership")->SelfDeletedCallback();
        });
        EXPECT_TRUE(r.exited(0)) << (row.value != nullptr ? row.value : "unset") << r.out;
    }
}

} // namespace

namespace {

// A peer's message and a meta group's node leaving are dropped and counted; every other
// refused operation ends the daemon. Leaving takes each provider, this node's too, out
// of the lists and the node table.
TEST_F(AdapterGroups, DropsWhatAPeerSendsAndLeavesWithEveryProvider)
{
    const Ran r = isolated([&] {
        begin();
        grsvtest::Client client;
        SGroupAdaptMbr *g = madeBy(client, "enMembership", 2);
        ASSERT_NE(nullptr, g);
        adapters(4, "10.0.0.1:0x101,10.0.0.2:0x102", "enMembership_ether_0_0");
        adapters(3, "10.0.0.3:0x103", "enMembership_ether_0_0");
        DelayedJob::dispatchAll();
        EXPECT_EQ((Strings{"1/1", "2/1", "3/1"}), providers_of(g));
        EXPECT_EQ(1, g->NumLocalProviders()) << "node 1's adapter";

        PBContainer *c = grsvtest::containerOf(std::vector<uint8_t>(40, 0));
        std::string out = grsvtest::traced([&] {
            g->IncomingMessage(c);
            g->MetaGroupDeleteDone(2);
        });
        c->DecrementReferenceCount();
        EXPECT_EQ(2, g->numberSDaemonMsgDropped);
        EXPECT_NE(std::string::npos, out.find("Message for adapter membership group enMembership dropped")) << out;
        EXPECT_EQ((Strings{"1/1", "2/1", "3/1"}), providers_of(g));
        EXPECT_DEATH(
            {
                dup2(2, 1);
                g->SendBroadcast(nullptr, gkFALSE);
            },
            "Routine SGroupAdaptMbr::SendBroadcast should never be called\\.");

        out = grsvtest::traced([&] { g->SelfDeletedCallback(); });
        EXPECT_NE(std::string::npos,
                  out.find("Number of remote adapter membership providers in group being destructed: 3"))
            << out;
        EXPECT_EQ(0, g->NumProviders());
        EXPECT_EQ(0, g->NumLocalProviders());
        for (NodeNum n : {1, 2, 3})
            EXPECT_GE(0, g->nodeTable->NumberProviders(n)) << "node " << n;
        EXPECT_EQ(1, g->nodeTable->NumberMembers(1)) << "the subscriber alone";
        EXPECT_NE(0u, g->groupState & SGroup::kGroupNotInserted);
        // The subscriber goes with its client; then the group.
        for (SVSuppIndex i = 0; i < g->subscriberLocalListSlots; ++i)
            if (SSubscriber *s = g->subscriberLocalList[i])
                delete g->RemoveSubscriber(i, s->GetNodeListPosition());
        out = grsvtest::traced([&] { delete g; });
        EXPECT_NE(std::string::npos, out.find("Destructing the AdapterMembership SGroup!")) << out;
        EXPECT_EQ(nullptr, SSuppControl::gSSuppControl->FindGroup(SGroupName("enMembership")));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

TEST(AdapterGroupTable, NumbersNamesAndTheRawSwitchNetworkOfNodeZero)
{
    const struct {
        const char *name;
        NodeNum node;
        int number, globalise, haveNet;
    } rows[] = {
        {"enMembership", 1, 0, 0, 1},         {"dpnRawMembership", 1, 1, 0, 1},
        {"dpnRawMembership", 0, 1, 1, 0},     {"enMembership", 0, 0, 0, 1},
        {"allAdapterMembership", 0, 11, 0, 1}, {"HostMembership", 1, -1, 0, 1},
    };
    const NodeId saved = gMyNodeId;
    for (const auto &row : rows) {
        gMyNodeId = NodeId(row.node, 1);
        const SGroupName name(row.name);
        int globalise = -1, haveNet = -1;
        EXPECT_EQ(row.number, SGroupAdaptMbr::FindNetworkNumber(&name, &globalise, &haveNet)) << row.name;
        EXPECT_EQ(row.globalise, globalise) << row.name << " on node " << row.node;
        EXPECT_EQ(row.haveNet, haveNet) << row.name << " on node " << row.node;
        EXPECT_EQ(row.number >= 0 ? gkTRUE : gkFALSE, SGroupAdaptMbr::AdapterGroup(&name));
    }
    gMyNodeId = saved;
    const SGroupName en("enMembership");
    const std::unique_ptr<SGroupAttributes> a(SGroupAdaptMbr::ConstructAttributes(&en));
    EXPECT_EQ(GR_SV_BATCH_BOTH, a->batchability);
    EXPECT_EQ(1, a->jfNumPhases);
    EXPECT_EQ(3, a->mergeControl);
    EXPECT_EQ(0, a->jfTimeLimit);
    EXPECT_TRUE(a->groupName == "enMembership");
}

} // namespace
