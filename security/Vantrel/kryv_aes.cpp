// Rijndael with 16-, 24- and 32-byte keys and blocks (AES is the 16-byte block case):
// the key expansion, the table-driven rounds of the equivalent inverse cipher, and for
// AES on processors that have them the AES instructions, which read the same schedule.
// The tables are computed at compile time from the field arithmetic of GF(2^8).
#include <immintrin.h>

#include "kryv_modes.h"

using namespace kryv;

namespace {

// Multiplies by x in GF(2^8). The shift runs in int, so bit 8 is cut off by the cast, and 0x1b
// folds it back in: 0xae becomes 0x15c, is cut to 0x5c and gives 0x47.
constexpr uint8_t xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: a is doubled for each bit of b and XORed in where the bit is set.
// gmul(0x57, 3) is 0x57 ^ 0xae = 0xf9. A zero b skips the loop and gives 0.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1)
            r ^= a;
    return r;
}

// Row 0 of a column sits in the top byte. The tables, load_be32 and the round functions all rely
// on this packing.
constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// Rotates right by n bytes, n from 0 to 3. Zero needs its own case because the left shift would
// then be by 32, which is undefined for a 32-bit value.
constexpr uint32_t ror8(uint32_t v, int n)
{
    return n == 0 ? v : (v >> (8 * n)) | (v << (32 - 8 * n));
}

// te and td merge a byte substitution with its column multiplication, so one full round costs four
// lookups and a key XOR per column. The plain sbox and inv serve the last round, which has no
// column mixing, and the key expansion.
struct Tables {
    uint8_t sbox[256] = {};
    uint8_t inv[256] = {};
    uint32_t te[4][256] = {};
    uint32_t td[4][256] = {};
};

constexpr Tables make_tables()
{
    Tables t;
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse is x^254; then the affine transformation.
        uint8_t b = 1;
        // Each nonzero x satisfies x^255 = 1, so multiplying 1 by x 254 times leaves its inverse.
        for (int i = 0; i < 254; ++i)
            b = gmul(b, uint8_t(x));
        if (x == 0)
            b = 0;
        uint8_t s = b;
        // XORs b with itself rotated left by 1 to 4 bits; the cast drops what the shift pushes
        // above bit 7. For x = 1, b is 1, the sum is 0x1f, and with 0x63 the entry becomes 0x7c.
        for (int r = 1; r <= 4; ++r)
            s ^= uint8_t((b << r) | (b >> (8 - r)));
        s ^= 0x63;
        t.sbox[x] = s;
        t.inv[s] = uint8_t(x);
    }
    // A separate pass, since inv is filled in the order of the S-box outputs and is complete only
    // once the first loop has ended.
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x], i = t.inv[x];
        // The column that a row 0 byte contributes, rows 0 to 3 from the top byte down. For x = 0,
        // s is 0x63 and e is 0xc66363a5.
        const uint32_t e = word(gmul(s, 2), s, s, gmul(s, 3));
        const uint32_t d = word(gmul(i, 14), gmul(i, 9), gmul(i, 13), gmul(i, 11));
        // A byte from row k contributes the same four factors moved down k rows, which is a
        // rotation by k bytes.
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = ror8(e, k);
            t.td[k][x] = ror8(d, k);
        }
    }
    return t;
}

constexpr Tables T = make_tables();

static_assert(T.sbox[0x00] == 0x63 && T.sbox[0x53] == 0xed && T.inv[0x63] == 0x00);

uint32_t sub_word(uint32_t w)
{
    return word(T.sbox[w >> 24], T.sbox[(w >> 16) & 0xff], T.sbox[(w >> 8) & 0xff],
                T.sbox[w & 0xff]);
}

// InvMixColumns of one column: the decryption tables undo the S-box first.
uint32_t inv_mix(uint32_t w)
{
    // inv[sbox[b]] is b, so td[0][sbox[b]] leaves just b times 14, 9, 13 and 11. The substitution
    // cancels and the multiplication remains.
    return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xff]] ^
           T.td[2][T.sbox[(w >> 8) & 0xff]] ^ T.td[3][T.sbox[w & 0xff]];
}

