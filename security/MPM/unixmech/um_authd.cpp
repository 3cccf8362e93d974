// The module's requests to the local authentication daemon ('acqc', 'auth', 'acqa' of the
// service 'hbas'), one connection each through the authentication client library, from a
// socket bound in the client directory so that the daemon can tell who asks. A refusal
// of the daemon comes back as its result with its error object.
#include <string.h>

#include <cu_error.h>
#include <ztcas_client.h>

#include "um_internal.h"

namespace {

constexpr zt_uint32_t kVerifyOnly = 0x00C00000u; // no user check, no session key
constexpr zt_uint32_t kAcqaFlags = 1;

struct Envelope {
    cas_xdata_desc e = {};
    ~Envelope() { cas__release_xdata(&e); }
};

struct Reply {
    hba_reply_desc r = {};
    ~Reply() { hba_release_reply(&r); }
};

sec_buffer_desc text(const char *s)
{
    return sec_buffer_desc{zt_int32_t(strlen(s) + 1), const_cast<char *>(s)};
}

// A member taken over by the module's reply record.
void take(sec_buffer_desc &from, sec_buffer_desc *to)
{
    *to = from;
    from = sec_buffer_desc{0, nullptr};
}

// mpm__create_casd_request_packet, the sending and the unpacking of the reply.
int request(zt_uint32_t code, zt_uint32_t flags, const char *user, const char *host,
            sec_buffer_t creds, um_daemon_reply *out)
{
    *out = um_daemon_reply{};
    hba_request_desc req = {};
    req.req_magic = HBA_REQ_MAGIC;
    req.req_version = HBA_VERSION;
    req.req_flags = flags;
    req.req_uname = text(user);
    req.req_tname = text(host);
    if (creds != nullptr)
        req.req_creds = *creds;
    Envelope ask, answer;
    ask.e.header.hdr_magic = CAS_MAGIC;
    ask.e.header.hdr_version = CAS_VERSION;
    ask.e.header.hdr_service = CAS_SVC_HBA;
    ask.e.header.hdr_msgtype = code;
    int rc = hba_marshal_request(&req, &ask.e.xdata);
    if (rc == 0)
        rc = cas_send_request_uds_bind(&ask.e, &answer.e);
    if (rc != 0)
        return rc;
    if (answer.e.xdata.value == nullptr || answer.e.xdata.length <= 0)
        return um__raise(SEC_S_INTERNAL_ERR, UM_MSG_BAD_CREDS);
    Reply reply;
    if ((rc = hba_unmarshal_reply(&answer.e.xdata, &reply.r)) != 0)
        return rc;
    if (reply.r.rep_rcode != 0) {
        cu_pset_error_1(reply.r.rep_error);
        return int(reply.r.rep_rcode);
    }
    take(reply.r.rep_creds, &out->creds);
    take(reply.r.rep_identity, &out->identity);
    take(reply.r.rep_skey.key_secret, &out->key);
    out->key_type = reply.r.rep_skey.key_type;
    return 0;
}

int need_creds(int rc, um_daemon_reply *reply)
{
    if (rc == 0 && (reply->creds.value == nullptr || reply->creds.length <= 0))
        rc = um__raise(SEC_S_INTERNAL_ERR, UM_MSG_BAD_CREDS);
    return rc;
}

int need_identity(int rc, um_daemon_reply *reply)
{
    if (rc == 0 && (reply->identity.value == nullptr || reply->identity.length <= 0))
        rc = um__raise(SEC_S_INTERNAL_ERR, UM_MSG_BAD_IDENTITY);
    return rc;
}

int done(int rc, um_daemon_reply *reply)
{
    if (rc != 0)
        um__release_reply(reply);
    return rc;
}

} // namespace

int mpm__acquire_requestor_creds_via_authd(zt_uint32_t flags, const char *user,
                                           const char *host, um_daemon_reply *reply)
{
    return done(need_creds(request(CAS_REQ_ACQC, flags, user, host, nullptr, reply), reply), reply);
}

int mpm__auth_requestor_via_authd(sec_buffer_t creds, um_daemon_reply *reply)
{
    return done(need_identity(request(CAS_REQ_AUTH, 0, "none", "none", creds, reply), reply),
                reply);
}

int mpm__acquire_auth_via_authd(sec_buffer_t creds, um_daemon_reply *reply)
{
    int rc = request(CAS_REQ_ACQA, kAcqaFlags, "none", "none", creds, reply);
    return done(need_identity(need_creds(rc, reply), reply), reply);
}

int mpm__auth_provider_via_authd(sec_buffer_t creds, um_daemon_reply *reply)
{
    return done(need_identity(request(CAS_REQ_AUTH, kVerifyOnly, "none", "none", creds, reply),
                              reply),
                reply);
}

void um__release_reply(um_daemon_reply *reply)
{
    cas__safe_free(reply->creds.value, reply->creds.value ? size_t(reply->creds.length) : 0);
    cas__safe_free(reply->identity.value, reply->identity.value ? size_t(reply->identity.length) : 0);
    cas__safe_free(reply->key.value, reply->key.value ? size_t(reply->key.length) : 0);
    *reply = um_daemon_reply{};
}
