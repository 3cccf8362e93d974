// Host identifier tokens and host key files: the token bytes, parsing, printing and the
// hexadecimal form; a generated local pair written to host key files (their bytes by
// hand) and read back through the testing variables; and host keys as typed keys that
// sign and verify.
#include <fcntl.h>

#include <ztsec_has_int.h>

#include "mss_test_util.h"

using namespace mss_test;

namespace {

// Gives the token's value as hexadecimal digits, two a byte, so the 8 header bytes fill digits 0
// to 15 and the key starts at digit 16. The token must not be null.
std::string token_hex(sec_host_token_t t)
{
    return hex(static_cast<unsigned char *>(t->value), static_cast<size_t>(t->length));
}

TEST(Token, CreateParseAndRefusals)
{
    Bytes key(69);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i);
    sec_host_token_t token = nullptr;
    ASSERT_EQ(0, sec_create_host_token("nodeA", 69, key.data(), 0x2001, &token));
    EXPECT_EQ(77, token->length);
    // The magic and the method stand big-endian in front of the key, which makes 8 + 69 = 77
    // bytes.
    EXPECT_EQ("c5ec000100002001" + hex(key), token_hex(token));

    int k = 0;
    sec_host_token_desc *parsed = nullptr;
    ASSERT_EQ(0, sec_parse_host_token(token, &k, &parsed));
    EXPECT_EQ(69, k);
    // Parsing turns the header words into host order, so they compare as plain numbers here
    // although the token holds them big-endian.
    EXPECT_EQ(0xC5EC0001u, parsed->sht_magic);
    EXPECT_EQ(0x2001u, parsed->sht_type);
    EXPECT_EQ(0, memcmp(parsed->sht_key, key.data(), 69));
    // The release also clears the pointer. The refused parses below use the same variable and
    // expect it to be null afterwards.
    sec_release_parsed_token(&parsed);
    EXPECT_EQ(nullptr, parsed);

    // Each header has one fault: the last byte of the magic, the method, the first byte of the
    // magic. All three are reported as argument 1, the token itself.
    for (const char *header : {"c5ec000200002001", "c5ec000100002003", "c6ec000100002001"}) {
        Bytes bad = unhex(std::string(header) + hex(key));
        // The descriptor only borrows the vector's bytes, so it is never passed to a release
        // routine.
        sec_buffer_desc b = {static_cast<zt_int32_t>(bad.size()), bad.data()};
        EXPECT_MSS_FAIL(sec_parse_host_token(&b, &k, &parsed), SEC_S_ARGS_ERR, "number: 1");
        EXPECT_EQ(nullptr, parsed);
    }
    sec_host_token_t other = nullptr;
    // One bad argument a row, with the position that the error text must name. The last row needs
    // `token` to hold the token made above, so the table has to run before the release.
    struct Case {
        const char *name;
        int length;
        const unsigned char *bytes;
        unsigned int method;
        sec_host_token_t *out;
        const char *position;
    } cases[] = {
        {"", 69, key.data(), 0x2001, &other, "number: 1"},
        {"h", 0, key.data(), 0x2001, &other, "number: 2"},
        {"h", 69, nullptr, 0x2001, &other, "number: 3"},
        {"h", 69, key.data(), 0x2003, &other, "number: 4"},
        {"h", 69, key.data(), 0x00ff, &other, "number: 4"},
        {"h", 69, key.data(), 0x2001, &token, "number: 5"}, // not empty
    };
    for (const Case &c : cases)
        EXPECT_MSS_FAIL(sec_create_host_token(c.name, c.length, c.bytes, c.method, c.out),
                        SEC_S_ARGS_ERR, c.position);
    EXPECT_EQ(0, sec_release_host_token(&token));
    EXPECT_EQ(nullptr, token);
    // A second release meets the null left by the first and still succeeds.
    EXPECT_EQ(0, sec_release_host_token(&token));
}

