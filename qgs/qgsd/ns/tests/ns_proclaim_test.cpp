// The domain's forming over the broadcast layer's double, on the settable clock: this
// daemon is node 1 (incarnation 5) of nodes 1 to 4 up (4 configured). Grovels, proclaims
// and my-leader-is messages arrive as the wire brings them (through NS::Incoming and its
// checks); the broadcast outcomes come through the meta-group layer as the double fires
// them. Covers who latches what, who outranks whom, admission by code level, and the
// protocol driving from the first phase 1 to the name server, its aborts and its die.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_current_time.h>
#include <grsv_domain.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_mg_messages.h>
#include <grsv_ns.h>
#include <grsv_ns_messages.h>
#include <grsv_recorder.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

// A received point-to-point name-server message: head of domain d, little-endian, type 5,
// byte 15 level, then the payload bytes.
PBContainer *rx(const std::vector<uint8_t> &payload, uint8_t level = 10, DomainId d = DomainId())
{
    // The four bytes of the domain stand before these twelve, so 0x80 is byte 12 of the message,
    // the type byte 13 and the level byte 15. The default domain is an empty DomainId, as the
    // grovel, proclaim and my-leader-is cases name their domain in the payload.
    PBContainer *c = ns_received(d, {0, 0, 0, 0, 0, 0, 0, 0, 0x80, kSupplicantMessage, 0, level}, payload);
    // ASSERT_NE cannot be used in a function that returns a value, so a null container is reported
    // here and still goes to the caller.
    EXPECT_NE(nullptr, c);
    return c;
}

template <typename T> std::vector<uint8_t> bytes(const T &body)
{
    return ns_bytes(body);
}

// The size is signed and the domain is a free argument, so a case can claim -1 nodes or a domain
// that is not the sender's. The sender itself is no part of the payload: deliver() passes it as
// the source.
std::vector<uint8_t> proclaim(NodeId domain, uint16_t seq, int32_t size)
{
    // Value-initialised, so the fields no case sets go out as zeros and the payload is the same on
    // each run.
    NsProclaimMsgWithFFDC m{};
    m.nsMsgType = NsMsg::kProclaim;
    m.domainId = {domain.nodeNum, domain.nodeIncarnation.GetValue()};
    m.seqNum = seq;
    m.domainSize = size;
    return bytes(m);
}

std::vector<uint8_t> grovel(uint16_t incarnation)
{
    NsGrovelMsg m{};
    m.nsMsgType = NsMsg::kGrovel;
    m.incarnationNumber = incarnation;
    return bytes(m);
}

std::vector<uint8_t> mli(NodeId leader, uint16_t senderInc, uint16_t seq)
{
    NsMyLeaderIsMsg m{};
    m.nsMsgType = NsMsg::kMyLeaderIs;
    m.domainId = {leader.nodeNum, leader.nodeIncarnation.GetValue()};
    m.myIncarnationNumber = senderInc;
    m.seqNum = seq;
    return bytes(m);
}

// Seconds left on the settable clock: 0 is due now. The result is unsigned, so a time already past
// shows as a huge number and not as a negative one. The timer must exist, as t is read unchecked.
unsigned long dueIn(NsTimer *t)
{
    return t->DueTime().sec - grsv_current_time().sec;
}

