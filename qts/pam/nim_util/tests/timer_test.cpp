// The timer queue: the time functions against hand-worked values, the heap's order and
// tie rules, the calendar's growth, ids, and a long random run against a sorted model.
#include <gtest/gtest.h>

#include <tpsv_mem.h>
#include <tpsv_timer.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace {

timeval tv(long s, long us)
{
    timeval t;
    t.tv_sec = s;
    t.tv_usec = us;
    return t;
}

bool same(const timeval &a, const timeval &b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// Parameters that record() received, in call order. The tests share this vector, so they clear it
// before the runs they check.
std::vector<int> ran;
void record(void *p)
{
    ran.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(p)));
}
// Carries an int tag inside the callback parameter; record() casts it back, and nothing
// dereferences the pointer.
void *P(int v)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(v));
}

TEST(TimeFunctions, AddSubtractCompare)
{
    // The last row works both the carry and the borrow. Adding gives 1 + 999999 = 1000000
    // microseconds, which becomes one more second: 13.0. Subtracting gives 1 + 1000000 - 999999 =
    // 2 microseconds and 10 - 2 - 1 = 7 seconds. The row of equal times shows that a tie is not
    // sooner.
    const struct {
        timeval a, b, sum, diff;
        bool sooner;
    } cases[] = {
        {tv(0, 999999), tv(0, 1), tv(1, 0), tv(0, 999998), false},
        {tv(1, 0), tv(0, 1), tv(1, 1), tv(0, 999999), false},
        {tv(0, 5), tv(0, 6), tv(0, 11), tv(0, 0), true},   // clamped
        {tv(3, 0), tv(5, 0), tv(8, 0), tv(0, 0), true},    // clamped
        {tv(5, 500000), tv(5, 500000), tv(11, 0), tv(0, 0), false},
        {tv(10, 1), tv(2, 999999), tv(13, 0), tv(7, 2), false},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(same(Timer_add_time(c.a, c.b), c.sum)) << c.a.tv_sec << "." << c.a.tv_usec;
        EXPECT_TRUE(same(Timer_subtract_time(c.a, c.b), c.diff)) << c.a.tv_sec << "." << c.a.tv_usec;
        EXPECT_EQ(Timer_is_sooner(c.a, c.b), c.sooner);
    }
}

TEST(TimeFunctions, ComputeDeltaAlwaysMovesLast)
{
    // In the first row last is 0.000007, yet it counts as never set, because the function looks at
    // the seconds alone. In the third row delta is still positive; the direction is in the return
    // code.
    const struct {
        timeval now, last;
        int rc;
        timeval delta;
    } cases[] = {
        {tv(100, 0), tv(0, 7), 0, tv(0, 0)},        // never set
        {tv(100, 0), tv(90, 500000), 1, tv(9, 500000)},
        {tv(90, 0), tv(100, 250000), -1, tv(10, 250000)}, // the clock went back
    };
    for (const auto &c : cases) {
        // Starting delta at -1 makes a call that leaves it unwritten fail, including the case
        // where the expected delta is zero.
        timeval last = c.last, delta = tv(-1, -1);
        EXPECT_EQ(Timer_compute_delta(&c.now, &last, &delta), c.rc);
        EXPECT_TRUE(same(delta, c.delta));
        EXPECT_TRUE(same(last, c.now));
    }
}

TEST(TimeFunctions, PacingSleepsTheWholeStepWhenTooSoon)
{
    timeval last = tv(0, 0);
    // The times passed in are made up, so they decide whether the call sleeps; the steady clock is
    // there to measure how long it slept. The shared last carries over from one call to the next.
    auto timed = [&](timeval now) {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = Timer_pacing_delay(&now, &last, 5000);
        return std::make_pair(r, std::chrono::steady_clock::now() - t0);
    };
    auto [r1, d1] = timed(tv(50, 0));
    EXPECT_EQ(r1, 1);
    EXPECT_GE(d1, std::chrono::microseconds(5000)); // the whole step
    auto [r2, d2] = timed(tv(50, 1000));
    EXPECT_EQ(r2, 1);
    EXPECT_GE(d2, std::chrono::microseconds(5000)); // the whole step, not the 4 ms left
    EXPECT_TRUE(same(last, tv(50, 1000)));
    EXPECT_EQ(timed(tv(50, 7000)).first, 0); // 6 ms after the previous now
    EXPECT_EQ(timed(tv(40, 0)).first, 1);    // the clock went back
}

