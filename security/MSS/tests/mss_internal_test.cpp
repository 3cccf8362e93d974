// White-box tests over the library's internal routines (linked statically): DES parity
// and weak keys, the per-thread generator, the default texts' inserts, and a deleter
// killed with SIGKILL just before and just after its new file is renamed into place.
#include <signal.h>

#include <set>
#include <thread>

#include "mss_internal.h"
#include "mss_test_util.h"

extern "C" {
extern const char *const cu_mesgtbl_zthas_msg[61];
}

using namespace mss_test;

namespace {

TEST(DesKeys, ParityAndWeakKeys)
{
    for (int b = 0; b < 256; ++b) {
        unsigned char key[8];
        memset(key, b, 8);
        mss__des_fix_key_parity(key);
        EXPECT_EQ(1, __builtin_popcount(key[0]) % 2) << b;
        EXPECT_EQ(b & 0xFE, key[0] & 0xFE) << b; // only bit 0 changes
        EXPECT_EQ(1, mss__des_check_key_parity(key));
    }
    unsigned char even[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00};
    EXPECT_EQ(0, mss__des_check_key_parity(even));
    for (const char *weak : {"0101010101010101", "e0fee0fef1fef1fe", "1f011f010e010e01"}) {
        Bytes k = unhex(weak);
        EXPECT_EQ(1, mss__des_is_weak_key(k.data())) << weak;
        k[7] ^= 0x10;
        EXPECT_EQ(0, mss__des_is_weak_key(k.data())) << weak;
    }
}

TEST(Prng, ThreadWithoutStateGivesZeroAndStatesAreThreadsOwn)
{
    unsigned char fresh = 0xAA;
    std::thread([&] { fresh = mss__random_byte(); }).join();
    EXPECT_EQ(0, fresh);
    std::set<std::string> streams;
    std::vector<std::thread> threads;
    std::vector<std::string> out(3);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            ASSERT_EQ(0, mss__init_prng_state());
            unsigned char b[16];
            for (unsigned char &x : b)
                x = mss__random_byte();
            out[static_cast<size_t>(t)] = hex(b, sizeof b);
        });
    for (auto &th : threads)
        th.join();
    streams.insert(out.begin(), out.end());
    EXPECT_EQ(3u, streams.size()); // every thread seeded on its own
}

// Every default text must be a format the error objects accept: positional inserts only,
// numbered 1 to n without a gap, no wide conversions.
void check_inserts(const char *text, int number, const char *catalog)
{
    std::set<int> positions;
    for (const char *p = text; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        char *end = nullptr;
        const long pos = strtol(p + 1, &end, 10);
        ASSERT_TRUE(end != p + 1 && *end == '$') << catalog << " " << number << ": " << text;
        const char *conv = end + 1 + strspn(end + 1, "-+ #0123456789.lh");
        ASSERT_TRUE(*conv && strchr("diouxXsc", *conv)) << catalog << " " << number << ": " << text;
        positions.insert(static_cast<int>(pos));
    }
    if (!positions.empty()) {
        EXPECT_EQ(1, *positions.begin()) << catalog << " " << number;
        EXPECT_EQ(static_cast<int>(positions.size()), *positions.rbegin()) << catalog << " " << number;
    }
}

TEST(Messages, EveryDefaultTextTakesItsInsertsInOrder)
{
    EXPECT_STREQ("Reserved: DO NOT USE!", cu_mesgtbl_ztmss_msg[0]);
    EXPECT_STREQ("Reserved: DO NOT USE!", cu_mesgtbl_zthas_msg[0]);
    EXPECT_STREQ("Bad message id for message set ztmss_msg", cu_badid_ztmss_msg);
    for (int n = 1; n < 99; ++n)
        check_inserts(cu_mesgtbl_ztmss_msg[n], n, "ztmss");
    for (int n = 1; n < 61; ++n)
        check_inserts(cu_mesgtbl_zthas_msg[n], n, "zthas");
    // Numbers and texts the library raises, by their table positions.
    EXPECT_EQ(0, strncmp(cu_mesgtbl_ztmss_msg[13], "2650-500 ", 9));
    EXPECT_EQ(0, strncmp(cu_mesgtbl_ztmss_msg[79], "2650-604 ", 9));
    EXPECT_EQ(0, strncmp(cu_mesgtbl_zthas_msg[37], "2650-978 ", 9));
    EXPECT_EQ(0, strncmp(cu_mesgtbl_zthas_msg[60], "2650-949 ", 9));
}

TEST(Padding, ZeroFillToTheBlock)
{
    Bytes in = {1, 2, 3};
    sec_buffer_desc b = {3, in.data()}, out = {};
    ASSERT_EQ(0, mss__pad_data(8, &b, &out));
    EXPECT_EQ("0102030000000000", hex(static_cast<unsigned char *>(out.value), size_t(out.length)));
    mss__release_buffer(&out);
}

// The hook's stage at which the child kills itself.
int kill_stage = 0;

void kill_at(int stage)
{
    if (stage == kill_stage)
        raise(SIGKILL);
}

TEST(Crash, DeleterKilledAroundTheRenameLeavesAReadableFile)
{
    for (int stage : {1, 2}) {
        TempDir dir;
        const std::string path = dir.file("keys");
        for (int v = 0; v < 4; ++v) {
            sec_key_desc key = make_key(SEC_KT_DES_MD5, unhex("0123456789abcdef"), v);
            ASSERT_EQ(0, sec_write_typed_key(path.c_str(), &key));
            sec_release_typed_key(&key);
        }
        const Bytes before = read_file(path);
        const pid_t child = fork();
        if (child == 0) {
            kill_stage = stage;
            zt::has::replace_hook = kill_at;
            sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_MD5, 1);
            _exit(0); // not reached
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << stage;
        int size = 0;
        sec_key_t active = nullptr;
        ASSERT_EQ(0, sec_read_typed_keyfile(path.c_str(), nullptr, &size, &active)) << stage;
        std::vector<sec_key_desc> keys(static_cast<size_t>(size) / sizeof(sec_key_desc));
        ASSERT_EQ(0, sec_read_typed_keyfile(path.c_str(), keys.data(), &size, &active));
        // Before the rename the old file is whole; after it, the new one.
        EXPECT_EQ(stage == 1 ? 4 : 3, size);
        if (stage == 1) {
            EXPECT_EQ(before, read_file(path));
        }
        for (sec_key_desc &k : keys) {
            EXPECT_NE(stage == 2 ? 1 : -5, k.version);
            sec_release_typed_key(&k);
        }
    }
}

} // namespace
