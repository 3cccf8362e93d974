// RSA key generation, public-key derivation and the raw RSA operation over key strings
// of types 16 (Chinese-remainder private key), 17 (private key) and 18 (public key); the
// private operations are those of kryv_rsa_ct.cpp.
// The two primes have their top two bits set, so their product has exactly the size
// asked for; every working number is wiped when it is released.
#include "kryv_pk.h"

using namespace kryv;
using namespace kryv::bn;
using namespace kryv::pk;

namespace {

constexpr int kMinBits = 32; // below this the prime searches run out of room
constexpr int kMaxBits = 65534;

// One prime of h bits: draw below 2^h, set the top two bits and bit 0, search the next
// prime below 2^h, and require gcd(e, prime - 1) = 1 and a prime other than `other`.
bool draw_prime(Owned &out, size_t h, const bn_t *limit, const bn_t *e, int test,
                Kryv_randomSource_t source, const bn_t *other)
{
    Owned x, t, g;
    const uint32_t one = 1;
    Owned unit(emit(nullptr, 1, 0, &one, 1));
    if (!unit.get())
        return false;
    for (;;) {
        if (!bn_random(limit, source, x.holder()))
            return false;
        for (size_t b : {h - 1, h - 2, size_t(0)}) {
            bn_t *r = bn_setBit(x.get(), int(b), 1);
            if (!r)
                return false;
            x.p = r;
        }
        if (!bn_findPrime(x.get(), limit, test, 0, source, out.holder()))
            return false;
        if (is_zero(out.get()))
            continue; // no prime up to the limit: draw again
        if (!bn_subtract(out.get(), unit.get(), t.holder()) || !bn_gcd(e, t.get(), g.holder()))
            return false;
        if (!is_one(g.get()))
            continue;
        if (other && bn_compare(out.get(), other) == 0)
            continue;
        return true;
    }
}

// The prime test selector of the options' bits 8-15; 1 is no usable Fermat base.
bool option_test(int options, size_t bits, int &test)
{
    const int sel = (options >> 8) & 0xff;
    if (sel == 1)
        return false;
    test = sel == 0 ? default_test(bits) : sel <= 11 ? sel : -sel;
    return true;
}

bool usable_exponent(const unsigned char *exponent)
{
    // An even exponent (0 included) has no inverse modulo the even p - 1: the search
    // for primes would never end.
    return exponent && exponent[0] > 0 && (exponent[exponent[0]] & 1);
}

} // namespace

