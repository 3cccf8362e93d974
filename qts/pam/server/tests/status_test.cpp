// The status report in both forms, collected as the requester would read it: the
// network lines of an enabled, a taken-over and a disabled adapter, the client lines,
// the configuration, pinning and refresh lines, and both forms of the node lists. The
// expected texts are laid out by hand from the report's formats.
#include <gtest/gtest.h>

#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_refresh_config.h>
#include <tpsv_state.h>
#include <tpsv_svc.h>

#include <arpa/inet.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "cu_test_clock.h"
#include "tpsv_test_util.h"

namespace {

std::string collected;
int collect(const char *text)
{
    collected += text;
    return static_cast<int>(strlen(text));
}
int no_flush()
{
    return 0;
}

uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        v.push_back(l);
    return v;
}

bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines_of(text))
        if (l == line)
            return true;
    return false;
}

class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsv_status_sink = collect;
        tpsv_status_flush = no_flush;
        collected.clear();
        tpsv_doubles::reset();
        mon_adapters_init(2 * TPSV_MAX_OFFSETS);
        strcpy(group_name, "tpsv");
        machinesInst = 7;
        FIBRILLATE = 8;
        new_ts_tunables.frequency = new_ts_tunables.sensitivity = -1;
        clear_bitmap(configured_nodes_bitmap);
        memset(last_reachable_nodes, 0, sizeof last_reachable_nodes);
    }
    void TearDown() override
    {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (am_group.is_entry_allocated(o))
                am_group.deallocate_entry(o);
            adapter_control[o] = adapter_enabled[o] = 0;
            netname[o][0] = '\0';
        }
        tpsv_status_sink = nullptr;
    }
    // A network at offset k: this node's adapter at me (defined) and members in its group.
    server_state &network(int k, const char *name, const char *me, int others, int members, bool enabled)
    {
        am_group.allocate_entry(k, others + 1);
        server_state &s = am_group[k];
        s.in_use = 1;
        snprintf(netname[k], sizeof netname[k], "%s", name);
        adapter_control[k] = 1;
        adapter_enabled[k] = enabled ? 1 : 0;
        s.myself.defined = s.myself.address = ip(me);
        s.my_id = {ip(me), 0x4000abcd};
        s.my_gid = {ip("10.250.0.3"), 0x40001234};
        s.all_nodes.last_node = others - 1;
        s.my_group.last_id = members - 1;
        s.my_gstatus = Hb_Group_Stable;
        s.Thbeat_send_interval = {1, 0};
        s.FIBRILLATE = 4;
        mon_adapters_fill(k, ip(me), me, "eth0");
        init_node_t_hash_queues(k);
        node_t_hash_queues_insert(&s.myself, k);
        return s;
    }
    void reachable(std::initializer_list<int> nodes)
    {
        for (int n : nodes)
            last_reachable_nodes[n] = Hb_True;
    }
    void configured(int first, int last)
    {
        for (int n = first; n <= last; ++n)
            add_node_to_bitmap(n, configured_nodes_bitmap);
    }
};

TEST_F(Report, NetworksInTheLongForm)
{
    network(0, "ring_a", "10.250.0.1", 2, 3, true);
    server_state &moved = network(2, "ring_b", "10.250.1.1", 2, 1, true);
    moved.my_gstatus = Hb_Group_Unstable;
    moved.myself.address = moved.my_id.address = ip("10.250.1.77"); // took over an address
    mon_adapters_fill(2, ip("10.250.1.77"), "svc", "eth1:1");
    server_state &off = network(5, "serial", "10.250.5.1", 1, 0, false);
    off.myself.address = ip("10.250.5.9"); // no monitored entry of its own
    tpsv_doubles::calls().nims.push_back({ip("10.250.0.1"), {10, 1, 20, 2, 3, 4, 5, 6, 7}, 4321});
    svc_status_print_adapter(1);
    const std::vector<std::string> expected = {
        "Network Name   Indx Defd Mbrs St Adapter ID      Group ID",
        "ring_a         [ 0]    3    3  S 10.250.0.1      10.250.0.3     ",
        "ring_a         [ 0] eth0         0x4000abcd      0x40001234",
        "HB Interval = 1 secs. Sensitivity = 4 missed beats",
        "Missed HBs: Total: 7 Current group: 6",
        "Packets sent    : 10 ICMP 1 Errors: 3 No mbuf: 4",
        "Packets received: 20 ICMP 2 Dropped: 5",
        "NIM's PID: 4321",
        "ring_b         [ 2]    3    1  U 10.250.1.77     10.250.0.3     ",
        "ring_b         [ 2]             (10.250.1.1     )",
        "ring_b         [ 2] eth1:1       0x4000abcd      0x40001234",
        "HB Interval = 1 secs. Sensitivity = 4 missed beats",
        "serial         [ 5]    2    0  D 10.250.5.9     ",
        "serial         [ 5] ...         ",
        "HB Interval = 1 secs. Sensitivity = 4 missed beats",
    };
    EXPECT_EQ(lines_of(collected), expected) << collected;
}

