// The header queries: on a file this library wrote, on files that are not trace files,
// and on handles that are closed or were never opened.
#include "tr_test_util.h"

#include <sys/stat.h>

#include <cstdio>

using namespace trtest;

namespace {

// Fresh shuts the library down and clears its environment variables around each test, so a file
// comes only from what the test itself does.
class Query : public Fresh {
  protected:
    std::string make(const std::string &name, size_t size, char fill)
    {
        std::string path = dir_ / name;
        FILE *f = std::fopen(path.c_str(), "w");
        std::string bytes(size, fill);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // Destroyed after TearDown has called tr_term(), so the library is shut down before the
    // directory is removed.
    TempDir dir_;
};

TEST_F(Query, FileOfThisLibrary)
{
    const std::string path = dir_ / "q.trc";
    // Setting the name and registering is enough to have a file with a filled header; the test
    // writes no record of its own.
    ASSERT_EQ(tr_set_filename_1(path.c_str()), 0);
    ASSERT_EQ(register_on(), 0);
    tr_query_handle_t h = nullptr;
    ASSERT_EQ(tr_open_query_1(path.c_str(), &h), 0);
    int pid = 0, platform = 0;
    char *prog = nullptr;
    EXPECT_EQ(tr_query_pid_1(h, &pid), 0);
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(tr_query_platform_1(h, &platform), 0);
    EXPECT_EQ(platform, 2);
    ASSERT_EQ(tr_query_prog_1(h, &prog), 0);
    std::vector<unsigned char> cmd = read_bytes("/proc/self/cmdline");
    // The arguments in cmdline are separated by NULs: substr keeps at most 31 bytes and c_str()
    // ends the text at the first NUL, so "/a/b", NUL, "-x" gives "/a/b".
    EXPECT_EQ(std::string(prog), std::string(cmd.begin(), cmd.end()).substr(0, 31).c_str());
    free(prog);
    EXPECT_EQ(tr_close_query_1(h), 0);
}

TEST_F(Query, AnyFileOfOnePageIsAccepted)
{
    // The two files differ by one byte in size and not in content, so the refusal of the second
    // can only come from its length.
    const std::string page = make("page", 4096, 'A'), shorter = make("short", 4095, 'A');
    tr_query_handle_t h = nullptr;
    ASSERT_EQ(tr_open_query_1(page.c_str(), &h), 0);
    char *prog = nullptr;
    ASSERT_EQ(tr_query_prog_1(h, &prog), 0);
    EXPECT_EQ(std::string(prog), std::string(31, 'A')); // 32 bytes without a NUL: 31 kept
    free(prog);
    int pid = 0;
    EXPECT_EQ(tr_query_pid_1(h, &pid), 0);
    // Four 'A' bytes (0x41) at the pid's offset 48 read back as they are; the value is not checked
    // for sense.
    EXPECT_EQ(pid, 0x41414141);
    EXPECT_EQ(tr_close_query_1(h), 0);

    tr_query_handle_t untouched = nullptr;
    EXPECT_EQ(tr_open_query_1(shorter.c_str(), &untouched), 36);
    EXPECT_NE(current_message().find("2625-036 The specified file \"" + shorter + "\""),
              std::string::npos);
    EXPECT_EQ(untouched, nullptr);
}

TEST_F(Query, FailuresToOpen)
{
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // The flag is needed because a std::string cannot hold a null path; null and empty both give
    // 17.
    const struct {
        std::string path;
        bool null;
        int rc;
    } cases[] = {
        {"", true, 17}, {"", false, 17}, {dir_ / "missing", false, 18},
        {dir_.path, false, 20}, {dir_ / "fifo", false, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        tr_query_handle_t h = nullptr;
        EXPECT_EQ(tr_open_query_1(c.null ? nullptr : c.path.c_str(), &h), c.rc);
        EXPECT_EQ(current_error_id(), c.rc);
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(Query, ClosedOrUnknownHandles)
{
    const std::string page = make("page", 4096, 0);
    tr_query_handle_t h = nullptr;
    ASSERT_EQ(tr_open_query_1(page.c_str(), &h), 0);
    ASSERT_EQ(tr_close_query_1(h), 0);
    // The closed handle's memory is gone; it must be recognised without being read.
    int pid = 0, platform = 0;
    char *prog = nullptr;
    EXPECT_EQ(tr_query_pid_1(h, &pid), 37);
    EXPECT_EQ(tr_query_platform_1(h, &platform), 37);
    EXPECT_EQ(tr_query_prog_1(h, &prog), 37);
    EXPECT_EQ(tr_close_query_1(h), 37);
    EXPECT_NE(current_message().find("2625-037 The specified query handle is not valid."),
              std::string::npos);
    EXPECT_EQ(tr_query_pid_1(nullptr, &pid), 37);
    // Readable memory that begins with "_TR_" is still refused, so those leading characters alone
    // do not make a handle valid.
    char fake[64] = "_TR_";
    EXPECT_EQ(tr_query_pid_1(reinterpret_cast<tr_query_handle_t>(fake), &pid), 37);
}

} // namespace
