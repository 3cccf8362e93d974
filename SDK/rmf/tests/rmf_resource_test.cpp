// The resource control point's attribute requests under a simulated peer-domain
// identity (ZT_CLUSTER_NAME names a cluster directory of the harness with its own node
// table): reads by the resource's handle, changes through the class's versioned-update
// object, an aggregate's NodeIDs re-forming its constituents, a constituent refusing
// NodeIDs, and the requests left to the framework. Runs in the harness.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>
#include <rmf.h>

#include "rmf_test_node.h"
#include "rmf_test_records.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;
using rmftest::calls;

namespace {

const std::string kTrace = "/tmp/rmf_resource_test.trace";
// The directory is named by the cluster's name: the versioned-update object opens the
// tree of the name, the control point the tree of the id.
const char kClusterId[] = "PD1";
// Root of the peer domain's own directories. SetUpTestSuite makes them once, and SetUp clears only
// the registry files below it.
const std::string kClusterDir = std::string("/var/zt/") + kClusterId;
// Three distinct ids with fixed parts in the node-list test: A stays in the list, B is dropped
// from it and C joins it.
constexpr zt_uint64_t kNodeA = 0x0123456789abcdefULL, kNodeB = 0x1111222233334444ULL,
                      kNodeC = 0x5555666677778888ULL;

class Cp final : public RMRmcp {
public:
    // The name RMFTest is also the prefix of the registry files that SetUp removes, so the two
    // have to change together.
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 0) {}
};

// The class's versioned-update object, made before the class so that the class finds
// it: counts its update cycles.
class Counted final : public RMVerUpd {
public:
    // Hands on exactly one object entry. The cluster name is the same text as kClusterId and must
    // stay so.
    Counted(RMVuObject *objects, RMRmcp *rmcp) : RMVerUpd(objects, 1, rmcp, "PD1", nullptr) {}
    // Counts before delegating, so a cycle counts even if the base finds nothing to do. A request
    // that never gets as far as this call leaves the count alone, which is how the refusal test
    // sees that no update was started.
    void doUpdates() override
    {
        ++cycles;
        RMVerUpd::doUpdates();
    }
    int cycles = 0;
};

// These are the attribute ids of the requests, and they turn up as numbers in the expected texts:
// "AttributeIdResponse 6 ok" answers SIZE, and 3 answers NODES.
enum Attr { NAME = 0, HANDLE = 1, VARIETY = 2, NODES = 3, TYPE = 4, AGGREGATE = 5, SIZE = 6 };

// One row of the resource table as the test reads it back.
struct Row {
    std::string name;
    std::vector<zt_uint64_t> nodes;
    // Stays all zero when the read gives back no handle.
    zt_resource_handle_t aggregate{};
    int size = 0;
};

class RcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rmftest::rm_init_node(kTrace), 0);
        // A peer domain's cluster directory beside the standalone one: its node table
        // names this node, its registry holds the manager's tree.
        ASSERT_EQ(rmftest::shell("mkdir -p " + kClusterDir + "/cfg " + kClusterDir + "/registry " + kClusterDir +
                                 "/lck/mc " + kClusterDir + "/soc/mc && cp /var/zt/IW/cfg/mc.cdb " + kClusterDir +
                                 "/cfg/ && echo '1 node1 node1 PD1 PD1' > " + kClusterDir +
                                 "/cfg/nodedef.cfg"),
                  0);
        // Set before a control point exists, since SetUp builds one for each test and the first
        // test checks that it took this name. The variable is process-wide, so TearDownTestSuite
        // takes it away again.
        setenv("ZT_CLUSTER_NAME", kClusterId, 1);
    }
    static void TearDownTestSuite() { unsetenv("ZT_CLUSTER_NAME"); }
    void SetUp() override
    {
        // Rows of the previous test must not survive, because tests compare the exact number of
        // rows. The cfg, lck and soc directories made for the suite stay.
        ASSERT_EQ(rmftest::shell("rm -rf " + kClusterDir + "/registry/local_tree " + kClusterDir + "/registry/RMFTest*"),
                  0);
        calls().clear();
        // The order counts: the class picks up its versioned-update object when it is built, so
        // that object must exist by then, and the control point before both.
        rmcp = new Cp;
        RMVuObject object{255, 1, rmftest::widgetClass()};
        vu = new Counted(&object, rmcp);
        rccp = new RMRccp(rmftest::widgetClass(), rmcp, 0);
        // With another object in the class, its commits would go past the counter and the cycle
        // checks would mean nothing.
        ASSERT_EQ(rccp->getVerUpd(), vu);
    }
    void TearDown() override
    {
        // Reverse of the order in SetUp: the class was built on the other two, and the
        // versioned-update object on the control point.
        delete rccp;
        delete vu;
        delete rmcp;
    }

    // Generates ids for the given node and packs them with the class id into a handle. Tests call
    // it once per resource and keep the result, since rows() files each row under its handle.
    zt_resource_handle_t fixedOn(zt_uint64_t node)
    {
        zt_resource_id_t ids{};
        EXPECT_EQ(cu_gen_rsrc_ids_for_specified_node_1(node, &ids, 1), 0);
        return cu_mk_resource_handle_1(ids.id1, ids.id2, ids.id3, ids.id4, rccp->getResourceClassId(), 1);
    }
    // The class makes this handle itself, with no node named. One handle is asked for, so a single
    // variable is room enough.
    zt_resource_handle_t aggregateHandle()
    {
        zt_resource_handle_t h;
        rccp->makeResourceHandles(0, 0, 1, &h);
        return h;
    }
    // Writes a row straight into the class's table, without an attribute request. Tests that count
    // cycles take their starting count after this, so seeding can't disturb them.
    void addRow(const zt_resource_handle_t &h, const char *name, std::vector<zt_uint64_t> nodes,
                const zt_resource_handle_t *aggregate, int size)
    {
        // Eight bytes ahead of the elements and eight per node id, with room for at least one
        // element even when the list is empty: two nodes take 24 bytes, none take 16.
        std::vector<char> block(8 + 8 * std::max<size_t>(nodes.size(), 1));
        zt_array_t *a = reinterpret_cast<zt_array_t *>(block.data());
        a->element_count = static_cast<zt_uint32_t>(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            a->elements[i].val_uint64 = nodes[i];
        // A row without an aggregate carries the library's invalid handle, not a null pointer.
        zt_resource_handle_t none = *cu_ptr_invld_rsrc_hndl_1;
        zt_value_t hv, nv, av, gv, sv;
        hv.ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(&h);
        nv.ptr_char = const_cast<char *>(name);
        av.ptr_array = a;
        gv.ptr_rsrc_handle = aggregate ? const_cast<zt_resource_handle_t *>(aggregate) : &none;
        sv.val_int32 = size;
        // The 5 must match the number of groups that follow, each a column name, a pointer to its
        // value and its type. The compiler can't check a variable argument list.
        rccp->getResourceTable()->addRowV(5, "ResourceHandle", &hv, ZT_RSRC_HANDLE_PTR, "Name", &nv, ZT_CHAR_PTR,
                                          "NodeIDs", &av, ZT_UINT64_ARRAY, "AggregateResource", &gv,
                                          ZT_RSRC_HANDLE_PTR, "Size", &sv, ZT_INT32);
    }
    // Every row by the handle's text.
    std::map<std::string, Row> rows()
    {
        RMBaseTable *t = rccp->getResourceTable();
        // Requests write through the versioned-update object, which opens a tree of its own, so
        // the control point's cached table is dropped first. Otherwise the checks could see the
        // rows as they were before the request.
        rmcp->getTree()->invalidateCache(t->getTableName());
        std::map<std::string, Row> out;
        RMTableMetadata *md = t->getMetadata(0);
        for (int i = 0; i < md->number_of_rows; ++i) {
            zt_value_t h, n, a, g, s;
            t->getFieldsByIndexV(i, 5, "ResourceHandle", &h, "Name", &n, "NodeIDs", &a, "AggregateResource", &g,
                                 "Size", &s);
            Row r;
            r.name = n.ptr_char ? n.ptr_char : "";
            // A null array reads as an empty node list.
            for (zt_uint32_t k = 0; a.ptr_array && k < a.ptr_array->element_count; ++k)
                r.nodes.push_back(a.ptr_array->elements[k].val_uint64);
            // Copied by value, since the block behind the pointer is freed at the end of this
            // pass.
            if (g.ptr_rsrc_handle)
                r.aggregate = *g.ptr_rsrc_handle;
            r.size = s.val_int32;
            out[rmftest::handleText(h.ptr_rsrc_handle)] = r;
            // The four pointer fields are freed here, after their contents were copied out. Size
            // sits in the value itself and needs no release.
            free(h.ptr_rsrc_handle);
            free(n.ptr_char);
            free(a.ptr_array);
            free(g.ptr_rsrc_handle);
        }
        t->freeMetadata(md);
        return out;
    }
    int committed() { return vu->cycles; }
    // Taking the text also empties the record, so each call covers only the requests since the
    // last one.
    static std::string joined()
    {
        std::string s;
        for (const std::string &c : calls())
            s += c + "\n";
        calls().clear();
        return s;
    }
    // Stores only the pointer: the array stays the caller's and has to live until the request has
    // returned.
    static rm_attribute_value_t nodesValue(zt_array_t *a)
    {
        rm_attribute_value_t v{NODES, ZT_UINT64_ARRAY, {}};
        v.rm_value.ptr_array = a;
        return v;
    }
    static rm_attribute_value_t sizeValue(int size)
    {
        rm_attribute_value_t v{SIZE, ZT_INT32, {}};
        v.rm_value.val_int32 = size;
        return v;
    }

    Cp *rmcp = nullptr;
    Counted *vu = nullptr;
    RMRccp *rccp = nullptr;
    rmftest::Records rec;
};

