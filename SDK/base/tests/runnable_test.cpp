// Threads of the toolkit against the kernel's view of them: the guard pages of an own
// stack in /proc/self/maps, a runaway recursion ending in SIGSEGV, signal masks in
// /proc/self/task/TID/status, cancellation through catch(...), an exception leaving run
// (the process ends after a trace record and a system-log line), the start/stop/join
// rules and their trace points.
#include <CException.h>
#include <CRunnable.h>
#include <CTraceComponent.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit_test_util.h"
#include "zt_log_listener.h"

using namespace kestiv_base;
using kittest::TraceFile;

namespace {

const long kPage = sysconf(_SC_PAGESIZE);

// Rounds a byte count up to whole pages and leaves an exact multiple alone. With 4096-byte pages,
// 12289 gives (12289 + 4095) / 4096 = 4 pages, hence 16384, while 4096 stays 4096.
long roundPages(long bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

// Waits up to five seconds for a condition that another thread makes true.
bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 60000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last try, because the condition may have come true during the final sleep.
    return cond();
}

// A runnable whose run is a function of the test.
class Body final : public CRunnable {
public:
    explicit Body(std::function<void *()> body, unsigned int stack = 0, char own = 0,
                  unsigned int guard = 1, int block = 0)
        : CRunnable(stack, own, guard, block), body_(std::move(body))
    {
    }
    // The thread must be gone before body_ is destroyed and before the object turns back into a
    // plain CRunnable, since run uses both. The base destructor would stop the thread too, but
    // only after those are lost.
    ~Body() { syncStop(); }
    void *run(void *) override { return body_(); }
    void *handleException() override
    {
        ++exceptionsHandled;
        return nullptr;
    }
    // Atomic because the runnable's thread increments it while the test thread may read it.
    std::atomic<int> exceptionsHandled{0};

private:
    std::function<void *()> body_;
};

// One line of the maps file as a half-open range: end is the first address after the mapping, so
// two neighbours touch when one's end equals the other's start.
struct Mapping {
    uintptr_t start, end;
    std::string perms;
};

// The kernel lists mappings by rising address, so the entry before a given one is its next lower
// neighbour. The guard test depends on that order.
std::vector<Mapping> maps()
{
    std::vector<Mapping> out;
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        Mapping m;
        std::istringstream s(line);
        char dash;
        // A line begins like 7f10a000-7f10b000 rw-p. The hex format stays set for both addresses,
        // and the char between them takes up the hyphen.
        s >> std::hex >> m.start >> dash >> m.end >> m.perms;
        out.push_back(m);
    }
    return out;
}

// The SigBlk or SigPnd word of a thread of this process.
uint64_t signalWord(pid_t tid, const std::string &field)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    // The colon is part of the comparison, so only the complete field name matches. The rest of
    // the line is a tab and hexadecimal digits: with SIGUSR1 (10) alone in the mask it ends in
    // 200, which is bit 9.
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    // Zero is also a valid empty mask, so the missing field has to be reported as a failure of its
    // own.
    ADD_FAILURE() << "no " << field;
    return 0;
}

// Builds a mask in the kernel's layout, where signal n is bit n - 1: SIGTERM (15) becomes 1 << 14,
// or 0x4000. Signal numbers start at 1, so a 0 here would be an invalid shift.
uint64_t maskOf(std::initializer_list<int> signals)
{
    uint64_t m = 0;
    for (int s : signals)
        m |= 1ull << (s - 1);
    return m;
}

// The asynchronous signals a runnable blocks, by number (x86 Linux): HUP 1, INT 2,
// QUIT 3, USR1 10, USR2 12, ALRM 14, TERM 15, CHLD 17, CONT 18 and 20 to 30.
const uint64_t kBlocked = maskOf({1, 2, 3, 10, 12, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25, 26,
                                  27, 28, 29, 30});

// Tests that compare trace records derive from this fixture, which has the trace file in place and
// both _SDK levels switched on before the body runs. The death tests do without it.
class Runnables : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceFile::get();
        ASSERT_EQ(tr_set_trace_levels_1("_SDK:Errors=1,_SDK:Info=1"), 0);
    }
};

