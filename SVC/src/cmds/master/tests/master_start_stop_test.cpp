// The master as init starts it, with the commands as installed: one instance only,
// starting a subsystem as another user with a priority and standard files, status,
// the active list, and the normal, forced and cancel stops.
#include "master_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>

namespace {

using namespace mtest;

// A process's open descriptors, each as "fd target access" (access r, w or rw).
std::vector<std::string> descriptors(pid_t pid)
{
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    // A process that has already ended has no fd directory, so the result is an empty list, which
    // fails a comparison with expected descriptors rather than passing it.
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // readlink adds no terminating null. The zeroed buffer and the size less one leave a null
        // after the longest target that fits.
        char target[4096] = {};
        if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) < 0)
            continue;
        const std::string info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        const size_t at = info.find("flags:");
        // The flags in fdinfo are octal, hence base 8: "flags:\t0100001" has the access bits 1,
        // O_WRONLY, and is listed as "w". If the line is missing, all bits are set; the access
        // bits then match neither O_RDONLY nor O_WRONLY, and the entry reads "rw".
        const unsigned long flags = at == std::string::npos ? ~0UL : std::stoul(info.substr(at + 6), nullptr, 8);
        const char *access = (flags & O_ACCMODE) == O_RDONLY ? "r" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "rw";
        out.push_back(std::string(e->d_name) + " " + target + " " + access);
    }
    closedir(d);
    // readdir promises no order, so the entries are sorted to compare with a fixed list. The order
    // is that of text: "10 ..." would come before "2 ...".
    std::sort(out.begin(), out.end());
    return out;
}

// The store is emptied before each test, so a test adds its own definitions with svcadd before it
// starts anything. SetUp removes no files under /tmp.
class StartStop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override { svctest::clear_store(); }
};

// The log listener is made first and outlives the inner block, so it is there for whatever either
// master logs. The checks for leftovers stand after the block, when the first master has been
// stopped.
TEST_F(StartStop, OneMasterAndNothingLeftBehind)
{
    ZtLogListener log;
    {
        Master m;
        ASSERT_TRUE(semaphore_exists());
        Master second({}, false);
        // The second instance has to give up by itself with status 1; nothing here stops it.
        EXPECT_EQ(1, second.wait_exit(60000));
        auto lines = log.drain();
        EXPECT_EQ(1, count_lines(lines, "0513-037 The Service Controller is already active.")) << lines.size();
        // The refused instance must not take down what marks the first one as active when it
        // exits, or a third could start beside it.
        EXPECT_EQ(1, is_active_svcmaster()) << "the first master goes on";
        EXPECT_EQ(0, m.stop());
    }
    struct stat st;
    EXPECT_FALSE(semaphore_exists());
    // lstat rather than stat, so that even a symbolic link that points nowhere would count as left
    // behind.
    EXPECT_NE(0, lstat("/var/adm/SVC", &st));
    EXPECT_NE(0, lstat("/dev/.SVC-unix", &st));
}

