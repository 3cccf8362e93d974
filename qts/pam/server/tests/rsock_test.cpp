// The daemon socket and its heartbeating thread over real sockets and processes: the
// repeated heartbeats as a peer's daemon port receives them (unsigned ones stamped anew,
// signed ones as signed and still passing the check), the two watchdogs ending a child
// daemon with a core signal and their messages, and the rules behind them. The thread
// runs with shortened steps; the settable clock gives the stamps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tpsv_adapters.h>
#include <cu_clock.h>
#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_timers.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tpsv_net_fixture.h"
#include "tpsv_sec_fixture.h"

using namespace tpsvtest;

namespace {

constexpr int64_t T = 1800000000;

TEST(HeartbeatRules, TheDeadMainThreadLimitAndTheProcessorShare)
{
    struct Limit {
        int slowest;
        bool debugging;
        int ticks;
    };
    const Limit limits[] = {
        {0, false, 720},  // not computed yet
        {1, false, 30},   // 15 intervals of 1 s in half-second ticks
        {23, false, 690}, //
        {24, false, 720}, // the cap
        {400, false, 720},
        {-1, false, 720}, // taken as unsigned
        {1, true, 10},    // debugging a blocked main thread
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.slowest);
        EXPECT_EQ(hb_main_thread_dead_limit(l.slowest, l.debugging), l.ticks);
    }
    struct Share {
        long elapsed, used;
        bool exceeded;
    };
    const Share shares[] = {
        {3000, 2701, true},  // above 90 % over 30 s
        {3000, 2700, false}, // exactly 90 %
        {1500, 1400, true},  // 15 s: long enough
        {1400, 1400, false}, // 14 s: too short a window
        {0, 10, false},
        {-100, 10, false},
    };
    for (const Share &s : shares) {
        SCOPED_TRACE(s.elapsed);
        EXPECT_EQ(hb_cpu_use_exceeded(s.elapsed, s.used, 100), s.exceeded);
    }
    // A share past the limit with the input of a flood is work, not a loop of the
    // daemon's own: more than 1000 datagrams a second over the window.
    struct Work {
        long elapsed;
        unsigned long packets;
        bool work;
    };
    const Work works[] = {
        {3000, 30001, true},     // 30 s at just over 1000 a second
        {3000, 30000, false},    // exactly 1000 a second
        {3000, 8700000, true},   // 290,000 a second
        {3000, 600, false},      // the cluster's own traffic: tens a second
        {0, 100000, false},      // no time measured
    };
    for (const Work &w : works) {
        SCOPED_TRACE(w.packets);
        EXPECT_EQ(hb_cpu_use_is_work(w.elapsed, w.packets, 100), w.work);
    }
}

// A peer's daemon port on 127.0.0.2.
struct Port {
    int fd = -1;
    int port = 0;
    Port()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Port() { close(fd); }
    // The next datagram within a few seconds: its bytes and the sender's port; empty when none.
    std::string next(int *from_port = nullptr, int wait_ms = 60000)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1)
            return {};
        char buf[10000];
        sockaddr_in from = {};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &n);
        if (from_port != nullptr)
            *from_port = ntohs(from.sin_port);
        return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
    }
    void drain()
    {
        char buf[10000];
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
};

class Heartbeating : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(T);
        saved = hb_tuning;
        hb_tuning.sleep_us = 20000; // cycles of 80 ms
        make_network(0, "127.0.0.1", 8, {{"127.0.0.2", 2}});
        CurAdap = 0;
        initialize_state(Init);
    }
    void TearDown() override
    {
        delete_Rsock();
        hb_tuning = saved;
        security_off();
        reset_world();
    }
    // A HEART_BEAT to the peer through the packet layer, which arms the record.
    void send_heartbeat_to_peer()
    {
        server_state &s = am_group[0];
        ASSERT_EQ(GSsend(s.my_id, s.my_gid, id_of("127.0.0.2", 7), s.my_gid, HEART_BEAT, nullptr, 0,
                         Hb_Group_Stable, s.CurrentVersion),
                  Hb_Success);
    }
    hb_thread_tuning saved;
};

