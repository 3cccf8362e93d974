// A group following its meta group, over the broadcast layer's double and this daemon the
// name server of a small domain: the answer to its insertion, a daemon entering or
// leaving, the lead taken from a leader that left, and the votes around each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_ns_fixture_test.h"
#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::dropEntry;
using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;

// A protocol of the given kind of phases that does nothing by itself: the group's running
// protocol while the meta group changes.
class Phased : public SVProtocol {
public:
    // The rows choose one or two phases on purpose: off the leader, a node inserted during a
    // two-phase protocol is held back, while during a one-phase protocol it enters the node map at
    // once.
    Phased(SGroup *g, uint16_t phases) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr)
    {
        SetNumPhases(phases);
        // The continuing bit is set by hand, since no proposal or vote ever brought this object
        // into a running state.
        OrState(kPrStatContinuing);
    }
    // With Execute and SendToGL empty, a driver pass that reaches this object neither advances nor
    // ships it, so it runs until stop is called.
    void Execute() override {}
    void SendToGL(Boolean) override {}
};

// The group runs p (taken over); stop ends and deletes it.
void run(SGroup &g, Phased *p)
{
    // The caller's pointer to p stays usable only until stop, so the rows check p's state before
    // they call it.
    g.protocolManager->SetExecutingProtocol(p);
    // Swaps the idle bit for the running bit in one assignment and keeps the others, so an
    // inserted group stays inserted.
    g.groupState = (g.groupState & ~uint32_t(SGroup::kGroupIdle)) | SGroup::kGroupRunningProtocol;
}

// Undoes run in the same order: first the protocol, then the two state bits. It must come while
// the group still exists, and p is dangling afterwards.
void stop(SGroup &g)
{
    g.protocolManager->ClearExecutingProtocol(); // deletes it
    g.groupState = (g.groupState & ~uint32_t(SGroup::kGroupRunningProtocol)) | SGroup::kGroupIdle;
    // A row may leave a pass scheduled; it is dropped here so that it does not outlast the row.
    g.ClearDelayedProtocol(gkTRUE);
}

// "[1 3 ]" of a map, "-" without one.
std::string nodesOf(const SNodeMap *m)
{
    // A missing map and an empty one read differently: null gives "-", a map with no bit set gives
    // "[]". The insertee checks rely on this to tell that no node was held back.
    if (m == nullptr)
        return "-";
    // Nodes come out in ascending order whatever the order they were added in, each followed by a
    // space, so a map of 4, 1 and 3 reads "[1 3 4 ]".
    std::string s = "[";
    for (uint32_t n = 0; n < m->Size(); ++n)
        if (m->IsSet(n))
            s += std::to_string(n) + " ";
    return s + "]";
}

// The vote submissions this daemon handed to the layer.
std::vector<std::vector<uint8_t>> submittedVotes()
{
    // Votes come out oldest first and reach back to the last reset of the double, so a caller can
    // compare the first vote with a later one or check that the count did not grow.
    std::vector<std::vector<uint8_t>> out;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_submit" && c.container != nullptr) {
            // The payload is copied, so the result does not depend on what later happens to the
            // container.
            std::vector<uint8_t> b(c.container->PayloadAddr(), c.container->PayloadAddr() + c.container->payloadLength);
            // The 16-bit value at byte 4 tells the kind of daemon message; others that went out
            // through the same call are left out.
            if (u16(b, 4) == SDaemonMessage::kVoteSubmissionMsg)
                out.push_back(b);
        }
    return out;
}

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Adds a supplicant client to the name server fixture. The row of the failed insertion uses it to
// own a subscription and to collect the notice that refuses it.
class Leadership : public grsvtest::OnANameServer {
protected:
    grsvtest::Client client;
};

