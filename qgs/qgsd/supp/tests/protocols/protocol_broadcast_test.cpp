// The protocol base's broadcasts and notifications at the group's leader, over the
// broadcast layer's double: a state change's phases as the other daemons read them
// (the containers decoded by gswire/supp.py) and as the local client and subscriber
// hear them; the broadcast type and sections of every state, the rejection that
// leaves its values behind for a back-level provider or daemon, the time-out section;
// the notification's fields and what-changed bits of every state; the guards.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_decode_bcast.h"
#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;

// A state change as the base runs it, its value fields open to the cases.
struct Change : SVProtocol {
    explicit Change(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
    std::vector<uint8_t> Built() const { return grsvtest::bytesOf(daemonMessage); }
    using SVProtocol::haveStateValue;
    using SVProtocol::newStateValue;
    using SVProtocol::suppNotice;
};

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

std::string hexOf(const std::string &text)
{
    std::string out;
    char two[3];
    for (unsigned char c : text) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string decoded(const std::vector<uint8_t> &bytes)
{
    return grsvtest::decodedBcast(bytes);
}

struct Sent {
    std::vector<uint8_t> bytes;
    int flag;
};

// The broadcasts handed to the layer since the last reset.
std::vector<Sent> broadcasts()
{
    std::vector<Sent> out;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_broadcast" && c.container != nullptr)
            out.push_back({std::vector<uint8_t>(c.container->PayloadAddr(),
                                                c.container->PayloadAddr() + c.container->payloadLength),
                           c.flag});
    return out;
}

constexpr uint32_t kBaseFields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField |
                                 kSuppNoticeProposingProviderField | kSuppNoticeWhatsChangedField;

class ProtocolBroadcast : public grsvtest::OnThePbsDouble {};

// A two-phase change on a group of two daemons: the first phase goes out sticky with
// the value, the local provider hears of the proposal and the subscriber nothing; the
// approval goes out plain and reaches both, the value now the group's.
TEST_F(ProtocolBroadcast, AStateChangeReachesTheDaemonsTheProviderAndTheSubscriber)
{
    grsvtest::LedGroup g({kMe, 2});
    g.addRemote(2, 3, 5);
    auto *subscriber = new SSubscriber(kMe, 9);
    subscriber->AddToGroup(&g.group);
    Change p(&g.group);
    p.SetNumPhases(2);
    p.SetPropStateValue(value("next"));
    p.OrState(SVProtocol::kPrStatExecuting);
    grsvtest::traced([&] { p.Execute(); });
    std::vector<Sent> sent = broadcasts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("type=14 phases=2 phase=1 contents=2 proposed=" + hexOf("next") + " pbm=- source=- announced=-",
              decoded(sent[0].bytes));
    EXPECT_EQ(kResponseRequired, sent[0].flag) << "a phase that asks for votes is sticky";

    // The broadcast went out (the meta group busy until the answers): the group runs the
    // protocol's post-broadcast step.
    grsvtest::traced([&] {
        pbs_double::fire_sent(g.made.meta);
        pbs_double::fire_ack(g.made.meta);
        p.Execute();
    });
    auto notices = g.client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeNPhase, u16(notices[0], 0));
    EXPECT_EQ(kBaseFields | kSuppNoticeProposedGroupStateField, u32(notices[0], 24));
    EXPECT_EQ(uint32_t(GR_SV_PROPOSED_STATE_VALUE), grsvtest::whatChanged(notices[0]));
    EXPECT_EQ(0, grsvtest::noticesTaken(subscriber)) << "subscribers see decided steps only";
    EXPECT_EQ(&p, g.local->GetVotingProtocol()) << "the local provider votes on the phase";

    // The votes are in (the tally's part): approved.
    pbs_double::reset();
    p.AndState(~uint32_t(SVProtocol::kPrStatExecutingNeedsVotes));
    grsvtest::traced([&] { p.Approved(); });
    sent = broadcasts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("type=16 phases=2 phase=1 contents=2 proposed=" + hexOf("next") + " pbm=- source=- announced=-",
              decoded(sent[0].bytes));
    EXPECT_EQ(kNoAck, sent[0].flag) << "a decision is not sticky";
    grsvtest::traced([&] {
        pbs_double::fire_sent(g.made.meta);
        p.Execute();
    });
    notices = g.client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeApproved, u16(notices[0], 0));
    EXPECT_EQ(kBaseFields | kSuppNoticeProposedGroupStateField | kSuppNoticeCurrentGroupStateField,
              u32(notices[0], 24));
    EXPECT_EQ(uint32_t(GR_SV_PROPOSED_STATE_VALUE | GR_SV_UPDATED_STATE_VALUE), grsvtest::whatChanged(notices[0]));
    EXPECT_EQ(1, grsvtest::noticesTaken(subscriber));
    EXPECT_EQ(4, g.group.GetCurrStateSize());
    EXPECT_EQ(nullptr, g.local->GetVotingProtocol()) << "the decided protocol is no provider's to vote on";
}

