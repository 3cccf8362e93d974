// Message encryption: the form 01 | P (big-endian) | ciphertext for every key type. The
// block ciphers run CBC from a chaining value taken afresh from the key's first bytes,
// enciphering whole blocks in place from the input and only the zero-padded tail through
// a copy; RSA sends pieces of k - 2 bytes as 00 | piece | fill | FF. The public pair goes
// through the crypto module of the key's type.
#include <stdlib.h>
#include <string.h>

#include "mss_internal.h"

using namespace zt::mss;
using zt::has::load_be32;
using zt::has::store_be32;

namespace {

// A block cipher in CBC mode over a key's schedule.
struct BlockCipher {
    // Block size in bytes. It may not exceed 16, because cbc_encrypt and cbc_decrypt keep the
    // chaining value and the tail in 16-byte arrays.
    size_t block;
    // The first argument is 0 to encipher and 1 to decipher. The iv is writable because it carries
    // the chain from one call to the next.
    void (*run)(int decrypt, const uint32_t *schedule, unsigned char *iv,
                const unsigned char *in, unsigned char *out, unsigned int length);
};

const BlockCipher kDes = {8, Kryv_des};
const BlockCipher kAes = {16, Kryv_aes};

// The key must already carry its schedule, since the pointer is followed directly. The RSA path
// differs: rsa_transform falls back to the plain key value when there is none.
const uint32_t *schedule_words(const sec_key_desc *key)
{
    return static_cast<const uint32_t *>(schedule_of(key)->bytes);
}

// Enciphers `length` bytes, the last partial block padded with zeros, into out (room for
// the length rounded up to the block). Returns the ciphertext length.
size_t cbc_encrypt(const BlockCipher &c, const sec_key_desc *key, const unsigned char *in,
                   size_t length, unsigned char *out)
{
    // A local copy, so that advancing the chain does not alter the key. The key value must hold at
    // least c.block bytes.
    unsigned char iv[16];
    memcpy(iv, key->value, c.block);
    // With 20 bytes and a block of 8, whole is 16: two blocks go straight from the input, the last
    // 4 bytes go through tail, and 24 is returned.
    const size_t whole = length / c.block * c.block;
    if (whole != 0)
        c.run(0, schedule_words(key), iv, in, out, static_cast<unsigned int>(whole));
    // An exact multiple gets no extra padding block, and an empty input yields no ciphertext.
    // Padding therefore cannot be recognised from the data; the plaintext length has to travel
    // separately, as P does in the message form.
    if (whole == length)
        return whole;
    unsigned char tail[16] = {};
    memcpy(tail, in + whole, length - whole);
    // Uses the iv as the first run left it, so both runs form one chain that cbc_decrypt can undo
    // in a single call.
    c.run(0, schedule_words(key), iv, tail, out + whole, static_cast<unsigned int>(c.block));
    explicit_bzero(tail, sizeof tail); // plaintext
    return whole + c.block;
}

// The length must be a multiple of the block; decrypt_form checks this for the message forms. The
// zero padding stays in the output, for the caller to cut off.
void cbc_decrypt(const BlockCipher &c, const sec_key_desc *key, const unsigned char *in,
                 size_t length, unsigned char *out)
{
    unsigned char iv[16];
    memcpy(iv, key->value, c.block);
    c.run(1, schedule_words(key), iv, in, out, static_cast<unsigned int>(length));
}

// The largest plaintext whose encrypted form still has a 32-bit length.
constexpr size_t kMaxPlain = INT32_MAX - 5 - 256;

// RSA blocks of the plaintext into out (room for k × n); zero or random fill.
int rsa_encrypt_blocks(const sec_key_desc *key, const unsigned char *in, size_t length,
                       unsigned char *out, bool random_fill)
{
    // Two bytes of each k-byte block are taken by the leading 00 and the closing FF. A k of 64
    // leaves pieces of 62 bytes.
    const size_t k = static_cast<size_t>(rsa_block_size(key)), piece = k - 2;
    for (size_t at = 0, i = 0; at < length; at += piece, ++i) {
        unsigned char *b = out + i * k;
        // 100 bytes with k = 64 make two blocks, carrying 62 and 38 bytes.
        const size_t take = length - at < piece ? length - at : piece;
        // The zero keeps the block, read as a big-endian number, below a modulus that fills k
        // bytes, as RSA requires.
        b[0] = 0x00;
        memcpy(b + 1, in + at, take);
        // Fills up to byte k - 2. A piece of 38 with k = 64 gets 24 fill bytes, at 39 to 62; a
        // full piece gets none. Nothing marks where the fill begins, so the reader needs the
        // plaintext length.
        for (size_t j = 1 + take; j <= k - 2; ++j)
            b[j] = random_fill ? mss__random_byte() : 0;
        b[k - 1] = 0xFF;
        // The block is transformed in place. A failure stops at once and leaves the earlier blocks
        // in out.
        if (rsa_transform(key, b) != static_cast<int>(k))
            return raise(MSS_S_CIPHER, M_CIPHER);
    }
    return 0;
}

// Transforms each k-byte block of in and collects its bytes 1 to k - 2 into out.
int rsa_decrypt_blocks(const sec_key_desc *key, const unsigned char *in, size_t length,
                       unsigned char *out)
{
    const size_t k = static_cast<size_t>(rsa_block_size(key));
    // The transformation overwrites its block, so each one is copied out of the const input first.
    // The array limits k to 256 bytes, a modulus of 2048 bits.
    unsigned char block[256];
    int rc = 0;
    // A failure ends the loop instead of returning, so that the wipe of block below is reached on
    // every path. The length must be a multiple of k, because each pass copies k bytes.
    for (size_t i = 0; i * k < length && rc == 0; ++i) {
        memcpy(block, in + i * k, k);
        if (rsa_transform(key, block) != static_cast<int>(k))
            rc = raise(MSS_S_CIPHER, M_CIPHER);
        else
            memcpy(out + i * (k - 2), block + 1, k - 2);
    }
    explicit_bzero(block, sizeof block);
    return rc;
}

// The next multiple of block: for 8, 20 becomes 24, while 16 and 0 stay as they are.
size_t round_up(size_t n, size_t block)
{
    return (n + block - 1) / block * block;
}

// The encrypted form of `in`: `cipher_length` bytes of ciphertext made by `fill`.
template <class Fill>
int encrypt_form(sec_buffer_t in, sec_buffer_t out, size_t cipher_length, const char *routine,
                 Fill &&fill)
{
    // Cleared first, so every failure below leaves out empty. For the same reason in and out must
    // be different descriptors, or the input would be lost here.
    out->length = 0;
    out->value = nullptr;
    // A negative length turns into a huge size_t and is refused by the limit check that follows.
    const size_t length = static_cast<size_t>(in->length);
    if (length > kMaxPlain)
        return raise(SEC_S_ARGS_ERR, M_TOO_LARGE, static_cast<int>(kMaxPlain));
    // One byte for the 01 and four for P precede the ciphertext. On success the allocation passes
    // to the caller through out->value.
    auto *bytes = static_cast<unsigned char *>(malloc(5 + cipher_length));
    if (bytes == nullptr)
        return no_memory(routine, 5 + cipher_length);
    bytes[0] = 0x01;
    // P is the plaintext length, not the ciphertext's. 20 bytes under DES give 01 00 00 00 14 and
    // 24 bytes of ciphertext, 29 in all.
    store_be32(bytes + 1, static_cast<zt_uint32_t>(length));
    // The callback must write exactly cipher_length bytes, which the caller worked out beforehand.
    const int rc = fill(static_cast<const unsigned char *>(in->value), length, bytes + 5);
    if (rc != 0) {
        sec__safe_free(bytes, 5 + cipher_length);
        return rc;
    }
    out->length = static_cast<zt_int32_t>(5 + cipher_length);
    out->value = bytes;
    return 0;
}

// The plaintext of an encrypted form whose ciphertext is a multiple of `unit` bytes;
// `capacity` gives the plaintext bytes that C ciphertext bytes can carry.
template <class Open>
int decrypt_form(sec_buffer_t in, sec_buffer_t out, size_t unit, size_t (*capacity)(size_t, size_t),
                 const char *routine, Open &&open)
{
    out->length = 0;
    out->value = nullptr;
    const auto *bytes = static_cast<const unsigned char *>(in->value);
    // The length test comes first: it guards the read of bytes[0] and keeps the subtraction of 5
    // from wrapping. With a unit of 8, a form of 29 bytes passes (24 of ciphertext) and one of 30
    // is refused.
    if (in->length < 6 || bytes[0] != 0x01 || (static_cast<size_t>(in->length) - 5) % unit != 0)
        return raise(MSS_S_BAD_FORM, M_BAD_FORM, routine, in->length);
    // At least one whole unit is present here, so room is never zero. It equals c for the block
    // ciphers; for RSA, 128 bytes with k = 64 give 124.
    const size_t c = static_cast<size_t>(in->length) - 5, room = capacity(c, unit);
    auto *plain = static_cast<unsigned char *>(malloc(room));
    if (plain == nullptr)
        return no_memory(routine, room);
    int rc = open(bytes + 5, c, plain);
    const size_t p = load_be32(bytes + 1);
    // P comes from the message, so it is held against what the ciphertext can carry. Without this
    // test room - p would wrap below, and out->length could exceed the allocation.
    if (rc == 0 && p > room)
        rc = raise(MSS_S_BAD_FORM, M_BAD_FORM, routine, in->length);
    // A P of 0 is a success with an empty out: rc is still 0, and no zero-size realloc is
    // attempted.
    if (rc != 0 || p == 0) {
        sec__safe_free(plain, room);
        return rc;
    }
    explicit_bzero(plain + p, room - p); // the padding goes before the shrink
    // If the shrink fails, the original block is still valid and is handed out instead, so this is
    // not an error.
    auto *shrunk = static_cast<unsigned char *>(realloc(plain, p));
    out->length = static_cast<zt_int32_t>(p);
    out->value = shrunk != nullptr ? shrunk : plain;
    return 0;
}

// CBC keeps the size. The second parameter is there only to fit the capacity pointer of
// decrypt_form.
size_t same_size(size_t c, size_t)
{
    return c;
}

// Each k-byte block carries k - 2 bytes of plaintext or fill.
size_t rsa_capacity(size_t c, size_t k)
{
    return c / k * (k - 2);
}

int block_encrypt2(const BlockCipher &cipher, sec_key_t key, sec_buffer_t in, sec_buffer_t out,
                   const char *routine)
{
    // Must agree with the length cbc_encrypt produces, since the form is allocated from this value
    // and the return value of cbc_encrypt is not used.
    const size_t c = round_up(static_cast<size_t>(in->length), cipher.block);
    return encrypt_form(in, out, c, routine,
                        [&](const unsigned char *p, size_t n, unsigned char *to) {
                            cbc_encrypt(cipher, key, p, n, to);
                            return 0;
                        });
}

int block_decrypt2(const BlockCipher &cipher, sec_key_t key, sec_buffer_t in, sec_buffer_t out,
                   const char *routine)
{
    return decrypt_form(in, out, cipher.block, same_size, routine,
                        [&](const unsigned char *c, size_t n, unsigned char *to) {
                            // cbc_decrypt reports no status, so errors of this path come from the
                            // checks and the allocation in decrypt_form.
                            cbc_decrypt(cipher, key, c, n, to);
                            return 0;
                        });
}

// Single and triple DES keys share kDes; the schedule carried by the key makes the difference.
bool is_des_type(zt_uint32_t t)
{
    return t == SEC_KT_DES_CBC || t == SEC_KT_DES_MD5 || t == SEC_KT_3DES_MD5;
}

// A per-type routine: the common checks, the key's family, then the message form.
int per_type(const char *routine, const TraceIds &ids, sec_key_t key, sec_buffer_t in,
             sec_buffer_t out, bool (*family)(zt_uint32_t),
             int (*form)(sec_key_t, sec_buffer_t, sec_buffer_t))
{
    // Built before the checks, so that refused calls are traced as well.
    ApiTrace trace(ids, key, in, out);
    int rc = mss__check_args(routine, key, in, out);
    // The type is read only after the argument check has passed. The form runs only when both
    // checks succeed.
    if (rc == 0 && !family(key->type))
        rc = raise(SEC_S_ARGS_ERR, M_BAD_KEY, key->type);
    return trace.end(rc == 0 ? form(key, in, out) : rc);
}

bool is_aes_type(zt_uint32_t t)
{
    return t == SEC_KT_AES256_MD5;
}

// The comparison turns the int result into the bool that the family pointer of per_type expects.
bool is_rsa_type(zt_uint32_t t)
{
    return mss__asym_key_type_valid(t) != 0;
}

// The public pair: checks, the module of the key's type, then its entry point.
int through_module(const char *routine, const TraceIds &ids, sec_key_t key, sec_buffer_t in,
                   sec_buffer_t out, bool encrypt)
{
    // Must come before the trace, because it makes sure the trace component exists; it also clears
    // the thread's previous error.
    enter();
    ApiTrace trace(ids, key, in, out);
    // The buffer is tested before the key, so when both are null position 2 is reported. The cast
    // on 0 selects the integer overload; a bare 0 would fit the pointer overload equally well and
    // be ambiguous.
    if (in == nullptr)
        return trace.end(bad_param(routine, 2, uint64_t(0)));
    if (key == nullptr)
        return trace.end(bad_param(routine, 1, uint64_t(0)));
    if (!mss__key_valid(key))
        return trace.end(raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type));
    // Empty messages are refused here, before any module is loaded.
    if (in->length <= 0 || in->value == nullptr)
        return trace.end(bad_param(routine, 2, in));
    if (out == nullptr)
        return trace.end(bad_param(routine, 3, uint64_t(0)));
    // Refusals above this point leave out untouched; from here on a failed load returns it empty.
    out->length = 0;
    out->value = nullptr;
    // The entry points below may be fetched only after this load has succeeded.
    const int rc = mss__load_crypto_module(key->type);
    if (rc != 0)
        return trace.end(rc);
    const CryptoFn entry = encrypt ? module_encrypt(key->type) : module_decrypt(key->type);
    return trace.end(entry(key, in, out));
}

} // namespace

