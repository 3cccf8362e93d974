// The scheduler with real dispatcher threads: work on one object overlaps unless it is
// exclusive, an exclusive item waits for what runs and holds back what comes after it,
// work of different objects runs side by side, RM_DISPATCH_WAIT never waits, and the
// quiesce ends every dispatcher and completes only when the last has returned. Work
// items are the library's connection changes, whose methods here record when they ran.
// Each case runs with the work handed to the scheduler thread and with it scheduled by
// the queueing thread itself (as the session reader does), the completions scheduled by
// the dispatchers that ran the items.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <cu_locale.h>
#include <rm_api.h>

#include "cu_spin_testing.h"
#include "rm_syscall_count.h"
#include "rm_test_util.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"

namespace {

uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

struct Span {
    uint64_t start = 0, end = 0;
};

// What ran, by the item's number; a method holds its thread until `hold` is cleared
// for it, so that the order of events, not their speed, decides.
struct Record {
    std::mutex m;
    std::map<uint32_t, Span> runs;
    std::map<uint32_t, bool> release;
    std::vector<uint32_t> order;
    void reset()
    {
        std::lock_guard<std::mutex> g(m);
        runs.clear();
        release.clear();
        order.clear();
    }
} rec;

void method(rm_object_handle_t, rm_conn_changed_t id)
{
    {
        std::lock_guard<std::mutex> g(rec.m);
        rec.runs[id].start = now_ns();
        rec.order.push_back(id);
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rec.m);
            auto it = rec.release.find(id);
            if (it == rec.release.end() || it->second)
                break;
        }
        usleep(1000);
    }
    std::lock_guard<std::mutex> g(rec.m);
    rec.runs[id].end = now_ns();
}

void hold(uint32_t id)
{
    std::lock_guard<std::mutex> g(rec.m);
    rec.release[id] = false;
}
void let_go(uint32_t id)
{
    std::lock_guard<std::mutex> g(rec.m);
    rec.release[id] = true;
}
bool started(uint32_t id)
{
    std::lock_guard<std::mutex> g(rec.m);
    auto it = rec.runs.find(id);
    return it != rec.runs.end() && it->second.start != 0;
}
bool ended(uint32_t id)
{
    std::lock_guard<std::mutex> g(rec.m);
    auto it = rec.runs.find(id);
    return it != rec.runs.end() && it->second.end != 0;
}
// 60 s at most.
bool eventually(const std::function<bool()> &f)
{
    for (int i = 0; i < 60000; ++i) {
        if (f())
            return true;
        usleep(1000);
    }
    return false;
}

class Sched : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        rmtest::node_setup();
        ASSERT_EQ(rmtest::write_test_cdb(rmtest::kCdb), 0);
        cu_assume_utf8_1();
    }
    void SetUp() override
    {
        rec.reset();
        ASSERT_EQ(rm_get_default_RMCP_methods(&m_), 0);
        m_.ConnectionChanged = method;
        ASSERT_EQ(rm_init("TestRM", 1, &token_, &m_, &lib_), 0) << rmtest::thread_message();
        rmcp_ = static_cast<rmi_rmcp *>(lib_);
        ASSERT_GT(rmcp_->n_slots, 1u);
        rccp_ = rmcp_->rccps[1];
        ASSERT_NE(rccp_, nullptr);
        rccp_->methods.ConnectionChanged = method;
    }
    void TearDown() override
    {
        stop();
    }
    void dispatchers(int n)
    {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                {
                    std::lock_guard<std::mutex> g(rcs_m_);
                    tids_.push_back(gettid());
                }
                const int rc = m_.DispatchRequests(lib_, RM_DISPATCH_ASSIGN_THREAD);
                std::lock_guard<std::mutex> g(rcs_m_);
                rcs_.push_back(rc);
            });
    }
    void stop()
    {
        if (lib_ == nullptr)
            return;
        rm_quiesce(lib_);
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
        int rc, tries = 0;
        while ((rc = rm_term(lib_)) == RM_ERR_NOT_QUIESCED && ++tries < 6000)
            usleep(10000);
        EXPECT_EQ(rc, 0);
        lib_ = nullptr;
    }
    // One connection change numbered id on the object; exclusive: kept together, which
    // makes it run alone.
    void add(rmi_work_queue *q, rmi_object *o, uint32_t id, bool exclusive)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_work *w = nullptr;
        ASSERT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
        rmi_init_internal_work_item(w, &rmi_session_table[0], o, 2);
        w->arg2.word[0] = id;
        if (exclusive)
            w->flags |= RMI_WF_TOGETHER;
        rmi_queue_put(q, w);
    }
    // The work to the scheduler thread, or scheduled by this thread when nobody else is.
    void schedule(rmi_work_queue *q)
    {
        if (GetParam())
            rmi_schedule_work_items_here(q);
        else
            rmi_schedule_work_items(q);
    }
    // Connection changes are exclusive on their objects; these tests choose per item.
    void interleaving(rmi_object *o) { o->proc_flags[2] &= static_cast<uint8_t>(~RMI_PROC_EXCLUSIVE); }

    rm_RMCP_methods_t m_;
    int token_ = 0;
    rm_lib_token_t lib_ = nullptr;
    rmi_rmcp *rmcp_ = nullptr;
    rmi_rccp *rccp_ = nullptr;
    std::vector<std::thread> threads_;
    std::mutex rcs_m_;
    std::vector<int> rcs_;
    std::vector<pid_t> tids_; // the dispatchers'
};

