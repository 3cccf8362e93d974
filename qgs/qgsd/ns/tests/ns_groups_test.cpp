// The name server's group-id table and the requests that reach it, over the broadcast
// layer's double: this daemon (node 1) is the name server of domain 1.3 with nodes 1 to 5
// up, and the other nodes' lookups, updates and deletes arrive as the messages they send.
// What each node is answered is read back from the responses the double recorded, so the
// expected identifiers and leaders are the ones a node would see.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

const DomainId kDomain(1, 3);

void put16(std::vector<uint8_t> &m, uint16_t v)
{
    m.push_back(static_cast<uint8_t>(v));
    m.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &m, uint32_t v)
{
    put16(m, static_cast<uint16_t>(v));
    put16(m, static_cast<uint16_t>(v >> 16));
}

// A received point-to-point name-server message of domain d: its payload as given.
PBContainer *rx(DomainId d, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> m;
    put16(m, d.nodeNum);
    put16(m, d.nodeIncarnation.GetValue());
    m.insert(m.end(), {0, 0, 1, 0, 1, 0, 0, 0, 0x80 | kResponseRequired, kSupplicantMessage, 0, 10});
    m.insert(m.end(), payload.begin(), payload.end());
    auto *c = new PBContainer(static_cast<unsigned>(payload.size()));
    memcpy(c->message, m.data(), m.size());
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(m.size())));
    return c;
}

// The bodies as a peer lays them out: the name, its NUL and the trailing bytes.
std::vector<uint8_t> named(std::vector<uint8_t> body, const std::string &name, unsigned trailing)
{
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), 1 + trailing, 0);
    return body;
}
std::vector<uint8_t> lookupMsg(const std::string &name, ELookup type, uint32_t word = NsMsg::kLookup,
                               GroupId gid = GroupId(), uint16_t gl = 0, uint32_t rc = 0)
{
    std::vector<uint8_t> b;
    put32(b, word);
    put32(b, static_cast<uint32_t>(type));
    put16(b, gl);
    put16(b, gid.groupNum);
    put16(b, gid.groupIncarnation.GetValue());
    put16(b, 0);
    put32(b, rc);
    return named(b, name, 11);
}
std::vector<uint8_t> updateMsg(const std::string &name, GroupId gid, uint16_t seq)
{
    std::vector<uint8_t> b;
    put32(b, NsMsg::kUpdate);
    put16(b, gid.groupNum);
    put16(b, gid.groupIncarnation.GetValue());
    put16(b, seq);
    return named(b, name, 5);
}
std::vector<uint8_t> deleteMsg(const std::string &name, GroupId gid)
{
    std::vector<uint8_t> b;
    put32(b, NsMsg::kDelete);
    put16(b, gid.groupNum);
    put16(b, gid.groupIncarnation.GetValue());
    return named(b, name, 5);
}

GroupId id(GroupNum num, unsigned short inc)
{
    GroupId g;
    g.groupNum = num;
    g.groupIncarnation = inc;
    return g;
}

// What a node was sent, decoded from the recorded container.
struct Sent {
    NodeNum to;
    char word;
    std::string name;
    uint16_t gl;
    std::string gid; // "num.inc"
    uint32_t rc;
    uint16_t seq; // an update's
    std::string text() const
    {
        return std::to_string(to) + " " + word + " " + name + " GL " + std::to_string(gl) + " " + gid + " rc " +
               std::to_string(rc);
    }
};

std::vector<Sent> sent()
{
    std::vector<Sent> r;
    for (const pbs_double::Call &c : pbs_double::calls()) {
        if (c.what != "pbs_send")
            continue;
        const PBContainer *p = c.container;
        EXPECT_EQ(kSupplicantMessage, p->header().messageType);
        uint32_t word = 0;
        p->payloadU32(0, &word);
        Sent s{static_cast<NodeNum>(c.node), static_cast<char>(word), "", 0, "", 0, 0};
        const unsigned at = NsNameOffset(word);
        s.name = reinterpret_cast<const char *>(p->PayloadAddr() + at);
        if (word == NsMsg::kLookup || word == NsMsg::kLookupResponse) {
            s.gl = p->payloadU16(8);
            s.gid = std::to_string(p->payloadU16(10)) + "." + std::to_string(p->payloadU16(12));
            p->payloadU32(16, &s.rc);
        } else {
            s.gid = std::to_string(p->payloadU16(4)) + "." + std::to_string(p->payloadU16(6));
            s.seq = word == NsMsg::kUpdate ? p->payloadU16(8) : 0;
        }
        r.push_back(s);
    }
    return r;
}

