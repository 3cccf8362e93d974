// The takeover of a domain whose name server (node 1, domain 1.3) failed, over the
// broadcast layer's double on the settable clock: the candidate's way from the down event
// to the commit, a member's from the down event to certainty, and what each side does
// with a takeover message that does not fit (NACKed, ignored, dropped). Messages arrive
// through NS::Incoming as the wire brings them; the broadcast outcomes come through the
// meta-group layer as the double fires them. Expected values are worked out by hand from
// the list order of the meta group and the transition rules.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_tables.h>
#include <grsv_ns.h>
#include <grsv_ns_messages.h>
#include <grsv_recorder.h>
#include <grsv_topology_client.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

const DomainId kOld(1, 3);
constexpr uint16_t kInc = 3; // every other node's incarnation; this node's is 5

// A received message: head of domain d, group 0.1, byte 13 pbType, byte 14 mgType, then
// the payload bytes.
PBContainer *rx(DomainId d, uint8_t pbType, uint8_t mgType, const std::vector<uint8_t> &payload)
{
    PBContainer *c = ns_received(d, {0, 0, 1, 0, 1, 0, 0, 0, 0x80 | kResponseRequired, pbType, mgType, 10}, payload);
    EXPECT_NE(nullptr, c);
    return c;
}

template <typename T> std::vector<uint8_t> bytes(const T &body)
{
    return ns_bytes(body);
}

PBContainer *phase1(DomainId d, NodeId sender, NodeId newDomain)
{
    NsTakeOverPhase1Msg m{};
    m.nsMsgType = NsMsg::kTakeOverPhase1;
    m.sender = {sender.nodeNum, sender.nodeIncarnation.GetValue()};
    m.newDomainId = {newDomain.nodeNum, newDomain.nodeIncarnation.GetValue()};
    return rx(d, kSupplicantBroadcast, 0, bytes(m));
}

// nsGroup's delete with header byte 9: leader, count, the nodes (u16 each).
PBContainer *phase2(DomainId d, uint16_t leader, std::vector<uint16_t> gone)
{
    std::vector<uint8_t> p;
    auto put = [&](uint16_t w) {
        p.push_back(static_cast<uint8_t>(w));
        p.push_back(static_cast<uint8_t>(w >> 8));
    };
    put(leader);
    put(static_cast<uint16_t>(gone.size()));
    for (uint16_t n : gone)
        put(n);
    return rx(d, kMetagroupBroadcast, MGLayer::kTakeOverBcastP2, p);
}

PBContainer *groupDelete(DomainId d, uint16_t leader, std::vector<uint16_t> gone)
{
    PBContainer *c = phase2(d, leader, gone);
    c->message->mgMessageHeader = MGLayer::kDeleteBcast;
    return c;
}

PBContainer *commit(DomainId d)
{
    NsTakeOverCommitMsg m{};
    m.nsMsgType = NsMsg::kTakeOverCommit;
    return rx(d, kSupplicantBroadcast, 0, bytes(m));
}

PBContainer *abortOf(DomainId d, uint32_t type)
{
    NsAbortMsg m{};
    m.nsMsgType = NsMsg::kAbort;
    m.broadcastType = type;
    return rx(d, kSupplicantBroadcast, 0, bytes(m));
}

PMNodeList nodes(std::initializer_list<uint16_t> list)
{
    PMNodeList l(kMAX_NODES);
    for (uint16_t n : list)
        l.setNode(n);
    return l;
}

unsigned long dueIn(NsTimer *t)
{
    return t->DueTime().sec - grsv_current_time().sec;
}

class TakeOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::string dir = [] {
            char tmpl[] = "/tmp/nstakeover-XXXXXX";
            return std::string(mkdtemp(tmpl));
        }();
        dir_ = dir;
        unlink((dir_ + "/mark").c_str());
        grsvtest::fixed_time(0x61F);
        setenv("QGSD_MARKFILE", (dir_ + "/mark").c_str(), 1);
        set_tpsv_node_membership_stable(1);
        forget();
    }
    void TearDown() override { clear(); }

    void clear()
    {
        ns_restart();
        forget();
    }
    void forget()
    {
        grsv_recorded_calls().clear();
        pbs_double::reset();
    }

    // This daemon (node me, incarnation 5) a member of domain 1.3 in kCertain: nodes 1 to
    // n in nsGroup in that order, all up.
    void certain(uint16_t me, uint16_t n)
    {
        gMyNodeId = NodeId(me, SequenceNum(5));
        gNS.NewNumberOfConfiguredNodes(n);
        gNS.Init();
        for (uint16_t i = 1; i <= n; ++i) {
            gNS.nsGroup->AddNode(i, SequenceNum(i == me ? 5 : kInc));
            gNS.thePMNodeList->setNode(i);
        }
        gNS.lowestNumberedNode = 1;
        gNS.lowestNumberedDomainNode = 1;
        gNS.domainId = kOld;
        gNS.nsState = NS::kCertain;
        gNS.noNS = 0;
        gNS.nsGroup->MGData.justCreated = 0;
        gNS.firstCertainStateTime = new TimeClass(grsv_current_time());
        delete gNS.uncertainTimer;
        forget();
    }
    void event(EPMEvents kind, std::initializer_list<uint16_t> list)
    {
        PMNodeList l = nodes(list);
        gNS.PMEvents(l, kind);
    }
    void deliver(NodeNum source, PBContainer *c)
    {
        gNS.Incoming(source, c);
        c->DecrementReferenceCount();
    }
    // Runs the timers due now (a delay of 0 included).
    static void runDue()
    {
        DelayedJob *next = DelayedJob::highPriorityQueue().min();
        if (next != nullptr && next->DueTime().sec <= grsv_current_time().sec)
            DelayedJob::dispatchAll();
    }
    static MGNodeInfo *entry(uint16_t n) { return MGGroupsInNode::lookup(kNsGroupNum, n, kDontOmitFailedNodes); }
    static int count(const std::string &what)
    {
        int k = 0;
        for (const auto &call : pbs_double::calls())
            k += call.what == what;
        return k;
    }
    static std::vector<int> nacks(int node = -1)
    {
        std::vector<int> r;
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_NACK_this" && (node < 0 || call.node == node))
                r.push_back(call.flag);
        return r;
    }
    // The last broadcast's container and ack flag.
    static const pbs_double::Call *lastBroadcast()
    {
        const pbs_double::Call *last = nullptr;
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_broadcast")
                last = &call;
        return last;
    }
    static uint32_t wordOf(const pbs_double::Call *call)
    {
        uint32_t w = 0;
        memcpy(&w, call->container->PayloadAddr(), sizeof w);
        return w;
    }
    // A meta group whose lookup the old name server never answered, made without a kind of
    // lookup: the lookups' reissue can only trace it ("gw:no lookup to make").
    static MGGroup *waitingGroup()
    {
        auto *w = new MGGroup("gw", 9);
        w->MGData.outstandingLookup = 1;
        return w;
    }
    static bool reissued(const std::string &traced)
    {
        return traced.find("gw:no lookup to make") != std::string::npos;
    }
    static bool recorded(const std::string &what)
    {
        const auto &c = grsv_recorded_calls();
        return std::find(c.begin(), c.end(), what) != c.end();
    }
    std::string mark() const
    {
        std::ifstream in(dir_ + "/mark");
        std::string line;
        std::getline(in, line);
        return line;
    }

    // Node me in kKowtow of a domain of n whose name server 1 failed: theCP is node 2.
    void kowtow(uint16_t me, uint16_t n)
    {
        certain(me, n);
        event(gkDOWN, {1});
        ASSERT_EQ(NS::kKowtow, gNS.nsState);
        ASSERT_EQ(2, gNS.theCP);
        forget();
    }
    // Node me in kTakeOver of node 2's takeover.
    void takeOver(uint16_t me, uint16_t n)
    {
        kowtow(me, n);
        deliver(2, phase1(kOld, NodeId(2, kInc), NodeId(2, kInc)));
        ASSERT_EQ(NS::kTakeOver, gNS.nsState);
        forget();
    }

    std::string dir_;
};

// ---- the candidate -----------------------------------------------------------------------------

