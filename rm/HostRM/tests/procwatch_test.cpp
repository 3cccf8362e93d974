// The process watch table over real children of the test: live ones, killed ones reaped
// and left unreaped (zombies), a pid that does not exist, the growth of the table and the
// slot order of the reaps.
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "procwatch.h"

using namespace hostrm;

namespace {

// A child that waits for its end.
pid_t spawnChild()
{
    pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

// Kills the child; reaped: gone from /proc, else left a zombie (waitid WNOWAIT returns
// once it is one, without reaping it).
void endChild(pid_t pid, bool reap)
{
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    siginfo_t si{};
    ASSERT_EQ(waitid(P_PID, pid, &si, WEXITED | (reap ? 0 : WNOWAIT)), 0);
}

void reapChild(pid_t pid)
{
    waitpid(pid, nullptr, 0);
}

class ProcWatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LSVC_rmassume(10, 12), 0); }
    void TearDown() override
    {
        LSVC_rmabdicate(0);
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            reapChild(pid);
        }
    }
    pid_t child()
    {
        pid_t pid = spawnChild();
        children.push_back(pid);
        return pid;
    }
    std::vector<pid_t> children;
};

TEST_F(ProcWatch, TableHasTheSixOperationsInOrder)
{
    const SVC_ke_if *t = loadSVCke();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rmassume, &LSVC_rmassume);
    EXPECT_EQ(t->rmabdicate, &LSVC_rmabdicate);
    EXPECT_EQ(t->pollprocs, &LSVC_pollprocs);
    EXPECT_EQ(t->watchproc, &LSVC_watchproc);
    EXPECT_EQ(t->forgetproc, &LSVC_forgetproc);
    EXPECT_EQ(t->reapaproc, &LSVC_reapaproc);
    EXPECT_EQ(t->pollprocs(0, 0, 0), 0);
    // A second assume keeps the table.
    EXPECT_EQ(LSVC_watchproc(0, 4194304), 0);
    EXPECT_EQ(LSVC_rmassume(10, 12), 0);
    EXPECT_EQ(LSVC_checkproc(), 1);
}

// Watching: what each kind of pid answers, and what the next check finds.
TEST_F(ProcWatch, WatchOfEachKindOfPid)
{
    struct Case {
        const char *what;
        int watchResult;
        int watchErrno;
        int endedAtCheck;
    };
    const Case cases[] = {
        {"live child", 0, 0, 0},
        {"unreaped dead child", -1, ESRCH, 0},
        {"reaped child", 0, 0, 1},
        {"pid that never existed", 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string what = c.what;
        pid_t pid = 4194304; // above the kernel's largest pid
        if (what != "pid that never existed") {
            pid = child();
            if (what == "unreaped dead child") {
                endChild(pid, false);
            } else if (what == "reaped child") {
                endChild(pid, true);
            }
        }
        errno = 0;
        EXPECT_EQ(LSVC_watchproc(0, pid), c.watchResult);
        if (c.watchResult == -1) {
            EXPECT_EQ(errno, c.watchErrno);
        }
        EXPECT_EQ(LSVC_checkproc(), c.endedAtCheck);
        EXPECT_EQ(LSVC_reapaproc(0), c.endedAtCheck ? pid : 0);
        EXPECT_EQ(LSVC_reapaproc(0), 0);
        LSVC_forgetproc(0, pid);
    }
}

// A watched child that ends afterwards: reaped or left a zombie, the check counts it.
TEST_F(ProcWatch, WatchedChildEndingIsFoundAtTheNextCheck)
{
    for (bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "reaped" : "zombie");
        pid_t pid = child();
        ASSERT_EQ(LSVC_watchproc(0, pid), 0);
        EXPECT_EQ(LSVC_checkproc(), 0);
        EXPECT_EQ(LSVC_reapaproc(0), 0);
        endChild(pid, reap);
        EXPECT_EQ(LSVC_checkproc(), 1);
        EXPECT_EQ(LSVC_reapaproc(0), pid);
        EXPECT_EQ(LSVC_reapaproc(0), 0);
        EXPECT_EQ(LSVC_forgetproc(0, pid), -1); // the reap took it out
        if (!reap)
            reapChild(pid);
    }
}

