// The leave protocol over the broadcast layer's double: a provider's leave at a leader of
// two daemons through every phase, each broadcast as gswire/supp.py reads it, the local
// clients' notifications (the leaver's included) and the group's membership after each
// step, at the leader and at the other daemon that reads the same broadcasts; the request
// a leaver's daemon ships, as the leader takes or drops it; the client's refusals.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_leave_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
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

// The broadcast's line as gswire/supp.py describes it: "type=18 contents=32 leave=20 1/77/0.0".
std::string described(const std::vector<uint8_t> &bytes)
{
    return grsvtest::printedAbout(std::string("python3 ") + GSWIRE_DIR + "/supp.py", bytes);
}

// A notification field's place (its 8-byte head), or 0 when absent.
size_t fieldAt(const std::vector<uint8_t> &b, uint32_t id)
{
    for (size_t at = 4 + 28; at + 8 <= b.size(); at += 8 + u32(b, at + 4))
        if (u32(b, at) == id)
            return at;
    return 0;
}

// A provider list field (16 current, 32 changing) as "node.instance,...", "-" when absent.
std::string idsOf(const std::vector<uint8_t> &b, uint32_t id)
{
    const size_t at = fieldAt(b, id);
    if (at == 0)
        return "-";
    std::string s;
    for (uint32_t i = 0, n = u32(b, at + 8); i < n && at + 16 + 4 * i <= b.size(); ++i)
        s += (i > 0 ? "," : "") + std::to_string(u16(b, at + 14 + 4 * i)) + "." + std::to_string(u16(b, at + 12 + 4 * i));
    return s;
}

// The leave information field: "reason/code" of its one entry, "-" when absent.
std::string leaveOf(const std::vector<uint8_t> &b)
{
    const size_t at = fieldAt(b, 64);
    if (at == 0 || u32(b, at + 8) != 1)
        return "-";
    return std::to_string(u32(b, at + 12)) + "/" + std::to_string(u32(b, at + 16));
}

