// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) over contexts that keep whole 64-byte blocks
// only: a call hashes the whole blocks of its data and, when given a digest buffer, pads
// its own tail. One driver serves both; SHA-1 uses the processor's SHA instructions when
// it has them.
#include <immintrin.h>

#include "kryv_internal.h"

using namespace kryv;

namespace {

// ---- MD5 compression -------------------------------------------------------------------

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise select without a branch: where z has a set bit the result takes x, elsewhere y. With x
// = 1, y = 0 and z = 1 it gives 0 ^ (1 & 1) = 1. MD5_F works the same way with x as the selector.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements and reads the array X of the enclosing function, so it must not be the
// unbraced body of an if. Callers rotate the order of the names a to d instead of moving the
// values, and after four steps each name is back in its place.
#define MD5_STEP(f, a, b, c, d, k, t, s)                                                  \
    (a) += f((b), (c), (d)) + X[k] + (t);                                                 \
    (a) = rotl((a), (s)) + (b)

// Updates the four state words in place; with zero blocks they are stored back unchanged.
void md5_blocks(uint32_t *st, const unsigned char *p, size_t blocks)
{
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (; blocks; --blocks, p += 64) {
        uint32_t X[16];
        // Copying also lets p have any alignment.
        std::memcpy(X, p, 64); // the message words are little-endian, as this processor
        const uint32_t aa = a, bb = b, cc = c, dd = d;
        MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22);
        // The second round takes message word (5i + 1) mod 16 at its step i: 1, 6, 11, 0, 5 and so
        // on.
        MD5_STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20);
        // The third round takes word (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
        MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);
        // The fourth round takes word 7i mod 16: 0, 7, 14, 5, 12 and so on.
        MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21);
        // Adding the state from before the block keeps the 64 steps, which could be run backwards
        // on their own, from being undone. The sums are also the input of the next block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    st[0] = a;
    st[1] = b;
    st[2] = c;
    st[3] = d;
}

// ---- SHA-1 compression -----------------------------------------------------------------

// The schedule is kept as a rolling window of 16 words; W(t) for t >= 16 is formed in
// place, which gives the same words as the 80-word schedule of the standard.
#define SHA_W(t) (W[(t) & 15] = rotl(W[((t) - 3) & 15] ^ W[((t) - 8) & 15] ^ W[((t) - 14) & 15] ^ W[(t) & 15], 1))
// Only two of the five words change in a round: e receives the new value and b is rotated. The
// next round is called with the names shifted by one place, which stands in for moving the words.
#define SHA_R(a, b, c, d, e, f, k, w)                                                    \
    e += rotl(a, 5) + f(b, c, d) + (k) + (w);                                            \
    b = rotl(b, 30)
#define SHA_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority of the three bits: b = 1, c = 0, d = 1 gives 0 | (1 & 1) = 1.
#define SHA_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Rounds 0 to 15 read the loaded message words as they are.
#define SHA_R0(a, b, c, d, e, t) SHA_R(a, b, c, d, e, SHA_F1, 0x5a827999, W[t])
// Same function and constant as SHA_R0, but the word is computed first. SHA_W stores into W, so it
// has to be expanded exactly once per round and in rising order of t. For t = 16 it combines
// W[13], W[8], W[2] and W[0] and overwrites W[0], which no later round needs.
#define SHA_R1(a, b, c, d, e, t) SHA_R(a, b, c, d, e, SHA_F1, 0x5a827999, SHA_W(t))
#define SHA_R2(a, b, c, d, e, t) SHA_R(a, b, c, d, e, SHA_F2, 0x6ed9eba1, SHA_W(t))
#define SHA_R3(a, b, c, d, e, t) SHA_R(a, b, c, d, e, SHA_F3, 0x8f1bbcdc, SHA_W(t))
#define SHA_R4(a, b, c, d, e, t) SHA_R(a, b, c, d, e, SHA_F2, 0xca62c1d6, SHA_W(t))
// After five rounds the names a to e are back in their first order, so these groups can follow
// each other without any renaming.
#define SHA_FIVE(R, t)                                                                   \
    R(a, b, c, d, e, (t));                                                               \
    R(e, a, b, c, d, (t) + 1);                                                           \
    R(d, e, a, b, c, (t) + 2);                                                           \
    R(c, d, e, a, b, (t) + 3);                                                           \
    R(b, c, d, e, a, (t) + 4)

