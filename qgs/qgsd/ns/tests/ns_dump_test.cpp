// The dump and die exchanges over the broadcast layer's double, on the settable clock.
// A member's dump as this daemon's code level chooses it (bytes worked out by hand); a
// takeover candidate (node 1, the new domain 1.4, awaiting the dumps of 2 and 3) taking
// dumps that gswire/ns.py wrote (ns_dump_cases.h), wanted or not, whole or hostile; the
// die broadcast, a member's die handler in each state, its failure identifier by the
// sender's level, and the three ends (10 is the protocol driving's: ns_proclaim_test).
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
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>
#include <grsv_recorder.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_dump_cases.h"
#include "ns_test_util.h"

namespace {

using namespace dumpcases;

// Domain 1.4 takes its node and incarnation from this daemon's own id in SetUp, NodeId(1, 4). The
// domain it replaces in these tests is 1.3, so a message stamped 1.3 reaches the candidate as one
// from the old domain.
const DomainId kNewDomain(1, 4);

// A received name-server message: head of domain d, group 0.1, byte 13 pbType, byte 14
// mgType, byte 15 level, then the payload.
PBContainer *rx(const std::vector<uint8_t> &payload, DomainId d = kNewDomain, uint8_t level = 10,
                uint8_t pbType = kSupplicantMessage, uint8_t mgType = 0)
{
    // The head is sixteen bytes with the numbers low byte first: domain 1.4 starts it with 01 00
    // 04 00, and group 0.1 follows as 00 00 01 00.
    std::vector<uint8_t> m = {static_cast<uint8_t>(d.nodeNum), static_cast<uint8_t>(d.nodeNum >> 8),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue()),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue() >> 8), 0, 0, 1, 0, 1, 0, 0, 0,
                              0x80, pbType, mgType, level};
    m.insert(m.end(), payload.begin(), payload.end());
    // The container is sized by payload alone, so the header length comes off here, while the copy
    // and TakeReceived below count header and payload together. The caller holds the reference;
    // deliver() gives it up.
    auto *c = new PBContainer(static_cast<unsigned>(m.size() - kPBHeaderLength));
    memcpy(c->message, m.data(), m.size());
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(m.size())));
    return c;
}

// Runs every job due up to t, each at its own due time, then stands at t.
void advanceTo(TimeClass t)
{
    // The head of the queue is read afresh on each pass, because a job that runs may arm another
    // that also falls due by t. The loop ends only because dispatchAll takes the due job off the
    // queue.
    for (;;) {
        DelayedJob *next = DelayedJob::highPriorityQueue().min();
        // The comparison is strict, so a job due exactly at t still runs; the death tests depend
        // on that for their last microsecond.
        if (next == nullptr || t < next->DueTime())
            break;
        // The clock moves before the dispatch, so a handler sees its own due time and anything it
        // arms counts from there, not from t.
        grsv_set_current_time(next->DueTime());
        DelayedJob::dispatchAll();
    }
    grsv_set_current_time(t);
}

