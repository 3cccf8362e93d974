// The record writers: the checks made before the lock, the bodies they write into a
// 4096-byte file (largest record 2004 bytes), how record space is split, absorbed and
// wrapped, and error records.
#include "tr_test_util.h"

#include <thread>
#include <utility>

using namespace trtest;

namespace {

class Records : public Fresh {
  protected:
    void SetUp() override
    {
        Fresh::SetUp();
        path_ = dir_ / "rec.trc";
    }
    void start_small()
    {
        setenv("ZT_TR_SIZE", "4096", 1);
        tr_term();
        ASSERT_EQ(tr_set_filename_1(path_.c_str()), 0);
        ASSERT_EQ(register_on(), 0);
    }
    std::vector<unsigned char> bytes() { return read_bytes(path_); }
    // The newest record and its bytes.
    std::vector<unsigned char> newest(Rec *rec = nullptr)
    {
        std::vector<unsigned char> b = bytes();
        std::vector<Rec> r = ring(b);
        if (r.empty())
            return {};
        if (rec)
            *rec = r.back();
        return std::vector<unsigned char>(b.begin() + static_cast<long>(r.back().offset),
                                          b.begin() + static_cast<long>(r.back().offset + r.back().length));
    }
    size_t count() { return ring(bytes()).size(); }
    TempDir dir_;
    std::string path_;
};

int strings3(const char *a, const char *b, const char *c)
{
    return tr_record_strings_1("TEST", 1, 3, a, b, c);
}

TEST_F(Records, ChecksBeforeTheLockWithoutAFile)
{
    int x = 0;
    const char *empty = "", *none = nullptr;
    const struct {
        const char *what;
        int rc;
        int expected;
    } cases[] = {
        {"null component", tr_record_id_1(nullptr, 1), 2},
        {"empty component", tr_record_values_32_1("", 1, 1, 5u), 2},
        {"33 strings", tr_record_strings_1("TEST", 1, 33, "a"), 34},
        {"no strings", tr_record_strings_1("TEST", 1, 0), 34},
        {"null first string", strings3(nullptr, "b", "c"), 27},
        {"empty first string", strings3("", "b", "c"), 27},
        {"null second string: not examined", strings3("a", nullptr, "c"), 0},
        {"null string", tr_record_string_1("TEST", nullptr), 27},
        {"null format", tr_record_fmt_string_1("TEST", 1, none), 33},
        {"empty format", tr_record_printf_1("TEST", empty), 33},
        {"17 blocks", tr_record_data_1("TEST", 1, 17), 29},
        {"null block: not noticed", tr_record_data_1("TEST", 1, 1, nullptr, 4), 0},
        {"empty block: not noticed", tr_record_data_1("TEST", 1, 1, &x, 0), 0},
        {"values", tr_record_uint64_2_1("TEST", 1, 1, 2), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, c.expected) << c.what;
}

TEST_F(Records, ChecksWithAFile)
{
    start_small();
    int x = 0;
    const size_t before = count();
    EXPECT_EQ(tr_record_data_1("TEST", 1, 1, nullptr, 4), 30);
    EXPECT_EQ(tr_record_data_1("TEST", 1, 2, &x, 4, &x, 0), 31);
    EXPECT_EQ(tr_record_data_1("TEST", 1, 1, &x, 1048577), 31);
    EXPECT_EQ(strings3("a", nullptr, "c"), 27);
    EXPECT_EQ(count(), before); // nothing written
}

template <size_t... I> int thousand_values(std::index_sequence<I...>)
{
    return tr_record_values_32_1("TEST", 9, sizeof...(I), static_cast<unsigned>(I)...);
}

TEST_F(Records, BodiesAsLaidOut)
{
    start_small();
    Rec r;

    ASSERT_EQ(thousand_values(std::make_index_sequence<1000>()), 0);
    std::vector<unsigned char> b = newest(&r);
    EXPECT_EQ(r.type, 12);
    EXPECT_EQ(u32(b, 32), 492u); // (2004 - 36) / 4
    EXPECT_EQ(u32(b, 36), 0u);
    EXPECT_EQ(u32(b, 36 + 4 * 491), 491u);

    const std::string big(2100, 'x');
    ASSERT_EQ(tr_record_fmt_string_1("TEST", 3, "%s", big.c_str()), 0);
    b = newest(&r);
    EXPECT_EQ(r.length, 1064u); // the text is kept to 1023 characters
    EXPECT_EQ(u32(b, 32), 1u);
    EXPECT_EQ(u32(b, 36), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[40])), std::string(1023, 'x'));