std::vector<std::string> answers()
{
    std::vector<std::string> r;
    for (const Sent &s : sent())
        r.push_back(s.text());
    return r;
}

std::string gidOf(const char *name)
{
    NsGroup *g = gNsAnchor.Locate(name);
    if (g == nullptr)
        return "none";
    return std::to_string(g->groupId.groupNum) + "." + std::to_string(g->groupId.groupIncarnation.GetValue());
}

std::string ipsOf(const char *name)
{
    NsGroup *g = gNsAnchor.Locate(name);
    std::string s;
    for (int i = 0; g != nullptr && i < g->theIPS.n; ++i)
        s += (s.empty() ? "" : " ") + std::to_string(g->theIPS.node[i]);
    return s;
}

class Table : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(1, 3);
        ns = ns_as_name_server(kDomain, 5);
        pbs_double::reset();
    }
    void TearDown() override
    {
        ns_end_name_server(ns);
        pbs_double::reset();
        DelayedJob::dispatchAll();
    }
    static void deliver(NodeNum source, const std::vector<uint8_t> &payload, DomainId d = kDomain)
    {
        PBContainer *c = rx(d, payload);
        gNS.Incoming(source, c);
        c->DecrementReferenceCount();
    }
    NsMGGroup *ns = nullptr;
};

// A second provider waits until the node told to lead claims the group; the claim
// answers it with that leader. A stale or foreign claim changes nothing.
TEST_F(Table, ASecondProviderWaitsForTheLeadersUpdate)
{
    deliver(2, lookupMsg("g1", kProvider));
    EXPECT_EQ(std::vector<std::string>{"2 R g1 GL 2 1.1 rc 1"}, answers()) << "told to lead the new group";
    EXPECT_EQ(16, gNsAnchor.max);
    pbs_double::reset();
    deliver(3, lookupMsg("g1", kProvider));
    deliver(4, lookupMsg("g1", kSubscriber));
    EXPECT_TRUE(answers().empty()) << "queued until the group has a leader";
    deliver(2, updateMsg("g1", id(1, 2), 7)); // a stale incarnation
    deliver(5, updateMsg("g1", id(1, 1), 7)); // a node that does not hold it
    EXPECT_TRUE(answers().empty());
    deliver(2, updateMsg("g1", id(1, 1), 7));
    EXPECT_EQ((std::vector<std::string>{"3 R g1 GL 2 1.1 rc 1", "4 R g1 GL 2 1.1 rc 1"}), answers());
    EXPECT_EQ("2 3 4", ipsOf("g1"));
    // An older claim is refused; a newer one, across the wrap, moves the leadership.
    deliver(3, updateMsg("g1", id(1, 1), 6));
    EXPECT_EQ(2, gNsAnchor.Locate("g1")->theGL);
    deliver(3, updateMsg("g1", id(1, 1), 30000));
    EXPECT_EQ(3, gNsAnchor.Locate("g1")->theGL);
    pbs_double::reset();
    deliver(5, lookupMsg("g1", kSubscriber));
    EXPECT_EQ(std::vector<std::string>{"5 R g1 GL 3 1.1 rc 1"}, answers()) << "a known leader answers at once";
    pbs_double::reset();
    deliver(5, lookupMsg("nosuch", kSubscriber));
    EXPECT_EQ(std::vector<std::string>{"5 R nosuch GL 0 65535.65535 rc 0"}, answers());
    EXPECT_EQ("none", gidOf("nosuch"));
}