void sha_blocks_portable(uint32_t *st, const unsigned char *p, size_t blocks)
{
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    for (; blocks; --blocks, p += 64) {
        uint32_t W[16];
        for (int i = 0; i < 16; ++i)
            W[i] = load_be32(p + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
        SHA_FIVE(SHA_R0, 0);
        SHA_FIVE(SHA_R0, 5);
        SHA_FIVE(SHA_R0, 10);
        // The change from loaded to computed words falls after round 15, inside a group of five,
        // so rounds 15 to 19 are written out with the names shifted by hand.
        SHA_R0(a, b, c, d, e, 15);
        SHA_R1(e, a, b, c, d, 16);
        SHA_R1(d, e, a, b, c, 17);
        SHA_R1(c, d, e, a, b, 18);
        SHA_R1(b, c, d, e, a, 19);
        SHA_FIVE(SHA_R2, 20);
        SHA_FIVE(SHA_R2, 25);
        SHA_FIVE(SHA_R2, 30);
        SHA_FIVE(SHA_R2, 35);
        SHA_FIVE(SHA_R3, 40);
        SHA_FIVE(SHA_R3, 45);
        SHA_FIVE(SHA_R3, 50);
        SHA_FIVE(SHA_R3, 55);
        SHA_FIVE(SHA_R4, 60);
        SHA_FIVE(SHA_R4, 65);
        SHA_FIVE(SHA_R4, 70);
        SHA_FIVE(SHA_R4, 75);
        a += aa;
        b += bb;
        c += cc;
        d += dd;
        e += ee;
    }
    st[0] = a;
    st[1] = b;
    st[2] = c;
    st[3] = d;
    st[4] = e;
}

// The processor's SHA-1 instructions work on four rounds at a time. Lane 3 of abcd holds
// A and lane 0 D; E sits in lane 3 of its register. Group g of four rounds takes the
// schedule words 4g to 4g+3, formed from the four groups before it.
#define SHANI_GROUP(g, f)                                                                \
    if ((g) >= 4)                                                                        \
        m[(g) & 3] = _mm_sha1msg2_epu32(                                                 \
            _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]),              \
                          m[((g) + 2) & 3]),                                             \
            m[((g) + 3) & 3]);                                                           \
    e1 = (g) == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(prev, m[(g) & 3]);     \
    prev = abcd;                                                                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e1, f)

// The target attribute allows these instructions in this function alone, so the rest of the file
// needs no special compiler flags. It may run only on a processor that has them, which sha_blocks
// checks before the call. The resulting state is the same as that of the portable version.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_blocks_shani(uint32_t *st,
                                                                   const unsigned char *p,
                                                                   size_t blocks)
{
    // Reverses all 16 bytes, which does two things at once: each big-endian word becomes a native
    // one, and the first word of the four moves to lane 3, where the instructions expect it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The shuffle 0x1b reverses the four lanes, so st[0] moves from lane 0 to lane 3. The same
    // shuffle restores the order at the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(st)), 0x1b);
    __m128i e0 = _mm_set_epi32(int(st[4]), 0, 0, 0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abcd_save = abcd, e_save = e0;
        __m128i m[4], e1, prev = abcd;
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), reverse);
        // The second argument picks the round function and constant: 0 for rounds 0 to 19, 1 to
        // 39, 2 to 59 and 3 to 79, five groups each. It is an immediate operand of the
        // instruction, so it must be a compile-time constant.
        SHANI_GROUP(0, 0);
        SHANI_GROUP(1, 0);
        SHANI_GROUP(2, 0);
        SHANI_GROUP(3, 0);
        // From group 4 on, new schedule words replace the oldest ones: here words 16 to 19 take
        // the place of 0 to 3 in m[0].
        SHANI_GROUP(4, 0);
        SHANI_GROUP(5, 1);
        SHANI_GROUP(6, 1);
        SHANI_GROUP(7, 1);
        SHANI_GROUP(8, 1);
        SHANI_GROUP(9, 1);
        SHANI_GROUP(10, 2);
        SHANI_GROUP(11, 2);
        SHANI_GROUP(12, 2);
        SHANI_GROUP(13, 2);
        SHANI_GROUP(14, 2);
        SHANI_GROUP(15, 3);
        SHANI_GROUP(16, 3);
        SHANI_GROUP(17, 3);
        SHANI_GROUP(18, 3);
        SHANI_GROUP(19, 3);
        // The final E is the A from before the last four rounds, rotated left by 30. This
        // instruction does that rotation and adds the saved E in one step, so E needs no separate
        // addition as abcd does.
        e0 = _mm_sha1nexte_epu32(prev, e_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(st), _mm_shuffle_epi32(abcd, 0x1b));
    st[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

void sha_blocks(uint32_t *st, const unsigned char *p, size_t blocks)
{
    // Asked on every call, so a change made through kryv_portable_only takes effect with the next
    // one.
    if (cpu_has_shani())
        sha_blocks_shani(st, p, blocks);
    else
        sha_blocks_portable(st, p, blocks);
}

// ---- The driver shared by both hashes ----------------------------------------------------

template <class Ctx, size_t Words, bool BigEndian> struct Hash {
    using Blocks = void (*)(uint32_t *, const unsigned char *, size_t);

    // With no digest, the length % 64 bytes after the last whole block are neither hashed nor
    // kept. A message split over several calls must therefore be cut at multiples of 64 until the
    // call that asks for the digest.
    static void run(Ctx *ctx, const void *data, unsigned int length, unsigned char *digest,
                    const uint32_t (&initial)[Words], Blocks compress)
    {
        Ctx fresh;
        // A null context makes the call a complete hash of its own, on a context that lives on the
        // stack.
        if (!ctx) {
            init(&fresh, initial);
            ctx = &fresh;
        }
        const auto *p = static_cast<const unsigned char *>(data);
        const unsigned int whole = length / 64;
        ctx->blocks += whole;
        // This test and the one on rest below mean that data is not touched when length is 0, so
        // it may then be null.
        if (whole)
            compress(ctx->state, p, whole);
        if (!digest)
            return;

        const unsigned int rest = length % 64;
        unsigned char pad[128] = {};
        if (rest)
            std::memcpy(pad, p + size_t(whole) * 64, rest);
        pad[rest] = 0x80;
        // The 0x80 byte and the 8-byte length need 9 bytes after the tail. A tail of 55 just fills
        // one block, while 56 needs a second.
        const size_t padded = rest < 56 ? 64 : 128;
        // The count covers the blocks of earlier calls too. A message of 70 bytes has one whole
        // block and a rest of 6, giving 512 + 48 = 560 bits. The casts come before the
        // multiplications so that they are done in 64 bits.
        const uint64_t bits = uint64_t(ctx->blocks) * 512 + uint64_t(rest) * 8;
        for (int i = 0; i < 8; ++i) {
            // The 560 bits of that example are 0x0230: SHA-1 ends the block with 02 30, while MD5
            // starts the length field with 30 02.
            const int shift = BigEndian ? 56 - 8 * i : 8 * i;
            pad[padded - 8 + i] = uint8_t(bits >> shift);
        }
        // This mixes the padding into the context itself, so it must be initialised again before
        // it takes another message.
        compress(ctx->state, pad, padded / 64);
        // Writes 16 bytes for MD5 and 20 for SHA-1, which the caller's buffer must hold.
        for (size_t i = 0; i < Words; ++i) {
            if (BigEndian)
                store_be32(digest + 4 * i, ctx->state[i]);
            else
                store_le32(digest + 4 * i, ctx->state[i]);
        }
        // The padding block holds a copy of the end of the message.
        wipe(pad, sizeof pad);
    }

    static void init(Ctx *ctx, const uint32_t (&initial)[Words])
    {
        // The parameter is a reference to an array, not a pointer, so sizeof gives the size of all
        // its words.
        std::memcpy(ctx->state, initial, sizeof initial);
        ctx->blocks = 0;
    }

    // Resets the caller's context or allocates one, which then belongs to the caller. Null comes
    // back only when that allocation fails.
    static Ctx *make(Ctx *ctx, const uint32_t (&initial)[Words])
    {
        if (!ctx) {
            ctx = static_cast<Ctx *>(std::malloc(sizeof(Ctx)));
            if (!ctx) {
                fail(KRYV_ERR_NO_MEMORY);
                return nullptr;
            }
        }
        init(ctx, initial);
        return ctx;
    }
};

using Md5 = Hash<Kryv_md5_ctx_t, 4, false>;
using Sha = Hash<Kryv_sha_ctx_t, 5, true>;

// The number of words is part of the type that Hash expects, so handing one hash the initial state
// of the other does not compile.
const uint32_t md5_initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
const uint32_t sha_initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

} // namespace

