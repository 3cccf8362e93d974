// A member's sends over the reliable messaging double: what a point-to-point message, a
// submission and a sticky submission carry and where they go, the one-submission rule,
// the retransmission of a submission, what recovery holds back, and sends the library
// refuses at once (their tracking must go, or the next copy ends the daemon).
#include <errno.h>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Submit : public LayerTest {};

// A member of a group led by node 2, holding 5 with the leader's mark at 4.
struct Member : Group {
    Member(const char *name, GroupNum n) : Group(name, n, {2, kMe, 3})
    {
        g->highWaterMark = 5;
        g->lowWaterMark = 4;
    }
};

// A broadcast of the leader, as the member last received it.
PBContainer *broadcast_of(MGGroup *g)
{
    PBContainer *b = message(kMetagroupBroadcast, 4);
    pbBuildMessageHeader(g, b, 0);
    b->header().ackFlag = kResponseRequired;
    return b;
}

} // namespace

// Every kind of send: destination, flags, head (marks, ack flag, code level), and the
// delayed acknowledgement it makes unnecessary.
TEST_F(Submit, EachSendCarriesTheMarksToItsDestinationAndReplacesTheDelayedAck)
{
    Member m("gSends", 42);
    struct Case {
        const char *name;
        std::function<void(PBContainer *)> send;
        int to;
        unsigned ackFlag;
        unsigned flags;
    } cases[] = {
        {"send", [&](PBContainer *c) { pbs_send(m, 3, c); }, 3, kUnusedAckType, 0},
        {"submit", [&](PBContainer *c) { pbs_submit(m, c); }, 2, kType1, unsigned(kPBPrmOutOfBand)},
        {"sticky", [&](PBContainer *c) { pbs_sticky_submit(m, c, 0); }, 2, kSticky, 0},
    };
    for (const Case &k : cases) {
        prm_double::reset();
        PBContainer *b = broadcast_of(m);
        pbs_lazy_ack(m, b, kPBAckDelay);
        ASSERT_NE(nullptr, m->pbLazyAck);
        PBContainer *c = message(kSupplicantMessage, 3);
        k.send(c);
        ASSERT_EQ(1u, prm_double::sends().size()) << k.name;
        const prm_double::Send &s = prm_double::sends()[0];
        EXPECT_EQ((std::vector<int>{k.to}), s.nodes) << k.name;
        EXPECT_EQ(k.flags, s.flags) << k.name;
        EXPECT_EQ(19u, s.bytes.size()) << k.name;
        const Head h = head(s);
        EXPECT_EQ(kDomain, h.domain) << k.name;
        EXPECT_EQ(m->currentGroupToken, h.group) << k.name;
        EXPECT_EQ(5u, h.seq) << k.name;
        EXPECT_EQ(4u, h.lwm) << k.name;
        EXPECT_EQ(k.ackFlag, h.flagByte & 0x7) << k.name;
        EXPECT_EQ(unsigned(kSupplicantMessage), h.type) << k.name;
        EXPECT_EQ(nullptr, m->pbLazyAck) << k.name << ": the send acknowledges";
        advance_ms(1000);
        // No kAck went: the message had acknowledged already.
        EXPECT_EQ(1u, prm_double::sends().size()) << k.name;
        c->DecrementReferenceCount();
        b->DecrementReferenceCount();
        // What each send left behind, let go for the next case.
        if (m->pendingMessage != nullptr) {
            m->pendingMessage->DecrementReferenceCount();
            m->pendingMessage = nullptr;
        }
        delete m->retransmissionTimer;
        m->stickyMessages.deleteAll();
        PBPendingMessage::removeAll(2);
        PBPendingMessage::removeAll(3);
        pass();
    }
    // The name server's messages go out of band.
    prm_double::reset();
    PBContainer *c = message(kMetagroupMessage);
    pbs_send(ns_group(), 2, c);
    ASSERT_EQ(1u, prm_double::sends().size());
    EXPECT_EQ(unsigned(kPBPrmOutOfBand), prm_double::sends()[0].flags);
    pass();
    c->DecrementReferenceCount();
}

// One submission at a time: a second is dropped, counted and traced; the copy the timer
// sends after 10 s is the first one, with its number unchanged.
TEST_F(Submit, ASecondSubmissionIsDroppedAndTheFirstIsResent)
{
    Member m("gOne", 43);
    PBContainer *first = message(kMetagroupMessage, 1);
    PBContainer *second = message(kMetagroupMessage, 2);
    pbs_submit(m, first);
    EXPECT_EQ(first, m->pendingMessage);
    m->highWaterMark = 6; // a broadcast came in meanwhile
    const int dropped = pbs_dropped_submissions();
    const std::string lines = grsvtest::traced([&] { pbs_submit(m, second); });
    EXPECT_NE(std::string::npos, lines.find("WARNING")) << lines;
    EXPECT_NE(std::string::npos, lines.find("dropped")) << lines;
    EXPECT_EQ(dropped + 1, pbs_dropped_submissions());
    EXPECT_EQ(first, m->pendingMessage);
    EXPECT_EQ(1, second->refcount);
    ASSERT_EQ(1u, prm_double::sends().size());
    advance_ms(9999);
    EXPECT_EQ(1u, prm_double::sends().size());
    advance_ms(1);
    ASSERT_EQ(2u, prm_double::sends().size());
    EXPECT_EQ(prm_double::sends()[0].bytes, prm_double::sends()[1].bytes);
    EXPECT_EQ(5u, head(prm_double::sends()[1]).seq);
    first->DecrementReferenceCount();
    second->DecrementReferenceCount();
}

