// A condition's list of nodes in error: the slots it grows by doubling, the slot a removal
// frees and the next add takes, and the two arrays getNamesCodes hands out in slot order
// (names that are the list's own strings, codes beside them).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CondSessions.h"

using riru::NodeList;

namespace {

// The list's slots as text: a name, or "-" for an empty slot.
std::vector<std::string> slots(const NodeList &l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l.getCapacity(); ++i)
        v.push_back(l.getNodeName(i) ? l.getNodeName(i) : "-");
    return v;
}

// The slot that holds name, or -1.
int slotOf(const NodeList &l, const std::string &name)
{
    for (int k = 0; k < l.getCapacity(); ++k)
        if (l.getNodeName(k) && name == l.getNodeName(k))
            return k;
    return -1;
}

std::string node(int i)
{
    return "n" + std::to_string(i);
}

TEST(NodeList, GrowsByDoublingAndReusesTheFirstEmptySlot)
{
    NodeList l;
    EXPECT_EQ(l.getCapacity(), 10);
    for (int i = 0; i < 10; ++i)
        l.addNodeName(node(i).c_str(), 1);
    EXPECT_EQ(l.getCapacity(), 10) << "ten entries fit the first ten slots";
    l.addNodeName("eleventh", 1);
    EXPECT_EQ(l.getCapacity(), 20);
    EXPECT_EQ(l.getErrCount(), 11);
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i)
        want.push_back(node(i));
    want.push_back("eleventh");
    want.resize(20, "-");
    EXPECT_EQ(slots(l), want);

    // Removing frees the slot; the next add takes the first free one, not the end.
    EXPECT_EQ(l.removeNodeName("n3"), 0);
    EXPECT_EQ(l.removeNodeName("n3"), -1) << "a second removal finds none";
    EXPECT_EQ(l.isNodeNameExisted("n3"), 0);
    l.addNodeName("again", 1);
    want[3] = "again";
    EXPECT_EQ(slots(l), want);
    EXPECT_EQ(l.getCapacity(), 20) << "a free slot was there: no growth";

    // Absent names change nothing; the list holds its own copies.
    l.addNodeName(nullptr, 1);
    EXPECT_EQ(l.getErrCount(), 11);
    std::string name = "copied";
    l.addNodeName(name.c_str(), 1);
    name[0] = 'X';
    EXPECT_EQ(l.isNodeNameExisted("copied"), 1);
    EXPECT_EQ(l.isNodeNameExisted("Xopied"), 0);

    l.cleanNodeList();
    EXPECT_EQ(l.getErrCount(), 0);
    EXPECT_EQ(l.getCapacity(), 20) << "cleaning keeps the capacity";
}

TEST(NodeList, NamesAndCodesComeInSlotOrder)
{
    struct Case {
        const char *why;
        std::vector<std::pair<std::string, int>> added;
        std::vector<std::string> removed;
        std::vector<std::string> names;
        std::vector<int> codes;
    } cases[] = {
        {"one entry", {{"nodeA", 1}}, {}, {"nodeA"}, {1}},
        {"slot order, not add order after a reuse",
         {{"a", 1}, {"b", 2}, {"c", 3}},
         {"a"},
         {"b", "c"},
         {2, 3}},
        {"names compared byte for byte", {{"Node", 1}, {"node", 4}}, {"NODE"}, {"Node", "node"}, {1, 4}},
    };
    for (const Case &c : cases) {
        NodeList l;
        for (const auto &[n, code] : c.added)
            l.addNodeName(n.c_str(), code);
        for (const std::string &n : c.removed)
            l.removeNodeName(n.c_str());
        int count = -1;
        zt_array_t *names = nullptr, *codes = nullptr;
        l.getNamesCodes(count, names, codes);
        ASSERT_EQ(count, static_cast<int>(c.names.size())) << c.why;
        ASSERT_TRUE(names && codes) << c.why;
        ASSERT_EQ(names->element_count, c.names.size()) << c.why;
        ASSERT_EQ(codes->element_count, c.codes.size()) << c.why;
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(names->elements[i].ptr_char, c.names[i]) << c.why << " " << i;
            EXPECT_EQ(codes->elements[i].val_int32, c.codes[i]) << c.why << " " << i;
            EXPECT_EQ(names->elements[i].ptr_char, l.getNodeName(slotOf(l, c.names[i])))
                << c.why << ": the list's own string, not a copy";
        }
        free(names);
        free(codes);
    }
}

TEST(NodeList, AnEmptyListLeavesTheArraysAlone)
{
    NodeList l;
    l.addNodeName("gone", 1);
    l.removeNodeName("gone");
    int count = -1;
    zt_array_t marker{};
    zt_array_t *names = &marker, *codes = &marker;
    l.getNamesCodes(count, names, codes);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, &marker);
    EXPECT_EQ(codes, &marker);
}

} // namespace
