// Timed actions over a timer of the test's own: what the queue arms and stops it with is
// read back, and the time left on it is set by the test, so every figure below is worked
// out by hand from the rounding rules (delays up to half seconds; time left to the nearest
// half second). Then the wait queues, and one action on the process's real timer.
#include <signal.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_loop.h"
#include "resmond_sched.h"
#include "resmond_test_util.h"

namespace {

// The test's interval timer: the time left, what it was last armed with, how often.
struct FakeTimer {
    // What a following call reports through `old`; a test overwrites it to pretend that time has
    // passed, since nothing counts it down.
    timeval left = {};
    // Kept when the timer is stopped, so a test can still read the last real arming after the
    // queue has stopped and re-read the timer.
    timeval armed = {};
    int arms = 0;
    // Makes the next calls fail as setitimer does, with -1 and errno set, leaving the other fields
    // untouched.
    bool fail = false;
} timer;

// Stands in for setitimer behind the rsm_setitimer pointer. No signal ever comes from it: a test
// plays the expiry by calling expire().
int fake_setitimer(const itimerval *value, itimerval *old)
{
    if (timer.fail) {
        errno = EINVAL;
        return -1;
    }
    // The old time must be handed out before `left` is overwritten below, as the real call returns
    // what was left before the change.
    if (old != nullptr) {
        *old = {};
        old->it_value = timer.left;
    }
    timer.left = value->it_value;
    // An all-zero value stops the timer, so it changes `left` but does not count as an arming.
    if (value->it_value.tv_sec != 0 || value->it_value.tv_usec != 0) {
        timer.armed = value->it_value;
        timer.arms += 1;
    }
    return 0;
}

std::vector<std::string> ran;
// Logs an action by its arguments, leaving out a zero second one: (1, 0) gives "1" and (2, 9)
// gives "2/9".
void record(uintptr_t a, uintptr_t b) { ran.push_back(std::to_string(a) + (b != 0 ? "/" + std::to_string(b) : "")); }

// Runs the queue as the loop does when the timer expires.
void expire()
{
    // The marks of an earlier turn are cleared before the run, so what caught_alrm and RSM_NO_WAIT
    // hold afterwards was set by the run itself, for instance for an action that is due again at
    // once.
    timer.left = {};
    caught_alrm = 0;
    resmond_flags &= ~RSM_NO_WAIT;
    sched_process_work_queue();
}

// Expires the timer until nothing is queued. It ends only if the queued actions stop scheduling
// new ones, as record does.
void drain()
{
    while (work_queue != nullptr)
        expire();
}

// The queue's delays from the head on. Each is relative to the entry before it, so actions due
// after 2, 2 and 3 seconds read 2, 0, 1.
std::vector<double> deltas()
{
    std::vector<double> v;
    for (const rsm_wwq *e = work_queue; e != nullptr; e = e->next)
        v.push_back(e->delay);
    return v;
}

// Gives each test the fake timer, an empty queue and cleared flags, as the queue and its marks are
// globals that outlive a test.
class Timer : public ::testing::Test {
protected:
    void SetUp() override
    {
        rsm_setitimer = fake_setitimer;
        // Actions left by the test before run here, on the fake timer; this has to come before the
        // resets, because running them adds to `ran` and may arm the timer again.
        drain();
        timer = {};
        ran.clear();
        caught_alrm = 0;
        resmond_flags = 0;
    }
};

TEST_F(Timer, DelaysRoundUpToHalfSeconds)
{
    // The expected value is the delay doubled, rounded up and halved: 2.25 gives 4.5, then 5, so
    // 2.5 s; 0.51 gives 1.02, then 2, so 1 s. Exact halves such as 1.5 stay as they are.
    const struct {
        double delay;
        long sec, usec;
    } cases[] = {
        {0.2, 0, 500000}, {1.5, 1, 500000}, {1.7, 2, 0},      {3, 3, 0},
        {0.5, 0, 500000}, {0.51, 1, 0},      {2.25, 2, 500000}, {119.999, 120, 0},
    };
    for (const auto &c : cases) {
        sched_action(record, 1, c.delay);
        EXPECT_EQ(timer.armed.tv_sec, c.sec) << c.delay;
        EXPECT_EQ(timer.armed.tv_usec, c.usec) << c.delay;
        EXPECT_FALSE(resmond_flags & RSM_NO_WAIT) << c.delay;
        drain();
    }
    // Due at once: nothing armed, the next turn runs the queue without waiting.
    const int arms = timer.arms;
    sched_action(record, 2, 0);
    EXPECT_EQ(timer.arms, arms);
    EXPECT_TRUE(caught_alrm);
    EXPECT_TRUE(resmond_flags & RSM_NO_WAIT);
    // One entry for each case drained above; action 2 is still queued and is run by the drain of
    // the next SetUp.
    EXPECT_EQ(ran.size(), sizeof cases / sizeof cases[0]) << "not before the loop runs the queue";
}

TEST_F(Timer, ActionsDueTogetherRunInOneRunBehindTheFirst)
{
    // An action due at the same time as the head goes directly behind the head, not behind its
    // equals: B follows A, then C is put between A and B. Action 4 is due 1 s after them, hence
    // the delays 2, 0, 0, 1.
    sched_action(record, 1, 2); // A
    sched_action(record, 2, 2); // B
    sched_action(record, 3, 2); // C
    sched_action(record, 4, 3);
    EXPECT_EQ(deltas(), (std::vector<double>{2, 0, 0, 1}));
    expire();
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "3", "2"})) << "A, C, B, as queued";
    EXPECT_EQ(timer.armed.tv_sec, 1) << "the rest: 1 s after them";
    expire();
    EXPECT_EQ(ran.back(), "4");
    EXPECT_EQ(work_queue, nullptr);
}

