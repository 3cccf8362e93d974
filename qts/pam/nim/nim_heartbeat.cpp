// The heartbeat engine's state and the recognition of the watched adapter's heartbeats.
// A datagram proves nothing by its content alone (any host can send one with the right
// group ids), so it counts only from the watched address, and the build's check of the
// heartbeat itself (its signature where the daemons sign) decides last.
#include "nim_heartbeat.h"

#include <stdlib.h>
#include <string.h>

#include <cu_clock.h>

#include "nim_log.h"
#include "nim_process.h"

heartbeat_target *heartbeat_target_p = nullptr;
remote_adapter *remote_adapter_p = nullptr;
std::atomic<uint32_t> nim_watched_source{0};

remote_adapter::remote_adapter()
{
    const char *echoes = getenv("HA_NIM_DISABLE_ECHOs");
    ping_enabled = echoes == nullptr || strcmp(echoes, "YES") != 0;
}

int remote_adapter::missed_hb_start_send_echos() const { return monitor.sensitivity < 2 ? 1 : 2; }

int remote_adapter::missed_hb_start_self_death() const { return monitor.sensitivity < 2 ? 1 : 2; }

int remote_adapter::get_active_sensitivity() const
{
    const uint32_t s = monitor.sensitivity;
    if (!is_grace_period_on)
        return static_cast<int>(s);
    // The detection time in whole seconds, in unsigned arithmetic as the daemon counts.
    const uint32_t t = s * static_cast<uint32_t>(how_often.tv_sec) + (s * static_cast<uint32_t>(how_often.tv_usec)) / 1000000u;
    if (t > 59)
        return static_cast<int>(s);
    if (t >= 40)
        return static_cast<int>((3 * s) / 2);
    return static_cast<int>(3 * s);
}

int remote_adapter::missed_hb_get_adapter_status() const
{
    const int active = get_active_sensitivity();
    return active <= 3 ? 6 : (3 * active) / 2;
}

void remote_adapter::count_miss()
{
    ++missed_hbs;
    nim_stat_add(nim_statistics.missed_hbs_current);
    nim_stat_add(nim_statistics.missed_hbs_total);
    nim_logf(2, "Heartbeat was NOT received. Missed HBs: %d. Limit: %d \n", missed_hbs, get_active_sensitivity());
}

bool remote_adapter::is_watched_heartbeat(const nim_adap_addr_union_t &source, const void *packet, int length) const
{
    if (!is_monitored || packet == nullptr || length < static_cast<int>(sizeof(nim_daemon_packet_t)))
        return false;
    nim_daemon_packet_t head;
    memcpy(&head, packet, sizeof head);
    if (head.kind != HA_NIM_HEART_BEAT || memcmp(head.to_group, monitor.group, sizeof monitor.group) != 0 ||
        memcmp(head.from_group, monitor.group, sizeof monitor.group) != 0)
        return false;
    uint32_t from = 0;
    if (addr.addrtype == NIM_ADDRTYPE_IPV4) {
        // Another host's datagram with the right ids is an ordinary packet.
        if (source.addrtype != NIM_ADDRTYPE_IPV4 ||
            nim_sockaddr_of(source).sin_addr.s_addr != nim_sockaddr_of(addr).sin_addr.s_addr)
            return false;
        from = nim_sockaddr_of(source).sin_addr.s_addr;
    }
    return nim_heartbeat_shows_life(packet, length, from);
}

void schedule_heartbeat_check(remote_adapter &r)
{
    timeval now;
    GET_TIME_OF_DAY(now);
    r.heartbeat_timer_id = main_thread_timer_p->delta_schedule(heartbeat_timer_fct, &r, now, r.how_often);
}
