// A group's member failures as its queues hold them: failures reported to the leader,
// batched into one protocol in request order where the group batches leaves and one each
// otherwise, a report naming a joiner settling its join; a daemon's own failures found before it ships, going out as one request that
// the leader takes as one protocol; a client's end at the leader and elsewhere (a joiner's
// join cancelled, a failure the vote told, saved or scheduled); a node's failure; a target
// group whose source providers on a node are gone; a changed responsiveness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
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

bool has(const std::string &out, const std::string &what)
{
    return out.find(what) != std::string::npos;
}

std::string idOf(const SProviderId *id)
{
    return std::to_string(id->GetNode()) + "." + std::to_string(id->GetInst());
}

// A protocol's changing members, "node.instance" each.
std::vector<std::string> membersOf(SVProtocol *p)
{
    std::vector<std::string> out;
    if (auto *f = dynamic_cast<SFailureProtocol *>(p))
        for (int i = 0; i < f->NumChangingMembers(); ++i)
            out.push_back(idOf(f->Entry(i).provider->GetProviderId()));
    return out;
}

// The unsent queue's failures, oldest first.
std::vector<std::vector<std::string>> unsentFailures(SGroup &g)
{
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < g.protocolManager->NumUnsent(); ++i)
        out.push_back(membersOf(g.protocolManager->Unsent(i)));
    return out;
}

SGroupAttributes *attributes(uint16_t batch, const char *name = "g1", const char *source = nullptr)
{
    return grsvtest::attributesOf(batch, 1, name, source);
}

class MemberFailures : public grsvtest::OnThePbsDouble {};

// The leader handles a report of three failures: one protocol in the order of the report
// where leaves batch, three otherwise; a provider already being cast out, node-failed or
// failing adds nothing, and the next found one starts the protocol.
TEST_F(MemberFailures, ReportedFailuresBatchInRequestOrderWhereLeavesBatch)
{
    using Queue = std::vector<std::vector<std::string>>;
    struct Row {
        const char *why;
        uint16_t batch;
        int skipped; // the entry already being cast out (-1 none)
        Queue unsent;
    } rows[] = {
        {"batched leaves: one protocol, the request's order", GR_SV_BATCH_LEAVES, -1, {{"2.3", "2.1", "2.2"}}},
        {"unbatched: three, queued in that order", GR_SV_BATCH_JOINS, -1, {{"2.3"}, {"2.1"}, {"2.2"}}},
        {"batched, the first being cast out: the next starts it", GR_SV_BATCH_BOTH, 0, {{"2.1", "2.2"}}},
        {"unbatched, the second being cast out", GR_SV_BATCH_JOINS, 1, {{"2.3"}, {"2.2"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", attributes(r.batch), {kMe, 2});
        SGroup &g = *made;
        ASSERT_TRUE(g.AmIGroupLeader());
        SProvider *p[] = {made.member(2, 3), made.member(2, 1), made.member(2, 2)};
        if (r.skipped >= 0)
            p[r.skipped]->MarkMemberFailed(kSuppFailureSourceProcess);
        SProviderId ids[] = {*p[0]->GetProviderId(), *p[1]->GetProviderId(), *p[2]->GetProviderId()};
        int why[] = {kSuppFailureProcess, kSuppFailureProviderGoodbye, kSuppFailureProcess};
        grsvtest::traced([&] { g.ProvidersFailed(3, why, ids); });
        EXPECT_EQ(r.unsent, unsentFailures(g));
        EXPECT_NE(nullptr, g.delayedProtocol) << "a pass is asked for";
        for (int i = 0; i < 3; ++i) {
            if (i != r.skipped) {
                EXPECT_TRUE(p[i]->IsMemberFailed()) << i;
            }
        }
        // The same report again adds nothing.
        grsvtest::traced([&] { g.ProvidersFailed(3, why, ids); });
        EXPECT_EQ(r.unsent, unsentFailures(g));
        // At the leader the pass puts them in its failure queue, merged where leaves batch.
        grsvtest::traced([&] { g.protocolManager->SendToGL(); });
        EXPECT_EQ(r.batch & GR_SV_BATCH_LEAVES ? 1 : int(r.unsent.size()), g.protocolManager->NumFailures());
    }
    grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_LEAVES), {kMe, 2});
    const std::string out = grsvtest::traced([&] { made->ProvidersFailed(0, nullptr, nullptr); });
    EXPECT_TRUE(has(out, "In SGroup::FailedProviders(), but failure count 0!")) << out;
    EXPECT_EQ(0, made->protocolManager->NumUnsent());
}

// A report naming no provider of the group settles the joiner's join instead: a joiner of
// the executing join gets a failure of its own; a queued or unsent join is refused as its
// joiner's death (the joiner's record goes with it); with no join, only a trace.
TEST_F(MemberFailures, AReportNamingNoProviderSettlesTheJoinersJoin)
{
    enum Where { kQueued, kUnsent, kExecuting, kNone };
    struct Row {
        const char *why;
        Where where;
        const char *trace;
        std::vector<std::vector<std::string>> unsent;
    } rows[] = {
        {"a queued join", kQueued, "Canceling failed provider's join protocol from join queue.", {}},
        {"an unsent join", kUnsent, "Canceling failed provider's join protocol from unsent queue.", {}},
        {"the executing join", kExecuting, "in currently executing join.  Saved failure protocol.", {{"2.7"}}},
        {"no join", kNone, "Failed provider already removed (via rejected join, we assume).", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_BOTH), {kMe, 2});
        SGroup &g = *made;
        SProtocolMgr &m = *g.protocolManager;
        SProvider *joiner = nullptr;
        if (r.where != kNone) {
            joiner = new SProvider(2, 7, 1, &g, 1, 0, 4, 4);
            auto *j = new SJoinProtocol(joiner, &g, gkFALSE);
            if (r.where == kQueued)
                m.AddProtocol(j, "join", &m.joinProtocols, &m.joinPtr, &m.joinFree, &m.joinEntries, &m.joinSlots);
            else if (r.where == kUnsent)
                m.SaveUnsentProtocol(j);
            else
                m.SetExecutingProtocol(j);
        }
        SProviderId id(2, 7, 1, 4, 4);
        int why = kSuppFailureProcess;
        const std::string out = grsvtest::traced([&] { g.ProvidersFailed(1, &why, &id); });
        EXPECT_TRUE(has(out, "Cannot find provider in our group to match provider id[")) << out;
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(r.unsent, unsentFailures(g));
        EXPECT_EQ(0, m.NumJoins());
        if (r.where == kExecuting) {
            EXPECT_TRUE(joiner->IsMemberFailed());
            g.ClearDelayedProtocol(gkTRUE);
            delete g.protocolManager; // before the joiner its protocols name
            g.protocolManager = nullptr;
            delete joiner;
        }
    }
}

