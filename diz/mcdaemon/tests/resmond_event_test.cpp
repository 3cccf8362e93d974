// Registrations end to end: resmond under the master with testrm, the test's own
// libmonclient calls (the options and re-arm expressions that mcprobe's reg verbs do not
// pass), testrm's control socket changing values and resources, and dizclient for what
// the library refuses itself or never does with resmond (protocol 16, an identifier
// unregistered twice or registered twice). The library's own rules fail a session whose
// query-event counts do not add up or that gets an event of a registration after its
// unregister's answer: every session here must end without an error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dae_test_util.h"
#include "resmond_event_mc.h"
#include "resmond_intake_util.h"
#include "resmond_testrm_node.h"

namespace {

using rsmtest::Handle;
using rsmtest::McEvent;
using rsmtest::McEvents;
using rsmtest::testrm_control;

constexpr uint32_t kImmedEval = 2, kRearmEvent = 4;                  // mc_reg_opts_t
constexpr uint32_t kReArm = 0x1, kExprFalse = 0x2, kImmed = 0x4;      // mc_event_flags_t
constexpr uint32_t kUnassign = 0x20, kUndef = 0x40, kQuery = 0x200;
constexpr int kWait = 30000; // ms: an observation reads a Quantity's cell every second

class Events : public rsmtest::TestrmNode {
protected:
    void SetUp() override
    {
        TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string failure;
        handles = rsmtest::define_here({"R1", "R2", "R3"}, &failure);
        ASSERT_EQ(handles.size(), 3u) << failure;
    }
    void set(const std::string &r, const char *attr, int v)
    {
        ASSERT_EQ(testrm_control("set " + r + " " + attr + " " + std::to_string(v)), "ok\n");
    }
    // The flags of registration `reg`'s events, in order.
    static std::vector<uint32_t> flags_of(const std::vector<McEvent> &events, uint32_t reg)
    {
        std::vector<uint32_t> out;
        for (const McEvent &e : events)
            if (e.reg == reg)
                out.push_back(e.flags);
        return out;
    }
    static size_t count_of(const std::vector<McEvent> &events, uint32_t reg)
    {
        return flags_of(events, reg).size();
    }
    // Dispatches until registration `reg` has `n` events.
    static bool wait_for(McEvents &s, uint32_t reg, size_t n)
    {
        for (size_t total = s.events().size() + 1; count_of(s.events(), reg) < n; ++total)
            if (!s.wait_events(total, kWait))
                return false;
        return true;
    }
    std::vector<Handle> handles;
};

// Level > 10 with the re-arm expression Level < 5, Level 0, 20, 0, 20: with re-arm events
// the flags alternate 0 and re-arm; without, only the expression's events come.
TEST_F(Events, LevelCrossingsWithAndWithoutReArmEvents)
{
    set("R1", "Level", 0);
    McEvents s;
    ASSERT_TRUE(s.ok()) << s.failure;
    ASSERT_GE(s.reg_handle(handles[0], "Level > 10", "Level < 5", kRearmEvent), 0) << s.failure;
    ASSERT_GE(s.reg_handle(handles[0], "Level > 10", "Level < 5", 0), 0) << s.failure;
    set("R1", "Level", 20);
    ASSERT_TRUE(wait_for(s, 0, 1) && wait_for(s, 1, 1)) << s.dispatch_error();
    set("R1", "Level", 0);
    ASSERT_TRUE(wait_for(s, 0, 2)) << s.dispatch_error();
    set("R1", "Level", 20);
    ASSERT_TRUE(wait_for(s, 0, 3) && wait_for(s, 1, 2)) << s.dispatch_error();
    const std::vector<McEvent> e = s.events();
    EXPECT_EQ(flags_of(e, 0), (std::vector<uint32_t>{0, kReArm, 0}));
    EXPECT_EQ(flags_of(e, 1), (std::vector<uint32_t>{0, 0}));
    for (const McEvent &x : e) {
        EXPECT_EQ(x.error, 0u);
        EXPECT_EQ(x.id1, handles[0][1]);
    }
    EXPECT_EQ(s.dispatch_error(), 0);
}

// An immediate evaluation of a false expression says so; a quantum fires once per
// occurrence and reads 0 afterwards (a query event finds it false).
TEST_F(Events, ImmediateEvaluationAndTickOccurrences)
{
    set("R2", "Level", 0);
    McEvents s;
    ASSERT_TRUE(s.ok()) << s.failure;
    ASSERT_GE(s.reg_handle(handles[1], "Level > 10", nullptr, kImmedEval), 0) << s.failure;
    ASSERT_TRUE(wait_for(s, 0, 1)) << s.dispatch_error();
    EXPECT_EQ(flags_of(s.events(), 0), (std::vector<uint32_t>{kExprFalse | kImmed}));

    // Its immediate evaluation says that its monitoring started: occurrences from then on
    // are reported.
    const int64_t tick = s.reg_handle(handles[1], "Tick", nullptr, kImmedEval);
    ASSERT_GE(tick, 0) << s.failure;
    ASSERT_TRUE(wait_for(s, 1, 1)) << s.dispatch_error();
    ASSERT_EQ(testrm_control("tick R2 3"), "ok\n");
    ASSERT_TRUE(wait_for(s, 1, 4)) << s.dispatch_error();
    uint32_t count = 0;
    EXPECT_EQ(s.query(static_cast<uint32_t>(tick), &count), 0u) << s.failure;
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(wait_for(s, 1, 5));
    const std::vector<McEvent> e = s.events();
    std::vector<uint32_t> ticks = flags_of(e, 1);
    EXPECT_EQ(ticks, (std::vector<uint32_t>{kExprFalse | kImmed, 0, 0, 0, kQuery | kExprFalse}));
    for (const McEvent &x : e)
        if (x.reg == 1 && x.attr_count > 0) {
            EXPECT_EQ(x.value, (x.flags & kExprFalse) ? 0 : 1) << "an occurrence reads 1, then 0";
        }
    EXPECT_EQ(s.dispatch_error(), 0);
}

// A resource registered by handle and undefined by its manager: a protocol-17 client is
// told the resource was unassigned as undefined, without error; the registration then has
// no resource, and a query event gets one empty answer. A query with a resource counts the
// events it made.
TEST_F(Events, UndefinedResourceUnassignsAndLeavesNothingToQuery)
{
    McEvents s;
    ASSERT_TRUE(s.ok()) << s.failure;
    const int64_t gone = s.reg_handle(handles[2], "Status > 5", nullptr, 0);
    const int64_t kept = s.reg_handle(handles[0], "Status >= 0", nullptr, kImmedEval);
    ASSERT_GE(gone, 0) << s.failure;
    ASSERT_GE(kept, 0) << s.failure;
    ASSERT_TRUE(wait_for(s, 1, 1)) << "the immediate evaluation";

    uint32_t count = 0;
    EXPECT_EQ(s.query(static_cast<uint32_t>(kept), &count), 0u) << s.failure;
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(wait_for(s, 1, 2));
    EXPECT_EQ(flags_of(s.events(), 1).back(), kQuery);

    ASSERT_EQ(testrm_control("undefine R3"), "ok\n");
    ASSERT_TRUE(wait_for(s, 0, 1)) << s.dispatch_error();
    const McEvent &e = s.events().back();
    EXPECT_EQ(e.reg, 0u);
    EXPECT_EQ(e.flags & (kUnassign | kUndef), kUnassign | kUndef);
    EXPECT_EQ(e.error, 0u) << e.message;
    EXPECT_EQ(e.id1, handles[2][1]);

    // The predicate leaves with the resource (a persistent unregistration): poll until
    // the query finds none.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(s.query(static_cast<uint32_t>(gone), &count), 0u) << s.failure;
        if (count == 0)
            break;
        s.wait_events(s.events().size() + count, kWait);
    }
    EXPECT_EQ(count, 0u) << "one empty answer";
    EXPECT_EQ(s.unreg(static_cast<uint32_t>(gone)), 0u);
    EXPECT_EQ(s.unreg(static_cast<uint32_t>(kept)), 0u);
    s.wait_events(s.events().size() + 1, 1000);
    EXPECT_EQ(s.dispatch_error(), 0);
}

