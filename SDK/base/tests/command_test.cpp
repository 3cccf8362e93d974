// The command runner against real processes: a command run as another user (made with
// useradd in the harness) in a GB18030 locale generated into the build, its output
// compared with glibc iconv's conversion of the same bytes, characters cut between
// writes and reads; the user's environment, identity, directory and process group;
// quoting; the runner's exit codes; commands ended by signals; signal dispositions and
// the mask a command starts with; a daemon's zombie reaper that must not take the
// runner's children; control, cancellation and a destructor that does not hang.
#include <CCommand.h>
#include <CException.h>
#include <CTraceComponent.h>

#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kit_test_util.h"
#include "zt_harness.h"

using namespace kestiv_base;
using kittest::TraceFile;

namespace {

const char kUser[] = "ztcmduser";
const char kNoHome[] = "ztcmdnohome";
const char kNoShell[] = "ztcmdnoshell";
const char kEmptyShell[] = "ztcmdemptyshell";
const char kLocale[] = "zh_CN.GB18030";

// The reference: glibc's iconv over the whole input.
std::string glibcIconv(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << strerror(errno);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Whether text is whole UTF-8 characters (nothing cut at either end).
bool wholeUtf8(const std::string &text)
{
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    std::string out(text.size() * 4 + 4, '\0');
    char *ip = const_cast<char *>(text.data()), *op = out.data();
    size_t il = text.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    iconv_close(cd);
    return ok;
}

// A runner that keeps what it is given.
class Recorder : public CCommand {
public:
    explicit Recorder(unsigned int buffer = 4096) : CCommand(buffer) {}
    ~Recorder() { waitCompletion(nullptr); } // its callbacks use this object

    void outputCapture(char *out, int outLength, char *err, int errLength) override
    {
        std::lock_guard<std::mutex> hold(m_);
        EXPECT_EQ(out[outLength], '\0');
        EXPECT_EQ(err[errLength], '\0');
        outPieces_.emplace_back(out, static_cast<size_t>(outLength));
        errPieces_.emplace_back(err, static_cast<size_t>(errLength));
    }
    void commandComplete(int code) override
    {
        std::lock_guard<std::mutex> hold(m_);
        completed_ = code;
        callbackThread_ = std::this_thread::get_id();
    }
    void commandError(std::exception &e) override
    {
        std::lock_guard<std::mutex> hold(m_);
        error_ = e.what();
    }

    // The completion code of a run on the object's thread: from waitCompletion while it
    // is busy, else from commandComplete, which ran before the run stopped being busy.
    int endCode()
    {
        int code = -1000;
        return waitCompletion(&code) == 0 ? code : completed();
    }

    std::string out() const { return join(outPieces_); }
    std::string err() const { return join(errPieces_); }
    std::vector<std::string> outPieces() const
    {
        std::lock_guard<std::mutex> hold(m_);
        return outPieces_;
    }
    std::vector<std::string> errPieces() const
    {
        std::lock_guard<std::mutex> hold(m_);
        return errPieces_;
    }
    size_t calls() const
    {
        std::lock_guard<std::mutex> hold(m_);
        return outPieces_.size();
    }
    int completed() const
    {
        std::lock_guard<std::mutex> hold(m_);
        return completed_;
    }
    std::thread::id callbackThread() const
    {
        std::lock_guard<std::mutex> hold(m_);
        return callbackThread_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_);
        outPieces_.clear();
        errPieces_.clear();
    }

private:
    std::string join(const std::vector<std::string> &pieces) const
    {
        std::lock_guard<std::mutex> hold(m_);
        std::string s;
        for (const auto &p : pieces)
            s += p;
        return s;
    }
    mutable std::mutex m_;
    std::vector<std::string> outPieces_, errPieces_;
    int completed_ = -1000;
    std::thread::id callbackThread_;
    std::string error_;
};

// Runs as the daemon's user and waits; the completion code.
int runWait(Recorder &r, const char *command, char *const *env = nullptr, unsigned int capture = 3)
{
    int code = -1000;
    r.runCommandWait(command, env, &code, capture);
    return code;
}

int runAs(Recorder &r, const char *user, const char *command, char *const *env = nullptr)
{
    int code = -1000;
    r.runUserCommandWait(command, env, user, &code, 3);
    return code;
}

// The users of the tests, made once per program on the harnessed host (its /etc is a
// private overlay): one with a home of its own, one whose home is missing, one whose
// shell is missing and one with an empty shell field.
struct Users {
    std::string home;
    uid_t uid = 0;
    gid_t gid = 0;
    gid_t extraGroup = 0;

