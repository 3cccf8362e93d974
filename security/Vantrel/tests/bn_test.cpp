// The bn_ library against OpenSSL's BN_ on thousands of random signed operands up to
// 4096 bits (arithmetic, truncating division, shifts, modular power, gcd and inverse,
// text in every base, bytes), the primality tests on random odd numbers and Carmichael
// numbers, the prime search, and the hand-worked cases of each operation.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <string>

#include <vantrel.h>

#include "kryv_test_util.h"

namespace {

// ---- Glue between the two libraries ------------------------------------------------------

struct Bn {
    // Owned by this struct and null until a call fills it. get() lends the pointer; only the
    // destructor frees it.
    bn_t *p = nullptr;
    Bn() = default;
    explicit Bn(bn_t *q) : p(q) {}
    ~Bn() { bn_free(p); }
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;
    // The source is left with null, so one number is freed once. Copies are deleted for the same
    // reason.
    Bn(Bn &&o) noexcept : p(o.p) { o.p = nullptr; }
    // Gives the address of the pointer, so a bn_ call can put a different number in its place. A
    // pointer taken with get() before such a call may then be stale.
    bn_t **h() { return &p; }
    bn_t *get() const { return p; }
};

// Lets unique_ptr release a BIGNUM through OpenSSL, also when a failed ASSERT leaves the test
// early.
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Big = std::unique_ptr<BIGNUM, BnFree>;

// One scratch context, made on first use and shared by the whole run. A BN_CTX must not be used by
// two threads at once, so these tests have to stay on one thread.
BN_CTX *ctx()
{
    static BN_CTX *c = BN_CTX_new();
    return c;
}

// Builds our number word by word from OpenSSL's little-endian bytes, so that the
// conversions under test play no part in the comparisons.
Bn from_big(const BIGNUM *x)
{
    const int bytes = BN_num_bytes(x);
    // Rounded up to whole 32-bit words: 5 bytes take 2 words, and a zero takes none.
    const int words = (bytes + 3) / 4;
    Bn r(bn_new(nullptr, words));
    // Pads with zero bytes up to words * 4, so the unused bytes of the top word are defined.
    // Writing bytes straight into the word array relies on a little-endian machine.
    BN_bn2lebinpad(x, reinterpret_cast<unsigned char *>(r.p->word), words * 4);
    // BN_num_bytes counts no leading zero byte, so the top word is non-zero and a zero gets length
    // 0, the form that value() insists on.
    r.p->length = uint32_t(words);
    r.p->sign = BN_is_negative(x) ? 1 : 0;
    return r;
}

// Reads the words as they lie. BN_set_negative leaves a zero positive and high zero words vanish
// in the conversion, so a malformed number would look right here; value() therefore checks the
// form first.
Big to_big(const bn_t *a)
{
    Big r(BN_lebin2bn(reinterpret_cast<const unsigned char *>(a->word), int(a->length * 4), nullptr));
    BN_set_negative(r.get(), a->sign ? 1 : 0);
    return r;
}

// With a null pointer BN_dec2bn allocates the number itself. A leading minus sign is read too.
Big big(const std::string &dec)
{
    BIGNUM *b = nullptr;
    BN_dec2bn(&b, dec.c_str());
    return Big(b);
}

// Goes through OpenSSL's parser and not bn_fromString, so an error in the text code shows up in
// the text tests and not in every table of cases.
Bn num(const std::string &dec)
{
    return from_big(big(dec).get());
}

// The digits come from OpenSSL's allocator, so they are copied into a string and given back with
// OPENSSL_free.
std::string dec(const BIGNUM *b)
{
    char *s = BN_bn2dec(b);
    std::string r = s;
    OPENSSL_free(s);
    return r;
}

// The value of a well-formed number (top word non-zero, zero never negative).
std::string value(const bn_t *a)
{
    // Each refusal is a text that no decimal number can equal, so a malformed result fails the
    // comparison and names its defect in the message.
    if (!a)
        return "(null)";
    // A 5 stored in two words would still convert to "5"; this check is what catches a missing
    // trim.
    if (a->length && a->word[a->length - 1] == 0)
        return "(top word 0)";
    if (!a->length && a->sign)
        return "(negative zero)";
    if (a->length > a->capacity)
        return "(length beyond capacity)";
    return dec(to_big(a).get());
}

// The bit count is uniform from 0 to max_bits, so short numbers and zero do occur. A caller that
// cannot take a zero has to test for it.
Big random_big(std::mt19937_64 &rng, int max_bits, bool allow_negative = true)
{
    Big b(BN_new());
    const int bits = int(rng() % uint64_t(max_bits + 1));
    // BN_rand draws from OpenSSL's own generator, not from rng. The fixed seed therefore settles
    // the sizes and the special cases but not the digits, and a failing case is recovered from the
    // operands a message prints.
    if (bits == 0)
        BN_zero(b.get());
    else
        BN_rand(b.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    // Without allow_negative no number is drawn for the sign, so the flag also shifts what rng
    // gives later callers.
    if (allow_negative && (rng() & 1))
        BN_set_negative(b.get(), 1);
    return b;
}

// Operand sizes: mostly random up to 4096 bits, with word boundaries and equal
// magnitudes mixed in, since that is where carries and divisions go wrong.
std::pair<Big, Big> random_pair(std::mt19937_64 &rng)
{
    const int pick = int(rng() % 8);
    // The second size is taken from zero to two places further on, wrapping round. With pick 7 and
    // a step of 2, a has up to 160 bits and b, from entry (7 + 2) % 8 = 1, up to 64.
    const int sizes[] = {32, 64, 4096, 1024, 96, 4096, 2048, 160};
    Big a = random_big(rng, sizes[pick]), b = random_big(rng, sizes[(pick + rng() % 3) % 8]);
    // The sign is copied as well, so the difference is 0 and the quotient 1. The three special
    // cases are drawn independently, and a later one may overwrite an operand set by an earlier
    // one.
    if (rng() % 16 == 0)
        b.reset(BN_dup(a.get())); // equal magnitudes
    if (rng() % 16 == 0) {
        BN_set_word(b.get(), 0xffffffff); // one-word divisor with every bit set
    }
    // With k words this is 2^(32k) - 1, for k from 1 to 64: every word is 0xffffffff, so adding 1
    // carries through the whole length.
    if (rng() % 20 == 0) { // a power of two minus one: long borrow and carry chains
        BN_one(a.get());
        BN_lshift(a.get(), a.get(), int(32 * (1 + rng() % 64)));
        BN_sub_word(a.get(), 1);
    }
    return {std::move(a), std::move(b)};
}

// ---- Arithmetic ---------------------------------------------------------------------------

TEST(BnArithmetic, AgreesWithOpenSslOnRandomSignedOperands)
{
    std::mt19937_64 rng(100);
    for (int round = 0; round < 3000; ++round) {
        auto [A, B] = random_pair(rng);
        // Capital letters hold OpenSSL's numbers, small letters the same values in the library
        // under test. The operands serve the whole round, so an operation that altered one would
        // upset the checks after it.
        Bn a = from_big(A.get()), b = from_big(B.get());
        Big want(BN_new()), want2(BN_new());

        // One holder takes the results in turn, so each operation also meets a number left over
        // from the one before, sometimes with room enough and sometimes too small.
        Bn r;
        BN_add(want.get(), A.get(), B.get());
        ASSERT_EQ(value(bn_add(a.get(), b.get(), r.h())), dec(want.get())) << dec(A.get()) << " + " << dec(B.get());
        BN_sub(want.get(), A.get(), B.get());
        ASSERT_EQ(value(bn_subtract(a.get(), b.get(), r.h())), dec(want.get()));
        BN_mul(want.get(), A.get(), B.get(), ctx());
        ASSERT_EQ(value(bn_multiply(a.get(), b.get(), r.h())), dec(want.get()));
        BN_sqr(want.get(), A.get(), ctx());
        // The same object is passed as both factors, which the random pairs otherwise never do.
        ASSERT_EQ(value(bn_multiply(a.get(), a.get(), r.h())), dec(want.get())) << "square";

        const int c = BN_cmp(A.get(), B.get());
        const int ours = bn_compare(a.get(), b.get());
        // Only the sign of bn_compare is relied on, so it is brought to -1, 0 or 1 before it meets
        // BN_cmp's result.
        ASSERT_EQ((ours > 0) - (ours < 0), c);

        // BN_div refuses a zero divisor; that case is checked by hand in
        // DivisionTruncatesTowardZero.
        if (!BN_is_zero(B.get())) {
            // OpenSSL's BN_div truncates too: the remainder has the dividend's sign.
            BN_div(want.get(), want2.get(), A.get(), B.get(), ctx());
            Bn q, rem;
            bn_t *returned = bn_divide(a.get(), b.get(), q.h(), rem.h());
            // With both holders given, the remainder is what comes back. With a null remainder
            // holder, as in the call further down, the quotient does.
            ASSERT_EQ(returned, rem.get());
            ASSERT_EQ(value(q.get()), dec(want.get())) << dec(A.get()) << " / " << dec(B.get());
            ASSERT_EQ(value(rem.get()), dec(want2.get())) << dec(A.get()) << " % " << dec(B.get());
            Bn q_only;
            ASSERT_EQ(value(bn_divide(a.get(), b.get(), q_only.h(), nullptr)), dec(want.get()));
        }

        // From 0 to 199, so shifts by nothing, by whole words and by a mixture all occur. A right
        // shift works on the magnitude: -5 >> 1 is -2, not -3.
        const int shift = int(rng() % 200);
        BN_lshift(want.get(), A.get(), shift);
        ASSERT_EQ(value(bn_shiftLeft(a.get(), shift, r.h())), dec(want.get())) << "<< " << shift;
        BN_rshift(want.get(), A.get(), shift);
        ASSERT_EQ(value(bn_shiftRight(a.get(), shift, r.h())), dec(want.get())) << ">> " << shift;

        ASSERT_EQ(bn_bitLength(a.get()), BN_num_bits(A.get()));
        // Reaches up to 4099, past the top of even the longest operand, where a bit has to read as
        // 0 without touching memory beyond the words.
        const int bit = int(rng() % 4100);
        ASSERT_EQ(bn_checkBit(a.get(), bit), BN_is_bit_set(A.get(), bit));
        // Stays -1 for a zero, which is the answer expected of bn_lowestSetBit as well.
        int lowest = -1;
        for (int i = 0; i < BN_num_bits(A.get()); ++i)
            if (BN_is_bit_set(A.get(), i)) {
                lowest = i;
                break;
            }
        ASSERT_EQ(bn_lowestSetBit(a.get()), lowest);
    }
}

TEST(BnArithmetic, DivisionTruncatesTowardZero)
{
    // Each row keeps a = q b + r, with r either 0 or of a's sign: -7 = -3 * 2 - 1. Division
    // rounding down would give -4 and 1 instead. The last row is 2^64 by -2^32, exact across word
    // boundaries.
    struct Case {
        const char *a, *b, *q, *r;
    } cases[] = {
        {"-7", "2", "-3", "-1"},
        {"7", "-2", "-3", "1"},
        {"-7", "-2", "3", "-1"},
        {"7", "2", "3", "1"},
        {"5", "9", "0", "5"},      // |a| < |b|
        {"-5", "9", "0", "-5"},
        {"-9", "9", "-1", "0"},    // |a| = |b|
        {"0", "-3", "0", "0"},
        {"18446744073709551616", "-4294967296", "-4294967296", "0"},
    };
    for (const auto &c : cases) {
        Bn a = num(c.a), b = num(c.b), q, r;
        bn_divide(a.get(), b.get(), q.h(), r.h());
        EXPECT_EQ(value(q.get()), c.q) << c.a << " / " << c.b;
        EXPECT_EQ(value(r.get()), c.r) << c.a << " % " << c.b;
    }
    Bn a = num("5"), zero(bn_new(nullptr, 1)), q;
    // Cleared first, so that a code left by an earlier call cannot satisfy the check.
    Kryv_errno = 0;
    EXPECT_EQ(bn_divide(a.get(), zero.get(), q.h(), nullptr), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_DIVIDE_BY_ZERO);
    // A failed division leaves the quotient holder as it was, here still null.
    EXPECT_EQ(q.get(), nullptr);
}

// Holders: a number with room is reused, a small one replaced (and freed), and a holder
// may be the holder of an operand.
TEST(BnArithmetic, ResultHolders)
{
    // The sum needs 97 bits, that is 4 words, so it fits in the 10 and the same pointer must come
    // back.
    Bn roomy(bn_new(nullptr, 10));
    bn_t *const before = roomy.get();
    Bn a = num("123456789012345678901234567890"), b = num("-987654321");
    ASSERT_EQ(bn_add(a.get(), b.get(), roomy.h()), before);
    EXPECT_EQ(value(roomy.get()), "123456789012345678900246913569");

    // Room for no word at all, so the product has to go into a new number and the holder has to
    // point at it.
    Bn small(bn_new(nullptr, 0));
    bn_t *r = bn_multiply(a.get(), a.get(), small.h());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(small.get(), r);
    EXPECT_EQ(value(r), "15241578753238836750495351562536198787501905199875019052100");

    // a = a * b through a's own holder, and the quotient into the dividend's holder.
    ASSERT_NE(bn_multiply(a.get(), b.get(), a.h()), nullptr);
    EXPECT_EQ(value(a.get()), "-121932631124828532112482853211126352690");
    // The quotient overwrites the number being divided. Dividing a * b by b must bring back the
    // first a exactly, so a step that read the operand after writing the result would show.
    ASSERT_NE(bn_divide(a.get(), b.get(), a.h(), nullptr), nullptr);
    EXPECT_EQ(value(a.get()), "123456789012345678901234567890");

    // bn_new reuses a holder with room, clears it, and clones keep the capacity.
    EXPECT_EQ(bn_new(roomy.h(), 3), before);
    EXPECT_EQ(value(roomy.get()), "0");
    Bn c(bn_clone(a.get()));
    EXPECT_EQ(c.get()->capacity, a.get()->capacity);
    EXPECT_EQ(bn_compare(c.get(), a.get()), 0);
    EXPECT_EQ(bn_karatsubaSquaring(), 0);
}

TEST(BnArithmetic, SetBitGrowsAndShrinks)
{
    Bn a(bn_new(nullptr, 1));
    // The returned pointer has to be stored each time, since growth gives a different number. The
    // old one is not freed here.
    a.p = bn_setBit(a.p, 0, 1);
    EXPECT_EQ(value(a.get()), "1");
    // Bit 100 is bit 4 of word 3, so four words are needed. The value is 2^100 + 1.
    a.p = bn_setBit(a.p, 100, 1); // beyond the capacity: a new number
    EXPECT_EQ(value(a.get()), "1267650600228229401496703205377");
    EXPECT_GE(a.get()->capacity, 4u);
    // Words 3, 2 and 1 all become zero, so the length has to drop from 4 to 1 and not just by one;
    // otherwise value() reports a zero top word.
    a.p = bn_setBit(a.p, 100, 0); // clearing the top bit shortens it
    EXPECT_EQ(value(a.get()), "1");
    a.p = bn_setBit(a.p, 500, 0); // clearing beyond the length changes nothing
    EXPECT_EQ(value(a.get()), "1");
    a.p = bn_setBit(a.p, 0, 0);
    EXPECT_EQ(value(a.get()), "0");
    EXPECT_EQ(bn_checkBit(a.get(), 0), 0);
    EXPECT_EQ(bn_lowestSetBit(a.get()), -1);
}

TEST(BnArithmetic, WordConversions)
{
    struct Case {
        int32_t value;
        // Kind 0 reads the word as signed and 1 as unsigned, while -1 makes a number of that
        // magnitude below zero, so that 5 gives -5.
        int kind;
        const char *expect;
        // What bn_fromLong returns: 1 when the number is negative, otherwise 0. A zero with kind
        // -1 must give 0, as there is no negative zero.
        int sign;
        // For 4294967291 the low word is 0xfffffffb, which reads back as -5. INT32_MIN has the
        // magnitude 2^31, which no int32_t holds, so neither direction may negate it as a signed
        // value.
        int32_t back;
    } cases[] = {
        {-5, 0, "-5", 1, -5},
        {-5, 1, "4294967291", 0, -5}, // unsigned reading; toLong gives the same low word
        {5, -1, "-5", 1, -5},
        {0, -1, "0", 0, 0},
        {INT32_MIN, 0, "-2147483648", 1, INT32_MIN},
        {7, 0, "7", 0, 7},
    };
    for (const auto &c : cases) {
        Bn a(bn_new(nullptr, 1));
        EXPECT_EQ(bn_fromLong(a.get(), c.value, c.kind), c.sign) << c.value << "/" << c.kind;
        EXPECT_EQ(value(a.get()), c.expect);
        EXPECT_EQ(bn_toLong(a.get()), c.back);
    }
    // bn_fromLong gets the number and not a holder, so it cannot replace one without room; the
    // number stays 0 and the call returns 0.
    Bn empty(bn_new(nullptr, 0));
    EXPECT_EQ(bn_fromLong(empty.get(), 9, 0), 0);
    EXPECT_EQ(value(empty.get()), "0");
}

// ---- Power, gcd, inverse ------------------------------------------------------------------

// base^e truncated by m: |base|^e mod |m|, negative when base < 0 and e is odd.
std::string expected_power(const BIGNUM *b, const BIGNUM *e, const BIGNUM *m)
{
    // The signs are taken off copies because OpenSSL gives a residue from 0 to |m| - 1. For (-2)^3
    // mod 7 it finds 8 mod 7 = 1, and the sign put back makes -1, where a plain residue would be
    // 6.
    Big ab(BN_dup(b)), am(BN_dup(m)), r(BN_new());
    BN_set_negative(ab.get(), 0);
    BN_set_negative(am.get(), 0);
    BN_mod_exp(r.get(), ab.get(), e, am.get(), ctx());
    if (BN_is_negative(b) && BN_is_odd(e) && !BN_is_zero(r.get()))
        BN_set_negative(r.get(), 1);
    return dec(r.get());
}

TEST(BnPower, AgreesWithOpenSslForOddAndEvenModuli)
{
    std::mt19937_64 rng(200);
    for (int round = 0; round < 300; ++round) {
        // The cost grows steeply with the size, roughly with its cube, so ten rounds go up to 4096
        // bits and the others stay at or below 2111.
        const int size = round < 10 ? 4096 : int(64 + rng() % 2048);
        Big B = random_big(rng, size), E = random_big(rng, size, false), M = random_big(rng, size);
        // Catches 0, 1 and -1. With at least two bits left, clearing bit 0 below cannot turn the
        // modulus into 0.
        if (BN_num_bits(M.get()) < 2)
            BN_set_word(M.get(), 1000003);
        // Every third round forces an odd modulus, every third an even one, and the rest keep
        // whatever parity was drawn.
        if (round % 3 == 0)
            BN_set_bit(M.get(), 0); // odd: the Montgomery path
        else if (round % 3 == 1)
            BN_clear_bit(M.get(), 0); // even: remainders
        if (BN_is_zero(E.get()) || BN_is_one(E.get()) || BN_is_zero(B.get()))
            continue; // the special cases have their own table
        Bn b = from_big(B.get()), e = from_big(E.get()), m = from_big(M.get()), r;
        ASSERT_EQ(value(bn_power(b.get(), e.get(), m.get(), r.h())),
                  expected_power(B.get(), E.get(), M.get()))
            << dec(B.get()) << " ^ " << dec(E.get()) << " mod " << dec(M.get());
    }
}

TEST(BnPower, SpecialCasesAndExactPowers)
{
    struct Case {
        // A null m asks for the exact power without a modulus; a null expect marks a row that must
        // fail with err.
        const char *b, *e, *m, *expect;
        int err;
    } cases[] = {
        {"3", "0", "7", "1", 0},
        {"0", "5", nullptr, "0", 0},
        {"0", "0", nullptr, "0", 0},     // a base of 0 gives 0 whatever the exponent
        {"1", "0", "7", "1", 0},
        {"10", "1", "7", "3", 0},        // exponent 1: reduced when not below the modulus
        {"-10", "1", "7", "-3", 0},
        {"5", "1", "7", "5", 0},
        {"-2", "3", "7", "-1", 0},       // -8 truncated by 7
        {"-2", "4", "7", "2", 0},
        {"2", "10", "-1000", "24", 0},   // the modulus' sign does not matter
        {"-3", "5", nullptr, "-243", 0},
        {"2", "100", nullptr, "1267650600228229401496703205376", 0},
        {"-1", "12345678901234567890", nullptr, "1", 0},
        {"-1", "12345678901234567891", nullptr, "-1", 0},
        {"3", "-1", "7", nullptr, KRYV_ERR_NEGATIVE_EXPONENT},
        {"3", "2", "0", nullptr, KRYV_ERR_DIVIDE_BY_ZERO},
        {"2", "536870912", nullptr, nullptr, KRYV_ERR_TOO_LARGE}, // 2^29 + 1 bits
        {"3", "4294967296", nullptr, nullptr, KRYV_ERR_TOO_LARGE},
    };
    // The two rows with base -1 have exponents of 64 bits and must still succeed: the result never
    // grows, and the parity of the exponent alone decides its sign. With base 2 or 3 the result
    // itself would be too long.
    for (const auto &c : cases) {
        // An empty Bn passes null for the modulus.
        Bn b = num(c.b), e = num(c.e), m = c.m ? num(c.m) : Bn(), r;
        Kryv_errno = 0;
        bn_t *got = bn_power(b.get(), e.get(), m.get(), r.h());
        if (c.expect) {
            EXPECT_EQ(value(got), c.expect) << c.b << "^" << c.e;
        } else {
            EXPECT_EQ(got, nullptr) << c.b << "^" << c.e;
            EXPECT_EQ(Kryv_errno, c.err) << c.b << "^" << c.e;
        }
    }
    // Exact powers of random bases against OpenSSL.
    std::mt19937_64 rng(201);
    for (int i = 0; i < 50; ++i) {
        Big B = random_big(rng, 300), E(BN_new()), want(BN_new());
        BN_set_word(E.get(), 2 + rng() % 60);
        Bn b = from_big(B.get()), e = from_big(E.get()), r;
        // The power is taken of the magnitude and the sign set by hand, negative for a negative
        // base with an odd exponent.
        Big absb(BN_dup(B.get()));
        BN_set_negative(absb.get(), 0);
        BN_exp(want.get(), absb.get(), E.get(), ctx());
        if (BN_is_negative(B.get()) && BN_is_odd(E.get()))
            BN_set_negative(want.get(), 1);
        ASSERT_EQ(value(bn_power(b.get(), e.get(), nullptr, r.h())), dec(want.get()));
    }
}

TEST(BnPower, GcdExtendedEuclidAndInverse)
{
    std::mt19937_64 rng(300);
    for (int round = 0; round < 1000; ++round) {
        auto [A, B] = random_pair(rng);
        // Random operands seldom share a large factor, so every fifth round forces one, which also
        // feeds the case without an inverse. The factor may be 0, which makes both operands 0 and
        // the gcd 0.
        if (round % 5 == 0) { // a common factor
            Big f = random_big(rng, 200, false);
            BN_mul(A.get(), A.get(), f.get(), ctx());
            BN_mul(B.get(), B.get(), f.get(), ctx());
        }
        Bn a = from_big(A.get()), b = from_big(B.get()), g, x, y, gg;
        Big want(BN_new());
        BN_gcd(want.get(), A.get(), B.get(), ctx());
        ASSERT_EQ(value(bn_gcd(a.get(), b.get(), g.h())), dec(want.get()));

        ASSERT_EQ(bn_extendedEuclid(a.get(), b.get(), x.h(), y.h(), gg.h()), 0);
        ASSERT_EQ(value(gg.get()), dec(want.get()));
        // a*x = g (mod b), and y = g - a*x.
        Big ax(BN_new()), t(BN_new());
        // Any x that fits is accepted, since coefficients are not unique; the checks verify the
        // relation and not particular values.
        BN_mul(ax.get(), A.get(), to_big(x.get()).get(), ctx());
        BN_sub(t.get(), to_big(gg.get()).get(), ax.get());
        // Here y is the whole term g - a x, not the factor that b is multiplied by. With a = 6, b
        // = 4 and x = 1 the gcd is 2 and y is -4, which is -1 times b.
        ASSERT_EQ(value(y.get()), dec(t.get()));
        // What is left after a x has to be a multiple of b. With b = 0 there is nothing to divide
        // by.
        if (!BN_is_zero(B.get())) {
            Big m(BN_new());
            BN_mod(m.get(), t.get(), B.get(), ctx());
            ASSERT_TRUE(BN_is_zero(m.get()));
        }

        if (BN_is_zero(B.get()))
            continue;
        Big am(BN_dup(B.get())), ar(BN_new()), inv(BN_new());
        BN_set_negative(am.get(), 0);
        // The inverse is expected from 0 to |b| - 1 whatever the signs, so a is first brought into
        // that range. For -3 modulo 7 the residue is 4 and the inverse 2, as 4 * 2 = 8.
        BN_nnmod(ar.get(), A.get(), am.get(), ctx());
        Bn r;
        Kryv_errno = 0;
        bn_t *got = bn_modInverse(a.get(), b.get(), r.h());
        // Has to come before the gcd test, because the gcd is 1 for a modulus of 1 too.
        if (BN_is_one(am.get())) {
            ASSERT_EQ(value(got), "0"); // everything is 0 modulo 1
        } else if (BN_is_one(want.get())) {
            ASSERT_NE(BN_mod_inverse(inv.get(), ar.get(), am.get(), ctx()), nullptr);
            ASSERT_EQ(value(got), dec(inv.get())) << dec(A.get()) << " mod " << dec(B.get());
        } else {
            ASSERT_EQ(got, nullptr);
            ASSERT_EQ(Kryv_errno, KRYV_ERR_NO_INVERSE);
        }
    }
    Bn six = num("6"), nine = num("9"), three = num("3"), seven = num("7"), r;
    Kryv_errno = 0;
    EXPECT_EQ(bn_modInverse(six.get(), nine.get(), r.h()), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_NO_INVERSE);
    // Without a holder the result is a new number that the caller owns, so it goes straight into a
    // Bn. 3 * 5 = 15 = 2 * 7 + 1.
    Bn inv(bn_modInverse(three.get(), seven.get(), nullptr));
    EXPECT_EQ(value(inv.get()), "5");
}

// ---- Bytes and text -----------------------------------------------------------------------

// The text of x in `base` the long way, with OpenSSL's one-word division.
std::string text_of(const BIGNUM *x, int base)
{
    // The loop below would give an empty string for a zero.
    if (BN_is_zero(x))
        return "0";
    Big t(BN_dup(x));
    BN_set_negative(t.get(), 0);
    // The digits come out lowest first, so the sign is added last and the whole string turned
    // round: -255 in base 16 collects F, F and - and ends as -FF.
    std::string s;
    while (!BN_is_zero(t.get()))
        s += "0123456789ABCDEF"[BN_div_word(t.get(), static_cast<BN_ULONG>(base))];
    if (BN_is_negative(x))
        s += '-';
    std::reverse(s.begin(), s.end());
    return s;
}

TEST(BnText, EveryBaseAgreesWithOpenSsl)
{
    std::mt19937_64 rng(400);
    for (int base = 2; base <= 16; ++base)
        for (int i = 0; i < 60; ++i) {
            Big X = random_big(rng, i < 5 ? 4096 : 700);
            Bn x = from_big(X.get());
            const std::string want = text_of(X.get(), base);
            char *s = bn_toString(x.get(), base, nullptr);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s, want) << "base " << base;
            // Base 2 is the longest text, one character for each bit, then a sign and the ending
            // zero byte: -101 has 3 bits and fills 5 of the 6 places. The # filling would show up
            // in the result if the ending byte were not written.
            std::string buf(size_t(bn_bitLength(x.get()) + 3), '#');
            EXPECT_EQ(bn_toString(x.get(), base, buf.data()), buf.data());
            EXPECT_EQ(std::string(buf.c_str()), want);
            // Text made without a buffer belongs to the caller and is released with free. This
            // stands before the continue below, so a zero's text is freed too.
            std::free(s);
            // bn_fromString refuses the text of a zero, as the next test checks, so there is no
            // way back to try.
            if (BN_is_zero(X.get()))
                continue;
            // Back from text, in lower case and with leading zeros.
            std::string lower = want;
            for (auto &ch : lower)
                ch = char(std::tolower(ch));
            // The zeros go behind the sign: -ff becomes -000ff.
            const size_t at = lower[0] == '-' ? 1 : 0;
            lower.insert(at, "000");
            Bn y;
            ASSERT_EQ(value(bn_fromString(lower.c_str(), base, y.h())), dec(X.get())) << lower;
        }
}

TEST(BnText, RefusedTextsLeaveTheHolderAlone)
{
    // A digit must be below the base, so 19 is refused in base 9, and the base must lie from 2 to
    // 16. Texts that come to zero, such as 0 and -000, are refused as well.
    const struct {
        const char *text;
        int base;
    } bad[] = {{"", 10}, {"-", 10}, {"0", 10}, {"-000", 10}, {"12x", 10}, {"19", 9},
               {"g", 16}, {"--5", 10}, {"5", 1}, {"5", 17}, {" 5", 10}};
    for (const auto &c : bad) {
        // The holder starts with a number of its own, so both a replaced pointer and a partly
        // written value would be noticed.
        Bn keep = num("42");
        bn_t *const before = keep.get();
        Kryv_errno = 0;
        EXPECT_EQ(bn_fromString(c.text, c.base, keep.h()), nullptr) << '"' << c.text << '"';
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
        EXPECT_EQ(keep.get(), before);
        EXPECT_EQ(value(keep.get()), "42");
    }
    Bn x = num("-255");
    char *s = bn_toString(x.get(), 16, nullptr);
    EXPECT_STREQ(s, "-FF");
    std::free(s);
    Bn zero(bn_new(nullptr, 0));
    s = bn_toString(zero.get(), 7, nullptr);
    EXPECT_STREQ(s, "0");
    std::free(s);
    EXPECT_EQ(bn_toString(x.get(), 17, nullptr), nullptr);
    Bn y;
    EXPECT_EQ(value(bn_fromString("-fF", 16, y.h())), "-255");
    // The capacity follows the digits that remain after the leading zeros.
    Bn z;
    ASSERT_NE(bn_fromString("00000000000000000000000000000000000000001", 2, z.h()), nullptr);
    // Counting the leading zeros as digits would ask for a second word.
    EXPECT_EQ(z.get()->capacity, 1u);
}

// Two's complement of `width` bytes of x, the independent way: 2^(8 width) - |x|.
std::string twos(const BIGNUM *x, int width)
{
    Big t(BN_new()), a(BN_dup(x));
    BN_set_negative(a.get(), 0);
    BN_one(t.get());
    BN_lshift(t.get(), t.get(), 8 * width);
    BN_sub(t.get(), t.get(), a.get());
    // For x = 0 the difference is 2^(8 width), one bit too long for the width. For -2 in two bytes
    // it is 65536 - 2 = 0xfffe.
    if (BN_num_bits(t.get()) > 8 * width)
        BN_zero(t.get()); // 2^(8 width) itself: the complement of 0 is 0
    Bytes b(static_cast<size_t>(width));
    BN_bn2binpad(t.get(), b.data(), width);
    return hex(b);
}

TEST(BnBytes, AgreeWithOpenSslInEveryKind)
{
    std::mt19937_64 rng(500);
    for (int i = 0; i < 500; ++i) {
        Big X = random_big(rng, 600);
        Bn x = from_big(X.get());
        const int bits = BN_num_bits(X.get());
        // The least width runs from 0 to 89 bytes while the numbers need at most 76, so both
        // natural and padded lengths come up.
        const int min = int(rng() % 90);
        for (int kind : {-1, 0, 1}) {
            // Kind 0 keeps a bit for the sign: 255 has 8 bits and takes (8 + 8) / 8 = 2 bytes,
            // against 1 for the other kinds. The count comes from the magnitude alone, so -128
            // takes 2 bytes too. A zero takes 1 byte with kind 0 and none with the others, unless
            // min asks for more.
            int n = kind ? (bits + 7) / 8 : (bits + 8) / 8;
            n = std::max(n, min);
            // Eight spare bytes follow the expected count; the first of them must keep its
            // filling.
            Bytes out(size_t(n) + 8, 0xee);
            ASSERT_EQ(bn_toData(x.get(), out.data(), min, kind), n);
            EXPECT_EQ(out[size_t(n)], 0xee) << "wrote past the count";
            out.resize(size_t(n));
            Bytes mag(static_cast<size_t>(n));
            BN_bn2binpad(X.get(), mag.data(), n);
            // Kinds 0 and 1 write x itself in two's complement, kind -1 writes its negation. In
            // one byte, 5 gives fb with kind -1, and -5 gives 05 with kind -1 but fb with kind 1.
            const bool complement = BN_is_negative(X.get()) ? kind >= 0 : kind < 0;
            EXPECT_EQ(hex(out), complement ? twos(X.get(), n) : hex(mag)) << "kind " << kind;

            // Back: kind 0 reads two's complement, and a negative number written with
            // kind 0 is its own two's complement.
            if (kind == 0) {
                Bn y;
                EXPECT_EQ(value(bn_fromData(0, out.data(), n, y.h())), dec(X.get()));
            }
        }
        // For a zero this array is empty, and reading no bytes must give 0.
        Bytes mag(size_t(BN_num_bytes(X.get())));
        BN_bn2bin(X.get(), mag.data());
        Bn u, neg;
        // Kinds 1 and -1 take the bytes as a magnitude and set the sign themselves, so the drawn
        // sign is replaced by each kind's own.
        Big absx(BN_dup(X.get()));
        BN_set_negative(absx.get(), 0);
        EXPECT_EQ(value(bn_fromData(1, mag.data(), int(mag.size()), u.h())), dec(absx.get()));
        BN_set_negative(absx.get(), 1);
        EXPECT_EQ(value(bn_fromData(-1, mag.data(), int(mag.size()), neg.h())), dec(absx.get()));
    }

    const Bytes fffe = {0xff, 0xfe};
    Bn a, b;
    EXPECT_EQ(value(bn_fromData(0, fffe.data(), 2, a.h())), "-2");
    EXPECT_EQ(value(bn_fromData(1, fffe.data(), 2, b.h())), "65534");
    Bn x = num("255");
    unsigned char out[8];
    EXPECT_EQ(bn_toData(x.get(), out, 0, 0), 2);
    EXPECT_EQ(hex(out, 2), "00ff");
    EXPECT_EQ(bn_toData(x.get(), out, 0, 1), 1);
    EXPECT_EQ(hex(out, 1), "ff");
    EXPECT_EQ(bn_toData(x.get(), out, 4, 1), 4);
    EXPECT_EQ(hex(out, 4), "000000ff");
    Kryv_errno = 0;
    EXPECT_EQ(bn_fromData(1, out, -1, a.h()), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
}

// ---- Random numbers -------------------------------------------------------------------------

std::vector<unsigned char> feed;
// bn_random takes a plain function, so the feed and its position are globals; both have to be set
// again before each case.
size_t feed_at = 0;
unsigned char from_feed()
{
    // Once the feed runs out it gives zeros.
    return feed_at < feed.size() ? feed[feed_at++] : 0;
}

TEST(BnRandom, DrawsWordsMostSignificantByteFirst)
{
    struct Case {
        // Words are drawn lowest first, four bytes each, and the top word is reduced last. The
        // large bound is 0xffffffff00000005. A low word of 1 is below 5, so the top word is
        // reduced by 2^32 and 0xffffffff stays. A low word of 9 is not, so it is reduced by
        // 0xffffffff, becomes 0, and the result is 9.
        const char *bound;
        Bytes bytes;
        const char *expect;
    } cases[] = {
        {"10", {0, 0, 0, 23}, "3"},                                 // 23 mod 10
        {"-10", {0, 0, 0, 23}, "-3"},                               // the bound's sign
        {"4294967296", {0, 0, 0, 5, 0, 0, 0, 7}, "5"},              // top word 7 mod 1
        // Lower word 1 below the bound's 5: the top word may reach 0xffffffff itself.
        {"18446744069414584325", {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, "18446744069414584321"},
        {"18446744069414584325", {0, 0, 0, 9, 0xff, 0xff, 0xff, 0xff}, "9"},
    };
    for (const auto &c : cases) {
        feed = c.bytes;
        feed_at = 0;
        Bn bound = num(c.bound), r;
        EXPECT_EQ(value(bn_random(bound.get(), from_feed, r.h())), c.expect) << c.bound;
        // Shows that every prepared byte was taken, also where a word ends up reduced to 0.
        EXPECT_EQ(feed_at, c.bytes.size());
    }
    // Below a bound of 0 there is no number to draw, so the call fails.
    Bn zero(bn_new(nullptr, 1)), r;
    Kryv_errno = 0;
    EXPECT_EQ(bn_random(zero.get(), from_feed, r.h()), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_EMPTY_RANGE);

    std::mt19937_64 rng(600);
    for (int i = 0; i < 300; ++i) {
        Big B = random_big(rng, 1000, false);
        if (BN_is_zero(B.get()))
            continue;
        Bn b = from_big(B.get());
        bn_random(b.get(), TestSource::next, r.h());
        ASSERT_LT(BN_cmp(to_big(r.get()).get(), B.get()), 0);
    }
}

// ---- Primes ---------------------------------------------------------------------------------

bool openssl_prime(const BIGNUM *n)
{
    // BN_check_prime gives 1 for a probable prime, 0 for a composite and -1 for an error;
    // comparing with 1 keeps an error from counting as prime.
    return BN_check_prime(n, ctx(), nullptr) == 1;
}

TEST(BnPrime, ProbablePrimeAgreesWithOpenSsl)
{
    std::mt19937_64 rng(700);
    int primes = 0;
    for (int i = 0; i < 600; ++i) {
        Big N(BN_new());
        // Random odd numbers of this size are rarely prime, so a third of the rounds ask for a
        // prime outright.
        if (i % 3 == 0) {
            BN_generate_prime_ex(N.get(), int(64 + rng() % 450), 0, nullptr, nullptr, nullptr);
        } else {
            BN_rand(N.get(), int(16 + rng() % 1000), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        }
        Bn n = from_big(N.get());
        const bool want = openssl_prime(N.get());
        primes += want;
        ASSERT_EQ(bn_isProbablePrime(n.get(), 20, TestSource::next), want ? 1 : 0) << dec(N.get());
    }
    // Two hundred of the 600 rounds generate primes, so this holds with room to spare; it fails if
    // the test ever runs on composites alone.
    EXPECT_GT(primes, 150);

    struct Small {
        const char *n;
        int prime;
    } small[] = {{"2", 1}, {"3", 1}, {"0", 0}, {"1", 0}, {"4", 0}, {"5", 1}, {"9", 0}, {"-7", 0}};
    for (const auto &c : small) {
        Bn n = num(c.n);
        EXPECT_EQ(bn_isProbablePrime(n.get(), 10, TestSource::next), c.prime) << c.n;
    }
}

// Carmichael numbers fool the Fermat test of every base prime to them but not
// Miller-Rabin. The large ones are (6k+1)(12k+1)(18k+1) with all three factors prime.
TEST(BnPrime, CarmichaelNumbers)
{
    std::vector<std::string> carmichael = {"561", "1105", "1729", "2465", "2821", "6601",
                                           "8911", "41041", "825265", "321197185"};
    std::mt19937_64 rng(701);
    // Advances only when a number has been found. Each new one starts from a k four bits longer,
    // from 24 bits up to 44.
    for (int found = 0; found < 6;) {
        Big k(BN_new());
        BN_rand(k.get(), 24 + found * 4, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        // Steps k until all three factors are prime. With k = 1 they are 7, 13 and 19, whose
        // product is the 1729 in the list above.
        for (;; BN_add_word(k.get(), 1)) {
            Big f[3] = {Big(BN_new()), Big(BN_new()), Big(BN_new())};
            bool all = true;
            // Stops at the first composite factor, which spares most candidates the later
            // primality tests.
            for (int i = 0; i < 3 && all; ++i) {
                BN_copy(f[i].get(), k.get());
                BN_mul_word(f[i].get(), static_cast<BN_ULONG>(6 * (i + 1)));
                BN_add_word(f[i].get(), 1);
                all = openssl_prime(f[i].get());
            }
            if (!all)
                continue;
            Big c(BN_new());
            BN_mul(c.get(), f[0].get(), f[1].get(), ctx());
            BN_mul(c.get(), c.get(), f[2].get(), ctx());
            carmichael.push_back(dec(c.get()));
            ++found;
            break;
        }
    }
    for (const auto &c : carmichael) {
        Bn n = num(c);
        ASSERT_FALSE(openssl_prime(big(c).get()));
        EXPECT_EQ(bn_isProbablePrime(n.get(), 100, TestSource::next), 0) << c;
        // The longest number in the written list has 9 digits and the generated ones have over 20,
        // so this picks out the generated ones. Being Carmichael numbers prime to 2, they must
        // pass the Fermat test to that base.
        if (c.size() > 12) { // the factors are far above the base 2
            EXPECT_EQ(bn_isPseudoPrime(n.get(), 2), 1) << c;
        }
    }
    Bn n561 = num("561");
    EXPECT_EQ(bn_isPseudoPrime(n561.get(), 2), 1);
    // A power of 3 modulo a multiple of 3 stays divisible by 3, so it can never be 1.
    EXPECT_EQ(bn_isPseudoPrime(n561.get(), 3), 0); // 3 divides 561
    Bn p = num("1000003"), even = num("1000004");
    EXPECT_EQ(bn_isPseudoPrime(p.get(), 2), 1);
    EXPECT_EQ(bn_isPseudoPrime(even.get(), 3), 0);
    for (const char *bad : {"1", "0", "-7"}) {
        Bn b = num(bad);
        Kryv_errno = 0;
        EXPECT_EQ(bn_isPseudoPrime(b.get(), 2), 0);
        // A composite also gives 0, so the error code is what tells a refused number from a failed
        // test.
        EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID) << bad;
    }
    Kryv_errno = 0;
    // Base 1 is refused: every power of it is 1, so any number would pass.
    EXPECT_EQ(bn_isPseudoPrime(p.get(), 1), 0);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
}

// The next prime from a start, found the slow way with OpenSSL.
std::string next_prime(const BIGNUM *start)
{
    // The start itself counts if it is prime. An even start moves to the next odd number, which
    // would pass over the prime 2, so the callers keep to larger starts.
    Big c(BN_dup(start));
    if (!BN_is_odd(c.get()))
        BN_add_word(c.get(), 1);
    while (!openssl_prime(c.get()))
        BN_add_word(c.get(), 2);
    return dec(c.get());
}

TEST(BnPrime, FindPrimeGivesTheNextPrime)
{
    struct Case {
        // A prime start is its own answer, and every start below 2 leads to 2.
        const char *start, *expect;
    } small[] = {{"8000", "8009"}, {"2", "2"}, {"0", "2"}, {"-50", "2"}, {"3", "3"},
                 {"8171", "8171"}, {"8170", "8171"}, {"8172", "8179"}};
    for (const auto &c : small) {
        Bn s = num(c.start), r;
        EXPECT_EQ(value(bn_findPrime(s.get(), nullptr, 0, 0, TestSource::next, r.h())), c.expect)
            << c.start;
    }
    std::mt19937_64 rng(800);
    for (int i = 0; i < 40; ++i) {
        Big S = random_big(rng, 600, false);
        // Keeps the random starts above those in the table, and well past 2, where next_prime can
        // step by odd numbers.
        BN_add_word(S.get(), 9000);
        Bn s = from_big(S.get()), r;
        // A positive test is the base of a Fermat test, a negative one selects Miller-Rabin. Ten
        // of the forty rounds take the first.
        const int test = i % 4 == 0 ? 2 : -20; // a Fermat base or Miller-Rabin
        ASSERT_EQ(value(bn_findPrime(s.get(), nullptr, test, 0, TestSource::next, r.h())),
                  next_prime(S.get()))
            << dec(S.get());
    }
}

TEST(BnPrime, SafePrimesAndLimits)
{
    std::mt19937_64 rng(801);
    for (int i = 0; i < 6; ++i) {
        Big S(BN_new());
        BN_rand(S.get(), 128 + 32 * i, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        Bn s = from_big(S.get()), r;
        // The fourth argument, 1, asks for a prime p with (p - 1) / 2 prime as well. The checks
        // confirm that and that p is not below the start, but not that it is the first such prime.
        bn_t *p = bn_findPrime(s.get(), nullptr, -20, 1, TestSource::next, r.h());
        ASSERT_NE(p, nullptr);
        Big P = to_big(p), Q(BN_new());
        EXPECT_GE(BN_cmp(P.get(), S.get()), 0);
        EXPECT_TRUE(openssl_prime(P.get())) << dec(P.get());
        // p is odd, so dropping its lowest bit gives (p - 1) / 2: 23 becomes 11.
        BN_rshift1(Q.get(), P.get());
        EXPECT_TRUE(openssl_prime(Q.get())) << dec(P.get()) << " is not safe";
    }

    // A limit at or below the next prime: the search fails with the number 0.
    Big S = big("1000000000000000000000000000");
    Big P = big(next_prime(S.get()));
    // The limit itself is excluded: with the limit at the prime or one below it nothing is found,
    // and one above it the prime is. Running out of range is no error and returns the number 0,
    // unlike the refused arguments below, which return null.
    for (int delta : {-1, 0, 1}) {
        Big L(BN_dup(P.get()));
        if (delta < 0)
            BN_sub_word(L.get(), 1);
        else
            BN_add_word(L.get(), static_cast<BN_ULONG>(delta));
        Bn s = from_big(S.get()), limit = from_big(L.get()), r;
        EXPECT_EQ(value(bn_findPrime(s.get(), limit.get(), -20, 0, TestSource::next, r.h())),
                  delta > 0 ? dec(P.get()) : "0")
            << "limit " << dec(L.get());
    }

    struct Bad {
        // Equal start and limit leave an empty range, as the limit is excluded. A limit below 2
        // gives KRYV_ERR_INVALID even where the start is above it, so that check comes before the
        // one on the range.
        const char *start, *limit;
        int test, err;
    } bad[] = {
        {"100000", "100000", -20, KRYV_ERR_EMPTY_RANGE},
        {"200000", "100000", -20, KRYV_ERR_EMPTY_RANGE},
        {"100000", "1", -20, KRYV_ERR_INVALID},
        {"100000", "0", -20, KRYV_ERR_INVALID},
        {"-100000", "-5", -20, KRYV_ERR_INVALID},
        {"100000", nullptr, 1, KRYV_ERR_INVALID},
    };
    for (const auto &c : bad) {
        Bn st = num(c.start), li = c.limit ? num(c.limit) : Bn(), res;
        Kryv_errno = 0;
        EXPECT_EQ(bn_findPrime(st.get(), li.get(), c.test, 0, TestSource::next, res.h()), nullptr)
            << c.start;
        EXPECT_EQ(Kryv_errno, c.err) << c.start;
    }
    // The start as its own holder needs room for the search.
    Bn tight = num("123456789012345678901234567890");
    // num() makes the number with just the 4 words it needs. The search cannot move it to a larger
    // one while it is also the start, so the call is refused.
    Kryv_errno = 0;
    EXPECT_EQ(bn_findPrime(tight.get(), nullptr, -20, 0, TestSource::next, tight.h()), nullptr);
    EXPECT_EQ(Kryv_errno, KRYV_ERR_INVALID);
    Bn roomy(bn_new(nullptr, 8));
    bn_fromString("123456789012345678901234567890", 10, roomy.h());
    // Taken after the text is read, so it is the number that the search both starts from and
    // writes its result into.
    bn_t *const same = roomy.get();
    EXPECT_EQ(bn_findPrime(roomy.get(), nullptr, -20, 0, TestSource::next, roomy.h()), same);
    // The start has been overwritten by now, so the expected prime is worked out from the text
    // again.
    EXPECT_EQ(value(roomy.get()), next_prime(big("123456789012345678901234567890").get()));
}

} // namespace
