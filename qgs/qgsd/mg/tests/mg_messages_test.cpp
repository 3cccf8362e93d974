// The meta-group messages: what each builder leaves in the container and in the group
// (one table, expected bytes worked out by hand from the layouts), the checks on received
// bytes that a hostile peer chooses (a second table: counts that pass the length, lengths
// one short, node numbers past the tables, empty lists), and the fatal assertions on
// containers this daemon built. The broadcast layer is its double.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_mg_messages.h>
#include <grsv_recorder.h>
#include <pbs_double.h>

#include "grsv_test_util.h"
#include "mg_test_util.h"

namespace {

constexpr uint32_t kAllLevels = 0xFFFF;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string yes(bool b)
{
    return b ? "true" : "false";
}

// The payload as Perl's unpack("v*") gives it: little-endian u16 words, comma-separated.
std::string words(const PBContainer *c)
{
    std::string s;
    const uint8_t *p = c->PayloadAddr();
    for (unsigned i = 0; i + 1 < c->payloadLength; i += 2)
        s += (s.empty() ? "" : ",") + std::to_string(p[i] | p[i + 1] << 8);
    return s;
}

std::string head(const PBContainer *c)
{
    const uint8_t *h = reinterpret_cast<const uint8_t *>(c->message);
    return std::to_string(h[13]) + "/" + std::to_string(h[14]) + " len " + std::to_string(c->payloadLength);
}

MGGroup *group(const char *name, GroupNum number, std::initializer_list<NodeNum> members)
{
    auto *g = new MGGroup(name, number);
    g->currentGroupToken.groupIncarnation = 2;
    for (NodeNum n : members)
        g->AddNode(n, 1);
    return g;
}

std::string pbsCalls()
{
    std::string s;
    for (const std::string &t : pbs_double::texts())
        s += (s.empty() ? "" : " ") + t;
    pbs_double::reset();
    return s;
}

std::string standinCalls()
{
    std::string s;
    for (const std::string &t : grsv_recorded_calls())
        s += (s.empty() ? "" : " ") + t;
    grsv_recorded_calls().clear();
    return s;
}

// Received bytes as a peer sent them: the head (group number, byte 13, byte 14), the u16
// words, then `trim` bytes cut off the end (or, negative, that many zero bytes added).
PBContainer *received(GroupNum group, uint8_t pbType, MGLayer::EMGMessageType mgType, std::vector<unsigned> ws,
                      int trim = 0)
{
    std::vector<uint8_t> b(kPBHeaderLength, 0);
    b[4] = static_cast<uint8_t>(group);
    b[5] = static_cast<uint8_t>(group >> 8);
    b[12] = static_cast<uint8_t>(PB_LITTLE_ENDIAN) | static_cast<uint8_t>(kAckRequired);
    b[13] = pbType;
    b[14] = mgType;
    for (unsigned w : ws) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    if (trim >= 0)
        b.resize(b.size() - static_cast<size_t>(trim));
    else
        b.resize(b.size() + static_cast<size_t>(-trim), 0);
    // A buffer exactly as long as the bytes received, so that a read past the payload is
    // valgrind's to see.
    const unsigned room = PBContainer::trailerRoom;
    PBContainer::trailerRoom = 0;
    auto *c = new PBContainer(static_cast<unsigned>(b.size() - kPBHeaderLength));
    PBContainer::trailerRoom = room;
    memcpy(c->message, b.data(), b.size());
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(b.size())));
    return c;
}

