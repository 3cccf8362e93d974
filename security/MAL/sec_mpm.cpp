// One wrapper per module entry point: the call runs under the slot's read lock with the
// caller's minor status, its result lands in the status block, and a failure names the
// mechanism and the entry point there and becomes 3. A module that fails without leaving
// an error object of its own gets 2650-001, so a failure never reads as success.
#include <string.h>

#include "sec_internal.h"

namespace {

// Carries calls from the library into the loaded mechanism modules and turns their answers into
// one convention of return codes. Each typed wrapper hands its arguments to call(), which looks up
// the entry point, runs it and lets finish() judge the major status. The module's own major and
// minor codes stay in the status block, so a caller can still tell failures apart after the common
// return code. The functions at the end build on the wrappers: they release module buffers and
// contexts, and bring a mechanism to the started and logged-in state before its first use.
void name_failure(sec_status_t st, sec_mpm_slot *slot, sec_mpm_entry which)
{
    st->mech_code = slot->mech_code;
    // strncpy adds no terminator when the name fills the space it is given, so the last byte is
    // set by hand.
    strncpy(st->desc, sec__mpm_entry_names[which], sizeof st->desc - 1);
    st->desc[sizeof st->desc - 1] = '\0';
}

// Asks whether the thread's current error has a nonzero id. The error object obtained for the
// question is released again before returning.
bool thread_has_error()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const bool has = e != nullptr && e->cu_error_id != 0;
    cu_rel_error_1(e);
    return has;
}

int finish(sec_status_t st, sec_mpm_slot *slot, sec_mpm_entry which, bool exchange)
{
    const zt_uint32_t major = st->maj_stat;
    // A continue status counts as success only for the entry points that exchange context data. It
    // stays in st->maj_stat, where the caller must read it, because the return value is 0 for both
    // outcomes.
    if (major == 0 || (exchange && major == SEC_S_CONTINUE))
        return 0;
    name_failure(st, slot, which);
    // An error left by the module is kept because it says more than the general one raised here.
    if (!thread_has_error())
        sec__raise(SEC_S_MPM_ERR, SM_MPM_LAYER, slot->mech_code, st->desc, major, st->min_stat);
    return SEC_S_MPM_ERR;
}

// Fn is the prototype of the entry point, taken by decltype from its declaration. That operand is
// never evaluated, so the wrappers need no linked function of that name; the address comes from
// the slot at run time.
template <class Fn, class... Args>
int call(sec_status_t st, sec_mpm_slot *slot, sec_mpm_entry which, bool exchange, Args... args)
{
    // This object lives until call() returns, so it also covers finish(), which still reads the
    // slot.
    sec_mpm_call module(slot);
    int rc = 0;
    Fn fn = reinterpret_cast<Fn>(module.entry(which, &rc));
    if (fn == nullptr) {
        // Without an entry point nothing ran, so the lookup's own code becomes the major status
        // and is returned unchanged instead of SEC_S_MPM_ERR.
        st->maj_stat = zt_uint32_t(rc);
        name_failure(st, slot, which);
        return rc;
    }
    st->maj_stat = fn(&st->min_stat, args...);
    return finish(st, slot, which, exchange);
}

} // namespace

int sec__mpm_start(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags, void **token)
{
    return call<decltype(&mpm_start)>(st, slot, MPM_START, false, flags, token);
}

int sec__mpm_end(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags, void *token)
{
    return call<decltype(&mpm_end)>(st, slot, MPM_END, false, flags, token);
}

int sec__mpm_set_ctx_attribute(sec_status_t st, sec_mpm_slot *slot, void *token,
                               sec_socket_info_t *info, void **ctoken)
{
    return call<decltype(&mpm_set_ctx_attribute)>(st, slot, MPM_SET_CTX_ATTRIBUTE, false, token,
                                                  zt_uint32_t(SEC_MPM_ATTR_SOCKET),
                                                  static_cast<void *>(info), ctoken);
}

int sec__mpm_service_cleanup(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags,
                             void *token)
{
    return call<decltype(&mpm_service_cleanup)>(st, slot, MPM_SERVICE_CLEANUP, false, flags,
                                                token);
}

