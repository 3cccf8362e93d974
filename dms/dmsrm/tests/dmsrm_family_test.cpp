// The operations the domain server's classes share, in process over a real rm_init (in the
// harness), answered into the framework tests' recording library records: a class of the
// test's own attribute tables (a settable class attribute beside "Variety") whose tables
// lie in a temporary registry tree, its rows written by the test before the class loads
// them; then the domain settings class QOR.DmsCtrl over the daemon's own tree.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <RMValue.h>
#include <rmf.h>

#include "DMSRMRmcp.h"
#include "DmsCtrlRccp.h"
#include "dmsrm_class.h"
#include "dmsrm_errors.h"
#include "dmsrm_node.h"
#include "rmf_test_records.h"
#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using dmstest::answers;

namespace {

// Exercises the shared class and resource operations and compares the recorded answers with exact
// text. In the Family tests TestRmcp redirects the classes to a tree under /tmp, TestClass loads
// the rows found there, and SpyRcp notes change notifications on their way to the base class. Rows
// must be written before start(), because the class loads them in its constructor. The Settings
// tests run the real settings class over the daemon's tree, where a second start() plays a
// restart. answers() takes what was recorded since its last call, so each operation is followed by
// one.
const std::string kTrace = "/tmp/dmsrm_family_test.trace";
const std::string kTree = "/tmp/dmsrm_family_tree";
// Any id other than this node's will do; it marks r2 as belonging to another node.
constexpr zt_uint64_t kOtherNode = 0x1111222233334444ULL;
constexpr unsigned short kClassId = 31; // the name the test class borrows: QOR.NodeGroup

// The attribute table keeps pointers to these defaults, so they must live as long as it does. They
// are the 1 and 0 that ClassAttributes reads before anything is set.
zt_uint32_t g_one = 1, g_zero = 0;
// An attribute's id is its position: Variety is 0 and Colour 1, which makes 2 the first id that is
// not valid. Inserting an entry would shift the ids used in the tests.
RMPersAttrDef classAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
    {const_cast<char *>("Colour"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
};
// Ids again follow position: ResourceHandle 0, Name 2, Size 3, NodeIDs 4, so 5 is the first that
// is not valid. writeRows creates its table from this same array.
RMPersAttrDef resAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("Size"), ZT_UINT32, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b},
};
// The counts 2 and 5 must equal the lengths of the two arrays above. The class name has to agree
// with the path "/QOR/NodeGroup/Resources" that writeRows fills, or the class would find no rows.
const rmsk::ClassValues kTestValues = {
    "QOR.NodeGroup", classAttrs, 2, resAttrs, 5, dmsrm::classDynAttrs, 3, dmsrm::resConfigChanged, 1,
    dmsrm::kClassConfigChanged, 0, true, false, dmsrm::kCommonErrors,
};

// A resource that notes the pending "ConfigChanged" of each report made without a
// response (a change notification to the DIZ daemon).
class SpyRcp final : public dmsrm::DmsRcp {
public:
    using dmsrm::DmsRcp::DmsRcp;
    // The pending value is noted before the base class runs, since reporting uses it up: after a
    // change the spy sees 1, and the next report answers 0. Reports with a response pass through
    // without being noted.
    void reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response) override
    {
        if (!response)
            notified.push_back(pendingConfigChanged());
        dmsrm::DmsRcp::reportDynAttributeValues(ids, count, response);
    }
    // Static, so a test can read it without reaching the resource. It is shared by all resources
    // of the process, which is why SetUp clears it.
    static inline std::vector<unsigned int> notified;
};

class TestClass final : public dmsrm::DmsRccp {
public:
    // Loading happens in this constructor's body because the object is already a TestClass there,
    // so the virtual makeRcp below is the one called. From a base constructor the call could not
    // reach it.
    explicit TestClass(rmsk::Rmcp *rmcp) : dmsrm::DmsRccp(&kTestValues, rmcp) { loadResources(); }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *h) override { return new SpyRcp(h, this); }
};

// The daemon's control point with the test's tree in place of the daemon's.
class TestRmcp final : public dmsrm::DMSRMRmcp {
public:
    // The tree is set only after the base class is built, so classes that use getTree must be
    // created after this constructor has finished, as start() does.
    TestRmcp() : dmsrm::DMSRMRmcp(dmsrm::kRmName, 1), itsTree(new RMTree(kTree.c_str())) {}
    // cleanup must run here, before the tree is deleted: in the base destructor getTree would no
    // longer resolve to the override below, and the classes would close their tables in the wrong
    // tree.
    ~TestRmcp()
    {
        cleanup(); // the classes close their tables through getTree
        delete itsTree;
    }
    RMTree *getTree() override { return itsTree; }

private:
    RMTree *itsTree;
};

