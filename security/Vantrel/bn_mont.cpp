// Montgomery multiplication, squaring and reduction on 64-bit limbs, in constant time: the
// loops run over n alone and the final subtraction is a masked select, so no branch or
// address depends on a value. Two kernels: a portable one on 128-bit products, and one on
// MULX with the ADX carry chains (two additions in flight); where the processor has
// both, the faster one here, measured once.
#include <immintrin.h>
#include <x86intrin.h>

#include <algorithm>

#include "bn_internal.h"

namespace kryv::bn {

namespace {

using u128 = unsigned __int128;

// r = t - m when t (n + 1 limbs, below 2m) is at least m, else t: both are computed and
// the result picked by a mask.
inline void final_subtract(uint64_t *r, const uint64_t *t, const uint64_t *m, size_t n)
{
    unsigned char borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long long d;
        borrow = _subborrow_u64(borrow, t[i], m[i], &d);
        r[i] = d;
    }
    unsigned long long top;
    borrow = _subborrow_u64(borrow, t[n], 0, &top);
    const uint64_t keep = 0 - uint64_t(borrow); // all ones: t < m, keep t
    for (size_t i = 0; i < n; ++i)
        r[i] = (t[i] & keep) | (r[i] & ~keep);
}

// ---- Portable kernels -------------------------------------------------------------------

// Each kernel is a template on the limb count N, 0 taking it at run time: the common key
// sizes get loops of a fixed length, which the compiler unrolls and keeps in registers.

// Coarsely integrated operand scanning: one pass multiplies and reduces limb by limb.
template <size_t N>
void mul_portable(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n_,
                  uint64_t minv, uint64_t *t)
{
    const size_t n = N ? N : n_;
    std::memset(t, 0, (n + 2) * sizeof(uint64_t));
    for (size_t i = 0; i < n; ++i) {
        u128 c = 0;
        const uint64_t bi = b[i];
        for (size_t j = 0; j < n; ++j) {
            c += u128(a[j]) * bi + t[j];
            t[j] = uint64_t(c);
            c >>= 64;
        }
        c += t[n];
        t[n] = uint64_t(c);
        t[n + 1] = uint64_t(c >> 64);
        const uint64_t q = t[0] * minv;
        c = u128(q) * m[0] + t[0];
        c >>= 64;
        for (size_t j = 1; j < n; ++j) {
            c += u128(q) * m[j] + t[j];
            t[j - 1] = uint64_t(c);
            c >>= 64;
        }
        c += t[n];
        t[n - 1] = uint64_t(c);
        t[n] = t[n + 1] + uint64_t(c >> 64);
    }
    final_subtract(r, t, m, n);
}

// Reduction of the 2n limbs of t (below m R): row by row from the bottom, each row's carry
// added one limb above it together with the carry left by the row before.
template <size_t N>
void redc_portable(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n_, uint64_t minv)
{
    const size_t n = N ? N : n_;
    uint64_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t q = t[i] * minv;
        u128 c = 0;
        for (size_t j = 0; j < n; ++j) {
            c += u128(q) * m[j] + t[i + j];
            t[i + j] = uint64_t(c);
            c >>= 64;
        }
        const u128 s = u128(t[i + n]) + uint64_t(c) + top;
        t[i + n] = uint64_t(s);
        top = uint64_t(s >> 64);
    }
    t[2 * n] = top;
    final_subtract(r, t + n, m, n);
}

// The full square first (cross products once, doubled, plus the squares), then the
// reduction.
template <size_t N>
void sqr_portable(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n_, uint64_t minv,
                  uint64_t *t)
{
    const size_t n = N ? N : n_;
    std::memset(t, 0, (2 * n + 2) * sizeof(uint64_t));
    for (size_t i = 0; i + 1 < n; ++i) {
        u128 c = 0;
        const uint64_t ai = a[i];
        for (size_t j = i + 1; j < n; ++j) {
            c += u128(ai) * a[j] + t[i + j];
            t[i + j] = uint64_t(c);
            c >>= 64;
        }
        t[i + n] = uint64_t(c);
    }
    uint64_t top = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        const uint64_t w = t[i];
        t[i] = (w << 1) | top;
        top = w >> 63;
    }
    u128 c = 0;
    for (size_t i = 0; i < n; ++i) {
        const u128 s = u128(a[i]) * a[i];
        c += u128(t[2 * i]) + uint64_t(s);
        t[2 * i] = uint64_t(c);
        c >>= 64;
        c += u128(t[2 * i + 1]) + uint64_t(s >> 64);
        t[2 * i + 1] = uint64_t(c);
        c >>= 64;
    }
    redc_portable<N>(r, t, m, n, minv);
}

