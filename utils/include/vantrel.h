/* The cryptographic primitives of the utility library: MD5 and SHA-1, Rijndael/AES,
 * DES and triple DES, RC4, multi-precision integers (bn_), RSA, Diffie-Hellman and a
 * true and a pseudo random number generator.
 *
 * Conventions shared by every function here:
 * - Failures set the process-wide Kryv_errno (one variable for all threads, never
 *   cleared by a successful call) and return a null pointer or 0. Error objects of the
 *   utility library are never touched.
 * - A function that builds a context, schedule, key or parameter string takes an
 *   optional output buffer as its last buffer argument; when it is null the function
 *   allocates one with malloc and the caller releases it with free.
 * - Numbers inside keys and parameters are unsigned big-endian byte strings, left-padded
 *   with zero bytes to their field width. A public exponent or a Diffie-Hellman
 *   generator is length-prefixed: one length byte, then that many big-endian bytes.
 * - Nothing is locked: a context, schedule, number or generator state must not be used
 *   by two threads at once; distinct objects may be used in parallel.
 */
#ifndef VANTREL_H
#define VANTREL_H

#include <stddef.h>
#include <stdint.h>

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Conventions ------------------------------------------------------------------ */

/* The release text, "Kryv 1.01 (Nov00B)". */
ZT_EXPORT extern const char Kryv_RELEASE[];

/* The last failure of any function here, shared by all threads. */
ZT_EXPORT extern int Kryv_errno;

#define KRYV_ERR_DIVIDE_BY_ZERO (-1)
#define KRYV_ERR_NEGATIVE_EXPONENT (-2)
#define KRYV_ERR_TOO_LARGE (-3)
#define KRYV_ERR_EMPTY_RANGE (-4)     /* random bound 0, or prime search start >= limit */
#define KRYV_ERR_INVALID (-5)         /* size, count, type, length or text not accepted */
#define KRYV_ERR_NO_INVERSE (-6)
#define KRYV_ERR_NO_MEMORY (-7)
#define KRYV_ERR_BAD_KEY (-8)         /* RSA key of the wrong type or unusable form */

/* Length-prefixed public exponents: 3 (bytes 01 03) and 65537 (bytes 03 01 00 01). */
ZT_EXPORT extern const unsigned char Kryv_RSA_PUB_EXP_3[2];
ZT_EXPORT extern const unsigned char Kryv_RSA_PUB_EXP_FERMAT4[4];

/* A random byte source: returns one random byte per call. It is called from the
 * thread that called the library function, as often as that function needs. */
typedef unsigned char (*Kryv_randomSource_t)(void);

/* ---- Hash functions ----------------------------------------------------------------
 * A message may be hashed in several calls, but every call except the final one (the
 * one given a digest buffer) must pass a multiple of 64 bytes: the context keeps whole
 * blocks only, and the length mod 64 of a non-final call is dropped. */

/* MD5 context, 20 bytes: chaining words A, B, C, D and the count of 64-byte blocks. */
typedef struct Kryv_md5_ctx {
    uint32_t state[4];
    uint32_t blocks;
} Kryv_md5_ctx_t;

/* SHA-1 context, 24 bytes: chaining words H0 to H4 and the count of 64-byte blocks. */
typedef struct Kryv_sha_ctx {
    uint32_t state[5];
    uint32_t blocks;
} Kryv_sha_ctx_t;

/* Sets ctx to the initial values and a block count of 0 and returns it; with a null ctx
 * allocates one (the caller frees it). Null and Kryv_errno -7 when allocation fails. */
ZT_EXPORT Kryv_md5_ctx_t *Kryv_md5Init(Kryv_md5_ctx_t *ctx);
/* Hashes the length / 64 whole blocks of data into ctx (a fresh context when ctx is
 * null). With a digest buffer (16 bytes) it also pads the remaining length mod 64 bytes,
 * finishes the message and writes the digest; ctx must then be initialised again before
 * it hashes another message. Without one the remaining bytes are not kept. */
ZT_EXPORT void Kryv_md5(Kryv_md5_ctx_t *ctx, const void *data, unsigned int length,
                        unsigned char *digest);
/* Applies the compression function to `blocks` 64-byte blocks; leaves the block count
 * alone. Returns ctx. */
ZT_EXPORT Kryv_md5_ctx_t *md5Internal(Kryv_md5_ctx_t *ctx, const void *data,
                                      unsigned int blocks);

