// The storage under the engine: the node table, the live message records (an intrusive
// list in allocation order), the per-node pre-transmit queues (bounded per destination),
// the first-in first-out work queue of nodes with a retransmission time, the sockets,
// and the checks of a datagram's source against the configuration.
#include "prm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace prm {

Globals g;

int init_data()
{
    for (Msg *m = g.msgHead.next; m != nullptr && m != &g.msgHead;) {
        Msg *next = m->next;
        delete m;
        m = next;
    }
    g.msgHead.next = g.msgHead.prev = &g.msgHead;
    const Cb old = g.cb;
    g.cb = Cb{};
    (void)old;
    PrmErrno = 0;
    g.workHead = g.workTail = nullptr;
    try {
        g.nodes.assign(kNumNodes, NodeCB{});
    } catch (...) {
        return -1;
    }
    for (int i = 0; i < kNumNodes; ++i)
        g.nodes[static_cast<size_t>(i)].Node = i;
    g.prevSrcRtLen = 0;
    g.lastSendErrno = 0;
    g.depthKick = g.depthSend = g.depthMcast = g.depthGiveUp = g.depthTryAgain = g.depthXmit = 0;
    g.localAddrsTime = -1;
    g.dropLines.clear();
    g.holdAcks = false;
    batch_drop();
    drc_reset();
    return 0;
}

NodeCB *node_cb(int node)
{
    if (is_token(node))
        return drc_cb(node);
    if (node < 0 || node >= kNumNodes || g.nodes.empty())
        return nullptr;
    return &g.nodes[static_cast<size_t>(node)];
}

Msg *alloc_msg()
{
    Msg *m = new (std::nothrow) Msg;
    if (m == nullptr) {
        fail("PrmAllocMsg", "ENOMEM", ENOMEM);
        return nullptr;
    }
    m->live = true;
    m->prev = g.msgHead.prev;
    m->next = &g.msgHead;
    g.msgHead.prev->next = m;
    g.msgHead.prev = m;
    return m;
}

void dealloc_msg(Msg *m)
{
    if (m == nullptr || !m->live)
        abort(); // a record released twice is a program error
    m->prev->next = m->next;
    m->next->prev = m->prev;
    m->live = false;
    delete m;
}

void release_use(Msg *m)
{
    if (--m->UseCnt <= 0)
        dealloc_msg(m);
}

void remove_from_workq(NodeCB *n)
{
    if (!n->onWorkQ)
        return;
    (n->wprev ? n->wprev->wnext : g.workHead) = n->wnext;
    (n->wnext ? n->wnext->wprev : g.workTail) = n->wprev;
    n->wnext = n->wprev = nullptr;
    n->onWorkQ = false;
}

void put_on_workq(NodeCB *n)
{
    remove_from_workq(n);
    n->wprev = g.workTail;
    n->wnext = nullptr;
    (g.workTail ? g.workTail->wnext : g.workHead) = n;
    g.workTail = n;
    n->onWorkQ = true;
}

void clear_time(NodeCB *n)
{
    n->Win.NextTime = {0, 0};
    remove_from_workq(n);
}

void set_time(NodeCB *n)
{
    n->Win.NextTime = {g.now.tv_sec + g.cb.IntervalSecs, g.now.tv_usec};
    put_on_workq(n);
}

bool time_due(const NodeCB *n)
{
    const timeval &t = n->Win.NextTime;
    if (t.tv_sec == 0 && t.tv_usec == 0)
        return false;
    return timercmp(&t, &g.now, <);
}

int waiting(const NodeCB *n)
{
    return static_cast<int>(n->PreTxQ.size()) + (n->Win.PrmMsg != nullptr ? 1 : 0);
}

int enq(NodeCB *n, Msg *m, bool urgent)
{
    if (waiting(n) >= kMaxWaiting) {
        PrmErrno = PRM_E_QUEUE_FULL;
        return -1;
    }
    try {
        if (!urgent) {
            n->PreTxQ.push_back({false, m});
        } else {
            auto it = n->PreTxQ.begin();
            while (it != n->PreTxQ.end() && it->Expedited)
                ++it;
            n->PreTxQ.insert(it, {true, m});
        }
    } catch (...) {
        PrmErrno = ENOMEM;
        return -1;
    }
    return 0;
}

