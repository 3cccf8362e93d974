// The private RSA operation's schedule: a private key carries only n and d, so the key's
// primes are recovered once from e * d - 1 (e is 3), and the Chinese-remainder form
// (p, q, d mod p-1, d mod q-1, q^-1 mod p) becomes the key's schedule. It does the same
// transformation about three times faster; a key without it is used as it is.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "mss_internal.h"

namespace {

// A number of the primitives, wiped and freed at the end of its scope.
struct Num {
    bn_t *p = nullptr;
    Num() = default;
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
    ~Num() { bn_free(p); }
    bn_t **holder() { return &p; }
};

bool small(Num &n, int32_t v)
{
    return bn_new(n.holder(), 2) != nullptr && (bn_fromLong(n.p, v, 1), true);
}

// p, one prime factor of n, from e * d - 1 = 2^t * r: for some base g, a square root of 1
// other than -1 appears in g^r, g^2r, ..., and gcd(root - 1, n) is a prime.
bool find_factor(const bn_t *n, const bn_t *d, Num &p)
{
    Num e, one, k, r, n1, x, y, g, xm1;
    if (!small(e, 3) || !small(one, 1) || !bn_multiply(e.p, d, k.holder()) ||
        !bn_subtract(k.p, one.p, k.holder()) || !bn_subtract(n, one.p, n1.holder()))
        return false;
    const int t = bn_lowestSetBit(k.p);
    if (t < 1 || !bn_shiftRight(k.p, t, r.holder()))
        return false;
    for (int32_t base : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        if (!small(g, base) || !bn_power(g.p, r.p, n, x.holder()))
            return false;
        if (bn_compare(x.p, one.p) == 0 || bn_compare(x.p, n1.p) == 0)
            continue;
        for (int i = 0; i < t; ++i) {
            if (!bn_multiply(x.p, x.p, y.holder()) || !bn_divide(y.p, n, nullptr, y.holder()))
                return false;
            if (bn_compare(y.p, one.p) == 0) {
                if (!bn_subtract(x.p, one.p, xm1.holder()) || !bn_gcd(xm1.p, n, p.holder()))
                    return false;
                return bn_compare(p.p, one.p) > 0 && bn_compare(p.p, n) < 0;
            }
            if (bn_compare(y.p, n1.p) == 0)
                break;
            bn_t *swap = x.p;
            x.p = y.p;
            y.p = swap;
        }
    }
    return false;
}

} // namespace

namespace zt::mss {

bool rsa_crt_schedule(const unsigned char *value, int length, sec_key_schedule_t *out)
{
    const int bits = value[1] << 8 | value[2], k = (bits + 7) / 8, half = (bits / 2 + 7) / 8;
    if (value[0] != KRYV_RSA_PRIVATE_KEY || length != 2 * k + 3 || bits % 16 != 0)
        return false;
    Num n, d, p, q, rem, one, p1, q1, dp, dq, qinv, check;
    if (!bn_fromData(1, value + 3, k, n.holder()) || !bn_fromData(1, value + 3 + k, k, d.holder()) ||
        !find_factor(n.p, d.p, p) || !bn_divide(n.p, p.p, q.holder(), rem.holder()) ||
        bn_bitLength(rem.p) != 0)
        return false;
    if (bn_compare(p.p, q.p) < 0) {
        bn_t *swap = p.p;
        p.p = q.p;
        q.p = swap;
    }
    if (bn_bitLength(p.p) > 8 * half || bn_bitLength(q.p) > 8 * half || !small(one, 1) ||
        !bn_subtract(p.p, one.p, p1.holder()) || !bn_subtract(q.p, one.p, q1.holder()) ||
        !bn_divide(d.p, p1.p, nullptr, dp.holder()) || !bn_divide(d.p, q1.p, nullptr, dq.holder()) ||
        !bn_modInverse(q.p, p.p, qinv.holder()))
        return false;
    const size_t size = 3 + 5 * static_cast<size_t>(half);
    auto *crt = static_cast<unsigned char *>(calloc(1, size));
    if (crt == nullptr)
        return false;
    crt[0] = KRYV_RSA_CRT_KEY;
    crt[1] = value[1];
    crt[2] = value[2];
    const bn_t *parts[] = {p.p, q.p, dp.p, dq.p, qinv.p};
    for (int i = 0; i < 5; ++i)
        bn_toData(parts[i], crt + 3 + i * half, half, 1);
    // The form must give what the key gives: one block raised with it, cubed back.
    unsigned char block[256] = {0x00, 0x5a, 0x17};
    memset(block + 3, 0x3c, static_cast<size_t>(k - 4));
    unsigned char opened[256];
    memcpy(opened, block, static_cast<size_t>(k));
    Num s, cube, three;
    bool same = Kryv_rsa(crt, opened) == k && small(three, 3) &&
                bn_fromData(1, opened, k, s.holder()) && bn_power(s.p, three.p, n.p, cube.holder()) &&
                bn_fromData(1, block, k, check.holder()) && bn_compare(cube.p, check.p) == 0;
    explicit_bzero(opened, sizeof opened);
    if (!same) {
        sec__safe_free(crt, size);
        return false;
    }
    out->length = static_cast<zt_int32_t>(size);
    out->bytes = crt;
    return true;
}

} // namespace zt::mss
