// A client connection over a real socket pair, its requests written as a client would
// write them (the client wire encoders): hostile requests close that client alone and
// hostile tokens are refused before any slot is read; slots grow as tokens ask, an
// occupied one is refused, members hear of their client's end in slot order, and a
// second goodbye before the first ran is refused.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_supp_message.h>
#include <grsv_supplicant.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

std::vector<uint8_t> framed(uint16_t type, const std::vector<uint8_t> &body, int length = -1)
{
    const uint16_t n = static_cast<uint16_t>(length >= 0 ? length : static_cast<int>(body.size()));
    std::vector<uint8_t> b(4 + body.size());
    memcpy(b.data(), &type, 2);
    memcpy(b.data() + 2, &n, 2);
    std::copy(body.begin(), body.end(), b.begin() + 4);
    return b;
}

qgs_wire::init_msg goodInit()
{
    qgs_wire::init_msg init;
    init.pid = getpid();
    init.supp_version = 10;
    init.supp_euid = getuid();
    init.supp_egid = getgid();
    static const char cwd[] = "/";
    init.cwd = qgs_wire::Bytes(reinterpret_cast<const uint8_t *>(cwd), 1);
    return init;
}

std::vector<uint8_t> initRequest(const qgs_wire::init_msg &init)
{
    return framed(qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(init));
}

class Supplicant : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xE1F);
        if (gDispatchControl == nullptr)
            DispatchControl::InitDispatchControl();
        grsvtest::registry();
        DelayedJob::dispatchAll();
    }
    // A new client connection on a socket pair; the test's end.
    int connect(SSupplicant **client)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        *client = new SSupplicant(fds[0], getuid(), getgid(), 1);
        return fds[1];
    }
    // Writes the bytes, lets the client's socket read them all and its jobs run.
    static void deliver(SSupplicant *client, int peer, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(peer, bytes.data(), bytes.size()));
        const int before = SSupplicant::fgNumberSupplicants;
        for (int i = 0; i < 8 && SSupplicant::fgNumberSupplicants == before; ++i) {
            client->GetSuppSocket()->HandleInput();
            DelayedJob::dispatchAll();
        }
    }
    static bool alive(SSupplicant *client)
    {
        SSupplicant **clients = SSuppControl::gSSuppControl->getSuppArray();
        for (int i = 0; i < SSuppControl::gSSuppControl->getSuppArraySlots(); ++i)
            if (clients[i] == client)
                return true;
        return false;
    }
};

// Each closes that client alone: the daemon runs on and a client after it is served.
TEST_F(Supplicant, HostileRequestsCloseThatClientAlone)
{
    qgs_wire::expel_msg expel;
    expel.fixed.head.provider_token = 1;
    std::vector<uint8_t> expelBody(48, 0);
    const int32_t thousand = 1000;
    memcpy(expelBody.data() + 28, &thousand, 4); // count 1000, 8 bytes of ids room
    std::vector<uint8_t> stateBody(40, 0);
    const int32_t three = 300;
    memcpy(stateBody.data() + 24, &three, 4);
    qgs_wire::init_msg root = goodInit();
    root.supp_euid = getuid() == 0 ? 1 : 0; // uid 0 from an ordinary user (or another from root)
    qgs_wire::init_msg otherPid = goodInit();
    otherPid.pid = getpid() + 1;
    qgs_wire::init_msg eleven = goodInit();
    eleven.supp_version = 11;
    const struct {
        const char *why;
        bool initFirst;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"type 14", true, framed(14, std::vector<uint8_t>(8, 0))},
        {"type 0", true, framed(0, std::vector<uint8_t>(8, 0))},
        {"a 123-byte join", true, framed(qgs_wire::QGS_JOIN_MSG, std::vector<uint8_t>(123, 0))},
        {"expel count 1000 in 48 bytes", true, framed(qgs_wire::QGS_EXPEL_MSG, expelBody)},
        {"state_size 300 in 40 bytes", true, framed(qgs_wire::QGS_CHANGE_STATE_MSG, stateBody)},
        {"an init claiming another user", false, initRequest(root)},
        {"an init naming another pid", false, initRequest(otherPid)},
        {"version 11", false, initRequest(eleven)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        SSupplicant *client = nullptr;
        const int peer = connect(&client);
        if (r.initFirst)
            deliver(client, peer, initRequest(goodInit()));
        ASSERT_TRUE(alive(client));
        const std::string out = grsvtest::traced([&] { deliver(client, peer, r.bytes); });
        EXPECT_FALSE(alive(client)) << out;
        close(peer);
        // The next client is served.
        SSupplicant *next = nullptr;
        const int nextPeer = connect(&next);
        deliver(next, nextPeer, initRequest(goodInit()));
        uint8_t buf[64];
        EXPECT_EQ(24, recv(nextPeer, buf, sizeof buf, MSG_DONTWAIT)) << "node number and limits";
        delete next;
        close(nextPeer);
    }
}