// gNS, gMyNodeId, gCodeLevel and gDomainInfo are globals that outlive the fixture object, so SetUp
// puts back by hand what a test may have changed. A test then picks a role with nameServer(),
// grovelling() or ascending(), feeds messages through deliver() and reads the outcome from gNS and
// from the records of the double. New state in gNS that a test alters needs its own line in SetUp
// or at the end of that test.
class Forming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is fixed first because the time stamps and the timer made below take their
        // times from it.
        grsvtest::fixed_time(0xFFFF);
        static char dir[] = "/tmp/ns_proclaim_XXXXXX";
        // mkdtemp rewrites the template in place, so dir serves for one call only. The variable it
        // leads to stays set for the process, and later SetUps, finding it, skip the call.
        if (getenv("QGSD_MARKFILE") == nullptr && mkdtemp(dir) != nullptr)
            setenv("QGSD_MARKFILE", (std::string(dir) + "/mark").c_str(), 1);
        gMyNodeId = NodeId(1, 5);
        // Made once per process and kept: a later SetUp finds them non-null and leaves the first
        // times in place.
        for (TimeClass **t : {&gNS.stateTransitionTime, &gNS.nsInitTime, &gNS.processStartTime})
            if (*t == nullptr)
                *t = new TimeClass(grsv_current_time());
        // The pointer is not kept here. nameServer() finds this timer again as gNS.uncertainTimer
        // and deletes it from there.
        new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
        ns = new MGGroup("ZtheNameServerXY", kNsGroupNum);
        ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
        grovels = new MGGroup(" theGROVELgroup", kNsGroupNum);
        gNS.nsGroup = ns;
        gNS.grovelGroup = grovels;
        gNS.thePMNodeList->resetAllNodes();
        for (NodeNum n = 1; n <= 4; ++n)
            gNS.thePMNodeList->setNode(n);
        // This count is the upper bound for the size a proclaim may claim: with 4 configured, a
        // size of 4 is latched and one of 5 is refused.
        gNS.NewNumberOfConfiguredNodes(4);
        gNS.lowestNumberedNode = 1;
        gNS.domainId = DomainId();
        gNS.pendingNS = DomainId();
        gNS.nsState = NS::kUncertain;
        gNS.noNS = 1;
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        gNS.gotProclaimWhileAscending = 0;
        gNS.queuedDieProtocol = 0;
        // An admitted grovel of a lower level lowers theNextCodeLevel, so it starts again from our
        // own level for each test.
        gNS.theNextCodeLevel = gCodeLevel;
        gDomainInfo.SetDomainOmniscience(0);
        gDomainInfo.SetDomainMixing(1);
        // Cleared last, so that nothing the steps above caused is counted as a result of the test.
        pbs_double::reset();
        grsv_recorded_calls().clear();
    }
    void TearDown() override
    {
        ns_delete_timers();
        pbs_double::reset();
        // The container is reference counted: the hold behind gNS.insertP1Container is given back,
        // not deleted, as others may still hold the same broadcast.
        if (gNS.insertP1Container != nullptr)
            gNS.insertP1Container->DecrementReferenceCount();
        gNS.insertP1Container = nullptr;
        NodeId id;
        // extract returns false once the list is empty. Only the insertion list is drained here;
        // the tests that append to the deletion list themselves also drain it themselves.
        while (ns->insertionList.extract(id)) {
        }
        // The pointers go before the groups do, so that whatever still runs below, such as the
        // jobs of dispatchAll, finds null in gNS and not a freed group.
        gNS.nsGroup = nullptr;
        gNS.grovelGroup = nullptr;
        delete ns;
        delete grovels;
        delete gNS.theGrovelQ;
        gNS.theGrovelQ = nullptr;
        DelayedJob::dispatchAll();
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
    }
    // The test's own reference ends here, so a handler that needs the message after Incoming
    // returns must have taken one of its own. Null is not allowed.
    void deliver(NodeNum source, PBContainer *c)
    {
        gNS.Incoming(source, c);
        c->DecrementReferenceCount();
    }
    // A negative node, the default, counts the calls to whatever node. Each matching record adds
    // 1, as the whole condition is one bool.
    static int count(const std::string &what, int node = -1)
    {
        int n = 0;
        for (const auto &call : pbs_double::calls())
            n += call.what == what && (node < 0 || call.node == node);
        return n;
    }
    // The node is on nsGroup's deletion list, or the delete driven from it (which takes the
    // list whole) names it.
    static bool listedForDelete(NodeNum node)
    {
        SequenceNum inc(SequenceNum::NaN);
        if (gNS.nsGroup->deletionList.lookup(node, inc))
            return true;
        for (const auto &call : pbs_double::calls()) {
            MGDeleteView v{};
            // The order of the tests matters: MGReadDelete sees only broadcasts that have a
            // container, and those it does not accept as a delete are skipped, so v is filled when
            // the loop below reads it.
            if (call.what != "pbs_broadcast" || call.container == nullptr || !MGReadDelete(call.container, v))
                continue;
            for (uint16_t i = 0; i < v.n; ++i)
                if (v.node(i) == node)
                    return true;
        }
        return false;
    }
    // The payload word of the last broadcast.
    static uint32_t lastBroadcastWord()
    {
        uint32_t w = 0;
        // Each match overwrites w, so the last one in the record stands. The result is 0 when
        // nothing was broadcast. The word is copied because the payload is a byte buffer with no
        // promise of alignment.
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_broadcast" && call.container != nullptr)
                memcpy(&w, call.container->PayloadAddr(), sizeof w);
        return w;
    }
    static bool recorded(const std::string &what)
    {
        for (const std::string &s : grsv_recorded_calls())
            if (s == what)
                return true;
        return false;
    }
    // The payload word of the last point-to-point send to node.
    static uint32_t lastWordTo(int node)
    {
        uint32_t w = 0;
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_send" && call.node == node && call.container != nullptr)
                memcpy(&w, call.container->PayloadAddr(), sizeof w);
        return w;
    }
    // This node as the established name server of domain 1.5 over members.
    void nameServer(std::vector<NodeNum> members)
    {
        // Node 1 gets the incarnation of gMyNodeId and the others 2, the value the message cases
        // are measured against: a grovel of member 2 with incarnation 3 is newer than its entry,
        // one with 2 is stale.
        for (NodeNum n : members)
            ns->AddNode(n, n == 1 ? 5 : 2);
        ns->MGData.justCreated = 0;
        gNS.domainId = gMyNodeId;
        gNS.nsState = NS::kBecomeNS;
        gNS.noNS = 0;
        // An established name server no longer waits out its uncertainty; it proclaims. The new
        // timer starts with the full interval, so a test can tell a proclaim that was pulled
        // forward, due in 0 seconds, from one left alone.
        delete gNS.uncertainTimer;
        new NsTimer(NsTimer::kProclaim, kProclaimTime, 0);
    }
    // This node in kGrovel (node 1 is not the lowest here: node 0 is up too).
    void grovelling()
    {
        gNS.thePMNodeList->setNode(0);
        gNS.lowestNumberedNode = 0;
        // The same entry as in ascending(). The lowest up node decides where it leads: with node 0
        // below us the state goes on to kGrovel, and as the lowest node ourselves it becomes
        // kAscend.
        gNS.ChangeState(NS::kEnter, NS::kUncertain, NS::kUncertain);
        // A failing ASSERT leaves only this helper, not the test that called it, so the test runs
        // on in the wrong state and may report follow-up failures.
        ASSERT_EQ(NS::kGrovel, gNS.nsState);
    }
    // This node in kAscend with the coronation over: the grovels decide.
    void ascending()
    {
        gNS.ChangeState(NS::kEnter, NS::kUncertain, NS::kUncertain);
        ASSERT_EQ(NS::kAscend, gNS.nsState);
        // The flag is set by hand in place of the timer's expiry, and the timer is removed so that
        // it cannot pop as well later in the test.
        delete gNS.coronationTimer;
        gNS.coronationTimerPopped = 1;
    }
    MGGroup *ns = nullptr;
    MGGroup *grovels = nullptr;
};

