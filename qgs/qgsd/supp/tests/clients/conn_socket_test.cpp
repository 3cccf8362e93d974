// The clients' listening socket: its mode and group owner by the environment, the group
// database and the free-socket file; its backlog setting and the missing path; the
// daemon-side user check over the group and password caches (17 users, revalidation on
// the settable clock, the refresh). Each daemon is a child of its own: the socket's
// settings are decided once per process, as at a daemon's start. Accounts are made in
// the test host's root (useradd -M, groupadd, gpasswd).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <grsv_current_time.h>
#include <grsv_dispatch.h>
#include <grsv_supp_conn_socket.h>
#include <grsv_trace.h>

#include "grsv_test_util.h"

namespace {

// start_socket hands this path over in QGSD_SUPP_SOCK. No setting carries kFreeFile, so that
// constant has to equal the path the daemon code reads by itself.
const std::string kSocket = "/var/ha/soc/grsvdsocket";
const std::string kFreeFile = "/var/ha/run/grsv/free_socket";
// Its 14 characters lie between the two lengths the table below has refused, 7 and 65. The word
// must not turn up in any text a child prints, because each row searches the output for it.
const char *const kWord = "Open-Sesame-42";

// Returns the command's standard output without trailing newlines, so it compares directly with
// text such as "660 grsvuser". The exit status is dropped: a command that fails without output
// gives an empty string.
std::string sh(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out.append(b, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// std::stoul throws on empty output, so an account or group that does not exist ends the test
// instead of passing for id 0, which is root.
unsigned id_of(const std::string &command)
{
    return static_cast<unsigned>(std::stoul(sh(command)));
}

// A status still at -1 means the pipe could not be made and no child ran.
struct Outcome {
    int status = -1; // the exit code, or 128 + the signal
    std::string out; // standard output and error
};

// body in a child process, its output (the trace until log files open) collected.
Outcome in_child(const std::function<void()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return {};
    // Text still buffered at the fork would exist in both processes, and the child would write its
    // copy into the pipe as if the body had printed it.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        // _exit flushes no stdio buffers, so buffered output of the body would be lost. Unbuffered
        // output also keeps its order relative to standard error.
        setvbuf(stdout, nullptr, _IONBF, 0);
        // A gtest failure recorded here would stay in the child's copy of the test state, so
        // bodies print their results and the parent checks the text.
        body();
        // Leaves without the exit handlers and static destructors inherited from the test program.
        _exit(0);
    }
    // While the parent holds a write end the read loop below would not see end of file, even after
    // the child is gone.
    close(p[1]);
    Outcome o;
    char b[4096];
    ssize_t n;
    // Reading comes before waitpid: a child that fills the pipe blocks in write until someone
    // reads, so waiting first could hang both processes.
    while ((n = read(p[0], b, sizeof b)) > 0)
        o.out.append(b, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An abort, signal 6 on Linux, becomes 128 + 6 = 134, apart from the 0 of a body that ran to
    // its end.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// Cleared before each start, so that values inherited from the shell running the tests cannot
// change a row. A setting added to the tests' environments belongs here too.
const char *const kSettings[] = {"QGSD_SUPP_SOCK", "QGSD_SOCKET_MAXCONN", "QGSD_GRSVUSER_GROUP", "QGSD_AUTH_BY_DAEMON",
                                 "QGSD_FREE_SOCKET"};

// A daemon's start as far as the socket goes: its settings (NAME=VALUE; the others
// unset), the free-socket file read, the socket created.
void start_socket(const std::vector<std::string> &env, uint32_t level = 0xE1F)
{
    for (const char *name : kSettings)
        unsetenv(name);
    // Set before the caller's entries are applied, so an entry for the same name can replace or
    // remove this default.
    setenv("QGSD_SUPP_SOCK", kSocket.c_str(), 1);
    for (const std::string &e : env) {
        // The first '=' divides name from value. "QGSD_AUTH_BY_DAEMON=" therefore sets an empty
        // value, which turns the check on, while a bare "QGSD_SUPP_SOCK" unsets the variable.
        const size_t eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    grsvtest::fixed_time(level);
    DispatchControl::InitDispatchControl();
    // The word has to be loaded before the socket is created, since a match decides the mode and
    // owner that the socket gets.
    grsv_load_free_socket_word();
    SSuppConnSocket::InitSuppConnSocket();
}

// Tells whether something listens at the path. Nothing needs to accept: the kernel completes the
// connect once listen has been called and the backlog has room. A leftover socket file without a
// listener refuses. Root can connect whatever the mode, so this says nothing about permissions.
bool connects(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A null text leaves no file at all. The assertions return from this helper alone, not from the
// test that called it.
void write_free_file(const char *text, mode_t mode)
{
    // O_EXCL below fails on an existing file, so the one from the row before has to go first.
    unlink(kFreeFile.c_str());
    if (text == nullptr)
        return;
    const int fd = open(kFreeFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(strlen(text)), write(fd, text, strlen(text)));
    // The umask can take bits away from the mode given to open. fchmod sets exactly the wanted
    // one, which the row with 0644 depends on.
    ASSERT_EQ(0, fchmod(fd, mode));
    close(fd);
}

class ConnSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, system("mkdir -p /var/ha/soc /var/ha/run/grsv && chmod 0755 /var/ha/run/grsv"));
    }
    void SetUp() override
    {
        unlink(kSocket.c_str());
        write_free_file(nullptr, 0);
    }
    // Deletes first so that both cases start alike; a failure there is ignored because the group
    // may not exist. A group made anew may get another number, so its id has to be read after this
    // call.
    static void group(bool exists)
    {
        system("groupdel grsvuser >/dev/null 2>&1");
        if (exists) {
            ASSERT_EQ(0, system("groupadd grsvuser"));
        }
    }
};

TEST_F(ConnSocket, ModesFollowTheGroupTheDaemonCheckAndTheFreeSocketWord)
{
    const std::string word = std::string(kWord) + "\n";
    const std::string tooLong = std::string(65, 'w');
    const std::string tooLongLine = tooLong + "\n";
    // Four results are possible: 600 root without a usable group, 660 grsvuser with it, 666
    // grsvuser when the daemon checks users itself, and 666 root when the free-socket word
    // matches. The word wins over the daemon check, so no row expects open and auth together.
    const struct {
        const char *why;
        bool group;
        std::vector<std::string> env;
        const char *freeFile; // its text, or none
        mode_t freeMode;
        const char *modes; // stat -c '%a %G'
        bool open, auth;
    } rows[] = {
        {"no group grsvuser", false, {}, nullptr, 0, "600 root", false, false},
        {"no group: the daemon check has no effect", false, {"QGSD_AUTH_BY_DAEMON="}, nullptr, 0, "600 root", false,
         false},
        {"the group", true, {}, nullptr, 0, "660 grsvuser", false, false},
        {"the group, the daemon check (empty value)", true, {"QGSD_AUTH_BY_DAEMON="}, nullptr, 0, "666 grsvuser",
         false, true},
        {"the group, the daemon check", true, {"QGSD_AUTH_BY_DAEMON=yes"}, nullptr, 0, "666 grsvuser", false, true},
        {"another group name, missing", true, {"QGSD_GRSVUSER_GROUP=nosuchgroup"}, nullptr, 0, "600 root", false,
         false},
        {"the free-socket word", true, {std::string("QGSD_FREE_SOCKET=") + kWord}, word.c_str(), 0600, "666 root",
         true, false},
        {"the word and the daemon check: no user check", true,
         {std::string("QGSD_FREE_SOCKET=") + kWord, "QGSD_AUTH_BY_DAEMON="}, word.c_str(), 0600, "666 root", true,
         false},
        {"the word without a line end", true, {std::string("QGSD_FREE_SOCKET=") + kWord}, kWord, 0400, "666 root",
         true, false},
        {"the word without the file", true, {std::string("QGSD_FREE_SOCKET=") + kWord}, nullptr, 0, "660 grsvuser",
         false, false},
        {"the word in another case", true, {"QGSD_FREE_SOCKET=open-sesame-42"}, word.c_str(), 0600, "660 grsvuser",
         false, false},
        {"a prefix of the word", true, {"QGSD_FREE_SOCKET=Open-Sesame"}, word.c_str(), 0600, "660 grsvuser", false,
         false},
        {"the word and more", true, {"QGSD_FREE_SOCKET=Open-Sesame-42x"}, word.c_str(), 0600, "660 grsvuser", false,
         false},
        {"an empty word asked for", true, {"QGSD_FREE_SOCKET="}, word.c_str(), 0600, "660 grsvuser", false, false},
        {"the file readable by others", true, {std::string("QGSD_FREE_SOCKET=") + kWord}, word.c_str(), 0644,
         "660 grsvuser", false, false},
        {"a word of 7 characters", true, {"QGSD_FREE_SOCKET=Sesame7"}, "Sesame7\n", 0600, "660 grsvuser", false,
         false},
        {"a word of 65 characters", true, {"QGSD_FREE_SOCKET=" + tooLong}, tooLongLine.c_str(), 0600,
         "660 grsvuser", false, false},
        {"the empty first line", true, {"QGSD_FREE_SOCKET="}, "\nOpen-Sesame-42\n", 0600, "660 grsvuser", false,
         false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        group(r.group);
        write_free_file(r.freeFile, r.freeMode);
        const Outcome o = in_child([&] {
            start_socket(r.env);
            printf("flags open=%d auth=%d listens=%d\n", grsv_socket_widely_open(), grsv_socket_auth_by_daemon(),
                   connects(kSocket));
        });
        ASSERT_EQ(0, o.status) << o.out;
        // The child has ended by now, but its socket file stays in the file system and can still
        // be examined.
        EXPECT_EQ(r.modes, sh("stat -c '%a %G' " + kSocket)) << o.out;
        char flags[64];
        // For a matching word this gives "flags open=1 auth=0 listens=1". Every row has to listen,
        // whatever its mode.
        snprintf(flags, sizeof flags, "flags open=%d auth=%d listens=1", r.open, r.auth);
        EXPECT_NE(std::string::npos, o.out.find(flags)) << o.out;
        // The word is never written.
        EXPECT_EQ(std::string::npos, o.out.find(kWord)) << o.out;
    }
}

TEST_F(ConnSocket, AnOldSocketFileIsReplacedAndTheBacklogIsTraced)
{
    group(true);
    const struct {
        const char *why;
        std::vector<std::string> env;
        const char *line;
    } rows[] = {
        {"unset", {}, "Max. socket connections = 128"},
        {"negative", {"QGSD_SOCKET_MAXCONN=-4"}, "Max. socket connections = 128"},
        {"zero: listening takes 128", {"QGSD_SOCKET_MAXCONN=0"}, "Max. socket connections = 0"},
        {"set", {"QGSD_SOCKET_MAXCONN=7"}, "Max. socket connections = 7"},
    };
    // bind fails on a path that exists, so from the second row on, listens=1 shows that the old
    // file was removed first.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // The socket of the row before stays at the path, as an ended daemon leaves it.
        const Outcome o = in_child([&] {
            start_socket(r.env);
            printf("listens=%d\n", connects(kSocket));
        });
        ASSERT_EQ(0, o.status) << o.out;
        // The line end makes the number exact: without it, an expected 7 would also match 70.
        EXPECT_NE(std::string::npos, o.out.find(std::string(r.line) + "\n")) << o.out;
        EXPECT_NE(std::string::npos, o.out.find("listens=1")) << o.out;
        EXPECT_EQ("660 grsvuser", sh("stat -c '%a %G' " + kSocket));
    }
}

TEST_F(ConnSocket, WithoutItsPathTheDaemonStops)
{
    // The entry has no '=', so it removes the default path that start_socket has just set.
    const Outcome o = in_child([] { start_socket({"QGSD_SUPP_SOCK"}); });
    EXPECT_EQ(128 + SIGABRT, o.status) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("Failed assertion: QGSD_SUPP_SOCK not specified.")) << o.out;
}

// The user check's answers, one "check NAME RC" line each, in the order asked.
std::map<std::string, int> checks(const std::string &out)
{
    std::map<std::string, int> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        char name[64];
        int rc = 0;
        // 63 characters and the terminator fill name exactly. Trace lines that do not fit the
        // pattern are skipped, and a name printed twice keeps its last answer.
        if (sscanf(line.c_str(), "check %63s %d", name, &rc) == 2)
            m[name] = rc;
    }
    return m;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ConnSocket, TheUserCheckReadsTheDatabasesThroughItsCaches)
{
    group(true);
    const unsigned users = id_of("getent group grsvuser | cut -d: -f3");
    // An outsider, a user of primary group grsvuser, a member by name, and 17 members.
    std::string make = "for u in gsout gsmem c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13 c14 c15 c16 c17; do "
                       "id -u gs$u >/dev/null 2>&1 || useradd -M gs$u; done; "
                       "id -u gsgsprim >/dev/null 2>&1 || useradd -M -g grsvuser gsgsprim; "
                       "gpasswd -M gsgsmem,gsc1,gsc2,gsc3,gsc4,gsc5,gsc6,gsc7,gsc8,gsc9,gsc10,gsc11,gsc12,gsc13,"
                       "gsc14,gsc15,gsc16,gsc17 grsvuser";
    // With set -e a failing useradd or gpasswd fails the whole command. The loop puts gs before
    // each name, so gsout becomes the account gsgsout and c1 becomes gsc1. Accounts left by an
    // earlier run are kept.
    make = "set -e; " + make;
    ASSERT_EQ(0, system(make.c_str()));
    // outGroup goes with most checks as the client's group. It is not grsvuser, so acceptance
    // there has to come from the user and group databases and not from the id passed in.
    const unsigned out = id_of("id -u gsgsout"), outGroup = id_of("id -g gsgsout");
    const unsigned prim = id_of("id -u gsgsprim"), member = id_of("id -u gsgsmem");
    std::vector<unsigned> many;
    for (int i = 1; i <= 17; ++i)
        many.push_back(id_of("id -u gsc" + std::to_string(i)));

    const Outcome o = in_child([&] {
        start_socket({"QGSD_AUTH_BY_DAEMON="}, 0xE1F | 0x1000);
        // known says whether the client's identity could be obtained. With 0 even uid 0 is refused
        // with -110, while the same ids with 1 are accepted.
        auto check = [](const char *name, unsigned uid, unsigned gid, int known) {
            printf("check %s %d\n", name, SSuppConnSocket::AuthenticateTheUser(uid, gid, known));
        };
        // Seconds count from kNoon and not from the previous call, so at(601) is one second after
        // at(600).
        auto at = [](uint32_t seconds) { grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, 0)); };
        check("root", 0, 0, 1);
        check("unknown-identity-root", 0, 0, 0);
        check("socket-group", out, users, 1);
        check("outsider", out, outGroup, 1);
        check("primary", prim, outGroup, 1);
        check("member", member, outGroup, 1);
        check("no-such-user", 54321, 54321, 1);
        for (size_t i = 0; i < many.size(); ++i)
            check(("many" + std::to_string(i + 1)).c_str(), many[i], outGroup, 1);
        printf("cached users=%d groups=%d\n", grsv_auth_cached_users(), grsv_auth_cached_groups());
        // The same users again: unchanged counts afterwards show that their entries were found and
        // not added a second time.
        for (size_t i = 0; i < many.size(); ++i)
            check(("again" + std::to_string(i + 1)).c_str(), many[i], outGroup, 1);
        printf("cached again users=%d groups=%d\n", grsv_auth_cached_users(), grsv_auth_cached_groups());

        // The outsider joins the group: the cache holds the old list for 600 s.
        if (system("gpasswd -a gsgsout grsvuser >/dev/null") != 0)
            printf("gpasswd failed\n");
        // At exactly 600 s the old list still answers, -149; one second later it is read again and
        // the answer becomes 0.
        at(600);
        check("joined-at-600", out, outGroup, 1);
        at(601);
        check("joined-at-601", out, outGroup, 1);
        // It leaves: the refresh makes the next check read the database at once.
        if (system("gpasswd -d gsgsout grsvuser >/dev/null") != 0)
            printf("gpasswd failed\n");
        // The list read at 601 is 99 s old here, so the user who has left is still accepted with
        // 0.
        at(700);
        check("left-cached", out, outGroup, 1);
        // Empties both caches. The clock stays at 700, so the change to -149 in the next check
        // comes from the cleanup and not from age.
        SSuppConnSocket::cleanup_user_authentication_cache();
        printf("after cleanup users=%d groups=%d\n", grsv_auth_cached_users(), grsv_auth_cached_groups());
        check("left-refreshed", out, outGroup, 1);
    });
    ASSERT_EQ(0, o.status) << o.out;
    const std::map<std::string, int> rc = checks(o.out);
    const std::map<std::string, int> expected = {
        {"root", 0},           {"unknown-identity-root", -110}, {"socket-group", 0},     {"outsider", -149},
        {"primary", 0},        {"member", 0},                   {"no-such-user", -149},  {"joined-at-600", -149},
        {"joined-at-601", 0},  {"left-cached", 0},              {"left-refreshed", -149},
    };
    for (const auto &[name, value] : expected) {
        // Checked before at(), which would throw on a missing name and lose the child's output
        // from the report.
        ASSERT_EQ(1u, rc.count(name)) << name << "\n" << o.out;
        EXPECT_EQ(value, rc.at(name)) << name;
    }
    for (int i = 1; i <= 17; ++i) {
        EXPECT_EQ(0, rc.at("many" + std::to_string(i)));
        EXPECT_EQ(0, rc.at("again" + std::to_string(i)));
    }
    // outsider, primary, member and the 17 (a user not found is not kept): past the
    // first 16 slots; the second round found every one cached.
    EXPECT_NE(std::string::npos, o.out.find("cached users=20 groups=1\n")) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("cached again users=20 groups=1\n")) << o.out;
    // Slots count from 0 in the order of loading: outsider 0, primary 1, member 2, then the 17
    // from 3 on, so the last one, many[16], gets 3 + 16 = 19.
    EXPECT_NE(std::string::npos, o.out.find("UserAuth: An user (UID=" + std::to_string(many[16]) +
                                            ") is loaded to slot 19\n"))
        << o.out;
    // The text is cut at the first "cached users=", which leaves the first round: 20 load lines
    // for 20 users, so none was loaded twice while the cache grew.
    EXPECT_EQ(20u, count(o.out.substr(0, o.out.find("cached users=")), "UserAuth: An user (UID="));
    EXPECT_NE(std::string::npos,
              o.out.find("UserAuth: User (EUID=" + std::to_string(many[16]) + ") is found at slot 19\n"));
    EXPECT_NE(std::string::npos, o.out.find("after cleanup users=0 groups=0\n")) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("UserAuth: Cleanup user authentication cache area\n"));
    // The refusals' lines.
    for (const std::string &line : std::vector<std::string>{
             "Client's uid/gid can not be obtained, or client socket permission is not correctly set. Connection "
          "refused.\n",
          std::string("No user for EUID=54321 is found. Connection refused.\n"),
          "User gsgsout is not a supplementary user of group " + std::to_string(users) + ". Connection refused. \n",
          "UserAuth: User (gsgsmem, UID=" + std::to_string(member) + ") is accepted.\n"})
        EXPECT_NE(std::string::npos, o.out.find(line)) << line << "\n" << o.out;
}

} // namespace