TimeClass after(unsigned long sec, unsigned long usec)
{
    // The carry into seconds has to be taken before usec is reduced. With the clock at usec 1,
    // after(29, 999999) sums to 1000000 usec, which becomes 30 seconds and 0 usec.
    TimeClass t = grsv_current_time();
    t.usec += usec;
    t.sec += sec + t.usec / 1000000;
    t.usec %= 1000000;
    return t;
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Every test starts as the takeover candidate; a test about a member calls member() to change
// roles. The daemon's state lives in globals such as gNS and gCodeLevel, so TearDown has to put
// back what a test may have changed.
class Dumps : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        static char dir[] = "/tmp/ns_dump_XXXXXX";
        // mkdtemp rewrites the template in place, hence the writable array. Once the variable is
        // set, later tests in the process skip this and share the one directory.
        if (getenv("QGSD_MARKFILE") == nullptr && mkdtemp(dir) != nullptr)
            setenv("QGSD_MARKFILE", (std::string(dir) + "/mark").c_str(), 1);
        // These are allocated only where still null and outlive the test, so later tests reuse
        // them. The clock is fixed above first, because the new values are read from it.
        for (TimeClass **t : {&gNS.stateTransitionTime, &gNS.nsInitTime, &gNS.processStartTime})
            if (*t == nullptr)
                *t = new TimeClass(grsv_current_time());
        gMyNodeId = NodeId(1, 4);
        ns = new NsMGGroup("ZtheNameServerXY");
        for (NodeNum n = 1; n <= 3; ++n)
            ns->AddNode(n, n == 1 ? 4 : 1);
        ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
        ns->MGData.justCreated = 0;
        gNS.nsGroup = ns;
        gNS.thePMNodeList->resetAllNodes();
        for (NodeNum n = 1; n <= 3; ++n)
            gNS.thePMNodeList->setNode(n);
        ns_clear_groups();
        // This must follow the AddNode calls and the setting of nsGroup, since it looks up the
        // entries of nodes 2 and 3 in the name-server group.
        candidate();
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
        // The double is emptied last, so whatever the setup itself recorded is not mistaken for a
        // test's own broadcast or submission.
        pbs_double::reset();
        grsv_recorded_calls().clear();
    }
    void TearDown() override
    {
        ns_delete_timers();
        ns_clear_groups();
        pbs_double::reset();
        // The global pointer is cleared before the group it names is deleted, so nothing can reach
        // the freed group through gNS.
        gNS.nsGroup = nullptr;
        delete ns;
        for (MGGroup *g : groups)
            delete g;
        gNS.noNS = 1;
        gNS.nsState = NS::kUncertain;
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
        gNS.domainId = DomainId();
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
        // Jobs that are due by now run here, with the state already back to idle, instead of
        // during the next test.
        DelayedJob::dispatchAll();
    }
    // The takeover candidate awaiting the dumps of 2 and 3 (its own counted).
    void candidate()
    {
        gNS.domainId = kNewDomain;
        gNS.noNS = 0;
        gNS.nsState = NS::kBecomeNS;
        gNS.protocolInProgress = NS::kTakeOverProtocol;
        gNS.outstandingBroadcast = NS::kTakeOverPhase2Bcast;
        // The flag marks a node whose dump is still wanted. Node 1 is left out, so a dump arriving
        // from it is unwanted.
        for (NodeNum n : {2, 3})
            MGGroupsInNode::lookup(kNsGroupNum, n, kOmitFailedNodes)->needDumpStateMessageFrom = 1;
        // Three are needed and one, this node's own, is already in: the dumps of 2 and 3 take the
        // count from 1 to 3. With the phase 2 acknowledgement also marked as in, only those dumps
        // hold the commit back.
        gNS.neededDumpStateMessages = 3;
        gNS.gottenDumpStateMessages = 1;
        gNS.gotTakeOverPhase2Ack = 1;
    }
    // A member of domain 1.3 (node 2) whose name server is node 1.
    void member(NS::ENsState state)
    {
        // The name server is the node in the domain id, so for 1.3 a message has to come from node
        // 1. The dump flags and counts that candidate() set are left as they are.
        gMyNodeId = NodeId(2, 5);
        gNS.domainId = DomainId(1, 3);
        gNS.nsState = state;
        gNS.protocolInProgress = NS::kNoProtocol;
        gNS.outstandingBroadcast = NS::kNoBcast;
    }
    static void deliver(NodeNum source, PBContainer *c)
    {
        // After this call the container must not be used again by the test, as the reference rx()
        // handed out is dropped.
        gNS.Incoming(source, c);
        c->DecrementReferenceCount();
    }
    // The takeover's commit broadcast.
    static bool commitDriven()
    {
        // The first payload byte is the low byte of the message word, enough to tell the commit
        // apart. All calls since the last reset are searched, so once a commit is found the answer
        // stays true until pbs_double::reset().
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_broadcast" && call.container->PayloadAddr()[0] == NsMsg::kTakeOverCommit)
                return true;
        return false;
    }
    static bool owes(NodeNum n)
    {
        return MGGroupsInNode::lookup(kNsGroupNum, n, kOmitFailedNodes)->needDumpStateMessageFrom;
    }
    // A meta group this daemon serves, id num.inc, high-water mark hwm, led by the first.
    MGGroup *serve(const char *name, GroupNum num, uint16_t inc, uint16_t hwm, std::vector<NodeNum> nodes)
    {
        // The fixture owns the group through the groups vector and deletes it in TearDown. A test
        // that deletes one earlier must also take it out of the vector.
        auto *g = new MGGroup(name, num);
        g->currentGroupToken.groupIncarnation = SequenceNum(inc);
        g->highWaterMark = SequenceNum(hwm);
        for (NodeNum n : nodes)
            g->AddNode(n, 1);
        groups.push_back(g);
        return g;
    }
    // The one submission this daemon made: its payload.
    static std::vector<uint8_t> submitted(uint8_t &pbType, uint8_t &mgType)
    {
        // The payload is copied out, so it stays valid after the double is reset. The double must
        // be reset before each dump, as two recorded submissions would fail the count of one.
        std::vector<uint8_t> out;
        int n = 0;
        for (const auto &call : pbs_double::calls())
            if (call.what == "pbs_submit") {
                ++n;
                const PBContainer *c = call.container;
                out.assign(c->PayloadAddr(), c->PayloadAddr() + c->payloadLength);
                pbType = c->message->pbMessageHeader.messageType;
                mgType = c->message->mgMessageHeader;
                EXPECT_EQ(gNS.nsGroup, call.group);
            }
        EXPECT_EQ(1, n);
        return out;
    }
    NsMGGroup *ns = nullptr;
    std::vector<MGGroup *> groups;
};

