// The node table: map and array sizes and their growth, the bound on node numbers, the
// member slots of a node entry, the leader's vote map, a node's failure with and without
// members, the insertee map, and the trace texts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_node_table.h>
#include <grsv_provider.h>

#include "grsv_test_util.h"

namespace {

// A provider of the group that records what its node's failure told it; it casts the
// node's vote when asked to and it may.
struct Member : SProvider {
    Member(NodeNum node, uint16_t instance, bool castsVote = false) : SProvider(node, instance), castsVote(castsVote) {}
    Boolean NodeFailed(Boolean needVote, Boolean lastMember) override
    {
        told.emplace_back(needVote != 0, lastMember != 0);
        return needVote && castsVote ? gkTRUE : gkFALSE;
    }
    bool castsVote;
    std::vector<std::pair<bool, bool>> told; // (needVote, lastMember) of each call
};

// A group whose choice of keeping newcomers apart a test sets.
struct Newcomers : SGroup {
    Newcomers() : SGroup(nullptr, &kName, gkFALSE) {}
    Boolean UseInserteeMap() override { return apart ? gkTRUE : gkFALSE; }
    bool apart = false;
    static const SGroupName kName;
};
const SGroupName Newcomers::kName("g1");

std::string setNodes(const SNodeMap *m)
{
    std::string out = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        m->WriteSetNodes(_traceStream);
        _traceStream << endl;
    });
    const size_t at = out.find('[');
    return at == std::string::npos ? out : out.substr(at, out.find(']', at) - at + 1);
}

class NodeTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(1, 1);
    }
};

TEST_F(NodeTable, SizesGrowInStepsAndNodeNumbersStopAt4095)
{
    SNodeTable table(128, nullptr);
    EXPECT_EQ(129u, table.HighestNode());
    EXPECT_EQ(160u, table.NodeMap()->Size());
    EXPECT_EQ(160u, table.NodeMap()->HighestAllowed());
    struct Grow {
        uint32_t node, bits;
    } grows[] = {{200, 288}, {400, 448}, {159, 160}};
    for (const Grow &g : grows) {
        SCOPED_TRACE(g.node);
        SNodeMap map(129);
        EXPECT_EQ(1, map.AddNode(g.node));
        EXPECT_EQ(g.bits, map.Size());
        EXPECT_EQ(g.bits, map.HighestAllowed());
        EXPECT_TRUE(map.IsSet(g.node));
        EXPECT_FALSE(map.IsSet(g.node + 1));
        EXPECT_FALSE(map.IsSet(100000)); // beyond the map: never set
    }
    EXPECT_NE(nullptr, table.FindNodeEntry(300, gkTRUE));
    EXPECT_EQ(428u, table.HighestNode());
    EXPECT_EQ(1u, table.NumNodesInGroup());

    // Node numbers come from peers: 4096 and above are refused and nothing grows.
    Member m(4096, 1);
    for (uint32_t node : {4096u, 65535u}) {
        SCOPED_TRACE(node);
        SNodeMap map(129);
        const std::string out = grsvtest::traced([&] {
            EXPECT_EQ(-1, map.AddNode(node));
            EXPECT_EQ(-1, table.AddNode(node));
            EXPECT_EQ(-1, table.AddMember(node, &m));
            EXPECT_EQ(nullptr, table.FindNodeEntry(node, gkTRUE));
        });
        EXPECT_NE(std::string::npos, out.find("refused, node numbers stop at 4095")) << out;
        EXPECT_EQ(160u, map.Size());
        EXPECT_EQ(0, map.NumberNodes());
        EXPECT_EQ(428u, table.HighestNode());
        EXPECT_EQ(1u, table.NumNodesInGroup());
        EXPECT_FALSE(m.MemberInsertedOnNode());
    }
    // The last one taken still grows the array.
    EXPECT_NE(nullptr, table.FindNodeEntry(4095, gkTRUE));
    EXPECT_EQ(4095u + 128, table.HighestNode());
    // Without creating, a node past the array is only traced.
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(nullptr, table.FindNodeEntry(60000, gkFALSE)); });
    EXPECT_NE(std::string::npos, out.find("Given node[60000] too high and not creating!")) << out;
}

