// The session handshake of resmond as a client sees it: one daemon under the master of a
// harnessed node for the whole program (started with -r), and dizclient, the scripted
// client over dizwire and libtrust, for each case: the answers' bytes, the header checks
// with the problem masks the daemon logs, commands out of order, negotiation, the scope
// table, the locale of error data, a big-endian client, session errors then close, the
// descriptor and per-user bounds, the TCP listener coming and going under its sessions,
// and the long status of a library session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_client.h"
#include "resmond_globals.h"
#include "resmond_node.h"
#include "resmond_test_util.h"

namespace {

// Runs JSON step lists through the scripted client against one shared daemon and compares the
// printed text whole, so an extra or lost line fails a case too. The Session fixture owns this
// node: it starts it once for the suite, and each case first waits until the daemon has no client
// connections left. What the client can't see is checked through the daemon's log, read from a
// position taken before the steps, and through counters in its long status. Cases that need a
// session held open use a background client that pauses at a wait step. The scope table alone
// calls the daemon's code in this process.
rsmtest::ResmondNode node;

std::string client_path() { return std::string(getenv("ZT_SOURCE_DIR")) + "/diz/mcdaemon/tests/dizclient"; }

// What dizclient printed for the steps, without the message sequence numbers.
std::string client(const std::string &steps)
{
    // Standard error is appended to the output, so a failure inside the script shows up in the
    // compared text. Sequence numbers are cut out because they would make the expected lines
    // differ from run to run.
    const mtest::Result r = cmdtest::run({"/usr/bin/python3", client_path(), steps}, {}, 60);
    return std::regex_replace(r.out + r.err, std::regex(" seq=\\d+"), "");
}

// Reads the whole log again at each call. Callers keep its size() as a mark and look only beyond
// it, which holds as long as the log only grows.
std::string log_text() { return svctest::read_file(rsmtest::kDefaultLog); }

// Gives -1 when the status has no such line. The label goes into the pattern as it is, so
// characters special to a regex would need escaping; "CCI conn rejects   =  3" gives 3.
int counter(const std::string &label)
{
    std::smatch m;
    // Kept in a named variable because the match holds iterators into this string, which must
    // outlive the read of m[1].
    const std::string status = rsmtest::long_status();
    if (!std::regex_search(status, m, std::regex(label + " += +(\\d+)")))
        return -1;
    return std::stoi(m[1]);
}

// The answer lines dizclient prints, for the expectations below.
std::string answer(int code, int id, int flags, const char *error, const char *w28, const char *w56, int w60,
                   const char *data = "-", int len = 64, int version = 16)
{
    // The line must match dizclient's print format byte for byte, newline included. Error and
    // words 28 and 56 are passed as text since they are printed in hex; a line above 511
    // characters would be cut and lose its newline.
    char line[512];
    snprintf(line, sizeof line,
             "answer code=%d id=0x%x flags=%d error=%s w28=%s w56=%s w60=%d data=%s len=%d hsize=32 count=1 "
             "version=%d order=little\n",
             code, id, flags, error, w28, w56, w60, data, len, version);
    return line;
}
// The answer to a plain start. A start that asks to negotiate gets flags 5 instead of 1 and word
// 28 all ones, which is how the cases tell the two paths apart.
const std::string kStart16 = answer(1, 0, 1, "0x0", "0x0", "0xffffffff", 0);
const std::string kStartOffer = answer(1, 0, 5, "0x0", "0xffffffff", "0xffffffff", 0);

class Session : public ::testing::Test {
protected:
    // Failures are only recorded here, so the suite goes on; the pid check in SetUp then stops
    // each case if there is no daemon. The catalog supplies the "(test catalog)" text that the
    // error data cases expect.
    static void SetUpTestSuite()
    {
        if (rsmtest::install_test_catalog() != 0)
            ADD_FAILURE() << "no test catalog";
        if (!node.start("-r"))
            ADD_FAILURE() << "resmond did not start";
    }
    static void TearDownTestSuite() { node.stop(); }
    // Leftover connections would upset the cases that count connections or fill the descriptor and
    // per-user bounds. A timeout is reported but does not stop the case.
    void SetUp() override
    {
        ASSERT_GT(node.pid(), 0);
        // The connections of the case before are gone.
        EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 0; }, 20000))
            << rsmtest::long_status();
    }
};

