// The framework in a running manager: rmftestd (RMFTest) under resmond on a harnessed
// node with the assembled class database. Started by its StartCommand (here through a
// wrapper that counts the starts and keeps the exit status), it connects and traces the
// connection, traces the daemon's going away, and ends through its control socket with
// the library ended cleanly; it serves Test.Widget through the daemon.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <mc_api.h>
#include <zt_trace_records.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "rmf_test_node.h"
#include "rmftestd_node.h"

namespace {

const std::string kTrace = "/var/zt/IW/log/mc/RMFTest/trace";
const std::string kStarts = "/tmp/rmftestd.starts";
const std::string kStatus = "/tmp/rmftestd.status";
const std::string kWrapper = "/tmp/start_rmftestd.sh";

std::vector<zt::TraceRecord> records()
{
    return zt::trace_records(mtest::cmd({"traceview", kTrace}).out, "_RMF");
}

// The records' ids and texts, as one text to search and to show.
std::string shown(const std::vector<zt::TraceRecord> &r)
{
    std::string s;
    for (const auto &x : r)
        s += std::to_string(x.id) + x.text + "\n";
    return s;
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

bool traceHas(const std::string &text, int ms = 60000)
{
    return mtest::eventually([&] { return shown(records()).find(text) != std::string::npos; }, ms);
}

bool traceHasId(unsigned id)
{
    return mtest::eventually([&] {
        for (const auto &r : records())
            if (r.id == id)
                return true;
        return false;
    });
}

using rmftest::control;
using rmftest::kDefinitions;
using rmftest::writeDefinition;

// The committed set version in RMFTest's version file: its first eight bytes, in the
// writer's (this host's) order, whose upper half counts the commits; 0 while the file is
// absent or shorter than the library reads (a new set).
uint64_t committedVersion()
{
    const std::string file = daetest::read_file("/var/zt/IW/registry/RMFTest.vu");
    uint64_t v = 0;
    if (file.size() >= 29)
        memcpy(&v, file.data(), sizeof v);
    return v;
}

// Widgets W1 to Wn (Size 2, 4, ...) defined through the daemon in one session: "" when
// each definition was answered well, else the probe's output.
std::string defineWidgets(int n)
{
    std::vector<std::string> argv = {MCPROBE_PATH, "start2", "local", "--"};
    for (const std::string &w : rmftest::widgetDefinitions(n))
        argv.push_back(w);
    const std::string out = mtest::cmd(argv).out;
    return count(out, "record=errnum:0 class:Test.Widget handle:") == static_cast<size_t>(n) ? "" : out;
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        rmftest::node_setup();
        // Each test starts with no widgets: the manager's tree of an earlier one goes.
        rmftest::shell("rm -rf /var/zt/IW/registry/local_tree /var/zt/IW/registry/RMFTest*");
        ASSERT_EQ(rmftest::assemble_cdb(), 0);
        unlink(kStarts.c_str());
        unlink(kStatus.c_str());
        unlink(kTrace.c_str());
        daetest::write_file(kWrapper, "#!/bin/sh\necho $$ >> " + kStarts + "\n/usr/lib/zt-test/rmftestd\necho $? > " +
                                          kStatus + "\n");
        chmod(kWrapper.c_str(), 0755);
    }
    void TearDown() override
    {
        node.stop();
        unlink((kDefinitions + "/RMFTest.mdef").c_str());
    }
    rsmtest::ResmondNode node;
};

// Started once at the daemon's start (AutoStart, which needs no routing), it traces the
// connection through its stub (44, 46) and its own record, then the daemon's going away;
// "exit" ends the library with no error on the way and the process with status 0.
TEST_F(Manager, StartedConnectedDisconnectedAndEndedCleanly)
{
    ASSERT_EQ(writeDefinition("AutoStart,MkDirs", kWrapper), "");
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(traceHas("connectionChanged RM_DIZ_CONNECTED")) << shown(records());
    std::vector<zt::TraceRecord> r = records();
    size_t connected = 0;
    while (connected < r.size() && r[connected].text.find("RM_DIZ_CONNECTED") == std::string::npos)
        ++connected;
    ASSERT_GE(connected, 1u);
    EXPECT_EQ(r[connected - 1].id, 44u) << shown(r);
    ASSERT_LT(connected + 1, r.size());
    EXPECT_EQ(r[connected + 1].id, 46u) << shown(r);

    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_TRUE(traceHas("connectionChanged RM_DIZ_DISCONNECTED")) << shown(records());

    EXPECT_EQ(control("threads 3"), "ok 3\n");
    EXPECT_EQ(control("bogus"), "error: unknown command\n");
    EXPECT_EQ(control("exit"), "ok\n");
    ASSERT_TRUE(mtest::eventually([] { return !daetest::read_file(kStatus).empty(); })) << shown(records());
    EXPECT_EQ(daetest::read_file(kStatus), "0\n");
    const std::string starts = daetest::read_file(kStarts);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
    const std::string all = shown(records());
    EXPECT_EQ(all.find("rm_term"), std::string::npos) << all;
    EXPECT_EQ(all.find("rm_quiesce"), std::string::npos) << all;
    EXPECT_EQ(all.find("DispatchRequests"), std::string::npos) << all;
}

// Through the daemon's routing and binding: the first command for Test.Widget makes
// resmond run the staged StartCommand once, the manager binds the class (the control
// point's stubs, records 33 and 36) and the enumerate of its empty table ends well.
TEST_F(Manager, TheFirstCommandStartsItOnceAndBindsTheClass)
{
    ASSERT_EQ(writeDefinition("MkDirs", "/usr/lib/zt-test/rmftestd"), "");
    ASSERT_TRUE(node.start());
    const std::string strace = "/tmp/rmf_manager.strace";
    const pid_t tracer = fork();
    if (tracer == 0) {
        execl("/usr/bin/strace", "strace", "-f", "-e", "trace=execve", "-o", strace.c_str(), "-p",
              std::to_string(node.pid()).c_str(), nullptr);
        _exit(127);
    }
    sleep(1);
    const std::string out = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "enum-bp",
                                        "Test.Widget", "-"})
                                .out;
    EXPECT_NE(out.find("record=errnum:0 "), std::string::npos) << out;
    ASSERT_TRUE(traceHas("connectionChanged RM_DIZ_CONNECTED"));
    for (unsigned id : {33u, 36u})
        EXPECT_TRUE(traceHasId(id)) << id << "\n" << shown(records());
    kill(tracer, SIGINT);
    daetest::wait_gone(tracer, 30);
    const std::string calls = daetest::read_file(strace);
    size_t starts = 0;
    for (size_t at = calls.find("execve(\"/usr/lib/zt-test/rmftestd\""); at != std::string::npos;
         at = calls.find("execve(\"/usr/lib/zt-test/rmftestd\"", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << calls;
    EXPECT_EQ(control("exit"), "ok\n");
}

// Three widgets defined through the daemon: it enumerates them, selects by a persistent
// attribute and reads a dynamic one the manager reports.
TEST_F(Manager, DefinedWidgetsAreEnumeratedSelectedAndMonitored)
{
    ASSERT_EQ(writeDefinition("AutoStart,MkDirs", "/usr/lib/zt-test/rmftestd"), "");
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(traceHas("connectionChanged RM_DIZ_CONNECTED")) << shown(records());
    ASSERT_EQ(defineWidgets(3), "");
    const std::string all = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "enum-bp", "Test.Widget", "-"}).out;
    EXPECT_NE(all.find("record=errnum:0 class:Test.Widget handles:3"), std::string::npos) << all;

    const std::string sel = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "query-p-select-bp", "Test.Widget",
                                        "Size > 3", "Name,Size"})
                                .out;
    EXPECT_NE(sel.find("result=0\ncount=2\n"), std::string::npos) << sel;
    EXPECT_NE(sel.find("attr=Name:8:W2\n"), std::string::npos) << sel;
    EXPECT_NE(sel.find("attr=Size:2:6\n"), std::string::npos) << sel;
    EXPECT_EQ(sel.find("W1"), std::string::npos) << sel;

    ASSERT_EQ(control("status W1 7"), "ok\n");
    ASSERT_EQ(control("status W3 9"), "ok\n");
    const std::string dyn =
        mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "query-d-select-bp", "Test.Widget", "-", "Status"}).out;
    EXPECT_NE(dyn.find("attr=Status:2:7\n"), std::string::npos) << dyn;
    EXPECT_NE(dyn.find("attr=Status:2:9\n"), std::string::npos) << dyn;

    // Load is sampled: the class's monitor has the widgets report it.
    ASSERT_EQ(control("load W1 7"), "ok\n");
    ASSERT_EQ(control("load W2 3"), "ok\n");
    const std::string load =
        mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "query-d-select-bp", "Test.Widget", "-", "Load"}).out;
    EXPECT_NE(load.find("attr=Load:2:7\n"), std::string::npos) << load;
    EXPECT_NE(load.find("attr=Load:2:3\n"), std::string::npos) << load;
    EXPECT_EQ(control("exit"), "ok\n");
}

