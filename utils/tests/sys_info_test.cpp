// Process facts against ps and against real processes made for the purpose: a program
// file named with ") " in it, a thread, a zombie, command lines of known bytes and a
// process table that keeps changing while it is listed.
#include "cu_sys_info_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

// The "=" after the field name makes ps leave out its header, so only the value comes back. A pid
// that ps cannot find gives an empty string.
std::string ps(pid_t pid, const char *field)
{
    return trim(run("ps -o " + std::string(field) + "= -p " + std::to_string(pid)));
}

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "cu_sys_info.XXXXXX").string();
        // An empty path records that mkdtemp failed: the destructor then deletes nothing, and a
        // test must check path() before using it.
        path_ = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A child running `program` with `argv`; returns once the exec has happened (the
// close-on-exec pipe reads end of file) and kills the child on destruction.
class Child {
public:
    Child(const std::string &program, std::vector<std::string> argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(program.c_str(), args.data());
            // _exit skips the exit handlers and the stdio buffers copied from the parent. Ending
            // here closes the pipe too, so a failed exec does not leave the parent waiting in its
            // read.
            _exit(127);
        }
        // The parent must drop its own write end, or the read below would never reach end of file.
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) > 0) {
        }
        close(fds[0]);
        // The pipe closes early in the exec, before the kernel has placed the new
        // command line; wait until it shows.
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        for (int i = 0; i < 60000; ++i) {
            std::ifstream in(cmdline);
            if (in.get() != std::char_traits<char>::eof())
                break;
            usleep(1000);
        }
    }
    ~Child()
    {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        // waitpid then reaps the child, so that no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Seconds since the epoch from the btime line of /proc/stat, or 0 when it cannot be read. fgets
// hands over longer lines in pieces, which the match on "btime" passes over.
long boot_time()
{
    FILE *f = fopen("/proc/stat", "r");
    char line[256];
    long btime = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "btime %ld", &btime) == 1)
            break;
    if (f)
        fclose(f);
    return btime;
}

// ps's start time ("lstart") in seconds since the epoch.
long ps_start(pid_t pid)
{
    struct tm tm = {};
    std::string s = ps(pid, "lstart");
    if (strptime(s.c_str(), "%a %b %d %H:%M:%S %Y", &tm) == nullptr)
        return -1;
    // -1 lets mktime work out daylight saving for that date; the 0 from the initialiser would
    // claim standard time and put a summer start off by an hour.
    tm.tm_isdst = -1;
    return static_cast<long>(mktime(&tm));
}

// Takes the facts first and then runs ps once per field, so the process must stay alive and
// unchanged meanwhile. The state is compared only on request, since it can change between two
// readings.
void expect_matches_ps(pid_t pid, bool compare_state)
{
    cu_proc_info_t info;
    ASSERT_EQ(cu_get_proc_info_1(&info, pid), 1) << "pid " << pid;
    EXPECT_EQ(std::to_string(info.pi_pid), ps(pid, "pid"));
    EXPECT_EQ(std::to_string(info.pi_ppid), ps(pid, "ppid"));
    EXPECT_EQ(std::to_string(info.pi_sid), ps(pid, "sess"));
    EXPECT_EQ(std::to_string(info.pi_pgrp), ps(pid, "pgid"));
    EXPECT_EQ(std::to_string(info.pi_uid), ps(pid, "ruid"));
    // pi_suid is compared with the effective user id, and pi_ttyp below with the terminal's
    // foreground process group, not with a terminal number.
    EXPECT_EQ(std::to_string(info.pi_suid), ps(pid, "euid"));
    EXPECT_EQ(std::to_string(static_cast<long>(info.pi_ttyp)), ps(pid, "tpgid"));
    // Bits 6 to 8 become a number from 0 to 7: flags of 0x140 give 5.
    EXPECT_EQ(std::to_string((info.pi_flags >> 6) & 7), ps(pid, "f")); // ps shows these bits
    EXPECT_EQ(std::string(info.pi_comm), ps(pid, "comm"));
    if (compare_state) {
        EXPECT_EQ(std::string(1, info.pi_state), ps(pid, "s"));
    }
    // pi_start counts clock ticks since boot: at 100 ticks a second, 12345 becomes 123 seconds
    // after boot. Fractions are dropped on the way, hence the allowance of one second.
    long start = boot_time() + static_cast<long>(info.pi_start / sysconf(_SC_CLK_TCK));
    EXPECT_NEAR(start, ps_start(pid), 1);
}

