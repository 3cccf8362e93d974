// Argument lists and message texts: the formatter must print exactly what glibc's
// printf prints for the same format and values, and stop cleanly at the first
// specification that does not match its argument.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <cu_msgs.h>

namespace {

// Takes error messages from format string to finished text and checks each stage. build collects
// variadic values into typed argument records, fmt turns a format and such records into text, and
// errmsg does the same for a whole error object, whose text may come from a message catalog. Some
// tests build the records by hand to reach mismatches and extreme widths that the builder would
// not produce from matching arguments. Texts handed out by the library are copied and released at
// once, and Args releases its records when it goes out of scope.
struct Args {
    // These defaults also serve formats without arguments and rejected ones, so the destructor
    // must be able to release a null list with count 0.
    cu_error_arg_t *args = nullptr;
    unsigned count = 0;
    int rc = -1;
    ~Args() { cu_rel_error_args_1(args, count); }
};

// Expects a fresh Args: the pointer is overwritten without releasing what it held, which is why
// tests use a new object for each format.
void build(Args &a, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    a.rc = cu_set_error_args_1(format, ap, &a.args, &a.count);
    va_end(ap);
}

std::string fmt(const char *format, const cu_error_arg_t *args, unsigned count)
{
    char *msg = nullptr;
    // The result is not checked because msg is set in either case, to a new text or to the fixed
    // internal failure text. cu_rel_errmsg_1 accepts both.
    cu_fmt_errmsg_1(format, args, count, &msg);
    std::string s = msg;
    cu_rel_errmsg_1(msg);
    return s;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats with our builder and formatter and with glibc's snprintf, and compares.
#define EXPECT_LIKE_PRINTF(format, ...)                                                  \
    do {                                                                                 \
        char expected[512];                                                              \
        snprintf(expected, sizeof expected, format, __VA_ARGS__);                        \
        Args a;                                                                          \
        build(a, format, __VA_ARGS__);                                                   \
        ASSERT_EQ(a.rc, 0) << format;                                                    \
        EXPECT_EQ(fmt(format, a.args, a.count), expected) << format;                     \
    } while (0)

// The macro passes each argument list twice, once to snprintf and once to build, so arguments must
// have no side effects. The expected text must stay below 512 bytes, or snprintf cuts it and the
// comparison fails.
TEST(MessageText, AgreesWithPrintf)
{
    EXPECT_LIKE_PRINTF("%d %s", 42, "answer");
    EXPECT_LIKE_PRINTF("%2$s %1$d", 7, "seven");
    EXPECT_LIKE_PRINTF("[%5d|%-5d|%05d|%+d|% d]", 12, 12, 12, 12, 12);
    EXPECT_LIKE_PRINTF("[%x|%#X|%o|%#o|%u]", 255, 255u, 8, 8, 4000000000u);
    EXPECT_LIKE_PRINTF("[%.3s|%10.2s|%-6s|%.0s]", "abcdef", "xyz", "ab", "gone");
    // Each '*' takes an int ahead of its value: 6 is the width for 42, and 2 is the precision that
    // cuts "abcdef" to "ab".
    EXPECT_LIKE_PRINTF("[%*d|%-*d|%.*s]", 6, 42, 6, 42, 2, "abcdef");
    // Argument 2 gives the width 8 for the 5, and argument 4 the precision 3 that leaves "pre".
    EXPECT_LIKE_PRINTF("[%1$*2$d|%3$.*4$s]", 5, 8, "precision", 3);
    EXPECT_LIKE_PRINTF("[%f|%.2f|%10.3e|%g|%G|%E]", 3.14159, 2.5, 12345.678, 0.0001, 1e20, -1.5);
    EXPECT_LIKE_PRINTF("[%ld|%lx|%lld|%llu]", -123456789012L, 0xABCDEF12345L, -9000000000000LL,
                       18446744073709551615ULL);
    // The h modifier keeps 16 bits: 70000 - 65536 = 4464, which is 1170 in hexadecimal.
    EXPECT_LIKE_PRINTF("[%c%c|%hd|%hx]", 'o', 'k', 70000, 70000);
    EXPECT_LIKE_PRINTF("100%% %s", "full");
    EXPECT_LIKE_PRINTF("%p", reinterpret_cast<void *>(0x1234));
    // An argument may be used again by number; it is still passed only once.
    EXPECT_LIKE_PRINTF("%1$s is %2$d, %1$s", "seven", 7);
}
#pragma GCC diagnostic pop

std::vector<cu_error_arg_type_t> kinds(const Args &a)
{
    std::vector<cu_error_arg_type_t> k;
    for (unsigned i = 0; i < a.count; ++i)
        k.push_back(a.args[i].cu_arg_type);
    return k;
}

TEST(ArgumentList, KindsFromTheFormat)
{
    using K = std::vector<cu_error_arg_type_t>;
    const auto INT = CU_ERROR_ARG_INT, STR = CU_ERROR_ARG_CHAR_STR, LL = CU_ERROR_ARG_LONG_LONG;
    Args a1, a2, a3, a4, a5, a6, a7;
    build(a1, "%d %s", 1, "s");
    EXPECT_EQ(kinds(a1), (K{INT, STR}));
    build(a2, "%2$s %1$d", 1, "s"); // read in number order, not text order
    EXPECT_EQ(kinds(a2), (K{INT, STR}));
    EXPECT_STREQ(a2.args[1].cu_arg_value.cu_arg_char_str, "s");
    build(a3, "%*.*s", 4, 2, "str"); // width, precision, then the string
    EXPECT_EQ(kinds(a3), (K{INT, INT, STR}));
    // %t is a conversion of its own here, taking a long long, and the h or L before it does not
    // change the kind. For that reason it cannot be compared with printf, where t is a length
    // modifier.
    build(a4, "%lld %t %ht %Lt", 1LL, 2LL, 3LL, 4LL);
    EXPECT_EQ(kinds(a4), (K{LL, LL, LL, LL}));
    EXPECT_EQ(a4.args[3].cu_arg_value.cu_arg_long_long, 4);
    // A char passed through "..." is promoted to int, so %c yields an int record.
    build(a5, "%ld %lf %c %p", 1L, 2.0, 'c', static_cast<void *>(nullptr));
    EXPECT_EQ(kinds(a5), (K{CU_ERROR_ARG_LONG, CU_ERROR_ARG_DOUBLE, INT, CU_ERROR_ARG_VOID_PTR}));
    build(a6, "no conversions, 100%%", 0);
    // No arguments is a success with a null list, unlike the rejected formats below, which return
    // -1.
    EXPECT_EQ(a6.rc, 0);
    EXPECT_EQ(a6.count, 0u);
    EXPECT_EQ(a6.args, nullptr);
    // Two uses of argument 1 give one record, so the list has two entries and not three.
    build(a7, "%1$s %1$s %2$d", "twice", 2);
    EXPECT_EQ(kinds(a7), (K{STR, INT}));

    // Rejected before any argument is read.
    const char *bad[] = {
        "%1$d %d",   // mixed modes
        "%2$d",      // argument 1 unused
        "%1$d %1$s", // two kinds for one argument
        "%Lf", "%hs", "%n", "%y", "%C", "%S", "%lc", "%hf", "%llp",
        "%1$*d",     // a positional conversion with a sequential width
        "%*1$d",     // a sequential conversion with a positional width
        "%0$d",      // there is no argument 0
        "trailing %",
    };
    for (const char *f : bad) {
        Args a;
        // Only one int is passed although some of these formats ask for more or for other kinds.
        // That works because the format is refused before anything is fetched from the list.
        build(a, f, 0);
        EXPECT_EQ(a.rc, -1) << f;
        EXPECT_EQ(a.args, nullptr) << f;
    }
}

TEST(ArgumentList, StringsAreCopiedAsFarAsTheyArePrinted)
{
    char text[] = "abcdefgh";
    {
        Args a;
        build(a, "%.3s", text);
        ASSERT_EQ(a.rc, 0);
        // The record must own a copy, since the caller's text may change or vanish before the
        // message is formatted.
        EXPECT_NE(a.args[0].cu_arg_value.cu_arg_char_str, text);
        EXPECT_STREQ(a.args[0].cu_arg_value.cu_arg_char_str, "abc");
    }
    {
        Args a;
        // The two uses need different lengths, and the copy must serve the longer one, here the
        // whole string.
        build(a, "%1$s %1$.3s", text);
        EXPECT_STREQ(a.args[0].cu_arg_value.cu_arg_char_str, "abcdefgh");
    }
    {
        Args a;
        // The precision is itself an argument and takes record 0, which puts the string in record
        // 1.
        build(a, "%.*s", 5, text);
        EXPECT_STREQ(a.args[1].cu_arg_value.cu_arg_char_str, "abcde");
    }
    {
        Args a; // a negative precision argument means no precision
        build(a, "%.*s", -1, text);
        EXPECT_STREQ(a.args[1].cu_arg_value.cu_arg_char_str, "abcdefgh");
    }
    {
        // A precision also bounds how far an unterminated text is read.
        char unterminated[4] = {'w', 'x', 'y', 'z'};
        Args a;
        // The array has no terminator, so reading a fifth character would leave it; the copy gets
        // a terminator of its own.
        build(a, "%.4s", unterminated);
        EXPECT_STREQ(a.args[0].cu_arg_value.cu_arg_char_str, "wxyz");
    }
}

cu_error_arg_t int_arg(int v)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_INT;
    a.cu_arg_value.cu_arg_int = v;
    return a;
}

// The record borrows the caller's text, which must outlive it. Records made by hand are not passed
// to cu_rel_error_args_1.
cu_error_arg_t str_arg(const char *s)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    a.cu_arg_value.cu_arg_char_str = const_cast<char *>(s);
    return a;
}

