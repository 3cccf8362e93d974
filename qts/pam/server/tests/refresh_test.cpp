// The refresh driver: the requests (a list unchanged, one with errors, a new one, a
// second request while quiescing), the quiet period's propagation with its "any
// instance" packets read back by the Python reading, the application and grace of a list
// that changes only tunables, and a table of lists that add, remove, readdress, renumber,
// move and slide networks and adapters, read back from the tables, a client and the log.
// Each case runs in a child with its own logs, over a real reading of the list.
#include <gtest/gtest.h>

#include <tpsv_adapter_control.h>
#include <tpsv_check.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_config_records.h>
#include <tpsv_grace.h>
#include <tpsv_lookup.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_changes.h>
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_rules.h>
#include <tpsv_simdeath.h>
#include <tpsv_timers.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <tuple>

#include "client_records.h"
#include "nim_sender.h"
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
        daemon_timer_p = new Timer(10); // as start-up makes it: the modules' timed actions
        initialize_refresh_startup();
        if (read_machines(0) != 0)
            return 2;
        incorporate_configuration();
        // The connectivity table, as the communications start; its segment keys come
        // from the socket file's path.
        const std::string socket_file = files.path + "/server_socket";
        write_file(socket_file, "");
        snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", socket_file.c_str());
        create_nct();
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (am_group.is_entry_allocated(o))
                initialize_communications(o); // the local queue of packets to the own adapter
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
// applies it.
void quiesce_and_apply(const std::string &path, const std::string &next, std::ostream &out)
{
    write_file(path, next);
    out << "rc=" << refresh_request() << "\n";
    tpsv_test_clock::advance_us(static_cast<int64_t>(Trefresh_quiesce_interval.tv_sec) * 1000000 + 1);
    do_refresh();
}

TEST(RefreshApply, TunablesOnlyRestartHeartbeating)
{
    const Node n = run_node(list(7), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        quiesce_and_apply(path, list(8, "TS_Frequency=3\n"), out);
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
    EXPECT_NE(n.seen.find("inst=8 quiescing=0 grace=1 period=1 frequency=-1/3 records=3"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("modules=nim_stop_monitoring;nim_stop_heartbeating;nim_resume_heartbeating;\n"),
              std::string::npos)
        << n.seen;
    EXPECT_NE(n.seen.find("after grace=0 node_grace=1 reset_refresh_grace_period;nim_resume_monitoring;"),
              std::string::npos)
        << n.seen;
    EXPECT_EQ(n.log.find("2523-300"), std::string::npos) << n.log;
}

TEST(RefreshApply, RepeatedRefreshesHoldNoMemory)
{
    const Node n = run_node(list(7), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        int before = 0;
        for (int k = 0; k < 10; ++k) {
            // Alternating instances and tunables, a list with errors and one that adds a
            // node; the second five lists leave the memory where the first five did.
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
            if (k == 4)
                before = memchunks.load();
        }
        out << "grown=" << memchunks.load() - before << " inst=" << machinesInst << "\n";
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.seen.find("grown=0 inst=109\n"), std::string::npos) << n.seen;
}

// ---- lists that change networks and adapters ------------------------------------------

const char *const kRingA = "1 en0 10.0.0.1\n2 en0 10.0.0.2\n3 en0 10.0.0.3\n";
const char *const kRingB = "1 en1 10.0.1.1\n2 en1 10.0.1.2\n3 en1 10.0.1.3\n";

std::string net(const char *name, const std::string &adapters)
{
    return std::string("Network Name ") + name + "\nNetwork Type ip\n" + adapters;
}

std::string lst(int instance, const std::string &networks)
{
    return "*InstanceNumber=" + std::to_string(instance) + "\n*configId=1234\n" + networks;
}

std::string addr(uint32_t a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Every network with a local adapter in a stable group of all its adapters, as a formed
// cluster would have it; instances are made up, without the removed mark.
void form_groups()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o) || !am_group[o].in_use || !adapter_enabled[o])
            continue;
        server_state &s = am_group[o];
        CurAdap = o;
        GSid_array g;
        clear_GSid_array(g);
        s.my_id = {s.myself.address, 0x1230u + static_cast<uint32_t>(o)};
        add_id_to_GSid_array(g, s.my_id);
        for (int i = 0; i <= s.all_nodes.last_node; ++i)
            add_id_to_GSid_array(g, GSid_t{s.all_nodes.node[i].address, 0x2230u + static_cast<uint32_t>(i)});
        group_resort(o, g);
        copy_GSid_array(g, s.my_group);
        copy_GSid_array(g, s.last_group);
        leader(g, s.my_leader);
        s.my_gid = {s.my_leader.address, 0x5000u + static_cast<uint32_t>(o)};
        s.i_am_the_leader = SAME(s.my_leader, s.my_id) ? 1 : 0;
        s.my_gstatus = Hb_Group_Stable;
    }
    CurAdap = 0;
}

