// The layer following a group's nodes over the reliable messaging double: the leader's
// death and the crown prince's takeover with its recovery collected from the members'
// reports, a member's submissions across the change of leader, the old leader's return
// (the acting leader gives way and pings it until it answers), and a withdrawn number.
#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Nodes : public LayerTest {};

// The meta-group layer's part: the dead node leaves the list.
void remove_node(MGGroup *g, NodeNum n)
{
    EqualitySequence::Cursor c;
    for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c)) {
        auto *e = static_cast<MGNodeInfo *>(g->nodeInfoList.elementAt(c));
        if (e->nodeNum == n) {
            g->nodeInfoList.removeAt(c);
            delete e;
            return;
        }
    }
}

// A report of the member at its mark, as the leader receives it.
PBContainer *report(MGGroup *g, unsigned mark)
{
    PBContainer *m = message(kRecover);
    pbBuildMessageHeader(g, m, 0);
    m->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(mark)));
    m->header().ackFlag = kNoAck;
    return as_received(m);
}

int count_type(EPBMessageType type, NodeNum to)
{
    int n = 0;
    for (const prm_double::Send &s : prm_double::sends())
        n += head(s).type == unsigned(type) && s.nodes == std::vector<int>{to};
    return n;
}

} // namespace

// The crown prince takes over: it solicits the two other members at once (a report sent
// before it led was discarded) and every 10 s, counts each report at its HWM once, and
// the meta-group layer hears MGRecovered once, after the last.
TEST_F(Nodes, TheCrownPrinceLeadsAndCollectsEveryReport)
{
    Group g("gTakeover", 70, {2, kMe, 3, 4});
    g->highWaterMark = 9;
    g->lowWaterMark = 9;
    PBContainer *sticky = message(kSupplicantMessage);
    pbs_sticky_submit(g, sticky, 0);
    pass();
    prm_double::reset();
    pbs_node_down(g, g.node(2));
    PBPendingMessage::removeAll(2); // the meta-group layer's part, as the list's
    remove_node(g, 2);
    EXPECT_EQ(gkTRUE, g->weAreTheGL);
    EXPECT_EQ(gkTRUE, g->groupIsInRecovery);
    EXPECT_EQ(2, g->pendingRecoverCount);
    EXPECT_EQ(0, g->stickyMessages.numberOfEntries());
    EXPECT_EQ(nullptr, g->pendingMessage);
    ASSERT_NE(nullptr, g->solicitRecoverTimer);
    pass();
    EXPECT_EQ(1, count_type(kSolicitRecover, 3));
    EXPECT_EQ(1, count_type(kSolicitRecover, 4));
    advance_ms(9999);
    EXPECT_EQ(1, count_type(kSolicitRecover, 3));
    advance_ms(1);
    EXPECT_EQ(2, count_type(kSolicitRecover, 3));
    EXPECT_EQ(2, count_type(kSolicitRecover, 4));
    PBContainer *first = report(g, 9);
    pbs_process_input_message(3, first);
    first->DecrementReferenceCount();
    EXPECT_EQ(1, g->pendingRecoverCount);
    EXPECT_TRUE(news().empty());
    PBContainer *again = report(g, 9);
    pbs_process_input_message(3, again);
    again->DecrementReferenceCount();
    EXPECT_EQ(1, g->pendingRecoverCount) << "counted once";
    PBContainer *last = report(g, 9);
    pbs_process_input_message(4, last);
    last->DecrementReferenceCount();
    EXPECT_EQ(std::vector<std::string>{"MGRecovered(gTakeover)"}, news());
    EXPECT_EQ(gkFALSE, g->groupIsInRecovery);
    advance_ms(20000);
    EXPECT_EQ(1u, news().size());
    sticky->DecrementReferenceCount();
}

// Alone after the leader's death: nothing to collect, the recovery ends on the next pass.
TEST_F(Nodes, ALoneCrownPrinceEndsTheRecoveryOnTheNextPass)
{
    Group g("gAlone", 71, {2, kMe});
    g->highWaterMark = 4;
    g->lowWaterMark = 3;
    pbs_node_down(g, g.node(2));
    remove_node(g, 2);
    EXPECT_EQ(0, g->pendingRecoverCount);
    EXPECT_TRUE(news().empty());
    pass();
    EXPECT_EQ(std::vector<std::string>{"MGRecovered(gAlone)"}, news());
    EXPECT_EQ(gkFALSE, g->groupIsInRecovery);
    EXPECT_EQ(4, g->lowWaterMark.GetValue());
}

