// The table's routes against the Boost Graph Library's breadth-first search, over
// random tables: nodes and AMGs as the vertices of one graph, a node joined to each AMG
// it is in. Reachability, hop counts (half the library's distance), the relay mark and
// the hops of every route must agree with it, before and after random moves.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <random>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/visitors.hpp>

#include <tpsv_globals.h>
#include <tpsv_nct.h>

#include "nct_test_net.h"

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
constexpr int kOffsets = 6, kMaxIp = 4;
constexpr unsigned kNoPath = 0xFFFFFFFFu;

// The model: per offset, per node, the AMG (group number) or -1.
struct Model {
    std::vector<int> nodes;
    std::vector<std::vector<int>> group; // [offset][node] -> group or -1
    std::vector<int> src_on;             // per offset
};

// Hop counts from me over the offsets below limit: the library's distances, halved.
std::vector<unsigned> hops_from(const Model &m, int me, int limit)
{
    std::map<std::pair<int, int>, int> amg_vertex;
    Graph g(TPSV_MAX_NODES);
    for (int o = 0; o < limit; ++o)
        for (int n : m.nodes)
            if (m.group[o][n] >= 0) {
                auto key = std::make_pair(o, m.group[o][n]);
                auto it = amg_vertex.find(key);
                if (it == amg_vertex.end())
                    it = amg_vertex.emplace(key, static_cast<int>(boost::add_vertex(g))).first;
                boost::add_edge(static_cast<size_t>(n), static_cast<size_t>(it->second), g);
            }
    std::vector<unsigned> d(boost::num_vertices(g), kNoPath);
    d[static_cast<size_t>(me)] = 0;
    boost::breadth_first_search(
        g, boost::vertex(static_cast<size_t>(me), g),
        boost::visitor(boost::make_bfs_visitor(boost::record_distances(d.data(), boost::on_tree_edge()))));
    std::vector<unsigned> out(TPSV_MAX_NODES, kNoPath);
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (d[n] != kNoPath)
            out[n] = d[n] / 2;
    return out;
}

Hb_aid amg_of(const Model &m, int offset, int node)
{
    const int g = m.group[offset][node];
    if (g == -2)
        return Hb_aid(DISABLED_IP_ADDR, 1);
    if (g < 0)
        return Hb_aid();
    return Hb_aid(htonl(0x0B000000u | (static_cast<uint32_t>(offset) << 16) | static_cast<uint32_t>(g)), 0x28000001);
}

void decode(uint32_t address, int &node, int &offset)
{
    const uint32_t h = ntohl(address);
    offset = static_cast<int>((h >> 16) & 0xFF);
    node = static_cast<int>(h & 0xFFFF);
}

// What the random tables reached: routes by relay mark and by one, several, more than
// 11 hops.
struct Seen {
    int kinds[2][3] = {};
} seen;

// Checks every configured node's route against the library.
void check(Hb_nct &t, const Model &m, int me)
{
    const std::vector<unsigned> ip = hops_from(m, me, kMaxIp), all = hops_from(m, me, kOffsets);
    Hb_node_list unreachable;
    t.unreachable_nodes(me, unreachable);
    for (int d : m.nodes) {
        SCOPED_TRACE("node " + std::to_string(d));
        Hb_Source_Route r{};
        uint16_t length = 0;
        const bool found = t.route(me, d, r, length);
        ASSERT_EQ(found, all[d] != kNoPath);
        ASSERT_EQ(unreachable.is_set(d), !found);
        if (!found || d == me)
            continue;
        const route_sequence &c = t.cached_route(d);
        // The IP search comes first; its path stands unless source routing bars it.
        const unsigned want = c.nonip == 0 ? ip[d] : all[d];
        if (ip[d] == kNoPath) {
            EXPECT_EQ(c.nonip, 1);
        }
        if (ip[d] == 1) {
            EXPECT_EQ(c.nonip, 0);
        }
        ++seen.kinds[c.nonip][want > 11 ? 2 : want > 1 ? 1 : 0];
        ASSERT_NE(want, kNoPath);
        EXPECT_EQ(length, want <= 11 ? want : 0u);
        // Each hop shares its AMG on the hop's offset with the one before it.
        int prev = me;
        bool needs_src = false;
        for (int k = 0; k < length; ++k) {
            int node, offset;
            decode(r.address[k], node, offset);
            ASSERT_LT(offset, c.nonip == 0 ? kMaxIp : kOffsets);
            Hb_aid a, b;
            ASSERT_TRUE(t.node_adapter_number_to_amg(prev, offset, a));
            ASSERT_TRUE(t.node_adapter_number_to_amg(node, offset, b));
            EXPECT_TRUE(a.is_real() && a == b) << "hop " << k;
            needs_src |= length > 1 && m.src_on[offset] == 0;
            prev = node;
        }
        if (length > 0) {
            EXPECT_EQ(prev, d);
            if (c.nonip == 0) {
                EXPECT_FALSE(needs_src);
            }
        }
    }
}

