// The name server's state machine on the settable clock, driven by scripted membership
// events: each test starts a fresh gNS (as at program start), runs NS::Init and then
// feeds PMEvents, fires timers by moving the dispatcher's time, and reads the states,
// the armed timers, the calls into the layers still to land (grsv_recorded_calls), the
// broadcast layer's double and the mark file. Expected values are worked out by hand
// from the delays and the transition rules, not taken from the code.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_ns.h>
#include <grsv_recorder.h>
#include <grsv_topology_client.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

constexpr uint32_t kT0 = grsvtest::kNoon;

PMNodeList nodes(std::initializer_list<uint16_t> list)
{
    PMNodeList l(kMAX_NODES);
    for (uint16_t n : list)
        l.setNode(n);
    return l;
}

std::vector<uint16_t> members(PMNodeList &l)
{
    std::vector<uint16_t> out;
    uint16_t n;
    for (Boolean more = l.getFirstNode(n); more; more = l.getNextNode(n))
        out.push_back(n);
    return out;
}

unsigned long dueIn(NsTimer *t)
{
    return t->DueTime().sec - grsv_current_time().sec;
}

// A meta group whose lookup went unanswered (its join watchdog not armed): a name server
// now known gets the lookup again, which arms the watchdog.
MGGroup *waitingForItsLookup()
{
    auto *g = new MGGroup("gwaiting");
    g->MGData.outstandingLookup = 1;
    g->MGData.lastLookup = kSubscriber;
    return g;
}

// Runs every job due up to t, each at its own due time, then stands at t.
void advanceTo(uint32_t t)
{
    for (;;) {
        DelayedJob *next = DelayedJob::highPriorityQueue().min();
        if (next == nullptr || next->DueTime().sec > t)
            break;
        grsv_set_current_time(next->DueTime());
        DelayedJob::dispatchAll();
    }
    grsv_set_current_time(TimeClass(t, 0));
}

class NsMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mark file's path is read once per process: one directory for all the tests.
        static const std::string dir = [] {
            char tmpl[] = "/tmp/nstest-XXXXXX";
            return std::string(mkdtemp(tmpl));
        }();
        dir_ = dir;
        unlink((dir_ + "/mark").c_str());
        grsvtest::fixed_time(0x61F);
        setenv("QGSD_MARKFILE", (dir_ + "/mark").c_str(), 1);
        for (const char *v : {"QGSD_CORONATION_INITIAL", "QGSD_CORONATION_INCREMENT", "QGSD_CORONATION_NODES"})
            unsetenv(v);
        set_tpsv_node_membership_stable(1);
        kCoronationInitial = 20;
        kCoronationIncrement = 20;
        kCoronationNumOfNodes = 32;
        forget();
    }

    // A fresh gNS for the next test, and for the program's own exit.
    void TearDown() override { clear(); }

    // The daemon's gNS as at program start: its timers and groups gone, built anew.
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

    // A daemon on node me with configured nodes, started, and its first event.
    void start(uint16_t me, int configured, std::initializer_list<uint16_t> up)
    {
        gMyNodeId = NodeId(me, SequenceNum(5));
        gNS.NewNumberOfConfiguredNodes(configured);
        gNS.Init();
        if (up.size() > 0) {
            PMNodeList l = nodes(up);
            gNS.PMEvents(l, gkUP);
        }
    }

    void event(EPMEvents kind, std::initializer_list<uint16_t> list)
    {
        PMNodeList l = nodes(list);
        gNS.PMEvents(l, kind);
    }

    std::string mark() const
    {
        std::ifstream in(dir_ + "/mark");
        std::string line;
        std::getline(in, line);
        return line;
    }

    // The node's entry in nsGroup, made as an insert would have made it when missing.
    MGNodeInfo *entry(uint16_t n)
    {
        MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, n, kDontOmitFailedNodes);
        return e != nullptr ? e : gNS.nsGroup->AddNode(n, SequenceNum(n == gMyNodeId.nodeNum ? 5 : 3));
    }

    std::string dir_;
};

// ---- settings and start ------------------------------------------------------------------------

