// The library on a harnessed host: the subsystem's reply calls, the master's lock in a
// private IPC namespace, the trace, error log and audit lines, the security module
// loader with no module, and the checks that come before anything is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include "svc_int.h"
#include "svc_test_host.h"
#include "zt_log_listener.h"

namespace {

// Gives each test an empty trace file of its own, named by process id, and stops tracing
// afterwards. The trace settings live in the environment and in library globals, so a test that
// changes the limit or header has to put it back.
class Client : public ::testing::Test {
protected:
    static void SetUpTestSuite() { svctest::prepare_host(); }
    void SetUp() override
    {
        trace_ = "/tmp/svc_trace." + std::to_string(getpid());
        unlink(trace_.c_str());
        unlink((trace_ + ".bak").c_str());
        set_svc_trace_file(trace_.c_str());
    }
    void TearDown() override { set_svc_trace_file(nullptr); }
    std::string trace_;
};

// A datagram socket bound at a path under /dev/.SVC-unix, as a requester's.
struct LocalPeer {
    int fd;
    sockaddr_un addr = {};
    LocalPeer()
    {
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/.SVC-unix/SVCtest%d", getpid());
        unlink(addr.sun_path);
        // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    }
    ~LocalPeer()
    {
        close(fd);
        unlink(addr.sun_path);
    }
    // Blocks until a datagram comes, so call it only after a send that succeeded. The buffer is
    // larger than the longest length tried here, so an oversized packet would show in the size and
    // not be cut to fit.
    std::string recv_one()
    {
        char buf[9000];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }
};

// Builds the header a master would put in front of a request. The address is copied raw into
// retaddr, so len must not exceed that field; the bytes after it stay zero.
svchdr header_for(const void *addr, size_t len)
{
    svchdr h;
    memset(&h, 0, sizeof h);
    memcpy(h.retaddr, addr, len);
    h.dversion = 1;
    return h;
}

TEST_F(Client, ReplyLengthsAndContinuation)
{
    LocalPeer peer;
    svchdr h = header_for(&peer.addr, sizeof peer.addr);
    char pkt[SVCPKTMAX + 1] = {};
    // Each value misses a different edge: below and above the special length 2, short of a full
    // header (117), and one byte over the maximum (8193).
    for (int bad : {0, 1, 3, 117, 8193})
        EXPECT_EQ(-9011, svcsrpy(&h, pkt, bad, END)) << bad;

    svcrep rep = {};
    rep.svrreply.rtncode = -9129;
    strcpy(rep.svrreply.rtnmsg, "msg");
    // The continuation is written into the caller's own packet before it is sent, so it is looked
    // for in the received copy.
    ASSERT_EQ(0, svcsrpy(&h, reinterpret_cast<char *>(&rep), sizeof rep, CONTINUED));
    std::string got = peer.recv_one();
    ASSERT_EQ(sizeof rep, got.size());
    EXPECT_EQ(CONTINUED, reinterpret_cast<const svcrep *>(got.data())->svchdr.cont);
    EXPECT_EQ(-9129, reinterpret_cast<const svcrep *>(got.data())->svrreply.rtncode);

    // A bare 2-byte code is the one reply without a header. The second element stands guard behind
    // it and must keep its value.
    int16_t code[2] = {-9004, 0x7777};
    ASSERT_EQ(0, svcsrpy(&h, reinterpret_cast<char *>(code), 2, END));
    got = peer.recv_one();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(-9004, *reinterpret_cast<const int16_t *>(got.data()));
    EXPECT_EQ(0x7777, code[1]) << "a 2-byte reply gets no continuation written";
    ASSERT_EQ(0, svcsrpy(&h, pkt, SVCPKTMAX, STATUS_CONTINUED));
    EXPECT_EQ(static_cast<size_t>(SVCPKTMAX), peer.recv_one().size());
}

TEST_F(Client, ReturnAddressesAreChecked)
{
    char pkt[200] = {};
    // Each address fails a different check in svcsrpy: the first has the wrong prefix, the second
    // has the right prefix but contains "/..", and the third is neither local nor IPv4.
    struct Case {
        const char *why;
        sockaddr_un addr;
    } cases[] = {
        {"outside the controller's directory", {AF_UNIX, "/tmp/elsewhere"}},
        {"climbing out of it", {AF_UNIX, "/dev/.SVC-unix/../SVC"}},
        {"another family", {AF_INET6, ""}},
    };
    for (const Case &c : cases) {
        svchdr h = header_for(&c.addr, sizeof c.addr);
        EXPECT_EQ(-9032, svcsrpy(&h, pkt, sizeof pkt, END)) << c.why;
    }
    sockaddr_un full = {AF_UNIX, ""};
    // Filling every byte leaves no terminator, so strnlen returns the full size of the field and
    // the address is refused.
    memset(full.sun_path, 'a', sizeof full.sun_path);
    svchdr h = header_for(&full, sizeof full);
    EXPECT_EQ(-9032, svcsrpy(&h, pkt, sizeof pkt, END)) << "a path without its NUL";
    EXPECT_EQ(nullptr, svcrrqs(nullptr));
    svcreq req = {};
    req.svchdr.cont = 7;
    // svcrrqs keeps the header in storage shared by the whole process, so the next call overwrites
    // it; svcrrqs_r below returns the caller's own buffer instead.
    svchdr *saved = svcrrqs(reinterpret_cast<const char *>(&req));
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(0, memcmp(saved, &req.svchdr, sizeof req.svchdr));
    svchdr mine;
    EXPECT_EQ(&mine, svcrrqs_r(reinterpret_cast<const char *>(&req), &mine));
}

TEST_F(Client, Ipv4ReplyFromAReservedPort)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at));
    // The socket was bound with port 0, so the port the kernel chose must be read back before it
    // can serve as a return address.
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
    svchdr h = header_for(&at, sizeof at);
    svcrep rep = {};
    ASSERT_EQ(0, svcsrpy(&h, reinterpret_cast<char *>(&rep), 218, END));
    sockaddr_in from = {};
    len = sizeof from;
    char buf[600];
    EXPECT_EQ(218, recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len));
    // svcsrpy leaves its own port at 0, which sends svc_setup_socket to the reserved range. The
    // test therefore needs the privilege to bind there.
    EXPECT_LT(ntohs(from.sin_port), 1024);
    close(fd);
}

