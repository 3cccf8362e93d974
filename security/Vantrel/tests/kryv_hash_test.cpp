// MD5 and SHA-1 against the published test vectors and against OpenSSL on random data
// around the block boundaries, one-shot and streamed, with and without the processor's
// SHA instructions.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

#include "kryv_both_paths.h"
#include "kryv_internal.h"
#include "kryv_test_util.h"

namespace {

// One-shot MD5 for the vector and boundary tests: the null context makes a single call take the
// whole message, and the digest comes back as lowercase hex so that a mismatch prints readably.
// The streaming tests keep a context across calls instead, and pass a null digest buffer until the
// final one.
std::string md5_hex(const Bytes &m)
{
    unsigned char d[16];
    Kryv_md5(nullptr, m.data(), static_cast<unsigned>(m.size()), d);
    return hex(d, 16);
}

std::string sha_hex(const Bytes &m)
{
    unsigned char d[20];
    Kryv_sha(nullptr, m.data(), static_cast<unsigned>(m.size()), d);
    return hex(d, 20);
}

// The range leaves out the string's terminating NUL, so "" becomes a zero-length message and "abc"
// exactly 3 bytes.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

TEST_P(BothPaths, PublishedVectors)
{
    // A null digest means that the vector is not checked for that algorithm.
    struct Case {
        std::string message;
        const char *md5;
        const char *sha1;
    };
    const std::string digits = "1234567890";
    // Eight times ten digits make 80 bytes: one full block and a 16-byte tail.
    std::string eighty;
    for (int i = 0; i < 8; ++i)
        eighty += digits;
    const Case cases[] = {
        // RFC 1321 appendix A.5; FIPS 180-1 appendix A and B for the SHA-1 digests known.
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
        {eighty, "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        const Bytes m = text(c.message);
        if (c.md5) {
            EXPECT_EQ(md5_hex(m), c.md5) << "message of " << m.size() << " bytes";
        }
        if (c.sha1) {
            EXPECT_EQ(sha_hex(m), c.sha1) << "message of " << m.size() << " bytes";
        }
    }
}

TEST_P(BothPaths, AgreeWithOpenSslAroundBlockBoundaries)
{
    // The fixed seed gives the same messages on every run, so a failing length can be reproduced.
    std::mt19937_64 rng(1);
    // Padding adds one byte and an 8-byte length, so a 55-byte tail still fits its block (55 + 1 +
    // 8 = 64) and a 56-byte one spills into another. 119 and 120 repeat that edge after one full
    // block.
    for (size_t len : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000,
                       1 << 20}) {
        const Bytes m = random_bytes(rng, len);
        // Both references share this buffer, so the MD5 comparison has to come before SHA1
        // overwrites it.
        unsigned char ref[20];
        MD5(m.data(), m.size(), ref);
        EXPECT_EQ(md5_hex(m), hex(ref, 16)) << "MD5 of " << len << " bytes";
        SHA1(m.data(), m.size(), ref);
        EXPECT_EQ(sha_hex(m), hex(ref, 20)) << "SHA-1 of " << len << " bytes";
    }
}

// A message streamed in multiples of 64 bytes and a final call of any length hashes
// like the whole; a non-final call's tail is dropped.
TEST_P(BothPaths, StreamingKeepsWholeBlocksOnly)
{
    std::mt19937_64 rng(2);
    // 477 bytes: seven whole blocks and a tail of 29.
    const Bytes m = random_bytes(rng, 64 * 7 + 29);
    unsigned char ref_md5[16], ref_sha[20];
    MD5(m.data(), m.size(), ref_md5);
    SHA1(m.data(), m.size(), ref_sha);
    for (size_t first : {size_t(0), size_t(64), size_t(128), size_t(64 * 7)}) {
        Kryv_md5_ctx_t mc;
        Kryv_sha_ctx_t sc;
        Kryv_md5Init(&mc);
        Kryv_shaInit(&sc);
        Kryv_md5(&mc, m.data(), static_cast<unsigned>(first), nullptr);
        Kryv_sha(&sc, m.data(), static_cast<unsigned>(first), nullptr);
        // The count feeds the length in the final padding: after 448 bytes it is 7, and 7 * 64 +
        // 29 gives the 477 bytes that the digest must cover.
        EXPECT_EQ(mc.blocks, first / 64);
        unsigned char d[20];
        Kryv_md5(&mc, m.data() + first, static_cast<unsigned>(m.size() - first), d);
        EXPECT_EQ(hex(d, 16), hex(ref_md5, 16)) << "first call of " << first << " bytes";
        Kryv_sha(&sc, m.data() + first, static_cast<unsigned>(m.size() - first), d);
        EXPECT_EQ(hex(d, 20), hex(ref_sha, 20)) << "first call of " << first << " bytes";
    }

    // 10 bytes without a digest buffer are dropped: the digest is that of the last 3.
    const Bytes ten = text("0123456789"), abc = text("abc");
    Kryv_md5_ctx_t mc;
    Kryv_sha_ctx_t sc;
    Kryv_md5Init(&mc);
    Kryv_shaInit(&sc);
    Kryv_md5(&mc, ten.data(), 10, nullptr);
    Kryv_sha(&sc, ten.data(), 10, nullptr);
    unsigned char d[20];
    Kryv_md5(&mc, abc.data(), 3, d);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    Kryv_sha(&sc, abc.data(), 3, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The compression functions alone leave the block count to the caller, and the context
// words after a final call are the digest words.
TEST_P(BothPaths, InternalCompressionAndContextLayout)
{
    std::mt19937_64 rng(3);
    const Bytes m = random_bytes(rng, 64 * 3);
    Kryv_md5_ctx_t a, b;
    Kryv_md5Init(&a);
    Kryv_md5Init(&b);
    // The internal functions take a count of blocks, not bytes: 3 here stands for the 192 bytes
    // passed to Kryv_md5 below.
    EXPECT_EQ(md5Internal(&a, m.data(), 3), &a);
    EXPECT_EQ(a.blocks, 0u);
    Kryv_md5(&b, m.data(), 64 * 3, nullptr);
    // Only the state words can match, as a.blocks is still 0 while b has counted its blocks. The
    // null digest kept padding out of b's state.
    EXPECT_EQ(0, std::memcmp(a.state, b.state, sizeof a.state));

    Kryv_sha_ctx_t s, t;
    Kryv_shaInit(&s);
    Kryv_shaInit(&t);
    EXPECT_EQ(shaInternal(&s, m.data(), 3), &s);
    EXPECT_EQ(s.blocks, 0u);
    Kryv_sha(&t, m.data(), 64 * 3, nullptr);
    EXPECT_EQ(0, std::memcmp(s.state, t.state, sizeof s.state));

    unsigned char d[20];
    // Continues the stream of 192 bytes, so d is the digest of 197 bytes; it is compared with the
    // context only.
    Kryv_sha(&t, m.data(), 5, d);
    // SHA-1 writes its words big-endian: word 4 is read from bytes 16 to 19, whatever the host's
    // byte order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.state[i], kryv::load_be32(d + 4 * i));
}

TEST(Hash, InitAllocatesWhenGivenNoContext)
{
    // A context allocated this way belongs to the caller, who releases it with free.
    Kryv_md5_ctx_t *m = Kryv_md5Init(nullptr);
    Kryv_sha_ctx_t *s = Kryv_shaInit(nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(m->state[0], 0x67452301u);
    EXPECT_EQ(m->blocks, 0u);
    // MD5 and SHA-1 start from the same first four words; the fifth exists in SHA-1 alone.
    EXPECT_EQ(s->state[4], 0xc3d2e1f0u);
    EXPECT_EQ(s->blocks, 0u);
    std::free(m);
    std::free(s);
}

} // namespace