// ---- the first domain ------------------------------------------------------------------------

TEST_F(Forming, GrovelsOfEveryUpNodeFormTheDomainAndItsCommitMakesTheNameServer)
{
    ascending();
    deliver(2, rx(grovel(7)));
    deliver(3, rx(grovel(8)));
    EXPECT_EQ(NS::kAscend, gNS.nsState) << "node 4 has not grovelled";
    // Nodes 1 to 4 are up and this one needs no grovel from itself, so the third grovel completes
    // the set and starts the insert from within this delivery.
    deliver(4, rx(grovel(9)));
    ASSERT_EQ(NS::kAscending, gNS.nsState);
    EXPECT_EQ(NS::kInsertProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast);
    EXPECT_EQ(1, count("pbs_broadcast")) << "one phase 1 for all four";
    // A grovel while the phase runs waits on the insertion list for the next insert.
    deliver(2, rx(grovel(7)));
    EXPECT_EQ(1, count("pbs_broadcast"));

    // Phase 1 needs the acknowledgement of its receivers before the commit may go out, while for
    // the commit being sent is enough: hence fire_ack here and fire_sent below.
    pbs_double::fire_ack(ns);
    EXPECT_EQ(NS::kCommitBcast, gNS.outstandingBroadcast);
    EXPECT_EQ(2, count("pbs_broadcast")) << "the commit";
    EXPECT_EQ(NS::kAscending, gNS.nsState) << "the name server once the commit is sent";
    pbs_double::fire_sent(ns);
    EXPECT_EQ(NS::kBecomeNS, gNS.nsState);
    EXPECT_TRUE(gNS.NSrUs());
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast);
    EXPECT_EQ(4, gNS.GetMyDomainSize());
    for (NodeNum n = 1; n <= 4; ++n)
        EXPECT_NE(nullptr, MGGroupsInNode::lookup(kNsGroupNum, n, kOmitFailedNodes)) << n;

    // Every up node is in the domain: the first proclaim sends nothing and ends the timer.
    ASSERT_NE(nullptr, gNS.proclaimCallBack);
    // The records are emptied so that the count below covers the proclaim alone and not the insert
    // before it.
    pbs_double::reset();
    DelayedJob::dispatchAll();
    EXPECT_EQ(0, count("pbs_send"));
    EXPECT_EQ(nullptr, gNS.proclaimCallBack);
}

TEST_F(Forming, ProclaimsGoToEveryUpNodeOutsideTheDomainEveryFiveSeconds)
{
    nameServer({1, 2});
    gNS.queuedDieProtocol = 1;
    gNS.SendProclaim();
    EXPECT_EQ(0, count("pbs_send")) << "nothing while a die is queued";
    gNS.queuedDieProtocol = 0;
    gNS.SendProclaim();
    // Of the four up nodes, 1 and 2 are members, which leaves 3 and 4 as receivers. Sending also
    // sets the timer anew, which the last check reads.
    EXPECT_EQ(0, count("pbs_send", 2));
    EXPECT_EQ(1, count("pbs_send", 3));
    EXPECT_EQ(1, count("pbs_send", 4));
    EXPECT_EQ(NsMsg::kProclaim, lastWordTo(3));
    EXPECT_EQ(kProclaimTime, dueIn(gNS.proclaimCallBack));
}

TEST_F(Forming, AGrovellingDaemonLatchesAProclaimAndGrovelsToItFiveSecondsLater)
{
    grovelling();
    DelayedJob::dispatchAll();
    EXPECT_EQ(1, count("pbs_send", 0)) << "the first grovel, to the lowest node";
    deliver(3, rx(proclaim(NodeId(3, 2), 40, 2)));
    ASSERT_EQ(NS::kPendingInsert, gNS.nsState);
    EXPECT_EQ(NodeId(3, 2), gNS.pendingNS);
    EXPECT_EQ(40, gNS.pendingNSseqNum.GetValue());
    EXPECT_EQ(2, gNS.pendingNSdomainSize);
    EXPECT_EQ(kGrovelTime, dueIn(gNS.grovelCallBack));
    // The test clock and the daemon's stored current time are separate and are moved together.
    // Moving one alone would leave the timers and dueIn() with different ideas of now.
    tpsv_test_clock::set(grsvtest::kNoon + 5, 0);
    grsv_set_current_time(TimeClass(grsvtest::kNoon + 5, 0));
    DelayedJob::dispatchAll();
    EXPECT_EQ(1, count("pbs_send", 3));
    EXPECT_EQ(NsMsg::kGrovel, lastWordTo(3));
}

