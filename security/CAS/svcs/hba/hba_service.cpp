// The host-based authentication service 'hbas' of the daemon: 'acqc' gives a local user
// credentials for a target host and a new session key, 'auth' verifies credentials for
// the server process asking and names their originator, 'acqa' verifies and makes the
// server's credentials for the answer. Who asks is always taken from the connection.
// Every outcome travels in the reply body (rep_rcode and the error object).
#include <string.h>
#include <time.h>

#include <ztcas_hba.h>

#include "../../bin/casd.h"
#include "../../bin/casd_errlog.h"
#include "../../bin/common/cas_internal.h"
#include "hba_internal.h"

namespace zt::casd {

using namespace hba;

namespace {

struct Request {
    hba_request_desc r = {};
    ~Request() { hba_release_request(&r); }
};

// Parses the request body and its target user.
int request_create(sec_buffer_t body, Request *req, User *target)
{
    static const char routine[] = "hba__request_create";
    if (body == nullptr || body->value == nullptr || body->length <= 0)
        return cas::raise(hba::E_INTERNAL, M_PARAM, routine, 1, 0);
    int rc = hba_unmarshal_request(body, &req->r);
    if (rc != 0)
        return rc;
    if (req->r.req_magic != HBA_REQ_MAGIC || req->r.req_version != HBA_VERSION)
        return cas::raise(hba::E_INTERNAL, M_PARAM, routine, 1, req->r.req_version);
    return hba__user_create_from_data(req->r.req_uname, req->r.req_tname, target);
}

// The reply: on success the members given; on failure the thread's error object and no
// key or credentials. The record's copies are wiped by the writer's caller.
int reply_construct(int rcode, const Secret *key, zt_uint32_t key_type, const sec_buffer_desc *creds,
                    const std::string *identity, sec_buffer_t body)
{
    hba_reply_desc reply = {};
    reply.rep_magic = HBA_REP_MAGIC;
    reply.rep_version = HBA_VERSION;
    reply.rep_rcode = zt_uint32_t(rcode);
    if (rcode != 0) {
        cu_get_error_1(&reply.rep_error);
    } else {
        if (key != nullptr && !key->empty()) {
            reply.rep_skey.key_type = key_type;
            reply.rep_skey.key_secret = key->view();
        }
        if (creds != nullptr)
            reply.rep_creds = *creds;
        if (identity != nullptr)
            reply.rep_identity = sec_buffer_desc{zt_int32_t(identity->size() + 1),
                                                 const_cast<char *>(identity->c_str())};
    }
    cu_error_t *error = reply.rep_error;
    const int rc = hba_marshal_reply(&reply, body);
    cu_rel_error_1(error);
    if (rc != 0) {
        body->value = nullptr;
        body->length = 0;
        return cas::raise(hba::E_INTERNAL, M_PARAM, "hba__reply_construct", 1, 0);
    }
    return rcode;
}

int hba_acquire_creds(cas__rqueue_elem_t *element, sec_buffer_t request, sec_buffer_t reply)
{
    Request req;
    User target, requester;
    int rc = request_create(request, &req, &target);
    if (rc == 0)
        rc = hba__user_create_new(element->sockfd, &requester);
    Secret key, sealed;
    zt_uint32_t type = 0;
    if (rc == 0)
        rc = hba__skey_create_new(&key);
    // A target the list does not know gets credentials without a sealed key; the reply
    // still carries the key, the asking client's own, over the local socket only.
    if (rc == 0 && hba__skey_construct(target, key, &type, &sealed) != 0) {
        sealed.reset();
        cu_set_no_error_1();
    }
    sec_buffer_desc creds = {0, nullptr};
    if (rc == 0)
        rc = hba__acquire_creds(requester, target, &sealed, type, req.r.req_flags, &creds);
    rc = reply_construct(rc, &key, SEC_KT_DES_MD5, &creds, nullptr, reply);
    cas__safe_free(creds.value, size_t(creds.length));
    return rc;
}

int hba_authenticate(cas__rqueue_elem_t *element, sec_buffer_t request, sec_buffer_t reply)
{
    Request req;
    User target, requester;
    int rc = request_create(request, &req, &target);
    if (rc == 0)
        rc = hba__user_create_new(element->sockfd, &requester);
    Verified v;
    if (rc == 0)
        rc = hba__creds_authentiate(requester, req.r.req_creds, req.r.req_flags, time(nullptr), &v);
    return reply_construct(rc, &v.key, v.key_type, nullptr, &v.identity, reply);
}

int hba_acquire_authenticate(cas__rqueue_elem_t *element, sec_buffer_t request, sec_buffer_t reply)
{
    Request req;
    User target, requester;
    int rc = request_create(request, &req, &target);
    if (rc == 0)
        rc = hba__user_create_new(element->sockfd, &requester);
    Verified v;
    if (rc == 0)
        rc = hba__creds_authentiate(requester, req.r.req_creds, req.r.req_flags, time(nullptr), &v);
    // The server as the originator named it answers to the originator, without a key.
    User server;
    if (rc == 0)
        rc = hba__construct_user_from_target(v.target, &server);
    if (rc == 0 && !v.has_originator)
        rc = cas::raise(hba::E_INTERNAL, M_PARAM, "hba_acquire_authenticate", 2, 0);
    sec_buffer_desc creds = {0, nullptr};
    if (rc == 0)
        rc = hba__acquire_creds(server, v.originator, nullptr, 0, req.r.req_flags, &creds);
    rc = reply_construct(rc, &v.key, v.key_type, &creds, &v.identity, reply);
    cas__safe_free(creds.value, size_t(creds.length));
    return rc;
}

void log_refusal(const char *text)
{
    fc_eid_t eid = {};
    cas__log_failure(&eid, fid, __FILE_NAME__, __LINE__, "1.1", "%s", text);
}

} // namespace

int cas__register_hba()
{
    static cas__svc_handler_t rows[] = {{CAS_REQ_ACQC, hba_acquire_creds},
                                        {CAS_REQ_AUTH, hba_authenticate},
                                        {CAS_REQ_ACQA, hba_acquire_authenticate}};
    const cas__regy_entry_t entry = {CAS_SVC_HBA, 0, 3, rows};
    hba::hba__set_replay_bound(cas__hba_replay_cache_size);
    hba::hba__set_replay_log(log_refusal);
    return cas__register_service(&entry);
}

} // namespace zt::casd
