// The security thread inside the test's process, where the test mechanism's controls
// (unauth, endless, the client's name) reach the daemon's side as they reach the client's:
// a mechanism of two rounds answered round by round, a token the mechanism rejects, a
// mechanism that never completes (17 rounds), a client that gets no identity, LOCALHOST
// of a local client and of a TCP one, results for a connection that closed meanwhile or
// whose index a newer connection took, and the TCP socket's bind retried on the loop's
// timer while another process holds the port.
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <regex>
#include <thread>

#include <ztsec.h>

#include "resmond_inproc.h"
#include "resmond_log.h"
#include "resmond_sched.h"
#include "zt_log_listener.h"

using namespace rsmtest;

namespace {

int testmech(const char *key, int value)
{
    void *h = dlopen(TESTMECH_PATH, RTLD_NOW);
    auto f = reinterpret_cast<int (*)(const char *, int)>(dlsym(h, "testmech_control"));
    return f != nullptr ? f(key, value) : -1;
}

void testmech_name(const char *name)
{
    void *h = dlopen(TESTMECH_PATH, RTLD_NOW);
    auto f = reinterpret_cast<void (*)(const char *)>(dlsym(h, "testmech_set_name"));
    if (f != nullptr)
        f(name);
}

uint16_t diz_port()
{
    const servent *s = getservbyname("diz", "tcp");
    return s != nullptr ? static_cast<uint16_t>(s->s_port) : 0;
}

// The loop's timer for the bind retries: nothing runs until the test says so.
int no_timer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}

// The client's side of the security services on one connection.
struct ClientSecurity {
    sec_token_t svc = nullptr, ctx = nullptr;
    sec_buffer_desc methods = {0, nullptr}, out = {0, nullptr};
    ClientSecurity(int fd, bool tcp)
    {
        sec_status_desc st = {};
        EXPECT_EQ(sec_start(&st, 0, &svc), 0);
        zt_uint32_t n = 0;
        EXPECT_EQ(sec_get_auth_methods(&methods, &n), 0);
        EXPECT_EQ(sec_setup_socket(svc, fd, tcp ? SEC_F_INET_SOCKET : SEC_F_UNIX_SOCKET, tcp ? nullptr : "/tmp/", &ctx),
                  0);
    }
    ~ClientSecurity()
    {
        sec_status_desc st = {};
        sec_release_buffer(&out);
        sec_release_buffer(&methods);
        if (ctx != nullptr)
            sec_end_context(&st, ctx, nullptr);
        sec_end(&st, 0, svc);
    }
    // The first token: sec_start_sec_context's result.
    int first()
    {
        sec_status_desc st = {};
        sec_release_buffer(&out);
        return sec_start_sec_context(&st, svc, &methods, "ztdiz", "node1", 1, &ctx, &out);
    }
    int next(const std::vector<unsigned char> &reply)
    {
        sec_status_desc st = {};
        sec_buffer_desc in = {static_cast<zt_int32_t>(reply.size()), const_cast<unsigned char *>(reply.data())};
        sec_release_buffer(&out);
        return sec_complete_sec_context(&st, &in, &ctx, &out);
    }
    std::vector<unsigned char> token() const
    {
        const auto *p = static_cast<const unsigned char *>(out.value);
        return std::vector<unsigned char>(p, p + (out.length > 0 ? out.length : 0));
    }
};

