// The ring of one slot, full with one connection on the only worker and one waiting: the
// next client gets the "server busy" reply when its 30 seconds are over. A program of its
// own, so that its half minute runs beside the other tests.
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
    const int queued = trace_records(tracefile, kQueued), taken = trace_records(tracefile, kTaken);
    Idle on_the_worker;
    ASSERT_TRUE(eventually([&] { return trace_records(tracefile, kTaken) == taken + 1; }));
    Idle in_the_ring;
    ASSERT_TRUE(eventually([&] { return trace_records(tracefile, kQueued) == queued + 2; }));
    const int64_t start = now_ms();
    const Result r = run(as_user(user) + CAS_HELPER " hbas acqc");
    const int64_t waited = now_ms() - start;
    // Busy, not served: the worker's idle client would free it only after 60 s.
    EXPECT_EQ(r.out, "rc=109 rcode=0 body=0 rep_rcode=-1 error=2651-024 The server reported a "
                     "'server busy' condition\n");
    EXPECT_GE(waited, 29000);
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
