// The command receive thread and the send and receive threads. The command thread
// never reads the daemon's connection: it says that a message waits and does not watch
// the socket again until the main thread has read it, so only the main thread reads.
// The receive thread hands packets over by pointer through a queue of bounded length.
#include "nim_threads.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <cu_clock.h>
#include <tpsv_mem.h>

#include "nim_handlers.h"
#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_process.h"

namespace {

constexpr int kCommandWaitMs = 3000;
constexpr int kPacingUsec = 5000;
// The receive thread reads at most one packet per kReadGapUsec, so that a flood waits in
// the socket's buffer no longer than a fraction of a second (at one per 5 ms its 600000
// bytes held seconds of it, and heartbeats behind it came late enough to be missed);
// what it passes on keeps the pace of one per 5 ms on average (kPacingUsec), with room
// for a burst of kBurst, the rest dropped and counted. The watched adapter's heartbeats
// pass whatever the pace: they are what the module is for.
constexpr int kReadGapUsec = 50;
constexpr double kBurst = 500;

// Tokens of one per kPacingUsec, at most kBurst.
class Pace {
public:
    bool take()
    {
        timeval now;
        tpsv_monotonic_time(now);
        const double t = static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
        if (last_ >= 0 && t > last_)
            tokens_ = std::min(kBurst, tokens_ + (t - last_) * (1e6 / kPacingUsec));
        last_ = t;
        if (tokens_ < 1)
            return false;
        tokens_ -= 1;
        return true;
    }

private:
    double tokens_ = kBurst, last_ = -1;
};

constexpr int kKindAt = 8;
constexpr int32_t kHeartBeat = 10;

// A HEART_BEAT from the watched address: checked in full by the main thread.
bool from_watched_adapter(const nim_adap_addr_union_t &from, const void *packet, int length)
{
    const uint32_t watched = nim_watched_source.load();
    if (watched == 0 || length < kKindAt + 4)
        return false;
    int32_t kind;
    memcpy(&kind, static_cast<const unsigned char *>(packet) + kKindAt, 4);
    return kind == kHeartBeat && nim_sockaddr_of(from).sin_addr.s_addr == watched;
}

// Seconds the clock moved forward since *last (0 on the first call or a step back).
long seconds_since(timeval *last)
{
    timeval now, delta;
    GET_TIME_OF_DAY(now);
    return Timer_compute_delta(&now, last, &delta) > 0 ? static_cast<long>(delta.tv_sec) : 0;
}

} // namespace

void pacing_delay(timeval *last, int delay_usec)
{
    timeval now;
    GET_TIME_OF_DAY(now);
    if (last->tv_sec != 0 || last->tv_usec != 0) {
        const long long gone = (static_cast<long long>(now.tv_sec) - last->tv_sec) * 1000000LL +
                               (static_cast<long long>(now.tv_usec) - last->tv_usec);
        if (gone < delay_usec)
            usleep(static_cast<useconds_t>(delay_usec));
    }
    *last = now;
}

// --- command receive thread ----------------------------------------------------------

command_receive_thread::command_receive_thread(NIM_comm *comm) : nim_comm_ptr(comm)
{
    create_standard_thread(&command_receive_thread_id, thread_main, this, NIM_SMALL_STACK);
}

void *command_receive_thread::thread_main(void *self)
{
    auto *t = static_cast<command_receive_thread *>(self);
    timeval last = {0, 0};
    while (!t->closing.load()) {
        const long blocked = seconds_since(&last);
        if (blocked > 9) {
            nim_logf(1, "Command receive thread blocked for %d seconds.\n", static_cast<int>(blocked));
            send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_STUCK, static_cast<int>(blocked), 0,
                                    "command receive thread");
        }
        NIM_comm *c = t->nim_comm_ptr.load();
        if (c == nullptr)
            break;
        pollfd p = {c->get_socket(), POLLIN, 0};
        const int n = poll(&p, 1, kCommandWaitMs);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0 || t->closing.load())
            continue;
        if (p.revents & POLLNVAL)
            break;
        t->incoming_command_arrived();
    }
    return nullptr;
}

