// The raw RSA block transform with host keys and the DES session keys. Data goes in
// blocks of the modulus length k, each 00 | k - 2 data bytes | FF, so that every block is
// below the modulus; the inverse checks that frame in every block, and takes only whole
// blocks. A session key is sealed with random fill after its 8 bytes: a short value under
// exponent 3 with known padding could be recovered from the sealed block alone.
#include <string.h>

#include <algorithm>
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

// A number that frees (and so wipes) itself.
struct Bn {
    bn_t *p = nullptr;
    Bn() = default;
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;
    ~Bn() { bn_free(p); }
    bn_t **h() { return &p; }
};

bool small(Bn &x, int32_t v)
{
    if (bn_new(x.h(), 1) == nullptr)
        return false;
    bn_fromLong(x.p, v, 1);
    return true;
}

// A factor of n from a square root of 1 other than +-1: e d - 1 = 2^t r with r odd, and
// for most bases g one of g^r, g^2r, ... is such a root.
bool split_modulus(const bn_t *n, const bn_t *e, const bn_t *d, Bn &p)
{
    Bn one, k, r, g, x, y, nm1, xm1;
    if (!small(one, 1) || !bn_multiply(e, d, k.h()) || !bn_subtract(k.p, one.p, k.h()) ||
        !bn_subtract(n, one.p, nm1.h()))
        return false;
    const int t = bn_lowestSetBit(k.p);
    if (t < 1 || !bn_shiftRight(k.p, t, r.h()))
        return false;
    for (int32_t base = 2; base < 200; ++base) {
        if (!small(g, base) || !bn_power(g.p, r.p, n, x.h()))
            return false;
        for (int i = 0; i < t; ++i) {
            if (bn_compare(x.p, one.p) == 0 || bn_compare(x.p, nm1.p) == 0)
                break;
            if (!bn_multiply(x.p, x.p, y.h()) || !bn_divide(y.p, n, nullptr, y.h()))
                return false;
            if (bn_compare(y.p, one.p) == 0) {
                if (!bn_subtract(x.p, one.p, xm1.h()) || !bn_gcd(xm1.p, n, p.h()))
                    return false;
                return bn_compare(p.p, one.p) > 0 && bn_compare(p.p, n) < 0;
            }
            std::swap(x.p, y.p);
        }
    }
    return false;
}

bool put_field(const bn_t *v, unsigned char *at, size_t width)
{
    if (v->sign != 0 || (size_t(bn_bitLength(v)) + 7) / 8 > width)
        return false;
    return size_t(bn_toData(v, at, int(width), 1)) == width;
}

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
    Bn n, d, e, p, q, rest, one, pm1, qm1, dp, dq, qinv;
    if (!bn_fromData(1, priv.data() + 3, int(k), n.h()) ||
        !bn_fromData(1, priv.data() + 3 + k, int(k), d.h()) ||
        !bn_fromData(1, pub.data() + 4 + k, int(pub.data()[3 + k]), e.h()) ||
        !split_modulus(n.p, e.p, d.p, p) || !bn_divide(n.p, p.p, q.h(), rest.h()) ||
        bn_bitLength(rest.p) != 0)
        return -1;
    if (bn_compare(p.p, q.p) < 0)
        std::swap(p.p, q.p);
    if (!small(one, 1) || !bn_subtract(p.p, one.p, pm1.h()) || !bn_subtract(q.p, one.p, qm1.h()) ||
        !bn_divide(d.p, pm1.p, nullptr, dp.h()) || !bn_divide(d.p, qm1.p, nullptr, dq.h()) ||
        !bn_modInverse(q.p, p.p, qinv.h()))
        return -1;
    Secret out(3 + 5 * half);
    if (out.size() != 3 + 5 * half)
        return -1;
    out.data()[0] = KRYV_RSA_CRT_KEY;
    memcpy(out.data() + 1, priv.data() + 1, 2);
    const bn_t *fields[] = {p.p, q.p, dp.p, dq.p, qinv.p};
    for (size_t i = 0; i < 5; ++i)
        if (!put_field(fields[i], out.data() + 3 + i * half, half))
            return -1;
    // The new form must undo the public key on a block, or it is not used.
    Secret probe(k), back(k);
    if (probe.size() != k || back.size() != k)
        return -1;
    cas__random_generator(unsigned(k - 2), probe.data() + 1);
    memcpy(back.data(), probe.data(), k);
    if (size_t(Kryv_rsa(pub.data(), back.data())) != k || size_t(Kryv_rsa(out.data(), back.data())) != k ||
        memcmp(back.data(), probe.data(), k) != 0)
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
        if (size_t(Kryv_rsa(key.data(), b)) != k)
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
        if (size_t(Kryv_rsa(key.data(), block.data())) != k || block.data()[0] != 0x00 ||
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
// file holds that key; when it cannot be made, the key is used as read.
std::mutex crt_mutex;
Secret crt_of, crt_key;

void faster_private_key(Secret *key)
{
    std::lock_guard<std::mutex> hold(crt_mutex);
    if (crt_of.size() != key->size() || memcmp(crt_of.data(), key->data(), key->size()) != 0) {
        Secret pub, crt;
        if (hba__crypt_get_local_id(2, &pub) != 0 || hba__crypt_crt_form(*key, pub, &crt) != 0) {
            cu_set_no_error_1();
            return;
        }
        crt_of = Secret(key->data(), key->size());
        crt_key = std::move(crt);
        if (crt_of.size() != key->size())
            return;
    }
    Secret copy(crt_key.data(), crt_key.size());
    if (copy.size() == crt_key.size())
        *key = std::move(copy);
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
