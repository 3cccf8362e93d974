// QOR.DomainRMd under the DIZ daemon on a harnessed node: rmnode brings the node up as
// tools/run --resmond does (the class database of the installed definitions, the managers'
// subsystems), resmond starts the daemon through its definition's StartCommand for the
// first command of one of its classes, and the command-line tools read and change the
// domain settings; the daemon ended by SIGTERM is started again by the controller and
// serves the same resource with the value it was given. The errors it answers are also
// audit records of the audit log manager, which logquery lists.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";

ertest::Run tool(const std::string &name, std::vector<std::string> args)
{
    args.insert(args.begin(), kBin + name);
    return run(args);
}

// The processes whose command name is name.
int processesNamed(const std::string &name)
{
    int n = 0;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string c;
        if (std::getline(comm, c) && c == name)
            ++n;
    }
    if (d)
        closedir(d);
    return n;
}

// The messages of the audit logging library's records (subsystem AUDL), one a line.
std::string auditMessages()
{
    return run({kBin + "logquery", "-x", "-S", "AUDL", "Message"}).out;
}

bool isHandleLine(const std::string &out)
{
    return out.rfind("0x", 0) == 0 && std::count(out.begin(), out.end(), '\n') == 1;
}

class Svc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(Svc, TheDomainSettings)
{
    // Started once, by resmond through the StartCommand, for the first command.
    const ertest::Run q = tool("resquery", {"-n", "-s", "QOR.DmsCtrl::", "-a", "AddUnrecognizedNodes::MaxNumNodesInDomain"});
    EXPECT_EQ(q.status, 0) << q.out;
    EXPECT_EQ(q.out, "AddUnrecognizedNodes::0::MaxNumNodesInDomain::-1\n");
    const pid_t pid = ertest::activePid("QOR.DomainRM");
    EXPECT_GT(pid, 0) << tool("svcls", {"-a"}).out;
    EXPECT_EQ(processesNamed("QOR.DomainRMd"), 1);
    const std::string status = tool("svcls", {"-l", "-s", "ztdiz"}).out;
    EXPECT_NE(status.find("QOR.DomainRM "), std::string::npos) << status;
    // The other classes are served (no resources yet).
    for (const char *cls : {"QOR.ManagedNode::", "QOR.NodeGroup::", "QOR.HwCtrlPoint::", "QOR.NodeHwCtrl::"}) {
        const ertest::Run none = tool("resquery", {"-i", "-s", cls});
        EXPECT_EQ(none.status, 0) << cls << "\n" << none.out;
        EXPECT_EQ(none.out, "") << cls;
    }

    const ertest::Run two = tool("reschange", {"-s", "QOR.DmsCtrl::::AddUnrecognizedNodes::2"});
    EXPECT_EQ(two.status, 1) << two.out;
    EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 1) << two.out;
    EXPECT_EQ(two.out.rfind("ERROR::", 0), 0u) << two.out;
    const std::string end = "2655-054 AddUnrecognizedNode attribute value should be 1 or 0.\n";
    EXPECT_EQ(two.out.substr(two.out.size() - std::min(two.out.size(), end.size())), end) << two.out;

    const ertest::Run one = tool("reschange", {"-s", "QOR.DmsCtrl::::AddUnrecognizedNodes::1"});
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_TRUE(isHandleLine(one.out)) << one.out;
    const std::string handle = one.out;

    const ertest::Run max = tool("reschange", {"-s", "QOR.DmsCtrl::::MaxNumNodesInDomain::3"});
    EXPECT_EQ(max.status, 1) << max.out;
    EXPECT_NE(max.out.find("2610-805 The value of the specified attribute is read-only, and cannot be set."),
              std::string::npos)
        << max.out;
    // Each packaged error is an audit record: message 54 itself, and the RM API's common
    // error through message 49 naming the function that answered it, its text on the
    // record's one line.
    std::string audit;
    EXPECT_TRUE(ertest::eventually([&] {
        audit = auditMessages();
        return audit.find("2655-054 AddUnrecognizedNode attribute value should be 1 or 0.") != std::string::npos &&
               audit.find("2610-805") != std::string::npos;
    }, 15000)) << audit;
    bool common = false;
    std::istringstream in(audit);
    for (std::string line; std::getline(in, line);)
        common = common || (line.find("2655-049 The following error message was returned by function ") !=
                                std::string::npos &&
                            line.find("2610-805 The value of the specified attribute is read-only, and cannot be set..") !=
                                std::string::npos);
    EXPECT_TRUE(common) << audit;

    const ertest::Run define = tool("resdefine", {"QOR.DmsCtrl::Variety::1"});
    EXPECT_NE(define.status, 0) << define.out;
    EXPECT_EQ(define.out.rfind("ERROR::", 0), 0u) << define.out;
    EXPECT_EQ(define.out.find("\n0x"), std::string::npos) << "no resource made: " << define.out;

    // Ended by SIGTERM, it is started again (the subsystem is defined to be) and announces
    // itself: the same resource, the value it was given.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    pid_t again = 0;
    EXPECT_TRUE(ertest::eventually([&] {
        again = ertest::activePid("QOR.DomainRM");
        return again > 0 && again != pid;
    }));
    ertest::Run after;
    EXPECT_TRUE(ertest::eventually([&] {
        after = tool("resquery", {"-n", "-s", "QOR.DmsCtrl::", "-a", "AddUnrecognizedNodes"});
        return after.status == 0;
    })) << after.out;
    EXPECT_EQ(after.out, "AddUnrecognizedNodes::1\n");
    EXPECT_EQ(tool("resquery", {"-s", "QOR.DmsCtrl::"}).out, handle);
    EXPECT_EQ(processesNamed("QOR.DomainRMd"), 1);
}

} // namespace
