// A provider's votes, proposals and notices as its client meets them: a leader alone with
// one local provider, requests and votes sent the client's way over its socket, the
// settable clock for time limits. Then where a notice goes by the provider's status, the
// list positions, the client's count of active protocols, the alias and the trace forms'
// exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_delayed_vote.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_notice.h>
#include <grsv_vote.h>
#include <gs_client_wire.h>
#include <pm_ip_addr.h>

#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;
// The LedGroup's provider: instance 5, in the client's slot 5.
constexpr int kToken = 5;
// Client return codes (gr_sv_rc_t) as the client library documents them.
constexpr int kCollide = 16, kNotAMember = 6;
// Wire notification types.
constexpr uint16_t kDelayedError = 2, kNPhase = 3;

bool has(const std::string &out, const std::string &text)
{
    return out.find(text) != std::string::npos;
}

qgs_wire::protocol_token wireToken(const SProtocolToken &t)
{
    qgs_wire::protocol_token w;
    w.sequence_number = t.GetSequence().GetValue();
    w.group_state_level = static_cast<uint32_t>(t.GetLevel());
    return w;
}

class ProviderVotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        pbs_double::reset();
        at(0);
    }
    void TearDown() override
    {
        DelayedJob::dispatchAll();
        pbs_double::reset();
    }
    static void at(uint32_t seconds) { grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, 0)); }

    // A state change of the client's provider, as its request arrives: two phases, the
    // limit, the given group token; instance names the proposer.
    static void propose(grsvtest::LedGroup &g, const SProtocolToken &token, uint16_t limit, uint16_t instance = 5)
    {
        qgs_wire::state_msg m;
        m.fixed.head.provider_token = kToken;
        m.fixed.head.token = wireToken(token);
        m.fixed.head.prov = qgs_wire::provider{instance, kMe};
        m.fixed.num_phases = 2;
        m.fixed.time_limit = limit;
        static const uint8_t value[] = {'v', '1'};
        m.state = qgs_wire::Bytes(value, sizeof value);
        g.client.supplicant->Run(qgs_wire::QGS_CHANGE_STATE_MSG, *qgs_wire::encode(m));
    }
    // The client's approve, carrying the token.
    static void vote(grsvtest::LedGroup &g, const SProtocolToken &token)
    {
        qgs_wire::vote_msg v;
        v.provider_token = kToken;
        v.token = wireToken(token);
        v.prov = qgs_wire::provider{5, kMe};
        v.vote_value = SVote::kSuppVoteApprove;
        g.client.supplicant->Run(qgs_wire::QGS_VOTE_MSG, *qgs_wire::encode(v));
    }
    static SVProtocol *executing(grsvtest::LedGroup &g) { return g.group.protocolManager->GetExecutingProtocol(); }
    // The queue runs what was submitted: the first phase goes out.
    static void run(grsvtest::LedGroup &g)
    {
        g.group.ExecutePendingProtocols();
        DelayedJob::dispatchAll();
    }
};