/* The same three for SHA-1; the digest is 20 bytes. */
ZT_EXPORT Kryv_sha_ctx_t *Kryv_shaInit(Kryv_sha_ctx_t *ctx);
ZT_EXPORT void Kryv_sha(Kryv_sha_ctx_t *ctx, const void *data, unsigned int length,
                        unsigned char *digest);
ZT_EXPORT Kryv_sha_ctx_t *shaInternal(Kryv_sha_ctx_t *ctx, const void *data,
                                      unsigned int blocks);

/* ---- Block and stream ciphers ------------------------------------------------------
 * The block ciphers run in CBC mode when given an initial vector (one block) and in
 * ECB mode without one, and never pad. In CBC mode the last ciphertext block is written
 * back into the initial-vector buffer, so a message may be processed in several calls.
 * Input and output may be the same buffer. */

/* Rijndael key schedule size in 32-bit words for the given key and block sizes in
 * bytes: 2 * Nb * (max(Nk, Nb) + 7) + 2 (122 words, 488 bytes, for AES-256). */
#define KRYV_AES_SCHEDULE_WORDS(keySize, blockSize)                                      \
    (2 * ((blockSize) / 4) *                                                              \
         (((keySize) > (blockSize) ? (keySize) : (blockSize)) / 4 + 7) + 2)

/* Builds the Rijndael schedule of a key of keySize bytes (16, 24, 32) for blocks of
 * blockSize bytes (16, 24, 32; 16 is AES) into schedule, or into a new buffer of
 * KRYV_AES_SCHEDULE_WORDS words when schedule is null. Word 0 holds the block size,
 * word 1 the number W of round-key words per direction, then W encryption and W
 * decryption words. Returns the schedule; null with -5 for another size, -7 when the
 * allocation fails. */
ZT_EXPORT uint32_t *Kryv_aesKey(const unsigned char *key, int keySize, uint32_t *schedule,
                                int blockSize);
/* Encrypts (decrypt 0) or decrypts (decrypt non-zero) length bytes from in to out with
 * a schedule from Kryv_aesKey; iv is one block or null (ECB). Sets -5 and does nothing
 * when length is not a multiple of the block size or the schedule is not valid. */
ZT_EXPORT void Kryv_aes(int decrypt, const uint32_t *schedule, unsigned char *iv,
                        const unsigned char *in, unsigned char *out, unsigned int length);

/* DES schedule size in 32-bit words for n keys: 1 + 32 * n. */
#define KRYV_DES_SCHEDULE_WORDS(n) (1 + 32 * (n))

/* Builds the schedule of n 8-byte keys (1 single DES, 2 or 3 triple DES EDE, with key
 * 3 = key 1 for two keys) laid one after another in keys. Parity bits are ignored and
 * weak keys are accepted. Word 0 is n, then 32 words of round keys per key. Returns the
 * schedule (a new one of KRYV_DES_SCHEDULE_WORDS(n) words when schedule is null); null
 * with -5 for n outside 1-3, -7 when the allocation fails. */
ZT_EXPORT uint32_t *Kryv_desKey(const unsigned char *keys, int n, uint32_t *schedule);
/* Encrypts or decrypts length bytes with a schedule from Kryv_desKey; iv is 8 bytes or
 * null (ECB). A null out only computes the chaining value into iv (a CBC message
 * authentication code). Sets -5 and does nothing when the schedule's key count is not
 * 1-3 or length is not a multiple of 8. */
ZT_EXPORT void Kryv_des(int decrypt, const uint32_t *schedule, unsigned char *iv,
                        const unsigned char *in, unsigned char *out, unsigned int length);

/* RC4 state, 258 bytes: the permutation S, then the indexes i and j. */
#define KRYV_RC4_STATE_SIZE 258

/* Runs the key schedule of a key of keyLength bytes into state, or into a new buffer of
 * 258 bytes when state is null, and returns it; null with -5 for a key length of 0,
 * -7 when the allocation fails. */
ZT_EXPORT unsigned char *Kryv_rc4Key(const unsigned char *key, unsigned int keyLength,
                                     unsigned char *state);
/* XORs length bytes of key stream into in, giving out (which may be in); consecutive
 * calls continue the key stream. */
ZT_EXPORT void Kryv_rc4(unsigned char *state, const unsigned char *in, unsigned char *out,
                        unsigned int length);

