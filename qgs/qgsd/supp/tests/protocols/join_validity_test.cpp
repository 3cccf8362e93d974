// The checks a join passes at the group leader before it runs, one row per way to fail:
// each refused join sends its local joiners' clients, over a real socket, a delayed error
// (notification type 2, the join's request type, the client code), writes the trace line
// that names the error, and broadcasts nothing. The expected client codes are the client
// library's (gr_sv_rc_t), written out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

struct SJoinProtocolTestAccess {
    // What a client's own request would carry in place of the group's attributes.
    static void ask(SJoinProtocol &j, SGroupAttributes *attributes)
    {
        delete j.groupAttributes;
        j.groupAttributes = attributes;
    }
};

namespace {

constexpr NodeNum kMe = 1;

SGroupAttributes *attributes(uint16_t batch, uint16_t phases, const char *name, const char *source = nullptr)
{
    return new SGroupAttributes(batch, phases, 1, SVote::kSuppVoteApprove, 0, 0, 0, name, source, 1,
                                SGroupAttributes::kFlatSize, 1);
}

using grsvtest::Client;
using grsvtest::u16;
using grsvtest::u32;

class JoinValidity : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        pbs_double::reset();
    }
    void TearDown() override { pbs_double::reset(); }
};

struct Row {
    const char *why;
    const char *groupName;
    uint16_t groupBatch;   // the group's batch control
    uint16_t askedPhases;  // the joiner's attributes: phases
    uint16_t askedBatch;   //   and batch control (the group's name)
    uint8_t joinerLevel;   // the requester's client level
    // Changes the group (or the requester) before the check; null for none.
    std::function<void(SGroup &, SProvider *requester, std::vector<SProvider *> &keep)> arrange;
    ESVProtocolErrors error;
    int clientCode;        // gr_sv_rc_t
    const char *trace;
    bool clientHears;      // a failed joiner's client does not
    // A client's own request for the name, refused before anything is built (the
    // others are joins built as the leader builds a remote joiner's); null for those.
    const char *asked = nullptr;
};

