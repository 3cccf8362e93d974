// The commands a script calls on its own behalf (fdinit, fdtest, fdshowid, fdpush) and
// fddecode, run as children of this test, which therefore plays the calling script;
// and the installed catalog against the commands' built-in texts.
#include <gtest/gtest.h>

#include <nl_types.h>

#include <cu_error.h>
#include <ffdc.h>

#include "cmd_test_util.h"
#include "fc_cmd_msgs.h"

namespace {

// Each test starts and ends without the FFDC variables, because the commands run as children and a
// stack left over from one test would change the status that the next one expects.
class ScriptCmds : public ::testing::Test {
protected:
    void SetUp() override { fctest::unset_ffdc_env(); }
    void TearDown() override
    {
        fctest::unset_ffdc_env();
        // Library calls made in this process leave an error state behind, so it is reset together
        // with the environment.
        cu_set_no_error_1();
    }
    // An environment with a stack owned by this process, as fdinit gives a script.
    void own_stack()
    {
        // The running test's name becomes the first part of the stack file's name. With getpid()
        // and display_only 0, the variables are placed in this process itself, where the commands
        // it starts can find them.
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name, getpid(), 0));
        cu_set_no_error_1();
    }
    // The record of an identifier as fdstackview shows it in full.
    static std::string record(const std::string &id)
    {
        return cmdtest::run({"fdstackview", "-a", "-i", "-f", id}).out;
    }
};

TEST_F(ScriptCmds, FdinitOptionsAndFailures)
{
    // Each row gives the arguments after the command name, the exit status, and the text standard
    // error must begin with. A bare number such as 2615-501 pins down the message without its
    // wording.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // expected at the start of standard error
    } cases[] = {
        {{"-sx"}, 12, "2615-502 fdinit Error: Unknown option specified - 'sx'.\n"},
        // Where there is no second character the message shows the first alone (no
        // zero byte on a terminal).
        {{"-z"}, 12, "2615-502 fdinit Error: Unknown option specified - 'z'.\n"},
        {{"-s", ""}, 12, "2615-502 fdinit Error: Unknown option specified - 's'.\nfdinit: Usage information:"},
        {{"-t", ""}, 12, "2615-502 fdinit Error: Unknown option specified - 't'.\nfdinit: Usage information:"},
        {{"-l", "-l"}, 26, "2615-501 fdinit Error: The 'l' option was specified more"},
        {{"-n", "5", "-n", "6"}, 26, "2615-501"},
        {{"-p", "a", "-p", "b"}, 99, "2615-513"},
        {{"-tc", "-h"}, 11, "fdinit: Usage information:"},
        {{"-sc"}, 16, "2615-510"}, // no -n: process id 0 has no process-table entry
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "fdinit");
        cmdtest::Result r = cmdtest::run(args);
        EXPECT_EQ(c.status, r.status) << c.err;
        // A find result of 0 means that the output begins with the text. Text found further on, or
        // not at all, gives another value and fails.
        EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
    }
    cmdtest::Result r = cmdtest::run({"fdinit", "-sc"});
    EXPECT_NE(std::string::npos, r.out.find("fdinit: Unable to establish an FFDC Environment"));
    // The test's own process id is sure to have a process-table entry, so the lookup that fails
    // for -sc alone succeeds here. The path /x/myscript is cut to its last component, which then
    // appears both in the stack file's name and in FFDCPNAME.
    r = cmdtest::run({"fdinit", "-sc", "-n", std::to_string(getpid()), "-p", "/x/myscript"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("FFDCSTACK=/var/adm/ffdc/stacks/myscript."));
    EXPECT_NE(std::string::npos, r.out.find("\nFFDCPNAME=myscript\n"));
    // The variable is present but empty, which is enough: fc_init_main_1 tests only for presence,
    // sets the log part and returns the disabled result.
    r = cmdtest::run({"fdinit", "-si", "-n", std::to_string(getpid())}, {"FFDCSDISABLE="});
    EXPECT_EQ(42, r.status);
    EXPECT_EQ(0u, r.err.find("2615-514"));
}

