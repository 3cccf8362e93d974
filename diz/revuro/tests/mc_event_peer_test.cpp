// Registrations against dizpeer on a harnessed node: events read by the session's own
// reader thread from the local socket and delivered by dispatching threads, responses
// that dizpeer sends only on the test's cue while a callback runs, and the unregister
// the library sends for a registration whose caller has gone; and a class name the
// converter reports cut short, refused before anything is sent.
#include <mc_api.h>
#include <pthread.h>

#include <atomic>

#include "mc_dispatch_call.h"
#include "mc_errmsg.h"
#include "mc_peer.h"

using namespace mctest;

namespace {

zt_char_t *str(const char *s) { return const_cast<zt_char_t *>(reinterpret_cast<const zt_char_t *>(s)); }

mc_sess_hndl_t start()
{
    mc_sess_hndl_t h = 0;
    EXPECT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    return h;
}

zt_resource_handle_t handle_of(zt_uint32_t id1)
{
    zt_resource_handle_t r{};
    r.header = 1;
    r.id.id1 = id1;
    return r;
}

// What the callbacks saw: per callback its resource, its event's microseconds (each
// resource's events counted from 0) and the order of its entry and exit among all.
struct Seen {
    zt_uint32_t rsrc = 0, usec = 0, flags = 0;
    int in = 0, out = 0;
    std::string node;
};
struct Watch {
    std::mutex m;
    std::condition_variable cv;
    int clock = 0, inside = 0, most_inside = 0;
    bool hold = false; // callbacks wait until it is cleared
    useconds_t nap = 0;
    std::vector<Seen> seen;
    bool wait_for(std::function<bool()> what)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), what);
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        hold = false;
        cv.notify_all();
    }
};
void watch_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *w = static_cast<Watch *>(arg);
    Seen s;
    s.rsrc = ev->mc_rsrc_hndl.id.id1;
    s.usec = zt_uint32_t(ev->mc_timestamp.tv_usec);
    s.flags = ev->mc_event_flags;
    s.node = ev->mc_node_name != nullptr ? reinterpret_cast<char *>(ev->mc_node_name) : "(null)";
    EXPECT_EQ(mc_free_response_1(ev), 0);
    {
        std::unique_lock<std::mutex> g(w->m);
        s.in = ++w->clock;
        w->most_inside = std::max(w->most_inside, ++w->inside);
        w->cv.notify_all();
        w->cv.wait(g, [&] { return !w->hold; });
    }
    usleep(w->nap);
    std::lock_guard<std::mutex> g(w->m);
    s.out = ++w->clock;
    --w->inside;
    w->seen.push_back(s);
    w->cv.notify_all();
}

mc_registration_id_t register_handle(mc_sess_hndl_t h, Watch *w)
{
    mc_reg_rsp_t *rsp = nullptr;
    EXPECT_EQ(mc_reg_event_handle_bp_2(h, &rsp, 0, handle_of(1), nullptr, 0, str("E"), nullptr, watch_cb, w), 0)
        << errmsg();
    if (rsp == nullptr)
        return 0xFFFFFFFF;
    EXPECT_EQ(rsp->mc_error.mc_errnum, 0);
    const mc_registration_id_t id = rsp->mc_registration_id;
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    return id;
}

// Threads in mc_dispatch_1(WAIT) until the session ends.
struct Dispatchers {
    std::vector<std::thread> t;
    Dispatchers(mc_sess_hndl_t h, int n)
    {
        for (int i = 0; i < n; ++i)
            t.emplace_back([h] {
                while (mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT) == 0) {
                }
            });
    }
    void join()
    {
        for (std::thread &x : t)
            x.join();
        t.clear();
    }
    ~Dispatchers() { join(); }
};

} // namespace

