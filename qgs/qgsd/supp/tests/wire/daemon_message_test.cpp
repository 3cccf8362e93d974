// The daemon message object: its create operations against gswire/supp.py's independent
// layout of the same messages (msg_cases.h), the incoming constructor reading supp.py's
// bytes in both layouts, the routing bits, the incoming and future queues and their
// reading, and what a peer's input cannot do: every payload that does not read, every
// type on the wrong side is dropped and counted and the daemon goes on. What this daemon
// builds wrong still stops it.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "msg_cases.h"

namespace {

constexpr NodeNum kMe = 1;

// Bytes as hex words, a line every 32 bytes: a difference shows where it is.
std::string hex(const std::vector<uint8_t> &v)
{
    return grsvtest::hexWords(v);
}

uint16_t u16at(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// The attributes supp.py's cases carry: version 1, size 84, client version 2, batch
// joins, two phases, one reflection phase, approve, merge 3, 30 s, no reflection limit.
SGroupAttributes *g1Attributes()
{
    return new SGroupAttributes(1, 2, 1, 1, 3, 30, 0, "g1", nullptr, 1, 84, 2);
}

// A group g1 at token 7/9 whose sends, leadership and meta-group news the test sees:
// nothing leaves it. Its providers are 3.1 and 2.4 (of other daemons), its state "abcd".
struct Recording : SGroup {
    struct Sent {
        std::string how; // "gl", "node", "bcast"
        int node;
        std::vector<uint8_t> bytes;
    };

    Recording() : SGroup(std::unique_ptr<SGroupAttributes>(g1Attributes()).get(), std::make_unique<SGroupName>("g1").get(), gkFALSE)
    {
        EstablishProtocolManager();
        protocolToken = SProtocolToken(SequenceNum(7), 9);
        for (const SProviderId &id : {SProviderId(3, 1, 1, 2, 10), SProviderId(2, 4, 1, 2, 10)})
            new SProvider(id.node, id.instance, id.serial, this, 0, 0, id.clientLevel, id.suppLevel);
        const uint8_t state[] = {'a', 'b', 'c', 'd'};
        StoreNewStateValue(new SStateValue(state, 4), gkFALSE);
    }
    void SendToGL(SDaemonMessage *m, Boolean) override { sent.push_back({"gl", -1, grsvtest::bytesOf(m)}); }
    void SendMessage(SDaemonMessage *m, NodeNum node) override { sent.push_back({"node", node, grsvtest::bytesOf(m)}); }
    void SendBroadcast(SDaemonMessage *m, Boolean) override { sent.push_back({"bcast", -1, grsvtest::bytesOf(m)}); }
    void HandleGroupLeadership() override
    {
        groupLeader = gkTRUE;
        handled.push_back("leader");
    }
    void HandleMetaGroupInsert(NodeNum node) override
    {
        handled.push_back("insert " + std::to_string(node) + " left " + std::to_string(queuedMessageCount));
        // A callback of its own while the queue is read, as a leadership change makes one.
        if (queueOnInsert)
            new SDaemonMessage(this, SDaemonMessage::kMetaGroupDeleteMsg, 9);
    }
    void HandleMetaGroupDelete(NodeNum node) override
    {
        handled.push_back("delete " + std::to_string(node) + " left " + std::to_string(queuedMessageCount));
    }

    std::vector<Sent> sent;
    std::vector<std::string> handled;
    bool queueOnInsert = false;
};

// A protocol of the group, for the broadcast: one phase, approved.
struct Plain : SVProtocol {
    explicit Plain(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int BuildMessage() override { return 0; }
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
};

class Message : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF & ~TRACE_BLOCK.level);
        gMyNodeId = NodeId(kMe, 1);
        grsvtest::registry();
        pbs_double::reset();
        group = std::make_unique<Recording>();
        // This daemon's provider, known to the group but in none of its lists.
        me = std::make_unique<SProvider>(kMe, 5, 1, nullptr, 0, 0, 3, 10);
        me->SetGroup(group.get());
    }
    void TearDown() override
    {
        me.reset();
        grsvtest::releaseMembers(group.get());
        group.reset();
        pbs_double::reset();
    }
    // A received payload made a message (queued on the group), null when refused.
    SDaemonMessage *receive(const std::vector<uint8_t> &bytes)
    {
        PBContainer *c = grsvtest::fromItsSender(grsvtest::containerOf(bytes));
        auto *m = new SDaemonMessage(group.get(), c, nullptr);
        c->DecrementReferenceCount();
        if (m->IsRejected()) {
            delete m;
            return nullptr;
        }
        return m;
    }
    int readIncoming(Boolean gl)
    {
        return SDaemonMessage::ReadQueuedMessages(group->incomingMessageQueue, gl, gkFALSE);
    }
    std::unique_ptr<SDaemonMessage> outgoing(SDaemonMessage::ESDaemonMsgType type)
    {
        return std::make_unique<SDaemonMessage>(type, group.get(), nullptr, group->protocolToken, me.get());
    }

