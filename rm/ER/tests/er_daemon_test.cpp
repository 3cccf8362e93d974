// QOR.EvRespRMd end to end under the DIZ daemon on a harnessed node (rmnode, dizcall): the
// class database that tools/run --resmond assembles, the manager started through its
// definition's StartCommand by the first command for its class, its answers to defines,
// queries and sets, the ConfigChanged event a client registers, and its restart by the
// controller after a kill -9, after which it announces itself again and serves the same
// resources.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;
using ertest::run;

namespace {

const std::string kClass = "QOR.EventResponse";

std::string nodeIdDecimal()
{
    std::ifstream in("/etc/zt_node_id");
    std::string hex;
    in >> hex;
    return std::to_string(strtoull(hex.c_str(), nullptr, 16));
}

// An action of the 11 fields, the others at their plain values.
std::string action(const std::string &name, const std::string &weekDay = "0", const std::string &start = "0",
                   const std::string &end = "0", const std::string &eventType = "1")
{
    return "{str:" + name + ";u32[]:" + weekDay + ";u32[]:" + start + ";u32[]:" + end + ";str:true;u32:" + eventType +
           ";u32:0;i32:0;u32:0;str[]:;i32:0}";
}

class Daemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The node with TestRM only: the event response manager is not asked for yet.
        const ertest::Run up = run({ertest::kRmnode, "up", "TestClass"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(Daemon, TheFirstCommandStartsItAndItServesTheClass)
{
    EXPECT_EQ(ertest::activePid("QOR.EvRespRM"), 0) << run({"/usr/sbin/kestiv/bin/svcls", "-a"}).out;
    const std::string cdb = run({"/usr/lib/zt-test/dizcdb", "readcdb", "/var/zt/IW/cfg/mc.cdb"}).out;
    for (const char *c : {"QOR.EventResponse", "QOR.Association", "QOR.Condition", "TestClass"})
        EXPECT_NE(cdb.find(std::string("\"name\": \"") + c + "\""), std::string::npos) << c;

    const ertest::Run defined = dizcall({"define", kClass, "Name=str:r1"});
    ASSERT_EQ(defined.status, 0) << defined.out;
    EXPECT_EQ(lines(defined.out, "error"), (std::vector<std::string>{"0"})) << defined.out;
    const std::string handle = first(defined.out, "handle");
    ASSERT_FALSE(handle.empty()) << defined.out;
    EXPECT_NE(ertest::activePid("QOR.EvRespRM"), 0);

    const ertest::Run q = dizcall({"query", kClass, "Name==\"r1\"", "NodeIDs,Actions,Name"});
    EXPECT_EQ(first(q.out, "handle"), handle) << q.out;
    EXPECT_EQ(lines(q.out, "attr"),
              (std::vector<std::string>{"Name:8:r1", "Actions:22:", "NodeIDs:16:" + nodeIdDecimal()}))
        << q.out;
}

TEST_F(Daemon, AKilledManagerIsStartedAgainAndServesTheSameResources)
{
    const ertest::Run defined = dizcall({"define", kClass, "Name=str:k1"});
    const std::string handle = first(defined.out, "handle");
    ASSERT_FALSE(handle.empty()) << defined.out;
    pid_t before = 0;
    const pid_t after = ertest::killedAndRestarted("QOR.EvRespRM", &before);
    ASSERT_GT(before, 0);
    EXPECT_GT(after, 0);
    // It announces itself and the daemon connects again: the same handle, from its table.
    std::string out;
    EXPECT_TRUE(ertest::eventually([&] {
        out = dizcall({"enumerate", kClass, "Name==\"k1\""}).out;
        return lines(out, "handle") == std::vector<std::string>{handle};
    })) << out;
    EXPECT_EQ(ertest::activePid("QOR.EvRespRM"), after) << "started once";
}

TEST_F(Daemon, DefineAndSetRefusals)
{
    ASSERT_EQ(dizcall({"define", kClass, "Name=str:d1"}).status, 0);
    struct Case {
        const char *why;
        std::vector<std::string> attrs;
        std::string error, message;
    } cases[] = {
        {"a second d1", {"Name=str:d1"}, "98304", "2636-017 The event response name \"d1\" already exists."},
        {"two actions named a", {"Name=str:d2", "Actions=sd[]:" + action("a") + "|" + action("a")}, "98304",
         "2636-023 The ActionName \"a\" for Structured Data number 1 is not unique within this Actions attribute."},
        {"StartTime 3600, EndTime 1800", {"Name=str:d2", "Actions=sd[]:" + action("a", "0", "3600", "1800")}, "98304",
         "2636-028 Structured Data number 0 for array field StartTime element number 0 is greater than the array "
         "field EndTime element number 0."},
        {"WeekDay 128", {"Name=str:d2", "Actions=sd[]:" + action("a", "128")}, "98304",
         "2636-026 Structured Data number 0 for array field \"WeekDay\" within the Actions attribute, element number "
         "0 has an out-of-range value of 128."},
        {"EventType 4", {"Name=str:d2", "Actions=sd[]:" + action("a", "0", "0", "0", "4")}, "98304",
         "2636-027 Structured Data number 0 for field \"EventType\" within the Actions attribute has an out-of-range "
         "value of 4."},
        {"another node's id", {"Name=str:d2", "NodeIDs=u64[]:1"}, "65551", "2636-071 Invalid value for NodeNameList."},
        {"three blanks", {"Name=str:   "}, "98304",
         "2636-068 An event response name cannot be a NULL string or contain all spaces."},
        {"a quote", {"Name=str:a\"b"}, "98304", "2636-069 a\"b is invalid."},
        {"no Name", {"Actions=sd[]:"}, "98310",
         "2636-013 Attribute \"Name\" must be specified when defining a new resource."},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"define", kClass};
        argv.insert(argv.end(), c.attrs.begin(), c.attrs.end());
        const ertest::Run r = dizcall(argv);
        EXPECT_EQ(r.status, 1) << c.why << "\n" << r.out;
        EXPECT_EQ(first(r.out, "error"), c.error) << c.why << "\n" << r.out;
        EXPECT_EQ(first(r.out, "message"), c.message) << c.why << "\n" << r.out;
        EXPECT_TRUE(lines(r.out, "handle").empty()) << c.why;
    }
    // Renaming d1 to d1 is refused like any name in use; the attribute is named. (The DIZ
    // daemon gives a set's failed attributes the message's text without its inserts.)
    const ertest::Run same = dizcall({"set", kClass, "Name==\"d1\"", "Name=str:d1"});
    EXPECT_EQ(lines(same.out, "failed"), (std::vector<std::string>{"Name"})) << same.out;
    EXPECT_EQ(lines(same.out, "error"), (std::vector<std::string>{"0", "98304"})) << same.out;
    EXPECT_EQ(first(same.out, "message").rfind("2636-017 The event response name \"", 0), 0u) << same.out;
    // Nothing of the refused defines was stored.
    const std::string all = dizcall({"query", kClass, "", "Name"}).out;
    for (const char *n : {"Name:8:d2", "Name:8:   ", "Name:8:a\"b"})
        EXPECT_EQ(all.find(std::string("attr=") + n + "\n"), std::string::npos) << n << "\n" << all;
}

// A client that watches ConfigChanged sees it 1 after a set, once.
TEST_F(Daemon, ConfigChangedAfterASet)
{
    ASSERT_EQ(dizcall({"define", kClass, "Name=str:cc"}).status, 0);
    const std::string out = "/tmp/er_daemon_watch.out";
    const pid_t watcher = fork();
    if (watcher == 0) {
        const std::string line = std::string(ertest::kDizcall) +
                                 " watch QOR.EventResponse 'Name==\"cc\" || Name==\"cc2\"' 'ConfigChanged==1' "
                                 "--events 1 --timeout 60 >" +
                                 out + " 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        _exit(127);
    }
    auto text = [&] {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(ertest::eventually([&] { return text().find("regid=") != std::string::npos; })) << text();
    EXPECT_EQ(first(text(), "error"), "0") << text();
    const ertest::Run set = dizcall({"set", kClass, "Name==\"cc\"", "Name=str:cc2"});
    EXPECT_EQ(set.status, 0) << set.out;
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text();
    EXPECT_EQ(lines(text(), "events"), (std::vector<std::string>{"1"})) << text();
    const std::vector<std::string> attrs = lines(text(), "attr");
    EXPECT_NE(std::find(attrs.begin(), attrs.end(), "ConfigChanged:3:1"), attrs.end()) << text();
}

} // namespace
