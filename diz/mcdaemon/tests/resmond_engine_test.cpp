// The command engine end to end: resmond under the master, testrm (the test database's
// manager on the real library, not AutoStart) started on demand by its StartCommand, the
// client libmonclient through mcprobe and the test's own calls: the start counted by
// strace, the commands sent to testrm read back from the message trace (rmtrace.py), an
// ordered group as one command group, node names, a protocol-16 online through dizclient,
// access denied by the lists to the local user nobody, a class no manager serves, the
// manager killed while it sleeps in EnumerateResources.
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <cu_cluster.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_engine_mc.h"
#include "resmond_intake_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"
#include "resmond_testrm_node.h"
#include "rm_def.h"

#include <gtest/gtest.h>

namespace {

using rsmtest::first_with;
using rsmtest::joined;
using rsmtest::kTestRM;
using rsmtest::testrms;
using rsmtest::trace_messages;
using rsmtest::traced;

std::string control(const std::string &line) { return rsmtest::testrm_control(line); }

std::string mcprobe(const std::string &calls) { return rsmtest::mcprobe_calls(calls); }

// strace -f of the daemon's execve calls into `file`, attached before it returns.
pid_t trace_execs(pid_t daemon, const std::string &file)
{
    unlink(file.c_str());
    const pid_t tracer = fork();
    if (tracer == 0) {
        execl("/usr/bin/strace", "strace", "-f", "-e", "trace=execve", "-o", file.c_str(), "-p",
              std::to_string(daemon).c_str(), nullptr);
        _exit(127);
    }
    sleep(1);
    return tracer;
}
size_t starts_of_testrm(pid_t tracer, const std::string &file)
{
    kill(tracer, SIGINT);
    daetest::wait_gone(tracer, 30);
    const std::string calls = daetest::read_file(file);
    const std::string start = std::string("execve(\"") + kTestRM + "\"";
    size_t n = 0;
    for (size_t at = calls.find(start); at != std::string::npos; at = calls.find(start, at + 1))
        ++n;
    return n;
}

using rsmtest::hex;

using Engine = rsmtest::TestrmNode;

TEST_F(Engine, StartedOnDemandEnumeratesAndAnswersQueriesByItsHandles)
{
    EXPECT_TRUE(testrms().empty()) << "not AutoStart";
    trace_messages();
    const std::string strace = "/tmp/resmond_engine_test.strace";
    const pid_t tracer = trace_execs(node.pid(), strace);
    const std::string out = mcprobe("enum-bp TestClass - query-p-handle-bp @1 Name,Value "
                                    "query-p-handle-bp @3 Value,NodeNameList");
    EXPECT_NE(out.find("record=errnum:0 class:TestClass handles:3"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Name:8:r1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Value:2:1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Value:2:3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=NodeNameList:"), std::string::npos) << "NodeIDs answered as names: " << out;
    EXPECT_EQ(testrms().size(), 1u) << "started once";
    EXPECT_EQ(starts_of_testrm(tracer, strace), 1u) << daetest::read_file(strace);

    // The class bound first, then the enumerate; the client's one record of it last.
    const std::vector<std::string> t = traced();
    const long bind = first_with(t, " 0x4002 "), enumerate = first_with(t, " 0x4006 ");
    ASSERT_GE(bind, 0) << joined(t);
    EXPECT_GT(enumerate, bind) << joined(t);
    EXPECT_GE(first_with(t, "client 0x9 "), 0) << joined(t);
    for (const std::string &l : t) {
        if (l.rfind("client 0x9 ", 0) == 0) {
            EXPECT_EQ(l.substr(l.size() - 8), " 0x1 0x0") << "one record, last, no error: " << joined(t);
        }
    }
}

// An ordered group of three queries by handle goes to testrm as one command group of three
// commands; NodeNameList is answered with the node's names; an online at protocol 16 gets
// the protocol-17 code.
TEST_F(Engine, OrderedGroupNodeNamesAndOnlineAtProtocol16)
{
    rsmtest::McSession s;
    ASSERT_TRUE(s.ok()) << s.failure;
    const std::vector<rsmtest::Handle> h = s.enumerate("TestClass");
    ASSERT_EQ(h.size(), 3u) << s.failure;
    trace_messages();
    // (The commands of an ordered group name one resource.)
    EXPECT_EQ(s.queries({h[1], h[1], h[1]}, "Value", true), (std::vector<std::string>{"0 2", "0 2", "0 2"}))
        << s.failure << daetest::read_file(rsmtest::kDefaultLog)
        << joined(traced());
    const std::vector<std::string> t = traced();
    size_t groups = 0;
    for (const std::string &l : t)
        if (l.rfind("rm ", 0) == 0 && l.find("0x4013") != std::string::npos) {
            ++groups;
            EXPECT_NE(l.find(" 0x4013,0x4013,0x4013 "), std::string::npos) << l;
        }
    EXPECT_EQ(groups, 1u) << joined(t);

    // A resource on this node (testrm's own from its file name no node): its
    // NodeNameList is the node's host name.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    zt_uint64_t me = 0;
    ASSERT_EQ(cu_get_node_id_1(&me), 0);
    const rsmtest::Handle here = s.define("TestClass", "here", me);
    ASSERT_NE(here[0], 0u) << s.failure;
    EXPECT_EQ(s.queries({here}, "NodeIDs", false), (std::vector<std::string>{"0 " + std::to_string(me)}));
    EXPECT_EQ(s.queries({here}, "NodeNameList", false), (std::vector<std::string>{std::string("0 ") + host}))
        << s.failure;

    // Online (the protocol-16 code) by r1's handle on a protocol-16 session.
    rsmtest::Cmd online(0x80000026, 64, 5);
    for (uint32_t i = 0; i < 5; ++i)
        online.w(32 + 4 * i, h[0][i]);
    online.w(56, RSM_NONE); // no structured data
    const std::string steps = R"([{"connect":"unix"},{"handshake":{"version":16}},{"raw":")" +
                              hex(rsmtest::group({online.done()}, false, 16)) + R"("},{"recv":5}])";
    const std::string answer = rsmtest::output_of("python3 " + rsmtest::source_dir() +
                                                  "/diz/mcdaemon/tests/dizclient '" + steps + "' 2>&1");
    EXPECT_NE(answer.find("established"), std::string::npos) << answer;
    EXPECT_NE(answer.find("answer code=" + std::to_string(0x80000035u) + " id=0x5 flags=1 error=0x0 "),
              std::string::npos)
        << answer << joined(traced());
}