/* ---- Multi-precision integers --------------------------------------------------------
 * A number is one malloc'd block of (capacity + 3) 32-bit words: capacity, sign (0 or
 * 1), length (words in use; the top one is never 0; 0 means the value 0, with sign 0),
 * then the magnitude, least significant word first. Release it with bn_free.
 *
 * Result holders: most operations take a holder, a pointer to a bn_t pointer. When it
 * points to a number with enough capacity that number is reused; otherwise a new number
 * is allocated, the old one (if any) is freed and the holder is set to the new one. A
 * null holder, or one that points to null, always gets a new number. The holder may be
 * the holder of an operand: operands are read before the result is written. On failure
 * the operation returns null and the holder is unchanged. */

typedef struct bn {
    uint32_t capacity;
    uint32_t sign;
    uint32_t length;
    uint32_t word[1]; /* capacity words follow the header */
} bn_t;

/* A zero number of at least `capacity` words, reusing *holder when it is large enough.
 * Null with -5 for a negative capacity, -7 when allocation fails. */
ZT_EXPORT bn_t *bn_new(bn_t **holder, int capacity);
/* Releases a number (null is accepted); its words are wiped first. */
ZT_EXPORT void bn_free(bn_t *a);
/* A new copy of a with the same capacity; null with -7 when allocation fails. */
ZT_EXPORT bn_t *bn_clone(const bn_t *a);
/* Negative, 0 or positive as a < b, a = b, a > b (signed). */
ZT_EXPORT int bn_compare(const bn_t *a, const bn_t *b);
ZT_EXPORT bn_t *bn_add(const bn_t *a, const bn_t *b, bn_t **result);
ZT_EXPORT bn_t *bn_subtract(const bn_t *a, const bn_t *b, bn_t **result);
/* a * b; when a and b are the same number, a squaring. */
ZT_EXPORT bn_t *bn_multiply(const bn_t *a, const bn_t *b, bn_t **result);
/* Does nothing and returns 0. */
ZT_EXPORT int bn_karatsubaSquaring(void);
/* Truncating division: the quotient's sign is the exclusive or of the signs, the
 * remainder takes the dividend's sign. Either holder may be null. Returns the remainder
 * when its holder is given, else the quotient; null with -1 for a zero divisor. */
ZT_EXPORT bn_t *bn_divide(const bn_t *a, const bn_t *b, bn_t **quotient, bn_t **remainder);
/* Significant bits of the magnitude (0 for 0). */
ZT_EXPORT int bn_bitLength(const bn_t *a);
/* Index of the lowest 1 bit of the magnitude; -1 for 0. */
ZT_EXPORT int bn_lowestSetBit(const bn_t *a);
/* Bit `bit` of the magnitude; 0 beyond the length or for a negative index. */
ZT_EXPORT int bn_checkBit(const bn_t *a, int bit);
/* Sets (value non-zero) or clears bit `bit` of the magnitude and returns the number:
 * a itself, or a new number when a's capacity is too small (a is then freed). Null with
 * -5 for a negative index (a is kept), -7 when allocation fails (a is kept). */
ZT_EXPORT bn_t *bn_setBit(bn_t *a, int bit, int value);
/* The magnitude shifted by `bits` (the right shift drops low bits), sign kept; null
 * with -5 for a negative count. */
ZT_EXPORT bn_t *bn_shiftLeft(const bn_t *a, int bits, bn_t **result);
ZT_EXPORT bn_t *bn_shiftRight(const bn_t *a, int bits, bn_t **result);
/* Sets a (capacity at least 1; a number of capacity 0 becomes 0) from a 32-bit value:
 * kind 0 reads it as signed, kind > 0 as unsigned, kind < 0 as an unsigned magnitude
 * made negative. Returns the resulting sign. */
ZT_EXPORT int bn_fromLong(bn_t *a, int32_t value, int kind);
/* The lowest word with the sign applied; 0 for 0. */
ZT_EXPORT int32_t bn_toLong(const bn_t *a);
/* The number of `count` big-endian bytes: kind 0 two's complement, kind > 0 unsigned,
 * kind < 0 an unsigned magnitude made negative. Null with -5 for a negative count. */
ZT_EXPORT bn_t *bn_fromData(int kind, const unsigned char *bytes, int count, bn_t **result);
/* Writes the magnitude big-endian into buffer in ceil(bits / 8) bytes (kind non-zero)
 * or (bits + 8) / 8 bytes (kind 0), left-padded with zero bytes to minLength; a negative
 * number with kind >= 0, or a positive one with kind < 0, is written in two's complement
 * of that width. Returns the count of bytes written; buffer must hold that many. */
