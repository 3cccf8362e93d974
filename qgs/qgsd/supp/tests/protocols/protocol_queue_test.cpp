// The leader's protocol queue and the vote, over a fake protocol and one group, no
// sockets, on the settable dispatcher clock: which protocol runs next, that one runs at a
// time, how one merged vote per daemon is tallied (reject wins, the default with
// failures or without any voter, the state value of a rejection), what a provider's
// time-limit failure in a daemon's vote decides across phases, a daemon's local votes
// leaving as one submission, and
// the fixed tables (client error codes, leave reasons, token bytes)
// against values written out by hand.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_current_time.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>

#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;
using V = SVote::ESuppVoteValue;
constexpr V kA = SVote::kSuppVoteApprove, kR = SVote::kSuppVoteReject, kC = SVote::kSuppVoteContinue,
            kN = SVote::kSuppVoteNoneGiven;

// What a protocol was when it went (the queue deletes completed ones).
struct Last {
    bool gone = false;
    uint32_t state = 0, summary = 0;
};

// A protocol whose broadcast is only counted; everything else is the base's.
class FakeProtocol : public SVProtocol {
public:
    ~FakeProtocol() override
    {
        if (last != nullptr)
            *last = {true, GetState(), GetSummaryCode()};
    }
    Last *last = nullptr;
    FakeProtocol(ESVProtocolType t, SGroup *g, bool transientOne = false)
        : SVProtocol(t, g, nullptr, nullptr), transientOne(transientOne)
    {
    }
    Boolean IsProtocolTransient() const override { return transientOne; }
    // As the queued kinds (joins, failures, announcements), which wait behind others and
    // so check no token; a transient one is the base's.
    Boolean IsProtocolValid() override { return transientOne ? SVProtocol::IsProtocolValid() : gkTRUE; }
    // Counted, with the bit the base's sets before it builds the broadcast.
    void SendProtocolBroadcast() override
    {
        OrState(kPrStatExecutingPostBroadcast);
        ++broadcasts;
    }
    int NumberLocalVoters() override { return localVoters; }
    const SVote &collected() const { return votingResults; }
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
    int broadcasts = 0;
    int localVoters = 0;
    bool transientOne;
};

// The vote as another daemon submits it and the leader reads it back: the strongest value,
// the default given, the voters and the failure entries travel.
SVote throughTheWire(const SVote &v)
{
    SWireVote w;
    w.header.type = SDaemonMessage::kVoteSubmissionMsg;
    w.numberProviders = static_cast<uint32_t>(v.NumberOfVoters());
    w.submittedVote = v.GetVoteResult();
    w.defaultProposed = v.DefaultGivenThisPhase() ? v.GetDefaultVote() : kN;
    w.contents = kVoteHasNormal | (v.FailuresIncluded() ? uint32_t(kVoteHasFailures) : 0u);
    for (int i = 0; i < v.NumberFailingProviders(); ++i)
        w.failures.push_back({v.FailingReasons()[i], v.FailingProviders()[i]});
    std::vector<uint8_t> bytes;
    EXPECT_GT(WriteWireVote(w, &bytes), 0u);
    SWireVote back;
    EXPECT_TRUE(ReadWireVote(bytes.data(), bytes.size(), &back));
    std::vector<V> votes;
    std::vector<SProviderId> ids;
    for (const SWireVote::Failure &f : back.failures) {
        votes.push_back(static_cast<V>(f.vote));
        ids.push_back(f.id);
    }
    return SVote(SVProtocol::fkWildCardProtocolToken, ids.data(), static_cast<V>(back.submittedVote),
                 static_cast<V>(back.defaultProposed), votes.data(), static_cast<int>(back.numberProviders),
                 static_cast<int>(ids.size()), 0, nullptr, 0, nullptr);
}

class ProtocolQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        group.groupLeader = 1;
        grsvtest::setNodes(group, {1, 2, 3});
    }
    void TearDown() override
    {
        // An approved joiner is in the group's list: it leaves it before it goes.
        for (SProvider *p : pool) {
            if (group.HoldsProvider(p))
                group.RemoveRealProvider(p, gkTRUE);
            delete p;
        }
    }
    SProtocolMgr &mgr() { return *group.protocolManager; }

    // An N-phase protocol waiting in the failure queue.
    FakeProtocol *queued(uint16_t phases = 2, uint16_t timeLimit = 0, V defaultVote = kA)
    {
        auto *p = new FakeProtocol(kProtFailureLeave, &group);
        p->SetNumPhases(phases);
        p->SetTimeLimit(timeLimit);
        p->SetDefaultVote(defaultVote);
        mgr().ShipTheProtocol(p);
        return p;
    }
    // Starts p (it must be the next) and applies its first broadcast, as the leader does
    // once the broadcast went out: the leader has cast its own vote then.
    void startPhase(FakeProtocol *p)
    {
        group.ExecutePendingProtocols();
        ASSERT_EQ(p, group.GetCurrentProtocol());
        ASSERT_NE(0u, p->GetState() & kPrStatContinuing);
        group.ExecutePendingProtocols();
        ASSERT_NE(0u, p->GetState() & kPrStatExecutingNeedsVotes);
    }
    // A daemon's collected vote: each client's vote with its default, a failure value as
    // the failure of that daemon's provider.
    static SVote vote(const std::vector<V> &locals, V defaultVote)
    {
        SVote v;
        v.SetProtocolToken(SVProtocol::fkWildCardProtocolToken);
        uint16_t instance = 0;
        for (V l : locals) {
            const SProviderId id(2, ++instance, 0);
            if (l < kN)
                v.ApplyVote(SVote(SVProtocol::fkWildCardProtocolToken, &id, &l, 1));
            else
                v.ApplyVote(SVote(SVProtocol::fkWildCardProtocolToken, l, defaultVote, 1, 0, nullptr, 0, nullptr));
        }
        return throughTheWire(v);
    }
    grsvtest::TestGroup made{"g1", new SGroupAttributes(GR_SV_BATCH_JOINS, 2, 1, SVote::kSuppVoteApprove, 0, 0, 0,
                                                        "g1", nullptr, 1, SGroupAttributes::kFlatSize, 1)};
    SGroup &group = *made;
    std::vector<SProvider *> pool;
};

// ---- which protocol runs next

