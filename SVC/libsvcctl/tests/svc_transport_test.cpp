// The client operations against an independent peer (svc_peer.py) on a harnessed host
// with its own network: the local socket with a stand-in master lock, UDP to another
// address from a reserved port, and framed TCP; the request commands end to end.
#include <gtest/gtest.h>

#include <svcctl.h>
#include <svcobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "svc_test_host.h"

namespace {

using svctest::get;
using svctest::captured;
using svctest::Peer;

// Runs client calls, and in the Commands tests the command line tools, against a scripted peer and
// checks both ends of the exchange. A test starts a Peer with the replies to send, whose
// constructor returns once the peer listens, then makes its call and reads peer.report() for the
// packet that arrived. Requests without a host take the local socket; those to kRemote go by UDP,
// or by TCP while svcflag_R is 1. The fixture resets the library's globals, the password variable
// and the socket path before each test, but not the loaded security module, so the order of the
// module tests matters.
const std::string kRemote = "127.0.0.2"; // on loopback, but not this host's own address
std::string remote_port() { return kRemote + ":" + std::to_string(svctest::port()); }

class Transport : public ::testing::Test {
protected:
    // Runs for this suite and again when Commands calls it. The process keeps the locks it took,
    // so a second run finds the master active and does not lock again.
    static void SetUpTestSuite()
    {
        svctest::prepare_host();
        // The master's lock held by this process (for every suite), as a ready master
        // holds it.
        if (!is_active_svcmaster()) {
            ASSERT_EQ(0, lock_svcmaster(0));
            ASSERT_EQ(0, lock_svcmaster(1));
        }
        ASSERT_EQ(1, is_active_svcmaster());
    }
    // Puts back what an earlier test may have left. An assertion that ends a test early skips its
    // closing svcflag_R = 0, and the stop test leaves a user name and SVC_PASSWORD set. A socket
    // file still at the path would make a new bind to it fail.
    void SetUp() override
    {
        svcflag_R = 0;
        memset(svcargusername, 0, sizeof svcargusername);
        memset(svcarguserpass, 0, sizeof svcarguserpass);
        unsetenv("SVC_PASSWORD");
        unlink(SVC_MASTER_PATH);
    }
    void TearDown() override { unlink(SVC_MASTER_PATH); }
};

// What one exchange left behind: the return code, the reply buffer and the continuation type,
// which is END once a sequence has finished.
struct Request {
    int r;
    svcrep reply;
    int type;
};

// Makes one svcsrqt_r exchange, from NEWREQUEST with no handle to the end of the sequence. A reply
// that leaves the handle open, such as a status packet, would fail the check below, so the
// continuation test calls svcsrqt_r itself. The body's length is narrowed to a short, which holds
// the longest body used here, 2001 bytes.
Request request(const char *host, const char *name, pid_t pid, const std::string &body)
{
    Request q;
    memset(&q.reply, 0, sizeof q.reply);
    // The client sends this size along with the request: LocalErrorCodeAndNames expects the peer
    // to see it as replen 474.
    short replen = sizeof q.reply;
    q.type = NEWREQUEST;
    svc_socket *h = nullptr;
    q.r = svcsrqt_r(host, name, pid, static_cast<short>(body.size()), body.data(), &replen,
                    reinterpret_cast<char *>(&q.reply), 0, &q.type, &h);
    EXPECT_EQ(nullptr, h) << "the sequence ended, the handle is gone";
    return q;
}

// Builds a request body: a zeroed subreq with its object, action and name set, then extra filler
// bytes of 'x'. With extra 0 the peer reports a reqlen of 38, the size of the subreq. objname must
// fit its field together with its NUL.
std::string subreq_body(const char *objname, int action = 300, size_t extra = 0)
{
    std::string b(sizeof(subreq) + extra, 'x');
    subreq *s = reinterpret_cast<subreq *>(b.data());
    memset(s, 0, sizeof *s);
    s->object = SVC_SUBSYS_OBJ;
    s->action = static_cast<int16_t>(action);
    strcpy(s->objname, objname);
    return b;
}

// The scripted reply holds a number alone, so the return value shows the code and the name in the
// reply buffer must come from the request: the object's name when there is one, else the pid.
TEST_F(Transport, LocalErrorCodeAndNames)
{
    {
        Peer peer({"--unix", SVC_MASTER_PATH, "short:-9004"});
        Request q = request(nullptr, "demo", 0, subreq_body("demo"));
        EXPECT_EQ(-9004, q.r);
        EXPECT_STREQ("demo", q.reply.svrreply.objname);
        auto m = peer.report();
        EXPECT_EQ("3", get(m, "action"));
        EXPECT_EQ("1", get(m, "dversion"));
        EXPECT_EQ("demo", get(m, "name"));
        EXPECT_EQ("474", get(m, "replen"));
        EXPECT_EQ("38", get(m, "reqlen"));
        EXPECT_EQ("300", get(m, "subaction"));
        // The 38 bytes of the body and 44 around them; the status request in StatusReport has no
        // body and is expected at 44.
        EXPECT_EQ("82", get(m, "len"));
        // A find result of 0 means the address begins with this prefix: the client binds a socket
        // of its own in the directory prepare_host made.
        EXPECT_EQ(0u, get(m, "from").find("/dev/.SVC-unix/SVC")) << get(m, "from");
    }
    // Only a pid: the pid in decimal names the failure.
    Peer peer({"--unix", SVC_MASTER_PATH, "short:-9036"});
    Request q = request(nullptr, "", 4242, subreq_body("4242"));
    EXPECT_EQ(-9036, q.r);
    EXPECT_STREQ("4242", q.reply.svrreply.objname);
    EXPECT_EQ("4242", get(peer.report(), "pid"));
}

TEST_F(Transport, ContinuedLinesAreDataAndTheSequenceEnds)
{
    // The 1 after rep and cut says that more follows, and the 0 of the last reply ends the
    // sequence. The text holds %s and %n on purpose: used as a printf format it would read
    // arguments that do not exist, so it must come out unchanged.
    Peer peer({"--unix", SVC_MASTER_PATH, "rep:1:0:demo:half %s and %n", "cut:1:0:demo:second line",
               "rep:0:0:demo:"});
    Request q;
    // svcsrqt_r prints the continued lines itself, so standard output is captured around the call.
    std::string out = captured([&] { q = request(nullptr, "demo", 0, subreq_body("demo")); });
    EXPECT_EQ(0, q.r);
    EXPECT_EQ(END, q.type);
    EXPECT_EQ("half %s and %n\nsecond line\n", out);
    peer.report();
}

// A negative code inside a full reply becomes the return value, just as one in a short reply does.
// The second half walks through a sequence by hand: a status packet, its continuation, then a call
// after the end.
TEST_F(Transport, NegativeReturnCodeAndStatusContinuation)
{
    {
        Peer peer({"--unix", SVC_MASTER_PATH, "rep:0:-9129:demo:"});
        EXPECT_EQ(-9129, request(nullptr, "demo", 0, subreq_body("demo")).r);
        peer.report();
    }
    // A status packet leaves the handle open for the next call.
    Peer peer({"--unix", SVC_MASTER_PATH, "stat:2:17,1,text,name", "hdr:0"});
    char buf[SVCPKTMAX];
    short replen = sizeof buf;
    int type = NEWREQUEST;
    svc_socket *h = nullptr;
    std::string body = subreq_body("demo", 2);
    ASSERT_EQ(0, svcsrqt_r(nullptr, "demo", 0, static_cast<short>(body.size()), body.data(), &replen, buf, 0, &type, &h));
    EXPECT_EQ(STATUS_CONTINUED, type);
    EXPECT_EQ(218, replen);
    ASSERT_NE(nullptr, h);
    // replen is the buffer's size going in and the packet's length coming out. It is 218 after the
    // first call, so it must be set back before the buffer is offered again.
    replen = sizeof buf;
    ASSERT_EQ(0, svcsrqt_r(nullptr, "demo", 0, 0, nullptr, &replen, buf, 0, &type, &h));
    EXPECT_EQ(END, type);
    EXPECT_EQ(nullptr, h);
    // The sequence has ended and h is null, so asking to continue has nothing to continue and
    // gives -9009.
    type = CONTINUED;
    EXPECT_EQ(-9009, svcsrqt_r(nullptr, "demo", 0, 0, nullptr, &replen, buf, 0, &type, &h));
    peer.report();
}

// A request of exactly 1380 bytes is an extended one; 1379 and 1381 are not.
TEST_F(Transport, ExtendedFlagByLength)
{
    // The extra bytes bring the body to exactly len. At 1380 the action is 3 | 0x4000, which the
    // peer reports as 16387; one byte less or more leaves it at 3.
    for (size_t len : {1379u, 1380u, 1381u}) {
        Peer peer({"--unix", SVC_MASTER_PATH, "short:-9004"});
        std::string body = subreq_body("demo", 300, len - sizeof(subreq));
        request(nullptr, "demo", 0, body);
        auto m = peer.report();
        EXPECT_EQ(len == 1380 ? std::to_string(3 | 0x4000) : "3", get(m, "action")) << len;
        EXPECT_EQ(std::to_string(len), get(m, "reqlen"));
    }
    // One byte over the 2000 that LongestArgument shows to be accepted. The peers of the loop are
    // gone by now, so the code cannot come from a reply.
    std::string big(2001, 'x');
    EXPECT_EQ(-9123, request(nullptr, "demo", 0, big).r) << "refused before anything is sent";
}

// The peer first answers 0 from a port that is not reserved, then -9029 as the real reply. The two
// codes differ, so the return value tells which of them the client believed.
TEST_F(Transport, UdpFromAReservedPortIgnoringOthers)
{
    Peer peer({"--udp", remote_port(), "spoof:0", "short:-9029"});
    Request q = request(kRemote.c_str(), "demo", 0, subreq_body("demo"));
    EXPECT_EQ(-9029, q.r) << "the reply from an unprivileged port was taken for the answer";
    auto m = peer.report();
    std::string from = get(m, "from");
    // The peer reports the sender as address, blank, port. This must hold before the port is cut
    // out after the blank, hence the assertion that ends the test.
    ASSERT_EQ(0u, from.find("127.0.0.1 ")) << from;
    int port = atoi(from.substr(from.find(' ') + 1).c_str());
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 1024) << "a remote request leaves from a reserved port";
    EXPECT_EQ("demo", get(m, "name"));
}

