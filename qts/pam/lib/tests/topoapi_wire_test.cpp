// The client library on the wire, against tpsv_fake.py: the bytes of its requests (read
// back as the fake recorded them, some also through Perl's unpack), replies that come
// behind events, and a peer that sends what tpsvd never would: oversize frames,
// malformed bodies, unknown addresses, a socket that is not root's, descriptors past
// FD_SETSIZE. Expected values are worked by hand from the formats.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "topoapi_test_util.h"

using namespace topotest;

namespace {

struct Request {
    int kind = 0, len = 0, size = 0, pid = 0;
    std::string hex;  // the whole record
    std::string bytes;

    int32_t word(size_t offset) const
    {
        int32_t v = 0;
        memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
};

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The peak resident set of this process, in kB.
long peak_rss_kb()
{
    std::ifstream in("/proc/self/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("VmHWM:", 0) == 0)
            return std::stol(l.substr(6));
    return -1;
}

class Wire : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        fake = start_fake();
        ASSERT_EQ(fake->cmd("segments"), "ok");
        // Node 5 and adapter 9 (node 0, offset 9) beside the fixture's nodes 1-3.
        ASSERT_EQ(fake->cmd("set-adapter 80 10.0.0.5 0 eth0"), "ok");
        ASSERT_EQ(fake->cmd("set-adapter 9 10.0.9.9 9 eth9"), "ok");
    }
    void TearDown() override
    {
        reset_library();
        fake->cmd("quit");
    }

    // Initialises the library and forgets its configuration request.
    void connect()
    {
        ClientTest::connect();
        ASSERT_EQ(fake->cmd("wait-requests 1"), "ok");
        requests();
    }

    std::vector<Request> requests(int at_least = 0)
    {
        if (at_least > 0) {
            EXPECT_EQ(fake->cmd("wait-requests " + std::to_string(at_least)), "ok");
        }
        std::vector<Request> out;
        const std::string a = fake->cmd("requests");
        const int n = a.rfind("ok ", 0) == 0 ? std::stoi(a.substr(3)) : 0;
        for (int i = 0; i < n; ++i) {
            std::istringstream in(fake->line(60));
            std::string word;
            Request r;
            in >> word;
            while (in >> word) {
                const size_t eq = word.find('=');
                const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
                if (key == "kind")
                    r.kind = std::stoi(value);
                else if (key == "len")
                    r.len = std::stoi(value);
                else if (key == "size")
                    r.size = std::stoi(value);
                else if (key == "pid")
                    r.pid = std::stoi(value);
                else if (key == "record")
                    r.hex = value, r.bytes = unhex(value);
            }
            out.push_back(r);
        }
        return out;
    }

    // The next event, or the error number (negated) of the failure.
    int next_event(Hb_Group &g, char *name, double seconds = 5)
    {
        timeval t = {static_cast<time_t>(seconds), static_cast<suseconds_t>((seconds - static_cast<long>(seconds)) * 1e6)};
        Hb_Events e = -1;
        return hb_get_event_message(&t, &e, name, &g) == Hb_Success ? e : -hb_get_errno();
    }