// The type and sections of each step's broadcast: a rejection carries the proposed value
// and message only when every provider reads them at client level 5 and the daemons run
// level 5 or above, and never the source state.
TEST_F(ProtocolBroadcast, TheTypeAndSectionsFollowTheState)
{
    struct Row {
        const char *what;
        uint32_t state;
        uint16_t phases, phase;
        bool pbm, source;
        uint8_t remoteLevel;
        CodeLevel::ECodeLevel codeLevel;
        const char *expected;
    } rows[] = {
        {"first phase", SVProtocol::kPrStatContinuing, 2, 1, false, false, 5, CodeLevel::kCurrentLevel,
         "type=14 phases=2 phase=1 contents=2 proposed=6e657874 pbm=- source=- announced=-"},
        {"further phase with a message", SVProtocol::kPrStatContinuing, 2, 2, true, false, 5,
         CodeLevel::kCurrentLevel, "type=15 phases=2 phase=2 contents=6 proposed=6e657874 pbm=6d7367 source=- announced=-"},
        {"one-phase approval", SVProtocol::kPrStatApproved, 1, 1, false, false, 5, CodeLevel::kCurrentLevel,
         "type=18 phases=1 phase=1 contents=2 proposed=6e657874 pbm=- source=- announced=-"},
        {"N-phase approval with a source state", SVProtocol::kPrStatApproved | SVProtocol::kPrStatContinuing, 2, 2,
         false, true, 5, CodeLevel::kCurrentLevel,
         "type=16 phases=2 phase=2 contents=10 proposed=6e657874 pbm=- source=737263 announced=-"},
        {"rejection, a provider at client level 4", SVProtocol::kPrStatRejected, 2, 1, true, true, 4,
         CodeLevel::kCurrentLevel, "type=17 phases=2 phase=1 contents=0 proposed=- pbm=- source=- announced=-"},
        {"rejection, every provider at level 5", SVProtocol::kPrStatRejected, 2, 1, true, true, 5,
         CodeLevel::kCurrentLevel, "type=17 phases=2 phase=1 contents=6 proposed=6e657874 pbm=6d7367 source=- announced=-"},
        {"rejection, the daemons at code level 4", SVProtocol::kPrStatRejected, 2, 1, true, false, 5,
         CodeLevel::kDallowin, "type=17 phases=2 phase=1 contents=0 proposed=- pbm=- source=- announced=-"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2});
        g->groupLeader = gkTRUE;
        g.member(kMe, 5, 5);
        g.member(2, 3, r.remoteLevel);
        const CodeLevel::ECodeLevel saved = gCodeLevel.GetCodeLevel();
        gCodeLevel.SetCodeLevel(r.codeLevel, 0, nullptr);
        Change p(g.get());
        p.SetNumPhases(r.phases);
        p.SetThisPhase(r.phase);
        p.SetPropStateValue(value("next"));
        if (r.pbm)
            p.SetPBM(value("msg"));
        if (r.source)
            p.SetSourceStateValue(value("src"));
        p.SetState(r.state);
        ASSERT_GT(p.BuildBroadcast(), 0);
        EXPECT_EQ(r.expected, decoded(p.Built()));
        // A broadcast built again replaces the first.
        ASSERT_GT(p.BuildBroadcast(), 0);
        gCodeLevel.SetCodeLevel(saved, 0, nullptr);
    }
}

// The providers that missed the time limit since the last broadcast travel in their own
// section; with none the section is left out.
TEST_F(ProtocolBroadcast, NewTimeOutMembersAddTheAnnouncementSection)
{
    for (int late : {2, 0}) {
        SCOPED_TRACE(late);
        grsvtest::LedGroup g({kMe, 2});
        Change p(&g.group);
        p.SetNumPhases(2);
        p.SetThisPhase(2);
        p.SetState(SVProtocol::kPrStatContinuing);
        auto *announcement = new SAnnouncementProtocol(&g.group, nullptr);
        for (uint16_t i = 0; i < late; ++i) {
            const SProviderId id(2, static_cast<uint16_t>(7 + i), 1);
            announcement->AppendChangingMember(&id, kSuppFailureTimeLimit);
        }
        p.SetTimeOutProtocol(announcement);
        ASSERT_GT(p.BuildBroadcast(), 0);
        EXPECT_EQ(late > 0 ? "type=15 phases=2 phase=2 contents=128 proposed=- pbm=- source=- announced=2.7,2.8"
                           : "type=15 phases=2 phase=2 contents=0 proposed=- pbm=- source=- announced=-",
                  decoded(p.Built()));
    }
}

