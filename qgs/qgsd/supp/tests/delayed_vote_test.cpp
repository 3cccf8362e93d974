// The delayed and time-limit vote jobs on the settable dispatcher clock, over a protocol
// that records what reaches it: a time limit that runs out casts one failure vote at
// exactly its second, one answered in time never fires, a limit of 0 makes no job; a
// delayed vote registers on the next pass (the provider's own, a remote node's, or a
// tally for a node), an unwanted one is dropped, and one pending when its provider goes
// goes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_delayed_vote.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_vote.h>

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

} // namespace
