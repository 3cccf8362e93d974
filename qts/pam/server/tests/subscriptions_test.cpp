// Subscriptions and events against the fixture configuration, the records taken from
// the capture of the packet layer's double and read by hand offsets: who gets which
// event with which body, the events that are refused, the reserved configuration name,
// and that a client's end leaves no interest and no block behind.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_mem.h>

#include <algorithm>

#include "client_fixture.h"
#include "client_records.h"

using tpsvfix::adapter_address;
using tpsvfix::id_of;

namespace {

// Each test subscribes clients, sends an event and reads back what was sent. subscribe() makes the
// interest, ids() the adapter list the event is about, and of() picks one client's records from
// those that tpsvrec::taken() returns. Taking also empties the capture, so a second call returns
// just what was sent since the first.
class Subs : public ::testing::Test {
protected:
    void SetUp() override { tpsvfix::reset(); }
    void TearDown() override { tpsvfix::reset(); }

    // Returns the client, a new one unless c is given, so that several named subscriptions can
    // hang on one client. An adapter's member number is 16 x node + network, so 33 is network 1 of
    // node 2; a node's is its own number.
    mon_client_entry *subscribe(int type, unsigned events, const char *name, std::initializer_list<int> members = {},
                                mon_client_entry *c = nullptr)
    {
        if (c == nullptr)
            c = tpsvrec::new_client();
        // Zeroing clears the member bits and also supplies the end of the name: strncpy() may fill
        // all but the last byte without writing a terminator.
        Hb_Subscription_Group g = {};
        g.Hb_subscription_type = type;
        g.Hb_events = events;
        strncpy(g.Hb_name, name, sizeof g.Hb_name - 1);
        // Bits count from the high end of each byte: 33 sets 0x80 >> 1 = 0x40 in byte 4.
        for (int n : members)
            g.Hb_adapter_list[n / 8] |= static_cast<unsigned char>(0x80 >> (n % 8));
        // Unsubscribing first makes a call with a name already in use replace that subscription.
        // The test of the reserved name depends on this order.
        handle_unsubscribe(c, g.Hb_name);
        handle_subscribe(c, g);
        return c;
    }

    static GSid_array ids(std::initializer_list<GSid_t> list)
    {
        GSid_array a;
        clear_GSid_array(a);
        for (const GSid_t &i : list)
            add_id_to_GSid_array(a, i);
        return a;
    }