// A client on a thread of its own while the test's thread turns the loop.
class Driven {
public:
    explicit Driven(std::function<void()> body)
        : thread_([this, body] {
              body();
              done_ = true;
          })
    {
    }
    ~Driven() { wait(); }
    bool done() const { return done_; }
    void wait()
    {
        turn_until([this] { return done_.load(); }, 60000);
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Start, negotiate: a connection in state 3.
bool to_state3(RawClient &c)
{
    if (!c.send(start_command(true), 16) || c.receive().flags != 5)
        return false;
    return c.send(negotiate_command(), 17) && c.receive().error == 0;
}

rsm_lccb *only_connection()
{
    rsm_lccb *found = nullptr;
    for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i)
        if (auto *c = rsm_lccb_by_index(i))
            found = c;
    return found;
}

// The descriptor the loop watches with handler.
int soc_fd_of(rsm_fd_handler handler)
{
    for (int fd = 0; fd < RSM_FD_LIMIT; ++fd)
        if (FD_ISSET(fd, &read_select_mask) && soc_call_tbl[fd].handler == handler)
            return fd;
    return -1;
}

std::string identity_of(const rsm_lccb *c) { return c != nullptr && c->identity != nullptr ? c->identity->area : ""; }

class Security : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        node_files("1 testmech 9 " TESTMECH_PATH " i\n");
        rsm_setitimer = no_timer;
        start_client_area("sec=2,cci=1");
        daemon_port_number = diz_port();
        resmond_flags |= RSM_REMOTE_CLIENTS;
        cci_make_Internet_server(0);
        ASSERT_GE(daemon_server_socket, 0);
        ASSERT_TRUE(turn_until([] { return daemon_cntrs[CNT_SEC_DEQ_RESPONSE] >= 1; })) << "security enabled";
    }
    void TearDown() override
    {
        testmech("endless", 0);
        testmech("unauth", 0);
        testmech_name("alice@testhost");
        EXPECT_TRUE(turn_until([] { return only_connection() == nullptr; })) << "every connection closed";
    }
};

TEST_F(Security, TwoRoundsAnsweredRoundByRound)
{
    rsm_lccb *seen = nullptr;
    uint16_t state_after_first = 0;
    Answer first, second, info;
    std::atomic<bool> first_in{false}, checked{false};
    Driven client([&] {
        RawClient c;
        ClientSecurity sec(c.fd(), false);
        ASSERT_TRUE(to_state3(c));
        ASSERT_EQ(sec.first(), 1);
        c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
        first = c.receive();
        first_in = true;
        while (!checked)
            usleep(1000);
        ASSERT_EQ(sec.next(first.data), 0) << "the mechanism's last token goes in one more round";
        c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
        second = c.receive();
        c.send(info_command(), 17);
        info = c.receive();
    });
    ASSERT_TRUE(turn_until([&] { return first_in.load(); }));
    seen = only_connection();
    ASSERT_NE(seen, nullptr);
    state_after_first = seen->state;
    checked = true;
    client.wait();
    // The services' token ("TS1" inside its context data block), not final (the state
    // stays), no error; like every session answer, the command's last response.
    EXPECT_EQ(first.error, 0u);
    EXPECT_EQ(first.flags, 1u);
    EXPECT_NE(std::string(first.data.begin(), first.data.end()).find("TS1"), std::string::npos);
    EXPECT_EQ(state_after_first, 4) << "the state stays";
    EXPECT_EQ(second.flags, 1u);
    EXPECT_EQ(second.error, 0u);
    EXPECT_EQ(info.code, 46u);
    EXPECT_EQ(info.error, 0u);
}

