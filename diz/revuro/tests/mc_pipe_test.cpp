// The session descriptor pipe against the real kernel pipe: one byte at most, readable
// exactly while ready, no descriptors left, and the failures that close the write end so
// that the program wakes up (end of file) and finds the session failed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include "mc_sess_pipe.h"
#include "mc_test_util.h"

using mctest::current_error;
using mctest::in_child;

namespace {

constexpr mc_sess_hndl_t kHandle = 0x00000301;

int pending(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

struct Pipe : ::testing::Test {
    imc_sess_pipe_t pipe{};
    imc_sess_error_t error{nullptr};
    void SetUp() override { imc_ses_pipe_init(&pipe); }
    void TearDown() override
    {
        imc_ses_pipe_destroy(&pipe);
        imc_sess_rel_error(&error);
    }
};

TEST_F(Pipe, HoldsOneByteExactlyWhileReady)
{
    EXPECT_EQ(pipe.ses_pipe_read_fd, -1);
    ASSERT_EQ(imc_ses_pipe_create(&pipe), 0);
    EXPECT_TRUE(pipe.ses_pipe_exists);
    EXPECT_FALSE(pipe.ses_pipe_ready);
    const int fd = pipe.ses_pipe_read_fd;
    EXPECT_FALSE(readable(fd));
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "programs the client runs do not inherit it";

    EXPECT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 0);
    EXPECT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 0);
    EXPECT_EQ(pending(fd), 1) << "ready twice writes one byte";
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(imc_ses_pipe_notready(&pipe, &error, kHandle), 0);
    EXPECT_EQ(pending(fd), 0);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(imc_ses_pipe_notready(&pipe, &error, kHandle), 0) << "not ready twice reads nothing";
    EXPECT_EQ(pending(fd), 0);
    EXPECT_EQ(error.ses_error, nullptr);

    // A second create is refused and leaves the pipe as it was.
    EXPECT_EQ(imc_ses_pipe_create(&pipe), 17);
    EXPECT_EQ(current_error().text, "2610-617 A descriptor has already been allocated to the specified session.\n");
    EXPECT_EQ(pipe.ses_pipe_read_fd, fd);

    const int wfd = pipe.ses_pipe_write_fd;
    imc_ses_pipe_destroy(&pipe);
    EXPECT_FALSE(is_open(fd));
    EXPECT_FALSE(is_open(wfd));
    EXPECT_EQ(pipe.ses_pipe_read_fd, -1);
    EXPECT_FALSE(pipe.ses_pipe_exists);
    EXPECT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 0) << "no pipe: nothing to do";
    EXPECT_EQ(imc_ses_pipe_create(&pipe), 0) << "a destroyed pipe can be made again";
}

TEST(PipeLimits, NoDescriptorLeftIsError6)
{
    EXPECT_EQ(in_child([] {
        // A pipe of the child's own: nothing that needs a descriptor (the sanitizers'
        // checks of a test fixture do) is touched once the limit is down.
        imc_sess_pipe_t p;
        imc_ses_pipe_init(&p);
        rlimit none{0, 0};
        if (getrlimit(RLIMIT_NOFILE, &none) != 0)
            return 1;
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_NOFILE, &none) != 0)
            return 2;
        if (imc_ses_pipe_create(&p) != 6)
            return 3;
        if (p.ses_pipe_exists || p.ses_pipe_read_fd != -1)
            return 4;
        return current_error().number == 6 ? 0 : 5;
    }),
              0);
}

// The byte cannot be written: the write end is closed, the session's error is error 1,
// and the read end reports end of file from then on.
TEST_F(Pipe, AFailedWriteClosesTheWriteEndAndFailsTheSession)
{
    ASSERT_EQ(imc_ses_pipe_create(&pipe), 0);
    const int rfd = pipe.ses_pipe_read_fd;
    // The write end's number now names the read end: writing to it fails (EBADF).
    ASSERT_EQ(dup2(rfd, pipe.ses_pipe_write_fd), pipe.ses_pipe_write_fd);
    IMC_SET_ERROR(5);
    EXPECT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 1);
    EXPECT_TRUE(pipe.ses_pipe_write_closed);
    EXPECT_EQ(pipe.ses_pipe_write_fd, -1);
    EXPECT_FALSE(pipe.ses_pipe_ready);
    ASSERT_NE(error.ses_error, nullptr);
    EXPECT_EQ(error.ses_error->cu_error_id, 1);
    EXPECT_EQ(current_error().number, 5) << "reported to the session, not to this thread";

    EXPECT_TRUE(readable(rfd));
    char c;
    EXPECT_EQ(read(rfd, &c, 1), 0) << "end of file";
    EXPECT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 0) << "closed for good: nothing more to do";
    EXPECT_EQ(imc_ses_pipe_notready(&pipe, &error, kHandle), 0);
    imc_ses_pipe_destroy(&pipe);
    EXPECT_FALSE(is_open(rfd));
}

// A program that reads the byte itself does not make the library wait for it.
TEST_F(Pipe, AByteTakenByTheProgramFailsTheSessionWithoutWaiting)
{
    ASSERT_EQ(imc_ses_pipe_create(&pipe), 0);
    ASSERT_EQ(imc_ses_pipe_ready(&pipe, &error, kHandle), 0);
    char c;
    ASSERT_EQ(read(pipe.ses_pipe_read_fd, &c, 1), 1);
    EXPECT_EQ(imc_ses_pipe_notready(&pipe, &error, kHandle), 1);
    ASSERT_NE(error.ses_error, nullptr);
    EXPECT_EQ(error.ses_error->cu_error_id, 1);
    EXPECT_TRUE(pipe.ses_pipe_write_closed);
    EXPECT_EQ(read(pipe.ses_pipe_read_fd, &c, 1), 0);
}

TEST(PipeRule, ReadyWhenWorkWaitsOrTheSessionStoppedAndNobodyDispatches)
{
    struct Row {
        imc_ses_pipe_counts counts; // dispatching, queued for dispatch only, flags, groups, events
        bool ready;
        const char *why;
    } rows[] = {
        {{0, 0, 0, 0, 0}, false, "a usable, idle session"},
        {{0, 2, 0, 0, 0}, true, "two entries wait for mc_dispatch_1"},
        {{1, 2, 0, 0, 0}, false, "a thread is dispatching them"},
        {{0, 0, 1, 0, 0}, true, "interrupted, nothing left to deliver"},
        {{0, 0, 4, 0, 0}, true, "ended"},
        {{0, 0, 1, 1, 0}, false, "stopped, but a command group is still active"},
        {{0, 0, 2, 0, 3}, false, "failed, with events still queued"},
        {{0, 1, 2, 1, 3}, true, "failed, and an entry waits for dispatch"},
        {{2, 0, 1, 0, 0}, false, "stopped, and two threads dispatch"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(imc_ses_pipe_should_be_ready(r.counts), r.ready) << r.why;
}

} // namespace
