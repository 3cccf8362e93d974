// The leader's protocol broadcasts at a daemon that is not the leader, delivered by the
// broadcast layer's double from a sending node and read by the group's driver pass, their
// bytes laid out by gswire/supp.py (make_apply_bcast_cases.py): a one-phase step runs once
// with the leader's token and value; a group waiting for priming answers with a dummy vote
// and stays idle, or is primed by a join's membership; a new protocol collides this
// daemon's older sent proposals; a rejection reads only its own sections. A hostile
// broadcast is dropped and counted, and the daemon takes the leader's next one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "apply_bcast_cases.h"
#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;
using Bytes = std::vector<uint8_t>;

constexpr NodeNum kLeader = 2;

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

std::string textOf(const SStateValue *v)
{
    return v == nullptr ? "-" : std::string(reinterpret_cast<const char *>(v->GetBytes()), v->GetSize());
}

// A notification's proposed state value (client field 512), "-" when absent.
std::string proposedIn(const Bytes &b)
{
    for (size_t at = 4 + 28; at + 12 <= b.size();) {
        const uint32_t field = u32(b, at), length = u32(b, at + 4);
        if (field == 512)
            return at + 12 + u32(b, at + 8) <= b.size()
                       ? std::string(reinterpret_cast<const char *>(b.data() + at + 12), u32(b, at + 8))
                       : "bad field";
        at += 8 + length;
    }
    return "-";
}

bool has(const std::string &out, const char *text)
{
    return out.find(text) != std::string::npos;
}

// Group g1 of node 2 (its meta group's leader) and this daemon: primed, with node 2's
// provider 2.3 and this daemon's 1.5; or new to the group, waiting to be primed.
struct OtherDaemon {
    enum Kind { kPrimed, kNeedsPriming };
    explicit OtherDaemon(Kind kind = kPrimed)
        : made("g1", kind == kPrimed ? grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1") : nullptr, {kLeader, kMe}),
          group(*made)
    {
        group.groupLeader = gkFALSE;
        if (kind == kNeedsPriming) {
            group.groupState |= SGroup::kGroupNeedsPriming;
            return;
        }
        remote = made.member(2, 3, 4, 10);
        local = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 4, 4), &group);
        group.AppendRealProvider(local, 1, 1, 0);
        delete group.stateValue;
        group.stateValue = value("old");
    }
    ~OtherDaemon() { grsvtest::releaseMembers(made.get()); }
    // The bytes as the broadcast layer hands them over from sender, then the group's
    // driver pass; the pass's trace.
    std::string deliver(const Bytes &bytes, NodeNum sender = kLeader)
    {
        return grsvtest::deliverFrom(made.meta, bytes, sender, kSupplicantBroadcast);
    }
    SVProtocol *executing() const { return group.protocolManager->GetExecutingProtocol(); }
    std::vector<int> noticeTypes()
    {
        std::vector<int> out;
        for (const Bytes &n : client.notices())
            out.push_back(u16(n, 0));
        return out;
    }

    grsvtest::Client client; // outlives its providers
    grsvtest::TestGroup made;
    SGroup &group;
    SProvider *remote = nullptr;
    SProvider *local = nullptr;
};

// The payloads this daemon handed to the layer, of one length.
int sentOfLength(size_t length)
{
    int n = 0;
    for (const pbs_double::Call &c : pbs_double::calls())
        n += c.container != nullptr && c.container->payloadLength == length ? 1 : 0;
    return n;
}

class ApplyBcasts : public grsvtest::OnThePbsDouble {};

TEST_F(ApplyBcasts, AOnePhaseStateChangeRunsOnceWithTheLeadersTokenAndValue)
{
    OtherDaemon d;
    const std::string out = d.deliver(applycases::kOnePhaseState);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    EXPECT_TRUE(has(out, "GL told us to create a state change protocol!")) << out;
    EXPECT_EQ(nullptr, d.executing());
    EXPECT_EQ(1, d.group.protocolManager->approvedStateChange);
    EXPECT_EQ("abc", textOf(d.group.stateValue));
    // The copy ran with the broadcast's token 7/9: the group takes it.
    EXPECT_EQ(SProtocolToken(7, 9), d.group.protocolToken);
    EXPECT_EQ(std::vector<int>{kSNoTypeApproved}, d.noticeTypes());
    EXPECT_TRUE(d.group.groupState & SGroup::kGroupIdle);
}

