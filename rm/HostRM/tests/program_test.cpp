// QOR.Program end to end: QOR.SysResRMd under the DIZ daemon on a harnessed node, watched
// and defined through dizcall, over real processes of the test (sleep, a sh that execs
// cat, one under the user nobody, a zombie), beside procps's pgrep and ps.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "er_daemon_node.h"
#include "hostrm_tools.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;
using hostrmtest::run;

namespace {

using Pids = std::vector<long long>;

// One value of Processes as an event carries it.
struct Processes {
    int cur = -1, prev = -1;
    Pids current, change;
};

Pids pidList(const std::string &text)
{
    Pids v;
    std::istringstream in(text);
    std::string w;
    while (std::getline(in, w, ','))
        if (!w.empty())
            v.push_back(std::stoll(w));
    return v;
}

Pids pidLines(const std::string &text)
{
    Pids v;
    std::istringstream in(text);
    long long p;
    while (in >> p)
        v.push_back(p);
    std::sort(v.begin(), v.end());
    return v;
}

// The Processes values of a watch's output, one per event, in order.
std::vector<Processes> events(const std::string &out)
{
    std::vector<Processes> v;
    bool inEvent = false;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("event=", 0) == 0) {
            inEvent = true;
            continue;
        }
        const std::string head = "attr=Processes:";
        if (!inEvent || line.rfind(head, 0) != 0)
            continue;
        inEvent = false;
        const std::string sd = line.substr(line.find(':', head.size()) + 1);
        const auto e = ertest::sdElements(sd);
        Processes p;
        if (e.size() == 4) {
            p.cur = std::stoi(e[0].second);
            p.prev = std::stoi(e[1].second);
            p.current = pidList(e[2].second);
            p.change = pidList(e[3].second);
        }
        v.push_back(p);
    }
    return v;
}

std::string text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string show(const std::vector<Processes> &v)
{
    std::string s;
    for (const Processes &p : v) {
        s += "{" + std::to_string(p.cur) + ", " + std::to_string(p.prev) + ", {";
        for (long long x : p.current)
            s += std::to_string(x) + " ";
        s += "}, {";
        for (long long x : p.change)
            s += std::to_string(x) + " ";
        s += "}}\n";
    }
    return s;
}

