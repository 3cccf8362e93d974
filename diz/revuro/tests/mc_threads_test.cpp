// The reader and writer threads against dizpeer: a daemon of the other byte order, a
// group larger than one batch, framing that fails the session, a daemon that dies or
// falls silent.
#include <poll.h>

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
