// The receive side over the reliable messaging double: in-order, exactly-once delivery
// to the meta groups with early broadcasts held and fetched by selective ARQ, duplicates
// and old numbers, acknowledgements by ack flag, submissions answered, every check that
// refuses a message (with the NACK it owes, or none), and the answers to requests:
// resends from the recovery cache, recovery reports counted, solicitations, pings, the
// per-node answer rate.
#include <unistd.h>

#include <grsv_exit.h>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Input : public LayerTest {};

// A member of a group led by node 2 (node 3 the other member).
struct Member : Group {
    explicit Member(const char *name, GroupNum n = 50) : Group(name, n, {2, kMe, 3}) {}
};

GroupId group_id(GroupNum n, unsigned short incarnation)
{
    GroupId g;
    g.groupNum = n;
    g.groupIncarnation = incarnation;
    return g;
}

// A message of the group as its sender would have written it.
PBContainer *from(MGGroup *g, EPBMessageType type, unsigned seq, unsigned lwm, EPBAckFlag flag)
{
    PBContainer *m = message(type, 4);
    pbBuildMessageHeader(g, m, 0);
    m->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(seq)));
    m->header().setLowWaterMark(SequenceNum(static_cast<unsigned short>(lwm)));
    m->header().ackFlag = flag;
    return as_received(m);
}

// Hands it to the layer as the read path does: a container not taken stays the caller's.
int feed(NodeNum n, PBContainer *c)
{
    const int taken = pbs_process_input_message(n, c);
    if (taken == 0)
        c->DecrementReferenceCount();
    return taken;
}

std::vector<std::string> delivered()
{
    std::vector<std::string> out;
    for (const std::string &s : news())
        if (s.rfind("MGIncoming", 0) == 0)
            out.push_back(s.substr(s.find("seq=") + 4, s.size() - s.find("seq=") - 5));
    return out;
}

// The NACK reasons the double saw sent (to any node), in order.
std::vector<uint32_t> nacks()
{
    std::vector<uint32_t> out;
    for (const prm_double::Send &s : prm_double::sends()) {
        PBContainer *c = received(s.bytes);
        uint32_t r = 0;
        if (c->header().type() == kNack && c->payloadU32(0, &r))
            out.push_back(r);
        c->DecrementReferenceCount();
    }
    return out;
}

// The u16 list of the last send of the type, or none.
std::vector<unsigned> last_list(EPBMessageType type, int *to = nullptr)
{
    for (auto it = prm_double::sends().rbegin(); it != prm_double::sends().rend(); ++it) {
        PBContainer *c = received(it->bytes);
        std::vector<unsigned> out;
        const bool match = c->header().type() == type;
        for (unsigned i = 0; match && i + 1 < c->payloadLength + 1 && 2 * i < c->payloadLength; ++i)
            out.push_back(c->payloadU16(2 * i));
        c->DecrementReferenceCount();
        if (match) {
            if (to != nullptr)
                *to = it->nodes[0];
            return out;
        }
    }
    ADD_FAILURE() << "no message of type " << type;
    return {};
}

} // namespace