// The expected text is the same for both orders, "order=little" included. The last step prints
// "open", which shows that the daemon keeps the connection after its answer.
TEST_F(Session, ClientSocketIsEveryonesAndAStartIsAnswered)
{
    struct stat st;
    ASSERT_EQ(stat("/var/zt/IW/soc/mc/clsrv", &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // Without negotiation: protocol 16, a 32-byte header and one 64-byte record, word 28
    // zero; the daemon writes little-endian whatever the client's order.
    for (const char *order : {"little", "big"})
        EXPECT_EQ(client(std::string(R"([{"connect":"unix"},{"send":{"cmd":"start"},"order":")") + order +
                         R"("},{"recv":10},{"closed":0.2}])"),
                  kStart16 + "open\n")
            << order;
}

// One malformed message. The steps are a JSON fragment set between the connect and closed steps,
// so they carry no outer brackets.
struct BadMessage {
    const char *why;
    const char *steps;
    // A key, not the text itself: "start16" and "offer" are turned into the two start answers in
    // the loop, and anything else means no answer.
    const char *before; // answers before the close
    // The number expected in the log line. Problems add up as bits: the first row has two at once
    // and gives 10, that is 8 + 2, while a version problem alone gives 1 and a bad offset or
    // length 16.
    int mask;
    bool converting = false; // refused by the byte-order conversion (its own line)
};

TEST_F(Session, BadMessagesCloseWithTheirMask)
{
    // Limits are probed just past their edge where there is one: a split mask of 65536 is the
    // first above 0xFFFF, a shift of 32 the first above 31. The row order matters, because the
    // first row with a given mask is the one whose log line must appear.
    const BadMessage rows[] = {
        {"wrong magic, no commands", R"({"send":{"cmd":"start"},"magic":1,"count":0})", "", 10},
        {"second word", R"({"send":{"cmd":"start"},"word":17221})", "", 4},
        {"version 15", R"({"send":{"cmd":"start"},"version":15})", "", 1},
        {"version 17 after a protocol-16 start",
         R"({"send":{"cmd":"start"}},{"recv":10},{"send":{"cmd":"auth","token":"00"},"version":17})", "start16", 1},
        {"program name past the message", R"({"send":{"cmd":"start","overrides":{"68":4096}}})", "", 16},
        {"program name inside the fixed part", R"({"send":{"cmd":"start","overrides":{"68":40}}})", "", 16},
        {"locale block past the message", R"({"send":{"cmd":"start","overrides":{"32":4096}}})", "", 16},
        {"locale block longer than the command", R"({"send":{"cmd":"start","overrides":{"36":60000}}})", "", 16},
        {"locale block's own length beyond it", R"({"send":{"cmd":"start","overrides":{"96":4096}}})", "", 16},
        {"methods past the message", R"({"send":{"cmd":"start","methods":"81010000","overrides":{"44":9999}}})",
         "", 16},
        {"first command past the message", R"({"send":{"cmd":"start"},"first":4096})", "", 16},
        {"split mask above 0xFFFF", R"({"send":{"cmd":"start","split":[65536,16,65535,0]}})", "", 16},
        {"split shift above 31", R"({"send":{"cmd":"start","split":[65535,32,65535,0]}})", "", 16},
        {"negotiated version count beyond the command",
         R"({"send":{"cmd":"start","negotiate":true}},{"recv":10},)"
         R"({"send":{"cmd":"negotiate","overrides":{"40":1073741824}},"version":17})",
         "offer", 16},
        {"token past the message",
         R"({"send":{"cmd":"start"}},{"recv":10},{"send":{"cmd":"auth","token":"00","overrides":{"36":99}}})",
         "start16", 16},
        {"big-endian program name past the message",
         R"({"send":{"cmd":"start","overrides":{"68":4096}},"order":"big"})", "", 16},
        {"big-endian locale block the conversion refuses",
         R"({"send":{"cmd":"start","overrides":{"32":4096}},"order":"big"})", "", 16, true},
    };
    // Each mask's line is written the first time; a repeat within the minute is counted, not
    // written (or, should the minute have passed, written with the count).
    std::set<std::string> seen;
    for (const BadMessage &r : rows) {
        // Taken before the client runs, so a line written by an earlier row cannot satisfy this
        // one.
        const size_t mark = log_text().size();
        const std::string before = std::string(r.before) == "start16" ? kStart16
                                   : std::string(r.before) == "offer" ? kStartOffer
                                                                      : "";
        EXPECT_EQ(client(std::string(R"([{"connect":"unix"},)") + r.steps + R"(,{"closed":10}])"), before + "closed\n")
            << r.why;
        const std::string line =
            "2610-204 The client connection is closed due to incorrect message (" + std::to_string(r.mask) + ").";
        // The insert tells whether this is the line's first use. Mask 16 is first met in the
        // "program name past the message" row, so later rows with 16 take the repeat path below;
        // the conversion row has a key of its own and must log again. The set starts empty, so
        // this relies on no earlier case having provoked the same line from this daemon within the
        // minute.
        if (seen.insert(line + (r.converting ? " (conversion)" : "")).second) {
            EXPECT_TRUE(mtest::eventually([&] { return log_text().find(line, mark) != std::string::npos; }, 5000))
                << r.why << "\n" << log_text().substr(mark);
            continue;
        }
        // A line that should be absent cannot be waited for, so the daemon gets a fixed 200 ms to
        // write one before the log is read.
        usleep(200000);
        const std::string since = log_text().substr(mark);
        const size_t at = since.find(line);
        // Either nothing was written, or the line carries its repeat count. The npos test comes
        // first so that the second search starts at a real position.
        EXPECT_TRUE(at == std::string::npos || since.find(" [after ", at) != std::string::npos)
            << r.why << ": a repeat\n" << since;
    }
}