// A vote reaches the protocol only while one is owed and with the voting protocol's own
// token; a cast-out provider's vote is held to the token too.
TEST_F(ProviderVotes, VotesCountOnlyWhenOwedAndForTheirProtocol)
{
    enum Status { kNormal, kCastOut, kLeaving };
    const struct {
        const char *why;
        Status status;
        bool afterLimit; // the time limit voted first
        bool stale;      // the vote carries another protocol's token
        const char *line;
        bool counts;
    } rows[] = {
        {"a vote in time counts", kNormal, false, false, "] casting vote!", true},
        {"a vote after its time limit voted", kNormal, true, false, "Provider trying to vote, but no vote wanted.",
         false},
        {"a stale token", kNormal, false, true, "Vote protocol token does not match voting protocol's token.", false},
        {"a cast-out provider's stale token", kCastOut, false, true,
         "Vote protocol token does not match voting protocol's token.", false},
        {"a cast-out provider's vote with its protocol's token", kCastOut, false, false,
         "I'm being casted out  but will vote...", true},
        {"a leaving provider", kLeaving, false, false, "Provider leaving, not allowed to vote.", false},
    };
    uint32_t now = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        at(now);
        grsvtest::LedGroup g({kMe});
        const SProtocolToken groupToken = g.group.protocolToken;
        propose(g, groupToken, row.afterLimit ? 1 : 0);
        run(g);
        SVProtocol *change = executing(g);
        ASSERT_NE(nullptr, change);
        const auto notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        ASSERT_EQ(kNPhase, grsvtest::u16(notices[0], 0));
        ASSERT_TRUE(g.local->NeedVote());
        if (row.afterLimit) {
            at(now + 1);
            DelayedJob::dispatchOne();
            ASSERT_TRUE(change->IsProtocolApproved()) << "the limit voted for the silent provider";
            ASSERT_FALSE(g.local->NeedVote());
        }
        if (row.status == kCastOut)
            g.local->SetMemberStatus(kMemberBeingCastOut);
        if (row.status == kLeaving)
            g.local->SetMemberStatus(kMemberLeaving);
        const SVote *before = g.local->GetLastVote();
        SProtocolToken token = change->GetProtocolToken();
        if (row.stale)
            token = SProtocolToken(SequenceNum(static_cast<uint16_t>(token.GetSequence().GetValue() + 7)),
                                   token.GetLevel());
        const int votes = SVote::numberOfSVotesConstructed, gone = SVote::numberOfSVotesDestructed;
        const std::string out = grsvtest::traced([&] { vote(g, token); });
        EXPECT_TRUE(has(out, row.line)) << out;
        if (row.status == kCastOut) {
            EXPECT_TRUE(has(out, "I'm being casted out  but will vote...")) << out;
        }
        if (!row.afterLimit) {
            EXPECT_EQ(row.counts, change->IsProtocolApproved() != 0);
        }
        if (row.counts) {
            // This daemon alone: the vote decided the protocol, and went with it.
            EXPECT_FALSE(g.local->NeedVote());
            EXPECT_TRUE(g.local->VotedYet());
            EXPECT_EQ(nullptr, g.local->GetLastVote());
        } else {
            EXPECT_EQ(before, g.local->GetLastVote());
            EXPECT_EQ(SVote::numberOfSVotesConstructed - votes, SVote::numberOfSVotesDestructed - gone)
                << "the dropped vote is deleted";
        }
        // A vote dropped for its token or the leave leaves the vote owed: the right one
        // still decides.
        if (!row.counts && !row.afterLimit) {
            EXPECT_TRUE(g.local->NeedVote());
            g.local->ClearMemberStatus(kMemberLeaving | kMemberBeingCastOut);
            vote(g, change->GetProtocolToken());
            EXPECT_TRUE(change->IsProtocolApproved());
        }
        g.local->ClearMemberStatus(kMemberLeaving | kMemberBeingCastOut);
        DelayedJob::dispatchAll();
        EXPECT_EQ(nullptr, executing(g)) << "applied and gone";
        EXPECT_EQ(nullptr, g.local->GetLastVote()) << "no vote outlives its protocol";
        now += 100;
    }
}

