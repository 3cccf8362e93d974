// The framework in a running manager: rmftestd (RMFTest) under resmond on a harnessed
// node with the assembled class database. Started by its StartCommand (here through a
// wrapper that counts the starts and keeps the exit status), it connects and traces the
// connection, traces the daemon's going away, and ends through its control socket with
// the library ended cleanly; it serves Test.Widget through the daemon.
#include <poll.h>
#include <signal.h>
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

bool traceHas(const std::string &text)
{
    return mtest::eventually([&] { return shown(records()).find(text) != std::string::npos; });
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

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        rmftest::node_setup();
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

// Three widgets written straight into rmftestd's tables: the daemon enumerates them,
// selects by a persistent attribute and reads a dynamic one the manager reports.
TEST_F(Manager, SeededWidgetsAreEnumeratedSelectedAndMonitored)
{
    ASSERT_EQ(writeDefinition("AutoStart,MkDirs", "/usr/lib/zt-test/rmftestd"), "");
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(traceHas("connectionChanged RM_DIZ_CONNECTED")) << shown(records());
    ASSERT_EQ(control("seed 3"), "ok 3\n");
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
    ASSERT_EQ(control("seed 3"), "ok 3\n"); // Size 2, 4, 6: none selected yet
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
    ASSERT_EQ(next("record="), "record=0") << out;
    // The daemon answers before the manager has its match set (the stub's exit record): a
    // change made before that would be in the first set, not an assignment.
    ASSERT_TRUE(traceHasId(603)) << shown(records());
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

} // namespace