// A third member keeps its supplicant submission for the next leader (and drops a
// meta-group one); pbs_recovered sends it there.
TEST_F(Nodes, ASupplicantSubmissionReachesTheNextLeader)
{
    for (EPBMessageType type : {kSupplicantMessage, kMetagroupMessage}) {
        Group g("gThird", 72, {2, 3, kMe});
        g->highWaterMark = 4;
        g->lowWaterMark = 4;
        PBContainer *c = message(type);
        pbs_submit(g, c);
        pass();
        prm_double::reset();
        pbs_node_down(g, g.node(2));
        remove_node(g, 2);
        EXPECT_EQ(gkFALSE, g->weAreTheGL);
        EXPECT_EQ(gkTRUE, g->groupIsInRecovery);
        pass(); // the report to the new leader
        EXPECT_EQ(1, count_type(kRecover, 3));
        pbs_recovered(g);
        EXPECT_EQ(type == kSupplicantMessage ? 1 : 0, count_type(type, 3)) << type;
        EXPECT_EQ(type == kSupplicantMessage ? c : nullptr, g->pendingMessage);
        pass();
        if (g->pendingMessage != nullptr) {
            g->pendingMessage->DecrementReferenceCount();
            g->pendingMessage = nullptr;
        }
        delete g->retransmissionTimer;
        c->DecrementReferenceCount();
    }
}

// The old leader back: the acting leader gives way and pings it every 10 s until its
// answer, then stops.
TEST_F(Nodes, TheActingLeaderStepsDownAndPingsTheOldOne)
{
    Group g("gBack", 73, {kMe, 3});
    g->highWaterMark = 6;
    g->lowWaterMark = 6;
    // We took over from node 2, which comes back at the head of the list.
    MGNodeInfo *old = new MGNodeInfo(2, 1);
    g->nodeInfoList.addAsFirst(old);
    prm_double::reset();
    pbs_node_undown(g, old);
    EXPECT_EQ(gkFALSE, g->weAreTheGL);
    EXPECT_EQ(gkTRUE, g->groupIsInRecovery);
    EXPECT_EQ(1, count_type(kPing, 2));
    advance_ms(9999);
    EXPECT_EQ(1, count_type(kPing, 2));
    advance_ms(1);
    EXPECT_EQ(2, count_type(kPing, 2));
    advance_ms(10000);
    EXPECT_EQ(3, count_type(kPing, 2));
    EXPECT_NE(nullptr, g->rePingTimer);
    old->lookingForOrvendal = gkFALSE; // its answer (a ping response in group 0)
    delete g->rePingTimer;
    advance_ms(30000);
    EXPECT_EQ(3, count_type(kPing, 2));
}

// An unacknowledged broadcast arms the idle leader's sync; a member down and back (or
// back without its down) before it runs puts the group in recovery, which brings every
// node up to date itself: the sync is given up and the leader lives on past its time.
// The member's report ends the recovery, and the next unacknowledged broadcast arms the
// sync again, which then asks the nodes behind for their acknowledgement.
TEST_F(Nodes, AMemberBackBeforeTheIdleLeadersSyncGivesTheSyncUp)
{
    const struct {
        bool down;
        const char *why;
    } cases[] = {{true, "down, then back"}, {false, "back without its down"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Group g("gFlap", 75, {kMe, 2, 3});
        SequenceNum s(0);
        PBContainer *m = message(kMetagroupBroadcast, 4);
        pbs_broadcast(g, m, kNoAck, s);
        m->DecrementReferenceCount();
        ASSERT_NE(nullptr, g->inactivityTimer);
        if (c.down)
            pbs_node_down(g, g.node(2));
        pbs_node_undown(g, g.node(2));
        EXPECT_EQ(gkTRUE, g->groupIsInRecovery);
        EXPECT_EQ(nullptr, g->inactivityTimer);
        advance_ms(25000); // past the sync's time: 3 s in a CLUSTER domain, else 20 s
        PBContainer *r = report(g, 1); // node 2 holds our HWM
        pbs_process_input_message(2, r);
        r->DecrementReferenceCount();
        EXPECT_EQ(gkFALSE, g->groupIsInRecovery);
        prm_double::reset();
        m = message(kMetagroupBroadcast, 4);
        pbs_broadcast(g, m, kNoAck, s);
        m->DecrementReferenceCount();
        ASSERT_NE(nullptr, g->inactivityTimer);
        advance_ms(25000);
        EXPECT_EQ(nullptr, g->inactivityTimer);
        ASSERT_NE(nullptr, g->pendingBroadcast) << "the sync asks for acknowledgements";
        EXPECT_EQ(kInternalSync, g->ackReason);
        pbs_cancel_broadcast(g);
        pass();
    }
}

// A withdrawn number: the cache entry goes, HWM steps back (0 to 65534), LWM follows.
TEST_F(Nodes, UngetWithdrawsTheLastNumber)
{
    Group g("gUnget", 74, {2, kMe});
    g->highWaterMark = 0;
    g->lowWaterMark = 0;
    pbs_unget(g);
    EXPECT_EQ(65534, g->highWaterMark.GetValue());
    EXPECT_EQ(65534, g->lowWaterMark.GetValue());
    g->highWaterMark = 8;
    g->lowWaterMark = 6;
    PBContainer *c = message(kMetagroupBroadcast);
    g->recoveryCache.append(SequenceNum(8), c);
    c->IncrementReferenceCount();
    pbs_unget(g);
    EXPECT_EQ(7, g->highWaterMark.GetValue());
    EXPECT_EQ(6, g->lowWaterMark.GetValue());
    EXPECT_EQ(1, c->refcount);
    c->DecrementReferenceCount();
}