// A provider request of phases no protocol has, judged on the wire's 32 bits (65537 is
// not 1), or a two-phase expel's deactivate phase past 16 bits: refused with a delayed
// error carrying the request, nothing queued, the client kept. Two phases pass.
TEST_F(Supplicant, HostilePhasesAreRefusedWithADelayedError)
{
    enum Kind { kState, kMessage, kLeave, kExpel, kAttributes };
    const struct {
        const char *why;
        Kind kind;
        uint32_t phases;
        int32_t deactivatePhase;
        int code; // 0: not refused
    } rows[] = {
        {"a state change of 0 phases", kState, 0, 0, GR_SV_NOT_OK},
        {"a state change of 3 phases", kState, 3, 0, GR_SV_NOT_OK},
        {"a state change of 255 phases", kState, 255, 0, GR_SV_NOT_OK},
        {"a state change of 65537 phases", kState, 65537, 0, GR_SV_NOT_OK},
        {"a provider message of 3 phases", kMessage, 3, 0, GR_SV_NOT_OK},
        {"a leave of 0 phases", kLeave, 0, 0, GR_SV_NOT_OK},
        {"an attribute change of 255 phases", kAttributes, 255, 0, GR_SV_NOT_OK},
        {"an expel of 65538 phases", kExpel, 65538, 0, GR_SV_NOT_OK},
        {"a two-phase expel of deactivate phase 65536", kExpel, 2, 65536, GR_SV_INVALID_DEACTIVATE_PHASE},
        {"a two-phase expel of deactivate phase -1", kExpel, 2, -1, GR_SV_INVALID_DEACTIVATE_PHASE},
        {"a two-phase state change", kState, 2, 0, 0},
        {"a two-phase leave", kLeave, 2, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::LedGroup led({gMyNodeId.getNodeNum()});
        led.addRemote(2, 1);
        qgs_wire::protocol_hdr head;
        head.provider_token = led.local->GetMemberToken();
        // The client names itself in its requests, as the client library does.
        head.prov = qgs_wire::provider{led.local->GetProviderId()->instance, led.local->GetProviderId()->node};
        head.token.sequence_number = led.group.protocolToken.GetSequence().GetValue();
        head.token.group_state_level = static_cast<uint32_t>(led.group.protocolToken.GetLevel());
        qgs_wire::proposal_fixed fixed;
        fixed.head = head;
        fixed.num_phases = r.phases;
        fixed.time_limit = 10;
        uint16_t type = 0;
        std::vector<uint8_t> body;
        int request = 0;
        if (r.kind == kState) {
            qgs_wire::state_msg m;
            m.fixed = fixed;
            static const uint8_t value[] = {'s', 'v'};
            m.state = qgs_wire::Bytes(value, sizeof value);
            type = qgs_wire::QGS_CHANGE_STATE_MSG, body = *qgs_wire::encode(m), request = kSReqTypeStateChange;
        } else if (r.kind == kMessage) {
            qgs_wire::message_msg m;
            m.fixed = fixed;
            static const uint8_t text[] = {'m'};
            m.message = qgs_wire::Bytes(text, sizeof text);
            type = qgs_wire::QGS_PROVIDER_MSG_MSG, body = *qgs_wire::encode(m), request = kSReqTypePBM;
        } else if (r.kind == kLeave) {
            qgs_wire::leave_msg m;
            m.fixed = fixed;
            type = qgs_wire::QGS_LEAVE_MSG, body = *qgs_wire::encode(m), request = kSReqTypeLeave;
        } else if (r.kind == kExpel) {
            qgs_wire::expel_msg m;
            m.fixed = fixed;
            m.deactivate_phase = r.deactivatePhase;
            m.providers.push_back({2, 1});
            type = qgs_wire::QGS_EXPEL_MSG, body = *qgs_wire::encode(m), request = kSReqTypeExpel;
        } else {
            qgs_wire::change_attributes_msg m;
            m.head = head;
            m.num_phases = r.phases;
            m.grp_attr.batch_control = GR_SV_BATCH_JOINS;
            m.grp_attr.num_phases = 1;
            m.grp_attr.default_vote = 1;
            type = qgs_wire::QGS_CHANGE_ATTRIBUTES_MSG, body = *qgs_wire::encode(m), request = kSReqTypeAttrChange;
        }
        const std::string out = grsvtest::traced([&] { led.client.supplicant->Run(type, body); });
        const auto got = led.client.notices();
        EXPECT_FALSE(led.client.supplicant->FailureQueued()) << "the client is kept";
        if (r.code == 0) {
            EXPECT_TRUE(got.empty()) << out;
            EXPECT_EQ(1, led.group.protocolManager->NumUnsent()) << out;
        } else {
            EXPECT_NE(std::string::npos, out.find(" request refused: ")) << out;
            EXPECT_EQ(0, led.group.protocolManager->NumUnsent()) << out;
            EXPECT_EQ(nullptr, led.group.GetCurrentProtocol());
            // The delayed error: {u32 type, i32 token, u32 request, i32 code}, then the request.
            ASSERT_EQ(1u, got.size()) << out;
            ASSERT_EQ(20u + body.size(), got[0].size());
            EXPECT_EQ(2, grsvtest::u16(got[0], 0));
            EXPECT_EQ(uint32_t(head.provider_token), grsvtest::u32(got[0], 8));
            EXPECT_EQ(uint32_t(request), grsvtest::u32(got[0], 12));
            EXPECT_EQ(uint32_t(r.code), grsvtest::u32(got[0], 16));
            EXPECT_TRUE(std::equal(body.begin(), body.end(), got[0].begin() + 20));
        }
        led.group.ClearDelayedProtocol(gkTRUE);
    }
}

// A client that ends while its join waits for a group this daemon does not serve yet: the
// join is withdrawn and its joiner goes with it (the valgrind twin sees a joiner left held
// by nothing).
TEST_F(Supplicant, AJoinerWaitingForItsGroupGoesWithItsClient)
{
    auto *client = new grsvtest::Client;
    SClientJoin j;
    j.groupName = "g9";
    j.instance = 7;
    j.phases = 2;
    ASSERT_NE(nullptr, client->supplicant->HandleJoin(j));
    DelayedJob::dispatchAll();
    SGroup *made = SSuppControl::gSSuppControl->FindGroup(SGroupName("g9"));
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(1, made->protocolManager->NumUnsent()) << "the join waits for the group";
    const long joinsGone = SJoinProtocol::numberOfSJoinProtocolsDestructed;
    delete client;
    DelayedJob::dispatchAll();
    EXPECT_EQ(joinsGone + 1, SJoinProtocol::numberOfSJoinProtocolsDestructed) << "the waiting join withdrawn";
    EXPECT_EQ(0, made->protocolManager->NumUnsent());
    grsvtest::endMadeGroup(made);
}

// Tokens outside 0 to 1023 are refused before any slot is read; the client stays.
TEST_F(Supplicant, HostileTokensAreRefusedAndTheClientKept)
{
    grsvtest::Client client;
    for (int32_t token : {-1, 1000000}) {
        SCOPED_TRACE(token);
        qgs_wire::subscribe_msg m;
        m.subscriber_token = token;
        m.subscription_ctrl = GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP;
        m.group_name = "g1";
        const std::string out =
            grsvtest::traced([&] { client.supplicant->Run(qgs_wire::QGS_SUBSCRIBE_MSG, *qgs_wire::encode(m)); });
        EXPECT_NE(std::string::npos, out.find("refused: tokens are 0 to 1023.")) << out;
        EXPECT_EQ(8, client.supplicant->MembershipSlots());
        EXPECT_TRUE(client.supplicant->Subscribers().empty());
        EXPECT_FALSE(client.supplicant->FailureQueued());
    }
}

// The slots grow to what a token needs, 8 at a time or to the token + 2; an occupied
// slot is refused.
TEST_F(Supplicant, SlotsGrowByTokenAndAnOccupiedOneIsRefused)
{
    const struct {
        int32_t token;
        int slots;
    } rows[] = {{8, 16}, {100, 102}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.token);
        grsvtest::TestGroup group("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
        grsvtest::Client client;
        SProvider *provider = nullptr;
        std::string out = grsvtest::traced([&] {
            provider = new SProvider(client.supplicant,
                                     SProviderId(gMyNodeId.getNodeNum(), static_cast<uint16_t>(r.token), 1, 10, 10),
                                     group.get());
        });
        group->AppendRealProvider(provider, 1, 0, 0);
        EXPECT_EQ(r.token, provider->GetMemberToken());
        EXPECT_EQ(r.slots, client.supplicant->MembershipSlots());
        EXPECT_NE(std::string::npos, out.find("Expanding memberships and goodbyeElements from [8] to [" +
                                              std::to_string(r.slots) + "] slots."))
            << out;
        out = grsvtest::traced([&] { client.supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE, r.token); });
        EXPECT_NE(std::string::npos, out.find("Attempting to add member instance into occupied slot!")) << out;
        EXPECT_TRUE(client.supplicant->Subscribers().empty());
        EXPECT_EQ(std::vector<SProvider *>{provider}, client.supplicant->Providers());
    }
}