// The first broadcast seen sets the marks; a gap holds the early ones and asks the leader
// for the rest; the one that closes the gap delivers every held one in the same call;
// duplicates and old numbers are never delivered again.
TEST_F(Input, BroadcastsAreDeliveredInOrderOnceEach)
{
    Member m("gOrder");
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 10, 9, kNoAck)));
    EXPECT_EQ(10, m->highWaterMark.GetValue());
    EXPECT_EQ(9, m->lowWaterMark.GetValue());
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 12, 9, kNoAck)));
    int to = 0;
    EXPECT_EQ(std::vector<unsigned>{}, last_list(kSelectiveARQ, &to)) << "the list is taken before 12 is held";
    EXPECT_EQ(2, to);
    EXPECT_EQ(0, feed(2, from(m, kMetagroupBroadcast, 12, 9, kNoAck))) << "the copy held wins";
    EXPECT_EQ(std::vector<unsigned>{12}, last_list(kSelectiveARQ));
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 14, 9, kNoAck)));
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 11, 9, kNoAck)));
    EXPECT_EQ(12, m->highWaterMark.GetValue());
    EXPECT_EQ(1, m->futureMessages.numberOfEntries());
    const std::string lines = grsvtest::traced([&] {
        EXPECT_EQ(0, feed(2, from(m, kMetagroupBroadcast, 12, 9, kNoAck)));
        EXPECT_EQ(0, feed(2, from(m, kMetagroupBroadcast, 9, 9, kNoAck)));
    });
    EXPECT_NE(std::string::npos, lines.find("Received duplicate type-3 broadcast")) << lines;
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 13, 9, kNoAck)));
    EXPECT_EQ((std::vector<std::string>{"10", "11", "12", "13", "14"}), delivered());
    EXPECT_EQ(0, m->futureMessages.numberOfEntries());
    EXPECT_EQ(5, m->recoveryCache.numberOfEntries());
    // The leader's mark releases what every member holds.
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 15, 13, kNoAck)));
    EXPECT_EQ(13, m->lowWaterMark.GetValue());
    EXPECT_EQ(2, m->recoveryCache.numberOfEntries());
}

// Datagrams that wait together are read in one readiness of the socket, at most 16, and
// none after a job has become due: a readiness a datagram would have run it first.
TEST_F(Input, WaitingDatagramsAreReadTogetherUntilAJobIsDue)
{
    Member m("gTogether");
    const struct {
        unsigned waiting;
        bool jobDue;
        size_t readAtOnce;
    } cases[] = {{3, false, 3}, {3, true, 1}, {20, false, 16}};
    unsigned seq = 10;
    for (const auto &c : cases) {
        news().clear();
        auto *due = c.jobDue ? new DelayedJob("due now", 0, 0, 0) : nullptr;
        for (unsigned i = 0; i < c.waiting; ++i) {
            PBContainer *b = from(m, kMetagroupBroadcast, seq++, 9, kNoAck);
            prm_double::queue_receive(2, std::vector<uint8_t>(reinterpret_cast<uint8_t *>(b->message),
                                                              reinterpret_cast<uint8_t *>(b->message) + b->WireLength()));
            b->DecrementReferenceCount();
        }
        PBstatic.readSock->HandleInput();
        EXPECT_EQ(c.readAtOnce, delivered().size()) << c.waiting << " waiting, a job due: " << c.jobDue;
        delete due;
        for (unsigned i = 0; i < c.waiting && delivered().size() < c.waiting; ++i)
            PBstatic.readSock->HandleInput();
        EXPECT_EQ(c.waiting, delivered().size()) << "the rest at the next readiness";
    }
}

// Numbers wrap at 65535: after 65534 comes 0, and 1 is a gap.
TEST_F(Input, TheNumberAfter65534IsZero)
{
    Member m("gWrap");
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 65534, 65533, kNoAck)));
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 1, 65533, kNoAck)));
    EXPECT_EQ(std::vector<std::string>{"65534"}, delivered());
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 0, 65533, kNoAck)));
    EXPECT_EQ((std::vector<std::string>{"65534", "0", "1"}), delivered());
    EXPECT_EQ(1, m->highWaterMark.GetValue());
}

// When a member acknowledges: at once for kAckRequired (also a duplicate of the latest),
// after 500 ms for kResponseRequired, and for kNoAck only once three are unreleased.
TEST_F(Input, AcknowledgementsFollowTheAckFlag)
{
    struct Case {
        EPBAckFlag flag;
        unsigned seq, lwm;
        int64_t dueMs; // -1: none
        const char *why;
    } cases[] = {
        {kAckRequired, 8, 7, 0, "at once"},
        {kResponseRequired, 8, 7, 500, "lazily"},
        {kNoAck, 9, 7, -1, "two unreleased"},
        {kNoAck, 10, 7, 500, "three unreleased"},
    };
    for (const Case &k : cases) {
        Member m("gAcks");
        m->highWaterMark = static_cast<unsigned short>(k.seq - 1);
        m->lowWaterMark = 7;
        prm_double::reset();
        EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, k.seq, k.lwm, k.flag)));
        pass();
        auto acks = [] {
            int n = 0;
            for (const prm_double::Send &s : prm_double::sends())
                n += head(s).type == kAck;
            return n;
        };
        if (k.dueMs == 0)
            EXPECT_EQ(1, acks()) << k.why;
        else
            EXPECT_EQ(0, acks()) << k.why;
        advance_ms(500);
        EXPECT_EQ(k.dueMs < 0 ? 0 : 1, acks()) << k.why;
        if (k.flag == kAckRequired) {
            EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, k.seq, k.lwm, k.flag)));
            pass();
            EXPECT_EQ(2, acks()) << "a duplicate of the latest is acknowledged again";
        }
    }
}

