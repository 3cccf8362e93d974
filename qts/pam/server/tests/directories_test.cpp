// The check of the daemon's directories: the first that fails ends the start (the rule
// itself, zt::check_daemon_directory, has its table in zt_safefile_test).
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