    static std::vector<tpsvrec::Record> of(const std::vector<tpsvrec::Record> &all, mon_client_entry *c)
    {
        std::vector<tpsvrec::Record> v;
        for (const auto &r : all)
            if (r.client == c)
                v.push_back(r);
        return v;
    }
};

TEST_F(Subs, WhoGetsAnAdapterEvent)
{
    mon_client_entry *all = subscribe(Hb_All_Adapters_Subscription, Hb_Death | Hb_Join, "all");
    // A network is named by the adapter that stands for it, this node's: 16 and 17.
    mon_client_entry *net0 = subscribe(Hb_Network_Subscription, Hb_Death, "net0", {16});
    mon_client_entry *net1 = subscribe(Hb_Network_Subscription, Hb_Death, "net1", {17});
    mon_client_entry *one = subscribe(Hb_Adapter_Subscription, Hb_Join, "one", {33}); // node 2's eth1
    // Drops the records that subscribing itself produced, so the counts below are those of the
    // event alone.
    tpsvrec::taken();

    // A death on network 1 of nodes 2 and 3.
    GSid_array dead = ids({id_of(2, 1), id_of(3, 1)});
    // The last argument is the network of the event. The call without it further down reaches the
    // subscriber of network 0 and not that of network 1.
    send_adapter_mon_messages(Hb_Death, &dead, 1);
    const auto got = tpsvrec::taken();
    ASSERT_EQ(of(got, all).size(), 1u);
    EXPECT_EQ(tpsvrec::addresses(of(got, all)[0].body),
              (std::vector<uint32_t>{adapter_address(2, 1), adapter_address(3, 1)}));
    EXPECT_EQ(of(got, net0).size(), 0u); // another network
    ASSERT_EQ(of(got, net1).size(), 1u);
    EXPECT_EQ(of(got, net1)[0].kind, HB_ADAPTER_DEATH);
    EXPECT_EQ(of(got, one).size(), 0u); // wants joins only
    EXPECT_EQ(CurAdap, 0); // restored
    GSid_array dead0 = ids({id_of(2, 0)});
    send_adapter_mon_messages(Hb_Death, &dead0);
    const auto got0 = tpsvrec::taken();
    EXPECT_EQ(of(got0, net0).size(), 1u);
    EXPECT_EQ(of(got0, net1).size(), 0u);
    EXPECT_EQ(of(got0, all).size(), 1u);

    GSid_array joined = ids({id_of(1, 1), id_of(2, 1)});
    send_adapter_mon_messages(Hb_Join, &joined, 1);
    const auto j = tpsvrec::taken();
    ASSERT_EQ(of(j, one).size(), 1u);
    EXPECT_EQ(of(j, one)[0].kind, HB_ADAPTER_JOIN);
    EXPECT_EQ(tpsvrec::addresses(of(j, one)[0].body), std::vector<uint32_t>{adapter_address(2, 1)});
    // 104 is the size of a record without a body, as the failure identifiers show below; the
    // adapter list adds 8204.
    EXPECT_EQ(of(j, one)[0].size, 104u + 8204u);
}

TEST_F(Subs, ANewGroupCarriesItsLeaderAndTheWholeGroup)
{
    mon_client_entry *one = subscribe(Hb_Adapter_Subscription, Hb_New_Group, "one", {48});
    // Subscribing to an adapter of an enabled group gives that group at once.
    auto got = tpsvrec::taken();
    // The first record is the configuration that a new client gets unasked, the second the group.
    ASSERT_EQ(of(got, one).size(), 2u);
    EXPECT_EQ(got[1].kind, HB_ADAPTER_NEW_GROUP);
    EXPECT_EQ(got[1].leader[0], adapter_address(3, 0));
    EXPECT_EQ(got[1].group[1], 0x40000456u);
    GSid_array group = am_group[0].my_group;
    send_adapter_mon_messages(Hb_New_Group, &group);
    got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tpsvrec::addresses(got[0].body),
              (std::vector<uint32_t>{adapter_address(1, 0), adapter_address(2, 0), adapter_address(3, 0)}));
    EXPECT_EQ(got[0].leader[0], adapter_address(3, 0));
    EXPECT_EQ(got[0].group[0], adapter_address(3, 0)); // the group id of the network it leads
}

TEST_F(Subs, EventsThatCannotBeSentAreNot)
{
    subscribe(Hb_All_Adapters_Subscription, Hb_All_Events, "all");
    subscribe(Hb_All_Nodes_Subscription, Hb_All_Events, "nodes");
    tpsvrec::taken();
    GSid_array some = ids({id_of(2, 0)});
    Hb_Boolean flags[TPSV_MAX_NODES] = {};
    flags[2] = Hb_True;
    // An event must be exactly one kind that this call can send. These are no event, all three
    // bits, two bits together, the configuration update and an undefined bit. Both clients asked
    // for all events, so silence here means a refusal and not a lack of interest.
    for (int event : {static_cast<int>(Hb_No_Event), static_cast<int>(Hb_All_Events), 3, 128, 8}) {
        send_adapter_mon_messages(event, &some);
        send_node_mon_messages(event, flags, nullptr);
        EXPECT_TRUE(tpsvrec::taken().empty()) << event;
    }
}

