// The fixture daemon under the real controller master on a harnessed host: defined and
// started with the controller's commands, it answers a trace-detail request (1001) by
// changing its levels, with the records traceview shows; a normal stop ends it with exit
// code 0; with DAE_DEBUG=stop it waits for SIGCONT before it joins the controller.
#include "master_test_util.h"

#include <svcctl.h>

#include <filesystem>

namespace {

using namespace mtest;

const std::string kDaemon = "/usr/lib/zt-test/kit_fixture_daemon";
const std::string kTop = "/tmp/kitfx", kRun = kTop + "/run", kLog = kTop + "/log";

// One request with data to the subsystem through the master, as the request commands
// send it: its result (0, or the controller's error code) and the final reply's text.
int request(int action, const std::string &data, std::string *message = nullptr)
{
    std::string body(sizeof(subreq), '\0');
    subreq *sr = reinterpret_cast<subreq *>(body.data());
    sr->object = SVC_SUBSYS_OBJ;
    sr->action = static_cast<short>(action);
    std::strncpy(sr->objname, "kitfx", sizeof sr->objname - 1);
    body += data;
    body += '\0';
    svcrep reply;
    int type = NEWREQUEST, r;
    do {
        std::memset(&reply, 0, sizeof reply);
        short replen = sizeof reply;
        r = svcsrqt("", "kitfx", 0, static_cast<short>(body.size()), body.data(), &replen,
                    reinterpret_cast<char *>(&reply), 0, &type);
    } while (r == 0 && type == STATUS_CONTINUED);
    if (message)
        *message = std::string(reply.svrreply.rtnmsg, strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
    return r;
}

// The master as the system starts it, which the start-up library checks before it
// treats a parent as the master: a child of process 1 that leads its own session and
// process group, without a terminal. (A master that is the test's own child counts as
// any other parent, and its subsystems detach.)
class InitsMaster {
public:
    InitsMaster()
    {
        int p[2];
        EXPECT_EQ(0, pipe(p));
        pid_t middle = fork();
        if (middle == 0) {
            if (fork() == 0) {
                setsid();
                pid_t me = getpid();
                (void)!write(p[1], &me, sizeof me);
                close(p[0]);
                close(p[1]);
                setenv("SVC_TRACE_FILE", trace_file().c_str(), 1);
                execl("/sbin/svcmaster", "/sbin/svcmaster", static_cast<char *>(nullptr));
                _exit(127);
            }
            _exit(0);
        }
        close(p[1]);
        int st;
        waitpid(middle, &st, 0);
        EXPECT_EQ(static_cast<ssize_t>(sizeof pid_), read(p[0], &pid_, sizeof pid_));
        close(p[0]);
        EXPECT_TRUE(eventually([] { return is_active_svcmaster() == 1; })) << "the master is ready";
    }
    ~InitsMaster()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            eventually([&] { return !proc(pid_).exists; });
        }
    }
    InitsMaster(const InitsMaster &) = delete;
    InitsMaster &operator=(const InitsMaster &) = delete;

private:
    pid_t pid_ = -1;
};

// traceview's report of the daemon's trace file.
std::string traceReport()
{
    return cmd({"traceview", kLog + "/trace"}).out;
}

// The records of "_SDK" in a report, each from its component on (time and thread cut).
std::vector<std::string> sdkLines(const std::string &report)
{
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (size_t at = line.find(" _SDK "); at != std::string::npos)
            out.push_back(line.substr(at + 1));
    return out;
}

class UnderMaster : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override
    {
        svctest::clear_store();
        std::filesystem::remove_all(kTop);
        std::filesystem::create_directories(kRun);
        std::filesystem::create_directories(kLog);
        ASSERT_EQ(0, cmd({"svcadd", "-s", "kitfx", "-p", kDaemon, "-a", kRun + " " + kLog, "-u", "root",
                          "-K", "-i", "/dev/null", "-o", kTop + "/out", "-e", kTop + "/err"})
                         .status);
    }
    // Waits until the daemon has left init (its trace file exists) and returns its pid.
    pid_t started()
    {
        pid_t pid = 0;
        EXPECT_TRUE(eventually([&] { return (pid = listed_pid("kitfx")) > 0; }));
        EXPECT_TRUE(eventually([] { return std::filesystem::exists(kLog + "/trace"); }))
            << read_file(kTop + "/err");
        return pid;
    }
    // A normal stop: the process ends and reports exit code 0.
    void stopNormally(pid_t pid)
    {
        Result r = cmd({"svcdown", "-s", "kitfx"});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
        EXPECT_EQ("0\n", read_file(kLog + "/exit"));
        const std::string ended = "kitfx (pid " + std::to_string(pid) + ") ended, wait status 0";
        EXPECT_TRUE(eventually([&] { return read_file(trace_file()).find(ended) != std::string::npos; }))
            << "the master saw exit status 0";
    }
};

TEST_F(UnderMaster, TraceDetailChangesTheLevelsAndAStopEndsWithZero)
{
    InitsMaster m;
    ASSERT_EQ(0, cmd({"svcup", "-s", "kitfx"}).status);
    pid_t pid = started();
    ASSERT_GT(pid, 0);

    // At the normal levels ("_SDK:Info=1") a refresh leaves record 15; 1001 records its
    // code (17) and data (18), then sets the levels from the data: all off, so the next
    // refresh and the next 1001 leave nothing, until that one's data ("_SDK:Info=1")
    // takes effect and the request 300 is recorded again.
    std::string msg;
    ASSERT_EQ(0, request(5, ""));
    ASSERT_EQ(0, request(1001, "*:*=0", &msg)) << msg;
    ASSERT_EQ(0, request(5, ""));
    ASSERT_EQ(0, request(1001, "_SDK:Info=1"));
    EXPECT_EQ(0, request(300, "anything")) << "an unrecognised request succeeds";
    EXPECT_EQ(sdkLines(traceReport()),
              (std::vector<std::string>{"_SDK id=0x00000007", "_SDK id=0x0000000f",
                                        "_SDK id=0x00000011 [0]=0x000003e9",
                                        "_SDK id=0x00000012 *:*=0",
                                        "_SDK id=0x00000011 [0]=0x0000012c"}));
    stopNormally(pid);
}

TEST_F(UnderMaster, DaeDebugStopWaitsForSigcont)
{
    InitsMaster m;
    ASSERT_EQ(0, cmd({"svcup", "-s", "kitfx", "-e", "DAE_DEBUG=stop"}).status);
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = listed_pid("kitfx")) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(kLog + "/trace")) << "still waiting in its constructor";
    EXPECT_TRUE(proc(pid).exists);
    kill(pid, SIGCONT);
    EXPECT_EQ(started(), pid);
    stopNormally(pid);
}

} // namespace