TEST_F(Timer, TimeLeftOnTheTimerBecomesTheHeadsDelay)
{
    // Unlike a new delay, time left rounds to the nearest half second, a tie going up: 3.249999
    // gives 3, while 3.25 gives 3.5.
    const struct {
        long sec, usec;
        double head;
    } cases[] = {{3, 600000, 3.5}, {3, 100000, 3}, {3, 249999, 3}, {3, 250000, 3.5}, {3, 750000, 4}, {0, 0, 0}};
    for (const auto &c : cases) {
        sched_action(record, 1, 5);
        // Pretends that the 5 s just armed have run down to this. Scheduling the second action
        // then reads it back, and its own delay is stored relative to the corrected head: with 3.6
        // s left the head becomes 3.5 and the second 10 - 3.5 = 6.5.
        timer.left = {c.sec, c.usec};
        sched_action2(record, 2, 9, 10);
        EXPECT_EQ(deltas(), (std::vector<double>{c.head, 10 - c.head})) << c.sec << "." << c.usec;
        if (c.head > 0) {
            // The cast drops the half second, which is checked as microseconds on the next line;
            // 3.5 is the only head with a fraction.
            EXPECT_EQ(timer.armed.tv_sec, static_cast<long>(c.head));
            EXPECT_EQ(timer.armed.tv_usec, c.head == 3.5 ? 500000 : 0);
        } else {
            EXPECT_TRUE(resmond_flags & RSM_NO_WAIT) << "the head is due";
        }
        drain();
        EXPECT_EQ(ran, (std::vector<std::string>{"1", "2/9"}));
        ran.clear();
        resmond_flags = 0;
    }
}

