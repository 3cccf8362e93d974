// The fixture daemon under an independent stand-in of the master (dae_master_peer.py,
// which decodes every packet from the field lists on its own): the parent check, the
// dispatch by action and object, datagram sizes, extended data, long status with the
// controller's entry first, informational and error text, 80-entry status packets,
// senders outside the controller refused, and a normal stop.
#include "dae_test_util.h"

#include <gtest/gtest.h>
#include <zt_log_listener.h>

using namespace daetest;

namespace {

// The peer's report: the lines before the first request, then one block per request.
struct PeerRun {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> requests;
    std::string end; // "exit N" or "killed"
    pid_t daemon = 0;
    const std::vector<std::string> &at(size_t n) const { return requests.at(n - 1); }
};

std::vector<std::string> peer_argv(const std::vector<std::string> &options, const std::vector<std::string> &requests)
{
    std::vector<std::string> argv = {"/usr/bin/python3", src("dae/lib/dae/tests/dae_master_peer.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), requests.begin(), requests.end());
    return argv;
}

// Reads a peer's report to its end (from an already started peer, maybe half read).
PeerRun collect(Child &peer, PeerRun run = {})
{
    for (std::string l = peer.line(); !l.empty() && l != "<eof>"; l = peer.line()) {
        if (l.rfind("daemon ", 0) == 0)
            run.daemon = atoi(l.c_str() + 7);
        if (l.rfind("request ", 0) == 0)
            run.requests.emplace_back();
        else if (l.rfind("exit ", 0) == 0 || l == "killed")
            run.end = l;
        else if (run.requests.empty())
            run.head.push_back(l);
        else
            run.requests.back().push_back(l);
    }
    return run;
}

PeerRun run_peer(const std::vector<std::string> &options, const std::vector<std::string> &requests)
{
    Child peer(peer_argv(options, requests));
    return collect(peer);
}

std::string final_line(const std::vector<std::string> &block)
{
    for (const std::string &l : block)
        if (l.rfind("final ", 0) == 0 || l.rfind("short ", 0) == 0 || l == "timeout")
            return l;
    return "<no final reply>";
}

// The length of a message as it travels, from the peer's escaped form of it.
size_t wire_length(const std::string &escaped)
{
    size_t n = 0;
    for (size_t i = 0; i < escaped.size(); ++i, ++n)
        if (escaped[i] == '\\')
            ++i;
    return n;
}

// A final reply as the peer reports it: 219 bytes and the message.
std::string reply(int rtncode, int objtype = 17, const std::string &msg = "")
{
    return "final cont=0 rtncode=" + std::to_string(rtncode) + " objtype=" + std::to_string(objtype) +
           " objname=daedemo len=" + std::to_string(219 + wire_length(msg)) + " msg=" + msg;
}

// An informational packet: 218 bytes and the gathered lines (their last newline sent
// as the NUL).
std::string inform(const std::string &msg)
{
    return "inform len=" + std::to_string(218 + wire_length(msg) + 1) + " msg=" + msg;
}

std::vector<std::string> lines_with(const std::vector<std::string> &block, const std::string &prefix)
{
    std::vector<std::string> v;
    for (const std::string &l : block)
        if (l.rfind(prefix, 0) == 0)
            v.push_back(l);
    return v;
}

TEST(DaePeer, ServesEveryRequestKind)
{
    struct Case {
        const char *request;
        std::string final;
        const char *why;
    };
    const Case cases[] = {
        {"req:17:2:0:0", reply(-9129), "a short status is the master's, never the daemon's"},
        {"req:17:259:0:0", reply(-9129), "the handler says it is not its request"},
        {"req:17:4:0:2", reply(-9087), "trace neither on nor off"},
        {"req:17:0:0:0", reply(-9129), "action 0"},
        {"req:17:3:0:0", reply(-9087), "action 3"},
        {"req:17:6:0:0", reply(-9087), "action 6"},
        {"req:17:255:0:0", reply(-9087), "action 255"},
        {"req:17:-5:0:0", reply(-9087), "a negative action"},
        {"req:12:2:1:0", reply(-9129, 12), "object 12 on a handled action"},
        {"req:12:256:0:0", reply(-9129, 12), "object 12 on an other request"},
        {"req:12:3:0:0", reply(-9087, 12), "object 12 on an unknown action"},
        {"req:17:1:2:0", reply(-9087), "stop type 2 is the master's cancel"},
        {"req:17:257:0:0:50% done", reply(-1, 17, "50%% done\\n"), "an error line, its '%' doubled"},
    };
    std::vector<std::string> requests;
    for (const Case &c : cases)
        requests.push_back(c.request);
    requests.push_back("req:17:1:0:0");
    requests.push_back("wait");
    PeerRun run = run_peer({"--daemon", daedemo(), "--arg=-l3"}, requests);
    ASSERT_EQ(run.requests.size(), requests.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(final_line(run.requests[i]), cases[i].final);
    }
    // A normal stop is answered first; then the daemon, without a stop handler, exits 0.
    EXPECT_EQ(final_line(run.requests[std::size(cases)]), reply(0));
    EXPECT_EQ(run.end, "exit 0");
}

TEST(DaePeer, LongStatusAndText)
{
    PeerRun run = run_peer({"--daemon", daedemo(), "--arg=-l3"},
                           {"req:17:2:1:0", "req:17:256:0:0:hello", "req:17:5:0:0", "req:17:4:1:1", "req:17:4:0:0",
                            "size:155:5", "size:156:5", "size:200:256"});
    ASSERT_EQ(run.requests.size(), 8u);
    // Long status: the daemon asks the controller by its pid, the controller's title
    // and own entry come first, then the daemon's lines, in one packet before the reply.
    const auto &status = run.at(1);
    ASSERT_GE(status.size(), 7u);
    EXPECT_EQ(status[0], "asked action=2 pid=" + std::to_string(run.daemon));
    EXPECT_EQ(status[1], "status cont=2 len=618 entries=5");
    EXPECT_EQ(status[2], "entry 0 0 Subsystem        |Group            PID     Status");
    char own[128];
    snprintf(own, sizeof own, "entry 17 1  daedemo         |demo             %-5d  ", run.daemon);
    EXPECT_EQ(status[3], own);
    EXPECT_EQ(status[4], "entry 0 0 |daedemo line 1 of 3");
    EXPECT_EQ(status[6], "entry 0 0 |daedemo line 3 of 3");
    EXPECT_EQ(final_line(status), reply(0));
    // Other request 256 with "hello": its informational lines, then the reply.
    EXPECT_EQ(lines_with(run.at(2), "inform"),
              std::vector<std::string>{inform("action 256 parm1 0 parm2 0\\ndata hello\\nlength 6 terminated yes")});
    EXPECT_EQ(final_line(run.at(2)), reply(0));
    // Refresh: the daemon asks the controller for its subsystem name.
    EXPECT_EQ(lines_with(run.at(3), "inform"), std::vector<std::string>{inform("refreshed, subsystem daedemo")});
    EXPECT_EQ(lines_with(run.at(4), "inform"), std::vector<std::string>{inform("trace on, long 1")});
    EXPECT_EQ(lines_with(run.at(5), "inform"), std::vector<std::string>{inform("trace off")});
    // 155 bytes are no request (no answer); 156 bytes are one without extended data.
    EXPECT_TRUE(run.at(6).empty());
    EXPECT_EQ(lines_with(run.at(7), "inform").size(), 1u);
    EXPECT_EQ(final_line(run.at(7)), reply(0));
    // 200 bytes: 44 bytes of extended data, and a NUL after them.
    EXPECT_NE(lines_with(run.at(8), "inform").at(0).find("length 44 terminated yes"), std::string::npos);
}

// Without an other-request handler: 0513-129 for every other request, and only 156
// bytes of a longer datagram are read.
TEST(DaePeer, WithoutOtherRequestHandler)
{
    PeerRun run = run_peer({"--daemon", daedemo(false), "--arg=-S"},
                           {"req:17:256:0:0:hello", "size:200:300", "req:17:2:1:0"});
    ASSERT_EQ(run.requests.size(), 3u);
    EXPECT_EQ(final_line(run.at(1)), reply(-9129));
    EXPECT_EQ(final_line(run.at(2)), reply(-9129));
    EXPECT_EQ(final_line(run.at(3)), reply(0));
}

// 81 status lines: a packet of 80 entries, one of 1, then the final reply.
TEST(DaePeer, EightyOneStatusLines)
{
    PeerRun run = run_peer({"--daemon", daedemo(), "--arg=-l81", "--arg=-S"}, {"req:17:2:1:0"});
    ASSERT_EQ(run.requests.size(), 1u);
    std::vector<std::string> packets;
    for (const std::string &l : run.at(1))
        if (l.rfind("entry", 0) != 0)
            packets.push_back(l);
    EXPECT_EQ(packets, (std::vector<std::string>{"status cont=2 len=8118 entries=80", "status cont=2 len=218 entries=1",
                                                 reply(0)}));
}

// Only the controller's sockets are obeyed: others get -9032 and are logged.
TEST(DaePeer, RefusesOtherSenders)
{
    ZtLogListener log;
    PeerRun run = run_peer({"--daemon", daedemo()}, {"from:/tmp/intruder:5", "unnamed:5", "from:/dev/.SVC-unixx:5",
                                                     "from:/dev/.SVC-unix/SVCother:5", "req:17:5:0:0"});
    ASSERT_EQ(run.requests.size(), 5u);
    EXPECT_EQ(final_line(run.at(1)), "short -9032");
    EXPECT_EQ(final_line(run.at(3)), "short -9032");
    EXPECT_EQ(lines_with(run.at(4), "inform").size(), 1u) << "a socket in the controller's directory is obeyed";
    EXPECT_EQ(final_line(run.at(5)), reply(0));
    std::vector<std::string> refused;
    for (const std::string &m : log.drain())
        if (m.find("refused") != std::string::npos)
            refused.push_back(m);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_NE(refused[0].find("from /tmp/intruder refused (-9032)"), std::string::npos) << refused[0];
    EXPECT_NE(refused[1].find("from an unnamed socket refused"), std::string::npos) << refused[1];
    EXPECT_NE(refused[2].find("from /dev/.SVC-unixx refused"), std::string::npos) << refused[2];
    EXPECT_EQ(refused[0].substr(0, 4), "<28>") << "facility daemon, level warning";
}

// When the controller knows no entry for the daemon, or does not answer, the name is
// unknown and the long status holds only what the controller gave.
TEST(DaePeer, ControllerWithoutAnEntry)
{
    for (const char *mode : {"title", "error"}) {
        SCOPED_TRACE(mode);
        PeerRun run = run_peer({"--daemon", daedemo(), "--arg=-l1", "--status", mode}, {"req:17:5:0:0", "req:17:2:1:0"});
        ASSERT_EQ(run.requests.size(), 2u);
        EXPECT_EQ(lines_with(run.at(1), "inform"),
                  std::vector<std::string>{inform("refreshed, subsystem (unknown)")});
        const auto entries = lines_with(run.at(2), "entry");
        ASSERT_EQ(entries.size(), std::string(mode) == "title" ? 2u : 1u);
        EXPECT_EQ(entries.back(), "entry 0 0 |daedemo line 1 of 1");
    }
}

// The parent check: the master is root, a child of process 1, leads its session and
// group, has no terminal and is named "svcmaster"; a parent failing one of these is
// an other parent, and the daemon detaches from it.
TEST(DaePeer, ParentCheck)
{
    struct Case {
        std::vector<std::string> options;
        const char *mask;
        bool forks;
    };
    const Case cases[] = {
        {{}, "1", false},
        {{"--comm", "svcmastex"}, "4", true},
        {{"--tty"}, "4", true},
        {{"--ruid", "65534"}, "4", true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string report = dir / "report";
        std::vector<std::string> options = {"--daemon", daedemo(), "--arg=-o", "--arg=-P" + report};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(options.back());
        PeerRun run = run_peer(options, {"wait"});
        ASSERT_TRUE(wait_for_file(report));
        auto r = parse_kv(read_file(report));
        EXPECT_EQ(r["rc"], "0");
        EXPECT_EQ(r["mask"], c.mask);
        EXPECT_EQ(r["pid"] != std::to_string(run.daemon), c.forks);
        EXPECT_EQ(r["socket"], c.forks ? "-1" : "3");
        EXPECT_EQ(run.end, "exit 0");
    }
}

// Under the master: no fork, 1 and 2 stay as the master set them, the socket moves to
// 3 and descriptor 0 is refilled with /dev/null; nothing else stays open.
TEST(DaePeer, DescriptorsUnderTheMaster)
{
    TempDir dir;
    const std::string go = dir / "go", err = dir / "stderr";
    Child peer(peer_argv({"--daemon", daedemo(), "--stderr", err}, {"req:17:5:0:0", "pause:" + go, "req:17:1:0:0", "wait"}));
    PeerRun run;
    for (std::string l = peer.line(); l != "request 2" && l != "<eof>"; l = peer.line())
        if (l.rfind("daemon ", 0) == 0)
            run.daemon = atoi(l.c_str() + 7);
    ASSERT_GT(run.daemon, 0);
    // The reply's own socket may be open for a moment after the reply went out.
    std::map<int, std::string> fds = proc_fds(run.daemon);
    for (int i = 0; i < 500 && fds.size() > 4; ++i) {
        sleep_ms(10);
        fds = proc_fds(run.daemon);
    }
    write_file(go, "");
    run = collect(peer, run);
    std::string listing;
    for (const auto &[fd, target] : fds)
        listing += std::to_string(fd) + "=" + target + " ";
    ASSERT_EQ(fds.size(), 4u) << listing;
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1], "/dev/null");
    EXPECT_EQ(fds[2], err);
    EXPECT_EQ(fds[3].substr(0, 8), "socket:[");
    EXPECT_EQ(run.end, "exit 0");
}

} // namespace
