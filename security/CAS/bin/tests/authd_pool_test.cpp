// The request ring and the worker pool of the running daemon: the pool grows one worker
// per dispatcher wake-up up to its maximum and falls back to its minimum, an out-of-range
// ring size gives 64 slots (the trace says so when they are full), and a stop closes the
// waiting connections unanswered. The full ring's busy reply is authd_busy_test.
#include <memory>

#include <gtest/gtest.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

const char kQuick[] = "HBA_KEYGEN_METHOD = RSA512\n";

// The fixed threads: main (the accept loop), the signal thread and the dispatcher.
constexpr int kFixed = 3;

bool settle(Daemon &d, int threads)
{
    for (int i = 0; i < 200; ++i) {
        if (d.threads() == threads)
            return true;
        sleep_ms(50);
    }
    return false;
}

TEST(Pool, GrowsOneWorkerPerWakeUpToItsMaximumAndShrinksBack)
{
    fresh_host();
    Daemon d(std::string(kQuick) + "MINTHREADS = 1\nMAXTHREADS = 3\n");
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(settle(d, kFixed + 1)); // the seeder has ended; one worker
    std::vector<std::unique_ptr<Idle>> slow;
    for (int i = 0; i < 5; ++i)
        slow.push_back(std::make_unique<Idle>());
    // Each change of the worker count, and when it came.
    std::vector<std::pair<int64_t, int>> changes = {{now_ms(), 1}};
    const int64_t until = now_ms() + 9000;
    while (now_ms() < until) {
        const int workers = d.threads() - kFixed;
        if (workers != changes.back().second)
            changes.emplace_back(now_ms(), workers);
        sleep_ms(50);
    }
    ASSERT_EQ(changes.size(), 3u) << "worker counts seen: " << changes.size();
    EXPECT_EQ(changes[1].second, 2);
    EXPECT_EQ(changes[2].second, 3);
    // The first new worker may come at once (five waited), the next only when work has
    // waited more than 2 seconds: one worker per dispatcher wake-up.
    EXPECT_GE(changes[2].first - changes[1].first, 1500);
    slow.clear(); // the clients go; their workers are idle, the ring empty
    EXPECT_TRUE(settle(d, kFixed + 1));
    EXPECT_TRUE(socket_answers());
    EXPECT_EQ(d.stop(), 0);
}

TEST(Pool, RingOfSixtyFourForAnOutOfRangeSizeAndTheStopClosesWhatWaits)
{
    fresh_host();
    TempDir t;
    const std::string tracefile = t / "authd.tr";
    Daemon d(std::string(kQuick) + "RQUEUESIZE = 300\nMINTHREADS = 1\nMAXTHREADS = 1\nTRACE = true\n"
             "TRACEFILE = " + tracefile + "\nTRACELEVELS = _SEC:Info=1\n");
    ASSERT_TRUE(d.ready());
    Idle served;
    sleep_ms(500);
    std::vector<std::unique_ptr<Idle>> waiting;
    for (int i = 0; i < 64; ++i)
        waiting.push_back(std::make_unique<Idle>());
    sleep_ms(500);
    const std::string view = "/usr/sbin/kestiv/bin/traceview " + tracefile;
    EXPECT_EQ(run(view + " | grep -c 'id=0x0000002b'").out, "0\n"); // 64 fit
    Idle one_more;
    std::string trace;
    for (int i = 0; i < 100 && trace.find("id=0x0000002b") == std::string::npos; ++i) {
        sleep_ms(100);
        trace = run(view).out;
    }
    const size_t at = trace.find("id=0x0000002b");
    ASSERT_NE(at, std::string::npos) << trace;
    const size_t data = trace.find("0x00000000:", at);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(trace.substr(data + 12, 8), "40000000"); // the ring's 64 slots, in this host's order

    EXPECT_EQ(d.stop(), 0);
    int closed = 0;
    for (auto &w : waiting)
        closed += w->closed_unanswered();
    EXPECT_EQ(closed, 64);
    EXPECT_TRUE(served.closed_unanswered());
    EXPECT_TRUE(one_more.closed_unanswered());
}

} // namespace