// TCP mode alone loads the stage's pass-through module (method id 0x7e57), so the
// frames carry its id both ways; with no module they carry 0 and a peer framing its
// replies for a module is refused.
TEST_F(Transport, TcpModeLoadsTheSecurityModule)
{
    // The module stays loaded in the process once a TCP request has brought it in, so this test
    // has to come before others that use TCP mode.
    ASSERT_EQ(0, svc_security_method()) << "nothing loaded it before";
    svcflag_R = 1;
    {
        Peer peer({"--tcp", remote_port(), "--method", "32343", "rep:1:0:demo:through the module", "rep:0:0:demo:"});
        Request q;
        std::string out = captured([&] { q = request(kRemote.c_str(), "demo", 0, subreq_body("demo")); });
        EXPECT_EQ(0, q.r);
        EXPECT_EQ("through the module\n", out);
        // 82 is the packet's length, 44 and the 38 of the body, and 32343 is 0x7e57 in decimal,
        // the same id the peer was told to frame its replies with.
        EXPECT_EQ("12 82 32343", get(peer.report(), "frame"));
        EXPECT_EQ(0x7e57, svc_security_method());
    }
    svcflag_R = 0;
}

TEST_F(Transport, TcpFramesAndSecurityMethods)
{
    // The module file is not put back, so tests that run later in the same harness have no module
    // to load. That is why the test that needs it stands above.
    unlink(SVC_SECMOD_PATH); // the test stage's pass-through module (gone with the harness)
    // When the test above ran in the same process its id is still set here, and the failed load
    // must bring it back to 0, as the next check requires.
    ASSERT_EQ(-1, svc_load_security(1)) << "no module is installed";
    EXPECT_EQ(0, svc_security_method());
    svcflag_R = 1;
    {
        Peer peer({"--tcp", remote_port(), "rep:1:0:demo:over tcp", "rep:0:0:demo:"});
        Request q;
        std::string out = captured([&] { q = request(kRemote.c_str(), "demo", 0, subreq_body("demo")); });
        EXPECT_EQ(0, q.r);
        EXPECT_EQ("over tcp\n", out);
        auto m = peer.report();
        EXPECT_EQ("12 82 0", get(m, "frame"));
        EXPECT_EQ("3", get(m, "action"));
    }
    // A reply framed for a security method this side has not loaded.
    Peer peer({"--tcp", remote_port(), "--method", "7", "rep:0:0:demo:"});
    // The frames of this side carry 0 and the peer's carry 7, so the reply is refused with -9137
    // although its content is a plain success.
    EXPECT_EQ(-9137, request(kRemote.c_str(), "demo", 0, subreq_body("demo")).r);
    peer.report();
    svcflag_R = 0;
}

