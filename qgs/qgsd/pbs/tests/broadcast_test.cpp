// The leader's broadcast and its answers over the reliable messaging double, on the
// settable clock: batches from the ring head and the two rebroadcast intervals, which
// answers count, completion and what the meta-group layer is told, the layer's own
// acknowledgement requests (after five unacknowledged broadcasts, and from an idle
// leader), and a member's delayed acknowledgements and NACKs.
#include <stdlib.h>
#include <string.h>

#include <numeric>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

// The first node listed leads the group, so a list beginning with kMe makes this daemon the
// leader; gMember below starts with node 2 to make it a plain member.
std::vector<NodeNum> me_and(int first, int last)
{
    // Both ends are included: me_and(2, 201) is this daemon and 200 others.
    std::vector<NodeNum> v{kMe};
    for (int n = first; n <= last; ++n)
        v.push_back(static_cast<NodeNum>(n));
    return v;
}

// Includes both ends, so range(2, 129) is 128 nodes, one full batch at the default limit. A last
// more than one below first would turn into a huge size in the cast.
std::vector<int> range(int first, int last)
{
    std::vector<int> v(static_cast<size_t>(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Joins two runs where a batch wraps round the ring: nodes 130 to 201 (72) followed by 2 to 57
// (56) make one batch of 128.
std::vector<int> cat(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A member's acknowledgement (or other answer) as the input side hands it on.
void answer(MGGroup *g, NodeNum from, unsigned seq, EPBMessageType type = kAck, uint32_t reason = kPBNameServerNack)
{
    // A NACK needs its payload allocated here, since the reason is written into its first four
    // bytes further down.
    PBContainer *c = type == kNack ? message(kNack, kPBNackPayloadLength) : message(kAck);
    // Building the head fills it from the group's own state, so the number, ack flag and type of
    // the pretended answer have to be set after it.
    pbBuildMessageHeader(g, c, 0);
    c->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(seq)));
    c->header().ackFlag = type == kNack ? kAckRequired : kUnusedAckType;
    c->header().messageType = type;
    if (type == kNack)
        c->setPayloadU32(0, reason);
    pbs_process_input_message(from, c);
    // Drops this helper's own reference; whatever still needs the container must hold one itself.
    c->DecrementReferenceCount();
}

// Returns the number pbs_broadcast gave the message. The 12 bytes of payload behind a 16-byte head
// make the 28 bytes that the first test expects on the wire.
SequenceNum broadcast(MGGroup *g, EPBAckFlag f, EPBMessageType type = kMetagroupBroadcast)
{
    SequenceNum s(0);
    PBContainer *c = message(type, 12);
    pbs_broadcast(g, c, f, s);
    // The layer resends from the container after this, so its own references have to keep it
    // alive.
    c->DecrementReferenceCount();
    return s;
}

// Counts from the last prm_double::reset(); tests that reset in the middle start again from 0 and
// index 0.
size_t sends()
{
    return prm_double::sends().size();
}

class Broadcast : public LayerTest {
protected:
    // The environment outlives a test within the process, so a limit or interval left set would
    // change the batches and times another test expects.
    void TearDown() override
    {
        unsetenv("QGSD_MAX_NODES_PER_BROADCAST");
        unsetenv("QGSD_REBROADCAST_FIRST_INTERVAL_MSECS");
        unsetenv("QGSD_REBROADCAST_NEXT_INTERVAL_MSECS");
        unsetenv("QGSD_REBROADCAST_INTERVAL_MSECS");
        LayerTest::TearDown();
    }
};

} // namespace

// Follows one broadcast through three batches of 128 to 200 nodes. Each batch starts where the
// previous one stopped, and the running total of nodes sent to picks the interval: 128 is short of
// 200, so 300 ms; 256 covers the ring, so 3000 ms.
TEST_F(Broadcast, TwoHundredNodesGoOutInBatchesFromTheRingHead)
{
    Group g("g200", 10, me_and(2, 201));
    const SequenceNum s = broadcast(g, kAckRequired);
    EXPECT_EQ(SequenceNum(1), s);
    ASSERT_EQ(1u, sends());
    EXPECT_EQ(range(2, 129), prm_double::sends()[0].nodes);
    // All 200 nodes owe an answer from the start, including the 72 that the first batch did not
    // reach.
    EXPECT_EQ(200, g->pendingAckCount);
    const Head h = head(prm_double::sends()[0]);
    EXPECT_EQ(kDomain, h.domain);
    EXPECT_EQ(g->currentGroupToken, h.group);
    EXPECT_EQ(1u, h.seq);
    // Nobody has acknowledged anything yet, so the low water mark sent along is still 0.
    EXPECT_EQ(0u, h.lwm);
    EXPECT_EQ(0x84u, h.flagByte);
    EXPECT_EQ(unsigned(kMetagroupBroadcast), h.type);
    EXPECT_EQ(unsigned(gCodeLevel.GetCodeLevel()), h.level);
    EXPECT_EQ(28u, prm_double::sends()[0].bytes.size());
    EXPECT_EQ(kPBPrmOutOfBand, prm_double::sends()[0].flags);

    // 128 of 200 sent: the next batch 300 ms later, from the ring head on.
    advance_ms(299);
    EXPECT_EQ(1u, sends());
    advance_ms(1);
    ASSERT_EQ(2u, sends());
    // The second batch takes the 72 nodes not yet reached, then wraps to the head of the ring for
    // 56 more, which get a second copy.
    EXPECT_EQ(cat(range(130, 201), range(2, 57)), prm_double::sends()[1].nodes);
    // Every node was sent it: 3000 ms from now on.
    advance_ms(2999);
    EXPECT_EQ(2u, sends());
    advance_ms(1);
    EXPECT_EQ(3u, sends());
    EXPECT_EQ(cat(range(58, 129), range(130, 185)), prm_double::sends()[2].nodes);

    EXPECT_EQ((std::vector<std::string>{"MGSent(g200)"}), news());
    for (int n = 2; n <= 201; ++n)
        answer(g, static_cast<NodeNum>(n), 1);
    // The last answer reports completion at once, with no pass of the dispatcher in between.
    EXPECT_EQ((std::vector<std::string>{"MGSent(g200)", "MGAck(g200)"}), news());
    EXPECT_EQ(SequenceNum(1), g->lowWaterMark);
    // With the timer gone nothing is left to resend, which the ten quiet seconds below confirm.
    EXPECT_EQ(nullptr, g->rebroadcastTimer);
    advance_ms(10000);
    EXPECT_EQ(3u, sends());
}

TEST_F(Broadcast, TheNodeLimitAndIntervalsFromTheEnvironment)
{
    setenv("QGSD_MAX_NODES_PER_BROADCAST", "5", 1); // below 10: 10
    // The settings are traced when they are read and then kept, so this has to be the first use
    // after the variable is set.
    const std::string line = grsvtest::traced([] { pbs_broadcast_settings(); });
    EXPECT_NE(std::string::npos, line.find(" QGSD_MAX_NODES_PER_BROADCAST is set to 10")) << line;
    Group g("gRing", 11, me_and(2, 26));
    broadcast(g, kAckRequired);
    // 25 nodes at 10 a batch: sends at 0, 300 and 600 ms. The third brings the total to 30, so the
    // fourth comes 3000 ms later, at 3600 ms.
    advance_ms(300);
    advance_ms(300);
    advance_ms(2999); // 30 sent of 25: the long interval
    advance_ms(1);
    ASSERT_EQ(4u, sends());
    EXPECT_EQ(range(2, 11), prm_double::sends()[0].nodes);
    EXPECT_EQ(range(12, 21), prm_double::sends()[1].nodes);
    EXPECT_EQ(cat(range(22, 26), range(2, 6)), prm_double::sends()[2].nodes);
    EXPECT_EQ(range(7, 16), prm_double::sends()[3].nodes);
    // Answered nodes drop out; the head goes on from where it was.
    for (int n = 17; n <= 24; ++n)
        answer(g, static_cast<NodeNum>(n), 1);
    // The fourth batch ended at node 16. Nodes 17 to 24 have answered, so the walk resumes at 25
    // and wraps after 26 to fill its ten places.
    advance_ms(3000);
    EXPECT_EQ(cat(range(25, 26), range(2, 9)), prm_double::sends()[4].nodes);
    // Nodes still owe answers, so the broadcast is ended by hand; the group is used for another
    // one at the end of the test.
    pbs_cancel_broadcast(g);

    // A null string means the variable is unset, which is not the same as set to something
    // unusable.
    struct Case {
        const char *first, *next, *fallback, *limit;
        int wantFirst, wantNext, wantLimit;
    } cases[] = {
        {nullptr, nullptr, nullptr, "-1", 300, 3000, -1},
        {"70000", "70000", nullptr, "0", 70000, 60000, 10}, // only the second is bounded
        {"0", nullptr, "450", "129", 300, 450, 129},         // the older name stands in
        {"x", "-5", "450", nullptr, 300, 3000, 128},
    };
    // In the last row "-5" is refused and gives the default 3000, not the older name's 450: the
    // older name counts only when the newer one is unset, as in the third row. A limit of "0" is
    // raised to 10, while "-1" is kept and means no limit.
    for (const Case &k : cases) {
        // Unsetting on null keeps a value from the row before out of this one.
        auto put = [](const char *name, const char *v) { v != nullptr ? setenv(name, v, 1) : unsetenv(name); };
        put("QGSD_REBROADCAST_FIRST_INTERVAL_MSECS", k.first);
        put("QGSD_REBROADCAST_NEXT_INTERVAL_MSECS", k.next);
        put("QGSD_REBROADCAST_INTERVAL_MSECS", k.fallback);
        put("QGSD_MAX_NODES_PER_BROADCAST", k.limit);
        // Without this the values read for the previous row would be kept and nothing would be
        // traced.
        pbs_forget_broadcast_settings();
        const std::string text = grsvtest::traced([] { pbs_broadcast_settings(); });
        const PBBroadcastSettings &s = pbs_broadcast_settings();
        EXPECT_EQ(k.wantFirst, s.rb_first_interval_msecs) << k.first;
        EXPECT_EQ(k.wantNext, s.rb_next_interval_msecs) << k.next;
        EXPECT_EQ(k.wantLimit, s.NodesPerBroadcast) << k.limit;
        EXPECT_NE(std::string::npos, text.find("QGSD_REBROADCAST_FIRST_INTERVAL_MSECS=" + std::to_string(k.wantFirst) +
                                               " msecs. QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=" +
                                               std::to_string(k.wantNext) + " msecs."))
            << text;
    }
    // No limit: one multicast to all.
    pbs_forget_broadcast_settings();
    setenv("QGSD_MAX_NODES_PER_BROADCAST", "-1", 1);
    // Clears the five earlier sends, so that index 0 is the new broadcast.
    prm_double::reset();
    broadcast(g, kAckRequired);
    // The nodes that answered the cancelled broadcast are addressed again, because each broadcast
    // collects its own answers.
    EXPECT_EQ(range(2, 26), prm_double::sends()[0].nodes);
    pbs_cancel_broadcast(g);
}

// The rows run in order on one pending broadcast, and left is the count after each. Node 3's
// answers with numbers s + 1 and s - 1 do not use up its one answer: its later answer with s still
// brings the count from 2 to 1.
TEST_F(Broadcast, OnlyTheAddresseesFirstAnswerToTheNumberSentCounts)
{
    Group g("gCount", 12, {kMe, 2, 3, 4});
    const unsigned s = broadcast(g, kAckRequired).GetValue();
    pass();
    struct Case {
        NodeNum from;
        unsigned seq;
        int left;
        const char *why;
    } cases[] = {
        {9, s, 3, "not a member"},
        {kMe, s, 3, "the leader itself, which it did not go to"},
        {2, s, 2, "counts"},
        {2, s, 2, "a second answer of node 2"},
        {3, s + 1, 2, "a number above the HWM"},
        {3, s - 1, 2, "an older broadcast's"},
        {3, s, 1, "counts"},
    };
    for (const Case &k : cases) {
        answer(g, k.from, k.seq);
        EXPECT_EQ(k.left, g->pendingAckCount) << k.why;
    }
    EXPECT_EQ((std::vector<std::string>{"MGSent(gCount)"}), news());
    // The last answer owed completes the broadcast: the low water mark reaches the high one and
    // the recovery cache gives up its copy.
    answer(g, 4, s);
    EXPECT_EQ(0, g->pendingAckCount);
    EXPECT_EQ((std::vector<std::string>{"MGSent(gCount)", "MGAck(gCount)"}), news());
    EXPECT_EQ(g->highWaterMark, g->lowWaterMark);
    EXPECT_EQ(0, g->recoveryCache.numberOfEntries());
}

TEST_F(Broadcast, NacksAndNodesGoingDown)
{
    Group g("gNack", 13, {kMe, 2, 3});
    // A nackable broadcast ends at the first NACK, answers still owed.
    unsigned s = broadcast(g, kNackableBroadcast).GetValue();
    // MGSent is told on a pass of the dispatcher, so this has to run before the NACK for the news
    // to come in the order expected.
    pass();
    answer(g, 2, s, kNack);
    EXPECT_EQ((std::vector<std::string>{"MGSent(gNack)", "MGNack(gNack)"}), news());
    EXPECT_EQ(nullptr, g->pendingBroadcast);
    answer(g, 3, s); // too late: nothing pending
    EXPECT_EQ(2u, news().size());

    // A NACK of an acknowledged broadcast is one answer; the last answer reports it.
    news().clear();
    s = broadcast(g, kAckRequired).GetValue();
    // A refusal left over from the broadcast before would make this one report MGNack even if
    // everybody acknowledged it.
    EXPECT_EQ(gkFALSE, g->blackBalled);
    pass();
    // Here the NACK just takes the count from 2 to 1. The refusal is remembered, and node 2's
    // plain acknowledgement then ends the broadcast with MGNack.
    answer(g, 3, s, kNack);
    EXPECT_EQ(1, g->pendingAckCount);
    answer(g, 2, s);
    EXPECT_EQ((std::vector<std::string>{"MGSent(gNack)", "MGNack(gNack)"}), news());

    // A node going down answers without a header; the news comes on the next pass.
    news().clear();
    s = broadcast(g, kAckRequired).GetValue();
    pass();
    answer(g, 2, s);
    MGNodeInfo *three = g.node(3);
    three->highWaterMark = g->highWaterMark; // as the node's removal records it
    // The group's mark is worked out from the members' marks, so node 3's has to be raised first
    // or it would hold the group back.
    pbs_recalc_group_LWM(g);
    // The null header stands for an answer that came without a message; the count drops at once.
    pbs_deal_with_acks(g, three, nullptr);
    EXPECT_EQ(0, g->pendingAckCount);
    EXPECT_EQ((std::vector<std::string>{"MGSent(gNack)"}), news());
    pass();
    EXPECT_EQ((std::vector<std::string>{"MGSent(gNack)", "MGAck(gNack)"}), news());
}

// The caller asks for no acknowledgement five times, and the fifth goes out as kAckRequired all
// the same, which lets the low water mark catch up.
TEST_F(Broadcast, FiveUnacknowledgedBroadcastsAskForAcknowledgement)
{
    Group g("gHack", 14, {kMe, 2, 3});
    for (int i = 1; i <= 5; ++i) {
        broadcast(g, kNoAck);
        // Lets MGSent through, after which the next broadcast may go.
        pass();
    }
    ASSERT_EQ(5u, sends());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0x83u, head(prm_double::sends()[static_cast<size_t>(i)]).flagByte) << i;
    EXPECT_EQ(0x84u, head(prm_double::sends()[4]).flagByte);
    EXPECT_EQ(kAckHack, g->ackReason);
    // The fifth MGSent is held back until the acknowledgements are in. It then comes as MGSent,
    // not MGAck, since the caller did not ask for any.
    EXPECT_EQ(4u, news().size()); // MGSent of the first four only
    answer(g, 2, 5);
    answer(g, 3, 5);
    // Each answer carries number 5 and covers all five broadcasts, so two answers move the low
    // water mark from 0 to 5.
    EXPECT_EQ(5u, news().size());
    EXPECT_EQ("MGSent(gHack)", news().back());
    EXPECT_EQ(SequenceNum(5), g->lowWaterMark);
}

