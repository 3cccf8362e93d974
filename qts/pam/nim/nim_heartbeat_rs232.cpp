// The serial module's check of the watched neighbour: a line has no echoes and no health
// worker, so silence for as many intervals as the sensitivity is the neighbour's death,
// and the line falls back to the speed both ends start at.
#include "nim_heartbeat.h"

#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_process.h"

void heartbeat_timer_fct(void *arg)
{
    remote_adapter &r = *static_cast<remote_adapter *>(arg);
    r.heartbeat_timer_id = 0;
    if (!r.is_monitored)
        return;
    if (r.got_hb) {
        r.got_hb = r.missed_hbs = r.got_ping = r.is_grace_period_on = 0;
        nim_logf(4, "Heartbeat received.\n");
    } else {
        r.count_miss();
        if (r.missed_hbs >= static_cast<int>(r.monitor.sensitivity)) {
            nim_logf(2, "Local adapter is up: issuing notification for remote adapter\n");
            nim_handlers_base &h = *local_adapter_p->get_handlers();
            h.send_remote_adapter_dead_notification(r);
            h.stop_heartbeating(*heartbeat_target_p);
            h.stop_monitoring(r);
            local_adapter_p->reset_brate();
        }
    }
    if (r.is_monitored)
        schedule_heartbeat_check(r);
}

// The line's far end is the only sender: a heartbeat of the kind and group ids is its.
bool nim_heartbeat_shows_life(const void *, int, uint32_t) { return true; }
void nim_watch_heartbeats(const remote_adapter &) {}

// A line carries no ICMP.
void remote_adapter::handle_raw_packet(const nim_adap_addr_union_t &, const void *, int) {}