// Going from nodes A and B to A and C must remove B's row, keep A's under its old handle and add
// one for C.
TEST_F(RcpTest, NodeIdsOfAnAggregateReformItsConstituentsInOneVersion)
{
    ASSERT_STREQ(rmcp->getClusterName(), "PD1");
    const zt_resource_handle_t agg = aggregateHandle(), onA = fixedOn(kNodeA), onB = fixedOn(kNodeB);
    addRow(agg, "Agg", {kNodeA, kNodeB}, nullptr, 4);
    addRow(onA, "Agg", {kNodeA}, &agg, 4);
    addRow(onB, "Agg", {kNodeB}, &agg, 4);
    RMRcp aggregate(&agg, rccp, 1u);
    const int before = committed();

    zt_uint64_t wanted[] = {kNodeA, kNodeC};
    zt_array_t *list = RMMakeArray(ZT_UINT64_ARRAY, 2, wanted);
    // Size travels along so that the new value can be checked in the aggregate, in the constituent
    // that stays and in the one that is added.
    rm_attribute_value_t values[] = {sizeValue(9), nodesValue(list)};
    aggregate.setAttributeValues(rec.idResponse(), values, 2);
    free(list);
    EXPECT_EQ(joined(), "AttributeIdResponse 6 ok\nAttributeIdResponse 3 ok\nResponseComplete\n");
    // Two attributes and four touched rows (two changed, one removed, one added) still make a
    // single cycle.
    EXPECT_EQ(committed(), before + 1);

    std::map<std::string, Row> got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.count(rmftest::handleText(&onB)), 0u);
    // at() throws if the row is missing, so a constituent rebuilt under a new handle would fail
    // here.
    const Row &a = got.at(rmftest::handleText(&onA));
    EXPECT_EQ(a.size, 9);
    EXPECT_EQ(a.nodes, std::vector<zt_uint64_t>{kNodeA});
    const Row &top = got.at(rmftest::handleText(&agg));
    EXPECT_EQ(top.size, 9);
    EXPECT_EQ(top.nodes, (std::vector<zt_uint64_t>{kNodeA, kNodeC}));
    // The new constituent's handle is made during the request and can't be known beforehand, so
    // its row is found as the one that is neither the aggregate's nor A's.
    int added = 0;
    for (const auto &[text, r] : got) {
        if (text == rmftest::handleText(&onA) || text == rmftest::handleText(&agg))
            continue;
        ++added;
        EXPECT_EQ(r.nodes, std::vector<zt_uint64_t>{kNodeC});
        EXPECT_EQ(r.name, "Agg"); // read from the aggregate's row
        EXPECT_EQ(r.size, 9);     // the given value
        EXPECT_TRUE(cu_rsrcs_are_same_1(&r.aggregate, &agg));
    }
    EXPECT_EQ(added, 1);
}

TEST_F(RcpTest, NodeIdsOfAConstituentIsRefusedAndNothingChanges)
{
    const zt_resource_handle_t agg = aggregateHandle(), onA = fixedOn(kNodeA);
    addRow(agg, "Agg", {kNodeA}, nullptr, 4);
    addRow(onA, "Agg", {kNodeA}, &agg, 4);
    RMRcp constituent(&onA, rccp, 1u);
    const int before = committed();
    zt_uint64_t wanted[] = {kNodeB};
    zt_array_t *list = RMMakeArray(ZT_UINT64_ARRAY, 1, wanted);
    // Size alone would be a valid change. It is put first to show that a later refused attribute
    // holds back the ones before it.
    rm_attribute_value_t values[] = {sizeValue(9), nodesValue(list)};
    constituent.setAttributeValues(rec.idResponse(), values, 2);
    free(list);
    EXPECT_EQ(joined(),
              "AttributeIdResponse 6 2645-043 The attribute \"Size\" cannot be set due to an error in another "
              "attribute within same request.\nAttributeIdResponse 3 2610-805 The value of the specified attribute "
              "is read-only, and cannot be set.\nResponseComplete\n");
    EXPECT_EQ(committed(), before);
    // Read back from the table, so a change that was refused in the answer but stored anyway would
    // show.
    EXPECT_EQ(rows().at(rmftest::handleText(&onA)).size, 4);
}