TEST_F(Subs, NodeEvents)
{
    mon_client_entry *some = subscribe(Hb_Node_Subscription, Hb_Death | Hb_New_Group, "some", {2, 3, 9});
    mon_client_entry *all = subscribe(Hb_All_Nodes_Subscription, Hb_Death, "all");
    auto got = tpsvrec::taken();
    // A node subscription that wants new groups gets the reachable set once.
    ASSERT_EQ(of(got, some).size(), 2u);
    EXPECT_EQ(of(got, some)[1].kind, HB_NODE_NEW_GROUP);
    // A new group is not narrowed to the members asked for: node 1 is in it although the
    // subscription names 2, 3 and 9.
    EXPECT_EQ(tpsvrec::nodes(of(got, some)[1].body), (std::vector<int>{1, 2, 3}));
    Hb_Boolean flags[TPSV_MAX_NODES] = {};
    flags[3] = flags[9] = flags[1] = Hb_True;
    char ffdc[43] = "ffdc-of-a-node-death-------------------42c";
    nodeMembershipStatus = Hb_Group_Unstable;
    send_node_mon_messages(Hb_Death, flags, &ffdc);
    got = tpsvrec::taken();
    const auto mine = of(got, some);
    ASSERT_EQ(mine.size(), 1u);
    const auto &r = mine[0];
    EXPECT_EQ(r.kind, HB_NODE_DEATH);
    EXPECT_EQ(tpsvrec::nodes(r.body), std::vector<int>{3}); // 9 is not defined, 1 not asked for
    EXPECT_EQ(r.status, Hb_Group_Unstable);
    EXPECT_EQ(r.ffdc_id, std::string(ffdc));
    EXPECT_EQ(r.size, 104u + 8196u);
    ASSERT_EQ(of(got, all).size(), 1u);
    // A subscription to all nodes gets the flags as they were passed, node 9 included although it
    // is not defined.
    EXPECT_EQ(tpsvrec::nodes(of(got, all)[0].body), (std::vector<int>{1, 3, 9}));
}

TEST_F(Subs, TheReservedNameAndTheUnknownType)
{
    mon_client_entry *c = subscribe(Hb_Empty_Subscription, Hb_Death, "empty");
    EXPECT_NE(find_subscription_entry(c->first_subscription, "empty"), nullptr); // kept, without interests
    GSid_array some = ids({id_of(2, 0)});
    tpsvrec::taken();
    send_adapter_mon_messages(Hb_Death, &some);
    EXPECT_TRUE(tpsvrec::taken().empty());
    // Subscribing under the reserved name removes the configuration subscription, which
    // comes back at once (the configuration again), and then the name is taken.
    subscribe(Hb_All_Adapters_Subscription, Hb_Death, HB_CONFIG_GROUP, {}, c);
    const auto got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, HB_CONFIGURATION_UPDATE);
    int count = 0;
    // Adds 1 for each entry under the reserved name: 0 would mean that the configuration
    // subscription was lost, 2 that the new one was added beside it.
    for (mon_subscription_entry *s = c->first_subscription; s != nullptr; s = s->next_subscription)
        count += strcmp(s->subscription_name, HB_CONFIG_GROUP) == 0;
    EXPECT_EQ(count, 1);
}

