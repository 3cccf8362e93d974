// The name server's status reports over the broadcast layer's double: each test starts a
// fresh gNS on node 1, sets the state it reports on (times on the settable clock, the
// node lists, the entries of the name server's group, client groups with their counts)
// and reads the controller reply the report makes. The expected texts are written out
// by hand from the message texts and the value formats; the trace lines reach the reply
// as the controller's status requests direct them.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <grsv_catalog.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_provider.h>
#include <grsv_meta_group.h>
#include <grsv_ns.h>
#include <grsv_recorder.h>
#include <grsv_topology_client.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_supp_client.h"
#include "grsv_svc_reply.h"
#include "grsv_test_util.h"
#include "ns_test_util.h"
#include "tpsv_test_util.h"

namespace {

constexpr uint32_t kT0 = grsvtest::kNoon; // Jan  1 12:00:00

std::string binary_dir()
{
    const char *b = getenv("ZT_BINARY_DIR");
    return b != nullptr ? b : "";
}

PMNodeList *nodes(std::initializer_list<uint16_t> list)
{
    auto *l = new PMNodeList(kMAX_NODES);
    for (uint16_t n : list)
        l->setNode(n);
    return l;
}

// What f sends to the controller's reply, trace lines included.
std::string reply(const std::function<void()> &f)
{
    informed.clear();
    _traceStream.StartSVCOutput();
    f();
    _traceStream.StopSVCOutput();
    return informed;
}

class NsStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::string dir = [] {
            char tmpl[] = "/tmp/nsstatus-XXXXXX";
            return std::string(mkdtemp(tmpl));
        }();
        setenv("QGSD_MARKFILE", (dir + "/mark").c_str(), 1);
        grsvtest::fixed_time(0x61F);
        setmsg_locale_gr_sv_grsvd("C");
        set_tpsv_node_membership_stable(1);
        simulatingDeath = 0;
        gMyNodeId = NodeId(1, SequenceNum(5));
        gNS.NewNumberOfConfiguredNodes(5);
        gNS.Init();
        ns_delete_timers(); // the reports read the state, no timer needs to run
        grsv_recorded_calls().clear();
        pbs_double::reset();
    }

    void TearDown() override
    {
        for (MGGroup *g : groups)
            g->decrementRefCount();
        // A group goes without its local members: they leave first.
        for (SGroup *s : clients) {
            grsvtest::releaseMembers(s);
            delete s;
        }
        ns_restart();
        pbs_double::reset();
    }

    // The state the reports read, with its state transition 61 s ago.
    void state(NS::ENsState s, std::initializer_list<uint16_t> up = {1, 2, 3})
    {
        gNS.nsState = s;
        delete gNS.thePMNodeList;
        gNS.thePMNodeList = nodes(up);
        set(gNS.stateTransitionTime, kT0 - 61);
    }

    static void set(TimeClass *&field, uint32_t sec)
    {
        delete field;
        field = new TimeClass(sec, 0);
    }

    // An entry of the name server's group.
    MGNodeInfo *entry(uint16_t n, unsigned short inc)
    {
        return gNS.nsGroup->AddNode(n, SequenceNum(inc));
    }

    // A client group with its meta group (members in order, the first its leader).
    void group(const char *name, std::initializer_list<uint16_t> members, int providers, int localProviders,
               int localSubscribers)
    {
        auto *g = new MGGroup(name, static_cast<GroupNum>(groups.size() + 1));
        for (uint16_t n : members)
            g->AddNode(n, SequenceNum(1));
        const SGroupName n(name);
        auto *s = new SGroup(nullptr, &n, gkFALSE);
        // The first providers this node's, the others node 9's.
        for (int i = 0; i < providers; ++i) {
            const bool local = i < localProviders;
            auto *p = new SProvider(local ? gMyNodeId.getNodeNum() : NodeNum(9), static_cast<uint16_t>(i + 1), 1, s,
                                    0, 0, 2, 10);
            (void)p; // in the group's lists as it is made
        }
        for (int i = 0; i < localSubscribers; ++i)
            (new SSubscriber(gMyNodeId.getNodeNum(), static_cast<uint16_t>(i + 1)))->AddToGroup(s);
        g->supData = s;
        groups.push_back(g);
        clients.push_back(s);
    }

    std::vector<MGGroup *> groups;
    std::vector<SGroup *> clients;
};

