// The dynamic attribute monitor on a clock the test sets: entries by object and period,
// all ids of an entry in one report, growth past eight ids, reporter threads (one report
// at a time, stopped with the entry's last id), throwing reports, reports that change
// the monitor, removal while a report runs, and resources deleted while monitored (an
// entry keeps its object until it goes; under ASan a report of a freed object shows).
// The monitor's thread is real; the test moves the clock and waits until it sleeps
// again. Runs in the harness (a real rm_init for RMFTest gives the class its id).
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rmf.h>

#include "rmf_test_clock.h"
#include "rmf_test_node.h"
#include "rmf_test_widget.h"
#include "vu_test_util.h"
#include <zt_trace_records.h>

using namespace kestiv_rmf;

namespace {

const std::string kTrace = "/tmp/rmf_monitor_test.trace";

std::atomic<int> g_freed{0};

struct Report {
    std::vector<int> ids;
    long long at;  // the clock's monotonic time of the call
    pid_t thread;  // the kernel's id of the reporting thread
};

rmftest::TestClock *g_clock = nullptr;

// What a widget's or the class's reports were, and what a report should do.
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Report> got;
    std::function<void()> during; // run inside each report (after it is recorded)

    void add(int *ids, unsigned n)
    {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(m);
            got.push_back({std::vector<int>(ids, ids + n), rmftest::ns(g_clock->mono()),
                           static_cast<pid_t>(syscall(SYS_gettid))});
            f = during;
        }
        cv.notify_all();
        if (f)
            f();
    }
    std::vector<Report> all()
    {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    // True once n reports came (at most 20 s of real time).
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
};

class Widget : public RMRcp {
public:
    Widget(const zt_resource_handle_t *h, RMRccp *c) : RMRcp(h, c, 1u) {}
    ~Widget() override { ++g_freed; }
    void reportDynAttributeValues(int *ids, unsigned n, RMAttributeValueResponse *response) override
    {
        EXPECT_EQ(response, nullptr);
        reports.add(ids, n);
    }
    Reports reports;
};

class Widgets : public RMRccp {
public:
    explicit Widgets(RMRmcp *rmcp) : RMRccp(rmftest::widgetClass(), rmcp, 2 | 4) {}
    void reportDynAttributeValues(int *ids, unsigned n, RMAttributeValueResponse *) override { reports.add(ids, n); }
    Reports reports;
};

class Cp final : public RMRmcp {
public:
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
};

zt_resource_handle_t handle(unsigned n)
{
    zt_resource_handle_t h{};
    h.header = 0x4003;
    h.id.id1 = 0x1234;
    h.id.id4 = n;
    return h;
}

// The monitor is deleted through its own type.
void destroy(RMMonitor *m)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete m;
#pragma GCC diagnostic pop
}

std::vector<int> v(std::initializer_list<int> l)
{
    return l;
}

class Monitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rmftest::rm_init_node(kTrace), 0); }
    void SetUp() override
    {
        g_freed = 0;
        clock = new rmftest::TestClock;
        g_clock = clock;
        rmcp = new Cp;
        // The class's own monitor keeps the system's clock: the settable one follows the
        // sleep of one thread only.
        rccp = new Widgets(rmcp);
        rmfsched::setClock(clock);
        monitor = new RMMonitor;
        for (unsigned i = 1; i <= 2; ++i) {
            zt_resource_handle_t h = handle(i);
            widgets.push_back(new Widget(&h, rccp));
        }
    }
    void TearDown() override
    {
        if (monitor)
            destroy(monitor);
        rmfsched::setClock(nullptr);
        for (Widget *w : widgets)
            if (w)
                w->deleteRcp();
        delete rccp;
        delete rmcp;
        delete clock;
    }
    // Moves the clock by seconds, one at a time, letting the monitor catch up each time.
    void advance(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock->advanceMs(1000);
            ASSERT_TRUE(clock->settle());
        }
    }
    // For reports on a reporter thread, which may still be ending at the next due time
    // (that due time then passes without a report): moves the clock a second at a time
    // until r has n reports; false after 2,000 seconds of the clock.
    bool reach(Reports &r, size_t n)
    {
        for (int i = 0; i < 2000 && r.count() < n; ++i) {
            advance(1);
            for (int k = 0; k < 20 && r.count() < n; ++k)
                usleep(1000);
        }
        return r.count() >= n;
    }
    static std::vector<std::vector<int>> idsOf(const std::vector<Report> &r)
    {
        std::vector<std::vector<int>> out;
        for (const Report &x : r)
            out.push_back(x.ids);
        return out;
    }

    rmftest::TestClock *clock = nullptr;
    Cp *rmcp = nullptr;
    Widgets *rccp = nullptr;
    RMMonitor *monitor = nullptr;
    std::vector<Widget *> widgets;
};