ZT_EXPORT int bn_toData(const bn_t *a, unsigned char *buffer, int minLength, int kind);
/* The text of a in base 2-16 (upper-case digits, leading '-' when negative, "0" for
 * zero) written into buffer, which must hold bn_bitLength(a) + 3 bytes, or into a new
 * buffer of the size needed when buffer is null (the caller frees it). Null with -5 for
 * a base outside 2-16, -7 when allocation fails. */
ZT_EXPORT char *bn_toString(const bn_t *a, int base, char *buffer);
/* Reads an optional '-' and digits of the base (0-9, a-f, A-F). Null with -5 for an
 * empty text, a base outside 2-16, a character that is not a digit of the base, or a
 * text without a non-zero digit ("0" is refused); the holder is then untouched. */
ZT_EXPORT bn_t *bn_fromString(const char *text, int base, bn_t **result);
/* A number from 0 to |bound| - 1 with the bound's sign, drawn from source. Null with
 * -4 for a zero bound, -5 for a null source. */
ZT_EXPORT bn_t *bn_random(const bn_t *bound, Kryv_randomSource_t source, bn_t **result);
/* base ^ exponent, reduced by modulus when it is given (a truncating remainder: the
 * result is negative only for a negative base and an odd exponent). An exponent of 0
 * gives 1, except that a base of 0 gives 0. Null with -2 for a negative exponent, -1
 * for a zero modulus, -3 when an unreduced result would have 2^29 bits or more. */
ZT_EXPORT bn_t *bn_power(const bn_t *base, const bn_t *exponent, const bn_t *modulus,
                         bn_t **result);
/* The greatest common divisor of |a| and |b| (0 for two zeros). */
ZT_EXPORT bn_t *bn_gcd(const bn_t *a, const bn_t *b, bn_t **result);
/* g = gcd(a, b) >= 0, x with a*x = g (mod b), and y = g - a*x (a multiple of b). Any
 * holder may be null. Returns 0, or -1 when memory runs out (Kryv_errno -7). */
ZT_EXPORT int bn_extendedEuclid(const bn_t *a, const bn_t *b, bn_t **x, bn_t **y, bn_t **g);
/* The inverse of a modulo |modulus| in 0 to |modulus| - 1 (a new number when result is
 * null). Null with -6 when none exists, -1 for a zero modulus. */
ZT_EXPORT bn_t *bn_modInverse(const bn_t *a, const bn_t *modulus, bn_t **result);
/* 1 when base ^ (n - 1) mod n = 1, else 0; 0 with -5 for a base below 2 or n <= 1. */
ZT_EXPORT int bn_isPseudoPrime(const bn_t *n, unsigned int base);
/* 1 when n passes max(1, (certainty + 1) / 2) Miller-Rabin rounds with bases drawn from
 * source, else 0 (numbers below 2 are not prime); 0 with -5 for a null source. */
ZT_EXPORT int bn_isProbablePrime(const bn_t *n, int certainty, Kryv_randomSource_t source);
/* The first prime found by a sieved search upward from start, below limit when one is
 * given; a start below 8172 gives the smallest prime at or above it whatever the limit
 * and the safe flag say. test 2 to 11 selects a Fermat test with that base, any test
 * t <= 0 a Miller-Rabin test with certainty -t; with safe non-zero the result p is a
 * safe prime ((p - 1) / 2 prime too). Returns the prime, or the number 0 when the
 * search reaches the limit. Null with -5 for a limit below 2, a test of 1 or above 11,
 * a Miller-Rabin test without a source, or a holder that is the start itself and too
 * small (limit length + 1 words, or start length + 2 without a limit); -4 when start is
 * not below limit. */
ZT_EXPORT bn_t *bn_findPrime(const bn_t *start, const bn_t *limit, int test, int safe,
                             Kryv_randomSource_t source, bn_t **result);

/* ---- RSA ----------------------------------------------------------------------------
 * Key strings: byte 0 the type, bytes 1-2 the modulus size in bits (big-endian), then
 * fields of B = ceil(bits / 8) or P = ceil((bits / 2) / 8) bytes:
 *   16 private key in Chinese-remainder form: p, q, d mod (p-1), d mod (q-1), q^-1 mod p
 *      (P bytes each, p > q): 3 + 5 P bytes;
 *   17 private key: n, d (B bytes each): 3 + 2 B bytes;
 *   18 public key: n (B bytes), then e length-prefixed: 4 + B + length of e bytes. */