TEST_F(Forming, ProclaimsAndMyLeaderIsInPendingInsert)
{
    struct Case {
        const char *why;
        std::vector<uint8_t> message;
        NodeNum from;
        NodeId latched;          // pendingNS afterwards
        uint16_t seq;            // pendingNSseqNum afterwards
        unsigned long grovelDue; // the grovel timer afterwards
    };
    const NodeId ns3(3, 2);
    // Each case starts with 3.2 latched at number 40 and size 2. A size of 3 replaces it, an equal
    // size from a higher node does not. A grovelDue of 60 is the value the loop sets itself, so it
    // means the message did not touch the timer; 0 and kGrovelTime can only come from the handler.
    // Node 5 counts as down because only nodes 0 to 4 are up here.
    const Case cases[] = {
        {"the latched one, same incarnation and number: latched again, grovel now", proclaim(ns3, 40, 2), 3, ns3, 40,
         0},
        {"the latched one, an older number: kept, grovel now all the same", proclaim(ns3, 39, 2), 3, ns3, 40, 0},
        {"another of equal size with a higher number: not latched, the grovel pulled to 5 s",
         proclaim(NodeId(4, 1), 90, 2), 4, ns3, 40, kGrovelTime},
        {"another of a larger domain: latched", proclaim(NodeId(4, 1), 90, 3), 4, NodeId(4, 1), 90, kGrovelTime},
        {"a my-leader-is from another node: ignored, the grovel pulled to 5 s", mli(NodeId(2, 1), 3, 7), 2, ns3, 40,
         kGrovelTime},
        {"a my-leader-is from the restarted latched one: followed, grovel now", mli(NodeId(2, 1), 3, 7), 3,
         NodeId(2, 1), 7, 0},
        {"a my-leader-is naming a down node: ignored", mli(NodeId(5, 1), 3, 7), 3, ns3, 40, 60},
        {"a my-leader-is naming a leader without incarnation: ignored", mli(NodeId(3, SequenceNum::NaN), 3, 7), 3,
         ns3, 40, 60},
        {"a my-leader-is naming node 38145, past the node list: ignored", mli(NodeId(38145, 1), 3, 7), 3, ns3, 40,
         60},
    };
    for (const Case &c : cases) {
        grovelling();
        deliver(3, rx(proclaim(ns3, 40, 2)));
        ASSERT_EQ(NS::kPendingInsert, gNS.nsState);
        gNS.grovelCallBack->reschedule(60, 0); // later than any answer
        deliver(c.from, rx(c.message));
        EXPECT_EQ(NS::kPendingInsert, gNS.nsState) << c.why;
        EXPECT_EQ(c.latched, gNS.pendingNS) << c.why;
        EXPECT_EQ(c.seq, gNS.pendingNSseqNum.GetValue()) << c.why;
        EXPECT_EQ(c.grovelDue, dueIn(gNS.grovelCallBack)) << c.why;
        // gtest runs SetUp and TearDown once per test, so the loop renews the fixture itself after
        // each case. The closing SetUp leaves a fresh one for gtest's own TearDown, so the calls
        // stay paired.
        TearDown();
        SetUp();
    }
}

TEST_F(Forming, TheGrovelIsPulledForwardOncePerInterval)
{
    grovelling();
    deliver(3, rx(proclaim(NodeId(3, 2), 40, 2)));
    gNS.grovelCallBack->reschedule(60, 0);
    // A size of 1 does not beat the latched 2, so this proclaim can only move the timer: from 60
    // down to kGrovelTime. The same message again then leaves it at 60.
    deliver(4, rx(proclaim(NodeId(4, 1), 90, 1)));
    EXPECT_EQ(kGrovelTime, dueIn(gNS.grovelCallBack));
    gNS.grovelCallBack->reschedule(60, 0);
    deliver(4, rx(proclaim(NodeId(4, 1), 90, 1)));
    EXPECT_EQ(60u, dueIn(gNS.grovelCallBack)) << "not again before the next grovel";
}

// ---- what a proclaim may claim ---------------------------------------------------------------

TEST_F(Forming, AProclaimCountsOnlyFromItsDomainsNodeWithAPossibleSize)
{
    struct Case {
        const char *why;
        std::vector<uint8_t> message;
        uint8_t level;
        bool latched;
    };
    const Case cases[] = {
        {"from node 4 naming domain 2.x", proclaim(NodeId(2, 1), 1, 1), 10, false},
        {"a size of 0", proclaim(NodeId(4, 1), 1, 0), 10, false},
        {"a size above the configured nodes", proclaim(NodeId(4, 1), 1, 5), 10, false},
        {"a size of 4000", proclaim(NodeId(4, 1), 1, 4000), 10, false},
        {"a negative size", proclaim(NodeId(4, 1), 1, -1), 10, false},
        {"a domain without incarnation", proclaim(NodeId(4, SequenceNum::NaN), 1, 1), 10, false},
        {"a level of 200 (it would become the next code level)", proclaim(NodeId(4, 1), 1, 1), 200, false},
        {"a level of 0", proclaim(NodeId(4, 1), 1, 1), 0, false},
        {"the sound one", proclaim(NodeId(4, 1), 1, 4), 10, true},
    };
    for (const Case &c : cases) {
        grovelling();
        // A bad message may be stopped by the checks in Incoming or later by the proclaim handler,
        // each with its own counter. The sum is compared, so a case holds wherever the refusal
        // happens, but it must happen exactly once. The counters run on through the process, hence
        // the difference.
        const unsigned long refused = NsRefusedProclaimCount() + NsDroppedCount();
        deliver(4, rx(c.message, c.level));
        EXPECT_EQ(c.latched ? NS::kPendingInsert : NS::kGrovel, gNS.nsState) << c.why;
        EXPECT_EQ(c.latched ? 0u : 1u, NsRefusedProclaimCount() + NsDroppedCount() - refused) << c.why;
        TearDown();
        SetUp();
    }
}

