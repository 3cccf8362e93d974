// The managed nodes' management-server events and the node groups' expansion, in process
// (in the harness, as root: a real rm_init, the daemon's own tree made afresh): event
// records fed to the class's event handler as the DIZ callback thread hands them over,
// and group rows written through the classes' defines, their expanded lists read back;
// the difference of two lists as a table.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <RMValue.h>
#include <mc_api.h>
#include <rmf.h>

#include "DMSRMRmcp.h"
#include "ManagedNodeRccp.h"
#include "NodeDIZIface.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_node.h"
#include "rmf_test_records.h"

using namespace kestiv_rmf;
using dmstest::answers;
using dmsrm::Names;

namespace {

// Drives the managed-node and node-group classes through their own entry points and checks what
// they stored. For each test the Events fixture builds a control point over a fresh tree, creates
// five classes in it and keeps pointers to two. Defines go in through a recording response and
// come back as text from answers(); events go straight to mgmtSvrEvent. Results are then read back
// by host or group name. The last two tests need no fixture, as they call plain functions on
// values built in place.
const std::string kTrace = "/tmp/dmsrm_events_test.trace";

// The value borrows s, so s must outlive the define it is passed to; the string literals used here
// do.
rm_attribute_value_t str(int id, const char *s)
{
    rm_attribute_value_t v{id, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}
rm_attribute_value_t u64(int id, zt_uint64_t x)
{
    rm_attribute_value_t v{id, ZT_UINT64, {}};
    v.rm_value.val_uint64 = x;
    return v;
}
rm_attribute_value_t u32(int id, zt_uint32_t x)
{
    rm_attribute_value_t v{id, ZT_UINT32, {}};
    // Clears the 64-bit member first, so the bytes beside the 32-bit value are never left
    // undefined.
    v.rm_value.val_uint64 = 0;
    v.rm_value.val_uint32 = x;
    return v;
}

// A string array value over names (valid while the returned buffer lives).
struct StrArray {
    std::vector<std::string> names;
    std::vector<unsigned char> buf;
    // Lays out the array by hand: 8 bytes of header, a slot for each name and one spare zero slot,
    // so two names take 8 + 3 slots. The slots point into this object's own strings; a copy of the
    // object would still point into the original's, so it must stay in place while its value is in
    // use.
    explicit StrArray(std::vector<std::string> n) : names(std::move(n))
    {
        buf.assign(8 + sizeof(zt_value_t) * (names.size() + 1), 0);
        auto *a = reinterpret_cast<zt_array_t *>(buf.data());
        a->element_count = static_cast<zt_uint32_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            a->elements[i].ptr_char = const_cast<char *>(names[i].c_str());
    }
    // Lends the buffer and hands over nothing: the value is good only while this object lives and
    // must not be freed.
    rm_attribute_value_t value(int id)
    {
        rm_attribute_value_t v{id, ZT_CHAR_PTR_ARRAY, {}};
        v.rm_value.ptr_array = reinterpret_cast<zt_array_t *>(buf.data());
        return v;
    }
};

std::string joined(const Names &n)
{
    std::string s;
    // The comma goes in only once s holds text, so {a, b} gives "a,b" and an empty list gives "".
    for (const std::string &x : n)
        s += (s.empty() ? "" : ",") + x;
    return s;
}

class Events : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        dmsrm::startTrace();
    }
    // The tree is renewed before the control point exists, so no rows of an earlier test can be
    // loaded, and the recorded calls are dropped so that the first answers() holds only this
    // test's own. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_EQ(dmstest::fresh_tree(), 0);
        rmftest::calls().clear();
        rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        for (const char *cls : {"QOR.DmsCtrl", "QOR.HwCtrlPoint", "QOR.NodeHwCtrl", "QOR.ManagedNode", "QOR.NodeGroup"}) {
            // The streamed text, with taken(err), is evaluated only when the assertion fails.
            cu_error_t *err = nullptr;
            ASSERT_NE(rmcp->createRCCP(const_cast<char *>(cls), &err), nullptr) << cls << dmstest::taken(err).text;
        }
        // The cast yields null both for a class that was not found and for one of another type;
        // the assertions below stop either before a test uses the pointer.
        nodes = dynamic_cast<dmsrm::ManagedNodeRccp *>(rmcp->findRccpByName("QOR.ManagedNode"));
        groups = dynamic_cast<dmsrm::NodeGroupRccp *>(rmcp->findRccpByName("QOR.NodeGroup"));
        ASSERT_NE(nodes, nullptr);
        ASSERT_NE(groups, nullptr);
    }
    // Deleting null is harmless, which matters when SetUp stopped before the control point was
    // made.
    void TearDown() override { delete rmcp; }

    // Returns the recorded answer instead of a status: callers search it for "Error" to learn
    // whether the define was accepted.
    std::string defineNode(std::vector<rm_attribute_value_t> values)
    {
        nodes->defineResource(rec.defineResponse(), nullptr, values.data(), static_cast<unsigned>(values.size()));
        return answers();
    }
    std::string defineGroup(std::vector<rm_attribute_value_t> values)
    {
        groups->defineResource(rec.defineResponse(), nullptr, values.data(), static_cast<unsigned>(values.size()));
        return answers();
    }
    // "<no row>" keeps a missing group apart from one whose expansion is empty, which gives "".
    std::string expanded(const std::string &group)
    {
        dmsrm::GroupRow row;
        return groups->groupByName(group, &row) ? joined(row.expanded) : "<no row>";
    }
    // The node's stored string attribute.
    std::string attr(const char *host, int id)
    {
        // A resource found by host name comes back reserved, so each path that got one must call
        // unreserve; the early return below has none to release.
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (!rcp)
            return "<none>";
        // The string belongs to the caller and is freed after copying; a null one is reported as
        // "".
        char *s = rcp->stringAttr(id);
        std::string v = s ? s : "";
        free(s);
        rcp->unreserve();
        return v;
    }
    // 999 stands for "no such node" and cannot be confused with the 0, 1 and 127 that the tests
    // expect.
    zt_uint32_t status(const char *host)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        const zt_uint32_t s = rcp ? rcp->getStatus() : 999;
        if (rcp)
            rcp->unreserve();
        return s;
    }
    zt_uint64_t universalId(const char *host)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        const zt_uint64_t id = rcp ? rcp->getHostUniversalId() : 999;
        if (rcp)
            rcp->unreserve();
        return id;
    }

    // Only rmcp is deleted here; nodes and groups were looked up in it and must not be used once
    // it is gone.
    dmsrm::DMSRMRmcp *rmcp = nullptr;
    dmsrm::ManagedNodeRccp *nodes = nullptr;
    dmsrm::NodeGroupRccp *groups = nullptr;
    rmftest::Records rec;
};

