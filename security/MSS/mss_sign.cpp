// Signing and verification. A message is a list of buffers taken as their concatenation:
// the digests and the DES-CBC code consume the buffers in place, carrying only a partial
// block across a boundary, so a datagram's pieces are never copied together. An RSA
// signature verifies only when the whole recovered block is 00 | digest | zeros | FF,
// so a cube root forged for exponent 3 (garbage after the digest) fails.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "mss_internal.h"

using namespace zt::mss;

namespace {

// Feeds the concatenated buffers to whole(bytes, n), n a multiple of B, reading in place;
// the bytes of the last partial block are left in tail and their count returned.
template <size_t B, class Whole>
size_t for_blocks(int count, sec_buffer_t list, unsigned char (&tail)[B], Whole &&whole)
{
    // have counts the bytes waiting in tail and stays below B between buffers. With B = 8 and
    // buffers of 5 and 10 bytes, the first leaves 5 in tail; the second gives 3 to complete a
    // block, which goes to whole, and its last 7 stay in tail, so 7 is returned.
    size_t have = 0;
    for (int i = 0; i < count; ++i) {
        if (list[i].length <= 0 || list[i].value == nullptr)
            continue;
        const auto *p = static_cast<const unsigned char *>(list[i].value);
        size_t left = static_cast<size_t>(list[i].length);
        if (have != 0) {
            const size_t take = left < B - have ? left : B - have;
            memcpy(tail + have, p, take);
            have += take;
            p += take;
            left -= take;
            // The buffer ran out before tail was full. Going on would reach the last copy with
            // left at 0 and set have to 0, losing the bytes collected so far.
            if (have < B)
                continue;
            whole(tail, B);
            have = 0;
        }
        // Rounds down to whole blocks: 20 bytes with B = 8 give a run of 16 and leave 4. The rest
        // is below B, so it fits tail, which holds nothing pending at this point.
        const size_t run = left / B * B;
        if (run != 0)
            whole(p, run);
        memcpy(tail, p + run, left - run);
        have = left - run;
    }
    return have;
}

// Folds every difference into diff, so the time taken does not tell where the first one lies. It
// reads n bytes from both sides, so callers settle the lengths first.
bool constant_equal(const unsigned char *a, const unsigned char *b, size_t n)
{
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

// Also the answer for a signature whose length is acceptable to the cipher but wrong for the
// method or key, as opposed to the empty or unaligned ones that get bad_form.
int mismatch()
{
    return raise(MSS_S_SIGNATURE, M_SIG_MISMATCH);
}

// Shares its return code with mismatch and differs in the message only. The message carries the
// length and the low 32 bits of the value pointer, so signature must not be null, though its value
// may be.
int bad_form(sec_buffer_t signature)
{
    return raise(MSS_S_SIGNATURE, M_SIG_FORM, signature->length,
                 static_cast<unsigned int>(reinterpret_cast<uintptr_t>(signature->value)));
}

// A list is usable when no buffer claims bytes it does not have.
bool list_sound(int count, sec_buffer_t list)
{
    for (int i = 0; i < count; ++i)
        if (list[i].length < 0 || (list[i].length > 0 && list[i].value == nullptr))
            return false;
    return true;
}

// Verification of the digest-and-cipher methods: decipher the signature (a multiple of
// the block) and compare its first 16 bytes with the MD5 digest.
int verify_md5_cipher(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature,
                      int block, const TraceIds &ids,
                      int (*decrypt)(sec_key_t, sec_buffer_t, sec_buffer_t))
{
    ApiTrace trace(ids, key, count, list, signature);
    // With a block of 8, a length of 12 ends here as bad form, while 8 passes and is turned down
    // further on as a mismatch, being shorter than a digest.
    if (signature->length % block != 0)
        return trace.end(bad_form(signature));
    unsigned char digest[16];
    Kryv_md5_ctx_t ctx;
    mss__md5_v(Kryv_md5Init(&ctx), count, list, digest);
    if (signature->length < 16)
        return trace.end(mismatch());
    const size_t n = static_cast<size_t>(signature->length);
    auto *plain = static_cast<unsigned char *>(malloc(n));
    if (plain == nullptr)
        return trace.end(no_memory("mss__verify_md5", n));
    sec_buffer_desc out = {signature->length, plain};
    int rc = decrypt(key, signature, &out);
    // Compared only after a successful decrypt, so a cipher failure keeps its own code and is not
    // reported as a mismatch.
    if (rc == 0 && !constant_equal(plain, digest, 16))
        rc = mismatch();
    sec__safe_free(plain, n);
    explicit_bzero(digest, sizeof digest);
    return trace.end(rc);
}

// Digests the list and enciphers the 16 bytes straight into the caller's buffer; encrypt alone
// decides which cipher the method uses. signature comes in with its area and that area's length
// already set, as sign_into does.
int sign_md5_cipher(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature,
                    const TraceIds &ids, int (*encrypt)(sec_key_t, sec_buffer_t, sec_buffer_t))
{
    ApiTrace trace(ids, key, count, list, signature);
    unsigned char digest[16];
    Kryv_md5_ctx_t ctx;
    mss__md5_v(Kryv_md5Init(&ctx), count, list, digest);
    sec_buffer_desc in = {16, digest};
    const int rc = encrypt(key, &in, signature);
    explicit_bzero(digest, sizeof digest);
    return trace.end(rc);
}

// The signing routine of the key's type over a signature area of the right length.
int sign_into(sec_key_t key, int count, sec_buffer_t list, void *area, int length)
{
    // The routine works on a local descriptor over area, so a length it stores there is dropped
    // and callers go by mss__get_signature_length. signer returns null for an unknown method,
    // which is why both callers have the key tested by mss__key_valid first.
    sec_buffer_desc signature = {length, area};
    const int rc = signer(key->type)(key, count, list, &signature);
    // A failed routine may have written part of its result, so the whole area is zeroed before the
    // caller sees or frees it.
    if (rc != 0)
        explicit_bzero(area, static_cast<size_t>(length));
    return rc;
}

// sec_sign_message and its list form after their own argument checks.
int sign_new(const char *routine, sec_key_t key, int count, sec_buffer_t list,
             sec_buffer_t signature)
{
    // Cleared before the first test, so after any error the caller finds an empty signature. It is
    // filled in only once signing has succeeded, and the allocated area then belongs to the
    // caller.
    signature->length = 0;
    signature->value = nullptr;
    if (!mss__key_valid(key))
        return raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type);
    const int length = mss__get_signature_length(key);
    auto *area = malloc(static_cast<size_t>(length));
    if (area == nullptr)
        return no_memory(routine, static_cast<uint64_t>(length));
    const int rc = sign_into(key, count, list, area, length);
    if (rc != 0) {
        free(area);
        return rc;
    }
    signature->length = length;
    signature->value = area;
    return 0;
}

// The area forms' size handshake; 0 when the area can take the signature.
int check_area(sec_key_t key, const void *area, int *length)
{
    if (!mss__key_valid(key))
        return raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type);
    const int needed = mss__get_signature_length(key);
    // A null area and a short one get the same answer, so a caller can ask for the size first and
    // come back with a buffer. A key that needs 128 bytes, called with *length at 100, puts 128
    // there and fails.
    if (area == nullptr || *length < needed) {
        *length = needed;
        return raise(SEC_S_MEMORY_ERR, M_SIG_AREA, needed);
    }
    return 0;
}

