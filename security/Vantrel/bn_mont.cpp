// Montgomery multiplication, squaring and reduction on 64-bit limbs, in constant time: the
// loops run over n alone and the final subtraction is a masked select, so no branch or
// address depends on a value. Two kernels: a portable one on 128-bit products, and one in
// assembly on MULX with the ADX carry chains (two additions in flight), taken wherever
// the processor has those instructions.
#include <immintrin.h>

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
// In assembly, since compilers do not keep the two carry chains of ADCX and ADOX apart:
// each row adds the low halves of its products on the CF chain and the high halves of
// the products before them on the OF chain. Loops are steered by LEA and JRCXZ alone,
// which leave both flags alone; the loop counts and addresses depend only on n.

// One row: T[0..len-1] += X[0..len-1] * rdx, two limbs a turn after one alone when len is
// odd; leaves rcx at 0, T pointing at T[len], the last high half in h1 and the chains'
// carries in CF and OF. `len` is an instruction that loads the length into rcx.
#define KRYV_ROW(len)                                                                              \
    len "\n\t"                                                                                     \
    "shr $1, %%rcx\n\t"                                                                            \
    "jnc 3f\n\t"                                                                                   \
    "xor %k[h1], %k[h1]\n\t"                                                                       \
    "mulx (%[x]), %[lo], %[h0]\n\t"                                                                \
    "adcx (%[tt]), %[lo]\n\t"                                                                      \
    "mov %[lo], (%[tt])\n\t"                                                                       \
    "mov %[h0], %[h1]\n\t"                                                                         \
    "lea 8(%[x]), %[x]\n\t"                                                                        \
    "lea 8(%[tt]), %[tt]\n\t"                                                                      \
    "jmp 4f\n"                                                                                     \
    "3:\n\t"                                                                                       \
    "xor %k[h1], %k[h1]\n"                                                                         \
    "4:\n\t"                                                                                       \
    "jrcxz 5f\n\t"                                                                                 \
    "mulx (%[x]), %[lo], %[h0]\n\t"                                                                \
    "adcx (%[tt]), %[lo]\n\t"                                                                      \
    "adox %[h1], %[lo]\n\t"                                                                        \
    "mov %[lo], (%[tt])\n\t"                                                                       \
    "mulx 8(%[x]), %[lo], %[h1]\n\t"                                                               \
    "adcx 8(%[tt]), %[lo]\n\t"                                                                     \
    "adox %[h0], %[lo]\n\t"                                                                        \
    "mov %[lo], 8(%[tt])\n\t"                                                                      \
    "lea 16(%[x]), %[x]\n\t"                                                                       \
    "lea 16(%[tt]), %[tt]\n\t"                                                                     \
    "lea -1(%%rcx), %%rcx\n\t"                                                                     \
    "jmp 4b\n"                                                                                     \
    "5:\n\t"

// The same row over a length known when compiling (an even one, `half` pairs), written
// out whole: no loop, the limbs at fixed displacements. Leaves T where it was.
#define KRYV_ROW_FIXED(X, T)                                                                       \
    "xor %k[h1], %k[h1]\n\t"                                                                       \
    ".set kryv_j, 0\n\t"                                                                           \
    ".rept %c[half]\n\t"                                                                           \
    "mulx kryv_j(%[" #X "]), %[lo], %[h0]\n\t"                                                     \
    "adcx kryv_j(%[" #T "]), %[lo]\n\t"                                                            \
    "adox %[h1], %[lo]\n\t"                                                                        \
    "mov %[lo], kryv_j(%[" #T "])\n\t"                                                             \
    "mulx kryv_j+8(%[" #X "]), %[lo], %[h1]\n\t"                                                   \
    "adcx kryv_j+8(%[" #T "]), %[lo]\n\t"                                                          \
    "adox %[h0], %[lo]\n\t"                                                                        \
    "mov %[lo], kryv_j+8(%[" #T "])\n\t"                                                           \
    ".set kryv_j, kryv_j+16\n\t"                                                                   \
    ".endr\n\t"

