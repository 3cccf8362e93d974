// The table of symmetric encryption cases checked against OpenSSL, shared by the test of
// the per-type routines and the test through the crypto modules.
#pragma once

#include "mss_test_util.h"

namespace mss_test {

// One row drives both sides of a comparison: type selects the library routine, cipher the openssl
// one, and key is hex text holding the whole key for both. block, in bytes, sets the padding and
// also the length of the chaining value.
struct SymCase {
    zt_uint32_t type;
    const char *cipher; // openssl enc's name
    const char *key;
    size_t block;
};

inline const SymCase kSymCases[] = {
    {SEC_KT_DES_CBC, "des-cbc", "0123456789abcdef", 8},
    {SEC_KT_DES_MD5, "des-cbc", "133457799bbcdff1", 8},
    {SEC_KT_3DES_MD5, "des-ede3-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123", 8},
    {SEC_KT_AES256_MD5, "aes-256-cbc",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 16},
};

// With 8-byte blocks these pad to 8, 8, 16, 24 and 104 bytes, with 16-byte blocks to 16, 16, 16,
// 32 and 112, so full and partly filled last blocks both occur.
inline const size_t kPlainLengths[] = {1, 8, 16, 17, 100};

using CipherFn = int (*)(sec_key_t, sec_buffer_t, sec_buffer_t);

inline CipherFn mss_per_type_encrypt(zt_uint32_t type)
{
    // Every type but AES-256, triple DES included, goes to the DES routine, so a row for another
    // cipher needs its own branch here and in the decrypting twin.
    return type == SEC_KT_AES256_MD5 ? mss_aes256_encrypt_message : mss_des_encrypt_message;
}
inline CipherFn mss_per_type_decrypt(zt_uint32_t type)
{
    return type == SEC_KT_AES256_MD5 ? mss_aes256_decrypt_message : mss_des_decrypt_message;
}

inline Bytes sample_plaintext(size_t length)
{
    Bytes b(length);
    // The value wraps at i = 16, where 0x30 + 208 is 256 and stores 0, so the 17-byte sample ends
    // in a zero that only the recorded length tells from padding.
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<unsigned char>(0x30 + i * 13);
    return b;
}

// Encrypts through `encrypt`, compares with 01 | P | openssl enc of the zero-padded
// plaintext, and decrypts back through `decrypt`.
inline void check_against_openssl(const SymCase &c, size_t length, CipherFn encrypt,
                                  CipherFn decrypt)
{
    SCOPED_TRACE(std::string(c.cipher) + " type " + std::to_string(c.type) + " length " +
                 std::to_string(length));
    const Bytes key_bytes = unhex(c.key);
    sec_key_desc key = make_key(c.type, key_bytes);
    Bytes plain = sample_plaintext(length);
    sec_buffer_desc in = {static_cast<zt_int32_t>(length), plain.data()}, out = {}, back = {};
    ASSERT_EQ(0, encrypt(&key, &in, &out));
    const auto *o = static_cast<const unsigned char *>(out.value);
    const Bytes form(o, o + out.length);
    Bytes padded = plain;
    padded.resize((length + c.block - 1) / c.block * c.block, 0);
    const Bytes iv(key_bytes.begin(), key_bytes.begin() + static_cast<long>(c.block));
    char header[32];
    // The header records the plaintext length before padding: 17 gives 0100000011.
    snprintf(header, sizeof header, "01%08zx", length);
    EXPECT_EQ(header + hex(openssl_enc(c.cipher, key_bytes, iv, padded)), hex(form));
    ASSERT_EQ(0, decrypt(&key, &out, &back));
    ASSERT_EQ(static_cast<zt_int32_t>(length), back.length);
    EXPECT_EQ(hex(plain), hex(static_cast<unsigned char *>(back.value), length));
    mss__release_buffer(&out);
    mss__release_buffer(&back);
    sec_release_typed_key(&key);
}

} // namespace mss_test
