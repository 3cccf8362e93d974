// The refresh driver: the requests (a list unchanged, one with errors, a new one, a
// second request while quiescing), the quiet period's propagation with its "any
// instance" packets read back by the Python reading, and the application and grace of
// a list that changes only tunables, beside one that changes the adapters (kept out).
// Each request case runs in a child with its own logs, over a real reading of the list.
#include <gtest/gtest.h>

#include <tpsv_config_records.h>
#include <tpsv_grace.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_timers.h>

#include <sstream>

#include "proto_net.h"

namespace {

using namespace tpsvtest;
using tpsv_doubles::calls;
using tpsv_doubles::notes_of;

std::string list(int instance, const std::string &extra = "", const std::string &adapters = "")
{
    return "*InstanceNumber=" + std::to_string(instance) + "\n*configId=1234\n" + extra +
           "Network Name ring_a\nNetwork Type ip\n1 en0 10.0.0.1\n2 en0 10.0.0.2\n3 en0 10.0.0.3\n" + adapters;
}

// A node (number 1) that started on first; body runs next with the list file's path
// and writes what it saw into out.
struct Node {
    int rc = -1;
    std::string log, seen;
};

Node run_node(const std::string &first, const std::function<void(const std::string &, std::ostream &)> &body)
{
    TempDir logs, files;
    const std::string path = files.path + "/machines.lst", seen = files.path + "/seen";
    write_file(path, first);
    Node n;
    n.rc = with_logs(logs.path, [&] {
        setenv("HB_MACHINES_LIST", path.c_str(), 1);
        my_node_number = 1;
        initialize_refresh_startup();
        if (read_machines(0) != 0)
            return 2;
        incorporate_configuration();
        std::ostringstream out;
        body(path, out);
        write_file(seen, out.str());
        return 0;
    });
    n.log = service_log(logs.path);
    n.seen = read_file(seen);
    return n;
}

std::string noted(const std::string &prefix)
{
    std::string all;
    for (const std::string &e : notes_of(prefix))
        all += e + ";";
    return all;
}

TEST(RefreshRequest, EachOutcomeOfTheReading)
{
    struct Case {
        const char *why;
        std::string next;
        bool controller;
        int rc;
        const char *logged;
        bool quiescing;
    } cases[] = {
        {"unchanged instance", list(7), false, 10, "No need to execute refresh", false},
        {"a duplicated address", list(8, "", "4 en0 10.0.0.2\n"), true, 3,
         "2523-300 Refresh operation failed because of errors in machines.lst file.", false},
        {"a new instance", list(8, "TS_Frequency=2\n"), true, 0, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Node n = run_node(list(7), [&](const std::string &path, std::ostream &out) {
            write_file(path, c.next);
            const int before = memchunks.load();
            out << "rc=" << refresh_request() << "\n";
            out << "quiescing=" << is_in_quiescent_state() << "\n";
            out << "inst=" << machinesInst << " records=" << entries_in_one_offset(new_configuration, 0) << "\n";
            if (!c.quiescing)
                out << "grown=" << memchunks.load() - before << "\n";
            out << "stopped=" << noted("nim_stop_monitoring") << "\n";
            if (c.quiescing) {
                // A second request while quiescing reads nothing, whatever the list holds.
                write_file(path, list(9, "", "4 en0 10.0.0.2\n"));
                if (c.controller)
                    daemon_refresh_handler();
                else
                    refresh_handler(1);
                out << "after the second: quiescing=" << is_in_quiescent_state() << " inst=" << newInstance << "\n";
            }
        });
        ASSERT_EQ(n.rc, 0) << n.log;
        EXPECT_NE(n.seen.find("rc=" + std::to_string(c.rc) + "\n"), std::string::npos) << n.seen;
        EXPECT_NE(n.seen.find(std::string("quiescing=") + (c.quiescing ? "1" : "0")), std::string::npos) << n.seen;
        // The configuration in force stays until the application.
        EXPECT_NE(n.seen.find("inst=7 records=3"), std::string::npos) << n.seen;
        if (!c.quiescing) {
            EXPECT_NE(n.seen.find("grown=0\n"), std::string::npos) << n.seen;
        }
        if (c.logged != nullptr) {
            EXPECT_NE(n.log.find(c.logged), std::string::npos) << n.log;
        }
        EXPECT_EQ(n.log.find("2523-300") != std::string::npos, c.rc != 0 && c.rc != 10) << n.log;
        EXPECT_EQ(n.seen.find("stopped=nim_stop_monitoring;\n") != std::string::npos, c.quiescing) << n.seen;
        if (c.quiescing) {
            // The second request found the daemon quiescing: no reading, no message.
            EXPECT_NE(n.seen.find("after the second: quiescing=1 inst=8\n"), std::string::npos) << n.seen;
            EXPECT_EQ(n.log.find("No need to execute refresh"), std::string::npos) << n.log;
        }
    }
}

// Quiesces on the list next, moves the settable clock past the quiet period and
// applies it; then ends the grace.
TEST(RefreshApply, TunablesOnlyRestartHeartbeatingAndAdaptersStayOut)
{
    struct Case {
        const char *why;
        std::string next;
        bool applied;
    } cases[] = {
        {"only the frequency", list(8, "TS_Frequency=3\n"), true},
        {"a node added", list(8, "", "4 en0 10.0.0.4\n"), false},
        {"a network added", list(8, "", "Network Name ring_b\n1 en1 10.0.1.1\n"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Node n = run_node(list(7), [&](const std::string &path, std::ostream &out) {
            tpsv_test_clock::set(1700000000);
            forget_time_of_day();
            write_file(path, c.next);
            out << "rc=" << refresh_request() << "\n";
            tpsv_test_clock::advance_us(static_cast<int64_t>(Trefresh_quiesce_interval.tv_sec) * 1000000 + 1);
            do_refresh();
            out << "inst=" << machinesInst << " quiescing=" << is_in_quiesce_state << " grace="
                << is_in_refresh_grace_period << " period=" << (is_in_grace_period() ? 1 : 0)
                << " frequency=" << current_ts_tunables.frequency << "/" << new_ts_tunables.frequency
                << " records=" << entries_in_one_offset(new_configuration, 0) << "\n";
            out << "modules=" << noted("nim_stop") << noted("nim_resume") << noted("shutdown_NIMs") << noted("restart_NIMs") << "\n";
            tpsv_doubles::clear();
            if (is_in_grace_period())
                deactivate_grace_period();
            out << "after grace=" << is_in_refresh_grace_period << " node_grace=" << (is_in_node_grace_period() ? 1 : 0)
                << " " << noted("reset_refresh_grace_period") << noted("nim_resume") << "\n";
        });
        ASSERT_EQ(n.rc, 0) << n.log;
        EXPECT_NE(n.seen.find("rc=0\n"), std::string::npos) << n.seen;
        EXPECT_NE(n.log.find("Starting daemon refresh."), std::string::npos) << n.log;
        if (c.applied) {
            EXPECT_NE(n.seen.find("inst=8 quiescing=0 grace=1 period=1 frequency=-1/3 records=3"), std::string::npos)
                << n.seen;
            EXPECT_NE(n.seen.find("modules=nim_stop_monitoring;nim_stop_heartbeating;nim_resume_heartbeating;\n"),
                      std::string::npos)
                << n.seen;
            EXPECT_NE(n.seen.find("after grace=0 node_grace=1 reset_refresh_grace_period;nim_resume_monitoring;"),
                      std::string::npos)
                << n.seen;
            EXPECT_EQ(n.log.find("2523-300"), std::string::npos) << n.log;
        } else {
            // The configuration in force stays whole, and deaths are judged again.
            EXPECT_NE(n.seen.find("inst=7 quiescing=0 grace=0 period=0 frequency=-1/-1 records=3"), std::string::npos)
                << n.seen;
            EXPECT_NE(n.seen.find("modules=nim_stop_monitoring;nim_resume_monitoring;\n"), std::string::npos) << n.seen;
            EXPECT_NE(n.log.find("2523-300"), std::string::npos) << n.log;
        }
    }
}

TEST(RefreshApply, RepeatedRefreshesHoldNoMemory)
{
    const Node n = run_node(list(7), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        const int before = memchunks.load();
        for (int k = 0; k < 10; ++k) {
            // Alternating instances and tunables, a list with errors and one kept out.
            write_file(path, k % 5 == 3 ? list(100 + k, "", "4 en0 10.0.0.2\n")
                             : k % 5 == 4 ? list(100 + k, "", "4 en0 10.0.0.4\n")
                                          : list(100 + k, "TS_Frequency=" + std::to_string(2 + k % 2) + "\n"));
            refresh_request();
            tpsv_test_clock::advance_us(static_cast<int64_t>(Trefresh_quiesce_interval.tv_sec) * 1000000 + 1);
            if (is_in_quiescent_state())
                do_refresh();
            tpsv_test_clock::advance_us(static_cast<int64_t>(Trefresh_quiesce_interval.tv_sec) * 1000000 + 1);
            if (is_in_grace_period())
                deactivate_grace_period();
        }
        out << "grown=" << memchunks.load() - before << " inst=" << machinesInst << "\n";
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.seen.find("grown=0 inst=107\n"), std::string::npos) << n.seen;
}

// The propagation on a network of three: the packets peers judge the configuration by
// carry "any instance" while quiescing, one pass at once and one per interval.
class Propagation : public ProtoNet {
protected:
    void SetUp() override { build({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0); }
    void TearDown() override
    {
        is_in_quiesce_state = 0;
        timer_off(Trefresh_propagate);
        ProtoNet::TearDown();
    }
    std::vector<std::map<std::string, std::string>> sent()
    {
        auto v = decode_sent(calls().nim_send_msg);
        calls().nim_send_msg.clear();
        return v;
    }
};

TEST_F(Propagation, ALeaderProclaimsAndAMemberReportsWithAnyInstance)
{
    machinesInst = 7;
    initialize_proclaim(0);
    ASSERT_NE(net().i_am_the_leader, 0u);
    setup_quiescent_state();
    auto first = sent();
    int proclaims = 0;
    for (auto &p : first) {
        EXPECT_EQ(p["machines_inst"], "0x7fffffff") << p["kind"];
        proclaims += p["kind"] == std::to_string(GROUP_PROCLAIM);
    }
    EXPECT_GE(proclaims, 1) << "to the other adapters";

    // No pass before the interval has passed, one when it has.
    const int64_t P = Trefresh_propagate_interval.tv_sec;
    tpsv_test_clock::advance_us(P * 1000000 - 1000);
    check_refresh_propagate_msgs();
    EXPECT_TRUE(sent().empty());
    tpsv_test_clock::advance_us(2000);
    check_refresh_propagate_msgs();
    EXPECT_FALSE(sent().empty());

    // A member tells its leader.
    net().i_am_the_leader = 0;
    net().my_leader = id_of("10.0.0.2", kEpoch - 5);
    send_refresh_propagate_msgs();
    auto member = sent();
    ASSERT_EQ(member.size(), 1u);
    EXPECT_EQ(member[0]["kind"], std::to_string(NODE_CONNECTIVITY));
    EXPECT_EQ(member[0]["machines_inst"], "0x7fffffff");

    // Out of quiescence the same packet carries the instance in force.
    is_in_quiesce_state = 0;
    send_refresh_propagate_msgs();
    member = sent();
    ASSERT_EQ(member.size(), 1u);
    EXPECT_EQ(member[0]["machines_inst"], "0x7");
}

} // namespace