TEST_F(ScriptCmds, FdtestAndFdshowid)
{
    // The own column says whether this process sets up a stack before the command runs. The 41 and
    // 42 letter arguments sit on either side of the length of an identifier: 41 is refused with
    // status 27, 42 is accepted.
    struct Case {
        const char *cmd;
        std::vector<std::string> args;
        bool own;
        int status;
        const char *out, *err;
    } cases[] = {
        {"fdtest", {}, false, 15, "fdtest: This process has not established", ""},
        {"fdtest", {"-q"}, false, 15, "", ""},
        {"fdtest", {"-q"}, true, 0, "", ""},
        {"fdtest", {}, true, 0, "fdtest: An FFDC Environment has been established", ""},
        {"fdtest", {"-hq"}, false, 2, "fdtest: Usage information:", ""},
        {"fdtest", {"-q", "-h"}, false, 11, "fdtest: Error detected.", "2615-551"},
        {"fdtest", {"-x"}, false, 12, "fdtest: Error detected.", "2615-552"},
        {"fdshowid", {}, false, 10, "", "2615-651"},
        {"fdshowid", {"-x", "a"}, false, 12, "", "2615-652"},
        {"fdshowid", {"-q", std::string(41, 'a').c_str()}, false, 27, "", ""},
        {"fdshowid", {std::string(41, 'a').c_str()}, false, 27, "", "2615-653"},
        {"fdshowid", {std::string(42, 'a').c_str()}, false, 0, "2615-000 aaaa", ""},
    };
    for (const Case &c : cases) {
        if (c.own)
            own_stack();
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), c.cmd);
        cmdtest::Result r = cmdtest::run(args);
        // The stack belongs to one row only. Without this, the rows after an own row would find an
        // environment and miss their expected status.
        fctest::unset_ffdc_env();
        EXPECT_EQ(c.status, r.status) << c.cmd << " " << c.out;
        EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
        EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
        // Searching for an empty string gives 0 in any output, so the prefix check above cannot
        // show that nothing was printed. Rows that expect silence need this comparison.
        if (c.out[0] == '\0') {
            EXPECT_EQ("", r.out) << c.cmd;
        }
    }
}

TEST_F(ScriptCmds, FdpushParametersAndFormats)
{
    own_stack();
    fctest::write_file("/tmp/detail.txt", "details\n");
    // In the first row the list a,,b yields two parameters, not three: the empty item is skipped,
    // %2$s is b, and the description reads a+b.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *description; // as shown by fdstackview; null: nothing recorded
    } cases[] = {
        {{"-o", "a,,b", "%1$s+%2$s"}, 0, "a+b"},
        {{"-o", "a,b", "only %1$s"}, 0, "only a"},
        {{"100%% sure"}, 0, "100% sure"},
        {{"-o", "a", "%1$s and %2$s"}, 12, nullptr},   // asks for more than given
        {{"-o", "a", "%1$d"}, 12, nullptr},            // asks for a number
        {{"-o", "a", "%1$s %s"}, 12, nullptr},         // not a format the builder reads
        {{"disk 100% full"}, 12, nullptr},             // "% f" asks for a double
        {{"-d", "x", "-f", "/tmp/detail.txt", "both"}, 26, "both"},
    };
    for (const Case &c : cases) {
        // These options are common to all rows. The -d pair must stay last, since the step below
        // removes it by position.
        std::vector<std::string> args = {"fdpush", "-c", "app.cat", "-m", "1", "-n", "1",
                                         "-r", "res", "-s", "f.sh", "-v", "1", "-l", "app",
                                         "-p", "5", "-d", "details"};
        // A row that begins with its own -d replaces the common pair. Leaving both in would repeat
        // the option and test something other than -d together with -f.
        if (c.args.size() > 1 && c.args[0] == "-d")
            args.resize(args.size() - 2);
        args.insert(args.end(), c.args.begin(), c.args.end());
        cmdtest::Result r = cmdtest::run(args);
        EXPECT_EQ(c.status, r.status) << c.args.back() << r.err;
        const std::string id = cmdtest::shown_id(r.out);
        // A refused format must leave no trace: no identifier is shown, and the output says that
        // no recording was attempted.
        if (c.description == nullptr) {
            EXPECT_EQ("", id) << c.args.back();
            EXPECT_NE(std::string::npos, r.out.find("did not attempt to record"));
            continue;
        }
        // The identifier is used for the lookup that follows, so a wrong length ends the test here
        // and prints what the command said.
        ASSERT_EQ(42u, id.size()) << r.out << r.err;
        // The newlines on both sides make this a match of the whole description, so "only a, b"
        // would not pass for "only a".
        EXPECT_NE(std::string::npos,
                  record(id).find(std::string("Description:\n") + c.description + "\n"))
            << record(id);
    }
    // Forty parameters: the first 32 are passed.
    std::string many, format;
    for (int i = 1; i <= 40; ++i)
        many += (i > 1 ? "," : "") + std::to_string(i);
    // The format becomes %1$s.%2$s. and so on up to %32$s., one conversion for each parameter that
    // is passed on.
    for (int i = 1; i <= 32; ++i)
        format += "%" + std::to_string(i) + "$s.";
    cmdtest::Result r = cmdtest::run({"fdpush", "-r", "res", "-d", "d", "-o", many, format});
    EXPECT_NE(std::string::npos, record(cmdtest::shown_id(r.out)).find("1.2.3.4.5.6."));
    // The list does hold a 33rd value, but the format now reaches past the 32 that are passed, and
    // the command must refuse it.
    r = cmdtest::run({"fdpush", "-o", many, format + "%33$s"});
    EXPECT_EQ(12, r.status);
    // Quiet mode still reports a repeated option.
    r = cmdtest::run({"fdpush", "-q", "-r", "a", "-r", "b", "text"});
    EXPECT_EQ(12, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-802 fdpush Error: The -r option"));
    // Without an environment nothing is recorded.
    fctest::unset_ffdc_env();
    r = cmdtest::run({"fdpush", "-r", "a", "text"});
    EXPECT_EQ(15, r.status);
    EXPECT_EQ(0u, r.err.find("2615-805"));
}

