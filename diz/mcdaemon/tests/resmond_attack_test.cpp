// resmond under attack, one daemon under the master of a harnessed node (started with -r)
// for the whole program, its attackers users made with useradd on the node and run
// through dizclient (which takes their identity with setresuid): messages that declare
// 64 MiB, before a session and in 64 sessions each of three users at once, leave the
// daemon's peak memory far below them; four users holding 64 sessions each leave root
// its session; pending TCP connections of one address leave a client of it its session;
// connections that never finish their handshake are closed at its time limit; a flood
// of connections with a wrong magic writes a few lines. What a case runs is printed; no
// time is asserted but the waits' caps.
#include <pwd.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_node.h"
#include "resmond_test_util.h"

namespace {

rsmtest::ResmondNode node;
using Background = rsmtest::Dizclient;

// The peak of memory the daemon held is read in the plain build only: under the
// sanitizer its freed memory waits in the quarantine, and every block has its red zones.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// An attacker: a user of the node, made once.
uid_t user(const std::string &name)
{
    if (getpwnam(name.c_str()) == nullptr)
        EXPECT_EQ(system(("useradd -M " + name + " >/dev/null 2>&1").c_str()), 0) << name;
    const passwd *p = getpwnam(name.c_str());
    return p != nullptr ? p->pw_uid : 65534;
}

std::string as(uid_t uid, const std::string &steps)
{
    return R"([{"become":)" + std::to_string(uid) + "}," + steps + "]";
}

// The daemon's resident peak (VmHWM), in bytes.
long long daemon_peak()
{
    std::ifstream status("/proc/" + std::to_string(node.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

std::string log_text() { return svctest::read_file(rsmtest::kDefaultLog); }

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// root's library session: mcprobe's last result line.
std::string root_session(const std::vector<std::string> &contact)
{
    std::vector<std::string> argv = {"/usr/lib/zt-test/mcprobe", "start2"};
    argv.insert(argv.end(), contact.begin(), contact.end());
    for (const char *w : {"--", "status", "end"})
        argv.push_back(w);
    const mtest::Result r = cmdtest::run(argv, {}, 120);
    static const std::regex result("result=\\d+");
    std::string last;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), result); it != std::sregex_iterator(); ++it)
        last = it->str();
    return last + (last == "result=0" ? "" : "\n" + r.out + r.err);
}

class Attack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!node.start("-r"))
            ADD_FAILURE() << "resmond did not start";
    }
    static void TearDownTestSuite() { node.stop(); }
    void SetUp() override
    {
        ASSERT_GT(node.pid(), 0);
        EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 0; }, 30000))
            << rsmtest::long_status();
    }
    void TearDown() override { EXPECT_EQ(mtest::cmd({"svcls", "-s", "ztdiz"}).out.find(" inoperative"), std::string::npos); }
};

// Each of three users: 64 connections that declare a first message of 64 MiB and send 16
// MiB of it, then 64 sessions doing the same. Before a session a message is small: each
// is closed at its length word; in sessions what a user holds unread is bounded (64 MiB,
// all users 128 MiB), the others closed. The daemon's peak stays far below what was
// declared, and it runs on.
TEST_F(Attack, DeclaredMessagesHoldNoMemory)
{
    const long long before = daemon_peak();
    const size_t mark = log_text().size();
    const std::string declare = R"({"declare":67108864,"bytes":16777216},{"wait":true})";
    std::vector<std::unique_ptr<Background>> attackers;
    for (const char *name : {"attacker1", "attacker2", "attacker3"})
        attackers.push_back(std::make_unique<Background>(as(user(name), R"({"idle":64},)" + declare)));
    for (auto &a : attackers) {
        EXPECT_EQ(a->line(), "idle 64\n");
        const std::string sent = a->line();
        EXPECT_NE(sent.find("closed 64 of 64"), std::string::npos) << "no first message of 64 MiB: " << sent;
        std::cerr << "before a session: " << sent;
    }
    attackers.clear();
    ASSERT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 0; }, 30000));
    for (const char *name : {"attacker1", "attacker2", "attacker3"})
        attackers.push_back(std::make_unique<Background>(as(user(name), R"({"sessions":64},)" + declare)));
    // (Together they do not get 192 sessions: the descriptors above 199 are root's.)
    for (auto &a : attackers) {
        const std::string made = a->line(), sent = a->line();
        std::smatch m, k;
        ASSERT_TRUE(std::regex_search(made, m, std::regex("sessions (\\d+) failed"))) << made;
        ASSERT_TRUE(std::regex_search(sent, k, std::regex("closed (\\d+) of (\\d+)"))) << sent;
        EXPECT_EQ(k[2], m[1]);
        EXPECT_GE(std::stoi(k[1]), std::stoi(m[1]) - 4) << "a user holds at most a few of them: " << sent;
        std::cerr << made << "in sessions: " << sent;
    }
    const long long peak = daemon_peak();
    std::cerr << "resmond's VmHWM " << (before >> 20) << " MiB before, " << (peak >> 20) << " MiB after\n";
    if (kMemoryMeasured)
        EXPECT_LT(peak, 256ll << 20);
    EXPECT_NE(log_text().find("2610-204 The client connection is closed due to incorrect message (32).", mark),
              std::string::npos);
    attackers.clear();
    EXPECT_EQ(root_session({"local"}), "result=0");
}

