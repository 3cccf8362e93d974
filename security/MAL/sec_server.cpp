// The server's half: the common list of methods, the receipt of the client's context
// data blocks through the mechanism the first block names, the service's logins and
// renewals over every configured mechanism (any one succeeding is enough), and the
// client's identity once the context is established.
#include <stdlib.h>
#include <string.h>

#include "sec_internal.h"

namespace {

// The receiving context's check: a given token is either as sec_setup_socket left it
// (before its first block) or a server context still in its exchange.
bool receivable(const sec_context_token *c)
{
    // Before the first block the state must be exactly SEC_CTX_SOCKET, with no other bit set.
    // Later the bits are tested singly, since more of them may have been added by then.
    if (c->seq == 0)
        return c->state == SEC_CTX_SOCKET;
    return (c->state & SEC_CTX_SERVER) != 0 && (c->state & SEC_CTX_MORE) != 0 &&
           (c->state & SEC_CTX_ESTABLISHED) == 0;
}

// The first block's mechanism: its slot, its service ready and logged in, the socket.
int first_exchange(sec_status_t st, sec_service_token *svc, sec_context_token *c,
                   zt_uint32_t code)
{
    sec_mpm_slot *slot = sec__get_mpm_entry(code);
    if (slot == nullptr)
        return sec__fail(st, SEC_S_MECH_ERR, SM_MECH);
    sec_mech_record *record = nullptr;
    int rc = sec__ready_mechanism(st, svc, slot, &record);
    if (rc != 0)
        return rc;
    // The context gets its slot and record only once the mechanism is ready. Later blocks use
    // these two fields and do no lookup of their own.
    c->slot = slot;
    c->mech = record;
    // With a socket, the module creates its context here from the socket's data, and the receive
    // call that follows is given the same module_ctx field.
    if (c->state & SEC_CTX_SOCKET)
        rc = sec__mpm_set_ctx_attribute(st, slot, record->module_token, &c->sock,
                                        &c->module_ctx);
    return rc;
}

// Runs `one` (start, log in, renew) over every configured mechanism; 0 when one of them
// succeeded, else the first failure.
template <class One>
int every_mechanism(sec_status_t st, One one)
{
    sec_mpm_slot **slots = nullptr;
    // The state mutex covers only the making of the list. The modules run without it, so a slow
    // login does not hold up other users of the configuration.
    pthread_mutex_lock(&SEC_STATE.mutex);
    int rc = sec__read_reserve_select(&slots);
    pthread_mutex_unlock(&SEC_STATE.mutex);
    if (rc != 0) {
        st->maj_stat = zt_uint32_t(rc);
        return rc;
    }
    sec__discard(st);
    bool any = false;
    // The loop goes on after a success, so that every mechanism gets its start, login or renewal.
    // The array ends with a null pointer.
    for (sec_mpm_slot **s = slots; *s != nullptr; ++s) {
        rc = one(*s);
        if (rc != 0)
            sec__capture(rc, st);
        else
            any = true;
    }
    // Only the array belongs to this call; the slots it points to live on.
    free(slots);
    // With three mechanisms of which the second fails, the result is 0, and the captured failure,
    // the status and the thread's error are all cleared so that no trace of it misleads the
    // caller.
    if (any) {
        sec__discard(st);
        sec__clear_status(st);
        cu_set_no_error_1();
        return 0;
    }
    return sec__retrieve(st);
}

// Frees what a failed identity query has already produced. It relies on the caller having set the
// outputs to null at the start, since free accepts null but not an unset pointer.
void release_outputs(char **name, char **mapped, sec_buffer_t identity)
{
    if (name != nullptr) {
        free(*name);
        *name = nullptr;
    }
    if (mapped != nullptr) {
        free(*mapped);
        *mapped = nullptr;
    }
    sec_release_buffer(identity);
}

// A name of the client as a new string, null when the module answers none.
template <class Ask>
int ask_name(sec_status_t st, Ask ask, char **out)
{
    char *text = nullptr;
    zt_uint32_t length = 0;
    const int rc = sec__ask_text(st, SEC_MPM_NAME_LEN, ask, &text, &length);
    if (rc != 0)
        return rc;
    // The length bounds the search for the terminator. An empty answer is not an error: the result
    // is 0 with a null string, so callers must expect null.
    if (strnlen(text, length) == 0) {
        free(text);
        text = nullptr;
    }
    *out = text;
    return 0;
}

// Answers 0 with a cleared status. The callers' output arguments are not written, so whoever reads
// them must have set them beforehand.
int not_offered(sec_status_t st)
{
    sec__enter();
    sec__clear_status(st);
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int sec_reconcile_auth_methods(sec_buffer_t client, sec_buffer_t result)
{
    static const char *const R = "sec_reconcile_auth_methods()";
    sec__enter();
    if (client == nullptr || result == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_ARGS_ERR, SM_ARGS, R), nullptr);
    result->length = 0;
    result->value = nullptr;
    zt_uint8_t version;
    const unsigned char *codes;
    zt_uint32_t count;
    int rc = sec__unpack_methods(client, &version, &codes, &count);
    if (rc == 0 && count == 0)
        rc = sec__raise(SEC_S_MECH_ERR, SM_MECH);
    if (rc != 0)
        return sec__trace_end(R, rc, nullptr);
    // There can be no more common methods than the client listed, so count entries are enough.
    zt_uint32_t *common = static_cast<zt_uint32_t *>(calloc(count, sizeof *common));
    if (common == nullptr)
        return sec__trace_end(R, sec__no_memory(nullptr), nullptr);
    zt_uint32_t n = 0;
    // The lock is held for the whole loop, so all codes are judged against the same configuration.
    pthread_mutex_lock(&SEC_STATE.mutex);
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint32_t code = sec__load_be32(codes + 4 * i);
        bool repeated = false;
        for (zt_uint32_t j = 0; j < n && !repeated; ++j)
            repeated = common[j] == code;
        // The result keeps the client's order and drops repeats. If the client lists 5, 7, 5 and
        // the server has 5 and 9, the result is the single code 5. An empty result is packed too
        // and raises no error here.
        if (!repeated && sec__configured(code))
            common[n++] = code;
    }
    pthread_mutex_unlock(&SEC_STATE.mutex);
    rc = sec__pack_methods(common, n, result);
    free(common);
    return sec__trace_end(R, rc, nullptr);
}

