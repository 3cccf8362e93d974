// RSA keys and Diffie-Hellman parameters checked with OpenSSL's BN_: the generated
// primes are primes, the key fields are what their definitions say, the raw RSA
// operation is pow(c, e or d, n) in every key form, the built-in primes are safe primes,
// and both sides of an agreement meet; the public headers are also used from C.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>

#include <vantrel.h>

#include "kryv_test_util.h"

extern "C" int kryv_c_api_check(void);

namespace {

TEST(Headers, UsableFromC)
{
    EXPECT_EQ(kryv_c_api_check(), 0);
}

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Big = std::unique_ptr<BIGNUM, BnFree>;
struct Free {
    void operator()(void *p) const { std::free(p); }
};
using Owned = std::unique_ptr<unsigned char, Free>;

BN_CTX *ctx()
{
    static BN_CTX *c = BN_CTX_new();
    return c;
}

Big field(const unsigned char *p, size_t n)
{
    return Big(BN_bin2bn(p, int(n), nullptr));
}

std::string dec_of(const BIGNUM *b)
{
    char *s = BN_bn2dec(b);
    std::string r = s;
    OPENSSL_free(s);
    return r;
}

bool prime(const BIGNUM *n)
{
    return BN_check_prime(n, ctx(), nullptr) == 1;
}

Bytes pad(const BIGNUM *x, size_t n)
{
    Bytes b(n);
    BN_bn2binpad(x, b.data(), int(n));
    return b;
}

Big pow_mod(const BIGNUM *b, const BIGNUM *e, const BIGNUM *m)
{
    Big r(BN_new());
    BN_mod_exp(r.get(), b, e, m, ctx());
    return r;
}

// A random block below n (B bytes).
Bytes block_below(std::mt19937_64 &rng, const BIGNUM *n, size_t B)
{
    Big x(BN_new());
    BN_rand_range(x.get(), n);
    (void)rng;
    return pad(x.get(), B);
}

struct Rsa {
    Big p, q, n, e, d;
};

// The key in the parts OpenSSL computes from the two primes of a type-16 key.
Rsa from_crt(const unsigned char *key, const unsigned char *exponent)
{
    const size_t bits = (size_t(key[1]) << 8) | key[2], P = (bits / 2 + 7) / 8;
    Rsa k{field(key + 3, P), field(key + 3 + P, P), Big(BN_new()), field(exponent + 1, exponent[0]),
          Big(BN_new())};
    BN_mul(k.n.get(), k.p.get(), k.q.get(), ctx());
    Big pm1(BN_dup(k.p.get())), qm1(BN_dup(k.q.get())), phi(BN_new());
    BN_sub_word(pm1.get(), 1);
    BN_sub_word(qm1.get(), 1);
    BN_mul(phi.get(), pm1.get(), qm1.get(), ctx());
    BN_mod_inverse(k.d.get(), k.e.get(), phi.get(), ctx());
    return k;
}

TEST(Rsa, GeneratedKeysInBothFormsAreOneKey)
{
    struct Case {
        int bits;
        int test; // options bits 8-15
        const unsigned char *exponent;
    } cases[] = {
        {512, 0, Kryv_RSA_PUB_EXP_3},
        {514, 20 << 8, Kryv_RSA_PUB_EXP_FERMAT4},
        {768, 2 << 8, Kryv_RSA_PUB_EXP_3}, // Fermat with base 2
        {1024, 0, Kryv_RSA_PUB_EXP_FERMAT4},
    };
    std::mt19937_64 rng(1);
    for (const auto &c : cases) {
        const size_t B = (size_t(c.bits) + 7) / 8, P = (size_t(c.bits) / 2 + 7) / 8;
        // The same random bytes give the same primes, whatever the key form.
        TestSource::reseed(uint64_t(c.bits));
        Owned crt(Kryv_rsaKeyGen(c.bits, KRYV_RSA_CRT_KEY | c.test, c.exponent, nullptr, TestSource::next));
        TestSource::reseed(uint64_t(c.bits));
        Owned plain(Kryv_rsaKeyGen(c.bits, KRYV_RSA_PRIVATE_KEY | c.test, c.exponent, nullptr, TestSource::next));
        ASSERT_TRUE(crt && plain) << c.bits << " bits, Kryv_errno " << Kryv_errno;
        const unsigned char *k16 = crt.get(), *k17 = plain.get();
        EXPECT_EQ(k16[0], 16);
        EXPECT_EQ(k17[0], 17);
        EXPECT_EQ((k16[1] << 8) | k16[2], c.bits);
        EXPECT_EQ((k17[1] << 8) | k17[2], c.bits);

        const Rsa k = from_crt(k16, c.exponent);
        EXPECT_TRUE(prime(k.p.get()) && prime(k.q.get()));
        EXPECT_GT(BN_cmp(k.p.get(), k.q.get()), 0) << "p > q";
        EXPECT_EQ(BN_num_bits(k.n.get()), c.bits);
        EXPECT_EQ(BN_num_bits(k.p.get()), c.bits / 2);
        EXPECT_EQ(BN_num_bits(k.q.get()), c.bits / 2);
        // Type 17 holds n and d; type 16 the remainders of d and q^-1 mod p.
        EXPECT_EQ(hex(k17 + 3, B), hex(pad(k.n.get(), B)));
        EXPECT_EQ(hex(k17 + 3 + B, B), hex(pad(k.d.get(), B)));
        Big dp(BN_new()), dq(BN_new()), qinv(BN_new()), pm1(BN_dup(k.p.get())), qm1(BN_dup(k.q.get()));
        BN_sub_word(pm1.get(), 1);
        BN_sub_word(qm1.get(), 1);
        BN_mod(dp.get(), k.d.get(), pm1.get(), ctx());
        BN_mod(dq.get(), k.d.get(), qm1.get(), ctx());
        BN_mod_inverse(qinv.get(), k.q.get(), k.p.get(), ctx());
        EXPECT_EQ(hex(k16 + 3 + 2 * P, P), hex(pad(dp.get(), P)));
        EXPECT_EQ(hex(k16 + 3 + 3 * P, P), hex(pad(dq.get(), P)));
        EXPECT_EQ(hex(k16 + 3 + 4 * P, P), hex(pad(qinv.get(), P)));

        Owned pub16(Kryv_rsaMakePublicKey(k16, c.exponent, nullptr));
        Owned pub17(Kryv_rsaMakePublicKey(k17, c.exponent, nullptr));
        ASSERT_TRUE(pub16 && pub17);
        const size_t pubsize = 4 + B + c.exponent[0];
        EXPECT_EQ(hex(pub16.get(), pubsize), hex(pub17.get(), pubsize));
        EXPECT_EQ(pub17.get()[0], 18);
        EXPECT_EQ(hex(pub17.get() + 3 + B, 1 + c.exponent[0]), hex(c.exponent, 1 + c.exponent[0]));

        for (int i = 0; i < 5; ++i) {
            const Bytes m = block_below(rng, k.n.get(), B);
            Bytes x = m;
            ASSERT_EQ(Kryv_rsa(pub17.get(), x.data()), int(B));
            EXPECT_EQ(hex(x), hex(pad(pow_mod(field(m.data(), B).get(), k.e.get(), k.n.get()).get(), B)));
            Bytes y16 = x, y17 = x;
            ASSERT_EQ(Kryv_rsa(k16, y16.data()), int(B));
            ASSERT_EQ(Kryv_rsa(k17, y17.data()), int(B));
            EXPECT_EQ(y16, m) << "the type-16 key decrypts";
            EXPECT_EQ(y17, m) << "the type-17 key decrypts";
        }
        // A block of n or more is reduced first.
        Bytes high(B, 0xff), h16 = high, h17 = high;
        Kryv_rsa(k16, h16.data());
        Kryv_rsa(k17, h17.data());
        EXPECT_EQ(h16, h17);
        EXPECT_EQ(hex(h17), hex(pad(pow_mod(field(high.data(), B).get(), k.d.get(), k.n.get()).get(), B)));
    }
}

TEST(Rsa, RefusedArguments)
{
    struct Case {
        int bits, options;
        const unsigned char *exponent;
        Kryv_randomSource_t source;
    };
    const unsigned char even[] = {1, 4}, zero_length[] = {0}, zero[] = {1, 0};
    const Case bad[] = {
        {511, 17, Kryv_RSA_PUB_EXP_3, TestSource::next},
        {-512, 17, Kryv_RSA_PUB_EXP_3, TestSource::next},
        {30, 17, Kryv_RSA_PUB_EXP_3, TestSource::next},
        {512, 18, Kryv_RSA_PUB_EXP_3, TestSource::next},
        {512, 17 | (1 << 8), Kryv_RSA_PUB_EXP_3, TestSource::next}, // Fermat base 1
        {512, 17, even, TestSource::next},
        {512, 17, zero_length, TestSource::next},
        {512, 17, zero, TestSource::next},
        {512, 17, Kryv_RSA_PUB_EXP_3, nullptr},
    };
    for (const auto &c : bad) {
        Kryv_errno = 0;
        EXPECT_EQ(Kryv_rsaKeyGen(c.bits, c.options, c.exponent, nullptr, c.source), nullptr)
            << c.bits << " bits, options " << c.options;
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    }

    unsigned char key[3 + 2 * 64] = {19, 0x02, 0x00};
    unsigned char block[64] = {1};
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rsa(key, block), 0);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_BAD_KEY);
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rsaMakePublicKey(key, Kryv_RSA_PUB_EXP_3, nullptr), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    unsigned char odd_crt[3 + 5 * 33] = {16, 0x02, 0x01}; // 513 bits
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rsa(odd_crt, block), 0);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_BAD_KEY);
    unsigned char zero_n[3 + 2 * 64] = {17, 0x02, 0x00}; // modulus 0
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rsa(zero_n, block), 0);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_BAD_KEY);
}

