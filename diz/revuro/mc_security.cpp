// The session's security state during the handshake: the service token, the context
// bound to the socket, the method list, the client's token and a copy of the daemon's.
// Each flag bit tells what the block holds, so that the clean-up releases exactly that
// whatever step failed; it lives from just before the connection to the handshake's end.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cu_error.h>
#include <ztsec.h>

#include "mc_session.h"
#include "mc_trace.h"

// The eight bits fill zt_uint8_t completely, so another flag needs a wider type for the flags
// field and for the casts that clear bits.
enum : zt_uint8_t {
    SEC_TCP = 0x01,
    SEC_SERVICE = 0x02,
    SEC_CONTEXT = 0x04,
    SEC_METHODS = 0x08,
    SEC_METHODS_OURS = 0x10,
    SEC_CLIENT_TOKEN = 0x20,
    SEC_DAEMON_TOKEN = 0x40,
    SEC_COMPLETE = 0x80,
};

// Owned through ses_security and allocated zeroed, so a buffer that no step has filled is empty
// with a null value. While SEC_CONTEXT is set, the block accounts for one count in
// ses_comm_refcnt; whoever clears the bit must also drop that count.
struct imc_sec_block_t {
    zt_uint8_t flags;
    sec_token_t service;
    sec_token_t context;
    sec_buffer_desc methods;
    zt_uint32_t method_count;
    sec_buffer_desc client_token;
    sec_buffer_desc daemon_token;
};

namespace {

// The text of the thread's current error (the security library's), to release.
char *current_errmsg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    cu_rel_error_1(e);
    return msg;
}

// The security library's own error, recorded before a mapped error replaces it.
void warn_security()
{
    if (!imc_tr_security_warning_on(imc_tr_level(IMC_TR_ERRORS)))
        return;
    char *msg = current_errmsg();
    imc_tr_data(IMC_TR_SECURITY_WARNING, {imc_tr_string(msg)});
    cu_rel_errmsg_1(msg);
}

// Turns a security-library result into the error the session reports. Result 3 is treated as 12
// only for the two calls that authenticate: from sec_start_sec_context it gives error 39, from
// sec_setup_socket it gives 37 with the routine's name, the result and the library's text.
int map_failure(const char *routine, int result, bool authenticating)
{
    if (authenticating && result == 3)
        result = 12;
    if (result == 6 || result == 12) {
        warn_security();
        return IMC_SET_ERROR(result == 6 ? 18 : 39);
    }
    // The text is fetched first because setting the new error replaces the one it comes from, and
    // it is released only after IMC_SET_ERROR has used it.
    char *msg = current_errmsg();
    const int rc = IMC_SET_ERROR(37, routine, result, msg != nullptr ? msg : "");
    cu_rel_errmsg_1(msg);
    return rc;
}

// The thread's error kept across security-library calls that only release.
class SavedError {
public:
    SavedError() { cu_get_error_1(&e_); }
    ~SavedError()
    {
        // When there was no earlier error, the thread is reset to none, so an error raised by the
        // releasing calls does not remain as the current one.
        if (e_ != nullptr && e_->cu_error_id != 0)
            cu_pset_error_1(e_);
        else
            cu_set_no_error_1();
        cu_rel_error_1(e_);
    }

private:
    cu_error_t *e_ = nullptr;
};

} // namespace

int imc_sec_start_session(imc_sess_t *s)
{
    auto *b = static_cast<imc_sec_block_t *>(calloc(1, sizeof(imc_sec_block_t)));
    if (b == nullptr)
        return IMC_SET_ERROR(18);
    sec_status_desc st{};
    int rc;
    {
        ImcNoCancel no_cancel;
        rc = sec_start(&st, 0, &b->service);
    }
    if (rc != 0) {
        free(b);
        return map_failure("sec_start", rc, false);
    }
    b->flags = SEC_SERVICE;
    // The block is attached only after sec_start succeeded, so the other functions can take a
    // non-null ses_security to mean that the service token exists.
    s->ses_security = b;
    return 0;
}