// ---- Portable rounds ------------------------------------------------------------------

// ShiftRows offsets of rows 1-3 by the number of columns.
constexpr int shift(int nb, int row)
{
    // Eight columns shift rows 1 to 3 by 1, 3 and 4; four and six columns shift them by 1, 2 and
    // 3.
    return nb == 8 ? (row == 1 ? 1 : row + 1) : row;
}

// rk must hold Nb * (nr + 1) words. The whole block is read into s before out is written, so in
// and out may be the same block.
template <int Nb> void encrypt_block(const uint32_t *rk, int nr, const unsigned char *in,
                                     unsigned char *out)
{
    constexpr int c1 = shift(Nb, 1), c2 = shift(Nb, 2), c3 = shift(Nb, 3);
    uint32_t s[Nb], t[Nb];
    for (int j = 0; j < Nb; ++j)
        s[j] = load_be32(in + 4 * j) ^ rk[j];
    for (int r = 1; r < nr; ++r) {
        rk += Nb;
        // Each new column draws on four old ones, so the results go to t and s stays intact until
        // the round is done. With four columns, column 3 reads columns 3, 0, 1 and 2.
        for (int j = 0; j < Nb; ++j)
            t[j] = T.te[0][s[j] >> 24] ^ T.te[1][(s[(j + c1) % Nb] >> 16) & 0xff] ^
                   T.te[2][(s[(j + c2) % Nb] >> 8) & 0xff] ^ T.te[3][s[(j + c3) % Nb] & 0xff] ^
                   rk[j];
        std::memcpy(s, t, sizeof s);
    }
    rk += Nb;
    // The last round leaves out MixColumns, so it takes bytes from the plain S-box instead of te.
    for (int j = 0; j < Nb; ++j)
        store_be32(out + 4 * j,
                   word(T.sbox[s[j] >> 24], T.sbox[(s[(j + c1) % Nb] >> 16) & 0xff],
                        T.sbox[(s[(j + c2) % Nb] >> 8) & 0xff], T.sbox[s[(j + c3) % Nb] & 0xff]) ^
                       rk[j]);
}

// The decryption words are the encryption words in reverse word order, so column j of
// decryption round r takes word r * Nb + (Nb - 1 - j).
template <int Nb> void decrypt_block(const uint32_t *dk, int nr, const unsigned char *in,
                                     unsigned char *out)
{
    // Undoing a shift by c means reading column j - c. Adding Nb - c instead keeps the index from
    // going negative before the % Nb; for four columns the offsets are 3, 2 and 1.
    constexpr int c1 = Nb - shift(Nb, 1), c2 = Nb - shift(Nb, 2), c3 = Nb - shift(Nb, 3);
    uint32_t s[Nb], t[Nb];
    // Starts with the last encryption round key: with w = 44, column 0 takes dk[3], which is
    // ek[40].
    for (int j = 0; j < Nb; ++j)
        s[j] = load_be32(in + 4 * j) ^ dk[Nb - 1 - j];
    for (int r = 1; r < nr; ++r) {
        dk += Nb;
        for (int j = 0; j < Nb; ++j)
            t[j] = T.td[0][s[j] >> 24] ^ T.td[1][(s[(j + c1) % Nb] >> 16) & 0xff] ^
                   T.td[2][(s[(j + c2) % Nb] >> 8) & 0xff] ^ T.td[3][s[(j + c3) % Nb] & 0xff] ^
                   dk[Nb - 1 - j];
        std::memcpy(s, t, sizeof s);
    }
    dk += Nb;
    // No InvMixColumns here, which is why the key expansion leaves the final Nb words of dk
    // unmixed.
    for (int j = 0; j < Nb; ++j)
        store_be32(out + 4 * j,
                   word(T.inv[s[j] >> 24], T.inv[(s[(j + c1) % Nb] >> 16) & 0xff],
                        T.inv[(s[(j + c2) % Nb] >> 8) & 0xff], T.inv[s[(j + c3) % Nb] & 0xff]) ^
                       dk[Nb - 1 - j]);
}