TEST_F(NodeTable, MemberSlotsGrowByEightAndAnEmptiedSlotIsTakenFirst)
{
    SNodeTable table(128, nullptr);
    // Members are not copied or moved: a deque builds them in place.
    std::deque<Member> members;
    for (uint16_t i = 0; i < 9; ++i)
        members.emplace_back(3, i);
    SSubscriber subscriber(3, 50);
    for (uint16_t i = 0; i < 8; ++i)
        EXPECT_EQ(i, table.AddMember(3, &members[i]));
    EXPECT_EQ(8, table.Entry(3)->MemberSlots());
    EXPECT_EQ(8, table.AddMember(3, &members[8])) << "the ninth takes the first new slot";
    EXPECT_EQ(16, table.Entry(3)->MemberSlots());
    EXPECT_EQ(8, members[8].GetNodeListPosition());
    EXPECT_EQ(&members[3], table.RemoveMember(3, 3));
    EXPECT_FALSE(members[3].MemberInsertedOnNode());
    EXPECT_EQ(3, table.AddMember(3, &subscriber)) << "the emptied slot is taken first";
    // Only providers count as providers; both kinds as members.
    EXPECT_EQ(8, table.NumberProviders(3));
    EXPECT_EQ(9, table.NumberMembers(3));
    EXPECT_EQ(9, table.NumberOfMembers());
    EXPECT_EQ(-1, table.NumberProviders(4));
    int entry = 0;
    const SProviderId five(3, 5, 0);
    EXPECT_EQ(&members[5], table.FindMember(&five, &entry));
    EXPECT_TRUE(entry);
    const SProviderId other(4, 5, 0);
    EXPECT_EQ(nullptr, table.FindMember(&other, &entry));
    EXPECT_FALSE(entry);
    EXPECT_EQ(nullptr, table.RemoveMember(3, -1));
    EXPECT_EQ(nullptr, table.RemoveMember(3, 15)) << "an empty slot";
}

TEST_F(NodeTable, TheVoteMapCountsEachNodeOnce)
{
    SNodeTable table(128, nullptr);
    for (uint32_t n : {1u, 2u, 3u})
        table.AddNode(n);
    std::string out = grsvtest::traced([&] { EXPECT_EQ(-1, table.RegisterVote(1)); });
    EXPECT_NE(std::string::npos, out.find("Attempting to vote, but no vote map!")) << out;
    EXPECT_EQ(3, table.StartVote());
    struct Vote {
        uint32_t node;
        int left;
    } votes[] = {{2, 2}, {2, 2}, {9, 2}, {1, 1}, {3, 0}, {3, -1}};
    for (const Vote &v : votes) {
        SCOPED_TRACE(v.node);
        out = grsvtest::traced([&] { EXPECT_EQ(v.left, table.RegisterVote(v.node)); });
        EXPECT_EQ(v.left == 0, out.find("Voting completed!") != std::string::npos) << out;
        EXPECT_EQ(v.left > 0, table.VoteMap() != nullptr);
    }
    // After a broadcast a vote map smaller than the node map is replaced by the node map,
    // less the nodes that have voted already: node 1's vote, come before the layer said
    // the broadcast was sent, is not owed again (the phase would wait for it for good).
    out = grsvtest::traced([&] { EXPECT_EQ(0, table.UpdateVoteMap()); });
    EXPECT_NE(std::string::npos, out.find("In UpdateVoteMap(), but no voting map.")) << out;
    table.StartVote();
    table.RegisterVote(1);
    table.AddNode(7);
    out = grsvtest::traced([&] { EXPECT_EQ(4, table.UpdateVoteMap()); });
    EXPECT_NE(std::string::npos, out.find("Vote map small [2 < 4] replace it.")) << out;
    EXPECT_EQ(3, table.NumNodesNeedingToVote());
    EXPECT_EQ("[2 3 7 ]", setNodes(table.VoteMap()));
    EXPECT_EQ(2, table.RegisterVote(7));
    EXPECT_EQ(1, table.RegisterVote(2));
    EXPECT_EQ(0, table.RegisterVote(3));
}

