// Typed key files in a private directory: the bytes of a new file (xxd), versions and
// the active one, deletion, the key list, corrupted headers built with Python's struct,
// and a lock held by a Python process.
#include <chrono>
#include <climits>

#include "mss_test_util.h"

using namespace mss_test;

namespace {

const Bytes kDesValue = unhex("0123456789abcdef");

// The error of the last failed write_version (releasing the key clears the thread's).
Error last_error;

int write_version(const std::string &path, int version, const Bytes &value = kDesValue,
                  zt_uint32_t type = SEC_KT_DES_MD5)
{
    sec_key_desc key = make_key(type, value, version);
    const int rc = sec_write_typed_key(path.c_str(), &key);
    if (rc != 0)
        last_error = current_error();
    const int written = key.version;
    sec_release_typed_key(&key);
    return rc == 0 ? written : -1000 - rc;
}

// A file made by Python from the field list: header words, then (version, value) records.
void python_keyfile(const std::string &path, const std::string &header_words,
                    const std::string &records)
{
    python(R"(
import struct, sys
path, words, records = sys.argv[1], eval(sys.argv[2]), eval(sys.argv[3])
data = struct.pack('>6I', *[w & 0xffffffff for w in words])
for t, v, value in records:
    data += struct.pack('>3I', t, v & 0xffffffff, len(value)) + value
open(path, 'wb').write(data)
)",
           {path, header_words, records});
}

