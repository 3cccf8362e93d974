// Service and context tokens: their making, checking and end, the socket a context is
// set up for (with a name bound for it when the caller wants one), and buffer release.
// A token is recognised by its magic; ending one clears it before it is freed.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "sec_internal.h"

sec_service_token *sec__svc(sec_token_t token)
{
    sec_service_token *svc = static_cast<sec_service_token *>(token);
    if (svc == nullptr || svc->magic != SEC_SVC_MAGIC || (svc->flags & SEC_SVC_VALID) == 0)
        return nullptr;
    return svc;
}

sec_context_token *sec__ctx(sec_token_t token)
{
    sec_context_token *ctx = static_cast<sec_context_token *>(token);
    if (ctx == nullptr || ctx->magic != SEC_CTX_MAGIC)
        return nullptr;
    return ctx;
}

sec_context_token *sec__established(sec_token_t token)
{
    sec_context_token *ctx = sec__ctx(token);
    return ctx != nullptr && (ctx->state & SEC_CTX_ESTABLISHED) != 0 ? ctx : nullptr;
}

sec_context_token *sec__new_context(sec_service_token *svc)
{
    sec_context_token *ctx = static_cast<sec_context_token *>(calloc(1, sizeof *ctx));
    if (ctx == nullptr)
        return nullptr;
    ctx->magic = SEC_CTX_MAGIC;
    ctx->svc = svc;
    ctx->sock.fd = -1;
    return ctx;
}

void sec__free_context(sec_context_token *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->sock.path != nullptr) {
        if (ctx->sock.type & SEC_SOCK_UNLINK)
            unlink(ctx->sock.path);
        free(ctx->sock.path);
    }
    explicit_bzero(ctx, sizeof *ctx);
    free(ctx);
}

int sec__drop_context(sec_token_t *ctx, sec_context_token *c, sec_buffer_t out, int rc)
{
    sec__end_module_context(c->slot, &c->module_ctx);
    sec__free_context(c);
    *ctx = nullptr;
    sec_release_buffer(out);
    return rc;
}

int sec__advance(sec_status_t st, sec_context_token *c, zt_uint32_t major)
{
    if (major == SEC_S_CONTINUE) {
        c->state |= SEC_CTX_MORE;
        st->maj_stat = SEC_S_CONTINUE;
        return SEC_S_CONTINUE;
    }
    c->state = (c->state & ~SEC_CTX_MORE) | SEC_CTX_ESTABLISHED;
    return 0;
}

int sec__send_step(sec_status_t st, sec_context_token *c, zt_uint16_t version,
                   zt_uint32_t code, zt_uint32_t major, sec_buffer_t data, sec_buffer_t out)
{
    const int rc = sec__pack_ccdb(version, code, c->seq,
                                  major == SEC_S_CONTINUE ? SEC_CCDB_MORE : 0, data->value,
                                  size_t(data->length), out);
    sec__mpm_release_buffer(c->slot, data);
    if (rc != 0)
        return sec__no_memory(st);
    return sec__advance(st, c, major);
}

namespace {

void free_service(sec_service_token *svc)
{
    for (sec_mech_record *r = svc->mechs; r != nullptr;) {
        sec_mech_record *next = r->next;
        free(r);
        r = next;
    }
    free(svc->service_name);
    pthread_mutex_destroy(&svc->mutex);
    explicit_bzero(svc, sizeof *svc);
    free(svc);
}

// The name bound for a context: the caller's prefix, "sec", the process and kernel thread
// ids and the clock in hexadecimal, unique among the contexts of all threads.
bool bind_name(int fd, const char *prefix, char **bound)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%ssec%x%x%08x%08x", prefix,
                           unsigned(getpid()), unsigned(gettid()), unsigned(now.tv_sec),
                           unsigned(now.tv_nsec));
    if (n < 0 || size_t(n) >= sizeof addr.sun_path)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), socklen_t(sizeof addr)) != 0)
        return false;
    *bound = strdup(addr.sun_path);
    if (*bound == nullptr) {
        unlink(addr.sun_path);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

ZT_EXPORT int sec_start(sec_status_t st, zt_uint32_t flags, sec_token_t *svc_token)
{
    static const char *const R = "sec_start";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr ||
        (flags & (SEC_F_UNAUTH_ALLOWED | SEC_F_UNAUTH_REFUSED)) ==
            (SEC_F_UNAUTH_ALLOWED | SEC_F_UNAUTH_REFUSED))
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    *svc_token = nullptr;
    sec_service_token *svc = static_cast<sec_service_token *>(calloc(1, sizeof *svc));
    if (svc == nullptr)
        return sec__trace_end(R, sec__no_memory(st), st);
    svc->magic = SEC_SVC_MAGIC;
    pthread_mutex_init(&svc->mutex, nullptr);
    svc->flags = SEC_SVC_VALID | ((flags & SEC_F_UNAUTH_REFUSED) ? SEC_SVC_REFUSE_UNAUTH : 0);
    svc->start_flags = flags;

    pthread_mutex_lock(&SEC_STATE.mutex);
    int rc = sec__read_reserve_select(nullptr);
    sec_mpm_slot *preferred = nullptr;
    if (rc == 0 && SEC_STATE.records != nullptr)
        rc = sec__reserve_mpm(SEC_STATE.records, &preferred);
    pthread_mutex_unlock(&SEC_STATE.mutex);
    if (rc != 0) {
        free_service(svc);
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, rc, st);
    }
    if ((flags & SEC_F_NO_MPM_START) == 0 && preferred != nullptr &&
        sec__ready_mechanism(st, svc, preferred, nullptr, false) != 0) {
        // Started again by the next routine that needs it; the block tells what happened.
        cu_set_no_error_1();
    }
    *svc_token = svc;
    return sec__trace_end(R, 0, st);
}