rm_attribute_value_t u32(int id, zt_uint32_t x)
{
    rm_attribute_value_t v{id, ZT_UINT32, {}};
    v.rm_value.val_uint64 = 0;
    v.rm_value.val_uint32 = x;
    return v;
}

class Family : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        dmsrm::startTrace();
    }
    // Each test starts with no tree, no recorded calls or notifications, and no cluster name, that
    // is, outside a peer domain.
    void SetUp() override
    {
        ASSERT_EQ(dmstest::shell("rm -rf " + kTree), 0);
        rmftest::calls().clear();
        SpyRcp::notified.clear();
        unsetenv("ZT_CLUSTER_NAME");
    }
    // The environment belongs to the whole process, so the cluster name is removed even when a
    // test stopped early. rmcp may be null here, which delete accepts.
    void TearDown() override
    {
        delete rmcp;
        unsetenv("ZT_CLUSTER_NAME");
    }

    // Two rows in the test's tree before the class exists: r1 of this node, r2 of another.
    void writeRows()
    {
        // A tree object of its own on the same path, closed and unmounted at the end, so the class
        // later opens finished tables through its own tree.
        RMTree tree(kTree.c_str());
        tree.mountTree();
        RMBaseTable *t = RMCreateResourceTable(&tree, "/QOR/NodeGroup/Resources", resAttrs, 5, "ResourceHandle", nullptr);
        struct Row {
            const char *name;
            zt_uint64_t node;
            zt_resource_handle_t *handle;
        } rows[] = {{"r1", dmstest::kNodeIdValue, &h1}, {"r2", kOtherNode, &h2}};
        for (Row &r : rows) {
            // Fills h1 or h2 through the row's pointer; the tests identify the rows by these
            // handles afterwards.
            RMRmcp::makeResourceHandles(kClassId, 0, 1, 1, r.handle);
            // The array is allocated with malloc, so the deleter is free; it lives to the end of
            // the turn, past the addRowV call that reads it.
            std::unique_ptr<zt_array_t, decltype(&free)> ids(RMMakeArrayImm(ZT_UINT64, 1, r.node), free);
            zt_value_t h, variety, name, size, nodes;
            h.ptr_rsrc_handle = r.handle;
            variety.val_uint64 = 1;
            name.ptr_char = const_cast<char *>(r.name);
            size.val_uint64 = 3;
            nodes.ptr_array = ids.get();
            // The arguments after the count are groups of three: column name, pointer to the
            // value, type. They are variadic, so the compiler checks neither the types nor that
            // there are five groups.
            t->addRowV(5, "ResourceHandle", &h, ZT_RSRC_HANDLE_PTR, "Variety", &variety, ZT_UINT32, "Name", &name,
                       ZT_CHAR_PTR, "Size", &size, ZT_UINT32, "NodeIDs", &nodes, ZT_UINT64_ARRAY);
        }
        tree.closeTable(t);
        tree.unmountTree();
    }
    // The tests delete only rmcp, so cls must not be used after that.
    void start()
    {
        rmcp = new TestRmcp;
        cls = new TestClass(rmcp);
    }
    // Takes the handle by value, so a lookup cannot alter h1 or h2; null means that the class
    // holds no such resource.
    RMRcp *resource(zt_resource_handle_t h) { return cls->findRcpByHandle(&h); }

    TestRmcp *rmcp = nullptr;
    TestClass *cls = nullptr;
    zt_resource_handle_t h1{}, h2{};
    rmftest::Records rec;
};

