// The master as init starts it, with the commands as installed: one instance only,
// starting a subsystem as another user with a priority and standard files, status,
// the active list, and the normal, forced and cancel stops.
#include "master_test_util.h"

#include <grp.h>
#include <pwd.h>

namespace {

using namespace mtest;

class StartStop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override { svctest::clear_store(); }
};

TEST_F(StartStop, OneMasterAndNothingLeftBehind)
{
    ZtLogListener log;
    {
        Master m;
        ASSERT_TRUE(semaphore_exists());
        Master second({}, false);
        EXPECT_EQ(1, second.wait_exit(10000));
        auto lines = log.drain();
        EXPECT_EQ(1, count_lines(lines, "0513-037 The Service Controller is already active.")) << lines.size();
        EXPECT_EQ(1, is_active_svcmaster()) << "the first master goes on";
        EXPECT_EQ(0, m.stop());
    }
    struct stat st;
    EXPECT_FALSE(semaphore_exists());
    EXPECT_NE(0, lstat("/var/adm/SVC", &st));
    EXPECT_NE(0, lstat("/dev/.SVC-unix", &st));
}

TEST_F(StartStop, SubsystemRunsAsItsDefinitionSays)
{
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    Master m;
    mkdir("/tmp/sub", 0777);
    chmod("/tmp/sub", 0777);
    ASSERT_EQ(0, cmd({"svcadd", "-s", "sleeper", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-E", "30", "-i",
                      "/dev/null", "-o", "/tmp/sub/out", "-e", "/tmp/sub/err", "-S", "-n", "15", "-f", "9", "-G",
                      "naps"})
                     .status);
    Result r = cmd({"svcup", "-s", "sleeper"});
    ASSERT_EQ(0, r.status) << r.out;
    const pid_t pid = listed_pid("sleeper");
    ASSERT_GT(pid, 0);
    EXPECT_NE(std::string::npos, r.out.find("0513-059 The sleeper Subsystem has been started. Subsystem PID is " +
                                            std::to_string(pid) + "."));
    Proc p = proc(pid);
    ASSERT_TRUE(p.exists);
    EXPECT_EQ(nobody->pw_uid, p.uid);
    EXPECT_EQ(nobody->pw_gid, p.gid);
    EXPECT_EQ(m.pid(), p.ppid);
    EXPECT_EQ(10, p.nice) << "priority 30 is nice 10";
    EXPECT_EQ(pid, getpgid(pid)) << "a process group of its own";
    // And as ps shows it.
    Result ps = cmd({"/bin/ps", "-o", "user=,ppid=,group=,ni=,pgid=", "-p", std::to_string(pid)});
    std::istringstream in(ps.out);
    std::string user, ppid, group, ni, pgid;
    in >> user >> ppid >> group >> ni >> pgid;
    EXPECT_EQ("nobody", user);
    EXPECT_EQ(std::to_string(m.pid()), ppid);
    EXPECT_EQ(getgrgid(nobody->pw_gid)->gr_name, group);
    EXPECT_EQ("10", ni);
    EXPECT_EQ(std::to_string(pid), pgid);
    // The standard files: the user's, never writable by others.
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/sub/out", &st));
    EXPECT_EQ(nobody->pw_uid, st.st_uid);
    EXPECT_EQ(0, st.st_mode & S_IWOTH);
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::string groups = status.substr(status.find("Groups:"));
    groups = groups.substr(0, groups.find('\n'));
    EXPECT_EQ("Groups:\t" + std::to_string(nobody->pw_gid) + " ", groups) << "none of the master's groups stays";
    std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(std::string::npos, environ.find(std::string("USER=nobody\0LOGNAME=nobody\0HOME=", 32)));

    // The active list records it: seven fields lines as written by hand from the format.
    std::string list = read_file("/var/adm/SVC/active_list");
    std::string expect = std::to_string(pid) + " 0 1 0 0 0 0 2 0 0 _\n_\n_\nsleeper _\n300\n"
                         "/bin/sleep " + std::to_string(nobody->pw_uid) +
                         " 0 /dev/null /tmp/sub/out /tmp/sub/err 2 0 2 0 0 30 15 9 1 20 naps\n";
    ASSERT_EQ(0u, list.find("V01 ")) << list;
    EXPECT_EQ(expect, list.substr(list.find('\n') + 1));
    EXPECT_TRUE(listed_active("sleeper"));
    r = cmd({"svcls", "-g", "naps"});
    EXPECT_NE(std::string::npos, r.out.find(" sleeper          naps             " + std::to_string(pid)))
        << r.out;

    // Started twice: refused, and nothing more runs.
    r = cmd({"svcup", "-s", "sleeper"});
    EXPECT_NE(std::string::npos, r.out.find("0513-029 The sleeper Subsystem is already active.")) << r.out;
    EXPECT_EQ(pid, listed_pid("sleeper"));

    // A normal stop of a signal subsystem is its stop signal.
    r = cmd({"svcdown", "-s", "sleeper"});
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The sleeper Subsystem was requested to stop.")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_TRUE(eventually([&] { return !listed_active("sleeper"); }));
    EXPECT_EQ(std::string::npos, read_file("/var/adm/SVC/active_list").find("sleeper"));
    EXPECT_NE(std::string::npos, read_file(trace_file()).find("AUDIT SVC_Stop: sleeper Result=0"));
}

