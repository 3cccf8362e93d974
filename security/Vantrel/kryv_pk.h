// Helpers of the RSA and Diffie-Hellman code: the fixed-width big-endian fields and the
// length-prefixed numbers of key and parameter strings, and the default prime test.
#ifndef KRYV_PK_H
#define KRYV_PK_H

#include "bn_internal.h"

namespace kryv::pk {

// The number in `width` big-endian bytes; false (with -7) when memory runs out.
inline bool read_field(bn::Owned &out, const unsigned char *p, size_t width)
{
    return bn_fromData(1, p, int(width), out.holder()) != nullptr;
}

// Writes x left-padded to `width` bytes; false when it does not fit.
inline bool write_field(const bn_t *x, unsigned char *p, size_t width)
{
    if ((size_t(bn_bitLength(x)) + 7) / 8 > width)
        return false;
    bn_toData(x, p, int(width), 1);
    return true;
}

// A length-prefixed number: one length byte, then that many big-endian bytes.
inline bool read_prefixed(bn::Owned &out, const unsigned char *p)
{
    return read_field(out, p + 1, p[0]);
}

inline size_t bytes_of(size_t bits)
{
    return (bits + 7) / 8;
}

// The 16-bit size in bits after the type or kind byte.
inline size_t size_bits(const unsigned char *p)
{
    return (size_t(p[1]) << 8) | p[2];
}

// The default prime test: Miller-Rabin with certainty 12 above 511 bits, 80 below, as a
// bn_findPrime selector.
inline int default_test(size_t bits)
{
    return bits > 511 ? -12 : -80;
}

} // namespace kryv::pk

// The constant-time private operation (kryv_rsa_ct.cpp).
namespace kryv::rsa {
// A schedule of a type-16 key; with an exponent (length-prefixed) it blinds, without it
// it does not. Null with Kryv_errno set.
Kryv_rsaSchedule_t *make_schedule(const unsigned char *key, const unsigned char *exponent);
void free_schedule(Kryv_rsaSchedule_t *schedule);
bool private_op(Kryv_rsaSchedule_t &schedule, unsigned char *block);
// Type 17: the fixed window over d on n, unblinded (the key has no exponent).
bool private_op_nd(const unsigned char *key, unsigned char *block);
// The arena of every secret of a schedule (for the constant-time test).
std::pair<void *, size_t> secrets(Kryv_rsaSchedule_t *schedule);
} // namespace kryv::rsa

#endif
