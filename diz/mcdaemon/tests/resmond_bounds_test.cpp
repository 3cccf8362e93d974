// What one client or one user may hold of the daemon, in process: the descriptors kept
// for root, the pending and authenticated slots of TCP clients, the small first and
// handshake messages and the handshake's time limit (on the test's clock), what a user's
// connections hold of messages not yet whole, and the event registrations of a session
// and of a user, through the intake with a router that keeps every registration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_index.h"
#include "resmond_intake_util.h"
#include "resmond_log.h"
#include "resmond_stream.h"

using rsmtest::Cmd;

namespace {

int64_t now_s = 1000;
int64_t test_clock() { return now_s; }

// Every registration stays in force: the blocks are taken off the routing queue and kept.
void keep_everything(rsm_ctb *list)
{
    while (list != nullptr) {
        rsm_ctb *b = list;
        list = b->trk_rtq_next;
        b->trk_rtq_next = nullptr;
        b->trk_flags &= ~TRK_ON_ROUTE_Q;
        b->trk_refs -= 1;
    }
}
void no_collection(uint32_t) {}

// A connection of the client area on one end of a socket pair, the test writing the other
// (non-blocking) end: local of uid, or TCP of the address.
struct Conn {
    rsm_lccb *c = nullptr;
    uint32_t lcid = 0, seq = 0;
    int peer = -1;
    Conn(char type, uint32_t who)
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        peer = sv[1];
        fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
        c = type == 'I' ? common_accept(sv[0], 'I', who, RSM_NONE) : common_accept(sv[0], 'U', 0, who);
        if (c != nullptr)
            lcid = c->lcid, seq = c->seq;
    }
    // (No loop turn here: it would read the ends the test closed of other connections.)
    ~Conn()
    {
        if (open())
            close_client_conn(c);
        if (peer >= 0)
            close(peer);
    }
    bool open() const
    {
        const rsm_lccb *now = rsm_lccb_by_index(lcid);
        return c != nullptr && now == c && now->seq == seq && !(now->flags & LCCB_CLOSED);
    }
    // Writes what the socket takes of bytes, then lets the daemon read: the bytes taken.
    size_t feed(const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size() && open()) {
            const ssize_t n = write(peer, bytes.data() + at, bytes.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            cci_read_client_soc(lcid);
            if (n <= 0 && open() && write(peer, bytes.data() + at, 1) < 0 && errno != EAGAIN)
                break;
        }
        if (open())
            cci_read_client_soc(lcid);
        return at;
    }
};

// A message of `declared` bytes (the prefix as the library writes it) cut to `sent`.
std::string declared(uint32_t declared_length, size_t sent)
{
    std::string m(sent, 'x');
    memcpy(m.data(), &declared_length, 4);
    m[4] = 17, m[5] = 2, m[6] = 1, m[7] = 0;
    return m;
}

rsm_identity *identity(const char *text)
{
    const size_t n = strlen(text) + 1;
    const size_t size = (sizeof(rsm_identity) + n + 7) & ~size_t{7};
    auto *id = static_cast<rsm_identity *>(calloc(1, size));
    id->size = static_cast<uint32_t>(size);
    id->kind = 1;
    memcpy(id->area, text, n);
    id->used = static_cast<uint32_t>(n);
    return id;
}

uint32_t ip(const char *dotted) { return inet_addr(dotted); }

class Bounds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rsmtest::start_intake_area();
        rsm_register_routing({keep_everything, no_collection});
    }
    void SetUp() override
    {
        ASSERT_EQ(rsmtest::load_test_cdb(), 0);
        cci_clock = test_clock;
        log_reset_repeats();
    }
    void TearDown() override
    {
        cci_clock = test_clock;
        rsm_cdb_unload();
    }
};

