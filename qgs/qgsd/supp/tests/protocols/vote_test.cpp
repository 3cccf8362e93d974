// The vote object alone: how votes merge (values, defaults, state values, failure entries
// and their capacity), what a new phase keeps, the token check, the client value
// conversion, the time-limit report and the object counts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_vote.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using V = SVote::ESuppVoteValue;
constexpr V kN = SVote::kSuppVoteNoneGiven, kA = SVote::kSuppVoteApprove, kC = SVote::kSuppVoteContinue,
            kR = SVote::kSuppVoteReject;
const SProtocolToken kToken(SequenceNum(34), 5);

// A null state gives length 0, so the vote carries no state value. strlen leaves out the
// terminating zero, so "first" goes in as 5 bytes and stateOf reads back the same text.
SVote normal(V value, V defaultVote, const char *state = nullptr)
{
    const unsigned length = state != nullptr ? unsigned(strlen(state)) : 0u;
    return SVote(kToken, value, defaultVote, 1, length, state, 0, nullptr);
}

// The two lists are parallel: values[i] is the reason for ids[i]. The count comes from ids alone,
// so values must be at least as long. Both vectors die on return, so the tests that read the
// entries later rely on the vote holding its own copy.
SVote failure(std::vector<SProviderId> ids, std::vector<V> values)
{
    return SVote(kToken, ids.data(), values.data(), static_cast<int>(ids.size()));
}

// A vote without a state value and one with an empty value both read as "", so use HaveStateValue
// where the difference matters.
std::string stateOf(const SVote &v)
{
    const SStateValue *s = v.GetStateValue();
    return s == nullptr ? "" : std::string(reinterpret_cast<const char *>(s->GetBytes()), size_t(s->GetSize()));
}

class Votes : public ::testing::Test {
protected:
    void SetUp() override { grsvtest::fixed_time(0xFFFF); }
};

