// The hand-offs between a session's callers and its two threads, on the test session
// with its real reader and writer over a socket pair and a peer thread on the other end:
// callers that write their command themselves when nothing is queued ahead, a socket
// that takes only part of a message (the writer sends the rest), callers that wait for
// their answer, polling first and then blocking. The peer reads the stream with its own
// framing and answers each group. The reader, which polls its socket before it blocks
// on it, takes an answer, a lost connection or a reset the same whether it comes during
// its poll or once it sleeps.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cu_spin_testing.h"
#include "cu_spin_wait.h"
#include "mc_test_session.h"

using namespace mctest;

namespace {

zt_uint32_t word(const Bytes &b, size_t at)
{
    zt_uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
void put(Bytes &b, size_t at, zt_uint32_t v) { memcpy(b.data() + at, &v, 4); }

// The byte a command of caller `who`, number `seq`, carries at position i of its tail.
zt_uint8_t pattern(zt_uint32_t who, zt_uint32_t seq, size_t i) { return zt_uint8_t(who * 31 + seq * 7 + i); }
std::string tail_of(zt_uint32_t who, zt_uint32_t seq, size_t n)
{
    std::string t(n, '\0');
    for (size_t i = 0; i < n; ++i)
        t[i] = char(pattern(who, seq, i));
    return t;
}

// The peer: reads whole command-group messages, checks each against what its caller put
// in it (message ids one after another from 0, one command, its tail's bytes, each
// caller's numbers rising), and answers each with a group of one last response. It
// starts reading only after `hold`, so that the first messages fill the socket.
struct Peer {
    Peer(int f, std::chrono::milliseconds h) : fd(f), hold(h) {}
    int fd;
    std::chrono::milliseconds hold;
    std::atomic<int> messages{0};
    std::string fault;
    std::thread t;

    void run()
    {
        std::this_thread::sleep_for(hold);
        Bytes in;
        zt_uint32_t next_id = 0;
        std::map<zt_uint32_t, zt_uint32_t> next_seq;
        char buf[65536];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= 32 && in.size() >= word(in, 0)) {
                const zt_uint32_t total = word(in, 0), hsize = word(in, 20);
                if (!check(in, total, hsize, &next_id, &next_seq)) {
                    shutdown(fd, SHUT_RDWR); // the callers hear of it at once
                    return;
                }
                // Counted before the answer goes: its caller may read the count as soon
                // as the answer is in.
                ++messages;
                answer(in, hsize);
                in.erase(in.begin(), in.begin() + total);
            }
        }
    }