    ASSERT_EQ(tr_record_string_1("AB", "hello"), 0);
    b = newest(&r);
    EXPECT_EQ(r.component, std::string("AB\0\0", 4));
    EXPECT_EQ(r.trace_id, 0xFFFFFFFFu);
    EXPECT_EQ(r.type, 15);
    EXPECT_EQ(u32(b, 32), 1u);
    EXPECT_EQ(u32(b, 36), 6u);
    EXPECT_EQ(r.length, 48u);

    ASSERT_EQ(strings3("one", "two", "three"), 0);
    b = newest(&r);
    EXPECT_EQ(u32(b, 32), 3u);
    EXPECT_EQ(u32(b, 36), 14u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[40]), 14), std::string("one\0two\0three\0", 14));

    const std::string wide(1990, 'w');
    ASSERT_EQ(tr_record_strings_1("TEST", 2, 2, "a", wide.c_str()), 0);
    b = newest(&r);
    EXPECT_EQ(u32(b, 32), 1u); // the second string no longer fits
    EXPECT_EQ(u32(b, 36), 2u);

    const unsigned char blk[] = {1, 2, 3, 4, 5};
    const std::string mid(1990, 'm');
    ASSERT_EQ(tr_record_data_1("TEST", 4, 3, blk, 5, mid.data(), 1990, nullptr, 1), 0);
    b = newest(&r);
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(u32(b, 32), 1u); // dropped from the block that does not fit; the next unexamined
    EXPECT_EQ(u32(b, 36), 5u);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 40, b.begin() + 45),
              std::vector<unsigned char>(blk, blk + 5));
    EXPECT_EQ(r.length, 48u);

    ASSERT_EQ(tr_record_data_1("TEST", 5, 0), 0);
    b = newest(&r);
    EXPECT_EQ(u32(b, 32), 0u);
    EXPECT_EQ(r.length, 36u);

    ASSERT_EQ(tr_record_int64_2_1("TEST", 6, -2, 0x0000000100000002ll), 0);
    b = newest(&r);
    EXPECT_EQ(r.type, 13);
    EXPECT_EQ(u32(b, 32), 2u);
    EXPECT_EQ(u32(b, 36), 0xFFFFFFFEu);
    EXPECT_EQ(u32(b, 40), 0xFFFFFFFFu);
    EXPECT_EQ(u32(b, 44), 2u);
    EXPECT_EQ(u32(b, 48), 1u);

    ASSERT_EQ(tr_record_int32_1("TEST", 7, -1), 0);
    b = newest(&r);
    EXPECT_EQ(r.type, 12);
    EXPECT_EQ(u32(b, 32), 1u);
    EXPECT_EQ(u32(b, 36), 0xFFFFFFFFu);
}

// One string record of exactly `size` bytes (a multiple of 4, at least 44).
int record_of(uint32_t size)
{
    std::string s(size - 41, 's');
    return tr_record_string_1("TEST", s.c_str());
}

TEST_F(Records, SpaceIsSplitAbsorbedAndWrapped)
{
    struct Case {
        const char *what;
        uint32_t second;      // size of the second record after a first one of 2000
        uint32_t got;         // its length in the file
        uint32_t write_offset;
    } cases[] = {
        {"a remainder of 28 is split off", 1932, 1932, 4068},
        {"a remainder of 24 is absorbed", 1936, 1960, 84},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path_.c_str());
        start_small(); // start record at 84 (52 bytes), free space from 136 to 4096
        ASSERT_EQ(record_of(2000), 0);
        ASSERT_EQ(record_of(c.second), 0);
        std::vector<unsigned char> b = bytes();
        std::vector<Rec> ch = chain(b);
        ASSERT_GE(ch.size(), 3u);
        EXPECT_EQ(ch[2].offset, 2136u);
        EXPECT_EQ(ch[2].length, c.got);
        EXPECT_EQ(ch[2].sequence, 6u);
        EXPECT_EQ(u32(b, kWriteOffset), c.write_offset);
        if (c.got == c.second) {
            ASSERT_EQ(ch.size(), 4u);
            EXPECT_EQ(ch[3].length, 28u);
            EXPECT_EQ(ch[3].sequence, 0xFFFu);
        }
    }

    // Too little room before the end: the rest becomes a filler and the record starts at 84.
    std::remove(path_.c_str());
    start_small();
    ASSERT_EQ(record_of(2000), 0); // 136..2136, free 1960 after it
    ASSERT_EQ(record_of(2004), 0);
    std::vector<unsigned char> b = bytes();
    std::vector<Rec> ch = chain(b);
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].offset, 84u); // it consumed the start record and the first record
    EXPECT_EQ(ch[0].length, 2004u);
    EXPECT_EQ(ch[0].sequence, 8u);
    EXPECT_EQ(ch[1].offset, 2088u); // what it left of them
    EXPECT_EQ(ch[1].type, 0);
    EXPECT_EQ(ch[1].sequence, 0xFFFu);
    EXPECT_EQ(ch[2].offset, 2136u); // the filler, with a sequence of its own
    EXPECT_EQ(ch[2].type, 0);
    EXPECT_EQ(ch[2].length, 1960u);
    EXPECT_EQ(ch[2].sequence, 6u);
    EXPECT_EQ(u32(b, kWriteOffset), 2088u);
    // The consumed start record's process and time basis moved into the header.
    EXPECT_EQ(u32(b, kPid), static_cast<uint32_t>(getpid()));
}

