// Failure identifiers: 42 characters of base-64 digits in five fixed fields (header,
// entry, time, node address, address type), made from the clock, FFDCADDR and the
// record's location, and decoded back into them. Numbers are written least
// significant digit first and padded on the right with "." (digit 0), so every field
// reads back to its number whatever its width.
//
//  0      1        7           17                         41
//  | hdr  | entry  | time      | address (24)             | type
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <arpa/inet.h>

#include "fc_utils_int.h"

namespace {

const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(kAlphabet) == 65, "64 digits");

constexpr int kHdrPos = 0, kEntryPos = 1, kTimePos = 7, kAddrPos = 17, kTypePos = 41;
constexpr int kEntryLen = 6, kTimeLen = 10, kSecLen = 6, kUsecLen = 4;
static_assert(kTypePos - kAddrPos == FC_ADDR_FIELD_LEN, "address field width");
static_assert(kTypePos + 1 == FC_EID_LEN, "identifier width");

constexpr int kVersion2Bits = 8;
constexpr int kMaxFacility = 184; // LOG_LOCAL7
constexpr int kFacilityCodes = 24;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v & 0xffffffffu); }

} // namespace

int fc_b64_digit(char c)
{
    if (c == '.')
        return 0;
    if (c == '/')
        return 1;
    if (c >= '0' && c <= '9')
        return c - '0' + 2;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 12;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 38;
    return -1;
}

bool fc_b64_valid(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (fc_b64_digit(s[i]) < 0)
            return false;
    return true;
}

uint64_t fc_b64_value(const char *s, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = (v << 6) | static_cast<uint64_t>(fc_b64_digit(s[i]));
    return v;
}

void fc_b64_field(uint64_t value, char *out, int width)
{
    for (int i = 0; i < width; ++i) {
        out[i] = kAlphabet[value & 63];
        value >>= 6;
    }
}

extern "C" ZT_EXPORT int fc_l64a_r(int debug_active, const char *debug_file,
                                   zt_uint64_t convert, char *buffer, int length)
{
    static const char me[] = "fc_l64a_r";
    if (buffer == nullptr || length < 1) {
        fc_trace(debug_active, debug_file, me, "No room for the digits\n");
        errno = EINVAL;
        return -1;
    }
    int i = 0;
    while (convert != 0 && i < 6) {
        if (i + 1 >= length) {
            buffer[0] = '\0';
            fc_trace(debug_active, debug_file, me, "Buffer of %d bytes too small\n", length);
            errno = EINVAL;
            return -1;
        }
        buffer[i++] = kAlphabet[convert & 63];
        convert >>= 6;
    }
    buffer[i] = '\0';
    return 0;
}

extern "C" ZT_EXPORT zt_uint64_t fc_a64l(int, const char *, const char *convert)
{
    if (convert == nullptr)
        return 0;
    uint64_t v = 0;
    for (int i = 0; convert[i] != '\0'; ++i) {
        int d = fc_b64_digit(convert[i]);
        if (d < 0)
            break;
        // Digits past the 64 bits of the result carry nothing that fits.
        if (6 * i < 64)
            v |= static_cast<uint64_t>(d) << (6 * i);
    }
    return v;
}

extern "C" ZT_EXPORT void fc_selector_substr(int, const char *, const char *fid,
                                             char *selector)
{
    if (fid == nullptr || selector == nullptr)
        return;
    memcpy(selector, fid + kEntryPos, kEntryLen);
}