// The format follows the code level; the bytes are written out by hand from the layouts.
TEST_F(Dumps, AMembersDumpTakesTheFormatOfItsCodeLevel)
{
    gMyNodeId = NodeId(2, 5);
    serve("g1", 7, 2, 5, {2, 3});
    serve("g2", 9, 1, 3, {3, 2});
    groups.push_back(new MGGroup("unset")); // no id yet: not dumpable
    // In the current format offsets count from the end of the four-byte word. The header is 12
    // bytes, so the first entry has offset 8; entries are 12 bytes, so the first points to the
    // next at 0x14 (24 - 4) and the second ends the chain with 0. The names start at byte 36,
    // giving 0x20 and, three bytes on, 0x23. The leader flag is 1 for g1, which node 2 leads, and
    // 0 for g2, led by node 3.
    struct Case {
        CodeLevel::ECodeLevel level;
        std::string want;
        const char *why;
    } const cases[] = {
        {CodeLevel::kArvendel,
         "53000000" "0200" "0500" "00000000" "0200"
         "07000200" "6731" + std::string(30, '0') + "01" "0500"
         "09000100" "6732" + std::string(30, '0') + "00" "0300",
         "the older format: word 83, this node's id, R, 24-byte records"},
        {CodeLevel::kBostrane,
         "73000000" "0200" "0800" "0000" "0000"
         "0700" "0200" "0500" "0100" "2000" "1400"
         "0900" "0100" "0300" "0000" "2300" "0000"
         "673100" "673200",
         "the current format from level 2: entries chained, then the names"},
        {CodeLevel::kCurrentLevel,
         "73000000" "0200" "0800" "0000" "0000"
         "0700" "0200" "0500" "0100" "2000" "1400"
         "0900" "0100" "0300" "0000" "2300" "0000"
         "673100" "673200",
         "and at the current level"},
    };
    for (const Case &c : cases) {
        pbs_double::reset();
        gCodeLevel.SetCodeLevel(c.level, 0, nullptr);
        gNS.SendDumpStateMessage();
        uint8_t pbType = 0, mgType = 0;
        const std::vector<uint8_t> got = submitted(pbType, mgType);
        EXPECT_EQ(c.want, hex(got.data(), got.size())) << c.why;
        EXPECT_EQ(kSupplicantMessage, pbType) << c.why;
        // Only the older format is marked in the header's mgType byte; the current one goes out
        // with 0 there.
        EXPECT_EQ(c.level == CodeLevel::kArvendel ? MGLayer::kGroupDumpMessage : 0, mgType) << c.why;
    }
    // no dumpable group: 12 bytes, no entry, firstGroupOffset 0
    for (MGGroup *g : groups)
        delete g;
    // Without this TearDown would delete the same groups a second time.
    groups.clear();
    pbs_double::reset();
    gNS.SendDumpStateMessage();
    uint8_t pbType = 0, mgType = 0;
    const std::vector<uint8_t> got = submitted(pbType, mgType);
    EXPECT_EQ("73000000" "0000" "0000" "0000" "0000", hex(got.data(), got.size()));
}

