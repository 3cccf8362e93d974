// The private RSA operation in constant time, and the key schedule it runs on. Every
// number that depends on the primes or the private exponents lives in one wiped arena;
// the operation touches it only through the Montgomery kernels, masked table reads and
// fixed-length loops, so neither a branch nor a memory address follows a secret. The
// exponentiation takes a fixed window over the field's whole width; the base is blinded
// by r^e (r^-1 taken off at the end), the pair squared after each use and drawn afresh
// from the system's generator every kRefresh uses. The constants of each prime are made
// once, when the schedule is.
#include <immintrin.h>
#include <sys/random.h>

#include <mutex>
#include <new>
#include <vector>

#include "kryv_pk.h"

using namespace kryv;
using namespace kryv::bn;
using namespace kryv::pk;

namespace {

constexpr unsigned kRefresh = 32;

size_t limbs_of(size_t bits)
{
    return (bits + 63) / 64;
}

// Big-endian bytes into little-endian limbs (n of them, zero above), and back.
void load_limbs(uint64_t *out, size_t n, const unsigned char *p, size_t len)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = 0;
    for (size_t i = 0; i < len; ++i) {
        const size_t bit = 8 * (len - 1 - i);
        if (bit / 64 < n)
            out[bit / 64] |= uint64_t(p[i]) << (bit % 64);
    }
}

void store_limbs(unsigned char *p, size_t len, const uint64_t *in, size_t n)
{
    for (size_t i = 0; i < len; ++i) {
        const size_t bit = 8 * (len - 1 - i);
        p[i] = bit / 64 < n ? uint8_t(in[bit / 64] >> (bit % 64)) : 0;
    }
}

// A number of words (bn_t) into n limbs.
void words_to_limbs(uint64_t *out, size_t n, const bn_t *a)
{
    for (size_t i = 0; i < n; ++i) {
        const uint64_t lo = 2 * i < a->length ? a->word[2 * i] : 0;
        const uint64_t hi = 2 * i + 1 < a->length ? a->word[2 * i + 1] : 0;
        out[i] = lo | (hi << 32);
    }
}

inline uint64_t mask_if_zero(uint64_t x)
{
    return ((x | (0 - x)) >> 63) - 1;
}

// One modulus with its Montgomery constants, as offsets into the schedule's arena.
struct Field {
    size_t n = 0;         // limbs
    size_t bits = 0;      // the width its exponents are walked over
    uint64_t *m = nullptr, *r2 = nullptr, *r3 = nullptr, *one = nullptr, *minv = nullptr;
};

} // namespace

// The schedule: the arena of secrets (primes, private exponents, q^-1, their constants,
// the blinding pair), the public modulus and exponent, and the lock of the blinding pair.
struct Kryv_rsaSchedule {
    size_t bits = 0, B = 0, P = 0;
    std::vector<uint64_t> arena;
    Field p, q;
    uint64_t *dp = nullptr, *dq = nullptr, *qinv_m = nullptr, *qlimbs = nullptr;
    uint64_t *pm2 = nullptr, *qm2 = nullptr; // p - 2 and q - 2: inverses by Fermat
    uint64_t *a_m = nullptr, *ai_m = nullptr; // r^e and r^-1, in n's Montgomery form
    // The public side: n and e.
    bn_t *n_bn = nullptr;
    std::vector<uint64_t> n_m, n_r2;
    uint64_t n_minv = 0;
    size_t nn = 0;
    std::vector<uint64_t> e;
    size_t ebits = 0;
    bool blinding = false;
    unsigned uses = kRefresh; // the pair is drawn before the first use
    std::mutex mutex;

    ~Kryv_rsaSchedule()
    {
        if (!arena.empty())
            wipe(arena.data(), arena.size() * sizeof(uint64_t));
        bn_free(n_bn);
    }
};