TEST_F(ProcWatch, TableDoublesWhenFullAndKeepsItsEntries)
{
    EXPECT_EQ(itsNumWatch, 20);
    std::vector<pid_t> pids;
    for (int i = 0; i < 21; ++i)
        pids.push_back(child());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(LSVC_watchproc(0, pids[i]), 0);
    EXPECT_EQ(itsNumWatch, 20);
    ASSERT_EQ(LSVC_watchproc(0, pids[20]), 0);
    EXPECT_EQ(itsNumWatch, 40);
    // Every entry survived the copy: the ended ones come back in slot order.
    EXPECT_EQ(LSVC_checkproc(), 0);
    const int endIt[] = {0, 19, 20};
    for (int i : endIt)
        endChild(pids[i], true);
    EXPECT_EQ(LSVC_checkproc(), 3);
    for (int i : endIt)
        EXPECT_EQ(LSVC_reapaproc(0), pids[i]);
    EXPECT_EQ(LSVC_reapaproc(0), 0);
    for (int i = 1; i < 19; ++i)
        EXPECT_EQ(LSVC_forgetproc(0, pids[i]), 0) << i;
    EXPECT_EQ(LSVC_checkproc(), 0);
    EXPECT_EQ(itsNumWatch, 40); // it never shrinks
}

// Reaps come in slot order, not in the order of watching or of ending: a forgotten entry
// leaves a hole that the next watch fills.
TEST_F(ProcWatch, ReapsInSlotOrderThenZero)
{
    pid_t a = child(), b = child(), c = child(), d = child(), e = child();
    for (pid_t p : {a, b, c, d})
        ASSERT_EQ(LSVC_watchproc(0, p), 0);
    ASSERT_EQ(LSVC_forgetproc(0, a), 0);
    ASSERT_EQ(LSVC_watchproc(0, e), 0); // slot 0
    endChild(d, true);
    endChild(b, false);
    endChild(e, true);
    EXPECT_EQ(LSVC_checkproc(), 3);
    EXPECT_EQ(LSVC_reapaproc(0), e);
    EXPECT_EQ(LSVC_reapaproc(0), b);
    EXPECT_EQ(LSVC_reapaproc(0), d);
    EXPECT_EQ(LSVC_reapaproc(0), 0);
    // c is still watched and alive.
    EXPECT_EQ(LSVC_checkproc(), 0);
    EXPECT_EQ(LSVC_forgetproc(0, c), 0);
}

TEST_F(ProcWatch, ForgetAndWatchingTwice)
{
    pid_t a = child();
    EXPECT_EQ(LSVC_forgetproc(0, a), -1); // not watched: nothing changes
    ASSERT_EQ(LSVC_watchproc(0, a), 0);
    ASSERT_EQ(LSVC_watchproc(0, a), 0); // a second entry
    EXPECT_EQ(LSVC_forgetproc(0, 4194304), -1);
    endChild(a, true);
    EXPECT_EQ(LSVC_checkproc(), 2);
    EXPECT_EQ(LSVC_forgetproc(0, a), 0); // the first entry
    EXPECT_EQ(LSVC_reapaproc(0), a);     // the second
    EXPECT_EQ(LSVC_reapaproc(0), 0);
    EXPECT_EQ(LSVC_forgetproc(0, a), -1);
}

// Each check marks every entry afresh: an ended entry not yet reaped is counted again,
// and a reaped one is gone.
TEST_F(ProcWatch, CheckMarksAfreshEachTime)
{
    pid_t a = child();
    ASSERT_EQ(LSVC_watchproc(0, 4194304), 0);
    ASSERT_EQ(LSVC_watchproc(0, a), 0);
    EXPECT_EQ(LSVC_checkproc(), 1);
    EXPECT_EQ(LSVC_checkproc(), 1); // unreaped ended entries are counted again
    EXPECT_EQ(LSVC_reapaproc(0), 4194304);
    EXPECT_EQ(LSVC_checkproc(), 0);
    EXPECT_EQ(LSVC_reapaproc(0), 0);
}

TEST_F(ProcWatch, AbdicateFreesAndAssumeStartsAfresh)
{
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(LSVC_watchproc(0, 4194304), 0);
    EXPECT_EQ(itsNumWatch, 40);
    EXPECT_EQ(LSVC_rmabdicate(0), 0);
    EXPECT_EQ(isInited, 0);
    ASSERT_EQ(LSVC_rmassume(10, 12), 0);
    EXPECT_EQ(isInited, 1);
    EXPECT_EQ(itsNumWatch, 20);
    EXPECT_EQ(LSVC_checkproc(), 0);
    EXPECT_EQ(LSVC_reapaproc(0), 0);
}

} // namespace