TEST_F(TakeOver, TheNextNodeTakesOverAndCommitsOnceEveryDumpIsIn)
{
    certain(2, 3);
    event(gkDOWN, {1});
    // Node 2 follows the failed name server in the list: it is theCP.
    ASSERT_EQ(NS::kRecoverAscend, gNS.nsState);
    EXPECT_EQ(2, gNS.theCP);
    EXPECT_EQ(1, gNS.theOldNS);
    EXPECT_TRUE(gNS.inRecovery);
    EXPECT_TRUE(gNS.noNS);
    EXPECT_EQ(kPresumedDown, entry(1)->nodeStatus);
    EXPECT_EQ("2 5 ", mark().substr(0, 4)) << "recover-ascend in the mark file";
    ASSERT_NE(nullptr, gNS.coronationTimer);
    EXPECT_EQ(0u, dueIn(gNS.coronationTimer)) << "three configured nodes: no coronation delay";

    // The coronation alone is not enough: the broadcast layer has not recovered nsGroup.
    runDue();
    EXPECT_TRUE(gNS.coronationTimerPopped);
    EXPECT_EQ(NS::kRecoverAscend, gNS.nsState);
    EXPECT_EQ(0, count("pbs_broadcast"));

    gNS.Recovered(); // what the meta groups' MGRecovered hands on for nsGroup
    ASSERT_EQ(NS::kRecoverAscending, gNS.nsState);
    const pbs_double::Call *p1 = lastBroadcast();
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(kNackableBroadcast, p1->flag);
    EXPECT_EQ(NsMsg::kTakeOverPhase1, wordOf(p1));
    NsTakeOverPhase1Msg m;
    memcpy(&m, p1->container->PayloadAddr(), sizeof m);
    EXPECT_EQ(2, m.sender.num);
    EXPECT_EQ(5, m.sender.inc);
    EXPECT_EQ(2, m.newDomainId.num);
    EXPECT_EQ(NS::kTakeOverProtocol, gNS.protocolInProgress);
    EXPECT_EQ(kOld, gNS.domainId) << "phase 1 travels in the old domain";

    // A group of this daemon's own: the one dump the new name server does not receive.
    auto *g1 = new MGGroup("g1", 6);
    g1->currentGroupToken.groupIncarnation = 2;
    g1->highWaterMark = 9;
    forget();
    pbs_double::fire_ack(gNS.nsGroup);
    ASSERT_EQ(NS::kBecomeNS, gNS.nsState);
    NsGroup *record = gNsAnchor.Locate("g1");
    ASSERT_NE(nullptr, record) << "its own groups are in the group-id table";
    EXPECT_EQ(6, record->groupId.groupNum);
    EXPECT_TRUE(record->theIPS.In(2));
    delete g1;
    ns_clear_groups();
    EXPECT_EQ(gMyNodeId, gNS.domainId);
    EXPECT_EQ(kOld, gNS.theOldDomainId);
    EXPECT_TRUE(gNS.noNS) << "requests wait for the commit";
    EXPECT_EQ(2, gNS.neededDumpStateMessages) << "nodes 2 and 3";
    EXPECT_EQ(1, gNS.gottenDumpStateMessages) << "its own";
    EXPECT_EQ(nullptr, entry(1)) << "the failed name server left the list";
    const pbs_double::Call *p2 = lastBroadcast();
    ASSERT_NE(nullptr, p2);
    EXPECT_EQ(kResponseRequired, p2->flag);
    EXPECT_EQ(MGLayer::kTakeOverBcastP2, p2->container->message->mgMessageHeader);
    MGDeleteView v{};
    ASSERT_TRUE(MGReadDelete(p2->container, v));
    EXPECT_EQ(2, v.leader);
    ASSERT_EQ(1, v.n);
    EXPECT_EQ(1, v.node(0));
    EXPECT_EQ(NS::kTakeOverPhase2Bcast, gNS.outstandingBroadcast);

    pbs_double::fire_ack(gNS.nsGroup);
    EXPECT_TRUE(gNS.gotTakeOverPhase2Ack);
    EXPECT_EQ(NS::kTakeOverPhase2Bcast, gNS.outstandingBroadcast) << "node 3's dump is missing";

    // Node 3's dump (its handler counts it and asks again).
    ++gNS.gottenDumpStateMessages;
    MGGroup *waiting = waitingGroup();
    const std::string committing = grsvtest::traced([] { gNS.CommitTakeOverIfReady(); });
    delete waiting;
    EXPECT_EQ(NS::kTakeOverCommitBcast, gNS.outstandingBroadcast);
    const pbs_double::Call *c = lastBroadcast();
    EXPECT_EQ(kNoAck, c->flag);
    EXPECT_EQ(NsMsg::kTakeOverCommit, wordOf(c));
    EXPECT_FALSE(gNS.noNS);
    EXPECT_TRUE(reissued(committing)) << committing;
    pbs_double::fire_sent(gNS.nsGroup);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast);
    EXPECT_EQ(1, count("pbs_cleanup_domain_IDs"));
}

