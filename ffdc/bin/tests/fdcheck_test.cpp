// fdcheck on a harnessed node: each condition it looks for made real (a disabled
// environment, a missing or closed directory, a full file system) with its status
// messages and the exit code of the last condition found.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "cmd_test_util.h"

namespace {

// Runs fdcheck as a child process against the directories under /var/adm/ffdc and compares its
// exit status and the messages it printed, which seen() boils down to a short string of tags. The
// table of conditions changes those directories in place, so each change has to be undone before
// the next case. The full file system test works on a small file system of its own instead.
const char *const kFfdc = "/var/adm/ffdc";

class Check : public ::testing::Test {
protected:
    // The child inherits this environment, so it is cleared first; values a case needs are set
    // only in the child by cmdtest::run.
    void SetUp() override { fctest::unset_ffdc_env(); }
    static cmdtest::Result check(std::vector<std::string> args = {},
                                 std::vector<std::string> env = {})
    {
        args.insert(args.begin(), "fdcheck");
        return cmdtest::run(args, env);
    }
    // The numbers of the status messages, told by their distinct openings.
    static std::string seen(const std::string &out)
    {
        struct Msg {
            const char *text;
            char tag;
        } msgs[] = {
            {"has been\n\t expressly disabled", '3'},
            {"FFDC Error Stacks would be", '4'},
            {"stacks\n\t does not exist", '5'},
            {"to create FFDC Error Stacks", '6'},
            {"store\n\t dump files", '7'},
            {"dumps\n\t does not exist", '8'},
            {"to create detail data files", '9'},
            {"All checks completed", 'A'},
            {"All tests completed", 'B'},
        };
        std::string tags;
        // Tags follow the table, not the order of printing, and appear once each, so "38A" says
        // which messages came but not in what order.
        for (const Msg &m : msgs)
            if (out.find(m.text) != std::string::npos)
                tags += m.tag;
        return tags;
    }
};

TEST_F(Check, EachConditionAndTheLastOneDecides)
{
    // The fourth case joins two conditions: status 32 for the missing directory gives way to 42,
    // yet both messages appear. Tag B stands for a run that found nothing, A for one that found
    // something.
    struct Case {
        const char *why;
        std::function<void()> make, undo;
        std::vector<std::string> env;
        int status;
        const char *messages;
    } cases[] = {
        {"all is well", [] {}, [] {}, {}, 0, "B"},
        {"stacks disabled, even by an empty value", [] {}, [] {}, {"FFDCSDISABLE="}, 42, "3A"},
        {"dump directory missing",
         [] { rename("/var/adm/ffdc/dumps", "/var/adm/ffdc/dumps.away"); },
         [] { rename("/var/adm/ffdc/dumps.away", "/var/adm/ffdc/dumps"); }, {}, 32, "8A"},
        {"dump directory missing and stacks disabled",
         [] { rename("/var/adm/ffdc/dumps", "/var/adm/ffdc/dumps.away"); },
         [] { rename("/var/adm/ffdc/dumps.away", "/var/adm/ffdc/dumps"); },
         {"FFDCSDISABLE=yes"}, 42, "38A"},
        {"stack directory missing",
         [] { rename("/var/adm/ffdc/stacks", "/var/adm/ffdc/stacks.away"); },
         [] { rename("/var/adm/ffdc/stacks.away", "/var/adm/ffdc/stacks"); }, {}, 19, "5A"},
        {"stack directory not open to every user",
         [] { chmod("/var/adm/ffdc/stacks", 0755); },
         [] { chmod("/var/adm/ffdc/stacks", 01777); }, {}, 20, "4A"},
        {"dump directory without its sticky bit",
         [] { chmod("/var/adm/ffdc/dumps", 0777); },
         [] { chmod("/var/adm/ffdc/dumps", 01777); }, {}, 24, "7A"},
    };
    for (const Case &c : cases) {
        c.make();
        cmdtest::Result r = check({}, c.env);
        cmdtest::Result quiet = check({"-q"}, c.env);
        // Undone as soon as both runs are over, so that the next case starts from a healthy node
        // whatever the expectations below find.
        c.undo();
        EXPECT_EQ(c.status, r.status) << c.why;
        EXPECT_EQ(c.messages, seen(r.out)) << c.why << "\n" << r.out;
        EXPECT_EQ(c.status, quiet.status) << c.why;
        EXPECT_EQ("", quiet.out + quiet.err) << c.why;
    }
}

TEST_F(Check, FullFileSystem)
{
    // A small file system of its own under both directories, filled to the last block.
    fctest::Tmpfs fs(kFfdc, 1 << 20, 0755);
    mkdir("/var/adm/ffdc/stacks", 01777);
    mkdir("/var/adm/ffdc/dumps", 01777);
    // The umask cuts the mode given to mkdir: with 022, 01777 becomes 01755, no longer open to
    // every user. chmod sets the full mode.
    chmod("/var/adm/ffdc/stacks", 01777);
    chmod("/var/adm/ffdc/dumps", 01777);
    // A healthy run first, so that the 40 below can only come from filling the file system.
    EXPECT_EQ(0, check().status);
    fs.fill();
    cmdtest::Result r = check();
    EXPECT_EQ(40, r.status);
    // Both directories share the one full file system, so both shortages show: 6 for stacks and 9
    // for dumps.
    EXPECT_EQ("69A", seen(r.out)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Error Stack of 8192 bytes")) << r.out;
    // The directory is shown (the text's conversion reads "%1$s").
    EXPECT_NE(std::string::npos, r.out.find("\t\t /var/adm/ffdc/dumps\n\t to create detail data files")) << r.out;
}

TEST_F(Check, HelpAndUnknownOption)
{
    cmdtest::Result r = check({"-h"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.out.find("fdcheck: Usage Information:"));
    // An unknown option is reported even under -q.
    r = check({"-q", "-x"});
    EXPECT_EQ(12, r.status);
    EXPECT_EQ("2615-901 fdcheck Error: Unknown command option 'x'\n", r.err);
}

} // namespace
