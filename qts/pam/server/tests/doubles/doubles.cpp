// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_errlog.h>

#include "doubles.h"

namespace {

struct QuickChecks {
    QuickChecks()
    {
        tpsv_assert_pause_seconds = 0;
        tpsv_assert_sync = false;
    }
} quick_checks;

} // namespace

namespace tpsv_doubles {

Calls &calls()
{
    static Calls c;
    return c;
}

void note(const std::string &name)
{
    std::lock_guard<std::mutex> hold(calls().lock);
    calls().events.push_back(name);
}

int count(const std::string &name)
{
    std::lock_guard<std::mutex> hold(calls().lock);
    int n = 0;
    for (const std::string &e : calls().events)
        n += e == name ? 1 : 0;
    return n;
}

} // namespace tpsv_doubles
