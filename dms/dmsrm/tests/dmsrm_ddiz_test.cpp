// The DIZ daemon's domain tables as the domain server writes them, in process (in the
// harness, as root: a real rm_init, the daemon's own tree made afresh, the manual
// scheduler): the table files read back with dizcdb readtable after node and group
// defines, sets and events; updates from two threads at once; a configuration directory
// that cannot be written; the start's retry 20 s after it failed.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <RMValue.h>
#include <rmf.h>

#include "DMSRMRmcp.h"
#include "ManagedNodeRccp.h"
#include "NodeGroupRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_manual_sched.h"
#include "dmsrm_node.h"
#include "rmf_test_records.h"

using namespace kestiv_rmf;
using dmstest::answers;

namespace {

const std::string kTrace = "/tmp/dmsrm_ddiz_test.trace";
// Both names match the ztdiz.* pattern that SetUp deletes, so each test starts with neither table
// on disk.
const std::string kNodes = "/var/zt/cfg/ztdiz.mntbl", kGroups = "/var/zt/cfg/ztdiz.ngntbl";

// Wraps the pointer without copying the text, so the string must outlive the call that gets the
// value. Literals always do; a std::string has to stay in scope, as host does in the define loop
// of the two-thread test.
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

// A table file as dizcdb reads it: managed nodes "id/token" and groups "name/members",
// joined by ";"; "<none>" without a file.
std::string table(const std::string &file)
{
    if (access(file.c_str(), F_OK) != 0)
        return "<none>";
    const std::string cmd = "/usr/lib/zt-test/dizcdb readtable " + file +
                            " | python3 -c 'import json,sys; d=json.load(sys.stdin); print(\";\".join("
                            "e[\"node_id\"]+\"/\"+e[\"key_token\"] if \"node_id\" in e else "
                            "e[\"name\"]+\"/\"+\",\".join(e[\"members\"]) for e in d[\"entries\"]))'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    // Python's print ends its output with a newline; without this no comparison with a literal
    // would match.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Each test gets a new RMCP with its classes over a fresh tree and no table files, so no test sees
// another's nodes, groups or pending timers. The host names are shared by the whole suite, being
// added to /etc/hosts once.
class Tables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        // The nodes' names and addresses (each node's entry lists them).
        ASSERT_EQ(system("printf '127.0.0.51 nodeA\\n127.0.0.52 nodeB\\n127.0.0.53 nodeC\\n127.0.0.54 nodeR\\n"
                         "127.0.0.55 nodeE\\n' >> /etc/hosts"),
                  0);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(system(("printf '127.0.1." + std::to_string(i + 1) + " n" + std::to_string(i) +
                              "\\n' >> /etc/hosts")
                                 .c_str()),
                      0);
        dmsrm::startTrace();
    }
    void SetUp() override
    {
        ASSERT_EQ(dmstest::fresh_tree(), 0);
        ASSERT_EQ(system("mkdir -p /var/zt/cfg && rm -f /var/zt/cfg/ztdiz.*"), 0);
        rmftest::calls().clear();
        // Installed before the RMCP is built, so that timers are driven by dmstest::advance() from
        // the beginning and no test has to wait in real time.
        dmstest::useManualScheduler();
        rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        for (const char *cls : {"QOR.DmsCtrl", "QOR.HwCtrlPoint", "QOR.NodeHwCtrl", "QOR.ManagedNode", "QOR.NodeGroup"}) {
            cu_error_t *err = nullptr;
            // The streamed text is evaluated only when the assertion fails, so err is read just in
            // that case.
            ASSERT_NE(rmcp->createRCCP(const_cast<char *>(cls), &err), nullptr) << cls << dmstest::taken(err).text;
        }
        // The cast gives null for a missing class or one of another type; the assertions below
        // then end the test before its body could use the pointer.
        nodes = dynamic_cast<dmsrm::ManagedNodeRccp *>(rmcp->findRccpByName("QOR.ManagedNode"));
        groups = dynamic_cast<dmsrm::NodeGroupRccp *>(rmcp->findRccpByName("QOR.NodeGroup"));
        ASSERT_NE(nodes, nullptr);
        ASSERT_NE(groups, nullptr);
    }
    void TearDown() override
    {
        // The RMCP goes first, while the manual scheduler is still installed, and only then is the
        // factory reset: the reverse of SetUp.
        delete rmcp;
        dmsrm::setSchedulerFactory(nullptr, nullptr);
    }

