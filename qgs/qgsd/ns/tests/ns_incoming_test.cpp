// NS::Incoming over the broadcast layer's double: the name server's own meta group's
// insert phase 1, commit and delete as this daemon (node 2, incarnation 5) receives them
// from the name server of domain 1.3 (node 1), in the states where each is wanted and
// where it is refused (a table of NACK reasons), the messages dropped before any handler,
// and the delete that ends the daemon.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_ns.h>
#include <grsv_ns_messages.h>
#include <grsv_recorder.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

// A received message: head of domain d, group 0.1, little-endian, byte 13 pbType, byte 14
// mgType, byte 15 level, then the u16 words.
PBContainer *rx(DomainId d, uint8_t pbType, uint8_t mgType, const std::vector<uint16_t> &words, uint8_t level = 10)
{
    std::vector<uint8_t> m = {static_cast<uint8_t>(d.nodeNum), static_cast<uint8_t>(d.nodeNum >> 8),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue()),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue() >> 8), 0, 0, 1, 0, 1, 0, 0, 0,
                              0x80 | kResponseRequired, pbType, mgType, level};
    for (uint16_t w : words) {
        m.push_back(static_cast<uint8_t>(w));
        m.push_back(static_cast<uint8_t>(w >> 8));
    }
    auto *c = new PBContainer(static_cast<unsigned>(m.size() - kPBHeaderLength));
    memcpy(c->message, m.data(), m.size());
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(m.size())));
    return c;
}

const DomainId kDomain(1, 3);

// Insert phase 1 of group 0: members, new nodes, their incarnations.
std::vector<uint16_t> p1(std::vector<uint16_t> old, std::vector<uint16_t> added, std::vector<uint16_t> incs)
{
    std::vector<uint16_t> w = {static_cast<uint16_t>(old.size()), static_cast<uint16_t>(added.size())};
    w.insert(w.end(), old.begin(), old.end());
    w.insert(w.end(), added.begin(), added.end());
    w.insert(w.end(), incs.begin(), incs.end());
    return w;
}

class Incoming : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        // Certainty is written into the mark file: one of the test's own.
        static char dir[] = "/tmp/ns_incoming_XXXXXX";
        if (getenv("QGSD_MARKFILE") == nullptr && mkdtemp(dir) != nullptr)
            setenv("QGSD_MARKFILE", (std::string(dir) + "/mark").c_str(), 1);
        gMyNodeId = NodeId(2, 5);
        // What NS::Init would have stamped (the state machine reads them).
        for (TimeClass **t : {&gNS.stateTransitionTime, &gNS.nsInitTime, &gNS.processStartTime})
            if (*t == nullptr)
                *t = new TimeClass(grsv_current_time());
        // Armed by NS::Init, deleted on the way to certainty.
        new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
        ns = new MGGroup("ZtheNameServerXY", kNsGroupNum);
        ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
        gNS.nsGroup = ns;
        gNS.thePMNodeList->resetAllNodes();
        for (NodeNum n = 1; n <= 3; ++n)
            gNS.thePMNodeList->setNode(n);
        gNS.lowestNumberedNode = 1;
        gNS.lowestNumberedDomainNode = 1;
        gNS.domainId = DomainId();
        gNS.pendingNS = DomainId();
        gNS.nsState = NS::kGrovel;
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        gNS.unsure = 0;
        gNS.unDownNodeCount = 0;
        pbs_double::reset();
        grsv_recorded_calls().clear();
    }
    void TearDown() override
    {
        ns_delete_timers();
        pbs_double::reset();
        gNS.nsGroup = nullptr;
        delete ns;
        DelayedJob::dispatchAll();
    }
    void deliver(NodeNum source, PBContainer *c)
    {
        gNS.Incoming(source, c);
        c->DecrementReferenceCount();
    }
    // The reasons of the NACKs the double recorded, in order.
    static std::vector<int> nacks()
    {
        std::vector<int> r;
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_NACK_this")
                r.push_back(call.flag);
        return r;
    }
    static bool called(const std::string &what)
    {
        for (const auto &call : pbs_double::calls())
            if (call.what == what)
                return true;
        return false;
    }
    // An established domain 1.3 of nodes 1 (the name server), 2 and 3, in state s.
    void member(NS::ENsState s)
    {
        for (NodeNum n = 1; n <= 3; ++n)
            ns->AddNode(n, n == 2 ? 5 : 1);
        ns->MGData.justCreated = 0;
        gNS.domainId = kDomain;
        gNS.nsState = s;
    }
    MGGroup *ns = nullptr;
};

