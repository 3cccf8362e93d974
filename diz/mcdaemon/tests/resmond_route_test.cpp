// Routing in process over test.json's classes: a table of tracking blocks (scope, node
// map, single node, node list, handles, kind) and where each goes (here, to peers, both)
// with the answers it then expects; the routing pass's two lists, peer sends before local
// work, cancelled blocks released; definition queries of every class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ffdc.h>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_intake_util.h"
#include "resmond_nodes.h"

namespace {

std::vector<std::string> calls; // what the pass handed on, in order

// Stands in for the local area a query event is handed to. It drops one reference, as the receiver
// of a block must, so the pass test can check that each block's count comes back to 0.
void other_kind(rsm_ctb *b)
{
    calls.push_back("local " + std::to_string(b->trk_index));
    b->trk_refs -= 1;
}
void to_peers(rsm_ctb *b)
{
    calls.push_back("peers " + std::to_string(b->trk_index));
    b->trk_refs -= 1;
}

class Route : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fc_init_1(FC_LOG);
        init_locale_info();
        resmond_register_cdb();
        resmond_register_client();
        init_misc();
        // The first slot of each table gets a recorder, so local work and peer sends both append
        // to calls and their relative order can be compared.
        rsm_register_engine_events({other_kind, nullptr, nullptr, nullptr, nullptr, nullptr});
        rsm_register_engine_later({to_peers, nullptr});
    }
    void SetUp() override
    {
        // test.json's database as the build wrote it (no Python under valgrind).
        const std::string image = rsmtest::read_all(RESMOND_TEST_CDB);
        // A failed load is fatal here: gtest then skips the test body but still runs TearDown,
        // which is why TearDown checks that class 1 exists.
        ASSERT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), RESMOND_TEST_CDB),
                  0);
        calls.clear();
        // This node is 5. Every map, list and single node in the tests is chosen to hold or lack
        // that number.
        node_number_SR = 5;
    }
    void TearDown() override
    {
        // The tests route blocks without ever answering them, so references and expected answers
        // are left over. Both are zeroed before the block is released.
        for (rsm_ctb *b : made) {
            b->trk_refs = 0;
            b->trk_pending = 0;
            free_ctb_check(b);
        }
        // The maps hang off the class, so they are freed while the database is still loaded and
        // the class can be reached.
        for (int d = 0; rsm_class(1) != nullptr && d < 2; ++d) {
            free(rsm_class(1)->node_maps[d]);
            rsm_class(1)->node_maps[d] = nullptr;
        }
        rsm_cdb_unload();
    }
    // Makes a block of class 1 and notes it in made for TearDown. A test whose block is released
    // earlier must take it out of made, or it would be freed twice.
    rsm_ctb *block(uint32_t flags, uint8_t kind, uint16_t targets = 1)
    {
        const std::vector<char> loc = rsmtest::locale_block();
        rsm_ctb *b = alloc_ctb(targets, loc.data(), static_cast<uint32_t>(loc.size()), nullptr, flags);
        b->trk_kind = kind;
        b->trk_class_id = 1;
        made.push_back(b);
        return b;
    }
    // Adds to the peer-domain map already there, so a caller wanting exactly these nodes frees and
    // nulls the map first. An empty vector leaves the pointer null, which is the case of no node
    // having the class.
    void map(std::vector<uint32_t> nodes)
    {
        for (uint32_t n : nodes)
            add_node_to_nlm(&rsm_class(1)->node_maps[0], n);
    }
    std::vector<rsm_ctb *> made;
};

// Each range is two 16-bit node numbers, hence 4 bytes per entry behind the header. Bounds are
// inclusive: {5, 5} holds node 5.
rsm_node_ranges *ranges(std::vector<std::pair<uint16_t, uint16_t>> r)
{
    auto *l = static_cast<rsm_node_ranges *>(calloc(1, sizeof(rsm_node_ranges) + 4 * r.size()));
    l->count = static_cast<uint32_t>(r.size());
    for (size_t i = 0; i < r.size(); ++i)
        l->range[i] = {r[i].first, r[i].second};
    return l;
}

constexpr uint32_t SUB = TRK_SUBDIVIDED, GLOB = TRK_GLOBALIZED, SR = TRK_SCOPE_SR, LOCAL = TRK_SCOPE_LOCAL;