TEST_F(Family, ClassAttributes)
{
    start();
    // An id named twice in one request gets an error for the repeat and still one value: {1, 1}
    // yields one error line and one "AttributeValueResponse 1 0". Ids on either side of the valid
    // range, -1 and 2, are refused alike.
    struct Get {
        std::vector<int> ids;
        std::string want;
    } gets[] = {
        {{0}, "AttributeValueResponse 0 1\nResponseComplete\n"},
        {{2}, "AttributeValueErrorResponse 2 2610-806 The specified attribute identifier is not a valid value.\nResponseComplete\n"},
        {{-1}, "AttributeValueErrorResponse -1 2610-806 The specified attribute identifier is not a valid value.\nResponseComplete\n"},
        {{1, 1},
         "AttributeValueErrorResponse 1 2655-002 Attribute Colour appears in request more than once.\n"
         "AttributeValueResponse 1 0\nResponseComplete\n"},
    };
    for (Get &g : gets) {
        cls->getClassAttributeValues(rec.valueResponse(), g.ids.data(), static_cast<unsigned>(g.ids.size()));
        EXPECT_EQ(answers(), g.want);
    }

    // The rows build on each other: 5 is stored first and must survive the two refused sets, then
    // 9 replaces it. An accepted value leaves no line of its own, only a refused one does. In the
    // last row the bad id 7 does not keep the valid Colour after it from being written.
    struct Set {
        const char *why;
        std::vector<rm_attribute_value_t> values;
        std::string want;
        zt_uint32_t colour; // stored afterwards
    } sets[] = {
        {"twice: the first written", {u32(1, 5), u32(1, 6)},
         "AttributeIdResponse 1 2655-002 Attribute Colour appears in request more than once.\nResponseComplete\n", 5},
        {"read-only Variety", {u32(0, 4)},
         "AttributeIdResponse 0 2610-805 The value of the specified attribute is read-only, and cannot be set.\n"
         "ResponseComplete\n",
         5},
        {"ZT_INT32 for ZT_UINT32", {{1, ZT_INT32, {}}},
         "AttributeIdResponse 1 2610-820 The data type of a value was not valid or not the expected type.\n"
         "ResponseComplete\n",
         5},
        {"an id beyond the last", {u32(7, 1), u32(1, 9)},
         "AttributeIdResponse 7 2610-806 The specified attribute identifier is not a valid value.\nResponseComplete\n", 9},
    };
    for (Set &s : sets) {
        cls->setClassAttributeValues(rec.idResponse(), s.values.data(), static_cast<unsigned>(s.values.size()));
        EXPECT_EQ(answers(), s.want) << s.why;
        // Reads Variety along with Colour after each set, to show that the refused write did not
        // change it.
        int ids[] = {0, 1};
        cls->getClassAttributeValues(rec.valueResponse(), ids, 2);
        EXPECT_EQ(answers(), "AttributeValueResponse 0 1\nAttributeValueResponse 1 " + std::to_string(s.colour) +
                                 "\nResponseComplete\n")
            << s.why;
    }
}

TEST_F(Family, ResourceAttributes)
{
    writeRows();
    start();
    RMRcp *r = resource(h1);
    ASSERT_NE(r, nullptr);
    // Unlike class attributes, a resource attribute asked for twice is answered twice, with no
    // error. A bad id gets its error line in its place, and the ids after it are still served.
    struct Get {
        std::vector<int> ids;
        std::string want;
    } gets[] = {
        {{2, 2}, "AttributeValueResponse 2 r1\nAttributeValueResponse 2 r1\nResponseComplete\n"},
        {{5, -1, 3},
         "AttributeValueErrorResponse 5 2610-806 The specified attribute identifier is not a valid value.\n"
         "AttributeValueErrorResponse -1 2610-806 The specified attribute identifier is not a valid value.\n"
         "AttributeValueResponse 3 3\nResponseComplete\n"},
    };
    for (Get &g : gets) {
        r->getAttributeValues(rec.valueResponse(), g.ids.data(), static_cast<unsigned>(g.ids.size()));
        EXPECT_EQ(answers(), g.want);
    }

    // A copy of the other row's handle: a valid handle, so the refusal is about the attribute
    // being read-only and not about the value.
    zt_resource_handle_t other = h2;
    rm_attribute_value_t handle{0, ZT_RSRC_HANDLE_PTR, {}};
    handle.rm_value.ptr_rsrc_handle = &other;
    // Size begins as 3. The first row loses its handle but still writes 8, the wrong type leaves 8
    // alone, and of 4 and 5 in one request the first is kept.
    struct Set {
        const char *why;
        std::vector<rm_attribute_value_t> values;
        std::string want;
        std::string size; // stored afterwards
    } sets[] = {
        {"ResourceHandle", {handle, u32(3, 8)},
         "AttributeIdResponse 0 2610-805 The value of the specified attribute is read-only, and cannot be set.\n"
         "ResponseComplete\n",
         "8"},
        {"ZT_INT32 for ZT_UINT32", {{3, ZT_INT32, {}}},
         "AttributeIdResponse 3 2610-820 The data type of a value was not valid or not the expected type.\n"
         "ResponseComplete\n",
         "8"},
        {"twice", {u32(3, 4), u32(3, 5)},
         "AttributeIdResponse 3 2655-002 Attribute Size appears in request more than once.\nResponseComplete\n", "4"},
    };
    for (Set &s : sets) {
        r->setAttributeValues(rec.idResponse(), s.values.data(), static_cast<unsigned>(s.values.size()));
        EXPECT_EQ(answers(), s.want) << s.why;
        // The handle is read back each time as well, to show that the row is still h1.
        int ids[] = {0, 3};
        r->getAttributeValues(rec.valueResponse(), ids, 2);
        EXPECT_EQ(answers(), "AttributeValueResponse 0 " + rmftest::handleText(&h1) + "\nAttributeValueResponse 3 " +
                                 s.size + "\nResponseComplete\n")
            << s.why;
    }
}