// Takes one block from the client per call. The caller passes a null *ctx, or one prepared from a
// socket, for the first block and then the same context until the exchange ends. Once a context is
// in hand, failures go through sec__drop_context; those found earlier, such as a bad token, leave
// *ctx alone.
ZT_EXPORT int sec_receive_sec_context(sec_status_t st, sec_token_t svc_token,
                                      sec_buffer_t client, sec_token_t *ctx, sec_buffer_t out)
{
    static const char *const R = "sec_receive_sec_context";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr || client == nullptr || ctx == nullptr || out == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    out->length = 0;
    out->value = nullptr;
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    sec_context_token *c = nullptr;
    if (*ctx != nullptr) {
        c = sec__ctx(*ctx);
        if (c == nullptr || !receivable(c))
            return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    } else {
        c = sec__new_context(svc);
        if (c == nullptr)
            return sec__trace_end(R, sec__no_memory(st), st);
        *ctx = c;
    }

    sec_ccdb block;
    int rc = sec__unpack_ccdb(client, &block);
    // Every block counts as one exchange; a block of version 2 must carry that count.
    if (rc == 0 && (c->seq == 255 || (block.version == 2 && block.seq != c->seq + 1)))
        rc = sec__raise(SEC_S_BUFFER_ERR, SM_BUFFER);
    if (rc != 0) {
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
    }
    // The count goes up before the block is processed, so the first block sees 1 here. A context
    // already at 255 was refused above.
    ++c->seq;
    const bool first = c->seq == 1;
    if (first) {
        // The first block fixes the version and the mechanism for the whole exchange. A later
        // block that names another of either is refused, so a client cannot switch midway.
        c->version = block.version;
        c->state |= SEC_CTX_SERVER | SEC_CTX_MORE;
    } else if (block.version != c->version) {
        rc = sec__fail(st, SEC_S_BUFFER_ERR, SM_BUFFER);
    } else if (c->slot == nullptr || block.mech_code != c->slot->mech_code) {
        rc = sec__fail(st, SEC_S_MECH_ERR, SM_MECH);
    }
    // Code 0 in the first block means that the client uses no mechanism. Unless the service
    // refuses such clients, the context is established at once, with no slot, no module context
    // and an empty output.
    if (rc == 0 && first && block.mech_code == 0) {
        if (svc->flags & SEC_SVC_REFUSE_UNAUTH)
            rc = sec__fail(st, SEC_S_AUTHENT_ERR, SM_NO_UNAUTH);
        else {
            c->state = (c->state & ~SEC_CTX_MORE) | SEC_CTX_ESTABLISHED;
            return sec__trace_end(R, 0, st);
        }
    }
    if (rc == 0 && first)
        rc = first_exchange(st, svc, c, block.mech_code);
    if (rc != 0)
        return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);

    sec_mpm_slot *slot = c->slot;
    // The descriptor has only a writable pointer, hence the cast for the input data.
    sec_buffer_desc in = {zt_int32_t(block.length), const_cast<unsigned char *>(block.data)};
    sec_buffer_desc data = {0, nullptr};
    void *delegate = nullptr;
    rc = sec__mpm_receive_sec_context(st, slot, c->mech->module_token, &in, &c->module_ctx,
                                      &data, &delegate);
    if (rc != 0) {
        // The module may have filled its output even though it failed, so the buffer goes back to
        // it before anything else is decided.
        sec__mpm_release_buffer(slot, &data);
        // The wrapper returns the same code for all module failures, but the module's major status
        // is still in the block and picks out this one case.
        if (st->maj_stat != SEC_S_UNAUTHENTICATED)
            return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
        // The mechanism lets this client in unauthenticated.
        int refused = 0;
        // Only the first block can end this way; once an exchange is under way it is an error. A
        // client that expects a reply gets a block with mechanism code 0 and no data.
        if (!first)
            refused = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_SERVER_UNAUTH);
        else if (svc->flags & SEC_SVC_REFUSE_UNAUTH)
            refused = sec__fail(st, SEC_S_AUTHENT_ERR, SM_NO_UNAUTH);
        else if ((block.flags & SEC_CCDB_MORE) &&
                 sec__pack_ccdb(c->version, 0, c->seq, 0, nullptr, 0, out) != 0)
            refused = sec__no_memory(st);
        if (refused != 0)
            return sec__trace_end(R, sec__drop_context(ctx, c, out, refused), st);
        // The module context is ended and its pointer set to null, and SEC_CTX_MODULE is not set.
        // sec_get_client_identity therefore reports an authentication error for such a context.
        // The status and the thread's error are cleared because the wrapper had recorded a
        // failure.
        sec__end_module_context(slot, &c->module_ctx);
        sec__clear_status(st);
        cu_set_no_error_1();
        c->state = (c->state & ~SEC_CTX_MORE) | SEC_CTX_ESTABLISHED;
        return sec__trace_end(R, 0, st);
    }
    const zt_uint32_t major = st->maj_stat;
    if (data.value == nullptr || data.length <= 0) {
        sec__mpm_release_buffer(slot, &data);
        // A module that wants to continue must give the client something to answer. Likewise a
        // version 2 client that announced it expects more would wait for a block that never comes.
        if (major == SEC_S_CONTINUE)
            rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_NO_OUTPUT);
        else if (c->version >= 2 && (block.flags & SEC_CCDB_MORE))
            rc = sec__fail(st, SEC_S_MPM_FILE_ERR, SM_NO_OUTPUT_PEER);
        if (rc != 0)
            return sec__trace_end(R, sec__drop_context(ctx, c, out, rc), st);
        c->state |= SEC_CTX_MODULE;
        return sec__trace_end(R, sec__advance(st, c, major), st);
    }
    c->state |= SEC_CTX_MODULE;
    rc = sec__send_step(st, c, c->version, slot->mech_code, major, &data, out);
    // Both 0 and SEC_S_CONTINUE leave the context in use; only higher codes are failures and drop
    // it.
    if (rc > SEC_S_CONTINUE)
        rc = sec__drop_context(ctx, c, out, rc);
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_get_client_identity(sec_status_t st, sec_token_t ctx, char **name,
                                      char **mapped, sec_buffer_t identity)
{
    static const char *const R = "sec_get_client_identity";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    // The outputs are cleared before the token is looked at, so a refused token leaves no stale
    // pointers behind. Each output is optional, and a null argument skips its query.
    if (name != nullptr)
        *name = nullptr;
    if (mapped != nullptr)
        *mapped = nullptr;
    if (identity != nullptr) {
        identity->length = 0;
        identity->value = nullptr;
    }
    sec_context_token *c = sec__established(ctx);
    if (c == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    // A context can be established without a module, for a client let in unauthenticated, and then
    // there is no identity to ask for.
    if ((c->state & SEC_CTX_MODULE) == 0 || c->module_ctx == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_AUTHENT_ERR, SM_AUTHENT), st);
    sec_mpm_slot *slot = c->slot;
    void *module = c->module_ctx;
    int rc = 0;
    if (name != nullptr)
        rc = ask_name(
            st,
            [&](zt_uint32_t *len, char *area) {
                return sec__mpm_get_client_name(st, slot, module, len, area);
            },
            name);
    if (rc == 0 && mapped != nullptr)
        rc = ask_name(
            st,
            [&](zt_uint32_t *len, char *area) {
                return sec__mpm_get_mapped_name(st, slot, module, len, area);
            },
            mapped);
    if (rc == 0 && identity != nullptr) {
        char *id = nullptr;
        zt_uint32_t length = 0;
        rc = sec__ask_text(
            st, SEC_MPM_NAME_LEN,
            [&](zt_uint32_t *len, char *area) {
                return sec__mpm_get_client_id(st, slot, module, len, area);
            },
            &id, &length);
        if (rc == 0) {
            // The identity is packed together with the mechanism code, by which sec_login_as_user
            // later finds the right slot. The plain copy is wiped over its length plus one byte
            // before it is freed.
            rc = sec__pack_identity(slot->mech_code, id, length, identity);
            sec__wipe_free(id, size_t(length) + 1);
        }
    }
    // The outputs are all or nothing: if the mapped name fails after the name was obtained, the
    // name is freed as well.
    if (rc != 0)
        release_outputs(name, mapped, identity);
    return sec__trace_end(R, rc, st);
}

