// Event delivery on the test session: events queued as the reader queues them, delivered
// by real dispatching threads inside mc_dispatch_1; the order kept per resource, the
// parallel delivery of different resources, and the event records of both versions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "mc_dispatch_call.h"
#include "mc_reg_util.h"

using namespace mctest;

namespace {

// An event notification: code, registration id, flags, the handle's id1, the 64-bit
// seconds, and a node name (0x20000030) or class name (class events).
Bytes event(zt_uint32_t code, mc_registration_id_t id, zt_uint32_t flags, zt_uint32_t id1, zt_uint64_t sec = 7,
            zt_uint32_t usec = 9, const char *name = "n1")
{
    const zt_uint32_t len = (104 + zt_uint32_t(strlen(name)) + 1 + 7) & ~7u;
    Bytes b(len, 0);
    auto put = [&](zt_uint32_t at, zt_uint32_t v) { memcpy(b.data() + at, &v, 4); };
    put(0, len);
    put(4, code);
    put(16, id);
    put(20, 0xFFFFFFFF);
    put(56, flags);
    put(60, 1);
    put(64, id1);
    put(80, 104);
    put(84, 104);
    memcpy(b.data() + 88, &sec, 8);
    put(96, usec);
    memcpy(b.data() + 104, name, strlen(name));
    return b;
}

// Queued under one hold of the session lock, as the reader queues what it read.
void queue_events(FamilySession &fs, const std::vector<Bytes> &events)
{
    pthread_mutex_lock(&fs.s->ses_mutex);
    for (const Bytes &e : events) {
        auto *l = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
        l->prl_flags = IMC_PRL_ALLOCATED | IMC_PRL_EVENT;
        zt_uint32_t id, flags;
        memcpy(&id, e.data() + 16, 4);
        memcpy(&flags, e.data() + 56, 4);
        if (flags & 0x200)
            l->prl_flags |= IMC_PRL_QUERY_EVENT;
        imc_prl_set_id(l, id);
        l->prl_msg = static_cast<zt_uint8_t *>(aligned_alloc(8, e.size()));
        memcpy(l->prl_msg, e.data(), e.size());
        EXPECT_EQ(imc_reader_queue_pmsg(fs.s, l), 0);
    }
    pthread_mutex_unlock(&fs.s->ses_mutex);
}

template <class Cb> mc_registration_id_t register_v(FamilySession &fs, int version, Cb cb, void *arg)
{
    mc_reg_rsp_t *rsp = nullptr;
    const int rc = run_with(
        fs,
        [&] {
            if constexpr (std::is_same_v<Cb, mc_event_cb_2_t>)
                return mc_reg_event_select_bp_2(fs.hndl, &rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr,
                                                cb, arg);
            else
                return mc_reg_event_select_bp_1(fs.hndl, &rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr,
                                                cb, arg);
        },
        [&](const std::string &l) { return reg_rsp(0x48000003, line_id(l), field(l, "regid")); });
    (void)version;
    EXPECT_EQ(rc, 0);
    if (rsp == nullptr)
        return 0xFFFFFFFF;
    const mc_registration_id_t id = rsp->mc_registration_id;
    mc_free_response_1(rsp);
    return id;
}

struct Seen {
    zt_uint32_t rsrc = 0, usec = 0;
    int in = 0, out = 0; // the order of entry and exit among all callbacks
};
struct Ordering {
    std::mutex m;
    std::condition_variable cv;
    int clock = 0;
    bool b_inside = false, a_saw_b = false;
    std::vector<Seen> seen;
};

void ordering_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *o = static_cast<Ordering *>(arg);
    Seen s;
    s.rsrc = ev->mc_rsrc_hndl.id.id1;
    s.usec = zt_uint32_t(ev->mc_timestamp.tv_usec);
    {
        std::unique_lock<std::mutex> g(o->m);
        s.in = ++o->clock;
        if (s.rsrc == 2)
            o->b_inside = true;
        o->cv.notify_all();
        // The first A event waits for a B event to be delivered beside it.
        if (s.rsrc == 1 && s.usec == 0)
            o->a_saw_b = o->cv.wait_for(g, std::chrono::seconds(60), [&] { return o->b_inside; });
    }
    usleep(50000); // widens the window in which another A event could overlap
    {
        std::lock_guard<std::mutex> g(o->m);
        s.out = ++o->clock;
        if (s.rsrc == 2)
            o->b_inside = false;
        o->seen.push_back(s);
        o->cv.notify_all();
    }
    mc_free_response_1(ev);
}

