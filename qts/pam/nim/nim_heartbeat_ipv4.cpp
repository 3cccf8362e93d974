// The IPv4 module's check of the watched adapter, once per interval: misses are counted;
// from the second (the first at a sensitivity below 2) echoes probe the neighbour's
// kernel and the health worker is asked about our own adapter. Echo replies without
// heartbeats mean a live host whose daemon is slow: the grace period raises the
// sensitivity. The report falls when the misses reach the sensitivity in force, for the
// remote adapter when our own adapter is up, for our own adapter when it is not.
#include "nim_heartbeat.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <netmon.h>
#include <nim_hb_check.h>
#include <cu_clock.h>
#include <tpsv_mem.h>

#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_threads.h"

namespace {

// Holds the echo text (at most 159 characters and its terminator) plus the 8-byte ICMP echo
// header: 168 bytes at most.
constexpr int kEchoBuffer = 200;

// The watch's check of heartbeats, on the main thread.
NIM_heartbeat_check &heartbeat_check()
{
    // Built on first use and never deleted. Both nim_watch_heartbeats and nim_heartbeat_shows_life
    // go through this one object, so what a new watch sets is what later heartbeats are checked
    // against.
    static NIM_heartbeat_check *c = new NIM_heartbeat_check;
    return *c;
}

long long monotonic_ms()
{
    // Monotonic time, so setting the system clock does not disturb intervals measured with it.
    timeval t;
    tpsv_monotonic_time(t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

// A health worker that has not answered does not stand in the way of a grace period; only a
// definite answer other than "up" does.
bool answer_allows_grace(netmon_response_t r) { return r == NIM_NETMON_ADAPTER_UNKNOWN || r == NIM_NETMON_ADAPTER_IS_UP; }

netmon_response_t netmon_answer_now()
{
    netmon_answer a;
    netmon_thread_ptr->get_last_answer(&a);
    return a.response;
}

// Step 9: the misses reached the sensitivity in force.
void decide(remote_adapter &r)
{
    nim_handlers_base &h = *local_adapter_p->get_handlers();
    netmon_answer a;
    netmon_thread_ptr->get_last_answer(&a);
    switch (a.response) {
    case NIM_NETMON_ADAPTER_UNKNOWN:
        nim_logf(2, "Still no response from netmon.\n");
        // At a sensitivity of 4 without grace the limit is 3 * 4 / 2 = 6, so the report goes out
        // at the 7th miss. Until then nothing is sent, the watch stays on and this decision is
        // taken again at the next silent interval.
        if (r.missed_hbs > r.missed_hb_get_adapter_status()) {
            nim_logf(2, "No response from netmon: issuing notification for remote adapter\n");
            h.send_remote_adapter_dead_notification(r);
            h.stop_monitoring(r); // heartbeating goes on
        }
        break;
    case NIM_NETMON_ADAPTER_IS_UP:
        nim_logf(2, "Local adapter is up: issuing notification for remote adapter\n");
        h.send_remote_adapter_dead_notification(r);
        h.stop_heartbeating(*heartbeat_target_p);
        h.stop_monitoring(r);
        break;
    // Every answer other than "unknown" and "up" lands here, a health worker's internal error
    // included, and is reported against our own adapter.
    default:
        nim_logf(2, "Local adapter is down: issuing notification for local adapter\n");
        netmon_thread_ptr->send_adapter_status_notification(a);
        local_adapter_p->close_bcast();
        h.stop_heartbeating(*heartbeat_target_p);
        h.stop_monitoring(r);
    }
}

} // namespace

bool nim_heartbeat_shows_life(const void *packet, int length, uint32_t source)
{
    // Two clocks are handed over: monotonic milliseconds and wall-clock seconds. The cast of
    // length relies on is_watched_heartbeat having refused anything shorter than a packet head,
    // negative lengths included.
    timeval now;
    GET_TIME_OF_DAY(now);
    return heartbeat_check().shows_life(packet, static_cast<size_t>(length), source, monotonic_ms(), now.tv_sec);
}

void nim_watch_heartbeats(const remote_adapter &r)
{
    nim_watched_source.store(nim_sockaddr_of(r.addr).sin_addr.s_addr);
    // The last argument is the detection time in milliseconds: a sensitivity of 4 at 1000 ms gives
    // 4000. It is widened before multiplying so that large settings do not overflow.
    heartbeat_check().watch(nim_sockaddr_of(r.addr).sin_addr.s_addr, r.monitor.group[0], r.monitor.group[1],
                            static_cast<long long>(r.monitor.sensitivity) * r.monitor.how_often_msec);
}

void heartbeat_timer_fct(void *arg)
{
    remote_adapter &r = *static_cast<remote_adapter *>(arg);
    // The timer that just fired is spent, so its id is forgotten; the end of this function arms
    // the next one if the watch is still on.
    r.heartbeat_timer_id = 0;
    if (!r.is_monitored)
        return;
    const int E = r.missed_hb_start_send_echos(), D = r.missed_hb_start_self_death();
    if (r.got_hb) {
        if (r.missed_hbs >= E)
            local_adapter_p->close_raw();
        // Clearing got_hb makes each interval need a heartbeat of its own. Zeroing the echo range
        // makes late replies to the finished probe count for nothing.
        r.got_hb = r.missed_hbs = r.got_ping = r.is_grace_period_on = 0;
        r.echo_first_seq = r.echo_last_seq = 0;
        nim_logf(4, "Heartbeat received.\n");
    } else {
        r.count_miss();
        if (r.missed_hbs == 1)
            netmon_thread_ptr->reset_last_answer();
        // At a sensitivity of 4 this is the second miss, and the first echo carries sequence 2. An
        // unanswered third miss sends sequence 3, and so on until a reply starts the grace period.
        if (r.ping_enabled && r.missed_hbs == E) {
            nim_logf(2, "Starting sending ICMP ECHOs.\n");
            r.got_ping = r.is_grace_period_on = 0;
            r.echo_first_seq = r.missed_hbs;
            local_adapter_p->open_raw();
            r.send_echo();
        }
        if (r.ping_enabled && r.missed_hbs > E && !r.is_grace_period_on) {
            if (r.got_ping) {
                if (answer_allows_grace(netmon_answer_now())) {
                    r.is_grace_period_on = 1;
                    nim_logf(2, "No HBs but got reply to our ping. Setting sensitivity to %d.\n",
                             r.get_active_sensitivity());
                } else {
                    nim_logf(2, "No HBs, got response to our ping, but local adapter is down!\n");
                }
            } else {
                r.send_echo();
            }
        }
        // The count passes this value once per silence, so the worker is asked once. Resetting
        // first means that an answer seen later belongs to this question.
        if (r.missed_hbs == D) {
            nim_logf(2, "Invoking netmon to find status of local adapter.\n");
            netmon_thread_ptr->reset_last_answer();
            netmon_thread_ptr->invoke_once();
        }
        // This must precede the comparison below. At a sensitivity of 4 and one-second intervals
        // grace raises the threshold to 12; if the worker reports the adapter down at the 6th
        // miss, the threshold drops back to 4 and the decision falls in this same interval.
        if (r.is_grace_period_on && !answer_allows_grace(netmon_answer_now())) {
            r.is_grace_period_on = 0;
            nim_logf(2, "Local adapter not up: canceling grace period.\n");
        }
        if (r.missed_hbs >= r.get_active_sensitivity())
            decide(r);
    }
    // Tested again because decide may have ended the watch, and then no further check may be
    // armed.
    if (r.is_monitored)
        schedule_heartbeat_check(r);
}

void remote_adapter::send_echo()
{
    unsigned char *buffer;
    cpp_malloc(reinterpret_cast<void **>(&buffer), kEchoBuffer, "echo packet");
    memset(buffer, 0, kEchoBuffer);
    char address[100], text[160];
    snprintf(text, sizeof text, "THIS IS A NIM ECHO PACKET TO %s", nim_addr_string(address, &addr));
    // The low 16 bits of the process id mark the echo as ours, and handle_raw_packet looks for the
    // same value in replies: a pid of 70000 gives 4464.
    const int length = nmBuildEchoRequest(buffer, kEchoBuffer, static_cast<uint16_t>(my_pid & 0xFFFF),
                                          static_cast<uint16_t>(missed_hbs), text);
    echo_last_seq = missed_hbs;
    // The buffer is not freed here; it goes with the queued packet.
    send_thread_p->queue_echo_packet(addr, buffer, length);
}

void remote_adapter::handle_raw_packet(const nim_adap_addr_union_t &source, const void *packet, int length)
{
    const unsigned char *p = static_cast<const unsigned char *>(packet);
    if (p == nullptr || length < 1)
        return;
    // The low four bits of the first byte give the IP header's length in 32-bit words: 0x45 means
    // 5 * 4 = 20 bytes. The packet then needs at least 28 bytes, the ICMP type is at offset 20,
    // the id at 24 and the sequence at 26.
    const int ihl = (p[0] & 0x0F) * 4;
    if (length < ihl + 8)
        return;
    char from[100];
    nim_addr_string(from, &source);
    const int type = p[ihl];
    if (type != 0) {
        const char *name = type == 3    ? "Unreachable"
                           : type == 4  ? "Source Quench"
                           : type == 5  ? "Redirect"
                           : type == 8  ? "Echo"
                           : type == 11 ? "Time exceeded"
                                        : "Other";
        nim_logf(4, "Handling '%s' ICMP packet from %s.\n", name, from);
        return;
    }
    uint16_t id, seq;
    // Copied bytewise because the header length gives no guarantee of alignment. The id read here
    // serves only the log line.
    memcpy(&id, p + ihl + 4, 2);
    memcpy(&seq, p + ihl + 6, 2);
    nim_logf(4, "Handling ICMP_ECHOREPLY packet from %s. seq: %d icmp_id %d.\n", from, seq, id);
    uint32_t replier;
    if (!nmParseEchoReply(packet, length, static_cast<uint16_t>(my_pid & 0xFFFF), &replier, &seq))
        return; // another prober's reply
    // Only a reply to one of this probe's echoes, from the watched address, is life.
    const bool ours = echo_first_seq != 0 && seq >= echo_first_seq && seq <= echo_last_seq;
    // If the probe has sent sequences 2 to 4, a reply numbered 1 or 5 is ignored. The flag set
    // here is read by the next heartbeat_timer_fct, which may then start the grace period.
    if (is_monitored && ours && addr.addrtype == NIM_ADDRTYPE_IPV4 &&
        replier == nim_sockaddr_of(addr).sin_addr.s_addr)
        got_ping = 1;
    else
        nim_logf(4, "ICMP_ECHOREPLY packet not from monitored adapter.\n");
}