    static Users &get()
    {
        static Users *u = new Users;
        return *u;
    }

private:
    Users()
    {
        // Users and a locale are added to /etc and /usr: only where those are private.
        zt::require_harness("users into /etc and a locale into /usr");
        char tmpl[] = "/tmp/ztcmdhome-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        home = dir + "/" + kUser;
        auto sh = [](const std::string &cmd) {
            if (system(cmd.c_str()) != 0)
                throw std::runtime_error(cmd + " failed (outside the harness?)");
        };
        sh("groupadd ztcmdextra");
        sh(std::string("useradd -M -U -G ztcmdextra -s /bin/sh -d ") + home + " " + kUser);
        sh(std::string("useradd -M -U -s /bin/sh -d /nonexistent/home ") + kNoHome);
        sh(std::string("useradd -M -U -s /nonexistent/shell -d ") + dir + " " + kNoShell);
        sh(std::string("useradd -M -U -s '' -d ") + dir + " " + kEmptyShell);
        struct passwd *pw = getpwnam(kUser);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        extraGroup = getgrnam("ztcmdextra")->gr_gid;
        mkdir(home.c_str(), 0700);
        if (chown(home.c_str(), uid, gid) != 0)
            throw std::runtime_error("chown");
        // The generated locale, where the system looks (/usr is the harness's overlay).
        const char *locales = getenv("ZT_TEST_LOCALES");
        if (!locales)
            throw std::runtime_error("ZT_TEST_LOCALES not set");
        sh(std::string("mkdir -p /usr/lib/locale && cp -r ") + locales + "/" + kLocale + " /usr/lib/locale/");
    }
};

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceFile::get();
        ASSERT_EQ(tr_set_trace_levels_1("_SDK:Errors=1,_SDK:Info=1"), 0);
        users_ = &Users::get();
    }
    Users *users_ = nullptr;
};

// Text in every width GB18030 has: ASCII, two-byte (CJK, Latin with accents, the euro)
// and four-byte (U+0080, the yen sign) characters; long enough for many reads. (The
// utility library converts through UCS-2, so characters beyond U+FFFF would arrive as
// byte escapes rather than as glibc's UTF-8.)
std::string sampleUtf8()
{
    std::string s;
    for (int i = 0; i < 400; ++i)
        s += "line " + std::to_string(i) + ": 漢字かな é ü \u0080 ¥ € ¤ ——\n";
    return s;
}

TEST_F(Commands, OtherUserInAnotherCodeSetMatchesGlibcIconvWithNoCharacterCut)
{
    const std::string gb = glibcIconv("UTF-8", "GB18030", sampleUtf8());
    const std::string file = users_->home + "/sample.gb";
    {
        std::ofstream(file, std::ios::binary) << gb;
    }
    chown(file.c_str(), users_->uid, users_->gid);
    const std::string expected = glibcIconv("GB18030", "UTF-8", gb);
    ASSERT_EQ(expected, sampleUtf8());

    char lang[] = "LANG=zh_CN.GB18030";
    char *env[] = {lang, nullptr};
    // A small buffer: most reads end inside a character.
    for (unsigned int buffer : {64u, 100u, 4096u}) {
        SCOPED_TRACE(buffer);
        Recorder r(buffer);
        const std::string cmd = "cat sample.gb; cat sample.gb >&2";
        ASSERT_EQ(runAs(r, kUser, cmd.c_str(), env), 0);
        EXPECT_EQ(r.out(), expected);
        EXPECT_EQ(r.err(), expected);
        for (const auto &p : r.outPieces())
            ASSERT_TRUE(wholeUtf8(p)) << p;
        for (const auto &p : r.errPieces())
            ASSERT_TRUE(wholeUtf8(p)) << p;
        if (buffer == 64u) {
            EXPECT_GT(r.calls(), 100u);
        }
    }
}