TEST_F(JoinValidity, EachRefusedJoinTellsItsClientsAndBroadcastsNothing)
{
    const uint16_t batch = GR_SV_BATCH_JOINS, deact = GR_SV_BATCH_JOINS | GR_SV_DEACTIVATE_ON_FAILURE;
    const Row rows[] = {
        {"a built-in adapter group asked for by an ordinary client", "enMembership", batch, 1, batch, 3, nullptr,
         kProtErrInvalidGroup, 11, "Join protocol is in error with  [Unknown error code!]", true},
        {"the node and instance already a provider (another serial number)", "g1", batch, 1, batch, 3,
         [](SGroup &g, SProvider *, std::vector<SProvider *> &keep) {
             keep.push_back(new SProvider(kMe, 1, 7, &g, 0, 0, 3, 3));
         },
         kProtErrDuplicateInstance, 15, "Join protocol is in error with  [Duplicate instance number]", true},
        {"other attributes than the group's (two phases asked of a one-phase group)", "g1", batch, 2, batch, 3,
         nullptr, kProtErrBadAttributes, 13, "Join protocol is in error with  [Mismatched attributes] reason=[ ", true},
        {"deactivate on failure asked by a level-2 client", "g1", deact, 1, deact, 2, nullptr, kProtErrNotSupported,
         21, "DeactivateOnFailure is not supported prior to ClientLevel 3", true},
        {"deactivate on failure while a provider is at level 2", "g1", deact, 1, deact, 3,
         [](SGroup &g, SProvider *, std::vector<SProvider *> &keep) {
             keep.push_back(new SProvider(2, 1, 1, &g, 0, 0, 2, 3));
         },
         kProtErrNotSupported, 21, "DeactivateOnFailure is not supported prior to ClientLevel 3", true},
        {"a 17-character name at code level 1", "abcdefghijklmnopq", batch, 1, batch, 3,
         [](SGroup &, SProvider *, std::vector<SProvider *> &) {
             gCodeLevel.SetCodeLevel(CodeLevel::kArvendel, TRACE_FYI.level, nullptr);
         },
         kProtErrNameTooLong, 4, "Join protocol is in error with  [Group name too long]", true},
        {"a target group whose source group has no provider on the joiner's node", "g1", batch, 1, batch, 3,
         [](SGroup &g, SProvider *, std::vector<SProvider *> &keep) {
             // Kept for the program's life, as the group objects of a daemon.
             static SGroup &source = *new SGroup(nullptr, std::make_unique<SGroupName>("src1").get(), gkFALSE);
             // A provider of the source group, but on another node.
             keep.push_back(new SProvider(2, 1, 1, &source, 0, 0, 3, 3));
             g.sourceGroupSpecified = g.sourceGroupExists = 1;
             g.sourceGroup = &source;
         },
         kProtErrNoSourceProvider, 12, "Join protocol is in error with  [No source provider]", true},
        // 1251 providers and the joiner: the first broadcast's 216 + 8 * 1252 bytes pass a
        // container's 10224.
        {"a joiner the membership broadcast could not carry", "g1", batch, 1, batch, 3,
         [](SGroup &g, SProvider *, std::vector<SProvider *> &keep) {
             for (uint16_t i = 1; i <= 1251; ++i) {
                 keep.push_back(new SProvider(2, i, 1, &g, 0, 0, 3, 3));
             }
         },
         kProtErrNotSupported, 21, "Join would take the group's messages past [10224] bytes.", true},
        {"the joiner died before the check", "g1", batch, 1, batch, 3,
         [](SGroup &, SProvider *requester, std::vector<SProvider *> &) { requester->MarkMemberFailed(); },
         kProtErrJoinerDied, 6, "Join protocol is in error with  [Proposer died]", false},
        // A null name would make attributes without a name, which end the daemon.
        {"a client asks for the null name's placeholder", "g1", batch, 1, batch, 3, nullptr, kProtErrNoError, 11,
         "Join request without a group name refused.", true, SGroupName::fgNoName},
        {"a client asks for the empty name", "g1", batch, 1, batch, 3, nullptr, kProtErrNoError, 11,
         "Join request without a group name refused.", true, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
        pbs_double::reset();
        grsvtest::TestGroup made(r.groupName, attributes(r.groupBatch, 1, r.groupName));
        SGroup &group = *made;
        Client client;
        if (r.asked != nullptr) {
            const long joins = SJoinProtocol::numberOfSJoinProtocolsConstructed;
            const long attrs = numberOfAttributesConstructed;
            const int groups = SGroup::fgNumberGroups;
            SClientJoin request;
            request.groupName = r.asked;
            request.instance = 1;
            request.clientLevel = r.joinerLevel;
            SProvider *joiner = nullptr;
            const std::string out = grsvtest::traced([&] { joiner = client.supplicant->HandleJoin(request); });
            EXPECT_NE(std::string::npos, out.find(r.trace)) << out;
            EXPECT_EQ(nullptr, joiner);
            EXPECT_TRUE(client.supplicant->Providers().empty());
            EXPECT_EQ(joins, SJoinProtocol::numberOfSJoinProtocolsConstructed);
            EXPECT_EQ(attrs, numberOfAttributesConstructed);
            EXPECT_EQ(groups, SGroup::fgNumberGroups);
            const std::vector<uint8_t> got = client.received();
            // The delayed error's 16-byte head, then the 124-byte join it refuses.
            ASSERT_EQ(4u + 16u + 124u, got.size());
            EXPECT_EQ(2, u16(got, 0));
            EXPECT_EQ(uint32_t(kSReqTypeJoin), u32(got, 12));
            EXPECT_EQ(uint32_t(r.clientCode), u32(got, 16));
            continue;
        }
        std::vector<SProvider *> keep;
        auto *requester = new SProvider(client.supplicant, SProviderId(kMe, 1, 1, r.joinerLevel, 3), &group);
        auto *join = new SJoinProtocol(requester, &group, 0);
        SJoinProtocolTestAccess::ask(*join, attributes(r.askedBatch, r.askedPhases, r.groupName));
        if (r.arrange)
            r.arrange(group, requester, keep);
        const int dropped = group.numberDroppedProtocols;

        std::string out = grsvtest::traced([&] {
            EXPECT_FALSE(join->IsProtocolValid());
            join->ProtocolIsInvalid();
        });
        EXPECT_EQ(r.error, join->GetErrorCondition());
        EXPECT_TRUE(join->GetState() & kPrStatInError);
        EXPECT_NE(std::string::npos, out.find(r.trace)) << out;
        EXPECT_EQ(std::string::npos, out.find("Build join bcast")) << out;
        EXPECT_EQ(dropped + 1, group.numberDroppedProtocols);
        EXPECT_EQ(0, join->NumChangingMembers());
        EXPECT_EQ(nullptr, join->GetProvider());

        // The client's notification: {u16 type, u16 body length}, then the body: u32 type,
        // i32 member token, u32 request type, i32 client code.
        std::vector<uint8_t> got = client.received();
        if (r.clientHears) {
            ASSERT_EQ(20u, got.size());
            EXPECT_EQ(2, u16(got, 0));
            EXPECT_EQ(16, u16(got, 2));
            EXPECT_EQ(2u, u32(got, 4));
            EXPECT_EQ(uint32_t(kSReqTypeJoin), u32(got, 12));
            EXPECT_EQ(uint32_t(r.clientCode), u32(got, 16));
        } else {
            EXPECT_TRUE(got.empty()) << got.size() << " bytes to a dead joiner";
        }
        for (const pbs_double::Call &c : pbs_double::calls())
            EXPECT_NE("pbs_broadcast", c.what) << c.text();
        delete join;
        // Each leaves the group it was placed in (the source group's may be unlinked by now).
        for (SProvider *p : keep)
            p->GetGroup()->RemoveRealProvider(p, 1);
        for (SProvider *p : keep)
            delete p;
    }
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
}

TEST_F(JoinValidity, EveryLocalJoinerOfARefusedBatchHearsTheError)
{
    // Three joiners merged at the leader, two of them this daemon's clients: the one that
    // did not request hears the same delayed error, not only the requester; the remote
    // joiner is dropped with the rest.
    Client first, second;
    grsvtest::TestGroup made("g1", attributes(GR_SV_BATCH_JOINS, 1, "g1"));
    SGroup &group = *made;
    auto *join = new SJoinProtocol(new SProvider(first.supplicant, SProviderId(kMe, 1, 1, 3, 3), &group), &group, 0);
    join->AppendChangingMember(new SProvider(2, 1, 1, &group, 1, 0, 3, 3));
    join->AppendChangingMember(new SProvider(second.supplicant, SProviderId(kMe, 2, 1, 3, 3), &group));
    auto *existing = new SProvider(kMe, 1, 9, &group, 0, 0, 3, 3);

    std::string out = grsvtest::traced([&] {
        EXPECT_FALSE(join->IsProtocolValid());
        join->ProtocolIsInvalid();
    });
    EXPECT_NE(std::string::npos, out.find("[Duplicate instance number]")) << out;
    for (Client *c : {&first, &second}) {
        std::vector<uint8_t> got = c->received();
        ASSERT_EQ(20u, got.size());
        EXPECT_EQ(2, u16(got, 0));
        EXPECT_EQ(15u, u32(got, 16));
    }
    for (const pbs_double::Call &c : pbs_double::calls())
        EXPECT_NE("pbs_broadcast", c.what) << c.text();
    delete join;
    group.RemoveRealProvider(existing, 1);
    delete existing;
}

} // namespace
