// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_errlog.h>

#include <string.h>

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

void record(Call c)
{
    Calls &k = calls();
    std::lock_guard<std::mutex> g(k.lock);
    k.handled.push_back(std::move(c));
}

void Calls::reset()
{
    reset_keep_table();
    std::lock_guard<std::mutex> g(lock);
    mon_table.clear();
}

void Calls::reset_keep_table()
{
    std::lock_guard<std::mutex> g(lock);
    thread_tunable_init.clear();
    tpsv_ttab_del.clear();
    send_FFDC_id_messages.clear();
    mon_adapters_index_by_address.clear();
    mon_index_answer = 65535;
    get_hardware_address.clear();
    handled.clear();
    sent.clear();
    broadcasts.clear();
    read_queue.clear();
    gsread_calls = 0;
    wait_interval = {5, 0};
    diff_mach_inst_answer = 0;
    quiesce_ignore_answer = 0;
    quiescing = refresh_grace = grace_period = false;
    broadcast_sends = true;
    read_advance_us = 0;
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

std::vector<Sent> Calls::sent_of(int kind)
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<Sent> v;
    for (const Sent &s : sent)
        if (s.kind == kind)
            v.push_back(s);
    return v;
}

std::vector<uint8_t> Sent::wire() const
{
    packet_str h;
    memset(&h, 0, TPSV_PACKET_HEADER_SIZE);
    h.kind = kind;
    h.len = static_cast<int32_t>(body.size());
    h.vers = vers;
    h.from_id = from_id;
    h.from_group = from_group;
    h.to_id = to_id;
    h.to_group = to_group;
    h.status = status;
    h.requestor = requestor;
    h.origin.server.machinesId = machines_id;
    h.origin.server.fromOffset = offset;
    std::vector<uint8_t> out(TPSV_PACKET_HEADER_SIZE + body.size());
    memcpy(out.data(), &h, TPSV_PACKET_HEADER_SIZE);
    if (!body.empty())
        memcpy(out.data() + TPSV_PACKET_HEADER_SIZE, body.data(), body.size());
    return out;
}

} // namespace tpsv_doubles
