// The private RSA operation against OpenSSL's BN_mod_exp, on both Montgomery kernels (the
// portable one and MULX/ADX), through Kryv_rsa and through blinding schedules shared by
// threads; the factor recovery of a type-17 key for exponents 3 and 65537; and, run under
// valgrind's memcheck, the constant-time property itself: with the primes' and the
// private exponents' bytes (everything the schedule derived from them) marked undefined,
// a private operation makes memcheck report no conditional jump and no address that
// depends on them.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <valgrind/memcheck.h>

#include <memory>
#include <thread>

#include <vantrel.h>

#include "bn_internal.h"
#include "kryv_pk.h"
#include "kryv_test_util.h"

namespace {

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Big = std::unique_ptr<BIGNUM, BnFree>;
struct Free {
    void operator()(void *p) const { std::free(p); }
};
using Owned = std::unique_ptr<unsigned char, Free>;
struct ScheduleFree {
    void operator()(Kryv_rsaSchedule_t *s) const { Kryv_rsaFreeSchedule(s); }
};
using Schedule = std::unique_ptr<Kryv_rsaSchedule_t, ScheduleFree>;

BN_CTX *ctx()
{
    static BN_CTX *c = BN_CTX_new();
    return c;
}

Big field(const unsigned char *p, size_t n)
{
    return Big(BN_bin2bn(p, int(n), nullptr));
}

Bytes pad(const BIGNUM *x, size_t n)
{
    Bytes b(n);
    BN_bn2binpad(x, b.data(), int(n));
    return b;
}

// A key pair made by the library (type 16 and 17 from the same random bytes), with n
// and d as OpenSSL computes them from the primes and e.
struct Key {
    int bits;
    const unsigned char *exponent;
    Owned crt, plain;
    Big n, d;
    size_t B = 0;
};

Key make_key(int bits, const unsigned char *exponent)
{
    Key k{bits, exponent, nullptr, nullptr, Big(BN_new()), Big(BN_new())};
    TestSource::reseed(uint64_t(bits) * 7 + exponent[0]);
    k.crt.reset(Kryv_rsaKeyGen(bits, KRYV_RSA_CRT_KEY, exponent, nullptr, TestSource::next));
    TestSource::reseed(uint64_t(bits) * 7 + exponent[0]);
    k.plain.reset(Kryv_rsaKeyGen(bits, KRYV_RSA_PRIVATE_KEY, exponent, nullptr, TestSource::next));
    const size_t P = (size_t(bits) / 2 + 7) / 8;
    k.B = (size_t(bits) + 7) / 8;
    Big p = field(k.crt.get() + 3, P), q = field(k.crt.get() + 3 + P, P), e = field(exponent + 1, exponent[0]);
    BN_mul(k.n.get(), p.get(), q.get(), ctx());
    Big pm1(BN_dup(p.get())), qm1(BN_dup(q.get())), phi(BN_new());
    BN_sub_word(pm1.get(), 1);
    BN_sub_word(qm1.get(), 1);
    BN_mul(phi.get(), pm1.get(), qm1.get(), ctx());
    BN_mod_inverse(k.d.get(), e.get(), phi.get(), ctx());
    return k;
}

// c^d mod n by OpenSSL, for a block c (a value of n or more reduced first).
Bytes expected(const Key &k, const Bytes &block)
{
    Big c = field(block.data(), block.size()), r(BN_new());
    BN_mod_exp(r.get(), c.get(), k.d.get(), k.n.get(), ctx());
    return pad(r.get(), k.B);
}

// Blocks that catch carries and reductions: random ones, 0, 1, n - 1, n (reduced to 0)
// and all ones (above n).
std::vector<Bytes> blocks(const Key &k, std::mt19937_64 &rng)
{
    std::vector<Bytes> out;
    for (int i = 0; i < 6; ++i) {
        Big x(BN_new());
        BN_rand_range(x.get(), k.n.get());
        out.push_back(pad(x.get(), k.B));
    }
    Big nm1(BN_dup(k.n.get()));
    BN_sub_word(nm1.get(), 1);
    out.push_back(Bytes(k.B, 0));
    Bytes one(k.B, 0);
    one.back() = 1;
    out.push_back(one);
    out.push_back(pad(nm1.get(), k.B));
    out.push_back(pad(k.n.get(), k.B));
    out.push_back(Bytes(k.B, 0xff));
    (void)rng;
    return out;
}

class Kernels : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (GetParam() == 2 && !kryv::cpu_has_adx())
            GTEST_SKIP() << "no MULX/ADX on this processor";
        kryv::bn::mont_kernels(GetParam());
    }
    void TearDown() override { kryv::bn::mont_kernels(0); }
};