// After 3000 idle milliseconds the leader sends its last broadcast again, now asking for an
// acknowledgement, and addresses just the node whose mark is behind.
TEST_F(Broadcast, TheInactivityTimerSyncsTheLaggingNode)
{
    setenv("HA_DOMAIN_TYPE", "CLUSTER", 1);
    gDomainInfo.SetDomain();
    // Makes the settings be read afresh under the domain type just set, before the group
    // broadcasts.
    pbs_forget_broadcast_settings();
    Group g("gIdle", 15, {kMe, 2, 3});
    broadcast(g, kNoAck);
    pass(); // MGSent, and the next may go
    broadcast(g, kNoAck, kSupplicantBroadcast);
    answer(g, 2, 2); // node 2 holds both
    pass();
    prm_double::reset();
    const std::string lines = grsvtest::traced([] {
        advance_ms(2999);
        EXPECT_EQ(0u, sends());
        advance_ms(1);
    });
    ASSERT_EQ(1u, sends());
    EXPECT_EQ((std::vector<int>{3}), prm_double::sends()[0].nodes);
    // The resend keeps number 2: it is the same message, not a new one.
    EXPECT_EQ(2u, head(prm_double::sends()[0]).seq);
    EXPECT_EQ(0x84u, head(prm_double::sends()[0]).flagByte);
    EXPECT_NE(std::string::npos, lines.find("Synced broadcast in")) << lines;
    EXPECT_EQ(kInternalSync, g->ackReason);
    news().clear();
    answer(g, 3, 2);
    EXPECT_EQ(SequenceNum(2), g->lowWaterMark);
    EXPECT_TRUE(news().empty()); // the layer's own request: nothing to tell
    unsetenv("HA_DOMAIN_TYPE");
}