// ---- MULX/ADX kernels -------------------------------------------------------------------
// Each row adds the low halves of its products on the CF chain (ADCX) and the high halves
// of the products before them on the OF chain (ADOX), so two carry chains run at once.

#define KRYV_ADX __attribute__((target("bmi2,adx")))

// t[0..n] += a[0..n-1] * b, the carry out into t[n + 1] (which must start at 0 or hold a
// value that cannot overflow).
KRYV_ADX inline void row_adx(uint64_t *t, const uint64_t *a, uint64_t b, size_t n)
{
    unsigned char cf = 0, of = 0;
    unsigned long long hi_before = 0;
    for (size_t j = 0; j < n; ++j) {
        unsigned long long hi, tj = t[j];
        const unsigned long long lo = _mulx_u64(a[j], b, &hi);
        cf = _addcarryx_u64(cf, tj, lo, &tj);
        of = _addcarryx_u64(of, tj, hi_before, &tj);
        t[j] = tj;
        hi_before = hi;
    }
    unsigned long long tn = t[n], tn1 = t[n + 1];
    cf = _addcarryx_u64(cf, tn, hi_before, &tn);
    _addcarryx_u64(cf, tn1, 0, &tn1);
    of = _addcarryx_u64(of, tn, 0, &tn);
    _addcarryx_u64(of, tn1, 0, &tn1);
    t[n] = tn;
    t[n + 1] = tn1;
}

KRYV_ADX void mul_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n,
                      uint64_t minv, uint64_t *t)
{
    std::memset(t, 0, (n + 2) * sizeof(uint64_t));
    for (size_t i = 0; i < n; ++i) {
        row_adx(t, a, b[i], n);
        const uint64_t q = t[0] * minv;
        row_adx(t, m, q, n); // t[0] becomes 0
        // Shift down one limb: the row's low limb is gone.
        for (size_t j = 0; j <= n; ++j)
            t[j] = t[j + 1];
        t[n + 1] = 0;
    }
    final_subtract(r, t, m, n);
}

KRYV_ADX void redc_adx(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n, uint64_t minv)
{
    uint64_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t q = t[i] * minv;
        unsigned char cf = 0, of = 0;
        unsigned long long hi_before = 0;
        for (size_t j = 0; j < n; ++j) {
            unsigned long long hi, tj = t[i + j];
            const unsigned long long lo = _mulx_u64(m[j], q, &hi);
            cf = _addcarryx_u64(cf, tj, lo, &tj);
            of = _addcarryx_u64(of, tj, hi_before, &tj);
            t[i + j] = tj;
            hi_before = hi;
        }
        unsigned long long high = t[i + n], out = 0;
        cf = _addcarryx_u64(cf, high, hi_before, &high);
        out = cf;
        of = _addcarryx_u64(of, high, top, &high);
        t[i + n] = high;
        top = out + of;
    }
    t[2 * n] = top;
    final_subtract(r, t + n, m, n);
}

KRYV_ADX void sqr_adx(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv,
                      uint64_t *t)
{
    std::memset(t, 0, (2 * n + 2) * sizeof(uint64_t));
    for (size_t i = 0; i + 1 < n; ++i) {
        // The cross products of a[i] with the limbs above it, into t from i + i + 1.
        unsigned char cf = 0, of = 0;
        unsigned long long hi_before = 0;
        const uint64_t ai = a[i];
        for (size_t j = i + 1; j < n; ++j) {
            unsigned long long hi, tj = t[i + j];
            const unsigned long long lo = _mulx_u64(a[j], ai, &hi);
            cf = _addcarryx_u64(cf, tj, lo, &tj);
            of = _addcarryx_u64(of, tj, hi_before, &tj);
            t[i + j] = tj;
            hi_before = hi;
        }
        // t[i + n] is still 0 here: the rows before reached only up to i + n - 1.
        unsigned long long last = 0;
        cf = _addcarryx_u64(cf, last, hi_before, &last);
        of = _addcarryx_u64(of, last, 0, &last);
        t[i + n] = last;
    }
    uint64_t top = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        const uint64_t w = t[i];
        t[i] = (w << 1) | top;
        top = w >> 63;
    }
    unsigned char c = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long long hi, lo = _mulx_u64(a[i], a[i], &hi), x = t[2 * i], y = t[2 * i + 1];
        c = _addcarryx_u64(c, x, lo, &x);
        c = _addcarryx_u64(c, y, hi, &y);
        t[2 * i] = x;
        t[2 * i + 1] = y;
    }
    redc_adx(r, t, m, n, minv);
}

} // namespace

