// Node lists: sizes worked out by hand from the maxima, walks across word boundaries,
// the set operations, and a long run of random operations against a std::set model
// (which catches a count or a walk that drifts from the bits).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <pm_node_list.h>

#include "grsv_test_util.h"

namespace {

class NodeList : public ::testing::Test {
protected:
    void SetUp() override { grsvtest::fixed_time(0x61F); }
};

// Takes the list by non-const reference because a walk moves the position kept in the list itself;
// afterwards Error() is gkNO_MORE_NODES.
std::vector<unsigned> walk(PMNodeList &l)
{
    std::vector<unsigned> out;
    // A getFirstNode that returned true without storing a node would show up as 48879 in the
    // result.
    uint16_t n = 0xBEEF;
    for (Boolean more = l.getFirstNode(n); more; more = l.getNextNode(n))
        out.push_back(n);
    return out;
}

// Nodes may come in any order, but each must be below max, since setNode asserts that.
PMNodeList of(unsigned max, const std::vector<uint16_t> &nodes)
{
    PMNodeList l(max);
    for (uint16_t n : nodes)
        l.setNode(n);
    return l;
}

TEST_F(NodeList, WordsFollowTheMaximum)
{
    // One word holds 32 nodes and a part word counts as a whole one: 2048 nodes fill 64 words, so
    // 2049 need 65, and a maximum of 0 needs none.
    const struct {
        unsigned max, words;
    } cases[] = {{4096, 128}, {2049, 65}, {32, 1}, {33, 2}, {1, 1}, {0, 0}};
    for (const auto &c : cases) {
        PMNodeList l(c.max);
        EXPECT_EQ(l.BitmapWords(), c.words) << c.max;
        EXPECT_EQ(l.getNumberOfNodes(), 0u);
        EXPECT_EQ(l.Error(), gkNO_ERROR);
    }
    PMNodeList empty(0);
    uint16_t n = 77;
    EXPECT_EQ(empty.getFirstNode(n), gkFALSE);
    EXPECT_EQ(empty.Error(), gkNO_MORE_NODES);
    EXPECT_EQ(n, 77) << "the node is left alone at the end";
}

TEST_F(NodeList, AddsAndRemovesCountOnce)
{
    PMNodeList l(64);
    EXPECT_EQ(l.setNode(5), gkTRUE);
    EXPECT_EQ(l.setNode(5), gkTRUE);
    EXPECT_EQ(l.getNumberOfNodes(), 1u);
    EXPECT_EQ(l.resetNode(6), gkTRUE) << "removing a non-member";
    EXPECT_EQ(l.getNumberOfNodes(), 1u);
    EXPECT_EQ(l.resetNode(5), gkTRUE);
    EXPECT_EQ(l.resetNode(5), gkTRUE);
    EXPECT_EQ(l.getNumberOfNodes(), 0u);
    // Starts at a value other than the expected one, so the check shows that nodeStatus stored its
    // answer; the return value is gkTRUE for a non-member too.
    int status = 9;
    EXPECT_EQ(l.nodeStatus(5, status), gkTRUE);
    EXPECT_EQ(status, gkFALSE);
}

TEST_F(NodeList, WalksAcrossWordsInOrder)
{
    // 31 is the last bit of the first word, 32 the first bit of the second, and 4095 the last bit
    // of word 127. The walk has to skip the empty words between 100 and 4095.
    PMNodeList l = of(4096, {100, 32, 3, 31, 4095});
    EXPECT_EQ(walk(l), (std::vector<unsigned>{3, 31, 32, 100, 4095}));
    EXPECT_EQ(l.Error(), gkNO_MORE_NODES);
    // With no member in the last word, the walk must run through the empty words after 100 and
    // still end.
    PMNodeList m = of(4096, {3, 31, 32, 100});
    EXPECT_EQ(walk(m), (std::vector<unsigned>{3, 31, 32, 100}));
    // Two walks of one list share its position.
    uint16_t a, b;
    // These two calls leave m at 31, so the next node is 32 for m and also for the copy, which is
    // made before m moves on.
    m.getFirstNode(a);
    m.getNextNode(a);
    PMNodeList copy(m);
    EXPECT_EQ(m.getNextNode(b), gkTRUE);
    EXPECT_EQ(b, 32);
    EXPECT_EQ(copy.getNextNode(b), gkTRUE) << "a copy takes the position too";
    EXPECT_EQ(b, 32);
}

TEST_F(NodeList, AllNodesStopAtTheMaximum)
{
    // 40 nodes use one full word and 8 bits of a second; the 24 bits left over must reach neither
    // the count nor the walk.
    PMNodeList l(40);
    l.setAllNodes();
    EXPECT_EQ(l.getNumberOfNodes(), 40u);
    const std::vector<unsigned> w = walk(l);
    ASSERT_EQ(w.size(), 40u);
    EXPECT_EQ(w.back(), 39u);
    EXPECT_EQ(l.nodeIn(39), gkTRUE);
    l.resetAllNodes();
    EXPECT_EQ(l.getNumberOfNodes(), 0u);
    EXPECT_TRUE(walk(l).empty());
}

TEST_F(NodeList, UnionDifferenceAndEquality)
{
    PMNodeList a = of(2049, {1, 2, 3});
    // The operator changes its left operand, so the result is not needed. Node 3 is in both lists
    // and counts once: 4 members, not 5.
    a + of(2049, {3, 4});
    EXPECT_EQ(walk(a), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(a.getNumberOfNodes(), 4u);
    PMNodeList b = of(2049, {1, 2, 3});
    // 5 is not in b, so only 2 goes and the count drops from 3 to 2.
    b - of(2049, {2, 5});
    EXPECT_EQ(b.getNumberOfNodes(), 2u);
    // Has to be checked before walk(b), which would leave the same error itself.
    EXPECT_EQ(b.Error(), gkNO_MORE_NODES) << "the recount walked to the end";
    EXPECT_EQ(walk(b), (std::vector<unsigned>{1, 3}));

    PMNodeList c = of(2049, {7, 900});
    PMNodeList d = of(2049, {900, 7});
    uint16_t n;
    // Puts c at node 7 while d has not been walked, so the two differ in position only.
    c.getFirstNode(n);
    EXPECT_EQ(c == d, gkTRUE) << "walk positions are not compared";
    d.resetNode(7);
    EXPECT_EQ(c == d, gkFALSE);
    d = c;
    EXPECT_EQ(d.getNumberOfNodes(), 2u);
    // No getFirstNode on d: the position at 7 came with the assignment, so 900 is next.
    EXPECT_EQ(d.getNextNode(n), gkTRUE);
    EXPECT_EQ(n, 900) << "= takes the walk position";
}

TEST_F(NodeList, TraceNamesEachMember)
{
    PMNodeList l = of(32, {7, 0});
    // Each member is written with a space before it, so an empty list adds nothing between the
    // colon and the full stop.
    const std::string out = grsvtest::traced([&] { _traceStream << TRACE_FYI << "list:" << l << "." << endl; });
    EXPECT_NE(out.find("list: 0 7.\n"), std::string::npos) << out;
    PMNodeList e(32);
    const std::string none = grsvtest::traced([&] { _traceStream << TRACE_FYI << "list:" << e << "." << endl; });
    EXPECT_NE(none.find("list:.\n"), std::string::npos) << none;
}

TEST_F(NodeList, RandomOperationsMatchASet)
{
    // The fixed seed repeats the same operations in every run, so the max and step in a failure
    // message lead back to the same state.
    std::mt19937 rng(61);
    // The maxima lie on and around a word's 32 bits. Zero cannot be added here, as rng() % max
    // would divide by it.
    for (unsigned max : {1u, 31u, 32u, 33u, 100u, 4096u}) {
        PMNodeList l(max);
        std::set<unsigned> model;
        for (int step = 0; step < 4000; ++step) {
            const uint16_t n = static_cast<uint16_t>(rng() % max);
            switch (rng() % 5) {
            case 0:
            case 1:
                l.setNode(n);
                model.insert(n);
                break;
            case 2:
                l.resetNode(n);
                model.erase(n);
                break;
            case 3: {
                // Built with the same max, which + and - assert. Its five draws may repeat, so it
                // can have fewer than five members.
                PMNodeList other(max);
                std::set<unsigned> o;
                for (int k = 0; k < 5; ++k) {
                    const uint16_t m = static_cast<uint16_t>(rng() % max);
                    other.setNode(m);
                    o.insert(m);
                }
                if (rng() % 2) {
                    l + other;
                    model.insert(o.begin(), o.end());
                } else {
                    l - other;
                    for (unsigned m : o)
                        model.erase(m);
                }
                break;
            }
            default:
                EXPECT_EQ(l.nodeIn(n), model.count(n) ? gkTRUE : gkFALSE);
            }
            // Checked after every step and fatal, so the run stops at the first operation that
            // made the count drift.
            ASSERT_EQ(l.getNumberOfNodes(), model.size()) << "max " << max << " step " << step;
        }
        // std::set iterates in ascending order, the order a walk must give, so this compares order
        // as well as members.
        EXPECT_EQ(walk(l), std::vector<unsigned>(model.begin(), model.end())) << max;
    }
}

TEST_F(NodeList, MisuseEndsTheDaemon)
{
    // Valid nodes end at max - 1: 4095 is the last for 4096, and a list of 0 has none. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char *what;
        void (*misuse)();
        const char *expression;
    } cases[] = {
        {"a node at the maximum", [] { PMNodeList(4096).setNode(4096); }, "nodeNumber < maxNumberOfNodes"},
        {"removing one past it", [] { PMNodeList(40).resetNode(40); }, "nodeNumber < maxNumberOfNodes"},
        {"its status", [] { PMNodeList(0).nodeIn(0); }, "nodeNumber < maxNumberOfNodes"},
        {"lists of two maxima", [] { PMNodeList(32) + PMNodeList(33); },
         "maxNumberOfNodes == nodeList.maxNumberOfNodes"},
        {"comparing them", [] { (void)(PMNodeList(64) == PMNodeList(4096)); },
         "maxNumberOfNodes == nodeList.maxNumberOfNodes"},
    };
    // EXPECT_DEATH runs the misuse in a child process, so the loop goes on to the next case. The
    // text is matched as a regular expression against the child's standard error; an expression
    // with parentheses or a star would need escaping.
    for (const auto &c : cases)
        EXPECT_DEATH(c.misuse(), std::string("Assertion `") + c.expression + "' failed") << c.what;
}

} // namespace
