// The entry points of the unix mechanism module that carry no exchange: initialisation,
// service and context tokens, target names, context attributes, logins, the client's
// name and identifier, and buffer release. The exchange itself is in um_peer.cpp and the
// protection of messages in um_protect.cpp. Every entry point clears the minor status,
// checks its arguments and tokens first, and traces its outcome.
#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_error.h>

#include "um_internal.h"

namespace {

constexpr const char *kLocalSuffix = "@LOCALHOST";

pthread_once_t init_once = PTHREAD_ONCE_INIT;

void init_module()
{
    um__trace_register();
    // The service table starts empty and is read only when asked for (mpm__get_config).
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    sec_idm_register_translator(SEC_IDM_NATIVE, "unix", mpm__idm_native_translator,
                                mpm__idm_native_cleanup);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

// The start of every entry point: the trace component and a cleared minor status; false
// (and 4 raised) when there is no minor status to clear.
bool enter(zt_uint32_t *minor, const char *routine)
{
    um__trace_register();
    if (minor == nullptr) {
        um__bad_args(routine);
        return false;
    }
    *minor = 0;
    return true;
}

// A text output by the interface's rule: copied with its NUL when the area holds it, the
// length set to the text's length; else 6 and the size needed.
mpm_status_t text_out(const char *text, size_t n, zt_uint32_t *len, char *out)
{
    if (*len < n + 1 || out == nullptr) {
        *len = zt_uint32_t(n + 1);
        return zt_uint32_t(um__no_memory());
    }
    memcpy(out, text, n);
    out[n] = '\0';
    *len = zt_uint32_t(n);
    return 0;
}

// The local user's entry by id, in the caller's area.
bool user_entry(uid_t uid, std::vector<char> &area, struct passwd *pw)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    struct passwd *found = nullptr;
    int e;
    do {
        area.resize(size_t(size));
        e = getpwuid_r(uid, pw, area.data(), area.size(), &found);
        size *= 2;
    } while (e == ERANGE && size <= (1 << 20));
    return e == 0 && found != nullptr;
}

bool ends_with(const char *s, size_t n, const char *suffix)
{
    const size_t m = strlen(suffix);
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

} // namespace

extern "C" {

ZT_EXPORT void mpm_init(void)
{
    pthread_once(&init_once, init_module);
}

ZT_EXPORT mpm_status_t mpm_start(zt_uint32_t *minor, zt_uint32_t, void **sec_token)
{
    static const char *const R = "mpm_start()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *sec_token = nullptr;
    auto *s = static_cast<mpm_svc_token_s *>(calloc(1, sizeof(mpm_svc_token_s)));
    if (s == nullptr)
        return um__trace_end(R, um__no_memory());
    s->magic = UM_SVC_MAGIC;
    s->state = UM_SVC_VALID;
    s->unix_pac.socket = -1;
    s->unix_pac.user.unix_id = -1;
    *sec_token = s;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_end(zt_uint32_t *minor, zt_uint32_t, void *sec_token)
{
    static const char *const R = "mpm_end()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr)
        return um__trace_end(R, um__bad_args(R));
    auto *s = static_cast<mpm_svc_token_s *>(sec_token);
    if (s->magic != UM_SVC_MAGIC)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    free(s->unix_pac.user.name);
    free(s->unix_pac.path);
    explicit_bzero(s, sizeof *s);
    free(s);
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_set_ctx_attribute(zt_uint32_t *minor, void *sec_token,
                                             zt_uint32_t attribute, void *data, void **ctoken)
{
    static const char *const R = "mpm_set_ctx_attribute()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr || ctoken == nullptr || attribute != SEC_MPM_ATTR_SOCKET ||
        data == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_svc_token_s *s = um__svc(sec_token);
    if (s == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    const auto *info = static_cast<const sec_socket_info_t *>(data);
    const bool unix_socket = (info->type & UM_SOCK_UNIX) != 0;
    const bool inet_socket = (info->type & UM_SOCK_INET) != 0;
    const bool bound = unix_socket && (info->type & UM_SOCK_NO_BIND) == 0;
    if (unix_socket == inet_socket ||
        (bound && (info->path == nullptr || strlen(info->path) >= UM_PATH_MAX)))
        return um__trace_end(R, um__bad_args(R));

    auto *c = static_cast<mpm_ctx_token_s *>(calloc(1, sizeof(mpm_ctx_token_s)));
    if (c == nullptr)
        return um__trace_end(R, um__no_memory());
    c->magic = UM_CTX_MAGIC;
    c->state = UM_CTX_MADE;
    c->service_token = s;
    c->unix_pac.socket = -1;
    c->unix_pac.user.unix_id = -1;
    c->skey.version = -1;

    int rc = 0;
    struct sockaddr_storage addr = {};
    socklen_t alen = sizeof addr;
    if (unix_socket && info->fd < 0) {
        rc = um__raise(SEC_S_SOCKET_ERR, UM_MSG_SOCKET);
    } else if (getsockname(info->fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0) {
        rc = um__socket_failure(minor, errno);
    } else if (addr.ss_family != (unix_socket ? AF_UNIX : AF_INET)) {
        rc = um__socket_failure(minor, EAFNOSUPPORT);
    } else if (unix_socket) {
        c->unix_pac.socket = info->fd;
        if (bound && (c->unix_pac.path = strdup(info->path)) == nullptr)
            rc = um__no_memory();
        // A local connection counts as protected.
        c->cryptState = UM_CRYPT_INTEGRITY | UM_CRYPT_PRIVACY;
        c->state |= UM_CTX_UNIX;
    } else {
        c->unix_pac.socket = info->fd;
        c->state |= UM_CTX_INET;
    }
    if (rc != 0) {
        um__free_ctx(c);
        return um__trace_end(R, zt_uint32_t(rc));
    }
    *ctoken = c;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_get_target_name(zt_uint32_t *minor, void *sec_token, const char *,
                                           const char *trg_host, zt_uint32_t *buf_len,
                                           char *target)
{
    static const char *const R = "mpm_get_target_name()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr || trg_host == nullptr || buf_len == nullptr)
        return um__trace_end(R, um__bad_args(R));
    if (um__svc(sec_token) == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    char *canonical = nullptr;
    int rc = um__canonical_host(trg_host, &canonical);
    if (rc != 0)
        return um__trace_end(R, zt_uint32_t(rc));
    const std::string name = std::string("root@") + canonical;
    free(canonical);
    // The length reported is the name's without its NUL; the caller asks again with one
    // byte more.
    if (*buf_len > name.size() && target != nullptr) {
        memset(target, 0, *buf_len);
        memcpy(target, name.c_str(), name.size() + 1);
        *buf_len = zt_uint32_t(name.size());
        return um__trace_end(R, 0);
    }
    *buf_len = zt_uint32_t(name.size());
    return um__trace_end(R, zt_uint32_t(um__no_memory()));
}

ZT_EXPORT mpm_status_t mpm_get_ctx_lifetime(zt_uint32_t *minor, void *ctx_token,
                                            zt_uint32_t *lifetime)
{
    static const char *const R = "mpm_get_ctx_lifetime()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (ctx_token == nullptr || lifetime == nullptr)
        return um__trace_end(R, um__bad_args(R));
    if (um__ctx(ctx_token) == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    *lifetime = 0xFFFFFFFFu;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_get_ctx_flags(zt_uint32_t *minor, void *ctoken, zt_uint32_t *flags)
{
    static const char *const R = "mpm_get_ctx_flags()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (ctoken == nullptr || flags == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    zt_uint32_t f = 0;
    if (c->state & UM_CTX_MUTUAL)
        f |= 0x1;
    if (c->state & UM_CTX_AUTH)
        f |= 0x200;
    f |= c->cryptState & (UM_CRYPT_INTEGRITY | UM_CRYPT_PRIVACY);
    *flags = f;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_end_context(zt_uint32_t *minor, void *ctoken)
{
    static const char *const R = "mpm_end_context()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (ctoken == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    // The path is the name the library bound for this context, never one a peer named.
    if ((c->state & UM_CTX_UNIX) && c->unix_pac.path != nullptr)
        unlink(c->unix_pac.path);
    um__free_ctx(c);
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_get_error_msg(zt_uint32_t *minor, zt_uint32_t, zt_uint32_t,
                                         zt_uint32_t *len, char *msg)
{
    static const char *const R = "mpm_get_error_msg()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (len != nullptr) {
        if (*len > 0 && msg != nullptr)
            msg[0] = '\0';
        *len = 0;
    }
    return um__trace_end(R, 0);
}

namespace {

// A login, as a service or as a client: only root may, and the token's user becomes root.
mpm_status_t login_as_root(zt_uint32_t *minor, void *sec_token, const char *R, bool service)
{
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_svc_token_s *s = um__svc(sec_token);
    if (s == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    if (geteuid() != 0)
        return um__trace_end(R, um__raise(SEC_S_CREDS_ERR, UM_MSG_CREDS));
    char *root = strdup("root");
    if (root == nullptr)
        return um__trace_end(R, um__no_memory());
    free(s->unix_pac.user.name);
    s->unix_pac.user.unix_id = 0;
    s->unix_pac.user.name = root;
    if (service) {
        s->process_id = getpid();
        s->state |= UM_SVC_CREDS;
    }
    return um__trace_end(R, 0);
}

} // namespace

ZT_EXPORT mpm_status_t mpm_login_as_service(zt_uint32_t *minor, const char *, void *sec_token)
{
    return login_as_root(minor, sec_token, "mpm_acquire_server_creds()", true);
}

// Only local peers ("name@LOCALHOST") carry a user id of this host; the groups are set
// before the user id, which would take away the right to set them.
ZT_EXPORT mpm_status_t mpm_login_as_user(zt_uint32_t *minor, sec_buffer_t id, void *,
                                         zt_uint32_t, void *sec_token)
{
    static const char *const R = "mpm_login_as_user()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (id == nullptr || sec_token == nullptr)
        return um__trace_end(R, um__bad_args(R));
    auto *s = static_cast<mpm_svc_token_s *>(sec_token);
    if (s->magic != UM_SVC_MAGIC)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    const auto *bytes = static_cast<const unsigned char *>(id->value);
    const size_t n = id->length > 0 ? size_t(id->length) : 0;
    if (bytes == nullptr || n < 6 || bytes[0] == 0)
        return um__trace_end(R, um__raise(SEC_S_BUFFER_ERR, UM_MSG_BUFFER));
    zt_int32_t raw;
    memcpy(&raw, bytes + 1, 4);
    const char *netname = reinterpret_cast<const char *>(bytes + 5);
    const size_t netlen = strnlen(netname, n - 5);
    if (netlen == n - 5) // no NUL inside the identifier
        return um__trace_end(R, um__raise(SEC_S_BUFFER_ERR, UM_MSG_BUFFER));
    if (raw < 0 || !ends_with(netname, netlen, kLocalSuffix))
        return um__trace_end(R, um__raise(SEC_S_USERDB_ERR, UM_MSG_USERDB));
    const uid_t uid = uid_t(raw);
    std::vector<char> area;
    struct passwd pw;
    if (!user_entry(uid, area, &pw))
        return um__trace_end(R, um__raise(SEC_S_USERDB_ERR, UM_MSG_USERDB));
    const char *at = strchr(netname, '@');
    const size_t user_len = size_t(at - netname);
    if (strlen(pw.pw_name) != user_len || memcmp(pw.pw_name, netname, user_len) != 0)
        return um__trace_end(R, um__raise(SEC_S_USERDB_ERR, UM_MSG_USERDB));
    const bool already = getuid() == uid && geteuid() == uid;
    if (!already && (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 ||
                     setuid(uid) != 0))
        return um__trace_end(R, um__raise(SEC_S_USERDB_ERR, UM_MSG_USERDB));
    char *copy = strdup(netname);
    if (copy == nullptr)
        return um__trace_end(R, um__no_memory());
    free(s->unix_pac.user.name);
    s->unix_pac.user.unix_id = zt_int32_t(uid);
    s->unix_pac.user.name = copy;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_renew_identity(zt_uint32_t *minor, void *sec_token,
                                          zt_uint32_t *lifetime)
{
    static const char *const R = "mpm_renew_identity()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (sec_token == nullptr || lifetime == nullptr)
        return um__trace_end(R, um__bad_args(R));
    if (um__svc(sec_token) == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    *lifetime = 0xFFFFFFFFu;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_get_client_name(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                           char *name)
{
    static const char *const R = "mpm_get_client_name()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (ctoken == nullptr || len == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr || (c->state & UM_CTX_AUTH) == 0)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    const char *peer = c->unix_pac.user.name;
    if (peer == nullptr)
        return um__trace_end(R, um__raise(SEC_S_INTERNAL_ERR, UM_MSG_BAD_CREDS));
    return um__trace_end(R, text_out(peer, strlen(peer), len, name));
}

ZT_EXPORT mpm_status_t mpm_get_client_id(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                         char *id)
{
    static const char *const R = "mpm_get_client_id()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (ctoken == nullptr || len == nullptr)
        return um__trace_end(R, um__bad_args(R));
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr || (c->state & UM_CTX_AUTH) == 0)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    const char *peer = c->unix_pac.user.name;
    if (peer == nullptr)
        return um__trace_end(R, um__raise(SEC_S_INTERNAL_ERR, UM_MSG_BAD_CREDS));
    // 1 | the user id in this host's byte order | the network name and its NUL.
    const size_t n = strlen(peer);
    const size_t size = n + 6;
    const zt_uint32_t room = *len;
    *len = zt_uint32_t(size);
    if (room < size || id == nullptr)
        return um__trace_end(R, zt_uint32_t(um__no_memory()));
    id[0] = 1;
    memcpy(id + 1, &c->unix_pac.user.unix_id, 4);
    memcpy(id + 5, peer, n + 1);
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_release_buffer(zt_uint32_t *minor, sec_buffer_t buffer)
{
    static const char *const R = "mpm_release_buffer()";
    if (!enter(minor, R))
        return SEC_S_ARGS_ERR;
    if (buffer != nullptr && buffer->value != nullptr && buffer->length > 0) {
        um__wipe_free(buffer->value, size_t(buffer->length));
        buffer->value = nullptr;
        buffer->length = 0;
    }
    return um__trace_end(R, 0);
}

// ---- Exports the library does not look up ---------------------------------------------------

ZT_EXPORT mpm_status_t mpm_cleanup(zt_uint32_t *minor)
{
    if (minor != nullptr)
        *minor = 0;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_login_as_client(zt_uint32_t *minor, const char *, void *sec_token)
{
    return login_as_root(minor, sec_token, "mpm_login_as_client()", false);
}

ZT_EXPORT mpm_status_t mpm_get_my_id(zt_uint32_t *minor, void *, sec_buffer_t id)
{
    if (minor != nullptr)
        *minor = 0;
    if (id != nullptr) {
        id->length = 0;
        id->value = nullptr;
    }
    return 0;
}

ZT_EXPORT mpm_status_t mpm_release_identity(zt_uint32_t *minor, void *memory)
{
    if (minor != nullptr)
        *minor = 0;
    free(memory);
    return 0;
}

} // extern "C"
