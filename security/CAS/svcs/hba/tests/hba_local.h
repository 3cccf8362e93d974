// The local authd as the load programs drive it on a harnessed host (hba_flood here,
// hba_bench in security/CAS/bench): waiting for its socket, this host's canonical name
// made resolvable and named in the trusted host list so that the host can be its own
// target, and one 'acqc'+'auth' round trip through the unix mechanism's requests.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <cu_host.h>
#include <ztsec_has.h>

#include "um_internal.h"

namespace hbalocal {

constexpr const char *kSocket = "/var/zt/IW/soc/ztcas/server/.quarvelintodmasprek";

// Waits up to 30 s for a path to appear (a daemon's socket).
inline bool wait_for(const char *path)
{
    for (int i = 0; i < 600; ++i) {
        struct stat sb;
        if (stat(path, &sb) == 0)
            return true;
        usleep(50000);
    }
    return false;
}

// The canonical name of this host, made resolvable (the harness's /etc/hosts) when needed.
inline std::string local_host()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    struct hostent *he = nullptr;
    if (cu_gethostbyname_1(name, &he) != 0 || he == nullptr) {
        std::ofstream("/etc/hosts", std::ios::app) << "127.0.1.1 " << name << "\n";
        cu_gethostbyname_1(name, &he);
    }
    return he != nullptr ? he->h_name : name;
}

// This host's own public token under its canonical name (a running daemon made the keys),
// so that it can be a target; false, and a line on standard error, when it cannot be.
inline bool name_this_host(const std::string &host, const char *program)
{
    sec_host_token_t token = nullptr;
    const bool ok = sec_get_localhost_token(2, &token) == 0 && sec_store_host_token(host.c_str(), token) == 0;
    sec_release_host_token(&token);
    if (!ok)
        fprintf(stderr, "%s: the trusted host list cannot name %s\n", program, host.c_str());
    return ok;
}

// Credentials for user@host, then their check as the calling process: 0 when both ends
// got the same session key, else the failing request's result (-1 for a key that differs).
inline int round_trip(const char *user, const std::string &host)
{
    um_daemon_reply a = {}, b = {};
    int rc = mpm__acquire_requestor_creds_via_authd(0, user, host.c_str(), &a);
    if (rc == 0)
        rc = mpm__auth_requestor_via_authd(&a.creds, &b);
    if (rc == 0 && !(a.key.length == 8 && b.key.length == 8 && memcmp(a.key.value, b.key.value, 8) == 0))
        rc = -1;
    um__release_reply(&a);
    um__release_reply(&b);
    cu_set_no_error_1();
    return rc;
}

} // namespace hbalocal
