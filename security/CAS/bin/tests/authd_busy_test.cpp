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
    Daemon d(std::string(kQuick) + "RQUEUESIZE = 1\nMINTHREADS = 1\nMAXTHREADS = 1\n");
    ASSERT_TRUE(d.ready());
    Idle on_the_worker;
    sleep_ms(500);
    Idle in_the_ring;
    sleep_ms(300);
    const int64_t start = now_ms();
    const Result r = run(as_user(user) + CAS_HELPER " hbas acqc");
    const int64_t waited = now_ms() - start;
    EXPECT_EQ(r.out, "rc=109 rcode=0 body=0 rep_rcode=-1 error=2651-024 The server reported a "
                     "'server busy' condition\n");
    EXPECT_GE(waited, 29000);
    EXPECT_LT(waited, 50000);
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