struct Record {
    mc_event_flags_t flags = 0;
    time_t sec = 0;
    std::string node = "(null)";
    int calls = 0;
};
void record_2(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *r = static_cast<Record *>(arg);
    r->flags = ev->mc_event_flags;
    r->sec = ev->mc_timestamp.tv_sec;
    r->node = ev->mc_node_name != nullptr ? reinterpret_cast<char *>(ev->mc_node_name) : "(null)";
    ++r->calls;
    EXPECT_EQ(mc_free_response_1(ev), 0);
}
void record_1(mc_sess_hndl_t, mc_event_1_t *ev, void *arg)
{
    auto *r = static_cast<Record *>(arg);
    r->flags = ev->mc_event_flags;
    r->sec = ev->mc_timestamp.tv_sec;
    ++r->calls;
    EXPECT_EQ(mc_free_response_1(ev), 0);
}

} // namespace

// Three events of resource A and two of B, two threads dispatching one element a call:
// A's callbacks one after another in arrival order, a B callback beside an A callback.
TEST(Event, OrderPerResourceParallelAcross)
{
    FamilySession fs;
    Ordering o;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(ordering_cb), &o);
    queue_events(fs, {event(0x20000006, id, 0, 1, 7, 0), event(0x20000006, id, 0, 1, 7, 1),
                      event(0x20000006, id, 0, 1, 7, 2), event(0x20000006, id, 0, 2, 7, 0),
                      event(0x20000006, id, 0, 2, 7, 1)});
    auto dispatcher = [&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(o.m);
                if (o.seen.size() >= 5)
                    return;
            }
            const int rc = mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT);
            if (rc != 0) { // 4 once the test ends the session
                std::lock_guard<std::mutex> g(o.m);
                EXPECT_TRUE(rc == 4 && o.seen.size() >= 5) << "mc_dispatch_1 " << rc;
                return;
            }
        }
    };
    std::thread t1(dispatcher), t2(dispatcher);
    // The last callback may leave both threads waiting for more: wake them when done.
    {
        std::unique_lock<std::mutex> g(o.m);
        ASSERT_TRUE(o.cv.wait_for(g, std::chrono::seconds(90), [&] { return o.seen.size() >= 5; }));
    }
    fs.stop(IMC_SES_ENDED);
    t1.join();
    t2.join();
    EXPECT_TRUE(o.a_saw_b) << "no B callback ran while the first A callback did";
    std::vector<Seen> a, b;
    for (const Seen &s : o.seen)
        (s.rsrc == 1 ? a : b).push_back(s);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].usec, i) << "arrival order";
        if (i > 0) {
            EXPECT_GT(a[i].in, a[i - 1].out) << "A callbacks overlapped";
        }
    }
    EXPECT_EQ(b[0].usec, 0u);
    EXPECT_EQ(b[1].usec, 1u);
}

// Eight threads dispatching one element a call while events come in bursts, with pauses
// that let the threads poll, block and be woken again. Each burst has one event of each
// of three resources that waits in its callback for the other two (so three threads
// must be awake at once: a lost wake-up leaves it waiting) and two more of the first
// resource, filed behind it. Every event is delivered once, each resource's in arrival
// order and never two of one resource at a time.
struct Bursts {
    std::mutex m;
    std::condition_variable cv;
    int delivered = 0;
    std::map<time_t, int> arrived; // barrier callbacks inside, by burst
    zt_uint32_t next[4] = {0, 0, 0, 0};
    int inside[4] = {0, 0, 0, 0};
    bool overlap = false, out_of_order = false, stuck = false;
};

void burst_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *b = static_cast<Bursts *>(arg);
    const zt_uint32_t r = ev->mc_rsrc_hndl.id.id1, seq = zt_uint32_t(ev->mc_timestamp.tv_usec);
    std::unique_lock<std::mutex> g(b->m);
    if (b->inside[r]++ != 0)
        b->overlap = true;
    if (seq != b->next[r])
        b->out_of_order = true;
    b->next[r] = seq + 1;
    if (ev->mc_event_flags & MC_EVENT_RE_ARM) {
        const time_t burst = ev->mc_timestamp.tv_sec;
        ++b->arrived[burst];
        b->cv.notify_all();
        if (!b->cv.wait_for(g, std::chrono::seconds(20), [&] { return b->arrived[burst] >= 3; }))
            b->stuck = true;
    }
    --b->inside[r];
    ++b->delivered;
    b->cv.notify_all();
    g.unlock();
    mc_free_response_1(ev);
}

