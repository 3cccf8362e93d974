// The daemon's connection against rmpeer, the daemon's side of the protocol in Python:
// the invitation on dcm.<name> and rmsrv, the client identifier and the segment answer,
// the connection change on a dispatcher thread, the checks of a stream's framing, one
// connection at a time and root's only, the reset and the new invitation, and the
// writer's batches. The manager is this process, through the library's services.
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cu_locale.h>
#include <rm_api.h>

#include "cu_spin_testing.h"
#include "rm_syscall_count.h"
#include "rm_test_util.h"
#include "rm_wire.h"
#include "rmi_packet.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"

namespace {

const std::string kSoc = "/var/zt/IW/soc/mc";

// What the manager's methods saw.
struct Seen {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<pthread_t> dispatchers;
    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    }
    bool on_dispatcher()
    {
        std::lock_guard<std::mutex> g(m);
        for (pthread_t t : dispatchers)
            if (pthread_equal(t, pthread_self()))
                return true;
        return false;
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
} seen;

void on_conn(rm_object_handle_t, rm_conn_changed_t state)
{
    seen.add("conn " + std::to_string(state) + (seen.on_dispatcher() ? " dispatcher" : " elsewhere"));
}
void on_async(rm_object_handle_t, rm_async_error_level_t level, int id, cu_error_t *)
{
    char b[64];
    snprintf(b, sizeof b, "async %u %#x", level, id);
    seen.add(b);
}

std::string rmpeer_path() { return rmtest::source_dir() + "/diz/rmgrapi/tests/rmpeer/rmpeer"; }

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits (60 s at most) until the text holds `what` at least `times` times.
bool wait_for(const std::string &path, const std::string &what, int times = 1)
{
    for (int i = 0; i < 6000; ++i) {
        const std::string s = read_file(path);
        int n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        if (n >= times)
            return true;
        usleep(10000);
    }
    return false;
}

bool wait_events(const std::string &what, size_t times = 1)
{
    for (int i = 0; i < 6000; ++i) {
        size_t n = 0;
        for (const std::string &e : seen.all())
            n += e == what;
        if (n >= times)
            return true;
        usleep(10000);
    }
    return false;
}

class Session : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rmtest::node_setup();
        ASSERT_EQ(rmtest::write_test_cdb(rmtest::kCdb), 0);
        cu_assume_utf8_1();
    }

    // rmpeer daemon with the scenario's steps, then the library with two dispatchers.
    void start(const std::vector<std::string> &steps)
    {
        {
            std::lock_guard<std::mutex> g(seen.m);
            seen.events.clear();
        }
        scenario_ = "/tmp/rmpeer.scenario." + std::to_string(getpid());
        log_ = "/tmp/rmpeer.log." + std::to_string(getpid());
        unlink(log_.c_str());
        std::ofstream s(scenario_);
        for (const std::string &l : steps)
            s << l << "\n";
        s.close();
        peer_ = fork();
        if (peer_ == 0) {
            execlp("python3", "python3", rmpeer_path().c_str(), "daemon", "--cluster", "IW", "--name", "TestRM",
                   "--scenario", scenario_.c_str(), "--log", log_.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(wait_for(log_, "listening"));
        ASSERT_EQ(rm_get_default_RMCP_methods(&m_), 0);
        m_.ConnectionChanged = on_conn;
        m_.AsyncError = on_async;
        ASSERT_EQ(rm_init("TestRM", 1, &token_, &m_, &lib_), 0) << rmtest::thread_message();
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { EXPECT_EQ(m_.DispatchRequests(lib_, RM_DISPATCH_ASSIGN_THREAD), RM_ERR_QUIESCED); });
            std::lock_guard<std::mutex> g(seen.m);
            seen.dispatchers.push_back(threads_.back().native_handle());
        }
    }

    // The scenario's end, then the library's.
    std::string finish()
    {
        EXPECT_TRUE(wait_for(log_, "\ndone")) << read_file(log_);
        EXPECT_EQ(rm_quiesce(lib_), 0);
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
        seen.dispatchers.clear();
        int rc, tries = 0;
        while ((rc = rm_term(lib_)) == RM_ERR_NOT_QUIESCED && ++tries < 6000)
            usleep(10000);
        EXPECT_EQ(rc, 0);
        kill(peer_, SIGKILL);
        waitpid(peer_, nullptr, 0);
        peer_ = -1;
        return read_file(log_);
    }

    void TearDown() override
    {
        if (!threads_.empty()) {
            // A failed test: the library stopped all the same.
            rm_quiesce(lib_);
            for (std::thread &t : threads_)
                t.join();
            threads_.clear();
            seen.dispatchers.clear();
            for (int tries = 0; rm_term(lib_) == RM_ERR_NOT_QUIESCED && tries < 6000; ++tries)
                usleep(10000);
        }
        if (peer_ > 0) {
            kill(peer_, SIGKILL);
            waitpid(peer_, nullptr, 0);
        }
        unlink(scenario_.c_str());
        unlink(log_.c_str());
    }

    rm_RMCP_methods_t m_;
    int token_ = 0;
    rm_lib_token_t lib_ = nullptr;
    std::vector<std::thread> threads_;
    pid_t peer_ = -1;
    std::string scenario_, log_;
};