// ---- two name servers ------------------------------------------------------------------------

TEST_F(Forming, TheLargerDomainWinsAndOnEqualSizesTheLowerNode)
{
    struct Case {
        const char *why;
        NodeNum me;
        std::vector<NodeNum> mine;
        NodeNum him;
        int32_t hisSize;
        bool iDie;
    };
    // Size is compared first and the node number only breaks a tie. 4 against 3 wins although node
    // 4 is the higher number, and 3 against 4 loses although node 1 is the lower; with 3 on both
    // sides node 2 stands against node 3 whichever of them is this daemon.
    const Case cases[] = {
        {"3 and 3, his number lower: I dissolve", 3, {3, 4, 5}, 2, 3, true},
        {"3 and 3, my number lower: he does", 2, {2, 4, 5}, 3, 3, false},
        {"4 against his 3, my number higher: he does", 4, {4, 5, 6, 7}, 3, 3, false},
        {"3 against his 4, my number lower: I do", 1, {1, 5, 6}, 3, 4, true},
    };
    for (const Case &c : cases) {
        gMyNodeId = NodeId(c.me, 5);
        // Raised from the fixture's 4 because members up to node 7 are used here. The SetUp at the
        // end of each case brings back 4 configured nodes and node 1 as this daemon.
        gNS.NewNumberOfConfiguredNodes(8);
        for (NodeNum n = 0; n <= 8; ++n)
            gNS.thePMNodeList->setNode(n);
        nameServer(c.mine);
        deliver(c.him, rx(proclaim(NodeId(c.him, 1), 10, c.hisSize)));
        EXPECT_EQ(c.iDie, gNS.queuedDieProtocol != 0) << c.why;
        if (c.iDie) {
            EXPECT_EQ(NS::kDieProtocol, gNS.protocolInProgress) << c.why;
            EXPECT_EQ(NS::kDieBcast, gNS.outstandingBroadcast) << c.why;
            bool dieBroadcast = false;
            // The die must ask for acknowledgement, since it is the broadcast's outcome that ends
            // the daemon. The payload begins with the message type, which tells a die from other
            // broadcasts.
            for (const auto &call : pbs_double::calls())
                dieBroadcast |= call.what == "pbs_broadcast" && call.flag == kAckRequired &&
                                call.container->PayloadAddr()[0] == NsMsg::kDieDomainDie;
            EXPECT_TRUE(dieBroadcast) << c.why;
            ASSERT_NE(nullptr, gNS.dieTimer) << c.why;
            EXPECT_EQ(kNSDieTime, dueIn(gNS.dieTimer)) << c.why;
            // The timer carries the winner's name for the final trace: for node 2 with incarnation
            // 1 the text is Id=2.1.
            EXPECT_STREQ(("Id=" + std::to_string(c.him) + ".1").c_str(), gNS.dieTimer->better_dom_info) << c.why;
            EXPECT_EQ(nullptr, gNS.proclaimCallBack) << c.why;
        } else {
            ASSERT_NE(nullptr, gNS.proclaimCallBack) << c.why;
            EXPECT_EQ(0u, dueIn(gNS.proclaimCallBack)) << "proclaim back at once: " << c.why;
        }
        TearDown();
        // SetUp clears these two as well, but only after it has armed a timer and set the
        // configured count. Clearing them first keeps the die of this case from being in progress
        // during those steps.
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        SetUp();
    }
}

TEST_F(Forming, AMemberThatProclaimsIsDeletedAndProclaimedToAtOnce)
{
    nameServer({1, 2, 3});
    // Node 3 proclaims a domain of its own, so it cannot still be in ours. Its size of 1 is no
    // match for our 3, so the answer is a delete and not a die.
    deliver(3, rx(proclaim(NodeId(3, 2), 10, 1)));
    EXPECT_FALSE(gNS.queuedDieProtocol);
    EXPECT_TRUE(listedForDelete(3));
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(kNsGroupNum, 3, kDontOmitFailedNodes));
    EXPECT_EQ(NS::kDeleteBcast, gNS.outstandingBroadcast) << "its delete is driven at once";
    EXPECT_EQ(0u, dueIn(gNS.proclaimCallBack));
    // A stale one (an older incarnation than its entry's) changes nothing.
    grsv_recorded_calls().clear();
    deliver(2, rx(proclaim(NodeId(2, 1), 10, 9)));
    EXPECT_TRUE(grsv_recorded_calls().empty());
}

