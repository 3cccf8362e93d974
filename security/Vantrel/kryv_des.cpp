// DES and triple DES (EDE with two or three keys). Each round key is kept as two words
// of four 6-bit groups, so one round is eight lookups in tables that merge each S-box
// with the P permutation; the halves are held rotated left by one bit, which lines the
// expansion E up with those groups. The tables are computed at compile time.
#include "kryv_modes.h"

using namespace kryv;

namespace {

// S-boxes of FIPS 46-3, four rows of sixteen each.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// P permutation: output bit i (1 = most significant) is input bit kP[i - 1].
constexpr uint8_t kP[32] = {16, 7,  20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8,  24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D before each round, counted from the start.
constexpr uint8_t kRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

struct SpTables {
    uint32_t sp[8][64] = {};
};

constexpr SpTables make_sp()
{
    SpTables t;
    for (int box = 0; box < 8; ++box)
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
            const uint32_t s = uint32_t(kSbox[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i)
                if (s & (0x80000000u >> (kP[i] - 1)))
                    p |= 0x80000000u >> i;
            t.sp[box][x] = (p << 1) | (p >> 31); // the halves are kept rotated left by one
        }
    return t;
}

constexpr SpTables SP = make_sp();

// The 32 round-key words of one 8-byte key.
void key_schedule(const unsigned char *key, uint32_t *out)
{
    auto key_bit = [&](int n) { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; };
    uint8_t cd[56];
    for (int i = 0; i < 56; ++i)
        cd[i] = uint8_t(key_bit(kPc1[i]));
    for (int r = 0; r < 16; ++r) {
        uint8_t rot[56];
        for (int i = 0; i < 28; ++i) {
            rot[i] = cd[(i + kRotations[r]) % 28];
            rot[28 + i] = cd[28 + (i + kRotations[r]) % 28];
        }
        uint32_t group[8] = {};
        for (int i = 0; i < 48; ++i)
            group[i / 6] = (group[i / 6] << 1) | rot[kPc2[i] - 1];
        out[2 * r] = (group[0] << 24) | (group[2] << 16) | (group[4] << 8) | group[6];
        out[2 * r + 1] = (group[1] << 24) | (group[3] << 16) | (group[5] << 8) | group[7];
        wipe(rot, sizeof rot);
    }
    wipe(cd, sizeof cd);
}

inline uint32_t f(uint32_t r, const uint32_t *k)
{
    uint32_t w = rotr(r, 4) ^ k[0];
    uint32_t v = SP.sp[6][w & 0x3f] | SP.sp[4][(w >> 8) & 0x3f] | SP.sp[2][(w >> 16) & 0x3f] |
                 SP.sp[0][(w >> 24) & 0x3f];
    w = r ^ k[1];
    return v | SP.sp[7][w & 0x3f] | SP.sp[5][(w >> 8) & 0x3f] | SP.sp[3][(w >> 16) & 0x3f] |
           SP.sp[1][(w >> 24) & 0x3f];
}

// Sixteen rounds on the rotated halves; l and r end as L16 and R16.
inline void rounds(uint32_t &l, uint32_t &r, const uint32_t *k, bool decrypt)
{
    if (!decrypt) {
        for (int i = 0; i < 32; i += 4) {
            l ^= f(r, k + i);
            r ^= f(l, k + i + 2);
        }
    } else {
        for (int i = 28; i >= 0; i -= 4) {
            l ^= f(r, k + i + 2);
            r ^= f(l, k + i);
        }
    }
}

// Exchanges the bits of `a` selected by `mask` with those of `b` shifted right by `n`.
inline void swap_bits(uint32_t &a, uint32_t &b, int n, uint32_t mask)
{
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// The initial permutation as a sequence of bit-group exchanges, leaving both halves
// rotated left by one bit; final_permutation undoes it.
inline void initial_permutation(uint32_t &l, uint32_t &r)
{
    swap_bits(l, r, 4, 0x0f0f0f0f);
    swap_bits(l, r, 16, 0x0000ffff);
    swap_bits(r, l, 2, 0x33333333);
    swap_bits(r, l, 8, 0x00ff00ff);
    r = rotl(r, 1);
    const uint32_t t = (l ^ r) & 0xaaaaaaaa;
    l ^= t;
    r ^= t;
    l = rotl(l, 1);
}

inline void final_permutation(uint32_t &l, uint32_t &r)
{
    l = rotr(l, 1);
    const uint32_t t = (l ^ r) & 0xaaaaaaaa;
    l ^= t;
    r ^= t;
    r = rotr(r, 1);
    swap_bits(r, l, 8, 0x00ff00ff);
    swap_bits(r, l, 2, 0x33333333);
    swap_bits(l, r, 16, 0x0000ffff);
    swap_bits(l, r, 4, 0x0f0f0f0f);
}

struct Des {
    const uint32_t *k1, *k2, *k3;
    int n;

    // One block in place as two big-endian words.
    void block(uint32_t &hi, uint32_t &lo, bool decrypt) const
    {
        uint32_t l = hi, r = lo;
        initial_permutation(l, r);
        if (n == 1) {
            rounds(l, r, k1, decrypt);
        } else if (!decrypt) {
            rounds(l, r, k1, false);
            rounds(r, l, k2, true); // the output swap of one DES and the next's IP cancel
            rounds(l, r, k3, false);
        } else {
            rounds(l, r, k3, true);
            rounds(r, l, k2, false);
            rounds(l, r, k1, true);
        }
        final_permutation(r, l); // the preoutput is R16 L16
        hi = r;
        lo = l;
    }
};

} // namespace

extern "C" {

ZT_EXPORT uint32_t *Kryv_desKey(const unsigned char *keys, int n, uint32_t *schedule)
{
    if (n < 1 || n > 3 || !keys) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    if (!schedule) {
        schedule = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * (1 + 32 * n)));
        if (!schedule) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    schedule[0] = uint32_t(n);
    for (int i = 0; i < n; ++i)
        key_schedule(keys + 8 * i, schedule + 1 + 32 * i);
    return schedule;
}

ZT_EXPORT void Kryv_des(int decrypt, const uint32_t *schedule, unsigned char *iv,
                        const unsigned char *in, unsigned char *out, unsigned int length)
{
    if (!schedule || schedule[0] < 1 || schedule[0] > 3 || length % 8 || (length && !in)) {
        fail(KRYV_ERR_INVALID);
        return;
    }
    Des des;
    des.n = int(schedule[0]);
    des.k1 = schedule + 1;
    des.k2 = des.n > 1 ? schedule + 33 : des.k1;
    des.k3 = des.n == 3 ? schedule + 65 : des.k1;
    const bool dec = decrypt != 0;
    run_blocks(dec, 8, iv, in, out, length, [&](const unsigned char *i, unsigned char *o) {
        uint32_t hi = load_be32(i), lo = load_be32(i + 4);
        des.block(hi, lo, dec);
        store_be32(o, hi);
        store_be32(o + 4, lo);
    });
}

} // extern "C"