const std::string kClientId = "send stream([notification(0x1001, value=1)])";

TEST_F(Session, InvitationIdentificationAndReconnection)
{
    start({"connect", kClientId, "packets 1", "close", "connect", kClientId, "packets 1", "close"});
    ASSERT_TRUE(wait_events("conn 1 dispatcher", 2)) << "connected twice, on a dispatcher\n" << read_file(log_) << ::testing::PrintToString(seen.all());
    const std::string log = finish();
    const auto expect = rmtest::rmwire({"identification(rm_id=1, class_key=1)",
                                        "notification(0x2002, value=0xFFFFFFFF)"});
    const std::string ident = expect[0], shm = expect[1];
    ASSERT_EQ(ident.size(), 52u);
    auto hex = [](const std::string &b) {
        std::string h;
        char x[3];
        for (unsigned char c : b) {
            snprintf(x, sizeof x, "%02x", c);
            h += x;
        }
        return h;
    };
    // Both addresses; after the reset both again.
    const size_t dcm = log.find("ident dcm " + hex(ident) + "\n");
    const size_t srv = log.find("ident rmsrv " + hex(ident) + "\n");
    ASSERT_NE(dcm, std::string::npos) << log;
    ASSERT_NE(srv, std::string::npos) << log;
    EXPECT_NE(log.find("ident rmsrv " + hex(ident) + "\n", srv + 1), std::string::npos) << "invited again";
    // Each client identifier answered by the segment notification, one packet a stream.
    size_t n = 0;
    const std::string answer = "stream 1\npacket 1 0x2002 " + hex(shm) + "\n";
    for (size_t at = log.find(answer); at != std::string::npos; at = log.find(answer, at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << log;
    const auto ev = seen.all();
    const std::vector<std::string> want = {"conn 1 dispatcher", "conn 0 dispatcher", "conn 1 dispatcher", "conn 0 dispatcher"};
    EXPECT_EQ(ev, want);
}

TEST_F(Session, NoDaemonListening)
{
    // Nobody on either address: rm_init succeeds and waits.
    unlink((kSoc + "/rmsrv").c_str());
    unlink((kSoc + "/dcm.TestRM").c_str());
    int token = 0;
    rm_lib_token_t lib = nullptr;
    rm_RMCP_methods_t m;
    ASSERT_EQ(rm_get_default_RMCP_methods(&m), 0);
    m.AsyncError = on_async;
    {
        std::lock_guard<std::mutex> g(seen.m);
        seen.events.clear();
    }
    ASSERT_EQ(rm_init("TestRM", 1, &token, &m, &lib), 0) << rmtest::thread_message();
    EXPECT_EQ(access((kSoc + "/RMTestRM.0").c_str(), F_OK), 0) << "listening";
    usleep(200000);
    EXPECT_EQ(rm_quiesce(lib), 0);
    int rc, tries = 0;
    while ((rc = rm_term(lib)) == RM_ERR_NOT_QUIESCED && ++tries < 6000)
        usleep(10000);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(seen.all().empty()) << "no error reported";
}

// Streams the library refuses: the group fails (the connection stays) or, for a length
// that cannot be followed, the session ends; either way AsyncError hears 0x1000007.
TEST_F(Session, HostileStreamsAndWrongOrder)
{
    const std::string group = "command_group([command(0x4006)], [dict(type=2, class_id=1)])";
    start({
        "connect",
        "send stream([" + group + "])", // a command group before the client identifier
        "send stream([notification(0x1001, value=2)])", // client identifier 2
        kClientId, "packets 1",
        "send stream([head(1, 200, 0x1003) + bytes(24)])", // a packet past the stream's end
        "send bytes([40,0,0,0, 1,2,2,0, 1,0,0,0, 0,0,0,0, 200,0,0,0,0,0,0,0]) + bytes(16)", // offset outside
        "send bytes([24,0,0,0, 1,2,2,0, 0,0,0,128, 0,0,0,0, 24,0,0,0,0,0,0,0])", // 2^31 packets
        "send stream([command_group([command(0x4006)] * 3, [dict(type=2, class_id=1, command=3)])])",
        // the same after a good target: the work made for it goes, the message once
        "send stream([command_group([command(0x4006)] * 3, [dict(type=2, class_id=1), dict(type=2, class_id=1, command=3)])])",
        "send bytes([8,0,0,0, 1,2,2,0])", // a length below a stream header: the end
        "closed",
        "connect", kClientId, "packets 1", "close",
    });
    ASSERT_TRUE(wait_events("conn 1 dispatcher", 2)) << "the next connection is served";
    const std::string log = finish();
    const size_t closed = log.find("\nclosed\n");
    ASSERT_NE(closed, std::string::npos) << "the length 8 ended the session\n" << log;
    EXPECT_NE(log.find("\nconnected\n", closed), std::string::npos) << "and the next connection was served\n" << log;
    size_t internal = 0;
    for (const std::string &e : seen.all())
        internal += e == "async 1 0x1000007";
    EXPECT_EQ(internal, 8u) << ::testing::PrintToString(seen.all());
    EXPECT_EQ(rmi_work_items_in_use(), 0u) << "nothing left behind";
}

TEST_F(Session, OneConnectionAndOnlyRoots)
{
    start({"connect", kClientId, "packets 1", "second", "log probe", "sleep 0.1", "close"});
    ASSERT_TRUE(wait_for(log_, "second "));
    ASSERT_TRUE(wait_for(log_, "probe"));
    // A process of another user (group root may open the 0660 socket) is closed at once.
    const std::string cmd = "setpriv --reuid=65534 /usr/bin/python3 " + rmpeer_path() + " probe " + kSoc + "/RMTestRM.0 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line, "closed\n");
    const std::string log = finish();
    EXPECT_NE(log.find("second closed"), std::string::npos) << log;
}

// 1,100 one-buffer packets queued at once leave as two streams of 1,022 and 78.
TEST_F(Session, WriterBatches)
{
    start({"connect", kClientId, "packets 1101", "close"});
    ASSERT_TRUE(wait_for(log_, "packet 1 0x2002"));
    rmi_session &s = rmi_session_table[0];
    rmi_xmit_queue q{};
    pthread_mutex_lock(&s.mutex);
    for (int i = 0; i < 1100; ++i) {
        int code = 0;
        auto *e = static_cast<rmi_xmit_elem *>(mp_alloc_block(&s.xmit_pool, nullptr, &code));
        ASSERT_NE(e, nullptr);
        auto *h = static_cast<rm_notify_word *>(calloc(1, sizeof(rm_notify_word)));
        h->h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof *h), RM_NTF_SHM_ID, 0};
        h->value = static_cast<uint32_t>(i);
        e->hdr = h;
        e->hdr_len = sizeof *h;
        e->next = q.head;
        if (q.head != nullptr)
            q.head->prev = e;
        q.head = e;
        if (q.tail == nullptr)
            q.tail = e;
        q.count += 1;
    }
    s.xmit = q;
    pthread_cond_broadcast(&s.cond);
    pthread_mutex_unlock(&s.mutex);
    const std::string log = finish();
    EXPECT_NE(log.find("stream 1022\n"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("stream 78\n"), std::string::npos);
    EXPECT_LT(log.find("stream 1022\n"), log.find("stream 78\n"));
    // In the order queued: the first packet of the first batch carries 0.
    const size_t first = log.find("stream 1022\npacket 1 0x2002 ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.substr(first + strlen("stream 1022\npacket 1 0x2002 ") + 40, 8), "00000000");
}

// Packets queued from four threads at once, small ones and ones larger than the socket
// takes at a time: a packet with nothing ahead of it is written by its sender, the
// writer ends what the socket took only in part and writes what was queued meanwhile.
// Every packet arrives whole, each thread's in the order sent.
TEST_F(Session, SendersAndWriterKeepPacketsWholeAndInOrder)
{
    constexpr int kThreads = 4, kEach = 6;
    constexpr uint32_t kLarge = 256 * 1024, kSmall = 40;
    start({"connect", kClientId, "packets " + std::to_string(1 + kThreads * kEach), "close"});
    ASSERT_TRUE(wait_for(log_, "packet 1 0x2002"));
    rmi_session &s = rmi_session_table[0];
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&s, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint32_t data = i % 2 ? kLarge : kSmall;
                rmi_pkt pkt{};
                auto *h = static_cast<rm_notify_word *>(calloc(1, sizeof(rm_notify_word)));
                h->h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof *h + data), RM_NTF_SHM_ID, 0};
                h->value = 0xAB000000u | uint32_t(t) << 8 | uint32_t(i);
                pkt.fixed = reinterpret_cast<uint8_t *>(h);
                pkt.fixed_len = sizeof *h;
                pkt.data = static_cast<uint8_t *>(malloc(data));
                memset(pkt.data, 0x10 * t + i, data);
                pkt.data_used = data;
                int queued = 0;
                rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
                EXPECT_EQ(rmi_queue_pkt_to_session_for_write(&s, 0, &pkt, &queued, &ctx), 0);
                EXPECT_EQ(queued, 1);
                rmi_free_pkt_buffers(&pkt);
            }
        });
    for (std::thread &t : senders)
        t.join();
    const std::string log = finish();
    EXPECT_EQ(log.find("bad stream"), std::string::npos);
    EXPECT_EQ(log.find("timeout"), std::string::npos);
    // Each packet's value and bytes, by thread in the order of arrival.
    std::vector<std::vector<int>> got(kThreads);
    const std::string tag = "packet 1 0x2002 ";
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        const size_t from = at + tag.size(), end = log.find('\n', from);
        const std::string hex = log.substr(from, end - from);
        ASSERT_GE(hex.size(), 48u);
        uint32_t value = 0;
        for (int b = 3; b >= 0; --b)
            value = value << 8 | uint32_t(std::stoul(hex.substr(40 + 2 * b, 2), nullptr, 16));
        if (value >> 24 != 0xAB)
            continue; // the library's own
        const int t = int(value >> 8 & 0xFF), i = int(value & 0xFF);
        ASSERT_LT(t, kThreads);
        const uint32_t data = i % 2 ? kLarge : kSmall;
        ASSERT_EQ(hex.size(), 2 * (sizeof(rm_notify_word) + data)) << t << " " << i;
        char fill[8];
        snprintf(fill, sizeof fill, "%02x", 0x10 * t + i);
        std::string bytes;
        for (uint32_t k = 0; k < data; ++k)
            bytes += fill;
        EXPECT_TRUE(hex.compare(48, std::string::npos, bytes) == 0) << "the bytes of " << t << " " << i;
        got[t].push_back(i);
    }
    std::vector<int> want;
    for (int i = 0; i < kEach; ++i)
        want.push_back(i);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[t], want) << "thread " << t;
}