    // Runs one define to its end and returns the collected responses as text. The response object
    // lives in r, which stays in scope until answers() has been read. Callers take a text without
    // "Error" as success.
    std::string define(std::vector<rm_attribute_value_t> values)
    {
        rmftest::Records r;
        nodes->defineResource(r.defineResponse(), nullptr, values.data(), static_cast<unsigned>(values.size()));
        return answers();
    }
    // The internal update of a node's attributes: "" or the error's text.
    std::string update(const char *host, std::vector<rm_attribute_value_t> values)
    {
        // The lookup hands back a reserved object, so each path that finds one must unreserve it
        // once. "<no node>" is not empty, so a wrong host name also fails a caller that expects
        // "".
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (!rcp)
            return "<no node>";
        cu_error_t *err = nullptr;
        rcp->updateAttributeValues(values.data(), static_cast<unsigned>(values.size()), &err);
        rcp->unreserve();
        return dmstest::taken(err).text;
    }
    bool hasNode(const char *host)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (rcp)
            rcp->unreserve();
        return rcp != nullptr;
    }
    bool hasHwResource(const char *host)
    {
        cu_error_t *err = nullptr;
        std::vector<rm_attribute_value_t> d = nodes->getHwCtrlIface().getNodeHwCtrlAttrData(host, &err);
        // Noted before the data is freed. Both the data and a possible error have to be released
        // here, and an error counts simply as no resource found.
        const bool found = !d.empty();
        dmsrm::NodeHwCtrlIface::freeNodeHwCtrlAttrData(d);
        if (err)
            cu_rel_error_1(err);
        return found;
    }

    // Owned by the fixture and deleted in TearDown. The two class pointers below are borrowed from
    // it and must not be used after that.
    dmsrm::DMSRMRmcp *rmcp = nullptr;
    dmsrm::ManagedNodeRccp *nodes = nullptr;
    dmsrm::NodeGroupRccp *groups = nullptr;
};

TEST_F(Tables, OnlyNodesWithAnIdHaveAnEntry)
{
    ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, "nodeA")}).find("Error"), std::string::npos);
    EXPECT_EQ(table(kNodes), "<none>") << "UniversalId 0: no entry, nothing written";
    // The steps build on one another, so their order matters: host is the node's name before the
    // change, which is why the rows after the rename look up nodeC. The rename keeps id 0x1234 and
    // changes only the token; the next row keeps the token and changes the id.
    struct Step {
        const char *what;
        const char *host;
        std::vector<rm_attribute_value_t> change;
        std::string table;
    } steps[] = {
        {"an id given", "nodeA", {u64(dmsrm::MN_UNIVERSAL_ID, 0x1234)}, "0x0000000000001234/nodeA"},
        {"only another attribute", "nodeA", {str(4, "blade")}, "0x0000000000001234/nodeA"},
        {"a new host name", "nodeA", {str(dmsrm::MN_HOSTNAME, "nodeC")}, "0x0000000000001234/nodeC"},
        {"another id", "nodeC", {u64(dmsrm::MN_UNIVERSAL_ID, 0x99)}, "0x0000000000000099/nodeC"},
        {"id 0 again", "nodeC", {u64(dmsrm::MN_UNIVERSAL_ID, 0)}, ""},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(update(s.host, s.change), "") << s.what;
        EXPECT_EQ(table(kNodes), s.table) << s.what;
    }
    // A node defined with an id is added; its undefine removes it; a name without an
    // address gives no entry and no error.
    ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, "nodeB"), u64(dmsrm::MN_UNIVERSAL_ID, 0x22)}).find("Error"),
              std::string::npos);
    ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, "nowhere"), u64(dmsrm::MN_UNIVERSAL_ID, 0x23)}).find("Error"),
              std::string::npos);
    EXPECT_EQ(table(kNodes), "0x0000000000000022/nodeB");
    for (const char *host : {"nodeB", "nowhere"}) {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        ASSERT_NE(rcp, nullptr);
        // Copied while the object is still reserved, because the undefine needs the handle after
        // the reservation is given back.
        zt_resource_handle_t h = *rcp->getResourceHandle();
        rcp->unreserve();
        rmftest::Records r;
        nodes->undefineResources(r.undefineResponse(), nullptr, &h, 1);
        EXPECT_EQ(answers().find("Error"), std::string::npos) << host;
        EXPECT_FALSE(hasNode(host)) << host;
    }
    // The undefine of "nowhere", which never had an entry, must pass as well and leave the table
    // empty.
    EXPECT_EQ(table(kNodes), "");
}

