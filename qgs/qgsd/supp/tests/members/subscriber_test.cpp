// The subscriber on a real client socket: its subscription answered inside its
// constructor or left waiting, its notices' numbers, what a protocol notice gives it,
// a dissolving notice, its client's end, two subscribers of one client, its trace
// writers, and the stops it keeps for what no client request does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_subscriber.h>
#include <grsv_supp_notice.h>
#include <grsv_supplicant.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::Client;
using grsvtest::kMe;
using grsvtest::TestGroup;
using grsvtest::u16;
using grsvtest::u32;

using Subscribers = grsvtest::OnThePbsDouble;

// The token a subscription is made under unless a test passes another. The trace test expects the
// literal "Member token[3]", so a new value here needs that text changed too.
constexpr SToken kToken = 3;

// A subscriber as a subscribe request makes it (the caller's until the request handling
// would delete it).
SSubscriber *subscribe(Client &c, SGroup *g, const char *name, unsigned bits = GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP,
                       SToken token = kToken)
{
    // The constructor may already have settled the subscription, so the caller can get back an
    // approved, a refused or a still waiting subscriber, and looks at its status or protocol to
    // tell which.
    return new SSubscriber(token, nullptr, kMe, c.supplicant, bits, nullptr, new SGroupName(name), g);
}

// A protocol notification of a join in g saying that these things changed.
struct ProtocolNotice {
    // The joiner is node 2, instance 40, and is not added to g here. That sets it apart from the
    // group's own provider 2.9, so a test can tell which of the two a notice named.
    ProtocolNotice(SGroup *g, uint32_t changed, uint32_t fields = 0)
        : joiner(new SProvider(2, 40, 1, g, 1, 0, 4, 4)), join(new SJoinProtocol(joiner, g, gkFALSE)),
          notice(join, kSNoTypeApproved, kSReqTypeJoin)
    {
        // The what-changed field is always in the notice, and fields adds to it: with 0 a
        // subscriber is told that something changed but gets no state or provider lists from the
        // notice. The provider count is read from the group now, so a test must bring the group to
        // its state before making one of these.
        notice.CreateProtocolNotification(kSuppNoticeWhatsChangedField | fields, changed, g->NumProviders(),
                                          join->NumChangingMembers(), 0, 0, 0, 0, 0, 0, nullptr);
    }
    ~ProtocolNotice()
    {
        // The protocol was built on the joiner, so it goes first.
        delete join;
        delete joiner;
    }
    // The order of these three is the order they are constructed in: the protocol needs the joiner
    // and the notice needs the protocol. Reordering them would pass on pointers not yet set.
    SProvider *joiner;
    SJoinProtocol *join;
    SSuppNotice notice;
};

