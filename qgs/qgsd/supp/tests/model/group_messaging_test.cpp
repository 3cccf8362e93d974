// The group's messages to and from the other daemons, over the real meta groups and the
// broadcast layer's double: what arrives is queued in order for one driver pass; a
// proposal goes to the leader sticky, a vote plain, each once, marked for the leader and
// typed as a supplicant message; a broadcast carries its acknowledgement flag in the
// layer's call and its own header, and a second one waits in the group until the first
// is confirmed; a confirmation nobody waited for still brings the vote map up to date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_jobs.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;

SGroupAttributes *attributes()
{
    return grsvtest::attributesOf(GR_SV_BATCH_BOTH, 2, "g1");
}

// The routing bits at the head of a daemon message.
uint16_t mgInfo(const PBContainer *c)
{
    const uint8_t *p = c->PayloadAddr();
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::vector<std::string> callsNamed(const char *what)
{
    std::vector<std::string> out;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == what)
            out.push_back(c.text());
    return out;
}

using GroupMessaging = grsvtest::OnThePbsDouble;

TEST_F(GroupMessaging, ToTheLeaderProposalsStickyVotesPlainEachOnce)
{
    // Node 2 leads; this daemon ships.
    grsvtest::TestGroup g{"g1", attributes(), {2, kMe, 3}};
    ASSERT_FALSE(g->groupLeader);
    std::vector<SProvider *> joiners;
    for (uint16_t i = 0; i < 3; ++i) {
        joiners.push_back(new SProvider(kMe, static_cast<uint16_t>(10 + i), 1, g.get(), 1, 0, 4, 4));
        g->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiners.back(), g.get(), gkFALSE));
    }
    EXPECT_EQ(3, g->protocolManager->SendToGL());
    const auto sticky = callsNamed("pbs_sticky_submit");
    EXPECT_EQ(std::vector<std::string>(3, "pbs_sticky_submit(g1,flag=0)"), sticky) << "each proposal once, kept";
    EXPECT_TRUE(callsNamed("pbs_submit").empty());
    ASSERT_EQ(3, g->protocolManager->NumSent());
    // Sent in order, each container typed and marked for the leader.
    int i = 0;
    for (const pbs_double::Call &c : pbs_double::calls()) {
        if (c.what != "pbs_sticky_submit")
            continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(kSupplicantMessage, c.container->header().messageType);
        EXPECT_NE(0, mgInfo(c.container) & kSuppMsgGoingToGL);
        EXPECT_EQ(0, mgInfo(c.container) & kSuppMsgIsBcast);
        EXPECT_EQ(g->protocolManager->Sent(i)->GetProposer(), joiners[static_cast<size_t>(i)]);
        ++i;
    }

    // A vote goes plain, once.
    pbs_double::reset();
    SDaemonMessage vote(SDaemonMessage::kVoteSubmissionMsg, g.get(), nullptr, g->protocolToken, g->qgsProvider);
    vote.CreateVoteSubmission();
    EXPECT_EQ(std::vector<std::string>{"pbs_submit(g1)"}, pbs_double::texts());
    ASSERT_EQ(1u, pbs_double::calls().size());
    EXPECT_NE(0, mgInfo(pbs_double::calls()[0].container) & kSuppMsgGoingToGL);
    EXPECT_EQ(kSupplicantMessage, pbs_double::calls()[0].container->header().messageType);

    // A deleted proposal leaves the resend cache.
    pbs_double::reset();
    delete g->protocolManager->NextProtocol(g->protocolManager->sentProtocols, &g->protocolManager->sentPtr,
                                            &g->protocolManager->sentFree, &g->protocolManager->sentEntries,
                                            &g->protocolManager->sentSlots);
    EXPECT_EQ(std::vector<std::string>{"pbs_cancel_sticky_submit(g1)"}, pbs_double::texts());

    // A daemon that the meta group names leader sends itself nothing (the broadcast layer
    // would end the daemon on it).
    pbs_double::reset();
    g.meta->weAreTheGL = gkTRUE;
    const std::string out = grsvtest::traced([&] { vote.CreateVoteSubmission(); });
    EXPECT_TRUE(pbs_double::calls().empty());
    EXPECT_NE(std::string::npos, out.find("supp msg to GL not sent.")) << out;
    g.meta->weAreTheGL = gkFALSE;

    grsvtest::releaseMembers(g.get());
    for (SProvider *p : joiners)
        delete p;
}

