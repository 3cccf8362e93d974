// topoapi_reply_fuzz: what may come on the daemon's socket, into the client library's
// receive path. The first byte is what the library awaits: a reply kind (0 the
// configuration at start-up, 8 a route, 10 an adapter configuration, 11 a grace), for
// which the request that waits for it runs, or anything else for events only; the rest
// is the byte stream from the peer (length words and records), which then ends. Every
// input starts from the same table (the client service fixture's: node 1 of nodes 1-3,
// adapters 16 17 32 33 48 49 at 10.0.N.K, networks ring_0 and ring_1), and after the
// request every event it kept or the stream still holds is read.
#include "topoapi_internal.h"
#include "fixture_configuration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace topoapi;

namespace {

Hb_Group group; // 131 KB: one for the whole run

const std::string kTable = fixture_configuration("ip");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // The peer's stream, as far as the socket holds it, then its end.
    const int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    for (size_t done = 1; done < size;) {
        const ssize_t w = write(sv[1], data + done, size - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);

    lib.client_socket = std::make_unique<Hb_Csock>(sv[0], Hb_Csock::Adopt{});
    lib.client_select = std::make_unique<Hb_Select>();
    lib.pending.clear();
    hb_get_adapter_network(kTable.data(), static_cast<int>(kTable.size()));
    hb_init_global_node_tbl();
    lib.client_initialized = 1;

    Hb_Source_Route route;
    uint16_t hops;
    in_addr other;
    inet_pton(AF_INET, "10.0.0.77", &other);
    switch (data[0]) {
    case HB_CONFIGURATION_INFO:
        hb_recv_config_info();
        break;
    case HB_ROUTE:
        hb_get_route(2, &route, &hops);
        break;
    case HB_CONFIG_ADAPTER:
        hb_configure_adapter(16, other.s_addr);
        break;
    case HB_ADAPTER_GRACE:
        hb_adapter_grace(16, 5);
        break;
    default:
        break;
    }
    const timeval none = {0, 0};
    Hb_Events events;
    char name[32];
    // Each record read takes 107 bytes or more of the stream (or ends it): bounded.
    for (int i = 0; i < 10000 && lib.client_initialized == 1; ++i)
        if (hb_get_event_message(&none, &events, name, &group) != Hb_Success &&
            (hb_get_errno() == HB_E_CONNECTION_CLOSED || hb_get_errno() == HB_E_TIMEOUT))
            break;
    hb_terminate();
    close(sv[1]);
    return 0;
}
