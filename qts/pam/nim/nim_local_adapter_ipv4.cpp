// The IPv4 local adapter: its UDP sockets on the adapter's address and on its broadcast
// address, the raw ICMP socket of the heartbeat engine's probe, and the paced sends and
// short receives. A datagram's length is what recvfrom returned, never a field of it;
// every wait on descriptors is a poll.
#include "nim_local_adapter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <ia64compat.h>
#include <netmon.h>
#include <cu_clock.h>
#include <tpsv_mem.h>

#include "nim_handlers_ipv4.h"
#include "nim_log.h"
#include "nim_process.h"
#include "nim_threads.h"

namespace {

constexpr int kSendBuffer = 60000;
constexpr int kReceiveBuffer = 600000;
constexpr int kBcastRetrySeconds = 30;
// Handed to pacing_delay with the time of the last send of the same kind: the unicast and raw
// sends each keep their own clock.
constexpr int kPacingUsec = 5000;
constexpr int kIfconfBytes = 65536;
constexpr int kMaxInterfaces = 2048;
// The largest UDP payload: a larger buffer than this is never filled.
constexpr uint32_t kMaxDatagram = 65507;

// One integer socket option at the SOL_SOCKET level and the line logged when the kernel refuses
// it.
struct Option {
    int name, value;
    const char *failure;
};

// The texts in failures must stand in the order of the table below: broadcast, address reuse, send
// buffer, receive buffer. A refused option is logged and the socket is used all the same.
void set_options(int fd, const char *const failures[4])
{
    const Option options[] = {{SO_BROADCAST, 1, failures[0]},
                              {SO_REUSEADDR, 1, failures[1]},
                              {SO_SNDBUF, kSendBuffer, failures[2]},
                              {SO_RCVBUF, kReceiveBuffer, failures[3]}};
    for (const Option &o : options)
        if (setsockopt(fd, SOL_SOCKET, o.name, &o.value, sizeof o.value) != 0)
            nim_logf(1, "%s", o.failure);
}

const char *const kAdapterOptionFailures[4] = {
    "Cannot set socket for broadcasting.\n", "Cannot set socket for reusing address.\n",
    "Cannot set socket send buffer size.\n", "Cannot set socket receive buffer size.\n"};
const char *const kBcastOptionFailures[4] = {
    "Cannot set bcast socket for broadcasting.\n", "Cannot set bcast socket for reusing address.\n",
    "Cannot set bcast socket send buffer size.\n", "Cannot set bcast socket receive buffer size.\n"};

// The exchange takes the descriptor and leaves -1 in one step, so a second call closes nothing,
// and a thread that loads the field afterwards sees a closed socket rather than a number the
// kernel may hand out again. The format in what needs one %d, the one in failure one %s.
void close_fd(std::atomic<int> &fd, const char *what, const char *failure)
{
    const int f = fd.exchange(-1);
    if (f < 0)
        return;
    nim_logf(4, what, f);
    if (::close(f) != 0)
        nim_logf(1, failure, strerror(errno));
}

nim_handlers_ipv4 ipv4_handlers;

} // namespace

local_adapter::local_adapter() : handlers(&ipv4_handlers) {}

void local_adapter::packet_arrived() {}