// With nobody to wait for, the marks and the cache are settled inside pbs_broadcast, but the news
// waits for the dispatcher, so the upper layer is not called back from within its own call.
TEST_F(Broadcast, ALoneLeaderCompletesOnTheNextPass)
{
    Group g("gAlone", 16, {kMe});
    g->blackBalled = gkTRUE; // an earlier refusal must not answer this one
    broadcast(g, kAckRequired);
    EXPECT_EQ(0u, sends());
    EXPECT_EQ(g->highWaterMark, g->lowWaterMark);
    EXPECT_EQ(0, g->recoveryCache.numberOfEntries());
    EXPECT_TRUE(news().empty());
    pass();
    EXPECT_EQ((std::vector<std::string>{"MGSent(gAlone)", "MGAck(gAlone)"}), news());
    broadcast(g, kNoAck);
    pass();
    // The kNoAck broadcast adds MGSent alone to the two before it.
    EXPECT_EQ(3u, news().size());
}

TEST_F(Broadcast, ACancelFindingARefusalAnsweredClearsIt)
{
    Group g("gCancel", 17, {kMe, 2});
    const unsigned s = broadcast(g, kAckRequired).GetValue();
    // No pass has run since the broadcast, so the refusal is recorded but its outcome not yet
    // delivered when the cancel comes.
    answer(g, 2, s, kNack);
    EXPECT_EQ(gkTRUE, g->blackBalled);
    pbs_cancel_broadcast(g);
    EXPECT_EQ(gkFALSE, g->blackBalled);
}

