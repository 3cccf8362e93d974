// Host-based credentials: the originating host's daemon seals the user, the host, the
// target and a session key sealed for the target with its private host key; the target
// host's daemon opens them with the originator's public key from its trusted host list,
// checks that they are fresh (within the window of its clock), that they are meant for
// the user asking, and that they were not accepted before. A nonce in each credential
// keeps two of one second apart; the replay cache remembers the digest of every accepted
// encrypted part until the window has passed, each originator within its share of it.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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
// A chained hash table of nodes in one array; each node is also on the list of the second
// it expires in (a wheel of more seconds than an entry lives), so an entry leaves in the
// first call after its second and its originator's count falls with it. Each originator
// may hold a share of the bound: one who floods is refused, the others go on. The array
// doubles as the entries grow and is rebuilt smaller when they fall to an eighth of it.

constexpr uint32_t kNil = UINT32_MAX;
// Of the digest's 20 bytes: two credentials that agree on these are taken as one, which
// can only refuse a credential, never accept a replay.
constexpr size_t kKeptDigest = 12;
constexpr time_t kWheel = 1024; // above the longest life, 2 * WINDOW_SECONDS
static_assert(kWheel > 2 * WINDOW_SECONDS);
constexpr size_t kMinNodes = 1024;
constexpr time_t kLogEvery = 60;

struct Node {
    unsigned char digest[kKeptDigest];
    uint32_t expires; // seconds since the epoch; 0 marks a free node
    uint32_t user;    // its originator's index in users
    uint32_t chain;   // the next node of its bucket
    uint32_t later;   // the next node of its wheel slot, or the next free node
};
static_assert(sizeof(Node) == HBA_REPLAY_NODE_BYTES);

// An originator with live entries, known by 8 bytes of its name's digest (a name is as
// long as a trusted host's daemon made it): about 80 bytes with its place in the index.
struct Load {
    uint64_t key = 0;
    size_t live = 0;
    time_t logged = 0; // its last refusal record
    long refused = 0;  // refusals since then
};

std::mutex replay_mutex;
std::vector<Node> nodes;      // empty until the first credential
std::vector<uint32_t> heads;  // a power of two of buckets, at least as many as nodes
std::vector<uint32_t> wheel;  // kWheel slots
uint32_t free_nodes = kNil;
size_t live = 0;
size_t bound = size_t(kReplayCacheDefault);
time_t swept = 0;             // no entry expires before this second
uint64_t salt = 0;            // a secret of the process: nobody can aim at one bucket
std::vector<Load> users;
std::vector<uint32_t> free_users;
std::unordered_map<uint64_t, uint32_t> user_index;
time_t full_logged = 0;
long full_refused = 0;
void (*replay_log)(const char *text) = nullptr;

size_t share()
{
    return std::max<size_t>(1, bound / HBA_REPLAY_SHARE);
}

size_t bucket_of(const unsigned char *digest)
{
    uint64_t h;
    memcpy(&h, digest, sizeof h);
    h ^= salt; // the finaliser of splitmix64
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return size_t(h ^ (h >> 31)) & (heads.size() - 1);
}

// Puts node i on its bucket's chain and its second's slot.
void link(uint32_t i)
{
    Node &n = nodes[i];
    uint32_t &head = heads[bucket_of(n.digest)];
    n.chain = head;
    head = i;
    uint32_t &slot = wheel[size_t(time_t(n.expires) % kWheel)];
    n.later = slot;
    slot = i;
}

// Takes node i off its chain and frees it (its wheel slot is the caller's).
void drop(uint32_t i)
{
    Node &n = nodes[i];
    for (uint32_t *at = &heads[bucket_of(n.digest)]; *at != kNil; at = &nodes[*at].chain)
        if (*at == i) {
            *at = n.chain;
            break;
        }
    Load &u = users[n.user];
    if (--u.live == 0) {
        user_index.erase(u.key);
        u = Load();
        free_users.push_back(n.user);
    }
    n.expires = 0;
    n.later = free_nodes;
    free_nodes = i;
    --live;
}

// The same live entries in an array of `capacity` nodes.
void rebuild(size_t capacity)
{
    std::vector<uint32_t>().swap(heads); // not beside the new ones: memory's peak is the nodes'
    std::vector<Node> old(capacity);
    old.swap(nodes);
    heads.assign(std::max(kMinNodes, std::bit_ceil(capacity)), kNil);
    wheel.assign(size_t(kWheel), kNil);
    free_nodes = kNil;
    uint32_t used = 0;
    for (const Node &n : old)
        if (n.expires != 0) {
            nodes[used] = n;
            link(used++);
        }
    for (size_t i = capacity; i-- > used;) {
        nodes[i].later = free_nodes;
        free_nodes = uint32_t(i);
    }
}

// Drops every entry that expired before `now`, a second's slot at a time.
void expire(time_t now)
{
    if (now < swept) { // the clock went back: the seconds from now on are looked at again
        swept = now;
        return;
    }
    const time_t seconds = std::min(now - swept, kWheel);
    for (time_t s = swept; s < swept + seconds; ++s) {
        uint32_t *at = &wheel[size_t(s % kWheel)];
        while (*at != kNil) {
            const uint32_t i = *at;
            if (time_t(nodes[i].expires) >= now) { // a later round of the wheel
                at = &nodes[i].later;
                continue;
            }
            *at = nodes[i].later;
            drop(i);
        }
    }
    swept = now;
    if (seconds > 0 && nodes.size() > kMinNodes && live * 8 < nodes.size())
        rebuild(std::max(kMinNodes, 2 * live));
}