// A number freed by its last node goes to the next new group, under the next incarnation;
// the 17th live record grows the table to 32 slots, each slot keeping its incarnation.
TEST_F(Table, FreedNumbersAreReusedUnderTheNextIncarnationAndTheTableGrowsBySixteen)
{
    deliver(2, lookupMsg("g1", kProvider));
    deliver(2, deleteMsg("g1", id(1, 1)));
    EXPECT_EQ("none", gidOf("g1"));
    deliver(3, lookupMsg("g2", kProvider));
    EXPECT_EQ("1.2", gidOf("g2"));
    deliver(3, deleteMsg("g2", id(1, 1))); // the old identifier names no record
    EXPECT_EQ("1.2", gidOf("g2"));
    for (int i = 2; i <= 16; ++i)
        deliver(2, lookupMsg("h" + std::to_string(i), kProvider));
    EXPECT_EQ(16, gNsAnchor.max);
    deliver(2, lookupMsg("h17", kProvider));
    EXPECT_EQ(32, gNsAnchor.max);
    EXPECT_EQ("17.1", gidOf("h17"));
    EXPECT_EQ(SequenceNum(2), gNsAnchor.nsa[0].incarnationNumber);
    EXPECT_EQ(gNsAnchor.Locate("g2"), gNsAnchor.Locate(GroupNum(1)));
    EXPECT_EQ(nullptr, gNsAnchor.Locate(kNsGroupNum));
    EXPECT_EQ(nullptr, gNsAnchor.Locate(GroupNum(33)));
    // A node that goes away leaves every group it held.
    gNsAnchor.Delete(2);
    EXPECT_EQ("1.2", gidOf("g2"));
    EXPECT_EQ("none", gidOf("h17"));
}

// The group loses its last node while lookups wait: the first waiting provider is told to
// lead it under the next incarnation, a subscriber before it fails; with only subscribers
// waiting the record goes and its slot keeps the incarnation it had.
TEST_F(Table, ALastNodeLeavingWhileLookupsWaitReIncarnatesTheGroup)
{
    deliver(2, lookupMsg("g1", kProvider));
    deliver(3, lookupMsg("g1", kSubscriber));
    deliver(4, lookupMsg("g1", kProvider));
    deliver(5, lookupMsg("g1", kProvider));
    pbs_double::reset();
    deliver(2, deleteMsg("g1", id(1, 1)));
    EXPECT_EQ((std::vector<std::string>{"3 R g1 GL 0 65535.65535 rc 0", "4 R g1 GL 4 1.2 rc 1"}), answers());
    EXPECT_EQ("1.2", gidOf("g1"));
    EXPECT_EQ("4", ipsOf("g1"));
    // Node 5 still waits; node 4 asking again while it holds the group gives up its place,
    // so node 5 is told to lead the group's third incarnation.
    pbs_double::reset();
    deliver(4, lookupMsg("g1", kProvider));
    EXPECT_EQ(std::vector<std::string>{"5 R g1 GL 5 1.3 rc 1"}, answers());
    EXPECT_EQ("5", ipsOf("g1"));

    deliver(2, lookupMsg("g2", kProvider));
    deliver(3, lookupMsg("g2", kSubscriber));
    pbs_double::reset();
    deliver(2, deleteMsg("g2", id(2, 1)));
    EXPECT_EQ(std::vector<std::string>{"3 R g2 GL 0 65535.65535 rc 0"}, answers());
    EXPECT_EQ("none", gidOf("g2"));
    EXPECT_EQ(SequenceNum(1), gNsAnchor.nsa[1].incarnationNumber) << "stepped back";
}

// The groups a state dump names are merged: a new record under the dumped identifier, the
// more recent incarnation of the two, the highest leader claim; a dump that disagrees with
// the table (number and name naming different records) changes nothing.
TEST_F(Table, StateDumpsMergeTheMostRecentIncarnation)
{
    struct Row {
        unsigned short held;   // the record's incarnation
        unsigned short dumped; // the dump's
        unsigned short after;
    } rows[] = {{5, 3, 5}, {2, 3, 3}, {4, 4, 4}, {65534, 1, 1}, {1, 65534, 1}}; // the order wraps past 65534
    for (const Row &r : rows) {
        NsGroup::LoadState(2, "g1", id(3, r.held), 1, SequenceNum(10));
        EXPECT_EQ(16, gNsAnchor.max);
        NsGroup::LoadState(3, "g1", id(3, r.dumped), 0, SequenceNum(0));
        EXPECT_EQ("3." + std::to_string(r.after), gidOf("g1")) << r.held << " against " << r.dumped;
        EXPECT_EQ("2 3", ipsOf("g1"));
        ns_clear_groups();
    }
    NsGroup::LoadState(2, "g1", id(3, 1), 1, SequenceNum(10));
    NsGroup::LoadState(3, "g1", id(3, 1), 1, SequenceNum(11));
    NsGroup::LoadState(4, "g1", id(3, 1), 1, SequenceNum(9));
    EXPECT_EQ(3, gNsAnchor.Locate("g1")->theGL) << "the highest claim wins";
    NsGroup::LoadState(4, "other", id(3, 1), 1, SequenceNum(12)); // number taken by g1
    NsGroup::LoadState(4, "g1", id(4, 1), 1, SequenceNum(12));    // g1 under another number
    EXPECT_EQ("none", gidOf("other"));
    EXPECT_EQ(nullptr, gNsAnchor.Locate(GroupNum(4)));
    EXPECT_EQ("2 3 4", ipsOf("g1"));
    EXPECT_EQ(3, gNsAnchor.Locate("g1")->theGL);
}