TEST(Token, TextForms)
{
    sec_host_token_t token = nullptr;
    // Two digits of either case make one key byte: four digits give 2 bytes, and with the 8 header
    // bytes the length is 10.
    ASSERT_EQ(0, sec_set_host_token("0a0B", 0x2002, &token));
    EXPECT_EQ(10, token->length);
    EXPECT_EQ("c5ec0001000020020a0b", token_hex(token));
    char *text = nullptr, *name = nullptr;
    sec_release_host_token(&token);
    ASSERT_EQ(0, sec_set_host_token("0aFF", 0x2002, &token));
    // The text is the key alone, without the header, in lower case whatever the input was. Both
    // strings are the caller's to free.
    ASSERT_EQ(0, sec_print_host_token(token, &text, &name));
    EXPECT_STREQ("0aff", text);
    EXPECT_STREQ("rsa1024", name);
    free(text);
    free(name);
    sec_release_host_token(&token);
    Bytes unknown = unhex("c5ec0001000020050aff"); // a method this library cannot make
    sec_buffer_desc u = {10, unknown.data()};
    // Printing accepts a method that parsing would refuse: the name becomes a question mark and
    // the key is still printed.
    ASSERT_EQ(0, sec_print_host_token(&u, &text, &name));
    EXPECT_STREQ("?", name);
    EXPECT_STREQ("0aff", text);
    free(text);
    free(name);
    // An odd number of digits is an internal failure (23), while a character that is no
    // hexadecimal digit is a bad argument (4).
    EXPECT_MSS_FAIL(sec_set_host_token("0a0", 0x2002, &token), SEC_S_INTERNAL_ERR, "2650-953");
    EXPECT_MSS_FAIL(sec_set_host_token("0g", 0x2002, &token), SEC_S_ARGS_ERR, "number: 1");
    EXPECT_MSS_FAIL(sec_set_host_token("0a", 0x3000, &token), SEC_S_ARGS_ERR, "number: 2");
}

// One RSA-512 pair is generated for the whole suite and shared by its tests, which only read it.
// The directory and the files in it are new for each test.
class HostKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, sec_generate_rsa_localhost_token(SEC_HOSTID_RSA512, &private_, &public_));
    }
    static void TearDownTestSuite()
    {
        sec_release_host_token(&private_);
        sec_release_host_token(&public_);
    }
    // Points the library at private files through its testing variables. The host list has to
    // exist, if only empty, before a host can be stored; the key files are left for each test to
    // write.
    void SetUp() override
    {
        setenv("ZTSEC_TESTING_PVTK_FILE", dir_.file("zt_has.qkf").c_str(), 1);
        setenv("ZTSEC_TESTING_PUBK_FILE", dir_.file("zt_has.pkf").c_str(), 1);
        setenv("ZTSEC_TESTING_THL_FILE", dir_.file("zt_has.thl").c_str(), 1);
        write_file(dir_.file("zt_has.thl"), {});
    }
    void TearDown() override
    {
        for (const char *v : {"ZTSEC_TESTING_PVTK_FILE", "ZTSEC_TESTING_PUBK_FILE", "ZTSEC_TESTING_THL_FILE"})
            unsetenv(v);
    }
    // Opens without O_TRUNC on purpose: cutting off the rest of a longer old key is the job of the
    // routine under test.
    static void record(sec_host_token_t token, const std::string &path)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_LE(0, fd);
        EXPECT_EQ(0, sec__record_hostid_token(token, path.c_str(), fd));
        close(fd);
    }

    static sec_host_token_t private_, public_;
    TempDir dir_;
};

sec_host_token_t HostKeys::private_ = nullptr;
sec_host_token_t HostKeys::public_ = nullptr;