TEST_F(NodeTable, AFailedNodeLeavesTheMapsAndItsVoteWithItsLastMember)
{
    struct Row {
        const char *why;
        int members;    // on node 5
        bool leader;
        bool othersOwe; // node 1 has not voted
        bool needsVote; // _failureNeedsVote
    } rows[] = {
        {"no members, the last to vote", 0, true, false, true},
        {"no members, another still to vote", 0, true, true, false},
        {"no members, not the leader", 0, false, false, false},
        {"two members, the last to vote", 2, true, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        SNodeTable table(128, nullptr);
        table.AddNode(1);
        table.AddNode(5);
        Member first(5, 1, true), second(5, 2, true);
        if (r.members > 0) {
            table.AddMember(5, &first);
            table.AddMember(5, &second);
        }
        table.StartVote();
        if (!r.othersOwe)
            table.RegisterVote(1);
        int needsVote = -1;
        std::string out;
        out = grsvtest::traced([&] { EXPECT_EQ(r.members, table.NodeFailed(5, r.leader, &needsVote)); });
        EXPECT_EQ(r.needsVote, needsVote != 0);
        EXPECT_FALSE(table.NodeMap()->IsSet(5));
        EXPECT_NE(std::string::npos, out.find("SNodeTable::NodeFailed, informed[" + std::to_string(r.members) +
                                              "] members."))
            << out;
        if (r.members == 0) {
            EXPECT_FALSE(table.NodeInTable(5));
            EXPECT_EQ(r.othersOwe ? 1 : 0, table.NumNodesNeedingToVote());
            if (r.needsVote) {
                EXPECT_EQ(0, table.RegisterVote(5)) << "the vote for the dead node completes the phase";
            }
            continue;
        }
        // Its members' votes clear it: the bit stays, and so does its entry, deleted.
        EXPECT_TRUE(table.VoteMap()->IsSet(5));
        ASSERT_TRUE(table.NodeInTable(5));
        EXPECT_TRUE(table.Entry(5)->IsNodeDeleted());
        // The first member cast the node's vote: the second is not asked for one.
        EXPECT_EQ((std::vector<std::pair<bool, bool>>{{true, false}}), first.told);
        EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, true}}), second.told);
        out = grsvtest::traced([&] { EXPECT_EQ(1, table.StartVote()); });
        EXPECT_NE(std::string::npos, out.find("Nodetable has 2 nodes vote map has 1 nodes!  Assume we're handling failure!"))
            << out;
        table.RemoveMember(5, first.GetNodeListPosition());
        EXPECT_TRUE(table.NodeInTable(5));
        out = grsvtest::traced([&] { table.RemoveMember(5, second.GetNodeListPosition()); });
        EXPECT_NE(std::string::npos, out.find("Removed failed node[5] from group.")) << out;
        EXPECT_FALSE(table.NodeInTable(5));
        EXPECT_EQ(1u, table.NumNodesInGroup());
    }
    // A node without an entry: nothing to tell.
    SNodeTable table(128, nullptr);
    int needsVote = -1;
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(0, table.NodeFailed(9, gkTRUE, &needsVote)); });
    EXPECT_NE(std::string::npos, out.find("SNodeTable::NodeFailed, no entry for given node[9].")) << out;
    EXPECT_FALSE(needsVote);
}

TEST_F(NodeTable, AReinsertedNodeAndTheInserteeMap)
{
    Newcomers group;
    SNodeTable &table = *group.nodeTable;
    table.AddNode(1);
    Member m(5, 1);
    table.AddMember(5, &m);
    int needsVote = 0;
    table.NodeFailed(5, gkFALSE, &needsVote);
    ASSERT_TRUE(table.Entry(5)->IsNodeDeleted());
    std::string out = grsvtest::traced([&] { EXPECT_EQ(2, table.AddNode(5)); });
    EXPECT_NE(std::string::npos, out.find("Node [5] being reinserted from delete state.")) << out;
    EXPECT_FALSE(table.Entry(5)->IsNodeDeleted());
    EXPECT_TRUE(table.NodeMap()->IsSet(5));

    // Kept apart, a newcomer is in the insertee map alone until the merge.
    group.apart = true;
    out = grsvtest::traced([&] { table.AddNode(7); });
    EXPECT_NE(std::string::npos, out.find("Adding node [7] to insertee map.")) << out;
    EXPECT_FALSE(table.NodeMap()->IsSet(7));
    EXPECT_TRUE(table.InserteeMap()->IsSet(7));
    EXPECT_EQ(2, group.NumValidNodesInGroup());
    EXPECT_EQ(3, group.NumNodesInGroup());
    out = grsvtest::traced([&] { EXPECT_EQ(3, group.MergeInserteeNodes()); });
    EXPECT_NE(std::string::npos, out.find("Merged inserteeMap with [1] nodes into nodeMap.")) << out;
    EXPECT_EQ(nullptr, table.InserteeMap());
    EXPECT_EQ("[1 5 7 ]", setNodes(table.NodeMap()));
    table.RemoveMember(5, m.GetNodeListPosition());
    // The source providers of a node gone: its members are told.
    Member a(8, 1), b(8, 2);
    group.apart = false;
    table.AddMember(8, &a);
    table.AddMember(8, &b);
    out = grsvtest::traced([&] {
        EXPECT_EQ(2, table.SourceProvidersGone(8));
        EXPECT_EQ(0, table.SourceProvidersGone(9));
    });
    EXPECT_NE(std::string::npos, out.find("Source providers on node[8] failed, told[2] members.")) << out;
    EXPECT_NE(std::string::npos, out.find("Source providers failed, but we have no providers on node[9]")) << out;
    table.RemoveMember(8, a.GetNodeListPosition());
    table.RemoveMember(8, b.GetNodeListPosition());
}

} // namespace