// The networks as the daemon holds them, one line each, and the monitored adapters.
void describe(std::ostream &out)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o))
            continue;
        const server_state &s = am_group[o];
        out << "net " << o << " " << netname[o] << " in_use=" << s.in_use << " me=" << addr(s.myself.address)
            << " enabled=" << adapter_enabled[o] << " group=[";
        for (int i = 0; i <= s.my_group.last_id; ++i)
            out << (i ? " " : "") << addr(s.my_group.id[i].address);
        out << "] nodes=[";
        for (int i = 0; i <= s.all_nodes.last_node; ++i)
            out << (i ? " " : "") << s.all_nodes.node[i].number << ":" << addr(s.all_nodes.node[i].address);
        char gid[32];
        snprintf(gid, sizeof gid, "%s/0x%x", addr(s.my_gid.address).c_str(), s.my_gid.instance);
        out << "] leader=" << addr(s.my_leader.address) << " gid=" << gid << "\n";
    }
    out << "mon";
    for (unsigned i = 0; i < mon_adapters.size_of_mon_adapters(); ++i)
        out << " " << mon_adapters[static_cast<unsigned short>(i)].adapter_number << "="
            << addr(mon_adapters[static_cast<unsigned short>(i)].address);
    out << " total=" << total_adapters << "\n";
}

// The events as D[...] (deaths), J[...] and N[...]; a * follows an id with the removed mark.
std::string events(tpsvrec::AdapterObserver &watch)
{
    std::string all;
    for (const auto &[event, ids] : watch.adapter_events()) {
        all += event == Hb_Death ? "D[" : event == Hb_Join ? "J[" : "N[";
        for (size_t i = 0; i < ids.size(); ++i)
            all += (i ? " " : "") + addr(ids[i].address) + ((ids[i].instance & 0x08000000u) ? "*" : "");
        all += "]";
    }
    return all;
}

// A refresh to the list next through its grace period. The dispatch loop would take
// the packets a leader sent its own adapter (a commit of its changed group); here they
// are dropped.
void refresh_through_grace(const std::string &path, const std::string &next)
{
    std::ostringstream ignored;
    quiesce_and_apply(path, next, ignored);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        int size = 0;
        while (am_group.is_entry_allocated(o) && am_group[o].receive_buffer_queue != nullptr) {
            packet_str *p = local_queue_take(o, &size);
            if (p == nullptr)
                break;
            ccst_free(p);
        }
    }
    tpsv_test_clock::advance_us(static_cast<int64_t>(Trefresh_quiesce_interval.tv_sec) * 1000000 + 1);
    if (is_in_grace_period())
        deactivate_grace_period();
}

// The module of the local adapter at address reports its interface up, as a restarted
// module does once it is open: the network that holds the address takes the report.
void module_reports_up(uint32_t address)
{
    NIM_control module;
    module.state = NIM_STATE_OPEN;
    module.current_address = address;
    nim_adapter_status_t up{};
    up.state = HA_NIM_ADAPTER_IS_UP;
    nim_handlers_daemon(&module).adapter_status(NIM_PROTOCOL_VERSION, &up);
    module.state = NIM_STATE_DEL_OBJECT;
}

class RefreshChanges : public ::testing::Test {
protected:
    // This node's adapters on both networks are interfaces of their names, which the
    // refresh finds when it reads the local interfaces again.
    static void SetUpTestSuite()
    {
        const char *setup = "ip link add en0 type veth peer name en0p && ip addr add 10.0.0.1/24 dev en0 && "
                            "ip link set en0 up && ip link set en0p up && "
                            "ip link add en1 type veth peer name en1p && ip addr add 10.0.1.1/24 dev en1 && "
                            "ip link set en1 up && ip link set en1p up";
        if (system(setup) != 0)
            ADD_FAILURE() << "cannot make the fixture's interfaces";
    }
};