// The acknowledgement the broadcast asks for goes once the pass's due jobs ran: the
// group's own pass (a job the delivery scheduled, as the group layer's is) finds none
// sent yet; a send of that pass still goes after it, in the order they were made.
TEST_F(Input, TheAcknowledgementGoesAfterThePassThatDeliversTheBroadcast)
{
    struct GroupPass : DelayedJob {
        GroupPass(MGGroup *group, bool sends, size_t &seen)
            : DelayedJob("GroupPass", 0, 0, 0), g(group), sends(sends), seen(seen)
        {
        }
        void main() override
        {
            seen = prm_double::sends().size();
            if (sends) {
                PBContainer *c = message(kSupplicantMessage, 3);
                pbs_send(g, 3, c);
                c->DecrementReferenceCount();
            }
        }
        MGGroup *g;
        bool sends;
        size_t &seen;
    };
    for (bool sends : {false, true}) {
        Member m(sends ? "gHeldS" : "gHeld");
        m->highWaterMark = 7;
        m->lowWaterMark = 7;
        prm_double::reset();
        EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 8, 7, kAckRequired)));
        size_t before = 99;
        new GroupPass(m, sends, before);
        pass();
        EXPECT_EQ(0u, before) << "sends " << sends << ": the pass found the acknowledgement held";
        const std::vector<prm_double::Send> &out = prm_double::sends();
        ASSERT_EQ(sends ? 2u : 1u, out.size()) << sends;
        EXPECT_EQ((std::vector<int>{2}), out[0].nodes);
        EXPECT_EQ(unsigned(kAck), head(out[0]).type);
        EXPECT_EQ(8u, head(out[0]).seq);
        if (sends) {
            EXPECT_EQ((std::vector<int>{3}), out[1].nodes);
            EXPECT_EQ(unsigned(kSupplicantMessage), head(out[1]).type);
            EXPECT_EQ(1, PBPendingMessage::pendingCount(3));
            prm_double::report({3, out[1].handle, 0, 0, 0});
            pass();
            EXPECT_EQ(0, PBPendingMessage::pendingCount(3));
        }
        pass();
    }
}

// The library holds the acknowledgements it makes inside a receive from the layer's start
// on, and every pass ends by releasing them: a pass that sends nothing else would
// otherwise leave a submission's acknowledgement unsent until the next send (the sender
// retransmitting meanwhile). Once a pass, after this daemon's own held ones, the first of
// which takes the library's along in its system call; a pass that sends nothing
// releases them too.
TEST_F(Input, EveryPassReleasesTheLibrarysHeldAcknowledgementsLast)
{
    EXPECT_TRUE(prm_double::holding_acks()) << "the layer's start holds them";
    Member m("gLibHeld");
    m->highWaterMark = 4;
    m->lowWaterMark = 4;
    prm_double::reset();
    pass();
    EXPECT_EQ((std::vector<size_t>{0}), prm_double::held_ack_releases()) << "a pass with nothing to send";
    prm_double::reset();
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 5, 4, kAckRequired)));
    pass();
    const std::vector<prm_double::Send> &out = prm_double::sends();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(unsigned(kAck), head(out[0]).type);
    EXPECT_EQ((std::vector<size_t>{1}), prm_double::held_ack_releases())
        << "once, after the daemon's acknowledgement";
    EXPECT_TRUE(prm_double::holding_acks());
    pass();
}

