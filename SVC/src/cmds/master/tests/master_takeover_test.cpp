// Takeover: a master killed outright and started again keeps the subsystems that still
// run (same pid, start time and user), drops what does not match, and its watch daemon
// reports an adopted subsystem's end within its poll interval. The watch daemon also on
// its own, beside a stand-in master socket.
#include "master_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <sstream>

namespace {

using namespace mtest;

class Takeover : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override
    {
        svctest::clear_store();
        // A master that ended took its directories along.
        mkdir("/var/adm/SVC", 0770);
        mkdir("/dev/.SVC-unix", 0770);
    }
};

pid_t watchd_pid()
{
    for (int pid = 2; pid < 1 << 16; ++pid) {
        Proc p = proc(pid);
        if (p.exists && p.comm == "svcwatchd")
            return pid;
    }
    return 0;
}

// The wall-clock time this PID namespace started (its process 1) plus ms: the "boot" of a
// restarted master, before which a list is too old to take over.
struct timespec after_start(long ms)
{
    const std::string stat = read_file("/proc/1/stat");
    std::istringstream f(stat.substr(stat.rfind(')') + 1));
    std::string w;
    unsigned long long ticks = 0;
    for (int field = 3; field <= 22 && f >> w; ++field)
        if (field == 22)
            ticks = std::stoull(w);
    struct timespec now, up;
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &up);
    constexpr int64_t kSecond = 1000000000;
    const int64_t started = int64_t{now.tv_sec} * kSecond + now.tv_nsec - (int64_t{up.tv_sec} * kSecond + up.tv_nsec) +
                            static_cast<int64_t>(ticks) * (kSecond / sysconf(_SC_CLK_TCK)) + int64_t{ms} * 1000000;
    return {static_cast<time_t>(started / kSecond), static_cast<long>(started % kSecond)};
}

TEST_F(Takeover, KeepsWhatStillRuns)
{
    auto m = std::make_unique<Master>();
    ASSERT_EQ(0, cmd({"svcadd", "-s", "keeper", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "keeper"}).status);
    const pid_t pid = listed_pid("keeper");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(128 + SIGKILL, m->stop(true));
    m.reset();
    ASSERT_TRUE(eventually([&] { return proc(pid).ppid == 1; })) << "orphaned";

    // Beside it in the active list: an entry whose process runs with another start
    // time, and one of an old list with no start time.
    std::string list = read_file("/var/adm/SVC/active_list");
    pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string entry = list.substr(list.find('\n') + 1);
    std::string forged = "V01 1\n" + std::to_string(other) + entry.substr(entry.find(' '));
    std::string oldstyle = std::to_string(other) + entry.substr(entry.find(' '));
    svctest::write_file("/var/adm/SVC/active_list", list + forged + oldstyle);
    // Written, as far as its time says, just after the start: a master that compared whole
    // seconds took such a list for one from before the boot now and then.
    const struct timespec written[2] = {after_start(50), after_start(50)};
    ASSERT_EQ(0, utimensat(AT_FDCWD, "/var/adm/SVC/active_list", written, 0));

    Master again;
    EXPECT_EQ(pid, listed_pid("keeper"));
    EXPECT_TRUE(listed_active("keeper"));
    std::string now = read_file("/var/adm/SVC/active_list");
    EXPECT_EQ(std::string::npos, now.find("\n" + std::to_string(other) + " ")) << now;
    EXPECT_NE(std::string::npos, read_file("/var/adm/SVC/watch_list").find(std::to_string(pid) + " keeper\n"));
    const pid_t w = watchd_pid();
    ASSERT_GT(w, 0) << "a watch daemon for the adopted instance";
    EXPECT_EQ(again.pid(), proc(w).ppid);

    // Its end reaches the master through the watch daemon's notice (the master is not its
    // parent and gets no SIGCHLD for it): the trace holds the daemon's line for the pid
    // (written just after its notice went) and the master's.
    unlink(trace_file().c_str());
    kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([] { return !listed_active("keeper"); }, 30000));
    const std::string ended = "keeper (pid " + std::to_string(pid) + ") ended";
    const auto traced = [&](const std::string &line) {
        return read_file(trace_file()).find(line) != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return traced("[svcwatchd]: " + ended + "\n"); })) << read_file(trace_file());
    EXPECT_TRUE(traced("[svcmaster]: " + ended + ", wait status")) << read_file(trace_file());
    // Nothing left to watch: the watch daemon ends.
    EXPECT_TRUE(eventually([&] { return !proc(w).exists; }, 30000));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// A definition stored before the definition check refused blanks: its instance runs,