TEST_P(Sched, ExclusiveWorkRunsAloneAndKeepsTheOrder)
{
    interleaving(rccp_);
    dispatchers(4);
    for (uint32_t id : {1, 2, 3, 4})
        hold(id);
    rmi_work_queue q{};
    add(&q, rccp_, 1, false);
    add(&q, rccp_, 2, false);
    add(&q, rccp_, 3, true);
    schedule(&q);
    // 1 and 2 run together; 3 waits for both.
    ASSERT_TRUE(eventually([] { return started(1) && started(2); }));
    // 4 arrives while 3 waits: it is not exclusive, but it comes after 3.
    add(&q, rccp_, 4, false);
    schedule(&q);
    usleep(100000);
    EXPECT_FALSE(started(3)) << "an exclusive item waits for the running ones";
    EXPECT_FALSE(started(4)) << "and what came after it waits for it";
    let_go(1);
    ASSERT_TRUE(eventually([] { return ended(1); }));
    usleep(50000);
    EXPECT_FALSE(started(3)) << "2 still runs";
    let_go(2);
    ASSERT_TRUE(eventually([] { return started(3); }));
    usleep(50000);
    EXPECT_FALSE(started(4));
    let_go(3);
    let_go(4);
    ASSERT_TRUE(eventually([] { return ended(4); }));
    std::lock_guard<std::mutex> g(rec.m);
    const Span a = rec.runs[1], b = rec.runs[2], c = rec.runs[3], d = rec.runs[4];
    EXPECT_TRUE(a.start < b.end && b.start < a.end) << "1 and 2 overlap";
    EXPECT_GE(c.start, std::max(a.end, b.end));
    EXPECT_GE(d.start, c.end);
}

TEST_P(Sched, ObjectsRunSideBySideAndOneObjectInArrivalOrder)
{
    dispatchers(3);
    // Exclusive work of two objects overlaps.
    hold(10);
    hold(11);
    rmi_work_queue q{};
    add(&q, rmcp_, 10, false);
    add(&q, rccp_, 11, false);
    schedule(&q);
    EXPECT_TRUE(eventually([] { return started(10) && started(11); })) << "one object does not hold another";
    let_go(10);
    let_go(11);
    // Exclusive work of one object: one at a time, in the order it came.
    for (uint32_t id = 20; id < 40; ++id)
        add(&q, rccp_, id, false);
    schedule(&q);
    ASSERT_TRUE(eventually([] { return ended(39); }));
    std::lock_guard<std::mutex> g(rec.m);
    std::vector<uint32_t> got;
    for (uint32_t id : rec.order)
        if (id >= 20)
            got.push_back(id);
    std::vector<uint32_t> want;
    for (uint32_t id = 20; id < 40; ++id)
        want.push_back(id);
    EXPECT_EQ(got, want);
    for (uint32_t id = 21; id < 40; ++id)
        EXPECT_GE(rec.runs[id].start, rec.runs[id - 1].end) << id;
}