// Needs a check_area that returned 0: *length is overwritten with the exact signature size without
// another look at the room available.
int sign_area(sec_key_t key, int count, sec_buffer_t list, void *area, int *length)
{
    *length = mss__get_signature_length(key);
    const int rc = sign_into(key, count, list, area, *length);
    // check_area uses the same code for an area that is too small, with the needed size in
    // *length. Zero marks a real shortage of memory, so the two can be told apart.
    if (rc == SEC_S_MEMORY_ERR)
        *length = 0;
    return rc;
}

int verify(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    if (!mss__key_valid(key))
        return raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type);
    // The methods' routines read the signature's length and value without testing for null, so an
    // empty one has to stop here.
    if (signature->length <= 0 || signature->value == nullptr)
        return bad_form(signature);
    return verifier(key->type)(key, count, list, signature);
}

// Whole blocks are hashed with a null digest, which leaves the context open; the one call that
// passes digest finishes it. That call is made even when have is 0, as for an empty list or a
// message of exactly 64 bytes, since otherwise no digest would be written.
template <class Ctx, size_t D>
void digest_v(Ctx *ctx, void (*hash)(Ctx *, const void *, unsigned int, unsigned char *),
              int count, sec_buffer_t list, unsigned char *digest)
{
    // 64 bytes is the block size of both MD5 and SHA-1, so one tail serves either hash. It ends up
    // holding message bytes and is wiped for that reason.
    unsigned char tail[64];
    const size_t have = for_blocks(count, list, tail, [&](const unsigned char *p, size_t n) {
        hash(ctx, p, static_cast<unsigned int>(n), nullptr);
    });
    hash(ctx, tail, static_cast<unsigned int>(have), digest);
    explicit_bzero(tail, sizeof tail);
}

