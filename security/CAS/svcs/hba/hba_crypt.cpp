// The raw RSA block transform with host keys and the DES session keys. Data goes in
// blocks of the modulus length k, each 00 | k - 2 data bytes | FF, so that every block is
// below the modulus; the inverse checks that frame in every block, and takes only whole
// blocks. A session key is sealed with random fill after its 8 bytes: a short value under
// exponent 3 with known padding could be recovered from the sealed block alone.
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <vantrel.h>
#include <ztsec.h>
#include <ztsec_has.h>

#include "../../bin/casd.h"
#include "../../bin/common/cas_internal.h"
#include "hba_internal.h"

namespace zt::casd::hba {

Secret::Secret(size_t n) : p_(n > 0 ? static_cast<unsigned char *>(calloc(1, n)) : nullptr), n_(p_ ? n : 0)
{
}

Secret::Secret(const void *bytes, size_t n) : Secret(n)
{
    if (n_ > 0)
        memcpy(p_, bytes, n_);
}

Secret::Secret(Secret &&other) noexcept : p_(other.p_), n_(other.n_)
{
    other.p_ = nullptr;
    other.n_ = 0;
}

Secret &Secret::operator=(Secret &&other) noexcept
{
    if (this != &other) {
        reset();
        p_ = other.p_;
        n_ = other.n_;
        other.p_ = nullptr;
        other.n_ = 0;
    }
    return *this;
}

void Secret::reset()
{
    cas__safe_free(p_, n_);
    p_ = nullptr;
    n_ = 0;
}

namespace {

int rsa_failure(const char *routine)
{
    return cas::raise(E_RSA, M_PARAM, routine, 1, 0);
}

// Copies a parsed token's key bytes.
int token_key(sec_host_token_t token, Secret *key, const char *routine)
{
    int length = 0;
    sec_host_token_desc *copy = nullptr;
    int rc = sec_parse_host_token(token, &length, &copy);
    if (rc == 0 && length <= 0)
        rc = cas::raise(E_INTERNAL, M_PARAM, routine, 2, 0);
    if (rc == 0) {
        *key = Secret(copy->sht_key, size_t(length));
        if (key->size() != size_t(length))
            rc = cas::no_memory(routine, uint64_t(length));
    }
    if (copy != nullptr) {
        explicit_bzero(copy->sht_key, size_t(length > 0 ? length : 0));
        sec_release_parsed_token(&copy);
    }
    return rc;
}

// One block's RSA transform under a key (below, with the local key's schedule).
int transform(const Secret &key, unsigned char *block);

} // namespace

int hba__crypt_crt_form(const Secret &priv, const Secret &pub, Secret *crt)
{
    const size_t k = hba__block_length(priv);
    const size_t bits = k < 3 ? 0 : size_t(priv.data()[1]) << 8 | priv.data()[2];
    const size_t half = (bits / 2 + 7) / 8;
    if (k < 3 || bits % 2 != 0 || priv.size() != 3 + 2 * k || priv.data()[0] != KRYV_RSA_PRIVATE_KEY ||
        pub.size() < 4 + k || pub.data()[0] != KRYV_RSA_PUBLIC_KEY ||
        pub.size() != 4 + k + pub.data()[3 + k] || memcmp(pub.data() + 1, priv.data() + 1, 2 + k) != 0)
        return -1;
    // The primitives find the primes with the public exponent and check the form against
    // the public transform.
    Secret out(3 + 5 * half);
    if (out.size() != 3 + 5 * half || Kryv_rsaCrtKey(priv.data(), pub.data() + 3 + k, out.data()) == nullptr)
        return -1;
    *crt = std::move(out);
    return 0;
}

size_t hba__block_length(const Secret &key)
{
    if (key.size() < 3)
        return 0;
    const unsigned bits = unsigned(key.data()[1]) << 8 | key.data()[2];
    return (bits + 7) / 8;
}

int hba__crypt_encdata(const Secret &key, Secret *data, bool random_fill)
{
    static const char routine[] = "hba__crypt_encdata";
    const size_t k = hba__block_length(key);
    if (k < 3)
        return rsa_failure(routine);
    const size_t p = k - 2;
    const size_t blocks = data->size() == 0 ? 0 : (data->size() + p - 1) / p;
    Secret out(blocks * k);
    if (out.size() != blocks * k)
        return cas::no_memory(routine, blocks * k);
    for (size_t i = 0; i < blocks; ++i) {
        unsigned char *b = out.data() + i * k;
        const size_t n = std::min(p, data->size() - i * p);
        b[0] = 0x00;
        memcpy(b + 1, data->data() + i * p, n);
        if (n < p && random_fill)
            cas__random_generator(unsigned(p - n), b + 1 + n);
        b[k - 1] = 0xFF;
        if (size_t(transform(key, b)) != k)
            return rsa_failure(routine);
    }
    *data = std::move(out);
    return 0;
}

int hba__crypt_decdata(const Secret &key, Secret *data)
{
    static const char routine[] = "hba__crypt_decdata";
    const size_t k = hba__block_length(key);
    if (k < 3)
        return rsa_failure(routine);
    if (data->size() == 0 || data->size() % k != 0)
        return cas::raise(E_INTERNAL, M_PARAM, routine, 2, data->size());
    const size_t p = k - 2;
    const size_t blocks = data->size() / k;
    Secret out(blocks * p);
    Secret block(k);
    if (out.size() != blocks * p || block.size() != k)
        return cas::no_memory(routine, blocks * p);
    for (size_t i = 0; i < blocks; ++i) {
        memcpy(block.data(), data->data() + i * k, k);
        if (size_t(transform(key, block.data())) != k || block.data()[0] != 0x00 ||
            block.data()[k - 1] != 0xFF)
            return rsa_failure(routine);
        memcpy(out.data() + i * p, block.data() + 1, p);
    }
    *data = std::move(out);
    return 0;
}

int hba__crypt_get_target_id(const std::string &host, Secret *key)
{
    static const char routine[] = "hba__crypt_get_target_id";
    if (host.empty())
        return cas::raise(E_INTERNAL, M_PARAM, routine, 1, 0);
    sec_host_token_t token = nullptr;
    int rc = sec_get_host_token(host.c_str(), &token);
    if (rc == 0)
        rc = token_key(token, key, routine);
    sec_release_host_token(&token);
    return rc;
}

namespace {

// The private host key in its Chinese-remainder form, which transforms about three times
// faster, made once for the key read from the file (kept as it is) and used while the
// file holds that key, with its schedule: the primes' constants and the blinding that
// keeps the key's timing from anyone who times requests. When it cannot be made, the
// key is used as read.
struct Schedule {
    Kryv_rsaSchedule_t *s;
    explicit Schedule(Kryv_rsaSchedule_t *p) : s(p) {}
    ~Schedule() { Kryv_rsaFreeSchedule(s); }
    Schedule(const Schedule &) = delete;
    Schedule &operator=(const Schedule &) = delete;
};
std::mutex crt_mutex;
Secret crt_of, crt_key;
std::shared_ptr<Schedule> crt_schedule;

void faster_private_key(Secret *key)
{
    std::lock_guard<std::mutex> hold(crt_mutex);
    if (crt_of.size() != key->size() || memcmp(crt_of.data(), key->data(), key->size()) != 0) {
        Secret pub, crt;
        if (hba__crypt_get_local_id(2, &pub) != 0 || hba__crypt_crt_form(*key, pub, &crt) != 0) {
            cu_set_no_error_1();
            return;
        }
        const size_t k = hba__block_length(pub);
        auto schedule = std::make_shared<Schedule>(Kryv_rsaMakeSchedule(crt.data(), pub.data() + 3 + k));
        if (schedule->s == nullptr)
            return;
        crt_of = Secret(key->data(), key->size());
        crt_key = std::move(crt);
        crt_schedule = std::move(schedule);
        if (crt_of.size() != key->size())
            return;
    }
    Secret copy(crt_key.data(), crt_key.size());
    if (copy.size() == crt_key.size())
        *key = std::move(copy);
}

// Equal bytes, compared without stopping at the first difference.
bool same_bytes(const Secret &a, const Secret &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d |= a.data()[i] ^ b.data()[i];
    return d == 0;
}

// One block's RSA transform: the local private key through its blinded schedule.
int transform(const Secret &key, unsigned char *block)
{
    std::shared_ptr<Schedule> schedule;
    if (key.data()[0] == KRYV_RSA_CRT_KEY) {
        std::lock_guard<std::mutex> hold(crt_mutex);
        if (crt_schedule && same_bytes(key, crt_key))
            schedule = crt_schedule;
    }
    return schedule ? Kryv_rsaPrivate(schedule->s, block) : Kryv_rsa(key.data(), block);
}

} // namespace

int hba__crypt_get_local_id(int kind, Secret *key)
{
    static const char routine[] = "hba__crypt_get_local_id";
    if (kind != 1 && kind != 2)
        return cas::raise(E_INTERNAL, M_PARAM, routine, 1, uint64_t(kind));
    sec_host_token_t token = nullptr;
    int rc = sec_get_localhost_token(kind, &token);
    if (rc == 0 && (token == nullptr || token->length <= 8))
        rc = cas::raise(E_INTERNAL, M_PARAM, routine, 2, 0);
    if (rc == 0)
        rc = token_key(token, key, routine);
    sec_release_host_token(&token);
    if (rc == 0 && kind == 1)
        faster_private_key(key);
    return rc;
}

int cas__des_fix_key_parity(unsigned char *key)
{
    return sec__des_fix_key_parity(key);
}

int cas__des_is_weak_key(const unsigned char *key)
{
    return sec__des_is_weak_key(key);
}

int hba__skey_create_new(Secret *key)
{
    Secret k(SKEY_BYTES);
    if (k.size() != SKEY_BYTES)
        return cas::no_memory("hba__skey_create_new", SKEY_BYTES);
    do {
        cas__random_generator(SKEY_BYTES, k.data());
        cas__des_fix_key_parity(k.data());
    } while (cas__des_is_weak_key(k.data()));
    *key = std::move(k);
    return 0;
}

int hba__skey_construct(const User &target, const Secret &key, zt_uint32_t *type, Secret *sealed)
{
    Secret pub;
    int rc = hba__crypt_get_target_id(target.host, &pub);
    if (rc != 0)
        return rc;
    Secret s(key.data(), key.size());
    rc = hba__crypt_encdata(pub, &s, true);
    if (rc != 0)
        return rc;
    *type = SEC_KT_DES_MD5;
    *sealed = std::move(s);
    return 0;
}

int hba__skey_extract(const Secret &sealed, Secret *key)
{
    Secret priv;
    int rc = hba__crypt_get_local_id(1, &priv);
    if (rc != 0)
        return rc;
    Secret s(sealed.data(), sealed.size());
    rc = hba__crypt_decdata(priv, &s);
    if (rc != 0)
        return rc;
    *key = Secret(s.data(), SKEY_BYTES);
    return 0;
}

} // namespace zt::casd::hba
