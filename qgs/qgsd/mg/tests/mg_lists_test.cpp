// The meta groups' lists as one table of behaviours (each row a scenario, what it shows,
// and the outcome worked out by hand), the fatal misuses of an iteration as death tests,
// and DisplayAll as the status request prints it. The broadcast layer is its double: what
// the lists tell it is recorded.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_meta_group.h>
#include <pbs_double.h>

#include "grsv_test_util.h"

namespace {

constexpr uint32_t kAllLevels = 0xFFFF;

// The node numbers of a group's list, in order ("3 1 2").
std::string nodes(MGGroup *g)
{
    std::string s;
    // The separator goes in only once something has been written, so an empty group gives an empty
    // string and a single node has no stray blank.
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        s += (s.empty() ? "" : " ") + std::to_string(n->nodeNum);
    // Running to null does not close the iteration. Left open, the next initIteration on this
    // group would be fatal; for the same reason this helper must not be called while the caller is
    // iterating over the group.
    g->endIterationMGNodeInfoList();
    return s;
}

MGGroup *group(const char *name, GroupNum number, std::initializer_list<NodeNum> members)
{
    // The constructor also enters the group in the global list by name, so it can be looked up at
    // once. The caller must delete it or drop its last reference. Nodes join in the order given,
    // each with incarnation 1, and the first becomes the leader.
    auto *g = new MGGroup(name, number);
    for (NodeNum n : members)
        g->AddNode(n, 1);
    return g;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string yes(bool b)
{
    // Truth values become words so that a row can join all its findings into one string and
    // compare them at once.
    return b ? "true" : "false";
}

// One row: what it shows, the scenario, and the exact string the scenario must return.
struct Case {
    const char *what;
    std::function<std::string()> run;
    std::string expected;
};

// A failing row is named by what it shows.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// The lambdas are only stored here and run later, each in its own test. A row has to remove every
// group it makes, because TearDown counts what is left. Rows that number their groups use
// different numbers, so index lookups by group and node cannot meet another row's entries.
const Case kCases[] = {
    {"the leader is the first entry; removing it makes the second lead, the rest keep their places",
     [] {
         MGGroup *g = group("lead", 40, {3, 1, 2});
         std::string s = std::to_string(g->groupGL()->nodeNum);
         // Node 3 leads because it was added first, not because of its number. With it gone the
         // list is 1 2, and the index must have lost its entry for group 40, node 3 as well.
         g->nodeInfoList.remove(g->groupGL(), gkFALSE);
         s += " then " + std::to_string(g->groupGL()->nodeNum) + " [" + nodes(g) + "]";
         s += " index " + yes(MGGroupsInNode::lookup(40, 3, kDontOmitFailedNodes) == nullptr);
         delete g;
         return s;
     },
     "3 then 1 [1 2] index true"},
    {"amIGL compares the node number only; an empty group has no leader",
     [] {
         // The incarnation 9 differs on purpose from the 1 that group() gives its nodes: the
         // leader test must succeed on the number 3 alone. SetUp puts the usual id back for the
         // next row.
         gMyNodeId = NodeId(3, 9);
         MGGroup *g = group("me", 41, {3, 5});
         MGGroup *empty = new MGGroup("nobody", 42);
         // Asking an empty group for leadership must answer false instead of reading through the
         // null leader.
         std::string s = yes(g->amIGL()) + " " + yes(empty->groupGL() == nullptr) + " " + yes(empty->amIGL());
         delete g;
         delete empty;
         return s;
     },
     "true true false"},
    {"appending during an iteration ends it: the next step traces and gives null",
     [] {
         MGGroup *g = group("walk", 43, {1, 2, 3});
         std::string s = std::to_string(g->initIterationMGNodeInfoList()->nodeNum);
         std::string out = grsvtest::traced([&] {
             // Node 9 lands behind the cursor's position and touches nothing already visited, yet
             // the cursor becomes invalid all the same.
             g->AddNode(9, 1);
             s += " " + yes(g->iterateNextMGNodeInfoList() == nullptr);
         });
         // An invalid cursor still belongs to an open iteration, so closing it is both allowed and
         // required.
         g->endIterationMGNodeInfoList();
         s += " " + yes(has(out, "Invalid cursor in group walk"));
         delete g;
         return s;
     },
     "1 true true"},
    {"removing during an iteration ends it the same way",
     [] {
         MGGroup *g = group("walk2", 44, {1, 2, 3});
         g->initIterationMGNodeInfoList();
         std::string s;
         std::string out = grsvtest::traced([&] {
             // The cursor stands on node 1 and the removed entry is node 3: any removal
             // invalidates it, not just that of the current entry.
             g->nodeInfoList.remove(MGGroupsInNode::lookup(44, 3, kDontOmitFailedNodes), gkFALSE);
             s = yes(g->iterateNextMGNodeInfoList() == nullptr);
         });
         g->endIterationMGNodeInfoList();
         // Listing the nodes opens a new iteration, which works again because the broken one was
         // closed just before.
         s += " " + yes(has(out, "Invalid cursor in group walk2")) + " [" + nodes(g) + "]";
         delete g;
         return s;
     },
     "true true [1 2]"},
    {"an empty list's iteration gives null and is open all the same",
     [] {
         MGGroup *g = new MGGroup("hollow", 45);
         std::string s = yes(g->initIterationMGNodeInfoList() == nullptr);
         g->endIterationMGNodeInfoList(); // would die if it were not open
         delete g;
         return s;
     },
     "true"},
    {"node 5: incarnation 3 replaces 2, 1 and absent leave 3; an absent one is replaced, traced",
     [] {
         MGNodeIdList l;
         // Written by lookup. Had the first lookup found nothing, the leading 0 would give it
         // away.
         SequenceNum inc(0);
         std::string s;
         l.append(NodeId(5, 2));
         // Starting from 2, the list takes 3 as newer, then keeps 3 against the older 1 and
         // against an id with no incarnation, which gives 3 3 3.
         for (NodeId id : {NodeId(5, 3), NodeId(5, 1), NodeId(5)}) {
             l.append(id);
             l.lookup(5, inc);
             s += std::to_string(inc.GetValue()) + " ";
         }
         MGNodeIdList fresh;
         // The opposite start: the stored entry has no incarnation, so there is nothing to compare
         // with and 7 simply takes its place, leaving a trace.
         fresh.append(NodeId(5));
         std::string out = grsvtest::traced([&] { fresh.append(NodeId(5, 7)); });
         fresh.lookup(5, inc);
         return s + std::to_string(inc.GetValue()) + " " +
                yes(has(out, "Being asked to replace a node with no incarnation. nodeId = 5.7"));
     },
     "3 3 3 7 true"},
    {"a voluntary delete replaces a delete on failure, never the other way round",
     [] {
         MGNodeIdList a, b;
         // The same two types for one node in both orders. Either way kVoluntaryDelete must
         // remain, which prints as 1.
         a.append(8, kDeleteOnFailure);
         a.append(8, kVoluntaryDelete);
         b.append(8, kVoluntaryDelete);
         b.append(8, kDeleteOnFailure);
         NodeNum n = 0;
         // Both start as the type that must not come out, so a 1 in the result can only have been
         // written by extract.
         EDeleteType ta = kDeleteOnFailure, tb = kDeleteOnFailure;
         a.extract(n, ta);
         b.extract(n, tb);
         // The final 0 shows that the second append changed the existing entry instead of adding
         // another: a single extract emptied the list.
         return std::to_string(ta) + " " + std::to_string(tb) + " " + std::to_string(a.numberOfElements());
     },
     "1 1 0"},
    {"extract takes the lowest node first, whatever the order of appending",
     [] {
         MGNodeIdList l;
         for (NodeNum n : {9, 2, 5})
             l.append(NodeId(n, 1));
         std::string s;
         NodeId id;
         // extract removes what it returns and gives false once nothing is left, which is what
         // ends the loop.
         while (l.extract(id))
             s += std::to_string(id.nodeNum) + " ";
         return s + "then false";
     },
     "2 5 9 then false"},
    {"a second meta group of a name is refused and traced; the first stays found",
     [] {
         MGGroup *first = new MGGroup("twin", 46);
         MGGroup *second = nullptr;
         // The constructor itself tries to enter the new group in the list, so the refusal is
         // traced here, before the explicit insert below is refused too.
         std::string out = grsvtest::traced([&] { second = new MGGroup("twin", 47); });
         std::string s = yes(MGBuriedGroupList.insert(second)) + " " + yes(MGGroup::lookup("twin") == first) + " " +
                         yes(has(out, "Attempt to insert a duplicate copy of group twin"));
         // The refused group was never in the list. Deleting it must not take out the first one,
         // which has the same name.
         delete second;
         s += " " + yes(MGGroup::lookup("twin") == first);
         delete first;
         return s + " " + yes(MGGroup::lookup("twin") == nullptr);
     },
     "false true true true true"},
    {"the count at 1 destroys the group: lookup gives null and the entries leave the index",
     [] {
         MGGroup *g = group("counted", 48, {6});
         // A new group has count 1, so this makes it 2. The next decrement brings it back to 1 and
         // the group stays; the one after that destroys it.
         g->incrementRefCount();
         g->decrementRefCount();
         std::string s = yes(MGGroup::lookup("counted") == g);
         g->decrementRefCount();
         // The group is already gone, so it is looked up only by name and number; g must not be
         // used or deleted any more.
         return s + " " + yes(MGGroup::lookup("counted") == nullptr) + " " +
                yes(MGGroupsInNode::lookup(48, 6, kDontOmitFailedNodes) == nullptr);
     },
     "true true true"},
    {"ab and ba share bucket 15 and are both found; a cursor walks each group once",
     [] {
         GroupSet set(30);
         MGGroup *ab = new MGGroup("ab"), *ba = new MGGroup("ba"), *c = new MGGroup("c");
         // The character codes of ab and of ba both add up to 97 + 98 = 195, and 195 mod 30 = 15.
         // The empty name gives 0.
         std::string s = std::to_string(GroupSet::hash("ab", 30)) + " " + std::to_string(GroupSet::hash("ba", 30)) +
                         " " + std::to_string(GroupSet::hash("", 30));
         // The last term adds ab a second time and must be refused; the order of the terms
         // matters, since ab has to be in the set by then.
         s += " " + yes(set.add(ab) && set.add(ba) && set.add(c) && !set.add(ab));
         s += " " + yes(set.locateGroup("ab") == ab && set.locateGroup("ba") == ba && set.locateGroup("b") == nullptr);
         std::string walk;
         // The walk goes bucket by bucket, and inside a bucket in the order of adding.
         for (MGGroup *g = set.initIteration(); g != nullptr; g = set.iterateNext())
             walk += g->name.getText() + std::string(",");
         delete ab;
         delete ba;
         delete c;
         return s + " " + walk;
     },
     // "c" + NUL: 99 mod 30 = 9, before bucket 15; ab went in first.
     "15 15 0 true true c,ab,ba,"},
    {"the list's initialize deletes every meta group",
     [] {
         // No pointer is kept because initialize deletes both groups; deleting them here as well
         // would free them twice.
         new MGGroup("i1");
         group("i2", 49, {2});
         MGGroup::initialize();
         return std::to_string(MGGroup::numberOfGroups()) + " " +
                yes(MGGroupsInNode::lookup(49, 2, kDontOmitFailedNodes) == nullptr);
     },
     "0 true"},
    {"dumpState: a line per node with a set, its groups each followed by a comma",
     [] {
         MGGroup *a = new MGGroup("a", 50), *b = new MGGroup("b", 51);
         MGInsertedGroups::append(a, 3);
         MGInsertedGroups::append(b, 3);
         MGInsertedGroups::append(a, 7);
         // Node 7 had only group a, so its set is now empty.
         MGInsertedGroups::remove(a, 7); // an empty set still has its line
         std::string out = grsvtest::traced([] { MGInsertedGroups::dumpState(_traceStream); });
         std::string s = yes(has(out, "Node 3:a,b,\n")) + " " + yes(has(out, "Node 7:\n"));
         // The sets point at the groups, so the groups are taken out before they are deleted.
         MGInsertedGroups::remove(a, 3);
         MGInsertedGroups::remove(b, 3);
         delete a;
         delete b;
         return s;
     },
     "true true"},
    {"a crashed node leaves every insertion list; a second call does nothing",
     [] {
         MGGroup *g1 = new MGGroup("G1", 52), *g2 = new MGGroup("G2", 53);
         for (MGGroup *g : {g1, g2}) {
             // Node 11 goes into each insertion list and into the per-node set, node 12 only into
             // the lists. Removing by node works from that set, so 12 has to survive.
             g->insertionList.append(NodeId(11, 1));
             g->insertionList.append(NodeId(12, 1));
             MGInsertedGroups::append(g, 11);
         }
         // The form with only a node takes it out of the insertion list of every group in its set.
         // The repeat finds no set to work from and must change nothing.
         MGInsertedGroups::remove(11);
         MGInsertedGroups::remove(11);
         SequenceNum inc(0);
         // Each list is left with node 12 alone, hence the count of 1. The final false says that
         // group G1 is no longer recorded for node 11.
         std::string s = yes(g1->insertionList.lookup(11, inc)) + " " + yes(g2->insertionList.lookup(11, inc)) + " " +
                         std::to_string(g1->insertionList.numberOfElements()) + " " +
                         yes(MGInsertedGroups::remove(g1, 11));
         delete g1;
         delete g2;
         return s;
     },
     "false false 1 false"},
    {"the broadcast layer hears of a leaving node once its state of the group exists, and in "
     "the name server's group not of one already declared down",
     [] {
         pbs_double::reset();
         MGGroup *g = group("told", 54, {1, 2});
         // The layer does not know the list yet, so removing node 2 must leave no record. With the
         // flag set on the next line, removing node 1 is reported.
         g->nodeInfoList.remove(MGGroupsInNode::lookup(54, 2, kDontOmitFailedNodes), gkFALSE);
         g->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
         g->nodeInfoList.remove(MGGroupsInNode::lookup(54, 1, kDontOmitFailedNodes), gkFALSE);
         MGGroup *ns = group("nsgroup", 0, {4, 5});
         ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
         // Group 0 is the name server's. Of its two nodes, 4 is already presumed down and must not
         // be reported again, so only 5 shows up.
         MGGroupsInNode::lookup(0, 4, kDontOmitFailedNodes)->nodeStatus = kPresumedDown;
         ns->nodeInfoList.removeMultiple(MGNodeInfoList::alwaysTrueProperty);
         std::string s;
         for (const std::string &t : pbs_double::texts())
             s += t + " ";
         // The double keeps its records across tests, so they are cleared before the row ends.
         pbs_double::reset();
         delete g;
         delete ns;
         return s;
     },
     "pbs_node_down(told,node=1) pbs_node_down(nsgroup,node=5) "},
    {"removeMultiple takes the selected entries, keeps the others' order, and leaves them indexed",
     [] {
         MGGroup *g = group("multi", 55, {1, 2, 3, 4});
         // The mark serves only to select entries 2 and 4 for the predicate below.
         MGGroupsInNode::lookup(55, 2, kDontOmitFailedNodes)->removeOnAbort = 1;
         MGGroupsInNode::lookup(55, 4, kDontOmitFailedNodes)->removeOnAbort = 1;
         // The predicate answers 1 for entries to take out, and the return value is the number
         // removed, here 2.
         const int n = g->nodeInfoList.removeMultiple([](MGNodeInfo *e) { return e->removeOnAbort ? 1 : 0; });
         // Node 3 stands for the entries kept and must still be found by number; node 4 stands for
         // the removed ones and must not.
         std::string s = std::to_string(n) + " [" + nodes(g) + "] " +
                         yes(MGGroupsInNode::lookup(55, 3, kDontOmitFailedNodes) != nullptr &&
                             MGGroupsInNode::lookup(55, 4, kDontOmitFailedNodes) == nullptr);
         delete g;
         return s;
     },
     "2 [1 3] true"},
    {"an entry appended twice is traced and listed once",
     [] {
         MGGroup *g = group("again", 56, {1});
         MGNodeInfo *e = MGGroupsInNode::lookup(56, 1, kDontOmitFailedNodes);
         // The very same entry is appended, not another one with the same number. The list refuses
         // it, so the count stays at 1 and nothing is deleted twice later.
         std::string out = grsvtest::traced([&] { g->nodeInfoList.append(e, gkFALSE); });
         std::string s = yes(has(out, "Tried to insert the same group twice for one element. nodeInfo 1 already exists in group again")) +
                         " " + std::to_string(g->numberOfMGNodeInfoElements());
         delete g;
         return s;
     },
     "true 1"},
    {"the protocol type 5 has no name of its own",
     [] {
         // Streaming a protocol type prints its name, or unknown with the value when it has none.
         std::string out = grsvtest::traced([] {
             _traceStream << TRACE_FYI << MGGroup::supplicantAckedProtocol << " " << MGGroup::insertP1 << endl;
         });
         return yes(has(out, "unknown(5) insertP1"));
     },
     "true"},
    {"resetting the protocol state releases a held supplicant broadcast",
     [] {
         MGGroup *g = new MGGroup("held", 57);
         auto *c = new PBContainer(4);
         g->MGData.delayedSupplicantBroadcast = new DelayedSupplicantBroadcast(c, kResponseRequired);
         g->MGData.outstandingLookup = 1;
         // The container starts with one reference and the holder adds its own, which gives 2.
         std::string s = std::to_string(c->refcount);
         g->MGData.initialize();
         // The count is back to 1 because initialize releases the holder. The closing 01 is
         // outstandingLookup cleared and justCreated set.
         s += " " + std::to_string(c->refcount) + " " + yes(g->MGData.delayedSupplicantBroadcast == nullptr) + " " +
              std::to_string(g->MGData.outstandingLookup) + std::to_string(g->MGData.justCreated);
         // The test's own reference is the last one and has to be dropped by hand.
         c->DecrementReferenceCount();
         delete g;
         return s;
     },
     "2 1 true 01"},
    {"a destroyed meta group detaches its group object",
     [] {
         const SGroupName name("sg");
         SGroup object(nullptr, &name, gkFALSE);
         MGGroup *g = new MGGroup("sg", 58);
         // The two are linked in both directions by hand: the meta group points to the object
         // here, and the object learns of the meta group on the next line.
         g->supData = &object;
         object.AttachMetaGroup(g);
         // object lives on the stack and outlives g, so g's destructor has to clear
         // object.metaGroup or the object would be left with a dangling pointer.
         std::string out = grsvtest::traced([&] { delete g; });
         return yes(object.metaGroup == nullptr) + " " + yes(has(out, "SGroup(sg)::DetachMetaGroup()"));
     },
     "true true"},
};

class Lists : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Also sets the trace levels, which the rows need because many of them look for a message
        // in the captured trace.
        grsvtest::fixed_time(kAllLevels);
        // Set again before each row, since the amIGL row changes this global.
        gMyNodeId = NodeId(1, 1);
    }
    void TearDown() override
    {
        // A group left behind would stay in the global list and could upset later rows, so the
        // leak is reported in the row that caused it.
        EXPECT_EQ(0, MGGroup::numberOfGroups()) << "groups left behind";
    }
};

