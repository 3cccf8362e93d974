// The delayed and time-limit vote jobs on the settable dispatcher clock, over a protocol
// that records what reaches it: a time limit that runs out casts one failure vote at
// exactly its second, one answered in time never fires, one whose provider moved on to
// another protocol goes, a limit of 0 makes no job; a delayed vote registers on the next
// pass (the provider's own, a remote node's, or a tally for a node), an unwanted one is
// dropped, and one pending when its provider goes goes with it. Then the same at a
// leader's client: the phase notification starts its provider's limit, and what the
// limit votes reaches the tally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_change_attr_protocol.h>
#include <grsv_client_values.h>
#include <grsv_current_time.h>
#include <grsv_delayed_vote.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_vote.h>

#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using V = SVote::ESuppVoteValue;
constexpr NodeNum kMe = 1;

// Records the votes and tallies that reach it.
class Sink : public SVProtocol {
public:
    Sink(SGroup *g, uint16_t limit) : SVProtocol(kProtFailureLeave, g, nullptr, nullptr)
    {
        SetNumPhases(2);
        SetTimeLimit(limit);
        OrState(kPrStatContinuing | kPrStatExecutingNeedsVotes);
    }
    struct Got {
        int node; // -1 for a local vote
        V value;
        V failure; // the first failure entry's value, none without
        bool operator==(const Got &o) const { return node == o.node && value == o.value && failure == o.failure; }
    };
    void RegisterVoteValue(const SVote &v) override { got.push_back({-1, v.GetVoteResult(), firstFailure(v)}); }
    void RegisterVoteValue(NodeNum node, const SVote &v) override
    {
        got.push_back({node, v.GetVoteResult(), firstFailure(v)});
    }
    void TallyUpVotes(NodeNum node) override { tallied.push_back(node); }
    static V firstFailure(const SVote &v) { return v.FailuresIncluded() ? v.FailingReasons()[0] : SVote::kSuppVoteNoneGiven; }
    std::vector<Got> got;
    std::vector<NodeNum> tallied;
};

class DelayedVotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        provider = made.member(kMe, 5);
    }
    void TearDown() override { DelayedJob::dispatchAll(); }
    SVote *approve(const SVProtocol &p)
    {
        return new SVote(p.GetProtocolToken(), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0,
                         nullptr);
    }
    void at(uint32_t seconds, uint32_t microseconds)
    {
        grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, microseconds));
    }
    grsvtest::TestGroup made{"g1", nullptr, {kMe}};
    SProvider *provider = nullptr;
};

TEST_F(DelayedVotes, ATimeLimitCastsOneFailureAtItsSecond)
{
    Sink p(made.get(), 1);
    provider->SetVotingProtocol(&p);
    std::string out = grsvtest::traced([&] { provider->StartVoteTimeLimit(&p); });
    EXPECT_NE(std::string::npos, out.find("Constructing STimeLimitVote.")) << out;
    at(0, 999999);
    DelayedJob::dispatchAll();
    EXPECT_TRUE(p.got.empty()) << "not yet due";
    at(1, 0);
    out = grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_EQ((std::vector<Sink::Got>{{-1, SVote::kSuppVoteNoneGiven, SVote::kSuppVoteTimeLimit}}), p.got);
    EXPECT_NE(std::string::npos, out.find("Destructing popped STimeLimitVote.")) << out;
    EXPECT_FALSE(provider->NeedVote());
    at(5, 0);
    DelayedJob::dispatchAll();
    EXPECT_EQ(1u, p.got.size()) << "exactly one";
}

TEST_F(DelayedVotes, AnAnswerInTimeCancelsTheLimit)
{
    Sink p(made.get(), 1);
    provider->SetVotingProtocol(&p);
    provider->StartVoteTimeLimit(&p);
    SVote *vote = approve(p);
    const std::string out = grsvtest::traced([&] { provider->RegisterDelayedVote(vote); });
    EXPECT_EQ(nullptr, vote) << "taken over";
    EXPECT_NE(std::string::npos, out.find("Destructing STimeLimitVote.")) << out;
    EXPECT_EQ(std::string::npos, out.find("popped")) << out;
    at(3, 0);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<Sink::Got>{{-1, SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven}}), p.got);
}

TEST_F(DelayedVotes, ALimitEndsWithTheVoteItGuards)
{
    // The provider moves on to another protocol: the limit on the first one goes, and
    // neither protocol gets a vote from it.
    Sink p(made.get(), 1), q(made.get(), 1);
    provider->SetVotingProtocol(&p);
    provider->StartVoteTimeLimit(&p);
    const std::string out = grsvtest::traced([&] { provider->SetVotingProtocol(&q); });
    EXPECT_NE(std::string::npos, out.find("Destructing STimeLimitVote.")) << out;
    at(5, 0);
    DelayedJob::dispatchAll();
    EXPECT_TRUE(p.got.empty());
    EXPECT_TRUE(q.got.empty());
    EXPECT_TRUE(provider->NeedVote()) << "the new protocol's vote is still owed";
}

TEST_F(DelayedVotes, NoLimitNoJob)
{
    Sink p(made.get(), 0);
    provider->SetVotingProtocol(&p);
    const std::string out = grsvtest::traced([&] { provider->StartVoteTimeLimit(&p); });
    EXPECT_EQ(std::string::npos, out.find("STimeLimitVote")) << out;
    at(60, 0);
    DelayedJob::dispatchAll();
    EXPECT_TRUE(p.got.empty());
}