// Walks the kernel's interface list for the record with the local address, then asks that
// interface for its flags and netmask. *bcast is written only on the way to returning 1, and as a
// copy of local it keeps the family and port.
int get_bcast_address(int fd, const sockaddr_in &local, sockaddr_in *bcast)
{
    // Room for 65536 / 40 = 1638 records; found points into this buffer, so it must outlive the
    // search.
    std::vector<char> buf(kIfconfBytes, 0);
    ifconf ifc{};
    ifc.ifc_len = kIfconfBytes;
    ifc.ifc_buf = buf.data();
    if (ia64compat_SIOCGIFCONF(fd, SIOCGIFCONF, &ifc) != 0) {
        nim_logf(1, "Error in ioctl SIOCGIFCONF: %s\n", strerror(errno));
        return 0;
    }
    // The kernel's records are struct ifreq (40 bytes here), whatever an older layout
    // of 32 bytes would suggest.
    const int count = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    const ifreq *found = nullptr;
    for (int i = 0, seen = 0; i < count && seen < kMaxInterfaces && found == nullptr; ++i) {
        const ifreq *r = reinterpret_cast<const ifreq *>(buf.data()) + i;
        // Records of other families carry no sockaddr_in and do not count towards the interface
        // limit.
        if (r->ifr_addr.sa_family != AF_INET)
            continue;
        ++seen;
        nim_logf(4, "get_bcast_address: examining %.*s.\n", IFNAMSIZ, r->ifr_name);
        sockaddr_in a;
        memcpy(&a, &r->ifr_addr, sizeof a);
        // Both addresses are in network byte order, so they compare without a swap.
        if (a.sin_addr.s_addr == local.sin_addr.s_addr)
            found = r;
    }
    if (found == nullptr)
        return 0;
    ifreq q{};
    memcpy(q.ifr_name, found->ifr_name, IFNAMSIZ);
    if (ioctl(fd, SIOCGIFFLAGS, &q) != 0) {
        nim_logf(1, "Error in ioctl SIOCGIFFLAGS: %s\n", strerror(errno));
        return 0;
    }
    if (!(q.ifr_flags & IFF_BROADCAST))
        return 0;
    // The flags, the address and the netmask share one union in ifreq. The flags have been tested
    // by now, so the union can be cleared for the next request; the name lies outside it and
    // stays.
    memset(&q.ifr_ifru, 0, sizeof q.ifr_ifru);
    if (ioctl(fd, SIOCGIFNETMASK, &q) != 0) {
        nim_logf(1, "Error in ioctl SIOCGIFNETMASK: %s\n", strerror(errno));
        return 0;
    }
    sockaddr_in mask;
    memcpy(&mask, &q.ifr_netmask, sizeof mask);
    *bcast = local;
    bcast->sin_addr.s_addr = local.sin_addr.s_addr | ~mask.sin_addr.s_addr;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &bcast->sin_addr, text, sizeof text);
    nim_logf(4, "Adapter has broadcast capability. Address %s.\n", text);
    return 1;
}

// Needs addr and open_data filled in beforehand. When the socket or the bind fails, fd_adap stays
// -1 and is_opened is not set; on success the response is left untouched.
void local_adapter::open(nim_open_response_data_t &response)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        response.status = HA_NIM_SYSCALL_ERROR;
        response.errno_val = errno;
        copy_to_field(response.fct_name, sizeof response.fct_name, "socket()");
        return;
    }
    set_options(fd, kAdapterOptionFailures);
    const sockaddr_in own = nim_sockaddr_of(addr);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0) {
        nim_logf(1, "Cannot bind socket: %s\n", strerror(errno));
        response.status = HA_NIM_CANNOT_BIND_SOC;
        response.errno_val = errno;
        copy_to_field(response.fct_name, sizeof response.fct_name, "bind()");
        ::close(fd);
        return;
    }
    fd_adap.store(fd);
    // The daemon's maximum bounds the buffer; no datagram is larger than UDP allows.
    uint32_t size = open_data.max_packet_size;
    // Zero means no limit was given: 0 and 70000 both become 65507, while 1500 stays 1500.
    if (size == 0 || size > kMaxDatagram)
        size = kMaxDatagram;
    cpp_malloc(reinterpret_cast<void **>(&temp_packet), static_cast<int>(size), "temp_packet");
    temp_packet_size = static_cast<int>(size);
    // An address that the adapter table does not hold ends the process here, since the bind above
    // has just succeeded on it.
    if (nmGetAdapterByPaddr(own.sin_addr.s_addr) == nullptr)
        NIM_FATAL(); // the health worker found it a moment ago
    sockaddr_in b;
    if (get_bcast_address(fd, own, &b)) {
        is_bcast = 1;
        b.sin_port = own.sin_port;
        bcast_addr = nim_ipv4_record(b);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &b.sin_addr, text, sizeof text);
        nim_logf(2, "Broadcast address is %s.\n", text);
        // A failure in here does not fail the open: the adapter serves unicast at once, and the
        // broadcast socket is tried again by timer.
        open_bcast();
    } else {
        nim_logf(2, "No broadcast address for local adapter.\n");
        is_bcast = 0;
    }
    // Set after the descriptor and the receive buffer are in place, because the receive functions
    // look at this flag before they use either.
    is_opened.store(1);
    is_closing.store(0);
}

// The id is cleared first because the timer has fired. Left set, it would make open_bcast believe
// that a retry is still pending, and a second failed bind would be the last attempt.
void local_adapter::bcast_retry_fct(void *self)
{
    auto *a = static_cast<local_adapter *>(self);
    a->bcast_bind_timer_id = 0;
    a->open_bcast();
}

