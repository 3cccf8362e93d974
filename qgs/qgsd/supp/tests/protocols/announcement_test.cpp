// Announcements: the entry list (grown in steps of 32, never one id twice); the
// responsiveness announcement from the group's result to the clients' notification; and
// the time-limit announcement over an N-phase protocol at a leader of three daemons: each
// provider that missed a phase's time limit is in the next broadcast only, a daemon that
// reads the broadcasts keeps each once, and at the end the local clients hear all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>

#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::u16;
using grsvtest::u32;

constexpr NodeNum kMe = 1;

using grsvtest::LedGroup;

class Announcement : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        pbs_double::reset();
    }
    // The broadcast layer's double holds what the meta groups broadcast.
    void TearDown() override { pbs_double::reset(); }
};

// The announced ids of a broadcast, as (node, instance); none when it has no block.
std::vector<std::pair<int, int>> announcedIn(const SDaemonMessage *m)
{
    std::vector<std::pair<int, int>> out;
    SWireBcast b;
    if (m == nullptr || !ReadWireBcast(m->Payload(), m->MessageLength(), &b)) {
        ADD_FAILURE() << "no readable broadcast";
        return out;
    }
    if (b.contents & kBcastHasAnnouncementInfo)
        for (const SProviderId &id : b.announced)
            out.emplace_back(id.node, id.instance);
    return out;
}

// An announcement notification's ids, as (node, instance): summary at 12, count at 16.
std::vector<std::pair<int, int>> announcedIn(const std::vector<uint8_t> &n)
{
    std::vector<std::pair<int, int>> out;
    const uint32_t count = u32(n, 16);
    for (uint32_t i = 0; i < count && 20 + 4 * i + 4 <= n.size(); ++i)
        out.emplace_back(u16(n, 20 + 4 * i + 2), u16(n, 20 + 4 * i));
    return out;
}

TEST_F(Announcement, EntriesGrowByThirtyTwoAndNeverRepeat)
{
    grsvtest::TestGroup made("g1", nullptr, {}, grsvtest::TestGroup::kWithoutQueue);
    SGroup &group = *made;
    struct Row {
        const char *why;
        std::vector<SProviderId> ids;
        int count, slots;
    } rows[] = {
        {"the same id twice", {SProviderId(2, 7, 1), SProviderId(2, 7, 1)}, 1, 32},
        {"a zero serial matches any", {SProviderId(2, 7, 3), SProviderId(2, 7, 0)}, 1, 32},
        {"another serial is another provider", {SProviderId(2, 7, 3), SProviderId(2, 7, 4)}, 2, 32},
        {"the same instance on two nodes", {SProviderId(2, 7, 0), SProviderId(3, 7, 0)}, 2, 32},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        SAnnouncementProtocol a(&group, nullptr);
        for (const SProviderId &id : r.ids)
            a.AppendChangingMember(&id);
        EXPECT_EQ(r.count, a.NumChangingMembers());
        EXPECT_EQ(r.slots, a.Slots());
    }
    // The 33rd entry grows the array to 64 and keeps the first 32 in order.
    SAnnouncementProtocol a(&group, nullptr);
    for (uint16_t i = 1; i <= 33; ++i) {
        const SProviderId id(2, i, 0);
        EXPECT_EQ(i, a.AppendChangingMember(&id));
        EXPECT_EQ(i <= 32 ? 32 : 64, a.Slots());
    }
    for (SVSuppIndex i = 0; i < 33; ++i)
        EXPECT_EQ(i + 1, a.Entry(i).id.instance);
    // Born approved, with the time-limit summary; the given provider is its first entry.
    // Of the group, but in none of its lists.
    SProvider late(3, 9, 1, nullptr, 0, 0, 4, 4);
    late.SetGroup(&group);
    SAnnouncementProtocol b(&group, &late);
    EXPECT_TRUE(b.IsProtocolApproved());
    EXPECT_EQ(uint32_t(GR_SV_TIME_LIMIT_EXCEEDED), b.GetSummaryCode());
    ASSERT_EQ(1, b.NumChangingMembers());
    EXPECT_EQ(kSuppFailureTimeLimit, b.Entry(0).reason);
}

TEST_F(Announcement, ResponsivenessResultReachesTheClientsWithItsSummary)
{
    struct Row {
        int result;
        uint32_t summary;
    } rows[] = {{0, GR_SV_RESPONSIVENESS_NO_RESPONSE}, {1, GR_SV_RESPONSIVENESS_RESPONSE},
                {-3, GR_SV_RESPONSIVENESS_RESPONSE}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.result);
        LedGroup g({kMe});
        const std::string out = grsvtest::traced([&] { EXPECT_TRUE(g.local->ChangedResponsivenessResult(r.result)); });
        EXPECT_NE(std::string::npos, out.find("Constucted an announcement (responsiveness) protocol!")) << out;
        EXPECT_EQ(1, g.group.protocolManager->NumUnsent());
        g.group.ExecutePendingProtocols();
        const auto notices = g.client.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(kSNoTypeAnnouncement, u16(notices[0], 0));
        EXPECT_EQ(r.summary, u32(notices[0], 12));
        EXPECT_EQ((std::vector<std::pair<int, int>>{{kMe, 5}}), announcedIn(notices[0]));
        EXPECT_EQ(1, g.group.protocolManager->approvedAnnounces);
        EXPECT_EQ(1, g.group.protocolManager->executedProtocols);
    }
    // A joiner not yet a provider, and a failed one, are not announced.
    LedGroup g({kMe});
    SProvider joiner(g.client.supplicant, SProviderId(kMe, 6, 1, 4, 4), &g.group);
    std::string out = grsvtest::traced([&] { EXPECT_FALSE(joiner.ChangedResponsivenessResult(1)); });
    EXPECT_NE(std::string::npos, out.find("Conditional provider responsiveness changed to [OK]")) << out;
    g.local->MarkMemberFailed();
    out = grsvtest::traced([&] { EXPECT_FALSE(g.local->ChangedResponsivenessResult(0)); });
    EXPECT_NE(std::string::npos, out.find("Failed provider responsiveness changed to [Not OK]")) << out;
    EXPECT_EQ(0, g.group.protocolManager->NumUnsent());
}

