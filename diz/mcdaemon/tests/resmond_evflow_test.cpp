// Events end to end: registrations by handle of a resource testrm serves, made by the
// test's own libmonclient calls (mcprobe's reg-* verbs pass no options or re-arm
// expression), their events delivered to the callbacks of a dispatching thread while
// testrm's control socket drives the values.
#include <cu_cluster.h>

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
    EXPECT_EQ(s.events(3).size(), 3u) << "the immediate one, then Level 20 twice";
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

} // namespace
