// The control loop over real descriptors and signals: the descriptor tables, the signal
// pipe (two signals in one wait make one pipe write, drained over two turns), SIGTERM
// before any handler, the fixed order of a turn's work, stops at the end of a turn, and
// a turn that must not wait. The areas above the base are test doubles that record
// their calls; timed actions and waiters are real ones, over a timer of the test's.
#include <signal.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cu_spin_testing.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_loop.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_test_util.h"

#include <sys/resource.h>

using rsmtest::SocketPair;

namespace {

std::vector<std::string> calls;
void note(const std::string &s) { calls.push_back(s); }

int routed_once;
rsm_ctb *second_batch;
rsm_ri_wait instance; // no availability mask: every waiter of it wakes

void timed(uintptr_t, uintptr_t) { note("work_queue"); }
void awake(uintptr_t, uint32_t, uintptr_t) { note("awake"); }
// An instance waiter woken before the turn's drain.
void wake_instance_waiter()
{
    sched_wait_ri(&instance, nullptr, nullptr, 0);
    sched_wakeup_ri(&instance, 0);
}

void register_doubles()
{
    rsm_setitimer = [](const itimerval *, itimerval *old) {
        if (old != nullptr)
            *old = {};
        return 0;
    };
    rsm_register_query({[](rsm_ri_wait *, rsm_ctb *, uint32_t, uintptr_t) { note("qry_awake"); }});
    rsm_client_handlers client = {};
    client.cci_send_rsp = [](rsm_rsp_link *l) { note("send_rsp " + std::to_string(l->fd)); };
    client.mcp_complete_response_queue = [] { note("complete"); };
    rsm_register_client(client);
    rsm_rm_handlers rm = {};
    rm.diz_bury_them = [] { note("bury"); };
    rm.diz_send_cmd = [](rsm_cmd_link *, int) { note("send_cmd"); };
    rsm_register_rm(rm);
    rsm_register_routing({[](rsm_ctb *) {
                              note("route");
                              // Routing may queue more commands: they go in the same turn.
                              if (routed_once++ == 0)
                                  routing_queue.head = routing_queue.tail = second_batch;
                          },
                          nullptr});
    rsm_observation_handlers obs = {};
    obs.rvo_immediate = [] {
        note("rvo_immediate");
        wake_instance_waiter(); // an observation woke instance waiters
    };
    rsm_register_observation(obs);
    rsm_peer_handlers peer = {};
    peer.pci_send_to_node = [] { note("pci_send"); };
    peer.pci_packet_rsp = [](rsm_rsp_link *) { note("packet_rsp"); };
    rsm_register_peer(peer);
}

int pipe_bytes()
{
    int n = -1;
    ioctl(dsig_pfds[0], FIONREAD, &n);
    return n;
}

class Loop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rsm_clear_fd_tables();
        rsm_install_signals();
        register_doubles();
    }
    void SetUp() override
    {
        calls.clear();
        resmond_flags = 0;
        caught_alrm = 0;
        caught_term = 0;
        caught_chld = 0;
    }
    void TearDown() override
    {
        for (int fd = 0; fd < RSM_FD_LIMIT; ++fd) {
            if (fd != dsig_pfds[0] && FD_ISSET(fd, &read_select_mask))
                free_read_select(fd);
            if (FD_ISSET(fd, &write_select_mask))
                free_write_select(fd);
        }
    }
};

TEST_F(Loop, DescriptorTables)
{
    SocketPair a, b, c;
    const int fds[] = {a.ours(), b.ours(), c.ours()};
    const rsm_fd_handler handler = [](uint32_t) {};
    for (int fd : fds)
        rsm_watch_read(fd, handler, 0x1000 + static_cast<uint32_t>(fd));
    EXPECT_EQ(highest_fd, c.ours());
    EXPECT_EQ(soc_call_tbl[b.ours()].argument, 0x1000u + static_cast<uint32_t>(b.ours()));
    free_read_select(b.ours());
    EXPECT_EQ(highest_fd, c.ours()) << "a lower one goes: the highest stays";
    EXPECT_EQ(soc_call_tbl[b.ours()].argument, static_cast<uint32_t>(b.ours())) << "back to {fd, null_func}";
    EXPECT_FALSE(FD_ISSET(b.ours(), &read_select_mask));
    free_read_select(c.ours());
    EXPECT_EQ(highest_fd, a.ours()) << "lowered to the next watched descriptor";
    rsm_watch_write(a.ours(), null_func, 7);
    rsm_watch_write(b.ours(), null_func, 8);
    EXPECT_EQ(num_wfds, 2);
    free_write_select(a.ours());
    EXPECT_EQ(num_wfds, 1);
    EXPECT_EQ(rsmtest::in_child([&] { free_read_select(b.ours()); }), 1) << "not watched";
    EXPECT_EQ(rsmtest::in_child([] { rsm_watch_read(RSM_FD_LIMIT, null_func, 0); }), 1) << "256 and above";
}

