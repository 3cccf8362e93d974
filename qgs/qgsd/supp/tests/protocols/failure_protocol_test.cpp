// The failure protocol over provider records the test makes, one group alone (its leader, no
// broadcast) and its queue: merging and splitting failures, the counts that follow the
// entries, the outcomes (approved, explicit and implicit rejection) and what each leaves
// of the group, the client leave reasons, and the failure block and request read back
// from their bytes. Each protocol and provider is deleted once (valgrind run too).
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The value of a field of a client notification ({u32 id, i32 length, value} after the
// 4-byte header and the 28-byte head); empty when absent.
std::vector<uint8_t> field(const std::vector<uint8_t> &b, uint32_t id)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t fid = u32(b, at), length = u32(b, at + 4);
        if (fid == id)
            return std::vector<uint8_t>(b.begin() + long(at + 8), b.begin() + long(at + 8 + length));
        at += 8 + length;
    }
    return {};
}

class Failure : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
        setUp(GR_SV_BATCH_LEAVES, 1);
    }
    void TearDown() override { tearDown(); }

    void setUp(unsigned short batch, unsigned short phases)
    {
        made = std::make_unique<grsvtest::TestGroup>(
            "g1", new SGroupAttributes(batch, phases, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                       SGroupAttributes::kFlatSize, 1));
        group = made->get();
        group->groupLeader = 1;
    }
    // The group goes with the providers still in it.
    void tearDown()
    {
        made.reset();
        group = nullptr;
    }

    // A provider of the group (node kMe's are local).
    SProvider *member(NodeNum node, uint16_t instance)
    {
        auto *p = new SProvider(node, instance, 1, group, 0, 0, 2, 2);
        return p;
    }
    std::vector<SProvider *> members(int count, NodeNum node, uint16_t first)
    {
        std::vector<SProvider *> v;
        for (int i = 0; i < count; ++i)
            v.push_back(member(node, uint16_t(first + i)));
        return v;
    }
    // One protocol failing these providers with the reason, the first its proposer.
    std::unique_ptr<SFailureProtocol> failing(const std::vector<SProvider *> &who, ESuppFailureReasons reason)
    {
        auto f = std::make_unique<SFailureProtocol>(reason, who.at(0), group);
        for (size_t i = 1; i < who.size(); ++i)
            f->AppendChangingMember(who[i], reason);
        return f;
    }
    static int countReason(const SFailureProtocol &f, ESuppFailureReasons reason, bool localOnly)
    {
        int n = 0;
        for (int i = 0; i < f.NumChangingMembers(); ++i)
            n += f.Entry(i).reason == reason && (!localOnly || f.Entry(i).isLocal) ? 1 : 0;
        return n;
    }

    std::unique_ptr<grsvtest::TestGroup> made;
    SGroup *group = nullptr;
};

TEST_F(Failure, AProviderInBothMergedProtocolsKeepsTheWorseReasonEitherOrder)
{
    struct Row {
        ESuppFailureReasons into, from;
    } rows[] = {{kSuppFailureProcess, kSuppFailureNodeGone}, {kSuppFailureNodeGone, kSuppFailureProcess}};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.into));
        SProvider *p = member(2, 1);
        auto a = failing({p}, r.into);
        auto b = failing({p}, r.from);
        a->BatchTogether(b.get());
        ASSERT_EQ(1, a->NumChangingMembers());
        EXPECT_EQ(kSuppFailureNodeGone, a->Entry(0).reason);
        EXPECT_EQ(p, a->Entry(0).provider);
    }
}

TEST_F(Failure, TheQueueFoldsFailuresIntoOneAndClearsTheRetryMark)
{
    std::vector<SProvider *> p = members(3, 2, 1);
    group->groupState |= SGroup::kImplicitFailureRejected;
    const long before =
        SFailureProtocol::numberOfSFailureProtocolsConstructed - SFailureProtocol::numberOfSFailureProtocolsDestructed;
    for (SProvider *q : p)
        group->protocolManager->AddProtocol(new SFailureProtocol(kSuppFailureProcess, q, group));
    EXPECT_EQ(1, group->protocolManager->NumFailures());
    EXPECT_EQ(before + 1, SFailureProtocol::numberOfSFailureProtocolsConstructed -
                              SFailureProtocol::numberOfSFailureProtocolsDestructed)
        << "the absorbed protocols are deleted";
    auto *f = static_cast<SFailureProtocol *>(group->protocolManager->QueuedFailure(0));
    EXPECT_EQ(3, f->NumChangingMembers());
    EXPECT_EQ(0u, group->groupState & SGroup::kImplicitFailureRejected);

    // A group that does not batch leaves keeps them apart.
    tearDown();
    setUp(GR_SV_NO_BATCHING, 1);
    p = members(2, 2, 1);
    for (SProvider *q : p)
        group->protocolManager->AddProtocol(new SFailureProtocol(kSuppFailureProcess, q, group));
    EXPECT_EQ(2, group->protocolManager->NumFailures());
}

