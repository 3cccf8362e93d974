// The resource controller driver under the real controller master: gscl_svcdrv defined
// with svcadd and started with svcup, reached through the installed commands. Each way
// a stop comes (the master's normal and forced stop, SIGTERM while idle and while the
// main thread holds the stop lock) must leave its code and message; a second instance
// on the same lock path must fail with the start-up library's error plus 1000 and name
// the lock's key, which the system's own ftok gives.
#include "dae_test_util.h"
#include "master_test_util.h"

#include <gtest/gtest.h>
#include <svcctl.h>
#include <sys/ipc.h>

namespace {

using daetest::TempDir;

const char kDriver[] = "/usr/lib/zt-test/gscl_svcdrv";

bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : mtest::lines(text))
        if (l == line)
            return true;
    return false;
}

// Waits (a guard against hangs, not a timing check) until the report has the line.
bool wait_line(const std::string &report, const std::string &line, int seconds = 20)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (has_line(daetest::read_file(report), line))
            return true;
        daetest::sleep_ms(10);
    }
    return false;
}

// The fields of the report's init line.
struct Init {
    int rc = -1, pid = -1, fd = -1;
    unsigned key = 0;
    std::string detail;
};

Init init_of(const std::string &report)
{
    Init in;
    for (const std::string &l : mtest::lines(daetest::read_file(report))) {
        char detail[200] = "";
        if (sscanf(l.c_str(), "init %d pid %d fd %d key 0x%x detail %199s", &in.rc, &in.pid, &in.fd, &in.key,
                   detail) >= 4) {
            in.detail = detail;
            break;
        }
    }
    return in;
}

class DriverUnderMaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        mtest::prepare();
        master_ = mtest::start_master_as_init();
        ASSERT_GT(master_, 0) << "the master did not start";
        daetest::write_file(lock_, "");
    }
    void TearDown() override
    {
        if (master_ > 0) {
            kill(master_, SIGTERM);
            EXPECT_TRUE(daetest::wait_gone(master_, 60));
        }
    }
    // Defines and starts the driver daemon as subsystem name; its report's path, with
    // the init line there.
    std::string start(const std::string &name, const std::string &args = "")
    {
        const std::string report = dir_ / (name + ".report");
        EXPECT_EQ(mtest::cmd({"svcadd", "-s", name, "-p", kDriver, "-u", "0", "-K", "-i", "/dev/null", "-o",
                              dir_ / (name + ".out"), "-e", dir_ / (name + ".err"), "-a", "-r " + report + " " + args})
                      .status,
                  0);
        EXPECT_EQ(mtest::cmd({"svcup", "-s", name}).status, 0);
        EXPECT_TRUE(mtest::eventually([&] { return init_of(report).rc != -1; }, 20000))
            << daetest::read_file(dir_ / (name + ".err"));
        return report;
    }
    TempDir dir_;
    const std::string lock_ = dir_ / "lock";
    pid_t master_ = -1;
};