// A refusal that leaves nothing in the library frees the submission's tracking at once,
// so the timer's copy (and a later submission) run; the copy after a transient refusal
// reaches the leader.
TEST_F(Submit, ASubmissionRefusedAtOnceFreesItsTrackingForTheNextCopy)
{
    for (int err : {PRM_E_QUEUE_FULL, PRM_E_NO_MEMORY, PRM_E_SELF, PRM_E_BAD_NODE}) {
        Member m("gRefused", 44);
        prm_double::reset();
        PBContainer *c = message(kSupplicantMessage);
        prm_double::fail_next(err);
        const std::string lines = grsvtest::traced([&] { pbs_submit(m, c); });
        EXPECT_NE(std::string::npos, lines.find("PrmErrno = " + std::to_string(err))) << lines;
        EXPECT_EQ(nullptr, m->pbPendingType1) << err;
        EXPECT_EQ(c, m->pendingMessage) << err;
        ASSERT_NE(nullptr, m->retransmissionTimer) << err;
        advance_ms(10000); // would end the daemon on a tracking object left behind
        // (the double records only what it took)
        ASSERT_EQ(1u, prm_double::sends().size()) << err;
        EXPECT_EQ(std::vector<int>{2}, prm_double::sends()[0].nodes);
        pass();
        c->DecrementReferenceCount();
    }
}

// A point-to-point or sticky message the library refused at once is not left pending
// (no outcome would ever end it); one the library holds stays until its outcome.
TEST_F(Submit, APointToPointMessageRefusedAtOnceIsNotLeftPending)
{
    Member m("gPtp", 45);
    prm_double::report_out_of_band(false);
    PBContainer *c = message(kMetagroupMessage);
    prm_double::fail_next(PRM_E_QUEUE_FULL);
    pbs_send(m, 3, c);
    EXPECT_EQ(0, PBPendingMessage::pendingCount(3));
    EXPECT_EQ(1, c->refcount);
    pbs_send(m, 3, c);
    EXPECT_EQ(1, PBPendingMessage::pendingCount(3));
    prm_double::report({3, prm_double::sends().back().handle, 0, 0, 0});
    pass();
    EXPECT_EQ(0, PBPendingMessage::pendingCount(3));
    prm_double::fail_next(PRM_E_ENQUEUE);
    pbs_sticky_submit(m, c, 0);
    EXPECT_EQ(0, PBPendingMessage::pendingCount(2));
    EXPECT_EQ(1, m->stickyMessages.numberOfEntries());
    m->stickyMessages.deleteAll();
    c->DecrementReferenceCount();
    prm_double::report_out_of_band(true);
}

// Recovery holds a member's submissions back for pbs_recovered and makes a recovering
// leader drop them; a resubmitted sticky message is not cached twice.
TEST_F(Submit, RecoveryHoldsSubmissionsBack)
{
    Member m("gRec", 46);
    m->groupIsInRecovery = gkTRUE;
    PBContainer *c = message(kSupplicantMessage);
    pbs_submit(m, c);
    pbs_sticky_submit(m, c, 0);
    pbs_sticky_submit(m, c, 1);
    EXPECT_TRUE(prm_double::sends().empty());
    EXPECT_EQ(c, m->pendingMessage);
    EXPECT_EQ(nullptr, m->retransmissionTimer);
    EXPECT_EQ(1, m->stickyMessages.numberOfEntries());
    EXPECT_EQ(3, c->refcount);

    Group led("gRecGL", 47, {kMe, 2});
    led->groupIsInRecovery = gkTRUE;
    const std::string lines = grsvtest::traced([&] {
        pbs_submit(led, c);
        pbs_sticky_submit(led, c, 0);
    });
    EXPECT_NE(std::string::npos, lines.find("Ignored submitted message, as we are a recovering GL")) << lines;
    EXPECT_NE(std::string::npos, lines.find("Ignored sticky message, as we are a recovering GL")) << lines;
    EXPECT_EQ(nullptr, led->pendingMessage);
    EXPECT_EQ(0, led->stickyMessages.numberOfEntries());
    EXPECT_TRUE(prm_double::sends().empty());
    m->pendingMessage = nullptr;
    c->DecrementReferenceCount();
    m->stickyMessages.deleteAll();
    c->DecrementReferenceCount();
}

TEST(SubmitDeathTest, SendsOutsideTheirUseEndTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        std::function<void(MGGroup *, PBContainer *)> call;
        EPBMessageType type;
        const char *text;
    } cases[] = {
        {"to itself", [](MGGroup *g, PBContainer *c) { pbs_send(g, kMe, c); }, kMetagroupMessage,
         "destination != gMyNodeId.nodeNum"},
        {"a broadcast sent", [](MGGroup *g, PBContainer *c) { pbs_send(g, 3, c); }, kMetagroupBroadcast,
         "kMetagroupMessage == type \\|\\| kSupplicantMessage == type"},
        {"a broadcast submitted", [](MGGroup *g, PBContainer *c) { pbs_submit(g, c); }, kAck,
         "type == kMetagroupMessage \\|\\| type == kSupplicantMessage"},
        {"the leader submitting", [](MGGroup *g, PBContainer *c) { g->weAreTheGL = gkTRUE; pbs_submit(g, c); },
         kMetagroupMessage, "! group->weAreTheGL"},
        {"a meta-group message in recovery",
         [](MGGroup *g, PBContainer *c) { g->groupIsInRecovery = gkTRUE; pbs_sticky_submit(g, c, 0); },
         kMetagroupMessage, "type == kSupplicantMessage"},
    };
    for (const Case &k : cases)
        EXPECT_DEATH(
            {
                dying_daemon();
                Member m("gBad", 48);
                k.call(m, message(k.type));
            },
            k.text)
            << k.name;
}
