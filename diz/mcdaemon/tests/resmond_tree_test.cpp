// The treap against std::map: a long random walk of inserts and deletes of resource
// handles, after each step the tree's in-order keys equal to the map's and every node's
// priority at or above its parent's; the handle order written out here from its rule,
// not taken from the library; then the edge cases and the other key kinds.
#include <string.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "resmond_counters.h"
#include "resmond_pools.h"
#include "resmond_tree.h"

#include <zt.h>

namespace {

// Class id and flag bits first; the location only for a fixed resource without a node
// id (bits 14 and 13 reading 1 and 0); then the identifier words, all unsigned.
struct HandleLess {
    bool operator()(const zt_resource_handle_t &a, const zt_resource_handle_t &b) const
    {
        const uint32_t la = a.header & 0xFFFF, lb = b.header & 0xFFFF;
        const bool located = (la & 0x6000) == 0x4000;
        const uint32_t pa = located ? a.header >> 16 : 0, pb = located ? b.header >> 16 : 0;
        return std::tie(la, pa, a.id.id1, a.id.id2, a.id.id3, a.id.id4) <
               std::tie(lb, pb, b.id.id1, b.id.id2, b.id.id3, b.id.id4);
    }
};

// The in-order objects, checking heap order on the way.
void walk(const rsm_tree_node *n, int32_t parent, std::vector<void *> &out, bool &heap)
{
    if (n == nullptr)
        return;
    if (n->priority < parent)
        heap = false;
    walk(n->left, n->priority, out, heap);
    out.push_back(n->object);
    walk(n->right, n->priority, out, heap);
}

TEST(Tree, RandomInsertsAndDeletesKeepKeyAndHeapOrder)
{
    // 2000 distinct handles over a few classes, flag combinations and locations, some
    // equal in all but the location.
    std::mt19937 rng(122);
    std::vector<zt_resource_handle_t> pool;
    for (uint32_t i = 0; i < 2000; ++i) {
        const uint32_t flags = (i % 4) << 13;
        const uint32_t location = (i % 3 == 0) ? 0xFFFF : (i % 7);
        pool.push_back({(location << 16) | flags | (i % 5), {i % 11, static_cast<uint32_t>(rng() % 4), static_cast<uint32_t>(rng()), i}});
    }
    rsm_tree t;
    rst_init(&t, RST_HANDLE);
    std::map<zt_resource_handle_t, zt_resource_handle_t *, HandleLess> oracle;
    for (int step = 0; step < 100000; ++step) {
        zt_resource_handle_t *h = &pool[rng() % pool.size()];
        void *obj = h;
        if (rng() % 2) {
            const auto [at, fresh] = oracle.emplace(*h, h);
            ASSERT_EQ(rst_insert(&t, &obj), fresh ? 1 : 0) << step;
            ASSERT_EQ(obj, at->second) << "an equal key hands back the stored object";
        } else {
            const auto at = oracle.find(*h);
            ASSERT_EQ(rst_delete(&t, &obj), at != oracle.end() ? 1 : 0) << step;
            if (at != oracle.end()) {
                ASSERT_EQ(obj, at->second);
                oracle.erase(at);
            }
        }
        std::vector<void *> order;
        bool heap = true;
        walk(t.root, INT32_MIN, order, heap);
        ASSERT_TRUE(heap) << step;
        ASSERT_EQ(t.count, oracle.size()) << step;
        ASSERT_EQ(order.size(), oracle.size()) << step;
        size_t i = 0;
        for (const auto &[key, stored] : oracle)
            ASSERT_EQ(order[i++], stored) << step;
    }
    // A find of every handle agrees with the map.
    for (zt_resource_handle_t &h : pool) {
        zt_resource_handle_t key = h;
        void *obj = &key;
        const auto at = oracle.find(h);
        ASSERT_EQ(rst_find(&t, &obj), at != oracle.end() ? 1 : 0);
        if (at != oracle.end()) {
            EXPECT_EQ(obj, at->second);
        }
    }
    rst_clean(&t);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.count, 0u);
}