// D must be the number of bytes compute writes, as exactly that many are allocated. When memory
// runs out, out is left as it was; on success the caller owns the new block.
template <size_t D>
int new_digest(const char *routine, const TraceIds &ids, int count, sec_buffer_t list,
               sec_buffer_t out, void (*compute)(int, sec_buffer_t, unsigned char *))
{
    ApiTrace trace(ids, count, list, out);
    auto *bytes = static_cast<unsigned char *>(malloc(D));
    if (bytes == nullptr)
        return trace.end(no_memory(routine, D));
    compute(count, list, bytes);
    out->length = D;
    out->value = bytes;
    return trace.end(0);
}

// Supplies a context of its own, which gives both hashes the one function type that new_digest
// takes.
void md5_fresh(int count, sec_buffer_t list, unsigned char *digest)
{
    Kryv_md5_ctx_t ctx;
    mss__md5_v(Kryv_md5Init(&ctx), count, list, digest);
}

void sha_fresh(int count, sec_buffer_t list, unsigned char *digest)
{
    Kryv_sha_ctx_t ctx;
    mss__sha_v(Kryv_shaInit(&ctx), count, list, digest);
}

} // namespace

extern "C" {

// Needs a context that is already initialised, and finishes it too, so one call covers the whole
// message and writes 16 bytes to digest.
void mss__md5_v(Kryv_md5_ctx_t *state, int count, sec_buffer_t list, unsigned char *digest)
{
    digest_v<Kryv_md5_ctx_t, 16>(state, Kryv_md5, count, list, digest);
}

void mss__sha_v(Kryv_sha_ctx_t *state, int count, sec_buffer_t list, unsigned char *digest)
{
    digest_v<Kryv_sha_ctx_t, 20>(state, Kryv_sha, count, list, digest);
}

int mss__generate_md5_digest_v(int count, sec_buffer_t list, sec_buffer_t out)
{
    static const TraceIds ids = {89, 90, 91, 92};
    return new_digest<16>("mss__generate_md5_digest_v", ids, count, list, out, md5_fresh);
}

int mss__generate_sha_digest_v(int count, sec_buffer_t list, sec_buffer_t out)
{
    static const TraceIds ids = {117, 118, 119, 120};
    return new_digest<20>("mss__generate_sha_digest_v", ids, count, list, out, sha_fresh);
}

// sec_buffer_t points to a descriptor, so a single buffer passes as a list of one. The other
// single-buffer forms rely on this as well.
int mss__generate_md5_digest(sec_buffer_t in, sec_buffer_t out)
{
    return mss__generate_md5_digest_v(1, in, out);
}

int mss__generate_sha_digest(sec_buffer_t in, sec_buffer_t out)
{
    return mss__generate_sha_digest_v(1, in, out);
}

int mss__gather_in_message(int count, sec_buffer_t list, sec_buffer_t out)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += list[i].length > 0 ? static_cast<size_t>(list[i].length) : 0;
    out->length = 0;
    out->value = nullptr;
    // A message without bytes is a success that allocates nothing: out keeps length 0 and a null
    // value.
    if (total == 0)
        return 0;
    auto *bytes = static_cast<unsigned char *>(malloc(total));
    if (bytes == nullptr)
        return no_memory("mss__gather_in_message", total);
    size_t at = 0;
    // Applies the same length test as the sum above, so the copies fill exactly total bytes. The
    // buffer is handed to the caller, who owns it.
    for (int i = 0; i < count; ++i) {
        if (list[i].length > 0) {
            memcpy(bytes + at, list[i].value, static_cast<size_t>(list[i].length));
            at += static_cast<size_t>(list[i].length);
        }
    }
    out->length = static_cast<zt_int32_t>(total);
    out->value = bytes;
    return 0;
}