// These messages are well formed but come in the wrong state. The client sees the same close as
// for a malformed one; only the missing 2610-204 line tells the two apart.
TEST_F(Session, CommandsOutOfOrderCloseWithoutAnAnswer)
{
    // The authenticate sent after an offer carries version 17, so that it is refused for its order
    // and not for its header. Rows with an empty expectation send their command as the very first
    // one.
    const struct {
        const char *why;
        const char *steps;
        std::string before;
    } rows[] = {
        {"authenticate in state 2", R"({"send":{"cmd":"start","negotiate":true}},{"recv":10},)"
                                    R"({"send":{"cmd":"auth","token":"00"},"version":17})",
         kStartOffer},
        {"negotiate first", R"({"send":{"cmd":"negotiate"}})", ""},
        {"session information first", R"({"send":{"cmd":"info"}})", ""},
        {"a second start", R"({"send":{"cmd":"start"}},{"recv":10},{"send":{"cmd":"start"}})", kStart16},
        {"reconcile in state 4", R"({"send":{"cmd":"start"}},{"recv":10},{"send":{"cmd":"reconcile","methods":"00"}})",
         kStart16},
    };
    for (const auto &r : rows) {
        const size_t mark = log_text().size();
        EXPECT_EQ(client(std::string(R"([{"connect":"unix"},)") + r.steps + R"(,{"closed":10}])"), r.before + "closed\n")
            << r.why;
        EXPECT_EQ(log_text().find("2610-204", mark), std::string::npos) << r.why << ": nothing logged";
    }
}

// The client's list must contain 17 itself, in whatever position. [18,15] lies on both sides of 17
// and is still refused, so the list is not read as a range.
TEST_F(Session, NegotiationTakesTheDaemonsVersion)
{
    // An unfinished step list: each row below adds the negotiate command and the closing bracket.
    const std::string offer = R"([{"connect":"unix"},{"send":{"cmd":"start","negotiate":true}},{"recv":10},)";
    // Word 60 carries the chosen version, 17, or 0 on refusal. Both answers already have version
    // 17 in their header, since the negotiate command was sent with it.
    const std::string chosen17 = answer(44, 0, 1, "0x0", "0xffffffff", "0x0", 17, "-", 64, 17);
    const std::string refused = answer(44, 0, 1, "0x20001", "0xffffffff", "0x0", 0, "-", 64, 17);
    const struct {
        const char *versions;
        std::string then;
    } rows[] = {{"[16,17]", chosen17 + "open\n"}, {"[17,16]", chosen17 + "open\n"},
                {"[16]", refused + "closed\n"}, {"[]", refused + "closed\n"}, {"[18,15]", refused + "closed\n"}};
    for (const auto &r : rows)
        EXPECT_EQ(client(offer + R"({"send":{"cmd":"negotiate","versions":)" + r.versions +
                         R"(},"version":17},{"recv":10},{"closed":0.2}])"),
                  kStartOffer + r.then)
            << r.versions;
}

