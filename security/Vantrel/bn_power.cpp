// Modular exponentiation, greatest common divisor and inverse. An odd modulus takes
// Montgomery multiplication on 64-bit limbs (bn_mont.cpp) with a sliding window over the
// exponent; an even one the square-and-multiply of remainders. Both give base^e truncated
// by the modulus, so the result does not depend on the path. These serve public numbers;
// private-key operations take the fixed window of kryv_rsa_ct.cpp.
#include "bn_internal.h"

namespace kryv::bn {

namespace {

void to_limbs(uint64_t *out, size_t n, const uint32_t *a, size_t la)
{
    for (size_t i = 0; i < n; ++i) {
        const uint64_t lo = 2 * i < la ? a[2 * i] : 0;
        const uint64_t hi = 2 * i + 1 < la ? a[2 * i + 1] : 0;
        out[i] = lo | (hi << 32);
    }
}

} // namespace

Mont::Mont(const uint32_t *m, size_t lm)
    : n_((lm + 1) / 2), m_(n_), r2_(n_), one_(n_), mone_(n_), t_(2 * n_ + 2)
{
    if (!m_.ok() || !r2_.ok() || !one_.ok() || !mone_.ok() || !t_.ok())
        return;
    to_limbs(m_.get(), n_, m, lm);
    minv_ = mont_minv(m_[0]);
    // R mod m and R^2 mod m, R = 2^(64 n), by long division.
    const size_t w = 2 * n_;
    Words big(2 * w + 1), rem(lm);
    if (!big.ok() || !rem.ok())
        return;
    for (size_t i = 0; i < 2 * w; ++i)
        big[i] = 0;
    size_t lr = 0;
    big[w] = 1;
    if (!divmod(big.get(), w + 1, m, lm, nullptr, nullptr, rem.get(), &lr))
        return;
    to_limbs(one_.get(), n_, rem.get(), lr);
    big[w] = 0;
    big[2 * w] = 1;
    if (!divmod(big.get(), 2 * w + 1, m, lm, nullptr, nullptr, rem.get(), &lr))
        return;
    to_limbs(r2_.get(), n_, rem.get(), lr);
    // -1 in Montgomery form is m - (R mod m); for m = 1 everything is 0.
    unsigned __int128 borrow = 0;
    for (size_t i = 0; i < n_; ++i) {
        const unsigned __int128 d = (unsigned __int128)m_[i] - one_[i] - borrow;
        mone_[i] = uint64_t(d);
        borrow = (d >> 64) ? 1 : 0;
    }
    if (lm == 1 && m[0] == 1)
        for (size_t i = 0; i < n_; ++i)
            mone_[i] = 0;
    ok_ = true;
}

void Mont::mul(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    mont_mul(r, a, b, m_.get(), n_, minv_, t_.get());
}

void Mont::sqr(uint64_t *r, const uint64_t *a)
{
    mont_sqr(r, a, m_.get(), n_, minv_, t_.get());
}

void Mont::to(uint64_t *out, const uint32_t *a, size_t la)
{
    Limbs x(n_);
    to_limbs(x.get(), n_, a, la);
    mul(out, x.get(), r2_.get());
}

size_t Mont::from(uint32_t *out, const uint64_t *a)
{
    Limbs one(n_), x(n_);
    for (size_t i = 0; i < n_; ++i)
        one[i] = i == 0;
    mul(x.get(), a, one.get());
    for (size_t i = 0; i < n_; ++i) {
        out[2 * i] = uint32_t(x[i]);
        out[2 * i + 1] = uint32_t(x[i] >> 32);
    }
    return norm(out, 2 * n_);
}

bool Mont::pow(uint64_t *r, const uint64_t *base, const uint32_t *e, size_t le)
{
    const size_t bits = bit_length(e, le);
    const int window = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    const size_t entries = size_t(1) << (window - 1); // base^1, base^3, ... base^(2^w - 1)
    const size_t n = n_;
    Limbs table(entries * n), sq(n), acc(n);
    if (!table.ok() || !sq.ok() || !acc.ok())
        return false;
    std::memcpy(table.get(), base, n * sizeof(uint64_t));
    if (entries > 1) {
        sqr(sq.get(), base);
        for (size_t k = 1; k < entries; ++k)
            mul(table.get() + k * n, table.get() + (k - 1) * n, sq.get());
    }
    bool started = false;
    for (size_t i = bits; i-- > 0;) {
        if (!bit(e, le, i)) {
            if (started)
                sqr(acc.get(), acc.get());
            continue;
        }
        // The longest window of at most `window` bits from i down that ends in a 1.
        size_t j = i + 1 >= size_t(window) ? i + 1 - size_t(window) : 0;
        while (!bit(e, le, j))
            ++j;
        uint32_t value = 0;
        for (size_t k = i + 1; k-- > j;)
            value = (value << 1) | (bit(e, le, k) ? 1 : 0);
        if (started) {
            for (size_t k = j; k <= i; ++k)
                sqr(acc.get(), acc.get());
            mul(acc.get(), acc.get(), table.get() + (value >> 1) * n);
        } else {
            std::memcpy(acc.get(), table.get() + (value >> 1) * n, n * sizeof(uint64_t));
            started = true;
        }
        i = j;
    }
    std::memcpy(r, acc.get(), n * sizeof(uint64_t));
    return true;
}

} // namespace kryv::bn