// Node 3 is still at 0 while the group stands at 32766. Rather than let it hold the low water mark
// there, the broadcast counts it as having answered up to 32766, with a warning, and goes out as
// 32767.
TEST_F(Broadcast, AMemberHoldingTheLowWaterMarkFarBackIsPassedOver)
{
    Group g("gLag", 18, {kMe, 2, 3});
    g->highWaterMark = 32766;
    g.node(2)->highWaterMark = 32766;
    const std::string lines = grsvtest::traced([&] { broadcast(g, kNoAck); });
    EXPECT_NE(std::string::npos, lines.find("WARNING")) << lines.substr(0, 400);
    EXPECT_NE(std::string::npos, lines.find("Node 3 keeps group 18.1 (gLag) at LWM=0, HWM=32766; counted as answered"));
    EXPECT_EQ(std::string::npos, lines.find("Node 2 keeps"));
    // The mark stops at 32766, since the new broadcast itself is still unacknowledged.
    EXPECT_EQ(SequenceNum(32766), g->lowWaterMark);
    EXPECT_EQ(SequenceNum(32767), g->highWaterMark);
}

TEST_F(Broadcast, ADelayedAcknowledgementAnswersARunOfBroadcastsOnce)
{
    Group g("gMember", 19, {2, kMe, 3});
    ASSERT_EQ(gkFALSE, g->weAreTheGL);
    EXPECT_TRUE(g->highWaterMark.isAbsent());
    EXPECT_TRUE(g.node(3)->highWaterMark.isAbsent());
    g->lowWaterMark = 4;
    std::vector<PBContainer *> b;
    for (unsigned short n = 5; n <= 7; ++n) {
        b.push_back(message(kMetagroupBroadcast, 4, static_cast<uint8_t>(20 + n)));
        // The head takes its number from the group's high water mark, so the mark is stepped
        // before each build; the three containers become broadcasts 5, 6 and 7.
        g->highWaterMark = n;
        pbBuildMessageHeader(g, b.back(), 0);
        b.back()->header().ackFlag = kResponseRequired;
    }
    // Set back to 5, then raised before each call below, as if the broadcasts arrived one after
    // another.
    g->highWaterMark = 5;
    pbs_lazy_ack(g, b[0], kPBAckDelay);
    advance_ms(200);
    g->highWaterMark = 6;
    pbs_lazy_ack(g, b[1], kPBAckDelay);
    advance_ms(200);
    g->highWaterMark = 7;
    pbs_lazy_ack(g, b[2], kPBAckDelay);
    // 200 + 200 + 99 is 499 ms after the first request; the later two requests have not restarted
    // the delay.
    advance_ms(99);
    EXPECT_EQ(0u, sends());
    advance_ms(1); // 500 ms after the first
    ASSERT_EQ(1u, sends());
    const prm_double::Send &ack = prm_double::sends()[0];
    EXPECT_EQ((std::vector<int>{2}), ack.nodes);
    EXPECT_EQ(16u, ack.bytes.size());
    const Head h = head(ack);
    EXPECT_EQ(unsigned(kAck), h.type);
    // One acknowledgement with the newest number covers 5 and 6 as well.
    EXPECT_EQ(7u, h.seq);
    EXPECT_EQ(4u, h.lwm);
    EXPECT_EQ(0x80u, h.flagByte);
    // 27 is the 20 + 7 put into the third broadcast, so the acknowledgement names the latest
    // message, not the one that started the delay.
    EXPECT_EQ(27u, h.mgType);
    EXPECT_EQ(nullptr, g->pbLazyAck);

    // Brought forward by a shorter delay, never put back by a longer one.
    pbs_lazy_ack(g, b[0], kPBAckDelay);
    // Both requests share one acknowledgement: the zero delay moves it to the next pass, and a
    // single send follows.
    pbs_lazy_ack(g, b[2], 0);
    pass();
    EXPECT_EQ(2u, sends());
    pbs_lazy_ack(g, b[2], 0);
    pbs_lazy_ack(g, b[2], kPBAckDelay);
    pass();
    EXPECT_EQ(3u, sends());
    // The leader acknowledges nothing.
    Group led("gLed", 20, {kMe, 2});
    pbs_lazy_ack(led, b[2], 0);
    EXPECT_EQ(nullptr, led->pbLazyAck);
    for (PBContainer *c : b)
        c->DecrementReferenceCount();
}