TEST_F(NsMachine, InitArmsOnlyTheUncertainTimerAndLeavesTheMachineUnstarted)
{
    start(3, 3, {});
    EXPECT_EQ(NS::kUncertain, gNS.nsState);
    EXPECT_TRUE(gNS.noNS);
    EXPECT_EQ(1u, DelayedJob::highPriorityQueue().size()) << "one timer, the uncertain one";
    ASSERT_NE(nullptr, gNS.uncertainTimer);
    EXPECT_EQ(300u, dueIn(gNS.uncertainTimer));
    EXPECT_EQ(std::vector<uint16_t>{3}, members(*gNS.thePMNodeList));
    EXPECT_EQ(3, gNS.lowestNumberedNode);
    EXPECT_FALSE(gNS.NSrUs());

    // No membership event within 300 s: the timer looks again in 300 s, nothing logged.
    advanceTo(kT0 + 300);
    EXPECT_EQ(NS::kUncertain, gNS.nsState);
    ASSERT_NE(nullptr, gNS.uncertainTimer);
    EXPECT_EQ(300u, dueIn(gNS.uncertainTimer));
    EXPECT_TRUE(grsv_recorded_calls().empty());
}

TEST_F(NsMachine, CoronationSettingsAreBoundedNeverRejected)
{
    struct Case {
        const char *variable, *text;
        int *global;
        int expected;
    } cases[] = {
        {"QGSD_CORONATION_NODES", "0", &kCoronationNumOfNodes, 1},
        {"QGSD_CORONATION_NODES", "-3", &kCoronationNumOfNodes, 1},
        {"QGSD_CORONATION_NODES", "abc", &kCoronationNumOfNodes, 1},
        {"QGSD_CORONATION_NODES", "7", &kCoronationNumOfNodes, 7},
        {"QGSD_CORONATION_INITIAL", "-1", &kCoronationInitial, 0},
        {"QGSD_CORONATION_INCREMENT", "-20", &kCoronationIncrement, 0},
        // Beyond the int range reads as its bound, not as a wrapped negative.
        {"QGSD_CORONATION_INITIAL", "99999999999", &kCoronationInitial, 2147483647},
        {"QGSD_CORONATION_INCREMENT", "-99999999999", &kCoronationIncrement, 0},
    };
    for (const Case &c : cases) {
        clear();
        kCoronationInitial = kCoronationIncrement = 20;
        kCoronationNumOfNodes = 32;
        setenv(c.variable, c.text, 1);
        start(1, 3, {});
        EXPECT_EQ(c.expected, *c.global) << c.variable << "=" << c.text;
        unsetenv(c.variable);
    }
}

TEST_F(NsMachine, CoronationDelayByConfiguredNodes)
{
    // Delay of the coronation timer armed on entering kAscend as the lowest node.
    struct Case {
        int configured;
        const char *nodesSetting; // null: default 32
        unsigned long expected;
    } cases[] = {
        {32, nullptr, 0}, {33, nullptr, 20}, {64, nullptr, 40}, {500, nullptr, 160}, {2, "1", 20},
        // A configured count past the node-list capacity saturates at 4096: 20 + 64 * 20, capped.
        {70000, nullptr, 160},
    };
    for (const Case &c : cases) {
        clear();
        kCoronationNumOfNodes = 32;
        if (c.nodesSetting != nullptr)
            setenv("QGSD_CORONATION_NODES", c.nodesSetting, 1);
        start(1, c.configured, {1, 2});
        ASSERT_EQ(NS::kAscend, gNS.nsState) << c.configured;
        ASSERT_NE(nullptr, gNS.coronationTimer);
        EXPECT_EQ(c.expected, dueIn(gNS.coronationTimer)) << c.configured << " configured nodes";
        unsetenv("QGSD_CORONATION_NODES");
    }
    EXPECT_EQ(60, NsCoronationDelay(500, kRecoverCoronationMax)) << "recovering, 500 nodes";
    gNS.NewNumberOfConfiguredNodes(70000);
    EXPECT_EQ(4096, gNS.GetNumberOfConfiguredNodes());
    gNS.NewNumberOfConfiguredNodes(65537);
    EXPECT_EQ(4096, gNS.GetNumberOfConfiguredNodes()) << "not truncated to 1";
}