// No peer is started, so nothing listens on the port and the connection fails with -9136. A host
// name that does not resolve has its own code, -9054; the .invalid domain is reserved and never
// resolves.
TEST_F(Transport, TcpRefused)
{
    svcflag_R = 1;
    EXPECT_EQ(-9136, request(kRemote.c_str(), "demo", 0, subreq_body("demo")).r);
    EXPECT_EQ(-9054, request("no-such-host.invalid", "demo", 0, subreq_body("demo")).r);
    svcflag_R = 0;
}

TEST_F(Transport, StatusReport)
{
    // Entries are parted by semicolons and have four fields, the third the text and the fourth the
    // name. The output puts the name first, then the text, then a word for the second field: 1
    // gives active, 11 inoperative, and the heading's 0 none.
    Peer peer({"--unix", SVC_MASTER_PATH,
               "stat:2:0,0,Group            PID     Status,Subsystem        ;"
               "17,1,grp              123    ,100%% demo;17,11,grp      50%%           , other",
               "hdr:0"});
    // The buffers are larger than the headings and zeroed; comparing through c_str() stops at the
    // first NUL, so the unused rest does not count.
    std::string heading1(64, '\0'), heading2(64, '\0');
    svcstathdr(heading1.data(), heading2.data());
    EXPECT_STREQ("Subsystem        ", heading1.c_str());
    EXPECT_STREQ("Group            PID     Status", heading2.c_str());
    char *text = nullptr;
    int type = NEWREQUEST;
    svc_sbuf *h = nullptr;
    int n = svcsbuf_r(nullptr, SVC_SUBSYS_OBJ, "demo", nullptr, 0, 0, 1, &text, &type, &h);
    ASSERT_GT(n, 0);
    EXPECT_EQ(STATUS_CONTINUED, type);
    EXPECT_STREQ("Subsystem         Group            PID     Status \n"
                 "100%% demo grp              123     active\n"
                 " other grp      50%            inoperative\n",
                 text)
        << "status text lines come with their percent signs doubled";
    // The text belongs to the caller, who frees it after each successful call. The next call
    // continues with the same type and handle, and at the end it returns 0 and sets both text and
    // handle to null, so there is nothing more to free.
    free(text);
    EXPECT_EQ(0, svcsbuf_r(nullptr, SVC_SUBSYS_OBJ, "demo", nullptr, 0, 0, 1, &text, &type, &h));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, h);
    auto m = peer.report();
    EXPECT_EQ("2", get(m, "action"));
    EXPECT_EQ("8192", get(m, "parm2"));
    EXPECT_EQ("44", get(m, "len"));
    type = CONTINUED;
    EXPECT_EQ(-9009, svcsbuf_r(nullptr, SVC_SUBSYS_OBJ, "demo", nullptr, 0, 0, 0, &text, &type, &h));
}