TEST_F(Forming, AGrovelAtTheNameServer)
{
    struct Case {
        const char *why;
        NodeNum from;
        uint16_t incarnation;
        bool deleted, inserted;
    };
    const Case cases[] = {
        {"a node outside the domain is inserted", 4, 1, false, true},
        {"a member with a newer incarnation is deleted and inserted", 2, 3, true, true},
        {"a member with its own incarnation is stale", 2, 2, false, false},
    };
    for (const Case &c : cases) {
        nameServer({1, 2});
        deliver(c.from, rx(grovel(c.incarnation)));
        EXPECT_EQ(c.deleted, listedForDelete(c.from)) << c.why;
        // A delete runs before an insert: the insert waits on the list for it.
        SequenceNum inc(SequenceNum::NaN);
        // With no delete in the way, phase 1 starts at once and takes the node from the list, so
        // the lookup fails for the plain insert too and not just for the stale grovel.
        EXPECT_EQ(c.deleted && c.inserted, static_cast<bool>(ns->insertionList.lookup(c.from, inc))) << c.why;
        const NS::ENsBroadcast out =
            c.deleted ? NS::kDeleteBcast : c.inserted ? NS::kInsertPhase1Bcast : NS::kNoBcast;
        EXPECT_EQ(out, gNS.outstandingBroadcast) << c.why;
        EXPECT_EQ(out == NS::kNoBcast ? 0 : 1, count("pbs_broadcast")) << c.why;
        TearDown();
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        SetUp();
    }
}

TEST_F(Forming, AGrovelToAMemberIsAnsweredWithItsLeader)
{
    for (NodeNum n : {2, 3})
        ns->AddNode(n, 2);
    gNS.domainId = NodeId(2, 2);
    gNS.nsState = NS::kCertain;
    // The answer passes this number on as seqNum, and a daemon that follows a my-leader-is keeps
    // it as pendingNSseqNum to compare later messages with.
    ns->highWaterMark = SequenceNum(17);
    deliver(4, rx(grovel(1)));
    ASSERT_EQ(NsMsg::kMyLeaderIs, lastWordTo(4));
    NsMyLeaderIsMsg m{};
    for (const auto &call : pbs_double::calls())
        if (call.what == "pbs_send" && call.node == 4)
            memcpy(&m, call.container->PayloadAddr(), sizeof m);
    EXPECT_EQ(2, m.domainId.num);
    EXPECT_EQ(2, m.domainId.inc);
    // The sender's own incarnation, from gMyNodeId, as against the 2 of the leader above.
    EXPECT_EQ(5, m.myIncarnationNumber);
    EXPECT_EQ(17, m.seqNum);
}

// ---- admission by code level -----------------------------------------------------------------

TEST_F(Forming, AGrovelBehindOurLevel)
{
    struct Case {
        const char *why;
        int omniscient, mixing;
        bool admitted;
        CodeLevel::ECodeLevel next;
    };
    // Mixing counts only beside an overseer: the last row has it off and the groveller is admitted
    // all the same. Admission has a price in both rows that allow it, as the next code level drops
    // to the groveller's.
    const Case cases[] = {
        {"an overseer, no mixing: it would pith the domain", 1, 0, false, CodeLevel::kCurrentLevel},
        {"an overseer that allows mixing: the domain follows it down", 1, 1, true, CodeLevel::kFelmar},
        {"no overseer: admitted, and the next level lowered", 0, 0, true, CodeLevel::kFelmar},
    };
    for (const Case &c : cases) {
        nameServer({1, 2});
        gDomainInfo.SetDomainOmniscience(c.omniscient);
        gDomainInfo.SetDomainMixing(c.mixing);
        gNS.protocolInProgress = NS::kDeleteProtocol; // keeps the groveller on the list
        gNS.outstandingBroadcast = NS::kDeleteBcast;
        // Capture covers the delivery alone. gtest prints its failures to standard output too, so
        // a check made before the capture ends would have its message swallowed.
        testing::internal::CaptureStdout();
        deliver(4, rx(grovel(1), CodeLevel::kFelmar));
        const std::string trace = testing::internal::GetCapturedStdout();
        SequenceNum inc(SequenceNum::NaN);
        EXPECT_EQ(c.admitted, ns->insertionList.lookup(4, inc) != 0) << c.why;
        EXPECT_EQ(c.next, gNS.theNextCodeLevel.GetCodeLevel()) << c.why;
        EXPECT_EQ(!c.admitted, trace.find("Ignoring a grovel from node 4 because it would pith the domain.") !=
                                   std::string::npos)
            << c.why;
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        TearDown();
        SetUp();
    }
}

// ---- the protocol driving --------------------------------------------------------------------

TEST_F(Forming, TheDieGoesBeforeTheDeleteAndTheDeleteBeforeTheInsert)
{
    struct Case {
        bool die, del, ins;
        NS::ENsProtocol expected;
    };
    const Case cases[] = {
        {true, true, true, NS::kDieProtocol},
        {false, true, true, NS::kDeleteProtocol},
        {false, false, true, NS::kInsertProtocol},
        {false, false, false, NS::kNoProtocol},
    };
    for (const Case &c : cases) {
        // Node 2 is a member and so can be deleted, and node 4 is up but outside and so can be
        // inserted. All three kinds of work can therefore wait at the same time.
        nameServer({1, 2});
        gNS.queuedDieProtocol = c.die;
        if (c.del)
            ns->deletionList.append(2, kDeleteOnFailure);
        if (c.ins)
            ns->insertionList.append(NodeId(4, 1));
        gNS.DriveNextProtocol();
        EXPECT_EQ(c.expected, gNS.protocolInProgress) << c.die << c.del << c.ins;
        // A second call while one runs changes nothing.
        const auto before = pbs_double::calls().size();
        const auto recordedBefore = grsv_recorded_calls().size();
        gNS.DriveNextProtocol();
        EXPECT_EQ(c.expected, gNS.protocolInProgress);
        EXPECT_EQ(before, pbs_double::calls().size());
        EXPECT_EQ(recordedBefore, grsv_recorded_calls().size());
        NodeNum n;
        EDeleteType t;
        // What the drive did not take is removed here, because TearDown empties only the insertion
        // list.
        while (ns->deletionList.extract(n, t)) {
        }
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        TearDown();
        SetUp();
    }
}

