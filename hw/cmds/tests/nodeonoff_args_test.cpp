// nodeonoff's command line, the program run: each refusal prints its one message on
// standard error and exits 1 before a session is opened; the host texts of -n and of the
// node list file.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodelist.h"

namespace {

struct Ran {
    int status;
    std::string out, err;
};

// The program with env (assignments, may be empty) and args through the shell.
Ran run(const std::string &env, const std::string &args)
{
    const std::string dir = "/tmp/nodeonoff_args_test." + std::to_string(getpid());
    const std::string cmd = "mkdir -p " + dir + " && env -u NODEONOFF_LIST " + env + " " NODEONOFF " " + args +
                            " >" + dir + "/out 2>" + dir + "/err";
    const int rc = system(cmd.c_str());
    auto slurp = [](const std::string &path) {
        std::string s;
        if (FILE *f = fopen(path.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                s.append(buf, n);
            fclose(f);
        }
        return s;
    };
    Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
    system(("rm -rf " + dir).c_str());
    return r;
}

TEST(NodeOnOff, RefusalsBeforeASession)
{
    struct Case {
        const char *env, *args;
        std::string err; // the whole of standard error, or its beginning for the usage text
        bool prefix;
    } cases[] = {
        {"", "-n a -n b on", "nodeonoff: 2651-605 Multiple -n flags found\n", false},
        {"", "-N g -N h on", "nodeonoff: 2651-605 Multiple -N flags found\n", false},
        {"", "-n a on off", "nodeonoff: 2651-607 Multiple commands specified: \"off\"\n", false},
        {"NODEONOFF_LIST=/nonexist", "query",
         "nodeonoff: 2651-611 Cannot open node list file \"/nonexist\": No such file or directory (2).\n", false},
        {"NODEONOFF_LIST=", "-a query", "nodeonoff: 2651-610 nodeonoff node list file not specified\n", false},
        {"", "query", "nodeonoff: 2651-601 No command-line flags specified\n", false},
        {"", "-n", "nodeonoff: 2651-602 The -n flag requires an argument\n", false},
        {"", "-x on", "nodeonoff: 2651-603 Unrecognized flag: -x\n", false},
        {"", "-n a", "nodeonoff: 2651-608 You must specify a command\n", false},
        {"", "-h", "Usage:  nodeonoff [-a] [-h] [-n host_name,host_name,...]\n", true},
        {"", "-n a --help on", "Usage:  nodeonoff [-a] [-h] [-n host_name,host_name,...]\n", true},
        {"", "", "Usage:  nodeonoff [-a] [-h] [-n host_name,host_name,...]\n", true},
    };
    for (const Case &c : cases) {
        const Ran r = run(c.env, c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        if (c.prefix)
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    const Ran usage = run("", "-h");
    EXPECT_NE(usage.err.find("        resetsp_host -- Reset the service processor for the nodes(s)\n"),
              std::string::npos);
}

// The program name in the texts is the name it was run by, without its directory, a "%"
// in it printed as it is.
TEST(NodeOnOff, TheProgramNameIsTheInvokedOne)
{
    const std::string dir = "/tmp/nodeonoff_name." + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && ln -sf " NODEONOFF " " + dir + "/po%sw").c_str()), 0);
    const std::string cmd = "env -u NODEONOFF_LIST " + dir + "/po%sw -n a on off 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    const int rc = pclose(p);
    EXPECT_EQ(std::string(buf, n), "po%sw: 2651-607 Multiple commands specified: \"off\"\n");
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    system(("rm -rf " + dir).c_str());
}

TEST(NodeOnOff, HostTexts)
{
    EXPECT_EQ(hwcmds::splitBlanks(hwcmds::commasToBlanks("n1,n2, n3\tn4")),
              (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
    char text[] = "  n1 n2\n\tn3\n\nn4";
    FILE *f = fmemopen(text, sizeof(text) - 1, "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(hwcmds::readNodeListFile(f), "n1 n2 n3  n4 ");
    fclose(f);
    // A line longer than a piece goes on in the next piece (a blank between them).
    std::string longLine(600, 'x');
    f = fmemopen(longLine.data(), longLine.size(), "r");
    const std::vector<std::string> words = hwcmds::splitBlanks(hwcmds::readNodeListFile(f));
    fclose(f);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].size(), 511u);
}

} // namespace
