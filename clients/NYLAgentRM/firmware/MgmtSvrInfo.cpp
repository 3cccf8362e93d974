// The console record: the Parse of one slot text, its printable form, and the partition
// identity that every record carries (read once per process from the device tree, which
// this platform does not have: "000" and an empty MTMS).
#include "MgmtSvrInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <cu_host.h>

#include "NYL_COMMON.h"
#include "RTASSentry.h"

pthread_mutex_t MgmtSvrInfo::_static_data_mutex = PTHREAD_MUTEX_INITIALIZER;
bool MgmtSvrInfo::_initComplete = false;
char MgmtSvrInfo::_MTMS_[257];
char MgmtSvrInfo::_LPARId_[26];

namespace {

void copyBounded(char *to, size_t size, const char *from, size_t n)
{
    if (size == 0)
        return;
    if (n > size - 1)
        n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

// The value after the first occurrence of keyword, up to the next ';' or the end; false
// when the keyword is absent.
bool fieldValue(const char *text, const char *keyword, const char **value, size_t *length)
{
    const char *k = strstr(text, keyword);
    if (k == nullptr)
        return false;
    *value = k + strlen(keyword);
    const char *end = strchr(*value, ';');
    *length = end ? static_cast<size_t>(end - *value) : strlen(*value);
    return true;
}

bool allOf(const char *s, size_t n, const char *set)
{
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '\0' || strchr(set, s[i]) == nullptr)
            return false;
    return true;
}

const char kHostChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
const char kHexDigits[] = "0123456789abcdefABCDEF";
const char kDecimal[] = "0123456789";

} // namespace

bool consoleHostNameValid(const char *name)
{
    const size_t n = name ? strlen(name) : 0;
    return n >= 1 && n <= 255 && strspn(name, kHostChars) == n;
}

std::string printableRecord(const char *text)
{
    if (text == nullptr)
        return std::string();
    std::string out(text);
    const char *value;
    size_t n;
    if (!fieldValue(text, "DIZKey=", &value, &n) || n == 0)
        return out;
    const std::string key(value, n);
    // A key of only 'x' shows nothing; any other occurrence masked loses a character that
    // is not 'x', so the loop ends, and no occurrence is left, overlapping ones included.
    if (strspn(key.c_str(), "xX") == n)
        return out;
    for (char *p; (p = strcasestr(out.data(), key.c_str())) != nullptr;)
        memset(p, 'x', n);
    return out;
}

void formatPartitionIdentity(const char *typeModel, const char *serial, const unsigned int *partitionNumber,
                             char *mtms, size_t mtmsSize, char *lparId, size_t lparIdSize)
{
    if (mtmsSize > 0)
        mtms[0] = '\0';
    if (typeModel && serial)
        snprintf(mtms, mtmsSize, "%s*%s", typeModel, serial);
    snprintf(lparId, lparIdSize, "%03u", partitionNumber ? *partitionNumber : 0u);
}

MgmtSvrInfo::MgmtSvrInfo(const char *slotName) : Key{0, nullptr}, SecretKeyLength(0)
{
    const char *s = slotName ? slotName : "";
    copyBounded(VSKSlotName, sizeof VSKSlotName, s, strnlen(s, 3));
    VSKHostname[0] = VSKIPAddr[0] = printableSlotString[0] = SecretKey[0] = '\0';
    // Always under the lock: a test of the flag outside it would race with its setting.
    pthread_mutex_lock(&_static_data_mutex);
    if (!_initComplete) {
        _initStaticData();
        _initComplete = true;
    }
    copyBounded(MTMS, sizeof MTMS, _MTMS_, strlen(_MTMS_));
    copyBounded(LPARId, sizeof LPARId, _LPARId_, strlen(_LPARId_));
    pthread_mutex_unlock(&_static_data_mutex);
}

MgmtSvrInfo::MgmtSvrInfo(const MgmtSvrInfo &other) : Key{0, nullptr}
{
    copyFrom(other);
}