struct Notice {
    int type;
    uint32_t changed;
    std::string current, changing, leave;
    bool lowest; // the group's lowest levels
    bool operator==(const Notice &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Notice &n)
{
    return os << "{" << n.type << ", " << n.changed << ", " << n.current << ", " << n.changing << ", " << n.leave
              << ", " << n.lowest << "}";
}

Notice noticeOf(const std::vector<uint8_t> &b)
{
    return {u16(b, 0), grsvtest::whatChanged(b), idsOf(b, 16), idsOf(b, 32), leaveOf(b), fieldAt(b, 65536) != 0};
}

std::vector<Notice> noticesOf(grsvtest::Client &c)
{
    std::vector<Notice> out;
    for (const auto &n : c.notices())
        out.push_back(noticeOf(n));
    return out;
}

void setDefaultVote(SGroup &g, SVote::ESuppVoteValue vote)
{
    delete g.attributes;
    g.attributes = new SGroupAttributes(GR_SV_BATCH_JOINS, 1, 1, vote, 0, 5, 0, "g1", nullptr, 1,
                                        SGroupAttributes::kFlatSize, 1);
}

// What a daemon that is not the leader does with a leave's first broadcast (the copy made
// from the broadcast, filled, its own sent proposal answered, the step run); the later
// broadcasts go through the group's broadcast handling.
// The leader's bytes as node 2, the other daemon's meta-group leader, sends them.
std::vector<uint8_t> fromTheLeader(std::vector<uint8_t> bytes)
{
    bytes[10] = 2;
    bytes[11] = 0;
    return bytes;
}

void firstBroadcastAt(SGroup &g, const std::vector<uint8_t> &bytes)
{
    auto m = grsvtest::received(&g, bytes);
    ASSERT_NE(nullptr, m);
    SWireBcast b;
    ASSERT_TRUE(ReadWireBcast(m->Payload(), m->MessageLength(), &b));
    ASSERT_EQ(uint32_t(SDaemonMessage::kBcastHasLeaveInfo), b.contents);
    auto *copy = new SLeaveProtocol(&g);
    ASSERT_EQ(copy, g.protocolManager->GetExecutingProtocol());
    copy->SetNumPhases(b.numPhases);
    copy->SetThisPhase(b.phaseNumber);
    copy->SetTimeLimit(b.timeLimit);
    copy->SetSummaryCode(b.summaryCode);
    copy->SetDefaultVote(static_cast<SVote::ESuppVoteValue>(b.currentDefault));
    copy->SetState(b.protocolState);
    copy->SetProtocolToken(SProtocolToken(SequenceNum(static_cast<unsigned short>(b.header.sequence)),
                                          static_cast<int32_t>(b.header.stateLevel)));
    ASSERT_TRUE(copy->TakeLeaveSection(b));
    if (b.header.proposer.node == gMyNodeId.getNodeNum())
        g.protocolManager->FindLocalProtocol(&b.header.proposer, kProtLeave, gkFALSE, 0);
    copy->ExecutePostBroadcast();
    if (copy->IsProtocolCompleted()) {
        g.protocolManager->ClearExecutingProtocol();
        g.EndedProtocol();
    }
}

class LeaveProtocol : public grsvtest::OnThePbsDouble {};

// One row: a leave of the leader's local provider (1.5) or of node 2's (2.3), voted on by
// the provider that stays; the leader's broadcasts and notifications, the membership after
// the first step, then every broadcast read by the other daemon, whose local provider is
// 1.5 too.
TEST_F(LeaveProtocol, EachStepAtTheLeaderAndAtTheOtherDaemon)
{
    constexpr auto C = SVote::kSuppVoteContinue, A = SVote::kSuppVoteApprove, R = SVote::kSuppVoteReject;
    constexpr uint32_t kUpdated = GR_SV_UPDATED_MEMBERSHIP, kProposed = GR_SV_PROPOSED_MEMBERSHIP,
                       kOngoing = GR_SV_ONGOING_MEMBERSHIP;
    struct Row {
        const char *why;
        bool localLeaver; // 1.5, else 2.3
        bool stayer;      // the other of the two is a provider
        uint16_t phases;
        SVote::ESuppVoteValue groupDefault;
        std::vector<SVote::ESuppVoteValue> votes; // the stayer's, a phase each
        std::vector<std::string> bcasts;
        std::vector<Notice> atLeader;  // 1.5's client at the leader
        std::vector<Notice> atOther;   // 1.5's client at the other daemon
        bool approved;
        uint32_t summary;
    } rows[] = {
        {"one phase: the leaver goes before the approved notice and still receives it", true, true, 1, A, {},
         {"type=18 contents=32 leave=20 1/77/0.0"},
         {{kSNoTypeApproved, kUpdated, "2.3", "1.5", "1/77", true}},
         {{kSNoTypeApproved, kUpdated, "2.3", "1.5", "1/77", true}},
         true,
         GR_SV_EXPLICIT_APPROVE},
        {"one phase, another daemon's provider leaves", false, true, 1, A, {},
         {"type=18 contents=32 leave=20 1/77/0.0"},
         {{kSNoTypeApproved, kUpdated, "1.5", "2.3", "1/77", true}},
         {{kSNoTypeApproved, kUpdated, "1.5", "2.3", "1/77", true}},
         true,
         GR_SV_EXPLICIT_APPROVE},
        {"N phases: gone after the first, its daemons vote at once without it", true, true, 2, A, {A},
         {"type=14 contents=32 leave=20 1/77/0.0", "type=16 contents=0"},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "1.5", "1/77", false}},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "1.5", "1/77", false}},
         true,
         GR_SV_EXPLICIT_APPROVE},
        {"N phases, another daemon's provider; a second phase", false, true, 2, A, {C, A},
         {"type=14 contents=32 leave=20 1/77/0.0", "type=15 contents=0", "type=16 contents=0"},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "2.3", "1/77", false},
          {kSNoTypeNPhase, kOngoing, "-", "-", "-", false},
          {kSNoTypeApproved, kUpdated, "1.5", "-", "-", true}},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "2.3", "1/77", false},
          {kSNoTypeNPhase, kOngoing, "-", "-", "-", false},
          {kSNoTypeApproved, kUpdated, "1.5", "-", "-", true}},
         true,
         GR_SV_EXPLICIT_APPROVE},
        {"the last provider's N-phase leave is approved, though the default rejects", true, false, 2, R, {},
         {"type=14 contents=32 leave=20 1/77/0.0", "type=16 contents=0"},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5", "1.5", "1/77", false}},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5", "1.5", "1/77", false}},
         true,
         GR_SV_DEFAULT_APPROVE},
        {"the last provider's N-phase leave by the default approval", false, false, 2, A, {},
         {"type=14 contents=32 leave=20 1/77/0.0", "type=16 contents=0"},
         {},
         {},
         true,
         GR_SV_DEFAULT_APPROVE},
        {"a rejected N-phase leave still deletes the leaver; the membership shows updated", false, true, 2, A, {R},
         {"type=14 contents=32 leave=20 1/77/0.0", "type=17 contents=0"},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "2.3", "1/77", false},
          {kSNoTypeRejected, kProposed | kUpdated, "1.5", "2.3", "1/77", true}},
         {{kSNoTypeNPhase, kProposed | kOngoing, "1.5,2.3", "2.3", "1/77", false},
          {kSNoTypeRejected, kProposed | kUpdated, "1.5", "2.3", "1/77", true}},
         false,
         GR_SV_EXPLICIT_REJECT},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        grsvtest::LedGroup g({kMe, 2});
        setDefaultVote(g.group, r.groupDefault);
        SProvider *remote = r.localLeaver && !r.stayer ? nullptr : g.addRemote(2, 3);
        SProvider *leaver = r.localLeaver ? g.local : remote;
        SProvider *stayer = r.localLeaver ? remote : g.local;
        if (!r.stayer) {
            // The leaver alone: the other provider is not made, or goes first.
            if (!r.localLeaver) {
                g.group.RemoveRealProvider(g.local, gkTRUE);
                delete g.local;
                g.local = nullptr;
            }
            stayer = nullptr;
        }
        const SProviderId leaverId = *leaver->GetProviderId();
        auto *subscriber = new SSubscriber(kMe, 9);
        subscriber->AddToGroup(&g.group);
        size_t seen = 0;
        auto settle = [&] { grsvtest::settle(g.group, g.made.meta, seen); };
        // Node 2's vote when it owes one: its provider's, or, with none left there, its
        // daemon's vote without a voter.
        auto nodeTwoVotes = [&](SVProtocol *p, SVote::ESuppVoteValue v) {
            const SNodeMap *owed = g.group.nodeTable->VoteMap();
            if (owed == nullptr || !owed->IsSet(2))
                return;
            const bool voter = stayer != nullptr && stayer == remote;
            p->RegisterVoteValue(NodeNum(2), SVote(SVProtocol::fkWildCardProtocolToken,
                                                   voter ? v : SVote::kSuppVoteNoneGiven, SVote::kSuppVoteNoneGiven,
                                                   voter ? 1 : 0, 0, nullptr, 0, nullptr));
        };
        grsvtest::traced([&] {
            if (r.localLeaver) {
                ASSERT_EQ(0, SubmitClientLeave(g.local, r.phases, 0, 77));
            } else {
                // Node 2's daemon ships its provider's leave; the leader takes it.
                SLeaveProtocol shipped(&g.group.protocolToken, r.phases, 0, 77, nullptr);
                shipped.SetGroup(&g.group);
                shipped.SetProposer(remote);
                ASSERT_GT(shipped.BuildMessage(), 0);
                std::vector<uint8_t> bytes = grsvtest::bytesOf(shipped.GetDaemonMessage());
                bytes[10] = 2;
                auto m = grsvtest::received(&g.group, bytes);
                ASSERT_NE(nullptr, m);
                SWireLeaveRequest req;
                ASSERT_TRUE(ReadWireLeaveRequest(m->Payload(), m->MessageLength(), &req));
                ASSERT_TRUE(SLeaveProtocol::RequestAcceptable(req));
                remote->HandleProtocolProposalMessage(&req.header.proposer,
                                                      new SLeaveProtocol(&g.group.protocolToken, req.numPhases,
                                                                         req.timeLimit, req.leaveCode, nullptr));
            }
            settle();
            SVProtocol *p = g.group.protocolManager->GetExecutingProtocol();
            if (r.phases == 2) {
                // Out of the membership after the first phase; this daemon owes no vote
                // for a leaver of its own.
                ASSERT_NE(nullptr, p);
                EXPECT_EQ(nullptr, g.group.FindProvider(&leaverId));
                EXPECT_EQ(stayer != nullptr ? 1 : 0, g.group.NumProviders());
                const SNodeMap *owed = g.group.nodeTable->VoteMap();
                EXPECT_EQ(stayer != g.local || stayer == nullptr, owed == nullptr || !owed->IsSet(kMe));
            }
            for (SVote::ESuppVoteValue v : r.votes) {
                p = g.group.protocolManager->GetExecutingProtocol();
                ASSERT_NE(nullptr, p);
                if (stayer != nullptr && stayer == g.local)
                    p->RegisterVoteValue(g.local, v, nullptr, nullptr);
                nodeTwoVotes(p, v);
                settle();
            }
            if ((p = g.group.protocolManager->GetExecutingProtocol()) != nullptr) {
                nodeTwoVotes(p, SVote::kSuppVoteApprove);
                settle();
            }
        });
        EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
        EXPECT_EQ(nullptr, g.group.FindProvider(&leaverId));
        EXPECT_EQ(stayer != nullptr ? 1 : 0, g.group.NumProviders());
        if (r.localLeaver)
            g.local = nullptr; // its record went with the leave
        std::vector<std::string> lines;
        const std::vector<std::vector<uint8_t>> sent = grsvtest::broadcasts();
        for (const auto &b : sent)
            lines.push_back(described(b));
        EXPECT_EQ(r.bcasts, lines);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(r.summary, u32(sent.back(), 36)) << "the decision's summary code";
        EXPECT_EQ(r.atLeader, noticesOf(g.client));
        EXPECT_EQ(r.approved ? 1 : 0, grsvtest::noticesTaken(subscriber)) << "subscribers hear approvals only";
        SProtocolMgr *mgr = g.group.protocolManager;
        EXPECT_EQ(r.approved ? 1 : 0, mgr->approvedLeaves);
        EXPECT_EQ(r.approved ? 0 : 1, mgr->rejectedLeaves);

        // The other daemon: its local provider is 1.5, node 2's is 2.3, as at the leader.
        grsvtest::Client otherClient;
        grsvtest::TestGroup otherGroup("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        otherGroup.meta = grsvtest::layMetaGroup(otherGroup.get(), {2, kMe}, "g1 at node 2");
        SGroup &other = *otherGroup;
        if (r.localLeaver || r.stayer) {
            auto *mine = new SProvider(otherClient.supplicant, SProviderId(kMe, 5, 1, 4, 4), &other);
            other.AppendRealProvider(mine, 1, 1, 0);
        }
        if (!r.localLeaver || r.stayer)
            otherGroup.member(2, 3, 1);
        for (size_t i = 0; i < sent.size(); ++i) {
            grsvtest::traced([&] {
                if (i == 0) {
                    firstBroadcastAt(other, sent[i]);
                } else {
                    auto m = grsvtest::received(&other, fromTheLeader(sent[i]));
                    ASSERT_NE(nullptr, m);
                    m->HandleProtocolBroadcasts();
                }
            });
            EXPECT_EQ(0, other.numberSDaemonMsgDropped);
            if (i != 0 || r.phases == 1)
                continue;
            SVProtocol *copy = other.protocolManager->GetExecutingProtocol();
            ASSERT_NE(nullptr, copy);
            EXPECT_EQ(77u, static_cast<SLeaveProtocol *>(copy)->GetLeaveCode());
            EXPECT_EQ(nullptr, other.FindProvider(&leaverId)) << "gone at the first phase";
            // With its only local provider leaving, or none, the daemon voted at once.
            EXPECT_EQ(r.localLeaver || !r.stayer ? gkTRUE : gkFALSE, copy->WasVoteSubmitted());
        }
        EXPECT_EQ(nullptr, other.protocolManager->GetExecutingProtocol());
        EXPECT_EQ(nullptr, other.FindProvider(&leaverId));
        EXPECT_EQ(stayer != nullptr ? 1 : 0, other.NumProviders());
        EXPECT_EQ(r.atOther, noticesOf(otherClient));
        EXPECT_EQ(g.group.protocolToken, other.protocolToken);
        EXPECT_EQ(r.approved ? 1 : 0, other.protocolManager->approvedLeaves);
        EXPECT_EQ(r.approved ? 0 : 1, other.protocolManager->rejectedLeaves);
    }
}