// A registration by selection over the manager's match set: "Size > 10" chooses the
// widgets watched, and the event expression (only a dynamic attribute may carry one) holds
// for every Status, so that an assignment is heard at once. W1 grown to 20 joins the set,
// one event flagged as an assignment; shrunk to 5 it leaves, one event flagged as an
// unassignment for no longer matching.
TEST_F(Manager, ASelectionRegistrationHearsAWidgetJoinAndLeave)
{
    ASSERT_EQ(writeDefinition("AutoStart,MkDirs", "/usr/lib/zt-test/rmftestd"), "");
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(traceHas("connectionChanged RM_DIZ_CONNECTED")) << shown(records());
    ASSERT_EQ(defineWidgets(3), ""); // Size 2, 4, 6: none selected yet
    daetest::Child probe({"/usr/bin/timeout", "60", MCPROBE_PATH, "start2", "local", "--", "reg-select-2",
                          "Test.Widget", "Size > 10", "Status >= 0", "dispatch", "2", "1"});
    std::string out;
    // The next line of the probe starting with `key` (the lines before it kept in out).
    const auto next = [&](const std::string &key) {
        for (std::string l = probe.line(); l != "<eof>"; l = probe.line()) {
            out += l + "\n";
            if (l.rfind(key, 0) == 0)
                return l;
        }
        return std::string("<eof>");
    };
    // Answered once the manager holds its match set: what changes from now on is a change
    // of the set.
    ASSERT_EQ(next("record="), "record=0") << out;
    const std::regex flags(R"(^event=\d+:\d+ flags=(0x[0-9a-f]+) )");
    const auto flagsOf = [&](const std::string &line) {
        std::smatch m;
        return std::regex_search(line, m, flags) ? std::stoul(m[1], nullptr, 16) : ~0ul;
    };

    ASSERT_EQ(control("set W1 Size 20"), "ok\n");
    const unsigned long joined = flagsOf(next("event="));
    EXPECT_NE(joined & MC_EVENT_ASSIGN_RESOURCE, 0u) << out;
    EXPECT_EQ(joined & MC_EVENT_UNASSIGN, 0u) << out;

    ASSERT_EQ(control("set W1 Size 5"), "ok\n");
    EXPECT_EQ(flagsOf(next("event=")), static_cast<unsigned long>(MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH))
        << out;
    EXPECT_EQ(next("events="), "events=2") << out;
    EXPECT_EQ(probe.wait(), 0) << out;
    EXPECT_EQ(control("exit"), "ok\n");
}