Msg *deq(NodeCB *n)
{
    if (n->PreTxQ.empty()) {
        PrmErrno = PRM_E_QUEUE_EMPTY;
        return nullptr;
    }
    Msg *m = n->PreTxQ.front().pM;
    n->PreTxQ.pop_front();
    return m;
}

bool purge_from_q(NodeCB *n, int handle)
{
    for (auto it = n->PreTxQ.begin(); it != n->PreTxQ.end(); ++it)
        if (it->pM->ApplHandle == handle) {
            Msg *m = it->pM;
            n->PreTxQ.erase(it);
            release_use(m);
            return true;
        }
    return false;
}

int open_udp_socket(int port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail("OpenUdpSocket", "socket", errno);
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = static_cast<in_port_t>(port); // the stored value as it is
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int e = errno;
        close(s);
        fail("OpenUdpSocket", "bind", e);
        return -1;
    }
    return s;
}

int open_icmp_socket()
{
    const protoent *p = getprotobyname("icmp");
    const int proto = p != nullptr ? p->p_proto : IPPROTO_ICMP;
    dbgf(2, "icmp is protocol number %d\n", proto);
    const int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (s < 0) {
        fail("OpenICMPSocket", "socket", errno);
        return -1;
    }
    return s;
}

int service_to_port(const char *name, int &port)
{
    servent result, *found = nullptr;
    char buf[1024];
    if (getservbyname_r(name, "udp", &result, buf, sizeof buf, &found) != 0 || found == nullptr) {
        fail("ServiceToPort", "getservbyname", PRM_E_NO_SERVICE);
        return -1;
    }
    port = found->s_port; // network order, used unchanged
    return 0;
}

namespace {

void load_local_addresses()
{
    g.localAddrs.clear();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            g.localAddrs.push_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
}

} // namespace

bool is_local_address(uint32_t addr)
{
    if ((ntohl(addr) >> 24) == 127)
        return true;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t a : g.localAddrs)
            if (a == addr)
                return true;
        // the host's addresses change rarely: read them again at most once a second
        const int64_t t = now_seconds();
        if (g.localAddrsTime == t)
            return false;
        g.localAddrsTime = t;
        load_local_addresses();
    }
    return false;
}

bool is_configured_address(int node, uint32_t addr)
{
    if (hb.get_adapter_number_by_node_number == nullptr || hb.get_adapter_address_by_number == nullptr)
        return false;
    for (int offset = 0; offset < 16; ++offset) {
        Hb_Adapter_Number a = 0xFFFF;
        Hb_IP_address ip = 0;
        if (hb.get_adapter_number_by_node_number(static_cast<Hb_Node_Number>(node), offset, &a) == Hb_Success &&
            a != 0xFFFF && hb.get_adapter_address_by_number(a, &ip) == Hb_Success && ip == addr)
            return true;
    }
    return false;
}

bool speaks_for(int node, uint32_t addr, uint16_t port)
{
    if (is_local_address(addr)) {
        // Any local user may send from this host, but only root binds a port below 1024:
        // the topology daemon delivers its relays from one. And what this library sent to
        // this host comes from its own port, naming this node.
        return ntohs(port) < 1024 || (node == g.cb.ThisNode && port == static_cast<uint16_t>(g.cb.Port));
    }
    // A node's daemon sends from the one port every node's library binds: any other port
    // of that address is a user's (or another program's) of that node, not its daemon.
    if (is_configured_address(node, addr))
        return port == static_cast<uint16_t>(g.cb.Port);
    // The relay's last hop sends from its own adapter, for a node whose datagrams cannot
    // come to us straight.
    Hb_Adapter_Number a = 0xFFFF;
    if (hb.get_adapter_number_by_address == nullptr || hb.read_ip_route == nullptr ||
        hb.get_adapter_number_by_address(addr, &a) != Hb_Success || a == 0xFFFF)
        return false;
    Hb_Source_Route route = {};
    uint16_t hops = 0;
    return hb.read_ip_route(static_cast<Hb_Node_Number>(node), &route, &hops) != Hb_Success
               ? hb.get_errno() == HB_E_NOT_IP_ROUTE
               : hops > 1;
}

} // namespace prm
