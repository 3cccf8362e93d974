// The meta groups' transport, delayed jobs and insert over the broadcast layer's double,
// on the settable clock: the layer's news is fired by hand, every received message is
// built here byte by byte (not by the builders under test), and the expected calls,
// callbacks and bytes are worked out from the message flow of one insert.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <string>
#include <vector>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_ns_messages.h>
#include <pm_node_list.h>
#include <grsv_recorder.h>
#include <pbs_double.h>

#include "grsv_test_util.h"
#include "mg_test_util.h"

namespace {

constexpr uint32_t kAllLevels = 0xFFFF;

std::vector<std::string> callbacks;

// A group object of the name; every group object's callbacks go into the shared record,
// as "g1:SelfInsertedCallback(1,0)", through the groups' observer (set by the fixture).
std::unique_ptr<SGroup> recordingGroup(const char *name)
{
    const SGroupName n(name);
    return std::make_unique<SGroup>(nullptr, &n, gkFALSE);
}

void recordCallback(const SGroup *group, const std::string &what)
{
    callbacks.push_back(group->Name() + ":" + what);
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A received meta-group message as a peer's daemon sends it: head bytes 13 and 14, the
// group id at 4, u16 words little-endian.
PBContainer *received(MGGroup *g, EPBMessageType pbType, uint8_t mgType, const std::vector<uint16_t> &words,
                      unsigned extraBytes = 0)
{
    auto *c = new PBContainer(static_cast<unsigned>(words.size() * 2 + extraBytes));
    memset(c->message, 0, 16 + c->payloadLength);
    c->header().setGroup(g->currentGroupToken);
    c->header().messageType = static_cast<uint8_t>(pbType);
    c->message->mgMessageHeader = mgType;
    for (size_t i = 0; i < words.size(); ++i) {
        c->PayloadAddr()[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        c->PayloadAddr()[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return c;
}

// Phase 1 of a group other than 0: M, N, the old nodes, the new ones.
PBContainer *phase1(MGGroup *g, const std::vector<uint16_t> &oldNodes, const std::vector<uint16_t> &newNodes)
{
    std::vector<uint16_t> w{static_cast<uint16_t>(oldNodes.size()), static_cast<uint16_t>(newNodes.size())};
    w.insert(w.end(), oldNodes.begin(), oldNodes.end());
    w.insert(w.end(), newNodes.begin(), newNodes.end());
    return received(g, kMetagroupBroadcast, MGLayer::kInsertBcastP1, w);
}

// A group object's broadcast of n bytes, head and payload zeroed (byte 14 included).
PBContainer *blank(unsigned n)
{
    auto *c = new PBContainer(n);
    memset(c->message, 0, kPBHeaderLength + n);
    return c;
}

void deliver(MGGroup *g, NodeNum from, PBContainer *c)
{
    pbs_double::fire_incoming(g, from, c);
    c->DecrementReferenceCount();
}

// The broadcasts the double saw since the last reset: "flag/type" each ("4/1" is a phase
// 1 with kAckRequired).
std::string broadcasts()
{
    std::string s;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_broadcast")
            s += (s.empty() ? "" : " ") + std::to_string(c.flag) + "/" +
                 std::to_string(c.container->message->mgMessageHeader);
    return s;
}

const pbs_double::Call *lastCall(const std::string &what)
{
    const pbs_double::Call *found = nullptr;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == what)
            found = &c;
    return found;
}

// The requests this daemon sent the name server (node 5): their type word and name.
struct Request {
    uint32_t word;
    std::string name;
    uint16_t seq; // an update's
};
std::vector<Request> requests()
{
    std::vector<Request> r;
    for (const pbs_double::Call &c : pbs_double::calls()) {
        if (c.what != "pbs_send" || c.group != gNS.nsGroup || c.container->payloadLength < 14)
            continue;
        uint32_t word = 0;
        memcpy(&word, c.container->PayloadAddr(), sizeof word);
        const unsigned at = NsNameOffset(word == 'l' ? NsMsg::kLookup : word);
        if (at != 0)
            r.push_back({word == 'l' ? NsMsg::kLookup : word,
                         reinterpret_cast<const char *>(c.container->PayloadAddr() + at),
                         c.container->payloadU16(8)});
    }
    return r;
}
int lookupsOf(const std::string &name)
{
    int n = 0;
    for (const Request &r : requests())
        n += r.word == NsMsg::kLookup && r.name == name;
    return n;
}
std::vector<std::string> updates()
{
    std::vector<std::string> u;
    for (const Request &r : requests())
        if (r.word == NsMsg::kUpdate)
            u.push_back(r.name + ",seq=" + std::to_string(r.seq));
    return u;
}

// The name server's part: each lookup sent since the last call is answered once, as its
// response would be, from a fixed table of ids and leaders (node 6 is not up); a name
// it does not list fails. An answered request is marked so ('l').
void answerLookups()
{
    struct Entry {
        const char *name;
        GroupNum num;
        unsigned short inc;
        NodeNum leader;
    };
    static const Entry table[] = {{"g1", 7, 2, 1}, {"g2", 8, 1, 2}, {"gdead", 9, 1, 6}};
    for (const pbs_double::Call &c : pbs_double::calls()) {
        if (c.what != "pbs_send" || c.group != gNS.nsGroup || c.container->payloadLength < 32)
            continue;
        uint8_t *p = c.container->PayloadAddr();
        if (p[0] != 'L')
            continue;
        p[0] = 'l';
        const std::string name(reinterpret_cast<const char *>(p + 20));
        MGGroup *g = MGGroup::lookup(name.c_str());
        if (g == nullptr)
            continue;
        bool found = false;
        for (const Entry &e : table)
            if (name == e.name) {
                g->currentGroupToken.groupNum = e.num;
                g->currentGroupToken.groupIncarnation = e.inc;
                MGLookupCallback(g, e.leader, 1);
                found = true;
            }
        if (!found)
            MGLookupCallback(g, 0, 0);
    }
}

void advance(unsigned seconds)
{
    static uint32_t now = grsvtest::kNoon;
    now += seconds;
    tpsv_test_clock::set(now, 0);
    grsv_set_current_time(TimeClass(now, 0));
    DelayedJob::dispatchAll();
    answerLookups();
    DelayedJob::dispatchAll();
}

class Protocols : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(kAllLevels);
        advance(0);
        // A member of the domain of node 5's name server.
        gNS.noNS = 0;
        gNS.nsState = NS::kCertain;
        gNS.domainId = DomainId(5, 1);
        grsv_recorded_calls().clear();
        callbacks.clear();
        SGroup::callbackObserver = recordCallback;
        MGResetDroppedMessages();
        me(1);
        // Nodes 1 to 5 are up in the domain.
        ns = new MGGroup("ZtheNameServerXY", 0);
        for (NodeNum n = 1; n <= 5; ++n)
            ns->AddNode(n, 1);
        gNS.nsGroup = ns;
    }
    void TearDown() override
    {
        for (MGGroup *g : groups)
            delete g;
        groups.clear();
        delete ns;
        gNS.nsGroup = nullptr;
        gNS.noNS = 1;
        gNS.nsState = NS::kUncertain;
        gNS.domainId = DomainId();
        objects.clear();
        pbs_double::reset();
        DelayedJob::dispatchAll();
        SGroup::callbackObserver = nullptr;
    }

    static void me(NodeNum n) { gMyNodeId = NodeId(n, 1); }

    // An established meta group of id 7.2 whose committed entries are the nodes.
    MGGroup *established(const char *name, std::initializer_list<NodeNum> members)
    {
        auto *g = new MGGroup(name, 7);
        g->currentGroupToken.groupIncarnation = 2;
        for (NodeNum n : members)
            g->AddNode(n, 1);
        g->MGData.justCreated = 0;
        g->MGData.resendLookupOnGLFailure = 0;
        g->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
        bind(g);
        groups.push_back(g);
        return g;
    }
    SGroup *bind(MGGroup *g)
    {
        objects.push_back(recordingGroup(g->name.getText()));
        g->supData = objects.back().get();
        objects.back()->AttachMetaGroup(g);
        return objects.back().get();
    }
    // A join through MGInsertSelf, its lookup answered.
    MGGroup *joined(const char *name)
    {
        objects.push_back(recordingGroup(name));
        MGGroup *g = MGInsertSelf(name, kProvider, objects.back().get());
        groups.push_back(g);
        advance(0);
        return g;
    }
    void forget(MGGroup *g)
    {
        groups.erase(std::remove(groups.begin(), groups.end(), g), groups.end());
    }

    MGGroup *ns = nullptr;
    std::vector<MGGroup *> groups;
    std::vector<std::unique_ptr<SGroup>> objects;
};

// ---- transport ------------------------------------------------------------------------------

// A group-object broadcast made during an insert is held and goes out unchanged, with its
// own flag, from the commit's MGSent; an insert requested meanwhile goes first.
TEST_F(Protocols, AHeldBroadcastGoesOutAfterTheCommitAndAfterPendingInserts)
{
    MGGroup *g = established("g1", {1, 2});
    deliver(g, 3, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));
    EXPECT_EQ("4/1", broadcasts());
    auto *mine = blank(5);
    memcpy(mine->PayloadAddr(), "hello", 5);
    MGBcast(g, mine, kResponseRequired, kSupplicantBroadcast);
    EXPECT_EQ("4/1", broadcasts()) << "held while the insert runs";
    ASSERT_NE(nullptr, g->MGData.delayedSupplicantBroadcast);
    deliver(g, 4, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));

