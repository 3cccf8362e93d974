// The daemon base over a test double of the start-up library: what init sets up and
// refuses, the request loop's time-outs, the dispatch of every request kind to its
// virtual operation (with the reply and the trace record each one leaves), stops by
// request and by SIGTERM on either thread, DAE_DEBUG, and switching directories.
#include <CDaemon.h>
#include <CException.h>
#include <CTraceComponent.h>

#include <dae.h>

#include "dae_double.h"

#include <limits.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture_daemon.h"
#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TempDir;

namespace {

// A failed getcwd gives an empty string, which matches no directory the tests expect.
std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

std::string traceFileNow()
{
    char buf[4096];
    tr_get_filename_1(buf);
    return buf;
}

// Reads the level through a temporary component named "_SDK", which must be deleted again.
// Category 1 is Info here: after "_SDK:Info=4" the result for it is 4.
int sdkLevel(int category)
{
    CTraceComponent *c = CTraceManager::newComponent("_SDK", nullptr, 0);
    int level = c->getDetailLevel(category);
    CTraceManager::deleteComponent(c);
    return level;
}

// Gives each test its own run and log directories and a freshly reset double. The tests keep their
// daemon in a local variable, so it is destroyed before TearDown resets the double.
class Daemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        dae_double_reset();
        run_ = tmp_ / "run";
        log_ = tmp_ / "log";
        std::filesystem::create_directory(run_);
        std::filesystem::create_directory(log_);
    }
    void TearDown() override
    {
        // The trace file and the working directory both lie under tmp_, so the process lets go of
        // them while tmp_ still exists.
        tr_set_filename_1(nullptr);
        chdir("/");
        dae_double_reset();
    }
    // The first level string holds the normal levels and the second those of a long trace: a long
    // trace request raises Info to 9, a short one brings it back to 1.
    void start(FixtureDaemon &d, const std::string &logDir = "")
    {
        d.init(run_, logDir.empty() ? log_ : logDir, 65536, 1 << 20, "_SDK:Info=1", "_SDK:Info=9");
    }
    // The trace records of "_SDK" in the daemon's trace file that body added.
    std::vector<unsigned int> recordsOf(const std::function<void()> &body)
    {
        const std::string file = log_ + "/trace";
        // Only records past this count are looked at: with 5 before and 7 after, those at index 5
        // and 6. The trace file must therefore exist already, and body must not add so much that
        // the ring drops old records.
        size_t before = trtest::ring(trtest::read_bytes(file)).size();
        body();
        std::vector<kittest::Rec> all = trtest::ring(trtest::read_bytes(file));
        std::vector<unsigned int> ids;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].component == "_SDK")
                ids.push_back(all[i].trace_id);
        return ids;
    }
    struct Reply {
        int code = 1;
        std::string text;
    };
    // One request through the double's controller socket, handled by a short loop (its
    // time-out record 86 is left out of recordsOf's result then).
    Reply request(FixtureDaemon &d, int action, int parm1, int parm2, const char *data,
                  int *loopResult = nullptr)
    {
        // The request is queued in the socket before the loop starts, so no second thread is
        // needed. The time-out is in microseconds, here 20 ms; unless the request stops the
        // daemon, the loop runs until it expires and returns -1.
        dae_double_send(action, parm1, parm2, data);
        int rc = d.handleSVC(20000);
        if (loopResult)
            *loopResult = rc;
        Reply r;
        char text[4096];
        // The reply already lies in the test's end of the socket when the loop returns, so the
        // long limit costs time only when no reply was sent.
        if (dae_double_reply(&r.code, text, sizeof text, 60000) == 0)
            r.text = text;
        else
            r.code = 12345; // no reply
        return r;
    }

    TempDir tmp_;
    std::string run_, log_;
};

