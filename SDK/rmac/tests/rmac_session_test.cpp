// Sessions against resmond under the node's master (started as tools/run --resmond starts
// it): connecting over the local client socket, the counters, ends, the descriptor, the
// dispatch threads and the command-group table with real client groups; at the end the
// daemon is killed under a dispatching thread and a session can no longer start. The
// client library's descriptor and cancel calls are counted through wraps.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <tr_trace.h>

#include <rmac.h>

#include "mc_peer.h"
#include "resmond_node.h"
#include "rmac_test_util.h"
#include "rmf_test_util.h"

extern "C" {
int __real_mc_get_descriptor_1(mc_sess_hndl_t, int *);
int __real_mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t);
std::atomic<int> descriptorCalls{0}, cancelCalls{0};
int __wrap_mc_get_descriptor_1(mc_sess_hndl_t s, int *fd)
{
    descriptorCalls += 1;
    return __real_mc_get_descriptor_1(s, fd);
}
int __wrap_mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t g)
{
    cancelCalls += 1;
    return __real_mc_cancel_cmd_grp_1(g);
}
}

namespace {

using rmactest::TestRequest;
using rmftest::line_of;

const std::string kTrace = "/tmp/rmac_session_test.trace";
rsmtest::ResmondNode daemon;

std::string errorText(kestiv_base::CErrorException &e)
{
    cu_error_t *r = e.getError();
    std::string s = line_of(r);
    cu_rel_error_1(r);
    return s;
}

std::unique_ptr<RMACSessionV1> localSession()
{
    return std::make_unique<RMACSessionV1>(0, nullptr, 657, 0);
}

class RmacSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mctest::node_setup({"unix"});
        mctest::write_text("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 IW IW\n");
        unsetenv("ZT_SEC_CONFIG");
        if (!daemon.start())
            ADD_FAILURE() << "resmond did not start";
        // This process's trace from here on (the commands above must not write into it).
        setenv("ZT_TR_FILENAME", kTrace.c_str(), 1);
        setenv("ZT_TR_SIZE", "4194304", 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RCA:*=1", 1);
    }
    static void TearDownTestSuite() { daemon.stop(); }
    void SetUp() override { ASSERT_GT(daemon.pid(), 0); }
};

// The unix socket inodes of this process's connections and the listener's peers.
bool connectedOverClientSocket()
{
    const std::string out = rmactest::output("ss -xpn 2>&1");
    const std::string me = "pid=" + std::to_string(getpid()) + ",";
    std::istringstream in(out);
    std::vector<std::string> peers;
    for (std::string line; std::getline(in, line);) {
        if (line.find(me) == std::string::npos)
            continue;
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string x; f >> x;)
            w.push_back(x);
        if (w.size() >= 8)
            peers.push_back(w[7]); // the peer's inode
    }
    std::istringstream again(out);
    for (std::string line; std::getline(again, line);) {
        if (line.find("/var/zt/IW/soc/mc/clsrv") == std::string::npos)
            continue;
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string x; f >> x;)
            w.push_back(x);
        for (const std::string &p : peers)
            if (w.size() >= 6 && w[5] == p)
                return true;
    }
    return false;
}

TEST_F(RmacSession, ConnectsLocallyAndCounts)
{
    const int built = RMACSessionV1::numberOfRMACSessionsConstructed;
    const int gone = RMACSessionV1::numberOfRMACSessionsDestructed;
    auto s = localSession();
    EXPECT_TRUE(s->isSessionConnected());
    mc_sess_hndl_t h = 0;
    EXPECT_TRUE(s->getHandle(&h));
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(connectedOverClientSocket()) << rmactest::output("ss -xpn 2>&1");
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsConstructed - built, 1);
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsDestructed - gone, 0);
    s.reset();
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsConstructed - built, 1);
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsDestructed - gone, 1);

    // The first constructor's records: entry (0) then exit (1), around the start.
    tr_flush_1();
    const auto r = rmactest::rcaRecords(rmactest::output("/usr/sbin/kestiv/bin/traceview " + kTrace + " 2>/dev/null"));
    const auto ids = rmactest::ids(r);
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1u), ids.end());
}

