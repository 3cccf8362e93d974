// The layer's output, in process: quoting by ZT_CLI_QUOTE_STRING and by output context,
// the ERROR line, the highest exit code, a catalog made by gencat over the built-in texts,
// and the reports of failing client calls (doDIZError) and error responses
// (doDIZRspError), each row in a child process of its own (mccli_child.h) with what it
// printed compared byte for byte.
#include <gtest/gtest.h>

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <fstream>
#include <string>

#include <cu_error.h>

#include "mccli_child.h"
#include "mccli_utils.h"

namespace {

using mccli_test::in_child;
using mccli_test::Child;

// Gives a child the fixed setup that the expected texts rely on: program name t, delimiter :: and
// a phase. It runs inside the forked child, so nothing set here reaches the next row. With the
// default operand the field stays empty, which is why such lines begin ERROR::::.
void phase(int p, const char *operand = "")
{
    mccli_set_progname("t");
    mccli_set_output_delimiter("::");
    mccli_set_phase(p);
    mccli_set_operand(operand);
}

TEST(Output, QuotingByVariable)
{
    // The value is matched as a whole and not read as a number: "10" and " 1" leave quoting off
    // just as "0" and the empty string do.
    const struct {
        const char *value; // null: unset
        bool quoted;
    } cases[] = {{"1", true}, {"10", false}, {"0", false}, {"", false}, {nullptr, false}, {" 1", false}};
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            // Both branches are needed: the child inherits the environment of the test run, so the
            // null row has to remove a variable that may already be set there.
            if (c.value != nullptr)
                setenv("ZT_CLI_QUOTE_STRING", c.value, 1);
            else
                unsetenv("ZT_CLI_QUOTE_STRING");
            // Comes after the environment is settled, because this call is what puts the variable
            // into effect for the output below.
            mccli_init_quoting();
            // The text holds one quote and one backslash. Quoted, each gains a backslash and the
            // whole gets outer quotes: a"b\c becomes "a\"b\\c". Unquoted it passes through
            // unchanged.
            mccli_output_string(stdout, "a\"b\\c");
            return 0;
        });
        EXPECT_EQ(r.out, c.quoted ? "\"a\\\"b\\\\c\"" : "a\"b\\c") << (c.value ? c.value : "(unset)");
    }
}

TEST(Output, QuotingByContext)
{
    // A string is quoted only if it holds a character special to its context: a comma or } in
    // context 1, a comma or ] in context 2. Inner quotes are escaped only when the whole is
    // quoted, so q"s stays bare while q",s becomes "q\",s". In context 0 a final newline is
    // dropped and an inner one is written as backslash and n.
    const struct {
        int context; // 0 plain, 1 array, 2 structured data
        const char *text, *want;
    } cases[] = {
        {0, "a,b]c}", "a,b]c}"},     {1, "a,b", "\"a,b\""}, {1, "a}b", "\"a}b\""}, {1, "a]b", "a]b"},
        {2, "a]b", "\"a]b\""},       {2, "a,b", "\"a,b\""}, {2, "a}b", "a}b"},     {1, "q\"s", "q\"s"},
        {1, "q\",s", "\"q\\\",s\""}, {0, "a\nb\n", "a\\nb"}, {0, "\n", ""},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            // Plain is the base of the stack, so context 0 is tested by pushing nothing.
            if (c.context != 0)
                mccli_push_output_type(c.context);
            mccli_output_string(stdout, c.text);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << "context " << c.context << ": " << c.text;
    }
    // The stack: a pop never goes below the base, pushes beyond four entries are ignored.
    const Child r = in_child([] {
        // Pops an untouched stack. The comma in the next string must still come out bare, which
        // shows that the plain base is in place.
        mccli_pop_output_type();
        mccli_output_string(stdout, "x,y ");
        // The base counts as one of the four entries, so three of these five pushes are kept:
        // plain, 2, 2, 2.
        for (int i = 0; i < 5; ++i)
            mccli_push_output_type(2);
        mccli_push_output_type(1); // ignored: the stack is full
        // The ] tells the two contexts apart: it is quoted under 2 but would be bare under 1, so
        // the quotes prove that the push of 1 had no effect.
        mccli_output_string(stdout, "x]y ");
        // Three pops undo the three kept pushes and reach the base, so the last x]y is bare. Had a
        // fourth push been kept, it would still be quoted.
        for (int i = 0; i < 3; ++i)
            mccli_pop_output_type();
        mccli_output_string(stdout, "x]y");
        return 0;
    });
    EXPECT_EQ(r.out, "x,y \"x]y \"x]y");
}

