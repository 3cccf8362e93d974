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

void record(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Calls &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.recorded.push_back(text);
}

void reset_recorded()
{
    Calls &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.recorded.clear();
    c.quiescent = 0;
    c.latest_key = 1;
    c.boot_to_service_answer = 0;
    c.mon_adapters.clear();
    c.mon_nodes.clear();
    c.nim_adapters_new.clear();
    c.nim_local_new.clear();
    c.key_version = c.pin_flags = 0;
    c.pin_sizes[0] = c.pin_sizes[1] = c.pin_sizes[2] = 0;
    c.invalid_messages = 0;
    c.clients.clear();
    c.nims.clear();
}

} // namespace tpsv_doubles