TEST_F(RcpTest, AttributeReadsAnswerEachIdAsAsked)
{
    const zt_resource_handle_t h = fixedOn(kNodeA);
    addRow(h, "W1", {kNodeA}, nullptr, 12);
    RMRcp w(&h, rccp, 1u);
    // Two unknown ids, 40 and -1, stand between valid ones, and SIZE is asked for twice.
    int ids[] = {SIZE, 40, NAME, SIZE, -1};
    w.getAttributeValues(rec.valueResponse(), ids, 5);
    // Unknown ids are answered first, while the valid ones are collected for one read. Their
    // values follow in the order asked, and the repeated id gets its value twice.
    EXPECT_EQ(joined(), "AttributeValueErrorResponse 40 2610-806 The specified attribute identifier is not a valid "
                        "value.\nAttributeValueErrorResponse -1 2610-806 The specified attribute identifier is not a "
                        "valid value.\nAttributeValueResponse 6 12\nAttributeValueResponse 0 W1\n"
                        "AttributeValueResponse 6 12\nResponseComplete\n");
    // A resource whose row is gone: each collected id gets the read's error.
    const zt_resource_handle_t gone = fixedOn(kNodeB);
    RMRcp g(&gone, rccp, 1u);
    int one[] = {SIZE, SIZE};
    g.getAttributeValues(rec.valueResponse(), one, 2);
    // Two errors and the completion: the repeated id is not merged in the error path either.
    ASSERT_EQ(calls().size(), 3u);
    // Only the start of the message is compared, which ties the check to the id and not to the
    // exact error.
    EXPECT_EQ(calls()[0].rfind("AttributeValueErrorResponse 6 26", 0), 0u) << calls()[0];
    EXPECT_EQ(calls()[1], calls()[0]);
    calls().clear();
}

TEST_F(RcpTest, ChangesAreCheckedAndAppliedTogether)
{
    const zt_resource_handle_t h = fixedOn(kNodeA);
    addRow(h, "W1", {kNodeA}, nullptr, 12);
    RMRcp w(&h, rccp, 1u);
    struct Case {
        const char *what;
        std::vector<rm_attribute_value_t> values;
        std::string answer;
        // The Size expected in the table after the case, whether or not the case changed it.
        int size;
    } cases[] = {
        {"a plain change", {sizeValue(30)}, "AttributeIdResponse 6 ok\nResponseComplete\n", 30},
        {"an id given twice",
         {sizeValue(31), sizeValue(32)},
         "AttributeIdResponse 6 2645-043 The attribute \"Size\" cannot be set due to an error in another attribute "
         "within same request.\nAttributeIdResponse 6 2645-038 Attribute \"Size\" appears in request more than "
         "once.\nResponseComplete\n",
         30},
        {"a read-only attribute",
         {sizeValue(33), rm_attribute_value_t{VARIETY, ZT_UINT32, {}}},
         "AttributeIdResponse 6 2645-043 The attribute \"Size\" cannot be set due to an error in another attribute "
         "within same request.\nAttributeIdResponse 2 2610-805 The value of the specified attribute is read-only, "
         "and cannot be set.\nResponseComplete\n",
         30},
    };
    // The cases share one row and depend on their order: the first takes Size from 12 to 30, and
    // the refused ones must leave it at 30.
    for (Case &c : cases) {
        w.setAttributeValues(rec.idResponse(), c.values.data(), static_cast<unsigned>(c.values.size()));
        const std::string got = joined();
        // Passes when the recorded text starts with the expected answer.
        EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.what << ":\n" << got;
        EXPECT_EQ(rows().at(rmftest::handleText(&h)).size, c.size) << c.what;
    }
    // The resource's ACL and control requests, left by managers, are answered.
    w.getResourceACL(rec.aclResponse());
    w.setResourceACL(rec.simpleResponse(), nullptr);
    w.online(rec.simpleResponse(), nullptr, 0, nullptr);
    w.offline(rec.simpleResponse(), RM_OFFLINE_NO_OPT, nullptr);
    w.reset(rec.simpleResponse(), nullptr);
    EXPECT_EQ(joined(), "GetAclResponse null 2610-800 The requested service is not available.\n"
                        "SimpleResponse 2610-800 The requested service is not available.\n"
                        "SimpleResponse 2610-816 Control operations are not supported for the specified resource.\n"
                        "SimpleResponse 2610-816 Control operations are not supported for the specified resource.\n"
                        "SimpleResponse 2610-816 Control operations are not supported for the specified resource.\n");
    EXPECT_EQ(w.notifyDynamicResourceAttrsModified(nullptr, 0), -1);
    cu_error_t *errs[1] = {nullptr};
    rm_attribute_value_t v = sizeValue(1);
    w.validateSetResourceParms(&v, errs, 1);
    // The slot stays null, which means that no error was reported for the value.
    EXPECT_EQ(errs[0], nullptr);
}

} // namespace