TEST(Tree, EdgeCases)
{
    rsm_tree t;
    rst_init(&t, RST_HANDLE);
    zt_resource_handle_t a = {0xFFFF2005, {1, 2, 3, 4}};
    void *obj = &a;
    EXPECT_EQ(rst_delete(&t, &obj), 0) << "from an empty tree";
    EXPECT_EQ(rst_insert(&t, &obj), 1);
    zt_resource_handle_t again = a;
    obj = &again;
    EXPECT_EQ(rst_insert(&t, &obj), 0);
    EXPECT_EQ(obj, &a) << "the stored object is handed back";
    EXPECT_EQ(t.count, 1u);
    obj = &again;
    EXPECT_EQ(rst_delete(&t, &obj), 1);
    EXPECT_EQ(obj, &a);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.count, 0u);

    // Handles that differ only in the location are one key unless the header marks a
    // fixed resource without a node id.
    const struct {
        uint32_t low;
        bool same;
    } cases[] = {{0x2005, true}, {0x6005, true}, {0x0005, true}, {0x4005, false}};
    for (const auto &c : cases) {
        zt_resource_handle_t x = {0x00010000 | c.low, {9, 9, 9, 9}}, y = {0x00020000 | c.low, {9, 9, 9, 9}};
        void *p = &x, *q = &y;
        ASSERT_EQ(rst_insert(&t, &p), 1);
        EXPECT_EQ(rst_insert(&t, &q), c.same ? 0 : 1) << std::hex << c.low;
        rst_clean(&t);
    }

    // Inserted in descending order, listed ascending.
    std::vector<zt_resource_handle_t> hs;
    for (uint32_t i = 0; i < 50; ++i)
        hs.push_back({0xFFFF2001, {0, 0, 0, 50 - i}});
    for (auto &h : hs) {
        void *p = &h;
        ASSERT_EQ(rst_insert(&t, &p), 1);
    }
    void **array = nullptr;
    uint32_t count = 0;
    rst_array(&t, &array, &count);
    ASSERT_EQ(count, 50u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(static_cast<zt_resource_handle_t *>(array[i])->id.id4, i + 1);
    free(array);
    rst_clean(&t);
    rst_array(&t, &array, &count);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(Tree, OtherKeyKinds)
{
    // Kind 1: the handle the object's third word points to.
    struct Ercb {
        void *w0, *w1;
        zt_resource_handle_t *handle;
    };
    zt_resource_handle_t h1 = {0xFFFF2001, {0, 0, 0, 2}}, h2 = {0xFFFF2001, {0, 0, 0, 1}};
    Ercb e1 = {nullptr, nullptr, &h1}, e2 = {nullptr, nullptr, &h2};
    rsm_tree t;
    rst_init(&t, RST_HANDLE_PTR);
    for (void *p : {static_cast<void *>(&e1), static_cast<void *>(&e2)})
        ASSERT_EQ(rst_insert(&t, &p), 1);
    void **array;
    uint32_t count;
    rst_array(&t, &array, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0], &e2);
    free(array);
    rst_clean(&t);
    EXPECT_EQ(h1.id.id4, 2u) << "objects of kind 1 stay their owner's";

    // Kind 2: node name blocks from pool 7, returned to it by rst_clean.
    rst_init(&t, RST_NAME);
    auto in_use = [] {
        return daemon_cntrs[CNT_POOL_FIRST + 2 * RSM_POOL_NNB] - daemon_cntrs[CNT_POOL_FIRST + 2 * RSM_POOL_NNB + 1];
    };
    const uint32_t used_before = in_use();
    const char *names[] = {"node3", "node1", "node2"};
    for (const char *n : names) {
        auto **cb = static_cast<const char **>(alloc_element(RSM_POOL_NNB));
        cb[0] = n;
        void *p = cb;
        ASSERT_EQ(rst_insert(&t, &p), 1);
    }
    const char *key = "node2";
    void *p = &key;
    ASSERT_EQ(rst_find(&t, &p), 1);
    EXPECT_STREQ(*static_cast<const char **>(p), "node2");
    rst_clean(&t);
    EXPECT_EQ(in_use(), used_before) << "every block back";

    // Kind 3: blocks keyed by their second word, cleared and freed by rst_clean.
    rst_init(&t, RST_NAME2);
    for (const char *n : names) {
        auto *b = static_cast<void **>(malloc(2 * sizeof(void *)));
        b[0] = reinterpret_cast<void *>(0x4E474E42);
        b[1] = const_cast<char *>(n);
        void *q = b;
        ASSERT_EQ(rst_insert(&t, &q), 1);
    }
    const void *k3[2] = {nullptr, "node1"};
    p = k3;
    ASSERT_EQ(rst_find(&t, &p), 1);
    EXPECT_STREQ(static_cast<const char *const *>(p)[1], "node1");
    rst_clean(&t); // the frees are checked by the sanitizers and valgrind
    EXPECT_EQ(t.count, 0u);
}

} // namespace
