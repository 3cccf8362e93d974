// Signatures against their definitions computed by OpenSSL and Python: the DES-CBC code
// is the last block of openssl's DES-CBC of the zero-padded message; the digest methods
// encipher openssl's MD5 digest; an RSA signature cubed is 00 | SHA-1 | zeros | FF. A
// cube root forged for a verifier that checks only the digest bytes is refused.
#include "mss_cipher_cases.h"

using namespace mss_test;

namespace {

Bytes signature_of(sec_key_desc &key, const Bytes &message)
{
    Bytes m = message;
    sec_buffer_desc in = {static_cast<zt_int32_t>(m.size()), m.data()}, sig = {};
    EXPECT_EQ(0, sec_sign_message(&key, &in, &sig));
    const auto *p = static_cast<const unsigned char *>(sig.value);
    Bytes out(p, p + sig.length);
    mss__release_buffer(&sig);
    return out;
}

int verify(sec_key_desc &key, const Bytes &message, const Bytes &signature)
{
    Bytes m = message, s = signature;
    sec_buffer_desc in = {static_cast<zt_int32_t>(m.size()), m.data()};
    sec_buffer_desc sig = {static_cast<zt_int32_t>(s.size()), s.data()};
    return sec_verify_message(&key, &in, &sig);
}

struct Keys {
    std::pair<std::string, std::string> rsa512 = openssl_rsa_pair(512);
    std::pair<std::string, std::string> rsa1024 = openssl_rsa_pair(1024);
};

const Keys &keys()
{
    static const Keys k;
    return k;
}

TEST(DesCbc, LastBlockOfOpenSslDesCbc)
{
    const SymCase &c = kSymCases[0];
    const Bytes key_bytes = unhex(c.key);
    sec_key_desc key = make_key(c.type, key_bytes);
    for (size_t length : {3, 8, 16, 17, 100}) {
        const Bytes message = sample_plaintext(length);
        Bytes padded = message;
        padded.resize((length + 7) / 8 * 8, 0);
        const Bytes cbc = openssl_enc("des-cbc", key_bytes, key_bytes, padded);
        EXPECT_EQ(hex(Bytes(cbc.end() - 8, cbc.end())), hex(signature_of(key, message))) << length;
    }
    EXPECT_EQ(8, mss__get_signature_length(&key));
    sec_release_typed_key(&key);
}

TEST(Md5Cipher, EnciphersOpenSslMd5)
{
    for (size_t i = 1; i < 4; ++i) {
        const SymCase &c = kSymCases[i];
        const Bytes key_bytes = unhex(c.key);
        const Bytes iv(key_bytes.begin(), key_bytes.begin() + static_cast<long>(c.block));
        sec_key_desc key = make_key(c.type, key_bytes);
        const Bytes message = sample_plaintext(100);
        const Bytes expected = openssl_enc(c.cipher, key_bytes, iv, openssl_digest("md5", message));
        const Bytes sig = signature_of(key, message);
        EXPECT_EQ(hex(expected), hex(sig)) << c.cipher;
        EXPECT_EQ(16, mss__get_signature_length(&key));
        sec_release_typed_key(&key);
    }
}

TEST(Rsa, CubedSignatureIsTheSignersBlock)
{
    for (const auto *pair : {&keys().rsa512, &keys().rsa1024}) {
        const Bytes priv_bytes = unhex(pair->first);
        const zt_uint32_t type = priv_bytes[1] == 2 ? SEC_KT_RSA512_SHA : SEC_KT_RSA1024_SHA;
        sec_key_desc priv = make_key(type, priv_bytes);
        sec_key_desc pub = make_key(type, unhex(pair->second));
        const Bytes message = sample_plaintext(77);
        const Bytes sig = signature_of(priv, message);
        const int k = (priv_bytes[1] << 8 | priv_bytes[2]) / 8;
        ASSERT_EQ(static_cast<size_t>(k), sig.size());
        EXPECT_EQ(k, mss__get_signature_length(&pub));
        const Bytes sha = openssl_digest("sha1", message);
        const std::string block = python(R"(
import sys
q, s = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
k = len(s)
n = int.from_bytes(q[3:3 + k], 'big')
print(pow(int.from_bytes(s, 'big'), 3, n).to_bytes(k, 'big').hex())
)",
                                         {pair->second, hex(sig)});
        EXPECT_EQ("00" + hex(sha) + std::string(2 * (k - 22), '0') + "ff", block);
        EXPECT_EQ(0, verify(pub, message, sig));
        // The key's Chinese-remainder schedule gives what the bare (n, d) value gives.
        ASSERT_NE(nullptr, priv.schedule);
        Bytes bare_value = priv_bytes;
        sec_key_desc bare = {type, 0, static_cast<zt_int32_t>(bare_value.size()),
                             bare_value.data(), nullptr};
        EXPECT_EQ(hex(sig), hex(signature_of(bare, message)));
        sec_release_typed_key(&priv);
        sec_release_typed_key(&pub);
    }
}