// The top of the number range: a dump may name 65520 (the table grows to exactly 65520
// slots, not a wrapped 0) but nothing above; with every number held a new group's lookup
// fails and the table stays as it was, and freed numbers go again lowest first.
TEST_F(Table, TheLastNumberAndAFullTable)
{
    NsGroup::LoadState(2, "top", id(65520, 1), 1, SequenceNum(1));
    EXPECT_EQ(65520, gNsAnchor.max);
    EXPECT_EQ("65520.1", gidOf("top"));
    NsGroup::LoadState(2, "above", id(65521, 1), 1, SequenceNum(1));
    NsGroup::LoadState(2, "above", id(65535, 1), 1, SequenceNum(1));
    EXPECT_EQ("none", gidOf("above"));
    for (unsigned i = 1; i < 65520; ++i)
        new NsGroup(("f" + std::to_string(i)).c_str());
    EXPECT_EQ("65519.1", gidOf("f65519"));
    deliver(2, lookupMsg("late", kProvider));
    EXPECT_EQ(std::vector<std::string>{"2 R late GL 0 65535.65535 rc 0"}, answers());
    EXPECT_EQ("none", gidOf("late"));
    EXPECT_EQ(65520, gNsAnchor.max);
    // Freed numbers are handed out again, the lowest first whatever the order they were
    // freed in.
    deliver(2, lookupMsg("f7", kProvider));
    deliver(2, deleteMsg("f7", id(7, 1)));
    deliver(2, lookupMsg("f3", kProvider));
    deliver(2, deleteMsg("f3", id(3, 1)));
    pbs_double::reset();
    deliver(2, lookupMsg("late", kProvider));
    deliver(2, lookupMsg("later", kProvider));
    EXPECT_EQ((std::vector<std::string>{"2 R late GL 2 3.2 rc 1", "2 R later GL 2 7.2 rc 1"}), answers());
}

// Requests the name server must not act on: from another domain, with a kind no sender
// uses, without a sequence number; and any request at a daemon that is not the name
// server. Each is dropped and counted and answers nothing.
TEST_F(Table, MisdirectedRequestsAreDroppedAndCounted)
{
    deliver(2, lookupMsg("g1", kProvider));
    pbs_double::reset();
    const int before = NsDroppedRequests();
    deliver(3, lookupMsg("g1", kProvider), DomainId(1, 2));
    deliver(3, lookupMsg("g1", static_cast<ELookup>(7)));
    deliver(2, updateMsg("g1", id(1, 1), 0xFFFF));
    deliver(2, deleteMsg("g1", id(1, 1)), DomainId(3, 3));
    gNS.nsState = NS::kCertain;
    deliver(3, lookupMsg("g1", kProvider));
    deliver(2, updateMsg("g1", id(1, 1), 1));
    deliver(2, deleteMsg("g1", id(1, 1)));
    EXPECT_EQ(before + 7, NsDroppedRequests());
    EXPECT_TRUE(answers().empty());
    gNS.nsState = NS::kBecomeNS;
    EXPECT_EQ("2", ipsOf("g1"));
    EXPECT_TRUE(gNsAnchor.Locate("g1")->noGL);
    // A name that runs to the payload's end without its NUL never reaches the table.
    std::vector<uint8_t> noNul = lookupMsg("g2", kProvider);
    std::fill(noNul.begin() + 20, noNul.end(), 'x');
    deliver(3, noNul);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ("none", gidOf("g2"));
}