// Two local clients of a daemon that is not the leader end before it ships (its copy of
// a protocol runs): where leaves batch they go as one request, which the leader takes as
// one protocol in their order; otherwise as two.
TEST_F(MemberFailures, ADaemonsOwnFailuresGoAsOneRequestWhereLeavesBatch)
{
    struct Row {
        const char *why;
        uint16_t batch;
        std::vector<std::vector<std::string>> unsent;
    } rows[] = {
        {"batched leaves", GR_SV_BATCH_LEAVES, {{"3.6", "3.5"}}},
        {"unbatched", GR_SV_BATCH_JOINS, {{"3.6"}, {"3.5"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        gMyNodeId = NodeId(3, 7);
        std::vector<std::vector<uint8_t>> requests;
        {
            grsvtest::Client client;
            grsvtest::TestGroup made("g1", attributes(r.batch), {2, 3});
            SGroup &g = *made;
            ASSERT_FALSE(g.AmIGroupLeader());
            SProvider *mine[2];
            for (int i = 0; i < 2; ++i) {
                mine[i] = new SProvider(client.supplicant, SProviderId(3, uint16_t(6 - i), 1, 4, 4), &g);
                g.AppendRealProvider(mine[i], 1, 1, 0);
            }
            // A protocol runs here: nothing ships until it ends.
            g.groupState = (g.groupState & ~uint32_t(SGroup::kGroupIdle)) | SGroup::kGroupRunningProtocol;
            grsvtest::traced([&] {
                for (SProvider *p : mine)
                    EXPECT_FALSE(g.ProviderSupplicantFailed(p, gkFALSE, gkFALSE, kSuppFailureProcess));
                g.ExecutePendingProtocols();
            });
            EXPECT_EQ(r.unsent, unsentFailures(g));
            g.groupState = (g.groupState & ~uint32_t(SGroup::kGroupRunningProtocol)) | SGroup::kGroupIdle;
            grsvtest::traced([&] { g.ExecutePendingProtocols(); });
            EXPECT_EQ(0, g.protocolManager->NumUnsent());
            EXPECT_EQ(int(r.unsent.size()), g.protocolManager->NumSent());
            for (const pbs_double::Call &c : pbs_double::calls())
                if (c.what == "pbs_sticky_submit" && c.container != nullptr)
                    requests.emplace_back(c.container->PayloadAddr(),
                                          c.container->PayloadAddr() + c.container->payloadLength);
            ASSERT_EQ(r.unsent.size(), requests.size());
        }
        // Node 2 leads and takes the requests in one reading.
        gMyNodeId = NodeId(2, 7);
        grsvtest::TestGroup leader("g1", attributes(r.batch), {2, 3});
        ASSERT_TRUE(leader->AmIGroupLeader());
        leader.member(3, 5);
        leader.member(3, 6);
        grsvtest::traced([&] {
            for (const auto &bytes : requests) {
                PBContainer *c = grsvtest::containerOf(bytes);
                memset(c->message, 0, kPBHeaderLength);
                c->header().setGroup(leader.meta->currentGroupToken);
                c->header().messageType = kSupplicantMessage;
                pbs_double::fire_incoming(leader.meta, 3, c);
                c->DecrementReferenceCount();
            }
            SDaemonMessage::ReadQueuedMessages(leader->incomingMessageQueue, gkTRUE, gkFALSE);
        });
        EXPECT_EQ(r.unsent, unsentFailures(*leader));
        leader->ClearDelayedProtocol(gkTRUE);
    }
}

// A local provider's client ends. At the leader a queued joiner's join is cancelled (a
// batch keeps the others) and TRUE answers; a failure the vote told the leader is
// nothing there, and saved as sent elsewhere without a pass; any other failure waits
// unsent with a pass asked for.
TEST_F(MemberFailures, AClientsEndAtTheLeaderAndElsewhere)
{
    struct Row {
        const char *why;
        bool leader, joiner, toldByVote;
        Boolean result;
        int unsent, sent;
        std::vector<std::string> joinLeft; // the queued join's joiners afterwards
        bool pass;
    } rows[] = {
        {"leader, a queued joiner: its join cancelled, the batch keeps the other", true, true, false, gkTRUE, 0, 0,
         {"1.8"}, false},
        {"leader, told by vote: nothing", true, false, true, gkFALSE, 0, 0, {}, false},
        {"leader, a provider: a failure unsent", true, false, false, gkFALSE, 1, 0, {}, true},
        {"not the leader, told by vote: saved as sent, no pass", false, false, true, gkFALSE, 0, 1, {}, false},
        {"not the leader, a provider: a failure unsent", false, false, false, gkFALSE, 1, 0, {}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_BOTH),
                                 r.leader ? std::vector<NodeNum>{kMe, 2} : std::vector<NodeNum>{2, kMe});
        SGroup &g = *made;
        ASSERT_EQ(r.leader, bool(g.AmIGroupLeader()));
        SProvider *failing = nullptr;
        std::vector<SProvider *> joiners;
        if (r.joiner) {
            joiners = {new SProvider(kMe, 7, 1, &g, 1, 0, 4, 4), new SProvider(kMe, 8, 1, &g, 1, 0, 4, 4)};
            auto *j = new SJoinProtocol(joiners[0], &g, gkFALSE);
            auto *other = new SJoinProtocol(joiners[1], &g, gkFALSE);
            ASSERT_TRUE(j->BatchTogether(other));
            other->DisownProtocol();
            delete other;
            SProtocolMgr &m = *g.protocolManager;
            m.AddProtocol(j, "join", &m.joinProtocols, &m.joinPtr, &m.joinFree, &m.joinEntries, &m.joinSlots);
            failing = joiners[0];
        } else {
            failing = made.member(kMe, 4);
        }
        Boolean result = gkFALSE;
        grsvtest::traced([&] {
            result = g.ProviderSupplicantFailed(failing, r.toldByVote, r.joiner, kSuppFailureProcess);
        });
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.unsent, g.protocolManager->NumUnsent());
        EXPECT_EQ(r.sent, g.protocolManager->NumSent());
        EXPECT_EQ(r.pass, g.delayedProtocol != nullptr);
        if (r.unsent + r.sent > 0) {
            SVProtocol *f = r.unsent > 0 ? g.protocolManager->Unsent(0) : g.protocolManager->Sent(0);
            EXPECT_EQ(std::vector<std::string>{idOf(failing->GetProviderId())}, membersOf(f));
        }
        if (r.joiner) {
            ASSERT_EQ(1, g.protocolManager->NumJoins());
            SJoinProtocol *left = g.protocolManager->QueuedJoin(0);
            std::vector<std::string> ids;
            for (SProvider *j : joiners)
                if (left->FindJoiner(j->GetProviderId()) != nullptr)
                    ids.push_back(idOf(j->GetProviderId()));
            EXPECT_EQ(r.joinLeft, ids);
        }
        g.ClearDelayedProtocol(gkTRUE);
        delete g.protocolManager; // before the joiners its join names
        g.protocolManager = nullptr;
        for (SProvider *j : joiners)
            delete j;
    }
}

// A provider's node fails: the leader runs the failure (unsent), the other daemons wait
// for its broadcast (sent); a target group waits for its source group too.
TEST_F(MemberFailures, ANodesFailureIsSavedSentOffTheLeaderAndUnsentOnIt)
{
    struct Row {
        const char *why;
        bool leader;
        int unsent, sent;
    } rows[] = {{"the leader", true, 1, 0}, {"another daemon", false, 0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_BOTH),
                                 r.leader ? std::vector<NodeNum>{kMe, 2} : std::vector<NodeNum>{2, kMe});
        SGroup &g = *made;
        SProvider *gone = made.member(2, 3);
        const std::string out = grsvtest::traced([&] { g.ProviderNodeFailed(gone); });
        EXPECT_EQ(r.unsent, g.protocolManager->NumUnsent());
        EXPECT_EQ(r.sent, g.protocolManager->NumSent());
        EXPECT_TRUE(gone->IsMemberNodeFailed());
        EXPECT_NE(nullptr, g.delayedProtocol);
        // Told again, nothing more.
        grsvtest::traced([&] { g.ProviderNodeFailed(gone); });
        EXPECT_EQ(r.unsent + r.sent, g.protocolManager->NumUnsent() + g.protocolManager->NumSent());
        EXPECT_EQ(0u, g.groupState & SGroup::kWaitingForSourceGroup) << "no source group";
        g.ClearDelayedProtocol(gkTRUE);
    }
}

