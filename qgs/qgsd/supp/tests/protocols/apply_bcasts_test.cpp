// The leader's protocol broadcasts at a daemon that is not the leader, delivered by the
// broadcast layer's double from a sending node and read by the group's driver pass, their
// bytes laid out by gswire/supp.py (make_apply_bcast_cases.py): a one-phase step runs once
// with the leader's token and value; a group waiting for priming answers with a dummy vote
// and stays idle, or is primed by a join's membership; a new protocol collides this
// daemon's older sent proposals; a rejection reads only its own sections. A hostile
// broadcast is dropped and counted, and the daemon takes the leader's next one; one whose
// state its step does not have is refused before anything is taken, logged at most once
// a minute on the settable clock, and the leader's leave after it is taken over, as is
// one after a step this daemon dropped.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_current_time.h>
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
#include "grsv_ns_fixture_test.h"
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
// This daemon the name server of its domain too, which a new group leader tells.
class ApplyBcastsThenTakeOver : public grsvtest::OnANameServer {};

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
    d.deliver(applycases::kApprovedState);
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
        {"a join naming no joiner", applycases::kJoinWithoutJoiner, kLeader, false,
         "Join broadcast without a joiner: dropped."},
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

// The leader leaves as the meta group tells it (its node deleted, this daemon the next in
// the list), and the driver pass reads it: this daemon leads. The pass's trace.
std::string leaderLeaves(OtherDaemon &d)
{
    grsvtest::dropEntry(d.made.meta, kLeader);
    return grsvtest::traced([&] {
        d.group.MetaGroupDeleteDone(kLeader);
        d.group.WeAreGroupLeader();
        DelayedJob::dispatchAll();
    });
}

// The group's protocols run at this daemon, now its leader: node 2's provider fails with
// its node (this daemon's provider approving its phase), then this daemon's provider
// changes the state value in one phase.
void nextProtocolsRun(OtherDaemon &d)
{
    const std::string out = grsvtest::traced([&] {
        DelayedJob::dispatchAll();
        SVProtocol *failure = d.executing();
        ASSERT_NE(nullptr, failure);
        ASSERT_EQ(kProtFailureLeave, failure->GetType());
        failure->RegisterVoteValue(d.local, SVote::kSuppVoteApprove, nullptr, nullptr);
        DelayedJob::dispatchAll();
        ASSERT_EQ(0, SubmitClientStateChange(d.local, 1, 0, reinterpret_cast<const uint8_t *>("new"), 3));
        DelayedJob::dispatchAll();
    });
    EXPECT_EQ(nullptr, d.executing()) << out;
    EXPECT_EQ(1, d.group.protocolManager->approvedFailures) << out;
    EXPECT_EQ(1, d.group.protocolManager->approvedStateChange) << out;
    EXPECT_EQ("new", textOf(d.group.stateValue));
    EXPECT_TRUE(d.group.groupState & SGroup::kGroupIdle);
}

// A first-phase join whose state is Submitted, neither decided nor continuing, then the
// leader's leave: the broadcast is refused where it is read and counted, no copy is made;
// this daemon takes the lead, stays up and runs the group's next protocols.
TEST_F(ApplyBcastsThenTakeOver, ASubmittedStepIsRefusedAndTheLeadersLeaveTakenOver)
{
    OtherDaemon d;
    const std::string out = d.deliver(applycases::kJoinSubmitted);
    EXPECT_TRUE(has(out, "Protocol broadcast with a state [0x2] its step does not have: dropped")) << out;
    EXPECT_FALSE(has(out, "GL told us to create a join protocol!")) << out;
    EXPECT_EQ(1, d.group.numberSDaemonMsgDropped);
    EXPECT_EQ(nullptr, d.executing());
    EXPECT_TRUE(d.group.groupState & SGroup::kGroupIdle);
    const std::string pass = leaderLeaves(d);
    EXPECT_TRUE(has(pass, "Handling our worst nightmare - we are become GroupLeader.")) << pass;
    EXPECT_EQ(gkTRUE, d.group.groupLeader);
    nextProtocolsRun(d);
}

