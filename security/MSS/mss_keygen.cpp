// Key generation: symmetric keys straight from the true-random generator (DES keys
// given odd parity and redrawn while weak), RSA pairs with exponent 3 from the calling
// thread's pseudo-random generator, and raw true-random bytes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cu_trn.h>

#include "mss_internal.h"

using namespace zt::mss;

namespace {

// The weak and semi-weak DES keys (FIPS PUB 74) in their odd-parity form.
constexpr unsigned char kWeakKeys[16][8] = {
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

// One DES key into out: true-random bytes with odd parity, redrawn while weak.
void draw_des_key(unsigned char *out)
{
    // Parity is fixed before the test because the table holds odd-parity forms only. Eight zero
    // bytes become eight times 0x01 and match its first row; tested before the fix, they would
    // pass.
    do {
        Kryv_trng_t work = {};
        Kryv_trng(&work, out, 8);
        // explicit_bzero is used because a plain memset just before the end of the variable's life
        // may be optimized away.
        explicit_bzero(&work, sizeof work);
        mss__des_fix_key_parity(out);
    } while (mss__des_is_weak_key(out));
}

// The symmetric generators share their shape: allocate, fill, hand over.
template <class Fill>
int generate_symmetric(sec_buffer_t out, size_t size, const char *routine, const TraceIds &ids,
                       Fill &&fill)
{
    // out must not be null, as it is dereferenced without a check. When the allocation fails it is
    // traced as the caller left it, so callers set it up beforehand. On success the malloc'd bytes
    // belong to out. fill has no way to report failure; its result is not looked at.
    ApiTrace trace(ids, out);
    auto *bytes = static_cast<unsigned char *>(malloc(size));
    if (bytes == nullptr)
        return trace.end(no_memory(routine, size), *out);
    fill(bytes);
    out->length = static_cast<zt_int32_t>(size);
    out->value = bytes;
    return trace.end(0, *out);
}

} // namespace

extern "C" {

void mss__des_fix_key_parity(unsigned char *key)
{
    // The upper seven bits stay and the lowest is chosen to make the number of ones odd. For 0x03
    // the upper bits give 0x02 with one bit set, so the low bit becomes 0; for 0x00 it becomes 1,
    // giving 0x01.
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<unsigned char>((key[i] & 0xFE) |
                                            ((__builtin_popcount(key[i] & 0xFE) & 1) ^ 1));
}

int mss__des_check_key_parity(const unsigned char *key)
{
    for (int i = 0; i < 8; ++i)
        if ((__builtin_popcount(key[i]) & 1) == 0)
            return 0;
    return 1;
}

int mss__des_is_weak_key(const unsigned char *key)
{
    // All eight bytes are compared, parity bits included, so the key must already have odd parity.
    // Eight bytes of 0xFF, for instance, do not match the 0xFE row.
    for (const auto &weak : kWeakKeys)
        if (memcmp(weak, key, 8) == 0)
            return 1;
    return 0;
}

int mss__generate_des_key(sec_buffer_t out)
{
    static const TraceIds ids = {29, 30, 31, 32};
    return generate_symmetric(out, 8, "mss__generate_des_key", ids, draw_des_key);
}

int mss__generate_3des_key(sec_buffer_t out)
{
    // Each third is redrawn on its own until it is not weak; the thirds are not compared.
    static const TraceIds ids = {33, 34, 35, 36};
    return generate_symmetric(out, 24, "mss__generate_3des_key", ids, [](unsigned char *b) {
        for (int i = 0; i < 3; ++i)
            draw_des_key(b + 8 * i);
    });
}

int mss__generate_aes256_key(sec_buffer_t out)
{
    static const TraceIds ids = {37, 38, 39, 40};
    // Unlike the DES generators, this takes the 32 bytes as drawn: there is no parity to set and
    // no weak key to reject.
    return generate_symmetric(out, 32, "mss__generate_aes256_key", ids, [](unsigned char *b) {
        Kryv_trng_t work = {};
        Kryv_trng(&work, b, 32);
        explicit_bzero(&work, sizeof work);
    });
}

int mss__init_prng_state(void)
{
    static const TraceIds ids = {26, 26, 27, 28}; // the entry has no data record
    ApiTrace trace(ids);
    if (!prng_key_ready()) {
        // EAGAIN and ENOMEM get messages of their own; any other error code is returned as it
        // came.
        const int rc = zt::has::prng_create_key();
        if (rc == EAGAIN)
            return trace.end(raise(SEC_S_INTERNAL_ERR, M_PRNG_KEY));
        if (rc == ENOMEM)
            return trace.end(no_memory("mss__init_prng_state", 4));
        if (rc != 0)
            return trace.end(rc);
    }
    // The state itself is not used here. Asking for it now brings an allocation failure to light
    // while it can still be returned, which mss__random_byte cannot do. The state belongs to the
    // calling thread, so having done this in one thread does not serve another.
    Kryv_prng_t *state = nullptr;
    const int rc = zt::has::prng_thread_state(&state);
    if (rc != 0)
        return trace.end(no_memory("mss__init_prng_state", sizeof(Kryv_prng_t)));
    return trace.end(0);
}

unsigned char mss__random_byte(void)
{
    // This function is handed to Kryv_rsaKeyGen as its source of random bytes, and its return type
    // leaves no room for an error. mss__init_prng_state therefore has to succeed first in the same
    // thread.
    return zt::has::prng_byte();
}

int mss__generate_rsa_keys(int bits, sec_buffer_t private_key, sec_buffer_t public_key)
{
    static const TraceIds ids = {41, 42, 43, 44};
    ApiTrace trace(ids, bits, private_key, public_key);
    int rc = mss__init_prng_state();
    if (rc != 0)
        return trace.end(rc, *private_key, *public_key);
    // k is the modulus length in bytes, rounded up. For 512 bits it is 64, giving 131 private and
    // 69 public bytes; for 1024 bits it is 128, giving 259 and 133. These are the lengths
    // mss__key_valid2 accepts.
    const size_t k = static_cast<size_t>(bits + 7) / 8;
    const size_t private_size = 2 * k + 3, public_size = k + 5;
    auto *priv = static_cast<unsigned char *>(malloc(private_size));
    auto *pub = static_cast<unsigned char *>(malloc(public_size));
    // Either allocation may have succeeded alone; free ignores a null pointer, so both can be
    // passed. The size reported is that of the one that failed, or the private size if both did.
    if (priv == nullptr || pub == nullptr) {
        free(priv);
        free(pub);
        return trace.end(no_memory("mss__generate_rsa_keys", priv ? public_size : private_size),
                         *private_key, *public_key);
    }
    const char *failed = nullptr;
    if (Kryv_rsaKeyGen(bits, KRYV_RSA_PRIVATE_KEY, Kryv_RSA_PUB_EXP_3, priv,
                       mss__random_byte) == nullptr)
        failed = "Kryv_rsaKeyGen";
    else if (Kryv_rsaMakePublicKey(priv, Kryv_RSA_PUB_EXP_3, pub) == nullptr)
        failed = "Kryv_rsaMakePublicKey";
    if (failed != nullptr) {
        // Kryv_errno is read before the buffers are released, while it still belongs to the failed
        // call.
        rc = raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, failed, Kryv_errno,
                   "mss__generate_rsa_keys");
        // By now the buffers may hold key material, so they are released with their sizes through
        // sec__safe_free, unlike the unused ones above.
        sec__safe_free(priv, private_size);
        sec__safe_free(pub, public_size);
        return trace.end(rc, *private_key, *public_key);
    }
    *private_key = {static_cast<zt_int32_t>(private_size), priv};
    *public_key = {static_cast<zt_int32_t>(public_size), pub};
    return trace.end(0, *private_key, *public_key);
}

int mss__generate_rsa512_keys(sec_buffer_t private_key, sec_buffer_t public_key)
{
    return mss__generate_rsa_keys(512, private_key, public_key);
}

int mss__generate_rsa1024_keys(sec_buffer_t private_key, sec_buffer_t public_key)
{
    return mss__generate_rsa_keys(1024, private_key, public_key);
}

int sec_generate_sym_key(zt_uint32_t type, sec_key_t key)
{
    enter();
    static const TraceIds ids = {18, 20, 19, 21};
    ApiTrace trace(ids, type, key);
    if (!mss__sym_key_type_valid(type))
        return trace.end(bad_param("sec_generate_sym_key", 1, type));
    if (key == nullptr)
        return trace.end(bad_param("sec_generate_sym_key", 2, uint64_t(0)));
    *key = sec_key_desc{};
    // Set to empty because the generators trace this buffer even when they fail before filling it.
    sec_buffer_desc value = {0, nullptr};
    // Bits 16 to 23 of the type choose the generator: 1 is DES, 2 is triple DES. The type check
    // above lets only symmetric types through, so the rest is AES.
    const unsigned module = (type >> 16) & 0xff;
    int rc = module == 1   ? mss__generate_des_key(&value)
             : module == 2 ? mss__generate_3des_key(&value)
                           : mss__generate_aes256_key(&value);
    if (rc == 0) {
        *key = {type, -1, value.length, value.value, nullptr};
        // The new key has version -1, which makes sec_write_typed_key assign the next number. If
        // no schedule can be built, the generated value is released and the error returned.
        rc = schedule_builder(type)(key);
        if (rc != 0)
            sec__typedkf_free_key(key);
    }
    return trace.end(rc);
}

int sec_generate_asym_keys(zt_uint32_t type, sec_key_t private_key, sec_key_t public_key)
{
    enter();
    static const TraceIds ids = {22, 24, 23, 25};
    ApiTrace trace(ids, type, private_key, public_key);
    if (!mss__asym_key_type_valid(type))
        return trace.end(bad_param("sec_generate_asym_key", 1, type));
    if (private_key == nullptr)
        return trace.end(bad_param("sec_generate_asym_key", 2, uint64_t(0)));
    if (public_key == nullptr)
        return trace.end(bad_param("sec_generate_asym_key", 3, uint64_t(0)));
    *private_key = sec_key_desc{};
    *public_key = sec_key_desc{};
    sec_buffer_desc priv = {0, nullptr}, pub = {0, nullptr};
    // Only two types pass the check above, so whatever is not the 512-bit one is the 1024-bit one.
    // On failure both keys stay cleared.
    const int rc = type == SEC_KT_RSA512_SHA ? mss__generate_rsa512_keys(&priv, &pub)
                                             : mss__generate_rsa1024_keys(&priv, &pub);
    if (rc == 0) {
        *private_key = {type, -1, priv.length, priv.value, nullptr};
        *public_key = {type, -1, pub.length, pub.value, nullptr};
        // The result is not examined because the function returns 0 on each of its paths. The
        // public key keeps a null schedule, which mss__key_valid accepts for RSA.
        mss__compute_rsa_schedule(private_key); // the faster form of the private operation
    }
    return trace.end(rc);
}

int _sec_generate_trn(int count, unsigned char *out)
{
    enter();
    // Zero and negative counts must stop here: converted to size_t for the memset below, a
    // negative count would become an enormous length.
    if (count <= 0)
        return bad_param("sec_generate_trn", 1, static_cast<uint64_t>(count));
    if (out == nullptr)
        return bad_param("sec_generate_trn", 2, uint64_t(0));
    memset(out, 0, static_cast<size_t>(count));
    sec_generate_trn(count, out);
    return 0;
}

} // extern "C"
