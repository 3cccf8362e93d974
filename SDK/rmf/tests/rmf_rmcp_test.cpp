// The resource manager control point on a real rm_init for RMFTest (no daemon: the
// library's threads only invite one), with recording response records: class binding
// and unbinding, the callback-thread table, the shared trees, the library's end and
// resource handles. Runs in the harness: rm_init wants user 0, the class database and
// the node's files at their paths; the trace is read back by traceview.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <cu_locale.h>
#include <rmf.h>
#include <tr_trace.h>
#include <zt_trace_records.h>

#include "rmf_test_node.h"
#include "rmf_test_util.h"
#include "vu_test_util.h"

using namespace kestiv_rmf;

namespace {

const std::string kTrace = "/tmp/rmf_rmcp_test.trace";

std::vector<zt::TraceRecord> rmfRecords()
{
    tr_flush_1();
    return zt::trace_records(vutest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null"), "_RMF");
}

// The library calls of the recording records, in order.
std::vector<std::string> g_calls;
struct Bound {
    void *token;
    void *rccp;
    void *rccpMethods;
    void *rcpMethods;
};
std::vector<Bound> g_bound;

int bindOk(rm_bind_RCCP_response_t *, rm_lib_token_t token, rm_object_handle_t rccp, rm_RCCP_methods_t *m1,
           rm_RCP_methods_t *m2)
{
    g_calls.push_back("BindRCCPResponse");
    g_bound.push_back({token, rccp, m1, m2});
    return 0;
}
int bindError(rm_bind_RCCP_response_t *, rm_lib_token_t token, cu_error_t *e)
{
    g_calls.push_back("BindRCCPErrorResponse " + std::to_string(reinterpret_cast<uintptr_t>(token)) + " " +
                      std::to_string(e ? e->cu_error_id : 0) + " " + rmftest::line_of(e));
    return 0;
}
int bindComplete(rm_bind_RCCP_response_t *)
{
    g_calls.push_back("ResponseComplete");
    return 0;
}
int unbindOne(rm_unbind_RCCP_response_t *, rm_lib_token_t token, cu_error_t *e)
{
    g_calls.push_back("UnbindRCCPResponse " + std::to_string(reinterpret_cast<uintptr_t>(token)) + " " +
                      (e ? std::to_string(e->cu_error_id) + " " + rmftest::line_of(e) : std::string("none")));
    return 0;
}
int unbindComplete(rm_unbind_RCCP_response_t *)
{
    g_calls.push_back("ResponseComplete");
    return 0;
}

int g_dataInits = 0, g_rccpInits = 0;
void dataInit(char *, RMRmcp *)
{
    ++g_dataInits;
}
RMRccp *makeRccp(char *name, RMRmcp *rmcp)
{
    ++g_rccpInits;
    return new RMRccp(name, RM_OBJECT_BASIC, rmcp);
}

// A control point deleted through its own type, as managers delete theirs.
class Cp final : public RMRmcp {
public:
    using RMRmcp::RMRmcp;
};

void *tok(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

class Rmcp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rmftest::rm_init_node(kTrace), 0);
    }
    void SetUp() override
    {
        g_calls.clear();
        g_bound.clear();
        g_dataInits = g_rccpInits = 0;
        bindRec.BindRCCPResponse = bindOk;
        bindRec.BindRCCPErrorResponse = bindError;
        bindRec.ResponseComplete = bindComplete;
        unbindRec.UnbindRCCPResponse = unbindOne;
        unbindRec.ResponseComplete = unbindComplete;
    }
    void bind(RMRmcp *rmcp, std::vector<rm_bind_RCCP_data_t> data)
    {
        rmcp->bindRCCP(new RMxBindRCCPResponse(&bindRec), data.data(), static_cast<unsigned>(data.size()));
    }
    void unbind(RMRmcp *rmcp, std::vector<RMRccp *> rccps)
    {
        rmcp->unbindRCCP(new RMxUnbindRCCPResponse(&unbindRec), rccps.data(), static_cast<unsigned>(rccps.size()));
    }