// Returns 0 for a null key, an unknown type, or an RSA value too short to yield a usable block
// size.
int mss__get_signature_length(sec_key_t key)
{
    if (key == nullptr)
        return 0;
    switch (key->type) {
    case SEC_KT_DES_CBC:
        return 8;
    case SEC_KT_DES_MD5:
    case SEC_KT_3DES_MD5:
    case SEC_KT_AES256_MD5:
        return 16;
    case SEC_KT_RSA512_SHA:
    case SEC_KT_RSA1024_SHA: {
        if (key->value == nullptr || key->length < 3)
            return 0;
        // Each block spends two bytes on the leading 00 and the closing FF, and (k + 17) / (k - 2)
        // is 20 / (k - 2) rounded up. k = 64 gives 81 / 62 = 1 block, so 64 bytes; k = 16 gives 33
        // / 14 = 2 blocks, so 32 bytes. Refusing k below 3 keeps the divisor above zero.
        const int k = rsa_block_size(key);
        return k < 3 ? 0 : k * ((k + 17) / (k - 2)); // blocks of k - 2 bytes for 20
    }
    default:
        return 0;
    }
}

// Only the chaining value matters here, so Kryv_des gets no output buffer and iv carries the last
// ciphertext block from call to call. signature->value must have room for 8 bytes.
int mss__sign_des_cbc_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    unsigned char iv[8], tail[8];
    // The first 8 bytes of the key value start the chain. They are copied because iv changes with
    // every block and the key must not.
    memcpy(iv, key->value, 8);
    const auto *schedule = static_cast<const uint32_t *>(schedule_of(key)->bytes);
    // Tells an empty message from one that was enciphered. Without it, an empty message would copy
    // out iv while it still holds the key's bytes.
    bool any = false;
    const size_t have = for_blocks(count, list, tail, [&](const unsigned char *p, size_t n) {
        Kryv_des(0, schedule, iv, p, nullptr, static_cast<unsigned int>(n));
        any = true;
    });
    if (have != 0) {
        // The last partial block is filled up with zeros: a 13-byte message is enciphered as 8
        // bytes in place and then 5 bytes plus 3 zeros from tail.
        memset(tail + have, 0, 8 - have);
        Kryv_des(0, schedule, iv, tail, nullptr, 8);
        any = true;
    }
    // The code is the last ciphertext block; a message of no bytes has eight zero bytes.
    if (any)
        memcpy(signature->value, iv, 8);
    else
        memset(signature->value, 0, 8);
    signature->length = 8;
    explicit_bzero(iv, sizeof iv);
    explicit_bzero(tail, sizeof tail);
    return 0;
}

int mss__verify_des_cbc_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    unsigned char code[8] = {};
    sec_buffer_desc mine = {8, code};
    mss__sign_des_cbc_v(key, count, list, &mine);
    // The length is tested first, so value is read only when it is said to hold the 8 bytes
    // compared.
    const bool same = signature->length == 8 &&
                      constant_equal(code, static_cast<const unsigned char *>(signature->value), 8);
    explicit_bzero(code, sizeof code);
    return same ? 0 : mismatch();
}

int mss__sign_des_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    static const TraceIds ids = {93, 94, 95, 96};
    return sign_md5_cipher(key, count, list, signature, ids, mss__des_encrypt_message);
}

int mss__verify_des_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    static const TraceIds ids = {97, 98, 99, 100};
    return verify_md5_cipher(key, count, list, signature, 8, ids, mss__des_decrypt_message);
}

int mss__sign_aes256_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    static const TraceIds ids = {101, 102, 103, 104};
    return sign_md5_cipher(key, count, list, signature, ids, mss__aes256_encrypt_message);
}

int mss__verify_aes256_md5_v(sec_key_t key, int count, sec_buffer_t list,
                             sec_buffer_t signature)
{
    static const TraceIds ids = {105, 106, 107, 108};
    // With a block of 16, a signature of 24 bytes is bad form here, although the DES methods would
    // go on to decipher it.
    return verify_md5_cipher(key, count, list, signature, 16, ids, mss__aes256_decrypt_message);
}

int mss__sign_rsa_sha_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    static const TraceIds ids = {109, 110, 111, 112};
    ApiTrace trace(ids, key, count, list, signature);
    unsigned char digest[20];
    Kryv_sha_ctx_t ctx;
    mss__sha_v(Kryv_shaInit(&ctx), count, list, digest);
    sec_buffer_desc in = {20, digest};
    // The verifier rebuilds the padded blocks on its own, so a change to the layout this call
    // writes has to be made in mss__verify_rsa_sha_v too.
    const int rc = mss__rsa_encrypt_message(key, &in, signature);
    explicit_bzero(digest, sizeof digest);
    return trace.end(rc);
}