template <int Nb> void portable(bool decrypt, const uint32_t *sched, int nr, unsigned char *iv,
                                const unsigned char *in, unsigned char *out, size_t length)
{
    // The schedule is laid out as block size, word count w, w encryption words, then w decryption
    // words.
    const uint32_t w = sched[1];
    const uint32_t *ek = sched + 2, *dk = sched + 2 + w;
    if (decrypt)
        run_blocks(true, 4 * Nb, iv, in, out, length,
                   [&](const unsigned char *i, unsigned char *o) { decrypt_block<Nb>(dk, nr, i, o); });
    else
        run_blocks(false, 4 * Nb, iv, in, out, length,
                   [&](const unsigned char *i, unsigned char *o) { encrypt_block<Nb>(ek, nr, i, o); });
}

// ---- AES instructions -------------------------------------------------------------------

#define AESNI __attribute__((target("aes,sse4.1,ssse3")))

struct NiKeys {
    // Fourteen rounds at most, plus the initial key addition. Kryv_aes rejects a larger nr before
    // this array is filled.
    __m128i k[15];
    int nr;
};

// Encryption words are packed big-endian, so each is byte-swapped; a decryption round's
// four words stand in reverse order, so its 16 bytes are reversed as a whole.
AESNI void ni_load_keys(const uint32_t *sched, int nr, bool decrypt, NiKeys &keys)
{
    // _mm_set_epi8 lists the highest byte first, so result byte 0 takes source byte 3 here and
    // source byte 15 in the reversing mask.
    const __m128i bswap32 = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint32_t *base = sched + 2 + (decrypt ? sched[1] : 0);
    keys.nr = nr;
    for (int r = 0; r <= nr; ++r) {
        // Steps four words a round, so this fits only schedules made for 16-byte blocks.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + 4 * r));
        keys.k[r] = _mm_shuffle_epi8(v, decrypt ? reverse : bswap32);
    }
}

AESNI inline __m128i ni_encrypt(__m128i b, const NiKeys &k)
{
    b = _mm_xor_si128(b, k.k[0]);
    for (int r = 1; r < k.nr; ++r)
        b = _mm_aesenc_si128(b, k.k[r]);
    return _mm_aesenclast_si128(b, k.k[k.nr]);
}

// Eight blocks at a time keep the pipelined AES unit busy where blocks are independent;
// they are eight separate variables so that they stay in registers.
template <bool Decrypt> AESNI inline __m128i ni_round(__m128i b, __m128i k)
{
    // _mm_aesdec_si128 follows the equivalent inverse cipher and expects middle round keys that
    // have been through InvMixColumns, as the dk words have.
    return Decrypt ? _mm_aesdec_si128(b, k) : _mm_aesenc_si128(b, k);
}

template <bool Decrypt> AESNI inline __m128i ni_last(__m128i b, __m128i k)
{
    return Decrypt ? _mm_aesdeclast_si128(b, k) : _mm_aesenclast_si128(b, k);
}

// Expands to eight statements on the caller's b0 to b7, so it needs braces when it is the body of
// a loop or condition. The caller supplies the last semicolon.
#define NI_EACH(op)                                                                      \
    b0 = op(b0);                                                                         \
    b1 = op(b1);                                                                         \
    b2 = op(b2);                                                                         \
    b3 = op(b3);                                                                         \
    b4 = op(b4);                                                                         \
    b5 = op(b5);                                                                         \
    b6 = op(b6);                                                                         \
    b7 = op(b7)

