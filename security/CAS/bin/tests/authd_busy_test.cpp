// The ring of one slot, full with its one worker held (its request waits for a slow name
// service) and one whole request waiting: the next whole request gets the "server busy"
// reply when its 30 seconds are over, and the others are served once the name service
// answers. A program of its own, so
// that its half minute runs beside the other tests.
#include <future>

#include <gtest/gtest.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

const char kQuick[] = "HBA_KEYGEN_METHOD = RSA512\n";

TEST(Busy, AFullRingAnswersBusyAfterThirtySeconds)
{
    fresh_host();
    const std::string user = test_user("caspool");
    TempDir t;
    const std::string tracefile = t / "authd.tr";
    Daemon d(std::string(kQuick) + "RQUEUESIZE = 1\nMINTHREADS = 1\nMAXTHREADS = 1\n" +
             queue_trace(tracefile));
    ASSERT_TRUE(d.ready());
    SlowNames names;
    names.hold();
    const int queued = trace_records(tracefile, kQueued), taken = trace_records(tracefile, kTaken);
    auto on_the_worker = std::async(std::launch::async, [&] { return run(as_user(user) + CAS_HELPER " hbas acqc"); });
    ASSERT_TRUE(eventually([&] { return trace_records(tracefile, kTaken) == taken + 1; }));
    auto in_the_ring = std::async(std::launch::async, [&] { return run(as_user(user) + CAS_HELPER " cais setu"); });
    ASSERT_TRUE(eventually([&] { return trace_records(tracefile, kQueued) == queued + 2; }));
    const int64_t start = now_ms();
    const Result r = run(as_user(user) + CAS_HELPER " hbas acqc");
    const int64_t waited = now_ms() - start;
    EXPECT_EQ(r.out, "rc=109 rcode=0 body=0 rep_rcode=-1 error=2651-024 The server reported a "
                     "'server busy' condition\n");
    EXPECT_GE(waited, 29000);
    names.release();
    EXPECT_EQ(on_the_worker.get().out.compare(0, 5, "rc=0 "), 0);
    EXPECT_EQ(in_the_ring.get().out, "rc=100 rcode=0 body=0 rep_rcode=-1 error=2651-013 Service "
                                     "0x63616973 is not supported by authd.\n");
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