// The notification of each state: its type, fields and what-changed bits.
TEST_F(ProtocolBroadcast, TheNotificationFollowsTheStateAndTheValues)
{
    enum Value { kNone, kProposed, kOngoing };
    struct Row {
        const char *what;
        uint32_t state;
        Value stateValue;
        bool pbm, source;
        int type;
        uint32_t fields, changed;
    } rows[] = {
        {"proposed value, continuing", SVProtocol::kPrStatContinuing, kProposed, false, false, kSNoTypeNPhase,
         kBaseFields | kSuppNoticeProposedGroupStateField, GR_SV_PROPOSED_STATE_VALUE},
        {"ongoing value, continuing", SVProtocol::kPrStatContinuing, kOngoing, false, false, kSNoTypeNPhase,
         kBaseFields, GR_SV_ONGOING_STATE_VALUE},
        {"ongoing value, approved", SVProtocol::kPrStatApproved, kOngoing, false, false, kSNoTypeApproved,
         kBaseFields | kSuppNoticeCurrentGroupStateField, GR_SV_UPDATED_STATE_VALUE},
        {"message and source, approved", SVProtocol::kPrStatApproved, kNone, true, true, kSNoTypeApproved,
         kBaseFields | kSuppNoticeProviderMessageField | kSuppNoticeSourceGroupStateField,
         GR_SV_UPDATED_PROVIDER_MESSAGE | GR_SV_REFLECTED_SOURCE_STATE_VALUE},
        {"proposed value, rejected", SVProtocol::kPrStatRejected, kProposed, false, false, kSNoTypeRejected,
         kBaseFields | kSuppNoticeProposedGroupStateField, GR_SV_PROPOSED_STATE_VALUE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        grsvtest::LedGroup g({kMe});
        Change p(&g.group);
        p.SetNumPhases(2);
        if (r.stateValue != kNone)
            p.SetPropStateValue(value("next"));
        if (r.stateValue == kOngoing)
            p.newStateValue = gkFALSE;
        if (r.pbm)
            p.SetPBM(value("msg"));
        if (r.source)
            p.SetSourceStateValue(value("src"));
        p.SetState(r.state);
        ASSERT_GT(p.BuildNotification(), 0);
        // Built twice, the second replaces the first.
        const int length = p.BuildNotification();
        p.SendLocalNotification();
        const auto notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(static_cast<size_t>(length), notices[0].size());
        EXPECT_EQ(r.type, u16(notices[0], 0));
        EXPECT_EQ(r.fields, u32(notices[0], 24));
        EXPECT_EQ(r.changed, grsvtest::whatChanged(notices[0]));
        EXPECT_EQ(uint32_t(kSReqTypeStateChange), u32(notices[0], 12));
    }
}

// The section writers of the values: each value counted in the width asked, nothing for
// a value not held.
TEST_F(ProtocolBroadcast, TheValueWritersCountInTheWidthAsked)
{
    grsvtest::LedGroup g({kMe});
    Change p(&g.group);
    uint8_t buf[16] = {};
    EXPECT_EQ(buf, p.FillPropStateInfo(4, buf)) << "no value held";
    EXPECT_EQ(buf, p.FillPBMInfo(4, buf));
    EXPECT_EQ(buf, p.FillSourceStateInfo(4, buf));
    p.SetPropStateValue(value("next"));
    EXPECT_EQ(buf + 4 + 4, p.FillPropStateInfo(4, buf));
    EXPECT_EQ(4u, u32(std::vector<uint8_t>(buf, buf + 8), 0));
    EXPECT_EQ(0, memcmp(buf + 4, "next", 4));
    p.SetPBM(value("msg"));
    EXPECT_EQ(buf + 2 + 3, p.FillPBMInfo(2, buf));
    EXPECT_EQ(3, u16(std::vector<uint8_t>(buf, buf + 2), 0));
    EXPECT_EQ(buf, p.FillAnnouncementInfo(1, 4, buf, gkTRUE)) << "no time-out announcement";
}

// What no conforming daemon asks of the base stops the daemon with its text.
TEST_F(ProtocolBroadcast, TheGuardsStopTheDaemon)
{
    struct Row {
        const char *what;
        void (*run)(Change &p, SGroup &g);
        const char *text;
    } rows[] = {
        {"a broadcast off the leader",
         [](Change &p, SGroup &g) {
             g.groupLeader = gkFALSE;
             p.SetState(SVProtocol::kPrStatContinuing);
             p.SendProtocolBroadcast();
         },
         "Non-GL node trying to build a broadcast\\?!\\?(.|\n)*Failed assertion: myGroup->groupLeader"},
        {"a rejected one-phase protocol",
         [](Change &p, SGroup &) {
             p.SetNumPhases(1);
             p.SetState(SVProtocol::kPrStatRejected);
             p.BuildBroadcast();
         },
         "Trying to build broadcast for rejected 1-phase protocol!(.|\n)*GR_SV_1_PHASE != numPhases"},
        {"a protocol in no step",
         [](Change &p, SGroup &) {
             p.SetState(SVProtocol::kPrStatExecuting);
             p.BuildNotification();
         },
         "Bad protocol state trying to generate notifications!(.|\n)*gkTRUE == gkFALSE"},
        {"the base's changing providers",
         [](Change &p, SGroup &) {
             uint8_t buf[8];
             p.FillChangingProviders(1, 4, buf, gkTRUE);
         },
         "In base SVProtocol::FillChangingProviders!  Should not be here\\."},
        {"the base's leave block", [](Change &p, SGroup &) { p.FillLeaveInfo(1, nullptr); },
         "In base SVProtocol::FillLeaveInfo for notifications!  Not good\\."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::LedGroup g({kMe, 2});
                Change p(&g.group);
                p.SetNumPhases(2);
                r.run(p, g.group);
            },
            r.text);
    }
}

} // namespace
