// Daemon routing and the adapter configuration exchange through their handlers, on the
// settable clock with the capturing module send and chosen routes: what leaves for
// which first hop (read back by the Python reading of the formats), what is refused and
// counted, and how a received configuration moves another network's addresses.
#include <gtest/gtest.h>

#include <tpsv_adapter_exchange.h>
#include <tpsv_connectivity.h>
#include <tpsv_config_records.h>
#include <tpsv_hash.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_routing.h>

#include <map>

#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// Routing::SetUp and Exchange::build both set the clock to this second, so a test never depends on
// the time of day it runs.
constexpr int64_t T = 1700000000;

// A body as a client or a daemon writes it: little-endian words, byte by byte.
struct Bytes {
    std::vector<char> b;
    Bytes &word(int32_t v)
    {
        // The shift works on an unsigned copy, so a negative value is well defined too: -1 gives
        // four 0xff bytes, and 5999 (0x176f) gives 6f 17 00 00.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
        // Returning the object lets callers chain words in the order in which they lie in the
        // message.
        return *this;
    }
    Bytes &raw(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Builds a routing body whose counts agree with its contents. The fixed words take 60 bytes, the
// payload length included, so a body is 60 + 4 * nodes + payload bytes long. Tests that need a
// broken body cut or patch the result afterwards.
std::vector<char> routing_body(int port, int ttl, const std::vector<int> &nodes, const std::string &payload,
                               int version = 1)
{
    Bytes x;
    x.word(port).word(ttl).word(version);
    // Ten words lie between the version and num_nodes. They take offsets 12 to 51, which puts
    // num_nodes at offset 52, where RefusedBodiesSendNothing patches it.
    for (int i = 0; i < 10; ++i)
        x.word(0x100 + i);
    x.word(static_cast<int32_t>(nodes.size()));
    for (int n : nodes)
        x.word(n);
    x.word(static_cast<int32_t>(payload.size())).raw(payload);
    return x.b;
}

std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    // Taken as unsigned char, a byte of 0x80 or more still gives table indexes from 0 to 15; a
    // signed char could make c >> 4 negative.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

using Decoded = std::vector<std::map<std::string, std::string>>;

// Node 1 (A) at 10.0.1.1 on an IP network with B (2) at 10.0.1.2; C, D, E (3-5) lie
// behind B. Offset 1 is a serial network that A shares with B only.
class Routing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The world is cleared before anything is built, so networks, groups and counters of an
        // earlier test do not leak into this one.
        reset_world();
        tpsv_test_clock::set(T);
        my_node_number = 1;
        HB_SOCKET = 4890;
        make_network(0, "10.0.1.1", 24, {{"10.0.1.2", 2}}, 1);
        // initialize_state takes no offset, so CurAdap has to name the network first. Version and
        // group are set after it, on top of the initial state.
        CurAdap = 0;
        initialize_state(Init);
        server_state &s = am_group[0];
        s.CurrentVersion = Elstrav_version;
        s.my_group = group_of({s.my_id, id_of("10.0.1.2")});
        auto &r = tpsv_doubles::calls().routes;
        r.clear();
        r[1] = {HB_LOOPBACK_MARK};
        r[2] = {ip("10.0.1.2")};
        r[3] = {ip("10.0.1.2"), ip("10.0.2.3")};
        r[4] = {ip("10.0.1.2"), ip("10.0.2.4")};
        r[5] = {ip("10.0.1.2"), ip("10.0.2.3"), ip("10.0.3.5")};
        numInvalidMesg = 0;
        // Comes last, so that nothing recorded while the state was set up counts as sent by the
        // test. The routes outlast this call, as the tests that clear between rounds rely on.
        tpsv_doubles::clear();
    }
    void TearDown() override
    {
        // tpsv_doubles::clear() leaves the routes in place, so they are emptied separately here.
        tpsv_doubles::calls().routes.clear();
        reset_world();
    }
    // A client's request, or a relay from the previous hop (B by default) on network 0.
    static void route(std::vector<char> body, bool from_client = false, const char *from = "10.0.1.2", int arrival = 0)
    {
        // The two handlers differ in what they are told: a client's request carries no origin,
        // while a relay comes with its arrival network and the sender's id, which the membership
        // check uses. The body is passed by value because data() must be writable and the tests'
        // cases are const.
        if (from_client)
            handle_daemon_routing_request(body.data(), static_cast<int>(body.size()));
        else
            send_daemon_routing_message(body.data(), static_cast<int>(body.size()), arrival, id_of(from));
    }
    // Packets for other nodes and packets for this node are captured in separate lists, so a test
    // can tell that a message went one way and not the other.
    static Decoded sent() { return decode_sent(tpsv_doubles::calls().nim_send_msg); }
    static Decoded looped() { return decode_sent(tpsv_doubles::calls().nim_send_msg_to_loopback); }
};