// Three events of resource 1 and two of resource 2 read from the socket, two threads
// dispatching one element a call: each resource's callbacks one after another in
// arrival order, callbacks of the two resources side by side.
TEST(EventPeer, OrderPerResourceParallelAcross)
{
    node_setup({"unix"});
    Peer peer({}, "register\nevents 1*3,2*2\ndone\n");
    const mc_sess_hndl_t h = start();
    Watch w;
    w.nap = 50000; // widens the window in which two callbacks of one resource could overlap
    const mc_registration_id_t id = register_handle(h, &w);
    EXPECT_TRUE(peer.wait_line("body=register-handle code=0x40000004"));
    {
        Dispatchers d(h, 2);
        ASSERT_TRUE(w.wait_for([&] { return w.seen.size() >= 5; }));
        EXPECT_EQ(mc_end_session_1(h), 0);
    }
    (void)id;
    std::vector<Seen> a, b;
    for (const Seen &s : w.seen) {
        (s.rsrc == 1 ? a : b).push_back(s);
        EXPECT_EQ(s.node, "n1");
    }
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    for (const std::vector<Seen> *r : {&a, &b})
        for (size_t i = 0; i < r->size(); ++i) {
            EXPECT_EQ((*r)[i].usec, i) << "arrival order of resource " << (*r)[i].rsrc;
            if (i > 0) {
                EXPECT_GT((*r)[i].in, (*r)[i - 1].out) << "callbacks of one resource overlapped";
            }
        }
}

// The unregister response comes (on the cue) while a callback of the registration runs:
// the caller has it only after the callback returned; the registration's queued event
// is dropped; an event of the registration after that fails the session.
TEST(EventPeer, UnregisterHeldThenLateEventFailsTheSession)
{
    node_setup({"unix"});
    // The late event goes out within the unregister's group, on the second cue: nothing
    // else of the client's arrives to start another group.
    Peer peer({}, "register\nevents 1*2\ndone\ncue\nunregister\ncue\nevents 1\ndone\n");
    const mc_sess_hndl_t h = start();
    Watch w;
    w.hold = true;
    const mc_registration_id_t id = register_handle(h, &w);
    std::thread one([&] { EXPECT_EQ(mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT), 0); });
    ASSERT_TRUE(w.wait_for([&] { return w.inside == 1; }));

    std::atomic<bool> done{false};
    int rc = -1, seen_when_done = -1;
    mc_unreg_rsp_t *u = nullptr;
    std::thread unreg([&] {
        rc = mc_unreg_event_bp_1(h, &u, id);
        std::lock_guard<std::mutex> g(w.m);
        seen_when_done = int(w.seen.size());
        done = true;
    });
    ASSERT_TRUE(peer.wait_line("body=unregister code=0x10000008"));
    peer.cue();
    ASSERT_TRUE(peer.wait_line("cued"));
    usleep(200000); // room for a wrong early return
    EXPECT_FALSE(done) << "the unregister response passed a running callback";
    w.release();
    one.join();
    unreg.join();
    EXPECT_EQ(rc, 0) << errmsg();
    EXPECT_EQ(seen_when_done, 1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mc_registration_id, id);
    EXPECT_EQ(mc_free_response_1(u), 0);
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(h, 0, &g), 0);
    EXPECT_EQ(mc_unreg_event_ap_1(g, &u, id), 15) << "the registration is gone";
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);

    peer.cue(); // an event of the gone registration
    int next = 0;
    for (int i = 0; i < 600 && next == 0; ++i) {
        usleep(100000);
        if ((next = mc_start_cmd_grp_1(h, 0, &g)) == 0)
            mc_cancel_cmd_grp_1(g);
    }
    EXPECT_EQ(next, 1);
    EXPECT_NE(errmsg().find("2610-601"), std::string::npos) << errmsg();
    EXPECT_EQ(w.seen.size(), 1u) << "an event of the unregistered registration was delivered";
    mc_end_session_1(h);
}