    std::unique_ptr<Recording> group;
    std::unique_ptr<SProvider> me;
};

// Each create operation lays out exactly the bytes supp.py lays out from the layouts.
TEST_F(Message, CreateOperationsLayOutWhatSuppPyLaysOut)
{
    using M = SDaemonMessage;
    const SProviderId ids[] = {SProviderId(3, 1, 1, 2, 10), SProviderId(2, 4, 1, 2, 10), SProviderId(5, 6, 1, 2, 10)};
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    const std::string text = "a message";
    struct Row {
        const char *what;
        const std::vector<uint8_t> &expected;
        // Builds the message; returns the length the operation answered.
        std::function<int(std::unique_ptr<M> &)> build;
    } rows[] = {
        {"join request", msgcases::kJoin,
         [&](auto &m) { return (m = outgoing(M::kJoinRequestMsg))->CreateJoinRequest(group->attributes); }},
        {"leave request", msgcases::kLeave,
         [&](auto &m) { return (m = outgoing(M::kLeaveRequestMsg))->CreateLeaveRequest(77, 2, 30); }},
        {"expel of 3 with a 5-byte flag", msgcases::kExpel,
         [&](auto &m) {
             const STSuppNames flag("hello");
             return (m = outgoing(M::kExpelRequestMsg))->CreateExpelRequest(3, 1, 0, kSuppFailureExpulsion, ids, 1, &flag);
         }},
        {"failing providers", msgcases::kFailure,
         [&](auto &m) {
             const int why[] = {16, 64};
             return (m = outgoing(M::kFailingProviderMsg))->CreateFailureRequest(2, why, ids);
         }},
        {"state request", msgcases::kState,
         [&](auto &m) {
             const SStateValue v(hello, 5);
             return (m = outgoing(M::kStateRequestMsg))->CreateStateRequest(&v, 2, 10);
         }},
        {"provider message request", msgcases::kPBM,
         [&](auto &m) {
             const SStateValue v(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
             return (m = outgoing(M::kPBMRequestMsg))->CreatePBMRequest(&v, 1, 0);
         }},
        {"prime request", msgcases::kPrime, [&](auto &m) { return (m = outgoing(M::kPrimeRequestMsg))->CreatePrimeRequest(); }},
        {"vote, a 5-byte state and 2 failures (sent to the leader)", msgcases::kVote,
         [&](auto &m) {
             const SStateValue v(hello, 5);
             const SVote::ESuppVoteValue votes[] = {static_cast<SVote::ESuppVoteValue>(3),
                                                    static_cast<SVote::ESuppVoteValue>(3)};
             return (m = outgoing(M::kVoteSubmissionMsg))
                 ->CreateVoteSubmission(static_cast<SVote::ESuppVoteValue>(1), SVote::kSuppVoteNoneGiven, 2, &v,
                                        nullptr, 2, votes, ids);
         }},
        {"announcement", msgcases::kAnnouncement,
         [&](auto &m) { return (m = outgoing(M::kAnnouncementRequestMsg))->CreateAnnouncementRequest(0); }},
        {"attribute change", msgcases::kChangeAttr,
         [&](auto &m) { return (m = outgoing(M::kChangeAttrRequestMsg))->CreateChangeAttrRequest(group->attributes, 2, 30); }},
        {"prime group information (broadcast)", msgcases::kPrimeInfo,
         [&](auto &m) { return (m = std::make_unique<M>(group.get()))->PrimeGroupInfo(nullptr, 0, gkFALSE, 0); }},
        {"the refusal of 3.1's join", msgcases::kRefusal,
         [&](auto &m) {
             return (m = std::make_unique<M>(group.get()))->RefuseJoinRequest(&ids[0], &group->protocolToken, kProtErrNotSupported);
         }},
        {"a one-phase broadcast with a 3-byte state and a 6-byte message", msgcases::kBcast,
         [&](auto &m) {
             static Plain *p = nullptr;
             delete p;
             p = new Plain(group.get());
             const uint8_t abc[] = {'a', 'b', 'c', 'd', 'e', 'f'};
             p->SetPropStateValue(new SStateValue(abc, 3));
             p->SetPBM(new SStateValue(abc, 6));
             p->SetNumPhases(1);
             p->SetSummaryCode(GR_SV_EXPLICIT_APPROVE);
             p->SetState(kPrStatExecuting | kPrStatApproved | kPrStatExecutingPostBroadcast);
             m = std::make_unique<M>(M::kOnePhaseBcastMsg, group.get(), p, group->protocolToken, me.get());
             const int n = m->CreateProtocolBcast(kProtStateValueChange, kBcastHasStateValue | kBcastHasPBM,
                                                  static_cast<int>(p->GetState()), 0, 0, 0);
             delete p;
             p = nullptr;
             return n;
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        group->sent.clear();
        std::unique_ptr<M> m;
        const int n = r.build(m);
        ASSERT_EQ(static_cast<int>(r.expected.size()), n);
        EXPECT_EQ(hex(r.expected), hex(grsvtest::bytesOf(m.get())));
        EXPECT_EQ(r.expected.size(), m->MessageLength());
    }

    // The vote went to the leader as it was built; the priming was broadcast.
    group->sent.clear();
    auto vote = outgoing(SDaemonMessage::kVoteSubmissionMsg);
    vote->CreateVoteSubmission();
    ASSERT_EQ(1u, group->sent.size());
    EXPECT_EQ("gl", group->sent[0].how);
    EXPECT_EQ(52u, group->sent[0].bytes.size());
    group->sent.clear();
    SDaemonMessage(group.get()).PrimeGroupInfo(nullptr, 0, gkFALSE, 0);
    ASSERT_EQ(1u, group->sent.size());
    EXPECT_EQ("bcast", group->sent[0].how);

    // Without attributes the block is 148 bytes of 0x30.
    delete group->attributes;
    group->attributes = nullptr;
    SDaemonMessage none(group.get());
    ASSERT_EQ(220, none.PrimeGroupInfo(nullptr, 0, gkFALSE, 0));
    EXPECT_EQ(hex(msgcases::kPrimeInfoNoAttributes), hex(grsvtest::bytesOf(&none)));
}

// The dummy vote a daemon sends when it cannot vote on a broadcast: the wild-card token
// and the group's own provider, 52 bytes to the leader.
TEST_F(Message, TheDummyVoteCarriesTheWildCardTokenAndTheDaemonsProvider)
{
    SDaemonMessage *in = receive(msgcases::kBcast);
    ASSERT_NE(nullptr, in);
    in->RemoveIncomingMessage();
    in->SubmitDummyVote();
    delete in;
    ASSERT_EQ(1u, group->sent.size());
    EXPECT_EQ("gl", group->sent[0].how);
    EXPECT_EQ(hex(msgcases::kDummyVote), hex(group->sent[0].bytes));
}

// supp.py's bytes read as messages: the layout by the level, the old one's ids widened.
TEST_F(Message, ReceivedBytesReadInEitherLayout)
{
    struct Row {
        const char *what;
        const std::vector<uint8_t> &bytes;
        SDaemonMessage::ESDaemonMsgType type;
        uint16_t level;
        bool newLayout;
        uint8_t clientLevel; // the proposer's, widened for the old layout
        bool zeroLine;
    } rows[] = {
        {"a level-10 vote", msgcases::kVote, SDaemonMessage::kVoteSubmissionMsg, 10, true, 3, false},
        {"a level-10 broadcast", msgcases::kBcast, SDaemonMessage::kOnePhaseBcastMsg, 10, true, 3, false},
        {"a level-1 join, serial 7", msgcases::kOldJoin7, SDaemonMessage::kJoinRequestMsg, 1, false, 2, false},
        {"a level-1 join, serial 6", msgcases::kOldJoin6, SDaemonMessage::kJoinRequestMsg, 1, false, 1, false},
        {"a level-0 join, read as level 1", msgcases::kZeroJoin, SDaemonMessage::kJoinRequestMsg, 1, false, 2, true},
        {"a level-1 broadcast", msgcases::kOldBcast, SDaemonMessage::kFirstPhaseBcastMsg, 1, false, 2, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SDaemonMessage *m = nullptr;
        const std::string out = grsvtest::traced([&] { m = receive(r.bytes); });
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(r.type, m->GetType());
        EXPECT_EQ(r.level, m->msgLevel);
        EXPECT_EQ(r.newLayout, m->requestHeader2 != nullptr);
        EXPECT_EQ(m->Payload(), m->requestHeader1);
        EXPECT_EQ(r.zeroLine, out.find("Incoming SDaemonMessage has level zero!  Assume Arvendel.") != std::string::npos);
        EXPECT_EQ(1, group->queuedMessageCount);
        const uint16_t node = r.newLayout ? m->msgHdr2.mNode : m->msgHdr1.mNode;
        EXPECT_EQ(r.newLayout ? kMe : 3, node);
        SWireHeader h;
        ASSERT_TRUE(ReadWireHeader(m->Payload(), m->MessageLength(), &h));
        EXPECT_EQ(r.clientLevel, h.proposer.clientLevel);
        EXPECT_EQ(10, h.proposer.suppLevel);
        m->RemoveIncomingMessage();
        delete m;
    }
    // The old broadcast's ids, 6 bytes apart, widened too.
    SWireBcast b;
    ASSERT_TRUE(ReadWireBcast(msgcases::kOldBcast.data(), msgcases::kOldBcast.size(), &b));
    ASSERT_EQ(1u, b.current.size());
    ASSERT_EQ(1u, b.changing.size());
    EXPECT_EQ(SProviderId(2, 1, 3, 2, 10), b.current[0]);
    EXPECT_EQ(2, b.current[0].clientLevel);
    EXPECT_EQ(SProviderId(3, 1, 7, 2, 10), b.changing[0]);
    EXPECT_EQ(3u, b.currentState.length);
}

// The leader turns a received join request into its refusal: the request's token and
// proposer, the reason "mismatched attributes", in the new layout whatever the
// request's (an old one's proposer widened, level 10).
TEST_F(Message, AReceivedJoinBecomesItsRefusalInTheNewLayout)
{
    for (const std::vector<uint8_t> *join : {&msgcases::kJoin, &msgcases::kOldJoin7}) {
        SCOPED_TRACE(join == &msgcases::kJoin ? "level 10" : "level 1");
        const int made = PBContainer::numberOfPBContainersConstructed;
        SDaemonMessage *m = receive(*join);
        ASSERT_NE(nullptr, m);
        m->RemoveIncomingMessage();
        ASSERT_EQ(220, m->RefuseJoinRequest());
        EXPECT_EQ(made + 2, PBContainer::numberOfPBContainersConstructed) << "the refusal's own container";
        const std::vector<uint8_t> b = grsvtest::bytesOf(m);
        SWireRefusal r;
        ASSERT_TRUE(ReadWireRefusal(b.data(), b.size(), &r));
        EXPECT_EQ(10, r.header.version);
        EXPECT_EQ(SDaemonMessage::kJoinRefusalMsg, r.header.type);
        EXPECT_EQ(kProtErrBadAttributes, r.whyRefused);
        EXPECT_EQ(7u, r.header.sequence);
        EXPECT_EQ(9u, r.header.stateLevel);
        EXPECT_EQ(kMe, r.header.node);
        const SProviderId want = join == &msgcases::kJoin ? SProviderId(kMe, 5, 1, 3, 10) : SProviderId(3, 1, 7, 2, 10);
        EXPECT_EQ(want, r.header.proposer);
        EXPECT_EQ(want.clientLevel, r.header.proposer.clientLevel);
        EXPECT_EQ(10, r.header.proposer.suppLevel);
        EXPECT_EQ(2u, r.providers.size());
        delete m;
    }
}

// Marking a broadcast clears the other type bits first; the leader bit comes and goes, in
// the object's header and in the payload alike.
TEST_F(Message, RoutingBitsChangeInBothCopies)
{
    auto m = outgoing(SDaemonMessage::kOnePhaseBcastMsg);
    Plain p(group.get());
    m->protocol = &p;
    p.SetNumPhases(1);
    ASSERT_GT(m->CreateProtocolBcast(kProtStateValueChange, 0, 0, 0, 0, 0), 0);
    struct Step {
        std::function<void()> change;
        uint16_t bits;
    } steps[] = {
        {[&] { m->MessageBcastType(2); }, 0x30},
        {[&] { m->MessageBcastType(3); }, 0x50},
        {[&] { m->MessageToGL(gkTRUE); }, 0x51},
        {[&] { m->MessageBcastType(4); }, 0x91},
        {[&] { m->MessageToGL(gkFALSE); }, 0x90},
    };
    for (const Step &s : steps) {
        s.change();
        EXPECT_EQ(s.bits, m->msgHdr2.mMGInfo);
        EXPECT_EQ(s.bits, u16at(grsvtest::bytesOf(m.get()), 0));
        EXPECT_EQ((s.bits & 1) != 0, SDaemonMessage::IsMessageToGL(m->MessageContainer()) != 0);
    }
    EXPECT_EQ(kSReqTypeJoin, SDaemonMessage::SetRequest(kProtJoin));
    EXPECT_EQ(kSReqTypeCastOut, SDaemonMessage::SetRequest(kProtCastOut));
    EXPECT_EQ(kSReqTypeResponsiveness, SDaemonMessage::SetRequest(kProtResponsiveness));
}

// Three messages read in arrival order; a callback queued while the last is handled stays
// for the next reading.
TEST_F(Message, QueuesAreReadInOrderAndKeepWhatTheLastHandlerQueued)
{
    for (NodeNum n : {4, 5, 6})
        new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupDeleteMsg, n);
    EXPECT_EQ(3, group->queuedMessageCount);
    EXPECT_EQ(3, readIncoming(gkFALSE));
    EXPECT_EQ((std::vector<std::string>{"delete 4 left 2", "delete 5 left 1", "delete 6 left 0"}), group->handled);
    EXPECT_EQ(0, group->queuedMessageCount);
    EXPECT_EQ(nullptr, group->incomingMessageQueue);
    EXPECT_EQ(nullptr, group->lastQueuedMessage);

    // The callback the last message's handler queues waits; one queued while others are
    // still queued is read in the same pass.
    group->handled.clear();
    group->queueOnInsert = true;
    new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupDeleteMsg, 4);
    new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupInsertMsg, 7);
    EXPECT_EQ(2, readIncoming(gkTRUE));
    EXPECT_EQ((std::vector<std::string>{"delete 4 left 1", "insert 7 left 0"}), group->handled);
    EXPECT_EQ(1, group->queuedMessageCount);
    ASSERT_NE(nullptr, group->incomingMessageQueue);
    EXPECT_EQ(SDaemonMessage::kMetaGroupDeleteMsg, group->incomingMessageQueue->GetType());
    group->queueOnInsert = false;
    new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupInsertMsg, 8);
    EXPECT_EQ(2, readIncoming(gkTRUE));
    EXPECT_EQ("delete 9 left 1", group->handled.at(2));
    EXPECT_EQ(0, group->queuedMessageCount);
}