TEST_F(Forming, ADeleteSentDrivesTheWaitingInsert)
{
    nameServer({1, 2});
    ns->insertionList.append(NodeId(4, 1));
    gNS.protocolInProgress = NS::kDeleteProtocol;
    gNS.outstandingBroadcast = NS::kDeleteBcast;
    // For a delete, being sent is enough to complete it, with no acknowledgement to wait for. Sent
    // therefore closes the protocol and goes straight on to the waiting insert of node 4.
    gNS.Sent(ns);
    EXPECT_EQ(NS::kInsertProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast);
}

TEST_F(Forming, SentOfABroadcastThatDoesNotCompleteChangesNothing)
{
    nameServer({1, 2});
    // These broadcasts are complete only with the outcome from their receivers. If Sent closed one
    // of them, the next protocol would start while answers to the first were still on their way.
    const std::pair<NS::ENsProtocol, NS::ENsBroadcast> cases[] = {
        {NS::kInsertProtocol, NS::kInsertPhase1Bcast}, {NS::kInsertProtocol, NS::kAbortBcast},
        {NS::kDieProtocol, NS::kDieBcast},             {NS::kTakeOverProtocol, NS::kTakeOverPhase1Bcast},
        {NS::kTakeOverProtocol, NS::kTakeOverPhase2Bcast},
    };
    for (const auto &[p, b] : cases) {
        gNS.protocolInProgress = p;
        gNS.outstandingBroadcast = b;
        gNS.Sent(ns);
        EXPECT_EQ(p, gNS.protocolInProgress) << b;
        EXPECT_EQ(b, gNS.outstandingBroadcast) << b;
    }
    gNS.protocolInProgress = NS::kNoProtocol;
    gNS.outstandingBroadcast = NS::kNoBcast;
}

TEST_F(Forming, AnAbortedFirstInsert)
{
    struct Case {
        const char *why;
        bool proclaimLatched; // before the phase's outcome
        bool nack;
        NS::ENsState end;
    };
    const Case cases[] = {
        {"a proclaim latched turns the acknowledgement into an abort: pending insert", true, false,
         NS::kPendingInsert},
        {"a NACK without a latch: uncertain, and so ascending again", false, true, NS::kAscend},
    };
    for (const Case &c : cases) {
        ascending();
        for (NodeNum n = 2; n <= 4; ++n)
            deliver(n, rx(grovel(1)));
        ASSERT_EQ(NS::kAscending, gNS.nsState);
        if (c.proclaimLatched) {
            // The latch is set by hand because a delivered proclaim would cancel the phase at
            // once, as the next test shows. This way the acknowledgement arrives with the latch
            // already set, which is the case wanted here.
            gNS.gotProclaimWhileAscending = 1;
            gNS.pendingNS = NodeId(0, 3);
            gNS.pendingNSdomainSize = 5;
        }
        if (c.nack)
            pbs_double::fire_nack(ns);
        else
            pbs_double::fire_ack(ns);
        EXPECT_EQ(NsMsg::kAbort, lastBroadcastWord()) << c.why;
        EXPECT_EQ(NS::kAbortBcast, gNS.outstandingBroadcast) << c.why;
        EXPECT_FALSE(gNS.gotProclaimWhileAscending) << c.why;
        if (c.proclaimLatched)
            gNS.gotProclaimWhileAscending = 1; // the latch the abort's outcome reads
        // The abort's own outcome decides the end state: with the latch set the daemon waits on
        // the pending name server. Without it, it returns to kUncertain and, still the lowest
        // node, passes on to kAscend.
        gNS.Ack(ns);
        EXPECT_EQ(c.end, gNS.nsState) << c.why;
        EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress) << c.why;
        EXPECT_EQ(1, count("pbs_reinit")) << c.why;
        TearDown();
        SetUp();
    }
}

TEST_F(Forming, AProclaimWhileTheFirstPhaseRunsCancelsIt)
{
    ascending();
    for (NodeNum n = 2; n <= 4; ++n)
        deliver(n, rx(grovel(1)));
    ASSERT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast);
    // A message from a node that is not up is dropped before its handler. Node 0 comes up only now
    // because the insert waits for a grovel from each up node, and an earlier node 0 would have
    // held it back.
    gNS.thePMNodeList->setNode(0);
    deliver(0, rx(proclaim(NodeId(0, 3), 8, 3)));
    EXPECT_TRUE(gNS.gotProclaimWhileAscending);
    EXPECT_EQ(NodeId(0, 3), gNS.pendingNS);
    EXPECT_EQ(1, count("pbs_cancel_broadcast"));
    EXPECT_EQ(NS::kAbortBcast, gNS.outstandingBroadcast);
    gNS.Ack(ns);
    EXPECT_EQ(NS::kPendingInsert, gNS.nsState);
    EXPECT_EQ(NodeId(0, 3), gNS.pendingNS);
}

