// Inside the daemon's host-based service 'hbas': users as the daemon knows them, the raw
// RSA block transform with host keys, DES session keys sealed for a target host, and
// the credentials that carry a user's identity from one host's daemon to another's.
// Shared by the handlers (hba_service.cpp), the white-box tests and the fuzz targets.
//
// Every routine returns 0 or an error number of the daemon and leaves its error object
// (catalog "ztcas.cat") as the thread's current error. Key bytes, session keys and
// decrypted parts live in Secret, which wipes them; none of them is ever traced.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include <ztcas_hba.h>

namespace zt::casd::hba {

// Error numbers of the service.
constexpr int E_ARGS = 4, E_MEMORY = 6, E_SOCKET = 10, E_HOSTNAME = 12, E_CREDS = 13,
              E_USERDB = 15, E_INTERNAL = 23, E_RSA = 29, E_MISMATCH = 31, E_RESOLVE = 32;
// Catalog message numbers of ztcas.cat.
constexpr int M_MEMORY = 4, M_SOCKET = 7, M_HOST_DIFFER = 22, M_USERDB = 23, M_PARAM = 44,
              M_MISMATCH = 52, M_HOSTNAME = 53, M_EXPIRED = 54, M_BAD_CREDS = 55;

constexpr zt_uint32_t CRED_ALGO = 0;
// Credentials are accepted within this many seconds of the verifier's clock, either way.
constexpr time_t WINDOW_SECONDS = 300;
// The nonce each credential carries in enc_random, so no two are alike.
constexpr size_t NONCE_BYTES = 8;
constexpr size_t SKEY_BYTES = 8;

// Bytes that are wiped when they go: key bytes, session keys, decrypted parts.
class Secret {
public:
    Secret() = default;
    explicit Secret(size_t n);
    Secret(const void *bytes, size_t n);
    ~Secret() { reset(); }
    Secret(Secret &&other) noexcept;
    Secret &operator=(Secret &&other) noexcept;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    unsigned char *data() { return p_; }
    const unsigned char *data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void reset();
    // A view for the record writers (not owned).
    sec_buffer_desc view() const { return sec_buffer_desc{zt_int32_t(n_), p_}; }

private:
    unsigned char *p_ = nullptr;
    size_t n_ = 0;
};

// A user: id, name and host name.
struct User {
    zt_uint32_t euid = 0;
    std::string name;
    std::string host;
};

// ---- Users ---------------------------------------------------------------------------------
// The requesting user of a connection: its peer must be a UNIX-domain socket bound to a
// file (10, 2651-006); the user is the one the kernel reports for the peer process, never
// the file's owner; the host is the local host's canonical name.
int hba__user_create_new(int sockfd, User *user);
// The canonical name of the local host: 10 or 32 with 2651-128.
int hba__local_hostname(std::string *name);
// From the request's user and host texts (23 with 2651-119 when either is empty).
int hba__user_create_from_data(const sec_buffer_desc &name, const sec_buffer_desc &host, User *user);
// "user@host" cut at its first "@": 31 (2651-119) without one.
int hba__construct_user_from_target(const std::string &identity, User *user);
// 0 when one of the local IPv4 interface addresses resolves exactly to the name, 31 when
// none does, 10 (2651-006) when the interfaces cannot be listed.
int hba__user_compare_hostname(const std::string &name);

// ---- RSA block transform -----------------------------------------------------------------------
// k, the block length of a host key (0 for none): the modulus bits in key bytes 1 and 2.
size_t hba__block_length(const Secret &key);
// Each k - 2 data bytes go into a block 00 | data | FF under the key; the last block's
// fill is zeros, or random bytes when random_fill (a sealed session key). 29 (2651-119)
// for a key of length 0 or a failed RSA operation.
int hba__crypt_encdata(const Secret &key, Secret *data, bool random_fill = false);
// The inverse: every block must come back as 00 | data | FF (29 otherwise); the input
// must be whole blocks (23 with 2651-119 otherwise). The result is the data bytes of all
// blocks, fill included.
int hba__crypt_decdata(const Secret &key, Secret *data);

// The Chinese-remainder form (type 16) of a private key (type 17), its factors found from
// the matching public key's exponent, checked on a block: 0, or -1 when it cannot be made.
int hba__crypt_crt_form(const Secret &priv, const Secret &pub, Secret *crt);

// ---- Keys ----------------------------------------------------------------------------------
// The public key of a host from the trusted host list (23 for an empty name; the list's
// own failure when the host is not listed).
int hba__crypt_get_target_id(const std::string &host, Secret *key);
// The local host's private (1) or public (2) key from its host key file; 23 otherwise. The
// private key comes in its Chinese-remainder form when that can be made.
int hba__crypt_get_local_id(int kind, Secret *key);
// A new DES key: 8 bytes of odd parity from the process's generator, none of the 16 weak
// and semi-weak keys.
int hba__skey_create_new(Secret *key);
// The key sealed for the target host (its public key, random fill): *sealed and its type.
int hba__skey_construct(const User &target, const Secret &key, zt_uint32_t *type, Secret *sealed);
// The session key out of a sealed key (the local private key): its first 8 bytes.
int hba__skey_extract(const Secret &sealed, Secret *key);
int cas__des_fix_key_parity(unsigned char *key);
int cas__des_is_weak_key(const unsigned char *key);

// ---- Credentials ----------------------------------------------------------------------------
// Credentials from the originator to the target, carrying the sealed key when there is
// one, into a new *out (release with cas__safe_free).
int hba__acquire_creds(const User &originator, const User &target, const Secret *sealed,
                       zt_uint32_t keytype, zt_uint32_t flags, sec_buffer_t out);

struct Verified {
    zt_uint32_t key_type = 0;
    Secret key;           // the session key, when the credentials carry one and it was asked
    std::string identity; // the originator: user@host
    std::string target;   // enc_tname as the originator wrote it
    bool has_originator = false;
    User originator;
};
// Verifies credentials for the requesting user under the request's flags, with `now` the
// verifier's clock. Expired or future credentials: 13 (2651-129); credentials already
// accepted within the window, or refused by the replay cache (their originator's share or
// the whole bound is live): 13 (2651-130).
int hba__creds_authentiate(const User &requester, const sec_buffer_desc &creds, zt_uint32_t flags,
                           time_t now, Verified *out);

// The replay cache remembers the digest of every accepted credential until it expires,
// for its originator ("user@host" as the credential names them). It holds at most the
// bound (HBA_REPLAY_CACHE in authd.cfg) and each originator at most an eighth of it:
// beyond either, a new credential is refused, never an old one forgotten. A refusal is
// logged through the hook at most once a minute for each originator over its share, and
// once a minute for all refused by a full cache. Each entry takes a node of
// HBA_REPLAY_NODE_BYTES and a bucket word; the array grows by doubling up to the bound
// and is rebuilt smaller once the live entries fall to an eighth of it. Safe from any
// thread.
constexpr long HBA_REPLAY_MAX = 1L << 24;
constexpr size_t HBA_REPLAY_SHARE = 8;      // an originator's share: the bound / 8
constexpr size_t HBA_REPLAY_NODE_BYTES = 28;
// A bound of 0 or less is the default (kReplayCacheDefault); above the maximum, the maximum.
void hba__set_replay_bound(long entries);
// Where refusal records go (the daemon's error log; none until set).
void hba__set_replay_log(void (*log)(const char *text));
enum class Remembered { fresh, replay, over_share, full };
// fresh: new, and now remembered until expires (nothing is kept when expires < now);
// replay: seen and still live; over_share, full: refused.
Remembered hba__remember_credentials(const unsigned char digest[20], const std::string &originator,
                                     time_t expires, time_t now);
void hba__forget_credentials();                         // tests
size_t hba__replay_bytes();                             // tests: the cache's memory
size_t hba__replay_live(const std::string &originator); // tests: "" for all

} // namespace zt::casd::hba
