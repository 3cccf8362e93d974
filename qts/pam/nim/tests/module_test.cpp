// Pieces of ifmod_ip inside one test process: the main loop's look at the clock on the
// settable clock, the growing gaps between send-failure reports on a real socket whose
// sends the kernel refuses (an nft rule), the bound of the receive queue, and the
// heartbeat check's counting of misses on the settable clock (the health worker's
// answers given in its place). The daemon's end is a socket pair read through the
// shared message code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <cu_clock.h>
#include <tpsv_mem.h>
#include <cu_test_clock.h>

#include "nim_handlers.h"
#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_serial_frame.h"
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
    void adapter_status(nim_msg_version_t, nim_adapter_status_t *st) override { local.push_back(st->state); }
    void remote_adapter_status(nim_msg_version_t, nim_adap_addr_union_t *, nim_adapter_status_t *st) override
    {
        remote.push_back(st->state);
    }
    std::vector<nim_error_data_t> errors;
    std::vector<uint32_t> local, remote; // states of ADAPTER_STATUS and REMOTE_ADAPTER_STAT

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
    delete main_thread_timer_p; // the last test's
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

// A serial line's bytes, handed out as asked while they last (then the line is silent).
struct ScriptedLine {
    std::vector<unsigned char> bytes;
    size_t at = 0;
    static int read(void *self, unsigned char *buffer, int n)
    {
        auto *l = static_cast<ScriptedLine *>(self);
        const size_t k = std::min(static_cast<size_t>(n), l->bytes.size() - l->at);
        memcpy(buffer, l->bytes.data() + l->at, k);
        l->at += k;
        return static_cast<int>(k);
    }
};

struct FrameCase {
    std::vector<unsigned char> line;
    int limit;
    std::vector<std::pair<nim_frame_status, std::vector<unsigned char>>> frames; // in order
    const char *why;
};