// Options 2 and 4 are refused alone but accepted together, and 3 (1 with 2) is accepted as well.
// Options 16, 32, 256 and 512 fall back to the local scope here, while 64 and 128 do not.
TEST_F(Session, ScopeOnAStandaloneNode)
{
    const std::string refused = answer(1, 0, 1, "0x30044", "0x0", "0xffffffff", 0) + "closed\n";
    // Options alone, and with MC_SESSION_OPTS_PRIVATE (8), which changes nothing.
    const struct {
        int options;
        bool local;
    } rows[] = {{0, true},    {1, true},   {2, false},   {4, false},  {16, true},  {32, true},
                {64, false},  {128, false}, {256, true},  {512, true}, {3, true},   {8 | 2, false},
                {8 | 16, true}, {8, true},  {2 | 4, true}};
    for (const auto &r : rows)
        EXPECT_EQ(client(R"([{"connect":"unix"},{"send":{"cmd":"start","options":)" + std::to_string(r.options) +
                         R"(}},{"recv":10},{"closed":0.2}])"),
                  r.local ? kStart16 + "open\n" : refused)
            << r.options;
}

// The scope rule in every mode (bits 1 peer domain, 2 management domain, 4 managed node,
// the last of no effect), from the table of the rule, worked out by hand.
TEST(ScopeTable, EveryModeAndOption)
{
    // get_session_scope runs in the test's own process, with this process's copy of resmond_flags,
    // so the daemon under test is not involved.
    constexpr uint32_t L = LCCB_SCOPE_LOCAL, SR = LCCB_SCOPE_SR, DM = LCCB_SCOPE_DM;
    const struct {
        uint32_t options;
        // A 0 means that no scope fits and the start is refused. Options 64 and 128 differ only in
        // mode 3, where the first gives SR and the second DM; 256 and 512 repeat them with the
        // local scope in mode 0.
        uint32_t in[4]; // modes 0 (standalone), 1 (SR), 2 (DM), 3 (both)
    } rows[] = {
        {0, {L, L, L, L}},       {1, {L, L, L, L}},        {2, {0, SR, 0, SR}},        {4, {0, 0, DM, DM}},
        {16, {L, SR, L, SR}},    {32, {L, L, DM, DM}},     {64, {0, SR, DM, SR}},      {128, {0, SR, DM, DM}},
        {256, {L, SR, DM, SR}},  {512, {L, SR, DM, DM}},   {8 | 64, {0, SR, DM, SR}},  {2 | 16, {L, L, L, L}},
        {1024, {L, L, L, L}},
    };
    for (const auto &r : rows)
        for (uint32_t mode = 0; mode < 8; ++mode) {
            resmond_flags = mode;
            EXPECT_EQ(get_session_scope(r.options), r.in[mode & 3]) << r.options << " in mode " << mode;
        }
    // The flags are global to the process, so they are put back for whatever runs next. The checks
    // above do not stop the case, so this line is reached even when one fails.
    resmond_flags = 0;
}

TEST_F(Session, ErrorDataInTheClientsLocale)
{
    // Methods the security services cannot read: 0x70001 with 2610-371, in the client's
    // locale when its name is sound, else the built-in English text.
    const struct {
        const char *locale;
        const char *text;
    } rows[] = {
        {"C", "2610-371 (test catalog) %1$s gave %2$d."},
        {"../../../../tmp/x", "2610-371 The security function %1$s returned the error value %2$d."},
        {"C/../C", "2610-371 The security function %1$s returned the error value %2$d."},
    };
    for (const auto &r : rows) {
        const std::string out =
            client(std::string(R"([{"connect":"unix"},{"send":{"cmd":"start","methods":"00000000","locale":)"
                               R"({"messages":")") +
                   r.locale + R"("}}},{"recv":10},{"closed":10}])");
        EXPECT_NE(out.find("error=0x70001"), std::string::npos) << out;
        // The text arrives with its placeholders unfilled and the arguments beside it: the
        // function's name for %1$s and 7 for %2$d.
        EXPECT_NE(out.find(std::string("text=\"") + r.text + "\" args=sec_reconcile_auth_methods,7"),
                  std::string::npos)
            << r.locale << "\n" << out;
        // "closed\n" is 7 characters, so this checks that nothing follows the close.
        EXPECT_EQ(out.substr(out.size() - 7), "closed\n") << out;
    }
}