TEST_F(StartStop, SubsystemRunsAsItsDefinitionSays)
{
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    // The user's own group id differs between systems, so it is read from the password database;
    // the extra one is written into the group file below, before the master starts.
    const gid_t own = nobody->pw_gid, extra = 70001;
    // A group that lists the user: the subsystem holds it beside the user's own.
    const std::string group_file = read_file("/etc/group");
    unlink("/etc/group");
    svctest::write_file("/etc/group", group_file + "svcnaps:x:" + std::to_string(extra) + ":daemon,nobody\n");
    Master m;
    mkdir("/tmp/sub", 0777);
    // mkdir's mode is reduced by the umask, and mkdir does nothing when the directory exists.
    // chmod gives 0777 in both cases.
    chmod("/tmp/sub", 0777);
    // The values given here come back in the checks below: -E 30 as nice 10 (30 less 20), -n 15
    // and -f 9 as the stop signals in the active list, and naps as the group that svcls selects
    // by.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "sleeper", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-E", "30", "-i",
                      "/dev/null", "-o", "/tmp/sub/out", "-e", "/tmp/sub/err", "-S", "-n", "15", "-f", "9", "-G",
                      "naps"})
                     .status);
    Result r = cmd({"svcup", "-s", "sleeper"});
    ASSERT_EQ(0, r.status) << r.out;
    const pid_t pid = listed_pid("sleeper");
    ASSERT_GT(pid, 0);
    EXPECT_NE(std::string::npos, r.out.find("0513-059 The sleeper Subsystem has been started. Subsystem PID is " +
                                            std::to_string(pid) + "."));
    Proc p = proc(pid);
    ASSERT_TRUE(p.exists);
    EXPECT_EQ(nobody->pw_uid, p.uid);
    EXPECT_EQ(nobody->pw_gid, p.gid);
    // The subsystem must be a direct child of the master, since only a parent is told of a child's
    // end and can collect its status.
    EXPECT_EQ(m.pid(), p.ppid);
    EXPECT_EQ(10, p.nice) << "priority 30 is nice 10";
    EXPECT_EQ(pid, getpgid(pid)) << "a process group of its own";
    // And as ps shows it.
    Result ps = cmd({"/bin/ps", "-o", "user=,ppid=,group=,ni=,pgid=", "-p", std::to_string(pid)});
    // The "=" after each ps column leaves out the headings, so the output is one line of five
    // words, read in the order they were asked for.
    std::istringstream in(ps.out);
    std::string user, ppid, group, ni, pgid;
    in >> user >> ppid >> group >> ni >> pgid;
    EXPECT_EQ("nobody", user);
    EXPECT_EQ(std::to_string(m.pid()), ppid);
    EXPECT_EQ(getgrgid(nobody->pw_gid)->gr_name, group);
    EXPECT_EQ("10", ni);
    EXPECT_EQ(std::to_string(pid), pgid);
    // The standard files: the user's, never writable by others.
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/sub/out", &st));
    EXPECT_EQ(nobody->pw_uid, st.st_uid);
    EXPECT_EQ(0, st.st_mode & S_IWOTH);
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // The kernel prints the supplementary groups in ascending order with a space after each, hence
    // min, max and the trailing space. With an own group of 65534 the line is "Groups:\t65534
    // 70001 ".
    std::string groups = status.substr(status.find("Groups:"));
    groups = groups.substr(0, groups.find('\n'));
    EXPECT_EQ("Groups:\t" + std::to_string(std::min(own, extra)) + " " + std::to_string(std::max(own, extra)) + " ",
              groups)
        << "the user's groups, none of the master's";
    // Standard files as named, and nothing else of the master's.
    EXPECT_EQ((std::vector<std::string>{"0 /dev/null r", "1 /tmp/sub/out w", "2 /tmp/sub/err w"}),
              descriptors(pid));
    std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    // Entries in environ end with a null byte, so the text is built with an explicit length: 11 +
    // 1 for USER, 14 + 1 for LOGNAME and 5 for "HOME=" make 32. Without it the string would stop
    // after "USER=nobody".
    EXPECT_NE(std::string::npos, environ.find(std::string("USER=nobody\0LOGNAME=nobody\0HOME=", 32)));

    // The active list records it: seven fields lines as written by hand from the format.
    std::string list = read_file("/var/adm/SVC/active_list");
    // Only the pid and the user id vary between runs. All else is fixed text, and the comparison
    // covers everything after the first line, so a second record or a changed field fails the
    // test.
    std::string expect = std::to_string(pid) + " 0 1 0 0 0 0 2 0 0 _\n_\n_\nsleeper _\n300\n"
                         "/bin/sleep " + std::to_string(nobody->pw_uid) +
                         " 0 /dev/null /tmp/sub/out /tmp/sub/err 2 0 2 0 0 30 15 9 1 20 naps\n";
    // Of the first line only the beginning "V01 " is checked; the rest of it is skipped by the
    // comparison that follows.
    ASSERT_EQ(0u, list.find("V01 ")) << list;
    EXPECT_EQ(expect, list.substr(list.find('\n') + 1));
    EXPECT_TRUE(listed_active("sleeper"));
    r = cmd({"svcls", "-g", "naps"});
    EXPECT_NE(std::string::npos, r.out.find(" sleeper          naps             " + std::to_string(pid)))
        << r.out;

    // All three the null device, each open as its use needs.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "quiet", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    r = cmd({"svcup", "-s", "quiet"});
    ASSERT_EQ(0, r.status) << r.out;
    const pid_t quiet = listed_pid("quiet");
    ASSERT_GT(quiet, 0);
    // The whole list is compared, so a further descriptor inherited from the master would fail
    // here as well as a wrong access mode.
    EXPECT_EQ((std::vector<std::string>{"0 /dev/null r", "1 /dev/null w", "2 /dev/null w"}), descriptors(quiet));
    EXPECT_EQ(0, cmd({"svcdown", "-f", "-s", "quiet"}).status);
    EXPECT_TRUE(eventually([&] { return !proc(quiet).exists; }));

    // Started twice: refused, and nothing more runs.
    r = cmd({"svcup", "-s", "sleeper"});
    EXPECT_NE(std::string::npos, r.out.find("0513-029 The sleeper Subsystem is already active.")) << r.out;
    EXPECT_EQ(pid, listed_pid("sleeper"));

    // A normal stop of a signal subsystem is its stop signal.
    r = cmd({"svcdown", "-s", "sleeper"});
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The sleeper Subsystem was requested to stop.")) << r.out;
    // The reply says that the stop was requested, not that it is complete, so the end is waited
    // for. The process goes first; the entry leaves the list once the master has dealt with the
    // child's death, which takes a second wait.
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_TRUE(eventually([&] { return !listed_active("sleeper"); }));
    EXPECT_EQ(std::string::npos, read_file("/var/adm/SVC/active_list").find("sleeper"));
    EXPECT_NE(std::string::npos, read_file(trace_file()).find("AUDIT SVC_Stop: sleeper Result=0"));
    unlink("/etc/group");
    svctest::write_file("/etc/group", group_file);
}