// A leave request as node 2's daemon ships it, at the leader: taken into the unsent queue
// with its phases, time limit, code and proposer, or dropped.
TEST_F(LeaveProtocol, TheLeaderTakesAPeersRequestOrDropsIt)
{
    struct Row {
        const char *why;
        std::function<void(std::vector<uint8_t> &)> spoil;
        bool taken;
    } rows[] = {
        {"a leave", nullptr, true},
        {"sent by node 3 for node 2's provider", [](std::vector<uint8_t> &b) { b[10] = 3; }, false},
        {"two leavers", [](std::vector<uint8_t> &b) { b[36] = 2; }, false},
        {"not of its own will", [](std::vector<uint8_t> &b) { b[40] = 16; }, false},
        {"the entry names another provider", [](std::vector<uint8_t> &b) { b[48] = 4; }, false},
        {"three phases", [](std::vector<uint8_t> &b) { b[28] = 3; }, false},
        {"cut short", [](std::vector<uint8_t> &b) { b.resize(50), b[6] = 50; }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe, 2});
        SProvider *remote = g.addRemote(2, 3);
        SLeaveProtocol shipped(&g.group.protocolToken, 2, 40, 12345, nullptr);
        shipped.SetGroup(&g.group);
        shipped.SetProposer(remote);
        ASSERT_EQ(84, shipped.BuildMessage());
        std::vector<uint8_t> bytes = grsvtest::bytesOf(shipped.GetDaemonMessage());
        EXPECT_EQ(SDaemonMessage::kLeaveRequestMsg, u16(bytes, 4));
        EXPECT_EQ(12345u, u32(bytes, 44));
        bytes[10] = 2;
        if (r.spoil)
            r.spoil(bytes);
        auto m = grsvtest::received(&g.group, bytes);
        SWireLeaveRequest req;
        SProvider *proposer = nullptr;
        if (m != nullptr && ReadWireLeaveRequest(m->Payload(), m->MessageLength(), &req) &&
            SLeaveProtocol::RequestAcceptable(req))
            proposer = g.group.FindProvider(&req.header.proposer);
        ASSERT_EQ(r.taken, proposer != nullptr);
        if (!r.taken)
            continue;
        grsvtest::traced([&] {
            proposer->HandleProtocolProposalMessage(&req.header.proposer,
                                                    new SLeaveProtocol(&g.group.protocolToken, req.numPhases,
                                                                       req.timeLimit, req.leaveCode, nullptr));
        });
        ASSERT_EQ(1, g.group.protocolManager->NumUnsent());
        auto *p = dynamic_cast<SLeaveProtocol *>(g.group.protocolManager->Unsent(0));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(2, p->GetNumPhases());
        EXPECT_EQ(40, p->GetTimeLimit());
        EXPECT_EQ(12345u, p->GetLeaveCode());
        EXPECT_EQ(remote, p->GetProposer());
    }
}

