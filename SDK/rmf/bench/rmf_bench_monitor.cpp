// rmf_bench monitor: the dynamic attribute monitor reporting 1,000 monitored resources
// at 1 s, beside a timerfd loop making the same calls (one timer per resource in one
// epoll set, read by one thread: the kernel's periodic timer is the floor any user-space
// sampler sits on). Each call is the resource object's reportDynAttributeValues with its
// one id (it reads the clock and notes the time). Per round of S seconds, on each side:
// the CPU time of the reporting thread per report cycle (1,000 calls), and the lateness
// of each report, the time since the resource's previous report less the period (the
// monitor counts the period from the end of the previous report, so this is what its
// entries add to each period). Runs in the harness: the objects need a real rm_init for
// RMFTest (the node and the class database of the tests).
#include <pthread.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>

#include <rmf.h>

#include "rmf_test_node.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;
namespace bench = zt::bench;

namespace {

constexpr int kResources = 1000;
constexpr long long kPeriodNs = 1000000000LL;

long long nowNs(clockid_t c = CLOCK_MONOTONIC)
{
    timespec t;
    clock_gettime(c, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The times of one resource's reports.
class Widget final : public RMRcp {
public:
    Widget(const zt_resource_handle_t *h, RMRccp *c) : RMRcp(h, c, 1u) {}
    void reportDynAttributeValues(int *, unsigned, RMAttributeValueResponse *) override
    {
        const long long t = nowNs();
        std::lock_guard<std::mutex> g(m);
        calls.push_back(t);
    }
    std::mutex m;
    std::vector<long long> calls;
};

class Widgets final : public RMRccp {
public:
    explicit Widgets(RMRmcp *rmcp) : RMRccp(rmftest::widgetClass(), rmcp, 2 | 4) {}
};

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
};

struct Round {
    double cpuPerCycleUs = 0, lateMedianUs = 0, lateMaxUs = 0;
};

// The lateness of every report after a resource's first, and the number of cycles.
Round summarise(std::vector<Widget *> &ws, long long cpuNs)
{
    std::vector<double> late;
    size_t cycles = 0;
    for (Widget *w : ws) {
        std::lock_guard<std::mutex> g(w->m);
        cycles = std::max(cycles, w->calls.size());
        for (size_t k = 1; k < w->calls.size(); ++k)
            late.push_back(static_cast<double>(w->calls[k] - w->calls[k - 1] - kPeriodNs) / 1000.0);
        w->calls.clear();
    }
    Round r;
    const bench::Stats s = bench::stats(late);
    r.lateMedianUs = s.median;
    r.lateMaxUs = s.max;
    r.cpuPerCycleUs = cycles ? static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(cycles) : 0;
    return r;
}

Round withMonitor(std::vector<Widget *> &ws, int seconds)
{
    RMMonitor monitor;
    clockid_t cpu;
    pthread_getcpuclockid(monitor.getThreadId(), &cpu);
    const long long cpu0 = nowNs(cpu);
    for (Widget *w : ws)
        monitor.addRcpAttribute(w, 1, 0, 0);
    sleep(static_cast<unsigned>(seconds));
    const long long used = nowNs(cpu) - cpu0;
    for (Widget *w : ws)
        monitor.removeRcpAttribute(w, 0);
    return summarise(ws, used);
}

Round withTimerfd(std::vector<Widget *> &ws, int seconds)
{
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds;
    const long long first = nowNs() + kPeriodNs;
    for (size_t i = 0; i < ws.size(); ++i) {
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec its{};
        its.it_value.tv_sec = static_cast<time_t>(first / 1000000000LL);
        its.it_value.tv_nsec = static_cast<long>(first % 1000000000LL);
        its.it_interval.tv_sec = 1;
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<long long> used{0};
    std::thread loop([&] {
        const long long cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
        std::vector<epoll_event> ev(kResources);
        int id = 0;
        while (!stop) {
            const int n = epoll_wait(ep, ev.data(), static_cast<int>(ev.size()), 100);
            for (int k = 0; k < n; ++k) {
                uint64_t expirations = 0;
                if (read(fds[ev[k].data.u64], &expirations, sizeof expirations) != sizeof expirations)
                    continue;
                ws[ev[k].data.u64]->reportDynAttributeValues(&id, 1, nullptr);
            }
        }
        used = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    });
    sleep(static_cast<unsigned>(seconds));
    stop = true;
    loop.join();
    for (int fd : fds)
        close(fd);
    close(ep);
    return summarise(ws, used.load());
}

} // namespace

int monitor(int rounds, int seconds)
{
    if (rmftest::rm_init_node("/tmp/rmf_bench_monitor.trace") != 0) {
        fprintf(stderr, "rmf_bench monitor: the node's class database could not be made (in the harness?)\n");
        return 1;
    }
    Cp *rmcp = new Cp;
    Widgets *rccp = new Widgets(rmcp);
    std::vector<Widget *> ws;
    for (int i = 0; i < kResources; ++i) {
        zt_resource_handle_t h{};
        h.header = 0x4003;
        h.id.id1 = 0x1234;
        h.id.id4 = static_cast<zt_uint32_t>(i + 1);
        ws.push_back(new Widget(&h, rccp));
    }
    printf("load average %s\n", bench::load_average().c_str());
    bench::Side cpuOurs{"  CPU per cycle, monitor", nullptr, {}}, cpuTheirs{"  CPU per cycle, timerfd", nullptr, {}};
    bench::Side medOurs{"  lateness median, monitor", nullptr, {}}, medTheirs{"  lateness median, timerfd", nullptr, {}};
    bench::Side maxOurs{"  lateness max, monitor", nullptr, {}}, maxTheirs{"  lateness max, timerfd", nullptr, {}};
    std::vector<double> loads;
    for (int r = 0; r < rounds; ++r) {
        auto ours = [&] {
            const Round x = withMonitor(ws, seconds);
            cpuOurs.values.push_back(x.cpuPerCycleUs);
            medOurs.values.push_back(x.lateMedianUs);
            maxOurs.values.push_back(x.lateMaxUs);
        };
        auto theirs = [&] {
            const Round x = withTimerfd(ws, seconds);
            cpuTheirs.values.push_back(x.cpuPerCycleUs);
            medTheirs.values.push_back(x.lateMedianUs);
            maxTheirs.values.push_back(x.lateMaxUs);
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
    printf("%d monitored resources at 1 s, %d rounds of %d s (us)\n", kResources, rounds, seconds);
    bench::print_heading(30);
    bench::print_side(30, cpuOurs, "us");
    bench::print_side(30, cpuTheirs, "us");
    bench::print_side(30, medOurs, "us");
    bench::print_side(30, medTheirs, "us");
    bench::print_side(30, maxOurs, "us");
    bench::print_side(30, maxTheirs, "us");
    bench::print_stats(30, "  load (1 min) after a round", bench::stats(loads), "");
    bench::print_footer();
    for (Widget *w : ws)
        w->deleteRcp();
    delete rccp;
    delete rmcp;
    return 0;
}
