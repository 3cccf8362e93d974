// Stimulation of a quiet adapter: ICMP echo requests that should make traffic arrive on
// it (from other local adapters of its network, to dedicated addresses, to its
// broadcast address, to the caller's remote addresses), each followed by a sample of its
// receive counters. Host routes added for a ping are held in one table under a lock and
// deleted on every path, so an end of the process from another thread removes them too;
// a route that was there before is never touched.
#include "nm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace nm {

namespace {

constexpr int kEchoBuffer = 1024;
constexpr int kPingGroup = 20;

void pause_ms(int ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// --- host routes -------------------------------------------------------------

struct HostRoute {
    uint32_t dst, gw;
};

std::mutex routes_lock;
std::vector<HostRoute> routes_added; // under routes_lock
bool routes_closed = false;          // under routes_lock: the process is ending

rtentry route_entry(uint32_t dst, uint32_t gw)
{
    rtentry rt{};
    auto *d = reinterpret_cast<sockaddr_in *>(&rt.rt_dst);
    auto *w = reinterpret_cast<sockaddr_in *>(&rt.rt_gateway);
    auto *m = reinterpret_cast<sockaddr_in *>(&rt.rt_genmask);
    d->sin_family = w->sin_family = m->sin_family = AF_INET;
    d->sin_addr.s_addr = dst;
    w->sin_addr.s_addr = gw;
    m->sin_addr.s_addr = 0xFFFFFFFFu;
    // Linux takes a gateway only with RTF_GATEWAY: without it the request fails
    // (ENETUNREACH) and no route is ever made.
    rt.rt_flags = RTF_UP | RTF_HOST | RTF_GATEWAY;
    return rt;
}

int route_request(unsigned long request, uint32_t dst, uint32_t gw)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        diagf("nmRoute", "Could not open raw socket. errno =%d.\n", errno);
        return -10;
    }
    rtentry rt = route_entry(dst, gw);
    const int rc = ioctl(s, request, &rt) == 0 ? 0 : errno;
    close(s);
    return rc;
}

// Adds dst via gw: true when this call added it. A route that exists already is left
// as it is (conflict).
bool route_add_host(uint32_t dst, uint32_t gw, bool *conflict)
{
    *conflict = false;
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    std::lock_guard<std::mutex> hold(routes_lock);
    if (routes_closed)
        return false;
    diagf("nmRouteAddHost", "Calling ioctl(%d, SIOCADDRT,) dest %s via %s\n", g.dgramSocket, dotted(dst, a),
          dotted(gw, b));
    const int rc = route_request(SIOCADDRT, dst, gw);
    if (rc != 0) {
        diagf("nmRouteAddHost", "SIOCADDRT ioctl() failed, errno is %d.\n", rc);
        if (rc == EEXIST) {
            diagf("nmRouteAddHost", "Found conflicting route.\n");
            *conflict = true;
        }
        return false;
    }
    routes_added.push_back({dst, gw});
    return true;
}

void route_del_host(uint32_t dst, uint32_t gw)
{
    std::lock_guard<std::mutex> hold(routes_lock);
    for (auto it = routes_added.begin(); it != routes_added.end(); ++it) {
        if (it->dst != dst || it->gw != gw)
            continue;
        diagf("nmRouteDelHost", "Calling ioctl(%d, SIOCDELRT,)\n", g.dgramSocket);
        const int rc = route_request(SIOCDELRT, dst, gw);
        if (rc != 0)
            diagf("nmRouteDelHost", "SOICDELRT ioctl() failed, errno is %d.\n", rc);
        routes_added.erase(it);
        return;
    }
}

// The route lives only for the ping of one scope: deleted when the scope ends.
class RouteForPing {
public:
    RouteForPing(bool wanted, uint32_t dst, uint32_t gw) : dst_(dst), gw_(gw)
    {
        bool conflict;
        added_ = wanted && route_add_host(dst, gw, &conflict);
    }
    ~RouteForPing()
    {
        if (added_)
            route_del_host(dst_, gw_);
    }
    bool added() const { return added_; }
    RouteForPing(const RouteForPing &) = delete;
    RouteForPing &operator=(const RouteForPing &) = delete;

private:
    uint32_t dst_, gw_;
    bool added_;
};

// --- pings and samples -----------------------------------------------------------

unsigned char echo[kEchoBuffer];
int echo_len = 0;

int send_echo(int fd, uint32_t to)
{
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = to;
    return static_cast<int>(sendto(fd, echo, static_cast<size_t>(echo_len), 0, reinterpret_cast<sockaddr *>(&dst),
                                   sizeof dst));
}