// r = a b / R mod m, row by row: t[i..i+n] += a b[i], then t[i..i+n] += m q with q
// making t[i] 0, so that after n rows t[n..2n] holds the product, below 2m. Only t[0..n]
// need be 0 at the start: each row writes the limb above it before the next reads it.
__attribute__((noinline)) void mul_adx(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                       const uint64_t *m, size_t n, uint64_t minv, uint64_t *t)
{
    std::memset(t, 0, (n + 1) * sizeof(uint64_t));
    const uint64_t *bi = b, *const bend = b + n;
    uint64_t *ti = t;
    uint64_t x, tt, lo, h0, h1, ca;
    asm volatile("1:\n\t"
                 "mov (%[bi]), %%rdx\n\t"
                 "mov %[a], %[x]\n\t"
                 "mov %[ti], %[tt]\n\t" //
                 KRYV_ROW("mov %[n], %%rcx")
                 "mov (%[tt]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %%rcx, %[lo]\n\t"
                 "mov %[lo], (%[tt])\n\t"
                 "mov $0, %[ca]\n\t"
                 "adcx %%rcx, %[ca]\n\t"
                 "adox %%rcx, %[ca]\n\t"
                 // q = t[i] minv; the row of m q clears t[i].
                 "mov (%[ti]), %%rdx\n\t"
                 "imul %[minv], %%rdx\n\t"
                 "mov %[m], %[x]\n\t"
                 "mov %[ti], %[tt]\n\t" //
                 KRYV_ROW("mov %[n], %%rcx")
                 "mov (%[tt]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %%rcx, %[lo]\n\t"
                 "mov %[lo], (%[tt])\n\t"
                 "adcx %%rcx, %[ca]\n\t"
                 "adox %%rcx, %[ca]\n\t"
                 "mov %[ca], 8(%[tt])\n\t"
                 "lea 8(%[bi]), %[bi]\n\t"
                 "lea 8(%[ti]), %[ti]\n\t"
                 "cmp %[bend], %[bi]\n\t"
                 "jne 1b\n\t"
                 : [bi] "+r"(bi), [ti] "+r"(ti), [x] "=&r"(x), [tt] "=&r"(tt), [lo] "=&r"(lo),
                   [h0] "=&r"(h0), [h1] "=&r"(h1), [ca] "=&r"(ca)
                 : [a] "r"(a), [m] "r"(m), [n] "m"(n), [minv] "m"(minv), [bend] "m"(bend)
                 : "rdx", "rcx", "cc", "memory");
    final_subtract(r, t + n, m, n);
}

// mul_adx and redc_adx for the lengths of the common key sizes, the rows written out.
template <size_t N>
__attribute__((noinline)) void mul_adx_fixed(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                             const uint64_t *m, uint64_t minv, uint64_t *t)
{
    static_assert(N % 2 == 0 && N >= 2);
    std::memset(t, 0, (N + 1) * sizeof(uint64_t));
    const uint64_t *bi = b, *const bend = b + N;
    uint64_t *ti = t;
    uint64_t lo, h0, h1, ca, zero;
    asm volatile("xor %k[zero], %k[zero]\n"
                 "1:\n\t"
                 "mov (%[bi]), %%rdx\n\t" //
                 KRYV_ROW_FIXED(a, ti)
                 "mov %c[top](%[ti]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %[zero], %[lo]\n\t"
                 "mov %[lo], %c[top](%[ti])\n\t"
                 "mov $0, %[ca]\n\t"
                 "adcx %[zero], %[ca]\n\t"
                 "adox %[zero], %[ca]\n\t"
                 "mov (%[ti]), %%rdx\n\t"
                 "imul %[minv], %%rdx\n\t" //
                 KRYV_ROW_FIXED(m, ti)
                 "mov %c[top](%[ti]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %[zero], %[lo]\n\t"
                 "mov %[lo], %c[top](%[ti])\n\t"
                 "adcx %[zero], %[ca]\n\t"
                 "adox %[zero], %[ca]\n\t"
                 "mov %[ca], %c[top]+8(%[ti])\n\t"
                 "lea 8(%[bi]), %[bi]\n\t"
                 "lea 8(%[ti]), %[ti]\n\t"
                 "cmp %[bend], %[bi]\n\t"
                 "jne 1b\n\t"
                 : [bi] "+r"(bi), [ti] "+r"(ti), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1),
                   [ca] "=&r"(ca), [zero] "=&r"(zero)
                 : [a] "r"(a), [m] "r"(m), [minv] "r"(minv), [bend] "m"(bend), [half] "i"(N / 2),
                   [top] "i"(8 * N)
                 : "rdx", "cc", "memory");
    final_subtract(r, t + N, m, N);
}