TEST_F(Commands, ACharacterSplitAcrossTwoWritesArrivesWhole)
{
    char lang[] = "LANG=zh_CN.GB18030";
    char *env[] = {lang, nullptr};
    // U+0080 is 81 30 81 30 in GB18030; 漢 is 9D 68. The command writes the first half
    // of each on both streams, waits until the runner has handed on what came before
    // them on both, then writes the second halves: each character is cut between reads.
    class Handshake final : public Recorder {
    public:
        explicit Handshake(std::string flag) : Recorder(64), flag_(std::move(flag)) {}
        void outputCapture(char *out, int outLength, char *err, int errLength) override
        {
            Recorder::outputCapture(out, outLength, err, errLength);
            if (!this->out().empty() && !this->err().empty())
                std::ofstream{flag_};
        }

    private:
        std::string flag_;
    };
    kittest::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    Handshake r(dir / "flag");
    const std::string cmd = "printf 'a\\201\\060'; printf 'x\\235' >&2; while [ ! -e " + (dir / "flag") +
                            " ]; do sleep 0.01; done; printf '\\201\\060b'; printf '\\150y' >&2";
    ASSERT_EQ(runAs(r, kUser, cmd.c_str(), env), 0);
    EXPECT_EQ(r.out(), "a\u0080b");
    EXPECT_EQ(r.err(), "x漢y");
    const auto outs = r.outPieces(), errs = r.errPieces();
    for (size_t i = 0; i < outs.size(); ++i) {
        ASSERT_TRUE(wholeUtf8(outs[i]));
        ASSERT_TRUE(wholeUtf8(errs[i]));
    }
    // The first halves were read before the second ones were written: the characters
    // came with the later pieces, whole.
    EXPECT_GE(outs.size(), 2u);

    // A stream that ends inside a character still delivers its bytes, escaped.
    Recorder cut(64);
    ASSERT_EQ(runAs(cut, kUser, "printf 'z\\201\\060'", env), 0);
    EXPECT_EQ(cut.out().substr(0, 1), "z");
    EXPECT_GT(cut.out().size(), 1u);
    EXPECT_TRUE(wholeUtf8(cut.out()));
}

