// The notices a client connection builds itself, the protocols' and the adapter
// packages, byte for byte against gswire/client.py's framing of the same records; the
// delayed error carrying its request back; counts of every width; the predicates the
// senders decide by.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <grsv_protocol.h>
#include <grsv_protocol_token.h>
#include <grsv_ns.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "notice_cases.h"

namespace {

std::vector<uint8_t> bytesOf(const SSuppNotice &n)
{
    return std::vector<uint8_t>(n.GetMessageAddress(), n.GetMessageAddress() + n.GetMessageLength());
}

TEST(SuppNotice, BuildsTheClientsRecordsByteForByte)
{
    grsvtest::fixed_time(0);
    gMyNodeId = NodeId(3, 1);
    SSuppNotice limits(kSNoTypeNodeNumAndLimits, kSReqTypeNodeNumAndLimits);
    EXPECT_EQ(20, limits.CreateNodeNumAndLimitsNotification());
    // A member's token has no place in the notices a connection builds itself: sending
    // one through a member leaves it as built.
    limits.StoreMemberToken(77);
    EXPECT_EQ(noticecases::kNodeLimits3, bytesOf(limits));

    SSuppNotice check(kSNoTypeResponsiveness, kSReqTypeResponsiveness);
    EXPECT_EQ(32, check.CreateResponsivenessNotification(1, 30, 10, 4));
    // The token is rewritten for every check: the last one stands.
    check.StoreProtocolToken(SProtocolToken(SequenceNum(1), 2));
    check.StoreProtocolToken(SProtocolToken(SequenceNum(7), 9));
    check.StoreMemberToken(77);
    EXPECT_EQ(noticecases::kCheck, bytesOf(check));

    SSuppNotice ffdc(kSNoTypeFFDC, kSReqTypeInternalReq);
    FFDCID id;
    memset(id.id, 'A', 20);
    memset(id.id + 20, 'b', 23);
    EXPECT_EQ(52, ffdc.CreateFFDCNotification(id));
    ffdc.StoreMemberToken(77);
    EXPECT_EQ(noticecases::kFfdc, bytesOf(ffdc));
    EXPECT_TRUE(ffdc.IsFFDCNotice());

    // 16 bytes of head and the failing request byte for byte.
    auto *body = new uint8_t[noticecases::kRequest.size()];
    memcpy(body, noticecases::kRequest.data(), noticecases::kRequest.size());
    SSuppContainer request(static_cast<int>(noticecases::kRequest.size()), body);
    SSuppNotice error(kSNoTypeDelayedError, kSReqTypeStateChange);
    EXPECT_EQ(16 + 40, error.CreateDelayedErrorNotification(SProtocolToken(), 12, &request));
    // The request token is the member's that sends it.
    error.StoreMemberToken(4);
    EXPECT_EQ(noticecases::kDelayedError, bytesOf(error));
}

// A count takes exactly its width, the value's low-order bytes, and nothing beside it.
TEST(SuppNotice, StoresCountsOfEveryWidth)
{
    const uint32_t value = 0x11223344;
    for (int width = 0; width <= 4; ++width) {
        SCOPED_TRACE(width);
        uint8_t buf[6];
        memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(buf + 1 + width, StoreIntegerCount(buf + 1, value, width));
        uint32_t got = 0;
        memcpy(&got, buf + 1, static_cast<size_t>(width));
        EXPECT_EQ(width == 4 ? value : value & ((1u << (8 * width)) - 1), got);
        EXPECT_EQ(0xEE, buf[0]);
        EXPECT_EQ(0xEE, buf[1 + width]);
    }
}

TEST(SuppNotice, PredicatesFollowTypeAndRequest)
{
    struct Case {
        ESSuppNoticeTypes type;
        ESSuppRequestTypes request;
        bool protocol, final, response, join, leave, subscription, announcement;
    } cases[] = {
        {kSNoTypeNPhase, kSReqTypeJoin, true, false, true, true, false, false, false},
        {kSNoTypeApproved, kSReqTypeExpel, true, true, false, false, true, false, false},
        {kSNoTypeRejected, kSReqTypeLeave, true, true, false, false, true, false, false},
        {kSNoTypeApproved, kSReqTypeFailureLeave, true, true, false, false, true, false, false},
        {kSNoTypeNPhase, kSReqTypeCastOut, true, false, true, false, true, false, false},
        {kSNoTypeAnnouncement, kSReqTypeStateChange, false, false, false, false, false, false, true},
        {kSNoTypeSubscription, kSReqTypeSubscribe, false, false, false, false, false, true, false},
        {kSNoTypeDelayedError, kSReqTypePBM, false, false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 100 + static_cast<int>(c.request));
        const SSuppNotice n(c.type, c.request);
        EXPECT_EQ(c.protocol, n.IsProtocolNotice() != 0);
        EXPECT_EQ(c.final, n.IsFinalProtocolNotice() != 0);
        EXPECT_EQ(c.response, n.IsResponseWanted() != 0);
        EXPECT_EQ(c.join, n.IsJoinNotice() != 0);
        EXPECT_EQ(c.leave, n.IsLeaveNotice() != 0);
        EXPECT_EQ(c.subscription, n.IsSubscriptionNotice() != 0);
        EXPECT_EQ(c.announcement, n.IsAnnouncementNotice() != 0);
    }
}

TEST(SuppNotice, WireTypesAndCounts)
{
    EXPECT_EQ(3, SSuppNotice::SetTypeInHdr(kSNoTypeNPhase));
    EXPECT_EQ(99, SSuppNotice::SetTypeInHdr(kSNoTypeFFDC));
    EXPECT_EQ(100, SSuppNotice::SetTypeInHdr(kSNoTypeNodeNumAndLimits));
    EXPECT_EQ(101, SSuppNotice::SetTypeInHdr(kSNoTypeAdapterInfo));
    EXPECT_EQ(102, SSuppNotice::SetTypeInHdr(kSNoTypeDeltaAdapterInfo));
    EXPECT_EQ(8, SSuppNotice::SetTypeInHdr(static_cast<ESSuppNoticeTypes>(40)));
    EXPECT_EQ(11u, SSuppNotice::SetRequestInHdr(kSReqTypeAttrChange));
    EXPECT_EQ(100u, SSuppNotice::SetRequestInHdr(kSReqTypeNodeNumAndLimits));
    EXPECT_EQ(101u, SSuppNotice::SetRequestInHdr(kSReqTypeAdapterInfo));
    EXPECT_EQ(102u, SSuppNotice::SetRequestInHdr(kSReqTypeDeltaAdapterInfo));
    EXPECT_EQ(99u, SSuppNotice::SetRequestInHdr(kSReqTypeInternalReq));
    EXPECT_EQ(9u, SSuppNotice::SetRequestInHdr(static_cast<ESSuppRequestTypes>(16)));
    const int made = numberOfSSuppNoticesConstructed, ended = numberOfSSuppNoticesDestructed;
    delete new SSuppNotice(kSNoTypeQuery, kSReqTypeJoin);
    { const SSuppNotice s(0u); }
    EXPECT_EQ(made + 2, numberOfSSuppNoticesConstructed);
    EXPECT_EQ(ended + 2, numberOfSSuppNoticesDestructed);
}

struct Change : SVProtocol {
    explicit Change(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
    uint32_t GetSummaryCode() const override { return 16; }
    uint16_t GetTimeLimit() const override { return 30; }
    const SProtocolToken &GetProtocolToken() const override { return token; }
    STSuppNames *GetExpelFlag() const override { return flag; }
    uint16_t GetExpelPhase() const override { return 1; }
    SProtocolToken token{SequenceNum(7), 9};
    STSuppNames *flag = nullptr;
};

class ProtocolNotice : public grsvtest::OnThePbsDouble {};

// The token alone, no changing providers and no leave information: a 44-byte body whose
// use-cached mask keeps all but what the notice carries or has nothing to say about; an
// expel without its information tells the client to keep the one it has; an expel with a
// flag carries its phase and flag whether or not the field was asked for.
TEST_F(ProtocolNotice, UseCachedFollowsWhatIsLeftOut)
{
    grsvtest::LedGroup g({grsvtest::kMe});
    STSuppNames flag("flag", 4);
    struct Case {
        ESSuppRequestTypes request;
        int expelSize;
        const std::vector<uint8_t> &golden;
    } cases[] = {{kSReqTypeStateChange, 0, noticecases::kTokenOnly},
                 {kSReqTypeExpel, 0, noticecases::kTokenOnlyExpel},
                 {kSReqTypeExpel, 5, noticecases::kExpelFlag}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request) * 100 + c.expelSize);
        Change p(&g.group);
        p.flag = &flag;
        SSuppNotice n(&p, kSNoTypeNPhase, c.request);
        EXPECT_EQ(static_cast<int>(c.golden.size()),
                  n.CreateProtocolNotification(1, 0, 0, 0, 0, c.expelSize, 0, 0, 0, 0, nullptr));
        EXPECT_EQ(c.golden, bytesOf(n));
    }
    EXPECT_EQ(44u + 4, noticecases::kTokenOnly.size());
}

