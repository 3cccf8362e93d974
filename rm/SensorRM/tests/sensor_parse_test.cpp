// A sensor command's output as the daemon reads it: the rows of the item syntax (what each
// output sets and reports, worked out by hand from the syntax), the change mask of a
// second run, the numbers at the edges of their types (as the 32-bit platform's strto*
// give them), and the capture buffer's growth and its bound.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sensor_output.h"

using namespace sensorrm;

namespace {

constexpr unsigned bit(int id)
{
    return 1u << id;
}

struct Row {
    const char *why;
    std::string output;
    unsigned mask;        // what a first run (status 0) reports
    std::string string;   // String afterwards ("" absent)
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
};

const Row kRows[] = {
    {"two items", "Int32=5 Float64=2.5", bit(kInt32) | bit(kFloat64), "", 5, 0, 0, 0, 0, 2.5},
    {"blanks around the equals sign, hexadecimal", "Int32 = 0x10", bit(kInt32), "", 16},
    {"a quoted String and a Quantum", "String='a b' Quantum", bit(kString) | bit(kQuantum), "a b"},
    {"double quotes, an escaped quote kept as written", "String=\"a\\\"b\"", bit(kString), "a\\\"b"},
    {"a doubled backslash before the closing quote", "String='x\\\\'", bit(kString), "x\\\\"},
    {"leading-zero octal", "Int32=010", bit(kInt32), "", 8},
    {"the last of a repeated name", "Int32=1 Int32=2", bit(kInt32), "", 2},
    {"tabs and line ends apart", "Int32=5\tUint32=6\nInt64=7\n", bit(kInt32) | bit(kUint32) | bit(kInt64), "", 5, 6,
     7},
    {"every number type", "Uint64=0xffffffffffffffff Float32=1.5 Int64=-9223372036854775808",
     bit(kUint64) | bit(kFloat32) | bit(kInt64), "", 0, 0, std::numeric_limits<int64_t>::min(),
     std::numeric_limits<uint64_t>::max(), 1.5f},
    {"31 characters are a number", "Int32=" + std::string(30, '0') + "7", bit(kInt32), "", 7},
    {"a number with characters left over", "Int32=5x", bit(kString), "Int32=5x"},
    {"an unknown name", "Temperature=20", bit(kString), "Temperature=20"},
    {"plain text with its line end", "hello\n", bit(kString), "hello\n"},
    {"only white space", "  \n", bit(kString), "  \n"},
    {"names are case-sensitive", "int32=5", bit(kString), "int32=5"},
    {"Quantum takes no value", "Quantum=5", bit(kString), "Quantum=5"},
    {"a value missing at the end", "Int32=", bit(kString), "Int32="},
    {"a missing equals sign", "Int32 5", bit(kString), "Int32 5"},
    {"an unquoted String", "String=abc", bit(kString), "String=abc"},
    {"an unclosed quote", "String='abc", bit(kString), "String='abc"},
    {"an escaped closing quote leaves it open", "String='a\\'", bit(kString), "String='a\\'"},
    {"a good item before a bad one sets nothing", "Int32=5 garbage", bit(kString), "Int32=5 garbage"},
    {"32 characters are too many", "Int32=" + std::string(31, '0') + "7", bit(kString),
     "Int32=" + std::string(31, '0') + "7"},
    {"a name of 32 characters", std::string(32, 'S') + "=1", bit(kString), std::string(32, 'S') + "=1"},
    {"a value after a zero byte is ignored", std::string("Int32=7\0Int32=9", 15), bit(kInt32), "", 7},
    {"an empty String leaves it absent", "String=''", 0, ""},
};

TEST(SensorOutput, Rows)
{
    for (const Row &r : kRows) {
        LastValues v;
        const unsigned mask = updateValues(&v, 0, r.output.data(), r.output.size(), true);
        EXPECT_EQ(mask, r.mask) << r.why;
        EXPECT_EQ(v.hasString, !r.string.empty()) << r.why;
        EXPECT_EQ(v.string, r.string) << r.why;
        EXPECT_EQ(v.i32, r.i32) << r.why;
        EXPECT_EQ(v.u32, r.u32) << r.why;
        EXPECT_EQ(v.i64, r.i64) << r.why;
        EXPECT_EQ(v.u64, r.u64) << r.why;
        EXPECT_EQ(v.f32, r.f32) << r.why;
        EXPECT_EQ(v.f64, r.f64) << r.why;
        // The same output again with the same status changes nothing (but a Quantum).
        EXPECT_EQ(updateValues(&v, 0, r.output.data(), r.output.size(), true), r.mask & bit(kQuantum)) << r.why;
    }
}

// The 32-bit platform's strtol and strtoul: out of range saturates, a negative unsigned
// value wraps once.
TEST(SensorOutput, NumbersAtTheirEdges)
{
    const struct {
        const char *output;
        int id;
        int64_t expected;
    } rows[] = {
        {"Int32=2147483647", kInt32, 2147483647},
        {"Int32=2147483648", kInt32, 2147483647},
        {"Int32=-2147483649", kInt32, -2147483648LL},
        {"Int32=0x7fffffff", kInt32, 2147483647},
        {"Uint32=-1", kUint32, 4294967295LL},
        {"Uint32=4294967296", kUint32, 4294967295LL},
        {"Uint32=0xffffffff", kUint32, 4294967295LL},
        {"Uint32=-4294967295", kUint32, 1},
        {"Uint32=+7", kUint32, 7},
    };
    for (const auto &r : rows) {
        LastValues v;
        const std::string out = r.output;
        EXPECT_EQ(updateValues(&v, 0, out.data(), out.size(), true), bit(r.id)) << r.output;
        EXPECT_EQ(r.id == kInt32 ? static_cast<int64_t>(v.i32) : static_cast<int64_t>(v.u32), r.expected) << r.output;
    }
    for (const char *bad : {"Uint32=--1", "Uint32=-", "Uint32=0x", "Float64=1.5.2", "Uint64=+-3"}) {
        LastValues v;
        const std::string out = bad;
        EXPECT_EQ(updateValues(&v, 0, out.data(), out.size(), true), bit(kString)) << bad;
        EXPECT_EQ(v.string, bad);
    }
}

// A second run reports what changed: values given and different, the exit status when it
// differs; what the output does not name keeps its value.
TEST(SensorOutput, ChangesBetweenRuns)
{
    LastValues v;
    const std::string first = "Int32=5 Float64=2.5 String='s'";
    EXPECT_EQ(updateValues(&v, 0, first.data(), first.size(), true), bit(kInt32) | bit(kFloat64) | bit(kString));
    const std::string second = "Int32=6 Float64=2.5";
    EXPECT_EQ(updateValues(&v, 3, second.data(), second.size(), true), bit(kInt32) | bit(kExitValue));
    EXPECT_EQ(v.i32, 6);
    EXPECT_EQ(v.exitValue, 3u);
    EXPECT_EQ(v.string, "s");
    // Nothing printed: only the exit status can change.
    EXPECT_EQ(updateValues(&v, 0, nullptr, 0, false), bit(kExitValue));
    EXPECT_EQ(updateValues(&v, 0, "", 0, false), 0u);
    EXPECT_EQ(v.i32, 6);
    EXPECT_EQ(v.string, "s");
    // Output that is not items replaces String, and the numbers stay.
    const std::string text = "Int32=7 oops\n";
    EXPECT_EQ(updateValues(&v, 0, text.data(), text.size(), true), bit(kString));
    EXPECT_EQ(v.string, text);
    EXPECT_EQ(v.i32, 6);
    // An empty String value empties a stored one.
    const std::string empty = "String=\"\"";
    EXPECT_EQ(updateValues(&v, 0, empty.data(), empty.size(), true), bit(kString));
    EXPECT_FALSE(v.hasString);
}

TEST(SensorOutput, NamesInByteOrder)
{
    const int ids[kNameCount] = {kFloat32, kFloat64, kInt32, kInt64, kQuantum, kString, kUint32, kUint64};
    for (int i = 0; i < kNameCount; ++i) {
        EXPECT_EQ(idOfName(kSortedNames[i]), ids[i]) << kSortedNames[i];
        if (i) {
            EXPECT_LT(std::string(kSortedNames[i - 1]), std::string(kSortedNames[i]));
        }
    }
    for (const char *no : {"", "ExitValue", "ConfigChanged", "String2", "Strin", "uint32"})
        EXPECT_EQ(idOfName(no), -1) << no;
}

TEST(SensorOutput, CaptureBufferGrowth)
{
    const struct {
        size_t capacity, length, piece, grown;
    } rows[] = {
        {0, 0, 10, 256},       // the first size
        {0, 0, 255, 256},      // the piece and its zero byte fit
        {0, 0, 256, 512},      // they do not: twice the piece
        {256, 200, 100, 512},  // twice the capacity
        {256, 250, 300, 551},  // never below the data, the piece and the zero byte
        {256, 250, 1000, 2256} // a piece beyond twice the capacity: twice it plus the capacity
    };
    for (const auto &r : rows)
        EXPECT_EQ(OutputBuffer::grownCapacity(r.capacity, r.length, r.piece), r.grown)
            << r.capacity << " " << r.length << " " << r.piece;

    // 1 MiB in pieces of 4096: the first 65536 bytes are kept, ended by a zero byte.
    OutputBuffer b;
    std::string piece(4096, 'a');
    for (int i = 0; i < 256; ++i) {
        piece[0] = static_cast<char>('A' + i % 26);
        ASSERT_TRUE(b.append(piece.data(), piece.size()));
    }
    EXPECT_EQ(b.length(), OutputBuffer::kLimit);
    EXPECT_EQ(b.dropped(), (1u << 20) - OutputBuffer::kLimit);
    EXPECT_LE(b.capacity(), OutputBuffer::kLimit + 1);
    EXPECT_EQ(b.data()[b.length()], '\0');
    EXPECT_EQ(b.data()[4096], 'B');
    EXPECT_EQ(b.data()[65535], 'a');
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.length() + b.capacity() + b.dropped(), 0u);

    // A piece cut at the bound.
    OutputBuffer small(5);
    ASSERT_TRUE(small.append("abc", 3));
    ASSERT_TRUE(small.append("defg", 4));
    EXPECT_EQ(std::string(small.data()), "abcde");
    EXPECT_EQ(small.dropped(), 2u);
}

} // namespace
