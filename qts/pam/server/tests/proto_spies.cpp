// Spies on the protocol's handlers and operations that the dispatch and the commit call:
// each call is recorded in tpsv_doubles::calls() (name, ids, length, body), then the
// real one runs. Linked with -Wl,--wrap of the mangled names (proto_spy_wraps in
// CMakeLists.txt), so calls from the dispatch's and the commit's objects come here; the
// asm labels give the wrap names.
#include <tpsv_check.h>
#include <tpsv_client.h>
#include <tpsv_death.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_proclaim.h>

#include "doubles.h"

using tpsv_doubles::Call;
using tpsv_doubles::record;

// The linker's --wrap redirects only references that are undefined in the calling object, so a
// call made inside the object that defines the function bypasses its spy. Calling real_##name
// reaches the original definition; calling the plain name from a spy would come back to the spy.
#define SPY(ret, name, mangled, params)                                                                              \
    ret real_##name params __asm__("__real_" mangled);                                                             \
    ret spy_##name params __asm__("__wrap_" mangled);

// The mangled string must spell the same parameters as the last argument, since the compiler does
// not compare them. Here 14 is the length of handle_join_3p, RK6GSid_t a const GSid_t &, S1_ that
// type again, i the int, Pc the char * and 9version_t the version. The return type is not encoded,
// so a wrong one links without complaint.
SPY(void, join, "_Z14handle_join_3pRK6GSid_tS1_iPc9version_t",
    (const GSid_t &, const GSid_t &, int, char *, version_t))
SPY(void, death, "_Z15handle_death_3pPKciRK6GSid_tS3_", (const char *, int, const GSid_t &, const GSid_t &))
SPY(void, dissolve, "_Z18handle_dissolve_3pRK6GSid_tS1_", (const GSid_t &, const GSid_t &))
SPY(void, bad, "_Z21handle_bad_message_3pRK6GSid_tS1_", (const GSid_t &, const GSid_t &))
SPY(void, grace, "_Z20handle_grace_requestRK6GSid_tS1_RK7timeval", (const GSid_t &, const GSid_t &, const timeval &))
SPY(Hb_Rc, ping, "_Z11handle_pingRK6GSid_tS1_", (const GSid_t &, const GSid_t &))
SPY(int, heartbeat, "_Z16handle_heartbeatRK6GSid_tS1_P10packet_str", (const GSid_t &, const GSid_t &, packet_str *))
SPY(void, proclaim, "_Z15handle_proclaimRK6GSid_tS1_P9ccst_node9version_t",
    (const GSid_t &, const GSid_t &, ccst_node *, version_t))
SPY(void, notify, "_Z30notify_leader_of_node_death_3pRK6GSid_ti", (const GSid_t &, int))
SPY(void, send_heartbeat, "_Z14send_heartbeatv", ())
SPY(void, send_pings, "_Z10send_pingsv", ())
SPY(void, grace_satisfied, "_Z19grace_req_satisfiedv", ())
SPY(void, check, "_Z14check_state_3pv", ())
SPY(void, update_monitoring, "_Z17update_monitoringv", ())
SPY(void, handle_monitor, "_Z14handle_monitorP16mon_client_entryP10packet_stri", (mon_client_entry *, packet_str *, int))
SPY(void, modify_address, "_Z27mon_adapters_modify_addresstj", (uint16_t, uint32_t))
SPY(void, swap_address, "_Z25mon_adapters_swap_addresstt", (uint16_t, uint16_t))
SPY(void, adapter_configuration, "_Z32handle_adapter_configuration_msgPcii", (char *, int, int))
SPY(void, daemon_routing, "_Z27send_daemon_routing_messagePciiRK6GSid_t", (char *, int, int, const GSid_t &))

namespace {
// Copies the body while the caller's buffer is still as it arrived, so the record does not depend
// on what the real handler does to it. A null body, or a length of zero or less, leaves bytes
// empty, but the length is recorded as given.
Call with_body(const char *name, const GSid_t &a, const GSid_t &b, const void *body, int len)
{
    Call c{name, a, b, len, body != nullptr};
    if (body != nullptr && len > 0)
        c.bytes.assign(static_cast<const uint8_t *>(body), static_cast<const uint8_t *>(body) + len);
    return c;
}
} // namespace