TEST_F(Security, RejectedTokensAndEndlessMechanisms)
{
    // A first token the mechanism cannot take (a name longer than its room).
    testmech_name(std::string(600, 'n').c_str());
    Answer refused;
    bool closed = false;
    {
        Driven client([&] {
            RawClient c;
            ClientSecurity sec(c.fd(), false);
            ASSERT_TRUE(to_state3(c));
            ASSERT_EQ(sec.first(), 1);
            c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
            refused = c.receive();
            closed = c.receive().closed;
        });
    }
    EXPECT_EQ(refused.error, RSM_ERR_NOT_AUTHENTICATED);
    EXPECT_TRUE(closed) << "closed after the answer";

    // Both sides asking for more for ever: 16 rounds answered, the 17th refused.
    testmech_name("alice@testhost");
    testmech("endless", 1);
    std::vector<Answer> rounds;
    Driven client([&] {
        RawClient c;
        ClientSecurity sec(c.fd(), false);
        ASSERT_TRUE(to_state3(c));
        ASSERT_EQ(sec.first(), 1);
        for (int i = 0; i < 18; ++i) {
            c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
            rounds.push_back(c.receive());
            if (rounds.back().closed || rounds.back().error != 0)
                break;
            sec.next(rounds.back().data);
        }
        rounds.push_back(c.receive());
    });
    client.wait();
    ASSERT_EQ(rounds.size(), 18u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rounds[i].error, 0u) << "round " << i + 1 << " needs another";
    EXPECT_EQ(rounds[16].error, RSM_ERR_NOT_AUTHENTICATED) << "the 17th";
    EXPECT_TRUE(rounds[17].closed);
}

TEST_F(Security, AClientWithoutAnIdentityIsUnauthent)
{
    testmech("unauth", 1); // the client's mechanism starts no context: a block of mechanism 0
    std::atomic<bool> authenticated{false}, checked{false};
    Answer a;
    Driven client([&] {
        RawClient c;
        ClientSecurity sec(c.fd(), false);
        ASSERT_TRUE(to_state3(c));
        ASSERT_EQ(sec.first(), SEC_S_UNAUTHENTICATED);
        c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
        a = c.receive();
        authenticated = true;
        while (!checked)
            usleep(1000);
    });
    ASSERT_TRUE(turn_until([&] { return authenticated.load(); }));
    EXPECT_EQ(a.error, 0u);
    EXPECT_EQ(a.flags, 1u);
    EXPECT_EQ(identity_of(only_connection()), std::string(unauthent_id));
    EXPECT_EQ(only_connection()->state, 5);
    checked = true;
}

TEST_F(Security, LocalhostBecomesTheNodeIdForLocalClientsOnly)
{
    testmech_name("root@LOCALHOST");
    for (const bool tcp : {false, true}) {
        std::atomic<bool> authenticated{false}, checked{false};
        Driven client([&] {
            RawClient c(tcp ? diz_port() : 0);
            ClientSecurity sec(c.fd(), tcp);
            ASSERT_TRUE(to_state3(c));
            ASSERT_EQ(sec.first(), 1);
            c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
            Answer one = c.receive();
            ASSERT_EQ(sec.next(one.data), 0);
            c.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
            EXPECT_EQ(c.receive().error, 0u);
            authenticated = true;
            while (!checked)
                usleep(1000);
        });
        ASSERT_TRUE(turn_until([&] { return authenticated.load(); }));
        const rsm_lccb *c = only_connection();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(identity_of(c), tcp ? "root@LOCALHOST" : "root@0x0123456789abcdef") << tcp;
        EXPECT_EQ(c->identity->host_offset, 5u);
        EXPECT_EQ(std::string(c->identity->area + c->identity->mapped_offset), "root") << "the mapped identity";
        EXPECT_EQ(c->identity->size % 8, 0u);
        checked = true;
        client.wait();
    }
    // What the "sec" trace says at level 2.
    const std::string trace = rsmtest::output_of("/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/trace");
    EXPECT_NE(trace.find("identity \"root@0x0123456789abcdef\" mapped \"root\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("identity \"root@LOCALHOST\" mapped \"root\""), std::string::npos);
}