// A first broadcast's leave section the other daemon cannot run: not one voluntary leaver,
// or a leaver the group does not hold.
TEST_F(LeaveProtocol, TheOtherDaemonRefusesALeaveSectionItCannotRun)
{
    struct Row {
        const char *why;
        std::function<void(SWireBcast &)> spoil;
        bool runs;
    } rows[] = {
        {"one voluntary leaver", nullptr, true},
        {"two leavers", [](SWireBcast &b) { b.leaves.push_back(b.leaves[0]); }, false},
        {"a failure's reason", [](SWireBcast &b) { b.leaves[0].reason = kSuppFailureProcess; }, false},
        {"a leaver the group lacks", [](SWireBcast &b) { b.header.proposer.instance = 9; }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe, 2});
        SProvider *remote = g.addRemote(2, 3);
        SLeaveProtocol sent(&g.group.protocolToken, 2, 0, 5, nullptr);
        sent.SetGroup(&g.group);
        sent.SetProposer(remote);
        sent.SetState(SVProtocol::kPrStatContinuing);
        ASSERT_GT(sent.BuildBroadcast(), 0);
        const std::vector<uint8_t> bytes = grsvtest::bytesOf(sent.GetDaemonMessage());
        SWireBcast b;
        ASSERT_TRUE(ReadWireBcast(bytes.data(), bytes.size(), &b));
        ASSERT_EQ(1u, b.leaves.size());
        EXPECT_EQ(5, b.leaves[0].code);
        if (r.spoil)
            r.spoil(b);
        grsvtest::TestGroup otherGroup("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        otherGroup.member(2, 3, 1);
        SLeaveProtocol copy(otherGroup.get());
        EXPECT_EQ(r.runs, copy.TakeLeaveSection(b));
        EXPECT_EQ(r.runs ? 5u : 0u, copy.GetLeaveCode());
        otherGroup->protocolManager->ForgetExecutingProtocol();
    }
}