// The daemon taking each packet the manager wrote leaves the reader asleep: it waits for
// input in poll, which room to write does not end, where a reader asleep in its read was
// woken by every packet the daemon took (one more wake-up every query). In every build,
// the sanitizers' too: the reader is stopped by a shutdown of its socket, never
// cancelled out of its wait.
TEST_F(Session, ReaderSleepsWhileTheDaemonTakesPackets)
{
    constexpr int kPackets = 200;
    // The last packet, sent once the count is taken, lets the daemon's side close.
    start({"connect", kClientId, "packets " + std::to_string(1 + kPackets + 1), "close"});
    ASSERT_TRUE(wait_for(log_, "packet 1 0x2002"));
    cu_spin::on_two_processors(); // where nothing polls, each wake-up a context switch
    rmi_session &s = rmi_session_table[0];
    pthread_mutex_lock(&s.mutex);
    const int fd = s.fd;
    pthread_mutex_unlock(&s.mutex);
    // Unread by the daemon: the bytes still in the socket.
    auto unread = [fd] {
        int n = 0;
        return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
    };
    for (int i = 0; i < 6000 && unread() != 0; ++i)
        usleep(10000);
    ASSERT_EQ(unread(), 0);
    const long before = cu_spin::switches_but({gettid()}, false);
    long woken = 0;
    for (int i = 0; i <= kPackets; ++i) {
        if (i == kPackets) {
            woken = cu_spin::switches_but({gettid()}, false) - before;
            printf("the library's threads were woken %ld times for %d packets taken\n", woken, kPackets);
        }
        rmi_pkt pkt{};
        auto *h = static_cast<rm_notify_word *>(calloc(1, sizeof(rm_notify_word)));
        h->h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof *h), RM_NTF_SHM_ID, 0};
        h->value = static_cast<uint32_t>(i);
        pkt.fixed = reinterpret_cast<uint8_t *>(h);
        pkt.fixed_len = sizeof *h;
        int queued = 0;
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        ASSERT_EQ(rmi_queue_pkt_to_session_for_write(&s, 0, &pkt, &queued, &ctx), 0);
        ASSERT_EQ(queued, 1);
        rmi_free_pkt_buffers(&pkt);
        while (unread() > 0)
            usleep(100);
    }
    EXPECT_LT(woken, long(kPackets / 2)) << "the library's threads were woken " << woken << " times while the daemon took "
                                         << kPackets << " packets";
    const std::string log = finish();
    EXPECT_EQ(log.find("timeout"), std::string::npos) << log.substr(0, 2000);
}

