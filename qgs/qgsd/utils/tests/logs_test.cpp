// The trace log files and the mark file on real files of a harnessed node: the long-log
// bit, rotation with the listing at the top of the fresh file, a full disk (a 1 MiB
// tmpfs) and the records it makes, a fresh file that cannot be made, what may stand at a
// log's or the mark's path, and the mark's line read back. The log files take over
// descriptor 1, so each case runs in a child process (on the settable clock, so the 3 s
// an assertion or a failed start waits pass at once); the parent reads what it left.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <grsv_files.h>
#include <grsv_jobs.h>
#include <grsv_logfiles.h>
#include <grsv_mark_file.h>
#include <grsv_ns.h>

#include "grsv_test_util.h"
#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::lines_of;
using tpsvtest::read_file;
using tpsvtest::TempDir;
using tpsvtest::write_file;

namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

size_t count(const std::vector<std::string> &records, const std::string &part)
{
    size_t n = 0;
    for (const std::string &r : records)
        n += has(r, part) ? 1 : 0;
    return n;
}

// The daemon's state in a child: the node 1.7, its mark file in dir, the trace at level.
void as_daemon(const std::string &dir, uint32_t level = 0x61F)
{
    grsvtest::fixed_time(level);
    ChangeLogFileLength(kMinLogLines, 1);
    gMyNodeId = NodeId(1, 7);
    setenv("QGSD_MARKFILE", (dir + "/mark").c_str(), 1);
}

void line(const char *text, TraceLevel level = TRACE_FYI)
{
    _traceStream << level << text << endl;
}

class Logs : public ::testing::Test {
protected:
    void SetUp() override
    {
        records_.drain();
        // The top of a new log shows the name server's status, as the daemon's does.
        NS::RegisterReports();
    }
    std::string log() const { return read_file(dir_.path + "/log"); }
    TempDir dir_;
    ZtLogListener records_;
};

TEST_F(Logs, LinesLengthsAndTheLongLog)
{
    const struct {
        int lines, factor, base, work;
    } lengths[] = {{100, 1, 5000, 5000}, {20000, 1, 20000, 20000}, {20000, 3, 20000, 60000},
                   {20000, 0, 20000, 20000}, {1000, 3, 5000, 15000}, {2000000000, 5, 2000000000, 2147483647}};
    for (const auto &c : lengths) {
        ChangeLogFileLength(c.lines, c.factor);
        EXPECT_EQ(c.base, GetLogFileLength()) << c.lines << "x" << c.factor;
        EXPECT_EQ(c.work, GetWorkLogFileLength()) << c.lines << "x" << c.factor;
    }

    ASSERT_EQ(0, in_child([&] {
        as_daemon(dir_.path);
        createBothLogFile("20000", (dir_.path + "/log").c_str());
        line("a long-log line", TRACE_ERROR | TRACE_LONGLOG);
        line("a trace-log line", TRACE_ERROR);
        return GetLogFileLength() == 20000 ? 0 : 1;
    }));
    const std::string longLog = read_file(dir_.path + "/log.long");
    EXPECT_TRUE(has(log(), "a long-log line"));
    EXPECT_TRUE(has(log(), "a trace-log line"));
    EXPECT_TRUE(has(longLog, "a long-log line")) << longLog;
    EXPECT_FALSE(has(longLog, "a trace-log line")) << longLog;
}

// A daemon the controller started again finds its last run's log: it becomes the backup
// (an empty one does not push the older backup out). Every log file, and the controller's
// output file the daemon inherits, is for the owner's group alone.
TEST_F(Logs, TheLastRunsLogBecomesTheBackupAndNoLogIsForOthers)
{
    const std::string path = dir_.path + "/log";
    struct Case {
        const char *last; // the log left by the last run
        const char *backup;
    } cases[] = {
        {"exiting to comply\n", "exiting to comply"},
        {"", "an older backup"},
    };
    for (const Case &c : cases) {
        write_file(path + ".bak", "an older backup\n");
        write_file(path, c.last);
        ASSERT_EQ(0, chmod(path.c_str(), 0644));
        write_file(dir_.path + "/out", "");
        ASSERT_EQ(0, chmod((dir_.path + "/out").c_str(), 0755)); // as the controller makes it
        ASSERT_EQ(0, in_child([&] {
            const int out = open((dir_.path + "/out").c_str(), O_WRONLY);
            dup2(out, STDERR_FILENO);
            grsv_keep_from_others(STDERR_FILENO);
            as_daemon(dir_.path);
            createBothLogFile(nullptr, path.c_str());
            line("this run", TRACE_ERROR | TRACE_LONGLOG);
            return 0;
        }));
        EXPECT_TRUE(has(read_file(path + ".bak"), c.backup)) << c.backup;
        EXPECT_TRUE(has(log(), "this run"));
        EXPECT_FALSE(has(log(), "exiting to comply"));
        for (const char *name : {"/log", "/log.long", "/log.bak", "/out"}) {
            struct stat st;
            ASSERT_EQ(0, stat((dir_.path + name).c_str(), &st)) << name;
            EXPECT_EQ(0640u, st.st_mode & 0777) << name << " (an older run's 0644 included)";
        }
    }
}