TEST(Rsa, CubeRootForgeryIsRefused)
{
    // Without the key: s = floor(cbrt(00 | SHA-1 | FF...)); s^3 < n, so cubing it under
    // the public key gives a block that begins 00 | SHA-1 and ends in garbage.
    sec_key_desc pub = make_key(SEC_KT_RSA512_SHA, unhex(keys().rsa512.second));
    const Bytes message = sample_plaintext(40);
    const std::string forged = python(R"(
import hashlib, sys
msg, q = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
k = 64
n = int.from_bytes(q[3:3 + k], 'big')
target = int.from_bytes(b'\x00' + hashlib.sha1(msg).digest() + b'\xff' * (k - 21), 'big')
s = 1 << ((target.bit_length() + 2) // 3)  # Newton from above ends at the floor
while True:
    t = (2 * s + target // (s * s)) // 3
    if t >= s: break
    s = t
while s ** 3 > target: s -= 1
block = pow(s, 3, n).to_bytes(k, 'big')
assert block[1:21] == hashlib.sha1(msg).digest()  # what a digest-only check accepts
print(s.to_bytes(k, 'big').hex())
)",
                                      {hex(message), keys().rsa512.second});
    ASSERT_EQ(128u, forged.size());
    EXPECT_MSS_FAIL(verify(pub, message, unhex(forged)), MSS_S_SIGNATURE, "2650-512");
    sec_release_typed_key(&pub);
}

TEST(Lists, SplitBuffersSignAlikeForEveryType)
{
    // Pairs of signing and verifying keys: the same key, or an RSA pair.
    std::vector<std::pair<sec_key_desc, sec_key_desc>> all;
    for (const SymCase &c : kSymCases)
        all.push_back({make_key(c.type, unhex(c.key)), make_key(c.type, unhex(c.key))});
    all.push_back({make_key(SEC_KT_RSA512_SHA, unhex(keys().rsa512.first)),
                   make_key(SEC_KT_RSA512_SHA, unhex(keys().rsa512.second))});
    all.push_back({make_key(SEC_KT_RSA1024_SHA, unhex(keys().rsa1024.first)),
                   make_key(SEC_KT_RSA1024_SHA, unhex(keys().rsa1024.second))});
    Bytes message = sample_plaintext(150);
    // Cuts at and across block boundaries, with empty buffers between.
    const std::vector<std::vector<size_t>> splits = {
        {150}, {1, 149}, {7, 0, 9, 134}, {64, 64, 22}, {63, 2, 0, 85}, {3, 5, 8, 13, 21, 34, 66}};
    for (auto &[key, check] : all) {
        const Bytes whole = signature_of(key, message);
        for (const auto &cut : splits) {
            std::vector<sec_buffer_desc> list;
            size_t at = 0;
            for (size_t n : cut) {
                list.push_back({static_cast<zt_int32_t>(n), message.data() + at});
                at += n;
            }
            sec_buffer_desc sig = {};
            ASSERT_EQ(0, sec_sign_message_v(&key, static_cast<int>(list.size()), list.data(), &sig));
            EXPECT_EQ(hex(whole), hex(static_cast<unsigned char *>(sig.value), size_t(sig.length)))
                << std::hex << key.type;
            Bytes area(sig.length);
            int length = static_cast<int>(area.size());
            ASSERT_EQ(0, sec_sign_message2_v(&key, static_cast<int>(list.size()), list.data(),
                                             area.data(), &length));
            EXPECT_EQ(hex(whole), hex(area));
            EXPECT_EQ(0, sec_verify_message_v(&check, static_cast<int>(list.size()), list.data(), &sig));
            mss__release_buffer(&sig);
        }
        // One changed byte anywhere is caught.
        for (size_t at : {0, 75, 149}) {
            Bytes changed = message;
            changed[at] ^= 0x01;
            EXPECT_MSS_FAIL(verify(check, changed, whole), MSS_S_SIGNATURE, "2650-512");
        }
        EXPECT_EQ(0, verify(check, message, whole));
        sec_release_typed_key(&key);
        sec_release_typed_key(&check);
    }
}

TEST(Forms, SignatureAreasAndShapes)
{
    sec_key_desc aes = make_key(SEC_KT_AES256_MD5, unhex(kSymCases[3].key));
    Bytes message = sample_plaintext(30), area(16);
    sec_buffer_desc in = {30, message.data()};
    int length = 8;
    EXPECT_MSS_FAIL(sec_sign_message2(&aes, &in, area.data(), &length), SEC_S_MEMORY_ERR, "2650-518");
    EXPECT_EQ(16, length);
    ASSERT_EQ(0, sec_sign_message2(&aes, &in, area.data(), &length));
    EXPECT_EQ(16, length);
    length = 0;
    EXPECT_MSS_FAIL(sec_sign_message2(&aes, &in, nullptr, &length), SEC_S_MEMORY_ERR, "2650-518");
    EXPECT_EQ(16, length);

    sec_key_desc des = make_key(SEC_KT_DES_MD5, unhex(kSymCases[1].key));
    const Bytes sig = signature_of(des, message);
    ASSERT_EQ(16u, sig.size());
    EXPECT_MSS_FAIL(verify(des, message, Bytes(sig.begin(), sig.end() - 1)), MSS_S_SIGNATURE,
                    "2650-511");
    Bytes longer = sig; // CBC: a block more leaves the first 16 deciphered bytes alone
    longer.insert(longer.end(), 8, 0x5a);
    EXPECT_EQ(0, verify(des, message, longer));
    EXPECT_MSS_FAIL(verify(des, message, Bytes{}), MSS_S_SIGNATURE, "2650-511");

    sec_buffer_desc out = {};
    EXPECT_MSS_FAIL(sec_sign_message_v(&des, 0, &in, &out), SEC_S_ARGS_ERR, "2650-500");
    EXPECT_NE(std::string::npos, current_error().text.find("number: 2"));
    sec_buffer_desc empty = {0, message.data()};
    EXPECT_MSS_FAIL(sec_sign_message(&des, &empty, &out), SEC_S_ARGS_ERR, "2650-500");
    sec_key_desc unscheduled = {SEC_KT_DES_MD5, 0, 8, message.data(), nullptr};
    EXPECT_MSS_FAIL(sec_sign_message(&unscheduled, &in, &out), MSS_S_KEY_TYPE, "2650-510");
    sec_release_typed_key(&aes);
    sec_release_typed_key(&des);
}

} // namespace