// A request held for a later protocol: the copy takes over the received container, which
// goes once, with the copy.
TEST_F(Message, AFutureCopySharesTheContainerAndReleasesItOnce)
{
    const int made = PBContainer::numberOfPBContainersConstructed, gone = PBContainer::numberOfPBContainersDestructed;
    std::vector<uint8_t> fromTwo = msgcases::kPrime; // node 2's, which serves the group
    fromTwo[10] = 2;
    SDaemonMessage *in = receive(fromTwo);
    ASSERT_NE(nullptr, in);
    PBContainer *c = in->MessageContainer();
    EXPECT_EQ(1, c->refcount);
    auto *copy = new SDaemonMessage(in);
    in->deleteContents = gkFALSE;
    EXPECT_EQ(1, group->queuedFutureMessageCount);
    EXPECT_EQ(1, group->futureMessageCount);
    EXPECT_EQ(c, copy->MessageContainer());
    in->RemoveIncomingMessage();
    delete in;
    EXPECT_EQ(gone, PBContainer::numberOfPBContainersDestructed) << "the copy still holds it";
    EXPECT_EQ(1, c->refcount);

    // The leader reads the future queue: the prime request is counted.
    group->groupLeader = gkTRUE;
    const uint32_t priming = group->primingRequests;
    EXPECT_EQ(1, SDaemonMessage::ReadQueuedMessages(group->incomingFutureMessageQueue, gkTRUE, gkTRUE));
    EXPECT_EQ(priming + 1, group->primingRequests);
    EXPECT_EQ(0, group->queuedFutureMessageCount);
    EXPECT_EQ(1, group->futureMessageCount);
    EXPECT_EQ(made + 1, PBContainer::numberOfPBContainersConstructed);
    EXPECT_EQ(gone + 1, PBContainer::numberOfPBContainersDestructed);
}

