// The node connectivity table: AMG records as nodes move between groups, and the source
// routes of small topologies whose paths, hop addresses and relay marks are worked out
// by hand. Runs in the harness: every table makes real segments in its private IPC
// namespace.
#include <gtest/gtest.h>

#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_machines.h>
#include <tpsv_nct.h>

#include "nct_test_net.h"
#include "tpsv_test_util.h"

using nct_test::addr;
using nct_test::amg;
using nct_test::Member;

namespace {

// Every route here starts at this node, which is why each chain and hand-made topology below puts
// node 1 in its first group.
constexpr int kMe = 1;

// Fixture for the tests that build a table. The socket file must exist before a table is made,
// because the IPC keys are derived from its path with ftok, and my_node_number tells the table
// whose routes it works out.
class Nct : public ::testing::Test {
protected:
    void SetUp() override
    {
        nct_test::make_socket_file();
        my_node_number = kMe;
    }
};

// One step of an expected route: the node reached and the offset of the network it is reached on.
// Together they give the hop's address, so {3, 0} stands for addr(3, 0).
struct Hop {
    int node;
    int offset;
};

// One topology and the route expected from node 1. A Member is {offset, group number, nodes}, and
// nodes in the same group on the same offset are one hop apart.
struct RouteCase {
    const char *what;
    std::vector<Member> members;
    // Offsets below this one are searched first; the others are used only if that search finds no
    // path.
    int max_ip;              // first non-IP offset
    std::vector<int> src_on; // offsets allowing source routing (others do not)
    int destination;
    bool reachable;
    std::vector<Hop> hops; // from the first hop to the destination
    // 1 if the path needs a non-IP network, or if it has several hops and one of them is on an
    // offset without source routing.
    int nonip;
    int length; // as published (0 for a path longer than 11 hops)
};

// Joins nodes 1 to last in a line, one group per neighbouring pair. The offsets alternate because
// a node has a single AMG per offset and each inner node needs two. For last = 4 the groups are
// {1, 2} on offset 1, {2, 3} on offset 0 and {3, 4} on offset 1.
std::vector<Member> chain(int last)
{
    std::vector<Member> m;
    for (int n = 1; n < last; ++n)
        m.push_back({n % 2, n, {n, n + 1}});
    return m;
}

// The route through chain(last). Node n is entered through group n - 1, hence the offset (n - 1) %
// 2; for last = 4 the hops are {2, 1}, {3, 0}, {4, 1}. There are last - 1 hops, so 12 gives eleven
// and 13 gives twelve.
std::vector<Hop> chain_hops(int last)
{
    std::vector<Hop> h;
    for (int n = 2; n <= last; ++n)
        h.push_back({n, (n - 1) % 2});
    return h;
}

const std::vector<int> kAll = {0, 1, 2, 3};

// Two cases fix the search order. With max_ip 2, offsets 0 and 1 give 1-3-2, and this wins over
// the direct hop on offset 2. With nodes 3 and 4 both one hop away, node 3 is queued first, so
// node 2 is reached through it on offset 2 and not through node 4 on offset 1.
const RouteCase kRoutes[] = {
    {"two nodes in one AMG: one hop, the destination's address", {{0, 1, {1, 2}}}, 4, kAll, 2, true, {{2, 0}}, 0, 1},
    {"through a third node, source routing allowed", {{0, 1, {1, 3}}, {1, 3, {3, 2}}}, 4, kAll, 2, true,
     {{3, 0}, {2, 1}}, 0, 2},
    {"through a third node, source routing off: the same path, relayed", {{0, 1, {1, 3}}, {1, 3, {3, 2}}}, 4, {}, 2,
     true, {{3, 0}, {2, 1}}, 1, 2},
    {"source routing off on the second hop's network only", {{0, 1, {1, 3}}, {1, 3, {3, 2}}}, 4, {0}, 2, true,
     {{3, 0}, {2, 1}}, 1, 2},
    {"one hop needs no source routing", {{0, 1, {1, 2}}}, 4, {}, 2, true, {{2, 0}}, 0, 1},
    {"an IP path of two hops before a non-IP path of one",
     {{0, 1, {1, 3}}, {1, 3, {3, 2}}, {2, 1, {1, 2}}}, 2, kAll, 2, true, {{3, 0}, {2, 1}}, 0, 2},
    {"only a non-IP network joins them", {{1, 1, {1, 2}}}, 1, kAll, 2, true, {{2, 1}}, 1, 1},
    {"equal paths: the lower offset", {{0, 1, {1, 2}}, {1, 1, {1, 2}}}, 4, kAll, 2, true, {{2, 0}}, 0, 1},
    {"equal paths: the node queued first, whatever its offset",
     {{0, 1, {1, 3, 4}}, {1, 4, {4, 2}}, {2, 3, {3, 2}}}, 4, kAll, 2, true, {{3, 0}, {2, 2}}, 0, 2},
    {"a node in no real AMG", {{0, 1, {1, 2}}}, 4, kAll, 5, false, {}, 0, 0},
    {"a node in an AMG that this node cannot reach", {{0, 1, {1, 2}}, {1, 3, {3, 4}}}, 4, kAll, 4, false, {}, 0, 0},
    {"eleven hops fill the route", chain(12), 4, kAll, 12, true, chain_hops(12), 0, 11},
    {"twelve hops: reachable, published without a route", chain(13), 4, kAll, 13, true, chain_hops(13), 0, 0},
    {"this node itself", {{0, 1, {1, 2}}}, 4, kAll, kMe, true, {}, 0, 1},
};

TEST_F(Nct, RoutesOfSmallTopologies)
{
    for (const RouteCase &c : kRoutes) {
        SCOPED_TRACE(c.what);
        // Covers node 13, the end of the longest chain, and the four offsets of the table, so that
        // one set of networks serves every case.
        nct_test::Networks nets(nct_test::range(1, 13), {0, 1, 2, 3});
        Hb_nct t(nct_test::bitmap_of(nct_test::range(1, 13)), 4);
        // Offsets that the case does not list stay 0, which bars source routing there.
        int flags[16] = {};
        for (int o : c.src_on)
            flags[o] = 1;
        t.set_src_routing_enabled(flags);
        t.set_max_ip_adapters(c.max_ip);
        nct_test::fill(t, c.members);
        // Only the case without a real AMG has destination 5. Its cell gets the disabled address,
        // so the search must also refuse to treat that special word as a group.
        if (c.destination == 5)
            t.modify_node(5, Hb_aid(DISABLED_IP_ADDR, 7), 0);
        t.end_update();

        Hb_Source_Route r{};
        // No case expects 99, so a route call that leaves the length unset is noticed.
        uint16_t length = 99;
        ASSERT_EQ(t.route(kMe, c.destination, r, length), c.reachable);
        // A cached entry counts as valid when it carries the table's current sequence number; an
        // unreachable destination has 0 there.
        uint32_t seq = 0;
        t.get_sequence_number(seq);
        const route_sequence &cached = t.cached_route(c.destination);
        Hb_node_list unreachable;
        t.unreachable_nodes(kMe, unreachable);
        EXPECT_EQ(unreachable.is_set(c.destination), !c.reachable);
        if (!c.reachable) {
            EXPECT_EQ(t.Error(), Hb_nct_rc_node_unreachable);
            EXPECT_EQ(cached.sequence_number, 0u);
            continue;
        }
        EXPECT_EQ(cached.sequence_number, seq);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(cached.length, c.length);
        EXPECT_EQ(cached.nonip, c.nonip);
        // The route to this node is the loopback mark with length 1. Its hop list is empty, so the
        // loop below would wrongly expect a zero address.
        if (c.destination == kMe) {
            EXPECT_EQ(r.address[0], HB_LOOPBACK_MARK);
            continue;
        }
        // All slots are compared, not just the used ones: those past the route must be zero. For
        // the twelve-hop chain every slot must be zero, although the case lists its hops.
        for (int k = 0; k < HB_ROUTE_HOPS; ++k) {
            const uint32_t want = c.length != 0 && k < static_cast<int>(c.hops.size())
                                      ? addr(c.hops[k].node, c.hops[k].offset)
                                      : 0;
            EXPECT_EQ(r.address[k], want) << "hop " << k;
            EXPECT_EQ(cached.ip_option.address[k], want) << "hop " << k;
        }
    }
}

TEST_F(Nct, UnreachableNodesListsEverythingElse)
{
    nct_test::Networks nets({1, 2, 3, 7}, {0, 1});
    Hb_nct t(nct_test::bitmap_of({1, 2, 3, 7}), 2);
    nct_test::fill(t, {{0, 1, {1, 2}}, {1, 2, {2, 3}}, {1, 7, {7}}});
    t.end_update();
    Hb_node_list l;
    ASSERT_TRUE(t.unreachable_nodes(kMe, l));
    std::vector<unsigned> got;
    unsigned n;
    for (bool more = l.get_first_node(n); more; more = l.get_next_node(n))
        got.push_back(n);
    // The set covers all node numbers from 0 to 2048, configured or not, so 0 comes first and 4
    // follows, as 1 to 3 are left out.
    ASSERT_EQ(got.size(), 2049u - 3u); // 1, 2 and 3 are reachable; 7 is alone
    EXPECT_EQ(got[0], 0u);
    EXPECT_EQ(got[1], 4u);
    EXPECT_TRUE(l.is_set(7));
    EXPECT_EQ(got.back(), 2048u);
    // From a node that is not configured nothing is reachable.
    ASSERT_TRUE(t.unreachable_nodes(9, l));
    // Node 9 is even in its own list, unlike a configured node, which reaches itself.
    EXPECT_TRUE(l.is_set(9) && l.is_set(1) && l.is_set(2048));
}

TEST_F(Nct, NodesMoveBetweenAmgRecords)
{
    nct_test::Networks nets({1, 2, 3}, {0, 1});
    Hb_nct t(nct_test::bitmap_of({1, 2, 3}), 2);
    // The second argument is the offset: a and b compete for the cells of offset 0, while c
    // belongs to offset 1. The checks below read the records while the update is still open.
    const Hb_aid a = amg(1, 0), b = amg(2, 0), c = amg(3, 1);
    Hb_node_list l;
    Hb_aid cell;

    ASSERT_TRUE(t.start_update());
    ASSERT_TRUE(t.modify_node(1, a, 0));
    ASSERT_TRUE(t.modify_node(2, a, 0));
    ASSERT_TRUE(t.amg_to_nodes(a, l));
    EXPECT_TRUE(l.is_set(1) && l.is_set(2) && !l.is_set(3));

    // Node 2 moves to b: a keeps node 1; node 1 moves too: a is gone.
    ASSERT_TRUE(t.modify_node(2, b, 0));
    // A record lives as long as it has a member. Here a still has node 1, and it goes when that
    // node leaves.
    EXPECT_TRUE(t.validate_amg(a));
    ASSERT_TRUE(t.modify_node(1, b, 0));
    EXPECT_FALSE(t.validate_amg(a));
    EXPECT_FALSE(t.amg_to_nodes(a, l));
    EXPECT_EQ(t.Error(), Hb_nct_rc_invalid_amg_id);
    EXPECT_EQ(t.amg_count(), 1);

    // The special words are only recorded; leaving for one of them empties b too.
    ASSERT_TRUE(t.modify_node(1, Hb_aid(DISABLED_IP_ADDR, 5), 0));
    ASSERT_TRUE(t.modify_node(2, Hb_aid(), 0));
    EXPECT_FALSE(t.validate_amg(b));
    ASSERT_TRUE(t.node_adapter_number_to_amg(1, 0, cell));
    EXPECT_EQ(cell, Hb_aid(DISABLED_IP_ADDR, 5));

    // Refusals leave the table as it was.
    ASSERT_TRUE(t.modify_node(3, c, 1));
    EXPECT_FALSE(t.modify_node(1, c, 0)); // c lives on offset 1
    EXPECT_EQ(t.Error(), Hb_nct_rc_invalid_adapter_number);
    // The refused move must not have taken node 1 out of its earlier cell.
    ASSERT_TRUE(t.node_adapter_number_to_amg(1, 0, cell));
    EXPECT_EQ(cell, Hb_aid(DISABLED_IP_ADDR, 5));
    EXPECT_FALSE(t.modify_node(4, c, 1));
    EXPECT_EQ(t.Error(), Hb_nct_rc_invalid_node_id);
    EXPECT_FALSE(t.node_adapter_number_to_amg(4, 0, cell));
    // The cell still held the disabled address from the lookup above, so this shows that a failed
    // lookup overwrites its output.
    EXPECT_EQ(cell.amg_id.address, UNKNOWN_IP_ADDR);
    EXPECT_FALSE(t.node_adapter_number_to_amg(1, 2, cell));
    EXPECT_EQ(t.Error(), Hb_nct_rc_invalid_adapter_number);
    EXPECT_EQ(cell.amg_id.address, UNKNOWN_IP_ADDR);

    // Sequence numbers belong to the record.
    uint32_t s = 0;
    EXPECT_TRUE(t.set_amg_sequence_number(c, 41));
    EXPECT_TRUE(t.get_amg_sequence_number(c, s));
    EXPECT_EQ(s, 41u);
    // The record of a went with its last member, so there is nothing to hold a number.
    EXPECT_FALSE(t.set_amg_sequence_number(a, 1));

    // delete_amg clears its nodes' cells.
    ASSERT_TRUE(t.delete_amg(c));
    ASSERT_TRUE(t.node_adapter_number_to_amg(3, 1, cell));
    EXPECT_EQ(cell.amg_id.address, UNKNOWN_IP_ADDR);
    EXPECT_FALSE(t.delete_amg(c));
}

TEST_F(Nct, AnUnreachableNodeLeavesItsAmgs)
{
    nct_test::Networks nets({1, 2, 3, 4}, {0, 1});
    Hb_nct t(nct_test::bitmap_of({1, 2, 3, 4}), 2);
    // Nodes 3 and 4 form an island. Node 4 is also alone in group 4 on offset 1.
    nct_test::fill(t, {{0, 1, {1, 2}}, {0, 3, {3, 4}}, {1, 4, {4}}});
    EXPECT_TRUE(t.is_reacheable(kMe, 2));
    EXPECT_FALSE(t.is_reacheable(kMe, 4));
    Hb_aid cell;
    // Once node 4 has been found unreachable, both its cells must read unknown. Group 3 survives
    // with node 3, which was not asked about, while group 4 loses its only member and disappears.
    for (int o = 0; o < 2; ++o) {
        ASSERT_TRUE(t.node_adapter_number_to_amg(4, o, cell));
        EXPECT_EQ(cell.amg_id.address, UNKNOWN_IP_ADDR) << o;
    }
    Hb_node_list l;
    ASSERT_TRUE(t.amg_to_nodes(amg(3, 0), l));
    EXPECT_TRUE(l.is_set(3) && !l.is_set(4));
    EXPECT_FALSE(t.validate_amg(amg(4, 1)));
    // Node numbers a client may name that the table does not hold.
    EXPECT_FALSE(t.is_reacheable(kMe, 9));
    EXPECT_FALSE(t.is_reacheable(kMe, 5000));
    Hb_Source_Route r;
    uint16_t len;
    EXPECT_FALSE(t.route(kMe, 2049, r, len));
    EXPECT_EQ(t.Error(), Hb_nct_rc_invalid_node_id);
}

TEST_F(Nct, CachedRoutesLastUntilTheNextUpdate)
{
    nct_test::Networks nets({1, 2, 3}, {0});
    Hb_nct t(nct_test::bitmap_of({1, 2, 3}), 1);
    nct_test::fill(t, {{0, 1, {1, 2}}});
    t.end_update();
    uint32_t first = 0;
    t.get_sequence_number(first);
    // A change inside an open update does not reach the routes until its end.
    t.start_update();
    t.modify_node(2, Hb_aid(), 0);
    Hb_Source_Route r;
    uint16_t len;
    // Node 2 has already left the group, but the answer still comes from the routes of the last
    // finished update.
    EXPECT_TRUE(t.route(kMe, 2, r, len));
    t.end_update();
    uint32_t second = 0;
    t.get_sequence_number(second);
    // Ending an update raises the number by exactly one. Node 2 then drops to 0, while this node's
    // own entry moves on to the new number.
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(t.route(kMe, 2, r, len));
    EXPECT_EQ(t.cached_route(2).sequence_number, 0u);
    EXPECT_EQ(t.cached_route(kMe).sequence_number, second);
}

TEST_F(Nct, CleanupStartsANewConfiguration)
{
    // The networks cover the nodes and offsets of both configurations, the one before the cleanup
    // and the one after it.
    nct_test::Networks nets({1, 2, 3, 4}, {0, 1});
    Hb_nct t(nct_test::bitmap_of({1, 2}), 1);
    nct_test::fill(t, {{0, 1, {1, 2}}});
    t.nct_cleanup(nct_test::bitmap_of({1, 3, 4}), 2);
    EXPECT_EQ(t.amg_count(), 0);
    EXPECT_EQ(t.configured_nodes(), 3u);
    // Node 2 belonged to the first configuration only. The next call needs the new adapter count
    // as well, since offset 1 did not exist before the cleanup.
    EXPECT_FALSE(t.modify_node(2, amg(1, 0), 0));
    EXPECT_TRUE(t.modify_node(4, amg(4, 1), 1));
    EXPECT_TRUE(t.modify_node(1, amg(4, 1), 1));
    t.end_update();
    Hb_Source_Route r;
    uint16_t len;
    ASSERT_TRUE(t.route(kMe, 4, r, len));
    EXPECT_EQ(r.address[0], addr(4, 1));
}

// The reachable sets are logged after each update: one-hop nodes (this one included)
// with message 811, the others with 812, lines past the first with 813.
TEST_F(Nct, ReachableSetsAreLogged)
{
    tpsvtest::TempDir d;
    const std::string err = d.path + "/stderr";
    // The work is done in a child, so redirecting stderr and raising the log level do not affect
    // the other tests.
    const int status = tpsvtest::in_child([&] {
        freopen(err.c_str(), "w", stderr);
        print_info_level = 1;
        std::vector<int> nodes = {1, 2, 5};
        for (int n = 10; n <= 400; n += 3) // no step the text compresses: several lines
            nodes.push_back(n);
        nct_test::Networks nets(nodes, {0, 1});
        Hb_nct t(nct_test::bitmap_of(nodes), 2);
        // Node 5 is two hops away, through node 2. The nodes from 10 to 400 share offset 0 with
        // node 5 and are three hops away, so all of them belong in the multi-hop list.
        std::vector<int> far = {5};
        for (size_t i = 3; i < nodes.size(); ++i)
            far.push_back(nodes[i]);
        nct_test::fill(t, {{0, 1, {1, 2}}, {1, 2, {2, 5}}, {0, 5, far}});
        t.end_update();
        // The text must be in the file before the child ends, as the parent reads it from there.
        fflush(stderr);
        return 0;
    });
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    // Continuation lines lack the heading, so they are recognised by the node number they begin
    // with. The part before the daemon's name is cut off.
    for (const std::string &l : tpsvtest::lines_of(tpsvtest::read_file(err)))
        if (l.find("Reachable nodes") != std::string::npos || l.find("tpsvd[0]: 1") != std::string::npos ||
            l.find("tpsvd[0]: 2") != std::string::npos || l.find("tpsvd[0]: 3") != std::string::npos)
            lines.push_back(l.substr(l.find("tpsvd[0]: ")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tpsvd[0]: Reachable nodes (1 hop)    : 1 2 ");
    // Only the start is compared, so the test does not depend on where the line is broken. The
    // last line must end with node 400, which shows that the list was not cut short.
    EXPECT_EQ(lines[1].rfind("tpsvd[0]: Reachable nodes (multi hop): 5 10 13 16 19 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("tpsvd[0]: ", 0), 0u); // a continuation line (813)
    EXPECT_EQ(lines.back().substr(lines.back().size() - 5), " 400 ");
}

// Start-up makes the table from the configuration read; the calls before and after it
// find none and do nothing.
TEST_F(Nct, TheDaemonsTable)
{
    // There is no table yet, so these two calls must return without touching one.
    nct_set_max_ip_adapters(1);
    nct_delete_amg(amg(1, 0).amg_id);
    refresh_nodes_map = nct_test::bitmap_of({1, 2, 3});
    // One more than the 16 adapters that the table is expected to have below.
    defined_offsets = 17; // the limit was hit
    create_nct();
    ASSERT_NE(nct, nullptr);
    EXPECT_EQ(nct->configured_nodes(), 3u);
    EXPECT_EQ(nct->adapters(), 16u);
    nct->modify_node(1, amg(1, 0), 0);
    nct_delete_amg(amg(1, 0).amg_id);
    EXPECT_FALSE(nct->validate_amg(amg(1, 0)));
    delete_nct();
    EXPECT_EQ(nct, nullptr);
}

// The set's walk and bounds (n mod 32 picks the bit from the top of the word).
TEST(NodeList, WordsWalkAndBounds)
{
    // Holds nodes 0 to 2048. The last of them is alone in word 64, since 2048 = 64 * 32.
    Hb_node_list l(2049);
    unsigned n = 0;
    EXPECT_FALSE(l.get_first_node(n));
    EXPECT_EQ(l.Error(), Hb_node_list_no_more_nodes);
    // These are the edges of words: 0 and 31 are the top and bottom bits of word 0, giving
    // 0x80000001, while 32 and 2048 are the top bits of words 1 and 64.
    for (unsigned v : {0u, 31u, 32u, 2047u, 2048u})
        l.set_node(v);
    EXPECT_EQ(l.words()[0], 0x80000001u);
    EXPECT_EQ(l.words()[1], 0x80000000u);
    EXPECT_EQ(l.words()[64], 0x80000000u);
    std::vector<unsigned> got;
    for (bool more = l.get_first_node(n); more; more = l.get_next_node(n))
        got.push_back(n);
    EXPECT_EQ(got, (std::vector<unsigned>{0, 31, 32, 2047, 2048}));
    // With 31 gone the two sets share nothing, until 2048 is added to the other one.
    l.reset_node(31);
    Hb_node_list other(2049);
    other.set_node(31);
    EXPECT_FALSE(l.exists_common_nodes(other));
    other.set_node(2048);
    EXPECT_TRUE(l.exists_common_nodes(other.words()));
    // Every bit of every word: the walk still ends at the size.
    Hb_node_list all(40);
    all.set_all_nodes();
    got.clear();
    for (bool more = all.get_first_node(n); more; more = all.get_next_node(n))
        got.push_back(n);
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(got.back(), 39u);
    Hb_node_list copy(all);
    EXPECT_TRUE(copy.is_set(39));
    tpsv_assert_pause_seconds = 0;
    tpsv_assert_sync = false;
    // 2049 is the first number outside the set. The death test runs the call in a child process,
    // so this one carries on.
    EXPECT_DEATH(l.set_node(2049), "node|n < number_of_nodes");
}

} // namespace