// Every refusal, with the NACK it owes (or none): the code level before anything else,
// then domain, group, type, ack flag and sender.
TEST_F(Input, RefusedMessagesGetTheirNackOrNone)
{
    Member m("gRefuse", 51);
    Group ns_member("gRefuseNS", 52, {2, kMe, 3});
    m->highWaterMark = 5;
    m->lowWaterMark = 4;
    auto other_domain = [&](EPBAckFlag flag) {
        PBContainer *c = from(m, kMetagroupBroadcast, 6, 4, flag);
        c->header().setDomain(DomainId(9, 9));
        return c;
    };
    struct Case {
        const char *why;
        std::function<PBContainer *()> make;
        NodeNum from;
        std::vector<uint32_t> nacks;
    } cases[] = {
        {"level 11 first, even with an unknown type",
         [&] {
             PBContainer *c = from(m, static_cast<EPBMessageType>(12), 6, 4, kAckRequired);
             c->message->daemonReleaseLevel = 11;
             return c;
         },
         2, {kPBImBacklevel}},
        {"type 12", [&] { return from(m, static_cast<EPBMessageType>(12), 6, 4, kNoAck); }, 2, {kPBUnknownMessageType}},
        {"unknown domain, answer expected", [&] { return other_domain(kAckRequired); }, 2, {kPBUnknownDomain}},
        {"unknown domain, none expected", [&] { return other_domain(kNoAck); }, 2, {}},
        {"other incarnation of the group",
         [&] {
             PBContainer *c = from(m, kMetagroupBroadcast, 6, 4, kResponseRequired);
             c->header().setGroup(group_id(51, 9));
             return c;
         },
         2, {kPBUnknownGroup}},
        {"an acknowledgement for an unknown group",
         [&] {
             PBContainer *c = from(m, kAck, 6, 4, kUnusedAckType);
             c->header().setGroup(group_id(99, 1));
             return c;
         },
         2, {}},
        {"broadcast ack flag 7", [&] { return from(m, kMetagroupBroadcast, 6, 4, static_cast<EPBAckFlag>(7)); }, 2,
         {kPBUnknownACKFlag}},
        {"NACKable broadcast outside the name server's group",
         [&] { return from(m, kSupplicantBroadcast, 6, 4, kNackableBroadcast); }, 2, {kPBUnknownACKFlag}},
        {"broadcast from a member, not the leader", [&] { return from(m, kMetagroupBroadcast, 6, 4, kAckRequired); }, 3,
         {}},
        {"broadcast from a stranger", [&] { return from(m, kMetagroupBroadcast, 6, 4, kAckRequired); }, 9, {}},
    };
    for (const Case &k : cases) {
        prm_double::reset();
        news().clear();
        EXPECT_EQ(0, feed(k.from, k.make())) << k.why;
        EXPECT_EQ(k.nacks, nacks()) << k.why;
        EXPECT_TRUE(delivered().empty()) << k.why;
        EXPECT_EQ(5, m->highWaterMark.GetValue()) << k.why;
    }
    // In the name server's own group a non-leader's broadcast is refused aloud.
    MGGroup *ns = ns_group();
    const SequenceNum hwm = ns->highWaterMark;
    prm_double::reset();
    ns->highWaterMark = 3;
    EXPECT_EQ(0, feed(3, from(ns, kMetagroupBroadcast, 4, 3, kAckRequired)));
    EXPECT_EQ(std::vector<uint32_t>{kPBNotGroupLeader}, nacks());
    // There only the supplicants' broadcast may be NACKable.
    prm_double::reset();
    EXPECT_EQ(0, feed(2, from(ns, kMetagroupBroadcast, 4, 3, kNackableBroadcast)));
    EXPECT_EQ(std::vector<uint32_t>{kPBUnknownACKFlag}, nacks());
    EXPECT_EQ(3, ns->highWaterMark.GetValue());
    ns->highWaterMark = hwm;
}