TEST_F(Failure, CapacityGrowsByOneStepOrToTheSumPlusAStep)
{
    // One protocol's 33rd member: 32 -> 64. Merges into a 32-slot protocol: 20 + 20 = 40
    // is below 32 + 32, so 64; 30 + 40 = 70 is not, so 70 + 32 = 102.
    auto one = failing(members(33, 2, 1), kSuppFailureNodeGone);
    EXPECT_EQ(64, one->NumSlots());
    struct Row {
        int held, other, slots;
    } rows[] = {{20, 20, 64}, {30, 40, 102}, {32, 0, 32}};
    uint16_t next = 100;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.held * 100 + r.other);
        auto a = failing(members(r.held, 3, next), kSuppFailureNodeGone);
        next = uint16_t(next + r.held);
        ASSERT_EQ(32, a->NumSlots());
        if (r.other > 0) {
            auto b = failing(members(r.other, 4, next), kSuppFailureNodeGone);
            next = uint16_t(next + r.other);
            a->BatchTogether(b.get());
        }
        EXPECT_EQ(r.slots, a->NumSlots());
        EXPECT_EQ(r.held + r.other, a->NumChangingMembers());
    }
}

TEST_F(Failure, CountsFollowTheEntriesAfterAMergeAndACancel)
{
    struct Row {
        const char *why;
        std::vector<ESuppFailureReasons> a, b; // per member; b's first is also in a (shared)
    } rows[] = {
        {"cast-outs on both sides, one shared", {kSuppFailureSourceProcess, kSuppFailureProcess},
         {kSuppFailureSourceProcess, kSuppFailureSourceProcess}},
        {"a shared cast-out turned node-gone", {kSuppFailureSourceProcess}, {kSuppFailureNodeGone, kSuppFailureAdapterGone}},
        {"deconfigured and died members", {kSuppFailureAdapterRemoved, kSuppFailureAdapterGone},
         {kSuppFailureAdapterRemoved, kSuppFailureAdapterRemoved}},
    };
    uint16_t next = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Members alternate local and remote; b's first member is a's first.
        std::vector<SProvider *> pa, pb;
        for (size_t i = 0; i < r.a.size(); ++i)
            pa.push_back(member(i % 2 == 0 ? kMe : 2, next++));
        pb.push_back(pa[0]);
        for (size_t i = 1; i < r.b.size(); ++i)
            pb.push_back(member(i % 2 == 0 ? kMe : 3, next++));
        auto a = std::make_unique<SFailureProtocol>(r.a[0], pa[0], group);
        for (size_t i = 1; i < pa.size(); ++i)
            a->AppendChangingMember(pa[i], r.a[i]);
        auto b = std::make_unique<SFailureProtocol>(r.b[0], pb[0], group);
        for (size_t i = 1; i < pb.size(); ++i)
            b->AppendChangingMember(pb[i], r.b[i]);
        const int localBefore = a->NumLocalChanging();
        int appendedLocal = 0;
        for (size_t i = 1; i < pb.size(); ++i)
            appendedLocal += pb[i]->IsLocalMember() ? 1 : 0;
        a->BatchTogether(b.get());
        EXPECT_EQ(countReason(*a, kSuppFailureSourceProcess, false), a->NumCastOut());
        EXPECT_EQ(countReason(*a, kSuppFailureSourceProcess, true), a->NumLocalCastOut());
        EXPECT_EQ(countReason(*a, kSuppFailureAdapterRemoved, false), a->NumDeconfiguredMembers());
        EXPECT_EQ(countReason(*a, kSuppFailureAdapterGone, false), a->NumDiedMembers());
        EXPECT_EQ(localBefore + appendedLocal, a->NumLocalChanging());
        EXPECT_EQ(a->NumCastOut() != 0 ? kSReqTypeCastOut : kSReqTypeFailureLeave, a->ProtocolNotificationType());

        // Cancelling the proposer: the first member left proposes, the counts follow.
        int left = 0;
        EXPECT_EQ(pa[0], a->CancelFailure(pa[0]->GetProviderId(), &left));
        EXPECT_EQ(int(pa.size() + pb.size()) - 2, left);
        EXPECT_EQ(left, a->NumChangingMembers());
        EXPECT_EQ(a->Entry(0).provider, a->GetProposer());
        EXPECT_EQ(countReason(*a, kSuppFailureSourceProcess, false), a->NumCastOut());
        EXPECT_EQ(countReason(*a, kSuppFailureAdapterRemoved, false), a->NumDeconfiguredMembers());
        EXPECT_EQ(countReason(*a, kSuppFailureAdapterGone, false), a->NumDiedMembers());
    }
}

