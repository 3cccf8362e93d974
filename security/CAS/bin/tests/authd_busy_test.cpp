// The ring of one slot, full with its one worker held (its request waits for a slow name
// service) and one whole request waiting in it: whole requests beyond it wait in the
// listen loop and each gets the "server busy" reply when its 30 seconds are over, while
// one whose client hangs up is dropped (never queued, and the loop does not spin on it);
// once the name service answers, the waiting ones are served in the order they came. A
// program of its own, so that its half minute runs beside the other tests.
#include <future>

#include <gtest/gtest.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

const char kQuick[] = "HBA_KEYGEN_METHOD = RSA512\n";
constexpr const char *kRingFull = "0x0000002b", *kServed = "0x00000025";

Bytes frame_of(const char *service, const char *request)
{
    return py(std::string("frame(envelope(code('") + service + "'), code('" + request + "')))");
}

// What the daemon sent on a connection until it closed it (at most ms of waiting).
Bytes answer(Idle &c, int ms = 60000)
{
    Bytes got;
    for (;;) {
        pollfd p = {c.fd(), POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return got;
        unsigned char b[512];
        const ssize_t n = recv(c.fd(), b, sizeof b, 0);
        if (n <= 0)
            return got;
        got.insert(got.end(), b, b + n);
    }
}

// The processor time of a thread, in clock ticks.
long thread_ticks(pid_t pid, pid_t tid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return utime + stime;
}

// The service and request names of each request a worker served (trace record 37, its
// blocks 2 and 4), in the order served.
std::vector<std::string> served(const std::string &tracefile)
{
    std::istringstream view(run("/usr/sbin/kestiv/bin/traceview " + tracefile).out);
    std::vector<std::string> names;
    std::string line, service;
    int block = -1;
    bool in = false;
    while (std::getline(view, line)) {
        if (line.find(" id=0x") != std::string::npos) {
            in = line.find(std::string("id=") + kServed) != std::string::npos;
            block = -1;
            continue;
        }
        if (!in)
            continue;
        if (const size_t at = line.find("Data Block "); at != std::string::npos) {
            block = std::stoi(line.substr(at + 11));
            continue;
        }
        const size_t bar = line.find('|');
        if (bar == std::string::npos || (block != 2 && block != 4))
            continue;
        const std::string text = line.substr(bar + 1, line.find('.', bar) - bar - 1);
        if (block == 2)
            service = text;
        else
            names.push_back(service + "/" + text);
    }
    return names;
}

TEST(Busy, WholeRequestsBeyondAFullRingWaitInOrderAndGetTheBusyReplyAfterThirtySeconds)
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
    auto records = [&](const char *id) { return trace_records(tracefile, id); };
    const int queued = records(kQueued), taken = records(kTaken);
    const size_t before = served(tracefile).size();
    auto on_the_worker = std::async(std::launch::async, [&] { return run(as_user(user) + CAS_HELPER " hbas acqc"); });
    ASSERT_TRUE(eventually([&] { return records(kTaken) == taken + 1; }));
    auto in_the_ring = std::async(std::launch::async, [&] { return run(as_user(user) + CAS_HELPER " cais setu"); });
    ASSERT_TRUE(eventually([&] { return records(kQueued) == queued + 2; }));

    // Three whole requests find the ring full: one through the client library, one read
    // here byte for byte, one whose client hangs up at once.
    const int64_t start = now_ms();
    auto through_library = std::async(std::launch::async, [&] { return run(as_user(user) + CAS_HELPER " hbas acqc"); });
    Idle raw;
    ASSERT_TRUE(raw.send_bytes(setu_frame()));
    {
        Idle gone;
        ASSERT_TRUE(gone.send_bytes(setu_frame()));
    }
    // The one that hung up may be dropped before it waits, as soon as it is read.
    ASSERT_TRUE(eventually([&] { return records(kRingFull) >= 2; }));
    // Dropped, the one that hung up does not wake the listen loop: it sleeps in poll.
    const long ticks = thread_ticks(d.pid(), d.pid());
    const int64_t quiet_from = now_ms();
    sleep_ms(3000);
    const double busy_share = double(thread_ticks(d.pid(), d.pid()) - ticks) / double(sysconf(_SC_CLK_TCK)) /
                              (double(now_ms() - quiet_from) / 1000);
    EXPECT_LT(busy_share, 0.5) << "the listen loop's share of a processor while it had nothing to do";

    EXPECT_EQ(answer(raw), py("frame(envelope(0, 0, rcode=109))")) << "magic, version 1, no service, 109";
    EXPECT_EQ(through_library.get().out, "rc=109 rcode=0 body=0 rep_rcode=-1 error=2651-024 The server "
                                         "reported a 'server busy' condition\n");
    EXPECT_GE(now_ms() - start, 29000);

    // Five more wait, one of them gone before the ring has room; then the name service
    // answers and the ring drains: the four left are served in the order they came.
    const Bytes frames[] = {frame_of("hbas", "zzzz"), setu_frame(), frame_of("cais", "setu"),
                            frame_of("zzzz", "acqc"), frame_of("hbas", "acqa")};
    std::vector<std::unique_ptr<Idle>> waiting;
    const int full = records(kRingFull);
    for (size_t i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<Idle>());
        ASSERT_TRUE(waiting.back()->send_bytes(frames[i]));
        ASSERT_TRUE(eventually([&] { return records(kRingFull) == full + 1 + int(i); })) << i;
    }
    waiting[1].reset(); // its hang-up is seen with the room, and first
    names.release();
    EXPECT_EQ(on_the_worker.get().out.compare(0, 5, "rc=0 "), 0);
    EXPECT_EQ(in_the_ring.get().out, "rc=100 rcode=0 body=0 rep_rcode=-1 error=2651-013 Service "
                                     "0x63616973 is not supported by authd.\n");
    for (size_t i : {0, 2, 3, 4})
        EXPECT_FALSE(answer(*waiting[i]).empty()) << i;
    std::vector<std::string> order = served(tracefile);
    ASSERT_GE(order.size(), before);
    order.erase(order.begin(), order.begin() + long(before));
    EXPECT_EQ(order, (std::vector<std::string>{"HBA Service/HBA Acquire", "CAS Service/CAS Setup",
                                               "HBA Service/Unknown Request", "CAS Service/CAS Setup",
                                               "Unknown Service/HBA Acquire", "HBA Service/HBA AcqAuthent"}));
    EXPECT_EQ(records(kQueued), queued + 6) << "the one that hung up was never queued";
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