    pbs_double::fire_ack(g);
    EXPECT_EQ("4/1 3/2", broadcasts());
    pbs_double::fire_sent(g);
    EXPECT_EQ("4/1 3/2 4/1", broadcasts()) << "the insert of 4 before the held broadcast";
    pbs_double::fire_sent(g);
    pbs_double::fire_ack(g);
    pbs_double::fire_sent(g);
    EXPECT_EQ("4/1 3/2 4/1 3/2 2/0", broadcasts());
    const pbs_double::Call *out = lastCall("pbs_broadcast");
    EXPECT_EQ(mine, out->container);
    EXPECT_EQ(kSupplicantBroadcast, out->container->header().messageType);
    EXPECT_EQ(0, memcmp(out->container->PayloadAddr(), "hello", 5));
    EXPECT_EQ(nullptr, g->MGData.delayedSupplicantBroadcast);
    EXPECT_EQ(MGGroup::supplicantAckedProtocol, g->protocolInProgress);
    mine->DecrementReferenceCount();
}

// What a meta group just become free starts: deletes before inserts before the held
// broadcast, one of them per call.
TEST_F(Protocols, OutstandingProtocolsInTheirOrder)
{
    struct Row {
        bool deletion, insertion, held;
        std::string expected;
    } rows[] = {
        {true, true, true, "3/4"},
        {false, true, true, "4/1"},
        {false, false, true, "3/0"},
        {false, false, false, ""},
    };
    for (const Row &r : rows) {
        MGGroup *g = established("g1", {1, 2});
        if (r.deletion)
            g->deletionList.append(2, kDeleteOnFailure);
        if (r.insertion)
            g->insertionList.append(NodeId(3, SequenceNum::NaN));
        if (r.held) {
            auto *c = blank(1);
            *pbMessageTypeByte(c) = kSupplicantBroadcast;
            c->message->mgMessageHeader = 0;
            g->MGData.delayedSupplicantBroadcast = new DelayedSupplicantBroadcast(c, kNoAck);
            c->DecrementReferenceCount();
        }
        doOutstandingProtocols(g);
        EXPECT_EQ(r.expected, broadcasts()) << r.deletion << r.insertion << r.held;
        pbs_double::reset();
        forget(g);
        delete g;
    }
}