// Written a line at a time or gathered as the dispatcher's passes gather them: each line
// lands in the file it was counted in.
TEST_F(Logs, AFullLogBecomesTheBackupAndTheListingStartsTheNewOne)
{
    for (const bool gathered : {false, true}) {
        write_file(dir_.path + "/log.bak", "an older backup\n");
        unlink((dir_.path + "/log").c_str());
        ASSERT_EQ(0, in_child([&] {
            as_daemon(dir_.path);
            createBothLogFile(nullptr, (dir_.path + "/log").c_str());
            grsv_log_gather(gathered);
            for (int i = 1; i <= 5000; ++i)
                line(("line " + std::to_string(i)).c_str());
            line("after the rotation");
            DelayedJob::dispatchAll(); // the listing's job, due at once
            line("after the listing");
            grsv_log_gather(false);
            return 0;
        }));
        const std::vector<std::string> bak = lines_of(read_file(dir_.path + "/log.bak"));
        ASSERT_EQ(5000u, bak.size()) << gathered;
        EXPECT_TRUE(has(bak.front(), "line 1"));
        EXPECT_TRUE(has(bak.back(), "line 5000"));
        const std::vector<std::string> fresh = lines_of(log());
        ASSERT_GE(fresh.size(), 4u);
        EXPECT_TRUE(has(fresh[0], "after the rotation")) << log();
        EXPECT_TRUE(has(fresh[1], "GRSV NameServer Status")) << log();
        EXPECT_TRUE(has(log(), "Largest traceStream buffer size so far ["));
        EXPECT_TRUE(has(fresh.back(), "after the listing"));
    }
}

// A pass's lines wait for its end (one write for all of them), but a line that tells of
// trouble goes out at once with every line before it, and an exit in the middle of a
// pass loses none.
TEST_F(Logs, APassesLinesGoOutAtItsEndAndTroubleAtOnce)
{
    const int rc = in_child([&] {
        as_daemon(dir_.path);
        createBothLogFile(nullptr, (dir_.path + "/log").c_str());
        grsv_log_gather(true);
        line("first");
        line("second, long too", TRACE_FYI | TRACE_LONGLOG);
        if (has(log(), "first") || has(read_file(dir_.path + "/log.long"), "second"))
            return 2;
        line("a warning", TRACE_WARNING);
        if (!has(log(), "a warning"))
            return 3;
        line("third");
        grsv_log_flush();
        if (!has(log(), "third"))
            return 4;
        line("before the exit");
        exit(0);
    });
    ASSERT_EQ(0, rc);
    // In this order, whatever else the record and the exit wrote between them.
    const std::string text = log();
    size_t at = 0;
    for (const char *expected : {"first", "second, long too", "a warning", "third", "before the exit"}) {
        at = text.find(std::string(": ") + expected + "\n", at);
        ASSERT_NE(std::string::npos, at) << expected << " in\n" << text;
    }
    EXPECT_TRUE(has(read_file(dir_.path + "/log.long"), "second, long too"));
}

// The listing at the top counts for nothing, so a listing as long as a file does not
// make every later line start a file of its own.
TEST_F(Logs, TheListingAtTheTopDoesNotCountTowardsTheFilesLength)
{
    ASSERT_EQ(0, in_child([&] {
        as_daemon(dir_.path);
        createBothLogFile(nullptr, (dir_.path + "/log").c_str());
        for (int i = 1; i <= 5000; ++i)
            line(("first " + std::to_string(i)).c_str());
        line("after the rotation");
        DelayedJob::dispatchAll();
        for (int i = 2; i <= 5000; ++i)
            line(("second " + std::to_string(i)).c_str());
        line("the next file");
        return 0;
    }));
    const std::vector<std::string> bak = lines_of(read_file(dir_.path + "/log.bak"));
    ASSERT_GE(bak.size(), 5000u);
    EXPECT_TRUE(has(bak.front(), "after the rotation"));
    EXPECT_TRUE(has(bak[1], "GRSV NameServer Status"));
    EXPECT_TRUE(has(bak.back(), "second 5000"));
    EXPECT_TRUE(has(lines_of(log()).front(), "the next file")) << log();
}