// The rows of the table run in order against one node, so each starts from the state the previous
// one left. Status goes 127, 0, 1, 1, 127, 1, 127, 127; the mode and the universal id hold until
// the last row, where error 0x40002 turns them into "PreManaged" and 0.
TEST_F(Events, ManagementServerEventsSetStatusAndMode)
{
    // 0x11 and "Managed" are given here so that the last row of the table has something to reset.
    ASSERT_EQ(defineNode({str(2, "nodeA"), u64(20, 0x11), str(33, "Managed"), str(27, "srv")}).find("Error"),
              std::string::npos);
    EXPECT_EQ(status("nodeA"), 127u);

    // One attribute serves all rows: only its string pointer changes, and it is attached to the
    // event only when the row names a server.
    mc_attribute_t hostAttr{};
    hostAttr.mc_at_name = const_cast<char *>("Hostname");
    hostAttr.mc_at_dtype = ZT_CHAR_PTR;
    struct Case {
        const char *what;
        zt_uint32_t errnum;
        mc_event_flags_t flags;
        const char *server; // the event's "Hostname" attribute, or none
        zt_uint32_t status;
        const char *mode;
        zt_uint64_t id;
    } cases[] = {
        {"error 0x40011", 0x40011, 0, nullptr, 0, "Managed", 0x11},
        {"an ordinary event", 0, 0, nullptr, 1, "Managed", 0x11},
        {"another error", 0x40005, 0, nullptr, 1, "Managed", 0x11},
        {"unassigned, no server name", 0, MC_EVENT_UNASSIGN, nullptr, 127, "Managed", 0x11},
        {"back", 0, 0, nullptr, 1, "Managed", 0x11},
        {"unassigned naming another server", 0, MC_EVENT_UNASSIGN, "other", 127, "Managed", 0x11},
        {"error 0x40002 naming this server", 0x40002, 0, "srv", 127, "PreManaged", 0},
    };
    for (const Case &c : cases) {
        // Zeroed for each row, so a row without a server carries a null attribute list and a count
        // of 0.
        mc_event_2_t e{};
        e.mc_error.mc_errnum = c.errnum;
        e.mc_event_flags = c.flags;
        e.mc_node_name = const_cast<char *>("nodeA");
        hostAttr.mc_at_value.ptr_char = const_cast<char *>(c.server);
        if (c.server) {
            e.mc_attrs = &hostAttr;
            e.mc_attr_count = 1;
        }
        // The handler is called directly on this thread, so its effects can be checked as soon as
        // it returns.
        nodes->mgmtSvrEvent(&e);
        EXPECT_EQ(status("nodeA"), c.status) << c.what;
        EXPECT_EQ(attr("nodeA", dmsrm::MN_MODE), c.mode) << c.what;
        EXPECT_EQ(universalId("nodeA"), c.id) << c.what;
    }
    // An event for a host that is no managed node, or without a node name, changes nothing.
    mc_event_2_t stray{};
    // With no error and no flags this is the kind of event that set nodeA to 1 above; the status
    // still being 127 afterwards shows that it did not reach nodeA.
    stray.mc_node_name = const_cast<char *>("nosuch");
    nodes->mgmtSvrEvent(&stray);
    stray.mc_node_name = nullptr;
    nodes->mgmtSvrEvent(&stray);
    EXPECT_EQ(status("nodeA"), 127u);
    // An unchanged value is not reported again.
    dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname("nodeA");
    ASSERT_NE(rcp, nullptr);
    // The last row left 127, so setting 127 returns 0 for no change, while 1 differs and returns
    // 1.
    EXPECT_EQ(rcp->setHeartbeat(127), 0);
    EXPECT_EQ(rcp->setHeartbeat(1), 1);
    rcp->unreserve();
}