void command_receive_thread::incoming_command_arrived()
{
    incoming_command_sem.incrementCount();
    attentionSemaphore.incrementCount();
    while (receive_thread_can_select.waitForCount({3600, 0}) < 1) {
    }
    receive_thread_can_select.decrementCount();
}

void command_receive_thread::command_process_complete()
{
    receive_thread_can_select.incrementCount();
    incoming_command_sem.decrementCount();
}

void command_receive_thread::handle_incoming_command()
{
    NIM_comm *c = nim_comm_ptr.load();
    if (c == nullptr)
        return;
    NIM_message m(c, NIM_MSG_MAXIMUM, local_adapter_p->get_handlers());
    nim_msg_type_t type;
    nim_msg_version_t v;
    nim_message_stat_t s = m.read(type, v);
    if (s != NIM_MESSAGE_OK) {
        nim_logf(1, "Error %d (errno %d) receiving message\n", s, errno);
        if (s != NIM_MESSAGE_EOF)
            NIM_FATAL();
    } else if (!nim_is_command(type)) {
        // A message only a module sends, or no message at all: the stream is not ours.
        nim_logf(1, "Error %d (errno %d) receiving message\n", NIM_MESSAGE_INV_MESSAGE, 0);
        NIM_FATAL();
    }
    s = m.handle_incoming_message();
    if (s == NIM_MESSAGE_OK)
        return;
    if (s == NIM_MESSAGE_EOF) {
        nim_logf(1, "EOF in TPSV <-> NIM socket.\n");
        need_to_exit.store(1);
        return;
    }
    nim_logf(1, "Error %d (errno %d) receiving message\n", s, errno);
    NIM_FATAL();
}

void command_receive_thread::close_connection()
{
    closing.store(true);
    std::lock_guard<std::mutex> hold(nim_daemon_lock());
    NIM_comm *c = nim_comm_ptr.exchange(nullptr);
    if (c == nullptr)
        return;
    c->shutdown_both(); // the thread's poll returns
    char path[NIM_SOCKET_NAME_MAX + 1];
    snprintf(path, sizeof path, "%s", c->get_socket_name());
    delete c;
    nim_remove_socket_file(path, daemon_uid);
}

// --- send thread -------------------------------------------------------------------

send_thread::send_thread() : send_thread_timer_p(new Timer(10))
{
    create_standard_thread(&send_thread_id, thread_main, this, NIM_SMALL_STACK);
}

void send_thread::queue(send_thread_req_type type, const nim_adap_addr_union_t &addr, void *packet, int length,
                        timeval interval)
{
    send_thread_queue_elem *e;
    cpp_malloc(reinterpret_cast<void **>(&e), sizeof *e, "send_thread_queue_elem");
    memset(e, 0, sizeof *e);
    e->req_type = type;
    e->addr = addr;
    e->pack_len = length;
    e->msg = packet;
    e->how_often = interval;
    // Busy from now on: CLOSE, waiting for the thread to be idle, waits for this one too.
    is_thread_idle.store(0);
    packet_queue.queueElement(e);
    requests.incrementCount();
}

void send_thread::queue_hb_packet(const nim_adap_addr_union_t &addr, void *packet, int length, timeval interval)
{
    nim_logf(4, "Queuing HB packet. Length %d. How often: %d.%06d.\n", length, static_cast<int>(interval.tv_sec),
             static_cast<int>(interval.tv_usec));
    queue(SEND_QUEUE_REQ_START_HB, addr, packet, length, interval);
}

void send_thread::queue_non_hb_packet(const nim_adap_addr_union_t &addr, void *packet, int length)
{
    queue(SEND_QUEUE_REQ_PACKET, addr, packet, length);
}

void send_thread::queue_echo_packet(const nim_adap_addr_union_t &addr, void *packet, int length)
{
    queue(SEND_QUEUE_REQ_ECHO_PACKET, addr, packet, length);
}

void send_thread::stop_sending_hb(const nim_adap_addr_union_t &addr)
{
    nim_logf(4, "Queuing STOP HB packet.\n");
    queue(SEND_QUEUE_REQ_STOP_HB, addr, nullptr, 0);
}

void send_thread::stop_heartbeating()
{
    if (!is_heartbeating)
        return;
    send_thread_timer_p->unschedule(send_hb_timer_id);
    send_hb_timer_id = 0;
    ccst_free(heartbeat_packet);
    heartbeat_packet = nullptr;
    is_heartbeating = false;
}