TEST_F(Commands, TheUsersEnvironmentIdentityDirectoryAndProcessGroup)
{
    {
        std::ofstream etc("/etc/environment");
        etc << "# set for the test\nPATH=/usr/bin:/bin:/zt/etc\nFROM_FILE=1\nnoequals\n"
               "LC_MESSAGES=C@lft\nHOME=/wrong\n";
    }
    setenv("ZT_DAEMON_ONLY", "1", 1);
    char add1[] = "ADDED=2", add2[] = "FROM_FILE=3";
    char *env[] = {add1, add2, nullptr};
    Recorder r;
    ASSERT_EQ(runAs(r, kUser, "env", env), 0);
    std::set<std::string> got;
    std::istringstream lines(r.out());
    for (std::string line; std::getline(lines, line);)
        got.insert(line);
    // sh adds PWD (and dash nothing else); the rest is exactly what the runner built.
    got.erase("PWD=" + users_->home);
    const std::set<std::string> expected = {
        "PATH=/usr/bin:/bin:/zt/etc", "FROM_FILE=3", "ADDED=2", "HOME=" + users_->home,
        "SHELL=/bin/sh", "LOGNAME=" + std::string(kUser), "USER=" + std::string(kUser)};
    EXPECT_EQ(got, expected) << r.out();

    r.clear();
    ASSERT_EQ(runAs(r, kUser, "id -u; id -g; id -G; pwd; echo $$; cut -d' ' -f5 /proc/$$/stat"), 0);
    std::istringstream in(r.out());
    std::string uid, gid, groups, pwd, pid, pgid;
    std::getline(in, uid);
    std::getline(in, gid);
    std::getline(in, groups);
    std::getline(in, pwd);
    std::getline(in, pid);
    std::getline(in, pgid);
    EXPECT_EQ(uid, std::to_string(users_->uid));
    EXPECT_EQ(gid, std::to_string(users_->gid));
    std::set<std::string> gs;
    std::istringstream g(groups);
    for (std::string x; g >> x;)
        gs.insert(x);
    EXPECT_EQ(gs, (std::set<std::string>{std::to_string(users_->gid), std::to_string(users_->extraGroup)}));
    EXPECT_EQ(pwd, users_->home);
    EXPECT_EQ(pid, pgid); // the leader of a process group of its own

    // Without a PATH in /etc/environment, the default one; without the file, nothing
    // from it.
    unlink("/etc/environment");
    r.clear();
    ASSERT_EQ(runAs(r, kUser, "echo $PATH; echo ${FROM_FILE:-none}"), 0);
    EXPECT_EQ(r.out(), ":/usr/ucb:/bin:/usr/bin\nnone\n");
}

TEST_F(Commands, QuotingSplitsTheWordsOfACommandLine)
{
    const struct {
        const char *line;
        const char *output;
    } cases[] = {
        {"/usr/bin/printf '[%s]' a 'b c' d", "[a][b c][d]"},
        {"/usr/bin/printf [%s] ab'c d'e", "[abc de]"},
        {"/usr/bin/printf [%s] \"x y\"z 'q\"r'", "[x yz][q\"r]"},
        {"/usr/bin/printf [%s] '' x", "[][x]"},
        {"  /usr/bin/printf\t[%s]   a\t\tb  ", "[a][b]"},
        {"/usr/bin/printf [%s] 'open quote to the end", "[open quote to the end]"},
        {"/usr/bin/printf [%s] a\\ b", "[a\\][b]"}, // no escape character
        {"printf [%s] found along PATH", "[found][along][PATH]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Recorder r;
        EXPECT_EQ(runWait(r, c.line), 0);
        EXPECT_EQ(r.out(), c.output);
    }
    // The first argument of an absolute path is its last component.
    Recorder r;
    ASSERT_EQ(runWait(r, "/bin/cat /proc/self/cmdline"), 0);
    EXPECT_EQ(r.out(), std::string("cat\0/proc/self/cmdline\0", 23));
    // A script without "#!" runs under /bin/sh, as execvp would run it.
    kittest::TempDir dir;
    {
        std::ofstream(dir / "script") << "echo script \"$1\"\n";
    }
    chmod((dir / "script").c_str(), 0755);
    Recorder s;
    EXPECT_EQ(runWait(s, (dir / "script arg").c_str()), 0);
    EXPECT_EQ(s.out(), "script arg\n");
}

TEST_F(Commands, TheRunnersExitCodesAndExceptions)
{
    const struct {
        const char *what;
        const char *user; // null: the daemon's user
        const char *command;
        int code;
    } cases[] = {
        {"a missing program", nullptr, "/nonexistent/program arg", 255},
        {"a missing program along PATH", nullptr, "no-such-program-here", 255},
        {"an empty command", nullptr, "", 255},
        {"a command of blanks", nullptr, " \t ", 255},
        {"a user without a home", kNoHome, "true", 254},
        {"a user whose shell is missing", kNoShell, "true", 255},
        {"a missing program through the user's shell: the shell's code", kUser, "no-such-program-here", 127},
        {"a user with an empty shell field gets /bin/sh", kEmptyShell, "exit 3", 3},
        {"an exit code", nullptr, "/bin/sh -c 'exit 42'", 42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        EXPECT_EQ(c.user ? runAs(r, c.user, c.command) : runWait(r, c.command), c.code);
        EXPECT_EQ(r.isComplete(), 1);
    }
    Recorder r;
    int code = -1;
    EXPECT_THROW(r.runCommandWait(nullptr, nullptr, &code, 3), CCommandInvalid);
    EXPECT_THROW(r.runUserCommandWait(nullptr, nullptr, kUser, &code, 3), CCommandInvalid);
    EXPECT_THROW(r.runUserCommandWait("true", nullptr, nullptr, &code, 3), CCommandNoUserName);
    try {
        r.runUserCommand("true", nullptr, "no-such-user-here", 3);
        ADD_FAILURE();
    } catch (const CCommandNoUserName &e) {
        EXPECT_STREQ(e.what(), "CCommandNoUser");
    }
    EXPECT_EQ(r.isComplete(), 1); // nothing left busy
    EXPECT_EQ(r.waitCompletion(&code), -1);
}

TEST_F(Commands, ACommandEndedByASignalIsReportedAsFailed)
{
    const struct {
        const char *command;
        int code;
    } cases[] = {
        {"/bin/sh -c 'kill -TERM $$'", 128 + SIGTERM},
        {"/bin/sh -c 'kill -KILL $$'", 128 + SIGKILL},
        {"/bin/sh -c 'kill -SEGV $$'", 128 + SIGSEGV},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Recorder r;
        EXPECT_EQ(runWait(r, c.command), c.code);
    }
    // Through the user's shell and on the object's thread alike.
    Recorder u;
    EXPECT_EQ(runAs(u, kUser, "kill -INT $$"), 128 + SIGINT);
    Recorder t;
    t.runCommand("/bin/sh -c 'kill -TERM $$'", nullptr, 3);
    EXPECT_EQ(t.endCode(), 128 + SIGTERM);
    EXPECT_EQ(t.completed(), 128 + SIGTERM);
}

// The bits of a "Sig..:" line of /proc/<pid>/status.
uint64_t sigLine(const std::string &status, const char *name)
{
    size_t at = status.find(name);
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + strlen(name)), nullptr, 16);
}