TEST_P(Kernels, PrivateOperationIsOpenSslsPower)
{
    std::mt19937_64 rng(7);
    const struct {
        int bits;
        const unsigned char *exponent;
    } cases[] = {{512, Kryv_RSA_PUB_EXP_3},   {770, Kryv_RSA_PUB_EXP_FERMAT4}, {1024, Kryv_RSA_PUB_EXP_3},
                 {2048, Kryv_RSA_PUB_EXP_FERMAT4}};
    for (const auto &c : cases) {
        const Key k = make_key(c.bits, c.exponent);
        ASSERT_TRUE(k.crt && k.plain) << c.bits;
        Schedule blinded(Kryv_rsaMakeSchedule(k.crt.get(), c.exponent));
        Schedule plain(Kryv_rsaMakeSchedule(k.crt.get(), nullptr));
        Schedule recovered(Kryv_rsaMakeSchedule(k.plain.get(), c.exponent));
        ASSERT_TRUE(blinded && plain && recovered) << c.bits << " " << Kryv_errno;
        for (const Bytes &b : blocks(k, rng)) {
            const std::string want = hex(expected(k, b));
            for (int round = 0; round < 3; ++round) { // the blinding pair changes each time
                Bytes x = b;
                ASSERT_EQ(Kryv_rsaPrivate(blinded.get(), x.data()), int(k.B));
                EXPECT_EQ(hex(x), want) << c.bits << " blinded, round " << round;
            }
            Bytes x = b, y = b, z = b, w = b;
            EXPECT_EQ(Kryv_rsaPrivate(plain.get(), x.data()), int(k.B));
            EXPECT_EQ(Kryv_rsaPrivate(recovered.get(), y.data()), int(k.B));
            EXPECT_EQ(Kryv_rsa(k.crt.get(), z.data()), int(k.B));
            EXPECT_EQ(Kryv_rsa(k.plain.get(), w.data()), int(k.B));
            EXPECT_EQ(hex(x), want) << c.bits << " unblinded";
            EXPECT_EQ(hex(y), want) << c.bits << " from type 17";
            EXPECT_EQ(hex(z), want) << c.bits << " Kryv_rsa, type 16";
            EXPECT_EQ(hex(w), want) << c.bits << " Kryv_rsa, type 17";
        }
    }
}

