// The timing loop of the query benchmarks (mc_bench query, resmond_bench query): client
// threads of one side calling in a loop, counted over a timed window after an untimed
// warm-up, the sides of a client count measured once a round in an order that rotates.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>

namespace mcbench {

struct alignas(64) CallCounter {
    std::atomic<long> done{0}, failed{0};
};

// Calls per second of the clients together in the timed window of one round; every
// thread keeps calling across the window's start and end.
template <class Client>
double measure(std::vector<std::unique_ptr<Client>> &clients, double seconds, long *failures)
{
    std::vector<CallCounter> counts(clients.size());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] {
            Client &c = *clients[i];
            CallCounter &n = counts[i];
            while (!stop.load(std::memory_order_relaxed))
                (c.call() ? n.done : n.failed).fetch_add(1, std::memory_order_relaxed);
        });
    auto done = [&] {
        long s = 0;
        for (const CallCounter &c : counts)
            s += c.done.load(std::memory_order_relaxed);
        return s;
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.2, seconds)));
    const long before = done();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = done();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    for (std::thread &t : threads)
        t.join();
    for (const CallCounter &c : counts)
        *failures += c.failed.load();
    return double(after - before) / elapsed;
}

// n clients of a side, each with its session and a first call that gave the answer.
template <class Client, class... Args>
bool make_clients(std::vector<std::unique_ptr<Client>> &out, int n, const char *side, Args... args)
{
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<Client>(args...));
        if (!out.back()->ok() || !out.back()->call()) {
            fprintf(stderr, "%s client %d has no session or a wrong first answer\n", side, i + 1);
            return false;
        }
    }
    return true;
}

// One side of the comparison at one client count: its clients and its figures.
struct QuerySide {
    const char *name;
    std::function<double(double)> measure; // one round: calls per second
    std::vector<double> values;
};

template <class Client> std::function<double(double)> measurer(std::vector<std::unique_ptr<Client>> &c, long *failed)
{
    return [&c, failed](double s) { return measure(c, s, failed); };
}

// `rounds` rounds, every side once a round, the first side rotating; the 1-minute load
// average before each round into `loads`.
inline void run_rounds(std::vector<QuerySide> &sides, int rounds, double seconds, std::vector<double> *loads)
{
    const size_t n = sides.size();
    for (int r = 0; r < rounds; ++r) {
        loads->push_back(zt::bench::load_one());
        for (size_t k = 0; k < n; ++k) {
            QuerySide &s = sides[(size_t(r) + k) % n];
            s.values.push_back(s.measure(seconds));
        }
    }
}

inline void print_query_side(const QuerySide &s, const char *label)
{
    const zt::bench::Stats st = zt::bench::stats(s.values);
    char cell[64];
    snprintf(cell, sizeof cell, "%.0f/%.0f/%.0f", st.min, st.median, st.max);
    printf("  %-54s %26s  round trips/s\n", label, cell);
}

inline double median(const QuerySide &s) { return zt::bench::stats(s.values).median; }

inline void print_loads(const std::vector<double> &loads)
{
    const zt::bench::Stats l = zt::bench::stats(loads);
    char load[64];
    snprintf(load, sizeof load, "%.2f/%.2f/%.2f", l.min, l.median, l.max);
    printf("  %-54s %26s\n", "load average (1 min) before the rounds", load);
}

// A child the benchmark started (an agent, a responder): ended and waited for.
inline void stop_child(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The end of a run: the failed calls and the footer after a run whose sides all started
// (a failed call fails the run); the agent's directory removed, or kept and named after a
// failed run. The run's exit status.
inline int finish_run(int rc, long failures, const char *dir, const char *program)
{
    if (rc == 0) {
        printf("\nfailed calls: %ld\n", failures);
        zt::bench::print_footer();
        if (failures != 0)
            rc = 1;
    }
    const std::string rm = std::string("rm -rf ") + dir;
    if (rc != 0)
        fprintf(stderr, "%s: the agent's files are kept in %s\n", program, dir);
    else if (system(rm.c_str()) != 0)
        fprintf(stderr, "%s: could not remove %s\n", program, dir);
    return rc;
}

} // namespace mcbench
