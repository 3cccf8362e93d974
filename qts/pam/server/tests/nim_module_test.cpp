// Module control with real processes: nim_harness runs the controller's main loop for a
// fixture network and nimstub is the module. What is checked is what an administrator
// or a peer would see: the socket and its directory, the logs, the error-log entries on
// the harness's /dev/log, the module's own log and the messages it captured (read by
// tpsvwire, the independent Python reading), and the processes themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tpsv_adapter_control.h>
#include <vector>

#include <zt_log_listener.h>

#include "tpsv_test_util.h"

namespace {

// Each test gives a Harness process its own pair of temporary directories, then acts on the
// controller or its module with signals, sockets or interface changes. The harness prints events
// on its standard output. Harness::wait_for reads them in order and is how a test learns a
// module's pid and when a state is reached. Log files are read once the awaited event shows that
// the step is over. Because wait_for consumes the lines it passes, waits must be written in the
// order in which the events occur. The programs must be installed under /usr/lib/zt-test.
const std::string kStub = "/usr/lib/zt-test/nimstub";
const std::string kHarness = "/usr/lib/zt-test/nim_harness";

using Clock = std::chrono::steady_clock;

// One nim_harness process and its event lines.
class Harness {
public:
    // The child gets the pipe as its standard output and becomes the harness. The entries of env
    // are applied after HB_LOGDIR is set and HB_SOCKETDIR removed, so a test may override either.
    // If execv fails the child exits with 127 and the test sees only that the output ended.
    Harness(const std::string &logdir, const std::string &rundir, std::vector<std::string> args,
            std::vector<std::string> env = {})
    {
        int out[2];
        EXPECT_EQ(0, pipe(out));
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            setenv("HB_LOGDIR", logdir.c_str(), 1);
            unsetenv("HB_SOCKETDIR");
            // putenv keeps the pointer and does not copy the text; env stays alive in this frame
            // until execv replaces the process.
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<std::string> words = {kHarness, "--rundir", rundir};
            // A test that passes --address gets neither default, so it has to supply its own
            // --nodes as well.
            bool addressed = false;
            for (const std::string &a : args)
                addressed = addressed || a == "--address";
            if (!addressed)
                words.insert(words.end(), {"--address", "127.0.0.1", "--nodes", "127.0.0.2"});
            words.insert(words.end(), args.begin(), args.end());
            // argv points into the strings of words, so words must be complete before this loop
            // and must not change after it.
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(kHarness.c_str(), argv.data());
            _exit(127);
        }
        ::close(out[1]);
        // With the parent's copy of the write end closed, a read returns 0 once no process holds
        // that end. Otherwise a dead harness would only show as a time-out.
        fd_ = out[0];
    }
    // The wait after SIGTERM has no time limit, so the harness must end on that signal. When the
    // destructor returns the process has been reaped and its directories can be removed.
    ~Harness()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
        ::close(fd_);
    }

    // The next line that starts with prefix, reading at most seconds; "" on time-out.
    std::string wait_for(const std::string &prefix, int seconds)
    {
        // The deadline is fixed once, so a stream of lines that do not match cannot extend the
        // wait; each poll gets only the time that is left.
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            // next_ moves past each line examined, matching or not. After "run pid=7" and "state
            // NIM_STATE_OPEN", a wait for the state also uses up the run line, and a later wait
            // for "run pid=" finds only the next start.
            while (next_ < lines_.size())
                if (lines_[next_++].rfind(prefix, 0) == 0)
                    return lines_[next_ - 1];
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // The result is also "" before the time is up if the harness closes its output or the
            // read fails.
            if (left <= 0 || !read_some(static_cast<int>(left)))
                return "";
        }
    }
    // Holds the complete lines read so far, including those wait_for has passed; calling it reads
    // nothing new.
    const std::vector<std::string> &lines() const { return lines_; }
    pid_t pid() const { return pid_; }

private:
    // Waits for one chunk and cuts it into lines. A chunk may end in mid-line: "state A\nsta" adds
    // one line and leaves "sta" in partial_ for the next read. False means time-out, end of output
    // or an error.
    bool read_some(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        partial_.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t next_ = 0;
};

