// The per-node tables: their bounds (node numbers come from peers' messages, 16 bits),
// the two indexes kept in step from either side, the lookup types, and the one iteration
// per node.
#include <gtest/gtest.h>

#include <string>

#include <grsv_meta_group.h>

#include "grsv_test_util.h"

namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class Tables : public ::testing::Test {
protected:
    void SetUp() override { grsvtest::fixed_time(0xFFFF); }
    void TearDown() override { EXPECT_EQ(0, MGGroup::numberOfGroups()) << "groups left behind"; }
};

// The last node number is kept; the first past the table and the largest a message can
// carry are refused by every operation, with a trace, and nothing changes.
TEST_F(Tables, NodeNumbersPastTheTableAreRefusedEverywhere)
{
    struct Row {
        NodeNum node;
        bool kept;
    } rows[] = {{0, true}, {4095, true}, {4096, false}, {65535, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.node);
        auto *g = new MGGroup("bounds", 9);
        g->AddNode(1, 1);
        auto *e = new MGNodeInfo(NodeId(r.node, 1));
        e->groupBackPointer = g;
        Boolean appended = gkFALSE, removed = gkFALSE, inserted = gkFALSE, settled = gkFALSE;
        MGNodeInfo *found = nullptr;
        MGNodeInfo *walked = nullptr;
        const std::string out = grsvtest::traced([&] {
            appended = MGGroupsInNode::append(e, gkFALSE);
            found = MGGroupsInNode::lookup(9, r.node, kDontOmitFailedNodes);
            walked = MGGroupsInNode::initIteration(r.node);
            MGGroupsInNode::endIteration(r.node);
            inserted = MGInsertedGroups::append(g, r.node);
            settled = MGInsertedGroups::remove(g, r.node);
            MGInsertedGroups::remove(r.node);
        });
        EXPECT_EQ(r.kept, appended != 0);
        EXPECT_EQ(r.kept, found == e);
        EXPECT_EQ(r.kept, walked == e);
        EXPECT_EQ(r.kept, inserted != 0);
        EXPECT_EQ(r.kept, settled != 0);
        EXPECT_EQ(r.kept ? 2 : 1, g->numberOfMGNodeInfoElements()) << "the node list changed";
        for (const char *op : {"MGGroupsInNode::append", "MGGroupsInNode::lookup", "MGGroupsInNode::initIteration",
                               "MGInsertedGroups::append", "MGInsertedGroups::remove"})
            EXPECT_EQ(!r.kept, has(out, std::string(op) + ": node number " + std::to_string(r.node) + " is outside"))
                << op << "\n"
                << out;
        if (r.kept) {
            removed = MGGroupsInNode::remove(e, gkFALSE); // off the list too, and deleted
            EXPECT_TRUE(removed);
        } else {
            const std::string refused = grsvtest::traced([&] { removed = MGGroupsInNode::remove(e, gkFALSE); });
            EXPECT_FALSE(removed);
            EXPECT_TRUE(has(refused, "MGGroupsInNode::remove: node number")) << refused;
            delete e;
        }
        EXPECT_EQ(1, g->numberOfMGNodeInfoElements());
        EXPECT_NE(nullptr, MGGroupsInNode::lookup(9, 1, kDontOmitFailedNodes)) << "another node's entry went";
        delete g;
    }
}

