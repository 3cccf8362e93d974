// The protocol base at its group's leader, over the broadcast layer's double: one-phase
// and N-phase steps alone and with another daemon, the token each step leaves, the
// default vote of a first phase, validity and the report of an invalid protocol to its
// proposer, the sticky submission's cancel, the type, error and leave-reason tables and
// the trace of a client's value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;

// A state value change as the base runs it: its request is a state request.
struct Change : SVProtocol {
    Change(SGroup *g, SVSuppMember *proposer = nullptr, SSuppContainer *request = nullptr)
        : SVProtocol(kProtStateValueChange, g, proposer, request)
    {
    }
    int BuildMessage() override
    {
        delete daemonMessage;
        daemonMessage = new SDaemonMessage(SDaemonMessage::kStateRequestMsg, myGroup, this, protocolToken, proposer);
        return daemonMessageSize = daemonMessage->CreateStateRequest(GetStateValue(), numPhases, timeLimit);
    }
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
    // The type of the broadcast the last step built (-1 for none).
    int BuiltType() const { return daemonMessage != nullptr ? daemonMessage->GetType() : -1; }
    using SVProtocol::stickyContainer;
};

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

// The message types the broadcast layer was handed, in order.
std::vector<int> broadcastTypes()
{
    std::vector<int> out;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_broadcast" && c.container != nullptr && c.container->payloadLength >= 6)
            out.push_back(c.container->payloadU16(4));
    return out;
}

int calls(const char *what)
{
    int n = 0;
    for (const pbs_double::Call &c : pbs_double::calls())
        n += c.what == what ? 1 : 0;
    return n;
}

class ProtocolBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF & ~TRACE_BLOCK.level);
        gMyNodeId = NodeId(kMe, 1);
        pbs_double::reset();
    }
    void TearDown() override { pbs_double::reset(); }
    // A group led here, its default vote reject, of these daemons.
    static std::unique_ptr<grsvtest::TestGroup> ledGroup(const std::vector<NodeNum> &nodes)
    {
        auto g = std::make_unique<grsvtest::TestGroup>(
            "g1",
            new SGroupAttributes(GR_SV_BATCH_JOINS, 2, 1, SVote::kSuppVoteReject, 0, 0, 0, "g1", nullptr, 1,
                                 SGroupAttributes::kFlatSize, 1),
            nodes);
        (*g)->groupLeader = gkTRUE;
        return g;
    }
};