TEST_F(Protocols, WithResponsesTheGroupIsBusyUntilTheAnswersAndARefusalCountsAsOne)
{
    for (bool refused : {false, true}) {
        MGGroup *g = established("g1", {1, 2});
        auto *c = blank(3);
        MGBcast(g, c, kResponseRequired, kSupplicantBroadcast);
        EXPECT_EQ(MGGroup::supplicantAckedProtocol, g->protocolInProgress);
        callbacks.clear();
        pbs_double::fire_sent(g);
        EXPECT_EQ(std::vector<std::string>{"g1:BroadcastSent()"}, callbacks);
        EXPECT_EQ(MGGroup::supplicantAckedProtocol, g->protocolInProgress) << "busy after MGSent";
        auto *second = blank(3);
        MGBcast(g, second, kNoAck, kSupplicantBroadcast);
        EXPECT_EQ("2/0", broadcasts()) << "the second one waits";
        if (refused)
            pbs_double::fire_nack(g);
        else
            pbs_double::fire_ack(g);
        EXPECT_EQ("2/0 3/0", broadcasts());
        EXPECT_EQ(MGGroup::supplicantProtocol, g->protocolInProgress);
        pbs_double::fire_sent(g);
        EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);
        c->DecrementReferenceCount();
        second->DecrementReferenceCount();
        pbs_double::reset();
        forget(g);
        delete g;
    }
}

TEST_F(Protocols, SentWithNoProtocolTracesAndStillRunsTheOutstandingOnes)
{
    MGGroup *g = established("g1", {1, 2});
    g->insertionList.append(NodeId(3, SequenceNum::NaN));
    const std::string out = grsvtest::traced([&] { pbs_double::fire_sent(g); });
    EXPECT_TRUE(has(out, "g1:called on a group in protocol state: noProtocol")) << out;
    EXPECT_EQ("4/1", broadcasts());
}

// The name server hears of a number 20001 to 39999 past the last one it heard of,
// counted modulo 65535.
TEST_F(Protocols, SequenceNumbersReachTheNameServerAtTheirDistance)
{
    struct Row {
        std::vector<uint16_t> numbers; // assigned in turn, from lastUpdateSequenceNum 0
        std::vector<uint16_t> reported;
    } rows[] = {
        {{20001}, {20001}},
        {{20000}, {}},
        {{39999}, {39999}},
        {{40000}, {}},
        {{20001, 40002, 60003, 14469}, {20001, 40002, 60003, 14469}}, // 14469 is 60003 + 20001 wrapped
        {{20001, 20002, 40001, 40002}, {20001, 40002}},
    };
    for (const Row &r : rows) {
        MGGroup *g = established("g1", {1});
        EXPECT_EQ(SequenceNum(0), g->MGData.lastUpdateSequenceNum);
        pbs_double::reset();
        for (uint16_t n : r.numbers) {
            g->highWaterMark = static_cast<unsigned short>(n == 0 ? 65534 : n - 1); // the double numbers on
            auto *c = blank(0);
            pbs_broadcast_and_free(g, c, kNoAck);
        }
        std::vector<std::string> expected;
        for (uint16_t n : r.reported)
            expected.push_back("g1,seq=" + std::to_string(n));
        EXPECT_EQ(expected, updates()) << r.numbers.size() << " numbers from " << r.numbers[0];
        pbs_double::reset();
        forget(g);
        delete g;
    }
}

// (The name server's group's sent, acknowledged and refused news reaches the name
// server's protocol driving, whose tests are the name server's.)
TEST_F(Protocols, TheNameServersGroupMessagesGoToTheNameServerWhateverTheirTypes)
{
    ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    // Both reach the name server, whose own checks drop them (a type it takes none of, a
    // meta-group type it does not read).
    gNS.thePMNodeList->setNode(2);
    gNS.thePMNodeList->setNode(3);
    const unsigned long dropped = NsDroppedCount();
    deliver(ns, 2, received(ns, static_cast<EPBMessageType>(9), 77, {1, 2}));
    deliver(ns, 3, received(ns, kMetagroupBroadcast, MGLayer::kInsertAbortMG, {}));
    gNS.thePMNodeList->resetNode(2);
    gNS.thePMNodeList->resetNode(3);
    EXPECT_EQ(2u, NsDroppedCount() - dropped);
    EXPECT_EQ(0u, MGDroppedMessages().total());
}

using ProtocolsDeath = Protocols;

TEST_F(ProtocolsDeath, ASecondHeldBroadcastOrOneAfterALeaveEndsTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            MGGroup *g = established("g1", {1, 2});
            g->protocolInProgress = MGGroup::insertP1;
            MGBcast(g, blank(1), kNoAck, kSupplicantBroadcast);
            MGBcast(g, blank(1), kNoAck, kSupplicantBroadcast);
        },
        "second message before first one made it out");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            MGGroup *g = established("g1", {1, 2});
            new MGDelayedSelfDelete(g);
            MGBcast(g, blank(1), kNoAck, kSupplicantBroadcast);
        },
        "cannot bcast after delete request");
}

// ---- jobs ------------------------------------------------------------------------------------

