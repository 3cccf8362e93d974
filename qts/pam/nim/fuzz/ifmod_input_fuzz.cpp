// libFuzzer target over what reaches the network interface modules from outside. The
// first byte picks the reader: 0 a command stream from the daemon (read with
// NIM_message::read, refused as the module refuses it, decoded into the IPv4 handler
// set), 1 one UDP datagram through the local adapter's receive and the main thread's
// hand-over to the daemon, 2 one raw ICMP packet through the echo-reply reader and the
// raw receive, 3 the bytes of a serial line through the frame reader, 4 one datagram
// from the watched address through the heartbeat check (the group ids in the input's
// first 8 bytes), 5 one raw ICMP packet from the watched address while an echo probe
// runs, 6 frames as the serial writer makes them (each step: two bytes of length, modulo
// the longest payload plus one, and a byte that fills the payload: odd makes it all
// 0xA5), some beyond the reader's limit, which must come back in order, each refused
// one as too long and every other one whole. OPEN and CLOSE keep their argument
// handling but not the sockets and the health worker behind them.
#include <stdint.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <netmon.h>
#include <nim_message.h>
#include <tpsv_mem.h>

#include "nim_handlers_ipv4.h"
#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_serial_frame.h"
#include "nim_threads.h"

namespace {

constexpr int kMaxMessages = 64;

class FuzzHandlers : public nim_handlers_ipv4 {
public:
    void open(nim_msg_version_t, nim_adap_addr_union_t *own, int local_count, nim_adap_addr_union_t *local,
              int remote_count, nim_adap_addr_union_t *remote, nim_open_data_t *) override
    {
        char text[100];
        nim_addr_string(text, own);
        (void)nim_collect_ipv4("other local adapters", local_count, local);
        (void)nim_collect_ipv4("other remote adapters", remote_count, remote);
        ccst_free(local);
        ccst_free(remote);
    }
    void close(nim_msg_version_t, nim_adap_addr_union_t *addr) override
    {
        char text[100];
        nim_addr_string(text, addr);
    }
};

struct World {
    int cmd[2], daemon[2], dgram[2];
    NIM_comm *commands;
    FuzzHandlers handlers;
    unsigned char buffer[9564];

