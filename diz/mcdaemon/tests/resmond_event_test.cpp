// Registrations end to end: resmond under the master with testrm, the test's own
// libmonclient calls (options that mcprobe's reg verbs do not pass, unregisters and query
// events), testrm's control socket changing values and resources, and dizclient for what
// the library refuses itself (an identifier unregistered twice or registered twice). The
// flags of the expressions' events are resmond_evflow_test's. The library's own rules fail a session whose
// query-event counts do not add up or that gets an event of a registration after its
// unregister's answer: every session here must end without an error.
#include <unistd.h>

#include <string>
#include <vector>

#include "resmond_event_mc.h"
#include "resmond_intake_util.h"
#include "resmond_testrm_node.h"

namespace {

using rsmtest::Handle;
using rsmtest::RegEvent;
using rsmtest::McEvents;
using rsmtest::testrm_control;

constexpr uint32_t kImmedEval = 2;                      // mc_reg_opts_t
constexpr uint32_t kUnassign = 0x20, kUndef = 0x40, kQuery = 0x200; // mc_event_flags_t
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
    static void set(const std::string &r, const char *attr, int v)
    {
        ASSERT_EQ(testrm_control("set " + r + " " + attr + " " + std::to_string(v)), "ok\n");
    }
    // The flags of registration `reg`'s events, in order.
    static std::vector<uint32_t> flags_of(const std::vector<RegEvent> &events, uint32_t reg)
    {
        std::vector<uint32_t> out;
        for (const RegEvent &e : events)
            if (e.reg == reg)
                out.push_back(e.flags);
        return out;
    }
    static size_t count_of(const std::vector<RegEvent> &events, uint32_t reg)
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
    const RegEvent e = s.events().back();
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

// What the library refuses itself, from dizclient: a second unregister of an identifier is
// 0x30027 with 2610-345; a register with an identifier in use closes the connection and
// the daemon goes on.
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

} // namespace
