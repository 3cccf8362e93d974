// The communication path against dizpeer: the contact points, the local socket's name,
// TCP to the "diz" port whatever port a contact names, the first refusing address
// skipped, keep-alive and close-on-exec on the connected socket.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cu_error.h>
#include <mc_api.h>

#include "mc_peer.h"
#include "mc_sess_hndl.h"
#include "mc_session.h"

using namespace mctest;

namespace {

// The contact keeps the pointer, not a copy, so the name must outlive it; the tests pass string
// literals. The cast is needed because the field is not const.
zt_contact_t ip(const char *name, int port = 0)
{
    zt_contact_t c{};
    c.type = ZT_CONTACT_IP;
    c.point.IP_point.port = port;
    c.point.IP_point.name = const_cast<char *>(name);
    return c;
}
zt_contact_t of_type(zt_contact_type_t t)
{
    zt_contact_t c{};
    c.type = t;
    return c;
}

// No peer runs in this test. The first three cases are refused for their contacts, with 32 or 35,
// while the last has a valid contact and fails with 2 because nothing answers.
TEST(Commpath, BadContactsAreRefusedFirst)
{
    node_setup({"test"});
    struct Case {
        const char *what;
        std::vector<zt_contact_t> contacts;
        int expect;
    } cases[] = {
        {"mixed types", {ip("127.0.0.1"), of_type(ZT_CONTACT_LOCAL)}, 32},
        {"unknown type", {of_type(3)}, 32},
        {"null name beside valid ones", {ip("127.0.0.1"), ip(nullptr), ip("127.0.0.1")}, 35},
        {"nobody listening", {of_type(ZT_CONTACT_LOCAL)}, 2},
    };
    // Compared again after all the cases, so anything a failed start leaves behind shows up,
    // whichever case caused it.
    const auto before = held();
    for (Case &c : cases) {
        mc_sess_hndl_t h = 0;
        EXPECT_EQ(mc_start_session_2(c.contacts.data(), zt_uint32_t(c.contacts.size()), 0, &h), c.expect) << c.what;
    }
    EXPECT_EQ(held(), before);
}

// The name becomes one directory in the path, so an empty name, a dot name or one with a slash
// would lead to another place and is refused.
TEST(Commpath, LocalSocketName)
{
    struct Case {
        std::string cluster;
        int expect;
    } cases[] = {
        {"IW", 0}, {"", 1}, {".", 1}, {"..", 1}, {"a/b", 1}, {std::string(90, 'c'), 1}, {std::string(80, 'c'), 0},
    };
    for (const Case &c : cases) {
        // 108 bytes is the size of sun_path on Linux. The fixed parts take 8 + 13 = 21 characters
        // and the end takes one: a name of 80 needs 102 and fits, a name of 90 needs 112 and does
        // not.
        char path[108];
        EXPECT_EQ(imc_local_socket_path(c.cluster.c_str(), path, sizeof path), c.expect) << c.cluster;
        if (c.expect == 0) {
            EXPECT_EQ(std::string(path), "/var/zt/" + c.cluster + "/soc/mc/clsrv");
        }
    }
}

// The connected socket of a live session.
int socket_of(mc_sess_hndl_t h, std::string *contact = nullptr, int *port = nullptr)
{
    imc_sess_t *s = nullptr;
    EXPECT_EQ(imc_access_sess_by_hndl(h, &s), 0);
    // The descriptor still belongs to the session, so it may be used only until the session is
    // ended.
    const int fd = s->ses_socket;
    // A session may have no contact, and then the outputs stay as they were. Whoever asks for the
    // contact must pass port too, since both are written together.
    if (contact != nullptr && s->ses_contact != nullptr) {
        *contact = s->ses_contact->point.IP_point.name;
        *port = s->ses_contact->point.IP_point.port;
    }
    pthread_mutex_unlock(&s->ses_mutex);
    return fd;
}

TEST(Commpath, LocalConnections)
{
    node_setup({"test"});
    Peer peer({});
    // With the variable unset, the environment contact has to fall back to the local socket, which
    // is what the second case shows.
    unsetenv("ZT_CONTACT");
    struct Case {
        const char *what;
        std::vector<zt_contact_t> contacts;
    } cases[] = {
        {"null array", {}},
        {"environment without ZT_CONTACT", {of_type(ZT_CONTACT_ENV_VAR)}},
        {"local", {of_type(ZT_CONTACT_LOCAL), of_type(ZT_CONTACT_LOCAL)}},
    };
    for (Case &c : cases) {
        mc_sess_hndl_t h = 0;
        // An empty list goes in as a real null pointer with count 0, because data() of an empty
        // vector need not be null.
        ASSERT_EQ(mc_start_session_2(c.contacts.empty() ? nullptr : c.contacts.data(),
                                     zt_uint32_t(c.contacts.size()), 0, &h),
                  0)
            << c.what;
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        // The address family of the socket itself shows which way the session connected, without
        // asking the library.
        ASSERT_EQ(getsockname(socket_of(h), reinterpret_cast<sockaddr *>(&a), &n), 0);
        EXPECT_EQ(a.ss_family, AF_UNIX) << c.what;
        EXPECT_EQ(mc_end_session_1(h), 0);
    }
}

TEST(Commpath, TcpToTheDizPort)
{
    node_setup({"test"});
    // Only 127.0.0.1 listens: 127.0.0.2 (also loopback) refuses.
    Peer peer({"--tcp", "--bind", "127.0.0.1"});
    const auto before = held();
    // The contact that refuses comes first, so success proves the second was tried. Port 1 in both
    // would make the connection fail if it were used.
    zt_contact_t two[] = {ip("127.0.0.2", 1), ip("127.0.0.1", 1)};
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_2(two, 2, 0, &h), 0);
    std::string name;
    int port = 0;
    const int fd = socket_of(h, &name, &port);
    EXPECT_EQ(name, "127.0.0.1");
    // The port is kept in network byte order: 6790 is 0x1A86, which a little-endian machine reads
    // as 0x861A, or 34330.
    EXPECT_EQ(port, int(htons(6790))) << "the service's port, never the contact's";
    int v = 0;
    socklen_t n = sizeof v;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &n), 0);
    EXPECT_EQ(v, 1);
    // The idle time is in seconds, so probing starts after five quiet minutes.
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &n), 0);
    EXPECT_EQ(v, 300);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(mc_end_session_1(h), 0);
    EXPECT_EQ(held(), before) << "the refused first attempt left no socket";

    setenv("ZT_CONTACT", "127.0.0.1", 1);
    zt_contact_t env = of_type(ZT_CONTACT_ENV_VAR);
    ASSERT_EQ(mc_start_session_2(&env, 1, 0, &h), 0);
    EXPECT_EQ(socket_of(h, &name, &port) >= 0, true);
    EXPECT_EQ(name, "127.0.0.1");
    EXPECT_EQ(mc_end_session_1(h), 0);
    // Removed again because the variable belongs to the process and would change the contacts of
    // tests that run later.
    unsetenv("ZT_CONTACT");

    // An empty name counts as an address that could not be reached, so the result is 2 once both
    // have failed. A null name gives 35 instead.
    zt_contact_t refused[] = {ip("127.0.0.2"), ip("")};
    EXPECT_EQ(mc_start_session_2(refused, 2, 0, &h), 2);
    EXPECT_EQ(held(), before);
}

// What the system calls say, through Debian's strace on mcprobe.
TEST(Commpath, SocketOptionsAsTraced)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    node_setup({"test"});
    Peer peer({"--tcp"});
    // The leak check cannot run in a traced process (it would trace the process itself).
    const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" /usr/bin/strace -f -e "
                            "trace=setsockopt,fcntl " MCPROBE_PATH " start2 ip 127.0.0.1 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // The output is read to its end before pclose. Closing early could kill the child with a
    // broken pipe and spoil its exit status.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    // strace exits with the status of the program it ran, so 0 also means that mcprobe succeeded.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("SO_KEEPALIVE, [1]"), std::string::npos) << out;
    EXPECT_NE(out.find("TCP_KEEPIDLE, [300]"), std::string::npos) << out;
    EXPECT_NE(out.find("FD_CLOEXEC"), std::string::npos) << out;
    EXPECT_NE(out.find("result=0"), std::string::npos) << out;
}

} // namespace