TEST_F(Failure, CancelOfTheOnlyMemberOrOfNobodyChangesNothing)
{
    SProvider *p = member(2, 1);
    auto f = failing({p}, kSuppFailureProcess);
    int left = 7;
    EXPECT_EQ(p, f->CancelFailure(p->GetProviderId(), &left));
    EXPECT_EQ(0, left);
    EXPECT_EQ(1, f->NumChangingMembers());
    const SProviderId nobody(9, 9, 0);
    EXPECT_EQ(nullptr, f->CancelFailure(&nobody, &left));
    EXPECT_EQ(-1, left);
}

TEST_F(Failure, ReasonsAndWhoIsToldTheLeader)
{
    struct Row {
        ESuppFailureReasons reason;
        int leave;
        Boolean sendToGL;
    } rows[] = {
        {kSuppFailureVoluntary, GR_SV_VOLUNTARY_LEAVE, 1},
        {kSuppFailureAdapterGone, GR_SV_VOLUNTARY_LEAVE, 1},
        {kSuppFailureExpulsion, GR_SV_PROVIDER_EXPELLED, 1},
        {kSuppFailureProcess, GR_SV_PROVIDER_FAILURE, 1},
        {kSuppFailureAdapterRemoved, GR_SV_PROVIDER_FAILURE, 1},
        {kSuppFailureSourceProcess, GR_SV_SOURCE_PROVIDER_LEAVE, 0},
        {kSuppFailureNodeGone, GR_SV_HOST_FAILURE, 0},
        {kSuppFailureProviderGoodbye, GR_SV_PROVIDER_SAID_GOODBYE, 1},
        {kSuppFailureTimeLimit, GR_SV_PROVIDER_FAILURE, 1},
        {ESuppFailureReasons(kSuppFailureProcess | kSuppFailureNodeGone), GR_SV_PROVIDER_FAILURE, 0},
    };
    uint16_t next = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.reason));
        std::string out = grsvtest::traced([&] { EXPECT_EQ(r.leave, SVProtocol::GetUserLeaveReason(r.reason)); });
        const bool inTable = r.reason != kSuppFailureTimeLimit && r.reason != (kSuppFailureProcess | kSuppFailureNodeGone);
        EXPECT_EQ(!inTable, out.find("Shouldn't be sending these as leave reasons!") != std::string::npos) << out;
        auto f = failing({member(2, next++)}, r.reason);
        EXPECT_EQ(r.sendToGL, f->GetSendToGL());
    }
}