// The table of the meta-group changes: each row sets a group up, changes its meta group
// and checks what the group became.
TEST_F(Leadership, TheGroupFollowsItsMetaGroup)
{
    using G = SGroup;
    // A std::function lets the row that needs the fixture's client capture this while the others
    // capture nothing.
    struct Row {
        const char *why;
        std::function<void()> run;
    } rows[] = {
        {"an insertion as GL: inserted, idle, primed, its node in the table, a pass scheduled; as a member it "
         "waits for its priming",
         [] {
             for (Boolean leader : {gkTRUE, gkFALSE}) {
                 SCOPED_TRACE(leader);
                 grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
                 g->groupState = G::kGroupInsertPending | G::kGroupNeedsPriming;
                 // Any pass scheduled while the group was set up is dropped first, so the one
                 // found after the callback was scheduled by the callback.
                 g->ClearDelayedProtocol(gkTRUE);
                 const std::string out = grsvtest::traced([&] { g->SelfInsertedCallback(gkTRUE, leader); });
                 EXPECT_TRUE(has(out, "SelfInsertedCallback: [goodness: True] [groupLeader: ")) << out;
                 // The leader flag decides the expected bits: inserted and idle for the leader,
                 // and needs-priming left standing as well for a member.
                 EXPECT_EQ(G::kGroupInserted | G::kGroupIdle | (leader ? 0u : uint32_t(G::kGroupNeedsPriming)),
                           g->groupState);
                 EXPECT_EQ(leader, g->groupLeader);
                 // The lead came with the insertion here. The flag is expected to be true only
                 // where the lead is taken from a leader that left, as in the row where node 2
                 // goes.
                 EXPECT_EQ(gkFALSE, g->groupLeaderByFailure);
                 EXPECT_EQ("[1 ]", nodesOf(g->nodeTable->NodeMap()));
                 EXPECT_NE(nullptr, g->delayedProtocol);
                 g->ClearDelayedProtocol(gkTRUE);
             }
         }},
        {"a failed insertion of a subscription's group refuses its subscription; its join becomes a delayed join",
         [this] {
             // The subscription makes the group, which waits for its insertion, the
             // subscription unsent.
             auto *s = new SSubscriber(client.supplicant, 77, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 9, nullptr,
                                       new SGroupName("g4"), nullptr);
             EXPECT_FALSE(grsvtest::settledInside(s)) << "it waits for the insertion";
             // The subscriber was given only a name, so the group made for it has to be looked up
             // by that name.
             SGroup *g = SSuppControl::gSSuppControl->FindGroup(SGroupName("g4"));
             ASSERT_NE(nullptr, g);
             ASSERT_EQ(kSubscriber, g->creationType);
             // A protocol copy runs: the retried join waits unsent.
             g->groupState |= G::kGroupRunningProtocol;
             auto *joiner = new SProvider(2, 1, 1, g, 1, 0, 4, 4);
             g->protocolManager->SaveUnsentProtocol(new SJoinProtocol(joiner, g, gkFALSE));
             // The two are the subscription's own request and the join just saved, so the callback
             // meets one request of each kind and must treat them differently.
             ASSERT_EQ(2, g->protocolManager->NumUnsent());
             // The counter is compared with its earlier value: one higher after the failed
             // insertion, back to the start once the delayed jobs have run.
             const int delayed = g->delayedJoins;
             grsvtest::traced([&] { g->SelfInsertedCallback(gkFALSE, gkFALSE); });
             EXPECT_NE(0u, g->groupState & G::kGroupNotInserted);
             EXPECT_EQ(0u, g->groupState & G::kGroupInsertPending);
             EXPECT_EQ(gkFALSE, g->groupLeader);
             EXPECT_EQ(0, g->protocolManager->NumUnsent());
             EXPECT_EQ(delayed + 1, g->delayedJoins) << "the join is retried later";
             const auto notices = client.notices();
             // This is an assert because notices[0] is read next. Two requests left the queue but
             // the client hears once, about its subscription; the join is kept for a retry.
             ASSERT_EQ(1u, notices.size());
             EXPECT_EQ(kSNoTypeDelayedError, u16(notices[0], 0));
             EXPECT_EQ(0, g->NumLocalSubscribers());
             // The name server's own answer, and the retried join.
             grsvtest::traced([] { DelayedJob::dispatchAll(); });
             EXPECT_EQ(delayed, g->delayedJoins);
             // The running bit was set by hand with no protocol behind it, so nothing else would
             // take it off before the group is ended.
             g->groupState &= ~uint32_t(G::kGroupRunningProtocol);
             end(g);
             // The queued join refers to this provider, so it is deleted only after the group and
             // its queue are gone.
             delete joiner;
         }},
        {"the meta group's end: a group that asked to go with nothing local left goes; one with a local provider "
         "stays, not inserted",
         [] {
             const SGroupName name("g5");
             // The unique_ptr is a temporary, so the attributes live only until the end of this
             // statement: long enough for the constructor to read them.
             auto *g = new SGroup(std::unique_ptr<SGroupAttributes>(grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g5"))
                                      .get(),
                                  &name, gkFALSE);
             g->EstablishProtocolManager();
             g->groupState = G::kGroupInserted | G::kGroupIdle | G::kGroupDeletePending;
             const int before = SGroup::fgNumberGroups;
             // The callback destroys g, so the checks that follow use the static group count and a
             // lookup by name instead of the pointer.
             grsvtest::traced([&] { g->SelfDeletedCallback(); });
             EXPECT_EQ(before - 1, SGroup::fgNumberGroups);
             EXPECT_EQ(nullptr, SSuppControl::gSSuppControl->FindGroup(name));

             grsvtest::TestGroup kept("g6", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g6"));
             // This provider on the daemon's own node is what keeps the group: the state bits set
             // next are the same as those of g5, which went.
             kept.member(kMe, 1);
             kept->groupState = G::kGroupInserted | G::kGroupIdle | G::kGroupDeletePending;
             kept->groupLeader = gkTRUE;
             grsvtest::traced([&] { kept->SelfDeletedCallback(); });
             // The count was taken while g5 still existed. If it was 1, the end of g5 made it 0
             // and g6 brought it back to 1, where it must stay because g6 is kept.
             EXPECT_EQ(before, SGroup::fgNumberGroups);
             EXPECT_NE(0u, kept->groupState & G::kGroupNotInserted);
             EXPECT_EQ(0u, kept->groupState & G::kGroupInserted);
             EXPECT_EQ(gkFALSE, kept->groupLeader);
         }},
        {"becoming GL while idle only schedules a pass", [] {
             grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {2, kMe, 3});
             // The provider sits on node 3, not on the leader that leaves, so the group still has
             // a provider after the change and has reason to keep its attributes.
             g.member(3, 1);
             g->ClearDelayedProtocol(gkTRUE);
             // Node 2 headed the list; without it this daemon comes first, which makes it the
             // leader. The meta group is changed before the callbacks report the change.
             dropEntry(g.meta, 2);
             const std::string out = grsvtest::traced([&] {
                 g->MetaGroupDeleteDone(2);
                 g->WeAreGroupLeader();
             });
             EXPECT_TRUE(has(out, "Our worst nightmare - we are become GroupLeader.")) << out;
             EXPECT_EQ(gkFALSE, g->groupLeader) << "the callbacks only queue";
             // One message is for node 2's deletion and one for the lead. Both wait for a pass to
             // read them in that order.
             EXPECT_EQ(2, g->queuedMessageCount);
             EXPECT_NE(nullptr, g->delayedProtocol);
             // The scheduled pass is dropped and run by hand instead, so its trace can be captured
             // and the state checked on both sides of it.
             g->ClearDelayedProtocol(gkTRUE);
             const std::string pass = grsvtest::traced([&] { g->ExecutePendingProtocols(); });
             EXPECT_TRUE(has(pass, "Handling our worst nightmare - we are become GroupLeader.")) << pass;
             EXPECT_EQ(gkTRUE, g->groupLeader);
             EXPECT_EQ(gkTRUE, g->groupLeaderByFailure);
             EXPECT_NE(0u, g->groupState & G::kGroupResendRequests) << "what went to the old leader comes here next";
             EXPECT_EQ(nullptr, g->nodeTable->VoteMap()) << "no vote collected";
             // The earlier pass was cleared before this one ran, so this is a new one, scheduled
             // while the lead was being taken.
             EXPECT_NE(nullptr, g->delayedProtocol);
             EXPECT_TRUE(grsvtest::broadcasts().empty());
             EXPECT_NE(nullptr, g->attributes) << "a primed group with providers keeps its attributes";
             g->ClearDelayedProtocol(gkTRUE);
         }},
        {"becoming GL while a two-phase protocol runs restarts the vote from the node map; the node inserted "
         "meanwhile joins after",
         [] {
             grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {2, kMe, 3});
             g.member(2, 1);
             g.member(3, 1);
             auto *p = new Phased(g.get(), 2);
             run(*g, p);
             grsvtest::traced([&] {
                 g->MetaGroupInsertDone(4);
                 g->ExecutePendingProtocols();
             });
             // Node 4 is known but held apart, because this daemon is not the leader yet and the
             // running protocol has two phases.
             EXPECT_EQ("[4 ]", nodesOf(g->nodeTable->InserteeMap()));
             dropEntry(g.meta, 2);
             grsvtest::traced([&] {
                 g->MetaGroupDeleteDone(2);
                 g->WeAreGroupLeader();
                 g->ExecutePendingProtocols();
             });
             EXPECT_EQ(gkTRUE, g->groupLeader);
             // The node map held 1, 2 and 3, with 4 held apart. Node 2 goes, the vote restarts
             // from 1 and 3, and only then does 4 join the node map. Merged earlier, node 4 would
             // owe a vote on a phase it was never sent.
             EXPECT_EQ("[1 3 ]", nodesOf(g->nodeTable->VoteMap())) << "the nodes that were sent the phase";
             EXPECT_EQ("[1 3 4 ]", nodesOf(g->nodeTable->NodeMap()));
             EXPECT_NE(0u, p->GetState() & kPrStatProvidersLost) << "told of node 2's provider";
             EXPECT_EQ(p, g->GetCurrentProtocol()) << "the protocol runs on under this daemon";
             stop(*g);
         }},
        {"off the leader, a node inserted during a two-phase protocol enters the node map at its end; during a "
         "one-phase protocol or at the leader at once",
         [] {
             struct Case {
                 uint16_t phases;
                 Boolean leader;
                 const char *nodesDuring, *inserteesDuring;
             } cases[] = {{2, gkFALSE, "[1 2 ]", "[4 ]"}, {1, gkFALSE, "[1 2 4 ]", "-"}, {2, gkTRUE, "[1 2 4 ]", "-"}};
             for (const Case &c : cases) {
                 // The trace number packs both inputs: 20 is two phases off the leader, 10 one
                 // phase off the leader, 21 two phases at the leader.
                 SCOPED_TRACE(c.phases * 10 + c.leader);
                 // The order of the nodes sets the role: with this daemon first it leads, with
                 // node 2 first it is a member.
                 grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"),
                                       c.leader ? std::vector<NodeNum>{kMe, 2} : std::vector<NodeNum>{2, kMe});
                 run(*g, new Phased(g.get(), c.phases));
                 grsvtest::traced([&] {
                     g->MetaGroupInsertDone(4);
                     // The queue is read directly and not by a driver pass, so only the insertion
                     // is handled and the running protocol is left alone.
                     SDaemonMessage::ReadQueuedMessages(g->incomingMessageQueue, g->groupLeader, gkFALSE);
                 });
                 EXPECT_EQ(c.nodesDuring, nodesOf(g->nodeTable->NodeMap()));
                 EXPECT_EQ(c.inserteesDuring, nodesOf(g->nodeTable->InserteeMap()));
                 // Phased never ends by itself, so the end is signalled by hand. In the first case
                 // "[1 2 ]" takes in the held "[4 ]"; in the other two node 4 is already there and
                 // the map must not change.
                 g->EndedProtocol();
                 EXPECT_EQ("[1 2 4 ]", nodesOf(g->nodeTable->NodeMap()));
                 stop(*g);
             }
         }},
        {"when the last node owing a vote leaves, a delayed tally completes the phase on the next pass", [] {
             grsvtest::LedGroup g({kMe, 2, 3});
             SProvider *remote = g.addRemote(2, 3);
             // The count lives outside the lambda and is captured by reference, so one count runs
             // through all the settle calls of this row.
             size_t seen = 0;
             auto settle = [&] { grsvtest::settle(g.group, g.made.meta, seen); };
             grsvtest::traced([&] {
                 // Node 2's provider leaves in two phases: after the first, node 2 has no
                 // member but owes its daemon's vote, the last one owed.
                 SLeaveProtocol shipped(&g.group.protocolToken, 2, 0, 77, nullptr);
                 // This stack object only serves to build the request's bytes. The protocol that
                 // runs is a second one, made below from the fields read back out of the message.
                 shipped.SetGroup(&g.group);
                 shipped.SetProposer(remote);
                 ASSERT_GT(shipped.BuildMessage(), 0);
                 std::vector<uint8_t> bytes = grsvtest::bytesOf(shipped.GetDaemonMessage());
                 bytes[10] = 2;
                 auto m = grsvtest::received(&g.group, bytes);
                 ASSERT_NE(nullptr, m);
                 SWireLeaveRequest req;
                 ASSERT_TRUE(ReadWireLeaveRequest(m->Payload(), m->MessageLength(), &req));
                 remote->HandleProtocolProposalMessage(&req.header.proposer,
                                                       new SLeaveProtocol(&g.group.protocolToken, req.numPhases,
                                                                          req.timeLimit, req.leaveCode, nullptr));
                 settle();
                 SVProtocol *p = g.group.protocolManager->GetExecutingProtocol();
                 ASSERT_NE(nullptr, p);
                 p->RegisterVoteValue(g.local, SVote::kSuppVoteApprove, nullptr, nullptr);
                 // Node 3's daemon, without providers, votes too.
                 p->RegisterVoteValue(NodeNum(3), SVote(SVProtocol::fkWildCardProtocolToken, SVote::kSuppVoteNoneGiven,
                                                        SVote::kSuppVoteNoneGiven, 0, 0, nullptr, 0, nullptr));
                 settle();
             });
             // An assert that fails inside the traced lambda only leaves the lambda, so the state
             // it should have reached is asserted again out here.
             ASSERT_NE(nullptr, g.group.protocolManager->GetExecutingProtocol());
             // Of nodes 1, 2 and 3, node 1 answered through its local provider and node 3 through
             // its daemon, so node 2 alone still owes a vote.
             ASSERT_EQ("[2 ]", nodesOf(g.group.nodeTable->VoteMap()));
             const size_t before = grsvtest::broadcasts().size();
             grsvtest::traced([&] {
                 g.group.MetaGroupDeleteDone(2);
                 g.group.ClearDelayedProtocol(gkTRUE);
                 g.group.ExecutePendingProtocols();
             });
             // Node 2's departure settles the last vote owed, yet the protocol is still there and
             // nothing was broadcast: the tally is left to a delayed job.
             EXPECT_NE(nullptr, g.group.protocolManager->GetExecutingProtocol()) << "not in the pass that read it";
             EXPECT_EQ(before, grsvtest::broadcasts().size());
             grsvtest::traced([&] {
                 // The delayed jobs go first because the tally is among them; settle then follows
                 // up the broadcast that the tally causes.
                 DelayedJob::dispatchAll();
                 settle();
             });
             EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
             const auto sent = grsvtest::broadcasts();
             ASSERT_EQ(before + 1, sent.size());
             EXPECT_EQ(SDaemonMessage::kApprovedBcastMsg, u16(sent.back(), 4));
             EXPECT_EQ(1, g.group.protocolManager->approvedLeaves);
         }},
        {"a vote a later meta-group broadcast answered before the leader left goes again to the new leader, "
         "tallied once",
         [] {
             // This daemon is third in the list, so when node 2 leaves, node 3 leads. The row thus
             // tests sending the vote again, not taking the lead.
             grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {2, 3, kMe});
             g.member(3, 1);
             auto *p = new Phased(g.get(), 2);
             run(*g, p);
             grsvtest::traced([&] { p->SendVoteToGL(); });
             ASSERT_EQ(1u, submittedVotes().size());
             // Node 4's insertion: a meta-group broadcast after the vote, which the layer
             // answered; the vote is not pending there any more.
             grsvtest::traced([&] {
                 g->MetaGroupInsertDone(4);
                 g->ExecutePendingProtocols();
             });
             EXPECT_EQ(1u, submittedVotes().size());
             dropEntry(g.meta, 2);
             const std::string out = grsvtest::traced([&] {
                 g->MetaGroupDeleteDone(2);
                 g->ExecutePendingProtocols();
             });
             EXPECT_TRUE(has(out, "Resubmitting vote results to the new GL after GL failure.")) << out;
             const auto votes = submittedVotes();
             ASSERT_EQ(2u, votes.size());
             // The whole payloads are compared byte for byte, so the second submission must repeat
             // the first and not be a newly built, different vote.
             EXPECT_EQ(votes[0], votes[1]) << "the same vote";
             // The group remembers which leader got its vote. That is why node 4's departure
             // below, which is not node 3's, sends nothing.
             EXPECT_EQ(3, g->voteSentTo);
             // Node 4 that leaves is not the leader the vote went to: nothing goes again.
             grsvtest::traced([&] {
                 g->MetaGroupDeleteDone(4);
                 g->ExecutePendingProtocols();
             });
             EXPECT_EQ(2u, submittedVotes().size());
             stop(*g);

             // At the new leader, the vote that comes twice counts once.
             grsvtest::TestGroup gl("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2, 3},
                                    grsvtest::TestGroup::kWithQueue);
             auto *q = new Phased(gl.get(), 2);
             run(*gl, q);
             // The vote is started by hand, as Phased does nothing that would start one; the vote
             // map then holds nodes 1, 2 and 3.
             gl->nodeTable->StartVote();
             const SVote vote(q->GetProtocolToken(), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0,
                              nullptr, 0, nullptr);
             grsvtest::traced([&] {
                 q->RegisterVoteValue(NodeNum(2), vote);
                 q->RegisterVoteValue(NodeNum(2), vote);
             });
             // The first vote takes node 2 off "[1 2 3 ]"; the repeated one must leave nodes 1 and
             // 3 still owing theirs.
             EXPECT_EQ("[1 3 ]", nodesOf(gl->nodeTable->VoteMap()));
             stop(*gl);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Drops the calls recorded by the row before, so each row counts votes and broadcasts from
        // none. A failed assert in a row ends that row only, and the loop goes on.
        pbs_double::reset();
        r.run();
    }
}