TEST_F(Votes, MergingValuesDefaultsAndStateValues)
{
    // Votes merged in order into an empty collected vote of the same token.
    const struct {
        // Element i of values, defaults and states together makes vote i, so the three lists of a
        // row need equal lengths.
        std::vector<V> values, defaults;
        std::vector<const char *> states;
        V value, defaultVote;
        bool defaultGiven;
        const char *state;
        const char *why;
    } rows[] = {
        {{kA, kR}, {kN, kN}, {nullptr, nullptr}, kR, kN, false, "", "approve with reject: reject"},
        {{kC, kA}, {kN, kN}, {nullptr, nullptr}, kC, kN, false, "", "continue with approve: continue"},
        {{kN, kA}, {kN, kN}, {nullptr, nullptr}, kA, kN, false, "", "approve over no vote"},
        {{kA, kA, kA}, {kR, kA, kN}, {nullptr, nullptr, nullptr}, kA, kA, true, "",
         "the last nonzero default stands; none leaves it"},
        {{kA, kA, kA}, {kN, kN, kN}, {nullptr, "first", "second"}, kA, kN, false, "first",
         "the first state value stands"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SVote collected;
        // ApplyVote refuses a vote whose token differs, so the empty vote needs the token before
        // the first merge.
        collected.SetProtocolToken(kToken);
        for (size_t i = 0; i < row.values.size(); ++i)
            ASSERT_TRUE(collected.ApplyVote(normal(row.values[i], row.defaults[i], row.states[i])));
        EXPECT_EQ(row.value, collected.GetVoteResult());
        EXPECT_EQ(row.defaultVote, collected.GetDefaultVote());
        EXPECT_EQ(row.defaultGiven, bool(collected.DefaultGivenThisPhase()));
        EXPECT_EQ(std::string(row.state), stateOf(collected));
        // Each normal vote adds one voter, whether or not it changed the result.
        EXPECT_EQ(static_cast<int>(row.values.size()), collected.NumberOfVoters());
        EXPECT_FALSE(collected.FailuresIncluded());
    }
}

TEST_F(Votes, FailureEntriesMergePerProvider)
{
    const SProviderId p1(2, 1, 7), p2(2, 2, 7);
    SVote collected;
    collected.SetProtocolToken(kToken);
    collected.ApplyVote(normal(kA, kN));
    // p1 fails twice, first for the time limit and then with its process gone. The second reason
    // overwrites p1's entry in place and p2 is appended, so three reported failures leave two
    // entries.
    collected.ApplyVote(failure({p1}, {SVote::kSuppVoteTimeLimit}));
    collected.ApplyVote(failure({p1, p2}, {SVote::kSuppVoteProcessGone, SVote::kSuppVoteSaidGoodbye}));
    // The failure votes leave the value as it was.
    EXPECT_EQ(kA, collected.GetVoteResult());
    ASSERT_EQ(2, collected.NumberFailingProviders());
    EXPECT_EQ(p1, collected.FailingProviders()[0]);
    EXPECT_EQ(SVote::kSuppVoteProcessGone, collected.FailingReasons()[0]) << "process gone beats time limit";
    EXPECT_EQ(SVote::kSuppVoteSaidGoodbye, collected.FailingReasons()[1]);
    // The flags gather each reason merged so far: the time limit bit stays although p1's entry now
    // says process gone.
    EXPECT_EQ(kSuppFailureProcess | kSuppFailureTimeLimit | kSuppFailureProviderGoodbye, collected.GetFailures());
    // A failure vote counts one voter for each provider it lists, repeated or not: 1 normal + 1 +
    // 2 = 4.
    EXPECT_EQ(4, collected.NumberOfVoters());
}

TEST_F(Votes, FailureCapacity)
{
    std::vector<SProviderId> ids;
    for (uint16_t i = 1; i <= 9; ++i)
        ids.emplace_back(3, i);
    // Nine entries built at once get exactly nine slots; the four spare ones come only when a
    // merge has to grow the array.
    const SVote nine = failure(ids, std::vector<V>(9, SVote::kSuppVoteNodeGone));
    EXPECT_EQ(9, nine.FailureSlots());
    EXPECT_EQ(kSuppFailureNodeGone, nine.GetFailures());

    ids.resize(8);
    const SVote eight = failure(ids, std::vector<V>(8, SVote::kSuppVoteNodeGone));
    EXPECT_EQ(SVote::fBaseFailureSlots, eight.FailureSlots());
    // The copy brings the token along, so no SetProtocolToken is needed before merging.
    SVote collected(eight);
    // Node 4 is not among the eight entries, so this one must be appended, which forces the
    // growth.
    collected.ApplyVote(failure({SProviderId(4, 1, 0)}, {SVote::kSuppVoteProcessGone}));
    EXPECT_EQ(13, collected.FailureSlots()) << "8 + 1 needed, 4 more";
    ASSERT_EQ(9, collected.NumberFailingProviders());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ids[size_t(i)], collected.FailingProviders()[i]) << "entry " << i << " kept in place";
    EXPECT_EQ(SProviderId(4, 1, 0), collected.FailingProviders()[8]);
}

TEST_F(Votes, ANewPhaseKeepsTheDefaultAndTheFailuresButTimeLimits)
{
    const SProviderId p1(2, 1, 0), p2(2, 2, 0), p3(2, 3, 0);
    // Starts with a 5-byte state value, a 3-byte message, a result and a default, so that
    // ClearResults has something to remove or keep in each place.
    SVote collected(kToken, &p1, kC, kR, nullptr, 1, 0, 5, "value", 3, "msg");
    // The time limit sits in the middle on purpose: removing p2 must close the gap, moving p3 from
    // index 2 to index 1.
    collected.ApplyVote(failure({p1, p2, p3}, {SVote::kSuppVoteProcessGone, SVote::kSuppVoteTimeLimit,
                                               SVote::kSuppVoteDeactBadExit}));
    collected.ClearResults();
    EXPECT_EQ(kN, collected.GetVoteResult());
    EXPECT_EQ(kR, collected.GetDefaultVote());
    // The default itself survives, but the mark that it was given is per phase and starts over.
    EXPECT_FALSE(collected.DefaultGivenThisPhase());
    EXPECT_EQ(0, collected.NumberOfVoters());
    EXPECT_FALSE(collected.HaveStateValue());
    EXPECT_FALSE(collected.HavePBM());
    EXPECT_EQ(*collected.GetProtocolToken(), kToken);
    ASSERT_EQ(2, collected.NumberFailingProviders());
    EXPECT_EQ(p1, collected.FailingProviders()[0]);
    EXPECT_EQ(p3, collected.FailingProviders()[1]);
    // Unlike a merge, clearing drops the time limit bit along with its entry.
    EXPECT_EQ(kSuppFailureProcess | kSuppFailureDeactBadExit, collected.GetFailures());
}