extern "C" {

ZT_EXPORT Kryv_md5_ctx_t *Kryv_md5Init(Kryv_md5_ctx_t *ctx)
{
    return Md5::make(ctx, md5_initial);
}

ZT_EXPORT void Kryv_md5(Kryv_md5_ctx_t *ctx, const void *data, unsigned int length,
                        unsigned char *digest)
{
    Md5::run(ctx, data, length, digest, md5_initial, md5_blocks);
}

// Runs the bare compression: the size is given in blocks, not bytes, nothing is padded and ctx
// must not be null. ctx->blocks is left alone, so a digest taken later through Kryv_md5 does not
// count these blocks in its length.
ZT_EXPORT Kryv_md5_ctx_t *md5Internal(Kryv_md5_ctx_t *ctx, const void *data,
                                      unsigned int blocks)
{
    md5_blocks(ctx->state, static_cast<const unsigned char *>(data), blocks);
    return ctx;
}

ZT_EXPORT Kryv_sha_ctx_t *Kryv_shaInit(Kryv_sha_ctx_t *ctx)
{
    return Sha::make(ctx, sha_initial);
}

ZT_EXPORT void Kryv_sha(Kryv_sha_ctx_t *ctx, const void *data, unsigned int length,
                        unsigned char *digest)
{
    Sha::run(ctx, data, length, digest, sha_initial, sha_blocks);
}

// The same contract as md5Internal, with the choice between processor and portable code made in
// sha_blocks.
ZT_EXPORT Kryv_sha_ctx_t *shaInternal(Kryv_sha_ctx_t *ctx, const void *data,
                                      unsigned int blocks)
{
    sha_blocks(ctx->state, static_cast<const unsigned char *>(data), blocks);
    return ctx;
}

} // extern "C"
