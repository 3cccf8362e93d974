// The leader's group information at a daemon that is not the leader, delivered by the
// broadcast layer's double from a sending node and read by the group's driver pass, its
// bytes laid out by gswire/supp.py (make_priming_cases.py): a priming message fills a
// group that needs it (token, attributes, providers in order, state value), a primed
// group ignores it, a hostile one is dropped and counted and leaves the group as it was;
// a join refusal ends this daemon's sent join, its client hearing the reason's code on a
// real socket; a client's subscription waits for the priming, or is told at once.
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
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "priming_cases.h"

namespace {

using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;
using Bytes = std::vector<uint8_t>;

constexpr NodeNum kLeader = 2;
constexpr size_t kCountAt = 184, kMyNodeAt = 10, kReasonAt = 28;

void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Group g1 of node 2 (its meta group's leader) and this daemon, new to the group: no
// attributes, inserted, waiting to be primed.
struct NewToTheGroup {
    NewToTheGroup() : made("g1", nullptr, {kLeader, kMe}), group(*made)
    {
        group.groupLeader = gkFALSE;
        group.groupState |= SGroup::kGroupNeedsPriming;
    }
    // The bytes as the broadcast layer hands them over from sender, then the group's
    // driver pass; the pass's trace.
    std::string deliver(const Bytes &bytes, NodeNum sender = kLeader)
    {
        return grsvtest::deliverFrom(made.meta, bytes, sender, kSupplicantMessage);
    }
    std::vector<std::string> providers() const
    {
        std::vector<std::string> out;
        for (const SProvider *p : group.ProvidersInOrder()) {
            const SProviderId *id = p->GetProviderId();
            out.push_back(std::to_string(id->node) + "." + std::to_string(id->instance));
        }
        return out;
    }
    std::string state() const
    {
        return group.stateValue == nullptr
                   ? "-"
                   : std::string(reinterpret_cast<const char *>(group.stateValue->GetBytes()), group.stateValue->GetSize());
    }
    bool needsPriming() const { return (group.groupState & SGroup::kGroupNeedsPriming) != 0; }

    grsvtest::TestGroup made;
    SGroup &group;
};

class GroupPriming : public grsvtest::OnThePbsDouble {};

bool has(const std::string &out, const char *text)
{
    return out.find(text) != std::string::npos;
}

TEST_F(GroupPriming, APrimingMessageFillsTheGroupOnce)
{
    struct Row {
        const char *why;
        const Bytes &bytes;
        std::vector<std::string> providers;
        const char *state;
        bool attributes;
    } rows[] = {
        {"three providers and a 5-byte state value", primingcases::kPrimeThree, {"3.1", "2.4", "5.6"}, "hello", true},
        {"no providers: the value is stored all the same", primingcases::kPrimeNone, {}, "abc", true},
        {"without the leader's attributes", primingcases::kPrimeNoAttributes, {"3.1", "2.4", "5.6"}, "hello", false},
        {"an id of this node, unknown here, is not taken", primingcases::kPrimeNamesThisNode, {"3.1"}, "hello", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        NewToTheGroup g;
        std::string out = g.deliver(r.bytes);
        EXPECT_EQ(0, g.group.numberSDaemonMsgDropped) << out;
        EXPECT_EQ(r.providers, g.providers());
        EXPECT_EQ(r.state, g.state());
        EXPECT_EQ(SProtocolToken(12, 34), g.group.protocolToken);
        EXPECT_EQ(uint32_t(SGroup::kGroupInserted | SGroup::kGroupIdle), g.group.groupState);
        EXPECT_TRUE(has(out, "Grabbed group membership and state value from priming message.")) << out;
        EXPECT_EQ(r.attributes, has(out, "Grabbed attributes from priming message.")) << out;
        ASSERT_EQ(r.attributes, g.group.attributes != nullptr);
        if (r.attributes) {
            EXPECT_EQ(2, g.group.attributes->GetJoinPhases());
        }
        for (const SProvider *p : g.group.ProvidersInOrder())
            EXPECT_FALSE(p->IsLocalMember());

        // The leader primes the next daemon by a broadcast this one reads too: nothing
        // but the trace changes, whatever the message says.
        Bytes later = primingcases::kPrimeNone;
        out = g.deliver(later);
        EXPECT_TRUE(has(out, "Group is already primed!")) << out;
        EXPECT_EQ(r.providers, g.providers());
        EXPECT_EQ(r.state, g.state());
        EXPECT_EQ(0, g.group.numberSDaemonMsgDropped);
    }
}

// Each is traced as an error, counted and dropped; the group still waits, and the
// leader's next good priming fills it.
TEST_F(GroupPriming, AHostilePrimingIsDroppedAndTheDaemonGoesOn)
{
    auto spoiled = [](size_t at, uint32_t v) {
        Bytes b = primingcases::kPrimeThree;
        put32(b, at, v);
        return b;
    };
    struct Row {
        const char *why;
        Bytes bytes;
        NodeNum sender;
        const char *trace;
    } rows[] = {
        {"a count of 1000 ids in what is left", spoiled(kCountAt, 1000), kLeader, "does not read inside its length"},
        {"a negative count", spoiled(kCountAt, 0xFFFFFFFF), kLeader, "does not read inside its length"},
        {"a state value past the message", spoiled(kCountAt + 4 + 3 * 8, 1000), kLeader,
         "does not read inside its length"},
        {"an id on node 5000", primingcases::kPrimeFarNode, kLeader, "past the largest node number"},
        {"from node 3, which does not lead", primingcases::kPrimeFromNode3, 3, "does not lead the meta group"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        NewToTheGroup g;
        const SProtocolToken before = g.group.protocolToken;
        std::string out = g.deliver(r.bytes, r.sender);
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(1, g.group.numberSDaemonMsgDropped);
        EXPECT_TRUE(g.needsPriming());
        EXPECT_TRUE(g.providers().empty());
        EXPECT_EQ(before, g.group.protocolToken);
        EXPECT_EQ(nullptr, g.group.attributes);
        out = g.deliver(primingcases::kPrimeThree);
        EXPECT_FALSE(g.needsPriming()) << out;
        EXPECT_EQ((std::vector<std::string>{"3.1", "2.4", "5.6"}), g.providers());
        EXPECT_EQ(1, g.group.numberSDaemonMsgDropped);
    }
}

// This daemon's client 1.5 asked to join; the leader's refusal ends the sent join with
// the reason, the client hearing the code of its delayed error. Neither the refusal's
// providers nor its state value are taken.
TEST_F(GroupPriming, ARefusalEndsTheSentJoinWithTheClientsCode)
{
    struct Row {
        const char *why;
        int32_t reason;
        int clientCode; // gr_sv_rc_t, written out
        const char *trace;
    } rows[] = {
        {"mismatched attributes", kProtErrBadAttributes, 13, "error[2:Mismatched attributes]"},
        {"an outdated token", kProtErrOldSequence, 16, "error[4:Outdated sequence number]"},
        {"a reason no daemon sends", 99, GR_SV_NOT_OK, "error[99:Unknown error code!]"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        NewToTheGroup g;
        grsvtest::Client client;
        auto *joiner = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 3, 10), &g.group);
        g.group.protocolManager->SaveSentProtocol(new SJoinProtocol(joiner, &g.group, 0));
        ASSERT_EQ(1, g.group.protocolManager->NumSent());
        Bytes refusal = primingcases::kRefusedBadAttributes;
        put32(refusal, kReasonAt, static_cast<uint32_t>(r.reason));
        const std::string out = g.deliver(refusal);
        EXPECT_EQ(0, g.group.numberSDaemonMsgDropped) << out;
        EXPECT_TRUE(has(out, "Local join was bad, provider[")) << out;
        EXPECT_TRUE(has(out, r.trace)) << out;
        EXPECT_EQ(0, g.group.protocolManager->NumSent());
        const std::vector<uint8_t> got = client.received();
        ASSERT_EQ(20u, got.size());
        EXPECT_EQ(2, u16(got, 0));
        EXPECT_EQ(uint32_t(kSReqTypeJoin), u32(got, 12));
        EXPECT_EQ(uint32_t(r.clientCode), u32(got, 16));
        EXPECT_TRUE(g.providers().empty());
        EXPECT_EQ(0, g.group.GetCurrStateSize());
        EXPECT_TRUE(g.needsPriming());
        // The leader's attributes are taken, and go with the refused join: a group
        // without providers holds the next join to none.
        EXPECT_TRUE(has(out, "Grabbed attributes from join refused message.")) << out;
        EXPECT_EQ(nullptr, g.group.attributes);
    }

    // A primed group's refusal: the refused request's older token and the leader's
    // attributes are not taken, and its providers stay.
    {
        NewToTheGroup g;
        g.deliver(primingcases::kPrimeThree);
        grsvtest::Client client;
        auto *joiner = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 3, 10), &g.group);
        g.group.protocolManager->SaveSentProtocol(new SJoinProtocol(joiner, &g.group, 0));
        const SGroupAttributes *held = g.group.attributes;
        const std::string out = g.deliver(primingcases::kRefusedBadAttributes);
        EXPECT_EQ(13u, u32(client.received(), 16)) << out;
        EXPECT_EQ(SProtocolToken(12, 34), g.group.protocolToken);
        EXPECT_EQ(held, g.group.attributes);
        EXPECT_FALSE(has(out, "Grabbed attributes")) << out;
        EXPECT_EQ((std::vector<std::string>{"3.1", "2.4", "5.6"}), g.providers());
    }

    // A refusal for no sent join, and one from a node that does not lead: traced, the
    // second counted; the daemon runs on.
    NewToTheGroup g;
    std::string out = g.deliver(primingcases::kRefusedBadAttributes);
    EXPECT_TRUE(has(out, "Cannot find local sent protocol that is in error!")) << out;
    EXPECT_EQ(0, g.group.numberSDaemonMsgDropped);
    Bytes fromThree = primingcases::kRefusedBadAttributes;
    fromThree[kMyNodeAt] = 3;
    out = g.deliver(fromThree, 3);
    EXPECT_TRUE(has(out, "does not lead the meta group")) << out;
    EXPECT_EQ(1, g.group.numberSDaemonMsgDropped);
}

// The leader's priming carries its group's token, so that the daemons it primes propose
// against the current one.
TEST_F(GroupPriming, TheLeadersPrimingCarriesTheGroupsToken)
{
    grsvtest::LedGroup led({kMe, 2});
    led.group.protocolToken = SProtocolToken(40, 41);
    led.group.primingRequests = 1;
    grsvtest::traced([&] { EXPECT_TRUE(led.group.PrimeThoseWhoNeedIt()); });
    const pbs_double::Call *sent = nullptr;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_broadcast")
            sent = &c;
    ASSERT_NE(nullptr, sent);
    const Bytes b(sent->container->PayloadAddr(), sent->container->PayloadAddr() + sent->container->payloadLength);
    EXPECT_EQ(SDaemonMessage::kPrimeGroupInfoMsg, u16(b, 4));
    EXPECT_EQ(40u, u32(b, 12));
    EXPECT_EQ(41u, u32(b, 16));
}

// A client's subscription taken through its client's request: to a group still waiting
// for its priming it is told once the leader's priming came, to a primed group at once,
// and the leader's later primings of other daemons tell it nothing more; it is the
// client's subscriber, and leaves the group with its client. A request without a group
// name is refused with the client's code.
TEST_F(GroupPriming, AClientsSubscriberIsToldOnceAtOnceOrAfterThePriming)
{
    struct Row {
        const char *why;
        bool primedFirst;
        size_t toldAtOnce;
    } rows[] = {
        {"the group waits for its priming", false, 0},
        {"the group is primed already", true, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        NewToTheGroup g;
        if (r.primedFirst)
            g.deliver(primingcases::kPrimeThree);
        {
            grsvtest::Client client;
            SSubscriber *s = nullptr;
            grsvtest::traced(
                [&] { s = client.supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 7); });
            ASSERT_NE(nullptr, s);
            EXPECT_EQ(std::vector<SSubscriber *>{s}, client.supplicant->Subscribers());
            std::vector<std::vector<uint8_t>> heard = client.notices();
            EXPECT_EQ(r.toldAtOnce, heard.size());
            // The priming this daemon waits for, or the leader's of another daemon.
            std::string out = g.deliver(primingcases::kPrimeThree);
            for (std::vector<uint8_t> &n : client.notices())
                heard.push_back(std::move(n));
            ASSERT_EQ(1u, heard.size()) << out;
            const Bytes &n = heard[0];
            EXPECT_EQ(kSNoTypeSubscription, u16(n, 0));
            EXPECT_EQ(7u, u32(n, 8)) << "the client's token of the subscription";
            EXPECT_EQ(uint32_t(GR_SV_SUBSCRIPTION_STATE | GR_SV_SUBSCRIPTION_MEMBERSHIP), u32(n, 12));
            std::string state;
            std::vector<std::string> providers;
            for (size_t at = 16; at + 8 <= n.size(); at += 8 + u32(n, at + 4)) {
                if (u32(n, at) == 256)
                    state.assign(reinterpret_cast<const char *>(n.data() + at + 12), u32(n, at + 8));
                if (u32(n, at) == 16)
                    for (uint32_t i = 0; i < u32(n, at + 8); ++i)
                        providers.push_back(std::to_string(u16(n, at + 14 + 4 * i)) + "." +
                                            std::to_string(u16(n, at + 12 + 4 * i)));
            }
            EXPECT_EQ("hello", state);
            EXPECT_EQ((std::vector<std::string>{"3.1", "2.4", "5.6"}), providers) << "in the leader's order";
            EXPECT_EQ(1, g.group.NumLocalSubscribers());
            out = g.deliver(primingcases::kPrimeNone);
            EXPECT_TRUE(has(out, "Group is already primed!")) << out;
            EXPECT_TRUE(client.notices().empty());
        }
        EXPECT_EQ(0, g.group.NumLocalSubscribers()) << "gone with its client";
    }

    NewToTheGroup g;
    grsvtest::Client client;
    grsvtest::traced(
        [&] { EXPECT_EQ(nullptr, client.supplicant->HandleSubscribe("", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 8)); });
    const std::vector<uint8_t> got = client.received();
    // The delayed error's 16-byte head, then the 40-byte subscribe it refuses.
    ASSERT_EQ(4u + 16u + 40u, got.size());
    EXPECT_EQ(kSNoTypeDelayedError, u16(got, 0));
    EXPECT_EQ(uint32_t(kSReqTypeSubscribe), u32(got, 12));
    EXPECT_EQ(uint32_t(GR_SV_INVALID_GROUP), u32(got, 16));
    EXPECT_TRUE(client.supplicant->Subscribers().empty());
    EXPECT_EQ(0, g.group.protocolManager->NumSubscribes() + g.group.protocolManager->NumUnsent());
}

} // namespace