void sha1(const void *bytes, size_t n, unsigned char digest[20])
{
    Kryv_sha_ctx_t sha;
    Kryv_shaInit(&sha);
    Kryv_sha(&sha, static_cast<const unsigned char *>(bytes), unsigned(n), digest);
}

uint64_t originator_key(const std::string &name)
{
    unsigned char d[20];
    sha1(name.data(), name.size(), d);
    uint64_t key;
    memcpy(&key, d, sizeof key);
    return key;
}

// A name as a record may carry it: control and non-ASCII bytes as \xHH, at most 32 bytes
// (the record's text is cut at 98 characters, and the name comes last).
std::string printable(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        char b[5] = {char(c), 0};
        if (c < 0x20 || c >= 0x7f)
            snprintf(b, sizeof b, "\\x%02x", c);
        if (out.size() + strlen(b) > 32)
            break;
        out += b;
    }
    return out;
}

} // namespace

void hba__set_replay_bound(long entries)
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    bound = entries <= 0 ? size_t(kReplayCacheDefault) : std::min<size_t>(size_t(entries), HBA_REPLAY_MAX);
}

void hba__set_replay_log(void (*log)(const char *text))
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    replay_log = log;
}

Remembered hba__remember_credentials(const unsigned char digest[20], const std::string &originator,
                                     time_t expires, time_t now)
{
    std::unique_lock<std::mutex> hold(replay_mutex);
    if (nodes.empty()) {
        cas__random_generator(sizeof salt, reinterpret_cast<unsigned char *>(&salt));
        swept = now;
        rebuild(kMinNodes);
    }
    expire(now);
    for (uint32_t i = heads[bucket_of(digest)]; i != kNil; i = nodes[i].chain)
        if (memcmp(nodes[i].digest, digest, kKeptDigest) == 0)
            return Remembered::replay; // every entry left is live
    if (expires < now)
        return Remembered::fresh; // nothing to remember: out of the window already
    const uint64_t key = originator_key(originator);
    const auto found = user_index.find(key);
    Load *load = found != user_index.end() ? &users[found->second] : nullptr;
    const bool over = load != nullptr && load->live >= share();
    if (over || live >= bound) {
        // Refused; a record says so at most once a minute for each originator over its
        // share, and once a minute for all those refused by a full cache.
        char text[128] = "";
        if (over && (load->logged == 0 || now - load->logged >= kLogEvery)) {
            snprintf(text, sizeof text, "authd: replay cache share full (%zu live), %ld refused: %s",
                     load->live, load->refused + 1, printable(originator).c_str());
            load->logged = now;
            load->refused = 0;
        } else if (over) {
            ++load->refused;
        } else if (full_logged == 0 || now - full_logged >= kLogEvery) {
            snprintf(text, sizeof text, "authd: replay cache full (%zu live), %ld refused, last: %s",
                     live, full_refused + 1, printable(originator).c_str());
            full_logged = now;
            full_refused = 0;
        } else {
            ++full_refused;
        }
        void (*log)(const char *) = replay_log;
        hold.unlock();
        if (text[0] != '\0' && log != nullptr)
            log(text);
        return over ? Remembered::over_share : Remembered::full;
    }
    if (free_nodes == kNil)
        rebuild(std::min(bound, 2 * nodes.size()));
    uint32_t u;
    if (load != nullptr) {
        u = found->second;
    } else {
        if (free_users.empty()) {
            users.emplace_back();
            free_users.push_back(uint32_t(users.size() - 1));
        }
        u = free_users.back();
        free_users.pop_back();
        users[u].key = key;
        user_index.emplace(key, u);
        load = &users[u];
    }
    const uint32_t i = free_nodes;
    free_nodes = nodes[i].later;
    Node &n = nodes[i];
    memcpy(n.digest, digest, kKeptDigest);
    n.expires = uint32_t(std::min<time_t>(expires, UINT32_MAX));
    n.user = u;
    link(i);
    ++live;
    ++load->live;
    return Remembered::fresh;
}

void hba__forget_credentials()
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    std::vector<Node>().swap(nodes);
    std::vector<uint32_t>().swap(heads);
    std::vector<uint32_t>().swap(wheel);
    std::vector<Load>().swap(users);
    std::vector<uint32_t>().swap(free_users);
    user_index.clear();
    free_nodes = kNil;
    live = 0;
    swept = full_logged = 0;
    full_refused = 0;
}

size_t hba__replay_bytes()
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    return nodes.capacity() * sizeof(Node) + (heads.capacity() + wheel.capacity()) * sizeof(uint32_t);
}

size_t hba__replay_live(const std::string &originator)
{
    std::lock_guard<std::mutex> hold(replay_mutex);
    if (originator.empty())
        return live;
    const auto found = user_index.find(originator_key(originator));
    return found == user_index.end() ? 0 : users[found->second].live;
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
    }
    v.identity = uname + "@" + ehname;
    v.target = tname;
    // Accepted once only: the digest of what the originator's key sealed, so a block
    // written another way for the same value is the same credential. Before the private
    // key opens the session key, so that a refusal costs no private operation.
    unsigned char digest[20];
    sha1(plain.data(), plain.size(), digest);
    if (hba__remember_credentials(digest, v.identity, stamp + WINDOW_SECONDS, now) != Remembered::fresh)
        return bad_credentials();
    if ((flags & HBA_F_NO_USER_CHECK) == 0) {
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
    *out = std::move(v);
    return 0;
}

} // namespace zt::casd::hba