// ---- Diffie-Hellman -------------------------------------------------------------------------

bool safe_prime(const BIGNUM *p)
{
    Big q(BN_new());
    BN_rshift1(q.get(), p);
    return prime(p) && prime(q.get());
}

TEST(Dh, BuiltInParameters)
{
    for (int bits : {512, 1024}) {
        const size_t B = size_t(bits) / 8;
        Owned params(Kryv_dhParams(bits, nullptr, nullptr));
        ASSERT_TRUE(params);
        const unsigned char *s = params.get();
        EXPECT_EQ(s[0], '2');
        EXPECT_EQ((s[1] << 8) | s[2], bits);
        Bytes p(B, 0xff);
        if (bits == 512) {
            p[62] = 0x6b;
            p[63] = 0x1b;
        } else {
            p[125] = 0xef;
            p[126] = 0x51;
            p[127] = 0x27;
        }
        EXPECT_EQ(hex(s + 3, B), hex(p));
        EXPECT_EQ(s[3 + B], 1);
        EXPECT_EQ(s[4 + B], 7);
        EXPECT_EQ(3 + B + 2, bits == 1024 ? 133u : 69u);
        EXPECT_TRUE(safe_prime(field(s + 3, B).get())) << bits << "-bit built-in prime";
    }
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_dhParams(768, nullptr, nullptr), nullptr); // no built-in prime of that size
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_dhParams(16, nullptr, TestSource::next), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
}