inline __m128i load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(unsigned char *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Eight blocks from in to out; with a chain (CBC decryption) each result is XORed with
// the ciphertext before it, and *chain becomes the last ciphertext block. All eight are
// loaded before any is stored, so in and out may be one buffer.
template <bool Decrypt> AESNI inline void ni_eight(const unsigned char *in, unsigned char *out,
                                                   const NiKeys &k, __m128i *chain)
{
    // The inputs stay in c0 to c7 after the rounds because the chaining below needs the
    // ciphertext, which the stores may by then have overwritten.
    const __m128i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48),
                  c4 = load(in + 64), c5 = load(in + 80), c6 = load(in + 96), c7 = load(in + 112);
    __m128i key = k.k[0];
    __m128i b0 = _mm_xor_si128(c0, key), b1 = _mm_xor_si128(c1, key), b2 = _mm_xor_si128(c2, key),
            b3 = _mm_xor_si128(c3, key), b4 = _mm_xor_si128(c4, key), b5 = _mm_xor_si128(c5, key),
            b6 = _mm_xor_si128(c6, key), b7 = _mm_xor_si128(c7, key);
    // The lambdas capture key by reference, so key must be set to the round's value before each
    // NI_EACH.
    auto round = [&](__m128i x) { return ni_round<Decrypt>(x, key); };
    auto last = [&](__m128i x) { return ni_last<Decrypt>(x, key); };
    for (int r = 1; r < k.nr; ++r) {
        key = k.k[r];
        NI_EACH(round);
    }
    key = k.k[k.nr];
    NI_EACH(last);
    if (chain) {
        b0 = _mm_xor_si128(b0, *chain);
        b1 = _mm_xor_si128(b1, c0);
        b2 = _mm_xor_si128(b2, c1);
        b3 = _mm_xor_si128(b3, c2);
        b4 = _mm_xor_si128(b4, c3);
        b5 = _mm_xor_si128(b5, c4);
        b6 = _mm_xor_si128(b6, c5);
        b7 = _mm_xor_si128(b7, c6);
        *chain = c7;
    }
    store(out, b0);
    store(out + 16, b1);
    store(out + 32, b2);
    store(out + 48, b3);
    store(out + 64, b4);
    store(out + 80, b5);
    store(out + 96, b6);
    store(out + 112, b7);
}

template <bool Decrypt> AESNI inline __m128i ni_one(__m128i b, const NiKeys &k)
{
    b = _mm_xor_si128(b, k.k[0]);
    for (int r = 1; r < k.nr; ++r)
        b = Decrypt ? _mm_aesdec_si128(b, k.k[r]) : _mm_aesenc_si128(b, k.k[r]);
    return Decrypt ? _mm_aesdeclast_si128(b, k.k[k.nr]) : _mm_aesenclast_si128(b, k.k[k.nr]);
}

// Blocks that do not depend on each other: ECB either way and CBC decryption. In CBC
// decryption the eight ciphertext blocks are loaded before any plaintext is stored.
template <bool Decrypt> AESNI void ni_parallel(const NiKeys &k, unsigned char *iv,
                                               const unsigned char *in, unsigned char *out,
                                               size_t length)
{
    __m128i chain = iv ? load(iv) : _mm_setzero_si128();
    size_t i = 0;
    // Whole groups of eight first, then single blocks: 304 bytes are 19 blocks, done as two groups
    // and three singles. The chain value carries over from one loop to the other.
    for (; i + 128 <= length; i += 128)
        ni_eight<Decrypt>(in + i, out + i, k, iv ? &chain : nullptr);
    for (; i < length; i += 16) {
        // Keeps the ciphertext in c, since the store below may overwrite it and the next block
        // still needs it.
        const __m128i c = load(in + i);
        __m128i b = ni_one<Decrypt>(c, k);
        if (iv) {
            b = _mm_xor_si128(b, chain);
            chain = c;
        }
        store(out + i, b);
    }
    // Leaves the last ciphertext block in iv, so a following call continues the same chain.
    if (iv)
        store(iv, chain);
}

AESNI void ni_cbc_encrypt(const NiKeys &k, unsigned char *iv, const unsigned char *in,
                          unsigned char *out, size_t length)
{
    // Every block takes in the ciphertext of the one before, so encryption in this mode cannot be
    // done eight at a time.
    __m128i chain = load(iv);
    for (size_t i = 0; i < length; i += 16) {
        chain = ni_encrypt(_mm_xor_si128(load(in + i), chain), k);
        store(out + i, chain);
    }
    store(iv, chain);
}