// The outcomes run on the group's only daemon: the decision applies at once.
TEST_F(Failure, EveryOutcomeRemovesTheMembersButAnImplicitRejectionRetries)
{
    struct Row {
        const char *why;
        unsigned short batch;
        uint32_t outcome, summary;
        bool removed, retried;
        int noticeType;
        uint32_t changed; // GR_SV_UPDATED_MEMBERSHIP or GR_SV_REJECTED_MEMBERSHIP
    } rows[] = {
        {"approved", GR_SV_BATCH_LEAVES, kPrStatApproved, GR_SV_EXPLICIT_APPROVE, true, false, 4,
         GR_SV_UPDATED_MEMBERSHIP},
        {"explicit reject", GR_SV_BATCH_LEAVES, kPrStatRejected, GR_SV_EXPLICIT_REJECT, true, false, 5,
         GR_SV_UPDATED_MEMBERSHIP},
        {"implicit reject, batching group", GR_SV_BATCH_LEAVES, kPrStatRejected, GR_SV_DEFAULT_REJECT, false, true, 5,
         GR_SV_REJECTED_MEMBERSHIP},
        {"reject in a group that does not batch", GR_SV_NO_BATCHING, kPrStatRejected, GR_SV_DEFAULT_REJECT, true,
         false, 5, GR_SV_REJECTED_MEMBERSHIP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        tearDown();
        setUp(r.batch, 2);
        // A local provider that stays hears of it on its client's socket.
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        auto *client = new grsvtest::TestSupplicant(fds[0], fds[1]);
        auto *stays = new SProvider(client, SProviderId(kMe, 9, 1, 2, 2), group);
        group->AppendRealProvider(stays, 1, 1, 0);
        SProvider *gone = member(2, 1);
        const SProviderId goneId = *gone->GetProviderId(); // the record may be deleted
        auto *f = new SFailureProtocol(kSuppFailureAdapterRemoved, gone, group);
        group->protocolManager->SetExecutingProtocol(f);
        f->SetState(kPrStatExecuting | r.outcome);
        f->SetSummaryCode(r.summary);
        std::string out = grsvtest::traced([&] { f->ExecutePostBroadcast(); });
        EXPECT_TRUE(f->IsProtocolCompleted());
        EXPECT_EQ(r.removed ? nullptr : gone, group->FindProvider(&goneId));
        EXPECT_EQ(r.removed ? 1 : 2, group->NumProviders());
        EXPECT_EQ(r.retried, (group->groupState & SGroup::kImplicitFailureRejected) != 0);
        EXPECT_EQ(r.retried ? 1 : 0, group->protocolManager->NumUnsent());
        if (r.retried) {
            auto *retry = static_cast<SFailureProtocol *>(group->protocolManager->Unsent(0));
            EXPECT_EQ(1, retry->NumChangingMembers());
            EXPECT_EQ(gone, retry->Entry(0).provider);
            EXPECT_EQ(1, retry->GetThisPhase());
            EXPECT_FALSE(retry->GetSendToGL());
        }
        // What the staying client read: one notification, of the outcome, leave reason 2.
        uint8_t buf[4096];
        const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_GT(n, 4) << out;
        std::vector<uint8_t> b(buf, buf + n);
        EXPECT_EQ(r.noticeType, int(b[0] | b[1] << 8));
        std::vector<uint8_t> changed = field(b, 8);
        ASSERT_EQ(4u, changed.size());
        EXPECT_EQ(r.changed, u32(changed, 0) & (GR_SV_UPDATED_MEMBERSHIP | GR_SV_REJECTED_MEMBERSHIP));
        std::vector<uint8_t> leave = field(b, 64);
        ASSERT_EQ(12u, leave.size());
        EXPECT_EQ(1u, u32(leave, 0));
        EXPECT_EQ(uint32_t(GR_SV_PROVIDER_FAILURE), u32(leave, 4));
        EXPECT_EQ(0u, u32(leave, 8));
        group->protocolManager->ClearExecutingProtocol();
        close(fds[1]);
        group->RemoveRealProvider(stays, 1);
        delete stays;
        delete client;
    }
}

TEST_F(Failure, EveryProviderFailingTurnsAnNPhaseFailureOnePhaseApprovedAtOnce)
{
    tearDown();
    setUp(GR_SV_BATCH_LEAVES, 2);
    std::vector<SProvider *> p = members(2, 2, 1);
    auto *f = new SFailureProtocol(kSuppFailureNodeGone, p[0], group);
    f->AppendChangingMember(p[1], kSuppFailureNodeGone);
    ASSERT_EQ(2, f->GetNumPhases());
    group->protocolManager->SetExecutingProtocol(f);
    std::string out = grsvtest::traced([&] { f->Execute(); });
    EXPECT_NE(std::string::npos, out.find("In failure protocol, no providers left in the group!")) << out;
    EXPECT_NE(std::string::npos, out.find("1-Phase failure protocol is approved.")) << out;
    EXPECT_EQ(1, f->GetNumPhases());
    EXPECT_TRUE(f->IsProtocolApproved());
    EXPECT_TRUE(f->IsProtocolCompleted());
    EXPECT_EQ(0, group->NumProviders());
    EXPECT_EQ(1, group->protocolManager->approvedFailures);
    // The last provider gone, the leader forgets the group's attributes.
    EXPECT_EQ(nullptr, group->attributes);
    group->protocolManager->ClearExecutingProtocol();

    // With a provider left to vote the protocol keeps its two phases.
    tearDown();
    setUp(GR_SV_BATCH_LEAVES, 2);
    p = members(2, 2, 10);
    f = new SFailureProtocol(kSuppFailureNodeGone, p[0], group);
    group->protocolManager->SetExecutingProtocol(f);
    out = grsvtest::traced([&] { f->Execute(); });
    EXPECT_EQ(std::string::npos, out.find("no providers left")) << out;
    EXPECT_EQ(2, f->GetNumPhases());
}

// The leader's broadcast read by another daemon's group object: its members with their
// reasons, its own sent proposal answered; a cut or lying block is dropped and counted.
TEST_F(Failure, AnotherDaemonReadsTheBroadcastAndRunsIt)
{
    SProvider *atLeader = member(2, 1);
    auto *f = new SFailureProtocol(kSuppFailureProcess, atLeader, group);
    f->AppendChangingMember(member(3, 1), kSuppFailureNodeGone);
    f->SetState(kPrStatExecuting | kPrStatApproved | kPrStatExecutingPostBroadcast);
    f->SetSummaryCode(GR_SV_EXPLICIT_APPROVE);
    SDaemonMessage out(SDaemonMessage::kOnePhaseBcastMsg, group, f, group->protocolToken, nullptr);
    ASSERT_EQ(int(56 + WireFailureBlockSize(2)),
              out.CreateProtocolBcast(kProtFailureLeave, kBcastHasFailureInfo, f->GetState(), 2, 0, 0));
    const std::vector<uint8_t> bytes = grsvtest::bytesOf(&out);
    delete f;

    struct Row {
        const char *why;
        size_t countAt; // where a changed count goes (0: none)
        int32_t count;
        bool reads;
    } rows[] = {{"as sent", 0, 0, true}, {"a count past the bytes", 52, 3, false}, {"a negative count", 52, -1, false},
                {"no member known here", 52, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup otherGroup("g1", new SGroupAttributes(*group->attributes));
        SGroup &other = *otherGroup;
        auto *two = new SProvider(2, 1, 1, &other, 0, 0, 2, 2);
        auto *three = new SProvider(3, 1, 1, &other, 0, 0, 2, 2);
        // This daemon had proposed node 3's failure itself.
        other.protocolManager->SaveSentProtocol(new SFailureProtocol(kSuppFailureNodeGone, three, &other));
        std::vector<uint8_t> b = bytes;
        if (r.countAt != 0)
            memcpy(b.data() + r.countAt, &r.count, 4);
        auto in = grsvtest::received(&other, b);
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(r.reads, in->HandleFirstPhaseBroadcast(gkTRUE) != 0);
        auto *run = static_cast<SFailureProtocol *>(other.protocolManager->GetExecutingProtocol());
        if (!r.reads) {
            EXPECT_EQ(nullptr, run);
            EXPECT_EQ(1, other.protocolManager->NumSent());
        } else {
            ASSERT_NE(nullptr, run);
            ASSERT_EQ(2, run->NumChangingMembers());
            EXPECT_EQ(two, run->Entry(0).provider);
            EXPECT_EQ(kSuppFailureProcess, run->Entry(0).reason);
            EXPECT_EQ(kSuppFailureNodeGone, run->Entry(1).reason);
            EXPECT_EQ(0, other.protocolManager->NumSent()) << "the own proposal is answered";
            run->ExecutePostBroadcast();
            EXPECT_TRUE(run->IsProtocolCompleted());
            EXPECT_EQ(0, other.NumProviders());
            other.protocolManager->ClearExecutingProtocol();
        }
    }
}

// A client's end: each of its providers fails in its group, a goodbye first making it a
// goodbye; the failure waits unsent, to be sent to the leader.
TEST_F(Failure, AClientsEndFailsItsProvidersAsProcessFailureOrGoodbye)
{
    struct Row {
        bool goodbye;
        ESuppFailureReasons reason;
    } rows[] = {{false, kSuppFailureProcess}, {true, kSuppFailureProviderGoodbye}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.goodbye);
        tearDown();
        setUp(GR_SV_BATCH_LEAVES, 1);
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        auto *client = new grsvtest::TestSupplicant(fds[0], fds[1]);
        auto *p = new SProvider(client, SProviderId(kMe, 4, 1, 4, 10), group);
        group->AppendRealProvider(p, 1, 1, 0);
        if (r.goodbye)
            client->SayGoodbye();
        delete client;
        close(fds[1]);
        ASSERT_EQ(1, group->protocolManager->NumUnsent());
        auto *f = static_cast<SFailureProtocol *>(group->protocolManager->Unsent(0));
        ASSERT_EQ(1, f->NumChangingMembers());
        EXPECT_EQ(p, f->Entry(0).provider);
        EXPECT_EQ(r.reason, f->Entry(0).reason);
        EXPECT_TRUE(f->GetSendToGL());
        EXPECT_TRUE(p->IsMemberFailed());
        // A second report of the same provider adds nothing.
        group->ProviderNodeFailed(p);
        EXPECT_EQ(1, group->protocolManager->NumUnsent());
    }
}

// Runs the protocol at its leader. With a provider on another node the decision goes out
// as a broadcast first; the group then executes the protocol again once the broadcast
// layer reports it sent, and that second run completes it.
static void executeAtLeader(SVProtocol *p)
{
    p->Execute();
    if (!p->IsProtocolCompleted() && (p->GetState() & kPrStatExecutingPostBroadcast) != 0)
        p->Execute();
}

// A source provider's removal casts out the target group's providers of its node when no
// source provider is left there: a cast-out (32) protocol of the target, request type 7,
// that sends nothing to the leader; a target running it holds the source's state.
TEST_F(Failure, ASourceProvidersLeavingCastsOutItsNodesTargetProviders)
{
    grsvtest::TestGroup targetGroup("t1", new SGroupAttributes(GR_SV_BATCH_LEAVES, 1, 1, SVote::kSuppVoteApprove, 0,
                                                               0, 0, "t1", "g1", 1, SGroupAttributes::kFlatSize, 1));
    SGroup &target = *targetGroup;
    target.groupLeader = 1;
    ASSERT_EQ(group, target.sourceGroup) << "its set-up linked the two";
    auto *mgSource = new MGGroup("g1");
    auto *mgTarget = new MGGroup("t1");
    mgSource->supData = group;
    mgTarget->supData = &target;
    const uint8_t state[] = {7, 7};
    delete group->stateValue;
    group->stateValue = new SStateValue(state, 2);

    SProvider *source2 = member(2, 1);
    member(2, 2);                    // a second source provider on node 2 ...
    SProvider *source3 = member(3, 1); // ... none but this one on node 3
    SProvider *target2 = new SProvider(2, 9, 1, &target, 0, 0, 2, 2);
    SProvider *target3 = new SProvider(3, 9, 1, &target, 0, 0, 2, 2);

    for (SProvider *gone : {source2, source3}) {
        auto *f = new SFailureProtocol(kSuppFailureProcess, gone, group);
        group->protocolManager->SetExecutingProtocol(f);
        executeAtLeader(f);
        ASSERT_TRUE(f->IsProtocolCompleted());
        group->protocolManager->ClearExecutingProtocol();
        group->EndedProtocol();
    }
    ASSERT_EQ(1, target.protocolManager->NumUnsent()) << "node 2 keeps a source provider";
    auto *castOut = static_cast<SFailureProtocol *>(target.protocolManager->Unsent(0));
    ASSERT_EQ(1, castOut->NumChangingMembers());
    EXPECT_EQ(target3, castOut->Entry(0).provider);
    EXPECT_EQ(kSuppFailureSourceProcess, castOut->Entry(0).reason);
    EXPECT_EQ(1, castOut->NumCastOut());
    EXPECT_EQ(kSReqTypeCastOut, castOut->ProtocolNotificationType());
    EXPECT_FALSE(castOut->GetSendToGL());

    // Run at the target's leader: the source's state goes with it; target3 leaves.
    const SProviderId target3Id = *target3->GetProviderId(); // its record is deleted
    target.protocolManager->SendToGL();
    std::string out = grsvtest::traced([&] { target.ExecutePendingProtocols(); });
    EXPECT_EQ(nullptr, target.FindProvider(&target3Id));
    EXPECT_EQ(1, target.NumProviders()) << out;
    EXPECT_EQ(target2, target.ProvidersInOrder().at(0));
    EXPECT_EQ(std::string::npos, out.find("holds no source group")) << out;

    // Without its source group held the next cast-out carries an empty source state (both
    // sides unlinked: the source would otherwise still list the target when it goes).
    group->RemoveTargetGroup(&target);
    target.RemoveSourceGroup();
    auto *f = new SFailureProtocol(kSuppFailureSourceProcess, target2, &target);
    target.protocolManager->SetExecutingProtocol(f);
    out = grsvtest::traced([&] { executeAtLeader(f); });
    EXPECT_NE(std::string::npos, out.find("holds no source group: the failure carries an empty source state.")) << out;
    EXPECT_EQ(0, target.NumProviders());
    target.protocolManager->ClearExecutingProtocol();

    delete mgTarget;
    delete mgSource;
}

// A local cast-out member, out of the group already, still hears of its cast-out: the
// approved notice of request type 7 with its leave reason 16, once.
TEST_F(Failure, ALocalCastOutMemberIsToldAfterItLeft)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    auto *client = new grsvtest::TestSupplicant(fds[0], fds[1]);
    auto *out = new SProvider(client, SProviderId(kMe, 3, 1, 2, 2), group);
    group->AppendRealProvider(out, 1, 1, 0);
    member(2, 1); // a remote provider stays
    auto *f = new SFailureProtocol(kSuppFailureSourceProcess, out, group);
    EXPECT_EQ(1, f->NumLocalCastOut());
    group->protocolManager->SetExecutingProtocol(f);
    std::string trace = grsvtest::traced([&] { executeAtLeader(f); });
    EXPECT_NE(std::string::npos, trace.find("Notified[1] cast-out providers.")) << trace;
    EXPECT_EQ(1, group->NumProviders());
    group->protocolManager->ClearExecutingProtocol();
    uint8_t buf[4096];
    const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 4 + 28);
    std::vector<uint8_t> b(buf, buf + n);
    EXPECT_EQ(4, int(b[0] | b[1] << 8));
    EXPECT_EQ(uint32_t(kSReqTypeCastOut), u32(b, 4 + 8));
    EXPECT_EQ(size_t(4 + (b[2] | b[3] << 8)), b.size()) << "one notice only";
    std::vector<uint8_t> leave = field(b, 64);
    ASSERT_EQ(12u, leave.size());
    EXPECT_EQ(uint32_t(GR_SV_SOURCE_PROVIDER_LEAVE), u32(leave, 4));
    close(fds[1]);
    delete client;
}

