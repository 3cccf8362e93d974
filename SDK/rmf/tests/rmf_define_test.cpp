// The class control point's definition requests on a real rm_init for RMFTest, with
// recording library records: a define on the standalone node (a fixed resource of this
// node, one cycle, its object made at the commit), a define in a simulated peer domain
// (ZT_CLUSTER_NAME names a cluster directory of the harness: an aggregate with one
// constituent per node, in one cycle), the checks of a define, undefines (an aggregate
// with its constituents, a constituent refused, an unknown handle answered first), and
// the persistent class attributes. Runs in the harness.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>
#include <rmf.h>

#include "rmf_internal.h"
#include "rmf_test_node.h"
#include "rmf_test_records.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

const std::string kTrace = "/tmp/rmf_define_test.trace";
const char kClusterId[] = "PD1";
// Built from kClusterId, the same string start() puts in ZT_CLUSTER_NAME, so the directory on disk
// and the cluster name the framework is given cannot drift apart.
const std::string kClusterDir = std::string("/var/zt/") + kClusterId;
// kNodeA is numerically below kNodeB, and the aggregate test relies on that: it sorts the
// constituents' nodes and compares them with {kNodeA, kNodeB}.
constexpr zt_uint64_t kNodeA = 0x0123456789abcdefULL, kNodeB = 0x1111222233334444ULL;

// Attribute ids as the values of a define carry them. They run from 0 to 6, so the id 40 used
// among the refused definitions matches none of them.
enum Attr { NAME = 0, HANDLE = 1, VARIETY = 2, NODES = 3, TYPE = 4, AGGREGATE = 5, SIZE = 6 };
// Ids of the class attributes. C_COLOUR must stay equal to the slot start() fills in classAttrs,
// and the id after it, 3, is used as an unknown one.
enum ClassAttr { C_VARIETY = 0, C_OWNER = 1, C_COLOUR = 2 };

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 0) {}
};

// Counts its update cycles.
class Counted final : public RMVerUpd {
public:
    // Passes an object count of 1 to the base, so the objects argument must point at exactly one
    // RMVuObject.
    Counted(RMVuObject *objects, RMRmcp *rmcp, const char *cluster) : RMVerUpd(objects, 1, rmcp, cluster, nullptr) {}
    void doUpdates() override
    {
        // Counted before the base does its work, so a test that expects an unchanged count proves
        // that no cycle was even started.
        ++cycles;
        RMVerUpd::doUpdates();
    }
    int cycles = 0;
};

// One counter shared by the Widget constructor and destructor, which move it, and the fixture,
// which resets it in start() and expects 0 in TearDown().
int &liveObjects()
{
    static int n = 0;
    return n;
}

class Widget final : public RMRcp {
public:
    Widget(zt_resource_handle_t *h, RMRccp *c, rm_attribute_value_t *v, unsigned n) : RMRcp(h, c, v, n)
    {
        ++liveObjects();
    }
    ~Widget() override { --liveObjects(); }
};

// The class with its outcomes and object factory recorded in events.
class Widgets final : public RMRccp {
public:
    Widgets(RMClassDef *def, RMRmcp *rmcp) : RMRccp(def, rmcp, 0) {}
    // Hands a new Widget to the framework. The tests never delete one themselves: undefining a
    // resource or deleting the class object must do it, or the count in liveObjects() stays above
    // 0.
    RMRcp *createRCP(zt_resource_handle_t *h, rm_attribute_value_t *v, unsigned n) override
    {
        events.push_back("createRCP " + rmftest::handleText(h));
        return new Widget(h, this, v, n);
    }
    // This callback and the three after it only append to events and do not call the RMRccp
    // version, so the list shows the order in which the framework calls them.
    void newResourceApplied(zt_resource_handle_t *h, rm_attribute_value_t *, unsigned, zt_structured_data_t *) override
    {
        events.push_back("newResourceApplied " + rmftest::handleText(h));
    }
    void newResourceCommitted(zt_resource_handle_t *h, rm_attribute_value_t *, unsigned,
                              zt_structured_data_t *) override
    {
        events.push_back("newResourceCommitted " + rmftest::handleText(h));
    }
    void delResourceCommitted(zt_resource_handle_t *h, zt_structured_data_t *) override
    {
        events.push_back("delResourceCommitted " + rmftest::handleText(h));
    }
    void chgClassCommitted(rm_attribute_value_t *, unsigned n, zt_structured_data_t *) override
    {
        events.push_back("chgClassCommitted " + std::to_string(n));
    }
    // Filled in call order and emptied by the fixture's events(), which compares it as text.
    std::vector<std::string> events;
};