// Each row ends a started daemon one way and says what it must leave. A SIGTERM while
// the main thread holds the stop lock would deadlock a handler that took the lock
// itself (the holder cannot go on while the handler waits on its thread): the read
// hold shows that; the write hold that a writer interrupted in its own lock is safe.
TEST_F(DriverUnderMaster, EachStopLeavesItsCodeAndMessage)
{
    struct Row {
        const char *name;
        const char *args;
        std::vector<std::string> stop; // a command, or none: SIGTERM
        const char *hold;              // request data that holds the stop lock first
        const char *handler;           // the line of the virtual handler that ran
        const char *last;              // the report's last line
    };
    const Row rows[] = {
        {"gsdrv", "", {"svcdown", "-s", "gsdrv"}, nullptr, "stopNormal", "stop -1 stopNormal"},
        {"gsdrvf", "", {"svcdown", "-f", "-s", "gsdrvf"}, nullptr, "stopForced", "stop -2 stopForced"},
        // A handler's own code stands: the stub adds nothing after it.
        {"gsdrv7", "-7", {"svcdown", "-f", "-s", "gsdrv7"}, nullptr, "stopForced", "stop 7 forced by the handler"},
        {"gsdrvt", "", {}, nullptr, "stopCancel 15", "stop -3 stopCancel"},
        {"gsdrvr", "", {}, "hold-read", "stopCancel 15", "stop -3 stopCancel"},
        {"gsdrvw", "", {}, "hold-write", "stopCancel 15", "stop -3 stopCancel"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string report = start(row.name, row.args);
        const Init in = init_of(report);
        ASSERT_EQ(0, in.rc) << in.detail;
        EXPECT_GE(in.fd, 3) << "the master's socket, moved off descriptor 0";

        // A request reaches the handler with its data, and the command succeeds.
        mtest::Result hi = mtest::cmd({"svcreq256", "-s", row.name, "-a", "hi"});
        EXPECT_EQ(0, hi.status) << hi.out << hi.err;
        EXPECT_EQ("otherReq 256 0 0 hi\n", hi.out);
        EXPECT_TRUE(has_line(daetest::read_file(report), "otherReq 256 0 0 3 hi")) << daetest::read_file(report);

        pid_t holder = -1;
        if (row.hold) {
            // The request's command waits for the answer, which comes after the hold.
            fflush(nullptr);
            holder = fork();
            if (holder == 0)
                _exit(mtest::cmd({"svcreq256", "-s", row.name, "-a", row.hold}).status);
            ASSERT_TRUE(wait_line(report, std::string("holding ") + (row.hold + 5))) << daetest::read_file(report);
        }
        if (row.stop.empty())
            ASSERT_EQ(0, kill(in.pid, SIGTERM));
        else
            EXPECT_EQ(0, mtest::cmd(row.stop).status);
        EXPECT_TRUE(wait_line(report, row.last)) << "no stop, or a deadlock:\n" << daetest::read_file(report);
        EXPECT_TRUE(daetest::wait_gone(in.pid));
        const std::vector<std::string> got = mtest::lines(daetest::read_file(report));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(row.last, got.back());
        EXPECT_TRUE(has_line(daetest::read_file(report), row.handler)) << daetest::read_file(report);
        if (holder > 0) {
            int st = 0;
            ASSERT_EQ(holder, waitpid(holder, &st, 0));
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the held request's answer, status " << st;
            EXPECT_TRUE(has_line(daetest::read_file(report), "released"));
        }
    }
}

// The exclusive lock: the first instance runs; the second, on the same path and id,
// fails with 1000 plus the start-up library's "another process holds the lock" (17),
// its detail and the lock's key, while the first goes on serving.
TEST_F(DriverUnderMaster, ASecondInstanceOnTheLockFails)
{
    const std::string args = "-x " + lock_ + " -i 7";
    const std::string first = start("gsdrv", args);
    const Init one = init_of(first);
    ASSERT_EQ(0, one.rc) << one.detail;
    EXPECT_EQ(0xffffffffu, one.key) << "the key is derived only after a failed start";

    const std::string second = start("gsdrv2", args);
    const Init two = init_of(second);
    EXPECT_EQ(1017, two.rc);
    EXPECT_EQ("DAE_EM_EXCLBUSY", two.detail);
    EXPECT_EQ(static_cast<unsigned>(ftok(lock_.c_str(), 7)), two.key);
    EXPECT_EQ(-1, two.fd);
    EXPECT_TRUE(daetest::wait_gone(two.pid));

    mtest::Result hi = mtest::cmd({"svcreq256", "-s", "gsdrv", "-a", "hi"});
    EXPECT_EQ(0, hi.status) << hi.out << hi.err;
    EXPECT_EQ(0, mtest::cmd({"svcdown", "-s", "gsdrv"}).status);
    EXPECT_TRUE(wait_line(first, "stop -1 stopNormal")) << daetest::read_file(first);
}

} // namespace