struct Case {
    const char *what;
    std::function<std::string()> run;
    std::string expected;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

const Case kBuilds[] = {
    {"insert phase 1: old list in list order, new ones ascending, entries made pending and told to the layer",
     [] {
         MGGroup *g = group("g1", 7, {3, 1});
         g->insertionList.append(NodeId(5, 1));
         g->insertionList.append(NodeId(4, 1));
         MGInsertedGroups::append(g, 5);
         MGInsertedGroups::append(g, 4);
         pbs_double::reset();
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGInsertBcastP1Build(g); });
         const uint8_t *h = reinterpret_cast<const uint8_t *>(c->message);
         std::string s = head(c) + " lvl " + yes(h[15] == gCodeLevel.GetCodeLevel()) + " grp " +
                         std::to_string(h[4]) + "." + std::to_string(h[6]) + " [" + words(c) + "] ins " +
                         std::to_string(g->insertionList.numberOfElements()) + " [" + nodes(g) + "] req " +
                         yes(MGInsertedGroups::remove(g, 4)) + " " + pbsCalls() + " " +
                         yes(has(out, "g1:Built insert message. Old: 3 1. New: 4 5")) + " " +
                         yes(has(out, "Adding 4.1 to g1"));
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "2/1 len 12 lvl true grp 7.2 [2,2,3,1,4,5] ins 0 [3 1 4* 5*] req false "
     "pbs_new_node(g1,node=4) pbs_new_node(g1,node=5) true true"},
    {"insert phase 1 in the name server's group carries the incarnations; MGMyIncarnation finds ours",
     [] {
         MGGroup *g = group("ZtheNameServerXY", 0, {3, 1});
         g->insertionList.append(NodeId(5, 9));
         g->insertionList.append(NodeId(4, 7));
         PBContainer *c = MGInsertBcastP1Build(g);
         std::string s = head(c) + " [" + words(c) + "]";
         gMyNodeId = NodeId(5, 9);
         s += " " + std::to_string(MGMyIncarnation(c).GetValue());
         gMyNodeId = NodeId(6, 1);
         s += " " + std::to_string(MGMyIncarnation(c).GetValue());
         s += " inc " + std::to_string(MGGroupsInNode::lookup(0, 5, kDontOmitFailedNodes)->nodeIncarnation.GetValue());
         c->DecrementReferenceCount();
         pbs_double::reset();
         delete g;
         return s;
     },
     "2/1 len 16 [2,2,3,1,4,5,7,9] 9 65535 inc 9"},
    {"insert phase 1 with nobody to insert is built all the same, after its trace",
     [] {
         MGGroup *g = group("g2", 8, {3, 1});
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGInsertBcastP1Build(g); });
         std::string s = "[" + words(c) + "] " + yes(has(out, "There are no new nodes to insert")) + " " +
                         yes(MGInsertBcastP1SanityCheck(c));
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "[2,0,3,1] true true"},
    {"delete: this leader first, nodes ascending; a voluntary leaver is marked and the protocol acked",
     [] {
         gMyNodeId = NodeId(1, 1);
         MGGroup *g = group("g3", 9, {1, 2, 6});
         const SGroupName name("g3");
         SGroup object(nullptr, &name, gkFALSE);
         g->supData = &object;
         g->deletionList.append(6, kDeleteOnFailure);
         g->deletionList.append(2, kVoluntaryDelete);
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGDeleteBuild(g); });
         std::string s = head(c) + " [" + words(c) + "] " + std::string(g->protocolInProgress == MGGroup::kAckedDelete ? "acked" : "not acked") +
                         " [" + nodes(g) + "] " + std::to_string(g->deletionList.numberOfElements()) + " " +
                         yes(has(out, "SGroup(g3)::MetaGroupDeleteDone(2)")) +
                         yes(has(out, "SGroup(g3)::MetaGroupDeleteDone(6)")) + " " + yes(has(out, " 9.2 g3: 2 6"));
         c->DecrementReferenceCount();
         g->supData = nullptr;
         delete g;
         return s;
     },
     "2/4 len 8 [1,2,2,6] acked [1 2* 6] 0 truetrue true"},
    {"only crashed nodes: the protocol stays metagroupProtocol; no group object is traced",
     [] {
         gMyNodeId = NodeId(1, 1);
         MGGroup *g = group("g4", 10, {1, 6});
         g->deletionList.append(6, kDeleteOnFailure);
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGDeleteBuild(g); });
         std::string s = "[" + words(c) + "] " + yes(g->protocolInProgress == MGGroup::metagroupProtocol) + " " +
                         yes(has(out, "g4:sGroup == 0 for non-NS group"));
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "[1,1,6] true true"},
    {"the leader leaving names the first committed member that stays",
     [] {
         gMyNodeId = NodeId(1, 1);
         MGGroup *g = group("g5", 11, {1, 3, 5});
         g->MGData.deleteSubmitted = 1;
         g->deletionList.append(1, kVoluntaryDelete);
         PBContainer *c = MGDeleteBuild(g);
         std::string s = "[" + words(c) + "] [" + nodes(g) + "]";
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "[3,1,1] [1* 3 5]"},
    {"the leader leaving with every member pending keeps its own number, traced",
     [] {
         gMyNodeId = NodeId(1, 1);
         MGGroup *g = group("g6", 12, {1, 3});
         MGGroupsInNode::lookup(12, 3, kDontOmitFailedNodes)->removeOnAbort = 1;
         g->MGData.deleteSubmitted = 1;
         g->deletionList.append(1, kVoluntaryDelete);
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGDeleteBuild(g); });
         std::string s = "[" + words(c) + "] " + yes(has(out, "g6:all nodes in the group have removeOnAbort set"));
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "[1,1,1] true"},
    {"a delete in the name server's group takes each node out of every meta group; a non-leader is traced",
     [] {
         gMyNodeId = NodeId(2, 1);
         MGGroup *g = group("ZtheNameServerXY", 0, {1, 2, 4});
         g->deletionList.append(4, kDeleteOnFailure);
         g->deletionList.append(1, kVoluntaryDelete);
         grsv_recorded_calls().clear();
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGDeleteBuild(g); });
         std::string s = "[" + words(c) + "] " + standinCalls() + " " +
                         yes(has(out, "I must be GL of 'ZtheNameServerXY' to want to build this message")) + " " +
                         yes(g->protocolInProgress == MGGroup::metagroupProtocol);
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "[2,2,1,4] MGDealWithCrashedNode(1) MGDealWithCrashedNode(4) true true"},
    {"a dump with no dumpable group is its 14-byte head, count 0: no id, and the name server's group, stay out",
     [] {
         MGGroup *unset = new MGGroup("noid");
         MGGroup *ns = group("ZtheNameServerXY", 0, {1});
         PBContainer *c = MGGroupDumpBuild();
         std::string s = head(c) + " [" + words(c) + "] " + yes(MGGroupDumpSanityCheck(c));
         c->DecrementReferenceCount();
         delete unset;
         delete ns;
         return s;
     },
     "2/7 len 14 [0,0,0,0,0,0,0] true"},
    {"a dump record: id, a 16-character name with its NUL at byte 20, the leader flag at 21, the mark at 22; "
     "a 17-character name is left out, traced",
     [] {
         gMyNodeId = NodeId(1, 1);
         MGGroup *a = group("abcdefghijklmnop", 300, {1, 2});
         a->highWaterMark = 0x1234;
         MGGroup *b = group("abcdefghijklmnopq", 301, {1});
         PBContainer *c = nullptr;
         std::string out = grsvtest::traced([&] { c = MGGroupDumpBuild(); });
         const uint8_t *r = c->PayloadAddr() + 14;
         char hex[80];
         snprintf(hex, sizeof hex, "%02x%02x%02x%02x %c %02x %02x %02x%02x", r[0], r[1], r[2], r[3], r[19], r[20],
                  r[21], r[22], r[23]);
         std::string s = head(c) + " R " + std::to_string(c->PayloadAddr()[12]) + " " + hex + " " +
                         yes(has(out, "abcdefghijklmnopq:name longer than 16 characters")) + " " +
                         yes(MGGroupDumpSanityCheck(c));
         MGGroupDump rec(r);
         s += std::string(" ") + rec.name() + " " + std::to_string(rec.groupId().groupNum) + "." +
              std::to_string(rec.groupId().groupIncarnation.GetValue()) + " " + yes(rec.amIGL()) + " " +
              std::to_string(rec.seqNum().GetValue());
         c->DecrementReferenceCount();
         delete a;
         delete b;
         return s;
     },
     "2/7 len 38 R 1 2c010200 p 00 01 3412 true true abcdefghijklmnop 300.2 true 4660"},
    {"the messages without payload: bytes 13 and 14, and each passes only its own check",
     [] {
         struct {
             PBContainer *(*build)();
             Boolean (*check)(const PBContainer *);
         } rows[] = {{MGInsertRequestBuild, MGInsertRequestSanityCheck}, {MGInsertCommitBuild, MGInsertCommitSanityCheck},
                     {MGInsertAbortMGBuild, MGInsertAbortMGSanityCheck}, {MGDeleteRequestBuild, MGDeleteRequestSanityCheck},
                     {MGDeleteDoneBuild, MGDeleteDoneSanityCheck},       {MGIAmNotGLBuild, MGIAmNotGLSanityCheck}};
         std::string s;
         for (auto &row : rows) {
             PBContainer *c = row.build();
             s += head(c) + " " + yes(row.check(c));
             *pbMessageTypeByte(c) = *pbMessageTypeByte(c) == 2 ? 4 : 2;
             s += yes(row.check(c)) + "; ";
             c->DecrementReferenceCount();
         }
         return s;
     },
     "4/0 len 0 truefalse; 2/2 len 0 truefalse; 2/3 len 0 truefalse; 4/5 len 0 truefalse; "
     "4/6 len 0 truefalse; 4/8 len 0 truefalse; "},
    {"the type names, and a value past 9",
     [] {
         std::string out = grsvtest::traced([] {
             _traceStream << TRACE_FYI << MGLayer::kInsertRequest << "|" << MGLayer::kTakeOverBcastP2 << "|"
                          << static_cast<MGLayer::EMGMessageType>(12) << "|" << endl;
         });
         std::ostringstream os;
         os << MGLayer::kGroupDumpMessage;
         return yes(has(out, "MGLayer::EMGMessageType(0):MGLayer::kInsertRequest|MGLayer::EMGMessageType(9):"
                             "MGLayer::kTakeOverBcastP2|MGLayer::EMGMessageType(12):Undefined |")) +
                " " + os.str() + " " + yes(sanityCheck(MGLayer::kTakeOverBcastP2)) +
                yes(sanityCheck(static_cast<MGLayer::EMGMessageType>(10)));
     },
     "true MGLayer::EMGMessageType(7):MGLayer::kGroupDumpMessage truefalse"},
    {"a made container is zero-filled past what the builder writes",
     [] {
         // A freed buffer of the same size full of 0xAA is likely the one the next build gets.
         auto *dirty = new PBContainer(40);
         memset(dirty->message, 0xAA, kPBHeaderLength + 40);
         dirty->DecrementReferenceCount();
         PBContainer *c = MGCreateMessage(40, MGLayer::kGroupDumpMessage, kMetagroupBroadcast);
         const uint8_t *b = reinterpret_cast<const uint8_t *>(c->message);
         bool zero = true;
         for (unsigned i = 0; i < kPBHeaderLength + 40; ++i)
             if (i != 12 && i != 13 && i != 14 && i != 15 && b[i] != 0)
                 zero = false;
         std::string s = yes(zero) + " " + std::to_string(b[12]);
         c->DecrementReferenceCount();
         return s;
     },
     "true 128"},
};