    World()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, cmd);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, daemon);
        socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, dgram);
        int big = 1 << 20;
        setsockopt(cmd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(dgram[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        commands = new NIM_comm(1, cmd[1]);
        command_receive_thread_ptr = new command_receive_thread(new NIM_comm(1, daemon[1]));
        local_adapter_p = new local_adapter;
        receive_thread_p = new receive_thread; // disabled: its thread idles
        // The heartbeat engine's objects; the adapter is open only while a datagram is
        // handled, so no command reaches the send thread or the health worker.
        netmon_thread_ptr = new netmon_thread;
        heartbeat_target_p = new heartbeat_target;
        remote_adapter_p = new remote_adapter;
        send_thread_p = new send_thread;
        main_thread_timer_p = new Timer(10);
        local_adapter_p->temp_packet = buffer;
        local_adapter_p->temp_packet_size = sizeof buffer;
        local_adapter_p->open_data.min_packet_size = 16;
    }

    // What the module sent the daemon goes nowhere.
    void drain()
    {
        char sink[65536];
        while (read(daemon[0], sink, sizeof sink) > 0) {
        }
    }
};

World &world()
{
    static World *w = new World;
    return *w;
}

void commands(World &w, const uint8_t *data, size_t size)
{
    if (size > 0 && write(w.cmd[0], data, size) != static_cast<ssize_t>(size))
        return;
    shutdown(w.cmd[0], SHUT_WR);
    for (int i = 0; i < kMaxMessages; ++i) {
        NIM_message m(w.commands, NIM_MSG_MAXIMUM, &w.handlers);
        nim_msg_type_t type;
        nim_msg_version_t v;
        // Where the module ends (a fatal report or the end of file), the stream ends.
        if (m.read(type, v) != NIM_MESSAGE_OK || !nim_is_command(type))
            break;
        if (m.handle_incoming_message() != NIM_MESSAGE_OK)
            break;
        w.drain();
    }
    need_to_exit.store(0);
    // A fresh stream for the next input.
    close(w.cmd[0]);
    delete w.commands;
    socketpair(AF_UNIX, SOCK_STREAM, 0, w.cmd);
    w.commands = new NIM_comm(1, w.cmd[1]);
}

void datagram(World &w, bool raw, const uint8_t *data, size_t size)
{
    if (raw) {
        uint32_t from;
        uint16_t seq;
        (void)nmParseEchoReply(data, static_cast<int>(size), static_cast<uint16_t>(getpid() & 0xFFFF), &from, &seq);
    }
    if (send(w.dgram[0], data, size, 0) < 0)
        return;
    local_adapter_p->is_opened.store(1);
    nim_adap_addr_union_t src;
    int len;
    void *packet;
    while (local_adapter_p->receive_from(w.dgram[1], raw, &src, &len, &packet)) {
        if (raw)
            receive_thread_p->queue_raw_packet(src, packet, len);
        else
            receive_thread_p->queue_packet(src, packet, len);
        while (receive_thread_p->is_packet_available())
            handle_incoming_message();
        w.drain();
    }
    local_adapter_p->is_opened.store(0);
}

// The line's bytes as lowLevelRead hands them over: what is asked while there is enough,
// then what is left (a silent line).
struct Line {
    const uint8_t *data;
    size_t size;
    static int read(void *self, unsigned char *buffer, int n)
    {
        auto *l = static_cast<Line *>(self);
        const size_t k = l->size < static_cast<size_t>(n) ? l->size : static_cast<size_t>(n);
        memcpy(buffer, l->data, k);
        l->data += k;
        l->size -= k;
        return static_cast<int>(k);
    }
};

void serial_line(const uint8_t *data, size_t size)
{
    static unsigned char payload[NIM_FRAME_MAX_PAYLOAD];
    Line line{data, size};
    nim_frame_reader reader(Line::read, &line);
    // The daemon's usual maximum, or less: the header's length is measured against it.
    const int limit = size > 0 && data[0] < 0x80 ? 9564 : 200;
    for (int frames = 0; frames < 4096 && (line.size > 0 || reader.has_pending()); ++frames) {
        nim_frame_status status;
        uint32_t length;
        const int n = reader.read_frame(payload, limit, &status, &length);
        if (n > limit || (n >= 0) != (status == NIM_FRAME_OK))
            __builtin_trap();
    }
}

void serial_frames(const uint8_t *data, size_t size)
{
    static unsigned char payload[NIM_FRAME_MAX_PAYLOAD], back[NIM_FRAME_MAX_PAYLOAD];
    static unsigned char frame[NIM_FRAME_BUFFER];
    static std::vector<unsigned char> bytes;
    const int limit = size > 0 && data[0] < 0x80 ? 9564 : 200;
    struct Sent {
        int length;
        uint8_t fill;
    };
    std::vector<Sent> sent;
    bytes.clear();
    // A few frames of the longest payload at most: every byte costs the fuzzer.
    for (size_t i = 1; i + 3 <= size && bytes.size() < (1u << 16); i += 3) {
        const int length = (data[i] | data[i + 1] << 8) % (NIM_FRAME_MAX_PAYLOAD + 1);
        const uint8_t fill = data[i + 2];
        for (int k = 0; k < length; ++k)
            payload[k] = (fill & 1) != 0 ? NIM_FRAME_START : static_cast<unsigned char>(fill + k);
        const int n = nim_build_frame(payload, length, frame, sizeof frame);
        if (n <= 0)
            __builtin_trap(); // the writer takes every payload up to the bound
        bytes.insert(bytes.end(), frame, frame + n);
        sent.push_back({length, fill});
    }
    Line line{bytes.data(), bytes.size()};
    nim_frame_reader reader(Line::read, &line);
    for (const Sent &f : sent) {
        nim_frame_status status;
        uint32_t length;
        const int n = reader.read_frame(back, limit, &status, &length);
        if (f.length > limit) {
            if (n != -1 || status != NIM_FRAME_TOO_LONG || length != static_cast<uint32_t>(f.length))
                __builtin_trap();
            continue;
        }
        if (n != f.length || status != NIM_FRAME_OK)
            __builtin_trap();
        for (int k = 0; k < n; ++k)
            if (back[k] != ((f.fill & 1) != 0 ? NIM_FRAME_START : static_cast<unsigned char>(f.fill + k)))
                __builtin_trap();
    }
    if (line.size != 0 || reader.has_pending())
        __builtin_trap();
}

// Watches 10.0.0.2 in the group of the input's first 8 bytes (a packet's Treceive).
nim_adap_addr_union_t watch(const uint8_t *data, size_t size)
{
    remote_adapter &r = *remote_adapter_p;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0a000002);
    r.addr = nim_ipv4_record(a);
    memset(&r.monitor, 0, sizeof r.monitor);
    if (size >= 8)
        memcpy(r.monitor.group, data, 8);
    r.monitor.how_often_msec = 2000;
    r.monitor.sensitivity = 4;
    r.is_monitored = 1;
    return r.addr;
}

void from_watched(World &w, bool raw, const uint8_t *data, size_t size)
{
    const nim_adap_addr_union_t source = watch(data, size);
    remote_adapter &r = *remote_adapter_p;
    r.got_hb = r.got_ping = 0;
    r.echo_first_seq = 2;
    r.echo_last_seq = 5;
    void *copy = nullptr;
    cpp_malloc(&copy, static_cast<int>(size), "fuzz packet");
    if (size > 0)
        memcpy(copy, data, size);
    local_adapter_p->is_opened.store(1);
    if (raw)
        receive_thread_p->queue_raw_packet(source, copy, static_cast<int>(size));
    else
        receive_thread_p->queue_packet(source, copy, static_cast<int>(size));
    while (receive_thread_p->is_packet_available())
        handle_incoming_message();
    w.drain();
    local_adapter_p->is_opened.store(0);
    r.is_monitored = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    World &w = world();
    switch (data[0] % 7) {
    case 0:
        commands(w, data + 1, size - 1);
        break;
    case 1:
        datagram(w, false, data + 1, size - 1);
        break;
    case 2:
        datagram(w, true, data + 1, size - 1);
        break;
    case 3:
        serial_line(data + 1, size - 1);
        break;
    case 4:
        from_watched(w, false, data + 1, size - 1);
        break;
    case 5:
        from_watched(w, true, data + 1, size - 1);
        break;
    default:
        serial_frames(data + 1, size - 1);
    }
    w.drain();
    return 0;
}
