// The adapter list of the health library: one record per interface name, built from the
// kernel's interface list (walked by sizeof(struct ifreq), compared by name and address
// only), with the counters of "/proc/net/dev" sampled into a 16-slot history. The
// interface state follows the flags and the receive activity of the latest sample; the
// public state asks for one stimulation when the adapter is quiet.
#include "nm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include <ia64compat.h>

uint32_t *nm_ping_ip_list = nullptr;
int nm_num_ping_ip = 0;

namespace nm {

State g;

namespace {

const nmStateTiming kDefaultTiming = {1, 1, 3};
constexpr int kIfconfBytes = 65536;

// The interface list of the last poll, as the kernel gave it.
std::vector<char> saved_list;

void name_of(const struct ifreq &r, char *out)
{
    const size_t n = strnlen(r.ifr_name, IFNAMSIZ);
    memcpy(out, r.ifr_name, n);
    out[n] = '\0';
    if (char *colon = strchr(out, ':'))
        *colon = '\0';
}

// An interface request for the record's name.
struct ifreq request_for(nmAdapter a)
{
    struct ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%.15s", a->interfaceName);
    return r;
}

void close_sockets(nmAdapter a, bool logged)
{
    if (a->nddSocket >= 0) {
        const int rc = close(a->nddSocket);
        if (logged)
            diagf("nmClose", "Closing NDD file descriptor %d. Return code: %d.\n", a->nddSocket, rc);
        a->nddSocket = -1;
    }
    if (a->rawSocket >= 0) {
        const int fd = a->rawSocket;
        const int rc = close(fd);
        if (logged) {
            diagf("nmClose", "Closing raw socket file descriptor %d. Return code: %d.\n", fd, rc);
            if (rc != 0)
                diagf("nmClose", "Errno: %d\n", errno);
        }
        a->rawSocket = -1;
    }
}

void free_all(bool logged)
{
    for (nmAdapter a = g.adapterList, next; a != nullptr; a = next) {
        next = a->next;
        close_sockets(a, logged);
        free(a);
    }
    g.adapterList = nullptr;
}

// The kernel's list into the saved copy: 1 changed, 0 unchanged, -1 failure.
int get_interfaces()
{
    std::vector<char> buf(kIfconfBytes, 0);
    struct ifconf ifc{};
    ifc.ifc_len = kIfconfBytes;
    ifc.ifc_buf = buf.data();
    if (ia64compat_SIOCGIFCONF(g.dgramSocket, SIOCGIFCONF, &ifc) != 0) {
        diagf("nmGetInterfaces", "CSIOCGIFCONF ioctl() failed. errno = %d.\n", errno);
        return -1;
    }
    const size_t len = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq) * sizeof(struct ifreq);
    bool changed = len != saved_list.size();
    for (size_t at = 0; !changed && at < len; at += sizeof(struct ifreq)) {
        const auto *x = reinterpret_cast<const struct ifreq *>(buf.data() + at);
        const auto *y = reinterpret_cast<const struct ifreq *>(saved_list.data() + at);
        changed = memcmp(x->ifr_name, y->ifr_name, IFNAMSIZ) != 0 ||
                  memcmp(&x->ifr_addr, &y->ifr_addr, sizeof(struct sockaddr_in)) != 0;
    }
    if (changed)
        saved_list.assign(buf.begin(), buf.begin() + static_cast<long>(len));
    return changed ? 1 : 0;
}

bool read_addresses(nmAdapter a)
{
    struct ifreq r = request_for(a);
    if (ioctl(g.dgramSocket, SIOCGIFADDR, &r) != 0) {
        diagf("nmNewAdapter", "SIOCGIFADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
        return false;
    }
    memcpy(&a->protocolAddress, &r.ifr_addr, sizeof a->protocolAddress);
    memset(&a->broadcastAddress, 0, sizeof a->broadcastAddress);
    memset(&a->destAddress, 0, sizeof a->destAddress);
    if (a->flags & IFF_BROADCAST) {
        r = request_for(a);
        if (ioctl(g.dgramSocket, SIOCGIFBRDADDR, &r) == 0)
            memcpy(&a->broadcastAddress, &r.ifr_broadaddr, sizeof a->broadcastAddress);
        else
            diagf("nmNewAdapter", "SIOCGIFBRDADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
    }
    if (a->flags & IFF_POINTOPOINT) {
        r = request_for(a);
        if (ioctl(g.dgramSocket, SIOCGIFDSTADDR, &r) == 0)
            memcpy(&a->destAddress, &r.ifr_dstaddr, sizeof a->destAddress);
        else
            diagf("nmNewAdapter", "SIOCGIFDSTADDR ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
    }
    return true;
}

// The counters of the record's line in "/proc/net/dev" into now (last keeps the
// previous reading). A down adapter is not read.
bool read_stats(nmAdapter a)
{
    if (a->istate == NM_ISTATE_DOWN) {
        diagf("nmReadStats", "Adapter %s state is DOWN.", a->interfaceName);
        return true;
    }
    FILE *f = fopen("/proc/net/dev", "re");
    if (f == nullptr)
        return false;
    char line[512];
    bool found = false;
    for (int n = 0; !found && fgets(line, sizeof line, f) != nullptr; ++n) {
        if (n < 2)
            continue;
        const char *p = line + strspn(line, " \t");
        const size_t len = strlen(a->interfaceName);
        if (strncmp(p, a->interfaceName, len) != 0 || p[len] != ':')
            continue;
        found = true;
        a->data.last = a->data.now;
        char dotted_name[INET_ADDRSTRLEN];
        struct stat st;
        if (getenv("HA_NIM_NETMON_ADAPTER_DOWN") != nullptr &&
            lstat(dotted(a->protocolAddress.sin_addr.s_addr, dotted_name), &st) == 0) {
            diagf("nmReadStats", "Pretending %s is quiet.\n", dotted_name);
            break;
        }
        unsigned long long v[16] = {};
        if (sscanf(p + len + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                   &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12],
                   &v[13], &v[14], &v[15]) != 16) {
            found = false;
            break;
        }
        // The record keeps 32-bit counters: differences of a wrapping counter still hold.
        a->data.now = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[5]),
                       static_cast<uint32_t>(v[8]), static_cast<uint32_t>(v[9]), static_cast<uint32_t>(v[13])};
    }
    fclose(f);
    return found;
}

bool activity(const histDataEl &h) { return h.rxFrames != 0 || h.rxBytes != 0; }

void update_istate(nmAdapter a, int slot)
{
    const histDataEl &h = a->data.hist[slot];
    if (a->monitored && g.diagFp != nullptr) {
        char when[32];
        const time_t t = time(nullptr);
        struct tm tmv;
        strftime(when, sizeof when, "%m/%d %H:%M:%S ", localtime_r(&t, &tmv));
        fprintf(g.diagFp, "%s %s:  rx:%d fr:%d er:%d intr:%d bcast:%u mcast:%u\n", when, a->interfaceName,
                static_cast<int>(h.rxBytes), static_cast<int>(h.rxFrames), static_cast<int>(h.rxErrors),
                static_cast<int>(h.rxIntrs), h.rxBcast, h.rxMcast);
        fflush(g.diagFp);
    }
    if (a->istate == NM_ISTATE_DOWN) {
        diagf("nmUpdateIstate", "Adapter %s is DOWN.\n", a->interfaceName);
        return;
    }
    if (activity(h)) {
        diagf("nmUpdateIstate", ">>Found activity, setting istate = up.\n");
        a->istate = NM_ISTATE_UP;
        return;
    }
    const int quiet = a->timing != nullptr ? a->timing->maxQuietB4Down : 1;
    for (int k = 0; k < quiet; ++k)
        if (activity(a->data.hist[(slot - k + NM_HIST_SLOTS * 2) % NM_HIST_SLOTS]))
            return;
    a->istate = NM_ISTATE_QUIET;
}

void check_flags(nmAdapter a)
{
    if (!read_flags(a)) {
        diagf("nmCheckFlags", "SIOCGIFFLAGS ioctl failed for %s. errno is %d.\n", a->interfaceName, errno);
        return;
    }
    const bool up = (a->flags & a->flagMask) == (a->flagBits & a->flagMask);
    switch (a->istate) {
    case NM_ISTATE_DOWN:
        if (up) {
            diagf("nmCheckFlags", "Adapter Flags say UP, setting istate = QUIET.\n");
            a->istate = NM_ISTATE_QUIET;
        }
        break;
    case NM_ISTATE_UP:
    case NM_ISTATE_QUIET:
        if (!up) {
            diagf("nmCheckFlags", "Adapter Flags say DOWN, setting istate = DOWN.\n");
            a->istate = NM_ISTATE_DOWN;
        }
        break;
    case NM_ISTATE_NEW:
        break;
    default:
        diagf("nmCheckFlags", "Adapter %s has illegal istate of %d.\n", a->interfaceName, a->istate);
    }
}

bool update_pstate(nmAdapter a)
{
    diagf("\nUpdatePstate", ":Called for %s.\n", a->interfaceName);
    check_flags(a);
    switch (a->istate) {
    case NM_ISTATE_DOWN:
        diagf("UpdatePstate", ":%s istate is DOWN, setting pstate to DOWN.\n", a->interfaceName);
        a->pstate = NMSTATUS_DOWN;
        return true;
    case NM_ISTATE_UP:
        diagf("UpdatePstate", ":%s istate is UP, setting pstate to UP.\n", a->interfaceName);
        a->pstate = NMSTATUS_UP;
        return true;
    case NM_ISTATE_NEW:
        diagf("UpdatePstate", ":%s istate is NEW or INIT, setting pstate to UNKNOWN.\n", a->interfaceName);
        a->pstate = NMSTATUS_UNKNOWN;
        return true;
    case NM_ISTATE_QUIET:
        if (a->stimFunc != nullptr)
            a->stimFunc(a);
        if (a->istate == NM_ISTATE_UP) {
            diagf("UpdatePstate", ":%s istate was QUIET, Caused activity, pstate:UP.\n", a->interfaceName);
            a->pstate = NMSTATUS_UP;
        } else {
            diagf("UpdatePstate", "Stimulation %d failed.\n", 1);
            diagf("UpdatePstate", ":%s istate was QUIET, NO activity, pstate:UNKNOWN.\n", a->interfaceName);
            a->pstate = NMSTATUS_UNKNOWN;
        }
        return true;
    default:
        diagf("UpdatePstate", "Adapter has illegal istate of %d.\n", a->istate);
        return false;
    }
}

nmAdapter find_by_name(const char *name)
{
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        if (strcmp(a->interfaceName, name) == 0)
            return a;
    return nullptr;
}

// One interface-list entry: a new record (linked after previous, *out set), an alias of
// an existing one (*out null) or nothing. 0 when a record could not be made.
int new_adapter(nmAdapter *out, nmAdapter previous, const struct ifreq &entry, int context)
{
    *out = nullptr;
    if (entry.ifr_addr.sa_family != AF_INET)
        return 1;
    char name[IFNAMSIZ + 1];
    name_of(entry, name);
    struct sockaddr_in address;
    memcpy(&address, &entry.ifr_addr, sizeof address);

    nmAdapter a = find_by_name(name);
    const bool alias = a != nullptr;
    if (alias) {
        if (a->nalias < NM_MAX_ALIASES) {
            diagf("nmNewAdapter", "Adding aliasAddress # %d: 0x%08X.\n", a->nalias, ntohl(address.sin_addr.s_addr));
            a->aliasAddress[a->nalias++] = address;
        } else {
            diagf("nmNewAdapter", "Exceeded NM_MAX_ALIASES.\n");
        }
        if (a->supported && a->monitored) {
            diagf("nmNewAdapter", "Already monitoring this adapter.\n");
            return 1;
        }
    } else {
        diagf("nmNewAdapter", "Adding nmAdapter struct for (%s). \n", name);
        a = static_cast<nmAdapter>(calloc(1, sizeof(nmAdapterTag)));
        if (a == nullptr) {
            diagf("nmNewAdapter", "Malloc nmAdapter (%s) failed.\n", name);
            return 0;
        }
        diagf("nmNewAdapter", "Adding first aliasAddress 0x%08X.\n", ntohl(address.sin_addr.s_addr));
        a->aliasAddress[0] = address;
        a->nalias = 1;
        a->context = context;
        snprintf(a->interfaceName, sizeof a->interfaceName, "%s", name);
        a->networkID = -1;
        a->rawSocket = a->nddSocket = -1;
        a->pstate = NMSTATUS_NOSTATUS;
        a->istate = NM_ISTATE_QUIET;
        a->flagMask = a->flagBits = IFF_UP;
        read_flags(a);
        if (!read_addresses(a)) {
            diagf("nmNewAdapter", "Cannot obtain IP address for %s. Do not add it to the adapter list.\n", name);
            free(a);
            return 1;
        }
    }
    auto link = [&] {
        if (alias)
            return;
        if (previous != nullptr)
            previous->next = a;
        else
            g.adapterList = a;
        *out = a;
    };

    diagf("nmNewAdapter", "Checking to see if (%s) is supported. \n", name);
    diagf("nmNewAdapter", "Checking interface '%s'.\n", name);
    const int alias_map = alias && g.netMapFunc != nullptr ? g.netMapFunc(&address, name) : -1;
    if (alias && alias_map != -1)
        diagf("nmNewAdapter", "Alias addr # %d found for interface '%s' .\n", a->nalias - 1, name);
    int map = -1;
    bool supported = true;
    if (a->protocolAddress.sin_family != AF_INET) {
        diagf("nmNewAdapter", "Interface '%s' unsupported address family, no status.\n", name);
        supported = false;
    } else {
        map = g.netMapFunc != nullptr ? g.netMapFunc(&a->protocolAddress, name) : -1;
        if (map == -1 && alias_map == -1) {
            diagf("nmNewAdapter", "Interface '%s' was not selected to be monitored, no status.\n", name);
            supported = false;
        }
    }
    if (!supported) {
        if (!a->supported)
            snprintf(a->deviceName, sizeof a->deviceName, "<None>");
        link();
        return 1;
    }

    diagf("nmNewAdapter", "Found supported adapter for %s.\n", name);
    a->supported = 1;
    snprintf(a->deviceName, sizeof a->deviceName, "%s", name);
    a->timing = &kDefaultTiming;
    a->stimFunc = ipStimFunc;
    a->type = 0;
    a->query.buflen = 0;
    a->query.bufptr = &a->data;
    a->query.clearall = 0;
    const int m = alias_map != -1 ? alias_map : map;
    if (a->networkID == -1)
        a->networkID = m == -1 ? -1 : (m & ~NM_NET_SHARED);
    if (a->monitored == 0)
        a->monitored = m != -1 && (m & NM_NET_SHARED) == 0;
    if (a->rawSocket >= 0) {
        diagf("nmNewAdapter", "Socket already open: return.\n");
        return 1;
    }
    a->pstate = NMSTATUS_UNKNOWN;
    auto give_up = [&] {
        if (!alias) {
            close_sockets(a, false);
            free(a);
        }
        return 0;
    };
    a->rawSocket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (a->rawSocket < 0) {
        diagf("nmNewAdapter", "Could not open raw socket for %s. errno = %d.\n", name, errno);
        return give_up();
    }
    diagf("nmNewAdapter", "Opened RAW socket for %s. fd = %d\n", name, a->rawSocket);
    int size = 512;
    if (setsockopt(a->rawSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        diagf("nmNewAdapter", "Could not setsockopt raw socket for %s. errno = %d.\n", name, errno);
    int one = 1;
    if ((a->flags & IFF_BROADCAST) && setsockopt(a->rawSocket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        diagf("nmNewAdapter", "Could not use setsockopt() to turn on broadcasting for %s. errno=%d\n", name, errno);
    if (bind(a->rawSocket, reinterpret_cast<struct sockaddr *>(&a->protocolAddress), sizeof a->protocolAddress) != 0) {
        diagf("nmNewAdapter", "Could not bind RAW socket for %s. errno is %d.\n", name, errno);
        return give_up();
    }
    memset(a->data.hist, 0, sizeof a->data.hist);
    if (!read_stats(a) && a->istate != NM_ISTATE_DOWN)
        return give_up();
    a->data.last = a->data.now;
    link();
    return 1;
}

} // namespace

const char *dotted(uint32_t address, char *buffer)
{
    struct in_addr in{address};
    return inet_ntop(AF_INET, &in, buffer, INET_ADDRSTRLEN) != nullptr ? buffer : "?";
}

bool read_flags(nmAdapter a)
{
    struct ifreq r = request_for(a);
    if (ioctl(g.dgramSocket, SIOCGIFFLAGS, &r) != 0)
        return false;
    a->flags = static_cast<unsigned short>(r.ifr_flags);
    return true;
}

void minor_poll(nmAdapter a, int slot)
{
    if (!a->supported)
        return;
    read_stats(a);
    const adapterStats &n = a->data.now, &l = a->data.last;
    histDataEl &h = a->data.hist[slot];
    h.txBytes = n.tx_bytes - l.tx_bytes;
    h.rxBytes = n.rx_bytes - l.rx_bytes;
    h.txFrames = n.tx_packets - l.tx_packets;
    h.rxFrames = n.rx_packets - l.rx_packets;
    h.txErrors = n.tx_error - l.tx_error;
    h.rxErrors = n.rx_error - l.rx_error;
    update_istate(a, slot);
}

} // namespace nm

using nm::g;

extern "C" {

void diagf(const char *name, const char *format, ...)
{
    if (g.diagFp == nullptr)
        return;
    fprintf(g.diagFp, "%s:", name);
    va_list ap;
    va_start(ap, format);
    vfprintf(g.diagFp, format, ap);
    va_end(ap);
    fflush(g.diagFp);
    if (strcmp(name, "flushToDisk") == 0)
        fsync(fileno(g.diagFp));
}

int nmInit(nmErrFunc err, nmMapFunc map, FILE *diag)
{
    if (!g.initialised) {
        g.ErrorCB = err;
        g.netMapFunc = map;
        g.diagFp = diag;
        g.myPID = static_cast<int>(getpid());
        g.nmContext = (g.myPID & 0xFFFF) << 8;
    }
    diagf("nmInit", "Entered.\n");
    if (!g.initialised) {
        g.dgramSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (g.dgramSocket < 0) {
            diagf("nmInit", "Could not open dgram socket. errno =%d.\n", errno);
            return -10;
        }
        g.initialised = true;
    }
    nm::read_ping_config();
    if (nm::get_interfaces() < 0) {
        diagf("nmInit", "CSIOCGIFCONF ioctl() failed. errno = %d.\n", errno);
        return -11;
    }
    nmAdapter last = nullptr;
    for (size_t at = 0; at + sizeof(struct ifreq) <= nm::saved_list.size(); at += sizeof(struct ifreq)) {
        const auto &entry = *reinterpret_cast<const struct ifreq *>(nm::saved_list.data() + at);
        if (entry.ifr_addr.sa_family != AF_INET)
            continue;
        char name[IFNAMSIZ + 1];
        memcpy(name, entry.ifr_name, IFNAMSIZ);
        name[IFNAMSIZ] = '\0';
        diagf("nmInit", "Found interface named %s.\n", name);
        nmAdapter made;
        if (nm::new_adapter(&made, last, entry, g.nmContext) == 0) {
            diagf("nmInit", "Could not create nmAdapter object for %s.\n", name);
            return -7;
        }
        if (made != nullptr)
            last = made;
    }
    diagf("nmInit", "Exiting OK.\n\n");
    nmPoll();
    return 0;
}

int nmReconfigure(void)
{
    diagf("nmReconfigure", "Entered. Context = %x.\n", g.nmContext);
    nm::free_all(false);
    nm::saved_list.clear();
    ++g.nmContext;
    const int rc = nmInit(g.ErrorCB, g.netMapFunc, g.diagFp);
    diagf("nmReconfigure", "Context = %x.\n", g.nmContext);
    return rc;
}

void nmClose(void)
{
    nm::free_all(true);
    nm::saved_list.clear();
    ++g.nmContext;
}

int nmPoll(void)
{
    int changed = g.initialised ? nm::get_interfaces() : -1;
    if (changed < 0) {
        diagf("nmPoll", "CSIOCGIFCONF ioctl() failed. errno = %d.\n", errno);
        changed = 0;
    }
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        if (a->supported)
            nm::minor_poll(a, g.histIndex);
    ++g.pollCount;
    g.histIndex = (g.histIndex + 1) % NM_HIST_SLOTS;
    return changed;
}

nmAdapter nmGetAdapterByPaddr(uint32_t address)
{
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        for (int i = 0; i < a->nalias; ++i)
            if (a->aliasAddress[i].sin_addr.s_addr == address)
                return a;
    return nullptr;
}

int nmAdapterGetStatus(nmAdapter a)
{
    if (a == nullptr)
        return NMSTATUS_NULL;
    if (!a->supported) {
        diagf("nmAdapterGetStatus", "Unsupported adapter Setting status to NMSTATUS_NOSTATUS.\n");
        return NMSTATUS_NOSTATUS;
    }
    if (!nm::update_pstate(a))
        return NMSTATUS_ILLEGAL;
    return a->pstate;
}

void nmChangeDiagFp(FILE *diag)
{
    diagf("nmChangeDiagFp", "Old fp: 0x%lx. Changed to 0x%lx\n", reinterpret_cast<unsigned long>(g.diagFp),
          reinterpret_cast<unsigned long>(diag));
    g.diagFp = diag;
}

nmAdapter nmGetNextAdapter(nmAdapter a) { return a == nullptr ? g.adapterList : a->next; }

nmAdapter nmGetAdapterByBaddr(uint32_t address)
{
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        if ((a->flags & IFF_BROADCAST) && a->broadcastAddress.sin_addr.s_addr == address)
            return a;
    return nullptr;
}

nmAdapter nmGetAdapterByName(const char *name) { return name != nullptr ? nm::find_by_name(name) : nullptr; }

nmAdapter nmGetAdapterByType(int type)
{
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        if (a->type == type)
            return a;
    return nullptr;
}

nmAdapter nmAdapterFind(int (*match)(nmAdapter, void *), void *data)
{
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next)
        if (match(a, data))
            return a;
    return nullptr;
}

void nmDoAllAdapters(void (*fn)(nmAdapter, void *), void *data)
{
    for (nmAdapter a = g.adapterList, next; a != nullptr; a = next) {
        next = a->next;
        fn(a, data);
    }
}

struct sockaddr_in *nmAdapterGetPaddr(nmAdapter a)
{
    return a != nullptr && nm::read_flags(a) && nm::read_addresses(a) ? &a->protocolAddress : nullptr;
}

struct sockaddr_in *nmAdapterGetBaddr(nmAdapter a)
{
    return nmAdapterGetPaddr(a) != nullptr && (a->flags & IFF_BROADCAST) ? &a->broadcastAddress : nullptr;
}

struct sockaddr_in *nmAdapterGetPeerAddr(nmAdapter a)
{
    return nmAdapterGetPaddr(a) != nullptr && (a->flags & IFF_POINTOPOINT) ? &a->destAddress : nullptr;
}

int nmAdapterGetType(nmAdapter a) { return a != nullptr ? a->type : -2; }
int nmAdapterGetNetwork(nmAdapter a) { return a != nullptr ? a->networkID : -2; }
int nmAdapterGetSupported(nmAdapter a) { return a != nullptr ? a->supported : -2; }

int nmAdapterGetName(nmAdapter a, char *out, int size)
{
    if (a == nullptr)
        return -2;
    if (out != nullptr && size > 0)
        snprintf(out, static_cast<size_t>(size), "%s", a->interfaceName);
    return 0;
}

int nmAdapterCompType(nmAdapter a, nmAdapter b)
{
    return a != nullptr && b != nullptr && a->networkID != -1 && a->networkID == b->networkID && a->type == b->type;
}

const char *nmAdapterIstateStr(int istate)
{
    switch (istate) {
    case NM_ISTATE_DOWN:
        return "Down";
    case NM_ISTATE_UP:
        return "Up";
    case NM_ISTATE_QUIET:
        return "Quiet";
    case NM_ISTATE_NEW:
        return "New";
    default:
        return "INVALID ISTATE";
    }
}

const char *nmAdapterPstateStr(int pstate)
{
    switch (pstate) {
    case NMSTATUS_DOWN:
        return "Down";
    case NMSTATUS_UP:
        return "Up";
    case NMSTATUS_UNKNOWN:
        return "Unknown";
    case NMSTATUS_NOSTATUS:
        return "None";
    default:
        return "INVALID PSTATE";
    }
}

void nmDiagDumpAdapterList(int number)
{
    if (g.diagFp == nullptr)
        return;
    if (g.adapterList == nullptr) {
        fprintf(g.diagFp, "%d:No adapter in adapterList\n", number);
        fflush(g.diagFp);
        return;
    }
    for (nmAdapter a = g.adapterList; a != nullptr; a = a->next) {
        fprintf(g.diagFp, "%d:Interface:%s Device:%s Net:%d pstate:%s istate:%s.\n", number, a->interfaceName,
                a->deviceName, a->networkID, nmAdapterPstateStr(a->pstate), nmAdapterIstateStr(a->istate));
        fprintf(g.diagFp, "  #Alias:%d", a->nalias);
        for (int i = 0; i < a->nalias; ++i)
            fprintf(g.diagFp, " 0x%08X", ntohl(a->aliasAddress[i].sin_addr.s_addr));
        fputc('\n', g.diagFp);
    }
    fflush(g.diagFp);
}

} // extern "C"