TEST_F(Report, NetworksInTheKeyValueForm)
{
    server_state &moved = network(1, "ring_b", "10.250.1.1", 2, 3, true);
    moved.myself.address = moved.my_id.address = ip("10.250.1.77");
    mon_adapters_fill(1, ip("10.250.1.77"), "svc", "eth1:1");
    network(3, "off", "10.250.3.1", 0, 0, false);
    svc_status_print_adapter(0);
    const std::vector<std::string> expected = {
        "Network_Name:ring_b,Indx:1",
        "Network_Name:ring_b,Defd:3",
        "Network_Name:ring_b,Mbrs:3",
        "Network_Name:ring_b,St:S",
        "Network_Name:ring_b,Adapter_ID_Addr:10.250.1.77",
        "Network_Name:ring_b,Adapter_ID_Inst:0x4000abcd",
        "Network_Name:ring_b,Group_ID_Addr:10.250.0.3",
        "Network_Name:ring_b,Group_ID_Inst:0x40001234",
        "Network_Name:ring_b,Adapter_IP_defined:10.250.1.1",
        "Network_Name:ring_b,Interface_Name:eth1:1",
        "Network_Name:ring_b,HB_Interval:1",
        "Network_Name:ring_b,Sensitivity:4",
        "Network_Name:off,Indx:3",
        "Network_Name:off,Nodes_Defined:1",
        "Network_Name:off,Nodes_In_Group:0",
        "Network_Name:off,St:D",
        "Network_Name:off,Adapter_ID_Addr:10.250.3.1",
        "Network_Name:off,Interface_Name:eth0",
        "Network_Name:off,HB_Interval:1",
        "Network_Name:off,Sensitivity:4",
    };
    EXPECT_EQ(lines_of(collected), expected) << collected;
}

TEST_F(Report, ClientLines)
{
    struct Case {
        std::vector<std::pair<std::string, long>> clients;
        std::string long_form, key_value;
    } cases[] = {
        {{}, "", ""},
        {{{"mycmd1", 1234}}, "  1 locally connected Client with PID:\nmycmd1(  1234) \n",
         "Num_Local_Client:1\nLocal_Client:mycmd1,Local_Client_PID:1234\n"},
        // Names of 6 characters: four to a line; the fifth starts the next one.
        {{{"aaaaaa", 1}, {"bb", 22}, {"cccccc", 333}, {"dddddd", 4444}, {"eeeeee", 55555}},
         "  5 locally connected Clients with PIDs:\naaaaaa(     1)     bb(    22) cccccc(   333) dddddd(  4444)\n"
         "eeeeee( 55555) \n",
         ""},
    };
    for (const Case &c : cases) {
        tpsv_doubles::calls().clients = c.clients;
        configured(0, -1);
        collected.clear();
        svc_status(1);
        const size_t at = collected.find("locally connected");
        if (c.long_form.empty()) {
            EXPECT_EQ(at, std::string::npos) << collected;
        } else {
            const size_t start = collected.rfind('\n', at) + 1;
            EXPECT_EQ(collected.substr(start, c.long_form.size()), c.long_form) << collected;
        }
        collected.clear();
        svc_status(0);
        if (c.clients.empty()) {
            EXPECT_EQ(collected.find("Num_Local_Client"), std::string::npos) << collected;
        } else if (!c.key_value.empty()) {
            EXPECT_NE(collected.find(c.key_value), std::string::npos) << collected;
        }
    }
}