TEST_F(Client, ChecksBeforeSending)
{
    char reply[474];
    short replen = sizeof reply;
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    std::string big(2001, 'x');
    EXPECT_EQ(-9123, svcsrqt_r(nullptr, "demo", 0, 2001, big.data(), &replen, reply, 0, &type, &h));
    EXPECT_EQ(nullptr, h);
    // type is passed by address, so it is set afresh before each call. CONTINUED together with a
    // null handle is what draws -9009.
    type = CONTINUED;
    EXPECT_EQ(-9009, svcsrqt_r(nullptr, "demo", 0, 10, big.data(), &replen, reply, 0, &type, &h));
    type = CONTINUED;
    EXPECT_EQ(-9009, svcstat_r(nullptr, "demo", 0, &replen, reply, &type, &h));
    // Both calls pass 4804 characters in all, split 2402 and 2402, then 2403 and 2401. The
    // different codes show that each string is judged by itself and not by the sum.
    EXPECT_EQ(-9112, svcstrt("h", "demo", std::string(2402, 'e').c_str(), std::string(2402, 'a').c_str(), 0, 0));
    EXPECT_EQ(-9113, svcstrt("h", "demo", std::string(2403, 'e').c_str(), std::string(2401, 'a').c_str(), 0, 0));
    EXPECT_EQ(-9007, svcstop("h", "demo", 0, 5, &replen, reply, 0));
    EXPECT_EQ(-9001, tellsvc(ADD_SUBSYS, "demo")) << "no master holds the lock";
}

