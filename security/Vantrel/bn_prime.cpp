// Random numbers below a bound, the Fermat and Miller-Rabin tests and the sieved prime
// search. The search keeps the remainders of its candidate by the 1025 odd primes up to
// 8171 and marks, a window of offsets at a time, the offsets that one of them divides,
// so only survivors of the sieve reach an exponentiation.
#include "bn_internal.h"

namespace kryv::bn {

namespace {

constexpr size_t kSmallPrimes = 1025;
constexpr uint32_t kSmallLimit = 8172; // one above the largest table prime

struct SmallPrimes {
    uint16_t p[kSmallPrimes] = {};
};

constexpr SmallPrimes make_small_primes()
{
    SmallPrimes t;
    bool composite[kSmallLimit] = {};
    size_t n = 0;
    for (uint32_t i = 2; i < kSmallLimit; ++i) {
        if (composite[i])
            continue;
        if (i > 2)
            t.p[n++] = uint16_t(i);
        for (uint32_t j = i * i; j < kSmallLimit; j += i)
            composite[j] = true;
    }
    return t;
}

constexpr SmallPrimes kPrimes = make_small_primes();
static_assert(kPrimes.p[0] == 3 && kPrimes.p[kSmallPrimes - 1] == 8171, "small-prime table");

uint32_t draw_word(Kryv_randomSource_t source)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) // the first byte drawn is the most significant
        w = (w << 8) | source();
    return w;
}

} // namespace

size_t random_below(uint32_t *out, const uint32_t *b, size_t lb, Kryv_randomSource_t source)
{
    bool below = false; // the lower words drawn, as one number, are below b's
    for (size_t i = 0; i + 1 < lb; ++i) {
        const uint32_t w = draw_word(source);
        out[i] = w;
        below = w < b[i] || (w == b[i] && below);
    }
    // A top word of b plus one can be 2^32: take the modulus in 64 bits.
    const uint64_t top = uint64_t(b[lb - 1]) + (below ? 1 : 0);
    out[lb - 1] = uint32_t(draw_word(source) % top);
    return norm(out, lb);
}

int fermat(const uint32_t *n, size_t ln, uint32_t base)
{
    Mont mont(n, ln);
    Limbs x(mont.limbs()), y(mont.limbs());
    Words nm1(ln);
    if (!mont.ok() || !x.ok() || !y.ok() || !nm1.ok())
        return -1;
    const uint32_t one = 1;
    const size_t le = sub(nm1.get(), n, ln, &one, 1);
    const uint32_t b = base;
    Words rb(ln);
    if (!rb.ok())
        return -1;
    size_t lrb = 0;
    if (!divmod(&b, 1, n, ln, nullptr, nullptr, rb.get(), &lrb))
        return -1;
    mont.to(x.get(), rb.get(), lrb);
    if (!mont.pow(y.get(), x.get(), nm1.get(), le))
        return -1;
    return std::memcmp(y.get(), mont.one(), mont.limbs() * sizeof(uint64_t)) == 0 ? 1 : 0;
}