void local_adapter::open_bcast()
{
    // Does nothing without a broadcast address or with the socket already open, so it can be
    // called repeatedly.
    if (!is_bcast || fd_bcast.load() >= 0)
        return;
    bool ok = false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        nim_logf(1, "Could not open socket for broadcast address.\n");
    } else {
        set_options(fd, kBcastOptionFailures);
        const sockaddr_in b = nim_sockaddr_of(bcast_addr);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&b), sizeof b) == 0) {
            nim_logf(2, "Bind to broadcast address succeeded.\n");
            // Stored only once bound, so the receive thread never polls a socket that is still
            // being set up.
            fd_bcast.store(fd);
            ok = true;
        } else {
            nim_logf(1, "Cannot bind socket for bcast address: %s\n", strerror(errno));
            ::close(fd);
        }
    }
    // The id test keeps one retry pending at most, even when open_bcast is called again before the
    // 30 s are over.
    if (!ok && bcast_bind_timer_id == 0 && main_thread_timer_p != nullptr) {
        timeval now;
        GET_TIME_OF_DAY(now);
        bcast_bind_timer_id = main_thread_timer_p->delta_schedule(bcast_retry_fct, this, now, {kBcastRetrySeconds, 0});
    }
}

void local_adapter::close_bcast()
{
    // A retry left pending would open the socket again after this close. is_bcast and bcast_addr
    // are kept, so open_bcast can bring the socket back later.
    if (bcast_bind_timer_id != 0 && main_thread_timer_p != nullptr)
        main_thread_timer_p->unschedule(bcast_bind_timer_id);
    bcast_bind_timer_id = 0;
    close_fd(fd_bcast, "Closing broadcast socket: fd = %d.\n", "Error when closing bcast socket: %s.\n");
}

void local_adapter::open_raw()
{
    if (fd_raw.load() >= 0)
        return;
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        nim_logf(1, "Cannot open raw socket for ICMP.\n");
    // A failed socket() stores -1, which is the closed state: the next open_raw tries again and
    // send_raw returns without sending.
    fd_raw.store(fd);
}

void local_adapter::close_raw()
{
    close_fd(fd_raw, "Closing raw socket: fd = %d.\n", "Error when closing raw socket: %s.\n");
}

void local_adapter::close()
{
    // Cleared before the buffer and the sockets go, so that a receive call starting from now on
    // returns without using them.
    is_opened.store(0);
    ccst_free(temp_packet);
    temp_packet = nullptr;
    temp_packet_size = 0;
    close_fd(fd_adap, "Closing unicast socket: fd = %d.\n", "Error when closing unicast socket: %s.\n");
    close_bcast();
    close_raw();
}

// Tries until sendto takes the whole packet or the attempts run out; the caller is not told which.
// Each failed attempt is counted on its own, so one packet can add several errors.
void local_adapter::send_with_retries(bool raw, const nim_adap_addr_union_t &to, int length, const void *packet)
{
    const sockaddr_in dst = nim_sockaddr_of(to);
    const int retries = static_cast<int>(open_data.num_send_retries);
    // Three retries make four attempts; a value that is negative as an int still gives one.
    const int attempts = retries < 0 ? 1 : retries + 1;
    char text[100];
    nim_addr_string(text, &to);
    for (int i = 1; i <= attempts; ++i) {
        // Loaded anew for each attempt because the main thread can close the raw socket between
        // two of them; a raw send then simply ends.
        const int fd = raw ? fd_raw.load() : fd_adap.load();
        if (raw && fd < 0)
            return;
        nim_logf(4, raw ? "Sending packet (RAW socket) to %s.\n" : "Sending packet to %s.\n", text);
        const ssize_t n =
            sendto(fd, packet, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr *>(&dst), sizeof dst);
        if (n < 0) {
            // Saved at once, since the logging call may change errno.
            const int err = errno;
            nim_logf(1, "Error sending to %s: %s.\n", text, strerror(err));
            count_send_failure(err);
        } else {
            // The count covers failures in a row. error_notif_cnt is not reset here, so the
            // reporting threshold stays where earlier reports raised it: 50, then 200, then 450.
            write_error_cnt = 0;
        }
        // Unicast sends pause after every fourth attempt, raw ones after each.
        if (raw)
            pacing_delay(&last_raw_send, kPacingUsec);
        else if (i % 4 == 0)
            pacing_delay(&last_send, kPacingUsec);
        // Tested after the pause, so even a raw packet sent at the first attempt is paced, while a
        // unicast one that succeeds within three attempts is not.
        if (n == length) {
            nim_stat_add(raw ? nim_statistics.icmp_packets_sent : nim_statistics.packets_sent);
            return;
        }
    }
}

void local_adapter::send(nim_adap_addr_union_t to, int length, const void *packet)
{
    send_with_retries(false, to, length, packet);
}

