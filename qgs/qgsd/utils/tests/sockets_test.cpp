// The socket wrappers against real clients: a client run as nobody (setpriv) binds its
// own socket file and connects, as the client library does; the listener learns its user
// from the kernel, checks and removes its file, and bounds connections per user. Also
// the listener's refusal to remove what is not its own, a send to a reader that never
// reads, the error mapping, select's refusals and interruption, and UDP on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <cu_clock.h>
#include <cu_test_clock.h>

#include <grsv_sockets.h>

#include "grsv_test_util.h"

extern char **environ;

namespace {

const std::string kBase = "/tmp/grsv_sockets";
const std::string kListener = kBase + "/listener";
const std::string kClients = kBase + "/clients"; // others may bind there, as in the library's directory

std::string shell(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char b[256];
        while (fgets(b, sizeof b, p) != nullptr)
            out += b;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// grsv_client.py's text, read here: nobody need not reach the checkout (a clone under
// root's home is root's alone), so the client gets it on its command line.
std::string client_source()
{
    std::string text;
    if (FILE *f = fopen((std::string(getenv("ZT_SOURCE_DIR")) + "/qgs/qgsd/utils/tests/grsv_client.py").c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0)
            text.append(b, n);
        fclose(f);
    }
    return text;
}

// grsv_client.py as nobody, its output read line by line.
class Client {
public:
    explicit Client(const std::vector<std::string> &args, const std::string &dir = kClients)
    {
        std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         "/usr/bin/python3", "-c", client_source(), kListener, dir};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> v;
        for (std::string &a : argv)
            v.push_back(a.data());
        v.push_back(nullptr);
        int p[2];
        pipe(p);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addchdir_np(&fa, "/"); // nor its working directory
        posix_spawnp(&pid, "setpriv", &fa, nullptr, v.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        out = fdopen(p[0], "r");
    }
    ~Client()
    {
        if (out != nullptr) {
            while (!line().empty()) {
            }
            fclose(out);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    std::string line()
    {
        char b[256] = {};
        if (fgets(b, sizeof b, out) == nullptr)
            return "";
        std::string s = b;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }

private:
    pid_t pid = -1;
    FILE *out = nullptr;
};

class Sockets : public ::testing::Test {
protected:
    // The daemon's socket, which any local user may connect to.
    static std::unique_ptr<SockAcpt> listen_for_clients()
    {
        int fd = -1;
        auto l = std::make_unique<SockAcpt>(kListener.c_str(), &fd, 0);
        EXPECT_GE(fd, 0);
        chmod(kListener.c_str(), 0777);
        return l;
    }
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        shell("rm -rf " + kBase + " && mkdir -p " + kClients + " && chmod 0777 " + kClients);
    }
    uid_t nobody = static_cast<uid_t>(std::stoul(shell("id -u nobody")));
    gid_t nogroup = static_cast<gid_t>(std::stoul(shell("getent group nogroup | cut -d: -f3")));
};

struct Accepted {
    int rc = -1, fd = -1, known = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string printed;
};

// A client that failed to connect fails the test instead of hanging it.
Accepted accept_one(SockAcpt &l)
{
    Accepted a;
    pollfd p = {l.getHandle(), POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) {
        ADD_FAILURE() << "no client connected";
        return a;
    }
    a.printed = grsvtest::traced([&] { a.rc = l.AcceptAndGetUserID(&a.fd, &a.uid, &a.gid, &a.known); });
    return a;
}

TEST_F(Sockets, TheClientsUserComesFromTheKernelAndItsFileIsChecked)
{
    const std::unique_ptr<SockAcpt> l = listen_for_clients();
    SockAcpt &listener = *l;
    const struct {
        const char *mode;
        const char *action;
        bool known;
        bool file_gone;
        const char *printed;
    } cases[] = {
        {"600", "", true, true, ""},
        {"660", "", false, false, "SockAcpt::AcceptAndGetUserID: (WARN) Not rw------\n"},
        // A link in place of its socket: not known by it; the link stays, its target is
        // untouched.
        {"600", "link", false, false, "SockAcpt::AcceptAndGetUserID: (WARN) Not a socket\n"},
        // Bound through a linked directory: nothing there is looked at or removed (the
        // refusal's errno, ELOOP or ENOTDIR, is the kernel's choice).
        {"600", "linkdir", false, false,
         "SockAcpt::AcceptAndGetUserID: No userID available,  sun_path=(/tmp/grsv_sockets/linkdir/u00004) errno="},
    };
    ASSERT_EQ(0, symlink(kClients.c_str(), (kBase + "/linkdir").c_str()));
    int number = 1;
    for (const auto &c : cases) {
        struct stat before;
        ASSERT_EQ(0, stat("/etc/passwd", &before));
        const bool via_link = strcmp(c.action, "linkdir") == 0;
        Client client({std::to_string(number), c.mode, via_link ? "" : c.action},
                      via_link ? kBase + "/linkdir" : kClients);
        Accepted a = accept_one(listener);
        ASSERT_EQ(Sock_Success, a.rc) << c.mode << c.action;
        EXPECT_EQ(c.known, a.known == 1) << c.mode << c.action;
        if (c.known) {
            EXPECT_EQ(nobody, a.uid);
            EXPECT_EQ(nogroup, a.gid);
        }
        // The one line printed, or none.
        EXPECT_EQ(c.printed, a.printed.substr(0, strlen(c.printed)));
        EXPECT_EQ(c.printed[0] == '\0' ? 0 : 1, std::count(a.printed.begin(), a.printed.end(), '\n')) << a.printed;
        char path[64];
        snprintf(path, sizeof path, "%s/u%05d", kClients.c_str(), number);
        struct stat st;
        EXPECT_EQ(c.file_gone, lstat(path, &st) != 0) << path;
        struct stat after;
        ASSERT_EQ(0, stat("/etc/passwd", &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ("connected", client.line());
        ASSERT_EQ(1, write(a.fd, "x", 1));
        EXPECT_EQ("data 1 eof 0", client.line());
        SockLocal::close(a.fd);
        ++number;
    }
}

TEST_F(Sockets, TheListenerRemovesOnlyItsOwnOldSocket)
{
    const struct {
        const char *make;
        bool binds;
    } cases[] = {
        {"/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"%s\")'", true}, // our old socket
        {"setpriv --reuid=nobody /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"%s\")'", false},
        {"touch %s && chown nobody %s", false}, // another owner's file
        {"ln -s /etc/passwd %s", false},
        {"mkdir %s", false},
    };
    for (const auto &c : cases) {
        shell("rm -rf " + kListener + " && chmod 0777 " + kBase);
        char cmd[512];
        snprintf(cmd, sizeof cmd, c.make, kListener.c_str(), kListener.c_str());
        shell(cmd);
        struct stat before;
        ASSERT_EQ(0, lstat(kListener.c_str(), &before)) << cmd;
        int fd = -1;
        std::string printed;
        printed = grsvtest::traced([&] { SockAcpt l(kListener.c_str(), &fd, 0); });
        EXPECT_EQ(c.binds, fd >= 0) << cmd << "\n" << printed;
        struct stat after;
        ASSERT_EQ(0, lstat(kListener.c_str(), &after)) << cmd;
        if (!c.binds) {
            EXPECT_EQ(before.st_ino, after.st_ino) << cmd;
            EXPECT_EQ("SockAcpt :: SockAcpt can't bind the socket, errno=98 maperr=101\n", printed) << cmd;
        } else {
            EXPECT_TRUE(S_ISSOCK(after.st_mode));
        }
    }
}

TEST_F(Sockets, SixtyFiveConnectionsOfOneUser)
{
    const std::unique_ptr<SockAcpt> l = listen_for_clients();
    SockAcpt &listener = *l;
    Client client({"1", "600", "many", "65"});
    std::vector<int> open;
    std::string refused;
    for (int i = 0; i < 65; ++i) {
        Accepted a = accept_one(listener);
        if (i < 64) {
            ASSERT_EQ(Sock_Success, a.rc) << i;
            EXPECT_EQ(nobody, a.uid);
            open.push_back(a.fd);
        } else {
            EXPECT_EQ(Sock_Failure, a.rc);
            EXPECT_EQ(SOCK_ERROR_CONN_REFUSE, listener.Error());
            EXPECT_EQ(-1, a.fd);
            refused = a.printed;
        }
    }
    EXPECT_NE(std::string::npos,
              refused.find("TRACE_WARNING : in main: Refused a client connection of uid 65534: 64 connections of that "
                           "user are open"))
        << refused;
    EXPECT_EQ("connected", client.line());
    for (int fd : open)
        ASSERT_EQ(1, write(fd, "x", 1));
    EXPECT_EQ("data 64 eof 1", client.line()); // the others are served, the 65th was closed

    // Another refusal within the minute writes no line; after it, one again. Closing
    // one makes room.
    {
        Client again({"100", "600"});
        Accepted a = accept_one(listener);
        EXPECT_EQ(Sock_Failure, a.rc);
        EXPECT_EQ(std::string::npos, a.printed.find("Refused")) << a.printed;
    }
    tpsv_test_clock::advance_us(61000000);
    {
        Client again({"101", "600"});
        Accepted a = accept_one(listener);
        EXPECT_EQ(Sock_Failure, a.rc);
        EXPECT_NE(std::string::npos, a.printed.find("Refused")) << a.printed;
    }
    SockLocal::close(open.back());
    open.pop_back();
    {
        Client again({"102", "600"});
        Accepted a = accept_one(listener);
        EXPECT_EQ(Sock_Success, a.rc);
        ASSERT_EQ(1, write(a.fd, "x", 1));
        EXPECT_EQ("connected", again.line());
        EXPECT_EQ("data 1 eof 0", again.line());
        SockLocal::close(a.fd);
    }
    for (int fd : open)
        SockLocal::close(fd);
}

TEST_F(Sockets, SendToAReaderThatNeverReads)
{
    int lfd = -1;
    SockAcpt listener(kListener.c_str(), &lfd, 0);
    int fd = -1;
    ASSERT_EQ(Sock_Success, SockLocal::open(kListener.c_str(), &fd));
    int server = -1;
    ASSERT_EQ(Sock_Success, listener.Accept(&server)); // accepted, never read
    ASSERT_EQ(Sock_Success, SockLocal::setblockmode(fd, 0));
    // The socket's buffers (65535 bytes asked, which Linux doubles) may take the first
    // 100000 bytes whole; another send to the same reader finds them full.
    std::vector<char> big(100000, 'z');
    int sent = -1, rc = Sock_Success, sends = 0;
    while (rc == Sock_Success && sends < 4) {
        rc = SockLocal::send(fd, big.data(), static_cast<int>(big.size()), &sent);
        ++sends;
    }
    EXPECT_EQ(Sock_Failure, rc) << sends << " sends of 100000 bytes all taken";
    EXPECT_EQ(SOCK_ERROR_TRY_AGAIN, SockLocal::Error());
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_LT(sent, 100000);
    // A peer gone: the mapped reset, and no SIGPIPE ends the process.
    SockLocal::close(server);
    char c = 'z';
    SockLocal::setblockmode(fd, 1);
    while (SockLocal::send(fd, &c, 1, &sent) == Sock_Success) {
    }
    EXPECT_EQ(SOCK_ERROR_PEER_CONN_RESET, SockLocal::Error());
    SockLocal::close(fd);
}

TEST_F(Sockets, ErrorMapping)
{
    const struct {
        int err;
        int mapped;
    } cases[] = {{0, 0},        {EAGAIN, 171},      {EINTR, 124},      {EPIPE, 146},       {ECONNRESET, 146},
                 {EACCES, 100}, {ENAMETOOLONG, 117}, {ENODATA, 137},   {ENOMEM, 177},      {EPERM, 177}};
    for (const auto &c : cases)
        EXPECT_EQ(c.mapped, SockMapError(c.err)) << strerror(c.err);
}

TEST_F(Sockets, SelectRefusesSetsItCannotHoldAndIsInterrupted)
{
    fd_set r;
    SockSelect::rd_zero(&r);
    EXPECT_EQ(Sock_Failure, SockSelect::rd_set(FD_SETSIZE, &r));
    EXPECT_EQ(0, SockSelect::rd_isset(5000, &r));
    timeval limit = {1, 0};
    std::string printed = grsvtest::traced([&] { EXPECT_EQ(-1, SockSelect::sockselect(FD_SETSIZE + 1, &r, nullptr, nullptr, &limit)); });
    EXPECT_EQ(SOCK_ERROR_INVALID_PARAMETER, SockSelect::Error());

    // Interrupted on the system's clock: -1, SOCK_ERROR_INTERRUPT, nothing printed.
    tpsv_test_clock::use_system();
    int p[2];
    ASSERT_EQ(0, pipe(p));
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    const itimerval soon = {{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    int rc = 0;
    printed = grsvtest::traced([&] {
        SockSelect::rd_zero(&r);
        SockSelect::rd_set(p[0], &r);
        timeval wait = {30, 0};
        rc = SockSelect::sockselect(p[0] + 1, &r, nullptr, nullptr, &wait);
    });
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(SOCK_ERROR_INTERRUPT, SockSelect::Error());
    EXPECT_EQ("", printed);
    close(p[0]);
    close(p[1]);

    // On the settable clock a limit with nothing ready passes on that clock.
    tpsv_test_clock::set(grsvtest::kNoon, 0);
    SockSelect::rd_zero(&r);
    timeval two = {2, 500000};
    EXPECT_EQ(0, SockSelect::sockselect(1, &r, nullptr, nullptr, &two));
    timeval now;
    GET_TIME_OF_DAY(now);
    EXPECT_EQ(grsvtest::kNoon + 2, static_cast<uint32_t>(now.tv_sec));
    EXPECT_EQ(500000, now.tv_usec);
}

TEST_F(Sockets, DatagramsOnLoopback)
{
    int a = -1, b = -1;
    ASSERT_EQ(Sock_Success, SockRemote::open(0, &a, UDP)); // SERVER_UDP_PORT
    ASSERT_EQ(Sock_Success, SockRemote::open(4894, &b, TCP_IP)); // UDP whatever the protocol
    SockAddress to = {};
    snprintf(to.address, sizeof to.address, "127.0.0.1");
    to.port = SERVER_UDP_PORT;
    int sent = 0;
    ASSERT_EQ(Sock_Success, SockRemote::send(b, to, "hello", 5, &sent));
    EXPECT_EQ(5, sent);
    char buf[16] = {};
    SockAddress from = {};
    int got = 0;
    ASSERT_EQ(Sock_Success, SockRemote::receive(a, &from, buf, sizeof buf, &got));
    EXPECT_EQ(5, got);
    EXPECT_STREQ("hello", buf);
    EXPECT_STREQ("127.0.0.1", from.address);
    EXPECT_EQ(4894, from.port);
    snprintf(to.address, sizeof to.address, "not.an.address");
    EXPECT_EQ(Sock_Failure, SockRemote::send(b, to, "x", 1, &sent));
    EXPECT_EQ(SOCK_ERROR_INVALID_PARAMETER, SockRemote::Error());
    SockRemote::close(a);
    SockRemote::close(b);
}

TEST_F(Sockets, ListenWithoutABacklogTakes128)
{
    int fd = -1;
    SockAcpt l(kListener.c_str(), &fd, 1);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Sock_Success, l.Listen(0));
    // A listening socket's send queue column is its backlog.
    const std::string line = shell("ss -xlH | grep " + kListener);
    EXPECT_NE(std::string::npos, line.find(" 128 ")) << line;
}

} // namespace