#define KRYV_RSA_CRT_KEY 16
#define KRYV_RSA_PRIVATE_KEY 17
#define KRYV_RSA_PUBLIC_KEY 18

/* Generates a key pair of an even `bits` (32 to 65534) and writes the private key.
 * options bits 0-6: key type 16 or 17; bits 8-15: 0 the default prime test
 * (Miller-Rabin of certainty 12 above 511 bits, 80 below), 2-11 a Fermat test with that
 * base, 12-255 Miller-Rabin with that certainty. exponent is length-prefixed, odd and
 * not 0. The key goes into key, or into a new buffer of (bits + 15) / 16 * 5 + 3 (type
 * 16) or (bits + 7) / 8 * 2 + 3 bytes (type 17). Null with -5 for another size, option,
 * exponent or a null source, -7 when memory runs out. */
ZT_EXPORT unsigned char *Kryv_rsaKeyGen(int bits, int options, const unsigned char *exponent,
                                        unsigned char *key, Kryv_randomSource_t source);
/* The public key (type 18) of a private key of type 16 or 17 and the length-prefixed
 * exponent, into buffer or a new one of 4 + B + exponent length bytes. Null with -5 for
 * another key type, -7 when the buffer cannot be allocated. */
ZT_EXPORT unsigned char *Kryv_rsaMakePublicKey(const unsigned char *privateKey,
                                               const unsigned char *exponent,
                                               unsigned char *buffer);
/* Replaces the B-byte block by its raw RSA transform under key (type 16, 17 or 18; a
 * value of n or more is reduced first) and returns B; 0 with -8 for another key type
 * or a type-16 key of odd size, -7 when memory runs out. */
ZT_EXPORT int Kryv_rsa(const unsigned char *key, unsigned char *block);

/* Private-key operations run in constant time: a fixed window over the whole width of
 * the private exponent, the table entry read by a masked pass over all entries, no
 * branch or memory address that depends on a prime or an exponent. Kryv_rsa computes
 * the Montgomery constants of each call's key again and cannot blind (a private key
 * string carries no public exponent); a schedule keeps them and blinds.
 *
 * A schedule (Kryv_rsaMakeSchedule) of a private key: type 16, or type 17 whose primes are recovered with the
 * exponent (as Kryv_rsaCrtKey). With a length-prefixed public exponent every operation
 * is blinded: the block is multiplied by r^e and the result by r^-1, the pair squared
 * after each use and drawn afresh from the system's generator every 32 uses; with a
 * null exponent it is not blinded. Null with -8 for an unusable key, -5 for a missing
 * exponent with type 17, -7 when memory runs out. Release with Kryv_rsaFreeSchedule.
 * One schedule may serve several threads at once. */
typedef struct Kryv_rsaSchedule Kryv_rsaSchedule_t;
ZT_EXPORT Kryv_rsaSchedule_t *Kryv_rsaMakeSchedule(const unsigned char *key, const unsigned char *exponent);
/* Replaces the B-byte block by its private transform and returns B; 0 with Kryv_errno set
 * (-7 when memory or the system's generator fails). */
ZT_EXPORT int Kryv_rsaPrivate(Kryv_rsaSchedule_t *schedule, unsigned char *block);
/* Wipes and frees a schedule; null is ignored. */
ZT_EXPORT void Kryv_rsaFreeSchedule(Kryv_rsaSchedule_t *schedule);
/* The Chinese-remainder form (type 16) of a private key of type 17, its primes found from
 * d and the length-prefixed public exponent (any e), checked on a block against the
 * public transform: into buffer or a new one of 3 + 5 P bytes. Null with -5 for another
 * key type or no exponent, -8 when the primes cannot be found or the form does not give
 * what the key gives, -7 when memory runs out. Variable time: made once per key. */
ZT_EXPORT unsigned char *Kryv_rsaCrtKey(const unsigned char *privateKey, const unsigned char *exponent,
                                        unsigned char *buffer);

/* ---- Diffie-Hellman -----------------------------------------------------------------
 * Parameter string: byte 0 the kind '0', '1' or '2' (generated parameters are '2'),
 * bytes 1-2 the prime size in bits (big-endian), the prime p (B bytes), then the
 * generator g length-prefixed. Kind '0' may carry after g a stored private value of B
 * bytes. */