void local_adapter::send_raw(nim_adap_addr_union_t to, int length, const void *packet)
{
    send_with_retries(true, to, length, packet);
}

// The three results are written only when true is returned. Datagrams land in temp_packet, which
// the next receive overwrites, hence the copy of exactly n bytes for the caller.
bool local_adapter::receive_from(int fd, bool raw, nim_adap_addr_union_t *source, int *length, void **packet)
{
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    // MSG_DONTWAIT matters even after a poll: the kernel may report a datagram and then discard
    // it, and a blocking read would hold the thread. A datagram longer than the buffer is cut to
    // temp_packet_size.
    const ssize_t n = recvfrom(fd, temp_packet, static_cast<size_t>(temp_packet_size), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0) {
        // Nothing to read after all, or a signal: no error, and the caller comes back.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return false;
        nim_logf(1, raw ? "recvfrom (RAW) error: %s. fd = %d\n" : "recvfrom error: %s. fd = %d\n", strerror(errno), fd);
        if (errno == EFAULT)
            NIM_FATAL();
        return false;
    }
    // An empty UDP datagram also gives 0 and ends here, so no zero-length block is ever handed on.
    if (n == 0) {
        nim_logf(1, raw ? "EOF on RAW socket ?! fd = %d\n" : "EOF on socket ?! fd = %d\n", fd);
        return false;
    }
    from.sin_family = AF_INET;
    const nim_adap_addr_union_t src = nim_ipv4_record(from);
    char text[100];
    nim_addr_string(text, &src);
    // n is positive here, so the cast keeps its value. Raw packets are exempt from the daemon's
    // minimum.
    if (!raw && static_cast<uint32_t>(n) < open_data.min_packet_size) {
        nim_logf(4, "Small incoming packet with len %d from %s discarded.\n", static_cast<int>(n), text);
        nim_stat_add(nim_statistics.dropped);
        return false;
    }
    void *copy;
    cpp_malloc(&copy, static_cast<int>(n), "received packet");
    memcpy(copy, temp_packet, static_cast<size_t>(n));
    *source = src;
    *length = static_cast<int>(n);
    *packet = copy;
    if (raw) {
        nim_logf(4, "Got a RAW packet len = %d from %s.\n", static_cast<int>(n), text);
        nim_stat_add(nim_statistics.icmp_packets_rcvd);
    } else {
        nim_logf(4, "Got packet len: %d from %s.\n", static_cast<int>(n), text);
        nim_stat_add(nim_statistics.packets_rcvd);
    }
    return true;
}

// Hands over one datagram a call at most, unicast before broadcast; whatever else is ready stays
// in the kernel for the next call.
bool local_adapter::receive_non_blocking(nim_adap_addr_union_t *source, int *length, void **packet)
{
    if (!is_opened_fct()) {
        // Without this pause a receive loop would spin while the adapter is closed.
        usleep(1500000);
        return false;
    }
    // Loaded once, so that the poll and the read that follows it use the same descriptors even if
    // the main thread changes the fields meanwhile.
    const int adap = fd_adap.load(), bcast = fd_bcast.load(), raw = fd_raw.load();
    // The raw socket is waited for here too, so that the raw read after this one need
    // not wait: a wait of its own there would hold every UDP packet back by its length
    // (20 packets a second while echoes run, and heartbeats late by seconds).
    pollfd p[3] = {{adap, POLLIN, 0}, {bcast, POLLIN, 0}, {raw, POLLIN, 0}}; // a closed one is -1: skipped
    const int wait_ms = raw >= 0 ? 100 : 1500;
    int n;
    do
        n = poll(p, 3, wait_ms);
    while (n < 0 && errno == EINTR);
    nim_logf(20, "local_adapter::receive_non_blocking: select(): ret %d.\n", n);
    if (n <= 0)
        return false;
    if (adap >= 0 && (p[0].revents & POLLIN))
        return receive_from(adap, false, source, length, packet);
    if (bcast >= 0 && (p[1].revents & POLLIN))
        return receive_from(bcast, false, source, length, packet);
    // Reached when only the raw socket woke the poll; its packet is left for
    // receive_raw_non_blocking.
    return false;
}

bool local_adapter::receive_raw_non_blocking(nim_adap_addr_union_t *source, int *length, void **packet)
{
    const int raw = fd_raw.load();
    if (!is_opened_fct() || raw < 0)
        return false;
    pollfd p = {raw, POLLIN, 0};
    // The zero timeout only asks whether a packet is there.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) // waited for with the UDP sockets
        return false;
    return receive_from(raw, true, source, length, packet);
}
