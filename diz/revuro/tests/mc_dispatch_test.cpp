// mc_dispatch_1 and the descriptor: a bad option touches nothing, one element per
// MC_DISPATCH_OPTS_WAIT call, MC_DISPATCH_OPTS_ASSIGN until the session has stopped,
// nested dispatch from a callback, and the descriptor readable exactly while work only a
// dispatcher does is waiting and nobody dispatches.
#include <thread>

#include "mc_test_session.h"
#include "mc_test_util.h"

using namespace mctest;

namespace {

// Opens a group with options 0, adds the given number of commands, all delivering to the one
// Recorder, and sends it with an empty completion callback. It returns without waiting, so
// responses arrive only when a test calls t.feed and callbacks run only under mc_dispatch_1.
mc_cmdgrp_hndl_t async_group(TestSession &t, Recorder *rec, int commands = 1)
{
    mc_cmdgrp_hndl_t g = 0;
    EXPECT_EQ(mc_start_cmd_grp_1(t.hndl, 0, &g), 0);
    const imc_rsp_delivery_t d = callback_delivery(rec, false);
    for (int i = 0; i < commands; ++i)
        EXPECT_EQ(imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr), 0);
    EXPECT_EQ(mc_send_cmd_grp_1(g, [](mc_sess_hndl_t, int, void *) {}, nullptr), 0);
    return g;
}

// Builds one response line for t.feed: rsp(1, 1, 2) gives "0x80000040:1:1:1:2", which answers the
// group's second command, and the last number comes back as Call::seq.
std::string rsp(zt_uint32_t member, zt_uint32_t flags, zt_uint32_t seq)
{
    return "0x80000040:" + std::to_string(member) + ":" + std::to_string(flags) + ":1:" + std::to_string(seq);
}

// The data belongs to the calling thread, so this has to run on the thread whose depth is wanted.
// IMC_THD_FIND creates nothing; a thread without data counts as depth 0.
int depth()
{
    imc_thread_data_t *d = nullptr;
    EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_FIND, &d, nullptr), 0);
    return d != nullptr ? d->thd_dispatch_depth : 0;
}

TEST(Dispatch, BadOptionTouchesNothing)
{
    TestSession t;
    Recorder rec;
    async_group(t, &rec);
    t.feed({rsp(0, 1, 1)});
    // Taken after the feed and before the refused call, so any element consumed or reference kept
    // by that call shows as a difference.
    const int queued = t.s->ses_recv_queue_cnt, refs = t.s->ses_refcnt;
    EXPECT_EQ(mc_dispatch_1(t.hndl, 2), 16);
    EXPECT_EQ(current_error().number, 16);
    EXPECT_EQ(t.s->ses_recv_queue_cnt, queued);
    EXPECT_EQ(t.s->ses_refcnt, refs);
    EXPECT_EQ(t.s->ses_dispatching_thread_cnt, 0);
    EXPECT_TRUE(t.readable()) << "the descriptor still tells of the waiting response";
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(mc_dispatch_1(0x7FFFFF01, MC_DISPATCH_OPTS_WAIT), 5);
}

TEST(Dispatch, OneElementPerWaitCall)
{
    TestSession t;
    Recorder rec;
    async_group(t, &rec, 2);
    // Both responses are queued before the first call, so that call had two to take and its single
    // callback proves the limit of one.
    t.feed({rsp(0, 1, 1), rsp(1, 1, 2)});
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].seq, 1u);
    EXPECT_EQ(rec.calls[1].seq, 2u);
    EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0) << "complete";
    EXPECT_EQ(depth(), 0) << "a waiting dispatcher keeps its data at depth 0";
}