TEST(ProcessFacts, TestProcessAndParentMatchPs)
{
    expect_matches_ps(getpid(), false); // ps sees this process waiting for ps
    expect_matches_ps(getppid(), false); // ctest runs or sleeps as it likes
    // A stopped child holds its state still while both readers look.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            pause();
    }
    int status = 0;
    kill(child, SIGSTOP);
    // WUNTRACED makes waitpid return once the child has stopped; without it the call would wait
    // for the end of a child that only pauses.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    expect_matches_ps(child, true);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    cu_proc_info_t self;
    ASSERT_EQ(cu_get_proc_info_1(&self, getpid()), 1);
    EXPECT_EQ(self.pi_state, 'R');
}

TEST(ProcessFacts, CommandNameWithParenthesesIsReadWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Each name holds a ")" where a parser might stop too soon. With the last one the line reads
    // "123 () R 1 2 3) S ...", and ending the name at the first ")" would give an empty name,
    // state R and parent 1. The names also stay within the 15 bytes the kernel keeps.
    for (const char *name : {"a) b", "x) (y) z)", ") R 1 2 3"}) {
        std::string program = dir.path() + "/" + name;
        fs::copy_file("/bin/sleep", program);
        chmod(program.c_str(), 0755);
        Child child(program, {name, "1000"});
        ASSERT_GT(child.pid(), 0);

        cu_proc_info_t info;
        ASSERT_EQ(cu_get_proc_info_1(&info, child.pid()), 1) << name;
        EXPECT_STREQ(info.pi_comm, name);
        EXPECT_EQ(ps(child.pid(), "comm"), name);
        EXPECT_EQ(info.pi_pid, static_cast<unsigned long>(child.pid()));
        EXPECT_EQ(info.pi_ppid, static_cast<unsigned long>(getpid()));
        EXPECT_EQ(std::to_string(info.pi_sid), ps(child.pid(), "sess"));

        cu_proc_info_t *all = nullptr;
        int n = cu_get_procs_1(&all);
        ASSERT_GT(n, 0);
        int seen = 0;
        for (int i = 0; i < n; ++i)
            if (all[i].pi_pid == static_cast<unsigned long>(child.pid())) {
                ++seen;
                EXPECT_STREQ(all[i].pi_comm, name);
            }
        EXPECT_EQ(seen, 1);
        free(all);
    }
}

TEST(ProcessFacts, ListingHoldsEachProcessOnce)
{
    // The second thread lives until stop is set, so a listing by thread instead of by process
    // would show this process more than once.
    std::promise<void> stop;
    std::thread extra([f = stop.get_future()]() mutable { f.wait(); }); // this process has threads
    Child a("/bin/sleep", {"sleep", "1000"});
    Child b("/bin/sleep", {"sleep", "1000"});

    cu_proc_info_t *all = nullptr;
    int n = cu_get_procs_1(&all);
    ASSERT_GT(n, 0);
    ASSERT_NE(all, nullptr);
    cu_proc_info_t self;
    ASSERT_EQ(cu_get_proc_info_1(&self, getpid()), 1);
    for (pid_t want : {getpid(), getppid(), a.pid(), b.pid()}) {
        int seen = 0;
        for (int i = 0; i < n; ++i)
            if (all[i].pi_pid == static_cast<unsigned long>(want))
                ++seen;
        EXPECT_EQ(seen, 1) << "pid " << want;
    }
    for (int i = 0; i < n; ++i)
        if (all[i].pi_pid == static_cast<unsigned long>(getpid())) {
            EXPECT_EQ(all[i].pi_ppid, self.pi_ppid);
            EXPECT_EQ(all[i].pi_start, self.pi_start);
            EXPECT_STREQ(all[i].pi_comm, self.pi_comm);
        }
    free(all);
    stop.set_value();
    extra.join();
}