extern "C" {

int mss__pad_data(int block, sec_buffer_t in, sec_buffer_t out)
{
    out->length = 0;
    out->value = nullptr;
    // The block must be positive. 13 bytes with a block of 8 are padded to 16.
    const size_t n = static_cast<size_t>(in->length), size = round_up(n, static_cast<size_t>(block));
    // calloc supplies the zero padding. An empty input still gets one byte, so a null pointer can
    // only mean that memory ran out.
    auto *bytes = static_cast<unsigned char *>(calloc(1, size ? size : 1));
    if (bytes == nullptr)
        return no_memory("mss__pad_data", size);
    memcpy(bytes, in->value, n);
    // This is the padded length; the original one is not recorded. The caller owns the buffer.
    out->length = static_cast<zt_int32_t>(size);
    out->value = bytes;
    return 0;
}

// Raw ciphertext without the 01 and P header. The caller supplies out->value with room for the
// length rounded up to 8, and must remember the plaintext length itself.
int mss__des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    // The ids follow the order of TraceIds: entry, entry data, exit, exit data.
    static const TraceIds ids = {133, 134, 135, 136};
    ApiTrace trace(ids, key, in, out);
    out->length = static_cast<zt_int32_t>(
        cbc_encrypt(kDes, key, static_cast<const unsigned char *>(in->value),
                    static_cast<size_t>(in->length), static_cast<unsigned char *>(out->value)));
    return trace.end(0);
}