TEST_F(Loop, TwoSignalsInOneWaitMakeOnePipeWrite)
{
    const uint32_t count = signal_count;
    sched_action(timed, 0, 10);
    // Both arrive while blocked, as if during the daemon's own work: the next wait takes
    // them together.
    kill(getpid(), SIGALRM);
    kill(getpid(), SIGCHLD);
    int detail = 0;
    EXPECT_EQ(rsm_loop_turn(&detail), 0);
    EXPECT_EQ(signal_count - count, 2u);
    EXPECT_EQ(pipe_bytes(), 4) << "one write; the first turn leaves it in the pipe";
    EXPECT_EQ(signal_caught_count, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"bury", "work_queue", "pci_send", "pci_send"}));
    EXPECT_EQ(rsm_loop_turn(&detail), 0);
    EXPECT_EQ(pipe_bytes(), 0) << "drained on the second turn";
    EXPECT_EQ(signal_caught_count, 0u);
}

TEST_F(Loop, SigtermEndsTheTurnBeforeAnyHandler)
{
    SocketPair p;
    static bool called;
    called = false;
    rsm_watch_read(p.ours(), [](uint32_t) { called = true; }, 0);
    ASSERT_EQ(write(p.peer(), "x", 1), 1);
    kill(getpid(), SIGTERM);
    int detail = 0;
    EXPECT_EQ(rsm_loop_turn(&detail), 1);
    EXPECT_EQ(detail, 3);
    EXPECT_FALSE(called);
    EXPECT_TRUE(calls.empty());
    caught_term = 0;
    dsig_read(0);
}

// The loop polls its descriptors before it blocks (its waits made short here, so that it
// polls as long as it may): what comes while it polls is served as what comes once it
// sleeps, and a SIGTERM caught during either still ends the turn before any handler.
TEST_F(Loop, WhatComesWhileItPollsAsOnceItSleeps)
{
    enum Does { kWrite, kClose, kTermThenWrite };
    const struct {
        const char *what;
        Does does;
        bool asleep;
    } cases[] = {
        {"data at once", kWrite, false},         {"data once asleep", kWrite, true},
        {"close at once", kClose, false},        {"close once asleep", kClose, true},
        {"SIGTERM at once", kTermThenWrite, false}, {"SIGTERM once asleep", kTermThenWrite, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair p;
        static int served;
        served = 0;
        rsm_watch_read(p.ours(), [](uint32_t) { ++served; }, 0);
        calls.clear();
        loop_wait_avg_ns = RSM_SPIN_NS / 2;
        // Started with the signals blocked, as the daemon's are outside its wait: the
        // SIGTERM goes to the loop's thread.
        std::thread t([&] {
            if (c.asleep)
                cu_spin::until_others_asleep();
            if (c.does == kTermThenWrite)
                kill(getpid(), SIGTERM);
            if (c.does == kClose)
                p.close_peer();
            else
                ASSERT_EQ(write(p.peer(), "x", 1), 1);
        });
        int detail = 0;
        const int rc = rsm_loop_turn(&detail);
        t.join();
        if (c.does == kTermThenWrite) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(detail, 3);
            EXPECT_EQ(served, 0);
            EXPECT_TRUE(calls.empty());
            caught_term = 0;
            dsig_read(0);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(served, 1);
        }
        free_read_select(p.ours());
    }
}

