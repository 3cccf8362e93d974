// Send tracking over the reliable messaging double: which handle a send carries, what a
// tracking object's end withdraws, how outcomes reach it (once, on the next pass, and
// never a destroyed one), the per-node pending messages, the retry job and failed sends.
#include <errno.h>

#include <functional>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Prm : public LayerTest {};

int last_handle()
{
    return prm_double::sends().back().handle;
}

} // namespace

TEST_F(Prm, DestroyingATrackingObjectWithdrawsOnlyASendStillAwaited)
{
    prm_double::report_out_of_band(false);
    PBContainer *c = message(kAck);
    // No outcome yet: its end withdraws the send under its own handle.
    auto *early = new PBPrmTrackingObject(c);
    PBPrmSendTo(2, c->message, 16, early->Handle(), kPBPrmOutOfBand);
    const int h1 = last_handle();
    EXPECT_EQ(0, h1 % 2);
    EXPECT_EQ(2, c->refcount);
    delete early;
    EXPECT_EQ((std::vector<int>{h1}), prm_double::purges());
    EXPECT_EQ(1, c->refcount);

    // Its outcome job queued: the job goes with it, nothing is withdrawn, and the pass
    // that would have run the job finds nothing.
    auto *late = new PBPrmTrackingObject(c);
    PBPrmSendTo(2, c->message, 16, late->Handle(), kPBPrmOutOfBand);
    prm_double::report({2, late->Handle(), 0, 0, 0});
    ASSERT_NE(nullptr, late->pbPrmStatus);
    prm_double::purges().clear();
    delete late;
    pass();
    EXPECT_TRUE(prm_double::purges().empty());

    // An outcome, failed or not, ends the tracking on the next pass, not before.
    for (int rc : {0, -1}) {
        auto *t = new PBPrmTrackingObject(c);
        PBPrmSendTo(2, c->message, 16, t->Handle(), 0);
        prm_double::report({2, t->Handle(), rc, rc != 0 ? ETIMEDOUT : 0, 1}); // more to come: no job
        EXPECT_EQ(nullptr, t->pbPrmStatus);
        prm_double::report({2, t->Handle(), rc, rc != 0 ? ETIMEDOUT : 0, 0});
        EXPECT_EQ(2, c->refcount);
        pass();
        EXPECT_EQ(1, c->refcount) << rc;
    }
    EXPECT_TRUE(prm_double::purges().empty());
    c->DecrementReferenceCount();
}

TEST_F(Prm, AnOutcomeWhoseHandleNamesNoLiveSendIsDropped)
{
    PBContainer *c = message(kAck);
    prm_double::report_out_of_band(false);
    auto *t = new PBPrmTrackingObject(c);
    const int h = t->Handle();
    delete t;
    // The handle of an object gone, one never handed out, and one of the other kind.
    auto *p = new PBPendingMessage(3, c);
    std::string lines = grsvtest::traced([&] {
        prm_double::report({2, h, 0, 0, 0});
        prm_double::report({2, 123456, 0, 0, 0});
        prm_double::report({3, p->Handle() - 1, 0, 0, 0});
    });
    EXPECT_NE(std::string::npos, lines.find("PRM result for ApplHandle = " + std::to_string(h) + " names no live send; dropped"));
    EXPECT_NE(std::string::npos, lines.find("ApplHandle = 123456 names no live send"));
    EXPECT_EQ(1, p->Handle() % 2);
    EXPECT_EQ(nullptr, p->pbPrmStatus);
    // Its own outcome, twice: the first ends it, the second is dropped.
    prm_double::report({3, p->Handle(), 0, 0, 0});
    lines = grsvtest::traced([&] { prm_double::report({3, p->Handle(), 0, 0, 0}); });
    EXPECT_NE(std::string::npos, lines.find(" came again; dropped"));
    EXPECT_EQ(1, PBPendingMessage::pendingCount(3));
    pass();
    EXPECT_EQ(0, PBPendingMessage::pendingCount(3));
    EXPECT_EQ(1, c->refcount);
    c->DecrementReferenceCount();
}

TEST_F(Prm, RemovingANodesMessagesWithdrawsThoseWithoutAnOutcome)
{
    prm_double::report_out_of_band(false);
    PBContainer *c = message(kMetagroupMessage, 4);
    PBPendingMessage *m[3];
    for (auto &x : m) {
        x = new PBPendingMessage(5, c);
        PBPrmSendTo(5, c->message, 20, x->Handle(), 0);
    }
    prm_double::report({5, m[1]->Handle(), 0, 0, 0}); // its outcome is queued
    EXPECT_EQ(3, PBPendingMessage::pendingCount(5));
    EXPECT_EQ(4, c->refcount);
    const std::vector<int> unanswered{m[0]->Handle(), m[2]->Handle()};
    EXPECT_TRUE(PBPendingMessage::removeAll(5));
    EXPECT_EQ(unanswered, prm_double::purges());
    EXPECT_EQ(0, PBPendingMessage::pendingCount(5));
    EXPECT_EQ(1, c->refcount);
    pass(); // the outcome job went with its message
    prm_double::purges().clear();
    EXPECT_TRUE(PBPendingMessage::removeAll(6)); // never had a list
    EXPECT_TRUE(prm_double::purges().empty());
    c->DecrementReferenceCount();
}

