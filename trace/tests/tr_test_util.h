// Helpers of the trace library tests: a fresh library state per test, a scratch
// directory, and a reader of trace file bytes written from the file layout (it shares
// nothing with the library's own code).
#ifndef TR_TEST_UTIL_H
#define TR_TEST_UTIL_H

#include <gtest/gtest.h>
#include <tr_trace.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trtest {

inline std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t u32(const std::vector<unsigned char> &b, size_t off)
{
    return uint32_t{b.at(off)} | uint32_t{b.at(off + 1)} << 8 | uint32_t{b.at(off + 2)} << 16 |
           uint32_t{b.at(off + 3)} << 24;
}
inline uint16_t u16(const std::vector<unsigned char> &b, size_t off)
{
    return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8);
}

// Header offsets of the trace file.
enum : size_t {
    kFlags = 0, kPlatform = 1, kVersion = 2, kWriterFlags = 4, kNode = 6, kFirst = 8,
    kClaim = 12, kHold = 16, kLength = 20, kTimeInfo = 24, kMachine = 40, kWriteOffset = 44,
    kPid = 48, kProgram = 52
};

struct Rec {
    size_t offset;
    uint32_t length;
    int16_t type;
    uint32_t sequence;
    std::string component; // 4 bytes as stored
    uint32_t trace_id;
};

// The chain from offset 84; fails the test unless it ends exactly at the file's end.
inline std::vector<Rec> chain(const std::vector<unsigned char> &b)
{
    std::vector<Rec> out;
    size_t off = 84;
    while (off < b.size()) {
        Rec r{off, u32(b, off), static_cast<int16_t>(u16(b, off + 4)), u32(b, off + 8),
              std::string(reinterpret_cast<const char *>(&b[off + 12]), 4),
              off + 32 <= b.size() ? u32(b, off + 28) : 0};
        if (r.length < 28 || r.length % 4 || off + r.length > b.size()) {
            ADD_FAILURE() << "broken chain at " << off << ", length " << r.length;
            return out;
        }
        out.push_back(r);
        off += r.length;
    }
    return out;
}

// The records that are not free, oldest first (from the write offset round).
inline std::vector<Rec> ring(const std::vector<unsigned char> &b)
{
    std::vector<Rec> all = chain(b), out;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].offset == u32(b, kWriteOffset))
            start = i;
    for (size_t i = 0; i < all.size(); ++i) {
        const Rec &r = all[(start + i) % all.size()];
        if (r.type != 0)
            out.push_back(r);
    }
    return out;
}

// A scratch directory below /tmp (private inside the harness), removed afterwards.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/trtest-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Each test starts from an uninitialised library and a clean environment.
class Fresh : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tr_term();
        for (const char *v : {"ZT_TR_FILENAME", "ZT_TR_SIZE", "ZT_TR_TRACE_LEVELS"})
            unsetenv(v);
    }
    void TearDown() override { tr_term(); }

    // Registers component "TEST" with one category at minimum level 1: tracing is on as
    // soon as a file name is set.
    int register_on()
    {
        static tr_category_description_t cat = {0, const_cast<char *>("all"), 1, 1};
        return tr_register_component_1("TEST", &level_, &cat, 1);
    }
    tr_detail_level_t level_ = 0;
};

// The message text of the calling thread's current error.
inline std::string current_message()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    char *text = nullptr;
    cu_get_errmsg_1(err, &text);
    std::string s = text;
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
    return s;
}

inline int current_error_id()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    int id = err->cu_error_id;
    cu_rel_error_1(err);
    return id;
}

} // namespace trtest

#endif
