// Reading the next packet for the dispatch loop. The daemon's own packets come first,
// fullest queue first, so that a network talking to itself (a leader committing to
// itself) is never starved by the network; otherwise the main thread sleeps on
// selectCounter until a helper thread has queued something, and serves one thing per
// count. A SIGHUP only notes itself (the main thread is the one that takes it); the
// refresh it asks for runs here, on the main thread.
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_dispatch.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_nim_control.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_rsock.h>
#include <tpsv_safequeue.h>
#include <tpsv_signals.h>
#include <tpsv_state.h>
#include <tpsv_svc.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <signal.h>
#include <string.h>
#include <time.h>

volatile int tpsv_hangup_pending = 0; // sig_atomic_t is int here

namespace {

// The client request GSread returned last and the connection it came on. A packet is
// a client's request only when it is this one: its pointer, not its words, says so.
const packet_str *request_in_hand = nullptr;
mon_client_entry *request_client = nullptr;

// A packet from a local queue that does not fit its bytes is dropped and counted.
bool keep(packet_str *p, int size)
{
    if (tpsv_packet_fits(p, static_cast<size_t>(size)))
        return true;
    ++numInvalidMesg;
    ccst_printf("GSread", "Invalid packet of %d bytes dropped from a local queue\n", size);
    ccst_free(p);
    return false;
}

// The offset of the fullest local queue (the lowest on a tie), -1 when all are empty.
int fullest_queue()
{
    int best = -1;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (adapter_control[o] && numberOfInserts[o] > 0 && (best < 0 || numberOfInserts[o] > numberOfInserts[best]))
            best = o;
    return best;
}

} // namespace

mon_client_entry *client_of_request(const packet_str *packet)
{
    if (packet == nullptr || packet != request_in_hand)
        return nullptr;
    request_in_hand = nullptr; // once: a later block at this address is another packet
    return request_client;
}

packet_str *GSread(Hb_Boolean wait, int *size)
{
    // The request returned before is handled or dropped by now (its client may be gone).
    request_in_hand = nullptr;
    request_client = nullptr;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!adapter_control[o])
            continue;
        const int limit = 6 * (am_group[o].all_nodes.last_node + 2);
        if (numberOfInserts[o] > limit && numberOfInserts[o] > 500) {
            ccst_printf("GSread", "Queue[%d] limit = %d, Size = %d\n", o, limit, numberOfInserts[o]);
            printMessageQueues();
        }
    }

    timeval timeout = {0, 0};
    if (wait) {
        for (int o; (o = fullest_queue()) >= 0;) {
            CurAdap = o;
            int bytes = 0;
            packet_str *p = local_queue_take(o, &bytes);
            print_info_routine("GSread", "Message found on receive queue for Adapter = %d\n", o);
            if (!keep(p, bytes))
                continue;
            timeval now;
            GET_TIME_OF_DAY(now);
            const timeval waited = subtract_time(now, from_wire_time(p->Treceive));
            if (waited.tv_sec > 5 || (waited.tv_sec == 5 && waited.tv_usec > 0)) {
                char kind[40];
                ccst_printf("GSread", "Msg Queue: Apparently stale %s msg from %s. Delay: %d sec\n",
                            get_daemon_msg_type(kind, p->kind), print_GSid(p->from_id), static_cast<int>(waited.tv_sec));
            }
            if (size != nullptr)
                *size = bytes;
            return p;
        }
        timeout = get_wait_interval();
    }

    const int count = selectCounter.waitForCount(timeout);
    if (tpsv_hangup_pending) {
        tpsv_hangup_pending = 0;
        refresh_handler(SIGHUP);
    }
    if (count <= 0)
        return nullptr;
    selectCounter.decrementCount();
    read_SVC(); // a controller request counts the wake-up too (its watch thread)

    const int sig = handle_caught_signals();
    if (sig > 0)
        exit_signal_handler(sig);
    if (sig == 0)
        return nullptr;

    nim_check_incoming_packets();

    packet_str *request = nullptr;
    mon_client_entry *client = nullptr;
    if (receive_client_request(&request, &client)) {
        if (request == nullptr)
            return nullptr;
        request_in_hand = request;
        request_client = client;
        ++tpsv_packets_taken; // a client's flood is work too
        timeval now;
        GET_TIME_OF_DAY(now);
        request->Treceive = to_wire_time(now);
        if (size != nullptr)
            *size = request_word(request, HB_REQUEST_FRAME); // the frame's bytes, as received
        return request;
    }
    accept_client_connection();
    return nullptr;
}

int GSdrainqueue()
{
    int n = 0;
    for (;;) {
        int bytes = 0;
        packet_str *p = local_queue_take(CurAdap, &bytes);
        if (p == nullptr)
            return n;
        print_info_routine("GSdrainqueue", "Message found on receive queue for Adapter = %d\n", CurAdap);
        if (!keep(p, bytes))
            continue;
        process_message_3p(p, bytes);
        ccst_free(p);
        ++n;
    }
}

void printMessageQueues()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o) || numberOfInserts[o] <= 0)
            continue;
        ccst_printf("printMessageQueues", "Number of messages = %d\n", numberOfInserts[o]);
        for (int id = numberOfInserts[o]; id > 0; --id) {
            packet_str *p = local_queue_take(o, nullptr);
            if (p == nullptr)
                break;
            char kind[40];
            ccst_printf("printMessageQueues", "Message id = %d, type = %s\n from %s, to %s\n", id,
                        get_daemon_msg_type(kind, p->kind), print_GSid(p->from_id), print_GSid(p->to_id));
            ccst_free(p);
        }
    }
    tpsv_assert_fail("local queue within its limit", __FILE_NAME__, __LINE__);
}

void printRsockMessageQueues()
{
    // Kept after the dump, for whoever inspects the stopped daemon.
    static packet_str **kept = nullptr;
    constexpr int kKept = 2500;
    if (kept == nullptr)
        kept = static_cast<packet_str **>(tpsv_alloc(sizeof(packet_str *) * kKept, "Rsock dump"));
    print_imsg(748, progname, static_cast<long>(CurAdap), Rsock_elementsReceived());
    for (int i = 0; Rsock_elementsReceived() > 0; ++i) {
        packet_str *p = nullptr;
        int length = 0;
        if (Rsock_receive(&p, &length) != Hb_Success || p == nullptr)
            break;
        char kind[40], when[32];
        tm t;
        const time_t at = p->Treceive.tv_sec;
        localtime_r(&at, &t);
        snprintf(when, sizeof when, "%02d/%02d %02d:%02d:%02d:", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        const char *from = print_GSid(p->from_id);
        const char *to = print_GSid(p->to_id);
        print_imsg(749, progname, static_cast<long>(p->origin.server.fromOffset), i, get_daemon_msg_type(kind, p->kind),
                   from, to, when);
        if (i < kKept)
            kept[i] = p;
        else
            ccst_free(p);
    }
}