class Builds : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(kAllLevels);
        gMyNodeId = NodeId(1, 1);
        pbs_double::reset();
    }
    void TearDown() override
    {
        pbs_double::reset();
        EXPECT_EQ(0, MGGroup::numberOfGroups()) << "groups left behind";
    }
};

TEST_P(Builds, Behaves)
{
    const Case &c = GetParam();
    EXPECT_EQ(c.expected, c.run()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Messages, Builds, ::testing::ValuesIn(kBuilds));

// Received containers against the three checks: every count and length a peer chooses.
struct Received {
    const char *what;
    Boolean (*check)(const PBContainer *);
    GroupNum group;
    uint8_t pbType;
    std::vector<unsigned> words;
    int trim;
    bool passes;
    const char *trace; // a part of what the check traces, or ""
};

const Received kReceived[] = {
    {"phase 1 as built", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {2, 2, 3, 1, 4, 5}, 0, true, ""},
    {"phase 1 one byte short", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {2, 2, 3, 1, 4, 5}, 1, false,
     "Incorrect message length: 11. Should be: 12"},
    {"phase 1 one byte long", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {2, 2, 3, 1, 4, 5}, -1, false,
     "Incorrect message length: 13. Should be: 12"},
    {"phase 1 of group 0 without its incarnations", MGInsertBcastP1SanityCheck, 0, kMetagroupBroadcast,
     {2, 2, 3, 1, 4, 5}, 0, false, "Incorrect message length: 12. Should be: 16"},
    {"phase 1 of group 0 with them", MGInsertBcastP1SanityCheck, 0, kMetagroupBroadcast, {2, 2, 3, 1, 4, 5, 7, 9}, 0,
     true, ""},
    {"new nodes descending", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {2, 2, 3, 1, 5, 4}, 0, false,
     "because the new nodes are not sorted:5,4"},
    {"a new node twice", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {1, 2, 3, 4, 4}, 0, false,
     "because the new nodes are not sorted:4,4"},
    {"no new nodes", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {1, 0, 3}, 0, true, ""},
    {"only the counts, both 0", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {0, 0}, 0, true, ""},
    {"shorter than the counts", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {0, 0}, 1, false,
     "Incorrect message length: 3. Should be: 4"},
    {"counts whose 16-bit size wraps to the 4 bytes sent", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast,
     {32768, 0}, 0, false, "Should be: 65540"},
    {"counts at their largest", MGInsertBcastP1SanityCheck, 0, kMetagroupBroadcast, {65535, 65535}, 0, false,
     "Incorrect message length: 4"},
    {"a new node past the tables", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {1, 1, 3, 4096}, 0, false,
     "because of node number 4096"},
    {"an old node 65535", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {1, 1, 65535, 4}, 0, false,
     "because of node number 65535"},
    {"the last node the tables hold", MGInsertBcastP1SanityCheck, 7, kMetagroupBroadcast, {1, 1, 3, 4095}, 0, true,
     ""},
    {"phase 1 as a supplicant broadcast", MGInsertBcastP1SanityCheck, 7, kSupplicantBroadcast, {1, 0, 3}, 0, false,
     "Incorrect MG type: 3. Should be: "},
    {"delete as built", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 2, 2, 6}, 0, true, ""},
    {"delete counting 3 in 8 bytes", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 3, 2, 6}, 0, false,
     "Delete message failed sanity check because of incorrect size"},
    {"delete one byte short", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 2, 2, 6}, 1, false,
     "because of incorrect size"},
    {"delete shorter than its head", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 0}, 1, false,
     "because of incorrect size"},
    {"delete of nobody", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 0}, 0, true, ""},
    {"delete counting 65535 in 4 bytes", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 65535}, 0, false,
     "because of incorrect size"},
    {"delete of node 4096", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {1, 1, 4096}, 0, false,
     "because of node number 4096"},
    {"delete naming leader 65535", MGDeleteSanityCheck, 7, kMetagroupBroadcast, {65535, 1, 2}, 0, false,
     "because of node number 65535"},
    {"delete whatever byte 13 says", MGDeleteSanityCheck, 7, kSupplicantMessage, {1, 1, 2}, 0, true, ""},
    {"empty dump", MGGroupDumpSanityCheck, 0, kMetagroupBroadcast, {83, 0, 1, 1, 0, 0, 0}, 0, true, ""},
    {"dump one byte short of its head", MGGroupDumpSanityCheck, 0, kMetagroupBroadcast, {83, 0, 1, 1, 0, 0, 0}, 1,
     false, " GroupDump message failed sanity check because of incorrect size"},
    {"dump of one record, name \"g1\"", MGGroupDumpSanityCheck, 0, kMetagroupBroadcast,
     {83, 0, 1, 1, 0, 0, 1, 7, 2, 0x3167, 0, 0, 0, 0, 0, 0, 0, 0x0100, 5}, 0, true, ""},
    {"dump counting 2 with one record", MGGroupDumpSanityCheck, 0, kMetagroupBroadcast,
     {83, 0, 1, 1, 0, 0, 2, 7, 2, 0x3167, 0, 0, 0, 0, 0, 0, 0, 0x0100, 5}, 0, false, "because of incorrect size"},
    {"dump record whose 17 name bytes hold no NUL", MGGroupDumpSanityCheck, 0, kMetagroupBroadcast,
     {83, 0, 1, 1, 0, 0, 1, 7, 2, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x0141, 5}, 0,
     false, "because record 0 has no NUL in its name"},
};

