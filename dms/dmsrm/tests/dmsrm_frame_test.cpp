// The domain server's process frame in process (in the harness: the class database from
// the installed definition files, a real rm_init): the class factory's rows and its
// refusals, the catalogue's texts as pkg_error and pkg_common_error make them, the start
// of the real program when its third class cannot be made, and the asynchronous errors of
// the RM API.
#include <stdlib.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rmf.h>

#include "DMSRMRmcp.h"
#include "DmsCtrlRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_node.h"
#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using dmstest::taken;

namespace {

const std::string kTrace = "/tmp/dmsrm_frame_test.trace";

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        dmsrm::startTrace();
    }
    void SetUp() override { ASSERT_EQ(dmstest::fresh_tree(), 0); }
};

TEST_F(Frame, TheFactoryMakesItsSevenClassesInTableOrder)
{
    const std::vector<std::string> table = {"QOR.DmsCtrl",     "QOR.HwCtrlPoint", "QOR.NodeHwCtrl",
                                            "QOR.PreManagedNode", "QOR.ManagedNode", "QOR.NodeAuthenticate",
                                            "QOR.NodeGroup"};
    ASSERT_EQ(dmsrm::numberOfClasses, table.size());
    for (unsigned int i = 0; i < dmsrm::numberOfClasses; ++i)
        EXPECT_EQ(dmsrm::resourceClasses[i].className, table[i]);
    // Start-up makes them in its own order, each failure naming its step.
    const std::vector<std::string> order = {"QOR.DmsCtrl:new DmsCtrl",
                                            "QOR.HwCtrlPoint:new HwCtrlPoint",
                                            "QOR.NodeHwCtrl:new NodeHwCtrl",
                                            "QOR.NodeAuthenticate:new NodeAuthenticate",
                                            "QOR.PreManagedNode:new PreManagedNode",
                                            "QOR.ManagedNode:new ManagedNode",
                                            "QOR.NodeGroup:new NodeGroup"};
    for (unsigned int i = 0; i < 7; ++i)
        EXPECT_EQ(std::string(dmsrm::startOrder[i].className) + ":" + dmsrm::startOrder[i].operation, order[i]);

    dmsrm::DMSRMRmcp rmcp(dmsrm::kRmName, 1);
    for (const std::string &name : table) {
        cu_error_t *err = nullptr;
        RMRccp *made = rmcp.createRCCP(const_cast<char *>(name.c_str()), &err);
        ASSERT_NE(made, nullptr) << name << ": " << taken(err).text;
        EXPECT_EQ(err, nullptr) << name;
        EXPECT_STREQ(made->getResourceClassName(), name.c_str());
        EXPECT_EQ(rmcp.findRccpByName(name.c_str()), made) << name;
    }
    EXPECT_NE(dynamic_cast<dmsrm::DmsCtrlRccp *>(rmcp.findRccpByName("QOR.DmsCtrl")), nullptr);
}

TEST_F(Frame, AnUnknownClassNameIsRefusedWithMessage3)
{
    dmsrm::DMSRMRmcp rmcp(dmsrm::kRmName, 1);
    for (const char *name : {"qor.dmsctrl", "QOR.DmsCtrl ", "QOR.EventResponse", "DmsCtrl", ""}) {
        cu_error_t *err = nullptr;
        EXPECT_EQ(rmcp.createRCCP(const_cast<char *>(name), &err), nullptr) << name;
        const dmstest::Err e = taken(err);
        EXPECT_EQ(e.id, 0x10007) << name;
        EXPECT_EQ(e.text, std::string("2655-003 Class name ") + name + " is not recognized by this resource manager.")
            << name;
    }
}

TEST_F(Frame, TheCataloguesTexts)
{
    struct Case {
        int code, message;
        const char *insert;
        int number;
        std::string want;
    } cases[] = {
        {0x18004, 2, "Variety", 0, "2655-002 Attribute Variety appears in request more than once."},
        {0x10007, 3, "X.Y", 0, "2655-003 Class name X.Y is not recognized by this resource manager."},
        {267, 54, nullptr, 0, "2655-054 AddUnrecognizedNode attribute value should be 1 or 0."},
        {267, 48, nullptr, 7, "2655-048 An error occurred when initializing the logging facility. The return code was 7."},
        {0x18000, 59, nullptr, 0, "2655-200 Bad or missing parameters to invocation of class action."},
        {0x18000, 68, "n1", 0, "2655-209 [n1] Hostname attribute value specified for the node is not valid."},
        {0x18000, 4, nullptr, 0, "2655-004"},
        {0x18000, 62, nullptr, 0, "2655-203"},
        {1, 0, nullptr, 0, "Bad message id for message set DMSRM_set"},
        {1, 69, nullptr, 0, "Bad message id for message set DMSRM_set"},
        {1, -1, nullptr, 0, "Bad message id for message set DMSRM_set"},
    };
    for (const Case &c : cases) {
        cu_error_t *err = c.insert ? pkg_error(c.code, c.message, "frameTest", nullptr, c.insert)
                                   : pkg_error(c.code, c.message, "frameTest", nullptr, c.number);
        const dmstest::Err e = taken(err);
        EXPECT_EQ(e.id, c.code) << c.message;
        EXPECT_EQ(e.text, c.want) << c.message;
    }
    EXPECT_STREQ(dmsrm::messageText(0), "Bad message id for message set DMSRM_set");
    EXPECT_STREQ(dmsrm::messageText(1), "2655-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n");
    EXPECT_STREQ(dmsrm::messageText(58), "2655-058 Unable to retrieve the hostname of the node or the management server "
                                         "name as known to the node.\n");

    // The RM API's common errors, with their own catalogue's texts.
    struct Common {
        int code;
        std::string head;
    } common[] = {
        {0x10005, "2610-805 The value of the specified attribute is read-only, and cannot be set."},
        {0x10006, "2610-806 "}, {0x10008, "2610-808 "}, {0x1000C, "2610-812 "},
        {0x1000E, "2610-814 "}, {0x10014, "2610-820 "}, {0x10015, "2610-806 "},
    };
    for (const Common &c : common) {
        const dmstest::Err e = taken(pkg_common_error(c.code, "frameTest", nullptr));
        EXPECT_EQ(e.id, c.code);
        EXPECT_EQ(e.text.rfind(c.head, 0), 0u) << std::hex << c.code << ": " << e.text;
    }
}