TEST_F(TakeOver, AMemberFailingBeforeItsDumpIsNoLongerWaitedFor)
{
    certain(2, 4);
    event(gkDOWN, {1});
    runDue();
    gNS.Recovered(); // what the meta groups' MGRecovered hands on for nsGroup
    pbs_double::fire_ack(gNS.nsGroup);
    ASSERT_EQ(NS::kBecomeNS, gNS.nsState);
    ASSERT_EQ(3, gNS.neededDumpStateMessages);
    pbs_double::fire_ack(gNS.nsGroup); // phase 2 acknowledged
    ++gNS.gottenDumpStateMessages;     // node 3's dump
    gNS.CommitTakeOverIfReady();
    ASSERT_EQ(NS::kTakeOverPhase2Bcast, gNS.outstandingBroadcast) << "node 4's dump is missing";

    forget();
    event(gkDOWN, {4});
    EXPECT_EQ(2, gNS.neededDumpStateMessages);
    EXPECT_EQ(NS::kTakeOverCommitBcast, gNS.outstandingBroadcast) << "the commit went out";
    EXPECT_EQ(NsMsg::kTakeOverCommit, wordOf(lastBroadcast()));
    EXPECT_EQ(nullptr, entry(4));
    SequenceNum inc(SequenceNum::NaN);
    EXPECT_TRUE(gNS.nsGroup->deletionList.lookup(4, inc)) << "listed for the next delete";
}

TEST_F(TakeOver, AQueuedDieLetsTheCommitOutAndServesNothing)
{
    certain(2, 3);
    event(gkDOWN, {1});
    runDue();
    gNS.Recovered();
    pbs_double::fire_ack(gNS.nsGroup); // phase 1
    pbs_double::fire_ack(gNS.nsGroup); // phase 2
    ASSERT_EQ(NS::kBecomeNS, gNS.nsState);
    forget();
    gNS.queuedDieProtocol = 1;
    ++gNS.gottenDumpStateMessages;
    MGGroup *waiting = waitingGroup();
    const std::string committing = grsvtest::traced([] { gNS.CommitTakeOverIfReady(); });
    delete waiting;
    EXPECT_EQ(NS::kTakeOverCommitBcast, gNS.outstandingBroadcast);
    EXPECT_TRUE(gNS.noNS) << "the domain dissolves: nothing queued is served";
    EXPECT_FALSE(reissued(committing)) << committing;
    gNS.queuedDieProtocol = 0;
}

TEST_F(TakeOver, ARefusedPhase1IsAbortedAndBothSequenceNumbersTakenBack)
{
    certain(2, 3);
    event(gkDOWN, {1});
    runDue();
    gNS.Recovered(); // what the meta groups' MGRecovered hands on for nsGroup
    ASSERT_EQ(NS::kRecoverAscending, gNS.nsState);
    forget();
    pbs_double::fire_nack(gNS.nsGroup);
    ASSERT_EQ(NS::kAbortBcast, gNS.outstandingBroadcast);
    const pbs_double::Call *a = lastBroadcast();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(kAckRequired, a->flag);
    NsAbortMsg m;
    memcpy(&m, a->container->PayloadAddr(), sizeof m);
    EXPECT_EQ(NsMsg::kAbort, m.nsMsgType);
    EXPECT_EQ(NsMsg::kTakeOverPhase1, m.broadcastType);

    forget();
    pbs_double::fire_ack(gNS.nsGroup);
    EXPECT_EQ(2, count("pbs_unget")) << "the phase 1 and the abort";
    EXPECT_EQ(1, count("pbs_recovered__NOT"));
    // A new selection names this node again, which waits for the layer once more.
    EXPECT_EQ(NS::kRecoverAscend, gNS.nsState);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
}

