// The client library against the daemon's own client service (tpsv_client_harness, over
// the fixture configuration of client_fixture.h: node 1 of nodes 1-3, network 0 "ring_0"
// 10.0.0.0/24 in a stable group of all three led by 10.0.0.3, network 1 "ring_1"
// 10.0.1.0/24 with no group; adapter numbers 16 17 32 33 48 49). Every expected value
// is the fixture's, written here by hand. The segments come from tpsv_fake.py.
#include <arpa/inet.h>

#include <functional>
#include <memory>

#include "topoapi_test_util.h"

using namespace topotest;

namespace {

constexpr uint32_t kInstance = 0x40000123; // the fixture's instance words
// Kept at namespace scope because the structure is far too big for a comfortable stack frame.
// until() reads each event into it, so the checks on one event must come before the next until()
// call.
Hb_Group group;

// Runs the library against two children. The daemon peer owns the socket and answers requests, and
// the fake only supplies the shared memory segments for the same socket path. Tests give the
// daemon a command, then read what reaches the library.
class Harness : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // The harness gets no socket argument. It inherits HB_SERVER_SOCKET from this process, so
        // the base SetUp must have set it before the fork.
        daemon = std::make_unique<Peer>(std::vector<std::string>{harness()},
                                        std::vector<std::string>{"HB_LOGDIR=" + dir.path});
        ASSERT_EQ(daemon->answer(), "ready");
        // Started without listening, as the socket path already belongs to the daemon.
        segments = start_fake(false);
        ASSERT_EQ(segments->cmd("segments"), "ok");
        connect();
    }
    void TearDown() override
    {
        // The library lets go of its connection first, while both peers are still there to answer
        // their quit.
        reset_library();
        segments->cmd("quit");
        daemon->cmd("quit");
    }

    // The events until one of the bit comes (within seconds): its name; "" if none came.
    std::string until(Hb_Events wanted, double seconds = 10)
    {
        char name[32];
        // Events other than the wanted one are read and dropped, at most 20 of them. A test that
        // needs two events must therefore ask for them in the order they arrive.
        for (int i = 0; i < 20; ++i) {
            // The wait starts afresh for each read and counts whole seconds only: 1.5 waits 1, and
            // 0.5 does not wait at all.
            timeval t = {static_cast<time_t>(seconds), 0};
            Hb_Events e = 0;
            if (hb_get_event_message(&t, &e, name, &group) != Hb_Success) {
                // A timeout is an ordinary outcome, so a test can expect "" to show that no event
                // came. Any other error is recorded as a failure.
                if (hb_get_errno() == HB_E_TIMEOUT)
                    break;
                ADD_FAILURE() << "event read failed: " << hb_get_errno();
                return "";
            }
            // Compared as a whole value, not as a mask, so wanted must be a single event. On a
            // match the group still holds that event's contents.
            if (e == wanted)
                return name;
        }
        return "";
    }

    // Members of the derived class go before the base's temporary directory, so both children have
    // been waited for, or killed after 5 seconds, before the directory with the socket is removed.
    std::unique_ptr<Peer> daemon, segments;
};