TEST_F(Tables, ARenamedGroupIsDeletedAndAddedWithItsMembers)
{
    // The nodes are defined first, without ids, so that the group's members exist. The group's
    // entry lists them by name although neither has an entry in the node table.
    for (const char *h : {"nodeA", "nodeB"})
        ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, h)}).find("Error"), std::string::npos);
    const char *members[] = {"nodeA", "nodeB"};
    // Raw storage for a variable-length array: 8 bytes in front, then room for three values, of
    // which two are used. The elements only point at the literals, so members and buf must both
    // last until the define returns.
    std::vector<unsigned char> buf(8 + sizeof(zt_value_t) * 3, 0);
    auto *a = reinterpret_cast<zt_array_t *>(buf.data());
    a->element_count = 2;
    a->elements[0].ptr_char = const_cast<char *>(members[0]);
    a->elements[1].ptr_char = const_cast<char *>(members[1]);
    rm_attribute_value_t list{dmsrm::NG_MEMBER_LIST, ZT_CHAR_PTR_ARRAY, {}};
    list.rm_value.ptr_array = a;
    std::vector<rm_attribute_value_t> g1 = {str(dmsrm::NG_NAME, "G1"), list};
    rmftest::Records r;
    groups->defineResource(r.defineResponse(), nullptr, g1.data(), 2);
    ASSERT_EQ(answers().find("Error"), std::string::npos);
    EXPECT_EQ(table(kGroups), "G1/nodeA,nodeB");

    dmsrm::GroupRow row;
    ASSERT_TRUE(groups->groupByName("G1", &row));
    // The row supplies the handle, and this call reserves the object; the unreserve() after the
    // rename gives it back.
    auto *rcp = static_cast<dmsrm::NodeGroupRcp *>(groups->findAndReserveRcp(&row.handle));
    ASSERT_NE(rcp, nullptr);
    rm_attribute_value_t rename = str(dmsrm::NG_NAME, "G2");
    rcp->setAttributeValues(r.idResponse(), &rename, 1);
    rcp->unreserve();
    answers();
    EXPECT_EQ(table(kGroups), "G2/nodeA,nodeB") << "G1's entry deleted, G2's added with the members";
}

TEST_F(Tables, ADefineAndAnEventAtOnceBothSucceed)
{
    // nodeE names server "srv": its management-server resource going (the event of the
    // callback thread) deletes its entry, a new id adds it back; meanwhile the dispatch
    // thread defines nodes with ids. Each update is one cycle of the process's one table
    // handle.
    ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, "nodeE"), str(dmsrm::MN_MANAGEMENT_SERVER, "srv")}).find("Error"),
              std::string::npos);
    std::atomic<bool> done{false};
    // Filled only by the event thread and read only after join(), so it needs no lock. Errors are
    // gathered as text and checked on the main thread.
    std::vector<std::string> eventErrors;
    std::thread events([&] {
        // Goes on until the defines are finished, but for at least nine rounds (i from 1 to 9)
        // even if they finish at once. A round always ends with the undefine event, so nodeE has
        // no entry when the thread stops.
        for (int i = 1; !done.load() || i < 10; ++i) {
            // A new id each round, 0x5001, 0x5002 and so on, makes every update a real change, and
            // none of them meets the ids 0x100 to 0x113 defined meanwhile.
            const std::string e = update("nodeE", {u64(dmsrm::MN_UNIVERSAL_ID, 0x5000 + i)});
            if (!e.empty())
                eventErrors.push_back(e);
            nodes->rsrcUndefCB("nodeE", "srv");
        }
    });
    std::vector<std::string> defineAnswers;
    for (int i = 0; i < 20; ++i) {
        const std::string host = "n" + std::to_string(i);
        defineAnswers.push_back(define({str(dmsrm::MN_HOSTNAME, host.c_str()), u64(dmsrm::MN_UNIVERSAL_ID, 0x100 + i)}));
    }
    done = true;
    events.join();
    for (const std::string &a : defineAnswers)
        EXPECT_EQ(a.find("Error"), std::string::npos) << a;
    // front() is evaluated only if the check fails, that is when the vector has an element.
    EXPECT_TRUE(eventErrors.empty()) << eventErrors.front();
    std::vector<std::string> want, got;
    for (int i = 0; i < 20; ++i) {
        char id[32];
        // The same form as in the table: i = 1 gives "0x0000000000000101/n1".
        snprintf(id, sizeof id, "0x%016x", 0x100 + i);
        want.push_back(std::string(id) + "/n" + std::to_string(i));
    }
    const std::string t = table(kNodes);
    // Splits at ";". For "a;b" it takes "a" at 0 and "b" at 2, then at is 4, past the size of 3,
    // and the loop ends. An empty table yields one empty string, which differs from want.
    for (size_t at = 0; at <= t.size();) {
        size_t end = t.find(';', at);
        if (end == std::string::npos)
            end = t.size();
        got.push_back(t.substr(at, end - at));
        at = end + 1;
    }
    // The order of entries depends on how the threads interleave, so both lists are sorted.
    // Comparing whole lists still finds a lost, extra or doubled entry.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "every define's entry, none of nodeE (its resource went last)";
}