TEST_F(Incoming, APhaseFromTheLowestNodeInsertsThisDaemonAndItsCommitMakesItCertain)
{
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({1}, {2}, {5}), 8));
    EXPECT_EQ(NS::kInserting, gNS.nsState);
    EXPECT_EQ(kDomain, gNS.domainId);
    EXPECT_EQ(NS::kInsertProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast);
    EXPECT_TRUE(called("pbs_join_domain"));
    EXPECT_EQ(std::vector<int>{}, nacks());
    EXPECT_EQ(CodeLevel::kFelmar, gCodeLevel.GetCodeLevel()) << "the sender's level adopted";
    MGNodeInfo *mine = MGGroupsInNode::lookup(kNsGroupNum, 2, kOmitFailedNodes);
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(1u, mine->newDomainNode);

    // A second phase before the commit is no phase kInserting takes: refused as from a
    // domain this node is listed in while it proclaims; the first stays in progress.
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({1, 2}, {3}, {1})));
    EXPECT_EQ(NS::kInserting, gNS.nsState);
    EXPECT_EQ(NS::kInsertProtocol, gNS.protocolInProgress);
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(kNsGroupNum, 3, kDontOmitFailedNodes));
    EXPECT_EQ(std::vector<int>{kPBImAPotatoe}, nacks());

    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertCommit, {}));
    EXPECT_EQ(NS::kCertain, gNS.nsState);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast);
    for (NodeNum n : {1, 2}) {
        MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, n, kOmitFailedNodes);
        ASSERT_NE(nullptr, e) << n;
        EXPECT_EQ(0u, e->newDomainNode) << n;
    }
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
}

TEST_F(Incoming, AnUnwantedPhaseIsRefusedWithTheReasonOfItsCase)
{
    struct Case {
        const char *what;
        NS::ENsState state;
        NodeNum source;
        DomainId domain;
        std::vector<uint16_t> old;
        uint16_t incarnation;
        int reason;
    } cases[] = {
        {"another incarnation of this node", NS::kGrovel, 1, kDomain, {1}, 4, kPBNameServerNack},
        {"not from the lowest node", NS::kGrovel, 3, DomainId(3, 1), {3}, 5, kPBNameServerNack},
        {"uncertain", NS::kUncertain, 1, kDomain, {1}, 5, kPBNameServerNack},
        {"an unknown domain listing this node, proclaiming", NS::kAscending, 3, DomainId(3, 1), {3, 2}, 5,
         kPBImAPotatoe},
        {"an unknown domain listing this node, certain", NS::kCertain, 3, DomainId(3, 1), {3, 2}, 5,
         kPBUnknownDomain},
        {"pending another name server", NS::kPendingInsert, 1, kDomain, {1}, 5, kPBNameServerNack},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        gNS.nsState = k.state;
        gNS.pendingNS = DomainId(4, 4);
        deliver(k.source, rx(k.domain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1(k.old, {2}, {k.incarnation})));
        EXPECT_EQ(std::vector<int>{k.reason}, nacks());
        EXPECT_EQ(k.state, gNS.nsState);
        EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
        TearDown();
        SetUp();
    }
}

