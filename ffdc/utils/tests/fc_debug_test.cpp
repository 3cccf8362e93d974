// The debug file, read back by a reader written here from the file's layout: the
// control line, entries, line cutting, the wrap with its markers, links and bad files
// left alone, and threads of one process appending at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <regex>
#include <thread>
#include <vector>

#include <fc_utils.h>

#include "fc_test_util.h"

namespace {

const std::string kEnd = "[END OF FINAL ENTRY]\n";
const std::string kRecycle = std::string("[FILE RECYCLES HERE]\n") + '\0';

// The control line: three keys at columns 0, 12 and 24, values left-aligned in five
// columns, a newline at 35.
struct Control {
    long next = -1, wraps = -1, size = -1;
};

Control parse_control(const std::string &f)
{
    Control c;
    static const std::regex line("FCTFO=([0-9]+) *FCTFW=([0-9]+) *FCTFS=([0-9]+) *\n");
    std::smatch m;
    std::string head = f.substr(0, 36);
    if (f.size() < 36 || !std::regex_match(head, m, line) || head.compare(12, 6, "FCTFW=") != 0 ||
        head.compare(24, 6, "FCTFS=") != 0)
        return c;
    c.next = std::stol(m[1]);
    c.wraps = std::stol(m[2]);
    c.size = std::stol(m[3]);
    return c;
}

// The entries between offset 36 and the next-entry offset, split at their marks.
std::vector<std::string> entries(const std::string &f, long next)
{
    std::vector<std::string> out;
    size_t pos = 36;
    while (pos < static_cast<size_t>(next)) {
        size_t mark = f.find('\001', pos + 1);
        size_t end = std::min<size_t>(mark == std::string::npos ? next : mark, next);
        out.push_back(f.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::string expected_head(const char *routine)
{
    return std::string("\tFFDC Routine: ") + routine + "\n\tCalled by PID " +
           std::to_string(getpid()) + " Thread " + std::to_string(gettid()) + "\n";
}

class DebugFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        umask(022);
        dir_ = fctest::make_temp_dir();
        file_ = dir_ + "/ffdc.debug";
    }
    std::string dir_, file_;
};

TEST_F(DebugFileTest, MissingFileIsCreatedWithItsControlLine)
{
    setenv("FFDCDEBUG", file_.c_str(), 1);
    char name[FC_PATH_BUF];
    EXPECT_EQ(FC_DEBUG_CREATE, fc_is_debug_file_set(name));
    EXPECT_EQ(file_, name);
    ASSERT_EQ(1, fc_debug_start(name));

    std::string f = fctest::read_file(file_);
    ASSERT_EQ(16384u, f.size());
    EXPECT_EQ("FCTFO=36    FCTFW=0     FCTFS=16384\n", f.substr(0, 36));
    EXPECT_EQ(std::string(16384 - 36, '\0'), f.substr(36));
    struct stat st;
    ASSERT_EQ(0, stat(file_.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777) << "no set-user-id bit, no write for others";

    // The first public routine traces into it.
    EXPECT_EQ(FC_DEBUG_EXISTS, fc_is_debug_file_set(name));
    setenv("FFDCADDR", "x", 1);
    char id[FC_EID_LEN + 1];
    time_t t;
    fc_generate_eid_2(1, file_.c_str(), nullptr, 0, -1, -1, &t, id);
    f = fctest::read_file(file_);
    Control c = parse_control(f);
    ASSERT_GT(c.next, 36);
    EXPECT_EQ(kEnd, f.substr(c.next, kEnd.size()));
    EXPECT_NE(std::string::npos, entries(f, c.next)[0].find("FFDC Routine: fc_generate_eid_2"));
}

TEST_F(DebugFileTest, EntryLayoutAndLineCutting)
{
    ASSERT_EQ(0, fc_create_debug_file(file_.c_str()));
    std::string msg;
    for (int i = 0; i < 300; ++i)
        msg += static_cast<char>('a' + i % 26);
    ASSERT_EQ(0, fc_debug(file_.c_str(), "long_routine", "%s", msg.c_str()));
    ASSERT_EQ(0, fc_debug(file_.c_str(), "short_routine", "one %d\ntwo\n", 1));

    std::string f = fctest::read_file(file_);
    Control c = parse_control(f);
    std::vector<std::string> e = entries(f, c.next);
    ASSERT_EQ(2u, e.size());

    // Mark, ctime's 24 characters and newline, routine, process and thread.
    static const std::regex when("\001[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    EXPECT_TRUE(std::regex_match(e[0].substr(0, 26), when)) << e[0].substr(0, 26);
    std::string body = e[0].substr(26);
    std::string head = expected_head("long_routine");
    ASSERT_EQ(head, body.substr(0, head.size()));
    // The first 255 characters in lines of 72, each with a tab and a newline.
    const std::string m = msg.substr(0, 255);
    std::string lines = "\t" + m.substr(0, 72) + "\n\t" + m.substr(72, 72) + "\n\t" +
                        m.substr(144, 72) + "\n\t" + m.substr(216) + "\n";
    EXPECT_EQ(lines, body.substr(head.size()));

    std::string second = e[1].substr(26);
    EXPECT_EQ(expected_head("short_routine") + "\tone 1\n\ttwo\n", second);
    EXPECT_EQ(36 + static_cast<long>(e[0].size() + e[1].size()), c.next);
    EXPECT_EQ(kEnd, f.substr(c.next, kEnd.size()));
    EXPECT_EQ(0, c.wraps);
}

TEST_F(DebugFileTest, WrapLeavesItsMarkerAndNoRemnant)
{
    ASSERT_EQ(0, fc_create_debug_file(file_.c_str()));
    const std::string msg(120, 'w');
    ASSERT_EQ(0, fc_debug(file_.c_str(), "wrapper", "%s", msg.c_str()));
    Control c = parse_control(fctest::read_file(file_));
    const long len = c.next - 36; // every entry of this test has this length

    long expect_next = c.next;
    while (len + expect_next + 23 < 16384) {
        ASSERT_EQ(0, fc_debug(file_.c_str(), "wrapper", "%s", msg.c_str()));
        expect_next += len;
    }
    std::string before = fctest::read_file(file_);
    ASSERT_EQ(expect_next, parse_control(before).next);
    ASSERT_EQ(0, parse_control(before).wraps);

    ASSERT_EQ(0, fc_debug(file_.c_str(), "wrapper", "%s", msg.c_str()));
    std::string f = fctest::read_file(file_);
    c = parse_control(f);
    EXPECT_EQ(1, c.wraps);
    EXPECT_EQ(36 + len, c.next);
    EXPECT_EQ(16384u, f.size()) << "the file never grows";
    EXPECT_EQ(kRecycle, f.substr(expect_next, kRecycle.size()));
    EXPECT_EQ(std::string(16384 - expect_next - 23, '\0'),
              f.substr(expect_next + kRecycle.size(), 16384 - expect_next - 23));
    EXPECT_EQ(kEnd, f.substr(c.next, kEnd.size()));
    // The older entry that the end marker cut into is gone up to the next entry's mark.
    const size_t after = c.next + kEnd.size();
    const size_t mark = f.find('\001', after);
    ASSERT_EQ(static_cast<size_t>(36 + 2 * len), mark);
    EXPECT_EQ(std::string(mark - after, '\0'), f.substr(after, mark - after));
}

TEST_F(DebugFileTest, UnusableFilesAreLeftAlone)
{
    // A directory: tracing stays off.
    setenv("FFDCDEBUG", dir_.c_str(), 1);
    char name[FC_PATH_BUF];
    EXPECT_EQ(FFDC_IS_DIR, fc_is_debug_file_set(name));
    EXPECT_EQ(0, fc_debug_start(name));
    unsetenv("FFDCDEBUG");
    EXPECT_EQ(FC_DEBUG_UNSET, fc_is_debug_file_set(name));

    // A control line that does not parse: never written.
    std::string bad(16384, '\0');
    bad.replace(0, 20, "this is no debug fil");
    fctest::write_file(file_, bad);
    EXPECT_EQ(FFDC_FILE_CORRUPT, fc_debug(file_.c_str(), "r", "x"));
    EXPECT_EQ(bad, fctest::read_file(file_));

    // A control line that points outside the file: never written either.
    std::string wrong(9000, '\0');
    wrong.replace(0, 36, "FCTFO=36    FCTFW=0     FCTFS=16384\n");
    fctest::write_file(file_, wrong);
    EXPECT_EQ(FFDC_FILE_CORRUPT, fc_debug(file_.c_str(), "r", "x"));
    EXPECT_EQ(wrong, fctest::read_file(file_));

    // A symbolic link in the last component is not followed.
    const std::string target = dir_ + "/target";
    ASSERT_EQ(0, fc_create_debug_file(target.c_str()));
    const std::string link = dir_ + "/link";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    const std::string untouched = fctest::read_file(target);
    EXPECT_EQ(FFDC_LINK_LOOP, fc_debug(link.c_str(), "r", "x"));
    EXPECT_EQ(untouched, fctest::read_file(target));

    // A name held by a dangling link is not created through it.
    const std::string dangling = dir_ + "/dangling";
    ASSERT_EQ(0, symlink((dir_ + "/elsewhere").c_str(), dangling.c_str()));
    setenv("FFDCDEBUG", dangling.c_str(), 1);
    char n2[FC_PATH_BUF];
    fc_debug_start(n2);
    fc_debug(n2, "r", "x");
    EXPECT_FALSE(fctest::exists(dir_ + "/elsewhere"));

    EXPECT_EQ(FFDC_INV_PARAM1, fc_debug(nullptr, "r", "x"));
    EXPECT_EQ(FFDC_INV_PARAM2, fc_debug(file_.c_str(), nullptr, "x"));
    EXPECT_EQ(FFDC_INV_PARAM3, fc_debug(file_.c_str(), "r", nullptr));
    EXPECT_EQ(FFDC_FILE_MISSING, fc_debug((dir_ + "/none").c_str(), "r", "x"));
}

TEST_F(DebugFileTest, ThreadsOfOneProcessAppendWhole)
{
    ASSERT_EQ(0, fc_create_debug_file(file_.c_str()));
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                fc_debug(file_.c_str(), "worker", "thread %d entry %d", t, i);
        });
    for (auto &th : threads)
        th.join();

    std::string f = fctest::read_file(file_);
    Control c = parse_control(f);
    ASSERT_EQ(0, c.wraps);
    std::vector<std::string> e = entries(f, c.next);
    ASSERT_EQ(static_cast<size_t>(kThreads * kEach), e.size());
    static const std::regex entry("\001[^\n]{24}\n\tFFDC Routine: worker\n\tCalled by PID [0-9]+ "
                                  "Thread [0-9]+\n\tthread [0-9] entry [0-9]+\n");
    for (const std::string &x : e)
        EXPECT_TRUE(std::regex_match(x, entry)) << x;
    EXPECT_EQ(kEnd, f.substr(c.next, kEnd.size()));
}

} // namespace