// Execute, as the leader's queue runs it: one phase alone is decided and completed inside
// Execute; with another daemon it goes out as a one-phase broadcast, and the group's next
// run of it (once the broadcast layer reports it sent) completes it. The group takes the
// token and the state value.
TEST_F(ProtocolBase, AOnePhaseProtocolIsApprovedAndCommitted)
{
    struct Row {
        const char *what;
        std::vector<NodeNum> nodes;
        std::vector<int> broadcasts;
    } rows[] = {
        {"this daemon alone", {kMe}, {}},
        {"two daemons", {kMe, 2}, {SDaemonMessage::kOnePhaseBcastMsg}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pbs_double::reset();
        auto made = ledGroup(r.nodes);
        SGroup &g = **made;
        // A group without providers refuses a state value.
        made->member(r.nodes.back(), 3);
        const SProtocolToken before = g.protocolToken;
        auto p = std::make_unique<Change>(&g);
        p->SetNumPhases(1);
        p->SetPropStateValue(value("next"));
        p->OrState(kPrStatExecuting);
        std::string out = grsvtest::traced([&] { p->Execute(); });
        EXPECT_EQ(static_cast<uint32_t>(GR_SV_EXPLICIT_APPROVE), p->GetSummaryCode());
        EXPECT_TRUE(p->IsProtocolApproved());
        EXPECT_EQ(before.GetSequence() + 1, p->GetProtocolToken().GetSequence());
        EXPECT_EQ(before.GetLevel() + 1, p->GetProtocolToken().GetLevel());
        EXPECT_NE(std::string::npos, out.find("Protocol [StateValueChange] has been approved! ")) << out;
        EXPECT_EQ(r.broadcasts, broadcastTypes());
        if (!r.broadcasts.empty()) {
            EXPECT_FALSE(p->IsProtocolCompleted());
            EXPECT_TRUE(p->GetState() & kPrStatExecutingPostBroadcast);
            EXPECT_EQ(before, g.protocolToken) << "the group commits only in the post-broadcast step";
            out = grsvtest::traced([&] { p->Execute(); });
            EXPECT_NE(std::string::npos, out.find("going to ExecutePostBroadcast()!")) << out;
        }
        EXPECT_TRUE(p->IsProtocolCompleted());
        EXPECT_EQ(p->GetProtocolToken(), g.protocolToken);
        EXPECT_EQ(4, g.GetCurrStateSize());
        EXPECT_EQ(nullptr, p->GetStateValue()) << "the group owns the value now";
        // A completed protocol does nothing more.
        p->Execute();
        EXPECT_EQ(r.broadcasts, broadcastTypes());
    }
}

// A first phase takes the attributes' default vote unless it has one; each phase the
// leader starts raises the level; three phases and the approval leave sequence + 1 and
// level + 4 in the group.
TEST_F(ProtocolBase, AnNPhaseProtocolStepsTheTokenEachPhase)
{
    struct Row {
        const char *what;
        SVote::ESuppVoteValue given;
        SVote::ESuppVoteValue after;
    } rows[] = {
        {"no default vote: the attributes'", SVote::kSuppVoteNoneGiven, SVote::kSuppVoteReject},
        {"a default vote of its own", SVote::kSuppVoteApprove, SVote::kSuppVoteApprove},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pbs_double::reset();
        auto made = ledGroup({kMe, 2});
        SGroup &g = **made;
        const SProtocolToken before = g.protocolToken;
        auto p = std::make_unique<Change>(&g);
        p->SetNumPhases(2);
        p->SetDefaultVote(r.given);
        p->OrState(kPrStatExecuting);
        p->Execute();
        EXPECT_EQ(r.after, p->GetDefaultVote());
        EXPECT_TRUE(p->GetState() & kPrStatContinuing);
        EXPECT_EQ(before.GetLevel() + 1, p->GetProtocolToken().GetLevel());
        EXPECT_EQ(before.GetSequence(), p->GetProtocolToken().GetSequence());
        // Phases 2 and 3, as the tally starts them; later phases leave the default alone.
        std::vector<int> built = {p->BuiltType()};
        for (uint16_t phase : {2, 3}) {
            p->AndState(~static_cast<uint32_t>(kPrStatExecutingPostBroadcast));
            p->SetThisPhase(phase);
            p->SetDefaultVote(SVote::kSuppVoteNoneGiven);
            p->Continuing();
            built.push_back(p->BuiltType());
            EXPECT_EQ(SVote::kSuppVoteNoneGiven, p->GetDefaultVote());
        }
        p->AndState(~static_cast<uint32_t>(kPrStatExecutingPostBroadcast));
        p->Approved();
        built.push_back(p->BuiltType());
        p->Execute(); // the approval's broadcast went out
        EXPECT_TRUE(p->IsProtocolCompleted());
        EXPECT_EQ(before.GetSequence() + 1, g.protocolToken.GetSequence());
        EXPECT_EQ(before.GetLevel() + 4, g.protocolToken.GetLevel());
        EXPECT_EQ((std::vector<int>{SDaemonMessage::kFirstPhaseBcastMsg, SDaemonMessage::kNPhaseBcastMsg,
                                    SDaemonMessage::kNPhaseBcastMsg, SDaemonMessage::kApprovedBcastMsg}),
                  built);
        // The meta group carries one at a time: the first is out, the others wait for it.
        EXPECT_EQ(std::vector<int>{SDaemonMessage::kFirstPhaseBcastMsg}, broadcastTypes());
    }
}

// A protocol whose token is no longer the group's is invalid; its local proposer's client
// hears the collision (16) as a delayed error, a remote proposer's daemon nothing here;
// both count as dropped and are disowned.
TEST_F(ProtocolBase, AnOutdatedProtocolIsReportedToItsLocalProposerOnly)
{
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "a local proposer" : "a remote proposer");
        auto made = ledGroup({kMe});
        SGroup &g = **made;
        grsvtest::Client client;
        SProvider *proposer = local ? new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 3, 10), &g)
                                    : new SProvider(2, 5, 1, &g, 0, 0, 3, 10);
        auto p = std::make_unique<Change>(&g, proposer);
        EXPECT_TRUE(p->IsProtocolValid());
        g.CommitProtocolToken(SProtocolToken(g.protocolToken.GetSequence() + 1, g.protocolToken.GetLevel() + 1));
        const int dropped = g.numberDroppedProtocols;
        std::string out = grsvtest::traced([&] { EXPECT_FALSE(p->IsProtocolValid()); });
        EXPECT_EQ(kProtErrOldSequence, p->GetErrorCondition());
        EXPECT_TRUE(p->GetState() & kPrStatInError);
        EXPECT_NE(std::string::npos, out.find("Protocol is in error with  [Outdated sequence number]")) << out;
        p->ProtocolIsInvalid();
        EXPECT_EQ(dropped + 1, g.numberDroppedProtocols);
        EXPECT_EQ(nullptr, p->GetProposer());
        const std::vector<uint8_t> got = client.received();
        if (local) {
            ASSERT_EQ(20u, got.size());
            EXPECT_EQ(2, grsvtest::u16(got, 0));
            EXPECT_EQ(uint32_t(kSReqTypeStateChange), grsvtest::u32(got, 12));
            EXPECT_EQ(16u, grsvtest::u32(got, 16));
        } else {
            EXPECT_TRUE(got.empty());
        }
        p.reset();
        // A remote one is the group's provider, which goes with the group.
        if (local)
            delete proposer;
    }
}

