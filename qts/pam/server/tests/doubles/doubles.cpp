// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_errlog.h>

#include <stdarg.h>
#include <stdio.h>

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

void note(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.notes.emplace_back(text);
}

std::vector<std::string> notes_of(const std::string &prefix)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<std::string> v;
    for (const std::string &n : c.notes)
        if (n.compare(0, prefix.size(), prefix) == 0)
            v.push_back(n);
    return v;
}

void clear_notes()
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.notes.clear();
}

} // namespace tpsv_doubles