TEST_F(Protocols, ANewJoinWithinTheGraceKeepsTheMetaGroup)
{
    MGGroup *g = joined("g1");
    EXPECT_EQ(std::vector<std::string>{"g1:SelfInsertedCallback(1,1)"}, callbacks);
    advance(0);
    EXPECT_EQ(std::vector<std::string>{"g1,seq=0"}, updates());
    callbacks.clear();
    MGOwner *object = g->supData;
    new MGDelayedSelfDelete(g);
    advance(20);
    EXPECT_EQ(g, MGInsertSelf("g1", kProvider, object));
    EXPECT_EQ(nullptr, g->MGData.delayedDelete);
    EXPECT_TRUE(callbacks.empty()) << "answered at the next pass, not inside";
    advance(0);
    EXPECT_EQ(std::vector<std::string>{"g1:SelfInsertedCallback(1,1)"}, callbacks);
    pbs_double::reset();
    advance(30);
    EXPECT_EQ("", broadcasts()) << "no delete of this node";
    EXPECT_EQ(g, MGGroup::lookup("g1"));
    EXPECT_EQ(0u, g->MGData.deleteSubmitted);
}

TEST_F(Protocols, ASecondLeaveIsTracedAndOnlyTheFirstCarriesItOut)
{
    MGGroup *g = established("g1", {1});
    auto *first = new MGDelayedSelfDelete(g);
    std::string out = grsvtest::traced([&] { new MGDelayedSelfDelete(g); });
    EXPECT_TRUE(has(out, "g1:group already has a delayed delete")) << out;
    EXPECT_EQ(first, g->MGData.delayedDelete);
    out = grsvtest::traced([] { advance(25); });
    EXPECT_TRUE(has(out, ":group == NULL in main")) << out;
    EXPECT_EQ("4/4", broadcasts()) << "one delete of this leader, to be acknowledged";
    EXPECT_EQ(nullptr, g->MGData.delayedDelete);
}

TEST_F(Protocols, TheWatchdogRestartsASilentJoinEverySixtySecondsAsTheSameJob)
{
    me(3);
    MGGroup *g = joined("g1"); // leader 1, which never answers
    EXPECT_EQ("1", nodes(g).substr(0, 1));
    ASSERT_NE(nullptr, lastCall("pbs_submit"));
    DelayedJob *watchdog = g->MGData.restartJoinProtocol;
    ASSERT_NE(nullptr, watchdog);
    for (int round = 0; round < 3; ++round) {
        grsv_recorded_calls().clear();
        pbs_double::reset();
        advance(59);
        EXPECT_TRUE(grsv_recorded_calls().empty()) << "not before 60 s";
        std::string out = grsvtest::traced([] { advance(1); });
        EXPECT_TRUE(has(out, "g1:A join request didn't go through in time.  Attempting to resubmit it.")) << out;
        EXPECT_EQ(watchdog, g->MGData.restartJoinProtocol);
        EXPECT_EQ(1, lookupsOf("g1")) << "the new lookup at the same pass, answered";
        EXPECT_EQ("1*", nodes(g)) << "the list emptied, then the leader's entry again";
        EXPECT_NE(nullptr, lastCall("pbs_submit"));
    }
    g->protocolInProgress = MGGroup::insertP1;
    const std::string out = grsvtest::traced([] { advance(60); });
    EXPECT_TRUE(has(out, ":MY(justCreated) should be 1 and protocolInProgress(insertP1) should be noProtocol.")) << out;
    EXPECT_EQ(nullptr, g->MGData.restartJoinProtocol);
}

// The four unregistered kinds die with their meta group, and with its reset.
TEST_F(Protocols, ADestroyedOrResetMetaGroupsJobsNeverRun)
{
    for (bool reset : {false, true}) {
        SGroup *object = recordingGroup("gx").release();
        MGGroup *g = MGInsertSelf("g1", kProvider, object); // its lookup sent, the watchdog armed
        new MGDelayedUpdate(g);
        new MGDelayedLookup(g);
        new MGDelayedDeleteProtocol(g);
        new MGDelayedLookupCallback(g);
        EXPECT_EQ(4u, g->MGData.pendingJobs.size());
        grsv_recorded_calls().clear();
        pbs_double::reset(); // the lookup stays unanswered
        g->supData = nullptr; // its DetachMetaGroup is no job's
        if (reset) {
            g->MGData.initialize();
            EXPECT_TRUE(g->MGData.pendingJobs.empty());
            EXPECT_EQ(nullptr, g->MGData.restartJoinProtocol);
            advance(0);
            delete g;
        } else {
            delete g;
            advance(0);
        }
        EXPECT_TRUE(grsv_recorded_calls().empty());
        EXPECT_TRUE(callbacks.empty());
        advance(60);
        delete object;
    }
}

// ---- the insert ------------------------------------------------------------------------------

TEST_F(Protocols, TheLeadersInsertFromRequestToCommit)
{
    MGGroup *g = established("g1", {1, 2});
    deliver(g, 3, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));
    EXPECT_EQ(MGGroup::insertP1, g->protocolInProgress);
    EXPECT_EQ("1 2 3*", nodes(g)) << "the new entry exists from phase 1 on";
    const pbs_double::Call *p1 = lastCall("pbs_broadcast");
    ASSERT_NE(nullptr, p1);
    MGInsertP1View v{};
    ASSERT_TRUE(MGReadInsertP1(p1->container, v));
    EXPECT_EQ(2, v.m);
    EXPECT_EQ(1, v.n);
    EXPECT_EQ(1, v.oldNode(0));
    EXPECT_EQ(2, v.oldNode(1));
    EXPECT_EQ(3, v.newNode(0));
    EXPECT_TRUE(callbacks.empty()) << "no MetaGroupInsertDone before the commit";

    pbs_double::fire_sent(g);
    EXPECT_EQ(MGGroup::insertP1, g->protocolInProgress);
    pbs_double::fire_ack(g);
    EXPECT_EQ(std::vector<std::string>{"g1:MetaGroupInsertDone(3)"}, callbacks);
    EXPECT_EQ("1 2 3", nodes(g));
    EXPECT_EQ(MGGroup::metagroupProtocol, g->protocolInProgress);
    EXPECT_EQ("4/1 3/2", broadcasts());
    pbs_double::fire_sent(g);
    EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);
}