template <size_t N>
__attribute__((noinline)) void redc_adx_fixed(uint64_t *r, uint64_t *t, const uint64_t *m,
                                              uint64_t minv)
{
    static_assert(N % 2 == 0 && N >= 2);
    uint64_t *ti = t, *const tend = t + N;
    uint64_t lo, h0, h1, top, zero;
    asm volatile("xor %k[zero], %k[zero]\n\t"
                 "xor %k[top], %k[top]\n"
                 "1:\n\t"
                 "mov (%[ti]), %%rdx\n\t"
                 "imul %[minv], %%rdx\n\t" //
                 KRYV_ROW_FIXED(m, ti)
                 "mov %c[at](%[ti]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %[top], %[lo]\n\t"
                 "mov %[lo], %c[at](%[ti])\n\t"
                 "mov $0, %[top]\n\t"
                 "adcx %[zero], %[top]\n\t"
                 "adox %[zero], %[top]\n\t"
                 "lea 8(%[ti]), %[ti]\n\t"
                 "cmp %[tend], %[ti]\n\t"
                 "jne 1b\n\t"
                 : [ti] "+r"(ti), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [top] "=&r"(top),
                   [zero] "=&r"(zero)
                 : [m] "r"(m), [minv] "r"(minv), [tend] "m"(tend), [half] "i"(N / 2), [at] "i"(8 * N)
                 : "rdx", "cc", "memory");
    t[2 * N] = top;
    final_subtract(r, t + N, m, N);
}

// The reduction of the 2n limbs of t: row i adds m q at t[i], and the carry out of its top
// limb t[i + n] goes in with the next row's top limb.
__attribute__((noinline)) void redc_adx(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n,
                                        uint64_t minv)
{
    uint64_t *ti = t, *const tend = t + n;
    uint64_t x, tt, lo, h0, h1, top;
    asm volatile("xor %k[top], %k[top]\n"
                 "1:\n\t"
                 "mov (%[ti]), %%rdx\n\t"
                 "imul %[minv], %%rdx\n\t"
                 "mov %[m], %[x]\n\t"
                 "mov %[ti], %[tt]\n\t" //
                 KRYV_ROW("mov %[n], %%rcx")
                 "mov (%[tt]), %[lo]\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 "adox %[top], %[lo]\n\t"
                 "mov %[lo], (%[tt])\n\t"
                 "mov $0, %[top]\n\t"
                 "adcx %%rcx, %[top]\n\t"
                 "adox %%rcx, %[top]\n\t"
                 "lea 8(%[ti]), %[ti]\n\t"
                 "cmp %[tend], %[ti]\n\t"
                 "jne 1b\n\t"
                 : [ti] "+r"(ti), [x] "=&r"(x), [tt] "=&r"(tt), [lo] "=&r"(lo), [h0] "=&r"(h0),
                   [h1] "=&r"(h1), [top] "=&r"(top)
                 : [m] "r"(m), [n] "m"(n), [minv] "m"(minv), [tend] "m"(tend)
                 : "rdx", "rcx", "cc", "memory");
    t[2 * n] = top;
    final_subtract(r, t + n, m, n);
}