TEST(Output, ErrorLines)
{
    // The message's final newline dropped, an inner one written as \n; the exit code raised.
    Child r = in_child([] {
        phase(2, "TestClass::Name==\"x\"");
        // Must follow phase(), which sets the delimiter to :: itself.
        mccli_set_output_delimiter("|");
        // The arguments appear in the line in this order after the operand: exit code, function,
        // error number, message. The quotes inside the operand are written as they are.
        mccli_phase2_errmsg(5, "mc_fn", 7, "line one\nline two\n");
        return mccli_get_exitcode();
    });
    EXPECT_EQ(r.err, "ERROR|TestClass::Name==\"x\"|5|mc_fn|7|line one\\nline two\n");
    EXPECT_EQ(r.status, 5);
    // Quoting applies to the message.
    r = in_child([] {
        setenv("ZT_CLI_QUOTE_STRING", "1", 1);
        mccli_init_quoting();
        phase(2, "op");
        // Takes the message by set 1 and number 16 with its default text, and "t" fills the first
        // conversion. The empty function name leaves an empty field, hence 5::::0.
        mccli_phase2_errnum(5, "", 0, 1, 16, mccli_default_text(16), "t");
        return mccli_get_exitcode();
    });
    EXPECT_EQ(r.err, "ERROR::op::5::::0::\"t: 2612-016 An action name must be entered.\"\n");
}

TEST(Output, HighestExitCode)
{
    const Child r = in_child([] {
        EXPECT_EQ(mccli_set_exitcode(6), 6);
        EXPECT_EQ(mccli_set_exitcode(1), 1);
        EXPECT_EQ(mccli_set_exitcode(5), 5);
        // The codes are given as 6, 1, 5, so neither the last one nor the first low one may
        // replace the 6.
        return mccli_get_exitcode();
    });
    EXPECT_EQ(r.status, 6);
}

// The error routines: phase 1 plain, phase 2 ERROR lines, except for the flag and operand
// errors, which are always plain.
TEST(Output, ErrorRoutines)
{
    // Each call runs in its own child, so status is the code that this one routine raises. The
    // flag and operand rows use phase 2 and still expect no ERROR prefix.
    const struct {
        int phase;
        std::function<void()> call;
        const char *err;
        int status;
    } cases[] = {
        {2, [] { mccli_flag_error("-T"); }, "t: 2612-001 Not a recognized flag: -T.\n", 3},
        {2, [] { mccli_operand_error("x"); }, "t: 2612-002 Not a recognized operand: x.\n", 4},
        {1, [] { mccli_nomem_error(); }, "t: 2612-033 Required memory could not be allocated.\n", 2},
        {2, [] { mccli_nomem_error(); }, "ERROR::op::2::malloc::12::t: 2612-033 Required memory could not be allocated.\n", 2},
        {1, [] { mccli_class_not_defined("C1"); }, "t: 2612-010 Resource class C1 is not defined.\n", 5},
        {2, [] { mccli_no_rsrc_found(); }, "ERROR::op::6::::0::t: 2612-023 No resources found.\n", 6},
        {2, [] { mccli_undactionname_error("C1"); },
         "ERROR::op::5::::0::t: 2612-364 The action name specified is not defined for class C1.\n", 5},
        {2, [] { mccli_bad_rsrc_handle("1 2"); },
         "ERROR::op::5::::0::t: 2612-021 Resource handle 1 2 is invalid. No resource corresponds to this resource "
         "handle.\n",
         5},
        {1, [] { mccli_inv_attr_name("Nope"); }, "t: 2612-018 Attribute name Nope is not a valid attribute name.\n", 5},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            phase(c.phase, "op");
            c.call();
            return mccli_get_exitcode();
        });
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status) << c.err;
    }
}

