// How the two ends of a connection learn who is at the other end. On a UNIX-domain
// connection the server takes the client's user from the connection itself (the kernel's
// peer credentials), after checking that the client's socket is bound to the file its
// block names; on an INET connection both ends ask their local authentication daemon to
// issue and verify host-based credentials, which also hand both the same session key.
// The context data blocks are read here with every length checked.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <cu_error.h>
#include <ztmss.h>

#include "um_internal.h"

namespace {

constexpr zt_uint32_t kMutualFlag = 0x1; // the application's flag for mutual authentication
constexpr const char *kLocalSuffix = "@LOCALHOST";

// The two tests differ only when a single kind bit is set: 0x0C (UNIX-domain, mutual) passes,
// while 0x18 (both kinds) and 0x04 (neither) fail.
bool exactly_one_kind(zt_uint8_t flags)
{
    return ((flags & UM_CCD_UNIX) != 0) != ((flags & UM_CCD_INET) != 0);
}

int bad_block()
{
    return um__raise(SEC_S_BUFFER_ERR, UM_MSG_BUFFER);
}

int bad_kind()
{
    return um__raise(SEC_S_CREDS_ERR, UM_MSG_CREDS);
}

// The peer's identity as a remote user: id -1 and the daemon's identity text.
int set_remote_peer(mpm_ctx_token_s *c, const sec_buffer_desc &identity)
{
    const auto *text = static_cast<const char *>(identity.value);
    // The identity's length bounds the search, so text without a NUL is not read past its end.
    const size_t n = strnlen(text, size_t(identity.length));
    char *name = static_cast<char *>(malloc(n + 1));
    if (name == nullptr)
        return um__no_memory();
    memcpy(name, text, n);
    name[n] = '\0';
    free(c->unix_pac.user.name);
    c->unix_pac.user.name = name;
    c->unix_pac.user.unix_id = -1;
    return 0;
}

// The key of a daemon's reply, when it carries one.
int take_key(mpm_ctx_token_s *c, const um_daemon_reply &reply)
{
    // A reply without a key is no failure; the context then simply gains neither integrity nor
    // privacy from it.
    if (reply.key.value == nullptr || reply.key.length <= 0)
        return 0;
    return um__set_session_key(c, reply.key_type, reply.key.value, size_t(reply.key.length));
}

// The client's first block (mpm__acquire_client_creds).
int acquire_client_creds(zt_uint32_t flags, mpm_ctx_token_s *c, sec_buffer_t out)
{
    const zt_uint8_t mutual = (flags & kMutualFlag) ? UM_CCD_MUTUAL : 0;
    if (c->state & UM_CTX_UNIX) {
        // Without a socket file of its own the client has nothing the server could check.
        if (c->unix_pac.path == nullptr)
            return bad_kind();
        // The path's NUL is counted in the length, so no extra zero byte is asked for. "/tmp/c"
        // gives 2 + 7 = 9 bytes, the shape um__read_ccd checks: a strlen of 6 equals 9 - 3.
        return um__write_ccd(UM_CCD_UNIX | mutual, c->unix_pac.path,
                             strlen(c->unix_pac.path) + 1, false, out);
    }
    if (c->state & UM_CTX_INET) {
        // For an INET context mpm_start_sec_context has already set tname to "root@" and the
        // canonical host. That must happen before this call, because the "@" is taken to be there.
        const char *at = strchr(c->tname, '@');
        const std::string user(c->tname, size_t(at - c->tname));
        um_daemon_reply reply = {};
        int rc = mpm__acquire_requestor_creds_via_authd(flags, user.c_str(), at + 1, &reply);
        if (rc == 0)
            rc = um__write_ccd(UM_CCD_INET | mutual, reply.creds.value,
                               size_t(reply.creds.length), true, out);
        // The client has its session key from here on, before the server answers;
        // authenticate_provider takes none from its own reply.
        if (rc == 0)
            rc = take_key(c, reply);
        um__release_reply(&reply);
        return rc;
    }
    return bad_kind();
}

// The client's check of the server's answer (mpm__authenticate_provider).
int authenticate_provider(zt_uint32_t *minor, mpm_ctx_token_s *c, sec_buffer_t answer)
{
    um_ccd block;
    int rc = um__read_ccd(static_cast<const unsigned char *>(answer->value),
                          size_t(answer->length), false, &block);
    if (rc != 0)
        return rc;
    // The block's kind must match the context's; a well-formed block of the other kind ends in
    // bad_kind. Mode 0 is used because the server's UNIX-domain answer carries no path to compare
    // with.
    if ((block.flags & UM_CCD_UNIX) && (c->state & UM_CTX_UNIX))
        return mpm__auth_on_uds(minor, c, nullptr, 0);
    if ((block.flags & UM_CCD_INET) && (c->state & UM_CTX_INET)) {
        sec_buffer_desc creds = {zt_int32_t(block.length), const_cast<unsigned char *>(block.data)};
        um_daemon_reply reply = {};
        rc = mpm__auth_provider_via_authd(&creds, &reply);
        if (rc == 0) {
            const auto *id = static_cast<const char *>(reply.identity.value);
            // Comparing the lengths first keeps a mere prefix from passing: with tname
            // "root@hosta" (10), the identity "root@hostab" (11) is refused.
            if (strnlen(id, size_t(reply.identity.length)) != strlen(c->tname) ||
                strncmp(id, c->tname, strlen(c->tname)) != 0)
                rc = um__raise(SEC_S_AUTHENT_ERR, UM_MSG_AUTHENT);
            else
                rc = set_remote_peer(c, reply.identity); // the server, as its daemon named it
        }
        um__release_reply(&reply);
        return rc;
    }
    return bad_kind();
}

// The server's check of a client (mpm__authenticate_requestor_via_authd); *answer gets
// the server's mutual-authentication block.
int authenticate_requestor(zt_uint32_t *minor, mpm_ctx_token_s *c, sec_buffer_t in,
                           sec_buffer_t answer)
{
    if (in == nullptr || in->value == nullptr || in->length <= 0)
        return bad_block();
    const auto *bytes = static_cast<const unsigned char *>(in->value);
    // The flag is read ahead of um__read_ccd so that a mutual request with nowhere to put the
    // answer fails before the daemon is asked or the context changes. The length test guards
    // bytes[1]; a one-byte block counts as not mutual here and is refused by um__read_ccd.
    const bool mutual = in->length >= 2 && (bytes[1] & UM_CCD_MUTUAL);
    if (mutual && answer == nullptr)
        return bad_block();
    um_ccd block;
    int rc = um__read_ccd(bytes, size_t(in->length), true, &block);
    if (rc != 0)
        return rc;
    sec_buffer_desc server_creds = {0, nullptr};
    if ((block.flags & UM_CCD_UNIX) && (c->state & UM_CTX_UNIX)) {
        rc = mpm__auth_on_uds(minor, c, reinterpret_cast<const char *>(block.data), 1);
    } else if ((block.flags & UM_CCD_INET) && (c->state & UM_CTX_INET)) {
        sec_buffer_desc creds = {zt_int32_t(block.length), const_cast<unsigned char *>(block.data)};
        um_daemon_reply reply = {};
        rc = mutual ? mpm__acquire_auth_via_authd(&creds, &reply)
                    : mpm__auth_requestor_via_authd(&creds, &reply);
        if (rc == 0)
            rc = take_key(c, reply);
        if (rc == 0)
            rc = set_remote_peer(c, reply.identity);
        if (rc == 0 && mutual) {
            // Emptying the reply's member keeps um__release_reply from freeing credentials the
            // answer still needs; the wipe at the end of the function frees them instead.
            server_creds = reply.creds; // taken over
            reply.creds = sec_buffer_desc{0, nullptr};
        }
        um__release_reply(&reply);
    } else {
        rc = bad_kind();
    }
    if (rc == 0) {
        c->state |= UM_CTX_AUTH;
        if (mutual) {
            c->state |= UM_CTX_MUTUAL;
            const zt_uint8_t kind = (c->state & UM_CTX_INET) ? UM_CCD_INET : UM_CCD_UNIX;
            // On a UNIX-domain context server_creds is still empty, so the answer is the three
            // bytes 0x20, 0x0C, 0x00. On INET the flags are 0x14 and the server's credentials
            // stand before the final zero.
            rc = um__write_ccd(UM_CCD_MUTUAL | kind, server_creds.value,
                               size_t(server_creds.length), true, answer);
        } else if (answer != nullptr) {
            // This single byte is what mpm_complete_sec_context accepts from a server whose client
            // did not ask for mutual authentication.
            const unsigned char plain = UM_CCD_PLAIN;
            if (!um__set_buffer(answer, &plain, 1))
                rc = um__no_memory();
        }
    }
    um__wipe_free(server_creds.value, size_t(server_creds.length));
    return rc;
}

} // namespace