TEST_F(NsMachine, TraceNames)
{
    struct Case {
        std::function<void(TraceStream &)> put;
        const char *expected;
    } cases[] = {
        {[](TraceStream &t) { t << NS::kAscend; }, "NS::ENsState(2):kAscend"},
        {[](TraceStream &t) { t << NS::kRecoverAscending; }, "NS::ENsState(12):kRecoverAscending"},
        {[](TraceStream &t) { t << static_cast<NS::ENsState>(13); }, "Undefined NS::ENsState"},
        {[](TraceStream &t) { t << NS::kTakeOverProtocol; }, "NS::ENsProtocol(4):kTakeOverProtocol"},
        {[](TraceStream &t) { t << NS::kTakeOverCommitBcast; }, "NS::ENsBroadcast(8):kTakeOverCommitBcast"},
        {[](TraceStream &t) { t << static_cast<NS::ENsBroadcast>(-1); }, "Undefined NS::ENsBroadcast"},
        {[](TraceStream &t) { t << NsTimer::kPendingInsert; }, "NsTimer::ENsTimer(6):kPendingInsert"},
        {[](TraceStream &t) { t << static_cast<NsTimer::ENsTimer>(7); }, "Undefined NsTimer::ENsTimer"},
        {[](TraceStream &t) { t << NS::kLeave; }, "kLeave"},
        {[](TraceStream &t) { t << static_cast<NS::ENsStateChange>(5); }, "StateChange(5)"},
    };
    for (const Case &c : cases) {
        const std::string out = grsvtest::traced([&] { c.put(_traceStream << TRACE_FYI); _traceStream << endl; });
        EXPECT_NE(std::string::npos, out.find(std::string(c.expected) + "\n")) << c.expected << " in " << out;
    }
}

TEST_F(NsMachine, DieTimerWithoutTextsHoldsNoCopies)
{
    start(1, 1, {});
    auto *t = new NsDieTimer(NsTimer::kDie, 30, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(t, gNS.dieTimer);
    EXPECT_EQ(nullptr, t->better_dom_info);
    EXPECT_EQ(nullptr, t->my_dom_info);
    delete t;
    EXPECT_EQ(nullptr, gNS.dieTimer) << "a timer leaves its field by itself";
    const char better[] = "7.1";
    t = new NsDieTimer(NsTimer::kDie, 30, 0, nullptr, better, "1.3");
    EXPECT_NE(better, t->better_dom_info) << "its own copy";
    EXPECT_STREQ("7.1", t->better_dom_info);
    delete t;
}

using NsMachineDeathTest = NsMachine;

TEST_F(NsMachineDeathTest, ASecondTimerOfAKindEndsTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            start(2, 3, {1, 2}); // grovelling: its grovel timer is armed
            new NsTimer(NsTimer::kGrovel, 5, 0);
        },
        "NULL == gNS.grovelCallBack");
}

// ---- the transition table ----------------------------------------------------------------------

TEST_F(NsMachine, FirstEventDecidesBetweenAscendAndGrovel)
{
    struct Case {
        uint16_t me;
        std::initializer_list<uint16_t> up;
        NS::ENsState expected;
        bool singleton;
    } cases[] = {
        {1, {1, 2, 3}, NS::kAscend, false},
        {2, {1, 2, 3}, NS::kGrovel, false},
        {4, {4}, NS::kAscend, true},
    };
    for (const Case &c : cases) {
        clear();
        start(c.me, 3, c.up);
        EXPECT_EQ(c.expected, gNS.nsState) << "node " << c.me;
        EXPECT_EQ(c.singleton, gNS.initialSingleton != 0) << "node " << c.me;
        if (c.expected == NS::kGrovel) {
            ASSERT_NE(nullptr, gNS.grovelCallBack);
            EXPECT_EQ(0u, dueIn(gNS.grovelCallBack)) << "the first grovel at the next dispatch";
        } else {
            ASSERT_NE(nullptr, gNS.theGrovelQ);
            EXPECT_EQ(std::vector<uint16_t>{c.me}, members(*gNS.theGrovelQ));
            SequenceNum inc(SequenceNum::NaN);
            EXPECT_TRUE(gNS.nsGroup->insertionList.lookup(c.me, inc));
            EXPECT_EQ(1, gNS.nsGroup->insertionList.numberOfElements());
        }
        EXPECT_NE(nullptr, gNS.uncertainTimer) << "still uncertain";
    }
}

