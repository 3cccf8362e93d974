// The process scan over real processes of the test (copies of sleep and sh under names of
// this run, so that no other process on the machine matches), beside procps's pgrep and
// ps; and over crafted tables for what real processes cannot show on demand (a pid reused
// with another start time, starting and exiting processes).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ProgramMatch.h"
#include "ProgramScan.h"

using namespace hostrm;

namespace {

using Pids = std::vector<zt_int64_t>;

Pids values(const zt_array_t *a)
{
    Pids v;
    if (a)
        for (zt_uint32_t i = 0; i < a->element_count; ++i)
            v.push_back(a->elements[i].val_int64);
    return v;
}

struct Report {
    int cur, prev;
    Pids current, change;
};

class Program : public ScanProgram {
public:
    explicit Program(std::string name, const char *filter = nullptr) : itsName(std::move(name))
    {
        if (filter) {
            EXPECT_EQ(compileFilter(filter, &itsFilter, &itsMask), 0) << filter;
        }
    }
    ~Program() override { cu_free_expr_1(itsFilter, 0); }
    const char *scanName() const override { return itsName.c_str(); }
    void *scanFilter() const override { return itsFilter; }
    zt_uint32_t scanFilterMask() const override { return itsMask; }
    Pids current() const { return values(currentList()); }
    std::vector<Report> reports;

protected:
    void reportProcesses() override
    {
        ProcessesValue v = processes();
        reports.push_back({v.curPidCount, v.prevPidCount, values(v.currentList), values(v.changeList)});
    }

private:
    std::string itsName;
    void *itsFilter = nullptr;
    zt_uint32_t itsMask = 0;
};

std::string readComm(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return "";
    char buf[64] = "";
    if (!fgets(buf, sizeof buf, f))
        buf[0] = '\0';
    fclose(f);
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

Pids command(const std::string &cmd)
{
    Pids pids;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return pids;
    long long pid;
    while (fscanf(p, "%lld", &pid) == 1)
        pids.push_back(pid);
    pclose(p);
    std::sort(pids.begin(), pids.end());
    return pids;
}

class ProgramScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "pscanXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        char *cwd = get_current_dir_name();
        itsDir = std::string(cwd) + "/" + dir;
        free(cwd);
        ASSERT_EQ(chmod(itsDir.c_str(), 0755), 0); // nobody runs a copy too
        std::string tag = std::to_string(getpid());
        sleepName = "s" + tag;
        catName = "c" + tag;
        shName = "x" + tag;
        copy("/bin/sleep", sleepName);
        copy("/bin/sleep", catName);
        copy("/bin/sh", shName);
    }
    void TearDown() override
    {
        for (pid_t pid : itsChildren) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string rm = "rm -rf '" + itsDir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    void copy(const char *from, const std::string &name)
    {
        std::string cmd = std::string("cp ") + from + " '" + itsDir + "/" + name + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const std::string &name) const { return itsDir + "/" + name; }

    // Starts name with the arguments, as uid when not -1, and returns once it runs the
    // program (its command name is name); -1 when it could not (a uid that cannot reach
    // the build tree). stdinFd becomes its standard input when >= 0.
    pid_t start(const std::string &name, std::vector<std::string> args, int uid = -1, int stdinFd = -1)
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (stdinFd >= 0)
                dup2(stdinFd, 0);
            if (uid != -1 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                              setresuid(uid, uid, uid) != 0))
                _exit(127);
            std::vector<char *> argv;
            std::string argv0 = name;
            argv.push_back(argv0.data());
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path(name).c_str(), argv.data());
            _exit(127);
        }
        while (readComm(pid) != name) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return -1;
            usleep(1000);
        }
        itsChildren.push_back(pid);
        return pid;
    }
    void end(pid_t pid, bool reap)
    {
        kill(pid, SIGKILL);
        siginfo_t si{};
        waitid(P_PID, pid, &si, WEXITED | (reap ? 0 : WNOWAIT));
    }

    std::string sleepName, catName, shName;

private:
    std::string itsDir;
    std::vector<pid_t> itsChildren;
};