// One entry per object and period: 3 and 5 at 10 s in one call every 10 s, 7 at 60 s on
// its own; the class's entry apart from its resource's; nothing before a period passed.
TEST_F(Monitor, EachObjectAndPeriodIsOneEntryReportingAllItsIds)
{
    Widget *w = widgets[0];
    const long long start = rmftest::ns(clock->mono());
    monitor->addRcpAttribute(w, 10, 3, 0);
    monitor->addRcpAttribute(w, 10, 5, 0);
    monitor->addRcpAttribute(w, 60, 7, 0);
    monitor->addRccpAttribute(rccp, 10, 2, 0);
    advance(9);
    EXPECT_EQ(w->reports.count(), 0u);
    advance(1);
    EXPECT_EQ(idsOf(w->reports.all()), std::vector<std::vector<int>>{v({3, 5})});
    EXPECT_EQ(idsOf(rccp->reports.all()), std::vector<std::vector<int>>{v({2})});
    advance(50);
    std::vector<Report> r = w->reports.all();
    ASSERT_EQ(r.size(), 7u);
    int sevens = 0;
    for (const Report &x : r) {
        if (x.ids == v({7})) {
            ++sevens;
            EXPECT_EQ(x.at - start, 60 * rmftest::kNs);
        } else {
            EXPECT_EQ(x.ids, v({3, 5}));
            EXPECT_EQ((x.at - start) % (10 * rmftest::kNs), 0);
        }
    }
    EXPECT_EQ(sevens, 1);
    EXPECT_EQ(widgets[1]->reports.count(), 0u);
    EXPECT_EQ(rccp->reports.count(), 6u);
}

// The period counts from the end of the last report: a clock that moved on during a
// report moves the next due time with it.
TEST_F(Monitor, ThePeriodCountsFromTheEndOfTheLastReport)
{
    Widget *w = widgets[0];
    const long long start = rmftest::ns(clock->mono());
    monitor->addRcpAttribute(w, 10, 1, 0);
    w->reports.during = [this] { clock->advanceMs(3000); };
    advance(10);
    ASSERT_EQ(w->reports.count(), 1u);
    w->reports.during = nullptr;
    advance(9); // 22 s: due at 23
    EXPECT_EQ(w->reports.count(), 1u);
    advance(1);
    ASSERT_EQ(w->reports.count(), 2u);
    EXPECT_EQ(w->reports.all()[1].at - start, 23 * rmftest::kNs);
}

// A ninth id moves the entry to more room; the reports stay whole and in order, inline
// and on a reporter thread alike. Removing takes the first occurrence and closes the gap.
TEST_F(Monitor, NineIdsAreReportedWholeInOrder)
{
    for (zt_uint32_t useThread : {0u, 1u}) {
        Widget *w = widgets[useThread];
        for (int id = 1; id <= 9; ++id)
            monitor->addRcpAttribute(w, 1, id, useThread);
        monitor->addRcpAttribute(w, 1, 4, useThread); // a second 4: reported twice
        advance(1);
        ASSERT_TRUE(w->reports.waitFor(1));
        EXPECT_EQ(w->reports.all()[0].ids, v({1, 2, 3, 4, 5, 6, 7, 8, 9, 4})) << useThread;
        monitor->removeRcpAttribute(w, 4);
        monitor->removeRcpAttribute(w, 42); // not monitored: ignored
        ASSERT_TRUE(reach(w->reports, 2));
        EXPECT_EQ(w->reports.all()[1].ids, v({1, 2, 3, 5, 6, 7, 8, 9, 4})) << useThread;
    }
}