// The leader answers a prime request later, all at once; prime group information to a
// node list goes from its last node to its first; a refusal is not sent at all.
TEST_F(Message, PrimingIsCountedAndSentToTheListFromItsEnd)
{
    group->groupLeader = gkTRUE;
    group->primingRequests = 1;
    std::vector<uint8_t> fromThree = msgcases::kPrime;
    fromThree[10] = 3;
    ASSERT_NE(nullptr, receive(fromThree));
    const std::string out = grsvtest::traced([&] { readIncoming(gkTRUE); });
    EXPECT_EQ(2u, group->primingRequests);
    EXPECT_NE(std::string::npos, out.find("Node [3] wants priming, [2] priming requests outstanding.")) << out;
    EXPECT_TRUE(group->sent.empty());

    const NodeNum nodes[] = {4, 7};
    SDaemonMessage prime(group.get());
    EXPECT_EQ(220, prime.PrimeGroupInfo(nodes, 2, gkFALSE, 0));
    ASSERT_EQ(2u, group->sent.size());
    EXPECT_EQ(7, group->sent[0].node);
    EXPECT_EQ(4, group->sent[1].node);
    group->sent.clear();
    SDaemonMessage refusal(group.get());
    EXPECT_EQ(220, refusal.PrimeGroupInfo(nodes, 2, gkTRUE, kProtErrBadAttributes));
    EXPECT_TRUE(group->sent.empty());
}