TEST_F(NsMachine, GrovelScheduleAndRestartOnANewLowestNode)
{
    start(3, 3, {2, 3});
    ASSERT_EQ(NS::kGrovel, gNS.nsState);
    // Grovels at 0, then after 5, 5, 5, 10, 20, 40, 60, 60 s.
    std::vector<uint32_t> at;
    auto grovels = [] {
        size_t n = 0;
        for (const pbs_double::Call &c : pbs_double::calls())
            n += c.what == "pbs_send" && c.node == 2 && c.group == gNS.grovelGroup;
        return n;
    };
    for (uint32_t t = kT0; t <= kT0 + 210; ++t) {
        const size_t before = grovels();
        advanceTo(t);
        if (grovels() > before)
            at.push_back(t - kT0);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 5, 10, 15, 25, 45, 85, 145, 205}), at);

    event(gkUP, {1}); // a lower node: start over, grovelling to it
    EXPECT_EQ(NS::kGrovel, gNS.nsState);
    EXPECT_EQ(1, gNS.lowestNumberedNode);
    EXPECT_EQ(0, gNS.numberOfGrovelsSent);
    EXPECT_EQ(0u, dueIn(gNS.grovelCallBack));

    event(gkDOWN, {1, 2}); // now this node is the lowest: ascend
    EXPECT_EQ(NS::kAscend, gNS.nsState);
    EXPECT_EQ(nullptr, gNS.grovelCallBack) << "leaving kGrovel deletes the grovel timer";
}

TEST_F(NsMachine, AscendWaitsForTheCoronationAndEveryGroveler)
{
    start(1, 40, {1, 2, 3});
    ASSERT_EQ(NS::kAscend, gNS.nsState);
    EXPECT_EQ(20u, dueIn(gNS.coronationTimer));

    // Unstable at the coronation: 20 s more each time.
    set_tpsv_node_membership_stable(0);
    advanceTo(kT0 + 20);
    EXPECT_FALSE(gNS.coronationTimerPopped);
    ASSERT_NE(nullptr, gNS.coronationTimer);
    EXPECT_EQ(20u, dueIn(gNS.coronationTimer));
    set_tpsv_node_membership_stable(1);
    advanceTo(kT0 + 40);
    EXPECT_TRUE(gNS.coronationTimerPopped);
    EXPECT_EQ(nullptr, gNS.coronationTimer);
    EXPECT_EQ(NS::kAscend, gNS.nsState) << "nodes 2 and 3 have not grovelled";

    gNS.theGrovelQ->setNode(2);
    gNS.AscendIfReady();
    EXPECT_EQ(NS::kAscend, gNS.nsState) << "node 3 has not grovelled";
    // Node 3 goes down instead: the event runs the check again, and the domain forms.
    event(gkDOWN, {3});
    EXPECT_EQ(NS::kAscending, gNS.nsState);
    EXPECT_EQ(gMyNodeId, gNS.domainId);
    EXPECT_EQ(nullptr, gNS.theGrovelQ);
    EXPECT_EQ(nullptr, gNS.insertingTimer) << "the first insert has no time limit";
    EXPECT_EQ(NS::kInsertPhase1Bcast, gNS.outstandingBroadcast) << "the first insert runs";
    const auto texts = pbs_double::texts();
    EXPECT_NE(texts.end(), std::find_if(texts.begin(), texts.end(), [](const std::string &t) {
                  return t.rfind("pbs_form_domain(ZtheNameServerXY", 0) == 0;
              }));

    // The commit of the first insert has been sent: the name server.
    MGGroup *waiting = waitingForItsLookup();
    gNS.ChangeState(NS::kAscending, NS::kBecomeNS);
    EXPECT_TRUE(gNS.NSrUs());
    EXPECT_EQ(nullptr, gNS.uncertainTimer) << "certain: the uncertain timer is gone";
    ASSERT_NE(nullptr, gNS.proclaimCallBack);
    EXPECT_EQ(0u, dueIn(gNS.proclaimCallBack));
    EXPECT_EQ("2 3 ", mark().substr(0, 4)) << "change event, lowest-numbered node and name server";
    EXPECT_NE(nullptr, waiting->MGData.restartJoinProtocol) << "its lookup sent again";
    delete waiting;
}

