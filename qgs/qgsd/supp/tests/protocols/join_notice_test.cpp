// The notifications a join builds in each of its states: type, the blocks present and the
// what-changed bits, read back from the client layout's bytes. The expected bits are
// worked out by hand from the join's table of fields (token, phase, proposer and
// what-changed always; the membership blocks in a one-phase join and a first phase; the
// lowest levels also when rejected).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

struct SJoinProtocolTestAccess {
    static const SSuppNotice *notice(const SJoinProtocol &j) { return j.suppNotice; }
};

namespace {

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The client layout: {u16 type, u16 body length}, a 28-byte head whose word at 20 is the
// set of fields present, then the fields {u32 id, i32 length, value} in the order of ids.
uint32_t present(const std::vector<uint8_t> &b) { return u32(b, 4 + 20); }
uint32_t whatChanged(const std::vector<uint8_t> &b)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (id == 8)
            return u32(b, at + 8);
        at += 8 + length;
    }
    ADD_FAILURE() << "no what-changed field";
    return 0;
}

// Field ids of the client layout.
constexpr uint32_t kToken = 1, kPhase = 2, kProposer = 4, kChanged = 8, kCurrent = 16, kChanging = 32,
                   kCurrentState = 256, kLowest = 65536;
constexpr uint32_t kAlways = kToken | kPhase | kProposer | kChanged;
constexpr uint32_t kMembership = kCurrent | kChanging | kCurrentState | kLowest;

TEST(JoinNotice, TypeFieldsAndChangedBitsFollowTheStateAndPhase)
{
    grsvtest::fixed_time(0xFFFF);
    gMyNodeId = NodeId(1, 1);
    struct Row {
        const char *why;
        uint16_t phases, phase;
        uint32_t state;
        int type;
        uint32_t fields;
        uint32_t changed;
    } rows[] = {
        {"one-phase approved: the new membership, the current state", 1, 1, kPrStatApproved, 4, kAlways | kMembership,
         GR_SV_UPDATED_MEMBERSHIP | GR_SV_CURRENT_STATE_VALUE},
        {"first phase continuing: proposed and ongoing", 2, 1, kPrStatContinuing, 3, kAlways | kMembership,
         GR_SV_PROPOSED_MEMBERSHIP | GR_SV_ONGOING_MEMBERSHIP | GR_SV_CURRENT_STATE_VALUE},
        {"second phase continuing: only ongoing", 2, 2, kPrStatContinuing, 3, kAlways, GR_SV_ONGOING_MEMBERSHIP},
        {"approved after the second phase: the providers", 2, 2, kPrStatApproved, 4, kAlways | kCurrent,
         GR_SV_UPDATED_MEMBERSHIP},
        {"approved in the first phase: proposed turned updated", 2, 1, kPrStatApproved, 4, kAlways | kMembership,
         GR_SV_UPDATED_MEMBERSHIP | GR_SV_CURRENT_STATE_VALUE},
        {"rejected after the second phase: the lowest levels", 2, 2, kPrStatRejected, 5, kAlways | kLowest,
         GR_SV_REJECTED_MEMBERSHIP},
        {"rejected in the first phase", 2, 1, kPrStatRejected, 5, kAlways | kMembership,
         GR_SV_PROPOSED_MEMBERSHIP | GR_SV_REJECTED_MEMBERSHIP | GR_SV_CURRENT_STATE_VALUE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup made("g1",
                                 new SGroupAttributes(GR_SV_BATCH_JOINS, r.phases, 1, SVote::kSuppVoteApprove, 0, 0, 0,
                                                      "g1", nullptr, 1, SGroupAttributes::kFlatSize, 1),
                                 {}, grsvtest::TestGroup::kWithoutQueue);
        SGroup &group = *made;
        SProvider joiner(2, 1, 1, &group, 1, 0, 3, 3);
        {
            SJoinProtocol join(&joiner, &group, 0);
            join.SetThisPhase(r.phase);
            join.SetState(kPrStatExecuting | r.state);
            ASSERT_GT(join.BuildNotification(), 0);
            const std::vector<uint8_t> &b = SJoinProtocolTestAccess::notice(join)->Bytes();
            EXPECT_EQ(r.type, int(b[0] | b[1] << 8));
            EXPECT_EQ(r.fields, present(b));
            EXPECT_EQ(r.changed, whatChanged(b));
        }
    }

    // A join neither continuing nor decided builds nothing.
    grsvtest::TestGroup made("g1",
                             new SGroupAttributes(GR_SV_BATCH_JOINS, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1",
                                                  nullptr, 1, SGroupAttributes::kFlatSize, 1),
                             {}, grsvtest::TestGroup::kWithoutQueue);
    SGroup &group = *made;
    SProvider joiner(2, 1, 1, &group, 1, 0, 3, 3);
    {
        SJoinProtocol join(&joiner, &group, 0);
        std::string out = grsvtest::traced([&] { EXPECT_EQ(0, join.BuildNotification()); });
        EXPECT_NE(std::string::npos, out.find("ERROR: bad protocol state trying to generate notifications!")) << out;
        EXPECT_EQ(nullptr, SJoinProtocolTestAccess::notice(join));
    }
}

} // namespace