TEST_F(Protocols, RequestsDuringAProtocolMakeOnePhaseOneWithNewNodesAscending)
{
    MGGroup *g = established("g1", {1, 2});
    deliver(g, 3, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));
    deliver(g, 5, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));
    deliver(g, 4, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}));
    deliver(g, 5, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {})); // listed once
    deliver(g, 3, received(g, kMetagroupMessage, MGLayer::kInsertRequest, {})); // already a member
    EXPECT_EQ("4/1", broadcasts());
    pbs_double::fire_ack(g);
    pbs_double::fire_sent(g);
    EXPECT_EQ("4/1 3/2 4/1", broadcasts());
    MGInsertP1View v{};
    ASSERT_TRUE(MGReadInsertP1(lastCall("pbs_broadcast")->container, v));
    ASSERT_EQ(3, v.m);
    ASSERT_EQ(2, v.n);
    EXPECT_EQ(4, v.newNode(0));
    EXPECT_EQ(5, v.newNode(1));
    EXPECT_EQ("1 2 3 4* 5*", nodes(g));
}

TEST_F(Protocols, AMembersInsertFromPhaseOneToCommit)
{
    me(2);
    MGGroup *g = established("g1", {1, 2});
    deliver(g, 1, phase1(g, {1, 2}, {3}));
    EXPECT_EQ("1 2 3*", nodes(g));
    EXPECT_EQ(MGGroup::insertP1, g->protocolInProgress);
    deliver(g, 1, received(g, kMetagroupBroadcast, MGLayer::kInsertCommit, {}));
    EXPECT_EQ(std::vector<std::string>{"g1:MetaGroupInsertDone(3)"}, callbacks);
    EXPECT_EQ("1 2 3", nodes(g));
    EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);
}

TEST_F(Protocols, AJoinersInsertFromLookupToCommit)
{
    me(3);
    MGGroup *g = joined("g1");
    EXPECT_EQ(7, g->currentGroupToken.groupNum);
    EXPECT_EQ(2, g->currentGroupToken.groupIncarnation.GetValue());
    EXPECT_EQ("1*", nodes(g));
    const pbs_double::Call *request = lastCall("pbs_submit");
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(MGLayer::kInsertRequest, request->container->message->mgMessageHeader);
    EXPECT_EQ(kMetagroupMessage, request->container->header().messageType);
    ASSERT_NE(nullptr, g->MGData.restartJoinProtocol);

    deliver(g, 1, phase1(g, {1, 2}, {3}));
    EXPECT_EQ("1* 2* 3*", nodes(g));
    EXPECT_EQ(nullptr, g->MGData.restartJoinProtocol);
    EXPECT_EQ(MGGroup::insertP1, g->protocolInProgress);
    EXPECT_TRUE(callbacks.empty());
    deliver(g, 1, received(g, kMetagroupBroadcast, MGLayer::kInsertCommit, {}));
    EXPECT_EQ((std::vector<std::string>{"g1:SelfInsertedCallback(1,0)", "g1:MetaGroupInsertDone(1)",
                                        "g1:MetaGroupInsertDone(2)"}),
              callbacks);
    EXPECT_EQ("1 2 3", nodes(g));
    EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);
    EXPECT_FALSE(g->MGData.justCreated);
}

TEST_F(Protocols, LookupAnswersThatEndOrRepeatTheJoin)
{
    me(3);
    // No such group: the group object hears of the failure and the meta group goes.
    objects.push_back(recordingGroup("nosuch"));
    MGInsertSelf("nosuch", kSubscriber, objects.back().get());
    advance(0);
    EXPECT_EQ((std::vector<std::string>{"nosuch:SelfInsertedCallback(0,0)", "nosuch:DetachMetaGroup()"}), callbacks);
    EXPECT_EQ(nullptr, MGGroup::lookup("nosuch"));
    // A leader not up in the domain: looked up again at the next pass, no entry.
    MGGroup *g = joined("gdead");
    EXPECT_EQ("", nodes(g));
    EXPECT_TRUE(g->MGData.outstandingLookup) << "the new lookup went out";
    EXPECT_EQ(2, lookupsOf("gdead"));
}