namespace {

using Schedule = Kryv_rsaSchedule;

// Scratch of one operation: every temporary, wiped when it goes.
struct Scratch {
    Limbs t, x, y, z, acc, table, sel;
    Scratch(size_t n, size_t window)
        : t(4 * n + 4), x(2 * n + 2), y(2 * n + 2), z(2 * n + 2), acc(n), table((size_t(1) << window) * n),
          sel(n)
    {
    }
    bool ok() { return t.ok() && x.ok() && y.ok() && z.ok() && acc.ok() && table.ok() && sel.ok(); }
};

size_t window_for(size_t bits)
{
    return bits > 768 ? 6 : bits > 256 ? 5 : 4;
}

// out = entry v of the table (entries rows of n limbs), read by a pass over every row with
// each masked, four limbs at a time in SSE2 registers; from limb j0 on.
void select_entry_sse2(uint64_t *out, const uint64_t *table, size_t entries, size_t n, uint64_t v,
                       size_t j0 = 0)
{
    __m128i masks[64];
    for (size_t k = 0; k < entries; ++k)
        masks[k] = _mm_set1_epi64x(int64_t(mask_if_zero(uint64_t(k) ^ v)));
    size_t j = j0;
    for (; j + 4 <= n; j += 4) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (size_t k = 0; k < entries; ++k) {
            const auto *row = reinterpret_cast<const __m128i *>(table + k * n + j);
            lo = _mm_or_si128(lo, _mm_and_si128(_mm_loadu_si128(row), masks[k]));
            hi = _mm_or_si128(hi, _mm_and_si128(_mm_loadu_si128(row + 1), masks[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 2), hi);
    }
    for (; j < n; ++j) {
        uint64_t x = 0;
        for (size_t k = 0; k < entries; ++k)
            x |= table[k * n + j] & mask_if_zero(uint64_t(k) ^ v);
        out[j] = x;
    }
}

// The same eight limbs at a time in AVX2 registers, each row's mask made by a compare of
// its number, counted in a register, with v.
__attribute__((target("avx2"))) void select_entry_avx2(uint64_t *out, const uint64_t *table,
                                                       size_t entries, size_t n, uint64_t v)
{
    const __m256i want = _mm256_set1_epi64x(int64_t(v)), step = _mm256_set1_epi64x(1);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256(), k = _mm256_setzero_si256();
        for (size_t e = 0; e < entries; ++e) {
            const auto *row = reinterpret_cast<const __m256i *>(table + e * n + j);
            const __m256i mask = _mm256_cmpeq_epi64(k, want);
            lo = _mm256_or_si256(lo, _mm256_and_si256(_mm256_loadu_si256(row), mask));
            hi = _mm256_or_si256(hi, _mm256_and_si256(_mm256_loadu_si256(row + 1), mask));
            k = _mm256_add_epi64(k, step);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j + 4), hi);
    }
    if (j < n)
        select_entry_sse2(out, table, entries, n, v, j);
}

// r = a^e in Montgomery form (a in it too), e of `bits` bits in limbs, over every window
// of the fixed width: the table entry is read by a masked pass over the whole table (at
// most 64 entries: window_for gives at most 6 bits).
void ct_pow(uint64_t *r, const uint64_t *a, const uint64_t *e, size_t bits, const uint64_t *m,
            size_t n, uint64_t minv, const uint64_t *one, Scratch &s)
{
    const size_t w = window_for(bits), entries = size_t(1) << w;
    const MontKernels k = mont_kernels_for(n);
    auto *const select_entry = cpu_has_avx2() ? select_entry_avx2 : [](uint64_t *out, const uint64_t *table,
                                                                        size_t entries, size_t n, uint64_t v) {
        select_entry_sse2(out, table, entries, n, v);
    };
    uint64_t *table = s.table.get(), *t = s.t.get(), *acc = s.acc.get(), *sel = s.sel.get();
    std::memcpy(table, one, n * sizeof(uint64_t));
    std::memcpy(table + n, a, n * sizeof(uint64_t));
    for (size_t i = 2; i < entries; ++i) {
        if (i % 2 == 0)
            k.sqr(table + i * n, table + (i / 2) * n, m, n, minv, t);
        else
            k.mul(table + i * n, table + (i - 1) * n, a, m, n, minv, t);
    }
    auto window = [&](size_t at) { // the w bits from bit `at` up (positions are public)
        const size_t limb = at / 64, shift = at % 64;
        uint64_t v = e[limb] >> shift;
        if (shift + w > 64 && limb + 1 < limbs_of(bits))
            v |= e[limb + 1] << (64 - shift);
        return v & (entries - 1);
    };
    const size_t windows = (bits + w - 1) / w;
    select_entry(acc, table, entries, n, window((windows - 1) * w));
    for (size_t i = windows - 1; i-- > 0;) {
        for (size_t j = 0; j < w; ++j)
            k.sqr(acc, acc, m, n, minv, t);
        select_entry(sel, table, entries, n, window(i * w));
        k.mul(acc, acc, sel, m, n, minv, t);
    }
    std::memcpy(r, acc, n * sizeof(uint64_t));
}