// The square: the cross products a[i] a[j], i < j, once each (row i from t[2i + 1]), then
// in one pass the whole doubled (ADCX of a limb with itself) and the squares added (ADOX),
// then the reduction.
void square_adx(const uint64_t *a, size_t n, uint64_t *t)
{
    std::memset(t, 0, (2 * n + 2) * sizeof(uint64_t));
    if (n > 1) {
        const uint64_t *ai = a;
        uint64_t *ti = t + 1;
        uint64_t len = n - 1, x, tt, lo, h0, h1;
        asm volatile("1:\n\t"
                     "mov (%[ai]), %%rdx\n\t"
                     "lea 8(%[ai]), %[x]\n\t"
                     "mov %[ti], %[tt]\n\t" //
                     KRYV_ROW("mov %[len], %%rcx")
                     // The limb above the row is still 0: no carry leaves it.
                     "mov $0, %[lo]\n\t"
                     "adcx %[h1], %[lo]\n\t"
                     "adox %%rcx, %[lo]\n\t"
                     "mov %[lo], (%[tt])\n\t"
                     "lea 8(%[ai]), %[ai]\n\t"
                     "lea 16(%[ti]), %[ti]\n\t"
                     "dec %[len]\n\t"
                     "jnz 1b\n\t"
                     : [ai] "+r"(ai), [ti] "+r"(ti), [len] "+r"(len), [x] "=&r"(x), [tt] "=&r"(tt),
                       [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1)
                     :
                     : "rdx", "rcx", "cc", "memory");
    }
    {
        const uint64_t *ai = a;
        uint64_t *tt = t;
        uint64_t lo, hi, w;
        asm volatile("mov %[n], %%rcx\n\t"
                     "xor %k[w], %k[w]\n"
                     "1:\n\t"
                     "jrcxz 2f\n\t"
                     "mov (%[ai]), %%rdx\n\t"
                     "mulx %%rdx, %[lo], %[hi]\n\t"
                     "mov (%[tt]), %[w]\n\t"
                     "adcx %[w], %[w]\n\t"
                     "adox %[lo], %[w]\n\t"
                     "mov %[w], (%[tt])\n\t"
                     "mov 8(%[tt]), %[w]\n\t"
                     "adcx %[w], %[w]\n\t"
                     "adox %[hi], %[w]\n\t"
                     "mov %[w], 8(%[tt])\n\t"
                     "lea 8(%[ai]), %[ai]\n\t"
                     "lea 16(%[tt]), %[tt]\n\t"
                     "lea -1(%%rcx), %%rcx\n\t"
                     "jmp 1b\n"
                     "2:\n\t"
                     : [ai] "+r"(ai), [tt] "+r"(tt), [lo] "=&r"(lo), [hi] "=&r"(hi), [w] "=&r"(w)
                     : [n] "m"(n)
                     : "rdx", "rcx", "cc", "memory");
    }
}

__attribute__((noinline)) void sqr_adx(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n,
                                       uint64_t minv, uint64_t *t)
{
    square_adx(a, n, t);
    redc_adx(r, t, m, n, minv);
}

// square_adx for a length known when compiling: every row of the cross products and the
// pass of the doubling written out (the high half of a product alternates between two
// registers, by the parity of its place in the row).
template <size_t N>
void square_adx_fixed(const uint64_t *a, uint64_t *t)
{
    std::memset(t, 0, (2 * N + 2) * sizeof(uint64_t));
    uint64_t lo, h0, h1, zero;
    asm volatile("xor %k[zero], %k[zero]\n\t"
                 ".set kryv_i, 0\n\t"
                 ".rept %c[n] - 1\n\t"
                 "mov kryv_i*8(%[a]), %%rdx\n\t"
                 "xor %k[h1], %k[h1]\n\t"
                 ".set kryv_j, kryv_i + 1\n\t"
                 ".rept %c[n] - 1 - kryv_i\n\t"
                 ".if (kryv_j - kryv_i) %% 2\n\t"
                 "mulx kryv_j*8(%[a]), %[lo], %[h0]\n\t"
                 "adcx (kryv_i + kryv_j)*8(%[t]), %[lo]\n\t"
                 "adox %[h1], %[lo]\n\t"
                 ".else\n\t"
                 "mulx kryv_j*8(%[a]), %[lo], %[h1]\n\t"
                 "adcx (kryv_i + kryv_j)*8(%[t]), %[lo]\n\t"
                 "adox %[h0], %[lo]\n\t"
                 ".endif\n\t"
                 "mov %[lo], (kryv_i + kryv_j)*8(%[t])\n\t"
                 ".set kryv_j, kryv_j + 1\n\t"
                 ".endr\n\t"
                 // The limb above the row is still 0: no carry leaves it.
                 "mov $0, %[lo]\n\t"
                 ".if (%c[n] - 1 - kryv_i) %% 2\n\t"
                 "adcx %[h0], %[lo]\n\t"
                 ".else\n\t"
                 "adcx %[h1], %[lo]\n\t"
                 ".endif\n\t"
                 "adox %[zero], %[lo]\n\t"
                 "mov %[lo], (kryv_i + %c[n])*8(%[t])\n\t"
                 ".set kryv_i, kryv_i + 1\n\t"
                 ".endr\n\t"
                 // Doubled, and the squares added.
                 "xor %k[zero], %k[zero]\n\t"
                 ".set kryv_i, 0\n\t"
                 ".rept %c[n]\n\t"
                 "mov kryv_i*8(%[a]), %%rdx\n\t"
                 "mulx %%rdx, %[h0], %[h1]\n\t"
                 "mov 16*kryv_i(%[t]), %[lo]\n\t"
                 "adcx %[lo], %[lo]\n\t"
                 "adox %[h0], %[lo]\n\t"
                 "mov %[lo], 16*kryv_i(%[t])\n\t"
                 "mov 16*kryv_i+8(%[t]), %[lo]\n\t"
                 "adcx %[lo], %[lo]\n\t"
                 "adox %[h1], %[lo]\n\t"
                 "mov %[lo], 16*kryv_i+8(%[t])\n\t"
                 ".set kryv_i, kryv_i + 1\n\t"
                 ".endr\n\t"
                 : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [zero] "=&r"(zero)
                 : [a] "r"(a), [t] "r"(t), [n] "i"(N)
                 : "rdx", "cc", "memory");
}