// Descriptors 200 to 231 are root's local connections' alone; a TCP client's and another
// user's are refused there (counted, 2610-203).
TEST_F(Bounds, TheTopDescriptorsAreRoots)
{
    struct Case {
        int fd;
        char type;
        uint32_t who;
        bool served;
    } cases[] = {
        {199, 'U', 1000, true}, {200, 'U', 1000, false}, {200, 'I', ip("10.1.0.1"), false},
        {200, 'U', 0, true},    {231, 'U', 0, true},     {232, 'U', 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.fd) + k.type + std::to_string(k.who));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(dup2(sv[0], k.fd), k.fd);
        close(sv[0]);
        const uint32_t rejects = daemon_cntrs[CNT_CCI_REJECTS];
        testing::internal::CaptureStderr();
        rsm_lccb *c = k.type == 'I' ? common_accept(k.fd, 'I', k.who, RSM_NONE) : common_accept(k.fd, 'U', 0, k.who);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c != nullptr, k.served);
        EXPECT_EQ(daemon_cntrs[CNT_CCI_REJECTS], rejects + (k.served ? 0 : 1));
        if (c != nullptr)
            close_client_conn(c);
        else
            EXPECT_EQ(fcntl(k.fd, F_GETFD), -1) << "the refused descriptor is closed";
        close(sv[1]);
        log_reset_repeats();
    }
}

// A TCP client before its authentication holds one of 8 pending slots of its address
// and 32 in all, the oldest giving its slot to a newer one; once authenticated, one of 32
// session slots of its address and 128 in all, the last 16 root's.
TEST_F(Bounds, TcpSlotsArePendingThenCountedOnceAuthenticated)
{
    std::vector<std::unique_ptr<Conn>> pending;
    for (int i = 0; i < 9; ++i) {
        now_s += 1;
        pending.push_back(std::make_unique<Conn>('I', ip("10.1.0.1")));
        ASSERT_TRUE(pending.back()->open());
    }
    EXPECT_FALSE(pending[0]->open()) << "the oldest pending of the address gave its slot up";
    for (int i = 1; i < 9; ++i)
        EXPECT_TRUE(pending[i]->open()) << i;
    for (int a = 2; a <= 4; ++a)
        for (int i = 0; i < 8; ++i) {
            now_s += 1;
            pending.push_back(std::make_unique<Conn>('I', ip(("10.1.0." + std::to_string(a)).c_str())));
        }
    // 8 + 24 = 32 pending; one more of another address takes the oldest of all.
    EXPECT_TRUE(pending[1]->open());
    pending.push_back(std::make_unique<Conn>('I', ip("10.1.0.9")));
    EXPECT_FALSE(pending[1]->open());
    EXPECT_TRUE(pending.back()->open());
    pending.clear();

    // Session slots: authenticated connections (the identity the security thread gave).
    // (Their peers' ends closed at once: 128 of them stay below the descriptors kept for root.)
    auto authenticated = [](uint32_t address, const char *who) {
        auto k = std::make_unique<Conn>('I', address);
        EXPECT_NE(k->c, nullptr);
        if (k->c != nullptr)
            k->c->identity = identity(who);
        close(k->peer);
        k->peer = -1;
        return k;
    };
    std::vector<std::unique_ptr<Conn>> sessions;
    for (int i = 0; i < RSM_CONN_PER_ADDRESS; ++i) {
        sessions.push_back(authenticated(ip("10.2.0.1"), "alice@host1"));
        EXPECT_TRUE(cci_admit_authenticated(sessions.back()->c)) << i;
    }
    auto one_more = authenticated(ip("10.2.0.1"), "bob@host1");
    EXPECT_FALSE(cci_admit_authenticated(one_more->c)) << "the address's 33rd";
    auto root_there = authenticated(ip("10.2.0.1"), "root@host1");
    EXPECT_TRUE(cci_admit_authenticated(root_there->c)) << "root is bounded by no address";
    root_there.reset();
    one_more.reset();
    for (int a = 2; a <= 4; ++a)
        for (int i = 0; i < RSM_CONN_PER_ADDRESS - (a == 4 ? RSM_CONN_TCP_ROOT : 0); ++i) {
            sessions.push_back(authenticated(ip(("10.2.0." + std::to_string(a)).c_str()), "carol@host"));
            ASSERT_TRUE(cci_admit_authenticated(sessions.back()->c));
        }
    // 112 sessions of users: the last 16 slots are root's.
    auto user = authenticated(ip("10.2.0.5"), "dave@host5");
    EXPECT_FALSE(cci_admit_authenticated(user->c));
    user.reset();
    for (int i = 0; i < RSM_CONN_TCP_ROOT; ++i) {
        sessions.push_back(authenticated(ip("10.2.0.6"), "root@host6"));
        EXPECT_TRUE(cci_admit_authenticated(sessions.back()->c)) << i;
    }
    auto root = authenticated(ip("10.2.0.7"), "root@host7");
    EXPECT_FALSE(cci_admit_authenticated(root->c)) << "128 in all";
    EXPECT_TRUE(cci_admit_authenticated(rsmtest::Session(17, "eve@LOCALHOST", 1000).connection()))
        << "a local connection always takes its slot";
}

