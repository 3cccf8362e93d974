// File utilities: zero-fill, name tests, the 5-percent size rule (on figures worked by
// hand, and on small tmpfs file systems mounted for the test), reservation that leaves
// nothing behind on failure, dump copies and the width cut.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fc_utils.h>

#include "fc_test_util.h"
#include "fc_utils_int.h"

namespace {

// Calls the library's file helpers directly and compares return codes, output arguments, and the
// bytes and modes left on disk. The tests that need files share a fixture that clears the FFDC
// variables, fixes the umask and makes a fresh directory before each test; the size rule and the
// width cut work on plain values and do without it. Small or full file systems are tmpfs objects
// that unmount at the end of their scope, so whatever lies on them must be checked before the test
// body ends. FFDC variables set by one test last until the next SetUp clears them.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        // A fixed umask makes the mode checks independent of the caller's shell: 022 takes nothing
        // from 0640 or 0600, while 077 would turn a 0640 create into 0600.
        umask(022);
        dir_ = fctest::make_temp_dir();
    }
    std::string dir_;
};

TEST_F(FilesTest, FclearWritesZerosAndReportsErrors)
{
    const std::string path = dir_ + "/f";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "hello", 5));
    // The zeros go in at the current offset, so after five bytes of text the position must end at
    // 5 + 3000 = 3005 with the text still in front.
    EXPECT_EQ(3000, fclear(fd, 3000));
    EXPECT_EQ(3005, lseek(fd, 0, SEEK_CUR));
    close(fd);
    EXPECT_EQ(std::string("hello") + std::string(3000, '\0'), fctest::read_file(path));

    // Cleared first, so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(-1, fclear(-1, 10));
    EXPECT_EQ(EBADF, errno);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    errno = 0;
    // lseek on a pipe fails with ESPIPE by itself; what is asked for here is -1 with EINVAL.
    EXPECT_EQ(-1, fclear(p[1], 10));
    EXPECT_EQ(EINVAL, errno) << "a pipe cannot seek";
    close(p[0]);
    close(p[1]);
}

TEST_F(FilesTest, NameTests)
{
    const std::string file = dir_ + "/file";
    fctest::write_file(file, "x");
    // Each name goes through both testers. Their codes differ only when the name exists: a file is
    // FFDC_NOT_DIR to the directory test, a directory FFDC_IS_DIR to the file test. The
    // 5000-character name is longer than Linux's PATH_MAX of 4096.
    struct Case {
        std::string name;
        int file_rc, dir_rc;
    } cases[] = {
        {file, FFDC_SUCCESS, FFDC_NOT_DIR},
        {dir_, FFDC_IS_DIR, FFDC_SUCCESS},
        {dir_ + "/missing", FFDC_FILE_MISSING, FFDC_FILE_MISSING},
        {dir_ + "/nodir/x", FFDC_DIR_MISSING, FFDC_DIR_MISSING},
        {file + "/x", FFDC_DIR_MISSING, FFDC_DIR_MISSING}, // a file where a directory is needed
        {"", FFDC_INV_PARAM1, FFDC_INV_PARAM1},
        {std::string(5000, 'n'), FFDC_NAME_LONG, FFDC_NAME_LONG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.file_rc, fc_test_for_file(0, nullptr, c.name.c_str())) << c.name;
        EXPECT_EQ(c.dir_rc, fc_test_for_dir(0, nullptr, c.name.c_str())) << c.name;
    }
    EXPECT_EQ(FFDC_INV_PARAM1, fc_test_for_file(0, nullptr, nullptr));
}

TEST(SizeRule, ChoosesTheLargestSizeThatKeepsFivePercentFree)
{
    // Worked by hand: reserve = blocks / 20, used = blocks - available; a size fits when
    // size / bsize + 1 + used < blocks - reserve; tries go down by two blocks.
    struct Case {
        // Row five traced: the reserve is 1000 / 20 = 50, so the limit is 950, and 1000 - 66 = 934
        // are used. 16384 / 1024 + 1 = 17 gives 951, too much; two blocks less is 14336, which
        // needs 15 and gives 949. The minimum is an exclusive bound for these smaller tries only:
        // the last row requests exactly its minimum and gets it.
        uint64_t blocks, avail, bsize;
        int requested, min, rc, size;
        const char *why;
    } cases[] = {
        {1000, 500, 4096, 16384, 8192, 0, 16384, "plenty of room"},
        {1000, 56, 4096, 16384, 8192, 0, 16384, "5 blocks needed, 944+5 < 950"},
        {1000, 55, 4096, 16384, 8192, FFDC_NO_SPACE, 0, "945+5 = 950: no smaller try above 8192"},
        {1000, 49, 4096, 16384, 8192, FFDC_NO_SPACE, 0, "less than 5 percent available"},
        {1000, 66, 1024, 16384, 8192, 0, 14336, "17+934 do not fit, 15+934 do"},
        {1000, 58, 2048, 16384, 8192, 0, 12288, "9+942 do not fit, 7+942 do"},
        {1000, 57, 2048, 16384, 8192, FFDC_NO_SPACE, 0, "7+943 do not fit; 8192 is not tried"},
        {100, 50, 4096, 1024, 1024, 0, 1024, "the check command's dump probe"},
    };
    for (const Case &c : cases) {
        int size = 0;
        EXPECT_EQ(c.rc, fc_size_choice(c.blocks, c.avail, c.bsize, c.requested, c.min, &size))
            << c.why;
        // The size column counts only on success; the FFDC_NO_SPACE rows hold a 0 that is not
        // compared.
        if (c.rc == 0) {
            EXPECT_EQ(c.size, size) << c.why;
        }
    }
}

