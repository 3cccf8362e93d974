// Opening files where another user may have been first: links in any component, files
// made in advance by someone else, FIFOs and devices in place of regular files. Both
// the openat2 path and the component walk meet the same table of paths.
#include <zt_safefile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory with a regular file, a link to its directory, a link to the
// file itself and a FIFO. The temporary directory's own path must hold no link: the helpers refuse
// one in any component, so even the plain cases would fail.
class SafeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's in place, so it needs a writable string, and
        // tmpl then holds the real name.
        std::string tmpl = (fs::temp_directory_path() / "zt_safefile.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ + "/real");
        std::ofstream(dir_ + "/real/file") << "data";
        fs::create_directory_symlink(dir_ + "/real", dir_ + "/linkdir");
        fs::create_symlink(dir_ + "/real/file", dir_ + "/real/linkfile");
        ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string p(const char *rel) const { return dir_ + "/" + rel; }
    std::string dir_;
};

struct PathCase {
    const char *rel;
    bool opens;
    const char *why;
};

const PathCase kPaths[] = {
    {"real/file", true, "plain path"},
    {"real/../real/file", true, "dot-dot through real directories"},
    {"linkdir/file", false, "link in a middle component"},
    {"real/linkfile", false, "link in the last component"},
    {"missing/file", false, "missing directory"},
};

TEST_F(SafeFile, NoSymlinkInAnyComponentBothWays)
{
    for (const auto &c : kPaths) {
        // The walk is called directly so that it is covered whichever way open_no_symlinks takes
        // on this kernel.
        for (bool walk : {false, true}) {
            std::string path = p(c.rel);
            int fd = walk ? zt::detail::walk_no_symlinks(path.c_str(), O_RDONLY, 0)
                          : zt::open_no_symlinks(path.c_str(), O_RDONLY);
            EXPECT_EQ(fd >= 0, c.opens) << c.why << (walk ? " (walk)" : " (openat2)");
            if (fd >= 0)
                close(fd);
        }
    }
}

TEST_F(SafeFile, RelativePathsWalkFromTheWorkingDirectory)
{
    std::string old = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before TearDown deletes dir_.
    fs::current_path(dir_);
    int a = zt::detail::walk_no_symlinks("real/file", O_RDONLY, 0);
    int b = zt::detail::walk_no_symlinks("linkdir/file", O_RDONLY, 0);
    fs::current_path(old);
    EXPECT_GE(a, 0);
    EXPECT_LT(b, 0);
    if (a >= 0)
        close(a);
}

TEST_F(SafeFile, OwnedFileCreatesExclusivelyAndReusesOnlyOurs)
{
    // The umask call gives the old mask only by setting a new one, so it is cleared and put back
    // at once.
    mode_t mask = umask(0);
    umask(mask);
    bool created = false;
    int fd = zt::open_owned_file(p("new").c_str(), O_RDWR | O_CREAT, 0640, &created);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The expected mode follows the caller's umask: 0640 stays 0640 under 022 and becomes 0600
    // under 077.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(mask));
    close(fd);

    // created is still true from the first call, so the check below passes only if the function
    // itself writes false.
    fd = zt::open_owned_file(p("new").c_str(), O_RDWR | O_CREAT, 0640, &created);
    ASSERT_GE(fd, 0) << "our own file is reused";
    EXPECT_FALSE(created);
    close(fd);

    ASSERT_EQ(chmod(p("new").c_str(), 0666), 0);
    errno = 0;
    EXPECT_LT(zt::open_owned_file(p("new").c_str(), O_RDWR | O_CREAT, 0640, nullptr), 0)
        << "a file others may write is refused";
    EXPECT_EQ(errno, EPERM);

    // The link leads to a file of our own, so ownership cannot be what refuses it.
    EXPECT_LT(zt::open_owned_file(p("real/linkfile").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0)
        << "a link made in advance is never followed";
    // The FIFO is ours and has mode 0600, so only its type is left as the reason.
    EXPECT_LT(zt::open_owned_file(p("fifo").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0)
        << "a FIFO is refused without blocking";
}

TEST_F(SafeFile, FileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    std::ofstream(p("theirs")) << "x";
    // Mode 0600 rules out the refusal of files that others may write, which also gives EPERM; only
    // the owner is left as the reason.
    ASSERT_EQ(chmod(p("theirs").c_str(), 0600), 0);
    ASSERT_EQ(chown(p("theirs").c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_LT(zt::open_owned_file(p("theirs").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(SafeFile, RegularForReadRefusesFifoAndDevice)
{
    // The second argument refuses links when true: linkdir/file fails with it below and opens
    // without it.
    int fd = zt::open_regular_for_read(p("real/file").c_str(), true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking mode restored";
    close(fd);
    errno = 0;
    // Nobody has the FIFO open for writing, so a plain blocking open for reading would hang here.
    EXPECT_LT(zt::open_regular_for_read(p("fifo").c_str(), true), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(zt::open_regular_for_read("/dev/null", false), 0);
    EXPECT_LT(zt::open_regular_for_read(p("linkdir/file").c_str(), true), 0);
    fd = zt::open_regular_for_read(p("linkdir/file").c_str(), false);
    EXPECT_GE(fd, 0) << "links are followed when the caller allows it";
    if (fd >= 0)
        close(fd);
}

TEST_F(SafeFile, WhatMayStandAtADaemonsDirectory)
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
        {"a link to a good directory", "mkdir -m 0755 $D/real2 && ln -s real2 $D/run", false, "is a symbolic link"},
        {"a file", "touch $D/run", false, "is not a directory"},
        // (Without root, or in a user namespace without that user, the case is left out.)
        {"another user's", "mkdir -m 0755 $D/run && { chown 65534 $D/run 2>/dev/null || exit 77; }", false,
         "is not owned by root"},
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule wants root's directories";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string D = p("case");
        fs::remove_all(D);
        ASSERT_EQ(mkdir(D.c_str(), 0755), 0);
        // The umask cuts the mode given to mkdir but not the one given to chmod; under 077 the
        // directory would otherwise stay 0700.
        ASSERT_EQ(chmod(D.c_str(), 0755), 0);
        const int made = system(("D=" + D + "; " + c.setup).c_str());
        // system returns a wait status, not the exit code: exit 77 arrives as 19712. That code
        // skips a case whose chown could not be done, while any other failure of the setup ends
        // the test below.
        if (WIFEXITED(made) && WEXITSTATUS(made) == 77)
            continue;
        ASSERT_EQ(made, 0);
        // The case without a setup asks for a path two levels below run, so the missing parents
        // have to be made as well.
        const std::string path = c.setup[0] == '\0' ? D + "/run/a/b" : D + "/run";
        // Under 077 a bare mkdir with 0755 would give 0700, so the modes checked below show that
        // the result does not depend on the caller's umask.
        const mode_t old = umask(077);
        const std::string why = zt::check_daemon_directory(path.c_str());
        umask(old);
        EXPECT_EQ(why, c.reason);
        if (c.setup[0] == '\0') {
            struct stat st;
            for (const std::string &q : {D + "/run", D + "/run/a", path}) {
                ASSERT_EQ(lstat(q.c_str(), &st), 0) << q;
                EXPECT_EQ(st.st_mode & 07777, 0755u) << q;
            }
        }
    }
    EXPECT_EQ(zt::check_daemon_directory("relative/dir"), "not an absolute path");
    EXPECT_EQ(zt::check_daemon_directory(nullptr), "not an absolute path");
}

} // namespace
