// nimstub: a network interface module for tests, in place of the IPv4 and serial modules.
// It speaks the daemon-module protocol through the shared message code over UDP on the
// address the daemon opens: one poll loop over the daemon's connection and the UDP
// socket, with the heartbeat repeat and the neighbour watch as deadlines on the
// monotonic clock. Opened on a non-IP device, it stands in for a serial line: the device
// is a UNIX datagram socket "/var/zts/NAME", in a directory that root made 0700 and that
// is shared by the two nodes of the line; what it sends goes to the other socket there.
// Removing a module's socket cuts the line.
//
//   nimstub [-l level] [garbage|silent|slowstart|stubborn]...
// garbage:   after connecting, sends 5 adapter-status messages of version 1.2.
// silent:    never answers ARE_YOU_ALIVE.
// slowstart: waits 2 s before connecting (another process may connect first).
// stubborn:  ignores HA_NIM_EXIT, the end of the connection and SIGTERM: it stays.
// It logs to HB_LOGDIR/HA_NIM_LOGFILENAME and appends every message it receives, as
// read, to the same name with ".msgs" (both only when HA_NIM_LOGFILENAME is set).
// The neighbour watch counts only the watched adapter's heartbeats that the shared
// heartbeat check takes (signed ones only once they verify). Every datagram that comes
// is read and shown to the watch; one the daemon's connection has no room for is dropped
// and counted, never waited for: a flood costs the daemon what it reads, and its
// heartbeats still reach the watch. What the kernel drops at a full socket is counted
// too (SO_RXQ_OVFL); both are the statistics' dropped.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nim_hb_check.h>
#include <nim_message.h>
#include <tpsv_mem.h>

