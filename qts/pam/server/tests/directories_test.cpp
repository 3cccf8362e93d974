// The check of the daemon's directories: one table of what may stand at the path, each
// made in a fresh directory of the harness (where the test is root) and judged.
#include <gtest/gtest.h>

#include <tpsv_directories.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

TEST(Directories, WhatMayStandThere)
{
    struct Case {
        const char *why;
        const char *setup; // shell commands in the test directory $D; the path is $D/run
        bool good;
        const char *reason;
    } cases[] = {
        {"missing: made, with its parents", "", true, ""},
        {"root's, 0755", "mkdir -m 0755 $D/run", true, ""},
        {"group-writable", "mkdir -m 0775 $D/run", false, "is writable by group or others"},
        {"writable by others, sticky", "mkdir -m 1777 $D/run", false, "is writable by group or others"},
        {"a link to a good directory", "mkdir -m 0755 $D/real && ln -s real $D/run", false, "is a symbolic link"},
        {"a file", "touch $D/run", false, "is not a directory"},
        // (In a user namespace without that user the case is left out.)
        {"another user's", "mkdir -m 0755 $D/run && { chown 65534 $D/run 2>/dev/null || exit 77; }", false,
         "is not owned by root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir d;
        chmod(d.path.c_str(), 0755);
        const std::string cmd = "D=" + d.path + "; " + c.setup;
        const int made = system(cmd.c_str());
        if (WIFEXITED(made) && WEXITSTATUS(made) == 77)
            continue;
        ASSERT_EQ(made, 0);
        const std::string path = c.setup[0] == '\0' ? d.path + "/run/a/b" : d.path + "/run";
        const mode_t old = umask(077);
        const std::string why = tpsv_check_directory(path.c_str());
        umask(old);
        EXPECT_EQ(why.empty(), c.good) << why;
        if (!c.good) {
            EXPECT_EQ(why, c.reason);
        }
        struct stat st;
        if (c.setup[0] == '\0') {
            for (const std::string &p : {d.path + "/run", d.path + "/run/a", path}) {
                ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
                EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
            }
        }
        system(("rm -rf " + d.path + "/*").c_str());
    }
    EXPECT_EQ(tpsv_check_directory("relative/dir"), "not an absolute path");
}

TEST(Directories, AFailedOneEndsTheStartWithStatus5)
{
    TempDir d;
    chmod(d.path.c_str(), 0755);
    const std::string good = d.path + "/good", bad = d.path + "/bad", out = d.path + "/stderr";
    mkdir(bad.c_str(), 0777);
    chmod(bad.c_str(), 0777);
    const int rc = in_child([&] {
        freopen(out.c_str(), "w", stderr);
        const char *paths[] = {good.c_str(), bad.c_str()};
        tpsv_check_directories(paths, 2);
        return 0;
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(read_file(out), "tpsvd: " + bad + ": is writable by group or others\n");
    struct stat st;
    EXPECT_EQ(lstat(good.c_str(), &st), 0); // checked, and made, before the bad one
}

} // namespace
