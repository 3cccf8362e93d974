// The error log, the default log and the catalog: records as they reach the system log
// (the harness's /dev/log), lines of the default log, its rotation at 256 KiB (and the
// mending of a rotation whose second rename failed), and catalog texts, against a
// catalog compiled here with gencat and against the installed one.
#include <errno.h>
#include <fcntl.h>
#include <nl_types.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <ffdc.h>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_test_util.h"
#include "resmond_trace.h"
#include "zt_log_listener.h"

// The last part of this path is the source name that RecordsCarryTheirDetails looks for in the
// Location of each record.
RSM_SOURCE("diz/mcdaemon/tests/resmond_log_test");

namespace {

const std::string kDir = "/var/zt/IW/log/mc";
const std::string kDefault = kDir + "/default";

// Taking the records also removes them from the listener, so each call gives what came since the
// last one; SetUp calls it just to discard.
std::string records(ZtLogListener &l)
{
    std::string all;
    for (const std::string &r : l.drain())
        all += r + "\n";
    return all;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A rename keeps the inode, so comparing inodes tells which file a name stands for after a
// rotation. 0 stands for a name that has no file.
ino_t inode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Goes by the descriptor and not by a name, so it still finds the log when the file has been
// renamed under it.
ino_t inode_of_stderr()
{
    struct stat st;
    return fstat(2, &st) == 0 ? st.st_ino : 0;
}

// Pads the file behind descriptor 2 up to the given size, counting what is already in it. The size
// must not be below the present one, as the difference becomes an unsigned length. The function
// returns void because ASSERT needs that; a failure leaves this helper, not the test that called
// it.
void grow_stderr_to(off_t size)
{
    struct stat st;
    ASSERT_EQ(fstat(2, &st), 0);
    std::string pad(static_cast<size_t>(size - st.st_size), 'x');
    ASSERT_EQ(write(2, pad.data(), pad.size()), static_cast<ssize_t>(pad.size()));
}

class Log : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fc_init_1(FC_LOG); }
    void SetUp() override
    {
        ASSERT_EQ(rsm_make_directory(kDir, 0755), 0);
        // log_open_default and a rotation put the log on descriptor 2, so the real standard error
        // is kept aside for TearDown.
        saved_stderr_ = dup(2);
        // The rotation tests check which of these three names exist afterwards, so none may be
        // left from an earlier test.
        for (const char *s : {"", ".last", ".new"})
            unlink((kDefault + s).c_str());
        // A process-wide flag that is 0 after a rotation whose second rename failed; a test that
        // stopped there must not hand that state to the next one.
        stderr_is_default = 1;
        records(listener_);
    }
    // Runs also when an ASSERT ended the test early, so neither the redirected descriptor nor a
    // replaced rename function outlives its test.
    void TearDown() override
    {
        dup2(saved_stderr_, 2);
        close(saved_stderr_);
        rsm_log_rename = rename;
    }
    ZtLogListener listener_;
    int saved_stderr_ = -1;
};

TEST_F(Log, RecordsCarryTheirDetails)
{
    const struct {
        void (*make)();
        const char *expected;
    } cases[] = {
        {[] { RSM_RECORD(RSM_INFO_0_ST); }, "RESMOND_INFO_0_ST The daemon is started."},
        {[] { RSM_RECORD(RSM_INFO_1_ST, 3u); },
         "RESMOND_INFO_1_ST The daemon is stopped. Number of command that stopped the daemon 3"},
        {[] { RSM_RECORD(RSM_ER_102, 65534u); },
         "RESMOND_2610_102_ER Cannot execute with the current user ID. The user ID under which the DIZ daemon was "
         "executed 65534"},
        // A call name longer than 15 characters is cut to 15.
        {[] { LOG_SYSCALL("pthread_sigmask_extra", 22); },
         "RESMOND_2610_103_ER Unexpected system call error. System call error number 22 System call name "
         "pthread_sigmask \n"},
        {[] { RSM_RECORD(RSM_ER_100, "d"); },
         "RESMOND_2610_100_ER Incorrect command argument detected. Incorrect command argument d"},
        {[] { RSM_RECORD(RSM_ER_110, 13u, "/var/zt/IW/lck/mc/resmond"); },
         "Cannot create lock file. Error number 13 Lock file name /var/zt/IW/lck/mc/resmond"},
    };
    for (const auto &k : cases) {
        k.make();
        const std::string got = records(listener_);
        // The record holds more than this text, such as the resource name and the location checked
        // next, so the text is searched for. The space and newline that end the system call row
        // prove the cut: "pthread_sigmask" is 15 characters, and a following "_extra" would break
        // the match.
        EXPECT_NE((got + "\n").find(k.expected), std::string::npos) << got;
        EXPECT_NE(got.find("DIZdaemon["), std::string::npos) << "resource name";
        EXPECT_NE(got.find("Location: KESTIV,resmond_log_test,1.1,"), std::string::npos) << got;
    }
}

