// Conditions and associations of QOR.EvRespRMd end to end on a harnessed node: resmond,
// testrm serving TestClass (R1 and R2) and the event response daemon, driven by dizcall
// and testrm's control socket. An event of a watched attribute runs the response of the
// active association with the event in its environment, and the audit records (read back
// from the audit log daemon) tell registration, event and run in order; uses of a condition are
// counted (a second association and a client of EventOccurred register nothing new, the
// class action switches associations off); defines are checked, with DIZ for the
// expressions; removing a response or a condition removes its associations.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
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

// SetUpTestSuite creates this directory before the first response is defined; the commands of
// responses write here and outputs() reads it back.
const std::string kOut = "/tmp/er_condition";

// A file that is missing or cannot be opened gives an empty string, which a polling caller takes
// as "not there yet".
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files of the output directory, oldest name first.
std::vector<std::string> outputs(const std::string &prefix)
{
    std::vector<std::string> v;
    // A missing directory is not an error: the list stays empty.
    if (DIR *d = opendir(kOut.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                v.push_back(kOut + "/" + e->d_name);
        closedir(d);
    }
    // readdir returns entries in no fixed order. The sort compares text, so "ev.1000" comes before
    // "ev.999".
    std::sort(v.begin(), v.end());
    return v;
}

// Runs a define and returns the new resource's handle. A refused define is only a non-fatal
// failure here, so the caller carries on with an empty handle. argv is taken by value because
// "define" is put in front of it, as dizcall() then does with its own path.
std::string defined(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), "define");
    const ertest::Run r = dizcall(argv);
    EXPECT_EQ(first(r.out, "error"), "0") << r.out;
    return first(r.out, "handle");
}

std::string condition(const std::string &name, const std::string &expression = "Level > 10")
{
    return defined({"QOR.Condition", "Name=str:" + name, "ResourceClass=str:TestClass", "EventExpression=str:" + expression});
}

// A response of one action running command for events.
std::string response(const std::string &name, const std::string &command = "true")
{
    // The eleven fields must keep this order; the command is the fifth and the u32:1 after it is
    // the EventType. The command goes in unescaped, so it must not contain a character that
    // dizcall treats as a separator, such as a semicolon.
    return defined({"QOR.EventResponse", "Name=str:" + name,
                    "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:" + command + ";u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}"});
}

std::string association(const std::string &c, const std::string &r, int active)
{
    return defined({"QOR.Association", "ConditionHandle=h:" + c, "EventResponseHandle=h:" + r,
                    "ActiveFlag=u32:" + std::to_string(active)});
}

// Returns the attribute as dizcall prints it. The first number is not a count of uses: two active
// associations give 1, a watching client alone gives 2, both kinds together give 3 and no use
// gives 0.
std::string monitorStatus(const std::string &name)
{
    return first(dizcall({"query-d", "QOR.Condition", "Name==\"" + name + "\"", "MonitorStatus"}).out, "attr");
}