TEST_F(Timer, HandlersThatScheduleWaitForTheRunsEnd)
{
    // Actions scheduled from inside a running action are collected on wq_delayed and join
    // work_queue when the run ends. Otherwise 7, due at once, would run in the same pass, and an
    // action that reschedules itself with no delay could keep the pass from ending.
    sched_action(
        [](uintptr_t, uintptr_t) {
            sched_action(record, 7, 0); // due at once: the next turn
            sched_action(record, 8, 1);
            EXPECT_NE(wq_delayed, nullptr);
            // The queue still holds just the running action and 5, so the second entry has no
            // successor.
            EXPECT_EQ(work_queue->next->next, nullptr) << "not inserted while the queue runs";
        },
        0, 1);
    sched_action(record, 5, 1);
    expire();
    EXPECT_EQ(ran, (std::vector<std::string>{"5"})) << "the action due with it ran; the new ones did not";
    EXPECT_EQ(deltas(), (std::vector<double>{0, 1}));
    EXPECT_TRUE(caught_alrm && (resmond_flags & RSM_NO_WAIT)) << "7 is due: no wait";
    expire();
    EXPECT_EQ(ran, (std::vector<std::string>{"5", "7"}));
    expire();
    EXPECT_EQ(ran.back(), "8");
}

TEST_F(Timer, FailingTimerEndsTheDaemon)
{
    // Run in a child because the failure exits the process with status 1; if sched_action
    // returned, in_child would report 0. The fail flag is set in the child's copy only.
    EXPECT_EQ(rsmtest::in_child([] {
                  timer.fail = true;
                  sched_action(record, 1, 1);
              }),
              1);
}

TEST_F(Timer, ElementsComeFromBlocksOf16)
{
    const uint32_t made = daemon_cntrs[CNT_SCHED_ELEMENTS];
    std::vector<rsm_wwq *> held;
    const uint32_t free_now = daemon_cntrs[CNT_FREE_SCHED_ELEMENTS];
    // Takes one more than the free elements, which forces exactly one new block. With 3 free, 4
    // are taken: 16 are made, 15 stay free, and giving the 4 back leaves 19, which is 3 + 16.
    for (uint32_t i = 0; i < free_now + 1; ++i)
        held.push_back(alloc_wwq());
    EXPECT_EQ(daemon_cntrs[CNT_SCHED_ELEMENTS], made + 16) << "one new block when the free ones ran out";
    EXPECT_EQ(daemon_cntrs[CNT_FREE_SCHED_ELEMENTS], 15u);
    for (rsm_wwq *e : held)
        free_wwq(e);
    EXPECT_EQ(daemon_cntrs[CNT_FREE_SCHED_ELEMENTS], free_now + 16);
}

// ---- general waiters ---------------------------------------------------------------------

struct Woken {
    uintptr_t key;
    uint32_t qualifier;
    uintptr_t value;
    // EXPECT_EQ on vectors of Woken needs this comparison.
    bool operator==(const Woken &) const = default;
};
std::vector<Woken> woken;
void wake_cb(uintptr_t key, uint32_t qualifier, uintptr_t value) { woken.push_back({key, qualifier, value}); }

