// Keyword file reader: one table of single-field reads (conversions, word positions and
// the rules on what must follow a value), then the line-addressing scenarios over files
// written for the purpose and over /proc/self/status.
#include <cu_keyword.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class KeywordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cu_keyword.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string &content)
    {
        std::string path = dir_ + "/f" + std::to_string(++files_);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir_;
    int files_ = 0;
};

template <typename T> std::string as_text(const unsigned char *v, const char *format)
{
    T x;
    memcpy(&x, v, sizeof x);
    char out[64];
    snprintf(out, sizeof out, format, x);
    return out;
}

// The stored value rendered as text, so one table serves every type.
std::string render(int type, const unsigned char *v)
{
    switch (type) {
    case ZT_INT32:
        return as_text<int32_t>(v, "%" PRId32);
    case ZT_UINT32:
        return as_text<uint32_t>(v, "%" PRIu32);
    case ZT_INT64:
        return as_text<int64_t>(v, "%" PRId64);
    case ZT_UINT64:
        return as_text<uint64_t>(v, "%" PRIu64);
    case ZT_FLOAT32: {
        float f;
        memcpy(&f, v, sizeof f);
        char out[64];
        snprintf(out, sizeof out, "%.9g", static_cast<double>(f));
        return out;
    }
    case ZT_FLOAT64:
        return as_text<double>(v, "%.17g");
    case ZT_CHAR_PTR:
        return reinterpret_cast<const char *>(v);
    default:
        return "?";
    }
}

struct FieldCase {
    const char *content;
    const char *key;
    int position;
    int type;
    int size; // ZT_CHAR_PTR only
    int rc;
    const char *stored; // null: nothing stored
    const char *why;
};

TEST_F(KeywordFile, SingleFieldReads)
{
    const FieldCase cases[] = {
        {"Uid:\t1000\t1001\t1002\t1003\n", "Uid:", 2, ZT_INT32, 0, 0, "1001", "status line"},
        {"K 0x1F x\n", "K", 1, ZT_INT32, 0, 0, "31", "hexadecimal"},
        {"K 017 x\n", "K", 1, ZT_INT32, 0, 0, "15", "octal"},
        {"K -42 x\n", "K", 1, ZT_INT32, 0, 0, "-42", "negative"},
        {"K 4294967296 x\n", "K", 1, ZT_INT32, 0, 0, "2147483647", "32-bit range saturates"},
        {"K 4294967295 x\n", "K", 1, ZT_UINT32, 0, 0, "4294967295", "largest u32"},
        {"K 4294967296 x\n", "K", 1, ZT_UINT32, 0, 0, "4294967295", "u32 saturates"},
        {"K -1 x\n", "K", 1, ZT_UINT32, 0, 0, "4294967295", "negated as strtoul does"},
        {"K 9223372036854775807 x\n", "K", 1, ZT_INT64, 0, 0, "9223372036854775807",
         "64-bit values need the 64-bit conversion"},
        {"K -0x8000000000000000 x\n", "K", 1, ZT_INT64, 0, 0, "-9223372036854775808",
         "smallest i64 in hexadecimal"},
        {"K 18446744073709551615 x\n", "K", 1, ZT_UINT64, 0, 0, "18446744073709551615",
         "largest u64"},
        {"K 1.5 x\n", "K", 1, ZT_FLOAT32, 0, 0, "1.5", "float"},
        {"K 2.25e10 x\n", "K", 1, ZT_FLOAT64, 0, 0, "22500000000", "double"},
        {"K hello x\n", "K", 1, ZT_CHAR_PTR, 8, 0, "hello", "string fits"},
        {"K hello x\n", "K", 1, ZT_CHAR_PTR, 4, -1, "hel", "string cut, then not at a blank"},
        {"K 5\n", "K", 1, ZT_INT32, 0, -1, "5", "value ends the line: stored, yet -1"},
        {"K 5 x\n", "K", 1, ZT_SD_PTR, 0, -1, nullptr, "unsupported type"},
        {"K abc x\n", "K", 1, ZT_INT32, 0, -1, "0", "no digits"},
        {"K 12ab x\n", "K", 1, ZT_INT32, 0, -1, "12", "digits followed by letters"},
        {"K 1 2 \n", "K", 5, ZT_INT32, 0, -1, nullptr, "no such word"},
        {"K 1 2 3 \n", "K", 3, ZT_INT32, 0, 0, "3", "third word, trailing blank"},
        {"K 1 2 3 \n", "K", 0, ZT_INT32, 0, 0, "1", "position 0 takes the current word"},
        {"  \t K  7  x\n", "K", 1, ZT_INT32, 0, 0, "7", "leading and repeated blanks"},
        {"Uid:x 1 2\nUi 3 4\nUid 5 6\n", "Uid:", 1, ZT_INT32, 0, -1, nullptr,
         "the keyword matches only a whole first word"},
        {"a 1 2\nK 8 9\n", "K", 1, ZT_INT32, 0, 0, "8", "keyword on a later line"},
        {"a 1 2\nb 3 4\n", CU_KW_LINE(2), 2, ZT_INT32, 0, 0, "3", "numbered line"},
        {"a 1 2\nb 3 4\n", CU_KW_LINE(3), 1, ZT_INT32, 0, -1, nullptr, "line beyond the end"},
        {"a 1 2\nLast: 9 y", "Last:", 1, ZT_INT32, 0, 0, "9", "last line without newline"},
        {"", "K", 1, ZT_INT32, 0, -1, nullptr, "empty file"},
    };
    for (const FieldCase &c : cases) {
        std::string path = write(c.content);
        unsigned char value[64];
        memset(value, 0xA5, sizeof value);
        int rc = c.type == ZT_CHAR_PTR
                     ? cu_get_keyword_info_1(path.c_str(), 1, c.key, 1, c.position, c.type,
                                             c.size, value)
                     : cu_get_keyword_info_1(path.c_str(), 1, c.key, 1, c.position, c.type, value);
        EXPECT_EQ(rc, c.rc) << c.why;
        if (c.stored != nullptr) {
            EXPECT_EQ(render(c.type, value), c.stored) << c.why;
        } else {
            EXPECT_EQ(value[0], 0xA5) << c.why << ": nothing stored";
        }
    }
}

