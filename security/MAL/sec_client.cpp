// The client's half of context establishment: the methods it offers, the start over the
// server's common list (each mechanism in turn; the first one that starts wins, and only
// when all fail is the first failure returned), the completion steps, the attributes of
// an established context and the texts of module statuses.
#include <stdlib.h>
#include <string.h>

#include "sec_internal.h"

namespace {

// The client tries one mechanism: its service ready, the socket handed over, the first
// context data asked. 0, or the failure (captured by the caller).
int try_mechanism(sec_status_t st, sec_service_token *svc, sec_context_token *c,
                  sec_mpm_slot *slot, const char *service, const char *host,
                  zt_uint32_t flags, sec_buffer_t data)
{
    // Filled in by sec__ready_mechanism and needed by both later calls for its module token, so
    // each step runs only if the one before succeeded.
    sec_mech_record *record = nullptr;
    int rc = sec__ready_mechanism(st, svc, slot, &record);
    // The socket goes to the module before the start, and only for a context that has one. Both
    // calls receive the address of module_ctx, so on any failure the caller has to end whatever is
    // there.
    if (rc == 0 && (c->state & SEC_CTX_SOCKET))
        rc = sec__mpm_set_ctx_attribute(st, slot, record->module_token, &c->sock,
                                        &c->module_ctx);
    if (rc == 0)
        rc = sec__mpm_start_sec_context(st, slot, record->module_token, service, host, flags,
                                        &c->module_ctx, data);
    return rc;
}

} // namespace

extern "C" {

// Packs the codes of the configured mechanisms into buf. The outputs are emptied first and count
// is set only after the packing succeeded, so a failure never shows a count without a list.
ZT_EXPORT int sec_get_auth_methods(sec_buffer_t buf, zt_uint32_t *count)
{
    static const char *const R = "sec_get_auth_methods()";
    sec__enter();
    if (buf == nullptr || count == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_ARGS_ERR, SM_ARGS, R), nullptr);
    buf->length = 0;
    buf->value = nullptr;
    *count = 0;
    // With the value "none" the client offers an empty list and the configuration is not read at
    // all. secure_getenv ignores the variable in programs that run with raised privileges.
    const char *mech = secure_getenv("ZT_SEC_MECH");
    if (mech != nullptr && strcmp(mech, "none") == 0)
        return sec__trace_end(R, sec__pack_methods(nullptr, 0, buf), nullptr);
    // The record chain is shared, so it is read and copied under the mutex; the packing then works
    // from the private copy after the unlock.
    pthread_mutex_lock(&SEC_STATE.mutex);
    int rc = sec__read_reserve_select(nullptr);
    zt_uint32_t n = 0;
    zt_uint32_t *codes = nullptr;
    if (rc == 0) {
        // One element more than needed, because calloc may return null for a size of 0 and an
        // empty configuration would then look like lack of memory.
        codes = static_cast<zt_uint32_t *>(calloc(SEC_STATE.record_count + 1, sizeof *codes));
        if (codes == nullptr)
            rc = sec__no_memory(nullptr);
        for (const sec_config_record *r = SEC_STATE.records; codes != nullptr && r != nullptr;
             r = r->next)
            codes[n++] = r->mech_code;
    }
    pthread_mutex_unlock(&SEC_STATE.mutex);
    if (rc == 0)
        rc = sec__pack_methods(codes, n, buf);
    if (rc == 0)
        *count = n;
    free(codes);
    return sec__trace_end(R, rc, nullptr);
}