// Each state its step does not have is refused before anything of the broadcast is taken
// (a copy running stays as it was) and counted; an error line, a failure record, is
// written at most once a minute and names the refusals since the one before.
TEST_F(ApplyBcasts, AStateItsStepDoesNotHaveIsRefusedAndLoggedOnceAMinute)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        bool copyRunning;
    } rows[] = {
        {"a first phase submitted", applycases::kJoinSubmitted, false},
        {"a first phase approved", applycases::kFirstPhaseApproved, false},
        {"a one-phase step continuing", applycases::kOnePhaseContinuing, false},
        {"a further phase submitted", applycases::kFurtherSubmitted, true},
        {"a further phase rejected", applycases::kFurtherRejected, true},
        {"an approval rejected too", applycases::kApprovalRejected, true},
        {"a rejection continuing", applycases::kRejectionContinuing, true},
    };
    const char *const logged = "its step does not have: dropped (";
    uint32_t at = grsvtest::kNoon + 3600; // a minute past any refusal before
    grsv_set_current_time(TimeClass(at, 0));
    int lines = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        OtherDaemon d;
        if (r.copyRunning)
            d.deliver(applycases::kFirstPhaseState);
        d.noticeTypes(); // the first phase's
        SVProtocol *before = d.executing();
        ASSERT_EQ(r.copyRunning, before != nullptr);
        const uint32_t state = before != nullptr ? before->GetState() : 0;
        const std::string out = d.deliver(r.bytes);
        EXPECT_TRUE(has(out, "its step does not have: dropped")) << out;
        lines += has(out, logged) ? 1 : 0;
        EXPECT_EQ(1, d.group.numberSDaemonMsgDropped);
        EXPECT_EQ(before, d.executing());
        if (before != nullptr) {
            EXPECT_EQ(state, before->GetState());
        }
        EXPECT_EQ("old", textOf(d.group.stateValue));
        EXPECT_TRUE(d.noticeTypes().empty());
        grsv_set_current_time(TimeClass(++at, 0));
    }
    EXPECT_EQ(1, lines) << "one line in the minute";
    // A minute after the line, the next refusal writes one again, with the count between.
    grsv_set_current_time(TimeClass(grsvtest::kNoon + 3600 + 60, 0));
    OtherDaemon d;
    const std::string out = d.deliver(applycases::kJoinSubmitted);
    EXPECT_TRUE(has(out, "dropped (6 more since the last such line; the next waits a minute).")) << out;
}

// A copy whose last step was dropped here (a state no step has, as this daemon's own
// fault might leave it now that no broadcast brings one) when this daemon takes the lead:
// the copy is ended, not run as the leader's step; a join's joiner goes with it; the
// group runs its next protocols.
TEST_F(ApplyBcastsThenTakeOver, ACopyWhoseStepWasDroppedIsNotRunByTheNewLeader)
{
    struct Row {
        const char *why;
        const Bytes &first;
    } rows[] = {
        {"a state change", applycases::kFirstPhaseState},
        {"a join with its joiner", applycases::kJoinArrivedCompleted},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        OtherDaemon d;
        d.deliver(r.first);
        SVProtocol *copy = d.executing();
        ASSERT_NE(nullptr, copy);
        copy->SetState(SVProtocol::kPrStatSubmitted | SVProtocol::kPrStatExecutingPostBroadcast);
        const std::string dropped = grsvtest::traced([&] { d.group.protocolManager->ExecuteCurrent(); });
        EXPECT_TRUE(has(dropped, "Protocol post-broadcast not approved/rejected/continuing??")) << dropped;
        ASSERT_EQ(copy, d.executing()) << "the step dropped, the copy stays";
        const int droppedBefore = d.group.numberDroppedProtocols;
        const std::string pass = leaderLeaves(d);
        EXPECT_TRUE(has(pass, "whose last step was dropped here: it ends, not run.")) << pass;
        EXPECT_EQ(droppedBefore + 1, d.group.numberDroppedProtocols);
        EXPECT_EQ(gkTRUE, d.group.groupLeader);
        nextProtocolsRun(d);
    }
}

} // namespace