TEST_F(GroupMessaging, ArrivalsQueueInOrderForOnePass)
{
    // The bytes of two requests as another daemon sent them (the double keeps them).
    std::vector<PBContainer *> sent;
    {
        grsvtest::TestGroup sender{"g1", attributes(), {2, kMe}};
        auto *a = new SProvider(kMe, 20, 1, sender.get(), 1, 0, 4, 4);
        auto *b = new SProvider(kMe, 21, 1, sender.get(), 1, 0, 4, 4);
        sender->protocolManager->SaveUnsentProtocol(new SJoinProtocol(a, sender.get(), gkFALSE));
        sender->protocolManager->SaveUnsentProtocol(new SJoinProtocol(b, sender.get(), gkFALSE));
        ASSERT_EQ(2, sender->protocolManager->SendToGL());
        for (const pbs_double::Call &c : pbs_double::calls())
            if (c.what == "pbs_sticky_submit")
                sent.push_back(c.container);
        grsvtest::releaseMembers(sender.get());
        delete a;
        delete b;
    }
    ASSERT_EQ(2u, sent.size());

    grsvtest::TestGroup g{"g1", attributes(), {kMe, 2}};
    ASSERT_TRUE(g->groupLeader);
    const int before = g->numberMessages;
    std::string out = grsvtest::traced([&] { g->IncomingMessage(sent[0]); });
    DelayedJob *pass = g->delayedProtocol;
    ASSERT_NE(nullptr, pass) << "a pass asked for";
    EXPECT_NE(std::string::npos, out.find("A message!  It is as though a great weight has lifted from my heart."));
    out = grsvtest::traced([&] { g->IncomingMessage(sent[1]); });
    EXPECT_EQ(pass, g->delayedProtocol) << "the same pass";
    EXPECT_NE(std::string::npos, out.find("Have a delayed protocol element already.")) << out;
    EXPECT_EQ(before + 2, g->numberMessages);
    ASSERT_EQ(2, g->queuedMessageCount);
    EXPECT_EQ(sent[0], g->incomingMessageQueue->MessageContainer());
    EXPECT_EQ(sent[1], g->incomingMessageQueue->nextQueued->MessageContainer());
    // Nothing read yet: the pass reads them.
    EXPECT_EQ(0, g->protocolManager->NumJoins());
    g->ClearDelayedProtocol(gkTRUE);
}

TEST_F(GroupMessaging, BroadcastsCarryTheirFlagAndGoOneAtATime)
{
    const struct {
        Boolean voteExpected;
        int flag;
        uint16_t bcastBit;
    } rows[] = {
        {gkTRUE, kResponseRequired, kSuppMsgBcastType2},
        {gkFALSE, kNoAck, kSuppMsgBcastType3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flag);
        pbs_double::reset();
        grsvtest::TestGroup g{"g1", attributes(), {kMe, 2, 3}};
        ASSERT_TRUE(g->groupLeader);
        SDaemonMessage first(g.get());
        first.PrimeGroupInfo(nullptr, 0, gkFALSE, 0); // builds it and broadcasts it unacknowledged
        pbs_double::fire_sent(g.meta);
        pbs_double::reset();
        g->SendBroadcast(&first, row.voteExpected);
        ASSERT_EQ(1u, pbs_double::calls().size());
        const pbs_double::Call &c = pbs_double::calls()[0];
        EXPECT_EQ("pbs_broadcast", c.what);
        EXPECT_EQ(row.flag, c.flag);
        EXPECT_EQ(kSupplicantBroadcast, c.container->header().messageType);
        EXPECT_EQ(row.bcastBit | kSuppMsgIsBcast, mgInfo(c.container) & (row.bcastBit | kSuppMsgIsBcast));
        EXPECT_EQ(0, mgInfo(c.container) & kSuppMsgGoingToGL);
        EXPECT_NE(0u, g->groupState & SGroup::kGroupPendingBroadcast);

        // A second waits in the group until the first is confirmed, then goes.
        SDaemonMessage second(g.get());
        second.PrimeGroupInfo(nullptr, 0, gkFALSE, 0);
        EXPECT_EQ(1u, pbs_double::calls().size()) << "held";
        EXPECT_EQ(1u, g->outgoingBroadcasts.size());
        pbs_double::fire_sent(g.meta);
        if (row.flag == kResponseRequired)
            pbs_double::fire_ack(g.meta); // the meta group stays busy until the answers
        ASSERT_EQ(2u, pbs_double::calls().size());
        EXPECT_EQ(kNoAck, pbs_double::calls()[1].flag);
        EXPECT_TRUE(g->outgoingBroadcasts.empty());
        EXPECT_NE(0u, g->groupState & SGroup::kGroupPendingBroadcast) << "the second is out, unconfirmed";
        pbs_double::fire_sent(g.meta);
        EXPECT_EQ(0u, g->groupState & SGroup::kGroupPendingBroadcast);
        g->ClearDelayedProtocol(gkTRUE);
    }
}

TEST_F(GroupMessaging, AnUnexpectedConfirmationStillUpdatesTheVoteMap)
{
    grsvtest::TestGroup g{"g1", attributes(), {kMe, 2}};
    ASSERT_TRUE(g->groupLeader);
    g->nodeTable->StartVote();
    const int voters = g->NumNodesNeedingToVote();
    g->nodeTable->AddNode(3);
    g->nodeTable->AddNodeToNodeMap(3);
    ASSERT_EQ(voters, g->NumNodesNeedingToVote());
    const std::string out = grsvtest::traced([&] { g->BroadcastSent(); });
    EXPECT_NE(std::string::npos, out.find("Received BroadcastSent(), but not waiting for callback!")) << out;
    EXPECT_EQ(voters + 1, g->NumNodesNeedingToVote()) << "the vote map follows the node map";
    EXPECT_EQ(0u, g->groupState & SGroup::kGroupPendingBroadcast);
    EXPECT_NE(nullptr, g->delayedProtocol) << "a pass asked for";
    g->ClearDelayedProtocol(gkTRUE);
}

} // namespace