TEST_F(Routing, DestinationsBehindOneFirstHopTravelInOneRelayWithTheTtlSpent)
{
    const std::string payload(100, 'p');
    route(routing_body(5999, 3, {3, 4, 5}, payload), true);
    const Decoded out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("kind_name"), "DAEMON_ROUTING_MESSAGE");
    EXPECT_EQ(out[0].at("to"), "10.0.1.2:0xdeadbeef");
    EXPECT_EQ(out[0].at("module_from"), "10.0.1.1");
    EXPECT_EQ(out[0].at("from_group"), out[0].at("to_group"));
    EXPECT_EQ(out[0].at("body"), "routing");
    EXPECT_EQ(out[0].at("nodes"), "3,4,5");
    EXPECT_EQ(out[0].at("ttl"), "2");
    EXPECT_EQ(out[0].at("port"), "5999");
    EXPECT_EQ(out[0].at("payload"), hex(payload));
    // 60 fixed bytes, three destinations of 4 bytes and 100 payload bytes make 172.
    EXPECT_EQ(out[0].at("len"), std::to_string(60 + 4 * 3 + 100));
    EXPECT_TRUE(looped().empty());
}

// Neither destination needs another daemon to pass the message on, so a ttl of 1 is enough and the
// routing header is left off: node 2 gets the payload over the network, node 1 through the
// loopback.
TEST_F(Routing, OneHopAndThisNodeGetTheBareMessageOnTheirPort)
{
    const std::string payload = "hello, port";
    route(routing_body(5999, 1, {2, 1}, payload), true);
    const Decoded out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("kind_name"), "DAEMON_ROUTING_PRM_MESSAGE");
    EXPECT_EQ(out[0].at("module_from"), "10.0.1.1");
    EXPECT_EQ(out[0].at("module_to"), "10.0.1.2");
    EXPECT_EQ(out[0].at("from"), "10.0.1.2:0xdeadbeef");
    // The port travels in the address part of the group id. 5999 is 0x176f, stored low byte first
    // as 0x6f and 0x17, which reads as 111.23.0.0.
    EXPECT_EQ(out[0].at("from_group"), "111.23.0.0:0xdeadbeef"); // port 5999, a host-order word
    EXPECT_EQ(out[0].at("to_group"), out[0].at("from_group"));
    EXPECT_EQ(out[0].at("payload"), hex(payload));
    const Decoded local = looped();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].at("kind_name"), "DAEMON_ROUTING_PRM_MESSAGE");
    EXPECT_EQ(local[0].at("payload"), hex(payload));
}