TEST(TimerQueue, CapacityFloorAndDoubling)
{
    // Values below ten, negative ones included, are raised to ten; larger ones are kept as given.
    for (int cap : {-3, 0, 9})
        EXPECT_EQ(Timer(cap).capacity(), 10) << cap;
    EXPECT_EQ(Timer(25).capacity(), 25);
    Timer t(10);
    for (int i = 0; i < 10; ++i)
        t.schedule(record, P(i), tv(100 + i, 0));
    EXPECT_EQ(t.capacity(), 10);
    // The calendar is full, so this call doubles it. Entry 10 starts in slot 10 and, being
    // soonest, climbs through slots 4 and 1 to the root, which is why it runs first.
    t.schedule(record, P(10), tv(99, 0)); // the 11th
    EXPECT_EQ(t.capacity(), 20);
    EXPECT_EQ(t.entries(), 11);
    ran.clear();
    t.execute_events(tv(1000, 0));
    EXPECT_EQ(ran, (std::vector<int>{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    char text[512];
    t.dump(text, sizeof text);
    // Searching backwards from position 0 makes this a prefix test. The maximum is still 20
    // because draining the queue does not shrink the calendar.
    EXPECT_EQ(std::string(text).rfind("Number of entries: 0 [ max: 20 ]\n", 0), 0u) << text;
}

TEST(TimerQueue, TiesInAnEmptyQueueRunTheSecondFirstLaterOnesKeepTheRoot)
{
    Timer t(10);
    t.schedule(record, P(1), tv(10, 0));
    t.schedule(record, P(2), tv(10, 0));
    ran.clear();
    // The second entry took the lone root's place because it was due no later than the root, so
    // the tie runs in reverse order of scheduling.
    t.execute_events(tv(11, 0));
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));

    t.schedule(record, P(1), tv(10, 0));
    t.schedule(record, P(2), tv(20, 0));
    t.schedule(record, P(3), tv(10, 0)); // due with the root: does not displace it
    ran.clear();
    // Entry 3 sits in slot 2 below the root and moves up once entry 1 is removed. Entry 2, due at
    // 20, stays queued.
    t.execute_events(tv(11, 0));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(TimerQueue, DueMeansStrictlyBeforeNow)
{
    Timer t(10);
    t.schedule(record, P(1), tv(10, 500));
    ran.clear();
    t.execute_events(tv(10, 500));
    EXPECT_TRUE(ran.empty());
    t.execute_events(tv(10, 501));
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

// The queue that schedules_another() adds to. It points at a local of the test, so it is valid
// only while that test runs.
Timer *chained;
void schedules_another(void *)
{
    ran.push_back(100);
    chained->schedule(record, P(101), tv(1, 0)); // already due
}

TEST(TimerQueue, ACallbackMayScheduleEntriesThatRunInTheSameCall)
{
    Timer t(10);
    chained = &t;
    t.schedule(schedules_another, nullptr, tv(5, 0));
    t.schedule(nullptr, nullptr, tv(6, 0)); // only expires
    t.schedule(record, P(7), tv(7, 0));
    ran.clear();
    t.execute_events(tv(8, 0));
    // The added entry is due at 1, ahead of those at 6 and 7, so it becomes the root and runs
    // next. The null function leaves no trace in ran, but its entry must still be removed for the
    // count to reach zero.
    EXPECT_EQ(ran, (std::vector<int>{100, 101, 7}));
    EXPECT_EQ(t.entries(), 0);
}

TEST(TimerQueue, RescheduleUnscheduleAndUnknownIds)
{
    Timer t(10);
    const timer_id_t a = t.schedule(record, P(1), tv(10, 0));
    const timer_id_t b = t.schedule(record, P(2), tv(20, 0));
    const timer_id_t c = t.delta_schedule(record, P(3), tv(29, 600000), tv(0, 600000)); // 30.2
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    t.reschedule(a, tv(40, 0));
    t.unschedule(b);
    t.unschedule(b);      // already gone: harmless
    t.unschedule(999999); // never known
    t.reschedule(999999, tv(1, 0));
    timeval wait;
    // With a moved to 40 and b removed, the entry at 30.2 is the root, 0.2 seconds after 30.
    t.time_until_next_event(tv(30, 0), &wait);
    EXPECT_TRUE(same(wait, tv(0, 200000)));
    ran.clear();
    t.execute_events(tv(50, 0));
    // The calls with unknown ids must have left both entries alone, and a must run at its new
    // time, after the third entry.
    EXPECT_EQ(ran, (std::vector<int>{3, 1}));
    (void)c;
}

TEST(TimerQueue, WaitAnswersAndBackwardAdjustment)
{
    Timer t(10);
    timeval wait;
    // An empty queue answers with the default interval, five seconds until set_default_time()
    // changes it.
    t.time_until_next_event(tv(100, 0), &wait);
    EXPECT_TRUE(same(wait, tv(5, 0)));
    t.set_default_time(tv(2, 500));
    t.time_until_next_event(tv(100, 0), &wait);
    EXPECT_TRUE(same(wait, tv(2, 500)));
    t.schedule(record, P(1), tv(90, 0)); // in the past
    t.time_until_next_event(tv(100, 0), &wait);
    EXPECT_TRUE(same(wait, tv(0, 0)));
    t.schedule(record, P(2), tv(30, 0));
    t.schedule(record, P(3), tv(200, 0));
    // The due times 90, 30 and 200 become 30, 0 and 140, since subtraction stops at zero.
    t.readjust_backward(tv(60, 0)); // more than entry 2's time: it goes to zero
    ran.clear();
    t.execute_events(tv(0, 1));
    EXPECT_EQ(ran, (std::vector<int>{2}));
    t.execute_events(tv(140, 1));
    EXPECT_EQ(ran, (std::vector<int>{2, 1, 3}));
}

// Gives the test access to next_id, so that the wrap can be reached without billions of schedule()
// calls.
class IdTimer : public Timer {
public:
    IdTimer() : Timer(10) {}
    void set_next(timer_id_t v) { next_id = v; }
};

TEST(TimerQueue, IdsSkipZeroWhenTheCounterWraps)
{
    IdTimer t;
    // The first call hands out the largest 32-bit value and wraps the counter to 0; the next call
    // discards that 0 and returns 1.
    t.set_next(0xFFFFFFFFu);
    EXPECT_EQ(t.schedule(nullptr, nullptr, tv(1, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(t.schedule(nullptr, nullptr, tv(1, 0)), 1u);
    EXPECT_EQ(t.schedule(nullptr, nullptr, tv(1, 0)), 2u);
}

TEST(TimerQueue, RandomUseRunsEntriesInDueOrder)
{
    // The model: every live entry by (due time, id); distinct due times, so the heap's
    // tie rules do not come in.
    std::mt19937 rng(7);
    // The seed is fixed, so a failing step can be repeated. Times are held as plain microsecond
    // counts and split into a timeval at each call.
    Timer t(10);
    struct Live {
        long due;
        timer_id_t id;
        int tag;
    };
    std::vector<Live> live;
    long now = 0;
    int tag = 0;
    std::vector<long> used;
    // Draws a time 1 to 1000000 microseconds after now that was not drawn before. Times of removed
    // entries stay in used, so they are not drawn again either.
    auto fresh_time = [&] {
        for (;;) {
            long d = now + 1 + static_cast<long>(rng() % 1000000);
            if (std::find(used.begin(), used.end(), d) == used.end()) {
                used.push_back(d);
                return d;
            }
        }
    };
    for (int step = 0; step < 5000; ++step) {
        const unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            const long d = fresh_time();
            // A braced list is evaluated left to right, so the final tag is read after ++tag and
            // matches the parameter given to the queue.
            live.push_back({d, t.schedule(record, P(++tag), tv(d / 1000000, d % 1000000)), tag});
        } else if (op < 7) {
            const size_t i = rng() % live.size();
            t.unschedule(live[i].id);
            live.erase(live.begin() + static_cast<long>(i));
        } else if (op < 8) {
            const size_t i = rng() % live.size();
            live[i].due = fresh_time();
            t.reschedule(live[i].id, tv(live[i].due / 1000000, live[i].due % 1000000));
        } else {
            // The clock moves by less than 0.3 seconds while due times lie up to a second ahead,
            // so entries usually pile up and a run takes just some of them.
            now += static_cast<long>(rng() % 300000);
            std::vector<Live> due;
            // Uses the queue's own rule, strictly before now; an entry due exactly at now stays in
            // the model.
            for (auto it = live.begin(); it != live.end();)
                if (it->due < now) {
                    due.push_back(*it);
                    it = live.erase(it);
                } else {
                    ++it;
                }
            // The live list is in scheduling order, so the due entries need sorting before they
            // can be compared with the run.
            std::sort(due.begin(), due.end(), [](const Live &a, const Live &b) { return a.due < b.due; });
            ran.clear();
            t.execute_events(tv(now / 1000000, now % 1000000));
            std::vector<int> want;
            for (const Live &l : due)
                want.push_back(l.tag);
            ASSERT_EQ(ran, want) << "step " << step;
        }
        // Checked after every operation, so a lost or doubled entry shows up at the step that
        // caused it.
        ASSERT_EQ(t.entries(), static_cast<int>(live.size()));
    }
}

TEST(TimerQueue, CalendarIsACountedBlockAndTheDumpIsBounded)
{
    const int before = memchunks.load();
    {
        Timer t(10);
        EXPECT_EQ(memchunks.load(), before + 1);
        for (int i = 0; i < 11; ++i)
            t.schedule(record, P(i), tv(i, 0));
        // The eleventh entry made the calendar grow, yet the count is unchanged: the new block was
        // allocated and the old one freed.
        EXPECT_EQ(memchunks.load(), before + 1);
        char small[40];
        t.dump(small, sizeof small);
        // The first row takes 34 characters, so 39 characters end inside the index label, followed
        // by the terminating zero.
        EXPECT_EQ(strlen(small), sizeof small - 1);
        char big[4096];
        t.dump(big, sizeof big);
        // Entries were added in due order, so slots 0 and 1 hold seconds 0 and 1, each printed
        // nine wide with a space after it.
        EXPECT_NE(std::string(big).find("\nexp   S         0         1 "), std::string::npos) << big;
        EXPECT_NE(std::string(big).find("Funct   0x"), std::string::npos);
    }
    // Leaving the scope destroys the timer, which must give back the block it grew into.
    EXPECT_EQ(memchunks.load(), before);
}

} // namespace