// The program with a registry table of its third class that cannot be opened (a column of
// another type than the class's, which no migration converts): main's texts on standard
// error, status 1.
TEST_F(Frame, AStartThatFailsAtTheThirdClass)
{
    {
        RMTree tree("/var/zt/IW/registry/local_tree");
        RMPersAttrDef wrong[] = {
            {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
            {const_cast<char *>("Hostname"), ZT_UINT32, nullptr, nullptr, 0, 0x07},
        };
        tree.mountTree();
        RMBaseTable *t = RMCreateResourceTable(&tree, "/QOR/NodeHwCtrl/Resources", wrong, 2, "ResourceHandle", nullptr);
        tree.closeTable(t);
        tree.unmountTree();
    }
    // Started by a process that is not the controller's master, the daemon goes on in a
    // child of its own (the first one exits 0): this test is the subreaper it is given to.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string errors = "/tmp/dmsrm_frame_test.err";
    const pid_t first = fork();
    if (first == 0) {
        freopen("/dev/null", "r", stdin);
        freopen(errors.c_str(), "w", stderr);
        execl("/usr/sbin/kestiv/bin/QOR.DomainRMd", "QOR.DomainRMd", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    int daemonStatus = status;
    for (int waited = 0; waited < 600; ++waited) {
        const pid_t p = waitpid(-1, &daemonStatus, WNOHANG);
        if (p > 0 || (p < 0 && errno == ECHILD))
            break;
        usleep(50000);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    const std::string out = rmftest::contents(errors);
    ASSERT_TRUE(WIFEXITED(daemonStatus)) << out;
    EXPECT_EQ(WEXITSTATUS(daemonStatus), 1) << out;
    // The exception's error code is the framework's number of RMOperError (0x18001);
    // its message names the step.
    EXPECT_EQ(out, "Cannot start resource manager QOR.DomainRM due to exception RMOperError, see trace file"
                   "error code = 98305\n"
                   "  Message=2645-000 Operation failed due to error 0 returned from new NodeHwCtrl.\n\n");
}

// Start step 4 with no DIZ daemon to open audit logging over: traced as message 48 with
// the library's return code (the failed open leaves the library no environment to hold an
// error), and every class is still made and errors are still packaged. Message 47 carries
// the library's error text when it has one.
TEST_F(Frame, AuditLoggingThatDoesNotOpen)
{
    dmsrm::openAudit();
    EXPECT_FALSE(dmsrm::auditOpen());
    const std::string traced =
        rmftest::run("/usr/sbin/kestiv/bin/traceview " + kTrace + " 2>&1 | grep -F 2655-048");
    EXPECT_NE(traced.find("2655-048 An error occurred when initializing the logging facility. The return code was 9."),
              std::string::npos)
        << traced;

    dmsrm::DMSRMRmcp rmcp(dmsrm::kRmName, 1);
    for (const dmsrm::StartStep &step : dmsrm::startOrder) {
        cu_error_t *err = nullptr;
        EXPECT_NE(rmcp.createRCCP(const_cast<char *>(step.className), &err), nullptr)
            << step.className << ": " << taken(err).text;
    }
    EXPECT_EQ(taken(pkg_error(267, 54, "frameTest", nullptr)).text,
              "2655-054 AddUnrecognizedNode attribute value should be 1 or 0.");

    cu_error_t *library = nullptr;
    cu_pkg_error_1(&library, 9, nullptr, "no_such.cat", 1, 3, "2653-803 QOR.HistLogRM connection error");
    struct Case {
        int rc;
        cu_error_t *library;
        std::string want;
    } cases[] = {
        {9, library,
         "2655-047 An error occurred when initializing the logging facility. The return code was 9 and the error "
         "message was 2653-803 QOR.HistLogRM connection error."},
        {12, nullptr, "2655-048 An error occurred when initializing the logging facility. The return code was 12."},
    };
    for (const Case &c : cases) {
        const dmstest::Err e = taken(dmsrm::auditOpenError(c.rc, c.library));
        EXPECT_EQ(e.id, 267) << c.rc;
        EXPECT_EQ(e.text, c.want) << c.rc;
    }
    cu_rel_error_1(library);
    dmsrm::closeAudit();
}

// A severe asynchronous error of the RM API ends the process with status 1 (no core); a
// warning or an information does not.
TEST_F(Frame, AsynchronousErrors)
{
    struct Case {
        rm_async_error_level_t level;
        bool ends;
    } cases[] = {{RM_ASYNC_ERROR_SEVERE, true}, {RM_ASYNC_ERROR_WARNING, false}, {RM_ASYNC_INFORMATION, false}};
    for (const Case &c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            dmsrm::DMSRMRmcp rmcp(dmsrm::kRmName, 1);
            rmcp.createRCCP(const_cast<char *>("QOR.DmsCtrl"), nullptr);
            rmcp.asyncError(c.level, 0x1000001, nullptr);
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.level << " ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), c.ends ? 1 : 7) << c.level;
    }
}

} // namespace
