// The expel protocol on one daemon, its clients on real sockets: what a request is refused
// with (a delayed error, nothing queued or broadcast), what an approved and a rejected
// expel leave of the group and tell the clients, when the expelled client's deactivate
// script runs, and the expel block's bytes, written by the protocol and read back by the
// broadcast reader. Offsets and client codes are worked out by hand.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_expel_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <pbs_double.h>

#include "grsv_test_util.h"
#include "grsv_supp_client.h"
#include "grsv_deact_test.h"

void PrintTo(const SProviderId &id, std::ostream *os)
{
    *os << id.node << "." << id.instance << "." << id.serial;
}

namespace {

constexpr NodeNum kMe = 1;

uint32_t u32(const uint8_t *b)
{
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}
uint16_t u16(const uint8_t *b)
{
    uint16_t v;
    memcpy(&v, b, 2);
    return v;
}

// The notifications a client has been sent, each {u16 type, u16 body length, body}.
using grsvtest::Client;

// A protocol notification's what-changed word: its tagged fields {u32 id, i32 length,
// value} start after the 28-byte head; field 8 is what changed.
// The value of the notification's field with the id, empty when it has none.
std::vector<uint8_t> fieldOf(const std::vector<uint8_t> &n, uint32_t id)
{
    for (size_t at = 4 + 28; at + 8 <= n.size();) {
        const uint32_t length = u32(n.data() + at + 4);
        if (length > n.size() - at - 8)
            break;
        if (u32(n.data() + at) == id)
            return std::vector<uint8_t>(n.begin() + long(at + 8), n.begin() + long(at + 8 + length));
        at += 8 + length;
    }
    return {};
}

uint32_t whatChanged(const std::vector<uint8_t> &n)
{
    const std::vector<uint8_t> f = fieldOf(n, 8);
    if (f.size() == 4)
        return u32(f.data());
    ADD_FAILURE() << "no what-changed field";
    return 0;
}

// One group led by this daemon alone: decisions apply at once. Its providers go with it.
struct Group {
    explicit Group(const char *name = "g1")
        : made(name, new SGroupAttributes(0, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, name, nullptr, 1,
                                          SGroupAttributes::kFlatSize, 1)),
          group(*made)
    {
        group.groupLeader = 1;
    }
    SProvider *local(Client &c, uint16_t instance, uint8_t level = 3)
    {
        auto *p = new SProvider(c.supplicant, SProviderId(kMe, instance, 1, level, 3), &group);
        group.AppendRealProvider(p, 1, 1, 1);
        return p;
    }
    SProvider *remote(NodeNum node, uint16_t instance, uint8_t level = 3)
    {
        // A provider of this node is in the local list, client or not.
        return new SProvider(node, instance, 1, &group, 0, 0, level, 3);
    }
    bool has(NodeNum node, uint16_t instance) const
    {
        const SProviderId id(node, instance, 0);
        return group.FindProvider(&id) != nullptr;
    }
    // Ships what is unsent and runs it to its end; the votes the daemon gives for its
    // providers register on the dispatcher's next pass.
    std::string run()
    {
        return grsvtest::traced([&] {
            group.protocolManager->SendToGL();
            group.ExecutePendingProtocols();
            DelayedJob::dispatchAll();
        });
    }
    grsvtest::TestGroup made;
    SGroup &group;
};

class ExpelProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        pbs_double::reset();
    }
    void TearDown() override { pbs_double::reset(); }
};