TEST(FailureWire, AThreeMemberBlockIs52BytesAndReadsBack)
{
    std::vector<SWireFailure> in = {{kSuppFailureProcess, 0, SProviderId(3, 1, 7, 2, 10)},
                                    {kSuppFailureNodeGone, 0, SProviderId(4, 2, 8, 2, 10)},
                                    {kSuppFailureSourceProcess, 0, SProviderId(5, 0x7FFF, 0xFFFF, 255, 255)}};
    ASSERT_EQ(52u, WireFailureBlockSize(in.size()));
    std::vector<uint8_t> bytes(52, 0xEE);
    ASSERT_EQ(bytes.data() + 52, WriteWireFailureBlock(in, bytes.data(), bytes.size()));
    EXPECT_EQ(nullptr, WriteWireFailureBlock(in, bytes.data(), 51)) << "no room";
    // Hand layout of the first entry: count 3, reason 16, code 0, instance 1, node 3.
    EXPECT_EQ(3u, u32(bytes, 0));
    EXPECT_EQ(16u, u32(bytes, 4));
    EXPECT_EQ(0u, u32(bytes, 8));
    EXPECT_EQ(0x00030001u, u32(bytes, 12));
    EXPECT_EQ(64u, u32(bytes, 20));
    std::vector<SWireFailure> out;
    size_t used = 0;
    ASSERT_TRUE(ReadWireFailureBlock(bytes.data(), bytes.size(), &out, &used));
    EXPECT_EQ(52u, used);
    ASSERT_EQ(3u, out.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(in[i].reason, out[i].reason);
        EXPECT_EQ(in[i].id.node, out[i].id.node);
        EXPECT_EQ(in[i].id.instance, out[i].id.instance);
        EXPECT_EQ(in[i].id.serial, out[i].id.serial);
        EXPECT_EQ(in[i].id.suppLevel, out[i].id.suppLevel);
    }

    // Counts that do not fit what is left are refused.
    struct Cut {
        int32_t count;
        size_t length;
    } cuts[] = {{3, 51}, {3, 3}, {-1, 52}, {0x7FFFFFFF, 52}, {4, 52}};
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> b = bytes;
        memcpy(b.data(), &c.count, 4);
        EXPECT_FALSE(ReadWireFailureBlock(b.data(), c.length, &out, &used));
    }
}

