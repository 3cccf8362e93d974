// Until daemon routing, the adapter configuration exchange, client grace requests,
// simulated node death and forced-down addresses are built: a routing request or a
// routed packet is logged and dropped (the client gets no answer for either, as ever);
// an ADAPTER_CONFIGURATION received is counted and ignored and none is sent; a client
// grace request is answered HB_NOT_SUPPORTED; a simulated-death request is refused
// (logged, the client not made important); no address is ever forced down. The code of
// those features replaces this file.
#include <tpsv_client.h>
#include <tpsv_client_wire.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

#include <string.h>

int important_client_died = 0;

// --- forced-down addresses: none ---

void force_down_implementation() {}

void fd_swap_on_enable(int) {}

// --- daemon routing: not routed ---

namespace {
long routing_dropped = 0, configurations_ignored = 0;
}

void handle_daemon_routing_request(char *, int len)
{
    ++routing_dropped;
    ccst_printf("handle_daemon_routing_request",
                "routing request of %d bytes dropped: this build does not route (%ld dropped)\n", len,
                routing_dropped);
}

void send_daemon_routing_message(char *, int len)
{
    ++routing_dropped;
    ccst_printf("send_daemon_routing_message",
                "routed packet of %d bytes dropped: this build does not route (%ld dropped)\n", len, routing_dropped);
}

// --- the adapter configuration exchange: nothing sent, what arrives ignored ---

void send_adapter_configuration(const config_array &, const GSid_t &, uint32_t) {}

void build_adapter_configuration_msg(adapter_configuration_hdr *hdr, const config_array &, const GSid_t &, uint32_t)
{
    memset(hdr, 0, TPSV_ADAPTER_CONFIGURATION_HDR_SIZE);
}

void send_adapter_configuration_msg(adapter_configuration_hdr *) {}

void handle_adapter_configuration_msg(char *, int len)
{
    ++configurations_ignored;
    ccst_printf("handle_adapter_configuration_msg",
                "ADAPTER_CONFIGURATION of %d bytes ignored: this build does not exchange configurations (%ld)\n",
                len, configurations_ignored);
}

// The body's length as its header names it: group id (8), serial number (4), then the
// configuration's used part (last_node at 12, 24 bytes of head, 20 per entry).
int sizeof_adapter_configuration_msg(const char *hdr, int len)
{
    if (hdr == nullptr || len < 16)
        return -1;
    int32_t last;
    memcpy(&last, hdr + 12, 4);
    if (last < -1 || last > 63)
        return -1;
    return 36 + 20 * last;
}

// --- client grace requests: answered, never granted ---

void grace_notification(mon_client_entry *client, int status)
{
    print_imsg(735, progname, CurAdap, client->client_comm, static_cast<int>(client->client_pid));
    send_message_to_client(client, HB_ADAPTER_GRACE, GSid_t{}, GSid_t{}, Hb_Group_Stable, "", nullptr, 0, status);
}

void handle_adapter_grace(mon_client_entry *client, short offset, int seconds)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS) {
        print_error("handle_adapter_grace", 75, progname, CurAdap, static_cast<long>(offset));
        grace_notification(client, HB_NO_SUCH_NETWORK);
        return;
    }
    ccst_printf("handle_adapter_grace", "grace of %d s for offset %d refused: not supported by this build\n",
                seconds, offset);
    grace_notification(client, HB_NOT_SUPPORTED);
}

// Never filled here, but a re-initialised network fails whatever it holds.
void cleanup_graceList(int offset)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS)
        return;
    GraceReq *g = am_group[offset].graceList;
    am_group[offset].graceList = nullptr;
    while (g != nullptr) {
        GraceReq *next = g->next;
        if (mon_client_entry *client = find_client_entry(g->client_pid, g->socket))
            grace_notification(client, HB_GRACE_FAILED);
        ccst_free(g);
        g = next;
    }
}

// --- simulated node death: refused ---

void handle_simulate_death(mon_client_entry *client, int seconds)
{
    ccst_printf("handle_simulate_death",
                "simulated death of %d s from %s (PID %d) refused: not supported by this build\n", seconds,
                client->client_comm, static_cast<int>(client->client_pid));
}

void execute_simulate_death() {}

void execute_delayed_simulate_death() {}

void stop_simulate_death() {}