    rm_bind_RCCP_response_t bindRec{};
    rm_unbind_RCCP_response_t unbindRec{};
};

const char kNotAClass[] = "2610-809 The resource class name specified is not a valid class name.";

TEST_F(Rmcp, BindsClassesFromTheClassListAndRefusesOthers)
{
    RMClassList classes[] = {{const_cast<char *>("Test.Widget"), dataInit, makeRccp}};
    Cp *rmcp = new Cp("RMFTest", 2, classes, 1, 1);
    unsigned short id = 0;
    ASSERT_EQ(rmcp->getResourceClassId("Test.Widget", &id), 0);
    EXPECT_EQ(id, 3);

    bind(rmcp, {{id, tok(11)}, {999, tok(12)}});
    ASSERT_EQ(g_calls, (std::vector<std::string>{"BindRCCPResponse",
                                                 "BindRCCPErrorResponse 12 65545 " + std::string(kNotAClass),
                                                 "ResponseComplete"}));
    RMRccp *widget = rmcp->findRccpById(id);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(rmcp->findRccpByName("Test.Widget"), widget);
    EXPECT_EQ(rmcp->findRccpByName("test.widget"), nullptr);
    EXPECT_EQ(g_bound[0].token, tok(11));
    EXPECT_EQ(g_bound[0].rccp, widget);
    EXPECT_EQ(g_bound[0].rccpMethods, widget->getRccpMethods());
    EXPECT_EQ(g_bound[0].rcpMethods, widget->getRcpMethods());
    EXPECT_EQ(widget->getLibraryToken(), tok(11));
    EXPECT_EQ(g_dataInits, 1);

    // Again: the same object, its token set anew, nothing made.
    g_calls.clear();
    bind(rmcp, {{id, tok(13)}});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"BindRCCPResponse", "ResponseComplete"}));
    EXPECT_EQ(g_bound.back().rccp, widget);
    EXPECT_EQ(widget->getLibraryToken(), tok(13));
    EXPECT_EQ(g_rccpInits, 1);

    // Unbinding clears the token; a class without one is answered "Invalid object handle."
    g_calls.clear();
    unbind(rmcp, {widget});
    unbind(rmcp, {widget});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"UnbindRCCPResponse 13 none", "ResponseComplete",
                                                 "UnbindRCCPResponse 0 65544 Invalid object handle.",
                                                 "ResponseComplete"}));
    EXPECT_EQ(widget->getLibraryToken(), nullptr);
    EXPECT_EQ(rmcp->findRccpById(id), widget) << "the class stays";
    delete rmcp;
    EXPECT_EQ(pRMRmcp, nullptr);
}

// Without a class list every class goes to createRCCP, whose default makes none.
TEST_F(Rmcp, WithoutAClassListCreateRccpDecides)
{
    Cp *rmcp = new Cp("RMFTest", 2, nullptr, 0, 1);
    EXPECT_EQ(pRMRmcp, rmcp);
    unsigned short id = 0;
    ASSERT_EQ(rmcp->getResourceClassId("Test.Widget", &id), 0);
    bind(rmcp, {{id, tok(21)}});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"BindRCCPErrorResponse 21 65545 " + std::string(kNotAClass),
                                                 "ResponseComplete"}));
    delete rmcp;
}

// ---- Threads -------------------------------------------------------------------------

std::atomic<bool> g_hold{true};
std::atomic<int> g_unwound{0};
struct Unwound {
    ~Unwound() { ++g_unwound; }
};

class Quick : public RMRunnable {
public:
    Quick() : RMRunnable(0, 0, 1, 1) {}
    void *run(void *) override { return nullptr; }
};
class Holding : public RMRunnable {
public:
    Holding() : RMRunnable(0, 0, 1, 1) {}
    void *run(void *) override
    {
        Unwound u;
        while (g_hold)
            usleep(1000); // a cancellation point
        return nullptr;
    }
};