TEST_F(Subs, AClientsEndLeavesNothingBehind)
{
    // Counted before the client exists, so that its own block, its subscriptions and their
    // interests must all be freed to come back to this number.
    const int before = memchunks.load();
    mon_client_entry *c = subscribe(Hb_Adapter_Subscription, Hb_All_Events, "a", {16, 17, 32, 33, 48, 49});
    subscribe(Hb_Node_Subscription, Hb_All_Events, "n", {1, 2, 3}, c);
    subscribe(Hb_Network_Subscription, Hb_All_Events, "net", {16}, c);
    subscribe(Hb_All_Nodes_Subscription, Hb_All_Events, "alln", {}, c);
    subscribe(Hb_All_Adapters_Subscription, Hb_All_Events, "alla", {}, c);
    tpsvrec::taken();
    EXPECT_GT(memchunks.load(), before);
    // Makes the deletion start the simulated death checked at the end. The notes are cleared next,
    // so the one found there can come from the deletion alone.
    c->important_client = Hb_True;
    tpsv_doubles::clear();
    delete_client_entry(c);
    EXPECT_EQ(memchunks.load(), before);
    // The block count alone would not show a list that still points to a freed interest, which the
    // next event would follow.
    for (unsigned k = 0; k < mon_adapters.size_of_mon_adapters(); ++k)
        EXPECT_EQ(mon_adapters[static_cast<unsigned short>(k)].first_interest, nullptr) << k;
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        ASSERT_EQ(mon_nodes[n].first_interest, nullptr) << n;
    EXPECT_EQ(mon_entire_net[0].first_interest, nullptr);
    EXPECT_EQ(mon_all_nodes.first_interest, nullptr);
    EXPECT_EQ(mon_all_adapters.first_interest, nullptr);
    EXPECT_EQ(mon_config_update, nullptr);
    // It had asked for a simulated death: its end starts one.
    EXPECT_EQ(tpsv_doubles::notes_of("execute_simulate_death").size(), 1u);
}

TEST_F(Subs, FailureIdentifiersGoToEveryConfigurationSubscription)
{
    // Neither client asks for the configuration, yet both hold that subscription and so get one
    // record each under its name.
    mon_client_entry *a = subscribe(Hb_All_Nodes_Subscription, Hb_Death, "x");
    mon_client_entry *b = subscribe(Hb_Adapter_Subscription, Hb_Death, "y", {16});
    tpsvrec::taken();
    char id[43] = "an-identifier-of-forty-two-characters-0042";
    send_FFDC_id_messages(&id);
    auto got = tpsvrec::taken();
    ASSERT_EQ(got.size(), 2u);
    for (const auto &r : got) {
        EXPECT_EQ(r.kind, HB_FFDC_ID);
        EXPECT_EQ(r.name, HB_CONFIG_GROUP);
        EXPECT_EQ(r.ffdc_id, std::string(id));
        EXPECT_EQ(r.size, 104u);
    }
    // The order of the clients is left open, so both are searched for; with two records in all,
    // finding both means one each.
    EXPECT_NE(std::find_if(got.begin(), got.end(), [&](auto &r) { return r.client == a; }), got.end());
    EXPECT_NE(std::find_if(got.begin(), got.end(), [&](auto &r) { return r.client == b; }), got.end());
}

TEST(Names, ForLogLines)
{
    char b[96];
    // Set bits are listed by name, so 129 = 1 + 128 gives two names, while 0 and 7 have names of
    // their own and 8 matches no known bit.
    const struct {
        int events;
        const char *name;
    } events[] = {
        {0, "Hb_No_Event"},
        {7, "Hb_All_Events"},
        {1, "Hb_Death"},
        {6, "Hb_Join, Hb_New_Group"},
        {129, "Hb_Death, Hb_Config_Update"},
        {8, "== (Oops! Unknown Event Type) =="},
    };
    for (const auto &e : events)
        EXPECT_STREQ(get_event_type(b, e.events), e.name) << e.events;
    EXPECT_STREQ(get_subscription_type(b, 5), "Hb_Network_Subscription");
    EXPECT_STREQ(get_subscription_type(b, 6), "== (Oops! Unknown Subscription Type(6)) ==");
    // The leading space belongs to the expected text.
    EXPECT_STREQ(get_mon_msg_type(b, 144), " HB_CONFIGURE_ADAPTER");
    EXPECT_STREQ(get_mon_msg_type(b, 151), "HB_DAEMON_ROUTING_REQUEST");
    EXPECT_STREQ(get_mon_msg_type(b, 152), "== (Oops! Unknown Message Type) ==");
    EXPECT_STREQ(get_mon_msg_type(b, 130), "== (Oops! Unknown Message Type) ==");
}

} // namespace