// Fills ccd with views and copies nothing, so the bytes must outlive it. The kind is settled first
// because the smallest length depends on it: 4 for a client's block of either kind, 3 for a
// server's INET answer, 2 for its UNIX-domain one.
int um__read_ccd(const unsigned char *bytes, size_t length, bool from_client, um_ccd *ccd)
{
    *ccd = um_ccd{};
    if (bytes == nullptr || length < 2 || bytes[0] != UM_CCD_MAGIC)
        return bad_block();
    ccd->flags = bytes[1];
    if (!exactly_one_kind(ccd->flags))
        return bad_kind();
    if (ccd->flags & UM_CCD_INET) {
        // The credentials, then the final 0 byte.
        if (length < 3 || (from_client && length == 3))
            return bad_block();
        ccd->data = bytes + 2;
        ccd->length = length - 3;
        return 0;
    }
    if (!from_client)
        return 0; // the server's UNIX-domain answer carries nothing
    // The client's socket path with its NUL as the block's last byte.
    if (length < 4 || bytes[length - 1] != '\0' || strlen(reinterpret_cast<const char *>(bytes + 2)) !=
                                                       length - 3)
        return bad_block();
    // The order of the tests above matters: strlen may run only once the last byte is known to be
    // a NUL. Its match with length - 3 rules out a NUL inside the path, which would otherwise make
    // the compared name shorter than the one sent. The length kept here includes the NUL.
    ccd->data = bytes + 2;
    ccd->length = length - 2;
    return 0;
}