// Either side of the pair adds to and removes from both.
TEST_F(Tables, TheNodeListAndTheIndexStayInStep)
{
    auto *g = new MGGroup("pair", 12);
    auto *viaList = new MGNodeInfo(NodeId(2, 1));
    viaList->groupBackPointer = g;
    g->nodeInfoList.append(viaList, gkFALSE);
    auto *viaIndex = new MGNodeInfo(NodeId(3, 1));
    viaIndex->groupBackPointer = g;
    EXPECT_TRUE(MGGroupsInNode::append(viaIndex, gkFALSE));
    EXPECT_EQ(viaList, MGGroupsInNode::lookup(12, 2, kDontOmitFailedNodes));
    EXPECT_EQ(2, g->numberOfMGNodeInfoElements());

    // A second entry of the group for node 3 changes neither side.
    auto *second = new MGNodeInfo(NodeId(3, 2));
    second->groupBackPointer = g;
    EXPECT_FALSE(MGGroupsInNode::append(second, gkFALSE));
    EXPECT_EQ(viaIndex, MGGroupsInNode::lookup(12, 3, kDontOmitFailedNodes));
    EXPECT_EQ(2, g->numberOfMGNodeInfoElements());
    delete second;

    EXPECT_TRUE(MGGroupsInNode::remove(viaList, gkFALSE));
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(12, 2, kDontOmitFailedNodes));
    EXPECT_TRUE(g->nodeInfoList.remove(viaIndex, gkFALSE));
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(12, 3, kDontOmitFailedNodes));
    EXPECT_EQ(0, g->numberOfMGNodeInfoElements());

    // Removing what is not there is traced and refused.
    auto *stray = new MGNodeInfo(NodeId(4, 1));
    stray->groupBackPointer = g;
    const std::string out = grsvtest::traced([&] {
        EXPECT_FALSE(MGGroupsInNode::remove(stray, gkFALSE));
        EXPECT_FALSE(g->nodeInfoList.remove(stray, gkFALSE));
    });
    EXPECT_TRUE(has(out, "Attempt to remove non-existent element 4 from group pair")) << out;
    EXPECT_TRUE(has(out, "Could not find nodeInfo 4 in group pair")) << out;
    delete stray;
    delete g;
}

// kOmitFailedNodes leaves out a name-server node presumed down or a potato, never an
// un-down one.
TEST_F(Tables, LookupTypes)
{
    auto *ns = new MGGroup("ZtheNameServerXY", 0);
    struct Row {
        ENsNodeStatus status;
        bool omitted;
    } rows[] = {{kUp, false}, {kPresumedDown, true}, {kUnDown, false}, {kPotatoe, true}};
    NodeNum n = 20;
    for (const Row &r : rows) {
        MGNodeInfo *e = ns->AddNode(n, 1);
        e->nodeStatus = r.status;
        EXPECT_EQ(r.omitted ? nullptr : e, MGGroupsInNode::lookup(0, n, kOmitFailedNodes)) << r.status;
        EXPECT_EQ(e, MGGroupsInNode::lookup(0, n, kDontOmitFailedNodes)) << r.status;
        ++n;
    }
    delete ns;
}

// One iteration per node: a second one is refused and the first goes on; a node's
// entries are walked across groups, one each.
TEST_F(Tables, OneIterationPerNode)
{
    auto *a = new MGGroup("ia", 31);
    auto *b = new MGGroup("ib", 61); // 61 mod 30 = 1, 31 mod 30 = 1: one chain
    auto *c = new MGGroup("ic", 5);
    for (MGGroup *g : {a, b, c})
        g->AddNode(30, 1);
    MGNodeInfo *first = MGGroupsInNode::initIteration(30);
    ASSERT_NE(nullptr, first);
    std::string out = grsvtest::traced([] { EXPECT_EQ(nullptr, MGGroupsInNode::initIteration(30)); });
    EXPECT_TRUE(has(out, "Multiple iterations detected. node = 30")) << out;
    std::string groups = first->groupBackPointer->name.getText();
    while (MGNodeInfo *e = MGGroupsInNode::iterateNext(30))
        groups += std::string(",") + e->groupBackPointer->name.getText();
    MGGroupsInNode::endIteration(30);
    EXPECT_EQ("ia,ib,ic", groups); // bucket 1 (ia then ib), then bucket 5
    out = grsvtest::traced([] { EXPECT_EQ(nullptr, MGGroupsInNode::iterateNext(30)); });
    EXPECT_TRUE(has(out, "Iteration not initialized. node = 30")) << out;

    // The crashed-node walk: start again after each removal until none is left.
    int removed = 0;
    while (MGNodeInfo *e = MGGroupsInNode::initIteration(30)) {
        MGGroupsInNode::endIteration(30);
        e->groupBackPointer->nodeInfoList.remove(e, gkFALSE);
        ++removed;
    }
    EXPECT_EQ(3, removed);
    for (MGGroup *g : {a, b, c}) {
        EXPECT_EQ(0, g->numberOfMGNodeInfoElements());
        delete g;
    }
}

} // namespace
