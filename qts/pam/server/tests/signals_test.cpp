// Signals with real processes: a child with the signal thread receives signals that
// this test sends it with kill(2) and reports what handle_caught_signals made of them;
// SIGHUP stays blocked and uncounted; with HA_NIM_NO_CORE a fault in the main thread
// leaves the child alive with "TPSV_signal" written; and the default masks and stack
// sizes of threads.
#include <gtest/gtest.h>

#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_safequeue.h>
#include <tpsv_signals.h>
#include <tpsv_threads.h>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <thread>

#include "doubles.h"
#include "tpsv_test_util.h"

using tpsvtest::eventually;
using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

// A write to an unmapped page (not null: the sanitizers would stop at a null first).
void fault()
{
    volatile uintptr_t where = 16;
    *reinterpret_cast<volatile int *>(where) = 1;
}

// A child that runs the signal thread and answers, for each line "n" it reads from its
// command pipe, with the result of handle_caught_signals once selectCounter has reached
// n (or after 300 ms when n is 0).
class SignalChild {
public:
    explicit SignalChild(const std::string &logdir)
    {
        int cmd[2], res[2];
        EXPECT_EQ(pipe(cmd), 0);
        EXPECT_EQ(pipe(res), 0);
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(cmd[1]);
            close(res[0]);
            setenv("HB_LOGDIR", logdir.c_str(), 1);
            log_open("tpsv", 0, "", "C");
            signal_init();
            start_signal_thread();
            if (write(res[1], "R", 1) != 1)
                _exit(3);
            char n;
            while (read(cmd[0], &n, 1) == 1) {
                const int want = n - '0';
                if (want > 0)
                    eventually([&] { return selectCounter.count() >= want; }, std::chrono::seconds(60));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                while (selectCounter.count() > 0)
                    selectCounter.decrementCount();
                const int r = handle_caught_signals();
                if (write(res[1], &r, sizeof r) != sizeof r)
                    _exit(4);
            }
            _exit(0);
        }
        close(cmd[0]);
        close(res[1]);
        cmd_ = cmd[1];
        res_ = res[0];
        char ready;
        EXPECT_EQ(read(res_, &ready, 1), 1);
    }
    ~SignalChild()
    {
        close(cmd_);
        int status;
        waitpid(pid_, &status, 0);
        close(res_);
    }
    // Sends the signals, then asks for the result once `count` wake-ups were counted.
    int after(std::initializer_list<int> sigs, int count)
    {
        for (int s : sigs)
            kill(pid_, s);
        const char c = static_cast<char>('0' + count);
        EXPECT_EQ(write(cmd_, &c, 1), 1);
        int r = -99;
        EXPECT_EQ(read(res_, &r, sizeof r), static_cast<ssize_t>(sizeof r));
        return r;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int cmd_ = -1, res_ = -1;
};

TEST(Signals, WhatTheMainThreadMakesOfEachSignal)
{
    TempDir d;
    {
        SignalChild child(d.path);
        const struct {
            std::initializer_list<int> sigs;
            int wakeups; // 0: none expected
            int want;
        } cases[] = {
            {{}, 0, -1},                   // nothing arrived
            {{SIGTERM}, 1, 15},
            {{SIGTERM, SIGINT}, 2, 15},    // the highest exit signal
            {{SIGQUIT}, 1, 3},
            {{SIGUSR1}, 1, 0},             // only logged
            {{SIGUSR2, SIGINT}, 2, 2},
            {{SIGHUP}, 0, -1},             // blocked everywhere: never counted
            {{SIGPIPE, SIGALRM}, 2, 0},
        };
        for (const auto &c : cases)
            EXPECT_EQ(child.after(c.sigs, c.wakeups), c.want);
        // SIGHUP is still pending, and the child is alive.
        EXPECT_EQ(kill(child.pid(), 0), 0);
        std::string status = read_file("/proc/" + std::to_string(child.pid()) + "/status");
        const size_t at = status.find("ShdPnd:");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(strtoull(status.c_str() + at + 7, nullptr, 16) & (1ull << (SIGHUP - 1)), 1ull << (SIGHUP - 1));
        kill(child.pid(), SIGKILL);
    }
    std::string service;
    for (const std::string &f : d.files())
        if (f.find(".C") == std::string::npos)
            service = read_file(d.path + "/" + f);
    for (int s : {15, 2, 10, 3, 12, 13, 14})
        EXPECT_NE(service.find("tpsvd[0]: Caught a signal. Signal number is " + std::to_string(s) + ".\n"),
                  std::string::npos) << s;
    EXPECT_EQ(service.find("Signal number is 1.\n"), std::string::npos); // SIGHUP
}