// The kernels themselves, on lengths of one limb up (odd ones take the assembly's single
// step) and on operands at the edges of their carries: a b / R mod m, a a / R mod m and
// t / R mod m, with R = 2^(64 n), from OpenSSL's division and inverse.
TEST_P(Kernels, MontgomeryProductsAreOpenSsls)
{
    using kryv::bn::mont_minv;
    std::mt19937_64 rng(11);
    auto big = [](const std::vector<uint64_t> &v) {
        Big x(BN_new());
        for (size_t i = v.size(); i-- > 0;) {
            BN_lshift(x.get(), x.get(), 64);
            BN_add_word(x.get(), v[i]);
        }
        return x;
    };
    for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65}) {
        // Moduli: random odd with the top bit set, all ones (every carry runs the whole
        // row), and 2^(64n - 1) + 1 (a top limb alone).
        std::vector<std::vector<uint64_t>> moduli(3, std::vector<uint64_t>(n));
        for (size_t i = 0; i < n; ++i) {
            moduli[0][i] = rng();
            moduli[1][i] = ~0ull;
            moduli[2][i] = 0;
        }
        moduli[0][0] |= 1;
        moduli[0][n - 1] |= 1ull << 63;
        moduli[2][0] = 1;
        moduli[2][n - 1] |= 1ull << 63;
        for (const auto &mv : moduli) {
            const Big m = big(mv), R(BN_new()), Rinv(BN_new());
            BN_set_bit(R.get(), int(64 * n));
            ASSERT_TRUE(BN_mod_inverse(Rinv.get(), R.get(), m.get(), ctx()));
            std::vector<uint64_t> mminus1 = mv;
            mminus1[0] -= 1;
            std::vector<std::vector<uint64_t>> operands = {std::vector<uint64_t>(n, 0), mminus1,
                                                           std::vector<uint64_t>(n, 0)};
            operands[2][0] = 1;
            for (int k = 0; k < 3; ++k) {
                std::vector<uint64_t> x(n);
                for (auto &w : x)
                    w = rng();
                const Big xb = big(x), red(BN_new());
                BN_mod(red.get(), xb.get(), m.get(), ctx());
                std::vector<uint64_t> y(n, 0);
                for (size_t i = 0; i < n && i * 64 < size_t(BN_num_bits(red.get())); ++i) {
                    Big s(BN_dup(red.get()));
                    BN_rshift(s.get(), s.get(), int(64 * i));
                    BN_mask_bits(s.get(), 64);
                    y[i] = BN_get_word(s.get());
                }
                operands.push_back(y);
            }
            const uint64_t minv = mont_minv(mv[0]);
            std::vector<uint64_t> r(n), t(4 * n + 4);
            auto text = [](const BIGNUM *v) {
                char *h = BN_bn2hex(v);
                std::string s(h);
                OPENSSL_free(h);
                return s;
            };
            auto want = [&](const BIGNUM *v) { // v / R mod m
                Big out(BN_new());
                BN_mod_mul(out.get(), v, Rinv.get(), m.get(), ctx());
                return text(out.get());
            };
            auto got = [&](const std::vector<uint64_t> &v) { return text(big(v).get()); };
            for (const auto &a : operands)
                for (const auto &b : operands) {
                    const Big ab(BN_new());
                    BN_mul(ab.get(), big(a).get(), big(b).get(), ctx());
                    kryv::bn::mont_mul(r.data(), a.data(), b.data(), mv.data(), n, minv, t.data());
                    EXPECT_EQ(got(r), want(ab.get())) << "mul, n " << n;
                    // The reduction of the 2n-limb product a b (below m R).
                    std::vector<uint64_t> wide(2 * n + 1, 0);
                    for (size_t i = 0; i < n; ++i) {
                        unsigned __int128 c = 0;
                        for (size_t j = 0; j < n; ++j) {
                            c += (unsigned __int128)a[i] * b[j] + wide[i + j];
                            wide[i + j] = uint64_t(c);
                            c >>= 64;
                        }
                        wide[i + n] = uint64_t(c);
                    }
                    kryv::bn::mont_redc(r.data(), wide.data(), mv.data(), n, minv);
                    EXPECT_EQ(got(r), want(ab.get())) << "redc, n " << n;
                }
            for (const auto &a : operands) {
                const Big aa(BN_new());
                BN_sqr(aa.get(), big(a).get(), ctx());
                kryv::bn::mont_sqr(r.data(), a.data(), mv.data(), n, minv, t.data());
                EXPECT_EQ(got(r), want(aa.get())) << "sqr, n " << n;
                std::vector<uint64_t> in_place = a;
                kryv::bn::mont_sqr(in_place.data(), in_place.data(), mv.data(), n, minv, t.data());
                EXPECT_EQ(in_place, r) << "sqr in place, n " << n;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Kernels, ::testing::Values(1, 2),
                         [](const auto &info) { return info.param == 1 ? "portable" : "mulx_adx"; });

// One schedule for several threads: the blinding pair is drawn afresh every 32 uses.
TEST(Schedule, SharedByThreadsAcrossRefreshes)
{
    const Key k = make_key(1024, Kryv_RSA_PUB_EXP_FERMAT4);
    Schedule s(Kryv_rsaMakeSchedule(k.crt.get(), Kryv_RSA_PUB_EXP_FERMAT4));
    ASSERT_TRUE(s);
    std::mt19937_64 rng(3);
    std::vector<Bytes> in, want;
    for (int i = 0; i < 8; ++i) {
        in.push_back(blocks(k, rng)[0]);
        want.push_back(expected(k, in.back()));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                Bytes x = in[size_t(i % 8)];
                wrong[size_t(t)] += Kryv_rsaPrivate(s.get(), x.data()) != int(k.B) || x != want[size_t(i % 8)];
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The shared recovery of the primes from n, d and any e gives OpenSSL's fields; a d that
// does not belong to the exponent is refused.
TEST(CrtKey, FromTypeSeventeenForAnyExponent)
{
    for (const unsigned char *e : {Kryv_RSA_PUB_EXP_3, Kryv_RSA_PUB_EXP_FERMAT4}) {
        const Key k = make_key(768, e);
        Owned crt(Kryv_rsaCrtKey(k.plain.get(), e, nullptr));
        ASSERT_TRUE(crt) << Kryv_errno;
        EXPECT_EQ(hex(crt.get(), 3 + 5 * 48), hex(k.crt.get(), 3 + 5 * 48));
        const unsigned char other[] = {1, 5};
        Kryv_errno = 0;
        EXPECT_EQ(Kryv_rsaCrtKey(k.plain.get(), other, nullptr), nullptr);
        EXPECT_EQ(Kryv_errno, KRYV_ERR_BAD_KEY);
    }
    Kryv_errno = 0;
    EXPECT_EQ(Kryv_rsaCrtKey(Kryv_RSA_PUB_EXP_3, Kryv_RSA_PUB_EXP_3, nullptr), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
}

// Under valgrind (the ctest kryv_rsa_ct_valgrind): memcheck's count of errors does not
// move during private operations on a schedule whose secrets are all undefined, the
// refresh of the blinding pair included. Outside valgrind the count is always 0.
TEST(ConstantTime, NoBranchOrAddressFollowsTheSecrets)
{
    for (const unsigned char *e : {Kryv_RSA_PUB_EXP_3, Kryv_RSA_PUB_EXP_FERMAT4}) {
        const Key k = make_key(1024, e);
        Schedule s(Kryv_rsaMakeSchedule(k.crt.get(), e));
        ASSERT_TRUE(s);
        std::mt19937_64 rng(5);
        const Bytes in = blocks(k, rng)[1], want = expected(k, in);
        Bytes x = in;
        ASSERT_EQ(Kryv_rsaPrivate(s.get(), x.data()), int(k.B)); // the first pair is drawn
        const auto [secrets, size] = kryv::rsa::secrets(s.get());
        VALGRIND_MAKE_MEM_UNDEFINED(secrets, size);
        const size_t P = (1024 / 2 + 7) / 8;
        VALGRIND_MAKE_MEM_UNDEFINED(k.crt.get() + 3, 5 * P);
        const unsigned before = VALGRIND_COUNT_ERRORS;
        bool all = true;
        for (int i = 0; i < 40; ++i) { // past one refresh of the pair
            x = in;
            all = all && Kryv_rsaPrivate(s.get(), x.data()) == int(k.B);
            VALGRIND_MAKE_MEM_DEFINED(x.data(), x.size());
            all = all && x == want;
        }
        const unsigned after = VALGRIND_COUNT_ERRORS;
        VALGRIND_MAKE_MEM_DEFINED(secrets, size);
        VALGRIND_MAKE_MEM_DEFINED(k.crt.get() + 3, 5 * P);
        EXPECT_EQ(after, before) << "memcheck saw secret-dependent branches or addresses";
        EXPECT_TRUE(all);
        if (RUNNING_ON_VALGRIND)
            printf("under valgrind: %u errors during 40 private operations\n", after - before);
    }
}

} // namespace