TEST_F(Daemon, InitSetsTheDaemonUp)
{
    // The log directory is given without and with a trailing slash, and both must lead to the same
    // trace file name.
    for (const std::string &suffix : {std::string(), std::string("/")}) {
        dae_double_reset();
        FixtureDaemon d;
        std::vector<unsigned int> ids;
        start(d, log_ + suffix);
        EXPECT_EQ(traceFileNow(), log_ + "/trace") << "a single / before trace";
        EXPECT_EQ(cwd(), std::filesystem::canonical(run_).string()) << "back in the run directory";
        // The umask can only be read by setting it, so the next line puts the old value back at
        // once.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(mask, 022u);
        EXPECT_EQ(dae_double.keep_open_masks, 1 | 4);
        EXPECT_EQ(dae_double.allowed_mask, 1 | 4) << "the master or any other parent";
        std::vector<kittest::Rec> rec = trtest::ring(trtest::read_bytes(log_ + "/trace"));
        bool seven = false;
        // Other records may stand in the file as well, so it is searched for record 7 rather than
        // compared as a whole.
        for (const kittest::Rec &r : rec)
            seven = seven || (r.component == "_SDK" && r.trace_id == 7);
        EXPECT_TRUE(seven) << "record 7";
        EXPECT_THROW(d.init(run_, log_, 65536, 1 << 20, "", ""), CException) << "only once";
    }
}

TEST_F(Daemon, InitFailures)
{
    kittest::make_file(tmp_ / "file", 1);
    // Each case fails at a different step of init, with the exception type and code expected from
    // it. ENOTDIR and ENOENT are errno values of the failed directory calls, while 17 is what the
    // double's dae_init was told to return.
    const struct {
        const char *what;
        std::string run, log;
        int daeFailure;
        const char *type;
        int code;
    } cases[] = {
        {"no run directory", tmp_ / "missing", log_, 0, "CNoRuntimeDir", 0},
        {"a run directory that is no directory", tmp_ / "file", log_, 0, "CBadCd", ENOTDIR},
        {"no log directory", run_, tmp_ / "nolog", 0, "CBadOpenDir", ENOENT},
        {"the start-up library refuses", run_, log_, 17, "CException", 17},
    };
    for (const auto &c : cases) {
        dae_double_reset();
        // This must come after the reset, which sets fail_with back to 0.
        dae_double.fail_with = c.daeFailure;
        FixtureDaemon d;
        try {
            d.init(c.run, c.log, 65536, 1 << 20, "", "");
            ADD_FAILURE() << c.what;
        } catch (const CException &e) {
            EXPECT_STREQ(e.what(), c.type) << c.what;
            EXPECT_EQ(e.getErrorCode(), c.code) << c.what;
            if (c.daeFailure) { // the failure detail is the thread's current error
                cu_error_t *err = nullptr;
                cu_get_error_1(&err);
                EXPECT_EQ(err->cu_error_id, 17);
                EXPECT_EQ(kittest::message_of(err),
                          "dae_init: \"DAE_EM_EXCLBUSY\", detected in dae_double.cpp,1.1 at line 42");
                // The error fetched above is released here, and the thread's current error is then
                // cleared so that it does not stay behind for later code.
                cu_rel_error_1(err);
                cu_set_no_error_1();
            }
        }
        // A daemon whose init threw must refuse to run its loop, whichever step failed.
        EXPECT_THROW(d.handleSVC(1000), CException) << c.what << ": not initialised";
    }

    // Nothing of a failed init stays: a new daemon starts.
    dae_double_reset();
    FixtureDaemon again;
    EXPECT_NO_THROW(start(again));
}