    // The next whole message of the stream into *msg (what came after it stays in `in`):
    // false at the connection's end.
    bool next_message(Bytes &in, Bytes *msg)
    {
        char buf[4096];
        while (in.size() < 32 || in.size() < word(in, 0)) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            in.insert(in.end(), buf, buf + n);
        }
        msg->assign(in.begin(), in.begin() + word(in, 0));
        in.erase(in.begin(), in.begin() + word(in, 0));
        return true;
    }

    bool check(const Bytes &m, zt_uint32_t total, zt_uint32_t hsize, zt_uint32_t *next_id,
               std::map<zt_uint32_t, zt_uint32_t> *next_seq)
    {
        auto fail = [&](const std::string &why) {
            fault = why + " (message " + std::to_string(*next_id) + ")";
            return false;
        };
        if (word(m, 8) != IMC_DIZCP_MAGIC || word(m, 24) != 1 || hsize < 32 || word(m, 28) != hsize ||
            total < hsize + 40 || word(m, hsize) != total - hsize)
            return fail("broken framing");
        if (word(m, 16) != *next_id)
            return fail("message id " + std::to_string(word(m, 16)) + " out of order");
        ++*next_id;
        const zt_uint32_t who = word(m, hsize + 32), seq = word(m, hsize + 36);
        if ((*next_seq)[who] != seq)
            return fail("caller " + std::to_string(who) + " sent number " + std::to_string(seq) + " out of turn");
        ++(*next_seq)[who];
        const size_t tail = hsize + 40, end = total;
        for (size_t i = tail; i < end; ++i)
            if (m[i] != pattern(who, seq, i - tail) && !(i >= end - 8 && m[i] == 0))
                return fail("a command's bytes changed at " + std::to_string(i - tail));
        return true;
    }

    void answer(const Bytes &m, zt_uint32_t hsize, bool last = true)
    {
        Bytes g(32 + 56, 0);
        put(g, 0, zt_uint32_t(g.size()));
        g[4] = m[4];
        g[5] = m[5];
        g[6] = 1;
        put(g, 8, IMC_DIZCP_MAGIC);
        const zt_uint16_t kind = IMC_DIZCP_RESPONSES;
        memcpy(g.data() + 12, &kind, 2);
        put(g, 16, word(m, 16));
        put(g, 20, 32);
        put(g, 24, 1);
        put(g, 28, 32);
        put(g, 32, 56);
        put(g, 36, word(m, hsize + 4));
        put(g, 40, word(m, hsize + 8));
        put(g, 44, last ? 1 : 0); // the command's last
        put(g, 48, 0xFFFFFFFF);
        put(g, 52, 0xFFFFFFFF);
        for (size_t at = 0; at < g.size();) {
            const ssize_t n = send(fd, g.data() + at, g.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }
};

// The test session with its reader and writer on one end of a socket pair.
struct ThreadedSession : TestSession {
    int peer_fd = -1;
    ThreadedSession()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        peer_fd = sv[1];
        pthread_mutex_lock(&s->ses_mutex);
        s->ses_socket = sv[0];
        EXPECT_EQ(imc_session_create_rdwr_threads(s), 0);
        pthread_mutex_unlock(&s->ses_mutex);
    }
    // The session ended as mc_end_session_1 ends it: the threads stopped and joined.
    void end()
    {
        pthread_mutex_lock(&s->ses_mutex);
        s->ses_flags |= IMC_SES_ENDED;
        imc_session_cancel_wait_rdwr_threads(s);
        pthread_t ids[2];
        int n = 0;
        imc_session_identify_rdwr_threads(s, 2, ids, &n);
        pthread_mutex_unlock(&s->ses_mutex);
        imc_session_join_rdwr_threads(ids, n);
        if (peer_fd >= 0)
            close(peer_fd);
    }
};

// Six callers, each its commands one after another and waiting for each answer, some
// of them larger than the socket holds: the bytes reach the peer whole and in message
// order whoever wrote them, and every caller gets every answer.
TEST(Handoff, SendersAndWriterKeepTheOrder)
{
    ThreadedSession ts;
    Peer peer(ts.peer_fd, std::chrono::milliseconds(200));
    peer.t = std::thread([&] { peer.run(); });
    constexpr zt_uint32_t kCallers = 6, kEach = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (zt_uint32_t who = 0; who < kCallers; ++who)
        callers.emplace_back([&, who] {
            for (zt_uint32_t seq = 0; seq < kEach; ++seq) {
                // Mostly small; every fifth 60000 bytes, several of which fill the socket.
                const std::string tail = tail_of(who, seq, seq % 5 == 0 ? 60000 : 8 + seq % 13);
                void *array = nullptr;
                zt_uint32_t count = 0;
                const imc_rsp_delivery_t d = array_delivery(&array, &count);
                const int rc = imc_run_client_cmd(ts.hndl, test_command({who, seq}, tail), &d, nullptr);
                if (rc != 0 || count != 1)
                    ++failed;
                if (array != nullptr)
                    imc_free_internal_response(array);
            }
        });
    for (std::thread &c : callers)
        c.join();
    EXPECT_EQ(failed.load(), 0) << "calls without their one answer";
    EXPECT_EQ(peer.messages.load(), int(kCallers * kEach));
    ts.end();
    peer.t.join();
    EXPECT_EQ(peer.fault, "");
}

// An answer that comes long after the poll is over still reaches the blocked waiter.
TEST(Handoff, LateAnswerWakesTheBlockedWaiter)
{
    ThreadedSession ts;
    Peer peer(ts.peer_fd, std::chrono::milliseconds(300));
    peer.t = std::thread([&] { peer.run(); });
    void *array = nullptr;
    zt_uint32_t count = 0;
    const imc_rsp_delivery_t d = array_delivery(&array, &count);
    EXPECT_EQ(imc_run_client_cmd(ts.hndl, test_command({0, 0}, tail_of(0, 0, 8)), &d, nullptr),
              0);
    EXPECT_EQ(count, 1u);
    if (array != nullptr)
        imc_free_internal_response(array);
    ts.end();
    peer.t.join();
}

