// The heartbeat engine's state on the main thread: where heartbeats go (the heartbeat
// target) and the one remote adapter watched, with the thresholds that turn missed
// heartbeats into echoes, a question to the health worker and a report. A received
// packet is a heartbeat only when it is the watched adapter's: its kind, both group ids
// and its source; anything else goes to the daemon.
//
// The per-interval check (heartbeat_timer_fct), the echo probe (send_echo) and the
// reading of raw ICMP packets (handle_raw_packet) belong to the build: each program
// links one build's definitions (nim_heartbeat_ipv4.cpp or nim_heartbeat_rs232.cpp).
#ifndef NIM_HEARTBEAT_H
#define NIM_HEARTBEAT_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include <nim_records.h>
#include <tpsv_timer.h>

struct heartbeat_target {
    int is_heartbeating = 0;
    nim_adap_addr_union_t addr{}; // the destination
    timeval how_often{};
};

class remote_adapter {
public:
    // Reads HA_NIM_DISABLE_ECHOs once: "YES" turns the echoes off.
    remote_adapter();
    remote_adapter(const remote_adapter &) = delete;
    remote_adapter &operator=(const remote_adapter &) = delete;

    // Misses after which echoes start and the health worker is asked: 1 below a
    // sensitivity of 2, else 2.
    int missed_hb_start_send_echos() const;
    int missed_hb_start_self_death() const;
    // The sensitivity in force: raised while the grace period is on, the more the
    // shorter the detection time (s x how_often in whole seconds): x3 below 40 s, x1.5
    // up to 59 s, unchanged beyond.
    int get_active_sensitivity() const;
    // Misses beyond which a silent health worker no longer holds the report back.
    int missed_hb_get_adapter_status() const;

    // A silent interval: counted here and in the statistics, and logged.
    void count_miss();

    // Whether the packet of length bytes from source is the watched adapter's heartbeat
    // (main thread). Needs the whole packet head, the heartbeat kind, the monitored group
    // as both from_group and to_group, the watched address as the source (on a line the
    // far end is the only sender) and a check of the heartbeat itself
    // (nim_heartbeat_shows_life).
    bool is_watched_heartbeat(const nim_adap_addr_union_t &source, const void *packet, int length) const;

    // The echo probe of a silent neighbour: one echo request to the watched address,
    // queued for the send thread's raw socket. Its sequence is missed_hbs.
    void send_echo();
    // One raw packet (its IP header first) from the receive thread; an echo reply to one
    // of our echoes from the watched address sets got_ping.
    void handle_raw_packet(const nim_adap_addr_union_t &source, const void *packet, int length);

    int is_monitored = 0;
    nim_adap_addr_union_t addr{};
    nim_hb_monitor_info_t monitor{};
    timeval how_often{};
    int missed_hbs = 0;
    int got_hb = 0;
    int got_ping = 0;
    int ping_enabled = 1;
    int is_grace_period_on = 0;
    timer_id_t heartbeat_timer_id = 0;
    // The sequences of the echoes of the current probe (0 when none runs): only a reply
    // to one of them counts.
    int echo_first_seq = 0;
    int echo_last_seq = 0;
};

extern heartbeat_target *heartbeat_target_p;
extern remote_adapter *remote_adapter_p;

// The main timer's check of the watched adapter, once per how_often (its argument the
// remote adapter).
void heartbeat_timer_fct(void *remote);

// Arms the check at now + how_often.
void schedule_heartbeat_check(remote_adapter &r);

// The build's check of a heartbeat that passed the other checks of is_watched_heartbeat
// (source: the IPv4 address it came from, 0 on a line): on IPv4 the daemons' shared
// check (nim_hb_check.h: its sender and group, and its signature while the cluster
// signs); on a line, whose far end is the only sender, none. nim_watch_heartbeats tells
// it of each new watch.
bool nim_heartbeat_shows_life(const void *packet, int length, uint32_t source);
void nim_watch_heartbeats(const remote_adapter &r);

// The watched adapter's IPv4 address (network byte order) while a watch runs, else 0:
// set by the main thread, read by the receive thread, which lets that address's
// heartbeats past the pace it sets for everything else.
extern std::atomic<uint32_t> nim_watched_source;

#endif
