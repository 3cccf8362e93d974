// The operation scheduler on clocks the test sets: periodic due times advancing from the
// previous due time, the order of operations due together, removal while an operation
// runs (from another thread and from inside), exceptions, catching up after a long call,
// a step of the wall clock, and the argument checks. The scheduler's thread is real; the
// test moves the clocks and waits until the scheduler sleeps again at the new time.
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rmf.h>

#include "rmf_sched_clock.h"
#include "rmf_test_clock.h"
#include "rmf_test_util.h"

using namespace kestiv_rmf;

namespace {

using rmftest::kNs;
using rmftest::ns;
using rmftest::ts;
using rmftest::TestClock;

// What ran: names in order with the clock's monotonic time of each call.
struct Runs {
    std::mutex m;
    std::vector<std::string> names;
    std::vector<long long> at;
    void add(const std::string &n, long long t)
    {
        std::lock_guard<std::mutex> g(m);
        names.push_back(n);
        at.push_back(t);
    }
    size_t count(const std::string &n)
    {
        std::lock_guard<std::mutex> g(m);
        size_t k = 0;
        for (const auto &x : names)
            k += x == n;
        return k;
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(m);
        return names;
    }
};

// A scheduler deleted through its own type.
class Sch final : public RMSchedule {
};

TestClock *g_clock = nullptr;
Runs *g_runs = nullptr;

struct Named {
    const char *name;
};
void record(void *arg)
{
    g_runs->add(static_cast<Named *>(arg)->name, g_clock->monoNs());
}

class Sched : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_clock = &clock_;
        g_runs = &runs_;
        rmfsched::setClock(&clock_);
        sched_ = new Sch;
        rmfsched::setClock(nullptr);
        ASSERT_TRUE(clock_.settle());
    }
    void TearDown() override
    {
        delete sched_;
        g_clock = nullptr;
        g_runs = nullptr;
    }
    void advance(long long ms)
    {
        clock_.advanceMs(ms);
        ASSERT_TRUE(clock_.settle());
    }

    TestClock clock_;
    Runs runs_;
    Sch *sched_ = nullptr;
};

TEST_F(Sched, PeriodicDueTimesAdvanceFromThePreviousDueTime)
{
    Named tick{"tick"};
    const long long start = clock_.monoNs();
    sched_->addOperation("tick", record, &tick, 100u);
    ASSERT_TRUE(clock_.settle());
    // Uneven steps of 5 s in all: a due time counted from the call would fall behind.
    const long long steps[] = {70, 130, 150, 50, 99, 1, 250, 250};
    long long moved = 0;
    while (moved < 5000) {
        for (long long s : steps) {
            if (moved + s > 5000)
                s = 5000 - moved;
            advance(s);
            moved += s;
            if (moved == 5000)
                break;
        }
    }
    EXPECT_EQ(runs_.count("tick"), 50u);
    EXPECT_EQ(clock_.lastWaitUntil(), start + 5100 * 1000000LL) << "next due 100 ms after the 50th";
    advance(99);
    EXPECT_EQ(runs_.count("tick"), 50u);
    advance(1);
    EXPECT_EQ(runs_.count("tick"), 51u);
}

TEST_F(Sched, OperationsDueTogetherRunNewestFirstAndAPastTimeAtOnce)
{
    Named a{"a"}, b{"b"}, c{"c"};
    timespec at = ts(clock_.wallNs() + 2 * kNs);
    sched_->addOperation("a", record, &a, &at);
    sched_->addOperation("b", record, &b, &at);
    ASSERT_TRUE(clock_.settle());
    advance(1999);
    EXPECT_TRUE(runs_.all().empty());
    advance(1);
    EXPECT_EQ(runs_.all(), (std::vector<std::string>{"b", "a"}));
    timespec past = ts(clock_.wallNs() - 60 * kNs);
    sched_->addOperation("c", record, &c, &past);
    ASSERT_TRUE(clock_.settle());
    EXPECT_EQ(runs_.all(), (std::vector<std::string>{"b", "a", "c"}));
    advance(10000);
    EXPECT_EQ(runs_.all().size(), 3u) << "once operations run once";
}