int fc_get_base_64_hdr(int debug_active, const char *debug_file, int version_id,
                       int location_mask, char *hdr64rep)
{
    static const char me[] = "fc_get_base_64_hdr";
    if (version_id != FC_EID_VERSION_1 && version_id != FC_EID_VERSION_2)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (location_mask < FC_EID_LOC_TEMPLATE || location_mask > FC_EID_LOC_SELECTOR)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (hdr64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    int value = (version_id == FC_EID_VERSION_2 ? kVersion2Bits : 0) | location_mask;
    hdr64rep[0] = kAlphabet[value];
    hdr64rep[1] = '\0';
    return FFDC_SUCCESS;
}

int fc_conv_base_64_hdr(int debug_active, const char *debug_file, const char *hdr64rep,
                        int *version_id, int *location_mask)
{
    static const char me[] = "fc_conv_base_64_hdr";
    if (hdr64rep == nullptr || hdr64rep[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (version_id == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (location_mask == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    int value = fc_b64_digit(hdr64rep[0]);
    if (value < 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_UNSUPPORTED);
    int bits = value & 0x38;
    if (bits != 0 && bits != kVersion2Bits)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_UNSUPPORTED);
    int loc = value & 7;
    if (loc > FC_EID_LOC_SELECTOR)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_UNSUPPORTED);
    *version_id = bits == kVersion2Bits ? FC_EID_VERSION_2 : FC_EID_VERSION_1;
    *location_mask = loc;
    return FFDC_SUCCESS;
}

int fc_get_base_64_time(int debug_active, const char *debug_file, char *tod64rep,
                        time_t *seconds)
{
    static const char me[] = "fc_get_base_64_time";
    if (tod64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (seconds == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0 || tv.tv_sec < 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    fc_b64_field(static_cast<uint64_t>(tv.tv_sec), tod64rep, kSecLen);
    fc_b64_field(static_cast<uint64_t>(tv.tv_usec), tod64rep + kSecLen, kUsecLen);
    tod64rep[kTimeLen] = '\0';
    *seconds = tv.tv_sec;
    return FFDC_SUCCESS;
}

int fc_conv_base_64_time(int debug_active, const char *debug_file, const char *tod64rep,
                         struct timeval *tbuf)
{
    static const char me[] = "fc_conv_base_64_time";
    if (tod64rep == nullptr || tod64rep[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (tbuf == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    tbuf->tv_sec = 0;
    tbuf->tv_usec = 0;
    if (strnlen(tod64rep, kTimeLen) < kTimeLen || !fc_b64_valid(tod64rep, kTimeLen))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_FID);
    uint64_t sec = fc_b64_value(tod64rep, kSecLen);
    uint64_t usec = fc_b64_value(tod64rep + kSecLen, kUsecLen);
    if (sec == 0 || usec >= 1000000)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_FID);
    tbuf->tv_sec = static_cast<time_t>(sec);
    tbuf->tv_usec = static_cast<suseconds_t>(usec);
    return FFDC_SUCCESS;
}

int fc_get_base_64_inode(int debug_active, const char *debug_file, const char *filename,
                         char *inode64rep)
{
    static const char me[] = "fc_get_base_64_inode";
    if (filename == nullptr || filename[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (inode64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    struct stat st;
    if (stat(filename, &st) != 0) {
        int rc = errno == ENOENT    ? FFDC_FILE_MISSING
                 : errno == EACCES  ? FFDC_FILE_ACCESS
                 : errno == ENOTDIR ? FFDC_DIR_MISSING
                                    : FFDC_FAILURE;
        return fc_trace_ret(debug_active, debug_file, me, rc);
    }
    // The field keeps 32 bits of the i-node; readers compare the same 32 bits and
    // confirm a match by the identifier recorded in the file.
    fc_b64_field(low32(st.st_ino), inode64rep, kEntryLen);
    inode64rep[kEntryLen] = '\0';
    return FFDC_SUCCESS;
}

int fc_conv_base_64_inode(int debug_active, const char *debug_file, const char *directory,
                          const char *inode64rep, char *filename_list, int filelist_limit)
{
    static const char me[] = "fc_conv_base_64_inode";
    if (directory == nullptr || directory[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (inode64rep == nullptr || inode64rep[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (filename_list == nullptr || filelist_limit < 1)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    if (strnlen(inode64rep, kEntryLen) < kEntryLen || !fc_b64_valid(inode64rep, kEntryLen))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    uint32_t wanted = low32(fc_b64_value(inode64rep, kEntryLen));
    memset(filename_list, 0, static_cast<size_t>(filelist_limit) * FC_NAME_SLOT);

    DIR *d = opendir(directory);
    if (d == nullptr) {
        int rc = (errno == ENOENT || errno == ENOTDIR) ? FFDC_DIR_MISSING
                 : errno == EACCES                     ? FFDC_DIR_ACCESS
                                                       : FFDC_FAILURE;
        return fc_trace_ret(debug_active, debug_file, me, rc);
    }
    int found = 0;
    while (found < filelist_limit) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (low32(e->d_ino) != wanted)
            continue;
        char *slot = filename_list + static_cast<size_t>(found) * FC_NAME_SLOT;
        snprintf(slot, FC_NAME_SLOT, "%s", e->d_name);
        fc_trace(debug_active, debug_file, me, "Found %s\n", slot);
        ++found;
    }
    closedir(d);
    return fc_trace_ret(debug_active, debug_file, me,
                        found > 0 ? FFDC_SUCCESS : FFDC_FILE_MISSING);
}

int fc_get_base_64_templ(int debug_active, const char *debug_file, uint32_t template_id,
                         char *templ64rep)
{
    if (templ64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, "fc_get_base_64_templ", FFDC_INV_PARAM4);
    fc_b64_field(template_id, templ64rep, kEntryLen);
    templ64rep[kEntryLen] = '\0';
    return FFDC_SUCCESS;
}

int fc_conv_base_64_templ(int debug_active, const char *debug_file, const char *templ64rep,
                          uint32_t *template_id)
{
    static const char me[] = "fc_conv_base_64_templ";
    if (templ64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (template_id == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (strnlen(templ64rep, kEntryLen) < kEntryLen || !fc_b64_valid(templ64rep, kEntryLen))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_FID);
    uint64_t v = fc_b64_value(templ64rep, kEntryLen);
    if (v == 0 || v > 0xffffffffu)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    *template_id = static_cast<uint32_t>(v);
    return FFDC_SUCCESS;
}

int fc_get_base_64_selector(int debug_active, const char *debug_file, int facility,
                            int priority, char *sel64rep)
{
    static const char me[] = "fc_get_base_64_selector";
    if (facility < 0 || facility > kMaxFacility)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (priority < 0 || priority > 7)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (sel64rep == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    sel64rep[0] = kAlphabet[(facility >> 3) + 1];
    sel64rep[1] = kAlphabet[priority + 1];
    memcpy(sel64rep + 2, "....", 4);
    sel64rep[kEntryLen] = '\0';
    return FFDC_SUCCESS;
}

int fc_conv_base_64_selector(int debug_active, const char *debug_file, const char *sel64rep,
                             int *facility, int *priority)
{
    static const char me[] = "fc_conv_base_64_selector";
    if (sel64rep == nullptr || sel64rep[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (facility == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (priority == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    if (strnlen(sel64rep, kEntryLen) < kEntryLen || memcmp(sel64rep + 2, "....", 4) != 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    int fac = fc_b64_digit(sel64rep[0]) - 1;
    int pri = fc_b64_digit(sel64rep[1]) - 1;
    if (fac < 0 || fac >= kFacilityCodes || pri < 0 || pri > 7)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    *facility = fac << 3;
    *priority = pri;
    return FFDC_SUCCESS;
}

namespace {

// The shared generator: version 1 knows stack and template locations, version 2 also
// the system-log selector; a later applicable location replaces an earlier one.
int generate(int debug_active, const char *debug_file, const char *me, int version,
             const char *stack_file, uint32_t templ, int facility, int priority,
             time_t *timestamp, char *ffdcid)
{
    fc_trace(debug_active, debug_file, me,
             "Called with these params:\n stack_file: %s\n template: %u\n"
             " facility: %d\n priority: %d\n",
             stack_file ? stack_file : "NULL", templ, facility, priority);
    const bool want_selector = version == FC_EID_VERSION_2 && facility >= 0 &&
                               facility <= kMaxFacility;
    if (stack_file != nullptr && (templ != 0 || want_selector))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAMCOMBO);
    if (ffdcid == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);

    char tod[kTimeLen + 1];
    time_t secs = 0;
    if (fc_get_base_64_time(debug_active, debug_file, tod, &secs) != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);

    const char *addr = getenv("FFDCADDR");
    if (addr == nullptr || strlen(addr) != FC_ADDR_ENV_LEN)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);

    // Each step sets header and entry together; a failing encoder is FFDC_FAILURE,
    // except an empty stack file name, which the caller is told about as such.
    char hdr[2] = "";
    char entry[kEntryLen + 1] = "";
    auto set_stack = [&]() {
        if (fc_get_base_64_hdr(debug_active, debug_file, version, FC_EID_LOC_STACK, hdr) != 0)
            return FFDC_FAILURE;
        int r = fc_get_base_64_inode(debug_active, debug_file, stack_file, entry);
        return (r == FFDC_SUCCESS || r == FFDC_INV_PARAM3) ? r : FFDC_FAILURE;
    };
    auto set_template = [&]() {
        if (fc_get_base_64_hdr(debug_active, debug_file, version, FC_EID_LOC_TEMPLATE, hdr) != 0 ||
            fc_get_base_64_templ(debug_active, debug_file, templ, entry) != 0)
            return FFDC_FAILURE;
        return FFDC_SUCCESS;
    };
    auto set_selector = [&]() {
        if (fc_get_base_64_hdr(debug_active, debug_file, version, FC_EID_LOC_SELECTOR, hdr) != 0 ||
            fc_get_base_64_selector(debug_active, debug_file, facility, priority, entry) != 0)
            return FFDC_FAILURE;
        return FFDC_SUCCESS;
    };
    int rc = FFDC_SUCCESS;
    if (version == FC_EID_VERSION_1) {
        rc = stack_file != nullptr ? set_stack() : set_template();
    } else {
        if (stack_file != nullptr)
            rc = set_stack();
        if (rc == FFDC_SUCCESS && templ != 0)
            rc = set_template();
        if (rc == FFDC_SUCCESS && want_selector)
            rc = set_selector();
    }
    if (rc != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, rc);

    memset(ffdcid, 0, FC_EID_LEN + 1);
    snprintf(ffdcid, FC_EID_LEN + 1, "%1s%6s%10s%25s", hdr, entry, tod, addr);
    if (timestamp != nullptr)
        *timestamp = secs;
    fc_trace(debug_active, debug_file, me, "Made identifier %s\n", ffdcid);
    return FFDC_SUCCESS;
}

// The shared decoder; stack_limit is 1 for the version-1 decoder.
int decode(int debug_active, const char *debug_file, const char *me, int max_version,
           const char *ffdcid, int *local_fid, int *version_id, int *location_mask,
           char *stack_list, int stack_limit, uint32_t *templ, int *facility, int *priority,
           struct timeval *timestamp, unsigned char *ip_addr, int *ipv6_flag)
{
    fc_trace(debug_active, debug_file, me, "Called with these params:\n ffdcid: %s\n",
             ffdcid ? ffdcid : "NULL");
    if (ffdcid == nullptr || ffdcid[0] == '\0' || strnlen(ffdcid, FC_EID_LEN + 1) != FC_EID_LEN)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM2);
    if (version_id == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (location_mask == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (stack_list == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    if (templ == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM6);
    if (timestamp == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM7);
    if (ip_addr == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM8);
    if (ipv6_flag == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM9);
    if (max_version == FC_EID_VERSION_2 && (facility == nullptr || priority == nullptr))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAMCOMBO);

    char hdr[2] = {ffdcid[kHdrPos], '\0'};
    char entry[kEntryLen + 1];
    char tod[kTimeLen + 1];
    char addr[FC_ADDR_FIELD_LEN + 1];
    memcpy(entry, ffdcid + kEntryPos, kEntryLen);
    entry[kEntryLen] = '\0';
    memcpy(tod, ffdcid + kTimePos, kTimeLen);
    tod[kTimeLen] = '\0';
    memcpy(addr, ffdcid + kAddrPos, FC_ADDR_FIELD_LEN);
    addr[FC_ADDR_FIELD_LEN] = '\0';
    const char type = ffdcid[kTypePos];

    int version = 0, loc = 0;
    int rc = fc_conv_base_64_hdr(debug_active, debug_file, hdr, &version, &loc);
    if (rc != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, rc);
    if (version > max_version)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_UNSUPPORTED);
    *version_id = version;
    *location_mask = loc;

    rc = fc_conv_base_64_time(debug_active, debug_file, tod, timestamp);
    if (rc != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, rc);
    unsigned char bytes[16] = {};
    rc = fc_conv_ipaddr(debug_active, debug_file, addr, type, bytes);
    if (rc != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, rc);
    const int v6 = type == '/' ? 1 : 0;
    memcpy(ip_addr, bytes, v6 ? 16 : 4);
    *ipv6_flag = v6;

    // Local when the address is one of this node's interface addresses now.
    char list[FC_IPADDR_SLOTS * FC_IPADDR_SLOT] = {};
    char text[INET6_ADDRSTRLEN] = "";
    int count = 0;
    int local = 0;
    if (fc_obtain_ipaddrs(debug_active, debug_file, list, 0, &count) == FFDC_SUCCESS &&
        count > 0 && inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) != nullptr)
        local = fc_test_ipaddr(debug_active, debug_file, text, list) == FFDC_SUCCESS;
    if (local_fid != nullptr)
        *local_fid = local;

    *templ = 0;
    if (facility != nullptr)
        *facility = -1;
    if (priority != nullptr)
        *priority = -1;
    switch (loc) {
    case FC_EID_LOC_TEMPLATE:
        rc = fc_conv_base_64_templ(debug_active, debug_file, entry, templ);
        break;
    case FC_EID_LOC_STACK:
        if (stack_limit >= 1)
            memset(stack_list, 0, static_cast<size_t>(stack_limit) * FC_NAME_SLOT);
        rc = local ? fc_conv_base_64_inode(debug_active, debug_file, FC_STACK_DIR, entry,
                                           stack_list, stack_limit)
                   : FFDC_SUCCESS;
        break;
    default:
        rc = max_version == FC_EID_VERSION_2
                 ? fc_conv_base_64_selector(debug_active, debug_file, entry, facility, priority)
                 : FFDC_FAILURE;
        break;
    }
    fc_trace(debug_active, debug_file, me,
             "Decoded: version %d location %d local %d time %ld.%06ld address %s%s"
             " template %u stack %s\n",
             version, loc, local, static_cast<long>(timestamp->tv_sec),
             static_cast<long>(timestamp->tv_usec), text[0] ? text : "(unlisted)",
             v6 ? " (IPv6)" : "", *templ, loc == FC_EID_LOC_STACK ? stack_list : "-");
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

} // namespace

extern "C" ZT_EXPORT int fc_generate_eid(int debug_active, const char *debug_file,
                                         const char *stack_file, zt_uint32_t err_templ_label,
                                         time_t *timestamp, char *ffdcid)
{
    return generate(debug_active, debug_file, "fc_generate_eid", FC_EID_VERSION_1, stack_file,
                    err_templ_label, -1, -1, timestamp, ffdcid);
}

extern "C" ZT_EXPORT int fc_generate_eid_2(int debug_active, const char *debug_file,
                                           const char *stack_file,
                                           zt_uint32_t err_templ_label, int bsd_facility,
                                           int bsd_priority, time_t *timestamp,
                                           char *ffdcid)
{
    return generate(debug_active, debug_file, "fc_generate_eid_2", FC_EID_VERSION_2,
                    stack_file, err_templ_label, bsd_facility, bsd_priority, timestamp,
                    ffdcid);
}

extern "C" ZT_EXPORT int fc_decode_eid(int debug_active, const char *debug_file,
                                       const char *ffdcid, int *local_fid, int *version_id,
                                       int *location_mask, char *stack_file,
                                       zt_uint32_t *err_templ_label,
                                       struct timeval *timestamp, unsigned char *ip_addr,
                                       int *ipv6_flag)
{
    return decode(debug_active, debug_file, "fc_decode_eid", FC_EID_VERSION_1, ffdcid,
                  local_fid, version_id, location_mask, stack_file, 1, err_templ_label,
                  nullptr, nullptr, timestamp, ip_addr, ipv6_flag);
}

extern "C" ZT_EXPORT int fc_decode_eid_2(int debug_active, const char *debug_file,
                                         const char *ffdcid, int *local_fid,
                                         int *version_id, int *location_mask,
                                         char *stack_file_list, int stack_file_limit,
                                         zt_uint32_t *err_templ_label, int *bsd_facility,
                                         int *bsd_priority, struct timeval *timestamp,
                                         unsigned char *ip_addr, int *ipv6_flag)
{
    return decode(debug_active, debug_file, "fc_decode_eid_2", FC_EID_VERSION_2, ffdcid,
                  local_fid, version_id, location_mask, stack_file_list, stack_file_limit,
                  err_templ_label, bsd_facility, bsd_priority, timestamp, ip_addr,
                  ipv6_flag);
}