// From the first specification that does not fit, the rest of the format is copied as it stands,
// and what was already formatted is kept. "a=%d b=%s" with the single int 1 becomes "a=1 b=%s".
TEST(MessageText, StopsAtTheFirstMismatch)
{
    const cu_error_arg_t one[] = {int_arg(1)};
    // An int record does not satisfy %ld: the kinds must match exactly, with no conversion between
    // them.
    EXPECT_EQ(fmt("%ld", one, 1), "%ld");
    EXPECT_EQ(fmt("a=%d b=%s", one, 1), "a=1 b=%s");
    EXPECT_EQ(fmt("%s then", one, 1), "%s then");
    EXPECT_EQ(fmt("%d %2$d", one, 1), "1 %2$d");  // mode changes mid-format
    EXPECT_EQ(fmt("%*d", one, 1), "%*d");          // width used the only argument
    const cu_error_arg_t mixed[] = {str_arg("seven"), int_arg(7)};
    EXPECT_EQ(fmt("%1$s is %2$d", mixed, 2), "seven is 7");
    EXPECT_EQ(fmt("%1$s is %2$s", mixed, 2), "seven is %2$s");

    char *msg = nullptr;
    cu_fmt_errmsg_1(nullptr, one, 1, &msg);
    // Compares addresses: the caller gets the fixed text itself, not a copy. A null format leads
    // here, and so does a null list with a count above 0.
    EXPECT_EQ(msg, cu_internal_errmsg);
    cu_fmt_errmsg_1("%d", nullptr, 1, &msg);
    EXPECT_EQ(msg, cu_internal_errmsg);
    cu_rel_errmsg_1(msg); // never frees the fixed text
    EXPECT_STREQ(cu_internal_errmsg,
                 "XXXX-YYY Cannot generate error message because of internal failure.\n");
}

