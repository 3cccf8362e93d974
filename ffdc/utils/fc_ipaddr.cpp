// The node address of failure identifiers: the IPv4 addresses of the interfaces, as
// the kernel lists them, and the 24-character address field made from one of them.
// Address bytes are taken four at a time as a 32-bit number whose least significant
// byte is the first byte of the address, written as base-64 digits.
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "fc_utils_int.h"

namespace {

// Size of the list offered to the kernel, which fills in no more records than fit.
constexpr int kInterfaceEntries = 64;
// Six base-64 digits carry 36 bits, enough for a 32-bit group; five would carry only 30.
constexpr int kGroupLen = 6;
static_assert(4 * kGroupLen == FC_ADDR_FIELD_LEN, "four groups fill the field");

// Built with shifts, so the value does not depend on the host's byte order. The bytes 10, 0, 0, 1
// give 10 + 1 * 16777216 = 16777226.
uint32_t group_value(const unsigned char *b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The inverse of group_value: 16777226 gives back 10, 0, 0, 1.
void group_bytes(uint32_t v, unsigned char *b)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

// With findfirst equal to 1, addr receives a single address and needs FC_IPADDR_SLOT bytes. With
// any other value it is an array of FC_IPADDR_SLOTS such slots, filled from the front. Slots
// beyond the count are not written, so a caller that passes the list to fc_test_ipaddr must clear
// it beforehand.
extern "C" ZT_EXPORT int fc_obtain_ipaddrs(int debug_active, const char *debug_file,
                                           char *addr, int findfirst, int *num_found)
{
    static const char me[] = "fc_obtain_ipaddrs";
    if (addr == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    int sock;
    do {
        // The socket carries no traffic; it only gives the interface ioctls a descriptor to work
        // on.
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } while (sock < 0 && errno == EINTR);
    if (sock < 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);

    // Entries are whole struct ifreq records of this host's size, walked as such.
    std::vector<struct ifreq> entries(kInterfaceEntries);
    struct ifconf ifc;
    ifc.ifc_len = static_cast<int>(entries.size() * sizeof(struct ifreq));
    ifc.ifc_req = entries.data();
    int r;
    do {
        r = ioctl(sock, SIOCGIFCONF, &ifc);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        close(sock);
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    }
    // The kernel replaces ifc_len by the number of bytes it filled, which gives the number of
    // valid records.
    const size_t listed = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);

    // Keeps the first loopback address that is up, used only when the loop finds no other address.
    char loopback[FC_IPADDR_SLOT] = "";
    bool have_loopback = false;
    bool answered = false;
    int count = 0;
    if (findfirst == 1)
        addr[0] = '\0';
    for (size_t i = 0; i < listed && !answered; ++i) {
        struct ifreq req = entries[i];
        if (req.ifr_addr.sa_family != AF_INET)
            continue;
        // The flags request needs its own copy: flags and address share a union in struct ifreq,
        // so the answer would overwrite the address read below.
        struct ifreq flags = req;
        do {
            r = ioctl(sock, SIOCGIFFLAGS, &flags);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            // An interface giving this error is passed over; other errors end the whole call,
            // after the socket is closed.
            if (errno == EADDRNOTAVAIL)
                continue;
            close(sock);
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
        }
        struct sockaddr_in sin;
        // Copied instead of cast, because the record is declared as a generic sockaddr and reading
        // it through another type would break the aliasing rules.
        memcpy(&sin, &req.ifr_addr, sizeof sin);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) == nullptr)
            continue;
        const bool up_loopback = (flags.ifr_flags & IFF_UP) && (flags.ifr_flags & IFF_LOOPBACK);
        if (findfirst == 1) {
            if (up_loopback) {
                if (!have_loopback)
                    snprintf(loopback, sizeof loopback, "%s", text);
                have_loopback = true;
                continue;
            }
            snprintf(addr, FC_IPADDR_SLOT, "%s", text);
            // Ends the loop through its condition, so the first suitable address in the kernel's
            // order wins.
            answered = true;
        } else if (count < FC_IPADDR_SLOTS) {
            snprintf(addr + static_cast<size_t>(count) * FC_IPADDR_SLOT, FC_IPADDR_SLOT, "%s",
                     text);
            ++count;
        }
    }
    close(sock);
    if (findfirst == 1) {
        if (!answered)
            snprintf(addr, FC_IPADDR_SLOT, "%s", loopback);
        // This mode reports a count of 1 whether the address came from the loop or from the
        // loopback fallback.
        count = 1;
        fc_trace(debug_active, debug_file, me, "First address: %s\n", addr);
    } else {
        fc_trace(debug_active, debug_file, me, "Listed %d addresses\n", count);
    }
    if (num_found != nullptr)
        *num_found = count;
    return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
}

