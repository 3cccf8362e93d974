// System information on a harnessed node: the getters beside uname(1), release files
// written in the node's /etc beside awk's own reading of them, and strace(1) showing
// that the version getter starts no program.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "SystemInfo.h"

namespace {

// Runs the command through the shell and returns its standard output. Standard error is captured
// only if the command redirects it, and the exit status is dropped.
std::string output(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Removes one newline at most, so blanks that belong to the value survive.
std::string chomp(std::string s)
{
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The tests overwrite and finally delete this system file, so they must run on a node where that
// does no harm.
const char *RELEASE = "/etc/redhat-release";

TEST(SystemInfo, LinuxIdentity)
{
    const SystemInfo si;
    std::string v = "stale";
    struct Row {
        const char *getter;
        int (SystemInfo::*get)(std::string &) const;
        std::string value;
    } rows[] = {
        {"getOSType", &SystemInfo::getOSType, "Linux"},
        {"getOSKernel", &SystemInfo::getOSKernel, chomp(output("uname -r"))},
        {"getOSDistribution", &SystemInfo::getOSDistribution, "RedHat"},
        {"getLPARId", &SystemInfo::getLPARId, ""},
        {"getMachineType", &SystemInfo::getMachineType, ""},
        {"getMachineModel", &SystemInfo::getMachineModel, ""},
        {"getSerialNumber", &SystemInfo::getSerialNumber, ""},
        {"getMTMS", &SystemInfo::getMTMS, ""},
        {"getNYL_ClientVersion", &SystemInfo::getNYL_ClientVersion, "1.2.0.0"},
        {"getNYL_CoreVersion", &SystemInfo::getNYL_CoreVersion, "1.2.0.0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.getter);
        // Reset before each getter, so a getter that returns 0 but leaves the string alone fails,
        // even where the expected value is empty.
        v = "stale";
        EXPECT_EQ((si.*row.get)(v), 0);
        EXPECT_EQ(v, row.value);
    }
}

TEST(SystemInfo, VersionFromTheReleaseFileAsAwkReadsIt)
{
    const SystemInfo si;
    const char *rows[] = {
        "A B C D 7.2 (X)\n",
        "Red Hat Enterprise Linux 5.3 (Tikanga)\n",
        "A B C D\n",                 // fewer words: a single blank
        "A B C D E\n",
        "  A\tB  C D 7.2   (X) tail words\n", // runs of blanks and tabs
        "A B C D 9 (first)\nE F G H 1 (second)\n",
        "A B C D 7.2 (X)",           // no line end
        "\n",
        "",
    };
    for (const char *content : rows) {
        SCOPED_TRACE(content);
        // The temporary stream closes here, so both awk and the getter see the complete file.
        std::ofstream(RELEASE, std::ios::trunc) << content;
        // awk as the release pipeline runs it, on the first line, cut to 255 characters.
        std::string want = output(std::string("head -n 1 ") + RELEASE + " | awk '{print $5\" \"$6}'");
        // A line without a fifth and sixth word still makes awk print a blank and a newline, which
        // becomes " ". An empty file gives awk no line, so the wanted text stays empty.
        want = want.size() >= 2 ? chomp(want) : want;
        std::string v = "stale";
        EXPECT_EQ(si.getOSVersion(v), 0);
        EXPECT_EQ(v, want);
    }
    // These values are written out so that the result does not rest on awk alone: words five and
    // six of the line are "7.2" and "(X)".
    std::ofstream(RELEASE, std::ios::trunc) << "A B C D 7.2 (X)\n";
    std::string v;
    ASSERT_EQ(si.getOSVersion(v), 0);
    EXPECT_EQ(v, "7.2 (X)");
    std::ofstream(RELEASE, std::ios::trunc) << "A B C D\n";
    ASSERT_EQ(si.getOSVersion(v), 0);
    EXPECT_EQ(v, " ");
    unlink(RELEASE);
    // A missing file is no error: the getter returns 0 and clears the string.
    v = "stale";
    EXPECT_EQ(si.getOSVersion(v), 0);
    EXPECT_EQ(v, "");
}

// Run by the next test under strace: one version query, nothing else.
TEST(SystemInfo, OneVersionQuery)
{
    // Only the traced child has this variable set. In an ordinary run the release file need not
    // exist, so the query would have nothing to read.
    if (getenv("SYSINFO_UNDER_STRACE") == nullptr)
        GTEST_SKIP() << "run by StartsNoProgram";
    std::string v;
    EXPECT_EQ(SystemInfo().getOSVersion(v), 0);
    EXPECT_EQ(v, "7.2 (X)");
}

TEST(SystemInfo, VersionStartsNoProgram)
{
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace";
    std::ofstream(RELEASE, std::ios::trunc) << "A B C D 7.2 (X)\n";
    char self[4096];
    // readlink() adds no NUL, so one byte is kept free for the terminator set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The variable set in front of strace is inherited by the test program. strace reports on
    // standard error, hence the redirection.
    const std::string out = output(std::string("SYSINFO_UNDER_STRACE=1 strace -f -e trace=execve ") + self +
                                   " --gtest_filter=SystemInfo.OneVersionQuery 2>&1");
    size_t execs = 0;
    for (size_t at = out.find("execve("); at != std::string::npos; at = out.find("execve(", at + 1))
        ++execs;
    // The single execve is strace starting the test program itself; a shell or awk started by the
    // getter would raise the count, since -f follows children.
    EXPECT_EQ(execs, 1u) << out;
    // Makes sure the child really ran the query: a skipped or filtered-out test would also show
    // one execve.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    unlink(RELEASE);
}

} // namespace