TEST_F(ApplyBcasts, AFirstPhaseWithoutMembershipOnANewGroupGetsOneDummyVote)
{
    OtherDaemon d(OtherDaemon::kNeedsPriming);
    const std::string out = d.deliver(applycases::kFirstPhaseState);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    EXPECT_TRUE(has(out, "Protocol first-phase bcast received, but I am not primed.")) << out;
    EXPECT_EQ(1, sentOfLength(kWireVoteFixedBytes)) << out;
    EXPECT_EQ(nullptr, d.executing());
    EXPECT_TRUE(d.group.groupState & SGroup::kGroupIdle);
    EXPECT_FALSE(d.group.groupState & SGroup::kGroupRunningProtocol);
    EXPECT_TRUE(d.group.groupState & SGroup::kGroupNeedsPriming);
    // An approval asks for no vote; nothing is sent.
    pbs_double::reset();
    Bytes approval = applycases::kFirstPhaseState;
    approval[4] = SDaemonMessage::kApprovedBcastMsg;
    d.deliver(approval);
    EXPECT_EQ(0, sentOfLength(kWireVoteFixedBytes));
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped);
}

TEST_F(ApplyBcasts, AJoinsMembershipPrimesANewGroupAndTheJoinRuns)
{
    OtherDaemon d(OtherDaemon::kNeedsPriming);
    const std::string out = d.deliver(applycases::kJoinPriming);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    EXPECT_FALSE(d.group.groupState & SGroup::kGroupNeedsPriming) << out;
    std::vector<std::string> providers;
    for (const SProvider *p : d.group.ProvidersInOrder())
        providers.push_back(std::to_string(p->GetProviderId()->node) + "." +
                            std::to_string(p->GetProviderId()->instance));
    EXPECT_EQ((std::vector<std::string>{"2.3", "4.2"}), providers);
    EXPECT_EQ("st", textOf(d.group.stateValue));
    ASSERT_NE(nullptr, d.group.attributes);
    SVProtocol *join = d.executing();
    ASSERT_NE(nullptr, join) << out;
    EXPECT_EQ(kProtJoin, join->GetType());
    EXPECT_EQ(1, join->NumChangingMembers());
    ASSERT_NE(nullptr, join->GetProposerId());
    EXPECT_EQ(SProviderId(3, 1, 1), *join->GetProposerId());
    // The conditional joiner is the join's until it is approved; here it goes with it.
    const SProviderId joinerId(3, 1, 1);
    SProvider *joiner = static_cast<SJoinProtocol *>(join)->FindJoiner(&joinerId);
    ASSERT_NE(nullptr, joiner);
    d.group.protocolManager->ClearExecutingProtocol();
    d.group.EndedProtocol();
    delete joiner;
}

// A copy completes by its own steps only: a first phase arriving marked completed still
// runs, and its joiner stays the join's (dropped unrun, nothing would delete it).
TEST_F(ApplyBcasts, AJoinArrivingCompletedStillRunsWithItsJoiner)
{
    OtherDaemon d;
    const std::string out = d.deliver(applycases::kJoinArrivedCompleted);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    SVProtocol *join = d.executing();
    ASSERT_NE(nullptr, join) << out;
    EXPECT_EQ(kProtJoin, join->GetType());
    EXPECT_FALSE(join->GetState() & SVProtocol::kPrStatCompleted);
    const SProviderId joinerId(3, 1, 1);
    SProvider *joiner = static_cast<SJoinProtocol *>(join)->FindJoiner(&joinerId);
    ASSERT_NE(nullptr, joiner);
    d.group.protocolManager->ClearExecutingProtocol();
    d.group.EndedProtocol();
    delete joiner;
}

// This daemon's provider 1.5 sent a state change with an older token, 1.6 one with the
// broadcast's: the new protocol ends the first, the second stays sent.
TEST_F(ApplyBcasts, ANewProtocolCollidesTheOlderSentTransients)
{
    OtherDaemon d;
    auto *other = new SProvider(d.client.supplicant, SProviderId(kMe, 6, 1, 4, 4), &d.group);
    d.group.AppendRealProvider(other, 1, 1, 0);
    struct {
        SProvider *proposer;
        SProtocolToken token;
    } sent[] = {{d.local, SProtocolToken(6, 9)}, {other, SProtocolToken(7, 9)}};
    for (const auto &s : sent) {
        auto *p = new SStateProtocol(&s.token, 2, 0, value("mine"), nullptr);
        p->SetGroup(&d.group);
        p->SetProposer(s.proposer);
        d.group.protocolManager->SaveSentProtocol(p);
    }
    ASSERT_EQ(2, d.group.protocolManager->NumSent());
    const std::string out = d.deliver(applycases::kFirstPhaseState);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    EXPECT_TRUE(has(out, "Starting new protocol, collided[1] old protocols.")) << out;
    ASSERT_EQ(1, d.group.protocolManager->NumSent());
    EXPECT_EQ(other, d.group.protocolManager->Sent(0)->GetProposer());
    ASSERT_NE(nullptr, d.executing());
    EXPECT_EQ(d.remote, d.executing()->GetProposer());
}