// The true argument marks this as an exchange step: a module that needs another block from the
// peer answers continue, and that is not a failure. The same holds for the complete and receive
// wrappers.
int sec__mpm_start_sec_context(sec_status_t st, sec_mpm_slot *slot, void *token,
                               const char *service, const char *host, zt_uint32_t flags,
                               void **ctoken, sec_buffer_t out)
{
    return call<decltype(&mpm_start_sec_context)>(st, slot, MPM_START_SEC_CONTEXT, true, token,
                                                  service, host, flags, ctoken, out);
}

int sec__mpm_get_target_name(sec_status_t st, sec_mpm_slot *slot, void *token,
                             const char *service, const char *host, zt_uint32_t *len,
                             char *target)
{
    return call<decltype(&mpm_get_target_name)>(st, slot, MPM_GET_TARGET_NAME, false, token,
                                                service, host, len, target);
}

int sec__mpm_complete_sec_context(sec_status_t st, sec_mpm_slot *slot, sec_buffer_t in,
                                  void *ctoken, sec_buffer_t out)
{
    return call<decltype(&mpm_complete_sec_context)>(st, slot, MPM_COMPLETE_SEC_CONTEXT, true,
                                                     in, ctoken, out);
}

int sec__mpm_get_ctx_lifetime(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                              zt_uint32_t *lifetime)
{
    return call<decltype(&mpm_get_ctx_lifetime)>(st, slot, MPM_GET_CTX_LIFETIME, false, ctoken,
                                                 lifetime);
}

int sec__mpm_get_ctx_flags(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                           zt_uint32_t *flags)
{
    return call<decltype(&mpm_get_ctx_flags)>(st, slot, MPM_GET_CTX_FLAGS, false, ctoken, flags);
}

int sec__mpm_prepare_data(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                          zt_uint32_t type, sec_buffer_t in, sec_buffer_t out)
{
    return call<decltype(&mpm_prepare_data)>(st, slot, MPM_PREPARE_DATA, false, ctoken, type, in,
                                             out);
}

int sec__mpm_process_data(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                          sec_buffer_t in, sec_buffer_t out)
{
    return call<decltype(&mpm_process_data)>(st, slot, MPM_PROCESS_DATA, false, ctoken, in, out);
}

// Not an exchange step, so any nonzero major status, continue included, is returned as a failure.
int sec__mpm_end_context(sec_status_t st, sec_mpm_slot *slot, void *ctoken)
{
    return call<decltype(&mpm_end_context)>(st, slot, MPM_END_CONTEXT, false, ctoken);
}

int sec__mpm_get_error_msg(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t major,
                           zt_uint32_t minor, zt_uint32_t *len, char *msg)
{
    return call<decltype(&mpm_get_error_msg)>(st, slot, MPM_GET_ERROR_MSG, false, major, minor,
                                              len, msg);
}

int sec__mpm_login_as_service(sec_status_t st, sec_mpm_slot *slot, const char *service,
                              void *token)
{
    return call<decltype(&mpm_login_as_service)>(st, slot, MPM_LOGIN_AS_SERVICE, false, service,
                                                 token);
}

int sec__mpm_login_as_user(sec_status_t st, sec_mpm_slot *slot, sec_buffer_t id,
                           void *authenticator, zt_uint32_t flags, void *token)
{
    return call<decltype(&mpm_login_as_user)>(st, slot, MPM_LOGIN_AS_USER, false, id,
                                              authenticator, flags, token);
}

int sec__mpm_renew_identity(sec_status_t st, sec_mpm_slot *slot, void *token,
                            zt_uint32_t *lifetime)
{
    return call<decltype(&mpm_renew_identity)>(st, slot, MPM_RENEW_IDENTITY, false, token,
                                               lifetime);
}

int sec__mpm_receive_sec_context(sec_status_t st, sec_mpm_slot *slot, void *token,
                                 sec_buffer_t in, void **ctoken, sec_buffer_t out,
                                 void **delegate)
{
    return call<decltype(&mpm_receive_sec_context)>(st, slot, MPM_RECEIVE_SEC_CONTEXT, true,
                                                    token, in, ctoken, out, delegate);
}

