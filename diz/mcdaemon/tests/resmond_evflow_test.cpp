// Events end to end: registrations by handle of a resource testrm serves, made by the
// test's own libmonclient calls (mcprobe's reg-* verbs pass no options or re-arm
// expression), their events delivered to the callbacks of a dispatching thread while
// testrm's control socket drives the values.
#include <cu_cluster.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_evflow_mc.h"
#include "resmond_testrm_node.h"

namespace {

using rsmtest::McEvent;
using rsmtest::testrm_control;

// The flags the client library names (mc_event_flags_t, mc_reg_opts_t).
constexpr uint32_t kReArm = 0x1, kExprFalse = 0x2, kImmedEval = 0x4;
constexpr uint32_t kOptImmedEval = 2, kOptRearmEvent = 4;
constexpr int kWaitMs = 20000; // Level is observed every second

// testrm serving E1, a resource of TestClass defined on this node.
class EventFlow : public rsmtest::TestrmNode {
protected:
    EventFlow() { resources = ""; }
    void SetUp() override
    {
        rsmtest::TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        zt_uint64_t me = 0;
        ASSERT_EQ(cu_get_node_id_1(&me), 0);
        rsmtest::McSession s;
        ASSERT_TRUE(s.ok()) << s.failure;
        e1 = s.define("TestClass", "E1", me);
        ASSERT_NE(e1[0], 0u) << s.failure;
    }
    static std::vector<uint32_t> flags(const std::vector<McEvent> &events)
    {
        std::vector<uint32_t> out;
        for (const McEvent &e : events)
            out.push_back(e.flags);
        return out;
    }
    rsmtest::Handle e1{};
};

// Level > 10 with re-arm Level < 5, Level driven 0, 20, 0, 20: the registration that asked
// for re-arm events gets flags 0, re-arm, 0; the other only the two of flag 0. An
// immediate evaluation of the false expression says so at once.
TEST_F(EventFlow, RearmAndImmediateEvaluation)
{
    ASSERT_EQ(testrm_control("set E1 Level 0"), "ok\n");
    rsmtest::McEventSession s;
    ASSERT_TRUE(s.ok()) << s.failure;
    ASSERT_EQ(s.reg_handle(e1, "Level > 10", "Level < 5", kOptRearmEvent, 1), 0) << s.failure;
    ASSERT_EQ(s.reg_handle(e1, "Level > 10", "Level < 5", 0, 2), 0) << s.failure;
    ASSERT_EQ(s.reg_handle(e1, "Level > 10", nullptr, kOptImmedEval, 3), 0) << s.failure;
    ASSERT_TRUE(s.wait_events(3, 1, kWaitMs)) << "no immediate evaluation";
    const std::vector<McEvent> immed = s.events(3);
    EXPECT_EQ(immed.at(0).flags, kExprFalse | kImmedEval);
    EXPECT_EQ(immed.at(0).error, 0u);
    EXPECT_EQ(immed.at(0).value, 0);
    // Each step waits for the re-arm registration's event: the value was observed.
    int expected = 0;
    for (const char *level : {"20", "0", "20"}) {
        ASSERT_EQ(testrm_control(std::string("set E1 Level ") + level), "ok\n");
        ASSERT_TRUE(s.wait_events(1, ++expected, kWaitMs)) << "Level " << level;
    }
    EXPECT_EQ(flags(s.events(1)), (std::vector<uint32_t>{0, kReArm, 0}));
    ASSERT_TRUE(s.wait_events(2, 2, kWaitMs));
    const std::vector<McEvent> plain = s.events(2);
    EXPECT_EQ(flags(plain), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(plain.at(1).value, 20);
    EXPECT_TRUE(s.wait_events(3, 3, kWaitMs)) << "the immediate one, then Level 20 twice";
    EXPECT_EQ(s.events(3).size(), 3u);
}

// Tick, a quantum, fires once per occurrence testrm reports, and reads 0 after it.
TEST_F(EventFlow, QuantumOncePerOccurrence)
{
    rsmtest::McEventSession s;
    ASSERT_TRUE(s.ok()) << s.failure;
    // The immediate evaluation comes with the start of monitoring's first value: testrm
    // reports occurrences from then on.
    ASSERT_EQ(s.reg_handle(e1, "Tick", nullptr, kOptImmedEval, 1), 0) << s.failure;
    ASSERT_TRUE(s.wait_events(1, 1, kWaitMs));
    EXPECT_EQ(s.events(1).at(0).flags, kExprFalse | kImmedEval);
    for (size_t n = 2; n <= 4; ++n) {
        ASSERT_EQ(testrm_control("tick E1"), "ok\n");
        ASSERT_TRUE(s.wait_events(1, n, kWaitMs)) << "occurrence " << n;
    }
    ASSERT_EQ(testrm_control("tick E1 2"), "ok\n");
    ASSERT_TRUE(s.wait_events(1, 6, kWaitMs));
    const std::vector<McEvent> ev = s.events(1);
    for (size_t i = 1; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].flags, 0u) << i;
        EXPECT_EQ(ev[i].value, 1) << i;
    }
    // A quantum is not queried: a second registration's immediate evaluation reads it.
    ASSERT_EQ(s.reg_handle(e1, "Tick", nullptr, kOptImmedEval, 2), 0) << s.failure;
    ASSERT_TRUE(s.wait_events(2, 1, kWaitMs));
    EXPECT_EQ(s.events(2).at(0).flags, kExprFalse | kImmedEval);
    EXPECT_EQ(s.events(2).at(0).value, 0) << "the occurrences are consumed";
    EXPECT_EQ(s.events(1).size(), 6u);
}