// "run pid=123" gives 123. A line without the marker, such as the "" of a time-out, gives -1,
// which callers must rule out before kill, since kill(-1, ...) signals every process the caller
// may signal.
int pid_of(const std::string &run_line)
{
    const size_t at = run_line.find("pid=");
    return at == std::string::npos ? -1 : atoi(run_line.c_str() + at + 4);
}

// Every file of the directory whose name starts with prefix, concatenated.
std::string logs(const tpsvtest::TempDir &dir, const std::string &prefix)
{
    std::string all;
    for (const std::string &f : dir.files())
        if (f.rfind(prefix, 0) == 0)
            all += tpsvtest::read_file(dir.path + "/" + f);
    return all;
}

// The daemon's service log ("tpsv.<day>.<time>"; the user log adds ".C").
std::string service_log(const tpsvtest::TempDir &dir)
{
    // The prefix has to stand at the start of the name, so the module's "nim.tpsv.zt0" files are
    // not mixed in.
    std::string all;
    for (const std::string &f : dir.files())
        if (f.rfind("tpsv.", 0) == 0 && f.size() > 2 && f.compare(f.size() - 2, 2, ".C") != 0)
            all += tpsvtest::read_file(dir.path + "/" + f);
    return all;
}

// The search resumes one character after the start of the last match, so overlapping matches are
// counted too.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Drained entries are kept in seen, so a second check for another label still finds entries that
// the first one took from the listener.
bool syslog_has(ZtLogListener &l, std::vector<std::string> &seen, const std::string &what)
{
    for (std::string &d : l.drain())
        seen.push_back(std::move(d));
    for (const std::string &d : seen)
        if (d.find(what) != std::string::npos)
            return true;
    return false;
}

// Tests declare this before their Harness. Locals are destroyed in reverse order, so the harness
// has ended before its directories go.
struct Dirs {
    tpsvtest::TempDir log, run;
    Dirs()
    {
        chmod(log.path.c_str(), 0755);
        chmod(run.path.c_str(), 0755);
    }
    // This body runs before the members are destroyed, so the nim subdirectory is gone when the
    // run directory's turn comes. rmdir succeeds only if it is empty.
    ~Dirs() { rmdir((run.path + "/nim").c_str()); }
};

TEST(NimModule, OpensThroughItsOwnSocketRefusingAnotherProcessAndStaysAlive)
{
    Dirs d;
    // Runs of blanks, tabs and newlines separate the parameters, also at both ends.
    Harness h(d.log.path, d.run.path, {"--program", kStub, "--params", " \t slowstart\n\t x  y \n"},
              {"HA_NIM_ARE_YOU_ALIVE_PERIOD=2", "HB_NIM_LOG_LEVEL=3"});
    const int pid = pid_of(h.wait_for("run pid=", 60));
    ASSERT_GT(pid, 1);
    const std::string dir = d.run.path + "/nim";
    const std::string sock = dir + "/nimstub." + std::to_string(pid);
    struct stat st;
    // 3000 tries of 20 ms allow 60 s for the socket to appear; the stat after the loop turns a
    // time-out into a failure.
    for (int i = 0; i < 3000 && stat(sock.c_str(), &st) != 0; ++i)
        usleep(20000);
    ASSERT_EQ(0, stat(sock.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    // Another process (this one) connects before the module: refused, closed.
    const int intruder = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(0, connect(intruder, reinterpret_cast<sockaddr *>(&a), sizeof a));
    pollfd p = {intruder, POLLIN, 0};
    // A close by the peer makes the socket readable, and the read that follows returns 0 for end
    // of stream. Polling first keeps a connection left open from blocking the test for good.
    ASSERT_EQ(1, poll(&p, 1, 60000));
    char c;
    EXPECT_EQ(0, read(intruder, &c, 1)) << "the intruder's connection stays open";
    ::close(intruder);

    ASSERT_NE("", h.wait_for("state NIM_STATE_OPEN", 60));
    const auto first = Clock::now();
    ASSERT_NE("", h.wait_for("alive 1", 60));
    const auto one = Clock::now();
    ASSERT_NE("", h.wait_for("alive 3", 60));
    const auto three = Clock::now();
    // The stub counts no packet here (nothing is sent through it): it is asked again a
    // second after each answer, not at the period (2 s; the period once packets flow is
    // the events test's). Two such waits lie between the first and the third answer.
    EXPECT_GE(three - one, std::chrono::milliseconds(1800));
    // The bounds leave 200 ms of slack per second for the delay in reading the event lines: 800 ms
    // for one wait, 1800 ms for two.
    EXPECT_GE(one - first, std::chrono::milliseconds(800));

    // The stub logs its arguments joined by "|". The 3 is the HB_NIM_LOG_LEVEL given above, and no
    // empty argument comes from the runs of blanks.
    EXPECT_NE(std::string::npos, logs(d.log, "nim.tpsv.zt0").find("argv " + kStub + "|-l|3|slowstart|x|y\n"));
    const std::string service = service_log(d.log);
    EXPECT_NE(std::string::npos, service.find("Open NIM operation was successful. Interface zt0. Address 127.0.0.1."));
    EXPECT_NE(std::string::npos, service.find("Refused a connection on " + sock));

    // The OPEN the module received, read by tpsvwire.
    const std::string capture = d.log.path + "/nim.tpsv.zt0.msgs";
    // The first four bytes of the capture are a little-endian length s, and the first message
    // takes 24 + s bytes. Cutting there keeps later messages out of the decoding.
    const std::string cmd = "python3 -c \"import sys; sys.path.insert(0, '/usr/lib/zt-test'); "
                            "from tpsvwire import nim; import struct; "
                            "b = open('" + capture + "', 'rb').read(); "
                            "s = struct.unpack_from('<I', b)[0]; m = nim.Message.decode(b[:24 + s]); "
                            "print(m.type, m.addr.ip, m.addr.port, m.open_data.min_packet_size, "
                            "m.open_data.max_packet_size, m.open_data.num_send_retries, len(m.local), "
                            "[r.ip for r in m.remote], [r.port for r in m.remote])\"";
    FILE *py = popen(cmd.c_str(), "r");
    char line[512] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof line, py));
    pclose(py);
    // In print order: type 1, our address and port 4890, packet sizes 76 and 9564, 4 send retries,
    // no local entries, and the single peer from --nodes with port 0.
    EXPECT_STREQ("1 127.0.0.1 4890 76 9564 4 0 ['127.0.0.2'] [0]\n", line);
}