template <size_t N>
__attribute__((noinline)) void sqr_adx_fixed(uint64_t *r, const uint64_t *a, const uint64_t *m,
                                             uint64_t minv, uint64_t *t)
{
    if constexpr (N <= 32)
        square_adx_fixed<N>(a, t);
    else
        square_adx(a, N, t); // written out it would crowd the instruction cache
    redc_adx_fixed<N>(r, t, m, minv);
}

// Eight limbs (the primes of 1024-bit keys) with the whole accumulator in registers: ten
// of them hold t[0..9] and are renamed from round to round instead of moving, the
// operands are read straight into MULX. A function of its own in assembly, since no
// inline statement may claim this many registers. Arguments r, a, b, m, n (8), minv, t
// (unused) as mont_mul takes them; b, r and minv wait on the stack.
__attribute__((naked, noinline)) void mul8_adx(uint64_t *, const uint64_t *, const uint64_t *,
                                              const uint64_t *, size_t, uint64_t, uint64_t *)
{
    asm(
    "push %rbx\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "push %rbp\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "push %r12\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "push %r13\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "push %r14\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "push %r15\n\t" ".cfi_adjust_cfa_offset 8\n\t"
    "sub $24, %rsp\n\t" ".cfi_adjust_cfa_offset 24\n\t"
    "mov %rdi, 0(%rsp)\n\t"
    "mov %rdx, 8(%rsp)\n\t"
    "mov %r9, 16(%rsp)\n\t"
    "mov %rcx, %rdi\n\t"
    "xor %eax, %eax\n\t" "xor %ebx, %ebx\n\t" "xor %ebp, %ebp\n\t" "xor %r8d, %r8d\n\t"
    "xor %r9d, %r9d\n\t" "xor %r10d, %r10d\n\t" "xor %r11d, %r11d\n\t" "xor %r12d, %r12d\n\t"
    "xor %r13d, %r13d\n\t"
    // One round: t += a b[i], the carries out of t7 and t8 going into t8 and t9; then
    // t += m q with q = t0 minv, which clears t0, and that zero takes in the carries.
    // t1..t9 are the next round's t0..t8 (below 2m: t8 is 0 or 1).
    ".macro kryv_m8_round i, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9\n\t"
    "mov 8(%rsp), %r15\n\t"
    "mov 8*\\i(%r15), %rdx\n\t"
    "xor \\t9, \\t9\n\t"
    "mulx 0(%rsi), %r15, %rcx; adcx %r15, \\t0; adox %rcx, \\t1\n\t"
    "mulx 8(%rsi), %r15, %rcx; adcx %r15, \\t1; adox %rcx, \\t2\n\t"
    "mulx 16(%rsi), %r15, %rcx; adcx %r15, \\t2; adox %rcx, \\t3\n\t"
    "mulx 24(%rsi), %r15, %rcx; adcx %r15, \\t3; adox %rcx, \\t4\n\t"
    "mulx 32(%rsi), %r15, %rcx; adcx %r15, \\t4; adox %rcx, \\t5\n\t"
    "mulx 40(%rsi), %r15, %rcx; adcx %r15, \\t5; adox %rcx, \\t6\n\t"
    "mulx 48(%rsi), %r15, %rcx; adcx %r15, \\t6; adox %rcx, \\t7\n\t"
    "mulx 56(%rsi), %r15, %rcx; adcx %r15, \\t7; adox %rcx, \\t8\n\t"
    "adox \\t9, \\t9\n\t"
    "adc $0, \\t8\n\t"
    "adc $0, \\t9\n\t"
    "mov \\t0, %rdx\n\t"
    "imul 16(%rsp), %rdx\n\t"
    "xor %r15d, %r15d\n\t"
    "mulx 0(%rdi), %r15, %rcx; adcx %r15, \\t0; adox %rcx, \\t1\n\t"
    "mulx 8(%rdi), %r15, %rcx; adcx %r15, \\t1; adox %rcx, \\t2\n\t"
    "mulx 16(%rdi), %r15, %rcx; adcx %r15, \\t2; adox %rcx, \\t3\n\t"
    "mulx 24(%rdi), %r15, %rcx; adcx %r15, \\t3; adox %rcx, \\t4\n\t"
    "mulx 32(%rdi), %r15, %rcx; adcx %r15, \\t4; adox %rcx, \\t5\n\t"
    "mulx 40(%rdi), %r15, %rcx; adcx %r15, \\t5; adox %rcx, \\t6\n\t"
    "mulx 48(%rdi), %r15, %rcx; adcx %r15, \\t6; adox %rcx, \\t7\n\t"
    "mulx 56(%rdi), %r15, %rcx; adcx %r15, \\t7; adox %rcx, \\t8\n\t"
    "adox \\t0, \\t9\n\t"
    "adcx \\t0, \\t8\n\t"
    "adcx \\t0, \\t9\n\t"
    ".endm\n\t"
    "kryv_m8_round 0, %rax, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14\n\t"
    "kryv_m8_round 1, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rax\n\t"
    "kryv_m8_round 2, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rax, %rbx\n\t"
    "kryv_m8_round 3, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rax, %rbx, %rbp\n\t"
    "kryv_m8_round 4, %r9, %r10, %r11, %r12, %r13, %r14, %rax, %rbx, %rbp, %r8\n\t"
    "kryv_m8_round 5, %r10, %r11, %r12, %r13, %r14, %rax, %rbx, %rbp, %r8, %r9\n\t"
    "kryv_m8_round 6, %r11, %r12, %r13, %r14, %rax, %rbx, %rbp, %r8, %r9, %r10\n\t"
    "kryv_m8_round 7, %r12, %r13, %r14, %rax, %rbx, %rbp, %r8, %r9, %r10, %r11\n\t"
    // r = t - m where that does not borrow, else t: both are formed, CMOV picks.
    ".macro kryv_m8_final t0, t1, t2, t3, t4, t5, t6, t7, t8\n\t"
    "mov 0(%rsp), %r15\n\t"
    "mov \\t0, 0(%r15); mov \\t1, 8(%r15); mov \\t2, 16(%r15); mov \\t3, 24(%r15)\n\t"
    "mov \\t4, 32(%r15); mov \\t5, 40(%r15); mov \\t6, 48(%r15); mov \\t7, 56(%r15)\n\t"
    "sub 0(%rdi), \\t0; sbb 8(%rdi), \\t1; sbb 16(%rdi), \\t2; sbb 24(%rdi), \\t3\n\t"
    "sbb 32(%rdi), \\t4; sbb 40(%rdi), \\t5; sbb 48(%rdi), \\t6; sbb 56(%rdi), \\t7\n\t"
    "sbb $0, \\t8\n\t"
    "cmovc 0(%r15), \\t0; cmovc 8(%r15), \\t1; cmovc 16(%r15), \\t2; cmovc 24(%r15), \\t3\n\t"
    "cmovc 32(%r15), \\t4; cmovc 40(%r15), \\t5; cmovc 48(%r15), \\t6; cmovc 56(%r15), \\t7\n\t"
    "mov \\t0, 0(%r15); mov \\t1, 8(%r15); mov \\t2, 16(%r15); mov \\t3, 24(%r15)\n\t"
    "mov \\t4, 32(%r15); mov \\t5, 40(%r15); mov \\t6, 48(%r15); mov \\t7, 56(%r15)\n\t"
    ".endm\n\t"
    "kryv_m8_final %r13, %r14, %rax, %rbx, %rbp, %r8, %r9, %r10, %r11\n\t"
    ".purgem kryv_m8_round\n\t"
    ".purgem kryv_m8_final\n\t"
    "add $24, %rsp\n\t" ".cfi_adjust_cfa_offset -24\n\t"
    "pop %r15\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "pop %r14\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "pop %r13\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "pop %r12\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "pop %rbp\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "pop %rbx\n\t" ".cfi_adjust_cfa_offset -8\n\t"
    "ret\n\t");
}