TEST_F(Commands, ACommandStartsWithDefaultSignalsAndNoneBlocked)
{
    // The daemon ignores and blocks signals and has handlers of its own; none of it
    // reaches the command.
    struct sigaction ign = {}, handler = {}, oldPipe, oldInt, oldUsr2;
    ign.sa_handler = SIG_IGN;
    handler.sa_handler = [](int) {};
    sigaction(SIGPIPE, &ign, &oldPipe);
    sigaction(SIGINT, &ign, &oldInt);
    sigaction(SIGUSR2, &handler, &oldUsr2);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    for (bool asUser : {false, true}) {
        SCOPED_TRACE(asUser);
        Recorder r;
        // Read by the command's own process (cat or the shell's exec'd cat).
        EXPECT_EQ(asUser ? runAs(r, kUser, "exec cat /proc/self/status") : runWait(r, "/bin/cat /proc/self/status"), 0);
        EXPECT_EQ(sigLine(r.out(), "SigBlk:"), 0u) << r.out();
        EXPECT_EQ(sigLine(r.out(), "SigIgn:"), 0u);
        EXPECT_EQ(sigLine(r.out(), "SigCgt:"), 0u);
    }
    // And a writer whose reader has gone dies of SIGPIPE, as it would from a shell.
    Recorder r;
    EXPECT_EQ(runWait(r, "/bin/bash -c 'yes | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}'"), 0);
    EXPECT_EQ(r.out(), std::to_string(128 + SIGPIPE) + "\n");

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGUSR2, &oldUsr2, nullptr);
}

std::atomic<int> reaped{0};
void zombieReaper(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        ++reaped;
    errno = saved;
}