extern "C" {

ZT_EXPORT unsigned char *Kryv_rsaKeyGen(int bits, int options, const unsigned char *exponent,
                                        unsigned char *key, Kryv_randomSource_t source)
{
    const int type = options & 0x7f;
    int test = 0;
    if (bits < kMinBits || bits > kMaxBits || bits % 2 || (type != KRYV_RSA_CRT_KEY && type != KRYV_RSA_PRIVATE_KEY) ||
        !option_test(options, size_t(bits), test) || !usable_exponent(exponent) || !source) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t nbits = size_t(bits), h = nbits / 2;
    const size_t B = bytes_of(nbits), P = bytes_of(h);
    const size_t size = type == KRYV_RSA_CRT_KEY ? 3 + 5 * P : 3 + 2 * B;
    unsigned char *own = nullptr;
    if (!key) {
        own = key = static_cast<unsigned char *>(std::malloc(size));
        if (!key) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    auto failed = [&]() -> unsigned char * {
        std::free(own);
        return nullptr;
    };

    Owned e, limit(bn_new(nullptr, int(h / 32 + 1))), p, q, n, phi, pm1, qm1, d;
    if (!limit.get() || !read_prefixed(e, exponent))
        return failed();
    limit.p = bn_setBit(limit.p, int(h), 1);
    const uint32_t one = 1;
    Owned unit(emit(nullptr, 1, 0, &one, 1));
    if (!limit.get() || !unit.get() || !draw_prime(p, h, limit.get(), e.get(), test, source, nullptr) ||
        !draw_prime(q, h, limit.get(), e.get(), test, source, p.get()))
        return failed();
    if (!bn_subtract(p.get(), unit.get(), pm1.holder()) || !bn_subtract(q.get(), unit.get(), qm1.holder()) ||
        !bn_multiply(pm1.get(), qm1.get(), phi.holder()) || !bn_modInverse(e.get(), phi.get(), d.holder()))
        return failed();

    key[0] = uint8_t(type);
    key[1] = uint8_t(nbits >> 8);
    key[2] = uint8_t(nbits);
    if (type == KRYV_RSA_PRIVATE_KEY) {
        if (!bn_multiply(p.get(), q.get(), n.holder()) || !write_field(n.get(), key + 3, B) ||
            !write_field(d.get(), key + 3 + B, B))
            return failed();
        return key;
    }
    if (bn_compare(p.get(), q.get()) < 0) {
        std::swap(p.p, q.p);
        std::swap(pm1.p, qm1.p);
    }
    Owned dp, dq, qinv;
    if (!bn_divide(d.get(), pm1.get(), nullptr, dp.holder()) ||
        !bn_divide(d.get(), qm1.get(), nullptr, dq.holder()) ||
        !bn_modInverse(q.get(), p.get(), qinv.holder()))
        return failed();
    const bn_t *fields[5] = {p.get(), q.get(), dp.get(), dq.get(), qinv.get()};
    for (int i = 0; i < 5; ++i)
        if (!write_field(fields[i], key + 3 + P * size_t(i), P))
            return failed();
    return key;
}

ZT_EXPORT unsigned char *Kryv_rsaMakePublicKey(const unsigned char *privateKey,
                                               const unsigned char *exponent,
                                               unsigned char *buffer)
{
    if (!privateKey || !exponent ||
        (privateKey[0] != KRYV_RSA_CRT_KEY && privateKey[0] != KRYV_RSA_PRIVATE_KEY)) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t bits = size_bits(privateKey), B = bytes_of(bits), P = bytes_of(bits / 2);
    Owned n, p, q;
    if (privateKey[0] == KRYV_RSA_CRT_KEY) {
        if (!read_field(p, privateKey + 3, P) || !read_field(q, privateKey + 3 + P, P) ||
            !bn_multiply(p.get(), q.get(), n.holder()))
            return nullptr;
    } else if (!read_field(n, privateKey + 3, B)) {
        return nullptr;
    }
    if ((size_t(bn_bitLength(n.get())) + 7) / 8 > B) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t size = 4 + B + exponent[0];
    unsigned char *out = buffer ? buffer : static_cast<unsigned char *>(std::malloc(size));
    if (!out) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    out[0] = KRYV_RSA_PUBLIC_KEY;
    out[1] = privateKey[1];
    out[2] = privateKey[2];
    write_field(n.get(), out + 3, B);
    std::memcpy(out + 3 + B, exponent, size_t(exponent[0]) + 1);
    return out;
}

ZT_EXPORT int Kryv_rsa(const unsigned char *key, unsigned char *block)
{
    if (!key || (key[0] != KRYV_RSA_CRT_KEY && key[0] != KRYV_RSA_PRIVATE_KEY &&
                 key[0] != KRYV_RSA_PUBLIC_KEY) ||
        (key[0] == KRYV_RSA_CRT_KEY && size_bits(key) % 2)) {
        fail(KRYV_ERR_BAD_KEY);
        return 0;
    }
    if (!block) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    const size_t bits = size_bits(key), B = bytes_of(bits);
    if (key[0] == KRYV_RSA_CRT_KEY) {
        // Private: the constant-time path, its schedule made for this call alone.
        Kryv_rsaSchedule_t *k = kryv::rsa::make_schedule(key, nullptr);
        const bool ok = k && kryv::rsa::private_op(*k, block);
        kryv::rsa::free_schedule(k);
        return ok ? int(B) : 0;
    }
    Owned n;
    if (!read_field(n, key + 3, B))
        return 0;
    if (is_zero(n.get())) { // a zero modulus makes a key unusable
        fail(KRYV_ERR_BAD_KEY);
        return 0;
    }
    if (key[0] == KRYV_RSA_PRIVATE_KEY)
        return kryv::rsa::private_op_nd(key, block) ? int(B) : 0;
    // Public: nothing secret, the fast variable-time power.
    Owned c, x, r;
    if (!read_field(c, block, B) || !read_prefixed(x, key + 3 + B) ||
        !bn_power(c.get(), x.get(), n.get(), r.holder()))
        return 0;
    if (r.get()->sign || !write_field(r.get(), block, B)) { // only a malformed key does this
        fail(KRYV_ERR_BAD_KEY);
        return 0;
    }
    return int(B);
}

} // extern "C"