// What a hostile or confused peer sends is dropped and counted, and the group stays as it
// was: its entries, its protocol state and a joiner's watchdog.
TEST_F(Protocols, HostileMessagesAreDroppedAndCounted)
{
    struct Row {
        const char *what;
        bool joiner;
        std::function<PBContainer *(MGGroup *)> make;
        NodeNum from;
        unsigned long MGDropCounts::*counter;
    } rows[] = {
        {"phase 1 naming node 5000", true, [](MGGroup *g) { return phase1(g, {1}, {5000}); }, 1,
         &MGDropCounts::failedCheck},
        {"phase 1 whose counts pass its length", true,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {3, 1, 1, 3}); }, 1,
         &MGDropCounts::failedCheck},
        {"phase 1 one byte longer than its counts", true,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {1, 1, 1, 3}, 1); }, 1,
         &MGDropCounts::failedCheck},
        {"commit with no phase open", false,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertCommit, {}); }, 1,
         &MGDropCounts::misplaced},
        {"commit at a joiner with no phase open", true,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertCommit, {}); }, 1,
         &MGDropCounts::misplaced},
        {"abort at an established member", false,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertAbortMG, {}); }, 1,
         &MGDropCounts::misplaced},
        {"commit with a payload", false,
         [](MGGroup *g) { return received(g, kMetagroupBroadcast, MGLayer::kInsertCommit, {0}); }, 1,
         &MGDropCounts::failedCheck},
        {"meta-group type 12", false, [](MGGroup *g) { return received(g, kMetagroupBroadcast, 12, {}); }, 1,
         &MGDropCounts::badType},
        {"message type 200", false, [](MGGroup *g) { return received(g, static_cast<EPBMessageType>(200), 1, {}); },
         1, &MGDropCounts::badType},
        {"insert request from a node not up in the domain", false,
         [](MGGroup *g) { return received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}); }, 9,
         &MGDropCounts::misplaced},
        {"insert request from node 5000", false,
         [](MGGroup *g) { return received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}); }, 5000,
         &MGDropCounts::misplaced},
        {"insert request at a joiner", true,
         [](MGGroup *g) { return received(g, kMetagroupMessage, MGLayer::kInsertRequest, {}); }, 4,
         &MGDropCounts::misplaced},
        {"delete done with a payload", false,
         [](MGGroup *g) { return received(g, kMetagroupMessage, MGLayer::kDeleteDone, {1}); }, 2,
         &MGDropCounts::failedCheck},
    };
    for (const Row &r : rows) {
        me(r.joiner ? 3 : 1);
        MGGroup *g = r.joiner ? joined("g1") : established("g1", {1, 2});
        const std::string before = nodes(g);
        DelayedJob *watchdog = g->MGData.restartJoinProtocol;
        const MGGroup::EProtocolType state = g->protocolInProgress;
        MGResetDroppedMessages();
        grsv_recorded_calls().clear();
        pbs_double::reset();
        const std::string out = grsvtest::traced([&] { deliver(g, r.from, r.make(g)); });
        EXPECT_EQ(1u, MGDroppedMessages().*r.counter) << r.what << "\n" << out;
        EXPECT_EQ(1u, MGDroppedMessages().total()) << r.what;
        EXPECT_TRUE(has(out, "message dropped")) << r.what;
        EXPECT_EQ(before, nodes(g)) << r.what;
        EXPECT_EQ(state, g->protocolInProgress) << r.what;
        EXPECT_EQ(watchdog, g->MGData.restartJoinProtocol) << r.what;
        EXPECT_TRUE(pbs_double::calls().empty()) << r.what;
        EXPECT_TRUE(grsv_recorded_calls().empty()) << r.what;
        forget(g);
        delete g;
        objects.clear();
        callbacks.clear();
    }
}

// ---- leaving -------------------------------------------------------------------------------

// A message's payload as u16 words, little-endian.
std::vector<uint16_t> words(const pbs_double::Call *c)
{
    std::vector<uint16_t> w;
    for (unsigned i = 0; c != nullptr && i + 1 < c->container->payloadLength; i += 2)
        w.push_back(static_cast<uint16_t>(c->container->PayloadAddr()[i] | c->container->PayloadAddr()[i + 1] << 8));
    return w;
}

// The group-0 delete of the nodes, from the name server (node 5), as each daemon gets it.
void nsDeletes(MGGroup *ns, std::initializer_list<uint16_t> nodes)
{
    std::vector<uint16_t> w{5, static_cast<uint16_t>(nodes.size())};
    w.insert(w.end(), nodes.begin(), nodes.end());
    PBContainer *c = received(ns, kMetagroupBroadcast, MGLayer::kDeleteBcast, w);
    MGApplyDeleteToGroup(ns, c);
    c->DecrementReferenceCount();
}

std::vector<std::string> deletesToNS()
{
    std::vector<std::string> d;
    for (const Request &r : requests())
        if (r.word == NsMsg::kDelete)
            d.push_back(r.name);
    return d;
}

// A member's leave from the group object's call to the end, both sides: nothing for 25 s,
// then the request; the leader's acknowledged delete; the delete-done; the leaver's group
// object told and the name server asked to drop this node from the group's record.
TEST_F(Protocols, ALeaveIsCarriedOutTwentyFiveSecondsLaterAtBothEnds)
{
    me(3);
    MGGroup *g = established("g1", {2, 3});
    MGDeleteSelf(g);
    advance(24);
    EXPECT_EQ(nullptr, lastCall("pbs_submit")) << "not before 25 s";
    advance(1);
    const pbs_double::Call *request = lastCall("pbs_submit");
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(MGLayer::kDeleteRequest, request->container->message->mgMessageHeader);
    EXPECT_EQ(1u, g->MGData.deleteSubmitted);
    deliver(g, 2, received(g, kMetagroupBroadcast, MGLayer::kDeleteBcast, {2, 1, 3}));
    EXPECT_EQ(1u, g->MGData.awaitingDeleteDone);
    EXPECT_EQ("2 3", nodes(g)) << "the entries stay until the delete-done";
    EXPECT_EQ(std::vector<std::string>{}, deletesToNS());
    forget(g);
    deliver(g, 2, received(g, kMetagroupMessage, MGLayer::kDeleteDone, {}));
    EXPECT_EQ(nullptr, MGGroup::lookup("g1"));
    EXPECT_EQ((std::vector<std::string>{"g1:DetachMetaGroup()", "g1:SelfDeletedCallback()"}), callbacks);
    EXPECT_EQ(std::vector<std::string>{"g1"}, deletesToNS());
    EXPECT_EQ(nullptr, objects.back()->metaGroup);

    // The leader's side of the same leave.
    callbacks.clear();
    pbs_double::reset();
    me(2);
    g = established("g1", {2, 3});
    deliver(g, 3, received(g, kMetagroupMessage, MGLayer::kDeleteRequest, {}));
    EXPECT_EQ("4/4", broadcasts());
    EXPECT_EQ((std::vector<uint16_t>{2, 1, 3}), words(lastCall("pbs_broadcast")));
    EXPECT_EQ(std::vector<std::string>{"g1:MetaGroupDeleteDone(3)"}, callbacks);
    EXPECT_EQ("2 3*", nodes(g)) << "the leaver stays until every node acknowledged";
    EXPECT_EQ(MGGroup::kAckedDelete, g->protocolInProgress);
    pbs_double::fire_ack(g);
    const pbs_double::Call *done = lastCall("pbs_send");
    ASSERT_NE(nullptr, done);
    EXPECT_EQ(3, done->node);
    EXPECT_EQ(MGLayer::kDeleteDone, done->container->message->mgMessageHeader);
    EXPECT_EQ("2", nodes(g));
    EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);
}