TEST(Event, BurstsToManyDispatchersLoseNothing)
{
    FamilySession fs;
    Bursts b;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(burst_cb), &b);
    constexpr int kBursts = 30, kEach = 5, kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> unexpected{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            int rc;
            while ((rc = mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT)) == 0) {
            }
            if (rc != 4)
                ++unexpected;
        });
    zt_uint32_t seq[4] = {0, 0, 0, 0};
    for (int i = 0; i < kBursts; ++i) {
        std::vector<Bytes> burst;
        for (zt_uint32_t r = 1; r <= 3; ++r)
            burst.push_back(event(0x20000006, id, MC_EVENT_RE_ARM, r, zt_uint64_t(i), seq[r]++));
        for (int k = 3; k < kEach; ++k)
            burst.push_back(event(0x20000006, id, 0, 1, zt_uint64_t(i), seq[1]++));
        queue_events(fs, burst);
        usleep(i % 3 == 0 ? 5000 : 100); // now and then long enough for every thread to block
    }
    {
        std::unique_lock<std::mutex> g(b.m);
        EXPECT_TRUE(b.cv.wait_for(g, std::chrono::seconds(60), [&] { return b.delivered == kBursts * kEach; }))
            << b.delivered << " of " << kBursts * kEach << " delivered";
    }
    fs.stop(IMC_SES_ENDED);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(unexpected.load(), 0) << "a dispatcher returned other than 4 at the end";
    EXPECT_FALSE(b.stuck) << "a burst's three resources were not delivered side by side: a thread was not woken";
    EXPECT_FALSE(b.overlap) << "two callbacks of one resource at once";
    EXPECT_FALSE(b.out_of_order) << "a resource's events out of arrival order";
    EXPECT_EQ(b.delivered, kBursts * kEach) << "an event delivered twice or not at all";
}

// After a long run of fast callbacks (the threads then leave queued work to the one
// whose callback is about to return), a callback that blocks until the next event,
// already queued with nothing after it, has been delivered: another thread must take
// that event while the first still waits.
struct AfterFast {
    std::mutex m;
    std::condition_variable cv;
    int fast = 0;
    bool second_in = false, first_saw_it = false;
};

void after_fast_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *a = static_cast<AfterFast *>(arg);
    const zt_uint32_t r = ev->mc_rsrc_hndl.id.id1;
    mc_free_response_1(ev);
    std::unique_lock<std::mutex> g(a->m);
    if (r == 1)
        ++a->fast;
    else if (r == 3)
        a->second_in = true;
    a->cv.notify_all();
    if (r == 2)
        a->first_saw_it = a->cv.wait_for(g, std::chrono::seconds(20), [&] { return a->second_in; });
}

TEST(Event, BlockingCallbackAfterFastOnesHandsItsQueueOn)
{
    FamilySession fs;
    AfterFast a;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(after_fast_cb), &a);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT) == 0) {
            }
        });
    constexpr int kFast = 2000;
    for (int i = 0; i < kFast; i += 100) {
        std::vector<Bytes> some;
        for (int k = 0; k < 100; ++k)
            some.push_back(event(0x20000006, id, 0, 1, 7, zt_uint32_t(i + k)));
        queue_events(fs, some);
    }
    {
        std::unique_lock<std::mutex> g(a.m);
        EXPECT_TRUE(a.cv.wait_for(g, std::chrono::seconds(60), [&] { return a.fast == kFast; }));
    }
    queue_events(fs, {event(0x20000006, id, 0, 2, 7, 0), event(0x20000006, id, 0, 3, 7, 0)});
    {
        std::unique_lock<std::mutex> g(a.m);
        EXPECT_TRUE(a.cv.wait_for(g, std::chrono::seconds(30), [&] { return a.second_in; }))
            << "the event queued behind a blocked callback was never taken";
    }
    fs.stop(IMC_SES_ENDED);
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(a.first_saw_it);
}

