// The module's requests to the local authentication daemon ('acqc', 'auth', 'acqa' of the
// service 'hbas'), one connection each through the authentication client library.
#include "um_internal.h"

namespace {

int unreachable()
{
    return um__raise(SEC_S_SOCKET_ERR, UM_MSG_SOCKET);
}

} // namespace

int mpm__acquire_requestor_creds_via_authd(zt_uint32_t, const char *, const char *,
                                           um_daemon_reply *reply)
{
    *reply = um_daemon_reply{};
    return unreachable();
}

int mpm__auth_requestor_via_authd(sec_buffer_t, um_daemon_reply *reply)
{
    *reply = um_daemon_reply{};
    return unreachable();
}

int mpm__acquire_auth_via_authd(sec_buffer_t, um_daemon_reply *reply)
{
    *reply = um_daemon_reply{};
    return unreachable();
}

int mpm__auth_provider_via_authd(sec_buffer_t, um_daemon_reply *reply)
{
    *reply = um_daemon_reply{};
    return unreachable();
}

void um__release_reply(um_daemon_reply *reply)
{
    um__wipe_free(reply->creds.value, reply->creds.value ? size_t(reply->creds.length) : 0);
    um__wipe_free(reply->identity.value, reply->identity.value ? size_t(reply->identity.length) : 0);
    um__wipe_free(reply->key.value, reply->key.value ? size_t(reply->key.length) : 0);
    *reply = um_daemon_reply{};
}