// The thread finds its own stack by looking up the address of a local variable, then keeps that
// mapping and the two below it. Expected from the top down: the stack, an inaccessible guard of
// the exact size, and a readable and writable mapping with no gap between them.
TEST_F(Runnables, OwnStackHasExactlyItsGuardPagesBelow)
{
    const struct {
        const char *what;
        unsigned int guard;
        size_t guardBytes;
    } cases[] = {
        {"one page", 1, size_t(kPage)},
        {"four pages", 4, size_t(4 * kPage)},
        {"1024 counts pages", 1024, size_t(1024 * kPage)},
        {"1025 counts bytes, rounded up to a whole page", 1025, size_t(kPage)},
        {"bytes beyond a page", 3 * 4096 + 1, size_t(roundPages(3 * 4096 + 1))},
    };
    for (const auto &c : cases) {
        // Written by the thread and read after join, so no lock is needed. If no mapping matched
        // they stay empty, and the permission checks fail.
        Mapping stack{}, below{}, under{};
        Body r([&]() -> void * {
            volatile char local = 0;
            const auto here = reinterpret_cast<uintptr_t>(&local);
            std::vector<Mapping> m = maps();
            // Starts at 2 because the two entries below the match are read as well.
            for (size_t i = 2; i < m.size(); ++i)
                if (m[i].start <= here && here < m[i].end) {
                    stack = m[i];
                    below = m[i - 1];
                    under = m[i - 2];
                }
            return nullptr;
        }, 64 * kPage, 1, c.guard);
        r.start(nullptr);
        r.join(nullptr);
        EXPECT_EQ(stack.perms.substr(0, 2), "rw") << c.what;
        EXPECT_EQ(below.end, stack.start) << c.what;
        EXPECT_EQ(below.perms.substr(0, 3), "---") << c.what;
        EXPECT_EQ(below.end - below.start, c.guardBytes) << c.what;
        EXPECT_EQ(under.end, below.start) << c.what << ": a readable page right below the guard";
        EXPECT_EQ(under.perms.substr(0, 2), "rw") << c.what;
    }
}

// Deeper until the stack runs out (the limit is out of the compiler's sight).
std::atomic<int> g_depthLimit{1 << 30};
// The addition after the recursive call keeps this from being a tail call that could reuse one
// frame, and the volatile array makes each level take at least 512 bytes. A stack of 32 pages of
// 4096 bytes is 131072 bytes, so it runs out in fewer than 256 levels, far below the limit.
int recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depthLimit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