// The rows differ only in whether the group has a provider when the subscriber is made. No
// dispatcher pass is run, so whatever is seen after the constructor was done inside it.
TEST_F(Subscribers, ConstructionAnswersAReadyGroupAtOnceAndRefusesAnEmptyOne)
{
    struct Row {
        const char *why;
        bool withProvider;
        // Compared as a whole, not bit by bit: a refused subscriber must have both bits set and no
        // others.
        int status;
        bool goodStanding;
        int firstNotice; // its type
        int listed;      // the group's local subscribers
    } rows[] = {
        {"a ready group approves it inside the constructor", true, kMemberIn, true, kSNoTypeSubscription, 1},
        {"a primed group without providers rejects it there", false, kMemberNotIn | kMemberRejected, false,
         kSNoTypeDelayedError, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
        // This must come before the subscriber is made, as the answer is given in its constructor.
        if (r.withProvider)
            g.member(2, 9);
        Client c;
        SSubscriber *s = subscribe(c, g.get(), "g1");
        EXPECT_EQ(r.status, s->GetMemberStatus());
        EXPECT_EQ(r.goodStanding, s->InGoodStanding() != 0);
        EXPECT_EQ(nullptr, s->GetProtocol()) << "its subscribe protocol is deleted already";
        // This holds for the refused one as well: refusal alone does not take it out of the table,
        // deleting it does.
        EXPECT_EQ(s, c.supplicant->MemberAt(kToken)) << "in its client's member table";
        EXPECT_EQ(r.listed, g->NumLocalSubscribers());
        // A negative count from the node table is taken as no members, so that it can be compared
        // with the list's 0 in the refused row.
        EXPECT_EQ(r.listed, std::max(0, g->nodeTable->NumberMembers(kMe))) << "in the node table as in the list";
        // The getter gives the next number to be used, not how many were sent. The refusal's
        // notice takes a number just as the approval's does.
        EXPECT_EQ(2, s->GetNumberNotices()) << "the first notice took 1";
        const auto notices = c.notices();
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(r.firstNotice, u16(notices[0], 0));
        EXPECT_EQ(uint32_t(kToken), u32(notices[0], 8)) << "under the subscriber's token";
        // Read before the deletion, so that the check below compares the group with itself: 1
        // provider in the first row, 0 in the second.
        const int providers = g->NumProviders();
        delete s;
        EXPECT_EQ(nullptr, c.supplicant->MemberAt(kToken)) << "out of its client's table";
        EXPECT_EQ(0, g->NumLocalSubscribers());
        EXPECT_EQ(providers, g->NumProviders()) << "the group untouched";
    }
}

// Through the request handling: a subscriber refused inside its constructor is deleted
// there, and the group never saw it.
TEST_F(Subscribers, TheRequestHandlingDeletesARefusedSubscriber)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    Client c;
    // Null is all the caller gets for a refusal. The token is free again afterwards, which the
    // second request below relies on by using the same one.
    EXPECT_EQ(nullptr, c.supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, kToken));
    EXPECT_EQ(nullptr, c.supplicant->MemberAt(kToken));
    EXPECT_EQ(0, g->NumLocalSubscribers());
    EXPECT_EQ(0, g->nodeTable->NumberOfMembers());
    g.member(2, 9);
    // Not deleted here: c is declared after g and so ends first, and a client's end deletes its
    // subscribed members while their group still exists.
    SSubscriber *s = c.supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, kToken);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->InGoodStanding());
    EXPECT_EQ(1, g->NumLocalSubscribers());
}