bool allEnded(const std::vector<RMRunnable *> &rs)
{
    for (int i = 0; i < 20000; ++i) {
        bool any = false;
        for (RMRunnable *r : rs)
            any = any || r->getRunning();
        if (!any)
            return true;
        usleep(1000);
    }
    return false;
}

// The table holds 256 threads; once they have ended (registered threads of the test's
// own, started before they were handed in) the next registration frees their slots.
TEST_F(Rmcp, TheThreadTableFreesEndedSlotsAndHoldsAtMost256)
{
    RMRmcp rmcp("RMFTest", 2, nullptr, 0, 3);
    g_hold = true;
    g_unwound = 0;
    std::vector<RMRunnable *> held;
    for (int i = 0; i < 256; ++i) {
        auto *r = new Holding;
        r->start(nullptr);
        unsigned long id = 0;
        rmcp.startCallbackThread(&id, r);
        EXPECT_NE(id, 0u);
        held.push_back(r);
    }
    Quick refused;
    try {
        rmcp.startCallbackThread(nullptr, &refused);
        ADD_FAILURE() << "a 257th thread was taken";
    } catch (RMTooManyThreads &e) {
        cu_error_t *err = e.getError();
        EXPECT_EQ(rmftest::line_of(err),
                  "2645-007 A new thread cannot be started because the maximum number are already running.");
        cu_rel_error_1(err);
    }
    // All 256 end; they stay registered (and so readable here) until the next call.
    g_hold = false;
    ASSERT_TRUE(allEnded(held));
    EXPECT_EQ(g_unwound.load(), 256);

    // One more is taken, the ended ones are freed; a runnable handed in is not started.
    Quick *later = new Quick;
    unsigned long id = 99;
    rmcp.startCallbackThread(&id, later);
    EXPECT_FALSE(later->getRunning());
    EXPECT_EQ(id, 0u);
    g_hold = true;
    for (int i = 0; i < 255; ++i) {
        auto *r = new Holding;
        r->start(nullptr);
        rmcp.startCallbackThread(nullptr, r);
    }
    EXPECT_THROW(rmcp.startCallbackThread(nullptr, &refused), RMTooManyThreads) << "the unstarted one holds its slot";

    // cleanupCallbackThreads stops and joins every one of them.
    g_unwound = 0;
    rmcp.cleanupCallbackThreads();
    EXPECT_EQ(g_unwound.load(), 255);
    rmcp.start(nullptr); // the table is empty again
}

TEST_F(Rmcp, ARefusingDispatcherIsRetriedAfterGrowingPauses)
{
    Cp *rmcp = new Cp("RMFTest", 2, nullptr, 0, 3); // no library: every dispatch is refused
    const size_t before = rmfRecords().size();
    unsigned long tid = 0;
    rmcp->start(&tid);
    EXPECT_NE(tid, 0u);
    sleep(1);
    rmcp->cleanupCallbackThreads();
    std::vector<zt::TraceRecord> r = rmfRecords();
    int dispatches = 0, errors = 0;
    for (size_t i = before; i < r.size(); ++i) {
        dispatches += r[i].id == 47;
        if (r[i].text.find("DispatchRequests") != std::string::npos) {
            ++errors;
            EXPECT_NE(r[i].text.find("error code 16777218"), std::string::npos) << r[i].text;
        }
    }
    EXPECT_GE(dispatches, 2);
    EXPECT_LE(dispatches, 10);
    EXPECT_EQ(errors, 1) << "once per run of equal results";
    delete rmcp;
}

