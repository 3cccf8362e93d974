// The client socket's transport over real sockets: frames in both directions, what the
// receive side writes into a request, records queued before a connection is deleted
// reaching the client in order, the ends of the input (a client gone mid-frame, a frame
// length out of range, too many frames waiting), a client that does not read, and the
// listening socket (refusing before Listen, its mode, the peer's credentials). The
// other end is a plain socket written and read byte by byte here.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_sockets.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "tpsv_test_util.h"

namespace {

using tpsvtest::eventually;

struct Pair {
    int daemon = -1, client = -1;
    Pair()
    {
        int p[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
        daemon = p[0];
        client = p[1];
    }
    ~Pair()
    {
        if (client >= 0)
            close(client);
    }
};

std::string request(int kind, int pid, const std::string &body, int len = -1)
{
    std::string r(TPSV_PACKET_HEADER_SIZE, '\0');
    set_request_word(&r[0], HB_REQUEST_KIND, kind);
    set_request_word(&r[0], HB_REQUEST_LEN, len < 0 ? static_cast<int>(body.size()) : len);
    set_request_word(&r[0], HB_REQUEST_PID, pid);
    return r + body;
}

void put_frame(int fd, const std::string &record, size_t announced = SIZE_MAX)
{
    const uint32_t n = static_cast<uint32_t>(announced == SIZE_MAX ? record.size() : announced);
    std::string f(reinterpret_cast<const char *>(&n), 4);
    f += record;
    ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
}

bool read_exact(int fd, void *to, size_t n)
{
    char *p = static_cast<char *>(to);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One frame from the daemon, or false at the end of the connection.
bool get_frame(int fd, std::string &out)
{
    uint32_t n;
    if (!read_exact(fd, &n, 4))
        return false;
    out.resize(n);
    return read_exact(fd, &out[0], n);
}

bool at_end(int fd)
{
    char c;
    for (;;) {
        const ssize_t r = read(fd, &c, 1);
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            return true;
        if (r < 0)
            return false;
    }
}

char *record_of(const std::string &bytes)
{
    void *p = nullptr;
    cpp_malloc(&p, static_cast<int>(bytes.size()), "test");
    memcpy(p, bytes.data(), bytes.size());
    return static_cast<char *>(p);
}

// Takes the next element the receive thread queued (waits for it).
Hb_Rc next(Hb_Csock &c, char **buffer, int &length)
{
    EXPECT_TRUE(eventually([&] { return c.elementsReceived() > 0; }));
    return c.receive(buffer, length);
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override { tpsvfix::reset(); }
    void TearDown() override { tpsv_reap_client_connections(true); }
};

TEST_F(Transport, ARequestArrivesWithItsConnectionAndLength)
{
    Pair p;
    const ucred me = {getpid(), getuid(), getgid()};
    Hb_Csock c(p.daemon, nullptr, &me);
    ASSERT_TRUE(c.running());
    put_frame(p.client, request(HB_GET_ROUTE, getpid(), "", 7));
    put_frame(p.client, request(HB_UNSUBSCRIBE, getpid(), std::string("name\0", 5)));
    char *b = nullptr;
    int len = 0;
    ASSERT_EQ(next(c, &b, len), Hb_Success);
    EXPECT_EQ(len, 76);
    EXPECT_EQ(request_word(b, HB_REQUEST_SFD), p.daemon);
    EXPECT_EQ(request_word(b, HB_REQUEST_FRAME), 76);
    EXPECT_EQ(request_word(b, HB_REQUEST_LEN), 7);
    ccst_free(b);
    ASSERT_EQ(next(c, &b, len), Hb_Success);
    EXPECT_EQ(len, 81);
    EXPECT_STREQ(b + 76, "name");
    // The block holds a whole packet; what lies past the frame is zero.
    EXPECT_EQ(std::string(b + 81, TPSV_PACKET_SIZE - 81), std::string(TPSV_PACKET_SIZE - 81, '\0'));
    ccst_free(b);
    EXPECT_EQ(c.pid(), getpid());
    EXPECT_EQ(c.receive(&b, len), Hb_Failure); // nothing waits
    EXPECT_EQ(c.myError, 5);
}

TEST_F(Transport, RecordsQueuedBeforeTheDeletionReachTheClientInOrder)
{
    Pair p;
    auto *c = new Hb_Csock(p.daemon, nullptr);
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        std::string r(104 + i, static_cast<char>(i));
        ASSERT_EQ(c->send(record_of(r), static_cast<int>(r.size())), Hb_Success);
    }
    delete c; // the records go out first, then the connection ends
    for (int i = 0; i < n; ++i) {
        std::string f;
        ASSERT_TRUE(get_frame(p.client, f)) << i;
        EXPECT_EQ(f, std::string(104 + i, static_cast<char>(i))) << i;
    }
    EXPECT_TRUE(at_end(p.client));
    tpsv_reap_client_connections(true);
    EXPECT_EQ(tpsv_closing_client_connections(), 0);
    EXPECT_EQ(fcntl(p.daemon, F_GETFD), -1); // closed, after its send thread ended
}

TEST_F(Transport, TheEndsOfTheInput)
{
    const struct {
        const char *what;
        std::string bytes;
        bool refused; // counted as a refused frame
    } cases[] = {
        {"a length, then the end", std::string("\x4c\0\0\0", 4), false},
        {"half a frame", std::string("\x60\0\0\0", 4) + std::string(40, 'x'), false},
        {"half a length", std::string("\x4c\0", 2), false},
        {"below the header", std::string("\x4b\0\0\0", 4) + std::string(75, 'x'), true},
        {"past a packet", std::string("\x5d\x25\0\0", 4), true},
        {"a gigabyte", std::string("\0\0\0\x40", 4), true},
        {"nothing", std::string(), true},
    };
    for (const auto &k : cases) {
        Pair p;
        Hb_Csock c(p.daemon, nullptr);
        const unsigned refused = client_counts.refused_frames;
        if (!k.bytes.empty()) {
            ASSERT_EQ(write(p.client, k.bytes.data(), k.bytes.size()), static_cast<ssize_t>(k.bytes.size()));
        }
        if (!k.refused || k.bytes.empty()) {
            close(p.client);
            p.client = -1;
        }
        char *b = nullptr;
        int len = 0;
        EXPECT_EQ(next(c, &b, len), Hb_Failure) << k.what;
        EXPECT_EQ(c.eof(), Hb_True) << k.what;
        if (k.refused && !k.bytes.empty()) {
            EXPECT_EQ(client_counts.refused_frames, refused + 1) << k.what;
            EXPECT_TRUE(at_end(p.client)) << k.what; // the daemon closed its end
        }
    }
}

TEST_F(Transport, AFloodOfRequestsClosesTheConnection)
{
    Pair p;
    Hb_Csock c(p.daemon, nullptr);
    const unsigned before = client_counts.receive_overflows;
    const std::string r = request(HB_GET_CONFIG_INFO, getpid(), "");
    for (int i = 0; i <= HB_MAX_QUEUED_FRAMES; ++i)
        put_frame(p.client, r);
    ASSERT_TRUE(eventually([&] { return c.eof() == Hb_True; }));
    EXPECT_EQ(client_counts.receive_overflows, before + 1);
    // The 256 that waited are still handed out, then the end.
    int good = 0;
    char *b = nullptr;
    int len = 0;
    while (c.receive(&b, len) == Hb_Success) {
        ++good;
        ccst_free(b);
    }
    EXPECT_EQ(good, HB_MAX_QUEUED_FRAMES);
    EXPECT_TRUE(at_end(p.client));
}

TEST_F(Transport, AClientThatDoesNotReadIsClosedOnceItsQueueIsFull)
{
    const struct {
        size_t record;
        bool by_count; // 256 frames wait, or 4 MiB
    } cases[] = {{104 + 8204, true}, {104 + 525588, false}};
    for (const auto &k : cases) {
        Pair p;
        Hb_Csock c(p.daemon, nullptr);
        const unsigned before = client_counts.send_overflows;
        int accepted = 0;
        Hb_Rc rc = Hb_Success;
        for (int i = 0; i < 4096 && rc == Hb_Success; ++i) {
            std::string r(k.record, 'e');
            rc = c.send(record_of(r), static_cast<int>(r.size()));
            accepted += rc == Hb_Success;
        }
        ASSERT_EQ(rc, Hb_Failure) << k.record;
        EXPECT_EQ(c.myError, 11);
        EXPECT_EQ(client_counts.send_overflows, before + 1);
        if (k.by_count)
            EXPECT_GE(accepted, HB_MAX_QUEUED_FRAMES);
        else
            EXPECT_LE(static_cast<long>(k.record) * (accepted - 4), HB_MAX_QUEUED_BYTES); // a few in the socket
        std::string one(104, 'x');
        EXPECT_EQ(c.send(record_of(one), 104), Hb_Failure); // closed for good
        // What the client finds: whole frames, then the end; never a cut frame taken for one.
        std::string f;
        int frames = 0;
        while (get_frame(p.client, f)) {
            ASSERT_EQ(f, std::string(k.record, 'e'));
            ++frames;
        }
        EXPECT_LT(frames, accepted);
        ASSERT_TRUE(eventually([&] { return c.eof() == Hb_True; }));
    }
}

TEST(ListeningSocket, RefusesUntilListenThenAcceptsWithTheCredentials)
{
    tpsvfix::reset();
    tpsvtest::TempDir d;
    const std::string path = d.path + "/server_socket";
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", path.c_str());
    tpsvtest::write_file(path, "stale"); // whatever was there goes
    ready_to_accept = 0;
    auto *l = new Hb_Lsock;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(s);
    EXPECT_EQ(l->Accept(), -1);

    l->Listen();
    s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_TRUE(eventually([&] { return l->elementsReceived() == 1; }));
    EXPECT_EQ(tpsv_client_connections_of(getuid()), 1);
    const int fd = l->Accept();
    ASSERT_GE(fd, 0);
    ASSERT_NE(mon_first_client, nullptr);
    Hb_Csock *c = mon_first_client->Csock;
    EXPECT_EQ(c->socket(), fd);
    EXPECT_TRUE(c->peer_known());
    EXPECT_EQ(c->peer_pid(), getpid());
    EXPECT_EQ(c->peer_uid(), getuid());
    close(s);
    delete_client_entry(mon_first_client);
    tpsv_reap_client_connections(true);
    EXPECT_EQ(tpsv_client_connections_of(getuid()), 0);
    delete l;
    EXPECT_NE(lstat(path.c_str(), &st), 0); // the file goes with the socket
}

} // namespace