AESNI void aesni(bool decrypt, const uint32_t *sched, int nr, unsigned char *iv,
                 const unsigned char *in, unsigned char *out, size_t length)
{
    NiKeys k;
    ni_load_keys(sched, nr, decrypt, k);
    // Encryption with an iv must not go to ni_parallel, whose chaining XORs after the cipher and
    // so suits decryption only.
    if (decrypt)
        ni_parallel<true>(k, iv, in, out, length);
    else if (iv)
        ni_cbc_encrypt(k, iv, in, out, length);
    else
        ni_parallel<false>(k, iv, in, out, length);
    // k holds a copy of the round keys on the stack, hence the wipe once the blocks are done.
    wipe(&k, sizeof k);
}

bool valid_size(int n)
{
    return n == 16 || n == 24 || n == 32;
}

} // namespace

extern "C" {

// A given schedule needs room for 2 * w + 2 words: 90 for a 16-byte key and block, 242 at most.
// With a null schedule the result comes from malloc and belongs to the caller. Sizes are checked
// before anything is written.
ZT_EXPORT uint32_t *Kryv_aesKey(const unsigned char *key, int keySize, uint32_t *schedule,
                                int blockSize)
{
    if (!valid_size(keySize) || !valid_size(blockSize) || !key) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const int nb = blockSize / 4, nk = keySize / 4;
    // The larger of key and block decides the rounds: a 16-byte key with a 32-byte block gets 14,
    // and w is 120.
    const int nr = (nk > nb ? nk : nb) + 6;
    const int w = nb * (nr + 1);
    if (!schedule) {
        schedule = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * (2 * w + 2)));
        if (!schedule) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    schedule[0] = uint32_t(blockSize);
    schedule[1] = uint32_t(w);
    uint32_t *ek = schedule + 2, *dk = schedule + 2 + w;
    for (int i = 0; i < nk; ++i)
        ek[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < w; ++i) {
        uint32_t t = ek[i - 1];
        if (i % nk == 0) {
            // With a 16-byte key this first happens at i = 4, on ek[3] and rcon 1. rcon then
            // doubles in the field, so 0x80 is followed by 0x1b.
            t = sub_word(rotl(t, 8)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys, at i = 12, 20 and so on: an extra substitution
            // halfway between two rcon steps.
            t = sub_word(t);
        }
        ek[i] = ek[i - nk] ^ t;
    }
    for (int i = 0; i < w; ++i) {
        const bool outer = i < nb || i >= w - nb; // first and last round keys stay as they are
        // Decryption rounds add the key after InvMixColumns, so the middle keys must be
        // transformed likewise. With w = 44, dk[0] is ek[43] as it stands and dk[4] is
        // inv_mix(ek[39]).
        dk[i] = outer ? ek[w - 1 - i] : inv_mix(ek[w - 1 - i]);
    }
    return schedule;
}

ZT_EXPORT void Kryv_aes(int decrypt, const uint32_t *schedule, unsigned char *iv,
                        const unsigned char *in, unsigned char *out, unsigned int length)
{
    if (!schedule || !valid_size(int(schedule[0]))) {
        fail(KRYV_ERR_INVALID);
        return;
    }
    const uint32_t bs = schedule[0], nb = bs / 4, w = schedule[1];
    // Recovers the round count from the header: 44 / 4 - 1 = 10. A zero w wraps to a huge unsigned
    // value, which the upper bound below rejects.
    const uint32_t nr = w / nb - 1;
    // Only whole blocks are accepted, as no padding is done here. Null in and out pass when length
    // is 0.
    if (w % nb || nr < 10 || nr > 14 || length % bs || (length && (!in || !out))) {
        fail(KRYV_ERR_INVALID);
        return;
    }
    if (length == 0)
        return;
    // The AES instructions work on 16-byte blocks only, so six and eight columns take the portable
    // rounds on any processor.
    switch (nb) {
    case 4:
        if (cpu_has_aesni())
            aesni(decrypt != 0, schedule, int(nr), iv, in, out, length);
        else
            portable<4>(decrypt != 0, schedule, int(nr), iv, in, out, length);
        break;
    case 6:
        portable<6>(decrypt != 0, schedule, int(nr), iv, in, out, length);
        break;
    default:
        portable<8>(decrypt != 0, schedule, int(nr), iv, in, out, length);
        break;
    }
}

} // extern "C"