// The period is added to the due time in whole seconds and milliseconds, the
// nanoseconds carrying into the seconds.
TEST_F(Sched, APeriodCarriesIntoTheSeconds)
{
    advance(600); // the monotonic clock at x.6 s
    Named p{"p"};
    const long long added = clock_.monoNs();
    sched_->addOperation("p", record, &p, 1500u);
    ASSERT_TRUE(clock_.settle());
    EXPECT_EQ(clock_.lastWaitUntil(), added + 1500 * 1000000LL);
    advance(1500);
    advance(1500);
    ASSERT_EQ(runs_.count("p"), 2u);
    EXPECT_EQ(clock_.lastWaitUntil(), added + 4500 * 1000000LL);
}

// Removal from another thread while the call runs: the call finishes, removeOperation
// returns only after it, and the operation never runs again. From inside, the
// operation only marks itself.
std::atomic<bool> g_release{false};
std::atomic<bool> g_inside{false};
std::atomic<bool> g_returned{false};
void blocking(void *)
{
    g_inside = true;
    while (!g_release)
        usleep(1000);
    g_runs->add("blocking", g_clock->monoNs());
    g_returned = true;
}

TEST_F(Sched, RemovalDuringACallWaitsForItAndTheOperationNeverRunsAgain)
{
    g_release = false;
    g_inside = false;
    g_returned = false;
    void *h = sched_->addOperation("blocking", blocking, nullptr, 100u);
    clock_.advanceMs(100);
    while (!g_inside)
        usleep(1000);
    std::atomic<bool> removed{false};
    bool returnedFirst = false;
    std::thread remover([&] {
        sched_->removeOperation(h);
        returnedFirst = g_returned;
        removed = true;
    });
    usleep(100000);
    EXPECT_FALSE(removed) << "removeOperation waits for the call";
    g_release = true;
    remover.join();
    EXPECT_TRUE(returnedFirst) << "removeOperation returned after the call";
    ASSERT_TRUE(clock_.settle());
    advance(1000);
    EXPECT_EQ(runs_.count("blocking"), 1u);
    sched_->removeOperation(h); // no longer scheduled: nothing
    int notAHandle;
    sched_->removeOperation(&notAHandle);
}

struct SelfRemover : RMCallback {
    RMSchedule *sched = nullptr;
    void *handle = nullptr;
    void callback(void *) override
    {
        g_runs->add("self", g_clock->monoNs());
        sched->removeOperation(handle);
        g_runs->add("self returned", g_clock->monoNs());
    }
};

TEST_F(Sched, AnOperationRemovingItselfIsOnlyMarked)
{
    SelfRemover s;
    s.sched = sched_;
    s.handle = sched_->addOperation("self", &s, nullptr, 100u);
    advance(100);
    advance(500);
    EXPECT_EQ(runs_.all(), (std::vector<std::string>{"self", "self returned"}));
}

// An exception, of the standard kind or not, is traced and the operation treated as
// done: a once operation goes, a periodic one runs again after its period.
void throwsStd(void *arg)
{
    record(arg);
    throw std::runtime_error("boom");
}
void throwsOther(void *arg)
{
    record(arg);
    throw 42;
}

TEST_F(Sched, ExceptionsAreCaughtAndTheOperationIsDone)
{
    Named once{"once"}, periodic{"periodic"}, other{"other"};
    timespec at = ts(clock_.wallNs() + 100 * 1000000LL);
    sched_->addOperation("once", throwsStd, &once, &at);
    sched_->addOperation("periodic", throwsStd, &periodic, 200u);
    sched_->addOperation("other", throwsOther, &other, 200u);
    ASSERT_TRUE(clock_.settle());
    advance(100);
    advance(100);
    advance(200);
    advance(200);
    EXPECT_EQ(runs_.count("once"), 1u);
    EXPECT_EQ(runs_.count("periodic"), 3u);
    EXPECT_EQ(runs_.count("other"), 3u);
}

// A call that takes three periods leaves the operation three periods behind: it runs
// three more times at once, then on time again.
std::atomic<int> g_slowCalls{0};
void slow(void *arg)
{
    record(arg);
    if (g_slowCalls++ == 0)
        g_clock->advanceMs(300);
}