TEST_F(Session, SessionErrorsAreAnsweredThenClosed)
{
    const std::string start16 = R"([{"connect":"unix"},{"send":{"cmd":"start"}},{"recv":10},)";
    // The authenticate answer, code 2, for a client that gave no token. It is an ordinary 64-byte
    // answer without error data.
    const std::string not_auth = answer(2, 0, 1, "0x70002", "0x0", "0xffffffff", 0);
    // No token: not authenticated. A big-endian client's token the security services
    // cannot read: 0x70001 naming the function and its result, in the client's locale.
    EXPECT_EQ(client(start16 + R"({"send":{"cmd":"auth"}},{"recv":10},{"closed":10}])"),
              kStart16 + not_auth + "closed\n");
    // Written out in full because answer() has no room for the text and args fields. The error
    // data makes the answer 168 bytes long instead of 64, and it is little-endian although the
    // client is not.
    EXPECT_EQ(client(R"([{"connect":"unix"},{"send":{"cmd":"start"},"order":"big"},{"recv":10},)"
                     R"({"send":{"cmd":"auth","token":"0102"},"order":"big"},{"recv":10},{"closed":10}])"),
              kStart16 +
                  "answer code=2 id=0x0 flags=1 error=0x70001 w28=0x0 w56=0xffffffff w60=0 data=- len=168 hsize=32 "
                  "count=1 version=16 order=little text=\"2610-371 (test catalog) %1$s gave %2$d.\" "
                  "args=sec_receive_sec_context,7\nclosed\n");
}

// Searches for parts of the output, since the handshake prints its other answers too. The
// negotiate answer has id 1 here, where the scripted commands above get id 0.
TEST_F(Session, TheLibrarysHandshakeThroughLibtrust)
{
    const std::string out = client(R"([{"connect":"unix"},{"handshake":{}},{"closed":0.2}])");
    EXPECT_NE(out.find("established\nopen\n"), std::string::npos) << out;
    EXPECT_NE(out.find(answer(44, 1, 1, "0x0", "0xffffffff", "0x0", 17, "-", 64, 17)), std::string::npos) << out;
}

using Background = rsmtest::Dizclient;

TEST_F(Session, DescriptorsAbove231AreRefused)
{
    // Read before the connections are made, so that the one refusal shows as exactly one more.
    const int before = counter("CCI conn rejects");
    const size_t mark = log_text().size();
    // Needs a client running as root, because any other user is stopped at 64 connections, well
    // before descriptor 231. The held number is not checked, as it depends on how many descriptors
    // the daemon has open already.
    Background held(R"([{"hold":400},{"wait":true}])");
    const std::string got = held.line();
    EXPECT_EQ(got.substr(got.find(" refused")), " refused 1\n") << got;
    const std::string fd = "/proc/" + std::to_string(node.pid()) + "/fd/";
    struct stat st;
    // stat follows the /proc link to the open socket itself. A new descriptor takes the lowest
    // free number, so with 231 in use and 232 absent the bound lies exactly between them.
    EXPECT_EQ(stat((fd + "231").c_str(), &st), 0) << "the connection on 231 is served";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_NE(stat((fd + "232").c_str(), &st), 0) << "none on 232";
    EXPECT_EQ(counter("CCI conn rejects"), before + 1);
    EXPECT_NE(log_text().find("2610-203 The socket connection type C rejected. There are too many open descriptors.",
                              mark),
              std::string::npos);
}