TEST(ProcessFacts, ProcessesEndingDuringTheListingAreLeftOut)
{
    // A child that keeps creating and reaping short-lived processes until told to stop.
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    pid_t churner = fork();
    if (churner == 0) {
        // Without a write end of its own, the child also sees end of file, and stops, if the
        // parent goes away.
        close(stop[1]);
        // A non-blocking read returns -1 while the pipe is empty, which keeps the loop making
        // processes; a byte or end of file ends it.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char c;
        while (read(stop[0], &c, 1) < 0) {
            pid_t p = fork();
            if (p == 0)
                _exit(0);
            if (p > 0)
                waitpid(p, nullptr, 0);
        }
        _exit(0);
    }
    close(stop[0]);
    // Many rounds make it likely that some process ends between being found and being read, which
    // must not fail the whole listing.
    for (int i = 0; i < 60; ++i) {
        cu_proc_info_t *all = nullptr;
        int n = cu_get_procs_1(&all);
        EXPECT_GT(n, 0) << "listing " << i;
        free(all);
    }
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    close(stop[1]);
    waitpid(churner, nullptr, 0);
}

TEST(ProcessFacts, ThreadIdGivesItsProcess)
{
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread t([&] {
        tid.set_value(gettid());
        // Keeps the thread, and so its id, alive until the lookups are done.
        done.get_future().wait();
    });
    pid_t id = tid.get_future().get();
    cu_proc_info_t info, self;
    EXPECT_EQ(cu_get_proc_info_1(&info, id), 1);
    ASSERT_EQ(cu_get_proc_info_1(&self, getpid()), 1);
    EXPECT_EQ(info.pi_pid, static_cast<unsigned long>(getpid()));
    EXPECT_EQ(info.pi_ppid, static_cast<unsigned long>(getppid()));
    EXPECT_STREQ(info.pi_comm, self.pi_comm);
    done.set_value();
    t.join();
}

TEST(ProcessFacts, EndedAndZombieProcesses)
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t si;
    // WNOWAIT waits for the end without reaping, so the child is still a zombie for the checks
    // that follow. The waitpid further down reaps it, and from then on the same pid is not found.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &si, WEXITED | WNOWAIT), 0);

    cu_proc_info_t info;
    ASSERT_EQ(cu_get_proc_info_1(&info, child), 1); // a zombie is still a process
    EXPECT_EQ(info.pi_state, 'Z');
    char buf[64];
    EXPECT_EQ(cu_get_proc_args_1(child, buf, sizeof buf), -1); // and has no command line

    waitpid(child, nullptr, 0);
    EXPECT_EQ(cu_get_proc_info_1(&info, child), -1);
    EXPECT_EQ(cu_get_proc_args_1(child, buf, sizeof buf), -1);
    EXPECT_EQ(cu_get_proc_info_1(&info, -5), -1);
}

// rc is 0 when the whole command line fit and 1 when it was, or may have been, cut.
struct ArgsCase {
    std::string argv0;
    int size;
    int rc;
    size_t bytes; // of the command line expected in the buffer
};

