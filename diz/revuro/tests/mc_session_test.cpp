// Sessions on the node's local socket: against resmond (under the node's master, started
// as tools/run --resmond starts it, its message trace telling what it received) the
// handshake's commands, the options, the descriptor and the refused scope; against dizpeer
// (the daemon's half of the handshake as a script) what resmond never does (protocol 16,
// a daemon that chooses 16), the errors of each step, and what a failed start leaves
// behind (nothing: the process holds the descriptors and threads it had).
#include <sys/stat.h>

#include <cu_error.h>
#include <mc_api.h>

#include <algorithm>
#include <sstream>

#include "mc_errmsg.h"
#include "mc_peer.h"
#include "mc_session.h"
#include "resmond_node.h"

using namespace mctest;

namespace {

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

struct HandshakeCase {
    const char *name;
    std::vector<std::string> mechs;
    std::vector<std::string> peer_args;
    const char *commands; // code/msgid as the daemon received them
    const char *mlen;     // the method list's length in command 1 ("0": none)
};

void PrintTo(const HandshakeCase &c, std::ostream *os) { *os << c.name; }

// The client's security configuration, each case's mechanisms: the library takes its path
// once per process, so this process (and dizpeer, which inherits it) always names this
// file; resmond reads the node's, with every mechanism, as it was when it logged in.
const std::string kClientCfg = "/tmp/mc_session_client.cfg";

void client_mechs(const std::vector<std::string> &mechs)
{
    security_config(kClientCfg, mechs);
    setenv("ZT_SEC_CONFIG", kClientCfg.c_str(), 1);
}

// The node and this process with the case's mechanisms.
void node_with(const std::vector<std::string> &mechs)
{
    node_setup(mechs);
    client_mechs(mechs);
}

// ---- Against dizpeer: protocol 16 and the daemon's errors ------------------------------------

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, CommandsTheDaemonSees)
{
    const HandshakeCase &c = GetParam();
    node_with(c.mechs);
    Peer peer(c.peer_args);
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &h), 0) << errmsg() << joined(peer.lines());
    mc_sess_status_t st = 99;
    EXPECT_EQ(mc_session_status_2(h, &st), 0);
    EXPECT_EQ(st, MC_SESS_STATUS_NONE);
    const size_t want = std::count(c.commands, c.commands + strlen(c.commands), '/');
    peer.wait_count("cmd ", want);
    EXPECT_EQ(joined(peer.commands()), c.commands);
    const std::vector<std::string> lines = peer.lines();
    for (const std::string &l : lines)
        if (l.find("cmd code=1 ") == 0) {
            if (std::string(c.mlen) == "0")
                EXPECT_EQ(Peer::field(l, "mlen"), "0") << l;
            else
                EXPECT_NE(Peer::field(l, "mlen"), "0") << l;
            EXPECT_EQ(Peer::field(l, "prog"), "[]") << l;
        }
    EXPECT_EQ(mc_end_session_1(h), 0);
    EXPECT_EQ(mc_end_session_1(h), 5);
}