int miller_rabin(const uint32_t *n, size_t ln, long rounds, Kryv_randomSource_t source)
{
    Mont mont(n, ln);
    const size_t limbs = mont.limbs();
    Limbs x(limbs), y(limbs);
    Words nm1(ln), d(ln), a(ln);
    if (!mont.ok() || !x.ok() || !y.ok() || !nm1.ok() || !d.ok() || !a.ok())
        return -1;
    const uint32_t one = 1;
    const size_t lnm1 = sub(nm1.get(), n, ln, &one, 1);
    size_t s = 0;
    while (!bit(nm1.get(), lnm1, s))
        ++s;
    const size_t ld = shr(d.get(), nm1.get(), lnm1, s);
    auto equal = [&](const uint64_t *p, const uint64_t *q) {
        return std::memcmp(p, q, limbs * sizeof(uint64_t)) == 0;
    };
    for (long round = 0; round < rounds; ++round) {
        size_t la;
        do { // bases 0, 1 and n - 1 prove nothing: draw again
            la = random_below(a.get(), nm1.get(), lnm1, source);
        } while (la == 0 || (la == 1 && a[0] == 1) || cmp(a.get(), la, nm1.get(), lnm1) == 0);
        mont.to(x.get(), a.get(), la);
        if (!mont.pow(y.get(), x.get(), d.get(), ld))
            return -1;
        if (equal(y.get(), mont.one()) || equal(y.get(), mont.minus_one()))
            continue;
        bool passed = false;
        for (size_t k = 1; k < s && !passed; ++k) {
            mont.sqr(y.get(), y.get());
            if (equal(y.get(), mont.minus_one()))
                passed = true;
            else if (equal(y.get(), mont.one()))
                return 0;
        }
        if (!passed)
            return 0;
    }
    return 1;
}

} // namespace kryv::bn

using namespace kryv;
using namespace kryv::bn;

namespace {

// The prime test of a search: t >= 2 Fermat with base t, t <= 0 Miller-Rabin with
// certainty -t. The candidates are odd and above 3.
int search_test(const uint32_t *n, size_t ln, int t, Kryv_randomSource_t source)
{
    if (t >= 2)
        return fermat(n, ln, uint32_t(t));
    const long c = -long(t);
    const long rounds = (c + 1) / 2 > 1 ? (c + 1) / 2 : 1;
    return miller_rabin(n, ln, rounds, source);
}

// Adds a small value to a magnitude of room ln + 1 words.
size_t add_small(uint32_t *r, const uint32_t *a, size_t la, uint64_t v)
{
    const uint32_t w[2] = {uint32_t(v), uint32_t(v >> 32)};
    return add(r, a, la, w, norm(w, 2));
}

constexpr size_t kWindow = 4096; // even offsets sieved at a time

} // namespace