TEST_F(Harness, TheConfigurationAnswersEveryQueryAndWalk)
{
    Hb_Node_Number node;
    int n;
    ASSERT_EQ(hb_get_my_node_number(&node), Hb_Success);
    EXPECT_EQ(node, 1);
    ASSERT_EQ(hb_get_number_of_configured_nodes(&n), Hb_Success);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(hb_get_number_of_configured_adapters(&n), Hb_Success);
    EXPECT_EQ(n, 6);
    ASSERT_EQ(hb_get_number_of_configured_networks(&n), Hb_Success);
    EXPECT_EQ(n, 16) << "the daemon's count, all its network records";
    ASSERT_EQ(hb_get_number_of_configured_adapters_in_node(2, &n), Hb_Success);
    EXPECT_EQ(n, 2);

    // The walks, with the cursors they leave.
    std::vector<std::pair<int, int>> walked;
    // A leftover value, to show that the first call sets the cursor itself.
    Hb_Cursor c = 99;
    for (Hb_Rc rc = hb_get_first_configured_node_number(&node, &c); rc == Hb_Success;
         rc = hb_get_next_configured_node_number(&node, &c))
        walked.push_back({node, c});
    EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 4}}));
    // The end of a walk is a failure with error 1, and it overwrites the output with the number
    // for none: -1 for a node, 0xFFFF for an adapter.
    EXPECT_EQ(hb_get_errno(), 1);
    EXPECT_EQ(node, -1);
    Hb_Adapter_Number a;
    walked.clear();
    for (Hb_Rc rc = hb_get_first_configured_adapter_in_node(2, &a, &c); rc == Hb_Success;
         rc = hb_get_next_configured_adapter_in_node(2, &a, &c))
        walked.push_back({a, c});
    // Inside a node the cursor is the next offset, not an adapter number: 32 is 2 x 16 + 0 and
    // leaves 1, 33 is 2 x 16 + 1 and leaves 2.
    EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{32, 1}, {33, 2}}));
    EXPECT_EQ(a, 0xFFFF);
    walked.clear();
    for (Hb_Rc rc = hb_get_first_configured_adapter_in_network(1, &a, &c); rc == Hb_Success;
         rc = hb_get_next_configured_adapter_in_network(1, &a, &c))
        walked.push_back({a, c});
    // Here the cursor is the next adapter number to look at: after 17 it is 18, and the walk
    // passes over everything up to 33, the next adapter of network 1.
    EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{17, 18}, {33, 34}, {49, 50}}));
    std::vector<int> all;
    for (Hb_Rc rc = hb_get_first_configured_adapter_number(&a, &c); rc == Hb_Success;
         rc = hb_get_next_configured_adapter_number(&a, &c))
        all.push_back(a);
    EXPECT_EQ(all, (std::vector<int>{16, 17, 32, 33, 48, 49}));
    Hb_Network_Number net;
    all.clear();
    for (Hb_Rc rc = hb_get_first_configured_network_number(&net, &c); rc == Hb_Success;
         rc = hb_get_next_configured_network_number(&net, &c))
        all.push_back(net);
    // The walk skips empty records, so it gives two networks where the count above is 16.
    EXPECT_EQ(all, (std::vector<int>{0, 1}));

    // Conversions.
    ASSERT_EQ(hb_get_adapter_number_by_node_number(2, 1, &a), Hb_Success);
    // Node 2, offset 1: 2 x 16 + 1 = 33. The next call goes the other way, 49 / 16 = 3.
    EXPECT_EQ(a, 33);
    ASSERT_EQ(hb_get_node_number_by_adapter_number(49, &node), Hb_Success);
    EXPECT_EQ(node, 3);
    ASSERT_EQ(hb_get_adapter_number_by_address(ip("10.0.1.2"), &a), Hb_Success);
    EXPECT_EQ(a, 33);
    Hb_IP_address address;
    ASSERT_EQ(hb_get_adapter_address_by_number(48, &address), Hb_Success);
    EXPECT_EQ(address, ip("10.0.0.3"));
    char text[48];
    ASSERT_EQ(hb_get_adapter_type_by_number(17, text), Hb_Success);
    EXPECT_STREQ(text, "eth1");
    ASSERT_EQ(hb_get_network_number_by_name("ring_1", &net), Hb_Success);
    EXPECT_EQ(net, 1);
    ASSERT_EQ(hb_get_network_name_by_number(0, text), Hb_Success);
    EXPECT_STREQ(text, "ring_0");
    ASSERT_EQ(hb_get_network_type_by_number(1, text), Hb_Success);
    EXPECT_STREQ(text, "ip");
    ASSERT_EQ(hb_get_network_type_by_number(5, text), Hb_Success) << "an empty type of a valid number";
    EXPECT_STREQ(text, "");

    // What each refuses, in the order of its checks.
    struct Case {
        const char *call;
        std::function<Hb_Rc()> fn;
        int error;
    };
    // Range is checked before configuration: a number past the table gives 4, while a valid one
    // with nothing behind it gives 7, 8 or 9 by what is missing. Node 4 shows that the call
    // matters too: 7 when an adapter is looked up, 9 when its adapters are walked.
    const Case cases[] = {
        {"by node number, node past the table", [&] { return hb_get_adapter_number_by_node_number(2049, 0, &a); }, 4},
        {"by node number, offset 16", [&] { return hb_get_adapter_number_by_node_number(1, 16, &a); }, 4},
        {"by node number, node 4 has no adapter", [&] { return hb_get_adapter_number_by_node_number(4, 0, &a); }, 7},
        {"node of adapter 2049 x 16", [&] { return hb_get_node_number_by_adapter_number(32784, &node); }, 4},
        {"node of the empty slot 64", [&] { return hb_get_node_number_by_adapter_number(64, &node); }, 7},
        {"by address, no adapter's", [&] { return hb_get_adapter_number_by_address(ip("10.9.9.9"), &a); }, 7},
        {"network by an unknown name", [&] { return hb_get_network_number_by_name("ring_9", &net); }, 8},
        {"name of network 16", [&] { return hb_get_network_name_by_number(16, text); }, 4},
        {"name of the empty network 5", [&] { return hb_get_network_name_by_number(5, text); }, 8},
        {"adapters of node 5", [&] { return hb_get_number_of_configured_adapters_in_node(5, &n); }, 9},
        {"adapters of node -1", [&] { return hb_get_number_of_configured_adapters_in_node(-1, &n); }, 4},
        {"walk of node 4", [&] { return hb_get_first_configured_adapter_in_node(4, &a, &c); }, 9},
        {"walk of network 2", [&] { return hb_get_first_configured_adapter_in_network(2, &a, &c); }, 8},
        {"walk of network 16", [&] { return hb_get_first_configured_adapter_in_network(16, &a, &c); }, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.call);
        EXPECT_EQ(k.fn(), Hb_Failure);
        EXPECT_EQ(hb_get_errno(), k.error);
    }
    // Repeated outside the table because its lambdas all write to the same variables. Only a check
    // right after the call shows that a failed lookup stores the number for none.
    EXPECT_EQ(hb_get_adapter_number_by_address(ip("10.9.9.9"), &a), Hb_Failure);
    EXPECT_EQ(a, 0xFFFF);
    EXPECT_EQ(hb_get_network_number_by_name("ring_9", &net), Hb_Failure);
    EXPECT_EQ(net, -1);
}