TEST_F(TakeOver, ForeignPhase1WhileFormingIsNackedAsAPotato)
{
    certain(2, 3);
    gNS.nsState = NS::kAscending;
    gNS.domainId = gMyNodeId;
    deliver(3, phase1(NodeId(3, kInc), NodeId(3, kInc), NodeId(3, kInc)));
    EXPECT_EQ(std::vector<int>{kPBImAPotatoe}, nacks(3));
    EXPECT_EQ(NS::kAscending, gNS.nsState);
    gNS.nsState = NS::kCertain;
    gNS.domainId = kOld;
}

// ---- a member ----------------------------------------------------------------------------------

TEST_F(TakeOver, AMemberKowtowsTakesOverAndIsCertainAgain)
{
    certain(3, 3);
    event(gkDOWN, {1});
    ASSERT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_EQ(2, gNS.theCP);

    forget();
    const NodeId cp(2, kInc);
    deliver(2, phase1(kOld, cp, cp));
    ASSERT_EQ(NS::kTakeOver, gNS.nsState);
    EXPECT_EQ(cp, gNS.pendingNS);
    EXPECT_EQ(NS::kTakeOverProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kTakeOverPhase1Bcast, gNS.outstandingBroadcast);
    EXPECT_EQ(1, count("pbs_new_domain_ID"));
    EXPECT_TRUE(nacks().empty());
    ASSERT_NE(nullptr, gNS.insertingTimer);
    EXPECT_EQ(kTakeOverTime, dueIn(gNS.insertingTimer));

    forget();
    // A meta group of the old domain moves to the new one with the phase.
    auto *moving = new MGGroup("gm", 8);
    moving->currentDomainId = kOld;
    deliver(2, phase2(cp, 2, {1}));
    EXPECT_EQ(cp, moving->currentDomainId);
    delete moving;
    ASSERT_EQ(NS::kCertain, gNS.nsState);
    EXPECT_EQ(cp, gNS.domainId);
    EXPECT_EQ(kOld, gNS.theOldDomainId);
    EXPECT_EQ(NS::kTakeOverPhase2Bcast, gNS.outstandingBroadcast);
    EXPECT_EQ(1, count("pbs_submit")) << "the dump to the new name server";
    EXPECT_EQ(1, count("pbs_recovered"));
    EXPECT_EQ(nullptr, gNS.insertingTimer) << "leaving kTakeOver ends its wait";
    EXPECT_TRUE(gNS.pendingNS.nodeIncarnation.isAbsent());
    EXPECT_TRUE(gNS.noNS) << "until the commit";

    forget();
    deliver(2, commit(kOld));
    EXPECT_EQ(NS::kTakeOverPhase2Bcast, gNS.outstandingBroadcast) << "a commit of the old domain is dropped";
    MGGroup *waiting = waitingGroup();
    const std::string committed = grsvtest::traced([&] { deliver(2, commit(cp)); });
    delete waiting;
    EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_FALSE(gNS.noNS);
    EXPECT_TRUE(reissued(committed)) << committed;
    EXPECT_EQ(1, count("pbs_cleanup_domain_IDs"));
}

TEST_F(TakeOver, Phase1ByHowItCame)
{
    struct Case {
        const char *why;
        NodeNum source;
        NodeId sender, newDomain;
        DomainId domain;
        std::vector<int> nacks; // to the sender's node
        NS::ENsState end;
    };
    const NodeId cp(2, kInc), three(3, kInc), me(4, 5);
    const Case cases[] = {
        {"relayed by a third node", 3, cp, cp, kOld, {}, NS::kTakeOver},
        {"sent directly by a node other than theCP", 3, three, three, kOld, {kPBUnknownDomain}, NS::kKowtow},
        {"a new domain other than theCP's, relayed", 2, three, three, kOld, {kPBUnknownDomain}, NS::kKowtow},
        {"theCP's node with another incarnation", 2, NodeId(2, 9), NodeId(2, 9), kOld, {kPBUnknownDomain},
         NS::kKowtow},
        {"another domain", 2, cp, cp, DomainId(7, 1), {kPBUnknownDomain}, NS::kKowtow},
        {"this node's own, relayed back: never NACKed", 3, me, me, kOld, {}, NS::kKowtow},
    };
    // A sender that is no up node (past the node range here) is not answered: the relay is.
    {
        kowtow(4, 4);
        deliver(3, phase1(kOld, NodeId(60000, 1), NodeId(60000, 1)));
        EXPECT_EQ(std::vector<int>{kPBUnknownDomain}, nacks(3));
        EXPECT_EQ(NS::kKowtow, gNS.nsState);
        clear();
    }
    for (const Case &c : cases) {
        kowtow(4, 4);
        const std::string out =
            grsvtest::traced([&] { deliver(c.source, phase1(c.domain, c.sender, c.newDomain)); });
        EXPECT_EQ(c.nacks, nacks(c.sender.nodeNum)) << c.why;
        EXPECT_EQ(c.nacks.size(), nacks().size()) << c.why;
        EXPECT_EQ(c.end, gNS.nsState) << c.why;
        if (c.sender == me) {
            EXPECT_NE(std::string::npos, out.find("Not so fast!  You're not going to get me to NACK myself!"))
                << out;
        }
        clear();
    }
}