// Each message is routed by the leadership as it stands when it is taken off: a vote
// behind this daemon's own leadership message is the leader's.
TEST_F(Message, ARequestBehindOurLeadershipMessageIsHandledAsLeader)
{
    ASSERT_FALSE(group->groupLeader);
    new SDaemonMessage(group.get(), SDaemonMessage::kWeAreGroupLeaderMsg, 0);
    std::vector<uint8_t> fromTwo = msgcases::kVote; // node 2's, which serves the group
    fromTwo[10] = 2;
    ASSERT_NE(nullptr, receive(fromTwo));
    const int dropped = group->numberSDaemonMsgDropped;
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(2, readIncoming(gkFALSE)); });
    EXPECT_EQ(std::vector<std::string>{"leader"}, group->handled);
    EXPECT_NE(std::string::npos, out.find("Received a vote, but no running protocol!")) << out;
    EXPECT_EQ(std::string::npos, out.find("Not GL")) << out;
    EXPECT_EQ(dropped, group->numberSDaemonMsgDropped);

    // A meta-group delete reaches the group on either side.
    for (Boolean gl : {gkFALSE, gkTRUE}) {
        group->handled.clear();
        group->groupLeader = gl;
        new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupDeleteMsg, 5);
        readIncoming(gl);
        EXPECT_EQ(std::vector<std::string>{"delete 5 left 0"}, group->handled);
    }
}

