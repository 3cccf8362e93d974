// A provider's failures as its group and the running protocol see them: the vote its
// daemon casts for it (through a protocol that records what reaches it) and the failure
// its group queues, for a client's end or goodbye, a leaving or expelled provider, a node's
// failure and a source group's loss; what a changed responsiveness does; the failure bits
// and what is owed to the source group; and the queued protocols a leaving, rejected or
// expelled provider takes out of its group's queues.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_failure_protocol.h>
#include <grsv_announcement_protocol.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_vote.h>
#include <pbs_double.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;
using V = SVote::ESuppVoteValue;

bool has(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

// The line of the trace holding the text, empty when none does.
std::string lineWith(const std::string &out, const std::string &text)
{
    const size_t at = out.find(text);
    if (at == std::string::npos)
        return {};
    const size_t from = out.rfind('\n', at);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    const size_t end = out.find('\n', at);
    return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Records the votes that reach it: the node (-1 local) and the value (a failure vote's
// first failing value).
class Sink : public SVProtocol {
public:
    explicit Sink(SGroup *g) : SVProtocol(kProtLeave, g, nullptr, nullptr)
    {
        SetNumPhases(2);
        OrState(kPrStatContinuing | kPrStatExecutingNeedsVotes);
    }
    struct Got {
        int node;
        int value;
        bool operator==(const Got &o) const { return node == o.node && value == o.value; }
    };
    void RegisterVoteValue(const SVote &v) override { got.push_back({-1, valueOf(v)}); }
    void RegisterVoteValue(NodeNum node, const SVote &v) override { got.push_back({node, valueOf(v)}); }
    static int valueOf(const SVote &v) { return v.FailuresIncluded() ? v.FailingReasons()[0] : v.GetVoteResult(); }
    std::vector<Got> got;
};

void PrintTo(const Sink::Got &g, std::ostream *os)
{
    *os << "{node " << g.node << ", vote " << g.value << "}";
}

// The reason the group's queued failure gives the provider (unsent or sent), 0 for none.
int queuedReason(SGroup &g, SProvider *p)
{
    SProtocolMgr *m = g.protocolManager;
    for (int i = 0; i < m->NumUnsent(); ++i)
        if (auto *f = dynamic_cast<SFailureProtocol *>(m->Unsent(i)))
            for (int e = 0; e < f->NumChangingMembers(); ++e)
                if (f->Entry(e).provider == p)
                    return f->Entry(e).reason;
    if (auto *f = dynamic_cast<SFailureProtocol *>(m->FindSentProtocol(p->GetProviderId(), kProtFailureLeave))) {
        const int reason = f->Entry(0).reason;
        m->SaveSentProtocol(f); // the look-up took it out
        return reason;
    }
    return 0;
}

int queued(SGroup &g)
{
    return g.protocolManager->NumUnsent() + g.protocolManager->NumSent();
}

// The client's connection ends (its members fail) or the client says goodbye for each
// of its providers, as their requests and jobs run.
void endClient(grsvtest::Client &client, bool goodbye)
{
    if (goodbye) {
        client.supplicant->SayGoodbye();
        return;
    }
    delete client.supplicant;
    client.supplicant = nullptr;
}

class ProviderFailure : public grsvtest::OnThePbsDouble {};

// A client's end or goodbye: the vote its daemon casts in the protocol that waits for it,
// and the failure the group queues (sent, the vote having told the leader; off the
// leader here, where the queue keeps it). A goodbye the group's code level does not yet
// allow (a provider of client level 2 among them) is a process failure.
TEST_F(ProviderFailure, AClientsEndOrGoodbyeVotesAndTellsTheGroup)
{
    struct Row {
        const char *why;
        bool goodbye;
        uint8_t level; // the provider's client level
        bool failedButVoting;
        int reason;
        int vote;
    };
    const Row rows[] = {
        {"process failure", false, 4, false, kSuppFailureProcess, V::kSuppVoteProcessGone},
        {"process failure, failed already", false, 4, true, kSuppFailureProcess, V::kSuppVoteAlreadyFailed},
        {"goodbye before the group may use it", true, 2, false, kSuppFailureProcess, V::kSuppVoteProcessGone},
        {"goodbye before the group may use it, failed already", true, 2, true, kSuppFailureProcess,
         V::kSuppVoteAlreadyFailed},
        {"goodbye", true, 4, false, kSuppFailureProviderGoodbye, V::kSuppVoteSaidGoodbye},
        {"goodbye, failed already", true, 4, true, kSuppFailureProviderGoodbye, V::kSuppVoteAlreadySaidGoodbye},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::Client client;
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {2, kMe});
        SGroup &g = *made;
        made.member(2, 3, 4, 10);
        auto *p = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, r.level, 10), &g);
        g.AppendRealProvider(p, 1, 1, 0);
        Sink sink(&g);
        p->SetVotingProtocol(&sink);
        p->failedButVoting = r.failedButVoting;
        grsvtest::traced([&] {
            endClient(client, r.goodbye);
            g.ClearDelayedProtocol(gkTRUE);
            DelayedJob::dispatchAll();
        });
        const std::vector<Sink::Got> want{{-1, r.vote}};
        EXPECT_EQ(want, sink.got);
        EXPECT_EQ(r.reason, queuedReason(g, p));
        EXPECT_EQ(r.reason == kSuppFailureProviderGoodbye, p->IsMemberSayingGoodbye() != 0);
        EXPECT_EQ(r.reason == kSuppFailureProcess, p->IsMemberProcessFailed() != 0);
        EXPECT_TRUE(p->WasGroupToldWeFailed());
        EXPECT_FALSE(p->toldGroupWithoutVote);
        EXPECT_TRUE(p->SourceGroupDone());
        EXPECT_EQ(nullptr, p->GetSupplicant());
        EXPECT_EQ(0, p->pid);
        p->SetVotingProtocol(nullptr);
    }
}

