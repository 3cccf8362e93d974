// The reader and writer threads against dizpeer: a daemon of the other byte order, a
// group larger than one batch, framing that fails the session, a daemon that dies or
// falls silent.
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <cu_error.h>
#include <mc_api.h>

#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_errmsg.h"
#include "mc_peer.h"
#include "mc_test_session.h"

using namespace mctest;

namespace {

mc_sess_hndl_t start()
{
    mc_sess_hndl_t h = 0;
    EXPECT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    return h;
}

// One command of the test family, waited for: its result and how many responses came.
int run(mc_sess_hndl_t h, zt_uint32_t *count)
{
    void *array = nullptr;
    *count = 0;
    const imc_rsp_delivery_t d = array_delivery(&array, count);
    const int rc = imc_run_client_cmd(h, test_command(), &d, nullptr);
    if (array != nullptr)
        imc_free_internal_response(array);
    return rc;
}

TEST(Threads, BigEndianDaemon)
{
    node_setup({"unix", "test"});
    Peer peer({"--big"});
    const mc_sess_hndl_t h = start();
    mc_sess_status_t st = 9;
    EXPECT_EQ(mc_session_status_2(h, &st), 0);
    EXPECT_EQ(st, MC_SESS_STATUS_NONE);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

TEST(Threads, ManyResponsesInBatches)
{
    node_setup({"unix"});
    Peer peer({}, "reply 1500\nreply 2\n");
    const mc_sess_hndl_t h = start();
    zt_uint32_t n = 0;
    EXPECT_EQ(run(h, &n), 0) << errmsg();
    EXPECT_EQ(n, 1500u);
    EXPECT_EQ(run(h, &n), 0) << errmsg();
    EXPECT_EQ(n, 2u) << "the next group after the batches";
    EXPECT_EQ(mc_end_session_1(h), 0);
}

TEST(Threads, FramingFailsTheSession)
{
    for (const char *what : {"bad32", "falling"}) {
        node_setup({"unix"});
        Peer peer({}, std::string(what) + "\n");
        const mc_sess_hndl_t h = start();
        zt_uint32_t n = 0;
        EXPECT_EQ(run(h, &n), 1) << what;
        int fd = -1;
        EXPECT_EQ(mc_get_descriptor_1(h, &fd), 1) << what << ": the session's error stays";
        EXPECT_NE(errmsg().find("2610-601"), std::string::npos) << errmsg();
        EXPECT_EQ(mc_end_session_1(h), 0);
    }
}

TEST(Threads, DaemonGoneInterruptsTheSession)
{
    node_setup({"unix"});
    Peer peer({}, "silent\n");
    const mc_sess_hndl_t h = start();
    int fd = -1;
    ASSERT_EQ(mc_get_descriptor_1(h, &fd), 0);
    int rc = -1;
    std::thread waiter([&] {
        zt_uint32_t n = 0;
        rc = run(h, &n);
    });
    ASSERT_TRUE(peer.wait_line("cmd code=2147483712"));
    peer.kill_now();
    waiter.join();
    EXPECT_EQ(rc, 11);
    mc_sess_status_t st = 0;
    EXPECT_EQ(mc_session_status_2(h, &st), 0);
    EXPECT_EQ(st, MC_SESS_STATUS_INTRPT);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60000), 1);
    EXPECT_EQ(mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT), 3);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

// The peak of this process's resident memory, in bytes, since the last reset_peak.
long long peak_rss()
{
    long long kb = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            kb = std::stoll(line.substr(6));
    return kb * 1024;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void never_called(mc_sess_hndl_t, mc_event_2_t *ev, void *) { mc_free_response_1(ev); }

// A daemon that sends on and on what nobody takes: responses to one command that are
// never its last, or events of a registration while nobody dispatches. Past
// MC_SESS_UNREAD_MAX the session fails with 25: the call and the dispatch return it, the
// status reports the session lost, and the process's memory grew by that bound, not by
// what was sent (its peak read, with a margin for the reader's batch in hand).
TEST(Threads, WhatNobodyTakesIsBoundedPerSession)
{
    const struct {
        const char *what;
        const char *scenario;
        bool events;
    } cases[] = {
        {"responses never the last", "flood responses 1073741824\n", false},
        {"events nobody dispatches", "register\nflood events 1073741824\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        node_setup({"unix"});
        Peer peer({}, c.scenario);
        const mc_sess_hndl_t h = start();
        malloc_trim(0); // what an earlier case freed leaves the process first
        reset_peak();
        const long long before = peak_rss();
        if (c.events) {
            zt_resource_handle_t r{};
            r.header = 1;
            r.id.id1 = 1;
            mc_reg_rsp_t *rsp = nullptr;
            ASSERT_EQ(mc_reg_event_handle_bp_2(h, &rsp, 0, r, nullptr, 0, (zt_char_t *)"E", nullptr, never_called,
                                               nullptr),
                      0)
                << errmsg();
            EXPECT_EQ(mc_free_response_1(rsp), 0);
            mc_sess_status_t st = MC_SESS_STATUS_NONE;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (mc_session_status_2(h, &st) == 0 && st == MC_SESS_STATUS_NONE &&
                   std::chrono::steady_clock::now() < end)
                usleep(10000);
        } else {
            zt_uint32_t n = 0;
            EXPECT_EQ(run(h, &n), 25);
            EXPECT_NE(errmsg().find("2610-625"), std::string::npos) << errmsg();
        }
        mc_sess_status_t st = MC_SESS_STATUS_NONE;
        EXPECT_EQ(mc_session_status_2(h, &st), 0);
        EXPECT_EQ(st, MC_SESS_STATUS_INTRPT) << "a failed session is reported lost";
        EXPECT_EQ(mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT), 25);
        EXPECT_NE(errmsg().find("2610-625"), std::string::npos) << errmsg();
        const long long grown = peak_rss() - before;
        printf("%s: the peak grew by %lld MiB\n", c.what, grown >> 20);
#if !defined(__SANITIZE_ADDRESS__)
        // (Under the sanitizer freed memory waits in its quarantine.)
        EXPECT_LT(grown, static_cast<long long>(MC_SESS_UNREAD_MAX) + (32ll << 20));
#endif
        EXPECT_EQ(mc_end_session_1(h), 0);
        EXPECT_TRUE(peer.wait_line("flood-ended")) << "the session read what was sent to the end";
    }
    // The process goes on: a new session is served.
    Peer peer({}, "reply 3\n");
    const mc_sess_hndl_t h = start();
    zt_uint32_t n = 0;
    EXPECT_EQ(run(h, &n), 0) << errmsg();
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

TEST(Threads, EndWithTheReaderBlocked)
{
    node_setup({"unix"});
    Peer peer({});
    const auto before = held();
    const mc_sess_hndl_t h = start();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mc_end_session_1(h), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    printf("mc_end_session_1 with the reader blocked: %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(mc_end_session_1(h), 5);
    EXPECT_EQ(held(), before);
}

} // namespace
