// AES/Rijndael, DES, triple DES and RC4 against the published vectors and against
// OpenSSL (libmcrypt for the Rijndael block sizes OpenSSL lacks) on random data, in both
// modes and directions, in place and streamed, with and without the AES instructions.
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>
#ifdef KRYV_TEST_HAVE_MCRYPT
#include <mcrypt.h>
#endif

#include <memory>

#include "kryv_both_paths.h"
#include "kryv_internal.h"
#include "kryv_test_util.h"

namespace {

// The tests release a schedule with std::free, since the key setup allocates it when it gets no
// buffer. The default deleter of unique_ptr would apply delete to it, which is undefined for
// memory that did not come from new.
struct Free {
    void operator()(void *p) const { std::free(p); }
};
using Schedule = std::unique_ptr<uint32_t, Free>;

// The null third argument asks the key setup to allocate the schedule, which the returned pointer
// then owns. A refused key gives an empty pointer, so a caller that reads the schedule words needs
// a valid key. Sizes are in bytes, and the block defaults to the 16 of AES.
Schedule aes_key(const Bytes &key, int block = 16)
{
    return Schedule(Kryv_aesKey(key.data(), int(key.size()), nullptr, block));
}

// The number of keys comes from the length: 8 bytes give single DES, 16 give two keys and 24 give
// three. The division drops a trailing partial key.
Schedule des_key(const Bytes &keys)
{
    return Schedule(Kryv_desKey(keys.data(), int(keys.size() / 8), nullptr));
}

// Runs a cipher call over a copy of `data`; `iv` is updated when given.
template <class F> Bytes apply(const Bytes &data, F &&f)
{
    // The output has its own buffer, so the input stays intact for the in-place run that follows.
    // With empty data both pointers may be null.
    Bytes out(data.size());
    f(data.data(), out.data());
    return out;
}

// ---- Published vectors ------------------------------------------------------------------

TEST_P(BothPaths, PublishedBlockCipherVectors)
{
    struct Case {
        const char *name, *key, *plain, *cipher;
    };
    const Case aes[] = {
        // FIPS 197 appendix C.
        {"AES-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // FIPS 197 appendix B.
        {"AES-128 B", "2b3f4c92420bce57e3989dce43c2c7c5", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto &c : aes) {
        auto ks = aes_key(unhex(c.key));
        ASSERT_TRUE(ks) << c.name;
        const Bytes p = unhex(c.plain);
        Bytes x = p;
        // A null chaining value selects ECB, and input and output are the same buffer. The first
        // argument is 0 to encrypt and 1 to decrypt; one schedule serves both, as it holds words
        // for each direction.
        Kryv_aes(0, ks.get(), nullptr, x.data(), x.data(), 16);
        EXPECT_EQ(hex(x), c.cipher) << c.name;
        // This decrypts what the call above produced, not the published ciphertext. Two matching
        // mistakes would still round-trip, so the comparison with the vector is needed as well.
        Kryv_aes(1, ks.get(), nullptr, x.data(), x.data(), 16);
        EXPECT_EQ(x, p) << c.name;
    }
    // The bytes of the all-ones key have eight set bits each, which is even parity where DES keys
    // nominally have odd. The case passes only if the key setup accepts such a key.
    const Case des[] = {
        {"DES", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"DES now", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"DES zero", "0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"DES ones", "ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    };
    for (const auto &c : des) {
        auto ks = des_key(unhex(c.key));
        const Bytes p = unhex(c.plain);
        Bytes x = p;
        Kryv_des(0, ks.get(), nullptr, x.data(), x.data(), 8);
        EXPECT_EQ(hex(x), c.cipher) << c.name;
        Kryv_des(1, ks.get(), nullptr, x.data(), x.data(), 8);
        EXPECT_EQ(x, p) << c.name;
    }
}

TEST(Rc4, PublishedVectors)
{
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto &c : cases) {
        unsigned char st[KRYV_RC4_STATE_SIZE];
        const std::string k = c.key, p = c.plain;
        // With a caller's buffer the key setup returns that same pointer and nothing has to be
        // freed. The length is passed separately, so the terminating zero of the string is not
        // part of the key.
        ASSERT_EQ(Kryv_rc4Key(reinterpret_cast<const unsigned char *>(k.data()),
                              unsigned(k.size()), st),
                  st);
        Bytes out(p.size());
        Kryv_rc4(st, reinterpret_cast<const unsigned char *>(p.data()), out.data(),
                 unsigned(p.size()));
        EXPECT_EQ(hex(out), c.cipher) << c.key;
    }
}

// The schedule words of the FIPS 197 appendix A.1 key expansion, and the decryption
// words as the encryption words in reverse order.
TEST(Aes, ScheduleLayout)
{
    auto ks = aes_key(unhex("2b3f4c92420bce57e3989dce43c2c7c5"));
    const uint32_t *w = ks.get();
    // Two header words precede the round keys: the block size in bytes, then the number of words
    // for one direction. A 16-byte key has 10 rounds and so 11 round keys of 4 words, which makes
    // 44.
    EXPECT_EQ(w[0], 16u);
    ASSERT_EQ(w[1], 44u);
    // Pairs of word index and value. Words 0 to 3 are the key itself, with its first byte in the
    // high-order position: 2b 7e 15 16 becomes 0x2b7e1516. Word 4 is the first derived one, and 40
    // to 43 form the last round key.
    const uint32_t expect[][2] = {{0, 0x2b7e1516}, {3, 0x09cf4f3c}, {4, 0xa0fafe17},
                                  {5, 0x88542cb1}, {6, 0x23a33939}, {7, 0x2a6c7605},
                                  {40, 0xd014f9a8}, {43, 0xb6630ca6}};
    for (const auto &e : expect)
        EXPECT_EQ(w[2 + e[0]], e[1]) << "word " << e[0];
    // The decryption words start right after the two header words and the 44 encryption words.
    const uint32_t *dk = w + 2 + 44;
    // The order is reversed word by word, not by groups of four: dk[0] is encryption word 43 and
    // dk[43] is word 0. Only the first and last round keys are compared, so this loop says nothing
    // about words 4 to 39.
    for (int i : {0, 1, 2, 3, 40, 41, 42, 43})
        EXPECT_EQ(dk[i], w[2 + 43 - i]) << "decryption word " << i;

    // A 32-byte key has 14 rounds, hence 15 round keys of 4 words, or 60 for one direction. Two
    // directions and the two header words make 122 words, which is 488 bytes.
    EXPECT_EQ(KRYV_AES_SCHEDULE_WORDS(32, 16) * 4, 488);
    auto k256 = aes_key(Bytes(32, 7));
    EXPECT_EQ(k256.get()[1], 60u);
    // The number of Rijndael rounds follows the larger of key and block. A 16-byte key with a
    // 32-byte block therefore takes 14 rounds, not 10, and needs 15 round keys of 8 words.
    auto wide = aes_key(Bytes(16, 7), 32);
    EXPECT_EQ(wide.get()[0], 32u);
    EXPECT_EQ(wide.get()[1], 8u * 15);
}

// ---- Agreement with OpenSSL --------------------------------------------------------------

const EVP_CIPHER *evp_aes(size_t key, bool cbc)
{
    switch (key) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    // Any size other than 16 or 24 ends up here, so callers must pass a 32-byte key in that case;
    // OpenSSL would read 32 bytes from a shorter one too.
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

Bytes openssl_evp(const EVP_CIPHER *c, bool decrypt, const Bytes &key, const Bytes &iv,
                  const Bytes &in)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // OpenSSL's direction flag is 1 to encrypt, the reverse of the Kryv calls. An empty vector
    // stands for ECB and is passed as null.
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                      decrypt ? 0 : 1);
    // With padding on, encryption would add a block and decryption would check the end of random
    // data for padding bytes. Turned off, the output is as long as the input, provided that is a
    // whole number of blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

TEST_P(BothPaths, AesAgreesWithOpenSsl)
{
    // The constant seed gives both values of the fixture parameter the same sequence, so the fast
    // and portable runs see the same keys and data.
    std::mt19937_64 rng(10);
    // The lengths run from nothing to 65536 blocks. 128 + 48 is 11 blocks, so code that takes
    // eight at a time has three left over.
    for (size_t klen : {16, 24, 32})
        for (bool cbc : {false, true})
            for (bool decrypt : {false, true})
                for (size_t len : {0, 16, 48, 128, 128 + 48, 1 << 20}) {
                    // Decryption gets random input as well: without padding, any whole number of
                    // blocks is a valid ciphertext.
                    const Bytes key = random_bytes(rng, klen), in = random_bytes(rng, len);
                    const Bytes iv0 = cbc ? random_bytes(rng, 16) : Bytes();
                    const Bytes ref = openssl_evp(evp_aes(klen, cbc), decrypt, key, iv0, in);
                    auto ks = aes_key(key);
                    // The cipher call overwrites the chaining value, so this run and the in-place
                    // run each start from their own copy of iv0.
                    Bytes iv = iv0;
                    const Bytes out = apply(in, [&](const unsigned char *i, unsigned char *o) {
                        Kryv_aes(decrypt, ks.get(), cbc ? iv.data() : nullptr, i, o,
                                 unsigned(len));
                    });
                    EXPECT_EQ(out, ref) << "key " << klen << (cbc ? " CBC" : " ECB")
                                        << (decrypt ? " decrypt " : " encrypt ") << len;
                    // In place, and the chaining value left behind is the last ciphertext.
                    Bytes inplace = in, iv2 = iv0;
                    Kryv_aes(decrypt, ks.get(), cbc ? iv2.data() : nullptr, inplace.data(),
                             inplace.data(), unsigned(len));
                    EXPECT_EQ(inplace, ref);
                    // An empty message has no last block, and stepping 16 bytes back from its end
                    // would leave the vector.
                    if (cbc && len) {
                        // The ciphertext is the input when decrypting and the output when
                        // encrypting.
                        const Bytes &c = decrypt ? in : ref;
                        EXPECT_EQ(iv, Bytes(c.end() - 16, c.end()));
                        // In-place decryption overwrites the ciphertext with plaintext, so this
                        // holds only if the last ciphertext block is kept before it is lost.
                        EXPECT_EQ(iv2, iv);
                    }
                }
}

// Reference DES on data, replaced by the result. A null iv selects ECB; otherwise CBC is used and
// iv receives the final chaining value, as the Kryv calls do. The key length must be 8, 16 or 24
// bytes.
void openssl_des(const Bytes &keys, bool decrypt, Bytes *iv, Bytes &data)
{
    DES_key_schedule ks[3];
    const size_t n = keys.size() / 8;
    for (size_t i = 0; i < n; ++i) {
        DES_cblock k;
        std::memcpy(k, keys.data() + 8 * i, 8);
        // Random keys seldom have the right parity, and the checked variant would refuse them.
        DES_set_key_unchecked(&k, &ks[i]);
    }
    // Two keys are used as K1, K2, K1, so the third falls back to the first unless there are
    // three. With one key these references are not used for encryption, since the single DES calls
    // take k1 alone.
    DES_key_schedule &k1 = ks[0], &k2 = ks[n > 1 ? 1 : 0], &k3 = ks[n == 3 ? 2 : 0];
    const int enc = decrypt ? DES_DECRYPT : DES_ENCRYPT;
    if (!iv) {
        // The ECB calls of OpenSSL handle a single 8-byte block each, hence the loop.
        for (size_t i = 0; i < data.size(); i += 8) {
            auto *b = reinterpret_cast<DES_cblock *>(data.data() + i);
            if (n == 1)
                DES_ecb_encrypt(b, b, &k1, enc);
            else
                DES_ecb3_encrypt(b, b, &k1, &k2, &k3, enc);
        }
        return;
    }
    // DES_ncbc_encrypt writes the last ciphertext block back to the vector, which DES_cbc_encrypt
    // does not. The copy in v is what carries the final value to the caller.
    DES_cblock v;
    std::memcpy(v, iv->data(), 8);
    Bytes out(data.size());
    if (n == 1)
        DES_ncbc_encrypt(data.data(), out.data(), long(data.size()), &k1, &v, enc);
    else
        DES_ede3_cbc_encrypt(data.data(), out.data(), long(data.size()), &k1, &k2, &k3, &v,
                             enc);
    std::memcpy(iv->data(), v, 8);
    data = out;
}

TEST(Des, SingleAndTripleAgreeWithOpenSsl)
{
    std::mt19937_64 rng(11);
    for (size_t nkeys : {1, 2, 3})
        for (bool cbc : {false, true})
            for (bool decrypt : {false, true})
                for (size_t len : {0, 8, 24, 4096}) {
                    const Bytes keys = random_bytes(rng, 8 * nkeys), in = random_bytes(rng, len);
                    // iv must be copied from iv_ref before the reference call below changes it.
                    Bytes ref = in, iv_ref = random_bytes(rng, 8), iv = iv_ref;
                    openssl_des(keys, decrypt, cbc ? &iv_ref : nullptr, ref);
                    auto ks = des_key(keys);
                    // The first word of a DES schedule is the number of keys, unlike an AES
                    // schedule, where it is the block size.
                    ASSERT_EQ(ks.get()[0], nkeys);
                    Bytes out = in;
                    Kryv_des(decrypt, ks.get(), cbc ? iv.data() : nullptr, out.data(),
                             out.data(), unsigned(len));
                    EXPECT_EQ(out, ref) << nkeys << " keys" << (cbc ? " CBC" : " ECB")
                                        << (decrypt ? " decrypt " : " encrypt ") << len;
                    if (cbc && len) {
                        EXPECT_EQ(iv, iv_ref);
                    }
                }
}

TEST(Rc4, AgreesWithOpenSslAcrossCalls)
{
    std::mt19937_64 rng(12);
    for (size_t klen : {1, 5, 16, 256}) {
        const Bytes key = random_bytes(rng, klen), in = random_bytes(rng, 100000);
        RC4_KEY rk;
        RC4_set_key(&rk, int(klen), key.data());
        Bytes ref(in.size());
        RC4(&rk, in.size(), in.data(), ref.data());

        unsigned char *st = Kryv_rc4Key(key.data(), unsigned(klen), nullptr);
        ASSERT_NE(st, nullptr);
        Bytes out = in;
        size_t at = 0;
        // The pieces sum to 34358 bytes, and the call after the loop takes the other 65642.
        // OpenSSL did it all in one call, so the results match only if the state carries the exact
        // keystream position over; the empty piece must not move it.
        for (size_t piece : {0, 1, 7, 8, 9, 1000, 33333}) {
            Kryv_rc4(st, out.data() + at, out.data() + at, unsigned(piece));
            at += piece;
        }
        Kryv_rc4(st, out.data() + at, out.data() + at, unsigned(in.size() - at));
        EXPECT_EQ(out, ref) << "key of " << klen << " bytes";
        std::free(st);
    }
}

#ifdef KRYV_TEST_HAVE_MCRYPT
// Rijndael with 24- and 32-byte blocks; libmcrypt names the cipher by its block size.
TEST(Rijndael, WideBlocksAgreeWithMcrypt)
{
    std::mt19937_64 rng(13);
    // A 16-byte block is AES, which ties this reference to the other tests.
    for (int block : {16, 24, 32})
        for (size_t klen : {16, 24, 32})
            for (bool cbc : {false, true}) {
                const std::string name = "rijndael-" + std::to_string(block * 8);
                MCRYPT td = mcrypt_module_open(const_cast<char *>(name.c_str()), nullptr,
                                               const_cast<char *>(cbc ? "cbc" : "ecb"), nullptr);
                ASSERT_TRUE(td != MCRYPT_FAILED) << name;
                const Bytes key = random_bytes(rng, klen), in = random_bytes(rng, 5 * size_t(block));
                Bytes iv = random_bytes(rng, size_t(block)), miv = iv;
                // One opened module serves both directions: init sets the key and vector afresh
                // each time, and deinit ends that use without closing the module.
                for (bool decrypt : {false, true}) {
                    Bytes ref = in;
                    mcrypt_generic_init(td, const_cast<unsigned char *>(key.data()), int(klen),
                                        miv.data());
                    if (decrypt)
                        mdecrypt_generic(td, ref.data(), int(ref.size()));
                    else
                        mcrypt_generic(td, ref.data(), int(ref.size()));
                    mcrypt_generic_deinit(td);

                    auto ks = aes_key(key, block);
                    Bytes out = in, v = iv;
                    Kryv_aes(decrypt, ks.get(), cbc ? v.data() : nullptr, out.data(), out.data(),
                             unsigned(out.size()));
                    EXPECT_EQ(out, ref) << name << " key " << klen << (cbc ? " CBC" : " ECB")
                                        << (decrypt ? " decrypt" : " encrypt");
                }
                mcrypt_module_close(td);
            }
}
#endif

// ---- Modes and argument checks -----------------------------------------------------------

TEST_P(BothPaths, ChainingAcrossCallsAndDesMac)
{
    std::mt19937_64 rng(14);
    const Bytes key = random_bytes(rng, 32), data = random_bytes(rng, 32), iv0 = random_bytes(rng, 16);
    auto ks = aes_key(key);
    Bytes one(32), two(32), iv1 = iv0, iv2 = iv0;
    Kryv_aes(0, ks.get(), iv1.data(), data.data(), one.data(), 32);
    Kryv_aes(0, ks.get(), iv2.data(), data.data(), two.data(), 16);
    // The second call continues from the chaining value the first left in iv2. If that were not
    // updated, the second block of two would differ from that of one.
    Kryv_aes(0, ks.get(), iv2.data(), data.data() + 16, two.data() + 16, 16);
    EXPECT_EQ(one, two);
    EXPECT_EQ(iv1, iv2);

    // A null output computes the same final chaining value as with an output buffer.
    const Bytes dkeys = random_bytes(rng, 16), msg = random_bytes(rng, 64);
    auto dks = des_key(dkeys);
    Bytes out(64), mac1(8, 0), mac2(8, 0);
    Kryv_des(0, dks.get(), mac1.data(), msg.data(), out.data(), 64);
    Kryv_des(0, dks.get(), mac2.data(), msg.data(), nullptr, 64);
    EXPECT_EQ(mac1, mac2);
    // The final chaining value is the last ciphertext block, which with a zero starting vector is
    // the CBC-MAC of the message.
    EXPECT_EQ(mac1, Bytes(out.end() - 8, out.end()));
}

TEST(Des, ThreeEqualKeysAreSingleDes)
{
    std::mt19937_64 rng(15);
    const Bytes k = random_bytes(rng, 8), data = random_bytes(rng, 64);
    Bytes k3 = k;
    // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two steps cancel
    // out and leave single DES, which three encryptions in a row would not give.
    k3.insert(k3.end(), k.begin(), k.end());
    k3.insert(k3.end(), k.begin(), k.end());
    auto s1 = des_key(k), s3 = des_key(k3);
    Bytes a = data, b = data, iva(8, 1), ivb(8, 1);
    Kryv_des(0, s1.get(), iva.data(), a.data(), a.data(), 64);
    Kryv_des(0, s3.get(), ivb.data(), b.data(), b.data(), 64);
    EXPECT_EQ(a, b);
}

TEST(Ciphers, RefusedArguments)
{
    const Bytes key(32, 1);
    // Keys must be 16, 24 or 32 bytes, and so must blocks; each pair breaks one of the two rules.
    // The buffer holds 32 bytes, so the length of 33 has to be refused before the key is read.
    struct KeyCase {
        int key, block;
    } bad_aes[] = {{20, 16}, {0, 16}, {16, 20}, {33, 32}, {16, 0}};
    for (const auto &c : bad_aes) {
        // Cleared before the call, so that an error left by an earlier case cannot satisfy the
        // check.
        Kryv_errno = 0;
        EXPECT_EQ(Kryv_aesKey(key.data(), c.key, nullptr, c.block), nullptr);
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID) << c.key << "/" << c.block;
    }
    for (int n : {0, 4, -1}) {
        Kryv_errno = 0;
        EXPECT_EQ(Kryv_desKey(key.data(), n, nullptr), nullptr);
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID) << n << " keys";
    }
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rc4Key(key.data(), 0, nullptr), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);

    // A length that is not a whole number of blocks does nothing.
    auto aks = aes_key(Bytes(16, 2));
    // The 0xee filling makes any write to the output visible, and the vector is compared too,
    // since a refused call must not advance the chain.
    Bytes in(32, 3), out(32, 0xee), iv(16, 4);
    Kryv_errno = 0;
    Kryv_aes(0, aks.get(), iv.data(), in.data(), out.data(), 15);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    EXPECT_EQ(out, Bytes(32, 0xee));
    EXPECT_EQ(iv, Bytes(16, 4));

    auto dks = des_key(Bytes(8, 5));
    Kryv_errno = 0;
    // 12 bytes hold one whole block and half of another; even the whole one must not be processed.
    Kryv_des(0, dks.get(), iv.data(), in.data(), out.data(), 12);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    EXPECT_EQ(out, Bytes(32, 0xee));
    // The key count in the first word is out of range, while the length of 8 is valid, so the
    // refusal can come only from the check of the schedule.
    uint32_t bad[KRYV_DES_SCHEDULE_WORDS(3)] = {4};
    Kryv_errno = 0;
    Kryv_des(0, bad, nullptr, in.data(), out.data(), 8);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    EXPECT_EQ(out, Bytes(32, 0xee));
}

} // namespace
