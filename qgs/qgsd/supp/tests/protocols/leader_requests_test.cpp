// The group leader's handling of the other daemons' requests, delivered by the broadcast
// layer's double from a sending node and read off the group's incoming queue as the
// leader's driver reads it, the bytes laid out by gswire/supp.py (make_leader_cases.py):
// proposals taken under the group's token, held for the protocol being decided or
// dropped as back-level; a join with other attributes refused with the group's
// membership and state; votes built normal or combined; and what no daemon sends (or a
// node sends for another) dropped and counted, the leader taking the next good request.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_expel_protocol.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "leader_cases.h"

namespace {

using grsvtest::kMe;
using Bytes = std::vector<uint8_t>;
namespace lc = leadercases;

const SProtocolToken kToken(SequenceNum(12), 34);

std::string textOf(const SStateValue *v)
{
    return v == nullptr ? "-" : std::string(reinterpret_cast<const char *>(v->GetBytes()), v->GetSize());
}

bool has(const std::string &out, const char *text)
{
    return out.find(text) != std::string::npos;
}

// The bytes with the header's token replaced.
Bytes underToken(Bytes b, const SProtocolToken &t)
{
    int sequence, level;
    t.Flatten(&sequence, &level);
    const uint32_t s = static_cast<uint32_t>(sequence) & 0xFFFF, l = static_cast<uint32_t>(level);
    memcpy(b.data() + 12, &s, 4);
    memcpy(b.data() + 16, &l, 4);
    return b;
}

// Group g1 of nodes 1, 2 and 3, led by this daemon under token 12/34, its state value
// "st": this daemon's provider 1.5 (a client), 2.4 on node 2, 3.6 on node 3.
struct Leader {
    Leader() : g({kMe, 2, 3}), group(g.group)
    {
        p24 = g.addRemote(2, 4);
        p36 = g.addRemote(3, 6);
        group.CommitProtocolToken(kToken);
        delete group.stateValue;
        group.stateValue = new SStateValue(reinterpret_cast<const uint8_t *>("st"), 2);
    }
    // The bytes as the broadcast layer hands them over from sender, then read off the
    // group's incoming queue as the leader's driver reads it (the pass itself not run);
    // the trace.
    std::string deliver(const Bytes &bytes, NodeNum sender = 2)
    {
        return grsvtest::traced([&] {
            PBContainer *c = grsvtest::containerOf(bytes);
            memset(c->message, 0, kPBHeaderLength); // the layer's header, as a peer's comes
            c->header().setGroup(g.made.meta->currentGroupToken);
            c->header().messageType = kSupplicantMessage;
            pbs_double::fire_incoming(g.made.meta, sender, c);
            c->DecrementReferenceCount();
            if (group.incomingMessageQueue != nullptr)
                SDaemonMessage::ReadQueuedMessages(group.incomingMessageQueue, gkTRUE, gkFALSE);
            group.ClearDelayedProtocol(gkTRUE);
        });
    }
    // A pass and every one due, each broadcast handed on then sent (and acknowledged
    // when it asks for it) before the next, as the layer would have it; the trace.
    std::string settle()
    {
        return grsvtest::traced([&] {
            size_t &seen = broadcastsSent;
            group.ExecutePendingProtocols();
            DelayedJob::dispatchAll();
            for (bool more = true; more;) {
                more = false;
                const auto calls = pbs_double::calls();
                for (; seen < calls.size(); ++seen) {
                    if (calls[seen].what != "pbs_broadcast")
                        continue;
                    pbs_double::fire_sent(g.made.meta);
                    if (calls[seen].flag == kResponseRequired)
                        pbs_double::fire_ack(g.made.meta);
                    more = true;
                }
                DelayedJob::dispatchAll();
            }
        });
    }
    SProtocolMgr &queue() const { return *group.protocolManager; }
    // Nothing was proposed: no protocol queued, none running.
    bool nothingProposed() const
    {
        return queue().NumUnsent() == 0 && queue().TransientProtocol() == nullptr && queue().NumJoins() == 0 &&
               queue().GetExecutingProtocol() == nullptr;
    }