TEST_F(Harness, SubscribersGetTheServicesEventsDecoded)
{
    Hb_Subscription_Group sg;
    ASSERT_EQ(hb_add_all_adapters_to_subscription_group(&sg), Hb_Success);
    ASSERT_EQ(hb_subscribe("adapters", &sg, Hb_All_Events), Hb_Success);
    // The service's first words: the configuration, then the groups now.
    EXPECT_EQ(until(Hb_Config_Update), "Hb_Config_Group");
    // Must follow the wait for the configuration, since until() would have dropped that event
    // while looking for this one.
    ASSERT_EQ(until(Hb_New_Group), "adapters");
    Hb_Group_Identifier gid;
    ASSERT_EQ(hb_get_group_id(&group, &gid), Hb_Success);
    EXPECT_EQ(gid.Hb_adapter_number, 48) << "led by 10.0.0.3";
    EXPECT_EQ(gid.Hb_incarnation, 0x40000456u);
    Hb_Adapter_Identifier leader;
    ASSERT_EQ(hb_get_group_leader_id(&group, &leader), Hb_Success);
    EXPECT_EQ(leader.Hb_incarnation, kInstance);
    Hb_Group_Status status;
    ASSERT_EQ(hb_get_group_status(&group, &status), Hb_Success);
    EXPECT_EQ(status, Hb_Group_Stable);
    std::vector<int> members;
    Hb_Adapter_Identifier id;
    for (Hb_Rc rc = hb_get_first_adapter(&group, &id); rc == Hb_Success; rc = hb_get_next_adapter(&group, &id))
        members.push_back(id.Hb_adapter_number);
    // All six adapters are subscribed, but those of network 1 are in no group and so do not
    // appear.
    EXPECT_EQ(members, (std::vector<int>{16, 32, 48}));

    ASSERT_EQ(daemon->cmd("death 10.0.0.2"), "ok");
    ASSERT_EQ(until(Hb_Death), "adapters");
    EXPECT_TRUE(hb_is_adapter_in_group(&group, 32));
    EXPECT_FALSE(hb_is_adapter_in_group(&group, 16));
    ASSERT_EQ(hb_get_first_adapter(&group, &id), Hb_Success);
    EXPECT_EQ(id.Hb_adapter_number, 32);
    EXPECT_EQ(id.Hb_incarnation, kInstance);
    EXPECT_EQ(id.Hb_died_because_removed, Hb_False);
    // A death carries neither a group status nor, here, a failure identifier, and both calls say
    // so with error 3. Asking an adapter group for nodes is a different mistake, error 5.
    EXPECT_EQ(hb_get_group_status(&group, &status), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 3);
    char ffdc[43];
    EXPECT_EQ(hb_get_FFDC_id(&group, ffdc), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 3);
    Hb_Node_Number node;
    EXPECT_EQ(hb_get_first_node(&group, &node), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 5);

    // Every node: the groups now, then a death of node 3.
    Hb_Subscription_Group nodes;
    ASSERT_EQ(hb_add_all_nodes_to_subscription_group(&nodes), Hb_Success);
    ASSERT_EQ(hb_subscribe("nodes", &nodes, Hb_All_Events), Hb_Success);
    ASSERT_EQ(until(Hb_New_Group), "nodes");
    EXPECT_EQ(group.Hb_group_type, Hb_Node_Group);
    EXPECT_EQ(group.Hb_membership_grp_union.Hb_node_membership_grp.Hb_num_nodes, 3);
    ASSERT_EQ(daemon->cmd("nodes 1 3"), "ok");
    ASSERT_EQ(until(Hb_Death), "nodes");
    ASSERT_EQ(hb_get_first_node(&group, &node), Hb_Success);
    EXPECT_EQ(node, 3);
    EXPECT_EQ(hb_get_next_node(&group, &node), Hb_Failure);
    EXPECT_EQ(node, -1);
    EXPECT_TRUE(hb_is_node_in_group(&group, 3));
    // False alone could mean "not a member". The error 5 tells that the group is of the wrong kind
    // for the question.
    EXPECT_FALSE(hb_is_adapter_in_group(&group, 48));
    EXPECT_EQ(hb_get_errno(), 5);

    // The daemon-wide events.
    ASSERT_EQ(daemon->cmd("ffdc ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"), "ok");
    // Daemon-wide events come under a fixed name instead of a subscription's. The call that failed
    // with 3 on the adapter death now finds an identifier.
    ASSERT_EQ(until(Hb_FFDC_Event), "Hb_FFDC_Group");
    ASSERT_EQ(hb_get_FFDC_id(&group, ffdc), Hb_Success);
    EXPECT_STREQ(ffdc, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    ASSERT_EQ(daemon->cmd("config"), "ok");
    EXPECT_EQ(until(Hb_Config_Update), "Hb_Config_Group");

    // Unsubscribed, the adapter deaths stop. (A request answered after it: the service
    // takes a connection's requests in order, so it has taken the unsubscription.)
    ASSERT_EQ(hb_unsubscribe("adapters"), Hb_Success);
    Hb_Source_Route r;
    uint16_t hops;
    ASSERT_EQ(hb_get_route(1, &r, &hops), Hb_Success);
    ASSERT_EQ(daemon->cmd("death 10.0.0.3"), "ok");
    // The "nodes" subscription is still in force, so this also shows that one adapter's death is
    // not reported as a node's.
    EXPECT_EQ(until(Hb_Death, 1), "");
}

TEST_F(Harness, RoutesAndAdapterRequestsReachTheService)
{
    Hb_Source_Route r;
    uint16_t hops = 0;
    // The fixture routes only this node (to itself, one hop).
    ASSERT_EQ(hb_get_route(1, &r, &hops), Hb_Success) << hb_get_errno();
    EXPECT_EQ(hops, 1);
    EXPECT_EQ(r.address[0], ip("10.0.0.1"));
    EXPECT_EQ(hb_get_route(2, &r, &hops), Hb_Failure);
    // Node 2 is configured but has no route, hence 6. Node 4 below fails earlier, with 9.
    EXPECT_EQ(hb_get_errno(), 6);
    EXPECT_EQ(hb_get_route(4, &r, &hops), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 9) << "not configured: not asked";

    // Disabling network 0's adapter (offset 0) reaches the service's switch.
    EXPECT_NE(daemon->cmd("state 0").find("enabled=1"), std::string::npos);
    // Success means only that the request was sent, as no reply comes back. The effect has to be
    // looked for in the daemon's state.
    ASSERT_EQ(hb_disable_adapter(16), Hb_Success);
    bool disabled = false;
    // Up to 3000 looks with 20 ms between them, so at least a minute before giving up, and no
    // delay once the switch has changed.
    for (int i = 0; i < 3000 && !disabled; ++i) {
        disabled = daemon->cmd("state 0").find("enabled=0") != std::string::npos;
        if (!disabled)
            usleep(20000);
    }
    EXPECT_TRUE(disabled);
}

} // namespace