// Numbers 1 (the subscribe protocol's notice), 2 and on. A later protocol notice reaches
// the subscriber translated into a subscription notification of what its control bits
// ask for; one that carries none of it sends nothing and still takes its number.
TEST_F(Subscribers, EachNoticeTakesANumberWhetherSentOrNot)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    g.member(2, 9);
    Client c;
    // The rows share one group and one client. Each subscriber is deleted at the end of its row,
    // which frees the token for the next.
    struct Row {
        const char *why;
        unsigned bits;
        uint32_t fields; // of the protocol notice
        uint32_t kind;   // of the subscription notification; 0: none sent
        std::vector<uint32_t> carried;
    } rows[] = {
        {"a state subscriber takes the notice's state", GR_SV_SUBSCRIBE_STATE,
         kSuppNoticeCurrentGroupStateField | kSuppNoticeCurrentProvidersField, GR_SV_SUBSCRIPTION_STATE, {256}},
        {"a state subscriber: providers alone say nothing to it", GR_SV_SUBSCRIBE_STATE,
         kSuppNoticeCurrentProvidersField, 0, {}},
        {"what changed alone: nothing a state or membership subscriber asks for",
         GR_SV_SUBSCRIBE_STATE | GR_SV_SUBSCRIBE_MEMBERSHIP, 0, 0, {}},
        {"all of it: the joiner from the protocol", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 0,
         GR_SV_SUBSCRIPTION_DELTA_JOIN, {32}},
        {"a membership subscriber takes the providers", GR_SV_SUBSCRIBE_MEMBERSHIP,
         kSuppNoticeCurrentProvidersField | kSuppNoticeChangingProvidersField, GR_SV_SUBSCRIPTION_MEMBERSHIP, {16}},
        {"delta joins: the joiner, from the notice's changing providers", GR_SV_SUBSCRIBE_DELTA_JOINS,
         kSuppNoticeChangingProvidersField, GR_SV_SUBSCRIPTION_DELTA_JOIN, {32}},
        {"delta joins: from the protocol when the notice leaves them out", GR_SV_SUBSCRIBE_DELTA_JOINS, 0,
         GR_SV_SUBSCRIPTION_DELTA_JOIN, {32}},
        {"delta leaves: a join is none of its business", GR_SV_SUBSCRIBE_DELTA_LEAVES,
         kSuppNoticeChangingProvidersField, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        SSubscriber *s = subscribe(c, g.get(), "g1", r.bits);
        // Reading takes the subscription's own notice off the socket, so the read after
        // SendMessage sees only what the protocol notice caused.
        ASSERT_EQ(1u, c.notices().size());
        // Each row reports the same two changes, so the outcome depends only on the subscriber's
        // bits and the fields added to the notice.
        ProtocolNotice p(g.get(), GR_SV_UPDATED_MEMBERSHIP | GR_SV_UPDATED_STATE_VALUE, r.fields);
        EXPECT_EQ(2, s->GetNumberNotices());
        s->SendMessage(&p.notice);
        EXPECT_EQ(3, s->GetNumberNotices());
        const auto notices = c.notices();
        ASSERT_EQ(r.kind != 0 ? 1u : 0u, notices.size());
        if (r.kind != 0) {
            EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
            EXPECT_EQ(uint32_t(s->GetMemberToken()), u32(notices[0], 8)) << "under the subscriber's token";
            // The kind is the word at offset 12, and the fields start at 16.
            EXPECT_EQ(r.kind, u32(notices[0], 12));
            std::vector<uint32_t> ids;
            for (const auto &[id, value] : grsvtest::fieldsOf(notices[0], 16))
                ids.push_back(id);
            // Compared in the order written, so an extra, absent or moved field fails the row.
            EXPECT_EQ(r.carried, ids);
            // Where the joiner's field is the only one, it must name 2.40, the provider the
            // protocol is about, and not 2.9, which was in the group already.
            if (r.carried == std::vector<uint32_t>{32}) {
                EXPECT_EQ((std::vector<std::string>{"2.40"}), grsvtest::providersIn(grsvtest::fieldsOf(notices[0], 16)[32]));
            }
        }
        EXPECT_EQ(kMemberIn, s->GetMemberStatus());
        delete s;
    }
}

// A notice for a group that can take no subscribers dissolves the subscription: out of
// the group at once, deleted at the dispatcher's next pass.
TEST_F(Subscribers, ADissolvingNoticeEndsTheSubscriptionAtTheNextPass)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    SProvider *only = g.member(2, 9);
    Client c;
    SSubscriber *s = subscribe(c, g.get(), "g1");
    c.notices();
    // The subscriber was accepted while the group had a provider. Taking the last one away leaves
    // a group that can have no subscribers, which the next notice finds out. The removed provider
    // is the test's to delete.
    g->RemoveRealProvider(only, gkTRUE);
    delete only;
    ProtocolNotice p(g.get(), GR_SV_UPDATED_MEMBERSHIP);
    s->SendMessage(&p.notice);
    const auto notices = c.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
    // Tested as a bit, since the kind may carry others beside it.
    EXPECT_NE(0u, u32(notices[0], 12) & GR_SV_SUBSCRIPTION_DISSOLVED);
    EXPECT_NE(0, s->GetMemberStatus() & kMemberBeingDissolved);
    EXPECT_FALSE(s->InGoodStanding());
    EXPECT_EQ(0, g->NumLocalSubscribers()) << "out of the group at once";
    EXPECT_EQ(-1, s->GetGroupListPosition());
    EXPECT_EQ(-1, s->GetNodeListPosition());
    EXPECT_EQ(nullptr, s->GetGroup());
    EXPECT_EQ(s, c.supplicant->MemberAt(kToken)) << "still there until the next pass";
    ASSERT_NE(nullptr, s->GetDelayedDelete());
    // After this pass s points to a deleted object, so only the client's table may be asked about
    // it.
    DelayedJob::dispatchAll();
    EXPECT_EQ(nullptr, c.supplicant->MemberAt(kToken)) << "deleted by its deferred deletion";
}