TEST_F(Timer, WakeupByQualifierOrAllOfTheKeyInArrivalOrder)
{
    woken.clear();
    sched_wait(wake_cb, 100, 1);
    sched_wait(wake_cb, 200, 1);
    sched_wait(wake_cb, 100, 2);
    sched_wait(wake_cb, 100, 1);
    sched_wait(wake_cb, 100, 3);

    // Matches the first and fourth waiters; the one on key 200 with the same qualifier stays, as
    // key and qualifier must both match.
    sched_wakeup(100, 1, 11);
    EXPECT_TRUE(resmond_flags & RSM_AWAKE_QUEUE);
    EXPECT_TRUE(woken.empty()) << "called only when the loop drains the queue";
    sched_process_awake_queue();
    EXPECT_EQ(woken, (std::vector<Woken>{{100, 1, 11}, {100, 1, 11}}));
    EXPECT_FALSE(resmond_flags & RSM_AWAKE_QUEUE);

    woken.clear();
    sched_wakeup(300, RSM_ANY_QUALIFIER, 0);
    EXPECT_FALSE(resmond_flags & RSM_AWAKE_QUEUE) << "nobody waits for 300";
    sched_wakeup(100, RSM_ANY_QUALIFIER, 22);
    sched_process_awake_queue();
    EXPECT_EQ(woken, (std::vector<Woken>{{100, 2, 22}, {100, 3, 22}})) << "each with its own qualifier";
    ASSERT_NE(wait_queue.head, nullptr);
    EXPECT_EQ(wait_queue.head->key, 200u);
    EXPECT_EQ(wait_queue.head, wait_queue.tail) << "the tail follows the removals";
    // Appending after removals shows that the tail is usable: with a stale tail this waiter would
    // not be reachable from the head.
    sched_wait(wake_cb, 100, 9);
    EXPECT_EQ(wait_queue.tail->qualifier, 9u);
    woken.clear();
    // Two wakeups before one drain: the second adds to the waiters already moved to the awake
    // queue, and both are called.
    sched_wakeup(200, RSM_ANY_QUALIFIER, 0);
    sched_wakeup(100, RSM_ANY_QUALIFIER, 0);
    sched_process_awake_queue();
    EXPECT_EQ(woken.size(), 2u);
    EXPECT_EQ(wait_queue.head, nullptr);
    EXPECT_EQ(wait_queue.tail, nullptr);
}

// ---- instance waiters --------------------------------------------------------------------

struct Handed {
    rsm_ri_wait *instance;
    rsm_ctb *command;
    uint32_t status;
    uintptr_t extra;
};
std::vector<Handed> handed;

TEST_F(Timer, InstanceWaitersWakeWhenTheirAttributesAreAvailable)
{
    handed.clear();
    rsm_register_query({[](rsm_ri_wait *i, rsm_ctb *c, uint32_t s, uintptr_t x) { handed.push_back({i, c, s, x}); }});
    // The instance keeps a pointer to this array, so changing the bits below changes what it has
    // available without touching the instance.
    uint32_t avail[2] = {0x1, 0};
    rsm_ri_wait inst = {nullptr, nullptr, sizeof avail, avail, 0};
    static const uint32_t need_1[2] = {0x1, 0}, need_3[2] = {0x3, 0}, need_hi[2] = {0, 0x80000000};
    // Made-up addresses with no object behind them: the test only compares them, and the scheduler
    // must pass them on without following them.
    rsm_ctb *a = reinterpret_cast<rsm_ctb *>(0xA0), *b = reinterpret_cast<rsm_ctb *>(0xB0),
            *c = reinterpret_cast<rsm_ctb *>(0xC0);
    sched_wait_ri(&inst, a, need_3, 1);
    sched_wait_ri(&inst, b, need_1, 2);
    sched_wait_ri(&inst, c, need_hi, 3);
    EXPECT_TRUE(inst.flags & RSM_RI_HAS_WAITERS);

    // Only bit 0 of the first word is available, so b wakes. The waiter a also needs bit 1 and c a
    // bit of the second word; a stands before b in the list and does not hold it back.
    sched_wakeup_ri(&inst, 0);
    EXPECT_TRUE(resmond_flags & RSM_QRY_AWAKE_QUEUE);
    sched_process_qry_awake_queue();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].command, b);
    EXPECT_EQ(handed[0].extra, 2u);
    EXPECT_EQ(handed[0].instance, &inst);
    EXPECT_FALSE(resmond_flags & RSM_QRY_AWAKE_QUEUE);

    // Now 0x7 covers the 0x3 that a needs, the extra bit doing no harm, and the second word covers
    // c.
    avail[0] = 0x7;
    avail[1] = 0x80000000;
    sched_wakeup_ri(&inst, 0);
    sched_process_qry_awake_queue();
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[1].command, a);
    EXPECT_EQ(handed[2].command, c) << "in their order on the instance";
    EXPECT_EQ(inst.wait_head, nullptr);
    EXPECT_EQ(inst.wait_tail, nullptr);
    EXPECT_FALSE(inst.flags & RSM_RI_HAS_WAITERS);

    // Without a mask every waiter wakes.
    rsm_ri_wait bare = {};
    sched_wait_ri(&bare, a, nullptr, 0);
    sched_wait_ri(&bare, b, nullptr, 0);
    sched_wakeup_ri(&bare, 0);
    sched_process_qry_awake_queue();
    EXPECT_EQ(handed.size(), 5u);

    // A waiter on the wrong instance's list is an inconsistency.
    EXPECT_EQ(rsmtest::in_child([&] {
                  rsm_ri_wait other = {};
                  sched_wait_ri(&other, a, nullptr, 0);
                  bare.wait_head = bare.wait_tail = other.wait_head;
                  sched_wakeup_ri(&bare, 0);
              }),
              1);
}