// The standalone node's definitions through the daemon: a fixed handle of this node
// (header bit 14), a row of type 0 whose NodeIDs hold this node's id; the outcomes of one
// cycle each and the object made at the commit, once per definition.
TEST_F(Manager, ADefinitionOnAStandaloneNodeIsFixedToThisNode)
{
    ASSERT_EQ(writeDefinition("MkDirs", "\"/usr/sbin/kestiv/bin/svcup -s RMFTest\""), "");
    ASSERT_TRUE(node.start());
    // The manager started (by an enumerate of its empty table) and its set read first.
    const std::string none = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "enum-bp", "Test.Widget", "-"}).out;
    ASSERT_NE(none.find("record=errnum:0 class:Test.Widget handles:0"), std::string::npos) << none;
    const uint64_t before = committedVersion();
    const std::string out = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "define-resource-bp", "Test.Widget",
                                        "Name=w1,Size=5", "enum-bp", "Test.Widget", "-", "query-p-handle-bp", "@1",
                                        "ResourceHandle,ResourceType,Name"})
                                .out;
    EXPECT_NE(out.find("record=errnum:0 class:Test.Widget handle:"), std::string::npos) << out;
    EXPECT_NE(out.find("record=errnum:0 class:Test.Widget handles:1"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("attr=ResourceHandle:\\d+:([0-9a-f]+)\\.")) ) << out;
    EXPECT_NE(std::stoul(m[1], nullptr, 16) & 0x4000, 0u) << out;
    EXPECT_NE(out.find("attr=ResourceType:3:0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Name:8:w1\n"), std::string::npos) << out;
    char node[40];
    snprintf(node, sizeof node, " node 0x%016llx", rmftest::kNodeIdValue);
    for (const char *op : {"newResourceApplied w1 type 0", "newResourceCommitted w1 type 0"}) {
        ASSERT_TRUE(traceHas(op, 10000)) << op << "\n" << shown(records());
        const std::string all = shown(records());
        EXPECT_EQ(count(all, op), 1u) << op << "\n" << all;
        EXPECT_NE(all.find(std::string(op) + node), std::string::npos) << op << "\n" << all;
    }
    EXPECT_EQ(count(shown(records()), "createRCP 0x"), 1u) << shown(records());
    // One commit for the definition: the set's count rose by one.
    EXPECT_EQ(committedVersion() >> 32, (before >> 32) + 1) << std::hex << before;
}