// All tests share one node, and what a test defines stays there for the next. Each test therefore
// uses condition and response names of its own (c1, c2, c3 and so on) and counts audit records by
// those names.
class Conditions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The resource list is written before the node comes up. The doubled backslashes leave \n
        // for the shell's printf to turn into line ends.
        ASSERT_EQ(ertest::run({"sh", "-c", "mkdir -p /var/zt/cfg " + kOut + " && printf 'R1\\nR2\\n' >/var/zt/cfg/testrm.resources"})
                      .status,
                  0);
        // Naming QOR.Condition as well asks for the event response daemon from the start;
        // er_daemon_test.cpp names TestClass alone to leave it stopped.
        const ertest::Run up = run({ertest::kRmnode, "up", "TestClass", "QOR.Condition"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

// The order matters: Level is put below the threshold, the active association is made, and only
// then is Level raised, so the event carries the value 20 that the environment is checked for.
TEST_F(Conditions, AnEventOfAnActiveAssociationRunsItsResponse)
{
    ASSERT_EQ(ertest::testrm("set R1 Level 0"), "ok");
    const std::string c1 = condition("c1");
    // run() puts each word in single quotes, so the test's own shell leaves $$ and > alone. They
    // are expanded when the action runs, where $$ is the pid of that shell and gives each run a
    // file of its own.
    const std::string r1 = response("r1", "env > " + kOut + "/ev.$$");
    association(c1, r1, 1);
    ASSERT_EQ(ertest::testrm("set R1 Level 20"), "ok");
    // Every observation of Level above 10 is an event: at least one run within 10 s.
    std::string env;
    EXPECT_TRUE(ertest::eventually(
        [&] {
            const std::vector<std::string> files = outputs("ev.");
            env = files.empty() ? "" : readFile(files[0]);
            // The file exists as soon as the shell opens it, before env has written to it, so the
            // wait is for a line of its content and not for the file.
            return env.find("RIRU_ER_NAME=") != std::string::npos;
        },
        10000))
        << "no run of r1";
    // Ends the stream of events, and keeps later conditions on Level > 10 from firing.
    ASSERT_EQ(ertest::testrm("set R1 Level 0"), "ok");
    // The newline at the end of each text makes the match cover the whole value: "RIRU_VALUE=20\n"
    // is not found in a line with 200.
    for (const char *want : {"RIRU_COND_NAME=c1\n", "RIRU_RSRC_CLASS_PNAME=TestClass\n", "RIRU_ATTR_PNAME=Level\n",
                             "RIRU_TYPEID=0\n", "RIRU_DATA_TYPE=ZT_INT32\n", "RIRU_VALUE=20\n", "RIRU_ER_NAME=r1\n"})
        EXPECT_NE(env.find(want), std::string::npos) << want << "\n" << env;
    // env prints key=value lines, the form first() reads. The node name is needed below to
    // recognise the event's audit record.
    const std::string node = first(env, "RIRU_NODE_NAME");
    ASSERT_FALSE(node.empty()) << env;

    // Registration, the event with its node, then the run's two records.
    const std::vector<std::string> records = ertest::auditRecords();
    // Index of the first record, from position from on, that starts with head and ends with tail,
    // or records.size() if there is none. The std::min keeps the start position from going below
    // zero when a record is shorter than tail; such a record then compares unequal.
    auto after = [&](size_t from, const std::string &head, const std::string &tail) {
        for (size_t i = from; i < records.size(); ++i)
            if (records[i].rfind(head, 0) == 0 &&
                records[i].compare(records[i].size() - std::min(tail.size(), records[i].size()), tail.size(), tail) == 0)
                return i;
        return records.size();
    };
    // Each search starts where the previous one matched, so finding all four proves their order. A
    // miss returns records.size(), which makes every later search miss too; the first failing
    // check below is the one to look at. The leading number is the template: 1 registration, 31
    // event, 7 and 8 the run's two records.
    const size_t started = after(0, "1 0: \"c1\"", "");
    const size_t event = after(started, "31 0: \"Event\" \"c1\" ", "\"R1\" \"" + node + "\"");
    const size_t announced = after(event, "7 0: \"Event\" \"c1\" ", "\"r1\"");
    const size_t completed = after(announced, "8 0: \"Event\" \"c1\" ", "\"r1\" 0");
    std::string all;
    for (const std::string &r : records)
        all += r + "\n";
    EXPECT_LT(started, records.size()) << all;
    EXPECT_LT(event, records.size()) << all;
    EXPECT_LT(announced, records.size()) << all;
    EXPECT_LT(completed, records.size()) << all;
}

// Follows one condition through its uses: associations only (status 1), associations and a client
// (3), the client only (2), none (0). It must be registered once at the start and unregistered
// once at the very end.
TEST_F(Conditions, UsesAreCountedAndTheClassActionSwitchesAssociations)
{
    const std::string c2 = condition("c2");
    const std::string a1 = association(c2, response("r2a"), 1);
    const std::string a2 = association(c2, response("r2b"), 1);
    EXPECT_EQ(ertest::countRecords("1 0: \"c2\""), 1u) << "the second association registers nothing new";
    EXPECT_EQ(monitorStatus("c2"), "MonitorStatus:11:{i32:1;str[]:;i32[]:}");

    // A client watching EventOccurred is a use of its own.
    const pid_t watcher = fork();
    // The child becomes dizcall directly, without a shell between, so watcher is the pid of the
    // client itself and the SIGTERM below reaches it. For the same reason the selection needs no
    // shell quoting. _exit leaves without running the test program's exit handlers if the exec
    // fails.
    if (watcher == 0) {
        execl(ertest::kDizcall, "dizcall", "watch", "QOR.Condition", "Name==\"c2\"", "EventOccurred.Occurred == 7",
              "--timeout", "100", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The watcher registers in its own time, so its use is polled for: the status goes from 1 to
    // 3.
    EXPECT_TRUE(ertest::eventually([&] { return monitorStatus("c2") == "MonitorStatus:11:{i32:3;str[]:;i32[]:}"; }))
        << monitorStatus("c2");

    // Off for both, on for a handle that names no association.
    const std::string unknown = "0x600b,0xffff,0x00000000,0x00000000,0x00000000,0x00000001";
    // Handles and flags pair up by position: a1 gets 0, a2 gets 0 and the unknown handle gets 1. A
    // handle contains commas itself, so arrayElement escapes them to keep each one a single array
    // element.
    const ertest::Run off = dizcall({"class-action", "QOR.Association", "setActiveFlags",
                                     "sd:{h[]:" + ertest::arrayElement(a1) + "," + ertest::arrayElement(a2) + "," +
                                         ertest::arrayElement(unknown) + ";i32[]:0,0,1}"});
    // Only the handle that failed comes back as a result; the two that were switched off give
    // none.
    EXPECT_EQ(lines(off.out, "result"), std::vector<std::string>{"{i32:1;h:" + unknown + "}"}) << off.out;
    EXPECT_EQ(first(dizcall({"query", "QOR.Association", "h:" + a1, "ActiveFlag"}).out, "attr"), "ActiveFlag:3:0");
    EXPECT_EQ(monitorStatus("c2"), "MonitorStatus:11:{i32:2;str[]:;i32[]:}");
    EXPECT_EQ(ertest::countRecords("3 0: \"c2\""), 0u) << "the monitor still uses it";
    // A flag equal to the stored one changes nothing.
    const ertest::Run same = dizcall({"class-action", "QOR.Association", "setActiveFlags",
                                      "sd:{h[]:" + ertest::arrayElement(a1) + ";i32[]:0}"});
    EXPECT_TRUE(lines(same.out, "result").empty()) << same.out;

    // The monitor's end is the last use.
    kill(watcher, SIGTERM);
    // Reaps the child, so the client has certainly ended before the wait for the unregistration
    // begins.
    waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(ertest::eventually([] { return ertest::countRecords("3 0: \"c2\"") == 1; })) << "unregistered once";
    EXPECT_EQ(monitorStatus("c2"), "MonitorStatus:11:{i32:0;str[]:;i32[]:}");
    // Still one registration over the whole test: the condition never ran out of uses before the
    // client ended.
    EXPECT_EQ(ertest::countRecords("1 0: \"c2\""), 1u);

    // Input of the wrong shape is the action's error.
    const ertest::Run bad =
        dizcall({"class-action", "QOR.Association", "setActiveFlags", "sd:{h[]:" + ertest::arrayElement(a1) + "}"});
    EXPECT_EQ(first(bad.out, "message"), "2636-065 The number of parameters passed to the action is not valid.")
        << bad.out;
}

// Table-driven: each row is one define that must be refused with exactly this error and message.
// The c3 defined first is what the duplicate-name row collides with, and the association checks
// use it again.
TEST_F(Conditions, DefinesAreCheckedWithDIZForTheExpressions)
{
    condition("c3");
    // DIZ's own text for an expression it refuses, asked by a client of its own.
    const std::string diz = first(dizcall({"watch", "TestClass", "", "Nope > 1"}).out, "message");
    // The text becomes part of an expected message below, so an empty one would make that row
    // meaningless.
    ASSERT_FALSE(diz.empty());
    struct Case {
        const char *why;
        std::vector<std::string> attrs;
        std::string error, message;
    } cases[] = {
        {"a second c3", {"Name=str:c3"}, "272", "2636-050 The condition name \"c3\" already exists. "},
        {"a blank name", {"Name=str:   "}, "275", "2636-067 A condition name cannot be a NULL string or contain all spaces."},
        {"a quote in the name", {"Name=str:a\"b"}, "275", "2636-069 a\"b is invalid."},
        {"node names with scope 1", {"Name=str:x", "NodeNames=str[]:n1"}, "65551", "2636-069 NodeNames is invalid."},
        {"scope 3", {"Name=str:x", "ManagementScope=i32:3"}, "65551",
         "2636-070 Invalid value for Condition ManagementScope attribute."},
        {"severity 3", {"Name=str:x", "Severity=u32:3"}, "65551",
         "2636-057 Value for Condition Severity attribute must be 0, 1 or 2."},
        {"an expression DIZ refuses", {"Name=str:x", "EventExpression=str:Nope > 1"}, "307",
         "2636-063 DIZ Error: " + diz + " ."},
        {"no ResourceClass", {"Name=str:x", "ResourceClass"}, "98310",
         "2636-013 Attribute \"ResourceClass\" must be specified when defining a new resource."},
    };
    for (const Case &c : cases) {
        // Every define names TestClass and an expression unless the row gives its own.
        std::vector<std::string> argv = {"define", "QOR.Condition"};
        // A bare "ResourceClass" in a row is a marker, not an argument: it suppresses the default
        // and is not passed on. That row thus runs define QOR.Condition with Name=str:x and
        // EventExpression=str:Level > 10 only.
        bool ownExpression = false, noClass = false;
        for (const std::string &a : c.attrs) {
            ownExpression = ownExpression || a.rfind("EventExpression=", 0) == 0;
            noClass = noClass || a == "ResourceClass";
            if (a != "ResourceClass")
                argv.push_back(a);
        }
        if (!noClass)
            argv.push_back("ResourceClass=str:TestClass");
        if (!ownExpression)
            argv.push_back("EventExpression=str:Level > 10");
        const ertest::Run r = dizcall(argv);
        EXPECT_EQ(first(r.out, "error"), c.error) << c.why << "\n" << r.out;
        EXPECT_EQ(first(r.out, "message"), c.message) << c.why << "\n" << r.out;
    }
    EXPECT_TRUE(lines(dizcall({"enumerate", "QOR.Condition", "Name==\"x\""}).out, "handle").empty())
        << "nothing of the refused defines was stored";

    // The watched attribute, from the expression or as given.
    condition("c3p", "Level@P > 1");
    // The derived name is the plain attribute, without the @P of the expression.
    EXPECT_EQ(first(dizcall({"query", "QOR.Condition", "Name==\"c3p\"", "DynamicAttribute"}).out, "attr"),
              "DynamicAttribute:8:Level");
    defined({"QOR.Condition", "Name=str:c3d", "ResourceClass=str:TestClass", "EventExpression=str:Level > 1",
             "DynamicAttribute=str:Anything"});
    // A name given by the caller wins over the one in the expression, even though the expression
    // uses Level.
    EXPECT_EQ(first(dizcall({"query", "QOR.Condition", "Name==\"c3d\"", "DynamicAttribute"}).out, "attr"),
              "DynamicAttribute:8:Anything");

    // Associations.
    const std::string c3 = first(dizcall({"enumerate", "QOR.Condition", "Name==\"c3\""}).out, "handle");
    const std::string r3 = response("r3");
    // Makes the pair that the first row below repeats. It is inactive, since only its existence
    // matters here.
    association(c3, r3, 0);
    const std::string nowhere = "0x600c,0xffff,0x00000000,0x00000000,0x00000000,0x00000009";
    struct AssocCase {
        const char *why;
        std::vector<std::string> attrs;
        std::string message;
    } assocCases[] = {
        {"the same pair again", {"ConditionHandle=h:" + c3, "EventResponseHandle=h:" + r3},
         "2636-059 A Condition resource handle and an EventResponse resource handle with the same values already "
         "exist in an Association resource."},
        {"ActiveFlag 2", {"ConditionHandle=h:" + c3, "EventResponseHandle=h:" + r3, "ActiveFlag=u32:2"},
         "2636-058 Value for Association ActiveFlag attribute must be 0 or 1."},
        {"a condition that does not exist", {"ConditionHandle=h:" + nowhere, "EventResponseHandle=h:" + r3},
         "2636-051 The Condition resource handle is not valid. "},
        {"no response", {"ConditionHandle=h:" + c3}, "2636-013 Attribute \"EventResponseHandle\" must be specified "
                                                    "when defining a new resource."},
    };
    // The ActiveFlag 2 row also repeats the existing pair, yet expects the flag's message: the
    // flag is checked before the pair.
    for (const AssocCase &c : assocCases) {
        std::vector<std::string> argv = {"define", "QOR.Association"};
        argv.insert(argv.end(), c.attrs.begin(), c.attrs.end());
        const ertest::Run r = dizcall(argv);
        EXPECT_EQ(first(r.out, "message"), c.message) << c.why << "\n" << r.out;
    }
    // The rows compare messages only, so the duplicate pair is defined once more for its error
    // number.
    EXPECT_EQ(first(dizcall({"define", "QOR.Association", "ConditionHandle=h:" + c3, "EventResponseHandle=h:" + r3})
                        .out,
                    "error"),
              "514");
}

// Each half removes one end of an active and an inactive association, to show that both kinds go
// and that only the active one held a use of its condition.
TEST_F(Conditions, RemovingAResponseOrAConditionRemovesItsAssociations)
{
    const std::string c5 = condition("c5");
    const std::string r5 = response("r5");
    // Associations of earlier tests are still on the node, so the list is taken before a5 and a5b
    // exist. Getting the same list back later shows that the new ones went and the others stayed.
    const std::vector<std::string> before = lines(dizcall({"enumerate", "QOR.Association"}).out, "handle");
    const std::string a5 = association(c5, r5, 1);
    const std::string a5b = association(condition("c5b"), r5, 0);
    ASSERT_EQ(ertest::countRecords("1 0: \"c5\""), 1u);
    ASSERT_EQ(first(dizcall({"undefine", r5}).out, "error"), "0");
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Association"}).out, "handle"), before) << "a5 and a5b are gone";
    EXPECT_TRUE(ertest::eventually([] { return ertest::countRecords("3 0: \"c5\"") == 1; }))
        << "the active one gave its use back";
    EXPECT_EQ(monitorStatus("c5"), "MonitorStatus:11:{i32:0;str[]:;i32[]:}");

    const std::string c6 = condition("c6");
    association(c6, response("r6a"), 1);
    association(c6, response("r6b"), 0);
    ASSERT_EQ(first(dizcall({"undefine", c6}).out, "error"), "0");
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Association"}).out, "handle"), before) << "c6's associations are gone";
    // Not polled, unlike c5 above: the record must already be there when the undefine of the
    // condition has been answered.
    EXPECT_EQ(ertest::countRecords("3 0: \"c6\""), 1u) << "unregistered as it went";
    EXPECT_TRUE(lines(dizcall({"enumerate", "QOR.Condition", "Name==\"c6\""}).out, "handle").empty());
}

TEST_F(Conditions, AConditionOnTheDaemonsOwnClassHangsNothing)
{
    // Its registration waits for the DIZ daemon, which asks this daemon for the class's
    // match set: the define must be answered, and so must the restarted daemon.
    const std::string c7 = defined({"QOR.Condition", "Name=str:c7", "ResourceClass=str:QOR.EventResponse",
                                    "EventExpression=str:ConfigChanged == 1"});
    const std::string r7 = response("r7");
    // A daemon that blocks would leave dizcall waiting, so timeout ends it after 30 seconds and
    // the non-zero status fails the test instead of hanging it.
    const ertest::Run a7 = run({"timeout", "30", ertest::kDizcall, "define", "QOR.Association", "ConditionHandle=h:" + c7,
                                "EventResponseHandle=h:" + r7, "ActiveFlag=u32:1"});
    ASSERT_EQ(a7.status, 0) << a7.out;
    EXPECT_EQ(ertest::countRecords("1 0: \"c7\""), 1u);

    const pid_t before = ertest::activePid("QOR.EvRespRM");
    ASSERT_GT(before, 0);
    ASSERT_EQ(kill(before, SIGKILL), 0);
    // A positive pid is not enough, as the killed process may still be listed for a moment; it
    // must also differ from the old one.
    EXPECT_TRUE(ertest::eventually([&] {
        const pid_t now = ertest::activePid("QOR.EvRespRM");
        return now > 0 && now != before;
    }));
    // Its start registers c7 again while serving the DIZ daemon's requests.
    std::string out;
    EXPECT_TRUE(ertest::eventually([&] {
        // Each try has its own limit of 10 seconds, so one unanswered call cannot use up the whole
        // wait. The same handle must come back, which shows that c7 outlived the killed process.
        out = run({"timeout", "10", ertest::kDizcall, "enumerate", "QOR.Condition", "Name==\"c7\""}).out;
        return lines(out, "handle") == std::vector<std::string>{c7};
    })) << out;
    EXPECT_TRUE(ertest::eventually([] { return ertest::countRecords("1 0: \"c7\"") >= 1; }))
        << "the restarted daemon's trace records the registration";
    // The undefine is also run under a time limit, because c7 still has its active association and
    // giving up that use must not block the daemon either.
    EXPECT_EQ(first(run({"timeout", "30", ertest::kDizcall, "undefine", c7}).out, "error"), "0");
}

} // namespace
