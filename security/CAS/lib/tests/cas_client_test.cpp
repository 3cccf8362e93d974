// libauthclient on a harnessed host: requests to a stand-in server in this process (the
// frame it receives read back with Perl's unpack), no daemon at all, a listener that does
// not run as root, the reply codes that end a call, unique bound names under threads, a
// client run as an ordinary user, and the checks and repairs of the socket and run
// directories.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <ztcas_client.h>

#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;

namespace {

// A root-run stand-in for the daemon: accepts one connection, keeps the frame it reads,
// the peer's bound name and user, and answers with the bytes it was given.
class Proxy {
public:
    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns. The name is unlinked first because bind fails on an existing file, even one whose
    // listener is gone.
    explicit Proxy(Bytes answer) : answer_(std::move(answer))
    {
        unlink(CAS_SERVER_SOCKET);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, CAS_SERVER_SOCKET);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0)
            throw std::runtime_error("proxy bind");
        // Connecting to a UNIX-domain socket on Linux needs write permission on its file, and the
        // mode bind gives depends on the umask. Without this the ordinary user's client could be
        // turned away.
        chmod(CAS_SERVER_SOCKET, 0666);
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes first because serve() still uses fd_. If no client came, it waits until the
    // 20-second poll in serve() runs out.
    ~Proxy()
    {
        thread_.join();
        close(fd_);
        unlink(CAS_SERVER_SOCKET);
    }
    // The server thread fills these three before it writes the answer, so a test may read them
    // once its call has returned with the reply.
    Bytes received;
    std::string peer_path;
    uid_t peer_uid = uid_t(-1);

private:
    void serve()
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) // a client that never comes does not hang the test
            return;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        sockaddr_un peer = {};
        socklen_t n = sizeof peer;
        // An unbound client's address is only the family, with no path behind it; peer_path then
        // stays empty.
        if (getpeername(c, reinterpret_cast<sockaddr *>(&peer), &n) == 0 && n > sizeof(sa_family_t))
            peer_path = peer.sun_path;
        ucred cred;
        socklen_t cn = sizeof cred;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cn) == 0)
            peer_uid = cred.uid;
        unsigned char head[4];
        if (read(c, head, 4) == 4) {
            const uint32_t len = zt::cas::load_be32(head);
            // The four length bytes are kept in front of the body, so that the Perl reader can
            // compare the length announced with the bytes that came.
            received.assign(head, head + 4);
            Bytes body(len);
            size_t got = 0;
            // A stream may deliver the frame in pieces. If it ends early, only the bytes that
            // arrived are kept, and the frame shows as cut.
            while (got < len) {
                const ssize_t r = read(c, body.data() + got, len - got);
                if (r <= 0)
                    break;
                got += size_t(r);
            }
            received.insert(received.end(), body.begin(), body.begin() + long(got));
        }
        if (!answer_.empty())
            (void)!write(c, answer_.data(), answer_.size());
        close(c);
    }
    Bytes answer_;
    int fd_ = -1;
    std::thread thread_;
};

// Gives each test new socket and run directories and a cleared error object, so that no file or
// error of an earlier test can satisfy a check. The directory check can make its own directories
// only below /var/zt/IW/soc, which is why that one is made by hand first.
class Client : public ::testing::Test {
protected:
    void SetUp() override
    {
        run("rm -rf /var/zt/IW; mkdir -p /var/zt/IW/soc /var/zt/IW/run");
        ASSERT_EQ(cas__check_socket_directories(), 0);
        cu_set_no_error_1();
    }
    // An 'acqc' request for root@hostb.
    void acqc(cas_xdata_desc &env)
    {
        // Arrays and not literals, because the descriptors take pointers to non-const. The lengths
        // below count the NUL: 5 for "root", 6 for "hostb".
        char root[] = "root", host[] = "hostb";
        hba_request_desc req = {HBA_REQ_MAGIC, HBA_VERSION, 1, {5, root}, {6, host}, {0, nullptr}};
        env = {};
        env.header = {CAS_MAGIC, CAS_VERSION, CAS_SVC_HBA, CAS_REQ_ACQC, 0, 0, 0, 0};
        ASSERT_EQ(hba_marshal_request(&req, &env.xdata), 0);
    }
    // Sends one 'acqc' request from a bound socket and frees the request whatever the result. The
    // reply may be uninitialised, as the call clears it first; after a success its body is the
    // test's to release.
    int send(cas_xdata_desc &reply)
    {
        cas_xdata_desc request;
        acqc(request);
        const int rc = cas_send_request_uds_bind(&request, &reply);
        cas__release_xdata(&request);
        return rc;
    }
};

