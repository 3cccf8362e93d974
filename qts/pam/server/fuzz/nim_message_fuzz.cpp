// libFuzzer target over what a module sends the daemon: the byte stream of its
// connection, read with NIM_message::read and decoded by handle_incoming_message into
// the daemon's handlers for a fixture network. The first byte picks the controller's
// state, and whether packets are signed (the signature check then answers as bit 4
// says, so that the budget of checks and the replay record are read too); the
// controller, the timer queue and the counters are made anew per input.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nim_message.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_membership.h>
#include <tpsv_packet.h>
#include <tpsv_timers.h>
#include <tpsv_nim_control.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>

#include "doubles.h"

namespace {

void initialize_fixture()
{
    if (!am_group.is_entry_allocated(0)) {
        am_group.allocate_entry(0, 2);
        server_state &s = am_group[0];
        s.in_use = 1;
        s.myself.defined = s.myself.address = 0x0100000a; // 10.0.0.1
        s.adapterByAddr = Hash_init("adapterByAddr", 0);
        Hash_insert(s.myself.address, s.adapterByAddr, &s.myself);
        s.all_nodes.last_node = 0;
        s.all_nodes.node[0].defined = s.all_nodes.node[0].address = 0x0200000a;
        Hash_insert(0x0200000a, s.adapterByAddr, &s.all_nodes.node[0]);
        s.my_id = {0x0100000a, (8u << 27) | 1};
        s.my_gid = s.my_id;
        s.broadcast_mask = BCAST_MASK_OF_ID(s.my_id);
        s.Thbeat_rcv_interval = {2, 0};
        s.FIBRILLATE = 4;
        s.MAX_PTC_RETRY = 3;
    }
    server_state &s = am_group[0];
    s.my_group.last_id = 1;
    s.my_group.id[0] = s.my_id;
    s.my_group.id[1] = {0x0200000a, (8u << 27) | 1};
    s.my_neighbor[0] = s.my_neighbor[1] = s.my_group.id[1];
    s.death_in_family_timer_id = 0;
    s.death_in_family_retry_cnt = 0;
    adapter_enabled[0] = adapter_control[0] = send_receive_enabled[0] = 1;
    numInvalidMesg = 0;
    tpsv_doubles::clear(); // their records would grow with every input
    tpsv_doubles::calls().encrypting_answer.reset();
    tpsv_doubles::calls().authent_answer.reset();
    numAuthFailure = 0;
    TauthFailure = {TPSV_TIMER_OFF, 0};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static const nim_control_state_t states[] = {NIM_STATE_NOT_CONNECTED, NIM_STATE_WAIT_OPEN, NIM_STATE_OPEN,
                                                 NIM_STATE_HEARTBEATING};
    initialize_fixture();
    delete daemon_timer_p;
    daemon_timer_p = new Timer(10);
    auto *c = new NIM_control;
    c->state = states[data[0] % 4];
    c->is_heartbeating = c->is_monitoring = data[0] & 4 ? 1 : 0;
    if (data[0] & 8) {
        tpsv_doubles::calls().encrypting_answer = 1;
        tpsv_doubles::calls().authent_answer = data[0] & 16 ? 1 : 0;
    }
    c->current_address = am_group[0].myself.address;
    c->network_offset = 0;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    int big = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (size > 1 && write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    close(fds[1]);
    {
        NIM_comm comm(0, fds[0]);
        for (int i = 0; i < 16; ++i) {
            nim_handlers_daemon handlers(c);
            NIM_message m(&comm, NIM_MSG_MAXIMUM, &handlers);
            nim_msg_type_t type;
            nim_msg_version_t v;
            if (m.read(type, v) != NIM_MESSAGE_OK)
                break;
            m.handle_incoming_message();
        }
    } // closes fds[0]
    c->state = NIM_STATE_DEL_OBJECT;
    delete c;
    return 0;
}