// The records of both versions: the newer notification's flags beyond the six oldest
// reach only a version-2 caller, with its node name; the older notification keeps all
// its flags and names no node; the seconds are read whole.
TEST(Event, RecordsOfBothVersions)
{
    struct Row {
        int version;
        zt_uint32_t code;
        zt_uint64_t sec;
        mc_event_flags_t flags;
        const char *node;
    } rows[] = {
        {1, 0x20000030, 5, 0, ""},
        {2, 0x20000030, 5, 0x240, "n1"},
        {1, 0x20000006, 5, 0x240, ""},
        {2, 0x20000006, (zt_uint64_t(1) << 32) + 5, 0x240, "(null)"},
    };
    for (const Row &r : rows) {
        FamilySession fs;
        Record rec;
        const mc_registration_id_t id = r.version == 2 ? register_v(fs, 2, mc_event_cb_2_t(record_2), &rec)
                                                       : register_v(fs, 1, mc_event_cb_1_t(record_1), &rec);
        // 0x240 carries MC_EVENT_QUERY_EVENT: it answers a query event of the registration.
        const mc_cmdgrp_hndl_t g = group(fs);
        mc_query_event_rsp_t *q = nullptr;
        ASSERT_EQ(mc_query_event_ap_2(g, &q, id), 0);
        ASSERT_EQ(mc_send_cmd_grp_1(g, completed, nullptr), 0);
        EXPECT_EQ(fs.sent().size(), 2u);
        queue_events(fs, {event(r.code, id, 0x240, 3, r.sec)});
        ASSERT_EQ(mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT), 0);
        const std::string what = "version " + std::to_string(r.version) + " code " + std::to_string(r.code);
        EXPECT_EQ(rec.calls, 1) << what;
        EXPECT_EQ(rec.flags, r.flags) << what;
        EXPECT_EQ(zt_uint64_t(rec.sec), r.sec) << what;
        if (r.version == 2) {
            EXPECT_EQ(rec.node, r.node) << what;
        }
    }
}

// An event of a registration already gone is refused by the reader.
TEST(Event, EventOfGoneRegistrationRefused)
{
    FamilySession fs;
    Record rec;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(record_2), &rec);
    mc_unreg_rsp_t *u = nullptr;
    ASSERT_EQ(run_with(
                  fs, [&] { return mc_unreg_event_bp_1(fs.hndl, &u, id); },
                  [&](const std::string &l) { return reg_rsp(0x10000008, line_id(l), id); }),
              0);
    mc_free_response_1(u);
    pthread_mutex_lock(&fs.s->ses_mutex);
    Bytes e = event(0x20000006, id, 0, 1);
    auto *l = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
    l->prl_flags = IMC_PRL_ALLOCATED | IMC_PRL_EVENT;
    imc_prl_set_id(l, id);
    l->prl_msg = static_cast<zt_uint8_t *>(aligned_alloc(8, e.size()));
    memcpy(l->prl_msg, e.data(), e.size());
    const int rc = imc_reader_queue_pmsg(fs.s, l);
    pthread_mutex_unlock(&fs.s->ses_mutex);
    EXPECT_NE(rc, 0) << "the reader refuses an event of no registration";
    EXPECT_EQ(rec.calls, 0);
}

namespace {

// An event callback that counts entries and returns, holding in a gate first when given
// one; `during` runs inside it (no library lock held).
struct Counted {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0, returned = 0;
    Gate *gate = nullptr;
    std::function<void(mc_sess_hndl_t)> during;
    bool returned_at_least(int n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return returned >= n; });
    }
};
void counted_cb(mc_sess_hndl_t h, mc_event_2_t *ev, void *arg)
{
    auto *c = static_cast<Counted *>(arg);
    {
        std::lock_guard<std::mutex> g(c->m);
        ++c->entered;
    }
    EXPECT_EQ(mc_free_response_1(ev), 0);
    if (c->gate != nullptr)
        c->gate->hold();
    if (c->during)
        c->during(h);
    std::lock_guard<std::mutex> g(c->m);
    ++c->returned;
    c->cv.notify_all();
}

// A blocking call on a thread of its own, what it sent read back; `returned` is the
// number of event callbacks that had returned when the call did.
struct Blocking {
    std::atomic<bool> done{false};
    int rc = -1, returned = -1;
    std::thread t;
    std::vector<std::string> lines;
    template <class Call> Blocking(FamilySession &fs, Counted &c, Call &&call)
    {
        t = std::thread([this, &c, call] {
            rc = call();
            std::lock_guard<std::mutex> g(c.m);
            returned = c.returned;
            done = true;
        });
        lines = fs.sent(&done);
    }
    ~Blocking()
    {
        if (t.joinable())
            t.join();
    }
    zt_uint32_t cmd() const { return lines.size() >= 2 ? line_id(lines[1]) : 0; }
};

