// Node power through the whole path on a harnessed node: rmnode brings the node up with
// the domain server's subsystem, the command-line tools define the nodes' hardware
// control, nodeonoff runs PowerAction through the DIZ daemon, the daemon calls the real
// plug-in libpalvatron_power, which runs the stand-in of the outside Java hardware
// library (standins/hwlib: the nodes' power in its state file, every call in its log).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";
const std::string kLib = "/var/opt/nyl/palvatron/";

ertest::Run tool(const std::string &name, std::vector<std::string> args)
{
    args.insert(args.begin(), kBin + name);
    return run(args);
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

// The stand-in's calls since the log was emptied: (thread, "METHOD ARGS -> CODE").
std::vector<std::pair<std::string, std::string>> libraryCalls()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(kLib + "log");
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        out.emplace_back(line.substr(a + 1, b - a - 1), line.substr(b + 1));
    }
    return out;
}

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    std::sort(v.begin(), v.end());
    return v;
}

ertest::Run defineNode(const std::string &host, const std::string &point, const std::string &method,
                       const std::string &id)
{
    return tool("resdefine", {"QOR.NodeHwCtrl::Hostname::" + host + "::HWControlPoint::" + point +
                                  "::PowerMethod::" + method + "::HWControlNodeId::" + id});
}