TEST(SerialFrames, TheReaderFindsUndoesEscapesAndDropsWhatDoesNotFit)
{
    using V = std::vector<unsigned char>;
    auto cat = [](std::initializer_list<V> parts) {
        V out;
        for (const V &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Frames written out by hand: start, length, checksum (the bytes' sum), payload.
    const V f1 = {0xA5, 4, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4};
    const V p1 = {1, 2, 3, 4};
    const V escaped = {0xA5, 2, 0, 0, 0, 0xA6, 0, 0, 0, 0xA5, 0xA5, 1};
    V long_length = {0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0, 0, 0};
    long_length.resize(long_length.size() + 165, 0);
    V silence(400);
    for (size_t i = 0; i < silence.size(); ++i)
        silence[i] = i % 2 == 0 ? 0xA5 : 0;
    // A frame as the writer makes it.
    auto written = [](const V &payload) {
        V frame(NIM_FRAME_BUFFER);
        const int n = nim_build_frame(payload.data(), static_cast<int>(payload.size()), frame.data(),
                                      static_cast<int>(frame.size()));
        frame.resize(static_cast<size_t>(n > 0 ? n : 0));
        return frame;
    };
    const V p5 = {9, 8, 7, 6, 5};
    V mixed(300);
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = i % 3 == 0 ? 0xA5 : static_cast<unsigned char>(i);
    const FrameCase cases[] = {
        {f1, 9564, {{NIM_FRAME_OK, p1}}, "one frame"},
        {cat({{0x11, 0x22}, f1}), 9564, {{NIM_FRAME_OK, p1}}, "bytes before the start are passed over"},
        {escaped, 9564, {{NIM_FRAME_OK, {0xA5, 1}}}, "a doubled start byte is one payload byte"},
        {long_length, 9564, {{NIM_FRAME_OK, V(165, 0)}}, "a start byte in the length"},
        {cat({{0xA5, 4, 0}, f1}), 9564, {{NIM_FRAME_OK, p1}}, "a header cut by a new start: the new frame"},
        {cat({{0xA5, 16, 0, 0, 0, 0, 0, 0, 0, 1, 2}, f1, f1}), 9564,
         {{NIM_FRAME_TOO_LONG, {}}, {NIM_FRAME_OK, p1}, {NIM_FRAME_OK, p1}},
         "a payload cut by the next start: dropped, the frames after it kept"},
        {{0xA5, 4, 0, 0, 0, 11, 0, 0, 0, 1, 2, 3, 4}, 9564, {{NIM_FRAME_CHECKSUM, {}}}, "a wrong checksum"},
        {{0xA5, 0x5D, 0x25, 0, 0, 0, 0, 0, 0}, 9564, {{NIM_FRAME_TOO_LONG, {}}}, "9565 bytes, one beyond the limit"},
        {{0xA5, 0x02, 0x28, 0, 0, 0, 0, 0, 0}, 10241, {{NIM_FRAME_TOO_LONG, {}}}, "10242 bytes, beyond any frame"},
        {{0xA5, 4, 0, 0, 0, 10, 0, 0, 0, 1, 2}, 9564, {{NIM_FRAME_SHORT, {}}}, "the line falls silent inside"},
        {silence, 9564, {{NIM_FRAME_NO_END, {}}}, "starts without end: given up after the passes"},
        {{0xA5, 0, 0, 0, 0, 0, 0, 0, 0}, 9564, {{NIM_FRAME_OK, {}}}, "an empty payload"},
        // A refused frame is read through to its end: the one after it is not lost.
        {cat({written(V(9589, 0xA5)), written(p5)}), 9564, {{NIM_FRAME_TOO_LONG, {}}, {NIM_FRAME_OK, p5}},
         "9589 bytes of 0xA5 beyond the limit, then a heartbeat's 5 bytes"},
        {cat({written(mixed), f1, written(mixed), written(p5)}), 200,
         {{NIM_FRAME_TOO_LONG, {}}, {NIM_FRAME_OK, p1}, {NIM_FRAME_TOO_LONG, {}}, {NIM_FRAME_OK, p5}},
         "300 bytes, doubled start bytes among them, beyond a limit of 200"},
        {cat({{0xA5, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 1, 2, 3}, f1}), 200, {{NIM_FRAME_TOO_LONG, {}}, {NIM_FRAME_OK, p1}},
         "a length of 300 damaged on the line: the next start ends the refused frame"},
        {cat({{0xA5, 0xA5, 2, 0, 0, 0, 3, 0, 0, 0, 1, 2}, f1}), 9564, {{NIM_FRAME_OK, p1}},
         "a doubled start byte (a frame gone by) starts no frame"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedLine line{c.line};
        nim_frame_reader reader(ScriptedLine::read, &line);
        for (const auto &[status, payload] : c.frames) {
            unsigned char buffer[NIM_FRAME_MAX_PAYLOAD];
            nim_frame_status got;
            uint32_t length;
            const int n = reader.read_frame(buffer, c.limit, &got, &length);
            EXPECT_EQ(status, got);
            if (status == NIM_FRAME_OK) {
                EXPECT_EQ(static_cast<int>(payload.size()), n);
                if (n >= 0) {
                    EXPECT_EQ(payload, V(buffer, buffer + n));
                }
            } else {
                EXPECT_EQ(-1, n);
            }
        }
    }
}

// A line read past what it holds waits for traffic (up to 35 s on a real tty): a refused
// frame whose length lies is read in pieces, so the frame behind it comes at once.
TEST(SerialFrames, ALyingLengthWaitsForNoMoreThanTheFramesBehindIt)
{
    struct Waiting : ScriptedLine {
        bool waited = false;
        static int read(void *self, unsigned char *buffer, int n)
        {
            auto *l = static_cast<Waiting *>(self);
            l->waited = l->waited || static_cast<size_t>(n) > l->bytes.size() - l->at;
            return ScriptedLine::read(self, buffer, n);
        }
    };
    using V = std::vector<unsigned char>;
    const V f1 = {0xA5, 4, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4};
    for (const V &refused : {V{0xA5, 0x02, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             V{0xA5, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0xA5, 0xA5, 7}}) {
        Waiting line;
        line.bytes = refused;
        line.bytes.insert(line.bytes.end(), f1.begin(), f1.end());
        nim_frame_reader reader(Waiting::read, &line);
        unsigned char buffer[NIM_FRAME_MAX_PAYLOAD];
        nim_frame_status status;
        uint32_t length;
        EXPECT_EQ(-1, reader.read_frame(buffer, 9564, &status, &length));
        EXPECT_EQ(NIM_FRAME_TOO_LONG, status);
        EXPECT_EQ(4, reader.read_frame(buffer, 9564, &status, &length));
        EXPECT_EQ(NIM_FRAME_OK, status);
        EXPECT_FALSE(line.waited) << "a read asked for more than the line held";
    }
}

TEST(SerialFrames, WhatTheWriterFramesTheReaderReadsBack)
{
    // The writer sends what the reader takes, no more: the longest payload, of every byte
    // value and of start bytes only (the longest frame), and one byte more refused.
    for (const bool escapes_only : {false, true}) {
        SCOPED_TRACE(escapes_only ? "0xA5 only" : "every byte value");
        std::vector<unsigned char> payload(NIM_FRAME_MAX_PAYLOAD);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = escapes_only || i % 3 == 0 ? 0xA5 : static_cast<unsigned char>(i);
        std::vector<unsigned char> frame(NIM_FRAME_BUFFER);
        const int n = nim_build_frame(payload.data(), static_cast<int>(payload.size()), frame.data(),
                                      static_cast<int>(frame.size()));
        ASSERT_GT(n, 0);
        payload.push_back(1);
        EXPECT_EQ(-1, nim_build_frame(payload.data(), static_cast<int>(payload.size()), frame.data(),
                                      static_cast<int>(frame.size())))
            << "one byte more than any reader takes";
        payload.pop_back();
        ScriptedLine line{std::vector<unsigned char>(frame.begin(), frame.begin() + n)};
        nim_frame_reader reader(ScriptedLine::read, &line);
        std::vector<unsigned char> back(NIM_FRAME_MAX_PAYLOAD);
        nim_frame_status status;
        uint32_t length;
        ASSERT_EQ(static_cast<int>(payload.size()),
                  reader.read_frame(back.data(), NIM_FRAME_MAX_PAYLOAD, &status, &length));
        EXPECT_EQ(payload, back);
    }
}

// The health worker's part played by the test: the answer to a check is given when the
// test says it arrived (handle_response would store it on the main thread).
class ScriptedNetmon : public netmon_thread {
public:
    void invoke_once() override { ++asked; }
    void activate() override { ++activated; }
    void arrive(netmon_response_t r) { last_answer = {r, 0, 0}; }
    int asked = 0, activated = 0;
};

// The module's process-wide objects for a test of the heartbeat check, the settable clock
// at clock_s: the test's own adapter and target, a fresh timer queue, and one health
// worker for the process (its thread waits on it for the process's life, as the
// module's own: a destructor at exit would wait for that thread forever).
ScriptedNetmon &module_objects(long clock_s, local_adapter &la, heartbeat_target &target)
{
    tpsv_test_clock::set(clock_s, 0);
    delete main_thread_timer_p; // the last test's
    main_thread_timer_p = new Timer(10);
    local_adapter_p = &la;
    la.is_opened.store(1);
    static ScriptedNetmon &netmon = *new ScriptedNetmon;
    netmon_thread_ptr = &netmon;
    heartbeat_target_p = &target;
    if (send_thread_p == nullptr)
        send_thread_p = new send_thread;
    return netmon;
}

// An echo reply as the raw socket hands it over: a 20-byte IP header from source, then
// type 0, our identifier and the sequence.
std::vector<unsigned char> echo_reply(uint32_t source, uint16_t seq)
{
    std::vector<unsigned char> p(20 + 8 + 40, 0);
    p[0] = 0x45;
    memcpy(&p[12], &source, 4);
    const uint16_t id = static_cast<uint16_t>(my_pid & 0xFFFF);
    memcpy(&p[24], &id, 2);
    memcpy(&p[26], &seq, 2);
    return p;
}

struct CountingCase {
    unsigned sensitivity;
    unsigned how_often_ms;
    bool echoes;               // HA_NIM_DISABLE_ECHOs not set
    bool replies;              // the neighbour's kernel answers every echo
    netmon_response_t answer;  // the worker's answer, arriving after the check that asked
    int later_at;              // from this miss on the answer is later_answer (0: never)
    netmon_response_t later_answer;
    int report_at;             // the miss whose check reports
    bool remote;               // the report: the remote adapter dead, else our own adapter
    uint32_t state;            // the state reported
    bool heartbeats_go_on;     // after the report
    const char *why;
};

TEST(HeartbeatCheck, MissesEchoesGraceAndTheWorkersAnswerDecideTheReport)
{
    Daemon &d = daemon_end();
    const uint32_t neighbour = inet_addr("127.0.0.2");
    const netmon_response_t U = NIM_NETMON_ADAPTER_UNKNOWN, UP = NIM_NETMON_ADAPTER_IS_UP,
                            DOWN = NIM_NETMON_ADAPTER_IS_DOWN, QUIET = NIM_NETMON_ADAPTER_NO_TRAFFIC;
    const CountingCase cases[] = {
        {4, 1000, true, false, UP, 0, U, 4, true, 3, false, "silent neighbour, our adapter up: the 4th miss"},
        {4, 1000, true, false, U, 0, U, 7, true, 3, true, "the worker never answers: only beyond 6 misses"},
        {4, 1000, true, true, UP, 0, U, 12, true, 3, false, "echo replies: grace triples the sensitivity (4 s < 40)"},
        {4, 1000, true, true, U, 0, U, 19, true, 3, true, "grace and no answer: beyond 18 misses"},
        {4, 10000, true, true, UP, 0, U, 6, true, 3, false, "grace at 40 s of detection time: x1.5"},
        {30, 2000, true, true, UP, 0, U, 30, true, 3, false, "grace at 60 s: the sensitivity stays"},
        {4, 1000, true, false, QUIET, 0, U, 4, false, 3, false, "no traffic on our adapter: our adapter reported"},
        {4, 1000, true, true, DOWN, 0, U, 4, false, 2, false, "replies but our interface down: no grace"},
        {4, 1000, true, true, UP, 6, DOWN, 6, false, 2, false, "our adapter goes down: the grace is cancelled"},
        {4, 1000, false, true, UP, 0, U, 4, true, 3, false, "echoes off: no grace whatever replies"},
        {1, 1000, true, false, UP, 0, U, 2, true, 3, false, "sensitivity 1: echoes and the question at the 1st"},
        {1, 1000, true, false, U, 0, U, 7, true, 3, true, "sensitivity 1, no answer: beyond 6"},
    };
    static local_adapter la;
    static heartbeat_target target;
    ScriptedNetmon &netmon = module_objects(2000000, la, target);
    nim_handlers_base &h = *la.get_handlers();
    for (const CountingCase &c : cases) {
        SCOPED_TRACE(c.why);
        d.drain();
        d.local.clear();
        d.remote.clear();
        netmon.asked = 0;
        netmon.arrive(U);
        remote_adapter r;
        r.ping_enabled = c.echoes;
        remote_adapter_p = &r;
        target.is_heartbeating = 1;
        nim_adap_addr_union_t to = nim_ipv4_record(sockaddr_in{AF_INET, 0, {neighbour}, {}});
        nim_hb_monitor_info_t info{{0x0a000001, 7}, c.how_often_ms, c.sensitivity};
        h.start_monitor(nim_msg_version_t{1, 1}, &to, &info);
        ASSERT_EQ(1, main_thread_timer_p->entries());
        const int E = c.sensitivity < 2 ? 1 : 2;
        int reported_at = 0;
        for (int miss = 1; miss <= 40 && reported_at == 0; ++miss) {
            tpsv_test_clock::advance_us(static_cast<int64_t>(c.how_often_ms) * 1000);
            timeval now;
            GET_TIME_OF_DAY(now);
            main_thread_timer_p->execute_events(Timer_add_time(now, {0, 1}));
            EXPECT_EQ(c.echoes && miss >= E && r.is_monitored, la.fd_raw.load() >= 0) << "raw socket at miss " << miss;
            if (miss == E) {
                EXPECT_EQ(1, netmon.asked) << "the worker is asked together with the first echo";
                netmon.arrive(c.answer);
            }
            if (c.later_at != 0 && miss + 1 == c.later_at)
                netmon.arrive(c.later_answer);
            if (c.replies && la.fd_raw.load() >= 0) {
                const std::vector<unsigned char> reply = echo_reply(neighbour, static_cast<uint16_t>(r.missed_hbs));
                r.handle_raw_packet(to, reply.data(), static_cast<int>(reply.size()));
            }
            d.drain();
            if (!d.local.empty() || !d.remote.empty())
                reported_at = miss;
        }
        EXPECT_EQ(c.report_at, reported_at);
        EXPECT_EQ(c.remote ? std::vector<uint32_t>{c.state} : std::vector<uint32_t>{}, d.remote);
        EXPECT_EQ(c.remote ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.state}, d.local);
        EXPECT_EQ(c.heartbeats_go_on, target.is_heartbeating != 0);
        // The watch is over: no check is left armed, and the probe's socket is closed.
        EXPECT_EQ(0, r.is_monitored);
        EXPECT_EQ(0, main_thread_timer_p->entries());
        EXPECT_LT(la.fd_raw.load(), 0);
        EXPECT_EQ(1, netmon.asked);
    }
    remote_adapter_p = nullptr;
    tpsv_test_clock::use_system();
}

TEST(HeartbeatCheck, AHeartbeatEndsTheProbeAndANewWatchArmsOneCheck)
{
    Daemon &d = daemon_end();
    static local_adapter la;
    static heartbeat_target target;
    ScriptedNetmon &netmon = module_objects(3000000, la, target);
    remote_adapter r;
    remote_adapter_p = &r;
    nim_handlers_base &h = *la.get_handlers();
    nim_adap_addr_union_t to = nim_ipv4_record(sockaddr_in{AF_INET, 0, {inet_addr("127.0.0.2")}, {}});
    nim_hb_monitor_info_t info{{1, 2}, 1000, 4};
    auto check = [] {
        tpsv_test_clock::advance_us(1000000);
        timeval now;
        GET_TIME_OF_DAY(now);
        main_thread_timer_p->execute_events(Timer_add_time(now, {0, 1}));
    };
    h.start_monitor(nim_msg_version_t{1, 1}, &to, &info);
    check();
    check();
    EXPECT_EQ(2, r.missed_hbs);
    EXPECT_GE(la.fd_raw.load(), 0) << "echoes run from the 2nd miss";
    r.got_hb = 1; // a heartbeat arrived (what handle_incoming_message does)
    check();
    EXPECT_EQ(0, r.missed_hbs);
    EXPECT_LT(la.fd_raw.load(), 0) << "the heartbeat's check closes the probe";
    // A second START MONITOR replaces the watch: still one check armed.
    h.start_monitor(nim_msg_version_t{1, 1}, &to, &info);
    EXPECT_EQ(1, main_thread_timer_p->entries());
    // STOP MONITOR: nothing armed, and the worker's periodic probing back.
    const int activated = netmon.activated;
    h.stop_monitor(nim_msg_version_t{1, 1}, &to);
    EXPECT_EQ(0, main_thread_timer_p->entries());
    EXPECT_EQ(activated + 1, netmon.activated);
    d.drain();
    remote_adapter_p = nullptr;
    tpsv_test_clock::use_system();
}

} // namespace