// Before the domain forms only the name server's group-0 traffic is taken; anything else
// but acknowledgements and NACKs is told this daemon is in no domain.
TEST_F(Input, BeforeTheDomainOnlyTheNameServerListens)
{
    MGGroup *ns = ns_group();
    PBstatic.weAreInADomain = gkFALSE;
    Member m("gEarly", 53);
    PBContainer *b0 = from(ns, kMetagroupBroadcast, 4, 3, kNoAck);
    b0->header().setDomain(DomainId(77, 3)); // any domain id
    EXPECT_EQ(1, feed(3, b0));
    EXPECT_EQ(1u, delivered().size());
    EXPECT_EQ(0, feed(3, from(m, kMetagroupBroadcast, 4, 3, kNoAck)));
    EXPECT_EQ(0, feed(3, from(m, kAck, 4, 3, kUnusedAckType)));
    PBstatic.weAreInADomain = gkTRUE;
    EXPECT_EQ(std::vector<uint32_t>{kPBImAPotatoe}, nacks());
    EXPECT_EQ(1u, delivered().size());
}

// A flood of broadcasts far ahead of the HWM holds at most 1024; the rest are dropped and
// counted (the leader's resends and our ARQs bring them later).
TEST_F(Input, TheFutureMessageCacheIsBounded)
{
    Member m("gFlood", 54);
    m->highWaterMark = 5;
    m->lowWaterMark = 5;
    const int refused = pbs_refused_messages();
    int taken = 0;
    for (unsigned s = 7; s < 7 + 2000; ++s) {
        prm_double::reset(); // only the ARQs' bytes: keep the record small
        taken += feed(2, from(m, kMetagroupBroadcast, s, 5, kNoAck));
    }
    EXPECT_EQ(1024, taken);
    EXPECT_EQ(1024, m->futureMessages.numberOfEntries());
    EXPECT_EQ(refused + 2000 - 1024, pbs_refused_messages());
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 6, 5, kNoAck)));
    EXPECT_EQ(1030, m->highWaterMark.GetValue());
    EXPECT_EQ(1025u, delivered().size());
}

// A broadcast above the submission's number answers it; the leader takes a member's
// submission once by its number, discarding the retransmitted copy.
TEST_F(Input, SubmissionsAreAnsweredAndTakenOnce)
{
    Member m("gSub", 55);
    m->highWaterMark = 5;
    m->lowWaterMark = 5;
    PBContainer *s = message(kMetagroupMessage, 2);
    pbs_submit(m, s);
    ASSERT_NE(nullptr, m->retransmissionTimer);
    EXPECT_EQ(1, feed(2, from(m, kMetagroupBroadcast, 6, 5, kNoAck)));
    EXPECT_EQ(nullptr, m->pendingMessage);
    EXPECT_EQ(nullptr, m->retransmissionTimer);
    EXPECT_EQ(nullptr, m->pbPendingType1);
    EXPECT_EQ(1, s->refcount);
    s->DecrementReferenceCount();

    Group led("gSubGL", 56, {kMe, 2, 3});
    led->highWaterMark = 8;
    led->lowWaterMark = 8;
    news().clear();
    const std::string lines = grsvtest::traced([&] {
        EXPECT_EQ(1, feed(2, from(led, kMetagroupMessage, 8, 8, kType1)));
        EXPECT_EQ(0, feed(2, from(led, kMetagroupMessage, 8, 8, kType1)));
    });
    EXPECT_NE(std::string::npos, lines.find("Old or duplicate type-1 message discarded")) << lines;
    EXPECT_EQ(1, feed(3, from(led, kMetagroupMessage, 8, 8, kType1))) << "another member's";
    EXPECT_EQ(2u, delivered().size());
}