TEST_F(RefreshChanges, EachKindOfListChange)
{
    const std::string two = net("ring_a", kRingA) + net("ring_b", kRingB);
    struct Case {
        const char *why;
        std::string before, after;
        std::vector<std::string> logged, seen, not_seen;
        std::string events; // exactly
        std::vector<std::string> not_logged;
    } cases[] = {
        {"a network added", net("ring_a", kRingA), two,
         {"Network ring_b added to network offset 1."},
         {"net 0 ring_a in_use=1 me=10.0.0.1 enabled=1 group=[10.0.0.1 10.0.0.2 10.0.0.3]",
          "net 1 ring_b in_use=1 me=10.0.1.1 enabled=1 group=[10.0.1.1] nodes=[2:10.0.1.2 3:10.0.1.3]",
          " 33=10.0.1.2", " 49=10.0.1.3", "total=6", "modules=shutdown_NIMs;restart_NIMs;"},
         {},
         "J[10.0.1.1]N[10.0.1.1]",
         {}},
        {"a network removed", two, net("ring_a", kRingA),
         {"Network ring_b removed from network offset 1."},
         {"net 0 ring_a in_use=1 me=10.0.0.1 enabled=1 group=[10.0.0.1 10.0.0.2 10.0.0.3]", "total=3",
          "modules=shutdown_NIMs;restart_NIMs;"},
         {"net 1 ", "=10.0.1."},
         "D[10.0.1.1* 10.0.1.2* 10.0.1.3*]",
         {}},
        {"node 3's adapter removed", net("ring_a", kRingA), net("ring_a", "1 en0 10.0.0.1\n2 en0 10.0.0.2\n"),
         {"Adapter with address 10.0.0.3 at node 3 offset 0 deleted."},
         {"group=[10.0.0.1 10.0.0.2] nodes=[2:10.0.0.2] leader=10.0.0.2 gid=10.0.0.2/0x5000", "total=2"},
         {"48="},
         "D[10.0.0.3*]",
         {}},
        {"this node's adapter of ring_b removed", two, net("ring_a", kRingA) + net("ring_b", "2 en1 10.0.1.2\n3 en1 10.0.1.3\n"),
         {"Adapter with address 10.0.1.1 at node 1 offset 1 deleted."},
         {"net 1 ring_b in_use=1 me=254.255.255.255 enabled=0 group=[] nodes=[2:10.0.1.2 3:10.0.1.3]",
          "net 0 ring_a in_use=1 me=10.0.0.1 enabled=1 group=[10.0.0.1 10.0.0.2 10.0.0.3]"},
         {" 17="},
         // Every member is gone for this node's clients, its own adapter marked removed.
         "D[10.0.1.1* 10.0.1.2 10.0.1.3]",
         {}},
        {"an adapter added on node 4", net("ring_a", kRingA), net("ring_a", std::string(kRingA) + "4 en0 10.0.0.4\n"),
         {"Adapter with address 10.0.0.4 at node 4 offset 0 added."},
         {"group=[10.0.0.1 10.0.0.2 10.0.0.3] nodes=[2:10.0.0.2 3:10.0.0.3 4:10.0.0.4]", " 64=10.0.0.4", "total=4"},
         {},
         "",
         {}},
        {"an address changed", net("ring_a", kRingA),
         net("ring_a", "1 en0 10.0.0.1\n2 en0 10.0.0.22\n3 en0 10.0.0.3\n"),
         {"Adapter changed from address 10.0.0.2 to 10.0.0.22."},
         // The fourth octet ranks first: .22 leads now.
         {"group=[10.0.0.1 10.0.0.3 10.0.0.22] nodes=[2:10.0.0.22 3:10.0.0.3] leader=10.0.0.22 gid=10.0.0.22/0x5000",
          " 32=10.0.0.22"},
         {"=10.0.0.2 "},
         "",
         {"deleted."}},
        {"a node number changed", net("ring_a", kRingA),
         net("ring_a", "1 en0 10.0.0.1\n2 en0 10.0.0.2\n5 en0 10.0.0.3\n"),
         {"Adapter with address 10.0.0.3 at node 3 offset 0 deleted.",
          "Adapter with address 10.0.0.3 at node 5 offset 0 added."},
         {"nodes=[2:10.0.0.2 5:10.0.0.3]", " 80=10.0.0.3"},
         {" 48="},
         "D[10.0.0.3*]",
         {}},
        {"both networks moved", two, net("ring_b", kRingB) + net("ring_a", kRingA),
         {"Network ring_a slid from offset 0 to offset 1.", "Network ring_b slid from offset 1 to offset 0."},
         // Each keeps its group and group id at its new offset.
         {"net 0 ring_b in_use=1 me=10.0.1.1 enabled=1 group=[10.0.1.1 10.0.1.2 10.0.1.3]",
          "gid=10.0.1.3/0x5001", "net 1 ring_a in_use=1 me=10.0.0.1 enabled=1 group=[10.0.0.1 10.0.0.2 10.0.0.3]",
          "gid=10.0.0.3/0x5000", " 33=10.0.0.2", " 32=10.0.1.2"},
         {},
         "",
         {"deleted.", "added."}},
        {"node 2's interface slid into ring_b",
         net("ring_a", kRingA) + net("ring_b", "1 en1 10.0.1.1\n3 en1 10.0.1.3\n"),
         net("ring_a", "1 en0 10.0.0.1\n3 en0 10.0.0.3\n") +
             net("ring_b", "1 en1 10.0.1.1\n2 en0 10.0.0.2\n3 en1 10.0.1.3\n"),
         {"Adapter with interface en0 node 2 has slid into network ring_b."},
         {"net 0 ring_a in_use=1 me=10.0.0.1 enabled=1 group=[10.0.0.1 10.0.0.3] nodes=[3:10.0.0.3]",
          "nodes=[3:10.0.1.3 2:10.0.0.2]", " 33=10.0.0.2"},
         {" 32="},
         // Gone from ring_a, without the removed mark: it moved.
         "D[10.0.0.2]",
         {"deleted.", "added."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Node n = run_node(lst(7, c.before), [&](const std::string &path, std::ostream &out) {
            tpsv_test_clock::set(1700000000);
            forget_time_of_day();
            form_groups();
            tpsvrec::AdapterObserver watch;
            tpsv_doubles::clear();
            quiesce_and_apply(path, lst(8, c.after), out);
            out << "modules=" << noted("shutdown_NIMs") << noted("restart_NIMs") << "\n";
            describe(out);
            out << "events=" << events(watch) << "\n";
            if (is_in_grace_period())
                deactivate_grace_period();
            out << "inst=" << machinesInst << " grace=" << is_in_refresh_grace_period << "\n";
        });
        ASSERT_EQ(n.rc, 0) << n.log << n.seen;
        EXPECT_NE(n.seen.find("rc=0\n"), std::string::npos) << n.seen;
        EXPECT_NE(n.seen.find("inst=8 grace=0\n"), std::string::npos) << n.seen;
        EXPECT_EQ(n.log.find("2523-300"), std::string::npos) << n.log;
        for (const std::string &l : c.logged)
            EXPECT_NE(n.log.find(l), std::string::npos) << l << "\n" << n.log;
        for (const std::string &v : c.seen)
            EXPECT_NE(n.seen.find(v), std::string::npos) << v << "\n" << n.seen;
        for (const std::string &v : c.not_seen)
            EXPECT_EQ(n.seen.find(v), std::string::npos) << v << "\n" << n.seen;
        for (const std::string &l : c.not_logged)
            EXPECT_EQ(n.log.find(l), std::string::npos) << l << "\n" << n.log;
        EXPECT_NE(n.seen.find("events=" + c.events + "\n"), std::string::npos) << n.seen;
    }
}

// Lists that add, remove, move and slide, again and again: a second round of the same
// lists leaves the daemon's counted memory where the first left it.
TEST_F(RefreshChanges, RepeatedTopologyRefreshesHoldNoMemory)
{
    const std::string two = net("ring_a", kRingA) + net("ring_b", kRingB);
    const std::vector<std::string> cycle = {
        net("ring_b", kRingB) + net("ring_a", kRingA),
        two,
        net("ring_a", "1 en0 10.0.0.1\n2 en0 10.0.0.2\n"),
        two,
        net("ring_a", "1 en0 10.0.0.1\n3 en0 10.0.0.3\n") + net("ring_b", "1 en1 10.0.1.1\n2 en0 10.0.0.2\n3 en1 10.0.1.3\n"),
        two,
    };
    const Node n = run_node(lst(7, two), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        int instance = 8, first = 0;
        for (int round = 0; round < 2; ++round) {
            for (const std::string &next : cycle) {
                refresh_through_grace(path, lst(instance++, next));
            }
            if (round == 0)
                first = memchunks.load();
        }
        out << "grown=" << memchunks.load() - first << " inst=" << machinesInst << "\n";
        describe(out);
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.seen.find("grown=0 inst=19\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("net 1 ring_b in_use=1"), std::string::npos) << n.seen;
}

// Networks that swap offsets take their local queues along: each offset's count must be
// the length of the queue it holds afterwards, or the reader, trusting the count, takes
// from an empty queue again and again and the main thread never gets further.
TEST_F(RefreshChanges, LocalQueueCountsFollowMovedNetworks)
{
    const std::string two = net("ring_a", kRingA) + net("ring_b", kRingB);
    const Node n = run_node(lst(7, two), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        // Two packets to ring_b's own adapter wait at offset 1, none at offset 0.
        for (int o = 0; o < 2; ++o)
            while (packet_str *p = local_queue_take(o, nullptr))
                ccst_free(p);
        for (int i = 0; i < 2; ++i) {
            void *p = nullptr;
            cpp_malloc(&p, static_cast<int>(sizeof(packet_str)), "test packet");
            memset(p, 0, sizeof(packet_str));
            local_queue_insert(1, static_cast<packet_str *>(p), TPSV_PACKET_HEADER_SIZE);
        }
        std::ostringstream ignored;
        quiesce_and_apply(path, lst(8, net("ring_b", kRingB) + net("ring_a", kRingA)), ignored);
        for (int o = 0; o < 2; ++o) {
            const int counted = numberOfInserts[o];
            int held = 0;
            while (packet_str *p = local_queue_take(o, nullptr)) {
                ccst_free(p);
                ++held;
            }
            out << "offset " << o << " " << netname[o] << " counted=" << counted << " held=" << held << "\n";
        }
        if (is_in_grace_period())
            deactivate_grace_period();
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.log.find("Network ring_b slid from offset 1 to offset 0."), std::string::npos) << n.log;
    // ring_b's two waiting packets are at offset 0 now; the apply may add packets of its
    // own (a changed group's commit), so only the counts' agreement is exact.
    for (int o = 0; o < 2; ++o) {
        const std::string tag = "offset " + std::to_string(o) + " ";
        const size_t at = n.seen.find(tag);
        ASSERT_NE(at, std::string::npos) << n.seen;
        const std::string row = n.seen.substr(at, n.seen.find('\n', at) - at);
        int counted = -1, held = -2;
        ASSERT_EQ(sscanf(row.c_str() + row.find("counted="), "counted=%d held=%d", &counted, &held), 2) << row;
        EXPECT_EQ(counted, held) << row;
        if (o == 0) {
            EXPECT_GE(held, 2) << row;
        }
    }
    EXPECT_NE(n.seen.find("offset 0 ring_b"), std::string::npos) << n.seen;
}

// This node's interface leaves ring_a for ring_b, where the node has no adapter any
// more: ring_a must give up its address, id and control, or a packet to the address is
// taken for ring_a and dropped there, and the adapter never joins ring_b; nor may the
// restarted module's report or a client's request take ring_a under control again.
TEST_F(RefreshChanges, ALocalAdapterThatSlidAwayLeavesItsAddressToItsNewNetwork)
{
    const std::string two = net("ring_a", kRingA) + net("ring_b", kRingB);
    const Node n = run_node(lst(7, two), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            send_receive_enabled[o] = broadcast_enabled[o] = 1; // as start-up has them
        // First this node's adapter of ring_b goes, then its en0 slides into ring_b.
        refresh_through_grace(path, lst(8, net("ring_a", kRingA) + net("ring_b", "2 en1 10.0.1.2\n3 en1 10.0.1.3\n")));
        std::ostringstream ignored;
        quiesce_and_apply(path,
                          lst(9, net("ring_a", "2 en0 10.0.0.2\n3 en0 10.0.0.3\n") +
                                     net("ring_b", "1 en0 10.0.0.1\n2 en1 10.0.1.2\n3 en1 10.0.1.3\n")),
                          ignored);
        const uint32_t slid = inet_addr("10.0.0.1");
        module_reports_up(slid);
        out << "owner=" << address_to_network_offset(slid) << "\n";
        handle_enable_adapter(0);
        for (int o = 0; o < 2; ++o)
            out << "offset " << o << " " << netname[o] << " claims=" << (am_group[o].my_id.address == slid)
                << " control=" << adapter_control[o] << "\n";
        // A ping from node 2's adapter of ring_b to the slid adapter is ring_b's.
        char packet[84] = {};
        const int32_t kind = PING, len = 8, from_offset = 1;
        const GSid_t from{inet_addr("10.0.1.2"), 0x2230u}, to = am_group[1].my_id;
        memcpy(&packet[8], &kind, 4);
        memcpy(&packet[12], &len, 4);
        memcpy(&packet[20], &from, 8);
        memcpy(&packet[36], &to, 8);
        memcpy(&packet[68], &from_offset, 4);
        void *buf = nullptr;
        cpp_malloc(&buf, sizeof packet, "test packet");
        memcpy(buf, packet, sizeof packet);
        nim_adap_addr_union_t source = nim_sender(from.address);
        NIM_control module;
        nim_handlers_daemon(&module).incoming_msg(NIM_PROTOCOL_VERSION, &source, sizeof packet, buf);
        module.state = NIM_STATE_DEL_OBJECT;
        if (is_in_grace_period())
            deactivate_grace_period();
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.log.find("Adapter with interface en0 node 1 has slid into network ring_b."), std::string::npos)
        << n.log;
    EXPECT_NE(n.seen.find("owner=1\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("offset 0 ring_a claims=0 control=0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("offset 1 ring_b claims=1 control=1\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.log.find("Adapter Enable has Failed."), std::string::npos) << n.log;
    EXPECT_EQ(n.log.find("no adapter of offset"), std::string::npos) << n.log;
    EXPECT_NE(n.log.find("[1]: Received a [PING] Daemon Message."), std::string::npos) << n.log;
}

// This node's adapter leaves lan_b and its address comes back, in the same refresh, on
// a network added beside it: only the new network may hold the address and its id, or
// two offsets claim the packets to it and the module's reports.
TEST_F(RefreshChanges, ARemovedLocalAdapterLeavesItsIdBehind)
{
    const Node n = run_node(lst(7, net("ring_a", kRingA) + net("lan_b", kRingB)),
                            [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            send_receive_enabled[o] = broadcast_enabled[o] = 1; // as start-up has them
        refresh_through_grace(path, lst(8, net("ring_a", kRingA) + net("lan_b", "2 en1 10.0.1.2\n3 en1 10.0.1.3\n") +
                                               net("wan_c", "1 en1 10.0.1.1\n2 en1 10.0.1.5\n")));
        const uint32_t moved = inet_addr("10.0.1.1");
        module_reports_up(moved);
        out << "owner=" << address_to_network_offset(moved) << "\n";
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (am_group.is_entry_allocated(o) && am_group[o].in_use)
                out << "offset " << o << " " << netname[o] << " claims=" << (am_group[o].my_id.address == moved)
                    << " control=" << adapter_control[o] << "\n";
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.log.find("Network wan_c added to network offset 2."), std::string::npos) << n.log;
    EXPECT_NE(n.seen.find("owner=2\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("offset 0 ring_a claims=0 control=1\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("offset 1 lan_b claims=0 control=0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("offset 2 wan_c claims=1 control=1\n"), std::string::npos) << n.seen;
}

// A client's interests in a node and an adapter that a refresh drops go with them: when
// the node is listed again, the old subscriptions hear nothing of it, and once the
// client has gone the daemon holds what it held before the client came.
TEST_F(RefreshChanges, ADroppedNodeTakesTheInterestsInItAlong)
{
    const std::string three = net("ring_a", kRingA), two = net("ring_a", "1 en0 10.0.0.1\n2 en0 10.0.0.2\n");
    const Node n = run_node(lst(7, three), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        // A round without the client: what the tables themselves come to hold.
        refresh_through_grace(path, lst(8, two));
        refresh_through_grace(path, lst(9, three));
        const int before = memchunks.load();
        mon_client_entry *c = tpsvrec::new_client();
        for (const auto &[type, name, member] : {std::tuple{Hb_Node_Subscription, "node", 3},
                                                std::tuple{Hb_Adapter_Subscription, "adapter", 48}}) {
            Hb_Subscription_Group g = {};
            g.Hb_subscription_type = type;
            g.Hb_events = Hb_All_Events;
            strncpy(g.Hb_name, name, sizeof g.Hb_name - 1);
            g.Hb_adapter_list[member / 8] |= static_cast<unsigned char>(0x80 >> (member % 8));
            handle_subscribe(c, g);
        }
        refresh_through_grace(path, lst(10, two));
        out << "node 3 interests after the drop: " << (mon_nodes[3].first_interest != nullptr) << "\n";
        refresh_through_grace(path, lst(11, three));
        tpsvrec::taken();
        Hb_Boolean nodes[TPSV_MAX_NODES] = {};
        nodes[3] = Hb_True;
        nodeMembershipStatus = Hb_Group_Unstable;
        send_node_mon_messages(Hb_Death, nodes, nullptr);
        GSid_array died;
        clear_GSid_array(died);
        add_id_to_GSid_array(died, GSid_t{inet_addr("10.0.0.3"), 0x2231u});
        send_adapter_mon_messages(Hb_Death, &died, 0);
        int heard = 0;
        for (const tpsvrec::Record &r : tpsvrec::taken())
            heard += r.client == c && (r.kind == HB_NODE_DEATH || r.kind == HB_ADAPTER_DEATH);
        out << "heard=" << heard << "\n";
        delete_client_entry(c);
        out << "grown=" << memchunks.load() - before << "\n";
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.seen.find("node 3 interests after the drop: 0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("heard=0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("grown=0\n"), std::string::npos) << n.seen;
}

// A refresh asked while the node simulates its death (which sends nothing, the
// propagation neither) waits for the death to end: the quiet period starts then, the
// peers hear of the new instance through "any instance" packets, and the list is applied
// a quiet period after the death, never during it. Periodic checks run every second.
TEST_F(RefreshChanges, ARefreshAskedDuringASimulatedDeathIsAppliedAfterIt)
{
    const Node n = run_node(lst(7, net("ring_a", kRingA)), [&](const std::string &path, std::ostream &out) {
        tpsv_test_clock::set(1700000000);
        forget_time_of_day();
        form_groups();
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            send_receive_enabled[o] = broadcast_enabled[o] = 1; // as start-up has them
        const auto pass = [] {
            tpsv_test_clock::advance_us(1000000);
            GET_TIME_OF_DAY(Tcurtime);
            check_state_3p();
        };
        const auto sent = [] {
            std::string kinds;
            for (auto &p : decode_sent(calls().nim_send_msg))
                kinds += p["kind_name"] + "/" + p["machines_inst"] + " ";
            calls().nim_send_msg.clear();
            return kinds;
        };
        execute_simulate_death();
        const int64_t death = Tsimdeath_interval.tv_sec, quiet = Trefresh_quiesce_interval.tv_sec;
        out << "death=" << death << " quiet=" << quiet << "\n";
        pass();
        // The list adds an adapter: a change of topology, which restarts the modules.
        write_file(path, lst(8, net("ring_a", std::string(kRingA) + "4 en0 10.0.0.4\n")));
        out << "rc=" << refresh_request() << "\n";
        sent();
        int checks = 0;
        while (hbSimDeath != 0 && checks++ < death + 5) {
            pass();
            if (machinesInst != 7)
                out << "applied during the death\n";
        }
        out << "after the death: checks=" << checks << " quiescing=" << is_in_quiesce_state << " inst=" << machinesInst
            << " sent=[" << sent() << "]\n";
        // The reopened module's first packets enable the adapter again.
        am_group[0].received_messages = 1;
        handle_enable_adapter(0);
        for (int64_t t = 0; t < quiet - 2; ++t)
            pass();
        out << "late in the quiet period: inst=" << machinesInst << "\n";
        const std::string told = sent();
        out << "told the peers: " << (told.find("/0x7fffffff ") != std::string::npos) << "\n";
        out << "the new instance before the application: " << (told.find("/0x8 ") != std::string::npos) << "\n";
        for (int t = 0; t < 4; ++t)
            pass();
        out << "applied: inst=" << machinesInst << " quiescing=" << is_in_quiesce_state << "\n";
    });
    ASSERT_EQ(n.rc, 0) << n.log;
    EXPECT_NE(n.seen.find("rc=0\n"), std::string::npos) << n.seen;
    EXPECT_EQ(n.seen.find("applied during the death"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("quiescing=1 inst=7 sent=[]\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("late in the quiet period: inst=7\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("told the peers: 1\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("the new instance before the application: 0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.seen.find("applied: inst=8 quiescing=0\n"), std::string::npos) << n.seen;
    EXPECT_NE(n.log.find("Finished simulating death"), std::string::npos) << n.log;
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