// Ordinary work one item at a time, scheduled by the thread that queues it and completed
// by the dispatcher that ran it, wakes neither the scheduler thread nor the server: the
// library's own threads sleep throughout, where each item used to wake the scheduler
// twice (its arrival, its completion).
TEST_P(Sched, OrdinaryWorkWakesNoLibraryThread)
{
    if (!GetParam())
        GTEST_SKIP() << "work handed to the scheduler thread wakes it";
    cu_spin::on_two_processors(); // where nothing polls, each wake-up a context switch
    dispatchers(2);
    ASSERT_TRUE(eventually([this] {
        std::lock_guard<std::mutex> g(rcs_m_);
        return tids_.size() == 2;
    }));
    std::vector<pid_t> skip;
    {
        std::lock_guard<std::mutex> g(rcs_m_);
        skip = tids_;
    }
    skip.push_back(gettid());
    constexpr uint32_t kItems = 200;
    const long before = cu_spin::switches_but(skip, true);
    for (uint32_t id = 100; id < 100 + kItems; ++id) {
        rmi_work_queue q{};
        add(&q, rccp_, id, false);
        schedule(&q);
        ASSERT_TRUE(eventually([id] { return ended(id); })) << id;
    }
    const long woken = cu_spin::switches_but(skip, true) - before;
    EXPECT_LT(woken, long(kItems / 4)) << "the scheduler thread and the server were woken " << woken << " times for "
                                       << kItems << " items";
}

// A hand-off to a blocked dispatcher is one wake and one wait: the dispatcher sleeps on
// a word of its own and is woken after the dispatch mutex is released, so it neither
// runs into the mutex still held nor gets it back marked contended (a condition wait
// did, and its next unlock made a third system call, often a fourth).
TEST_P(Sched, AHandOffIsTwoSystemCalls)
{
    if (!GetParam())
        GTEST_SKIP() << "the scheduler thread's own wake-ups come on top";
    cu_spin::on_two_processors(); // where nothing polls: each item is handed to a sleeper
    dispatchers(1);
    ASSERT_TRUE(eventually([this] {
        std::lock_guard<std::mutex> g(rcs_m_);
        return tids_.size() == 1;
    }));
    // Ready for the first item: asleep.
    cu_spin::until_others_asleep();
    rmtest::SyscallCount futexes("futex");
    if (!futexes.start())
        GTEST_SKIP() << "strace cannot attach here";
    constexpr uint32_t kItems = 200;
    for (uint32_t id = 300; id < 300 + kItems; ++id) {
        cu_spin::until_others_asleep();
        rmi_work_queue q{};
        add(&q, rccp_, id, false);
        schedule(&q);
        ASSERT_TRUE(eventually([id] { return ended(id); })) << id;
    }
    cu_spin::until_others_asleep();
    const long calls = futexes.stop();
    ASSERT_GE(calls, 0) << "no futex line from strace";
    printf("%ld futex calls for %u hand-offs\n", calls, kItems);
    EXPECT_LT(calls, long(kItems * 5 / 2)) << calls << " futex calls for " << kItems << " hand-offs";
}

TEST_P(Sched, WaitOptionAndQuiesce)
{
    // Nothing ready: RM_DISPATCH_WAIT returns 0 (this would hang were it to wait).
    EXPECT_EQ(m_.DispatchRequests(lib_, RM_DISPATCH_WAIT), 0);
    // One ready item: RM_DISPATCH_WAIT runs it on this thread.
    rmi_work_queue q{};
    add(&q, rmcp_, 50, false);
    schedule(&q);
    for (int i = 0; i < 60000 && !ended(50); ++i) {
        EXPECT_EQ(m_.DispatchRequests(lib_, RM_DISPATCH_WAIT), 0);
        usleep(1000);
    }
    EXPECT_TRUE(ended(50));

    // The quiesce with an item still running: every dispatcher returns 0x1000005, and
    // the state becomes 3 only when the last has left.
    dispatchers(3);
    hold(51);
    add(&q, rccp_, 51, false);
    schedule(&q);
    ASSERT_TRUE(eventually([] { return started(51); }));
    EXPECT_EQ(rm_quiesce(lib_), 0);
    ASSERT_TRUE(eventually([] {
        pthread_mutex_lock(&rmi_API.mutex);
        const bool running = rmi_API.scheduler_running != 0;
        pthread_mutex_unlock(&rmi_API.mutex);
        return !running;
    }));
    EXPECT_EQ(rm_term(lib_), RM_ERR_NOT_QUIESCED) << "a dispatcher is still inside";
    EXPECT_EQ(rmi_API.state, RMI_STATE_QUIESCING);
    let_go(51);
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
    EXPECT_EQ(rcs_, std::vector<int>(3, RM_ERR_QUIESCED));
    EXPECT_EQ(rmi_API.state, RMI_STATE_QUIESCED) << "the last dispatcher completed the quiesce";
    EXPECT_EQ(m_.DispatchRequests(lib_, RM_DISPATCH_WAIT), RM_ERR_QUIESCED);
    EXPECT_EQ(rm_term(lib_), 0);
    lib_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Entry, Sched, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Here" : "SchedulerThread"; });

} // namespace
