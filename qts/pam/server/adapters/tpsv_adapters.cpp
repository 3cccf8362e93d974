// Local adapter discovery: the interface list is read once per call into all_adapters
// and every configured local adapter is matched by address, so an alias that carries
// the configured address gives the adapter the alias's name. The requests go over a
// datagram socket of this file's own; the heartbeat socket is not needed for them.
#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_print.h>
#include <tpsv_rsock.h>
#include <tpsv_state.h>

#include <ia64compat.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

adapter_info all_adapters[MAX_ADAPTER_ALIASES];
char hardware_address[24] = "";

namespace {

constexpr int kListBuffer = 65536;

uint32_t sin_address(const sockaddr &a)
{
    sockaddr_in in;
    memcpy(&in, &a, sizeof in);
    return in.sin_addr.s_addr;
}

// One interface request by name; false (reported, errno kept) when it fails.
bool interface_request(int fd, unsigned long request, const char *request_name, const char *name, ifreq &r)
{
    memset(&r, 0, sizeof r);
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
    if (ioctl(fd, request, &r) == 0)
        return true;
    print_error("get_adapter_information", 63, progname, static_cast<long>(CurAdap), request_name, "");
    return false;
}

// The non-IP networks that get an entry of their own: their adapter is enabled or has
// an address by now.
std::vector<int> non_ip_offsets()
{
    std::vector<int> v;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        server_state &s = am_group[o];
        if (s.in_use && s.nonIpFlag == 1 && !(adapter_enabled[o] == 0 && s.myself.address == UNKNOWN_IP_ADDR))
            v.push_back(o);
    }
    return v;
}

} // namespace

