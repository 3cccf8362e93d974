// Delayed jobs on the settable clock: the run order against a model sorted by (due
// time, creation), also across clock steps back and forward; priorities; the heap's
// growth; the time to the next job; long delays passed without waiting; rescheduling,
// deletion and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include <cu_test_clock.h>

#include <grsv_dispatch.h>
#include <grsv_jobs.h>

#include "grsv_test_util.h"

namespace {

std::vector<int> ran;
int destroyed = 0;

// Records its number when it runs; reschedules itself again times.
class Numbered : public DelayedJob {
public:
    Numbered(int n, unsigned long s, unsigned long us = 0, char priority = 0, int again = 0)
        : DelayedJob("Numbered", s, us, priority), number(n), left(again)
    {
    }
    ~Numbered() override { ++destroyed; }
    void main() override
    {
        ran.push_back(number);
        if (left-- > 0)
            reschedule(5, 0);
    }

private:
    int number;
    int left;
};

class Jobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        if (gDispatchControl == nullptr)
            DispatchControl::InitDispatchControl();
        DispatchControl::SetGlobalTime();
        ran.clear();
        destroyed = 0;
    }
    void TearDown() override
    {
        // Nothing stays queued for the next test.
        tpsv_test_clock::advance_us(int64_t(1) << 40);
        DispatchControl::SetGlobalTime();
        DelayedJob::dispatchAll();
        EXPECT_EQ(0u, DelayedJob::highPriorityQueue().size() + DelayedJob::lowPriorityQueue().size());
    }
    static void at(int64_t seconds_from_start)
    {
        tpsv_test_clock::set(grsvtest::kNoon + seconds_from_start, 0);
        DispatchControl::SetGlobalTime();
    }
};

// First of the file: the high-priority queue is still as it was made (10 places).
TEST_F(Jobs, TheEleventhJobDoublesTheHeap)
{
    _traceStream.SetGlobalTraceLevel(TraceLevel(0x61F | TRACE_MEMORY.level));
    PriorityQueue &q = DelayedJob::highPriorityQueue();
    ASSERT_EQ(0u, q.size());
    ASSERT_EQ(10u, q.capacity());
    std::string out = grsvtest::traced([&] {
        for (int n = 0; n < 10; ++n)
            new Numbered(n, 1, 0, 1);
    });
    EXPECT_EQ("", out); // the tenth fits
    out = grsvtest::traced([] { new Numbered(10, 1, 0, 1); });
    EXPECT_EQ(" TRACE_MEMORY : in main: We need more room in event queue. Going from 10 to 20\n", out);
    EXPECT_EQ(20u, q.capacity());
    out = grsvtest::traced([&] {
        for (int n = 11; n < 50; ++n)
            new Numbered(n, 1, 0, 1);
    });
    EXPECT_EQ(std::string(" TRACE_MEMORY : in main: We need more room in event queue. Going from 20 to 40\n") +
                  " TRACE_MEMORY : in main: We need more room in event queue. Going from 40 to 80\n" +
                  grsvtest::kNoonStamp + " TRACE_FYI : in main: We've got 50 events\n",
              out);
    at(1);
    DelayedJob::dispatchAll();
    std::vector<int> want(50);
    for (int n = 0; n < 50; ++n)
        want[n] = n;
    EXPECT_EQ(want, ran);
}

TEST_F(Jobs, EqualDueTimesRunInCreationOrderAcrossClockSteps)
{
    new Numbered(1, 10); // due at +10
    new Numbered(2, 10);
    tpsv_test_clock::step_wall_us(-5000000); // the clock set back: now -5
    DispatchControl::SetGlobalTime();
    new Numbered(3, 15); // also due at +10, made later
    tpsv_test_clock::step_wall_us(8000000); // and forward: now +3
    DispatchControl::SetGlobalTime();
    new Numbered(4, 7);
    new Numbered(0, 6); // +9: earlier, runs first though made last
    at(9);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{0}), ran);
    at(10);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), ran);
}