// With 1 as the sixth argument the status is asked of the subsystem: the packet goes out with
// action 3 and the status request is its body, with subaction 2. StatusReport passes 0 there and
// gets action 2 with no body.
TEST_F(Transport, LongStatusFromTheSubsystem)
{
    Peer peer({"--unix", SVC_MASTER_PATH, "stat:2:0,0,text of a long status,demo", "rep:0:0:demo:"});
    char *text = nullptr;
    int type = NEWREQUEST;
    svc_sbuf *h = nullptr;
    ASSERT_GT(svcsbuf_r(nullptr, SVC_SUBSYS_OBJ, "demo", nullptr, 0, 1, 0, &text, &type, &h), 0);
    EXPECT_STREQ("demo text of a long status \n", text);
    free(text);
    EXPECT_EQ(0, svcsbuf_r(nullptr, SVC_SUBSYS_OBJ, "demo", nullptr, 0, 1, 0, &text, &type, &h));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, h);
    auto m = peer.report();
    EXPECT_EQ("3", get(m, "action"));
    EXPECT_EQ("2", get(m, "subaction"));
    EXPECT_EQ("1", get(m, "subparm1"));
    EXPECT_EQ("8192", get(m, "subparm2"));
}

// The user name and SVC_PASSWORD make this an extended request, so the action is 1 | 0x4000, or
// 16385, and both values reach the peer. The final -9004 is printed as the news that the subsystem
// is inoperative, while svcstop itself still returns 0.
TEST_F(Transport, StopRepliesAndExtendedForm)
{
    strcpy(svcargusername, "bob");
    setenv("SVC_PASSWORD", "secret", 1);
    Peer peer({"--unix", SVC_MASTER_PATH, "short:2", "rep:0:0:demo:", "short:-9004"});
    svcrep reply;
    short replen = sizeof reply;
    std::string out;
    // Starts at 1 so that the check for 0 cannot pass unless svcstop's result was stored.
    int r = 1;
    out = captured([&] { r = svcstop(nullptr, "demo", 0, FORCED, &replen, reinterpret_cast<char *>(&reply), 1); });
    EXPECT_EQ(0, r);
    EXPECT_EQ("0513-044 The demo Subsystem was requested to stop.\n"
              "0513-004 The Subsystem or Group, demo, is currently inoperative.\n",
              out);
    auto m = peer.report();
    EXPECT_EQ(std::to_string(1 | 0x4000), get(m, "action"));
    EXPECT_EQ("1388", get(m, "len"));
    EXPECT_EQ("1", get(m, "parm1"));
    EXPECT_EQ("bob", get(m, "xuname"));
    EXPECT_EQ("secret", get(m, "xupass"));
    // The peer has ended with report(), so -9007 is not a reply: a stop type of 3 is refused on
    // this side.
    EXPECT_EQ(-9007, svcstop(nullptr, "demo", 0, 3, &replen, reinterpret_cast<char *>(&reply), 0));
}