TEST(RunnablesDeathTest, RunawayRecursionEndsInSigsegv)
{
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork, which suits a child that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Body r([]() -> void * { return reinterpret_cast<void *>(recurse(0)); }, 32 * kPage, 1, 1);
            r.start(nullptr);
            r.join(nullptr);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// The body holds its thread inside run until release is set, so the second start surely meets a
// running thread. The count of 2 at the end shows that the refused start ran nothing and the later
// one did.
TEST_F(Runnables, SecondStartThrowsAndLeavesTheThreadAlone)
{
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    Body r([&]() -> void * {
        ++runs;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reinterpret_cast<void *>(7);
    });
    EXPECT_EQ(r.getThreadId(), 0u) << "before start";
    pthread_t first = r.start(nullptr);
    EXPECT_TRUE(pthread_equal(r.getThreadId(), first));
    // The refusal is an exception with code 1, and the first thread must still be running
    // afterwards and deliver its result of 7.
    try {
        r.start(nullptr);
        ADD_FAILURE() << "second start";
    } catch (const CException &e) {
        EXPECT_STREQ(e.what(), "CException");
        EXPECT_EQ(e.getErrorCode(), 1);
    }
    EXPECT_TRUE(r.getRunning());
    release = true;
    void *result = nullptr;
    r.join(&result);
    EXPECT_EQ(result, reinterpret_cast<void *>(7));
    EXPECT_EQ(r.getThreadId(), 0u) << "after run returned";
    EXPECT_FALSE(r.getRunning());

    r.start(nullptr); // a new thread after run has returned
    r.join(&result);
    EXPECT_EQ(runs, 2);
}

// Twenty starts follow one another with no join between them, on the default kind of stack and on
// an own one. A single join then suffices for the last thread, and another one has nothing to wait
// for and throws.
TEST_F(Runnables, RestartWithoutJoinWaitsForTheEndedThread)
{
    for (char own : {0, 1}) {
        std::atomic<int> runs{0};
        Body r([&]() -> void * {
            ++runs;
            return nullptr;
        }, 64 * kPage, own, 1);
        for (int i = 0; i < 20; ++i) {
            r.start(nullptr);
            // getRunning turning false is all that is awaited here, so the next start has to cope
            // with a thread that has left run but was not joined.
            ASSERT_TRUE(eventually([&] { return !r.getRunning(); }));
        }
        r.join(nullptr);
        EXPECT_EQ(runs, 20);
        EXPECT_THROW(r.join(nullptr), CException) << "nothing left to wait for";
    }
}

// A new thread inherits its creator's signal mask. With SIGUSR1 blocked here, an empty mask in the
// thread proves that the runnable sets the mask itself instead of passing on the inherited one.
TEST_F(Runnables, SignalMasks)
{
    // The creator blocks SIGUSR1: a thread without block signals starts with none.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
    for (int block : {0, 1}) {
        // All bits set matches neither expected mask, so a body that did not run cannot pass.
        uint64_t seen = ~0ull;
        Body r([&]() -> void * {
            seen = signalWord(static_cast<pid_t>(syscall(SYS_gettid)), "SigBlk");
            return nullptr;
        }, 0, 0, 1, block);
        r.start(nullptr);
        r.join(nullptr);
        EXPECT_EQ(seen, block ? kBlocked : 0u) << "block signals " << block;
    }
    // The test program goes on using this thread, so its former mask has to come back.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A stack argument of 0 selects the default. The size is read from the live thread's attributes
// and again from the trace: the first record, 26, carries it at offset 40, and the last is 25.
// With 4096-byte pages that is 98304 bytes.
TEST_F(Runnables, DefaultStackIs24Pages)
{
    size_t size = 0;
    Body r([&]() -> void * {
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &size);
        pthread_attr_destroy(&a);
        return nullptr;
    });
    std::vector<kittest::Rec> rec = TraceFile::get().added("_SDK", [&] {
        r.start(nullptr);
        r.join(nullptr);
    });
    EXPECT_EQ(size, size_t(24 * kPage));
    ASSERT_GE(rec.size(), 2u);
    EXPECT_EQ(rec[0].trace_id, 26u);
    EXPECT_EQ(kittest::field32(TraceFile::get().bytes(), rec[0], 40), 24 * kPage) << "its stack size";
    EXPECT_EQ(rec.back().trace_id, 25u);
}

// ---- Cancellation ---------------------------------------------------------------------

TEST_F(Runnables, CancellingAThreadInsideCatchAllEndsItCleanly)
{
    // Cancellation unwinds the stack much like an exception, so catch(...) sees it, and glibc ends
    // the process if such a handler swallows it. One case is cancelled while already in a handler,
    // the other catches the cancellation and passes it on.
    std::atomic<int> inside{0}, rethrown{0};
    const struct {
        const char *what;
        std::function<void *()> body;
    } cases[] = {
        {"sitting in a catch(...) handler",
         [&]() -> void * {
             try {
                 throw CNoMemory();
             } catch (...) {
                 ++inside;
                 for (;;)
                     pause();
             }
         }},
        {"a catch(...) that rethrows on the way out",
         [&]() -> void * {
             for (;;) {
                 try {
                     ++inside;
                     pause();
                 } catch (...) {
                     ++rethrown;
                     throw;
                 }
             }
         }},
    };
    for (const auto &c : cases) {
        inside = rethrown = 0;
        Body r(c.body);
        std::vector<kittest::Rec> rec = TraceFile::get().added("_SDK", [&] {
            r.start(nullptr);
            // The counter rises just before pause. A cancellation that arrives between the two
            // stays pending until pause, which is a cancellation point, so the gap does no harm.
            ASSERT_TRUE(eventually([&] { return inside > 0; }));
            r.stop();
            void *result = nullptr;
            r.join(&result);
            EXPECT_EQ(result, PTHREAD_CANCELED) << c.what;
        });
        EXPECT_FALSE(r.getRunning()) << c.what;
        EXPECT_EQ(r.exceptionsHandled, 0) << c.what << ": a cancellation is no failure";
        // Record 23 belongs to an exception that leaves run, so it must not appear for a cancelled
        // thread.
        for (const kittest::Rec &x : rec)
            EXPECT_NE(x.trace_id, 23u) << c.what;
    }
    // The counters are reset for each case, so this 1 comes from the rethrowing case, which is the
    // last.
    EXPECT_EQ(rethrown, 1);
}

TEST_F(Runnables, PendingCancellationWaitsOutADestructorDuringUnwinding)
{
    // The outer thread is cancelled while busy, then unwinds an exception through the
    // destructor of an inner runnable, which stops and waits for its thread: the
    // cancellation must not start inside that destructor (the process would end).
    std::atomic<bool> cancelRequested{false}, caught{false};
    std::atomic<pid_t> innerTid{0};
    Body outer([&]() -> void * {
        try {
            Body inner([&]() -> void * {
                innerTid = static_cast<pid_t>(syscall(SYS_gettid));
                for (;;)
                    pause();
            });
            inner.start(nullptr);
            // Spins without sleeping, because a sleep would act on the cancellation too early. It
            // also waits for the inner thread's id, which the last check of the test needs.
            while (!cancelRequested || innerTid == 0) // no cancellation point here
                ;
            throw 1;
        } catch (int) {
            caught = true;
        }
        // The request is still pending after the unwinding and takes effect here, which is why
        // join reports PTHREAD_CANCELED and not the null return value.
        pthread_testcancel();
        return nullptr;
    });
    outer.start(nullptr);
    pthread_cancel(outer.getThreadId());
    cancelRequested = true;
    void *result = nullptr;
    outer.join(&result);
    EXPECT_TRUE(caught);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    // The inner thread's entry in /proc has vanished, so the destructor did wait for it.
    EXPECT_NE(access(("/proc/self/task/" + std::to_string(innerTid)).c_str(), F_OK), 0);
}

TEST_F(Runnables, StopRules)
{
    // From inside run: stop throws code 1, syncStop neither cancels nor waits.
    struct Stopper : CRunnable {
        Stopper() : CRunnable(0, 0, 1, 0) {}
        ~Stopper() { syncStop(); }
        void *run(void *) override
        {
            try {
                stop();
            } catch (const CException &e) {
                code = e.getErrorCode();
            }
            syncStop();
            return nullptr;
        }
        // Starts at 0 so that a stop that does not throw is told apart from one that throws code
        // 1.
        int code = 0;
    } stopper;
    stopper.start(nullptr);
    void *result = nullptr;
    stopper.join(&result);
    EXPECT_EQ(stopper.code, 1);
    EXPECT_EQ(result, nullptr) << "run went on after its own syncStop";

    // Not running: stop does nothing; syncStop of a never started runnable traces 33,
    // 34 and 35 and returns.
    Body idle([]() -> void * { return nullptr; });
    EXPECT_NO_THROW(idle.stop());
    std::vector<kittest::Rec> rec = TraceFile::get().added("_SDK", [&] { idle.syncStop(); });
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].trace_id, 33u);
    EXPECT_EQ(rec[1].trace_id, 34u);
    EXPECT_EQ(rec[2].trace_id, 35u);
    EXPECT_EQ(kittest::field32(TraceFile::get().bytes(), rec[0], 36),
              static_cast<uint32_t>(syscall(SYS_gettid)))
        << "the calling thread";

    try {
        idle.join(nullptr);
        ADD_FAILURE() << "join without a thread";
    } catch (const CException &e) {
        EXPECT_STREQ(e.what(), "CException");
        EXPECT_EQ(e.getErrorCode(), ESRCH);
    }
}