TEST_F(Daemon, LoopTimesOutAfterLookingAtLeastOnce)
{
    FixtureDaemon d;
    start(d);
    std::vector<unsigned int> ids = recordsOf([&] {
        auto t0 = std::chrono::steady_clock::now();
        // Cleared so that the ETIME checked below can only come from this call.
        errno = 0;
        EXPECT_EQ(d.handleSVC(50000), -1);
        EXPECT_EQ(errno, ETIME);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    });
    EXPECT_EQ(ids, (std::vector<unsigned int>{86}));

    // A time-out of 1 microsecond still handles the waiting request.
    dae_double_send(5, 0, 0, nullptr);
    // The time may be over before the loop first looks at the socket, so this holds only if it
    // polls at least once. The result is still -1, since a refresh does not end the loop.
    EXPECT_EQ(d.handleSVC(1), -1);
    EXPECT_EQ(dae_double.requests, 1);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"refresh"}));
}

// One daemon serves all the cases in order, so the trace levels carry over from one to the next
// and infoLevelAfter is also the starting level of the following case. Reordering the rows can
// change which records appear.
TEST_F(Daemon, EveryRequestReachesItsOperation)
{
    FixtureDaemon d;
    start(d);
    // Records are written at the level in force before the request acts: "*:*=0" still leaves 17
    // and 18, and only then does Info drop to 0. The request the daemon refuses leaves none.
    const struct {
        const char *what;
        int action, parm1, parm2;
        const char *data;
        std::vector<std::string> calls;
        int code;
        std::string text;
        std::vector<unsigned int> records;
        int infoLevelAfter;
    } cases[] = {
        {"long trace on", 4, 1, 1, nullptr, {"traceOn 1"}, 0, "", {13}, 9},
        {"short trace on", 4, 0, 1, nullptr, {"traceOn 0"}, 0, "", {12}, 1},
        {"refresh", 5, 0, 0, nullptr, {"refresh"}, 0, "refreshed 1", {15}, 1},
        {"long status", 2, 1, 0, nullptr, {"getStatus"}, 0, "[short status]fixture status: fine",
         {16}, 1},
        {"a numbered request with data", 300, 7, -2, "abc", {"otherRequest 300 7 -2 3"}, 0, "",
         {17}, 1},
        {"a numbered request without data", 256, 0, 0, nullptr, {"otherRequest 256 0 0 0"}, 0,
         "", {17}, 1},
        {"debug control", 1002, 0, 0, "verbose", {"otherRequest 1002 0 0 7", "debugControl verbose"},
         0, "", {17}, 1},
        {"refused by the daemon", 666, 0, 0, nullptr, {"otherRequest 666 0 0 0"}, -9129, "", {}, 1},
        {"trace detail", 1001, 0, 0, "_SDK:Info=4", {"otherRequest 1001 0 0 11"}, 0, "", {17, 18},
         4},
        {"trace off", 4, 0, 0, nullptr, {"traceOff"}, 0, "", {14}, 0},
        {"trace detail switching everything off", 1001, 0, 0, "*:*=0", {"otherRequest 1001 0 0 5"},
         0, "", {17, 18}, 0},
    };
    for (const auto &c : cases) {
        d.calls.clear();
        Reply r;
        std::vector<unsigned int> ids =
            recordsOf([&] { r = request(d, c.action, c.parm1, c.parm2, c.data); });
        // The loop's time-out leaves record 86 only if the levels still allow it, so it is taken
        // out before the comparison.
        std::erase(ids, 86u);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(ids, c.records) << c.what;
        EXPECT_EQ(sdkLevel(1), c.infoLevelAfter) << c.what;
        EXPECT_EQ(d.calls, c.calls) << c.what;
        // Without this the next case would start at level 0 and leave none of the records it
        // expects.
        if (c.infoLevelAfter == 0) // on again for the next case
            tr_set_trace_levels_1("_SDK:Info=1");
    }
}