int mss__verify_rsa_sha_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    static const TraceIds ids = {113, 114, 115, 116};
    ApiTrace trace(ids, key, count, list, signature);
    const int k = rsa_block_size(key);
    if (signature->length % k != 0)
        return trace.end(bad_form(signature));
    unsigned char digest[20];
    Kryv_sha_ctx_t ctx;
    mss__sha_v(Kryv_shaInit(&ctx), count, list, digest);
    // Whole blocks can still be the wrong number of them: with k = 64, a signature of 128 bytes
    // passes the remainder test, but such a key signs in 64.
    if (signature->length < 20 || signature->length != mss__get_signature_length(key))
        return trace.end(mismatch());
    // What a signer writes, block for block, against what the signature opens to.
    const size_t n = static_cast<size_t>(signature->length);
    zt::has::Bytes expected(n);
    if (!expected)
        return trace.end(no_memory("mss__verify_rsa_sha_v", n));
    // Bytes of digest each block carries. With k = 16 that is 14: the first block takes digest
    // bytes 0 to 13, the second the last 6, and each ends in FF. Once from reaches 20, take is 0,
    // which also keeps the unsigned 20 - from from wrapping.
    const size_t piece = static_cast<size_t>(k) - 2;
    for (size_t at = 0, from = 0; at < n; at += static_cast<size_t>(k), from += piece) {
        const size_t take = from >= 20 ? 0 : std::min(piece, 20 - from);
        memcpy(expected.data() + at + 1, digest + from, take);
        expected.data()[at + static_cast<size_t>(k) - 1] = 0xFF;
    }
    unsigned char opened[256];
    int rc = 0;
    for (size_t at = 0; rc == 0 && at < n; at += static_cast<size_t>(k)) {
        // rsa_transform works in place, so each block is copied out and the caller's signature
        // stays as it came. The loop ends at the first block that fails.
        memcpy(opened, static_cast<const unsigned char *>(signature->value) + at,
               static_cast<size_t>(k));
        if (rsa_transform(key, opened) != k)
            rc = raise(MSS_S_CIPHER, M_CIPHER);
        else if (!constant_equal(opened, expected.data() + at, static_cast<size_t>(k)))
            rc = mismatch();
    }
    explicit_bzero(opened, sizeof opened);
    return trace.end(rc);
}

// The list form of this method opens no trace, so the single form does it here; for the other
// methods the list form traces and the single one just forwards.
int mss__sign_des_cbc(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    static const TraceIds ids = {81, 82, 83, 84};
    ApiTrace trace(ids, key, message, signature);
    return trace.end(mss__sign_des_cbc_v(key, 1, message, signature));
}

int mss__verify_des_cbc(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    static const TraceIds ids = {85, 86, 87, 88};
    ApiTrace trace(ids, key, message, signature);
    return trace.end(mss__verify_des_cbc_v(key, 1, message, signature));
}

int mss__sign_des_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__sign_des_md5_v(key, 1, message, signature);
}

int mss__verify_des_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__verify_des_md5_v(key, 1, message, signature);
}

int mss__sign_aes256_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__sign_aes256_md5_v(key, 1, message, signature);
}

int mss__verify_aes256_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__verify_aes256_md5_v(key, 1, message, signature);
}

int mss__sign_rsa_sha(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__sign_rsa_sha_v(key, 1, message, signature);
}

int mss__verify_rsa_sha(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    return mss__verify_rsa_sha_v(key, 1, message, signature);
}

int sec_sign_message(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    enter();
    static const TraceIds ids = {57, 58, 61, 62};
    ApiTrace trace(ids, key, message, signature);
    // The order of the tests decides which argument is reported when several are wrong. The number
    // passed to bad_param is the argument's position, counted from 1.
    if (message == nullptr)
        return trace.end(bad_param("sec_sign_message", 2, uint64_t(0)));
    if (key == nullptr)
        return trace.end(bad_param("sec_sign_message", 1, uint64_t(0)));
    if (message->length <= 0 || message->value == nullptr)
        return trace.end(bad_param("sec_sign_message", 2, message));
    if (signature == nullptr)
        return trace.end(bad_param("sec_sign_message", 3, uint64_t(0)));
    return trace.end(sign_new("sec_sign_message", key, 1, message, signature));
}

