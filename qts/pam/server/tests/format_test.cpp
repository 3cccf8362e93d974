// The typed formatter of catalog texts: where the arguments fit, its output equals the C
// library's printf of the same text (the reference); where they do not, it prints "(?)"
// and counts; and the conversion signatures that decide whether a catalog text is used.
#include <gtest/gtest.h>

#include <tpsv_format.h>

#include <stdio.h>

#include <string>

namespace {

template <class... A> std::string fmt(const char *text, A... args)
{
    const tpsv_fmt::Arg a[sizeof...(A) + 1] = {tpsv_fmt::make_arg(args)...};
    char out[512];
    tpsv_fmt::format(out, sizeof out, text, a, static_cast<int>(sizeof...(A)));
    return out;
}

template <class... A> std::string ref(const char *text, A... args)
{
    char out[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(out, sizeof out, text, args...);
#pragma GCC diagnostic pop
    return out;
}

#define SAME_AS_PRINTF(text, ...) EXPECT_EQ(fmt(text, __VA_ARGS__), ref(text, __VA_ARGS__)) << text

TEST(Format, MatchesPrintfWhereTheArgumentsFit)
{
    SAME_AS_PRINTF("%1$s[%2$ld]: 2523-014 My node number is not defined. FFDC id [%3$s].\n", "tpsvd", 3L,
                   "abc");
    SAME_AS_PRINTF("%1$s[%2$ld]: %3$s = (%4$ld.%5$06ld) seconds.\n", "tpsvd", 0L, "Label", 12L, 5L);
    SAME_AS_PRINTF("%2$s then %1$s", "first", "second");
    SAME_AS_PRINTF("%3$d %1$x %2$-8s|", 255, "ab", -7);
    SAME_AS_PRINTF("plain %d %s %5.2f %c %%", 42, "x", 3.14159, 'q');
    SAME_AS_PRINTF("%*d|%-*s|%.*s", 6, 42, 4, "ab", 2, "abcdef");
    SAME_AS_PRINTF("%2$*1$d|", 7, 99);
    SAME_AS_PRINTF("%lu %lld %hhd %hu %zu %#o", 4000000000UL, -5LL, 300, 70000, size_t(9), 8);
    SAME_AS_PRINTF("\t%1$ld %2$s", 3L, "(10.0.0.1:0x       1)");
    EXPECT_EQ(fmt("no conversions\n"), "no conversions\n");
}

TEST(Format, IntegersOfAnyWidthFillAnyIntegerConversion)
{
    // A long passed where the text says %d, an int where it says %ld: converted as a cast.
    EXPECT_EQ(fmt("%1$d|%2$ld|%3$lld", 5L, 6, static_cast<short>(-7)), "5|6|-7");
    EXPECT_EQ(fmt("%d", 4294967297LL), "1"); // cut to int, as a cast does
}

TEST(Format, ArgumentsThatDoNotFitPrintAPlaceholder)
{
    const unsigned before = tpsv_fmt::mismatches.load();
    EXPECT_EQ(fmt("%1$s and %2$s", "one"), "one and (?)");    // missing
    EXPECT_EQ(fmt("%1$s", 17), "(?)");                         // a number for a text
    EXPECT_EQ(fmt("%1$d", "text"), "(?)");                     // a text for a number
    EXPECT_EQ(fmt("%1$s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(tpsv_fmt::mismatches.load(), before + 3);
    // %n is never honoured and an unknown conversion stays as text.
    int n = 12345;
    EXPECT_EQ(fmt("ab%ncd", &n), "ab%ncd");
    EXPECT_EQ(n, 12345);
    EXPECT_EQ(fmt("100%y done"), "100%y done");
}

TEST(Format, OutputIsBoundedAndTerminated)
{
    char out[8];
    const tpsv_fmt::Arg a[] = {tpsv_fmt::make_arg("abcdefghij")};
    EXPECT_EQ(tpsv_fmt::format(out, sizeof out, "<%s>", a, 1), 7u);
    EXPECT_STREQ(out, "<abcdef");
    static char big[8192];
    const tpsv_fmt::Arg xy[] = {tpsv_fmt::make_arg("x"), tpsv_fmt::make_arg("y")};
    // A width above 4096 is no conversion (no line holds it), 4096 is one.
    EXPECT_EQ(tpsv_fmt::format(big, sizeof big, "%9999999s|%4096s", xy, 2), 10u + 4096);
    EXPECT_EQ(fmt("%9999999s", "x"), "%9999999s");
}

TEST(Signature, ConversionsByPosition)
{
    const struct {
        const char *text;
        bool ok;
        const char *sig;
    } cases[] = {
        {"%1$s[%2$ld]: Caught a signal. Signal number is %3$d.\n", true, "sli"},
        {"%1$s[%2$ld]: %3$s = (%4$ld.%5$06ld) seconds.\n", true, "slsll"},
        {"%2$s %1$s %2$s", true, "ss"},
        {"%1$s %3$d", true, "s.i"},                 // a gap
        {"%d %s %5.2f %lld %p %%", true, "isdqp"},
        {"%*d %.*s", true, "iiis"},
        {"%3$*1$.*2$s", true, "iis"},
        {"%x %lu %zu %hhd %c", true, "illii"},
        {"no conversions", true, ""},
        {"%m: errno text takes no argument", true, ""},
        {"%1$s %d", false, ""},                      // positional and plain mixed
        {"%1$s %1$d", false, ""},                    // one position, two kinds
        {"%n", false, ""},
        {"%y", false, ""},
        {"%0$s", false, ""},
        {"%65$s", false, ""},
        {"%5000d", false, ""},                       // a width no line holds
        {"%Lf", false, ""},
        {"%ls", false, ""},
        {"trailing %", false, ""},
    };
    for (const auto &c : cases) {
        std::string sig;
        EXPECT_EQ(tpsv_fmt::signature(c.text, sig), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(sig, c.sig) << c.text;
        }
    }
}

} // namespace
