// Response routing on real threads: serial delivery per resource under two dispatching
// threads, the orphan notice at the front of the queue, completion in its modes (the
// waiter's array, the completion callback of an interrupted or failed session, a session
// that ends first), and a waiter cancelled mid-wait.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "mc_test_session.h"
#include "mc_test_util.h"

using namespace mctest;

namespace {

mc_cmdgrp_hndl_t start(TestSession &t)
{
    mc_cmdgrp_hndl_t g = 0;
    EXPECT_EQ(mc_start_cmd_grp_1(t.hndl, 0, &g), 0);
    return g;
}

struct Completion {
    std::mutex m;
    std::vector<int> results;
    std::vector<pthread_t> threads;
};
void on_complete(mc_sess_hndl_t, int result, void *arg)
{
    auto *c = static_cast<Completion *>(arg);
    std::lock_guard<std::mutex> g(c->m);
    c->results.push_back(result);
    c->threads.push_back(pthread_self());
}

// A response spec: command member, flags, resource, sequence number.
std::string rsp(zt_uint32_t member, zt_uint32_t flags, zt_uint32_t rsrc, zt_uint32_t seq = 0)
{
    char b[96];
    snprintf(b, sizeof b, "0x80000040:%u:%u:%u:%u", member, flags, rsrc, seq);
    return b;
}

// ---- Serial delivery ---------------------------------------------------------------------

struct Span {
    zt_uint32_t rsrc, seq;
    timespec enter, leave;
};
bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

TEST(Routing, SerialPerResourceUnderTwoDispatchers)
{
    TestSession t;
    Recorder rec;
    Completion done;
    std::mutex m;
    std::condition_variable cv;
    bool b_started = false;
    std::vector<Span> spans;
    rec.during = [&](const Call &c) {
        Span sp{c.rsrc, c.seq, {}, {}};
        clock_gettime(CLOCK_MONOTONIC, &sp.enter);
        if (c.rsrc == 2) {
            std::lock_guard<std::mutex> g(m);
            b_started = true;
            cv.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.rsrc == 1) { // A's callback stays until B's has begun: they overlap
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(60), [&] { return b_started; });
        }
        clock_gettime(CLOCK_MONOTONIC, &sp.leave);
        std::lock_guard<std::mutex> g(m);
        spans.push_back(sp);
    };
    const mc_cmdgrp_hndl_t g = start(t);
    const imc_rsp_delivery_t d = callback_delivery(&rec);
    ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    ASSERT_EQ(mc_send_cmd_grp_1(g, on_complete, &done), 0);
    t.feed({rsp(0, 0, 1, 1), rsp(0, 0, 1, 2), rsp(0, 0, 1, 3), rsp(0, 0, 1, 4), rsp(0, 0, 2, 5), rsp(0, 1, 2, 6)});

    auto dispatcher = [&] {
        while (mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT) == 0) {
        }
    };
    std::thread t1(dispatcher), t2(dispatcher);
    for (;; std::this_thread::yield()) {
        std::lock_guard<std::mutex> gd(done.m);
        if (!done.results.empty())
            break;
    }
    t.stop(IMC_SES_ENDED);
    t1.join();
    t2.join();
    ASSERT_EQ(done.results, std::vector<int>{0});
    ASSERT_EQ(rec.calls.size(), 6u);
    std::vector<Span> a, b;
    for (const Span &s : spans)
        (s.rsrc == 1 ? a : b).push_back(s);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 2u);
    std::vector<zt_uint32_t> a_seq, b_seq;
    for (const Span &s : a)
        a_seq.push_back(s.seq);
    for (const Span &s : b)
        b_seq.push_back(s.seq);
    EXPECT_EQ(a_seq, (std::vector<zt_uint32_t>{1, 2, 3, 4})) << "arrival order";
    EXPECT_EQ(b_seq, (std::vector<zt_uint32_t>{5, 6}));
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_FALSE(before(a[i].enter, a[i - 1].leave)) << "A's callbacks " << i - 1 << " and " << i << " overlap";
    for (size_t i = 1; i < b.size(); ++i)
        EXPECT_FALSE(before(b[i].enter, b[i - 1].leave));
    EXPECT_TRUE(before(b[0].enter, a[0].leave)) << "an A and a B callback overlap";
}