TEST_F(Forming, AnAbortAtTheNameServerProclaimsAtOnceAndDrivesOn)
{
    nameServer({1, 2});
    ns->insertionList.append(NodeId(4, 1));
    gNS.DriveNextProtocol();
    ASSERT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast);
    // The layer keeps its broadcasts in the group's recovery cache, where the driving
    // finds the phase; the double keeps them in its records.
    ASSERT_EQ(nullptr, gNS.insertP1Container);
    for (const auto &call : pbs_double::calls())
        if (call.what == "pbs_broadcast")
            gNS.insertP1Container = call.container;
    ASSERT_NE(nullptr, gNS.insertP1Container);
    // The hold that TearDown gives back. Without it the double's reset could free the container
    // while gNS still points to it.
    gNS.insertP1Container->IncrementReferenceCount();
    ns->deletionList.append(4, kDeleteOnFailure); // the node the phase inserted failed
    ns->deletionList.append(3, kDeleteOnFailure);
    pbs_double::fire_nack(ns);
    ASSERT_EQ(NS::kAbortBcast, gNS.outstandingBroadcast);
    // The NACK only sends the abort and leaves the proclaim timer at its full interval. It is the
    // abort's acknowledgement that pulls the timer to 0 and drives the next protocol.
    EXPECT_EQ(kProclaimTime, dueIn(gNS.proclaimCallBack));
    gNS.Ack(ns);
    EXPECT_EQ(NS::kBecomeNS, gNS.nsState);
    EXPECT_EQ(0u, dueIn(gNS.proclaimCallBack));
    SequenceNum inc(SequenceNum::NaN);
    // Node 4 never got past the aborted phase, so there is nothing to delete. Node 3 had no part
    // in that phase, its entry stays, and it is what the driving takes up.
    EXPECT_FALSE(ns->deletionList.lookup(4, inc)) << "the aborted phase's node is off the deletion list";
    EXPECT_EQ(NS::kDeleteProtocol, gNS.protocolInProgress) << "node 3's delete is driven";
    NodeNum n;
    EDeleteType t;
    while (ns->deletionList.extract(n, t)) {
    }
    gNS.protocolInProgress = NS::kNoProtocol;
    gNS.outstandingBroadcast = NS::kNoBcast;
}

TEST_F(Forming, RecoveredOutOfPlaceOnlyTraces)
{
    gNS.nsState = NS::kRecoverAscend;
    gNS.pbsHasRecovered = 0;
    gNS.coronationTimerPopped = 0; // the coronation still runs: no takeover yet
    // Two calls in a row: the first finds the flag clear, sets it and traces the recovery, and the
    // second is the one out of place. Both must leave the daemon running, since no exit is
    // expected here.
    const std::string out = grsvtest::traced([] {
        gNS.Recovered();
        gNS.Recovered();
    });
    int n = 0;
    for (size_t at = out.find("pbsHasRecovered! "); at != std::string::npos; at = out.find("pbsHasRecovered! ", at + 1))
        ++n;
    EXPECT_EQ(1, n) << "the check runs once: " << out;
    EXPECT_NE(std::string::npos, out.find("Unexpected Recovered call.")) << out;
    EXPECT_TRUE(gNS.pbsHasRecovered);
    // SetUp does not reset this flag, so it is put back here; a test that ran later would
    // otherwise start as already recovered.
    gNS.pbsHasRecovered = 0;
    gNS.nsState = NS::kUncertain;
}

using FormingDeathTest = Forming;

// gtest runs suites whose name ends in DeathTest ahead of the others, and the alias gives this
// fixture such a name without a second class.
TEST_F(FormingDeathTest, TheDieBroadcastsOutcomeEndsTheNameServerWithTen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool nack : {false, true}) {
        // A refused die ends the daemon just as an acknowledged one does, so both outcomes expect
        // exit code 10. The trace says unknown because the die was queued by hand, without a
        // proclaim to name the better domain.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                nameServer({1, 2});
                gNS.queuedDieProtocol = 1;
                gNS.DriveNextProtocol();
                pbs_double::reset(); // the double's hold on the broadcast: no leak at the exit
                if (nack)
                    pbs_double::fire_nack(ns);
                else
                    pbs_double::fire_ack(ns);
            },
            ::testing::ExitedWithCode(10),
            "Got DieBcast Ack - we're outta here!(.|\n)*A better domain \\(unknown\\) has been discovered");
    }
}

TEST_F(FormingDeathTest, ANewerProclaimOfOurNameServerEndsAMemberWithFifteen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The group stands at number 17 and its own name server proclaims with 18. A name server
    // proclaims only to nodes outside its domain, so a member that hears the newer number
    // concludes it is no longer one and exits with 15.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            for (NodeNum n : {1, 2})
                ns->AddNode(n, 2);
            gNS.domainId = NodeId(2, 2);
            gNS.nsState = NS::kCertain;
            ns->highWaterMark = SequenceNum(17);
            deliver(2, rx(proclaim(NodeId(2, 2), 18, 2)));
        },
        ::testing::ExitedWithCode(15), "He must have deleted me");
}

} // namespace