TEST_P(Lists, Behaves)
{
    const Case &c = GetParam();
    // The whole outcome is one string, so a mismatch shows all of a row's findings next to the
    // expected ones.
    EXPECT_EQ(c.expected, c.run()) << c.what;
}

// Every row becomes a test of its own, with its own SetUp and TearDown, and a failing row does not
// keep the others from running.
INSTANTIATE_TEST_SUITE_P(MetaGroups, Lists, ::testing::ValuesIn(kCases));

// DisplayAll's lines as the status request writes them: the id, the name, an outstanding
// lookup, the node numbers (node ids in the name server's group).
TEST(DisplayAll, OneLinePerGroup)
{
    // This test does not use the Lists fixture, so it sets up the time and trace levels itself and
    // deletes its own groups.
    grsvtest::fixed_time(kAllLevels);
    MGGroup *g = group("g1", 7, {1, 4});
    // Gives the id 7.2, number and incarnation. The other two groups keep an unset incarnation,
    // which prints as Nil.
    g->currentGroupToken.groupIncarnation = 2;
    g->MGData.outstandingLookup = 1;
    g->MGData.lastLookup = kProvider;
    MGGroup *bare = new MGGroup("bare", 8);
    MGGroup *ns = new MGGroup("ZtheNameServerXY", 0);
    // Only group 0 shows node ids, so this prints as 2.5, while the nodes of g1 appear as plain 1
    // and 4 although they have incarnations too.
    ns->AddNode(2, 5);
    const std::string out = grsvtest::traced(MGGroup::DisplayAll);
    EXPECT_TRUE(has(out, "7.2 g1: outstandingLookup ELookup(1):kProvider 1 4\n")) << out;
    EXPECT_TRUE(has(out, "8.Nil bare:\n")) << out;
    EXPECT_TRUE(has(out, "0.Nil ZtheNameServerXY: 2.5\n")) << out;
    EXPECT_TRUE(has(out, "MGGroup::DisplayAll() ")) << out;
    delete g;
    delete bare;
    delete ns;
}