// Bits 2 and 64: the value is the rejected one, the failure section is not read.
TEST_F(ApplyBcasts, ARejectionAppliesItsStateAndLeavesItsOptionalData)
{
    OtherDaemon d;
    d.deliver(applycases::kFirstPhaseState);
    ASSERT_NE(nullptr, d.executing());
    d.noticeTypes();
    const std::string out = d.deliver(applycases::kRejectedWithFailures);
    EXPECT_EQ(0, d.group.numberSDaemonMsgDropped) << out;
    EXPECT_TRUE(has(out, "Have rejection broadcast, but it contains optional data!")) << out;
    EXPECT_EQ(nullptr, d.executing());
    EXPECT_EQ(1, d.group.protocolManager->rejectedStateChange);
    EXPECT_FALSE(d.remote->IsMemberFailed());
    EXPECT_EQ("old", textOf(d.group.stateValue));
    const auto notices = d.client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeRejected, u16(notices[0], 0));
    EXPECT_EQ("xyz", proposedIn(notices[0]));
}

// Each is traced as an error and counted; a copy it made is gone, one running before it
// stays; the leader's next broadcast runs.
TEST_F(ApplyBcasts, AHostileBroadcastIsDroppedAndTheDaemonGoesOn)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        NodeNum sender;
        bool copyRunning; // a first phase ran before it
        const char *trace;
    } rows[] = {
        {"from node 3, which does not lead", applycases::kFromNode3, 3, false, "does not lead the meta group"},
        {"an attribute block cut at 100 bytes", applycases::kJoinCutAt100, kLeader, false,
         "Protocol broadcast (membership) does not read: dropped."},
        {"a further phase with membership", applycases::kFurtherMembership, kLeader, true,
         "Badly formatted continuing protocol broadcast!"},
        {"a further phase with a source state", applycases::kFurtherSourceState, kLeader, true,
         "Badly formatted continuing protocol broadcast!"},
        {"a further phase with an expel", applycases::kFurtherExpel, kLeader, true,
         "Badly formatted continuing protocol broadcast!"},
        {"a further phase with a leave", applycases::kFurtherLeave, kLeader, true,
         "Badly formatted continuing protocol broadcast!"},
        {"a further phase with failures", applycases::kFurtherFailures, kLeader, true,
         "Badly formatted continuing protocol broadcast!"},
        {"a merge", applycases::kMergeRequest, kLeader, false, "Cannot yet handle merge protocol requests."},
        {"a cast-out", applycases::kCastOutRequest, kLeader, false, "Cannot yet handle merge protocol requests."},
        {"a subscription", applycases::kSubscribeRequest, kLeader, false, "Cannot yet handle merge protocol requests."},
        {"a first phase while one runs", applycases::kFirstPhaseState, kLeader, true,
         "First protocol broadcast while a protocol executes: dropped."},
        {"a local proposer that proposed nothing", applycases::kLocalProposerWithoutProposal, kLeader, false,
         "local proposer without a local protocol"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        OtherDaemon d;
        if (r.copyRunning)
            d.deliver(applycases::kFirstPhaseState);
        SVProtocol *before = d.executing();
        ASSERT_EQ(r.copyRunning, before != nullptr);
        const std::string out = d.deliver(r.bytes, r.sender);
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(1, d.group.numberSDaemonMsgDropped);
        EXPECT_EQ(before, d.executing());
        EXPECT_EQ("old", textOf(d.group.stateValue));
        EXPECT_FALSE(d.remote->IsMemberFailed());
        if (r.copyRunning)
            continue;
        d.deliver(applycases::kOnePhaseState);
        EXPECT_EQ(1, d.group.protocolManager->approvedStateChange);
        EXPECT_EQ("abc", textOf(d.group.stateValue));
    }
}

} // namespace
