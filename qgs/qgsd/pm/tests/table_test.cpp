// The adapter table as clients receive it, against tpsv_fake.py: the notices read off a
// real socket and decoded by hand from their layout (u16 type 101, u16 length, twelve ints,
// then 48-byte names and 16-byte types, or 36-byte records), compared with a model of
// the fake's configuration; a configuration update that changes nothing sends nothing;
// a client that never reads is closed at the output bound, not buffered; a 17th network
// name or type is not followed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include <grsv_sockets.h>
#include <grsv_supplicant.h>

#include <pm_adapter_table.h>

#include "pm_test_util.h"

using namespace pmtest;

namespace {

struct Notice {
    uint16_t type = 0, length = 0;
    int32_t head[12] = {};
    std::string data;

    int32_t i32(size_t at) const
    {
        int32_t v;
        memcpy(&v, data.data() + at, 4);
        return v;
    }
    int16_t i16(size_t at) const
    {
        int16_t v;
        memcpy(&v, data.data() + at, 2);
        return v;
    }
    std::string text(size_t at, size_t width) const
    {
        if (at >= data.size())
            return "(none)";
        const std::string f = data.substr(at, width);
        return f.substr(0, f.find('\0'));
    }
};

bool read_all(int fd, void *to, size_t n)
{
    char *p = static_cast<char *>(to);
    while (n > 0) {
        pollfd q = {fd, POLLIN, 0};
        if (poll(&q, 1, 60000) != 1)
            return false;
        const ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

std::vector<Notice> read_notices(int fd, int count)
{
    std::vector<Notice> out;
    for (int i = 0; i < count; ++i) {
        Notice n;
        uint16_t h[2];
        if (!read_all(fd, h, sizeof h))
            break;
        n.type = h[0];
        n.length = h[1];
        std::string body(n.length, '\0');
        if (!read_all(fd, body.data(), body.size()))
            break;
        memcpy(n.head, body.data(), sizeof n.head);
        n.data = body.substr(sizeof n.head);
        out.push_back(n);
    }
    return out;
}

// Nothing waiting on the descriptor (what was sent is there the moment PMRun returns).
bool nothing_waiting(int fd)
{
    char b;
    return recv(fd, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// A client of those flags on a socket pair; the test's end of it.
int add_client(int flags, SSupplicant **client = nullptr)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // It registers itself; its init's notices (node number, and the adapter packages the
    // flags ask for) are read off again.
    SSupplicant *s = new SSupplicant(sv[0], getuid(), getgid(), 1);
    s->HandleInitMessage(getpid(), nullptr, getuid(), getgid(), 10, nullptr, static_cast<gr_sv_socket_ctrl_t>(flags));
    char buf[4096];
    while (recv(sv[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (client != nullptr)
        *client = s;
    return sv[1];
}

struct Model {
    uint32_t address;
    int node, offset, inNode;
};

// The fake's "set-adapters 16 count 10.1.0.1 eth" on networks net0..net15 of type ether:
// adapter 16 + i at 10.1.0.1 + i, node (16 + i) / 16, its offset the network; sorted as
// the table is, by the address word as an unsigned number.
std::vector<Model> model(int count)
{
    std::vector<Model> m;
    for (int i = 0; i < count; ++i) {
        const int a = 16 + i;
        m.push_back({htonl(ntohl(topotest::ip("10.1.0.1")) + static_cast<uint32_t>(i)), a / 16, a % 16, 0});
    }
    for (Model &e : m)
        e.inNode = static_cast<int>(std::count_if(m.begin(), m.end(), [&](const Model &o) { return o.node == e.node; }));
    std::stable_sort(m.begin(), m.end(), [](const Model &a, const Model &b) { return a.address < b.address; });
    return m;
}

class Table : public FakeTest {
protected:
    // count adapters on 16 ether networks.
    void configure(int count)
    {
        cmd("clear-adapters");
        if (count > 0)
            cmd("set-adapters 16 " + std::to_string(count) + " 10.1.0.1 eth");
        for (int k = 0; k < 16; ++k)
            cmd("set-network " + std::to_string(k) + " net" + std::to_string(k) + " ether");
    }
    void start()
    {
        runtime();
        PMSubscribeAndWatch();
        ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
    }
    // The notices of one sending of a table of size entries with configuration id id.
    static void check(const std::vector<Notice> &got, int size, int configId, int nodes)
    {
        const std::vector<Model> m = model(size);
        const int packets = (size - 1) / 500 + 2;
        // A network's name and type join their tables with its first adapter.
        const int names = std::min(size, 16), types = size > 0 ? 1 : 0;
        ASSERT_EQ(static_cast<int>(got.size()), packets);
        for (int s = 1; s <= packets; ++s) {
            const Notice &n = got[static_cast<size_t>(s - 1)];
            const int count = s == 1 ? names + types : std::min(500, size - 500 * (s - 2));
            EXPECT_EQ(n.type, 101);
            EXPECT_EQ(n.length, s == 1 ? 48 + 48 * names + 16 * types : 48 + 36 * count) << s;
            const int32_t head[12] = {101, size, nodes, size, packets, s, count, configId,
                                      s == 1 ? names : 0, s == 1 ? types : 0, s == 1 ? 48 : 0, s == 1 ? 16 : 0};
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(n.head[i], head[i]) << "packet " << s << " int " << i;
            if (s == 1) {
                for (int k = 0; k < names; ++k)
                    EXPECT_EQ(n.text(48 * static_cast<size_t>(k), 48), "net" + std::to_string(k));
                if (types > 0) {
                    EXPECT_EQ(n.text(48 * static_cast<size_t>(names), 16), "ether");
                }
                continue;
            }
            for (int i = 0; i < count; ++i) {
                const Model &e = m[static_cast<size_t>(500 * (s - 2) + i)];
                const size_t at = 36 * static_cast<size_t>(i);
                EXPECT_EQ(static_cast<uint32_t>(n.i32(at)), e.address) << s << "/" << i;
                EXPECT_EQ(n.i16(at + 4), e.node);
                EXPECT_EQ(n.i16(at + 6), 1);
                EXPECT_EQ(n.i16(at + 8), e.inNode);
                EXPECT_EQ(n.text(at + 10, 16), "eth" + std::to_string(e.offset));
                EXPECT_EQ(n.i16(at + 26), 0) << "padding";
                EXPECT_EQ(n.i32(at + 28), e.offset) << "the network's name";
                EXPECT_EQ(n.i32(at + 32), 0) << "its type";
            }
        }
    }
};

// One packet of names and types, then 500 entries a packet: 2, 3 and 4 packets.
TEST_F(Table, TheTableGoesInPacketsOf500)
{
    for (const int size : {0, 1000, 1001}) {
        configure(size);
        const Ran r = isolated([&] {
            start();
            SSupplicant *client;
            const int fd = add_client(GR_SV_ENABLE_ADAPTER_INFO, &client);
            sendMultiAdapterInfoPackets(client);
            const int nodes = size == 0 ? 0 : (16 + size - 1) / 16;
            check(read_notices(fd, (size - 1) / 500 + 2), size, 0, nodes);
            EXPECT_TRUE(nothing_waiting(fd));
        });
        EXPECT_TRUE(r.exited(0)) << size << r.out;
    }
}

// A changed table goes to every client with the adapter-information flag, under the next
// configuration id; an update that changes nothing sends nothing.
TEST_F(Table, AChangedTableGoesToTheClientsThatAskedForIt)
{
    configure(1001);
    const Ran r = isolated([&] {
        start();
        const int wants = add_client(GR_SV_ENABLE_ADAPTER_INFO | GR_SV_SOCKET_SIGNAL);
        const int not_asked = add_client(GR_SV_SOCKET_SIGNAL);
        EXPECT_EQ(PMAdapterConfigId(), 0);

        cmd("update");
        next_event();
        EXPECT_TRUE(nothing_waiting(wants)) << "the same table";
        EXPECT_EQ(PMAdapterConfigId(), 0);

        cmd("set-adapter 1016 10.1.3.233 8 eth9"); // its interface was eth8
        cmd("update");
        next_event();
        EXPECT_EQ(PMAdapterConfigId(), 1);
        const std::vector<Notice> got = read_notices(wants, 4);
        ASSERT_EQ(got.size(), 4u);
        int found = 0;
        for (size_t p = 1; p < got.size(); ++p) {
            EXPECT_EQ(got[p].head[7], 1) << "the configuration id";
            for (int i = 0; i < got[p].head[6]; ++i)
                if (static_cast<uint32_t>(got[p].i32(36 * static_cast<size_t>(i))) == topotest::ip("10.1.3.233")) {
                    EXPECT_EQ(got[p].text(36 * static_cast<size_t>(i) + 10, 16), "eth9");
                    ++found;
                }
        }
        EXPECT_EQ(found, 1);
        EXPECT_TRUE(nothing_waiting(wants));
        EXPECT_TRUE(nothing_waiting(not_asked));
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// A client that reads nothing: what its socket does not take waits in its queue up to
// the output bound, then it is closed; a client that reads gets every table.
TEST_F(Table, AClientThatNeverReadsIsClosedAtTheBound)
{
    configure(1001);
    const Ran r = isolated([&] {
        start();
        const int reader = add_client(GR_SV_ENABLE_ADAPTER_INFO);
        SSupplicant *silent;
        add_client(GR_SV_ENABLE_ADAPTER_INFO, &silent);
        // Closed: its failure queued, or the client already gone from the registry.
        const auto closed = [&] {
            SSupplicant **clients = SSuppControl::gSSuppControl->getSuppArray();
            for (int i = 0; i < SSuppControl::gSSuppControl->getSuppArraySlots(); ++i)
                if (clients[i] == silent)
                    return silent->FailureQueued() != 0;
            return true;
        };
        const auto unsent = [&] { return closed() ? size_t{0} : silent->GetSuppSocket()->QueuedBytes(); };
        int updates = 0;
        for (; updates < 60 && !closed(); ++updates) {
            cmd(std::string("set-adapter 1016 10.1.3.233 8 ") + (updates % 2 ? "eth8" : "eth9"));
            cmd("update");
            next_event();
            ASSERT_LE(unsent(), kMaxClientUnsentBytes);
            const std::vector<Notice> got = read_notices(reader, 4);
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(got[3].head[7], updates + 1);
        }
        EXPECT_TRUE(closed()) << updates << " tables, " << unsent() << " bytes queued";
        // Its bound is reached after more than one table past what its socket holds.
        EXPECT_GT(updates, 2);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has("bytes unread: closed.")) << r.out;
}

// Names and types of networks only accumulate: a network whose name (or type) would be
// the 17th is not followed; its adapters stay out of the table.
TEST_F(Table, ASeventeenthNetworkNameOrTypeIsNotFollowed)
{
    const struct {
        const char *what, *change, *line;
    } cases[] = {
        {"name", "set-network 0 n16 t0", "Network [n16] of type [t0] is not followed: the table of network names holds 16"},
        {"type", "set-network 0 n0 t16", "Network [n0] of type [t16] is not followed: the table of network types holds 16"},
    };
    for (const auto &c : cases) {
        cmd("clear-adapters");
        cmd("set-adapters 16 16 10.0.0.1 eth");
        for (int k = 0; k < 16; ++k)
            cmd("set-network " + std::to_string(k) + " n" + std::to_string(k) + " t" + std::to_string(k));
        const Ran r = isolated([&] {
            start();
            EXPECT_EQ(PMAdapterTable().size(), 16u);
            cmd(c.change);
            cmd("update");
            const std::string out = traced_event();
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_EQ(PMAdapterTable().size(), 15u);
            for (const AdapterInfo &a : PMAdapterTable()) {
                EXPECT_NE(a.ip_addr, topotest::ip("10.0.0.1")) << "network 0's adapter";
                EXPECT_LT(a.hb_network_name_index, 16);
                EXPECT_LT(a.hb_network_type_index, 16);
            }
            EXPECT_EQ(PMNetworkNames().size(), 16u);
            EXPECT_EQ(PMNetworkTypes().size(), 16u);
        });
        EXPECT_TRUE(r.exited(0)) << c.what << r.out;
    }
}

} // namespace