bool threadExists(pid_t tid)
{
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// With use-thread the reports run on a reporter thread of the entry's own, reused from
// one due time to the next; the entry's last id stops it and the reports end.
TEST_F(Monitor, RemovingTheLastIdStopsTheReporterThread)
{
    Widget *w = widgets[0];
    monitor->addRcpAttribute(w, 1, 1, 1);
    monitor->addRcpAttribute(w, 1, 2, 1);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    advance(1);
    ASSERT_TRUE(w->reports.waitFor(1));
    const pid_t reporter = w->reports.all()[0].thread;
    EXPECT_NE(reporter, self);
    monitor->removeRcpAttribute(w, 1);
    ASSERT_TRUE(reach(w->reports, 2));
    EXPECT_EQ(w->reports.all()[1].ids, v({2}));

    // The report of the next due time is held inside until the last id goes.
    std::mutex gate;
    gate.lock();
    w->reports.during = [&] { std::lock_guard<std::mutex> g(gate); };
    ASSERT_TRUE(reach(w->reports, 3));
    const pid_t running = w->reports.all()[2].thread;
    ASSERT_TRUE(threadExists(running));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        monitor->removeRcpAttribute(w, 2);
        removed = true;
    });
    usleep(100000);
    EXPECT_FALSE(removed.load()); // the removal waits for the report's end
    gate.unlock();
    remover.join();
    // Waited for: the kernel lets the thread's entry go a moment after the join.
    for (int i = 0; i < 2000 && threadExists(running); ++i)
        usleep(1000);
    EXPECT_FALSE(threadExists(running));
    w->reports.during = nullptr;
    advance(3);
    EXPECT_EQ(w->reports.count(), 3u);
}

// A reporter still running at the next due times is not started again: one report per
// entry at a time; once it ended, the next due time starts the next.
TEST_F(Monitor, ASlowReporterIsNotStartedTwice)
{
    Widget *w = widgets[0];
    monitor->addRcpAttribute(w, 1, 1, 1);
    std::mutex gate;
    gate.lock();
    w->reports.during = [&] { std::lock_guard<std::mutex> g(gate); };
    advance(1);
    ASSERT_TRUE(w->reports.waitFor(1));
    advance(3);
    EXPECT_EQ(w->reports.count(), 1u);
    w->reports.during = nullptr;
    gate.unlock();
    // Ended by now or soon: a later due time starts one more report.
    EXPECT_TRUE(reach(w->reports, 2));
}

struct Thrown : std::exception {
    const char *what() const noexcept override { return "widget report failed"; }
};

// A report that throws is traced (an error record naming the monitor's loop) and is
// repeated after its period, inline and on a reporter thread.
TEST_F(Monitor, AThrowingReportIsTracedAndRepeated)
{
    for (zt_uint32_t useThread : {0u, 1u}) {
        Widget *w = widgets[useThread];
        w->reports.during = [] { throw Thrown(); };
        monitor->addRcpAttribute(w, 2, 1, useThread);
        advance(2);
        ASSERT_TRUE(w->reports.waitFor(1));
        EXPECT_TRUE(reach(w->reports, 2)) << useThread;
        monitor->removeRcpAttribute(w, 1);
    }
    tr_flush_1();
    const std::vector<zt::TraceRecord> all =
        zt::trace_records(vutest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null"), "_RMF");
    int traced = 0;
    for (const zt::TraceRecord &r : all)
        if (r.text.find("RMMonitor::run()") != std::string::npos &&
            r.text.find("widget report failed") != std::string::npos)
            ++traced;
    EXPECT_GE(traced, 4);
}

// Reports may change the monitor: an inline report adds an id to its own entry (the
// next report has it), starts another entry, and removes its own entry's last id (the
// entry goes once the report returned: no further reports, the object freed then).
TEST_F(Monitor, AReportMayAddAndRemoveMonitoredAttributes)
{
    Widget *w = widgets[0], *other = widgets[1];
    monitor->addRcpAttribute(w, 1, 1, 0);
    w->reports.during = [&] {
        w->reports.during = nullptr; // under the report's own call: only this once
        monitor->addRcpAttribute(w, 1, 2, 0);
        monitor->addRcpAttribute(other, 1, 9, 0);
    };
    advance(1);
    advance(1);
    std::vector<Report> r = w->reports.all();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].ids, v({1, 2}));
    EXPECT_EQ(idsOf(other->reports.all()), std::vector<std::vector<int>>{v({9})});

    w->deleteRcp(); // the entry's reservation keeps it
    widgets[0] = nullptr;
    other->reports.during = [&] {
        other->reports.during = nullptr;
        monitor->removeRcpAttribute(other, 9);
    };
    // w is deleted and not reported; its entry goes with its ids, which frees it.
    advance(1);
    EXPECT_EQ(w->reports.count(), 2u);
    monitor->removeRcpAttribute(w, 1);
    EXPECT_EQ(g_freed.load(), 0); // id 2 still holds it
    monitor->removeRcpAttribute(w, 2);
    EXPECT_EQ(g_freed.load(), 1);
    advance(2);
    EXPECT_EQ(other->reports.count(), 2u);
}