int mss__des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {149, 150, 151, 152};
    ApiTrace trace(ids, key, in, out);
    cbc_decrypt(kDes, key, static_cast<const unsigned char *>(in->value),
                static_cast<size_t>(in->length), static_cast<unsigned char *>(out->value));
    // Any zero padding is counted in, since there is no P to cut it by.
    out->length = in->length;
    return trace.end(0);
}

// Works like the DES routine with a block of 16, so 20 bytes need room for 32.
int mss__aes256_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {129, 130, 131, 132};
    ApiTrace trace(ids, key, in, out);
    out->length = static_cast<zt_int32_t>(
        cbc_encrypt(kAes, key, static_cast<const unsigned char *>(in->value),
                    static_cast<size_t>(in->length), static_cast<unsigned char *>(out->value)));
    return trace.end(0);
}

int mss__aes256_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {145, 146, 147, 148};
    ApiTrace trace(ids, key, in, out);
    cbc_decrypt(kAes, key, static_cast<const unsigned char *>(in->value),
                static_cast<size_t>(in->length), static_cast<unsigned char *>(out->value));
    out->length = in->length;
    return trace.end(0);
}

int mss__rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {141, 142, 143, 144};
    ApiTrace trace(ids, key, in, out);
    const size_t k = static_cast<size_t>(rsa_block_size(key));
    // Rounds length / (k - 2) up. With k = 64, 62 bytes give 123 / 62 = 1 block and 63 give 124 /
    // 62 = 2.
    const size_t n = (static_cast<size_t>(in->length) + k - 3) / (k - 2);
    out->length = static_cast<zt_int32_t>(k * n);
    memset(out->value, 0, k * n);
    // Zero fill makes the block handed to the transformation depend on the input alone, unlike the
    // random fill of the message form.
    return trace.end(rsa_encrypt_blocks(key, static_cast<const unsigned char *>(in->value),
                                        static_cast<size_t>(in->length),
                                        static_cast<unsigned char *>(out->value), false));
}