TEST_F(Incoming, WhatFailsTheChecksOrComesFromADownNodeIsDroppedUnanswered)
{
    const unsigned long dropped = NsDroppedCount();
    // byte 15 = 200: no level from the wire reaches SetCodeLevel
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({1}, {2}, {5}), 200));
    // a proclaim of 40 bytes
    std::vector<uint16_t> proclaim(20, 0);
    proclaim[0] = NsMsg::kProclaim;
    deliver(1, rx(kDomain, kSupplicantMessage, 0, proclaim));
    // the type word 79
    deliver(1, rx(kDomain, kSupplicantMessage, 0, {79, 0, 0, 0, 0, 0}));
    // a phase without the incarnations group 0 carries
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {1, 1, 1, 2}));
    EXPECT_EQ(4u, NsDroppedCount() - dropped);
    // from node 4, which the membership does not report up: not even checked
    deliver(4, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({4}, {2}, {5}), 200));
    EXPECT_EQ(4u, NsDroppedCount() - dropped);
    // while dying: ignored too
    gNS.protocolInProgress = NS::kDieProtocol;
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({1}, {2}, {5})));
    gNS.protocolInProgress = NS::kNoProtocol;
    EXPECT_EQ(NS::kGrovel, gNS.nsState);
    EXPECT_TRUE(pbs_double::calls().empty());
    // a my-leader-is naming the name server reaches its handler: latched
    deliver(3, rx(kDomain, kSupplicantMessage, 0, {NsMsg::kMyLeaderIs, 0, 1, 3, 9, 7, 0, 0}));
    EXPECT_EQ(NS::kPendingInsert, gNS.nsState);
    EXPECT_EQ(kDomain, gNS.pendingNS);
}

TEST_F(Incoming, ASecondPhaseWhileOneIsInProgressIsIgnored)
{
    member(NS::kCertain);
    gNS.protocolInProgress = NS::kInsertProtocol;
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertBcastP1, p1({1, 2, 3}, {4}, {1})));
    EXPECT_EQ(std::vector<int>{}, nacks());
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(kNsGroupNum, 4, kDontOmitFailedNodes));
    EXPECT_EQ(NS::kCertain, gNS.nsState);
}

TEST_F(Incoming, AnUnexpectedCommitChangesNothing)
{
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kInsertCommit, {}));
    EXPECT_EQ(NS::kGrovel, gNS.nsState);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
}

TEST_F(Incoming, ADeleteIsTakenOnlyFromTheNameServerOfThisDomain)
{
    member(NS::kCertain);
    // another domain, another sender: refused, the daemon runs on
    deliver(1, rx(DomainId(7, 1), kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 1, 2}));
    deliver(3, rx(kDomain, kMetagroupBroadcast, MGLayer::kDeleteBcast, {3, 1, 2}));
    EXPECT_EQ((std::vector<int>{kPBUnknownDomain, kPBUnknownDomain}), nacks());
    // while proclaiming the reason is the potato's
    pbs_double::reset();
    gNS.nsState = NS::kAscending;
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 1, 3}));
    EXPECT_EQ(std::vector<int>{kPBImAPotatoe}, nacks());
    // node 3 deleted while it is un-down: the count follows
    pbs_double::reset();
    gNS.nsState = NS::kKowtow;
    gNS.unDownNodeCount = 1;
    MGGroupsInNode::lookup(kNsGroupNum, 3, kDontOmitFailedNodes)->nodeStatus = kUnDown;
    deliver(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 1, 3}));
    EXPECT_EQ(std::vector<int>{}, nacks());
    EXPECT_EQ(0, gNS.unDownNodeCount);
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(kNsGroupNum, 3, kDontOmitFailedNodes)) << "applied";
    gNS.unDownNodeCount = 0;
}

TEST(NsIncomingDeathTest, ADeleteOfThisNodeEndsTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1); // the trace onto standard error, which the death test reads
            grsvtest::fixed_time(0xFFFF);
            gMyNodeId = NodeId(2, 5);
            auto *ns = new MGGroup("ZtheNameServerXY", kNsGroupNum);
            for (NodeNum n = 1; n <= 3; ++n)
                ns->AddNode(n, 1);
            gNS.nsGroup = ns;
            gNS.thePMNodeList->setNode(1);
            gNS.domainId = kDomain;
            gNS.nsState = NS::kCertain;
            gNS.protocolInProgress = NS::kNoProtocol;
            gNS.Incoming(1, rx(kDomain, kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 2, 2, 3}));
        },
        ::testing::ExitedWithCode(13), "NSMG Delete message deleted me!");
}

} // namespace