// ---- through the control loop ------------------------------------------------------------

TEST(TimerInTheLoop, AnActionDueAtOnceRunsOnTheNextTurnWithoutSelect)
{
    // The child keeps the signal handlers, descriptor tables and timer pointer set here out of the
    // other tests. Each exit code from 9 to 13 names the step that failed.
    EXPECT_EQ(rsmtest::in_child([] {
                  rsm_setitimer = fake_setitimer;
                  rsm_clear_fd_tables();
                  rsm_install_signals();
                  rsm_query_handlers q = {};
                  rsm_register_query(q);
                  int fds[2];
                  // The byte is written beforehand, so the descriptor is readable from the start,
                  // and a first turn that called select would report it.
                  if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1)
                      _exit(9);
                  // Static, as are the run counters, because a lambda passed as a plain function
                  // pointer cannot capture locals.
                  static bool read_called;
                  rsm_watch_read(fds[0], [](uint32_t) { read_called = true; }, 0);
                  static int runs;
                  sched_action([](uintptr_t, uintptr_t) { ++runs; }, 0, 0);
                  if (!(resmond_flags & RSM_NO_WAIT) || timer.arms != 0)
                      _exit(10); // nothing armed: the next turn must not wait
                  int detail = 0;
                  rsm_loop_turn(&detail);
                  if (runs != 1)
                      _exit(11);
                  if (read_called)
                      _exit(12); // select was not called: no descriptor counts as ready
                  rsm_loop_turn(&detail);
                  if (!read_called)
                      _exit(13); // the next turn waits in select and sees it
              }),
              0);
}

// ---- the real timer ----------------------------------------------------------------------

TEST(RealTimer, AnActionRunsAfterSigalrm)
{
    EXPECT_EQ(rsmtest::in_child([] {
                  // A lambda adapts setitimer, whose first parameter is the timer to use, to the
                  // two-argument pointer.
                  rsm_setitimer = [](const itimerval *v, itimerval *o) { return setitimer(ITIMER_REAL, v, o); };
                  rsm_clear_fd_tables();
                  rsm_install_signals();
                  rsm_query_handlers q = {};
                  rsm_register_query(q);
                  static int runs;
                  sched_action([](uintptr_t, uintptr_t) { ++runs; }, 0, 0.2);
                  itimerval now;
                  getitimer(ITIMER_REAL, &now);
                  // The 0.2 s delay rounds up to 0.5 s, and some of it may have elapsed already,
                  // so any time left above zero and up to 500000 microseconds is accepted.
                  if (now.it_value.tv_sec != 0 || now.it_value.tv_usec == 0 || now.it_value.tv_usec > 500000)
                      _exit(10); // armed with the rounded half second
                  int detail = 0;
                  // A turn may return without having run the action, for instance when the signal
                  // interrupts its wait, so several are allowed, with a bound on their number.
                  for (int turns = 0; runs == 0 && turns < 20; ++turns)
                      rsm_loop_turn(&detail);
                  if (runs != 1 || work_queue != nullptr)
                      _exit(11);
              }),
              0);
}

} // namespace