TEST_F(HostKeys, KeyFilesHoldTheTokensInHostOrder)
{
    EXPECT_EQ(8 + 131, private_->length);
    EXPECT_EQ(8 + 69, public_->length);
    EXPECT_EQ("c5ec000100002001110200", token_hex(private_).substr(0, 22));
    record(public_, dir_.file("zt_has.pkf"));
    record(private_, dir_.file("zt_has.qkf"));
    const Bytes pub = read_file(dir_.file("zt_has.pkf"));
    ASSERT_EQ(81u, pub.size());
    // The same words as in the token but little-endian: method 0x2001 becomes 01 20 00 00 and
    // length 69 (0x45) becomes 45 00 00 00.
    EXPECT_EQ("0100ecc5" "01200000" "45000000", hex(Bytes(pub.begin(), pub.begin() + 12)));
    EXPECT_EQ(12u + 131, read_file(dir_.file("zt_has.qkf")).size());
    for (int which : {1, 2}) {
        sec_host_token_t back = nullptr;
        ASSERT_EQ(0, sec_get_localhost_token(which, &back));
        // Reading back restores the big-endian token header, so the result equals the token that
        // was recorded, byte for byte.
        EXPECT_EQ(token_hex(which == 1 ? private_ : public_), token_hex(back));
        sec_release_host_token(&back);
    }
    char *text = nullptr, *name = nullptr;
    ASSERT_EQ(0, sec_print_localhost_token(&text, &name));
    EXPECT_STREQ("rsa512", name);
    EXPECT_EQ(token_hex(public_).substr(16), text);
    free(text);
    free(name);

    // A shorter key over a longer one leaves no tail; a length word that does not fit
    // the file's size is refused.
    record(private_, dir_.file("zt_has.pkf"));
    // The private key left 12 + 131 = 143 bytes; the public one must cut the file to 12 + 69 = 81.
    record(public_, dir_.file("zt_has.pkf"));
    EXPECT_EQ(81u, read_file(dir_.file("zt_has.pkf")).size());
    // Little-endian lengths 70, 259 and 0, against the 69 key bytes present. 259 is
    // SEC_KF_MAX_KEY, so it is refused for not matching the file, not for exceeding the limit.
    for (const char *length : {"46000000", "03010000", "00000000"}) {
        Bytes bad = pub;
        const Bytes word = unhex(length);
        std::copy(word.begin(), word.end(), bad.begin() + 8);
        write_file(dir_.file("zt_has.pkf"), bad);
        sec_host_token_t back = nullptr;
        EXPECT_MSS_FAIL(sec_get_localhost_token(2, &back), MSS_S_FILE_BAD, "2650-958");
        EXPECT_EQ(nullptr, back);
    }
    sec_host_token_t none = nullptr;
    unlink(dir_.file("zt_has.pkf").c_str());
    EXPECT_MSS_FAIL(sec_get_localhost_token(2, &none), MSS_S_FILE_BAD, "2650-958");
    EXPECT_MSS_FAIL(sec_get_localhost_token(3, &none), SEC_S_ARGS_ERR, "number: 1");
}

TEST_F(HostKeys, HostKeysAsTypedKeysSignAndVerify)
{
    record(public_, dir_.file("zt_has.pkf"));
    record(private_, dir_.file("zt_has.qkf"));
    sec_key_desc priv = {}, pub = {};
    ASSERT_EQ(0, sec_read_host_keys(nullptr, &priv, &pub));
    EXPECT_EQ(SEC_KT_RSA512_SHA, priv.type);
    EXPECT_EQ(SEC_KT_RSA512_SHA, pub.type);
    EXPECT_EQ(0, priv.version);
    EXPECT_EQ(131, priv.length);
    EXPECT_EQ(69, pub.length);
    Bytes message(300, 0x61);
    sec_buffer_desc in = {300, message.data()}, sig = {};
    ASSERT_EQ(0, sec_sign_message(&priv, &in, &sig));
    EXPECT_EQ(0, sec_verify_message(&pub, &in, &sig));
    mss__release_buffer(&sig);

    sec_key_desc peer = {};
    // `priv` still holds the local private key, and argument 2 is refused. With null there the
    // call gets as far as the host list, which has no nodeA until the store below.
    EXPECT_MSS_FAIL(sec_read_host_keys("nodeA", &priv, &peer), SEC_S_ARGS_ERR, "number: 2");
    EXPECT_MSS_FAIL(sec_read_host_keys("nodeA", nullptr, &peer), SEC_S_HOST_ERR, "2650-547");
    ASSERT_EQ(0, sec_store_host_token("nodeA", public_));
    ASSERT_EQ(0, sec_read_host_keys("nodeA", nullptr, &peer));
    EXPECT_EQ(SEC_KT_RSA512_SHA, peer.type);
    EXPECT_EQ(0, memcmp(peer.value, pub.value, 69));
    EXPECT_MSS_FAIL(sec_read_host_keys(nullptr, nullptr, nullptr), SEC_S_ARGS_ERR, "number: 3");
    unlink(dir_.file("zt_has.qkf").c_str());
    // Empties `pub` first, so that the null check after the failing call shows what that call left
    // behind, not an old key.
    sec_release_typed_key(&pub);
    sec_key_desc lost = {};
    EXPECT_MSS_FAIL(sec_read_host_keys("", &lost, &pub), MSS_S_KEYFILE_MISSING, "2650-542");
    EXPECT_EQ(nullptr, lost.value);
    EXPECT_EQ(nullptr, pub.value); // the public key read first is released again
    for (sec_key_desc *k : {&priv, &pub, &peer})
        sec_release_typed_key(k);
}

} // namespace