extern "C" {

ZT_EXPORT bn_t *bn_random(const bn_t *bound, Kryv_randomSource_t source, bn_t **result)
{
    if (is_zero(bound)) {
        fail(KRYV_ERR_EMPTY_RANGE);
        return nullptr;
    }
    if (!source) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    Words r(bound->length);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const size_t n = random_below(r.get(), words(bound), bound->length, source);
    return emit(result, bound->length, bound->sign, r.get(), n);
}

ZT_EXPORT int bn_isPseudoPrime(const bn_t *n, unsigned int base)
{
    if (base < 2 || n->sign || n->length == 0 || is_one(n)) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    if (!is_odd(n)) {
        // Montgomery needs an odd modulus; the even case goes through bn_power.
        Owned b, e, r;
        if (!from_u64(b.holder(), base) || !bn_subtract(n, from_u64(r.holder(), 1), e.holder()) ||
            !bn_power(b.get(), e.get(), n, r.holder()))
            return 0;
        return is_one(r.get()) ? 1 : 0;
    }
    const int v = fermat(words(n), n->length, base);
    if (v < 0) {
        fail(KRYV_ERR_NO_MEMORY);
        return 0;
    }
    return v;
}

ZT_EXPORT int bn_isProbablePrime(const bn_t *n, int certainty, Kryv_randomSource_t source)
{
    if (n->sign || n->length == 0)
        return 0;
    if (n->length == 1 && (n->word[0] == 2 || n->word[0] == 3))
        return 1;
    if (is_one(n) || !is_odd(n))
        return 0;
    if (!source) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    const long c = certainty;
    const long rounds = (c + 1) / 2 > 1 ? (c + 1) / 2 : 1;
    const int v = miller_rabin(words(n), n->length, rounds, source);
    if (v < 0) {
        fail(KRYV_ERR_NO_MEMORY);
        return 0;
    }
    return v;
}

ZT_EXPORT bn_t *bn_findPrime(const bn_t *start, const bn_t *limit, int test, int safe,
                             Kryv_randomSource_t source, bn_t **result)
{
    if (test == 1 || (test <= 0 && !source)) { // a Fermat base of 1 passes nothing
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    if (limit) {
        if (limit->sign || limit->length == 0 || is_one(limit)) {
            fail(KRYV_ERR_INVALID);
            return nullptr;
        }
        if (bn_compare(start, limit) >= 0) {
            fail(KRYV_ERR_EMPTY_RANGE);
            return nullptr;
        }
    }
    // Small starts: the table answers, whatever the limit and the safe flag.
    if (start->sign || start->length == 0 || (start->length == 1 && start->word[0] < kSmallLimit)) {
        uint32_t v = 2;
        if (!start->sign && start->length && start->word[0] > 2)
            for (size_t i = 0; i < kSmallPrimes; ++i)
                if (kPrimes.p[i] >= start->word[0]) {
                    v = kPrimes.p[i];
                    break;
                }
        return emit(result, 1, 0, &v, 1);
    }

    const size_t cap = limit ? limit->length + 1 : start->length + 2;
    if (result && *result == start && start->capacity < cap) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    Words base(cap), cand(cap), p(cap + 1);
    Buffer<uint16_t, kSmallPrimes> rem(kSmallPrimes);
    Buffer<uint8_t, kWindow> sieve(kWindow);
    if (!base.ok() || !cand.ok() || !p.ok() || !rem.ok() || !sieve.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t lbase = start->length;
    std::memcpy(base.get(), words(start), lbase * sizeof(uint32_t));
    if (safe)
        lbase = shr(base.get(), base.get(), lbase, 1); // search q with 2q + 1 prime
    base[0] |= 1;
    for (size_t i = 0; i < kSmallPrimes; ++i)
        rem[i] = uint16_t(mod1(base.get(), lbase, kPrimes.p[i]));

    for (uint64_t g0 = 0;; g0 += 2 * kWindow) {
        std::memset(sieve.get(), 0, kWindow);
        for (size_t i = 0; i < kSmallPrimes; ++i) {
            const uint64_t pr = kPrimes.p[i];
            const uint64_t at = (rem[i] + g0 % pr) % pr; // remainder of base + g0
            // Offsets (from g0) where pr divides the candidate, then where it divides
            // 2 * candidate + 1; both kept even, stepping by 2 pr.
            for (int form = 0; form < (safe ? 2 : 1); ++form) {
                const uint64_t target = form == 0 ? 0 : (pr - 1) / 2;
                uint64_t off = (target + pr - at) % pr;
                if (off & 1)
                    off += pr;
                for (; off < 2 * kWindow; off += 2 * pr)
                    sieve[off / 2] = 1;
            }
        }
        for (size_t k = 0; k < kWindow; ++k) {
            if (sieve[k])
                continue;
            const size_t lc = add_small(cand.get(), base.get(), lbase, g0 + 2 * k);
            int v = search_test(cand.get(), lc, test, source);
            if (v < 0) {
                fail(KRYV_ERR_NO_MEMORY);
                return nullptr;
            }
            if (!v)
                continue;
            if (!safe) {
                if (limit && cmp(cand.get(), lc, words(limit), limit->length) >= 0)
                    return emit(result, cap, 0, cand.get(), 0);
                return emit(result, cap, 0, cand.get(), lc);
            }
            size_t lp = shl(p.get(), cand.get(), lc, 1);
            p[0] |= 1;
            if (limit && cmp(p.get(), lp, words(limit), limit->length) >= 0)
                return emit(result, cap, 0, p.get(), 0);
            v = search_test(p.get(), lp, test, source);
            if (v < 0) {
                fail(KRYV_ERR_NO_MEMORY);
                return nullptr;
            }
            if (v)
                return emit(result, cap, 0, p.get(), lp);
        }
    }
}

} // extern "C"