    std::unique_ptr<Peer> fake;
};

// Hb_Group is 131 KB: one for the whole program.
Hb_Group group;

TEST_F(Wire, NumbersInLenGoAsThatManyZeroBytesAndRefusedArgumentsSendNothing)
{
    connect();
    struct Case {
        const char *call;
        Hb_Rc (*fn)(int);
        int arg, error; // error 0: sent
        int kind, size;
    };
    const Case cases[] = {
        {"hb_node_is_down(5)", [](int n) { return hb_node_is_down(static_cast<Hb_Node_Number>(n)); }, 5, 0, 134, 81},
        {"hb_node_may_be_down(2)", [](int n) { return hb_node_may_be_down(static_cast<Hb_Node_Number>(n)); }, 2, 0, 133,
         78},
        {"hb_adapter_is_down(48)", [](int a) { return hb_adapter_is_down(static_cast<Hb_Adapter_Number>(a)); }, 48, 0,
         136, 124},
        {"hb_adapter_may_be_down(80)", [](int a) { return hb_adapter_may_be_down(static_cast<Hb_Adapter_Number>(a)); },
         80, 0, 135, 156},
        // node 4 is valid but has no adapter; 2049 is past the table
        {"hb_node_is_down(4)", [](int n) { return hb_node_is_down(static_cast<Hb_Node_Number>(n)); }, 4, 9, 0, 0},
        {"hb_node_is_down(2049)", [](int n) { return hb_node_is_down(static_cast<Hb_Node_Number>(n)); }, 2049, 4, 0, 0},
        {"hb_adapter_is_down(18)", [](int a) { return hb_adapter_is_down(static_cast<Hb_Adapter_Number>(a)); }, 18, 7,
         0, 0},
        // another node's adapter, an unconfigured slot of this node's
        {"hb_enable_adapter(33)", [](int a) { return hb_enable_adapter(static_cast<Hb_Adapter_Number>(a)); }, 33, 4, 0,
         0},
        {"hb_disable_adapter(18)", [](int a) { return hb_disable_adapter(static_cast<Hb_Adapter_Number>(a)); }, 18, 7, 0,
         0},
        {"hb_enable_adapter(17)", [](int a) { return hb_enable_adapter(static_cast<Hb_Adapter_Number>(a)); }, 17, 0, 137,
         78},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        const Hb_Rc rc = c.fn(c.arg);
        if (c.error != 0) {
            EXPECT_EQ(rc, Hb_Failure);
            EXPECT_EQ(hb_get_errno(), c.error);
            continue;
        }
        ASSERT_EQ(rc, Hb_Success) << hb_get_errno();
        const std::vector<Request> r = requests(1);
        ASSERT_EQ(r.size(), 1u) << "only this request, nothing of the refused ones before it";
        EXPECT_EQ(r[0].kind, c.kind);
        EXPECT_EQ(r[0].size, c.size);
        EXPECT_EQ(r[0].pid, getpid());
    }
    // The first case once more, read by Perl's unpack: the frame's bytes, kind at 8, len
    // at 12, the pid at 64, and zeros after the header.
    ASSERT_EQ(hb_node_is_down(5), Hb_Success);
    const Request r = requests(1).at(0);
    const std::string perl = run("perl -e '$b = pack \"H*\", shift; my @w = unpack \"x8 l< l< x48 l<\", $b; "
                                 "printf \"%d %d %d %d %s\", length $b, @w, (substr($b, 76) eq \"\\0\" x 5 ? \"zeros\" : \"?\")' " +
                                 r.hex);
    EXPECT_EQ(perl, "81 134 5 " + std::to_string(getpid()) + " zeros");
    // The network number of enable is the adapter's (offset 1), a 2-byte body.
    ASSERT_EQ(hb_enable_adapter(17), Hb_Success);
    const Request e = requests(1).at(0);
    EXPECT_EQ(e.len, 2);
    EXPECT_EQ(e.bytes.substr(76, 2), std::string("\x01\x00", 2));
}

TEST_F(Wire, SubscriptionGroupsGoWholeWithTheAllTypesTheNameCutAndTheirBits)
{
    connect();
    Hb_Subscription_Group sg;
    ASSERT_EQ(hb_empty_subscription_group(&sg), Hb_Success);
    ASSERT_EQ(hb_add_all_nodes_to_subscription_group(&sg), Hb_Success);
    ASSERT_EQ(hb_subscribe("all nodes", &sg, Hb_All_Events), Hb_Success);
    Request r = requests(1).at(0);
    EXPECT_EQ(r.kind, 139);
    EXPECT_EQ(r.len, 4148);
    EXPECT_EQ(r.size, 76 + 4148);
    EXPECT_EQ(r.word(76), Hb_All_Nodes_Subscription) << "every node goes as the all-nodes type";
    EXPECT_EQ(sg.Hb_subscription_type, Hb_Node_Subscription) << "the caller's group keeps its type";
    EXPECT_EQ(r.word(76 + 8), Hb_All_Events);
    // nodes 0 (adapter 9), 1, 2, 3, 5: byte 0 = 0b11110100
    EXPECT_EQ(static_cast<unsigned char>(r.bytes[76 + 48]), 0xF4);

    ASSERT_EQ(hb_remove_node_from_subscription_group(&sg, 2), Hb_Success);
    ASSERT_EQ(hb_subscribe("some nodes", &sg, Hb_Death), Hb_Success);
    r = requests(1).at(0);
    EXPECT_EQ(r.word(76), Hb_Node_Subscription);
    EXPECT_EQ(r.word(76 + 44), 4);

    // Adapter 9 alone: byte 1, bit 0x40; a name of 40 characters as its first 31.
    ASSERT_EQ(hb_empty_subscription_group(&sg), Hb_Success);
    ASSERT_EQ(hb_add_adapter_to_subscription_group(&sg, 9), Hb_Success);
    ASSERT_EQ(hb_add_adapter_to_subscription_group(&sg, 9), Hb_Success);
    EXPECT_EQ(sg.Hb_num_adapters, 1) << "added twice, counted once";
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_EQ(hb_subscribe(forty.c_str(), &sg, 0), Hb_Success);
    r = requests(1).at(0);
    EXPECT_EQ(r.word(76), Hb_Adapter_Subscription);
    EXPECT_EQ(static_cast<unsigned char>(r.bytes[76 + 48 + 1]), 0x40);
    EXPECT_EQ(static_cast<unsigned char>(r.bytes[76 + 48]), 0);
    EXPECT_EQ(r.bytes.substr(76 + 12, 32), forty.substr(0, 31) + std::string(1, '\0'));

    // An adapter taken out of an empty group makes it an adapter group of none.
    Hb_Subscription_Group none;
    hb_empty_subscription_group(&none);
    ASSERT_EQ(hb_remove_adapter_from_subscription_group(&none, 16), Hb_Success);
    EXPECT_EQ(none.Hb_subscription_type, Hb_Adapter_Subscription);
    EXPECT_EQ(none.Hb_num_adapters, 0);

    // Refused before anything is sent: events past the membership bits, an empty group,
    // a second network in a network group, a node in an adapter group.
    EXPECT_EQ(hb_subscribe("x", &sg, 8), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 4);
    Hb_Subscription_Group empty;
    hb_empty_subscription_group(&empty);
    EXPECT_EQ(hb_subscribe("x", &empty, 1), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 11);
    EXPECT_EQ(hb_add_node_to_subscription_group(&sg, 1), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 11);
    Hb_Subscription_Group net;
    hb_empty_subscription_group(&net);
    ASSERT_EQ(hb_add_network_to_subscription_group(&net, 0), Hb_Success);
    EXPECT_EQ(net.Hb_num_adapters, 4) << "16 32 48 80";
    EXPECT_EQ(hb_add_network_to_subscription_group(&net, 1), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 11);
    EXPECT_EQ(requests().size(), 0u);

    // Unsubscribing sends the name (cut likewise) and its NUL.
    ASSERT_EQ(hb_unsubscribe(forty.c_str()), Hb_Success);
    r = requests(1).at(0);
    EXPECT_EQ(r.kind, 140);
    EXPECT_EQ(r.len, 32);
    EXPECT_EQ(r.bytes.substr(76), forty.substr(0, 31) + std::string(1, '\0'));
}

TEST_F(Wire, DaemonRoutingSortsTheNodesAndRefusesBadListsAndTooMuchData)
{
    connect();
    char data[] = "hello";
    iovec v[7];
    for (iovec &e : v)
        e = {data, 5};
    int nodes[] = {3, 1, 2};
    ASSERT_EQ(hb_daemon_route_mcast(v, 2, 1234, nodes, 3), Hb_Success);
    EXPECT_EQ(std::vector<int>(nodes, nodes + 3), (std::vector<int>{1, 2, 3})) << "sorted in place";
    const Request r = requests(1).at(0);
    EXPECT_EQ(r.kind, 151);
    EXPECT_EQ(r.len, 60 + 4 * 3 + 10);
    // port, ttl 20, version 1, ten zero words, the count, the nodes, the data length
    const std::string perl = run("perl -e '$b = pack \"H*\", shift; print join \",\", unpack(\"x76 l< l< l< x40 "
                                 "l< l<3 l< a10\", $b)' " +
                                 r.hex);
    EXPECT_EQ(perl, "1234,20,1,3,1,2,3,10,hellohello");

    struct Case {
        const char *why;
        int count;
        std::vector<int> nodes;
        size_t bytes;
        int error;
    };
    static char big[9488];
    const Case cases[] = {
        {"two equal nodes", 1, {4, 4}, 5, 4},
        {"equal neighbours once sorted", 1, {7, 2, 7}, 5, 4},
        {"seven vectors", 7, {1}, 5, 4},
        {"no node", 1, {}, 5, 4},
        {"an empty vector element", 1, {1}, 0, 4},
        {"9488 data bytes and one node: 64 + 9488 > 9488", 1, {1}, sizeof big, 53},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        iovec one[7];
        for (iovec &e : one)
            e = {c.bytes == sizeof big ? static_cast<void *>(big) : data, c.bytes};
        std::vector<int> n = c.nodes;
        EXPECT_EQ(hb_daemon_route_mcast(one, c.count, 1, n.data(), static_cast<int>(n.size())), Hb_Failure);
        EXPECT_EQ(hb_get_errno(), c.error);
    }
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(Wire, AnEventAheadOfAReplyIsHandedOutAfterItAndReplyStatusesMap)
{
    connect();
    ASSERT_EQ(fake->cmd("on 144 nodes 5 2 ffdc=ID-ahead; reply 10 0"), "ok");
    ASSERT_EQ(hb_configure_adapter(16, ip("10.0.0.77")), Hb_Success) << hb_get_errno();
    char name[32];
    EXPECT_EQ(next_event(group, name, 0), Hb_Death) << "kept for the next event read";
    EXPECT_TRUE(hb_is_node_in_group(&group, 2));
    EXPECT_EQ(next_event(group, name, 0.2), -2) << "and only once";
    const Request r = requests(1).at(0);
    EXPECT_EQ(r.len, 8);
    EXPECT_EQ(static_cast<uint32_t>(r.word(80)), ip("10.0.0.77"));

    // Each status of the reply by the request it answers (worked from the status table).
    struct Case {
        int status, configure, unconfigure, grace;
    };
    const Case cases[] = {{0, 0, 0, 0},   {1, 8, 8, 8},   {2, 10, 10, 10}, {3, 3, 3, 10},
                          {4, 7, 7, 10},  {5, 50, 10, 10}, {6, 51, 10, 10}, {7, 10, 10, 52},
                          {8, 10, 10, 55}, {9, 10, 10, 56}, {42, 10, 10, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const std::string s = std::to_string(c.status);
        ASSERT_EQ(fake->cmd("on 144 reply 10 " + s), "ok");
        ASSERT_EQ(fake->cmd("on 145 reply 10 " + s), "ok");
        ASSERT_EQ(fake->cmd("on 148 reply 10 " + s), "ok");
        ASSERT_EQ(fake->cmd("on 146 reply 11 " + s), "ok");
        const auto got = [](Hb_Rc rc) { return rc == Hb_Success ? 0 : hb_get_errno(); };
        EXPECT_EQ(got(hb_configure_adapter(16, ip("10.0.0.77"))), c.configure);
        EXPECT_EQ(got(hb_unconfigure_adapter(17)), c.unconfigure);
        EXPECT_EQ(got(hb_swap_adapters(16, ip("10.0.1.1"))), c.unconfigure);
        EXPECT_EQ(got(hb_adapter_grace(16, 30)), c.grace);
    }
    // A swap to an address no adapter of this node holds is refused unsent.
    requests();
    EXPECT_EQ(hb_swap_adapters(16, ip("10.0.0.2")), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 4);
    EXPECT_EQ(hb_swap_adapters(16, ip("10.9.9.9")), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 7);
    // A reply of the wrong kind fails the request with 10.
    ASSERT_EQ(fake->cmd("on 144 reply 8 0"), "ok");
    EXPECT_EQ(hb_configure_adapter(16, ip("10.0.0.77")), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 10);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Wire, TheEventsKeptBehindARequestAreBoundedAndNoneIsLost)
{
    connect();
    ASSERT_EQ(fake->cmd("on 144 repeat 257 nodes 5 2; reply 10 0"), "ok");
    EXPECT_EQ(hb_configure_adapter(16, ip("10.0.0.77")), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 16) << "the 257th closes the connection";
    char name[32];
    int kept = 0;
    while (next_event(group, name, 1) == Hb_Death)
        ++kept;
    EXPECT_EQ(kept, 256);
    EXPECT_EQ(hb_get_errno(), 16);
}

TEST_F(Wire, AHostileFrameIsRefusedBeforeItIsAllocatedOrRead)
{
    connect();
    const long before = peak_rss_kb();
    // A length of 1 GiB, with a few bytes behind it.
    ASSERT_EQ(fake->cmd("raw 00000040" + std::string(64, 'a')), "ok");
    char name[32];
    EXPECT_EQ(next_event(group, name), -10);
    EXPECT_LT(peak_rss_kb() - before, 4096) << "nothing of the announced size was allocated";
    EXPECT_EQ(next_event(group, name), -16) << "the stream cannot be framed after it: closed";

    // Below the 103-byte header, on a new connection.
    reset_library();
    connect();
    ASSERT_EQ(fake->cmd("raw 32000000" + std::string(100, '0')), "ok");
    EXPECT_EQ(next_event(group, name), -10);
}

TEST_F(Wire, AMalformedConfigurationLeavesTheOldTable)
{
    connect();
    Hb_Adapter_Number a;
    char text[48];
    struct Case {
        const char *why;
        const char *commands; // run before the update, ";" between
        const char *body;     // a raw body, or the configuration as set
    };
    const Case cases[] = {
        {"17 networks", "set-networks 17", nullptr},
        {"adapter number 40000", "set-networks 16; set-adapter 40000 10.0.7.7 0 eth7", nullptr},
        {"adapter number 2049 x 16, past the table", "set-adapter 32784 10.0.7.7 0 eth7", nullptr},
        {"a header shorter than 20 bytes", "", "0100000001080000"},
        // the header of one adapter and no network, then half an adapter record
        {"one adapter announced, half of one carried", "",
         "0100000001080000100000000100000000000000" "0000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::istringstream cmds(c.commands);
        for (std::string one; std::getline(cmds, one, ';');)
            ASSERT_EQ(fake->cmd(one), "ok");
        ASSERT_EQ(fake->cmd(c.body != nullptr ? std::string("update ") + c.body : "update"), "ok");
        EXPECT_EQ(next_event(group, text), -10);
        int nets = 0;
        EXPECT_EQ(hb_get_number_of_configured_networks(&nets), Hb_Success);
        EXPECT_EQ(nets, 16);
        EXPECT_EQ(hb_get_network_name_by_number(0, text), Hb_Success);
        EXPECT_STREQ(text, "ring_0");
        EXPECT_EQ(hb_get_adapter_number_by_address(ip("10.0.1.3"), &a), Hb_Success);
        EXPECT_EQ(a, 49);
        EXPECT_EQ(hb_get_adapter_number_by_address(ip("10.0.7.7"), &a), Hb_Failure);
    }
}

TEST_F(Wire, AnAdapterEventIsReadWholeOrLeavesAnEmptyGroup)
{
    connect();
    char name[32];
    ASSERT_EQ(fake->cmd("adapters 4 10.0.0.1:0x08000005,10.0.0.2,10.0.0.3 leader=10.0.0.3 group=10.0.0.3:0x456 "
                        "status=0 name=net0"),
              "ok");
    ASSERT_EQ(next_event(group, name), Hb_New_Group);
    EXPECT_STREQ(name, "net0");
    const Hb_Adapter_Membership_Grp &m = group.Hb_membership_grp_union.Hb_adapter_membership_grp;
    EXPECT_EQ(m.Hb_num_adapters, 3);
    EXPECT_EQ(m.Hb_adapter_list[16], 0x08000005u);
    EXPECT_EQ(m.Hb_adapter_list[17], 0xFFFFFFFFu);
    Hb_Adapter_Identifier id;
    ASSERT_EQ(hb_get_first_adapter(&group, &id), Hb_Success);
    EXPECT_EQ(id.Hb_adapter_number, 16);
    EXPECT_EQ(id.Hb_incarnation, 5u);
    EXPECT_EQ(id.Hb_died_because_removed, Hb_True);
    // The walk and the lookup of each member answer one identifier: the incarnation
    // without the removed mark, the mark as the flag (written, whatever was there).
    const struct {
        Hb_Adapter_Number number;
        Hb_Incarnation incarnation;
        int removed;
    } members[] = {{16, 5, Hb_True}, {32, 0x40000123, Hb_False}, {48, 0x40000123, Hb_False}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(members[i].number);
        Hb_Adapter_Identifier walked = {}, looked = {0, 0, static_cast<Hb_Boolean>(77)};
        ASSERT_EQ((i == 0 ? hb_get_first_adapter : hb_get_next_adapter)(&group, &walked), Hb_Success);
        ASSERT_EQ(hb_get_adapter_id(&group, members[i].number, &looked), Hb_Success);
        for (const Hb_Adapter_Identifier &a : {walked, looked}) {
            EXPECT_EQ(a.Hb_adapter_number, members[i].number);
            EXPECT_EQ(a.Hb_incarnation, members[i].incarnation);
            EXPECT_EQ(hb_has_adapter_died_because_removed(&a), members[i].removed);
            EXPECT_EQ(hb_adapter_incarnation(&a), members[i].incarnation);
        }
    }
    Hb_Group_Identifier gid;
    ASSERT_EQ(hb_get_group_id(&group, &gid), Hb_Success);
    EXPECT_EQ(gid.Hb_adapter_number, 48);
    EXPECT_EQ(gid.Hb_incarnation, 0x456u);
    Hb_Group_Status status;
    ASSERT_EQ(hb_get_group_status(&group, &status), Hb_Success);
    EXPECT_EQ(status, Hb_Group_Stable);
    Hb_Node_Number node;
    EXPECT_EQ(hb_get_first_node(&group, &node), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 5);

    struct Case {
        const char *why, *command;
    };
    const Case cases[] = {
        {"an address of no adapter", "adapters 2 10.0.0.2,10.9.9.9"},
        {"last_id 100000 in a 12-byte body", "adapters 2 10.0.0.2 lastid=100000"},
        {"last_id below -1", "adapters 3 10.0.0.2 lastid=-2"},
        {"a new group whose leader is no adapter", "adapters 4 10.0.0.2 leader=10.9.9.9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(fake->cmd("adapters 3 10.0.0.2"), "ok");
        ASSERT_EQ(next_event(group, name), Hb_Join);
        ASSERT_TRUE(hb_is_adapter_in_group(&group, 32));
        ASSERT_EQ(fake->cmd(c.command), "ok");
        EXPECT_EQ(next_event(group, name), -10);
        EXPECT_FALSE(hb_is_adapter_in_group(&group, 32)) << "no member left";
        EXPECT_EQ(group.Hb_membership_grp_union.Hb_adapter_membership_grp.Hb_num_adapters, 0);
        EXPECT_EQ(hb_get_first_adapter(&group, &id), Hb_Failure);
        EXPECT_EQ(hb_get_errno(), 1);
    }
    // A node event shorter than its 2049 flags, and a reply where no request waits.
    ASSERT_EQ(fake->cmd("reply 6 0 01000000"), "ok");
    EXPECT_EQ(next_event(group, name), -10);
    ASSERT_EQ(fake->cmd("reply 10 0"), "ok");
    EXPECT_EQ(next_event(group, name), -10);
    // The stream is still in step: the next event reads.
    ASSERT_EQ(fake->cmd("nodes 6 1,3 ffdc=JOINID"), "ok");
    ASSERT_EQ(next_event(group, name), Hb_Join);
    char ffdc[43];
    ASSERT_EQ(hb_get_FFDC_id(&group, ffdc), Hb_Success);
    EXPECT_STREQ(ffdc, "JOINID");
    EXPECT_EQ(group.Hb_membership_grp_union.Hb_node_membership_grp.Hb_num_nodes, 2);
}

// A configuration update replaces the table and leaves the group as the last event
// filled it: a node death's failure identifier stays readable.
TEST_F(Wire, AConfigurationUpdateLeavesTheGroupAndItsFailureIdentifier)
{
    connect();
    char name[32], ffdc[43];
    ASSERT_EQ(fake->cmd("nodes 5 2 ffdc=DEATH-OF-2"), "ok");
    ASSERT_EQ(next_event(group, name), Hb_Death);
    ASSERT_EQ(fake->cmd("update"), "ok");
    ASSERT_EQ(next_event(group, name), Hb_Config_Update);
    EXPECT_STREQ(name, "Hb_Config_Group");
    EXPECT_EQ(group.Hb_events, Hb_Death);
    EXPECT_EQ(group.Hb_group_type, Hb_Node_Group);
    EXPECT_TRUE(hb_is_node_in_group(&group, 2));
    ASSERT_EQ(hb_get_FFDC_id(&group, ffdc), Hb_Success);
    EXPECT_STREQ(ffdc, "DEATH-OF-2");
    // The next event that fills the group starts it afresh.
    ASSERT_EQ(fake->cmd("nodes 7 1,2"), "ok");
    ASSERT_EQ(next_event(group, name), Hb_New_Group);
    EXPECT_EQ(hb_get_FFDC_id(&group, ffdc), Hb_Failure);
}

TEST_F(Wire, AFirstConfigurationThatIsMalformedFailsTheInitialisationWhichIsTriedAgain)
{
    ASSERT_EQ(fake->cmd("on 131 config 0100"), "ok");
    int fd;
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 10);
    ASSERT_EQ(fake->cmd("on 131 config"), "ok");
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Success) << hb_get_errno();
}

TEST_F(Wire, OnlyASocketOfRootIsTheDaemon)
{
    // The same fake as nobody, on a socket in a directory it may write.
    TempDir open;
    chmod(open.path.c_str(), 0777);
    const std::string theirs = open.path + "/server_socket";
    setenv("HB_SERVER_SOCKET", theirs.c_str(), 1);
    Peer nobody({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", topotest::fake(), "--socket",
                 theirs});
    ASSERT_EQ(nobody.answer(), "ready");
    int fd;
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 15);
    EXPECT_EQ(nobody.cmd("requests"), "ok 0") << "nothing was sent to it";
    nobody.cmd("quit");
}

TEST_F(Wire, AReaderHoldingMoreThanFdSetSizeDescriptorsGetsItsEvents)
{
    rlimit r = {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
    std::vector<int> held;
    for (int i = 0; i < 1100; ++i)
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    connect();
    int fd = -1;
    ASSERT_EQ(hb_get_socket_descriptor(&fd), Hb_Success);
    EXPECT_GE(fd, 1100);
    ASSERT_EQ(fake->cmd("nodes 5 2,3"), "ok");
    char name[32];
    EXPECT_EQ(next_event(group, name), Hb_Death);
    EXPECT_EQ(group.Hb_membership_grp_union.Hb_node_membership_grp.Hb_num_nodes, 2);
    EXPECT_EQ(next_event(group, name, 0.1), -2) << "a wait that times out";
    reset_library();
    for (int h : held)
        close(h);
}

TEST_F(Wire, CallsThatNeedAConnectionFailWithoutOne)
{
    char name[32];
    Hb_Events e;
    timeval zero = {0, 0};
    EXPECT_EQ(hb_get_event_message(&zero, &e, name, &group), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 16);
    Hb_Subscription_Group sg = {};
    sg.Hb_subscription_type = Hb_Node_Subscription;
    EXPECT_EQ(hb_subscribe("x", &sg, 1), Hb_Failure);
    EXPECT_EQ(hb_unsubscribe("x"), Hb_Failure);
    EXPECT_EQ(fake->cmd("requests"), "ok 0");
    // A socket path over 107 characters fails with 13, tried on every call.
    const std::string long_path = "/tmp/" + std::string(103, 'x');
    setenv("HB_SERVER_SOCKET", long_path.c_str(), 1);
    int fd;
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 13);
    setenv("HB_SERVER_SOCKET", (std::string(dir.path) + "/none").c_str(), 1);
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 15);
    // The domain's suffix is part of the path.
    setenv("HB_SERVER_SOCKET", (dir.path + "/server").c_str(), 1);
    setenv("HA_DOMAIN_NAME", "", 1);
    setenv("HA_SYSPAR_NAME", "socket", 1);
    // dir/server.socket is no path; dir/server_socket is the fake's
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 15);
    rename(sock.c_str(), (dir.path + "/server.socket").c_str());
    EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Success) << hb_get_errno();
    unsetenv("HA_SYSPAR_NAME");
    unsetenv("HA_DOMAIN_NAME");
}

} // namespace