int sec_sign_message_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    enter();
    static const TraceIds ids = {59, 60, 63, 64};
    ApiTrace trace(ids, key, count, list, signature);
    if (count < 1)
        return trace.end(bad_param("sec_sign_message_v", 2, static_cast<uint64_t>(count)));
    // Buffers of length 0 are accepted, so unlike sec_sign_message this form can sign a message of
    // no bytes. count has been tested by now, as list_sound walks that many entries.
    if (list == nullptr || !list_sound(count, list))
        return trace.end(bad_param("sec_sign_message_v", 3, list));
    if (key == nullptr)
        return trace.end(bad_param("sec_sign_message_v", 1, uint64_t(0)));
    if (signature == nullptr)
        return trace.end(bad_param("sec_sign_message_v", 4, uint64_t(0)));
    return trace.end(sign_new("sec_sign_message_v", key, count, list, signature));
}

int sec_sign_message2(sec_key_t key, sec_buffer_t message, void *area, int *length)
{
    enter();
    static const TraceIds ids = {65, 66, 69, 70};
    ApiTrace trace(ids, key, message, area, length);
    if (message == nullptr)
        return trace.end(bad_param("sec_sign_message2", 2, uint64_t(0)));
    if (key == nullptr)
        return trace.end(bad_param("sec_sign_message2", 1, uint64_t(0)));
    if (length == nullptr)
        return trace.end(bad_param("sec_sign_message2", 4, uint64_t(0)));
    if (!mss__key_valid(key))
        return trace.end(raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type));
    // A null area is a size query and is answered before the message's contents are looked at, so
    // an empty message will do for it. check_area cannot return 0 here.
    if (area == nullptr)
        return trace.end(check_area(key, area, length));
    if (message->length <= 0 || message->value == nullptr)
        return trace.end(bad_param("sec_sign_message2", 2, message));
    int rc = check_area(key, area, length);
    return trace.end(rc != 0 ? rc : sign_area(key, 1, message, area, length));
}

int sec_sign_message2_v(sec_key_t key, int count, sec_buffer_t list, void *area, int *length)
{
    enter();
    static const TraceIds ids = {67, 68, 71, 72};
    ApiTrace trace(ids, key, count, list, area, length);
    if (count < 1)
        return trace.end(bad_param("sec_sign_message2_v", 2, static_cast<uint64_t>(count)));
    if (list == nullptr || !list_sound(count, list))
        return trace.end(bad_param("sec_sign_message2_v", 3, list));
    if (key == nullptr)
        return trace.end(bad_param("sec_sign_message2_v", 1, uint64_t(0)));
    if (length == nullptr)
        return trace.end(bad_param("sec_sign_message2_v", 5, uint64_t(0)));
    // Unlike in the single form, a size query gets this far only with a usable list, because the
    // list is tested first.
    const int rc = check_area(key, area, length);
    return trace.end(rc != 0 ? rc : sign_area(key, count, list, area, length));
}

int sec_verify_message(sec_key_t key, sec_buffer_t message, sec_buffer_t signature)
{
    enter();
    static const TraceIds ids = {73, 74, 77, 78};
    ApiTrace trace(ids, key, message, signature);
    if (message == nullptr)
        return trace.end(bad_param("sec_verify_message", 2, uint64_t(0)));
    if (key == nullptr)
        return trace.end(bad_param("sec_verify_message", 1, uint64_t(0)));
    if (message->length <= 0 || message->value == nullptr)
        return trace.end(bad_param("sec_verify_message", 2, message));
    if (signature == nullptr)
        return trace.end(bad_param("sec_verify_message", 3, uint64_t(0)));
    // An empty signature is not caught by the tests above; verify reports it as bad form rather
    // than as a bad parameter.
    return trace.end(verify(key, 1, message, signature));
}

int sec_verify_message_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature)
{
    enter();
    static const TraceIds ids = {75, 76, 79, 80};
    ApiTrace trace(ids, key, count, list, signature);
    if (count < 1)
        return trace.end(bad_param("sec_verify_message_v", 2, static_cast<uint64_t>(count)));
    if (list == nullptr || !list_sound(count, list))
        return trace.end(bad_param("sec_verify_message_v", 3, list));
    if (key == nullptr)
        return trace.end(bad_param("sec_verify_message_v", 1, uint64_t(0)));
    if (signature == nullptr)
        return trace.end(bad_param("sec_verify_message_v", 4, uint64_t(0)));
    return trace.end(verify(key, count, list, signature));
}

} // extern "C"