namespace {

// A leader at HWM 20, LWM 15, holding 16 to 20 in its recovery cache.
struct Leader : Group {
    explicit Leader(const char *name, GroupNum n) : Group(name, n, {kMe, 2, 3})
    {
        g->highWaterMark = 20;
        g->lowWaterMark = 15;
        for (unsigned s = 16; s <= 20; ++s)
            g->recoveryCache.append(SequenceNum(static_cast<unsigned short>(s)), from(g, kMetagroupBroadcast, s, 15, kNoAck));
    }
    ~Leader()
    {
        for (unsigned s = 16; s <= 20; ++s) {
            PBContainer *c = nullptr;
            if (g->recoveryCache.lookupAndRemove(SequenceNum(static_cast<unsigned short>(s)), c))
                c->DecrementReferenceCount();
        }
    }
};

// A request of the type from a member: its mark and the numbers it holds beyond it.
PBContainer *request(MGGroup *g, EPBMessageType type, unsigned mark, const std::vector<unsigned> &held)
{
    PBContainer *m = message(type, static_cast<unsigned>(2 * held.size()));
    pbBuildMessageHeader(g, m, 0);
    m->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(mark)));
    m->header().ackFlag = kNoAck;
    for (size_t i = 0; i < held.size(); ++i)
        m->setPayloadU16(static_cast<unsigned>(2 * i), static_cast<uint16_t>(held[i]));
    return as_received(m);
}

std::vector<unsigned> resent()
{
    std::vector<unsigned> out;
    for (const prm_double::Send &s : prm_double::sends())
        if (head(s).type == kMetagroupBroadcast)
            out.push_back(head(s).seq);
    return out;
}

} // namespace

// What a request is answered with: the numbers between its mark and our HWM that its list
// does not name, from the recovery cache; a request behind what the node reported before
// is not answered.
TEST_F(Input, RequestsAreAnsweredWithWhatTheSenderLacks)
{
    struct Case {
        EPBMessageType type;
        unsigned mark;
        std::vector<unsigned> held;
        std::vector<unsigned> resent;
        const char *traced;
    } cases[] = {
        {kSelectiveARQ, 16, {18, 19}, {17, 20}, "ARQ: supposedly has sn=[18]"},
        {kSelectiveARQ, 16, {12, 18, 19}, {17, 20}, "ARQ: supposedly has sn=[19]"},
        {kGimeMessage, SequenceNum::NaN, {}, {20}, "ARQ: needs sn=[20]"},
        {kGimeMessage, 10, {}, {16, 17, 18, 19, 20}, "hopelessly out-of-date"},
        {kGimeMessage, 18, {20}, {19}, "ARQ: supposedly has sn=[20]"},
    };
    for (const Case &k : cases) {
        Leader l("gArq", 60);
        prm_double::reset();
        const std::string lines = grsvtest::traced([&] { EXPECT_EQ(0, feed(2, request(l, k.type, k.mark, k.held))); });
        EXPECT_EQ(k.resent, resent()) << k.traced;
        EXPECT_NE(std::string::npos, lines.find(k.traced)) << lines;
        if (k.mark == 10) {
            EXPECT_NE(std::string::npos, lines.find("Message 11 missing from recovery cache")) << lines;
        }
        for (const prm_double::Send &s : prm_double::sends())
            EXPECT_EQ(std::vector<int>{2}, s.nodes);
        pass();
    }
    Leader l("gArqOld", 61);
    l.node(2)->highWaterMark = 19;
    prm_double::reset();
    EXPECT_EQ(0, feed(2, request(l, kGimeMessage, 17, {})));
    EXPECT_EQ(0, feed(9, request(l, kGimeMessage, 17, {}))) << "not a member";
    EXPECT_TRUE(prm_double::sends().empty());
}

// A flood of requests from one node gets at most 100 answers in a second of the clock,
// so at most 200 in any second; answering resumes the next second.
TEST_F(Input, OneNodeGetsAtMostAHundredAnswersASecond)
{
    Leader l("gRate", 62);
    prm_double::reset();
    advance_ms(500); // the flood straddles a second boundary
    // Each request asks for the five cached broadcasts: the limit counts resends, not
    // requests, or one request a second would cost us the whole cache.
    for (int i = 0; i < 1000; ++i) {
        feed(3, request(l, kGimeMessage, 15, {}));
        tpsv_test_clock::advance_us(1000);
        DispatchControl::SetGlobalTime();
    }
    const size_t answered = prm_double::sends().size();
    EXPECT_LE(answered, 200u);
    EXPECT_GE(answered, 100u);
    pass();
    advance_ms(1000);
    prm_double::reset();
    feed(3, request(l, kGimeMessage, 15, {}));
    EXPECT_EQ(5u, prm_double::sends().size());
    pass();
}