TEST(Signals, WithNoCoreAFaultHoldsTheThreadAndWritesTPSVSignal)
{
    TempDir d;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HA_NIM_NO_CORE", "", 1);
        if (chdir(d.path.c_str()) != 0)
            _exit(2);
        symlink("/tmp/not-to-be-written", "TPSV_signal"); // a planted link is never followed
        signal_init();
        tpsv_note_thread_kind(TPSV_THREAD_MAIN);
        fault();
        _exit(3);
    }
    const std::string file = d.path + "/TPSV_signal";
    const std::string want = "TPSV MAIN thread " + std::to_string(pid) + " (PID=" + std::to_string(pid) +
                             ") got a signal 11.\n";
    EXPECT_TRUE(eventually([&] { return read_file(file) == want; })) << read_file(file);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(access("/tmp/not-to-be-written", F_OK), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0); // still there
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

TEST(Signals, WithoutNoCoreAFaultEndsTheProcess)
{
    const int status = tpsvtest::in_child([] {
        unsetenv("HA_NIM_NO_CORE");
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal_init();
        fault();
        return 0;
    });
#ifdef __SANITIZE_ADDRESS__
    EXPECT_NE(status, 0); // the sanitizer reports the fault and exits
#else
    EXPECT_EQ(status, 128 + SIGSEGV);
#endif
}

TEST(Signals, EveryThreadBlocksTheAsynchronousClassesOnly)
{
    EXPECT_EQ(tpsvtest::in_child([] {
        signal_init();
        sigset_t mask;
        std::thread t([&] {
            thread_set_defl_mask();
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        });
        t.join();
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGWINCH})
            if (!sigismember(&mask, s))
                return s;
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGCHLD, SIGCONT})
            if (sigismember(&mask, s))
                return 100 + s;
        return signal_handling_tab[SIGKILL] == 1 && signal_handling_tab[SIGSYS] == 0 &&
                       signal_handling_tab[40] == 0 && signal_handling_tab[SIGSTKFLT] == 2
                   ? 0
                   : 99;
    }), 0);
}

TEST(Threads, StackSizeOnlyShrinksAndNeverBelowTheFloor)
{
    const struct {
        unsigned request;
        bool taken;
    } cases[] = {{65536, true}, {16385, true}, {16384, false}, {4096, false}, {64u << 20, false}};
    for (const auto &c : cases) {
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setstacksize(&a, 2u << 20);
        set_stack_size(&a, c.request);
        size_t got = 0;
        pthread_attr_getstacksize(&a, &got);
        EXPECT_EQ(got, c.taken ? c.request : 2u << 20) << c.request;
        pthread_attr_destroy(&a);
    }
}

TEST(Threads, KindNames)
{
    const struct {
        int kind;
        const char *name;
    } cases[] = {{0, "MAIN"}, {1, "HEARTBEAT"}, {2, "PRINT"}, {3, "SIGNAL"}, {6, "ACCEPT"},
                 {15, "OTHER"}, {16, "UNUSED"}, {17, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto &c : cases)
        EXPECT_STREQ(tpsv_ttab_get_thread_name(c.kind), c.name);
}

} // namespace