// One row of the resource table as the test reads it back.
struct Row {
    std::string name;
    std::vector<zt_uint64_t> nodes;
    // Meaningful only when hasAggregate is true; otherwise it stays zeroed.
    zt_resource_handle_t aggregate{};
    bool hasAggregate = false;
    // 99 is none of the types the tests use (0, 1 and 4), so a row whose type was not read back
    // cannot pass for a fixed resource, which is type 0.
    zt_uint32_t type = 99;
    int size = 0;
};

// A string value; a uint32 value; an int32 value; a node list (kept by the test).
rm_attribute_value_t text(int id, const char *s)
{
    rm_attribute_value_t v{id, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}
rm_attribute_value_t u32(int id, zt_uint32_t x)
{
    rm_attribute_value_t v{id, ZT_UINT32, {}};
    v.rm_value.val_uint32 = x;
    return v;
}
rm_attribute_value_t i32(int id, int x)
{
    rm_attribute_value_t v{id, ZT_INT32, {}};
    v.rm_value.val_int32 = x;
    return v;
}

class DefineTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The cluster directory borrows mc.cdb from /var/zt/IW, so
    // that tree has to exist by then. The shell steps are chained with &&, so a failure in one
    // gives a non-zero result and stops the suite's setup.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rmftest::rm_init_node(kTrace), 0);
        ASSERT_EQ(rmftest::shell("mkdir -p " + kClusterDir + "/cfg " + kClusterDir + "/registry " + kClusterDir +
                                 "/lck/mc " + kClusterDir + "/soc/mc && cp /var/zt/IW/cfg/mc.cdb " + kClusterDir +
                                 "/cfg/ && echo '1 node1 node1 PD1 PD1' > " + kClusterDir + "/cfg/nodedef.cfg"),
                  0);
    }
    // start(true) leaves the variable set, so it is removed here to keep later suites of the same
    // process out of the simulated domain.
    static void TearDownTestSuite() { unsetenv("ZT_CLUSTER_NAME"); }

    // The class over a fresh tree of the cluster; properties are the class's.
    void start(bool inCluster, zt_uint32_t properties = 0)
    {
        if (inCluster)
            setenv("ZT_CLUSTER_NAME", kClusterId, 1);
        else
            unsetenv("ZT_CLUSTER_NAME");
        const std::string dir = inCluster ? kClusterDir : "/var/zt/IW";
        // Removes the tables left by the previous test. Without this, rows() would count old
        // resources and the unique name checks would meet old names.
        ASSERT_EQ(rmftest::shell("rm -rf " + dir + "/registry/local_tree " + dir + "/registry/RMFTest*"), 0);
        calls().clear();
        liveObjects() = 0;
        def = *rmftest::widgetClass();
        def.properties = properties;
        // Static because def.pPersClassAttrs still points here after start() returns, for instance
        // when a test builds a second class object from def.
        static RMPersAttrDefs classAttrs[3];
        // The copy must come before def.pPersClassAttrs is redirected below; afterwards the source
        // would be this same array and the harness's two attributes would be lost.
        std::copy(def.pPersClassAttrs, def.pPersClassAttrs + 2, classAttrs);
        classAttrs[2] = RMPersAttrDefs{const_cast<char *>("Colour"), ZT_CHAR_PTR, nullptr,
                                       const_cast<char *>("grey"), 0, 0, 1};
        def.pPersClassAttrs = classAttrs;
        // Two copied attributes plus Colour make 3; the count has to grow with the array or
        // Colour's id 2 would lie outside it.
        def.persClassAttrCount = 3;
        rmcp = new Cp;
        RMVuObject object{255, 1, &def};
        vu = new Counted(&object, rmcp, inCluster ? kClusterId : "IW");
        rccp = new Widgets(&def, rmcp);
        // Widgets is given only the control point, not the update set. This checks that the class
        // ended up with the counted set, without which the expectations on vu->cycles would mean
        // nothing.
        ASSERT_EQ(rccp->getVerUpd(), vu);
    }
    // Deletes in the reverse order of start(), so the class goes while its update set and control
    // point still exist. Deleting null is harmless, which covers a start() that stopped early.
    void TearDown() override
    {
        delete rccp;
        delete vu;
        delete rmcp;
        EXPECT_EQ(liveObjects(), 0);
    }

    // Returns the recorded library calls, one per line, and clears them, so each comparison covers
    // only what happened since the previous one. Two calls "a" and "b" give "a\nb\n", and an
    // immediate second call gives an empty string.
    static std::string joined()
    {
        std::string s;
        for (const std::string &c : calls())
            s += c + "\n";
        calls().clear();
        return s;
    }
    std::string events()
    {
        std::string s;
        for (const std::string &e : rccp->events)
            s += e + "\n";
        rccp->events.clear();
        return s;
    }
    // Defines; the answer line.
    std::string define(std::vector<rm_attribute_value_t> values)
    {
        rccp->defineResource(rec.defineResponse(), nullptr, values.data(), static_cast<unsigned>(values.size()));
        return joined();
    }
    // Reads the whole resource table into a map keyed by the handle's text. The iteration order is
    // therefore that of the texts, not the order of definition or of nodes.
    std::map<std::string, Row> rows()
    {
        RMBaseTable *t = rccp->getResourceTable();
        std::map<std::string, Row> out;
        RMTableMetadata *md = t->getMetadata(0);
        for (int i = 0; i < md->number_of_rows; ++i) {
            zt_value_t h, n, a, g, s, ty;
            // The 6 must match the number of name and pointer pairs that follow, since the
            // compiler cannot check a variable argument list.
            t->getFieldsByIndexV(i, 6, "ResourceHandle", &h, "Name", &n, "NodeIDs", &a, "AggregateResource", &g,
                                 "Size", &s, "ResourceType", &ty);
            Row r;
            r.name = n.ptr_char ? n.ptr_char : "";
            // A null array gives a row without nodes rather than a crash.
            for (zt_uint32_t k = 0; a.ptr_array && k < a.ptr_array->element_count; ++k)
                r.nodes.push_back(a.ptr_array->elements[k].val_uint64);
            if (g.ptr_rsrc_handle) {
                r.aggregate = *g.ptr_rsrc_handle;
                r.hasAggregate = true;
            }
            r.size = s.val_int32;
            r.type = ty.val_uint32;
            // The key is built and the row's fields are copied before the frees below, because the
            // handle, name, node list and aggregate handle are the caller's to release. Size and
            // type are plain numbers and need no free.
            out[rmftest::handleText(h.ptr_rsrc_handle)] = r;
            free(h.ptr_rsrc_handle);
            free(n.ptr_char);
            free(a.ptr_array);
            free(g.ptr_rsrc_handle);
        }
        t->freeMetadata(md);
        return out;
    }
    // An aggregate over {a, b} with its two constituents; the aggregate's handle.
    zt_resource_handle_t defineAggregate(const char *name)
    {
        zt_uint64_t nodes[] = {kNodeA, kNodeB};
        zt_array_t *list = RMMakeArray(ZT_UINT64_ARRAY, 2, nodes);
        rm_attribute_value_t nv{NODES, ZT_UINT64_ARRAY, {}};
        nv.rm_value.ptr_array = list;
        // Type 1 makes it an aggregate. The list can be freed right after this line because the
        // define has been answered by then.
        const std::string answer = define({text(NAME, name), u32(TYPE, 1), nv, i32(SIZE, 3)});
        free(list);
        // rfind with position 0 matches only at the very start, so this tests for a prefix. EXPECT
        // is used because a fatal ASSERT cannot stand in a function that returns a value; the
        // handle is returned even after a mismatch.
        EXPECT_EQ(answer.rfind("DefineResourceResponse ", 0), 0u) << answer;
        // An error answer carries its message number ("2645-041"); a handle's text has no "-".
        EXPECT_EQ(answer.find("-"), std::string::npos) << answer;
        return rmftest::lastDefined();
    }

    RMClassDef def{};
    Cp *rmcp = nullptr;
    Counted *vu = nullptr;
    Widgets *rccp = nullptr;
    rmftest::Records rec;
};