// The source group of a target group the daemon takes the lead of is not ready here: the
// lead is taken, and the target's failures wait for the source group.
TEST_F(Leadership, ATargetGroupsLeaderWaitsForItsSourceGroup)
{
    // The source group is made before the target, which finds it by the name "s1", and as a local
    // it is also destroyed after it.
    grsvtest::TestGroup source("s1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "s1"), {2, kMe});
    // This state is what makes the source group not ready: it still waits for its own insertion
    // and priming.
    source->groupState = SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming;
    grsvtest::TestGroup target("t1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "t1", "s1"), {2, kMe});
    target.member(2, 1);
    ASSERT_EQ(source.get(), target->sourceGroup);
    dropEntry(target.meta, 2);
    // The handler is called directly, without a queued message or a driver pass, so what is seen
    // afterwards comes from taking the lead alone.
    const std::string out = grsvtest::traced([&] { target->HandleGroupLeadership(); });
    EXPECT_TRUE(has(out, "I have become GL, but, but source-group is not ready on this node.")) << out;
    EXPECT_EQ(gkTRUE, target->groupLeader);
    // Both hold at once: the lead is not refused or put off, only the work that depends on the
    // source group waits.
    EXPECT_NE(0u, target->groupState & SGroup::kWaitingForSourceGroup);
    target->ClearDelayedProtocol(gkTRUE);
    // The waiting state was forced above, so it is set back by hand before the two groups are torn
    // down.
    source->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
}

} // namespace