// After the unregister's answer no event of the registration comes, however the value
// changes; the session (whose library fails on such an event) stays sound.
TEST_F(Events, NoEventAfterTheUnregistersAnswer)
{
    McEvents s;
    ASSERT_TRUE(s.ok()) << s.failure;
    set("R1", "Level", 0);
    const int64_t id = s.reg_handle(handles[0], "Level != Level@P", nullptr, 0);
    const int64_t witness = s.reg_handle(handles[0], "Level > 100", nullptr, 0);
    ASSERT_GE(id, 0) << s.failure;
    ASSERT_GE(witness, 0) << s.failure;
    set("R1", "Level", 7);
    ASSERT_TRUE(wait_for(s, 0, 1)) << s.dispatch_error();
    EXPECT_EQ(s.unreg(static_cast<uint32_t>(id)), 0u) << s.failure;
    const size_t before = count_of(s.events(), 0);
    for (int v : {8, 9, 200}) {
        set("R1", "Level", v);
        if (v == 200) {
            ASSERT_TRUE(wait_for(s, 1, 1)) << "the other registration still hears the changes";
        }
    }
    EXPECT_EQ(count_of(s.events(), 0), before);
    EXPECT_EQ(s.dispatch_error(), 0);
}

// What the library refuses itself, and protocol 16, from dizclient: a second unregister of
// an identifier is 0x30027 with 2610-345; a register with an identifier in use closes the
// connection and the daemon goes on; a protocol-16 client's resource undefined gives error
// 0x40002 and no flag of 0xFC0.
class Wire : public Events {
protected:
    static std::vector<unsigned char> reg(uint32_t reg_id, const Handle &h, const char *expr)
    {
        rsmtest::Cmd c(0x40000004, 68, reg_id);
        for (int i = 0; i < 5; ++i)
            c.w(32 + 4 * i, h[size_t(i)]);
        c.w(16, reg_id).w(52, 0).s(56, expr).s(60, nullptr).w(64, 0);
        return c.done();
    }
    static std::string raw(const std::vector<unsigned char> &cmd, uint16_t version = 17)
    {
        return R"({"raw":")" + rsmtest::hex(rsmtest::group({cmd}, false, version)) + R"("})";
    }
    static std::vector<unsigned char> unreg(uint32_t reg_id)
    {
        return rsmtest::Cmd(0x10000008, 32, reg_id).w(16, reg_id).done();
    }
    static std::string dizclient(const std::string &steps)
    {
        return rsmtest::output_of("python3 " + rsmtest::source_dir() + "/diz/mcdaemon/tests/dizclient '" + steps +
                                  "' 2>&1");
    }
};