TEST_F(Route, WhereEachBlockGoes)
{
    struct Case {
        const char *why;
        uint32_t flags;
        uint8_t kind;
        std::vector<uint32_t> map;                         // the class's peer-domain nodes
        int one_node;                                      // -1: none
        std::vector<std::pair<uint16_t, uint16_t>> list;   // empty: none
        // Bit 1 means processed here, bit 2 sent to peers. On node 5, map {2, 5} gives 3, {2, 3}
        // gives 2, {5} gives 1 and an empty map 0.
        int result;
        uint32_t pending;                                  // per target after routing
    } cases[] = {
        {"local scope: here only, whatever the map", SUB | LOCAL, 4, {1, 2, 3}, -1, {}, 1, 1},
        {"peer domain, the map only this node: here, not sent", SUB | SR, 4, {5}, -1, {}, 1, 1},
        {"the map holds this node and others: here and sent", SUB | SR, 4, {2, 5}, -1, {}, 3, 1},
        {"the map lacks this node: sent only", SUB | SR, 4, {2, 3}, -1, {}, 2, 0},
        {"no node of the table has the class: nowhere, nothing to wait for", SUB | SR, 4, {}, -1, {}, 0, 0},
        {"a single node that is this one", SUB | SR, 4, {2, 5}, 5, {}, 1, 1},
        {"a single other node", SUB | SR, 4, {2, 5}, 2, {}, 2, 0},
        {"a node list without this node: the listed nodes", SUB | SR, 4, {2, 5}, -1, {{1, 3}}, 2, 0},
        {"a node list holding this node: here and a send pass", SUB | SR, 4, {5}, -1, {{5, 5}}, 3, 1},
        {"a daemon-made unregister goes to peers whatever the scope", SUB | LOCAL, 8, {5}, -1, {}, 2, 0},
        {"a registration routed here presets no answers", SUB | LOCAL, 1, {5}, -1, {}, 1, 0},
        {"globalized in a peer domain: here", GLOB | SR, 4, {2, 5}, -1, {}, 1, 1},
        {"globalized with a single node: sent", GLOB | SR, 4, {2, 5}, 2, {}, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The previous case's nodes would otherwise stay in the map and change this result.
        free(rsm_class(1)->node_maps[0]);
        rsm_class(1)->node_maps[0] = nullptr;
        map(c.map);
        rsm_ctb *b = block(c.flags, c.kind);
        if (c.one_node >= 0) {
            b->trk_flags |= TRK_ONE_NODE;
            b->trk_target_node.node = static_cast<uint16_t>(c.one_node);
        } else if (!c.list.empty()) {
            b->trk_target_node.list = ranges(c.list);
        }
        const int r = (c.flags & SUB) ? route_subdivided(b) : route_globalized(b);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(b->trk_targets[0].pending, c.pending);
        EXPECT_EQ(b->trk_pending, c.pending);
    }
}

TEST_F(Route, HandlesGoWhereTheyLive)
{
    // Node 5 is left out, so a local bit in the results below can come only from the handle lists.
    map({2});
    rsm_ctb *b = block(SUB | SR, 4);
    EXPECT_EQ(route_subdivided(b), 2) << "without lists the map decides: node 2 only";
    // A handle of this node (5) and one of another: the lists decide, both ways.
    rsm_ctb *h = block(SUB | SR, 4);
    h->trk_local_rhcl = alloc_rhcl(1);
    // The entry itself stays unfilled; a count of 1 is enough to make the list one with work.
    static_cast<rsm_rhcl *>(h->trk_local_rhcl)->count = 1;
    EXPECT_EQ(route_subdivided(h), 1);
    h->trk_remote_rhcl = alloc_rhcl(1);
    static_cast<rsm_rhcl *>(h->trk_remote_rhcl)->count = 1;
    EXPECT_EQ(route_subdivided(h), 3);
    // next_to_process has reached count (1 of 1), so the local bit goes and 3 becomes 2.
    static_cast<rsm_rhcl *>(h->trk_local_rhcl)->next_to_process = 1;
    EXPECT_EQ(route_subdivided(h), 2) << "a processed local list has no work";
    EXPECT_EQ(h->trk_pending, 0u) << "handle blocks count their answers when the handles are filed";
    for (void *l : {h->trk_local_rhcl, h->trk_remote_rhcl})
        static_cast<rsm_rhcl *>(l)->count = 0;
}

TEST_F(Route, DefinitionQueriesOfEveryClass)
{
    rsm_ctb *b = block(LOCAL, 3);
    b->trk_class_id = RSM_NO_CLASS;
    EXPECT_EQ(route_qdef(b), 1);
    // Mirrors the layout behind trk_local_rhcl for this query: three 32-bit words, then entries of
    // three 16-bit values, the first being the class id.
    struct List {
        uint32_t tag, count, next;
        uint16_t e[][3];
    };
    const auto *l = static_cast<const List *>(b->trk_local_rhcl);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->tag, 0x51444C30u);
    ASSERT_EQ(l->count, 2u) << "TestClass and OrphanClass";
    EXPECT_EQ(l->e[0][0], 1);
    EXPECT_EQ(l->e[1][0], 2);
    // One answer is expected per listed class, so two classes make 2 for the block and for its
    // single target.
    EXPECT_EQ(b->trk_pending, 2u);
    EXPECT_EQ(b->trk_targets[0].pending, 2u);
}

TEST_F(Route, ThePassSendsFirstAndReleasesTheCancelled)
{
    free(rsm_class(1)->node_maps[0]);
    rsm_class(1)->node_maps[0] = nullptr;
    map({2, 5});
    // Query events: a kind local processing hands to the areas still to come (the test's).
    rsm_ctb *both = block(SUB | SR, TRK_KIND_QUERY_EVENT);
    rsm_ctb *here = block(SUB | LOCAL, TRK_KIND_QUERY_EVENT);
    rsm_ctb *gone = block(SUB | LOCAL, TRK_KIND_QUERY_EVENT);
    gone->trk_flags |= TRK_CANCELLED;
    // Takes out gone, which must therefore be the last block made.
    made.pop_back(); // released by the pass
    for (rsm_ctb *b : {here, both, gone})
        rtg_queue(b);
    // The queue is emptied before its blocks are routed, so the pass works on a detached list.
    rsm_ctb *list = routing_queue.head;
    routing_queue = {nullptr, nullptr};
    rtg_route_cmds(list);
    // Queued as here, both, gone. Routing gives here 1 and both 3, so the peer send of both comes
    // before any local work, and local work keeps queue order. The cancelled block reaches neither
    // recorder.
    const std::vector<std::string> expected = {"peers " + std::to_string(both->trk_index),
                                               "local " + std::to_string(here->trk_index),
                                               "local " + std::to_string(both->trk_index)};
    EXPECT_EQ(calls, expected);
    // The block named both sits on two lists and is dropped by two recorders, here by one. The
    // cancelled block is already released and must not be read.
    for (rsm_ctb *b : {here, both})
        EXPECT_EQ(b->trk_refs, 0) << "each list's reference handed on and dropped";
}

} // namespace
