// The state value and provider message protocols over the broadcast layer's double: a
// client's proposal at a leader of two daemons through every phase, each broadcast as
// gswire/supp.py reads it, the local client's notifications, the subscriber's, and the
// other daemon's copy built from those same broadcasts; the request a proposer's daemon
// ships, as the leader takes or drops it; the client's refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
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

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

std::string textOf(const SStateValue *v)
{
    return v == nullptr ? "-" : std::string(reinterpret_cast<const char *>(v->GetBytes()), v->GetSize());
}

void setState(SGroup &g, const char *text)
{
    delete g.stateValue;
    g.stateValue = value(text);
}

// The broadcast as gswire/supp.py reads it, without the fields the cases do not name:
// "type=14 phases=2 phase=1 contents=2 proposed=... pbm=-".
std::string decoded(const std::vector<uint8_t> &bytes)
{
    const std::string out = grsvtest::decodedBcast(bytes);
    const size_t tail = out.find(" source=- announced=-");
    return tail == std::string::npos ? out : out.substr(0, tail);
}

// A notification's value field (client field id: 256 current state, 512 proposed, 2048
// provider message) as text; "-" when absent.
std::string fieldOf(const std::vector<uint8_t> &b, uint32_t id)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t field = u32(b, at), length = u32(b, at + 4);
        if (field == id) {
            const uint32_t size = u32(b, at + 8);
            return size + 12 <= length + 8 && at + 12 + size <= b.size()
                       ? std::string(reinterpret_cast<const char *>(b.data() + at + 12), size)
                       : "bad field";
        }
        at += 8 + length;
    }
    return "-";
}

