// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_client.h>
#include <tpsv_errlog.h>

#include <tpsv_sockets.h>
#include <tpsv_state.h>

#include <sys/socket.h>

#include "doubles.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Keeps the one shared record that calls() hands out, with the helpers that write, clear and query
// it. Its mutex is not recursive, and note(), record(), clear(), reset() and the queries built on
// it lock it themselves, so a caller must release it first. Queries return copies, which stay
// valid after later calls change the record.
struct QuickChecks {
    QuickChecks()
    {
        tpsv_assert_pause_seconds = 0;
        tpsv_assert_sync = false;
    }
} quick_checks;

} // namespace

namespace tpsv_doubles {

// The record is constructed on first use, so it is ready even for a double called during static
// initialisation.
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
    // Text beyond 511 characters is cut off, in the event and the trace line alike.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    {
        auto &c = calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.events.emplace_back(text);
    }
    if (const char *path = getenv("TPSV_DOUBLE_TRACE")) {
        // Opening in append mode and closing after each line gets it out of the process's buffer,
        // so it survives an abrupt exit.
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "%s\n", text);
            fclose(f);
        }
    }
}

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    // Unset and empty both give the fallback, but text that is not a number gives 0.
    return v != nullptr && v[0] != '\0' ? atoi(v) : fallback;
}

void clear()
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.events.clear();
    c.nim_send_msg.clear();
    c.nim_send_msg_to_loopback.clear();
    c.nim_start_hb.clear();
    c.nim_stop_hb.clear();
    c.cleanup_graceList.clear();
    c.grace_notification.clear();
    c.process_message_3p.clear();
    c.process_message_3p_bytes.clear();
    c.process_message_3p_offset.clear();
    c.notify_leader_of_node_death_3p.clear();
    c.notify_leader_offset.clear();
    c.send_heartbeat.clear();
    c.handled.clear();
}

void record(Call c)
{
    auto &k = calls();
    {
        // This scope ends before note(), which takes the same mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> g(k.lock);
        k.handled.push_back(c);
    }
    note("%s", c.name.c_str());
}

std::vector<Call> Calls::named(const std::string &name)
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<Call> v;
    for (const Call &c : handled)
        if (c.name == name)
            v.push_back(c);
    return v;
}

int Calls::count(const std::string &name)
{
    return static_cast<int>(named(name).size());
}

void reset()
{
    // Must come before the lock below, since clear() takes it too.
    clear();
    Calls &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_adapters_new.clear();
    c.nim_local_new.clear();
    c.key_version.reset();
    c.pin_flags.reset();
    c.sec_sig_overhead.reset();
    c.authent_answer.reset();
    c.encrypting_answer.reset();
    c.pin_sizes[0] = c.pin_sizes[1] = c.pin_sizes[2] = 0;
    c.clients.clear();
    c.nims.clear();
}

const char *lsock_state()
{
    if (Lsock == nullptr)
        return "none";
    int on = 0;
    socklen_t len = sizeof on;
    // SO_ACCEPTCONN becomes nonzero only once listen() has been called, which tells a listening
    // socket from a merely bound one.
    if (getsockopt(Lsock->socket(), SOL_SOCKET, SO_ACCEPTCONN, &on, &len) != 0)
        return "unknown";
    return on ? "listening" : "bound";
}

std::vector<int> disabled_offsets()
{
    std::vector<int> v;
    for (const std::string &n : notes_of("nim_cancel_disable_and_close ")) {
        unsigned address = 0;
        int close_module = 1;
        // Only notes ending in 0 count: "0x0a000001 0" goes on to the lookup, "0x0a000001 1" is
        // skipped.
        if (sscanf(n.c_str(), "nim_cancel_disable_and_close 0x%x %d", &address, &close_module) != 2 || close_module)
            continue;
        // The address is matched against the table as it stands now, so an adapter released or
        // readdressed since the note adds no offset.
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (am_group.is_entry_allocated(o) && am_group[o].in_use && am_group[o].myself.address == address) {
                v.push_back(o);
                break;
            }
    }
    return v;
}

std::vector<std::string> notes_of(const std::string &prefix)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<std::string> v;
    for (const std::string &n : c.events)
        if (n.compare(0, prefix.size(), prefix) == 0)
            v.push_back(n);
    return v;
}

} // namespace tpsv_doubles
