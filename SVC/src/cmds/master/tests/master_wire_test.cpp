// The master on the wire: its three checks on raw packets, the status packets, a
// request forwarded to a subsystem (the fixture, written apart from the daemon
// start-up library) that answers with several continued packets, extended methods,
// and the TCP relay through the pass-through security module, or a refusal without one.
#include "master_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/msg.h>

namespace {

using namespace mtest;

class Wire : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare(); }
    void SetUp() override
    {
        svctest::clear_store();
        unlink("/tmp/fx.log");
    }
    void add_fixture(const std::string &name, const std::string &extra = "")
    {
        ASSERT_EQ(0, cmd({"svcadd", "-s", name, "-p", "/usr/bin/python3", "-a", kFixture + " /tmp/fx.log" + extra,
                          "-u", "root", "-K", "-i", "/dev/null", "-o", "/tmp/" + name + ".out", "-e",
                          "/tmp/" + name + ".err"})
                         .status);
        ASSERT_EQ(0, cmd({"svcup", "-s", name}).status);
        ASSERT_GT(listed_pid(name), 0);
    }
};

TEST_F(Wire, TheThreeChecks)
{
    Master m;
    Client c;
    // Version: exactly 4 bytes {-9058, 1}.
    stopstat st = {header(STATUS), 0, 1000};
    st.demnreq.dversion = 2;
    c.send(&st, sizeof st);
    std::string r = c.recv();
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ(-9058, short_at(r, 0));
    EXPECT_EQ(1, short_at(r, 2));
    // An unknown code: -9002.
    demnreq d = header(99);
    c.send(&d, sizeof d);
    EXPECT_EQ(-9002, short_at(c.recv(), 0));
    // A death notice from anyone but the master or its watch daemon: -9032.
    hvn h = {header(CHILD_DIED), 1, 0};
    c.send(&h, sizeof h);
    EXPECT_EQ(-9032, short_at(c.recv(), 0));
    // A sender socket owned by neither user 0 nor group 0: -9019.
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_EQ(0, chown(c.path().c_str(), nobody->pw_uid, nobody->pw_gid));
    st.demnreq.dversion = 1;
    c.send(&st, sizeof st);
    EXPECT_EQ(-9019, short_at(c.recv(), 0));
    // A sender outside the controller's directory: -9032.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    svc_sockaddr out = {};
    out.un.sun_family = AF_UNIX;
    strcpy(out.un.sun_path, "/tmp/outside.sock");
    unlink(out.un.sun_path);
    ASSERT_EQ(0, bind(fd, &out.sa, sizeof out.un));
    svc_sockaddr to = {};
    svcafunixsockaddr(&to.un, 0);
    ASSERT_GT(sendto(fd, &st, sizeof st, 0, &to.sa, sizeof to.un), 0);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 60000));
    int16_t code = 0;
    EXPECT_EQ(2, recv(fd, &code, sizeof code, 0));
    EXPECT_EQ(-9032, code);
    close(fd);
    // OPEN_TCP without -R opens nothing.
    Client c2;
    demnreq o = header(OPEN_TCP);
    c2.send(&o, sizeof o);
    c2.send(&st, sizeof st); // a status answers once the first was served
    EXPECT_FALSE(c2.recv().empty());
    EXPECT_EQ(std::string::npos, read_file("/proc/net/tcp").find(":1A85 ")) << "port 6789 listens";
}

TEST_F(Wire, ExtendedOnly)
{
    Master m({"-x"});
    Client c;
    stopstat st = {header(STATUS), 0, 1000};
    c.send(&st, sizeof st);
    EXPECT_EQ(-9141, short_at(c.recv(), 0));
}