TEST(Dh, GeneratedParametersAndAgreement)
{
    for (int bits : {64, 200, 256}) {
        const size_t B = (size_t(bits) + 7) / 8;
        TestSource::reseed(uint64_t(bits) * 7);
        std::vector<unsigned char> buf(B + 5);
        ASSERT_EQ(Kryv_dhParams(bits, buf.data(), TestSource::next), buf.data());
        const unsigned char *s = buf.data();
        Big p = field(s + 3, B);
        EXPECT_EQ(s[0], '2');
        EXPECT_EQ(BN_num_bits(p.get()), bits);
        EXPECT_TRUE(safe_prime(p.get())) << dec_of(p.get());
        ASSERT_EQ(s[3 + B], 1);
        const int g = s[4 + B];
        // g is the first of 8, 9, ... with g^2 != 1 and g^q != 1.
        Big q(BN_new());
        BN_rshift1(q.get(), p.get());
        for (int c = 8; c <= g; ++c) {
            Big gc(BN_new()), two(BN_new());
            BN_set_word(gc.get(), static_cast<BN_ULONG>(c));
            BN_set_word(two.get(), 2);
            const bool generator = !BN_is_one(pow_mod(gc.get(), two.get(), p.get()).get()) &&
                                   !BN_is_one(pow_mod(gc.get(), q.get(), p.get()).get());
            EXPECT_EQ(generator, c == g) << "g = " << c;
        }

        // Two parties meet; the public values are g^x mod p.
        Bytes xa(B), ya(B), xb(B), yb(B), ka(B), kb(B);
        ASSERT_EQ(Kryv_dhKey(s, xa.data(), ya.data(), TestSource::next), int(B));
        ASSERT_EQ(Kryv_dhKey(s, xb.data(), yb.data(), TestSource::next), int(B));
        Big G(BN_new());
        BN_set_word(G.get(), static_cast<BN_ULONG>(g));
        EXPECT_EQ(hex(ya), hex(pad(pow_mod(G.get(), field(xa.data(), B).get(), p.get()).get(), B)));
        ASSERT_EQ(Kryv_dh(s, xa.data(), yb.data(), ka.data()), int(B));
        ASSERT_EQ(Kryv_dh(s, xb.data(), ya.data(), kb.data()), int(B));
        EXPECT_EQ(ka, kb);
        EXPECT_NE(ka, Bytes(B, 0));
    }
}