// A client's end deletes a subscribed subscriber at once; a pending one waits for its
// subscription, which refuses it and deletes it.
TEST_F(Subscribers, AClientsEndDeletesASubscribedOneAndLeavesAPendingOne)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    g.member(2, 9);
    struct Row {
        const char *why;
        uint32_t state;
        bool kept;
    } rows[] = {
        {"subscribed", SGroup::kGroupInserted | SGroup::kGroupIdle, false},
        {"pending: the group waits to be primed", SGroup::kGroupInserted | SGroup::kGroupNeedsPriming, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // Set before subscribing, because the constructor goes by the group's state: idle answers
        // at once, needing priming leaves the request queued.
        g->groupState = r.state;
        auto *c = new Client;
        SSubscriber *s = subscribe(*c, g.get(), "g1");
        // A subscriber still holding its protocol is one not yet answered.
        EXPECT_EQ(r.kept, s->GetProtocol() != nullptr);
        const int queued = g->protocolManager->NumSubscribes();
        delete c; // its members hear of its end
        EXPECT_EQ(0, g->NumLocalSubscribers());
        // In the subscribed row s was deleted along with its client and must not be touched from
        // here on.
        if (!r.kept)
            continue;
        EXPECT_NE(0, s->GetMemberStatus() & kMemberFailed);
        // The subscriber outlives its client here, so it must not keep a pointer to it.
        EXPECT_EQ(nullptr, s->GetSupplicant());
        EXPECT_EQ(queued, g->protocolManager->NumSubscribes()) << "left to its subscription";
        // The subscription runs once the group is primed: the subscriber is refused and
        // goes (valgrind and ASan see a leak or a second deletion).
        g->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
        g->RejectUnsentSubscriptions();
        g->FulfillWaitingSubscribers(gkTRUE);
        EXPECT_EQ(0, g->NumLocalSubscribers());
    }
}

// A pending subscriber whose client went is left to its subscription; one dropped
// unanswered (its group ends first and empties its queue) takes the subscriber along.
TEST_F(Subscribers, APendingSubscriberGoesWithItsSubscriptionDroppedUnanswered)
{
    // Reports its own destruction through a flag, as the pointer cannot be looked at once the
    // object may be gone. The flag must outlive the subscriber, so it is declared outside the
    // block that ends the group.
    struct Watched : SSubscriber {
        Watched(Client &c, SGroup *g, bool *gone)
            : SSubscriber(kToken, nullptr, kMe, c.supplicant, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, nullptr,
                          new SGroupName("g1"), g),
              gone(gone)
        {
        }
        ~Watched() override { *gone = true; }
        bool *gone;
    };
    bool gone = false;
    {
        TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
        g.member(2, 9);
        g->groupState = SGroup::kGroupInserted | SGroup::kGroupNeedsPriming;
        // On the heap, so that the client can end before the group does; the group then ends at
        // the closing brace with the subscription still in its queue.
        auto *c = new Client;
        auto *s = new Watched(*c, g.get(), &gone);
        ASSERT_NE(nullptr, s->GetProtocol());
        delete c;
        ASSERT_FALSE(gone) << "left to its subscription";
        ASSERT_EQ(1, g->protocolManager->NumSubscribes());
    }
    EXPECT_TRUE(gone);
}