TEST_F(Votes, TheTokenDecidesWhatMerges)
{
    SVote collected;
    collected.SetProtocolToken(kToken);
    // Only the second number differs, 6 against 5, which is enough for a refusal. Its value and
    // default are both reject, so a partial merge would show.
    const SVote other(SProtocolToken(SequenceNum(34), 6), kR, kR, 1, 0, nullptr, 0, nullptr);
    std::string out = grsvtest::traced([&] { EXPECT_FALSE(collected.ApplyVote(other)); });
    EXPECT_NE(std::string::npos, out.find("Mismatched protocol tokens combining votes!")) << out;
    EXPECT_EQ(kN, collected.GetVoteResult());
    EXPECT_EQ(0, collected.NumberOfVoters());
    // The wild card token is not equal to 34/5, yet it merges with it.
    const SVote wild(SVProtocol::fkWildCardProtocolToken, kR, kN, 1, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(collected.ApplyVote(wild));
    EXPECT_EQ(kR, collected.GetVoteResult());
}

TEST_F(Votes, ClientValues)
{
    for (int v = 0; v <= 3; ++v)
        EXPECT_EQ(v, SVote::GetVoteValue(v));
    for (int garbage : {4, -1, 0x7fffffff}) {
        // Starts as approve, so reading none afterwards proves that the conversion returned it.
        V got = kA;
        std::string out = grsvtest::traced([&] { got = SVote::GetVoteValue(garbage); });
        EXPECT_EQ(kN, got);
        EXPECT_NE(std::string::npos,
                  out.find("Trying to convert vote value, got garbage[" + std::to_string(garbage) + "]"))
            << out;
    }
}

TEST_F(Votes, TimeLimitsGoToTheAnnouncementOnce)
{
    grsvtest::TestGroup group("g1", nullptr, {1, 2});
    auto *announcement = new SAnnouncementProtocol(group.get(), nullptr);
    const SProviderId p1(2, 1, 0), p2(2, 2, 0);
    SVote v = failure({p1, p2}, {SVote::kSuppVoteTimeLimit, SVote::kSuppVoteProcessGone});
    v.ReportTimeLimits(announcement);
    // The first call took p1's entry out of the vote, so the second finds no time limit and the
    // announcement still has one member.
    v.ReportTimeLimits(announcement);
    EXPECT_EQ(1, announcement->NewMembers());
    ASSERT_EQ(1, v.NumberFailingProviders());
    EXPECT_EQ(p2, v.FailingProviders()[0]);
    EXPECT_EQ(kSuppFailureProcess, v.GetFailures());
    // Goes before the group it was built on, which is destroyed at the end of the test.
    delete announcement;
}

TEST_F(Votes, EveryVoteIsCounted)
{
    // The counters are running totals for the whole process, so the test compares differences from
    // these starting values.
    const int made = SVote::numberOfSVotesConstructed, gone = SVote::numberOfSVotesDestructed;
    {
        SVote a;
        SVote b = normal(kA, kN);
        SVote c(b);
        const SProviderId id(1, 1, 0);
        SVote d = failure({id}, {SVote::kSuppVoteNodeGone});
        // One each from the default constructor, normal, the copy and failure. The helpers return
        // a freshly built vote straight into b and d, so no extra object is counted.
        EXPECT_EQ(made + 4, SVote::numberOfSVotesConstructed);
    }
    EXPECT_EQ(SVote::numberOfSVotesConstructed - made, SVote::numberOfSVotesDestructed - gone);
}

} // namespace