std::string pid()
{
    return std::to_string(static_cast<long>(getpid()));
}

std::string codeLevel()
{
    return gCodeLevel.StrValue().getText();
}

// ---- the status block ----------------------------------------------------------------------

TEST_F(NsStatus, TheNameServersBlockShowsItsTimesAndEndsWithTheGroupTable)
{
    state(NS::kBecomeNS);
    gNS.noNS = 0;
    gNS.domainId = DomainId(1, SequenceNum(5));
    // Started a day, an hour, a minute and a second ago; the topology connection took
    // 59 s; certain an hour later, that state entered then.
    set(gNS.processStartTime, kT0 - 90061);
    set(gNS.nsInitTime, kT0 - 90061 + 59);
    set(gNS.firstCertainStateTime, kT0 - 90061 + 59 + 3600);
    set(gNS.stateTransitionTime, kT0 - 90061 + 59 + 3600);
    const std::string expected = "GRSV NameServer Status\n"
                                 "NodeId=1.5, pid=" +
                                 pid() + ", domainId=1.5, NS established, CodeLevel=" + codeLevel() +
                                 "\n"
                                 "NS state=kBecomeNS, protocolInProgress=kNoProtocol, outstandingBroadcast=kNoBcast\n"
                                 "Process started on Dec 31 10:58:59, (1d 1:1:1) ago. HB connection took (0:0:59).\n"
                                 "Initial NS certainty on Dec 31 11:59:58, (1d 0:0:2) ago, taking (1:0:0).\n"
                                 "Our current epoch of certainty started on Dec 31 11:59:58, (1d 0:0:2) ago.\n"
                                 "Number of UP nodes: 3\n"
                                 "List of UP nodes:  1 2 3\n"
                                 "No groups are known.\n";
    EXPECT_EQ(expected, reply([] { gNS.NS_Status(); }));
    // In the log the block also counts the requests dropped, before the table.
    const std::string logged = grsvtest::traced([] { gNS.NS_Status(); });
    EXPECT_NE(std::string::npos, logged.find(" : in main: Dropped name-server requests: 0\n" + grsvtest::kNoonStamp +
                                             " TRACE_FYI : in main: No groups are known.\n"))
        << logged;
}

TEST_F(NsStatus, APeonsBlockEndsWithTheUpNodesAndARecoveringOneSaysSo)
{
    state(NS::kCertain, {1, 2, 7});
    gNS.noNS = 0;
    gNS.domainId = DomainId(2, SequenceNum(3));
    set(gNS.processStartTime, kT0 - 10);
    delete gNS.nsInitTime;
    gNS.nsInitTime = nullptr;
    std::string out = reply([] { gNS.NS_Status(); });
    EXPECT_NE(std::string::npos, out.find(", domainId=2.3, NS established, CodeLevel=")) << out;
    // No topology connection yet: the line has its blank and no "HB connection".
    EXPECT_NE(std::string::npos, out.find("Process started on Jan  1 11:59:50, (0:0:10) ago. \n")) << out;
    EXPECT_EQ(std::string::npos, out.find("Initial NS certainty")) << out;
    const std::string tail = "Our current epoch of certainty started on Jan  1 11:58:59, (0:1:1) ago.\n"
                             "Number of UP nodes: 3\nList of UP nodes:  1 2 7\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;

    // Recovering without a name server, and the topology daemon simulating our death.
    state(NS::kRecoverUncertain);
    gNS.noNS = 1;
    gNS.inRecovery = 1;
    simulatingDeath = 1;
    out = reply([] { gNS.NS_Status(); });
    simulatingDeath = 0;
    EXPECT_NE(std::string::npos,
              out.find(", domainId=2.3, NS not established, NS recovering, CodeLevel=" + codeLevel() +
                       "\nThe death of the node is being simulated.\nNS state=kRecoverUncertain, "))
        << out;
    EXPECT_NE(std::string::npos, out.find("Our current epoch of uncertainty started on")) << out;
    EXPECT_EQ("List of UP nodes:  1 2 3\n", out.substr(out.rfind("List of"))) << out;
}

