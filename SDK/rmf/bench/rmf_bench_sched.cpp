// rmf_bench sched: how late the operation scheduler runs its operations, beside a
// timerfd loop doing the same work (no Debian program schedules callbacks in a process;
// the kernel's own periodic timer, read by one thread, is the floor any user-space
// scheduler sits on). Two loads, each measured in alternating rounds of S seconds:
//
//   one 100 ms periodic operation: the lateness of every call behind its due time
//   (start + k * 100 ms), and the drift, the last call's lateness less the first's;
//   100 periodic operations of random periods from 10 ms to 1 s (the same periods on
//   both sides): the lateness of every call.
//
// Each call only reads CLOCK_MONOTONIC. Per round the median and the largest lateness,
// in microseconds; the table gives their min/median/max over the rounds.
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>

#include <rmf.h>

using namespace kestiv_rmf;
namespace bench = zt::bench;

namespace {

long long nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// One periodic operation's calls: its first due time, period, and the time of each call.
struct Timer {
    long long first = 0;
    long long periodNs = 0;
    std::vector<long long> calls;
    std::mutex m;
    void hit()
    {
        const long long t = nowNs();
        std::lock_guard<std::mutex> g(m);
        calls.push_back(t);
    }
    // Lateness of the k-th call behind first + k * period, in microseconds.
    void lateness(std::vector<double> &out)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t k = 0; k < calls.size(); ++k)
            out.push_back(static_cast<double>(calls[k] - (first + static_cast<long long>(k) * periodNs)) / 1000.0);
    }
};

struct Round {
    double median = 0, max = 0, drift = 0;
};

Round summarise(std::vector<Timer> &timers)
{
    std::vector<double> late;
    for (Timer &t : timers)
        t.lateness(late);
    Round r;
    bench::Stats s = bench::stats(late);
    r.median = s.median;
    r.max = s.max;
    std::vector<double> one;
    timers[0].lateness(one);
    r.drift = one.empty() ? 0 : one.back() - one.front();
    return r;
}

void hitTimer(void *arg)
{
    static_cast<Timer *>(arg)->hit();
}

Round withScheduler(const std::vector<unsigned> &periodsMs, int seconds)
{
    std::vector<Timer> timers(periodsMs.size());
    {
        RMSchedule sched;
        for (size_t i = 0; i < periodsMs.size(); ++i) {
            timers[i].periodNs = static_cast<long long>(periodsMs[i]) * 1000000LL;
            timers[i].first = nowNs() + timers[i].periodNs; // first due one period from now
            sched.addOperation("bench", hitTimer, &timers[i], periodsMs[i]);
        }
        sleep(static_cast<unsigned>(seconds));
    } // the scheduler's thread is stopped here
    return summarise(timers);
}

Round withTimerfd(const std::vector<unsigned> &periodsMs, int seconds)
{
    std::vector<Timer> timers(periodsMs.size());
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds;
    for (size_t i = 0; i < periodsMs.size(); ++i) {
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        timers[i].periodNs = static_cast<long long>(periodsMs[i]) * 1000000LL;
        timers[i].first = nowNs() + timers[i].periodNs;
        itimerspec its{};
        its.it_value.tv_sec = static_cast<time_t>(timers[i].first / 1000000000LL);
        its.it_value.tv_nsec = static_cast<long>(timers[i].first % 1000000000LL);
        its.it_interval.tv_sec = static_cast<time_t>(periodsMs[i] / 1000);
        its.it_interval.tv_nsec = static_cast<long>(periodsMs[i] % 1000) * 1000000L;
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        epoll_event ev[128];
        while (!stop) {
            const int n = epoll_wait(ep, ev, 128, 100);
            for (int k = 0; k < n; ++k) {
                uint64_t expirations = 0;
                if (read(fds[ev[k].data.u64], &expirations, sizeof expirations) != sizeof expirations)
                    continue;
                // One call per expiration, as the scheduler catches up one call a pass.
                for (uint64_t x = 0; x < expirations; ++x)
                    timers[ev[k].data.u64].hit();
            }
        }
    });
    sleep(static_cast<unsigned>(seconds));
    stop = true;
    loop.join();
    for (int fd : fds)
        close(fd);
    close(ep);
    return summarise(timers);
}

void compare(const char *name, const std::vector<unsigned> &periods, int rounds, int seconds, bool drift)
{
    bench::Side medOurs{"  median, scheduler", nullptr, {}}, medTheirs{"  median, timerfd loop", nullptr, {}};
    bench::Side maxOurs{"  largest, scheduler", nullptr, {}}, maxTheirs{"  largest, timerfd loop", nullptr, {}};
    bench::Side driftOurs{"  drift, scheduler", nullptr, {}}, driftTheirs{"  drift, timerfd loop", nullptr, {}};
    std::vector<double> loads;
    for (int r = 0; r < rounds; ++r) {
        auto ours = [&] {
            Round x = withScheduler(periods, seconds);
            medOurs.values.push_back(x.median);
            maxOurs.values.push_back(x.max);
            driftOurs.values.push_back(x.drift);
        };
        auto theirs = [&] {
            Round x = withTimerfd(periods, seconds);
            medTheirs.values.push_back(x.median);
            maxTheirs.values.push_back(x.max);
            driftTheirs.values.push_back(x.drift);
        };
        if (r % 2) {
            theirs();
            ours();
        } else {
            ours();
            theirs();
        }
        loads.push_back(bench::load_one());
    }
    printf("%s, lateness per call (us), %d rounds of %d s\n", name, rounds, seconds);
    bench::print_heading(28);
    bench::print_side(28, medOurs, "us");
    bench::print_side(28, medTheirs, "us");
    bench::print_side(28, maxOurs, "us");
    bench::print_side(28, maxTheirs, "us");
    if (drift) {
        bench::print_side(28, driftOurs, "us");
        bench::print_side(28, driftTheirs, "us");
    }
    bench::print_stats(28, "  load (1 min) after a round", bench::stats(loads), "");
}

} // namespace

int sched(int rounds, int seconds)
{
    printf("load average %s\n", bench::load_average().c_str());
    compare("one 100 ms periodic operation", {100}, rounds, seconds, true);
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> period(10, 1000);
    std::vector<unsigned> periods(100);
    for (unsigned &p : periods)
        p = period(random);
    compare("100 operations, periods 10 ms to 1 s", periods, rounds, seconds, false);
    bench::print_footer();
    return 0;
}