// Monitoring, ends, starts, a kill and a start in one period, a zombie.
TEST_F(ProgramScanTest, StartsAndEndsOfThreeSleeps)
{
    ProgramScan scan;
    Program sleeps(sleepName);
    pid_t a = start(sleepName, {"600"}), b = start(sleepName, {"600"}), c = start(sleepName, {"600"});
    ASSERT_TRUE(a != -1 && b != -1 && c != -1);
    EXPECT_EQ(scan.beginMonitoring(&sleeps), 3);
    Pids pgrep = command("pgrep -x " + sleepName);
    ASSERT_EQ(pgrep.size(), 3u);
    EXPECT_EQ(sleeps.current(), pgrep);
    // The first report shows every pid, nothing as changed.
    EXPECT_EQ(sleeps.changeKind(), 0);
    EXPECT_EQ(values(sleeps.changeList()), Pids{});
    EXPECT_EQ(sleeps.processes().prevPidCount, 0);
    EXPECT_TRUE(sleeps.reports.empty());

    // An end: not seen by the scan, found by the check.
    end(b, true);
    EXPECT_EQ(scan.checkNewProcs(), 0);
    EXPECT_EQ(scan.detectDeadProcs(), 1);
    ASSERT_EQ(sleeps.reports.size(), 1u);
    EXPECT_EQ(sleeps.reports[0].cur, 2);
    EXPECT_EQ(sleeps.reports[0].prev, 3);
    EXPECT_EQ(sleeps.reports[0].change, Pids{b});
    EXPECT_EQ(scan.findProcData(b), nullptr);

    // A start.
    pid_t d = start(sleepName, {"600"});
    EXPECT_EQ(scan.checkNewProcs(), 1);
    scan.sendChanges();
    ASSERT_EQ(sleeps.reports.size(), 2u);
    EXPECT_EQ(sleeps.reports[1].cur, 3);
    EXPECT_EQ(sleeps.reports[1].prev, 2);
    EXPECT_EQ(sleeps.reports[1].change, Pids{d});
    EXPECT_EQ(sleeps.current(), command("pgrep -x " + sleepName));

    // A kill and a start in one period: two reports, never one of both.
    end(a, true);
    pid_t e = start(sleepName, {"600"});
    scan.checkNewProcs();
    scan.detectDeadProcs();
    scan.sendChanges();
    ASSERT_EQ(sleeps.reports.size(), 4u);
    EXPECT_EQ(sleeps.reports[2].change, Pids{e});
    EXPECT_EQ(sleeps.reports[2].prev, 3);
    EXPECT_EQ(sleeps.reports[2].cur, 4);
    EXPECT_EQ(sleeps.reports[3].change, Pids{a});
    EXPECT_EQ(sleeps.reports[3].prev, 4);
    EXPECT_EQ(sleeps.reports[3].cur, 3);

    // A zombie (unreaped) leaves at the check and never comes back.
    end(c, false);
    scan.detectDeadProcs();
    for (int i = 0; i < 2; ++i) {
        scan.checkNewProcs();
        scan.detectDeadProcs();
    }
    Pids want{d, e};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sleeps.current(), want);
    waitpid(c, nullptr, 0);

    scan.endMonitoring(&sleeps);
    EXPECT_EQ(scan.hashedCount(), 0);
    EXPECT_EQ(scan.findProcData(d), nullptr);
    EXPECT_EQ(sleeps.current(), Pids{});
}

// Filters over the real user, the arguments and the exec state, beside ps.
TEST_F(ProgramScanTest, FiltersSelectAmongTheProcessesOfTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process as nobody needs root";
    ProgramScan scan;
    Program all(sleepName), nobody(sleepName, "ruser == \"nobody\""), second(sleepName, "args[1] == \"601\""),
        root(sleepName, "user == \"root\" && exec == 1"), none(sleepName, "exec == 0");
    pid_t mine = start(sleepName, {"600"});
    pid_t theirs = start(sleepName, {"601"}, 65534);
    ASSERT_NE(mine, -1);
    if (theirs == -1)
        GTEST_SKIP() << "nobody cannot run a program of this build tree";
    for (Program *p : {&all, &nobody, &second, &root, &none})
        scan.beginMonitoring(p);
    EXPECT_EQ(nobody.current(), command("pgrep -x -U nobody " + sleepName));
    EXPECT_EQ(nobody.current(), Pids{theirs});
    EXPECT_EQ(second.current(), Pids{theirs});
    EXPECT_EQ(root.current(), Pids{mine});
    EXPECT_EQ(none.current(), Pids{});
    EXPECT_EQ(all.current(), command("pgrep -x " + sleepName));
    // One process data each, kept while a filter holds it.
    ProcData *pd = scan.findProcData(theirs);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->nameMatches, 5);
    EXPECT_EQ(pd->filterMatches, 3);
    EXPECT_STREQ(pd->values[PROP_RUSER].ptr_char, "nobody");
    ASSERT_NE(pd->values[PROP_ARGS].ptr_array, nullptr);
    EXPECT_EQ(pd->values[PROP_ARGS].ptr_array->element_count, 2u);
    // A second scan changes nothing.
    EXPECT_EQ(scan.checkNewProcs(), 0);
    for (Program *p : {&all, &nobody, &second, &root, &none})
        scan.endMonitoring(p);
    EXPECT_EQ(scan.findProcData(mine), nullptr);
    EXPECT_EQ(scan.findProcData(theirs), nullptr);
}

