// The wait objects: the base's descriptor sets refuse what they cannot hold (a set has
// FD_SETSIZE bits, and writing bit 1100 would land in the next set), the daemon's
// Hb_Select waits on descriptors of any value with poll, keeps its list across a wait
// that timed out (select rewrote its sets and forgot them), and reports readiness only
// for what it watches. Real pipes, a raised descriptor limit.
#include <gtest/gtest.h>

#include <hb_sock_base.h>
#include <tpsv_sockets.h>

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The base alone, as the client library derives from it.
struct BaseOnly : Hb_Select_Base {
    // The SelectBase tests never call this; they look only at the sets, the counts and the time
    // limit, so the result is of no matter.
    Hb_Rc wait() override { return Hb_Success; }
};

// Owns both ends and closes them when the test leaves its scope. Do not copy one: the copy would
// close the same descriptor numbers again.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        r = p[0];
        w = p[1];
    }
    ~Pipe()
    {
        close(r);
        close(w);
    }
    // No test reads the byte back, so the read end stays readable through every later wait.
    void put() { ASSERT_EQ(write(w, "x", 1), 1); }
};

TEST(SelectBase, StartsEmptyWithATenSecondLimit)
{
    BaseOnly b;
    EXPECT_EQ(b.myError, 0);
    EXPECT_EQ(b.rd_fds_ptr, nullptr);
    EXPECT_EQ(b.wr_fds_ptr, nullptr);
    EXPECT_EQ(b.ex_fds_ptr, nullptr);
    // The pointer decides whether there is a limit: it is null for a wait without end and
    // otherwise leads to the object's own wait_time, as select takes its timeout argument.
    ASSERT_EQ(b.wait_time_ptr, &b.wait_time);
    EXPECT_EQ(b.wait_time.tv_sec, 10);
    EXPECT_EQ(b.wait_time.tv_usec, 0);
    b.blocking_timeout();
    EXPECT_EQ(b.wait_time_ptr, nullptr);
    b.non_blocking_timeout();
    ASSERT_EQ(b.wait_time_ptr, &b.wait_time);
    EXPECT_EQ(b.wait_time.tv_sec, 0);
    b.timeout({3, 500});
    EXPECT_EQ(b.wait_time.tv_sec, 3);
    EXPECT_EQ(b.wait_time.tv_usec, 500);
}

TEST(SelectBase, CountsAndPointersFollowTheSets)
{
    BaseOnly b;
    // All rows work on the one object b, so each starts from what the rows above left and their
    // order matters. The read count goes 1, 1, 2, 2, 2, 1, 0; the last row adds 3 and empties the
    // set in one step, which brings it back to 0.
    const struct {
        const char *step;
        void (*op)(BaseOnly &);
        int rd_count, wr_count;
        bool rd_ptr;
    } steps[] = {
        {"set 5", [](BaseOnly &s) { s.rd_set(5); }, 1, 0, true},
        {"set 5 again counts once", [](BaseOnly &s) { s.rd_set(5); }, 1, 0, true},
        {"set 9", [](BaseOnly &s) { s.rd_set(9); }, 2, 0, true},
        {"clear 7, not in the set", [](BaseOnly &s) { s.rd_clr(7); }, 2, 0, true},
        {"write set apart", [](BaseOnly &s) { s.wr_set(5); }, 2, 1, true},
        {"clear 5", [](BaseOnly &s) { s.rd_clr(5); }, 1, 1, true},
        {"clear 9 empties it", [](BaseOnly &s) { s.rd_clr(9); }, 0, 1, false},
        {"zero", [](BaseOnly &s) { s.rd_set(3); s.rd_zero(); }, 0, 1, false},
    };
    for (const auto &s : steps) {
        s.op(b);
        EXPECT_EQ(b.rd_count, s.rd_count) << s.step;
        EXPECT_EQ(b.wr_count, s.wr_count) << s.step;
        // An empty set has a null pointer, and it comes back to null when the last member is
        // cleared.
        EXPECT_EQ(b.rd_fds_ptr != nullptr, s.rd_ptr) << s.step;
    }
    EXPECT_TRUE(b.wr_isset(5));
    EXPECT_FALSE(b.rd_isset(5));
    EXPECT_EQ(b.myError, 0);
}