TEST_F(NsStatus, AnAscendingBlockTellsTheCoronationTimerAndWhoHasNotGrovelled)
{
    state(NS::kAscend, {1, 2, 3, 5});
    delete gNS.theGrovelQ;
    gNS.theGrovelQ = nodes({1, 3});
    gNS.coronationTimerPopped = 0;
    std::string out = reply([] { gNS.NS_Status(); });
    const std::string tail = "Coronation Timer has NOT popped!\n"
                             "Domain not established for (0:1:1). Waiting to hear from these 2 nodes:  2 5\n";
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    gNS.coronationTimerPopped = 1;
    out = reply([] { gNS.NS_Status(); });
    EXPECT_NE(std::string::npos, out.find("\nCoronation Timer has popped!\nDomain not established")) << out;
}

// ---- what a forming or recovering name server waits for ---------------------------------------

TEST_F(NsStatus, EachWaitingStateNamesWhatItWaitsForInBothForms)
{
    struct Case {
        NS::ENsState state;
        NS::ENsBroadcast broadcast;
        const char *detail; // NS_State_Detail's line
        const char *log;    // NS_State_Detail_For_Log's
    } cases[] = {
        {NS::kGrovel, NS::kNoBcast, "Domain not established for (0:1:1). Waiting for node 2",
         "Domain not established for (0:1:1). Waiting for node 2"},
        {NS::kAscend, NS::kNoBcast, "Domain not established for (0:1:1). Waiting to hear from these 1 nodes:  2",
         "Domain not established for (0:1:1). Waiting for 1 nodes: 2"},
        {NS::kPendingInsert, NS::kNoBcast, "Domain not established for (0:1:1). Waiting for node 2.7",
         "Domain not established for (0:1:1). Waiting for node 2.7"},
        {NS::kInserting, NS::kNoBcast, "Domain not established for (0:1:1). Waiting for domain 3.4 to finish",
         "Domain not established for (0:1:1). Waiting for node 3.4"},
        // The entries owing an acknowledgement (2 and 4), in the group's order.
        {NS::kAscending, NS::kInsertPhase1Bcast,
         "Domain not established for (0:1:1). Waiting to hear from these 2 nodes to finish:  2.1 kUp 4.1 kUp",
         "Domain not established for (0:1:1). Waiting for 2 nodes: 2.1 kUp 4.1 kUp"},
        {NS::kKowtow, NS::kNoBcast, "Domain not recovered for (0:1:1). Waiting for node 3.1 kUp",
         "Domain not recovered for (0:1:1). Waiting for node 3.1 kUp"},
        {NS::kTakeOver, NS::kNoBcast, "Domain not recovered for (0:1:1). Waiting for node 2.7 to finish ",
         "Domain not recovered for (0:1:1). Waiting for node 2.7"},
        {NS::kRecoverAscend, NS::kNoBcast, "Domain not recovered for (0:1:1). Waiting for these 1 nodes:  3.1 kUp",
         "Domain not recovered for (0:1:1). Waiting for 1 nodes: 3.1 kUp"},
        // The takeover's first phase is finished, any other broadcast aborted.
        {NS::kRecoverAscending, NS::kTakeOverPhase1Bcast,
         "Domain not recovered for (0:1:1). Waiting to hear from these 2 nodes to finish:  2.1 kUp 4.1 kUp",
         "Domain not recovered for (0:1:1). Waiting for 2 nodes to finish: 2.1 kUp 4.1 kUp"},
        {NS::kRecoverAscending, NS::kTakeOverPhase2Bcast,
         "Domain not recovered for (0:1:1). Waiting to hear from these 2 nodes to abort:  2.1 kUp 4.1 kUp",
         "Domain not recovered for (0:1:1). Waiting for 2 nodes to abort: 2.1 kUp 4.1 kUp"},
        {NS::kCertain, NS::kNoBcast, nullptr, nullptr},
        {NS::kBecomeNS, NS::kNoBcast, nullptr, nullptr},
        {NS::kUncertain, NS::kNoBcast, nullptr, nullptr},
        {NS::kRecoverUncertain, NS::kNoBcast, nullptr, nullptr},
    };
    for (uint16_t n : {2, 3, 4})
        entry(n, 1);
    MGNodeInfo *two = MGGroupsInNode::lookup(kNsGroupNum, 2, kDontOmitFailedNodes);
    MGNodeInfo *three = MGGroupsInNode::lookup(kNsGroupNum, 3, kDontOmitFailedNodes);
    MGNodeInfo *four = MGGroupsInNode::lookup(kNsGroupNum, 4, kDontOmitFailedNodes);
    ASSERT_TRUE(two != nullptr && three != nullptr && four != nullptr);
    two->pendingAck = four->pendingAck = gkTRUE;
    three->pendingRecover = gkTRUE;
    gNS.nsGroup->pendingAckCount = 2;
    gNS.nsGroup->pendingRecoverCount = 1;
    gNS.theCP = three->nodeNum;
    gNS.lowestNumberedNode = 2;
    gNS.pendingNS = DomainId(2, SequenceNum(7));
    gNS.domainId = DomainId(3, SequenceNum(4));
    for (const Case &c : cases) {
        state(c.state);
        delete gNS.theGrovelQ;
        gNS.theGrovelQ = nodes({1, 3});
        gNS.outstandingBroadcast = c.broadcast;
        const std::string detail = reply([] { gNS.NS_State_Detail(16); });
        const std::string log = reply([] { gNS.NS_State_Detail_For_Log(8, 6); });
        EXPECT_EQ(c.detail != nullptr ? std::string(c.detail) + "\n" : "", detail) << ENsShortName(c.state);
        EXPECT_EQ(c.log != nullptr ? std::string(c.log) + "\n" : "", log) << ENsShortName(c.state);
    }

    // Nothing waited for: the log form stops after the elapsed time, the catalog form
    // still gives its count.
    gNS.nsGroup->pendingAckCount = 0;
    gNS.nsGroup->pendingRecoverCount = 0;
    const struct {
        NS::ENsState state;
        const char *detail, *log;
    } none[] = {
        {NS::kAscend, "Domain not established for (0:1:1). Waiting to hear from these 0 nodes: ",
         "Domain not established for (0:1:1)"},
        {NS::kAscending, "Domain not established for (0:1:1). Waiting to hear from these 0 nodes to finish: ",
         "Domain not established for (0:1:1)"},
        {NS::kRecoverAscend, "Domain not recovered for (0:1:1). Waiting for these 0 nodes: ",
         "Domain not recovered for (0:1:1)"},
    };
    for (const auto &c : none) {
        state(c.state, {1, 3});
        delete gNS.theGrovelQ;
        gNS.theGrovelQ = nodes({1, 3});
        EXPECT_EQ(std::string(c.detail) + "\n", reply([] { gNS.NS_State_Detail(16); })) << ENsShortName(c.state);
        EXPECT_EQ(std::string(c.log) + "\n", reply([] { gNS.NS_State_Detail_For_Log(8, 6); }))
            << ENsShortName(c.state);
    }
    // A state never entered (no transition time) has been in it for no time.
    state(NS::kGrovel);
    delete gNS.stateTransitionTime;
    gNS.stateTransitionTime = nullptr;
    EXPECT_EQ("Domain not established for (0:0:0). Waiting for node 2\n", reply([] { gNS.NS_State_Detail(16); }));
}