// What the candidate merges, counts and drives towards the commit, and what it drops.
TEST_F(Dumps, TheCandidateCountsEachWantedDumpOnce)
{
    deliver(2, rx(kDumpOf2));
    EXPECT_EQ(2, gNS.gottenDumpStateMessages);
    EXPECT_FALSE(owes(2));
    EXPECT_FALSE(commitDriven()) << "node 3's dump is still owed";
    NsGroup *g1 = gNsAnchor.Locate("g1");
    ASSERT_NE(nullptr, g1);
    EXPECT_EQ(7, g1->groupId.groupNum);
    EXPECT_EQ(2u, g1->theGL) << "node 2 leads g1";
    EXPECT_EQ(SequenceNum(5), g1->seqNum);
    NsGroup *g2 = gNsAnchor.Locate("g2");
    ASSERT_NE(nullptr, g2);
    EXPECT_TRUE(g2->noGL) << "node 2 serves g2 without leading it";
    EXPECT_TRUE(g2->theIPS.In(2));

    // the second dump of the same member: dropped, its group never merged
    deliver(2, rx(kOtherDumpOf2));
    // The first dump cleared node 2's flag, so this one is refused although the takeover is still
    // open. That g9 is missing shows the refusal comes before any merging.
    EXPECT_EQ(2, gNS.gottenDumpStateMessages);
    EXPECT_EQ(nullptr, gNsAnchor.Locate("g9"));
    EXPECT_FALSE(commitDriven());

    // the older format from node 3, the last owed: the commit goes out
    deliver(3, rx(kDumpV1Of3, kNewDomain, 10, kSupplicantMessage, MGLayer::kGroupDumpMessage));
    EXPECT_EQ(3, gNS.gottenDumpStateMessages);
    EXPECT_TRUE(commitDriven());
    NsGroup *g3 = gNsAnchor.Locate("g3");
    ASSERT_NE(nullptr, g3);
    EXPECT_EQ(3u, g3->theGL);
    EXPECT_EQ(SequenceNum(4), g3->seqNum);

    // after the commit (no takeover under way) a dump is dropped
    gNS.protocolInProgress = NS::kNoProtocol;
    gNS.outstandingBroadcast = NS::kNoBcast;
    // The flag is set again by hand, so that node 3 counts as owing a dump and the refusal can
    // only come from the takeover being over.
    MGGroupsInNode::lookup(kNsGroupNum, 3, kOmitFailedNodes)->needDumpStateMessageFrom = 1;
    deliver(3, rx(kOtherDumpOf2));
    EXPECT_EQ(3, gNS.gottenDumpStateMessages);
    EXPECT_EQ(nullptr, gNsAnchor.Locate("g9"));
}

TEST_F(Dumps, AnEmptyDumpCounts)
{
    // A node with no groups must still settle what it owes; otherwise the count could never reach
    // three and the commit would not go out.
    deliver(3, rx(kEmptyDump));
    EXPECT_EQ(2, gNS.gottenDumpStateMessages);
    EXPECT_FALSE(owes(3));
    EXPECT_TRUE(owes(2));
}

// Dumps refused for where they come from: nothing merged, nothing counted, still owed.
TEST_F(Dumps, AnUnwantedDumpIsDropped)
{
    // Each row departs in one respect from a delivery that would be accepted: the domain, the
    // state or the source. The state is set anew per row, so kTakeOver does not carry over into
    // the last one.
    struct Case {
        const char *why;
        NodeNum source;
        DomainId domain;
        NS::ENsState state;
    } const cases[] = {
        {"from the old domain", 2, DomainId(1, 3), NS::kBecomeNS},
        {"while still recovering", 2, kNewDomain, NS::kTakeOver},
        {"from a node that owes none", 1, kNewDomain, NS::kBecomeNS},
    };
    for (const Case &c : cases) {
        gNS.nsState = c.state;
        deliver(c.source, rx(kDumpOf2, c.domain));
        EXPECT_EQ(1, gNS.gottenDumpStateMessages) << c.why;
        EXPECT_EQ(nullptr, gNsAnchor.Locate("g1")) << c.why;
        EXPECT_TRUE(owes(2)) << c.why;
    }
}