TEST(Output, DizErrors)
{
    // The session failure (rc 2) exits with 1 in phase 1 but with 5 in phase 2, while the row for
    // rc 40 gives 5 in phase 1 too. Without ZT_CONTACT the message names "local_node" in quotes; a
    // contact such as h1 is written bare.
    const struct {
        int phase;
        int rc;
        const char *contact; // null: ZT_CONTACT unset
        const char *err;
        int status;
    } cases[] = {
        {1, 2, nullptr, "t: 2612-022 A session could not be established with the DIZ daemon on \"local_node\".\n", 1},
        {1, 2, "h1", "t: 2612-022 A session could not be established with the DIZ daemon on h1.\n", 1},
        {2, 2, nullptr,
         "ERROR::::5::mc_start_session::2::t: 2612-022 A session could not be established with the DIZ daemon on "
         "\"local_node\".\n",
         5},
        {2, 39, nullptr, "ERROR::::5::mc_start_session::39::t: 2612-024 Could not authenticate user.\n", 5},
        {1, 40, nullptr, "t: 2612-025 User not authorized to access the resource or resource class.\n", 5},
        // Any other: the thread's error message as it is.
        {1, 18, nullptr, "2610-618 no memory here\n", 1},
        {2, 18, nullptr, "ERROR::::1::mc_start_session::18::2610-618 no memory here\n", 1},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            if (c.contact != nullptr)
                setenv("ZT_CONTACT", c.contact, 1);
            else
                unsetenv("ZT_CONTACT");
            phase(c.phase);
            // Prepares the thread's error before doDIZError reports it. The text shows only in the
            // rows for rc 18; the other codes have messages of their own that take its place.
            cu_set_error_1(c.rc, nullptr, "no-such-catalog.cat", 1, c.rc, "2610-618 no memory here\n");
            EXPECT_EQ(doDIZError("mc_start_session", c.rc), -1);
            return mccli_get_exitcode();
        });
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status) << c.err;
    }
}

TEST(Output, DizResponseErrors)
{
    // The error number is printed in decimal: 0x30002 is 3 * 65536 + 2 = 196610. Without a class
    // the name is empty, leaving two spaces in the message, and a null text gives an empty message
    // field. For 0x40001, suppression changes the status as well as the output: 6 with nothing
    // printed, otherwise 1 with the response's text.
    const struct {
        int phase;
        zt_uint32_t errnum;
        bool suppress;
        const char *cls; // the operand's class, null when none is set
        const char *text, *err;
        int status;
    } cases[] = {
        {2, 0x30002, false, "TestClass", "ignored",
         "ERROR::op::5::mc_fn::196610::t: 2612-010 Resource class TestClass is not defined.\n", 5},
        {2, 0x30002, false, nullptr, "ignored", "ERROR::op::5::mc_fn::196610::t: 2612-010 Resource class  is not defined.\n",
         5},
        {1, 0x30002, false, "C1", "ignored", "t: 2612-010 Resource class C1 is not defined.\n", 5},
        {2, 0x40001, true, nullptr, "gone", "", 6},
        {1, 0x40001, true, nullptr, "gone", "", 6},
        {2, 0x40001, false, nullptr, "2610-401 gone\n", "ERROR::op::1::mc_fn::262145::2610-401 gone\n", 1},
        {1, 0x40001, false, nullptr, "2610-401 gone\n", "2610-401 gone\n", 1},
        {2, 0x70002, false, nullptr, "x", "ERROR::op::5::mc_fn::458754::t: 2612-024 Could not authenticate user.\n", 5},
        {1, 0x70003, false, nullptr, "x", "t: 2612-025 User not authorized to access the resource or resource class.\n",
         5},
        {2, 0x10005, false, nullptr, nullptr, "ERROR::op::1::mc_fn::65541::\n", 1},
    };
    for (const auto &c : cases) {
        const Child r = in_child([&] {
            phase(c.phase, "op");
            // Class and suppression are state of the layer, not arguments of doDIZRspError, so
            // they have to be set before the call.
            if (c.cls != nullptr)
                mccli_set_operand_class(c.cls);
            if (c.suppress)
                mccli_suppress_error_messages(MCCLI_SUPPRESS_NO_RSRC);
            EXPECT_EQ(doDIZRspError(c.errnum, "mc_fn", c.text), -1);
            return mccli_get_exitcode();
        });
        EXPECT_EQ(r.err, c.err) << std::hex << c.errnum;
        EXPECT_EQ(r.status, c.status) << std::hex << c.errnum;
    }
}

