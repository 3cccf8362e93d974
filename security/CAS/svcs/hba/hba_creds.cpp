// Host-based credentials: the originating host's daemon seals the user, the host, the
// target and a session key sealed for the target with its private host key; the target
// host's daemon opens them with the originator's public key from its trusted host list,
// checks that they are fresh (within the window of its clock), that they are meant for
// the user asking, and that they were not accepted before. A nonce in each credential
// keeps two of one second apart; the replay cache remembers the digest of every accepted
// encrypted part until the window has passed.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <cu_host.h>
#include <ia64compat.h>
#include <vantrel.h>

#include "../../bin/casd.h"
#include "../../bin/common/cas_internal.h"
#include "hba_internal.h"

namespace zt::casd::hba {

namespace {

// ---- Records ----------------------------------------------------------------------------

// A text member as the writers take it: the string with its NUL (not owned).
sec_buffer_desc text(const std::string &s)
{
    return sec_buffer_desc{zt_int32_t(s.size() + 1), const_cast<char *>(s.c_str())};
}

// A decoded text member: the bytes before the first NUL within its length.
std::string text_of(const sec_buffer_desc &b)
{
    if (b.value == nullptr || b.length <= 0)
        return std::string();
    const auto *s = static_cast<const char *>(b.value);
    return std::string(s, strnlen(s, size_t(b.length)));
}

bool present(const sec_buffer_desc &b)
{
    return b.value != nullptr && b.length > 0;
}

struct Creds {
    hba_creds_desc r = {};
    ~Creds() { hba_release_creds(&r); }
};
struct Encdata {
    hba_encdata_desc r = {};
    ~Encdata() { hba_release_encdata(&r); }
};

int bad_credentials()
{
    return cas::raise(E_CREDS, M_BAD_CREDS);
}

// ---- Replay cache ------------------------------------------------------------------------
// One flat table of 24-byte slots, open addressing with linear probing, never more than
// half full: memory follows the live entries (it doubles as they grow and is rebuilt
// smaller at a sweep when they fall to an eighth), so what the bound costs is plain.

struct Slot {
    unsigned char digest[20];
    uint32_t expires; // seconds since the epoch; 0 marks a free slot
};
static_assert(sizeof(Slot) == 24);

constexpr size_t kMinSlots = 1024;

std::mutex replay_mutex;
std::vector<Slot> table;     // empty until the first credential
size_t live = 0;             // slots in use, expired or not until the next sweep
size_t bound = size_t(kReplayCacheDefault);
time_t next_sweep = 0, last_sweep = 0;

size_t slot_of(const unsigned char *digest, size_t slots)
{
    uint64_t h;
    memcpy(&h, digest, sizeof h); // a SHA-1 digest is spread enough as it is
    return size_t(h) & (slots - 1);
}

uint32_t stamp_of(time_t t)
{
    return t <= 0 ? 1 : t >= time_t(UINT32_MAX) ? UINT32_MAX : uint32_t(t);
}

// The slot holding the digest, or the free slot where it would go.
Slot &find(const unsigned char *digest)
{
    for (size_t i = slot_of(digest, table.size());; i = (i + 1) & (table.size() - 1)) {
        Slot &s = table[i];
        if (s.expires == 0 || memcmp(s.digest, digest, 20) == 0)
            return s;
    }
}

// Moves the entries still live at `now` into a table of `slots` slots.
void rebuild(size_t slots, time_t now)
{
    std::vector<Slot> old(slots, Slot{});
    old.swap(table);
    live = 0;
    for (const Slot &s : old) {
        if (s.expires == 0 || time_t(s.expires) < now)
            continue;
        find(s.digest) = s;
        ++live;
    }
    if (table.capacity() > table.size())
        table.shrink_to_fit();
}

size_t slots_for(size_t entries)
{
    size_t n = kMinSlots;
    while (n < 2 * entries)
        n *= 2;
    return n;
}

// Drops the expired entries, into a smaller table when an eighth of it or less is left.
void sweep(time_t now)
{
    size_t kept = 0;
    for (const Slot &s : table)
        kept += s.expires != 0 && time_t(s.expires) >= now;
    const size_t slots = kept * 8 < table.size() ? slots_for(kept) : table.size();
    if (kept != live || slots != table.size())
        rebuild(slots, now);
    last_sweep = now;
    next_sweep = now + WINDOW_SECONDS / 10;
}

} // namespace

void hba__set_replay_bound(long entries)
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    bound = entries <= 0 ? size_t(kReplayCacheDefault) : std::min<size_t>(size_t(entries), HBA_REPLAY_MAX);
}

bool hba__remember_credentials(const unsigned char digest[20], time_t expires, time_t now)
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    if (table.empty())
        rebuild(kMinSlots, now);
    // A full table is swept again at most once a second: a flood must not make every
    // request walk the whole table.
    if (now >= next_sweep || (live >= bound && now != last_sweep))
        sweep(now);
    Slot &s = find(digest);
    if (s.expires != 0 && time_t(s.expires) >= now)
        return false;
    if (s.expires != 0) { // this digest's own expired entry: used again
        s.expires = stamp_of(expires);
        return true;
    }
    if (live >= bound)
        return false; // full of live credentials: refuse rather than forget one
    Slot *at = &s;
    if (2 * (live + 1) > table.size()) {
        rebuild(table.size() * 2, now);
        at = &find(digest);
    }
    memcpy(at->digest, digest, 20);
    at->expires = stamp_of(expires);
    ++live;
    return true;
}