// A target group told that its source providers on node 5 are gone: while it executes a
// join, node 5's joiner of that join is told it is cast out and no pass is asked for;
// while idle, node 5's provider is told and asks to be cast out, a pass; either way the group waits for its source
// group until the source group's batch of removals ends.
TEST_F(MemberFailures, ATargetGroupWaitsForItsSourceGroup)
{
    struct Row {
        const char *why;
        bool executing;
        const char *trace;
    } rows[] = {
        {"executing a join", true, "Notified joining provider it is to be cast out!"},
        {"idle", false, "Source providers on node[5] failed, told[1] members."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup source("g1", attributes(GR_SV_BATCH_BOTH), {kMe, 5});
        grsvtest::TestGroup made("t1", attributes(GR_SV_BATCH_BOTH, "t1", "g1"), {kMe, 5});
        SGroup &t = *made;
        ASSERT_TRUE(t.MeBeTargetGroup());
        // Idle, node 5's provider is told and asks to be cast out (a pass); executing, node 5
        // has only the join's joiner.
        if (!r.executing)
            made.member(5, 2);
        SProvider *joiner = nullptr;
        if (r.executing) {
            joiner = new SProvider(5, 9, 1, &t, 1, 0, 4, 4);
            t.protocolManager->SetExecutingProtocol(new SJoinProtocol(joiner, &t, gkFALSE));
        }
        t.ClearDelayedProtocol(gkTRUE);
        std::string out = grsvtest::traced([&] { t.SourceProvidersGone(5, 0); });
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(!r.executing, t.delayedProtocol != nullptr);
        EXPECT_EQ(r.executing ? 0 : 1, t.protocolManager->NumUnsent()) << "node 5's provider cast out";
        EXPECT_NE(0u, t.groupState & SGroup::kWaitingForSourceGroup);
        t.ClearDelayedProtocol(gkTRUE);
        out = grsvtest::traced([&] { t.SourceGroupCompleted(); });
        EXPECT_TRUE(has(out, "Source-group completed failure handling, our turn now.")) << out;
        EXPECT_EQ(0u, t.groupState & SGroup::kWaitingForSourceGroup);
        EXPECT_NE(nullptr, t.delayedProtocol);
        t.ClearDelayedProtocol(gkTRUE);
        out = grsvtest::traced([&] { t.SourceGroupCompleted(); });
        EXPECT_TRUE(has(out, "Source-group completed failure handling, we don't care.")) << out;
        EXPECT_EQ(nullptr, t.delayedProtocol);
        if (r.executing) {
            t.protocolManager->ClearExecutingProtocol();
            t.EndedProtocol();
            delete joiner;
        }
    }
}

// A changed responsiveness result becomes an announcement waiting unsent.
TEST_F(MemberFailures, AChangedResponsivenessIsAnnounced)
{
    struct Row {
        int result;
        const char *text;
    } rows[] = {{1, "Given responsiveness status is [OK]"}, {0, "Given responsiveness status is [Not OK]"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_BOTH), {kMe, 2});
        SProvider *p = made.member(2, 3);
        const std::string out =
            grsvtest::traced([&] { made->ChangedResponsivenessResult(p, p->GetProviderId(), r.result); });
        EXPECT_TRUE(has(out, r.text)) << out;
        ASSERT_EQ(1, made->protocolManager->NumUnsent());
        EXPECT_EQ(kProtResponsiveness, made->protocolManager->Unsent(0)->GetType());
        EXPECT_NE(nullptr, made->delayedProtocol);
        made->ClearDelayedProtocol(gkTRUE);
    }
}

} // namespace