ZT_EXPORT int sec_end(sec_status_t st, zt_uint32_t flags, sec_token_t svc_token)
{
    static const char *const R = "sec_end";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr)
        return sec__trace_end(R, 0, st);
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    int rc = 0;
    pthread_mutex_lock(&svc->mutex);
    for (sec_mech_record *r = svc->mechs; r != nullptr; r = r->next)
        if (r->flags & SEC_MECH_STARTED)
            rc = sec__mpm_end(st, r->slot, flags, r->module_token);
    pthread_mutex_unlock(&svc->mutex);
    free_service(svc);
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_setup_socket(sec_token_t svc_token, int fd, zt_uint32_t flags,
                               const char *path, sec_token_t *ctx)
{
    static const char *const R = "sec_setup_socket";
    sec__enter();
    if (svc_token == nullptr || ctx == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_ARGS_ERR, SM_ARGS, R), nullptr);
    *ctx = nullptr;
    if (fd < 0)
        return sec__trace_end(R, sec__raise(SEC_S_SOCKET_ERR, SM_SOCKET), nullptr);
    const bool unix_socket = (flags & SEC_F_UNIX_SOCKET) != 0;
    const bool inet_socket = (flags & SEC_F_INET_SOCKET) != 0;
    const bool bind_it = unix_socket && (flags & SEC_F_NO_BIND) == 0;
    if (unix_socket == inet_socket ||
        (bind_it && (path == nullptr || *path == '\0' || strlen(path) > SEC_SOCK_PATH_MAX)))
        return sec__trace_end(R, sec__raise(SEC_S_ARGS_ERR, SM_ARGS, R), nullptr);
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_TOKEN_ERR, SM_TOKEN), nullptr);
    sec_context_token *c = sec__new_context(svc);
    if (c == nullptr)
        return sec__trace_end(R, sec__no_memory(nullptr), nullptr);
    c->sock.fd = fd;
    c->sock.type = flags & (SEC_F_UNIX_SOCKET | SEC_F_INET_SOCKET | SEC_F_NO_BIND);
    struct sockaddr_storage addr = {};
    socklen_t len = sizeof addr;
    int rc = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        (inet_socket && addr.ss_family != AF_INET) ||
        (unix_socket && addr.ss_family != AF_UNIX && addr.ss_family != AF_UNSPEC) ||
        (bind_it && !bind_name(fd, path, &c->sock.path)))
        rc = sec__raise(SEC_S_SOCKET_ERR, SM_SOCKET);
    if (rc != 0) {
        sec__free_context(c);
        return sec__trace_end(R, rc, nullptr);
    }
    if (bind_it)
        c->sock.type |= SEC_SOCK_UNLINK;
    c->state = SEC_CTX_SOCKET;
    *ctx = c;
    return sec__trace_end(R, 0, nullptr);
}

ZT_EXPORT int sec_end_context(sec_status_t st, sec_token_t ctx, sec_buffer_t buf)
{
    static const char *const R = "sec_end_context";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (ctx != nullptr) {
        sec_context_token *c = sec__ctx(ctx);
        if (c == nullptr)
            return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
        sec__end_module_context(c->slot, &c->module_ctx);
        sec__free_context(c);
    }
    sec_release_buffer(buf);
    return sec__trace_end(R, 0, st);
}

ZT_EXPORT int sec_release_buffer(sec_buffer_t buf)
{
    if (buf != nullptr) {
        if (buf->value != nullptr && buf->length > 0)
            explicit_bzero(buf->value, size_t(buf->length));
        free(buf->value);
        buf->length = 0;
        buf->value = nullptr;
    }
    return 0;
}

ZT_EXPORT int sec__free_buffer(sec_buffer_t buf)
{
    return sec_release_buffer(buf);
}

} // extern "C"