// Styles: 0 a few large AMGs per network, 1 many small ones, 2 a chain of pairs in a
// random order over the IP networks (long paths).
Model random_model(std::mt19937 &rng, int style)
{
    const bool sparse = style == 1;
    Model m;
    const int count = 150 + static_cast<int>(rng() % 150);
    for (int n = 0; n < count; ++n)
        m.nodes.push_back(n * 7 % 2049); // spread over the node numbers, node 0 included
    m.group.assign(kOffsets, std::vector<int>(TPSV_MAX_NODES, -1));
    m.src_on.assign(kOffsets, 1);
    for (int o = 0; o < kOffsets; ++o) {
        m.src_on[o] = static_cast<int>(rng() % 3 != 0);
        const int groups = sparse ? count / 2 : 1 + static_cast<int>(rng() % 12);
        for (int n : m.nodes) {
            const unsigned roll = rng() % 10;
            m.group[o][n] = roll < 2 ? -1 : roll < 3 ? -2 : static_cast<int>(rng() % static_cast<unsigned>(groups));
        }
    }
    if (style == 2) {
        std::vector<int> order = m.nodes;
        std::shuffle(order.begin(), order.end(), rng);
        for (auto &g : m.group)
            std::fill(g.begin(), g.end(), -1);
        for (size_t i = 0; i + 1 < order.size(); ++i) {
            const int o = static_cast<int>(i % kMaxIp), g = static_cast<int>(i);
            m.group[o][order[i]] = m.group[o][order[i + 1]] = g;
        }
    }
    return m;
}

void load(Hb_nct &t, const Model &m)
{
    t.start_update();
    for (int o = 0; o < kOffsets; ++o)
        for (int n : m.nodes)
            ASSERT_TRUE(t.modify_node(n, amg_of(m, o, n), o));
    t.end_update();
}

TEST(NctAgainstBoost, RandomTablesAndMoves)
{
    nct_test::make_socket_file();
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Model m = random_model(rng, static_cast<int>(seed % 3));
        nct_test::Networks nets(m.nodes, kOffsets);
        Hb_nct t(nct_test::bitmap_of(m.nodes), kOffsets);
        t.set_max_ip_adapters(kMaxIp);
        t.set_src_routing_enabled(m.src_on.data());
        const int me = m.nodes[rng() % m.nodes.size()];
        my_node_number = static_cast<uint16_t>(me);
        load(t, m);
        check(t, m, me);
        // Moves inside one update: nodes change groups, leave, become disabled.
        t.start_update();
        for (int i = 0; i < 60; ++i) {
            const int n = m.nodes[rng() % m.nodes.size()], o = static_cast<int>(rng() % kOffsets);
            m.group[o][n] = static_cast<int>(rng() % 8) - 2;
            ASSERT_TRUE(t.modify_node(n, amg_of(m, o, n), o));
        }
        t.end_update();
        check(t, m, me);
    }
    // The tables reached every kind of route but a relayed one of more than 11 hops.
    for (int nonip = 0; nonip < 2; ++nonip)
        for (int kind = 0; kind < 3; ++kind)
            if (nonip == 0 || kind < 2) {
                EXPECT_GT(seen.kinds[nonip][kind], 0) << nonip << " " << kind;
            }
}

} // namespace