TEST_F(FilesTest, ReservedFileOnASmallFileSystem)
{
    const std::string mnt = dir_ + "/fs";
    // 4 << 20 is 4 MiB, or 1024 blocks of 4096 bytes: the reserve is 51 blocks, so the 5 that
    // 16384 bytes need fit and the full request is granted.
    fctest::Tmpfs fs(mnt, 4 << 20);
    const std::string path = mnt + "/stack";
    int size = -1;
    ASSERT_EQ(0, fc_allocate_file(0, nullptr, path.c_str(), 16384, 8192, &size));
    EXPECT_EQ(16384, size);
    std::string f = fctest::read_file(path);
    ASSERT_EQ(16384u, f.size());
    // Two 12-byte columns, 11 more characters and a line feed make 36 bytes, the figure FCTFO
    // carries; FCTFS carries the file's size. The rest must be zeros.
    EXPECT_EQ("FCTFO=36    FCTFW=0     FCTFS=16384\n", f.substr(0, 36));
    EXPECT_EQ(std::string(16384 - 36, '\0'), f.substr(36));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // An existing file: success, nothing touched, no size reported.
    fctest::write_file(path, "mine");
    // The first call stored 16384 here; only a reset shows that the second call stores nothing.
    size = -1;
    EXPECT_EQ(0, fc_allocate_file(0, nullptr, path.c_str(), 16384, 8192, &size));
    EXPECT_EQ(-1, size);
    EXPECT_EQ("mine", fctest::read_file(path));

    int chosen = 0;
    EXPECT_EQ(FFDC_DIR_MISSING,
              fc_determine_max_fsize(0, nullptr, (mnt + "/no/x").c_str(), 16384, 8192, &chosen));
    EXPECT_EQ(FFDC_INV_PARAM3, fc_determine_max_fsize(0, nullptr, nullptr, 1, 1, &chosen));
    // The digit in the code is not the argument's position: the size pointer comes sixth and gives
    // FFDC_INV_PARAM4, while the path, third, gives FFDC_INV_PARAM3.
    EXPECT_EQ(FFDC_INV_PARAM4, fc_determine_max_fsize(0, nullptr, path.c_str(), 1, 1, nullptr));
}

TEST_F(FilesTest, FullFileSystemGetsNoFileAtAll)
{
    const std::string mnt = dir_ + "/full";
    fctest::Tmpfs fs(mnt, 256 << 10);
    fs.fill();
    const std::string path = mnt + "/stack";
    int size = -1;
    EXPECT_EQ(FFDC_NO_SPACE, fc_allocate_file(0, nullptr, path.c_str(), 16384, 8192, &size));
    // The check uses lstat, so even an empty file or a dangling link would count as something left
    // behind.
    EXPECT_FALSE(fctest::exists(path));
    EXPECT_EQ(-1, size);

    // The debug file goes the same way: no file, so tracing stays off.
    const std::string debug = mnt + "/debug";
    setenv("FFDCDEBUG", debug.c_str(), 1);
    char name[FC_PATH_BUF];
    EXPECT_EQ(0, fc_debug_start(name));
    EXPECT_FALSE(fctest::exists(debug));
}