TEST_F(Logs, OnAFullDiskLostLinesAreReportedAndCountedOnceRoomReturns)
{
    const std::string full = dir_.path + "/full";
    ASSERT_EQ(0, mkdir(full.c_str(), 0755));
    ASSERT_EQ(0, mount("grsvtest", full.c_str(), "tmpfs", 0, "size=1m,mode=0755")) << strerror(errno);
    const int rc = in_child([&] {
        as_daemon(dir_.path);
        createBothLogFile(nullptr, (full + "/log").c_str());
        // The rest of the file system goes to a filler (the log has no block yet).
        const int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        static char block[4096];
        while (write(fd, block, sizeof block) > 0) {
        }
        close(fd);
        for (int i = 0; i < 500; ++i)
            line("lost");
        grsv_log_gather(true); // and gathered in a pass that ends while the disk is full
        for (int i = 0; i < 500; ++i)
            line("lost");
        grsv_log_gather(false);
        unlink((full + "/filler").c_str());
        line("room again");
        return 0;
    });
    const std::string text = read_file(full + "/log");
    const std::vector<std::string> records = records_.drain();
    umount(full.c_str());
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(has(text, "room again"));
    EXPECT_FALSE(has(text, "lost"));
    // The first lost line and the thousandth.
    EXPECT_EQ(2u, count(records, "ERROR writing to log file")) << records.size();
    EXPECT_EQ(1u, count(records, "Lost 1000 lines to log file"));
    EXPECT_EQ(3u, count(records, "GS_MESSAGE_ST"));
}

TEST_F(Logs, WhileTheFreshFileCannotBeMadeLinesGoOnIntoTheBackup)
{
    const std::string logs = dir_.path + "/logs";
    ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
    ASSERT_EQ(0, in_child([&] {
        as_daemon(dir_.path);
        createBothLogFile(nullptr, (logs + "/log").c_str());
        for (int i = 1; i < 5000; ++i)
            line("before");
        // Unfit for the daemon's files: the rotation moves the full file aside and cannot
        // make the fresh one.
        chmod(logs.c_str(), 0775);
        line("the 5000th");
        line("while waiting 1");
        line("while waiting 2");
        chmod(logs.c_str(), 0755);
        line("in the fresh file");
        return 0;
    }));
    const std::string bak = read_file(logs + "/log.bak");
    EXPECT_TRUE(has(bak, "the 5000th"));
    EXPECT_TRUE(has(bak, "while waiting 1"));
    EXPECT_TRUE(has(bak, "while waiting 2"));
    EXPECT_TRUE(has(bak, "in the fresh file")) << "the line whose end made the fresh file";
    const std::string fresh = read_file(logs + "/log");
    EXPECT_FALSE(has(fresh, "while waiting"));
    const std::vector<std::string> records = records_.drain();
    EXPECT_EQ(1u, count(records, "could not open new log file")) << records.size();
}

