// NYL_COMMON's host-name routines: the source address this host would use towards a
// target, the local host's primary name, name and address conversions, and comparisons
// of value arrays. Look-ups go through the cluster utility library's thread-safe
// resolver; the conversion of an address to text is done under resolver_lock.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cu_host.h>

#include "NYL_COMMON.h"

namespace {

// Taken around the inet_ntop calls in fetchConnectivityNames and hostname2ip. The mutex is not
// recursive, so code that holds it must not call a routine that takes it again: ip2hostname takes
// no lock and may run under it, hostname2ip may not.
pthread_mutex_t resolver_lock = PTHREAD_MUTEX_INITIALIZER;

// The text area allocated is one byte larger, for the NUL, so a longer name is cut to its first
// 100 characters.
constexpr size_t kNameArea = 100; // characters of a name in a result list
constexpr int kAttempts = 10;

// A result list: the array header with room for one value, then the text area, in one
// allocation released with one free. Null when memory is exhausted.
zt_array_t *new_result_list(char **text)
{
    // The text starts right after the single value slot. The slot later points into this same
    // block, which is why one free releases both and why the text must never be freed by itself.
    const size_t values = offsetof(zt_array_t, elements) + sizeof(zt_value_t);
    // calloc's zeros matter: element_count is 0 until a caller fills it, and text copied without
    // its NUL is still terminated.
    auto *list = static_cast<zt_array_t *>(calloc(1, values + kNameArea + 1));
    if (list != nullptr)
        *text = reinterpret_cast<char *>(list) + values;
    return list;
}

// Lets a null text go to a %s conversion, for which passing null is undefined.
const char *shown(const char *text)
{
    return text ? text : "(null)";
}

// The first IPv4 address of a name, or false.
bool lookup(const char *name, struct in_addr *addr, int *rc)
{
    struct hostent *h = nullptr;
    *rc = cu_gethostbyname_1(name, &h);
    // An answer without a usable IPv4 address gives false while *rc stays CU_HOST_OK.
    // fetchConnectivityNames relies on that to tell result 3 from result 2. The family check must
    // also come before the copy below, which takes the size of an IPv4 address.
    if (*rc != CU_HOST_OK || h == nullptr || h->h_addrtype != AF_INET ||
        h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr)
        return false;
    memcpy(addr, h->h_addr_list[0], sizeof *addr);
    return true;
}

// At most size - 1 bytes of text and a NUL into buffer.
void copy_bounded(char *buffer, size_t size, const char *text)
{
    // size must be at least 1, since size - 1 would wrap at 0; the public callers refuse 0 first.
    // With size 4, "far.example" gives n = 3 and the buffer holds "far" and a NUL.
    const size_t n = strnlen(text, size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

bool same_value(const zt_value_t &x, const zt_value_t &y, zt_uint32_t type, zt_uint64_t flags)
{
    // The type selects the union member that is read, so both values must have been stored as that
    // type. The integer case looks at 32 bits only and ignores whatever the rest of the slot
    // holds.
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
        return x.val_uint32 == y.val_uint32;
    case ZT_FLOAT32:
        return x.val_float32 == y.val_float32; // never equal to a NaN
    case ZT_FLOAT64:
        return x.val_float64 == y.val_float64;
    case ZT_CHAR_PTR:
        // Null texts are settled here because strcmp and strcasecmp need real strings: two nulls
        // are equal, a null and a text are not.
        if (x.ptr_char == nullptr || y.ptr_char == nullptr)
            return x.ptr_char == y.ptr_char;
        return (flags & 4) ? strcmp(x.ptr_char, y.ptr_char) == 0
                           : strcasecmp(x.ptr_char, y.ptr_char) == 0;
    default:
        return x.val_uint64 == y.val_uint64;
    }
}

} // namespace

// Lets the kernel choose the route: the target becomes an address, a datagram socket is connected
// to it, and the socket's own address is then the source address. *list is written only on
// success, so a caller may not free it after another result.
int NYL_COMMON::fetchConnectivityNames(const char *target, zt_array_t **list, zt_uint64_t flags)
{
    if (flags > 15 || target == nullptr || list == nullptr)
        return 1;
    trace("fetchConnectivityNames: %s", shown(target));
    struct in_addr addr {};
    if (inet_aton(target, &addr) == 0) {
        bool found = false;
        int rc = 0;
        // Only a temporary failure is worth another attempt.
        for (int i = 0; i < kAttempts && !found; ++i) {
            // The attempts follow one another without a pause. A name still answering
            // CU_HOST_TRY_AGAIN after the tenth leaves rc set and ends as result 2.
            found = lookup(target, &addr, &rc);
            if (!found && rc != CU_HOST_TRY_AGAIN)
                break;
        }
        if (!found)
            return rc != CU_HOST_OK ? 2 : 3;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 4;
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9); // nothing is sent: the port plays no part
    to.sin_addr = addr;
    // Connecting a datagram socket sends no packet; it fixes the peer and makes the kernel pick a
    // source address. The target need not be up, but without a route to it the call fails and the
    // result is 5.
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        close(sock);
        return 5;
    }
    struct sockaddr_in local {};
    socklen_t length = sizeof local;
    const int got = getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &length);
    // The outcome is kept in got first, so the socket is closed once for success and failure
    // alike.
    close(sock);
    if (got != 0 || local.sin_family != AF_INET)
        return 6;
    char *text = nullptr;
    zt_array_t *result = new_result_list(&text);
    if (result == nullptr)
        return 7;
    int rc = 0;
    pthread_mutex_lock(&resolver_lock);
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) == nullptr)
        rc = 6;
    else if (flags & 1)
        rc = ip2hostname(dotted, text, kNameArea + 1) == 0 ? 0 : 2;
    else
        memcpy(text, dotted, strlen(dotted)); // at most 15 characters
    pthread_mutex_unlock(&resolver_lock);
    // The list has not been handed out yet, so it is released here and the caller's pointer stays
    // as it was.
    if (rc != 0) {
        free(result);
        return rc;
    }
    result->element_count = 1;
    result->elements[0].ptr_char = text;
    *list = result;
    trace("fetchConnectivityNames result: %s", shown(text));
    return 0;
}

