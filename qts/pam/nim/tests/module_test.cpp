// Pieces of ifmod_ip inside one test process: the main loop's look at the clock on the
// settable clock, the growing gaps between send-failure reports on a real socket whose
// sends the kernel refuses (an nft rule), and the bound of the receive queue. The
// daemon's end is a socket pair read through the shared message code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <tpsv_mem.h>
#include <tpsv_test_clock.h>

#include "nim_local_adapter.h"
#include "nim_process.h"
#include "nim_threads.h"

namespace {

// The daemon's end: the error reports the module sent.
class Daemon : public NIM_message_handlers {
public:
    Daemon()
    {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        end_ = new NIM_comm(0, sv[1]);
        if (command_receive_thread_ptr == nullptr)
            command_receive_thread_ptr = new command_receive_thread(new NIM_comm(1, sv[0]));
    }
    // Every message waiting now, decoded.
    void drain()
    {
        for (;;) {
            pollfd p = {end_->get_socket(), POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                return;
            NIM_message m(end_, NIM_MSG_MAXIMUM, this);
            nim_msg_type_t t;
            nim_msg_version_t v;
            ASSERT_EQ(NIM_MESSAGE_OK, m.read(t, v));
            ASSERT_EQ(NIM_MESSAGE_OK, m.handle_incoming_message());
        }
    }
    void nim_error(nim_msg_version_t, nim_error_data_t *e) override { errors.push_back(*e); }
    std::vector<nim_error_data_t> errors;

private:
    NIM_comm *end_;
};

Daemon &daemon_end()
{
    static Daemon *d = new Daemon; // the module's connection lives for the process
    return *d;
}

TEST(MainLoopClock, StepsBackMoveTheTimersAndLongGapsAreReported)
{
    Daemon &d = daemon_end();
    d.drain();
    d.errors.clear();
    tpsv_test_clock::set(1000000, 0);
    main_thread_timer_p = new Timer(10);
    main_thread_timer_p->schedule(nullptr, nullptr, {1000010, 0});
    timeval last = {0, 0};
    auto until = [](time_t now_s, suseconds_t now_us) {
        timeval w;
        main_thread_timer_p->time_until_next_event({now_s, now_us}, &w);
        return w.tv_sec * 1000000LL + w.tv_usec;
    };
    struct Step {
        time_t s;
        suseconds_t us;
        long long until_us; // the next timer from the new time
        size_t reports;     // error reports so far
        const char *why;
    } steps[] = {
        {1000000, 0, 10000000, 0, "the first pass only remembers the time"},
        {999997, 0, 10000000, 0, "3 s back: the timer moves 3 s earlier with the clock"},
        {999996, 500000, 10500000, 0, "half a second back: nothing moves"},
        {1000001, 500000, 5500000, 0, "5 s forward is no stuck thread"},
        {1000007, 600000, -1, 1, "6 s forward: the main thread was stuck"},
    };
    for (const Step &st : steps) {
        tpsv_test_clock::set(st.s, st.us);
        main_loop_check_clock({st.s, st.us}, last);
        if (st.until_us >= 0) {
            EXPECT_EQ(st.until_us, until(st.s, st.us)) << st.why;
        }
        d.drain();
        EXPECT_EQ(st.reports, d.errors.size()) << st.why;
    }
    ASSERT_EQ(1u, d.errors.size());
    EXPECT_EQ(HA_NIM_ERROR_LEVEL_ERROR, d.errors[0].error_level);
    EXPECT_EQ(HA_NIM_ERROR_CODE_STUCK, d.errors[0].error_code);
    EXPECT_EQ(6, d.errors[0].value1);
    EXPECT_STREQ("main thread", d.errors[0].error_string);
    tpsv_test_clock::use_system();
}

TEST(LocalAdapterSend, FailuresAreReportedAfter50Then200Then450)
{
    Daemon &d = daemon_end();
    d.drain();
    d.errors.clear();
    // The kernel refuses every send to 127.0.0.9 (EPERM).
    ASSERT_EQ(0, system("ip link set lo up && nft 'add table ip zt_nim; add chain ip zt_nim o { type filter hook "
                        "output priority 0; }; add rule ip zt_nim o ip daddr 127.0.0.9 drop'"));
    local_adapter la;
    local_adapter_p = &la;
    la.fd_adap.store(socket(AF_INET, SOCK_DGRAM, 0));
    la.open_data.num_send_retries = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr("127.0.0.9");
    const nim_adap_addr_union_t dst = nim_ipv4_record(to);
    const char packet[80] = {};
    const uint64_t errors0 = nim_stat_snapshot().send_errors;
    // Failures after which a report comes: 50, then 200 more, then 450 more.
    const int reports_at[] = {50, 250, 700};
    size_t next = 0;
    for (int i = 1; i <= 700; ++i) {
        la.send(dst, sizeof packet, packet);
        d.drain();
        const size_t expected = next < 3 && i >= reports_at[next] ? next + 1 : next;
        ASSERT_EQ(expected, d.errors.size()) << "after failure " << i;
        if (expected > next) {
            const nim_error_data_t &e = d.errors.back();
            EXPECT_EQ(HA_NIM_ERROR_CODE_WRITE, e.error_code);
            EXPECT_EQ(reports_at[next] - (next > 0 ? reports_at[next - 1] : 0), e.value1);
            EXPECT_EQ(EPERM, e.value2);
            EXPECT_STREQ("value1: error count  value2: errno", e.error_string);
            next = expected;
        }
    }
    EXPECT_EQ(700u, nim_stat_snapshot().send_errors - errors0);
    // Three retries: four attempts, all counted.
    la.open_data.num_send_retries = 3;
    la.send(dst, sizeof packet, packet);
    EXPECT_EQ(704u, nim_stat_snapshot().send_errors - errors0);
    // A send that goes out resets the run and counts one packet.
    const uint64_t sent0 = nim_stat_snapshot().packets_sent;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    la.send(nim_ipv4_record(to), sizeof packet, packet);
    EXPECT_EQ(1u, nim_stat_snapshot().packets_sent - sent0);
    EXPECT_EQ(0, la.write_error_cnt);
    close(la.fd_adap.exchange(-1));
    system("nft delete table ip zt_nim");
}

TEST(ReceiveQueue, AFullQueueDropsAndCounts)
{
    static local_adapter closed; // the receive thread finds it closed and idles
    local_adapter_p = &closed;
    receive_thread *rt = new receive_thread; // its thread is never joined
    const nim_adap_addr_union_t from = nim_ipv4_record(sockaddr_in{});
    const uint64_t dropped0 = nim_stat_snapshot().dropped;
    int taken = 0;
    for (int i = 0; i < NIM_RECEIVE_QUEUE_MAX + 10; ++i) {
        void *p;
        cpp_malloc(&p, 100, "test packet");
        taken += rt->queue_packet(from, p, 100);
    }
    EXPECT_EQ(NIM_RECEIVE_QUEUE_MAX, taken);
    EXPECT_EQ(NIM_RECEIVE_QUEUE_MAX, rt->get_Q_size());
    EXPECT_EQ(10u, nim_stat_snapshot().dropped - dropped0);
    // Once the main thread takes one, the next fits again.
    nim_adap_addr_union_t a;
    void *p;
    int len;
    rcv_thread_packet_type type;
    rt->get_packet(&a, &p, &len, &type);
    EXPECT_EQ(100, len);
    EXPECT_EQ(RCV_QUEUE_PACKET, type);
    ccst_free(p);
    cpp_malloc(&p, 100, "test packet");
    EXPECT_TRUE(rt->queue_packet(from, p, 100));
    while (rt->is_packet_available()) {
        rt->get_packet(&a, &p, &len, &type);
        ccst_free(p);
    }
}

} // namespace
