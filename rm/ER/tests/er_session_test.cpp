// The condition class's DIZ sessions on a lone harnessed node: the DIZ daemon stopped and
// started again under the event response daemon, which keeps running, gets its local
// session back and registers its condition again (the restarted daemon finds both managers
// alive by their locks); and a management scope this node has no session for, which leaves
// its condition in use but unregistered.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::dizcall;
using ertest::first;
using ertest::run;

namespace {

// Drives a running node through command calls and judges the outcome by record counts, query
// output and the files a response's command leaves behind. The node is brought up once for the
// suite and stays up between tests, so conditions and responses take distinct names. Handles
// travel as text: each define returns one, which is spliced into the association that puts a
// condition in use.
const std::string kOut = "/tmp/er_session";

// Takes argv by value, so putting the verb in front leaves the caller's list alone. A refused
// define is reported by EXPECT, which does not stop the test.
std::string defined(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), "define");
    const ertest::Run r = dizcall(argv);
    EXPECT_EQ(first(r.out, "error"), "0") << r.out;
    return first(r.out, "handle");
}

// The expression fixes the threshold the tests rely on: Level 0 leaves it false and Level 30 makes
// it true. Entries in more follow the standard ones, as ManagementScope does for c4.
std::string condition(const std::string &name, const std::vector<std::string> &more = {})
{
    std::vector<std::string> argv = {"QOR.Condition", "Name=str:" + name, "ResourceClass=str:TestClass",
                                     "EventExpression=str:Level > 10"};
    argv.insert(argv.end(), more.begin(), more.end());
    return defined(argv);
}

// The eleven values stand in the field order of ertest::Action, with command as the fifth and
// event type 1 as the sixth.
std::string response(const std::string &name, const std::string &command)
{
    return defined({"QOR.EventResponse", "Name=str:" + name,
                    "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:" + command + ";u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}"});
}

// The values of RIRU_VALUE in the runs' files.
std::vector<std::string> valuesSeen()
{
    std::vector<std::string> v;
    if (DIR *d = opendir(kOut.c_str())) {
        while (dirent *e = readdir(d)) {
            std::ifstream in(kOut + "/" + e->d_name);
            std::stringstream s;
            s << in.rdbuf();
            const std::string value = first(s.str(), "RIRU_VALUE");
            // readdir also returns the . and .. entries; whatever yields no value is left out.
            if (!value.empty())
                v.push_back(value);
        }
        closedir(d);
    }
    return v;
}

bool seen(const std::string &value)
{
    const std::vector<std::string> v = valuesSeen();
    return std::find(v.begin(), v.end(), value) != v.end();
}

class Sessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory must exist before a response redirects its output into it.
        ASSERT_EQ(run({"sh", "-c", "mkdir -p /var/zt/cfg " + kOut + " && printf 'R1\\n' >/var/zt/cfg/testrm.resources"})
                      .status,
                  0);
        const ertest::Run up = run({ertest::kRmnode, "up", "TestClass", "QOR.Condition"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(Sessions, AScopeWithoutASessionLeavesTheConditionDown)
{
    const std::string c4 = condition("c4", {"ManagementScope=i32:4"});
    defined({"QOR.Association", "ConditionHandle=h:" + c4, "EventResponseHandle=h:" + response("r4", "true"),
             "ActiveFlag=u32:1"});
    EXPECT_EQ(ertest::countRecords("36 1: \"c4\""), 1u) << "no management domain on this node";
    EXPECT_EQ(first(dizcall({"query-d", "QOR.Condition", "Name==\"c4\"", "MonitorStatus"}).out, "attr"),
              "MonitorStatus:11:{i32:9;str[]:;i32[]:}");
    // The contrast to c4: this condition gets no association at all.
    const std::string idle = condition("idle");
    EXPECT_EQ(ertest::lines(dizcall({"action", idle, "queryEventStatus", "-"}).out, "result"),
              std::vector<std::string>{"{i32:312}"})
        << "in no active association: not registered";
}

TEST_F(Sessions, ARestartedDIZDaemonGetsTheConditionRegisteredAgain)
{
    // Level starts below the threshold, so the later change to 30 is what turns the expression
    // true.
    ASSERT_EQ(ertest::testrm("set R1 Level 0"), "ok");
    const std::string c1 = condition("c1");
    // The shell replaces $$ with its process id, so separate runs write separate files.
    defined({"QOR.Association", "ConditionHandle=h:" + c1,
             "EventResponseHandle=h:" + response("r1", "env > " + kOut + "/ev.$$"), "ActiveFlag=u32:1"});
    ASSERT_EQ(ertest::countRecords("1 0: \"c1\""), 1u);
    // Kept to compare after the restart: an equal pid shows that the same process lived through
    // it.
    const pid_t daemon = ertest::activePid("QOR.EvRespRM");
    ASSERT_GT(daemon, 0);

    ASSERT_EQ(run({"/usr/sbin/kestiv/bin/svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_TRUE(ertest::eventually([] { return ertest::activePid("ztdiz") == 0; }));
    sleep(3);
    ASSERT_EQ(run({"/usr/sbin/kestiv/bin/svcup", "-s", "ztdiz"}).status, 0);
    // Exactly one such record is wanted, so a repeated registration does not satisfy the wait
    // either.
    EXPECT_TRUE(ertest::eventually([] { return ertest::countRecords("20 0: \"c1\"") == 1; }, 60000))
        << "registered again once the local session was back";
    EXPECT_EQ(ertest::activePid("QOR.EvRespRM"), daemon) << "the event response daemon kept running";

    // Set only after the new registration is recorded, so the run for 30 has to come through the
    // regained session.
    ASSERT_EQ(ertest::testrm("set R1 Level 30"), "ok");
    EXPECT_TRUE(ertest::eventually([] { return seen("30"); }, 30000)) << "r1 runs for the new value";
    ASSERT_EQ(ertest::testrm("set R1 Level 0"), "ok");
}

} // namespace
