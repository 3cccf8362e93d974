// The dispatch of the clients' requests by kind (131-152) to their handlers. The pid a
// request names must be the process bound to the connection it came on; requests that
// change the cluster come only from root. Every body is measured against the frame it
// arrived in before a handler reads it.
#include <tpsv_adapter_control.h>
#include <tpsv_client.h>
#include <tpsv_client_grace.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_refusals.h>
#include <tpsv_routing.h>
#include <tpsv_simdeath.h>
#include <tpsv_sockets.h>

#include <string.h>

#include <algorithm>

namespace {

bool peer_is_root(const mon_client_entry *c)
{
    return c->Csock != nullptr && c->Csock->peer_known() && c->Csock->peer_uid() == 0;
}

// A request refused: not root (why null) or malformed. The lines are limited per
// client process.
void refuse(mon_client_entry *c, int kind, const char *why)
{
    ++client_counts.refused_requests;
    long left_out = 0;
    if (!tpsv_refusal_may_log(TPSV_REFUSED_CLIENT_REQUEST, static_cast<uint32_t>(c->client_pid), left_out))
        return;
    char name[40];
    const char *request = kind == HB_SEND_CONFIG_INFO ? "HB_SEND_CONFIG_INFO" : get_mon_msg_type(name, kind);
    if (why == nullptr)
        print_error("handle_monitor", 106, progname, CurAdap, request, c->client_comm, static_cast<long>(c->client_pid),
                    static_cast<long>(c->Csock != nullptr && c->Csock->peer_known() ? c->Csock->peer_uid() : -1));
    else
        print_error("handle_monitor", 107, progname, CurAdap, request, c->client_comm, static_cast<long>(c->client_pid),
                    why);
    tpsv_refusal_left_out("handle_monitor", left_out);
}

int16_t body_short(const char *body)
{
    int16_t v;
    memcpy(&v, body, 2);
    return v;
}

int32_t body_word(const char *body, int offset)
{
    int32_t v;
    memcpy(&v, body + offset, 4);
    return v;
}

// A NUL within the first min(32, n) bytes.
bool holds_name(const char *p, int n)
{
    const int limit = n < HB_NAME_SIZE ? n : HB_NAME_SIZE;
    return limit > 0 && memchr(p, '\0', static_cast<size_t>(limit)) != nullptr;
}

// The body bytes a request kind needs before its handler may read it.
int needed_body(int kind)
{
    switch (kind) {
    case HB_GET_ADAPTER_GROUP:
    case HB_SIMULATE_DEATH:
        return 4;
    case HB_ENABLE_ADAPTER:
    case HB_DISABLE_ADAPTER:
    case HB_IFCONFIG_DOWN:
    case HB_IFCONFIG_UP:
    case HB_UNCONFIGURE_ADAPTER:
        return 2;
    case HB_CONFIGURE_ADAPTER:
    case HB_ADAPTER_GRACE_REQ:
    case HB_SWAP_ADAPTERS:
        return 8;
    case HB_SUBSCRIBE:
        return static_cast<int>(sizeof(Hb_Subscription_Group));
    case HB_UNSUBSCRIBE:
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool request_needs_root(int kind)
{
    return (kind >= HB_NODE_MAY_BE_DOWN && kind <= HB_DISABLE_ADAPTER) ||
           (kind >= HB_IFCONFIG_DOWN && kind <= HB_SWAP_ADAPTERS) || kind == HB_DAEMON_ROUTING_REQUEST ||
           kind == HB_SEND_CONFIG_INFO;
}

void handle_monitor(mon_client_entry *c, packet_str *packet, int frame)
{
    const char *record = reinterpret_cast<const char *>(packet);
    const int kind = request_word(record, HB_REQUEST_KIND);
    const int len = request_word(record, HB_REQUEST_LEN);
    const int pid = request_word(record, HB_REQUEST_PID);
    const char *body = record + HB_REQUEST_BODY;
    // The body a handler may read: what the header says, within what arrived.
    // Compared before subtracting: a frame near INT_MIN must not wrap.
    int available = 0;
    if (frame > HB_REQUEST_BODY)
        available = std::min<int>(frame - HB_REQUEST_BODY, TPSV_PACKET_MESSAGE_SIZE);
    const int body_len = len < 0 ? 0 : (len < available ? len : available);

    // The client is the connection the request came on; the pid it names must be the
    // process bound to that connection (its peer, bound by the first request).
    if (c == nullptr || c->Csock == nullptr || !bind_client(c, pid, c->Csock->socket())) {
        ++client_counts.refused_requests;
        long left_out = 0;
        if (tpsv_refusal_may_log(TPSV_REFUSED_CLIENT_REQUEST, static_cast<uint32_t>(pid), left_out)) {
            print_error("handle_monitor", 31, progname, CurAdap, static_cast<long>(pid));
            tpsv_refusal_left_out("handle_monitor", left_out);
        }
        return;
    }

    if (kind == HB_SEND_CONFIG_INFO) {
        if (!peer_is_root(c)) {
            refuse(c, kind, nullptr);
            return;
        }
        print_imsg(806, progname, CurAdap, c->client_comm, static_cast<long>(c->client_pid));
        handle_config_info(body, body_len);
        return;
    }
    if (kind < HB_GET_CONFIG_INFO || kind > HB_DAEMON_ROUTING_REQUEST) {
        print_imsg(646, progname, CurAdap, static_cast<long>(kind), c->client_comm, static_cast<long>(c->client_pid));
        return;
    }

    char name[40];
    print_imsg(645, progname, CurAdap, get_mon_msg_type(name, kind), c->client_comm, static_cast<long>(c->client_pid));
    if (request_needs_root(kind) && !peer_is_root(c)) {
        refuse(c, kind, nullptr);
        return;
    }
    const int need = needed_body(kind);
    if (body_len < need) {
        char why[80];
        snprintf(why, sizeof why, "its body holds %d bytes, %d needed", body_len, need);
        refuse(c, kind, why);
        return;
    }

    switch (kind) {
    case HB_GET_CONFIG_INFO:
        handle_get_config_info(c);
        break;
    case HB_GET_ADAPTER_GROUP:
        handle_get_adapter_group(c, static_cast<uint32_t>(body_word(body, 0)));
        break;
    case HB_NODE_MAY_BE_DOWN:
        handle_node_may_be_down(static_cast<short>(len));
        break;
    case HB_NODE_IS_DOWN:
        handle_node_is_down(static_cast<short>(len));
        break;
    case HB_ADAPTER_MAY_BE_DOWN:
        handle_adapter_may_be_down(static_cast<uint32_t>(len));
        break;
    case HB_ADAPTER_IS_DOWN:
        handle_adapter_is_down(static_cast<uint32_t>(len));
        break;
    case HB_ENABLE_ADAPTER:
        handle_enable_adapter(body_short(body));
        break;
    case HB_DISABLE_ADAPTER:
        disable_adapter(body_short(body), 1);
        break;
    case HB_SUBSCRIBE: {
        Hb_Subscription_Group g;
        memcpy(&g, body, sizeof g);
        if (memchr(g.Hb_name, '\0', sizeof g.Hb_name) == nullptr) {
            refuse(c, kind, "its subscription name holds no NUL within 32 bytes");
            return;
        }
        handle_unsubscribe(c, g.Hb_name);
        handle_subscribe(c, g);
        break;
    }
    case HB_UNSUBSCRIBE:
        if (!holds_name(body, body_len)) {
            refuse(c, kind, "its subscription name holds no NUL within 32 bytes");
            return;
        }
        handle_unsubscribe(c, body);
        break;
    case HB_GET_ROUTE:
        handle_get_route(c, static_cast<short>(len));
        break;
    case HB_IFCONFIG_DOWN:
        handle_ifconfig_down(body_short(body));
        break;
    case HB_IFCONFIG_UP:
        handle_ifconfig_up(body_short(body));
        break;
    case HB_CONFIGURE_ADAPTER:
        handle_configure_adapter(c, body_short(body), static_cast<uint32_t>(body_word(body, 4)));
        break;
    case HB_UNCONFIGURE_ADAPTER:
        handle_unconfigure_adapter(c, body_short(body));
        break;
    case HB_ADAPTER_GRACE_REQ:
        handle_adapter_grace(c, body_short(body), body_word(body, 4));
        break;
    case HB_SIMULATE_DEATH:
        handle_simulate_death(c, body_word(body, 0));
        break;
    case HB_SWAP_ADAPTERS:
        handle_swap_adapters(c, body_short(body), static_cast<uint32_t>(body_word(body, 4)));
        break;
    case HB_DISCARD_STALE_MESSAGES:
    case HB_DONT_DISCARD_STALE_MESSAGES:
        break; // logged above; there is no stale-message filter to switch
    case HB_DAEMON_ROUTING_REQUEST:
        handle_daemon_routing_request(const_cast<char *>(body), body_len);
        break;
    default:
        break;
    }
}