// A peer's malformed dump is dropped at the checks and counted; the same sender's correct
// dump afterwards still counts and lets the commit go.
TEST_F(Dumps, AHostileDumpIsDroppedAndTheSendersNextCounts)
{
    struct Case {
        const char *why;
        // The rows only refer to the payloads, which live in dumpcases and outlast the table.
        const std::vector<uint8_t> &payload;
        uint8_t mgType;
    } const cases[] = {
        {"nextGroupOffset points back", kPointsBack, 0},
        {"a name runs past the end", kNamePastEnd, 0},
        {"1000 groups claimed in 40 bytes", kClaims1000, 0},
        {"an old dump one byte long", kV1Long, MGLayer::kGroupDumpMessage},
    };
    for (const Case &c : cases) {
        // The counter is not reset between rows, so each compares with the value just before its
        // own delivery.
        const unsigned long dropped = NsDroppedCount();
        deliver(2, rx(c.payload, kNewDomain, 10, kSupplicantMessage, c.mgType));
        EXPECT_EQ(dropped + 1, NsDroppedCount()) << c.why;
        EXPECT_EQ(1, gNS.gottenDumpStateMessages) << c.why;
        EXPECT_TRUE(owes(2)) << c.why;
        EXPECT_EQ(nullptr, gNsAnchor.Locate("g1")) << c.why;
        EXPECT_FALSE(commitDriven()) << c.why;
    }
    // Four refusals have left the count at 1 and node 2 still owing, so this dump makes 2 and node
    // 3's empty one makes 3.
    deliver(2, rx(kDumpOf2));
    deliver(3, rx(kEmptyDump));
    EXPECT_EQ(3, gNS.gottenDumpStateMessages);
    EXPECT_EQ(gNS.neededDumpStateMessages, gNS.gottenDumpStateMessages);
    EXPECT_NE(nullptr, gNsAnchor.Locate("g1"));
    EXPECT_TRUE(commitDriven());
}

// ---- die ----------------------------------------------------------------------------------

TEST_F(Dumps, TheDieBroadcastCarriesTheQueuedIdentifier)
{
    gNS.queuedDieFFDCID.set("ffdc-of-the-better-domain");
    gNS.BroadcastDieMessage();
    int n = 0;
    for (const auto &call : pbs_double::calls()) {
        if (call.what != "pbs_broadcast")
            continue;
        ++n;
        const PBContainer *c = call.container;
        EXPECT_EQ(gNS.nsGroup, call.group);
        EXPECT_EQ(kAckRequired, call.flag);
        EXPECT_EQ(kSupplicantBroadcast, c->message->pbMessageHeader.messageType);
        // The length is asserted before the identifier is read from byte 5. The 52 bytes are the
        // four-byte word, one zero byte, and 47 for the identifier and what follows it; the one
        // sent here takes 25 and its NUL.
        ASSERT_EQ(52u, c->payloadLength);
        EXPECT_EQ("58000000" "00", hex(c->PayloadAddr(), 5));
        EXPECT_STREQ("ffdc-of-the-better-domain", reinterpret_cast<const char *>(c->PayloadAddr() + 5));
    }
    EXPECT_EQ(1, n);
    // TearDown does not clear the queued identifier, so it would otherwise be carried into later
    // tests.
    gNS.queuedDieFFDCID.clear();
}

// Which die a member takes (arming the half-second timer) and which it ignores.
TEST_F(Dumps, AMemberTakesADieOfItsDomainFromItsNameServer)
{
    // A die is taken when the state allows it, the domain is the member's own and the sender is
    // node 1. The last four rows each break one of these: two the state, one the domain, one the
    // source.
    struct Case {
        const char *why;
        NS::ENsState state;
        NodeNum source;
        DomainId domain;
        bool taken;
    } const cases[] = {
        {"certain", NS::kCertain, 1, DomainId(1, 3), true},
        {"kowtowing to a takeover", NS::kKowtow, 1, DomainId(1, 3), true},
        {"recovering, uncertain", NS::kRecoverUncertain, 1, DomainId(1, 3), true},
        {"grovelling: no domain yet", NS::kGrovel, 1, DomainId(1, 3), false},
        {"inserting", NS::kInserting, 1, DomainId(1, 3), false},
        {"another domain's", NS::kCertain, 1, DomainId(1, 2), false},
        {"not from the name server's node", NS::kCertain, 3, DomainId(1, 3), false},
    };
    for (const Case &c : cases) {
        member(c.state);
        deliver(c.source, rx(kDie, c.domain, 10, kSupplicantBroadcast));
        ASSERT_EQ(c.taken, gNS.dieTimer != nullptr) << c.why;
        if (c.taken) {
            const TimeClass due = gNS.dieTimer->DueTime();
            const TimeClass now = grsv_current_time();
            EXPECT_EQ(now.sec, due.sec) << c.why;
            // Adding to usec without a carry holds only while the fixed clock stands below half a
            // second within its second.
            EXPECT_EQ(now.usec + 500000, due.usec) << c.why;
            EXPECT_STREQ("Id=1.3", gNS.dieTimer->my_dom_info) << c.why;
            // a second die while the first counts down changes nothing
            NsDieTimer *armed = gNS.dieTimer;
            deliver(c.source, rx(kDie, c.domain, 10, kSupplicantBroadcast));
            EXPECT_EQ(armed, gNS.dieTimer) << c.why;
        }
        // The next row relies on the deletion leaving gNS.dieTimer null: the grovelling row
        // expects null right after three rows that armed one. Where no timer was armed, deleting
        // null does nothing.
        delete gNS.dieTimer;
    }
}

