// The adapter membership groups against tpsv_fake.py: which networks a group follows and
// under what names, the initial membership, joins and deaths with their instance
// numbers and reasons, and what a configuration update changes. The group is the real
// one, recording what it is told ("MetaGroupInsertDone(enMembership 2/1 (10.0.1.2))")
// before it acts on it. The fake's configuration: nodes 1-3, networks 0 and 1 (eth0 and eth1,
// 10.0.NET.NODE, adapter numbers 16 NODE + NET). Expected names, instances and reasons
// are worked out by hand from the group tables.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <pm_adapt_mbr.h>

#include "pm_test_util.h"

using namespace pmtest;

namespace {

using Calls = std::vector<std::string>;

class AdaptMbr : public FakeTest {
protected:
    void SetUp() override
    {
        FakeTest::SetUp();
        cmd("set-network 0 ring_0 ether");
        cmd("set-network 1 ring_1 ether");
    }
    // The runtime, the node subscription, and the group of that name established.
    SGroupAdaptMbr *start(const char *group)
    {
        runtime();
        PMSubscribeAndWatch();
        EXPECT_EQ(fake->cmd("wait-requests 2"), "ok");
        requests();
        return make_group(group);
    }
    // The subscriptions the fake saw since the last call (it records them as they come).
    std::vector<std::string> subscribed(int expected, int kind = 139)
    {
        if (expected > 0) {
            EXPECT_EQ(fake->cmd("wait-requests " + std::to_string(expected)), "ok");
        }
        return names_of(requests(), kind);
    }
    // An adapter event of subscription name: kind 2 death, 3 join, 4 new group.
    void adapters(int kind, const std::string &ids, const std::string &name)
    {
        cmd("adapters " + std::to_string(kind) + " " + ids + " leader=10.0.0.1 name=" + name);
    }
};

TEST_F(AdaptMbr, SubscriptionNamesKeepTheirNumbersWhole)
{
    const struct {
        const char *group, *type;
        unsigned number, counter;
        const char *name;
    } cases[] = {
        {"enMembership", "ether", 0, 3, "enMembership_ether_0_3"},
        {"allAdapterMembership", "ether", 11, 0, "allAdapterMembership_ether_11_0"},  // exactly 31
        {"allAdapterMembership", "abcdefghijklmno", 11, 0, "allAdapterMembership_abcde_11_0"},
        {"allAdapterMembership", "abcdefghijklmno", 11, 12345, "allAdapterMembership_a_11_12345"},
        {"allAdapterMembership", "abcdefghijklmno", 11, 4294967295u, "allAdapterMember__11_4294967295"},
        {"myriMembership", "myrinet_long_ty", 10, 7, "myriMembership_myrinet_lon_10_7"},
    };
    for (const auto &c : cases) {
        char out[PMAdaptMbr::kMaxSubscriptionName + 1];
        memset(out, 'X', sizeof out);
        PMAdaptMbr::SubscriptionName(out, c.group, c.type, c.number, c.counter);
        EXPECT_STREQ(out, c.name);
        EXPECT_LE(strlen(out), 31u);
    }
}

// Networks of type "ether" are enMembership's, each under its own counter; a group of
// another type follows none (its insertion fails: not inserted, its link gone); the
// all-adapters group follows every network.
TEST_F(AdaptMbr, AGroupFollowsTheNetworksOfItsType)
{
    cmd("set-network 1 ring_1 token_ring");
    const struct {
        const char *group;
        Calls names;
        int valid;
    } cases[] = {
        {"enMembership", {"enMembership_ether_0_0"}, 1},
        {"trMembership", {"trMembership_token_ring_2_0"}, 1},
        {"fddiMembership", {}, 0},
        {"allAdapterMembership", {"allAdapterMembership_ether_11_0", "allAdapterMembership_token_11_1"}, 1},
    };
    for (const auto &c : cases) {
        const Ran r = isolated([&] {
            SGroupAdaptMbr *g = start(c.group);
            EXPECT_EQ(subscribed(static_cast<int>(c.names.size())), c.names);
            EXPECT_NE(g->delayedInsertCB, nullptr) << "answered at the next pass";
            DelayedJob::dispatchAll();
            EXPECT_EQ(g->delayedInsertCB, nullptr);
            if (c.valid) {
                EXPECT_EQ(g->groupState, uint32_t(SGroup::kGroupIdle | SGroup::kGroupNeedsPriming));
                EXPECT_NE(g->GetPMAdaptMbr(), nullptr);
            } else {
                EXPECT_EQ(g->groupState, uint32_t(SGroup::kGroupNotInserted));
                EXPECT_EQ(g->GetPMAdaptMbr(), nullptr);
            }
        });
        EXPECT_TRUE(r.exited(0)) << c.group << r.out;
    }
}

// With alias data (enMembership's default) a node's incarnations count 1, 2, 3 in the
// order they are first seen, never reused; a death finds its join's number.
TEST_F(AdaptMbr, AliasInstancesFollowIncarnations)
{
    const Ran r = isolated([&] {
        start("enMembership");
        EXPECT_EQ(subscribed(2), (Calls{"enMembership_ether_0_0", "enMembership_ether_0_1"}));
        group_calls();

        adapters(3, "10.0.0.2:0x100", "enMembership_ether_0_0");
        EXPECT_NE(traced_event().find("Need initial event for group [enMembership_ether_0_0]."), std::string::npos);
        EXPECT_EQ(group_calls(), Calls{});

        adapters(4, "10.0.0.1:0x101,10.0.0.2:0x102,10.0.0.3:0x103", "enMembership_ether_0_0");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 1/1 (10.0.0.1))",
                                        "MetaGroupInsertDone(enMembership 2/1 (10.0.0.2))",
                                        "MetaGroupInsertDone(enMembership 3/1 (10.0.0.3))"}));
        adapters(4, "10.0.0.1:0x101", "enMembership_ether_0_0");
        next_event();
        EXPECT_EQ(group_calls(), Calls{}) << "a later new group is not news";

        adapters(4, "10.0.1.1:0x201,10.0.1.2:0x202", "enMembership_ether_0_1");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 1/2 (10.0.1.1))",
                                        "MetaGroupInsertDone(enMembership 2/2 (10.0.1.2))"}));

        adapters(2, "10.0.1.2:0x202", "enMembership_ether_0_1");
        const std::string death = traced_event();
        EXPECT_EQ(group_calls(), (Calls{"AdaptersFailed(enMembership 2/2 reason 128 (10.0.1.2))"}));
        EXPECT_NE(death.find("Reporting adapter deaths for network [enMembership], [1] adapters: "
                             "Adapters(instance/node)[2/2(10.0.1.2) ]"),
                  std::string::npos)
            << death;

        adapters(3, "10.0.1.2:0x302", "enMembership_ether_0_1");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 2/3 (10.0.1.2))"})) << "3, not 2 again";
        adapters(3, "10.0.1.2:0x302", "enMembership_ether_0_1");
        EXPECT_NE(traced_event().find("Found duplicate adapter incarnation number [770] in hash array."),
                  std::string::npos);
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 2/3 (10.0.1.2))"}));

        // Removed from the configuration (bit 27): the group wants death data.
        adapters(2, "10.0.0.3:0x08000103", "enMembership_ether_0_0");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"AdaptersFailed(enMembership 3/1 reason 2048 (10.0.0.3))"}));
        // A death the table never saw: 0xFFFF, reported all the same.
        adapters(2, "10.0.0.3:0x999", "enMembership_ether_0_0");
        const std::string unknown = traced_event();
        EXPECT_NE(unknown.find("No hash entry found on delete for incarnation number [2457] with node [3]."),
                  std::string::npos)
            << unknown;
        EXPECT_EQ(group_calls(), (Calls{"AdaptersFailed(enMembership 3/65535 reason 128 (10.0.0.3))"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// Without alias data an instance is the number in the interface's name, the same in its
// join and its death; an interface of another type is unknown (0xFFFF).
TEST_F(AdaptMbr, WithoutAliasesTheInterfaceNumberIsTheInstance)
{
    cmd("set-adapter 50 10.0.2.3 2 tr2");
    cmd("set-network 2 ring_2 ether");
    const Ran r = isolated([&] {
        setenv("QGSD_ENET_USE_SPECIAL_DATA", "0", 1);
        SGroupAdaptMbr::ResetSpecialData();
        start("enMembership");
        subscribed(3);
        group_calls();
        adapters(4, "10.0.0.1,10.0.0.2", "enMembership_ether_0_0");
        next_event();
        adapters(4, "10.0.1.1,10.0.1.2", "enMembership_ether_0_1");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 1/0)", "MetaGroupInsertDone(enMembership 2/0)",
                                        "MetaGroupInsertDone(enMembership 1/1)", "MetaGroupInsertDone(enMembership 2/1)"}));
        adapters(2, "10.0.1.2", "enMembership_ether_0_1");
        const std::string death = traced_event();
        EXPECT_EQ(group_calls(), (Calls{"AdaptersFailed(enMembership 2/1 reason 128)"}));
        EXPECT_NE(death.find("Reporting adapter deaths for network [enMembership], [1] adapters:"), std::string::npos);
        adapters(2, "10.0.1.1:0x08000001", "enMembership_ether_0_1");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"AdaptersFailed(enMembership 1/1 reason 2048)"}));

        // tr2 on an ether network: unknown in the initial membership (left out), reported
        // with 0xFFFF in a join.
        adapters(4, "10.0.2.3", "enMembership_ether_0_2");
        const std::string initial = traced_event();
        EXPECT_NE(initial.find("Expected adapter type [eth] but got [tr2]"), std::string::npos) << initial;
        EXPECT_NE(initial.find("Received unknown adapter [50] for PMAdaptMbr name [enMembership] from tpsv."),
                  std::string::npos);
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership)"})) << "none left: the empty initial";
        adapters(3, "10.0.2.3", "enMembership_ether_0_2");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 3/65535)"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// Two empty initial memberships: the first waits for the other, the second tells the