#undef KRYV_ROW
#undef KRYV_ROW_FIXED

} // namespace

uint64_t mont_minv(uint64_t m0)
{
    // -m^-1 mod 2^64 by Newton's iteration (each step doubles the correct low bits).
    uint64_t inv = 1;
    for (int i = 0; i < 7; ++i)
        inv *= 2 - m0 * inv;
    return 0 - inv;
}

namespace {

int kernel_choice = 0; // 0 the best there is, 1 portable, 2 MULX/ADX

bool adx()
{
    return kernel_choice == 2 || (kernel_choice == 0 && cpu_has_adx());
}

} // namespace

void mont_kernels(int choice)
{
    kernel_choice = choice == 2 && !cpu_has_adx() ? 1 : choice;
}

namespace {

// The kernels under one signature, for the table below.
template <size_t N>
void mul_adx_at(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t,
                uint64_t minv, uint64_t *t)
{
    mul_adx_fixed<N>(r, a, b, m, minv, t);
}

template <size_t N>
void sqr_adx_at(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t, uint64_t minv, uint64_t *t)
{
    sqr_adx_fixed<N>(r, a, m, minv, t);
}

// Eight limbs square through the product: with the accumulator in registers it beats a
// square that goes through memory.
void sqr8_adx(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv, uint64_t *t)
{
    mul8_adx(r, a, a, m, n, minv, t);
}

} // namespace