TEST_F(ScriptCmds, FddecodeLists)
{
    // FC_LOG sets only the address and the program name, so the identifiers below are made without
    // any stack.
    ASSERT_EQ(FC_SUCCESS, fc_init_1(FC_LOG));
    cu_set_no_error_1();
    // An error-log identifier of 3 February 2003, 04:05 UTC, template 0x1a2b.
    fc_eid_t now_id = {};
    time_t t = 0;
    ASSERT_EQ(0, fc_generate_eid_2(0, "", nullptr, 0x1a2b, -1, -1, &t, now_id));
    // The first 17 characters are 1 of header, 6 of template and 10 of time. What remains is the
    // 24 character address and its type character, valid for this node.
    const std::string addr = std::string(now_id).substr(17);
    // The pieces add up to 1 + 6 + 6 + 4 + 25 = 42 characters. The time 1044245100 is what the
    // first row expects back as 0203040503: month, day, hour, minute and year.
    std::string old_id = "6" + fctest::b64(0x1a2b, 6) + fctest::b64(1044245100, 6) + "...." + addr;
    // This one is dated two hours (7200 seconds) after t, and the last row expects it to be
    // refused with nothing on standard output.
    std::string future = "6" + fctest::b64(0x1a2b, 6) + fctest::b64(t + 7200, 6) + "...." + addr;
    // In the third row the second item has lost its first character and is 41 long. The status is
    // 27, yet the good item before it is still decoded.
    struct Case {
        std::string list;
        std::vector<std::string> env;
        int status;
        const char *out;
    } cases[] = {
        {old_id, {"TZ=UTC"}, 0,
         "\t\tTZ=UTC errview -a -j 1a2b -s 0203040503 | more\n"},
        {old_id, {"TZ=Europe/Amsterdam"}, 0, "\t\tTZ=Europe/Amste errview -a -j 1a2b"},
        {old_id + "," + old_id.substr(1), {}, 27, "Information for First Failure"},
        {",", {}, 10, "fddecode: Usage information:"}, // no identifier in the list: as no argument
        {future, {}, 27, ""},
    };
    for (const Case &c : cases) {
        cmdtest::Result r = cmdtest::run({"fddecode", c.list}, c.env);
        EXPECT_EQ(c.status, r.status) << c.list;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
        if (c.out[0] == '\0') {
            EXPECT_EQ("", r.out);
        }
    }
    EXPECT_EQ(12, cmdtest::run({"fddecode", "-x"}).status);
    EXPECT_EQ(10, cmdtest::run({"fddecode"}).status);
    EXPECT_EQ(2, cmdtest::run({"fddecode", "-h"}).status);
}

TEST(CommandCatalog, InstalledTextsAreTheBuiltInOnes)
{
    // The message locale affects which catalog is found, as the xx_XX run at the end shows, so the
    // settings of whoever runs the test are removed first.
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    char path[FC_PATH_BUF + 1];
    nl_catd cat = catopen(fc_get_msgcat_name(path, FC_MSG_CATALOG), 0);
    ASSERT_NE(reinterpret_cast<nl_catd>(-1), cat) << path;
    int compared = 0;
    for (const fccmd::MsgSet *s : fccmd::all_sets) {
        EXPECT_STREQ("Reserved: DO NOT USE!", s->table[0]);
        for (int n = 1; n < s->count; ++n) {
            // Entry 0 holds the reserved text and doubles as the mark of an unused number. For
            // such numbers catgets must hand back its default, which shows that the catalog has no
            // message there.
            if (strcmp(s->table[n], s->table[0]) == 0) {
                EXPECT_STREQ("none", catgets(cat, s->set, n, "none")) << s->set << "." << n;
                continue;
            }
            EXPECT_STREQ(s->table[n], catgets(cat, s->set, n, "missing")) << s->set << "." << n;
            ++compared;
        }
    }
    // Guards against a pass by default: with empty tables the loops would compare nothing and
    // report no failure.
    EXPECT_GT(compared, 150);
    catclose(cat);
    // Without the catalog the commands speak their built-in texts.
    cmdtest::Result r = cmdtest::run({"fdtest", "-x"}, {"LC_MESSAGES=xx_XX"});
    // Only the first line is compared, newline included. If there is no newline, npos + 1 wraps to
    // 0, the substring is empty and the check fails.
    EXPECT_EQ("2615-552 fdtest Error: Unknown option specified - 'x'.\n",
              r.err.substr(0, r.err.find('\n') + 1));
}

} // namespace