// For the strings returned by sec_get_client_identity. A null name is accepted, as free ignores
// it.
ZT_EXPORT int sec_release_name(char *name)
{
    free(name);
    return 0;
}

ZT_EXPORT int sec_login_as_service(sec_status_t st, const char *service, sec_token_t svc_token)
{
    static const char *const R = "sec_login_as_service";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (service == nullptr || *service == '\0' || svc_token == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    pthread_mutex_lock(&svc->mutex);
    int rc = 0;
    // A service token takes one login only; a second call gets a token error and leaves the stored
    // name alone.
    if (svc->flags & SEC_SVC_LOGGED_IN) {
        rc = sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN);
    } else if ((svc->service_name = strdup(service)) == nullptr) {
        rc = sec__no_memory(st);
    } else {
        // The name and the flag must be in place before the mechanisms are visited, because
        // sec__ready_mechanism reads both to decide on the module login. The mutex is released
        // first, since that function takes it itself.
        svc->flags |= SEC_SVC_LOGGED_IN;
    }
    pthread_mutex_unlock(&svc->mutex);
    if (rc != 0)
        return sec__trace_end(R, rc, st);
    rc = every_mechanism(st, [&](sec_mpm_slot *slot) {
        return sec__ready_mechanism(st, svc, slot, nullptr);
    });
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_login_as_user(sec_status_t st, sec_token_t svc_token, sec_buffer_t identity,
                                void *authenticator, zt_uint32_t flags)
{
    static const char *const R = "sec_login_as_user";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr || identity == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    zt_uint32_t code;
    const unsigned char *id;
    size_t length;
    int rc = sec__unpack_identity(identity, &code, &id, &length);
    if (rc != 0) {
        st->maj_stat = zt_uint32_t(rc);
        return sec__trace_end(R, rc, st);
    }
    sec_mpm_slot **slots = nullptr;
    pthread_mutex_lock(&SEC_STATE.mutex);
    rc = sec__read_reserve_select(&slots);
    pthread_mutex_unlock(&SEC_STATE.mutex);
    sec_mpm_slot *slot = nullptr;
    // The rc test comes first in the condition, so the list is not read when the selection failed
    // and slots may still be null.
    for (sec_mpm_slot **s = slots; rc == 0 && *s != nullptr && slot == nullptr; ++s)
        if ((*s)->mech_code == code)
            slot = *s;
    free(slots);
    if (rc == 0 && slot == nullptr)
        rc = sec__fail(st, SEC_S_MECH_ERR, SM_MECH);
    sec_mech_record *record = nullptr;
    // The last argument holds back the service login: the mechanism is only started, and the
    // user's login follows below.
    if (rc == 0)
        rc = sec__ready_mechanism(st, svc, slot, &record, false);
    if (rc == 0) {
        sec_buffer_desc bytes = {zt_int32_t(length), const_cast<unsigned char *>(id)};
        rc = sec__mpm_login_as_user(st, slot, &bytes, authenticator, flags,
                                    record->module_token);
    }
    // After SEC_S_MPM_ERR the block already holds the module's own major status, which must not be
    // overwritten. Other codes are entered here.
    if (rc != 0 && rc != SEC_S_MPM_ERR)
        st->maj_stat = zt_uint32_t(rc);
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_renew_identity(sec_status_t st, zt_uint32_t lifetime, sec_token_t svc_token)
{
    static const char *const R = "sec_renew_identity";
    if (!sec__begin(st, R))
        return SEC_S_ARGS_ERR;
    if (svc_token == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_ARGS_ERR, SM_ARGS, R), st);
    sec_service_token *svc = sec__svc(svc_token);
    if (svc == nullptr)
        return sec__trace_end(R, sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN), st);
    pthread_mutex_lock(&svc->mutex);
    const bool logged_in = (svc->flags & SEC_SVC_LOGGED_IN) != 0;
    pthread_mutex_unlock(&svc->mutex);
    // A lifetime of 0 or a service that has not logged in leaves nothing to renew, and that counts
    // as success.
    if (lifetime == 0 || !logged_in)
        return sec__trace_end(R, 0, st);
    const int rc = every_mechanism(st, [&](sec_mpm_slot *slot) {
        sec_mech_record *record = nullptr;
        int r = sec__ready_mechanism(st, svc, slot, &record);
        // Each mechanism gets its own copy, because the module receives a pointer and could change
        // the value for the next one.
        zt_uint32_t asked = lifetime;
        if (r == 0)
            r = sec__mpm_renew_identity(st, slot, record->module_token, &asked);
        return r;
    });
    return sec__trace_end(R, rc, st);
}

// Delegation and identity switching are not offered.
ZT_EXPORT int sec_get_my_identity(sec_status_t st, sec_token_t, sec_buffer_t)
{
    return not_offered(st);
}

ZT_EXPORT int sec_get_delegate_context(sec_status_t st, sec_token_t, sec_token_t *)
{
    return not_offered(st);
}

ZT_EXPORT int sec_did_client_delegate(sec_status_t st, sec_token_t, int *)
{
    return not_offered(st);
}

ZT_EXPORT int sec_become_delegate(sec_status_t st, sec_token_t)
{
    return not_offered(st);
}

ZT_EXPORT int sec_remove_delegate(sec_status_t st, sec_token_t)
{
    return not_offered(st);
}

ZT_EXPORT int sec_assume_client_identity(sec_status_t st, sec_token_t)
{
    return not_offered(st);
}

ZT_EXPORT int sec_resume_server_identity(sec_status_t st, sec_token_t)
{
    return not_offered(st);
}

} // extern "C"