// x mod f in f's Montgomery form, for x of xn limbs below f's modulus times R: its
// reduction gives x / R, and the product with R^3 brings it to x R.
void to_field(uint64_t *out, const uint64_t *x, size_t xn, const Field &f, Scratch &s)
{
    uint64_t *t = s.t.get(), *u = s.z.get();
    for (size_t i = 0; i < 2 * f.n + 1; ++i)
        t[i] = i < xn ? x[i] : 0;
    mont_redc(u, t, f.m, f.n, *f.minv);
    mont_mul(out, u, f.r3, f.m, f.n, *f.minv, t);
}

void from_field_plain(uint64_t *out, const uint64_t *x, const uint64_t *m, size_t n, uint64_t minv,
                      Scratch &s);

void from_field(uint64_t *out, const uint64_t *x, const Field &f, Scratch &s)
{
    from_field_plain(out, x, f.m, f.n, *f.minv, s);
}

void from_field_plain(uint64_t *out, const uint64_t *x, const uint64_t *m, size_t n, uint64_t minv,
                      Scratch &s)
{
    uint64_t *t = s.t.get();
    for (size_t i = 0; i < 2 * n + 1; ++i)
        t[i] = i < n ? x[i] : 0;
    mont_redc(out, t, m, n, minv);
}

// The Chinese-remainder step: from m1 = x mod p and m2 = x mod q (both plain, m2 < q < p)
// to x = m2 + ((m1 - m2) q^-1 mod p) q, of nn limbs.
void combine(uint64_t *out, const uint64_t *m1, const uint64_t *m2, const Schedule &k, Scratch &s)
{
    const size_t n = k.p.n;
    uint64_t *d = s.x.get(), *h = s.y.get(), *t = s.t.get();
    unsigned char borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long long v;
        borrow = _subborrow_u64(borrow, m1[i], m2[i], &v);
        d[i] = v;
    }
    const uint64_t back = 0 - uint64_t(borrow); // add p once when it went below 0
    unsigned char carry = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long long v;
        carry = _addcarry_u64(carry, d[i], k.p.m[i] & back, &v);
        d[i] = v;
    }
    mont_mul(h, d, k.qinv_m, k.p.m, n, *k.p.minv, t); // (m1 - m2) q^-1 mod p, plain
    // h q + m2, schoolbook over fixed lengths.
    for (size_t i = 0; i < k.nn + 1; ++i)
        t[i] = i < n ? m2[i] : 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned __int128 c = 0;
        for (size_t j = 0; j < n; ++j) {
            c += (unsigned __int128)h[i] * k.qlimbs[j] + t[i + j];
            t[i + j] = uint64_t(c);
            c >>= 64;
        }
        for (size_t j = i + n; j < 2 * n + 1 && j < k.nn + 1; ++j) {
            c += t[j];
            t[j] = uint64_t(c);
            c >>= 64;
        }
    }
    std::memcpy(out, t, k.nn * sizeof(uint64_t));
}

// x^d mod n by the two primes, x plain and below n (nn limbs); the result plain.
void crt_power(uint64_t *out, const uint64_t *x, const Schedule &k, Scratch &s,
               const uint64_t *ep, const uint64_t *eq)
{
    Limbs xm(k.p.n), m1(k.p.n), m2(k.p.n);
    to_field(xm.get(), x, k.nn, k.p, s);
    ct_pow(m1.get(), xm.get(), ep, k.p.bits, k.p.m, k.p.n, *k.p.minv, k.p.one, s);
    from_field(m1.get(), m1.get(), k.p, s);
    to_field(xm.get(), x, k.nn, k.q, s);
    ct_pow(m2.get(), xm.get(), eq, k.q.bits, k.q.m, k.q.n, *k.q.minv, k.q.one, s);
    from_field(m2.get(), m2.get(), k.q, s);
    combine(out, m1.get(), m2.get(), k, s);
}