TEST(ProcessFacts, CommandLineFitsOrIsCut)
{
    // The command line of {argv0, "1000"} is argv0, NUL, "1000", NUL.
    const std::string long_name(200, 'q');
    // The command line is argv0 plus 6 bytes: "ab" gives 8, "abc" 9, "abcd" 10 and the long name
    // 206. At most size - 1 bytes are handed over, so 9 for a size of 10 and 63 for 64.
    const ArgsCase cases[] = {
        {"ab", 10, 0, 8},   // 8 bytes and the added NUL fit
        {"abc", 10, 1, 9},  // exactly size - 1 bytes: no room left to tell
        {"abcd", 10, 1, 9}, // longer: cut to size - 1
        {long_name, 64, 1, 63},
        {long_name, 4096, 0, 206},
    };
    for (const ArgsCase &c : cases) {
        Child child("/bin/sleep", {c.argv0, "1000"});
        // The literal is in two parts because "\01000" would be read as starting with the octal
        // escape \010. The length 6 keeps both NULs in the string.
        std::string expected = c.argv0 + std::string("\0" "1000\0", 6);
        // '#' marks bytes that were not written. After a cut the byte at size - 1 must still be
        // '#': the caller gets no terminator and must go by the size.
        std::vector<char> buf(static_cast<size_t>(c.size) + 1, '#');
        EXPECT_EQ(cu_get_proc_args_1(child.pid(), buf.data(), c.size), c.rc) << c.argv0;
        EXPECT_EQ(std::string(buf.data(), c.bytes), expected.substr(0, c.bytes));
        // Exactly the returned bytes are written: a NUL after them only when they fit.
        EXPECT_EQ(buf[c.bytes], c.rc == 0 ? '\0' : '#');
    }
    char small[1];
    EXPECT_EQ(cu_get_proc_args_1(getpid(), small, 1), -1);
}

// A stat line with the given name and state word and `fields` fields after the state
// (fields 4 on): ppid 40, pgrp 50, session 60, tty 7, tpgid 80, flags 90, start 220.
std::string stat_line(const std::string &name, const std::string &state, int fields)
{
    std::string s = "123 (" + name + ") " + state;
    // Numbering starts at field 4, so 49 fields end at field 52, 35 at field 38 and 34 at field
    // 37. A value is ten times its field number, except that field 38 holds 17, the exit signal,
    // and is the last one the parser requires.
    for (int f = 4; f < 4 + fields; ++f) {
        int v = f == 9 ? 90 : f == 22 ? 220 : f == 38 ? 17 : f * 10;
        s += " " + std::to_string(v);
    }
    return s + "\n";
}

struct ParseCase {
    std::string line;
    int rc;
    const char *comm;
    const char *why;
};

TEST(ProcessFacts, StatLineParsing)
{
    const std::string name50(50, 'n');
    const ParseCase cases[] = {
        {stat_line("init", "S", 49), 1, "init", "a full line"},
        {stat_line("a) b", "R", 49), 1, "a) b", "the last ')' ends the name"},
        {stat_line("x) S 1 (y", "D", 35), 1, "x) S 1 (y", "exactly 38 fields"},
        {stat_line(name50, "S", 49), 1, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "cut to 39"},
        {stat_line("init", "S", 34), -1, nullptr, "37 fields"},
        {stat_line("init", "SS", 49), -1, nullptr, "state not one letter"},
        {"123 init) S" + stat_line("", "", 49).substr(6), -1, nullptr, "no '('"},
        {"123 (init S 4 5 6 7 8 9 10", -1, nullptr, "no ')'"},
        {"123 (init)", -1, nullptr, "nothing after the name"},
        {"123 (init) S x 50 60 7 80 90" + stat_line("", "", 49).substr(60), -1, nullptr,
         "parent id not a number"},
    };
    for (const ParseCase &c : cases) {
        std::string data = c.line;
        cu_proc_info_t info;
        long exit_signal = 0;
        ASSERT_EQ(cu_parse_proc_stat(data.data(), &info, &exit_signal), c.rc) << c.why;
        if (c.rc != 1)
            continue;
        EXPECT_STREQ(info.pi_comm, c.comm) << c.why;
        // Index 39 is NUL even for the 50-letter name, so a name that was cut is still terminated.
        EXPECT_EQ(info.pi_comm[39], '\0');
        EXPECT_EQ(info.pi_pid, 123u);
        EXPECT_EQ(info.pi_ppid, 40u);
        EXPECT_EQ(info.pi_pgrp, 50u);
        EXPECT_EQ(info.pi_sid, 60u);
        EXPECT_EQ(info.pi_ttyp, 80u);
        EXPECT_EQ(info.pi_flags, 90);
        EXPECT_EQ(info.pi_start, 220u);
        EXPECT_EQ(exit_signal, 17);
    }
}

} // namespace