// A request to a master that is gone (its socket left behind, refusing) is answered
// "not active" once the master's state is asked, and leaves no socket of its own.
TEST_F(Client, NoMasterTakesTheRequest)
{
    ASSERT_EQ(0, is_active_svcmaster());
    unlink(SVC_MASTER_PATH);
    // Binding and then closing leaves the path in place with nobody behind it, so a send there is
    // refused, unlike one to a missing path.
    int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    strcpy(at.sun_path, SVC_MASTER_PATH);
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr *>(&at), sizeof at));
    close(stale);
    // Counts the directory entries whose names begin with SVC. Equal counts before and after the
    // request show that its temporary socket file was removed.
    auto own_sockets = [] {
        int n = 0;
        if (DIR *d = opendir("/dev/.SVC-unix")) {
            while (struct dirent *e = readdir(d))
                n += strncmp(e->d_name, "SVC", 3) == 0;
            closedir(d);
        }
        return n;
    };
    const int before = own_sockets();
    char reply[SVCPKTMAX];
    short replen = sizeof reply;
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    EXPECT_EQ(-9001, svcstat_r(nullptr, "demo", 0, &replen, reply, &type, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(before, own_sockets());
    unlink(SVC_MASTER_PATH);
}

TEST_F(Client, MasterLock)
{
    EXPECT_EQ(0, is_active_svcmaster());
    ASSERT_EQ(0, lock_svcmaster(0));
    EXPECT_EQ(0, is_active_svcmaster()) << "starting, not ready";
    ASSERT_EQ(0, lock_svcmaster(1));
    EXPECT_EQ(1, is_active_svcmaster());
    EXPECT_EQ(1, active_svcmaster());
    // The rival must be another process, since this one already holds the lock. It reports through
    // its exit status, and _exit keeps it from running the rest of the test program.
    pid_t pid = fork();
    if (pid == 0)
        _exit(lock_svcmaster(0) == -1 ? 0 : 1);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a second master must not get the lock";
    EXPECT_EQ(0, unlock_svcmaster());
    EXPECT_EQ(0, is_active_svcmaster());

    // A master that ends any way leaves the value at 0.
    pid = fork();
    // The child becomes a ready master and ends without unlocking. Its status is 0 only if it saw
    // itself active, so the later 0 shows the effect of its death and not of a lock it never got.
    if (pid == 0) {
        lock_svcmaster(0);
        lock_svcmaster(1);
        _exit(is_active_svcmaster() ? 0 : 1);
    }
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, is_active_svcmaster());
    ASSERT_EQ(0, unlock_svcmaster());

    // A set under the master's key that others may change is nobody's lock.
    key_t key = ftok(SVC_LOCK_KEY_PATH, SVC_LOCK_KEY_ID);
    // IPC_EXCL succeeds only if no set exists under the key, so the unlock just above must have
    // removed the earlier one.
    int foreign = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(foreign, 0);
    union {
        int val;
    } two = {2};
    // The foreign set gets a nonzero value, so the answer "not active" has to come from more than
    // a test for zero.
    semctl(foreign, 0, SETVAL, two);
    EXPECT_EQ(0, is_active_svcmaster());
    ASSERT_EQ(0, lock_svcmaster(0)) << "the master replaces such a set";
    // The old identifier no longer works, which shows the set was removed and made anew rather
    // than taken over.
    EXPECT_EQ(-1, semctl(foreign, 0, GETVAL));
    EXPECT_EQ(0, unlock_svcmaster());
}

TEST_F(Client, TraceLinesAndRotation)
{
    // The header field keeps 30 characters, which ends this text after "longer". In the lines
    // below, the inner newline becomes a blank and \x01 a '?', and the audit length of 9 cuts the
    // text to "demo subs".
    set_svc_trace_header("svcmaster-with-a-header-longer-than-thirty");
    svc_trace("one %d", 1);
    svc_trace("two\nlines\x01");
    svc_auditlog("SVC_Addssys", 0, "demo subsysname=demo tail", 9);
    std::string t = svctest::read_file(trace_);
    std::regex line(R"(\d\d:\d\d:\d\d\.\d\d\d \[svcmaster-with-a-header-longer\]: one 1
\d\d:\d\d:\d\d\.\d\d\d \[svcmaster-with-a-header-longer\]: two lines\?
\d\d:\d\d:\d\d\.\d\d\d \[svcmaster-with-a-header-longer\]: AUDIT SVC_Addssys: demo subs Result=0
)");
    EXPECT_TRUE(std::regex_match(t, line)) << t;
    set_svc_trace_header("");

    EXPECT_EQ(5000, set_svc_trace_loglines(50)) << "below 100 the limit stays";
    EXPECT_EQ(100, set_svc_trace_loglines(100));
    EXPECT_STREQ("100", getenv("SVC_TRACE_MAXLINES"));
    unlink(trace_.c_str());
    for (int i = 0; i < 250; ++i)
        svc_trace("line %d", i);
    auto count = [](const std::string &s) { return std::count(s.begin(), s.end(), '\n'); };
    std::string bak = svctest::read_file(trace_ + ".bak"), cur = svctest::read_file(trace_);
    EXPECT_EQ(100, count(bak)) << "the file moves aside when it holds the limit";
    EXPECT_LE(count(cur), 100);
    // The moved file ends just before the present one begins.
    auto number = [](const std::string &s, size_t at) { return atoi(s.c_str() + s.find("line ", at) + 5); };
    EXPECT_EQ(number(bak, bak.rfind("line ")) + 1, number(cur, 0));
    EXPECT_NE(std::string::npos, cur.find("line 249\n"));
    // The limit belongs to the process and is also exported to the environment, so the default is
    // put back for later tests.
    set_svc_trace_loglines(5000);

    set_svc_trace_file(nullptr);
    unlink(trace_.c_str());
    svc_trace("nothing");
    EXPECT_NE(0, access(trace_.c_str(), F_OK)) << "no trace file, no trace";
    // The link points to a file that does not exist. Had the trace followed it, O_CREAT would have
    // made the target.
    symlink("/tmp/elsewhere", trace_.c_str());
    set_svc_trace_file(trace_.c_str());
    svc_trace("not through a link");
    EXPECT_NE(0, access("/tmp/elsewhere", F_OK));
    unlink(trace_.c_str());
}