TEST_F(ExpelProtocol, RefusedRequestsGiveTheProposerADelayedErrorAndLeaveTheGroupAsItWas)
{
    struct Row {
        const char *why;
        std::vector<SProviderId> targets;
        uint16_t phases, deactPhase;
        std::string flag;
        uint8_t bystanderLevel; // a third provider's client level
        int code;               // gr_sv_rc_t in the delayed error
        bool atRequest;         // refused before anything is queued
    };
    const std::string nul("he\0lo", 5);
    const Row rows[] = {
        {"a flag holding a NUL", {{2, 1}}, 1, 1, nul, 3, 1, true},
        {"a flag of 4097 bytes", {{2, 1}}, 1, 1, std::string(4097, 'x'), 3, 1, true},
        {"deactivate phase 2 in a one-phase expel", {{2, 1}}, 1, 2, "hello", 3, 24, true},
        {"no target", {}, 1, 0, "", 3, 23, true},
        {"three phases", {{2, 1}}, 3, 0, "", 3, 1, true},
        {"a target that is no provider of the group", {{2, 1}, {3, 9}}, 1, 1, "hello", 3, 23, false},
        {"a target at client level 1 (node 3's, for this row)", {{3, 1}}, 1, 0, "", 3, 21, false},
        {"a bystander at client level 1", {{2, 1}}, 2, 1, "", 1, 21, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Group g;
        Client proposerClient;
        SProvider *proposer = g.local(proposerClient, 1);
        g.remote(2, 1);
        g.remote(3, 1, r.targets.size() == 1 && r.targets[0].node == 3 ? 1 : 3);
        g.remote(4, 1, r.bystanderLevel);
        const int dropped = g.group.numberDroppedProtocols;
        const int rc = SubmitClientExpel(proposer, r.targets, r.phases, 0, r.deactPhase, r.flag);
        EXPECT_EQ(r.atRequest ? r.code : 0, rc);
        EXPECT_EQ(r.atRequest ? 0 : 1, g.group.protocolManager->NumUnsent());
        const std::string out = g.run();
        if (!r.atRequest) {
            EXPECT_NE(std::string::npos, out.find("Expel protocol is in error with")) << out;
            EXPECT_EQ(dropped + 1, g.group.numberDroppedProtocols);
        }
        EXPECT_EQ(std::string::npos, out.find("#Expelled=")) << out;
        EXPECT_EQ(nullptr, g.group.GetCurrentProtocol());
        EXPECT_EQ(4, g.group.NumProviders());
        for (SProvider *p : g.group.ProvidersInOrder())
            EXPECT_FALSE(p->IsMemberBeingExpelled()) << p->GetProviderId()->node;
        // The delayed error: type 2, body {u32 type, i32 token, u32 request, i32 code}.
        const auto got = proposerClient.notices();
        ASSERT_EQ(1u, got.size());
        ASSERT_EQ(20u, got[0].size());
        EXPECT_EQ(2, u16(got[0].data()));
        EXPECT_EQ(uint32_t(kSReqTypeExpel), u32(got[0].data() + 12));
        EXPECT_EQ(uint32_t(r.code), u32(got[0].data() + 16));
        for (const pbs_double::Call &c : pbs_double::calls())
            EXPECT_NE("pbs_broadcast", c.what) << c.text();
    }
}

TEST_F(ExpelProtocol, TheDaemonRunsOnAfterARefusedPhase)
{
    // Deactivate phase 2 in a one-phase expel is refused; the same proposer's next,
    // well-formed expel then runs and is approved.
    Group g;
    Client proposerClient, targetClient;
    SProvider *proposer = g.local(proposerClient, 1);
    g.local(targetClient, 2);
    EXPECT_EQ(GR_SV_INVALID_DEACTIVATE_PHASE, SubmitClientExpel(proposer, {{kMe, 2}}, 1, 0, 2, "hello"));
    EXPECT_EQ(0, SubmitClientExpel(proposer, {{kMe, 2}}, 1, 0, 1, "hello"));
    const std::string out = g.run();
    EXPECT_NE(std::string::npos, out.find("#Expelled=1, Expelled: (1/2)")) << out;
    EXPECT_FALSE(g.has(kMe, 2));
    EXPECT_EQ(1, g.group.protocolManager->approvedExpels);
    const auto got = proposerClient.notices();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(2, u16(got[0].data()));
    EXPECT_EQ(uint32_t(GR_SV_INVALID_DEACTIVATE_PHASE), u32(got[0].data() + 16));
    EXPECT_EQ(4, u16(got[1].data()));
}

// The client's expel record, as its connection reads it, from the proposer under the
// group's current token.
std::vector<uint8_t> expelRecord(const SProvider *proposer, const SGroup &group, uint32_t phases, int32_t deactPhase,
                                 const std::vector<SProviderId> &targets, const std::string &flag)
{
    qgs_wire::expel_msg m;
    m.fixed.head.provider_token = proposer->GetMemberToken();
    m.fixed.head.token.sequence_number = group.protocolToken.GetSequence().GetValue();
    m.fixed.head.token.group_state_level = static_cast<uint32_t>(group.protocolToken.GetLevel());
    m.fixed.head.prov.node = static_cast<uint16_t>(proposer->GetProviderId()->node);
    m.fixed.head.prov.instance = proposer->GetProviderId()->instance;
    m.fixed.num_phases = phases;
    m.deactivate_phase = deactPhase;
    for (const SProviderId &t : targets) {
        qgs_wire::provider p;
        p.node = static_cast<uint16_t>(t.node);
        p.instance = t.instance;
        m.providers.push_back(p);
    }
    m.flag = qgs_wire::bytes_of(flag);
    return *qgs_wire::encode(m);
}

// The same refusals on the client's own path (its record, read by its connection): the
// delayed error carries the request, nothing is built or broadcast, the protocol goes,
// and the daemon runs on to the proposer's next, well-formed expel.
TEST_F(ExpelProtocol, TheClientsRecordIsRefusedAsItsRequestWouldBe)
{
    struct Row {
        const char *why;
        uint32_t phases;
        int32_t deactPhase;
        size_t targets; // copies of 2.1
        std::string flag;
        int code;
    };
    const Row rows[] = {
        {"a flag holding a NUL", 1, 1, 1, std::string("h\0l", 3), GR_SV_NOT_OK},
        {"deactivate phase 2 in a one-phase expel", 1, 2, 1, "hello", GR_SV_INVALID_DEACTIVATE_PHASE},
        {"deactivate phase -1 in a one-phase expel", 1, -1, 1, "", GR_SV_INVALID_DEACTIVATE_PHASE},
        {"no target", 1, 0, 0, "", GR_SV_UNKNOWN_PROVIDER},
        {"three phases", 3, 0, 1, "", GR_SV_NOT_OK},
        {"more targets than a request holds", 1, 0, kMaxExpelTargets + 1, "", GR_SV_NOT_OK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const long built = SExpelProtocol::numberOfSExpelProtocolsConstructed;
        const long gone = SExpelProtocol::numberOfSExpelProtocolsDestructed;
        Group g;
        Client proposerClient;
        SProvider *proposer = g.local(proposerClient, 1);
        g.remote(2, 1);
        g.remote(3, 1);
        const std::vector<uint8_t> record =
            expelRecord(proposer, g.group, r.phases, r.deactPhase, std::vector<SProviderId>(r.targets, {2, 1}), r.flag);
        std::string out = grsvtest::traced([&] { proposerClient.supplicant->Run(qgs_wire::QGS_EXPEL_MSG, record); });
        out += g.run();
        EXPECT_NE(std::string::npos, out.find("Expel request refused: ")) << out;
        EXPECT_EQ(std::string::npos, out.find("not built")) << out;
        EXPECT_EQ(std::string::npos, out.find("#Expelled=")) << out;
        EXPECT_EQ(built - gone, SExpelProtocol::numberOfSExpelProtocolsConstructed -
                                    SExpelProtocol::numberOfSExpelProtocolsDestructed)
            << "the refused protocol went";
        EXPECT_EQ(nullptr, g.group.GetCurrentProtocol());
        EXPECT_EQ(3, g.group.NumProviders());
        for (SProvider *p : g.group.ProvidersInOrder())
            EXPECT_FALSE(p->IsMemberBeingExpelled()) << p->GetProviderId()->node;
        for (const pbs_double::Call &c : pbs_double::calls())
            EXPECT_NE("pbs_broadcast", c.what) << c.text();
        // The delayed error: {u32 type, i32 token, u32 request, i32 code}, then the request.
        auto got = proposerClient.notices();
        ASSERT_EQ(1u, got.size());
        ASSERT_EQ(20u + record.size(), got[0].size());
        EXPECT_EQ(2, u16(got[0].data()));
        EXPECT_EQ(uint32_t(proposer->GetMemberToken()), u32(got[0].data() + 8));
        EXPECT_EQ(uint32_t(kSReqTypeExpel), u32(got[0].data() + 12));
        EXPECT_EQ(uint32_t(r.code), u32(got[0].data() + 16));
        EXPECT_TRUE(std::equal(record.begin(), record.end(), got[0].begin() + 20));
        // The proposer's next expel runs: 2.1 goes.
        proposerClient.supplicant->Run(qgs_wire::QGS_EXPEL_MSG, expelRecord(proposer, g.group, 1, 0, {{2, 1}}, "hello"));
        out = g.run();
        EXPECT_NE(std::string::npos, out.find("#Expelled=1, Expelled: (2/1)")) << out;
        EXPECT_FALSE(g.has(2, 1));
        got = proposerClient.notices();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(4, u16(got[0].data()));
    }
}

TEST_F(ExpelProtocol, ApprovalRemovesEveryTargetAndRunsScriptsOnlyWithADeactivatePhase)
{
    struct Row {
        const char *why;
        uint16_t deactPhase;
        bool scriptRuns;
    };
    const Row rows[] = {
        {"deactivate phase 1", 1, true},
        {"no deactivate phase", 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Group g;
        Client proposerClient, targetClient;
        SProvider *proposer = g.local(proposerClient, 1);
        g.local(targetClient, 2);
        g.remote(2, 1);
        g.remote(3, 1);
        ASSERT_EQ(0, SubmitClientExpel(proposer, {{kMe, 2}, {2, 1}}, 1, 0, r.deactPhase, "hello"));
        const std::string out = g.run();
        EXPECT_NE(std::string::npos, out.find("#Expelled=2, Expelled:")) << out;
        EXPECT_EQ(r.scriptRuns, out.find("Non-zero deact phase [") != std::string::npos) << out;
        EXPECT_FALSE(g.has(kMe, 2));
        EXPECT_FALSE(g.has(2, 1));
        EXPECT_TRUE(g.has(kMe, 1));
        EXPECT_TRUE(g.has(3, 1));
        EXPECT_EQ(2, g.group.NumProviders());
        EXPECT_TRUE(targetClient.supplicant->Providers().empty());
        // The remaining member's and the expelled member's approved notices both say
        // membership and expel information changed.
        for (Client *c : {&proposerClient, &targetClient}) {
            const auto got = c->notices();
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(4, u16(got[0].data()));
            EXPECT_EQ(uint32_t(kSReqTypeExpel), u32(got[0].data() + 12));
            EXPECT_EQ(uint32_t(GR_SV_UPDATED_MEMBERSHIP | GR_SV_EXPEL_INFORMATION), whatChanged(got[0]));
            // The expel field as the client reads it: phase, flag length 5, "hello"; the
            // leave field: 8 for each.
            const std::vector<uint8_t> e = fieldOf(got[0], 128);
            ASSERT_EQ(8u + 5, e.size());
            EXPECT_EQ(uint32_t(r.deactPhase), u32(e.data()));
            EXPECT_EQ(5u, u32(e.data() + 4));
            EXPECT_EQ(0, memcmp(e.data() + 8, "hello", 5));
            const std::vector<uint8_t> l = fieldOf(got[0], 64);
            ASSERT_EQ(4u + 2 * 8, l.size());
            EXPECT_EQ(2u, u32(l.data()));
            EXPECT_EQ(uint32_t(GR_SV_PROVIDER_EXPELLED), u32(l.data() + 4));
            EXPECT_EQ(uint32_t(GR_SV_PROVIDER_EXPELLED), u32(l.data() + 12));
        }
    }
}

TEST_F(ExpelProtocol, AnNPhaseExpelAnswersForItsTargetAndRunsTheScriptInItsPhase)
{
    // Deactivate phase 2 of an N-phase expel: in phase 1 the daemon votes for the expelled
    // provider, in phase 2 its script runs with the protocol's time limit, in phase 3 the
    // daemon votes from the script's outcome. The proposer's client votes continue twice,
    // then approve; the expelled client hears only the final notification.
    Group g;
    // A script that runs (as this test's user); its end is stood in for below.
    Client proposerClient, targetClient(0, "/bin/true");
    SProvider *proposer = g.local(proposerClient, 1);
    SProvider *target = g.local(targetClient, 2);
    ASSERT_EQ(0, SubmitClientExpel(proposer, {{kMe, 2}}, 2, 5, 2, "hello"));
    std::string out = g.run();
    auto *expel = static_cast<SExpelProtocol *>(g.group.protocolManager->GetExecutingProtocol());
    ASSERT_NE(nullptr, expel);
    EXPECT_EQ(1, expel->GetThisPhase());
    EXPECT_TRUE(target->IsMemberBeingExpelled());
    EXPECT_EQ(expel, target->GetVotingProtocol());
    EXPECT_EQ(1, expel->localVotesNeeded) << "the target's daemon has voted for it";
    EXPECT_EQ(std::string::npos, out.find("Non-zero deact phase [")) << out;

    out = grsvtest::traced([&] {
        expel->RegisterVoteValue(proposer, SVote::kSuppVoteContinue, nullptr, nullptr);
        DelayedJob::dispatchAll();
    });
    EXPECT_EQ(2, expel->GetThisPhase());
    EXPECT_NE(std::string::npos, out.find("DeactPhase/ThisPhase/NumPhases/TimeLimit [2/2/2/5]"))
        << out;
    EXPECT_EQ(2, expel->localVotesNeeded) << "the script's end gives the target's vote";
    // The script ended well: its end votes for the target.
    target->deactivateScriptResult = 0;
    expel->RegisterVoteValue(target, SVote::kSuppVoteApprove, nullptr, nullptr);
    out = grsvtest::traced([&] {
        expel->RegisterVoteValue(proposer, SVote::kSuppVoteContinue, nullptr, nullptr);
        DelayedJob::dispatchAll();
    });
    EXPECT_EQ(3, expel->GetThisPhase());
    EXPECT_EQ(1, expel->localVotesNeeded) << "the daemon voted from the script's outcome";
    EXPECT_EQ(std::string::npos, out.find("Non-zero deact phase [")) << out;

    out = grsvtest::traced([&] {
        expel->RegisterVoteValue(proposer, SVote::kSuppVoteApprove, nullptr, nullptr);
        g.group.ExecutePendingProtocols();
    });
    EXPECT_FALSE(g.has(kMe, 2));
    EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
    const auto seen = proposerClient.notices();
    ASSERT_EQ(4u, seen.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(3, u16(seen[i].data())) << i;
    EXPECT_EQ(4, u16(seen[3].data()));
    const auto told = targetClient.notices();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(4, u16(told[0].data()));
    // The script its end was stood in for is still watched by the ender of its group,
    // which the provider left behind: it runs out here, not at exit.
    deacttest::drain_jobs(grsvtest::kNoon);
}

TEST_F(ExpelProtocol, ItsFirstBroadcastTakesOneSentRequestOfItsProposer)
{
    // This daemon sent three expels: two of one proposer, one of another. The leader's
    // first broadcast of the first proposer's answers one of its two, no other.
    Group g;
    g.group.groupLeader = 0;
    Client a, b;
    SProvider *first = g.local(a, 1);
    SProvider *second = g.local(b, 2);
    g.remote(2, 1);
    auto sent = [&](SProvider *proposer) {
        auto *e = new SExpelProtocol(g.group.protocolToken, 1, 0, 0, 1, new SProviderId[1]{{2, 1, 0}}, nullptr,
                                     nullptr);
        e->SetProposer(proposer);
        e->SetGroup(&g.group);
        g.group.protocolManager->SaveSentProtocol(e);
    };
    grsvtest::traced([&] {
        sent(first);
        sent(second);
        sent(first);
    });
    ASSERT_EQ(3, g.group.protocolManager->NumSent());
    SExpelProtocol answer(&g.group);
    answer.SetProposer(first);
    auto answered = [&] {
        SVSuppMember *found = nullptr;
        grsvtest::traced(
            [&] { found = g.group.protocolManager->FindLocalProtocol(answer.GetProposerId(), answer.GetType(), 0, 0); });
        return found;
    };
    EXPECT_EQ(first, answered());
    EXPECT_EQ(2, g.group.protocolManager->NumSent());
    EXPECT_EQ(first, answered());
    EXPECT_EQ(1, g.group.protocolManager->NumSent());
    EXPECT_EQ(nullptr, answered());
    EXPECT_EQ(1, g.group.protocolManager->NumSent()) << "the other proposer's stays";
    g.group.protocolManager->SetExecutingProtocol(nullptr);
}

TEST_F(ExpelProtocol, RejectionLeavesEveryTarget)
{
    Group g;
    Client proposerClient, targetClient;
    SProvider *proposer = g.local(proposerClient, 1);
    SProvider *local = g.local(targetClient, 2);
    SProvider *remote = g.remote(2, 1);
    auto *expel = new SExpelProtocol(g.group.protocolToken, 1, 0, 1, 2,
                                     new SProviderId[2]{{kMe, 2, 0}, {2, 1, 0}}, new STSuppNames("hello"), nullptr);
    expel->SetProposer(proposer);
    expel->SetGroup(&g.group);
    ASSERT_TRUE(expel->IsProtocolValid());
    ASSERT_EQ(2, expel->NumChangingMembers());
    EXPECT_EQ(0, expel->NumRawTargets());
    g.group.protocolManager->SetExecutingProtocol(expel);
    expel->SetState(kPrStatExecuting | kPrStatRejected | kPrStatExecutingPostBroadcast);
    const std::string out = grsvtest::traced([&] { expel->ExecutePostBroadcast(); });
    EXPECT_NE(std::string::npos, out.find("Rejection of an expel protocol!")) << out;
    EXPECT_EQ(std::string::npos, out.find("Non-zero deact phase [")) << out;
    EXPECT_TRUE(expel->IsProtocolCompleted());
    EXPECT_EQ(3, g.group.NumProviders());
    for (SProvider *p : {proposer, local, remote}) {
        EXPECT_EQ(p, g.group.FindProvider(p->GetProviderId()));
        EXPECT_FALSE(p->IsMemberBeingExpelled());
        EXPECT_EQ(nullptr, p->GetVotingProtocol());
    }
    EXPECT_EQ(1, g.group.protocolManager->rejectedExpels);
    for (Client *c : {&proposerClient, &targetClient}) {
        const auto got = c->notices();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(5, u16(got[0].data()));
        EXPECT_EQ(uint32_t(GR_SV_REJECTED_MEMBERSHIP | GR_SV_UPDATED_MEMBERSHIP | GR_SV_EXPEL_INFORMATION),
                  whatChanged(got[0]));
    }
    g.group.protocolManager->ClearExecutingProtocol();
}

TEST_F(ExpelProtocol, TheExpelBlockIsWrittenAndReadBackByteForByte)
{
    struct Row {
        const char *why;
        std::vector<SProviderId> targets;
        const char *flag;
        uint16_t deactPhase;
        size_t bytes; // the block's padded size
    };
    const Row rows[] = {
        {"two targets and hello: 12 + 16 + 5 + 3", {{2, 1, 5, 3, 4}, {3, 7, 6, 2, 4}}, "hello", 1, 36},
        {"one target, no flag", {{2, 1, 5, 3, 4}}, nullptr, 0, 20},
        {"one target, a 4-byte flag needs no padding", {{2, 1, 5, 3, 4}}, "abcd", 1, 24},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Group g;
        Client proposerClient;
        SProvider *proposer = g.local(proposerClient, 1);
        for (const SProviderId &id : r.targets) {
            new SProvider(id.node, id.instance, id.serial, &g.group, 0, 0, id.clientLevel, id.suppLevel);
        }
        auto *ids = new SProviderId[r.targets.size()];
        std::copy(r.targets.begin(), r.targets.end(), ids);
        SExpelProtocol expel(g.group.protocolToken, 1, 0, r.deactPhase, int(r.targets.size()), ids,
                             r.flag != nullptr ? new STSuppNames(r.flag) : nullptr, nullptr);
        expel.SetProposer(proposer);
        expel.SetGroup(&g.group);
        ASSERT_TRUE(expel.IsProtocolValid());
        expel.SetState(kPrStatExecuting | kPrStatApproved);

        std::vector<uint8_t> block(r.bytes + 8, 0xEE);
        uint8_t *end = expel.FillExpelInfo(4, 4, 4, block.data(), gkFALSE);
        ASSERT_EQ(r.bytes, size_t(end - block.data()));
        const size_t flagLength = r.flag != nullptr ? strlen(r.flag) : 0;
        EXPECT_EQ(r.deactPhase, u32(block.data()));
        EXPECT_EQ(flagLength, u32(block.data() + 4));
        EXPECT_EQ(r.targets.size(), u32(block.data() + 8));
        for (size_t i = 0; i < r.targets.size(); ++i) {
            const uint8_t *id = block.data() + 12 + 8 * i; // instance, node, serial, levels
            EXPECT_EQ(r.targets[i].instance, u16(id));
            EXPECT_EQ(r.targets[i].node, u16(id + 2));
            EXPECT_EQ(r.targets[i].serial, u16(id + 4));
            EXPECT_EQ(r.targets[i].clientLevel, id[6]);
            EXPECT_EQ(r.targets[i].suppLevel, id[7]);
        }
        const uint8_t *flagAt = block.data() + 12 + 8 * r.targets.size();
        EXPECT_EQ(0, memcmp(flagAt, r.flag != nullptr ? r.flag : "", flagLength));
        for (const uint8_t *p = flagAt + flagLength; p < end; ++p)
            EXPECT_EQ(0, *p) << "padding at " << (p - block.data());
        EXPECT_EQ(0xEE, *end) << "written past the block";

        // The one-phase broadcast carries it at 52, after the fixed part; the section's
        // length counts 4 spare bytes, the fixed part's 4 more. Every daemon's reader gives
        // back the phase, the ids and the flag.
        SDaemonMessage m(SDaemonMessage::kOnePhaseBcastMsg, &g.group, &expel, expel.GetProtocolToken(), proposer);
        ASSERT_EQ(int(56 + r.bytes + 4),
                  m.CreateProtocolBcast(kProtExpel, kBcastHasExpelInfo, expel.GetState(), int(r.targets.size()), 0,
                                        int(flagLength)));
        EXPECT_EQ(0, memcmp(m.Payload() + 52, block.data(), r.bytes));
        SWireBcast b;
        ASSERT_TRUE(ReadWireBcast(m.Payload(), m.MessageLength(), &b));
        EXPECT_EQ(uint32_t(kBcastHasExpelInfo), b.contents);
        EXPECT_EQ(r.deactPhase, b.expelPhase);
        ASSERT_EQ(r.targets.size(), b.expelled.size());
        for (size_t i = 0; i < r.targets.size(); ++i) {
            EXPECT_EQ(r.targets[i], b.expelled[i]);
            EXPECT_EQ(r.targets[i].clientLevel, b.expelled[i].clientLevel);
        }
        EXPECT_EQ(std::string(r.flag != nullptr ? r.flag : ""),
                  std::string(reinterpret_cast<const char *>(b.expelFlag.bytes), b.expelFlag.length));
        // The client form of the ids: 4 bytes each.
        std::vector<uint8_t> client(SExpelProtocol::ExpelBlockBytes(int(r.targets.size()), int(flagLength), gkTRUE));
        EXPECT_EQ(client.data() + client.size(), expel.FillExpelInfo(4, 4, 4, client.data(), gkTRUE));
    }
}

// A well-formed expel request of two targets and a flag, and the ways one breaks.
std::vector<uint8_t> request(const std::function<void(SWireExpelRequest &)> &change = nullptr)
{
    SWireExpelRequest r;
    r.header.type = SDaemonMessage::kExpelRequestMsg;
    r.header.node = 2; // the proposer's daemon sends it
    r.header.proposer = SProviderId(2, 1, 1, 3, 3);
    r.numPhases = 1;
    r.deactivatePhase = 1;
    r.targets = {SProviderId(3, 1, 1, 3, 3), SProviderId(kMe, 2, 1, 3, 3)};
    static const char flag[] = "hello";
    r.flag = {reinterpret_cast<const uint8_t *>(flag), 5};
    if (change)
        change(r);
    std::vector<uint8_t> out;
    WriteWireExpelRequest(r, &out);
    return out;
}

void setLength(std::vector<uint8_t> &m)
{
    const uint16_t length = uint16_t(m.size());
    memcpy(m.data() + 6, &length, 2);
}

TEST_F(ExpelProtocol, TheLeaderDropsAndCountsARequestThatDoesNotRead)
{
    // 88 for one target, 8 more for the second, the flag padded to 8: the ids at 48 and
    // 56, the flag at 64, 32 spare bytes after it that no reader needs.
    const std::vector<uint8_t> good = request();
    ASSERT_EQ(88u + 8 + 8, good.size());
    SWireExpelRequest back;
    std::vector<uint8_t> bare(good.begin(), good.begin() + 72);
    setLength(bare);
    ASSERT_TRUE(ReadWireExpelRequest(bare.data(), bare.size(), &back));
    ASSERT_TRUE(ReadWireExpelRequest(good.data(), good.size(), &back));
    EXPECT_EQ(2u, back.targets.size());
    EXPECT_EQ(SProviderId(3, 1, 0), back.targets[0]);
    EXPECT_EQ(5u, back.flag.length);
    EXPECT_EQ(1u, back.deactivatePhase);
    {
        // At the leader the request becomes the proposer's protocol and runs.
        Group g;
        Client targetClient;
        g.remote(2, 1);
        g.remote(3, 1);
        g.local(targetClient, 2);
        // The request was made against the group's state as it stands (sequence 0).
        g.group.CommitProtocolToken(SProtocolToken(SequenceNum(0), 0));
        auto msg = grsvtest::received(&g.group, good);
        ASSERT_NE(nullptr, msg);
        msg->HandleExpelRequest();
        EXPECT_EQ(0, g.group.numberSDaemonMsgDropped);
        ASSERT_EQ(1, g.group.protocolManager->NumUnsent());
        const std::string out = g.run();
        EXPECT_NE(std::string::npos, out.find("#Expelled=2, Expelled: (3/1) (1/2)")) << out;
        EXPECT_NE(std::string::npos, out.find("Non-zero deact phase [")) << out;
        EXPECT_EQ(1, g.group.NumProviders());
        EXPECT_TRUE(g.has(2, 1));
    }

    struct Row {
        const char *why;
        std::function<void(std::vector<uint8_t> &)> breakIt;
        bool reads; // the wire reader takes it (the handler still refuses it)
    };
    auto at32 = [](size_t offset, uint32_t v) {
        return [=](std::vector<uint8_t> &m) { memcpy(m.data() + offset, &v, 4); };
    };
    const Row rows[] = {
        {"cut inside the flag", [](std::vector<uint8_t> &m) { m.resize(64 + 2), setLength(m); }, false},
        {"cut in the flag's padding", [](std::vector<uint8_t> &m) { m.resize(64 + 6), setLength(m); }, false},
        {"a count past the bytes", at32(44, 0x20000000), false},
        {"a negative count", at32(44, 0xFFFFFFFF), false},
        {"a flag length past the bytes", at32(40, 104 - 64 + 1), false},
        {"a flag length past 4096", at32(40, 0x1001), false},
        {"a NUL in the flag", [](std::vector<uint8_t> &m) { m[48 + 16 + 2] = 0; }, false},
        {"deactivate phase 2 in one phase", [](std::vector<uint8_t> &m) { m[36] = 2; }, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<uint8_t> m = good;
        r.breakIt(m);
        SWireExpelRequest out;
        EXPECT_EQ(r.reads, ReadWireExpelRequest(m.data(), m.size(), &out));
        Group g;
        g.remote(2, 1);
        g.remote(3, 1);
        auto msg = grsvtest::received(&g.group, m);
        ASSERT_NE(nullptr, msg);
        const std::string traced = grsvtest::traced([&] { msg->HandleExpelRequest(); });
        EXPECT_EQ(1, g.group.numberSDaemonMsgDropped);
        EXPECT_EQ(0, g.group.protocolManager->NumUnsent());
        EXPECT_NE(std::string::npos, traced.find("does not read: dropped.")) << traced;
    }
}

TEST_F(ExpelProtocol, AFirstBroadcastBuildsTheProtocolOnEveryDaemonOrIsDropped)
{
    // What the leader (node 2) broadcasts for an expel of this daemon's provider, and what
    // this daemon makes of it, well-formed and broken.
    struct Row {
        const char *why;
        uint16_t phases, deactPhase;
        std::function<void(std::vector<uint8_t> &)> breakIt;
        bool taken;
    };
    const Row rows[] = {
        {"one phase, deactivate phase 1", 1, 1, nullptr, true},
        {"two phases, deactivate phase 2", 2, 2, nullptr, true},
        {"one phase, deactivate phase 2", 1, 2, nullptr, false},
        {"the count past the bytes", 1, 1, [](std::vector<uint8_t> &m) { m[52 + 8] = 0x7F; }, false},
        {"the flag length past the bytes", 1, 1, [](std::vector<uint8_t> &m) { m[52 + 4] = 17; }, false},
        {"cut in the flag's padding", 1, 1, [](std::vector<uint8_t> &m) { m.resize(79), setLength(m); }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<uint8_t> bytes;
        {
            Group leader;
            SProvider *proposer = leader.remote(2, 1);
            leader.remote(kMe, 2);
            SExpelProtocol expel(leader.group.protocolToken, r.phases, 5, 1, 1, new SProviderId[1]{{kMe, 2, 0}},
                                 new STSuppNames("hello"), nullptr);
            expel.SetProposer(proposer);
            expel.SetGroup(&leader.group);
            ASSERT_TRUE(expel.IsProtocolValid());
            expel.SetExpelPhase(r.deactPhase);
            expel.SetState(kPrStatExecuting | (r.phases == 1 ? kPrStatApproved : kPrStatContinuing));
            SDaemonMessage m(r.phases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kFirstPhaseBcastMsg,
                             &leader.group, &expel, expel.GetProtocolToken(), proposer);
            ASSERT_GT(m.CreateProtocolBcast(kProtExpel, kBcastHasExpelInfo, expel.GetState(), 1, 0, 5), 0);
            bytes = grsvtest::bytesOf(&m);
        }
        if (r.breakIt)
            r.breakIt(bytes);
        Group here;
        here.group.groupLeader = 0;
        Client targetClient;
        SProvider *proposer = here.remote(2, 1);
        SProvider *target = here.local(targetClient, 2);
        auto msg = grsvtest::received(&here.group, bytes);
        ASSERT_NE(nullptr, msg);
        bool taken = false;
        grsvtest::traced([&] { taken = msg->HandleFirstPhaseBroadcast(gkTRUE) != 0; });
        EXPECT_EQ(r.taken, taken);
        SVProtocol *p = here.group.protocolManager->GetExecutingProtocol();
        if (!r.taken) {
            EXPECT_EQ(nullptr, p);
            continue;
        }
        ASSERT_NE(nullptr, p);
        ASSERT_EQ(kProtExpel, p->GetType());
        auto *expel = static_cast<SExpelProtocol *>(p);
        ASSERT_EQ(1, expel->NumChangingMembers());
        EXPECT_EQ(target, expel->Entry(0).provider);
        EXPECT_TRUE(expel->Entry(0).isLocal);
        EXPECT_EQ(kSuppFailureExpulsion, expel->Entry(0).reason);
        EXPECT_EQ(r.deactPhase, expel->GetExpelPhase());
        ASSERT_NE(nullptr, expel->GetExpelFlag());
        EXPECT_TRUE(*expel->GetExpelFlag() == "hello");
        EXPECT_EQ(proposer, expel->GetProposer());
        here.group.protocolManager->SetExecutingProtocol(nullptr);
        delete expel;
    }
}

} // namespace
