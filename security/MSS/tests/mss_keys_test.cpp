// Typed keys through the exported interface: the marshalled form byte for byte, its
// refusals, key validity, the type list, and generation (DES parity and weak keys, RSA
// pairs whose arithmetic Python checks).
#include "mss_test_util.h"

using namespace mss_test;

namespace {

// Copies the bytes out, so the result stays valid after the buffer is released.
Bytes bytes_of(const sec_buffer_desc &b)
{
    const auto *p = static_cast<const unsigned char *>(b.value);
    return Bytes(p, p + b.length);
}

TEST(Marshal, DesKeyIsTwentyBytesAndComesBack)
{
    const Bytes value = unhex("0123456789abcdef");
    sec_key_desc key = make_key(SEC_KT_DES_CBC, value, 5);
    sec_buffer_desc out = {};
    ASSERT_EQ(0, sec_marshal_typed_key(&key, &out));
    // Three big-endian 32-bit words, the type, version and value length, come before the value: 12
    // + 8 = 20 bytes.
    EXPECT_EQ("00010101" "00000005" "00000008" "0123456789abcdef", hex(bytes_of(out)));

    sec_key_desc back = {};
    ASSERT_EQ(0, sec_unmarshal_typed_key(&out, &back));
    EXPECT_EQ(SEC_KT_DES_CBC, back.type);
    EXPECT_EQ(5, back.version);
    EXPECT_EQ(8, back.length);
    EXPECT_EQ(hex(value), hex(static_cast<unsigned char *>(back.value), 8));
    // The marshalled form carries no schedule, so unmarshalling has to build one from the value.
    ASSERT_NE(nullptr, back.schedule);
    const auto *s = static_cast<const sec_key_schedule_t *>(back.schedule);
    EXPECT_EQ(132, s->length); // the key count and 128 bytes of subkeys
    mss__release_buffer(&out);
    EXPECT_EQ(0, out.length);
    EXPECT_EQ(nullptr, out.value);
    sec_release_typed_key(&key);
    sec_release_typed_key(&back);
    EXPECT_EQ(0, back.type);
    EXPECT_EQ(nullptr, back.value);
    EXPECT_EQ(0, sec_release_typed_key(&back)); // cleared already: nothing changes
    EXPECT_EQ(0, sec_release_typed_key(nullptr));
}

TEST(Unmarshal, RefusesMalformedBuffers)
{
    // Each row breaks one rule: fewer bytes than the 12-byte header, an unknown type code, a
    // length field of 9 where the type takes 8, and 21 bytes (0x15) where header and value make
    // 20. The last three share a message number, so detail is what tells them apart.
    struct Case {
        const char *bytes, *number, *detail;
    } cases[] = {
        {"0001010100000000000000", "2650-516", "= 11"}, // 11 bytes
        {"000101030000000000000008" "0102030405060708", "2650-517", "(1:0x00010103)"},
        {"000102020000000000000009" "010203040506070809", "2650-517", "(2:0x00000009)"},
        {"000102020000000000000008" "0102030405060708" "ff", "2650-517", "(3:0x00000015)"},
    };
    for (const Case &c : cases) {
        Bytes b = unhex(c.bytes);
        sec_buffer_desc in = {static_cast<zt_int32_t>(b.size()), b.data()};
        // The type starts out nonzero so that finding 0 afterwards shows the failed call cleared
        // it. The pointers start null, so there is nothing to release.
        sec_key_desc out = {SEC_KT_DES_MD5, 1, 2, nullptr, nullptr};
        EXPECT_MSS_FAIL(sec_unmarshal_typed_key(&in, &out), MSS_S_BAD_FORM, c.number);
        EXPECT_NE(std::string::npos, current_error().text.find(c.detail)) << c.bytes;
        EXPECT_EQ(0u, out.type); // left cleared
        EXPECT_EQ(nullptr, out.value);
    }
    sec_key_desc out = {};
    EXPECT_MSS_FAIL(sec_unmarshal_typed_key(nullptr, &out), SEC_S_ARGS_ERR, "2650-500");
}

TEST(Validity, RsaLengthsAndForms)
{
    const auto pair = openssl_rsa_pair(512);
    for (const std::string &v : {pair.first, pair.second}) {
        sec_key_desc key = make_key(SEC_KT_RSA512_SHA, unhex(v));
        // A private key gets its Chinese-remainder form (p, q, dp, dq, qinv of 32 bytes)
        // as schedule; a public key none.
        if (v == pair.first) {
            ASSERT_NE(nullptr, key.schedule);
            const auto *s = static_cast<const sec_key_schedule_t *>(key.schedule);
            EXPECT_EQ(3 + 5 * 32, s->length);
            EXPECT_EQ("100200", hex(static_cast<unsigned char *>(s->bytes), 3));
        } else {
            EXPECT_EQ(nullptr, key.schedule);
        }
        sec_buffer_desc out = {};
        EXPECT_EQ(0, sec_marshal_typed_key(&key, &out));
        // The 12 header bytes plus the value: 143 for the private key of 131 bytes, 81 for the
        // public key of 69.
        EXPECT_EQ(12 + key.length, out.length);
        mss__release_buffer(&out);
        sec_release_typed_key(&key);
    }
    // 130 bytes suits no RSA-512 form; a value claiming 1024 bits in a 69-byte key
    // would make the RSA primitive read past it.
    Bytes short_value = unhex(pair.first);
    short_value.pop_back();
    Bytes wrong_bits = unhex(pair.second);
    // Bytes 1 and 2 hold the modulus size in bits, high byte first, so 02 00 (512) becomes 04 00
    // (1024) while the key's length stays right for its type.
    wrong_bits[1] = 0x04;
    for (const Bytes &v : {short_value, wrong_bits}) {
        Bytes copy = v;
        // Built by hand because the value is meant to be invalid. It points into copy, which owns
        // the bytes, so this key must not go to sec_release_typed_key.
        sec_key_desc key = {SEC_KT_RSA512_SHA, 0, static_cast<zt_int32_t>(copy.size()),
                            copy.data(), nullptr};
        sec_buffer_desc out = {};
        EXPECT_MSS_FAIL(sec_marshal_typed_key(&key, &out), MSS_S_KEY_TYPE, "2650-510");
    }
}

TEST(KeyTypes, SixCodesInOrder)
{
    sec_buffer_desc buf = {};
    int count = 0;
    zt_uint32_t *first = nullptr;
    ASSERT_EQ(0, sec_get_key_types(&buf, &count, &first));
    ASSERT_EQ(6, count);
    EXPECT_EQ(24, buf.length);
    // The returned pointer is the start of the buffer itself, so releasing buf frees the list and
    // first must not be used after that.
    EXPECT_EQ(buf.value, first);
    const zt_uint32_t expected[] = {0x00010101, 0x00010202, 0x00020203,
                                    0x00030204, 0x00040305, 0x00050306};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], first[i]);
    mss__release_buffer(&buf);
    EXPECT_MSS_FAIL(sec_get_key_types(&buf, nullptr, &first), SEC_S_ARGS_ERR, "2650-500");
    EXPECT_MSS_FAIL(sec_check_typed_key(0x00010103), MSS_S_KEY_TYPE, "2650-513");
}

