// Finding and cancelling queued protocols over one group of the fixture and the broadcast
// layer's double: the handling bits on an unsent request (delete wins), a joiner cut out
// of a batched join, a failed node's joiners and only those, this daemon's own copy found
// in sent when the leader's broadcast or refusal answers it, and the subscriptions that
// waited for the group run when it is ready or rejected when it cannot be set up.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;

struct Gone {
    bool gone = false;
    ESVProtocolErrors error = kProtErrNoError;
    int runs = 0;
};

// A protocol of any type and proposer that records its end and counts its runs.
class Fake : public SVProtocol {
public:
    Fake(ESVProtocolType t, SGroup *g, SVSuppMember *by = nullptr) : SVProtocol(t, g, by, nullptr) {}
    ~Fake() override
    {
        if (gone != nullptr)
            *gone = {true, GetErrorCondition(), runs};
    }
    void Execute() override { ++runs; }
    void SendToGL(Boolean) override {}
    Gone *gone = nullptr;
    int runs = 0;
};

// Members by node and instance.
using Ids = std::set<std::pair<int, int>>;
std::pair<int, int> idOf(SProvider *p)
{
    return {p->GetProviderId()->node, p->GetProviderId()->instance};
}

SGroupAttributes *attributes(unsigned short batch)
{
    return new SGroupAttributes(batch, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                SGroupAttributes::kFlatSize, 1);
}

class ProtocolFind : public grsvtest::OnThePbsDouble {
protected:
    void SetUp() override
    {
        OnThePbsDouble::SetUp();
        group.groupLeader = gkTRUE;
    }
    void TearDown() override
    {
        OnThePbsDouble::TearDown();
        delete group.protocolManager; // before the providers its protocols name
        group.protocolManager = nullptr;
        for (SProvider *p : pool) {
            if (group.HoldsProvider(p))
                group.RemoveRealProvider(p, gkTRUE);
            delete p;
        }
    }
    SProtocolMgr &mgr() { return *group.protocolManager; }
    // kept: the test deletes it; otherwise a protocol may delete it (a failed node's joiner).
    SProvider *provider(NodeNum node, uint16_t instance, bool kept = true)
    {
        auto *p = new SProvider(node, instance, 1, &group, 1, 0, 4, 4);
        if (kept)
            pool.push_back(p);
        return p;
    }
    SJoinProtocol *joinOf(std::vector<SProvider *> joiners)
    {
        auto *j = new SJoinProtocol(joiners[0], &group, gkFALSE);
        for (size_t i = 1; i < joiners.size(); ++i) {
            auto *other = new SJoinProtocol(joiners[i], &group, gkFALSE);
            EXPECT_TRUE(j->BatchTogether(other));
            other->DisownProtocol();
            delete other;
        }
        return j;
    }
    void queueJoin(SJoinProtocol *j)
    {
        mgr().AddProtocol(j, "join", &mgr().joinProtocols, &mgr().joinPtr, &mgr().joinFree, &mgr().joinEntries,
                          &mgr().joinSlots);
    }
    Ids queuedJoiners()
    {
        Ids ids;
        auto add = [&](SVProtocol *p) {
            if (p->GetType() != kProtJoin)
                return;
            auto *j = static_cast<SJoinProtocol *>(p);
            for (SProvider *candidate : everyone)
                if (j->FindJoiner(candidate->GetProviderId()) != nullptr)
                    ids.insert(idOf(candidate));
        };
        for (int i = 0; i < mgr().NumJoins(); ++i)
            add(mgr().QueuedJoin(i));
        for (int i = 0; i < mgr().NumUnsent(); ++i)
            add(mgr().Unsent(i));
        return ids;
    }
    grsvtest::TestGroup made{"g1", attributes(GR_SV_BATCH_BOTH)};
    SGroup &group = *made;
    std::vector<SProvider *> pool, everyone;
};

// ---- an unsent request and the handling bits