// A proposal goes to the group only from a provider with no request under way, built on
// the group's current token, in the provider's own name, neither leaving nor cast out.
TEST_F(ProviderVotes, ProposalsRefusedAndTheirDelayedErrors)
{
    enum Case { kAccepted, kSecond, kOldToken, kLeaving, kCastOut, kOtherId };
    const struct {
        const char *why;
        Case what;
        const char *line;
        int rc; // the delayed error's return code; 0: none
    } rows[] = {
        {"an accepted proposal", kAccepted, nullptr, 0},
        {"a second proposal while the first is under way", kSecond,
         "Dropping protocol proposal: this provider has a submitted protocol!", kCollide},
        {"a proposal on an old token", kOldToken, "Dropping protocol proposal: back-level protocol token!", kCollide},
        {"a leaving provider's proposal vanishes", kLeaving,
         "Received protocol proposal from leaving provider, dropping it!", 0},
        {"a cast-out provider's proposal", kCastOut, "Dropping protocol proposal: this provider is being cast out!",
         kCollide},
        {"a proposal in another provider's name", kOtherId, "Dropping protocol proposal: mismatched provider ids, mine:",
         kNotAMember},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        grsvtest::LedGroup g({kMe});
        const SProtocolToken groupToken = g.group.protocolToken;
        SVProtocol *first = nullptr;
        if (row.what == kSecond) {
            propose(g, groupToken, 0);
            first = g.local->GetProtocol();
            ASSERT_NE(nullptr, first);
        }
        if (row.what == kLeaving)
            g.local->SetMemberStatus(kMemberLeaving);
        if (row.what == kCastOut)
            g.local->SetMemberStatus(kMemberBeingCastOut);
        SProtocolToken token = groupToken;
        if (row.what == kOldToken)
            token = SProtocolToken(SequenceNum(static_cast<uint16_t>(groupToken.GetSequence().GetValue() - 1)),
                                   groupToken.GetLevel());
        const int built = SVProtocol::numberOfSVProtocolsConstructed, gone = SVProtocol::numberOfSVProtocolsDestructed;
        const std::string out = grsvtest::traced([&] { propose(g, token, 0, row.what == kOtherId ? 6 : 5); });
        if (row.line != nullptr) {
            EXPECT_TRUE(has(out, row.line)) << out;
        }
        const auto notices = g.client.notices();
        if (row.what == kAccepted) {
            EXPECT_NE(nullptr, g.local->GetProtocol()) << "kept as its last request";
            EXPECT_TRUE(notices.empty());
        } else {
            EXPECT_EQ(SVProtocol::numberOfSVProtocolsConstructed - built,
                      SVProtocol::numberOfSVProtocolsDestructed - gone)
                << "the refused proposal is deleted";
            EXPECT_EQ(first, g.local->GetProtocol()) << "the first request stays the provider's";
            if (row.rc == 0) {
                EXPECT_TRUE(notices.empty()) << "no notice at all";
            } else {
                ASSERT_EQ(1u, notices.size());
                EXPECT_EQ(kDelayedError, grsvtest::u16(notices[0], 0));
                EXPECT_EQ(uint32_t(kToken), grsvtest::u32(notices[0], 4 + 4)) << "the request's token";
                EXPECT_EQ(uint32_t(row.rc), grsvtest::u32(notices[0], 4 + 12));
            }
        }
        g.local->ClearMemberStatus(kMemberLeaving | kMemberBeingCastOut);
        // What was accepted runs and its vote decides it.
        if (g.local->GetProtocol() != nullptr) {
            run(g);
            ASSERT_NE(nullptr, executing(g));
            vote(g, executing(g)->GetProtocolToken());
            DelayedJob::dispatchAll();
        }
        EXPECT_EQ(nullptr, executing(g));
    }
}

