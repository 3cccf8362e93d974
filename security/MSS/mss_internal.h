// The message security library inside: its messages, the process state (module rows and
// signing rows), the API trace of the public routines, and the internal routines of the
// key, generation, cipher and signing layers, declared for one another and for the
// white-box tests.
#pragma once

#include <stdint.h>

#include <tr_trace.h>
#include <ztmss.h>

#include "has_cpp.h"

extern "C" {

// ---- Keys (mss_keys.cpp) ----
int mss__key_type_valid(zt_uint32_t type);
int mss__sym_key_type_valid(zt_uint32_t type);
int mss__asym_key_type_valid(zt_uint32_t type);
int mss__key_valid(sec_key_t key);
int mss__key_valid2(zt_uint32_t type, zt_int32_t length);
int mss__check_args(const char *routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__compute_aes256_schedule(sec_key_t key);
int mss__compute_rsa_schedule(sec_key_t key);
int mss__load_crypto_module(zt_uint32_t type);

// ---- Generation (mss_keygen.cpp) ----
int mss__generate_des_key(sec_buffer_t out);
int mss__generate_3des_key(sec_buffer_t out);
int mss__generate_aes256_key(sec_buffer_t out);
int mss__generate_rsa512_keys(sec_buffer_t private_key, sec_buffer_t public_key);
int mss__generate_rsa1024_keys(sec_buffer_t private_key, sec_buffer_t public_key);
int mss__generate_rsa_keys(int bits, sec_buffer_t private_key, sec_buffer_t public_key);
int mss__init_prng_state(void);
unsigned char mss__random_byte(void);
void mss__des_fix_key_parity(unsigned char *key);
int mss__des_check_key_parity(const unsigned char *key);
int mss__des_is_weak_key(const unsigned char *key);

// ---- Ciphers (mss_cipher.cpp) ----
// Message forms: 01, P big-endian, ciphertext.
int mss__des_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__des_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__aes256_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__aes256_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__rsa_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__rsa_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
// Block level: out->value has room for the result; out->length is set to its length.
int mss__des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__aes256_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__aes256_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
// RSA blocks with zero fill (signatures); the message form fills with random bytes.
int mss__rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss__pad_data(int block, sec_buffer_t in, sec_buffer_t out);

// ---- Signing (mss_sign.cpp) ----
int mss__sign_des_cbc_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__verify_des_cbc_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__sign_des_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__verify_des_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__sign_aes256_md5_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__verify_aes256_md5_v(sec_key_t key, int count, sec_buffer_t list,
                             sec_buffer_t signature);
int mss__sign_rsa_sha_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__verify_rsa_sha_v(sec_key_t key, int count, sec_buffer_t list, sec_buffer_t signature);
int mss__generate_md5_digest_v(int count, sec_buffer_t list, sec_buffer_t out);
int mss__generate_sha_digest_v(int count, sec_buffer_t list, sec_buffer_t out);
void mss__md5_v(Kryv_md5_ctx_t *state, int count, sec_buffer_t list, unsigned char *digest);
void mss__sha_v(Kryv_sha_ctx_t *state, int count, sec_buffer_t list, unsigned char *digest);
int mss__gather_in_message(int count, sec_buffer_t list, sec_buffer_t out);

extern tr_detail_level_t mss__trace_detail_levels[5];

} // extern "C"

namespace zt::mss {

// Message numbers of "ztmss.cat" raised by the library.
enum Msg : int {
    M_PARAM = 13,           // 2650-500
    M_NO_MEMORY = 14,       // 2650-501
    M_PRNG_KEY = 15,        // 2650-502
    M_MODULE_FAILED = 18,   // 2650-505
    M_INTERNAL = 19,        // 2650-506
    M_MODULE_MISSING = 20,  // 2650-507
    M_MODULE_LOAD = 21,     // 2650-508
    M_MODULE_SYMBOLS = 22,  // 2650-509
    M_BAD_KEY = 23,         // 2650-510
    M_SIG_FORM = 24,        // 2650-511
    M_SIG_MISMATCH = 25,    // 2650-512
    M_TYPE = 26,            // 2650-513
    M_TOO_LARGE = 28,       // 2650-515
    M_UNMARSHAL_SHORT = 29, // 2650-516
    M_UNMARSHAL_BAD = 30,   // 2650-517
    M_SIG_AREA = 31,        // 2650-518
    M_KF_MISSING = 32,      // 2650-525
    M_KF_DENIED = 33,       // 2650-526
    M_KF_NO_MEMORY = 34,    // 2650-527
    M_KF_INTERNAL = 35,     // 2650-528
    M_KF_LOCK = 36,         // 2650-529
    M_KF_CORRUPT = 37,      // 2650-530
    M_KF_EMPTY = 38,        // 2650-531
    M_KF_NO_VERSION = 39,   // 2650-532
    M_KF_VERSION_USED = 40, // 2650-533
    M_KF_WRONG_TYPE = 41,   // 2650-534
    M_KF_DELETE_TYPE = 42,  // 2650-535
    M_KF_DELETE_NONE = 43,  // 2650-536
    M_KF_DELETE_ACTIVE = 44,// 2650-537
    M_PUB_DENIED = 45,      // 2650-538
    M_PUB_OPEN = 46,        // 2650-539
    M_PUB_LOCK = 47,        // 2650-540
    M_PVT_DENIED = 48,      // 2650-541
    M_PVT_OPEN = 49,        // 2650-542
    M_PVT_LOCK = 50,        // 2650-543
    M_THL_DENIED = 51,      // 2650-544
    M_THL_OPEN = 52,        // 2645-545
    M_THL_LOCK = 53,        // 2650-546
    M_NO_HOST_KEY = 54,     // 2650-547
    M_CIPHER = 77,          // 2650-602
    M_SCHEDULE = 78,        // 2650-603
    M_BAD_FORM = 79,        // 2650-604
};

constexpr int kMsgCount = 99;

int raise(int code, int msgnum, ...);
// 4 with 2650-500: the routine, the position and the value as 32 bits.
int bad_param(const char *routine, int position, uint64_t value);
inline int bad_param(const char *routine, int position, const void *value)
{
    return bad_param(routine, position, reinterpret_cast<uintptr_t>(value));
}
// 6 with 2650-501.
int no_memory(const char *routine, uint64_t size);

// The start of every public routine: clears the thread's error, and makes sure the
// library state and the trace component exist.
void enter();

// The library state's rows, filled once.
using CryptoFn = int (*)(sec_key_t, sec_buffer_t, sec_buffer_t);
using SignFn = int (*)(sec_key_t, int, sec_buffer_t, sec_buffer_t);
using ScheduleFn = int (*)(sec_key_t);
// The routines of a key type: its schedule builder and its signing row.
ScheduleFn schedule_builder(zt_uint32_t type);
SignFn signer(zt_uint32_t type);
SignFn verifier(zt_uint32_t type);
// The loaded module's entry points (after mss__load_crypto_module succeeded).
CryptoFn module_encrypt(zt_uint32_t type);
CryptoFn module_decrypt(zt_uint32_t type);
// Whether the thread-specific key of the generator was made at initialisation.
bool prng_key_ready();

// The RSA modulus bytes k of a key value that mss__key_valid accepted.
inline int rsa_block_size(const sec_key_desc *key)
{
    const auto *v = static_cast<const unsigned char *>(key->value);
    return ((v[1] << 8 | v[2]) + 7) / 8;
}
inline const sec_key_schedule_t *schedule_of(const sec_key_desc *key)
{
    return static_cast<const sec_key_schedule_t *>(key->schedule);
}

// The Chinese-remainder form of a private RSA value (n, d) with exponent 3, checked
// against the value; false when it cannot be made (the value is then used as it is).
bool rsa_crt_schedule(const unsigned char *value, int length, sec_key_schedule_t *out);

// The private transformation of one block under a key's Chinese-remainder form (exponent
// 3), blinded, through a schedule of the primitives kept for it. Returns k, or 0.
int rsa_private_crt(const unsigned char *crt, size_t length, unsigned char *block);

// The RSA transformation of one block of k bytes under the key: through its
// Chinese-remainder schedule when it has one of the right shape. Returns k, or 0.
inline int rsa_transform(const sec_key_desc *key, unsigned char *block)
{
    const auto *v = static_cast<const unsigned char *>(key->value);
    const sec_key_schedule_t *s = schedule_of(key);
    const int half = ((v[1] << 8 | v[2]) / 2 + 7) / 8;
    if (s != nullptr && s->bytes != nullptr && s->length == 3 + 5 * half) {
        const auto *crt = static_cast<const unsigned char *>(s->bytes);
        if (crt[0] == KRYV_RSA_CRT_KEY && crt[1] == v[1] && crt[2] == v[2])
            return rsa_private_crt(crt, size_t(s->length), block);
    }
    return Kryv_rsa(v, block);
}

// ---- API trace ----
struct TraceIds {
    zt_uint32_t entry, entry_data, exit, exit_data;
};

struct TraceBlock {
    const void *address;
    int length;
};

void trace_blocks(zt_uint32_t id, const TraceBlock *blocks, int count);

// Records a routine's entry at construction and its exit in end(): ids at API level 1,
// the argument words (addresses, lengths, codes; never key bytes) at level 8.
class ApiTrace {
public:
    template <class... Args>
    explicit ApiTrace(const TraceIds &ids, const Args &...args) : ids_(ids)
    {
        const tr_detail_level_t level = mss__trace_detail_levels[2];
        if (level == 1 || (level == 8 && sizeof...(args) == 0)) {
            tr_record_id_1("_SEM", ids_.entry);
        } else if constexpr (sizeof...(args) > 0) {
            if (level == 8) {
                const TraceBlock blocks[] = {{&args, static_cast<int>(sizeof args)}...};
                trace_blocks(ids_.entry_data, blocks, static_cast<int>(sizeof...(args)));
            }
        }
    }
    template <class... Extra>
    int end(int status, const Extra &...extra)
    {
        const tr_detail_level_t level = mss__trace_detail_levels[2];
        if (level == 1) {
            tr_record_id_1("_SEM", ids_.exit);
        } else if (level == 8) {
            const TraceBlock blocks[] = {{&status, static_cast<int>(sizeof status)},
                                         {&extra, static_cast<int>(sizeof extra)}...};
            trace_blocks(ids_.exit_data, blocks, static_cast<int>(1 + sizeof...(extra)));
        }
        return status;
    }

private:
    TraceIds ids_;
};

// Records a string (a path, a host name) at API level 8.
void trace_string(zt_uint32_t id, const char *text);

} // namespace zt::mss
