// The host names of the local interfaces: every address of an interface that is up, not
// loopback and of the Internet family, resolved by address, without repeats. The kernel's
// own list (getifaddrs) is walked, so every interface is seen whatever its record size.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <cu_host.h>

#include "sec_internal.h"

namespace {

constexpr int kMaxNames = 64;

void free_names(int count, char **names)
{
    for (int i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

} // namespace

extern "C" {

ZT_EXPORT int sec__get_netifs(char ***names, int *count)
{
    sec__init_once();
    if (names == nullptr || count == nullptr)
        return sec__raise(SEC_S_ARGS_ERR, SM_ARGS, "sec__get_netifs");
    *names = nullptr;
    *count = 0;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return sec__raise(SEC_S_IOCTL_ERR, SM_IOCTL, errno);
    char **found = static_cast<char **>(calloc(kMaxNames, sizeof(char *)));
    if (found == nullptr) {
        freeifaddrs(list);
        return sec__no_memory(nullptr);
    }
    int n = 0;
    int rc = 0;
    for (struct ifaddrs *i = list; i != nullptr && n < kMaxNames && rc == 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const struct in_addr *address = &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
        struct hostent *host = nullptr;
        if (cu_gethostbyaddr_1(address, sizeof *address, AF_INET, &host) != 0 ||
            host == nullptr || host->h_name == nullptr || host->h_name[0] == '\0')
            continue;
        bool known = false;
        for (int j = 0; j < n && !known; ++j)
            known = strcmp(found[j], host->h_name) == 0;
        if (known)
            continue;
        if ((found[n] = strdup(host->h_name)) == nullptr)
            rc = sec__no_memory(nullptr);
        else
            ++n;
    }
    freeifaddrs(list);
    if (rc == 0 && n == 0)
        rc = sec__raise(SEC_S_HOST_ERR, SM_HOST);
    if (rc != 0) {
        free_names(n, found);
        return rc;
    }
    *names = found;
    *count = n;
    return 0;
}

ZT_EXPORT int sec__free_netifs(int count, char **names)
{
    if (names != nullptr)
        free_names(count, names);
    return 0;
}

} // extern "C"