TEST_F(Loop, OneTurnInItsOrderThenTheStop)
{
    SocketPair w, lo, hi;
    rsm_watch_write(w.ours(), [](uint32_t) { note("write"); }, 0);
    rsm_watch_read(lo.ours(), [](uint32_t a) { note("read " + std::to_string(a)); }, 1);
    rsm_watch_read(hi.ours(),
                   [](uint32_t a) {
                       note("read " + std::to_string(a));
                       resmond_flags |= RSM_STOP_NORMAL;
                   },
                   2);
    ASSERT_EQ(write(lo.peer(), "x", 1), 1);
    ASSERT_EQ(write(hi.peer(), "x", 1), 1);
    wake_instance_waiter();
    sched_wait(awake, 7, 1);
    sched_wakeup(7, RSM_ANY_QUALIFIER, 0);
    resmond_flags |= RSM_OBSV_IMMEDIATE;
    static char first, second;
    routed_once = 0;
    second_batch = reinterpret_cast<rsm_ctb *>(&second);
    routing_queue.head = routing_queue.tail = reinterpret_cast<rsm_ctb *>(&first);
    rsm_rsp_link peer = {nullptr, 0, -1}, client = {nullptr, 0, 9};
    rsm_queue_response(&peer);
    rsm_queue_response(&client);
    rsm_queue_response(&peer); // already queued: once
    rsm_cmd_link manager = {nullptr, 0};
    rsm_queue_command(&manager);

    int detail = 0;
    EXPECT_EQ(rsm_loop_turn(&detail), 1);
    EXPECT_EQ(detail, 1);
    const std::vector<std::string> expected = {
        "write",         "read 1",    "read 2",    "qry_awake", "complete",   "awake",      "complete",
        "rvo_immediate", "qry_awake", "complete",  "route",     "route",      "pci_send",   "packet_rsp",
        "send_rsp 9",    "pci_send",  "send_cmd"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(peer.flags & RSM_ON_RESPONSE_QUEUE, 0);
    EXPECT_EQ(manager.flags & RSM_ON_COMMAND_QUEUE, 0);
    EXPECT_EQ(response_queue.head, nullptr);
    EXPECT_EQ(command_queue.head, nullptr);
    EXPECT_EQ(routing_queue.head, nullptr);
}

TEST_F(Loop, StopDetails)
{
    const struct {
        uint32_t flags;
        int detail;
    } cases[] = {{RSM_STOP_NORMAL, 1}, {RSM_STOP_FORCED, 2}, {RSM_STOP_NORMAL | RSM_STOP_FORCED, 1}};
    for (const auto &k : cases) {
        resmond_flags = k.flags | RSM_NO_WAIT;
        int detail = 0;
        EXPECT_EQ(rsm_loop_turn(&detail), 1);
        EXPECT_EQ(detail, k.detail) << k.flags;
    }
}

// The wait keeps a registration of its own for each watched descriptor: a descriptor
// closed while still watched and whose number a new one takes is watched anew (as the
// masks, which know only numbers, say), and a released one is not served again.
TEST_F(Loop, ADescriptorNumberTakenAgainIsWatchedAgain)
{
    SocketPair old_one, ready;
    static std::vector<uint32_t> served;
    served.clear();
    const rsm_fd_handler take = [](uint32_t fd) {
        char c;
        while (read(static_cast<int>(fd), &c, 1) == 1) {
        }
        served.push_back(fd);
    };
    const int fd = old_one.ours();
    rsm_watch_read(fd, take, static_cast<uint32_t>(fd));
    rsm_watch_read(ready.ours(), take, 1000);
    ASSERT_EQ(write(old_one.peer(), "x", 1), 1);
    int detail = 0;
    EXPECT_EQ(rsm_loop_turn(&detail), 0);
    EXPECT_EQ(served, (std::vector<uint32_t>{static_cast<uint32_t>(fd)}));
    // Closed under the tables' feet; a new connection gets the number and is watched.
    SocketPair fresh;
    ASSERT_EQ(dup2(fresh.ours(), fd), fd);
    rsm_watch_read(fd, take, static_cast<uint32_t>(fd));
    ASSERT_EQ(write(fresh.peer(), "y", 1), 1);
    ASSERT_EQ(write(ready.peer(), "z", 1), 1);
    served.clear();
    EXPECT_EQ(rsm_loop_turn(&detail), 0);
    EXPECT_EQ(served, (std::vector<uint32_t>{static_cast<uint32_t>(fd), 1000u}));
    // Released: its input waits, unserved.
    free_read_select(fd);
    ASSERT_EQ(write(fresh.peer(), "y", 1), 1);
    ASSERT_EQ(write(ready.peer(), "z", 1), 1);
    served.clear();
    EXPECT_EQ(rsm_loop_turn(&detail), 0);
    EXPECT_EQ(served, (std::vector<uint32_t>{1000u}));
}

// The system calls of turns that each find one descriptor ready, counted by strace on a
// child of the test that runs them on two processors (where nothing polls): the wait is
// one call a turn, and the signal mask is not changed around it (a select with the
// signals unblocked for its wait took 3 calls a turn: 5 a turn here, 3 now).
TEST_F(Loop, ATurnIsOneWaitWithNoSignalMaskChange)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    constexpr int kTurns = 300;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        cu_spin::on_two_processors();
        SocketPair p;
        static char byte;
        rsm_watch_read(p.ours(), [](uint32_t fd) { (void)!read(static_cast<int>(fd), &byte, 1); },
                       static_cast<uint32_t>(p.ours()));
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        int detail = 0;
        for (int i = 0; i < kTurns; ++i)
            if (write(p.peer(), "x", 1) != 1 || rsm_loop_turn(&detail) != 0)
                _exit(3);
        _exit(0);
    }
    const std::string out = "/tmp/resmond_loop_test.strace." + std::to_string(getpid());
    const pid_t tracer = fork();
    if (tracer == 0) {
        const std::string pid = std::to_string(child);
        execl("/usr/bin/strace", "strace", "-c", "-qq", "-o", out.c_str(), "-p", pid.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Attached once the child shows its tracer.
    for (int i = 0; i < 5000; ++i) {
        std::ifstream st("/proc/" + std::to_string(child) + "/status");
        std::string line;
        bool traced = false;
        while (std::getline(st, line))
            if (line.rfind("TracerPid:", 0) == 0)
                traced = atoi(line.c_str() + 10) != 0;
        if (traced)
            break;
        usleep(1000);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int st = 0;
    waitpid(child, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    waitpid(tracer, nullptr, 0);
    close(go[0]);
    close(go[1]);
    // strace -c: "% time seconds usecs/call calls [errors] syscall", then a total row.
    std::ifstream f(out);
    std::map<std::string, long> calls_of;
    for (std::string line; std::getline(f, line);) {
        std::istringstream row(line);
        double pct, secs;
        long usecs, n;
        if (!(row >> pct >> secs >> usecs >> n))
            continue;
        std::string name;
        for (std::string w; row >> w;)
            name = w;
        calls_of[name] = n;
    }
    unlink(out.c_str());
    ASSERT_GT(calls_of["total"], kTurns) << "strace saw the turns";
    EXPECT_LT(calls_of["rt_sigprocmask"], kTurns / 4);
    EXPECT_LT(calls_of["total"], 4 * kTurns) << "a write, the wait and the handler's read a turn";
}

// ---- a child's preparation and the exit policy -----------------------------------------

TEST(Process, KleenupClosesDescriptorsAndResetsSignals)
{
    EXPECT_EQ(rsmtest::in_child([] {
                  const int a = open("/dev/null", O_RDONLY), b = dup2(a, 200);
                  struct sigaction catch_it = {};
                  catch_it.sa_handler = [](int) {};
                  for (int s : {SIGHUP, SIGUSR1, SIGUSR2, SIGTRAP})
                      sigaction(s, &catch_it, nullptr);
                  signal(SIGQUIT, SIG_IGN);
                  const int ignore[] = {SIGUSR1, 0}, keep[] = {SIGUSR2, 0};
                  kleenup(3, ignore, keep);
                  struct sigaction now;
                  auto handler = [&](int s) {
                      sigaction(s, nullptr, &now);
                      return now.sa_handler;
                  };
                  if (fcntl(a, F_GETFD) != -1 || fcntl(b, F_GETFD) != -1 || fcntl(2, F_GETFD) == -1)
                      _exit(10); // 3 and up closed, 0-2 kept
                  if (handler(SIGHUP) != SIG_DFL || handler(SIGQUIT) != SIG_DFL)
                      _exit(11); // unmarked: the default
                  if (handler(SIGUSR1) != SIG_IGN)
                      _exit(12);
                  if (handler(SIGUSR2) == SIG_DFL || handler(SIGTRAP) == SIG_DFL)
                      _exit(13); // left alone
              }),
              0);
}

TEST(Process, CoreSignalsThenEveryFailureAborts)
{
    EXPECT_EQ(rsmtest::in_child([] { resmond_exit(1); }), 1) << "before: a plain exit";
    EXPECT_EQ(rsmtest::in_child([] {
                  set_core_signals();
                  rlimit files, core;
                  getrlimit(RLIMIT_NOFILE, &files);
                  getrlimit(RLIMIT_CORE, &core);
                  if (files.rlim_cur > FD_SETSIZE)
                      _exit(10); // select cannot watch more
                  if (core.rlim_cur != RLIM_INFINITY)
                      _exit(11);
                  rlimit none = {0, 0};
                  setrlimit(RLIMIT_CORE, &none); // no core file of the test itself
                  resmond_exit(0);
              }),
              0) << "status 0 stays an exit";
    EXPECT_EQ(rsmtest::in_child([] {
                  set_core_signals();
                  rlimit none = {0, 0};
                  setrlimit(RLIMIT_CORE, &none);
                  resmond_exit(1);
              }),
              128 + SIGABRT);
}

} // namespace