int tpsv_query_socket()
{
    const int rsock = tpsv_udp_socket();
    if (rsock >= 0)
        return rsock;
    static int fd = -1;
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

int IfrLen()
{
    return static_cast<int>(sizeof(ifreq));
}

ifreq *NextIfr(ifconf &list, ifreq *current)
{
    char *base = list.ifc_buf;
    const size_t end = list.ifc_len > 0 ? static_cast<size_t>(list.ifc_len) : 0;
    size_t at = current == nullptr ? 0 : static_cast<size_t>(reinterpret_cast<char *>(current) - base) + IfrLen();
    for (; at + sizeof(ifreq) <= end; at += IfrLen()) {
        ifreq *r = reinterpret_cast<ifreq *>(base + at);
        if (r->ifr_addr.sa_family == AF_INET)
            return r;
    }
    return nullptr;
}

ifreq *FirstIfr(ifconf &list)
{
    return NextIfr(list, nullptr);
}

unsigned mask_to_maskbits(uint32_t mask)
{
    const uint32_t m = ntohl(mask);
    unsigned bits = 0;
    for (unsigned k = 1; k <= 31; ++k) {
        if ((m & ((1u << k) - 1)) != 0)
            break;
        bits = k;
    }
    return bits;
}

void get_adapter_information()
{
    for (adapter_info &a : all_adapters) {
        a.name[0] = '\0';
        a.broadcast_capable = Hb_False;
        a.alias_address = a.adapter_address = a.subnet_mask = 0;
    }

    const int fd = tpsv_query_socket();
    std::vector<char> buffer(kListBuffer);
    ifconf list;
    list.ifc_len = kListBuffer;
    list.ifc_buf = buffer.data();
    if (fd < 0 || ia64compat_SIOCGIFCONF(fd, SIOCGIFCONF, &list) < 0) {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_IOCTL_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("get_adapter_information", 63, progname, static_cast<long>(CurAdap), "SIOCGIFCONF", eid);
        exit(5);
    }

    // The non-IP networks' entries come last and always fit.
    const std::vector<int> pseudo = non_ip_offsets();
    const int room = MAX_ADAPTER_ALIASES - static_cast<int>(pseudo.size());
    int n = 0;
    for (ifreq *r = FirstIfr(list); r != nullptr && n < room; r = NextIfr(list, r), ++n) {
        adapter_info &a = all_adapters[n];
        char name[IFNAMSIZ];
        memcpy(name, r->ifr_name, IFNAMSIZ);
        name[IFNAMSIZ - 1] = '\0';
        memcpy(a.name, name, sizeof a.name);
        a.alias_address = sin_address(r->ifr_addr);
        ifreq q;
        if (interface_request(fd, SIOCGIFFLAGS, "SIOCGIFFLAGS", name, q)) {
            a.flags = static_cast<uint16_t>(q.ifr_flags);
            a.broadcast_capable = (q.ifr_flags & IFF_BROADCAST) ? Hb_True : Hb_False;
        }
        if (interface_request(fd, SIOCGIFADDR, "SIOCGIFADDR", name, q))
            a.adapter_address = sin_address(q.ifr_addr);
        if (interface_request(fd, SIOCGIFNETMASK, "SIOCGIFNETMASK", name, q))
            a.subnet_mask = sin_address(q.ifr_netmask);
        if (interface_request(fd, SIOCGIFMTU, "SIOCGIFMTU", name, q))
            a.mtu_size = static_cast<uint32_t>(q.ifr_mtu);
    }
    for (int o : pseudo) {
        const server_state &s = am_group[o];
        adapter_info &a = all_adapters[n++];
        snprintf(a.name, sizeof a.name, "%s", s.myself.type);
        a.alias_address = a.adapter_address = s.myself.address;
        a.subnet_mask = htonl(0xFFFF0000u);
        a.mtu_size = 5000;
        a.flags = IFF_UP | IFF_RUNNING;
        a.broadcast_capable = Hb_False;
    }

    print_imsg(591, progname, static_cast<long>(CurAdap));
    for (int i = 0; i < n; ++i) {
        const adapter_info &a = all_adapters[i];
        char alias[16], address[16], mask[16];
        inet_ntop(AF_INET, &a.alias_address, alias, sizeof alias);
        inet_ntop(AF_INET, &a.adapter_address, address, sizeof address);
        inet_ntop(AF_INET, &a.subnet_mask, mask, sizeof mask);
        print_imsg(592, progname, static_cast<long>(CurAdap), a.name, a.broadcast_capable ? "BROADCAST" : "NO BROADCAST",
                   alias, address, mask);
    }
}

// An address added with a label is listed under the label, but it is on the device the
// machines list names: service addresses are added, and moved, that way.
bool is_on_interface(const char *entry, const char *name)
{
    const size_t n = strlen(name);
    return strncmp(entry, name, n) == 0 && (entry[n] == '\0' || (entry[n] == ':' && strchr(name, ':') == nullptr));
}

adapters_listener &tpsv_adapters_listener()
{
    static adapters_listener l;
    return l;
}

namespace {

const adapter_info *interface_of(uint32_t address)
{
    for (const adapter_info &a : all_adapters) {
        if (a.name[0] == '\0')
            break;
        if (a.alias_address == address)
            return &a;
    }
    return nullptr;
}

// Steps 2.1 to 2.3 of one offset; true when it is to be tried once more (the adapter
// moved to its service address).
bool match_offset(int offset, bool first_try)
{
    server_state &s = am_group[offset];
    if (const adapter_info *a = interface_of(s.myself.address)) {
        snprintf(s.myself.type, sizeof s.myself.type, "%s", a->name);
        const uint16_t index = mon_adapters_index_by_address(s.myself.address);
        TPSV_ASSERT(index != 65535);
        char *type = mon_adapters_type(index);
        if (type != nullptr && strcmp(type, "---") == 0) {
            const size_t n = strnlen(a->name, 7);
            memcpy(type, a->name, n);
            type[n] = '\0';
        }
        s.subnet_mask = a->subnet_mask;
        s.broadcast_mask = ~a->subnet_mask;
        s.maskbits = mask_to_maskbits(a->subnet_mask);
        if ((a->flags & IFF_UP) == 0) {
            s.is_adapter_down = Hb_True;
            s.is_adapter_quiesced = Hb_False;
        } else {
            s.is_adapter_down = Hb_False;
            s.is_adapter_quiesced =
                ((a->flags & IFF_RUNNING) == 0 && strncmp(a->name, "dpn", 3) == 0) ? Hb_True : Hb_False;
        }
        s.adapter_not_configured = Hb_False;
        char address[16], mask[16];
        inet_ntop(AF_INET, &s.myself.address, address, sizeof address);
        inet_ntop(AF_INET, &s.subnet_mask, mask, sizeof mask);
        print_imsg(627, progname, static_cast<long>(offset), address, mask, static_cast<long>(s.maskbits));
        return false;
    }
    if (first_try && is_executing_refresh && is_migration_refresh) {
        uint32_t service = 0;
        int (*boot_to_service)(int, unsigned long) = tpsv_adapters_listener().bootToService;
        if (is_service_addr_configured_in_adapter(offset, &service) && boot_to_service != nullptr &&
            boot_to_service(offset, service) == 1)
            return true;
    }
    if (GSid_array_is_empty(s.my_group))
        adapter_enabled[offset] = 0;
    else if (void (*disable)(short) = tpsv_adapters_listener().disableAdapter)
        disable(static_cast<short>(offset));
    s.adapter_not_configured = Hb_True;
    print_imsg(619, progname, static_cast<long>(offset), static_cast<long>(offset));
    return false;
}

} // namespace

void set_adapter_information_one_offset(int offset)
{
    if (!adapter_control[offset])
        return;
    const int saved = CurAdap;
    CurAdap = offset;
    if (match_offset(offset, true))
        match_offset(offset, false);
    CurAdap = saved;
}

void set_adapter_information()
{
    // Each offset is tried at most twice, the second time only after its adapter moved
    // to its service address.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        set_adapter_information_one_offset(o);
}

int is_service_addr_configured_in_adapter(int offset, uint32_t *service_address)
{
    server_state &s = am_group[offset];
    char boot[16];
    inet_ntop(AF_INET, &s.myself.defined, boot, sizeof boot);
    const auto not_found = [&] {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MIGRATE_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("is_service_addr_configured_in_adapter", 230, progname, static_cast<long>(offset), boot, eid);
        return 0;
    };
    const GSid_array &services = new_service_list[offset];
    if (GSid_array_is_empty(services))
        return not_found();
    // A service address is added with a label (eth0:1) on the adapter's device.
    char device[sizeof s.myself.type + 1] = {};
    memcpy(device, s.myself.type, sizeof s.myself.type);
    device[strcspn(device, ":")] = '\0';
    uint32_t found = 0;
    bool match = false;
    for (const adapter_info &a : all_adapters) {
        if (a.name[0] == '\0')
            break;
        for (int i = 0; i <= services.last_id && !match; ++i) {
            const uint32_t svc = services.id[i].address;
            if (a.alias_address == svc && is_on_interface(a.name, device) &&
                (svc & s.subnet_mask) == (s.myself.defined & s.subnet_mask)) {
                found = svc;
                match = true;
            }
        }
        if (match)
            break;
    }
    if (!match)
        return not_found();
    char service[16];
    inet_ntop(AF_INET, &found, service, sizeof service);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (o == offset || !am_group[o].in_use || am_group[o].myself.address != found)
            continue;
        char other_boot[16];
        inet_ntop(AF_INET, &am_group[o].myself.defined, other_boot, sizeof other_boot);
        print_error("is_service_addr_configured_in_adapter", 227, progname, static_cast<long>(offset), boot, service,
                    static_cast<long>(o), other_boot);
        return 0;
    }
    *service_address = found;
    print_imsg(758, progname, static_cast<long>(offset), boot, service);
    return 1;
}