TEST_F(Commands, TheRunnerCollectsItsOwnChildrenWhateverReaperTheDaemonHas)
{
    struct sigaction reaper = {}, ign = {}, old;
    reaper.sa_handler = zombieReaper;
    reaper.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    ign.sa_handler = SIG_IGN;
    const struct {
        const char *what;
        struct sigaction *action;
    } cases[] = {{"a handler that reaps every child", &reaper}, {"SIGCHLD ignored", &ign}};
    sigaction(SIGCHLD, nullptr, &old);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sigaction(SIGCHLD, c.action, nullptr);
        reaped = 0;
        for (int i = 0; i < 20; ++i) {
            Recorder r;
            EXPECT_EQ(runWait(r, "/bin/sh -c 'exit 7'"), 7);
            EXPECT_EQ(runAs(r, kUser, "exit 9"), 9);
        }
        Recorder t;
        t.runCommand("/bin/sh -c 'sleep 0.1; exit 5'", nullptr, 0);
        EXPECT_EQ(t.endCode(), 5);
        EXPECT_EQ(reaped, 0); // the reaper never saw them
        // While the reaper still takes the daemon's other children.
        pid_t other = fork();
        if (other == 0)
            _exit(0);
        if (c.action == &reaper) {
            for (int i = 0; i < 6000 && reaped == 0; ++i)
                usleep(10000);
            EXPECT_EQ(reaped, 1);
        }
        waitpid(other, nullptr, 0);
    }
    sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(Commands, BusyRunsAndWaitingAndTheObjectsThread)
{
    Recorder r;
    EXPECT_EQ(r.waitCompletion(nullptr), -1);
    // The first run goes on until the test lets it end.
    kittest::TempDir dir;
    const std::string flag = dir / "flag";
    const std::string first = "/bin/sh -c 'while [ ! -e " + flag + " ]; do sleep 0.01; done; echo done'";
    r.runCommand(first.c_str(), nullptr, 3);
    EXPECT_EQ(r.isComplete(), 0);
    int code = -1;
    EXPECT_THROW(r.runCommandWait("/bin/true", nullptr, &code, 3), CCommandRunning);
    EXPECT_THROW(r.runUserCommand("true", nullptr, kUser, 3), CCommandRunning);
    EXPECT_EQ(r.isComplete(), 0);
    std::ofstream{flag};
    EXPECT_EQ(r.endCode(), 0); // the first run was left alone
    EXPECT_EQ(r.out(), "done\n");
    EXPECT_EQ(r.completed(), 0);
    EXPECT_NE(r.callbackThread(), std::this_thread::get_id());
    // One run after another on the object's thread, at once.
    for (int i = 0; i < 20; ++i) {
        r.runCommand("/bin/sh -c 'exit 6'", nullptr, 3);
        EXPECT_EQ(r.endCode(), 6);
    }
    // Without capture there is nothing to read: the command's standard files are
    // /dev/null and outputCapture is never called.
    Recorder quiet;
    r.clear();
    EXPECT_EQ(runWait(quiet, "/bin/sh -c 'test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
                             "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && echo lost'",
                      nullptr, 0),
              0);
    EXPECT_EQ(quiet.calls(), 0u);
    // Capturing one stream only.
    Recorder errOnly;
    EXPECT_EQ(runWait(errOnly, "/bin/sh -c 'echo out; echo err >&2'", nullptr, CCOMMAND_CAPTURE_STDERR), 0);
    EXPECT_EQ(errOnly.out(), "");
    EXPECT_EQ(errOnly.err(), "err\n");
    // Additions reach the daemon-user command with the daemon's environment.
    setenv("ZT_FROM_DAEMON", "d", 1);
    char add[] = "ZT_ADDED=a";
    char *env[] = {add, nullptr};
    Recorder e;
    EXPECT_EQ(runWait(e, "/bin/sh -c 'echo $ZT_FROM_DAEMON$ZT_ADDED'", env), 0);
    EXPECT_EQ(e.out(), "da\n");
}