    grsvtest::LedGroup g;
    SGroup &group;
    SProvider *p24, *p36;
    size_t broadcastsSent = 0; // the layer's calls settle() has answered
};

class LeaderRequests : public grsvtest::OnThePbsDouble {};

TEST_F(LeaderRequests, AProposalUnderTheGroupsTokenGoesToItsProposer)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        int type;
        uint16_t phases, timeLimit;
        const char *value; // the state value or message
    } rows[] = {
        {"a state value of two phases", lc::kState, kProtStateValueChange, 2, 40, "abc"},
        {"a provider message of one phase", lc::kPBM, kProtProviderMessage, 1, 7, "hello"},
        {"an expel of node 3's provider", lc::kExpel, kProtExpel, 1, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Leader l;
        const std::string out = l.deliver(r.bytes);
        EXPECT_EQ(0, l.group.numberSDaemonMsgDropped) << out;
        EXPECT_EQ(0, l.group.numberDroppedProtocols);
        ASSERT_EQ(1, l.queue().NumUnsent()) << out;
        SVProtocol *p = l.queue().Unsent(0);
        EXPECT_EQ(r.type, p->GetType());
        EXPECT_EQ(r.phases, p->GetNumPhases());
        EXPECT_EQ(r.timeLimit, p->GetTimeLimit());
        EXPECT_EQ(l.p24, p->GetProposer());
        EXPECT_EQ(kToken, p->GetProtocolToken());
        if (r.type == kProtStateValueChange) {
            EXPECT_EQ(r.value, textOf(p->GetStateValue()));
        }
        if (r.type == kProtProviderMessage) {
            EXPECT_EQ(r.value, textOf(p->GetPBM()));
        }
        if (r.type == kProtExpel) {
            auto *expel = static_cast<SExpelProtocol *>(p);
            EXPECT_EQ(1, expel->NumRawTargets());
        }
        // The leader's next pass sorts it: a state value into the transient slot.
        if (r.type == kProtStateValueChange) {
            l.queue().SendToGL();
            EXPECT_EQ(p, l.queue().TransientProtocol());
        }
    }

    // Under an older token: both drop counters grow by exactly one, nothing is proposed,
    // and the sender hears nothing.
    Leader l;
    pbs_double::reset();
    const std::string out = l.deliver(lc::kStateOlder);
    EXPECT_TRUE(has(out, "Dropping transient protocol request, backlevel protocol token.")) << out;
    EXPECT_EQ(1, l.group.numberSDaemonMsgDropped);
    EXPECT_EQ(1, l.group.numberDroppedProtocols);
    EXPECT_TRUE(l.nothingProposed());
    EXPECT_TRUE(pbs_double::calls().empty());
}

// A request made under the token of the protocol the leader has decided, before the
// leader ended it, waits for it and is proposed once the group is idle; at most 1024
// wait, the rest dropped and counted.
TEST_F(LeaderRequests, ARequestUnderTheDecidedProtocolsTokenWaitsForIt)
{
    for (int waiting : {1, SDaemonMessage::kMaxFutureMessages + 1}) {
        SCOPED_TRACE(waiting);
        pbs_double::reset();
        // This daemon's provider's two-phase state change: its first phase out, every
        // node's approval in, the tally decides it; the leader applies its decision only
        // in its next pass.
        Leader l;
        ASSERT_EQ(0, SubmitClientStateChange(l.g.local, 2, 0, reinterpret_cast<const uint8_t *>("new"), 3));
        l.settle();
        SVProtocol *running = l.queue().GetExecutingProtocol();
        ASSERT_NE(nullptr, running);
        grsvtest::traced([&] {
            running->RegisterVoteValue(l.g.local, SVote::kSuppVoteApprove, nullptr, nullptr);
            for (NodeNum node : {2, 3})
                running->RegisterVoteValue(node, SVote(SVProtocol::fkWildCardProtocolToken, SVote::kSuppVoteApprove,
                                                       SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr));
        });
        ASSERT_EQ(running, l.queue().GetExecutingProtocol());
        ASSERT_TRUE(running->IsProtocolApprovedOrRejected());
        ASSERT_NE(kToken, running->GetProtocolToken());
        const Bytes request = underToken(lc::kState, running->GetProtocolToken());
        std::string out;
        for (int i = 0; i < waiting; ++i)
            out = l.deliver(request);
        const int held = waiting > SDaemonMessage::kMaxFutureMessages ? SDaemonMessage::kMaxFutureMessages : waiting;
        EXPECT_EQ(held, l.group.queuedFutureMessageCount);
        EXPECT_EQ(waiting - held, l.group.numberSDaemonMsgDropped) << out;
        EXPECT_EQ(waiting - held, l.group.numberDroppedProtocols);
        EXPECT_EQ(0, l.queue().NumUnsent());
        if (waiting > held)
            continue;
        EXPECT_TRUE(has(out, "Queueing future request with protocol token ")) << out;
        // Its broadcast sent, the protocol ends; the idle group reads the request anew
        // under the new token and runs it.
        const std::string settled = l.settle();
        EXPECT_EQ("new", textOf(l.group.stateValue));
        EXPECT_EQ(0, l.group.queuedFutureMessageCount);
        SVProtocol *next = l.queue().GetExecutingProtocol();
        ASSERT_NE(nullptr, next) << settled;
        EXPECT_EQ(kProtStateValueChange, next->GetType());
        EXPECT_EQ("abc", textOf(next->GetStateValue()));
        EXPECT_EQ(l.p24, next->GetProposer());
        EXPECT_EQ(0, l.group.numberSDaemonMsgDropped);
    }
}