// Each body arrives as a relay from B, a group member, so the refusal comes from the body and not
// from its sender. One bad destination refuses the whole list: with {3, 2049} node 3 gets nothing
// either.
TEST_F(Routing, RefusedBodiesSendNothing)
{
    struct Case {
        const char *why;
        std::vector<char> body;
        const char *logged;
        // True where lengths, counts or node numbers in the body do not hold up. A refusal over
        // ttl, port, version or route leaves numInvalidMesg alone.
        bool counted;
    };
    std::vector<char> short_list = routing_body(5999, 3, {3, 4}, "x");
    // Two destinations need 60 + 8 = 68 bytes before any payload; 64 leave room for one.
    short_list.resize(60 + 4); // num_nodes 2 names more than the bytes hold
    std::vector<char> short_payload = routing_body(5999, 3, {3}, std::string(40, 'x'));
    // The length word still says 40 while 39 payload bytes follow.
    short_payload.resize(short_payload.size() - 1);
    std::vector<char> huge_count = routing_body(5999, 3, {3}, "x");
    // Offset 52 is the low byte of num_nodes, after 13 words of 4 bytes. 0x01 and 0x08 make
    // 0x0801, one more than 2048.
    huge_count[52] = 0x01, huge_count[53] = 0x08; // 2049 destinations
    // The port cases sit right at the edges of the accepted range: 1024 and 32768 are refused
    // here, while TheLayersPortsAreReached sends to 1025 and 32767. 4890 lies inside that range
    // and is refused because SetUp made it HB_SOCKET.
    const Case cases[] = {
        {"relayed with ttl 0", routing_body(5999, 0, {3}, "x"), "2523-240", false},
        {"the daemons' port", routing_body(4890, 3, {3, 2}, "x"), "2523-241", false},
        {"a privileged port", routing_body(22, 3, {1}, "x"), "2523-241", false},
        {"port 1024", routing_body(1024, 3, {3}, "x"), "2523-241", false},
        {"port 32768, past the layer's ports", routing_body(32768, 3, {3}, "x"), "2523-241", false},
        {"port 65535", routing_body(65535, 3, {2}, "x"), "2523-241", false},
        {"a negative port", routing_body(-5999, 3, {2}, "x"), "2523-241", false},
        {"this node, named by a relay from an IP network", routing_body(5999, 3, {1}, "x"), "2523-241", false},
        {"num_nodes past len", short_list, "2523-244", true},
        {"2049 destinations", huge_count, "2523-244", true},
        {"no destination", routing_body(5999, 3, {}, "x"), "2523-244", true},
        {"a node past 2048", routing_body(5999, 3, {3, 2049}, "x"), "2523-245", true},
        {"payload past len", short_payload, "2523-246", true},
        {"empty payload", routing_body(5999, 3, {3}, ""), "2523-246", true},
        {"a header cut short", std::vector<char>(40, 0), "2523-244", true},
        {"version 2", routing_body(5999, 3, {3}, "x", 2), "invalid version: 2 (expected 1)", false},
        {"no route", routing_body(5999, 3, {7}, "x"), "2523-241 No route to send Daemon Routing message to node 7",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        tpsv_doubles::clear();
        numInvalidMesg = 0;
        // A new capture for each round, so a line logged by an earlier case cannot satisfy this
        // one.
        Stderr err;
        route(c.body);
        EXPECT_TRUE(err.has(c.logged)) << err.text();
        EXPECT_EQ(numInvalidMesg, c.counted ? 1u : 0u);
        EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg.empty());
        EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg_to_loopback.empty());
    }
}

// The reliable messaging layer binds ports 1025 to 32767: both ends of the range reach
// their destination, from a client and from a relay.
TEST_F(Routing, TheLayersPortsAreReached)
{
    for (int port : {1025, 32767}) {
        for (bool client : {true, false}) {
            SCOPED_TRACE(std::to_string(port) + (client ? " from a client" : " relayed"));
            tpsv_doubles::clear();
            route(routing_body(port, 3, {2}, "x"), client);
            const Decoded out = sent();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].at("kind_name"), "DAEMON_ROUTING_PRM_MESSAGE");
        }
    }
}