TEST(Dh, StoredPrivateValueAndRefusals)
{
    Owned builtin(Kryv_dhParams(512, nullptr, nullptr));
    const size_t B = 64;
    Bytes x(B), y(B), peer_x(B), peer_y(B), k1(B), k2(B);
    ASSERT_EQ(Kryv_dhKey(builtin.get(), x.data(), y.data(), TestSource::next), int(B));
    ASSERT_EQ(Kryv_dhKey(builtin.get(), peer_x.data(), peer_y.data(), TestSource::next), int(B));
    // Kind '0' with the private value stored after g.
    Bytes stored(builtin.get(), builtin.get() + 3 + B + 2);
    stored[0] = '0';
    stored.insert(stored.end(), x.begin(), x.end());
    ASSERT_EQ(Kryv_dh(stored.data(), nullptr, peer_y.data(), k1.data()), int(B));
    ASSERT_EQ(Kryv_dh(builtin.get(), x.data(), peer_y.data(), k2.data()), int(B));
    EXPECT_EQ(k1, k2);

    Bytes other = stored;
    struct Case {
        char kind;
        bool with_private, with_peer;
    } bad[] = {{'2', false, true}, {'1', false, true}, {'0', true, false}, {'3', true, true}, {'x', true, true}};
    for (const auto &c : bad) {
        other[0] = static_cast<unsigned char>(c.kind);
        Kryv_errno = 0;
        EXPECT_EQ(Kryv_dh(other.data(), c.with_private ? x.data() : nullptr,
                          c.with_peer ? peer_y.data() : nullptr, k1.data()),
                  0)
            << c.kind;
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID) << c.kind;
    }
    other[0] = '7';
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_dhKey(other.data(), x.data(), y.data(), TestSource::next), 0);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
}

} // namespace