TEST_F(Security, ResultsForClosedOrReusedConnectionsAnswerNobody)
{
    for (const bool reused : {false, true}) {
        const uint32_t missed = daemon_cntrs[CNT_SEC_MISSED];
        std::atomic<bool> sent{false}, second_connected{false}, go{false};
        bool second_silent = false, first_closed = false;
        Driven client([&] {
            RawClient a;
            ClientSecurity sec(a.fd(), false);
            ASSERT_TRUE(to_state3(a));
            ASSERT_EQ(sec.first(), 1);
            a.send(piece_command(2, sec.token().data(), sec.token().size()), 17);
            sent = true;
            while (!go)
                usleep(1000);
            first_closed = a.receive().closed;
            if (reused) {
                RawClient b;
                second_connected = true;
                second_silent = b.silent(300);
            }
        });
        // The step is with the security thread: the daemon closes the connection meanwhile.
        ASSERT_TRUE(turn_until([] {
            const rsm_lccb *c = only_connection();
            return c != nullptr && (c->flags & LCCB_SEC_PENDING);
        }));
        rsm_lccb *first = only_connection();
        const uint16_t lcid = first->lcid;
        close_client_conn(first);
        go = true;
        if (reused) {
            // The next connection takes the same index before the result is read.
            while (!second_connected)
                usleep(1000);
            cci_accept_Unix_conn(static_cast<uint32_t>(soc_fd_of(cci_accept_Unix_conn)));
            ASSERT_NE(rsm_lccb_by_index(lcid), nullptr);
        }
        ASSERT_TRUE(turn_until([&] { return daemon_cntrs[CNT_SEC_MISSED] == missed + 1; })) << reused;
        client.wait();
        EXPECT_TRUE(first_closed);
        if (reused) {
            EXPECT_TRUE(second_silent) << "the newer connection is not answered";
        }
    }
}

// The "diz" port is no privileged one: a user may hold it while the daemon is down. The
// listener names the port and its holder, and tries again, 1, 2, 4, 8, 16 then 30 s
// apart, until the port is free; remote clients stay wanted meanwhile.
TEST_F(Security, APortInUseIsNamedAndTriedUntilItIsFree)
{
    cci_rm_Internet_server();
    log_reset_repeats();
    while (work_queue != nullptr) // the handshake sweep of the cases before
        sched_process_work_queue();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = diz_port();
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    resmond_flags |= RSM_REMOTE_CLIENTS;
    testing::internal::CaptureStderr();
    cci_make_Internet_server(0);
    std::vector<double> delays;
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_NE(work_queue, nullptr) << "a retry after attempt " << attempt + 1;
        delays.push_back(work_queue->delay);
        EXPECT_GE(daemon_server_socket, 0);
        EXPECT_TRUE(resmond_flags & RSM_REMOTE_CLIENTS);
        sched_process_work_queue();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
    const std::string line = "2610-202 The system call bind returned the error (98) Address already in use: TCP port " +
                             std::to_string(ntohs(diz_port())) + " of diz, held by uid 0 (pid " +
                             std::to_string(getpid()) + " (";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find("2610-202", said.find(line) + 1), std::string::npos) << "its repeats wait a minute: " << said;
    // Free again: the next try takes it.
    close(holder);
    ASSERT_NE(work_queue, nullptr);
    sched_process_work_queue();
    EXPECT_EQ(work_queue, nullptr);
    EXPECT_GE(daemon_server_socket, 0);
    EXPECT_EQ(soc_call_tbl[daemon_server_socket].handler, cci_accept_Internet_conn);
    RawClient remote(diz_port());
    EXPECT_TRUE(remote.connected());

    // Closed by request 260 while a retry waits: the retry leaves request 259's socket be.
    cci_rm_Internet_server();
    const int again = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(again, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(bind(again, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(again, 1), 0);
    resmond_flags |= RSM_REMOTE_CLIENTS;
    testing::internal::CaptureStderr();
    cci_make_Internet_server(0);
    cci_rm_Internet_server();
    close(again);
    resmond_flags |= RSM_REMOTE_CLIENTS;
    cci_make_Internet_server(0);
    const int listening = daemon_server_socket;
    ASSERT_GE(listening, 0);
    while (work_queue != nullptr)
        sched_process_work_queue();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(daemon_server_socket, listening);
    EXPECT_TRUE(resmond_flags & RSM_REMOTE_CLIENTS);
    cci_rm_Internet_server();
}

} // namespace