// Reads exactly 8 bytes and counts bits on its own instead of asking the library: 0x01 has one bit
// set and passes, 0x03 has two and fails.
bool odd_parity(const unsigned char *k)
{
    for (int i = 0; i < 8; ++i)
        if (__builtin_popcount(k[i]) % 2 == 0)
            return false;
    return true;
}

// The 16 weak and semi-weak keys as FIPS PUB 74 lists them.
const char *const kWeak[] = {
    "0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1",
    "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
    "01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
    "011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

TEST(Generate, ThousandDesKeysHaveOddParityAndNoneIsWeak)
{
    // Ten processes share the keys: forked from one, each must still draw bytes of its
    // own.
    std::vector<std::string> keys;
    // The process id and the read end of the pipe for each child, kept so that all ten run before
    // the parent starts collecting.
    std::vector<std::pair<pid_t, int>> workers;
    for (int w = 0; w < 10; ++w) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (int i = 0; i < 100; ++i) {
                sec_key_desc key = {};
                // A failed generation still sends a line, so the total stays at 1000 and the fault
                // shows up in the 16-digit check instead of as a missing key.
                std::string line = "failed\n";
                if (sec_generate_sym_key(SEC_KT_DES_MD5, &key) == 0 && key.version == -1 &&
                    key.length == 8 && key.schedule != nullptr)
                    line = hex(static_cast<unsigned char *>(key.value), 8) + "\n";
                sec_release_typed_key(&key);
                if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(1);
            }
            // Leaves without returning into the test runner, which would otherwise carry on with
            // the remaining tests in the child as well.
            _exit(0);
        }
        // The parent must drop its copy of the write end, or the read loop below would never see
        // end of file. Doing it before the next fork also keeps later children from inheriting it.
        close(fds[1]);
        workers.push_back({pid, fds[0]});
    }
    for (auto [pid, fd] : workers) {
        std::string text;
        char buf[512];
        ssize_t n;
        // A read may stop in the middle of a line, so everything is gathered until the child's end
        // closes and split only then.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(fd);
        // The exit status is not looked at: a child that stopped early shows up as a count below
        // 1000.
        waitpid(pid, nullptr, 0);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            keys.push_back(text.substr(at, nl - at));
    }
    ASSERT_EQ(1000u, keys.size());
    for (const std::string &k : keys) {
        ASSERT_EQ(16u, k.size()) << k;
        EXPECT_TRUE(odd_parity(unhex(k).data())) << k;
        // The comparison is on text, so the table has to stay in lower case, as hex() writes it;
        // an entry in capitals would never match.
        for (const char *w : kWeak)
            EXPECT_NE(w, k);
    }
}