TEST_F(Client, ErrorLogLines)
{
    ZtLogListener log;
    svcelog("demo", 256, -9035, 2, "/src/dir/svc_file.cpp", 42);
    // This case has no path and a code that yields no message text, so the line ends right after
    // the comma and blank.
    svcelog("demo", 0, -9041, 0, nullptr, 7);
    std::string t = svctest::read_file(trace_);
    EXPECT_NE(std::string::npos, t.find("]: svc_error=-9035, errno=2, module='svc_file.cpp'@line:'42', 0513-035 The "
                                        "demo Subsystem ended abnormally. SVC will try and restart it.\n"))
        << t;
    EXPECT_NE(std::string::npos, t.find("]: svc_error=-9041, errno=0, module=@line:'7', \n")) << t;
    auto got = log.drain();
    ASSERT_EQ(2u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("svc_error=-9035"));
    // The number is the facility times 8 plus the level: 3 * 8 + 4 = 28.
    EXPECT_EQ(0u, got[0].find("<28>")) << "daemon facility, warning level: " << got[0];
}

TEST_F(Client, NoSecurityModule)
{
    unlink(SVC_SECMOD_PATH); // the test stage's pass-through module (gone with the harness)
    EXPECT_EQ(-1, svc_load_security(1));
    EXPECT_EQ(0, svc_security_method());
    EXPECT_EQ(0, svc_security_setup(5)) << "nothing to set up without a module";
    // A file at the module's path that others may write is never loaded.
    svctest::write_file(SVC_SECMOD_PATH, "not a library");
    chmod(SVC_SECMOD_PATH, 0666);
    EXPECT_EQ(-1, svc_load_security(1));
    // With these permissions the file gets past the mode check, so this time it is dlopen that
    // refuses the contents.
    chmod(SVC_SECMOD_PATH, 0644);
    EXPECT_EQ(-1, svc_load_security(1)) << "not a library either";
    unlink(SVC_SECMOD_PATH);
    // With no module loaded the method is 0, so a header with 0 matches. A body of exactly the
    // buffer's size passes, while 11 bytes for a buffer of 10 does not.
    EXPECT_EQ(0, svc::check_tcphdr({12, 10, 0}, 10));
    EXPECT_EQ(-9137, svc::check_tcphdr({12, 10, 3}, 10));
    EXPECT_EQ(-9053, svc::check_tcphdr({12, 11, 0}, 10));
    EXPECT_EQ(-9053, svc::check_tcphdr({12, -1, 0}, 10));
    EXPECT_EQ(-9053, svc::check_tcphdr({16, 10, 0}, 10));
}

TEST_F(Client, Addresses)
{
    svc_sockaddr a;
    EXPECT_EQ(1, svcsockaddr(&a, nullptr));
    EXPECT_STREQ("/dev/SVC", a.un.sun_path);
    // "/dev/SVC" has 8 characters, and 3 more stand for the family and the NUL.
    EXPECT_EQ(11, svc_what_sockaddr_size(&a));
    EXPECT_EQ(0, svcsockaddr(&a, "127.0.0.2"));
    EXPECT_EQ(htonl(0x7f000002), a.in.sin_addr.s_addr);
    EXPECT_EQ(svctest::port(), ntohs(a.in.sin_port));
    EXPECT_EQ(16, svc_what_sockaddr_size(&a));
    // The .invalid domain is reserved never to resolve, so the lookup fails on any network.
    EXPECT_EQ(-9054, svcsockaddr(&a, "no-such-host.invalid"));
    char path[108];
    svc_get_sun_path(path, -1);
    EXPECT_STREQ("/dev/.SVC-unix/SVCtunnel", path);
    svc_get_sun_path(path, 1);
    EXPECT_TRUE(std::regex_match(path, std::regex("/dev/\\.SVC-unix/SVC[A-Za-z0-9]{6}"))) << path;
    svc_sockaddr u;
    int fd = svc_setup_unique_socket(&u, SOCK_DGRAM, 0, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    EXPECT_EQ(0, stat(u.un.sun_path, &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(fd);
    // The socket was opened without a handle, so svc_close_socket cannot clean up and its file has
    // to be removed by hand.
    unlink(u.un.sun_path);
}

} // namespace