TEST_F(TakeOver, APhase1WhileTheCandidateIsPingedIsIgnored)
{
    kowtow(4, 4);
    entry(2)->nodeStatus = kUnDown;
    gNS.unDownNodeCount = 1;
    deliver(2, phase1(kOld, NodeId(2, kInc), NodeId(2, kInc)));
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_TRUE(nacks().empty());
    // The pinged count out of step with it is not this recovery's phase 1.
    gNS.unDownNodeCount = 2;
    deliver(2, phase1(kOld, NodeId(2, kInc), NodeId(2, kInc)));
    EXPECT_EQ(std::vector<int>{kPBUnknownDomain}, nacks(2));
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    gNS.unDownNodeCount = 1;
}

TEST_F(TakeOver, APhase2RelayedRecoversAgainWithoutADump)
{
    takeOver(4, 4);
    // The new name server's node is gone; its phase 2 reaches us through node 3.
    gNS.thePMNodeList->resetNode(2);
    // (The apply of the delete is the meta groups'; what it leaves, by hand: no node 1.)
    gNS.nsGroup->nodeInfoList.remove(entry(1), gkFALSE);
    deliver(3, phase2(NodeId(2, kInc), 2, {1}));
    EXPECT_EQ(0, count("pbs_submit")) << "no dump";
    EXPECT_EQ(NodeId(2, kInc), gNS.domainId);
    // A new recovery from the failed new name server: node 3 is next.
    EXPECT_EQ(2, gNS.theOldNS);
    EXPECT_EQ(3, gNS.theCP);
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_TRUE(gNS.inRecovery);
}

TEST_F(TakeOver, Phase2ThatDoesNotFitIsDropped)
{
    struct Case {
        const char *why;
        NodeNum source;
        DomainId domain;
        uint16_t leader;
        std::vector<uint16_t> gone;
    };
    const Case cases[] = {
        {"of the old domain", 2, kOld, 2, {1}},
        {"led by a node other than the new name server", 3, NodeId(2, kInc), 3, {1}},
        {"relayed, deleting this node", 3, NodeId(2, kInc), 2, {1, 4}},
    };
    for (const Case &c : cases) {
        takeOver(4, 4);
        deliver(c.source, phase2(c.domain, c.leader, c.gone));
        EXPECT_EQ(NS::kTakeOver, gNS.nsState) << c.why;
        EXPECT_EQ(kOld, gNS.domainId) << c.why;
        EXPECT_TRUE(grsv_recorded_calls().empty()) << c.why;
        clear();
    }
}