// Removing an entry's last id from another thread while its inline report runs waits
// for the report's end; the object stays until then.
TEST_F(Monitor, RemovalWaitsForTheRunningInlineReport)
{
    Widget *w = widgets[0];
    monitor->addRcpAttribute(w, 1, 1, 0);
    std::mutex gate;
    gate.lock();
    std::atomic<bool> ended{false};
    w->reports.during = [&] {
        std::lock_guard<std::mutex> g(gate);
        ended = true;
    };
    clock->advanceMs(1000);
    ASSERT_TRUE(w->reports.waitFor(1));
    w->deleteRcp();
    widgets[0] = nullptr;
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        monitor->removeRcpAttribute(w, 1);
        removed = true;
    });
    usleep(100000);
    EXPECT_FALSE(removed.load());
    EXPECT_EQ(g_freed.load(), 0);
    gate.unlock();
    remover.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(g_freed.load(), 1);
    ASSERT_TRUE(clock->settle());
}

// A resource deleted while monitored is not reported, inline or on its reporter thread,
// and is freed once its entry goes: by its last id, or by the monitor's end.
TEST_F(Monitor, AResourceDeletedWhileMonitoredIsNotReportedAndFreedWithItsEntry)
{
    Widget *w = widgets[0], *t = widgets[1];
    monitor->addRcpAttribute(w, 1, 1, 0);
    monitor->addRcpAttribute(w, 5, 2, 0);
    monitor->addRcpAttribute(t, 1, 1, 1);
    advance(1);
    ASSERT_TRUE(t->reports.waitFor(1));
    ASSERT_EQ(w->reports.count(), 1u);
    w->deleteRcp();
    t->deleteRcp();
    widgets[0] = widgets[1] = nullptr;
    EXPECT_EQ(g_freed.load(), 0);
    advance(6);
    EXPECT_EQ(w->reports.count(), 1u);
    EXPECT_EQ(t->reports.count(), 1u);
    monitor->removeRcpAttribute(w, 1);
    EXPECT_EQ(g_freed.load(), 0); // its 5 s entry holds it still
    monitor->removeRcpAttribute(w, 2);
    EXPECT_EQ(g_freed.load(), 1);
    destroy(monitor); // t's entry goes with the monitor
    monitor = nullptr;
    EXPECT_EQ(g_freed.load(), 2);
}

// The class's destructor deletes its monitor first: a monitor made by the class, with
// resource entries left, gives their objects back before they go.
TEST_F(Monitor, TheClassEndsItsOwnMonitorFirst)
{
    RMMonitor *own = rccp->getMonitor();
    ASSERT_NE(own, nullptr); // Load is sampled
    own->addRcpAttribute(widgets[0], 1, 1, 0);
    own->addRcpAttribute(widgets[1], 1, 1, 1);
    ASSERT_TRUE(widgets[1]->reports.waitFor(1)); // a second of the system's clock
    widgets[0]->deleteRcp();
    widgets[0] = nullptr;
    EXPECT_EQ(g_freed.load(), 0);
    destroy(monitor);
    monitor = nullptr;
    widgets[1] = nullptr; // the class deletes it whatever its count
    delete rccp;
    rccp = nullptr;
    EXPECT_EQ(g_freed.load(), 2);
    rccp = new Widgets(rmcp);
}

} // namespace