// The short reply of 1 is not the result; the client reads on, and the pid in the start reply,
// 777, is what svcstrt returns.
TEST_F(Transport, StartPacketAndReplies)
{
    Peer peer({"--unix", SVC_MASTER_PATH, "short:1", "strt:777:demo"});
    EXPECT_EQ(777, svcstrt(nullptr, "demo", "A=1 B=2", "-x arg", 0, 0));
    auto m = peer.report();
    EXPECT_EQ("0", get(m, "action"));
    EXPECT_EQ("-x arg", get(m, "args"));
    EXPECT_EQ("A=1 B=2", get(m, "env"));
    // 46 bytes, then 6 for "-x arg" and 7 for "A=1 B=2", 59 in all.
    EXPECT_EQ(std::to_string(46 + 6 + 7), get(m, "len"));
    EXPECT_EQ("0", get(m, "rstrt"));
    // Both pairs add up to 4804 characters, so the two codes depend on the length of each text and
    // not on the sum. Arguments of 2402 give -9112; arguments of 2401 with an environment of 2403
    // give -9113.
    EXPECT_EQ(-9112, svcstrt(nullptr, "demo", std::string(2402, 'e').c_str(), std::string(2402, 'a').c_str(), 0, 0));
    EXPECT_EQ(-9113, svcstrt(nullptr, "demo", std::string(2403, 'e').c_str(), std::string(2401, 'a').c_str(), 0, 0));
    Peer fail({"--unix", SVC_MASTER_PATH, "short:-9004"});
    EXPECT_EQ(-9004, svcstrt(nullptr, "grp", "", "", 0, 0));
    fail.report();
}

// The request commands against the peer: the argument at its longest, a group's
// members one by one, a -l request and the messages of a failure.
class Commands : public Transport {
protected:
    // This hides the base's function of the same name, so it has to call it. That comes first
    // because it makes the directory the records go to. The two records share the group "grp",
    // which lets the group test expect one request for each.
    static void SetUpTestSuite()
    {
        Transport::SetUpTestSuite();
        svctest::clear_store();
        for (const char *name : {"demo", "second"}) {
            SVCsubsys rec;
            defssys(&rec);
            strcpy(rec.subsysname, name);
            strcpy(rec.path, "/bin/sleep");
            strcpy(rec.grpname, "grp");
            ASSERT_EQ(0, addssys(&rec));
        }
    }
};