TEST_F(Events, GroupExpansion)
{
    // Nodes come before groups because a define is refused when a listed member does not exist.
    // Their order also matters: the selection groups list nodes in table order.
    for (const char *h : {"nodeA", "nodeB", "nodeC"})
        ASSERT_EQ(defineNode({str(2, h)}).find("Error"), std::string::npos) << h;
    // Named variables, since the defines use pointers into their buffers. A leading "+" marks a
    // member as a group; without it the name is a node's.
    StrArray g1({"nodeB", "nodeA"}), top({"nodeA", "+G"}), nested({"+TOP", "nodeC"});
    StrArray self({"+SELF"}), missing({"+G9"});
    // Inner groups first: TOP needs G and OUTER needs TOP to exist already.
    ASSERT_EQ(defineGroup({str(2, "G"), g1.value(4)}).find("Error"), std::string::npos);
    ASSERT_EQ(defineGroup({str(2, "TOP"), top.value(4)}).find("Error"), std::string::npos);
    ASSERT_EQ(defineGroup({str(2, "OUTER"), nested.value(4)}).find("Error"), std::string::npos);
    // Attribute 5 is a selection string in place of the member list in attribute 4. "><" means
    // "not equal", so BC takes all nodes but nodeA; a selection that matches nothing, as in NONE,
    // is accepted and expands to an empty list.
    ASSERT_EQ(defineGroup({str(2, "ALL"), str(5, "*")}).find("Error"), std::string::npos);
    ASSERT_EQ(defineGroup({str(2, "BC"), str(5, "Hostname >< \"nodeA\"")}).find("Error"), std::string::npos);
    ASSERT_EQ(defineGroup({str(2, "NONE"), str(5, "Hostname == \"nosuch\"")}).find("Error"), std::string::npos);
    struct Case {
        const char *group;
        const char *want;
    } cases[] = {
        {"G", "nodeB,nodeA"},
        {"TOP", "nodeA,nodeB"}, // A, then G's B and A: each once, first seen first
        {"OUTER", "nodeA,nodeB,nodeC"}, // TOP in its place, then nodeC
        {"ALL", "nodeA,nodeB,nodeC"}, // the managed-node table's order
        {"BC", "nodeB,nodeC"},
        {"NONE", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expanded(c.group), c.want) << c.group;

    // Defines that must fail, with a part of the expected message. X recurs because a refused
    // define should leave no group of that name. A list together with a selection gives 2655-017,
    // while attribute 3 gives 2655-053 when it is 0 beside a selection and 2655-014 when it is 2.
    struct Refused {
        std::vector<rm_attribute_value_t> values;
        const char *text;
    } refused[] = {
        {{str(2, "SELF"), self.value(4)}, "2655-056"}, // SELF does not exist yet
        {{str(2, "X"), missing.value(4)}, "2655-056  The member name G9 specified as part of the MemberList"},
        {{str(2, "X"), g1.value(4), str(5, "*")}, "2655-017"},
        {{str(2, "X"), str(5, "*"), u32(3, 0)}, "2655-053"},
        {{str(2, "X"), str(5, "Hostname == $S")}, "2645-000 Operation failed due to error 412 returned from select."},
        {{str(2, "G")}, "2655-013 A node group with name G already exists."},
        {{str(2, "X"), u32(3, 2)}, "2655-014"},
    };
    for (Refused &r : refused) {
        const std::string got = defineGroup(r.values);
        EXPECT_NE(got.find(r.text), std::string::npos) << got;
    }
    // A cycle: G may not list OUTER, which holds G through TOP.
    cu_error_t *err = nullptr;
    // Listing OUTER in G would close the ring G, OUTER, TOP, G. The other way round is fine, as G
    // holds only nodes. A cycle is reported by the return value alone, so err stays null in both
    // calls.
    EXPECT_EQ(groups->checkForCyclicDep("G", "OUTER", &err), 1);
    EXPECT_EQ(groups->checkForCyclicDep("OUTER", "G", &err), 0);
    EXPECT_EQ(err, nullptr);

    // A new node enters the selection groups; a renamed one is renamed everywhere the
    // expansion reaches it.
    ASSERT_EQ(defineNode({str(2, "nodeD")}).find("Error"), std::string::npos);
    // nodeD satisfies both selections and joins at the end of each, without the groups being
    // defined again.
    EXPECT_EQ(expanded("ALL"), "nodeA,nodeB,nodeC,nodeD");
    EXPECT_EQ(expanded("BC"), "nodeB,nodeC,nodeD");
}

// The comparison ignores order but counts repeats: {x, x} against {x} pairs one x and reports the
// other as removed. Added names keep the order of the new list, removed ones that of the old, and
// the result is true when either list has an entry.
TEST(Difference, Table)
{
    struct Case {
        Names before, now;
        const char *added, *removed;
        bool any;
    } cases[] = {
        {{}, {}, "", "", false},
        {{"a", "b"}, {"a", "b"}, "", "", false},
        {{"a", "b"}, {"b", "a"}, "", "", false},
        {{"a"}, {"a", "c"}, "c", "", true},
        {{"a", "b", "c"}, {"c"}, "", "a,b", true},
        {{"a", "b"}, {"b", "d", "a", "e"}, "d,e", "", true},
        {{"x", "x"}, {"x"}, "", "x", true}, // each entry pairs once
    };
    for (const Case &c : cases) {
        Names added, removed;
        EXPECT_EQ(dmsrm::getDifference(c.before, c.now, &added, &removed), c.any);
        EXPECT_EQ(joined(added), c.added);
        EXPECT_EQ(joined(removed), c.removed);
    }
}

// An agent's SyncData answer as the node's data: element 0 the version, then id and value
// pairs; ids outside the class skipped, strings copied.
TEST(SyncAnswer, Pairs)
{
    // Room for the 8-byte header and five 16-byte elements: the version and two id and value
    // pairs.
    alignas(zt_structured_data_t) unsigned char buf[8 + 16 * 5] = {};
    auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
    sd->element_count = 5;
    sd->elements[0].data_type = ZT_UINT32;
    sd->elements[0].value.val_uint32 = 1;
    sd->elements[1].data_type = ZT_INT32;
    sd->elements[1].value.val_int32 = 4;
    sd->elements[2].data_type = ZT_CHAR_PTR;
    sd->elements[2].value.ptr_char = const_cast<char *>("x");
    // 40 lies outside the class, so both this id and the value after it must be passed over; if
    // only the id were dropped, the pairs would fall out of step.
    sd->elements[3].data_type = ZT_INT32;
    sd->elements[3].value.val_int32 = 40;
    sd->elements[4].data_type = ZT_CHAR_PTR;
    sd->elements[4].value.ptr_char = const_cast<char *>("y");
    const zt_structured_data_t *list[] = {sd};
    std::vector<rm_attribute_value_t> got = dmsrm::NodeDIZIface::systemDataOf(list, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rm_attribute_id, 4);
    EXPECT_STREQ(got[0].rm_value.ptr_char, "x");
    // Different pointers prove that the string was copied, so the result does not depend on the
    // answer's buffer; freeSyncData releases it.
    EXPECT_NE(got[0].rm_value.ptr_char, sd->elements[2].value.ptr_char);
    dmsrm::NodeDIZIface::freeSyncData(got);
    // What a node may set of itself.
    for (int id : {2, 9, 10, 11, 12, 21, 22, 23, 26, 27, 33})
        EXPECT_FALSE(dmsrm::nodeMaySet(id)) << id;
    for (int id : {3, 4, 7, 13, 20, 25, 28, 32, 34, 37})
        EXPECT_TRUE(dmsrm::nodeMaySet(id)) << id;
}

} // namespace