TEST_F(LeaderRequests, AJoinWithOtherAttributesIsRefusedWithTheGroup)
{
    Leader l;
    pbs_double::reset();
    const std::string out = l.deliver(lc::kJoinOther);
    EXPECT_TRUE(has(out, " GroupAttributes is not same [reason=")) << out;
    EXPECT_EQ(0, l.group.numberSDaemonMsgDropped);
    EXPECT_EQ(3, l.group.NumProviders());
    EXPECT_TRUE(l.nothingProposed());
    std::vector<const pbs_double::Call *> sent;
    for (const pbs_double::Call &c : pbs_double::calls())
        sent.push_back(&c);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("pbs_send", sent[0]->what);
    EXPECT_EQ(2, sent[0]->node);
    ASSERT_NE(nullptr, sent[0]->container);
    SWireRefusal r;
    ASSERT_TRUE(ReadWireRefusal(sent[0]->container->PayloadAddr(), sent[0]->container->payloadLength, &r));
    EXPECT_EQ(SDaemonMessage::kJoinRefusalMsg, r.header.type);
    EXPECT_EQ(kProtErrBadAttributes, r.whyRefused);
    EXPECT_EQ(SProviderId(2, 9, 1, 4, 10), r.header.proposer);
    EXPECT_EQ(12u, r.header.sequence);
    EXPECT_EQ(34u, r.header.stateLevel);
    ASSERT_TRUE(r.goodAttributes);
    EXPECT_EQ((std::vector<SProviderId>{SProviderId(kMe, 5, 1), SProviderId(2, 4, 1), SProviderId(3, 6, 1)}), r.providers);
    EXPECT_EQ("st", std::string(reinterpret_cast<const char *>(r.stateValue.bytes), r.stateValue.length));
}

// The running protocol keeps the votes registered with it, copied.
struct Recorder : SVProtocol {
    explicit Recorder(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int BuildMessage() override { return 0; }
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
    void RegisterVoteValue(NodeNum node, const SVote &vote) override
    {
        nodes.push_back(node);
        votes.emplace_back(new SVote(vote));
    }
    std::vector<NodeNum> nodes;
    std::vector<std::unique_ptr<SVote>> votes;
};

TEST_F(LeaderRequests, AVoteIsNormalOrCombinedByItsContents)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        const char *built;
        std::vector<SVote::ESuppVoteValue> failureVotes;
        std::vector<SProviderId> failed;
        const char *state;
    } rows[] = {
        {"contents 1", lc::kVoteNormal, "Constructed normal SVote", {}, {}, "-"},
        {"contents 9, two failures in order",
         lc::kVoteFailures,
         "Constructed combined SVote",
         {SVote::kSuppVoteProcessGone, SVote::kSuppVoteSaidGoodbye},
         {SProviderId(2, 4, 1), SProviderId(2, 5, 1)},
         "-"},
        {"contents 3, the state value", lc::kVoteState, "Constructed combined SVote", {}, {}, "hello"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Leader l;
        auto *running = new Recorder(&l.group); // the queue's from here on
        l.queue().SetExecutingProtocol(running);
        const std::string out = l.deliver(r.bytes);
        EXPECT_EQ(0, l.group.numberSDaemonMsgDropped) << out;
        ASSERT_EQ(1u, running->votes.size()) << out;
        EXPECT_TRUE(has(out, r.built)) << out;
        const SVote &v = *running->votes[0];
        EXPECT_EQ(2, running->nodes[0]);
        EXPECT_EQ(SVote::kSuppVoteApprove, v.GetVoteResult());
        EXPECT_EQ(1, v.NumberOfVoters());
        EXPECT_EQ(kToken, *v.GetProtocolToken());
        ASSERT_EQ(static_cast<int>(r.failed.size()), v.NumberFailingProviders());
        for (size_t i = 0; i < r.failed.size(); ++i) {
            EXPECT_EQ(r.failureVotes[i], v.FailingReasons()[i]);
            EXPECT_EQ(r.failed[i], v.FailingProviders()[i]);
        }
        EXPECT_EQ(r.state, textOf(v.GetStateValue()));
        EXPECT_FALSE(v.HavePBM());
    }

    // Without a running protocol a vote changes nothing.
    Leader l;
    const std::string out = l.deliver(lc::kVoteNormal);
    EXPECT_TRUE(has(out, "Received a vote, but no running protocol!")) << out;
    EXPECT_EQ(0, l.group.numberSDaemonMsgDropped);
}

