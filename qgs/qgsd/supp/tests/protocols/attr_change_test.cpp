// The attribute change on a group led by this daemon: each refusal reaches the client as
// a delayed error, over a real socket, before anything runs; an approved change gives
// every later reader the new set under the group's own names; a rejected one leaves the
// old set; each notification's type and what-changed bits follow the phase and outcome.
// The expected client codes and bits are the client library's, written out by hand.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include <grsv_change_attr_protocol.h>
#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::u16;
using grsvtest::u32;
using grsvtest::whatChanged;

constexpr NodeNum kMe = 1;


// A group of this daemon alone, led here, with one local provider of a client.
using grsvtest::LedGroup;
using grsvtest::attributesOf;

class AttrChange : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
    }
    void TearDown() override { gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr); }
};

TEST_F(AttrChange, EachRefusalIsTheClientsDelayedErrorInCheckOrder)
{
    struct Row {
        const char *why;
        const char *source;     // the group's source group
        std::function<void(LedGroup &)> arrange;
        Boolean validSrcRef;
        const char *askedSource; // the request's source group name
        int code;                // gr_sv_rc_t; 0 accepted
        const char *trace;
    } rows[] = {
        {"a provider at client level 3", nullptr, [](LedGroup &g) { g.addRemote(2, 7, 3); }, 1, nullptr,
         GR_SV_BACKLEVEL_PROVIDERS, "error with  [Backlevel providers for protocol]"},
        {"back-level providers are checked before the code level", nullptr,
         [](LedGroup &g) {
             g.addRemote(2, 7, 3);
             gCodeLevel.SetCodeLevel(CodeLevel::kCorvex2, TRACE_FYI.level, nullptr);
         },
         1, nullptr, GR_SV_BACKLEVEL_PROVIDERS, "error with  [Backlevel providers for protocol]"},
        {"this daemon below code level 4", nullptr,
         [](LedGroup &) { gCodeLevel.SetCodeLevel(CodeLevel::kCorvex2, TRACE_FYI.level, nullptr); }, 1, nullptr,
         GR_SV_NOT_SUPPORTED, "SChangeAttrProtocol is not supported in CodeLevel"},
        {"a target group without valid source-reflection phases", "src1", nullptr, 0, "src1",
         GR_SV_BAD_GROUP_ATTRIBUTES, "error with  [Mismatched attributes]"},
        {"a target group with them", "src1", nullptr, 1, "src1", 0, nullptr},
        {"a named source in an ordinary group is dropped, not refused", nullptr, nullptr, 0, "elsewhere", 0, nullptr},
        {"all providers at level 4", nullptr, [](LedGroup &g) { g.addRemote(2, 7, 4); }, 1, nullptr, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
        LedGroup g({kMe}, r.source);
        if (r.arrange)
            r.arrange(g);
        int rc = -1;
        const std::string out = grsvtest::traced([&] {
            rc = SubmitClientAttributeChange(g.local, 1, 0, r.validSrcRef,
                                             attributesOf(GR_SV_BATCH_LEAVES, 1, "g1", r.askedSource));
        });
        EXPECT_EQ(r.code, rc);
        const auto notices = g.client.notices();
        if (r.code != 0) {
            EXPECT_NE(std::string::npos, out.find(r.trace)) << out;
            ASSERT_EQ(1u, notices.size());
            EXPECT_EQ(kSNoTypeDelayedError, u16(notices[0], 0));
            EXPECT_EQ(uint32_t(kSReqTypeAttrChange), u32(notices[0], 12));
            EXPECT_EQ(uint32_t(r.code), u32(notices[0], 16));
            EXPECT_EQ(0, g.group.protocolManager->NumUnsent());
            EXPECT_EQ(1, g.group.numberDroppedProtocols);
        } else {
            EXPECT_TRUE(notices.empty());
            EXPECT_EQ(1, g.group.protocolManager->NumUnsent());
        }
    }
}

TEST_F(AttrChange, ApprovedOnePhaseChangeReplacesTheAttributesUnderTheGroupsNames)
{
    LedGroup g({kMe}, "src1");
    // The request names another group and source: the group's own names win.
    ASSERT_EQ(0, SubmitClientAttributeChange(g.local, 1, 0, 1,
                                             attributesOf(GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE, 2, "other",
                                                        "src2")));
    g.group.ExecutePendingProtocols();
    const auto notices = g.client.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeApproved, u16(notices[0], 0));
    EXPECT_EQ(uint32_t(kSReqTypeAttrChange), u32(notices[0], 12));
    EXPECT_EQ(uint32_t(GR_SV_UPDATED_GROUP_ATTRIBUTES), whatChanged(notices[0]));
    ASSERT_NE(nullptr, g.group.attributes);
    EXPECT_EQ(GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE, g.group.attributes->batchability);
    EXPECT_EQ(2, g.group.attributes->jfNumPhases);
    EXPECT_STREQ("g1", g.group.attributes->groupName.GetText());
    EXPECT_STREQ("src1", g.group.attributes->sourceGroupName.GetText());
    EXPECT_EQ(1, g.group.protocolManager->approvedAttributeChange);
    EXPECT_EQ(1, g.group.protocolManager->executedProtocols);
    EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
}