// With the library, the quiesce ends a dispatch thread's loop (also in its pause), and
// the destructor finds nothing left to stop.
TEST_F(Rmcp, TheQuiesceEndsTheDispatchThreads)
{
    Cp *rmcp = new Cp("RMFTest", 2, nullptr, 0, 1);
    unsigned long a = 0, b = 0;
    rmcp->start(&a);
    rmcp->start(&b);
    EXPECT_NE(a, b);
    const size_t before = rmfRecords().size();
    rmcp->termRMapi();
    rmcp->termRMapi();
    delete rmcp;
    std::vector<zt::TraceRecord> r = rmfRecords();
    for (size_t i = before; i < r.size(); ++i) {
        EXPECT_EQ(r[i].text.find("rm_term"), std::string::npos) << r[i].text;
        EXPECT_EQ(r[i].text.find("rm_quiesce"), std::string::npos) << r[i].text;
        EXPECT_EQ(r[i].text.find("DispatchRequests"), std::string::npos) << r[i].text;
    }
}

// ---- Trees, the library's end, handles ---------------------------------------------

TEST_F(Rmcp, TreesAreSharedByUse)
{
    RMRmcp rmcp("RMFTest", 2, nullptr, 0, 3);
    EXPECT_EQ(rmcp.getTree(), nullptr);
    EXPECT_STREQ(rmcp.getClusterName(), "IW");
    EXPECT_EQ(rmcp.getNodeId(), rmftest::kNodeIdValue);
    EXPECT_EQ(rmcp.getNodeNumber(), 1);
    RMTree *a = rmcp.openClusterTree("IW");
    RMTree *b = rmcp.openClusterTree("IW");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->getPath(), "/var/zt/IW/registry/local_tree");
    RMTree *x = rmcp.openClusterTree("/x");
    EXPECT_STREQ(x->getPath(), "/x");
    EXPECT_NE(x, a);
    const size_t before = rmfRecords().size();
    rmcp.closeClusterTree(a);
    std::vector<zt::TraceRecord> r = rmfRecords();
    for (size_t i = before; i < r.size(); ++i)
        EXPECT_NE(r[i].id, 423u) << "one use left: not deleted";
    EXPECT_STREQ(a->getPath(), "/var/zt/IW/registry/local_tree");
    rmcp.closeClusterTree(a);
    r = rmfRecords();
    bool deleted = false;
    for (size_t i = before; i < r.size(); ++i)
        deleted = deleted || r[i].id == 423u;
    EXPECT_TRUE(deleted) << "the last use deletes the tree";
    int notATree;
    rmcp.closeClusterTree(reinterpret_cast<RMTree *>(&notATree)); // not listed: nothing
    // x is left to the destructor.
}

TEST_F(Rmcp, TermRMapiWithoutTheLibraryDoesNothing)
{
    RMRmcp rmcp("RMFTest", 2, nullptr, 0, 3);
    const size_t before = rmfRecords().size();
    rmcp.termRMapi();
    rmcp.termRMapi();
    rmcp.cleanup();
    EXPECT_EQ(rmfRecords().size(), before);
}

TEST_F(Rmcp, ResourceHandlesAreNewAndCarryTheNodeId)
{
    std::vector<zt_resource_handle_t> out(1000);
    RMRmcp::makeResourceHandles(5, 3, 1, 1000, out.data());
    std::set<std::vector<uint32_t>> seen;
    for (const zt_resource_handle_t &h : out) {
        EXPECT_EQ(h.header & 0x1fff, 5u);
        EXPECT_EQ(h.header & 0x6000, 0x6000u);
        EXPECT_EQ(h.header >> 16, 0xffffu) << "the location is the utility library's";
        // The id's layout is the utility library's: the node id's high word first.
        EXPECT_EQ(h.id.id1, static_cast<uint32_t>(rmftest::kNodeIdValue >> 32));
        EXPECT_EQ(h.id.id2, static_cast<uint32_t>(rmftest::kNodeIdValue));
        seen.insert({h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4});
    }
    EXPECT_EQ(seen.size(), 1000u);
    zt_resource_handle_t loose;
    RMRmcp::makeResourceHandles(7, 3, 0, 1, &loose);
    EXPECT_EQ(loose.header & 0x7fff, 0x2007u) << "not fixed";
    RMRmcp::makeResourceHandles(7, 3, 0, 0, nullptr);
}

} // namespace