uint64_t mont_minv(uint64_t m0)
{
    // -m^-1 mod 2^64 by Newton's iteration (each step doubles the correct low bits).
    uint64_t inv = 1;
    for (int i = 0; i < 7; ++i)
        inv *= 2 - m0 * inv;
    return 0 - inv;
}

// The portable kernels of the sizes of 1024-, 2048- and 4096-bit keys' primes and moduli.
#define KRYV_BY_SIZE(kernel, n, ...)                                                                \
    switch (n) {                                                                                   \
    case 8: kernel<8>(__VA_ARGS__); break;                                                         \
    case 16: kernel<16>(__VA_ARGS__); break;                                                       \
    case 32: kernel<32>(__VA_ARGS__); break;                                                       \
    case 64: kernel<64>(__VA_ARGS__); break;                                                       \
    default: kernel<0>(__VA_ARGS__); break;                                                        \
    }

namespace {

// The MULX/ADX kernels where the processor has those instructions and they are the
// faster of the two here: compilers do not always keep the two carry chains apart, so
// a few hundred multiplications of each decide, once.
bool adx_is_faster()
{
    if (!cpu_has_adx())
        return false;
    constexpr size_t n = 8;
    uint64_t a[n], m[n], r[n], t[2 * n + 2];
    for (size_t i = 0; i < n; ++i) {
        a[i] = 0x9e3779b97f4a7c15ull * (i + 1);
        m[i] = ~0ull - i;
    }
    const uint64_t minv = mont_minv(m[0] |= 1);
    auto time = [&](auto &&kernel) {
        uint64_t best = ~0ull;
        for (int round = 0; round < 5; ++round) {
            const uint64_t start = __rdtsc();
            for (int i = 0; i < 64; ++i)
                kernel(r, a, a, m, n, minv, t);
            best = std::min<uint64_t>(best, __rdtsc() - start);
        }
        return best;
    };
    return time(mul_adx) < time(mul_portable<n>);
}

int kernel_choice = 0; // 0 the faster, 1 portable, 2 MULX/ADX

bool adx()
{
    static const bool faster = adx_is_faster();
    return kernel_choice == 2 || (kernel_choice == 0 && faster && cpu_has_adx());
}

} // namespace

void mont_kernels(int choice)
{
    kernel_choice = choice == 2 && !cpu_has_adx() ? 1 : choice;
}

// The portable kernels of the sizes of 1024-, 2048- and 4096-bit keys' primes and moduli.
#define KRYV_BY_SIZE(kernel, n, ...)                                                                \
    switch (n) {                                                                                   \
    case 8: kernel<8>(__VA_ARGS__); break;                                                         \
    case 16: kernel<16>(__VA_ARGS__); break;                                                       \
    case 32: kernel<32>(__VA_ARGS__); break;                                                       \
    case 64: kernel<64>(__VA_ARGS__); break;                                                       \
    default: kernel<0>(__VA_ARGS__); break;                                                        \
    }

void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n,
              uint64_t minv, uint64_t *t)
{
    if (adx())
        mul_adx(r, a, b, m, n, minv, t);
    else
        KRYV_BY_SIZE(mul_portable, n, r, a, b, m, n, minv, t)
}

void mont_sqr(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv,
              uint64_t *t)
{
    if (adx())
        sqr_adx(r, a, m, n, minv, t);
    else
        KRYV_BY_SIZE(sqr_portable, n, r, a, m, n, minv, t)
}

void mont_redc(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n, uint64_t minv)
{
    if (adx())
        redc_adx(r, t, m, n, minv);
    else
        KRYV_BY_SIZE(redc_portable, n, r, t, m, n, minv)
}

} // namespace kryv::bn