TEST_F(AttrChange, NPhaseChangeNotifiesEachPhaseAndARejectKeepsTheOldSet)
{
    struct Row {
        const char *why;
        SVote::ESuppVoteValue vote;
        int finalType;
        uint32_t finalChanged;
        uint16_t batchAfter;
    } rows[] = {
        {"rejected in the first phase", SVote::kSuppVoteReject, kSNoTypeRejected,
         GR_SV_PROPOSED_GROUP_ATTRIBUTES | GR_SV_REJECTED_GROUP_ATTRIBUTES, GR_SV_BATCH_JOINS},
        {"approved in the first phase", SVote::kSuppVoteApprove, kSNoTypeApproved, GR_SV_UPDATED_GROUP_ATTRIBUTES,
         GR_SV_BATCH_LEAVES},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        LedGroup g({kMe});
        ASSERT_EQ(0, SubmitClientAttributeChange(g.local, 2, 0, 1, attributesOf(GR_SV_BATCH_LEAVES, 1, "g1")));
        g.group.ExecutePendingProtocols();
        auto notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeNPhase, u16(notices[0], 0));
        EXPECT_EQ(uint32_t(GR_SV_PROPOSED_GROUP_ATTRIBUTES | GR_SV_ONGOING_GROUP_ATTRIBUTES), whatChanged(notices[0]));
        SVProtocol *change = g.group.protocolManager->GetExecutingProtocol();
        ASSERT_NE(nullptr, change);
        change->RegisterVoteValue(g.local, r.vote, nullptr, nullptr);
        g.group.ExecutePendingProtocols();
        notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(r.finalType, u16(notices[0], 0));
        EXPECT_EQ(r.finalChanged, whatChanged(notices[0]));
        EXPECT_EQ(r.batchAfter, g.group.attributes->batchability);
        EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
        EXPECT_EQ(r.vote == SVote::kSuppVoteReject ? 1 : 0, g.group.protocolManager->rejectedAttributeChange);
    }
}

// The later phases carry no attributes: ongoing only; approval then turns the first
// phase's proposal into the update.
TEST_F(AttrChange, LaterPhasesCarryNoAttributes)
{
    LedGroup g({kMe});
    SProtocolToken token = g.group.protocolToken;
    SChangeAttrProtocol change(&token, 2, 0, 1, attributesOf(GR_SV_BATCH_LEAVES, 1, "g1"), nullptr);
    change.SetGroup(&g.group);
    struct Row {
        uint16_t phase;
        uint32_t state;
        int type;
        uint32_t changed;
    } rows[] = {
        {2, kPrStatContinuing, kSNoTypeNPhase, GR_SV_ONGOING_GROUP_ATTRIBUTES},
        {2, kPrStatApproved, kSNoTypeApproved, GR_SV_UPDATED_GROUP_ATTRIBUTES},
        {2, kPrStatRejected, kSNoTypeRejected, GR_SV_REJECTED_GROUP_ATTRIBUTES},
    };
    for (const Row &r : rows) {
        change.SetThisPhase(r.phase);
        change.SetState(kPrStatExecuting | r.state);
        ASSERT_GT(change.BuildNotification(), 0);
        const std::vector<uint8_t> &b = change.GetNotice()->Bytes();
        EXPECT_EQ(r.type, int(u16(b, 0)));
        EXPECT_EQ(r.changed, whatChanged(b));
        // No attribute field (client id 8192) after the first phase.
        EXPECT_EQ(0u, u32(b, 4 + 20) & 8192);
    }
    change.SetState(kPrStatExecuting);
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(0, change.BuildNotification()); });
    EXPECT_NE(std::string::npos, out.find("trying to generate notifications!")) << out;
}

} // namespace