int NYL_COMMON::fetchLocalHostPrimaryHostnames(zt_array_t **list, zt_uint64_t flags)
{
    if (flags & 2)
        return 666;
    // A null list shares the result of the refused flag bit.
    if (list == nullptr)
        return 666;
    char host[kNameArea + 1] = {};
    // The length passed is one less than the zeroed array, so the name is terminated even if the
    // system cuts it without a NUL.
    if (gethostname(host, kNameArea) != 0)
        return 1;
    struct hostent *h = nullptr;
    if (cu_gethostbyname_1(host, &h) != CU_HOST_OK || h == nullptr || h->h_name == nullptr)
        return 2;
    char *text = nullptr;
    zt_array_t *result = new_result_list(&text);
    if (result == nullptr)
        return 3;
    copy_bounded(text, kNameArea + 1, h->h_name);
    result->element_count = 1;
    result->elements[0].ptr_char = text;
    *list = result;
    trace("fetchLocalHostPrimaryHostnames: %s", shown(text));
    return 0;
}

int NYL_COMMON::ip2hostname(const char *dotted, char **name)
{
    // Holds a name of up to 1024 characters; the bounded overload cuts a longer one. *name is set
    // only once the copy exists, so it is unchanged whenever the result is 1, which also covers a
    // failed strdup.
    char buffer[1025];
    if (name == nullptr || ip2hostname(dotted, buffer, sizeof buffer) != 0)
        return 1;
    char *copy = strdup(buffer);
    if (copy == nullptr)
        return 1;
    *name = copy;
    return 0;
}

int NYL_COMMON::ip2hostname(const char *dotted, char *buffer, size_t size)
{
    struct in_addr addr {};
    // Size 0 is refused here because copy_bounded could not handle it. The buffer is written only
    // after the look-up has succeeded.
    if (dotted == nullptr || buffer == nullptr || size == 0 || inet_aton(dotted, &addr) == 0)
        return 1;
    struct hostent *h = nullptr;
    if (cu_gethostbyaddr_1(&addr, sizeof addr, AF_INET, &h) != CU_HOST_OK || h == nullptr ||
        h->h_name == nullptr)
        return 1;
    copy_bounded(buffer, size, h->h_name);
    return 0;
}

int NYL_COMMON::hostname2ip(const char *name, char **dotted)
{
    // Must start empty: the other overload returns 0 even when the name does not resolve, so a
    // first byte still NUL is the only sign that there is no address.
    char buffer[INET_ADDRSTRLEN] = {};
    if (dotted != nullptr && hostname2ip(name, buffer, sizeof buffer) == 0 && buffer[0] != '\0') {
        if (char *copy = strdup(buffer))
            *dotted = copy;
    }
    return 0;
}

int NYL_COMMON::hostname2ip(const char *name, char *buffer, size_t size)
{
    struct in_addr addr {};
    int rc = 0;
    if (name == nullptr || buffer == nullptr || size == 0 || !lookup(name, &addr, &rc))
        return 0; // the output is left untouched
    char dotted[INET_ADDRSTRLEN];
    pthread_mutex_lock(&resolver_lock);
    // Only the conversion is under the lock. The look-up came before it, so a slow resolver does
    // not hold up other threads here.
    const bool ok = inet_ntop(AF_INET, &addr, dotted, sizeof dotted) != nullptr;
    pthread_mutex_unlock(&resolver_lock);
    if (ok)
        copy_bounded(buffer, size, dotted);
    return 0;
}

int NYL_COMMON::areEqual(const zt_array_t *a, const zt_array_t *b, zt_uint64_t type,
                         zt_uint64_t flags)
{
    if (a == nullptr || b == nullptr)
        return 0;
    // Tests containment one way, ignoring order and repeats: {1,2} against {2,1,3} gives 1, the
    // reverse gives 0 because 3 is not found. An empty a gives 1. The cost is the product of the
    // two lengths.
    for (zt_uint32_t i = 0; i < a->element_count; ++i)
        if (!isElementOf(a->elements[i], b, type, flags))
            return 0;
    return 1;
}

int NYL_COMMON::isElementOf(zt_value_t value, const zt_array_t *array, zt_uint64_t type,
                            zt_uint64_t flags)
{
    if (array == nullptr)
        return 0;
    // Only the low word names the type; the high word is dropped, so a caller may leave other bits
    // there.
    const auto t = static_cast<zt_uint32_t>(type & 0xffffffffu);
    for (zt_uint32_t i = 0; i < array->element_count; ++i)
        if (same_value(value, array->elements[i], t, flags))
            return 1;
    return 0;
}
