// Spies on the two protocol calls the module events make (the death report and the
// heartbeat restart): each call is recorded in tpsv_doubles::calls() for the module
// tests, then the real one runs. Linked with -Wl,--wrap of the two (mangled) names, so
// the calls from the module events' object come here; the asm labels give the wrap
// names.
#include <tpsv_death.h>
#include <tpsv_globals.h>
#include <tpsv_heartbeat.h>

#include "doubles.h"

void real_notify_leader(const GSid_t &dead, int retry) __asm__("__real__Z30notify_leader_of_node_death_3pRK6GSid_ti");
void real_send_heartbeat() __asm__("__real__Z14send_heartbeatv");
void spy_notify_leader(const GSid_t &dead, int retry) __asm__("__wrap__Z30notify_leader_of_node_death_3pRK6GSid_ti");
void spy_send_heartbeat() __asm__("__wrap__Z14send_heartbeatv");

void spy_notify_leader(const GSid_t &dead, int retry)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.notify_leader_of_node_death_3p.emplace_back(dead, retry);
        c.notify_leader_offset.push_back(CurAdap);
    }
    real_notify_leader(dead, retry);
}

void spy_send_heartbeat()
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.send_heartbeat.push_back(CurAdap);
    }
    real_send_heartbeat();
}
