// Typed keys: the six types, what makes a key usable, its schedule, its marshalled form
// (type, version, length, value; big-endian) and its release. An RSA value is trusted
// only when its form byte, bit count and exponent length agree with its length, since
// the RSA primitive reads as many bytes as the value claims.
#include <stdlib.h>
#include <string.h>

#include "mss_internal.h"

using namespace zt::mss;
using zt::has::load_be32;
using zt::has::release_schedule;
using zt::has::store_be32;

namespace {

// The order is part of the contract: mss__sym_key_type_valid looks at the first four entries only,
// so symmetric types must stay in front. A new type also needs its lengths in mss__key_valid2 and
// a new count in sec_get_key_types.
constexpr zt_uint32_t kTypes[6] = {SEC_KT_DES_CBC,    SEC_KT_DES_MD5,    SEC_KT_3DES_MD5,
                                   SEC_KT_AES256_MD5, SEC_KT_RSA512_SHA, SEC_KT_RSA1024_SHA};

// The value starts with a form byte and a two-byte big-endian bit count (512 is 0x02, 0x00),
// followed by the modulus from v[3]. A type other than the 512-bit one is taken as 1024 bits, so
// callers must have made sure that it is an RSA type.
bool rsa_value_sound(zt_uint32_t type, const unsigned char *v, zt_int32_t length)
{
    const int bits = type == SEC_KT_RSA512_SHA ? 512 : 1024, k = bits / 8;
    if ((v[1] << 8 | v[2]) != bits || !(v[3] & 0x80)) // the modulus has exactly `bits` bits
        return false;
    if (v[0] == KRYV_RSA_PRIVATE_KEY)
        return length == 2 * k + 3;
    // A public value ends with the exponent's length, which must be 1, and the exponent, which
    // must be odd. With k = 64 they are v[67] and v[68], the last of 69 bytes.
    return v[0] == KRYV_RSA_PUBLIC_KEY && length == k + 5 && v[3 + k] == 1 && (v[4 + k] & 1);
}

// Attaches a schedule of `bytes` bytes built by `build` (false: the primitive refused).
template <class Build>
int attach_schedule(sec_key_t key, size_t bytes, const char *routine, Build &&build)
{
    // The holder and the schedule words are separate allocations. Both are made before the key is
    // touched, so a failure leaves the key with the schedule it had.
    auto *holder = static_cast<sec_key_schedule_t *>(calloc(1, sizeof(sec_key_schedule_t)));
    auto *area = static_cast<uint32_t *>(calloc(1, bytes));
    if (holder == nullptr || area == nullptr) {
        free(holder);
        free(area);
        return no_memory(routine, bytes);
    }
    if (!build(area)) {
        // A refused build may have left words derived from the key in the area, so it is released
        // with its size; the holder contains nothing yet.
        sec__safe_free(area, bytes);
        free(holder);
        return raise(MSS_S_CIPHER, M_SCHEDULE);
    }
    // The old schedule goes only now that its successor is complete. The byte length is stored
    // beside the pointer so that the release knows how much there is.
    release_schedule(key);
    holder->length = static_cast<zt_int32_t>(bytes);
    holder->bytes = area;
    key->schedule = holder;
    return 0;
}

} // namespace