TEST_F(FilesTest, DumpCopies)
{
    const std::string input = dir_ + "/details";
    // 5003 bytes with a tail of their own, so a copy that stops early does not compare equal.
    const std::string content = std::string(5000, 'd') + "end";
    fctest::write_file(input, content);
    setenv("FFDCPNAME", "dumper", 1);

    char out[FC_PATH_BUF] = "";
    char second[FC_PATH_BUF] = "";
    int rc2 = 0;
    // Two copies within one second share a name: the second is refused. Repeat until
    // both calls fell into the same second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // When the clock moves on between the two calls, the second copy can get a name of its own
        // and succeed. Equal times before and after show that both calls ran in one second.
        time_t before = time(nullptr);
        ASSERT_EQ(0, fc_make_dump_file_copy(0, nullptr, input.c_str(), out));
        rc2 = fc_make_dump_file_copy(0, nullptr, input.c_str(), second);
        if (time(nullptr) == before)
            break;
    }
    const std::string prefix = std::string(FC_DUMP_DIR) + "/dumper." + std::to_string(getpid()) + ".";
    EXPECT_EQ(0, std::string(out).compare(0, prefix.size(), prefix)) << out;
    // 8 characters of date, a dot and 6 of time make the 15 after the prefix.
    EXPECT_EQ(prefix.size() + 15, strlen(out)) << "YYYYMMDD.hhmmss";
    EXPECT_EQ(content, fctest::read_file(out));
    EXPECT_EQ(content, fctest::read_file(input)) << "the input stays";
    struct stat st;
    ASSERT_EQ(0, stat(out, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(FFDC_FILE_EXIST, rc2);
    EXPECT_EQ(input, second) << "the caller records the input instead";

    // output_is_input separates two kinds of failure. With FFDCPNAME unset, empty or holding a
    // path, the input still exists and its name is handed back; when the input itself does not
    // exist, the buffer must stay as it was. A null pname stands for an unset variable.
    struct Case {
        const char *pname;
        std::string input;
        int rc;
        bool output_is_input;
    } cases[] = {
        {nullptr, input, FFDC_INV_ENV, true},
        {"", input, FFDC_INV_ENV, true},
        {"../../../tmp/evil", input, FFDC_INV_ENV, true}, // would leave the dump directory
        {"dumper", dir_ + "/missing", FFDC_FILE_MISSING, false},
    };
    for (const Case &c : cases) {
        if (c.pname)
            setenv("FFDCPNAME", c.pname, 1);
        else
            unsetenv("FFDCPNAME");
        char o[FC_PATH_BUF] = "untouched";
        EXPECT_EQ(c.rc, fc_make_dump_file_copy(0, nullptr, c.input.c_str(), o)) << c.input;
        EXPECT_EQ(c.output_is_input ? c.input : std::string("untouched"), o);
    }
    char o[FC_PATH_BUF];
    EXPECT_EQ(FFDC_INV_PARAM3, fc_make_dump_file_copy(0, nullptr, "", o));
    EXPECT_EQ(FFDC_INV_PARAM4, fc_make_dump_file_copy(0, nullptr, input.c_str(), nullptr));
}

TEST_F(FilesTest, DumpCopyOnAFullFileSystemIsRemoved)
{
    // Mounting over the dump directory hides what other tests left there, so the count at the end
    // sees this test's entries alone.
    fctest::Tmpfs fs(FC_DUMP_DIR, 64 << 10);
    fs.fill();
    const std::string input = dir_ + "/big";
    fctest::write_file(input, std::string(200000, 'b'));
    setenv("FFDCPNAME", "dumper", 1);
    char out[FC_PATH_BUF];
    EXPECT_EQ(FFDC_NO_SPACE, fc_make_dump_file_copy(0, nullptr, input.c_str(), out));
    EXPECT_EQ(input, out);
    // Nothing but the filler is left in the dump directory.
    EXPECT_EQ(0, system(("test $(ls -A " + std::string(FC_DUMP_DIR) + " | wc -l) = 1").c_str()));
}

TEST(WidthCut, FollowsColumns)
{
    struct Case {
        const char *columns;
        int start;
        // The room is the width less the start, and kept is the smaller of that and the 100
        // characters: 80 - 30 = 50, 40 - 30 = 10, but 200 - 0 leaves all 100.
        size_t kept;
    } cases[] = {
        {nullptr, 30, 50}, // 80 columns by default
        {"0", 30, 50},     // not a width: 80
        {"abc", 30, 50},
        {"40", 30, 10},
        {"40", 41, 100},   // start beyond the width: nothing cut
        {"200", 0, 100},   // shorter than the room
    };
    for (const Case &c : cases) {
        if (c.columns)
            setenv("COLUMNS", c.columns, 1);
        else
            unsetenv("COLUMNS");
        // Filled anew for each case, because the cut is made in the buffer itself.
        char text[101];
        memset(text, 'x', 100);
        text[100] = '\0';
        EXPECT_EQ(0, fc_truncate_description(text, c.start));
        EXPECT_EQ(c.kept, strlen(text)) << (c.columns ? c.columns : "unset") << " " << c.start;
    }
    // The fixture does not clear COLUMNS, so it must not be left set for later tests.
    unsetenv("COLUMNS");
}

} // namespace