namespace {

// The message as another daemon would receive it, its header's length word saying n and
// only n bytes there.
std::vector<uint8_t> cut(const SDaemonMessage *m, size_t n)
{
    std::vector<uint8_t> b = grsvtest::bytesOf(m);
    b.resize(n);
    const uint16_t length = static_cast<uint16_t>(n);
    memcpy(b.data() + offsetof(SRequestHeader2, mLength), &length, 2);
    return b;
}

// Reads the bytes at the group and hands them to the reader; false when the message did
// not even read as a header.
bool deliver(SGroup &group, const std::vector<uint8_t> &bytes, const std::function<void(SDaemonMessage *)> &reader)
{
    auto m = grsvtest::received(&group, bytes);
    if (m == nullptr)
        return false;
    reader(m.get());
    return true;
}

TEST_F(AttrChange, ShortOrBadMessagesAreDroppedAndCounted)
{
    // The requests another daemon's provider 2/7 sends to the leader, and the broadcast
    // of a change the leader sends to the others.
    LedGroup leader({kMe, 2});
    SProvider *remote = leader.addRemote(2, 7);
    SDaemonMessage change(SDaemonMessage::kChangeAttrRequestMsg, &leader.group, nullptr,
                          leader.group.protocolToken, remote);
    SGroupAttributes *asked = attributesOf(GR_SV_BATCH_LEAVES, 1, "g1");
    ASSERT_EQ(212, change.CreateChangeAttrRequest(asked, 2, 30));
    delete asked;
    SDaemonMessage announce(SDaemonMessage::kAnnouncementRequestMsg, &leader.group, nullptr,
                            leader.group.protocolToken, remote);
    ASSERT_EQ(32, announce.CreateAnnouncementRequest(1));
    const SProtocolToken token = leader.group.protocolToken;
    SChangeAttrProtocol proposal(&token, 1, 0, 1, attributesOf(GR_SV_BATCH_LEAVES, 1, "g1"), nullptr);
    proposal.SetGroup(&leader.group);
    proposal.SetProposer(leader.local);
    proposal.SetState(kPrStatExecuting | kPrStatApproved);
    ASSERT_EQ(56 + 148, proposal.BuildBroadcast());
    const SDaemonMessage *bcast = proposal.GetDaemonMessage();

    auto handleChange = [](SDaemonMessage *m) { m->HandleChangeAttrRequest(); };
    auto handleAnnounce = [](SDaemonMessage *m) { m->HandleAnnouncementRequest(); };
    struct Row {
        const char *why;
        const SDaemonMessage *message;
        size_t length;
        std::function<void(std::vector<uint8_t> &)> spoil;
        bool isChange; // else the announcement request
        bool taken;
    } rows[] = {
        {"a whole change request", &change, 212, nullptr, true, true},
        {"a change request without its spare bytes", &change, 182, nullptr, true, true},
        {"a change request cut inside the attributes", &change, 100, nullptr, true, false},
        {"a change request cut in its phases", &change, 30, nullptr, true, false},
        {"names filling their whole fields are taken as they stand", &change, 212,
         [](std::vector<uint8_t> &b) { memset(b.data() + 34 + 20, 'x', 64 + 64); }, true, true},
        {"a change request of another type", &change, 212, [](std::vector<uint8_t> &b) { b[4] = 0; }, true, false},
        {"an old-layout change request", &change, 212, [](std::vector<uint8_t> &b) { b[2] = 1; }, true, false},
        {"a whole announcement request", &announce, 32, nullptr, false, true},
        {"an announcement request without its result", &announce, 28, nullptr, false, false},
        {"an announcement request cut in its result", &announce, 30, nullptr, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        leader.group.numberSDaemonMsgDropped = 0;
        // One request under way per provider: each row's is the remote provider's only one.
        if (SVProtocol *underWay = remote->GetProtocol())
            remote->ClearLastProtocol(underWay);
        std::vector<uint8_t> bytes = cut(r.message, r.length);
        if (bytes.size() > 10)
            bytes[10] = 2; // the proposer's daemon sends it
        if (r.spoil)
            r.spoil(bytes);
        const int before = leader.group.protocolManager->NumUnsent();
        ASSERT_TRUE(deliver(leader.group, bytes, r.isChange ? handleChange : handleAnnounce));
        const bool taken = leader.group.protocolManager->NumUnsent() > before;
        EXPECT_EQ(r.taken, taken);
        EXPECT_EQ(r.taken ? 0 : 1, leader.group.numberSDaemonMsgDropped);
    }

    // The broadcast at another daemon: whole (its 4 spare bytes need not arrive), it makes
    // the executing change with the proposed set; cut anywhere in the attribute block,
    // nothing is left running.
    for (size_t length : {size_t(204), size_t(200), size_t(199), size_t(52 + 100), size_t(52)}) {
        SCOPED_TRACE(length);
        grsvtest::TestGroup otherGroup("g1");
        SGroup &other = *otherGroup;
        bool read = false;
        // Its proposer is the leader's provider, on node 2 as another daemon hears it.
        std::vector<uint8_t> bytes = cut(bcast, length);
        bytes[22] = 2;
        bytes[23] = 0;
        ASSERT_TRUE(deliver(other, bytes, [&](SDaemonMessage *m) { read = m->HandleFirstPhaseBroadcast(gkTRUE) != 0; }));
        EXPECT_EQ(length >= 200, read);
        SVProtocol *running = other.protocolManager->GetExecutingProtocol();
        if (length >= 200) {
            ASSERT_NE(nullptr, running);
            ASSERT_NE(nullptr, running->GetProposedGroupAttributes());
            EXPECT_EQ(GR_SV_BATCH_LEAVES, running->GetProposedGroupAttributes()->batchability);
        } else {
            EXPECT_EQ(nullptr, running);
        }
    }
}

} // namespace
