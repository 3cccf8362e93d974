// The keyed message check against OpenSSL: a signature must be exactly
// `openssl enc -des-cbc -nopad` under the key and the fixed vector of the message's MD5
// digest (from `openssl dgst -md5`) followed by the key. Then what checking tells apart:
// another key, a changed message, keys that are not DES keys; and the generated keys.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>

#include "sec_test_util.h"

using namespace sectest;

namespace {

// Signs messages with freshly generated DES keys and compares the result byte for byte with what
// the openssl command line builds from the same message and key. The environment sets dir before
// the first test and removes the directory after the last, so openssl_signature, which leaves its
// two work files there, works only while tests run. The sign and check helpers wrap the calls
// under test, and error_msg is read straight after a failing call to learn the finer reason behind
// its return code.
std::string dir;

class Environment : public ::testing::Environment {
public:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }
};

// The initializer runs before main, which registers the environment before any test starts.
// GoogleTest owns the object and deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

// Collects the raw standard output of a shell command, zero bytes included. A command that cannot
// be started or prints nothing gives an empty result, so callers notice a failure by the size or
// content of what comes back.
Bytes run(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    Bytes out;
    if (p == nullptr)
        return out;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

void write_bytes(const std::string &path, const Bytes &b)
{
    write_file(path, std::string(b.begin(), b.end()));
}

// What OpenSSL makes of the message and the key.
Bytes openssl_signature(const Bytes &message, const Bytes &key)
{
    write_bytes(dir + "/message", message);
    Bytes plain = run("openssl dgst -md5 -binary " + dir + "/message");
    EXPECT_EQ(plain.size(), 16u);
    plain.insert(plain.end(), key.begin(), key.end());
    write_bytes(dir + "/plain", plain);
    // The plain text is 16 digest bytes plus 8 key bytes, 24 in all. That is three whole DES
    // blocks, which -nopad requires.
    const unsigned char iv[] = SEC_MESSAGE_IV;
    // OpenSSL 3 keeps single DES in the legacy provider. Naming one provider switches off the
    // implicit loading of the default one, so both are listed.
    return run("openssl enc -des-cbc -nopad -K " + hex(key) + " -iv " +
               hex(Bytes(iv, iv + 8)) + " -provider legacy -provider default -in " + dir +
               "/plain");
}

Bytes new_key()
{
    sec_buffer_desc k = {};
    EXPECT_EQ(sec_generate_key(&k), 0);
    Bytes key = bytes_of(k);
    sec_release_buffer(&k);
    return key;
}

// Without rc the call must succeed. With rc the code goes to the caller, who judges it. The
// signature descriptor starts out zeroed, so a call that produces nothing yields empty bytes.
Bytes sign(Bytes key, Bytes message, int *rc = nullptr, zt_uint32_t flags = SEC_F_INTEGRITY)
{
    sec_buffer_desc k = view(key), m = view(message), sig = {};
    const int r = sec_prepare_message(&k, flags, &m, &sig);
    if (rc != nullptr)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    Bytes out = bytes_of(sig);
    sec_release_buffer(&sig);
    return out;
}

int check(Bytes key, Bytes message, Bytes signature, zt_uint32_t flags = SEC_F_INTEGRITY)
{
    sec_buffer_desc k = view(key), m = view(message), s = view(signature);
    return sec_process_message(&k, flags, &m, &s);
}

TEST(Message, SignaturesAreThoseOfOpenSSL)
{
    // The fixed seed makes the 1000 random bytes the same in every run. The other messages are 5
    // bytes, a single zero byte, and 64 bytes, which fill one MD5 block exactly and push its
    // padding into a second.
    std::mt19937 rng(7);
    const std::vector<Bytes> messages = {
        {'h', 'e', 'l', 'l', 'o'},
        {0},
        Bytes(64, 'x'),
        [&] {
            Bytes b(1000);
            for (unsigned char &c : b)
                c = static_cast<unsigned char>(rng());
            return b;
        }(),
    };
    for (const Bytes &m : messages) {
        const Bytes key = new_key();
        const Bytes sig = sign(key, m);
        ASSERT_EQ(sig.size(), 24u);
        EXPECT_EQ(hex(sig), hex(openssl_signature(m, key))) << m.size() << " bytes";
        EXPECT_EQ(sign(key, m), sig) << "the same key and message sign alike";
        EXPECT_EQ(check(key, m, sig), 0);
    }
}

TEST(Message, CheckingTellsAWrongKeyFromAChangedMessage)
{
    const Bytes key = new_key();
    const Bytes message = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    const Bytes sig = sign(key, message);
    Bytes changed = message;
    // Turns the 'l' (0x6c) into 'm' (0x6d), so the length stays the same and only the digest can
    // differ.
    changed[3] ^= 1;
    // A changed message and a wrong key both return 28; only the message number, 53 or 52,
    // separates them.
    EXPECT_EQ(check(key, changed, sig), 28);
    EXPECT_EQ(error_msg(), 53); // 2650-049
    Bytes other = new_key();
    // Two equal keys would make the check below succeed, so a repeat is drawn again.
    while (other == key)
        other = new_key();
    EXPECT_EQ(check(other, message, sig), 28);
    EXPECT_EQ(error_msg(), 52); // 2650-048
    Bytes short_sig(sig.begin(), sig.end() - 1);
    EXPECT_EQ(check(key, message, short_sig), 7);
    EXPECT_EQ(error_msg(), 51); // 2650-047
}

TEST(Message, KeysThatAreNotDesKeysAndTheFlags)
{
    const Bytes key = new_key();
    const Bytes message = {1, 2, 3};
    Bytes even = key;
    // Generated keys have an odd number of one bits in every byte, so flipping any single bit
    // makes this byte even. The lowest bit is the parity bit, which DES itself ignores; only the
    // parity rule rejects this key.
    even[5] ^= 0x01; // one byte of even parity
    int rc = 0;
    EXPECT_TRUE(sign(even, message, &rc).empty());
    EXPECT_EQ(rc, 27);
    EXPECT_EQ(error_msg(), 49); // 2650-045
    // The signature has the proper 24 bytes, so the length error 7 cannot stand in for the key
    // error.
    EXPECT_EQ(check(even, message, Bytes(24)), 27);
    sign(Bytes(key.begin(), key.end() - 1), message, &rc);
    EXPECT_EQ(rc, 27);
    // Privacy is accepted and does nothing; so is an empty message.
    EXPECT_TRUE(sign(key, message, &rc, SEC_F_PRIVACY).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(sign(key, Bytes(), &rc).empty());
    EXPECT_EQ(rc, 0);
    // Under the integrity flag a 3-byte signature would be refused for its length; with privacy
    // alone it is not judged.
    EXPECT_EQ(check(key, message, Bytes(3), SEC_F_PRIVACY), 0);
    // Exactly one of the two flags is accepted: both together and neither return 4.
    sign(key, message, &rc, SEC_F_PRIVACY | SEC_F_INTEGRITY);
    EXPECT_EQ(rc, 4);
    sign(key, message, &rc, 0);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(sec_prepare_message(nullptr, SEC_F_INTEGRITY, nullptr, nullptr), 4);
    EXPECT_EQ(sec_generate_key(nullptr), 4);
}

TEST(Message, GeneratedKeysHaveOddParityAndAreNeverWeak)
{
    for (int i = 0; i < 40; ++i) {
        const Bytes key = new_key();
        ASSERT_EQ(key.size(), 8u);
        for (unsigned char b : key)
            EXPECT_EQ(__builtin_popcount(b) % 2, 1) << hex(key);
        EXPECT_EQ(sec__des_check_key_parity(key.data()), 1);
        EXPECT_EQ(sec__des_is_weak_key(key.data()), 0);
    }
    // The weak and semi-weak keys of FIPS 74, and two that are not.
    const char *weak[] = {
        "0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1",
        "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
        "01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
        "011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
    };
    auto bytes = [](const char *h) {
        Bytes b;
        for (int i = 0; i < 16; i += 2)
            b.push_back(static_cast<unsigned char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
        return b;
    };
    for (const char *w : weak)
        EXPECT_EQ(sec__des_is_weak_key(bytes(w).data()), 1) << w;
    EXPECT_EQ(sec__des_is_weak_key(bytes("0123456789abcdef").data()), 0);
    Bytes zero(8, 0);
    sec__des_fix_key_parity(zero.data());
    EXPECT_EQ(hex(zero), "0101010101010101");
    // Fixing parity can turn a key into a weak one, so weakness has to be tested after the fix.
    EXPECT_EQ(sec__des_is_weak_key(zero.data()), 1);
    // Only the first byte, 0x00, has even parity; the fix makes it 0x01 and leaves the other
    // seven, already odd, as they are.
    Bytes k = bytes("0023456789abcdef");
    EXPECT_EQ(sec__des_check_key_parity(k.data()), 0);
    sec__des_fix_key_parity(k.data());
    EXPECT_EQ(hex(k), "0123456789abcdef");
}

} // namespace
