// One pass of the group's driver, over the real meta groups and the broadcast layer's
// double: a group waiting for its insertion moves nothing; off the leader a pass reads
// and ships only while no protocol runs there; the leader with a broadcast out reads and
// ships but starts nothing; priming requests are answered by one broadcast, or by the
// join about to run; a protocol that ends lets the requests held for after it in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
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

size_t callsNamed(const char *what)
{
    size_t n = 0;
    for (const pbs_double::Call &c : pbs_double::calls())
        n += c.what == what ? 1 : 0;
    return n;
}

// The bytes of a join request of a provider of node 2, as that daemon sent them to node
// 1 (the double keeps the container).
PBContainer *joinRequestBytes()
{
    PBContainer *sent = nullptr;
    gMyNodeId = NodeId(2, 7);
    {
        grsvtest::TestGroup sender{"g1", attributes(), {kMe, 2}};
        auto *joiner = new SProvider(2, 30, 1, sender.get(), 1, 0, 4, 4);
        sender->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiner, sender.get(), gkFALSE));
        sender->protocolManager->SendToGL();
        for (const pbs_double::Call &c : pbs_double::calls())
            if (c.what == "pbs_sticky_submit")
                sent = c.container;
        grsvtest::releaseMembers(sender.get());
        delete joiner;
    }
    gMyNodeId = NodeId(kMe, 7);
    // As the broadcast layer hands it over from node 2.
    return sent != nullptr ? grsvtest::fromItsSender(sent) : nullptr;
}

// The joiner that request made at the leader: the caller's to delete once the queue has
// gone.
SProvider *remoteJoiner(SGroup *g)
{
    const SProviderId id(2, 30, 1, 4, 4);
    SProtocolMgr *m = g->protocolManager;
    for (int i = 0; i < m->NumJoins(); ++i)
        if (SProvider *p = m->QueuedJoin(i)->FindJoiner(&id))
            return p;
    if (auto *running = dynamic_cast<SJoinProtocol *>(m->GetExecutingProtocol()))
        return running->FindJoiner(&id);
    return nullptr;
}

using GroupDriver = grsvtest::OnThePbsDouble;

TEST_F(GroupDriver, OffTheLeaderAPassReadsAndShipsOnlyWhenItMay)
{
    const struct {
        uint32_t state;
        bool read, shipped;
        const char *why;
    } rows[] = {
        {SGroup::kGroupInsertPending | SGroup::kGroupIdle, false, false, "waiting for its insertion: nothing moves"},
        {SGroup::kGroupInserted | SGroup::kGroupRunningProtocol, true, false, "a protocol runs: read, not shipped"},
        {SGroup::kGroupInserted | SGroup::kGroupIdle, true, true, "idle: read and shipped"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        pbs_double::reset();
        PBContainer *request = joinRequestBytes();
        ASSERT_NE(nullptr, request);
        grsvtest::TestGroup g{"g1", attributes(), {2, kMe}};
        ASSERT_FALSE(g->groupLeader);
        auto *joiner = new SProvider(kMe, 31, 1, g.get(), 1, 0, 4, 4);
        g->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiner, g.get(), gkFALSE));
        g->IncomingMessage(request); // a request off the leader is read and dropped
        g->ClearDelayedProtocol(gkTRUE);
        pbs_double::reset();
        g->groupState = row.state;
        g->ExecutePendingProtocols();
        EXPECT_EQ(row.read ? 0 : 1, g->queuedMessageCount);
        EXPECT_EQ(row.shipped ? 1u : 0u, callsNamed("pbs_sticky_submit"));
        EXPECT_EQ(row.shipped ? 0 : 1, g->protocolManager->NumUnsent());
        grsvtest::releaseMembers(g.get());
        delete joiner;
    }
}