// At a member: a lookup response counts only from the name server of its own domain, and
// its identifier replaces the one the meta group held.
TEST_F(Table, ALookupResponseCountsOnlyFromTheNameServer)
{
    gMyNodeId = NodeId(2, 1);
    gNS.nsState = NS::kCertain;
    auto *g = new MGGroup("g1");
    const GroupId before = g->currentGroupToken;
    deliver(3, lookupMsg("g1", kProvider, NsMsg::kLookupResponse, id(4, 2), 3, 1));
    deliver(1, lookupMsg("g1", kProvider, NsMsg::kLookupResponse, id(4, 2), 3, 1), DomainId(1, 2));
    EXPECT_EQ(before, g->currentGroupToken);
    deliver(1, lookupMsg("gone", kProvider, NsMsg::kLookupResponse, id(4, 2), 3, 1));
    EXPECT_EQ(before, g->currentGroupToken);
    delete g;
}

// While no name server is known a member's updates and deletes wait in order; once one
// is, they reach it in that order, an update queued before a delete first.
TEST_F(Table, QueuedUpdatesAndDeletesReachTheNameServerInTheirOrder)
{
    gMyNodeId = NodeId(2, 1);
    gNS.noNS = 1;
    gNS.nsState = NS::kCertain;
    auto *g = new MGGroup("g1", 6);
    g->currentGroupToken.groupIncarnation = 2;
    g->highWaterMark = 9;
    EXPECT_EQ(kQueued, gNS.Lookup(g, kProvider)) << "nothing to send it to";
    gNS.Update(g);
    gNS.Delete(g);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(2, gNS.requestQ->numberOfElements());
    gNS.noNS = 0;
    gNS.ProcessRequestQ();
    EXPECT_TRUE(gNS.requestQ->Empty());
    const std::vector<Sent> s = sent();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ("1 U g1 6.2 9", std::to_string(s[0].to) + " " + s[0].word + " " + s[0].name + " " + s[0].gid + " " +
                                  std::to_string(s[0].seq));
    EXPECT_EQ("1 D g1 6.2", std::to_string(s[1].to) + " " + s[1].word + " " + s[1].name + " " + s[1].gid);
    pbs_double::reset();
    gNS.Lookup(g, kSubscriber);
    EXPECT_EQ(std::vector<std::string>{"1 L g1 GL 0 65535.65535 rc 0"}, answers());
    delete g;
}

// The name server's own lookup waits like any other; if its meta group is gone when the
// leader claims the group, the answer is dropped and this node holds nothing.
TEST_F(Table, AnOwnLookupWhoseGroupWentIsDropped)
{
    deliver(2, lookupMsg("g1", kProvider));
    auto *g = new MGGroup("g1");
    EXPECT_EQ(kOKReturnNow, gNS.Lookup(g, kProvider));
    EXPECT_TRUE(g->currentGroupToken.IsNotSet()) << "queued: nothing known yet";
    delete g;
    pbs_double::reset();
    deliver(2, updateMsg("g1", id(1, 1), 1));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ("2", ipsOf("g1"));
    EXPECT_TRUE(gNsAnchor.Locate("g1")->lookupQ.Empty());
    // Answered at once, but the answer runs at the next pass: a group gone by then is
    // not touched.
    auto *h = new MGGroup("h1");
    EXPECT_EQ(kOKReturnNow, gNS.Lookup(h, kProvider));
    EXPECT_EQ("2.1", gidOf("h1"));
    EXPECT_EQ(h->currentGroupToken, gNsAnchor.Locate("h1")->groupId);
    delete h;
    DelayedJob::dispatchAll();
}