struct Notice {
    int type;
    uint32_t changed;
    std::string value; // the proposed state, else the provider message, else "-"
    bool operator==(const Notice &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Notice &n)
{
    return os << "{" << n.type << ", " << n.changed << ", " << n.value << "}";
}

Notice noticeOf(const std::vector<uint8_t> &b)
{
    std::string v = fieldOf(b, 512);
    if (v == "-")
        v = fieldOf(b, 2048);
    return {u16(b, 0), grsvtest::whatChanged(b), v};
}

// The leader's broadcast as node 2, the other daemon's leader, sends it for its
// provider 2.5.
std::vector<uint8_t> fromNode2(std::vector<uint8_t> bytes)
{
    bytes[10] = 2;
    bytes[11] = 0;
    bytes[22] = 2;
    bytes[23] = 0;
    return bytes;
}

class StateProtocol : public grsvtest::OnThePbsDouble {};

// One row: a state change or provider message proposed by the leader's local provider,
// each phase voted by it and by node 2's provider (a vote may bring a state value); the
// leader's broadcasts and notifications, then every broadcast read by the other daemon.
TEST_F(StateProtocol, EachPhaseCarriesItsValueToTheClientsAndTheOtherDaemon)
{
    enum Kind { kState, kPBM };
    struct Phase {
        SVote::ESuppVoteValue vote;
        const char *votedState; // brought by node 2's vote, or null
    };
    constexpr auto C = SVote::kSuppVoteContinue, A = SVote::kSuppVoteApprove, R = SVote::kSuppVoteReject;
    struct Row {
        const char *why;
        Kind kind;
        uint16_t phases;
        std::vector<Phase> votes;
        std::vector<std::string> bcasts;
        std::vector<Notice> notices;
        int subscriberNotices;
        const char *finalState; // at both daemons
        bool approved;
    } rows[] = {
        {"one-phase state change", kState, 1, {}, {"type=18 phases=1 phase=1 contents=2 proposed=616263 pbm=-"},
         {{kSNoTypeApproved, GR_SV_PROPOSED_STATE_VALUE | GR_SV_UPDATED_STATE_VALUE, "abc"}}, 1, "abc", true},
        {"two phases: the value rides on as ongoing and is stored at approval",
         kState,
         2,
         {{C, nullptr}, {A, nullptr}},
         {"type=14 phases=2 phase=1 contents=2 proposed=616263 pbm=-", "type=15 phases=2 phase=2 contents=0 proposed=- pbm=-",
          "type=16 phases=2 phase=2 contents=0 proposed=- pbm=-"},
         {{kSNoTypeNPhase, GR_SV_PROPOSED_STATE_VALUE, "abc"},
          {kSNoTypeNPhase, GR_SV_ONGOING_STATE_VALUE, "-"},
          {kSNoTypeApproved, GR_SV_UPDATED_STATE_VALUE, "-"}},
         1,
         "abc",
         true},
        {"a vote's value replaces the proposal",
         kState,
         2,
         {{C, "xyz"}, {A, nullptr}},
         {"type=14 phases=2 phase=1 contents=2 proposed=616263 pbm=-",
          "type=15 phases=2 phase=2 contents=2 proposed=78797a pbm=-", "type=16 phases=2 phase=2 contents=0 proposed=- pbm=-"},
         {{kSNoTypeNPhase, GR_SV_PROPOSED_STATE_VALUE, "abc"},
          {kSNoTypeNPhase, GR_SV_PROPOSED_STATE_VALUE, "xyz"},
          {kSNoTypeApproved, GR_SV_UPDATED_STATE_VALUE, "-"}},
         1,
         "xyz",
         true},
        {"a rejection leaves the old value",
         kState,
         2,
         {{R, nullptr}},
         {"type=14 phases=2 phase=1 contents=2 proposed=616263 pbm=-", "type=17 phases=2 phase=1 contents=0 proposed=- pbm=-"},
         {{kSNoTypeNPhase, GR_SV_PROPOSED_STATE_VALUE, "abc"}, {kSNoTypeRejected, GR_SV_PROPOSED_STATE_VALUE, "abc"}},
         0,
         "old",
         false},
        {"one-phase provider message: providers and subscribers", kPBM, 1, {},
         {"type=18 phases=1 phase=1 contents=4 proposed=- pbm=68656c6c6f"},
         {{kSNoTypeApproved, GR_SV_UPDATED_PROVIDER_MESSAGE, "hello"}}, 1, "old", true},
        {"an N-phase message is its first phase's; a voter's state value is stored",
         kPBM,
         2,
         {{C, "new"}, {A, nullptr}},
         {"type=14 phases=2 phase=1 contents=4 proposed=- pbm=68656c6c6f",
          "type=15 phases=2 phase=2 contents=2 proposed=6e6577 pbm=-", "type=16 phases=2 phase=2 contents=0 proposed=- pbm=-"},
         {{kSNoTypeNPhase, GR_SV_UPDATED_PROVIDER_MESSAGE, "hello"},
          {kSNoTypeNPhase, GR_SV_PROPOSED_STATE_VALUE, "new"},
          {kSNoTypeApproved, GR_SV_UPDATED_STATE_VALUE, "-"}},
         1,
         "new",
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        grsvtest::LedGroup g({kMe, 2});
        g.addRemote(2, 3, 5);
        setState(g.group, "old");
        auto *subscriber = new SSubscriber(kMe, 9);
        subscriber->AddToGroup(&g.group);
        const std::string proposed = r.kind == kState ? "abc" : "hello";
        const auto *bytes = reinterpret_cast<const uint8_t *>(proposed.data());
        const int length = static_cast<int>(proposed.size());
        // Each broadcast handed on is sent (and, asking for votes, answered) before the
        // group's next pass, as the layer would have it.
        size_t seen = 0;
        auto settle = [&] { grsvtest::settle(g.group, g.made.meta, seen); };
        grsvtest::traced([&] {
            ASSERT_EQ(0, r.kind == kState ? SubmitClientStateChange(g.local, r.phases, 0, bytes, length)
                                          : SubmitClientProviderMessage(g.local, r.phases, 0, bytes, length));
            settle();
            for (const Phase &ph : r.votes) {
                SVProtocol *p = g.group.protocolManager->GetExecutingProtocol();
                ASSERT_NE(nullptr, p);
                p->RegisterVoteValue(g.local, ph.vote, nullptr, nullptr);
                const std::string s = ph.votedState != nullptr ? ph.votedState : "";
                p->RegisterVoteValue(NodeNum(2), SVote(SVProtocol::fkWildCardProtocolToken, ph.vote,
                                                       SVote::kSuppVoteNoneGiven, 1, static_cast<unsigned>(s.size()),
                                                       ph.votedState, 0, nullptr));
                settle();
            }
        });
        EXPECT_EQ(nullptr, g.group.protocolManager->GetExecutingProtocol());
        EXPECT_EQ(r.finalState, textOf(g.group.stateValue));
        const std::vector<std::vector<uint8_t>> sent = grsvtest::broadcasts();
        std::vector<std::string> lines;
        for (const auto &b : sent)
            lines.push_back(decoded(b));
        EXPECT_EQ(r.bcasts, lines);
        std::vector<Notice> heard;
        for (const auto &n : g.client.notices())
            heard.push_back(noticeOf(n));
        EXPECT_EQ(r.notices, heard);
        EXPECT_EQ(r.subscriberNotices, grsvtest::noticesTaken(subscriber));
        SProtocolMgr *mgr = g.group.protocolManager;
        const int approved = r.kind == kState ? mgr->approvedStateChange : mgr->approvedPBM;
        const int rejected = r.kind == kState ? mgr->rejectedStateChange : mgr->rejectedPBM;
        EXPECT_EQ(r.approved ? 1 : 0, approved);
        EXPECT_EQ(r.approved ? 0 : 1, rejected);

        // Node 2's daemon, whose group node 2 leads, reads the same broadcasts (its client
        // outlives the group's providers).
        grsvtest::Client otherClient;
        grsvtest::TestGroup otherGroup("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        otherGroup.meta = grsvtest::layMetaGroup(otherGroup.get(), {2, kMe}, "g1 at node 2");
        SGroup &other = *otherGroup;
        auto *mine = new SProvider(otherClient.supplicant, SProviderId(kMe, 5, 1, 4, 4), &other);
        other.AppendRealProvider(mine, 1, 1, 0);
        otherGroup.member(2, 3, 5);
        otherGroup.member(2, 5, 4);
        setState(other, "old");
        for (size_t i = 0; i < sent.size(); ++i) {
            auto m = grsvtest::received(&other, fromNode2(sent[i]));
            ASSERT_NE(nullptr, m);
            grsvtest::traced([&] { m->HandleProtocolBroadcasts(); });
            EXPECT_EQ(0, other.numberSDaemonMsgDropped);
            if (i != 0)
                continue;
            // The copy takes its kind, phases and value from the first broadcast.
            SVProtocol *copy = other.protocolManager->GetExecutingProtocol();
            if (r.phases == 1) {
                EXPECT_EQ(nullptr, copy) << "a one-phase copy runs to its end at once";
                continue;
            }
            ASSERT_NE(nullptr, copy);
            EXPECT_EQ(r.kind == kState ? kProtStateValueChange : kProtProviderMessage, copy->GetType());
            EXPECT_NE(nullptr, dynamic_cast<SValueProtocol *>(copy));
            EXPECT_EQ(2, copy->GetNumPhases());
            // The state value rides on; the message was its phase's and is gone.
            EXPECT_EQ(r.kind == kState ? proposed : "-", textOf(copy->GetStateValue()));
            EXPECT_EQ(nullptr, copy->GetPBM());
            ASSERT_NE(nullptr, copy->GetProposerId());
            EXPECT_EQ(5, copy->GetProposerId()->instance);
        }
        EXPECT_EQ(nullptr, other.protocolManager->GetExecutingProtocol());
        EXPECT_EQ(r.finalState, textOf(other.stateValue));
        // Its provider hears each step as the leader's does, the first with the same value.
        std::vector<Notice> there;
        for (const auto &n : otherClient.notices())
            there.push_back(noticeOf(n));
        ASSERT_EQ(heard.size(), there.size());
        EXPECT_EQ(heard.front(), there.front());
        for (size_t i = 0; i < there.size(); ++i)
            EXPECT_EQ(heard[i].type, there[i].type) << i;
        EXPECT_EQ(g.group.protocolToken, other.protocolToken);
        SProtocolMgr *otherMgr = other.protocolManager;
        EXPECT_EQ(r.approved ? 1 : 0, r.kind == kState ? otherMgr->approvedStateChange : otherMgr->approvedPBM);
    }
}

// A state value or message request of node 2's provider, as its daemon ships it, at the
// leader: taken into the unsent queue with its value, time limit and proposer, or dropped
// and counted; one of a provider the group no longer holds (it failed or left meanwhile)
// is dropped uncounted.
TEST_F(StateProtocol, TheLeaderTakesAPeersRequestOrDropsIt)
{
    struct Row {
        const char *why;
        bool pbm;
        size_t valueBytes;
        std::function<void(std::vector<uint8_t> &)> spoil;
        bool taken;
        bool counted = true; // when not taken
    } rows[] = {
        {"a state value", false, 3, nullptr, true},
        {"the largest state value", false, 256, nullptr, true},
        {"a state value one byte longer", false, 257, nullptr, false},
        {"the largest provider message", true, 2048, nullptr, true},
        {"a provider message one byte longer", true, 2049, nullptr, false},
        {"an empty message", true, 0, nullptr, true},
        {"sent by node 3 for node 2's provider", false, 3, [](std::vector<uint8_t> &b) { b[10] = 3; }, false},
        {"a provider the group does not hold", false, 3, [](std::vector<uint8_t> &b) { b[20] = 9; }, false, false},
        {"three phases", false, 3, [](std::vector<uint8_t> &b) { b[28] = 3; }, false},
        {"a value length past the message", true, 3, [](std::vector<uint8_t> &b) { b[38] = 1; }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe, 2});
        SProvider *remote = g.addRemote(2, 3, 5);
        const SProtocolToken token = g.group.protocolToken;
        const std::string text(r.valueBytes, 'v');
        std::unique_ptr<SValueProtocol> shipped;
        if (r.pbm)
            shipped.reset(new SPBMProtocol(&token, 2, 40, value(text), nullptr));
        else
            shipped.reset(new SStateProtocol(&token, 2, 40, value(text), nullptr));
        shipped->SetGroup(&g.group);
        shipped->SetProposer(remote);
        ASSERT_GT(shipped->BuildMessage(), 0);
        std::vector<uint8_t> bytes = grsvtest::bytesOf(shipped->GetDaemonMessage());
        EXPECT_EQ(r.pbm ? SDaemonMessage::kPBMRequestMsg : SDaemonMessage::kStateRequestMsg, u16(bytes, 4));
        bytes[10] = 2; // node 2's daemon sends it
        if (r.spoil)
            r.spoil(bytes);
        auto m = grsvtest::received(&g.group, bytes);
        ASSERT_NE(nullptr, m);
        grsvtest::traced([&] {
            if (r.pbm)
                m->HandlePBMRequest();
            else
                m->HandleChangeStateRequest();
        });
        EXPECT_EQ(r.taken || !r.counted ? 0 : 1, g.group.numberSDaemonMsgDropped);
        ASSERT_EQ(r.taken ? 1 : 0, g.group.protocolManager->NumUnsent());
        if (!r.taken)
            continue;
        SVProtocol *p = g.group.protocolManager->Unsent(0);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(r.pbm ? kProtProviderMessage : kProtStateValueChange, p->GetType());
        EXPECT_EQ(text, textOf(r.pbm ? p->GetPBM() : p->GetStateValue()));
        EXPECT_EQ(40, p->GetTimeLimit());
        EXPECT_EQ(remote, p->GetProposer());
    }
}

// A leader's first-phase broadcast at the other daemon: a value no provider could have
// proposed is dropped and counted, and nothing is left running.
TEST_F(StateProtocol, TheOtherDaemonDropsABroadcastWithAValueTooLong)
{
    struct Row {
        bool pbm;
        size_t bytes;
        bool runs;
    } rows[] = {{false, 256, true}, {false, 257, false}, {true, 2048, true}, {true, 2049, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pbm ? "message of " : "state value of ") + std::to_string(r.bytes));
        grsvtest::LedGroup g({kMe, 2});
        const SProtocolToken token = g.group.protocolToken;
        std::unique_ptr<SValueProtocol> sent;
        if (r.pbm)
            sent.reset(new SPBMProtocol(&token, 2, 0, value(std::string(r.bytes, 'm')), nullptr));
        else
            sent.reset(new SStateProtocol(&token, 2, 0, value(std::string(r.bytes, 's')), nullptr));
        sent->SetGroup(&g.group);
        sent->SetProposer(g.local);
        sent->SetState(SVProtocol::kPrStatContinuing);
        ASSERT_GT(sent->BuildBroadcast(), 0);
        grsvtest::TestGroup otherGroup("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        otherGroup.meta = grsvtest::layMetaGroup(otherGroup.get(), {2, kMe}, "g1 at node 2");
        SGroup &other = *otherGroup;
        otherGroup.member(kMe, 5, 4);
        otherGroup.member(2, 5, 4);
        auto m = grsvtest::received(&other, fromNode2(grsvtest::bytesOf(sent->GetDaemonMessage())));
        ASSERT_NE(nullptr, m);
        grsvtest::traced([&] { m->HandleProtocolBroadcasts(); });
        EXPECT_EQ(r.runs ? 0 : 1, other.numberSDaemonMsgDropped);
        SVProtocol *copy = other.protocolManager->GetExecutingProtocol();
        EXPECT_EQ(r.runs, copy != nullptr);
        if (copy != nullptr)
            other.protocolManager->ClearExecutingProtocol();
    }
}

// What the client hears at once: a value past its size, phases that are neither one nor
// N; the group's join phases stand in for none given.
TEST_F(StateProtocol, AClientsBadRequestIsItsDelayedError)
{
    struct Row {
        const char *why;
        bool pbm;
        uint16_t phases;
        int length;
        int code;
    } rows[] = {
        {"a state value of 257 bytes", false, 1, 257, GR_SV_NOT_OK},
        {"a message of 2049 bytes", true, 1, 2049, GR_SV_NOT_OK},
        {"three phases", false, 3, 3, GR_SV_NOT_OK},
        {"the group's phases", true, kSuppNoPhases, 3, 0},
        {"an empty state value", false, 1, 0, 0},
    };
    const std::vector<uint8_t> bytes(4096, 'b');
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup g({kMe});
        int rc = -1;
        grsvtest::traced([&] {
            rc = r.pbm ? SubmitClientProviderMessage(g.local, r.phases, 0, bytes.data(), r.length)
                       : SubmitClientStateChange(g.local, r.phases, 0, bytes.data(), r.length);
        });
        EXPECT_EQ(r.code, rc);
        const auto notices = g.client.notices();
        if (r.code != 0) {
            ASSERT_EQ(1u, notices.size());
            EXPECT_EQ(kSNoTypeDelayedError, u16(notices[0], 0));
            EXPECT_EQ(uint32_t(r.pbm ? kSReqTypePBM : kSReqTypeStateChange), u32(notices[0], 12));
            EXPECT_EQ(uint32_t(r.code), u32(notices[0], 16));
            EXPECT_EQ(0, g.group.protocolManager->NumUnsent());
        } else {
            EXPECT_TRUE(notices.empty());
            ASSERT_EQ(1, g.group.protocolManager->NumUnsent());
        }
    }
}

// The object counts: each kind counts its own constructions and destructions.
TEST_F(StateProtocol, EachKindCountsItsObjects)
{
    const long states = SStateProtocol::numberOfSStateProtocolsConstructed;
    const long statesGone = SStateProtocol::numberOfSStateProtocolsDestructed;
    const long pbms = SPBMProtocol::numberOfSPBMProtocolsConstructed;
    const long pbmsGone = SPBMProtocol::numberOfSPBMProtocolsDestructed;
    {
        grsvtest::TestGroup g("g1");
        SStateProtocol copy(g.get());
        EXPECT_EQ(&copy, g->protocolManager->GetExecutingProtocol()) << "a broadcast's copy runs at once";
        g->protocolManager->SetExecutingProtocol(nullptr);
        SPBMProtocol a(nullptr, 1, 0, value("m"), nullptr), b(nullptr, 1, 0, value("n"), nullptr);
        EXPECT_EQ(nullptr, a.GetStateValue()) << "a message proposes no state value";
    }
    EXPECT_EQ(states + 1, SStateProtocol::numberOfSStateProtocolsConstructed);
    EXPECT_EQ(statesGone + 1, SStateProtocol::numberOfSStateProtocolsDestructed);
    EXPECT_EQ(pbms + 2, SPBMProtocol::numberOfSPBMProtocolsConstructed);
    EXPECT_EQ(pbmsGone + 2, SPBMProtocol::numberOfSPBMProtocolsDestructed);
}

} // namespace