// resmond offers protocol 17 alone: these stay dizpeer's.
INSTANTIATE_TEST_SUITE_P(
    Session, Handshake,
    ::testing::Values(HandshakeCase{"no_negotiation", {"unix", "test"}, {"--no-negotiate"}, "1/0 2/1", "x"},
                      HandshakeCase{"daemon_chooses_16", {"unix", "test"}, {"--version44", "16"}, "1/0 44/1 2/2", "x"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ErrorCase {
    const char *name;
    std::vector<std::string> peer_args;
    int expect;
    const char *message; // a part of the message, or ""
    std::vector<std::string> mechs = {"unix", "test"};
    const char *control = nullptr; // of this process's test mechanism
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class StartError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StartError, LeavesNothingBehind)
{
    const ErrorCase &c = GetParam();
    node_with(c.mechs);
    if (c.control != nullptr)
        testmech_control(c.control, 1);
    Peer peer(c.peer_args);
    const auto before = held();
    mc_sess_hndl_t h = 0xABCD;
    EXPECT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &h), c.expect);
    EXPECT_NE(errmsg().find(c.message), std::string::npos) << errmsg();
    EXPECT_EQ(h, 0xABCDu);
    if (c.control != nullptr) {
        testmech_control(c.control, 0);
        peer.wait_count("cmd code=2 ", 16);
        int auths = 0;
        for (const std::string &l : peer.commands())
            auths += l.rfind("2/", 0) == 0;
        EXPECT_EQ(auths, 16) << "the rounds a start allows";
    }
    // The threads are joined before the start returns; the peer's end of the socket
    // may still be open, ours is not.
    EXPECT_EQ(held(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Session, StartError,
    ::testing::Values(
        ErrorCase{"not_authenticated", {"--error", "2=0x70002"}, 39, "2610-639"},
        ErrorCase{"not_authorized", {"--error", "2=0x70003"}, 40, "2610-640"},
        ErrorCase{"daemon_security", {"--error", "2=0x70001:sec_x:5"}, 38,
                  "2610-638 The security library routine sec_x() returned error 5 to the DIZ daemon."},
        ErrorCase{"daemon_security_bare", {"--error", "2=0x70001"}, 1, "2610-601"},
        // The start-session reply's error counts also when the reply offers negotiation.
        ErrorCase{"start_refused_negotiating", {"--error", "1=0x70001:sec_y:7"}, 38,
                  "2610-638 The security library routine sec_y() returned error 7 to the DIZ daemon."},
        ErrorCase{"short_reply", {"--short", "1"}, 1, "2610-601"},
        ErrorCase{"closed_in_handshake", {"--close-at", "2"}, 2, "2610-602"},
        ErrorCase{"endless_rounds", {"--testmech", "endless=1"}, 41, "2610-641", {"test"}, "endless"},
        ErrorCase{"forced_unauthenticated", {"--testmech", "unauth=2"}, 41, "2610-641", {"test"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The traced process of TraceKeepsTokensOut.
// A daemon that never answers a command of the handshake (another user's listener on
// the daemon's port, a daemon stopped): the start ends at its time limit with error 2,
// as when no daemon can be reached, and leaves nothing behind.
TEST(Session, ADaemonThatNeverAnswersEndsTheStart)
{
    node_with({"unix"});
    const int saved = imc_start_timeout_ms;
    imc_start_timeout_ms = 1500;
    for (const char *code : {"1", "44", "2", "46"}) {
        SCOPED_TRACE(code);
        Peer peer({"--silent-at", code});
        const auto before = held();
        mc_sess_hndl_t h = 0xABCD;
        EXPECT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &h), 2);
        EXPECT_NE(errmsg().find("2610-602"), std::string::npos) << errmsg();
        EXPECT_EQ(h, 0xABCDu);
        EXPECT_TRUE(peer.wait_line("cmd code=" + std::string(code) + " ")) << "it got that far";
        EXPECT_EQ(held(), before);
    }
    imc_start_timeout_ms = saved;
}

TEST(Session, TracedChild)
{
    if (getenv("MC_TRACE_CHILD") == nullptr)
        GTEST_SKIP() << "run by TraceKeepsTokensOut";
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    EXPECT_EQ(mc_end_session_1(h), 0);
}

// At the protocol categories' fullest, the session commands are traced whole but for the
// two that carry tokens and method lists: theirs (and their replies') hold the header only.
TEST(Session, TraceKeepsTokensOut)
{
    node_with({"test"});
    Peer peer({});
    const std::string file = "/tmp/mc_session.trace";
    unlink(file.c_str());
    // This test binary again, as a process whose tracing starts with these settings.
    const std::string cmd = "MC_TRACE_CHILD=1 ZT_TR_FILENAME=" + file +
                            " ZT_TR_TRACE_LEVELS=_MCA:Protocol=8,_MCA:RawProtocol=8 " MC_SELF
                            " --gtest_filter=Session.TracedChild >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find(std::string("[]\0", 3)), std::string::npos) << "command 1 traced whole, of " << bytes.size();
    EXPECT_EQ(bytes.find("TM1:"), std::string::npos) << "the client's first token";
    EXPECT_EQ(bytes.find("TS1"), std::string::npos) << "the daemon's token";
    EXPECT_EQ(bytes.find("TM2"), std::string::npos) << "the client's last token";
}

// ---- Against resmond -------------------------------------------------------------------------

const std::string kMsgtrace = "/var/zt/IW/log/mc/msgtrace";
rsmtest::ResmondNode daemon;

// The client messages the daemon traced from byte `from` of its message trace on, as
// "code/msgid" (with options: a start session's options behind a colon).
std::vector<std::string> received(size_t from, bool options = false)
{
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(MC_TEST_DIR) + "/../../mcdaemon/tests/msgtrace.py",
                                     "--commands", "--from", std::to_string(from)};
    if (options)
        argv.push_back("--options");
    argv.push_back(kMsgtrace);
    std::vector<std::string> out;
    std::istringstream in(cmdtest::run(argv, {}, 60).out);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

size_t trace_size()
{
    struct stat st;
    return stat(kMsgtrace.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// One daemon for the suite, started with the node's configuration naming every mechanism.
class Resmond : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        node_setup({"unix", "test"});
        // The daemon's paths are /var/zt/<cluster identifier>/: IW, as the library's.
        write_text("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 IW IW\n");
        unsetenv("ZT_SEC_CONFIG");
        if (!daemon.start("-d msgs"))
            ADD_FAILURE() << "resmond did not start";
    }
    static void TearDownTestSuite() { daemon.stop(); }
    void SetUp() override { ASSERT_GT(daemon.pid(), 0); }
};

class ResmondHandshake : public Resmond, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(ResmondHandshake, CommandsTheDaemonReceives)
{
    const HandshakeCase &c = GetParam();
    client_mechs(c.mechs);
    const size_t mark = trace_size();
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &h), 0) << errmsg();
    mc_sess_status_t st = 99;
    EXPECT_EQ(mc_session_status_2(h, &st), 0);
    EXPECT_EQ(st, MC_SESS_STATUS_NONE);
    EXPECT_EQ(joined(received(mark)), c.commands);
    EXPECT_EQ(mc_end_session_1(h), 0);
    EXPECT_EQ(mc_end_session_1(h), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ResmondHandshake,
    ::testing::Values(HandshakeCase{"negotiated_two_methods", {"unix", "test"}, {}, "1/0 44/1 45/2 2/3 46/4", "x"},
                      HandshakeCase{"one_method", {"unix"}, {}, "1/0 44/1 2/2 46/3", "0"},
                      HandshakeCase{"two_rounds", {"test"}, {}, "1/0 44/1 2/2 2/3 46/4", "0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Resmond, Options)
{
    client_mechs({"unix"});
    const auto before = held();
    mc_sess_hndl_t h = 0xABCD;
    // Refused before anything is made.
    EXPECT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE | MC_SESSION_OPTS_SR_SCOPE, &h), 44);
    EXPECT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_PRIVATE | MC_SESSION_OPTS_DM_SCOPE, &h), 45);
    EXPECT_EQ(h, 0xABCDu);
    EXPECT_EQ(held(), before);

    const size_t mark = trace_size();
    ASSERT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_PRIVATE, &h), 0) << errmsg();
    EXPECT_EQ(mc_end_session_1(h), 0);
    ASSERT_EQ(mc_start_session_1(nullptr, 0, 0x3FF, &h), 0) << errmsg();
    EXPECT_EQ(mc_end_session_1(h), 0);
    std::vector<std::string> opts;
    for (const std::string &l : received(mark, true))
        if (l.rfind("1/", 0) == 0)
            opts.push_back(l.substr(l.find(':') + 1));
    EXPECT_EQ(joined(opts), "8 1") << "version 1 sends bit 0 only";
}

// The peer domain scope on a node in no peer domain: the daemon refuses the session
// information, and the start leaves nothing behind.
TEST_F(Resmond, ScopeRefused)
{
    client_mechs({"unix"});
    const auto before = held();
    mc_sess_hndl_t h = 0xABCD;
    EXPECT_EQ(mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_SR_SCOPE, &h), 43);
    EXPECT_NE(errmsg().find("2610-643"), std::string::npos) << errmsg();
    EXPECT_EQ(h, 0xABCDu);
    EXPECT_EQ(held(), before);
}

TEST_F(Resmond, Descriptor)
{
    client_mechs({"unix"});
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    int fd = -1, fd2 = -1;
    EXPECT_EQ(mc_get_descriptor_1(h, &fd), 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(mc_get_descriptor_1(h, &fd2), 17);
    EXPECT_EQ(mc_free_descriptor_1(h, -1), 7);
    EXPECT_NE(errmsg().find("descriptor, -1, is not"), std::string::npos) << errmsg();
    EXPECT_EQ(mc_free_descriptor_1(h, fd), 0);
    EXPECT_EQ(mc_get_descriptor_1(h, &fd2), 0) << "again after the free";
    EXPECT_EQ(mc_end_session_1(h), 0);
}

} // namespace