TEST_F(NsMachine, SingletonJoinedByASecondNodeCrownsAtOnce)
{
    start(1, 3, {1});
    ASSERT_TRUE(gNS.initialSingleton);
    event(gkUP, {2});
    EXPECT_FALSE(gNS.initialSingleton);
    ASSERT_NE(nullptr, gNS.coronationTimer);
    EXPECT_EQ(0u, dueIn(gNS.coronationTimer)) << "3 configured nodes: no delay";
    event(gkUP, {0}); // a lower node: back to uncertain, then grovelling to it
    EXPECT_EQ(NS::kGrovel, gNS.nsState);
    EXPECT_EQ(nullptr, gNS.coronationTimer);
    EXPECT_EQ(nullptr, gNS.theGrovelQ);
    EXPECT_EQ(0, gNS.nsGroup->insertionList.numberOfElements());
}

TEST_F(NsMachine, PendingInsertGivesUpAfter305Seconds)
{
    start(2, 3, {1, 2});
    gNS.pendingNS = DomainId(1, SequenceNum(3));
    gNS.ChangeState(NS::kGrovel, NS::kPendingInsert);
    EXPECT_EQ(5u, dueIn(gNS.grovelCallBack));
    EXPECT_EQ(305u, dueIn(gNS.pendingInsertTimer));
    advanceTo(kT0 + 305);
    EXPECT_EQ(NS::kGrovel, gNS.nsState) << "through kUncertain, grovelling again";
    EXPECT_EQ(nullptr, gNS.pendingInsertTimer);
    EXPECT_TRUE(gNS.pendingNS.nodeIncarnation.isAbsent());
    EXPECT_EQ(1, gNS.numberOfGrovelsSent) << "a new series, its first grovel sent at once";
    EXPECT_EQ(5u, dueIn(gNS.grovelCallBack));

    // The latched name server's node goes down.
    gNS.pendingNS = DomainId(1, SequenceNum(3));
    gNS.ChangeState(NS::kGrovel, NS::kPendingInsert);
    event(gkDOWN, {1});
    EXPECT_EQ(NS::kAscend, gNS.nsState) << "node 2 is now the lowest";
    EXPECT_EQ(nullptr, gNS.pendingInsertTimer);
}

TEST_F(NsMachine, InsertingTimerRevertsToUncertainWithoutASecondDelete)
{
    start(2, 3, {1, 2});
    gNS.domainId = DomainId(1, SequenceNum(3));
    gNS.ChangeState(NS::kGrovel, NS::kInserting);
    ASSERT_NE(nullptr, gNS.insertingTimer);
    EXPECT_EQ(450u, dueIn(gNS.insertingTimer));
    gNS.protocolInProgress = NS::kInsertProtocol;
    advanceTo(kT0 + 449);
    EXPECT_EQ(NS::kInserting, gNS.nsState);
    advanceTo(kT0 + 450);
    // The running timer is left to the dispatcher; a second delete would be caught by the
    // object's magic number and end the run.
    EXPECT_EQ(NS::kGrovel, gNS.nsState);
    EXPECT_EQ(nullptr, gNS.insertingTimer);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_EQ(NS::kNoBcast, gNS.outstandingBroadcast);
    const auto texts = pbs_double::texts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "pbs_reinit()")) << "back to no domain";
}