// What the client hears at once: phases that are neither one nor N, a second leave while
// one is under way; the group's join phases stand in for none given.
TEST_F(LeaveProtocol, AClientsBadRequestIsItsDelayedError)
{
    struct Row {
        const char *why;
        uint16_t phases;
        bool twice;
        int code;
    } rows[] = {
        {"three phases", 3, false, GR_SV_NOT_OK},
        {"a second leave", 2, true, GR_SV_NOT_OK},
        {"the group's phases", kSuppNoPhases, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe, 2});
        int rc = -1;
        grsvtest::traced([&] {
            if (r.twice) {
                ASSERT_EQ(0, SubmitClientLeave(g.local, r.phases, 0, 1));
            }
            rc = SubmitClientLeave(g.local, r.phases, 0, 1);
        });
        EXPECT_EQ(r.code, rc);
        const auto notices = g.client.notices();
        ASSERT_EQ(r.code != 0 ? 1u : 0u, notices.size());
        if (r.code != 0) {
            EXPECT_EQ(kSNoTypeDelayedError, u16(notices[0], 0));
            EXPECT_EQ(uint32_t(kSReqTypeLeave), u32(notices[0], 12));
            EXPECT_EQ(uint32_t(r.code), u32(notices[0], 16));
        }
        ASSERT_EQ(r.code == 0 || r.twice ? 1 : 0, g.group.protocolManager->NumUnsent());
        if (r.code == 0) {
            EXPECT_EQ(1, g.group.protocolManager->Unsent(0)->GetNumPhases()) << "the group's join phases";
        }
    }
}