// Each is traced, counted and dropped: nothing proposed, no member added, no vote taken;
// the leader then takes node 2's good request.
TEST_F(LeaderRequests, WhatNoDaemonSendsIsDroppedAndCounted)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        NodeNum sender;
        const char *trace;
    } rows[] = {
        {"1000 failure entries claimed in 40 bytes", lc::kFailures1000In40, 2, "Failure request does not read"},
        {"a failure count of 2^31", lc::kFailuresCount2p31, 2, "Failure request does not read"},
        {"a failed member on node 5000", lc::kFailureOnNode5000, 2, "past the largest node number"},
        {"an expel flag passing the end", lc::kExpelFlagPastEnd, 2, "Expel request does not read"},
        {"an expel flag of 4097 bytes", lc::kExpelFlag4097, 2, "Expel request does not read"},
        {"an expel flag holding a NUL", lc::kExpelFlagNul, 2, "Expel request does not read"},
        {"an expellee on node 5000", lc::kExpelOfNode5000, 2, "past the largest node number"},
        {"an expel of nobody", lc::kExpelNone, 2, "Bad expel information (count is zero) in expel request!"},
        {"a vote failure value of -9", lc::kVoteFailureMinus9, 2, "Vote submission with failure value -9"},
        {"a vote failure count of 2^31", lc::kVoteFailuresCount2p31, 2, "Vote submission does not read"},
        {"a join's attribute block cut at 100 bytes", lc::kJoinCutAt100, 2, "Join request does not read"},
        {"a join of node 3's provider sent by node 2", lc::kJoinOfNode3, 2, "A join counts only from its joiner's node"},
        {"an attribute change cut at 100 bytes", lc::kChangeCutAt100, 2, "Attribute change request does not read"},
        {"an old-layout attribute change", lc::kChangeOldLayout, 2, "Attribute change request does not read"},
        {"a leave with count 2", lc::kLeaveCount2, 2, "Bad leave info in leave request."},
        {"a leave of another provider", lc::kLeaveOfAnother, 2, "Bad leave info in leave request."},
        {"a merge request", lc::kMerge, 2, "Not yet implemented - HandleMergeRequest"},
        {"a source reflection request", lc::kSourceReflection, 2, "source reflection protocol request?"},
        {"a state value of three phases", lc::kStateThreePhases, 2, "neither one nor N phases"},
        {"node 3's proposal sent by node 2", lc::kStateOfNode3, 2, "only from its proposer's node"},
        {"a vote from node 3 saying node 2", lc::kVoteNormal, 3, "A request speaks only for its own node"},
        {"a request from node 4, outside the group", lc::kStateFromNode4, 4, "from outside the group's nodes"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Leader l;
        auto *running = new Recorder(&l.group);
        l.queue().SetExecutingProtocol(running);
        std::string out = l.deliver(r.bytes, r.sender);
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(1, l.group.numberSDaemonMsgDropped) << out;
        EXPECT_EQ(0, l.queue().NumUnsent());
        EXPECT_EQ(0, l.queue().NumJoins());
        EXPECT_TRUE(running->votes.empty());
        EXPECT_EQ(3, l.group.NumProviders());
        EXPECT_EQ(0, l.group.queuedMessageCount);
        out = l.deliver(lc::kState);
        EXPECT_EQ(1, l.queue().NumUnsent()) << out;
        EXPECT_EQ(1, l.group.numberSDaemonMsgDropped);
    }
}

} // namespace