TEST_F(Runnables, DestroyingARunningRunnable)
{
    // From another thread: cancelled and waited for.
    std::atomic<pid_t> tid{0};
    // Allocated with new so that the delete can happen inside the traced section, where its
    // records are collected.
    auto *r = new Body([&]() -> void * {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        for (;;)
            pause();
    });
    r->start(nullptr);
    // Makes sure the thread is inside run before it is destroyed, and that its id is known for the
    // check in /proc.
    ASSERT_TRUE(eventually([&] { return tid != 0; }));
    std::vector<kittest::Rec> rec = TraceFile::get().added("_SDK", [&] { delete r; });
    EXPECT_NE(access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK), 0)
        << "the thread is gone";
    std::vector<unsigned int> ids;
    for (const kittest::Rec &x : rec)
        ids.push_back(x.trace_id);
    EXPECT_EQ(ids, (std::vector<unsigned int>{33, 34, 35, 32, 33, 34, 35}))
        << "the test class's syncStop, then the base's destructor";

    // From its own thread: neither cancelled nor waited for; the thread goes on.
    std::atomic<bool> after{false};
    struct SelfDeleting final : CRunnable {
        explicit SelfDeleting(std::atomic<bool> &a) : CRunnable(0, 0, 1, 0), after(a) {}
        void *run(void *) override
        {
            // The reference is copied to the stack first, because the member is gone once the
            // object deletes itself. The flag it refers to belongs to the test and outlives the
            // object.
            std::atomic<bool> &flag = after;
            delete this;
            flag = true;
            return nullptr;
        }
        std::atomic<bool> &after;
    };
    (new SelfDeleting(after))->start(nullptr);
    EXPECT_TRUE(eventually([&] { return after.load(); }));
}