// Misuse of an iteration is this daemon's own fault: it stops.
TEST(ListsDeathTest, MisusedIterationsEndTheDaemon)
{
    // The threadsafe style starts the test program afresh for each death instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each misuse receives a new group named dies, and trace is the text its end must leave
    // behind.
    struct Misuse {
        std::function<void(MGGroup *)> run;
        const char *trace;
    } misuses[] = {
        {[](MGGroup *g) {
             g->initIterationMGNodeInfoList();
             g->initIterationMGNodeInfoList();
         },
         "Multiple iteration attempt in group dies"},
        {[](MGGroup *g) { g->iterateNextMGNodeInfoList(); }, "Attempt to iterate without initialization in group dies"},
        {[](MGGroup *g) { g->endIterationMGNodeInfoList(); },
         "Attempt to end iteration before iteration started in group dies"},
        {[](MGGroup *) {
             // The iteration over all groups is static and follows the same rules as the one over
             // a group's nodes.
             MGGroup::initIteration();
             MGGroup::initIteration();
         },
         "Multiple attempts to iterate"},
        {[](MGGroup *) { MGGroup::iterateNext(); }, "Must init iteration before iterateNext"},
        {[](MGGroup *g) {
             // The first decrement destroys the group passed in, whose count is 1. The second
             // group has its count forced to 0, so its decrement must fail the assertion instead
             // of going negative.
             g->decrementRefCount();
             g = new MGGroup("again");
             g->refCount = 0;
             g->decrementRefCount();
         },
         "Failed assertion: refCount > 0"},
    };
    // The statement runs only in the child process, so the parent never owns these groups. There,
    // dup2 sends standard output to standard error, because EXPECT_DEATH looks for the text only
    // in the latter.
    for (const Misuse &m : misuses)
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::fixed_time(kAllLevels);
                m.run(group("dies", 60, {1, 2}));
            },
            m.trace);
}

} // namespace