TEST_F(Commands, ADerivedClassConvertsTextIntoACommandsCodeSet)
{
    class Converting final : public CCommand {
    public:
        Converting() : CCommand(256) {}
        using CCommand::iconvOpenU2S;
        using CCommand::iconvStr;
    } c;
    char *out = nullptr;
    EXPECT_NE(c.iconvStr("x", &out), 0); // nothing open yet
    ASSERT_EQ(c.iconvOpenU2S("GB18030"), 0);
    const std::string text = "漢字 é \u0080 ¥";
    ASSERT_EQ(c.iconvStr(text.c_str(), &out), 0);
    EXPECT_EQ(std::string(out), glibcIconv("UTF-8", "GB18030", text));
    free(out);
    EXPECT_NE(c.iconvOpenU2S("NO-SUCH-CODESET"), 0);
}

// The process's state letter in /proc/<pid>/stat.
char stateOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 6000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Starts "echo $$; exec sleep" on the object's thread and returns the command's pid.
pid_t startSleeper(Recorder &r, const char *extra = "")
{
    const std::string cmd = std::string("/bin/sh -c 'echo $$; ") + extra + "exec sleep 30'";
    r.runCommand(cmd.c_str(), nullptr, 3);
    EXPECT_TRUE(eventually([&] { return r.out().find('\n') != std::string::npos; }));
    return static_cast<pid_t>(std::stol(r.out()));
}

TEST_F(Commands, StopContinueInterruptQuitAndKill)
{
    Recorder r;
    pid_t pid = startSleeper(r);
    r.stopCommand();
    EXPECT_TRUE(eventually([&] { return stateOf(pid) == 'T'; }));
    r.continueCommand();
    EXPECT_TRUE(eventually([&] { return stateOf(pid) == 'S'; }));
    r.stopCommand();
    EXPECT_TRUE(eventually([&] { return stateOf(pid) == 'T'; }));
    r.quitCommand(); // continues, as continue does
    EXPECT_TRUE(eventually([&] { return stateOf(pid) == 'S'; }));
    r.interruptCommand();
    EXPECT_EQ(r.endCode(), 128 + SIGINT);

    r.clear();
    pid = startSleeper(r, "trap \"\" INT TERM; ");
    r.interruptCommand(); // ignored by the command
    r.killCommand();      // SIGKILL cannot be
    EXPECT_EQ(r.endCode(), 128 + SIGKILL);
    EXPECT_EQ(kill(pid, 0), -1); // collected: no zombie left
    // Signals with nothing busy go nowhere.
    r.killCommand();
    r.stopCommand();
}

TEST_F(Commands, CancellingTheThreadEndsAndCollectsItsCommand)
{
    Recorder r;
    pid_t pid = startSleeper(r);
    r.syncStop();
    EXPECT_EQ(r.isComplete(), 1);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH); // ended and collected
    // The object is usable again.
    int code = -1;
    r.clear();
    EXPECT_EQ(runWait(r, "/bin/echo again"), 0);
    EXPECT_EQ(r.out(), "again\n");
    (void)code;
}

TEST_F(Commands, TheDestructorEndsARunAndDoesNotHangOnPipesLeftOpen)
{
    // The command leaves a process behind that keeps its output open: after the kill,
    // capturing would never see the end of it.
    kittest::TempDir dir;
    const std::string pids = dir / "pids";
    class Plain final : public CCommand {
    public:
        Plain() : CCommand(4096) {}
    };
    auto *r = new Plain;
    const std::string cmd = "/bin/sh -c 'sleep 60 & echo $$ $! > " + pids + "; exec sleep 60'";
    r->runCommand(cmd.c_str(), nullptr, 3);
    pid_t child = 0, left = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(pids);
        return static_cast<bool>(in >> child >> left);
    }));
    const auto start = std::chrono::steady_clock::now();
    delete r;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0); // bounded; not a speed goal
    EXPECT_EQ(kill(child, 0), -1); // killed and collected
    EXPECT_EQ(kill(left, 0), 0);   // what it left behind is not ours to end
    kill(left, SIGKILL);
}