// A leader that leaves names the first staying member as the leader after its delete, and
// that member takes over on it; the leader ends when its delete is acknowledged.
TEST_F(Protocols, ALeavingLeaderHandsOverAndEndsOnTheAcknowledgement)
{
    MGGroup *g = established("g1", {1, 2, 3});
    MGExecuteVoluntaryDelete(g);
    EXPECT_EQ((std::vector<uint16_t>{2, 1, 1}), words(lastCall("pbs_broadcast")));
    forget(g);
    pbs_double::fire_ack(g);
    EXPECT_EQ(nullptr, MGGroup::lookup("g1"));
    EXPECT_EQ("g1:SelfDeletedCallback()", callbacks.back());

    callbacks.clear();
    me(2);
    g = established("g1", {1, 2, 3});
    deliver(g, 1, received(g, kMetagroupBroadcast, MGLayer::kDeleteBcast, {2, 1, 1}));
    EXPECT_EQ("2 3", nodes(g));
    EXPECT_EQ((std::vector<std::string>{"g1:MetaGroupDeleteDone(1)", "g1:WeAreGroupLeader()"}), callbacks);
}

// Two members of a group fail in one delete of group 0. At the name server the build takes
// its list whole and no node comes back on it; at the group's leader one delete lists both,
// ascending; a member that took them out itself only empties its list on it.
TEST_F(Protocols, TwoMembersFailingInOneNameServerDeleteGoInOneDelete)
{
    MGGroup *g = established("g1", {1, 2, 3, 4});
    ns->MGData.justCreated = 0;
    ns->MGData.resendLookupOnGLFailure = 0;
    ns->deletionList.append(4, kDeleteOnFailure);
    ns->deletionList.append(2, kDeleteOnFailure);
    MGDeleteProtocol(ns); // this daemon, node 1, as the name server
    const pbs_double::Call *nsDelete = lastCall("pbs_broadcast");
    ASSERT_NE(nullptr, nsDelete);
    EXPECT_EQ(ns, nsDelete->group);
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 2, 4}), words(nsDelete));
    EXPECT_EQ(0, ns->deletionList.numberOfElements()) << "no node back on the list it was deleted from";
    EXPECT_EQ("1 3 5", nodes(ns));
    EXPECT_EQ("1 3", nodes(g)) << "the failed nodes' entries go at once";
    pbs_double::reset();
    advance(0);
    EXPECT_EQ("3/4", broadcasts()) << "one delete, at the next pass";
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 2, 4}), words(lastCall("pbs_broadcast")));
    EXPECT_EQ((std::vector<std::string>{"g1:MetaGroupDeleteDone(2)", "g1:MetaGroupDeleteDone(4)"}), callbacks);
    pbs_double::fire_sent(g);
    EXPECT_EQ(MGGroup::noProtocol, g->protocolInProgress);

    // A member, node 3, of the same group.
    forget(g);
    delete g;
    callbacks.clear();
    pbs_double::reset();
    for (NodeNum n : {2, 4})
        ns->AddNode(n, 1);
    me(3);
    g = established("g1", {1, 2, 3, 4});
    nsDeletes(ns, {2, 4});
    EXPECT_EQ("1 3", nodes(g));
    EXPECT_EQ(2, g->deletionList.numberOfElements());
    EXPECT_EQ("", broadcasts()) << "a member deletes nothing itself";
    const std::string out = grsvtest::traced(
        [&] { deliver(g, 1, received(g, kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 2, 2, 4})); });
    EXPECT_FALSE(has(out, "from delete message not found")) << out;
    EXPECT_EQ(0, g->deletionList.numberOfElements());
    EXPECT_EQ((std::vector<std::string>{"g1:MetaGroupDeleteDone(2)", "g1:MetaGroupDeleteDone(4)"}), callbacks);
}

// The leader fails: the next member leads once the broadcast layer's recovery is over,
// updates the name server, deletes the old leader naming itself, and the other member ends
// its recovery on that delete.
TEST_F(Protocols, AFailedLeaderIsDeletedByTheNextMemberWhichEndsTheOthersRecovery)
{
    ns->MGData.justCreated = 0;
    ns->MGData.resendLookupOnGLFailure = 0;
    me(2);
    MGGroup *g = established("g1", {1, 2, 3});
    nsDeletes(ns, {1});
    EXPECT_EQ(1u, g->MGData.inRecovery);
    advance(0);
    EXPECT_EQ(std::vector<std::string>{"g1,seq=0"}, updates());
    EXPECT_EQ("", broadcasts()) << "nothing before the recovery is over";
    pbs_double::fire_recovered(g);
    EXPECT_EQ(0u, g->MGData.inRecovery);
    EXPECT_EQ("3/4", broadcasts());
    EXPECT_EQ((std::vector<uint16_t>{2, 1, 1}), words(lastCall("pbs_broadcast")));
    EXPECT_EQ((std::vector<std::string>{"g1:MetaGroupDeleteDone(1)", "g1:WeAreGroupLeader()"}), callbacks);

    forget(g);
    delete g;
    callbacks.clear();
    pbs_double::reset();
    ns->AddNode(1, 1);
    me(3);
    g = established("g1", {1, 2, 3});
    nsDeletes(ns, {1});
    EXPECT_EQ(1u, g->MGData.inRecovery);
    deliver(g, 2, received(g, kMetagroupBroadcast, MGLayer::kDeleteBcast, {2, 1, 1}));
    EXPECT_EQ(0u, g->MGData.inRecovery);
    EXPECT_NE(nullptr, lastCall("pbs_recovered"));
    EXPECT_EQ(std::vector<std::string>{"g1:MetaGroupDeleteDone(1)"}, callbacks);
}

