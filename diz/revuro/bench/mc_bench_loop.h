// The timing loop of the query benchmarks (mc_bench query, resmond_bench query): client
// threads of one side calling in a loop, counted over a timed window after an untimed
// warm-up, the sides of a client count measured once a round in an order that rotates.
#pragma once

#include <ctype.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Processor a round trip over a timed window, µs: the calling process's (its clients'
// threads; the other sides' are idle meanwhile) and the serving processes' together; and
// their threads' context switches a round trip (each a thread that blocked or was put
// off: the hand-offs of the path).
struct CpuPerCall {
    double client_us = 0, server_us = 0;
    double client_cs = 0, server_cs = 0;
};

inline double self_cpu_us()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// User and system time of the processes (every thread), µs.
inline double procs_cpu_us(const std::vector<pid_t> &pids)
{
    static const double tick_us = 1e6 / double(sysconf(_SC_CLK_TCK));
    double sum = 0;
    for (pid_t p : pids) {
        char path[64], buf[1024];
        snprintf(path, sizeof path, "/proc/%d/stat", int(p));
        FILE *f = fopen(path, "r");
        if (f == nullptr)
            continue;
        const size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        const char *r = strrchr(buf, ')');
        unsigned long utime = 0, stime = 0;
        if (r != nullptr && sscanf(r + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            sum += double(utime + stime) * tick_us;
    }
    return sum;
}

// Context switches of every thread of the processes (0: this one), voluntary and not.
inline double procs_switches(const std::vector<pid_t> &pids)
{
    double sum = 0;
    for (pid_t p : pids) {
        char dir[64];
        if (p == 0)
            snprintf(dir, sizeof dir, "/proc/self/task");
        else
            snprintf(dir, sizeof dir, "/proc/%d/task", int(p));
        DIR *d = opendir(dir);
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
            if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
                continue;
            char path[400], line[128];
            snprintf(path, sizeof path, "%s/%s/status", dir, e->d_name);
            FILE *f = fopen(path, "r");
            if (f == nullptr)
                continue;
            unsigned long v = 0;
            while (fgets(line, sizeof line, f) != nullptr)
                if (sscanf(line, "voluntary_ctxt_switches: %lu", &v) == 1 ||
                    sscanf(line, "nonvoluntary_ctxt_switches: %lu", &v) == 1)
                    sum += double(v);
            fclose(f);
        }
        if (d != nullptr)
            closedir(d);
    }
    return sum;
}

// The processors this process may run on (a run under taskset: the set given).
inline int allowed_processors()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(sysconf(_SC_NPROCESSORS_ONLN));
}

// The processes running the program at `exe`.
inline std::vector<pid_t> pids_of(const char *exe)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        char link[300], target[256] = {};
        if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        snprintf(link, sizeof link, "/proc/%s/exe", e->d_name);
        if (readlink(link, target, sizeof target - 1) > 0 && strcmp(target, exe) == 0)
            out.push_back(pid_t(atoi(e->d_name)));
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

// Calls per second of the clients together in the timed window of one round; every
// thread keeps calling across the window's start and end.
template <class Client>
double measure(std::vector<std::unique_ptr<Client>> &clients, double seconds, long *failures,
               const std::vector<pid_t> &servers = {}, CpuPerCall *cpu = nullptr)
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
    const double self0 = self_cpu_us(), servers0 = procs_cpu_us(servers);
    const double self_cs0 = procs_switches({0}), servers_cs0 = procs_switches(servers);
    const long before = done();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = done();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cpu != nullptr && after > before) {
        cpu->client_us = (self_cpu_us() - self0) / double(after - before);
        cpu->server_us = (procs_cpu_us(servers) - servers0) / double(after - before);
        cpu->client_cs = (procs_switches({0}) - self_cs0) / double(after - before);
        cpu->server_cs = (procs_switches(servers) - servers_cs0) / double(after - before);
    }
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
    std::function<double(double, CpuPerCall *)> measure; // one round: calls per second
    std::vector<double> values;
    std::vector<double> client_us = {}, server_us = {}; // processor a round trip, each round
    std::vector<double> client_cs = {}, server_cs = {}; // context switches a round trip
};

// `servers`: the processes that serve the side's clients, found when each round starts
// (a daemon restarted between rounds is still counted).
template <class Client>
std::function<double(double, CpuPerCall *)> measurer(std::vector<std::unique_ptr<Client>> &c, long *failed,
                                                     std::function<std::vector<pid_t>()> servers = {})
{
    return [&c, failed, servers](double s, CpuPerCall *cpu) {
        return measure(c, s, failed, servers ? servers() : std::vector<pid_t>{}, cpu);
    };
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
            CpuPerCall cpu;
            s.values.push_back(s.measure(seconds, &cpu));
            s.client_us.push_back(cpu.client_us);
            s.server_us.push_back(cpu.server_us);
            s.client_cs.push_back(cpu.client_cs);
            s.server_cs.push_back(cpu.server_cs);
        }
    }
}

inline void print_query_side(const QuerySide &s, const char *label)
{
    const zt::bench::Stats st = zt::bench::stats(s.values);
    char cell[64];
    snprintf(cell, sizeof cell, "%.0f/%.0f/%.0f", st.min, st.median, st.max);
    printf("  %-54s %26s  round trips/s; processor a round trip, median µs: client %.1f, server side %.1f;"
           " context switches a round trip: client %.2f, server side %.2f\n",
           label, cell, zt::bench::stats(s.client_us).median, zt::bench::stats(s.server_us).median,
           zt::bench::stats(s.client_cs).median, zt::bench::stats(s.server_cs).median);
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