int mss__rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {157, 158, 159, 160};
    ApiTrace trace(ids, key, in, out);
    const size_t k = static_cast<size_t>(rsa_block_size(key));
    const int rc = rsa_decrypt_blocks(key, static_cast<const unsigned char *>(in->value),
                                      static_cast<size_t>(in->length),
                                      static_cast<unsigned char *>(out->value));
    // The length is written only on success and includes the fill: 128 bytes with k = 64 give 124.
    if (rc == 0)
        out->length = static_cast<zt_int32_t>(static_cast<size_t>(in->length) / k * (k - 2));
    return trace.end(rc);
}

// Unlike the block-level routine, this one allocates out->value itself, through encrypt_form.
int mss__des_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {237, 238, 239, 240};
    ApiTrace trace(ids, key, in, out);
    return trace.end(block_encrypt2(kDes, key, in, out, "mss__des_encrypt_message2"));
}

int mss__des_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {253, 254, 255, 256};
    ApiTrace trace(ids, key, in, out);
    return trace.end(block_decrypt2(kDes, key, in, out, "mss__des_decrypt_message2"));
}

int mss__aes256_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {233, 234, 235, 236};
    ApiTrace trace(ids, key, in, out);
    return trace.end(block_encrypt2(kAes, key, in, out, "mss__aes256_encrypt_message2"));
}