TEST_F(Announcement, ProvidersMissingTheTimeLimitAreReportedOnceAndAnnouncedAtTheEnd)
{
    LedGroup g({1, 2, 3});
    g.addRemote(2, 7);
    g.addRemote(3, 9);
    const SProtocolToken token = g.group.protocolToken;
    auto *change = new SChangeAttrProtocol(&token, 2, 0, 1,
                                           new SGroupAttributes(GR_SV_BATCH_LEAVES, 2, 1, SVote::kSuppVoteApprove, 0,
                                                                0, 0, "g1", nullptr, 1, SGroupAttributes::kFlatSize, 1),
                                           nullptr);
    g.local->HandleProtocolProposalMessage(g.local->GetProviderId(), change);
    g.group.ExecutePendingProtocols();
    ASSERT_EQ(change, g.group.protocolManager->GetExecutingProtocol());
    EXPECT_TRUE(announcedIn(change->GetDaemonMessage()).empty());
    std::vector<std::vector<uint8_t>> sent; // the broadcasts, as another daemon reads them
    auto keep = [&] {
        const SDaemonMessage *m = change->GetDaemonMessage();
        sent.push_back(grsvtest::bytesOf(m));
    };
    // Another daemon's vote for its one provider.
    auto vote = [&](SVote::ESuppVoteValue v) {
        return SVote(SVProtocol::fkWildCardProtocolToken, v, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr);
    };

    // Another daemon's vote for its one provider, which missed the time limit.
    auto timedOut = [&](NodeNum node, uint16_t instance) {
        const SProviderId id(node, instance, 0);
        const SVote::ESuppVoteValue limit = SVote::kSuppVoteTimeLimit;
        return SVote(SVProtocol::fkWildCardProtocolToken, &id, &limit, 1);
    };

    // Phase 1: node 3's provider runs out of time.
    change->RegisterVoteValue(g.local, SVote::kSuppVoteContinue, nullptr, nullptr);
    change->RegisterVoteValue(NodeNum(2), vote(SVote::kSuppVoteContinue));
    std::string out = grsvtest::traced([&] { change->RegisterVoteValue(NodeNum(3), timedOut(3, 9)); });
    EXPECT_NE(std::string::npos, out.find("Constucted an announcement (time limit exceeded) protocol!")) << out;
    EXPECT_EQ(2, change->GetThisPhase());
    EXPECT_NE(0u, change->GetSummaryCode() & GR_SV_TIME_LIMIT_EXCEEDED);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 9}}), announcedIn(change->GetDaemonMessage()));
    keep();
    g.group.ExecutePendingProtocols();

    // Phase 2: node 3 is back, node 2's provider runs out of time; the approval reports
    // only node 2's.
    change->RegisterVoteValue(g.local, SVote::kSuppVoteApprove, nullptr, nullptr);
    change->RegisterVoteValue(NodeNum(3), vote(SVote::kSuppVoteApprove));
    grsvtest::traced([&] { change->RegisterVoteValue(NodeNum(2), timedOut(2, 7)); });
    ASSERT_TRUE(change->IsProtocolApproved());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 7}}), announcedIn(change->GetDaemonMessage()));
    keep();
    ASSERT_NE(nullptr, change->GetTimeOutProtocol());
    EXPECT_EQ(0, change->GetTimeOutProtocol()->NewMembers());

    // The end: the approval, then the announcement with both, summary 16; the protocol
    // and its announcement are gone.
    g.client.notices();
    g.group.ExecutePendingProtocols();
    const auto notices = g.client.notices();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ(kSNoTypeApproved, u16(notices[0], 0));
    EXPECT_EQ(kSNoTypeAnnouncement, u16(notices[1], 0));
    EXPECT_EQ(uint32_t(GR_SV_TIME_LIMIT_EXCEEDED), u32(notices[1], 12));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 9}, {2, 7}}), announcedIn(notices[1]));
    EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());

    // Another daemon reading the broadcasts, the first one twice, keeps each provider once.
    grsvtest::TestGroup otherGroup("g1", nullptr, {}, grsvtest::TestGroup::kWithoutQueue);
    SGroup &other = *otherGroup;
    SChangeAttrProtocol copy(&other);
    sent.push_back(sent.front());
    for (const std::vector<uint8_t> &bytes : sent) {
        auto m = grsvtest::received(&other, bytes);
        ASSERT_NE(nullptr, m);
        // The copy the group would be executing, as each later broadcast finds it.
        m->protocol = &copy;
        EXPECT_TRUE(m->HandleNPhaseBroadcast());
    }
    ASSERT_NE(nullptr, copy.GetTimeOutProtocol());
    EXPECT_EQ(2, copy.GetTimeOutProtocol()->NumChangingMembers());
    const SProviderId both[] = {SProviderId(3, 9, 0), SProviderId(2, 7, 0)};
    for (const SProviderId &id : both)
        EXPECT_TRUE(copy.GetTimeOutProtocol()->MyAnnouncementProtocol(&id));
}

} // namespace