// One command's answer, or the connection's end, as the peer gives it: at once (while
// the reader polls, when the machine lets it) or once the reader sleeps; whole, or in two
// writes of which the second comes once it sleeps; or closed, after reading the command
// (a lost connection) or without reading it (a reset: what was sent is unread).
TEST(Handoff, ReaderTakesWhatComesWhileItPollsAsOnceItSleeps)
{
    enum Does { kAnswer, kSplit, kClose, kReset };
    struct Case {
        const char *what;
        Does does;
        bool asleep;
    };
    const Case cases[] = {
        {"answer at once", kAnswer, false}, {"answer once asleep", kAnswer, true},
        {"answer split, its end once asleep", kSplit, true}, {"close at once", kClose, false},
        {"close once asleep", kClose, true}, {"reset at once", kReset, false},
        {"reset once asleep", kReset, true},
    };
    int lost_rc[2][2] = {}; // by kClose/kReset, then asleep
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ThreadedSession ts;
        Peer peer(ts.peer_fd, std::chrono::milliseconds(0));
        std::thread t([&] {
            const int fd = ts.peer_fd;
            if (c.does == kReset) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, -1);
                if (c.asleep)
                    cu_spin::until_others_asleep();
                close(fd);
                return;
            }
            Bytes in;
            char buf[4096];
            while (in.size() < 32 || in.size() < word(in, 0)) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                in.insert(in.end(), buf, buf + n);
            }
            if (c.asleep)
                cu_spin::until_others_asleep();
            if (c.does == kClose) {
                close(fd);
                return;
            }
            if (c.does == kSplit) {
                // The reader's poll wakes for the first bytes; it then reads the rest
                // (the header's end, the response) after blocking.
                int sv[2];
                socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
                peer.fd = sv[0];
                peer.answer(in, word(in, 20));
                close(sv[0]);
                Bytes g(200);
                const ssize_t n = read(sv[1], g.data(), g.size());
                close(sv[1]);
                ASSERT_GT(n, 20);
                ASSERT_EQ(send(fd, g.data(), 20, MSG_NOSIGNAL), 20);
                cu_spin::until_others_asleep();
                ASSERT_EQ(send(fd, g.data() + 20, size_t(n) - 20, MSG_NOSIGNAL), n - 20);
                return;
            }
            peer.answer(in, word(in, 20));
        });
        void *array = nullptr;
        zt_uint32_t count = 0;
        const imc_rsp_delivery_t d = array_delivery(&array, &count);
        const int rc = imc_run_client_cmd(ts.hndl, test_command({0, 0}, tail_of(0, 0, 8)), &d, nullptr);
        if (array != nullptr)
            imc_free_internal_response(array);
        t.join();
        if (c.does == kAnswer || c.does == kSplit) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(count, 1u);
            ts.end();
        } else {
            EXPECT_NE(rc, 0) << "the connection is lost";
            lost_rc[c.does == kReset][c.asleep] = rc;
            ts.peer_fd = -1; // closed by the peer
            ts.end();
        }
    }
    EXPECT_EQ(lost_rc[0][0], lost_rc[0][1]) << "a close while polling is lost as one while blocked";
    EXPECT_EQ(lost_rc[1][0], lost_rc[1][1]) << "a reset while polling is lost as one while blocked";
}

// Caller 0's command number `seq`, waited for: true when its one answer came.
bool query_once(ThreadedSession &ts, zt_uint32_t seq)
{
    void *array = nullptr;
    zt_uint32_t count = 0;
    const imc_rsp_delivery_t d = array_delivery(&array, &count);
    const int rc = imc_run_client_cmd(ts.hndl, test_command({0, seq}, tail_of(0, seq, 8)), &d, nullptr);
    if (array != nullptr)
        imc_free_internal_response(array);
    return rc == 0 && count == 1;
}