// The sequence numbers of the calls, in call order.
std::vector<zt_uint32_t> rsrcs(Recorder &r)
{
    std::lock_guard<std::mutex> g(r.m);
    std::vector<zt_uint32_t> out;
    for (const Call &c : r.calls)
        out.push_back(c.rsrc);
    return out;
}

TEST(Routing, OrphanNoticeGoesFirst)
{
    TestSession t;
    Recorder rec;
    Gate gate;
    rec.during = [&](const Call &c) {
        if (c.rsrc == 1 && !gate.entered())
            gate.hold();
    };
    Completion done;
    const mc_cmdgrp_hndl_t g = start(t);
    const imc_rsp_delivery_t d = callback_delivery(&rec);
    ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    ASSERT_EQ(mc_send_cmd_grp_1(g, on_complete, &done), 0);
    t.feed({rsp(0, 0, 1), rsp(0, 0, 1), rsp(0, 1, 3)});

    std::thread first([&] { EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0); });
    gate.wait_inside();
    // A's next response is filed behind the running callback: no callback here.
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(rsrcs(rec).size(), 1u);
    gate.release();
    first.join();
    imc_cmdgrp_t *grp = nullptr;
    {
        void *e = nullptr;
        ASSERT_EQ(ih_get_elem(&t.s->ses_cmdgrp_table, 0, &e), 1);
        grp = static_cast<imc_cmdgrp_t *>(e);
    }
    EXPECT_EQ(imc_list_first(&t.s->ses_recv_queue), &grp->cgp_orphans_rsp_link.prl_prime_link)
        << "the orphan notice stands ahead of the B response";
    EXPECT_TRUE(t.readable()) << "work only a dispatcher does, and nobody dispatches";
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(rsrcs(rec), (std::vector<zt_uint32_t>{1, 1}));
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(rsrcs(rec), (std::vector<zt_uint32_t>{1, 1, 3}));
    EXPECT_EQ(done.results, std::vector<int>{0});
    EXPECT_FALSE(t.readable());
}

// ---- Completion ------------------------------------------------------------------------------

// A waiting send on its own thread; the test feeds once the thread waits.
struct Waiter {
    explicit Waiter(TestSession &t, mc_cmdgrp_hndl_t g) : t_(t)
    {
        th = std::thread([this, g] { result = mc_send_cmd_grp_wait_1(g); });
        while (t_.locked([&] { return t_.s->ses_waiting_thread_cnt; }) == 0)
            std::this_thread::yield();
    }
    int join()
    {
        th.join();
        return result;
    }
    TestSession &t_;
    std::thread th;
    int result = -1;
};

struct ArrayCase {
    const char *what;
    std::vector<std::pair<zt_uint32_t, bool>> responses; // flags, and whether to stop the session first
    zt_int32_t stop;
    int result;
    zt_uint32_t count;
};

TEST(Routing, WaitedArrays)
{
    const ArrayCase cases[] = {
        {"three responses, the last with bit 0", {{0, false}, {0, false}, {1, false}}, 0, 0, 3},
        {"one response, then a no-data last one", {{0, false}, {3, false}}, 0, 0, 1},
        {"only a no-data last response", {{3, false}}, 0, 0, 0},
        {"the session ends before any response", {}, IMC_SES_ENDED, 10, 0},
        {"the session is interrupted after one response", {{0, false}}, IMC_SES_INTERRUPTED, 11, 1},
    };
    for (const ArrayCase &c : cases) {
        TestSession t;
        void *array = reinterpret_cast<void *>(1);
        zt_uint32_t count = 99;
        const mc_cmdgrp_hndl_t g = start(t);
        const imc_rsp_delivery_t d = array_delivery(&array, &count);
        ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
        Waiter w(t, g);
        std::vector<std::string> specs;
        for (const auto &r : c.responses)
            specs.push_back(rsp(0, r.first, 1));
        if (!specs.empty())
            t.feed(specs);
        if (c.stop != 0)
            t.stop(c.stop);
        EXPECT_EQ(w.join(), c.result) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.count == 0) {
            EXPECT_EQ(array, nullptr) << c.what;
        } else {
            EXPECT_EQ(imc_free_internal_response(array), 0) << c.what;
        }
        EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0) << c.what;
    }
}