// A client with a provider in slot 0 and a subscriber in slot 3 tells them in that
// order when it goes; a second goodbye before the first's job ran is refused.
TEST_F(Supplicant, MembersHearInSlotOrderAndASecondGoodbyeIsRefused)
{
    grsvtest::TestGroup group("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"));
    auto *client = new grsvtest::Client;
    auto *provider = new SProvider(client->supplicant, SProviderId(gMyNodeId.getNodeNum(), 0, 1, 10, 10), group.get());
    group->AppendRealProvider(provider, 1, 0, 0);
    ASSERT_EQ(0, provider->GetMemberToken());
    ASSERT_NE(nullptr, client->supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE, 3));
    qgs_wire::goodbye_msg bye;
    bye.provider_token = 0;
    client->supplicant->Run(qgs_wire::QGS_GOODBYE_MSG, *qgs_wire::encode(bye));
    EXPECT_TRUE(client->supplicant->GoodbyePending(0));
    std::string out =
        grsvtest::traced([&] { client->supplicant->Run(qgs_wire::QGS_GOODBYE_MSG, *qgs_wire::encode(bye)); });
    EXPECT_NE(std::string::npos, out.find("Provider with token[0] already said goodbye!")) << out;
    _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_DEBUG.level | TRACE_DEBUG3.level));
    out = grsvtest::traced([&] { delete client; });
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xE1F));
    const size_t first = out.find("Supplicant being deleted - has member:");
    ASSERT_NE(std::string::npos, first) << out;
    const size_t providerAt = out.find("{provider}", first), subscriberAt = out.find("subscriber", first);
    EXPECT_NE(std::string::npos, providerAt) << out;
    EXPECT_NE(std::string::npos, subscriberAt) << out;
    EXPECT_LT(providerAt, subscriberAt) << out;
}

} // namespace