// What a client's end leaves for a provider that leaves or is being expelled: the first
// only marks it; the second tells the group when the expel is rejected (without a vote)
// and never when it is approved. A provider whose own failure is its voting protocol is
// left to its deactivate handling.
TEST_F(ProviderFailure, AClientsEndIsHeldBackWhileTheProviderLeavesOrIsExpelled)
{
    struct Row {
        const char *why;
        std::function<void(SProvider *)> before;
        std::function<void(SGroup &, SProvider *&)> after; // null: nothing follows
        int reason;                                        // queued in the end, 0 none
        bool toldWithoutVote;
        const char *trace;
    };
    const Row rows[] = {
        {"leaving", [](SProvider *p) { p->ProviderLeaving(); }, nullptr, 0, false,
         "Provider is leaving, so it's supplicant failure is unimportant."},
        {"being expelled, then rejected", [](SProvider *p) { p->YouAreBeingExpelled(0); },
         [](SGroup &, SProvider *&p) { p->YourExpelWasRejected(); }, kSuppFailureProcess, true,
         "Provider being expelled, ignore supplicant failure at this point."},
        {"being expelled, then approved", [](SProvider *p) { p->YouAreBeingExpelled(0); },
         [](SGroup &g, SProvider *&p) {
             g.RemoveRealProvider(p, gkFALSE);
             p->YourExpelWasApproved(&g);
             p = nullptr;
         },
         0, false, "Provider being expelled, ignore supplicant failure at this point."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::Client client;
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe});
        SGroup &g = *made;
        made.member(kMe, 3);
        auto *p = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 4, 10), &g);
        g.AppendRealProvider(p, 1, 1, 0);
        Sink sink(&g);
        p->SetVotingProtocol(&sink);
        r.before(p);
        const std::string out = grsvtest::traced([&] {
            endClient(client, false);
            g.ClearDelayedProtocol(gkTRUE);
            DelayedJob::dispatchAll();
        });
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_TRUE(sink.got.empty()) << "no vote";
        EXPECT_TRUE(p->IsMemberFailed());
        EXPECT_EQ(nullptr, p->GetSupplicant());
        EXPECT_EQ(0, p->pid);
        EXPECT_FALSE(p->WasGroupToldWeFailed());
        EXPECT_EQ(0, queued(g));
        p->SetVotingProtocol(nullptr);
        if (r.after) {
            grsvtest::traced([&] { r.after(g, p); });
            if (p != nullptr) {
                EXPECT_EQ(r.reason, queuedReason(g, p));
                EXPECT_EQ(r.toldWithoutVote, p->toldGroupWithoutVote != 0);
                EXPECT_TRUE(p->WasGroupToldWeFailed());
                EXPECT_FALSE(p->IsMemberBeingExpelled());
            } else {
                EXPECT_EQ(0, queued(g));
            }
        }
    }
}