// One sample of the adapter and one reply drained from its socket; true when the
// adapter is no longer quiet.
bool sample(nmAdapter a)
{
    minor_poll(a, (g.histIndex - 1 + NM_HIST_SLOTS) % NM_HIST_SLOTS);
    if (a->rawSocket >= 0) {
        pollfd p = {a->rawSocket, POLLIN, 0};
        if (poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) {
            unsigned char reply[kEchoBuffer];
            const ssize_t n = recv(a->rawSocket, reply, sizeof reply, MSG_DONTWAIT);
            uint32_t from;
            uint16_t seq;
            char t[INET_ADDRSTRLEN];
            if (n > 0 && nmParseEchoReply(reply, static_cast<int>(n), static_cast<uint16_t>(g.myPID & 0xFFFF), &from,
                                          &seq))
                diagf("nmSample", "Echo reply from %s seq %u.\n", dotted(from, t), seq);
        }
    }
    return a->istate != NM_ISTATE_QUIET;
}

} // namespace

void read_ping_config()
{
    memset(g.ping_array, 0, sizeof g.ping_array);
    const char *files[] = {"/usr/vx/sbin/cluster/netmon.cf", "/usr/sbin/cluster/netmon.cf"};
    FILE *f = nullptr;
    for (const char *name : files) {
        if ((f = fopen(name, "re")) != nullptr)
            break;
        diagf("nmReadPingConfig", "Failed to open %s \n", name);
    }
    int n = 0;
    if (f != nullptr) {
        char word[256];
        while (n < NM_MAX_PING_FILE && fscanf(f, "%255s", word) == 1) {
            diagf("nmReadPingConfig", "Read [%s] from file. \n", word);
            addrinfo hints{}, *res = nullptr;
            hints.ai_family = AF_INET;
            if (getaddrinfo(word, nullptr, &hints, &res) == 0 && res != nullptr) {
                diagf("nmReadPingConfig", "gethostbyname () was successsful. \n");
                g.ping_array[n++] = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
            } else {
                diagf("nmReadPingConfig", "gethostbyname () was unsuccesssful. \n");
            }
            if (res != nullptr)
                freeaddrinfo(res);
        }
        fclose(f);
    }
    diagf("nmReadPingConfig", "Read %d ping addresses. \n", n);
}