TEST_F(Daemon, StopRequestsEndTheLoopWithTheirExitCode)
{
    // The normal stop ends with 0, while the forced one returns the 3 chosen by the fixture, which
    // shows that the loop passes on the daemon's own exit code.
    const struct {
        const char *what;
        int parm1;
        int exitCode;
        const char *call;
        std::vector<unsigned int> records;
    } cases[] = {
        {"normal stop", 0, 0, "stopNormal", {9}},
        {"forced stop, the fixture's own code", 1, 3, "stopForce", {}},
    };
    for (const auto &c : cases) {
        dae_double_reset();
        FixtureDaemon d;
        start(d);
        // -2 is neither the loop's time-out result nor an expected exit code, so a result that was
        // never stored shows up.
        int loop = -2;
        Reply r;
        std::vector<unsigned int> ids = recordsOf([&] { r = request(d, 1, c.parm1, 0, nullptr, &loop); });
        EXPECT_EQ(r.code, 0) << c.what << ": answered before it stops";
        EXPECT_EQ(loop, c.exitCode) << c.what;
        EXPECT_EQ(d.calls, (std::vector<std::string>{c.call})) << c.what;
        EXPECT_EQ(ids, c.records) << c.what;
        // A time-out of 0 means waiting without limit, so this call would hang if the stop were
        // forgotten after the first return.
        EXPECT_EQ(d.handleSVC(0), c.exitCode) << c.what << ": stays stopped";
    }
}

// Whether the thread is blocked in ppoll, as the kernel's syscall file of the thread tells.
bool blockedInPpoll(pid_t tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(tid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return false;
    // For a blocked thread the file starts with the system call's number; for a running one it
    // holds the word "running", so fscanf reads no number and the answer is false.
    long nr = -1;
    const bool read = fscanf(f, "%ld", &nr) == 1;
    fclose(f);
    return read && nr == SYS_ppoll;
}

TEST_F(Daemon, SigtermOnAnyThreadStopsTheLoopOnItsOwnThread)
{
    // The first round delivers the signal to the helper thread, the second to the loop thread; in
    // both, the stop operation must run on the loop thread.
    for (bool toLoopThread : {false, true}) {
        dae_double_reset();
        FixtureDaemon d;
        start(d);
        // The loop thread blocks SIGTERM in the first round, so that it reaches the helper.
        sigset_t term, old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // The new thread inherits this mask, so in the first round the helper starts with SIGTERM
        // blocked and has to unblock it for itself.
        pthread_sigmask(toLoopThread ? SIG_UNBLOCK : SIG_BLOCK, &term, &old);
        const pthread_t loop = pthread_self();
        const pid_t loopTid = gettid();
        std::atomic<bool> helperReady{false}, done{false};
        std::thread helper([&] {
            pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
            helperReady = true;
            // The signal must find the loop inside its wait, however busy the machine.
            while (!blockedInPpoll(loopTid))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // pthread_kill directs the signal at one thread; a signal sent to the whole process
            // could be taken by whichever thread has it unblocked.
            pthread_kill(toLoopThread ? loop : pthread_self(), SIGTERM);
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!helperReady)
            std::this_thread::yield();
        std::vector<unsigned int> ids = recordsOf([&] { EXPECT_EQ(d.handleSVC(0), 0); });
        done = true;
        helper.join();
        // Puts back the mask saved in this round; otherwise SIGTERM would stay blocked on this
        // thread after the first one.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // The number is the signal passed to the cancel handler, and SIGTERM is 15.
        EXPECT_EQ(d.calls, (std::vector<std::string>{"stopCancel 15"})) << toLoopThread;
        EXPECT_TRUE(d.cancelledOnLoopThread) << toLoopThread;
        // On the loop thread the signal also interrupts the wait (record 85, EINTR).
        const std::vector<unsigned int> expected =
            toLoopThread ? std::vector<unsigned int>{85, 11} : std::vector<unsigned int>{11};
        EXPECT_EQ(ids, expected) << toLoopThread;
    }
}

TEST_F(Daemon, WithoutAControllerOnlyTheTimeOutAndAStopEndTheWait)
{
    // Set before start, because dae_init reads it: the daemon then gets -1 instead of a controller
    // socket and has no requests to wait for.
    dae_double.no_socket = 1;
    FixtureDaemon d;
    start(d);
    errno = 0;
    EXPECT_EQ(d.handleSVC(10000), -1);
    EXPECT_EQ(errno, ETIME);
    // With no time-out and no socket, only the exit code set from this second thread can end the
    // wait below, so setting it must also wake the loop.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.setExitCode(4);
    });
    EXPECT_EQ(d.handleSVC(0), 4);
    stopper.join();
}