void PrintTo(const Received &r, std::ostream *os)
{
    *os << r.what;
}

class Checks : public ::testing::TestWithParam<Received> {
protected:
    void SetUp() override { grsvtest::fixed_time(kAllLevels); }
};

TEST_P(Checks, ReadInsideThePayloadOnly)
{
    const Received &r = GetParam();
    PBContainer *c = received(r.group, r.pbType, MGLayer::kInsertBcastP1, r.words, r.trim);
    Boolean passed = gkFALSE;
    std::string out = grsvtest::traced([&] { passed = r.check(c); });
    EXPECT_EQ(r.passes, passed != 0) << r.what << "\n" << out;
    if (*r.trace != '\0') {
        EXPECT_TRUE(has(out, r.trace)) << r.what << "\n" << out;
    }
    // The readers agree with the checks.
    if (r.check == MGInsertBcastP1SanityCheck) {
        MGInsertP1View v{};
        EXPECT_EQ(r.passes, MGReadInsertP1(c, v) != 0);
    } else if (r.check == MGDeleteSanityCheck) {
        MGDeleteView v{};
        EXPECT_EQ(r.passes, MGReadDelete(c, v) != 0);
    }
    c->DecrementReferenceCount();
}

INSTANTIATE_TEST_SUITE_P(Messages, Checks, ::testing::ValuesIn(kReceived));