// Two query events answered by responses counting 1, 0 and 1: the caller gets 2 once
// both callbacks returned; a query that no event answers gives 0.
TEST(EventPeer, QueryEvents)
{
    node_setup({"unix"});
    Peer peer({}, "register\ndone\nqevent 2 1,0,1\ndone\nqevent 0\ndone\n");
    const mc_sess_hndl_t h = start();
    Watch w;
    w.nap = 20000;
    const mc_registration_id_t id = register_handle(h, &w);
    Dispatchers d(h, 1);
    for (zt_uint32_t want : {2u, 0u}) {
        mc_query_event_rsp_t *q = nullptr;
        ASSERT_EQ(mc_query_event_bp_2(h, &q, id), 0) << errmsg();
        {
            std::lock_guard<std::mutex> g(w.m);
            EXPECT_EQ(w.seen.size(), 2u) << "the response came before its events were delivered";
        }
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->mc_error.mc_errnum, 0);
        EXPECT_EQ(q->mc_event_count, want);
        EXPECT_EQ(mc_free_response_1(q), 0);
    }
    for (const Seen &s : w.seen)
        EXPECT_EQ(s.flags, zt_uint32_t(MC_EVENT_QUERY_EVENT));
    EXPECT_EQ(mc_end_session_1(h), 0);
    d.join();
}

// A thread blocked in a register call is cancelled after its command went out: the
// registration dizpeer then grants is unregistered by its id, and the session stays
// healthy.
TEST(EventPeer, ReleasedGroupUnregisters)
{
#if defined(__SANITIZE_ADDRESS__)
    // The forced unwind of a cancelled thread trips GCC 12's ASan runtime (see
    // Routing.CancelledWaiterLeavesGroupReleased); the plain build and valgrind run it.
    GTEST_SKIP() << "forced unwind of a cancelled thread under this ASan runtime";
#endif
    node_setup({"unix"});
    Peer peer({}, "cue\nregister\ndone\nunregister\ndone\nregister\ndone\n");
    const mc_sess_hndl_t h = start();
    struct Arg {
        mc_sess_hndl_t h;
        mc_reg_rsp_t *rsp;
    } arg{h, nullptr};
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void *p) -> void * {
                      auto *a = static_cast<Arg *>(p);
                      mc_reg_event_select_bp_2(a->h, &a->rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr,
                                               [](mc_sess_hndl_t, mc_event_2_t *e, void *) { mc_free_response_1(e); },
                                               nullptr);
                      return nullptr;
                  },
                  &arg),
              0);
    ASSERT_TRUE(peer.wait_line("body=register-select"));
    usleep(100000); // the caller on its way into the wait; cancelled either way
    pthread_cancel(th);
    void *ret = nullptr;
    pthread_join(th, &ret);
    EXPECT_EQ(ret, PTHREAD_CANCELED);
    std::string regid;
    for (const std::string &l : peer.lines())
        if (l.find("body=register-select") != std::string::npos)
            regid = Peer::field(l, "regid");
    ASSERT_FALSE(regid.empty());
    peer.cue();
    ASSERT_TRUE(peer.wait_line("body=unregister code=0x10000008 len=32 area=0xffffffff/0 regid=" + regid + " "));

    Watch w;
    mc_reg_rsp_t *rsp = nullptr;
    ASSERT_EQ(mc_reg_event_select_bp_2(h, &rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr, watch_cb, &w),
              0)
        << errmsg();
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->mc_error.mc_errnum, 0);
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

namespace mctest {
extern const char cut_text[]; // the converter reports it as ending inside a character (mc_iconv_cut.cpp)
}

// A class name the converter reports as ending inside a character: the register call
// gives 36 with the locale message and dizpeer receives no command; the next
// registration on the session is the only one that reaches it.
TEST(EventPeer, ClassNameNotValidInLocaleSendsNothing)
{
    node_setup({"unix"});
    Peer peer({}, "register\ndone\n");
    const mc_sess_hndl_t h = start();
    // The handshake's commands, once its last (code 46) is logged: the log may lag behind
    // the replies the session has already read.
    ASSERT_TRUE(peer.wait_count("cmd code=46 ", 1));
    const size_t before = peer.commands().size();
    mc_reg_rsp_t *rsp = nullptr;
    EXPECT_EQ(mc_reg_class_event_bp_1(h, &rsp, 0, str(cut_text), nullptr, 0, str("E"), nullptr,
                                      [](mc_sess_hndl_t, mc_class_event_t *e, void *) { mc_free_response_1(e); },
                                      nullptr),
              36);
    EXPECT_EQ(errmsg(), "2610-636 A string was provided that is not valid in the current locale.");
    EXPECT_EQ(rsp, nullptr);
    ASSERT_EQ(mc_reg_class_event_bp_1(h, &rsp, 0, str("IW"), nullptr, 0, str("E"), nullptr,
                                      [](mc_sess_hndl_t, mc_class_event_t *e, void *) { mc_free_response_1(e); },
                                      nullptr),
              0)
        << errmsg();
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->mc_error.mc_errnum, 0);
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    ASSERT_TRUE(peer.wait_line("body=register-class"));
    std::vector<std::string> registers;
    for (const std::string &l : peer.lines())
        if (l.find("body=register") != std::string::npos)
            registers.push_back(l);
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_NE(registers[0].find(":4957 "), std::string::npos) << "not the IW registration: " << registers[0];
    EXPECT_EQ(peer.commands().size(), before + 1);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