// With a leftover grace, a run as a user ends when its shell does: what the shell left in
// its group gets SIGTERM, SIGKILL when it ignores that and holds the pipes, and a process
// outside the group holds the run no longer. Without the grace the run waits for the pipes (the
// default, kept). A group signal reaches the shell's children while it runs.
TEST_F(Commands, WhatAnEndedCommandLeavesHoldingItsPipesEndsWithTheRun)
{
    kittest::TempDir dir;
    chmod(dir.path.c_str(), 0777); // the user writes there
    const std::string pids = dir / "pids";
    // Gone, or a zombie left to whoever reaps the harness's orphans.
    auto ended = [](pid_t pid) {
        const char state = stateOf(pid);
        return state == '?' || state == 'Z';
    };
    auto number = [&pids] {
        std::ifstream in(pids);
        long n = 0;
        return in >> n ? static_cast<pid_t>(n) : pid_t(0);
    };
    const struct {
        const char *why;
        std::string command;
        bool inGroup; // the holder is in the command's group
    } rows[] = {
        {"a child", "sleep 1000 & echo $! > " + pids + "; echo x", true},
        // The pipes close before the shell ends: what is left is ended all the same.
        {"a child whose output goes elsewhere",
         "sleep 1000 >/dev/null 2>&1 & echo $! > " + pids + "; echo x; exec >/dev/null 2>&1; sleep 0.2", true},
        {"a child that ignores SIGTERM", "trap '' TERM; sleep 1000 & echo $! > " + pids + "; echo x", true},
        {"a process in a session of its own",
         "setsid sh -c 'echo $$ > " + pids + "; exec sleep 1000' & while [ ! -s " + pids + " ]; do sleep 0.01; done; echo x",
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        unlink(pids.c_str());
        Recorder r;
        r.setLeftoverGrace(200);
        EXPECT_EQ(runAs(r, kUser, row.command.c_str()), 0);
        EXPECT_EQ(r.out(), "x\n");
        pid_t left = 0;
        ASSERT_TRUE(eventually([&] { return (left = number()) > 0; }));
        if (row.inGroup) {
            EXPECT_TRUE(eventually([&] { return ended(left); }));
        } else {
            EXPECT_EQ(kill(left, 0), 0); // not the run's to end
            kill(left, SIGKILL);
        }
    }

    // The default: the run lasts as long as the pipes are held.
    unlink(pids.c_str());
    Recorder waits;
    const std::string shellPid = dir / "shell";
    const std::string held = "echo $$ > " + shellPid + "; sleep 1000 & echo $! > " + pids + "; echo x";
    waits.runUserCommand(held.c_str(), nullptr, kUser, 3);
    pid_t left = 0, shell = 0;
    ASSERT_TRUE(eventually([&] { return (left = number()) > 0; }));
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(std::ifstream(shellPid) >> shell); }));
    // The shell has ended (its number kept until the run collects it).
    ASSERT_TRUE(eventually([&] { return stateOf(shell) == 'Z'; }));
    // What the shell wrote reaches the capture on the run's own thread, perhaps later.
    EXPECT_TRUE(eventually([&] { return waits.out() == "x\n"; })) << waits.out();
    EXPECT_EQ(waits.isComplete(), 0);
    // SIGTERM to the group: the child goes, the pipes close, the run ends.
    EXPECT_TRUE(waits.signalCommandGroup(SIGTERM));
    EXPECT_EQ(waits.endCode(), 0); // the shell had ended by itself
    EXPECT_TRUE(eventually([&] { return ended(left); }));
    EXPECT_FALSE(waits.signalCommandGroup(SIGTERM)); // nothing runs
}

} // namespace