TEST_F(ProtocolFind, HandlingBitsOnAnUnsentRequest)
{
    const struct {
        int handling;
        bool returned, inUnsent, inSent, deleted;
        const char *why;
    } rows[] = {
        {SGroup::kGroupDeleteProtocol, false, false, false, true, "1: deleted"},
        {SGroup::kGroupReturnProtocol, true, true, false, false, "4: returned, still queued"},
        {SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol, true, false, false, false,
         "6: taken out and returned"},
        {SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol | SGroup::kGroupMakeProtocolSent, true, false,
         true, false, "14: returned and moved to sent"},
        {SGroup::kGroupDeleteProtocol | SGroup::kGroupReturnProtocol, false, false, false, true, "5: delete wins"},
        {15, false, false, false, true, "15: delete wins"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SProvider *failing = provider(2, 10), *other = provider(2, 11);
        // Around it: another proposer's failure and the same proposer's other request.
        auto *before = new SFailureProtocol(kSuppFailureProcess, other, &group);
        auto *target = new SFailureProtocol(kSuppFailureProcess, failing, &group);
        auto *after = new Fake(kProtLeave, &group, failing);
        for (SVProtocol *p : std::initializer_list<SVProtocol *>{before, target, after})
            mgr().SaveUnsentProtocol(p);
        SVProtocol *got = nullptr;
        grsvtest::traced(
            [&] { got = mgr().FindAndClearUnsentProtocol(failing->GetProviderId(), kProtFailureLeave, row.handling); });
        EXPECT_EQ(row.returned ? target : nullptr, got);
        std::vector<SVProtocol *> unsent;
        for (int i = 0; i < mgr().NumUnsent(); ++i)
            unsent.push_back(mgr().Unsent(i));
        const std::vector<SVProtocol *> expect =
            row.inUnsent ? std::vector<SVProtocol *>{before, target, after} : std::vector<SVProtocol *>{before, after};
        EXPECT_EQ(expect, unsent) << "the others keep their order";
        ASSERT_EQ(row.inSent ? 1 : 0, mgr().NumSent());
        if (row.inSent) {
            EXPECT_EQ(target, mgr().Sent(0));
            EXPECT_NE(0u, target->GetState() & kPrStatSubmitted);
        }
        if (!row.inUnsent && !row.inSent && !row.deleted) {
            got->DisownProtocol();
            delete got; // the caller's now
        }
        // Nothing of another type or proposer matches.
        EXPECT_EQ(nullptr, mgr().FindAndClearUnsentProtocol(failing->GetProviderId(), kProtExpel, 1));
        const SProviderId stranger(3, 3, 0);
        EXPECT_EQ(nullptr, mgr().FindAndClearUnsentProtocol(&stranger, kProtFailureLeave, 1));
        EXPECT_EQ(expect.size(), static_cast<size_t>(mgr().NumUnsent()));
        delete mgr().FindSentProtocol(failing->GetProviderId(), kProtFailureLeave);
        while (SVProtocol *p = mgr().NextProtocol(mgr().unsentProtocols, &mgr().unsentPtr, &mgr().unsentFree,
                                                  &mgr().unsentEntries, &mgr().unsentSlots)) {
            p->DisownProtocol();
            delete p;
        }
    }
}

// ---- a joiner cut out of a batch

TEST_F(ProtocolFind, ABatchedJoinIsTrimmedToItsSurvivors)
{
    SProvider *a = provider(2, 1), *b = provider(2, 2), *c = provider(3, 3), *alone = provider(3, 4);
    everyone = {a, b, c, alone};
    SJoinProtocol *batch = joinOf({a, b, c});
    SJoinProtocol *own = joinOf({alone});
    queueJoin(batch);
    queueJoin(own);

    // Not queued anywhere: nothing changes.
    SProvider *nobody = provider(2, 99);
    EXPECT_EQ(nullptr, mgr().CancelJoinProtocol(nobody->GetProviderId(), SGroup::kGroupReturnProtocol));
    EXPECT_EQ(2, mgr().NumJoins());
    EXPECT_EQ(3, batch->NumChangingMembers());

    // 4 on a batched joiner: a join of its own comes back, the batch stays with the others.
    SJoinProtocol *cut = nullptr;
    grsvtest::traced([&] { cut = mgr().CancelJoinProtocol(b->GetProviderId(), SGroup::kGroupReturnProtocol); });
    ASSERT_NE(nullptr, cut);
    EXPECT_NE(batch, cut);
    EXPECT_EQ(1, cut->NumChangingMembers());
    EXPECT_EQ(b, cut->FindJoiner(b->GetProviderId()));
    ASSERT_EQ(2, mgr().NumJoins());
    EXPECT_EQ(batch, mgr().QueuedJoin(0));
    EXPECT_EQ(own, mgr().QueuedJoin(1)) << "the queue keeps its order";
    EXPECT_EQ((Ids{idOf(a), idOf(c), idOf(alone)}), queuedJoiners());
    cut->DisownProtocol();
    delete cut;

    // 1 on a batched joiner: trimmed, nothing returned; on a join's only joiner: it goes.
    EXPECT_EQ(nullptr, mgr().CancelJoinProtocol(a->GetProviderId(), SGroup::kGroupDeleteProtocol));
    EXPECT_EQ((Ids{idOf(c), idOf(alone)}), queuedJoiners());
    // 6 on a join's only joiner: that very join is handed back and leaves the queue.
    EXPECT_EQ(own, mgr().CancelJoinProtocol(alone->GetProviderId(), 6));
    own->DisownProtocol();
    delete own;
    ASSERT_EQ(1, mgr().NumJoins());
    EXPECT_EQ(nullptr, mgr().CancelJoinProtocol(c->GetProviderId(), 1 | 4)) << "delete wins";
    EXPECT_EQ(0, mgr().NumJoins());
}

TEST_F(ProtocolFind, AFailureCutOutOfABatchAndTheQueuesSearched)
{
    SProvider *x = provider(2, 1), *y = provider(2, 2), *z = provider(2, 3);
    auto *batch = new SFailureProtocol(kSuppFailureProcess, x, &group);
    batch->AppendChangingMember(y, kSuppFailureProcess);
    mgr().SaveUnsentProtocol(batch);
    auto *queued = new SFailureProtocol(kSuppFailureNodeGone, z, &group);
    mgr().AddProtocol(queued, "failure", &mgr().failureProtocols, &mgr().failurePtr, &mgr().failureFree,
                      &mgr().failureEntries, &mgr().failureSlots);
    SFailureProtocol *cut = nullptr;
    grsvtest::traced([&] { cut = mgr().CancelFailureProtocol(y->GetProviderId(), 4, gkFALSE, kSuppFailureProcess); });
    ASSERT_NE(nullptr, cut);
    EXPECT_EQ(1, cut->NumChangingMembers());
    EXPECT_TRUE(cut->MyFailureProtocol(y->GetProviderId()));
    EXPECT_EQ(1, batch->NumChangingMembers());
    EXPECT_EQ(1, mgr().NumUnsent());
    delete cut;
    // Without searchBoth the leader's failure queue is never looked at.
    EXPECT_EQ(nullptr, mgr().CancelFailureProtocol(z->GetProviderId(), 6, gkFALSE, kSuppFailureNone));
    EXPECT_EQ(1, mgr().NumFailures());
    EXPECT_EQ(queued, mgr().CancelFailureProtocol(z->GetProviderId(), 6, gkTRUE, kSuppFailureNone));
    EXPECT_EQ(0, mgr().NumFailures());
    delete queued;
}

// ---- a failed node's joins

TEST_F(ProtocolFind, ANodeFailureCancelsItsJoinsAndOnlyThose)
{
    SProvider *onlyThree = provider(3, 1, false), *two = provider(2, 2), *three = provider(3, 3, false),
              *twoAlone = provider(2, 4), *unsentThree = provider(3, 5, false), *running2 = provider(2, 6),
              *running3 = provider(3, 7);
    everyone = {onlyThree, two, three, twoAlone, unsentThree};
    // Joins that do not batch: each keeps its own survivors.
    SGroupAttributes *kept = group.attributes;
    group.attributes = attributes(0);
    queueJoin(joinOf({onlyThree}));
    SJoinProtocol *mixed = new SJoinProtocol(two, &group, gkFALSE);
    delete group.attributes;
    group.attributes = kept;
    auto *third = new SJoinProtocol(three, &group, gkFALSE);
    mixed->AppendChangingMember(third->GetProvider()); // batched by hand: the group batches nothing
    third->DisownProtocol();
    delete third;
    queueJoin(mixed);
    group.attributes = attributes(0);
    queueJoin(joinOf({twoAlone}));
    mgr().SaveUnsentProtocol(joinOf({unsentThree}));
    delete group.attributes;
    group.attributes = kept;
    Gone leaveGone;
    auto *leave = new Fake(kProtLeave, &group);
    leave->gone = &leaveGone;
    mgr().SaveUnsentProtocol(leave);
    SJoinProtocol *running = joinOf({running2, running3});
    running->OrState(kPrStatExecuting);
    mgr().SetExecutingProtocol(running);

    // Not the leader: the executing join's joiner is told, the queues stay as they are.
    group.groupLeader = gkFALSE;
    Boolean needVote = gkTRUE;
    std::string out = grsvtest::traced([&] {
        EXPECT_TRUE(mgr().CancelNodeJoins(3, gkFALSE, &needVote, gkTRUE, kSuppFailureNone));
    });
    EXPECT_FALSE(needVote) << "the joiner's failure answers for the node";
    EXPECT_NE(std::string::npos, out.find("Joining provider's node failed during it's join!  Batched? [Yes]")) << out;
    EXPECT_EQ(3, mgr().NumJoins());
    EXPECT_EQ(2, mgr().NumUnsent());
    EXPECT_EQ(2, running->NumChangingMembers()) << "an executing join's joiners are only told";

    // The leader: node 3's joiners leave every queued and unsent join, emptied joins go.
    group.groupLeader = gkTRUE;
    needVote = gkFALSE;
    grsvtest::traced([&] { mgr().CancelNodeJoins(3, gkTRUE, &needVote, gkTRUE, kSuppFailureNone); });
    everyone = {two, twoAlone};
    EXPECT_EQ((Ids{idOf(two), idOf(twoAlone)}), queuedJoiners());
    EXPECT_EQ(2, mgr().NumJoins()) << "the join of node 3 alone went";
    ASSERT_EQ(1, mgr().NumUnsent()) << "the unsent join of node 3 went, the leave stays";
    EXPECT_EQ(leave, mgr().Unsent(0));
    EXPECT_FALSE(leaveGone.gone);
    EXPECT_EQ(running, mgr().GetExecutingProtocol());
    // Node 4 has no joiner: nothing changes.
    EXPECT_FALSE(mgr().CancelNodeJoins(4, gkTRUE, &needVote, gkTRUE, kSuppFailureNone));
    EXPECT_EQ(2, mgr().NumJoins());
    EXPECT_EQ(running2, mgr().FailedProvidersJoinIsRunning(running2->GetProviderId()));
    EXPECT_EQ(nullptr, mgr().FailedProvidersJoinIsRunning(two->GetProviderId()));
    // Ended here, not by its outcome: its joiners forget it as its outcome would have them
    // (the node's vote given for its joiner is then owed to none).
    for (SProvider *joiner : {running2, running3})
        if (joiner->GetVotingProtocol() == running)
            joiner->SetVotingProtocol(nullptr);
    running->SetState(0);
    mgr().ClearExecutingProtocol();
    leave->gone = nullptr; // the manager outlives this frame
}

// ---- this daemon's own copy, answered by the leader

TEST_F(ProtocolFind, TheProposersCopyIsFoundWhenItsBroadcastArrives)
{
    group.groupLeader = gkFALSE;
    SProvider *p = provider(2, 1), *q = provider(2, 2);
    Gone gone[4];
    Fake *sent[4] = {new Fake(kProtStateValueChange, &group, q), new Fake(kProtStateValueChange, &group, p),
                     new Fake(kProtStateValueChange, &group, p), new Fake(kProtJoin, &group, p)};
    for (int i = 0; i < 4; ++i) {
        sent[i]->gone = &gone[i];
        mgr().SaveSentProtocol(sent[i]);
    }
    // The broadcast of p's state change: p's older copy goes, the others stay in order.
    SVSuppMember *found = nullptr;
    grsvtest::traced([&] { found = mgr().FindLocalProtocol(p->GetProviderId(), kProtStateValueChange, 0, 0); });
    EXPECT_EQ(p, found);
    EXPECT_TRUE(gone[1].gone);
    EXPECT_FALSE(gone[2].gone);
    ASSERT_EQ(3, mgr().NumSent());
    EXPECT_EQ(sent[0], mgr().Sent(0));
    EXPECT_EQ(sent[2], mgr().Sent(1));
    EXPECT_EQ(sent[3], mgr().Sent(2));

    // The refusal of p's join: the copy is told the leader's reason and goes.
    grsvtest::traced([&] { found = mgr().FindLocalProtocol(p->GetProviderId(), kProtJoin, 1, kProtErrBadAttributes); });
    EXPECT_EQ(p, found);
    EXPECT_TRUE(gone[3].gone);
    EXPECT_EQ(kProtErrBadAttributes, gone[3].error);
    // A refusal without a copy, a join broadcast without one (a reincarnated provider),
    // another broadcast without one: traced, null, the daemon runs on.
    std::string out = grsvtest::traced(
        [&] { found = mgr().FindLocalProtocol(p->GetProviderId(), kProtJoin, 1, kProtErrBadAttributes); });
    EXPECT_EQ(nullptr, found);
    EXPECT_NE(std::string::npos, out.find("Cannot find local sent protocol that is in error!")) << out;
    EXPECT_FALSE(mgr().HaveReincarnatedProvider());
    out = grsvtest::traced([&] { found = mgr().FindLocalProtocol(p->GetProviderId(), kProtJoin, 0, 0); });
    EXPECT_EQ(nullptr, found);
    EXPECT_TRUE(mgr().HaveReincarnatedProvider());
    EXPECT_NE(std::string::npos, out.find("in bcast, no local protocol found.")) << out;
    out = grsvtest::traced([&] { found = mgr().FindLocalProtocol(p->GetProviderId(), kProtExpel, 0, 0); });
    EXPECT_EQ(nullptr, found);
    EXPECT_NE(std::string::npos, out.find("in bcast, but no local protocol found.")) << out;
    EXPECT_EQ(2, mgr().NumSent());
    // In the implicit failure mode the group's provider stands in for a missing copy.
    SProvider *member = made.member(2, 30);
    group.groupState |= SGroup::kImplicitFailureRejected;
    EXPECT_EQ(member, mgr().FindLocalProtocol(member->GetProviderId(), kProtExpel, 0, 0));
    group.groupState &= ~static_cast<uint32_t>(SGroup::kImplicitFailureRejected);
    sent[0]->gone = sent[2]->gone = nullptr; // the manager outlives this frame
}

TEST_F(ProtocolFind, AFailureBroadcastFindsTheSentFailureOrTheProvider)
{
    group.groupLeader = gkFALSE;
    SProvider *member = made.member(2, 40);
    auto *mine = new SFailureProtocol(kSuppFailureProcess, member, &group);
    mgr().SaveSentProtocol(mine);
    EXPECT_EQ(member, mgr().FindLocalFailureProtocol(member->GetProviderId(), kSuppFailureProcess, kProtFailureLeave));
    EXPECT_EQ(0, mgr().NumSent());
    // No copy: the group's provider, the reincarnation record cleared when it is one.
    member->SetAsReincarnatedProvider();
    mgr().beenReincarnated = gkTRUE;
    std::string out = grsvtest::traced([&] {
        EXPECT_EQ(member, mgr().FindLocalFailureProtocol(member->GetProviderId(), kSuppFailureProcess,
                                                         kProtFailureLeave));
    });
    EXPECT_NE(std::string::npos, out.find("-no local protocol found.")) << out;
    EXPECT_FALSE(mgr().HaveReincarnatedProvider());
    // A provider the group lacks is a peer's word: null, the daemon runs on.
    const SProviderId stranger(3, 77, 0);
    out = grsvtest::traced(
        [&] { EXPECT_EQ(nullptr, mgr().FindLocalFailureProtocol(&stranger, kSuppFailureProcess, kProtFailureLeave)); });
    EXPECT_NE(std::string::npos, out.find("not found in group!")) << out;
}

// ---- subscriptions that waited for the group

TEST_F(ProtocolFind, WaitingSubscriptionsRunWhenTheGroupIsReady)
{
    for (int send : {1, 0}) {
        SCOPED_TRACE(send);
        Gone gone[3];
        Fake *subs[3] = {new Fake(kProtSubscribe, &group), new Fake(kProtSubscribe, &group),
                         new Fake(kProtSubscribe, &group)};
        for (int i = 0; i < 3; ++i)
            subs[i]->gone = &gone[i];
        auto *leave = new Fake(kProtLeave, &group), *expel = new Fake(kProtExpel, &group);
        mgr().SaveUnsentProtocol(subs[0]);
        mgr().SaveUnsentProtocol(leave);
        mgr().SaveUnsentProtocol(subs[1]);
        mgr().SaveUnsentProtocol(expel);
        mgr().SaveProtocol(reinterpret_cast<SSubscribeProtocol *>(subs[2])); // waits in subscribe
        const std::string out = grsvtest::traced([&] { mgr().FulfillWaitingSubscribers(send); });
        for (const Gone &g : gone) {
            EXPECT_TRUE(g.gone);
            EXPECT_EQ(send, g.runs) << "run once with data, else only deleted";
        }
        EXPECT_NE(std::string::npos, out.find("An unsent protcol will be started.")) << out;
        EXPECT_EQ(0, mgr().NumSubscribes());
        ASSERT_EQ(2, mgr().NumUnsent());
        EXPECT_EQ(leave, mgr().Unsent(0)) << "the others stay in their order";
        EXPECT_EQ(expel, mgr().Unsent(1));
        for (Fake *f : {leave, expel})
            EXPECT_EQ(0, f->runs);
        while (SVProtocol *p = mgr().NextProtocol(mgr().unsentProtocols, &mgr().unsentPtr, &mgr().unsentFree,
                                                  &mgr().unsentEntries, &mgr().unsentSlots))
            delete p;
    }
}

TEST_F(ProtocolFind, WaitingSubscriptionsAreRejectedWhenTheGroupCannotBeSetUp)
{
    // A group with its meta group, running a protocol: a join retried waits unsent.
    SProvider *joiner = nullptr;
    {
        grsvtest::TestGroup other{"g2", attributes(GR_SV_BATCH_BOTH), {kMe}};
        other->groupState |= SGroup::kGroupRunningProtocol;
        SProtocolMgr &m = *other->protocolManager;
        joiner = new SProvider(2, 1, 1, other.get(), 1, 0, 4, 4);
        Gone subGone;
        auto *sub = new Fake(kProtSubscribe, other.get());
        sub->gone = &subGone;
        auto *join = new SJoinProtocol(joiner, other.get(), gkFALSE);
        m.SaveUnsentProtocol(sub);
        m.SaveUnsentProtocol(join);
        const int delayed = other->delayedJoins;
        grsvtest::traced([&] { m.RejectUnsentSubscriptions(); });
        EXPECT_TRUE(subGone.gone);
        EXPECT_EQ(1, subGone.runs) << "it runs once and, the group invalid, rejects itself";
        EXPECT_EQ(0, m.NumUnsent());
        EXPECT_EQ(delayed + 1, other->delayedJoins) << "the join is retried later";
        grsvtest::traced([] { DelayedJob::dispatchAll(); });
        ASSERT_EQ(1, m.NumUnsent());
        EXPECT_EQ(join, m.Unsent(0));
        EXPECT_EQ(delayed, other->delayedJoins);
    }
    delete joiner;
}

} // namespace