std::string qevent_rsps(zt_uint32_t cmd, mc_registration_id_t id, const std::vector<int> &counts)
{
    std::vector<std::string> r;
    for (size_t i = 0; i < counts.size(); ++i)
        r.push_back("{\"kind\": \"reg\", \"code\": " + std::to_string(0x02000032) + ", \"cmd\": " +
                    std::to_string(cmd) + ", \"regid\": " + std::to_string(id) + ", \"count\": " +
                    std::to_string(counts[i]) + ", \"flags\": " + (i + 1 == counts.size() ? "1" : "0") + "}");
    return group_json(r);
}

// mc_dispatch_1(WAIT) on a thread until `stop`; the session ended at the end wakes it.
struct Dispatcher {
    std::atomic<bool> stop{false};
    std::thread t;
    explicit Dispatcher(FamilySession &fs)
        : t([this, &fs] {
              while (!stop && mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT) == 0) {
              }
          })
    {
    }
    void end(FamilySession &fs)
    {
        stop = true;
        fs.stop(IMC_SES_ENDED);
        t.join();
    }
};

} // namespace

// An unregister response that comes while a callback of the registration runs reaches
// the caller only once that callback returned; the registration's queued event is
// dropped and its id names nothing.
TEST(Event, UnregisterHeldBehindRunningCallback)
{
    FamilySession fs;
    Gate gate;
    Counted c;
    c.gate = &gate;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(counted_cb), &c);
    queue_events(fs, {event(0x20000006, id, 0, 1, 7, 0)});
    std::thread dispatcher([&] { EXPECT_EQ(mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT), 0); });
    gate.wait_inside();
    queue_events(fs, {event(0x20000006, id, 0, 1, 7, 1)}); // A's second event, not yet dispatched

    mc_unreg_rsp_t *u = nullptr;
    {
        Blocking b(fs, c, [&] { return mc_unreg_event_bp_1(fs.hndl, &u, id); });
        ASSERT_EQ(b.lines.size(), 2u);
        fs.answer(group_json({reg_rsp(0x10000008, b.cmd(), id)}));
        usleep(100000); // room for a wrong early return
        EXPECT_FALSE(b.done) << "the unregister response passed a running callback";
        gate.release();
        dispatcher.join();
        // The second event, still queued, is dropped by the next dispatch. The requeued
        // unregister response goes to the front of the session queue, so that call may
        // take it first (for its waiting caller) and leave the event marked stale behind
        // it: what is left is dispatched once the caller is back.
        EXPECT_EQ(mc_dispatch_1(fs.hndl, 0), 0);
        b.t.join();
        EXPECT_EQ(b.rc, 0);
        EXPECT_EQ(b.returned, 1) << "returned before the callback had";
        for (int i = 0; i < 2 && fs.locked([&] { return fs.s->ses_recv_queue_cnt; }) > 0; ++i)
            EXPECT_EQ(mc_dispatch_1(fs.hndl, 0), 0);
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mc_error.mc_errnum, 0);
    EXPECT_EQ(u->mc_registration_id, id);
    EXPECT_EQ(mc_free_response_1(u), 0);
    EXPECT_EQ(c.entered, 1) << "an event queued behind the unregister was delivered";
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, id), 15);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_events_active_cnt; }), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_flags; }), 0);
}

// A query event answered by two events and three responses (counts 1, 0 and 1): the
// caller gets the total 2, and only once both callbacks returned.
TEST(Event, QueryEventHeldUntilItsEventsDelivered)
{
    FamilySession fs;
    Gate gate;
    Counted c;
    c.gate = &gate;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(counted_cb), &c);
    mc_query_event_rsp_t *q = nullptr;
    Blocking b(fs, c, [&] { return mc_query_event_bp_2(fs.hndl, &q, id); });
    ASSERT_EQ(b.lines.size(), 2u);
    EXPECT_EQ(field(b.lines[1], "regid"), id);
    queue_events(fs, {event(0x20000006, id, 0x200, 1, 7, 0), event(0x20000006, id, 0x200, 2, 7, 0)});
    Dispatcher d(fs);
    gate.wait_inside();
    fs.answer(qevent_rsps(b.cmd(), id, {1, 0, 1}));
    usleep(100000); // room for a wrong early return
    EXPECT_FALSE(b.done) << "the query-event response passed an undelivered event";
    gate.release();
    b.t.join();
    d.end(fs);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.returned, 2);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->mc_error.mc_errnum, 0);
    EXPECT_EQ(q->mc_registration_id, id);
    EXPECT_EQ(q->mc_event_count, 2u);
    EXPECT_EQ(mc_free_response_1(q), 0);
}