TEST_F(Wire, StatusPacketsFitTheRequestersBuffer)
{
    Master m;
    for (const char *n : {"s1", "s2", "s3"})
        ASSERT_EQ(0, cmd({"svcadd", "-s", n, "-p", "/bin/true", "-u", "root"}).status);
    Client c;
    stopstat st = {header(STATUS, "\002"), 0, 318};
    c.send(&st, sizeof st);
    // 318 bytes hold two entries: the heading and s1, then s2 and s3, then the end.
    std::vector<std::string> pkts;
    for (std::string r = c.recv(); !r.empty(); r = c.recv()) {
        pkts.push_back(r);
        if (short_at(r, 116) == END)
            break;
    }
    ASSERT_EQ(3u, pkts.size());
    EXPECT_EQ(318u, pkts[0].size());
    EXPECT_EQ(318u, pkts[1].size());
    EXPECT_EQ(118u, pkts[2].size());
    EXPECT_EQ(STATUS_CONTINUED, short_at(pkts[0], 116));
    EXPECT_EQ(0, short_at(pkts[0], 118)) << "the heading's object type";
    EXPECT_EQ(std::string(" s1              "), pkts[0].substr(218 + 69, 17));
    EXPECT_EQ(17, short_at(pkts[1], 118));
    EXPECT_EQ(SVC_ST_INOPERATIVE, short_at(pkts[1], 120));
    EXPECT_EQ(std::string(" s3              "), pkts[1].substr(218 + 69, 17));
    // 300 bytes hold one entry each.
    st.parm2 = 300;
    c.send(&st, sizeof st);
    size_t n = 0;
    for (std::string r = c.recv(); !r.empty() && short_at(r, 116) != END; r = c.recv()) {
        EXPECT_EQ(218u, r.size());
        ++n;
    }
    EXPECT_EQ(4u, n);
}

// The names of the subsystems that one status sequence of the library lists (the
// heading left out), or "error N".
std::string status_names(const char *name, short size = SVCPKTMAX, svc_socket **keep_open = nullptr)
{
    std::string names;
    char reply[SVCPKTMAX];
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    do {
        short len = size;
        int r = svcstat_r(nullptr, name, 0, &len, reply, &type, &h);
        if (r != 0)
            return "error " + std::to_string(r);
        for (size_t off = sizeof(svchdr); off + sizeof(statcode) <= static_cast<size_t>(len); off += sizeof(statcode)) {
            statcode e;
            memcpy(&e, reply + off, sizeof e);
            if (e.objtype == SVC_SUBSYS_OBJ)
                names += std::string(e.objname, strnlen(e.objname, sizeof e.objname)).substr(1, 2);
        }
        if (keep_open != nullptr) { // the caller goes no further in this sequence
            *keep_open = h;
            return names;
        }
    } while (type == STATUS_CONTINUED);
    return names;
}