namespace {

// One address resolution request, on the named device when one is given.
bool arp_request(uint32_t address, const char *device, unsigned char out[6])
{
    arpreq r;
    memset(&r, 0, sizeof r);
    sockaddr_in pa;
    memset(&pa, 0, sizeof pa);
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = address;
    memcpy(&r.arp_pa, &pa, sizeof pa);
    if (device != nullptr)
        snprintf(r.arp_dev, sizeof r.arp_dev, "%s", device);
    const int fd = tpsv_query_socket();
    if (fd < 0 || ioctl(fd, SIOCGARP, &r) != 0 || (r.arp_flags & ATF_COM) == 0)
        return false;
    memcpy(out, r.arp_ha.sa_data, 6);
    return true;
}

} // namespace

char *get_hardware_address(GSid_t *id)
{
    unsigned char h[6];
    bool found = arp_request(id->address, nullptr, h);
    for (const adapter_info &a : all_adapters) {
        if (found || a.name[0] == '\0')
            break;
        if (a.subnet_mask == 0 || (a.alias_address & a.subnet_mask) != (id->address & a.subnet_mask))
            continue;
        // An alias ("eth0:1") names no device of its own.
        char device[sizeof a.name];
        memcpy(device, a.name, sizeof device);
        device[strcspn(device, ":")] = '\0';
        found = arp_request(id->address, device, h);
    }
    if (found)
        snprintf(hardware_address, sizeof hardware_address, "[%x:%x:%x:%x:%x:%x]", h[0], h[1], h[2], h[3], h[4], h[5]);
    else
        snprintf(hardware_address, sizeof hardware_address, "[arp entry not found]");
    return hardware_address;
}

void print_group_and_HW_address(const GSid_array &group)
{
    for (int i = 0; i <= group.last_id && i < TPSV_MAX_GROUP; ++i) {
        GSid_t id = group.id[i];
        print_imsg(810, static_cast<long>(i), print_GSid(id), static_cast<const char *>(get_hardware_address(&id)));
    }
}