TEST_F(RmacSession, EndTwiceThenRequestsAreRefused)
{
    auto s = localSession();
    s->endSession();
    EXPECT_FALSE(s->isSessionConnected());
    s->endSession(); // nothing the second time
    TestRequest req;
    RMACQueryResourcesResponseV1 rsp;
    try {
        s->submitRequest(&req, &rsp);
        ADD_FAILURE() << "nothing thrown";
    } catch (RMACNoSessionV1 &e) {
        EXPECT_EQ(errorText(e), "2645-208 DIZ session is not active.");
    }
    EXPECT_EQ(req.executed, 0);
    EXPECT_THROW(s->dispatchAndReturn(), RMACNoSessionV1);
    EXPECT_THROW(s->dispatchAndStay(), RMACNoSessionV1);
    EXPECT_THROW(RMACCommandGroupV1(s.get(), 0), RMACNoSessionV1);
    s->startSession(); // again, with the same contact and options
    EXPECT_TRUE(s->isSessionConnected());
    s->submitRequest(&req, &rsp);
    EXPECT_EQ(req.executed, 1);
    EXPECT_EQ(req.processed, 1);
    EXPECT_EQ(rsp.getSession(), s.get());
}

TEST_F(RmacSession, OneDescriptorOneCall)
{
    auto s = localSession();
    const int before = descriptorCalls;
    int a = -1, b = -2;
    s->getDescriptor(&a);
    s->getDescriptor(&b);
    EXPECT_GE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(descriptorCalls - before, 1);
    s->freeDescriptor();
    s->getDescriptor(&b);
    EXPECT_EQ(descriptorCalls - before, 2) << "a freed descriptor is asked for again";
}

TEST_F(RmacSession, StayingThreadLeavesQuietlyWhenTheSessionEnds)
{
    auto s = localSession();
    std::atomic<int> outcome{-1}; // 0 returned, 1 threw
    std::thread t([&] {
        try {
            s->dispatchAndStay();
            outcome = 0;
        } catch (...) {
            outcome = 1;
        }
    });
    // Long enough for the thread to enter the wait in most runs; either way it returns.
    usleep(200 * 1000);
    s->endSession();
    t.join();
    EXPECT_EQ(outcome, 0);
}

// Groups entered through their own constructor: slots 1 upwards, growth by 16 once the
// usable slots are taken, reuse of the lowest free slot.
TEST_F(RmacSession, GroupTable)
{
    auto s = localSession();
    std::vector<std::unique_ptr<RMACCommandGroupV1>> g;
    for (int i = 1; i <= 31; ++i) {
        g.push_back(std::make_unique<RMACCommandGroupV1>(s.get(), 0));
        ASSERT_EQ(g.back()->getIndex(), static_cast<unsigned int>(i));
    }
    // The 16th store grew the table to 32 slots (0 to 31): an index at the capacity
    // names no group.
    RMACCompletionCallbackV1 done(s.get());
    try {
        s->sendCommandGroup(32, &done);
        ADD_FAILURE() << "nothing thrown";
    } catch (RMACNoGroupV1 &e) {
        EXPECT_EQ(e.getErrorCode(), 0x20003);
    }
    // The 32nd store grows it again and fills slot 32.
    g.push_back(std::make_unique<RMACCommandGroupV1>(s.get(), 0));
    EXPECT_EQ(g.back()->getIndex(), 32u);
    g.pop_back();
    TestRequest req;
    EXPECT_THROW(s->submitRequest(40, &req, &done), RMACNoGroupV1);
    EXPECT_THROW(s->sendAndWaitOnCommandGroup(0), RMACNoGroupV1);

    // An unsent group's destruction cancels its client group once and frees its slot.
    const int cancels = cancelCalls;
    g[4].reset();
    EXPECT_EQ(cancelCalls - cancels, 1);
    EXPECT_TRUE(s->cancelCommandGroup(5u)) << "an empty slot";
    auto again = std::make_unique<RMACCommandGroupV1>(s.get(), 0);
    EXPECT_EQ(again->getIndex(), 5u) << "the lowest free slot";

    // A group the session owns, made and cancelled by index.
    g[9].reset();
    const unsigned int owned = s->startCommandGroup(MC_CMD_GRP_OPTS_NONE);
    EXPECT_EQ(owned, 10u);
    EXPECT_TRUE(s->cancelCommandGroup(owned));
    EXPECT_TRUE(s->cancelCommandGroup(owned));

    // A group whose index names another's slot is refused.
    g[0]->setIndex(2);
    try {
        s->startCommandGroup(g[0].get());
        ADD_FAILURE() << "nothing thrown";
    } catch (RMACInternalErrorV1 &e) {
        EXPECT_EQ(errorText(e).rfind("2645-206 ", 0), 0u);
    }
    g[0]->setIndex(1);
    EXPECT_EQ(s->startCommandGroup(g[0].get()), 1u) << "its own slot: unchanged";
}