using namespace kryv;
using namespace kryv::bn;

namespace {

bool no_memory()
{
    fail(KRYV_ERR_NO_MEMORY);
    return false;
}

// |b|^e mod m for an odd m (lm words); r gets lm words of room.
bool power_odd(const uint32_t *b, size_t lb, const uint32_t *e, size_t le, const uint32_t *m,
               size_t lm, uint32_t *r, size_t &lr)
{
    Mont mont(m, lm);
    Limbs x(mont.limbs()), y(mont.limbs());
    Words out(2 * mont.limbs());
    if (!mont.ok() || !x.ok() || !y.ok() || !out.ok())
        return no_memory();
    mont.to(x.get(), b, lb);
    if (!mont.pow(y.get(), x.get(), e, le))
        return no_memory();
    lr = mont.from(out.get(), y.get());
    std::memcpy(r, out.get(), lr * sizeof(uint32_t));
    return true;
}

// |b|^e mod m for any m by squaring and multiplying remainders, two exponent bits at a
// time with b^3 when the exponent is long.
bool power_even(const uint32_t *b, size_t lb, const uint32_t *e, size_t le, const uint32_t *m,
                size_t lm, uint32_t *r, size_t &lr)
{
    Words acc(lm), prod(2 * lm + 1), b3(lm), sq(2 * lm + 1);
    if (!acc.ok() || !prod.ok() || !b3.ok() || !sq.ok())
        return no_memory();
    size_t la = 1, l3 = 0;
    acc[0] = 1;
    auto mulmod = [&](const uint32_t *x, size_t lx, const uint32_t *y, size_t ly) {
        const size_t lp = x == y ? sqr(prod.get(), x, lx) : mul(prod.get(), x, lx, y, ly);
        size_t rl = 0;
        if (!divmod(prod.get(), lp, m, lm, nullptr, nullptr, acc.get(), &rl))
            return no_memory();
        la = rl;
        return true;
    };
    const size_t bits = bit_length(e, le);
    if (bits > 40) {
        const size_t l2 = sqr(sq.get(), b, lb);
        size_t t = 0;
        Words b2(lm);
        if (!b2.ok() || !divmod(sq.get(), l2, m, lm, nullptr, nullptr, b2.get(), &t))
            return no_memory();
        const size_t lp = mul(prod.get(), b2.get(), t, b, lb);
        if (!divmod(prod.get(), lp, m, lm, nullptr, nullptr, b3.get(), &l3))
            return no_memory();
    }
    for (size_t i = bits; i-- > 0;) {
        if (!mulmod(acc.get(), la, acc.get(), la))
            return false;
        if (!bit(e, le, i))
            continue;
        if (bits > 40 && i > 0 && bit(e, le, i - 1)) {
            if (!mulmod(acc.get(), la, acc.get(), la) || !mulmod(acc.get(), la, b3.get(), l3))
                return false;
            --i;
        } else if (!mulmod(acc.get(), la, b, lb)) {
            return false;
        }
    }
    std::memcpy(r, acc.get(), la * sizeof(uint32_t));
    lr = la;
    return true;
}

constexpr size_t kMaxPowerBits = size_t(1) << 29;

// The exact power |b|^e (b of at least 2), or false with -3 when it reaches 2^29 bits.
bn_t *power_exact(const bn_t *base, const bn_t *exponent, uint32_t sign, bn_t **result)
{
    const size_t bb = bit_length(words(base), base->length);
    if (exponent->length > 1 || (bb - 1) * uint64_t(exponent->word[0]) + 1 >= kMaxPowerBits) {
        fail(KRYV_ERR_TOO_LARGE);
        return nullptr;
    }
    const uint32_t e = exponent->word[0];
    const size_t cap = (bb * uint64_t(e) + 31) / 32 + 1;
    Words acc(cap), tmp(cap);
    if (!acc.ok() || !tmp.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t la = 1;
    acc[0] = 1;
    for (int i = 31 - __builtin_clz(e); i >= 0; --i) {
        la = sqr(tmp.get(), acc.get(), la);
        if ((e >> i) & 1)
            la = mul(acc.get(), tmp.get(), la, words(base), base->length);
        else
            std::memcpy(acc.get(), tmp.get(), la * sizeof(uint32_t));
    }
    if (bit_length(acc.get(), la) >= kMaxPowerBits) {
        fail(KRYV_ERR_TOO_LARGE);
        return nullptr;
    }
    return emit(result, la, sign, acc.get(), la);
}

// The remainder of `a` by `m` with a's sign (truncating division).
bn_t *reduce(const bn_t *a, const bn_t *m, bn_t **result)
{
    return bn_divide(a, m, nullptr, result);
}

} // namespace

extern "C" {

ZT_EXPORT bn_t *bn_power(const bn_t *base, const bn_t *exponent, const bn_t *modulus,
                         bn_t **result)
{
    if (exponent->sign && exponent->length) {
        fail(KRYV_ERR_NEGATIVE_EXPONENT);
        return nullptr;
    }
    if (modulus && is_zero(modulus)) {
        fail(KRYV_ERR_DIVIDE_BY_ZERO);
        return nullptr;
    }
    if (is_zero(base) || is_one(base) || is_one(exponent)) {
        if (modulus && cmp(words(base), base->length, words(modulus), modulus->length) >= 0)
            return reduce(base, modulus, result);
        return emit(result, base->length, base->sign, words(base), base->length);
    }
    if (is_zero(exponent)) {
        const uint32_t one = 1;
        return emit(result, 1, 0, &one, 1);
    }
    const uint32_t sign = base->sign & exponent->word[0] & 1; // negative only for odd e
    if (!modulus) {
        if (base->length == 1 && base->word[0] == 1) { // -1: no need to multiply
            const uint32_t one = 1;
            return emit(result, 1, sign, &one, 1);
        }
        return power_exact(base, exponent, sign, result);
    }

    const size_t lm = modulus->length;
    Words b(lm), r(lm);
    if (!b.ok() || !r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t lb = 0, lr = 0;
    if (!divmod(words(base), base->length, words(modulus), lm, nullptr, nullptr, b.get(), &lb)) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const bool ok = is_odd(modulus)
                        ? power_odd(b.get(), lb, words(exponent), exponent->length, words(modulus), lm, r.get(), lr)
                        : power_even(b.get(), lb, words(exponent), exponent->length, words(modulus), lm, r.get(), lr);
    if (!ok)
        return nullptr;
    return emit(result, lm, sign, r.get(), lr);
}

ZT_EXPORT bn_t *bn_gcd(const bn_t *a, const bn_t *b, bn_t **result)
{
    // Euclid's algorithm on the magnitudes: (x, y) <- (y, x mod y) until y is 0.
    const size_t cap = (a->length > b->length ? a->length : b->length) + 1;
    Words x(cap), y(cap), t(cap);
    if (!x.ok() || !y.ok() || !t.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t lx = a->length, ly = b->length;
    std::memcpy(x.get(), words(a), lx * sizeof(uint32_t));
    std::memcpy(y.get(), words(b), ly * sizeof(uint32_t));
    uint32_t *px = x.get(), *py = y.get(), *pt = t.get();
    while (ly) {
        size_t lt = 0;
        if (!divmod(px, lx, py, ly, nullptr, nullptr, pt, &lt)) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
        uint32_t *old = px;
        px = py;
        lx = ly;
        py = pt;
        ly = lt;
        pt = old;
    }
    return emit(result, lx ? lx : 1, 0, px, lx);
}

ZT_EXPORT int bn_extendedEuclid(const bn_t *a, const bn_t *b, bn_t **x, bn_t **y, bn_t **g)
{
    // Remainder sequence r0 = a, r1 = b with the coefficients of a: x0 = 1, x1 = 0,
    // x <- x_prev - q x. Everything is signed, the division truncating.
    Owned r0(bn_clone(a)), r1(bn_clone(b)), x0, x1, q, rem, prod, tmp;
    if (!r0.get() || !r1.get() || !from_u64(x0.holder(), 1) || !from_u64(x1.holder(), 0))
        return -1;
    while (!is_zero(r1.get())) {
        if (!bn_divide(r0.get(), r1.get(), q.holder(), rem.holder()))
            return -1;
        std::swap(r0.p, r1.p);
        std::swap(r1.p, rem.p);
        if (!bn_multiply(q.get(), x1.get(), prod.holder()) ||
            !bn_subtract(x0.get(), prod.get(), tmp.holder()))
            return -1;
        std::swap(x0.p, x1.p);
        std::swap(x1.p, tmp.p);
    }
    // A negative remainder sequence ends in -gcd: turn both over.
    if (r0.get()->sign) {
        r0.get()->sign = 0;
        if (x0.get()->length)
            x0.get()->sign ^= 1;
    }
    if (y) {
        if (!bn_multiply(a, x0.get(), prod.holder()) || !bn_subtract(r0.get(), prod.get(), tmp.holder()))
            return -1;
    }
    // Allocation is over: hand the results out.
    auto give = [](bn_t **holder, Owned &v) {
        if (!holder)
            return true;
        return emit(holder, v.get()->length, v.get()->sign, words(v.get()), v.get()->length) != nullptr;
    };
    if (!give(x, x0) || !give(y, tmp) || !give(g, r0))
        return -1;
    return 0;
}

ZT_EXPORT bn_t *bn_modInverse(const bn_t *a, const bn_t *modulus, bn_t **result)
{
    if (is_zero(modulus)) {
        fail(KRYV_ERR_DIVIDE_BY_ZERO);
        return nullptr;
    }
    // Work with a reduced into 0 .. |m| - 1, so that a negative a has its inverse too.
    Owned m(bn_clone(modulus)), ar, x, g;
    if (!m.get())
        return nullptr;
    m.get()->sign = 0;
    if (!reduce(a, m.get(), ar.holder()))
        return nullptr;
    if (ar.get()->sign && !bn_add(ar.get(), m.get(), ar.holder()))
        return nullptr;
    if (bn_extendedEuclid(ar.get(), m.get(), x.holder(), nullptr, g.holder()) != 0)
        return nullptr;
    if (!is_one(g.get())) {
        fail(KRYV_ERR_NO_INVERSE);
        return nullptr;
    }
    if (x.get()->sign && !bn_add(x.get(), m.get(), x.holder()))
        return nullptr;
    if (!bn_divide(x.get(), m.get(), nullptr, x.holder())) // x is in -|m| .. |m|: into range
        return nullptr;
    return emit(result, m.get()->length, 0, words(x.get()), x.get()->length);
}

} // extern "C"