// A recovering leader counts each member once, at its HWM; a report behind gets the
// resends, one ahead is asked for what it holds; the last ends the recovery once.
TEST_F(Input, RecoveryEndsWhenEveryMemberReportedOurHWM)
{
    Leader l("gRecover", 63);
    l->groupIsInRecovery = gkTRUE;
    l->pendingRecoverCount = 2;
    l.node(2)->pendingRecover = gkTRUE;
    l.node(3)->pendingRecover = gkTRUE;
    new PBSolicitRecoverTimer(l);
    news().clear();
    prm_double::reset();
    feed(2, request(l, kRecover, 19, {}));
    EXPECT_EQ(std::vector<unsigned>{20}, resent());
    feed(3, request(l, kRecover, 22, {}));
    ASSERT_EQ(2u, prm_double::sends().size());
    EXPECT_EQ(unsigned(kGimeMessage), head(prm_double::sends()[1]).type);
    EXPECT_EQ(2, l->pendingRecoverCount);
    feed(2, request(l, kRecover, 20, {}));
    feed(2, request(l, kRecover, 20, {}));
    EXPECT_EQ(1, l->pendingRecoverCount);
    EXPECT_TRUE(news().empty());
    feed(3, request(l, kRecover, 20, {}));
    EXPECT_EQ(0, l->pendingRecoverCount);
    EXPECT_EQ(gkFALSE, l->groupIsInRecovery);
    EXPECT_EQ(nullptr, l->solicitRecoverTimer);
    EXPECT_EQ(std::vector<std::string>{"MGRecovered(gRecover)"}, news());
    EXPECT_EQ(20, l->lowWaterMark.GetValue());
    pass();
}

// Solicitations are answered with a report unless they come, in the name server's group,
// from a node that is not the name server; pings there are answered with this daemon's
// held numbers.
TEST_F(Input, SolicitationsAndPings)
{
    Member m("gSolicit", 64);
    m->highWaterMark = 5;
    m->lowWaterMark = 5;
    prm_double::reset();
    feed(3, request(m, kSolicitRecover, 9, {}));
    ASSERT_EQ(1u, prm_double::sends().size()) << "humoured";
    EXPECT_EQ(unsigned(kRecover), head(prm_double::sends()[0]).type);
    m->groupIsInRecovery = gkTRUE;
    feed(2, request(m, kSolicitRecover, 9, {}));
    ASSERT_NE(nullptr, m->reRecoverTimer);
    pass();
    ASSERT_EQ(2u, prm_double::sends().size());
    EXPECT_EQ(std::vector<int>{2}, prm_double::sends()[1].nodes);
    delete m->reRecoverTimer;
    m->groupIsInRecovery = gkFALSE;

    MGGroup *ns = ns_group();
    ns->AddNode(4, 1);
    prm_double::reset();
    feed(4, request(ns, kSolicitRecover, 1, {}));
    EXPECT_TRUE(prm_double::sends().empty());
    feed(4, request(ns, kPing, 1, {}));
    ASSERT_EQ(1u, prm_double::sends().size());
    EXPECT_EQ(unsigned(kPingResponse), head(prm_double::sends()[0]).type);
    pass();
}

// A domain that refuses this daemon's level ends it with its own code.
TEST(InputDeathTest, ABacklevelRefusalEndsTheDaemonWith17)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dying_daemon();
            Group g("gBack", 65, {kMe, 2});
            PBContainer *nack = message(kNack, kPBNackPayloadLength);
            pbBuildMessageHeader(g, nack, 0);
            nack->PayloadAddr()[0] = kPBYouAreBacklevel;
            nack->PayloadAddr()[1] = nack->PayloadAddr()[2] = nack->PayloadAddr()[3] = 0;
            pbs_process_input_message(2, nack);
        },
        ::testing::ExitedWithCode(kExitOnBacklevel), "Received kPBYouAreBacklevel NACK in");
}