// A node's failure, a source group's loss and another daemon's failure protocol, on a
// provider of node 2 at the leader: the vote (remote, as node 2's) and what the group
// queues. A provider without a voting protocol takes the group's current one.
TEST_F(ProviderFailure, ANodesFailureVotesForItsNodeOnceTheGroupKnows)
{
    struct Row {
        const char *why;
        bool groupKnew;       // a failure protocol from elsewhere named it before
        bool ownVoting;       // false: no voting protocol, the group's current one is taken
        std::function<Boolean(SProvider *)> event;
        Boolean result;
        std::vector<Sink::Got> votes;
        int reason; // queued, 0 none
    };
    const Row rows[] = {
        {"node failed, vote wanted", false, true, [](SProvider *p) { return p->NodeFailed(gkTRUE, gkFALSE); }, gkTRUE,
         {{2, V::kSuppVoteNodeGone}}, kSuppFailureNodeGone},
        {"node failed, no vote wanted", false, true, [](SProvider *p) { return p->NodeFailed(gkFALSE, gkFALSE); },
         gkFALSE, {}, kSuppFailureNodeGone},
        {"group knew, no vote wanted: only the bit", true, true,
         [](SProvider *p) { return p->NodeFailed(gkFALSE, gkFALSE); }, gkFALSE, {}, 0},
        {"group knew, the last member", true, true, [](SProvider *p) { return p->NodeFailed(gkTRUE, gkTRUE); },
         gkTRUE, {{2, V::kSuppVoteFailureHandled}}, 0},
        {"group knew, not the last member", true, true, [](SProvider *p) { return p->NodeFailed(gkTRUE, gkFALSE); },
         gkFALSE, {}, 0},
        {"no voting protocol: the group's current one", false, false,
         [](SProvider *p) { return p->NodeFailed(gkTRUE, gkFALSE); }, gkTRUE, {{2, V::kSuppVoteNodeGone}},
         kSuppFailureNodeGone},
        {"source providers gone: cast out without a vote", false, true,
         [](SProvider *p) { return p->SourceProvidersGone(); }, gkTRUE, {}, kSuppFailureSourceProcess},
        {"source providers gone after a failure elsewhere", true, true,
         [](SProvider *p) { return p->SourceProvidersGone(); }, gkFALSE, {}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2});
        SGroup &g = *made;
        made.member(kMe, 1);
        SProvider *p = made.member(2, 3);
        Sink sink(&g);
        if (r.ownVoting)
            p->SetVotingProtocol(&sink);
        else
            g.protocolManager->SetExecutingProtocol(&sink);
        if (r.groupKnew)
            p->RunningYourFailure(kSuppFailureProcess);
        Boolean result = gkFALSE;
        grsvtest::traced([&] {
            result = r.event(p);
            g.ClearDelayedProtocol(gkTRUE);
            DelayedJob::dispatchAll();
        });
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.votes, sink.got);
        EXPECT_EQ(r.reason, queuedReason(g, p));
        EXPECT_TRUE(p->WasGroupToldWeFailed());
        if (!r.ownVoting) {
            EXPECT_EQ(&sink, p->GetVotingProtocol());
        }
        p->SetVotingProtocol(nullptr);
        if (!r.ownVoting)
            g.protocolManager->SetExecutingProtocol(nullptr);
    }
}

// The vote a failed node's provider is given waits for the next pass; a protocol that
// ends before it (a group's reset, a cancel) is forgotten by the provider, so the vote
// is dropped instead of reaching a deleted protocol.
TEST_F(ProviderFailure, ANodesVoteOutlivingItsProtocolIsDropped)
{
    grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2});
    SGroup &g = *made;
    made.member(kMe, 1);
    SProvider *p = made.member(2, 3);
    const std::string out = grsvtest::traced([&] {
        {
            auto sink = std::make_unique<Sink>(&g);
            p->SetVotingProtocol(sink.get());
            EXPECT_EQ(gkTRUE, p->NodeFailed(gkTRUE, gkFALSE));
        }
        EXPECT_EQ(nullptr, p->GetVotingProtocol());
        g.ClearDelayedProtocol(gkTRUE);
        DelayedJob::dispatchAll();
    });
    EXPECT_NE(std::string::npos, out.find("has no protocol: dropped.")) << out;
}