// ---- the long status ---------------------------------------------------------------------------

TEST_F(NsStatus, LongStatusListsTheGroupsKnownHereAndNeverTheNameServersOwn)
{
    state(NS::kGrovel);
    EXPECT_EQ("GRSV domain information:\nDomain not established.\nNumber of groups known locally: 0\n",
              reply([] { gNS.LongStatus(); }));
    EXPECT_EQ("CodeLevel: " + codeLevel() +
                  "\nNS state while domain is not established: kGrovel\nNumber of known local groups: 0\n",
              reply([] { gNS.CanonicalLongStatus(); }));

    state(NS::kCertain);
    gNS.domainId = DomainId(2, SequenceNum(3));
    group("g1", {2, 1, 3}, 3, 1, 0);
    group("only-subscribed", {4, 1}, 1, 0, 1); // subscribers alone make a group known
    group("elsewhere", {2, 3}, 2, 0, 0);        // no one of this node in it
    // A group of the meta groups without a client group is not known either.
    groups.push_back(new MGGroup("bare", 9));
    EXPECT_EQ("GRSV domain information:\nDomain established by node 2\nNumber of groups known locally: 2\n"
              "                   Number of   Number of local\nGroup name         providers   providers/subscribers\n"
              "g1                       3           1           0\n"
              "only-subscribed          1           0           1\n",
              reply([] { gNS.LongStatus(); }));
    EXPECT_EQ("CodeLevel: " + codeLevel() +
                  "\nDomain NS node: 2\nNumber of known local groups: 2\n"
                  "Group Name: g1\n      GL node: 2\n      Number of providers: 3\n"
                  "      Number of local providers: 1\n      Number of local subscribers: 0\n"
                  "Group Name: only-subscribed\n      GL node: 4\n      Number of providers: 1\n"
                  "      Number of local providers: 0\n      Number of local subscribers: 1\n",
              reply([] { gNS.CanonicalLongStatus(); }));

    const struct {
        NS::ENsState state;
        const char *localised, *canonical;
    } states[] = {
        {NS::kBecomeNS, "Domain established by node 2\n", "Domain NS node: 2\n"},
        {NS::kKowtow, "Domain is recovering.\n", "NS state while domain is recovering: kKowtow\n"},
        {NS::kRecoverAscending, "Domain is recovering.\n", "NS state while domain is recovering: kRecoverAscending\n"},
        {NS::kAscending, "Domain not established.\n", "NS state while domain is not established: kAscending\n"},
        {NS::kUncertain, "Domain not established.\n", "NS state while domain is not established: kUncertain\n"},
    };
    for (const auto &c : states) {
        gNS.nsState = c.state;
        EXPECT_NE(std::string::npos, reply([] { gNS.LongStatus(); }).find(c.localised)) << c.localised;
        EXPECT_NE(std::string::npos, reply([] { gNS.CanonicalLongStatus(); }).find(c.canonical)) << c.canonical;
    }
}