TEST_F(Prm, TheRetryJobRunsEvery15Seconds)
{
    // The job made at start-up: from one of its runs, count them over a minute of the
    // settable clock in steps of a second.
    int before = prm_double::retries();
    for (int i = 0; i < 100 && prm_double::retries() == before; ++i)
        advance_ms(1000);
    ASSERT_GT(prm_double::retries(), before);
    before = prm_double::retries();
    for (int i = 0; i < 14; ++i)
        advance_ms(1000);
    EXPECT_EQ(before, prm_double::retries());
    for (int i = 14; i < 60; ++i)
        advance_ms(1000);
    EXPECT_EQ(4, prm_double::retries() - before);
}

TEST_F(Prm, FailedSendsAreTracedAndLeftToTheTimers)
{
    Group g("gFail", 40, {kMe, 2, 3});
    struct Case {
        int err;
        const char *name;
    } cases[] = {{PRM_E_NO_MEMORY, "1013"}, {PRM_E_QUEUE_FULL, "1001"}, {PRM_E_ENQUEUE, "1014"}};
    for (const Case &k : cases) {
        SequenceNum s(0);
        PBContainer *c = message(kMetagroupBroadcast, 8);
        prm_double::fail_next(k.err);
        const std::string lines = grsvtest::traced([&] { pbs_broadcast(g, c, kAckRequired, s); });
        EXPECT_NE(std::string::npos, lines.find("WARNING") ) << lines;
        EXPECT_NE(std::string::npos, lines.find("PrmMcastTo() failed with rc = -1, PrmErrno = " + std::to_string(k.err)))
            << lines;
        EXPECT_EQ(2, g->pendingAckCount);
        // The failed multicast ends as a failed outcome on the next pass: MGSent, and the
        // rebroadcast timer sends again.
        news().clear();
        pass();
        EXPECT_EQ((std::vector<std::string>{"MGSent(gFail)"}), news());
        EXPECT_EQ(nullptr, g->pbPendingBroadcast);
        prm_double::reset();
        advance_ms(3000);
        ASSERT_EQ(1u, prm_double::sends().size()) << k.name;
        EXPECT_EQ((std::vector<int>{2, 3}), prm_double::sends()[0].nodes);
        pbs_cancel_broadcast(g);
        c->DecrementReferenceCount();
        pass();
    }
}

// A member's answers and requests go out of band: a refusal leaves nothing tracked (no
// outcome will come for it) and the next one goes as if none had failed; only the
// layer's timers send again.
TEST_F(Prm, FailedAnswersAndRequestsAreTracedAndForgotten)
{
    Group member("gAnswers", 41, {2, kMe, 3});
    member->highWaterMark = 5;
    member->lowWaterMark = 4;
    PBContainer *b = message(kMetagroupBroadcast, 4);
    pbBuildMessageHeader(member, b, 0);
    b->header().ackFlag = kResponseRequired;
    struct Kind {
        const char *name;
        EPBMessageType type;
        std::function<void()> send;
    } kinds[] = {
        {"lazy ack", kAck, [&] { pbs_lazy_ack(member, b, 0); pass(); }},
        {"NACK", kNack, [&] { pbs_NACK_this(3, b, kPBUnknownGroup); }},
        {"ARQ", kSelectiveARQ, [&] { pbs_send_ARQ(member, 2, kSelectiveARQ); }},
        {"ping", kPing, [&] { pbs_send_ARQ(member, 2, kPing); }},
    };
    for (int err : {PRM_E_NO_MEMORY, PRM_E_QUEUE_FULL, PRM_E_ENQUEUE})
        for (const Kind &k : kinds) {
            const int live = pbs_live_handles();
            prm_double::reset();
            prm_double::fail_next(err);
            const std::string lines = grsvtest::traced(k.send);
            EXPECT_NE(std::string::npos, lines.find("WARNING")) << k.name << ": " << lines;
            EXPECT_NE(std::string::npos, lines.find("failed with rc = -1, PrmErrno = " + std::to_string(err)))
                << k.name << ": " << lines;
            pass();
            EXPECT_EQ(live, pbs_live_handles()) << k.name << " " << err;
            // The next one goes.
            prm_double::reset();
            k.send();
            ASSERT_EQ(1u, prm_double::sends().size()) << k.name;
            EXPECT_EQ(unsigned(k.type), head(prm_double::sends()[0]).type) << k.name;
            pass(); // its outcome, reported from inside the send, ends its tracking
            EXPECT_EQ(live, pbs_live_handles()) << k.name << " " << err;
        }
    b->DecrementReferenceCount();
}

TEST(PrmDeathTest, ACallBuiltWrongEndsTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dying_daemon();
            Group g("gBad", 41, {kMe, 2});
            SequenceNum s(0);
            PBContainer *c = message(kMetagroupBroadcast);
            prm_double::fail_next(EINVAL);
            pbs_broadcast(g, c, kNoAck, s);
        },
        "PrmMcastTo\\(\\) failed with rc = -1, PrmErrno = 22.*Failed assertion: rc == PRM_SUCCESS");
}