// A group of one command with serial callbacks, sent with a completion callback.
void send_one_command(TestSession &t, Recorder &rec, Completion &done)
{
    const mc_cmdgrp_hndl_t g = start(t);
    const imc_rsp_delivery_t d = callback_delivery(&rec);
    ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    ASSERT_EQ(mc_send_cmd_grp_1(g, on_complete, &done), 0);
}

TEST(Routing, CompletionCallbackOfStoppedSession)
{
    for (zt_int32_t stop : {IMC_SES_INTERRUPTED, IMC_SES_FAILED}) {
        TestSession t;
        Recorder rec;
        Completion done;
        send_one_command(t, rec, done);
        t.feed({rsp(0, 0, 1)});
        t.stop(stop);
        pthread_t dispatching{};
        std::thread th([&] {
            dispatching = pthread_self();
            const int rc = mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_ASSIGN);
            EXPECT_EQ(rc, stop == IMC_SES_FAILED ? 1 : 3) << "the session's error";
        });
        th.join();
        if (stop == IMC_SES_FAILED) {
            EXPECT_TRUE(done.results.empty()) << "a failed session calls no completion callback";
        } else {
            ASSERT_EQ(done.results, std::vector<int>{11});
            EXPECT_TRUE(pthread_equal(done.threads[0], dispatching));
        }
        EXPECT_EQ(rec.calls.size(), stop == IMC_SES_FAILED ? 0u : 1u)
            << "an interrupted session still delivers what came, a failed one nothing";
        EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0);
    }
}

// ---- Responses the daemon should not send ------------------------------------------------------

// The counts a session is back at once nothing is queued, waited for or dispatched.
void expect_idle(TestSession &t, const char *what)
{
    EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_cmdgrp_active_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_recv_queue_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_recv_queue_only_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_waiting_thread_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_dispatching_thread_cnt, 0) << what;
    EXPECT_EQ(t.s->ses_refcnt, 1) << what << ": only the handle";
}

struct LateCase {
    const char *what;
    bool waited;
    bool collect; // an array rather than callbacks
    bool serial;
    bool during; // the late response arrives while the last one's callback runs
};

// A response after its command's last breaks the protocol: the session fails with 1 and the
// client does not abort; the late response reaches neither a callback nor the array, and the
// group, which had all its commands asked for, still completes and goes.
TEST(Routing, ResponseAfterLastFailsSession)
{
    const LateCase cases[] = {
        {"callbacks", false, false, false, false},
        {"serial callbacks", false, false, true, false},
        {"serial callbacks, the late one filed behind the running last", false, false, true, true},
        {"callbacks, waited", true, false, false, false},
        {"serial callbacks, waited, the late one filed behind the running last", true, false, true, true},
        {"an array, waited", true, true, false, false},
    };
    for (const LateCase &c : cases) {
        TestSession t;
        Recorder rec;
        Completion done;
        void *array = nullptr;
        zt_uint32_t count = 99;
        if (c.during)
            rec.during = [&](const Call &call) {
                if (!(call.flags & IMC_RSP_LAST))
                    return;
                t.feed({rsp(0, 0, 1, 2)});
                EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 1) << c.what << ": the call that failed it";
            };
        const mc_cmdgrp_hndl_t g = start(t);
        const imc_rsp_delivery_t d = c.collect ? array_delivery(&array, &count) : callback_delivery(&rec, c.serial);
        ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
        std::vector<std::string> specs{rsp(0, 1, 1, 1)};
        if (!c.during)
            specs.push_back(rsp(0, 0, 1, 2));
        if (c.waited) {
            Waiter w(t, g);
            t.feed(specs);
            EXPECT_EQ(w.join(), 0) << c.what;
        } else {
            ASSERT_EQ(mc_send_cmd_grp_1(g, on_complete, &done), 0);
            t.feed(specs);
            // 0 while an element was processed; from the failure on, the session's error.
            while (t.locked([&] { return t.s->ses_recv_queue_cnt; }) > 0) {
                const int rc = mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT);
                EXPECT_EQ(rc, t.locked([&] { return t.s->ses_flags & IMC_SES_FAILED; }) ? 1 : 0) << c.what;
            }
            EXPECT_EQ(done.results, std::vector<int>{0}) << c.what;
        }
        ASSERT_TRUE(t.s->ses_flags & IMC_SES_FAILED) << c.what;
        EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_ASSIGN), 1) << c.what << ": the session's error";
        if (c.collect) {
            EXPECT_EQ(count, 1u) << c.what;
            EXPECT_EQ(imc_free_internal_response(array), 0) << c.what;
        } else {
            ASSERT_EQ(rec.calls.size(), 1u) << c.what;
            EXPECT_EQ(rec.calls[0].seq, 1u) << c.what;
        }
        expect_idle(t, c.what);
    }
}

