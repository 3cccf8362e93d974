// The requests that ask tpsvd to act: on this node's adapters (checked against the
// configuration before anything is sent), on any adapter or node it should suspect,
// and the relay of a message to the daemons of other nodes. A reply's status maps to
// the error number each kind of request documents.
#include "topoapi_internal.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace topoapi {

namespace {

// How long adapter configuration requests wait for their reply.
const timeval reply_from_server_deftimeout = {10, 0};

// The error of a reply's status (0 for success) by the request it answers.
enum class Answered { configure, unconfigure_or_swap, grace };
int status_error(int status, Answered what)
{
    switch (status) {
    case HB_REQUEST_SUCCESSFUL:
        return 0;
    case HB_NO_SUCH_NETWORK:
        return HB_E_NETWORK_NOT_CONFIGURED;
    case HB_ADAPTER_ENABLED:
        return what == Answered::grace ? HB_E_BAD_MESSAGE : HB_E_WRONG_EVENT;
    case HB_ADAPTER_NOT_CONFIG:
        return what == Answered::grace ? HB_E_BAD_MESSAGE : HB_E_ADAPTER_NOT_CONFIGURED;
    case HB_INVALID_SERVICE_ADDRESS:
        return what == Answered::configure ? HB_E_INVALID_SERVICE_ADDRESS : HB_E_BAD_MESSAGE;
    case HB_SAME_ADDRESS:
        return what == Answered::configure ? HB_E_SAME_ADDRESS : HB_E_BAD_MESSAGE;
    case HB_NOT_SUPPORTED:
        return what == Answered::grace ? HB_E_NOT_SUPPORTED : HB_E_BAD_MESSAGE;
    case HB_GRACE_FAILED:
        return what == Answered::grace ? HB_E_GRACE_FAILED : HB_E_BAD_MESSAGE;
    case HB_GRACE_TIME_OUT:
        return what == Answered::grace ? HB_E_GRACE_TIME_OUT : HB_E_BAD_MESSAGE;
    default:
        return HB_E_BAD_MESSAGE;
    }
}

// Checks that the adapter is a configured one of this node, then sends its network
// number (and, with data, the 32-bit value at body offset 4).
Hb_Rc hb_config_local_adapter(Hb_Adapter_Number adapter_num, int msg_type, const void *data)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_adapter(adapter_num) != Hb_Success)
        return Hb_Failure;
    if (!adapter_local(adapter_num))
        return fail(HB_E_INVALID_ARGUMENT);
    char body[8] = {};
    const int16_t network = lib.global_config_tbl.Hb_global_adapter_list[adapter_num].Hb_network;
    memcpy(body, &network, 2);
    if (data == nullptr)
        return hb_send(msg_type, body, 2);
    memcpy(body + 4, data, 4);
    return hb_send(msg_type, body, 8);
}

Hb_Rc await_status(int reply, const timeval *timeout, Answered what)
{
    Frame f;
    if (hb_get_reply_from_server(reply, f, timeout) != Hb_Success)
        return Hb_Failure;
    const int e = status_error(f.header().value, what);
    return e == 0 ? Hb_Success : fail(e);
}

// A request whose argument travels in len: the frame holds that many zero bytes after
// the header, as far as a request may be long (the daemon reads only len).
Hb_Rc send_number(int msg_type, int number)
{
    return hb_send(msg_type, nullptr, number, number <= TPSV_PACKET_MESSAGE_SIZE ? number : 0);
}

Hb_Rc hb_notify_adapter_down(Hb_Adapter_Number adapter_num, int msg_type)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_adapter(adapter_num) != Hb_Success)
        return Hb_Failure;
    return send_number(msg_type, adapter_num);
}

Hb_Rc hb_notify_node_down(Hb_Node_Number node_num, int msg_type)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_node(node_num) != Hb_Success)
        return Hb_Failure;
    return send_number(msg_type, node_num);
}

// The routing request's body: this header, the node numbers (int each), the data's
// length (int) and the data; 60 + 4 x nodes + data bytes.
struct routing_header {
    int32_t port_number;
    int32_t ttl;
    int32_t daemon_routing_version;
    int32_t expansion[10];
    int32_t num_nodes;
};
static_assert(sizeof(routing_header) == 56 && offsetof(routing_header, ttl) == 4 &&
              offsetof(routing_header, daemon_routing_version) == 8 && offsetof(routing_header, num_nodes) == 52);
constexpr int kRoutingVersion = 1;
constexpr int kRoutingTtl = 20;
constexpr int kMaxVectors = 6;
constexpr size_t kSumCap = 0x7FFFFFFF; // the summed lengths stop here, far past any limit

} // namespace

} // namespace topoapi

using namespace topoapi;

extern "C" {

ZT_EXPORT Hb_Rc hb_enable_adapter(Hb_Adapter_Number adapter)
{
    return hb_config_local_adapter(adapter, HB_ENABLE_ADAPTER, nullptr);
}

ZT_EXPORT Hb_Rc hb_disable_adapter(Hb_Adapter_Number adapter)
{
    return hb_config_local_adapter(adapter, HB_DISABLE_ADAPTER, nullptr);
}

ZT_EXPORT Hb_Rc hb_ifconfig_down(Hb_Adapter_Number adapter)
{
    return hb_config_local_adapter(adapter, HB_IFCONFIG_DOWN, nullptr);
}

ZT_EXPORT Hb_Rc hb_ifconfig_up(Hb_Adapter_Number adapter)
{
    return hb_config_local_adapter(adapter, HB_IFCONFIG_UP, nullptr);
}

ZT_EXPORT Hb_Rc hb_configure_adapter(Hb_Adapter_Number adapter, Hb_IP_address address)
{
    if (hb_config_local_adapter(adapter, HB_CONFIGURE_ADAPTER, &address) != Hb_Success)
        return Hb_Failure;
    return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, Answered::configure);
}

