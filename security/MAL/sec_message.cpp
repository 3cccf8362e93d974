// The keyed message check that needs no mechanism: a 24-byte signature is DES-CBC, under
// the caller's DES key and the fixed vector SEC_MESSAGE_IV, of the message's MD5 digest
// followed by the key. Checking decrypts it and compares both halves, so a wrong key and
// a changed message are told apart. Also the DES key parity and weak-key tests.
#include <stdlib.h>
#include <string.h>

#include <cu_trn.h>
#include <vantrel.h>

#include "sec_internal.h"

namespace {

// Signs and checks messages with nothing but a DES key that both sides share. Signing and checking
// pass through the same argument test first, then build or open a 24-byte block: 16 bytes of
// digest and 8 bytes of key. Because both directions use this one constant vector and keep no
// state between calls, a signature can be checked in another process that holds the same key. Key
// generation uses the parity and weak-key helpers, and its keys pass the parity test that the
// other two routines apply.
constexpr unsigned char kIv[8] = SEC_MESSAGE_IV;

// The 4 weak and 12 semi-weak keys of FIPS 74, with odd parity.
constexpr unsigned char kWeak[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// DES keeps its parity in the lowest bit of each byte, and the byte's total of one bits must be
// odd: 0x01 has one and passes, 0x03 has two and fails.
bool odd_parity(unsigned char b)
{
    return __builtin_popcount(b) % 2 == 1;
}

// The checks both routines share: 4 for the arguments, 27 for the key; *skip when the
// call has nothing to do (privacy, or an empty message).
int check(const char *routine, sec_buffer_t key, zt_uint32_t flags, sec_buffer_t message,
          const void *out, bool *skip)
{
    // Exactly one of the two flags must be set. With both or neither, kind equals neither constant
    // and the call is refused.
    const zt_uint32_t kind = flags & (SEC_F_INTEGRITY | SEC_F_PRIVACY);
    if (key == nullptr || message == nullptr || out == nullptr ||
        (kind != SEC_F_INTEGRITY && kind != SEC_F_PRIVACY))
        return sec__raise(SEC_S_ARGS_ERR, SM_ARGS, routine);
    if (key->length != SEC_MESSAGE_KEY_LEN || key->value == nullptr ||
        !sec__des_check_key_parity(static_cast<const unsigned char *>(key->value)))
        return sec__raise(SEC_S_KEY_ERR, SM_NOT_DES_KEY);
    *skip = kind == SEC_F_PRIVACY || message->value == nullptr || message->length <= 0;
    return 0;
}

// The cast to unsigned relies on check(), which turns a length of zero or below into a skip, so no
// negative length gets here.
void digest(sec_buffer_t message, unsigned char *out)
{
    Kryv_md5_ctx_t ctx;
    Kryv_md5Init(&ctx);
    Kryv_md5(&ctx, message->value, unsigned(message->length), out);
}

// DES-CBC of the 24 bytes under the key with the fixed vector, in either direction.
bool crypt24(int decrypt, const unsigned char *key, const unsigned char *in, unsigned char *out)
{
    uint32_t schedule[KRYV_DES_SCHEDULE_WORDS(1)];
    if (Kryv_desKey(key, 1, schedule) == nullptr)
        return false;
    // The cipher gets a local copy of the vector, so the constant stays the same for the next
    // call.
    unsigned char iv[8];
    memcpy(iv, kIv, sizeof iv);
    Kryv_des(decrypt, schedule, iv, in, out, SEC_MESSAGE_SIG_LEN);
    explicit_bzero(schedule, sizeof schedule);
    return true;
}

} // namespace

extern "C" {

ZT_EXPORT int sec__des_fix_key_parity(unsigned char *key)
{
    for (int i = 0; i < 8; ++i)
        if (!odd_parity(key[i]))
            key[i] ^= 0x01;
    return 0;
}

// Answers 1 for a good key and 0 for a bad one, the reverse of the return codes around it.
ZT_EXPORT int sec__des_check_key_parity(const unsigned char *key)
{
    for (int i = 0; i < 8; ++i)
        if (!odd_parity(key[i]))
            return 0;
    return 1;
}

ZT_EXPORT int sec__des_is_weak_key(const unsigned char *key)
{
    for (const auto &weak : kWeak)
        if (memcmp(weak, key, 8) == 0)
            return 1;
    return 0;
}

ZT_EXPORT int sec_generate_key(sec_buffer_t key)
{
    static const char *const R = "sec_generate_key";
    sec__enter();
    if (key == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_ARGS_ERR, SM_ARGS, R), nullptr);
    unsigned char bytes[SEC_MESSAGE_KEY_LEN];
    // Parity must be fixed before the weak-key test, because the table holds its keys with odd
    // parity. Eight random zero bytes, for example, become eight times 0x01, which matches the
    // first row, and a new key is drawn.
    do {
        if (sec_generate_trn(sizeof bytes, bytes) != 0)
            return sec__trace_end(R, sec__raise(SEC_S_CRYPTO_ERR, SM_CRYPTO), nullptr);
        sec__des_fix_key_parity(bytes);
    } while (sec__des_is_weak_key(bytes));
    void *value = malloc(sizeof bytes);
    if (value == nullptr) {
        explicit_bzero(bytes, sizeof bytes);
        return sec__trace_end(R, sec__no_memory(nullptr), nullptr);
    }
    memcpy(value, bytes, sizeof bytes);
    explicit_bzero(bytes, sizeof bytes);
    // The caller's buffer is written only once nothing can fail any more, so an error leaves it as
    // it was. The value comes from malloc and passes to the caller.
    key->length = SEC_MESSAGE_KEY_LEN;
    key->value = value;
    return sec__trace_end(R, 0, nullptr);
}

ZT_EXPORT int sec_prepare_message(sec_buffer_t key, zt_uint32_t flags, sec_buffer_t message,
                                  sec_buffer_t signature)
{
    static const char *const R = "sec_prepare_message";
    sec__enter();
    bool skip = false;
    int rc = check(R, key, flags, message, signature, &skip);
    if (rc != 0)
        return sec__trace_end(R, rc, nullptr);
    // The signature is emptied before the skip test, so a privacy call or an empty message returns
    // 0 with no signature.
    signature->length = 0;
    signature->value = nullptr;
    if (skip)
        return sec__trace_end(R, 0, nullptr);
    const unsigned char *k = static_cast<const unsigned char *>(key->value);
    unsigned char plain[SEC_MESSAGE_SIG_LEN];
    digest(message, plain);
    // The digest fills bytes 0 to 15 and the key bytes 16 to 23, which makes three whole DES
    // blocks and needs no padding.
    memcpy(plain + 16, k, SEC_MESSAGE_KEY_LEN);
    unsigned char *sig = static_cast<unsigned char *>(malloc(SEC_MESSAGE_SIG_LEN));
    if (sig == nullptr)
        rc = sec__no_memory(nullptr);
    else if (!crypt24(0, k, plain, sig)) {
        free(sig);
        rc = sec__raise(SEC_S_CRYPTO_ERR, SM_CRYPTO);
    } else {
        signature->length = SEC_MESSAGE_SIG_LEN;
        signature->value = sig;
    }
    // The plain block contains the key, so it is wiped on success and failure alike.
    explicit_bzero(plain, sizeof plain);
    return sec__trace_end(R, rc, nullptr);
}

ZT_EXPORT int sec_process_message(sec_buffer_t key, zt_uint32_t flags, sec_buffer_t message,
                                  sec_buffer_t signature)
{
    static const char *const R = "sec_process_message";
    sec__enter();
    bool skip = false;
    int rc = check(R, key, flags, message, signature, &skip);
    // A skipped call returns 0 without looking at the signature, which matches the empty one that
    // sec_prepare_message gives for the same input.
    if (rc != 0 || skip)
        return sec__trace_end(R, rc, nullptr);
    if (signature->length != SEC_MESSAGE_SIG_LEN || signature->value == nullptr)
        return sec__trace_end(R, sec__raise(SEC_S_BUFFER_ERR, SM_SIGNATURE), nullptr);
    const unsigned char *k = static_cast<const unsigned char *>(key->value);
    unsigned char plain[SEC_MESSAGE_SIG_LEN];
    unsigned char expected[16];
    // The key half is compared first, since a digest decrypted under another key would mean
    // nothing. In CBC the last plain block depends on the second and third cipher blocks, so a
    // change in either of those is also reported as a wrong key.
    if (!crypt24(1, k, static_cast<const unsigned char *>(signature->value), plain))
        rc = sec__raise(SEC_S_CRYPTO_ERR, SM_CRYPTO);
    else if (memcmp(plain + 16, k, SEC_MESSAGE_KEY_LEN) != 0)
        rc = sec__raise(SEC_S_CHECK_ERR, SM_WRONG_KEY);
    else {
        digest(message, expected);
        if (memcmp(plain, expected, sizeof expected) != 0)
            rc = sec__raise(SEC_S_CHECK_ERR, SM_WRONG_DIGEST);
    }
    explicit_bzero(plain, sizeof plain);
    return sec__trace_end(R, rc, nullptr);
}

} // extern "C"