// A class no manager serves is answered at once, and nothing is started.
TEST_F(Engine, ClassWithoutManager)
{
    const std::string out = mcprobe("enum-bp OrphanClass -");
    EXPECT_NE(out.find("record=errnum:262154 "), std::string::npos) << out;
    EXPECT_NE(out.find("2610-415 Cannot execute the command. The resource manager OrphanClass is not available."),
              std::string::npos)
        << out;
    EXPECT_TRUE(testrms().empty()) << "TestRM is not OrphanClass's manager";
}

// The lists let the local user nobody query TestClass's resources and nothing else.
class Access : public Engine {
protected:
    Access() { acls = "TestClass\n none:nobody R q\nDEFAULT\n root@LOCALHOST * rw\n"; }
};

using rsmtest::mcprobe_as_nobody;

// The answers of one group of queries of Value by `handles`, made as nobody.
std::vector<std::string> queries_as_nobody(const std::vector<rsmtest::Handle> &handles)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string out;
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            rsmtest::McSession s;
            for (const std::string &a : s.queries(handles, "Value", false))
                out += a + "\n";
            out += s.failure;
        } else {
            out = "cannot become nobody";
        }
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char b[4096];
    for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;)
        out.append(b, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST_F(Access, NobodyQueriesResourcesOnly)
{
    const std::string denied = mcprobe_as_nobody("enum-bp TestClass -");
    EXPECT_NE(denied.find("record=errnum:262160 "), std::string::npos) << denied;
    EXPECT_NE(denied.find("2610-418 Permission is denied to access the resources or resource class specified in this "
                          "command."),
              std::string::npos)
        << denied;

    // testrm refuses to bind {1, 7, 0, 0, 0}: not one of its handles.
    const std::string refused = mcprobe_as_nobody("query-p-handle-bp 7 Value");
    EXPECT_NE(refused.find("record=errnum:262145 "), std::string::npos) << refused;
    EXPECT_NE(refused.find("2610-400 Resource not defined."), std::string::npos) << refused;

    rsmtest::McSession root;
    const std::vector<rsmtest::Handle> h = root.enumerate("TestClass");
    ASSERT_EQ(h.size(), 3u) << root.failure;
    EXPECT_EQ(queries_as_nobody({h[1]}), (std::vector<std::string>{"0 2"}));
    // One group naming an undefined resource and a defined one: 0x40001 for the first, the
    // answer for the second.
    const rsmtest::Handle undefined = {1, 7, 0, 0, 0};
    EXPECT_EQ(queries_as_nobody({undefined, h[2]}), (std::vector<std::string>{"262145", "0 3"}));
}

TEST_F(Engine, KilledWhileEnumeratingAnswersOnceThenNotAvailable)
{
    ASSERT_NE(mcprobe("enum-bp TestClass -").find("handles:3"), std::string::npos);
    const std::vector<pid_t> running = testrms();
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(control("sleep EnumerateResources 30"), "ok\n");
    const std::string out_file = "/tmp/resmond_engine_test.enum";
    const pid_t probe = fork();
    if (probe == 0) {
        const std::string cmd = std::string(MCPROBE_PATH) + " start2 local -- enum-bp TestClass - > " + out_file + " 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_TRUE(mtest::eventually([&] {
        return mtest::cmd({"traceview", "/var/zt/IW/log/mc/testrm.trace"}).out.find("EnumerateResources") !=
               std::string::npos;
    }));
    sleep(1); // inside the method's sleep
    kill(running[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    const std::string out = daetest::read_file(out_file);
    EXPECT_NE(out.find("record=errnum:262156"), std::string::npos) << out;
    EXPECT_NE(out.find("2610-417 No response from the resource manager TestRM. The resource manager has terminated."),
              std::string::npos)
        << out;
    size_t records = 0;
    for (size_t at = out.find("record="); at != std::string::npos; at = out.find("record=", at + 1))
        ++records;
    EXPECT_EQ(records, 1u) << "once: " << out;
    const std::string next = mcprobe("enum-bp TestClass -");
    EXPECT_NE(next.find("record=errnum:262154"), std::string::npos) << next;
    EXPECT_TRUE(testrms().empty()) << "no second start";
}

} // namespace