// A fresh blinding pair: r below 2^(bits - 1) < n from the system's generator, r^e and
// r^-1 (by Fermat in each prime) in n's Montgomery form.
bool refresh(Schedule &k, Scratch &s)
{
    Limbs r(k.nn), rm(k.nn), inv(k.nn);
    unsigned char bytes[8 * 160];
    const size_t len = k.nn * 8;
    if (len > sizeof bytes)
        return false;
    for (size_t got = 0; got < len;) {
        const ssize_t g = getrandom(bytes + got, len - got, 0);
        if (g <= 0)
            return false;
        got += size_t(g);
    }
    load_limbs(r.get(), k.nn, bytes, len);
    wipe(bytes, len);
    const size_t top = k.bits - 1; // clear bit bits - 1 and everything above it
    for (size_t i = 0; i < k.nn; ++i) {
        const size_t lo = 64 * i;
        if (lo >= top)
            r[i] = 0;
        else if (top - lo < 64)
            r[i] &= (uint64_t(1) << (top - lo)) - 1;
    }
    r[0] |= 1; // never 0
    uint64_t *t = s.t.get();
    mont_mul(rm.get(), r.get(), k.n_r2.data(), k.n_m.data(), k.nn, k.n_minv, t);
    Limbs one_n(k.nn);
    for (size_t i = 0; i < k.nn; ++i)
        one_n[i] = 0;
    one_n[0] = 1;
    Limbs one_m(k.nn);
    mont_mul(one_m.get(), one_n.get(), k.n_r2.data(), k.n_m.data(), k.nn, k.n_minv, t); // R mod n
    Scratch sn(k.nn, window_for(k.ebits));
    if (!sn.ok())
        return false;
    ct_pow(k.a_m, rm.get(), k.e.data(), k.ebits, k.n_m.data(), k.nn, k.n_minv, one_m.get(), sn);
    crt_power(inv.get(), r.get(), k, s, k.pm2, k.qm2);
    mont_mul(k.ai_m, inv.get(), k.n_r2.data(), k.n_m.data(), k.nn, k.n_minv, t);
    k.uses = 0;
    return true;
}

// Fills a field's constants from its modulus (public arithmetic on a secret number: done
// once, when the schedule is made).
bool make_field(Field &f, const bn_t *m, size_t bits)
{
    Mont mont(words(m), m->length);
    if (!mont.ok() || mont.limbs() != f.n)
        return false;
    std::memcpy(f.m, mont.modulus(), f.n * sizeof(uint64_t));
    std::memcpy(f.r2, mont.r2(), f.n * sizeof(uint64_t));
    std::memcpy(f.one, mont.one(), f.n * sizeof(uint64_t));
    *f.minv = mont.minv();
    mont.mul(f.r3, f.r2, f.r2); // R^3
    f.bits = bits;
    return true;
}

} // namespace