TEST(FailureWire, TheBlockSitsInABroadcastBetweenTheSourceStateAndTheAnnouncement)
{
    SWireBcast b;
    b.header.type = SDaemonMessage::kOnePhaseBcastMsg;
    b.header.request = kSReqTypeFailureLeave;
    b.contents = kBcastHasSourceState | kBcastHasFailureInfo | kBcastHasAnnouncementInfo;
    const uint8_t source[] = {1, 2, 3};
    b.sourceState = {source, 3};
    b.failures = {{kSuppFailureProcess, 0, SProviderId(3, 1, 1, 2, 10)}, {kSuppFailureNodeGone, 0, SProviderId(4, 1, 0)}};
    b.announced = {SProviderId(6, 1, 0)};
    std::vector<uint8_t> bytes;
    // 56 fixed (4 spare), 4 + 3 + 1 source state, 4 + 2 * 16 failures, 4 + 8 announced.
    ASSERT_EQ(56u + 8 + 36 + 12, WriteWireBcast(b, &bytes));
    EXPECT_EQ(2u, u32(bytes, 60));
    EXPECT_EQ(16u, u32(bytes, 64));
    SWireBcast r;
    ASSERT_TRUE(ReadWireBcast(bytes.data(), bytes.size(), &r));
    ASSERT_EQ(2u, r.failures.size());
    EXPECT_EQ(kSuppFailureNodeGone, r.failures[1].reason);
    ASSERT_EQ(1u, r.announced.size());
    EXPECT_EQ(6, int(r.announced[0].node));
    // A count one too high runs into the announcement's bytes, then past the end.
    uint32_t three = 3;
    memcpy(bytes.data() + 60, &three, 4);
    EXPECT_FALSE(ReadWireBcast(bytes.data(), bytes.size(), &r));
}