// The sizes of 1024-, 2048- and 4096-bit keys' primes and moduli have kernels of their own.
MontKernels mont_kernels_for(size_t n)
{
    if (adx()) {
        switch (n) {
        case 8: return {mul8_adx, sqr8_adx};
        case 16: return {mul_adx_at<16>, sqr_adx_at<16>};
        case 32: return {mul_adx_at<32>, sqr_adx_at<32>};
        case 64: return {mul_adx_at<64>, sqr_adx_at<64>};
        default: return {mul_adx, sqr_adx};
        }
    }
    switch (n) {
    case 8: return {mul_portable<8>, sqr_portable<8>};
    case 16: return {mul_portable<16>, sqr_portable<16>};
    case 32: return {mul_portable<32>, sqr_portable<32>};
    case 64: return {mul_portable<64>, sqr_portable<64>};
    default: return {mul_portable<0>, sqr_portable<0>};
    }
}

void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n,
              uint64_t minv, uint64_t *t)
{
    mont_kernels_for(n).mul(r, a, b, m, n, minv, t);
}

void mont_sqr(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv,
              uint64_t *t)
{
    mont_kernels_for(n).sqr(r, a, m, n, minv, t);
}

void mont_redc(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n, uint64_t minv)
{
    if (adx()) {
        switch (n) {
        case 8: redc_adx_fixed<8>(r, t, m, minv); break;
        case 16: redc_adx_fixed<16>(r, t, m, minv); break;
        case 32: redc_adx_fixed<32>(r, t, m, minv); break;
        case 64: redc_adx_fixed<64>(r, t, m, minv); break;
        default: redc_adx(r, t, m, n, minv); break;
        }
        return;
    }
    switch (n) {
    case 8: redc_portable<8>(r, t, m, n, minv); break;
    case 16: redc_portable<16>(r, t, m, n, minv); break;
    case 32: redc_portable<32>(r, t, m, n, minv); break;
    case 64: redc_portable<64>(r, t, m, n, minv); break;
    default: redc_portable<0>(r, t, m, n, minv); break;
    }
}

} // namespace kryv::bn