// What a peer sends never stops this daemon: each of these is traced at level 2,
// counted and dropped, and the next message is read as usual.
TEST_F(Message, HostileInputIsDroppedCountedAndTheDaemonGoesOn)
{
    std::vector<uint8_t> type23 = msgcases::kPrime, type200 = msgcases::kPrime, short90(88, 0);
    type23[4] = 23;
    type200[4] = 200;
    memcpy(short90.data(), msgcases::kDummyVote.data(), 52);
    short90[6] = 90;
    std::vector<uint8_t> callback = msgcases::kPrime;
    callback[4] = SDaemonMessage::kWeAreGroupLeaderMsg;
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        bool leader;
        bool queued; // made a message (dropped when read) or refused at once
        const char *trace;
    } rows[] = {
        {"a 20-byte payload", std::vector<uint8_t>(20, 0), true, false, "is no daemon message: dropped."},
        {"mLength 90 in 88 bytes", short90, true, false, "Incoming supp daemon message of [88] bytes"},
        {"mType 23", type23, true, true, "Got unknown message type [23:Unknown message type!]."},
        {"mType 200", type200, false, true, "Got unknown message type [200:Unknown message type!]."},
        {"a request off the leader", msgcases::kVote, false, true, "Not GL, but received a directed request message!"},
        {"a broadcast type on the leader", msgcases::kBcast, true, true,
         "I am GL, but received non-request directed message!"},
        {"a leadership callback from the wire", callback, false, true, "Callback message type from another daemon"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        group->groupLeader = r.leader ? gkTRUE : gkFALSE;
        group->handled.clear();
        const int dropped = group->numberSDaemonMsgDropped;
        const std::string out = grsvtest::traced([&] {
            SDaemonMessage *m = receive(r.bytes);
            EXPECT_EQ(r.queued, m != nullptr);
            new SDaemonMessage(group.get(), SDaemonMessage::kMetaGroupDeleteMsg, 6);
            readIncoming(group->groupLeader);
        });
        EXPECT_EQ(dropped + 1, group->numberSDaemonMsgDropped);
        EXPECT_NE(std::string::npos, out.find(r.trace)) << out;
        EXPECT_NE(std::string::npos, out.find("TRACE_ERROR")) << "level 2: " << out;
        EXPECT_EQ(std::vector<std::string>{"delete 6 left 0"}, group->handled) << "the next message is read";
        EXPECT_EQ(r.leader, group->groupLeader != 0) << "nothing made this daemon leader";
        EXPECT_EQ(0, group->queuedMessageCount);
    }
}

// What this daemon builds wrong still stops it.
TEST_F(Message, WhatThisDaemonBuildsWrongStopsIt)
{
    EXPECT_DEATH(
        {
            dup2(2, 1);
            outgoing(SDaemonMessage::kOnePhaseBcastMsg)->MessageBcastType(5);
        },
        "Setting invalid bcast type\\[5\\]in supp message\\.(.|\n)*Failed assertion: gkFALSE == gkTRUE");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            SDaemonMessage::SetRequest(kProtSubscribe);
        },
        "Unknown daemon message request type\\[18:kOnePhaseBcastMsg\\](.|\n)*Failed assertion: gkFALSE == gkTRUE");
}

} // namespace