TEST_F(Log, AssertionRecordsAndEnds)
{
    // LOG_ASSERT ends the process that calls it, so it runs in a child, whose record still arrives
    // at this process's listener. The two numbers come out as eight hexadecimal digits, 0x10 as
    // 00000010, and a null text as "no data".
    EXPECT_EQ(rsmtest::in_child([] { LOG_ASSERT(0x10, 0xABCDEF01, nullptr); }), 1);
    std::string got = records(listener_);
    EXPECT_NE(got.find("RESMOND_2610_101_ER Internal error. Error data 1 00000010 Error data 2 abcdef01 Error data 3 "
                       "no data"),
              std::string::npos)
        << got;
    // Of the 100 characters 79 may remain. The search has the label in front and a space and
    // newline behind, so an 80th q would make it fail.
    const std::string long_text(100, 'q');
    EXPECT_EQ(rsmtest::in_child([&] { LOG_ASSERT(1, 2, long_text.c_str()); }), 1);
    got = records(listener_);
    EXPECT_NE(got.find("Error data 3 " + std::string(79, 'q') + " \n"), std::string::npos) << "cut to 79: " << got;
}

TEST_F(Log, DefaultLogLines)
{
    log_open_default();
    struct stat st;
    ASSERT_EQ(stat(kDefault.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(inode_of_stderr(), st.st_ino) << "standard error is the default log";
    // The place comes first in a line: the source, the line number padded to five digits (42 gives
    // 00042) and the revision, then two spaces and the text.
    log_err(2, "diz/mcdaemon/x", 42, "1.7", 35, "open", 2, "No such file or directory");
    // log_load_error gets no error number as an argument; the "2 - No such file or directory"
    // expected below comes from errno.
    errno = ENOENT;
    log_load_error("dlopen", "libdemo.so");
    const std::string got = read_file(kDefault);
    const std::string first =
        "diz/mcdaemon/x/00042/1.7  2610-202 The system call open returned the error (2) No such file or directory \n";
    ASSERT_EQ(got.substr(0, first.size()), first);
    // The second line names a place inside the daemon's own source, whose line number may change.
    // So only its beginning and the text behind "/1.1  " are compared; 6 is the length of that
    // separator.
    const std::string second = got.substr(first.size());
    EXPECT_EQ(second.rfind("diz/mcdaemon/base/resmond_logline/", 0), 0u) << second;
    EXPECT_EQ(second.substr(second.find("/1.1  ") + 6),
              "2610-209 The dlopen system call is unsuccessful with error\n\t\t2 - No such file or directory\n"
              "\twhen loading libdemo.so\n\tAdditional error information:\n\n");
}

// The clock that the next test puts in rsm_log_clock. Time passes only when the test adds to
// log_now, so a minute costs no waiting.
time_t log_now = 5000;
time_t log_clock() { return log_now; }

// The default log's lines counted by what follows "  " (their place and revision cut).
std::vector<std::string> lines_of(const std::string &text)
{
    // Cuts each line at its first pair of spaces, so every line must have its place and revision
    // in front, and a message must not span lines.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(line.find("  ") + 2));
    return out;
}

// No flood of one message fills the log: a place (source, line, message) writes a repeat
// of one of its lines once a minute, and at most four different lines a minute; its next
// line after the minute carries the count, and the housekeeping writes a count that no
// later line came to carry.
TEST_F(Log, RepeatsWaitAMinuteAndComeWithTheirCount)
{
    log_open_default();
    // Counts of repeats live in the process and not in the file, so a new log file alone would not
    // give this test a fresh start.
    log_reset_repeats();
    time_t (*const real_clock)() = rsm_log_clock;
    rsm_log_clock = log_clock;
    auto bad = [](int mask) { log_err(2, "diz/mcdaemon/x", 7, "1.7", 37, mask); };
    auto other = [] { log_err(2, "diz/mcdaemon/x", 8, "1.7", 37, 2); };
    const std::string two = "2610-204 The client connection is closed due to incorrect message (2).";
    // The first of these is written and the other 999 are only counted.
    for (int i = 0; i < 1000; ++i)
        bad(2);
    other(); // the same text from another place is that place's own
    log_now += 59;
    bad(2);
    for (int mask : {1, 4, 8, 16, 32}) // three more different ones, then counted
        bad(mask);
    // Five lines: mask 2 from each of the two places, then masks 1, 4 and 8, which bring the first
    // place to its four different lines. Held back there are 999 repeats, the one at 59 s, and
    // masks 16 and 32, together 1002.
    std::vector<std::string> got = lines_of(read_file(kDefault));
    ASSERT_EQ(got.size(), 5u) << read_file(kDefault);
    EXPECT_EQ(got[0], two);
    EXPECT_EQ(got[1], two) << "another place";
    EXPECT_EQ(got[4], "2610-204 The client connection is closed due to incorrect message (8).");

    // After the minute: the next line with the count of the minute before.
    log_now += 1;
    // Exactly 60 s after the first line the minute is over, so this one is written; it also begins
    // the minute in which the next two are held back.
    bad(2);
    got = lines_of(read_file(kDefault));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5], two + " [after 1002 more lines like it in 60 s not written]");
    // A count no later line carries: the housekeeping's flush, once the minute is over.
    bad(2);
    bad(2);
    log_flush_repeats();
    EXPECT_EQ(lines_of(read_file(kDefault)).size(), 6u) << "the minute is not over";
    // The flush reports the time that really passed, 75 s and not 60. The second flush must add
    // nothing, since a count is written once: the file grows from six lines to seven.
    log_now += 75;
    log_flush_repeats();
    log_flush_repeats();
    got = lines_of(read_file(kDefault));
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[6], two + " [2 lines like this one in 75 s not written]");
    bad(2);
    EXPECT_EQ(lines_of(read_file(kDefault)).back(), two) << "a new minute, nothing held back";

    // The places a flood can spread over are few; 200 of them in turn still write each
    // once (the oldest places given up first), and a given-up place's count is written.
    log_reset_repeats();
    const size_t before = lines_of(read_file(kDefault)).size();
    // Each place writes its first line and holds back two. From the 65th place on, each new one
    // pushes out the oldest.
    for (int line = 1; line <= 200; ++line)
        for (int k = 0; k < 3; ++k)
            log_err(2, "diz/mcdaemon/y", line, "1.7", 37, 2);
    got = lines_of(read_file(kDefault));
    // 64 places are kept: the 136 given up wrote their counts.
    EXPECT_EQ(got.size() - before, 200u + 136u);
    // The first 64 places fill the indexes up to before + 63. The 65th then gives up the first
    // place, whose count is written ahead of the new line; 0 s, as the clock stands still in this
    // loop.
    EXPECT_EQ(got[before + 64], two + " [2 lines like this one in 0 s not written]");
    rsm_log_clock = real_clock;
    log_reset_repeats();
}