TEST_F(Client, WithNoDaemonTheConnectFailsAndLeavesNoClientFile)
{
    cas_xdata_desc reply;
    // A missing socket file (ENOENT) and, below, one without a listener (ECONNREFUSED) both fail
    // at once. Only EAGAIN, from a full backlog, is tried again until the bound of 15 seconds.
    EXPECT_EQ(send(reply), CAS_S_SOCKET);
    EXPECT_EQ(current_error().first_string, "connect()");
    // The socket was already bound when the connect failed, so its name has to be removed on the
    // failure path, and that cleanup must leave "connect()" as the reported error.
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    // A socket file whose daemon is gone: refused the same way.
    Result stale = run("/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.bind(\"" CAS_SERVER_SOCKET "\")'");
    // Python's exit closes the socket but leaves its file, which is the stale name wanted here.
    ASSERT_EQ(stale.status, 0);
    EXPECT_EQ(send(reply), CAS_S_SOCKET);
    EXPECT_EQ(current_error().first_string, "connect()");
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
}

TEST_F(Client, AListenerThatIsNotRootIsRefusedBeforeAnyRequest)
{
    TempDir t;
    (void)!chown(t.path().c_str(), 65534, 65534);
    (void)!chown(CAS_SERVER_DIR, 65534, 65534); // so that user 65534 may put its socket there
    const std::string got = t / "got";
    // The listener makes its .ready file only after listen(), so a client that waits for it cannot
    // come too early. It then counts the bytes received until end of stream and writes only that
    // count.
    const std::string listener =
        "import os, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind('" CAS_SERVER_SOCKET "'); s.listen(1)\n"
        "open(sys.argv[1] + '.ready', 'w').close()\n"
        "c, _ = s.accept(); data = b''\n"
        "while True:\n"
        "    part = c.recv(4096)\n"
        "    if not part: break\n"
        "    data += part\n"
        "with open(sys.argv[1] + '.part', 'w') as f: f.write(str(len(data)))\n"
        "os.rename(sys.argv[1] + '.part', sys.argv[1])\n"; // whole when it appears
    write_file(t / "listener.py", listener);
    // In the background, since the listener must still be waiting when the client calls. Its
    // output goes to /dev/null so that it keeps none of the command's output open.
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                            (t / "listener.py") + " " + got + " >/dev/null 2>&1 &";
    ASSERT_EQ(run(cmd).status, 0);
    for (int i = 0; i < 3000 && access((got + ".ready").c_str(), F_OK) != 0; ++i)
        sleep_ms(10);
    cas_xdata_desc reply;
    // The connection itself succeeds. It is the user id the kernel reports for the listener,
    // 65534, that ends the call, before the request is even encoded.
    EXPECT_EQ(send(reply), CAS_S_SOCKET);
    EXPECT_EQ(current_error().first_string, "SO_PEERCRED");
    // The count appears only after the client has closed its socket, as that ends the listener's
    // read loop. The wait is at most 3000 * 10 ms, 30 seconds.
    for (int i = 0; i < 3000 && access(got.c_str(), F_OK) != 0; ++i)
        sleep_ms(10);
    EXPECT_EQ(read_file(got), "0"); // not a byte of the request reached it
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    // The next check of the directories gives the server directory back to root.
    ASSERT_EQ(cas__check_socket_directories(), 0);
    struct stat st;
    ASSERT_EQ(stat(CAS_SERVER_DIR, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// The result put into the reply's header, the code the call must then return and the complete text
// of its error.
struct ReplyCode {
    unsigned rcode;
    int rc;
    const char *text;
};

TEST_F(Client, HeaderResultsEndTheCallWithTheirMessages)
{
    // The messages show the codes as hexadecimal numbers: 0x68626173 is 'hbas' and 0x61637163 is
    // 'acqc', one byte for each letter. For 101 the request comes before the service.
    const ReplyCode cases[] = {
        {109, CAS_S_BUSY, "2651-024 The server reported a 'server busy' condition"},
        {100, CAS_S_NO_SERVICE, "2651-013 Service 0x68626173 is not supported by authd."},
        {101, CAS_S_NO_REQUEST, "2651-012 Request 0x61637163 not supported by service 0x68626173."},
    };
    for (const ReplyCode &c : cases) {
        // A proxy serves a single connection, so each case makes its own; leaving the loop body
        // joins its thread and removes the socket file before the next one binds.
        Proxy proxy(py("frame(envelope(code('hbas'), code('acqc'), b'', rcode=" + std::to_string(c.rcode) + "))"));
        cas_xdata_desc reply;
        EXPECT_EQ(send(reply), c.rc) << c.rcode;
        EXPECT_EQ(current_error().text, c.text);
        EXPECT_EQ(reply.xdata.value, nullptr);
        EXPECT_EQ(reply.header.hdr_rcode, 0u); // the reply envelope is empty
    }
    Proxy proxy(py("frame(envelope(code('hbas'), code('acqc'), b'xyz', rcode=7))"));
    cas_xdata_desc reply;
    ASSERT_EQ(send(reply), 0); // any other header result: the service's answer is in the body
    EXPECT_EQ(reply.header.hdr_rcode, 7u);
    EXPECT_EQ(bytes_of(reply.xdata.value, size_t(reply.xdata.length)), bytes_of("xyz", 3));
    cas__release_xdata(&reply);
}

TEST_F(Client, RequestOnTheWireReadsBackInPerl)
{
    // Copies that outlive the proxy, whose scope ends before Perl runs.
    Bytes frame;
    std::string peer;
    {
        Proxy proxy(py("frame(envelope(code('hbas'), code('acqc')))"));
        cas_xdata_desc reply;
        ASSERT_EQ(send(reply), 0);
        cas__release_xdata(&reply);
        frame = proxy.received;
        peer = proxy.peer_path;
    }
    TempDir t;
    write_file(t / "frame", std::string(frame.begin(), frame.end()));
    // Ten four-byte fields make the first 40 bytes: the frame length and a header of 36. From
    // there each step passes a two-byte label, a four-byte length and the value, until the end
    // label 0xB0AF. 'whole' means that both lengths agree with the file: the frame length is its
    // size less 4, and the body length is 36 less than that.
    const std::string perl =
        "open(my $f, '<:raw', $ARGV[0]) or die; local $/; my $d = <$f>;"
        "my ($n, $magic, $ver, $svc, $req, $rc, $r1, $r2, $r3, $blen) = unpack('N a4 N a4 a4 N N N N N', $d);"
        "my @l; my $p = 40;"
        "while ($p < 40 + $blen) { my $x = unpack('n', substr($d, $p, 2)); $p += 2;"
        "  push @l, sprintf('%04X', $x); last if $x == 0xB0AF;"
        "  $p += 4 + unpack('N', substr($d, $p, 4)); }"
        "print join(' ', $magic, $ver, $svc, $req, $rc, $r1 + $r2 + $r3,"
        "  ($n == length($d) - 4 && $blen == $n - 36) ? 'whole' : 'cut', @l), \"\\n\";";
    const Result r = run("perl -e " + quote(perl) + " " + (t / "frame"));
    // 0xB0A6 is listed although the request has no credentials: an empty field is still written.
    EXPECT_EQ(r.out, "wazn 1 hbas acqc 0 0 whole B0A1 B0A2 B0A3 B0A4 B0A5 B0A6 B0AF\n");
    // The bound name: "cas", the process and kernel thread ids and 16 counter digits.
    char prefix[64];
    // The request was sent from this very thread, so its own thread id belongs in the name. The
    // two ids have no separator and no fixed width, hence a comparison with the built prefix and
    // not a split; only the counter has a fixed width of 16 digits.
    snprintf(prefix, sizeof prefix, "cas%x%x", unsigned(getpid()), unsigned(gettid()));
    const std::string dir = CAS_CLIENT_DIR "/";
    ASSERT_EQ(peer.compare(0, dir.size(), dir), 0) << peer;
    const std::string name = peer.substr(dir.size());
    EXPECT_EQ(name.compare(0, strlen(prefix), prefix), 0) << name;
    EXPECT_EQ(name.size(), strlen(prefix) + 16) << name;
    EXPECT_TRUE(std::regex_match(name, std::regex("cas[0-9a-f]+"))) << name;
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty()); // removed after the call
}

// Each name is removed before its thread binds the next, so bind would not refuse a repeated one.
// Within a thread only the counter keeps the names apart; between threads the kernel thread id
// does so too. Each thread fills its own list, which needs no lock because the lists are read
// after the joins.
TEST_F(Client, ThreadsBindingAtOnceGetDifferentNames)
{
    std::vector<std::string> names[4];
    std::vector<std::thread> threads;
    for (auto &list : names)
        threads.emplace_back([&list] {
            for (int i = 0; i < 50; ++i) {
                const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                // In a lambda a failed ASSERT leaves only that thread's function. The list then
                // stays short and the count of 200 below fails as well.
                ASSERT_EQ(cas__bind_unix_socket(s), 0);
                sockaddr_un a = {};
                socklen_t n = sizeof a;
                getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
                list.push_back(a.sun_path);
                EXPECT_EQ(cas__cleanup_socket(s), 0);
            }
        });
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (auto &list : names)
        all.insert(list.begin(), list.end());
    // 4 threads * 50 names; a set drops duplicates, so 200 entries mean that no two were equal.
    EXPECT_EQ(all.size(), 200u);
    EXPECT_TRUE(entries(CAS_CLIENT_DIR).empty());
    EXPECT_EQ(cas__cleanup_socket(-1), 0);
}

TEST_F(Client, AnOrdinaryUserSendsThroughTheSharedClientDirectory)
{
    const std::string user = test_user("casclient");
    const passwd *pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    Proxy proxy(py("frame(envelope(code('hbas'), code('acqc')))"));
    // The helper is a process of its own under that user. It needs both the open client directory,
    // to bind its name, and the proxy's socket mode, to connect.
    const Result r = run(as_user(user) + CAS_HELPER " hbas acqc");
    EXPECT_EQ(r.out, "rc=0 rcode=0 body=0 rep_rcode=-1 error=\n");
    // This user id comes from the kernel and not from the request, so it shows that the client did
    // run as the ordinary user.
    EXPECT_EQ(proxy.peer_uid, pw->pw_uid);
}

TEST_F(Client, SocketDirectoriesAreRepaired)
{
    // A client directory that lost its bits, a plain file where the server directory
    // belongs, and a symbolic link where the daemon's directory belongs.
    ASSERT_EQ(chmod(CAS_CLIENT_DIR, 0755), 0);
    run("rm -rf " CAS_SERVER_DIR "; echo x > " CAS_SERVER_DIR);
    ASSERT_EQ(cas__check_socket_directories(), 0);
    struct stat st;
    ASSERT_EQ(lstat(CAS_CLIENT_DIR, &st), 0);
    // Any user may make a name here, but the sticky bit keeps users from removing each other's.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(lstat(CAS_SERVER_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    TempDir elsewhere;
    // An unusual mode on an empty directory serves as a marker: a repair that followed the link
    // would change the mode or leave entries inside, and both are checked below.
    chmod(elsewhere.path().c_str(), 0700);
    run("rm -rf " CAS_SOCKET_DIR "; ln -s " + elsewhere.path() + " " CAS_SOCKET_DIR);
    ASSERT_EQ(cas__check_socket_directories(), 0);
    ASSERT_EQ(lstat(CAS_SOCKET_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)); // the link was removed, never followed
    ASSERT_EQ(stat(elsewhere.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(entries(elsewhere.path()).empty());

    // Without /var/zt/IW/soc there is nothing to repair.
    run("rm -rf /var/zt/IW/soc");
    // The repair does not make this parent directory; its absence is reported as an error.
    EXPECT_EQ(cas__check_socket_directories(), CAS_S_DIRECTORY);
    EXPECT_EQ(current_error().text, "2651-020 Unable to find directory /var/zt/.\n");
}

TEST_F(Client, RunDirectoryIsRepairedAndBecomesTheCurrentOne)
{
    // The check changes the current directory of the whole process, so the old one is kept to
    // return to.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    run("mkdir -m 0700 " CAS_RUN_DIR);
    ASSERT_EQ(cas__check_current_directory(), 0);
    struct stat st;
    ASSERT_EQ(lstat(CAS_RUN_DIR, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, CAS_RUN_DIR);
    run("rm -rf " CAS_RUN_DIR "; ln -s /tmp " CAS_RUN_DIR);
    ASSERT_EQ(cas__check_current_directory(), 0);
    // lstat looks at the name itself, so a link to /tmp left in place would not count as a
    // directory.
    ASSERT_EQ(lstat(CAS_RUN_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(cas__create_directory(CAS_RUN_DIR "/made", 0750), 0);
    ASSERT_EQ(stat(CAS_RUN_DIR "/made", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // Leaves the run directory before it is removed, so that the tests after this one do not run
    // from a directory that is gone.
    ASSERT_EQ(chdir(before), 0);
    run("rm -rf /var/zt/IW/run");
    EXPECT_EQ(cas__check_current_directory(), CAS_S_DIRECTORY);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_NO_DIR);
}

} // namespace