// Starts a context and produces the first block for the server. Apart from 0 and SEC_S_CONTINUE,
// SEC_S_UNAUTHENTICATED can also come with a usable context and a block in out, so a caller must
// not treat it like the other errors.
ZT_EXPORT int sec_start_sec_context(sec_status_t st, sec_token_t svc_token,
                                    sec_buffer_t methods, const char *target_service,
                                    const char *target_host, zt_uint32_t flags,
                                    sec_token_t *ctx, sec_buffer_t out)
{
    static const char *const R = "sec_start_sec_context";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr || target_service == nullptr || target_host == nullptr ||
        ctx == nullptr || out == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    out->length = 0;
    out->value = nullptr;
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    sec_context_token *c = nullptr;
    // A peer-to-peer context is always created here, so the caller's handle must be empty.
    // Otherwise a handle is accepted only if nothing but a socket has been set on it: the state
    // must equal SEC_CTX_SOCKET exactly.
    if (flags & SEC_F_P2P_CONTEXT) {
        if (*ctx != nullptr)
            return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_P2P_TOKEN), st);
    } else if (*ctx != nullptr) {
        c = sec__ctx(*ctx);
        if (c == nullptr || c->state != SEC_CTX_SOCKET || c->seq != 0)
            return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    }
    if (c == nullptr) {
        c = sec__new_context(svc);
        if (c == nullptr)
            return sec__trace_end(R, sec__no_memory(st), st);
        *ctx = c;
    }
    c->state |= SEC_CTX_CLIENT;
    c->version = 2;
    // A peer-to-peer context needs no exchange: it is established at once, methods is never read
    // and out stays empty.
    if (flags & SEC_F_P2P_CONTEXT) {
        c->state |= SEC_CTX_P2P | SEC_CTX_ESTABLISHED;
        return sec__trace_end(R, 0, st);
    }

    zt_uint8_t version;
    const unsigned char *codes;
    zt_uint32_t count;
    int rc = methods == nullptr ? sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R)
                                : sec__unpack_methods(methods, &version, &codes, &count);
    if (rc != 0) {
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    bool unauthenticated_ok = false;
    // The failure store is emptied before the loop, so that what is retrieved after it comes from
    // these attempts.
    sec__discard(st);
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint32_t code = sec__load_be32(codes + 4 * i);
        sec_mpm_slot *slot = sec__get_mpm_entry(code);
        // A code without a module entry ends the whole start; the mechanisms after it are not
        // tried.
        if (slot == nullptr) {
            sec__discard(st);
            rc = sec__fail(st, SEC_S_MECH_ERR, SM_MECH);
            return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
        }
        sec_buffer_desc data = {0, nullptr};
        rc = try_mechanism(st, svc, c, slot, target_service, target_host, flags, &data);
        if (rc != 0) {
            // Read before the status is passed on to sec__capture, since the test below needs the
            // value the module left.
            const zt_uint32_t major = st->maj_stat;
            sec__capture(rc, st);
            // All attempts share the same module_ctx, so the remains of this one are cleared away
            // before the next mechanism starts.
            sec__mpm_release_buffer(slot, &data);
            sec__end_module_context(slot, &c->module_ctx);
            if (major == SEC_S_UNAUTHENTICATED)
                unauthenticated_ok = true;
            continue;
        }
        // rc is 0 here, but the major status still tells whether the module expects more; it is
        // saved before the stored failures and the status go to sec__discard.
        const zt_uint32_t major = st->maj_stat;
        c->slot = slot;
        c->state |= SEC_CTX_MODULE;
        sec__discard(st);
        // A module with nothing to send must be finished. If it also asks to continue, the server
        // could never answer, so the start fails; otherwise the context is established without a
        // message.
        if (data.value == nullptr || data.length <= 0) {
            sec__mpm_release_buffer(slot, &data);
            if (major == SEC_S_CONTINUE) {
                rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_NO_OUTPUT);
                return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
            }
            c->state |= SEC_CTX_ESTABLISHED;
            return sec__trace_end(R, 0, st);
        }
        // Counted before sending, so the first block carries 1, and sec_complete_sec_context can
        // take a seq of 0 to mean that nothing was sent.
        ++c->seq;
        rc = sec__send_step(st, c, 2, code, major, &data, out);
        // 0 and SEC_S_CONTINUE are both normal results and keep the context; only larger codes
        // drop it.
        if (rc > SEC_S_CONTINUE)
            rc = sec__drop_context(ctx, c, out, rc);
        return sec__trace_end(R, rc, st);
    }
    // One mechanism that reported SEC_S_UNAUTHENTICATED is enough to go on below, even if others
    // failed differently. With two mechanisms that both fail for other reasons, the first failure
    // is returned and the context dropped.
    if (count > 0 && !unauthenticated_ok) {
        rc = sec__retrieve(st);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    // No mechanism in common, or one that lets the client go unauthenticated.
    sec__discard(st);
    // The server still has to learn of the outcome, so it gets a numbered block without context
    // data.
    ++c->seq;
    if (sec__pack_ccdb(2, 0, c->seq, 0, nullptr, 0, out) != 0)
        return sec__trace_end(R, sec__drop_context(ctx, c, out, sec__no_memory(st)), st);
    // The context stays usable although the return code is not 0. SEC_CTX_MODULE is not set, so
    // attribute queries later answer without a module.
    c->state |= SEC_CTX_ESTABLISHED;
    return sec__trace_end(R, sec__fail(st, SEC_S_UNAUTHENTICATED, SM_UNAUTH_CLIENT), st);
}

