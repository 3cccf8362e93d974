// libFuzzer target over what reaches ifmod_ip from outside. The first byte picks the
// reader: 0 a command stream from the daemon (read with NIM_message::read, refused as
// the module refuses it, decoded into the IPv4 handler set), 1 one UDP datagram
// through the local adapter's receive and the main thread's hand-over to the daemon, 2
// one raw ICMP packet through the echo-reply reader and the raw receive. OPEN and CLOSE
// keep their argument handling but not the sockets and the health worker behind them.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netmon.h>
#include <nim_message.h>
#include <tpsv_mem.h>

#include "nim_handlers_ipv4.h"
#include "nim_local_adapter.h"
#include "nim_process.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    World &w = world();
    switch (data[0] % 3) {
    case 0:
        commands(w, data + 1, size - 1);
        break;
    case 1:
        datagram(w, false, data + 1, size - 1);
        break;
    default:
        datagram(w, true, data + 1, size - 1);
    }
    w.drain();
    return 0;
}