namespace {

constexpr nim_msg_version_t kGarbageVersion = {1, 2};
constexpr int kMaxDatagram = 65536;
// The directory of the serial lines' sockets. Fixed, so that no device name from the
// daemon can make the module bind or send elsewhere.
constexpr const char *kLineDir = "/var/zts";

FILE *logf = nullptr;
int capture_fd = -1;

void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logline(const char *fmt, ...)
{
    if (logf == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(logf, "nimstub[%d]: ", static_cast<int>(getpid()));
    vfprintf(logf, fmt, ap);
    fputc('\n', logf);
    fflush(logf);
    va_end(ap);
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string dotted(uint32_t addr_net)
{
    char b[INET_ADDRSTRLEN];
    in_addr a{addr_net};
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

sockaddr_in to_sockaddr(const nim_adap_addr_union_t &a)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    memcpy(&in.sin_port, a.addr + 2, 2);
    memcpy(&in.sin_addr.s_addr, a.addr + 4, 4);
    return in;
}

// A device name names a socket directly in kLineDir: "/var/zts/NAME", NAME of letters,
// digits, '.', '_' and '-', not starting with '.'.
bool line_name(const std::string &device, std::string &name)
{
    const std::string prefix = std::string(kLineDir) + "/";
    if (device.compare(0, prefix.size(), prefix) != 0)
        return false;
    name = device.substr(prefix.size());
    if (name.empty() || name[0] == '.' || name.size() > 64)
        return false;
    for (char ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-')
            return false;
    return true;
}

// The line directory, opened without following a symbolic link anywhere on its path;
// -1 (errno set) unless root owns it and nobody else may enter it.
int open_line_dir()
{
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string rest = kLineDir + 1;
    while (fd >= 0 && !rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        const int next = openat(fd, part.c_str(), (rest.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW |
                                                      O_CLOEXEC);
        close(fd);
        fd = next;
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 077) != 0)) {
        close(fd);
        fd = -1;
        errno = EPERM;
    }
    return fd;
}

// A daemon packet of kind HEART_BEAT (the kind is the third word of its header).
bool is_heartbeat(const char *bytes, ssize_t n)
{
    constexpr uint32_t kHeartBeat = 10;
    uint32_t kind;
    if (n < 12)
        return false;
    memcpy(&kind, bytes + 8, 4);
    return kind == kHeartBeat;
}

sockaddr_un line_address(const std::string &name)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", kLineDir, name.c_str());
    return a;
}

struct Stub {
    NIM_comm *comm = nullptr;
    bool silent = false;
    bool stubborn = false;
    int udp = -1;
    int bcast = -1; // bound to the interface's broadcast address: a socket bound to a
                    // unicast address never receives broadcasts
    sockaddr_in own{};
    // A serial line: the device, the socket bound to it, the line's directory and the
    // bound socket's inode (removed on close only while it is still ours).
    bool nonip = false;
    std::string device, line;
    int line_fd = -1, line_dir = -1;
    ino_t line_ino = 0;
    bool opened = false;
    bool running = true;
    nim_statistics_t stats{};

    // Heartbeat repeat
    std::vector<char> hb_packet;
    sockaddr_in hb_dest{};
    long long hb_period = 0, hb_next = 0;

    // Neighbour watch
    uint32_t watched = 0;
    long long watch_limit = 0, watch_last = 0;
    bool watching = false;
    NIM_heartbeat_check hb_check;
    // Datagrams the kernel dropped at the sockets (SO_RXQ_OVFL), per socket.
    uint32_t kernel_drops[2] = {0, 0};

    // Interface flags as last reported
    int if_up = -1;
    long long if_next = 0;

    void send(NIM_message &m, nim_message_stat_t packed)
    {
        if (packed == NIM_MESSAGE_OK)
            m.send();
        // A daemon that shut the connection may have sent a last command (HA_NIM_EXIT)
        // still unread here: the module ends at the read of the connection's end, after it.
        nim_message_stat_t s;
        if (m.is_error(s))
            logline("send failed: %d", s);
    }

    void report_adapter(nim_adapter_state_t state)
    {
        NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
        nim_adapter_status_t st{};
        st.state = state;
        send(m, m.pack_adapter_status(NIM_PROTOCOL_VERSION, st));
        logline("ADAPTER_STATUS %u", static_cast<unsigned>(state));
    }

    void open_adapter(const nim_adap_addr_union_t &addr)
    {
        nonip = false;
        own = to_sockaddr(addr);
        nim_open_response_data_t r{};
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        if (udp >= 0) {
            (void)setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            (void)setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            int size = 1 << 20;
            (void)setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            (void)setsockopt(udp, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
        }
        if (udp < 0 || bind(udp, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) {
            r.status = HA_NIM_CANNOT_BIND_SOC;
            r.errno_val = errno;
            snprintf(r.fct_name, sizeof r.fct_name, "bind");
            if (udp >= 0)
                close(udp);
            udp = -1;
        } else {
            r.status = HA_NIM_OPEN_OK;
            r.bcast_flag = 1;
            opened = true;
        }
        NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
        send(m, m.pack_open_response_IPv4(NIM_PROTOCOL_VERSION, r, own));
        logline("OPEN %s:%d status %u", dotted(own.sin_addr.s_addr).c_str(), ntohs(own.sin_port),
                static_cast<unsigned>(r.status));
        if (opened) {
            open_broadcast();
            if_up = interface_up();
            report_adapter(if_up != 0 ? HA_NIM_ADAPTER_IS_UP : HA_NIM_ADAPTER_IS_DOWN);
            if_next = now_ms() + 1000;
        }
    }

    void open_broadcast()
    {
        ifaddrs *list;
        if (getifaddrs(&list) != 0)
            return;
        sockaddr_in b{};
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST) ||
                i->ifa_netmask == nullptr)
                continue;
            // From the mask, as the daemon computes it (an address may be set without "brd").
            if (reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == own.sin_addr.s_addr) {
                const uint32_t mask = reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr;
                b.sin_family = AF_INET;
                b.sin_addr.s_addr = mask == 0xffffffffu ? 0 : (own.sin_addr.s_addr | ~mask);
                break;
            }
        }
        freeifaddrs(list);
        if (b.sin_addr.s_addr == 0)
            return;
        b.sin_port = own.sin_port;
        bcast = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        if (bcast >= 0) {
            (void)setsockopt(bcast, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            (void)setsockopt(bcast, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
        }
        if (bcast >= 0 && bind(bcast, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0) {
            logline("broadcast bind %s: %s", dotted(b.sin_addr.s_addr).c_str(), strerror(errno));
            close(bcast);
            bcast = -1;
        }
    }

    // 1 when the interface holding our address is up and running, 0 when it is not,
    // and 1 when none holds it (nothing to report).
    int interface_up() const
    {
        ifaddrs *list;
        if (getifaddrs(&list) != 0)
            return 1;
        int up = 1;
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == own.sin_addr.s_addr) {
                up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) ? 1 : 0;
                break;
            }
        }
        freeifaddrs(list);
        return up;
    }

    void open_device(const char *name)
    {
        nonip = true;
        device = name;
        nim_open_response_data_t r{};
        r.status = HA_NIM_CANNOT_OPEN_DEV;
        snprintf(r.fct_name, sizeof r.fct_name, "open");
        if (!line_name(device, line)) {
            r.errno_val = EINVAL;
        } else if ((line_dir = open_line_dir()) < 0) {
            r.errno_val = errno;
        } else {
            struct stat st;
            // A socket left by an earlier module goes; anything else there stays.
            if (fstatat(line_dir, line.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
                (void)unlinkat(line_dir, line.c_str(), 0);
            const sockaddr_un a = line_address(line);
            line_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (line_fd >= 0 && bind(line_fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 &&
                fstatat(line_dir, line.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                line_ino = st.st_ino;
                r.status = HA_NIM_OPEN_OK;
                opened = true;
            } else {
                r.errno_val = errno;
                snprintf(r.fct_name, sizeof r.fct_name, "bind");
            }
        }
        if (!opened)
            close_adapter();
        NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
        send(m, m.pack_open_response_nonIP(NIM_PROTOCOL_VERSION, r));
        logline("OPEN %s status %u errno %d", device.c_str(), static_cast<unsigned>(r.status), r.errno_val);
        if (opened)
            report_adapter(HA_NIM_ADAPTER_IS_UP);
    }

    // The other end of the line: the one other socket in the line's directory.
    bool line_peer(sockaddr_un &to) const
    {
        const int fd = openat(line_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        bool found = false;
        for (dirent *e; !found && (e = readdir(d)) != nullptr;) {
            std::string name = e->d_name, checked;
            struct stat st;
            if (name != line && line_name(std::string(kLineDir) + "/" + name, checked) &&
                fstatat(line_dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
                to = line_address(name);
                found = true;
            }
        }
        closedir(d);
        return found;
    }

    void send_line(const void *bytes, int len)
    {
        sockaddr_un to;
        if (line_fd < 0)
            return;
        if (!line_peer(to) ||
            sendto(line_fd, bytes, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
            ++stats.send_errors;
        else
            ++stats.packets_sent;
    }

    void line_datagrams()
    {
        static char buf[kMaxDatagram];
        const std::string prefix = std::string(kLineDir) + "/";
        for (int i = 0; i < 64; ++i) {
            sockaddr_un from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(line_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0)
                return;
            // Only the line's other end, a socket of the same directory, may speak.
            std::string name;
            if (fl <= offsetof(sockaddr_un, sun_path) ||
                !line_name(std::string(from.sun_path, strnlen(from.sun_path, sizeof from.sun_path)), name) ||
                name == line) {
                ++stats.dropped;
                continue;
            }
            ++stats.packets_rcvd;
            // Everything on a line comes from the far end, also once it has left our
            // group: only its heartbeats show it is still the neighbour watched.
            if (watching && is_heartbeat(buf, n))
                watch_last = now_ms();
            NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
            if (m.pack_incoming_msg_nonIP(NIM_PROTOCOL_VERSION, device.c_str(), static_cast<int>(n), buf) !=
                NIM_MESSAGE_OK) {
                ++stats.dropped;
                continue;
            }
            send(m, NIM_MESSAGE_OK);
        }
    }

    void close_adapter()
    {
        if (udp >= 0)
            close(udp);
        if (bcast >= 0)
            close(bcast);
        udp = bcast = -1;
        if (line_fd >= 0) {
            struct stat st;
            if (fstatat(line_dir, line.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == line_ino)
                (void)unlinkat(line_dir, line.c_str(), 0);
            close(line_fd);
        }
        if (line_dir >= 0)
            close(line_dir);
        line_fd = line_dir = -1;
        opened = false;
        hb_period = 0;
        watching = false;
    }

    void send_datagram(const sockaddr_in &to, const void *bytes, int len)
    {
        if (udp < 0)
            return;
        if (sendto(udp, bytes, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
            ++stats.send_errors;
        else
            ++stats.packets_sent;
    }

    // Whether the daemon takes a message now without making us wait.
    bool daemon_reads() const
    {
        pollfd p = {comm->get_socket(), POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
    }

    // At most 64 datagrams a turn; each shown to the watch, and passed to the daemon
    // when its connection has room.
    void datagrams(int fd, int which)
    {
        static char buf[kMaxDatagram];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            iovec iov = {buf, sizeof buf};
            msghdr h{};
            h.msg_name = &from;
            h.msg_namelen = sizeof from;
            h.msg_iov = &iov;
            h.msg_iovlen = 1;
            h.msg_control = control;
            h.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd, &h, 0);
            if (n < 0)
                return;
            for (cmsghdr *c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    uint32_t total;
                    memcpy(&total, CMSG_DATA(c), sizeof total);
                    stats.dropped += total - kernel_drops[which];
                    kernel_drops[which] = total;
                }
            ++stats.packets_rcvd;
            if (watching && from.sin_addr.s_addr == watched &&
                hb_check.shows_life(buf, static_cast<size_t>(n), from.sin_addr.s_addr, now_ms(), time(nullptr)))
                watch_last = now_ms();
            if (!daemon_reads()) {
                ++stats.dropped;
                continue;
            }
            NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
            from.sin_family = AF_INET;
            if (m.pack_incoming_msg_IPv4(NIM_PROTOCOL_VERSION, from, static_cast<int>(n), buf) != NIM_MESSAGE_OK) {
                ++stats.dropped;
                continue;
            }
            send(m, NIM_MESSAGE_OK);
        }
    }

    void timers()
    {
        const long long t = now_ms();
        if (hb_period > 0 && t >= hb_next) {
            if (nonip)
                send_line(hb_packet.data(), static_cast<int>(hb_packet.size()));
            else
                send_datagram(hb_dest, hb_packet.data(), static_cast<int>(hb_packet.size()));
            hb_next = t + hb_period;
        }
        if (watching && t - watch_last >= watch_limit) {
            watching = false;
            ++stats.missed_hbs_total;
            nim_adap_addr_union_t a{};
            if (nonip) {
                // The line's far end has no name of its own here: the line's device.
                a.addrtype = NIM_ADDRTYPE_NONIP;
                const size_t n = std::min(device.size(), static_cast<size_t>(NIM_DEVICE_NAME_MAX));
                memcpy(a.addr, device.data(), n);
                a.addrlen = static_cast<uint16_t>((n + 2) & ~static_cast<size_t>(1));
            } else {
                a.addrtype = NIM_ADDRTYPE_IPV4;
                a.addrlen = NIM_SOCKADDR_IN_SIZE;
                uint16_t fam = AF_INET;
                memcpy(a.addr, &fam, 2);
                memcpy(a.addr + 4, &watched, 4);
            }
            nim_adapter_status_t st{};
            st.state = HA_NIM_ADAPTER_IS_DOWN;
            NIM_message m(comm, NIM_MSG_MAXIMUM, nullptr);
            send(m, m.pack_remote_adapter_status(NIM_PROTOCOL_VERSION, a, st));
            logline("REMOTE_ADAPTER_STAT %s dead", nonip ? device.c_str() : dotted(watched).c_str());
        }
        if (opened && !nonip && t >= if_next) {
            if_next = t + 1000;
            const int up = interface_up();
            if (up != if_up) {
                if_up = up;
                report_adapter(up ? HA_NIM_ADAPTER_IS_UP : HA_NIM_ADAPTER_IS_DOWN);
            }
        }
    }

    int next_timeout() const
    {
        long long next = now_ms() + 1000;
        if (hb_period > 0 && hb_next < next)
            next = hb_next;
        if (watching && watch_last + watch_limit < next)
            next = watch_last + watch_limit;
        const long long d = next - now_ms();
        return d < 0 ? 0 : static_cast<int>(d);
    }
};

Stub stub;

class Handlers : public NIM_message_handlers {
public:
    void open(nim_msg_version_t, nim_adap_addr_union_t *own, int, nim_adap_addr_union_t *local, int,
              nim_adap_addr_union_t *remote, nim_open_data_t *) override
    {
        ccst_free(local);
        ccst_free(remote);
        if (stub.opened)
            stub.close_adapter();
        if (own->addrtype == NIM_ADDRTYPE_IPV4) {
            stub.open_adapter(*own);
        } else if (own->addrtype == NIM_ADDRTYPE_NONIP) {
            char name[NIM_ADDR_BYTES + 1] = {};
            memcpy(name, own->addr, std::min<size_t>(own->addrlen, NIM_ADDR_BYTES));
            stub.open_device(name);
        }
    }
    void close(nim_msg_version_t, nim_adap_addr_union_t *) override
    {
        logline("CLOSE");
        stub.close_adapter();
    }
    void send_hb(nim_msg_version_t, nim_adap_addr_union_t *addr, int length, void *packet,
                 nim_hb_send_info_t *info) override
    {
        if (!stub.nonip)
            stub.hb_dest = to_sockaddr(*addr);
        stub.hb_packet.assign(static_cast<char *>(packet), static_cast<char *>(packet) + length);
        stub.hb_period = info->how_often_msec > 0 ? info->how_often_msec : 1000;
        stub.hb_next = now_ms();
        ccst_free(packet);
        logline("START_HB %s every %u ms", stub.nonip ? stub.device.c_str() : dotted(stub.hb_dest.sin_addr.s_addr).c_str(),
                info->how_often_msec);
    }
    void stop_hb(nim_msg_version_t, nim_adap_addr_union_t *) override
    {
        stub.hb_period = 0;
        logline("STOP_HB");
    }
    void send_msg(nim_msg_version_t, nim_adap_addr_union_t *addr, int length, void *packet) override
    {
        if (stub.nonip) {
            stub.send_line(packet, length);
            ccst_free(packet);
            logline("SEND_MSG %s %d bytes", stub.device.c_str(), length);
            return;
        }
        const sockaddr_in to = to_sockaddr(*addr);
        stub.send_datagram(to, packet, length);
        ccst_free(packet);
        logline("SEND_MSG %s:%d %d bytes", dotted(to.sin_addr.s_addr).c_str(), ntohs(to.sin_port), length);
    }
    void start_monitor(nim_msg_version_t, nim_adap_addr_union_t *addr, nim_hb_monitor_info_t *info) override
    {
        // On a line the far end is the only sender: no address to watch.
        stub.watched = stub.nonip ? 0 : to_sockaddr(*addr).sin_addr.s_addr;
        stub.watch_limit = static_cast<long long>(info->sensitivity) * info->how_often_msec;
        stub.watch_last = now_ms();
        stub.watching = true;
        stub.hb_check.watch(stub.watched, info->group[0], info->group[1], stub.watch_limit);
        logline("MONITOR_HB %s %u x %u ms", stub.nonip ? stub.device.c_str() : dotted(stub.watched).c_str(),
                info->sensitivity, info->how_often_msec);
    }
    void stop_monitor(nim_msg_version_t, nim_adap_addr_union_t *) override
    {
        stub.watching = false;
        logline("STOP_MONITOR");
    }
    void are_you_alive(nim_msg_version_t) override
    {
        logline("ARE_YOU_ALIVE");
        if (stub.silent)
            return;
        nim_vendor_info_t vendor{};
        snprintf(vendor.vendor, sizeof vendor.vendor, "zt-test");
        snprintf(vendor.version, sizeof vendor.version, "nimstub 1");
        NIM_message m(stub.comm, NIM_MSG_MAXIMUM, nullptr);
        stub.send(m, m.pack_i_am_alive(NIM_PROTOCOL_VERSION, stub.stats, vendor));
    }
    void exit(nim_msg_version_t) override
    {
        logline(stub.stubborn ? "EXIT ignored" : "EXIT");
        if (!stub.stubborn)
            stub.running = false;
    }
    void dms_start(nim_msg_version_t) override { logline("DMS_START"); }
    void dms_stop(nim_msg_version_t) override { logline("DMS_STOP"); }
};

void open_logs()
{
    const char *name = getenv("HA_NIM_LOGFILENAME");
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
        return;
    const char *dir = getenv("HB_LOGDIR");
    std::string base = std::string(dir != nullptr && dir[0] != '\0' ? dir : ".") + "/" + name;
    int fd = open(base.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        logf = fdopen(fd, "a");
    capture_fd = open((base + ".msgs").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    bool garbage = false, slow = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-l") == 0 && i + 1 < argc)
            ++i;
        else if (strcmp(argv[i], "garbage") == 0)
            garbage = true;
        else if (strcmp(argv[i], "silent") == 0)
            stub.silent = true;
        else if (strcmp(argv[i], "slowstart") == 0)
            slow = true;
        else if (strcmp(argv[i], "stubborn") == 0)
            stub.stubborn = true;
    }
    open_logs();
    std::string words;
    for (int i = 0; i < argc; ++i)
        words += (i ? "|" : "") + std::string(argv[i]);
    logline("argv %s", words.c_str());
    if (slow)
        sleep(2);

    nim_comm_status_t cs;
    int err;
    const char *path = get_NIM_comm_ud_sockname(getenv("HB_SOCKETDIR"), argv[0], static_cast<int>(getpid()));
    auto comm = std::make_unique<NIM_comm>(1, path, cs, err);
    if (cs != NIM_COMM_STAT_OK) {
        logline("cannot connect to %s: status %d errno %d", path, cs, err);
        return 2;
    }
    stub.comm = comm.get();
    logline("connected to %s", path);

    if (garbage) {
        for (int i = 0; i < 5; ++i) {
            NIM_message m(stub.comm, NIM_MSG_MAXIMUM, nullptr);
            nim_adapter_status_t st{};
            st.state = HA_NIM_ADAPTER_IS_UP;
            stub.send(m, m.pack_adapter_status(kGarbageVersion, st));
        }
        logline("sent 5 messages of version 1.2");
    }

    Handlers handlers;
    while (stub.running) {
        pollfd fds[4] = {{stub.comm->get_socket(), POLLIN, 0},
                         {stub.udp, POLLIN, 0},
                         {stub.bcast, POLLIN, 0},
                         {stub.line_fd, POLLIN, 0}};
        const int n = poll(fds, 4, stub.next_timeout()); // negative descriptors are skipped
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            NIM_message m(stub.comm, NIM_MSG_MAXIMUM, &handlers);
            nim_msg_type_t type;
            nim_msg_version_t v;
            const nim_message_stat_t s = m.read(type, v);
            if (s != NIM_MESSAGE_OK) {
                logline(s == NIM_MESSAGE_EOF ? "end of file from the daemon" : "read failed: %d", s);
                break;
            }
            if (capture_fd >= 0)
                (void)!write(capture_fd, m.bytes(), static_cast<size_t>(m.body_size() + NIM_MSG_HEADER_SIZE));
            const nim_message_stat_t h = m.handle_incoming_message();
            if (h != NIM_MESSAGE_OK)
                logline("message type %u not handled: %d", static_cast<unsigned>(type), h);
        }
        if (fds[1].fd >= 0 && n > 0 && (fds[1].revents & POLLIN))
            stub.datagrams(stub.udp, 0);
        if (fds[2].fd >= 0 && n > 0 && (fds[2].revents & POLLIN))
            stub.datagrams(stub.bcast, 1);
        if (stub.line_fd >= 0 && n > 0 && (fds[3].revents & POLLIN))
            stub.line_datagrams();
        stub.timers();
    }
    if (stub.stubborn) {
        signal(SIGTERM, SIG_IGN);
        logline("staying");
        for (;;)
            pause();
    }
    stub.close_adapter(); // a line's socket goes with its module
    logline("exiting");
    return 0;
}
