// The library's API trace at its most detailed level (8) while keys of every kind are
// made, used, filed and released: the records are written, and no key byte is in them.
#include <algorithm>

#include <tr_trace.h>

#include "mss_test_util.h"

using namespace mss_test;

namespace {

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST(Trace, LevelEightRecordsCarryNoKeyBytes)
{
    TempDir dir;
    const std::string trace = dir.file("mss.trc");
    // Read by the trace library when the library first registers its component.
    setenv("ZT_TR_FILENAME", trace.c_str(), 1);
    setenv("ZT_TR_SIZE", "1048576", 1);
    setenv("ZT_TR_TRACE_LEVELS", "_SEM:API=8", 1);

    const Bytes des = unhex("5b6d2f9e3a1c4d7f");
    const Bytes aes = unhex("c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc");
    sec_key_desc d = make_key(SEC_KT_DES_MD5, des), a = make_key(SEC_KT_AES256_MD5, aes);
    const auto pair = openssl_rsa_pair(512);
    sec_key_desc r = make_key(SEC_KT_RSA512_SHA, unhex(pair.first));
    Bytes message(200, 0x77);
    sec_buffer_desc in = {200, message.data()};
    for (sec_key_desc *k : {&d, &a, &r}) {
        sec_buffer_desc sig = {}, form = {}, marshalled = {};
        ASSERT_EQ(0, sec_sign_message(k, &in, &sig));
        if (k != &r) {
            EXPECT_EQ(0, sec_verify_message(k, &in, &sig));
            ASSERT_EQ(0, (k == &d ? mss_des_encrypt_message : mss_aes256_encrypt_message)(k, &in, &form));
        }
        ASSERT_EQ(0, sec_marshal_typed_key(k, &marshalled));
        for (sec_buffer_desc *b : {&sig, &form, &marshalled})
            mss__release_buffer(b);
    }
    const std::string file = dir.file("keys");
    ASSERT_EQ(0, sec_write_typed_key(file.c_str(), &d));
    sec_key_desc back = {};
    ASSERT_EQ(0, sec_read_typed_key(file.c_str(), -1, &back));
    for (sec_key_desc *k : {&d, &a, &r, &back})
        sec_release_typed_key(k);
    tr_flush_1();

    const Bytes recorded = read_file(trace);
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(contains(recorded, Bytes{'_', 'S', 'E', 'M'}));
    EXPECT_TRUE(contains(recorded, Bytes(file.begin(), file.end()))); // the path is traced
    EXPECT_FALSE(contains(recorded, des));
    EXPECT_FALSE(contains(recorded, Bytes(aes.begin(), aes.begin() + 16)));
    const Bytes rsa = unhex(pair.first);
    EXPECT_FALSE(contains(recorded, Bytes(rsa.end() - 16, rsa.end()))); // d's last bytes
}

} // namespace