// The failure bits: what each reason marks and whether it ends what is owed to the source
// group; another daemon's failure marks only a provider its group has not yet heard of,
// and never ends what is owed.
TEST_F(ProviderFailure, EachReasonMarksItsBit)
{
    struct Row {
        int reason;
        int bit;
        bool sourceDone;
        int runningBit; // what the same reason from another daemon marks
    };
    const Row rows[] = {
        {kSuppFailureProviderGoodbye, kMemberSaidGoodbye, true, 0},
        {kSuppFailureProcess, kMemberFailed, true, kMemberFailed},
        {kSuppFailureNodeGone, kMemberNodeFailed, false, kMemberNodeFailed},
        {kSuppFailureSourceProcess, kMemberBeingCastOut, false, kMemberBeingCastOut},
        {kSuppFailureResponsiveness, 0, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.reason);
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"), {kMe, 2});
        SProvider *marked = made.member(2, 3);
        marked->MarkAsFailed(r.reason);
        EXPECT_EQ(kMemberIn | r.bit, marked->GetMemberStatus());
        EXPECT_EQ(r.sourceDone, marked->SourceGroupDone() != 0);
        EXPECT_EQ(r.bit != 0, marked->IsMemberFailed() != 0);

        SProvider *told = made.member(2, 4);
        told->RunningYourFailure(r.reason);
        EXPECT_EQ(kMemberIn | r.runningBit, told->GetMemberStatus());
        EXPECT_FALSE(told->SourceGroupDone());
        EXPECT_TRUE(told->WasGroupToldWeFailed());
        told->RunningYourFailure(kSuppFailureNodeGone);
        EXPECT_EQ(kMemberIn | r.runningBit, told->GetMemberStatus()) << "the group knew already";
    }
}