void send_thread::hb_timer_fct(void *self)
{
    auto *t = static_cast<send_thread *>(self);
    t->send_hb_timer_id = 0;
    nim_logf(20, "Time to send a heartbeat.\n");
    local_adapter_p->send(t->hb_packet_dest, t->hb_packet_len, t->heartbeat_packet);
    if (t->is_heartbeating) {
        // The next beat is measured from the end of this one.
        timeval now;
        GET_TIME_OF_DAY(now);
        t->send_hb_timer_id = t->send_thread_timer_p->delta_schedule(hb_timer_fct, t, now, t->how_often);
    }
}

void send_thread::serve(send_thread_queue_elem *e)
{
    switch (e->req_type) {
    case SEND_QUEUE_REQ_START_HB: {
        stop_heartbeating();
        // The request's packet becomes the heartbeat: no copy of it.
        heartbeat_packet = e->msg;
        e->msg = nullptr;
        how_often = e->how_often;
        hb_packet_dest = e->addr;
        hb_packet_len = e->pack_len;
        is_heartbeating = true;
        local_adapter_p->send(hb_packet_dest, hb_packet_len, heartbeat_packet);
        timeval now;
        GET_TIME_OF_DAY(now);
        send_hb_timer_id = send_thread_timer_p->delta_schedule(hb_timer_fct, this, now, how_often);
        break;
    }
    case SEND_QUEUE_REQ_PACKET:
        local_adapter_p->send(e->addr, e->pack_len, e->msg);
        break;
    case SEND_QUEUE_REQ_ECHO_PACKET:
        local_adapter_p->send_raw(e->addr, e->pack_len, e->msg);
        break;
    case SEND_QUEUE_REQ_STOP_HB:
        stop_heartbeating();
        break;
    }
}

void send_thread::pass()
{
    static const nim_clock_texts texts = {"(send thread) Time went backwards by %d seconds.\n",
                                          "Send thread blocked for %d seconds.\n", "send thread"};
    timeval wait = {3600, 0};
    if (is_heartbeating) {
        timeval now;
        GET_TIME_OF_DAY(now);
        nim_check_clock(now, last_pass, send_thread_timer_p, texts);
        send_thread_timer_p->execute_events(now);
        send_thread_timer_p->time_until_next_event(now, &wait);
        // At least a pass a second, so that a stuck thread is seen whatever the interval.
        if (wait.tv_sec >= 1)
            wait = {1, 0};
    } else {
        // The first pass after heartbeating starts only takes the time: an idle period
        // is not a blocked thread.
        last_pass = {0, 0};
        if (packet_queue.numElements() == 0) {
            is_thread_idle.store(1);
            // A request queued meanwhile found the flag clear and may have been missed.
            if (packet_queue.numElements() > 0)
                is_thread_idle.store(0);
        }
    }
    if (requests.waitForCount(wait) < 1)
        return;
    requests.decrementCount();
    void *x = nullptr;
    packet_queue.dequeElement(&x);
    is_thread_idle.store(0);
    auto *e = static_cast<send_thread_queue_elem *>(x);
    nim_logf(20, "send_thread_main: got a request. type: %d\n", e->req_type);
    serve(e);
    ccst_free(e->msg);
    ccst_free(e);
}

void *send_thread::thread_main(void *self)
{
    auto *t = static_cast<send_thread *>(self);
    nim_logf(2, "send_thread_main() starting.\n");
    for (;;)
        t->pass();
    return nullptr;
}

// --- receive thread ----------------------------------------------------------------

receive_thread::receive_thread()
{
    create_standard_thread(&receive_thread_id, thread_main, this, NIM_SMALL_STACK);
}

bool receive_thread::is_enabled_fct()
{
    if (is_enabled.load() != 0)
        return true;
    is_disabled_ack.store(1);
    return false;
}

void receive_thread::drop(void *packet)
{
    ccst_free(packet);
    nim_stat_add(nim_statistics.dropped);
}