TEST_F(Heartbeating, TheThreadRepeatsTheLatestHeartbeatFromAPortOfItsOwn)
{
    Port peer;
    send_heartbeat_to_peer();
    ASSERT_EQ(heartbeat_info_array[0].is_valid.load(), 1);
    timeval sent;
    GET_TIME_OF_DAY(sent);
    create_Rsock(peer.port);
    EXPECT_EQ(tpsv_query_socket(), Rsock->socket()) << "the interface requests use the daemon socket";
    EXPECT_EQ(tpsv_udp_socket(), Rsock->socket());

    int from = 0;
    std::string got = peer.next(&from);
    ASSERT_EQ(got.size(), 76u);
    EXPECT_NE(from, 0);
    EXPECT_NE(from, peer.port) << "the socket is not bound to the daemon port";
    packet_str p;
    memcpy(&p, got.data(), got.size());
    EXPECT_EQ(p.kind, HEART_BEAT);
    EXPECT_EQ(dotted(ADDRESS_OF_ID(p.to_id)), "127.0.0.2");
    EXPECT_EQ(p.reserved, static_cast<uint32_t>(sent.tv_sec));

    // Unsigned, every repeat carries the time of day.
    tpsv_test_clock::set(T + 50);
    peer.drain();
    got = peer.next();
    ASSERT_EQ(got.size(), 76u);
    got = peer.next(); // one sent wholly after the change
    memcpy(&p, got.data(), got.size());
    EXPECT_EQ(p.reserved, static_cast<uint32_t>(T + 50));
    // The thread counts a beat once its send returns, so the count of the third may lag
    // its arrival here for a moment.
    for (int i = 0; i < 6000 && heartbeat_info_array[0].num_sent.load() < 3u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(heartbeat_info_array[0].num_sent.load(), 3u);
    EXPECT_GE(heartbeat_info_array[0].num_passes.load(), 1u);

    // A disarmed record is not sent any more.
    disable_heartbeat_info(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.drain();
    EXPECT_EQ(peer.next(nullptr, 300).size(), 0u);
}

TEST_F(Heartbeating, ASignedHeartbeatIsRepeatedAsSignedAndPassesTheCheck)
{
    TempDir keys;
    ASSERT_TRUE(write_keys(keys.path + "/key", {aes_key(3)}));
    security_on(keys.path + "/key", TS_REALM_CLUSTER);
    Port peer;
    send_heartbeat_to_peer();
    packet_str signed_head;
    memcpy(&signed_head, heartbeat_info_array[0].msg, TPSV_PACKET_HEADER_SIZE);
    create_Rsock(peer.port);
    tpsv_test_clock::set(static_cast<int64_t>(signed_head.reserved) + 60); // later repeats keep the signed time
    peer.drain();
    peer.next();
    const std::string got = peer.next();
    ASSERT_EQ(got.size(), 76u + 16u);
    auto p = std::make_unique<packet_str>();
    memcpy(p.get(), got.data(), got.size());
    EXPECT_EQ(p->reserved, signed_head.reserved);
    EXPECT_EQ(p->Treceive.tv_sec, 3);
    int delay = -1;
    EXPECT_EQ(secMesgAuthent(p.get(), delay), 1);
    EXPECT_EQ(delay, 60);
    EXPECT_EQ(p->len, 0);
}

// A child daemon with its heartbeating thread; body runs on its main thread. The status
// and what it printed.
struct Ending {
    int status;
    std::string err;
};
Ending run_daemon(const hb_thread_tuning &t, bool debugging, const std::function<void()> &body)
{
    TempDir d;
    const int status = with_logs(d.path, [&] {
        const rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none); // no core file in the test's directory
        if (debugging)
            setenv("HB_DEBUG_BLOCKED_DAEMON", "YES", 1);
        else
            unsetenv("HB_DEBUG_BLOCKED_DAEMON");
        hb_tuning = t;
        slowest_adapter_death_interval_sec = 0;
        main_thread_is_alive = 0;
        log_thread_init(); // the thread's messages go through it, as in the daemon
        Port sink;
        create_Rsock(sink.port);
        body();
        return 0;
    });
    return {status, service_log(d.path) + user_log(d.path)};
}

// Checks in like the periodic check for span; busy: spinning on four threads besides, so
// that the share passes the limit even on a loaded machine (the watchdog ends the process
// long before span).
void keep_alive_for(std::chrono::milliseconds span, bool busy)
{
    const auto end = std::chrono::steady_clock::now() + span;
    std::vector<std::thread> others;
    for (int i = 0; busy && i < 4; ++i)
        others.emplace_back([end] {
            while (std::chrono::steady_clock::now() < end) {
            }
        });
    while (std::chrono::steady_clock::now() < end) {
        main_thread_is_alive = 0;
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread &t : others)
        t.join();
}

TEST(HeartbeatWatchdogs, AStuckOrGreedyDaemonEndsWithACoreAndItsMessage)
{
    hb_thread_tuning fast;
    fast.sleep_us = 10000;
    fast.dead_max = 8;   // 80 ms without a check
    fast.debug_dead = 4; //
    fast.cpu_cycles = 30; // a window of 1.2 s
    fast.cpu_min_sec = 0;
    // A fifth of a processor: the spinning threads pass it on a loaded machine too, the
    // main thread that checks in stays far below (the 90 % rule is in the table above).
    fast.cpu_percent = 20;
    struct Case {
        const char *why;
        bool debugging;
        std::function<void()> main_thread;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"a main thread that stops", false, [] { pause(); }, 128 + SIGABRT,
         "2523-253 Main thread has not made progress for 4 seconds"},
        {"stopped, while debugging a blocked daemon", true, [] { pause(); }, 128 + SIGABRT, nullptr},
        {"a main thread that checks in", false, [] { keep_alive_for(std::chrono::milliseconds(2500), false); }, 0,
         nullptr},
        {"a main thread that spins", false, [] { keep_alive_for(std::chrono::seconds(60), true); }, 128 + SIGABRT,
         "2523-252 Velkaro is using almost all CPU cycles available"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Ending e = run_daemon(fast, c.debugging, c.main_thread);
        EXPECT_EQ(e.status, c.status) << e.err;
        if (c.message != nullptr)
            EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        else
            EXPECT_EQ(e.err.find("2523-25"), std::string::npos) << e.err;
    }
}

} // namespace