TEST(SelectBase, ADescriptorBeyondTheSetsIsRefusedAndNothingWritten)
{
    BaseOnly b;
    // One real member, so that the copies below hold a set bit and a refused call that cleared the
    // set would show.
    b.rd_set(3);
    fd_set rd, wr, ex;
    memcpy(&rd, &b.rd_fds, sizeof rd);
    memcpy(&wr, &b.wr_fds, sizeof wr);
    memcpy(&ex, &b.ex_fds, sizeof ex);
    // FD_SETSIZE is the first value past the end, since the bits run from 0 to FD_SETSIZE - 1; -1
    // lies before the start.
    for (int fd : {FD_SETSIZE, 1100, 5000, -1}) {
        // Reset before each call, so that the 4 comes from this call and not from the one before.
        b.myError = 0;
        b.rd_set(fd);
        EXPECT_EQ(b.myError, 4) << fd;
        b.myError = 0;
        b.wr_clr(fd);
        EXPECT_EQ(b.myError, 4) << fd;
        b.myError = 0;
        EXPECT_EQ(b.ex_isset(fd), 0) << fd;
        EXPECT_EQ(b.myError, 4) << fd;
    }
    EXPECT_EQ(memcmp(&rd, &b.rd_fds, sizeof rd), 0);
    EXPECT_EQ(memcmp(&wr, &b.wr_fds, sizeof wr), 0);
    EXPECT_EQ(memcmp(&ex, &b.ex_fds, sizeof ex), 0);
    EXPECT_EQ(b.rd_count, 1);
    EXPECT_EQ(b.wr_count, 0);
}

TEST(Select, ANonBlockingWaitWithNothingReadySucceedsAtOnce)
{
    Pipe p;
    Hb_Select s; // non-blocking from the start
    s.rd_set(p.r);
    // Starts as the opposite of what is expected, so the wait itself must write it.
    Hb_Boolean ready = Hb_True;
    EXPECT_EQ(s.wait(ready), Hb_Success);
    EXPECT_EQ(ready, Hb_False);
    EXPECT_EQ(s.rd_isset(p.r), 0);
}

TEST(Select, TheListOutlivesAWaitThatTimedOut)
{
    Pipe p;
    Hb_Select s;
    s.rd_set(p.r);
    s.timeout({0, 20000});
    EXPECT_EQ(s.wait(), Hb_Success); // nothing: the time ran out
    p.put();
    Hb_Boolean ready = Hb_False;
    // No rd_set since the first wait: the descriptor must still be on the list.
    EXPECT_EQ(s.wait(ready), Hb_Success);
    EXPECT_EQ(ready, Hb_True);
    EXPECT_EQ(s.rd_isset(p.r), 1);
    EXPECT_EQ(s.rd_count, 1);
}

TEST(Select, ReadinessOfTheSetsApart)
{
    Pipe a, b;
    Hb_Select s;
    s.rd_set(a.r);
    s.rd_set(b.r);
    s.wr_set(a.w);
    b.put();
    // This cannot hang, because b.r holds a byte and the empty pipe behind a.w takes one.
    s.blocking_timeout();
    ASSERT_EQ(s.wait(), Hb_Success);
    EXPECT_EQ(s.rd_isset(a.r), 0);
    EXPECT_EQ(s.rd_isset(b.r), 1);
    EXPECT_EQ(s.wr_isset(a.w), 1);
    EXPECT_EQ(s.wr_isset(b.w), 0); // not watched
    s.rd_clr(b.r);
    s.non_blocking_timeout();
    ASSERT_EQ(s.wait(), Hb_Success);
    EXPECT_EQ(s.rd_isset(b.r), 0); // no longer watched, though readable
}

TEST(Select, DescriptorsPastTheSetsAreWaitedOn)
{
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // An unprivileged process cannot raise its soft limit above the hard one.
    if (old.rlim_max < 2048)
        GTEST_SKIP() << "descriptor limit " << old.rlim_max;
    rlimit raised = old;
    raised.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    Pipe p;
    const int high = 1500;
    // A second descriptor for the same read end, numbered 1500, gives a high value without opening
    // that many files.
    ASSERT_EQ(dup2(p.r, high), high);
    Hb_Select s;
    s.rd_set(high);
    // The base would set 4 here; the derived class takes the value and counts it like a low one.
    EXPECT_EQ(s.myError, 0);
    EXPECT_EQ(s.rd_count, 1);
    EXPECT_NE(s.rd_fds_ptr, nullptr);
    p.put();
    s.blocking_timeout();
    ASSERT_EQ(s.wait(), Hb_Success);
    EXPECT_EQ(s.rd_isset(high), 1);
    // Pipe closes only p.r and p.w, so the duplicate is closed here.
    close(high);
    setrlimit(RLIMIT_NOFILE, &old);
}

} // namespace