bool receive_thread::queue(rcv_thread_packet_type type, const nim_adap_addr_union_t &addr, void *packet, int length)
{
    if (packet_queue.numElements() >= NIM_RECEIVE_QUEUE_MAX) {
        drop(packet);
        return false;
    }
    receive_thread_queue_elem *e;
    cpp_malloc(reinterpret_cast<void **>(&e), sizeof *e, "receive_thread_queue_elem");
    e->packet_type = type;
    e->addr = addr;
    e->pack_len = length;
    e->msg = packet;
    packet_queue.queueElement(e);
    attentionSemaphore.incrementCount();
    return true;
}

bool receive_thread::queue_packet(const nim_adap_addr_union_t &addr, void *packet, int length)
{
    return queue(RCV_QUEUE_PACKET, addr, packet, length);
}

bool receive_thread::queue_raw_packet(const nim_adap_addr_union_t &addr, void *packet, int length)
{
    return queue(RCV_QUEUE_RAW_PACKET, addr, packet, length);
}

void receive_thread::get_packet(nim_adap_addr_union_t *addr, void **packet, int *length,
                                rcv_thread_packet_type *type)
{
    void *x = nullptr;
    packet_queue.dequeElement(&x);
    auto *e = static_cast<receive_thread_queue_elem *>(x);
    *addr = e->addr;
    *packet = e->msg;
    *length = e->pack_len;
    *type = e->packet_type;
    ccst_free(e);
}

void *receive_thread::thread_main(void *self)
{
    auto *t = static_cast<receive_thread *>(self);
    nim_logf(2, "receive_thread_main() starting.\n");
    timeval last = {0, 0}, last_packet = {0, 0}, last_raw = {0, 0};
    Pace packets, raw_packets;
    int shown = -1; // the state last logged: 0 disabled, 1 enabled
    for (;;) {
        const long blocked = seconds_since(&last);
        if (blocked > 5) {
            nim_logf(1, "Receive thread blocked for %d seconds.\n", static_cast<int>(blocked));
            send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_STUCK, static_cast<int>(blocked), 0,
                                    "receive thread");
        }
        if (!t->is_enabled_fct()) {
            if (shown != 0)
                nim_logf(4, "Receive thread has been disabled.\n");
            shown = 0;
            sleep(1);
            continue;
        }
        if (shown != 1)
            nim_logf(4, "Receive thread (re-)enabled.\n");
        shown = 1;
        nim_adap_addr_union_t from;
        int len;
        void *packet;
        if (local_adapter_p->receive_non_blocking(&from, &len, &packet)) {
            if (from_watched_adapter(from, packet, len) || packets.take())
                t->queue_packet(from, packet, len);
            else
                t->drop(packet);
            pacing_delay(&last_packet, kReadGapUsec);
        }
        if (local_adapter_p->receive_raw_non_blocking(&from, &len, &packet)) {
            if (raw_packets.take())
                t->queue_raw_packet(from, packet, len);
            else
                t->drop(packet);
            pacing_delay(&last_raw, kReadGapUsec);
        }
    }
    return nullptr;
}

void handle_incoming_message()
{
    nim_adap_addr_union_t from;
    void *packet;
    int len;
    rcv_thread_packet_type type;
    receive_thread_p->get_packet(&from, &packet, &len, &type);
    nim_logf(20, "Handling incoming packet.\n");
    if (type == RCV_QUEUE_RAW_PACKET) {
        remote_adapter_p->handle_raw_packet(from, packet, len);
        ccst_free(packet);
        return;
    }
    local_adapter_p->packet_arrived();
    if (remote_adapter_p->is_watched_heartbeat(from, packet, len)) {
        // Heartbeats are the module's own business: never forwarded.
        nim_logf(4, "Incoming packet: heartbeat.\n");
        remote_adapter_p->got_hb = 1;
        local_adapter_p->close_raw(); // no echoes are needed any more
        ccst_free(packet);
        return;
    }
    if (local_adapter_p->is_opened_fct()) {
        NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
        m.pack_incoming_msg(nim_version, from, len, packet);
        if (nim_send_and_log(m, 0, nullptr, "Error when sending incoming packet: stat %d\n"))
            nim_logf(4, "Packet len %d sent to daemon.\n", len);
    } else {
        nim_logf(4, "Packet len %d discarded because connection is closed.\n", len);
    }
    ccst_free(packet);
}