// A node of the name server's group that answers "not in your domain" is taken down there
// and the name server told; in another group the NACK only counts as its answer.
TEST_F(Input, ANodeOutsideOurDomainLeavesTheNameServersGroup)
{
    MGGroup *ns = ns_group();
    MGNodeInfo *five = ns->AddNode(5, 1);
    pbs_new_node(ns, five);
    Leader other("gPotatoe", 66);
    for (MGGroup *g : {ns, static_cast<MGGroup *>(other)}) {
        news().clear();
        PBContainer *nack = message(kNack, kPBNackPayloadLength);
        pbBuildMessageHeader(g, nack, 0);
        nack->PayloadAddr()[0] = kPBImAPotatoe;
        nack->PayloadAddr()[1] = nack->PayloadAddr()[2] = nack->PayloadAddr()[3] = 0;
        EXPECT_EQ(0, feed(g == ns ? 5 : 2, as_received(nack)));
        if (g == ns)
            EXPECT_EQ(std::vector<std::string>{"NodeIsaPotatoe(5)"}, news());
        else
            EXPECT_TRUE(news().empty());
    }
    pass();
}

// A group led here broadcasts, cancels and broadcasts again (NACKable). A message that
// names this daemon as its sender (any local user can send one in an unsigned cluster)
// is dropped and counted, whatever it is: a broadcast numbered next would have moved our
// HWM past the pending broadcast, ending the daemon at its rebroadcast. So is a peer's
// acknowledgement above our HWM. The pending broadcast goes on being resent.
TEST_F(Input, AMessageFromThisDaemonOrAnAnswerAboveOurMarksIsDropped)
{
    Group g("gSelf", 67, {kMe, 2, 3, 4});
    SequenceNum s(0);
    for (EPBAckFlag f : {kAckRequired, kNackableBroadcast}) {
        PBContainer *m = message(f == kNackableBroadcast ? kSupplicantBroadcast : kMetagroupBroadcast, 4);
        pbs_broadcast(g, m, f, s);
        m->DecrementReferenceCount();
        if (f == kAckRequired)
            pbs_cancel_broadcast(g);
    }
    ASSERT_EQ(2, g->highWaterMark.GetValue());
    ASSERT_NE(nullptr, g->pendingBroadcast);
    news().clear();
    prm_double::reset();
    auto ack = [&](unsigned seq) { return as_received(ack_from(g, seq)); };
    const struct {
        NodeNum sender;
        PBContainer *m;
        const char *why;
    } cases[] = {
        {kMe, from(g, kMetagroupBroadcast, 3, 0, kNoAck), "a broadcast numbered next, from us"},
        {kMe, ack(40002), "an acknowledgement far above our marks, from us"},
        {kMe, ack(2), "our own acknowledgement of the pending broadcast"},
        {kMe, from(g, kSupplicantMessage, 2, 0, kType1), "a submission from us"},
        {kMe, request(g, kRecover, 2, {}), "a recovery report from us"},
        {2, ack(7), "a member's acknowledgement above our HWM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const int refused = pbs_refused_messages();
        EXPECT_EQ(0, feed(c.sender, c.m));
        EXPECT_EQ(refused + 1, pbs_refused_messages());
        EXPECT_EQ(2, g->highWaterMark.GetValue());
        EXPECT_EQ(3, g->pendingAckCount);
    }
    EXPECT_TRUE(news().empty());
    EXPECT_TRUE(prm_double::sends().empty()) << "nothing answered";
    for (int k = 0; k < 126; ++k)
        advance_ms(100);
    EXPECT_EQ(4u, prm_double::sends().size()) << "resent every 3 s for 12.6 s, the daemon running on";
    pbs_cancel_broadcast(g);
}