TEST_F(NsMachine, CommitBringsCertainty)
{
    start(2, 3, {1, 2});
    gNS.domainId = DomainId(1, SequenceNum(3));
    gNS.ChangeState(NS::kGrovel, NS::kInserting);
    for (uint16_t n : {1, 2})
        entry(n)->newDomainNode = 1;
    ClearNewDomainNodeBits();
    MGGroup *waiting = waitingForItsLookup();
    gNS.ChangeState(NS::kInserting, NS::kCertain);
    EXPECT_EQ(NS::kCertain, gNS.nsState);
    for (uint16_t n : {1, 2})
        EXPECT_EQ(0u, entry(n)->newDomainNode) << n;
    EXPECT_EQ(nullptr, gNS.insertingTimer);
    EXPECT_EQ(nullptr, gNS.uncertainTimer);
    EXPECT_FALSE(gNS.noNS);
    EXPECT_FALSE(gNS.NSrUs());
    ASSERT_NE(nullptr, gNS.firstCertainStateTime);
    EXPECT_EQ("2 0 ", mark().substr(0, 4)) << "a peon; node 1 is the lowest domain node";
    EXPECT_EQ(1, gNS.lowestNumberedDomainNode);
    EXPECT_NE(nullptr, waiting->MGData.restartJoinProtocol) << "its lookup sent again";
    delete waiting;

    // The name server's node goes down: recovery, with the uncertain timer again; node 2
    // follows it in the meta group and is to take over.
    event(gkDOWN, {1});
    EXPECT_EQ(NS::kRecoverAscend, gNS.nsState);
    EXPECT_EQ(1, gNS.theOldNS);
    EXPECT_EQ(2, gNS.theCP);
    ASSERT_NE(nullptr, gNS.uncertainTimer);
    EXPECT_EQ(300u, dueIn(gNS.uncertainTimer));
}

TEST_F(NsMachine, NameServerDownWhileInsertingLeavesUsUnsure)
{
    start(2, 3, {1, 2});
    gNS.domainId = DomainId(1, SequenceNum(3));
    gNS.ChangeState(NS::kGrovel, NS::kInserting);
    gNS.protocolInProgress = NS::kInsertProtocol;
    // What the accepted insert phase 1 made: the name server's entry, this node's new one.
    gNS.nsGroup->MGData.justCreated = 0;
    entry(1);
    entry(2)->newDomainNode = 1;
    entry(2)->removeOnAbort = 1;
    std::string out = grsvtest::traced([&] { event(gkDOWN, {1}); });
    EXPECT_NE(std::string::npos, out.find("Entering NS::ENsState(8):kRecoverUncertain for the first time!")) << out;
    EXPECT_EQ(nullptr, gNS.insertingTimer);
    // The node to take over is this one, itself still joining: the domain is given up.
    EXPECT_NE(std::string::npos, out.find("Domain died while we were joining it;")) << out;
    EXPECT_FALSE(gNS.unsure);
    EXPECT_FALSE(gNS.inRecovery);
    EXPECT_EQ(NS::kNoProtocol, gNS.protocolInProgress);
    EXPECT_EQ(nullptr, MGGroupsInNode::lookup(kNsGroupNum, 2, kDontOmitFailedNodes)) << "the insert undone";
    EXPECT_EQ(NS::kAscend, gNS.nsState) << "through kUncertain, as the lowest node up";
}

TEST_F(NsMachine, UncertainPeriodIsLoggedAtGrowingIntervals)
{
    start(2, 3, {1, 2}); // grovelling from T on
    std::vector<uint32_t> at;
    for (uint32_t t = kT0; t <= kT0 + 14400; t += 50) {
        const std::string out = grsvtest::traced([&] { advanceTo(t); });
        if (out.find("TRACE_WARNING : in main: Domain not established for ") != std::string::npos)
            at.push_back(t - kT0);
    }
    EXPECT_EQ((std::vector<uint32_t>{300, 1800, 3600, 5400, 7200, 14400}), at);
}

