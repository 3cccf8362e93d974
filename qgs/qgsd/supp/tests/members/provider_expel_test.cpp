// An expelled provider's side of its expel, phase by phase: what its daemon votes for it
// (continue before the script's phase, the script's outcome after it, approve in a
// two-phase expel without a script), when the script runs and which notices its client
// sees; an expel from the leader naming a back-level provider of this daemon, laid out
// by gswire/supp.py (make_provider_expel_cases.py), is answered as one without a script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_wire.h>
#include <grsv_expel_protocol.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_notice.h>
#include <grsv_supp_names.h>
#include <grsv_vote.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_deact_test.h"
#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "provider_expel_cases.h"

namespace {

using grsvtest::kMe;
using V = SVote::ESuppVoteValue;

bool has(const std::string &out, const char *text)
{
    return out.find(text) != std::string::npos;
}

// An expel that records the votes its daemon registers for its targets (a failure vote
// as its first failing value).
class RecordingExpel : public SExpelProtocol {
public:
    using SExpelProtocol::SExpelProtocol;
    void RegisterVoteValue(const SVote &v) override
    {
        votes.push_back(v.FailuresIncluded() ? v.FailingReasons()[0] : v.GetVoteResult());
    }
    std::vector<int> votes;
};

class ProviderExpel : public grsvtest::OnThePbsDouble {};

// Each phase's notice handed to the expelled provider as its expel protocol hands it: the
// votes its daemon gave for it after each phase, and whether the script ran. The script's
// end is stood in for by its recorded outcome (-1: still running when the next phase
// comes).
TEST_F(ProviderExpel, EachPhaseIsAnsweredForTheExpelledProvider)
{
    // An n-phase expel (two phases asked for) runs phase after phase until its votes
    // settle it: three are driven here.
    struct Row {
        const char *why;
        uint16_t deactPhase;
        int outcome; // the script's result once it ran
        std::vector<std::vector<int>> votes; // after phase 1, 2, 3
        int scriptPhase;                     // 0: never ran
    };
    const Row rows[] = {
        {"no script: approve for it", 0, -1, {{V::kSuppVoteApprove}, {V::kSuppVoteApprove}, {V::kSuppVoteApprove}}, 0},
        {"script in phase 2, still running in phase 3", 2, -1,
         {{V::kSuppVoteContinue}, {}, {V::kSuppVoteDeactTimeLimit}}, 2},
        {"script in phase 2, exit 0", 2, SProvider::EDeactResultSuccessful,
         {{V::kSuppVoteContinue}, {}, {V::kSuppVoteApprove}}, 2},
        {"script in phase 2, bad exit", 2, SProvider::EDeactResultBadExitCode,
         {{V::kSuppVoteContinue}, {}, {V::kSuppVoteDeactBadExit}}, 2},
        {"script in phase 2, timed out", 2, SProvider::EDeactResultTimedOut,
         {{V::kSuppVoteContinue}, {}, {V::kSuppVoteDeactTimeLimit}}, 2},
        {"script in phase 1", 1, SProvider::EDeactResultSuccessful,
         {{}, {V::kSuppVoteApprove}, {V::kSuppVoteApprove}}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe});
        grsvtest::Client targetClient(0, "/bin/true");
        auto *target = new SProvider(targetClient.supplicant, SProviderId(kMe, 6, 1, 4, 4), &g.group);
        g.group.AppendRealProvider(target, 1, 1, 0);
        auto *expel = new RecordingExpel(g.group.protocolToken, 2, 5, r.deactPhase, 1,
                                         new SProviderId[1]{{kMe, 6, 0}}, new STSuppNames("hello"), nullptr);
        expel->SetProposer(g.local);
        expel->SetGroup(&g.group);
        ASSERT_TRUE(expel->IsProtocolValid());
        target->YouAreBeingExpelled(r.deactPhase);
        EXPECT_EQ(r.deactPhase != 0 ? SProvider::EDeactResultNotDone : SProvider::EDeactResultSuccessful,
                  target->deactivateScriptResult);
        target->SetVotingProtocol(expel);
        for (uint16_t phase = 1; phase <= 3; ++phase) {
            SCOPED_TRACE(phase);
            expel->SetThisPhase(phase);
            expel->votes.clear();
            SSuppNotice notice(expel, SSuppNotice::kSNoTypeNPhase, SSuppNotice::kSReqTypeExpel);
            const std::string out = grsvtest::traced([&] {
                target->DeactivateTheProvider(&notice, expel);
                DelayedJob::dispatchAll();
            });
            EXPECT_EQ(phase == r.scriptPhase, has(out, "Preparing to fork deactivate script [/bin/true]")) << out;
            if (phase == r.scriptPhase && r.outcome >= 0)
                target->deactivateScriptResult = r.outcome;
            EXPECT_EQ(r.votes[phase - 1], expel->votes);
            EXPECT_EQ(phase == 3 && r.scriptPhase == 2 && r.outcome < 0, has(out, "Deactivate script still outstanding!"))
                << out;
        }
        EXPECT_TRUE(targetClient.notices().empty()) << "a phase's notice is answered by its daemon";
        target->SetVotingProtocol(nullptr);
        delete expel;
    }
    // The scripts' ends are never reaped here: each deleted provider left an ender of its
    // script's group behind, which runs out now rather than at exit.
    deacttest::drain_jobs(grsvtest::kNoon);
}

