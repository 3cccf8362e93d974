// A node's death at the group leader, through the protocol queue, over the broadcast
// layer's double: the node's joiners leave the queued batched join wherever they stand,
// and a join they emptied is deleted once, by the queue (valgrind and the sanitizers see
// a second delete or a leak). Nothing is broadcast for a queued join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

// This daemon's node: the leader's.
constexpr NodeNum kMe = 1;

struct Who {
    NodeNum node;
    uint16_t instance;
};

class JoinNodeDown : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        pbs_double::reset();
    }
    void TearDown() override { pbs_double::reset(); }

    // Each joiner's own join, queued at the leader as a remote joiner's would be: the
    // queue merges them into one.
    void queue(const std::vector<Who> &joiners)
    {
        for (const Who &w : joiners) {
            SProvider *p = new SProvider(w.node, w.instance, 0, &group, 1, 0, 2, 2);
            group.protocolManager->AddProtocol(new SJoinProtocol(p, &group, 0));
        }
    }
    static long alive()
    {
        return SJoinProtocol::numberOfSJoinProtocolsConstructed - SJoinProtocol::numberOfSJoinProtocolsDestructed;
    }

    grsvtest::TestGroup made{"g1", new SGroupAttributes(GR_SV_BATCH_JOINS, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0,
                                                        "g1", nullptr, 1, SGroupAttributes::kFlatSize, 1)};
    SGroup &group = *made;
};

TEST_F(JoinNodeDown, TheNodesJoinersLeaveAndAnEmptiedJoinIsDisposedOfOnce)
{
    struct Row {
        const char *why;
        std::vector<Who> joiners;
        std::vector<int> survivors; // node.instance as node * 100 + instance
    } rows[] = {
        {"both of node 3, alone in the join", {{3, 1}, {3, 2}}, {}},
        {"node 3 first and last around node 2", {{3, 1}, {2, 1}, {3, 2}}, {201}},
        {"node 3 in the middle", {{2, 1}, {3, 1}, {3, 2}, {4, 1}}, {201, 401}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const long before = alive();
        queue(r.joiners);
        ASSERT_EQ(before + 1, alive()) << "the queue merged the joins into one";
        Boolean needVote = 1;
        std::string out = grsvtest::traced([&] {
            // Queued joiners only leave: the answer tells of an executing join's joiner.
            EXPECT_FALSE(group.protocolManager->CancelNodeJoins(3, 1, &needVote, 1, kSuppFailureNodeGone));
        });
        EXPECT_TRUE(needVote) << "no executing join's joiner votes for the node";
        EXPECT_EQ(std::string::npos, out.find("Build join bcast")) << out;
        if (r.survivors.empty()) {
            EXPECT_NE(std::string::npos, out.find("Deleting join protocol due to failure of node[3].")) << out;
            EXPECT_EQ(before, alive()) << "the emptied join is gone";
            EXPECT_EQ(nullptr, group.protocolManager->GetNextProtocol());
            continue;
        }
        EXPECT_NE(std::string::npos, out.find("Deleting provider, but keeping join protocol, due to failure of node[3]."))
            << out;
        EXPECT_EQ(before + 1, alive());
        auto *join = static_cast<SJoinProtocol *>(group.protocolManager->GetNextProtocol());
        ASSERT_NE(nullptr, join);
        ASSERT_EQ(int(r.survivors.size()), join->NumChangingMembers());
        for (int s : r.survivors) {
            SProviderId id(NodeNum(s / 100), uint16_t(s % 100), 0);
            EXPECT_NE(nullptr, join->FindJoiner(&id)) << s;
        }
        SProviderId first(NodeNum(r.survivors[0] / 100), uint16_t(r.survivors[0] % 100), 0);
        EXPECT_EQ(join->FindJoiner(&first), join->GetProvider()) << "the first survivor requests";
        // The test took the join off the queue: it disposes of it, then of its joiners
        // (the join traces them as it goes).
        std::vector<SProvider *> left;
        for (int s : r.survivors) {
            SProviderId id(NodeNum(s / 100), uint16_t(s % 100), 0);
            left.push_back(join->FindJoiner(&id));
        }
        delete join;
        for (SProvider *p : left)
            delete p;
    }
    for (const pbs_double::Call &c : pbs_double::calls())
        EXPECT_NE("pbs_broadcast", c.what) << c.text();
}

} // namespace