TEST_F(Log, RotationAtExactly256KiB)
{
    log_open_default();
    const ino_t first = inode_of(kDefault);
    // The padding is computed from what the log already holds, so the size is one byte under the
    // limit whatever log_open_default wrote.
    grow_stderr_to(RSM_LOG_ROTATE_SIZE - 1);
    log_test_default();
    EXPECT_EQ(inode_of_stderr(), first) << "one byte short: no rotation";
    EXPECT_NE(access((kDefault + ".last").c_str(), F_OK), 0);
    EXPECT_EQ(records(listener_), "");

    // With nothing written since, this adds the single byte that reaches the limit: a size equal
    // to it already rotates.
    grow_stderr_to(RSM_LOG_ROTATE_SIZE);
    log_test_default();
    EXPECT_EQ(inode_of(kDefault + ".last"), first) << "the full log is now default.last";
    EXPECT_EQ(inode_of_stderr(), inode_of(kDefault)) << "standard error is the new default";
    struct stat st;
    // The new log starts empty; the notice of the change goes to the system log, where it is
    // looked for below.
    ASSERT_EQ(fstat(2, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(stderr_is_default, 1);
    const std::string got = records(listener_);
    EXPECT_NE(got.find("RESMOND_INFO_2_ST The default log file has been changed. File name " + kDefault),
              std::string::npos)
        << got;
}

TEST_F(Log, FailedSecondRenameIsMendedAtTheNextRotation)
{
    log_open_default();
    const ino_t first = inode_of(kDefault);
    grow_stderr_to(RSM_LOG_ROTATE_SIZE);
    // Fails just the rename whose target is the default log and passes others on. So the full log
    // does become default.last, but the new file does not get its name. EIO is the error number 5
    // expected in the record.
    rsm_log_rename = [](const char *from, const char *to) {
        if (std::string(to) == kDefault) {
            errno = EIO;
            return -1;
        }
        return rename(from, to);
    };
    log_test_default();
    // The state between the two renames: the flag is 0, nothing is named default, and lines still
    // go to the old file under its new name, so none are lost.
    EXPECT_EQ(stderr_is_default, 0);
    EXPECT_EQ(inode_of_stderr(), first) << "still the old file";
    EXPECT_EQ(inode_of(kDefault + ".last"), first) << "which is named default.last";
    EXPECT_EQ(access(kDefault.c_str(), F_OK), -1);
    std::string got = records(listener_);
    EXPECT_NE(got.find("System call error number 5 System call name rename"), std::string::npos) << got;

    rsm_log_rename = rename;
    // With renames working, the next check completes the switch. The old log must keep the name
    // default.last, and no default.new may remain.
    log_test_default();
    EXPECT_EQ(stderr_is_default, 1);
    EXPECT_EQ(inode_of(kDefault + ".last"), first) << "default.last keeps the old log";
    EXPECT_EQ(inode_of_stderr(), inode_of(kDefault)) << "switched to the new default";
    EXPECT_NE(access((kDefault + ".new").c_str(), F_OK), 0);
    got = records(listener_);
    EXPECT_NE(got.find("RESMOND_INFO_2_ST"), std::string::npos) << got;
}

// Bad options are recorded one by one and the rest still taken.
TEST_F(Log, OptionsAreRecordedAndIgnoredWhenBad)
{
    // Three are bad: -x is no option, nosuch=2 names nothing that can be traced, and the last -d
    // has no value. Good options stand between them, to show that parsing goes on after a bad one.
    const char *argv[] = {"resmond", "-d", "all=3", "-x", "-d", "nosuch=2", "-r", "-T", "peers2", "-s", "12", "-d"};
    // Cleared so that the level 3 found below can only come from "all=3".
    memset(init_trace_levels, 0, sizeof init_trace_levels);
    const int saved = dup(2);
    char path[] = "/tmp/rsmopt.XXXXXX";
    const int err = mkstemp(path);
    // The complaints go to standard error and are compared whole, so descriptor 2 is a file of its
    // own during the call and is put back before the checks.
    dup2(err, 2);
    parse_options(12, const_cast<char **>(argv));
    dup2(saved, 2);
    close(saved);
    close(err);
    EXPECT_EQ(read_file(path), "resmond: incorrect command argument \"x\", ignored\n"
                               "resmond: incorrect command argument \"nosuch=2\", ignored\n"
                               "resmond: incorrect command argument \"d\", ignored\n");
    unlink(path);
    EXPECT_EQ(init_trace_levels[TRC_CCI], 3);
    EXPECT_STREQ(peer_group_name, "peers2");
    EXPECT_EQ(shm_alloc_size, 12u);
    EXPECT_TRUE(resmond_flags & RSM_REMOTE_CLIENTS);
    const std::string got = records(listener_);
    const char *details[] = {"Incorrect command argument x ", "Incorrect command argument nosuch=2 ",
                             "Incorrect command argument d "};
    // Each search begins where the last detail was found, which checks the order too; once one is
    // missing, the later ones fail as well.
    size_t at = 0;
    for (const char *d : details) {
        at = got.find(d, at);
        EXPECT_NE(at, std::string::npos) << d << " in order: " << got;
    }
    // An operand is no argument of the daemon's either.
    const char *operand[] = {"resmond", "-r", "extra"};
    parse_options(3, const_cast<char **>(operand));
    const std::string more = records(listener_);
    EXPECT_NE(more.find("Incorrect command argument extra "), std::string::npos) << more;
    // The -r in both calls sets a process-wide flag that later tests must not see.
    resmond_flags = 0;
}

TEST(Catalog, BadNumbersAndTheCatalogsOwnTexts)
{
    char buf[256];
    // Numbers on both sides of the set give the same fixed text, and the extra arguments are not
    // formatted into it.
    for (int bad : {0, 182, -1, 1000}) {
        cat_get_infomsg(buf, sizeof buf, bad, 1, 2);
        EXPECT_STREQ(buf, "Bad message id for message set resmond_set") << bad;
    }
    cat_get_infomsg(buf, sizeof buf, 24, 17);
    EXPECT_STREQ(buf, "Highest file descriptor in use is 17") << "the built-in text";

    // A catalog of other texts, compiled with gencat and found through NLSPATH.
    char dir[] = "/tmp/rsmcat.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/test.msg", cat = std::string(dir) + "/zt_diz.cat";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk before gencat reads it. It defines number 24 alone, which leaves the other numbers to
    // the built-in texts.
    std::ofstream(src) << "$set 3\n24 Highest descriptor: %d (test catalog)\n";
    ASSERT_EQ(system(("gencat " + cat + " " + src).c_str()), 0);
    // In NLSPATH, %N stands for the name given to catopen, so the compiled file must have the name
    // the daemon opens.
    setenv("NLSPATH", (std::string(dir) + "/%N").c_str(), 1);
    // NLSPATH is looked at when a catalog is opened, so one that is already open must be closed
    // first.
    cat_close_cat();
    cat_open_cat();
    ASSERT_NE(daemon_catd, reinterpret_cast<nl_catd>(-1));
    cat_get_infomsg(buf, sizeof buf, 24, 17);
    EXPECT_STREQ(buf, "Highest descriptor: 17 (test catalog)");
    cat_get_infomsg(buf, sizeof buf, 26);
    EXPECT_STREQ(buf, "Internal Daemon Counters") << "a number the catalog lacks: the default";
    // A catalog being open does not make a number outside the set valid.
    cat_get_infomsg(buf, sizeof buf, 182);
    EXPECT_STREQ(buf, "Bad message id for message set resmond_set");
    // Closed before its file is deleted, so that later lookups do not go on using the test's
    // texts.
    cat_close_cat();
    unsetenv("NLSPATH");
    unlink(src.c_str());
    unlink(cat.c_str());
    rmdir(dir);
}

// The installed catalog and the built-in texts come from one source: they agree.
TEST(Catalog, InstalledCatalogAgreesWithTheDefaults)
{
    // A name with a slash is taken by catopen as a path, so NLSPATH and the locale have no say in
    // which catalog is compared.
    nl_catd d = catopen("/usr/share/locale/C/LC_MESSAGES/zt_diz.cat", 0);
    ASSERT_NE(d, reinterpret_cast<nl_catd>(-1));
    // Starts at 1, as 0 is no message number. catgets returns "(missing)" for a number the catalog
    // lacks, so a gap shows up as a difference.
    for (int n = 1; n < RSM_MESSAGE_COUNT; ++n)
        EXPECT_STREQ(catgets(d, 3, n, "(missing)"), cu_mesgtbl_resmond_set[n]) << n;
    // The texts of the error records are in set 2, apart from the messages in set 3. Each row has
    // a description and number_detail details, and entries beyond that count are not looked at.
    for (const fc_err_tbl_t &row : fc_errtbl_resmond) {
        EXPECT_STREQ(catgets(d, 2, row.desc_msg_number, "(missing)"), row.desc_default_msg) << row.error_label;
        for (int i = 0; i < row.number_detail; ++i)
            EXPECT_STREQ(catgets(d, 2, row.error_detail[i].msg_number, "(missing)"), row.error_detail[i].default_msg)
                << row.error_label << " detail " << i;
    }
    catclose(d);
}

} // namespace
