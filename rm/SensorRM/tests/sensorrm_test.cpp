// QOR.ProbeRMd end to end under the DIZ daemon on a harnessed node (rmnode, dizcall): the
// define rules and their messages, a rename and an undefine, and commands run as users made
// in the node with useradd (their login shell, their name from id -un), their output read
// back as the dynamic values of a monitoring start, and samplings watched through the DIZ
// daemon's events: a Quantum each time the output names it, nothing for an output that did
// not change or a run that failed. Every sampling waited for is seen in a file the command
// writes, never in a time.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;

namespace {

constexpr const char kUser[] = "zsensor";

std::string sh(const std::string &command)
{
    return ertest::run({"sh", "-c", command}).out;
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t lineCount(const std::string &path)
{
    const std::string t = readFile(path);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
}

// The text of attribute name in a dizcall output: up to the next attr= line (a String may
// hold line ends), without the line end dizcall adds, its escapes undone.
std::string attrText(const std::string &out, const std::string &name)
{
    const size_t head = out.find("attr=" + name + ":");
    if (head == std::string::npos)
        return "<none>";
    const size_t at = out.find(':', out.find(':', head) + 1) + 1;
    size_t end = out.find("\nattr=", at);
    if (end == std::string::npos)
        end = out.size() - 1;
    std::string raw = out.substr(at, end - at), text;
    for (size_t i = 0; i < raw.size(); ++i)
        text += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
    return text;
}

struct Define {
    ertest::Run run;
    std::string handle() const { return first(run.out, "handle"); }
    std::string error() const { return first(run.out, "error"); }
    std::string message() const { return first(run.out, "message"); }
};

Define define(const std::vector<std::string> &attrs)
{
    std::vector<std::string> args = {"define", "QOR.Sensor"};
    args.insert(args.end(), attrs.begin(), attrs.end());
    return Define{dizcall(args)};
}

std::string hex(int n)
{
    return std::to_string(n);
}

// One sensor's dynamic values through a monitoring start with its response.
std::string queryD(const std::string &handle, const std::string &attrs)
{
    return dizcall({"query-d", "QOR.Sensor", "h:" + handle, attrs}).out;
}

// A watch in a process of its own until stopped, its output in a file.
struct Watch {
    pid_t pid = -1;
    std::string file;
    Watch(const std::string &name, const std::string &expr, const std::string &rearm, const std::string &path)
        : file(path)
    {
        unlink(path.c_str());
        pid = fork();
        if (pid == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string sel = "Name==\"" + name + "\"";
            if (rearm.empty())
                execl(ertest::kDizcall, "dizcall", "watch", "QOR.Sensor", sel.c_str(), expr.c_str(), "--events", "100",
                      "--timeout", "100", static_cast<char *>(nullptr));
            else
                execl(ertest::kDizcall, "dizcall", "watch", "QOR.Sensor", sel.c_str(), expr.c_str(), "--rearm",
                      rearm.c_str(), "--events", "100", "--timeout", "100", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    std::string out() const { return readFile(file); }
    bool registered() const
    {
        return ertest::eventually([&] { return out().find("regid=") != std::string::npos; }, 30000);
    }
    size_t events() const { return lines(out(), "event").size(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Watch() { stop(); }
};

class SensorRM : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(getuid(), 0u) << "the harness runs its tests as root";
        for (const char *user : {kUser, "guest"})
            ASSERT_EQ(sh(std::string("id -u ") + user + " >/dev/null 2>&1 || useradd -m -s /bin/sh " + user +
                         " && echo ok"),
                      "ok\n")
                << user;
        sh("rm -rf /tmp/sensor && mkdir -m 1777 /tmp/sensor");
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.Sensor"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }

    static std::string traceText()
    {
        return sh("/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/QOR.ProbeRM/trace* 2>/dev/null");
    }
};

// The define rules: each refused define answers one error and creates nothing.
TEST_F(SensorRM, DefineRules)
{
    const Define s1 = define({"Name=str:s1", "Command=str:true", "RefreshInterval=u32:10"});
    ASSERT_EQ(s1.error(), "0") << s1.run.out;
    const struct {
        const char *why;
        std::vector<std::string> attrs;
        int error;
        std::string message;
    } rows[] = {
        {"an interval below 10 s", {"Name=str:r1", "Command=str:true", "RefreshInterval=u32:9"}, 0x18000,
         "2633-015 The sensor refresh interval must be at least 10 seconds."},
        {"a name in use", {"Name=str:s1", "Command=str:true", "RefreshInterval=u32:10"}, 0x18000,
         "2633-012 Sensor name \"s1\" is already defined."},
        {"a tab in the name", {"Name=str:a\tb", "Command=str:true", "RefreshInterval=u32:10"}, 0x18000,
         "2633-010 Sensor name cannot contain control characters."},
        {"a name of blanks", {"Name=str:   ", "Command=str:true", "RefreshInterval=u32:10"}, 0x18000,
         "2633-011 Sensor name must contain at least one printable character."},
        {"an ErrorExitValue above 2",
         {"Name=str:r2", "Command=str:true", "RefreshInterval=u32:10", "ErrorExitValue=u32:3"},
         0x18000,
         "2633-014 The ErrorExitValue attribute must be 0(NONE), 1(Non-Zero) or 2(Zero)."},
        {"a command with a line end", {"Name=str:r3", "Command=str:true\ntrue", "RefreshInterval=u32:10"}, 0x18000,
         "2633-013 The sensor command is empty or contains control characters."},
        {"a blank command", {"Name=str:r3", "Command=str: ", "RefreshInterval=u32:10"}, 0x18000,
         "2633-013 The sensor command is empty or contains control characters."},
        {"no such user",
         {"Name=str:r4", "Command=str:true", "RefreshInterval=u32:10", "UserName=str:nosuchuser"},
         0x18000,
         "2633-016 The user name specified for running the sensor command is not valid, errno=0."},
        {"no command", {"Name=str:r5", "RefreshInterval=u32:10"}, 0x18006,
         "2633-008 Attribute \"Command\" must be specified when a new resource is defined."},
        {"no interval", {"Name=str:r5", "Command=str:true"}, 0x18006,
         "2633-008 Attribute \"RefreshInterval\" must be specified when a new resource is defined."},
        {"another node's id", {"Name=str:r6", "Command=str:true", "RefreshInterval=u32:10", "NodeIDs=u64[]:1"},
         0x1000f, ""},
    };
    for (const auto &r : rows) {
        const Define d = define(r.attrs);
        EXPECT_EQ(d.error(), hex(r.error)) << r.why << "\n" << d.run.out;
        if (!r.message.empty()) {
            EXPECT_EQ(d.message(), r.message) << r.why;
        }
        EXPECT_EQ(d.handle(), "") << r.why;
    }
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Sensor"}).out, "handle").size(), 1u) << "only s1";

    // Accepted at their bounds: 10 s, and every ErrorExitValue of 0, 1 and 2.
    std::vector<std::string> made;
    for (int eev = 0; eev <= 2; ++eev) {
        const Define d = define({"Name=str:ok" + std::to_string(eev), "Command=str:true", "RefreshInterval=u32:10",
                                 "ErrorExitValue=u32:" + std::to_string(eev), "UserName=str:" + std::string(kUser)});
        EXPECT_EQ(d.error(), "0") << d.run.out;
        made.push_back(d.handle());
    }
    const std::string q = dizcall({"query", "QOR.Sensor", "h:" + made[1], "Name,ErrorExitValue,UserName,Variety"}).out;
    EXPECT_EQ(attrText(q, "ErrorExitValue"), "1") << q;
    EXPECT_EQ(attrText(q, "UserName"), kUser) << q;
    EXPECT_EQ(attrText(q, "Variety"), "1") << q;

    // A set: Name through the define rules, everything else read-only.
    const struct {
        const char *why;
        std::string attr;
        int error;
        std::string message;
    } sets[] = {
        {"a name in use", "Name=str:s1", 0x18000, "2633-012 Sensor name \"s1\" is already defined."},
        {"a tab", "Name=str:x\ty", 0x18000, "2633-010 Sensor name cannot contain control characters."},
        {"the command", "Command=str:false", 0x10005, "2633-003 Attribute \"Command\" is read-only and cannot be set."},
        {"the interval", "RefreshInterval=u32:60", 0x10005,
         "2633-003 Attribute \"RefreshInterval\" is read-only and cannot be set."},
    };
    for (const auto &s : sets) {
        const ertest::Run r = dizcall({"set", "h:" + made[0], s.attr});
        EXPECT_EQ(lines(r.out, "error").back(), hex(s.error)) << s.why << "\n" << r.out;
        EXPECT_EQ(first(r.out, "message"), s.message) << s.why;
    }
    EXPECT_EQ(attrText(dizcall({"query", "QOR.Sensor", "h:" + made[0], "Name,Command"}).out, "Name"), "ok0");
    const ertest::Run renamed = dizcall({"set", "h:" + made[0], "Name=str:renamed"});
    EXPECT_EQ(renamed.status, 0) << renamed.out;
    EXPECT_EQ(attrText(dizcall({"query", "QOR.Sensor", "h:" + made[0], "Name"}).out, "Name"), "renamed");
    // The old name is free again, the new one taken.
    EXPECT_EQ(define({"Name=str:renamed", "Command=str:true", "RefreshInterval=u32:10"}).error(), hex(0x18000));
    const Define again = define({"Name=str:ok0", "Command=str:true", "RefreshInterval=u32:10"});
    EXPECT_EQ(again.error(), "0") << again.run.out;
    made.push_back(again.handle());

    // Undefined: the row goes and the name may be used again.
    made.push_back(s1.handle());
    for (const std::string &h : made)
        EXPECT_EQ(dizcall({"undefine", h}).status, 0) << h;
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Sensor"}).out, "handle").size(), 0u);
    const Define reused = define({"Name=str:s1", "Command=str:true", "RefreshInterval=u32:10"});
    EXPECT_EQ(reused.error(), "0") << reused.run.out;
    EXPECT_EQ(dizcall({"undefine", reused.handle()}).status, 0);
}

// What a run's output gives, read by a monitoring start (one run each).
TEST_F(SensorRM, OutputValues)
{
    const struct {
        const char *why;
        std::string command;
        std::string user; // "" none: guest
        std::string attrs;
        std::vector<std::pair<std::string, std::string>> values;
    } rows[] = {
        {"items", "echo Int32=0x10 Float64=2.5 String=\\\\'a b\\\\' Quantum", kUser, "Int32,Float64,String,ExitValue",
         {{"Int32", "16"}, {"Float64", "2.5"}, {"String", "a b"}, {"ExitValue", "0"}}},
        {"plain text as the user", "id -un", kUser, "String", {{"String", std::string(kUser) + "\n"}}},
        {"without UserName: guest", "id -un", "", "String", {{"String", "guest\n"}}},
        {"the user's login shell and home", "echo \"String='$0 $SHELL $HOME'\"", kUser, "String",
         {{"String", "sh /bin/sh /home/" + std::string(kUser)}}},
        {"a syntax error", "echo Int32=5x", kUser, "String,Int32", {{"String", "Int32=5x\n"}, {"Int32", "0"}}},
        {"the exit status", "echo Uint64=7; exit 3", kUser, "Uint64,ExitValue",
         {{"Uint64", "7"}, {"ExitValue", "3"}}},
    };
    int n = 0;
    for (const auto &r : rows) {
        std::vector<std::string> attrs = {"Name=str:out" + std::to_string(n++), "Command=str:" + r.command,
                                          "RefreshInterval=u32:10", "ErrorExitValue=u32:0"};
        if (!r.user.empty())
            attrs.push_back("UserName=str:" + r.user);
        const Define d = define(attrs);
        ASSERT_EQ(d.error(), "0") << r.why << "\n" << d.run.out;
        const std::string out = queryD(d.handle(), r.attrs);
        for (const auto &[name, value] : r.values)
            EXPECT_EQ(attrText(out, name), value) << r.why << "\n" << out;
        EXPECT_EQ(dizcall({"undefine", d.handle()}).status, 0);
    }

    // 1 MiB of output: the first 65536 bytes.
    const Define big = define({"Name=str:big", "Command=str:head -c 1048576 /dev/zero | tr '\\\\0' a",
                               "RefreshInterval=u32:10", "UserName=str:" + std::string(kUser)});
    ASSERT_EQ(big.error(), "0") << big.run.out;
    const std::string text = attrText(queryD(big.handle(), "String"), "String");
    EXPECT_EQ(text.size(), 65536u);
    EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(dizcall({"undefine", big.handle()}).status, 0);

    // With ErrorExitValue 1 a failed run with a response is traced, its values used.
    const Define failed = define({"Name=str:failed", "Command=str:echo Int32=7; exit 1", "RefreshInterval=u32:10",
                                  "UserName=str:" + std::string(kUser)});
    ASSERT_EQ(failed.error(), "0") << failed.run.out;
    EXPECT_EQ(attrText(queryD(failed.handle(), "Int32"), "Int32"), "7");
    EXPECT_NE(traceText().find("2633-009 Command for sensor failed returned exit code 1."), std::string::npos);
    EXPECT_EQ(dizcall({"undefine", failed.handle()}).status, 0);
}

// Samplings every RefreshInterval while watched: each counted by the command's own line in
// a file, so that "nothing reported" means a run was made and reported nothing.
TEST_F(SensorRM, SamplingsReportOnlyChanges)
{
    const std::string u = "UserName=str:" + std::string(kUser);
    // Prints a counter one higher each run, with the exit status given.
    auto counting = [](const std::string &file, const std::string &item, int status) {
        return "Command=str:n=$(wc -l < " + file + " 2>/dev/null || echo 0); echo run >> " + file + "; echo " + item +
               "=$((n + 1)); exit " + std::to_string(status);
    };
    const Define same = define({"Name=str:same", "Command=str:echo run >> /tmp/sensor/same; echo Int32=5",
                                "RefreshInterval=u32:10", u});
    const Define moving = define({"Name=str:moving", counting("/tmp/sensor/moving", "Int32", 0),
                                  "RefreshInterval=u32:10", u});
    const Define failing = define({"Name=str:failing", counting("/tmp/sensor/failing", "Int32", 1),
                                   "RefreshInterval=u32:10", "ErrorExitValue=u32:1", u});
    const Define quantum = define(
        {"Name=str:quantum",
         "Command=str:echo run >> /tmp/sensor/quantum; echo Int32=0x10 Float64=2.5 String=\\\\'a b\\\\' Quantum",
         "RefreshInterval=u32:10", u});
    // Its samplings hang: an undefine kills the command rather than wait for it.
    const Define hung = define({"Name=str:hung",
                                "Command=str:n=$(wc -l < /tmp/sensor/hung 2>/dev/null || echo 0); echo run >> "
                                "/tmp/sensor/hung; [ $n = 0 ] || exec sleep 1000; echo Int32=1",
                                "RefreshInterval=u32:10", u});
    for (const Define *d : {&same, &moving, &failing, &quantum, &hung})
        ASSERT_EQ(d->error(), "0") << d->run.out;

    // Every report of Int32 is an event (the expression and the re-arm are always true).
    Watch wSame("same", "Int32 >= 0", "Int32 >= 0", "/tmp/sensor/same.watch");
    Watch wMoving("moving", "Int32 >= 0", "Int32 >= 0", "/tmp/sensor/moving.watch");
    Watch wFailing("failing", "Int32 >= 0", "Int32 >= 0", "/tmp/sensor/failing.watch");
    Watch wQuantum("quantum", "Quantum", "", "/tmp/sensor/quantum.watch");
    Watch wHung("hung", "Int32 >= 0", "Int32 >= 0", "/tmp/sensor/hung.watch");
    for (const Watch *w : {&wSame, &wMoving, &wFailing, &wQuantum, &wHung})
        ASSERT_TRUE(w->registered()) << w->out();
    // The start's run and two samplings of each.
    for (const char *f : {"same", "moving", "failing", "quantum"})
        EXPECT_TRUE(ertest::eventually([&] { return lineCount(std::string("/tmp/sensor/") + f) >= 3; }, 60000)) << f;
    // The last sampling's report, if any, reaches the watches.
    ASSERT_TRUE(ertest::eventually([&] { return wMoving.events() >= 3; }, 10000)) << wMoving.out();
    ASSERT_TRUE(ertest::eventually([&] { return wQuantum.events() >= 2; }, 10000)) << wQuantum.out();
    const size_t sameRuns = lineCount("/tmp/sensor/same"), failingRuns = lineCount("/tmp/sensor/failing");
    for (Watch *w : {&wSame, &wMoving, &wFailing, &wQuantum})
        w->stop();

    // The unchanged output and the failed runs gave the start's event alone.
    EXPECT_EQ(wSame.events(), 1u) << sameRuns << " runs\n" << wSame.out();
    EXPECT_EQ(wFailing.events(), 1u) << failingRuns << " runs\n" << wFailing.out();
    EXPECT_EQ(lines(wFailing.out(), "attr"), std::vector<std::string>{"Int32:2:1"}) << wFailing.out();
    const std::vector<std::string> moved = lines(wMoving.out(), "attr");
    ASSERT_GE(moved.size(), 3u);
    EXPECT_EQ(moved[0], "Int32:2:1");
    EXPECT_EQ(moved[1], "Int32:2:2");
    EXPECT_EQ(moved[2], "Int32:2:3");

    for (const Define *d : {&same, &moving, &failing, &quantum})
        EXPECT_EQ(dizcall({"undefine", d->handle()}).status, 0);

    // The hung sampling: its sleep runs as the user until the undefine ends it.
    ASSERT_TRUE(ertest::eventually([&] { return lineCount("/tmp/sensor/hung") >= 2; }, 30000));
    EXPECT_NE(sh(std::string("pgrep -u ") + kUser + " -x sleep"), "");
    const ertest::Run gone = dizcall({"undefine", hung.handle()});
    EXPECT_EQ(gone.status, 0) << gone.out;
    EXPECT_TRUE(ertest::eventually([&] { return sh(std::string("pgrep -u ") + kUser + " -x sleep").empty(); }, 10000));
    wHung.stop();
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Sensor"}).out, "handle").size(), 0u);
}

// What a command leaves behind ends with its run: the processes of its group get SIGTERM
// once the shell has ended (or at an undefine), SIGKILL after the grace, and a process
// outside the group that still holds the pipes no longer holds the sensor. Without that,
// each run below waits for a sleep of 1000 s (a bounded dizcall tells).
TEST_F(SensorRM, WhatACommandLeavesBehindEndsWithItsRun)
{
    const std::string u = "UserName=str:" + std::string(kUser);
    auto bounded = [](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"timeout", "30", ertest::kDizcall};
        argv.insert(argv.end(), args.begin(), args.end());
        return ertest::run(argv);
    };
    // The number a command wrote to its file.
    auto number = [](const std::string &file) {
        std::string text = readFile(file);
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    };
    auto groupGone = [&](const std::string &file) {
        const std::string pgid = number(file);
        return !pgid.empty() && sh("pgrep -g " + pgid).empty();
    };

    // A monitoring start's run: the String of the shell's own output, nothing left.
    const struct {
        const char *why;
        std::string name, command;
        bool inGroup; // what holds the pipes is in the command's group
    } starts[] = {
        {"a child holding the pipes", "left1", "echo $$ > /tmp/sensor/left1; sleep 1000 & echo x", true},
        {"a child that ignores SIGTERM", "left2", "echo $$ > /tmp/sensor/left2; trap '' TERM; sleep 1000 & echo x",
         true},
        {"a process in a session of its own", "left3",
         "setsid sh -c 'echo $$ > /tmp/sensor/left3; exec sleep 1000' & "
         "while [ ! -s /tmp/sensor/left3 ]; do sleep 0.01; done; echo x",
         false},
    };
    for (const auto &r : starts) {
        SCOPED_TRACE(r.why);
        unlink(("/tmp/sensor/" + r.name).c_str());
        const Define d = define({"Name=str:" + r.name, "Command=str:" + r.command, "RefreshInterval=u32:10", u});
        ASSERT_EQ(d.error(), "0") << d.run.out;
        const ertest::Run q = bounded({"query-d", "QOR.Sensor", "h:" + d.handle(), "String"});
        EXPECT_EQ(attrText(q.out, "String"), "x\n") << q.out;
        const std::string file = "/tmp/sensor/" + r.name;
        if (r.inGroup) {
            EXPECT_TRUE(ertest::eventually([&] { return groupGone(file); }, 10000)) << sh("ps -eo pid,pgid,args");
        } else {
            // Not the run's to end: it is gone from the sensor only.
            std::string pid;
            ASSERT_TRUE(ertest::eventually([&] { return !(pid = number(file)).empty(); }, 10000));
            EXPECT_EQ(sh("kill -9 " + pid + " && echo ok"), "ok\n");
        }
        EXPECT_EQ(bounded({"undefine", d.handle()}).status, 0);
    }

    // An undefine during a sampling whose shell waits for its child (the start's run is
    // quick): the whole group ends, with SIGKILL when it ignores SIGTERM.
    auto hanging = [](const std::string &name, const std::string &prefix) {
        const std::string f = "/tmp/sensor/" + name;
        return "Command=str:" + prefix + "n=$(wc -l < " + f + ".runs 2>/dev/null || echo 0); echo run >> " + f +
               ".runs; [ $n = 0 ] || { echo $$ > " + f + "; sleep 1000; }; echo Int32=1";
    };
    const struct {
        const char *why;
        std::string name, prefix;
    } samplings[] = {
        {"a shell waiting for its child", "wait1", ""},
        {"a command that ignores SIGTERM", "wait2", "trap '' TERM; "},
    };
    std::vector<std::string> handles;
    std::vector<std::unique_ptr<Watch>> watches;
    for (const auto &r : samplings) {
        for (const char *ext : {"", ".runs"})
            unlink(("/tmp/sensor/" + r.name + ext).c_str());
        const Define d = define({"Name=str:" + r.name, hanging(r.name, r.prefix), "RefreshInterval=u32:10", u});
        ASSERT_EQ(d.error(), "0") << r.why << "\n" << d.run.out;
        handles.push_back(d.handle());
        watches.push_back(
            std::make_unique<Watch>(r.name, "Int32 >= 0", "Int32 >= 0", "/tmp/sensor/" + r.name + ".watch"));
        ASSERT_TRUE(watches.back()->registered()) << watches.back()->out();
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(samplings[i].why);
        const std::string file = "/tmp/sensor/" + samplings[i].name;
        ASSERT_TRUE(ertest::eventually([&] { return !readFile(file).empty(); }, 30000)) << "no sampling hangs";
        const ertest::Run gone = bounded({"undefine", handles[i]});
        EXPECT_EQ(gone.status, 0) << gone.out;
        EXPECT_TRUE(ertest::eventually([&] { return groupGone(file); }, 10000)) << sh("ps -eo pid,pgid,args");
        watches[i]->stop();
    }
    EXPECT_EQ(lines(dizcall({"enumerate", "QOR.Sensor"}).out, "handle").size(), 0u);
}

} // namespace