// Before its session is established a connection's first message is at most 8 KiB and
// every later one at most 64 KiB (refused at their length word, 2610-204 with 32); and
// the handshake is done within 20 s of the accept, however slowly bytes come.
TEST_F(Bounds, TheHandshakeIsSmallAndTimed)
{
    struct Case {
        const char *why;
        uint16_t state;
        uint32_t length;
        bool refused;
    } cases[] = {
        {"a first message of 8 KiB", 1, RSM_FIRST_MSG_MAX, false},
        {"a first message past it", 1, RSM_FIRST_MSG_MAX + 4, true},
        {"a first message of 64 MiB", 1, 64u << 20, true},
        {"an authenticate of 64 KiB", 4, RSM_HANDSHAKE_MSG_MAX, false},
        {"one past it", 4, RSM_HANDSHAKE_MSG_MAX + 4, true},
        {"a session's command group of 1 MiB", 6, 1u << 20, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        log_reset_repeats();
        Conn c('U', 1000);
        c.c->state = k.state;
        testing::internal::CaptureStderr();
        c.feed(declared(k.length, 4096));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.open(), !k.refused) << said;
        EXPECT_EQ(said.find("2610-204 The client connection is closed due to incorrect message (32).") !=
                      std::string::npos,
                  k.refused)
            << said;
    }

    // The time limit: 19 s after the accept all is well, at 20 s the connection that did
    // not finish its handshake is closed, bytes or none; an established session stays.
    Conn idle('U', 1000), dribbling('U', 1001), established('U', 1002);
    established.c->state = 6;
    const std::string start = declared(4096, RSM_HANDSHAKE_SECONDS - 1);
    for (int s = 0; s < RSM_HANDSHAKE_SECONDS - 1; ++s) {
        now_s += 1;
        dribbling.feed(start.substr(static_cast<size_t>(s), 1)); // a byte a second
        cci_sweep_handshakes(0, 0);
    }
    EXPECT_TRUE(idle.open());
    EXPECT_TRUE(dribbling.open());
    now_s += 1;
    cci_sweep_handshakes(0, 0);
    EXPECT_FALSE(idle.open());
    EXPECT_FALSE(dribbling.open());
    EXPECT_TRUE(established.open());
}

// What one user's connections hold of messages not yet whole: 64 MiB together, and all
// users' but root's 128 MiB; the connection whose growth would pass it is closed (2610-204
// with 32). The buffer follows the bytes sent, not the length declared.
TEST_F(Bounds, WhatAUserHoldsUnreadIsBounded)
{
    constexpr uint32_t kDeclared = 64u << 20;
    Conn a('U', 1000), b('U', 1000), root('U', 0), c('U', 1001), d('U', 1002);
    for (Conn *k : {&a, &b, &root, &c, &d})
        k->c->state = 6;
    // Declared 64 MiB, 1 MiB sent: the buffer holds 1 MiB, not 64.
    a.feed(declared(kDeclared, 1u << 20));
    EXPECT_LE(a.c->in_size, 2u << 20);
    // Half of it sent: the buffer has grown to hold it all, the user's 64 MiB.
    a.feed(std::string((32u << 20) - (1u << 20), 'x'));
    ASSERT_TRUE(a.open());
    EXPECT_EQ(a.c->in_size, kDeclared);
    testing::internal::CaptureStderr();
    b.feed(declared(kDeclared, 128u << 10));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(b.open()) << "the same user's second message finds no room";
    EXPECT_NE(said.find("2610-204 The client connection is closed due to incorrect message (32)."), std::string::npos)
        << said;
    // Root is not counted; another user has room, until all users' bound.
    root.feed(declared(kDeclared, 40u << 20));
    EXPECT_TRUE(root.open());
    c.feed(declared(kDeclared, 40u << 20));
    EXPECT_TRUE(c.open());
    EXPECT_EQ(c.c->in_size, kDeclared);
    d.feed(declared(kDeclared, 128u << 10));
    EXPECT_FALSE(d.open()) << "every user but root holds 128 MiB";
    EXPECT_TRUE(a.open());
}

