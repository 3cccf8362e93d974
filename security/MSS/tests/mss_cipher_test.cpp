// Message encryption through the library's per-type routines, against OpenSSL: the form
// 01 | P | ciphertext where the ciphertext is openssl enc -nopad of the zero-padded
// plaintext with the key's first bytes as chaining value. RSA blocks are opened by Python
// with the private exponent. The same routines serve the crypto modules, whose path
// through sec_encrypt_message is tested on a harnessed host (mss_module_test).
#include "mss_cipher_cases.h"

using namespace mss_test;

namespace {

TEST(Encrypt, MatchesOpenSslForEverySymmetricTypeAndLength)
{
    for (const SymCase &c : kSymCases)
        for (size_t length : kPlainLengths)
            check_against_openssl(c, length, mss_per_type_encrypt(c.type),
                                  mss_per_type_decrypt(c.type));
}

TEST(Encrypt, SameKeySamePlaintextSameForm)
{
    sec_key_desc key = make_key(SEC_KT_AES256_MD5, unhex(std::string(64, '7')));
    Bytes plain(16, 0x42);
    sec_buffer_desc in = {16, plain.data()}, a = {}, b = {};
    ASSERT_EQ(0, mss_aes256_encrypt_message(&key, &in, &a));
    ASSERT_EQ(0, mss_aes256_encrypt_message(&key, &in, &b));
    EXPECT_EQ(21, a.length);
    EXPECT_EQ(0, memcmp(a.value, b.value, 21));
    mss__release_buffer(&a);
    mss__release_buffer(&b);
    sec_release_typed_key(&key);
}

TEST(Decrypt, RefusesMalformedForms)
{
    sec_key_desc key = make_key(SEC_KT_DES_MD5, unhex("0123456789abcdef"));
    const char *const forms[] = {
        "0100000001",                         // 5 bytes
        "020000000101020304050607ff",         // marker 02
        "0100000001" "0102030405060708090a0b0c", // 12 ciphertext bytes
        "0100000064" "0102030405060708",      // says 100, holds 8
    };
    for (const char *f : forms) {
        Bytes b = unhex(f);
        sec_buffer_desc in = {static_cast<zt_int32_t>(b.size()), b.data()}, out = {};
        EXPECT_MSS_FAIL(mss_des_decrypt_message(&key, &in, &out), MSS_S_BAD_FORM, "2650-604");
        EXPECT_EQ(nullptr, out.value) << f;
    }
    Bytes plain(8, 1);
    sec_buffer_desc in = {8, plain.data()}, out = {};
    EXPECT_MSS_FAIL(mss_aes256_encrypt_message(&key, &in, &out), SEC_S_ARGS_ERR, "2650-510");
    sec_buffer_desc empty = {0, plain.data()};
    EXPECT_MSS_FAIL(mss_des_encrypt_message(&key, &empty, &out), SEC_S_ARGS_ERR, "2650-500");
    sec_release_typed_key(&key);
}

TEST(Rsa, HundredBytesMakeTwoBlocksThatPythonOpens)
{
    const auto pair = openssl_rsa_pair(512);
    sec_key_desc priv = make_key(SEC_KT_RSA512_SHA, unhex(pair.first));
    sec_key_desc pub = make_key(SEC_KT_RSA512_SHA, unhex(pair.second));
    Bytes plain(100);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 7 + 1);
    sec_buffer_desc in = {100, plain.data()}, a = {}, b = {}, back = {};
    ASSERT_EQ(0, mss_rsa_encrypt_message(&pub, &in, &a));
    ASSERT_EQ(133, a.length); // 5 + 2 x 64
    const Bytes form(static_cast<unsigned char *>(a.value), static_cast<unsigned char *>(a.value) + a.length);
    EXPECT_EQ("0100000064", hex(Bytes(form.begin(), form.begin() + 5)));
    // Each block is 00 | piece | fill | FF; the fill of the short last block is random,
    // so two encryptions differ while both open to the plaintext.
    const std::string opened = python(R"(
import sys
p, c = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
k = 64
n, d = int.from_bytes(p[3:3 + k], 'big'), int.from_bytes(p[3 + k:], 'big')
out, ok = b'', True
for i in range(5, len(c), k):
    m = pow(int.from_bytes(c[i:i + k], 'big'), d, n).to_bytes(k, 'big')
    ok = ok and m[0] == 0 and m[-1] == 0xff
    out += m[1:-1]
print(out[:100].hex() if ok else 'bad block')
)",
                                      {pair.first, hex(form)});
    EXPECT_EQ(hex(plain), opened);
    ASSERT_EQ(0, mss_rsa_encrypt_message(&pub, &in, &b));
    EXPECT_NE(0, memcmp(a.value, b.value, 133));
    ASSERT_EQ(0, mss_rsa_decrypt_message(&priv, &b, &back));
    ASSERT_EQ(100, back.length);
    EXPECT_EQ(0, memcmp(back.value, plain.data(), 100));
    for (sec_buffer_desc *x : {&a, &b, &back})
        mss__release_buffer(x);
    sec_release_typed_key(&priv);
    sec_release_typed_key(&pub);
}

} // namespace