int sec__mpm_get_client_name(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                             zt_uint32_t *len, char *name)
{
    return call<decltype(&mpm_get_client_name)>(st, slot, MPM_GET_CLIENT_NAME, false, ctoken,
                                                len, name);
}

int sec__mpm_get_mapped_name(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                             zt_uint32_t *len, char *name)
{
    return call<decltype(&mpm_get_mapped_name)>(st, slot, MPM_GET_MAPPED_NAME, false, ctoken,
                                                len, name);
}

int sec__mpm_get_client_id(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                           zt_uint32_t *len, char *id)
{
    return call<decltype(&mpm_get_client_id)>(st, slot, MPM_GET_CLIENT_ID, false, ctoken, len,
                                              id);
}

// Has no status block to fill and therefore does not go through call(). The return value tells
// only whether the entry point was found; the module's own answer is not passed on.
int sec__mpm_release_buffer(sec_mpm_slot *slot, sec_buffer_t buffer)
{
    if (buffer == nullptr)
        return 0;
    int rc = 0;
    // A buffer without a value never reaches the module, so this can be called on a descriptor
    // that was not filled.
    if (buffer->value != nullptr) {
        sec_mpm_call module(slot);
        auto fn = reinterpret_cast<decltype(&mpm_release_buffer)>(
            module.entry(MPM_RELEASE_BUFFER, &rc));
        zt_uint32_t minor = 0;
        if (fn != nullptr)
            fn(&minor, buffer);
    }
    // The fields are cleared whatever happened above, so a second release finds nothing to do.
    buffer->length = 0;
    buffer->value = nullptr;
    return rc;
}

void sec__end_module_context(sec_mpm_slot *slot, void **ctoken)
{
    if (*ctoken == nullptr || slot == nullptr)
        return;
    // This runs while another failure is being handled. The thread's error is saved and put back
    // around the module call, and a scratch status block takes the module's codes, so the caller
    // still sees the first failure.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    sec_status_desc scratch = {};
    sec__mpm_end_context(&scratch, slot, *ctoken);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
    *ctoken = nullptr;
}

// Brings one mechanism of a service to the state a call needs. It can be called before every use,
// because the flags in the record show which steps are already done.
int sec__ready_mechanism(sec_status_t st, sec_service_token *svc, sec_mpm_slot *slot,
                         sec_mech_record **record, bool login)
{
    // The mutex is held across the module calls, so two threads cannot both find a flag unset and
    // start or log in the same mechanism twice.
    pthread_mutex_lock(&svc->mutex);
    int rc = 0;
    sec_mech_record *r = sec__check_mech_data(svc, slot);
    if (r == nullptr)
        rc = SEC_S_MEMORY_ERR;
    if (rc == 0 && (r->flags & SEC_MECH_STARTED) == 0) {
        // The flag is set only after success, so a failed start is tried again by the next call.
        // If the start works and the login fails, only the login is repeated.
        rc = sec__mpm_start(st, slot, svc->start_flags, &r->module_token);
        if (rc == 0)
            r->flags |= SEC_MECH_STARTED;
    }
    // The login is made only when the caller wants it and the service has a stored name. A
    // mechanism that was first started without a login gets it on a later call that asks for one.
    if (rc == 0 && login && (svc->flags & SEC_SVC_LOGGED_IN) != 0 &&
        (r->flags & SEC_MECH_LOGGED_IN) == 0) {
        rc = sec__mpm_login_as_service(st, slot, svc->service_name, r->module_token);
        if (rc == 0)
            r->flags |= SEC_MECH_LOGGED_IN;
    }
    pthread_mutex_unlock(&svc->mutex);
    // The record lookup does not receive the status block, so its memory failure is entered here.
    if (rc == SEC_S_MEMORY_ERR && st != nullptr)
        st->maj_stat = SEC_S_MEMORY_ERR;
    if (rc == 0 && record != nullptr)
        *record = r;
    return rc;
}