void spy_join(const GSid_t &from_id, const GSid_t &from_group, int len, char *body, version_t vers)
{
    Call c = with_body("handle_join_3p", from_id, from_group, body, len);
    c.vers = vers;
    // Recording comes before the real call, so spied calls made from inside the handler are listed
    // after it.
    record(std::move(c));
    real_join(from_id, from_group, len, body, vers);
}
void spy_death(const char *body, int len, const GSid_t &from_id, const GSid_t &from_group)
{
    // The ids go first in the record although this handler takes them last.
    record(with_body("handle_death_3p", from_id, from_group, body, len));
    real_death(body, len, from_id, from_group);
}
void spy_dissolve(const GSid_t &a, const GSid_t &b)
{
    record({"handle_dissolve_3p", a, b});
    real_dissolve(a, b);
}
void spy_bad(const GSid_t &a, const GSid_t &b)
{
    record({"handle_bad_message_3p", a, b});
    real_bad(a, b);
}
void spy_grace(const GSid_t &a, const GSid_t &b, const timeval &interval)
{
    // Only whole seconds are kept: an interval of {5, 900000} is recorded as 5.
    record({"handle_grace_request", a, b, static_cast<int>(interval.tv_sec)});
    real_grace(a, b, interval);
}
Hb_Rc spy_ping(const GSid_t &a, const GSid_t &b)
{
    record({"handle_ping", a, b});
    return real_ping(a, b);
}
int spy_heartbeat(const GSid_t &a, const GSid_t &b, packet_str *p)
{
    record({"handle_heartbeat", a, b});
    return real_heartbeat(a, b, p);
}
void spy_proclaim(const GSid_t &a, const GSid_t &b, ccst_node *node, version_t vers)
{
    // The node is recorded only as present or null, and the length is a fixed 0.
    Call c{"handle_proclaim", a, b, 0, node != nullptr};
    c.vers = vers;
    record(std::move(c));
    real_proclaim(a, b, node, vers);
}
void spy_notify(const GSid_t &dead, int retry)
{
    {
        // The dead id with its retry and the current offset go into two parallel lists under one
        // lock, so equal indexes belong to the same call. The block releases the mutex before
        // record() and the real function run, as a std::mutex must not be locked twice by one
        // thread.
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.notify_leader_of_node_death_3p.emplace_back(dead, retry);
        c.notify_leader_offset.push_back(CurAdap);
    }
    record({"notify_leader_of_node_death_3p", dead, {}, retry});
    real_notify(dead, retry);
}
void spy_send_heartbeat()
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        // CurAdap is read before the real function runs, so this is the offset the caller had
        // selected.
        c.send_heartbeat.push_back(CurAdap);
    }
    record({"send_heartbeat"});
    real_send_heartbeat();
}
void spy_send_pings()
{
    record({"send_pings"});
    real_send_pings();
}
void spy_grace_satisfied()
{
    record({"grace_req_satisfied"});
    real_grace_satisfied();
}
void spy_check()
{
    record({"check_state_3p"});
    real_check();
}
void spy_update_monitoring()
{
    record({"update_monitoring"});
    real_update_monitoring();
}
void spy_handle_monitor(mon_client_entry *c, packet_str *p, int frame)
{
    // The packet's kind takes the number's place; p is dereferenced here, so it must not be null.
    record({"handle_monitor", {}, {}, p->kind});
    real_handle_monitor(c, p, frame);
}
void spy_modify_address(uint16_t index, uint32_t address)
{
    // The address travels in the first id with instance 0, and the index as the number.
    record({"mon_adapters_modify_address", {address, 0}, {}, index});
    real_modify_address(index, address);
}
void spy_swap_address(uint16_t a, uint16_t b)
{
    // Both indexes are packed into one number: a = 1 and b = 2 give 65538.
    record({"mon_adapters_swap_address", {}, {}, a * 65536 + b});
    real_swap_address(a, b);
}
void spy_adapter_configuration(char *body, int len, int sender)
{
    record({"handle_adapter_configuration_msg", {}, {}, len, body != nullptr});
    real_adapter_configuration(body, len, sender);
}
void spy_daemon_routing(char *body, int len, int arrival, const GSid_t &from)
{
    // Neither arrival nor from is recorded, so a test sees only the length and whether there was a
    // body.
    record({"send_daemon_routing_message", {}, {}, len, body != nullptr});
    real_daemon_routing(body, len, arrival, from);
}
