// RMController against gspeer gsd (in the harness): the connection made once group
// services is there (tried again once a second before), and the table of 16 dispatch
// threads, whose slots come free when their threads end.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <RMController.h>
#include <RMExceptions.h>
#include <RMTrace.h>
#include <tr_trace.h>
#include <zt_trace_records.h>

#include "rmpeer_test_util.h"

using namespace kestiv_rmf;
using rmpeertest::Daemon;
using rmpeertest::describe;

namespace {

constexpr const char kTrace[] = "/tmp/rmpeer_threads.trace";
constexpr unsigned kRetried = 3700, kConnected = 3701;

std::vector<unsigned> traceIds(const char *component = "_RMF")
{
    tr_flush_1();
    std::vector<unsigned> ids;
    for (const zt::TraceRecord &r :
         zt::trace_records(rmpeertest::run(std::string("/usr/sbin/kestiv/bin/traceview ") + kTrace + " 2>/dev/null"),
                           component))
        ids.push_back(r.id);
    return ids;
}

// Every toolkit thread of the test that began its run returned from it (the toolkit
// traces both; a cancelled thread traces no return): stopping a dispatch thread lets it
// leave its loop, with the callbacks of a notice whole, instead of cancelling it.
void expectEveryThreadReturned()
{
    constexpr unsigned kBegins = 26, kReturned = 25;
    size_t begun = 0, returned = 0;
    for (unsigned id : traceIds("_SDK")) {
        begun += id == kBegins;
        returned += id == kReturned;
    }
    EXPECT_GT(begun, 0u);
    EXPECT_EQ(returned, begun) << "threads cancelled, not stopped";
}

// A runnable made and started by the test, handed to the controller to keep.
class Own final : public GSRunnable {
public:
    Own() : GSRunnable(0, 0, 1, 1) {}
};

class Threads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZT_TR_FILENAME", kTrace, 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1,_SDK:Info=1", 1);
        unlink(kTrace);
        RMTraceInit();
        mkdir("/x", 0755);
        setenv("QGSD_SUPP_SOCK", "/x/sock.", 1);
        setenv("HA_SYSPAR_NAME", "p1", 1);
    }
    static void TearDownTestSuite() { RMTraceTerm(); }
};

// Started before group services, the controller keeps trying (once a second, each
// try traced) and connects once the daemon listens; it then runs one dispatch thread.
TEST_F(Threads, InitializeSucceedsOnALaterTry)
{
    unlink(rmpeertest::kSocket);
    auto made = std::async(std::launch::async, [] { return std::make_unique<RMController>(0); });
    // Three seconds with no daemon: the controller must still be trying.
    ASSERT_EQ(made.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << "connected to nothing";
    Daemon d({"eof"});
    ASSERT_EQ(made.wait_for(std::chrono::seconds(60)), std::future_status::ready) << d.output();
    std::unique_ptr<RMController> c;
    try {
        c = made.get();
    } catch (const std::exception &e) {
        FAIL() << describe(e);
    }
    EXPECT_TRUE(d.waitFor("got INIT")) << d.output();
    EXPECT_NE(c->getFirstThreadId(), 0u);
    const std::vector<unsigned> ids = traceIds();
    size_t retries = 0, connected = 0;
    for (unsigned id : ids) {
        retries += id == kRetried;
        connected += id == kConnected;
    }
    EXPECT_GE(retries, 2u) << "tried again while the daemon was away";
    EXPECT_EQ(connected, 1u);
    c.reset(); // its dispatch thread waits for a notice: told to stop, it leaves
    expectEveryThreadReturned();
}

// Sixteen live threads fill the table, the constructor's among them; a seventeenth
// throws RMTooManyThreads. A runnable handed in is kept (its id its own) and counts.
// Once the connection is gone the threads end, and their slots serve again.
TEST_F(Threads, SixteenLiveThreadsThenTheTableIsFull)
{
    Daemon d({"sleep", "s=2", "close", "sleep", "s=60"});
    ASSERT_TRUE(d.waitFor("listening"));
    std::unique_ptr<RMController> c;
    try {
        c = std::make_unique<RMController>(0);
    } catch (const std::exception &e) {
        FAIL() << describe(e);
    }
    auto *own = new Own;
    const pthread_t ownId = own->start(c.get());
    unsigned long id = 0;
    c->startCallbackThread(&id, own);
    EXPECT_EQ(id, static_cast<unsigned long>(ownId));
    for (int i = 3; i <= 16; ++i) {
        id = 0;
        ASSERT_NO_THROW(c->startCallbackThread(&id, nullptr)) << "thread " << i;
        EXPECT_NE(id, 0u);
    }
    EXPECT_THROW(c->startCallbackThread(nullptr, nullptr), RMTooManyThreads);
    EXPECT_THROW(c->startCallbackThread(nullptr, nullptr), RMTooManyThreads) << "nothing freed by a refusal";

    // The daemon closes the connection: every dispatch thread ends, and the sixteen
    // slots serve again, each once its thread has ended (a busy machine may run the
    // ending threads late: a full table is tried again; the guard is against a hang,
    // not a bound).
    ASSERT_TRUE(d.waitFor("closed"));
    int started = 0;
    for (int i = 0; i < 1200 && started < 16; ++i) {
        try {
            c->startCallbackThread(nullptr, nullptr);
            ++started;
        } catch (const RMTooManyThreads &) {
            usleep(100000);
        }
    }
    EXPECT_EQ(started, 16) << "slots not freed after the threads ended";
    c.reset(); // stops, waits for and deletes them all, the handed-in one too
    expectEveryThreadReturned();
}

} // namespace