TEST(FailureWire, TheRequestCarriesEachReasonAndIdAndRefusesShortBytes)
{
    SWireFailureRequest q;
    q.header.type = SDaemonMessage::kFailingProviderMsg;
    q.header.node = 3;
    q.failures = {{kSuppFailureProcess, 0, SProviderId(3, 1, 1, 2, 10)},
                  {kSuppFailureProviderGoodbye, 0, SProviderId(3, 2, 5, 2, 10)}};
    std::vector<uint8_t> bytes;
    // 72 for one entry, 12 more for the second: 28 spare bytes after the entries.
    ASSERT_EQ(72u + 12, WriteWireFailureRequest(q, &bytes));
    EXPECT_EQ(2u, u32(bytes, 28));
    EXPECT_EQ(1024u, u32(bytes, 32 + 12));
    SWireFailureRequest r;
    ASSERT_TRUE(ReadWireFailureRequest(bytes.data(), bytes.size(), &r));
    ASSERT_EQ(2u, r.failures.size());
    EXPECT_EQ(kSuppFailureProviderGoodbye, r.failures[1].reason);
    EXPECT_EQ(2, r.failures[1].id.instance);
    EXPECT_EQ(5, r.failures[1].id.serial);
    // A length that disagrees with the header, and a count past the bytes (the spare
    // bytes hold two entries more).
    EXPECT_FALSE(ReadWireFailureRequest(bytes.data(), bytes.size() - 1, &r));
    uint32_t five = 5;
    memcpy(bytes.data() + 28, &five, 4);
    EXPECT_FALSE(ReadWireFailureRequest(bytes.data(), bytes.size(), &r));
}

} // namespace