// Handles one reply from the server: checks that the block belongs to this exchange, passes its
// data to the module, then either finishes or sends the next block. Called again for each reply
// until the context is established; a failure after the argument and token checks drops the
// context.
ZT_EXPORT int sec_complete_sec_context(sec_status_t st, sec_buffer_t reply, sec_token_t *ctx,
                                       sec_buffer_t out)
{
    static const char *const R = "sec_complete_sec_context";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (ctx == nullptr || *ctx == nullptr || reply == nullptr || reply->value == nullptr ||
        reply->length <= 0 || out == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_context_token *c = sec__ctx(*ctx);
    // Only a client context in mid-exchange qualifies: started, at least one block sent, a
    // mechanism chosen and not yet established.
    if (c == nullptr || (c->state & SEC_CTX_CLIENT) == 0 ||
        (c->state & (SEC_CTX_ESTABLISHED | SEC_CTX_P2P)) != 0 || c->seq == 0 ||
        c->slot == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    out->length = 0;
    out->value = nullptr;
    sec_ccdb block;
    int rc = sec__unpack_ccdb(reply, &block);
    // A reply repeats the number of the block it answers: after the client sent 1, the server must
    // return 1. The number is compared for version 2 blocks only.
    if (rc == 0 && block.version == 2 && block.seq != c->seq)
        rc = sec__raise(SEC_S_BUFFER_ERR, SM_BUFFER);
    // Mechanism code 0 means the server went on without authentication. It is tested before the
    // comparison with the slot, which would otherwise report it as a wrong mechanism.
    if (rc == 0 && block.mech_code == 0)
        rc = sec__raise(SEC_S_UNAUTHENTICATED, SM_UNAUTH_FORCED);
    if (rc == 0 && block.mech_code != c->slot->mech_code)
        rc = sec__raise(SEC_S_MECH_ERR, SM_MECH);
    if (rc != 0) {
        // sec__raise is not given the status, so the code is stored by hand for all the checks
        // above.
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    sec_mpm_slot *slot = c->slot;
    // The cast is needed because sec_buffer_desc holds a plain pointer while the block's data is
    // const.
    sec_buffer_desc in = {zt_int32_t(block.length), const_cast<unsigned char *>(block.data)};
    sec_buffer_desc data = {0, nullptr};
    rc = sec__mpm_complete_sec_context(st, slot, &in, c->module_ctx, &data);
    if (rc != 0) {
        sec__mpm_release_buffer(slot, &data);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    const zt_uint32_t major = st->maj_stat;
    // Nothing left to send. That contradicts a module that wants to continue, and equally a server
    // whose block said more is expected; only when both agree that the exchange is over does the
    // context advance.
    if (data.value == nullptr || data.length <= 0) {
        sec__mpm_release_buffer(slot, &data);
        if (major == SEC_S_CONTINUE)
            rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_NO_OUTPUT);
        else if (block.flags & SEC_CCDB_MORE)
            rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_NO_OUTPUT_PEER);
        if (rc != 0)
            return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
        return sec__trace_end(R, sec__advance(st, c, major), st);
    }
    // Tested before the increment: a block numbered 255 can still be sent, a 256th cannot. The
    // module's data is released here because it will not be passed on.
    if (c->seq == 255) {
        sec__mpm_release_buffer(slot, &data);
        rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_SEQ_MAX, slot->mnemonic);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    ++c->seq;
    // Answers in the version and mechanism of the server's block rather than a fixed version 2.
    rc = sec__send_step(st, c, block.version, block.mech_code, major, &data, out);
    if (rc > SEC_S_CONTINUE)
        rc = sec__drop_context(ctx, c, out, rc);
    return sec__trace_end(R, rc, st);
}

} // extern "C"

namespace {

// Works out one attribute of an established context. The callers admit only lifetime and flags, so
// anything that is not the lifetime is the flags. The value is written only on success.
int ctx_attribute(sec_status_t st, sec_context_token *c, zt_uint32_t attribute,
                  zt_uint32_t *value)
{
    // False for peer-to-peer and unauthenticated contexts, which have no module to ask: their
    // lifetime is 0xFFFFFFFF and their flags are 0.
    const bool module = (c->state & SEC_CTX_MODULE) != 0 && c->module_ctx != nullptr;
    int rc = 0;
    zt_uint32_t v = 0;
    if (attribute == SEC_C_LIFETIME) {
        v = 0xFFFFFFFFu;
        if (module)
            rc = sec__mpm_get_ctx_lifetime(st, c->slot, c->module_ctx, &v);
    } else if (module) {
        rc = sec__mpm_get_ctx_flags(st, c->slot, c->module_ctx, &v);
        // Added to the module's own flags, so a caller can tell a context backed by a module from
        // one whose flags are simply 0.
        v |= SEC_C_MODULE_CONTEXT;
    }
    if (rc == 0)
        *value = v;
    return rc;
}

} // namespace

extern "C" {

ZT_EXPORT int sec_get_ctx_attribute(sec_status_t st, sec_token_t ctx, zt_uint32_t attribute,
                                    zt_uint32_t *value)
{
    static const char *const R = "sec_get_ctx_attribute";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (ctx == nullptr || value == nullptr ||
        (attribute != SEC_C_LIFETIME && attribute != SEC_C_FLAGS))
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_context_token *c = sec__established(ctx);
    if (c == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    return sec__trace_end(R, ctx_attribute(st, c, attribute, value), st);
}

// The same answer as asking sec_get_ctx_attribute for SEC_C_LIFETIME, except that lifetime may be
// null.
ZT_EXPORT int sec_get_ctx_lifetime(sec_status_t st, sec_token_t ctx, zt_uint32_t *lifetime)
{
    static const char *const R = "sec_get_ctx_lifetime";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (ctx == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_context_token *c = sec__established(ctx);
    if (c == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    // Without a place for the result the call still tells whether the token is an established
    // context, as that was checked first.
    if (lifetime == nullptr)
        return sec__trace_end(R, 0, st);
    return sec__trace_end(R, ctx_attribute(st, c, SEC_C_LIFETIME, lifetime), st);
}

// Two statuses are involved: status, passed by value, is the one to explain and names its
// mechanism; st receives the result of this call. A null msg is accepted and nothing is looked up.
ZT_EXPORT int sec_get_error_msg(sec_status_t st, sec_status_desc status, char **msg)
{
    static const char *const R = "sec_get_error_msg";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (msg == nullptr)
        return sec__trace_end(R, 0, st);
    *msg = nullptr;
    sec_mpm_slot *slot = sec__get_mpm_entry(status.mech_code);
    if (slot == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_MECH_ERR, SM_MECH), st);
    zt_uint32_t length = 0;
    // The lambda ties the module's query to this slot and status, leaving sec__ask_text to supply
    // the length and the area. The length of the text is not returned, so callers rely on its NUL.
    const int rc = sec__ask_text(
        st, SEC_MPM_MSG_LEN,
        [&](zt_uint32_t *len, char *area) {
            return sec__mpm_get_error_msg(st, slot, status.maj_stat, status.min_stat, len, area);
        },
        msg, &length);
    return sec__trace_end(R, rc, st);
}

// Takes a text from sec_get_error_msg; null is allowed. The text must still end in its NUL, since
// strlen gives the number of bytes passed on for wiping.
ZT_EXPORT int sec_free_error_msg(char *msg)
{
    if (msg != nullptr)
        sec__wipe_free(msg, strlen(msg));
    return 0;
}

} // extern "C"