int ipStimFunc(nmAdapter a)
{
    char t1[INET_ADDRSTRLEN];
    char text[160];
    snprintf(text, sizeof text, "THIS IS A NETMON ICMP ECHO. Probing:%s Cycle:%d", a->interfaceName,
             static_cast<int>(g.pollCount));
    echo_len = nmBuildEchoRequest(echo, sizeof echo, static_cast<uint16_t>(g.myPID & 0xFFFF),
                                  static_cast<uint16_t>(g.pollCount & 0xFFFF), text);
    const uint32_t own = a->protocolAddress.sin_addr.s_addr;

    // Other local adapters of the same network send to it.
    for (nmAdapter b = g.adapterList; b != nullptr; b = b->next) {
        if (b == a)
            continue;
        read_flags(b);
        if (!(b->flags & IFF_UP)) {
            diagf("ipStimFunc", "%s is marked as down\n", b->interfaceName);
            continue;
        }
        if (!b->supported || b->rawSocket < 0 || b->networkID == -1 || b->networkID != a->networkID) {
            diagf("ipStimFunc", "different net ID for %s: send=%08X recv=%08X\n", b->interfaceName,
                  static_cast<unsigned>(b->networkID), static_cast<unsigned>(a->networkID));
            continue;
        }
        diagf("ipStimFunc", "%s: send and recv in the same network ID\n", b->interfaceName);
        char dev[IFNAMSIZ] = {};
        snprintf(dev, sizeof dev, "%.15s", b->interfaceName);
        if (setsockopt(b->rawSocket, SOL_SOCKET, SO_BINDTODEVICE, dev, sizeof dev) != 0)
            diagf("ipStimFunc", "setsockopt() SO_BINDTODEVICE device %s failed.\n", dev);
        if (send_echo(b->rawSocket, own) < 0)
            diagf("ipStimFunc", "sendto() failed. errno = %d dest IP=0x%08X.\n", errno, ntohl(own));
        pause_ms(5);
        pause_ms(50);
        if (sample(a)) {
            diagf("ipStimFunc", "Pinging address %s on the same network responds\n", dotted(own, t1));
            return 1;
        }
        diagf("ipStimFunc", "Pinging address %s on the same network failed\n", dotted(own, t1));
    }

    // Dedicated addresses of the configuration file.
    diagf("ipStimFunc", "Trying to ping a dedicated remote adapter. \n");
    bool can_add_routes = false;
    for (int i = 0; i < NM_MAX_PING_FILE && g.ping_array[i] != 0; ++i) {
        {
            RouteForPing route(true, own, g.ping_array[i]);
            can_add_routes = can_add_routes || route.added();
            if (send_echo(a->rawSocket, g.ping_array[i]) < 0)
                diagf("ipStimFunc", "sendto() failed. errno = %d\n", errno);
            pause_ms(5);
            pause_ms(50);
        }
        if (sample(a)) {
            diagf("ipStimFunc", "Point-to-point ping to %s got a response\n", dotted(g.ping_array[i], t1));
            return 1;
        }
        diagf("ipStimFunc", "Point-to-point ping to %s failed\n", dotted(g.ping_array[i], t1));
    }

    if (a->flags & IFF_BROADCAST) {
        diagf("ipStimFunc", "Sending ECHO_REQUEST to bcast address from %s\n", a->interfaceName);
        if (send_echo(a->rawSocket, a->broadcastAddress.sin_addr.s_addr) < 0)
            diagf("ipStimFunc", "sendto() failed. errno = %d dest IP=%08X.\n", errno,
                  ntohl(a->broadcastAddress.sin_addr.s_addr));
        pause_ms(5);
    }

    // The caller's remote addresses, in groups, so that an early answer ends it.
    const int n = nm_ping_ip_list != nullptr && nm_num_ping_ip > 0 ? nm_num_ping_ip : 0;
    diagf("ipStimFunc", "Sending ECHO_REQUEST to %d reachable IP from %s\n", n, a->interfaceName);
    for (int first = 0; first < n; first += kPingGroup) {
        const int last = first + kPingGroup < n ? first + kPingGroup : n;
        diagf("ipStimFunc", "    Sending ECHO_REQUEST to %d-%d'th IPs\n", first, last - 1);
        for (int i = first; i < last; ++i) {
            RouteForPing route(can_add_routes, nm_ping_ip_list[i], own);
            if (send_echo(a->rawSocket, nm_ping_ip_list[i]) < 0)
                diagf("ipStimFunc", "sendto() failed. errno = %d dest IP=%08X.\n", errno, ntohl(nm_ping_ip_list[i]));
            pause_ms(5);
        }
        if (sample(a)) {
            diagf("ipStimFunc", "Ping-all got an early response. Only %d pinged.\n", last);
            return 1;
        }
    }
    if (n > 0) {
        pause_ms(50);
        if (sample(a)) {
            diagf("ipStimFunc", "Ping-all got a response.\n");
            return 1;
        }
    }
    return 0;
}

} // namespace nm

extern "C" {

uint16_t nmInCsum(const void *data, int length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t w;
        memcpy(&w, p + i, 2);
        sum += w;
    }
    if (i < length)
        sum += static_cast<uint32_t>(p[i]) << 8;
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

int nmBuildEchoRequest(unsigned char *buffer, int size, uint16_t id, uint16_t seq, const char *text)
{
    const int tlen = static_cast<int>(strlen(text));
    const int len = tlen + 29;
    if (size < len)
        return 0;
    memset(buffer, 0, static_cast<size_t>(len));
    buffer[0] = 8;
    buffer[1] = 0;
    memcpy(buffer + 4, &id, 2);
    memcpy(buffer + 6, &seq, 2);
    memcpy(buffer + 8, text, static_cast<size_t>(tlen));
    const uint16_t sum = nmInCsum(buffer, len);
    memcpy(buffer + 2, &sum, 2);
    return len;
}

int nmParseEchoReply(const void *packet, int length, uint16_t id, uint32_t *source, uint16_t *seq)
{
    const auto *p = static_cast<const unsigned char *>(packet);
    if (length < 20 || (p[0] >> 4) != 4)
        return 0;
    const int ihl = (p[0] & 0x0F) * 4;
    if (ihl < 20 || ihl > length - 8)
        return 0;
    if (p[ihl] != 0)
        return 0;
    uint16_t got;
    memcpy(&got, p + ihl + 4, 2);
    if (got != id)
        return 0;
    if (source != nullptr)
        memcpy(source, p + 12, 4);
    if (seq != nullptr)
        memcpy(seq, p + ihl + 6, 2);
    return 1;
}

void nmDeleteStimRoutes(void)
{
    std::lock_guard<std::mutex> hold(nm::routes_lock);
    nm::routes_closed = true;
    for (const nm::HostRoute &r : nm::routes_added)
        (void)nm::route_request(SIOCDELRT, r.dst, r.gw);
    nm::routes_added.clear();
}

} // extern "C"