TEST_F(Wire, UnregisterTwiceAndAnIdentifierInUse)
{
    const std::string steps = R"([{"connect":"unix"},{"handshake":{}},)" + raw(reg(0x10, handles[0], "Status > 1")) +
                              R"(,{"recv":10},)" + raw(unreg(0x10)) + R"(,{"recv":10},)" + raw(unreg(0x10)) +
                              R"(,{"recv":10},)" + raw(reg(0x20, handles[0], "Status > 1")) + R"(,{"recv":10},)" +
                              raw(reg(0x20, handles[1], "Status > 2")) + R"(,{"closed":10}])";
    const std::string out = dizclient(steps);
    const std::string reg_ok = "answer code=" + std::to_string(0x40000004u) + " id=0x10 flags=1 error=0x0 ";
    const std::string unreg_ok = "answer code=" + std::to_string(0x10000008u) + " id=0x10 flags=1 error=0x0 ";
    const std::string unreg_no = "answer code=" + std::to_string(0x10000008u) + " id=0x10 flags=1 error=0x30027 ";
    EXPECT_NE(out.find("established"), std::string::npos) << out;
    EXPECT_NE(out.find(reg_ok), std::string::npos) << out;
    EXPECT_NE(out.find(unreg_ok), std::string::npos) << out;
    EXPECT_NE(out.find(unreg_no), std::string::npos) << out;
    EXPECT_NE(out.find("text=\"2610-345 The specified registration ID does not match a registered event.\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("id=0x20 flags=1 error=0x0 "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "closed\n") << out;

    // The daemon goes on.
    McEvents s;
    ASSERT_TRUE(s.ok()) << s.failure;
    const int64_t id = s.reg_handle(handles[0], "Status > 1", nullptr, 0);
    ASSERT_GE(id, 0) << s.failure;
    EXPECT_EQ(s.unreg(static_cast<uint32_t>(id)), 0u);
}

TEST_F(Wire, Protocol16UndefinedResourceIsAnError)
{
    const std::string fifo = "/tmp/resmond_event_test.fifo", out = "/tmp/resmond_event_test.out";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string steps = R"([{"connect":"unix"},{"handshake":{"version":16}},)" +
                              raw(reg(0x30, handles[2], "Status > 5"), 16) +
                              R"(,{"recv":10},{"wait":true},{"recv":20}])";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c",
              ("python3 " + rsmtest::source_dir() + "/diz/mcdaemon/tests/dizclient '" + steps + "' <" + fifo + " >" +
               out + " 2>&1")
                  .c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // The registration's answer first, then the resource goes.
    const std::string answered = "answer code=" + std::to_string(0x40000004u) + " id=0x30 flags=1 error=0x0 ";
    for (int i = 0; i < 300 && daetest::read_file(out).find(answered) == std::string::npos; ++i)
        usleep(100000);
    ASSERT_NE(daetest::read_file(out).find(answered), std::string::npos) << daetest::read_file(out);
    ASSERT_EQ(testrm_control("undefine R3"), "ok\n");
    ASSERT_EQ(write(w, "go\n", 3), 3);
    close(w);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(fifo.c_str());
    const std::string got = daetest::read_file(out);
    unlink(out.c_str());
    EXPECT_NE(got.find("answer code=" + std::to_string(0x20000006u) + " id=0xffffffff flags=0 error=0x40002 w28=0x0 w56=0x20 "),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("text=\"2610-401 Resource has been undefined.\""), std::string::npos) << got;
}

} // namespace