TEST_F(Tables, AnUnwritableConfigurationDirectoryFailsTheDefine)
{
    // Binding the directory onto itself makes it a mount of its own, which the next call can turn
    // read-only without touching the rest of the file system. Permission bits would not do, since
    // root may write regardless of them.
    ASSERT_EQ(mount("/var/zt/cfg", "/var/zt/cfg", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/var/zt/cfg", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << strerror(errno);
    const std::string a = define({str(dmsrm::MN_HOSTNAME, "nodeR"), u64(dmsrm::MN_UNIVERSAL_ID, 0x77), str(4, "x")});
    // Undone before anything is checked, so a failed expectation cannot leave the directory
    // read-only for the defines and tests that follow.
    umount("/var/zt/cfg");
    EXPECT_NE(a.find("2655-036 An error occurred when updating the distributed domain information in the DIZ "
                     "subsystem."),
              std::string::npos)
        << a;
    EXPECT_FALSE(hasNode("nodeR")) << "no row";
    EXPECT_FALSE(hasHwResource("nodeR")) << "no hardware control resource";
    // Writable again, the same define succeeds.
    EXPECT_EQ(define({str(dmsrm::MN_HOSTNAME, "nodeR"), u64(dmsrm::MN_UNIVERSAL_ID, 0x77), str(4, "x")}).find("Error"),
              std::string::npos);
    EXPECT_TRUE(hasHwResource("nodeR"));
    EXPECT_EQ(table(kNodes), "0x0000000000000077/nodeR");
}

TEST_F(Tables, AFailedStartIsTriedAgainEvery20Seconds)
{
    // No DIZ daemon here: the start fails at its session and is tried again 20 s later,
    // sending the whole table each time.
    ASSERT_EQ(define({str(dmsrm::MN_HOSTNAME, "nodeA"), u64(dmsrm::MN_UNIVERSAL_ID, 0x41)}).find("Error"),
              std::string::npos);
    for (int round = 0; round < 2; ++round) {
        // The define wrote the file for the first round and the retry of the first round writes it
        // for the second. With it gone, its return can only come from the retry.
        ASSERT_EQ(unlink(kNodes.c_str()), 0);
        // Counted before the clock moves, so that just the timer added by this round's retry makes
        // the difference of one.
        const size_t added = dmstest::added("InitDDIZInfo");
        // At 19 s nothing may have happened yet; the one second more reaches the 20 s. The second
        // round then measures the same interval from the first retry.
        dmstest::advance(19);
        EXPECT_EQ(table(kNodes), "<none>") << round;
        dmstest::advance(1);
        EXPECT_EQ(table(kNodes), "0x0000000000000041/nodeA") << round;
        EXPECT_EQ(dmstest::added("InitDDIZInfo"), added + 1)
            << round << ": it failed again and is due 20 s later";
    }
}

} // namespace