TEST(KeyFile, NewFileBytesAndVersions)
{
    TempDir dir;
    const std::string path = dir.file("keys");
    ASSERT_EQ(0, write_version(path, -1));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(44, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("c5ecf0010001020200000001000000000000001800000014",
              run_text({"xxd", "-p", "-l", "24", path}));
    const Bytes file = read_file(path);
    EXPECT_EQ("00010202" "00000000" "00000008" + hex(kDesValue), hex(Bytes(file.begin() + 24, file.end())));

    EXPECT_EQ(1, write_version(path, -1));
    EXPECT_EQ(7, write_version(path, 7));
    const Bytes before = read_file(path);
    EXPECT_EQ(-1000 - MSS_S_VERSION, write_version(path, 7));
    EXPECT_NE(std::string::npos, last_error.text.find("2650-533")) << last_error.text;
    EXPECT_EQ(before, read_file(path));
    const Bytes other = unhex("fedcba9876543210");
    EXPECT_EQ(8, write_version(path, -1, other));

    sec_key_desc key = {};
    ASSERT_EQ(0, sec_read_typed_key(path.c_str(), -1, &key));
    EXPECT_EQ(8, key.version);
    EXPECT_EQ(hex(other), hex(static_cast<unsigned char *>(key.value), 8));
    EXPECT_NE(nullptr, key.schedule);
    sec_release_typed_key(&key);
    EXPECT_MSS_FAIL(sec_read_typed_key(path.c_str(), 3, &key), MSS_S_VERSION, "2650-532");
    EXPECT_EQ(-1000 - MSS_S_KEY_TYPE, write_version(path, 9, unhex(std::string(64, 'a')),
                                                    SEC_KT_AES256_MD5));
    EXPECT_NE(std::string::npos, last_error.text.find("2650-534")) << last_error.text;
}

TEST(KeyFile, DeleteAndTheKeyList)
{
    TempDir dir;
    const std::string path = dir.file("keys");
    for (int v : {-1, -1, 7, -1})
        ASSERT_LE(0, write_version(path, v)); // versions 0, 1, 7, 8
    const off_t size = static_cast<off_t>(read_file(path).size());
    EXPECT_MSS_FAIL(sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_MD5, 8), MSS_S_VERSION, "2650-537");
    EXPECT_MSS_FAIL(sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_MD5, 5), MSS_S_VERSION, "2650-536");
    EXPECT_MSS_FAIL(sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_CBC, 1), SEC_S_ARGS_ERR, "2650-535");
    ASSERT_EQ(0, sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_MD5, 1));
    EXPECT_EQ(size - 20, static_cast<off_t>(read_file(path).size()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Header: three records of 20 bytes, active 8.
    EXPECT_EQ("c5ecf001000102020000000300000008000000180000003c",
              run_text({"xxd", "-p", "-l", "24", path}));

    int bytes = 0;
    sec_key_t active = nullptr;
    ASSERT_EQ(0, sec_read_typed_keyfile(path.c_str(), nullptr, &bytes, &active));
    EXPECT_EQ(3 * static_cast<int>(sizeof(sec_key_desc)), bytes);
    std::vector<sec_key_desc> list(3);
    int too_small = 2 * static_cast<int>(sizeof(sec_key_desc));
    EXPECT_EQ(SEC_S_MEMORY_ERR, sec_read_typed_keyfile(path.c_str(), list.data(), &too_small, &active));
    EXPECT_EQ(bytes, too_small);
    ASSERT_EQ(0, sec_read_typed_keyfile(path.c_str(), list.data(), &bytes, &active));
    EXPECT_EQ(3, bytes);
    EXPECT_EQ(&list[0], active);
    EXPECT_EQ(8, list[0].version); // the active key first, then the others in file order
    EXPECT_EQ(0, list[1].version);
    EXPECT_EQ(7, list[2].version);
    for (sec_key_desc &k : list) {
        EXPECT_NE(nullptr, k.schedule);
        sec_release_typed_key(&k);
    }
    int stray = 5; // a size without an array
    EXPECT_MSS_FAIL(sec_read_typed_keyfile(path.c_str(), nullptr, &stray, &active), SEC_S_ARGS_ERR,
                    "2650-500");
}

TEST(KeyFile, DamagedAndMissingFiles)
{
    TempDir dir;
    struct Case {
        const char *header, *records, *number, *detail;
    } cases[] = {
        // the first four bytes C5 EC F0 02
        {"[0xc5ecf002, 0x10202, 1, 0, 24, 20]", "[(0x10202, 0, bytes(8))]", "2650-996",
         "sec__typedkf_read_hdr(2)"},
        // the active version names no record
        {"[0xc5ecf001, 0x10202, 1, 4, 24, 20]", "[(0x10202, 0, bytes(8))]", "2650-530",
         "sec__read_typed_key(2)"},
        // a count no file of this size can hold
        {"[0xc5ecf001, 0x10202, 0x7fffffff, 0, 24, 20]", "[(0x10202, 0, bytes(8))]", "2650-996",
         "sec__typedkf_read_hdr(3)"},
        // a record of another type than the file's
        {"[0xc5ecf001, 0x10202, 1, 0, 24, 20]", "[(0x10101, 0, bytes(8))]", "2650-530",
         "sec__read_typed_key(1)"},
        // a record length that does not suit the type
        {"[0xc5ecf001, 0x10202, 1, 0, 24, 21]", "[(0x10202, 0, bytes(9))]", "2650-530",
         "sec__read_typed_key(1)"},
        // a header without records
        {"[0xc5ecf001, 0x10202, 0, -1, 24, 0]", "[]", "2650-531", "keys"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("damaged");
        python_keyfile(path, c.header, c.records);
        sec_key_desc key = {};
        const int rc = sec_read_typed_key(path.c_str(), -1, &key);
        EXPECT_NE(0, rc) << c.header;
        const Error e = current_error();
        EXPECT_NE(std::string::npos, e.text.find(c.number)) << c.header << "\n" << e.text;
        EXPECT_NE(std::string::npos, e.text.find(c.detail)) << c.header << "\n" << e.text;
        EXPECT_EQ(nullptr, key.value);
    }
    sec_key_desc key = {};
    EXPECT_MSS_FAIL(sec_read_typed_key(dir.file("absent").c_str(), -1, &key),
                    MSS_S_KEYFILE_MISSING, "2650-525");
    const std::string longest(PATH_MAX + 10, 'a');
    EXPECT_MSS_FAIL(sec_read_typed_key(longest.c_str(), -1, &key), SEC_S_ARGS_ERR, "2650-500");
    EXPECT_MSS_FAIL(sec_write_typed_key(dir.file("missing/dir/keys").c_str(), &key), SEC_S_ARGS_ERR,
                    "2650-500"); // a key without a value is never written
    sec_key_desc good = make_key(SEC_KT_DES_MD5, kDesValue);
    EXPECT_MSS_FAIL(sec_write_typed_key(dir.file("missing/keys").c_str(), &good),
                    MSS_S_KEYFILE_MISSING, "2650-998");
    sec_release_typed_key(&good);
}

TEST(KeyFile, ReaderGivesUpOnAHeldLock)
{
    TempDir dir;
    const std::string path = dir.file("keys");
    ASSERT_EQ(0, write_version(path, -1));
    sec_key_desc key = {};
    {
        LockHolder holder(path);
        ASSERT_TRUE(holder.held());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_MSS_FAIL(sec_read_typed_key(path.c_str(), -1, &key), MSS_S_LOCK, "2650-529");
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(waited, 0.9); // it waited, and gave up while the lock was still held
    }
    ASSERT_EQ(0, sec_read_typed_key(path.c_str(), -1, &key)); // free again
    sec_release_typed_key(&key);
}

} // namespace