TEST_F(Records, ErrorRecordHoldsTheErrorObject)
{
    start_small();
    cu_set_error_1(5, "FFDC1", "zt_tr.cat", 1, 17, "file \"%s\" num %d\n", "abc", 9);
    ASSERT_EQ(tr_record_error_1("TEST", 7, "func", 12, "src.c", nullptr), 0);
    Rec r;
    std::vector<unsigned char> b = newest(&r);
    ASSERT_EQ(r.type, 14);
    auto str = [&](size_t field) {
        uint32_t off = u32(b, field);
        return off ? std::string(reinterpret_cast<const char *>(&b[off])) : std::string("<none>");
    };
    EXPECT_EQ(u32(b, 32), 5u);
    EXPECT_EQ(u32(b, 36), 12u);
    EXPECT_EQ(str(40), "func");
    EXPECT_EQ(str(44), "src.c");
    EXPECT_EQ(str(48), "FFDC1");
    EXPECT_EQ(u32(b, 52), 1u);
    EXPECT_EQ(u32(b, 56), 17u);
    EXPECT_EQ(str(60), "zt_tr.cat");
    EXPECT_EQ(str(64), "file \"%s\" num %d\n");
    ASSERT_EQ(u32(b, 68), 2u);
    EXPECT_EQ(u32(b, 72), 5u); // a string argument: its offset
    EXPECT_EQ(str(76), "abc");
    EXPECT_EQ(u32(b, 84), 0u); // an int argument: its 8 value bytes
    EXPECT_EQ(u32(b, 88), 9u);
    EXPECT_EQ(u32(b, 40), 72u + 24u); // the strings follow the arguments in order
    const uint32_t strings = 5 + 6 + 6 + 10 + 18 + 4;
    EXPECT_EQ(r.length, (72u + 24u + strings + 3u) & ~3u);

    // A pointer to a null object receives the current error; an error numbered 0 writes
    // nothing.
    cu_error_t *got = nullptr;
    ASSERT_EQ(tr_record_error_1("TEST", 8, "f", 1, "s", &got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->cu_error_id, 5);
    cu_rel_error_1(got);
    const size_t before = count();
    cu_set_no_error_1();
    ASSERT_EQ(tr_record_error_1("TEST", 9, "f", 1, "s", nullptr), 0);
    EXPECT_EQ(count(), before);

    // An object of the caller's own is used as it is.
    cu_error_t *mine = nullptr;
    cu_pkg_error_1(&mine, 3, nullptr, nullptr, 0, 0, "plain");
    ASSERT_EQ(tr_record_error_1("TEST", 10, nullptr, 0, nullptr, &mine), 0);
    b = newest(&r);
    EXPECT_EQ(u32(b, 32), 3u);
    EXPECT_EQ(u32(b, 40), 0u); // absent strings have offset 0
    EXPECT_EQ(u32(b, 48), 0u);
    EXPECT_EQ(str(64), "plain");
    cu_rel_error_1(mine);
}

TEST_F(Records, ConcurrentWritersLoseNothing)
{
    setenv("ZT_TR_SIZE", "4194304", 1);
    tr_term();
    ASSERT_EQ(tr_set_filename_1(path_.c_str()), 0);
    ASSERT_EQ(register_on(), 0);
    constexpr uint32_t kThreads = 8, kEach = 5000;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < kEach; ++i)
                tr_record_uint32_2_1("TEST", t, i, t * 7);
        });
    for (auto &th : threads)
        th.join();
    std::vector<unsigned char> b = bytes();
    std::vector<Rec> r = ring(b);
    ASSERT_EQ(r.size(), 1 + kThreads * kEach);
    std::vector<uint32_t> next(kThreads, 0);
    for (size_t k = 1; k < r.size(); ++k) {
        ASSERT_EQ(r[k].sequence, r[k - 1].sequence + 2);
        const uint32_t t = r[k].trace_id;
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(u32(b, r[k].offset + 36), next[t]++); // each thread's records in its order
        EXPECT_EQ(u32(b, r[k].offset + 40), t * 7);
    }
}

} // namespace
