// The randomized search tree against std::set: random insertions and deletions, after
// each of which the tree must hold the same keys in order, keep both the search order and
// the heap order of priorities, and count right.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <set>

#include "idm_internal.h"

namespace {

// The elements are heap integers ordered by compare, and cleanup frees and counts those still in
// the tree when it is cleaned. Every tree call takes a pointer to an element pointer, which goes
// in as a new element or a probe and may come back as the stored one, and that decides who deletes
// what. The random test repeats each change on a std::set, then uses check to walk the nodes and
// rst_array to compare the keys.
int compare(const void *a, const void *b)
{
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Comparing instead of subtracting avoids overflow; equal values give 0 because x > y is then
    // false.
    return x < y ? -1 : x > y;
}

// Shared by the whole process, so a test resets it just before the rst_clean it wants to count.
int cleaned = 0;
void cleanup(void *e)
{
    ++cleaned;
    delete static_cast<int *>(e);
}

// Returns the node count; checks order between lo and hi and the heap order.
int check(const rst_node_t *n, long lo, long hi)
{
    if (n == nullptr)
        return 0;
    const int k = *static_cast<int *>(n->element);
    // Both bounds are exclusive, so a duplicate key fails as well as a misplaced one.
    EXPECT_GT(k, lo);
    EXPECT_LT(k, hi);
    if (n->left != nullptr) {
        // The smallest priority sits at the root; equal priorities are allowed.
        EXPECT_LE(n->priority, n->left->priority);
    }
    if (n->right != nullptr) {
        EXPECT_LE(n->priority, n->right->priority);
    }
    return 1 + check(n->left, lo, k) + check(n->right, k, hi);
}

TEST(Rst, ArgumentsAndSetUp)
{
    rst_tree_t t = {};
    EXPECT_EQ(rst_init(nullptr, compare, cleanup), -1);
    EXPECT_EQ(rst_init(&t, nullptr, cleanup), -1);
    EXPECT_EQ(rst_init(&t, compare, nullptr), -1);
    void *p = nullptr;
    EXPECT_EQ(rst_insert(&t, &p), -1) << "not set up";
    EXPECT_EQ(rst_init(&t, compare, cleanup), 0);
    EXPECT_EQ(rst_init(&t, compare, cleanup), -1) << "set up twice";
    EXPECT_EQ(rst_insert(&t, nullptr), -1);
    EXPECT_EQ(rst_insert(&t, &p), -1);
    // The odd start values show that an empty tree stores null and 0 itself.
    void **array = reinterpret_cast<void **>(1);
    zt_uint32_t n = 9;
    EXPECT_EQ(rst_array(&t, &array, &n), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rst_clean(&t), 0);
}

TEST(Rst, AKeyPresentHandsBackTheStoredElement)
{
    rst_tree_t t = {};
    rst_init(&t, compare, cleanup);
    int *first = new int(5);
    void *p = first;
    EXPECT_EQ(rst_insert(&t, &p), 1);
    int *again = new int(5);
    p = again;
    EXPECT_EQ(rst_insert(&t, &p), 0);
    EXPECT_EQ(p, first);
    // The refused element never entered the tree, so it is still the caller's.
    delete again;
    int probe = 5;
    p = &probe;
    EXPECT_EQ(rst_find(&t, &p), 1);
    EXPECT_EQ(p, first);
    probe = 6;
    p = &probe;
    EXPECT_EQ(rst_find(&t, &p), 0);
    EXPECT_EQ(rst_delete(&t, &p), 0);
    probe = 5;
    p = &probe;
    EXPECT_EQ(rst_delete(&t, &p), 1);
    EXPECT_EQ(p, first);
    // A deleted element is handed back without cleanup, so the caller frees it.
    delete first;
    EXPECT_EQ(t.rst_node_cnt, 0u);
}

TEST(Rst, RandomOperationsAgreeWithASet)
{
    // The fixed seed repeats the same sequence on every run.
    std::mt19937 rng(42);
    rst_tree_t t = {};
    rst_init(&t, compare, cleanup);
    std::set<int> model;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 200; ++i) {
            const int k = int(rng() % 500);
            int *e = new int(k);
            void *p = e;
            const int rc = rst_insert(&t, &p);
            EXPECT_EQ(rc, model.insert(k).second ? 1 : 0);
            if (rc == 0)
                delete e;
        }
        for (int i = 0; i < 150; ++i) {
            int k = int(rng() % 500);
            void *p = &k;
            const int rc = rst_delete(&t, &p);
            EXPECT_EQ(rc, int(model.erase(k)));
            if (rc == 1)
                delete static_cast<int *>(p);
        }
        // Keys are 0 to 499, so -1 and 1000 lie outside them all.
        EXPECT_EQ(check(t.root, -1, 1000), int(model.size()));
        EXPECT_EQ(t.rst_node_cnt, model.size());
        void **array = nullptr;
        zt_uint32_t n = 0;
        ASSERT_EQ(rst_array(&t, &array, &n), 0);
        std::vector<int> keys;
        for (zt_uint32_t i = 0; i < n; ++i)
            keys.push_back(*static_cast<int *>(array[i]));
        free(array);
        EXPECT_EQ(keys, std::vector<int>(model.begin(), model.end()));
    }
    cleaned = 0;
    EXPECT_EQ(rst_clean(&t), 0);
    EXPECT_EQ(cleaned, int(model.size()));
    EXPECT_EQ(t.rst_node_cnt, 0u);
}

} // namespace
