// Event delivery on the test session: events queued as the reader queues them, delivered
// by real dispatching threads inside mc_dispatch_1; the order kept per resource, the
// parallel delivery of different resources, and the event records of both versions.
#include <gtest/gtest.h>

#include <chrono>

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
            o->a_saw_b = o->cv.wait_for(g, std::chrono::seconds(30), [&] { return o->b_inside; });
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
        if (i > 0)
            EXPECT_GT(a[i].in, a[i - 1].out) << "A callbacks overlapped";
    }
    EXPECT_EQ(b[0].usec, 0u);
    EXPECT_EQ(b[1].usec, 1u);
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
        if (r.version == 2)
            EXPECT_EQ(rec.node, r.node) << what;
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
