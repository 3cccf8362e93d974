// Child death: a respawning subsystem is restarted exactly as often as its window
// allows, with the log lines of each restart and of the limit; notify methods run with
// the subsystem's and group's names; a requested stop is neither respawned nor notified.
#include "master_test_util.h"

namespace {

using namespace mtest;

class Respawn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override
    {
        svctest::clear_store();
        unlink("/tmp/notified");
    }
    static void notify_on(const char *name)
    {
        SVCnotify n = {};
        strcpy(n.notifyname, name);
        strcpy(n.notifymethod, "echo >>/tmp/notified");
        add_object(&SVCnotify_CLASS, n);
    }
    // The pids the subsystem has had, from the trace's start audits.
    static int starts(const std::string &name)
    {
        std::string t = read_file(trace_file());
        int n = 0;
        for (size_t at = 0; (at = t.find("AUDIT SVC_Start: " + name + " Result=0", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

TEST_F(Respawn, WithinTheWindowTwiceThenTheLimit)
{
    ZtLogListener log;
    Master m;
    // It runs half a second and fails; its window is 20 seconds.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "flaky", "-p", "/bin/sh", "-a", "-c 'sleep 0.5; exit 3'", "-u", "root", "-R",
                      "-G", "team", "-i", "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-w", "20"})
                     .status);
    notify_on("flaky");
    ASSERT_EQ(0, cmd({"svcup", "-s", "flaky"}).status);
    ASSERT_TRUE(eventually([] { return read_file("/tmp/notified") != ""; }, 60000));
    EXPECT_EQ("flaky team\n", read_file("/tmp/notified"));
    usleep(1500000);
    EXPECT_FALSE(listed_active("flaky"));
    auto lines = log.drain();
    EXPECT_EQ(2, count_lines(lines, "0513-035 The flaky Subsystem ended abnormally. SVC will try and restart it."));
    EXPECT_EQ(1, count_lines(lines, "0513-020 The flaky Subsystem did not end normally."));
    EXPECT_EQ(0, count_lines(lines, "0513-017"));
    EXPECT_EQ(1, starts("flaky")) << "respawns are no new starts";
    std::string t = read_file(trace_file());
    size_t ended = 0;
    for (size_t at = 0; (at = t.find("flaky (pid ", at)) != std::string::npos; ++at)
        ++ended;
    EXPECT_EQ(3u, ended) << "the start and two respawns ended";
}

// What a process of the subsystem was given: its identity, groups, environment and the
// signals it starts with ignored or blocked (none: the master's own are not passed on).
std::string setup_of(pid_t pid)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::string facts;
    for (const char *key : {"Uid:", "Gid:", "Groups:", "SigBlk:", "SigIgn:"}) {
        size_t at = status.find(std::string("\n") + key);
        if (at != std::string::npos)
            facts += status.substr(at + 1, status.find('\n', at + 1) - at);
    }
    return facts + read_file("/proc/" + std::to_string(pid) + "/environ");
}

// A respawned instance is set up as its first start was, from what the master kept.
TEST_F(Respawn, RespawnedAsItWasStarted)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "again", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-R", "-i",
                      "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9", "-w", "1"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "again", "-e", "MODE=first"}).status);
    const pid_t first = listed_pid("again");
    ASSERT_GT(first, 0);
    const std::string expected = setup_of(first);
    EXPECT_NE(std::string::npos, expected.find("SigIgn:\t0000000000000000\n")) << expected;
    EXPECT_NE(std::string::npos, expected.find("SigBlk:\t0000000000000000\n")) << expected;
    EXPECT_NE(std::string::npos, expected.find(std::string("MODE=first\0USER=nobody", 22))) << expected;
    kill(first, SIGKILL);
    pid_t second = 0;
    ASSERT_TRUE(eventually([&] { return (second = listed_pid("again")) > 0 && second != first; }));
    EXPECT_EQ(expected, setup_of(second));
    EXPECT_EQ(0, cmd({"svcdown", "-f", "-s", "again"}).status);
}

TEST_F(Respawn, AWindowThatClosesRespawnsAgain)
{
    ZtLogListener log;
    Master m;
    // Window of 1 second, a run of 1.5 seconds: every end is outside the window.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "slow", "-p", "/bin/sh", "-a", "-c 'sleep 1.5; exit 1'", "-u", "root", "-R",
                      "-i", "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-w", "1"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "slow"}).status);
    usleep(5000000);
    EXPECT_TRUE(listed_active("slow")) << "still respawned after three ends";
    auto lines = log.drain();
    EXPECT_EQ(0, count_lines(lines, "0513-020"));
    EXPECT_EQ(0, cmd({"svcdown", "-c", "-s", "slow"}).status);
}

TEST_F(Respawn, OnceStopsAndNotifies)
{
    ZtLogListener log;
    Master m;
    // A start-once subsystem that ends well: no log line, but its group's notify method.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "oneshot", "-p", "/bin/true", "-u", "root", "-G", "batch", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null"})
                     .status);
    notify_on("batch");
    ASSERT_EQ(0, cmd({"svcup", "-s", "oneshot"}).status);
    ASSERT_TRUE(eventually([] { return read_file("/tmp/notified") != ""; }));
    EXPECT_EQ("oneshot batch\n", read_file("/tmp/notified"));
    EXPECT_EQ(0, count_lines(log.drain(), "0513-0"));

    // A respawning subsystem stopped on request: gone, not respawned, not notified.
    unlink("/tmp/notified");
    ASSERT_EQ(0, cmd({"svcadd", "-s", "daemon", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-R", "-G", "batch",
                      "-i", "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "daemon"}).status);
    pid_t pid = listed_pid("daemon");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, cmd({"svcdown", "-s", "daemon"}).status);
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists && !listed_active("daemon"); }));
    usleep(300000);
    EXPECT_EQ("", read_file("/tmp/notified"));
    EXPECT_EQ(0, count_lines(log.drain(), "0513-035"));

    // A death notice for a pid the master does not know changes nothing.
    ASSERT_EQ(0, cmd({"svcup", "-s", "daemon"}).status);
    pid = listed_pid("daemon");
    Client c;
    hvn h = {header(CHILD_DIED), 1, 0};
    c.send(&h, sizeof h);
    EXPECT_EQ(-9032, short_at(c.recv(), 0));
    EXPECT_EQ(pid, listed_pid("daemon"));
}

} // namespace