// Runs `body` in a thread of its own and waits for it; a body that is still running
// after `bound` is a caller that nobody wakes: the test fails, and the process ends
// (the thread cannot be joined).
void or_hang(const char *what, std::chrono::seconds bound, const std::function<void()> &body)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        body();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, bound, [&] { return done; })) {
        ADD_FAILURE() << what;
        fflush(stdout);
        std::_Exit(1);
    }
    g.unlock();
    t.join();
}

// This thread's context switches in which it blocked.
long own_blocks()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// One caller's commands one after another on two processors, where nothing polls: the
// times the session's threads and the caller blocked for `answers` answers. The peer
// takes each command only once every thread here sleeps, and answers once they sleep
// again.
struct Blocks {
    long session, caller;
};
Blocks one_caller_blocks(zt_uint32_t answers)
{
    constexpr zt_uint32_t kWarm = 20;
    ThreadedSession ts;
    Peer peer(ts.peer_fd, std::chrono::milliseconds(0));
    std::atomic<pid_t> peer_tid{0};
    peer.t = std::thread([&] {
        peer_tid = gettid();
        Bytes in;
        char buf[4096];
        for (zt_uint32_t n = 0; n < kWarm + answers; ++n) {
            pollfd p{peer.fd, POLLIN, 0};
            poll(&p, 1, -1);
            cu_spin::until_others_asleep();
            while (in.size() < 32 || in.size() < word(in, 0)) {
                const ssize_t got = read(peer.fd, buf, sizeof buf);
                if (got <= 0)
                    return;
                in.insert(in.end(), buf, buf + got);
            }
            cu_spin::until_others_asleep(); // as a daemon's answer comes later
            peer.answer(in, word(in, 20));
            in.erase(in.begin(), in.begin() + word(in, 0));
        }
    });
    while (peer_tid.load() == 0)
        std::this_thread::yield();
    const cpu_set_t all = cu_spin::on_two_processors();
    auto call = [&](zt_uint32_t seq) { return query_once(ts, seq); };
    Blocks b{-1, -1};
    for (zt_uint32_t seq = 0; seq < kWarm; ++seq)
        if (!call(seq)) {
            ADD_FAILURE() << "call " << seq;
            return b;
        }
    const std::vector<pid_t> skip = {gettid(), peer_tid.load()};
    const long before = cu_spin::switches_but(skip, false), mine = own_blocks();
    for (zt_uint32_t seq = kWarm; seq < kWarm + answers; ++seq)
        if (!call(seq)) {
            ADD_FAILURE() << "call " << seq;
            return b;
        }
    b = {cu_spin::switches_but(skip, false) - before, own_blocks() - mine};
    cu_spin::all_threads_on(all);
    peer.t.join();
    ts.end();
    return b;
}

// The reader wakes at most once an answer: a reader asleep in its read would be woken by
// the peer's taking of each command too (room to write again), and block twice.
TEST(Handoff, ReaderWakesOnceAnAnswer)
{
    constexpr zt_uint32_t kAnswers = 300;
    const Blocks b = one_caller_blocks(kAnswers);
    EXPECT_GE(b.session, 0);
    EXPECT_LT(b.session, long(kAnswers * 3 / 2)) << "the session's threads blocked " << b.session << " times for "
                                                 << kAnswers << " answers";
}

// With nobody else reading, the caller reads its own answer: a query wakes the caller
// once and no thread of the session (a reader handing each answer on wakes once an
// answer, and the caller too). Under valgrind, which runs one thread at a time and
// holds a thread off for long, the reader takes a free role back now and then: the run
// is for helgrind there, not counted.
TEST(Handoff, CallerReadsItsOwnAnswer)
{
    constexpr zt_uint32_t kAnswers = 300;
    const Blocks b = one_caller_blocks(kAnswers);
    EXPECT_GE(b.session, 0);
    if (CU_ON_VALGRIND())
        return;
    EXPECT_LT(b.session, long(kAnswers / 4)) << "the session's threads blocked " << b.session << " times for "
                                             << kAnswers << " answers";
    EXPECT_LT(b.caller, long(kAnswers * 3 / 2)) << "the caller blocked " << b.caller << " times for " << kAnswers
                                                << " answers";
}