// A joiner that becomes the leader in its own insert's first phase cannot finish it: it
// aborts the group and, once the abort is acknowledged, looks the group up again.
TEST_F(Protocols, ANewLeaderThatWasBeingInsertedAbortsAndLooksTheGroupUpAgain)
{
    ns->MGData.justCreated = 0;
    ns->MGData.resendLookupOnGLFailure = 0;
    me(3);
    MGGroup *g = joined("g1"); // leader 1
    deliver(g, 1, phase1(g, {1}, {3}));
    EXPECT_EQ("1* 3*", nodes(g));
    nsDeletes(ns, {1});
    EXPECT_EQ("3*", nodes(g));
    EXPECT_EQ(1u, g->MGData.inRecovery);
    pbs_double::reset();
    callbacks.clear();
    pbs_double::fire_recovered(g);
    EXPECT_EQ("4/3", broadcasts()) << "kInsertAbortMG, to be acknowledged";
    EXPECT_TRUE(callbacks.empty()) << "no WeAreGroupLeader";
    EXPECT_EQ(MGGroup::kAckedDelete, g->protocolInProgress);
    pbs_double::fire_ack(g);
    EXPECT_EQ(g, MGGroup::lookup("g1")) << "the meta group stays for the new lookup";
    EXPECT_EQ(1, lookupsOf("g1"));
    EXPECT_EQ(std::vector<std::string>{"g1"}, deletesToNS());
    EXPECT_EQ(1u, g->MGData.outstandingLookup);
    EXPECT_EQ("", nodes(g));
    EXPECT_EQ(1u, g->MGData.justCreated);
}

// Leave requests and delete-dones from where they do not belong.
TEST_F(Protocols, MisplacedLeaveMessagesChangeNothing)
{
    MGGroup *g = established("g1", {1, 2});
    // not a live member: answered at once, not recorded, nothing broadcast
    deliver(g, 4, received(g, kMetagroupMessage, MGLayer::kDeleteRequest, {}));
    const pbs_double::Call *done = lastCall("pbs_send");
    ASSERT_NE(nullptr, done);
    EXPECT_EQ(4, done->node);
    EXPECT_EQ(MGLayer::kDeleteDone, done->container->message->mgMessageHeader);
    EXPECT_EQ(0, g->deletionList.numberOfElements());
    EXPECT_EQ("", broadcasts());
    // a delete-done from a member that does not lead, or one this daemon never asked for
    me(2);
    for (NodeNum from : {3, 1}) {
        deliver(g, from, received(g, kMetagroupMessage, MGLayer::kDeleteDone, {}));
        EXPECT_EQ(g, MGGroup::lookup("g1")) << from;
        EXPECT_EQ("1 2", nodes(g));
    }
    EXPECT_TRUE(callbacks.empty());
}

// A new name server: every group of the old domain moves to it; one waiting for its lookup,
// or of another domain, stays (traced).
TEST_F(Protocols, TheDomainChangeMovesEveryGroupOfTheOldDomain)
{
    const DomainId oldDomain(5, 1), newDomain(3, 2);
    MGGroup *a = established("ga", {1, 2});
    MGGroup *b = established("gb", {1});
    MGGroup *waiting = established("gw", {1});
    MGGroup *strange = established("gs", {1});
    for (MGGroup *g : {a, b, waiting})
        g->currentDomainId = oldDomain;
    waiting->MGData.outstandingLookup = 1;
    waiting->MGData.lastLookup = kSubscriber;
    waiting->currentDomainId = DomainId(4, 1);
    strange->currentDomainId = DomainId(7, 1);
    const std::string out = grsvtest::traced([&] { MGChangeDomainId(oldDomain, newDomain); });
    EXPECT_EQ(newDomain, a->currentDomainId);
    EXPECT_EQ(newDomain, b->currentDomainId);
    EXPECT_EQ(DomainId(4, 1), waiting->currentDomainId);
    EXPECT_EQ(DomainId(7, 1), strange->currentDomainId);
    EXPECT_TRUE(has(out, "ga: domain changed from 5.1 to 3.2")) << out;
    EXPECT_TRUE(has(out, "gw: outstandingLookup ELookup(2):kSubscriber domain NOT changed.")) << out;
    EXPECT_TRUE(has(out, "gs: has a strange domainId 7.1.  Expected 5.1")) << out;
}

// The lookups still unanswered go to the (new) name server again; answered ones do not.
TEST_F(Protocols, ReissuedLookupsAreThoseStillUnanswered)
{
    established("g2", {1});
    objects.push_back(recordingGroup("gq"));
    groups.push_back(MGInsertSelf("gq", kSubscriber, objects.back().get()));
    pbs_double::reset();
    MGReissueNSLookup();
    EXPECT_EQ(1, lookupsOf("gq"));
    EXPECT_EQ(0, lookupsOf("g2"));
}

} // namespace