TEST(Checks, NullContainerOrBufferFails)
{
    grsvtest::fixed_time(kAllLevels);
    std::string out = grsvtest::traced([] {
        EXPECT_FALSE(MGInsertBcastP1SanityCheck(nullptr));
        EXPECT_FALSE(MGDeleteSanityCheck(nullptr));
        EXPECT_FALSE(MGGroupDumpSanityCheck(nullptr));
        EXPECT_FALSE(MGInsertCommitSanityCheck(nullptr));
        EXPECT_FALSE(sanityCheck(static_cast<const PBMessageBuffer *>(nullptr)));
    });
    EXPECT_TRUE(has(out, "PBContainer:Failed basic sanity check"));
    EXPECT_TRUE(has(out, "PBMessageBuffer:Failed basic sanity check"));
}

TEST(Readers, FieldsOfACheckedMessage)
{
    grsvtest::fixed_time(kAllLevels);
    PBContainer *c = received(0, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {2, 2, 3, 1, 4, 5, 7, 9});
    MGInsertP1View v{};
    ASSERT_TRUE(MGReadInsertP1(c, v));
    EXPECT_EQ("2 2 3 1 4 5 7 9", std::to_string(v.m) + " " + std::to_string(v.n) + " " +
                                     std::to_string(v.oldNode(0)) + " " + std::to_string(v.oldNode(1)) + " " +
                                     std::to_string(v.newNode(0)) + " " + std::to_string(v.newNode(1)) + " " +
                                     std::to_string(v.incarnation(0)) + " " + std::to_string(v.incarnation(1)));
    c->DecrementReferenceCount();
    c = received(7, kMetagroupBroadcast, MGLayer::kDeleteBcast, {1, 2, 2, 6});
    MGDeleteView d{};
    ASSERT_TRUE(MGReadDelete(c, d));
    EXPECT_EQ("1 2 2 6", std::to_string(d.leader) + " " + std::to_string(d.n) + " " + std::to_string(d.node(0)) +
                             " " + std::to_string(d.node(1)));
    c->DecrementReferenceCount();
    // Outside the name server's group there are no incarnations to read: traced, absent.
    c = received(7, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {1, 1, 3, 1});
    gMyNodeId = NodeId(1, 1);
    std::string out = grsvtest::traced([&] { EXPECT_TRUE(MGMyIncarnation(c).isAbsent()); });
    EXPECT_TRUE(has(out, "Should only be called on the NS metagroup"));
    c->DecrementReferenceCount();
}