// The two-phase expel without a script on its leader, from the request on: the daemon
// approves on the target's behalf, so the proposer's approve ends it, and the target's
// client hears only the final notice.
TEST_F(ProviderExpel, ATwoPhaseExpelWithoutScriptReachesItsClientOnlyAtTheEnd)
{
    grsvtest::LedGroup g({kMe});
    grsvtest::Client targetClient;
    auto *target = new SProvider(targetClient.supplicant, SProviderId(kMe, 6, 1, 4, 4), &g.group);
    g.group.AppendRealProvider(target, 1, 1, 0);
    ASSERT_EQ(0, SubmitClientExpel(g.local, {{kMe, 6}}, 2, 5, 0, ""));
    std::string out = grsvtest::traced([&] {
        g.group.protocolManager->SendToGL();
        g.group.ExecutePendingProtocols();
        DelayedJob::dispatchAll();
    });
    auto *expel = static_cast<SExpelProtocol *>(g.group.protocolManager->GetExecutingProtocol());
    ASSERT_NE(nullptr, expel) << out;
    EXPECT_EQ(1, expel->GetThisPhase());
    EXPECT_TRUE(has(out, "No deactivate script to be executed during this expel protocol.")) << out;
    EXPECT_EQ(1, expel->localVotesNeeded) << "only the proposer's vote is still owed";
    EXPECT_TRUE(targetClient.notices().empty());
    out = grsvtest::traced([&] {
        expel->RegisterVoteValue(g.local, SVote::kSuppVoteApprove, nullptr, nullptr);
        g.group.ExecutePendingProtocols();
        DelayedJob::dispatchAll();
    });
    EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol()) << out;
    const SProviderId gone(kMe, 6, 0);
    EXPECT_EQ(nullptr, g.group.FindProvider(&gone));
    const auto told = targetClient.notices();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(SSuppNotice::kSNoTypeApproved, grsvtest::u16(told[0], 0));
}

// The leader's expel names this daemon's provider of client level 1, which no request of
// this daemon could name: whatever deactivate phase it asks for, the provider is answered
// as without a script, the breach traced, and the daemon runs on.
TEST_F(ProviderExpel, ALeadersExpelOfABackLevelProviderIsAnsweredWithoutAScript)
{
    struct Row {
        const char *why;
        const std::vector<uint8_t> &bytes;
    };
    const Row rows[] = {
        {"script in phase 1", expelcases::kBackLevelScriptInPhase1},
        {"script in phase 2", expelcases::kBackLevelScriptInPhase2},
        {"no script", expelcases::kBackLevelNoScript},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        grsvtest::Client client(0, "/bin/true");
        grsvtest::TestGroup made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {2, kMe});
        SGroup &group = *made;
        group.groupLeader = gkFALSE;
        made.member(2, 3, 4, 10);
        auto *target = new SProvider(client.supplicant, SProviderId(kMe, 5, 2, 1, 10), &group);
        group.AppendRealProvider(target, 1, 1, 0);
        const std::string out = grsvtest::deliverFrom(made.meta, r.bytes, 2, kSupplicantBroadcast);
        EXPECT_EQ(0, group.numberSDaemonMsgDropped) << out;
        EXPECT_TRUE(has(out, "Attempting to deactivate back-level provider!")) << out;
        EXPECT_FALSE(has(out, "Preparing to fork deactivate script")) << out;
        EXPECT_TRUE(target->IsMemberBeingExpelled());
        EXPECT_TRUE(client.notices().empty());
        // Its daemon's approve went to the leader as this daemon's vote.
        int votes = 0;
        for (const pbs_double::Call &c : pbs_double::calls())
            votes += c.container != nullptr && c.container->payloadLength == kWireVoteFixedBytes ? 1 : 0;
        EXPECT_EQ(1, votes) << out;
        grsvtest::releaseMembers(made.get());
    }
}

} // namespace