TEST_F(TakeOver, AbortsByTypeAndState)
{
    struct Case {
        const char *why;
        NS::ENsState state;
        NS::ENsProtocol protocol;
        uint32_t type;
        NS::ENsState end;
        int ungets;
        std::vector<int> nacks;
    };
    const Case cases[] = {
        {"an insert abort in kCertain undoes the phase 1", NS::kCertain, NS::kInsertProtocol, NsMsg::kInsertPhase1,
         NS::kCertain, 0, {}},
        {"a takeover abort in kTakeOver: a new selection", NS::kTakeOver, NS::kTakeOverProtocol,
         NsMsg::kTakeOverPhase1, NS::kKowtow, 2, {}},
        {"a takeover abort in kCertain", NS::kCertain, NS::kNoProtocol, NsMsg::kTakeOverPhase1, NS::kCertain, 0,
         {kPBUnknownDomain}},
        {"an insert abort with no insert running", NS::kCertain, NS::kNoProtocol, NsMsg::kInsertPhase1, NS::kCertain,
         0, {kPBUnknownDomain}},
    };
    for (const Case &c : cases) {
        if (c.state == NS::kTakeOver) {
            takeOver(4, 4);
        } else {
            certain(4, 4);
            gNS.protocolInProgress = c.protocol;
            gNS.outstandingBroadcast = c.protocol == NS::kInsertProtocol ? NS::kInsertPhase1Bcast : NS::kNoBcast;
            // An accepted insert of node 5 (down at the time).
            MGNodeInfo *e = gNS.nsGroup->AddNode(5, SequenceNum(1));
            e->removeOnAbort = 1;
        }
        deliver(2, abortOf(kOld, c.type));
        EXPECT_EQ(c.end, gNS.nsState) << c.why;
        EXPECT_EQ(c.ungets, count("pbs_unget")) << c.why;
        EXPECT_EQ(c.nacks, nacks(2)) << c.why;
        if (c.protocol == NS::kInsertProtocol) {
            EXPECT_EQ(nullptr, entry(5)) << c.why;
            EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress) << c.why;
            EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast) << c.why;
        }
        if (c.state == NS::kTakeOver) {
            EXPECT_EQ(2, gNS.theCP) << "node 2 is still up, and first again: " << c.why;
        }
        clear();
    }
}

TEST_F(TakeOver, AnInsertAbortWhileBeingInsertedStartsOver)
{
    certain(4, 4);
    gNS.nsState = NS::kInserting;
    gNS.noNS = 1;
    new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
    new NsTimer(NsTimer::kInserting, kPeonInsertingTime, 0);
    gNS.protocolInProgress = NS::kInsertProtocol;
    gNS.outstandingBroadcast = NS::kInsertPhase1Bcast;
    deliver(1, abortOf(kOld, NsMsg::kInsertPhase1));
    EXPECT_EQ(NS::kGrovel, gNS.nsState) << "through kUncertain, node 1 being the lowest";
    EXPECT_EQ(1, count("pbs_reinit"));
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
}

TEST_F(TakeOver, ACandidateDeletedFromTheMetaGroupIsSelectedAgain)
{
    kowtow(4, 4);
    // The delete of node 2 as the meta groups apply it: its entry goes (by hand here);
    // node 3 then leads the group and sends it.
    gNS.nsGroup->nodeInfoList.remove(entry(2), gkFALSE);
    deliver(3, groupDelete(kOld, 3, {2}));
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_EQ(3, gNS.theCP);
    EXPECT_TRUE(nacks().empty());
}

TEST_F(TakeOver, ANodeCutOffAndBackRecoversWithoutAnAssertion)
{
    // Node 3 of a formed domain loses everyone, then they return.
    certain(3, 4);
    event(gkDOWN, {1, 2, 4});
    ASSERT_EQ(NS::kRecoverAscend, gNS.nsState) << "alone, it is its own candidate";
    EXPECT_EQ(3, gNS.theCP);
    event(gkUP, {1, 2, 4});
    // Node 1 comes before it in the list: it is pinged as the better candidate.
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_EQ(1, gNS.theCP);
    EXPECT_EQ(kUnDown, entry(1)->nodeStatus);
    EXPECT_EQ(1, gNS.unDownNodeCount);
    EXPECT_EQ("2 0 ", mark().substr(0, 4));
    // The old name server answers: the domain is back as it was.
    gNS.NodeIsQuelm(gNS.nsGroup, entry(1));
    EXPECT_EQ(NS::kCertain, gNS.nsState);
    EXPECT_FALSE(gNS.inRecovery);
    EXPECT_EQ(kOld, gNS.domainId);
}

using TakeOverDeathTest = TakeOver;

TEST_F(TakeOverDeathTest, APhase2FromTheNewNameServerDeletingThisNodeExitsWith14)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1); // the trace onto standard error, which the death test reads
            takeOver(4, 4);
            deliver(2, phase2(NodeId(2, kInc), 2, {1, 4}));
        },
        ::testing::ExitedWithCode(14), "NSMG TOP2 message deleted me!");
}

} // namespace