// A changed responsiveness: a settled provider's goes to the group as an announcement;
// a joiner's, a failed one's and a leaving one's are only traced, at their levels.
TEST_F(ProviderFailure, AChangedResponsivenessReachesTheGroupOnlyForASettledProvider)
{
    struct Row {
        const char *why;
        std::function<SProvider *(grsvtest::TestGroup &)> make;
        int result;
        const char *line;  // empty: announced
        const char *level;
    };
    const Row rows[] = {
        {"settled", [](grsvtest::TestGroup &m) { return m.member(2, 3); }, 1, "", ""},
        {"conditional",
         [](grsvtest::TestGroup &m) { return new SProvider(2, 9, 1, m.get(), gkTRUE, gkFALSE, 4, 10); }, 0,
         "Conditional provider responsiveness changed to [Not OK]", "TRACE_FYI"},
        {"failed",
         [](grsvtest::TestGroup &m) {
             SProvider *p = m.member(2, 3);
             p->MarkAsFailed(kSuppFailureProcess);
             return p;
         },
         1, "Failed provider responsiveness changed to [OK]", "TRACE_WEIRD"},
        {"leaving",
         [](grsvtest::TestGroup &m) {
             SProvider *p = m.member(2, 3);
             grsvtest::traced([&] { p->ProviderLeaving(); });
             return p;
         },
         0, "Leaving provider responsiveness changed to [Not OK]", "TRACE_FYI"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"), {kMe, 2});
        SProvider *p = r.make(made);
        int answer = -1;
        const std::string out = grsvtest::traced([&] { answer = p->ChangedResponsivenessResult(r.result); });
        const bool announced = *r.line == 0;
        EXPECT_EQ(announced ? 1 : 0, answer);
        EXPECT_EQ(announced ? 1 : 0, made->protocolManager->NumUnsent());
        if (announced) {
            EXPECT_EQ(kProtResponsiveness, made->protocolManager->Unsent(0)->GetType());
        } else {
            EXPECT_TRUE(has(lineWith(out, r.line), r.level)) << out;
        }
        if (p->GetGroupListPosition() == -1)
            delete p;
    }
}

// What a leaving, rejected or expelled provider takes out of its group's queues, and the
// line it writes: at the leader every failure of it (another daemon's provider, or any
// leaving one); elsewhere its own sent or unsent failure, and a leaving one's
// responsiveness announcement too.
TEST_F(ProviderFailure, ALeavingRejectedOrExpelledProviderTakesItsQueuedProtocolsAlong)
{
    enum Case { kLeave, kReject, kExpel };
    enum Queue { kNone, kUnsent, kSent };
    struct Row {
        const char *why;
        Case what;
        bool leader, local;
        Queue failure;
        const char *line, *also; // two parts of the line around the provider's id
    };
    const Row rows[] = {
        {"leaving, unsent failure", kLeave, false, true, kUnsent, "Leaving provider's (",
         ") unsent failure protocol at ["},
        {"leaving, sent failure", kLeave, false, true, kSent, "Leaving provider's (",
         ") sent failure protocol removed."},
        {"leaving, none", kLeave, false, true, kNone, "Leaving provider (", ") had no queued failure protocol."},
        {"leaving at the leader", kLeave, true, false, kUnsent,
         "As GL, (maybe) deleted failure protocol of leaving remote joiner.", ""},
        {"rejected local joiner, unsent failure", kReject, true, true, kUnsent, "Join rejected provider's (",
         "]  removed."},
        {"rejected remote joiner at the leader", kReject, true, false, kUnsent,
         "Deleted failure protocol of rejected and failed remote joiner.", ""},
        {"rejected remote joiner elsewhere, sent failure", kReject, false, false, kSent,
         "Deleted remote provider's failure protocol from unsent queue.", ""},
        {"expelled local provider, sent failure", kExpel, false, true, kSent, "Expelled provider's (",
         ") sent failure protocol removed."},
        {"expelled remote provider at the leader", kExpel, true, false, kUnsent,
         "Deleted failure protocol of expelled and failed remote joiner.", ""},
        {"expelled local provider, none", kExpel, true, true, kNone, "Expelled provider (",
         ") had no queued failure protocol."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::Client client;
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"), {kMe, 2});
        SGroup &g = *made;
        g.groupLeader = r.leader ? gkTRUE : gkFALSE;
        made.member(kMe, 1);
        const NodeNum node = r.local ? kMe : NodeNum(2);
        const bool joiner = r.what == kReject;
        SProvider *p;
        if (r.local) {
            p = new SProvider(client.supplicant, SProviderId(node, 5, 1, 4, 10), &g);
            if (!joiner)
                g.AppendRealProvider(p, 1, 1, 0);
        } else {
            p = joiner ? new SProvider(node, 5, 1, &g, gkTRUE, gkFALSE, 4, 10) : made.member(node, 5);
        }
        p->MarkAsFailed(r.local ? kSuppFailureProcess : kSuppFailureNodeGone);
        if (r.what == kExpel)
            p->YouAreBeingExpelled(0);
        if (r.failure != kNone) {
            auto *f = new SFailureProtocol(r.local ? kSuppFailureProcess : kSuppFailureNodeGone, p, &g);
            if (r.failure == kUnsent)
                g.protocolManager->SaveUnsentProtocol(f);
            else
                g.protocolManager->SaveSentProtocol(f);
        }
        // Another provider's failure stays.
        SProvider *other = made.member(2, 7);
        g.protocolManager->SaveUnsentProtocol(new SFailureProtocol(kSuppFailureNodeGone, other, &g));
        if (r.what == kLeave)
            g.protocolManager->SaveUnsentProtocol(new SAnnouncementProtocol(0, &g, p));
        const std::string out = grsvtest::traced([&] {
            switch (r.what) {
            case kLeave: p->ProviderLeaving(); break;
            case kReject: p->JoinRejected(); break;
            case kExpel:
                g.RemoveRealProvider(p, gkFALSE);
                p->YourExpelWasApproved(&g);
                break;
            }
        });
        EXPECT_TRUE(has(*r.also != 0 ? lineWith(out, r.also) : out, r.line)) << out;
        EXPECT_EQ(1, g.protocolManager->NumUnsent()) << out;
        EXPECT_EQ(0, g.protocolManager->NumSent()) << out;
        auto *left = dynamic_cast<SFailureProtocol *>(g.protocolManager->Unsent(0));
        ASSERT_NE(nullptr, left);
        EXPECT_EQ(other, left->Entry(0).provider);
        if (r.what == kLeave) {
            EXPECT_TRUE(p->IsMemberLeaving());
            g.RemoveRealProvider(p, gkFALSE);
            delete p;
        }
    }
}

} // namespace