ZT_EXPORT Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number adapter)
{
    if (hb_config_local_adapter(adapter, HB_UNCONFIGURE_ADAPTER, nullptr) != Hb_Success)
        return Hb_Failure;
    return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, Answered::unconfigure_or_swap);
}

ZT_EXPORT Hb_Rc hb_swap_adapters(Hb_Adapter_Number adapter, Hb_IP_address address)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    const Hb_Adapter_Number other = adapter_of_address(address);
    if (other == kNoAdapter || !adapter_configured(other))
        return fail(HB_E_ADAPTER_NOT_CONFIGURED);
    if (!adapter_local(other))
        return fail(HB_E_INVALID_ARGUMENT);
    if (hb_config_local_adapter(adapter, HB_SWAP_ADAPTERS, &address) != Hb_Success)
        return Hb_Failure;
    return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, Answered::unconfigure_or_swap);
}

ZT_EXPORT Hb_Rc hb_adapter_grace(Hb_Adapter_Number adapter, int seconds)
{
    if (hb_config_local_adapter(adapter, HB_ADAPTER_GRACE_REQ, &seconds) != Hb_Success)
        return Hb_Failure;
    return await_status(HB_ADAPTER_GRACE, nullptr, Answered::grace);
}

ZT_EXPORT Hb_Rc hb_adapter_may_be_down(Hb_Adapter_Number adapter)
{
    return hb_notify_adapter_down(adapter, HB_ADAPTER_MAY_BE_DOWN);
}

ZT_EXPORT Hb_Rc hb_adapter_is_down(Hb_Adapter_Number adapter)
{
    return hb_notify_adapter_down(adapter, HB_ADAPTER_IS_DOWN);
}

ZT_EXPORT Hb_Rc hb_node_may_be_down(Hb_Node_Number node)
{
    return hb_notify_node_down(node, HB_NODE_MAY_BE_DOWN);
}

ZT_EXPORT Hb_Rc hb_node_is_down(Hb_Node_Number node)
{
    return hb_notify_node_down(node, HB_NODE_IS_DOWN);
}

ZT_EXPORT Hb_Rc hb_simulate_death(int slept_sec)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    return hb_send(HB_SIMULATE_DEATH, &slept_sec, 4);
}

ZT_EXPORT Hb_Rc hb_discard_stale_messages(Hb_Boolean discard_flag)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    return hb_send(discard_flag == Hb_True ? HB_DISCARD_STALE_MESSAGES : HB_DONT_DISCARD_STALE_MESSAGES, nullptr, 0);
}

ZT_EXPORT Hb_Rc hb_daemon_route_mcast(const struct iovec *iovec, int iov_cnt, int port_number, int *nodes,
                                      int num_nodes)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (iovec == nullptr || iov_cnt < 0 || iov_cnt > kMaxVectors || nodes == nullptr || num_nodes <= 0 ||
        num_nodes > kMaxNodes)
        return fail(HB_E_INVALID_ARGUMENT);
    if (num_nodes == 2 && nodes[0] == nodes[1])
        return fail(HB_E_INVALID_ARGUMENT);
    if (num_nodes > 2) {
        std::sort(nodes, nodes + num_nodes);
        if (std::adjacent_find(nodes, nodes + num_nodes) != nodes + num_nodes)
            return fail(HB_E_INVALID_ARGUMENT);
    }
    size_t data = 0;
    for (int i = 0; i < iov_cnt; ++i) {
        if (iovec[i].iov_base == nullptr || iovec[i].iov_len == 0)
            return fail(HB_E_INVALID_ARGUMENT);
        data = std::min(data + std::min(iovec[i].iov_len, kSumCap), kSumCap);
    }
    if (data > static_cast<size_t>(TPSV_PACKET_MESSAGE_SIZE))
        return fail(HB_E_MESSAGE_TOO_LONG);
    const int size = static_cast<int>(sizeof(routing_header)) + 4 * num_nodes + 4 + static_cast<int>(data);
    if (size > TPSV_PACKET_MESSAGE_SIZE)
        return fail(HB_E_MESSAGE_TOO_LONG);
    std::vector<char> body(static_cast<size_t>(size), '\0');
    routing_header fixed = {};
    fixed.port_number = port_number;
    fixed.ttl = kRoutingTtl;
    fixed.daemon_routing_version = kRoutingVersion;
    fixed.num_nodes = num_nodes;
    memcpy(body.data(), &fixed, sizeof fixed);
    char *p = body.data() + sizeof fixed;
    memcpy(p, nodes, 4 * static_cast<size_t>(num_nodes));
    p += 4 * num_nodes;
    const int32_t length = static_cast<int32_t>(data);
    memcpy(p, &length, 4);
    p += 4;
    for (int i = 0; i < iov_cnt; ++i) {
        memcpy(p, iovec[i].iov_base, iovec[i].iov_len);
        p += iovec[i].iov_len;
    }
    return hb_send(HB_DAEMON_ROUTING_REQUEST, body.data(), size);
}

} // extern "C"