TEST(NimModule, ThreeDeathsAreTwoRestartsThenTheAdapterIsDisabled)
{
    // The listener exists before the harness starts, so entries logged early are not missed.
    ZtLogListener syslog;
    std::vector<std::string> seen;
    Dirs d;
    Harness h(d.log.path, d.run.path, {"--program", kStub});
    std::vector<int> pids;
    for (int round = 0; round < 3; ++round) {
        const int pid = pid_of(h.wait_for("run pid=", 60));
        ASSERT_GT(pid, 1) << "round " << round;
        ASSERT_NE("", h.wait_for("state NIM_STATE_OPEN", 60)) << "round " << round;
        pids.push_back(pid);
        // The kill comes only after the module has opened, so each of the three deaths is that of
        // a working module. The next round's wait for "run pid=" then proves the restart.
        kill(pid, SIGKILL);
    }
    EXPECT_NE("", h.wait_for("handle_disable_adapter 0", 60));
    EXPECT_NE("", h.wait_for("deleted", 60));
    // Here the time-out is the wanted result: two seconds pass without another start.
    EXPECT_EQ("", h.wait_for("run pid=", 2)) << "a fourth start";
    const std::string service = service_log(d.log);
    EXPECT_EQ(3, count(service, "2523-270")) << service;
    for (int pid : pids)
        EXPECT_NE(std::string::npos, service.find("process pid " + std::to_string(pid) + " terminated. Signal number: 9"));
    struct stat st;
    EXPECT_EQ(0, stat((d.log.path + "/nim.tpsv.zt0.saved").c_str(), &st)) << "the module log was not kept";
    EXPECT_TRUE(syslog_has(syslog, seen, "TS_NIM_DIED_ER"));
    EXPECT_TRUE(syslog_has(syslog, seen, "TS_LOC_DOWN_ST"));
}