TEST_F(Daemon, DaeDebugStopWaitsForSigcont)
{
    // Only the exact word makes the constructor wait: "stopped" merely begins with it, and an
    // empty value counts as no request to stop.
    const struct {
        const char *value;
        bool waits;
    } cases[] = {{"stop", true}, {"stopped", false}, {"", false}};
    for (const auto &c : cases) {
        // The wait happens in the constructor and would block the test itself, so each daemon is
        // built in a child process.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("DAE_DEBUG", c.value, 1);
            { FixtureDaemon d; }
            // _exit keeps the child from running the exit handlers and flushing the output buffers
            // it copied from the test process.
            _exit(0);
        }
        int status = 0;
        bool ended = false;
        for (int i = 0; i < (c.waits ? 100 : 6000) && !ended; ++i) { // a second where it stops, a minute else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // WNOHANG makes waitpid return 0 while the child still runs, so ended becomes true
            // only once the child has been reaped.
            ended = waitpid(child, &status, WNOHANG) == child;
        }
        EXPECT_EQ(ended, !c.waits) << c.value;
        if (!ended) {
            kill(child, SIGCONT);
            // Called only if the loop above has not reaped the child; a second wait for a reaped
            // child would fail.
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.value;
    }
}

TEST_F(Daemon, SwitchDirectories)
{
    FixtureDaemon d;
    start(d);
    const std::string run2 = tmp_ / "run2", log2 = tmp_ / "log2";
    std::filesystem::create_directory(run2);
    std::filesystem::create_directory(log2);
    // An old trace file numbered 3, with 0 to 2 missing; the switch has to renumber it to trace.0.
    kittest::make_file(log2 + "/trace.3", 10);
    d.switchDirectories(run2, log2 + "/");
    EXPECT_EQ(traceFileNow(), log2 + "/trace");
    EXPECT_EQ(cwd(), std::filesystem::canonical(run2).string());
    EXPECT_TRUE(std::filesystem::exists(log2 + "/trace.0")) << "tidied: the gap closed";
    // Both arguments are checked: a log directory that does not exist and an empty run directory
    // are refused even after a successful switch.
    EXPECT_THROW(d.switchDirectories(run2, tmp_ / "none"), CInvalidParameter);
    EXPECT_THROW(d.switchDirectories("", log2), CInvalidParameter);
}

TEST_F(Daemon, NoRoomForTheTraceFileDoesNotStopTheDaemon)
{
    const std::string mnt = tmp_ / "full";
    std::filesystem::create_directory(mnt);
    // Mounting needs root privileges, so the test fails here without them. The filler's 16384
    // bytes are the whole 16k of the file system, which leaves no block for trace data.
    ASSERT_EQ(mount("kittest", mnt.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    kittest::make_file(mnt + "/filler", 16384);
    {
        FixtureDaemon d;
        EXPECT_NO_THROW(start(d, mnt));
        EXPECT_EQ(traceFileNow(), mnt + "/trace");
        std::filesystem::create_directory(tmp_ / "run3");
        // The run directory stays outside the full file system, so the daemon's working directory
        // does not keep it busy for the umount.
        EXPECT_NO_THROW(d.switchDirectories(tmp_ / "run3", mnt));
    }
    // A file system with an open file cannot be unmounted, so the trace file is given up first;
    // the daemon itself is already gone with the block above.
    tr_set_filename_1(nullptr);
    EXPECT_EQ(umount(mnt.c_str()), 0);
}

} // namespace