TEST_F(NsMachine, NewGroupActsAsTheJoinsThenTheDeaths)
{
    start(1, 3, {1, 2, 3});
    for (uint16_t n : {2, 3})
        gNS.theGrovelQ->setNode(n);
    const std::string out = grsvtest::traced([&] { event(gkNewGroup, {1, 2, 4}); });
    const size_t up = out.find("UP: 4 (Stable)");
    const size_t down = out.find("DOWN: 3 (Stable)");
    ASSERT_NE(std::string::npos, up) << out;
    ASSERT_NE(std::string::npos, down) << out;
    EXPECT_LT(up, down) << "the joins first";
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 4}), members(*gNS.thePMNodeList));
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), members(*gNS.theGrovelQ)) << "node 3 is off the grovel queue";

    // The same list again changes nothing.
    const std::string again = grsvtest::traced([&] { event(gkNewGroup, {1, 2, 4}); });
    EXPECT_EQ(std::string::npos, again.find("out-of-sync")) << again;
}

// ---- the recovery checks -----------------------------------------------------------------------

class NsKowtow : public NsMachine {
protected:
    // Node 4 in kKowtow after name server 1 failed: 1, 2, 3, 4 in nsGroup, 1 presumed down.
    void SetUp() override
    {
        NsMachine::SetUp();
        start(4, 4, {});
        for (uint16_t n : {1, 2, 3, 4})
            gNS.nsGroup->AddNode(n, SequenceNum(2));
        gNS.theOldNS = entry(1)->nodeNum;
        gNS.nsState = NS::kKowtow;
        gNS.inRecovery = 1;
        gNS.domainId = DomainId(1, SequenceNum(2));
        pbs_double::reset();
    }
};

TEST_F(NsKowtow, ANodeBeforeThePingedCandidateTakesItsPlace)
{
    for (uint16_t n : {3, 4})
        gNS.thePMNodeList->setNode(n);
    entry(1)->nodeStatus = kPresumedDown;
    entry(2)->nodeStatus = kPresumedDown;
    entry(3)->nodeStatus = kUnDown; // being pinged as the candidate
    gNS.theCP = entry(3)->nodeNum;
    gNS.unDownNodeCount = 1;

    event(gkUP, {2});
    EXPECT_EQ(2, gNS.theCP);
    EXPECT_EQ(kUnDown, entry(2)->nodeStatus);
    EXPECT_EQ(kPresumedDown, entry(3)->nodeStatus) << "the old candidate is down again";
    EXPECT_EQ(1, gNS.unDownNodeCount);
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
    EXPECT_EQ((std::vector<std::string>{"pbs_node_down(ZtheNameServerXY,node=3)",
                                        "pbs_node_undown(ZtheNameServerXY,node=2)"}),
              pbs_double::texts());

    // A node up behind the candidate changes nothing.
    pbs_double::reset();
    event(gkUP, {3});
    EXPECT_EQ(2, gNS.theCP);
    EXPECT_TRUE(pbs_double::texts().empty());
}

TEST_F(NsKowtow, TheOldNameServerAnsweringEndsTheRecovery)
{
    struct Case {
        bool unsure;
        NS::ENsState expected;
    } cases[] = {{false, NS::kCertain}, {true, NS::kInserting}};
    for (const Case &c : cases) {
        for (uint16_t n : {1, 2, 3, 4})
            gNS.thePMNodeList->setNode(n);
        entry(1)->nodeStatus = kUnDown;
        entry(2)->nodeStatus = kPresumedDown;
        entry(3)->nodeStatus = kPotatoe;
        gNS.theCP = entry(1)->nodeNum;
        gNS.unDownNodeCount = 1;
        gNS.inRecovery = 1;
        gNS.unsure = c.unsure;
        gNS.NodeIsQuelm(gNS.nsGroup, entry(1));
        EXPECT_EQ(c.expected, gNS.nsState);
        for (uint16_t n : {1, 2, 3, 4})
            EXPECT_EQ(kUp, entry(n)->nodeStatus) << n;
        EXPECT_EQ(0, gNS.unDownNodeCount);
        EXPECT_FALSE(gNS.inRecovery);
        EXPECT_FALSE(gNS.unsure);
        const auto texts = pbs_double::texts();
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "pbs_recovered(ZtheNameServerXY)"));
        if (c.expected == NS::kInserting) {
            ASSERT_NE(nullptr, gNS.insertingTimer);
            EXPECT_EQ(450u, dueIn(gNS.insertingTimer));
        } else {
            EXPECT_FALSE(gNS.noNS) << "from kKowtow the queued requests are served";
        }
        // Again from kKowtow for the next case.
        delete gNS.insertingTimer;
        if (gNS.uncertainTimer == nullptr)
            new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
        gNS.nsState = NS::kKowtow;
        pbs_double::reset();
    }
}