extern "C" {

int mss__key_type_valid(zt_uint32_t type)
{
    for (zt_uint32_t t : kTypes)
        if (t == type)
            return 1;
    return 0;
}

int mss__sym_key_type_valid(zt_uint32_t type)
{
    // Stops after the fourth entry of kTypes, where the RSA types begin.
    for (int i = 0; i < 4; ++i)
        if (kTypes[i] == type)
            return 1;
    return 0;
}

int mss__asym_key_type_valid(zt_uint32_t type)
{
    return type == SEC_KT_RSA512_SHA || type == SEC_KT_RSA1024_SHA;
}

int mss__key_valid2(zt_uint32_t type, zt_int32_t length)
{
    switch (type) {
    case SEC_KT_DES_CBC:
    case SEC_KT_DES_MD5:
        return length == 8;
    case SEC_KT_3DES_MD5:
        return length == 24;
    case SEC_KT_AES256_MD5:
        return length == 32;
    case SEC_KT_RSA512_SHA:
        // For a k-byte modulus the private form takes 2k + 3 bytes and the public form k + 5: 131
        // and 69 for k = 64, and 259 and 133 for k = 128 below.
        return length == 131 || length == 69;
    case SEC_KT_RSA1024_SHA:
        return length == 259 || length == 133;
    default:
        return 0;
    }
}

int mss__key_valid(sec_key_t key)
{
    // The length is checked first because rsa_value_sound reads from the value at positions that
    // depend on the key size.
    if (key == nullptr || key->value == nullptr || !mss__key_valid2(key->type, key->length))
        return 0;
    if (mss__asym_key_type_valid(key->type))
        return rsa_value_sound(key->type, static_cast<const unsigned char *>(key->value),
                               key->length);
    // A symmetric key is usable only once its schedule has been built; an RSA key passes above
    // without one.
    const sec_key_schedule_t *s = schedule_of(key);
    return s != nullptr && s->bytes != nullptr;
}

int mss__check_args(const char *routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    if (key == nullptr)
        return bad_param(routine, 1, uint64_t(0));
    if (in == nullptr || in->length <= 0 || in->value == nullptr)
        return bad_param(routine, 2, in);
    if (out == nullptr)
        return bad_param(routine, 3, uint64_t(0));
    // Comes last, so that null arguments are reported by their position before the key's contents
    // are judged. Of out only the pointer is checked.
    if (!mss__key_type_valid(key->type) || !mss__key_valid(key))
        return raise(SEC_S_ARGS_ERR, M_BAD_KEY, key->type);
    return 0;
}

int mss__compute_des_schedule(sec_key_t key)
{
    if (key == nullptr || key->value == nullptr)
        return bad_param("mss__compute_des_schedule", 1, key);
    // n is the number of 8-byte DES keys: a length of 8 gives 1 and 24 gives 3. Length 16 gives 2
    // and is accepted here, although mss__key_valid2 knows no type of that length. The factor 4
    // below turns schedule words into bytes.
    const int n = key->length / 8;
    if (key->length % 8 != 0 || n < 1 || n > 3)
        return raise(MSS_S_CIPHER, M_SCHEDULE);
    return attach_schedule(key, KRYV_DES_SCHEDULE_WORDS(n) * 4, "mss__compute_des_schedule",
                           [&](uint32_t *area) {
                               return Kryv_desKey(static_cast<const unsigned char *>(key->value),
                                                  n, area) != nullptr;
                           });
}

int mss__compute_aes256_schedule(sec_key_t key)
{
    if (key == nullptr || key->value == nullptr)
        return bad_param("mss__compute_aes256_schedule", 1, key);
    if (key->length != 32)
        return raise(MSS_S_CIPHER, M_SCHEDULE);
    return attach_schedule(key, KRYV_AES_SCHEDULE_WORDS(32, 16) * 4,
                           "mss__compute_aes256_schedule", [&](uint32_t *area) {
                               return Kryv_aesKey(static_cast<const unsigned char *>(key->value),
                                                  32, area, 16) != nullptr;
                           });
}

int mss__compute_rsa_schedule(sec_key_t key)
{
    // Only a private key gains from a schedule; one that cannot be made is no failure.
    if (key == nullptr || key->value == nullptr || !mss__asym_key_type_valid(key->type) ||
        !rsa_value_sound(key->type, static_cast<const unsigned char *>(key->value), key->length))
        return 0;
    sec_key_schedule_t crt = {};
    // On success crt owns the schedule bytes until the holder takes them over, so a failed malloc
    // below has to release them here.
    if (!rsa_crt_schedule(static_cast<const unsigned char *>(key->value), key->length, &crt))
        return 0;
    auto *holder = static_cast<sec_key_schedule_t *>(malloc(sizeof(sec_key_schedule_t)));
    if (holder == nullptr) {
        sec__safe_free(crt.bytes, static_cast<size_t>(crt.length));
        return 0;
    }
    // Reached only when the new schedule and its holder both exist; on the earlier returns the key
    // keeps whatever schedule it had.
    release_schedule(key);
    *holder = crt;
    key->schedule = holder;
    return 0;
}

void mss__release_buffer(sec_buffer_t buf)
{
    if (buf == nullptr)
        return;
    // A length of zero or less is passed on as 0, since a negative one would convert to a huge
    // size. The fields are reset afterwards, so releasing the same buffer again frees nothing; the
    // descriptor itself stays with the caller.
    if (buf->value != nullptr)
        sec__safe_free(buf->value, buf->length > 0 ? static_cast<size_t>(buf->length) : 0);
    buf->length = 0;
    buf->value = nullptr;
}

int sec_get_key_types(sec_buffer_t buf, int *count, zt_uint32_t **first)
{
    enter();
    static const TraceIds ids = {53, 54, 55, 56};
    ApiTrace trace(ids, buf, count, first);
    if (buf == nullptr)
        return trace.end(bad_param("sec_get_key_types", 1, uint64_t(0)));
    if (count == nullptr)
        return trace.end(bad_param("sec_get_key_types", 2, uint64_t(0)));
    if (first == nullptr)
        return trace.end(bad_param("sec_get_key_types", 3, uint64_t(0)));
    auto *codes = static_cast<zt_uint32_t *>(malloc(sizeof kTypes));
    if (codes == nullptr)
        return trace.end(no_memory("sec_get_key_types", sizeof kTypes));
    // The caller gets a copy of its own. buf->value and *first point to the same 24 bytes, so they
    // must be released once only, through one of the two.
    memcpy(codes, kTypes, sizeof kTypes);
    buf->length = sizeof kTypes;
    buf->value = codes;
    *count = 6;
    *first = codes;
    return trace.end(0);
}

int sec_check_typed_key(zt_uint32_t type)
{
    enter();
    static const TraceIds ids = {49, 50, 51, 52};
    ApiTrace trace(ids, type);
    if (!mss__key_type_valid(type))
        return trace.end(raise(MSS_S_KEY_TYPE, M_TYPE, type));
    // A known type is not enough: the final answer is whether the crypto module for it could be
    // loaded.
    return trace.end(mss__load_crypto_module(type));
}

int sec_release_typed_key(sec_key_t key)
{
    enter();
    sec__typedkf_free_key(key);
    return 0;
}

int sec_marshal_typed_key(sec_key_t key, sec_buffer_t out)
{
    enter();
    static const TraceIds ids = {283, 284, 285, 286};
    ApiTrace trace(ids, key, out);
    if (key == nullptr)
        return trace.end(bad_param("sec_marshal_typed_key", 1, uint64_t(0)));
    if (out == nullptr)
        return trace.end(bad_param("sec_marshal_typed_key", 2, uint64_t(0)));
    out->length = 0;
    out->value = nullptr;
    // A symmetric key without a schedule is refused too, though the schedule is not part of the
    // marshalled form. out was emptied before, so a failure leaves no stale pointer in it.
    if (!mss__key_valid(key))
        return trace.end(raise(MSS_S_KEY_TYPE, M_BAD_KEY, key->type));
    // The 12 bytes are three 4-byte fields, so an AES key with its 32-byte value takes 44.
    const size_t size = 12 + static_cast<size_t>(key->length);
    auto *bytes = static_cast<unsigned char *>(malloc(size));
    if (bytes == nullptr)
        return trace.end(no_memory("sec_marshal_typed_key", size));
    store_be32(bytes, key->type);
    // Version -1 is stored as 0xFFFFFFFF, and the cast in sec_unmarshal_typed_key turns it back
    // into -1.
    store_be32(bytes + 4, static_cast<zt_uint32_t>(key->version));
    store_be32(bytes + 8, static_cast<zt_uint32_t>(key->length));
    memcpy(bytes + 12, key->value, static_cast<size_t>(key->length));
    out->length = static_cast<zt_int32_t>(size);
    out->value = bytes;
    return trace.end(0);
}

int sec_unmarshal_typed_key(sec_buffer_t in, sec_key_t out)
{
    enter();
    static const TraceIds ids = {287, 288, 289, 290};
    ApiTrace trace(ids, in, out);
    if (in == nullptr)
        return trace.end(bad_param("sec_unmarshal_typed_key", 1, uint64_t(0)));
    // The input is judged before out is checked for null, which is why out needs its own test
    // inside this branch.
    if (in->length < 12 || in->value == nullptr) {
        if (out != nullptr)
            *out = sec_key_desc{}; // every failure leaves the key cleared
        return trace.end(raise(MSS_S_BAD_FORM, M_UNMARSHAL_SHORT, in->length));
    }
    if (out == nullptr)
        return trace.end(bad_param("sec_unmarshal_typed_key", 2, uint64_t(0)));
    *out = sec_key_desc{};
    const auto *bytes = static_cast<const unsigned char *>(in->value);
    const zt_uint32_t type = load_be32(bytes);
    if (!mss__key_type_valid(type))
        return trace.end(raise(MSS_S_BAD_FORM, M_UNMARSHAL_BAD, 1, type));
    const auto version = static_cast<zt_int32_t>(load_be32(bytes + 4));
    const auto length = static_cast<zt_int32_t>(load_be32(bytes + 8));
    // Once the length fits the type it is at most 259, so the sum below cannot overflow and the
    // allocation stays small.
    if (!mss__key_valid2(type, length))
        return trace.end(raise(MSS_S_BAD_FORM, M_UNMARSHAL_BAD, 2, length));
    // The size must match exactly; trailing bytes are refused as well. A DES key has to arrive as
    // 12 + 8 = 20 bytes.
    if (in->length != 12 + length)
        return trace.end(raise(MSS_S_BAD_FORM, M_UNMARSHAL_BAD, 3, in->length));
    auto *value = malloc(static_cast<size_t>(length));
    if (value == nullptr)
        return trace.end(no_memory("sec_unmarshal_typed_key", static_cast<uint64_t>(length)));
    // The key gets its own copy of the value, so the input buffer can be released independently of
    // it.
    memcpy(value, bytes + 12, static_cast<size_t>(length));
    *out = {type, version, length, value, nullptr};
    // The marshalled form carries no schedule, so it is built anew here. If that fails, the copied
    // value is released before the error is returned.
    const int rc = schedule_builder(type)(out);
    if (rc != 0)
        sec__typedkf_free_key(out);
    return trace.end(rc);
}

} // extern "C"