// Expects no context to be held: sec_setup_socket writes straight into b->context, so an earlier
// one must go through imc_sec_undo_setup_socket first.
int imc_sec_setup_socket(imc_sess_t *s, bool tcp)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    // The bit is cleared as well as set, because a later attempt may use the other socket kind:
    // flags 0x03 become 0x02 for a local socket. imc_sec_get_client_creds picks its target name by
    // this bit.
    b->flags = zt_uint8_t(tcp ? b->flags | SEC_TCP : b->flags & ~SEC_TCP);
    ++s->ses_comm_refcnt;
    int rc;
    {
        ImcNoCancel no_cancel;
        rc = sec_setup_socket(b->service, s->ses_socket, tcp ? SEC_F_INET_SOCKET : SEC_F_UNIX_SOCKET,
                              tcp ? nullptr : "/tmp/", &b->context);
    }
    if (rc != 0) {
        --s->ses_comm_refcnt;
        b->context = nullptr;
        return map_failure("sec_setup_socket", rc, false);
    }
    b->flags |= SEC_CONTEXT;
    return 0;
}

void imc_sec_undo_setup_socket(imc_sess_t *s)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr || !(b->flags & SEC_CONTEXT))
        return;
    {
        // Declared before the cancel guard and therefore destroyed after it; the caller's error is
        // put back once sec_end_context has finished.
        SavedError keep;
        ImcNoCancel no_cancel;
        sec_status_desc st{};
        sec_end_context(&st, b->context, nullptr);
    }
    b->context = nullptr;
    b->flags &= zt_uint8_t(~SEC_CONTEXT);
    --s->ses_comm_refcnt;
}

// The list handed out still belongs to the block. It stays valid until
// imc_sec_reconcile_auth_methods replaces it or the clean-up releases it.
int imc_sec_get_auth_methods(imc_sess_t *s, void **list, zt_uint32_t *length, zt_uint32_t *count)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    if (!(b->flags & SEC_METHODS)) {
        int rc;
        {
            ImcNoCancel no_cancel;
            rc = sec_get_auth_methods(&b->methods, &b->method_count);
        }
        if (rc != 0)
            return map_failure("sec_get_auth_methods", rc, false);
        b->flags |= SEC_METHODS;
    }
    *list = b->methods.value;
    *length = zt_uint32_t(b->methods.length);
    *count = b->method_count;
    return 0;
}

int imc_sec_reconcile_auth_methods(imc_sess_t *s, const void *data, zt_uint32_t length)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    // An empty answer keeps the method list already held.
    if (data == nullptr || length == 0)
        return 0;
    void *copy = malloc(length);
    if (copy == nullptr)
        return IMC_SET_ERROR(18);
    memcpy(copy, data, length);
    // The copy was made before this point, so running out of memory leaves the old list usable.
    // SEC_METHODS_OURS tells which allocator owns the value: free for a copy made here,
    // sec_release_buffer for the library's list.
    if (b->flags & SEC_METHODS) {
        if (b->flags & SEC_METHODS_OURS) {
            free(b->methods.value);
        } else {
            ImcNoCancel no_cancel;
            sec_release_buffer(&b->methods);
        }
    }
    b->methods.value = copy;
    b->methods.length = zt_int32_t(length);
    b->flags |= SEC_METHODS | SEC_METHODS_OURS;
    return 0;
}