TEST_F(NsKowtow, APotatoCandidateStartsANewSelection)
{
    for (uint16_t n : {2, 3, 4})
        gNS.thePMNodeList->setNode(n);
    entry(1)->nodeStatus = kPresumedDown;
    entry(2)->nodeStatus = kUnDown;
    gNS.theCP = entry(2)->nodeNum;
    gNS.unDownNodeCount = 1;
    gNS.NodeIsaPotatoe(gNS.nsGroup, entry(2));
    EXPECT_EQ(kPotatoe, entry(2)->nodeStatus);
    EXPECT_EQ(0, gNS.unDownNodeCount);
    // Through kRecoverUncertain: node 3 is the next up and no potato.
    EXPECT_EQ(3, gNS.theCP);
    EXPECT_EQ(NS::kKowtow, gNS.nsState);
}

TEST_F(NsKowtow, SelectNewCPSkipsPotatoesAndDownNodesAndPingsAPresumedDownOne)
{
    gNS.nsState = NS::kRecoverUncertain;
    for (uint16_t n : {2, 3, 4})
        gNS.thePMNodeList->setNode(n);
    entry(1)->nodeStatus = kPresumedDown; // not up
    entry(2)->nodeStatus = kPotatoe;
    entry(3)->nodeStatus = kPresumedDown; // up again
    gNS.SelectNewCP();
    EXPECT_EQ(3, gNS.theCP);
    EXPECT_EQ(kUnDown, entry(3)->nodeStatus);
    EXPECT_EQ(1, gNS.unDownNodeCount);
    EXPECT_EQ(std::vector<std::string>{"pbs_node_undown(ZtheNameServerXY,node=3)"}, pbs_double::texts());
}

TEST_F(NsKowtow, SlackersAreUpEntriesOwingAnAcknowledgement)
{
    struct Case {
        ENsNodeStatus status;
        Boolean pendingAck;
        int expected;
    } cases[] = {{kUp, gkTRUE, gkTRUE},           {kUnDown, gkTRUE, gkTRUE},  {kPresumedDown, gkTRUE, gkFALSE},
                 {kPotatoe, gkTRUE, gkFALSE},     {kUp, gkFALSE, gkFALSE}};
    for (const Case &c : cases) {
        entry(2)->nodeStatus = c.status;
        entry(2)->pendingAck = c.pendingAck;
        EXPECT_EQ(c.expected, RemoveSlackers(entry(2))) << c.status << " " << c.pendingAck;
    }
}

TEST_F(NsKowtow, LowestDomainNodeMarksOnlyChangesToOrFromThisNode)
{
    // This node is 4; the domain's lowest is 1.
    gNS.lowestNumberedDomainNode = 1;
    gNS.CheckLowestNumberedDomainNode();
    EXPECT_EQ("", mark()) << "no change, nothing written";
    gNS.nsGroup->nodeInfoList.remove(entry(1), gkFALSE);
    gNS.CheckLowestNumberedDomainNode();
    EXPECT_EQ(2, gNS.lowestNumberedDomainNode);
    EXPECT_EQ("", mark()) << "between two other nodes, nothing written";
    gNS.nsGroup->nodeInfoList.remove(entry(2), gkFALSE);
    gNS.nsGroup->nodeInfoList.remove(entry(3), gkFALSE);
    gNS.CheckLowestNumberedDomainNode();
    EXPECT_EQ("2 1 ", mark().substr(0, 4)) << "this node became the lowest";
    gNS.nsGroup->AddNode(1, SequenceNum(2));
    gNS.CheckLowestNumberedDomainNode();
    EXPECT_EQ("2 0 ", mark().substr(0, 4)) << "and is no longer";
}

} // namespace