TEST(NimModule, GarbageIsAnsweredWithExit)
{
    ZtLogListener syslog;
    std::vector<std::string> seen;
    Dirs d;
    Harness h(d.log.path, d.run.path, {"--program", kStub, "--params", "garbage"});
    ASSERT_GT(pid_of(h.wait_for("run pid=", 60)), 1);
    // A second start means that the first module has been ended and replaced, so what was logged
    // about it can be read now.
    ASSERT_GT(pid_of(h.wait_for("run pid=", 60)), 1) << "no restart after the unexpected messages";
    const std::string service = service_log(d.log);
    EXPECT_NE(std::string::npos, service.find("sent unexpected messages. Status 0. Message type 31. Number of messages: 5. "
                                              "Message version 1002."));
    // The prefix also matches names such as "nim.tpsv.zt0.saved", so the first module's log is
    // found even though its successor has started.
    const std::string module = logs(d.log, "nim.tpsv.zt0");
    std::string events;
    for (const std::string &l : h.lines())
        events += l + "\n";
    EXPECT_NE(std::string::npos, module.find("EXIT")) << "module logs:\n" << module << "events:\n" << events;
    EXPECT_TRUE(syslog_has(syslog, seen, "TS_NIM_ERROR_MSG_ER"));
}

TEST(NimModule, SilentModuleEndsAfterTwelveUnansweredWaits)
{
    Dirs d;
    // The daemon's clock runs 20 times faster: 12 waits of 10 s take 6 s.
    Harness h(d.log.path, d.run.path, {"--program", kStub, "--params", "silent", "--clock-rate", "20"},
              {"HA_NIM_ARE_YOU_ALIVE_PERIOD=1"});
    ASSERT_GT(pid_of(h.wait_for("run pid=", 60)), 1);
    ASSERT_NE("", h.wait_for("state NIM_STATE_OPEN", 60));
    // The 40 s are real time, well above the 6 s that the faster clock needs for the twelve waits.
    ASSERT_GT(pid_of(h.wait_for("run pid=", 40)), 1) << "the silent module was not ended";
    const std::string service = service_log(d.log);
    EXPECT_NE(std::string::npos, service.find("'Are You Alive' message. Interface zt0. Index 1. Count 12."));
    EXPECT_EQ(std::string::npos, service.find("Count 13."));
    const std::string module = logs(d.log, "nim.tpsv.zt0");
    EXPECT_EQ(1, count(module, "ARE_YOU_ALIVE")) << "the question was asked again";
    EXPECT_NE(std::string::npos, module.find("EXIT"));
}

TEST(NimModule, AModuleThatWillNotEndIsReportedAndItsAdapterDisabled)
{
    ZtLogListener syslog;
    std::vector<std::string> seen;
    Dirs d;
    // Declared outside the block because the replacement module has to be killed after the harness
    // is gone.
    int restarted = -1;
    {
        // Daemon time 20 times faster: 12 unanswered waits, then 60 s for the module to end.
        Harness h(d.log.path, d.run.path,
                  {"--program", kStub, "--params", "silent stubborn", "--clock-rate", "20"},
                  {"HA_NIM_ARE_YOU_ALIVE_PERIOD=1"});
        const int pid = pid_of(h.wait_for("run pid=", 60));
        ASSERT_GT(pid, 1);
        // The twelve waits of 10 s and the 60 s for ending make 180 s of daemon time, which is 9 s
        // at rate 20, well within these limits.
        ASSERT_NE("", h.wait_for("state NIM_STATE_WAIT_DEATH", 30));
        EXPECT_NE("", h.wait_for("handle_disable_adapter 0", 60));
        const std::string service = service_log(d.log);
        EXPECT_NE(std::string::npos,
                  service.find("NIM (zt0) process PID " + std::to_string(pid) + " taking too long to terminate."));
        EXPECT_TRUE(syslog_has(syslog, seen, "TS_LOC_DOWN_ST"));
        // Signal 0 delivers nothing and only tests that the process exists.
        EXPECT_EQ(0, kill(pid, 0)) << "the module ended after all";
        // Once it ends the dead-module check, still polling, reaps it and starts another.
        kill(pid, SIGKILL);
        restarted = pid_of(h.wait_for("run pid=", 60));
        EXPECT_GT(restarted, 1) << "not restarted after it ended";
    }
    // Without a restart the value is -1, and kill must not be called with that.
    if (restarted > 1)
        kill(restarted, SIGKILL); // it outlives the harness by design
}

