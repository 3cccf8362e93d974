// Host keys as typed keys: a peer's public key from the trusted host list, or the local
// pair from the host key files, typed by their method so that the signing and cipher
// routines take them. A peer's private key is never asked for.
#include <stdlib.h>
#include <string.h>

#include "mss_internal.h"

using namespace zt::mss;

namespace {

// A token that is wiped and released on every way out, a cancelled thread's included.
struct Token {
    sec_host_token_t t = nullptr;
    ~Token() { sec_release_host_token(&t); }
};

struct Failures {
    int denied, missing, lock; // message numbers for 12, 21 and 30
    const char *call;
};

int map_failure(int rc, const Failures &f)
{
    switch (rc) {
    case SEC_S_ARGS_ERR:
        return raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, f.call, rc, "sec_read_host_keys");
    case MSS_S_FILE_DENIED:
        return raise(MSS_S_KEYFILE_DENIED, f.denied, "sec_read_host_keys");
    case MSS_S_FILE_BAD:
        return raise(MSS_S_KEYFILE_MISSING, f.missing, "sec_read_host_keys");
    case MSS_S_LOCK:
        return raise(MSS_S_LOCK, f.lock, "sec_read_host_keys");
    default:
        return rc;
    }
}

int fill_key(Token &token, sec_key_t key)
{
    const size_t k = static_cast<size_t>(token.t->length) - 8;
    const auto *data = static_cast<const unsigned char *>(token.t->value);
    auto *value = malloc(k);
    if (value == nullptr)
        return raise(SEC_S_MEMORY_ERR, M_KF_NO_MEMORY, "sec_read_host_keys", static_cast<int>(k));
    memcpy(value, data + 8, k);
    const zt_uint32_t method = zt::has::load_be32(data + 4);
    // Another method leaves type 0, which every key operation refuses.
    const zt_uint32_t type = method == SEC_HOSTID_RSA512    ? SEC_KT_RSA512_SHA
                             : method == SEC_HOSTID_RSA1024 ? SEC_KT_RSA1024_SHA
                                                            : 0;
    *key = {type, 0, static_cast<zt_int32_t>(k), value, nullptr};
    sec_release_host_token(&token.t);
    mss__compute_rsa_schedule(key); // a private key gets its faster form
    return 0;
}

} // namespace

extern "C" {

int sec_read_host_keys(const char *host, sec_key_t private_key, sec_key_t public_key)
{
    enter();
    static const TraceIds ids = {312, 313, 315, 316};
    ApiTrace trace(ids, host, private_key, public_key);
    if (mss__trace_detail_levels[2] == 8)
        tr_record_strings_1("_SEM", 314, 1, (host && *host) ? host : "<none>");
    if (private_key == nullptr && public_key == nullptr)
        return trace.end(bad_param("sec_read_host_keys", 3, uint64_t(0)));
    const bool peer = host != nullptr && *host != '\0';
    if (peer && private_key != nullptr)
        return trace.end(bad_param("sec_read_host_keys", 2, private_key));
    if (peer) {
        Token token;
        int rc = sec_get_host_token(host, &token.t);
        if (rc == SEC_S_HOST_ERR)
            return trace.end(raise(SEC_S_HOST_ERR, M_NO_HOST_KEY, host, "sec_read_host_keys"));
        rc = map_failure(rc, {M_THL_DENIED, M_THL_OPEN, M_THL_LOCK, "sec_get_host_token"});
        return trace.end(rc != 0 ? rc : fill_key(token, public_key));
    }
    if (public_key != nullptr) {
        Token token;
        int rc = map_failure(sec_get_localhost_token(2, &token.t),
                             {M_PUB_DENIED, M_PUB_OPEN, M_PUB_LOCK, "sec_get_localhost_token"});
        if (rc == 0)
            rc = fill_key(token, public_key);
        if (rc != 0)
            return trace.end(rc);
    }
    if (private_key != nullptr) {
        Token token;
        int rc = map_failure(sec_get_localhost_token(1, &token.t),
                             {M_PVT_DENIED, M_PVT_OPEN, M_PVT_LOCK, "sec_get_localhost_token"});
        if (rc == 0)
            rc = fill_key(token, private_key);
        if (rc != 0) {
            sec__typedkf_free_key(public_key); // nothing is left half done
            return trace.end(rc);
        }
    }
    return trace.end(0);
}

} // extern "C"