// Shipped sticky, the protocol keeps the container to cancel at its end: one cancel. A
// non-sticky one cancels nothing.
TEST_F(ProtocolBase, DeletingAStickyProtocolCancelsItsSubmissionOnce)
{
    auto made = ledGroup({2, kMe});
    SGroup &g = **made;
    g.groupLeader = gkFALSE;
    for (Boolean sticky : {gkTRUE, gkFALSE}) {
        SCOPED_TRACE(sticky ? "sticky" : "not sticky");
        pbs_double::reset();
        auto p = std::make_unique<Change>(&g);
        p->SetNumPhases(1);
        p->SetPropStateValue(value("v"));
        const std::string out = grsvtest::traced([&] { p->SendToGL(sticky); });
        EXPECT_NE(std::string::npos, out.find(sticky ? "Protocol sending myself (sticky) to the GL!"
                                                     : "Protocol sending myself (non-sticky) to the GL!"))
            << out;
        EXPECT_EQ(sticky != 0, p->stickyContainer != nullptr);
        p.reset();
        EXPECT_EQ(sticky ? 1 : 0, calls("pbs_cancel_sticky_submit"));
    }
}

// The tables: a type's and an error's trace text, an error's client code, a failure
// reason's client leave reason (the ones never sent as leave reasons traced).
TEST_F(ProtocolBase, TheTablesOfTypesErrorsAndReasons)
{
    EXPECT_STREQ("FailureLeave", SVProtocol::GetProtocolTypeStr(kProtFailureLeave));
    EXPECT_STREQ("ChangeAttributes", SVProtocol::GetProtocolTypeStr(kProtGroupAttributesChange));
    EXPECT_STREQ("GroupInfoRequest", SVProtocol::GetProtocolTypeStr(kProtGroupInfoRequest));
    for (int marker : {-1, 2, 4, 6, 8, 11, 13, 16, 17, 20, 21, 22, 99})
        EXPECT_STREQ("Unknown protocol type!", SVProtocol::GetProtocolTypeStr(marker)) << marker;
    struct {
        ESVProtocolErrors error;
        const char *text;
        int code;
    } const errors[] = {
        {kProtErrOldSequence, "Outdated sequence number", GR_SV_COLLIDE},
        {kProtErrHasPendingProtocol, "Provider has pending protocol", GR_SV_COLLIDE},
        {kProtErrInvalidGroup, "Unknown error code!", GR_SV_INVALID_GROUP},
        {kProtErrNotSupported, "Protocol Not Supported", GR_SV_NOT_SUPPORTED},
        {kProtErrBackLevelProviders, "Backlevel providers for protocol", GR_SV_BACKLEVEL_PROVIDERS},
        {static_cast<ESVProtocolErrors>(77), "Unknown error code!", GR_SV_NOT_OK},
    };
    for (const auto &e : errors) {
        EXPECT_STREQ(e.text, SVProtocol::GetProtocolErrorStr(e.error)) << e.error;
        EXPECT_EQ(e.code, SVProtocol::SetDelayedError(e.error)) << e.error;
    }
    EXPECT_EQ(21, SVProtocol::SetDelayedError(kProtErrNotSupported));
    struct {
        ESuppFailureReasons reason;
        int leave;
        bool traced;
    } const reasons[] = {
        {kSuppFailureVoluntary, GR_SV_VOLUNTARY_LEAVE, false},
        {kSuppFailureAdapterGone, GR_SV_VOLUNTARY_LEAVE, false},
        {kSuppFailureNodeGone, GR_SV_HOST_FAILURE, false},
        {kSuppFailureTimeLimit, GR_SV_PROVIDER_FAILURE, true},
        {kSuppFailureNone, GR_SV_PROVIDER_FAILURE, true},
        {kSuppFailureProviderGoodbye, GR_SV_PROVIDER_SAID_GOODBYE, false},
    };
    for (const auto &r : reasons) {
        int leave = 0;
        const std::string out = grsvtest::traced([&] { leave = SVProtocol::GetUserLeaveReason(r.reason); });
        EXPECT_EQ(r.leave, leave) << r.reason;
        EXPECT_EQ(r.traced, out.find("Shouldn't be sending these as leave reasons!") != std::string::npos) << r.reason;
    }
}