// Who gets a notice: the client, unless the provider's status hands the notice to its
// failure handling; a phase notice makes a voter owe its vote and a non-voter owe none.
TEST_F(ProviderVotes, TheStatusDecidesWhereANoticeGoes)
{
    const struct {
        const char *why;
        int status;
        ESSuppNoticeTypes type;
        bool voter;
        bool reachesClient;
        bool owes;
    } rows[] = {
        {"a voter's phase notice", 0, kSNoTypeNPhase, true, true, true},
        {"a non-voter's phase notice", 0, kSNoTypeNPhase, false, true, false},
        {"a voter's approval", 0, kSNoTypeApproved, true, true, true},
        {"cast out: a phase notice goes to the cast-out handling", kMemberBeingCastOut, kSNoTypeNPhase, true, false,
         true},
        {"cast out: the final notice still reaches the client", kMemberBeingCastOut, kSNoTypeApproved, true, true,
         true},
        {"its node failed: nothing reaches the client", kMemberNodeFailed, kSNoTypeApproved, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        grsvtest::LedGroup g({kMe, 2});
        SVProtocol p(kProtExpel, &g.group, nullptr, nullptr);
        p.SetNumPhases(2);
        if (row.voter)
            g.local->SetVotingProtocol(&p);
        g.local->SetMemberStatus(row.status);
        SSuppNotice notice(&p, row.type, SSuppNotice::kSReqTypeStateChange);
        ASSERT_GT(notice.CreateProtocolNotification(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), 0);
        grsvtest::traced([&] { g.local->SendMessage(&notice); });
        const auto got = g.client.notices();
        EXPECT_EQ(row.reachesClient ? 1u : 0u, got.size());
        if (row.reachesClient && !got.empty()) {
            EXPECT_EQ(uint32_t(kToken), grsvtest::u32(got[0], 4 + 4)) << "the member's token written in";
        }
        EXPECT_EQ(row.owes, bool(g.local->NeedVote()));
        g.local->ClearMemberStatus(row.status);
        g.local->SetVotingProtocol(nullptr);
    }
}

// A provider without its client keeps the vote it owes and sends nothing; another node's
// provider is handed no notice at all.
TEST_F(ProviderVotes, NoticesWithoutAClientOrForAnotherNode)
{
    grsvtest::TestGroup made("g1", nullptr, {kMe, 2});
    SProvider *local = made.member(kMe, 6), *remote = made.member(2, 3);
    SSuppNotice notice(nullptr, SSuppNotice::kSNoTypeAnnouncement, SSuppNotice::kSReqTypeResponsiveness);
    notice.CreateAnnouncementNotification(0);
    std::string out = grsvtest::traced([&] { local->SendMessage(&notice); });
    EXPECT_TRUE(has(out, "Cannot send message as a non-failed local provider has no supplicant.")) << out;
    out = grsvtest::traced([&] { remote->SendMessage(&notice); });
    EXPECT_TRUE(has(out, "Non-local provider trying to send message...  Ignoring.")) << out;
}

// The client counts each provider's voting protocol once, however often the provider is
// given it, and the count ends with the protocol: responsiveness checks wait only while a
// provider votes.
TEST_F(ProviderVotes, TheClientCountsAVotingProviderOnce)
{
    grsvtest::LedGroup g({kMe});
    SSupplicant *client = g.client.supplicant;
    ASSERT_TRUE(client->RunResponsiveness());
    propose(g, g.group.protocolToken, 0);
    run(g);
    SVProtocol *change = executing(g);
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(change, g.local->GetVotingProtocol());
    EXPECT_TRUE(g.local->IsVotingParticipant());
    EXPECT_FALSE(client->RunResponsiveness());
    g.local->SetVotingProtocol(change);
    std::string out = grsvtest::traced([&] { g.local->ClearVotingProtocol(change); });
    EXPECT_TRUE(has(out, "Ended voting protocol, supplicant has [0] remaining.")) << out;
    EXPECT_TRUE(client->RunResponsiveness());
    EXPECT_EQ(nullptr, g.local->GetVotingProtocol());
    EXPECT_TRUE(g.local->NeedVote()) << "clearing leaves the flags";
    out = grsvtest::traced([&] { g.local->ClearVotingProtocol(change); });
    EXPECT_TRUE(has(out, "Told to clear last voting protocol, but I have none!")) << out;
    EXPECT_TRUE(client->RunResponsiveness());
    // Given back to end the protocol as it would have ended.
    g.local->SetVotingProtocol(change);
    vote(g, change->GetProtocolToken());
    DelayedJob::dispatchAll();
    EXPECT_EQ(nullptr, executing(g));
    EXPECT_TRUE(client->RunResponsiveness());
}

// The failed states a provider may be given a protocol in.
TEST_F(ProviderVotes, AFailedProviderGivenAProtocol)
{
    grsvtest::TestGroup made("g1", nullptr, {kMe, 2});
    SVProtocol other(kProtExpel, made.get(), nullptr, nullptr);
    const struct {
        const char *why;
        int status;
        bool owes, participant, failedButVoting;
    } rows[] = {
        {"its node failed", kMemberNodeFailed, false, false, false},
        {"its process failed, another protocol", kMemberFailed, true, true, true},
        {"cast out, another protocol", kMemberBeingCastOut, true, true, false},
        {"said goodbye", kMemberSaidGoodbye, true, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SProvider *p = made.member(kMe, 6);
        p->SetMemberStatus(row.status);
        const std::string out = grsvtest::traced([&] { p->SetVotingProtocol(&other); });
        EXPECT_TRUE(has(out, "Failed provider getting voting protocol.")) << out;
        EXPECT_EQ(row.owes, bool(p->NeedVote()));
        EXPECT_EQ(row.participant, bool(p->IsVotingParticipant()));
        EXPECT_EQ(row.failedButVoting, bool(p->IsFailedButVoting()));
        p->SetVotingProtocol(nullptr);
        made->RemoveRealProvider(p, gkFALSE);
        delete p;
    }
}

TEST_F(ProviderVotes, ListPositions)
{
    grsvtest::TestGroup made("g1", nullptr, {kMe, 2});
    // A joiner of this node, placed by its join.
    auto *p = new SProvider(kMe, 6, 3, made.get(), gkTRUE, gkFALSE, 4, 4);
    EXPECT_TRUE(p->SetGroupConditionalListPosition(3));
    std::string out = grsvtest::traced([&] { EXPECT_TRUE(p->SetGroupConditionalListPosition(4)); });
    EXPECT_TRUE(has(out, " already have conditional list position, old: 3 new: 4")) << out;
    EXPECT_EQ(4, p->GetConditionalListPosition());
    // Its join done: a real member, in the local list, no joiner place left.
    made->AppendRealProvider(p, gkTRUE, gkFALSE, 0);
    EXPECT_EQ(-1, p->GetConditionalListPosition());
    EXPECT_EQ(kMemberIn, p->GetMemberStatus() & (kMemberIn | kMemberNotIn));
    const int localAt = p->GetGroupLocalListPosition();
    EXPECT_GE(localAt, 0);
    out = grsvtest::traced([&] { EXPECT_TRUE(p->SetLocalListPosition(localAt + 2)); });
    EXPECT_TRUE(has(out, " provider local list position being reordered, old: " + std::to_string(localAt) +
                             " new: " + std::to_string(localAt + 2)))
        << out;
    EXPECT_TRUE(p->SetLocalListPosition(localAt));
    // Another node's provider has no place in the local list.
    SProvider *remote = made.member(2, 3);
    out = grsvtest::traced([&] { EXPECT_FALSE(remote->SetLocalListPosition(1)); });
    EXPECT_TRUE(has(out, "ERROR: [{provider}Member token[0]  [remote provider] ProviderId[3/2/(1/4/4)]] trying to "
                         "add to local list, but not a local provider!"))
        << out;
    EXPECT_EQ(-1, remote->GetGroupLocalListPosition());
    // Out of the group: no place anywhere.
    made->RemoveRealProvider(p, gkFALSE);
    EXPECT_EQ(-1, p->GetGroupLocalListPosition());
    EXPECT_EQ(-1, p->GetGroupListPosition());
    delete p;
}

TEST_F(ProviderVotes, UpdateAliasKeepsAnEqualAddressOut)
{
    grsvtest::TestGroup made("g1", nullptr, {kMe, 2});
    SProvider *p = made.member(2, 3);
    const uint32_t a = 0x0302010a, b = 0x0402010a;
    p->SetAsAMHMProvider(new PMIPAddr(&a, 1));
    auto *same = new PMIPAddr(&a, 1);
    EXPECT_FALSE(p->UpdateAlias(same)) << "the caller keeps the address";
    delete same;
    auto *other = new PMIPAddr(&b, 1);
    const std::string out = grsvtest::traced([&] { EXPECT_TRUE(p->UpdateAlias(other)); });
    EXPECT_TRUE(has(out, "Updating alias for [ProviderId[3/2/(1/4/4)]] old alias (10.1.2.3) new alias (10.1.2.4)"))
        << out;
    EXPECT_EQ(4, p->AliasEntrySizeInBytes());
    EXPECT_EQ(1, p->AliasEntrySizeInWords());
    uint8_t entry[8];
    memset(entry, 0xEE, sizeof entry);
    p->FillAliasInfo(entry, 8);
    EXPECT_EQ(0x0a, entry[0]);
    EXPECT_EQ(0x04, entry[3]);
    EXPECT_EQ(0, entry[4]) << "the rest of the entry cleared";
}

// Each trace form as its readers see it, worked out from the provider's fields.
TEST_F(ProviderVotes, TraceFormsExactText)
{
    grsvtest::LedGroup g({kMe, 2});
    SProvider *remote = g.addRemote(2, 3);
    SProvider *own = g.group.qgsProvider;
    auto *failedClient = new SProvider(kMe, 6, 8, &g.group, gkFALSE, gkFALSE, 4, 10);
    auto written = [](const std::function<void(TraceStream &)> &write) {
        return grsvtest::traced([&] {
            _traceStream << TRACE_FYI;
            write(_traceStream);
            _traceStream << endl;
        });
    };
    const struct {
        const char *why;
        std::function<void(TraceStream &)> write;
        std::string text;
    } rows[] = {
        {"the provider id", [&](TraceStream &ts) { remote->WriteProviderId(ts); }, "ProviderId[3/2/(1/4/4)]"},
        {"the short id", [&](TraceStream &ts) { remote->WriteShortProviderId(ts); }, "[3/2] "},
        {"another node's", [&](TraceStream &ts) { remote->WriteId(ts); },
         "[{provider}Member token[0]  [remote provider] ProviderId[3/2/(1/4/4)]]"},
        {"the group's own", [&](TraceStream &ts) { own->WriteId(ts); },
         "[{provider}Member token[-1]  [qgsProvider] ProviderId[65535/65535/(0/10/10)]]"},
        {"a local one without its client", [&](TraceStream &ts) { failedClient->WriteId(ts); },
         "[{provider}Member token[0]  [failed supplicant] ProviderId[6/1/(8/4/10)]]"},
        {"a local one with its client", [&](TraceStream &ts) { g.local->WriteId(ts); },
         "[{provider}Member token[5] Client: socketFd["},
        {"canonical voting data", [&](TraceStream &ts) { remote->WriteCanonicalVotingData(ts); },
         "ProviderId: [3/2/(1/4/4)] Voted: yes Failed: no Conditional: no"},
        {"voting data", [&](TraceStream &ts) { remote->WriteVotingData(ts); }, "[3/2/(1/4/4)]\tYes\tNo\tNo"},
        {"the data's head", [&](TraceStream &ts) { remote->WriteData(ts); },
         "SProvider(ProviderId[3/2/(1/4/4)]conditionalListPosition[-1]"},
        {"the data's tail", [&](TraceStream &ts) { remote->WriteData(ts); }, " [NOT votingParticipant])[end SProvider]"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const std::string out = written(row.write);
        EXPECT_TRUE(has(out, row.text)) << out;
    }
    // Owing a vote, failed, an adapter group's provider with its alias.
    SVProtocol p(kProtExpel, &g.group, nullptr, nullptr);
    remote->SetVotingProtocol(&p);
    remote->SetMemberStatus(kMemberFailed);
    const uint32_t a = 0x0302010a;
    remote->SetAsAMHMProvider(new PMIPAddr(&a, 1));
    EXPECT_TRUE(has(written([&](TraceStream &ts) { remote->WriteCanonicalVotingData(ts); }),
                    "ProviderId: [3/2/(1/4/4)] Voted: no Failed: yes Conditional: no"));
    EXPECT_TRUE(has(written([&](TraceStream &ts) { remote->WriteVotingData(ts); }), "[3/2/(1/4/4)]\tNo\tYes\tNo"));
    const std::string data = written([&](TraceStream &ts) { remote->WriteData(ts); });
    EXPECT_TRUE(has(data, " [votingParticipant] [AM/HM provider] [alias (10.1.2.3)])[end SProvider]")) << data;
    remote->SetVotingProtocol(nullptr);
    g.group.RemoveRealProvider(failedClient, gkFALSE);
    delete failedClient;
}

} // namespace