// Query events whose events were all delivered before the response: a count that adds up
// goes to the caller at once (also 0 for a query answered by none); one that does not
// fails the session, and every later call gives its error 1.
TEST(Event, QueryEventCounts)
{
    struct Row {
        const char *what;
        int events;
        std::vector<int> counts;
        bool fails;
    } rows[] = {
        {"answered by none", 0, {0}, false},
        {"two events, counts 1 0 1", 2, {1, 0, 1}, false},
        {"counts below the events", 2, {1, 0, 0}, true},
        {"counts above the events", 1, {1, 1}, true},
    };
    for (const Row &r : rows) {
        FamilySession fs;
        Counted c;
        const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(counted_cb), &c);
        mc_query_event_rsp_t *q = nullptr;
        Blocking b(fs, c, [&] { return mc_query_event_bp_2(fs.hndl, &q, id); });
        ASSERT_EQ(b.lines.size(), 2u) << r.what;
        std::vector<Bytes> evs;
        for (int i = 0; i < r.events; ++i)
            evs.push_back(event(0x20000006, id, 0x200, zt_uint32_t(i + 1), 7, 0));
        queue_events(fs, evs);
        for (int i = 0; i < r.events; ++i)
            EXPECT_EQ(mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT), 0) << r.what;
        ASSERT_TRUE(c.returned_at_least(r.events)) << r.what;
        // No thread dispatches from here on: a held response would never come back.
        fs.answer(qevent_rsps(b.cmd(), id, r.counts));
        b.t.join();
        if (r.fails) {
            EXPECT_EQ(b.rc, 1) << r.what;
            EXPECT_EQ(q, nullptr) << r.what;
            mc_cmdgrp_hndl_t g = 0;
            EXPECT_EQ(mc_start_cmd_grp_1(fs.hndl, 0, &g), 1) << r.what;
            EXPECT_NE(fs.locked([&] { return fs.s->ses_flags; }) & IMC_SES_FAILED, 0) << r.what;
            continue;
        }
        EXPECT_EQ(b.rc, 0) << r.what;
        ASSERT_NE(q, nullptr) << r.what;
        EXPECT_EQ(q->mc_event_count, zt_uint32_t(r.events)) << r.what;
        EXPECT_EQ(mc_free_response_1(q), 0);
        // Done with: a next query event is accepted.
        EXPECT_EQ(mc_query_event_ap_2(group(fs), &q, id), 0) << r.what;
    }
}

// From inside an event callback every way of waiting for an unregister or a query event
// is refused with 34 and sends nothing; the registration is left as it was.
TEST(Event, WaitingFromCallbackRefused)
{
    FamilySession fs;
    Counted c;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(counted_cb), &c);
    std::vector<std::pair<std::string, int>> got;
    c.during = [&](mc_sess_hndl_t h) {
        mc_unreg_rsp_t *u = nullptr;
        mc_query_event_rsp_t *q = nullptr;
        got.emplace_back("mc_unreg_event_bp_1", mc_unreg_event_bp_1(h, &u, id));
        got.emplace_back("mc_unreg_event_bc_1", mc_unreg_event_bc_1(h, [](mc_sess_hndl_t, mc_unreg_rsp_t *, void *) {}, nullptr, id));
        got.emplace_back("mc_query_event_bp_2", mc_query_event_bp_2(h, &q, id));
        got.emplace_back("mc_query_event_bc_2",
                         mc_query_event_bc_2(h, [](mc_sess_hndl_t, mc_query_event_rsp_t *, void *) {}, nullptr, id));
        for (bool unreg : {true, false}) {
            mc_cmdgrp_hndl_t g = 0;
            EXPECT_EQ(mc_start_cmd_grp_1(h, 0, &g), 0);
            EXPECT_EQ(unreg ? mc_unreg_event_ap_1(g, &u, id) : mc_query_event_ap_2(g, &q, id), 0);
            got.emplace_back(unreg ? "wait for a group with an unregister" : "wait for a group with a query event",
                             mc_send_cmd_grp_wait_1(g));
        }
    };
    queue_events(fs, {event(0x20000006, id, 0, 1)});
    ASSERT_EQ(mc_dispatch_1(fs.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    ASSERT_EQ(got.size(), 6u);
    for (const auto &[what, rc] : got)
        EXPECT_EQ(rc, 34) << what;
    EXPECT_TRUE(fs.nothing_sent());
    // Each refusal undid its bookkeeping: the registration takes an unregister.
    mc_unreg_rsp_t *u = nullptr;
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, id), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_flags; }), 0);
}