// Outside a peer domain every row is the process's; inside one only this node's rows.
TEST_F(Family, ThisNodesRowsInAPeerDomain)
{
    // Written once for both cases: the rows stay in the tree when the first control point is
    // deleted, and the second loads them again.
    writeRows();
    struct Case {
        const char *cluster;
        std::vector<zt_resource_handle_t *> seen;
    } cases[] = {{nullptr, {&h1, &h2}}, {"PD1", {&h1}}};
    for (Case &c : cases) {
        if (c.cluster)
            setenv("ZT_CLUSTER_NAME", c.cluster, 1);
        // The cluster name has to be in the environment before the control point is built. Without
        // one the name reads "IW".
        start();
        ASSERT_STREQ(rmcp->getClusterName(), c.cluster ? c.cluster : "IW");
        cls->enumerateResources(rec.enumResponse());
        std::string want;
        for (zt_resource_handle_t *h : c.seen)
            want += "EnumerateResourcesResponse " + rmftest::handleText(h) + "\n";
        EXPECT_EQ(answers(), want + "ResponseComplete\n") << (c.cluster ? c.cluster : "IW");
        // A row of another node is not just left out of the enumeration: no resource can be found
        // for its handle either.
        EXPECT_EQ(resource(h2) != nullptr, c.seen.size() == 2);
        // Ends this control point before the next start() replaces the pointer; null keeps
        // TearDown from deleting it twice.
        delete rmcp;
        rmcp = nullptr;
    }
}

// A selection the registry cannot compile completes with an error; one that holds a "$"
// is refused before the registry sees it (the framework traces each selection it hands
// the registry: the refused one is not among them).
TEST_F(Family, Selections)
{
    writeRows();
    start();
    // Each want is only the beginning of the answer, since error texts go on after it. The last
    // two rows show that a "$" is refused both bare and inside quotes.
    struct Case {
        const char *select;
        std::string want;
    } cases[] = {
        {"Name==\"r2\"", "EnumerateResourcesResponse " + rmftest::handleText(&h2) + "\nResponseComplete\n"},
        {"Name==\"nosuch\"", "ResponseComplete\n"},
        {"Name===(", "ResponseCompleteError "},
        {"Name==$S", "ResponseCompleteError 2645-000 "},
        {"Name==\"$UL\"", "ResponseCompleteError 2645-000 "},
    };
    for (Case &c : cases) {
        cls->enumerateSelectResources(rec.enumResponse(), const_cast<char *>(c.select));
        const std::string got = answers();
        EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.select << "\n" << got;
        // Compares positions: 0 in both strings when a row is expected, npos in both when none is.
        // An answer that listed a row after an error or an empty result would fail here.
        EXPECT_EQ(got.find("EnumerateResourcesResponse"), c.want.find("EnumerateResourcesResponse")) << c.select;
    }
    // The framework's records ("_RMF") of the selections it was given.
    const std::string handed =
        rmftest::run("/usr/sbin/kestiv/bin/traceview " + kTrace + " 2>&1 | grep ' _RMF .*Name=='");
    // The malformed selection appears beside the good one, so its error came after it was handed
    // to the registry, while the two holding "$" must be absent.
    EXPECT_NE(handed.find("Name==\"r2\""), std::string::npos) << handed;
    EXPECT_NE(handed.find("Name===("), std::string::npos) << handed;
    EXPECT_EQ(handed.find("Name==$S"), std::string::npos) << handed;
    EXPECT_EQ(handed.find("$UL"), std::string::npos) << handed;
}