TEST_F(ProtocolQueue, NextProtocolOrder)
{
    // A announcement, T transient, F failure, R source reflection, J join, in arrival
    // order; what GetNextProtocol hands out, and how many were refused.
    const struct {
        const char *arrive, *expect;
        int dropped;
        const char *why;
    } rows[] = {
        {"JRFA", "AFRJ", 0, "announcements, failures, the reflection, joins"},
        {"FJF", "FFJ", 0, "each queue keeps its own order"},
        {"T", "T", 0, "a transient protocol alone runs"},
        {"ATJ", "AJ", 1, "a transient protocol that meets a join is refused, not kept waiting"},
        {"TT", "T", 1, "a second transient protocol finds the slot taken"},
        {"RR", "R", 0, "only the newest reflection is kept"},
        {"TA", "AT", 0, "announcements pass a transient protocol, which then runs"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const int groupDropsBefore = group.numberDroppedProtocols;
        const int mgrDropsBefore = group.numberSProtMgrDropped;
        std::map<const SVProtocol *, char> kind;
        for (const char *k = row.arrive; *k != 0; ++k) {
            SVProtocol *p;
            switch (*k) {
            case 'A': p = new FakeProtocol(kProtResponsiveness, &group); break;
            case 'T': p = new FakeProtocol(kProtStateValueChange, &group, true); break;
            case 'F': p = new FakeProtocol(kProtFailureLeave, &group); break;
            case 'R': p = new FakeProtocol(kProtSourceStateReflection, &group); break;
            default: {
                SProvider *joiner = new SProvider(2, static_cast<uint16_t>(k - row.arrive + 1), 0, &group, 1, 0, 3, 3);
                pool.push_back(joiner);
                p = new SJoinProtocol(joiner, &group, 0);
            }
            }
            kind[p] = *k;
            mgr().ShipTheProtocol(p);
        }
        std::string got;
        while (SVProtocol *p = mgr().GetNextProtocol()) {
            got += kind.count(p) != 0 ? kind[p] : '?';
            delete p;
        }
        EXPECT_EQ(row.expect, got);
        EXPECT_EQ(row.dropped, group.numberDroppedProtocols - groupDropsBefore);
        EXPECT_EQ(row.dropped, group.numberSProtMgrDropped - mgrDropsBefore);
    }
}

TEST_F(ProtocolQueue, OneProtocolAtATime)
{
    FakeProtocol *first = queued();
    FakeProtocol *second = queued();
    Last firstGone;
    first->last = &firstGone;
    startPhase(first);
    EXPECT_EQ(1, first->broadcasts);
    // However often the driver runs, the second waits while the first waits for votes.
    for (int i = 0; i < 3; ++i)
        group.ExecutePendingProtocols();
    EXPECT_EQ(first, group.GetCurrentProtocol());
    EXPECT_EQ(0u, second->GetState() & kPrStatExecuting);

    first->RegisterVoteValue(2, vote({kA}, kA));
    first->RegisterVoteValue(3, vote({kA}, kA));
    ASSERT_TRUE(first->IsProtocolApproved());
    EXPECT_EQ(2, first->broadcasts);
    EXPECT_EQ(first, group.GetCurrentProtocol()) << "the approval is applied once it went out";
    group.ExecutePendingProtocols(); // the broadcast went out: the first completes, the second starts
    EXPECT_EQ(second, group.GetCurrentProtocol());
    EXPECT_NE(0u, second->GetState() & kPrStatContinuing);
    ASSERT_TRUE(firstGone.gone);
    EXPECT_NE(0u, firstGone.state & kPrStatApproved);
    EXPECT_NE(0u, firstGone.state & kPrStatCompleted);
}

TEST_F(ProtocolQueue, AloneTheLeaderDecidesWithoutBroadcast)
{
    grsvtest::setNodes(group, {kMe});
    FakeProtocol *p = queued(1);
    FakeProtocol *next = queued(1);
    Last gone[2];
    p->last = &gone[0];
    next->last = &gone[1];
    group.ExecutePendingProtocols();
    // Both one-phase protocols ran to completion in the one pass, nothing broadcast.
    EXPECT_EQ(nullptr, group.GetCurrentProtocol());
    for (const Last &l : gone) {
        ASSERT_TRUE(l.gone);
        EXPECT_NE(0u, l.state & kPrStatApproved);
    }
}

TEST_F(ProtocolQueue, APassStartsAtMost256)
{
    // 300 one-phase protocols that the leader alone completes at once: one pass starts
    // 256 and asks for the next, which runs the rest.
    grsvtest::setNodes(group, {kMe});
    std::vector<Last> gone(300);
    for (Last &l : gone)
        queued(1)->last = &l;
    auto goneCount = [&] {
        int n = 0;
        for (const Last &l : gone)
            n += l.gone ? 1 : 0;
        return n;
    };
    group.EstablishDelayedProtocol(0);
    grsvtest::traced([] { DelayedJob::dispatchOne(); });
    EXPECT_EQ(256, goneCount()) << "the first pass stops at 256";
    EXPECT_NE(nullptr, group.delayedProtocol) << "and asks for the next";
    grsvtest::traced([] { DelayedJob::dispatchOne(); });
    EXPECT_EQ(300, goneCount()) << "the second runs the rest";
    // The last completion's request for a pass finds nothing more to start.
    grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_EQ(0, mgr().NumFailures());
}

// ---- the tally: one merged vote per daemon

TEST_F(ProtocolQueue, TallyOfMergedVotes)
{
    // The leader's local votes, then nodes 2 and 3, each daemon's local votes merged.
    const struct {
        std::vector<V> leader, node2, node3;
        V defaultVote;
        uint32_t outcome; // kPrStatApproved, kPrStatRejected or kPrStatContinuing
        uint32_t summary;
        const char *why;
    } rows[] = {
        {{kA}, {kA}, {kA}, kR, kPrStatApproved, GR_SV_EXPLICIT_APPROVE, "all approve"},
        {{kA}, {kA}, {kR}, kA, kPrStatRejected, GR_SV_EXPLICIT_REJECT, "one reject is enough"},
        {{kA, kR}, {kA}, {kA}, kA, kPrStatRejected, GR_SV_EXPLICIT_REJECT, "a reject inside one daemon's vote"},
        {{kC}, {kA}, {kA}, kA, kPrStatContinuing, 0, "a continue asks for another phase"},
        {{kC}, {kR}, {kA}, kA, kPrStatRejected, GR_SV_EXPLICIT_REJECT, "reject wins over continue"},
        {{kN}, {kN}, {kN}, kA, kPrStatContinuing, 0, "voters without a value: another phase"},
        {{kN}, {kA}, {kN}, kR, kPrStatApproved, GR_SV_EXPLICIT_APPROVE, "without failures the default is not asked"},
        {{SVote::kSuppVoteProcessGone}, {kA}, {kA}, kR, kPrStatRejected, GR_SV_PROVIDER_FAILED | GR_SV_DEFAULT_REJECT,
         "a failed voter: the default rejects"},
        {{SVote::kSuppVoteProcessGone}, {kA}, {kA}, kA, kPrStatApproved, GR_SV_PROVIDER_FAILED | GR_SV_DEFAULT_APPROVE,
         "a failed voter: the default approves"},
        {{kA}, {SVote::kSuppVoteProcessGone, kR}, {kA}, kA, kPrStatRejected,
         GR_SV_PROVIDER_FAILED | GR_SV_EXPLICIT_REJECT, "a failed voter, an explicit reject"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        auto *p = new FakeProtocol(kProtFailureLeave, &group);
        p->SetNumPhases(2);
        p->SetDefaultVote(row.defaultVote);
        p->localVoters = static_cast<int>(row.leader.size());
        mgr().ShipTheProtocol(p);
        group.ExecutePendingProtocols();
        group.ExecutePendingProtocols();
        ASSERT_EQ(static_cast<int>(row.leader.size()), p->localVotesNeeded);
        for (V l : row.leader)
            p->RegisterVoteValue(static_cast<SVSuppMember *>(nullptr), l, nullptr, nullptr);
        EXPECT_EQ(2, p->NumNodesNeedingToVote());
        p->RegisterVoteValue(2, vote(row.node2, row.defaultVote));
        EXPECT_EQ(0u, p->GetState() & (kPrStatApproved | kPrStatRejected));
        p->RegisterVoteValue(3, vote(row.node3, row.defaultVote));
        const uint32_t decided = p->GetState() & (kPrStatApproved | kPrStatRejected);
        if (row.outcome == kPrStatContinuing) {
            EXPECT_EQ(0u, decided);
            EXPECT_EQ(2, p->GetThisPhase());
        } else
            EXPECT_EQ(row.outcome, decided);
        EXPECT_EQ(row.summary, p->GetSummaryCode());
        // Clear the slot for the next row.
        mgr().SetExecutingProtocol(nullptr);
        group.EndedProtocol();
        delete p;
    }
}

TEST_F(ProtocolQueue, OneVotePerDaemon)
{
    FakeProtocol *p = queued();
    startPhase(p);
    p->RegisterVoteValue(2, vote({kA}, kA));
    p->RegisterVoteValue(2, vote({kA}, kA)); // a second vote of node 2 does not stand in for node 3
    EXPECT_EQ(1, p->NumNodesNeedingToVote());
    EXPECT_NE(0u, p->GetState() & kPrStatExecutingNeedsVotes);
    p->RegisterVoteValue(9, vote({kA}, kA)); // a daemon not in the group
    EXPECT_EQ(1, p->NumNodesNeedingToVote());
    p->RegisterVoteValue(3, vote({kR}, kA));
    EXPECT_TRUE(p->IsProtocolRejected());
}

// ---- time limits: each daemon's vote carries its providers' time-limit failures (the
// limit itself runs where the provider is, on the settable clock: delayed_vote_test)

constexpr V kT = SVote::kSuppVoteTimeLimit;

TEST_F(ProtocolQueue, TimeLimitVotesTheDefault)
{
    const struct {
        V defaultVote;
        uint32_t outcome, summary;
    } rows[] = {
        {kA, kPrStatApproved, GR_SV_DEFAULT_APPROVE | GR_SV_TIME_LIMIT_EXCEEDED},
        {kR, kPrStatRejected, GR_SV_DEFAULT_REJECT | GR_SV_TIME_LIMIT_EXCEEDED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.defaultVote);
        FakeProtocol *p = queued(2, 5, row.defaultVote);
        Last last;
        p->last = &last;
        startPhase(p);
        p->RegisterVoteValue(2, vote({kA}, row.defaultVote));
        EXPECT_EQ(1, p->NumNodesNeedingToVote());
        // Node 3's provider ran out of time: the default decides, the group's driver pass
        // applies the decision and the completed protocol goes.
        p->RegisterVoteValue(3, vote({kT}, row.defaultVote));
        ASSERT_FALSE(last.gone) << "applied in the driver pass, not inside the vote";
        DelayedJob::dispatchAll();
        ASSERT_TRUE(last.gone);
        EXPECT_EQ(row.outcome, last.state & (kPrStatApproved | kPrStatRejected));
        EXPECT_NE(0u, last.state & kPrStatCompleted);
        EXPECT_EQ(row.summary, last.summary);
        EXPECT_EQ(nullptr, group.GetCurrentProtocol());
    }
}

TEST_F(ProtocolQueue, TheLastVoteFromALocalProviderStillEndsTheProtocol)
{
    // The other daemons answer before the leader's own client: its vote, given outside any
    // message handler, completes the tally, and the dispatcher alone must then apply it.
    FakeProtocol *p = queued(2, 0, kA);
    FakeProtocol *next = queued(2, 0, kA);
    Last last;
    p->last = &last;
    p->localVoters = 1;
    startPhase(p);
    p->RegisterVoteValue(2, vote({kA}, kA));
    p->RegisterVoteValue(3, vote({kA}, kA));
    ASSERT_EQ(0u, p->GetState() & kPrStatApproved) << "the leader's client has not voted yet";
    p->RegisterVoteValue(static_cast<SVSuppMember *>(nullptr), kA, nullptr, nullptr);
    ASSERT_TRUE(p->IsProtocolApproved());
    DelayedJob::dispatchAll();
    EXPECT_TRUE(last.gone) << "the approval was never applied at the leader";
    EXPECT_EQ(next, group.GetCurrentProtocol()) << "the group's next protocol waits behind a decided one";
}

TEST_F(ProtocolQueue, AllVotesInLeaveNoTimerAtTheLeader)
{
    FakeProtocol *p = queued(2, 5, kR);
    startPhase(p);
    p->RegisterVoteValue(2, vote({kA}, kR));
    p->RegisterVoteValue(3, vote({kA}, kR));
    ASSERT_TRUE(p->IsProtocolApproved());
    EXPECT_EQ(GR_SV_EXPLICIT_APPROVE, p->GetSummaryCode());
    // Hold the protocol: without the driver pass that applies the approval, only a timer
    // left armed could act on it.
    group.ClearDelayedProtocol(gkTRUE);
    grsv_set_current_time(TimeClass(grsvtest::kNoon + 60, 0));
    DelayedJob::dispatchAll(); // a leader's timer would tally a second time here
    EXPECT_EQ(GR_SV_EXPLICIT_APPROVE, p->GetSummaryCode());
}

TEST_F(ProtocolQueue, NoVoterAnywhereTheDefaultDecidesAtOnce)
{
    // Every daemon's vote stands for no provider: another phase would find none either.
    const struct {
        V defaultVote;
        uint32_t outcome, summary;
    } rows[] = {
        {kA, kPrStatApproved, GR_SV_DEFAULT_APPROVE},
        {kR, kPrStatRejected, GR_SV_DEFAULT_REJECT},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.defaultVote);
        FakeProtocol *p = queued(2, 0, row.defaultVote);
        startPhase(p);
        p->RegisterVoteValue(2, vote({}, row.defaultVote));
        p->RegisterVoteValue(3, vote({}, row.defaultVote));
        EXPECT_EQ(row.outcome, p->GetState() & (kPrStatApproved | kPrStatRejected));
        EXPECT_EQ(row.summary, p->GetSummaryCode());
        EXPECT_EQ(1, p->GetThisPhase());
        group.ExecutePendingProtocols();
        EXPECT_EQ(nullptr, group.GetCurrentProtocol());
    }
}

TEST_F(ProtocolQueue, TimeLimitsAcrossPhases)
{
    // Phase 1: node 2 votes continue, node 3's provider runs out of time: no decision.
    // Phase 2: node 2 approves, node 3 approves or runs out of time once more.
    const struct {
        bool secondTimesOut;
        uint32_t summary;
        const char *why;
    } rows[] = {
        {false, GR_SV_TIME_LIMIT_EXCEEDED, "an earlier phase's failure: no explicit approve, 16 alone"},
        {true, GR_SV_TIME_LIMIT_EXCEEDED | GR_SV_DEFAULT_APPROVE, "a second time limit: the default approves"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        FakeProtocol *p = queued(2, 5, kA);
        startPhase(p);
        p->RegisterVoteValue(2, vote({kC}, kA));
        p->RegisterVoteValue(3, vote({kT}, kA));
        ASSERT_EQ(2, p->GetThisPhase()) << "a time limit with continues decides nothing";
        EXPECT_EQ(uint32_t(GR_SV_TIME_LIMIT_EXCEEDED), p->GetSummaryCode());
        SAnnouncementProtocol *announcement = p->GetTimeOutProtocol();
        ASSERT_NE(nullptr, announcement) << "made at the first time limit";
        group.ExecutePendingProtocols(); // phase 2 applied: the leader votes for no provider
        ASSERT_NE(0u, p->GetState() & kPrStatExecutingNeedsVotes);
        p->RegisterVoteValue(2, vote({kA}, kA));
        p->RegisterVoteValue(3, vote({row.secondTimesOut ? kT : kA}, kA));
        EXPECT_TRUE(p->IsProtocolApproved());
        EXPECT_EQ(row.summary, p->GetSummaryCode());
        EXPECT_EQ(announcement, p->GetTimeOutProtocol()) << "the announcement is reused";
        group.ExecutePendingProtocols();
        DelayedJob::dispatchAll();
    }
}

TEST_F(ProtocolQueue, ATimeLimitAnExplicitAndADefaultReject)
{
    FakeProtocol *p = queued(2, 5, kR);
    startPhase(p);
    p->RegisterVoteValue(2, vote({kR}, kR));
    p->RegisterVoteValue(3, vote({kT}, kR));
    EXPECT_EQ(uint32_t(GR_SV_TIME_LIMIT_EXCEEDED | GR_SV_EXPLICIT_REJECT | GR_SV_DEFAULT_REJECT), p->GetSummaryCode());
    EXPECT_EQ(26u, p->GetSummaryCode());
    EXPECT_NE(nullptr, p->GetTimeOutProtocol());
}

TEST_F(ProtocolQueue, ARejectionTakesTheVotesValueOnlyForNewClients)
{
    const char value[] = "value";
    for (uint8_t level : {4, 5}) {
        SCOPED_TRACE(int(level));
        SProvider *old = made.member(2, 20 + level, level, 4);
        FakeProtocol *p = queued(2, 0, kA);
        startPhase(p);
        p->RegisterVoteValue(2, SVote(SVProtocol::fkWildCardProtocolToken, kR, kN, 1, 5, value, 0, nullptr));
        p->RegisterVoteValue(3, vote({kA}, kA));
        ASSERT_TRUE(p->IsProtocolRejected());
        if (level < 5) {
            EXPECT_EQ(nullptr, p->GetStateValue());
        } else {
            ASSERT_NE(nullptr, p->GetStateValue());
            EXPECT_EQ(5, p->GetStateLength());
        }
        group.ExecutePendingProtocols();
        group.RemoveRealProvider(old, gkTRUE);
        delete old;
    }
}

TEST_F(ProtocolQueue, VotingDataWhereTheVoteStands)
{
    FakeProtocol *p = queued(2, 0, kA);
    p->localVoters = 1;
    startPhase(p);
    p->RegisterVoteValue(2, vote({kC}, kR));
    const auto written = [&](void (SVProtocol::*w)(int, TraceStream &)) {
        return grsvtest::traced([&] {
            (p->*w)(0, _traceStream);
            _traceStream << endl;
        });
    };
    const struct {
        void (SVProtocol::*writer)(int, TraceStream &);
        std::vector<std::string> lines;
    } rows[] = {
        {&SVProtocol::WriteLocalVotingData,
         {"Local voting data:", "Number of providers: 1", "Number of providers not yet voted: 1 (vote not submitted).",
          "Given vote:[Continue vote] Default vote:[Reject vote]"}},
        {&SVProtocol::WriteGlobalVotingData,
         {"Global voting data:", "Number of nodes in group: 3", "Number of providers not yet voted: 2"}},
        {&SVProtocol::WriteCanonicalLocalVotingData,
         {" Local voting data: ", " Number of local providers: 1",
          " Number of local providers not yet voted: 1 (vote not submitted)"}},
        {&SVProtocol::WriteCanonicalGlobalVotingData,
         {"Global voting data:", " Number of nodes in group: 3", " Number of global providers not yet voted: 2",
          " Given vote:[Continue vote] Default vote:[Reject vote]"}},
    };
    for (const auto &row : rows) {
        const std::string out = written(row.writer);
        for (const std::string &line : row.lines)
            EXPECT_NE(std::string::npos, out.find(line)) << line << " in\n" << out;
    }
    // Once this daemon's provider voted: submitted; and off the leader no global part.
    p->RegisterVoteValue(static_cast<SVSuppMember *>(nullptr), kA, nullptr, nullptr);
    EXPECT_NE(std::string::npos, written(&SVProtocol::WriteLocalVotingData).find("(vote submitted)."));
    group.groupLeader = 0;
    EXPECT_EQ(std::string::npos, written(&SVProtocol::WriteGlobalVotingData).find("Global voting data:"));
    group.groupLeader = 1;
}

// Node 2's submission for p's phase with these failure entries, as the leader receives it.
std::unique_ptr<SDaemonMessage> submission(SGroup *group, const SVProtocol &p, int voters,
                                           const std::vector<SWireVote::Failure> &failures)
{
    SWireVote w;
    w.header.type = SDaemonMessage::kVoteSubmissionMsg;
    w.header.node = 2;
    w.header.sequence = p.GetProtocolToken().GetSequence().GetValue();
    w.header.stateLevel = static_cast<uint32_t>(p.GetProtocolToken().GetLevel());
    w.numberProviders = static_cast<uint32_t>(voters);
    w.submittedVote = kA;
    w.contents = kVoteHasNormal | kVoteHasFailures;
    w.failures = failures;
    std::vector<uint8_t> bytes;
    EXPECT_GT(WriteWireVote(w, &bytes), 0u);
    return grsvtest::received(group, bytes);
}

TEST_F(ProtocolQueue, APeersFailureValuesAreCheckedBeforeAVoteIsBuilt)
{
    // A failure vote value no failure vote may carry would stop this daemon where the
    // vote is built: the submission is dropped instead, and node 2 still owes its vote.
    FakeProtocol *p = queued();
    startPhase(p);
    for (int32_t bad : {5, 1, 0, -1, -6, -9, -14}) {
        SCOPED_TRACE(bad);
        const auto m = submission(&group, *p, 2, {{SVote::kSuppVoteProcessGone, SProviderId(2, 1, 0)}, {bad, SProviderId(2, 2, 0)}});
        ASSERT_NE(nullptr, m);
        const std::string out = grsvtest::traced([&] { m->HandleVoteSubmission(); });
        EXPECT_NE(std::string::npos, out.find("Vote submission with failure value " + std::to_string(bad))) << out;
        EXPECT_EQ(2, p->NumNodesNeedingToVote());
    }
    // With a failure value allowed it counts.
    const auto m = submission(&group, *p, 1, {{SVote::kSuppVoteSaidGoodbye, SProviderId(2, 2, 0)}});
    ASSERT_NE(nullptr, m);
    m->HandleVoteSubmission();
    EXPECT_EQ(1, p->NumNodesNeedingToVote());
}

// ---- a daemon that is not the leader

TEST(VoteAtADaemon, LocalVotesLeaveAsOneSubmission)
{
    grsvtest::fixed_time(0xFFFF);
    gMyNodeId = NodeId(kMe, 7);
    grsvtest::TestGroup g{"g1", nullptr, {2, kMe, 3}};
    ASSERT_FALSE(g->groupLeader);
    FakeProtocol p(kProtFailureLeave, g.get());
    p.SetNumPhases(2);
    p.OrState(kPrStatContinuing | kPrStatExecutingNeedsVotes);
    p.localVotesNeeded = 3;
    pbs_double::reset();
    const char *left[] = {"need [2] more local votes.", "need [1] more local votes."};
    for (const char *text : left) {
        const std::string out = grsvtest::traced([&] { p.RegisterVoteValue(nullptr, kA, nullptr, nullptr); });
        EXPECT_NE(std::string::npos, out.find(text)) << out;
        EXPECT_TRUE(pbs_double::calls().empty());
    }
    p.RegisterVoteValue(static_cast<SVSuppMember *>(nullptr), kC, nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{"pbs_submit(g1)"}, pbs_double::texts());
    EXPECT_TRUE(p.WasVoteSubmitted());
    // Nothing more while the phase waits for the leader, and a late local vote would
    // change a vote already sent.
    DelayedJob::dispatchAll();
    const std::string late = grsvtest::traced([&] { p.RegisterVoteValue(nullptr, kR, nullptr, nullptr); });
    EXPECT_NE(std::string::npos, late.find("Local vote after this daemon's vote was submitted: dropped.")) << late;
    EXPECT_EQ(kC, p.collected().GetVoteResult());
    // After a leader's death the queue asks again: the broadcast layer already hands the
    // submission on, so the group sends no copy.
    p.SendVoteToGL();
    EXPECT_EQ(1u, pbs_double::calls().size());
    pbs_double::reset();
}

// ---- a daemon's merged vote as its submission carries it

TEST(VoteWire, AMergedVoteTravelsInTheSubmissionsFields)
{
    // One approve with default reject, one provider failing by time limit and by process:
    // one entry, the process failure kept; three voters.
    SVote v;
    v.SetProtocolToken(SVProtocol::fkWildCardProtocolToken);
    const SProtocolToken &any = SVProtocol::fkWildCardProtocolToken;
    const SProviderId id(3, 4, 0);
    const V limit = SVote::kSuppVoteTimeLimit, gone = SVote::kSuppVoteProcessGone;
    v.ApplyVote(SVote(any, kA, kR, 1, 0, nullptr, 0, nullptr));
    v.ApplyVote(SVote(any, &id, &limit, 1));
    v.ApplyVote(SVote(any, &id, &gone, 1));
    EXPECT_EQ(kSuppFailureTimeLimit | kSuppFailureProcess, v.GetFailures());
    const SVote back = throughTheWire(v);
    EXPECT_EQ(kA, back.GetVoteResult());
    EXPECT_EQ(kR, back.GetDefaultVote());
    EXPECT_EQ(3, back.NumberOfVoters());
    ASSERT_EQ(1, back.NumberFailingProviders());
    EXPECT_EQ(gone, back.FailingReasons()[0]);
    EXPECT_EQ(id, back.FailingProviders()[0]);
    // Only the entries travel: the leader sees the process failure alone.
    EXPECT_EQ(kSuppFailureProcess, back.GetFailures());
    // A value no failure vote may carry is what the submission's reader refuses.
    for (int odd : {5, 0, 3, -1, -6, -9, -11, -14})
        EXPECT_EQ(-1, SVote::FailureReasonOf(static_cast<V>(odd))) << odd;
}

// ---- the fixed tables

TEST(ProtocolTables, DelayedErrorCodes)
{
    // protocol error -> the client's return code.
    const int table[][2] = {{1, 10}, {2, 13}, {3, 15}, {4, 16}, {5, 12}, {6, 16}, {7, 6},
                            {8, 11}, {9, 6},  {10, 23}, {11, 21}, {12, 4}, {13, 26}, {0, 1}, {14, 1}, {-3, 1}};
    for (const auto &row : table)
        EXPECT_EQ(row[1], SVProtocol::SetDelayedError(static_cast<ESVProtocolErrors>(row[0]))) << row[0];
}

TEST(ProtocolTables, LeaveReasons)
{
    const int table[][2] = {{1, 1}, {128, 1}, {2, 8}, {16, 2}, {2048, 2}, {32, 16}, {64, 4}, {1024, 32},
                            {4, 2}, {0, 2},   {3, 2}};
    for (const auto &row : table)
        EXPECT_EQ(row[1], SVProtocol::GetUserLeaveReason(static_cast<ESuppFailureReasons>(row[0]))) << row[0];
}

TEST(ProtocolTables, TokenFlatForm)
{
    uint8_t out[SProtocolToken::kFlatSize];
    SProtocolToken(SequenceNum(0x1234), 0x01020304).Flatten(out);
    const uint8_t expect[] = {0x34, 0x12, 0, 0, 0x04, 0x03, 0x02, 0x01}; // little-endian host
    EXPECT_EQ(0, memcmp(expect, out, sizeof out));
    // The upper half of the sequence word is not part of the sequence.
    const uint8_t in[] = {0x34, 0x12, 0xAB, 0xCD, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(SProtocolToken(SequenceNum(0x1234), 0x01020304), SProtocolToken::Read(in));
    EXPECT_STREQ("Join", SVProtocol::GetProtocolTypeStr(kProtJoin));
    EXPECT_STREQ("ChangeAttributes", SVProtocol::GetProtocolTypeStr(kProtGroupAttributesChange));
}

} // namespace