// The fixed buffers cut at a character boundary: the ERROR line's message at 4095 bytes,
// the system message's whole line at 127 characters and its newline.
TEST(Output, CutsAtCharacters)
{
    // 3000 characters of two bytes make 6000 bytes, more than either buffer holds, so both
    // messages below are cut.
    std::string word;
    for (int i = 0; i < 3000; ++i)
        word += "\xc3\xa9"; // é, two bytes in UTF-8
    Child r = in_child([&] {
        // The status 99 carries a missing locale back to the parent, where it stops the test. It
        // differs from the exit codes expected here and from kLeaked (97).
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
            return 99;
        phase(2, "op");
        mccli_phase2_errnum(4, "", 0, 1, 2, mccli_default_text(2), "t", ("x" + word).c_str());
        return mccli_get_exitcode();
    });
    ASSERT_NE(r.status, 99) << "no C.UTF-8 locale";
    // The locale stays set in this process, and children forked later inherit it.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr); // for mbstowcs here
    const std::string head = "ERROR::op::4::::0::";
    // Checked before the substr below, whose offset and length count on the prefix being there.
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err.substr(0, 100);
    // The final 1 takes off the newline that ends the line, which is not part of the message.
    const std::string msg = r.err.substr(head.size(), r.err.size() - head.size() - 1);
    EXPECT_LE(msg.size(), 4095u);
    // One byte below the limit is allowed: when only half of a two-byte character would fit, the
    // whole character is left out.
    EXPECT_GE(msg.size(), 4094u);
    EXPECT_EQ(msg.rfind("t: 2612-002 Not a recognized operand: x\xc3\xa9", 0), 0u);
    // With a null destination mbstowcs only counts, and it returns -1 on an invalid sequence such
    // as half a character at the end.
    EXPECT_NE(mbstowcs(nullptr, msg.c_str(), 0), static_cast<size_t>(-1)) << "a character cut in two";

    r = in_child([&] {
        setlocale(LC_ALL, "C.UTF-8");
        mccli_set_progname("t");
        mccli_output_sys_message(1, 2, "%1$s: 2612-002 Not a recognized operand: %2$s: ", ENOENT, "t", word.c_str());
        return 0;
    });
    EXPECT_LE(r.err.size(), 128u);
    // Has to stop the test on empty output, since back() on an empty string is undefined.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(mbstowcs(nullptr, r.err.c_str(), 0), static_cast<size_t>(-1));
    r = in_child([] {
        // A short message shows the uncut form: the text ends in a colon and a space, and the
        // system's text for ENOENT and a newline follow.
        mccli_output_sys_message(1, 2, "%1$s: cannot open %2$s: ", ENOENT, "t", "f");
        return 0;
    });
    EXPECT_EQ(r.err, "t: cannot open f: No such file or directory\n");
}

// A catalog made by gencat wins over the built-in texts; a text whose conversions do not
// match the default text's is filled up to the first that does not, the rest copied.
TEST(Output, CatalogOverDefaults)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/mccli_cat.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/mccli.msg", cat = std::string(dir) + "/mccli.cat";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk before gencat reads it. The no-resources text has number 24 in the catalog although its
    // built-in form prints 2612-023. Number 2 asks for %2$d where the default has a string, so
    // only %1$s is filled in.
    std::ofstream(src) << "$set 1\n"
                          "24 %1$s: CATALOG no resources.\\n\n"
                          "2 %1$s: wrong %2$d kind\\n\n"
                          "$set 14\n"
                          "1 Catalog usage\\n\n";
    ASSERT_EQ(system(("gencat " + cat + " " + src).c_str()), 0);
    const Child r = in_child([&] {
        // The lookup puts the catalog's name in place of %N, so it finds the file just made. This
        // has to be set before the first message is asked for.
        setenv("NLSPATH", (std::string(dir) + "/%N").c_str(), 1);
        setenv("LC_ALL", "C", 1);
        phase(1);
        mccli_no_rsrc_found();
        // Its code 4 is lower than the 6 raised by the call before, so the child still ends with
        // 6.
        mccli_operand_error("op");
        mccli_output_err_message(1, 16, mccli_default_text(16), "t"); // not in the catalog
        mccli_output_message(14, 1, mccli_usage_text(14));
        return mccli_get_exitcode();
    });
    EXPECT_EQ(r.err, "t: CATALOG no resources.\nt: wrong %2$d kind\nt: 2612-016 An action name must be entered.\n");
    EXPECT_EQ(r.out, "Catalog usage\n");
    EXPECT_EQ(r.status, 6);
    // Without the catalog: the built-in texts.
    const Child d = in_child([&] {
        // Points into a directory that does not exist, so no catalog is found even if the test
        // run's own NLSPATH would lead to one.
        setenv("NLSPATH", (std::string(dir) + "/none/%N").c_str(), 1);
        phase(1);
        mccli_no_rsrc_found();
        mccli_output_message(14, 1, mccli_usage_text(14));
        return 0;
    });
    EXPECT_EQ(d.err, "t: 2612-023 No resources found.\n");
    // Only the beginning of the usage text is compared, so changes further down in it do not
    // matter here.
    EXPECT_EQ(d.out.rfind("Usage: To list information about a set of resources.\n  resquery [-a<AttrName>", 0), 0u);
    // Both children have ended by now, and the files go first because rmdir removes only an empty
    // directory.
    unlink(src.c_str());
    unlink(cat.c_str());
    rmdir(dir);
}

} // namespace