int mss__aes256_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {249, 250, 251, 252};
    ApiTrace trace(ids, key, in, out);
    return trace.end(block_decrypt2(kAes, key, in, out, "mss__aes256_decrypt_message2"));
}

int mss__rsa_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {245, 246, 247, 248};
    ApiTrace trace(ids, key, in, out);
    // The fill of an enciphered block is random: a guessed plaintext cannot be checked
    // by enciphering it again under the public key.
    int rc = mss__init_prng_state();
    // The generator must be ready before rsa_encrypt_blocks draws its fill. This return comes
    // before encrypt_form, so out is not yet cleared.
    if (rc != 0)
        return trace.end(rc);
    const size_t k = static_cast<size_t>(rsa_block_size(key));
    // The same rounding as in mss__rsa_encrypt_message; k * n has to match the blocks written. 100
    // bytes with k = 64 give a form of 5 + 128 = 133.
    const size_t n = (static_cast<size_t>(in->length) + k - 3) / (k - 2);
    rc = encrypt_form(in, out, k * n, "mss__rsa_encrypt_message2",
                      [&](const unsigned char *p, size_t len, unsigned char *to) {
                          return rsa_encrypt_blocks(key, p, len, to, true);
                      });
    return trace.end(rc);
}

int mss__rsa_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {261, 262, 263, 264};
    ApiTrace trace(ids, key, in, out);
    const size_t k = static_cast<size_t>(rsa_block_size(key));
    // The unit is k, so a ciphertext that is not made of whole RSA blocks is refused before any
    // transformation.
    return trace.end(decrypt_form(in, out, k, rsa_capacity, "mss__rsa_decrypt_message2",
                                  [&](const unsigned char *c, size_t n, unsigned char *to) {
                                      return rsa_decrypt_blocks(key, c, n, to);
                                  }));
}

int mss_des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {205, 206, 207, 208};
    // per_type does not call enter itself, so each per-type entry point does so first.
    enter();
    return per_type("mss_des_encrypt_message", ids, key, in, out, is_des_type,
                    mss__des_encrypt_message2);
}

int mss_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {221, 222, 223, 224};
    enter();
    return per_type("mss_des_decrypt_message", ids, key, in, out, is_des_type,
                    mss__des_decrypt_message2);
}

int mss_aes256_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {201, 202, 203, 204};
    enter();
    return per_type("mss_aes256_encrypt_message", ids, key, in, out, is_aes_type,
                    mss__aes256_encrypt_message2);
}

int mss_aes256_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {217, 218, 219, 220};
    enter();
    return per_type("mss_aes256_decrypt_message", ids, key, in, out, is_aes_type,
                    mss__aes256_decrypt_message2);
}

int mss_rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {213, 214, 215, 216};
    enter();
    return per_type("mss_rsa_encrypt_message", ids, key, in, out, is_rsa_type,
                    mss__rsa_encrypt_message2);
}

int mss_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {229, 230, 231, 232};
    enter();
    return per_type("mss_rsa_decrypt_message", ids, key, in, out, is_rsa_type,
                    mss__rsa_decrypt_message2);
}

// Accepts any valid key type and lets the type choose the module, where the per-type routines
// accept a single family.
int sec_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {121, 122, 123, 124};
    return through_module("sec_encrypt_message", ids, key, in, out, true);
}

int sec_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    static const TraceIds ids = {125, 126, 127, 128};
    return through_module("sec_decrypt_message", ids, key, in, out, false);
}

} // extern "C"