TEST(MessageText, CutAt8191Characters)
{
    std::string big(10000, 'x');
    const cu_error_arg_t a[] = {str_arg(big.c_str())};
    // The limit applies to text coming from an argument and, in the next check, to text of the
    // format itself. There a null list is accepted because the count is 0.
    EXPECT_EQ(fmt("%s", a, 1).size(), 8191u);
    EXPECT_EQ(fmt(big.c_str(), nullptr, 0).size(), 8191u);
    // A cut in the middle of a conversion leaves nothing after it.
    std::string pre(8185, 'p');
    pre += "%s tail";
    const cu_error_arg_t w[] = {str_arg("0123456789")};
    // 8185 characters leave room for 6, so "0123456789" is cut to "012345" and " tail" is dropped.
    EXPECT_EQ(fmt(pre.c_str(), w, 1), std::string(8185, 'p') + "012345");
}

cu_error_arg_t double_arg(double v)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
    a.cu_arg_value.cu_arg_double = v;
    return a;
}

TEST(MessageText, WidthsAndPrecisionsBeyondTheText)
{
    // Records from other processes may ask for any width or precision through '*'. The
    // text shows at most 8191 characters however large they are, and printf must never
    // be asked for more: beyond INT_MAX it fails and the conversion is lost, below it
    // the padding alone takes seconds.
    const std::string spaces(8191, ' ');
    // A negative star width means left-justified, and -2147483648 has no positive int counterpart,
    // so it cannot simply be negated. The expected lengths add up to the limit, as in "1.5" + 8188
    // zeros = 8191. For the octal case the digit 5 lies beyond the cut and only zeros show. A
    // string precision is just an upper bound, so "<abc>" stays whole. In the last case one
    // argument is both width and precision, and as a negative precision it counts as none.
    const struct {
        const char *why, *format;
        std::vector<cu_error_arg_t> args;
        std::string text;
    } cases[] = {
        {"huge star width", "%*d", {int_arg(1342177280), int_arg(5)}, spaces},
        {"huge left-justifying star width", "%*d", {int_arg(-2147483647 - 1), int_arg(5)},
         "5" + std::string(8190, ' ')},
        {"huge digit width after text", "ab%99999999d", {int_arg(5)}, "ab" + std::string(8189, ' ')},
        {"huge star precision of an integer", "%.*o", {int_arg(2147483647), int_arg(5)}, std::string(8191, '0')},
        {"huge star precision of a double", "%.*f", {int_arg(2147483647), double_arg(1.5)},
         "1.5" + std::string(8188, '0')},
        {"huge star precision of a string", "<%.*s>", {int_arg(2147483647), str_arg("abc")}, "<abc>"},
        {"width and precision by position", "%2$*1$.*1$d", {int_arg(-2147483647 - 1), int_arg(7)}, "7" + std::string(8190, ' ')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmt(c.format, c.args.data(), static_cast<unsigned>(c.args.size())), c.text) << c.why;
}

TEST(MessageText, TimeConversion)
{
    // The value is in microseconds since the epoch. The expected date is made with the same locale
    // and time zone as the process, so the test does not depend on where it runs.
    auto expect_time = [](zt_int64_t usecs, time_t secs, const char *micros) {
        struct tm tm;
        localtime_r(&secs, &tm);
        char date[128];
        strftime(date, sizeof date, "%x %X", &tm);
        cu_error_arg_t a{};
        a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
        a.cu_arg_value.cu_arg_long_long = usecs;
        EXPECT_EQ(fmt("at %t.", &a, 1), std::string("at ") + date + " " + micros + ".");
        // Flags, width and precision are accepted before t but have no effect on the text.
        EXPECT_EQ(fmt("at %-20.3t.", &a, 1), std::string("at ") + date + " " + micros + ".");
    };
    expect_time(0, 0, "000000");
    // 1700000000123456 splits into 1700000000 seconds and 123456 microseconds.
    expect_time(1700000000123456LL, 1700000000, "123456");
    // Seconds round down, not toward zero: -1 microsecond is second -1 plus 999999.
    expect_time(-1, -1, "999999");
    const cu_error_arg_t wrong[] = {int_arg(5)};
    EXPECT_EQ(fmt("at %t", wrong, 1), "at %t");

    // A time that does not fit at the end of the text is cut like any conversion, and
    // the text stays terminated.
    cu_error_arg_t t{};
    t.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
    const time_t zero = 0;
    struct tm tm;
    localtime_r(&zero, &tm);
    char date[128];
    strftime(date, sizeof date, "%x %X", &tm);
    // The rooms cut the time before its first character, after one, inside the date, exactly at
    // its end, and after " 00" in the middle of the fraction.
    for (size_t room : {size_t{0}, size_t{1}, size_t{6}, strlen(date), strlen(date) + 3}) {
        // Leaves exactly room characters below the limit of 8191, so the expected text is the
        // filler plus that many characters of the time.
        const std::string pre(8191 - room, 'p');
        const std::string full = std::string(date) + " 000000";
        EXPECT_EQ(fmt((pre + "%t tail").c_str(), &t, 1), pre + full.substr(0, room)) << room;
    }
}

TEST(MessageText, TypedValues)
{
    // cu_fmt_msg_1 takes typed values instead of error records. The 32-bit float has to be widened
    // to double before %.1f can print it.
    zt_structured_data_element_t v[3] = {};
    v[0].data_type = ZT_UINT64;
    v[0].value.val_uint64 = 18446744073709551615ULL;
    v[1].data_type = ZT_CHAR_PTR;
    v[1].value.ptr_char = const_cast<char *>("str");
    v[2].data_type = ZT_FLOAT32;
    v[2].value.val_float32 = 1.5f;
    char *msg = nullptr;
    cu_fmt_msg_1("%llu %s %.1f", v, 3, &msg);
    EXPECT_STREQ(msg, "18446744073709551615 str 1.5");
    cu_rel_errmsg_1(msg);
    // An unsigned 64-bit value does not match %u, so the format comes back unchanged from there
    // on.
    cu_fmt_msg_1("%u and on", v, 1, &msg);
    EXPECT_STREQ(msg, "%u and on");
    cu_rel_errmsg_1(msg);

    // More than the local array holds.
    std::vector<zt_structured_data_element_t> many(20);
    std::string format;
    // Builds "%d," twenty times alongside the values 0 to 19, so a lost or misplaced element shows
    // in the text.
    for (int i = 0; i < 20; ++i) {
        many[i].data_type = ZT_INT32;
        many[i].value.val_int32 = i;
        format += "%d,";
    }
    cu_fmt_msg_1(format.c_str(), many.data(), 20, &msg);
    EXPECT_STREQ(msg, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,");
    cu_rel_errmsg_1(msg);
}

// Formats a complete error object. The object stays with the caller; only the text is released
// here.
std::string errmsg(cu_error_t *e)
{
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string s = msg;
    cu_rel_errmsg_1(msg);
    return s;
}

// A catalog of our own, compiled with gencat into a temporary directory.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cu_catalog.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string src = dir_ + "/test.msg";
        FILE *f = fopen(src.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The doubled backslash reaches gencat as \n and becomes the newline inside the message,
        // while the plain \n ends the source line. Message 7 asks for an int so that a string
        // argument will not fit it.
        fputs("$set 1\n6 From the catalog: variable %1$s.\\n\n7 Catalog wants %1$d\\n\n", f);
        // Closing flushes the source, which gencat reads as a separate process.
        fclose(f);
        std::string cmd = "gencat " + dir_ + "/ztcutest.cat " + src;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // %N stands for the catalog name, so "ztcutest.cat" is looked up in the temporary
        // directory.
        setenv("NLSPATH", (dir_ + "/%N").c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process; left set, it would point later tests at a
        // deleted directory.
        unsetenv("NLSPATH");
        std::string cmd = "rm -rf " + dir_;
        system(cmd.c_str());
    }
    std::string dir_;
};

TEST_F(Catalog, CatalogTextReplacesDefault)
{
    cu_error_t *e = nullptr;
    // The last text before the values is the default. It also decides the argument kinds, which
    // are fixed before any catalog text is applied.
    cu_pkg_error_1(&e, 1, nullptr, "ztcutest.cat", 1, 6, cu_mesgtbl_cu_msg_set[6], "x");
    EXPECT_EQ(errmsg(e), "From the catalog: variable x.\n");
    // Released before e is used again, because the next call stores a new object in it.
    cu_rel_error_1(e);
    // A message the catalog lacks, and a catalog that does not exist: the default.
    cu_pkg_error_1(&e, 1, nullptr, "ztcutest.cat", 1, 9, "default %s\n", "y");
    EXPECT_EQ(errmsg(e), "default y\n");
    cu_rel_error_1(e);
    cu_pkg_error_1(&e, 1, nullptr, "no-such.cat", 1, 6, cu_mesgtbl_cu_msg_set[6], "z");
    EXPECT_EQ(errmsg(e), "2641-005 The variable name \"z\" is not recognized.\n");
    cu_rel_error_1(e);
    // A catalog text that does not fit the arguments stops where it stops fitting.
    cu_pkg_error_1(&e, 1, nullptr, "ztcutest.cat", 1, 7, "default %s\n", "str");
    // The argument was recorded as a string from the default "%s", so the catalog's %1$d does not
    // match and stays in the text.
    EXPECT_EQ(errmsg(e), "Catalog wants %1$d\n");
    cu_rel_error_1(e);
}

TEST(MessageText, PermanentObjectsUseDefaults)
{
    // The host has no "clerror" catalog installed; the harnessed tests see the staged one.
    EXPECT_EQ(errmsg(cu_no_error), "XXXX-YYY No error to report.\n");
    EXPECT_EQ(errmsg(cu_internal_error),
              "XXXX-YYY Cannot report error because of internal failure.\n");
    cu_error_t *e = nullptr;
    // An error with no catalog, no default text and no arguments has nothing to print and must
    // give the fixed text, compared by address below.
    cu_apkg_error_1(&e, 1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    EXPECT_EQ(msg, cu_internal_errmsg);
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    // A null error object ends in the same fixed text instead of an empty pointer.
    cu_get_errmsg_1(nullptr, &msg);
    EXPECT_EQ(msg, cu_internal_errmsg);
}

TEST(MessageSet, DefaultTexts)
{
    EXPECT_STREQ(cu_mesgtbl_cu_msg_set[0], "Reserved: DO NOT USE!");
    EXPECT_STREQ(cu_mesgtbl_cu_msg_set[1], "2641-000 Failure allocating %1$d bytes of memory.\n");
    // Up to here the printed number is one less than the index: entry 30 says 029. Entry 31 says
    // 031, so the number 030 is skipped.
    EXPECT_STREQ(cu_mesgtbl_cu_msg_set[30], "2641-029 Syntax error near offset %1$d.\n");
    EXPECT_STREQ(cu_mesgtbl_cu_msg_set[31],
                 "2641-031 The provided value list does not contain enough values to execute the expression.\n");
    EXPECT_STREQ(cu_badid_cu_msg_set, "Bad message id for message set cu_msg_set");
    // Confirms that the skipped number appears in none of the real messages; entry 0 is only a
    // placeholder.
    for (int i = 1; i < CU_MSG_COUNT; ++i)
        EXPECT_EQ(strstr(cu_mesgtbl_cu_msg_set[i], "2641-030"), nullptr);
}

} // namespace
