// The request ring and the worker pool of the running daemon: the pool grows one worker
// per dispatcher wake-up up to its maximum and falls back to its minimum, an out-of-range
// ring size gives 64 slots (the trace says so when they are full), and a stop closes the
// waiting connections unanswered. The full ring's busy reply is authd_busy_test.
#include <algorithm>
#include <future>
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
    return eventually([&] { return d.threads() == threads; });
}

// The dispatcher's rule itself (one worker per wake-up) is casd_pool_rule_test; here the
// running pool follows it: requests that hold their workers (they wait for a slow name
// service) raise it to its maximum, in steps of one as ps sees them, never past it, and
// once they are answered it falls back to its minimum.
TEST(Pool, GrowsToItsMaximumWhileRequestsWaitAndShrinksBack)
{
    fresh_host();
    Daemon d(std::string(kQuick) + "MINTHREADS = 1\nMAXTHREADS = 3\n");
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(settle(d, kFixed + 1)); // the seeder has ended; one worker
    SlowNames names;
    names.hold();
    std::vector<std::future<Result>> slow;
    for (int i = 0; i < 5; ++i)
        slow.push_back(std::async(std::launch::async, [] { return run(CAS_HELPER " hbas acqc"); }));
    struct Release {
        SlowNames &names;
        ~Release() { names.release(); }
    } release{names};
    std::vector<int> seen = {1};
    auto look = [&] {
        const int workers = d.threads() - kFixed;
        if (workers != seen.back())
            seen.push_back(workers);
        return workers;
    };
    ASSERT_TRUE(eventually([&] { return look() >= 3; }))
        << "workers: " << seen.back() << "\n"
        << run("cd /proc/" + std::to_string(d.pid()) + "/task && for t in *; do echo $t $(cat $t/comm) "
               "$(cat $t/wchan) $(cut -d' ' -f3 $t/stat) $(cut -d' ' -f1,2,3 $t/syscall); done").out;
    // Two more dispatcher wake-ups (2 s apart while work waits) find the pool full.
    const int64_t until = now_ms() + 4500;
    while (now_ms() < until) {
        look();
        sleep_ms(50);
    }
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 3);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the pool shrank while work waited";
    names.release(); // the requests are answered; their workers are idle, the ring empty
    for (auto &r : slow)
        EXPECT_EQ(r.get().out.compare(0, 5, "rc=0 "), 0);
    EXPECT_TRUE(settle(d, kFixed + 1));
    EXPECT_TRUE(socket_answers());
    EXPECT_EQ(d.stop(), 0);
}

TEST(Pool, RingOfSixtyFourForAnOutOfRangeSizeAndTheStopClosesWhatWaits)
{
    fresh_host();
    TempDir t;
    const std::string tracefile = t / "authd.tr";
    Daemon d(std::string(kQuick) + "RQUEUESIZE = 300\nMINTHREADS = 1\nMAXTHREADS = 1\n" +
             queue_trace(tracefile));
    ASSERT_TRUE(d.ready());
    const std::string view = "/usr/sbin/kestiv/bin/traceview " + tracefile;
    auto records = [&](const char *id) { return trace_records(tracefile, id); };
    // The ready check's requests were queued and taken already.
    // The ready check's requests were queued and taken already.
    const int queued = records(kQueued), taken = records(kTaken);
    SlowNames names;
    names.hold();
    auto served = std::async(std::launch::async, [] { return run(CAS_HELPER " hbas acqc"); });
    ASSERT_TRUE(eventually([&] { return records(kTaken) == taken + 1; })) << run(view).out;
    std::vector<std::unique_ptr<Idle>> waiting;
    for (int i = 0; i < 64; ++i) {
        waiting.push_back(std::make_unique<Idle>());
        ASSERT_TRUE(waiting.back()->send_bytes(setu_frame()));
    }
    ASSERT_TRUE(eventually([&] { return records(kQueued) == queued + 1 + 64; })) << run(view).out;
    EXPECT_EQ(records("0x0000002b"), 0); // 64 fit
    Idle one_more, unfinished;
    ASSERT_TRUE(one_more.send_bytes(setu_frame()));
    ASSERT_TRUE(unfinished.send_bytes(Bytes(setu_frame().begin(), setu_frame().begin() + 6)));
    std::string trace;
    ASSERT_TRUE(eventually([&] {
        trace = run(view).out;
        return trace.find("id=0x0000002b") != std::string::npos;
    }));
    const size_t at = trace.find("id=0x0000002b");
    ASSERT_NE(at, std::string::npos) << trace;
    const size_t data = trace.find("0x00000000:", at);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(trace.substr(data + 12, 8), "40000000"); // the ring's 64 slots, in this host's order

    // The stop closes what waits, in the ring and in the listen loop, unanswered, and
    // shuts the served connection down; its worker ends with the rest as soon as the name
    // service answers (the stop waits half a second for the threads).
    ASSERT_EQ(kill(d.pid(), SIGTERM), 0);
    int closed = 0;
    for (auto &w : waiting)
        closed += w->closed_unanswered();
    EXPECT_EQ(closed, 64);
    EXPECT_TRUE(one_more.closed_unanswered());
    EXPECT_TRUE(unfinished.closed_unanswered());
    names.release();
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(served.get().out.compare(0, 5, "rc=0 "), 0) << "unanswered: the stop shut it down";
}

} // namespace