TEST_F(Report, NodeLists)
{
    struct Case {
        const char *why;
        std::vector<int> up;
        int configured_last;
        std::vector<std::string> long_lines, key_lines;
    } cases[] = {
        {"5 up, 2 down: the down ones", {1, 2, 3, 4, 5}, 7,
         {"  Number of nodes up: 5. Number of nodes down: 2.", "  Nodes down : 6 7 "},
         {"Num_Node_Config:7", "Num_Node_Up:5", "Reachable_Node_0000:7C"}},
        {"2 up, 5 down: the up ones", {1, 2}, 7,
         {"  Number of nodes up: 2. Number of nodes down: 5.", "  Nodes up : 1 2 "}, {"Reachable_Node_0000:60"}},
        {"3 and 3: the up ones", {1, 2, 3}, 6,
         {"  Number of nodes up: 3. Number of nodes down: 3.", "  Nodes up : 1-3 "}, {"Reachable_Node_0000:70"}},
        {"all up: no list", {1, 2, 3}, 3, {"  Number of nodes up: 3. Number of nodes down: 0."},
         {"Num_Node_Up:3", "Reachable_Node_0000:70"}},
        {"beyond 200 nodes: a second line", {1, 250}, 250, {},
         {"Reachable_Node_0000:40" + std::string(48, '0'),
          "Reachable_Node_0200:00000000000020"}},
        {"nothing reachable", {}, 3, {"  Number of nodes up: 0. Number of nodes down: 3."}, {"Num_Node_Up:0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        memset(last_reachable_nodes, 0, sizeof last_reachable_nodes);
        clear_bitmap(configured_nodes_bitmap);
        configured(1, c.configured_last);
        for (int n : c.up)
            last_reachable_nodes[n] = Hb_True;
        collected.clear();
        svc_status_print_node_reachability_info();
        for (const std::string &l : c.long_lines)
            EXPECT_TRUE(has_line(collected, l)) << l << "\n" << collected;
        if (c.up.size() == static_cast<size_t>(c.configured_last)) {
            EXPECT_EQ(lines_of(collected).size(), 1u) << collected;
        }
        collected.clear();
        svc_status_print_node_reachability_bitmap();
        for (const std::string &l : c.key_lines)
            EXPECT_TRUE(has_line(collected, l)) << l << "\n" << collected;
        if (c.up.empty()) {
            EXPECT_EQ(collected.find("Reachable_Node_"), std::string::npos) << collected;
        }
    }
}

TEST_F(Report, ConfigurationSecurityPinningAndRefreshLines)
{
    network(0, "ring_a", "10.250.0.1", 1, 1, true);
    am_group[0].myself.number = 1;
    node_t &cws = am_group[0].all_nodes.node[0]; // node 0 is the control workstation
    fill_new_node_t(&cws, 0, ip("10.250.0.100"), "eth0", "cws", nullptr);
    node_t_hash_queues_rebuild(0);
    new_ts_tunables.frequency = 2;
    auto &d = tpsv_doubles::calls();
    d.key_version = 3;
    d.pin_flags = 5;
    d.pin_sizes[0] = 100;
    d.pin_sizes[1] = 20;
    d.pin_sizes[2] = 3000;
    numInvalidMesg = 9;
    is_in_refresh_grace_period = 1;
    svc_status(1);
    for (const char *l : {"  Configuration Instance = 7", "  Default: HB Interval = 2 secs. Sensitivity = 8 missed beats",
                          "  Control Workstation IP address = 10.250.0.100", "  Daemon employs security. Key version 3",
                          "  Segments pinned: Text Stack.", "  Text segment size: 100 KB. Static data segment size: 20 KB.",
                          "Daemon is in a refresh grace period.", "  Number of invalid messages that are ignored: 9"})
        EXPECT_TRUE(has_line(collected, l)) << l << "\n" << collected;
    EXPECT_NE(collected.find("  Dynamic data segment size: 3000. Number of outstanding malloc: "), std::string::npos);
    collected.clear();
    d.key_version = 0;
    d.pin_flags = 0;
    svc_status(0);
    for (const char *l : {"Subsystem:", "Group:tpsv", "Status:active", "Configuration_Instance:7", "Default_HB_Interval:2",
                          "Default_Sensitivity:8", "Control_Workstation_IP:10.250.0.100", "Daemon_Employs_DCE_Security:0",
                          "Pin_flags=0", "Text_segment_size=100", "In_Refresh_Quies_Period:0", "In_Refresh_Grace_Period:1",
                          "In_Simu_Down:0", "Invalid_Mesg:9"})
        EXPECT_TRUE(has_line(collected, l)) << l << "\n" << collected;
    EXPECT_NE(collected.find("\nNum_Outstanding_Malloc:"), std::string::npos);
    is_in_refresh_grace_period = 0;
    numInvalidMesg = 0;
}

// Every line of both forms within the requester's 137 columns, with names at their
// longest and every optional line present.
TEST_F(Report, LinesFitTheRequestersColumns)
{
    const std::string longest(47, 'n');
    for (int k = 0; k < TPSV_MAX_OFFSETS; ++k) {
        char addr[20];
        snprintf(addr, sizeof addr, "10.250.%d.1", k);
        server_state &s = network(k, longest.c_str(), addr, 3, 2, k % 2 == 0);
        s.my_id.address = s.myself.address = ip("255.255.255.254");
        tpsv_doubles::calls().nims.push_back({s.myself.address, {-1, -1, -1, -1, -1, -1, -1, -1, -1}, 2147483647});
    }
    tpsv_doubles::calls().clients = {{std::string(255, 'c'), 2147483647}, {"x", 1}};
    configured(0, 2048);
    for (int n = 0; n < 2049; n += 3)
        last_reachable_nodes[n] = Hb_True;
    defined_offsets = 17;
    hbSimDeath = 1;
    for (int form : {0, 1}) {
        collected.clear();
        svc_status(form);
        for (const std::string &l : lines_of(collected))
            EXPECT_LE(l.size(), 137u) << l;
        EXPECT_NE(collected.find(form ? ">> Number of networks exceeds limit" : "Limit_Exceed"), std::string::npos);
    }
    hbSimDeath = 0;
    defined_offsets = 0;
}

// The resource-use samples on the settable clock: none at first, then the change since
// the last one; a clock set back gives no elapsed time and no message.
TEST(ResourceUse, SamplesAndTheirChange)
{
    tpsv_test_clock::set(1700000000);
    tpsv_resource_use last = {}, delta = {{9, 9}, 9, {9, 9}};
    tpsvtest::StderrCapture first;
    collect_tpsv_resource_use(&last, &delta, 1, 1);
    const std::string said_first = first.text();
    EXPECT_EQ(delta.last_update.tv_sec + delta.last_update.tv_usec + delta.majflt, 0);
    EXPECT_EQ(last.last_update.tv_sec, 1700000000);
    EXPECT_NE(said_first.find("Total Resource use: CPU: "), std::string::npos) << said_first;
    EXPECT_EQ(said_first.find("Resource use in the last"), std::string::npos);

    // Some work, 5.25 s later.
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i)
        x = x + i * 0.5;
    tpsv_test_clock::advance_us(5250000);
    tpsvtest::StderrCapture second;
    collect_tpsv_resource_use(&last, &delta, 0, 1);
    const std::string said = second.text();
    EXPECT_EQ(delta.last_update.tv_sec, 5);
    EXPECT_EQ(delta.last_update.tv_usec, 250000);
    EXPECT_GT(delta.cpu_time.tv_sec * 1000000 + delta.cpu_time.tv_usec, 0);
    EXPECT_NE(said.find("Resource use in the last 5.250 seconds: CPU: "), std::string::npos) << said;

    tpsv_test_clock::step_wall_us(-60000000);
    tpsvtest::StderrCapture third;
    collect_tpsv_resource_use(&last, &delta, 0, 1);
    const std::string back = third.text();
    EXPECT_EQ(delta.last_update.tv_sec + delta.last_update.tv_usec, 0);
    EXPECT_EQ(back.find("Resource use in the last"), std::string::npos) << back;
    tpsv_test_clock::use_system();
}

} // namespace