// A blocking call whose answers go to a callback, its command answered twice. The
// caller takes the first answer and runs its callback; meanwhile a dispatcher is
// assigned to the session and the second, last answer comes: the reader thread queues
// it for the caller and for dispatch, and the dispatcher, the only one free, takes it
// and runs the callback. The caller, back from its own, finds its queue empty and reads
// for its answer (nobody else reads); then the dispatcher's callback returns and the
// group's end is queued for the caller. The caller is woken in its wait for input:
// else it waits there for ever, since nothing more comes on the socket.
struct TwoAnswers {
    pid_t caller = 0;
    std::atomic<bool> second{false}; // the peer may send the last answer
    std::atomic<int> in_caller{0}, in_dispatcher{0};
    std::function<void()> assign; // starts the dispatcher
};
int two_answers_trampoline(cu_iconv_t, mc_sess_hndl_t, imc_clnt_rsp_t *block, void *cb, void *)
{
    auto *t = static_cast<TwoAnswers *>(cb);
    imc_free_clnt_rsp(block);
    if (gettid() != t->caller) {
        ++t->in_dispatcher;
        cu_spin::until_others_asleep(); // the caller in its wait, whichever it is
        return 0;
    }
    ++t->in_caller;
    t->assign();
    t->second = true;
    while (t->in_dispatcher.load() == 0) // asleep meanwhile, as the peer waits for that
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(Handoff, AnswerTakenByTheDispatcherWakesTheReadingCaller)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ThreadedSession ts;
        Peer peer(ts.peer_fd, std::chrono::milliseconds(0));
        TwoAnswers t;
        peer.t = std::thread([&] {
            Bytes in, m;
            if (!peer.next_message(in, &m))
                return;
            peer.answer(m, word(m, 20), false);
            while (!t.second.load())
                std::this_thread::yield();
            cu_spin::until_others_asleep(); // the dispatcher blocked for work
            peer.answer(m, word(m, 20));
        });
        int dispatch_rc = -1;
        std::thread dispatcher;
        t.assign = [&] {
            dispatcher = std::thread([&] { dispatch_rc = mc_dispatch_1(ts.hndl, MC_DISPATCH_OPTS_ASSIGN); });
        };
        imc_rsp_delivery_t d{};
        d.rd_kind = IMC_DELIVER_CALLBACK;
        d.rd_trampoline = two_answers_trampoline;
        d.rd_record_size = TEST_RECORD_SIZE;
        d.rd_arg2 = &t;
        int rc = -1;
        or_hang("the caller whose last answer the dispatcher took was never woken", std::chrono::seconds(30), [&] {
            t.caller = gettid();
            rc = imc_run_client_cmd(ts.hndl, test_command({0, 0}, tail_of(0, 0, 8)), &d, nullptr);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(t.in_caller.load(), 1);
        EXPECT_EQ(t.in_dispatcher.load(), 1);
        ts.end();
        dispatcher.join();
        peer.t.join();
        EXPECT_NE(dispatch_rc, 0) << "the dispatcher leaves when the session ends";
    }
}

// Two callers' answers in one write, in either order: the first reading takes both (a
// group's header is read with what follows it); whoever holds the reading role when its
// own answer is parsed leaves the rest in the read-ahead buffer, and the next holder (the
// other caller, or the reader thread it is handed to) parses it before it waits on the
// socket, where nothing more comes.
TEST(Handoff, TwoAnswersInOneReadReachBothCallers)
{
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "the second caller's answer first" : "in the order sent");
        ThreadedSession ts;
        Peer peer(ts.peer_fd, std::chrono::milliseconds(0));
        constexpr zt_uint32_t kRounds = 30;
        peer.t = std::thread([&] {
            Bytes in;
            for (zt_uint32_t r = 0; r < kRounds; ++r) {
                std::vector<Bytes> two(2);
                if (!peer.next_message(in, &two[0]) || !peer.next_message(in, &two[1]))
                    return;
                if (reversed)
                    std::swap(two[0], two[1]);
                // Both answers through a socket pair of our own, then in one send.
                int sv[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
                const int fd = peer.fd;
                peer.fd = sv[0];
                for (const Bytes &m : two)
                    peer.answer(m, word(m, 20));
                peer.fd = fd;
                close(sv[0]);
                Bytes both(4096);
                size_t n = 0;
                for (ssize_t got; (got = read(sv[1], both.data() + n, both.size() - n)) > 0;)
                    n += size_t(got);
                close(sv[1]);
                cu_spin::until_others_asleep(); // both callers blocked, one of them reading
                ASSERT_EQ(send(fd, both.data(), n, MSG_NOSIGNAL), ssize_t(n));
            }
        });
        std::atomic<int> failed{0};
        std::atomic<zt_uint32_t> sent[2] = {0, 0};
        or_hang("a caller whose answer came in the other's read was never handed it", std::chrono::seconds(60), [&] {
            std::vector<std::thread> callers;
            for (zt_uint32_t who = 0; who < 2; ++who)
                callers.emplace_back([&, who] {
                    for (zt_uint32_t seq = 0; seq < kRounds; ++seq) {
                        // Both of a round are sent before either answer comes.
                        while (who == 1 && sent[0].load() <= seq)
                            std::this_thread::yield();
                        ++sent[who];
                        void *array = nullptr;
                        zt_uint32_t count = 0;
                        const imc_rsp_delivery_t d = array_delivery(&array, &count);
                        if (imc_run_client_cmd(ts.hndl, test_command({who, seq}, tail_of(who, seq, 8)), &d, nullptr) !=
                                0 ||
                            count != 1)
                            ++failed;
                        if (array != nullptr)
                            imc_free_internal_response(array);
                    }
                });
            for (std::thread &c : callers)
                c.join();
        });
        EXPECT_EQ(failed.load(), 0);
        ts.end();
        peer.t.join();
        EXPECT_EQ(peer.fault, "");
    }
}