// A relay comes from the previous hop, which sends it to a member of its group: one
// from anyone else is dropped and counted, and nothing leaves. Over a serial network
// the relay is the last hop's, so this node's own port is reached through the loopback.
TEST_F(Routing, ARelayFromNoMemberIsRefusedAndOnlyASerialOneReachesThisNode)
{
    server_state &serial = make_network(1, "192.168.77.1", 24, {{"192.168.77.2", 2}}, 1);
    serial.nonIpFlag = 1;
    CurAdap = 1;
    initialize_state(Init);
    serial.my_group = group_of({serial.my_id, id_of("192.168.77.2")});
    // CurAdap goes back to the IP network, so the serial case shows that the arrival argument, and
    // not CurAdap, names the network a relay came in on.
    CurAdap = 0;
    struct Case {
        const char *why;
        const char *from;
        int arrival;
        unsigned counted;
        size_t looped;
    };
    const Case cases[] = {
        {"from an adapter of no member", "10.0.1.9", 0, 1, 0},
        {"from a member of another network's group", "192.168.77.2", 0, 1, 0},
        {"over the serial network", "192.168.77.2", 1, 0, 1},
        {"over the IP network", "10.0.1.2", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        tpsv_doubles::clear();
        numInvalidMesg = 0;
        route(routing_body(5999, 3, {1}, "to me"), false, c.from, c.arrival);
        EXPECT_EQ(numInvalidMesg, c.counted);
        EXPECT_EQ(looped().size(), c.looped);
        EXPECT_TRUE(sent().empty());
    }
}

// Both cases come from a client with a valid body and a known route. The relay fails on the state
// of the group: its version is too low, or the first hop is not in it.
TEST_F(Routing, ARouteThatCannotRelayGetsNothing)
{
    struct Case {
        const char *why;
        version_t vers;
        bool member;
        const char *logged;
    };
    const Case cases[] = {
        {"group at 1.2", {1, 2}, true, "some group members are not at the required level"},
        {"first hop in no group of ours", Elstrav_version, false, "2523-243"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Each round sets both the version and the group, so the second case does not inherit the
        // low version of the first.
        server_state &s = am_group[0];
        s.CurrentVersion = c.vers;
        s.my_group = c.member ? group_of({s.my_id, id_of("10.0.1.2")}) : group_of({s.my_id});
        tpsv_doubles::clear();
        Stderr err;
        route(routing_body(5999, 3, {3}, "x"), true);
        EXPECT_TRUE(err.has(c.logged)) << err.text();
        EXPECT_TRUE(sent().empty());
    }
}

// Node 2 is a single hop away, yet it gets the full routing message and not the bare one that an
// IP hop gets, so the daemon there makes the last delivery to the port.
TEST_F(Routing, ADestinationOneSerialHopAwayIsRelayedThroughItsDaemon)
{
    server_state &serial = make_network(1, "192.168.77.1", 24, {{"192.168.77.2", 2}}, 1);
    serial.nonIpFlag = 1;
    CurAdap = 1;
    initialize_state(Init);
    serial.CurrentVersion = Elstrav_version;
    serial.my_group = group_of({serial.my_id, id_of("192.168.77.2")});
    CurAdap = 0;
    // With B out of the IP group, the serial group is the one left that holds node 2, and the new
    // route below points there.
    am_group[0].my_group = group_of({am_group[0].my_id});
    tpsv_doubles::calls().routes[2] = {ip("192.168.77.2")};
    tpsv_doubles::clear();
    route(routing_body(5999, 3, {2}, "serial"), true);
    const Decoded out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("kind_name"), "DAEMON_ROUTING_MESSAGE");
    EXPECT_EQ(out[0].at("module_from"), "192.168.77.1");
    EXPECT_EQ(out[0].at("nodes"), "2");
    EXPECT_EQ(CurAdap, 0); // put back after the send on the serial network
}

// Fourteen destinations split into a line of twelve and a line of two. None of them has a route,
// so the list is logged even though nothing can be delivered.
TEST_F(Routing, TheDestinationListIsLoggedTwelveToALine)
{
    std::vector<int> nodes;
    for (int i = 0; i < 14; ++i)
        nodes.push_back(2000 + i);
    Stderr err;
    route(routing_body(5999, 3, nodes, "x"));
    EXPECT_TRUE(err.has("Nodes: 2000 2001 2002 2003 2004 2005 2006 2007 2008 2009 2010 2011 .")) << err.text();
    EXPECT_TRUE(err.has("Nodes: 2012 2013 ."));
}

// Node `me` sits on network 0 (10.0.0.0/24, with node 2) and network 1 (10.0.1.0/24,
// with nodes 2, 3 and 5); a body comes in on network 0 and goes on, from this node, to
// each node of network 1 that is not on network 0.
class Exchange : public ::testing::Test {
protected:
    // Called by the tests and not from SetUp, because the node number and node 3's membership
    // vary, and several tests rebuild the world for each case.
    void build(int me, bool node3_in_group = true)
    {
        reset_world();
        tpsv_test_clock::set(T);
        my_node_number = static_cast<uint16_t>(me);
        const std::string a0 = "10.0.0." + std::to_string(me), a1 = "10.0.1." + std::to_string(me);
        make_network(0, a0.c_str(), 24, {{"10.0.0.2", 2}}, me);
        make_network(1, a1.c_str(), 24, {{"10.0.1.2", 2}, {"10.0.1.3", 3}, {"10.0.1.5", 5}}, me);
        mon_adapters_init(5);
        const char *all[] = {"10.0.0.2", "10.0.1.2", "10.0.1.3", a0.c_str(), a1.c_str()};
        // In the order of the addresses above, each number is 16 * node + network: 33 is node 2 on
        // network 1, 49 is node 3 on network 1, and node 4 would get 64 and 65.
        const int numbers[] = {32, 33, 49, 16 * me, 16 * me + 1};
        for (int i = 0; i < 5; ++i)
            mon_adapters_fill(static_cast<uint16_t>(numbers[i]), ip(all[i]), nullptr, "en0");
        // Counts down so that CurAdap ends at 0, the network on which the bodies arrive.
        for (int o = 1; o >= 0; --o) {
            CurAdap = o;
            initialize_state(Init);
            am_group[o].CurrentVersion = Elstrav_version;
        }
        am_group[0].my_group = group_of({am_group[0].my_id, id_of("10.0.0.2")});
        am_group[1].enable_config = 1; // addresses are taken over on network 1
        // Node 5 goes in before node 3, the same order in which the forwarding test expects the
        // targets.
        std::vector<GSid_t> g1 = {am_group[1].my_id, id_of("10.0.1.2"), id_of("10.0.1.5")};
        if (node3_in_group)
            g1.push_back(id_of("10.0.1.3"));
        am_group[1].my_group = group_of(g1);
        tpsv_doubles::clear();
    }
    void TearDown() override { reset_world(); }

    // last_node is the index of the last entry: two entries give 1, none gives -1. Since -1 is a
    // real value, -2 stands for "work it out", and a test passes another number to make the field
    // disagree with the entries.
    static std::vector<char> body(uint32_t serial, const std::vector<std::pair<const char *, const char *>> &entries,
                                  int last = -2)
    {
        Bytes x;
        x.word(static_cast<int32_t>(ip("10.0.0.2"))).word(0x40000777).word(static_cast<int32_t>(serial));
        x.word(last == -2 ? static_cast<int32_t>(entries.size()) - 1 : last);
        for (const auto &e : entries) {
            // The explicit length of 8 keeps the zero bytes; without it the string would end after
            // en0 and shift the words behind it. An entry is 20 bytes: the name, the adapter word,
            // the defined address and the offered one.
            x.raw(std::string("en0\0\0\0\0\0", 8)).word(0x21); // adapter 33, network 0
            x.word(static_cast<int32_t>(ip(e.first))).word(static_cast<int32_t>(ip(e.second)));
        }
        return x.b;
    }
    // A body from node sender (3, the node of the adapters the bodies name, by default).
    static void receive(std::vector<char> b, int sender = 3)
    {
        CurAdap = 0;
        handle_adapter_configuration_msg(b.data(), static_cast<int>(b.size()), sender);
    }
    static std::string current(int o, const char *defined)
    {
        const node_t *n = lookup_node_t_by_address(o, ip(defined));
        return n == nullptr ? "none" : dotted(n->address);
    }
};

TEST_F(Exchange, OnlyTheLowestNodeOnBothNetworksForwardsAndOnlyToTheOthers)
{
    struct Case {
        const char *why;
        int me;
        version_t vers;
        std::vector<std::string> to;
    };
    // Node 1 is the lowest on both networks and skips itself and node 2, which is on network 0
    // already. Node 4 leaves the work to node 2. In the last case the group's version alone stops
    // the forwarding.
    const Case cases[] = {
        {"lowest on both: to each node not on network 0", 1, Elstrav_version, {"10.0.1.5", "10.0.1.3"}},
        {"node 2 is lower and on both", 4, Elstrav_version, {}},
        {"the other network at 1.1", 1, {1, 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        build(c.me);
        am_group[1].CurrentVersion = c.vers;
        receive(body(7, {{"10.0.1.3", "10.0.1.3"}}));
        std::vector<std::string> to;
        for (const auto &p : decode_sent(tpsv_doubles::calls().nim_send_msg)) {
            EXPECT_EQ(p.at("kind_name"), "ADAPTER_CONFIGURATION"); // to each target, from this node
            EXPECT_EQ(p.at("module_from"), "10.0.1." + std::to_string(c.me));
            EXPECT_EQ(p.at("gid"), "10.0.0.2:0x40000777");
            EXPECT_EQ(p.at("serial"), "7");
            EXPECT_EQ(p.at("config"), "10.0.1.3/10.0.1.3/33");
            to.push_back(p.at("to").substr(0, p.at("to").find(':')));
        }
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(CurAdap, 0);
    }
}

// Node 3 is kept out of the group so that its address may move, which makes a second handling
// visible in the address itself.
TEST_F(Exchange, ASecondArrivalIsCountedAndNeitherAppliedNorForwarded)
{
    build(1, false);
    Stderr err;
    receive(body(9, {{"10.0.1.3", "10.0.1.33"}}));
    EXPECT_EQ(current(1, "10.0.1.3"), "10.0.1.33");
    am_group[1].all_nodes.node[1].address = ip("10.0.1.3"); // put back: a second handling would move it again
    receive(body(9, {{"10.0.1.3", "10.0.1.33"}}));
    EXPECT_TRUE(err.has("ADAPTER_CONFIGURATION message (10.0.0.2:0x40000777) seq no 9 seen 2 times")) << err.text();
    EXPECT_EQ(err.count("Handling an ADAPTER_CONFIGURATION message"), 1);
    EXPECT_EQ(err.count("seen 2 times"), 1); // the first arrival is not counted twice
    EXPECT_EQ(current(1, "10.0.1.3"), "10.0.1.3");
    // The one packet is the first arrival's, for node 5: node 3 is outside the group and node 2 is
    // on network 0 too.
    EXPECT_EQ(tpsv_doubles::calls().nim_send_msg.size(), 1u);
}

TEST_F(Exchange, AnAdapterOutsideTheGroupTakesTheOfferedAddress)
{
    struct Case {
        const char *why;
        bool in_group;
        const char *offered;
        const char *after;
    };
    const Case cases[] = {
        {"not a member", false, "10.0.1.33", "10.0.1.33"},
        {"a member of the group", true, "10.0.1.33", "10.0.1.3"},
        {"the address is node 2's", false, "10.0.1.2", "10.0.1.3"},
    };
    // A new serial for each round keeps the duplicate check from dropping a body before its
    // address is looked at.
    uint32_t serial = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        build(1, c.in_group);
        Stderr err;
        receive(body(serial++, {{"10.0.1.3", c.offered}}));
        EXPECT_EQ(current(1, "10.0.1.3"), c.after);
        const bool moved = std::string(c.after) != "10.0.1.3";
        EXPECT_EQ(err.has("being changed to 0x"), moved) << err.text();
        // A move has to refile the adapter too: searching the table by the current address must
        // find node 3's entry, whether or not the address changed.
        const node_t *filed = static_cast<node_t *>(Hash_search(ip(c.after), am_group[1].adapterByAddr));
        ASSERT_NE(filed, nullptr);
        EXPECT_EQ(filed->number, 3);
        EXPECT_EQ(mon_adapters_index_by_address(ip("10.0.1.33")) != 65535, moved);
    }
}

// An address is taken only where addresses move, inside the subnet, when no configured
// adapter has it, and from the adapter's own node; what a body told proves no sender of
// a packet that changes a group, until the protocol shows it too.
TEST_F(Exchange, AnOfferedAddressIsTakenOnlyWhereItMayBe)
{
    struct Case {
        const char *why;
        int sender;
        const char *offered;
        bool ipat;
        bool moved;
    };
    // The first case meets every condition; each later one changes the sender, the network's
    // setting or the offered address, and each is refused and counted once.
    const Case cases[] = {
        {"the adapter's own node", 3, "10.0.1.33", true, true},
        {"another node", 2, "10.0.1.33", true, false},
        {"a node not known", -1, "10.0.1.33", true, false},
        {"a network that takes no addresses over", 3, "10.0.1.33", false, false},
        {"outside the subnet", 3, "10.250.0.200", true, false},
        {"node 2's address on the other network", 3, "10.0.0.2", true, false},
        {"this node's address on the other network", 3, "10.0.0.1", true, false},
        {"the broadcast word", 3, "255.255.255.255", true, false},
    };
    uint32_t serial = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        build(1, false);
        am_group[1].enable_config = c.ipat ? 1 : 0;
        numInvalidMesg = 0;
        receive(body(serial++, {{"10.0.1.3", c.offered}}), c.sender);
        EXPECT_EQ(current(1, "10.0.1.3"), c.moved ? c.offered : "10.0.1.3");
        EXPECT_EQ(numInvalidMesg, c.moved ? 0u : 1u);
        // Learned goes with moved: a refused offer must not leave its address marked as learned.
        EXPECT_EQ(address_learned_by_exchange(1, ip(c.offered)), c.moved);
    }
    // Confirmed by the protocol (a rejoin from there), the address is the adapter's.
    address_confirmed(1, ip("10.0.1.33"));
    EXPECT_FALSE(address_learned_by_exchange(1, ip("10.0.1.33")));
    // Back to its defined address: no longer a learned one.
    build(1, false);
    receive(body(40, {{"10.0.1.3", "10.0.1.33"}}));
    ASSERT_TRUE(address_learned_by_exchange(1, ip("10.0.1.33")));
    // This body comes from node 2, which could not give node 3's adapter a new address above.
    // Going back to the defined address is accepted from another node as well.
    receive(body(41, {{"10.0.1.3", "10.0.1.3"}}), 2);
    EXPECT_EQ(current(1, "10.0.1.3"), "10.0.1.3");
    EXPECT_FALSE(address_learned_by_exchange(1, ip("10.0.1.33")));
}

TEST_F(Exchange, MalformedBodiesAndUnknownAdaptersAreDroppedAndCounted)
{
    struct Case {
        const char *why;
        std::vector<char> b;
        const char *logged;
        unsigned counted;
        bool forwarded;
    };
    // A header of 16 bytes and two entries of 20 make 56; with one byte cut, the last entry no
    // longer fits.
    std::vector<char> cut = body(3, {{"10.0.1.3", "10.0.1.33"}, {"10.0.1.2", "10.0.1.22"}});
    cut.resize(cut.size() - 1);
    // An unknown adapter in the first entry stops the body without counting it. In a later entry
    // it is counted, and the body still goes on to the other nodes.
    const Case cases[] = {
        {"last_node 64", body(1, {}, 64), nullptr, 1, false},
        {"last_node -3", body(2, {}, -3), nullptr, 1, false},
        {"entries past len", cut, nullptr, 1, false},
        {"a header cut short", std::vector<char>(15, 0), nullptr, 1, false},
        {"first entry unknown", body(4, {{"10.9.9.9", "10.9.9.8"}}), "2523-225", 0, false},
        {"a later entry unknown", body(5, {{"10.0.1.3", "10.0.1.3"}, {"10.9.9.9", "10.9.9.8"}}), nullptr, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Rebuilding also starts numInvalidMesg afresh, so each expected count is for its own
        // round and not a running total.
        build(1);
        Stderr err;
        receive(c.b);
        EXPECT_EQ(numInvalidMesg, c.counted);
        // A null pointer marks a case with no log line to look for, and must not reach has().
        if (c.logged != nullptr) {
            EXPECT_TRUE(err.has(c.logged)) << err.text();
        }
        EXPECT_EQ(!tpsv_doubles::calls().nim_send_msg.empty(), c.forwarded);
    }
}

// The call both asks and records: a body not seen before is stored by the very check that reports
// it as new.
TEST_F(Exchange, TheCacheRemembersTheLastHundredBodies)
{
    build(1);
    adapter_configuration_hdr h{};
    h.gid = id_of("10.0.0.2", 0x777);
    h.config.last_node = -1;
    for (uint32_t n = 1; n <= 101; ++n) {
        h.serial_number = n;
        ASSERT_FALSE(have_we_seen_this_adapter_configuration_msg(h)) << n;
    }
    h.serial_number = 1; // overwritten by the 101st
    EXPECT_FALSE(have_we_seen_this_adapter_configuration_msg(h));
    // Serial 101 took the slot of 1, and asking for 1 again stored it over 2. The oldest body
    // still held is therefore 3, which is why 2 is not asked for.
    h.serial_number = 3;
    EXPECT_TRUE(have_we_seen_this_adapter_configuration_msg(h));
    EXPECT_TRUE(have_we_seen_this_adapter_configuration_msg(h)); // moved, still found
    h = {};
    EXPECT_FALSE(have_we_seen_this_adapter_configuration_msg(h)); // an all-zero body is not a cleared slot
}

} // namespace