TEST_F(KeywordFile, MissingFileStoresNothingAndSucceeds)
{
    int32_t v = 99;
    EXPECT_EQ(cu_get_keyword_info_1((dir_ + "/none").c_str(), 1, "K", 1, 1, ZT_INT32, &v), 0);
    EXPECT_EQ(v, 99);
}

TEST_F(KeywordFile, NumberedLinesReadOnwardAndContinue)
{
    std::string path = write("l1 a b\nl2 b c\nl3 x y\nl4 x y\nl5 w1 w2 w3\n");
    char first[8] = "", second[8] = "", third[8] = "";
    // Line 2; then line 5 (lines 3-5 are read); then line 3, which was passed, so the
    // reading goes on in line 5 where the previous specification stopped.
    EXPECT_EQ(cu_get_keyword_info_1(path.c_str(), 3, CU_KW_LINE(2), 1, 1, ZT_CHAR_PTR, 8, first,
                                    CU_KW_LINE(5), 1, 2, ZT_CHAR_PTR, 8, second, CU_KW_LINE(3),
                                    1, 1, ZT_CHAR_PTR, 8, third),
              0);
    EXPECT_STREQ(first, "l2");
    EXPECT_STREQ(second, "w1");
    EXPECT_STREQ(third, "w2");
}

TEST_F(KeywordFile, StoredValuesStayAfterALaterFailure)
{
    std::string path = write("A 1 x\nB 2 x\n");
    int32_t a = 0, b = 0;
    EXPECT_EQ(cu_get_keyword_info_1(path.c_str(), 2, "A", 1, 1, ZT_INT32, &a, "C", 1, 1,
                                    ZT_INT32, &b),
              -1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(cu_get_keyword_info_1(path.c_str(), 2, "A", 1, 1, ZT_INT32, &a, CU_KW_END, 0), -1);
}

TEST_F(KeywordFile, LinesAcrossTheReadBuffer)
{
    // Lines of every length around the 511-byte reads: each one's value is found.
    std::string content;
    for (int i = 0; i < 120; ++i)
        content += "line" + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 37 + 1), 'f') +
                   " " + std::to_string(i * 7) + " end\n";
    content += "Wanted: 4711 end\n";
    std::string path = write(content);
    for (int i : {0, 13, 14, 15, 16, 40, 119}) {
        std::string key = "line" + std::to_string(i);
        int32_t v = -1;
        EXPECT_EQ(cu_get_keyword_info_1(path.c_str(), 1, key.c_str(), 1, 2, ZT_INT32, &v), 0) << key;
        EXPECT_EQ(v, i * 7) << key;
    }
    int32_t w = 0;
    EXPECT_EQ(cu_get_keyword_info_1(path.c_str(), 1, "Wanted:", 1, 1, ZT_INT32, &w), 0);
    EXPECT_EQ(w, 4711);
}

TEST_F(KeywordFile, ALineLongerThanTheBufferEndsTheFile)
{
    int32_t v = 0;
    std::string only = write(std::string(600, 'a') + " 1 x\n");
    EXPECT_EQ(cu_get_keyword_info_1(only.c_str(), 1, CU_KW_LINE(1), 1, 1, ZT_INT32, &v), -1);
    std::string after = write("A 1 x\n" + std::string(600, 'b') + "\nB 2 x\n");
    EXPECT_EQ(cu_get_keyword_info_1(after.c_str(), 1, "A", 1, 1, ZT_INT32, &v), 0);
    EXPECT_EQ(cu_get_keyword_info_1(after.c_str(), 1, "B", 1, 1, ZT_INT32, &v), -1);
}

TEST(KeywordProc, StatusUserAndGroupIds)
{
    uint32_t ruid = 1, euid = 1, rgid = 1, egid = 1;
    EXPECT_EQ(cu_get_keyword_info_1("/proc/self/status", 2, "Uid:", 2, 1, ZT_UINT32, &ruid, 2,
                                    ZT_UINT32, &euid, "Gid:", 2, 1, ZT_UINT32, &rgid, 2,
                                    ZT_UINT32, &egid),
              0);
    EXPECT_EQ(ruid, getuid());
    EXPECT_EQ(euid, geteuid());
    EXPECT_EQ(rgid, getgid());
    EXPECT_EQ(egid, getegid());
}

} // namespace