TEST(Dispatch, AssignUntilTheSessionEnds)
{
    TestSession t;
    Recorder rec;
    async_group(t, &rec);
    int rc = -1;
    std::thread th([&] {
        rc = mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_ASSIGN);
        EXPECT_EQ(depth(), 0);
    });
    t.feed({rsp(0, 1, 1)});
    // Once seq 1 is recorded the thread has delivered its element. Only then does a count of 1
    // show that ASSIGN did not return after one element as WAIT does.
    while (!rec.has(1))
        std::this_thread::yield();
    EXPECT_EQ(t.locked([&] { return t.s->ses_dispatching_thread_cnt; }), 1) << "still assigned";
    t.stop(IMC_SES_ENDED);
    th.join();
    // The ended session gives 4, where the interrupted one in DescriptorReadiness gives 3.
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(t.s->ses_dispatching_thread_cnt, 0);
}

TEST(Dispatch, NestedDispatchFromACallback)
{
    TestSession t;
    Recorder rec;
    std::vector<int> depths;
    // The depth is noted before the nested call, so the outer callback's 1 comes first. Only seq 1
    // dispatches again; its nested call delivers seq 2, which does not, and the recursion stops
    // there.
    rec.during = [&](const Call &c) {
        depths.push_back(depth());
        if (c.seq == 1) {
            EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
        }
    };
    async_group(t, &rec, 2);
    t.feed({rsp(0, 1, 1), rsp(1, 1, 2)});
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_EQ(depths, (std::vector<int>{1, 2}));
    EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0);
}

TEST(Dispatch, DescriptorReadiness)
{
    TestSession t;
    Recorder rec;
    Gate gate;
    // Only seq 1 holds at the gate, so the test's own thread can later dispatch seq 2 without
    // blocking.
    rec.during = [&](const Call &c) {
        if (c.seq == 1)
            gate.hold();
    };
    async_group(t, &rec, 3);
    EXPECT_FALSE(t.readable()) << "a sent group alone is no work yet";
    t.feed({rsp(0, 1, 1)});
    EXPECT_TRUE(t.readable());
    std::thread th([&] { EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0); });
    // Until the thread is inside the callback the response may still be untaken and the descriptor
    // readable.
    gate.wait_inside();
    EXPECT_FALSE(t.readable()) << "a thread dispatches";
    t.feed({rsp(1, 1, 2)});
    EXPECT_FALSE(t.readable()) << "a thread dispatches, even with new work";
    gate.release();
    th.join();
    EXPECT_TRUE(t.readable()) << "the last dispatcher left with work pending";
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_FALSE(t.readable()) << "nothing waits";
    t.stop(IMC_SES_INTERRUPTED);
    EXPECT_TRUE(t.readable()) << "the stopped session's notice";
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 0);
    EXPECT_TRUE(t.readable()) << "stopped, nothing active: the program comes back to learn why";
    // The call before this one took the stop notice and returned 0; with nothing left to deliver,
    // this one returns the interruption.
    EXPECT_EQ(mc_dispatch_1(t.hndl, MC_DISPATCH_OPTS_WAIT), 3);
}

TEST(Dispatch, ThreadDataModes)
{
    std::thread([] {
        // A non-null start value, so the null checked below must have been written by the FIND
        // call.
        imc_thread_data_t *d = reinterpret_cast<imc_thread_data_t *>(1);
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_FIND, &d, nullptr), 0);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_REQUIRE, &d, nullptr), 1);
        cu_error_t *pkg = nullptr;
        EXPECT_EQ(imc_dispatch_thread_data_access(7, &d, &pkg), 1);
        ASSERT_NE(pkg, nullptr) << "packaged, not made current";
        cu_rel_error_1(pkg);
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_CREATE, &d, nullptr), 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->thd_magic, IMC_THREAD_DATA_MAGIC);
        imc_thread_data_t *again = nullptr;
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_REQUIRE, &again, nullptr), 0);
        EXPECT_EQ(again, d);
        imc_dispatch_thread_data_destroy();
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_FIND, &again, nullptr), 0);
        EXPECT_EQ(again, nullptr);
        // Left for the key's destructor at thread exit (leak checkers see it freed).
        EXPECT_EQ(imc_dispatch_thread_data_access(IMC_THD_CREATE, &d, nullptr), 0);
    }).join();
}

} // namespace