TEST_F(DelayedVotes, DelayedVotesRegisterOnTheNextPass)
{
    Sink p(made.get(), 0);
    provider->SetVotingProtocol(&p);
    SVote *local = approve(p), *remote = approve(p), *none = nullptr;
    new SDelayedVote(provider, local, 0, 0xFFFF, 0, nullptr);
    new SDelayedVote(provider, remote, 1, 3, 0, nullptr);
    new SDelayedVote(nullptr, none, 0, 4, 0, &p);
    EXPECT_EQ(nullptr, local) << "taken over";
    EXPECT_EQ(nullptr, remote);
    EXPECT_TRUE(p.got.empty()) << "never inside the call that casts it";
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<Sink::Got>{{-1, SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven},
                                      {3, SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven}}),
              p.got);
    EXPECT_EQ(std::vector<NodeNum>{4}, p.tallied) << "the tally runs without a vote";
}

TEST_F(DelayedVotes, UnwantedOrOrphanedVotesAreDropped)
{
    Sink p(made.get(), 0);
    const int made0 = SVote::numberOfSVotesConstructed, gone0 = SVote::numberOfSVotesDestructed;
    // No vote owed.
    SVote *vote = approve(p);
    new SDelayedVote(provider, vote, 0, 0xFFFF, 0, nullptr);
    const std::string out = grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_NE(std::string::npos, out.find("casting unwanted delayed vote!")) << out;
    // Owed, but the provider goes first: its pending vote goes with it.
    provider->SetVotingProtocol(&p);
    vote = approve(p);
    new SDelayedVote(provider, vote, 0, 0xFFFF, 0, nullptr);
    made->RemoveRealProvider(provider, gkTRUE);
    delete provider;
    provider = nullptr;
    DelayedJob::dispatchAll();
    EXPECT_TRUE(p.got.empty());
    EXPECT_EQ(SVote::numberOfSVotesConstructed - made0, SVote::numberOfSVotesDestructed - gone0);
}

// A leader alone with its client's provider, an attribute change of two phases: the
// phase notification reaches the client and starts the provider's limit; a silent
// provider's limit votes for it at exactly its second and the tally sees the time limit;
// an answer in time ends the limit; a limit of 0 makes no job and the vote waits.
TEST(TimeLimitAtALeader, APhaseNotificationStartsTheLimitTheTallySeesIt)
{
    grsvtest::fixed_time(0xFFFF);
    gMyNodeId = NodeId(kMe, 7);
    auto at = [](uint32_t seconds, uint32_t microseconds) {
        grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, microseconds));
    };
    const struct {
        uint16_t limit;
        bool answers;
        bool decided;
        uint32_t summary;
        const char *why;
    } rows[] = {
        {1, false, true, GR_SV_TIME_LIMIT_EXCEEDED | GR_SV_DEFAULT_APPROVE, "silent: the limit votes at its second"},
        {1, true, true, GR_SV_EXPLICIT_APPROVE, "an answer in time ends the limit"},
        {0, false, false, 0, "no limit: no job, the vote waits"},
    };
    uint32_t now = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        pbs_double::reset();
        at(now, 0);
        grsvtest::LedGroup g({kMe});
        const SProtocolToken token = g.group.protocolToken;
        auto *change = new SChangeAttrProtocol(
            &token, 2, row.limit, 1,
            new SGroupAttributes(GR_SV_BATCH_LEAVES, 2, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                 SGroupAttributes::kFlatSize, 1),
            nullptr);
        std::string out = grsvtest::traced([&] {
            g.local->HandleProtocolProposalMessage(g.local->GetProviderId(), change);
            g.group.ExecutePendingProtocols();
            DelayedJob::dispatchAll();
        });
        ASSERT_EQ(change, g.group.protocolManager->GetExecutingProtocol());
        const auto notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeNPhase, grsvtest::u16(notices[0], 0)) << "the client is asked for its vote";
        EXPECT_EQ(change, g.local->GetVotingProtocol());
        EXPECT_TRUE(g.local->NeedVote());
        EXPECT_EQ(row.limit != 0, out.find("Constructing STimeLimitVote.") != std::string::npos) << out;
        at(now, 999999);
        DelayedJob::dispatchAll();
        EXPECT_FALSE(change->IsProtocolApprovedOrRejected()) << "not yet due";
        if (row.answers) {
            out = grsvtest::traced([&] {
                SVote *vote = new SVote(change->GetProtocolToken(), SVote::kSuppVoteApprove,
                                        SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr);
                g.local->RegisterVote(vote, gkTRUE);
            });
            EXPECT_NE(std::string::npos, out.find("Destructing STimeLimitVote.")) << out;
            EXPECT_EQ(std::string::npos, out.find("popped")) << out;
        } else {
            // The limit's second (a minute on, for no limit): the time-limit job alone,
            // the driver pass the tally asks for left waiting.
            at(now + (row.limit != 0 ? 1 : 60), 0);
            out = grsvtest::traced([] { DelayedJob::dispatchOne(); });
            EXPECT_EQ(row.limit != 0, out.find("Destructing popped STimeLimitVote.") != std::string::npos) << out;
        }
        EXPECT_EQ(row.decided, change->IsProtocolApproved() != 0);
        EXPECT_EQ(row.summary, change->GetSummaryCode());
        if (!row.decided) {
            SVote *vote = new SVote(change->GetProtocolToken(), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven,
                                    1, 0, nullptr, 0, nullptr);
            g.local->RegisterVote(vote, gkTRUE);
        }
        DelayedJob::dispatchAll();
        EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol()) << "applied and gone";
        now += 100;
    }
    pbs_double::reset();
}

} // namespace