// ---- Signals --------------------------------------------------------------------------

class Catcher : public CSignalHandler {
public:
    Catcher() : CSignalHandler(0, 0, 1, 1) {}
    ~Catcher() { syncStop(); }
    void handleSignal(int signal) override
    {
        // The thread id is stored before the signal number, so a test that has seen last change
        // can rely on tid being set.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        last = signal;
    }
    std::atomic<int> last{0};
    std::atomic<pid_t> tid{0};
};

// Signals are sent to the one thread with pthread_kill, so a blocked one becomes pending for that
// thread and shows up in its SigPnd word.
TEST_F(Runnables, SignalThreadWaitsForAllButSigterm)
{
    Catcher c;
    c.start(nullptr);
    ASSERT_TRUE(eventually([&] { return c.getThreadId() != 0; }));
    pthread_kill(c.getThreadId(), SIGUSR1);
    EXPECT_TRUE(eventually([&] { return c.last == SIGUSR1; }));
    pthread_kill(c.getThreadId(), SIGHUP);
    EXPECT_TRUE(eventually([&] { return c.last == SIGHUP; }));
    // While it waits, the kernel shows only what it neither waits for nor lets through.
    EXPECT_EQ(signalWord(c.tid, "SigBlk"), maskOf({SIGTERM}));

    // SIGTERM is blocked in the signal thread and not waited for: it stays pending.
    pthread_kill(c.getThreadId(), SIGTERM);
    // Gives the signal thread time to react wrongly; last must still hold SIGHUP afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.last, SIGHUP);
    EXPECT_EQ(signalWord(c.tid, "SigPnd"), maskOf({SIGTERM}));
}

TEST_F(Runnables, DefaultHandleSignalTraces)
{
    CSignalHandler h(0, 0, 1, 1);
    h.start(nullptr);
    ASSERT_TRUE(eventually([&] { return h.getThreadId() != 0; }));
    // Sending the signal and waiting for record 30 both happen inside the traced section, so that
    // the record is in what added returns. Its field at offset 36 holds the signal number.
    std::vector<kittest::Rec> got = TraceFile::get().added("_SDK", [&] {
        pthread_kill(h.getThreadId(), SIGUSR2);
        eventually([&] {
            for (const kittest::Rec &x : TraceFile::get().records())
                if (x.trace_id == 30)
                    return true;
            return false;
        });
    });
    std::erase_if(got, [](const kittest::Rec &x) { return x.trace_id != 30; }); // 26 may come late
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(kittest::field32(TraceFile::get().bytes(), got[0], 36), uint32_t(SIGUSR2));
}