TEST_F(Session, OneUserOrOneAddressHoldsABoundedShare)
{
    const int before = counter("CCI conn rejects");
    // Of the 80 asked for, the 65th is refused and the client stops there, which adds one to the
    // reject counter.
    EXPECT_EQ(client(R"([{"become":65534},{"hold":80}])"), "held 64 refused 1\n")
        << "64 in all for a user other than root";
    // The 64 connections must be gone before the next count, which would otherwise include them.
    EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == 0; }, 20000));
    // Not yet authenticated, one address holds 8 pending slots: each newer connection
    // takes the slot of its oldest one, which is closed.
    Background held(R"([{"hold":40,"via":"tcp"},{"wait":true}])");
    // All 40 connect, because a newer connection pushes out an older one instead of being refused.
    // The client therefore reports no refusal, and the bound shows only in the daemon's status.
    EXPECT_EQ(held.line(), "held 40 refused 0\n");
    EXPECT_TRUE(mtest::eventually([] { return rsmtest::client_connections() == RSM_PENDING_PER_ADDRESS; }, 20000))
        << rsmtest::long_status();
    // Connections pushed out count as rejects: with 8 slots, 40 - 8 = 32 of them, plus the one
    // refused above, makes before + 33. The wait above lets those closings finish first.
    EXPECT_EQ(counter("CCI conn rejects"), before + 1 + 40 - RSM_PENDING_PER_ADDRESS);
}

// True when something listens on the loopback port; the kernel completes the connection before the
// daemon accepts it. Each success is a real, short connection to the daemon. A failed socket call
// also ends as false, because connect then fails.
bool tcp_connects()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(6790);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

TEST_F(Session, TheTcpListenerComesAndGoesUnderItsSessions)
{
    // The client stops at its wait step after the first answer, which leaves a session open while
    // the listener is taken away.
    Background session(R"([{"connect":"tcp"},{"send":{"cmd":"start"}},{"recv":10},{"wait":true},)"
                       R"({"send":{"cmd":"auth"}},{"recv":10},{"closed":10}])");
    EXPECT_EQ(session.line(), kStart16);
    std::smatch m;
    const std::string status = rsmtest::long_status();
    EXPECT_TRUE(std::regex_search(status, std::regex("Remote client connections:\n.*Connection.*\n +\\d+ +\\d+ +4242 ")))
        << status;
    EXPECT_EQ(mtest::cmd({"svcreq260", "-s", "ztdiz"}).status, 0);
    EXPECT_TRUE(mtest::eventually([] { return !tcp_connects(); }, 5000)) << "the listener is closed";
    // Resumed only once new connections are known to fail, so the answer that follows can only
    // come over the session that was already there.
    session.go();
    EXPECT_EQ(session.finish(), answer(2, 0, 1, "0x70002", "0x0", "0xffffffff", 0) + "closed\n")
        << "the session went on";
    // Opens the listener again, which also leaves the shared daemon as the other cases expect it.
    EXPECT_EQ(mtest::cmd({"svcreq259", "-s", "ztdiz"}).status, 0);
    EXPECT_TRUE(mtest::eventually(tcp_connects, 5000)) << "open again";
}

TEST_F(Session, TheLongStatusListsALibrarySession)
{
    const pid_t probe = fork();
    if (probe == 0) {
        // Keeps the probe's own output out of the test's.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl("/usr/lib/zt-test/mcprobe", "mcprobe", "start2", "local", "--", "status", "sleep", "20000", "end",
              static_cast<char *>(nullptr));
        // Reached only if the exec fails. _exit skips the destructors and exit handlers copied
        // from the parent, among them those of the shared node.
        _exit(127);
    }
    // The row must come directly after the column headings, since "." does not match a newline.
    // That works because SetUp has waited until there are no other connections. The third column
    // must be the probe's process id.
    const std::regex line("Local client connections:\n.*Connection.*\n +\\d+ +\\d+ +" + std::to_string(probe) +
                          " +\\S+ \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d +\\[\\]\n");
    std::string status;
    // The lambda stores each status it reads, so a failure prints the last one tried.
    EXPECT_TRUE(mtest::eventually([&] { return std::regex_search(status = rsmtest::long_status(), line); }, 20000))
        << status;
    // The probe would otherwise sleep on with its session open. Killing it closes the connection,
    // and waitpid keeps it from staying behind as a zombie.
    kill(probe, SIGKILL);
    waitpid(probe, nullptr, 0);
    const mtest::Result scope = cmdtest::run({"/usr/lib/zt-test/mcprobe", "start2", "2", "local"}, {}, 60);
    EXPECT_NE(scope.out.find("result=43"), std::string::npos) << scope.out;
    EXPECT_NE(scope.out.find("2610-643"), std::string::npos) << scope.out;
}

} // namespace