// Follows one change through a monitored attribute: monitoring starts with 0, the set triggers one
// notification carrying 1, and a later report is back at 0.
TEST_F(Family, AMonitoredConfigChangedIsReportedOneThenZero)
{
    writeRows();
    start();
    RMRcp *r = resource(h1);
    ASSERT_NE(r, nullptr);
    rm_monitoring_data_t watch{0, 0};
    r->startMonitoringResourceAttrs(rec.valueResponse(), &watch, 1);
    EXPECT_EQ(answers(), "AttributeValueResponse 0 0\nResponseComplete\n");
    rm_attribute_value_t v = u32(3, 11);
    // Size goes from 3 to 11. The set's own answer says nothing of the change; that goes out as a
    // report without a response, which the spy notes.
    r->setAttributeValues(rec.idResponse(), &v, 1);
    EXPECT_EQ(answers(), "ResponseComplete\n");
    EXPECT_EQ(SpyRcp::notified, (std::vector<unsigned int>{1}));
    int id = 0;
    RMAttributeValueResponse *report = rec.valueResponse();
    r->reportDynAttributeValues(&id, 1, report);
    report->responseComplete(); // a report answers; its caller ends the response
    EXPECT_EQ(answers(), "AttributeValueResponse 0 0\nResponseComplete\n");
    // A refused set writes nothing and reports nothing.
    rm_attribute_value_t bad{3, ZT_INT32, {}};
    r->setAttributeValues(rec.idResponse(), &bad, 1);
    // Called only to empty the record; what matters is that the count below is still 1.
    answers();
    EXPECT_EQ(SpyRcp::notified.size(), 1u);
}

// The domain settings over the daemon's tree: made at the first start, read at the next;
// the flag follows every accepted set, the maximum refreshConfig.
class Settings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        dmsrm::startTrace();
    }
    void SetUp() override
    {
        ASSERT_EQ(dmstest::fresh_tree(), 0);
        rmftest::calls().clear();
    }
    void TearDown() override { delete rmcp; }
    // Can be called again within a test to play a restart: the old control point is deleted before
    // the new one is made, so the two never have the tree's tables open together. Pointers
    // obtained before the call are invalid after it.
    void start()
    {
        delete rmcp;
        rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        cu_error_t *err = nullptr;
        settings = dynamic_cast<dmsrm::DmsCtrlRccp *>(rmcp->createRCCP(const_cast<char *>("QOR.DmsCtrl"), &err));
        ASSERT_NE(settings, nullptr) << dmstest::taken(err).text;
    }
    // Finds the single settings resource by way of its table row. The pointer stays good only
    // until the next start().
    RMRcp *only()
    {
        std::vector<zt_resource_handle_t> handles;
        settings->enumerateResources(rec.enumResponse());
        const std::string got = answers();
        // Two lines mean one resource line and the closing "ResponseComplete".
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << "one resource: " << got;
        zt_value_t h;
        h.ptr_rsrc_handle = nullptr;
        // The field comes back as an allocated copy of the handle, freed below once the lookup is
        // done.
        settings->getTable()->getFieldByIndex(0, "ResourceHandle", &h);
        RMRcp *r = settings->findRcpByHandle(h.ptr_rsrc_handle);
        free(h.ptr_rsrc_handle);
        return r;
    }
    dmsrm::DMSRMRmcp *rmcp = nullptr;
    dmsrm::DmsCtrlRccp *settings = nullptr;
    rmftest::Records rec;
};

// The first start finds no row and makes one with the defaults, flag 0 and maximum -1. The second
// must find that same row, shown by the equal handle and by the flag still being 1.
TEST_F(Settings, MadeOnceThenRead)
{
    start();
    RMRcp *r = only();
    ASSERT_NE(r, nullptr);
    int ids[] = {1, 2, 3, 4};
    r->getAttributeValues(rec.valueResponse(), ids, 4);
    EXPECT_EQ(answers(), "AttributeValueResponse 1 1\nAttributeValueResponse 2 type 16\n"
                         "AttributeValueResponse 3 0\nAttributeValueResponse 4 -1\nResponseComplete\n");
    EXPECT_EQ(settings->getMaxNumNodesInDomain(), -1);
    EXPECT_EQ(settings->isAddUnrecognizedNodeSet(), 0);
    zt_value_t ids_value;
    ids_value.ptr_array = nullptr;
    // The list is checked in the table itself: it must hold exactly one id, this node's.
    settings->getTable()->getFieldByIndex(0, "NodeIDs", &ids_value);
    ASSERT_NE(ids_value.ptr_array, nullptr);
    EXPECT_EQ(ids_value.ptr_array->element_count, 1u);
    EXPECT_EQ(ids_value.ptr_array->elements[0].val_uint64, dmstest::kNodeIdValue);
    free(ids_value.ptr_array);

    rm_attribute_value_t on = u32(3, 1);
    r->setAttributeValues(rec.idResponse(), &on, 1);
    EXPECT_EQ(answers(), "ResponseComplete\n");
    EXPECT_EQ(settings->isAddUnrecognizedNodeSet(), 1) << "at once";
    // Kept as text because r goes away with the control point that the next start() deletes.
    const std::string handle = rmftest::handleText(r->getResourceHandle());

    start(); // the next start finds the row: no second resource, the flag read back
    RMRcp *again = only();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rmftest::handleText(again->getResourceHandle()), handle);
    EXPECT_EQ(settings->isAddUnrecognizedNodeSet(), 1);
}

