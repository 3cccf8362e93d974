// The recovery and retransmission jobs on the settable clock: when each first fires and
// how often after, what it sends, and what a failed send leaves.
#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Timers : public LayerTest {};

// The group's future-message numbers, as a member holds them ahead of a gap.
void hold_future(MGGroup *g, std::initializer_list<unsigned short> numbers)
{
    for (unsigned short n : numbers)
        g->futureMessages.append(n, message(kMetagroupBroadcast));
}

} // namespace

TEST_F(Timers, ReRecoverReportsOnTheNextPassThenEveryTenSeconds)
{
    Group g("gRecover", 30, {2, kMe, 3});
    g->highWaterMark = 12;
    g->lowWaterMark = 10;
    hold_future(g, {65534, 0, 1});
    new PBReRecoverTimer(g);
    EXPECT_EQ(0u, prm_double::sends().size());
    pass();
    ASSERT_EQ(1u, prm_double::sends().size());
    const prm_double::Send &r = prm_double::sends()[0];
    EXPECT_EQ((std::vector<int>{2}), r.nodes);
    const Head h = head(r);
    EXPECT_EQ(unsigned(kRecover), h.type);
    EXPECT_EQ(0x83u, h.flagByte);
    EXPECT_EQ(12u, h.seq);
    EXPECT_EQ(10u, h.lwm);
    // The held numbers in the cache's order, little-endian.
    EXPECT_EQ((std::vector<uint8_t>{0xFE, 0xFF, 0, 0, 1, 0}), std::vector<uint8_t>(r.bytes.begin() + 16, r.bytes.end()));
    for (int round = 0; round < 3; ++round) {
        advance_ms(9999);
        EXPECT_EQ(1u + round, prm_double::sends().size());
        advance_ms(1);
        EXPECT_EQ(2u + round, prm_double::sends().size());
    }
}

TEST_F(Timers, RetransmissionCarriesTheNewDomainAndTheOldNumber)
{
    Group g("gResend", 31, {2, kMe});
    g->highWaterMark = 5;
    g->lowWaterMark = 3;
    PBContainer *sub = message(kSupplicantMessage, 6);
    pbBuildMessageHeader(g, sub, 0);
    sub->header().ackFlag = kType1;
    g->pendingMessage = sub; // the submission's reference
    new PBRetransmissionTimer(g);
    // The domain id changes meanwhile (a name-server takeover), and so do the marks.
    g->currentDomainId = NodeId(2, 9);
    g->currentGroupToken.groupIncarnation = 4;
    g->highWaterMark = 8;
    advance_ms(9999);
    EXPECT_EQ(0u, prm_double::sends().size());
    advance_ms(1);
    ASSERT_EQ(1u, prm_double::sends().size());
    const Head h = head(prm_double::sends()[0]);
    EXPECT_EQ(NodeId(2, 9), h.domain);
    EXPECT_EQ(31u, h.group.groupNum);
    EXPECT_EQ(SequenceNum(4), h.group.groupIncarnation);
    EXPECT_EQ(5u, h.seq);
    EXPECT_EQ(3u, h.lwm);
    EXPECT_EQ(0x81u, h.flagByte);
    EXPECT_EQ((std::vector<int>{2}), prm_double::sends()[0].nodes);
    EXPECT_EQ(22u, prm_double::sends()[0].bytes.size());

    // A send that fails at once gives the submission up; nothing is left tracked.
    prm_double::fail_next(PRM_E_NO_MEMORY);
    const std::string lines = grsvtest::traced([] { advance_ms(10000); });
    EXPECT_NE(std::string::npos, lines.find("PrmSentTo() failed with rc = -1, PrmErrno = 1013")) << lines;
    EXPECT_EQ(nullptr, g->pendingMessage);
    EXPECT_EQ(nullptr, g->pbPendingType1);
    EXPECT_EQ(nullptr, g->retransmissionTimer);
    advance_ms(10000);
    EXPECT_EQ(1u, prm_double::sends().size());
    g->currentGroupToken.groupIncarnation = 1;
}

TEST_F(Timers, SolicitationsGoToTheNodesStillOwingTheirReport)
{
    Group g("gSolicit", 32, {kMe, 2, 3, 4});
    new PBSolicitRecoverTimer(g);
    advance_ms(10000); // nobody owes one: nothing, and it runs on
    EXPECT_EQ(0u, prm_double::sends().size());
    ASSERT_NE(nullptr, g->solicitRecoverTimer);
    g.node(3)->pendingRecover = gkTRUE;
    g.node(4)->pendingRecover = gkTRUE;
    advance_ms(9999);
    EXPECT_EQ(0u, prm_double::sends().size());
    advance_ms(1);
    ASSERT_EQ(2u, prm_double::sends().size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((std::vector<int>{static_cast<int>(3 + i)}), prm_double::sends()[i].nodes);
        const Head h = head(prm_double::sends()[i]);
        EXPECT_EQ(unsigned(kSolicitRecover), h.type);
        EXPECT_EQ(0x83u, h.flagByte);
        EXPECT_EQ(16u, prm_double::sends()[i].bytes.size());
    }
    // A send that fails at once is left to the next round.
    prm_double::fail_next(PRM_E_QUEUE_FULL, 2);
    advance_ms(10000);
    advance_ms(10000);
    EXPECT_EQ(4u, prm_double::sends().size());
}

TEST_F(Timers, RePingPingsTheLeaderEveryTenSeconds)
{
    Group g("gPing", 33, {2, kMe});
    new PBRePingTimer(g);
    const std::string trace = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        g->rePingTimer->trace();
        _traceStream << endl;
    });
    EXPECT_NE(std::string::npos, trace.find(": PBRePingTimer\n")) << trace;
    advance_ms(9999);
    EXPECT_EQ(0u, prm_double::sends().size());
    advance_ms(1);
    advance_ms(10000);
    ASSERT_EQ(2u, prm_double::sends().size());
    EXPECT_EQ(unsigned(kPing), head(prm_double::sends()[1]).type);
    EXPECT_EQ((std::vector<int>{2}), prm_double::sends()[1].nodes);
}

TEST_F(Timers, TheEndOfARecoveryIsToldOnTheNextPass)
{
    Group g("gDone", 34, {kMe, 2});
    MGGroup *ns = ns_group();
    for (MGGroup *x : {static_cast<MGGroup *>(g), ns}) {
        x->groupIsInRecovery = gkTRUE;
        new PBDriveMGRecovered(x);
    }
    EXPECT_TRUE(news().empty());
    pass();
    EXPECT_EQ((std::vector<std::string>{"MGRecovered(gDone)", "MGRecovered(ZtheNameServerXY)"}), news());
    EXPECT_EQ(gkFALSE, g->groupIsInRecovery);
    EXPECT_EQ(gkTRUE, ns->groupIsInRecovery); // the name server ends its own
    EXPECT_EQ(nullptr, g->driveMGRecovered);
    ns->groupIsInRecovery = gkFALSE;
}