MgmtSvrInfo &MgmtSvrInfo::operator=(const MgmtSvrInfo &other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

MgmtSvrInfo::~MgmtSvrInfo()
{
    free(Key.value);
}

void MgmtSvrInfo::copyFrom(const MgmtSvrInfo &other)
{
    void *bytes = nullptr;
    if (other.Key.value != nullptr && other.Key.length > 0) {
        bytes = malloc(static_cast<size_t>(other.Key.length));
        if (bytes == nullptr)
            throw std::bad_alloc();
        memcpy(bytes, other.Key.value, static_cast<size_t>(other.Key.length));
    }
    free(Key.value);
    Key.value = bytes;
    Key.length = bytes ? other.Key.length : 0;
    memcpy(VSKSlotName, other.VSKSlotName, sizeof VSKSlotName);
    memcpy(VSKHostname, other.VSKHostname, sizeof VSKHostname);
    memcpy(VSKIPAddr, other.VSKIPAddr, sizeof VSKIPAddr);
    memcpy(printableSlotString, other.printableSlotString, sizeof printableSlotString);
    memcpy(SecretKey, other.SecretKey, sizeof SecretKey);
    SecretKeyLength = other.SecretKeyLength;
    memcpy(MTMS, other.MTMS, sizeof MTMS);
    memcpy(LPARId, other.LPARId, sizeof LPARId);
}

void MgmtSvrInfo::_initStaticData() const
{
    const char *number = RTASSentry::diag_get_partition_number();
    unsigned int partition = 0;
    if (number != nullptr)
        partition = ntohl(*reinterpret_cast<const uint32_t *>(number)); // the device tree is big-endian
    formatPartitionIdentity(RTASSentry::diag_get_system_mt(), RTASSentry::diag_get_system_sn(),
                            number ? &partition : nullptr, _MTMS_, sizeof _MTMS_, _LPARId_, sizeof _LPARId_);
    NYL_COMMON::trace("MgmtSvrInfo::_initStaticData() setting static MTMS = [%s], LPARid = [%s]", _MTMS_, _LPARId_);
}

int MgmtSvrInfo::Parse(const char *text)
{
    const int r = parseFields(text);
    if (r != 0)
        return r;
    char fqdn[121] = {};
    _convertHostToFQDN(VSKIPAddr, fqdn, sizeof fqdn);
    if (strcmp(fqdn, VSKHostname) != 0)
        NYL_COMMON::trace("WARNING - RTAS info gives VskHostName=[%s], VskIPAddr=[%s], but gethostbyaddr(%s) = [%s]",
                VSKHostname, VSKIPAddr, VSKIPAddr, fqdn);
    return 0;
}

int MgmtSvrInfo::parseFields(const char *text)
{
    if (text == nullptr)
        text = "";
    static const char *const keywords[] = {"VskHostName=", "VskIPAddr=", "DIZKey=", "DIZKeyLength="};
    for (int field = 0; field < 4; ++field) {
        const char *kw = keywords[field];
        const char *v;
        size_t n;
        if (!fieldValue(text, kw, &v, &n)) {
            NYL_COMMON::trace("Missing field [%s] in RTAS string", kw);
            return 1;
        }
        if (n == 0) {
            NYL_COMMON::trace("Missing value for field [%s] in RTAS string", kw);
            return 2;
        }
        switch (field) {
        case 0:
            // A name cut to the field would name another host: refused whole.
            if (n >= sizeof VSKHostname || !allOf(v, n, kHostChars)) {
                NYL_COMMON::trace("Not a valid host name for field [%s] in RTAS string", kw);
                return 2;
            }
            copyBounded(VSKHostname, sizeof VSKHostname, v, n);
            break;
        case 1:
            if (n >= sizeof VSKIPAddr) {
                NYL_COMMON::trace("Not a valid value for field [%s] in RTAS string", kw);
                return 2;
            }
            copyBounded(VSKIPAddr, sizeof VSKIPAddr, v, n);
            break;
        case 2: {
            // Only whole hexadecimal keys: a cut or partly read key would be another key.
            if (n >= sizeof SecretKey || !allOf(v, n, kHexDigits)) {
                NYL_COMMON::trace("Not a valid value for field [%s] in RTAS string", kw);
                return 2;
            }
            copyBounded(SecretKey, sizeof SecretKey, v, n);
            NYL_COMMON::SecBufferConvert conv;
            unsigned char *bytes = conv.convertASCIIToKey(SecretKey);
            if (bytes == nullptr)
                throw std::bad_alloc();
            free(Key.value);
            Key.value = bytes;
            Key.length = static_cast<int>((n + 1) / 2);
            const std::string shown = printableRecord(text);
            copyBounded(printableSlotString, sizeof printableSlotString, shown.data(), shown.size());
            break;
        }
        default: {
            // The length is the key's own byte count; another value is a damaged record.
            const long bytes = (static_cast<long>(strlen(SecretKey)) + 1) / 2;
            if (n > 9 || !allOf(v, n, kDecimal) || strtol(std::string(v, n).c_str(), nullptr, 10) != bytes) {
                NYL_COMMON::trace("Not a valid value for field [%s] in RTAS string", kw);
                return 2;
            }
            SecretKeyLength = static_cast<int>(bytes);
            Key.length = SecretKeyLength;
            break;
        }
        }
    }
    return 0;
}

void _convertHostToFQDN(const char *host, char *out, size_t size)
{
    if (host == nullptr || out == nullptr || size == 0)
        return;
    struct in_addr addr {};
    if (inet_pton(AF_INET, host, &addr) == 1 && NYL_COMMON::ip2hostname(host, out, size) == 0)
        return;
    struct hostent *h = nullptr;
    if (cu_gethostbyname_1(host, &h) == CU_HOST_OK && h != nullptr && h->h_name != nullptr)
        copyBounded(out, size, h->h_name, strlen(h->h_name));
}