// The NACK is 36 bytes: a 16-byte head, the reason in 4, the first 14 bytes of the refused head
// and 2 zeros. Its own head is the refused one with the type in byte 13 and the level in byte 15
// replaced.
TEST_F(Broadcast, ANackRepeatsTheRefusedHeadByteForByte)
{
    const std::vector<uint8_t> little = {1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x84, 2, 33, 6, 0xAA, 0xBB};
    const std::vector<uint8_t> big = {0, 1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0x04, 3, 34, 4};
    struct Case {
        std::vector<uint8_t> refused;
        EPBNackReasonCodes reason;
        // This daemon's own level, except for kPBYouAreBacklevel, which repeats the level 6 of the
        // refused head.
        uint8_t level; // byte 15 of the NACK
        std::vector<uint8_t> reasonBytes;
    } cases[] = {
        {little, kPBUnknownGroup, static_cast<uint8_t>(gCodeLevel.GetCodeLevel()), {2, 0, 0, 0}},
        {little, kPBYouAreBacklevel, 6, {9, 0, 0, 0}},
        // the reason little-endian, whatever the refused head's mark
        {big, kPBUnknownDomain, static_cast<uint8_t>(gCodeLevel.GetCodeLevel()), {1, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        prm_double::reset();
        PBContainer *m = received(k.refused);
        pbs_NACK_this(4, m, k.reason);
        ASSERT_EQ(1u, sends());
        const prm_double::Send &n = prm_double::sends()[0];
        ASSERT_EQ(36u, n.bytes.size());
        EXPECT_EQ((std::vector<int>{4}), n.nodes);
        EXPECT_EQ(1, n.handle % 2); // a pending point-to-point message
        // The big-endian head is copied without swapping, so its numbers stay as its sender wrote
        // them.
        std::vector<uint8_t> want(k.refused.begin(), k.refused.begin() + 16);
        want[13] = kNack;
        want[15] = k.level;
        want.insert(want.end(), k.reasonBytes.begin(), k.reasonBytes.end());
        // The refused message's payload, 0xAA and 0xBB, is not repeated.
        want.insert(want.end(), k.refused.begin(), k.refused.begin() + 14);
        want.insert(want.end(), {0, 0});
        EXPECT_EQ(want, n.bytes) << k.reason;
        m->DecrementReferenceCount();
    }
    // An acknowledgement or a NACK is never refused, unless for a level it cannot read.
    prm_double::reset();
    // If these were refused too, two daemons that do not accept each other's messages could go on
    // exchanging NACKs without end.
    for (EPBMessageType t : {kAck, kNack}) {
        PBContainer *m = message(t, t == kNack ? 20 : 0);
        pbs_NACK_this(4, m, kPBUnknownGroup);
        EXPECT_EQ(0u, sends());
        m->DecrementReferenceCount();
    }
    // Byte 15 gives this message level 11. Its head is not repeated as the NACK's own, as the
    // refused heads above were; the NACK gets a newly built one.
    PBContainer *m = received({1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x80, 0, 5, 11});
    pbs_NACK_this(4, m, kPBImBacklevel);
    ASSERT_EQ(1u, sends());
    const Head h = head(prm_double::sends()[0]);
    EXPECT_EQ(kDomain, h.domain); // built on the name server's group
    EXPECT_EQ(0u, h.group.groupNum);
    EXPECT_EQ(unsigned(kNack), h.type);
    m->DecrementReferenceCount();
}