// This node leaves a group that node 2 leads, end to end: the leave goes out 25 s after
// the group object asks, the leader's delete and delete-done end the membership, and the
// delete this daemon sends its name server (itself) takes it out of the group's record.
TEST_F(Table, ALeaverIsTakenOutOfTheGroupsRecord)
{
    struct Leaver : SGroup {
        Leaver() : SGroup(nullptr, std::make_unique<SGroupName>("g1").get(), gkFALSE) {}
        void SelfDeletedCallback() override { left = true; }
        bool left = false;
    } object;
    deliver(2, lookupMsg("g1", kProvider));
    deliver(2, updateMsg("g1", id(1, 1), 7));
    MGGroup *g = MGInsertSelf("g1", kProvider, &object);
    DelayedJob::dispatchAll(); // the name server's answer: leader 2
    // The leader's phase 1 and commit insert this node.
    auto mg = [&](uint8_t type, std::vector<uint16_t> words) {
        auto *c = new PBContainer(static_cast<unsigned>(2 * words.size()));
        memset(c->message, 0, kPBHeaderLength + c->payloadLength);
        c->header().setGroup(g->currentGroupToken);
        c->header().messageType = type == MGLayer::kDeleteDone ? kMetagroupMessage : kMetagroupBroadcast;
        c->message->mgMessageHeader = type;
        for (size_t i = 0; i < words.size(); ++i) {
            c->PayloadAddr()[2 * i] = static_cast<uint8_t>(words[i]);
            c->PayloadAddr()[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        pbs_double::fire_incoming(g, 2, c);
        c->DecrementReferenceCount();
    };
    mg(MGLayer::kInsertBcastP1, {1, 1, 2, 1});
    mg(MGLayer::kInsertCommit, {});
    EXPECT_EQ("2 1", ipsOf("g1"));

    MGDeleteSelf(g);
    pbs_double::reset();
    uint32_t now = grsvtest::kNoon;
    for (unsigned step : {24u, 1u}) {
        now += step;
        tpsv_test_clock::set(now, 0);
        grsv_set_current_time(TimeClass(now, 0));
        DelayedJob::dispatchAll();
        EXPECT_EQ(step == 1u, pbs_double::calls().size() == 1 && pbs_double::calls()[0].what == "pbs_submit") << step;
    }
    mg(MGLayer::kDeleteBcast, {2, 1, 1});
    mg(MGLayer::kDeleteDone, {});
    EXPECT_TRUE(object.left);
    EXPECT_EQ(nullptr, MGGroup::lookup("g1"));
    EXPECT_EQ("2", ipsOf("g1"));
}

// The node set grows by 16 when full and shrinks by 16 only past a whole chunk of slack.
TEST(NsIPSTest, GrowsAndShrinksBySixteen)
{
    NsIPS ips;
    EXPECT_EQ(16, ips.max);
    for (NodeNum n = 1; n <= 17; ++n)
        ips.Insert(n);
    EXPECT_EQ(32, ips.max);
    for (NodeNum n = 18; n <= 33; ++n)
        ips.Insert(n);
    EXPECT_EQ(48, ips.max);
    ips.Remove(33);
    EXPECT_EQ(48, ips.max) << "32 members: 16 slack";
    ips.Remove(500); // not a member: the members stay, the rule still applies
    EXPECT_EQ(32, ips.n);
    EXPECT_EQ(48, ips.max);
    ips.Remove(1);
    EXPECT_EQ(32, ips.max) << "31 members";
    EXPECT_EQ(0, ips.In(1));
    EXPECT_EQ(1, ips.In(32)) << "the last member moved into the gap";
    for (NodeNum n = 2; n <= 32; ++n)
        ips.Remove(n);
    EXPECT_TRUE(ips.Empty());
    EXPECT_EQ(16, ips.max);
    EXPECT_EQ(-1, ips.Remove(2));
}

// Waiting lookups: one element per node and kind; a repeated subscriber goes to the back,
// a repeated provider keeps its place; DeleteNode takes both kinds.
TEST(NsLookupQTest, DuplicatesAndDeletes)
{
    NsLookupQ q;
    q.Enqueue(2, kSubscriber);
    q.Enqueue(3, kProvider);
    q.Enqueue(2, kProvider);
    q.Enqueue(3, kProvider);
    q.Enqueue(2, kSubscriber);
    std::string order;
    auto drain = [&q] {
        std::string s;
        NodeNum n = 0;
        ELookup t = kNoLookup;
        while (q.Dequeue(n, t) == 0)
            s += std::to_string(n) + (t == kProvider ? "P " : "s ");
        return s;
    };
    EXPECT_EQ("3P 2P 2s ", drain());
    q.Enqueue(2, kSubscriber);
    q.Enqueue(3, kProvider);
    q.Enqueue(2, kProvider);
    q.DeleteNode(2);
    EXPECT_EQ("3P ", drain());
    NodeNum n = 0;
    ELookup t = kNoLookup;
    EXPECT_EQ(-1, q.Dequeue(n, t));
}

} // namespace
