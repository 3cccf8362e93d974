// What every part of the unix mechanism module shares: its messages, the trace component
// "_SEU" (registered once, keeping the caller's current error), the token checks, host
// and user look-ups, and the wiping release of buffers.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <cu_error.h>
#include <cu_host.h>
#include <ztmss.h>

#include "um_internal.h"

tr_detail_level_t um__trace_levels[6];

namespace {

constexpr const char *kCatalog = "ztsec_unixmech.cat";
constexpr const char *kComponent = "_SEU";

pthread_once_t trace_once = PTHREAD_ONCE_INIT;

tr_category_description_t categories[] = {
    {0, const_cast<char *>("Errors"), 0, 0}, {1, const_cast<char *>("Info"), 0, 0},
    {2, const_cast<char *>("API"), 0, 0},    {3, const_cast<char *>("Buffer"), 0, 0},
    {4, const_cast<char *>("SvcTkn"), 0, 0}, {5, const_cast<char *>("CtxTkn"), 0, 0},
};

void register_component()
{
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    tr_register_component_1(kComponent, um__trace_levels, categories, 6);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

const char *status_name(mpm_status_t rc)
{
    switch (rc) {
    case 0: return "SEC_S_SUCCESS";
    case 1: return "SEC_S_CONTINUE";
    case SEC_S_UNAUTHENTICATED: return "SEC_S_UNAUTHENTICATED";
    case SEC_S_ARGS_ERR: return "SEC_S_ARGS_ERR";
    case SEC_S_TOKEN_ERR: return "SEC_S_TOKEN_ERR";
    case SEC_S_MEMORY_ERR: return "SEC_S_MEMORY_ERR";
    case SEC_S_BUFFER_ERR: return "SEC_S_BUFFER_ERR";
    case SEC_S_SOCKET_ERR: return "SEC_S_SOCKET_ERR";
    case SEC_S_AUTHENT_ERR: return "SEC_S_AUTHENT_ERR";
    case SEC_S_CREDS_ERR: return "SEC_S_CREDS_ERR";
    case SEC_S_USERDB_ERR: return "SEC_S_USERDB_ERR";
    case SEC_S_HOST_ERR: return "SEC_S_HOST_ERR";
    case SEC_S_INTERNAL_ERR: return "SEC_S_INTERNAL_ERR";
    default: return "SEC_S_FAILURE";
    }
}

} // namespace

void um__trace_register()
{
    pthread_once(&trace_once, register_component);
}

mpm_status_t um__trace_end(const char *routine, mpm_status_t rc)
{
    const tr_detail_level_t level = um__trace_levels[UM_TR_API];
    if (level == 1)
        tr_record_fmt_string_1(kComponent, 1, "%s: %s", routine, status_name(rc));
    else if (level >= 8)
        tr_record_fmt_string_1(kComponent, 2, "%s: %s (%u)", routine, status_name(rc), rc);
    return rc;
}

void um__trace_text(const char *format, ...)
{
    if (um__trace_levels[UM_TR_API] < 8)
        return;
    va_list ap;
    va_start(ap, format);
    tr_record_vfmt_string_1(kComponent, 3, format, ap);
    va_end(ap);
}

int um__raise(int code, int msgnum, ...)
{
    const char *text = (msgnum >= 1 && msgnum < UM_MSG_COUNT) ? cu_mesgtbl_ztsec_unixmech_msg[msgnum]
                                                              : cu_badid_ztsec_unixmech_msg;
    va_list ap;
    va_start(ap, msgnum);
    cu_vset_error_1(code, nullptr, kCatalog, 1, msgnum, text, ap);
    va_end(ap);
    return code;
}

int um__no_memory()
{
    return um__raise(SEC_S_MEMORY_ERR, UM_MSG_MEMORY);
}

int um__bad_args(const char *routine)
{
    return um__raise(SEC_S_ARGS_ERR, UM_MSG_ARGS, routine);
}

int um__socket_failure(zt_uint32_t *minor, int error)
{
    if (minor != nullptr)
        *minor = zt_uint32_t(error);
    return um__raise(SEC_S_SOCKET_ERR, UM_MSG_SOCKET_ERRNO, error);
}

mpm_svc_token_s *um__svc(void *token)
{
    auto *s = static_cast<mpm_svc_token_s *>(token);
    return s != nullptr && s->magic == UM_SVC_MAGIC && (s->state & UM_SVC_VALID) ? s : nullptr;
}

mpm_ctx_token_s *um__ctx(void *token)
{
    auto *c = static_cast<mpm_ctx_token_s *>(token);
    return c != nullptr && c->magic == UM_CTX_MAGIC ? c : nullptr;
}

void um__wipe_free(void *p, size_t n)
{
    if (p == nullptr)
        return;
    explicit_bzero(p, n);
    free(p);
}

void um__free_ctx(mpm_ctx_token_s *c)
{
    if (c == nullptr)
        return;
    free(c->unix_pac.path);
    free(c->unix_pac.user.name);
    um__release_key(&c->skey);
    um__wipe_free(c->mapname.value, c->mapname.value != nullptr ? size_t(c->mapname.length) : 0);
    free(c->tname);
    explicit_bzero(c, sizeof *c);
    free(c);
}

void um__release_key(sec_key_desc *key)
{
    // libmsgsec clears the thread's error object, which may hold the failure being reported.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    sec_release_typed_key(key);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

bool um__set_buffer(sec_buffer_t out, const void *bytes, size_t n)
{
    out->length = 0;
    out->value = nullptr;
    // An empty result holds no memory: the release frees only a buffer with a length.
    if (n == 0)
        return true;
    void *p = malloc(n);
    if (p == nullptr)
        return false;
    memcpy(p, bytes, n);
    out->value = p;
    out->length = zt_int32_t(n);
    return true;
}

int um__canonical_host(const char *host, char **name)
{
    *name = nullptr;
    struct hostent *he = nullptr;
    struct in_addr addr;
    int rc;
    if (inet_pton(AF_INET, host, &addr) == 1)
        rc = cu_gethostbyaddr_1(&addr, sizeof addr, AF_INET, &he);
    else
        rc = cu_gethostbyname_1(host, &he);
    if (rc != 0 || he == nullptr || he->h_name == nullptr || he->h_name[0] == '\0')
        return um__raise(SEC_S_HOST_ERR, UM_MSG_HOST);
    *name = strdup(he->h_name);
    return *name != nullptr ? 0 : um__no_memory();
}

int zt__get_username(uid_t uid, char **name)
{
    *name = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> area;
    struct passwd pw, *found = nullptr;
    int e;
    // Entries larger than the system's suggestion get a larger area, up to a bound.
    do {
        area.resize(size_t(size));
        e = getpwuid_r(uid, &pw, area.data(), area.size(), &found);
        size *= 2;
    } while (e == ERANGE && size <= (1 << 20));
    if (e != 0 || found == nullptr)
        return um__raise(SEC_S_USERDB_ERR, UM_MSG_USERDB);
    *name = strdup(pw.pw_name);
    return *name != nullptr ? 0 : um__no_memory();
}