// One session defines two widgets, enumerates them and undefines the first: a query of
// the undefined one is answered 2610-400. Stopped by the controller and started again,
// the manager lists the other from its tables.
TEST_F(Manager, DefinedWidgetsAreUndefinedAndKeptAcrossARestart)
{
    ASSERT_EQ(writeDefinition("MkDirs", "\"/usr/sbin/kestiv/bin/svcup -s RMFTest\""), "");
    ASSERT_TRUE(node.start());
    const std::string out =
        mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "define-resource-bp", "Test.Widget", "Name=w1,Size=5",
                    "define-resource-bp", "Test.Widget", "Name=w2,Size=7", "enum-bp", "Test.Widget", "-",
                    "query-p-handle-bp", "@1", "Name", "undefine-resource-bp", "@1", "query-p-handle-bp", "@1", "Name"})
            .out;
    EXPECT_EQ(count(out, "record=errnum:0 class:Test.Widget handle:"), 3u) << out; // two defines, the undefine
    EXPECT_NE(out.find("record=errnum:0 class:Test.Widget handles:2"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("attr=Name:8:(w[12])\n"))) << out;
    const std::string first = m[1], other = first == "w1" ? "w2" : "w1";
    // resmond answers a handle its manager no longer binds as not defined (0x40001).
    EXPECT_NE(out.find("record=errnum:262145 handle:"), std::string::npos) << out;
    EXPECT_NE(out.find("2610-400 Resource not defined."), std::string::npos) << out;
    EXPECT_TRUE(traceHas("delResourceCommitted " + first, 10000)) << shown(records());

    const auto inoperative = [] {
        return mtest::cmd({"svcls", "-s", "RMFTest"}).out.find("inoperative") != std::string::npos;
    };
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "RMFTest"}).status, 0);
    ASSERT_TRUE(mtest::eventually(inoperative));
    EXPECT_EQ(mtest::cmd({"svcup", "-s", "RMFTest"}).status, 0);
    std::string again;
    EXPECT_TRUE(mtest::eventually([&] {
        again = mtest::cmd({MCPROBE_PATH, "start2", "local", "--", "query-p-select-bp", "Test.Widget", "-", "Name"}).out;
        return again.find("count=1\n") != std::string::npos;
    }, 30000)) << again;
    EXPECT_NE(again.find("attr=Name:8:" + other + "\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("attr=Name:8:" + first + "\n"), std::string::npos) << again;
}

} // namespace