TEST_F(RmacSession, GroupsOfAnEndedSessionAndAfterIt)
{
    auto s = localSession();
    auto early = std::make_unique<RMACCommandGroupV1>(s.get(), 0);
    auto sent = std::make_unique<RMACCommandGroupV1>(s.get(), 0);
    TestRequest req;
    RMACQueryResourcesResponseV1 rsp;
    s->submitRequest(sent->getIndex(), &req, &rsp);
    EXPECT_EQ(req.group, sent.get());
    EXPECT_EQ(rsp.getCommandGroup(), sent.get());
    EXPECT_EQ(sent->numberOfPointerRequests(), 1u);
    TestRequest failing;
    failing.result = 5;
    s->submitRequest(sent->getIndex(), &failing, &rsp);
    EXPECT_EQ(sent->numberOfCommands(), 1u) << "a failed append is not entered";

    // Deleting a group after its session touches nothing freed (ASan).
    s.reset();
    EXPECT_EQ(early->getIndex(), 0u);
    early.reset();
    sent.reset();

    auto ended = localSession();
    ended->endSession();
    EXPECT_THROW(RMACCommandGroupV1(ended.get(), 0), RMACNoSessionV1);
}

// Last: the daemon goes away under a staying thread, then nothing can start.
TEST_F(RmacSession, DaemonGone)
{
    auto s = localSession();
    std::string thrown;
    std::thread t([&] {
        try {
            s->dispatchAndStay();
            thrown = "returned";
        } catch (RMACOperErrorV1 &e) {
            thrown = errorText(e);
        }
    });
    usleep(200 * 1000);
    ASSERT_EQ(kill(daemon.pid(), SIGKILL), 0);
    t.join();
    EXPECT_NE(thrown.find("returned from mc_dispatch."), std::string::npos) << thrown;
    daemon.stop(); // its controller entry, and the master

    const int built = RMACSessionV1::numberOfRMACSessionsConstructed;
    const int gone = RMACSessionV1::numberOfRMACSessionsDestructed;
    try {
        RMACSessionV1 none(0, nullptr, 657, 0);
        ADD_FAILURE() << "connected without a daemon";
    } catch (RMACOperErrorV1 &e) {
        const std::string text = errorText(e);
        EXPECT_TRUE(std::regex_match(text, std::regex("2645-200 Operation failed due to error "
                                                      "[0-9]+ returned from mc_start_session\\.")))
            << text;
    }
    // A host's contact record is freed too (ASan).
    EXPECT_THROW(RMACSessionV1(0, const_cast<char *>("127.0.0.1"), 1, 0), RMACOperErrorV1);
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsConstructed, built);
    EXPECT_EQ(RMACSessionV1::numberOfRMACSessionsDestructed, gone);
}

} // namespace