// The runnable is made with block signals 0, since SIGUSR1 is among the signals a blocking
// runnable holds back and the handler would then not run. The static stub gets no object passed
// in, yet handleSyncSignals of f must receive the signal.
TEST_F(Runnables, SyncSignalStubReachesTheRunnableOfTheThread)
{
    struct Faulting final : CRunnable {
        Faulting() : CRunnable(0, 0, 1, 0) {}
        ~Faulting() { syncStop(); }
        void *run(void *) override
        {
            pthread_kill(pthread_self(), SIGUSR1); // delivered before pthread_kill returns
            return nullptr;
        }
        void handleSyncSignals(int signal) override { got = signal; }
        std::atomic<int> got{0};
    } f;
    struct sigaction sa = {}, old;
    sa.sa_sigaction = CRunnable::stubSignalHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // The handler applies to the whole process, so it is installed before the thread starts and
    // the old one is put back after the join.
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::vector<kittest::Rec> rec = TraceFile::get().added("_SDK", [&] {
        f.start(nullptr);
        f.join(nullptr);
    });
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(f.got, SIGUSR1);
    std::vector<unsigned int> ids;
    // Other records, such as those of start and end, are left out; what counts is that 27 comes
    // before 29.
    for (const kittest::Rec &x : rec)
        if (x.trace_id == 27 || x.trace_id == 29)
            ids.push_back(x.trace_id);
    EXPECT_EQ(ids, (std::vector<unsigned int>{27, 29})) << "29: neither SIGSEGV nor SIGBUS";
}

// ---- An exception that leaves run -----------------------------------------------------

// In a child process: a runnable whose run throws, with its own trace file.
void throwFromRun(const std::string &traceFile, const std::string &marker)
{
    tr_set_size_1(1 << 16);
    tr_set_filename_1(traceFile.c_str());
    tr_set_trace_levels_1("_SDK:Errors=1");
    // The marker file is how the parent learns that handleException ran, because memory of the
    // child is lost when it ends.
    struct Failing final : CRunnable {
        explicit Failing(std::string m) : CRunnable(0, 0, 1, 0), marker(std::move(m)) {}
        void *run(void *) override { throw CBadStat(13); }
        void *handleException() override
        {
            kittest::make_file(marker, 1);
            return nullptr;
        }
        std::string marker;
    } f(marker);
    f.start(nullptr);
    f.join(nullptr);
    // Reached only if the process survives the exception. A normal exit with 0 does not match the
    // expected SIGABRT, so the test fails.
    _exit(0);
}

TEST(RunnablesDeathTest, ExceptionLeavingRunEndsTheProcessNamingIt)
{
    // Forked without a new program, so that the child writes where the parent reads
    // and the parent's system-log listener stays the only one.
    GTEST_FLAG_SET(death_test_style, "fast");
    kittest::TempDir dir;
    const std::string traceFile = dir / "child.trc", marker = dir / "handled";
    ZtLogListener log;
    // The child must die from SIGABRT, and its error output must contain the class name. The trace
    // file, the marker and the system log are examined afterwards in the parent.
    EXPECT_EXIT(throwFromRun(traceFile, marker), ::testing::KilledBySignal(SIGABRT), "CBadStat");

    EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "handleException ran";
    std::vector<unsigned char> bytes = trtest::read_bytes(traceFile);
    std::vector<kittest::Rec> rec = trtest::ring(bytes);
    // Record 24 carries two strings: the class name with its namespace, and the text of what().
    std::vector<std::string> named;
    bool threw = false;
    for (const kittest::Rec &x : rec) {
        if (x.component != "_SDK")
            continue;
        threw = threw || x.trace_id == 23;
        if (x.trace_id == 24)
            named = kittest::strings_of(bytes, x);
    }
    EXPECT_TRUE(threw) << "trace point 23";
    EXPECT_EQ(named, (std::vector<std::string>{"kestiv_base::CBadStat", "CBadStat"}));
    bool logged = false;
    // Lines from elsewhere may be in the log too, so one line containing the text is enough.
    for (const std::string &line : log.drain())
        logged = logged || line.find("exception kestiv_base::CBadStat (CBadStat) left its run") !=
                               std::string::npos;
    EXPECT_TRUE(logged) << "a system-log line names it";
}

} // namespace