int socket_files()
{
    int n = 0;
    if (DIR *d = opendir("/dev/.SVC-unix")) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A process that keeps asking keeps one reply socket, and never mistakes what was
// meant for another request, another process or an earlier master for its answer.
TEST_F(Wire, StatusRequestsOfOneProcessShareOneSocket)
{
    auto m = std::make_unique<Master>();
    for (const char *n : {"s1", "s2", "s3"})
        ASSERT_EQ(0, cmd({"svcadd", "-s", n, "-p", "/bin/true", "-u", "root"}).status);
    const int before = socket_files();
    // The child ends with exit, as a program does (the files go at its end).
    pid_t child = fork();
    if (child == 0) {
        int most = 0;
        for (int i = 0; i < 50; ++i) {
            if (status_names(i % 2 ? "s1" : "s2") != (i % 2 ? "s1" : "s2"))
                exit(1);
            most = std::max(most, socket_files() - before);
        }
        if (most != 1)
            exit(2);
        // A sequence left after its first packet (one entry each): its socket is not
        // used again, so its late packets reach nobody's next request.
        svc_socket *left = nullptr;
        if (status_names("\002", 218, &left) != "" || left == nullptr)
            exit(3);
        for (int i = 0; i < 5; ++i)
            if (status_names("s3") != "s3")
                exit(4);
        // A forked child asks on sockets of its own.
        pid_t grandchild = fork();
        const char *mine = grandchild == 0 ? "s1" : "s3";
        for (int i = 0; i < 30; ++i)
            if (status_names(mine) != mine)
                exit(5);
        if (grandchild == 0)
            exit(0);
        int st;
        waitpid(grandchild, &st, 0);
        exit(WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 6);
    }
    int st;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_EQ(before + 1, socket_files()) << "the files go with the process, but the abandoned one's";

    // A master that starts afresh renews the socket directory: the kept socket's file is
    // gone, and the next request asks on a new one instead of waiting for a reply.
    EXPECT_EQ("s2", status_names("s2"));
    EXPECT_EQ("s2", status_names("s2"));
    m->stop();
    m = std::make_unique<Master>();
    ASSERT_EQ(0, cmd({"svcadd", "-s", "s4", "-p", "/bin/true", "-u", "root"}).status);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("s4", status_names("s4"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "no reply time-out";
    EXPECT_EQ("s1s2s3s4", status_names("\002"));
}

TEST_F(Wire, ForwardedRequestsAndTheirReplies)
{
    Master m;
    add_fixture("fx");
    // Several continued packets: every line printed, then the final reply.
    Result r = cmd({"svcreq256", "-s", "fx", "-a", "hello"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("line 1 of 3\nline 2 of 3\nline 3 of 3\n", r.out);
    EXPECT_NE(std::string::npos, read_file("/tmp/fx.log").find("action=256 parm1=0 parm2=0 name=fx text=hello"));
    // The long status comes from the subsystem itself.
    r = cmd({"svcls", "-l", "-s", "fx"});
    EXPECT_NE(std::string::npos, r.out.find("worker")) << r.out;

    // A signal subsystem takes no requests.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "sig", "-p", "/bin/sleep", "-a", "300", "-u", "root", "-i", "/dev/null", "-o",
                      "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                     .status);
    ASSERT_EQ(0, cmd({"svcup", "-s", "sig"}).status);
    r = cmd({"svcreq259", "-s", "sig"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-005 The Subsystem, sig, only supports signal communication.\n", r.out);
    // Nothing running by that name.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "idle", "-p", "/bin/true", "-u", "root"}).status);
    r = cmd({"svcreq259", "-s", "idle"});
    EXPECT_NE(std::string::npos, r.out.find("0513-036")) << r.out;
}

// A subsystem that answered its stop and has not ended yet (one still cleaning up) reads
// no more requests: one for it is refused at once, while it still runs, not left to
// the requester's minute.
TEST_F(Wire, ARequestToASubsystemBeingStoppedIsRefusedAtOnce)
{
    Master m;
    add_fixture("slow", " --linger");
    const pid_t pid = listed_pid("slow");
    Result r = cmd({"svcdown", "-s", "slow"});
    EXPECT_NE(std::string::npos, cmd({"svcls", "-s", "slow"}).out.find(" stopping")) << "still there";
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The slow Subsystem was requested to stop.")) << r.out;
    r = cmd({"svcreq259", "-s", "slow"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-006 The Subsystem, slow, is currently stopping its execution.\n", r.out);
    EXPECT_TRUE(proc(pid).exists) << "answered only once it had ended";
    EXPECT_EQ(std::string::npos, read_file("/tmp/fx.log").find("action=259")) << "forwarded";
    // Ended, it is no longer there to ask.
    kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return listed_pid("slow") == 0; }));
    r = cmd({"svcreq259", "-s", "slow"});
    EXPECT_NE(std::string::npos, r.out.find("0513-036")) << r.out;
}

TEST_F(Wire, MessageQueueSubsystems)
{
    Master m;
    auto add = [](const std::string &name, const char *key, const char *multi) {
        return cmd({"svcadd", "-s", name, "-p", "/usr/bin/python3", "-a",
                    kFixture + " /tmp/fx.log --queue " + key + " 5", "-u", "root", "-I", key, "-m", "5", multi, "-i",
                    "/dev/null", "-o", "/tmp/" + name + ".out", "-e", "/tmp/" + name + ".err"})
            .status;
    };
    ASSERT_EQ(0, add("qa", "4242", "-Q"));
    ASSERT_EQ(0, add("qb", "4242", "-q"));
    ASSERT_EQ(0, cmd({"svcup", "-s", "qa"}).status);
    ASSERT_GT(listed_pid("qa"), 0);
    // The queue is the subsystem's own.
    int q = msgget(4242, 0);
    ASSERT_GE(q, 0);
    struct msqid_ds ds;
    ASSERT_EQ(0, msgctl(q, IPC_STAT, &ds));
    EXPECT_EQ(0600, ds.msg_perm.mode & 0777);
    Result r = cmd({"svcreq256", "-s", "qa", "-a", "queued"});
    EXPECT_EQ("line 1 of 3\nline 2 of 3\nline 3 of 3\n", r.out) << read_file("/tmp/qa.err");
    // Another subsystem on the same key, one of the two single-instance: refused.
    r = cmd({"svcup", "-s", "qb"});
    EXPECT_NE(std::string::npos, r.out.find("0513-029 The qb Subsystem is already active.")) << r.out;
    const pid_t pid = listed_pid("qa");
    r = cmd({"svcdown", "-s", "qa"});
    EXPECT_NE(std::string::npos, r.out.find("0513-044 The qa Subsystem was requested to stop.")) << r.out;
    EXPECT_TRUE(eventually([&] { return !proc(pid).exists; }));
    EXPECT_NE(std::string::npos, read_file("/tmp/fx.log").find("action=1 parm1=0 parm2=0 name=qa"));
}

TEST_F(Wire, ExtendedMethodsServeInsteadOfTheSubsystem)
{
    Master m;
    add_fixture("fx");
    SVCextmeth mine = {};
    mine.action = 258;
    strcpy(mine.subsysname, "fx");
    strcpy(mine.method, "/bin/echo");
    strcpy(mine.methargs, "from 'the method'");
    add_object(&SVCextmeth_CLASS, mine);
    SVCextmeth theirs = mine;
    theirs.action = 261;
    strcpy(theirs.user, "nobody");
    add_object(&SVCextmeth_CLASS, theirs);

    subxreq x = {};
    x.subreq.object = SVC_SUBSYS_OBJ;
    x.subreq.action = 258 | SVC_EXTENDED;
    strcpy(x.subreq.objname, "fx");
    char reply[sizeof(svcrep)];
    short replen = sizeof reply;
    int type = NEWREQUEST;
    std::string out = svctest::captured([&] {
        EXPECT_EQ(0, svcsrqt(nullptr, "fx", 0, sizeof x, reinterpret_cast<char *>(&x), &replen, reply, 0, &type));
    });
    EXPECT_EQ("from the method\n", out);
    EXPECT_EQ(END, type);
    EXPECT_EQ(std::string::npos, read_file("/tmp/fx.log").find("action=258")) << "not forwarded";
    // A method of another user only: refused.
    x.subreq.action = 261 | SVC_EXTENDED;
    type = NEWREQUEST;
    replen = sizeof reply;
    EXPECT_EQ(-9135, svcsrqt(nullptr, "fx", 0, sizeof x, reinterpret_cast<char *>(&x), &replen, reply, 0, &type));
}

// A TCP requester as the library makes one (the module loaded on its side too, when it
// is): the sizes of the packets of the reply, and the result.
int tcp_request(const char *name, int action, std::vector<int> &sizes)
{
    svcflag_R = 1;
    subreq q = {SVC_SUBSYS_OBJ, static_cast<int16_t>(action), 0, 0, ""};
    strcpy(q.objname, name);
    char reply[SVCPKTMAX];
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    int r;
    sizes.clear();
    do {
        short replen = sizeof reply;
        r = svcsrqt_r("127.0.0.1", name, 0, sizeof q, reinterpret_cast<char *>(&q), &replen, reply, 0, &type, &h);
        if (r == 0)
            sizes.push_back(replen);
    } while (r == 0 && type == STATUS_CONTINUED);
    svcflag_R = 0;
    return r;
}

TEST_F(Wire, TcpThroughTheSecurityModule)
{
    ASSERT_EQ(0, svc_load_security(1)) << "the pass-through module of the test stage";
    Master m({"-R"});
    add_fixture("fx");
    // A reply packet of 4118 bytes crosses the relay whole, then the end.
    std::vector<int> sizes;
    EXPECT_EQ(0, tcp_request("fx", 300, sizes));
    EXPECT_EQ((std::vector<int>{118 + 40 * 100, 118}), sizes);
    // The continued packets of an ordinary request, through the tunnel.
    std::string out = svctest::captured([&] { EXPECT_EQ(0, tcp_request("fx", 777, sizes)); });
    EXPECT_EQ("line 1 of 3\nline 2 of 3\nline 3 of 3\n", out);
    EXPECT_NE(std::string::npos, read_file("/tmp/fx.log").find("action=777"));
    // The master's own answers on TCP: a status.
    svcflag_R = 1;
    char reply[SVCPKTMAX];
    short replen = sizeof reply;
    int type = NEWREQUEST;
    EXPECT_EQ(0, svcstat("127.0.0.1", "fx", 0, &replen, reply, &type));
    EXPECT_EQ(STATUS_CONTINUED, type);
    svcflag_R = 0;
    EXPECT_EQ(1, is_active_svcmaster());
    // And a command given -R, which loads the module on its side as well.
    Result r = cmd({"svcls", "-h", "127.0.0.1", "-R", "-s", "fx"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" fx ")) << r.out;
    // The tunnels of the TCP requests are gone: only the subsystem's own socket stays.
    auto entries = [] {
        std::vector<std::string> v;
        if (DIR *d = opendir("/dev/.SVC-unix")) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    v.push_back(e->d_name);
            closedir(d);
        }
        return v;
    };
    EXPECT_TRUE(eventually([&] { return entries().size() == 1; })) << entries().size();
}

TEST_F(Wire, ExtendedTcpRequestsActForTheirUser)
{
    ASSERT_EQ(0, system("useradd -M -s /bin/false svcuser && echo svcuser:Secret1 | chpasswd"));
    ASSERT_EQ(0, svc_load_security(1));
    Master m({"-R"});
    for (const char *who : {"svcuser", "root"})
        ASSERT_EQ(0, cmd({"svcadd", "-s", std::string("of_") + who, "-p", "/bin/sleep", "-a", "300", "-u", who, "-i",
                          "/dev/null", "-o", "/dev/null", "-e", "/dev/null", "-S", "-n", "15", "-f", "9"})
                         .status);
    svcflag_R = 1;
    strcpy(svcargusername, "svcuser");
    strcpy(svcarguserpass, "Secret1");
    EXPECT_GT(svcstrt("127.0.0.1", "of_svcuser", "", "", 0, 0), 0);
    EXPECT_EQ(-9135, svcstrt("127.0.0.1", "of_root", "", "", 0, 0)) << "another user's subsystem";
    strcpy(svcarguserpass, "wrong");
    char reply[SVCPKTMAX];
    short replen = sizeof reply;
    int type = NEWREQUEST;
    EXPECT_EQ(-9135, svcstat("127.0.0.1", "of_svcuser", 0, &replen, reply, &type));
    svcargusername[0] = svcarguserpass[0] = '\0';
    svcflag_R = 0;
    EXPECT_GT(listed_pid("of_svcuser"), 0);
    EXPECT_EQ(0, listed_pid("of_root"));
}

// A requester takes a UDP reply only from the address it asked, so on a host with
// several addresses the answer must leave from the one the request came to.
TEST_F(Wire, UdpRepliesLeaveFromTheAddressAsked)
{
    Master m({"-r"});
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me = {};
    me.sin_family = AF_INET;
    me.sin_port = htons(1001);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me));
    for (const char *asked : {"127.0.0.2", "127.0.0.1", "127.0.0.3"}) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(svctest::port()));
        ASSERT_EQ(1, inet_pton(AF_INET, asked, &to.sin_addr));
        stopstat st = {header(STATUS), 0, 1000};
        ASSERT_GT(sendto(fd, &st, sizeof st, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // Every packet of the answer, however many it has.
        int packets = 0;
        for (struct pollfd p = {fd, POLLIN, 0}; poll(&p, 1, packets == 0 ? 60000 : 300) == 1;) {
            char reply[SVCPKTMAX];
            sockaddr_in from = {};
            socklen_t fromlen = sizeof from;
            ASSERT_GT(recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromlen), 0);
            char shown[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, shown, sizeof shown);
            EXPECT_STREQ(asked, shown);
            EXPECT_EQ(to.sin_port, from.sin_port) << asked;
            ++packets;
        }
        EXPECT_GT(packets, 0) << asked;
    }
    close(fd);
}

TEST_F(Wire, RemoteRefusedWithoutSecurityModule)
{
    ASSERT_EQ(0, rename("/usr/lib/libsvcsec.so", "/usr/lib/libsvcsec.so.away"));
    ZtLogListener log;
    {
        Master m({"-r", "-R"});
        // UDP from a reserved port, as a remote root requester sends.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me = {};
        me.sin_family = AF_INET;
        me.sin_port = htons(1000);
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me));
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(svctest::port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stopstat st = {header(STATUS), 0, 1000};
        ASSERT_GT(sendto(fd, &st, sizeof st, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 60000));
        int16_t code = 0;
        EXPECT_EQ(2, recv(fd, &code, sizeof code, 0));
        EXPECT_EQ(-9137, code);
        close(fd);
        // TCP: refused as well.
        std::vector<int> sizes;
        EXPECT_EQ(-9137, tcp_request("fx", 777, sizes));
        // Local requests work as before.
        EXPECT_TRUE(cmd({"svcls", "-a"}).status == 0);
    }
    EXPECT_GE(count_lines(log.drain(), "refused: no security module is loaded"), 2);
    rename("/usr/lib/libsvcsec.so.away", "/usr/lib/libsvcsec.so");
}

} // namespace
