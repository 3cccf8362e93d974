// The routines beneath the bn_ functions: magnitudes as arrays of 32-bit words (least
// significant first, lengths without top zero words), Montgomery arithmetic for odd
// moduli on 64-bit limbs, and the helpers that place a result into a holder.
#ifndef BN_INTERNAL_H
#define BN_INTERNAL_H

#include "kryv_internal.h"

namespace kryv::bn {

inline uint32_t *words(bn_t *a)
{
    return a->word;
}

inline const uint32_t *words(const bn_t *a)
{
    return a->word;
}

// ---- Magnitudes ------------------------------------------------------------------------

size_t norm(const uint32_t *a, size_t n);
int cmp(const uint32_t *a, size_t la, const uint32_t *b, size_t lb);
// r gets max(la, lb) + 1 words of room; r may be a or b.
size_t add(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb);
// a >= b; r gets la words of room; r may be a or b.
size_t sub(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb);
// r gets la + lb words of room and is neither a nor b.
size_t mul(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb);
size_t sqr(uint32_t *r, const uint32_t *a, size_t la);
// Divides a by d (not 0) into q (la words, may be a); returns the remainder.
uint32_t div1(uint32_t *q, const uint32_t *a, size_t la, uint32_t d);
// a mod d for a one-word d.
uint32_t mod1(const uint32_t *a, size_t la, uint32_t d);
// Truncating division of magnitudes, lb >= 1, b[lb - 1] != 0. q (la - lb + 1 words of
// room) and r (lb words) may each be null. False when scratch memory runs out.
bool divmod(const uint32_t *a, size_t la, const uint32_t *b, size_t lb, uint32_t *q,
            size_t *lq, uint32_t *r, size_t *lr);
// r gets la + bits / 32 + 1 words of room; r may be a.
size_t shl(uint32_t *r, const uint32_t *a, size_t la, size_t bits);
// r may be a.
size_t shr(uint32_t *r, const uint32_t *a, size_t la, size_t bits);
size_t bit_length(const uint32_t *a, size_t la);
inline bool bit(const uint32_t *a, size_t la, size_t i)
{
    return i / 32 < la && ((a[i / 32] >> (i % 32)) & 1);
}

// ---- Montgomery arithmetic modulo an odd number ----------------------------------------

using Limbs = Buffer<uint64_t, 160>;

// The Montgomery kernels on n limbs modulo an odd m, with minv = -m^-1 mod 2^64 and t a
// scratch of 2n + 2 limbs. No branch and no memory address depends on the values, only on
// n, so that they can serve private keys. a, b < m; r < m and may be a or b.
uint64_t mont_minv(uint64_t m0);
void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n,
              uint64_t minv, uint64_t *t);
void mont_sqr(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv,
              uint64_t *t);
// r = t / R mod m for t of 2n limbs below m R (t, of 2n + 1 limbs of room, is destroyed).
// The kernels take MULX and ADX where cpu_has_adx() says so.
void mont_redc(uint64_t *r, uint64_t *t, const uint64_t *m, size_t n, uint64_t minv);
// The product and square kernels for n limbs as chosen at the call, for loops that run
// them many times (mont_mul and mont_sqr choose at every call).
struct MontKernels {
    void (*mul)(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, size_t n,
                uint64_t minv, uint64_t *t);
    void (*sqr)(uint64_t *r, const uint64_t *a, const uint64_t *m, size_t n, uint64_t minv,
                uint64_t *t);
};
MontKernels mont_kernels_for(size_t n);
// For the tests: 0 the best kernels there are, 1 the portable ones, 2 MULX/ADX (where there).
void mont_kernels(int choice);

class Mont {
public:
    // m odd, lm >= 1 words. ok() is false when memory ran out.
    Mont(const uint32_t *m, size_t lm);
    bool ok() const { return ok_; }
    size_t limbs() const { return n_; }
    // a < m (la words) into the Montgomery form, n limbs.
    void to(uint64_t *out, const uint32_t *a, size_t la);
    // Back to words (2n words of room); returns the length.
    size_t from(uint32_t *out, const uint64_t *a);
    // r = a * b / R mod m; r may be a or b.
    void mul(uint64_t *r, const uint64_t *a, const uint64_t *b);
    // r = a * a / R mod m; r may be a. Each cross product is formed once.
    void sqr(uint64_t *r, const uint64_t *a);
    const uint64_t *modulus() { return m_.get(); }
    const uint64_t *r2() { return r2_.get(); }
    uint64_t minv() const { return minv_; }
    // r = base^e in Montgomery form; base already in it; e has le words, e != 0.
    bool pow(uint64_t *r, const uint64_t *base, const uint32_t *e, size_t le);
    const uint64_t *one() { return one_.get(); }     // R mod m
    const uint64_t *minus_one() { return mone_.get(); } // m - R mod m, that is -1

private:
    size_t n_;
    uint64_t minv_ = 0;
    Limbs m_, r2_, one_, mone_, t_;
    bool ok_ = false;
};

// ---- Results ----------------------------------------------------------------------------

bn_t *alloc(size_t capacity);
// Puts the value (sign, len words of w) into the holder's number when its capacity
// holds len words, else into a new number of `capacity` words that replaces it. Null
// and -7 when that allocation fails (the holder is then unchanged).
bn_t *emit(bn_t **holder, size_t capacity, uint32_t sign, const uint32_t *w, size_t len);

// A number owned by the code that made it, released (wiped) when it goes.
struct Owned {
    bn_t *p = nullptr;
    Owned() = default;
    explicit Owned(bn_t *q) : p(q) {}
    ~Owned() { bn_free(p); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    bn_t **holder() { return &p; }
    bn_t *get() const { return p; }
    bn_t *release()
    {
        bn_t *q = p;
        p = nullptr;
        return q;
    }
};

// A number from a value held in a machine word (for small constants).
bn_t *from_u64(bn_t **holder, uint64_t v);
inline bool is_zero(const bn_t *a)
{
    return a->length == 0;
}
inline bool is_one(const bn_t *a)
{
    return a->length == 1 && a->sign == 0 && a->word[0] == 1;
}
inline bool is_odd(const bn_t *a)
{
    return a->length && (a->word[0] & 1);
}

// Random number below the magnitude b (lb >= 1 words) drawn as bn_random draws it.
size_t random_below(uint32_t *out, const uint32_t *b, size_t lb, Kryv_randomSource_t source);

// Prime tests on a positive odd magnitude n > 3 (the callers rule out the rest):
// Fermat with `base`, Miller-Rabin with `rounds` rounds. -1 when memory runs out.
int fermat(const uint32_t *n, size_t ln, uint32_t base);
int miller_rabin(const uint32_t *n, size_t ln, long rounds, Kryv_randomSource_t source);

} // namespace kryv::bn

#endif
