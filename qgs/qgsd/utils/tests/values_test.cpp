// The basic values against hand-worked cases: sequence-number arithmetic and order across
// the wrap at 65535 (and the whole cycle checked for a total order around each of two
// points), the migration window, time sums, differences and text forms, identities,
// strings, and the double-deletion guard ending the daemon.
#include <gtest/gtest.h>

#include <new>
#include <sstream>

#include <grsv_values.h>

#include "grsv_test_util.h"

using grsvtest::traced;

namespace {

// Fixture shared by the tests here: gtest builds a fresh object and runs SetUp before each one, so
// no test depends on a clock left by another. Most tests walk a table of hand-worked rows and
// print the row on failure.
class Values : public ::testing::Test {
protected:
    // The expected trace lines begin with the constant kNoonStamp, so whole-line comparisons hold
    // only while the time is fixed.
    void SetUp() override { grsvtest::fixed_time(0x61F); }
};

// The cycle has 65535 values, 0 to 65534, so sums are reduced modulo 65535 and not by the natural
// 16-bit wrap at 65536.
TEST_F(Values, SequenceArithmeticWrapsAt65535)
{
    const struct {
        unsigned a;
        char op;
        unsigned n;
        unsigned want;
    } cases[] = {
        {65534, '+', 1, 0},     // after the last valid number comes 0, never Nil
        {65534, '+', 2, 1},     //
        {0, '-', 1, 65534},     //
        {100, '-', 300, 65335}, // 100 - 300 + 65535
        {40000, '+', 30000, 4465},
        {7, '+', 0, 7},
    };
    for (const auto &c : cases) {
        const SequenceNum a(static_cast<unsigned short>(c.a));
        // 40000 + 30000 is 70000, and 70000 - 65535 gives 4465. Letting an unsigned short overflow
        // would give 4464, so that row tells the two cycles apart.
        const SequenceNum r = c.op == '+' ? a + static_cast<unsigned short>(c.n) : a - static_cast<unsigned short>(c.n);
        EXPECT_EQ(c.want, r.GetValue()) << c.a << c.op << c.n;
    }
    SequenceNum s(65534);
    ++s;
    EXPECT_EQ(0, s.GetValue());
    --s;
    EXPECT_EQ(65534, s.GetValue());
    SequenceNum z(0);
    // The prefix form must return the value after the step: 0 goes back to 65534.
    EXPECT_EQ(65534, (--z).GetValue());
}

// a > b means a lies 1 to 32767 steps ahead of b on the cycle: for 5 and 65534, 5 - 65534 + 65535
// = 6. The order is not transitive over the whole cycle: 30000 > 0 and 60000 > 30000, yet 0 >
// 60000, being 5535 steps ahead. Sorting is therefore meaningful only for values within half a
// cycle of each other.
TEST_F(Values, SequenceOrderAcrossTheWrap)
{
    const SequenceNum nil(SequenceNum::NaN);
    const struct {
        unsigned a, b;
        bool greater;
        const char *why;
    } cases[] = {
        {5, 65534, true, "5 lies 6 steps ahead of 65534"},
        {65534, 5, false, ""},
        {1000 + 32767, 1000, true, "b + 32767 is still ahead"},
        {1000 + 32768, 1000, false, "b + 32768 is behind"},
        {1000, 1000 + 32768, true, "so b is ahead of it"},
        {(60000 + 32767) % 65535, 60000, true, "the same across the wrap"},
        {(60000 + 32768) % 65535, 60000, false, ""},
        {7, 7, false, "not ahead of itself"},
        {0, SequenceNum::NaN, true, "any present value is above Nil"},
        {SequenceNum::NaN, 0, false, ""},
        {SequenceNum::NaN, SequenceNum::NaN, false, ""},
    };
    for (const auto &c : cases) {
        const SequenceNum a(static_cast<unsigned short>(c.a)), b(static_cast<unsigned short>(c.b));
        EXPECT_EQ(c.greater, a > b) << c.a << " > " << c.b << ": " << c.why;
        // The mirrored operator is checked on the same row, so > and < cannot drift apart.
        EXPECT_EQ(c.greater, b < a) << c.b << " < " << c.a;
    }
    EXPECT_TRUE(nil == nil);
    EXPECT_TRUE(nil <= nil);
    EXPECT_TRUE(nil >= nil);
    EXPECT_TRUE(nil < SequenceNum(0));
    EXPECT_FALSE(SequenceNum(0) < nil);
    EXPECT_TRUE(SequenceNum(3) >= SequenceNum(3));
    EXPECT_TRUE(SequenceNum(2) <= SequenceNum(3));

    // Around any point exactly one of a > b and b > a holds for every other value, and the
    // cycle splits into 32767 values ahead and 32767 behind.
    for (unsigned b : {0u, 40000u}) {
        // With b left out, 65534 values remain, an even number that splits into two halves of
        // 32767. No value lies exactly opposite b, so there are no ties.
        int ahead = 0, behind = 0;
        const SequenceNum sb(static_cast<unsigned short>(b));
        for (unsigned a = 0; a < 65535; ++a) {
            if (a == b)
                continue;
            const SequenceNum sa(static_cast<unsigned short>(a));
            // Two unequal booleans mean exactly one direction holds. ASSERT stops at the first bad
            // pair instead of reporting thousands.
            ASSERT_NE(sa > sb, sb > sa) << a << " and " << b;
            (sa > sb ? ahead : behind) += 1;
        }
        EXPECT_EQ(32767, ahead);
        EXPECT_EQ(32767, behind);
    }
}

// The window is open at both ends: differences 20001 to 39999 count, 20000 and 40000 do not. The
// argument is subtracted from the object, so swapping the two changes the answer.
TEST_F(Values, MagicValueWindow)
{
    const struct {
        unsigned a, b;
        bool magic;
    } cases[] = {
        {30000, 5000, true},  // 25000
        {25001, 5000, true},  // exactly 20001
        {25000, 5000, false}, // 20000
        {44999, 5000, true},  // 39999
        {45000, 5000, false}, // 40000
        {5000, 30000, false}, // negative: no wrap
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.magic ? gkTRUE : gkFALSE,
                  SequenceNum(static_cast<unsigned short>(c.a)).magicValue(SequenceNum(static_cast<unsigned short>(c.b))))
            << c.a << " against " << c.b;
}

// Nil stays Nil under arithmetic, and the refusal is reported by a trace line instead of ending
// the process.
TEST_F(Values, ArithmeticOnNilIsRefusedWithAnErrorLine)
{
    const struct {
        const char *line;
        std::function<SequenceNum(SequenceNum)> op;
    } cases[] = {
        {"SequenceNum::operator++: Incrementing Nil not allowed", [](SequenceNum s) { return ++s; }},
        {"SequenceNum::operator--: Decrementing Nil not allowed", [](SequenceNum s) { return --s; }},
        {"SequenceNum::operator+: Adding to Nil not allowed", [](SequenceNum s) { return s + 1; }},
        {"SequenceNum::operator-: Subtracting from Nil not allowed", [](SequenceNum s) { return s - SequenceNum(1); }},
    };
    for (const auto &c : cases) {
        // Starts as a present value, so isAbsent below can hold only if the operator itself
        // returned Nil.
        SequenceNum r(0);
        const std::string out = traced([&] { r = c.op(SequenceNum(SequenceNum::NaN)); });
        EXPECT_TRUE(r.isAbsent()) << c.line;
        // The whole captured text is compared, so a second line or a changed severity fails too.
        EXPECT_EQ(grsvtest::kNoonStamp + " TRACE_ERROR : in main: " + c.line + "\n", out);
    }
}

// Microseconds carry into and borrow from seconds at 1000000: 3.5 + 2.6 gives 6 s and 100000 us. A
// difference that would be negative becomes zero, so callers cannot tell "earlier" from "equal" by
// subtracting.
TEST_F(Values, TimeSumsAndDifferences)
{
    const struct {
        unsigned as, au;
        char op;
        unsigned bs, bu, ws, wu;
    } cases[] = {
        {5, 999999, '+', 0, 1, 6, 0},       // one carry
        {3, 500000, '+', 2, 600000, 6, 100000},
        {5, 0, '-', 4, 1, 0, 999999},       // a borrow
        {10, 5, '-', 3, 7, 6, 999998},
        {4, 0, '-', 5, 0, 0, 0},            // never negative
        {4, 0, '-', 4, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const TimeClass a(c.as, c.au), b(c.bs, c.bu);
        const TimeClass r = c.op == '+' ? a + b : a - b;
        EXPECT_EQ(c.ws, r.sec) << c.as << "." << c.au << c.op << c.bs << "." << c.bu;
        EXPECT_EQ(c.wu, r.usec);
    }
    TimeClass t(5, 999999);
    t += TimeClass(0, 1);
    EXPECT_TRUE(t == TimeClass(6, 0));
    EXPECT_TRUE(TimeClass(1, 999999) < TimeClass(2, 0));
    EXPECT_TRUE(TimeClass(2, 0) >= TimeClass(1, 999999));
}

// The day part appears only when it is not zero, and hours, minutes and seconds are not padded:
// 90061 s is "(1d 1:1:1)".
TEST_F(Values, TimeTextForms)
{
    const struct {
        unsigned sec;
        const char *text;
    } cases[] = {
        {86400 + 3600 + 60 + 1, "(1d 1:1:1)"},
        {59, "(0:0:59)"},
        {3 * 86400 + 23 * 3600 + 59 * 60 + 59, "(3d 23:59:59)"},
        {0, "(0:0:0)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, TimeClass(c.sec, 0).StrValue().getText());
    TimeClass null(7, 0);
    // Null is distinct from zero time, which prints as "(0:0:0)" above.
    null.makeNull();
    EXPECT_TRUE(null.isNull());
    EXPECT_STREQ("NIL", null.StrValue().getText());

    // Local time is UTC here: the dates worked out by hand.
    EXPECT_STREQ("Jan  1 12:00:00", TimeClass(grsvtest::kNoon, 0).Date().getText());
    EXPECT_STREQ("Sep  9 01:46:40", TimeClass(1000000000, 0).Date().getText());
    // Twelve hours and one second before noon on 1 January is the last second of the previous
    // year.
    EXPECT_STREQ("Dec 31 23:59:59", TimeClass(grsvtest::kNoon - 12 * 3600 - 1, 0).Date().getText());

    std::ostringstream os;
    os << TimeClass(61, 0);
    EXPECT_EQ("(0:1:1)", os.str());
    // Input is not the inverse of output: it takes seconds and microseconds as two plain numbers,
    // not the bracketed form.
    std::istringstream is("17 250000");
    TimeClass in(0, 0);
    is >> in;
    EXPECT_TRUE(in == TimeClass(17, 250000));
}

// The suffix tells which constructor made the object: _1 from two numbers, _2 from a timeval, _3
// by copying. It is not a running count, as d below is the fourth object and still _1.
TEST_F(Values, TimesKeepTheirOwnClassNamesAndCutSecondsExplicitly)
{
    const timeval tv = {static_cast<time_t>((1LL << 33) + 5), 7};
    const TimeClass a(1, 2), b(&tv), c(a);
    EXPECT_STREQ("TimeClass_1", a.GetClassName());
    EXPECT_STREQ("TimeClass_2", b.GetClassName());
    EXPECT_STREQ("TimeClass_3", c.GetClassName());
    EXPECT_EQ(5u, b.sec); // the 64-bit seconds taken modulo 2^32
    TimeClass d(9, 9);
    d = b;
    EXPECT_STREQ("TimeClass_1", d.GetClassName()); // assignment copies the time only
    EXPECT_TRUE(d == b);
}

TEST_F(Values, Identities)
{
    EXPECT_STREQ("3.Nil", NodeId(3).ShowName().getText());
    EXPECT_STREQ("3.17", NodeId(3, SequenceNum(17)).ShowName().getText());
    // A node given without an incarnation has Nil there, and equality compares both parts.
    EXPECT_TRUE(NodeId(3) == NodeId(3, SequenceNum(SequenceNum::NaN)));
    EXPECT_TRUE(NodeId(3, SequenceNum(1)) != NodeId(3, SequenceNum(2)));
    EXPECT_TRUE(NodeId(3, SequenceNum(1)) != NodeId(4, SequenceNum(1)));

    GroupId g;
    EXPECT_TRUE(g.IsNotSet());
    EXPECT_EQ(65535, g.GetGroupNum());
    const std::string out = traced([&] {
        _traceStream << TRACE_FYI << NodeId(3) << " " << NodeId(2048, SequenceNum(65534)) << " " << g << endl;
        // Group number 0 is a real group; the unset mark is 65535.
        g.groupNum = 0;
        g.groupIncarnation = SequenceNum(4);
        _traceStream << TRACE_FYI << g << endl;
    });
    EXPECT_EQ(grsvtest::kNoonStamp + " TRACE_FYI : in main: 3.Nil 2048.65534 65535.Nil\n" + grsvtest::kNoonStamp +
                  " TRACE_FYI : in main: 0.4\n",
              out);
}

TEST_F(Values, Strings)
{
    const String empty, from_null(static_cast<const char *>(nullptr)), counted_null(nullptr, 5);
    for (const String *s : {&empty, &from_null, &counted_null}) {
        EXPECT_STREQ("", s->getText());
        EXPECT_EQ(0, s->getLength());
    }
    EXPECT_STREQ("abc", String("abcdef", 3).getText());
    // getLength can therefore exceed the visible text: 4 here for the two characters of "ab".
    const String short_source("ab", 4); // as strncpy: the length is the count asked for
    EXPECT_EQ(4, short_source.getLength());
    EXPECT_STREQ("ab", short_source.getText());
    // A lone integer makes that many blanks, not its digits; a negative count gives an empty
    // string.
    EXPECT_STREQ("   ", String(3).getText());
    EXPECT_EQ(0, String(-2).getLength());

    const String ab("ab");
    EXPECT_STREQ("abcd", (ab + "cd").getText());
    EXPECT_STREQ("ab", (ab + static_cast<const char *>(nullptr)).getText());
    EXPECT_STREQ("abab", (ab + ab).getText());
    EXPECT_TRUE(ab == "ab");
    EXPECT_TRUE(ab != String("abc"));

    String s("hello");
    // Assignment must not release the old text before copying, or this and the next assignment
    // would read freed memory.
    s = s;
    EXPECT_STREQ("hello", s.getText());
    s = s.getText() + 2; // a source inside its own text
    EXPECT_STREQ("llo", s.getText());
    s = static_cast<const char *>(nullptr);
    EXPECT_EQ(0, s.getLength());
}

TEST_F(Values, DeletingTwiceEndsTheDaemonNamingTheClass)
{
    // The statement runs in a child process, whose standard error is matched against the pattern.
    // The object sits in a local buffer because the destructor must run twice on storage that
    // still exists; with delete the second call would touch freed heap memory.
    EXPECT_DEATH(
        {
            dup2(2, 1); // the trace lines into what the death test reads
            alignas(TimeClass) unsigned char place[sizeof(TimeClass)];
            auto *t = new (place) TimeClass(1, 2);
            t->~TimeClass();
            t->~TimeClass();
        },
        "TRACE_FYI : in main: An object TimeClass_1 is being deleted twice at [^ ]*grsv_values.cpp\\([0-9]+\\)\\. "
        "Msg=~TimeClass\n"
        ".*TRACE_ERROR : in main: An object TimeClass_1 is being deleted twice at .*"
        "TRACE_EMERG : in main: Failed assertion: !\"Double deletion of an object\"\\.\n"
        ".*Assertion `!\"Double deletion of an object\"' failed");
}

} // namespace
