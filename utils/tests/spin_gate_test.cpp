// The gate in front of every short polling wait: however many threads come to poll, at
// most one of a process polls at once; on processors kept busy (here by threads of the
// test's own, the process bound to four processors) and on two processors, however idle,
// none polls at all, so that the waits block at once and the thread that has the work
// keeps its processor. The gate's
// decisions are read from its own state, never from how long anything took.
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cu_spin_testing.h"
#include "cu_spin_wait.h"

namespace {

// The first `n` processors this process may run on; false when it has fewer.
bool bind_to(int n, cpu_set_t *was)
{
    cpu_set_t set, mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return false;
    *was = mine;
    CPU_ZERO(&set);
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < n; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &set);
            ++found;
        }
    return found == n && sched_setaffinity(0, sizeof set, &set) == 0;
}

// `threads` waiters at once, each polling a word nobody moves (long budgets: whoever
// is admitted polls long enough for the others to arrive) while `busy` threads spin
// on the same processors; returns 1 when any poll was admitted, else 0.
int wait_all(int threads, int busy)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < busy; ++i)
        burners.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    {
        // Until the gate has seen these processors: two samples taken while the burners ran.
        const long first = cu_spin::gate::state.sampled_at;
        for (int i = 0; i < 1000000 && cu_spin::gate::state.sampled_at == first; ++i) {
            if (cu_spin::gate::enter())
                cu_spin::gate::leave(0);
            sched_yield();
        }
        const long second = cu_spin::gate::state.sampled_at;
        for (int i = 0; i < 1000000 && cu_spin::gate::state.sampled_at == second; ++i) {
            if (cu_spin::gate::enter())
                cu_spin::gate::leave(0);
            sched_yield();
        }
    }
    const long polled_before = cu_spin::gate::state.own_ns;
    std::vector<std::thread> waiters;
    uint32_t word = 0;
    for (int i = 0; i < threads; ++i)
        waiters.emplace_back([&] { cu_spin::spin_until_moved(&word, 0, 20 * 1000 * 1000); });
    for (std::thread &t : waiters)
        t.join();
    const int admitted = cu_spin::gate::state.own_ns != polled_before ? 1 : 0;
    stop = true;
    for (std::thread &t : burners)
        t.join();
    return admitted;
}

TEST(SpinGate, OnePollerAProcessAndNoneWithoutIdleProcessors)
{
    if (!cu_spin::may_spin())
        GTEST_SKIP() << "this process does not poll (one processor, or valgrind)";
    struct Case {
        const char *what;
        int processors, waiters, busy;
        bool none_admitted; // else: at most one at a time, whatever the machine's load
    } cases[] = {
        {"4 processors, 8 waiters, nothing else of ours running", 4, 8, 0, false},
        {"4 processors, 8 waiters, a busy thread on each", 4, 8, 4, true},
        {"4 processors, 1 waiter, two of them busy", 4, 1, 2, true},
        // Two processors can never have three idle: the polled path is the blocking one.
        {"2 processors, 8 waiters, nothing else of ours running", 2, 8, 0, true},
    };
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cpu_set_t mine;
        if (!bind_to(c.processors, &mine)) {
            ADD_FAILURE() << c.processors << " processors needed";
            continue;
        }
        cu_spin::gate::state.most = 0;
        const int admitted = wait_all(c.waiters, c.busy);
        EXPECT_LE(cu_spin::gate::state.most, cu_spin::gate::kMaxPollers);
        EXPECT_EQ(cu_spin::gate::pollers(), 0);
        if (c.none_admitted) {
            EXPECT_LT(cu_spin::gate::idle_milli(), cu_spin::gate::kIdleMilli);
            EXPECT_EQ(cu_spin::gate::state.most, 0);
            EXPECT_EQ(admitted, 0);
        }
        sched_setaffinity(0, sizeof was, &was);
    }
}

// A reader's wait: a thread writes a command on its end of a Unix stream and waits for
// the answer; the peer takes the command once the thread sleeps and answers once it
// sleeps again. Waiting in await_input_or_stop the thread blocks once a round: the
// peer's taking (room to write again) does not wake it, as it wakes a thread asleep in
// a read. At the end its stop descriptor, not a cancel, ends its last wait.
TEST(SpinGate, AwaitInputSleepsThroughRoomToWrite)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    constexpr int kRounds = 200;
    const int stop = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    std::atomic<pid_t> tid{0};
    bool stopped = false;
    std::thread waiter([&] {
        tid = gettid();
        char c = 'q';
        for (int i = 0; i < kRounds; ++i) {
            if (write(sv[0], &c, 1) != 1)
                return;
            if (cu_spin::await_input_or_stop(sv[0], stop) != 1 || read(sv[0], &c, 1) != 1)
                return;
        }
        stopped = cu_spin::await_input_or_stop(sv[0], stop) == 0; // until the count is taken
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    const std::vector<pid_t> skip = {gettid()};
    const long before = cu_spin::switches_but(skip, false);
    for (int i = 0; i < kRounds; ++i) {
        pollfd p{sv[1], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, -1), 1);
        cu_spin::until_others_asleep();
        char c;
        ASSERT_EQ(read(sv[1], &c, 1), 1); // the command, taken while the waiter sleeps
        cu_spin::until_others_asleep();
        ASSERT_EQ(write(sv[1], "a", 1), 1);
    }
    pollfd p{sv[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 1) // the last answer read
        std::this_thread::yield();
    cu_spin::until_others_asleep();
    const long blocked = cu_spin::switches_but(skip, false) - before;
    const uint64_t one = 1;
    ASSERT_EQ(write(stop, &one, sizeof one), ssize_t(sizeof one));
    waiter.join();
    close(sv[0]);
    close(sv[1]);
    close(stop);
    EXPECT_TRUE(stopped) << "the stop descriptor ends the wait";
    EXPECT_LT(blocked, kRounds * 3 / 2) << "the waiter blocked " << blocked << " times in " << kRounds << " rounds";
}

} // namespace