int um__write_ccd(zt_uint8_t flags, const void *data, size_t length, bool final_zero,
                  sec_buffer_t out)
{
    const size_t n = 2 + length + (final_zero ? 1 : 0);
    auto *p = static_cast<unsigned char *>(malloc(n));
    if (p == nullptr)
        return um__no_memory();
    p[0] = UM_CCD_MAGIC;
    p[1] = flags;
    // The data may be null when the length is 0, as in a UNIX-domain answer, and memcpy must not
    // be given a null pointer even for no bytes.
    if (length > 0)
        memcpy(p + 2, data, length);
    if (final_zero)
        p[n - 1] = 0;
    // The new buffer passes to the caller; out is left untouched when memory runs out.
    out->value = p;
    out->length = zt_int32_t(n);
    return 0;
}

int mpm__auth_on_uds(zt_uint32_t *minor, mpm_ctx_token_s *c, const char *path, int mode)
{
    struct sockaddr_un peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(c->unix_pac.socket, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return um__socket_failure(minor, errno);
    if (peer.sun_family != AF_UNIX)
        return um__socket_failure(minor, EAFNOSUPPORT);
    const size_t offset = offsetof(struct sockaddr_un, sun_path);
    // A peer with no bound name reports just its family, so room is 0, and an abstract name begins
    // with a NUL. Both give an empty string, which either mode refuses. The cap below is needed
    // because a path that fills sun_path can be reported as longer than the array.
    const size_t room = len > offset ? len - offset : 0;
    const std::string bound(peer.sun_path, strnlen(peer.sun_path, std::min(room, sizeof peer.sun_path)));
    if (bound.empty() || (mode == 1 && (path == nullptr || bound != path)))
        return um__raise(SEC_S_AUTHENT_ERR, UM_MSG_AUTHENT);
    // The user is the one the kernel reports for the process at the other end, never the
    // owner of a file: anybody may bind a socket to a name of their choosing.
    struct ucred cred = {};
    socklen_t clen = sizeof cred;
    // SO_PEERCRED gives the ids as they stood when the peer called connect or listen, so a later
    // change of user does not show here.
    if (getsockopt(c->unix_pac.socket, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0) {
        *minor = zt_uint32_t(errno);
        return um__raise(SEC_S_AUTHENT_ERR, UM_MSG_AUTHENT);
    }
    char *local = nullptr;
    int rc = zt__get_username(cred.uid, &local);
    if (rc != 0)
        return rc;
    std::string name = std::string(local) + kLocalSuffix;
    free(local);
    char *copy = strdup(name.c_str());
    if (copy == nullptr)
        return um__no_memory();
    // Name and id change together and last, so any earlier failure leaves the previous user in
    // place.
    free(c->unix_pac.user.name);
    c->unix_pac.user.name = copy;
    c->unix_pac.user.unix_id = zt_int32_t(cred.uid);
    return 0;
}

int um__set_session_key(mpm_ctx_token_s *c, zt_uint32_t type, const void *key, size_t length)
{
    if (type != SEC_KT_DES_MD5 || length != 8)
        return um__raise(SEC_S_CREDS_ERR, 22);
    um__release_key(&c->skey);
    c->skey.value = malloc(length);
    if (c->skey.value == nullptr)
        return um__no_memory();
    memcpy(c->skey.value, key, length);
    c->skey.type = type;
    c->skey.version = -1;
    c->skey.length = zt_int32_t(length);
    // The schedule is derived from the key's bytes, so the members above must be filled first, and
    // integrity is switched on only once it exists.
    const int rc = mss__compute_des_schedule(&c->skey);
    if (rc != 0)
        return rc;
    c->cryptState |= UM_CRYPT_INTEGRITY;
    // Enciphering goes through the DES crypto module, which this host may not have.
    if (sec_check_typed_key(type) == 0)
        c->cryptState |= UM_CRYPT_PRIVACY;
    // A failed check only means no privacy, so an error it may have left on the thread is cleared
    // before success is returned.
    cu_set_no_error_1();
    return 0;
}

extern "C" {

// The client's first step. *ctoken must already hold a context that has not been started; none is
// created here. On success c_ccd holds the block for the server, in memory that now belongs to the
// caller.
ZT_EXPORT mpm_status_t mpm_start_sec_context(zt_uint32_t *minor, void *sec_token,
                                             const char *trg_name, const char *trg_host,
                                             zt_uint32_t flags, void **ctoken, sec_buffer_t c_ccd)
{
    static const char *const R = "mpm_start_sec_context()";
    um__trace_register();
    if (minor == nullptr || sec_token == nullptr || ctoken == nullptr || c_ccd == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *minor = 0;
    c_ccd->length = 0;
    c_ccd->value = nullptr;
    mpm_svc_token_s *s = um__svc(sec_token);
    mpm_ctx_token_s *c = um__ctx(*ctoken);
    if (s == nullptr || c == nullptr || (c->state & (UM_CTX_AUTH | UM_CTX_WAIT)))
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    s->state |= UM_SVC_CREDS;
    const bool unix_ctx = (c->state & UM_CTX_UNIX) != 0;
    // Equal truth values mean both kinds or neither; the branches below rely on exactly one.
    if (unix_ctx == ((c->state & UM_CTX_INET) != 0))
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));

    std::string target;
    if (unix_ctx) {
        // The name "db" with host "h1" gives "db@h1", and without a host just "db"; a null name
        // counts as empty.
        target = trg_name != nullptr ? trg_name : "";
        if (trg_host != nullptr && *trg_host != '\0')
            target += std::string("@") + trg_host;
    } else {
        if (trg_host == nullptr || *trg_host == '\0')
            return um__trace_end(R, um__raise(SEC_S_HOST_ERR, UM_MSG_HOST));
        char *canonical = nullptr;
        const int rc = um__canonical_host(trg_host, &canonical);
        if (rc != 0)
            return um__trace_end(R, zt_uint32_t(rc));
        // trg_name plays no part on INET, where the peer is expected to be root at the host. The
        // canonical form matters because authenticate_provider compares this text exactly with the
        // identity the daemon reports.
        target = std::string("root@") + canonical;
        free(canonical);
    }
    char *tname = strdup(target.c_str());
    if (tname == nullptr)
        return um__trace_end(R, um__no_memory());
    free(c->tname);
    c->tname = tname;
    const int rc = acquire_client_creds(flags, c, c_ccd);
    if (rc != 0)
        return um__trace_end(R, zt_uint32_t(rc));
    // With mutual authentication UM_CTX_AUTH has to wait for mpm_complete_sec_context. Without it
    // the client's side counts as complete at once, with nothing checked about the server.
    if (flags & kMutualFlag)
        c->state |= UM_CTX_WAIT | UM_CTX_MUTUAL;
    else
        c->state |= UM_CTX_AUTH;
    return um__trace_end(R, 1);
}

ZT_EXPORT mpm_status_t mpm_complete_sec_context(zt_uint32_t *minor, sec_buffer_t s_ccd,
                                                void *ctoken, sec_buffer_t c_ccd)
{
    static const char *const R = "mpm_complete()";
    um__trace_register();
    if (minor == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *minor = 0;
    if (c_ccd != nullptr) {
        c_ccd->length = 0;
        c_ccd->value = nullptr;
    }
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    const bool mutual = (c->state & UM_CTX_MUTUAL) != 0;
    // A mutual context takes one successful answer: success clears UM_CTX_WAIT and sets
    // UM_CTX_AUTH, so a further call is refused here. A failed check leaves both flags alone, and
    // the call can be repeated.
    if (mutual && ((c->state & UM_CTX_WAIT) == 0 || (c->state & UM_CTX_AUTH)))
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    if (s_ccd == nullptr || s_ccd->value == nullptr || s_ccd->length <= 0)
        return um__trace_end(R, um__bad_args(R));
    const auto *bytes = static_cast<const unsigned char *>(s_ccd->value);
    // The plain byte is enough only when no mutual answer was asked for. Otherwise it goes on to
    // um__read_ccd, which refuses it because its first byte is not UM_CCD_MAGIC, so a server
    // cannot skip proving itself.
    if (!mutual && bytes[0] == UM_CCD_PLAIN)
        return um__trace_end(R, 0);
    const int rc = authenticate_provider(minor, c, s_ccd);
    if (rc != 0)
        return um__trace_end(R, zt_uint32_t(rc));
    c->state = (c->state & ~UM_CTX_WAIT) | UM_CTX_AUTH;
    return um__trace_end(R, 0);
}

ZT_EXPORT mpm_status_t mpm_receive_sec_context(zt_uint32_t *minor, void *sec_token,
                                               sec_buffer_t c_ccd, void **ctoken,
                                               sec_buffer_t s_ccd, void **delegate)
{
    static const char *const R = "mpm_receive_sec_context()";
    um__trace_register();
    if (minor == nullptr || sec_token == nullptr || ctoken == nullptr)
        return um__trace_end(R, um__bad_args(R));
    *minor = 0;
    if (s_ccd != nullptr) {
        s_ccd->length = 0;
        s_ccd->value = nullptr;
    }
    if (delegate != nullptr)
        *delegate = nullptr;
    mpm_svc_token_s *s = um__svc(sec_token);
    mpm_ctx_token_s *c = um__ctx(*ctoken);
    // The service token must be logged in, and the context must be of one kind with no client
    // accepted on it yet. c_ccd is not tested here, because authenticate_requestor refuses a null
    // or empty one.
    if (s == nullptr || (s->state & UM_SVC_CREDS) == 0 || c == nullptr ||
        (c->state & UM_CTX_AUTH) ||
        ((c->state & UM_CTX_UNIX) != 0) == ((c->state & UM_CTX_INET) != 0))
        return um__trace_end(R, um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    int rc = authenticate_requestor(minor, c, c_ccd, s_ccd);
    // A host that does not resolve is reported as an unauthenticated client; only the status
    // changes here, not the thread's current error.
    if (rc == SEC_S_HOST_ERR)
        rc = SEC_S_UNAUTHENTICATED;
    if (rc != 0) {
        // Anything a failed call left in the answer is wiped and the buffer emptied, so the caller
        // has nothing to send or free.
        if (s_ccd != nullptr && s_ccd->value != nullptr) {
            um__wipe_free(s_ccd->value, size_t(s_ccd->length));
            s_ccd->value = nullptr;
            s_ccd->length = 0;
        }
        return um__trace_end(R, zt_uint32_t(rc));
    }
    // The mapping is told by mpm_get_mapped_name; its outcome leaves the result alone.
    cu_error_t *none = nullptr;
    mpm__get_mapid_from_idm(c);
    // Without this, an error raised by the mapping could remain the thread's current error beside
    // a result of 0.
    cu_pset_error_1(none);
    return um__trace_end(R, 0);
}

} // extern "C"