// A client's proposed state value in the trace: its length and at most 32 bytes, every
// byte outside printable ASCII escaped, so that no value ends a trace line or fills it.
TEST_F(ProtocolBase, AProposedValueIsTracedShortAndEscaped)
{
    auto made = ledGroup({kMe});
    Change p(&**made);
    std::string v(200, 'x');
    v[3] = '\n';
    v[5] = '\\';
    p.SetPropStateValue(value(v));
    const std::string out = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        p.WriteData(_traceStream);
        _traceStream << endl;
    });
    EXPECT_NE(std::string::npos, out.find("Proposed state value[200] \"xxx\\x0ax\\x5c" + std::string(26, 'x') + "\"...")) << out;
    EXPECT_EQ(std::string::npos, out.find(std::string(33, 'x'))) << out;
}

// The base's guards stop the daemon with their texts.
TEST_F(ProtocolBase, TheGuardsStopTheDaemon)
{
    EXPECT_DEATH(
        {
            dup2(2, 1);
            auto made = ledGroup({kMe});
            Change p(&**made);
            p.AppendChangingMember(nullptr);
        },
        "In base SVProtocol::AppendChangingMember\\[provider\\]!  Should not be here\\.");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            auto made = ledGroup({2, kMe});
            (*made)->groupLeader = gkFALSE;
            Change p(&**made);
            p.Approved();
        },
        "Should not be here if not GL!(.|\n)*Failed assertion: myGroup->groupLeader");
}

} // namespace