TEST_F(StartStop, ForcedAndCancelStops)
{
    Master m;
    // It ignores SIGTERM, its normal stop signal: a forced stop (SIGKILL) ends it; after a
    // normal stop only a cancel does, once the wait time is over.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "stubborn", "-p", "/bin/sh", "-a", "-c 'trap \"\" TERM; exec sleep 300'",
                      "-u", "root", "-o", "/dev/null", "-e", "/dev/null", "-i", "/dev/null", "-S", "-n", "15", "-f",
                      "9", "-w", "2"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "stubborn"}).status);
    pid_t pid = listed_pid("stubborn");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, cmd({"svcdown", "-f", "-s", "stubborn"}).status);
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_TRUE(eventually([&] { return !listed_active("stubborn"); }));

    ASSERT_EQ(0, cmd({"svcup", "-s", "stubborn"}).status);
    pid = listed_pid("stubborn");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, cmd({"svcdown", "-s", "stubborn"}).status);
    usleep(300000);
    EXPECT_TRUE(proc(pid).exists) << "SIGTERM is ignored";
    Result r = cmd({"svcls", "-s", "stubborn"});
    EXPECT_NE(std::string::npos, r.out.find("stopping")) << r.out;
    for (const char *how : {"-s", "-f"}) {
        std::vector<std::string> argv = {"svcdown", "-s", "stubborn"};
        if (std::string(how) == "-f")
            argv.insert(argv.begin() + 1, "-f");
        r = cmd(argv);
        EXPECT_NE(std::string::npos, r.out.find("0513-006 The Subsystem, stubborn, is currently stopping")) << r.out;
    }
    const auto t0 = std::chrono::steady_clock::now();
    r = cmd({"svcdown", "-c", "-s", "stubborn"});
    EXPECT_EQ(0, r.status) << r.out;
    usleep(1200000);
    EXPECT_TRUE(proc(pid).exists) << "the kill waits for the wait time";
    r = cmd({"svcls", "-s", "stubborn"});
    EXPECT_NE(std::string::npos, r.out.find("warned to stop")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }, 4000));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.5);
    EXPECT_TRUE(eventually([&] { return !listed_active("stubborn"); }));
}

TEST_F(StartStop, SocketSubsystemStopsOnItsRequest)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "fx", "-p", "/usr/bin/python3", "-a", kFixture + " /tmp/fx.log", "-u", "root",
                      "-K", "-i", "/dev/null", "-o", "/tmp/fx.out", "-e", "/tmp/fx.err"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "fx"}).status);
    const pid_t pid = listed_pid("fx");
    ASSERT_GT(pid, 0);
    Result r = cmd({"svcdown", "-s", "fx"});
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The fx Subsystem was requested to stop.")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_NE(std::string::npos, read_file("/tmp/fx.log").find("action=1 parm1=0 parm2=0 name=fx"))
        << read_file("/tmp/fx.err");
    EXPECT_TRUE(eventually([&] { return !listed_active("fx"); }));
}

TEST_F(StartStop, SetUpFailuresReachTheRequester)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "noout", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-o",
                      "/tmp/no/such/dir/out", "-i", "/dev/null"})
                     .status);
    Result r = cmd({"svcup", "-s", "noout"});
    EXPECT_NE(std::string::npos, r.out.find("0513-047 The noout Subsystem could not be started.")) << r.out;
    EXPECT_EQ(0, listed_pid("noout"));
    // A symbolic link as standard output is not followed.
    symlink("/tmp/target", "/tmp/link.out");
    ASSERT_EQ(0, cmd({"svcadd", "-s", "linked", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-o",
                      "/tmp/link.out", "-i", "/dev/null"})
                     .status);
    r = cmd({"svcup", "-s", "linked"});
    EXPECT_NE(std::string::npos, r.out.find("0513-047 The linked Subsystem could not be started.")) << r.out;
    struct stat st;
    EXPECT_NE(0, lstat("/tmp/target", &st));
    EXPECT_EQ(std::string::npos, read_file("/var/adm/SVC/active_list").find("noout"));
}

TEST_F(StartStop, EnvironmentWordsOnlyFromRoot)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "envy", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-q"})
                     .status);
    Result r = cmd({"svcup", "-s", "envy", "-e", "GREETING=hello 'TWO=a b'"});
    ASSERT_EQ(0, r.status) << r.out;
    pid_t pid = listed_pid("envy");
    std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(0u, environ.find(std::string("GREETING=hello\0TWO=a b\0USER=nobody", 35))) << environ;

    // The same from a requester of the system group that is not root: refused.
    pid_t child = fork();
    if (child == 0) {
        if (setgid(0) != 0 || setuid(getpwnam("nobody")->pw_uid) != 0)
            _exit(3);
        _exit(svcstrt(nullptr, "envy", "LD_PRELOAD=/tmp/x.so", "", 0, 0) == -9135 ? 0 : 1);
    }
    int st;
    waitpid(child, &st, 0);
    EXPECT_EQ(0, WEXITSTATUS(st));
}

} // namespace

namespace {

using namespace mtest;

TEST(WithoutActiveList, NoFilesReadWrittenOrRemoved)
{
    prepare();
    mkdir("/var/adm/SVC", 0770);
    svctest::write_file("/var/adm/SVC/keep", "an earlier master's\n");
    {
        Master m({"-B"});
        ASSERT_EQ(0, cmd({"svcadd", "-s", "plain", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-i", "/dev/null",
                          "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                         .status);
        ASSERT_EQ(0, cmd({"svcup", "-s", "plain"}).status);
        EXPECT_GT(listed_pid("plain"), 0);
        struct stat st;
        EXPECT_NE(0, lstat("/var/adm/SVC/active_list", &st));
        EXPECT_EQ(0, m.stop());
    }
    EXPECT_EQ("an earlier master's\n", read_file("/var/adm/SVC/keep"));
}

} // namespace