TEST_F(DefineTest, StandaloneDefinesAFixedResourceOfThisNodeInOneCycle)
{
    start(false);
    ASSERT_STREQ(rmcp->getClusterName(), "IW");
    zt_uint64_t before = 0, after = 0;
    vu->getCommittedVersion(&before);
    // Neither a type nor a node is given. The row read back below shows what a standalone node
    // fills in: type 0 and its own node id as the single node.
    const std::string answer = define({text(NAME, "w1"), i32(SIZE, 5)});
    const zt_resource_handle_t h = rmftest::lastDefined();
    EXPECT_EQ(answer, "DefineResourceResponse " + rmftest::handleText(&h) + "\n");
    EXPECT_TRUE(cu_rsrc_is_fixed_1(&h));
    EXPECT_NE(h.header & (1u << 14), 0u);
    EXPECT_EQ(cu_get_resource_node_id_1(&h), rmcp->getNodeId()); // a fixed handle names its node
    EXPECT_EQ(cu_get_resource_class_id_1(&h), rccp->getResourceClassId());
    vu->getCommittedVersion(&after);
    EXPECT_EQ(after >> 32, (before >> 32) + 1); // the set's count of commits, above its time
    EXPECT_EQ(vu->cycles, 1);
    const std::string t = rmftest::handleText(&h);
    // The order matters here: the object is created between the two callbacks, so it already
    // exists when newResourceCommitted runs.
    EXPECT_EQ(events(), "newResourceApplied " + t + "\ncreateRCP " + t + "\nnewResourceCommitted " + t + "\n");

    // The commit dropped the table's cache: the row reads back without help.
    std::map<std::string, Row> got = rows();
    ASSERT_EQ(got.size(), 1u);
    const Row &r = got.at(t);
    EXPECT_EQ(r.name, "w1");
    EXPECT_EQ(r.size, 5);
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.nodes, std::vector<zt_uint64_t>{rmcp->getNodeId()});
    ASSERT_NE(rccp->findRcpByHandle(const_cast<zt_resource_handle_t *>(&h)), nullptr);
    EXPECT_EQ(liveObjects(), 1);

    // A type other than fixed is refused on a standalone node.
    EXPECT_EQ(define({text(NAME, "w2"), u32(TYPE, 1)}),
              "DefineResourceResponse 2645-046 The specified resource type is not compatible with the target "
              "resource class.\n");

    // Undefined: the row and the object go at the commit.
    zt_resource_handle_t one = h;
    // The undefine answers per handle and then closes with ResponseComplete, whereas a define
    // gives a single line and no closing one.
    rccp->undefineResources(rec.undefineResponse(), nullptr, &one, 1);
    EXPECT_EQ(joined(), "UndefineResourcesResponse " + t + " ok\nResponseComplete\n");
    EXPECT_EQ(events(), "delResourceCommitted " + t + "\n");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(liveObjects(), 0);
    EXPECT_EQ(rccp->findRcpByHandle(&one), nullptr);
}

