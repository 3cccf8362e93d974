// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_errlog.h>

#include "doubles.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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

void note(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    {
        auto &c = calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.events.emplace_back(text);
    }
    if (const char *path = getenv("TPSV_DOUBLE_TRACE")) {
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "%s\n", text);
            fclose(f);
        }
    }
}

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' ? atoi(v) : fallback;
}

void clear()
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.thread_tunable_init.clear();
    c.tpsv_ttab_del.clear();
    c.send_FFDC_id_messages.clear();
    c.mon_adapters_index_by_address.clear();
    c.events.clear();
    c.nim_send_msg.clear();
    c.nim_send_msg_to_loopback.clear();
    c.nim_start_hb.clear();
    c.nim_stop_hb.clear();
    c.send_adapter_mon_messages.clear();
    c.handle_disable_adapter.clear();
    c.cleanup_graceList.clear();
    c.grace_clients.clear();
    c.grace_notification.clear();
    c.process_message_3p.clear();
    c.node_events.clear();
    c.process_message_3p_bytes.clear();
    c.process_message_3p_offset.clear();
    c.notify_leader_of_node_death_3p.clear();
    c.notify_leader_offset.clear();
    c.send_heartbeat.clear();
    c.handle_enable_adapter.clear();
    c.authent_calls = 0;
}

void reset()
{
    clear();
    Calls &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.latest_key = 1;
    c.boot_to_service_answer = 0;
    c.mon_adapters.clear();
    c.mon_nodes.clear();
    c.nim_adapters_new.clear();
    c.nim_local_new.clear();
    c.key_version = c.pin_flags = 0;
    c.pin_sizes[0] = c.pin_sizes[1] = c.pin_sizes[2] = 0;
    c.clients.clear();
    c.nims.clear();
}

} // namespace tpsv_doubles