// Two runs of one subsystem. The first is ended by a forced stop while active. The second gets a
// normal stop that it ignores, which puts it in the stopping state, where further normal and
// forced stops are refused and a cancel is still accepted. A signal ignored by the shell stays
// ignored across exec, and exec keeps the pid, so the sleep that is watched is the process that
// ignores SIGTERM.
TEST_F(StartStop, ForcedAndCancelStops)
{
    Master m;
    // It ignores SIGTERM, its normal stop signal: a forced stop (SIGKILL) ends it; after a
    // normal stop only a cancel does, once the wait time is over.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "stubborn", "-p", "/bin/sh", "-a", "-c 'trap \"\" TERM; exec sleep 300'",
                      "-u", "root", "-o", "/dev/null", "-e", "/dev/null", "-i", "/dev/null", "-S", "-n", "15", "-f",
                      "9", "-w", "2"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "stubborn"}).status);
    pid_t pid = listed_pid("stubborn");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, cmd({"svcdown", "-f", "-s", "stubborn"}).status);
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_TRUE(eventually([&] { return !listed_active("stubborn"); }));

    ASSERT_EQ(0, cmd({"svcup", "-s", "stubborn"}).status);
    pid = listed_pid("stubborn");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, cmd({"svcdown", "-s", "stubborn"}).status);
    // Time for the signal to arrive and act; checked at once, the process might still exist merely
    // because the signal had not yet been delivered.
    usleep(300000);
    EXPECT_TRUE(proc(pid).exists) << "SIGTERM is ignored";
    Result r = cmd({"svcls", "-s", "stubborn"});
    EXPECT_NE(std::string::npos, r.out.find("stopping")) << r.out;
    // The "-s" round sends the plain command; the "-f" round inserts the option after the command
    // name, giving "svcdown -f -s stubborn". Both must be refused while the first stop is pending.
    for (const char *how : {"-s", "-f"}) {
        std::vector<std::string> argv = {"svcdown", "-s", "stubborn"};
        if (std::string(how) == "-f")
            argv.insert(argv.begin() + 1, "-f");
        r = cmd(argv);
        EXPECT_NE(std::string::npos, r.out.find("0513-006 The Subsystem, stubborn, is currently stopping")) << r.out;
        EXPECT_EQ(1, r.status) << "a stop that failed is no success";
    }
    // Beside it one like it with three times its wait time, cancelled just after it: the
    // first is killed once its own wait time is over, while the other still waits.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "patient", "-p", "/bin/sh", "-a", "-c 'trap \"\" TERM; exec sleep 300'",
                      "-u", "root", "-o", "/dev/null", "-e", "/dev/null", "-i", "/dev/null", "-S", "-n", "15", "-f",
                      "9", "-w", "6"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "patient"}).status);
    const pid_t other = listed_pid("patient");
    ASSERT_GT(other, 0);
    // Taken before the cancel is requested, so the time measured below cannot come out shorter
    // than the master's own wait.
    const auto t0 = std::chrono::steady_clock::now();
    r = cmd({"svcdown", "-c", "-s", "stubborn"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(0, cmd({"svcdown", "-c", "-s", "patient"}).status);
    // 1.2 seconds lies inside the 2 second wait time of stubborn, with room for the two commands
    // above, so the process must still be there and be shown as warned.
    usleep(1200000);
    EXPECT_TRUE(proc(pid).exists) << "the kill waits for the wait time";
    r = cmd({"svcls", "-s", "stubborn"});
    EXPECT_NE(std::string::npos, r.out.find("warned to stop")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }, 30000));
    // The kill of stubborn is due about 2 seconds after its cancel and that of patient after about
    // 6. Were the later request to replace the earlier timer, both would end together and this
    // check would fail.
    EXPECT_TRUE(proc(other).exists) << "killed at its own wait time, not at a later one";
    // The bound is 1.9 rather than 2 to leave a little for timer rounding. It is a lower bound
    // only; the upper one is the 30 second limit of the wait above.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.9);
    EXPECT_TRUE(eventually([&] { return !listed_active("stubborn"); }));
    EXPECT_TRUE(eventually([&] { return !proc(other).exists; }, 30000));
    EXPECT_TRUE(eventually([&] { return !listed_active("patient"); }));
}

