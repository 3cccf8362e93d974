// The manual scheduler of the domain server's in-process tests: what a class schedules
// through the scheduling seam runs when the test moves the clock (advance), one operation
// at a time in due order, on the test's thread. A periodic operation is due again one
// period after each run unless it removed itself while it ran.
#pragma once

#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dmsrm_sched.h"

namespace dmstest {

struct Op {
    std::string name;
    void (*fn)(void *);
    void *arg;
    time_t due;
    time_t period; // 0: once
    int id;
};
inline std::vector<Op> g_ops;
inline int g_nextId = 1;
inline time_t g_now = 1000000;
inline std::vector<std::string> g_added; // the names of the operations added, in order

class ManualScheduler final : public dmsrm::Scheduler {
public:
    ~ManualScheduler() override { g_ops.clear(); }
    void *addAt(const char *name, void (*f)(void *), void *arg, const timespec &due) override
    {
        return add(name, f, arg, due.tv_sec, 0);
    }
    void *addEvery(const char *name, void (*f)(void *), void *arg, unsigned int periodMs) override
    {
        const time_t p = static_cast<time_t>(periodMs / 1000);
        return add(name, f, arg, g_now + p, p);
    }
    void remove(void *h) override
    {
        const int id = static_cast<int>(reinterpret_cast<intptr_t>(h));
        g_ops.erase(std::remove_if(g_ops.begin(), g_ops.end(), [id](const Op &o) { return o.id == id; }),
                    g_ops.end());
    }
    timespec now() override { return {g_now, 0}; }

private:
    static void *add(const char *name, void (*f)(void *), void *arg, time_t due, time_t period)
    {
        g_ops.push_back({name, f, arg, due, period, g_nextId});
        g_added.push_back(name);
        return reinterpret_cast<void *>(static_cast<intptr_t>(g_nextId++));
    }
};

inline dmsrm::Scheduler *makeManual()
{
    return new ManualScheduler;
}
inline timespec manualNow()
{
    return {g_now, 0};
}

// The classes made from now on schedule on the manual clock.
inline void useManualScheduler()
{
    dmsrm::setSchedulerFactory(makeManual, manualNow);
}

// Moves the clock by seconds, running each operation as it falls due.
inline void advance(time_t seconds)
{
    const time_t end = g_now + seconds;
    for (;;) {
        auto it = std::min_element(g_ops.begin(), g_ops.end(), [](const Op &a, const Op &b) { return a.due < b.due; });
        if (it == g_ops.end() || it->due > end)
            break;
        Op op = *it;
        g_now = std::max(g_now, op.due);
        if (op.period)
            it->due += op.period;
        else
            g_ops.erase(it);
        op.fn(op.arg);
    }
    g_now = end;
}

// How many operations of that name were added since g_added was cleared.
inline size_t added(const std::string &name)
{
    return static_cast<size_t>(std::count(g_added.begin(), g_added.end(), name));
}

// The operations of that name now scheduled.
inline size_t scheduled(const std::string &name)
{
    return static_cast<size_t>(std::count_if(g_ops.begin(), g_ops.end(), [&](const Op &o) { return o.name == name; }));
}

} // namespace dmstest