TEST_F(DefineTest, AnAggregateIsDefinedWithOneConstituentPerNodeInOneCycle)
{
    start(true);
    ASSERT_STREQ(rmcp->getClusterName(), "PD1");
    const zt_resource_handle_t agg = defineAggregate("Agg");
    EXPECT_EQ(vu->cycles, 1);
    EXPECT_FALSE(cu_rsrc_is_fixed_1(&agg));
    std::map<std::string, Row> got = rows();
    // One row for the aggregate and one for each of the two nodes, all from the single cycle
    // checked above.
    ASSERT_EQ(got.size(), 3u);
    const Row &top = got.at(rmftest::handleText(&agg));
    EXPECT_EQ(top.type, 1u);
    EXPECT_EQ(top.nodes, (std::vector<zt_uint64_t>{kNodeA, kNodeB}));
    // The aggregate's own AggregateResource is not null but holds a handle with class id 0x1fff. A
    // null check therefore cannot tell it from its constituents, and the loop below skips it by
    // its handle instead.
    ASSERT_TRUE(top.hasAggregate);
    EXPECT_EQ(cu_get_resource_class_id_1(&top.aggregate), 0x1fffu);
    std::vector<zt_uint64_t> constituentNodes;
    for (const auto &[handle, r] : got) {
        if (handle == rmftest::handleText(&agg))
            continue;
        EXPECT_EQ(r.type, 0u);
        EXPECT_EQ(r.name, "Agg");
        EXPECT_EQ(r.size, 3);
        ASSERT_EQ(r.nodes.size(), 1u);
        constituentNodes.push_back(r.nodes[0]);
        EXPECT_TRUE(cu_rsrcs_are_same_1(&r.aggregate, &agg));
    }
    // The rows were visited in the order of their handle texts, which says nothing about the
    // nodes, so the list is sorted before comparing.
    std::sort(constituentNodes.begin(), constituentNodes.end());
    EXPECT_EQ(constituentNodes, (std::vector<zt_uint64_t>{kNodeA, kNodeB}));
    // One object per row, each made at its row's commit.
    EXPECT_EQ(liveObjects(), 3);
}