// Serial delivery names the command by the response's link, as routing did, whatever the
// message's own word says by then.
TEST(Routing, SerialDeliveryFollowsTheLink)
{
    TestSession t;
    Recorder rec;
    Completion done;
    send_one_command(t, rec, done);
    t.feed({rsp(0, 1, 1, 1)});
    t.locked([&] {
        auto *l = IMC_RECORD(imc_list_first(&t.s->ses_recv_queue), imc_pmsg_rsp_link_t, prl_prime_link);
        const zt_uint32_t no_such_member = 7;
        memcpy(l->prl_msg + 8, &no_such_member, 4);
        return 0;
    });
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(done.results, std::vector<int>{0});
    EXPECT_EQ(t.s->ses_flags, 0);
    expect_idle(t, "delivered");
}

// ---- Cancellation -------------------------------------------------------------------------------

TEST(Routing, CancelledWaiterLeavesGroupReleased)
{
#if defined(__SANITIZE_ADDRESS__)
    // GCC 12's ASan runtime trips its own check (asan_thread.cpp:371, in the sigaltstack
    // call of __asan_handle_no_return) when a cancelled thread's forced unwind resumes
    // after a clean-up; the scenario runs in the plain build and under valgrind.
    GTEST_SKIP() << "forced unwind of a cancelled thread under this ASan runtime";
#endif
    TestSession t;
    Recorder rec;
    const mc_cmdgrp_hndl_t g = start(t);
    const imc_rsp_delivery_t d = callback_delivery(&rec);
    ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    ASSERT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    struct Arg {
        mc_cmdgrp_hndl_t g;
        int result;
    } arg{g, -1};
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void *p) -> void * {
                      auto *a = static_cast<Arg *>(p);
                      a->result = mc_send_cmd_grp_wait_1(a->g);
                      return nullptr;
                  },
                  &arg),
              0);
    while (t.locked([&] { return t.s->ses_waiting_thread_cnt; }) == 0)
        std::this_thread::yield();
    t.feed({rsp(0, 1, 1)}); // the first command's last response, delivered by the waiter
    while (!rec.has(1))
        std::this_thread::yield();
    pthread_cancel(th);
    void *ret = nullptr;
    pthread_join(th, &ret);
    EXPECT_EQ(ret, PTHREAD_CANCELED);
    EXPECT_EQ(arg.result, -1);
    EXPECT_EQ(t.s->ses_waiting_thread_cnt, 0);
    EXPECT_EQ(t.s->ses_cmdgrp_active_cnt, 1) << "one command still outstanding";
    // The rest of its responses arrive for a released group: discarded, then it goes.
    t.feed({rsp(1, 1, 2)});
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0);
    EXPECT_EQ(t.s->ses_cmdgrp_active_cnt, 0);
    EXPECT_EQ(t.s->ses_recv_queue_cnt, 0);
    EXPECT_EQ(t.s->ses_recv_queue_only_cnt, 0);
    EXPECT_EQ(t.s->ses_refcnt, 1) << "only the handle";
    EXPECT_EQ(t.s->ses_dispatching_thread_cnt, 0);
}

} // namespace