namespace {

// Per delivered event its microseconds and the call that delivered it; the callback of
// the event stamped 0 holds until released.
struct ByCall {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<zt_uint32_t, int>> by;
    bool hold = true;
    std::vector<std::pair<zt_uint32_t, int>> taken()
    {
        std::lock_guard<std::mutex> g(m);
        return by;
    }
};
void by_call_cb(mc_sess_hndl_t, mc_event_2_t *ev, void *arg)
{
    auto *b = static_cast<ByCall *>(arg);
    const zt_uint32_t usec = zt_uint32_t(ev->mc_timestamp.tv_usec);
    EXPECT_EQ(mc_free_response_1(ev), 0);
    std::unique_lock<std::mutex> g(b->m);
    b->by.emplace_back(usec, t_call);
    b->cv.notify_all();
    if (usec == 0)
        b->cv.wait(g, [&] { return !b->hold; });
}

} // namespace

// One-element dispatch, events from the socket: A's second event, sent on the cue while
// A's first callback runs inside call 1, is read off the session by call 2, which was
// waiting for it, and returns without delivering it; call 1 stops after its one event;
// call 3, later, delivers it from the registration's orphans.
TEST(EventPeer, FiledBehindRunningCallbackLeftToOrphans)
{
    node_setup({"unix"});
    Peer peer({}, "register\nevents 1\ncue\nevents 1\ndone\n");
    const mc_sess_hndl_t h = start();
    ByCall b;
    mc_reg_rsp_t *rsp = nullptr;
    ASSERT_EQ(mc_reg_event_handle_bp_2(h, &rsp, 0, handle_of(1), nullptr, 0, str("E"), nullptr, by_call_cb, &b), 0)
        << errmsg();
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    auto release = [&] {
        std::lock_guard<std::mutex> g(b.m);
        b.hold = false;
        b.cv.notify_all();
    };
    // A call still inside when the test gives up: the callback released, the session ended.
    auto let_go = [&] {
        release();
        mc_end_session_1(h);
    };
    {
        DispatchCall first(h, 1, let_go);
        {
            std::unique_lock<std::mutex> g(b.m);
            ASSERT_TRUE(b.cv.wait_for(g, std::chrono::seconds(60), [&] { return !b.by.empty(); }));
        }
        DispatchCall filer(h, 2, let_go);
        usleep(100000); // room for a wrong early return
        EXPECT_FALSE(filer.done) << "call 2 returned with nothing to dispatch";
        peer.cue();
        const bool back = filer.returned();
        if (!back)
            release(); // a filer wrongly waiting for the callback goes on, so the test ends
        ASSERT_TRUE(back) << "call 2 waited for the running callback";
        EXPECT_EQ(filer.rc, 0);
        EXPECT_EQ(b.taken().size(), 1u) << "call 2 delivered the event it read";
        release();
        ASSERT_TRUE(first.returned());
        EXPECT_EQ(first.rc, 0);
        EXPECT_EQ(b.taken().size(), 1u) << "the one-element call 1 went on with the filed event";
        DispatchCall later(h, 3, let_go);
        ASSERT_TRUE(later.returned());
        EXPECT_EQ(later.rc, 0);
    }
    const std::vector<std::pair<zt_uint32_t, int>> want{{0, 1}, {1, 3}};
    EXPECT_EQ(b.taken(), want) << "(microseconds, call) of each delivery";
    EXPECT_EQ(mc_end_session_1(h), 0);
}