TEST(Generate, TripleDesThirdsAndAes)
{
    sec_key_desc key = {};
    ASSERT_EQ(0, sec_generate_sym_key(SEC_KT_3DES_MD5, &key));
    ASSERT_EQ(24, key.length);
    // A triple DES key is three 8-byte DES keys in a row, at offsets 0, 8 and 16, and each has to
    // carry odd parity by itself.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(odd_parity(static_cast<unsigned char *>(key.value) + 8 * i));
    // The single DES schedule is 4 + 128 = 132 bytes; three keys give 4 + 3 * 128 = 388.
    EXPECT_EQ(388, static_cast<const sec_key_schedule_t *>(key.schedule)->length);
    sec_release_typed_key(&key);
    ASSERT_EQ(0, sec_generate_sym_key(SEC_KT_AES256_MD5, &key));
    EXPECT_EQ(32, key.length);
    EXPECT_EQ(-1, key.version);
    EXPECT_EQ(488, static_cast<const sec_key_schedule_t *>(key.schedule)->length);
    sec_release_typed_key(&key);

    EXPECT_MSS_FAIL(sec_generate_sym_key(SEC_KT_RSA512_SHA, &key), SEC_S_ARGS_ERR, "2650-500");
    // The message names the position of the refused argument; the type comes first in the call.
    EXPECT_NE(std::string::npos, current_error().text.find("number: 1"));
    sec_key_desc pub = {};
    EXPECT_MSS_FAIL(sec_generate_asym_keys(SEC_KT_DES_MD5, &key, &pub), SEC_S_ARGS_ERR, "2650-500");
    unsigned char out[4];
    EXPECT_MSS_FAIL(_sec_generate_trn(0, out), SEC_S_ARGS_ERR, "2650-500");
    EXPECT_NE(std::string::npos, current_error().text.find("number: 1"));
    EXPECT_EQ(0, _sec_generate_trn(4, out));
}

TEST(Generate, RsaPairsAreSoundForPython)
{
    struct Case {
        zt_uint32_t type;
        int bits;
    } cases[] = {{SEC_KT_RSA512_SHA, 512}, {SEC_KT_RSA1024_SHA, 1024}};
    for (const Case &c : cases) {
        sec_key_desc priv = {}, pub = {};
        ASSERT_EQ(0, sec_generate_asym_keys(c.type, &priv, &pub));
        // The modulus length in bytes, 64 or 128. A private value is 3 header bytes, modulus and
        // private exponent, so 131 or 259; a public one is 3 bytes, modulus and two closing bytes,
        // so 69 or 133.
        const int k = c.bits / 8;
        EXPECT_EQ(2 * k + 3, priv.length);
        EXPECT_EQ(k + 5, pub.length);
        EXPECT_EQ(-1, priv.version);
        EXPECT_EQ(-1, pub.version);
        const std::string p = hex(static_cast<unsigned char *>(priv.value), size_t(priv.length));
        const std::string q = hex(static_cast<unsigned char *>(pub.value), size_t(pub.length));
        // The first byte tells private (11) from public (12), and the next two give the bits:
        // 0x0200 is 512, 0x0400 is 1024.
        EXPECT_EQ(c.bits == 512 ? "110200" : "110400", p.substr(0, 6));
        EXPECT_EQ(c.bits == 512 ? "120200" : "120400", q.substr(0, 6));
        EXPECT_EQ("0103", q.substr(q.size() - 4));
        // Same modulus in both; m^3^d = m for random m below it.
        const std::string verdict = python(R"(
import random, sys
p, q, k = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
n, d = int.from_bytes(p[3:3 + k], 'big'), int.from_bytes(p[3 + k:], 'big')
ok = n == int.from_bytes(q[3:3 + k], 'big') and n.bit_length() == 8 * k
for _ in range(20):
    m = random.randrange(2, n)
    ok = ok and pow(pow(m, 3, n), d, n) == m
print('sound' if ok else 'broken')
)",
                                           {p, q, std::to_string(k)});
        // One word covers all the arithmetic: equal moduli, a modulus with its top bit set, and 20
        // random round trips.
        EXPECT_EQ("sound", verdict);
        sec_release_typed_key(&priv);
        sec_release_typed_key(&pub);
    }
}

} // namespace