// The definition uses -K and names no stop signals. The fixture's log shows that the stop came to
// it as a request with its action, parameters and name.
TEST_F(StartStop, SocketSubsystemStopsOnItsRequest)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "fx", "-p", "/usr/bin/python3", "-a", kFixture + " /tmp/fx.log", "-u", "root",
                      "-K", "-i", "/dev/null", "-o", "/tmp/fx.out", "-e", "/tmp/fx.err"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "fx"}).status);
    const pid_t pid = listed_pid("fx");
    ASSERT_GT(pid, 0);
    Result r = cmd({"svcdown", "-s", "fx"});
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The fx Subsystem was requested to stop.")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    // The log is read after the process has gone, so the fixture has had its chance to write the
    // line. Its standard error is printed on failure, as a script that could not run would leave
    // its reason there.
    EXPECT_NE(std::string::npos, read_file("/tmp/fx.log").find("action=1 parm1=0 parm2=0 name=fx"))
        << read_file("/tmp/fx.err");
    EXPECT_TRUE(eventually([&] { return !listed_active("fx"); }));
}

// Three starts that fail while the child is being set up. For each, the message has to come back
// through svcup, and for the first and the last it is also checked that no pid is listed.
TEST_F(StartStop, SetUpFailuresReachTheRequester)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "noout", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-o",
                      "/tmp/no/such/dir/out", "-i", "/dev/null"})
                     .status);
    Result r = cmd({"svcup", "-s", "noout"});
    EXPECT_NE(std::string::npos, r.out.find("0513-047 The noout Subsystem could not be started.")) << r.out;
    EXPECT_EQ(0, listed_pid("noout"));
    // A symbolic link as standard output is not followed.
    symlink("/tmp/target", "/tmp/link.out");
    ASSERT_EQ(0, cmd({"svcadd", "-s", "linked", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-o",
                      "/tmp/link.out", "-i", "/dev/null"})
                     .status);
    r = cmd({"svcup", "-s", "linked"});
    EXPECT_NE(std::string::npos, r.out.find("0513-047 The linked Subsystem could not be started.")) << r.out;
    struct stat st;
    // Had the link been followed, opening it for output would have created the target, so the
    // missing target shows that the open itself was refused.
    EXPECT_NE(0, lstat("/tmp/target", &st));
    EXPECT_EQ(std::string::npos, read_file("/var/adm/SVC/active_list").find("noout"));
    // A user id that the password database does not know.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "nouser", "-p", "/bin/sleep", "-a", "300", "-u", "47110", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    // A precondition: on a system that knows this id, the start could succeed and the check below
    // would fail for a reason that has nothing to do with the master.
    ASSERT_EQ(nullptr, getpwuid(47110));
    r = cmd({"svcup", "-s", "nouser"});
    EXPECT_NE(std::string::npos, r.out.find("0513-012 The nouser Subsystem could not be started.")) << r.out;
    EXPECT_EQ(0, listed_pid("nouser"));
}