TEST_F(DefineTest, RefusedDefinitionsChangeNothing)
{
    // Zeroed, so its element count is 0. Two cases share it: an aggregate and a fixed resource
    // both refuse a NodeIDs value that lists no node.
    zt_array_t empty{};
    rm_attribute_value_t noNodes{NODES, ZT_UINT64_ARRAY, {}};
    noNodes.rm_value.ptr_array = &empty;
    // Each case names the class properties for start(), the values to define and the exact error
    // text expected. The duplicate case sends Name, Size, Name with values "x" and "y": the repeat
    // is found although the two are neither adjacent nor equal.
    struct Case {
        const char *why;
        zt_uint32_t properties;
        std::vector<rm_attribute_value_t> values;
        std::string answer;
    } cases[] = {
        {"an aggregate needs at least one node", 0, {text(NAME, "x"), u32(TYPE, 1), noNodes},
         "2645-047 The value for the NodeIDs attribute is either missing or invalid for the type of resource being "
         "defined."},
        {"type 4 is for classes without NodeIDs", 0, {text(NAME, "x"), u32(TYPE, 4)},
         "2645-046 The specified resource type is not compatible with the target resource class."},
        {"an attribute given twice", 0, {text(NAME, "x"), i32(SIZE, 1), text(NAME, "y")},
         "2645-038 Attribute \"Name\" appears in request more than once."},
        {"a name of blanks in a class of well-formed names", 0x20, {text(NAME, "  "), u32(TYPE, 0)},
         "2645-042 The value \"  \" specified for the Name attribute is not valid."},
        {"a name with a quote", 0x20, {text(NAME, "it's"), u32(TYPE, 0)},
         "2645-042 The value \"it's\" specified for the Name attribute is not valid."},
        {"a fixed resource takes one node only", 0, {text(NAME, "x"), u32(TYPE, 0), noNodes},
         "2645-047 The value for the NodeIDs attribute is either missing or invalid for the type of resource being "
         "defined."},
        {"an attribute of another type", 0, {text(NAME, "x"), u32(SIZE, 1)},
         "2610-820 The data type of a value was not valid or not the expected type."},
        {"an unknown attribute", 0, {text(NAME, "x"), i32(40, 1)},
         "2610-806 The specified attribute identifier is not a valid value."},
    };
    for (Case &c : cases) {
        start(true, c.properties);
        const std::string got = define(c.values);
        EXPECT_EQ(got, "DefineResourceResponse " + c.answer + "\n") << c.why;
        // The set is newly built for each case, so 0 means that this define was refused before any
        // update cycle began.
        EXPECT_EQ(vu->cycles, 0) << c.why;
        EXPECT_TRUE(rows().empty()) << c.why;
        EXPECT_EQ(events(), "") << c.why;
        // Frees this case's objects by hand because the loop calls start() again. The pointers are
        // then nulled so that the fixture's own TearDown() cannot delete them twice if the next
        // start() stops early.
        TearDown();
        rccp = nullptr;
        vu = nullptr;
        rmcp = nullptr;
    }
    // Property 0x01 turns on the unique name check. The first "same" is accepted and the second
    // refused, which leaves one row.
    start(true, 0x01);
    EXPECT_EQ(define({text(NAME, "same"), u32(TYPE, 0)}).find("-"), std::string::npos);
    EXPECT_EQ(define({text(NAME, "same"), u32(TYPE, 0)}),
              "DefineResourceResponse 2645-041 The value \"same\" specified for the Name attribute is not unique.\n");
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(DefineTest, UniqueNamesAreCheckedOnlyWhereThereIsAResourceTable)
{
    start(false, 0x01);
    EXPECT_EQ(define({text(NAME, "same")}).find("-"), std::string::npos);
    // The same class without tables (flags 4) or versioned updates (flags 2): the check
    // is skipped (and traced), not failed.
    RMRccp bare(&def, rmcp, 6);
    ASSERT_EQ(bare.getResourceTable(), nullptr);
    rm_attribute_value_t same = text(NAME, "same");
    cu_error_t *err = nullptr;
    // err must still be null after this call; the same name sent through rccp next does set it,
    // because that class has a table holding "same".
    bare.validateDefineParmsCommon(nullptr, nullptr, &same, 1, &err);
    EXPECT_EQ(err, nullptr);
    rccp->validateDefineParmsCommon(nullptr, nullptr, &same, 1, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, 0x18024);
    // The error was handed to the caller, which has to release it.
    cu_rel_error_1(err);
    // Neither can define nor undefine.
    bare.defineResource(rec.defineResponse(), nullptr, &same, 1);
    EXPECT_EQ(joined(), "DefineResourceResponse 2610-812 The resource class does not support creation of new "
                        "resources.\n");
    zt_resource_handle_t h = rmftest::lastDefined();
    bare.undefineResources(rec.undefineResponse(), nullptr, &h, 1);
    EXPECT_EQ(joined(), "UndefineResourcesResponse " + rmftest::handleText(&h) +
                            " 2610-813 The resource class does not support the undefine operation.\n"
                            "ResponseComplete\n");
}

TEST_F(DefineTest, UndefiningAnAggregateTakesItsConstituentsAndAConstituentIsRefused)
{
    start(true);
    const zt_resource_handle_t agg = defineAggregate("Agg");
    std::vector<zt_resource_handle_t> constituents;
    {
        // $RH is filled from &agg, so this picks the rows whose AggregateResource is the new
        // aggregate. The aggregate's own row holds a different handle there and is left out,
        // giving 2 rows rather than 3.
        RMTable *r = rccp->getResourceTable()->select(nullptr, 0, "AggregateResource == $RH", &agg);
        RMTableMetadata *md = r->getMetadata(0);
        for (int i = 0; i < md->number_of_rows; ++i) {
            zt_value_t h;
            r->getFieldsByIndexV(i, 1, "ResourceHandle", &h);
            constituents.push_back(*h.ptr_rsrc_handle);
            free(h.ptr_rsrc_handle);
        }
        r->freeMetadata(md);
        // The selected table is closed through the tree, after its metadata has been freed and the
        // handles copied out.
        rmcp->getTree()->closeTable(r);
    }
    ASSERT_EQ(constituents.size(), 2u);
    const int cycles = vu->cycles;
    events();

    // The refusal must have no side effect: the cycle count stays as it was and all three rows
    // remain.
    zt_resource_handle_t one = constituents[0];
    rccp->undefineResources(rec.undefineResponse(), nullptr, &one, 1);
    // 2645-048, the catalogue's text (message 49) as the framework gives it.
    EXPECT_EQ(joined(), "UndefineResourcesResponse " + rmftest::handleText(&one) + " " + cu_mesgtbl_zt_rmf_set[49] +
                            "ResponseComplete\n");
    EXPECT_EQ(vu->cycles, cycles);
    EXPECT_EQ(rows().size(), 3u);

    zt_resource_handle_t top = agg;
    // One handle removes three rows in one cycle, and the answer names only the handle that was
    // asked for, not the constituents.
    rccp->undefineResources(rec.undefineResponse(), nullptr, &top, 1);
    EXPECT_EQ(joined(), "UndefineResourcesResponse " + rmftest::handleText(&top) + " ok\nResponseComplete\n");
    EXPECT_EQ(vu->cycles, cycles + 1);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(liveObjects(), 0);
}

TEST_F(DefineTest, AnUnknownHandleAmongValidOnesIsAnsweredFirst)
{
    start(false);
    define({text(NAME, "w1")});
    const zt_resource_handle_t w1 = rmftest::lastDefined();
    define({text(NAME, "w2")});
    const zt_resource_handle_t w2 = rmftest::lastDefined();
    zt_resource_handle_t unknown;
    // Gives a properly made handle that no define has used, so the refusal comes from the missing
    // row.
    rccp->makeResourceHandles(1, 1, 1, &unknown);
    const int cycles = vu->cycles;
    // The unknown handle is put in the middle on purpose. Were the answers in request order, w1
    // would come first; instead the unknown one leads, then w1 and w2 follow in their given order.
    // One bad handle does not stop the valid ones.
    zt_resource_handle_t handles[] = {w1, unknown, w2};
    rccp->undefineResources(rec.undefineResponse(), nullptr, handles, 3);
    EXPECT_EQ(joined(), "UndefineResourcesResponse " + rmftest::handleText(&unknown) +
                            " 2610-808 The specified resource class or resource handle was not valid.\n"
                            "UndefineResourcesResponse " +
                            rmftest::handleText(&w1) + " ok\nUndefineResourcesResponse " + rmftest::handleText(&w2) +
                            " ok\nResponseComplete\n");
    EXPECT_EQ(vu->cycles, cycles + 1); // both in one cycle
    EXPECT_TRUE(rows().empty());
}

TEST_F(DefineTest, ClassAttributesChangeAllTogetherOrNotAtAll)
{
    start(false);
    auto read = [&](std::vector<int> ids) {
        rccp->getClassAttributeValues(rec.valueResponse(), ids.data(), static_cast<unsigned>(ids.size()));
        return joined();
    };
    // Errors come before values. Id 3 is one past the last attribute, and the repeated Owner gets
    // one error but still has its value returned once. Owner is empty at first, hence nothing
    // after its id, while Colour shows its default "grey".
    EXPECT_EQ(read({C_OWNER, C_COLOUR, 3, C_OWNER}),
              "AttributeValueErrorResponse 3 2610-806 The specified attribute identifier is not a valid value.\n"
              "AttributeValueErrorResponse 1 2645-038 Attribute \"Owner\" appears in request more than once.\n"
              "AttributeValueResponse 1 \nAttributeValueResponse 2 grey\nResponseComplete\n");

    // The read-only Variety sits between two attributes that could be set. It alone gets the
    // read-only error; the other two are refused because of it, and the answers keep the request's
    // order.
    std::vector<rm_attribute_value_t> three = {text(C_OWNER, "ann"), u32(C_VARIETY, 2), text(C_COLOUR, "red")};
    rccp->setClassAttributeValues(rec.idResponse(), three.data(), 3);
    EXPECT_EQ(joined(), "AttributeIdResponse 1 2645-043 The attribute \"Owner\" cannot be set due to an error in "
                        "another attribute within same request.\n"
                        "AttributeIdResponse 0 2610-805 The value of the specified attribute is read-only, and cannot "
                        "be set.\n"
                        "AttributeIdResponse 2 2645-043 The attribute \"Colour\" cannot be set due to an error in "
                        "another attribute within same request.\nResponseComplete\n");
    EXPECT_EQ(vu->cycles, 0);
    // Reads both values again to show that neither "ann" nor "red" was stored by the refused
    // request.
    EXPECT_EQ(read({C_OWNER, C_COLOUR}), "AttributeValueResponse 1 \nAttributeValueResponse 2 grey\nResponseComplete\n");

    std::vector<rm_attribute_value_t> two = {text(C_OWNER, "ann"), text(C_COLOUR, "red")};
    rccp->setClassAttributeValues(rec.idResponse(), two.data(), 2);
    EXPECT_EQ(joined(), "AttributeIdResponse 1 ok\nAttributeIdResponse 2 ok\nResponseComplete\n");
    // Two attributes take one cycle and one chgClassCommitted call, whose count is 2.
    EXPECT_EQ(vu->cycles, 1);
    EXPECT_EQ(events(), "chgClassCommitted 2\n");
    // The commit dropped the tree's copy of the class table.
    EXPECT_EQ(read({C_COLOUR, C_OWNER}), "AttributeValueResponse 2 red\nAttributeValueResponse 1 ann\n"
                                         "ResponseComplete\n");
}

} // namespace