TEST_F(Dumps, TheDiesIdentifierFollowsTheSendersLevel)
{
    struct Case {
        const char *why;
        const std::vector<uint8_t> &payload;
        uint8_t level;
        const char *want;
    } const cases[] = {
        {"level 5 carries one", kDie, 5, "abc"},
        {"level 4 has none in that place", kDie, 4, ""},
        {"43 bytes without their NUL read as none", kDieNoNul, 10, ""},
    };
    for (const Case &c : cases) {
        member(NS::kCertain);
        PBContainer *m = rx(c.payload, DomainId(1, 3), c.level, kSupplicantBroadcast);
        // The starting text shows whether the function wrote to id: when it reports no identifier
        // it must leave the text alone. An empty want stands for that case.
        FFDCID id("untouched");
        // This has to run before deliver(), which gives up the reference to m.
        const Boolean has = get_FFDC_from_NsDieMsg(NsBody<NsDieDomainDieMsgWithFFDC>(m), m, &id);
        EXPECT_EQ(*c.want != '\0', has != gkFALSE) << c.why;
        EXPECT_STREQ(*c.want != '\0' ? c.want : "untouched", id.id) << c.why;
        deliver(1, m);
        // The missing identifier does not stop the die: the timer is armed all the same, with an
        // empty reason.
        ASSERT_NE(nullptr, gNS.dieTimer) << c.why;
        EXPECT_STREQ(c.want, gNS.dieTimer->reason_fcid.id) << c.why;
        delete gNS.dieTimer;
    }
}

using DumpsDeathTest = Dumps;

TEST_F(DumpsDeathTest, AMemberEndsWithTwelveHalfASecondAfterTheDie)
{
    // In this style the child is a fresh run of the test program for this one test, so SetUp has
    // run there too before the block starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // gtest matches only what the child writes to stderr, so stdout is sent there first. The clock
    // stops at 499999 microseconds, where the marker proves the daemon is alive, and one more
    // microsecond reaches the half second and exit code 12.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            member(NS::kKowtow);
            deliver(1, rx(kDie, DomainId(1, 3), 4, kSupplicantBroadcast)); // level 4: no identifier
            advanceTo(after(0, 499999));
            fprintf(stderr, "still here\n");
            advanceTo(after(0, 1));
        },
        ::testing::ExitedWithCode(12), "still here(.|\n)*Die timer popped - we're outta here!");
}

TEST_F(DumpsDeathTest, TheNameServerEndsWithElevenWithoutTheAcknowledgements)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The candidate's takeover is cleared first, leaving the queued die as the protocol to drive.
    // No acknowledgement is delivered: the marker is printed at 29.999999 seconds, and the last
    // microsecond makes 30 and ends the process with 11, where a member's die timer gives 12.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            gNS.protocolInProgress = NS::kNoProtocol;
            gNS.outstandingBroadcast = NS::kNoBcast;
            gNS.queuedDieProtocol = 1;
            gNS.DriveNextProtocol();
            pbs_double::reset(); // the double's hold on the broadcast: no leak at the exit
            advanceTo(after(29, 999999));
            fprintf(stderr, "still here\n");
            advanceTo(after(0, 1));
        },
        ::testing::ExitedWithCode(11), "still here(.|\n)*A better domain \\(.*\\) has been discovered");
}

} // namespace