// A caller cancelled while it reads for its answer passes the reading on: the next
// caller, and the reader thread, still get theirs; the cancelled one's answer, come
// later, is dropped with its group.
TEST(Handoff, CancelledReadingCallerPassesTheRole)
{
#if defined(__SANITIZE_ADDRESS__)
    // As in mc_routing_test: GCC 12's ASan runtime trips its own check when a cancelled
    // thread's forced unwind resumes after a clean-up; this runs in the plain build.
    GTEST_SKIP() << "forced unwind of a cancelled thread under this ASan runtime";
#endif
    ThreadedSession ts;
    Peer peer(ts.peer_fd, std::chrono::milliseconds(0));
    std::atomic<int> got{0};
    peer.t = std::thread([&] {
        Bytes in;
        char buf[4096];
        std::vector<Bytes> msgs;
        while (msgs.size() < 3) {
            while (in.size() < 32 || in.size() < word(in, 0)) {
                const ssize_t n = read(peer.fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                in.insert(in.end(), buf, buf + n);
            }
            msgs.emplace_back(in.begin(), in.begin() + word(in, 0));
            in.erase(in.begin(), in.begin() + word(in, 0));
            got = int(msgs.size());
            if (msgs.size() == 1) // the first caller's, answered at once
                peer.answer(msgs[0], word(msgs[0], 20));
        }
        for (size_t i = 1; i < msgs.size(); ++i) // the cancelled caller's first
            peer.answer(msgs[i], word(msgs[i], 20));
    });
    auto call = [&](zt_uint32_t seq) { return query_once(ts, seq); };
    ASSERT_TRUE(call(0)); // the reader hands it on, and leaves the reading free
    std::atomic<pid_t> tid{0};
    pthread_t reading;
    std::thread caller([&] {
        reading = pthread_self();
        tid = gettid();
        void *array = nullptr;
        zt_uint32_t count = 0;
        const imc_rsp_delivery_t d = array_delivery(&array, &count);
        imc_run_client_cmd(ts.hndl, test_command({0, 1}, tail_of(0, 1, 8)), &d, nullptr);
        ADD_FAILURE() << "the cancelled caller returned";
    });
    while (got.load() < 2 || tid.load() == 0)
        std::this_thread::yield();
    cu_spin::until_others_asleep(); // the caller in its wait for input, holding the role
    EXPECT_EQ(ts.locked([&] { return ts.s->ses_read_role; }), zt_int32_t(IMC_READ_CALLER));
    pthread_cancel(reading);
    caller.join();
    EXPECT_TRUE(call(2));
    peer.t.join();
    ts.end();
}

} // namespace