TEST_F(Sched, ALongCallIsCaughtUpOnePassAtATime)
{
    g_slowCalls = 0;
    Named s{"slow"};
    sched_->addOperation("slow", slow, &s, 100u);
    ASSERT_TRUE(clock_.settle());
    advance(100);
    EXPECT_EQ(runs_.count("slow"), 4u);
    advance(99);
    EXPECT_EQ(runs_.count("slow"), 4u);
    advance(1);
    EXPECT_EQ(runs_.count("slow"), 5u);
}

// Periodic work counts on the monotonic clock: the wall clock set back an hour changes
// nothing; a once operation keeps its wall-clock time and is noticed within a second
// of a step that brings its time.
TEST_F(Sched, AWallClockStepLeavesPeriodicWorkOnTime)
{
    Named p{"p"}, o{"o"};
    sched_->addOperation("p", record, &p, 1000u);
    timespec at = ts(clock_.wallNs() + 3600 * kNs);
    sched_->addOperation("o", record, &o, &at);
    ASSERT_TRUE(clock_.settle());
    clock_.stepWallMs(-3600 * 1000LL);
    advance(1000);
    EXPECT_EQ(runs_.count("p"), 1u);
    advance(1000);
    EXPECT_EQ(runs_.count("p"), 2u);
    EXPECT_LE(clock_.lastWaitUntil(), clock_.monoNs() + kNs) << "a once operation is looked at every second";
    clock_.stepWallMs(2 * 3600 * 1000LL); // past the once operation's time
    advance(1000);
    EXPECT_EQ(runs_.count("o"), 1u);
    EXPECT_EQ(runs_.count("p"), 3u);
}

TEST_F(Sched, ArgumentsAreChecked)
{
    Named n{"n"};
    timespec at = ts(clock_.wallNs());
    struct Row {
        const char *what;
        std::function<void()> add;
        // The text, or its start: the message number where rmf_errors_test holds the rest.
        const char *text;
    };
    const Row rows[] = {
        {"period 0", [&] { sched_->addOperation("n", record, &n, 0u); },
         "2645-003 The specified period 0 between operations is not valid."},
        {"period 0 before a missing name", [&] { sched_->addOperation(nullptr, record, &n, 0u); },
         "2645-003 The specified period 0 between operations is not valid."},
        {"no function, periodic", [&] { sched_->addOperation("n", static_cast<void (*)(void *)>(nullptr), &n, 5u); },
         "2645-001"},
        {"no function, once, before a missing name",
         [&] { sched_->addOperation(nullptr, static_cast<void (*)(void *)>(nullptr), &n, &at); },
         "2645-001"},
        {"no name, once", [&] { sched_->addOperation(nullptr, record, &n, &at); },
         "2645-002"},
        {"no name before no object, periodic",
         [&] { sched_->addOperation(nullptr, static_cast<RMCallback *>(nullptr), &n, 5u); },
         "2645-002"},
        {"no object, once", [&] { sched_->addOperation("n", static_cast<RMCallback *>(nullptr), &n, &at); },
         "2645-001"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.add();
            ADD_FAILURE() << "no exception";
        } catch (kestiv_base::CErrorException &e) {
            cu_error_t *err = e.getError();
            const std::string text = rmftest::line_of(err);
            EXPECT_EQ(text.substr(0, strlen(row.text)), row.text) << text;
            cu_rel_error_1(err);
        }
    }
    ASSERT_TRUE(clock_.settle());
    advance(1000);
    EXPECT_TRUE(runs_.all().empty());
}

// Deleting the scheduler stops its thread and frees what is still scheduled, a call
// in progress included (on the system's clocks).
TEST(SchedSystem, DeletionStopsTheThreadAndFreesTheOperations)
{
    Runs runs;
    TestClock dummy;
    g_runs = &runs;
    g_clock = &dummy;
    Sch *s = new Sch;
    Named fast{"fast"};
    s->addOperation("fast", record, &fast, 1u);
    timespec later = ts(ns(rmfsched::systemClock().wall()) + 3600 * kNs);
    s->addOperation("later", record, &fast, &later);
    for (int i = 0; i < 10000 && runs.count("fast") < 3; ++i)
        usleep(1000);
    EXPECT_GE(runs.count("fast"), 3u);
    delete s;
    const size_t after = runs.count("fast");
    usleep(20000);
    EXPECT_EQ(runs.count("fast"), after);
    g_runs = nullptr;
    g_clock = nullptr;
}

} // namespace