TEST_F(Logs, WhatStandsAtALogPathIsNeitherFollowedNorWritten)
{
    struct Case {
        const char *why;
        const char *setup; // shell commands in $D; the log is $D/logs/log
    } cases[] = {
        {"a link to another file", "mkdir $D/logs && echo theirs >$D/target && ln -s ../target $D/logs/log"},
        {"another user's file", "mkdir $D/logs && echo theirs >$D/logs/log && chown 65534 $D/logs/log"},
        {"a link as the long log", "mkdir $D/logs && echo theirs >$D/target && ln -s ../target $D/logs/log.long"},
        {"a directory others may write", "mkdir -m 0777 $D/logs && chmod 0777 $D/logs"},
        {"a directory through a link", "mkdir $D/real && ln -s real $D/logs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir d;
        ASSERT_EQ(0, system(("D=" + d.path + "; " + c.setup).c_str()));
        const int rc = in_child([&] {
            as_daemon(d.path);
            createBothLogFile(nullptr, (d.path + "/logs/log").c_str());
            return 0;
        });
        EXPECT_EQ(3, rc);
        if (access((d.path + "/target").c_str(), F_OK) == 0) {
            EXPECT_EQ("theirs\n", read_file(d.path + "/target"));
        }
        struct stat st;
        if (lstat((d.path + "/logs/log").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 65534) {
            EXPECT_EQ("theirs\n", read_file(d.path + "/logs/log"));
        }
        const std::vector<std::string> records = records_.drain();
        EXPECT_EQ(1u, count(records, "could not open log file")) << records.size();
        EXPECT_EQ(0, read_file(d.path + "/mark").rfind("3 0 ", 0)) << "the died mark";
        system(("rm -rf " + d.path + "/*").c_str());
    }
}

TEST_F(Logs, TheMarkIsOneWholeLine)
{
    ASSERT_EQ(0, in_child([&] {
        as_daemon(dir_.path);
        tpsv_test_clock::set(1000000000, 0);
        Make_MarkFile(kMarkChangeEvent, kMarkNameServer);
        if (read_file(dir_.path + "/mark") != "2 2 1000000000 7\n" || access((dir_.path + "/mark.tmp").c_str(), F_OK) == 0)
            return 1;
        gMyNodeId.nodeIncarnation.makeAbsent();
        Make_MarkFile_To_Die();
        return read_file(dir_.path + "/mark") == "3 2 1000000000 65535\n" ? 0 : 2;
    }));

    // Read back: the event, the state and the seconds since a died mark.
    const struct {
        const char *line;
        int result, event, state, seconds;
    } reads[] = {
        {"3 1 999999900 7\n", 1, 3, 1, 100}, {"2 1 999999900 7\n", 1, 2, 1, 0},
        {"1 2 999999900\n", 0, -1, -1, -1},  {"x y z w\n", 0, -1, -1, -1},
        {"", 0, -1, -1, -1},                  {nullptr, 0, -1, -1, -1}, // no file
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.line != nullptr ? r.line : "(missing)");
        unlink((dir_.path + "/mark").c_str());
        if (r.line != nullptr)
            write_file(dir_.path + "/mark", r.line);
        const std::string out = dir_.path + "/read";
        const int rc = in_child([&] {
            as_daemon(dir_.path);
            tpsv_test_clock::set(1000000000, 0);
            EMarkEvent e = kMarkNoEvent;
            EMarkState s = kMarkNotLNN_NS;
            int seconds = -1;
            const int result = Read_MarkFile(&e, &s, &seconds);
            write_file(out, std::to_string(result) + " " + std::to_string(result ? e : -1) + " " +
                                std::to_string(result ? s : -1) + " " + std::to_string(result ? seconds : -1));
            return 0;
        });
        ASSERT_EQ(0, rc);
        EXPECT_EQ(std::to_string(r.result) + " " + std::to_string(r.event) + " " + std::to_string(r.state) + " " +
                      std::to_string(r.seconds),
                  read_file(out));
    }
}

TEST_F(Logs, AMarkIsMadeOnlyWhereNothingElseStands)
{
    struct Case {
        const char *why;
        const char *setup; // in $D; the mark is $D/run/mark
    } cases[] = {
        {"a link to another file", "mkdir $D/run && echo theirs >$D/target && ln -s ../target $D/run/mark"},
        {"another user's file", "mkdir $D/run && echo theirs >$D/run/mark && chown 65534 $D/run/mark"},
        {"a link at the temporary name", "mkdir $D/run && echo theirs >$D/target && ln -s ../target $D/run/mark.tmp"},
        {"a directory others may write", "mkdir $D/run && chmod 0777 $D/run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir d;
        ASSERT_EQ(0, system(("D=" + d.path + "; " + c.setup).c_str()));
        const std::string out = d.path + "/out";
        ASSERT_EQ(0, in_child([&] {
            as_daemon(d.path);
            setenv("QGSD_MARKFILE", (d.path + "/run/mark").c_str(), 1);
            const std::string text = grsvtest::traced([] { Make_MarkFile(kMarkChangeEvent, kMarkNameServer); });
            write_file(out, text);
            return 0;
        }));
        EXPECT_TRUE(has(read_file(out), "Cannot make mark file [" + d.path + "/run/mark].")) << read_file(out);
        if (access((d.path + "/target").c_str(), F_OK) == 0) {
            EXPECT_EQ("theirs\n", read_file(d.path + "/target"));
        }
        struct stat st;
        if (lstat((d.path + "/run/mark").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ("theirs\n", read_file(d.path + "/run/mark"));
        }
        system(("rm -rf " + d.path + "/*").c_str());
    }
}

TEST_F(Logs, TheFixedPriorityAndTheRunDirectory)
{
    const struct {
        const char *setting; // null: unset
        int policy, priority;
        const char *line;
    } cases[] = {
        {"40", SCHED_RR, 40, "Successfully modified priority from [0] to [40]"},
        {"0", SCHED_OTHER, 0, "Successfully modified priority from [0] to [0]"},
        {nullptr, SCHED_OTHER, 0, "QGSD_FIXED_PRIORITY not set; setpri not called"},
        {"200", SCHED_OTHER, 0, "Cannot set priority to [200] error[Invalid argument]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        const std::string out = dir_.path + "/out";
        const int rc = in_child([&] {
            as_daemon(dir_.path);
            if (c.setting != nullptr)
                setenv("QGSD_FIXED_PRIORITY", c.setting, 1);
            setenv("QGSD_RUN_DIR", dir_.path.c_str(), 1);
            write_file(out, grsvtest::traced([] {
                           Establish_Resource_Limits();
                           Move_To_Rundir();
                       }));
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) == nullptr || dir_.path != cwd)
                return 1;
            return sched_getscheduler(0) == c.policy && get_sched_pri(0) == c.priority ? 0 : 2;
        });
        EXPECT_EQ(0, rc) << read_file(out);
        EXPECT_TRUE(has(read_file(out), c.line)) << read_file(out);
    }
}

} // namespace