namespace {

struct Deliveries {
    struct One {
        zt_uint32_t usec;
        int call;
        std::thread::id thread;
    };
    std::mutex m;
    std::vector<One> by;
    Gate *first = nullptr; // the callback of the event stamped 0 holds here
    std::vector<One> taken()
    {
        std::lock_guard<std::mutex> g(m);
        return by;
    }
};
void delivery_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *d = static_cast<Deliveries *>(arg);
    const zt_uint32_t usec = zt_uint32_t(ev->mc_timestamp.tv_usec);
    EXPECT_EQ(mc_free_response_1(ev), 0);
    {
        std::lock_guard<std::mutex> g(d->m);
        d->by.push_back({usec, t_call, std::this_thread::get_id()});
    }
    if (usec == 0)
        d->first->hold();
}

} // namespace

// One-element dispatch: A's second event, taken off the session queue by a second call
// while A's first callback runs inside the first call on another thread, is filed behind
// it and not delivered by the call or thread that filed it; the first call stops after
// its one event and leaves the rest to the registration's orphans; a later call on a
// third thread delivers it.
TEST(Event, FiledBehindRunningCallbackLeftToOrphans)
{
    FamilySession fs;
    Gate gate;
    Deliveries d;
    d.first = &gate;
    const mc_registration_id_t id = register_v(fs, 2, mc_event_cb_2_t(delivery_cb), &d);
    queue_events(fs, {event(0x20000006, id, 0, 1, 7, 0), event(0x20000006, id, 0, 1, 7, 1)});
    // Elements on the session queue, and events neither delivered nor freed.
    auto counts = [&] {
        return fs.locked([&] { return std::make_pair(fs.s->ses_recv_queue_cnt, fs.s->ses_events_active_cnt); });
    };
    using P = std::pair<zt_int32_t, zt_int32_t>;
    EXPECT_EQ(counts(), P(2, 2));
    // A call still inside when the test gives up: the gate opened, the session ended.
    auto let_go = [&] {
        gate.release();
        fs.stop(IMC_SES_ENDED);
    };
    DispatchCall first(fs.hndl, 1, let_go);
    gate.wait_inside();
    EXPECT_EQ(counts(), P(1, 2)) << "the first call takes one event";
    {
        DispatchCall filer(fs.hndl, 2, let_go);
        const std::thread::id filer_thread = filer.t.get_id();
        const bool back = filer.returned();
        if (!back)
            gate.release(); // lets a wrongly waiting filer on, so the test ends
        ASSERT_TRUE(back) << "the filing call waited for the running callback";
        EXPECT_EQ(filer.rc, 0);
        // Nobody else could take it: the first call is held inside its callback.
        EXPECT_EQ(counts(), P(0, 2)) << "the second call took the second event off the queue, undelivered";
        EXPECT_EQ(d.taken().size(), 1u) << "the filing call delivered it";
        gate.release();
        ASSERT_TRUE(first.returned());
        EXPECT_EQ(first.rc, 0);
        EXPECT_EQ(d.taken().size(), 1u) << "the one-element call went on with the filed event";
        EXPECT_EQ(counts(), P(1, 1)) << "the registration's orphans link is queued for the event left";

        DispatchCall later(fs.hndl, 3, let_go);
        ASSERT_TRUE(later.returned());
        EXPECT_EQ(later.rc, 0);
        const std::vector<Deliveries::One> by = d.taken();
        ASSERT_EQ(by.size(), 2u);
        EXPECT_EQ(by[0].usec, 0u);
        EXPECT_EQ(by[0].call, 1);
        EXPECT_EQ(by[1].usec, 1u);
        EXPECT_EQ(by[1].call, 3) << "the filed event was delivered by a call other than the later one";
        EXPECT_NE(by[1].thread, filer_thread);
        EXPECT_EQ(by[1].thread, later.t.get_id());
    }
    EXPECT_EQ(counts(), P(0, 0));
}