int imc_sec_get_client_creds(imc_sess_t *s, void **token, zt_uint32_t *length)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    // The context is started only once. After a round in imc_sec_authenticate_server the flag is
    // still set, and this returns the reply token which that round left in client_token.
    if (!(b->flags & SEC_CLIENT_TOKEN)) {
        char host[256];
        const char *target = host;
        if (b->flags & SEC_TCP) {
            if (s->ses_contact == nullptr)
                return IMC_INTERNAL_ERROR();
            target = s->ses_contact->point.IP_point.name;
        } else {
            if (gethostname(host, sizeof host) != 0)
                return IMC_INTERNAL_ERROR();
            // gethostname may leave a truncated name without its terminator.
            host[sizeof host - 1] = '\0';
        }
        sec_status_desc st{};
        int rc;
        {
            ImcNoCancel no_cancel;
            rc = sec_start_sec_context(&st, b->service, &b->methods, "ztdiz", target, 1, &b->context,
                                       &b->client_token);
        }
        if (rc == 0 || rc == 2) {
            b->flags |= SEC_CLIENT_TOKEN | SEC_COMPLETE;
        } else if (rc == 1) {
            b->flags |= SEC_CLIENT_TOKEN;
            // Result 1 means that the daemon's token is still needed, so
            // imc_sec_authenticate_server must run before the handshake can count as complete.
            b->flags &= zt_uint8_t(~SEC_COMPLETE);
        } else {
            if (b->context == nullptr && (b->flags & SEC_CONTEXT)) { // freed by the failure
                b->flags &= zt_uint8_t(~SEC_CONTEXT);
                --s->ses_comm_refcnt;
            }
            return map_failure("sec_start_sec_context", rc, true);
        }
    }
    *token = b->client_token.value;
    *length = zt_uint32_t(b->client_token.length);
    return 0;
}

int imc_sec_authenticate_server(imc_sess_t *s, const void *data, zt_uint32_t length, bool *done)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    // Reached when the start already completed the context, or on the call after a final token was
    // sent; the data is then not looked at.
    if (b->flags & SEC_COMPLETE) {
        *done = true;
        return 0;
    }
    if (data == nullptr || length == 0)
        return IMC_SET_ERROR(41);
    void *copy = malloc(length);
    if (copy == nullptr)
        return IMC_SET_ERROR(18);
    memcpy(copy, data, length);
    // Null in the first round; in later rounds it frees the previous daemon token.
    free(b->daemon_token.value);
    b->daemon_token.value = copy;
    b->daemon_token.length = zt_int32_t(length);
    b->flags |= SEC_DAEMON_TOKEN;
    sec_status_desc st{};
    int rc;
    {
        ImcNoCancel no_cancel;
        // The token sent last is released before the library writes the next one into the same
        // buffer, so pointers from imc_sec_get_client_creds end here.
        sec_release_buffer(&b->client_token);
        rc = sec_complete_sec_context(&st, &b->daemon_token, &b->context, &b->client_token);
    }
    // Clearing the bit with the count keeps the clean-up from ending the context and lowering
    // ses_comm_refcnt a second time.
    if (rc != 1 && b->context == nullptr && (b->flags & SEC_CONTEXT)) { // freed by the library
        b->flags &= zt_uint8_t(~SEC_CONTEXT);
        --s->ses_comm_refcnt;
    }
    if (rc == 0) {
        // Complete here; a last token still has to reach the daemon, whose context
        // completes with it.
        *done = b->client_token.length <= 0;
        // With a 40-byte token left, done is false while this bit is set: the caller fetches and
        // sends the token, and the next call here reports done. With length 0, done is true at
        // once.
        b->flags |= SEC_COMPLETE;
        return 0;
    }
    if (rc == 1) {
        *done = false;
        return 0;
    }
    if (rc == 2) {
        warn_security();
        // Any listener on the daemon's address could force this; a client that chose no
        // method completes at its start and never comes here.
        return IMC_SET_ERROR(41);
    }
    return map_failure("sec_complete_sec_context", rc, true);
}

void imc_sec_cleanup_session(imc_sess_t *s)
{
    imc_sec_block_t *b = s->ses_security;
    if (b == nullptr)
        return;
    SavedError keep;
    ImcNoCancel no_cancel;
    sec_status_desc st{};
    free(b->daemon_token.value);
    // No flag is tested for the two tokens, since a buffer never filled is still zeroed.
    sec_release_buffer(&b->client_token);
    if (b->flags & SEC_METHODS) {
        if (b->flags & SEC_METHODS_OURS)
            free(b->methods.value);
        else
            sec_release_buffer(&b->methods);
    }
    // The context is ended before the service token it was set up with.
    if (b->flags & SEC_CONTEXT) {
        sec_end_context(&st, b->context, nullptr);
        --s->ses_comm_refcnt;
    }
    if (b->flags & SEC_SERVICE)
        sec_end(&st, 0, b->service);
    free(b);
    s->ses_security = nullptr;
}