void hba__forget_credentials()
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    std::vector<Slot>().swap(table);
    live = 0;
    next_sweep = last_sweep = 0;
}

size_t hba__replay_bytes()
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    return table.capacity() * sizeof(Slot);
}

// ---- Users --------------------------------------------------------------------------------

int hba__local_hostname(std::string *name)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return cas::raise(E_SOCKET, M_HOSTNAME);
    struct hostent *he = nullptr;
    if (cu_gethostbyname_1(host, &he) != 0 || he == nullptr || he->h_name == nullptr ||
        he->h_name[0] == '\0')
        return cas::raise(E_RESOLVE, M_HOSTNAME);
    *name = he->h_name;
    return 0;
}

int hba__user_create_new(int sockfd, User *user)
{
    struct sockaddr_un peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(sockfd, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return cas::raise(E_SOCKET, M_SOCKET, "getpeername", errno);
    const size_t offset = offsetof(struct sockaddr_un, sun_path);
    if (peer.sun_family != AF_UNIX || len <= offset || peer.sun_path[0] == '\0')
        return cas::raise(E_SOCKET, M_SOCKET, "getpeername", EINVAL);
    // The asking user is the process at the other end as the kernel reports it: the bound
    // file's owner says nothing, anyone may bind a name.
    struct ucred cred = {};
    socklen_t clen = sizeof cred;
    if (getsockopt(sockfd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0)
        return cas::raise(E_SOCKET, M_SOCKET, "getsockopt(SO_PEERCRED)", errno);
    int rc = hba__local_hostname(&user->host);
    if (rc != 0)
        return rc;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> area;
    struct passwd pw, *found = nullptr;
    int e;
    do {
        area.resize(size_t(size));
        e = getpwuid_r(cred.uid, &pw, area.data(), area.size(), &found);
        size *= 2;
    } while (e == ERANGE && size <= (1 << 20));
    if (e != 0 || found == nullptr)
        return cas::raise(E_USERDB, M_USERDB);
    user->euid = cred.uid;
    user->name = pw.pw_name;
    return 0;
}

int hba__user_create_from_data(const sec_buffer_desc &name, const sec_buffer_desc &host, User *user)
{
    user->name = text_of(name);
    user->host = text_of(host);
    user->euid = 0;
    if (user->name.empty() || user->host.empty())
        return cas::raise(E_INTERNAL, M_PARAM, "hba__user_create_from_data", 1, 0);
    return 0;
}

int hba__construct_user_from_target(const std::string &identity, User *user)
{
    const size_t at = identity.find('@');
    if (at == std::string::npos)
        return cas::raise(E_MISMATCH, M_PARAM, "hba__construct_user_from_target", 1, 0);
    user->name = identity.substr(0, at);
    user->host = identity.substr(at + 1);
    user->euid = 0;
    return 0;
}

int hba__user_compare_hostname(const std::string &name)
{
    int sock;
    while ((sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0 && errno == EINTR) {
    }
    if (sock < 0)
        return cas::raise(E_SOCKET, M_SOCKET, "socket", errno);
    std::vector<char> buffer(2048);
    struct ifconf ifc = {};
    ifc.ifc_len = int(buffer.size());
    ifc.ifc_buf = buffer.data();
    int rc;
    while ((rc = ia64compat_SIOCGIFCONF(sock, SIOCGIFCONF, &ifc)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int e = errno;
        close(sock);
        return cas::raise(E_SOCKET, M_SOCKET, "ioctl(SIOCGIFCONF)", e);
    }
    int result = E_MISMATCH;
    const size_t count = size_t(ifc.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count && result != 0; ++i) {
        struct ifreq *r = reinterpret_cast<struct ifreq *>(buffer.data()) + i;
        struct ifreq flags = *r;
        while (ioctl(sock, SIOCGIFFLAGS, &flags) != 0 && errno == EINTR) {
        }
        if (r->ifr_addr.sa_family != AF_INET)
            continue;
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(&r->ifr_addr);
        struct hostent *he = nullptr;
        if (cu_gethostbyaddr_1(&in->sin_addr, sizeof in->sin_addr, AF_INET, &he) == 0 &&
            he != nullptr && he->h_name != nullptr && name == he->h_name)
            result = 0;
    }
    close(sock);
    return result;
}

// ---- Making credentials --------------------------------------------------------------------

int hba__acquire_creds(const User &originator, const User &target, const Secret *sealed,
                       zt_uint32_t keytype, zt_uint32_t, sec_buffer_t out)
{
    const std::string tname = target.name + "@" + target.host;
    unsigned char nonce[NONCE_BYTES];
    cas__random_generator(sizeof nonce, nonce);
    hba_encdata_desc enc = {};
    enc.enc_magic = HBA_ENC_MAGIC;
    enc.enc_version = HBA_VERSION;
    enc.enc_hname = text(originator.host);
    enc.enc_uname = text(originator.name);
    enc.enc_tname = text(tname);
    enc.enc_random = sec_buffer_desc{zt_int32_t(sizeof nonce), nonce};
    if (sealed != nullptr && !sealed->empty()) {
        enc.enc_keytype = keytype;
        enc.enc_key = sealed->view();
    }
    Secret priv;
    int rc = hba__crypt_get_local_id(1, &priv);
    if (rc != 0)
        return rc;
    enc.enc_timestamp = zt_uint32_t(time(nullptr));
    sec_buffer_desc body = {0, nullptr};
    rc = hba_marshal_encdata(&enc, &body);
    if (rc != 0)
        return rc;
    Secret data(body.value, size_t(body.length));
    cas__safe_free(body.value, size_t(body.length));
    rc = hba__crypt_encdata(priv, &data);
    priv.reset();
    if (rc != 0)
        return rc;
    hba_creds_desc creds = {};
    creds.cred_magic = HBA_CRED_MAGIC;
    creds.cred_version = HBA_VERSION;
    creds.cred_algo = CRED_ALGO;
    creds.cred_hname = text(originator.host);
    creds.cred_encdata = data.view();
    return hba_marshal_creds(&creds, out);
}

// ---- Checking credentials -------------------------------------------------------------------

int hba__creds_authentiate(const User &requester, const sec_buffer_desc &body, zt_uint32_t flags,
                           time_t now, Verified *out)
{
    Creds creds;
    int rc = hba_unmarshal_creds(&body, &creds.r);
    if (rc != 0)
        return rc;
    if (creds.r.cred_magic != HBA_CRED_MAGIC || creds.r.cred_version != HBA_VERSION ||
        !present(creds.r.cred_encdata))
        return bad_credentials();
    const std::string hname = text_of(creds.r.cred_hname);
    Secret pub;
    if ((rc = hba__crypt_get_target_id(hname, &pub)) != 0)
        return rc;
    Secret plain(creds.r.cred_encdata.value, size_t(creds.r.cred_encdata.length));
    rc = hba__crypt_decdata(pub, &plain);
    pub.reset();
    if (rc != 0)
        return rc;
    Encdata enc;
    sec_buffer_desc view = plain.view();
    if ((rc = hba_unmarshal_encdata(&view, &enc.r)) != 0)
        return rc;
    if (enc.r.enc_magic != HBA_ENC_MAGIC || enc.r.enc_version != HBA_VERSION)
        return bad_credentials();
    const time_t stamp = time_t(enc.r.enc_timestamp);
    if (stamp > now + WINDOW_SECONDS || stamp < now - WINDOW_SECONDS)
        return cas::raise(E_CREDS, M_EXPIRED);
    const std::string uname = text_of(enc.r.enc_uname);
    const std::string ehname = text_of(enc.r.enc_hname);
    const std::string tname = text_of(enc.r.enc_tname);
    Verified v;
    if ((flags & HBA_F_NO_USER_CHECK) == 0) {
        if (!present(enc.r.enc_tname))
            return bad_credentials();
        const size_t at = tname.find('@');
        if (at == std::string::npos)
            return cas::raise(E_INTERNAL, M_PARAM, "hba__creds_authentiate", 2, 0);
        const std::string tuser = tname.substr(0, at), thost = tname.substr(at + 1);
        if (tuser != requester.name)
            return cas::raise(E_MISMATCH, M_MISMATCH);
        if (thost != requester.host) {
            rc = hba__user_compare_hostname(thost);
            if (rc == E_MISMATCH)
                return cas::raise(E_MISMATCH, M_MISMATCH);
            if (rc != 0)
                return rc;
        }
        if (creds.r.cred_hname.length != enc.r.enc_hname.length ||
            memcmp(creds.r.cred_hname.value, enc.r.enc_hname.value,
                   size_t(enc.r.enc_hname.length)) != 0)
            return cas::raise(E_HOSTNAME, M_HOST_DIFFER);
        if ((flags & HBA_F_NO_SKEY) == 0 && present(enc.r.enc_key)) {
            Secret sealed(enc.r.enc_key.value, size_t(enc.r.enc_key.length));
            if ((rc = hba__skey_extract(sealed, &v.key)) != 0)
                return rc;
            v.key_type = enc.r.enc_keytype;
        }
        v.has_originator = true;
        v.originator.name = uname;
        v.originator.host = ehname;
    }
    v.identity = uname + "@" + ehname;
    v.target = tname;
    // Accepted once only: the digest of what the originator's key sealed, so a block
    // written another way for the same value is the same credential.
    unsigned char digest[20];
    Kryv_sha_ctx_t sha;
    Kryv_shaInit(&sha);
    Kryv_sha(&sha, plain.data(), unsigned(plain.size()), digest);
    if (!hba__remember_credentials(digest, stamp + WINDOW_SECONDS, now))
        return bad_credentials();
    *out = std::move(v);
    return 0;
}

} // namespace zt::casd::hba