TEST_F(Settings, Sets)
{
    start();
    RMRcp *r = only();
    ASSERT_NE(r, nullptr);
    // Given the attribute's own type, so that the refusal below is for being read-only and not for
    // a wrong type.
    rm_attribute_value_t max{4, ZT_INT32, {}};
    max.rm_value.val_int32 = 3;
    // Run in order, with the flag carried over: the refused 2 leaves 0, then 1 is stored, the
    // refused maximum leaves it at 1, and 0 clears it. Both the class's flag and the stored
    // attribute are compared, so the two cannot drift apart unnoticed.
    struct Case {
        const char *why;
        rm_attribute_value_t value;
        std::string want;
        int flag;
    } cases[] = {
        {"2 is no flag", u32(3, 2),
         "AttributeIdResponse 3 2655-054 AddUnrecognizedNode attribute value should be 1 or 0.\nResponseComplete\n", 0},
        {"1", u32(3, 1), "ResponseComplete\n", 1},
        {"the maximum is the row's", max,
         "AttributeIdResponse 4 2610-805 The value of the specified attribute is read-only, and cannot be set.\n"
         "ResponseComplete\n",
         1},
        {"0", u32(3, 0), "ResponseComplete\n", 0},
    };
    for (Case &c : cases) {
        r->setAttributeValues(rec.idResponse(), &c.value, 1);
        EXPECT_EQ(answers(), c.want) << c.why;
        EXPECT_EQ(settings->isAddUnrecognizedNodeSet(), c.flag) << c.why;
        int id = 3;
        r->getAttributeValues(rec.valueResponse(), &id, 1);
        EXPECT_EQ(answers(), "AttributeValueResponse 3 " + std::to_string(c.flag) + "\nResponseComplete\n") << c.why;
    }
}

// The maximum changed in the row is read by refreshConfig; a row that cannot be read
// leaves the last value (no limit would open the domain).
TEST_F(Settings, RefreshConfigReadsTheMaximum)
{
    start();
    zt_value_t three;
    three.val_uint64 = 0;
    three.val_int32 = 3;
    // Writes to the table behind the class's back. The class goes on answering from its own value,
    // -1, until refreshConfig reads the row.
    settings->getTable()->setFieldByIndex(0, "MaxNumNodesInDomain", &three, ZT_INT32);
    EXPECT_EQ(settings->getMaxNumNodesInDomain(), -1);
    settings->refreshConfig(rec.simpleResponse());
    EXPECT_EQ(answers(), "SimpleResponse ok\n");
    EXPECT_EQ(settings->getMaxNumNodesInDomain(), 3);

    RMRcp *r = only();
    ASSERT_NE(r, nullptr);
    // The handle is copied before its row is deleted; "$RH" in the selection is filled from this
    // copy.
    zt_resource_handle_t h = *r->getResourceHandle();
    settings->getTable()->deleteRows("ResourceHandle == $RH", &h);
    settings->refreshConfig(rec.simpleResponse());
    EXPECT_EQ(answers(), "SimpleResponse ok\n");
    // With the row gone refreshConfig still answers ok, and the 3 read earlier stays in force
    // instead of falling back to -1.
    EXPECT_EQ(settings->getMaxNumNodesInDomain(), 3);
}

TEST_F(Settings, NoDefineNoAction)
{
    start();
    rm_attribute_value_t v = u32(1, 1);
    settings->defineResource(rec.defineResponse(), nullptr, &v, 1);
    // Only the start of the answer is compared: the error number matters here, not the wording
    // after it.
    EXPECT_EQ(answers().rfind("DefineResourceResponse 2610-812 ", 0), 0u);
}

} // namespace