TEST(NimModule, AProgramOthersCouldChangeIsNotRun)
{
    // The first case is the control: the same copy of the stub does run when neither file nor
    // directory is open to others. Each other case opens one write permission, such as 0757 for
    // others or 0775 for the group.
    struct Case {
        const char *why;
        mode_t dir_mode, file_mode;
        bool runs;
    } cases[] = {
        {"root's, closed", 0755, 0755, true},
        {"the file writable by others", 0755, 0757, false},
        {"the file writable by its group", 0755, 0775, false},
        {"its directory writable by others", 0777, 0755, false},
    };
    const std::string base = "/var/lib/zt-nimtest";
    mkdir(base.c_str(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The modes appear in decimal in the name: 0755 and 0757 give "d493_495".
        const std::string dir = base + "/d" + std::to_string(c.dir_mode) + "_" + std::to_string(c.file_mode);
        const std::string prog = dir + "/nimstub";
        mkdir(dir.c_str(), 0755);
        // mkdir's mode is cut down by the umask, so chmod sets the exact bits; 0777 would
        // otherwise usually become 0755.
        chmod(dir.c_str(), c.dir_mode);
        tpsvtest::write_file(prog, tpsvtest::read_file(kStub));
        chmod(prog.c_str(), c.file_mode);
        Dirs d;
        Harness h(d.log.path, d.run.path, {"--program", prog, "--clock-rate", "10"});
        if (c.runs) {
            EXPECT_NE("", h.wait_for("state NIM_STATE_OPEN", 60));
        } else {
            EXPECT_NE("", h.wait_for("deleted", 30));
            const std::string service = service_log(d.log);
            // A refused start counts as a death like any other: three exits with 13, then the
            // adapter is deleted.
            EXPECT_EQ(3, count(service, "Exit value (if not signal): 13.")) << service;
            EXPECT_EQ(std::string::npos, service.find("NIM_STATE_OPEN"));
            EXPECT_EQ("", logs(d.log, "nim.tpsv.zt0")) << "the program ran";
        }
        // The harness is still running here and ends at the close of the loop body; a program in
        // use can still be unlinked.
        unlink(prog.c_str());
        rmdir(dir.c_str());
    }
    rmdir(base.c_str());
}

TEST(NimModule, TheInterfaceGoingDownAndUpReachesTheDaemon)
{
    // This needs the right to create interfaces. Both ends of a veth pair have to be up before
    // either has a carrier.
    ASSERT_EQ(0, system("ip link add zt-nim0 type veth peer name zt-nim1 && ip addr add 10.9.9.1/24 dev zt-nim0 && "
                        "ip link set zt-nim1 up && ip link set zt-nim0 up"));
    Dirs d;
    // Receive interval 2 s x sensitivity 2: the adapter is disabled 4 s after a down.
    Harness h(d.log.path, d.run.path,
              {"--program", kStub, "--address", "10.9.9.1", "--nodes", "10.9.9.2", "--sensitivity", "2"});
    ASSERT_NE("", h.wait_for("state NIM_STATE_OPEN", 60));
    // Polls for up to 60 s (600 times 100 ms), as these messages are awaited in the log and not as
    // event lines. The whole log is searched each time, so a text that was logged earlier matches
    // at once.
    auto service_has = [&](const std::string &what) {
        for (int i = 0; i < 600; ++i) {
            if (service_log(d.log).find(what) != std::string::npos)
                return true;
            usleep(100000);
        }
        return false;
    };
    ASSERT_EQ(0, system("ip link set zt-nim0 down"));
    EXPECT_TRUE(service_has("Adapter is down."));
    EXPECT_TRUE(service_has("Scheduling timer to mark adapter as disabled in 4 seconds."));
    ASSERT_EQ(0, system("ip link set zt-nim0 up"));
    EXPECT_TRUE(service_has("Canceling the timer to mark adapter as disabled."));
    // Six seconds outlast the 4 s timer, so a timer that had not been cancelled would show up
    // here.
    EXPECT_EQ("", h.wait_for("handle_disable_adapter", 6)) << "disabled although the adapter came back";
    ASSERT_EQ(0, system("ip link set zt-nim0 down"));
    EXPECT_NE("", h.wait_for("handle_disable_adapter 0", 60));
    EXPECT_TRUE(service_has("\"Disable Adapter\" timer expired: Adapter will be disabled."));
    // Deleting one end of the pair removes the other too.
    system("ip link del zt-nim0");
}

} // namespace