// The object counts, and the final notification's lowest levels only once decided.
TEST_F(LeaveProtocol, CountsItsObjectsAndSendsTheLowestLevelsOnceDecided)
{
    const long made = SLeaveProtocol::numberOfSLeaveProtocolsConstructed;
    const long gone = SLeaveProtocol::numberOfSLeaveProtocolsDestructed;
    {
        grsvtest::TestGroup g("g1");
        SLeaveProtocol copy(g.get());
        EXPECT_EQ(&copy, g->protocolManager->GetExecutingProtocol()) << "a broadcast's copy runs at once";
        g->protocolManager->ForgetExecutingProtocol();
        SLeaveProtocol a(nullptr, 2, 0, 1, nullptr);
        EXPECT_EQ(gkFALSE, a.SendLowestGroupInfo());
        a.SetState(SVProtocol::kPrStatContinuing);
        EXPECT_EQ(gkFALSE, a.SendLowestGroupInfo());
        a.OrState(SVProtocol::kPrStatRejected);
        EXPECT_EQ(gkTRUE, a.SendLowestGroupInfo());
        EXPECT_EQ(1, a.NumChangingMembers());
        EXPECT_EQ(int(kSReqTypeLeave), a.ProtocolNotificationType());
    }
    EXPECT_EQ(made + 2, SLeaveProtocol::numberOfSLeaveProtocolsConstructed);
    EXPECT_EQ(gone + 2, SLeaveProtocol::numberOfSLeaveProtocolsDestructed);
}

} // namespace