// group once.
TEST_F(AdaptMbr, EmptyInitialMembershipsAreToldOnce)
{
    const Ran r = isolated([&] {
        start("enMembership");
        subscribed(2);
        group_calls();
        cmd("adapters 4 leader=10.0.0.1 name=enMembership_ether_0_0");
        EXPECT_NE(traced_event().find(" Need more initial Hb_New_Group"), std::string::npos);
        EXPECT_EQ(group_calls(), Calls{});
        cmd("adapters 4 leader=10.0.0.1 name=enMembership_ether_0_1");
        EXPECT_NE(traced_event().find("Received initial Hb_New_Group  with NO adapters."), std::string::npos);
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership)"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// The all-adapters group on networks of 15-character types: every network, names of at
// most 31 characters that stay distinct as the counter grows over updates.
TEST_F(AdaptMbr, TheAllAdaptersGroupOnLongTypes)
{
    cmd("set-network 0 ring_0 abcdefghijklmno");
    cmd("set-network 1 ring_1 zyxwvutsrqponml");
    const Ran r = isolated([&] {
        start("allAdapterMembership");
        std::vector<std::string> names = subscribed(2);
        EXPECT_EQ(names, (Calls{"allAdapterMembership_abcde_11_0", "allAdapterMembership_zyxwv_11_1"}));
        // Each rename of ring_1 drops its subscription and makes one of the next number.
        for (int i = 2; i < 14; ++i) {
            cmd("set-network 1 ring_1_" + std::to_string(i) + " zyxwvutsrqponml");
            cmd("update");
            next_event();
            ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
            const std::vector<std::string> reqs = requests();
            EXPECT_EQ(names_of(reqs, 140).size(), 1u) << i;
            for (const std::string &n : names_of(reqs, 139))
                names.push_back(n);
        }
        EXPECT_EQ(names.back(), "allAdapterMembership_zyxw_11_13");
        std::set<std::string> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), names.size());
        for (const std::string &n : names)
            EXPECT_LE(n.size(), 31u) << n;
        // Events reach the subscription of the newest name.
        group_calls();
        adapters(4, "10.0.1.3:0x7", "allAdapterMembership_zyxw_11_13");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(allAdapterMembership 3/1 (10.0.1.3))"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// An update: a renamed network is a new one (old subscription dropped, a new name); a
// network that moves to another number under its name keeps its subscription; events
// of a dropped subscription belong to nobody.
TEST_F(AdaptMbr, AConfigurationUpdateReEvaluatesTheNetworks)
{
    const Ran r = isolated([&] {
        start("enMembership");
        subscribed(2);
        group_calls();
        cmd("set-network 1 ring_1b ether");
        cmd("update");
        const std::string renamed = traced_event();
        ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
        std::vector<std::string> reqs = requests();
        EXPECT_EQ(names_of(reqs, 140), (Calls{"enMembership_ether_0_1"}));
        EXPECT_EQ(names_of(reqs, 139), (Calls{"enMembership_ether_0_2"}));
        EXPECT_NE(renamed.find("Unsubscribed from dead network [enMembership_ether_0_1]"), std::string::npos) << renamed;

        cmd("set-network 0 ring_x ether");
        cmd("set-network 2 ring_0 ether");
        cmd("set-adapter 18 10.0.2.1 2 eth2");
        cmd("update");
        const std::string moved = traced_event();
        EXPECT_NE(moved.find("Network number changed, new number is [2] old entry:"), std::string::npos) << moved;
        ASSERT_EQ(fake->cmd("wait-requests 1"), "ok");
        reqs = requests();
        EXPECT_EQ(names_of(reqs, 140), Calls{}) << "ring_0 keeps its subscription";
        EXPECT_EQ(names_of(reqs, 139), (Calls{"enMembership_ether_0_3"})) << "ring_x is new";

        adapters(4, "10.0.1.1", "enMembership_ether_0_1");
        EXPECT_NE(traced_event().find("Heartbeat event for non-existent group [enMembership_ether_0_1]."),
                  std::string::npos);
        adapters(4, "10.0.2.1:0x5", "enMembership_ether_0_0");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 1/1 (10.0.2.1))"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// A mixed network is followed by a group that has an adapter of its prefixes on it, and
// its events carry only those adapters.
TEST_F(AdaptMbr, AMixedNetworkCarriesOnlyTheGroupsAdapters)
{
    cmd("set-network 1 ring_1 mixed_media");
    cmd("set-adapter 49 10.0.1.3 1 tr1");
    const Ran r = isolated([&] {
        start("enMembership");
        EXPECT_EQ(subscribed(2), (Calls{"enMembership_ether_0_0", "enMembership_mixed_media_0_1"}));
        group_calls();
        adapters(4, "10.0.1.1:0x1,10.0.1.3:0x3", "enMembership_mixed_media_0_1");
        next_event();
        EXPECT_EQ(group_calls(), (Calls{"MetaGroupInsertDone(enMembership 1/1 (10.0.1.1))"}));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;

    cmd("set-adapter 17 10.0.1.1 1 tr1");
    cmd("set-adapter 33 10.0.1.2 1 tr1");
    const Ran none = isolated([&] {
        start("enMembership");
        EXPECT_EQ(subscribed(1), (Calls{"enMembership_ether_0_0"})) << "no eth adapter on the mixed network";
    });
    EXPECT_TRUE(none.exited(0)) << none.out;
}

// A group that gives up its link unsubscribes everything and frees its slot.
TEST_F(AdaptMbr, TheLinkGoesWithItsGroupsFailedInsertion)
{
    const Ran r = isolated([&] {
        SGroupAdaptMbr *g = start("enMembership");
        subscribed(2);
        g->SelfInsertedCallback(0, 0);
        EXPECT_EQ(g->GetPMAdaptMbr(), nullptr);
        EXPECT_EQ(subscribed(2, 140), (Calls{"enMembership_ether_0_0", "enMembership_ether_0_1"}));
        adapters(4, "10.0.0.1", "enMembership_ether_0_0");
        EXPECT_NE(traced_event().find("Heartbeat event for non-existent group"), std::string::npos);
        // A new group takes the freed slot.
        make_group("allAdapterMembership");
        EXPECT_EQ(subscribed(2).size(), 2u);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

} // namespace