// Four users holding 64 sessions each reach the descriptors kept for root, not past
// them: root's session still starts.
TEST_F(Attack, FourUsersSessionsLeaveRootItsOwn)
{
    std::vector<std::unique_ptr<Background>> users;
    for (const char *name : {"attacker1", "attacker2", "attacker3", "attacker4"})
        users.push_back(std::make_unique<Background>(as(user(name), R"({"sessions":64},{"wait":true})")));
    int held = 0;
    for (auto &u : users) {
        const std::string got = u->line();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(got, m, std::regex("sessions (\\d+) failed"))) << got;
        held += std::stoi(m[1]);
        std::cerr << got;
    }
    EXPECT_LT(held, 200) << "the users cannot have the descriptors kept for root";
    EXPECT_GE(held, 150);
    EXPECT_EQ(root_session({"local"}), "result=0");
}

// Pending TCP connections of one address (the switch's, or one user's of a node) hold a
// small slot each, the oldest given up to a newer one: a client of that address is still
// served. (The node's security services authenticate no TCP client, so its start ends at
// the authentication, 2610-639, where a refused connection would end with 2610-602.)
TEST_F(Attack, PendingTcpConnectionsLeaveTheAddressItsSlot)
{
    Background pending(as(user("attacker1"), R"({"idle":40,"via":"tcp"},{"wait":true})"));
    EXPECT_EQ(pending.line(), "idle 40\n");
    const std::string got = root_session({"ip", "127.0.0.1"});
    EXPECT_EQ(got.substr(0, got.find('\n')), "result=39") << got;
    EXPECT_NE(got.find("2610-639"), std::string::npos) << got;
    // Her 40 and root's: the 8 newest kept, root's among them, which has ended since.
    EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 7; }, 20000)) << rsmtest::long_status();
}

// Connections that never finish their handshake (one idle, one a byte at a time) are
// closed once it has lasted 20 s; an established session is not.
TEST_F(Attack, HandshakesThatNeverEndAreClosedAtTheirLimit)
{
    Background session(as(user("attacker1"), R"({"sessions":1},{"wait":true})"));
    EXPECT_EQ(session.line(), "sessions 1 failed 0\n");
    Background idle(as(user("attacker2"), R"({"idle":60},{"wait_closed":90})"));
    EXPECT_EQ(idle.line(), "idle 60\n");
    EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 61; }, 15000));
    const std::string closed = idle.line();
    EXPECT_NE(closed.find("closed 60 of 60"), std::string::npos) << closed;
    std::cerr << "60 idle connections: " << closed;
    EXPECT_EQ(rsmtest::client_connections(), 1) << "the session outlived the limit";
}

// A flood of connections with a wrong magic, as nobody: the log gets a line and its
// count a minute later, never a line a connection; the daemon runs on.
TEST_F(Attack, ABadMagicFloodWritesAFewLines)
{
    const char *env = getenv("RESMOND_FLOOD_SECONDS");
    const int seconds = env != nullptr ? atoi(env) : 20;
    const size_t mark = log_text().size();
    const std::string got = Background(as(65534, R"({"flood_bad":)" + std::to_string(seconds) + "}")).finish();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, std::regex("bad (\\d+)"))) << got;
    EXPECT_GT(std::stoi(m[1]), 1000) << got;
    const std::string since = log_text().substr(mark);
    const size_t lines = count(since, "2610-204");
    std::cerr << m[1] << " connections in " << seconds << " s: " << lines << " lines\n" << since.substr(0, 2000);
    EXPECT_LE(lines, static_cast<size_t>(1 + seconds / 60 + 1));
    EXPECT_EQ(root_session({"local"}), "result=0");
}

} // namespace