int fc_is_addr_ipv6_type(int, const char *, const char *addr)
{
    if (addr == nullptr || addr[0] == '\0')
        return 1;
    int dots = 0;
    for (const char *p = addr; *p != '\0'; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p < '0' || *p > '9')
            return 1;
    }
    return dots == 3 ? 0 : 1;
}

// Reads 4 bytes for IPv4 and 16 for IPv6. An IPv4 address fills only the first 6 characters, and
// the other 18 keep the dots set here, so the field has the same length for both.
void fc_encode_ipaddr(const unsigned char *bytes, int ipv6, char out[FC_ADDR_FIELD_LEN + 1])
{
    memset(out, '.', FC_ADDR_FIELD_LEN);
    out[FC_ADDR_FIELD_LEN] = '\0';
    const int groups = ipv6 ? 4 : 1;
    for (int g = 0; g < groups; ++g)
        fc_b64_field(group_value(bytes + 4 * g), out + kGroupLen * g, kGroupLen);
}

// ip_addr must hold FC_ADDR_FIELD_LEN + 1 bytes, while ipv6_flag is a single character without a
// terminator: '/' for IPv6 and '.' for IPv4. fc_conv_ipaddr needs both to get the address back.
extern "C" ZT_EXPORT int fc_get_ipaddr(int debug_active, const char *debug_file,
                                       char *ip_addr, char *ipv6_flag)
{
    static const char me[] = "fc_get_ipaddr";
    if (ip_addr == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (ipv6_flag == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    char text[FC_IPADDR_SLOT];
    if (fc_obtain_ipaddrs(debug_active, debug_file, text, 1, nullptr) != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    const int v6 = fc_is_addr_ipv6_type(debug_active, debug_file, text);
    // Large enough for either family; inet_pton writes 4 bytes for IPv4 and 16 for IPv6.
    unsigned char bytes[16] = {};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, text, bytes) != 1)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    fc_encode_ipaddr(bytes, v6, ip_addr);
    *ipv6_flag = v6 ? '/' : '.';
    fc_trace(debug_active, debug_file, me, "Address %s gives %s%c\n", text, ip_addr, *ipv6_flag);
    return FFDC_SUCCESS;
}

// Undoes fc_encode_ipaddr. ip_addr must have room for 4 bytes when the flag is '.' and for 16 when
// it is '/'. It is not written unless all parameters pass their tests.
extern "C" ZT_EXPORT int fc_conv_ipaddr(int debug_active, const char *debug_file,
                                        const char *ip64_rep, char ipv6_flag,
                                        unsigned char *ip_addr)
{
    static const char me[] = "fc_conv_ipaddr";
    // The length is tested before the digits so that a short string is not read past its end. The
    // field need not be terminated, so it may point into a longer identifier.
    if (ip64_rep == nullptr || ip64_rep[0] == '\0' ||
        strnlen(ip64_rep, FC_ADDR_FIELD_LEN) < FC_ADDR_FIELD_LEN ||
        !fc_b64_valid(ip64_rep, FC_ADDR_FIELD_LEN))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (ipv6_flag != '.' && ipv6_flag != '/')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (ip_addr == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    if (ipv6_flag == '.') {
        // The whole field is one number; its low 32 bits lie in the first 6 digits.
        group_bytes(static_cast<uint32_t>(fc_b64_value(ip64_rep, kGroupLen)), ip_addr);
    } else {
        // Six digits become four bytes in each round: for g = 2, digits 12 to 17 give bytes 8 to
        // 11.
        for (int g = 0; g < 4; ++g)
            group_bytes(static_cast<uint32_t>(fc_b64_value(ip64_rep + kGroupLen * g, kGroupLen)),
                        ip_addr + 4 * g);
    }
    return FFDC_SUCCESS;
}

// Looks for an address in a list laid out as fc_obtain_ipaddrs fills it. The comparison is of
// text, so two spellings of one address do not match. FFDC_FAILURE means that the address is not
// listed.
extern "C" ZT_EXPORT int fc_test_ipaddr(int debug_active, const char *debug_file,
                                        const char *ip_addr, const char *ip_list)
{
    static const char me[] = "fc_test_ipaddr";
    if (ip_addr == nullptr || ip_addr[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (ip_list == nullptr || ip_list[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    // The list ends at the first empty slot or after FC_IPADDR_SLOTS entries, so a completely full
    // list needs no end mark.
    for (int i = 0; i < FC_IPADDR_SLOTS; ++i) {
        const char *slot = ip_list + static_cast<size_t>(i) * FC_IPADDR_SLOT;
        if (slot[0] == '\0')
            break;
        if (strncmp(ip_addr, slot, FC_IPADDR_SLOT) == 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
    }
    return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
}