// A process whose program execs into another leaves the one and joins the other in the
// same scan.
TEST_F(ProgramScanTest, ExecMovesAProcessToItsNewName)
{
    ProgramScan scan;
    Program sh(shName), cat(catName);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string script = "read line; exec '" + path(catName) + "' 600";
    pid_t pid = start(shName, {"-c", script}, -1, fds[0]);
    close(fds[0]);
    scan.beginMonitoring(&sh);
    scan.beginMonitoring(&cat);
    EXPECT_EQ(sh.current(), Pids{pid});
    EXPECT_EQ(cat.current(), Pids{});
    ASSERT_EQ(write(fds[1], "go\n", 3), 3);
    close(fds[1]);
    while (readComm(pid) != catName)
        usleep(1000);
    EXPECT_EQ(scan.checkNewProcs(), 2);
    scan.sendChanges();
    ASSERT_EQ(sh.reports.size(), 1u);
    EXPECT_EQ(sh.reports[0].change, Pids{pid});
    EXPECT_EQ(sh.reports[0].cur, 0);
    EXPECT_EQ(sh.reports[0].prev, 1);
    ASSERT_EQ(cat.reports.size(), 1u);
    EXPECT_EQ(cat.reports[0].change, Pids{pid});
    EXPECT_EQ(cat.reports[0].cur, 1);
    EXPECT_EQ(cat.reports[0].prev, 0);
    EXPECT_EQ(cat.current(), command("pgrep -x " + catName));
}

// A scan over a crafted table: the table of each round, what the program lists after it.
class CraftedScan : public ProgramScan {
public:
    std::vector<cu_proc_info_t> table;

protected:
    int readProcTable(cu_proc_info_t **procs) override
    {
        *procs = static_cast<cu_proc_info_t *>(malloc(sizeof(cu_proc_info_t) * (table.size() + 1)));
        std::copy(table.begin(), table.end(), *procs);
        return static_cast<int>(table.size());
    }
};

cu_proc_info_t proc(int pid, unsigned long start, const char *comm, char state = 'S', int flags = 0)
{
    cu_proc_info_t p{};
    p.pi_pid = static_cast<unsigned long>(pid);
    p.pi_start = start;
    p.pi_state = state;
    p.pi_flags = flags;
    snprintf(p.pi_comm, sizeof p.pi_comm, "%s", comm);
    return p;
}

TEST(ProgramScanCrafted, ReusedPidIsRemovedThenAdded)
{
    // Pid 4194304 does not exist: the watch takes it (its check would find it ended).
    CraftedScan scan;
    Program fake("fake");
    scan.table = {proc(4194304, 100, "fake")};
    EXPECT_EQ(scan.beginMonitoring(&fake), 1);
    EXPECT_EQ(fake.current(), Pids{4194304});
    scan.table = {proc(4194304, 200, "fake")};
    EXPECT_EQ(scan.checkNewProcs(), 2);
    scan.sendChanges();
    ASSERT_EQ(fake.reports.size(), 2u);
    EXPECT_EQ(fake.reports[0].cur, 0);
    EXPECT_EQ(fake.reports[0].prev, 1);
    EXPECT_EQ(fake.reports[0].change, Pids{4194304});
    EXPECT_EQ(fake.reports[1].cur, 1);
    EXPECT_EQ(fake.reports[1].prev, 0);
    ProcData *pd = scan.findProcData(4194304);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->start, 200u);
}

TEST(ProgramScanCrafted, ZombieStartingAndExitingProcessesNeverCount)
{
    CraftedScan scan;
    Program fake("fake");
    scan.table = {proc(4194301, 1, "fake", 'Z'), proc(4194302, 1, "fake", ' '),
                  proc(4194303, 1, "fake", 'R', 0x4), proc(4194305, 1, "fake", 'R', 0x2),
                  proc(4194306, 1, "fakes"), proc(4194307, 1, "fak")};
    EXPECT_EQ(scan.beginMonitoring(&fake), 0);
    EXPECT_EQ(fake.current(), Pids{});
    for (int pid = 4194301; pid <= 4194307; ++pid)
        EXPECT_EQ(scan.findProcData(pid), nullptr) << pid;
}

TEST(ProgramScanParts, UserNamesAndArgumentSplit)
{
    ProgramScan scan;
    EXPECT_STREQ(scan.getUserName(0), "root");
    EXPECT_STREQ(scan.getUserName(65534), "nobody");
    EXPECT_EQ(scan.getUserName(0), scan.getUserName(0)); // cached
    EXPECT_STREQ(scan.getUserName(3999999), "");

    struct Case {
        std::string buf;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {std::string("sleep\0" "600", 9), {"sleep", "600"}},
        {std::string("a\0\0b", 4), {"a", "", "b"}},
        {std::string("a\0", 2), {"a"}},
        {"abc", {"abc"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        zt_array_t *a = splitProcArgs(c.buf.data(), c.buf.size());
        ASSERT_NE(a, nullptr);
        std::vector<std::string> got;
        for (zt_uint32_t i = 0; i < a->element_count; ++i)
            got.push_back(a->elements[i].ptr_char);
        EXPECT_EQ(got, c.args);
        free(a);
    }
    // The test's own command line, beside /proc.
    zt_array_t *own = scan.getProcArgs(getpid());
    ASSERT_NE(own, nullptr);
    EXPECT_GE(own->element_count, 1u);
    EXPECT_EQ(std::string(own->elements[0].ptr_char).find("program_scan_test") != std::string::npos, true);
    free(own);
    EXPECT_EQ(scan.getProcArgs(4194304), nullptr);
}

} // namespace