TEST(MessagesDeathTest, FatalOnlyForWhatThisDaemonBuilt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Misuse {
        std::function<void()> run;
        const char *trace;
    } misuses[] = {
        {[] { MGInsertBcastP1Build(nullptr); }, "Failed assertion: NULL != group && !\\(group->isNSGroup"},
        {[] { MGDeleteBuild(nullptr); }, "Failed assertion: NULL != group"},
        {[] {
             MGGroup *g = group("ZtheNameServerXY", 0, {1});
             g->MGData.deleteSubmitted = 1;
             MGInsertBcastP1Build(g);
         },
         "MY\\(deleteSubmitted\\) \\|\\| MY\\(awaitingDeleteDone\\)"},
        {[] {
             MGGroup *g = group("ZtheNameServerXY", 0, {1});
             g->MGData.awaitingDeleteDone = 1;
             MGDeleteBuild(g);
         },
         "MY\\(deleteSubmitted\\) \\|\\| MY\\(awaitingDeleteDone\\)"},
        {[] {
             PBContainer *c = received(0, kMetagroupBroadcast, MGLayer::kInsertBcastP1, {1, 1, 3, 4});
             MGMyIncarnation(c);
         },
         "Failed assertion: MGInsertBcastP1SanityCheck\\(container\\)"},
        {[] { mgMessageType(nullptr); }, "Failed assertion: sanityCheck\\(container\\)"},
        {[] { pbMessageTypeByte(nullptr); }, "Failed assertion: sanityCheck\\(container\\)"},
    };
    for (const Misuse &m : misuses) {
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::fixed_time(kAllLevels);
                m.run();
            },
            m.trace);
    }
}

} // namespace