// A dizcall watch running in the background, its output in a file.
class Watch {
public:
    Watch(const std::string &name, const std::string &select, int events, int timeout)
        : itsOut("/tmp/program_test." + name + ".out")
    {
        unlink(itsOut.c_str());
        itsPid = fork();
        if (itsPid == 0) {
            const std::string line = std::string(ertest::kDizcall) + " watch QOR.Program " + ertest::quoted(select) +
                                     " 'Processes.CurPidCount != Processes.PrevPidCount' --events " +
                                     std::to_string(events) + " --timeout " + std::to_string(timeout) + " >" + itsOut +
                                     " 2>&1";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Watch() { stop(); }
    std::string out() const { return text(itsOut); }
    std::vector<Processes> seen() const { return events(out()); }
    bool registered() const
    {
        return ertest::eventually([&] { return out().find("regid=") != std::string::npos; });
    }
    bool waitFor(size_t n, int ms = 40000) const
    {
        return ertest::eventually([&] { return seen().size() >= n; }, ms);
    }
    // Waits for the watch to end by itself; its exit status.
    int wait()
    {
        int status = -1;
        if (itsPid > 0 && waitpid(itsPid, &status, 0) == itsPid)
            itsPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends the watch (its session closes: the DIZ daemon stops the match set).
    void stop()
    {
        if (itsPid <= 0)
            return;
        // sh ran dizcall as its only command: it is sh's child or sh itself.
        const std::string kids = run("pgrep -P " + std::to_string(itsPid));
        for (long long k : pidLines(kids))
            kill(static_cast<pid_t>(k), SIGTERM);
        kill(itsPid, SIGTERM);
        waitpid(itsPid, nullptr, 0);
        itsPid = -1;
    }

private:
    std::string itsOut;
    pid_t itsPid = -1;
};

std::vector<pid_t> children; // ended by the fixture after each test

// A child of the test running argv in a session of its own.
pid_t spawn(const std::vector<std::string> &argv, int stdinFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (stdinFd >= 0)
            dup2(stdinFd, 0);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    children.push_back(pid);
    return pid;
}

void end(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// A process whose child ran `sleep 0` and is never reaped: a zombie named sleep. The
// zombie's pid into *zombie.
pid_t zombieParent(pid_t *zombie)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t parent = fork();
    if (parent > 0)
        children.push_back(parent);
    if (parent == 0) {
        close(fds[0]);
        const pid_t child = fork();
        if (child == 0) {
            execlp("sleep", "sleep", "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (write(fds[1], &child, sizeof child) != sizeof child)
            _exit(1);
        for (;;)
            pause();
    }
    close(fds[1]);
    pid_t child = -1;
    if (read(fds[0], &child, sizeof child) != sizeof child)
        child = -1;
    close(fds[0]);
    *zombie = child;
    // Until the kernel shows it ended.
    ertest::eventually([&] { return run("ps -o stat= -p " + std::to_string(child)).find('Z') != std::string::npos; },
                       5000);
    return parent;
}

std::set<std::string> resourceNames()
{
    std::set<std::string> s;
    for (const std::string &a : lines(dizcall({"query", "QOR.Program", "", "Name"}).out, "attr"))
        if (a.rfind("Name:8:", 0) == 0)
            s.insert(a.substr(7));
    return s;
}

std::string sleepPids()
{
    return run("pgrep -x sleep");
}

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.Program"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
    void TearDown() override
    {
        for (pid_t p : children)
            if (kill(p, SIGKILL) == 0)
                waitpid(p, nullptr, 0);
        children.clear();
        // What a failed test left defined.
        for (const std::string &h : lines(dizcall({"enumerate", "QOR.Program"}).out, "handle"))
            dizcall({"undefine", h});
    }
};

// Three sleeps, then one killed, a fourth started, then a kill and a start in one period
// beside a zombie sleep: the implicit resource's events against pgrep.
TEST_F(Program, AnImplicitResourceFollowsStartsAndEnds)
{
    ASSERT_EQ(run("pgrep -cx sleep"), "0\n") << "no other sleep on the node";
    std::vector<pid_t> s;
    for (int i = 0; i < 3; ++i)
        s.push_back(spawn({"sleep", "600"}));
    ASSERT_TRUE(ertest::eventually([&] { return run("pgrep -cx sleep") == "3\n"; }));
    const Pids three = pidLines(sleepPids());

    Watch w("sleep", "ProgramName == \"sleep\"", 5, 100);
    ASSERT_TRUE(w.registered()) << w.out();
    EXPECT_EQ(first(w.out(), "error"), "0") << w.out();
    ASSERT_TRUE(w.waitFor(1)) << w.out();
    std::vector<Processes> e = w.seen();
    EXPECT_EQ(e[0].cur, 3) << show(e);
    EXPECT_EQ(e[0].prev, 0) << show(e);
    EXPECT_EQ(e[0].current, three) << show(e);
    EXPECT_TRUE(e[0].change.empty()) << show(e);

    // One resource, implicit, named after the selection.
    const ertest::Run q = dizcall({"query", "QOR.Program", "", "Name,Origin"});
    EXPECT_EQ(lines(q.out, "attr"), (std::vector<std::string>{"Name:8:ProgramName == 'sleep'", "Origin:3:0"})) << q.out;
    const std::string handle = first(q.out, "handle");

    // A client neither undefines nor changes it.
    const ertest::Run undef = dizcall({"undefine", handle});
    EXPECT_EQ(first(undef.out, "error"), std::to_string(0x1000d)) << undef.out;
    EXPECT_EQ(first(undef.out, "message"), "2610-813 The resource class does not support the undefine operation.")
        << undef.out;
    const ertest::Run set = dizcall({"set", "h:" + handle, "Filter=str:ruser == \"root\""});
    EXPECT_EQ(lines(set.out, "error").back(), std::to_string(0x10005)) << set.out;

    // A second watch of the same selection defines nothing new; its end leaves the resource.
    {
        Watch second("sleep2", "ProgramName == \"sleep\"", 1, 60);
        ASSERT_TRUE(second.registered()) << second.out();
        EXPECT_EQ(first(second.out(), "error"), "0") << second.out();
        EXPECT_EQ(resourceNames(), std::set<std::string>{"ProgramName == 'sleep'"});
        second.stop();
    }
    EXPECT_EQ(resourceNames(), std::set<std::string>{"ProgramName == 'sleep'"}) << "the first watch still runs";

    // An end, within one check of the watched pids.
    end(s[0]);
    ASSERT_TRUE(w.waitFor(2)) << w.out();
    e = w.seen();
    EXPECT_EQ(e[1].cur, 2) << show(e);
    EXPECT_EQ(e[1].prev, 3) << show(e);
    EXPECT_EQ(e[1].change, Pids{s[0]}) << show(e);
    EXPECT_EQ(e[1].current, pidLines(sleepPids())) << show(e);

    // A start, within one scan.
    s.push_back(spawn({"sleep", "600"}));
    ASSERT_TRUE(w.waitFor(3)) << w.out();
    e = w.seen();
    EXPECT_EQ(e[2].cur, 3) << show(e);
    EXPECT_EQ(e[2].prev, 2) << show(e);
    EXPECT_EQ(e[2].change, Pids{s[3]}) << show(e);

    // A zombie sleep, then a kill and a start together: two events, never one of both.
    pid_t zombie = -1;
    const pid_t zparent = zombieParent(&zombie);
    ASSERT_GT(zombie, 0);
    end(s[1]);
    s.push_back(spawn({"sleep", "600"}));
    ASSERT_TRUE(w.waitFor(5)) << w.out();
    EXPECT_EQ(w.wait(), 0) << w.out();
    e = w.seen();
    ASSERT_EQ(e.size(), 5u) << show(e);
    std::vector<Processes> last(e.begin() + 3, e.end());
    std::sort(last.begin(), last.end(), [](const Processes &a, const Processes &b) { return a.prev > b.prev; });
    // The removal {2, 3, {s1}} and the addition {3, 2, {s4}}, in the order they were seen.
    EXPECT_EQ(last[0].prev - last[0].cur == 1 ? last[0].change : Pids{}, Pids{s[1]}) << show(e);
    EXPECT_EQ(last[1].cur - last[1].prev == 1 ? last[1].change : Pids{}, Pids{s[4]}) << show(e);
    for (const Processes &p : e)
        EXPECT_EQ(std::count(p.current.begin(), p.current.end(), zombie), 0) << "the zombie " << zombie << "\n"
                                                                              << show(e);
    Pids want = {s[2], s[3], s[4]};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(e[4].current, want) << show(e);
    printf("[ note ] the events (CurPidCount, PrevPidCount, CurrentList, ChangeList), zombie %d:\n%s",
           static_cast<int>(zombie), show(e).c_str());

    // The last watch ended: the implicit resource goes.
    EXPECT_TRUE(ertest::eventually([] { return resourceNames().empty(); }, 10000))
        << dizcall({"query", "QOR.Program", "", "Name"}).out;
    end(zparent);
    for (size_t i = 2; i < s.size(); ++i)
        end(s[i]);
}

// A client's resource with a filter over the real user, and a process that execs from
// sleep into cat between two monitored resources.
TEST_F(Program, FiltersAndExec)
{
    const ertest::Run def = dizcall({"define", "QOR.Program", "Name=str:p2", "ProgramName=str:sleep",
                                     "Filter=str:ruser == \"nobody\""});
    ASSERT_EQ(first(def.out, "error"), "0") << def.out;
    const std::string p2 = first(def.out, "handle");
    const pid_t mine = spawn({"sleep", "600"});
    const pid_t nobody =
        spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "600"});
    ASSERT_TRUE(ertest::eventually([] { return run("pgrep -cx sleep") == "2\n"; })) << run("ps -ef");
    // ps's -U and -C select the union of both; pgrep's -U and the name, both at once.
    const std::string byPs = run("pgrep -x -U nobody sleep");
    ASSERT_EQ(pidLines(byPs), Pids{nobody}) << byPs;
    {
        Watch w("p2", "Name == \"p2\"", 1, 30);
        ASSERT_TRUE(w.waitFor(1)) << w.out();
        EXPECT_EQ(w.seen()[0].current, pidLines(byPs)) << w.out();
        EXPECT_EQ(w.wait(), 0) << w.out();
    }

    // A copy of sh named sleep that reads a line, then execs cat.
    ASSERT_EQ(system("rm -rf /tmp/program_test.bin && mkdir /tmp/program_test.bin && "
                     "cp /bin/dash /tmp/program_test.bin/sleep"),
              0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t shell = spawn({"/tmp/program_test.bin/sleep", "-c", "read line; exec cat"}, pipeFds[0]);
    close(pipeFds[0]);
    ASSERT_TRUE(ertest::eventually([] { return run("pgrep -cx sleep") == "3\n"; })) << run("ps -ef");

    Watch sleeps("sleeps", "ProgramName == \"sleep\"", 2, 40);
    Watch cats("cats", "ProgramName == \"cat\"", 1, 40);
    ASSERT_TRUE(sleeps.waitFor(1)) << sleeps.out();
    ASSERT_TRUE(cats.registered()) << cats.out();
    Pids three = {mine, nobody, shell};
    std::sort(three.begin(), three.end());
    EXPECT_EQ(sleeps.seen()[0].current, three) << sleeps.out();
    ASSERT_EQ(write(pipeFds[1], "go\n", 3), 3);
    ASSERT_TRUE(ertest::eventually([&] { return run("pgrep -x cat").find(std::to_string(shell)) != std::string::npos; }));
    EXPECT_EQ(sleeps.wait(), 0) << sleeps.out();
    EXPECT_EQ(cats.wait(), 0) << cats.out();
    const std::vector<Processes> left = sleeps.seen(), joined = cats.seen();
    ASSERT_EQ(left.size(), 2u) << sleeps.out();
    EXPECT_EQ(left[1].change, Pids{shell}) << show(left);
    EXPECT_EQ(left[1].cur, 2) << show(left);
    EXPECT_EQ(left[1].prev, 3) << show(left);
    ASSERT_EQ(joined.size(), 1u) << cats.out();
    EXPECT_EQ(joined[0].change, Pids{shell}) << show(joined);
    EXPECT_EQ(joined[0].current, Pids{shell}) << show(joined);
    printf("[ note ] sleep then cat, pid %d:\n%s%s", static_cast<int>(shell), show(left).c_str(),
           show(joined).c_str());
    close(pipeFds[1]);
    end(shell);
    end(mine);
    end(nobody);

    // A client's resource is undefined by its client.
    EXPECT_EQ(first(dizcall({"undefine", p2}).out, "error"), "0");
    EXPECT_TRUE(ertest::eventually([] { return resourceNames().empty(); }, 10000))
        << dizcall({"query", "QOR.Program", "", "Name"}).out;
}

// The DIZ daemon killed under a watch: the watch ends with it and never stops its match
// set; the manager's library does, cleaning up the lost session. The manager outlives the
// daemon and is invited by the one the controller starts again (which, knowing no watch,
// sends no recovery-complete notice): the implicit resource is gone, and a new watch
// defines it afresh (another handle) and sees the process.
TEST_F(Program, AnImplicitResourceGoesWithADaemonKilledUnderItsWatch)
{
    const pid_t sleeper = spawn({"sleep", "600"});
    ASSERT_TRUE(ertest::eventually([] { return run("pgrep -cx sleep") == "1\n"; })) << run("ps -ef");
    const pid_t manager = ertest::activePid("QOR.SysResRM");
    ASSERT_GT(manager, 0);
    // The handle of a watch's first event.
    const auto eventHandle = [](const std::string &out) {
        const size_t at = out.find(" handle:");
        return at == std::string::npos ? std::string() : out.substr(at + 8, out.find(' ', at + 8) - at - 8);
    };
    std::string before;
    {
        Watch w("killed", "ProgramName == \"sleep\"", 5, 100);
        ASSERT_TRUE(w.waitFor(1)) << w.out();
        ASSERT_EQ(resourceNames(), std::set<std::string>{"ProgramName == 'sleep'"});
        pid_t daemon = 0;
        const pid_t now = ertest::killedAndRestarted("ztdiz", &daemon);
        ASSERT_GT(daemon, 0);
        ASSERT_GT(now, 0) << run("/usr/sbin/kestiv/bin/svcls -a");
        printf("[ note ] ztdiz %d killed, %d started again; the watch before:\n%s", static_cast<int>(daemon),
               static_cast<int>(now), w.out().c_str());
        before = eventHandle(w.out());
    }
    // Enumerate answers once the manager is connected again, and finds nothing.
    EXPECT_TRUE(ertest::eventually(
        [] {
            const ertest::Run r = dizcall({"enumerate", "QOR.Program"});
            return first(r.out, "error") == "0" && lines(r.out, "handle").empty();
        },
        30000))
        << dizcall({"query", "QOR.Program", "", "Name,Origin"}).out;
    EXPECT_EQ(ertest::activePid("QOR.SysResRM"), manager) << "the same manager, reconnected";

    Watch again("again", "ProgramName == \"sleep\"", 1, 60);
    ASSERT_TRUE(again.registered()) << again.out();
    ASSERT_TRUE(again.waitFor(1)) << again.out();
    const std::vector<Processes> e = again.seen();
    EXPECT_EQ(e[0].cur, 1) << show(e);
    EXPECT_EQ(e[0].current, Pids{sleeper}) << show(e);
    EXPECT_FALSE(before.empty());
    EXPECT_NE(eventHandle(again.out()), before) << "defined anew";
    EXPECT_EQ(again.wait(), 0) << again.out();
    printf("[ note ] the watch after:\n%s", again.out().c_str());
    EXPECT_TRUE(ertest::eventually([] { return resourceNames().empty(); }, 10000))
        << dizcall({"query", "QOR.Program", "", "Name"}).out;
    end(sleeper);
}

// The define's refusals, and a selection that is not an implicit shape.
TEST_F(Program, DefinesRefusedAndSelectionsForTheFramework)
{
    struct Case {
        std::vector<std::string> attrs;
        int error;
        std::string message;
    };
    const Case cases[] = {
        {{"Name=str:a", "ProgramName=str:sleep", "NodeIDs=u64[]:1"},
         0x1000f,
         "2610-815 The data provided is not correct for the requested operation."},
        {{"Name=str:a"}, 0x18006, "2634-013 Attribute \"ProgramName\" must be specified when a new resource is defined."},
        {{"Name=str:a", "ProgramName=str:sleep", "Origin=u32:0"},
         0x18000,
         "2634-002 Attribute \"Origin\" cannot be specified when defining a new resource."},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"define", "QOR.Program"};
        args.insert(args.end(), c.attrs.begin(), c.attrs.end());
        const ertest::Run r = dizcall(args);
        EXPECT_EQ(first(r.out, "error"), std::to_string(c.error)) << r.out;
        EXPECT_EQ(first(r.out, "message"), c.message) << r.out;
    }
    EXPECT_TRUE(resourceNames().empty());

    // An empty filter string is not an implicit definition: the framework's match set
    // (no resource matches it) registers, and nothing is defined.
    Watch w("empty", "ProgramName == \"sleep\" && Filter == \"\"", 1, 3);
    ASSERT_TRUE(w.registered()) << w.out();
    EXPECT_EQ(first(w.out(), "error"), "0") << w.out();
    EXPECT_TRUE(resourceNames().empty());
    w.wait();
}

} // namespace