/* Writes parameters with a safe prime of `bits` bits (32 to 65535) into buffer or a
 * new one of (bits + 7) / 8 + 5 bytes. Without a source, 512 and 1024 bits give the
 * built-in primes with generator 7. Null with -5 for another size (or another size
 * without a source), -7 when memory runs out. */
ZT_EXPORT unsigned char *Kryv_dhParams(int bits, unsigned char *buffer,
                                       Kryv_randomSource_t source);
/* Draws a private value x below p and computes y = g^x mod p; writes x and y left-padded
 * to B bytes and returns B. 0 with -5 for an unknown kind or a null source. */
ZT_EXPORT int Kryv_dhKey(const unsigned char *params, unsigned char *privateValue,
                         unsigned char *publicValue, Kryv_randomSource_t source);
/* Writes (peer's public value) ^ (private value) mod p, left-padded to B bytes, and
 * returns B; with kind '0' and a null private value the stored one is used. 0 with -5
 * for an unknown kind, a missing peer value, or a missing private value with kind '1'
 * or '2'. */
ZT_EXPORT int Kryv_dh(const unsigned char *params, const unsigned char *privateValue,
                      const unsigned char *peerPublicValue, unsigned char *output);

/* ---- Random number generators --------------------------------------------------------
 * The true random generator hands out 8-byte batches of the kernel's random generator
 * (getrandom, else /dev/urandom). Where the kernel gives nothing, it samples the jitter
 * of the processor-time clock instead, estimates the entropy of the samples and hashes
 * them into batches worth at least 96 estimated bits each (slow: many clock ticks a
 * batch, more on a busy machine). A zero-filled state is a valid initial state. May be
 * called from several threads, each with a state of its own. */

typedef struct Kryv_trng {
    uint32_t syms[16];        /* histogram of the sample symbols of the current batch */
    unsigned char sbuf[256];  /* samples, two per byte, filled from the end */
    unsigned char accu[8];    /* output accumulator */
    uint32_t bytes;           /* accumulator bytes not yet handed out */
    uint32_t nsam;            /* samples before the next estimate; 0 means 64 */
} Kryv_trng_t;

/* Pseudo-random generator: a 32-byte pool stretched with MD5. The caller zero-fills it
 * and sets trngMix (every trngMix-th output byte gets a true-random byte mixed in; 0
 * never) and trngTime (minimum processor seconds between two true-random batches drawn
 * for mixing). */
typedef struct Kryv_prng {
    uint32_t trngMix;
    uint32_t trngTime;
    Kryv_trng_t trngState;
    unsigned char seed[32];
    uint32_t ri;              /* output bytes produced; 0 means not seeded */
    uint32_t rt;              /* processor seconds at the last seeding or batch */
} Kryv_prng_t;

/* Fills the `count` bytes of out with true random bytes. */
ZT_EXPORT void Kryv_trng(Kryv_trng_t *state, unsigned char *out, unsigned int count);
/* Seeds the pool: with seed bytes, byte k goes to pool position (length - 1 - k) mod 32
 * and the other positions keep their values (the bytes are not hashed: they should be
 * secret random bytes); without, the first min(length, 32) pool bytes are drawn from
 * the true random generator and the pool is hashed. */
ZT_EXPORT void Kryv_seedPrng(Kryv_prng_t *state, const unsigned char *seed,
                             unsigned int length);
/* Fills out with count pseudo-random bytes, seeding first when the state never was.
 * Returns 0. */
ZT_EXPORT int Kryv_prng(Kryv_prng_t *state, unsigned char *out, unsigned int count);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(Kryv_md5_ctx_t) == 20, "MD5 context is 20 bytes");
ZT_STATIC_ASSERT(sizeof(Kryv_sha_ctx_t) == 24, "SHA-1 context is 24 bytes");
ZT_STATIC_ASSERT(sizeof(Kryv_trng_t) == 336, "true random state is 336 bytes");
ZT_STATIC_ASSERT(sizeof(Kryv_prng_t) == 384, "pseudo random state is 384 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(Kryv_prng_t, seed) == 344, "pool offset");
ZT_STATIC_ASSERT(__builtin_offsetof(bn_t, word) == 12, "bn magnitude offset");

#endif /* VANTREL_H */
