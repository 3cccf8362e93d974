// Monitoring and notifications end to end on a harnessed node: resmond under the master,
// testrm started on demand with R1, R2 and R3, mcprobe as the client. A Counter's rate
// after the first-rate delay, one start and one stop for two queries at once, a resource
// testrm undefines, testrm killed and started again by hand.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "resmond_testrm_node.h"

#include <gtest/gtest.h>

namespace {

using rsmtest::first_with;
using rsmtest::joined;
using rsmtest::traced;

class TestrmNotify : public rsmtest::TestrmNode {
protected:
    TestrmNotify() { resources = "R1 1\nR2 2\nR3 3\n"; }
    // testrm started on demand by a first enumerate, its control socket answering.
    void SetUp() override
    {
        rsmtest::TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string out = rsmtest::mcprobe_calls("enum-bp TestClass -");
        ASSERT_NE(out.find("handles:3"), std::string::npos) << out;
        ASSERT_TRUE(mtest::eventually([] { return rsmtest::testrm_control("set R3 Value 3") == "ok\n"; }, 20000));
    }
    // The value mcprobe printed for a UINT64 attribute, or -1.
    static long long value_of(const std::string &out, const std::string &name)
    {
        const std::string key = "attr=" + name + ":5:";
        const size_t at = out.find(key);
        return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size()));
    }
    // Runs mcprobe on a thread of its own; wait() gives its output.
    struct Probe {
        std::string out;
        std::thread t;
        explicit Probe(const std::string &calls) : t([this, calls] { out = rsmtest::mcprobe_calls(calls); }) {}
        std::string wait()
        {
            t.join();
            return out;
        }
    };
};

// Count raised by 500 a second reads about 500 once the first-rate delay (5 s for
// TestObs's reporting interval of 3) has passed; two queries at once share one start and,
// both answered, one stop.
TEST_F(TestrmNotify, CounterRateAndOneStartForTwoQueries)
{
    ASSERT_EQ(rsmtest::testrm_control("rate R1 500"), "ok\n");
    rsmtest::trace_messages();
    Probe a("enum-bp TestClass - query-d-handle-bp @1 Count"), b("enum-bp TestClass - query-d-handle-bp @1 Count");
    const std::string oa = a.wait(), ob = b.wait();
    for (const std::string &out : {oa, ob}) {
        const long long v = value_of(out, "Count");
        // Both sides count real time: only testrm's 100-ms steps and a loaded machine's
        // lag move the rate.
        EXPECT_GE(v, 400) << out;
        EXPECT_LE(v, 600) << out;
    }
    ASSERT_TRUE(mtest::eventually([] { return first_with(traced(), " 0x4021 ") >= 0; }, 10000)) << joined(traced());
    const std::vector<std::string> t = traced();
    size_t starts = 0, stops = 0;
    for (const std::string &l : t) {
        starts += l.rfind("rm ", 0) == 0 && l.find(" 0x4020 ") != std::string::npos;
        stops += l.rfind("rm ", 0) == 0 && l.find(" 0x4021 ") != std::string::npos;
    }
    EXPECT_EQ(starts, 1u) << joined(t);
    EXPECT_EQ(stops, 1u) << joined(t);
}

// testrm undefines R2 between two queries of it on one session: the second is told so.
TEST_F(TestrmNotify, UndefinedResourceAnswers0x40002)
{
    rsmtest::trace_messages();
    Probe p("enum-bp TestClass - query-d-handle-bp @2 Level sleep 4000 query-d-handle-bp @2 Level");
    ASSERT_TRUE(mtest::eventually([] { return first_with(traced(), " 0x4021 ") >= 0; }, 20000))
        << "the first query done: " << joined(traced());
    ASSERT_EQ(rsmtest::testrm_control("undefine R2"), "ok\n");
    const std::string out = p.wait();
    EXPECT_NE(out.find("attr=Level:2:0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("record=errnum:262146 "), std::string::npos) << out;
    EXPECT_NE(out.find("rmsg=2610-401 Resource has been undefined."), std::string::npos) << out;
}

// testrm killed between two queries: the second is stale. Started again by hand, it is
// connected again; the next query answers a value, and the recovery-complete notice for
// TestClass goes before the class's next command.
TEST_F(TestrmNotify, KilledThenStaleThenBackByHand)
{
    ASSERT_EQ(rsmtest::testrm_control("set R1 Level 42"), "ok\n");
    rsmtest::trace_messages();
    Probe p("enum-bp TestClass - query-d-handle-bp @1 Level sleep 4000 query-d-handle-bp @1 Count");
    ASSERT_TRUE(mtest::eventually([] { return first_with(traced(), " 0x4021 ") >= 0; }, 20000)) << joined(traced());
    for (pid_t pid : rsmtest::testrms())
        kill(pid, SIGKILL);
    const std::string out = p.wait();
    EXPECT_NE(out.find("attr=Level:2:42\n"), std::string::npos) << out;
    EXPECT_NE(out.find("record=errnum:262148 "), std::string::npos) << out;
    EXPECT_NE(out.find("rmsg=2610-403 The resource is stale."), std::string::npos) << out;

    // By hand, as root: it announces itself and the daemon connects.
    const pid_t child = fork();
    if (child == 0) {
        execl(rsmtest::kTestRM, "testrm", nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(mtest::eventually([] { return rsmtest::testrm_control("set R1 Level 43") == "ok\n"; }, 20000));
    const size_t before = traced().size(); // the trace goes on: what follows is the return's
    std::string again;
    ASSERT_TRUE(mtest::eventually([&] {
        again = rsmtest::mcprobe_calls("enum-bp TestClass - query-d-handle-bp @1 Level");
        return again.find("attr=Level:2:43\n") != std::string::npos;
    }, 20000)) << again;
    std::vector<std::string> t = traced();
    t.erase(t.begin(), t.begin() + static_cast<long>(std::min(before, t.size())));
    const long notice = first_with(t, "ntf 0x1006 class=1");
    EXPECT_GE(notice, 0) << joined(t);
    EXPECT_LT(notice, first_with(t, " 0x4006 ")) << "the notice before the class's next command: " << joined(t);
}

// testrm killed under a registration on R1's Level and started again by hand: the start
// of monitoring that the registration needs goes to it again before TestClass's
// recovery-complete notice.
TEST_F(TestrmNotify, MonitoringStartedAgainBeforeTheRecoveryNotice)
{
    rsmtest::trace_messages();
    Probe p("enum-bp TestClass - reg-handle-2 @1 \"Level > 1000\" sleep 12000");
    ASSERT_TRUE(mtest::eventually([] { return first_with(traced(), " 0x4020 ") >= 0; }, 20000)) << joined(traced());
    const size_t before = traced().size();
    for (pid_t pid : rsmtest::testrms())
        kill(pid, SIGKILL);
    const pid_t child = fork();
    if (child == 0) {
        execl(rsmtest::kTestRM, "testrm", nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    std::vector<std::string> t;
    const bool noticed = mtest::eventually([&] {
        t = traced();
        t.erase(t.begin(), t.begin() + static_cast<long>(std::min(before, t.size())));
        return first_with(t, "ntf 0x1006 class=1") >= 0;
    }, 20000);
    ASSERT_TRUE(noticed) << joined(t);
    const long start = first_with(t, " 0x4020 ");
    EXPECT_GE(start, 0) << joined(t);
    EXPECT_LT(start, first_with(t, "ntf 0x1006 class=1")) << "the start before the notice: " << joined(t);
    const std::string out = p.wait();
    EXPECT_NE(out.find("call=mc_reg_event_handle_bp_2"), std::string::npos) << out;
}

} // namespace