TEST_F(GroupDriver, TheLeaderWithABroadcastOutStartsNothing)
{
    PBContainer *request = joinRequestBytes();
    grsvtest::TestGroup g{"g1", attributes(), {kMe, 2}};
    ASSERT_TRUE(g->groupLeader);
    auto *joiner = new SProvider(kMe, 32, 1, g.get(), 1, 0, 4, 4);
    g->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiner, g.get(), gkFALSE));
    g->IncomingMessage(request);
    g->ClearDelayedProtocol(gkTRUE);
    g->groupState |= SGroup::kGroupPendingBroadcast;
    const std::string out = grsvtest::traced([&] { g->ExecutePendingProtocols(); });
    EXPECT_NE(std::string::npos, out.find("Cannot continue, waiting for BroadcastSent callback.")) << out;
    EXPECT_EQ(0, g->queuedMessageCount) << "read";
    EXPECT_EQ(0, g->protocolManager->NumUnsent()) << "shipped into the leader's queue";
    EXPECT_EQ(nullptr, g->protocolManager->GetExecutingProtocol()) << "nothing started";
    EXPECT_NE(0u, g->groupState & SGroup::kGroupIdle);
    SProvider *remote = remoteJoiner(g.get());
    EXPECT_NE(nullptr, remote) << "the request was read into the leader's queue";
    grsvtest::releaseMembers(g.get());
    delete joiner;
    delete remote;
}

TEST_F(GroupDriver, PrimingByOneBroadcastOrByTheJoinAboutToRun)
{
    for (const bool withJoin : {false, true}) {
        SCOPED_TRACE(withJoin ? "a join is ready" : "no join");
        pbs_double::reset();
        grsvtest::TestGroup g{"g1", attributes(), {kMe, 2, 3}};
        ASSERT_TRUE(g->groupLeader);
        SProvider *joiner = nullptr;
        if (withJoin) {
            joiner = new SProvider(kMe, 33, 1, g.get(), 1, 0, 4, 4);
            g->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiner, g.get(), gkFALSE));
        }
        g->NodeWantsToBePrimed(2);
        g->NodeWantsToBePrimed(3);
        const std::string out = grsvtest::traced([&] { g->ExecutePendingProtocols(); });
        if (withJoin) {
            EXPECT_NE(std::string::npos, out.find("Handling [2] priming requests via join protocol.")) << out;
            EXPECT_NE(nullptr, g->protocolManager->GetExecutingProtocol()) << "the join runs";
        } else {
            EXPECT_NE(std::string::npos, out.find("Handling [2] priming requests via priming broadcast.")) << out;
            EXPECT_EQ(1u, callsNamed("pbs_broadcast")) << "one priming broadcast";
            EXPECT_EQ(0u, g->primingRequests);
            EXPECT_NE(0u, g->groupState & SGroup::kGroupPendingBroadcast);
        }
        grsvtest::releaseMembers(g.get());
        delete joiner;
    }
}

// A protocol the leader has decided and broadcast: its next run completes it.
class Decided : public SVProtocol {
public:
    Decided(SGroup *g, bool *gone) : SVProtocol(kProtLeave, g, nullptr, nullptr), gone(gone)
    {
        OrState(kPrStatApproved | kPrStatExecutingPostBroadcast);
    }
    ~Decided() override { *gone = IsProtocolCompleted() != 0; }
    bool *gone;
};

TEST_F(GroupDriver, RequestsHeldForAfterTheProtocolAreReadInThePassItEnds)
{
    PBContainer *request = joinRequestBytes();
    grsvtest::TestGroup g{"g1", attributes(), {kMe, 2}};
    ASSERT_TRUE(g->groupLeader);
    bool completed = false;
    g->protocolManager->SetExecutingProtocol(new Decided(g.get(), &completed));
    ASSERT_EQ(0u, g->groupState & SGroup::kGroupIdle);
    // Held for after the running protocol.
    auto *held = new SDaemonMessage(g.get(), request, g->GetCurrentProtocol());
    ASSERT_FALSE(held->IsRejected());
    held->RemoveIncomingMessage();
    held->AppendIncomingFutureMessage();
    ASSERT_EQ(1, g->queuedFutureMessageCount);
    const std::string out = grsvtest::traced([&] { g->ExecutePendingProtocols(); });
    EXPECT_TRUE(completed);
    EXPECT_EQ(0, g->queuedFutureMessageCount);
    EXPECT_NE(std::string::npos, out.find("Read [1] queued future daemon messages.")) << out;
    // The request read then is the next protocol, started in the same pass.
    ASSERT_NE(nullptr, g->protocolManager->GetExecutingProtocol());
    EXPECT_EQ(kProtJoin, g->protocolManager->GetExecutingProtocol()->GetType());
    SProvider *remote = remoteJoiner(g.get());
    EXPECT_NE(nullptr, remote);
    grsvtest::releaseMembers(g.get());
    delete remote;
}

} // namespace