// ---- a damaged translation ---------------------------------------------------------------------

// A catalog whose texts ask for other arguments than the daemon gives (a number for a
// name, a second argument where there is one, a name for a number) cannot misformat the
// reply: those messages fall back to the built-in texts, the sound ones are used.
TEST_F(NsStatus, ATranslationThatAsksForOtherArgumentsGivesWayToTheBuiltInText)
{
    tpsvtest::TempDir locales;
    ASSERT_EQ(0, symlink((binary_dir() + "/qgs/qgsd/tests/locales/en_US").c_str(), (locales.path + "/xdmg").c_str()));
    const std::string msg = locales.path + "/dmg.msg";
    tpsvtest::write_file(msg, "$set 2\n"
                              "1 Domaine:\\n\n"
                              "2 Domaine du noeud %1$s\\n\n"
                              "5 Groupes ici: %1$d\\n\n"
                              "42 Etat du serveur de noms\n"
                              "47 Etat=%1$d, protocole=%2$s, diffusion=%3$s\n"
                              "54 Noeuds: %2$d\\nListe: \n"
                              "59 Pas de domaine depuis %1$s. Attente du noeud %2$d\n"
                              "62 Pas de domaine depuis %1$s. Attente de %2$s noeuds: \n");
    ASSERT_EQ(0, system(("gencat " + locales.path + "/gr_sv.cat " + msg).c_str()));
    ASSERT_EQ(0, system(("mkdir -p /usr/share/locale/xdmg/LC_MESSAGES && cp " + locales.path +
                         "/gr_sv.cat /usr/share/locale/xdmg/LC_MESSAGES/gr_sv.cat")
                            .c_str()));
    setenv("LOCPATH", locales.path.c_str(), 1);
    setmsg_locale_gr_sv_grsvd("xdmg");
    state(NS::kGrovel, {1, 2});
    gNS.lowestNumberedNode = 2;
    gNS.domainId = DomainId(2, SequenceNum(3));
    const std::string status = reply([] { gNS.NS_Status(); });
    EXPECT_EQ(0u, status.find("Etat du serveur de noms\n")) << status;
    EXPECT_NE(std::string::npos, status.find("\nNS state=kGrovel, protocolInProgress=kNoProtocol, ")) << status;
    EXPECT_NE(std::string::npos, status.find("\nNumber of UP nodes: 2\nList of UP nodes:  1 2\n")) << status;
    EXPECT_NE(std::string::npos, status.find("\nPas de domaine depuis (0:1:1). Attente du noeud 2\n")) << status;
    state(NS::kAscend, {1, 2});
    delete gNS.theGrovelQ;
    gNS.theGrovelQ = nodes({1});
    EXPECT_EQ("Domain not established for (0:1:1). Waiting to hear from these 1 nodes:  2\n",
              reply([] { gNS.NS_State_Detail(16); }));
    gNS.nsState = NS::kCertain;
    EXPECT_EQ("Domaine:\nDomain established by node 2\nGroupes ici: 0\n", reply([] { gNS.LongStatus(); }));
    setmsg_locale_gr_sv_grsvd("C");
    unsetenv("LOCPATH");
}

} // namespace