// A session's registrations and a user's: 4096 and 8192; the one past either is answered
// 0x4000A (2610-372 with the counts and the bounds), and the session goes on. Root's are
// not bounded.
TEST_F(Bounds, RegistrationsOfASessionAndOfAUser)
{
    auto reg = [](uint32_t id) {
        auto r = Cmd(0x48000003, 68, id).s(32, "TestClass").s(36, nullptr).w(52, 0).s(56, "Status > 0");
        r.s(60, nullptr).w(64, 0).w(16, id);
        return rsmtest::group({r.done()});
    };
    // The answer's error number, its message and its four integer inserts, as one line.
    auto refused = [](rsmtest::Session &s) {
        const rsmtest::Message m = s.receive();
        if (m.records.empty())
            return std::string("nothing");
        const std::string all(m.bytes.begin(), m.bytes.end());
        const size_t at = all.find("2610-");
        std::string line = std::to_string(rsmtest::get32(m.records[0], 32)) + " " +
                           (at == std::string::npos ? "" : all.substr(at, all.find('\0', at) - at));
        // Inserts of 16 bytes: {type 0 or 1, 0, the value's 32 bits, 0}.
        for (size_t i = 0; i + 64 <= m.bytes.size(); i += 4) {
            bool four = true;
            std::string values;
            for (size_t k = 0; k < 4 && four; ++k) {
                const size_t b = i + 16 * k;
                four = rsmtest::get32(m.bytes, b) < 2 && rsmtest::get32(m.bytes, b + 4) == 0 &&
                       rsmtest::get32(m.bytes, b + 12) == 0 && rsmtest::get32(m.bytes, b + 8) != 0;
                values += " " + std::to_string(rsmtest::get32(m.bytes, b + 8));
            }
            if (four)
                return line + values;
        }
        return line;
    };
    auto fill = [&](rsmtest::Session &s, uint32_t n) {
        for (uint32_t i = 1; i <= n; ++i)
            if (s.send(reg(i)) != 0)
                return false;
        return s.nothing_more();
    };
    rsmtest::Session a(17, "eve@LOCALHOST", 1000), b(17, "eve@LOCALHOST", 1000), c(17, "eve@LOCALHOST", 1000);
    rsmtest::Session other(17, "frank@LOCALHOST", 1001), root;
    ASSERT_TRUE(fill(a, RSM_REG_PER_SESSION)) << "every registration accepted, none answered";
    ASSERT_EQ(a.send(reg(RSM_REG_PER_SESSION + 1)), 0);
    EXPECT_EQ(refused(a), std::to_string(0x4000A) +
                              " 2610-372 The event cannot be registered: the session has %1$d event registrations "
                              "and its user %2$d, and the daemon keeps at most %3$d for a session and %4$d for a "
                              "user.\n 4096 4096 4096 8192");
    ASSERT_TRUE(fill(b, RSM_REG_PER_SESSION - 1));
    ASSERT_TRUE(fill(c, 1)) << "the user's 8192nd";
    ASSERT_EQ(c.send(reg(2)), 0);
    const std::string user_bound = refused(c);
    EXPECT_EQ(user_bound.substr(user_bound.rfind('\n') + 1), " 1 8192 4096 8192") << user_bound;
    ASSERT_TRUE(fill(other, 1)) << "another user's";
    ASSERT_TRUE(fill(root, RSM_REG_PER_SESSION + 1)) << "root's";
    // An unregistration makes room again.
    rsm_ctb *first = a.connection()->reg_cmds;
    ASSERT_NE(first, nullptr);
    *first->trk_prev = first->trk_next;
    if (first->trk_next != nullptr)
        first->trk_next->trk_prev = first->trk_prev;
    first->trk_next = nullptr, first->trk_prev = nullptr;
    ASSERT_TRUE(fill(a, 1));
}

} // namespace