// Standard files where another local user may have been first (a 1777 directory): a
// file there is used only when the subsystem's user or root made it and nobody else may
// write it, so that no one reads what a root subsystem writes, or feeds it.
TEST_F(StartStop, StandardFilesAnotherUserMadeFirst)
{
    const fctest::Attacker mallory;
    mkdir("/tmp/shared", 0777);
    chmod("/tmp/shared", 01777);
    Master m;
    auto as_mallory = [&](const std::function<int()> &fn) { ASSERT_EQ(0, mallory.run(fn)); };
    // Returns a function that mallory runs under another user id. Path and mode are captured by
    // copy, as plant has returned by the time it runs. O_EXCL makes it fail if the file exists, so
    // the owner is certain to be that user; 0 means success, as as_mallory expects.
    auto plant = [](const char *path, mode_t mode) {
        return [=] {
            int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
            if (fd < 0 || write(fd, "planted\n", 8) != 8)
                return 1;
            // The mode given to open is reduced by the umask: 0666 under 022 would become 0644.
            // fchmod sets the exact mode that the log lines are compared with.
            fchmod(fd, mode);
            return close(fd);
        };
    };
    as_mallory(plant("/tmp/shared/m.out", 0666));
    as_mallory(plant("/tmp/shared/m.in", 0644));
    // The || yields 0 only if both calls return 0; a failed mkfifo returns -1, which makes the
    // result 1 and skips the chmod.
    as_mallory([] { return mkfifo("/tmp/shared/m.fifo", 0666) || chmod("/tmp/shared/m.fifo", 0666); });
    svctest::write_file("/tmp/shared/root.any", "");
    // Root owns both files, so their modes decide: root.any at 0666 must be refused, root.own at
    // 0644 must be used. This separates the rule on who made a file from the rule on who may write
    // it.
    chmod("/tmp/shared/root.any", 0666);
    svctest::write_file("/tmp/shared/root.own", "old\n");
    chmod("/tmp/shared/root.own", 0644);
    ASSERT_EQ(0, mkfifo("/tmp/shared/root.fifo", 0600));
    const std::string owner = "owned by user " + std::to_string(mallory.uid());
    // The message number tells which stream failed: 0513-046 for input, 0513-047 for output,
    // 0513-048 for error. Each refused case has a single bad file and the null device for the
    // other two, so the stream named can only be that one.
    const struct {
        const char *name;
        std::vector<std::string> files; // -i, -o, -e
        std::string said, logged;     // "" when the start goes through
    } cases[] = {
        {"rdout", {"/dev/null", "/tmp/shared/m.out", "/dev/null"}, "0513-047 The rdout Subsystem could not be started.",
         "standard output /tmp/shared/m.out: made by another user: " + owner + ", mode 0666"},
        {"rdin", {"/tmp/shared/m.in", "/dev/null", "/dev/null"}, "0513-046 The rdin Subsystem could not be started.",
         "standard input /tmp/shared/m.in: made by another user: " + owner + ", mode 0644"},
        {"rderr", {"/dev/null", "/dev/null", "/tmp/shared/m.fifo"}, "0513-048 The rderr Subsystem could not be started.",
         "standard error /tmp/shared/m.fifo: made by another user: " + owner + ", mode 0666"},
        {"rdany", {"/dev/null", "/tmp/shared/root.any", "/dev/null"}, "0513-047 The rdany Subsystem could not be started.",
         "standard output /tmp/shared/root.any: made by another user: owned by user 0, mode 0666"},
        {"rdown", {"/dev/null", "/tmp/shared/root.own", "/tmp/shared/new.err"}, "", ""},
        // Root's own FIFO with nobody at its other end: the open gives up after its
        // guard time, and the master goes on.
        {"rdfifo", {"/dev/null", "/tmp/shared/root.fifo", "/dev/null"},
         "0513-047 The rdfifo Subsystem could not be started.",
         "standard output /tmp/shared/root.fifo: No such device or address"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, cmd({"svcadd", "-s", c.name, "-p", "/bin/sh", "-a", "-c 'echo secret; exec sleep 300'", "-u",
                          "root", "-i", c.files[0], "-o", c.files[1], "-e", c.files[2], "-S", "-n", "15", "-f", "9"})
                         .status);
        // The trace is removed before each start, so that the text found below comes from this
        // case and not from an earlier one.
        unlink(trace_file().c_str());
        Result r = cmd({"svcup", "-s", c.name});
        if (c.said.empty()) {
            EXPECT_EQ(0, r.status) << r.out;
            EXPECT_GT(listed_pid(c.name), 0);
            // The one case that starts, rdown, is left running: its output file is checked after
            // the loop, and it is stopped there.
            continue;
        }
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ(0u, r.out.find(c.said)) << r.out;
        EXPECT_EQ(0, listed_pid(c.name));
        EXPECT_NE(std::string::npos, read_file(trace_file()).find(std::string(c.name) + " could not be started: " +
                                                                 c.logged))
            << read_file(trace_file());
    }
    // The file keeps its text only if its owner is checked before anything truncates it; an open
    // with O_TRUNC would have emptied it before the refusal.
    EXPECT_EQ("planted\n", read_file("/tmp/shared/m.out")) << "not truncated, nothing written";
    // A file of root's that only root may write is used; a new one is made exclusively,
    // writable by its owner only.
    EXPECT_TRUE(eventually([] { return read_file("/tmp/shared/root.own") == "secret\n"; }));
    struct stat st;
    ASSERT_EQ(0, lstat("/tmp/shared/new.err", &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0, st.st_mode & (S_IWGRP | S_IWOTH));
    EXPECT_EQ(0, cmd({"svcdown", "-s", "rdown"}).status);

    // After a child that needed the alarm, the next one still starts with every signal at
    // its default and none blocked: the master's SIGALRM, ignored, is not passed on.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "after", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-i", "/dev/null", "-o",
                      "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "after"}).status);
    const pid_t after = listed_pid("after");
    ASSERT_GT(after, 0);
    const std::string status = read_file("/proc/" + std::to_string(after) + "/status");
    // Signal n is bit n - 1 of these hexadecimal masks. SIGALRM is 14, so if it were passed on as
    // ignored, SigIgn would end in 2000 instead of being all zeros.
    for (const char *field : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n"})
        EXPECT_NE(std::string::npos, status.find(field)) << field << status;
    EXPECT_EQ(0, cmd({"svcdown", "-f", "-s", "after"}).status);
}

// A program that cannot be executed: the requester gets the message it always got, the
// subsystem's standard error and the master's log say which program and why.
TEST_F(StartStop, ProgramThatCannotBeExecutedIsNamed)
{
    Master m;
    svctest::write_file("/tmp/notexec", "#!/bin/sh\n");
    // Root passes the read and write checks regardless of mode, but may execute a file only if
    // some execute bit is set. With 0644 the start fails with "Permission denied" although the
    // subsystem runs as root.
    chmod("/tmp/notexec", 0644);
    const struct {
        const char *name, *path, *why;
    } cases[] = {
        {"missing", "/usr/bin/no-such-program", "/usr/bin/no-such-program cannot be executed: No such file or directory"},
        {"relative", "bin/prog", "bin/prog cannot be executed (a relative path, taken from /root): No such file"},
        {"notexec", "/tmp/notexec", "/tmp/notexec cannot be executed: Permission denied"},
    };
    for (const auto &c : cases) {
        const std::string err = std::string("/tmp/") + c.name + ".err";
        ASSERT_EQ(0, cmd({"svcadd", "-s", c.name, "-p", c.path, "-u", "root", "-i", "/dev/null", "-o", "/dev/null",
                          "-e", err})
                         .status);
        unlink(trace_file().c_str());
        Result r = cmd({"svcup", "-s", c.name});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(0u, r.out.find(std::string("0513-015 The ") + c.name + " Subsystem could not be started.")) << r.out;
        // The child's standard error is already its own file when the program fails to execute, so
        // the reason can be written there. The comparison is with the beginning of the file, which
        // is why the relative case may break off at "No such file".
        EXPECT_EQ(0u, read_file(err).find(std::string("svcmaster: ") + c.why)) << read_file(err);
        const std::string trace = read_file(trace_file());
        // The trace words it without " cannot be executed", which is 19 characters long and is cut
        // out of the expected text: "/tmp/notexec cannot be executed: Permission denied" is looked
        // for as "program /tmp/notexec: Permission denied".
        EXPECT_NE(std::string::npos, trace.find(std::string(c.name) + " could not be started: program " +
                                                std::string(c.why).replace(std::string(c.why).find(" cannot be executed"),
                                                                           19, "")))
            << trace;
        EXPECT_NE(std::string::npos, trace.find("svc_error=-9015")) << trace;
    }
}

TEST_F(StartStop, EnvironmentWordsOnlyFromRoot)
{
    Master m;
    ASSERT_EQ(0, cmd({"svcadd", "-s", "envy", "-p", "/bin/sleep", "-a", "300", "-u", "nobody", "-i", "/dev/null",
                      "-o", "/dev/null", "-e", "/dev/null", "-q"})
                     .status);
    // The value of -e is split into words at blanks, and quotes keep a blank inside a word: this
    // gives the two entries "GREETING=hello" and "TWO=a b".
    Result r = cmd({"svcup", "-s", "envy", "-e", "GREETING=hello 'TWO=a b'"});
    ASSERT_EQ(0, r.status) << r.out;
    pid_t pid = listed_pid("envy");
    std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    // The given words must come first, in their order, followed by the master's own. The length 35
    // is 14 + 1, 7 + 1 and 11 + 1: it takes in the null after "nobody", so a longer user name
    // would not match.
    EXPECT_EQ(0u, environ.find(std::string("GREETING=hello\0TWO=a b\0USER=nobody", 35))) << environ;

    // The same from a requester of the system group that is not root: refused.
    pid_t child = fork();
    if (child == 0) {
        // The group is set first, because after setuid to an ordinary user the process may no
        // longer change it. Status 3 keeps a failed switch apart from a wrong answer, which is 1.
        if (setgid(0) != 0 || setuid(getpwnam("nobody")->pw_uid) != 0)
            _exit(3);
        // _exit ends the forked copy without running destructors or exit handlers, so it does not
        // act on the Master object or the test framework it inherited from the parent.
        _exit(svcstrt(nullptr, "envy", "LD_PRELOAD=/tmp/x.so", "", 0, 0) == -9135 ? 0 : 1);
    }
    int st;
    waitpid(child, &st, 0);
    EXPECT_EQ(0, WEXITSTATUS(st));
}

} // namespace

namespace {

using namespace mtest;

// A plain TEST has no fixture, so prepare() is called here. The directory and a file in it exist
// before the master starts; with -B the master must neither add its active list nor clear the
// directory away when it stops.
TEST(WithoutActiveList, NoFilesReadWrittenOrRemoved)
{
    prepare();
    mkdir("/var/adm/SVC", 0770);
    svctest::write_file("/var/adm/SVC/keep", "an earlier master's\n");
    {
        Master m({"-B"});
        ASSERT_EQ(0, cmd({"svcadd", "-s", "plain", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-i", "/dev/null",
                          "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                         .status);
        ASSERT_EQ(0, cmd({"svcup", "-s", "plain"}).status);
        // The pid is still listed although no active list file is written, so the status commands
        // do not depend on that file.
        EXPECT_GT(listed_pid("plain"), 0);
        struct stat st;
        EXPECT_NE(0, lstat("/var/adm/SVC/active_list", &st));
        EXPECT_EQ(0, m.stop());
    }
    // Read after the master has stopped, since its shutdown is when the directory would be
    // removed: without -B, OneMasterAndNothingLeftBehind expects it gone.
    EXPECT_EQ("an earlier master's\n", read_file("/var/adm/SVC/keep"));
}

} // namespace