// A short stream is read in one call: the length word and what follows it, where reading
// the length word first made two calls a stream (a query's command is one stream).
TEST_F(Session, AShortStreamIsOneRead)
{
    constexpr int kStreams = 200;
    std::vector<std::string> steps = {"connect", kClientId, "packets 2"};
    // The segment notification naming none: taken by the reader itself, no answer.
    for (int i = 0; i < kStreams; ++i)
        steps.push_back("send stream([notification(0x1002, value=0xFFFFFFFF)])");
    steps.push_back("send stream([notification(0x1001, value=2)])"); // refused: the end of the count
    steps.push_back("close");
    start(steps);
    ASSERT_TRUE(wait_for(log_, "packet 1 0x2002"));
    rmtest::SyscallCount reads("read");
    if (!reads.start())
        GTEST_SKIP() << "strace cannot attach here";
    // Any packet lets the daemon's side go on.
    rmi_pkt pkt{};
    auto *h = static_cast<rm_notify_word *>(calloc(1, sizeof(rm_notify_word)));
    h->h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof *h), RM_NTF_SHM_ID, 0};
    pkt.fixed = reinterpret_cast<uint8_t *>(h);
    pkt.fixed_len = sizeof *h;
    int queued = 0;
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
    ASSERT_EQ(rmi_queue_pkt_to_session_for_write(&rmi_session_table[0], 0, &pkt, &queued, &ctx), 0);
    rmi_free_pkt_buffers(&pkt);
    ASSERT_TRUE(wait_events("async 1 0x1000007")) << read_file(log_);
    const long calls = reads.stop();
    ASSERT_GE(calls, 0) << "no read line from strace";
    printf("%ld reads for %d streams\n", calls, kStreams + 1);
    EXPECT_LT(calls, long(kStreams * 3 / 2)) << calls << " reads for " << kStreams + 1 << " streams";
    finish();
}

} // namespace