// but its entry in the active list cannot be read back. A restarted master skips that
// one entry, says so, and takes over the one after it.
TEST_F(Takeover, AnEntryThatCannotBeReadCostsOnlyItself)
{
    SVCsubsys old;
    defssys(&old);
    strcpy(old.subsysname, "first");
    strcpy(old.path, "/bin/sleep");
    strcpy(old.cmdargs, "300");
    strcpy(old.standin, "/dev/null");
    strcpy(old.standout, "/tmp/first out");
    strcpy(old.standerr, "/dev/null");
    old.contact = 2;
    old.signorm = 15;
    old.sigforce = 9;
    add_object(&SVCsubsys_CLASS, old);
    ASSERT_EQ(0, cmd({"svcadd", "-s", "second", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    auto m = std::make_unique<Master>();
    ASSERT_EQ(0, cmd({"svcup", "-s", "first"}).status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "second"}).status);
    const pid_t first = listed_pid("first"), second = listed_pid("second");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const std::string list = read_file("/var/adm/SVC/active_list");
    ASSERT_LT(list.find("first"), list.find("second")) << "the entry that cannot be read comes first";
    EXPECT_EQ(128 + SIGKILL, m->stop(true));
    m.reset();
    ASSERT_TRUE(eventually([&] { return proc(second).ppid == 1; })) << "orphaned";

    unlink(trace_file().c_str());
    Master again;
    EXPECT_EQ(second, listed_pid("second"));
    EXPECT_TRUE(listed_active("second"));
    EXPECT_EQ(0, listed_pid("first")) << "not taken over";
    EXPECT_NE(std::string::npos,
              read_file(trace_file()).find("active_list: the entry of process " + std::to_string(first) +
                                           " cannot be read"))
        << read_file(trace_file());
    EXPECT_NE(std::string::npos, read_file("/var/adm/SVC/watch_list").find(std::to_string(second) + " second\n"));
    kill(first, SIGKILL);
    EXPECT_EQ(0, cmd({"svcdown", "-s", "second"}).status);
    EXPECT_TRUE(eventually([&] { return !proc(second).exists; }, 60000));
    unlink("/tmp/first out");
}

TEST_F(Takeover, ListsFromBeforeTheBootAreRemovedUnread)
{
    std::string entry = "V01 1\n1 0 1 0 0 0 0 2 0 0 _\n_\n_\nghost _\n_\n/bin/sleep 0 0 /dev/null /dev/null "
                        "/dev/null 2 0 2 0 0 20 15 9 1 20 _\n";
    svctest::write_file("/var/adm/SVC/active_list", entry);
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, utimes("/var/adm/SVC/active_list", old));
    Master m;
    EXPECT_EQ("", read_file("/var/adm/SVC/active_list"));
    EXPECT_EQ(0, watchd_pid());
}

// The watch daemon with this test as its master: notices arrive on /dev/SVC.
TEST_F(Takeover, WatchDaemonReportsEachEnd)
{
    unlink("/dev/SVC");
    svc_sockaddr me = {};
    svcafunixsockaddr(&me.un, 0);
    int fd = svc_setup_socket(&me, SOCK_DGRAM, 45000, 8192);
    ASSERT_GE(fd, 0);
    auto run_watchd = [] {
        pid_t p = fork();
        if (p == 0) {
            execl("/sbin/svcwatchd", "/sbin/svcwatchd", static_cast<char *>(nullptr));
            _exit(127);
        }
        return p;
    };
    auto exit_of = [](pid_t p, int ms) {
        int st;
        for (int w = 0; w < ms; w += 10, usleep(10000))
            if (waitpid(p, &st, WNOHANG) == p)
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        return -1;
    };
    // Only the first line: it ends at once.
    svctest::write_file("/var/adm/SVC/watch_list", "0 1 /dev/SVC\n");
    EXPECT_EQ(0, exit_of(run_watchd(), 60000));

    pid_t a = fork();
    if (a == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        _exit(127);
    }
    pid_t b = fork();
    if (b == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        _exit(127);
    }
    svctest::write_file("/var/adm/SVC/watch_list",
                        "0 1 /dev/SVC\n" + std::to_string(a) + " one\n" + std::to_string(b) + " two\n");
    pid_t w = run_watchd();
    usleep(300000);
    kill(a, SIGKILL);
    waitpid(a, nullptr, 0);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 60000));
    hvn h = {};
    svc_sockaddr from = {};
    socklen_t fl = sizeof from;
    ASSERT_EQ(static_cast<ssize_t>(sizeof h), recvfrom(fd, &h, sizeof h, 0, &from.sa, &fl));
    EXPECT_EQ(CHILD_DIED, h.demnreq.action);
    EXPECT_EQ(1, h.demnreq.dversion);
    EXPECT_EQ(a, h.svrpid);
    EXPECT_EQ(0, h.stat);
    EXPECT_STREQ(SVC_WATCHD_PATH, from.un.sun_path);
    // The last one: its notice, and the daemon ends.
    kill(b, SIGKILL);
    waitpid(b, nullptr, 0);
    ASSERT_EQ(1, poll(&p, 1, 60000));
    ASSERT_EQ(static_cast<ssize_t>(sizeof h), recv(fd, &h, sizeof h, 0));
    EXPECT_EQ(b, h.svrpid);
    EXPECT_EQ(0, exit_of(w, 60000));
    struct stat st;
    EXPECT_NE(0, lstat(SVC_WATCHD_PATH, &st)) << "its socket file goes with it";
    close(fd);
    unlink("/dev/SVC");
}

} // namespace