TEST_F(Subscribers, TwoSubscribersOfOneClientDifferInTheirSerialOnly)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    g.member(2, 9);
    Client c;
    SSubscriber *a = subscribe(c, g.get(), "g1", GR_SV_SUBSCRIBE_STATE, 1);
    SSubscriber *b = subscribe(c, g.get(), "g1", GR_SV_SUBSCRIBE_STATE, 2);
    const SProviderId *ia = a->GetProviderId(), *ib = b->GetProviderId();
    EXPECT_EQ(kMe, ia->node);
    EXPECT_EQ(c.supplicant->GetSocketFd(), ia->GetInst()) << "the instance is the connection's descriptor";
    EXPECT_EQ(ia->node, ib->node);
    EXPECT_EQ(ia->GetInst(), ib->GetInst());
    EXPECT_NE(ia->serial, ib->serial);
    // Equality takes the serial into account, while MatchNodeAndInst leaves it out; the pair must
    // differ by the first and match by the second.
    EXPECT_FALSE(*a == *b);
    EXPECT_TRUE(a->MatchNodeAndInst(*b));
    EXPECT_EQ(2, g->NumLocalSubscribers());
    delete a;
    delete b;
}

TEST_F(Subscribers, TheTraceWriters)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    g.member(2, 9);
    Client c;
    SSubscriber *s = subscribe(c, g.get(), "g1", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP);
    const std::string data = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        s->WriteData(_traceStream);
    });
    // The combined subscription is written as its four separate names. The count shown is the next
    // number, so it reads 2 after a single notice.
    for (const char *part : {"SSubscriber(", "SVSuppMember: ",
                             " subscriptions[GR_SV_SUBSCRIBE_STATE GR_SV_SUBSCRIBE_DELTA_JOINS "
                             "GR_SV_SUBSCRIBE_DELTA_LEAVES GR_SV_SUBSCRIBE_MEMBERSHIP]",
                             "number notifications sent[2]", "[end SSubscriber]"})
        EXPECT_NE(std::string::npos, data.find(part)) << part << "\n" << data;
    // Takes the next token because s still holds kToken in the same client.
    SSubscriber *state = subscribe(c, g.get(), "g1", GR_SV_SUBSCRIBE_DELTA_LEAVES, kToken + 1);
    const std::string bits = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        state->WriteSubscriptions(_traceStream);
        _traceStream << endl;
    });
    // The space after the bracket is expected: only the state name is written without one before
    // it, so a list that starts with another name begins with a space.
    EXPECT_NE(std::string::npos, bits.find(" subscriptions[ GR_SV_SUBSCRIBE_DELTA_LEAVES]")) << bits;
    const std::string id = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        s->WriteId(_traceStream);
    });
    EXPECT_NE(std::string::npos, id.find("[{subscriber}Member token[3] ")) << id;
    delete state;
    delete s;
}

using SubscribersDeathTest = Subscribers;

// EXPECT_DEATH runs its statement in a child process, so the subscriber here is unharmed by the
// first two stops and is deleted normally at the end. Each pattern is the text of the condition
// that failed, so rewording a condition in the daemon breaks its line here.
TEST_F(SubscribersDeathTest, WhatNoClientRequestDoesEndsTheDaemon)
{
    TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe});
    g.member(2, 9);
    Client c;
    SSubscriber *s = subscribe(c, g.get(), "g1");
    EXPECT_DEATH(s->SupplicantFailed(gkTRUE), "gkFALSE == _byebye");
    EXPECT_DEATH(s->NodeFailed(gkTRUE, gkTRUE), "nodeNum != gMyNodeId.nodeNum");
    EXPECT_DEATH(new SSubscriber(9, nullptr, kMe, nullptr, 1, nullptr, new SGroupName("g1"), g.get()),
                 "NULL != supplicant");
    delete s;
}

} // namespace