void put32(std::vector<unsigned char> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// A command group of protocol 16 (this host's order) holding a register by handle.
std::string register_group_hex(const rsmtest::Handle &h, uint32_t reg_id, uint32_t options, const char *expr)
{
    std::vector<unsigned char> c(68, 0);
    put32(c, 4, 0x40000004);
    put32(c, 16, reg_id);
    put32(c, 20, 0xFFFFFFFF);
    for (int i = 0; i < 5; ++i)
        put32(c, 32 + 4 * i, h[i]);
    put32(c, 52, options);
    put32(c, 56, static_cast<uint32_t>(c.size()));
    c.insert(c.end(), expr, expr + strlen(expr) + 1);
    put32(c, 60, 0xFFFFFFFF);
    put32(c, 64, 0);
    c.resize((c.size() + 7) & ~size_t{7});
    put32(c, 0, static_cast<uint32_t>(c.size()));
    std::vector<unsigned char> g(32, 0);
    g[4] = 16, g[5] = 2, g[6] = 1;
    put32(g, 8, 0x524D4350);
    g[12] = 0x44, g[13] = 0x43;
    put32(g, 16, 90);
    put32(g, 20, 32);
    put32(g, 24, 1);
    put32(g, 28, 32);
    g.insert(g.end(), c.begin(), c.end());
    put32(g, 0, static_cast<uint32_t>(g.size()));
    std::string hex;
    char two[3];
    for (unsigned char b : g) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A protocol-16 session (from dizwire, as libmonclient always negotiates 17): its events
// have the code 0x20000006, no node name and none of the flags 0xFC0; the resource
// undefined by testrm is the error 0x40002 with MC_EVENT_UNASSIGN alone.
TEST_F(EventFlow, Protocol16SessionEvents)
{
    ASSERT_EQ(testrm_control("set E1 Level 0"), "ok\n");
    rsmtest::Dizclient c(R"([{"connect":"unix"},{"handshake":{"version":16}},{"raw":")" +
                register_group_hex(e1, 0x77, kOptImmedEval, "Level > 10") +
                R"("},{"recv":20},{"recv":20},{"wait":true},{"recv":20}])");
    std::string skipped;
    ASSERT_NE(c.next_with("established", &skipped), "") << skipped;
    const std::string reg = c.next_with("code=1073741828 ", &skipped);
    EXPECT_NE(reg.find(" error=0x0 "), std::string::npos) << reg << skipped;
    EXPECT_NE(reg.find(" w28=0x0 "), std::string::npos) << "a protocol-16 record: " << reg;
    // code 0x20000006, flags at 56: the immediate evaluation of the false expression.
    const std::string immed = c.next_with("code=536870918 ", &skipped);
    EXPECT_NE(immed.find(" error=0x0 w28=0x0 w56=0x6 "), std::string::npos) << immed << skipped;
    ASSERT_EQ(testrm_control("undefine E1"), "ok\n");
    c.go();
    const std::string gone = c.next_with("code=536870918 ", &skipped);
    EXPECT_NE(gone.find(" error=0x40002 w28=0x0 w56=0x20 "), std::string::npos) << gone << skipped;
    EXPECT_NE(gone.find("text=\"2610-401 Resource has been undefined.\""), std::string::npos) << gone;
}

} // namespace