// The adapter table's packages: the names and types, then the entries (an empty table
// here: its entries are pm's table_test's), typed 101 in header and body.
TEST_F(ProtocolNotice, AdapterPackagesAsTheClientReadsThem)
{
    gNS.NewNumberOfConfiguredNodes(3);
    SSuppNotice names(kSNoTypeAdapterInfo, kSReqTypeAdapterInfo), entries(kSNoTypeAdapterInfo, kSReqTypeAdapterInfo);
    EXPECT_EQ(48, names.CreateAdapterInfoNotification(2, 1, 0, 0, 5));
    EXPECT_EQ(noticecases::kAdapterNames, bytesOf(names));
    // Asked past the table, it sends what the table has.
    EXPECT_EQ(48, entries.CreateAdapterInfoNotification(2, 2, 0, 500, 5));
    EXPECT_EQ(noticecases::kAdapterEntries, bytesOf(entries));
}

// One notice handed to two local providers reaches each under its own token.
TEST_F(ProtocolNotice, EachProviderGetsItsOwnToken)
{
    grsvtest::LedGroup g({grsvtest::kMe});
    auto *second = new SProvider(g.client.supplicant, SProviderId(grsvtest::kMe, 6, 1, 4, 4), &g.group);
    g.group.AppendRealProvider(second, 1, 1, 0);
    Change p(&g.group);
    SSuppNotice n(&p, kSNoTypeApproved, kSReqTypeStateChange);
    n.CreateProtocolNotification(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(2, g.group.SendLocalNotification(&n));
    const auto got = g.client.notices();
    ASSERT_EQ(2u, got.size());
    std::vector<uint32_t> tokens = {grsvtest::u32(got[0], 8), grsvtest::u32(got[1], 8)};
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ((std::vector<uint32_t>{5, 6}), tokens);
}

// The first notice of a subscription to state and membership: the 5-byte state's field
// is padded to 12 bytes, so the providers' field head stands 20 bytes after its own.
TEST_F(ProtocolNotice, FirstSubscriptionNoticePadsTheState)
{
    grsvtest::LedGroup g({grsvtest::kMe});
    g.group.StoreNewStateValue(new SStateValue(reinterpret_cast<const uint8_t *>("abcde"), 5), gkFALSE);
    SSuppNotice n(static_cast<unsigned>(GR_SV_SUBSCRIBE_STATE | GR_SV_SUBSCRIBE_MEMBERSHIP));
    ASSERT_GT(n.CreateSubscriptionNotification(9, 1, nullptr, &g.group, 0), 0);
    const std::vector<uint8_t> b = bytesOf(n);
    const size_t head = 4 + 12;
    EXPECT_EQ(9u, grsvtest::u32(b, 4 + 4));
    EXPECT_EQ(256u, grsvtest::u32(b, head));
    EXPECT_EQ(12u, grsvtest::u32(b, head + 4));
    EXPECT_EQ(5u, grsvtest::u32(b, head + 8));
    EXPECT_EQ(0, memcmp(b.data() + head + 12, "abcde", 5));
    EXPECT_EQ(16u, grsvtest::u32(b, head + 20));
    EXPECT_EQ(b.size(), head + 20 + 8 + 4 + 4);
}

} // namespace