TEST_F(Commands, LongestArgument)
{
    const std::string arg1961(1961, 'a');
    Peer peer({"--unix", SVC_MASTER_PATH, "short:-9004"});
    svctest::Result r = svctest::run({"gsgroups", "-s", "demo", "-a", arg1961});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-004 The Subsystem or Group, demo, is currently inoperative.\n", r.out);
    auto m = peer.report();
    EXPECT_EQ("2000", get(m, "reqlen")) << "38 bytes, the argument and its NUL";
    EXPECT_EQ(arg1961, get(m, "reqtext"));
    EXPECT_EQ("780", get(m, "subaction"));
    // One character more makes 38 + 1962 + 1 = 2001 bytes, and the command reports the limit
    // although no peer is left to answer.
    r = svctest::run({"gsgroups", "-s", "demo", "-a", arg1961 + "a"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-123 You may only pass 2000 bytes of information to the subsystem.\n", r.out);
}

TEST_F(Commands, GroupMembersAndLongForm)
{
    // The peer serves two requests and sends both replies to each, so "hello" is printed once for
    // each member.
    Peer peer({"--unix", SVC_MASTER_PATH, "--requests", "2", "rep:1:0:x:hello", "rep:0:0:x:"});
    svctest::Result r = svctest::run({"gsclients", "-l", "-g", "grp"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("hello\nhello\n", r.out);
    auto m = peer.report();
    std::vector<std::string> names;
    // A multimap keeps equal keys in the order they were inserted, so the names come out in the
    // order the requests arrived.
    for (auto [it, end] = m.equal_range("objname"); it != end; ++it)
        names.push_back(it->second);
    EXPECT_EQ((std::vector<std::string>{"demo", "second"}), names);
    EXPECT_EQ("1", get(m, "subparm1"));
    EXPECT_EQ("779", get(m, "subaction"));
}

TEST_F(Commands, FailureMessagesFromTheReply)
{
    Peer peer({"--unix", SVC_MASTER_PATH, "rep:0:-1:demo:the daemon says 100%% no"});
    svctest::Result r = svctest::run({"svcreq259", "-s", "demo"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("the daemon says 100% no\n", r.out) << "shown as data, doubled percents halved";
    peer.report();
    Peer p2({"--unix", SVC_MASTER_PATH, "short:-9005"});
    // Without a name the pid in decimal stands in for it, both in the request's objname and in the
    // message.
    r = svctest::run({"svcreq260", "-p", "99"});
    EXPECT_EQ("0513-005 The Subsystem, 99, only supports signal communication.\n", r.out);
    EXPECT_EQ("99", get(p2.report(), "objname"));
}

TEST_F(Commands, StatusCommandOverTheMaster)
{
    Peer peer({"--unix", SVC_MASTER_PATH, "stat:2:0,0,Group PID Status,Subsystem;17,1,grp 5,demo", "hdr:0"});
    svctest::Result r = svctest::run({"svcls", "-a"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Subsystem Group PID Status \ndemo grp 5 active\n", r.out);
    // The name field also carries the kind of query: the byte 02 alone asks for all, while 01
    // followed by 67 72 70, the letters "grp", asks for that group.
    EXPECT_EQ("02", get(peer.report(), "namehex"));
    Peer p2({"--unix", SVC_MASTER_PATH, "short:-9004"});
    r = svctest::run({"svcls", "-g", "grp"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-004 The Subsystem or Group, grp, is currently inoperative.\n", r.out);
    EXPECT_EQ("01677270", get(p2.report(), "namehex"));
}

TEST_F(Commands, StartAndStopCommands)
{
    Peer peer({"--unix", SVC_MASTER_PATH, "short:1", "strt:4321:demo"});
    // "-v" follows -a and is therefore its value, not an option of svcup; the peer must receive it
    // as the argument text.
    svctest::Result r = svctest::run({"svcup", "-s", "demo", "-a", "-v", "-e", "X=1"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0513-059 The demo Subsystem has been started. Subsystem PID is 4321.\n", r.out);
    auto m = peer.report();
    EXPECT_EQ("-v", get(m, "args"));
    EXPECT_EQ("X=1", get(m, "env"));
    // A negative number where the pid would be is the failure code, so the command exits with 1
    // and prints the message for -9029.
    Peer p2({"--unix", SVC_MASTER_PATH, "short:1", "strt:-9029:demo"});
    r = svctest::run({"svcup", "-s", "demo"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-029 The demo Subsystem is already active.\nMultiple instances are not supported.\n", r.out);
    p2.report();
    Peer p3({"--unix", SVC_MASTER_PATH, "short:1", "rep:0:0:demo:"});
    r = svctest::run({"svcdown", "-c", "-s", "demo"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0513-044 The demo Subsystem was requested to stop.\n", r.out);
    // The -c option sends 2 as the stop type, where FORCED in the stop test sends 1.
    EXPECT_EQ("2", get(p3.report(), "parm1"));
}

} // namespace