namespace kryv::rsa {

Schedule *make_schedule(const unsigned char *key, const unsigned char *exponent)
{
    if (!key || key[0] != KRYV_RSA_CRT_KEY || size_bits(key) % 2 || size_bits(key) < 32) {
        fail(KRYV_ERR_BAD_KEY);
        return nullptr;
    }
    const size_t bits = size_bits(key), P = bytes_of(bits / 2);
    Owned f[5];
    for (int i = 0; i < 5; ++i)
        if (!read_field(f[i], key + 3 + P * size_t(i), P))
            return nullptr;
    const bn_t *p = f[0].get(), *q = f[1].get();
    if (!is_odd(p) || !is_odd(q) || bn_compare(p, q) <= 0) {
        fail(KRYV_ERR_BAD_KEY);
        return nullptr;
    }
    Owned n;
    if (!bn_multiply(p, q, n.holder()))
        return nullptr;
    auto *k = new (std::nothrow) Schedule;
    if (!k) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    k->bits = size_t(bn_bitLength(n.get()));
    k->B = bytes_of(bits);
    k->P = P;
    const size_t np = (size_t(p->length) + 1) / 2, nq = (size_t(q->length) + 1) / 2;
    Mont mn(words(n.get()), n.get()->length);
    if (!mn.ok() || (k->bits + 7) / 8 > k->B) {
        delete k;
        fail(KRYV_ERR_BAD_KEY);
        return nullptr;
    }
    const size_t nn = mn.limbs();
    k->nn = nn;
    // p: m r2 r3 one minv; q the same; dp dq (np limbs, enough for 8 P bits), qinv q p-2
    // q-2, and the pair.
    const size_t pe = limbs_of(8 * P);
    const size_t total = 4 * np + 1 + 4 * nq + 1 + 2 * pe + np + np + pe + pe + 2 * nn;
    try {
        k->arena.assign(total, 0);
    } catch (...) {
        delete k;
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    uint64_t *at = k->arena.data();
    auto take = [&](size_t count) {
        uint64_t *here = at;
        at += count;
        return here;
    };
    for (Field *fd : {&k->p, &k->q}) {
        const size_t l = fd == &k->p ? np : nq;
        fd->n = l;
        fd->m = take(l);
        fd->r2 = take(l);
        fd->r3 = take(l);
        fd->one = take(l);
        fd->minv = take(1);
    }
    k->dp = take(pe);
    k->dq = take(pe);
    k->qinv_m = take(np);
    k->qlimbs = take(np);
    k->pm2 = take(pe);
    k->qm2 = take(pe);
    k->a_m = take(nn);
    k->ai_m = take(nn);
    if (np != nq || 2 * np < nn || !make_field(k->p, p, 8 * P) || !make_field(k->q, q, 8 * P)) {
        delete k;
        fail(KRYV_ERR_BAD_KEY);
        return nullptr;
    }
    words_to_limbs(k->dp, pe, f[2].get());
    words_to_limbs(k->dq, pe, f[3].get());
    words_to_limbs(k->qlimbs, np, q);
    {
        // q^-1 in p's Montgomery form: (q^-1) R^2 / R.
        Limbs plain(np), t(2 * np + 2);
        words_to_limbs(plain.get(), np, f[4].get());
        mont_mul(k->qinv_m, plain.get(), k->p.r2, k->p.m, np, *k->p.minv, t.get());
        const uint32_t two = 2;
        Owned c2(emit(nullptr, 1, 0, &two, 1)), pm2, qm2;
        if (!c2.get() || !bn_subtract(p, c2.get(), pm2.holder()) || !bn_subtract(q, c2.get(), qm2.holder())) {
            delete k;
            return nullptr;
        }
        words_to_limbs(k->pm2, pe, pm2.get());
        words_to_limbs(k->qm2, pe, qm2.get());
    }
    // The public side.
    k->n_m.assign(mn.modulus(), mn.modulus() + nn);
    k->n_r2.assign(mn.r2(), mn.r2() + nn);
    k->n_minv = mn.minv();
    k->n_bn = n.release();
    if (exponent && exponent[0] > 0) {
        Owned e;
        if (!read_prefixed(e, exponent)) {
            delete k;
            return nullptr;
        }
        k->ebits = size_t(bn_bitLength(e.get()));
        k->e.assign(limbs_of(k->ebits) + 1, 0);
        words_to_limbs(k->e.data(), k->e.size(), e.get());
        k->blinding = k->ebits > 0;
    }
    return k;
}

void free_schedule(Schedule *k)
{
    delete k;
}

// The private transform of the B-byte block; false with Kryv_errno set.
bool private_op(Schedule &k, unsigned char *block)
{
    Scratch s(k.nn, window_for(k.p.bits));
    Limbs c(k.nn), x(k.nn), a(k.nn), ai(k.nn);
    if (!s.ok() || !c.ok() || !x.ok() || !a.ok() || !ai.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return false;
    }
    // The block is not secret: reducing it by n may take any time.
    {
        Owned cb, r;
        if (!read_field(cb, block, k.B))
            return false;
        const bn_t *v = cb.get();
        if (bn_compare(v, k.n_bn) >= 0) {
            if (!bn_divide(v, k.n_bn, nullptr, r.holder()))
                return false;
            v = r.get();
        }
        words_to_limbs(c.get(), k.nn, v);
    }
    uint64_t *t = s.t.get();
    if (k.blinding) {
        std::lock_guard<std::mutex> hold(k.mutex);
        if (k.uses >= kRefresh && !refresh(k, s)) {
            fail(KRYV_ERR_NO_MEMORY);
            return false;
        }
        std::memcpy(a.get(), k.a_m, k.nn * sizeof(uint64_t));
        std::memcpy(ai.get(), k.ai_m, k.nn * sizeof(uint64_t));
        // The next use takes the squares: (r^2)^e and (r^2)^-1.
        mont_sqr(k.a_m, k.a_m, k.n_m.data(), k.nn, k.n_minv, t);
        mont_sqr(k.ai_m, k.ai_m, k.n_m.data(), k.nn, k.n_minv, t);
        ++k.uses;
        mont_mul(x.get(), c.get(), a.get(), k.n_m.data(), k.nn, k.n_minv, t); // c r^e
    } else {
        std::memcpy(x.get(), c.get(), k.nn * sizeof(uint64_t));
    }
    Limbs y(k.nn);
    crt_power(y.get(), x.get(), k, s, k.dp, k.dq);
    if (k.blinding)
        mont_mul(y.get(), y.get(), ai.get(), k.n_m.data(), k.nn, k.n_minv, t); // m r r^-1
    store_limbs(block, k.B, y.get(), k.nn);
    return true;
}

std::pair<void *, size_t> secrets(Schedule *k)
{
    return {k->arena.data(), k->arena.size() * sizeof(uint64_t)};
}

} // namespace kryv::rsa

namespace kryv::rsa {

// x^d mod n for a private key of type 17 (no primes, no exponent to blind with): the
// fixed window over the whole width of d, on n's constants.
bool private_op_nd(const unsigned char *key, unsigned char *block)
{
    const size_t B = bytes_of(size_bits(key));
    Owned n, c, r;
    if (!read_field(n, key + 3, B) || !read_field(c, block, B))
        return false;
    if (!is_odd(n.get())) {
        fail(KRYV_ERR_BAD_KEY);
        return false;
    }
    if (bn_compare(c.get(), n.get()) >= 0 && !bn_divide(c.get(), n.get(), nullptr, c.holder()))
        return false;
    Mont mn(words(n.get()), n.get()->length);
    const size_t nn = mn.limbs(), el = limbs_of(8 * B);
    Scratch s(nn, window_for(8 * B));
    Limbs x(nn), y(nn), d(el);
    if (!mn.ok() || !s.ok() || !x.ok() || !y.ok() || !d.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return false;
    }
    load_limbs(d.get(), el, key + 3 + B, B);
    words_to_limbs(y.get(), nn, c.get());
    mont_mul(x.get(), y.get(), mn.r2(), mn.modulus(), nn, mn.minv(), s.t.get());
    ct_pow(y.get(), x.get(), d.get(), 8 * B, mn.modulus(), nn, mn.minv(), mn.one(), s);
    from_field_plain(y.get(), y.get(), mn.modulus(), nn, mn.minv(), s);
    store_limbs(block, B, y.get(), nn);
    wipe(d.get(), el * sizeof(uint64_t));
    return true;
}

} // namespace kryv::rsa

namespace {

// A factor of n from a square root of 1 other than +-1: e d - 1 = 2^t r with r odd, and
// for most bases g one of g^r, g^2r, ... is such a root. Variable time: it runs once per
// key, when the key is loaded.
bool split_modulus(const bn_t *n, const bn_t *e, const bn_t *d, Owned &p)
{
    Owned one, k, r, g, x, y, nm1, xm1;
    if (!from_u64(one.holder(), 1) || !bn_multiply(e, d, k.holder()) || !bn_subtract(k.get(), one.get(), k.holder()) ||
        !bn_subtract(n, one.get(), nm1.holder()))
        return false;
    const int t = bn_lowestSetBit(k.get());
    if (t < 1 || !bn_shiftRight(k.get(), t, r.holder()))
        return false;
    for (uint64_t base = 2; base < 200; ++base) {
        if (!from_u64(g.holder(), base) || !bn_power(g.get(), r.get(), n, x.holder()))
            return false;
        for (int i = 0; i < t; ++i) {
            if (is_one(x.get()) || bn_compare(x.get(), nm1.get()) == 0)
                break;
            if (!bn_multiply(x.get(), x.get(), y.holder()) || !bn_divide(y.get(), n, nullptr, y.holder()))
                return false;
            if (is_one(y.get())) {
                if (!bn_subtract(x.get(), one.get(), xm1.holder()) || !bn_gcd(xm1.get(), n, p.holder()))
                    return false;
                return !is_one(p.get()) && bn_compare(p.get(), n) < 0;
            }
            std::swap(x.p, y.p);
        }
    }
    return false;
}

} // namespace

extern "C" {

ZT_EXPORT unsigned char *Kryv_rsaCrtKey(const unsigned char *privateKey, const unsigned char *exponent,
                                        unsigned char *buffer)
{
    if (!privateKey || privateKey[0] != KRYV_RSA_PRIVATE_KEY || size_bits(privateKey) % 2 ||
        size_bits(privateKey) < 32 || !exponent || exponent[0] == 0) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t bits = size_bits(privateKey), B = bytes_of(bits), P = bytes_of(bits / 2);
    Owned n, d, e, p, q, rest, one, pm1, qm1, dp, dq, qinv;
    if (!read_field(n, privateKey + 3, B) || !read_field(d, privateKey + 3 + B, B) || !read_prefixed(e, exponent))
        return nullptr;
    auto unusable = [] {
        fail(KRYV_ERR_BAD_KEY);
        return nullptr;
    };
    if (!split_modulus(n.get(), e.get(), d.get(), p) || !bn_divide(n.get(), p.get(), q.holder(), rest.holder()) ||
        !is_zero(rest.get()))
        return unusable();
    if (bn_compare(p.get(), q.get()) < 0)
        std::swap(p.p, q.p);
    if (!from_u64(one.holder(), 1) || !bn_subtract(p.get(), one.get(), pm1.holder()) ||
        !bn_subtract(q.get(), one.get(), qm1.holder()) || !bn_divide(d.get(), pm1.get(), nullptr, dp.holder()) ||
        !bn_divide(d.get(), qm1.get(), nullptr, dq.holder()) || !bn_modInverse(q.get(), p.get(), qinv.holder()))
        return unusable();
    const size_t size = 3 + 5 * P;
    unsigned char *out = buffer ? buffer : static_cast<unsigned char *>(std::malloc(size));
    if (!out) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    out[0] = KRYV_RSA_CRT_KEY;
    out[1] = privateKey[1];
    out[2] = privateKey[2];
    const bn_t *fields[] = {p.get(), q.get(), dp.get(), dq.get(), qinv.get()};
    bool fits = true;
    for (size_t i = 0; i < 5; ++i)
        fits = fits && write_field(fields[i], out + 3 + i * P, P);
    // The form must undo the public key on a block, or it is not the key's.
    bool same = false;
    if (fits) {
        Words probe(B), back(B);
        unsigned char block[2][8 * 160 + 8];
        if (B <= sizeof block[0] && probe.ok() && back.ok()) {
            block[0][0] = 0;
            for (size_t i = 1; i < B; ++i)
                block[0][i] = uint8_t(0x5a ^ (i * 37));
            std::memcpy(block[1], block[0], B);
            Owned c, m;
            if (read_field(c, block[1], B) && bn_power(c.get(), e.get(), n.get(), m.holder()) &&
                write_field(m.get(), block[1], B)) {
                Kryv_rsaSchedule_t *k = kryv::rsa::make_schedule(out, nullptr);
                same = k && kryv::rsa::private_op(*k, block[1]) && std::memcmp(block[0], block[1], B) == 0;
                kryv::rsa::free_schedule(k);
            }
            wipe(block, sizeof block);
        }
    }
    if (!same) {
        wipe(out, size);
        if (!buffer)
            std::free(out);
        return unusable();
    }
    return out;
}

ZT_EXPORT Kryv_rsaSchedule_t *Kryv_rsaMakeSchedule(const unsigned char *key, const unsigned char *exponent)
{
    if (key && key[0] == KRYV_RSA_PRIVATE_KEY) {
        unsigned char *crt = Kryv_rsaCrtKey(key, exponent, nullptr);
        if (!crt)
            return nullptr;
        Kryv_rsaSchedule_t *k = kryv::rsa::make_schedule(crt, exponent);
        wipe(crt, 3 + 5 * bytes_of(size_bits(key) / 2));
        std::free(crt);
        return k;
    }
    return kryv::rsa::make_schedule(key, exponent);
}

ZT_EXPORT int Kryv_rsaPrivate(Kryv_rsaSchedule_t *schedule, unsigned char *block)
{
    if (!schedule || !block) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    return kryv::rsa::private_op(*schedule, block) ? int(schedule->B) : 0;
}

ZT_EXPORT void Kryv_rsaFreeSchedule(Kryv_rsaSchedule_t *schedule)
{
    kryv::rsa::free_schedule(schedule);
}

} // extern "C"