TEST_F(Jobs, RunOrderFollowsDueTimeThenCreation)
{
    // Random delays with many ties, some jobs cancelled and some rescheduled, against a
    // model sorted by (due, creation).
    std::mt19937 rng(3);
    struct Entry {
        int64_t due;
        uint64_t made;
        int number;
        Numbered *job;
        bool cancelled;
    };
    std::vector<Entry> model;
    uint64_t made = 0;
    for (int n = 0; n < 2000; ++n) {
        const int64_t delay = rng() % 40; // whole seconds: ties are frequent
        model.push_back({delay, made++, n, new Numbered(n, static_cast<unsigned long>(delay)), false});
        if (rng() % 7 == 0) { // destroy a queued one: cancelled
            Entry &e = model[rng() % model.size()];
            if (!e.cancelled) {
                delete e.job;
                e.cancelled = true;
            }
        }
        if (rng() % 5 == 0) { // reschedule a queued one: the newest of its new time
            Entry &e = model[rng() % model.size()];
            if (!e.cancelled) {
                const int64_t d = rng() % 40;
                e.job->reschedule(static_cast<unsigned long>(d), 0);
                e.due = d;
                e.made = made++;
            }
        }
    }
    std::vector<Entry> order;
    for (const Entry &e : model)
        if (!e.cancelled)
            order.push_back(e);
    std::sort(order.begin(), order.end(),
              [](const Entry &a, const Entry &b) { return std::tie(a.due, a.made) < std::tie(b.due, b.made); });
    std::vector<int> want;
    for (const Entry &e : order)
        want.push_back(e.number);
    EXPECT_EQ(DelayedJob::lowPriorityQueue().size(), want.size());
    at(40);
    DelayedJob::dispatchAll();
    EXPECT_EQ(want, ran);
    EXPECT_EQ(2000, destroyed); // run or cancelled, each deleted once
}

TEST_F(Jobs, HighPriorityFirst)
{
    new Numbered(1, 1, 0, 0); // low, due earlier
    new Numbered(2, 2, 0, 1); // high
    at(3);
    DelayedJob::dispatchOne();
    EXPECT_EQ((std::vector<int>{2}), ran);
    DelayedJob::dispatchOne();
    EXPECT_EQ((std::vector<int>{2, 1}), ran);
    new Numbered(3, 0, 0, 0);
    new Numbered(4, 0, 0, 1);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{2, 1, 4, 3}), ran);
}

TEST_F(Jobs, TimeToTheNextJob)
{
    timeval tv = {-1, -1};
    TimeClass t = DelayedJob::nextEvent(600, 0, &tv);
    EXPECT_TRUE(t == TimeClass(600, 0));
    EXPECT_EQ(600, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
    EXPECT_TRUE(DelayedJob::nextEvent().isNull());

    Numbered *j = new Numbered(1, 2, 500000);
    t = DelayedJob::nextEvent(600, 0, &tv);
    EXPECT_TRUE(t > TimeClass(2, 0));
    EXPECT_TRUE(t <= TimeClass(2, 500000));
    EXPECT_EQ(2, tv.tv_sec);
    EXPECT_EQ(500000, tv.tv_usec);
    tpsv_test_clock::advance_us(4000000); // already due: zero
    DispatchControl::SetGlobalTime();
    EXPECT_TRUE(DelayedJob::nextEvent(600, 0, &tv) == TimeClass(0, 0));
    delete j;
}

TEST_F(Jobs, ThreeDaysPassWithoutWaiting)
{
    new Numbered(1, 3 * 86400);
    EXPECT_TRUE(DelayedJob::nextEvent() == TimeClass(3 * 86400, 0));
    tpsv_test_clock::advance_us(int64_t(3) * 86400 * 1000000 - 1);
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
    EXPECT_TRUE(ran.empty());
    tpsv_test_clock::advance_us(1);
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{1}), ran);
}

TEST_F(Jobs, RescheduledJobsStayAndOthersGo)
{
    new Numbered(1, 1, 0, 0, 2); // runs, then again 5 s later, twice
    new Numbered(2, 1);
    at(1);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
    EXPECT_EQ(1, destroyed); // the one that did not reschedule
    EXPECT_EQ(1u, DelayedJob::lowPriorityQueue().size());
    at(5);
    DelayedJob::dispatchAll();
    EXPECT_EQ(2u, ran.size()); // due at 6
    at(6);
    DelayedJob::dispatchAll();
    at(11);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<int>{1, 2, 1, 1}), ran);
    EXPECT_EQ(2, destroyed);
}

} // namespace
