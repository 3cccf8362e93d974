// The text syntax of values, in process: one table per converter with hand-written texts
// (what each gives, where it leaves the cursor, what it prints back), every data type
// parsed, formatted and released, and the lists that operands carry. Failures are read
// as the ERROR lines and messages they print; each case runs in a child of its own
// (mccli_child.h), so that the exit code of one never shows in another.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mccli_child.h"
#include "mccli_utils.h"

namespace {

using mccli_test::in_child;
using mccli_test::Child;

// The layer as a command has it in phase 2 before its first operand.
void phase2()
{
    // The name t and the delimiter :: are spelled out again in error_line() and in the start text
    // of the Handles test, so these places must change together.
    mccli_set_progname("t");
    mccli_set_output_delimiter("::");
    mccli_set_phase(2);
}

// Collects in a string what mccli_format_value() writes to a stream. It is called inside the
// children, so a value is printed in the same process that parsed it.
std::string formatted(zt_value_t v, zt_data_type_t t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    mccli_format_value(v, t, f);
    // buf and len are only sure to be current after a flush or a close, so the stream is closed
    // before the string is built from them. The buffer is then the caller's to free.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// One conversion: rc, then (on success) the value printed back and the text left, each
// on its own line, on standard output.
Child convert(zt_data_type_t type, const std::string &text, const char *terms = nullptr,
            const mc_qdef_sd_rsp_t *sd = nullptr)
{
    // The value lives and dies in the child; the parent sees only the two output streams and the
    // exit status. That status is the exit code the layer has recorded, 5 after a reported syntax
    // error and 0 after a good conversion.
    return in_child([&] {
        phase2();
        zt_value_t v{};
        // The converter moves this pointer through the text, so afterwards it stands at the part
        // that was not read.
        const char *cursor = text.c_str();
        const int rc = mccli_string_to_value(&v, &cursor, type, terms, sd);
        printf("rc=%d\n", rc);
        // After a failure nothing but the rc line is printed, so the tables expect just rc=-1 or
        // rc=-2 in those rows, and there is no value to release.
        if (rc == 0) {
            printf("value=%s\nrest=%s\n", formatted(v, type).c_str(), cursor);
            mccli_free_value(&v, type);
        }
        return mccli_get_exitcode();
    });
}

// What convert() prints for a good conversion. ok("0x0a0b") stands for the lines rc=0,
// value=0x0a0b and an empty rest=, so unless a rest is passed the text must have been read to its
// end.
std::string ok(const std::string &value, const std::string &rest = "")
{
    return "rc=0\nvalue=" + value + "\nrest=" + rest + "\n";
}

// Split at ::, the line has the fields ERROR, empty, 5, empty, 0 and then the program name with
// the message. The 5 is also the exit status that the failing cases expect.
std::string error_line(const std::string &message) { return "ERROR::::5::::0::t: " + message + "\n"; }

// Two outcomes need care here. A number out of range gives rc -2, while a text without a number
// still gives rc 0 and value 0, and only the unmoved cursor tells it from a real 0. The limits are
// tested in pairs: 4294967295 is accepted as ZT_UINT32, 4294967296 is not.
TEST(Syntax, Numbers)
{
    const struct {
        zt_data_type_t type;
        // want is the whole standard output of the child, so a row checks rc, value and cursor
        // together.
        const char *text, *want, *why;
    } cases[] = {
        {ZT_INT32, " 42 x", "rc=0\nvalue=42\nrest=x\n", "blanks around, the cursor at the next word"},
        {ZT_INT32, "-0x10", "rc=0\nvalue=-16\nrest=\n", "hexadecimal with a sign"},
        {ZT_INT32, "010", "rc=0\nvalue=8\nrest=\n", "a leading 0 is octal"},
        {ZT_INT32, "abc", "rc=0\nvalue=0\nrest=abc\n", "no number: 0, the cursor where it was"},
        {ZT_INT32, "\t5", "rc=0\nvalue=0\nrest=\t5\n", "a tab is no blank"},
        {ZT_INT32, "-2147483648", "rc=0\nvalue=-2147483648\nrest=\n", "the lowest"},
        {ZT_INT32, "99999999999", "rc=-2\n", "beyond 32 bits: out of range, not cut"},
        {ZT_INT32, "2147483648", "rc=-2\n", "one past the highest"},
        {ZT_UINT32, "4294967295", "rc=0\nvalue=4294967295\nrest=\n", "the highest"},
        {ZT_UINT32, "4294967296", "rc=-2\n", "one past it"},
        {ZT_UINT32, "-1", "rc=-2\n", "negative: not wrapped around"},
        {ZT_INT64, "9223372036854775807", "rc=0\nvalue=9223372036854775807\nrest=\n", "64 bits"},
        {ZT_INT64, "9223372036854775808", "rc=-2\n", "past 64 bits"},
        {ZT_UINT64, "0xffffffffffffffff", "rc=0\nvalue=18446744073709551615\nrest=\n", "the highest"},
        {ZT_UINT64, "0x1ffffffffffffffff", "rc=-2\n", "past it"},
        {ZT_FLOAT32, "1.5e3 ", "rc=0\nvalue=1500\nrest=\n", "%g"},
        {ZT_FLOAT32, "1e39", "rc=-2\n", "past a float"},
        {ZT_FLOAT64, ".25", "rc=0\nvalue=0.25\nrest=\n", "no digit before the point"},
        {ZT_FLOAT64, "1e309", "rc=-2\n", "past a double"},
    };
    for (const auto &c : cases) {
        const Child r = convert(c.type, c.text);
        EXPECT_EQ(r.out, c.want) << c.why << ": " << c.text;
        // Standard error stays empty in the out-of-range rows too: rc -2 comes without an ERROR
        // line, unlike the -1 of a syntax error.
        EXPECT_EQ(r.err, "") << c.why;
    }
}

// The texts are C++ literals, so one level of backslashes belongs to the compiler: the first row
// hands over "a\"b" with its quotes and reads a"b. In the last row the message repeats the text
// with its own opening quote, which is why two quotes stand before open.
TEST(Syntax, Strings)
{
    const struct {
        const char *text, *terms, *want, *err, *why;
    } cases[] = {
        {"\"a\\\"b\"", nullptr, "rc=0\nvalue=a\"b\nrest=\n", "", "an escaped quote inside double quotes"},
        {"'x y'", nullptr, "rc=0\nvalue=x y\nrest=\n", "", "single quotes keep the blank"},
        {"abc\\", nullptr, "rc=0\nvalue=abc\nrest=\n", "", "a backslash at the end is dropped"},
        {"  lead,x", ",", "rc=0\nvalue=  lead\nrest=,x\n", "", "leading blanks belong to the string"},
        {"a\\qb", nullptr, "rc=0\nvalue=a\\qb\nrest=\n", "", "any other escape keeps both characters"},
        {"a\\tb", nullptr, "rc=0\nvalue=a\tb\nrest=\n", "", "\\t is a tab"},
        {"\"a\\\\\" tail", nullptr, "rc=0\nvalue=a\\\nrest=tail\n", "",
         "an escaped backslash before the closing quote"},
        {"\"x\",y", ",", "rc=0\nvalue=x\nrest=,y\n", "", "the terminators do not end a quoted string"},
        {"\"open", nullptr, "rc=-1\n", "2612-039 The string \"\"open\" is missing a closing quote character.",
         "no closing quote"},
    };
    for (const auto &c : cases) {
        const Child r = convert(ZT_CHAR_PTR, c.text, c.terms);
        EXPECT_EQ(r.out, c.want) << c.why;
        // An empty err means that the row expects success; the same test picks the expected status
        // in the next check.
        EXPECT_EQ(r.err, *c.err ? error_line(c.err) : "") << c.why;
        EXPECT_EQ(r.status, *c.err ? 5 : 0) << c.why;
    }
    // A newline inside a string is printed as \n; the one at the end is dropped.
    zt_value_t v{};
    // The value borrows a literal, which is fine because it is only read here; it must not go to
    // mccli_free_value().
    v.ptr_char = const_cast<char *>("a\nb\n");
    // Only the status comes back from this child, so the comparison is made inside it and turned
    // into 0 or 1. The expected text holds a backslash and an n, two characters, in place of the
    // newline.
    EXPECT_EQ(in_child([&] { return formatted(v, ZT_CHAR_PTR) == "a\\nb" ? 0 : 1; }).status, 0);
}

// Digits after 0x count in pairs, one byte each: 0x0A0b gives the bytes 0a and 0b, while 0x123 has
// three digits and is refused with rc -1. The prefix itself is required, in either case of the x.
TEST(Syntax, Binaries)
{
    EXPECT_EQ(convert(ZT_BINARY_PTR, "0x0A0b").out, ok("0x0a0b")) << "two bytes, printed in lower case";
    EXPECT_EQ(convert(ZT_BINARY_PTR, " 0X  ").out, ok("")) << "0x alone: an empty binary, printed as nothing";
    Child r = convert(ZT_BINARY_PTR, "0x123");
    EXPECT_EQ(r.out, "rc=-1\n");
    EXPECT_EQ(r.err, error_line("2612-040 The binary value \"0x123\" is not valid.")) << "an odd count of digits";
    r = convert(ZT_BINARY_PTR, "12");
    EXPECT_EQ(r.err, error_line("2612-040 The binary value \"12\" is not valid.")) << "no 0x";
    // The length is the bytes' count.
    EXPECT_EQ(in_child([] {
                  zt_value_t v{};
                  const char *c = "0x0A0b";
                  mccli_string_to_value(&v, &c, ZT_BINARY_PTR, nullptr, nullptr);
                  // The result is worked out before the value is released, because the bytes go
                  // with it.
                  const bool right = v.ptr_binary->length == 2 && v.ptr_binary->data[0] == 0x0a &&
                                     v.ptr_binary->data[1] == 0x0b;
                  mccli_free_value(&v, ZT_BINARY_PTR);
                  return right ? 0 : 1;
              }).status,
              0);
}

// A handle is six numbers parted by blanks, two of 16 bits and four of 32 bits, each decimal,
// octal or hexadecimal: the 04 of the first text is printed as 0x00000004. The printed form is
// fixed, four digits for the first two and eight for the others.
TEST(Syntax, Handles)
{
    EXPECT_EQ(convert(ZT_RSRC_HANDLE_PTR, " 0x6001 0xffff 1 2 0x3 04 ").out,
              ok("0x6001 0xffff 0x00000001 0x00000002 0x00000003 0x00000004"));
    // The \n marks are a backslash and an n in the output, not line breaks, so the message stays
    // on one line. The text that was refused and the closing quote are added for each row below.
    const std::string want_start = "ERROR::::5::::0::t: 2612-004 A resource handle must be entered using the "
                                   "following format:\\n\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 "
                                   "0x00000000\" \\ninstead of: \\n\"";
    const struct {
        const char *text, *why;
    } bad[] = {
        {"0x10000 0 0 0 0 0", "the first number beyond 16 bits"},
        {"1 0x10000 0 0 0 0", "the location beyond 16 bits"},
        {"1 2 3 4 5 0x100000000", "an identifier word beyond 32 bits"},
        {"1 2 3 4 5", "five numbers"},
        {"1 2 x 4 5 6", "a word that is no number"},
    };
    for (const auto &c : bad) {
        const Child r = in_child([&] {
            phase2();
            zt_resource_handle_t h;
            // A text that is accepted by mistake returns 0 here and so fails the check for status
            // 5.
            return mccli_parse_rh(c.text, &h) == -1 ? mccli_get_exitcode() : 0;
        });
        EXPECT_EQ(r.status, 5) << c.why;
        EXPECT_EQ(r.err, want_start + c.text + "\".\n") << c.why;
    }
    // The words in place: low and high halves of the header, then the identifier.
    EXPECT_EQ(in_child([] {
                  zt_resource_handle_t h;
                  // The first number fills the low 16 bits of the header and the second the high
                  // 16 bits, so 0x6001 and 0xffff make 0xffff6001. This parser stops right behind
                  // the sixth number, which leaves the blank before rest in place.
                  const char *c = "0x6001 0xffff 0x10 0x20 0x30 0x40 rest";
                  return mccli_parse_rh_ret(&c, &h) == 0 && h.header == 0xffff6001u && h.id.id1 == 0x10 &&
                                 h.id.id2 == 0x20 && h.id.id3 == 0x30 && h.id.id4 == 0x40 &&
                                 strcmp(c, " rest") == 0
                             ? 0
                             : 1;
              }).status,
              0);
}

// A structured-data definition: (name, type, index) per element.
struct SdDef {
    // rsp points into this vector, so the object must outlive each use of rsp, and a copy of it
    // would still point into the vector of the original.
    std::vector<mc_sd_element_t> e;
    // Starts zeroed, so the fields that the constructor does not set, the error number among them,
    // are 0.
    mc_qdef_sd_rsp_t rsp{};
    SdDef(std::initializer_list<std::tuple<const char *, zt_data_type_t, zt_uint32_t>> elements)
    {
        for (const auto &[name, type, index] : elements)
            e.push_back({const_cast<char *>(name), nullptr, nullptr, type, index});
        // The pointer is taken after the last push_back, because a growing vector may move its
        // elements.
        rsp.mc_sd_elements = e.data();
        rsp.mc_element_count = static_cast<zt_uint32_t>(e.size());
    }
};

// Shows how the converters nest. An array or a structured value hands each element to the
// converter of its own type, and a syntax error inside is reported once, with the text of the
// whole outer value. An element out of range is different: its rc -2 comes through without a
// message.
TEST(Syntax, ArraysAndStructuredData)
{
    const SdDef two{{"a", ZT_INT32, 0}, {"b", ZT_CHAR_PTR, 1}};
    // The same two elements listed the other way round. Index 0 is still the integer, so in "[ 1
    // ,y z]" the 1 goes to a and y z to b.
    const SdDef reversed{{"b", ZT_CHAR_PTR, 1}, {"a", ZT_INT32, 0}};
    // Strings keep their leading blanks inside an array too: {a,"b,c", d} has the third element "
    // d" and is printed with that blank. Numbers drop theirs, so {1, 2 ,3} comes back as {1,2,3}.
    const struct {
        zt_data_type_t type;
        const char *text;
        const mc_qdef_sd_rsp_t *sd;
        // err holds the message alone, without the fields that error_line() puts before it; an
        // empty one means nothing on standard error.
        const char *want, *err, *why;
    } cases[] = {
        {ZT_INT32_ARRAY, "{1, 2 ,3}", nullptr, "rc=0\nvalue={1,2,3}\nrest=\n", "", "three elements, blanks around"},
        {ZT_INT32_ARRAY, " { } x", nullptr, "rc=0\nvalue={}\nrest=x\n", "", "the empty array"},
        {ZT_INT32_ARRAY, "{1 2}", nullptr, "rc=-1\n", "2612-362 The array value \"{1 2}\" does not have valid syntax.",
         "no comma between"},
        {ZT_INT32_ARRAY, "{1,,2}", nullptr, "rc=-1\n",
         "2612-362 The array value \"{1,,2}\" does not have valid syntax.", "an element that is no number"},
        {ZT_INT32_ARRAY, "{1,2", nullptr, "rc=-1\n", "2612-362 The array value \"{1,2\" does not have valid syntax.",
         "no closing brace"},
        {ZT_INT32_ARRAY, "{99999999999}", nullptr, "rc=-2\n", "", "an element out of range is the value's"},
        {ZT_UINT64_ARRAY, "{0x10,7}", nullptr, "rc=0\nvalue={16,7}\nrest=\n", "", ""},
        {ZT_FLOAT64_ARRAY, "{0.5}", nullptr, "rc=0\nvalue={0.5}\nrest=\n", "", ""},
        {ZT_CHAR_PTR_ARRAY, "{a,\"b,c\", d}", nullptr, "rc=0\nvalue={a,\"b,c\", d}\nrest=\n", "",
         "an element holding a comma is quoted in an array"},
        {ZT_CHAR_PTR_ARRAY, "{x]y}", nullptr, "rc=0\nvalue={x]y}\nrest=\n", "", "a ] in an array is not quoted"},
        {ZT_BINARY_PTR_ARRAY, "{0x01,0xff}", nullptr, "rc=0\nvalue={0x01,0xff}\nrest=\n", "", ""},
        {ZT_RSRC_HANDLE_PTR_ARRAY, "{1 2 3 4 5 6}", nullptr,
         "rc=0\nvalue={0x0001 0x0002 0x00000003 0x00000004 0x00000005 0x00000006}\nrest=\n", "", ""},
        {ZT_SD_PTR, "[1,\"x\"]", &two.rsp, "rc=0\nvalue=[1,x]\nrest=\n", "", "both elements of the definition"},
        {ZT_SD_PTR, "[ 1 ,y z]", &reversed.rsp, "rc=0\nvalue=[1,y z]\nrest=\n", "",
         "in the order of the indexes, whatever the definition's order"},
        {ZT_SD_PTR, "[1]", &two.rsp, "rc=-1\n",
         "2612-361 The structured data value \"[1]\" does not have valid syntax.", "one element short"},
        {ZT_SD_PTR, "[1,x,y]", &two.rsp, "rc=-1\n",
         "2612-361 The structured data value \"[1,x,y]\" does not have valid syntax.", "one element too many"},
        {ZT_SD_PTR, "[]", nullptr, "rc=0\nvalue=[]\nrest=\n", "", "without a definition only []"},
        {ZT_SD_PTR, "[1]", nullptr, "rc=-1\n", "2612-361 The structured data value \"[1]\" does not have valid syntax.",
         "without a definition"},
        {ZT_SD_PTR_ARRAY, "{[1,x],[2,\"y,z]\"]}", &two.rsp, "rc=0\nvalue={[1,x],[2,\"y,z]\"]}\nrest=\n", "",
         "a string of structured data in an array is quoted for , and ]"},
    };
    for (const auto &c : cases) {
        const Child r = convert(c.type, c.text, nullptr, c.sd);
        EXPECT_EQ(r.out, c.want) << c.why << ": " << c.text;
        EXPECT_EQ(r.err, *c.err ? error_line(c.err) : "") << c.why << ": " << c.text;
    }
}

// Every data type parsed from its text form, printed back and released (the sanitizers'
// build finds what is not released).
TEST(Syntax, EveryTypeRoundTrip)
{
    // One element is enough for both structured types below: [9] is one value of this definition,
    // and {[1],[2]} is two.
    const SdDef one{{"n", ZT_UINT32, 0}};
    const struct {
        zt_data_type_t type;
        // text and printed differ where the printer has a fixed form, as for handles, whose 1
        // becomes 0x0001 or 0x00000001 by its place.
        const char *text, *printed;
    } cases[] = {
        {ZT_UNKNOWN, "x", ""},
        {ZT_NONE, "x", ""},
        {ZT_INT32, "-7", "-7"},
        {ZT_UINT32, "7", "7"},
        {ZT_INT64, "-70000000000", "-70000000000"},
        {ZT_UINT64, "70000000000", "70000000000"},
        {ZT_FLOAT32, "0.5", "0.5"},
        {ZT_FLOAT64, "-1.25", "-1.25"},
        {ZT_CHAR_PTR, "text", "text"},
        {ZT_BINARY_PTR, "0x00ff", "0x00ff"},
        {ZT_RSRC_HANDLE_PTR, "1 2 3 4 5 6", "0x0001 0x0002 0x00000003 0x00000004 0x00000005 0x00000006"},
        {ZT_SD_PTR, "[9]", "[9]"},
        {ZT_SBS_PTR, "x", ""},
        {ZT_INT32_ARRAY, "{-1,2}", "{-1,2}"},
        {ZT_UINT32_ARRAY, "{1,2}", "{1,2}"},
        {ZT_INT64_ARRAY, "{-1}", "{-1}"},
        {ZT_UINT64_ARRAY, "{1}", "{1}"},
        {ZT_FLOAT32_ARRAY, "{1.5}", "{1.5}"},
        {ZT_FLOAT64_ARRAY, "{2.5}", "{2.5}"},
        {ZT_CHAR_PTR_ARRAY, "{a,b}", "{a,b}"},
        {ZT_BINARY_PTR_ARRAY, "{0x01}", "{0x01}"},
        {ZT_RSRC_HANDLE_PTR_ARRAY, "{1 2 3 4 5 6,0 0 0 0 0 0}",
         "{0x0001 0x0002 0x00000003 0x00000004 0x00000005 0x00000006,"
         "0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000}"},
        {ZT_SD_PTR_ARRAY, "{[1],[2]}", "{[1],[2]}"},
    };
    // Stops the build when a type is added to the enumeration without a row here. It compares the
    // counts only, so a type listed twice in place of another would pass.
    static_assert(std::size(cases) == ZT_DATA_TYPE_COUNT);
    for (const auto &c : cases) {
        // For these three types the converter succeeds without reading anything: rc 0, an empty
        // printed value and the cursor still at the start, so the rest is the whole text x.
        const bool reads = c.type != ZT_UNKNOWN && c.type != ZT_NONE && c.type != ZT_SBS_PTR;
        const Child r = convert(c.type, c.text, nullptr, &one.rsp);
        EXPECT_EQ(r.out, ok(c.printed, reads ? "" : c.text)) << mccli_get_type_name(c.type);
    }
}

// Names are parted by commas, with blanks allowed around them and quotes for a name that holds a
// blank. The message quotes the text from the start of the element that failed: for n1,,n2 that is
// ",n2", and for n1, it is empty.
TEST(Syntax, NodeNameLists)
{
    const struct {
        // want has a bar after each name, so that a blank left on a name or an empty name would
        // show.
        const char *text, *want, *err;
    } cases[] = {
        {"n1, n2", "n1|n2|", ""},
        {" \"a b\" ,c", "a b|c|", ""},
        {"n1,,n2", "", "2612-362 The array value \",n2\" does not have valid syntax."},
        {"n1 n2", "", "2612-362 The array value \"n1 n2\" does not have valid syntax."},
        {"n1,", "", "2612-362 The array value \"\" does not have valid syntax."},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            phase2();
            char **list = nullptr;
            zt_uint32_t n = 0;
            if (mccli_parse_nodename_list(c.text, &list, &n) != 0)
                return mccli_get_exitcode();
            for (zt_uint32_t i = 0; i < n; ++i)
                printf("%s|", list[i]);
            // The list is given back with its count, through the function that belongs to this
            // parser; the lists of the next two tests take a plain free.
            mccli_free_nodename_list(list, n);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.text;
        EXPECT_EQ(r.err, *c.err ? error_line(c.err) : "") << c.text;
        EXPECT_EQ(r.status, *c.err ? 5 : 0) << c.text;
    }
}

// Names and values alternate, and an empty piece where a name should stand starts the second list.
// A::1::::B::2 has the pieces A, 1, empty, B, 2, so B=2 goes to the second list. In A::::B::2 the
// empty piece stands where the value of A belongs, so it is that value and B stays in the first
// list.
TEST(Syntax, NameValueLists)
{
    const struct {
        const char *text;
        // Whether the caller offers a second list. Without one there is nothing for the empty name
        // to start, and A::1::::B::2 becomes an error about a zero length attribute name.
        bool second;
        // err holds an expected message or, in rows that succeed, possibly a note for the reader.
        // The checks below tell them apart by the first letter, t for the program name, so a note
        // must not begin with t.
        const char *want, *err;
    } cases[] = {
        {"A::1::::B::2", true, "A=1 | B=2 ", ""},
        {"A::::B::2", true, "A= B=2 | ", "an empty value, not the start of the arguments"},
        {"A::1::", false, "A=1 | ", "a separator at the end adds no piece"},
        {"::B::2", true, "| B=2 ", "arguments alone"},
        {"A::1::B", true, "", "t: 2612-036 An attribute name was specified without a value in operand \"A::1::B\".\n"},
        {"::B", true, "", "t: 2612-038 An option name was specified without a value in operand \"::B\".\n"},
        {"A::1::::::B::2", true, "",
         "t: 2612-037 A zero length option name was detected in operand \"A::1::::::B::2\".\n"},
        {"A::1::::B::2", false, "",
         "t: 2612-035 A zero length attribute name was detected in operand \"A::1::::B::2\".\n"},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            // The program name is all that these cases set, since the expected messages are plain
            // lines that carry the name but no ERROR fields.
            mccli_set_progname("t");
            char **a = nullptr, **b = nullptr;
            zt_uint32_t na = 0, nb = 0;
            if (mccli_parse_name_value_list(c.text, "::", &a, &na, c.second ? &b : nullptr, &nb) != 0)
                return mccli_get_exitcode();
            // na counts names and values together. Writing i + 1 < na rather than i < na - 1
            // matters for an empty list, where the unsigned na - 1 would wrap around.
            for (zt_uint32_t i = 0; i + 1 < na; i += 2)
                printf("%s=%s ", a[i], a[i + 1]);
            printf("| ");
            for (zt_uint32_t i = 0; i + 1 < nb; i += 2)
                printf("%s=%s ", b[i], b[i + 1]);
            free(a);
            free(b);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.text;
        EXPECT_EQ(r.err, c.err[0] == 't' ? c.err : "") << c.text;
        EXPECT_EQ(r.status, c.err[0] == 't' ? 5 : 0) << c.text;
    }
}

// Empty pieces between separators are dropped, so :: and the empty text both give no names. A bad
// wildcard fails the whole list, and the message quotes the text from that wildcard to the end:
// *p12z::Value, not just *p12z.
TEST(Syntax, AttributeNameLists)
{
    const struct {
        const char *text;
        const char *want, *err;
    } cases[] = {
        {"Name::::NodeList", "Name|NodeList| wildcard=0", ""},
        {"::", " wildcard=0", ""},
        {"", " wildcard=0", ""},
        {"Name::*p0x20", "Name|*p0x20| wildcard=1", ""},
        {"*::*b::*d010", "*|*b|*d010| wildcard=1", ""},
        {"*x", "", "t: 2612-034 Syntax of wildcard (*x) in attribute list is not valid. \n"},
        {"Name::*p12z::Value", "", "t: 2612-034 Syntax of wildcard (*p12z::Value) in attribute list is not valid. \n"},
        {"*p-1", "", "t: 2612-034 Syntax of wildcard (*p-1) in attribute list is not valid. \n"},
        {"*5", "", "t: 2612-034 Syntax of wildcard (*5) in attribute list is not valid. \n"},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            mccli_set_progname("t");
            char **names = nullptr;
            zt_uint32_t n = 0;
            // Starts at a value that the parser does not give, so the printed 0 or 1 shows that it
            // was set.
            int wild = -1;
            if (mccli_parse_name_list(c.text, "::", &names, &n, &wild) != 0)
                return mccli_get_exitcode();
            for (zt_uint32_t i = 0; i < n; ++i)
                printf("%s|", names[i]);
            printf(" wildcard=%d", wild);
            // The pointers and the strings are one block, so one free is enough; for an empty list
            // names is null and free does nothing.
            free(names);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        EXPECT_EQ(r.status, *c.err ? 5 : 0) << c.text;
    }
}

TEST(Syntax, TypeNames)
{
    // The types are numbered from 0 to 22, so 23 is the first number without a name. The literal
    // numbers here pin the values of the enumeration, which a test by constant names would not do.
    EXPECT_STREQ(mccli_get_type_name(23), "ZT_UNKNOWN");
    EXPECT_STREQ(mccli_get_type_name(0xFFFFFFFFu), "ZT_UNKNOWN");
    EXPECT_STREQ(mccli_get_type_name(22), "ZT_SD_PTR_ARRAY");
    EXPECT_STREQ(mccli_get_type_name(10), "ZT_RSRC_HANDLE_PTR");
    EXPECT_EQ(mccli_get_data_type("ZT_INT32"), 2);
    // The parentheses are accepted as a pair, so a lone opening one gives -1, and so does a name
    // that is only the beginning of a type's name.
    EXPECT_EQ(mccli_get_data_type("(ZT_SD_PTR)"), 11);
    EXPECT_EQ(mccli_get_data_type("(ZT_INT32"), -1);
    EXPECT_EQ(mccli_get_data_type("ZT_INT"), -1);
}

TEST(Syntax, AttributeValues)
{
    // Room for a zt_array_t with up to two values. The pad puts v at offset 8, and the struct is
    // read through a zt_array_t pointer below, so both layouts must agree.
    struct Arr {
        zt_uint32_t count, pad;
        zt_value_t v[2];
    };
    Arr minus_one{1, 0, {}}, two{2, 0, {}}, seven{1, 0, {}};
    minus_one.v[0].val_int32 = -1;
    two.v[0].val_int32 = 1;
    two.v[1].val_int32 = 2;
    seven.v[0].val_uint32 = 7;
    const struct {
        const char *name;
        zt_data_type_t type;
        // Null for the types that are no arrays: the rows with it check what a value without data
        // prints, a quoted handle of zeros or nothing.
        void *array;
        const char *want;
    } cases[] = {
        {"NodeList", ZT_INT32_ARRAY, &minus_one, "-1"},
        {"NodeList", ZT_UINT32_ARRAY, &seven, "7"},
        {"NodeList", ZT_INT32_ARRAY, &two, "{1,2}"},
        {"Other", ZT_INT32_ARRAY, &minus_one, "{-1}"},
        {"Handle", ZT_RSRC_HANDLE_PTR, nullptr, "\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\""},
        {"Text", ZT_CHAR_PTR, nullptr, ""},
        {"Bytes", ZT_BINARY_PTR, nullptr, ""},
    };
    // The NodeList rows show the special case: one element under that name prints without braces,
    // -1 or 7, while two elements, or one element under another name, keep them.
    for (const auto &c : cases) {
        mc_attribute_t a{const_cast<char *>(c.name), 0, c.type, {}};
        a.mc_at_value.ptr_array = static_cast<zt_array_t *>(c.array);
        const Child r = in_child([&] {
            mccli_format_attr_value(&a, stdout);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.name << " " << mccli_get_type_name(c.type);
    }
}

} // namespace