class Power : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(system(("mkdir -p " + kLib + " && printf '127.0.0.5 cp1\\n127.0.0.6 cp2\\n127.0.0.11 n1\\n"
                                               "127.0.0.12 n2\\n127.0.0.13 n3\\n127.0.0.14 n4\\n' >> /etc/hosts")
                             .c_str()),
                  0);
        // PowerAction asks for the action permission: the administrator's list grants it
        // to root.
        ASSERT_EQ(system("mkdir -p /var/zt/cfg && printf 'DEFAULT\\n root@LOCALHOST * rwa\\n LOCALHOST * r\\n' "
                         "> /var/zt/cfg/ztdiz.acls && chmod 644 /var/zt/cfg/ztdiz.acls"),
                  0);
        writeFile(kLib + "state", "id1 on\nid2 on\nid3 off\n");
        writeFile(kLib + "control", "");
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(Power, ControlPointsNodesAndPowerActions)
{
    const ertest::Run d1 = defineNode("n1", "cp1", "palvatron", "id1");
    ASSERT_EQ(d1.status, 0) << d1.out;
    const ertest::Run q = tool("resquery", {"-n", "-s", "QOR.HwCtrlPoint::", "-a", "Name::PowerMethod::PollingInterval"});
    EXPECT_EQ(q.out, "Name::cp1::PowerMethod::palvatron::PollingInterval::300\n");
    ASSERT_EQ(defineNode("n2", "cp1", "palvatron", "id2").status, 0);
    ASSERT_EQ(defineNode("n3", "cp2", "palvatron", "id3").status, 0);
    EXPECT_EQ(sortedLines(tool("resquery", {"-n", "-s", "QOR.HwCtrlPoint::", "-a", "Name"}).out),
              (std::vector<std::string>{"Name::cp1", "Name::cp2"}))
        << "a second node on cp1 adds none";

    struct Refused {
        std::vector<std::string> args;
        std::string text;
    } refused[] = {
        {{"QOR.NodeHwCtrl::Hostname::n9::Name::n9"},
         "2655-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        {{"QOR.NodeHwCtrl::HWControlPoint::cp1"},
         "2655-005 Attribute \"Hostname\" must be specified when defining a new resource."},
    };
    for (const Refused &r : refused) {
        const ertest::Run d = tool("resdefine", r.args);
        EXPECT_NE(d.status, 0) << d.out;
        EXPECT_EQ(d.out.rfind("ERROR::", 0), 0u) << d.out;
        EXPECT_NE(d.out.find(r.text), std::string::npos) << d.out;
    }

    // One plug-in call per control point, each on its own thread; answers as they come.
    writeFile(kLib + "log", "");
    const ertest::Run on = tool("nodeonoff", {"-n", "n1,n2,n3", "on"});
    EXPECT_EQ(on.status, 0) << on.out;
    EXPECT_EQ(sortedLines(on.out),
              (std::vector<std::string>{"n1 on complete rc=0", "n2 on complete rc=0", "n3 on complete rc=0"}))
        << on.out;
    std::map<std::string, std::set<std::string>> threads;
    int connects = 0, powerOns = 0;
    for (const auto &c : libraryCalls()) {
        if (c.second.rfind("connect ", 0) == 0) {
            ++connects;
            threads[c.second.substr(8, c.second.find(' ', 8) - 8)].insert(c.first);
        }
        if (c.second.rfind("power_on ", 0) == 0)
            ++powerOns;
    }
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(powerOns, 3);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_NE(*threads.begin()->second.begin(), *threads.rbegin()->second.begin());

    const ertest::Run query = tool("nodeonoff", {"-n", "n1", "query"});
    EXPECT_EQ(query.status, 0) << query.out;
    EXPECT_EQ(query.out, "n1 on\n");
    writeFile(kLib + "log", "");
    const ertest::Run twice = tool("nodeonoff", {"-n", "n1,n2,n1", "query"});
    EXPECT_EQ(sortedLines(twice.out), (std::vector<std::string>{"n1 on", "n2 on"})) << twice.out;

    // A node group that does not exist (the groups are enumerated with the names bound
    // into "Name IN{...}").
    const ertest::Run group = tool("nodeonoff", {"-N", "nosuch", "query"});
    EXPECT_EQ(group.status, 1);
    EXPECT_EQ(group.out, "nodeonoff: 2651-604 Node group not found\n");

    // A method without a trusted plug-in; an action code clients may not run.
    ASSERT_EQ(defineNode("n4", "cp4", "nosuch", "id4").status, 0);
    const ertest::Run none = tool("nodeonoff", {"-n", "n4", "on"});
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("2655-207 Could not load hardware control library."), std::string::npos) << none.out;
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.NodeHwCtrl::Hostname==\"n4\"", "-a", "PowerStatus"}).out,
              "PowerStatus::127\n");
    const ertest::Run logfile = tool("nodeonoff", {"-n", "n1", "set_logfile"});
    EXPECT_EQ(logfile.status, 1) << logfile.out;
    EXPECT_NE(logfile.out.find("2655-205"), std::string::npos) << logfile.out;

    // Polling: 5 is stored as 30; after 0 and 30 a poll comes and PowerStatus follows.
    EXPECT_EQ(tool("reschange", {"-s", "QOR.HwCtrlPoint::Name==\"cp1\"::PollingInterval::5"}).status, 0);
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.HwCtrlPoint::Name==\"cp1\"", "-a", "PollingInterval"}).out,
              "PollingInterval::30\n");
    EXPECT_EQ(tool("reschange", {"-s", "QOR.HwCtrlPoint::Name==\"cp1\"::PollingInterval::0"}).status, 0);
    EXPECT_EQ(tool("reschange", {"-s", "QOR.HwCtrlPoint::Name==\"cp1\"::PollingInterval::30"}).status, 0);
    writeFile(kLib + "state", "id1 off\nid2 on\nid3 off\n");
    ertest::Run status;
    EXPECT_TRUE(ertest::eventually(
        [&] {
            status = tool("resquery", {"-n", "-s", "QOR.NodeHwCtrl::Hostname==\"n1\"", "-a", "PowerStatus"});
            return status.out == "PowerStatus::0\n";
        },
        70000))
        << status.out;

    // Undefining the nodes of cp1 removes it.
    EXPECT_EQ(tool("resremove", {"-s", "QOR.NodeHwCtrl::HWControlPoint==\"cp1\""}).status, 0);
    EXPECT_EQ(sortedLines(tool("resquery", {"-n", "-s", "QOR.HwCtrlPoint::", "-a", "Name"}).out),
              (std::vector<std::string>{"Name::cp2", "Name::cp4"}));
}

} // namespace
